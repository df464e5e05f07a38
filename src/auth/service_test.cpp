#include "auth/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "audit/audit.h"
#include "auth/crypto.h"
#include "auth/password.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/lauf.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "totp/totp.h"
#include "common/uhr.h"

namespace kh::auth {
namespace {

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* kUA = "Mozilla/5.0 (X11; Linux x86_64) Testbrowser";

// An Argon2id hash with small parameters, so that the tests stay quick;
// verification reads the parameters from the hash.
std::string cheapHash(const std::string& pw) {
  std::string salt = randomBytes(16);
  return "$argon2id$v=19$m=64,t=1,p=1$" + base64RawEncode(salt) + "$" +
         base64RawEncode(argon2idRaw(pw, salt, 1, 64, 1, 32));
}

int64_t realNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(uhr::jetzt().time_since_epoch()).count();
}

// One browser: its cookie jar, updated from every response like a browser.
struct Browser {
  std::string ua = kUA;
  std::string remote = "192.0.2.10:50000";
  std::map<std::string, std::string> jar;

  std::unique_ptr<httpd::Request> request() const {
    auto r = httpd::newRequest("POST", "/login");
    r->remoteAddr = remote;
    r->header.add("User-Agent", ua);
    std::string c;
    for (const auto& [k, v] : jar) c += (c.empty() ? "" : "; ") + k + "=" + v;
    if (!c.empty()) r->header.add("Cookie", c);
    return r;
  }
  void take(const httpd::Response& w) {
    for (const auto& line : w.setCookieLines()) {
      size_t eq = line.find('='), semi = line.find(';');
      std::string name = line.substr(0, eq), value = line.substr(eq + 1, semi - eq - 1);
      if (line.find("Max-Age=0") != std::string::npos) jar.erase(name);
      else jar[name] = value;
    }
  }
};

struct ServiceTest : ::testing::Test {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("auth.db"));
  int64_t clock = realNow();
  std::shared_ptr<SessionManager> sm = NewSessionManager(kKey, 3600, false);
  std::unique_ptr<Service> svc;

  void SetUp() override {
    pruefung::Install(db);
    // The step of the last accepted second-factor code; the install script
    // of the second-factor work adds it.
    if (!db.columnExists("users", "totp_last_step"))
      db.exec("ALTER TABLE `users` ADD COLUMN `totp_last_step` BIGINT DEFAULT NULL");
    sm->setClock([this] { return clock; });
    sm->SetMaxLifetime(43200);
    svc = std::make_unique<Service>(db, sm, 5, 900, kKey);
  }

  int64_t roleID(const std::string& slug) {
    return db.queryRow("SELECT `id` FROM `roles` WHERE `slug` = ?", {slug}).get<int64_t>(0);
  }
  int64_t addUser(const std::string& name, const std::string& hash, bool active = true) {
    return db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`, "
                   "`is_active`) VALUES (?, ?, ?, ?, ?, ?)",
                   {name, name + "@example.org", hash, "Anzeige " + name, roleID("admin"), active ? 1 : 0})
        .lastInsertId;
  }
  db::Row userRow(int64_t id) {
    return db.queryRow("SELECT `failed_logins`, `locked_until`, `last_login`, `password_hash` FROM `users` WHERE `id` = ?",
                       {id});
  }
  int64_t count(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  int64_t audits(const std::string& action) {
    return count("SELECT COUNT(*) FROM `audit_log` WHERE `action` = ?", {action});
  }

  // Signs the browser in; returns the error message or "" (and the
  // second-factor answer through needs2fa).
  std::string login(Browser& b, const std::string& user, const std::string& pw, bool* needs2fa = nullptr) {
    httpd::ResponseRecorder w;
    try {
      bool two = svc->Login(w, *b.request(), user, pw);
      if (needs2fa) *needs2fa = two;
      b.take(w);
      return "";
    } catch (const AuthError& e) {
      b.take(w);
      return e.what();
    }
  }
  // One request of a signed-in browser: "" when accepted.
  std::string visit(Browser& b, User* out = nullptr) {
    httpd::ResponseRecorder w;
    try {
      auto [u, d] = svc->CurrentSession(w, *b.request());
      if (out) *out = u;
      b.take(w);
      return "";
    } catch (const AuthError& e) {
      b.take(w);
      return e.what();
    }
  }
  std::string sidOf(const Browser& b) {
    return decodeSessionData(*sm->verify(b.jar.at(kSessionCookie)))->SID;
  }
};

TEST_F(ServiceTest, LookupsAndCan) {
  int64_t id = addUser("erika", cheapHash("pw"));
  db.exec("UPDATE `users` SET `totp_enabled` = 2 WHERE `id` = ?", {id});
  User u = svc->FindUserByUsername("erika");
  EXPECT_EQ(u.ID, id);
  EXPECT_EQ(u.RoleSlug, "admin");
  EXPECT_TRUE(u.TOTPEnabled);
  EXPECT_TRUE(u.IsActive);
  EXPECT_FALSE(u.LockedUntil);
  EXPECT_TRUE(u.Can("users"));
  EXPECT_TRUE(Can(&u, "*"));
  EXPECT_FALSE(Can(nullptr, "*"));
  EXPECT_FALSE(Can(nullptr, "dashboard"));
  EXPECT_EQ(svc->FindUserByID(id).Username, "erika");
  EXPECT_THROW(svc->FindUserByUsername("niemand"), db::NoRows);

  // A user whose role is gone is not found.
  db.exec("PRAGMA foreign_keys = OFF");
  db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) "
          "VALUES ('waise', 'w@x', 'h', 'W', 9999)");
  db.exec("PRAGMA foreign_keys = ON");
  EXPECT_THROW(svc->FindUserByUsername("waise"), db::NoRows);
}

TEST_F(ServiceTest, UnknownUserAndBuiltInAdminWithoutPassword) {
  Browser b;
  EXPECT_EQ(login(b, "niemand", "egal"), "Benutzername oder Passwort falsch");
  EXPECT_EQ(count("SELECT COUNT(*) FROM `audit_log`"), 0);
  EXPECT_TRUE(b.jar.empty());
  // The installed administrator has no usable password until one is set.
  EXPECT_EQ(login(b, "admin", "admin"), "Benutzername oder Passwort falsch");
  EXPECT_EQ(login(b, "admin", "!gesperrt-bis-zum-ersten-Setzen"), "Benutzername oder Passwort falsch");
  EXPECT_TRUE(b.jar.empty());
}

TEST_F(ServiceTest, LockoutSequence) {
  int64_t id = addUser("max", cheapHash("richtig"));
  Browser b;
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(login(b, "max", "falsch"), "Benutzername oder Passwort falsch");
    EXPECT_EQ(userRow(id).get<int64_t>(0), i);
  }
  EXPECT_EQ(userRow(id).get<std::string>(1), lokalText(clock + 900));
  EXPECT_EQ(audits("login_failed"), 5);

  // Locked: the answer is the same whatever the password, nothing counts.
  EXPECT_EQ(login(b, "max", "richtig"), "Benutzername oder Passwort falsch");
  EXPECT_EQ(login(b, "max", "falsch"), "Benutzername oder Passwort falsch");
  EXPECT_EQ(userRow(id).get<int64_t>(0), 5);
  EXPECT_FALSE(b.jar.count(kSessionCookie));
  EXPECT_EQ(audits("login_failed"), 5);

  // A second before its end the lock still holds; once it has run out the
  // count starts again: one wrong password is the first of five, so a guess
  // every quarter of an hour cannot keep the account locked.
  clock += 899;
  EXPECT_EQ(login(b, "max", "richtig"), "Benutzername oder Passwort falsch");
  clock += 1;
  EXPECT_EQ(login(b, "max", "falsch"), "Benutzername oder Passwort falsch");
  EXPECT_EQ(userRow(id).get<int64_t>(0), 1);
  EXPECT_TRUE(userRow(id).at(1).isNull());

  clock += 1;
  EXPECT_EQ(login(b, "max", "richtig"), "");
  db::Row row = userRow(id);
  EXPECT_EQ(row.get<int64_t>(0), 0);
  EXPECT_TRUE(row.at(1).isNull());
  EXPECT_EQ(row.get<std::string>(2), lokalText(clock));
  EXPECT_EQ(audits("login_success"), 1);
  EXPECT_EQ(visit(b), "");
}

// Failed sign-ins are counted per address across all names and per address
// and name. Over a limit, attempts from there are slowed down to one per
// delay and then checked as usual: the right password still passes after
// its wait, and only an attempt whose turn lies too far ahead is refused.
// The accounts stay usable from elsewhere at once.
TEST_F(ServiceTest, AddressLimitSlowsGuessingButLetsTheRightPasswordIn) {
  svc->MaxAddressFailures = 3;
  svc->MaxAddressNameFailures = 2;
  svc->AddressDelay = 2;
  svc->MaxAddressWait = 4;
  std::vector<int64_t> gewartet;
  svc->warten = [&](int64_t s) { gewartet.push_back(s); };
  int64_t anna = addUser("anna", cheapHash("richtig-a"));
  addUser("bert", cheapHash("richtig-b"));
  Browser angreifer, kollege;
  kollege.remote = "198.51.100.7:40000";
  const std::string falsch = "Benutzername oder Passwort falsch", zuViele = ErrTooManyAttempts.what();
  EXPECT_EQ(login(angreifer, "anna", "falsch"), falsch);
  EXPECT_EQ(login(angreifer, "bert", "falsch"), falsch);
  EXPECT_EQ(login(angreifer, "niemand", "falsch"), falsch);  // the address reaches its limit
  EXPECT_TRUE(gewartet.empty());
  EXPECT_EQ(login(angreifer, "anna", "richtig-a"), "");     // its turn is now
  EXPECT_EQ(login(angreifer, "bert", "falsch"), falsch);    // two seconds later
  EXPECT_EQ(login(angreifer, "bert", "richtig-b"), "");     // four seconds later
  EXPECT_EQ(login(angreifer, "bert", "richtig-b"), zuViele);  // six seconds ahead: too far
  EXPECT_EQ(gewartet, (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(userRow(anna).get<int64_t>(0), 0);  // the success reset the account's count
  EXPECT_EQ(login(kollege, "anna", "richtig-a"), "");
  EXPECT_EQ(gewartet.size(), 2u);
  clock += 900;
  EXPECT_EQ(login(angreifer, "bert", "richtig-b"), "");
  EXPECT_EQ(gewartet.size(), 2u);

  // Per name: two failures for one name slow that name, not the others.
  svc->MaxAddressFailures = 10;
  addUser("carl", cheapHash("richtig-c"));
  addUser("dora", cheapHash("richtig-d"));
  Browser dritter;
  dritter.remote = "203.0.113.5:1234";
  EXPECT_EQ(login(dritter, "carl", "falsch"), falsch);
  EXPECT_EQ(login(dritter, "Carl", "falsch"), falsch);
  EXPECT_EQ(login(dritter, "dora", "richtig-d"), "");
  EXPECT_EQ(login(dritter, "carl", "falsch"), falsch);  // its turn is now
  EXPECT_EQ(login(dritter, "carl", "richtig-c"), "");   // two seconds later
  EXPECT_EQ(gewartet, (std::vector<int64_t>{2, 4, 2}));
  EXPECT_EQ(login(dritter, "carl", "richtig-c"), "");  // the right password ended the slowing
  EXPECT_EQ(gewartet.size(), 3u);
}

// The current password asked again on the profile counts like a sign-in.
TEST_F(ServiceTest, PasswordConfirmationCounts) {
  int64_t id = addUser("carla", cheapHash("richtig"));
  Browser b;
  User u = svc->FindUserByID(id);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(svc->PasswortBestaetigen(*b.request(), u, "falsch"));
  EXPECT_EQ(userRow(id).get<int64_t>(0), 5);
  EXPECT_EQ(userRow(id).get<std::string>(1), lokalText(clock + 900));
  EXPECT_FALSE(svc->PasswortBestaetigen(*b.request(), u, "richtig"));  // locked now
  EXPECT_EQ(audits("login_failed"), 5);
  clock += 900;
  EXPECT_TRUE(svc->PasswortBestaetigen(*b.request(), u, "richtig"));
}

// A user record that cannot be read at the confirmation refuses it, and
// says so in the log instead of passing for a wrong password.
TEST_F(ServiceTest, PasswordConfirmationLogsAnUnreadableUser) {
  int64_t id = addUser("carlo", cheapHash("richtig"));
  Browser b;
  User u = svc->FindUserByID(id);
  std::vector<std::string> zeilen;
  log::setSink([&](std::string_view l) { zeilen.emplace_back(l); });
  db.exec("ALTER TABLE `users` RENAME TO `users_weg`");
  const bool ok = svc->PasswortBestaetigen(*b.request(), u, "richtig");
  db.exec("ALTER TABLE `users_weg` RENAME TO `users`");
  log::setSink(nullptr);
  EXPECT_FALSE(ok);
  const std::string erwartet = "Passwortbestätigung: Benutzer " + std::to_string(id) + " konnte nicht gelesen werden";
  bool gefunden = false;
  for (const auto& z : zeilen) gefunden = gefunden || z.find(erwartet) != std::string::npos;
  EXPECT_TRUE(gefunden) << "kein Eintrag im Log";
}

TEST_F(ServiceTest, LockoutOffStillCounts) {
  svc->MaxLoginAttempts = 0;
  int64_t id = addUser("ohne", cheapHash("richtig"));
  Browser b;
  for (int i = 0; i < 7; ++i) login(b, "ohne", "falsch");
  EXPECT_EQ(userRow(id).get<int64_t>(0), 7);
  EXPECT_TRUE(userRow(id).at(1).isNull());
  EXPECT_EQ(login(b, "ohne", "richtig"), "");
}

TEST_F(ServiceTest, DisabledAccountRevealedOnlyWithRightPassword) {
  int64_t id = addUser("inaktiv", cheapHash("richtig"), false);
  Browser b;
  EXPECT_EQ(login(b, "inaktiv", "falsch"), "Benutzername oder Passwort falsch");
  EXPECT_EQ(userRow(id).get<int64_t>(0), 1);
  EXPECT_EQ(login(b, "inaktiv", "richtig"), "Konto ist deaktiviert");
  EXPECT_EQ(userRow(id).get<int64_t>(0), 1);
  EXPECT_TRUE(b.jar.empty());
}

TEST_F(ServiceTest, LockSetMeanwhileIsNotLiftedBySuccess) {
  int64_t id = addUser("parallel", cheapHash("richtig"));
  db.exec("UPDATE `users` SET `failed_logins` = 5, `locked_until` = ? WHERE `id` = ?", {lokalText(clock + 600), id});
  EXPECT_FALSE(svc->resetFailedLogins(id));
  EXPECT_EQ(userRow(id).get<int64_t>(0), 5);
  db.exec("UPDATE `users` SET `locked_until` = ? WHERE `id` = ?", {lokalText(clock - 1), id});
  EXPECT_TRUE(svc->resetFailedLogins(id));
  EXPECT_EQ(userRow(id).get<int64_t>(0), 0);
}

TEST_F(ServiceTest, ParallelFailuresAreEachCounted) {
  svc->MaxLoginAttempts = 100;
  int64_t id = addUser("viele", cheapHash("richtig"));
  std::vector<std::thread> ts;
  for (int i = 0; i < 12; ++i) ts.emplace_back([&] { svc->registerFailedLogin(id); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(userRow(id).get<int64_t>(0), 12);
}

// The failed sign-ins held while a database takes no writes belong to that
// database: two installations whose configurations lie in one folder keep
// their own, two processes on one database add theirs up, and restarts in
// any order neither lose nor double them. "X3": three failures in process
// X while its database takes no writes; "X+": X restarts (a new service
// that opens its file); "frei": the databases take writes again; "X1w":
// one failure written at once.
TEST_F(ServiceTest, GehalteneFehlversucheJeDatenbank) {
  struct Fall {
    const char* name;
    bool eineDatenbank;
    std::vector<std::string> ablauf;
    int64_t x, y;  // failed_logins of the user in X's and Y's database at the end
  } faelle[] = {
      {"zwei Installationen, Y zuerst neu", false, {"Y5", "Y+", "X+", "frei", "Y+", "X+"}, 0, 5},
      {"zwei Installationen, X zuerst neu", false, {"Y5", "X+", "Y+", "frei", "X+", "Y+"}, 0, 5},
      {"zwei Installationen, beide halten", false, {"X2", "Y3", "X+", "Y+", "frei", "Y+", "X+"}, 2, 3},
      {"eine Datenbank, zwei Prozesse", true, {"X2", "Y3", "frei", "X+", "Y+"}, 5, 5},
      {"eine Datenbank, Neustarts vorher", true, {"X2", "Y3", "Y+", "X+", "frei", "X+", "Y+"}, 5, 5},
      {"eine Datenbank, einer schreibt wieder", true, {"X2", "frei", "Y1w", "X+", "Y+"}, 3, 3},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    testutil::TempDir ort;
    db::DB dbX = db::OpenSQLiteScratch(ort.file("x.db"));
    pruefung::Install(dbX);
    db::DB dbY = dbX;
    if (!f.eineDatenbank) {
      dbY = db::OpenSQLiteScratch(ort.file("y.db"));
      pruefung::Install(dbY);
    }
    // the configurations side by side in one folder
    const std::string dateiX = SperrenDateiPfad("", ort.path().string(), "127.0.0.1", 3306, "x");
    const std::string dateiY = f.eineDatenbank ? dateiX : SperrenDateiPfad("", ort.path().string(), "127.0.0.1", 3306, "y");
    if (!f.eineDatenbank) ASSERT_NE(dateiX, dateiY);
    auto nutzer = [&](db::DB& d) {
      if (auto r = d.queryOpt("SELECT `id` FROM `users` WHERE `username` = 'geteilt'")) return r->get<int64_t>(0);
      return d.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) VALUES "
                    "('geteilt', 'g@example.org', 'x', 'G', ?)",
                    {d.queryRow("SELECT `id` FROM `roles` WHERE `slug` = 'admin'").get<int64_t>(0)})
          .lastInsertId;
    };
    const int64_t idX = nutzer(dbX), idY = nutzer(dbY);
    auto sperren = [](db::DB& d) {
      d.exec("CREATE TRIGGER IF NOT EXISTS `test_voll` BEFORE UPDATE ON `users` BEGIN SELECT RAISE(ABORT, "
             "'database or disk is full'); END");
    };
    sperren(dbX);
    sperren(dbY);
    std::unique_ptr<Service> x, y;
    auto starten = [&](std::unique_ptr<Service>& p, db::DB& d, const std::string& datei) {
      p = std::make_unique<Service>(d, sm, 5, 900, kKey);
      p->SperrenDateiOeffnen(datei);
    };
    starten(x, dbX, dateiX);
    starten(y, dbY, dateiY);
    bool frei = false;
    for (const auto& e : f.ablauf) {
      SCOPED_TRACE(e);
      if (e == "frei") {
        frei = true;
        dbX.exec("DROP TRIGGER IF EXISTS `test_voll`");
        dbY.exec("DROP TRIGGER IF EXISTS `test_voll`");
      } else if (e == "X+") {
        starten(x, dbX, dateiX);
      } else if (e == "Y+") {
        starten(y, dbY, dateiY);
      } else {
        Service& p = e[0] == 'X' ? *x : *y;
        for (int i = 0; i < e[1] - '0'; ++i) p.registerFailedLogin(e[0] == 'X' ? idX : idY);
      }
      // Y's hold locks Y's user only, also after X's restart
      if (!f.eineDatenbank && e == "X+" && f.ablauf[0] == "Y5" && !frei) {
        EXPECT_FALSE(x->gesperrtOhneZeile(idX));
        EXPECT_TRUE(y->gesperrtOhneZeile(idY));
      }
    }
    EXPECT_EQ(dbX.queryRow("SELECT `failed_logins` FROM `users` WHERE `id` = ?", {idX}).get<int64_t>(0), f.x);
    EXPECT_EQ(dbY.queryRow("SELECT `failed_logins` FROM `users` WHERE `id` = ?", {idY}).get<int64_t>(0), f.y);
    x.reset();
    y.reset();
  }
}

// A kept line that is no entry, holds fewer than one failure or is cut off
// is passed over and named by its number, never copied into the log.
TEST_F(ServiceTest, SperrenDateiFalscheZeilenBenannt) {
  const int64_t id = addUser("halter", cheapHash("richtig"));
  const std::string datei = dir.file("k.anmeldesperren");
  {
    FILE* out = std::fopen(datei.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::string text = "3 -50 0\n" + std::to_string(id) + " 2 0\nGEHEIM\x01 1\n4 0 0\n" + std::to_string(id) +
                             " 999999999999999999 0\n" + std::to_string(id) + " 1 999999999999999999\n9 1";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  testutil::LogMitschnitt log;
  svc->SperrenDateiOeffnen(datei);
  const std::string alles = log.alles();
  EXPECT_EQ(userRow(id).get<int64_t>(0), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `users` WHERE `failed_logins` < 0"), 0);
  for (const char* zeile : {"Zeile 1 übergangen", "Zeile 3 übergangen", "Zeile 4 übergangen",
                            "Zeile 5 übergangen (mehr als 100000 Fehlversuche)",
                            "Zeile 6 übergangen (Sperrende nach dem Jahr 9999)", "Zeile 7 übergangen (abgeschnitten)"})
    EXPECT_NE(alles.find(zeile), std::string::npos) << zeile << "\n" << alles;
  EXPECT_EQ(alles.find("Zeile 2 "), std::string::npos) << alles;
  EXPECT_EQ(alles.find("GEHEIM"), std::string::npos) << alles;
  EXPECT_EQ(alles.find("-50"), std::string::npos) << alles;
  EXPECT_EQ(alles.find("999999999999999999"), std::string::npos) << alles;
  EXPECT_EQ(count("SELECT COUNT(*) FROM `users` WHERE `locked_until` IS NOT NULL"), 0);
}

// The file deleted while the server runs: the next change makes it anew
// with every failure held, so that a restart still locks.
TEST_F(ServiceTest, GeloeschteSperrenDateiWirdNeuGeschrieben) {
  const int64_t id = addUser("halter", cheapHash("richtig"));
  const std::string datei = dir.file("k.anmeldesperren");
  db.exec("CREATE TRIGGER `test_voll` BEFORE UPDATE ON `users` BEGIN SELECT RAISE(ABORT, 'database or disk is full'); "
          "END");
  svc->SperrenDateiOeffnen(datei);
  svc->registerFailedLogin(id);
  svc->registerFailedLogin(id);
  ASSERT_TRUE(std::filesystem::remove(datei));
  testutil::LogMitschnitt log;
  svc->registerFailedLogin(id);
  EXPECT_NE(log.alles().find("wurde gelöscht – neu angelegt, 1 gehaltene Anmeldesperre(n) wieder hineingeschrieben"),
            std::string::npos)
      << log.alles();
  ASSERT_TRUE(std::filesystem::exists(datei));
  db.exec("DROP TRIGGER `test_voll`");
  Service neu(db, sm, 5, 900, kKey);
  neu.SperrenDateiOeffnen(datei);
  EXPECT_EQ(userRow(id).get<int64_t>(0), 3);
}

TEST_F(ServiceTest, BcryptHashIsReplacedAtSignIn) {
  // "$2y$" hash of "geheim 1" (htpasswd -B -C 4).
  int64_t id = addUser("alt", "$2y$04$KE6UseB6XBCmcSqUntN6oO1TY3N/3dRUHDnXLJ3UKMER.ZjLy8.Fu");
  Browser b;
  EXPECT_EQ(login(b, "alt", "geheim 1"), "");
  std::string h = userRow(id).get<std::string>(3);
  EXPECT_EQ(h.size(), 97u);
  EXPECT_TRUE(startsWith(h, "$argon2id$v=19$m=65536,t=4,p=1$")) << h;
  clock += 10;
  EXPECT_EQ(visit(b), "");
  clock += 10;
  EXPECT_EQ(visit(b), "");
}

TEST_F(ServiceTest, SecondFactorFlow) {
  int64_t id = addUser("zwei", cheapHash("richtig"));
  const std::string secret = totp::GenerateTOTPSecret();
  db.exec("UPDATE `users` SET `totp_enabled` = 1, `totp_secret` = ? WHERE `id` = ?",
          {totp::SecretVersiegeln(kKey, id, secret), id});
  auto codeNow = [&] { return totp::totpCode(totp::base32DecodeTOTP(secret), uint64_t(realNow() / 30)); };
  auto complete = [&](Browser& b, const std::string& code) -> std::string {
    httpd::ResponseRecorder w;
    try {
      svc->CompleteTwoFactor(w, *b.request(), code);
      b.take(w);
      return "";
    } catch (const AuthError& e) {
      b.take(w);
      return e.what();
    }
  };

  Browser b;
  db.exec("UPDATE `users` SET `failed_logins` = 2 WHERE `id` = ?", {id});
  bool needs = false;
  ASSERT_EQ(login(b, "zwei", "richtig", &needs), "");
  EXPECT_TRUE(needs);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions`"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `audit_log`"), 0);
  EXPECT_EQ(userRow(id).get<int64_t>(0), 0);
  EXPECT_FALSE(userRow(id).at(2).isNull());
  // The pending cookie is no session.
  EXPECT_EQ(visit(b), "keine Session");
  ASSERT_TRUE(b.jar.count(kSessionCookie));

  std::string wrong = codeNow() == "000000" ? "111111" : "000000";
  EXPECT_EQ(complete(b, wrong), "ungültiger 2FA-Code");
  EXPECT_EQ(userRow(id).get<int64_t>(0), 1);
  EXPECT_EQ(audits("login_failed_2fa"), 1);
  ASSERT_TRUE(b.jar.count(kSessionCookie));  // pending cookie stays

  clock += 300;  // still in time
  std::string code = codeNow();
  EXPECT_EQ(complete(b, code), "");
  EXPECT_EQ(audits("login_success"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `user_id` = ?", {id}), 1);
  EXPECT_EQ(userRow(id).get<int64_t>(0), 0);
  EXPECT_EQ(visit(b), "");

  // The same code a second time is refused.
  Browser b2;
  ASSERT_EQ(login(b2, "zwei", "richtig", &needs), "");
  EXPECT_EQ(complete(b2, code), "ungültiger 2FA-Code");

  // 301 seconds after the password step: expired, both cookies deleted.
  Browser b3;
  ASSERT_EQ(login(b3, "zwei", "richtig", &needs), "");
  b3.jar[kCSRFCookie] = "x";
  clock += 301;
  EXPECT_EQ(complete(b3, codeNow()), "die 2FA-Anmeldung ist abgelaufen. Bitte erneut anmelden");
  EXPECT_FALSE(b3.jar.count(kSessionCookie));
  EXPECT_FALSE(b3.jar.count(kCSRFCookie));
  // Without a pending cookie at all.
  EXPECT_EQ(complete(b3, codeNow()), "die 2FA-Anmeldung ist abgelaufen. Bitte erneut anmelden");
}

TEST_F(ServiceTest, PasskeySignIn) {
  int64_t id = addUser("pk", cheapHash("x"));
  int64_t inaktiv = addUser("pk2", cheapHash("x"), false);
  auto passkey = [&](Browser& b, int64_t uid) -> std::string {
    httpd::ResponseRecorder w;
    try {
      svc->LoginWithPasskey(w, *b.request(), uid);
      b.take(w);
      return "";
    } catch (const AuthError& e) {
      return e.what();
    }
  };
  Browser b;
  EXPECT_EQ(passkey(b, 424242), "Benutzername oder Passwort falsch");
  EXPECT_EQ(passkey(b, inaktiv), "Konto ist deaktiviert");
  db.exec("UPDATE `users` SET `locked_until` = ?, `failed_logins` = 5 WHERE `id` = ?", {lokalText(clock + 60), id});
  EXPECT_EQ(passkey(b, id), "Konto vorübergehend gesperrt");
  clock += 61;
  EXPECT_EQ(passkey(b, id), "");
  EXPECT_EQ(userRow(id).get<int64_t>(0), 0);
  EXPECT_EQ(audits("login_success"), 1);
  EXPECT_EQ(visit(b), "");
}

TEST_F(ServiceTest, EndedSessionsRefuseTheCookieAtOnce) {
  int64_t id = addUser("s", cheapHash("pw"));
  Browser a, b;
  ASSERT_EQ(login(a, "s", "pw"), "");
  ASSERT_EQ(login(b, "s", "pw"), "");
  b.jar[kCSRFCookie] = "t";
  ASSERT_EQ(visit(b), "");

  // Ended from A's session list: B's next request is refused and its
  // cookies are deleted.
  auto list = svc->Sitzungen(id, sidOf(a));
  ASSERT_EQ(list.size(), 2u);
  const Sitzung& other = list[0].Aktuell ? list[1] : list[0];
  EXPECT_EQ(other.SID, sidOf(b));
  EXPECT_EQ(svc->SitzungBeendenNachID(id, other.ID, "beendet"), sidOf(b));
  EXPECT_EQ(visit(b), "Sitzung beendet");
  EXPECT_FALSE(b.jar.count(kSessionCookie));
  EXPECT_FALSE(b.jar.count(kCSRFCookie));
  EXPECT_EQ(visit(a), "");

  // Another user's row cannot be ended by id.
  int64_t id2 = addUser("t", cheapHash("pw"));
  Browser c;
  ASSERT_EQ(login(c, "t", "pw"), "");
  int64_t rowC = count("SELECT `id` FROM `user_sessions` WHERE `sid` = ?", {sidOf(c)});
  EXPECT_FALSE(svc->SitzungBeendenNachID(id, rowC, "beendet"));
  EXPECT_FALSE(svc->SitzungBeendenNachID(id2, 0, "beendet"));
  EXPECT_EQ(visit(c), "");

  // A validly signed cookie without session id.
  Browser d = a;
  SessionData sd = *decodeSessionData(*sm->verify(a.jar.at(kSessionCookie)));
  sd.SID.clear();
  d.jar[kSessionCookie] = sm->sign(encodeSessionData(sd));
  EXPECT_EQ(visit(d), "Sitzung beendet");
  // A cookie whose row does not exist.
  sd.SID = std::string(32, 'a');
  d.jar[kSessionCookie] = sm->sign(encodeSessionData(sd));
  EXPECT_EQ(visit(d), "Sitzung beendet");

  // Logout ends the row; the old cookie no longer works.
  Browser keep = a;
  httpd::ResponseRecorder w;
  svc->Logout(w, a.request().get());
  a.take(w);
  EXPECT_TRUE(a.jar.empty());
  EXPECT_EQ(visit(keep), "Sitzung beendet");
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `revoke_reason` = 'logout'"), 1);
}

TEST_F(ServiceTest, PasswordChangeEndsOtherSessions) {
  int64_t id = addUser("pw", cheapHash("alt"));
  Browser a, b;
  ASSERT_EQ(login(a, "pw", "alt"), "");
  ASSERT_EQ(login(b, "pw", "alt"), "");
  std::string sidA = sidOf(a);

  std::string neu = cheapHash("neu");
  db.exec("UPDATE `users` SET `password_hash` = ? WHERE `id` = ?", {neu, id});
  httpd::ResponseRecorder w;
  svc->SitzungErneuern(w, *a.request(), id, PasswordVersion(neu));
  a.take(w);
  EXPECT_EQ(visit(a), "");
  EXPECT_EQ(sidOf(a), sidA);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `revoke_reason` = 'passwort' AND `sid` = ?",
                  {sidOf(b)}),
            1);
  EXPECT_EQ(visit(b), "Session ungültig");
  EXPECT_FALSE(b.jar.count(kSessionCookie));

  // Without a session of its own (administration page): a new session for
  // this browser, every other one ended.
  Browser c;
  ASSERT_EQ(login(c, "pw", "neu"), "");
  Browser fremd;
  httpd::ResponseRecorder w2;
  std::string neu2 = cheapHash("neu2");
  db.exec("UPDATE `users` SET `password_hash` = ? WHERE `id` = ?", {neu2, id});
  svc->SitzungErneuern(w2, *fremd.request(), id, PasswordVersion(neu2));
  fremd.take(w2);
  EXPECT_EQ(visit(fremd), "");
  EXPECT_NE(visit(c), "");
  EXPECT_NE(visit(a), "");
}

TEST_F(ServiceTest, DeactivationAndExpiry) {
  int64_t id = addUser("d", cheapHash("pw"));
  Browser a, b;
  ASSERT_EQ(login(a, "d", "pw"), "");
  ASSERT_EQ(login(b, "d", "pw"), "");
  db.exec("UPDATE `users` SET `is_active` = 0 WHERE `id` = ?", {id});
  std::string sid = sidOf(a);
  EXPECT_EQ(visit(a), "Session ungültig");
  EXPECT_EQ(db.queryRow("SELECT `revoke_reason` FROM `user_sessions` WHERE `sid` = ?", {sid}).get<std::string>(0),
            "deaktiviert");
  db.exec("UPDATE `users` SET `is_active` = 1 WHERE `id` = ?", {id});
  clock += 3601;
  EXPECT_EQ(visit(b), "Session abgelaufen");
  EXPECT_FALSE(b.jar.count(kSessionCookie));
}

TEST_F(ServiceTest, ActivityIsWrittenAboutOnceAMinute) {
  addUser("akt", cheapHash("pw"));
  Browser a;
  ASSERT_EQ(login(a, "akt", "pw"), "");
  std::string sid = sidOf(a);
  auto last = [&] {
    return db.queryRow("SELECT `last_activity` FROM `user_sessions` WHERE `sid` = ?", {sid}).get<std::string>(0);
  };
  std::string start = last();
  int64_t t0 = clock;
  clock += 30;
  ASSERT_EQ(visit(a), "");
  EXPECT_EQ(last(), start);
  clock = t0 + 59;
  ASSERT_EQ(visit(a), "");
  EXPECT_EQ(last(), start);
  clock = t0 + 60;
  ASSERT_EQ(visit(a), "");
  EXPECT_EQ(last(), lokalText(clock));
}

TEST_F(ServiceTest, SessionListAndEndingAll) {
  int64_t id = addUser("liste", cheapHash("pw"));
  Browser a, b, c;
  ASSERT_EQ(login(a, "liste", "pw"), "");
  clock += 10;
  ASSERT_EQ(login(b, "liste", "pw"), "");
  ASSERT_EQ(login(c, "liste", "pw"), "");
  // A's and C's rows become idle beyond the limit; A is the asking session.
  db.exec("UPDATE `user_sessions` SET `last_activity` = ? WHERE `sid` IN (?, ?)",
          {lokalText(clock - 4000), sidOf(a), sidOf(c)});
  auto list = svc->Sitzungen(id, sidOf(a));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].SID, sidOf(b));  // most recent first
  EXPECT_FALSE(list[0].Aktuell);
  EXPECT_EQ(list[1].SID, sidOf(a));
  EXPECT_TRUE(list[1].Aktuell);
  EXPECT_EQ(list[0].IP, "192.0.2.10");
  EXPECT_EQ(list[0].Geraet, kUA);
  EXPECT_EQ(list[0].UserID, id);
  EXPECT_EQ(list[0].Angelegt.size(), 16u);  // "16.11.2026 09:30"
  EXPECT_EQ(list[0].Angelegt[2], '.');

  auto ended = svc->SitzungenBeenden(id, "", "beendet");
  EXPECT_EQ(ended.size(), 3u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `revoked_at` IS NULL"), 0);
  EXPECT_TRUE(svc->SitzungenBeenden(id, "", "beendet").empty());
}

TEST_F(ServiceTest, LogoutRightAfterSignInEndsTheNewSession) {
  addUser("lo", cheapHash("pw"));
  Browser old;
  ASSERT_EQ(login(old, "lo", "pw"), "");
  std::string oldSid = sidOf(old);
  httpd::ResponseRecorder w;
  auto r = old.request();
  svc->Login(w, *r, "lo", "pw");
  std::string newSid = SessionIDFromResponse(w);
  svc->Logout(w, r.get());
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `sid` = ? AND `revoked_at` IS NOT NULL", {newSid}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `sid` = ? AND `revoked_at` IS NULL", {oldSid}), 1);
}

TEST_F(ServiceTest, SessionRowAddressAndAgent) {
  int64_t id = addUser("ip", cheapHash("pw"));
  auto stored = [&](const std::string& sid) {
    return db.queryRow("SELECT `ip_address`, `user_agent` FROM `user_sessions` WHERE `sid` = ?", {sid});
  };
  // X-Forwarded-For from a peer that is no trusted proxy is ignored.
  audit::SetTrustedProxies({});
  auto r = httpd::newRequest("POST", "/login");
  r->remoteAddr = "198.51.100.7:4000";
  r->header.add("X-Forwarded-For", "203.0.113.9");
  r->header.add("User-Agent", std::string(254, 'a') + "ä");  // 256 bytes: cut before the umlaut
  svc->sitzungAnlegen("s1", id, *r);
  EXPECT_EQ(stored("s1").get<std::string>(0), "198.51.100.7");
  EXPECT_EQ(stored("s1").get<std::string>(1), std::string(254, 'a'));

  audit::SetTrustedProxies({"198.51.100.7"});
  svc->sitzungAnlegen("s2", id, *r);
  EXPECT_EQ(stored("s2").get<std::string>(0), "203.0.113.9");
  audit::SetTrustedProxies({});

  auto blank = httpd::newRequest("POST", "/login");
  blank->remoteAddr = " ";
  blank->header.add("User-Agent", "   ");
  svc->sitzungAnlegen("s3", id, *blank);
  EXPECT_TRUE(stored("s3").at(0).isNull());
  EXPECT_TRUE(stored("s3").at(1).isNull());
}

TEST_F(ServiceTest, CleanUpOfOldRows) {
  int64_t id = addUser("alt", cheapHash("pw"));
  auto insert = [&](const std::string& sid, int64_t lastAgo, std::optional<int64_t> revokedAgo) {
    db.exec("INSERT INTO `user_sessions` (`sid`, `user_id`, `created_at`, `last_activity`, `revoked_at`) "
            "VALUES (?, ?, ?, ?, ?)",
            {sid, id, lokalText(clock - lastAgo), lokalText(clock - lastAgo),
             revokedAgo ? db::Value(lokalText(clock - *revokedAgo)) : db::Value(db::Null{})});
  };
  // Defaults 3600 / 43200: rows beyond 129600 seconds go.
  insert("old", 129601, std::nullopt);
  insert("young", 129599, std::nullopt);
  insert("revoked", 10, 129601);
  svc->sitzungenAufraeumen();
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `sid` = 'old'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `sid` = 'young'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_sessions` WHERE `sid` = 'revoked'"), 0);
}

TEST(Zeit, ZeitAus) {
  int64_t t = 1'700'000'000;
  EXPECT_EQ(zeitAus(db::Value(lokalText(t))), t);
  std::string iso = lokalText(t);
  iso[10] = 'T';
  EXPECT_EQ(zeitAus(db::Value(" " + iso + ".123+01:00")), t);
  std::string s = lokalText(t);
  EXPECT_EQ(zeitAus(db::Value(db::Blob(s.begin(), s.end()))), t);
  EXPECT_FALSE(zeitAus(db::Value("gestern")));
  EXPECT_FALSE(zeitAus(db::Value(int64_t(5))));
  EXPECT_FALSE(zeitAus(db::Value(db::Null{})));
}

// A database of the engine with one user "s" (password "richtig-1234")
// for the tests of locks.
struct SperrDatenbank {
  testutil::TempDir dir;
  std::optional<testutil::MariaScratch> m;
  db::DB db;
  int64_t id = 0;
  SperrDatenbank(const std::optional<testutil::MariaDBServer>& server, bool maria, const char* name) {
    if (maria) {
      m.emplace(*server, name);
      db = m->db;
    } else {
      db = db::OpenSQLiteScratch(dir.file("auth.db"));
    }
    pruefung::Install(db);
    const int64_t rolle = db.queryRow("SELECT `id` FROM `roles` WHERE `slug` = 'admin'").get<int64_t>(0);
    id = db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) VALUES "
                 "('s', 's@example.org', ?, 'S', ?)",
                 {cheapHash("richtig-1234"), rolle})
             .lastInsertId;
  }
  // Another connection to the same database.
  db::DB zweite() const { return m ? m->open() : db::OpenSQLiteScratch(dir.file("auth.db")); }
  // A sign-in of "s" from a fresh browser: the refusal's text, empty when
  // signed in.
  static std::string anmelden(const Service& svc, const std::string& passwort) {
    Browser b;
    httpd::ResponseRecorder w;
    try {
      svc.Login(w, *b.request(), "s", passwort);
    } catch (const AuthError& e) {
      return e.what();
    }
    return "";
  }
};

// A lock end written by hand far outside the clock's years stands as
// written, on both engines: one in the year 9000 keeps the account locked
// (the right password is refused as a wrong one), one in the year 1000 has
// run out long ago.
TEST(Zeit, HandEingetrageneSperrenAusserhalbDerUhr) {
  const auto server = testutil::mariadbServer();
  for (bool maria : {false, true}) {
    if (maria && !server) continue;
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    SperrDatenbank d(server, maria, "kh_auth_sperre");
    db::DB& db = d.db;
    const int64_t id = d.id;
    Service svc(db, NewSessionManager(kKey, 3600, false), 5, 900, kKey);
    for (const auto& [ende, gesperrt] :
         {std::pair{"9000-01-01 00:00:00", true}, {"2262-06-01 00:00:00", true}, {"1000-01-01 00:00:00", false}}) {
      SCOPED_TRACE(ende);
      db.exec("UPDATE `users` SET `locked_until` = ? WHERE `id` = ?", {std::string(ende), id});
      const auto gelesen = zeitAus(db.queryRow("SELECT `locked_until` FROM `users` WHERE `id` = ?", {id}).at(0));
      ASSERT_TRUE(gelesen);
      EXPECT_EQ(*gelesen > realNow(), gesperrt);
      EXPECT_EQ(SperrDatenbank::anmelden(svc, "richtig-1234"), gesperrt ? "Benutzername oder Passwort falsch" : "");
    }
  }
}

// A lock the service sets itself holds until its end whatever the year:
// a lockout duration that reaches 2027, 2262, 2300, 9000 or beyond 9999
// writes a lock end of that year (beyond 9999 the last day of 9999) on
// both engines, and the right password stays out.
TEST(Zeit, GesetzteSperrenHaltenBisZuIhremEnde) {
  const auto server = testutil::mariadbServer();
  for (bool maria : {false, true}) {
    if (maria && !server) continue;
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    SperrDatenbank d(server, maria, "kh_auth_sperrende");
    db::DB& db = d.db;
    const int64_t id = d.id;
    const auto sekunden = [](int y) {
      using namespace std::chrono;
      return int64_t(sys_days{year{y} / 6 / 1}.time_since_epoch() / seconds(1));
    };
    for (const auto& [jahr, erwartet] : {std::pair{2027, "2027-"}, {2262, "2262-"}, {2300, "2300-"}, {9000, "9000-"},
                                         {12000, "9999-12-31"}}) {
      SCOPED_TRACE(jahr);
      // (a year whose June has passed is no lock end any more)
      if (sekunden(jahr) <= realNow() + 60) continue;
      db.exec("UPDATE `users` SET `locked_until` = NULL, `failed_logins` = 0 WHERE `id` = ?", {id});
      Service svc(db, NewSessionManager(kKey, 3600, false), 5, sekunden(jahr) - realNow(), kKey);
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(SperrDatenbank::anmelden(svc, "falsch-1234"), "Benutzername oder Passwort falsch");
      const std::string ende =
          db.queryRow("SELECT `locked_until` FROM `users` WHERE `id` = ?", {id}).at(0).asString();
      EXPECT_EQ(ende.rfind(erwartet, 0), 0u) << ende;
      EXPECT_EQ(SperrDatenbank::anmelden(svc, "richtig-1234"), "Benutzername oder Passwort falsch");
    }
  }
}

// A held lock whose end lies in the last hour of 9999 in UTC, which is the
// year 10000 in Berlin: it stands in the account as the last second of
// 9999 on both engines and keeps the right password out.
TEST(Zeit, GehalteneSperreBisZumEndeDesJahres9999) {
  const auto server = testutil::mariadbServer();
  for (bool maria : {false, true}) {
    if (maria && !server) continue;
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    SperrDatenbank d(server, maria, "kh_auth_9999");
    const std::string datei = d.dir.file("k.anmeldesperren");
    testutil::writeFile(datei, std::to_string(d.id) + " 5 253402297200\n");  // 9999-12-31 23:00:00 UTC
    Service svc(d.db, NewSessionManager(kKey, 3600, false), 5, 900, kKey);
    svc.SperrenDateiOeffnen(datei);
    EXPECT_EQ(d.db.queryRow("SELECT `locked_until` FROM `users` WHERE `id` = ?", {d.id}).at(0).asString(),
              "9999-12-31 23:59:59");
    EXPECT_EQ(SperrDatenbank::anmelden(svc, "richtig-1234"), "Benutzername oder Passwort falsch");
  }
}

// While another connection holds the account's row (MariaDB) or the
// database file (SQLite), a sign-in could not count a failure: it is
// answered as a busy database before the password is checked, and nothing
// is counted.
TEST(Zeit, GehalteneZeileAntwortetBelegt) {
  const auto server = testutil::mariadbServer();
  for (bool maria : {false, true}) {
    if (maria && !server) continue;
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    SperrDatenbank d(server, maria, "kh_auth_gehalten");
    db::DB& db = d.db;
    const int64_t id = d.id;
    db::DB fremd = d.zweite();
    Service svc(db, NewSessionManager(kKey, 3600, false), 5, 900, kKey);
    db::Session halter = fremd.conn();
    halter.exec(maria ? "START TRANSACTION" : "BEGIN IMMEDIATE");
    if (maria) halter.query("SELECT `id` FROM `users` WHERE `id` = ? FOR UPDATE", {id});
    else halter.exec("UPDATE `users` SET `display_name` = 'S' WHERE `id` = ?", {id});
    {
      Browser b;
      httpd::ResponseRecorder w;
      const auto beginn = std::chrono::steady_clock::now();
      bool belegt = false;
      try {
        svc.Login(w, *b.request(), "s", "falsch-1234");
        ADD_FAILURE() << "no answer";
      } catch (const AuthError& e) {
        ADD_FAILURE() << "answered as a sign-in: " << e.what();
      } catch (const std::exception&) {
        belegt = datenbankBelegt(std::current_exception());
      }
      EXPECT_TRUE(belegt);
      EXPECT_LT(std::chrono::steady_clock::now() - beginn, std::chrono::seconds(15));
      EXPECT_TRUE(w.setCookieLines().empty());
    }
    halter.exec("ROLLBACK");
    EXPECT_EQ(testutil::zahl(db, "SELECT `failed_logins` FROM `users` WHERE `id` = ?", {id}), 0);
  }
}

// The failure counter under real parallel connections.
// Two configurations of one MariaDB database, in two folders and spelling
// the server differently ("localhost", "127.0.0.1"), keep one file of held
// failures: 3 + 3 wrong passwords while the database takes no writes lock
// the user at the limit of 5.
TEST(ServiceMariaDB, EineSperrenDateiJeDatenbank) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_auth_datei");
  db::DB& mdb = scratch.db;
  pruefung::Install(mdb);
  testutil::TempDir uploads;
  const int64_t role = mdb.queryRow("SELECT `id` FROM `roles` WHERE `slug` = 'admin'").get<int64_t>(0);
  const int64_t id = mdb.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) "
                              "VALUES ('m', 'm@x', 'x', 'M', ?)",
                              {role})
                         .lastInsertId;
  const std::string a = SperrenDateiDerDatenbank(mdb, "", uploads.path().string(), "localhost", 3306, "kh");
  const std::string b = SperrenDateiDerDatenbank(mdb, "", uploads.path().string() + "/.", "127.0.0.1", 0, "KH");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(startsWith(a, std::filesystem::weakly_canonical(uploads.path()).string() + "/")) << a;
  mdb.exec("CREATE TRIGGER `test_voll` BEFORE UPDATE ON `users` FOR EACH ROW SIGNAL SQLSTATE 'HY000' SET "
           "MYSQL_ERRNO = 1021, MESSAGE_TEXT = 'Disk full (/var/lib/mysql/kh); waiting for someone to free some "
           "space...'");
  auto sm = NewSessionManager(kKey, 3600, false);
  Service x(mdb, sm, 5, 900, kKey), y(mdb, sm, 5, 900, kKey);
  x.SperrenDateiOeffnen(a);
  y.SperrenDateiOeffnen(b);
  for (int i = 0; i < 3; ++i) x.registerFailedLogin(id);
  EXPECT_FALSE(y.gesperrtOhneZeile(id));
  for (int i = 0; i < 3; ++i) y.registerFailedLogin(id);
  EXPECT_TRUE(x.gesperrtOhneZeile(id));
  EXPECT_TRUE(y.gesperrtOhneZeile(id));
  // Room again: the held failures go into the account once.
  mdb.exec("DROP TRIGGER `test_voll`");
  db::nachholen();
  EXPECT_EQ(mdb.queryRow("SELECT `failed_logins` FROM `users` WHERE `id` = ?", {id}).get<int64_t>(0), 6);
}

TEST(ServiceMariaDB, ParallelFailuresAreEachCountedAndLock) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_auth");
  {
    db::DB& mdb = scratch.db;
    pruefung::Install(mdb);
    auto sm = NewSessionManager(kKey, 3600, false);
    Service svc(mdb, sm, 20, 900, kKey);
    int64_t role = mdb.queryRow("SELECT `id` FROM `roles` WHERE `slug` = 'admin'").get<int64_t>(0);
    int64_t id = mdb.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) "
                          "VALUES ('m', 'm@x', ?, 'M', ?)",
                          {cheapHash("pw"), role})
                     .lastInsertId;
    std::vector<std::thread> ts;
    for (int i = 0; i < 30; ++i) ts.emplace_back([&] { svc.registerFailedLogin(id); });
    for (auto& t : ts) t.join();
    db::Row row = mdb.queryRow("SELECT `failed_logins`, `locked_until` FROM `users` WHERE `id` = ?", {id});
    EXPECT_EQ(row.get<int64_t>(0), 30);
    EXPECT_FALSE(row.at(1).isNull());
    Browser b;
    httpd::ResponseRecorder w;
    EXPECT_THROW(svc.Login(w, *b.request(), "m", "pw"), AuthError);
    // After the lock: sign-in, session row and its check on this dialect.
    mdb.exec("UPDATE `users` SET `locked_until` = ? WHERE `id` = ?", {lokalText(sm->now() - 1), id});
    httpd::ResponseRecorder w2;
    EXPECT_FALSE(svc.Login(w2, *b.request(), "m", "pw"));
    b.take(w2);
    EXPECT_EQ(mdb.queryRow("SELECT `failed_logins` FROM `users` WHERE `id` = ?", {id}).get<int64_t>(0), 0);
    httpd::ResponseRecorder w3;
    EXPECT_EQ(svc.CurrentUser(w3, *b.request()).ID, id);
    std::string sid = SessionIDFromResponse(w2);
    svc.SitzungBeenden(sid, "logout");
    httpd::ResponseRecorder w4;
    EXPECT_THROW(svc.CurrentUser(w4, *b.request()), AuthError);
  }
}

}  // namespace
}  // namespace kh::auth
