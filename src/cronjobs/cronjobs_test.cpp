#include "cronjobs/cronjobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "common/uhr.h"
#include "db/lauf.h"
#include "db/lease.h"
#include "pruefung/pruefung.h"
#include "pruefung/vorlage.h"
#include "settings/settings.h"
#include "testutil/testutil.h"

using namespace kh;
using cronjobs::Ergebnis;

namespace {

// The subscriptions table of the schema when it is installed, otherwise a
// stand-in with the columns that matter here; rows get what both accept.
void abosTabelle(const db::DB& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS `subscriptions` (`id` INTEGER PRIMARY KEY, `betrieb_id` INT, `subscription_number` "
      "TEXT, `customer_id` INT, `product_id` INT, `start_date` DATE, `end_date` DATE, `auto_billing` INTEGER, `status` "
      "TEXT)");
}
void abo(const db::DB& db, int autoBilling, const std::string& status) {
  static int nr = 0;
  db.exec(
      "INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, `start_date`, "
      "`end_date`, `auto_billing`, `status`) VALUES (1, ?, 1, 1, '2024-01-01', '2024-12-31', ?, ?)",
      {"A-" + std::to_string(++nr), autoBilling, status});
}

struct Fixture : ::testing::Test {
  testutil::TempDir dir;
  db::DB db;
  void SetUp() override {
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("k.db"));
    db = db::openSQLite(dir.file("k.db"));
  }
  void TearDown() override {
    cronjobs::SetAboAutomatik(nullptr);
    cronjobs::SetBelegUebergabe(nullptr);
    cronjobs::SetMieteAutomatik(nullptr);
    db.close();
  }
  Ergebnis lauf(const std::string& aktion, int64_t profil = 0) {
    return cronjobs::Dispatch(db, db.dialect(), dir.file("sicherung"), dir.file("c.toml"), std::string(64, 'a'),
                              dir.file("up"), aktion, profil);
  }
};

}  // namespace

TEST(Aktionen, NamesAndValidity) {
  const std::vector<std::string> erwartet{"pop3_fetch",        "pop3_auto",       "backup",     "backup_local",
                                          "backup_profile",    "betrieb_tasks",   "shop_sync",  "subscription_refresh",
                                          "subscription_auto", "beleg_uebergabe", "rental_auto"};
  EXPECT_EQ(cronjobs::Aktionen(), erwartet);
  for (const auto& a : erwartet) EXPECT_TRUE(cronjobs::IsValidAction(a)) << a;
  for (const char* a : {"Backup", "", "backup ", "cron", "backup_profile1"})
    EXPECT_FALSE(cronjobs::IsValidAction(a)) << a;
}

TEST_F(Fixture, UnknownActionIsReportedQuoted) {
  auto r = lauf("Backup");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Bericht, "ERROR: unbekannte Aktion \"Backup\"\n");
  r = lauf("x\"y\n");
  EXPECT_EQ(r.Bericht, "ERROR: unbekannte Aktion \"x\\\"y\\n\"\n");
}

TEST_F(Fixture, InvalidBackupProfileIsRefusedWithTheLimit) {
  for (int64_t n : {0, 6, -1}) {
    auto r = lauf("backup_profile", n);
    EXPECT_FALSE(r.OK);
    std::regex muster(
        "=== Backup-Profil " + std::to_string(n) +
        " ===\nDatum: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n\nERROR: Ungültiges Profil \\(erlaubt: 1-5\\)\n");
    EXPECT_TRUE(std::regex_match(r.Bericht, muster)) << r.Bericht;
  }
}

TEST_F(Fixture, HookJobsWithoutHookAreNotAvailable) {
  const char* keinDienst =
      "Nicht verfügbar: Der Programmdienst läuft nicht in diesem Prozess. Bitte über den laufenden Dienst anstoßen "
      "(eingebauter Zeitplaner oder Cron-URL).\n";
  struct Fall {
    const char* aktion;
    const char* kopf;
    const char* text;
  } faelle[] = {{"subscription_auto", "=== Automatische Abo-Abrechnung ===\n", keinDienst},
                {"beleg_uebergabe", "=== Belegübergabe an den Steuerberater ===\n", keinDienst},
                {"rental_auto", "=== Vermietung: automatische Abrechnung ===\n", keinDienst}};
  for (const auto& f : faelle) {
    auto r = lauf(f.aktion);
    EXPECT_FALSE(r.OK) << f.aktion;
    EXPECT_EQ(r.Bericht, std::string(f.kopf) + f.text);
  }
}

TEST_F(Fixture, InstalledHooksAnswerUnchangedAndAThrowingOneIsAFailure) {
  cronjobs::SetAboAutomatik([] { return Ergebnis{"abo\n", true}; });
  cronjobs::SetBelegUebergabe([] { return Ergebnis{"beleg\n", false}; });
  cronjobs::SetMieteAutomatik([]() -> Ergebnis { throw std::runtime_error("Verbindung verloren"); });
  auto r = lauf("subscription_auto");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Bericht, "abo\n");
  r = lauf("beleg_uebergabe");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Bericht, "beleg\n");
  r = lauf("rental_auto");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Bericht, "=== rental_auto ===\nFEHLER: Aufgabe abgebrochen: Verbindung verloren\n");
}

// Every door starts a job under one lease: of two starts at the same moment
// (the cron address on two servers) one runs, the other says plainly that
// it did nothing, as a skip, not as a failure; a hook whose work is held
// by a run of a page (its own lease) is a skip too.
TEST_F(Fixture, AStartThatMeetsARunningOneIsASkip) {
  std::atomic<int> laeufe{0};
  std::atomic<bool> drin{false};
  cronjobs::SetAboAutomatik([&] {
    ++laeufe;
    drin = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Ergebnis{"abo\n", true};
  });
  Ergebnis erster, zweiter;
  std::thread t([&] { erster = lauf("subscription_auto"); });
  while (!drin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  zweiter = lauf("subscription_auto");
  t.join();
  EXPECT_EQ(laeufe, 1);
  EXPECT_EQ(erster.Bericht, "abo\n");
  EXPECT_TRUE(erster.OK && !erster.Spaeter);
  EXPECT_TRUE(zweiter.OK && zweiter.Spaeter);
  // the skip names the run at work and where it runs
  EXPECT_TRUE(std::regex_match(zweiter.Bericht,
                               std::regex("=== subscription_auto ===\nÜbersprungen: dieser Auftrag läuft gerade auf "
                                          "diesem Rechner \\(Prozess " + std::to_string(::getpid()) +
                                          ", seit \\d\\d:\\d\\d:\\d\\d\\) – dieser Aufruf hat nichts getan; der "
                                          "laufende Lauf erledigt die Arbeit.\n")))
      << zweiter.Bericht;
  // Once it has ended, the next start runs.
  EXPECT_EQ(lauf("subscription_auto").Bericht, "abo\n");
  cronjobs::SetMieteAutomatik([]() -> Ergebnis { throw LaeuftBereits("die Abrechnung läuft bereits"); });
  const Ergebnis r = lauf("rental_auto");
  EXPECT_TRUE(r.OK && r.Spaeter);
  EXPECT_NE(r.Bericht.find("Übersprungen: die Abrechnung läuft bereits"), std::string::npos) << r.Bericht;
}

// A start that meets a holder which still holds the work but gave no sign
// of life for half its lease (a process that hangs on another server) did
// nothing, and no run does the work: a failure that names the holder and
// when its lease runs out, not a skip.
TEST_F(Fixture, AStartThatMeetsASilentHolderFails) {
  bool gelaufen = false;
  cronjobs::SetAboAutomatik([&] {
    gelaufen = true;
    return Ergebnis{"abo\n", true};
  });
  auto haengt = db::NamensSperre::Nehmen(db, "job_subscription_auto");
  ASSERT_TRUE(haengt);
  const int64_t jetzt = db::laufJetzt();
  db.exec("INSERT INTO `job_leases` (`name`, `holder`, `expires_at`, `holder_pid`, `holder_start`, `holder_host`, "
          "`taken_at`, `renewed_at`) VALUES ('job_subscription_auto', 'n:0123', ?, ?, 1, 'zweitserver#boot', ?, ?)",
          {jetzt + 12, int64_t(::getppid()), jetzt - 600, jetzt - 18});
  const Ergebnis r = lauf("subscription_auto");
  EXPECT_FALSE(gelaufen);
  EXPECT_FALSE(r.OK);
  EXPECT_FALSE(r.Spaeter);
  EXPECT_TRUE(r.Bericht.starts_with("=== subscription_auto ===\nFEHLER: nicht gestartet: den Auftrag hält ein Lauf auf "
                                    "Rechner „zweitserver“ (Prozess "))
      << r.Bericht;
  EXPECT_NE(r.Bericht.find("kein Lebenszeichen gibt; seine Sperre wird um "), std::string::npos) << r.Bericht;
}

// What holds the job's lock without being a run of this program (a client
// of no installation, here a lock taken without a row) keeps the job from
// running: a failure naming it, never a skip that counts as done.
TEST_F(Fixture, AStartThatMeetsAForeignHolderFails) {
  bool gelaufen = false;
  cronjobs::SetAboAutomatik([&] {
    gelaufen = true;
    return Ergebnis{"abo\n", true};
  });
  auto fremd = db::NamensSperre::Nehmen(db, "job_subscription_auto");
  ASSERT_TRUE(fremd);
  const Ergebnis r = lauf("subscription_auto");
  EXPECT_FALSE(gelaufen);
  EXPECT_FALSE(r.OK);
  EXPECT_FALSE(r.Spaeter);
  EXPECT_TRUE(r.Bericht.starts_with("=== subscription_auto ===\nFEHLER: nicht gestartet: den Auftrag hält ein anderer "
                                    "Prozess mit der Sperre auf der Datenbankdatei " +
                                    dir.file("k.db") + " ohne Eintrag eines Laufs"))
      << r.Bericht;
}

// A run whose lease another run took over while it worked (it stood still
// past its lease, the database restarted) reports no success: it says that
// its lock went and that another run may have done the same work.
TEST_F(Fixture, ARunThatLostItsLockReportsNoSuccess) {
  cronjobs::SetAboAutomatik([&] {
    db.exec("UPDATE `job_leases` SET `holder` = 'n:uebernommen', `holder_host` = 'zweitserver#boot' WHERE `name` = "
            "'job_subscription_auto'");
    return Ergebnis{"abo\n", true};
  });
  const Ergebnis r = lauf("subscription_auto");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Bericht, "abo\nFEHLER: die Sperre job_subscription_auto ging verloren: ein anderer Lauf hat die Arbeit "
                       "übernommen – ein zweiter Lauf kann dieselbe Arbeit gleichzeitig getan haben; bitte sein "
                       "Ergebnis prüfen.\n");
}

// The shop job runs the due connections; with none due it says so and
// succeeds, also as the shop line of the business tasks.
TEST_F(Fixture, ShopJobRunsTheDueConnections) {
  for (const char* aktion : {"shop_sync", "betrieb_tasks"}) {
    auto r = lauf(aktion, 1);
    EXPECT_TRUE(r.OK) << r.Bericht;
    EXPECT_TRUE(r.Bericht.ends_with("=== Shop-Abgleich ===\nKeine Shop-Verbindung fällig.\n")) << r.Bericht;
  }
}

// The daily backup copies the database into the backup folder; a profile
// that was never set up is refused with its number.
TEST_F(Fixture, BackupJobsRunTheBackups) {
  auto r = lauf("backup_local");
  ASSERT_TRUE(r.OK) << r.Bericht;
  EXPECT_TRUE(r.Bericht.starts_with("=== Backup (lokal) ===\nDatum: ")) << r.Bericht;
  EXPECT_NE(r.Bericht.find("Datei: kontorbuchhaus-backup-"), std::string::npos) << r.Bericht;
  EXPECT_TRUE(r.Bericht.ends_with("\nStatus: OK\n")) << r.Bericht;
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("sicherung")))
    n += e.path().extension() == ".db";
  EXPECT_EQ(n, 1u);
  auto p = lauf("backup_profile", 5);
  EXPECT_FALSE(p.OK);
  EXPECT_NE(p.Bericht.find("ERROR: Profil 5 ist nicht eingerichtet\n"), std::string::npos) << p.Bericht;
}

// The status upkeep of subscriptions runs in every process: a cancelled
// subscription whose term has ended expires.
TEST_F(Fixture, SubscriptionRefreshLetsEndedTermsExpire) {
  db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
          "`start_date`, `end_date`, `term_end`, `status`, `auto_renew`) VALUES (1, 'A-9', 1, 1, '2024-01-01', "
          "'2024-12-31', '2024-12-31', 'gekuendigt', 0)");
  auto r = lauf("subscription_refresh");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Bericht, "=== Abo-Statuspflege ===\nOK: Status aktualisiert.\n");
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `subscriptions` WHERE `subscription_number` = 'A-9'").get<std::string>(0),
            "ausgelaufen");
}

// The daily business tasks mark exactly the finalised, unpaid invoices whose
// due date has passed.
TEST_F(Fixture, BetriebTasksMarkOverdueInvoices) {
  db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('Alpha', 'alpha')");
  struct Fall {
    const char* nummer;
    const char* typ;
    int gesperrt;
    const char* status;
    const char* faellig;  // nullptr: none
    double brutto, bezahlt;
    const char* danach;
  } faelle[] = {{"R1", "invoice", 1, "open", "2000-01-01", 100, 0, "overdue"},
                {"R2", "invoice", 1, "sent", "2000-01-01", 100, 40, "overdue"},
                {"R3", "invoice", 1, "open", "2000-01-01", 100, 100, "open"},
                {"R4", "invoice", 1, "open", "2999-01-01", 100, 0, "open"},
                {"R5", "invoice", 1, "open", nullptr, 100, 0, "open"},
                {"R6", "invoice", 0, "draft", "2000-01-01", 100, 0, "draft"},
                {"R7", "invoice", 1, "partially_paid", "2000-01-01", 100, 40, "partially_paid"},
                {"G1", "credit_note", 1, "open", "2000-01-01", 100, 0, "open"}};
  for (const auto& f : faelle)
    db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`is_locked`, `status`, `due_date`, `total_gross`, `paid_amount`) VALUES ((SELECT MIN(`id`) FROM "
            "`betriebe`), ?, ?, '2000-01-01', ?, ?, ?, ?, ?)",
            {f.typ, f.nummer, f.gesperrt, f.status, f.faellig ? db::Value(f.faellig) : db::Value(), f.brutto,
             f.bezahlt});
  auto r = lauf("betrieb_tasks");
  EXPECT_TRUE(r.Bericht.starts_with("=== Betriebliche Aufgaben ===\nÜberfällige Rechnungen markiert: 2\n"))
      << r.Bericht;
  EXPECT_TRUE(r.OK) << r.Bericht;
  for (const auto& f : faelle)
    EXPECT_EQ(db.queryRow("SELECT `status` FROM `documents` WHERE `document_number` = ?", {f.nummer})
                  .get<std::string>(0),
              f.danach)
        << f.nummer;
  EXPECT_NE(lauf("betrieb_tasks").Bericht.find("markiert: 0\n"), std::string::npos);
}

// The daily business tasks book the due recurring templates marked for
// automatic booking, once per occurrence, and report count and sum.
TEST_F(Fixture, BetriebTasksBookDueRecurringTemplates) {
  const std::string heute = uhr::heuteISO();
  db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('Alpha', 'alpha')");
  db.exec("DELETE FROM `fiscal_years`");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('J', ?, ?)",
          {heute.substr(0, 4) + "-01-01", heute.substr(0, 4) + "-12-31"});
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('6310', 'Miete', "
          "'expense'), ('1210', 'Bank', 'asset')");
  for (int automatisch : {1, 0})
    db.exec("INSERT INTO `recurring_bookings` (`betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
            "`amount`, `interval_months`, `start_date`, `next_due_date`, `auto_book`) VALUES ((SELECT MIN(`id`) FROM "
            "`betriebe`), 'Miete', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '6310'), (SELECT "
            "`id` FROM `chart_of_accounts` WHERE `account_number` = '1210'), 50, 1, ?, ?, ?)",
            {heute, heute, automatisch});
  auto r = lauf("betrieb_tasks");
  EXPECT_NE(r.Bericht.find("Wiederkehrende Buchungen: 1 gebucht (50,00 €)\n"), std::string::npos) << r.Bericht;
  EXPECT_TRUE(r.OK) << r.Bericht;
  EXPECT_NE(lauf("betrieb_tasks").Bericht.find("Wiederkehrende Buchungen: 0 gebucht"), std::string::npos);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0), 1);
  // One that cannot be booked (its day lies in no fiscal year, two years
  // back) makes the run a failure, with its line in the report.
  const std::string frueher = std::to_string(std::stoi(heute.substr(0, 4)) - 2) + "-06-01";
  db.exec("INSERT INTO `recurring_bookings` (`betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
          "`amount`, `interval_months`, `start_date`, `next_due_date`, `auto_book`) VALUES ((SELECT MIN(`id`) FROM "
          "`betriebe`), 'Alt', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '6310'), (SELECT "
          "`id` FROM `chart_of_accounts` WHERE `account_number` = '1210'), 20, 12, ?, ?, 1)",
          {frueher, frueher});
  r = lauf("betrieb_tasks");
  EXPECT_FALSE(r.OK) << r.Bericht;
  EXPECT_NE(r.Bericht.find("FEHLER wiederkehrende Buchung: Alt: für dieses Datum existiert kein Geschäftsjahr"),
            std::string::npos)
      << r.Bericht;
}

TEST_F(Fixture, TokenValid) {
  const std::string key(64, 'a');
  for (const char* t : {"", "x", "geheim"}) EXPECT_FALSE(cronjobs::TokenValid(db, key, t)) << "ohne Token: " << t;
  settings::Set(db, "backup_cron_token", "");
  EXPECT_FALSE(cronjobs::TokenValid(db, key, ""));
  cronjobs::TokenSpeichern(db, key, "a1b2c3d4");
  EXPECT_TRUE(cronjobs::TokenValid(db, key, "a1b2c3d4"));
  for (const char* t : {"", "a1b2c3d4 ", " a1b2c3d4", "a1b2c3d", "A1B2C3D4", "a1b2c3d5"})
    EXPECT_FALSE(cronjobs::TokenValid(db, key, t)) << t;
  EXPECT_FALSE(cronjobs::TokenValid(db, std::string(64, 'b'), "a1b2c3d4"));  // another key opens nothing
}

// The token is never stored in the clear (the settings go into backups); one
// from before is sealed on its first use.
TEST_F(Fixture, TokenVersiegelt) {
  const std::string key(64, 'a');
  cronjobs::TokenSpeichern(db, key, "a1b2c3d4e5");
  std::string roh = settings::Get(db, "backup_cron_token", "");
  EXPECT_EQ(roh.find("a1b2c3d4e5"), std::string::npos) << roh;
  EXPECT_EQ(roh.rfind("v2:", 0), 0u) << roh;
  EXPECT_EQ(cronjobs::TokenLesen(db, key), "a1b2c3d4e5");
  settings::Set(db, "backup_cron_token", "altes-token-1");
  EXPECT_EQ(cronjobs::TokenLesen(db, key), "altes-token-1");
  EXPECT_EQ(settings::Get(db, "backup_cron_token", "").find("altes-token-1"), std::string::npos);
  EXPECT_TRUE(cronjobs::TokenValid(db, key, "altes-token-1"));
}

TEST_F(Fixture, SubscriptionBillingDue) {
  if (!db.tableExists("subscriptions")) EXPECT_FALSE(cronjobs::AboAutomatikFaellig(db));  // no table: not due
  abosTabelle(db);
  EXPECT_FALSE(cronjobs::AboAutomatikFaellig(db));
  abo(db, 0, "aktiv");
  abo(db, 1, "ausgelaufen");
  abo(db, 1, "pausiert");
  EXPECT_FALSE(cronjobs::AboAutomatikFaellig(db));
  abo(db, 1, "gekuendigt");
  EXPECT_TRUE(cronjobs::AboAutomatikFaellig(db));
}

TEST_F(Fixture, RentalBillingDue) {
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (7, 'verleih', 'Verleih', 'standard')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (7, 'K-7', 'Bau GmbH')");
  EXPECT_FALSE(cronjobs::MieteAutomatikFaellig(db));
  db.exec("INSERT INTO `rental_settings` (`betrieb_id`, `auto_interval`) VALUES (7, 'off')");
  EXPECT_FALSE(cronjobs::MieteAutomatikFaellig(db));
  db.exec("UPDATE `rental_settings` SET `auto_interval` = 'daily'");
  EXPECT_TRUE(cronjobs::MieteAutomatikFaellig(db));
  db.exec("UPDATE `rental_settings` SET `auto_interval` = 'off'");
  auto vertrag = [&](const std::string& nr, const std::string& status, const std::string& art) {
    db.exec("INSERT INTO `rental_contracts` (`betrieb_id`, `rental_number`, `customer_id`, `status`, `start_date`, "
            "`billing_mode`) VALUES (7, ?, 7, ?, '2026-03-01', ?)",
            {nr, status, art});
  };
  vertrag("M-7-2026-0001", "active", "manual");
  vertrag("M-7-2026-0002", "closed", "monthly");
  vertrag("M-7-2026-0003", "active", "collective");
  EXPECT_FALSE(cronjobs::MieteAutomatikFaellig(db));
  // Every automatic mode makes the job due, weekly, quarterly and yearly included.
  int n = 4;
  for (const char* art : {"weekly", "monthly", "quarterly", "yearly", "on_return"}) {
    db.exec("DELETE FROM `rental_contracts` WHERE `status` IN ('active', 'returned') AND `billing_mode` NOT IN "
            "('manual', 'collective')");
    EXPECT_FALSE(cronjobs::MieteAutomatikFaellig(db)) << art;
    vertrag("M-7-2026-000" + std::to_string(n++), n % 2 ? "returned" : "active", art);
    EXPECT_TRUE(cronjobs::MieteAutomatikFaellig(db)) << art;
  }
}

// The mailbox jobs: no account is a success that says so; an account that
// cannot be read (no password) fails the job with one line; the due test
// follows the accounts' intervals.
TEST_F(Fixture, MailboxJobsReportPerAccountAndFollowTheIntervals) {
  for (const char* a : {"pop3_fetch", "pop3_auto"}) {
    auto r = lauf(a);
    EXPECT_TRUE(r.OK) << a;
    EXPECT_EQ(r.Bericht, "=== " + std::string(a) + " ===\nKeine aktiven POP3-Konten konfiguriert.\n");
  }
  uhr::FesteZeit t("2026-11-20 09:00:00");  // 10:00 in Berlin
  EXPECT_FALSE(cronjobs::Pop3Faellig(db, uhr::jetzt()));
  db.exec("INSERT INTO `pop3_accounts` (`betrieb_id`, `name`, `host`, `port`, `encryption`, `username`, `is_active`, "
          "`fetch_interval_minutes`) VALUES (1, 'Eingang', '127.0.0.1', 1, 'none', 'u', 1, 15)");
  EXPECT_TRUE(cronjobs::Pop3Faellig(db, uhr::jetzt()));
  auto r = lauf("pop3_fetch");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Bericht, "=== pop3_fetch ===\nKonto #1: FEHLER - Kein Passwort hinterlegt.\n");
  // The failed run is stamped: the next one is due an interval later.
  EXPECT_FALSE(cronjobs::Pop3Faellig(db, uhr::jetzt() + std::chrono::minutes(14)));
  EXPECT_TRUE(cronjobs::Pop3Faellig(db, uhr::jetzt() + std::chrono::minutes(15)));
  r = lauf("pop3_auto");
  EXPECT_EQ(r.Bericht, "=== pop3_auto ===\nKeine aktiven POP3-Konten konfiguriert.\n");
}
