/*
 * Checks one-time codes at two levels. The plain functions run against fixed vectors and mostly a
 * fixed time. The calls that switch the feature on or off and check a user's code run against a
 * scratch SQLite database, which the fixture sets up anew for each test with one user. Those calls
 * are given no time, so the fixture derives codes from the real clock plus a step offset. An
 * accepted step is spent, hence tests that need a second success move on to code(1).
 */
#include "totp/totp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "db/db.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh::totp {
namespace {

const std::string kAppKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// RFC 6238 appendix B, SHA-1 column: the last six digits of each value.
TEST(TOTP, RFC6238Vectors) {
  const std::string key = "12345678901234567890";
  // Codes are compared as text because leading zeros count, as in "005924"; t is 64 bits wide
  // because 20000000000 does not fit into 32.
  struct {
    uint64_t t;
    const char* code;
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000ULL, "353130"}};
  // The counter is the number of whole 30-second steps: 59 / 30 = 1, while 1111111109 and
  // 1111111111 fall into the neighbouring steps 37037036 and 37037037.
  for (const auto& c : cases) EXPECT_EQ(totpCode(key, c.t / 30), c.code) << c.t;
}

// RFC 4648 section 10 base32 vectors, also without padding and in lower case.
TEST(TOTP, Base32Vectors) {
  struct {
    const char* plain;
    const char* enc;
  } cases[] = {{"", ""},           {"f", "MY======"},       {"fo", "MZXQ===="},
               {"foo", "MZXW6==="}, {"foob", "MZXW6YQ="},     {"fooba", "MZXW6YTB"},
               {"foobar", "MZXW6YTBOI======"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base32DecodeTOTP(c.enc), c.plain) << c.enc;
    std::string bare = c.enc;
    while (!bare.empty() && bare.back() == '=') bare.pop_back();
    EXPECT_EQ(base32DecodeTOTP(bare), c.plain);
    std::string lower = bare;
    for (char& ch : lower) ch = char(std::tolower(ch));
    EXPECT_EQ(base32DecodeTOTP(lower), c.plain);
  }
  EXPECT_THROW(base32DecodeTOTP("MZXW 6YTB"), Error);
  EXPECT_THROW(base32DecodeTOTP("MZXW1YTB"), Error);  // 1 is outside the alphabet
}

TEST(TOTP, GeneratedSecrets) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string s = GenerateTOTPSecret();
    // 32 characters of 5 bits are 160 bits, exactly 20 bytes, so no padding is needed.
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    EXPECT_EQ(base32DecodeTOTP(s).size(), 20u);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(TOTP, WindowAndExactComparison) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"
  const std::string key = base32DecodeTOTP(secret);
  // 56666667 * 30 = 1700000010, so this is 5 seconds into the step; a window of 1 covers steps
  // 56666666 to 56666668, and the code of 56666665 is refused.
  const int64_t now = 1700000015;  // inside step 56666667
  const uint64_t t = uint64_t(now / 30);
  EXPECT_TRUE(VerifyTOTPStep(secret, totpCode(key, t), 1, std::nullopt, now));
  EXPECT_TRUE(VerifyTOTPStep(secret, totpCode(key, t - 1), 1, std::nullopt, now));
  EXPECT_TRUE(VerifyTOTPStep(secret, totpCode(key, t + 1), 1, std::nullopt, now));
  EXPECT_FALSE(VerifyTOTPStep(secret, totpCode(key, t - 2), 1, std::nullopt, now));
  std::string code = totpCode(key, t);
  EXPECT_FALSE(VerifyTOTPStep(secret, " " + code, 1, std::nullopt, now));
  EXPECT_FALSE(VerifyTOTPStep(secret, code + " ", 1, std::nullopt, now));
  EXPECT_FALSE(VerifyTOTPStep(secret, code.substr(1), 1, std::nullopt, now));
  // Lower case and padding verify like the canonical form; blanks never.
  std::string lower = secret;
  for (char& c : lower) c = char(std::tolower(c));
  EXPECT_TRUE(VerifyTOTPStep(lower + "====", code, 1, std::nullopt, now));
  // base32DecodeTOTP throws on a blank, but the verifier answers with a refusal and lets no
  // exception out.
  EXPECT_FALSE(VerifyTOTPStep("GEZD GNBV", code, 1, std::nullopt, now));
  // A step at or before the last accepted one is refused.
  EXPECT_EQ(VerifyTOTPStep(secret, code, 1, int64_t(t), now), std::nullopt);
  // The result is the accepted step, usable as the next lower bound: with t - 1 as the last step,
  // t passes.
  EXPECT_EQ(VerifyTOTPStep(secret, code, 1, int64_t(t - 1), now), int64_t(t));
  // The plain check against the real clock.
  EXPECT_TRUE(VerifyTOTP(secret, totpCode(key, uint64_t(nowUnix() / 30)), 1));
}

TEST(TOTP, ProvisioningLink) {
  // The label percent-encodes blank and slash but leaves @ and & alone; the query writes them as +
  // and %26. An empty issuer falls back to a default in both places.
  EXPECT_EQ(TOTPUri("ABC", "max mustermann", "KontorBuchhaus"),
            "otpauth://totp/KontorBuchhaus:max%20mustermann?secret=ABC&issuer=KontorBuchhaus&digits=6&period=30");
  EXPECT_EQ(TOTPUri("ABC", "a/b@c", ""),
            "otpauth://totp/KontorBuchhaus:a%2Fb@c?secret=ABC&issuer=KontorBuchhaus&digits=6&period=30");
  EXPECT_EQ(TOTPUri("ABC", "x", "Kontor & Co"),
            "otpauth://totp/Kontor%20&%20Co:x?secret=ABC&issuer=Kontor+%26+Co&digits=6&period=30");
}

class TOTPDB : public ::testing::Test {
 protected:
  void SetUp() override {
    geheim::SetzeZusatzschluessel("", "");
    db = db::OpenSQLiteScratch(dir.file("t.db"));
    pruefung::Install(db);
    // Column the lead adds to the install scripts.
    if (!db.columnExists("users", "totp_last_step")) db.exec("ALTER TABLE `users` ADD COLUMN `totp_last_step` BIGINT NULL");
    uid = db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) "
                  "VALUES ('anna', 'anna@example.org', 'x', 'Anna', 1)")
              .lastInsertId;
  }
  // The code of the step offsetSteps away from the current one: -1 is the previous step, 1 the
  // next, which CodePruefen already accepts.
  std::string code(int64_t offsetSteps = 0) {
    return totpCode(base32DecodeTOTP(secret), uint64_t(nowUnix() / 30 + offsetSteps));
  }
  std::string stored() { return db.queryRow("SELECT `totp_secret` FROM `users` WHERE `id` = ?", {uid}).get<std::string>(0); }

  // Declared before db, so that db is destroyed first and the directory object outlives the
  // database opened in it.
  testutil::TempDir dir;
  db::DB db;
  int64_t uid = 0;
  const std::string secret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
};

TEST_F(TOTPDB, SetUpStoresSealedSecretAndEachCodeCountsOnce) {
  EXPECT_FALSE(Einschalten(db, kAppKey, uid, secret, "000000x"));
  EXPECT_EQ(db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {uid}).get<int64_t>(0), 0);

  // Kept in a variable so that the later check repeats exactly this code even if the clock has
  // moved on a step.
  std::string c = code();
  ASSERT_TRUE(Einschalten(db, kAppKey, uid, secret, c));
  std::string s = stored();
  EXPECT_TRUE(IstVersiegelt(s));
  EXPECT_EQ(s.find(secret), std::string::npos);
  EXPECT_EQ(SecretOeffnen(kAppKey, uid, s), secret);
  EXPECT_EQ(db.queryRow("SELECT `totp_enabled` FROM `users` WHERE `id` = ?", {uid}).get<int64_t>(0), 1);

  // The code of the set-up is spent; so is every earlier one.
  EXPECT_FALSE(CodePruefen(db, kAppKey, uid, c));
  EXPECT_FALSE(CodePruefen(db, kAppKey, uid, code(-1)));
  // The next step's code is accepted once.
  std::string next = code(1);
  // With the set-up at step N, N + 1 lies after the last accepted step and passes; that raises the
  // bound to N + 1, so the same code then fails.
  EXPECT_TRUE(CodePruefen(db, kAppKey, uid, next));
  EXPECT_FALSE(CodePruefen(db, kAppKey, uid, next));
  EXPECT_FALSE(CodePruefen(db, kAppKey, uid, "12345"));
}

TEST_F(TOTPDB, PlainSecretOfOlderInstallationIsSealedOnUse) {
  // Writes the plain text straight into the row, past Einschalten; totp_last_step stays NULL, so
  // the current code is unspent.
  db.exec("UPDATE `users` SET `totp_secret` = ?, `totp_enabled` = 1 WHERE `id` = ?", {secret, uid});
  EXPECT_TRUE(CodePruefen(db, kAppKey, uid, code()));
  EXPECT_TRUE(IstVersiegelt(stored()));
  EXPECT_EQ(SecretOeffnen(kAppKey, uid, stored()), secret);
  // This check reads the sealed value; the current step is spent by now, hence the next one.
  EXPECT_TRUE(CodePruefen(db, kAppKey, uid, code(1)));
}

TEST_F(TOTPDB, SealedSecretIsBoundToUserAndKey) {
  int64_t other = db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) "
                          "VALUES ('bert', 'bert@example.org', 'x', 'Bert', 1)")
                      .lastInsertId;
  // Anna's sealed secret copied into Bert's row does not open there.
  db.exec("UPDATE `users` SET `totp_secret` = ? WHERE `id` = ?", {SecretVersiegeln(kAppKey, uid, secret), other});
  EXPECT_FALSE(CodePruefen(db, kAppKey, other, code()));
  EXPECT_THROW(SecretOeffnen(kAppKey, other, SecretVersiegeln(kAppKey, uid, secret)), Error);
  // Another application key does not open it either.
  std::string otherKey(64, 'a');
  // Same length and also hex digits, so the refusal comes from the key's value, not its format.
  EXPECT_THROW(SecretOeffnen(otherKey, uid, SecretVersiegeln(kAppKey, uid, secret)), Error);
}

TEST_F(TOTPDB, SwitchingOffClearsSecret) {
  ASSERT_TRUE(Einschalten(db, kAppKey, uid, secret, code()));
  Ausschalten(db, uid);
  auto r = db.queryRow("SELECT `totp_secret`, `totp_enabled`, `totp_last_step` FROM `users` WHERE `id` = ?", {uid});
  EXPECT_TRUE(r.at(0).isNull());
  EXPECT_EQ(r.get<int64_t>(1), 0);
  EXPECT_TRUE(r.at(2).isNull());
  // code(1) is a step not yet spent and would pass with the feature on, so the refusal comes from
  // switching off.
  EXPECT_FALSE(CodePruefen(db, kAppKey, uid, code(1)));
}

}  // namespace
}  // namespace kh::totp
