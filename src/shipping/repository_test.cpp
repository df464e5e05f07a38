/*
 * Exercises saving, defaults, input checks, deleting and resealing of carrier connections, mostly
 * against a real SQLite file. Each database test builds its own Basis, which copies the installed
 * template into a temporary directory and points a Repository at it. Input starts from one valid
 * ConnectionInput that a test then changes, and results are read back with plain SQL as well as
 * through the Repository. The tests of input checks and of settings and addresses need no
 * database.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>

#include "common/base64.h"
#include "common/strings.h"
#include "pruefung/vorlage.h"
#include "shipping/api.h"
#include "shipping/versand.h"
#include "testutil/testutil.h"

namespace kh::shipping {
namespace {

// 64 hex digits, so 32 bytes. The second half uses capitals, so both spellings of the digits have
// to be accepted.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// Members are destroyed in reverse order, so the repository and the database go before the
// directory that holds their file.
struct Basis {
  testutil::TempDir dir;
  db::DB db;
  // Starts with an empty DB, because the file is copied only in the constructor body; repo.DB is
  // set there before use.
  Repository repo{db::DB(), kKey};
  Basis() {
    std::filesystem::copy_file(pruefung::installierteVorlage(), dir.path() / "v.db");
    db = db::OpenSQLiteScratch(dir.file("v.db"));
    repo.DB = db;
  }
  int64_t betrieb(const std::string& name) {
    return db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES (?, ?)", {name, "b-" + name}).lastInsertId;
  }
  // Passes validateConnection as it stands, given a betrieb above 0 and a name that is not blank,
  // so a case that changes one field fails for that field alone.
  static ConnectionInput eingabe(int64_t betrieb, const std::string& name, bool aktiv, bool standard = false) {
    ConnectionInput in;
    in.BetriebID = betrieb;
    in.Name = name;
    in.APIType = "dhl_parcel_de";
    in.IsActive = aktiv;
    in.IsDefault = standard;
    in.Creds.APIKey = "key";
    in.Creds.Username = "user";
    in.Creds.Password = "geheim";
    in.Einstellungen.BillingNumber = "33333333330101";
    return in;
  }
  // Returns a list so that two defaults at once, or none, show up in the comparison.
  std::vector<int64_t> standards(int64_t b) {
    std::vector<int64_t> out;
    for (const auto& r : db.query("SELECT `id` FROM `shipping_carriers` WHERE `betrieb_id` = ? AND `is_default` = 1",
                                  {b}))
      out.push_back(r.get<int64_t>(0));
    return out;
  }
};

TEST(Verbindungen, StandardVerbindung) {
  Basis t;
  // The second Betrieb shows that clearing a default stays within its own Betrieb.
  const int64_t b = t.betrieb("A"), anderer = t.betrieb("B");
  const int64_t fremd = t.repo.SaveConnection(0, Basis::eingabe(anderer, "Fremd", true));
  const int64_t inaktiv = t.repo.SaveConnection(0, Basis::eingabe(b, "Ruhend", false));
  EXPECT_TRUE(t.standards(b).empty()) << "an inactive connection never becomes default by itself";
  // "Ruhend" is inactive and not counted, so n is 0 and this one becomes the default unasked; for
  // "Zweite" below n is 1 and nothing moves.
  const int64_t erste = t.repo.SaveConnection(0, Basis::eingabe(b, "Erste", true));
  EXPECT_EQ(t.standards(b), std::vector<int64_t>{erste});
  const int64_t zweite = t.repo.SaveConnection(0, Basis::eingabe(b, "Zweite", true));
  EXPECT_EQ(t.standards(b), std::vector<int64_t>{erste});
  t.repo.SaveConnection(zweite, Basis::eingabe(b, "Zweite", true, true));
  EXPECT_EQ(t.standards(b), std::vector<int64_t>{zweite});
  EXPECT_EQ(t.standards(anderer), std::vector<int64_t>{fremd});
  // "Ruhend" was saved inactive; SetDefault has to switch it on as well as take the flag from
  // "Zweite".
  t.repo.SetDefault(inaktiv);
  EXPECT_EQ(t.standards(b), std::vector<int64_t>{inaktiv});
  EXPECT_TRUE(t.repo.GetConnection(inaktiv).IsActive);
  EXPECT_EQ(t.repo.DefaultConnection(b)->ID, inaktiv);
}

TEST(Verbindungen, Pruefung) {
  struct Fall {
    const char* was;
    std::function<void(ConnectionInput&)> aendern;
    std::string fehler;
  } faelle[] = {
      {"ohne Betrieb", [](ConnectionInput& i) { i.BetriebID = 0; }, "bitte einen Betrieb wählen"},
      {"Name vor Typ",
       [](ConnectionInput& i) {
         // Name and type are both wrong here; the expected text proves that the name is checked
         // first.
         i.Name = "  ";
         i.APIType = "ups_x";
       },
       "bitte eine Bezeichnung angeben"},
      {"Typ", [](ConnectionInput& i) { i.APIType = "ups_x"; }, "unbekannte Schnittstelle"},
      {"Zugang aus Blanks", [](ConnectionInput& i) { i.Creds.Password = "   "; },
       "DHL Paket DE Versenden (Parcel DE Shipping API v2): GKP-Passwort fehlt"},
      {"Einstellung", [](ConnectionInput& i) { i.Einstellungen.BillingNumber.clear(); },
       "DHL Paket DE Versenden (Parcel DE Shipping API v2): Abrechnungsnummer fehlt"},
      {"EKP in Extra",
       [](ConnectionInput& i) {
         // Neither "participation" nor "ekp" has a field in Settings, so the required EKP number
         // is looked up in Extra and not found.
         i.APIType = "dhl_gkv";
         i.Einstellungen.Set("participation", "01");
       },
       "DHL Geschäftskundenversand (Vertragsdaten, REST): EKP-Nummer fehlt"},
      {"ohne Schema", [](ConnectionInput& i) { i.BaseURL = "api.example.org/x"; },
       "die Basis-URL muss mit https:// beginnen"},
      {"ftp", [](ConnectionInput& i) { i.BaseURL = "ftp://api.example.org"; },
       "die Basis-URL muss mit https:// beginnen"},
      {"http fremd", [](ConnectionInput& i) { i.BaseURL = "http://10.0.0.1:8080"; },
       "die Basis-URL muss mit https:// beginnen (http nur gegen 127.0.0.1 oder localhost)"},
      {"kaputt", [](ConnectionInput& i) { i.BaseURL = "https://exa mple.org"; },
       "die Basis-URL ist keine gültige Adresse"},
      {"Land einstellig", [](ConnectionInput& i) { i.Sender.Country = "D"; },
       "Absender-Land als 2-stelliger ISO-Code (z. B. DE)"},
  };
  // The text is compared in full, so changing a message or a label in the API list breaks a case.
  // Betrieb 1 need not exist, since only its range is checked.
  for (const auto& f : faelle) {
    ConnectionInput in = Basis::eingabe(1, "X", true);
    f.aendern(in);
    try {
      validateConnection(in);
      ADD_FAILURE() << f.was << ": accepted";
    } catch (const Invalid& e) {
      EXPECT_EQ(e.what(), f.fehler) << f.was;
    }
  }
  // Blank means no own address. The rest shows that the scheme may be in capitals and that the
  // local exceptions for http work with a port, a path and a bracketed IPv6 host.
  for (const char* gut : {"", "  ", "https://irgendwo.example", "HTTPS://x.example/a/", "http://localhost",
                          "http://127.0.0.1:8443/p", "http://[::1]:9000", "http://localhost:81"})
    EXPECT_NO_THROW(validateBaseURL(gut)) << gut;
  // Counterpart to the case "EKP in Extra": with "ekp" added the same input passes.
  ConnectionInput ekp = Basis::eingabe(1, "X", true);
  ekp.APIType = "dhl_gkv";
  ekp.Einstellungen.Set("ekp", "3333333333");
  ekp.Einstellungen.Set("participation", "01");
  EXPECT_NO_THROW(validateConnection(ekp));
}

TEST(Verbindungen, SpeichernUndZugangsdaten) {
  Basis t;
  const int64_t b = t.betrieb("A");
  // Outer spaces in name and city, a blank address and a small-letter country go in; the SELECT
  // below shows what is normalised on the way to the row.
  ConnectionInput in = Basis::eingabe(b, " Paket ", true);
  in.BaseURL = "  ";
  in.Sender.Country = "at";
  in.Sender.City = " Wien ";
  const int64_t id = t.repo.SaveConnection(0, in);
  auto r = t.db.queryRow(
      "SELECT `name`, `carrier`, `base_url`, `credentials_enc`, `credentials_iv`, `sender_country`, `sender_city`, "
      "`sender_zip` FROM `shipping_carriers` WHERE `id` = ?",
      {id});
  EXPECT_EQ(r.get<std::string>(0), "Paket");
  EXPECT_EQ(r.get<std::string>(1), "dhl");
  EXPECT_TRUE(r.at(2).isNull());
  EXPECT_TRUE(startsWith(r.get<std::string>(3), "v2:"));
  EXPECT_EQ(r.get<std::string>(3).find("geheim"), std::string::npos);
  EXPECT_TRUE(r.at(4).isNull());
  EXPECT_EQ(r.get<std::string>(5), "AT");
  EXPECT_EQ(r.get<std::string>(6), "Wien");
  EXPECT_TRUE(r.at(7).isNull());
  const Connection c = t.repo.GetConnection(id);
  const Credentials cr = t.repo.DecryptCredentials(c);
  EXPECT_EQ(cr.APIKey, "key");
  EXPECT_EQ(cr.Password, "geheim");

  // Empty access data open to empty credentials.
  ConnectionInput leer = in;
  leer.APIType = "dpd_webconnect";
  // After the reset only two fields get values; the others are left out of the JSON and read back
  // empty.
  leer.Creds = {};
  leer.Creds.Username = "u";
  leer.Creds.Password = "p";
  const int64_t zweite = t.repo.SaveConnection(0, leer);
  EXPECT_EQ(t.repo.DecryptCredentials(t.repo.GetConnection(zweite)).Username, "u");

  // Another key: an error naming the connection, not silently empty.
  Repository anders(t.db, std::string(64, 'a'));
  // 64 times the letter a is a well-formed key, so the failure comes from opening the text, not
  // from the form of the key.
  try {
    anders.DecryptCredentials(c);
    ADD_FAILURE() << "opened under another key";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("\"Paket\""), std::string::npos) << e.what();
  }
  // A key of 63 digits: no save.
  Repository kurz(t.db, kKey.substr(1));
  try {
    kurz.SaveConnection(0, in);
    ADD_FAILURE();
  } catch (const Invalid& e) {
    EXPECT_STREQ(e.what(), "app.encryption_key muss ein 64-stelliger Hex-String sein");
  }
  EXPECT_THROW(kurz.DecryptCredentials(c), Error);
  Repository ohne(t.db, "");
  try {
    ohne.SaveConnection(0, in);
    ADD_FAILURE();
  } catch (const Invalid& e) {
    EXPECT_STREQ(e.what(), "kein Verschlüsselungsschlüssel konfiguriert (app.encryption_key)");
  }
}

// The older rows: AES-256-CBC under the raw key, read once and sealed again.
TEST(Verbindungen, AlteZugangsdatenWerdenNeuVersiegelt) {
  Basis t;
  // The row is saved normally, then its two credential columns are overwritten with the older
  // form.
  const int64_t id = t.repo.SaveConnection(0, Basis::eingabe(t.betrieb("A"), "Alt", true));
  const std::string klar = R"({"api_key":"k1","password":"p1"})";
  std::string key;
  // Two hex digits make a byte, so 64 digits give the 32 bytes AES-256 needs.
  for (size_t i = 0; i < 64; i += 2) key.push_back(static_cast<char>(std::stoi(kKey.substr(i, 2), nullptr, 16)));
  const std::string iv(16, '\x07');
  // Padding adds up to one block of 16. The JSON has 32 characters, so a full block is added: n =
  // 32, m = 16, and enc ends with 48 bytes.
  std::string enc(klar.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, u(key), u(iv)), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(enc.data()), &n, u(klar),
                              static_cast<int>(klar.size())),
            1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(enc.data()) + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  enc.resize(static_cast<size_t>(n + m));
  t.db.exec("UPDATE `shipping_carriers` SET `credentials_enc` = ?, `credentials_iv` = ? WHERE `id` = ?",
            {base64Encode(enc), base64Encode(iv), id});

  const Credentials cr = t.repo.DecryptCredentials(t.repo.GetConnection(id));
  EXPECT_EQ(cr.APIKey, "k1");
  EXPECT_EQ(cr.Password, "p1");
  // Loaded again, because DecryptCredentials changes the row, not the Connection it was given.
  const Connection neu = t.repo.GetConnection(id);
  EXPECT_TRUE(startsWith(neu.CredentialsEnc.value_or(""), "v2:"));
  EXPECT_FALSE(neu.CredentialsIV.has_value());
  EXPECT_EQ(t.repo.DecryptCredentials(neu).Password, "p1");

  // A damaged old row is reported, not read as empty.
  t.db.exec("UPDATE `shipping_carriers` SET `credentials_enc` = ?, `credentials_iv` = ? WHERE `id` = ?",
            {base64Encode(enc.substr(0, 16)), base64Encode(iv), id});
  // Cut to its first 16 bytes, the text has lost the block with the padding, so it cannot be
  // opened.
  EXPECT_THROW(t.repo.DecryptCredentials(t.repo.GetConnection(id)), Error);
}

TEST(Verbindungen, LoeschenOderDeaktivieren) {
  Basis t;
  const int64_t b = t.betrieb("A");
  const int64_t benutzt = t.repo.SaveConnection(0, Basis::eingabe(b, "Benutzt", true));
  const int64_t frei = t.repo.SaveConnection(0, Basis::eingabe(b, "Frei", true));
  // One shipment is enough to keep "Benutzt"; "Frei" has none, only a product that prefers it.
  t.db.exec(
      "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `recipient_name1`, `recipient_street`, "
      "`recipient_zip`, `recipient_city`) VALUES (?, ?, 'E', 'S', '1', 'O')",
      {b, benutzt});
  const int64_t artikel = t.db
                              .exec("INSERT INTO `products` (`name`, `sku`, `preferred_shipping_carrier_id`, "
                                    "`preferred_shipping_option`) VALUES ('Kiste', 'K1', ?, 'V01PAK')",
                                    {frei})
                              .lastInsertId;
  EXPECT_TRUE(t.repo.DeleteConnection(benutzt));
  auto r = t.db.queryRow("SELECT `is_active`, `is_default` FROM `shipping_carriers` WHERE `id` = ?", {benutzt});
  // "Benutzt" was the default as the first active connection, so that flag has to go together with
  // the active one.
  EXPECT_EQ(r.get<int64_t>(0), 0);
  EXPECT_EQ(r.get<int64_t>(1), 0);
  EXPECT_FALSE(t.repo.DeleteConnection(frei));
  EXPECT_THROW(t.repo.GetConnection(frei), db::NoRows);
  auto p = t.db.queryRow(
      "SELECT `preferred_shipping_carrier_id`, `preferred_shipping_option` FROM `products` WHERE `id` = ?", {artikel});
  EXPECT_TRUE(p.at(0).isNull());
  EXPECT_TRUE(p.at(1).isNull());
  t.repo.UpdateTestResult(benutzt, "ok", "Verbindung steht");
  EXPECT_EQ(t.repo.GetConnection(benutzt).LastTestStatus.value_or(""), "ok");
}

TEST(Verbindungen, EinstellungenUndAdressen) {
  Settings s;
  s.Set("leitcodierung", "  streng ");
  EXPECT_EQ(s.Leitcodierung(), "streng");
  // Capitals are not recognised, so the fallback applies, and must_encode is not set yet. Once it
  // is "1", the same unrecognised text yields "streng".
  s.Set("leitcodierung", "STRENG");
  EXPECT_EQ(s.Leitcodierung(), "hinweis");
  s.Set("must_encode", "1");
  EXPECT_EQ(s.Leitcodierung(), "streng");
  EXPECT_EQ(Settings{}.Leitcodierung(), "hinweis");
  s.ProductProfiles = {{"", "Leer", "V01PAK"}, {"klein", "Klein", "V62KP"}};
  // One profile has an empty key, yet an empty search finds nothing.
  EXPECT_EQ(s.ProfileByKey(""), nullptr);
  EXPECT_EQ(s.ProfileByKey(" klein ")->Product, "V62KP");
  EXPECT_EQ(s.DefaultProfile()->Label, "Leer");
  s.ProductProfiles[1].IsDefault = true;
  s.ProductProfiles[1].MaxWeightKg = 1;
  s.ProductMaxWeightsKg["V01PAK"] = 31.5;
  s.DefaultWeightKg = 2;
  // The second profile is flagged, so getting "klein" back as default proves that the flag
  // survived; without it the first would be returned.
  const Settings zurueck = SettingsFromJSON(SettingsToJSON(s));
  EXPECT_EQ(zurueck.DefaultProfile()->Key, "klein");
  EXPECT_EQ(zurueck.ProductMaxWeightsKg.at("V01PAK"), 31.5);
  EXPECT_EQ(zurueck.Get("must_encode"), "1");
  EXPECT_EQ(zurueck.DefaultWeightKg, 2);
  EXPECT_EQ(SettingsToJSON(Settings{}), "{}");
  // Damaged JSON: what could be read, no error.
  EXPECT_EQ(SettingsFromJSON("{\"product\":").Product, "");

  Connection c;
  c.APIType = "dhl_parcel_de";
  c.Sandbox = true;
  // A blank own address counts as none, so the sandbox switch decides.
  c.BaseURL = "  ";
  EXPECT_EQ(c.EffectiveBaseURL(), FindAPI("dhl_parcel_de")->SandboxURL);
  c.BaseURL = " http://127.0.0.1:8080/dhl// ";
  EXPECT_EQ(c.EffectiveBaseURL(), "http://127.0.0.1:8080/dhl");
  c.APIType = "unbekannt";
  c.BaseURL.reset();
  EXPECT_EQ(c.EffectiveBaseURL(), "");

  Address eigen;
  eigen.Street = "Hafenweg";
  // Two spaces count as blank, so the city comes from the other address, as does the unset house
  // number.
  eigen.City = "  ";
  Address betrieb{"Firma", "", "", "Markt", "3", "34117", "Kassel", "DE", "", ""};
  const Address m = eigen.Merge(betrieb);
  EXPECT_EQ(m.Street, "Hafenweg");
  EXPECT_EQ(m.HouseNo, "3");
  EXPECT_EQ(m.City, "Kassel");
  try {
    // Name and postcode are empty and the country has one letter; the empty house number is not
    // reported.
    Address{"", "", "", "S", "", "", "O", "D", "", ""}.Validate("Absender");
    ADD_FAILURE();
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), "Absender: Name, PLZ, Land (2-stellig) fehlt");
  }
}

}  // namespace
}  // namespace kh::shipping
