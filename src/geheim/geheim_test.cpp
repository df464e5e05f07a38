/*
 * Runs the key derivation, the key search and the credential store against fixed vectors,
 * temporary directories and a scratch SQLite database. The additional key is state of the whole
 * process: SchluesselEinrichten and SetzeZusatzschluessel change it, and Schreiben, Lesen,
 * Versiegeln and Oeffnen work with whatever is loaded at the time. Both fixtures therefore clear
 * it before and after each test, and the order of loading, writing and reading inside a test is
 * what is being checked. The store tests also read the raw column, since Lesen may itself rewrite
 * a row.
 */
#include "geheim/geheim.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cstdlib>

#include "common/base64.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh::geheim {
namespace {

namespace json = boost::json;
// 64 hex digits, the form demanded of an application key. cbc() below also needs them to decode to
// exactly 32 bytes, the key length of AES-256.
const std::string kAppKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Takes two digits per byte, so "0b0c" gives the bytes 11 and 12. The input must have an even
// length and hold hex digits alone: std::stoi throws on a pair that starts with anything else.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
TEST(Geheim, HKDFVectors) {
  EXPECT_EQ(hexLower(hkdfSHA256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  std::string ikm2, salt2, info2;
  // Gives three runs of 80 consecutive byte values: 0x00 to 0x4f, 0x60 to 0xaf and 0xb0 to 0xff.
  // The last one ends exactly at the highest byte value.
  for (int i = 0; i < 80; ++i) {
    ikm2 += char(i);
    salt2 += char(0x60 + i);
    info2 += char(0xb0 + i);
  }
  // SHA-256 yields 32 bytes per round, so 82 bytes take three rounds, with 18 bytes used of the
  // third. This covers the chaining of rounds and inputs longer than one hash block.
  EXPECT_EQ(hexLower(hkdfSHA256(ikm2, salt2, info2, 82)),
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
            "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
  // Salt and info may be empty; HKDF then uses a salt of 32 zero bytes.
  EXPECT_EQ(hexLower(hkdfSHA256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "", "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Geheim, ApplicationKeyRules) {
  // Blanks and line feeds around the application key must not change the derived key, or the same
  // key pasted with a line end would open nothing.
  EXPECT_EQ(ableiten("  " + kAppKey + "\n", ""), ableiten(kAppKey, ""));
  // In turn: 63 digits, 65 digits, the right length with one character that is not hex, and an
  // empty key. The additional key is empty here, so the refusal comes from the application key
  // alone.
  for (std::string bad : {kAppKey.substr(1), kAppKey + "0", std::string(63, 'a') + "x", std::string()}) {
    try {
      ableiten(bad, "");
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "app.encryption_key muss ein 64-stelliger Hex-String sein");
    }
  }
  // The additional key changes the derived key.
  EXPECT_NE(ableiten(kAppKey, std::string(32, 'z')), ableiten(kAppKey, ""));
}

TEST(Geheim, KeyTextRules) {
  std::string hex64 = "ab" + std::string(62, '0');
  EXPECT_EQ(schluesselAusText(hex64).size(), 32u);
  // 64 characters, but the final "g" is no hex digit, so the text is kept as it stands and gives a
  // key of 64 bytes instead of 32.
  std::string nonHex = std::string(63, 'a') + "g";
  EXPECT_EQ(schluesselAusText(nonHex), nonHex);
  EXPECT_EQ(schluesselAusText(std::string(40, 'k')).size(), 40u);
  // The line end of a key file has to go before the length is judged. Otherwise the 65 characters
  // would count as plain text and give another key with another id.
  EXPECT_EQ(schluesselAusText(hex64 + "\n"), schluesselAusText(hex64));
  try {
    schluesselAusText(std::string(31, 'k'));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "zu kurz (mindestens 32 Zeichen oder 64 Hexzeichen)");
  }
  EXPECT_EQ(Kennung("abc").size(), 16u);
  EXPECT_NE(Kennung("abc"), Kennung("abd"));
}

// Environment of the key search, restored after each test.
class KeySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"KH_BACKUP_KEY", "KH_BACKUP_KEY_FILE", "CREDENTIALS_DIRECTORY"}) ::unsetenv(v);
    SetzeZusatzschluessel("", "");
    // The sink holds a pointer to this fixture, so TearDown must remove it before `logs` is
    // destroyed.
    log::setSink([this](std::string_view l) { logs += std::string(l); });
  }
  void TearDown() override {
    for (const char* v : {"KH_BACKUP_KEY", "KH_BACKUP_KEY_FILE", "CREDENTIALS_DIRECTORY"}) ::unsetenv(v);
    SetzeZusatzschluessel("", "");
    log::setSink(nullptr);
  }
  testutil::TempDir dir;
  std::string logs;
  // The tests pass this path without writing the file. Its directory is what counts: the default
  // key file and a relative key_file setting are looked up there.
  std::string cfg() { return dir.file("config.toml"); }
};

TEST_F(KeySetup, EnvironmentKeyWinsAndBlankCountsAsUnset) {
  ::setenv("KH_BACKUP_KEY", std::string(40, 'q').c_str(), 1);
  auto st = SchluesselEinrichten("", cfg());
  EXPECT_TRUE(st.Aktiv);
  EXPECT_EQ(st.Quelle, "Umgebungsvariable KH_BACKUP_KEY");
  EXPECT_EQ(st.ID, Kennung(std::string(40, 'q')));

  ::setenv("KH_BACKUP_KEY", "short", 1);
  // A key that is set but too short ends the search with an error. Falling through would have
  // created the default file and reported an active key.
  st = SchluesselEinrichten("", cfg());
  EXPECT_FALSE(st.Aktiv);
  EXPECT_EQ(st.Fehler, "KH_BACKUP_KEY: zu kurz (mindestens 32 Zeichen oder 64 Hexzeichen)");

  // Blanks: the search goes on with KH_BACKUP_KEY_FILE, whose missing target
  // is an error and is not created.
  ::setenv("KH_BACKUP_KEY", "   ", 1);
  ::setenv("KH_BACKUP_KEY_FILE", dir.file("fehlt.key").c_str(), 1);
  st = SchluesselEinrichten("", cfg());
  EXPECT_FALSE(st.Aktiv);
  EXPECT_TRUE(startsWith(st.Fehler, "Zusatzschlüssel " + dir.file("fehlt.key") + " nicht lesbar: ")) << st.Fehler;
  EXPECT_FALSE(std::filesystem::exists(dir.file("fehlt.key")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("backup-zugang.key")));
}

TEST_F(KeySetup, CredentialsDirectoryThenSettingThenDefaultFile) {
  // A credentials directory without the file: on to the setting.
  ::setenv("CREDENTIALS_DIRECTORY", dir.path().c_str(), 1);
  // The relative name is resolved against the directory of the configuration file, and the missing
  // file is created there.
  auto st = SchluesselEinrichten("eigen.key", cfg());
  EXPECT_TRUE(st.Aktiv);
  EXPECT_EQ(st.Quelle, "Datei " + dir.file("eigen.key") + " ([backup] key_file)");
  EXPECT_TRUE(std::filesystem::exists(dir.file("eigen.key")));

  testutil::writeFile(dir.path() / "kh-backup-key", std::string(64, 'c') + "\n");
  ::chmod(dir.file("kh-backup-key").c_str(), 0600);
  // eigen.key exists since the step before and is still named in the setting, so this shows that
  // the credential comes first.
  st = SchluesselEinrichten("eigen.key", cfg());
  EXPECT_EQ(st.Quelle, "systemd-Credential kh-backup-key");
  // The 64 digits "cc…" decode to 32 bytes of 0xcc, and the id is taken from those bytes, not from
  // the text in the file.
  EXPECT_EQ(st.ID, Kennung(std::string(32, '\xcc')));
}

TEST_F(KeySetup, DefaultFileIsCreatedOnceAndKeepsItsId) {
  auto first = SchluesselEinrichten("", cfg());
  ASSERT_TRUE(first.Aktiv) << first.Fehler;
  std::string path = dir.file("backup-zugang.key");
  EXPECT_EQ(first.Quelle, "Datei " + path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string content = testutil::readFile(path);
  // 64 hex digits for a 32-byte key, plus the line feed.
  EXPECT_EQ(content.size(), 65u);
  EXPECT_EQ(content.back(), '\n');
  EXPECT_NE(logs.find("Zusatzschlüssel für die verschlüsselten Zugangsdaten angelegt: " + path), std::string::npos);

  // Forgets the loaded key, so that the equal id below can only come from reading the file again.
  SetzeZusatzschluessel("", "");
  auto second = SchluesselEinrichten("", cfg());
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(testutil::readFile(path), content);
}

TEST_F(KeySetup, ReadableKeyFileIsLoadedWithWarning) {
  std::string path = dir.file("backup-zugang.key");
  testutil::writeFile(path, std::string(64, 'e') + "\n");
  ::chmod(path.c_str(), 0644);
  auto st = SchluesselEinrichten("", cfg());
  EXPECT_TRUE(st.Aktiv);
  // Rights that are too wide lead to a warning naming the octal mode; the key is loaded all the
  // same.
  EXPECT_NE(logs.find("Der Zusatzschlüssel " + path + " ist für andere Benutzer lesbar (Rechte 644)"), std::string::npos)
      << logs;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    SetzeZusatzschluessel("", "");
    db = db::OpenSQLiteScratch(dir.file("g.db"));
    pruefung::Install(db);
    // `port` is a number on purpose: Text answers an empty string for it, though the key is
    // present.
    set = {{"user", "smtp@example.org"}, {"password", "geheim!"}, {"port", 587}};
  }
  void TearDown() override { SetzeZusatzschluessel("", ""); }
  // Reads the column directly. Going through Lesen could convert or reseal the row and hide what
  // was really stored. The service must have a row.
  std::string stored(const std::string& svc) {
    return db.queryRow("SELECT `credentials` FROM `encrypted_credentials` WHERE `service_name` = ?", {svc})
        .get<std::string>(0);
  }
  // Declared before `db`, so it is destroyed after it and the directory outlives the handle to the
  // file inside.
  testutil::TempDir dir;
  db::DB db;
  Set set;
  const std::string keyA = std::string(32, 'A');
  const std::string keyB = std::string(32, 'B');
};

TEST_F(Store, RoundTripOneRowAndNoPlaintext) {
  Schreiben(db, kAppKey, "mail_smtp", set);
  Set second = set;
  second["password"] = "neu";
  Schreiben(db, kAppKey, "mail_smtp", second);
  // The second Schreiben replaced the row of the service instead of adding one.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `encrypted_credentials`").get<int64_t>(0), 1);
  auto [got, warn] = Lesen(db, kAppKey, "mail_smtp");
  EXPECT_EQ(warn, "");
  EXPECT_EQ(Text(got, "password"), "neu");
  EXPECT_EQ(Text(got, "port"), "");  // not a text
  std::string s = stored("mail_smtp");
  EXPECT_TRUE(startsWith(s, "v2:-:"));
  EXPECT_EQ(s.find("neu"), std::string::npos);
  EXPECT_TRUE(Vorhanden(db, "mail_smtp"));
  Loeschen(db, "mail_smtp");
  EXPECT_FALSE(Vorhanden(db, "mail_smtp"));
  // A service without a row is no failure: the set is empty and so is the warning. An unreadable
  // row also gives an empty set, so callers need the warning to tell the two apart.
  auto [none, w2] = Lesen(db, kAppKey, "mail_smtp");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(w2, "");
}

// Access data too large for their column are refused before anything is
// written; what was stored stays.
TEST_F(Store, ZuGrosseZugangsdatenWerdenAbgelehnt) {
  Schreiben(db, kAppKey, "backup_profile_1", set);
  const std::string vorher = stored("backup_profile_1");
  Set gross = set;
  // Base64 makes 4 characters of 3 bytes: 60000 bytes grow to at least 80000 characters and are
  // refused, while the 40000 further down come to a little over 53000 and still fit.
  gross["host"] = std::string(60000, 'h');
  try {
    Schreiben(db, kAppKey, "backup_profile_1", gross);
    ADD_FAILURE() << "kein Fehler";
  } catch (const Invalid& e) {
    EXPECT_TRUE(startsWith(e.what(), "Die Zugangsdaten sind zu lang: zusammen höchstens etwa ")) << e.what();
  }
  EXPECT_EQ(stored("backup_profile_1"), vorher);
  gross["host"] = std::string(40000, 'h');
  Schreiben(db, kAppKey, "backup_profile_1", gross);
  EXPECT_EQ(Text(Lesen(db, kAppKey, "backup_profile_1").first, "host").size(), 40000u);
}

TEST_F(Store, DecryptErrors) {
  SetzeZusatzschluessel(keyA, "test");
  Schreiben(db, kAppKey, "svc", set);
  std::string s = stored("svc");
  // Returns the error text, or "kein Fehler" when the value opens, so that each case below is one
  // comparison.
  auto msg = [&](const std::string& stored, const std::string& svc, const std::string& zusatz) {
    try {
      Entschluesseln(kAppKey, svc, stored, zusatz);
      return std::string("kein Fehler");
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(json::serialize(Entschluesseln(kAppKey, "svc", s, keyA)), json::serialize(set));
  EXPECT_EQ(msg("v1:x:abc", "svc", keyA), "unbekanntes Format");
  EXPECT_EQ(msg("v2:abc", "svc", keyA), "unbekanntes Format");
  // Five bytes cannot hold even the nonce and the tag, so this is caught before any decryption.
  EXPECT_EQ(msg("v2:-:" + base64Encode("short"), "svc", keyA), "zu kurz");
  const std::string check = "Prüfsumme stimmt nicht (falscher Schlüssel oder veränderte Daten)";
  EXPECT_EQ(msg(s, "svc", keyB), check);
  EXPECT_EQ(msg(s, "anderer_dienst", keyA), check);
  std::string tampered = s;
  // Changes the last character of the last but one Base64 group. Padding can only stand in the
  // final four characters, so the text still decodes, and the altered bits fall into the 16-byte
  // tag at the end.
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(msg(tampered, "svc", keyA), check);
  EXPECT_EQ(msg(s, "svc", keyA.substr(1) + "x"), check);
  EXPECT_EQ(msg(s, "svc", ""), check);
  // "@" is not in the Base64 alphabet. The wording of the error is left open; it only must not
  // open.
  EXPECT_NE(msg("v2:-:@@@@", "svc", keyA), "kein Fehler");
}

TEST_F(Store, SetWithoutKeyIsUpgradedOnceKeyIsConfigured) {
  Schreiben(db, kAppKey, "backup_profile_1", set);
  EXPECT_TRUE(startsWith(stored("backup_profile_1"), "v2:-:"));
  SetzeZusatzschluessel(keyA, "test");
  // Lesen also writes here: the value marked "-" opens without an additional key and is sealed
  // again under the loaded one, which changes the id in its prefix.
  auto [got, warn] = Lesen(db, kAppKey, "backup_profile_1");
  EXPECT_EQ(warn, "");
  EXPECT_EQ(Text(got, "password"), "geheim!");
  std::string after = stored("backup_profile_1");
  EXPECT_TRUE(startsWith(after, "v2:" + Kennung(keyA) + ":"));
  // Reading again no longer rewrites it.
  Lesen(db, kAppKey, "backup_profile_1");
  EXPECT_EQ(stored("backup_profile_1"), after);
}

TEST_F(Store, OtherOrMissingKeyGivesWarning) {
  SetzeZusatzschluessel(keyA, "test");
  Schreiben(db, kAppKey, "svc", set);
  SetzeZusatzschluessel(keyB, "test");
  // The id stored in the value lets the warning name both the key that is needed and the one
  // loaded, with its source, instead of a bare checksum failure.
  auto [got, warn] = Lesen(db, kAppKey, "svc");
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(warn, "Die Zugangsdaten wurden mit dem Zusatzschlüssel " + Kennung(keyA) +
                      " verschlüsselt (geladen ist Kennung " + Kennung(keyB) +
                      " aus test). Bitte die Schlüsseldatei dieser Installation bereitstellen oder die Kennwörter neu eingeben.");
  SetzeZusatzschluessel("", "");
  EXPECT_NE(Lesen(db, kAppKey, "svc").second.find("(kein Zusatzschlüssel geladen)"), std::string::npos);
}

TEST_F(Store, CopiedValueFailsAuthentication) {
  Schreiben(db, kAppKey, "a", set);
  // The copied value is intact and both keys are right, so the different service name is the sole
  // cause of the failure.
  db.exec("INSERT INTO `encrypted_credentials` (`service_name`, `credentials`, `iv`) VALUES ('b', ?, 'v2')",
          {stored("a")});
  auto [got, warn] = Lesen(db, kAppKey, "b");
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(warn,
            "Die gespeicherten Zugangsdaten ließen sich nicht entschlüsseln: Prüfsumme stimmt nicht (falscher "
            "Schlüssel oder veränderte Daten). Bitte die Kennwörter neu eingeben.");
}

// The older format as other parts of an older installation wrote it.
std::string cbc(const std::string& plain, const std::string& iv) {
  std::string key = unhex(kAppKey);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The fill adds 1 to 16 bytes: the 22 bytes of the first sample below become 32. The 32 spare
  // bytes always suffice.
  std::string out(plain.size() + 32, '\0');
  int len = 0, total = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  total = len;
  // Writes the last block behind what Update produced and overwrites `len`, which is why the first
  // count was saved in `total`.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len);
  EVP_CIPHER_CTX_free(ctx);
  // Drops the unused rest of the buffer, which would otherwise be encoded as part of the
  // ciphertext.
  out.resize(size_t(total + len));
  return base64Encode(out);
}

TEST_F(Store, OlderFormatIsReadAndConverted) {
  // 16 characters, the block size of AES and so the length CBC needs for its vector.
  std::string iv = "0123456789abcdef";
  db.exec("INSERT INTO `encrypted_credentials` (`service_name`, `credentials`, `iv`) VALUES (?, ?, ?)",
          {"pop3_account_1", cbc(R"({"password":"alt-hex"})", iv), hexLower(iv)});
  // Older rows hold the vector as hex or, as here, in Base64; both spellings must be read.
  db.exec("INSERT INTO `encrypted_credentials` (`service_name`, `credentials`, `iv`) VALUES (?, ?, ?)",
          {"pop3_account_2", cbc(R"({"password":"alt-b64"})", iv), base64Encode(iv)});
  // "{}" decrypts correctly but holds nothing. For an older row that counts as unreadable and
  // gives the same warning as a wrong key.
  db.exec("INSERT INTO `encrypted_credentials` (`service_name`, `credentials`, `iv`) VALUES (?, ?, ?)",
          {"pop3_account_3", cbc("{}", iv), hexLower(iv)});
  EXPECT_EQ(Text(Lesen(db, kAppKey, "pop3_account_1").first, "password"), "alt-hex");
  EXPECT_EQ(Text(Lesen(db, kAppKey, "pop3_account_2").first, "password"), "alt-b64");
  // The two reads above converted the rows. The `iv` column now carries the marker "v2", because
  // the nonce of the new format lies inside the value.
  for (const char* svc : {"pop3_account_1", "pop3_account_2"}) {
    EXPECT_TRUE(startsWith(stored(svc), "v2:"));
    EXPECT_EQ(db.queryRow("SELECT `iv` FROM `encrypted_credentials` WHERE `service_name` = ?", {svc}).get<std::string>(0),
              "v2");
  }
  const std::string changed =
      "Die gespeicherten Zugangsdaten ließen sich nicht entschlüsseln (app.encryption_key geändert?). Bitte die "
      "Kennwörter neu eingeben.";
  EXPECT_EQ(Lesen(db, kAppKey, "pop3_account_3").second, changed);
  // Another application key cannot read the old rows.
  db.exec("INSERT INTO `encrypted_credentials` (`service_name`, `credentials`, `iv`) VALUES (?, ?, ?)",
          {"pop3_account_4", cbc(R"({"password":"x"})", iv), hexLower(iv)});
  EXPECT_EQ(Lesen(db, std::string(64, 'f'), "pop3_account_4").second, changed);
}

TEST_F(Store, SealedSingleValues) {
  std::string v = Versiegeln(kAppKey, "name", "wert");
  EXPECT_TRUE(startsWith(v, "v2:-:"));
  auto g = Oeffnen(kAppKey, "name", v);
  EXPECT_EQ(g.Klartext, "wert");
  EXPECT_FALSE(g.NeuVersiegeln);
  SetzeZusatzschluessel(keyA, "test");
  // Opening does not change `v`; the flag asks the caller to seal the text again and store the
  // result.
  g = Oeffnen(kAppKey, "name", v);
  EXPECT_EQ(g.Klartext, "wert");
  EXPECT_TRUE(g.NeuVersiegeln);
  std::string withA = Versiegeln(kAppKey, "name", "wert");
  EXPECT_EQ(Oeffnen(kAppKey, "name", withA).Klartext, "wert");
  SetzeZusatzschluessel(keyB, "test");
  // With no key loaded at sealing, a value stays readable later; one sealed under key A is refused
  // while key B is loaded, and no flag is returned.
  EXPECT_THROW(Oeffnen(kAppKey, "name", withA), Error);
  EXPECT_THROW(Oeffnen(kAppKey, "name", "klartext"), Error);
}

}  // namespace
}  // namespace kh::geheim
