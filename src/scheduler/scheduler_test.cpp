/*
 * Checks the scheduling rules as plain functions and then whole cycles against a real database,
 * with the clock and usually the job runner replaced. Fixture gives a test its own SQLite file,
 * and Probe wraps a Scheduler whose time is a variable and whose runs are collected in a list. A
 * cycle test writes settings, sets the time, calls Tick and compares both the list and what the
 * cycle stored back in the settings. Those settings are the state shared between cycles, so the
 * order of clock changes and Tick calls within a test matters. The later tests add threads:
 * overlapping cycles, the loop itself, and two schedulers on one database.
 */
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "backup/profil.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "pruefung/vorlage.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "common/uhr.h"

using namespace kh;
using namespace kh::scheduler;
using namespace std::chrono_literals;

namespace {

// Local time from YYYY-MM-DD HH:MM:SS.
Zeit um(const std::string& s) {
  std::tm tm{};
  EXPECT_TRUE(strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << s;
  // A tm_isdst of -1 lets the C library decide whether daylight saving applies. The 0 left by tm{}
  // would declare a summer date to be standard time and shift it by an hour.
  tm.tm_isdst = -1;
  return uhr::ausLokal(tm);
}

// The subscriptions table of the schema when it is installed, otherwise a
// stand-in with the columns that matter here; rows get what both accept.
void abosTabelle(const db::DB& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS `subscriptions` (`id` INTEGER PRIMARY KEY, `betrieb_id` INT, `subscription_number` "
      "TEXT, `customer_id` INT, `product_id` INT, `start_date` DATE, `end_date` DATE, `auto_billing` INTEGER, `status` "
      "TEXT)");
}
void abo(const db::DB& db, int autoBilling, const std::string& status) {
  // The counter runs on for the whole process, so no two rows share a subscription number, even
  // after a case has emptied the table. The fixed dates span all of 2024 and so contain the March
  // days the cases use.
  static int nr = 0;
  db.exec(
      "INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, `start_date`, "
      "`end_date`, `auto_billing`, `status`) VALUES (1, ?, 1, 1, '2024-01-01', '2024-12-31', ?, ?)",
      {"A-" + std::to_string(++nr), autoBilling, status});
}

using Protokoll = testutil::LogMitschnitt;
namespace fs = std::filesystem;

// Members are destroyed in reverse order, so db goes before the directory that holds its file.
// TearDown closes the database explicitly and also runs after an ASSERT has left the test body
// early.
struct Fixture : ::testing::Test {
  testutil::TempDir dir;
  db::DB db;
  void SetUp() override {
    // Copies the installed template instead of building the schema again. As the copy is a
    // separate file, settings written by one test cannot change what is due in another.
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("k.db"));
    db = db::openSQLite(dir.file("k.db"));
  }
  void TearDown() override { db.close(); }
  void setze(const std::map<std::string, std::string>& werte) {
    for (const auto& [k, v] : werte) settings::Set(db, k, v);
  }
  // An absent key reads as "<fehlt>", which lets a test prove that a cycle recorded nothing at
  // all.
  std::string wert(const std::string& key) { return settings::Get(db, key, "<fehlt>"); }
};

// A scheduler whose clock is `jetzt` and whose jobs are counted.
struct Probe {
  Scheduler s;
  // Read by the clock lambda without the mutex, so a test may change it only while no cycle is
  // running.
  Zeit jetzt;
  std::mutex mu;
  std::vector<std::string> gelaufen;
  // The default report has several lines on purpose: for "backup" it is stored as "ok: === backup
  // === erledigt", which shows that the line breaks were collapsed and the trailing one dropped.
  std::function<cronjobs::Ergebnis(const std::string&)> antwort = [](const std::string& a) {
    return cronjobs::Ergebnis{"=== " + a + " ===\nerledigt\n", true};
  };
  // Both lambdas capture this. A copy of s therefore still reads this clock and adds to this list,
  // which the overlap test relies on, and the Probe must outlive every such copy.
  explicit Probe(const db::DB& db) {
    s.DB = db;
    s.Dialect = db.dialect();
    s.Now = [this] { return jetzt; };
    s.Ausfuehren = [this](const std::string& aktion, int64_t slot) {
      {
        // The lock covers only the entry, not the call of antwort. An answer may block while the
        // test calls liste(), and holding mu across it would deadlock. Entering the run first also
        // means that a job that throws is still counted.
        std::lock_guard lock(mu);
        // A profile run carries its slot, so slot 3 of "backup_profile" appears as
        // "backup_profile#3"; slot 0 adds nothing.
        gelaufen.push_back(slot ? aktion + "#" + std::to_string(slot) : aktion);
      }
      return antwort(aktion);
    };
  }
  std::vector<std::string> liste() {
    std::lock_guard lock(mu);
    return gelaufen;
  }
};

}  // namespace

TEST(Regeln, ParseUhrzeit) {
  // The limits apply to the parsed value, not to the spelling: "-0:00" is hour 0 and passes,
  // "-1:00" fails. A third part is accepted when it is zero, as in "06:00:00", but "06:00:30" is
  // refused rather than rounded down.
  struct Fall {
    const char* text;
    int h, m;  // -1: invalid
  } faelle[] = {{"6:5", 6, 5},   {"06:05", 6, 5},   {" 06:05 ", 6, 5}, {"06 : 05", 6, 5},   {"+6:05", 6, 5},
                {"-0:00", 0, 0}, {"23:59", 23, 59}, {"0006:0", 6, 0},  {"06:00:00", 6, 0}, {"06:00:30", -1, 0}, {"24:00", -1, 0},
                {"6", -1, 0},    {"23:60", -1, 0},  {"-1:00", -1, 0},  {"aa:bb", -1, 0},    {"", -1, 0},
                {"6:", -1, 0},   {"+-6:00", -1, 0}, {"6.5:00", -1, 0}, {"0x6:00", -1, 0}};
  for (const auto& f : faelle) {
    auto r = parseUhrzeit(f.text);
    if (f.h < 0) {
      EXPECT_FALSE(r) << f.text;
    } else {
      // ASSERT rather than EXPECT, because the next lines dereference r and that is undefined for
      // an empty optional.
      ASSERT_TRUE(r) << f.text;
      EXPECT_EQ(r->first, f.h) << f.text;
      EXPECT_EQ(r->second, f.m) << f.text;
    }
  }
}

TEST(Regeln, Kurz) {
  EXPECT_EQ(kurz("  a\n\tb  \r\n c \n"), "a b c");
  // Exactly 200 characters is still within the limit and must come back without an ellipsis.
  EXPECT_EQ(kurz(std::string(200, 'x')), std::string(200, 'x'));
  std::string lang;
  for (int i = 0; i < 50; ++i) lang += "Zeile " + std::to_string(i % 10) + "..\n";  // 500 characters
  ASSERT_EQ(lang.size(), 500u);
  std::string k = kurz(lang);
  // The dots count towards the limit: 197 characters of text plus "..." make 200.
  EXPECT_EQ(k.size(), 200u);
  EXPECT_TRUE(k.ends_with("...")) << k;
  EXPECT_EQ(k.find('\n'), std::string::npos);
  EXPECT_TRUE(k.starts_with("Zeile 0.. Zeile 1.. ")) << k;
  // Characters, not bytes: 250 umlauts become 197 of them and "...".
  std::string umlaute;
  for (int i = 0; i < 250; ++i) umlaute += "ä";
  std::string erwartet;
  for (int i = 0; i < 197; ++i) erwartet += "ä";
  // Each umlaut takes two bytes in UTF-8, so the expected text is 397 bytes long although it has
  // 200 characters. A cut by bytes would end too early and could split a character.
  EXPECT_EQ(kurz(umlaute), erwartet + "...");
}

// These keys form the names of the stored settings, such as "scheduler_last_run_profile_3". With a
// different key the earlier run would no longer be found and the job would count as never run.
// Note that "pop3_auto" is recorded under "pop3_fetch", not under its own name.
TEST(Regeln, RecordKeys) {
  EXPECT_EQ(laufSchluessel("pop3_auto", "Postfachabruf (Takt der Postfächer)", 0), "pop3_fetch");
  EXPECT_EQ(laufSchluessel("shop_sync", "Shop-Abgleich (Takt der Verbindungen)", 0), "shop_sync");
  EXPECT_EQ(laufSchluessel("backup_profile", "Profil 3 um 04:00", 3), "profile_3");
  EXPECT_EQ(laufSchluessel("backup", "tägliche Sicherung 02:00", 0), "backup");
  EXPECT_EQ(laufSchluessel("rental_auto", "Abrechnung der Vermietung 06:15", 0), "rental_auto");
}

TEST(Regeln, Weekdays) {
  // Entries that are not numbers from 1 to 7 are dropped (x, 0, 8), the repeated 1 is kept once,
  // and the result is sorted.
  EXPECT_EQ(TageAusText(" 7, 1 ,x,1,0,8"), (std::vector<int>{1, 7}));
  EXPECT_TRUE(TageAusText("").empty());
  EXPECT_TRUE(TagPasst({}, um("2024-03-10 12:00:00")));
  EXPECT_TRUE(TagPasst({6, 7}, um("2024-03-10 12:00:00")));   // Sunday
  EXPECT_FALSE(TagPasst({6, 7}, um("2024-03-11 12:00:00")));  // Monday
  EXPECT_TRUE(TagPasst({1}, um("2024-03-11 00:00:00")));
}

TEST_F(Fixture, AboAndRentalTimes) {
  EXPECT_EQ(AboUhrzeit(db), "06:00");
  EXPECT_EQ(MieteUhrzeit(db), "06:15");
  setze({{"scheduler_abo_time", " 7:30 "}, {"scheduler_rental_time", "25:00"}});
  // The value comes back trimmed but otherwise as typed: "7:30", not "07:30". The invalid rental
  // time falls back to its own default without affecting the other one.
  EXPECT_EQ(AboUhrzeit(db), "7:30");
  EXPECT_EQ(MieteUhrzeit(db), "06:15");
  setze({{"scheduler_abo_time", "25:00"}});
  EXPECT_EQ(AboUhrzeit(db), "06:00");
}

TEST_F(Fixture, DueRules) {
  abosTabelle(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (7, 'verleih', 'Verleih', 'standard')");
  // The slot itself is inclusive: at 01:59:59 nothing is due, at 02:00:00 the job is. A last run
  // at exactly 02:00:00 today settles the day, while one at 23:00 yesterday lies before today's
  // slot and does not. A date that does not exist, 30 February, counts as no run. For the
  // subscription billing a passed time is not enough; without a matching subscription nothing is
  // due.
  struct Fall {
    const char* name;
    std::map<std::string, std::string> werte;  // settings; "!abo"/"!miete" switch the billing on
    const char* jetzt;                         // 2024-03-10 is a Sunday
    std::vector<std::string> erwartet;         // Aktion|Grund
  } faelle[] = {
      {"nichts eingestellt", {}, "2024-03-10 10:00:00", {}},
      {"nie gelaufen, Zeit vorbei",
       {{"scheduler_backup_time", "02:00"}},
       "2024-03-10 10:00:00",
       {"backup|tägliche Sicherung 02:00"}},
      {"vor der Zeit", {{"scheduler_backup_time", "02:00"}}, "2024-03-10 01:59:59", {}},
      {"genau zur Zeit",
       {{"scheduler_backup_time", "02:00"}},
       "2024-03-10 02:00:00",
       {"backup|tägliche Sicherung 02:00"}},
      {"heute schon gelaufen",
       {{"scheduler_backup_time", "02:00"}, {"scheduler_last_run_backup", "2024-03-10 02:00:00"}},
       "2024-03-10 23:59:00",
       {}},
      {"gestern gelaufen",
       {{"scheduler_backup_time", "02:00"}, {"scheduler_last_run_backup", " 2024-03-09 23:00:00 "}},
       "2024-03-10 02:01:00",
       {"backup|tägliche Sicherung 02:00"}},
      {"unlesbarer letzter Lauf zählt als nie",
       {{"scheduler_backup_time", "02:00"}, {"scheduler_last_run_backup", "2024-02-30 01:00:00"}},
       "2024-03-10 02:01:00",
       {"backup|tägliche Sicherung 02:00"}},
      {"Grund mit der Zeit wie gespeichert",
       {{"scheduler_backup_time", " 2:00"}},
       "2024-03-10 02:01:00",
       {"backup|tägliche Sicherung  2:00"}},
      {"Wochentage passen nicht (Sonntag)",
       {{"scheduler_backup_time", "02:00"}, {"scheduler_backup_days", "1,3,5"}},
       "2024-03-10 10:00:00",
       {}},
      {"Wochentage passen (Montag)",
       {{"scheduler_backup_time", "02:00"}, {"scheduler_backup_days", "1,3,5"}},
       "2024-03-11 02:00:00",
       {"backup|tägliche Sicherung 02:00"}},
      {"ungültige Zeit: nie",
       {{"scheduler_backup_time", "25:00"}, {"scheduler_betrieb_time", "25:00"}},
       "2024-03-10 23:00:00",
       {}},
      {"Betriebsaufgaben",
       {{"scheduler_betrieb_time", "6:5"}},
       "2024-03-10 06:05:00",
       {"betrieb_tasks|tägliche Betriebsaufgaben 6:5"}},
      {"Abo ohne fällige Abos", {}, "2024-03-10 07:00:00", {}},
      {"Abo mit ungültiger Zeit nimmt 06:00",
       {{"!abo", ""}, {"scheduler_abo_time", "25:00"}},
       "2024-03-10 06:00:00",
       {"subscription_auto|automatische Abo-Abrechnung 06:00"}},
      {"Abo vor der Zeit", {{"!abo", ""}}, "2024-03-10 05:59:00", {}},
      {"Vermietung zur Vorgabezeit",
       {{"!miete", ""}},
       "2024-03-10 06:15:00",
       {"rental_auto|Abrechnung der Vermietung 06:15"}},
      {"Reihenfolge",
       {{"!abo", ""}, {"!miete", ""}, {"scheduler_backup_time", "02:00"}, {"scheduler_betrieb_time", "03:00"}},
       "2024-03-10 12:00:00",
       {"backup|tägliche Sicherung 02:00", "betrieb_tasks|tägliche Betriebsaufgaben 03:00",
        "subscription_auto|automatische Abo-Abrechnung 06:00", "rental_auto|Abrechnung der Vermietung 06:15"}},
  };
  for (const auto& f : faelle) {
    // Clears the last runs along with the times, since both kinds of key begin with "scheduler".
    // Otherwise a run recorded for one case would suppress the job in the next.
    db.exec("DELETE FROM `settings` WHERE `key` LIKE 'scheduler%'");
    db.exec("DELETE FROM `subscriptions`");
    db.exec("DELETE FROM `rental_settings`");
    for (const auto& [k, v] : f.werte) {
      if (k == "!abo")
        abo(db, 1, "aktiv");
      else if (k == "!miete")
        db.exec("INSERT INTO `rental_settings` (`betrieb_id`, `auto_interval`) VALUES (7, 'daily')");
      else
        settings::Set(db, k, v);
    }
    std::vector<std::string> ist;
    for (const auto& a : faelligeAufgaben(db, um(f.jetzt), {})) {
      EXPECT_EQ(a.Slot, 0) << f.name;
      ist.push_back(a.Aktion + "|" + a.Grund);
    }
    // Compares the whole list, so a missing job, an extra one and a wrong order all fail.
    EXPECT_EQ(ist, f.erwartet) << f.name;
  }
}

TEST_F(Fixture, DueProfilesComeLastInSlotOrder) {
  setze({{"scheduler_backup_time", "01:00"},
         {"scheduler_last_run_profile_4", "2024-03-10 04:30:00"},
         {"scheduler_last_run_profile_1", "2024-03-09 04:30:00"}});
  std::vector<ProfilZeitplan> profile{
      {1, true, "04:00", {}},    // ran yesterday: due
      {2, false, "04:00", {}},   // not enabled
      {3, true, " 03:30", {7}},  // Sundays only: due
      {4, true, "04:00", {}},    // ran today after the slot
      {5, true, "  ", {}},       // no time
  };
  // At 05:00 on a Sunday, profile 1 is due because its last run was yesterday, and profile 3
  // because day 7 matches. Profile 4 ran at 04:30, after its 04:00 slot, and is settled for today.
  auto liste = faelligeAufgaben(db, um("2024-03-10 05:00:00"), profile);
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0].Aktion, "backup");
  EXPECT_EQ(liste[1].Aktion, "backup_profile");
  EXPECT_EQ(liste[1].Slot, 1);
  EXPECT_EQ(liste[1].Grund, "Profil 1 um 04:00");
  EXPECT_EQ(liste[2].Slot, 3);
  EXPECT_EQ(liste[2].Grund, "Profil 3 um  03:30");
  profile[2].ScheduleDays = {1};
  // With profile 3 moved to Mondays, only the daily backup and profile 1 remain.
  EXPECT_EQ(faelligeAufgaben(db, um("2024-03-10 05:00:00"), profile).size(), 2u);
}

TEST_F(Fixture, TickRunsOncePerSlotAndRecordsTheResult) {
  setze({{"scheduler_enabled", "1"}, {"scheduler_backup_time", "02:00"}});
  Probe p(db);
  p.jetzt = um("2024-03-12 10:00:00");
  p.s.Tick();
  EXPECT_EQ(p.liste(), (std::vector<std::string>{"backup"}));
  EXPECT_EQ(wert("scheduler_last_run_backup"), "2024-03-12 10:00:00");
  EXPECT_EQ(wert("scheduler_last_result_backup"), "ok: === backup === erledigt");
  EXPECT_EQ(
      db.queryRow("SELECT `category` FROM `settings` WHERE `key` = 'scheduler_last_result_backup'").get<std::string>(0),
      "scheduler");
  EXPECT_EQ(p.s.LetzterLaufAnzeige("backup"),
            std::make_pair(std::string("2024-03-12 10:00:00"), std::string("ok: === backup === erledigt")));
  EXPECT_EQ(p.s.LetzterLaufAnzeige("shop_sync"), std::make_pair(std::string(), std::string()));

  p.jetzt = um("2024-03-12 10:01:00");
  p.s.Tick();
  p.jetzt = um("2024-03-13 01:59:00");
  p.s.Tick();
  // Neither a minute later on the same day nor 01:59 on the next day has a new slot behind it, so
  // the count stays at one until 02:00 has passed.
  EXPECT_EQ(p.liste().size(), 1u);
  p.jetzt = um("2024-03-13 02:00:30");
  p.s.Tick();
  EXPECT_EQ(p.liste().size(), 2u);
  // The recorded time is the clock of the cycle, 02:00:30, not the planned time of 02:00.
  EXPECT_EQ(wert("scheduler_last_run_backup"), "2024-03-13 02:00:30");
}

TEST_F(Fixture, SwitchedOffSchedulerDoesNothing) {
  Probe p(db);
  p.jetzt = um("2024-03-12 10:00:00");
  settings::Set(db, "scheduler_backup_time", "02:00");
  Protokoll log;
  for (const char* an : {"<fehlt>", "0", "1 ", " 1", "true"}) {
    // The first round writes nothing and so tests the absent setting. The other values show that
    // neither spaces nor "true" are accepted in place of exactly "1".
    if (std::string(an) != "<fehlt>") settings::Set(db, "scheduler_enabled", an);
    EXPECT_FALSE(p.s.Aktiv()) << an;
    p.s.Tick();
  }
  EXPECT_TRUE(p.liste().empty());
  EXPECT_EQ(log.alles(), "");
  EXPECT_EQ(wert("scheduler_last_run_backup"), "<fehlt>");
  settings::Set(db, "scheduler_enabled", "1");
  EXPECT_TRUE(p.s.Aktiv());
}

TEST_F(Fixture, FailedJobIsRecordedShortenedAndLogged) {
  setze({{"scheduler_enabled", "1"}, {"scheduler_backup_time", "02:00"}});
  Probe p(db);
  p.jetzt = um("2024-03-12 10:00:00");
  std::string bericht;
  for (int i = 0; i < 50; ++i) bericht += "Teil " + std::to_string(i % 10) + "...\n";  // 500 characters
  p.antwort = [&](const std::string&) { return cronjobs::Ergebnis{bericht, false}; };
  Protokoll log;
  p.s.Tick();
  std::string gespeichert = wert("scheduler_last_result_backup");
  EXPECT_EQ(gespeichert, "Fehler: " + kurz(bericht));
  // "Fehler: " is 8 characters long and comes on top of the 200 allowed for the report, so the
  // prefix never costs any of the report's text.
  EXPECT_EQ(gespeichert.size(), 8u + 200u);
  std::string l = log.alles();
  EXPECT_NE(l.find("[ZEITPLAN] backup wird ausgeführt (tägliche Sicherung 02:00)\n"), std::string::npos) << l;
  EXPECT_NE(l.find("[ZEITPLAN] backup meldete einen Fehler: " + kurz(bericht) + "\n"), std::string::npos) << l;
  // Tried again at the next cycle, then after 2, 4, … minutes; a success
  // ends the retries until the next slot.
  EXPECT_EQ(wert("scheduler_failures_backup"), "1");
  p.s.Tick();  // the same minute: not yet
  EXPECT_EQ(p.liste().size(), 1u);
  p.jetzt = um("2024-03-12 10:01:00");
  p.s.Tick();
  EXPECT_EQ(p.liste().size(), 2u);
  EXPECT_EQ(wert("scheduler_failures_backup"), "2");
  // The second failure was at 10:01 and calls for a wait of two minutes, so 10:02 is too early and
  // 10:03 is the next attempt.
  p.jetzt = um("2024-03-12 10:02:00");
  p.s.Tick();
  EXPECT_EQ(p.liste().size(), 2u);
  p.jetzt = um("2024-03-12 10:03:00");
  p.antwort = [](const std::string&) { return cronjobs::Ergebnis{"wieder gut\n", true}; };
  p.s.Tick();
  EXPECT_EQ(p.liste().size(), 3u);
  EXPECT_EQ(wert("scheduler_last_result_backup"), "ok: wieder gut");
  EXPECT_EQ(wert("scheduler_failures_backup"), "0");
  p.jetzt = um("2024-03-12 11:30:00");
  p.s.Tick();
  EXPECT_EQ(p.liste().size(), 3u);
  // The wait doubles from the first failure on: three failures give 4 minutes, and seven would
  // give 64 and are capped at 60. The count of 40 shows that the cap also holds where plain
  // doubling would no longer fit an int.
  for (auto [n, min] : {std::pair{0, 1}, {1, 1}, {2, 2}, {3, 4}, {7, 60}, {40, 60}})
    EXPECT_EQ(wiederholungsAbstand(n), std::chrono::minutes(min)) << n;
}

TEST_F(Fixture, AThrowingJobDoesNotStopTheCycle) {
  setze({{"scheduler_enabled", "1"}, {"scheduler_backup_time", "02:00"}, {"scheduler_betrieb_time", "03:00"}});
  Probe p(db);
  p.jetzt = um("2024-03-12 10:00:00");
  p.antwort = [](const std::string& a) -> cronjobs::Ergebnis {
    if (a == "backup") throw std::runtime_error("Platte voll");
    return {"fertig\n", true};
  };
  Protokoll log;
  p.s.Tick();
  EXPECT_EQ(p.liste(), (std::vector<std::string>{"backup", "betrieb_tasks"}));
  // The exception becomes an ordinary failed result with its message in the report, so it is
  // recorded and retried like any other failure.
  EXPECT_EQ(wert("scheduler_last_result_backup"), "Fehler: Aufgabe abgebrochen: Platte voll");
  EXPECT_EQ(wert("scheduler_last_result_betrieb_tasks"), "ok: fertig");
  EXPECT_NE(log.alles().find("[FEHLER] Zeitplan: backup abgebrochen: Platte voll"), std::string::npos) << log.alles();
  // The guard was released: the next cycle works.
  settings::Set(db, "scheduler_last_run_betrieb_tasks", "");
  p.s.Tick();
  // Two runs from the first cycle plus "betrieb_tasks", which is due again because its last run
  // was emptied. The failed backup does not add a fourth: the clock still stands at 10:00 and its
  // wait of one minute is not over.
  EXPECT_EQ(p.liste().size(), 3u);
}

TEST_F(Fixture, WithoutInjectedRunnerTheRealJobsRun) {
  setze({{"scheduler_enabled", "1"}, {"scheduler_backup_time", "02:00"}});
  Scheduler s;
  s.DB = db;
  s.Dialect = db.dialect();
  // The real job writes an actual file, so its target must lie in the test's own directory.
  s.BackupDir = dir.file("sicherung");
  s.Now = [] { return um("2024-03-12 10:00:00"); };
  s.Tick();
  std::string r = wert("scheduler_last_result_backup");
  EXPECT_TRUE(r.starts_with("ok: === Backup (lokal) === Datum: ")) << r;
  EXPECT_NE(r.find("Datei: kontorbuchhaus-backup-"), std::string::npos) << r;
}

// A lease left by a run that died refuses the daily backup: the day's run
// is not counted as done and its refusal recorded nowhere (the page keeps
// the run that did the work), the next cycle asks again and runs once the
// lease has run out. The copy it makes holds no lease (its own included), so a
// database restored from it blocks nobody.
TEST_F(Fixture, ARunRefusedByALeaseIsTriedAgain) {
  setze({{"scheduler_enabled", "1"}, {"scheduler_backup_time", "02:00"}});
  // Leases are measured against the real system clock, not against s.Now. With the clock of 2024
  // used below, even the expiry of jetzt - 1 would still lie in the future and the second cycle
  // would be refused too.
  const int64_t jetzt = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  db.exec("INSERT INTO `job_leases` (`name`, `holder`, `expires_at`) VALUES ('backup_local', 'tot', ?)", {jetzt + 60});
  Scheduler s;
  s.DB = db;
  s.Dialect = db.dialect();
  s.BackupDir = dir.file("sicherung");
  s.Now = [] { return um("2024-03-12 10:00:00"); };
  Protokoll log;
  s.Tick();
  EXPECT_EQ(wert("scheduler_last_run_backup"), "<fehlt>");
  EXPECT_EQ(wert("scheduler_last_result_backup"), "<fehlt>");
  EXPECT_NE(log.alles().find("[ZEITPLAN] backup wartet auf einen anderen Lauf"), std::string::npos) << log.alles();
  EXPECT_NE(log.alles().find("Eine lokale Sicherung läuft gerade"), std::string::npos) << log.alles();
  db.exec("UPDATE `job_leases` SET `expires_at` = ? WHERE `name` = 'backup_local'", {jetzt - 1});
  // Runs at the same clock time as the refused cycle. That works only because a refusal counts as
  // no failure; a counted one would impose a wait of a minute.
  s.Tick();
  EXPECT_EQ(wert("scheduler_last_run_backup"), "2024-03-12 10:00:00");
  EXPECT_TRUE(wert("scheduler_last_result_backup").starts_with("ok: ")) << wert("scheduler_last_result_backup");
  std::vector<fs::path> kopien;
  for (const auto& e : fs::directory_iterator(dir.file("sicherung"))) kopien.push_back(e.path());
  // One file after two cycles: the refused run left no copy behind.
  ASSERT_EQ(kopien.size(), 1u);
  // Only the owner may read or write the copy, since it contains the whole database.
  EXPECT_EQ(fs::status(kopien[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  db::DB kopie = db::OpenSQLiteScratch(kopien[0].string());
  EXPECT_EQ(kopie.queryRow("SELECT COUNT(*) FROM `job_leases`").get<int64_t>(0), 0);
  kopie.close();
}

// A profile restored without the key file: its schedule cannot be read, so
// the scheduler runs it once a day, and the history says why it failed.
TEST_F(Fixture, AnUnreadableProfileFailsInTheHistoryOnceADay) {
  setze({{"scheduler_enabled", "1"}});
  const std::string key(64, 'a');
  geheim::SetzeZusatzschluessel(std::string(32, 'k'), "Test");
  backup::ProfileInput in;
  in.Enabled = true;
  in.Name = "Nachts";
  in.Type = "lokal";
  in.ScheduleTime = "02:00";
  backup::SaveProfile(db, key, 4, in);
  geheim::SetzeZusatzschluessel("", "");
  Scheduler s;
  s.DB = db;
  s.Dialect = db.dialect();
  s.BackupDir = dir.file("sicherung");
  s.EncryptionKeyHex = key;
  Zeit jetzt = um("2024-03-12 10:00:00");
  s.Now = [&] { return jetzt; };
  s.Tick();
  jetzt = um("2024-03-12 11:00:00");
  s.Tick();
  auto zeilen = db.query("SELECT destination, error_message FROM backup_log WHERE file_name = 'FAILED'");
  // Still one row an hour later. An ordinary failure would have been tried again after a minute,
  // but a profile that cannot be read is not retried on the same day.
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0].get<std::string>(0), "profile4");
  EXPECT_TRUE(zeilen[0].get<std::string>(1).starts_with(backup::kUnlesbarOhneSchluessel)) << zeilen[0].get<std::string>(1);
  // Half a minute past midnight is before the 02:00 saved in the profile, yet the run is due: with
  // the schedule unreadable, the profile's turn comes as soon as a new day begins.
  jetzt = um("2024-03-13 00:00:30");
  s.Tick();
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE file_name = 'FAILED'"), 2);
}

TEST_F(Fixture, CyclesNeverOverlap) {
  setze({{"scheduler_enabled", "1"}, {"scheduler_backup_time", "02:00"}});
  Probe p(db);
  p.jetzt = um("2024-03-12 10:00:00");
  std::mutex mu;
  std::condition_variable cv;
  bool drin = false, weiter = false;
  // Only the first run blocks, so that an overlapping run shows as a second
  // entry instead of hanging the test.
  p.antwort = [&](const std::string&) {
    std::unique_lock lock(mu);
    if (drin) return cronjobs::Ergebnis{"nochmal\n", true};
    drin = true;
    cv.notify_all();
    // The wait releases mu, so the test can take it to see drin and later to set weiter. The job
    // stays inside its run until then, which keeps the first cycle open.
    cv.wait(lock, [&] { return weiter; });
    return cronjobs::Ergebnis{"ok\n", true};
  };
  std::thread erster([&] { p.s.Tick(); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return drin; }));
  }
  // The job has not been recorded yet, so it would be due again: only the
  // guard keeps these cycles (also one of a copy, as the loop uses) from
  // running it a second time.
  p.s.Tick();
  Scheduler kopie(p.s);
  kopie.Tick();
  EXPECT_EQ(p.liste().size(), 1u);
  {
    std::lock_guard lock(mu);
    weiter = true;
  }
  cv.notify_all();
  erster.join();
  EXPECT_EQ(p.liste().size(), 1u);
  EXPECT_EQ(wert("scheduler_last_result_backup"), "ok: ok");
}

TEST_F(Fixture, LoopTicksAndStops) {
  settings::Set(db, "scheduler_enabled", "1");
  // Declared before the scheduler and atomic, because the loop's thread increments it through the
  // reference held by the clock lambda.
  std::atomic<int> zyklen{0};
  Scheduler s;
  s.DB = db;
  s.Now = [&] {
    ++zyklen;
    return uhr::jetzt();
  };
  s.Anlauf = 1ms;
  s.Takt = 5ms;
  s.Start();
  // Polls for up to ten seconds instead of sleeping for a fixed time, so a slow machine does not
  // fail the test and a fast one ends it early.
  for (int i = 0; i < 2000 && zyklen < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(zyklen.load(), 3);
  s.Stop();
  s.Stop();  // a second call does nothing
  // Stop does not wait for a cycle already under way, so the count is read only after a pause. The
  // following 100 ms would hold about twenty more cycles of 5 ms if the loop were still alive.
  std::this_thread::sleep_for(200ms);
  int danach = zyklen;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(zyklen.load(), danach);
}

TEST_F(Fixture, StopDuringTheFirstWaitRunsNoCycle) {
  settings::Set(db, "scheduler_enabled", "1");
  std::atomic<int> zyklen{0};
  {
    Scheduler s;
    s.DB = db;
    s.Now = [&] {
      ++zyklen;
      return uhr::jetzt();
    };
    s.Anlauf = 100ms;
    // The first wait of 100 ms leaves time for Stop to arrive before any cycle. The scheduler is
    // then destroyed while its thread may still be ending, which is possible because the loop
    // works on its own copy. The counter lies outside the block and outlives both.
    s.Start();
    s.Stop();
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(zyklen.load(), 0);
  // Without a database Start does nothing at all.
  Scheduler leer;
  leer.Start();
  // Start puts the system clock into an empty Now, so a Now that is still empty shows that it
  // returned before changing anything.
  EXPECT_FALSE(leer.Now);
}

// Two servers on one database, their schedulers ticking at the same moment
// (the second one's clock 0.3 s behind): every due job runs once per day on
// one of them, whichever took its lease; the other skips it (refused by the
// lease while it runs, or finding it done when it reads what is due under
// the lease), records nothing and counts no failure. Three rounds.
void zweiServerEinLauf(const db::DB& db) {
  for (const auto& [k, v] : std::map<std::string, std::string>{{"scheduler_enabled", "1"},
                                                              {"scheduler_backup_time", "02:00"},
                                                              {"scheduler_betrieb_time", "03:00"}})
    settings::Set(db, k, v);
  Probe a(db), b(db);
  a.jetzt = um("2024-03-12 10:00:00");
  // This server reads 09:59:59.7 and may find a run recorded at 10:00:00, later than its own time.
  // It must still take the job as done.
  b.jetzt = a.jetzt - 300ms;
  // The backup takes long enough for the other server to meet its lease.
  for (Probe* p : {&a, &b})
    p->antwort = [](const std::string& aktion) {
      if (aktion == "backup") std::this_thread::sleep_for(300ms);
      return cronjobs::Ergebnis{"=== " + aktion + " ===\nerledigt\n", true};
    };
  Protokoll log;
  const std::vector<std::string> jobs{"backup", "betrieb_tasks"};
  for (int runde = 0; runde < 3; ++runde) {
    // Removes the last runs and results, so both jobs are due again. The failure counters do not
    // match the pattern and stay, so one counted by mistake is not hidden by the reset.
    db.exec("DELETE FROM `settings` WHERE `key` LIKE 'scheduler_last_%'");
    // The lists keep growing over the rounds, so only entries after these positions belong to the
    // current one.
    const size_t vorA = a.liste().size(), vorB = b.liste().size();
    std::thread ta([&] { a.s.Tick(); }), tb([&] { b.s.Tick(); });
    ta.join();
    tb.join();
    std::map<std::string, int> gesamt;
    for (const auto& [p, vor] : {std::pair<Probe*, size_t>{&a, vorA}, {&b, vorB}}) {
      const auto l = p->liste();
      for (size_t i = vor; i < l.size(); ++i) ++gesamt[l[i]];
    }
    for (const auto& j : jobs) {
      // Counts the runs of both servers together, since either may win the lease and the two jobs
      // may go to different servers.
      EXPECT_EQ(gesamt[j], 1) << j << " in Runde " << runde;
      EXPECT_EQ(settings::Get(db, "scheduler_last_result_" + j, ""), "ok: === " + j + " === erledigt") << j;
      EXPECT_EQ(settings::GetInt(db, "scheduler_failures_" + j, 0), 0) << j;
    }
    EXPECT_EQ(gesamt.size(), jobs.size()) << runde;
    // Once done, neither runs it again that day.
    std::thread na([&] { a.s.Tick(); }), nb([&] { b.s.Tick(); });
    na.join();
    nb.join();
    EXPECT_EQ(a.liste().size() + b.liste().size(), vorA + vorB + jobs.size()) << runde;
  }
  // Looks at the log of all three rounds together, because timing decides how often a server meets
  // a lease and a single round need not show it.
  EXPECT_NE(log.alles().find("übersprungen"), std::string::npos) << log.alles();
  EXPECT_EQ(log.alles().find("meldete einen Fehler"), std::string::npos) << log.alles();
}

TEST_F(Fixture, TwoServersRunEachJobOnceSQLite) { zweiServerEinLauf(db); }

TEST(ZweiServer, RunEachJobOnceMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_zeitplan", testutil::kUtf8mb4Unicode);
  // This test does not use Fixture and its template copy, so the schema is installed into the
  // scratch database first.
  pruefung::Install(scratch.db);
  zweiServerEinLauf(scratch.db);
}
