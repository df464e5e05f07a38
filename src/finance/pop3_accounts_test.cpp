/*
 * Exercises saving, listing, deleting and scheduling of POP3 accounts against real databases,
 * mostly a scratch SQLite file and once MariaDB. Each database test starts from its own empty
 * database, takes a valid input and alters only the fields it is about, then reads the result back
 * through the public list or directly from the tables. Error cases compare the full German
 * message, so changing a text in the account code means changing it here too. The schedule tests
 * work with fixed local times and never wait.
 */
#include "finance/pop3_accounts.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include "common/uhr.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::finance;

namespace {

const std::string kKey = "3f1a9c4e7b2d8f6a0c5e9b1d4f7a2c8e6b0d3f9a1c7e5b2d8f4a6c0e9b3d7f15";

// Switching `synchronous` off gives up SQLite's protection against power loss for speed, which a
// throwaway file can afford. The install step must precede the first account call.
struct Pop3Fresh : testutil::SQLiteScratch {
  Pop3Fresh() : SQLiteScratch("p.db") {
    db.exec("PRAGMA synchronous = OFF");
    pruefung::Install(db);
  }
  // Goes through the list function, so `HasPassword` is filled in the way callers get it. A
  // missing id marks the test as failed but lets it run on with an empty account.
  Pop3Account konto(int64_t id) {
    for (auto& a : ListPop3Accounts(db, 0))
      if (a.ID == id) return a;
    ADD_FAILURE() << "Konto " << id << " fehlt";
    return {};
  }
};

// Passes all checks of a save and carries no password, so a test that alters one field sees the
// effect of that field alone.
Pop3AccountInput eingabe() {
  Pop3AccountInput in;
  in.BetriebID = 1;
  in.Name = "Rechnungseingang";
  in.Host = "pop.example.test";
  in.Port = 995;
  in.Encryption = "ssl";
  in.Username = "rechnungen";
  in.IsActive = true;
  in.FetchIntervalMinutes = 15;
  return in;
}

// An empty result means that nothing was thrown, so comparing with an expected message also fails
// when the error does not come.
std::string fehler(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Pop3Konten, AnlegenNormalisiertWerte) {
  Pop3Fresh f;
  // Each row holds three inputs followed by the three values expected in the table. In the first,
  // 3 minutes rise to 5, port 0 becomes 995 and the upper-case "TLS" falls back to "ssl".
  struct Fall {
    int64_t takt, port;
    std::string verschluesselung;
    int64_t taktGespeichert, portGespeichert;
    std::string verschluesselungGespeichert;
  } faelle[] = {
      {3, 0, "TLS", 5, 995, "ssl"},
      {20000, 110, "none", 10080, 110, "none"},
      {-5, -1, "tls", 0, 995, "tls"},
  };
  for (const auto& c : faelle) {
    auto in = eingabe();
    in.FetchIntervalMinutes = c.takt;
    in.Port = c.port;
    in.Encryption = c.verschluesselung;
    int64_t id = SavePop3Account(f.db, kKey, 0, in);
    auto a = f.konto(id);
    EXPECT_EQ(a.FetchIntervalMinutes, c.taktGespeichert);
    EXPECT_EQ(a.Port, c.portGespeichert);
    EXPECT_EQ(a.Encryption, c.verschluesselungGespeichert);
    // The input had no password, so no credential set may exist for the new id.
    EXPECT_FALSE(a.HasPassword);
    EXPECT_FALSE(a.LastRunAt.has_value());
  }
  // A missing host and a missing business stand for the required fields, which share one message.
  auto in = eingabe();
  in.Host = "";
  EXPECT_EQ(fehler([&] { SavePop3Account(f.db, kKey, 0, in); }),
            "Bitte Betrieb, Bezeichnung, Server und Benutzername angeben.");
  in = eingabe();
  in.BetriebID = 0;
  EXPECT_EQ(fehler([&] { SavePop3Account(f.db, kKey, 0, in); }),
            "Bitte Betrieb, Bezeichnung, Server und Benutzername angeben.");
}

TEST(Pop3Konten, PasswortVerschluesseltUndBeiNeuemZielVerlangt) {
  Pop3Fresh f;
  auto in = eingabe();
  in.Password = "geheim-123";
  int64_t id = SavePop3Account(f.db, kKey, 0, in);
  EXPECT_TRUE(f.konto(id).HasPassword);
  // The credential name is spelled out here instead of being built by the function under test, so
  // a changed format, which would orphan stored passwords, shows up.
  auto [set, warnung] = geheim::Lesen(f.db, kKey, "pop3_account_" + std::to_string(id));
  EXPECT_EQ(geheim::Text(set, "password"), "geheim-123");
  // Looks at the raw column, past the decryption, to see that the password is not in it as plain
  // text.
  auto roh = f.db.queryRow("SELECT `credentials` FROM `encrypted_credentials` WHERE `service_name` = ?",
                           {"pop3_account_" + std::to_string(id)})
                 .get<std::string>(0);
  EXPECT_EQ(roh.find("geheim-123"), std::string::npos);

  // Name, business, flag and interval change without a password; the host
  // only in letter case counts as unchanged.
  auto neu = eingabe();
  neu.Name = "Anderer Name";
  neu.BetriebID = 2;
  neu.IsActive = false;
  neu.FetchIntervalMinutes = 60;
  neu.Host = "POP.Example.TEST";
  EXPECT_EQ(SavePop3Account(f.db, kKey, id, neu), id);
  auto a = f.konto(id);
  EXPECT_EQ(a.Name, "Anderer Name");
  EXPECT_EQ(a.BetriebID, 2);
  EXPECT_FALSE(a.IsActive);
  EXPECT_TRUE(a.HasPassword);

  // Each pass alters exactly one of port, encryption and user name, starting from values equal to
  // the stored ones. That shows each of the three demands the password on its own.
  for (int feld = 0; feld < 3; ++feld) {
    auto x = neu;
    if (feld == 0) x.Port = 1995;
    if (feld == 1) x.Encryption = "tls";
    if (feld == 2) x.Username = "jemand";
    EXPECT_EQ(fehler([&] { SavePop3Account(f.db, kKey, id, x); }),
              "Server, Port, Verschlüsselung oder Benutzer wurden geändert – bitte das Passwort erneut eingeben.");
  }
  // The refused saves must not have written anything: the port is still 995 and not the 1995 from
  // the first pass.
  EXPECT_EQ(f.konto(id).Port, 995);
  EXPECT_EQ(fehler([&] { SavePop3Account(f.db, kKey, 999, eingabe()); }), "POP3-Konto nicht gefunden.");

  // A key that cannot encrypt leaves the row saved and says so.
  auto y = eingabe();
  y.Password = "x";
  // Caught by its exact type instead of through `fehler`, because the test needs the id in the
  // exception to find the row that was kept.
  try {
    SavePop3Account(f.db, "kurz", 0, y);
    ADD_FAILURE() << "kein Fehler";
  } catch (const Pop3PasswortFehler& e) {
    EXPECT_GT(e.ID, 0);
    EXPECT_NE(std::string(e.what()).find("Konto gespeichert, Passwort konnte aber nicht verschlüsselt abgelegt werden: "),
              std::string::npos);
    EXPECT_EQ(f.konto(e.ID).Name, "Rechnungseingang");
  }
}

TEST(Pop3Konten, LoeschenEntferntProtokollUndPasswort) {
  Pop3Fresh f;
  auto in = eingabe();
  in.Password = "pw";
  int64_t id = SavePop3Account(f.db, kKey, 0, in);
  // The attachment row hangs on the log row and not on the account, so the test needs the log id
  // to build the whole chain that deletion has to clear.
  int64_t log = f.db.exec("INSERT INTO `pop3_fetch_log` (`pop3_account_id`, `message_uid`) VALUES (?, 'u1')", {id})
                    .lastInsertId;
  f.db.exec("INSERT INTO `pop3_fetch_attachments` (`pop3_fetch_log_id`, `filename`) VALUES (?, 'a.pdf')", {log});
  // An id of 0 is refused before any statement runs, so the account is still there for the real
  // deletion.
  EXPECT_EQ(fehler([&] { DeletePop3Account(f.db, 0); }), "ungültige ID");
  DeletePop3Account(f.db, id);
  EXPECT_TRUE(ListPop3Accounts(f.db, 0).empty());
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `pop3_fetch_log`").get<int64_t>(0), 0);
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `pop3_fetch_attachments`").get<int64_t>(0), 0);
  EXPECT_FALSE(geheim::Vorhanden(f.db, "pop3_account_" + std::to_string(id)));
}

// The names go in unsorted and across two businesses. All three come back as Amt, Anderer,
// Zulieferer; business 1 alone leaves Amt and Zulieferer, hence index 1 in the last check.
TEST(Pop3Konten, ListeNachBetriebUndName) {
  Pop3Fresh f;
  for (auto [b, name] : {std::pair{1, "Zulieferer"}, {2, "Anderer"}, {1, "Amt"}}) {
    auto in = eingabe();
    in.BetriebID = b;
    in.Name = name;
    SavePop3Account(f.db, kKey, 0, in);
  }
  auto alle = ListPop3Accounts(f.db, 0);
  ASSERT_EQ(alle.size(), 3u);
  EXPECT_EQ(alle[0].Name, "Amt");
  EXPECT_EQ(alle[2].Name, "Zulieferer");
  auto eins = ListPop3Accounts(f.db, 1);
  ASSERT_EQ(eins.size(), 2u);
  EXPECT_EQ(eins[1].Name, "Zulieferer");
}

TEST(Pop3Konten, AbruftaktText) {
  // The values sit on the borders between the cases: 3 is raised to 5 first, 1500 is whole hours
  // but not whole days, and 20000 is capped at 10080, which is 7 days.
  struct {
    int64_t n;
    const char* text;
  } faelle[] = {{3, "alle 5 Minuten"}, {90, "alle 90 Minuten"}, {120, "alle 2 Stunden"}, {1500, "alle 25 Stunden"},
                {2880, "alle 2 Tage"},  {20000, "alle 7 Tage"},    {-1, "aus"},           {60, "jede Stunde"},
                {1440, "einmal täglich"}};
  for (const auto& c : faelle) EXPECT_EQ(Pop3AbruftaktText(c.n), c.text) << c.n;
}

// Takes the save, update and delete path through MariaDB, whose SQL and column types differ from
// SQLite's.
TEST(Pop3Konten, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_pop3");
  {
    db::DB& db = scratch.db;
    pruefung::Install(db);
    auto in = eingabe();
    in.Password = "pw";
    in.Encryption = "none";
    int64_t id = SavePop3Account(db, kKey, 0, in);
    auto alle = ListPop3Accounts(db, 1);
    ASSERT_EQ(alle.size(), 1u);
    EXPECT_EQ(alle[0].Encryption, "none");
    EXPECT_TRUE(alle[0].HasPassword);
    EXPECT_FALSE(alle[0].LastRunAt.has_value());
    // Only the letter case of the host differs, so this update must pass without a password.
    in.Host = "POP.EXAMPLE.TEST";
    in.Password.clear();
    EXPECT_EQ(SavePop3Account(db, kKey, id, in), id);
    int64_t log = db.exec("INSERT INTO `pop3_fetch_log` (`pop3_account_id`, `message_uid`) VALUES (?, 'u1')", {id})
                      .lastInsertId;
    db.exec("INSERT INTO `pop3_fetch_attachments` (`pop3_fetch_log_id`, `filename`) VALUES (?, 'a.pdf')", {log});
    DeletePop3Account(db, id);
    EXPECT_TRUE(ListPop3Accounts(db, 0).empty());
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `pop3_fetch_attachments`").get<int64_t>(0), 0);
  }
}

TEST(Pop3Zeitplan, LetzterLaufLiestBeideFormen) {
  uhr::FesteZeit t("2026-11-20 08:00:00");
  auto a = Pop3LetzterLauf("2026-11-20 10:00:00");
  // The leading blank, the "T" and the offset must make no difference: both texts mean 10:00 local
  // time.
  auto b = Pop3LetzterLauf(" 2026-11-20T10:00:00+01:00");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(uhr::zeitText(*a, "%Y-%m-%d %H:%M:%S"), "2026-11-20 10:00:00");
  // Month 13 fails the range check, and a bare date lacks the three numbers of the time.
  for (const char* schlecht : {"", "gestern", "2026-13-01 10:00:00", "2026-11-20"})
    EXPECT_FALSE(Pop3LetzterLauf(schlecht)) << schlecht;
}

TEST(Pop3Zeitplan, FaelligNachTaktMinusDreissigSekunden) {
  Pop3Fresh f;
  uhr::FesteZeit t("2026-11-20 08:00:00");
  // Inserts directly, because a save would raise the 3 minutes to 5 and does not write
  // `last_run_at`. A null pointer stands for an account that never ran.
  auto konto = [&](int aktiv, int takt, const char* letzter) {
    return f.db
        .exec("INSERT INTO `pop3_accounts` (`betrieb_id`, `name`, `host`, `username`, `is_active`, "
              "`fetch_interval_minutes`, `last_run_at`) VALUES (1, 'k', 'h', 'u', ?, ?, ?)",
              {aktiv, takt, letzter ? db::Value(letzter) : db::Value()})
        .lastInsertId;
  };
  const int64_t viertel = konto(1, 15, "2026-11-20 10:00:00");
  konto(1, 0, "2026-11-20 09:00:00");  // manual only
  konto(0, 15, "2026-11-20 09:00:00");  // inactive
  const int64_t nie = konto(1, 60, nullptr);
  const int64_t unlesbar = konto(1, 60, "kaputt");
  const int64_t drei = konto(1, 3, "2026-11-20 10:00:00");  // counts as 5 minutes
  // Dereferences without a check, so the times in the table below must be readable.
  auto um = [&](const char* lokal) { return *Pop3LetzterLauf(lokal); };
  struct Fall {
    const char* zeit;
    std::vector<int64_t> faellig;
  } faelle[] = {
      {"2026-11-20 10:04:29", {nie, unlesbar}},
      {"2026-11-20 10:04:30", {nie, unlesbar, drei}},
      {"2026-11-20 10:14:29", {nie, unlesbar, drei}},
      {"2026-11-20 10:14:30", {viertel, nie, unlesbar, drei}},
  };
  for (const auto& fall : faelle) EXPECT_EQ(FaelligePop3Konten(f.db, um(fall.zeit)), fall.faellig) << fall.zeit;
}
