/*
 * Checks the passkey helpers on fixed inputs and the Repository against a scratch SQLite database.
 * The plain tests need no database; the Repo fixture opens a new one with the users anna and bert
 * for each test, so rows do not carry over. The last test runs a registration and a sign-in with a
 * simulated authenticator, the stored row being the link between the two.
 */
#include "webauthnx/passkeys.h"

#include <gtest/gtest.h>

#include "common/strings.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"
#include "webauthnx/testauth.h"

namespace kh::webauthnx {
namespace {

TEST(Passkeys, UserHandleIsStableAndPerUser) {
  EXPECT_EQ(userHandle(7).size(), 32u);
  EXPECT_EQ(userHandle(7), userHandle(7));
  EXPECT_NE(userHandle(7), userHandle(70));
  auto a = NewUserAdapter(7, "anna", "Anna", {});
  EXPECT_EQ(a.WebAuthnID(), userHandle(7));
  EXPECT_EQ(a.WebAuthnName(), "anna");
  EXPECT_EQ(a.WebAuthnDisplayName(), "Anna");
}

TEST(Passkeys, DeviceNames) {
  const std::string winChrome =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
  const std::string androidChrome =
      "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36";
  // Edge keeps the Chrome/ and Safari/ parts, so this string matches three browser tests and the
  // first one has to win.
  const std::string edge = winChrome + " Edg/120.0";
  EXPECT_EQ(GuessDeviceName("", winChrome), "Windows · Chrome");
  EXPECT_EQ(GuessDeviceName("00000000000000000000000000000000", androidChrome), "Android · Chrome");
  EXPECT_EQ(GuessDeviceName("", edge), "Windows · Edge");
  EXPECT_EQ(GuessDeviceName("", ""), "Unbekanntes Gerät");
  EXPECT_EQ(GuessDeviceName("", "Firefox/121.0"), "Firefox");
  // The model label wins over the User-Agent, which says Android here.
  EXPECT_EQ(GuessDeviceName("08987058cadc4b81b6e130de50dcbe96", androidChrome), "Windows Hello");
  EXPECT_EQ(AAGUIDLabel("FBFC3007154E4ECC8C0B6E020557D7BD"), "iCloud-Schlüsselbund (Apple)");
  EXPECT_EQ(AAGUIDLabel("fbfc3007-154e-4ecc-8c0b-6e020557d7bd"), "");
  EXPECT_EQ(FilterTransports({"usb", "USB", "hybrid", "bluetooth", "internal"}),
            (std::vector<std::string>{"usb", "hybrid", "internal"}));
}

TEST(Passkeys, Base64Forms) {
  // The bits of fb ff split into 62, 63 and 60, which is "-_8" in the URL alphabet and "+/8" in
  // the standard one.
  EXPECT_EQ(EncodeB64URL("\xfb\xff"), "-_8");
  EXPECT_EQ(decodeB64URL("-_8"), "\xfb\xff");
  EXPECT_EQ(decodeB64URL("+/8="), "\xfb\xff");
  EXPECT_EQ(decodeB64URL("***"), "");
  EXPECT_EQ(decodePublicKey(""), "");
  EXPECT_EQ(decodePublicKey("AQID"), "\x01\x02\x03");
  // The exclamation mark is not in the base64 alphabet, so the text comes back as its own bytes.
  EXPECT_EQ(decodePublicKey("kein base64!"), "kein base64!");
}

class Repo : public ::testing::Test {
 protected:
  void SetUp() override {
    db = db::OpenSQLiteScratch(dir.file("p.db"));
    pruefung::Install(db);
    for (const char* n : {"anna", "bert"})
      db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) VALUES (?, ?, 'x', ?, 1)",
              {n, std::string(n) + "@example.org", n});
    anna = db.queryRow("SELECT `id` FROM `users` WHERE `username` = 'anna'").get<int64_t>(0);
    bert = db.queryRow("SELECT `id` FROM `users` WHERE `username` = 'bert'").get<int64_t>(0);
  }
  // Declared before db: members are destroyed in reverse order, so the database goes before the
  // directory that holds its file.
  testutil::TempDir dir;
  db::DB db;
  int64_t anna = 0, bert = 0;
};

TEST_F(Repo, StoreListLookUpAndChangeOnlyOwnRows) {
  Repository repo(db);
  // These bytes are no valid COSE key; Repository stores key bytes without parsing them.
  std::string key = "\xa5\x01\x02 cose key";
  int64_t first = repo.Create(anna, "Y3JlZC0x", key, -7, 0, "", "usb,hybrid", "Schlüssel 1", "");
  // Create does not set created_at, so the first row is back-dated by hand; the date then decides
  // the order and not the id.
  db.exec("UPDATE `webauthn_credentials` SET `created_at` = '2020-01-01 00:00:00' WHERE `id` = ?", {first});
  int64_t second = repo.Create(anna, "Y3JlZC0y", key, -8, 3, "0102", "", "", "UA");
  auto list = repo.ListByUser(anna);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, second);  // newest first
  EXPECT_EQ(list[1].PublicKey, key);
  EXPECT_EQ(list[1].Transports, "usb,hybrid");
  EXPECT_EQ(list[0].Transports, std::nullopt);
  EXPECT_EQ(list[0].DeviceName, std::nullopt);
  // -8 differs from the default -7 of Credential, so it must come from the row.
  EXPECT_EQ(list[0].Alg, -8);
  EXPECT_EQ(list[0].SignCount, 3u);
  EXPECT_EQ(db.queryRow("SELECT `public_key` FROM `webauthn_credentials` WHERE `id` = ?", {first}).get<std::string>(0),
            base64Encode(key));
  EXPECT_EQ(repo.GetByCredentialID("Y3JlZC0x").ID, first);
  EXPECT_THROW(repo.GetByCredentialID("unbekannt"), db::NoRows);
  try {
    // A credential ID is unique across users: bert cannot store the one anna has.
    repo.Create(bert, "Y3JlZC0x", key, -7, 0, "", "", "", "");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Passkey konnte nicht gespeichert werden: ")) << e.what();
  }

  repo.UpdateSignCount(first, 9);
  Credential c = repo.GetByCredentialID("Y3JlZC0x");
  EXPECT_EQ(c.SignCount, 9u);
  EXPECT_TRUE(c.LastUsedAt.has_value());

  // With bert's id both statements match no row and do not throw; the name checked below is still
  // the old one.
  repo.Rename(first, bert, "fremd");
  repo.Delete(first, bert);
  EXPECT_EQ(repo.GetByCredentialID("Y3JlZC0x").DeviceName, "Schlüssel 1");
  repo.Rename(first, anna, "Neu");
  EXPECT_EQ(repo.GetByCredentialID("Y3JlZC0x").DeviceName, "Neu");
  repo.Delete(first, anna);
  EXPECT_EQ(repo.ListByUser(anna).size(), 1u);

  auto adapter = NewUserAdapter(anna, "anna", "Anna", repo.ListByUser(anna));
  auto creds = adapter.WebAuthnCredentials();
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_EQ(creds[0].ID, "cred-2");
  EXPECT_EQ(creds[0].SignCount, 3u);
}

// A registration and a sign-in through the stored row, as the passkey pages
// run them.
TEST_F(Repo, RegisteredPasskeySignsIn) {
  Repository repo(db);
  RelyingParty rp = New("http://localhost:8080");
  testauth::Authenticator auth;
  auto adapter = NewUserAdapter(anna, "anna", "Anna", repo.ListByUser(anna));
  Begun reg = BeginRegistration(rp, adapter.toUser());
  std::string token = StoreSessionForUser(reg.Session, 0);
  auto taken = TakeSession(token);
  ASSERT_TRUE(taken);
  // The challenge comes from the taken session, not from reg, so the trip through
  // StoreSessionForUser and TakeSession is part of the test.
  std::string cd = testauth::clientData("webauthn.create", taken->State.Challenge, rp.Origin);
  NewCredential nc = FinishRegistration(
      rp, adapter.toUser(), taken->State,
      testauth::registrationJSON(auth.credentialID, cd,
                                 testauth::attestationObject("none", testauth::cMap(0), auth.registrationAuthData("localhost"))));
  repo.Create(anna, EncodeB64URL(nc.ID), nc.PublicKey, nc.Alg, nc.SignCount, hexLower(nc.AAGUID), "", "", "");

  Begun login = BeginDiscoverableLogin(rp);
  auth.counter = 1;
  std::string lcd = testauth::clientData("webauthn.get", login.Session.Challenge, rp.Origin);
  std::string ad = auth.assertionAuthData("localhost");
  // The signature covers the authenticator data followed by the SHA-256 of the client data, as
  // WebAuthn defines it.
  std::string answer = testauth::assertionJSON(auth.credentialID, lcd, ad,
                                               testauth::sign(auth.key.get(), ad + testauth::sha256(lcd)), userHandle(anna));
  // A discoverable login starts without a user, so the callback finds the user through the
  // credential ID, encoded as it was for Create.
  LoginResult r = FinishDiscoverableLogin(rp, login.Session, answer, [&](const Bytes& id, const Bytes&) {
    Credential c = repo.GetByCredentialID(EncodeB64URL(id));
    return NewUserAdapter(c.UserID, "anna", "Anna", repo.ListByUser(c.UserID)).toUser();
  });
  EXPECT_FALSE(r.CloneWarning);
  EXPECT_EQ(r.SignCount, 1u);
}

}  // namespace
}  // namespace kh::webauthnx
