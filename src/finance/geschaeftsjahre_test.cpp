// The sequence of fiscal years: which year follows, which one a first
// posting creates by itself, what a refusal names, and what the dashboard
// is told.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "finance/geschaeftsjahre.h"
#include "finance/ledger_testbasis.h"
#include "schema/migrate.h"
#include "common/uhr.h"
#include "settings/settings.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
using testbasis::Ledger;

std::vector<FiscalYear> jahre(std::initializer_list<std::pair<const char*, const char*>> spannen) {
  std::vector<FiscalYear> out;
  for (const auto& [von, bis] : spannen) out.push_back({0, std::string(von).substr(0, 4), von, bis, false});
  return out;
}

TEST(Geschaeftsjahre, FolgejahrUndLuecken) {
  struct Fall {
    const char* name;
    std::vector<FiscalYear> jahre;
    std::string datum;
    std::string auto_;  // "Name von bis" of the year created by itself, empty when none
    std::string fehlt;  // "Name von bis" of the missing year
    std::string heute = "";  // the day of the posting, when not its date
  } faelle[] = {
      {"Kalenderjahr danach", jahre({{"2026-01-01", "2026-12-31"}}), "2027-01-01", "2027 2027-01-01 2027-12-31",
       "2027 2027-01-01 2027-12-31"},
      {"letzter Tag danach", jahre({{"2025-01-01", "2025-12-31"}, {"2026-01-01", "2026-12-31"}}), "2027-12-31",
       "2027 2027-01-01 2027-12-31", "2027 2027-01-01 2027-12-31"},
      {"übernächstes Jahr", jahre({{"2026-01-01", "2026-12-31"}}), "2028-01-01", "", "2028 2028-01-01 2028-12-31"},
      {"vor dem ersten Jahr", jahre({{"2026-01-01", "2026-12-31"}}), "2025-12-31", "", "2025 2025-01-01 2025-12-31"},
      {"Lücke zwischen den Jahren", jahre({{"2024-01-01", "2024-12-31"}, {"2026-01-01", "2026-12-31"}}), "2027-01-01",
       "", "2027 2027-01-01 2027-12-31"},
      {"in der Lücke, bis vor das nächste Jahr",
       jahre({{"2025-01-01", "2025-12-31"}, {"2026-07-01", "2027-06-30"}}), "2026-03-01", "",
       "2026 2026-01-01 2026-06-30"},
      {"abweichendes Wirtschaftsjahr", jahre({{"2026-04-01", "2027-03-31"}}), "2027-04-01",
       "2027/2028 2027-04-01 2028-03-31", "2027/2028 2027-04-01 2028-03-31"},
      {"Rumpfjahr, dann Kalenderjahr", jahre({{"2026-07-01", "2026-12-31"}}), "2027-06-30",
       "2027 2027-01-01 2027-12-31", "2027 2027-01-01 2027-12-31"},
      {"Beginn am 29. Februar", jahre({{"2027-03-01", "2028-02-28"}}), "2029-02-28",
       "2028/2029 2028-02-29 2029-02-28", "2028/2029 2028-02-29 2029-02-28"},
      {"keine Jahre", {}, "2027-01-05", "", "2027 2027-01-01 2027-12-31"},
      // Only the year today lies in is created by itself.
      {"am Neujahrstag für das Folgejahr", jahre({{"2026-01-01", "2026-12-31"}, {"2027-01-01", "2027-12-31"}}),
       "2028-01-05", "", "2028 2028-01-01 2028-12-31", "2027-01-01"},
      {"am Silvesterabend für den Neujahrstag", jahre({{"2026-01-01", "2026-12-31"}}), "2027-01-01", "",
       "2027 2027-01-01 2027-12-31", "2026-12-31"},
      {"nachgetragen im neuen Jahr", jahre({{"2026-01-01", "2026-12-31"}}), "2027-01-01",
       "2027 2027-01-01 2027-12-31", "2027 2027-01-01 2027-12-31", "2027-03-15"},
  };
  auto text = [](const GeschaeftsjahrVorschlag& v) { return v.Name + " " + v.StartDate + " " + v.EndDate; };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto a = AutomatischesGeschaeftsjahr(f.jahre, f.datum, f.heute.empty() ? f.datum : f.heute);
    EXPECT_EQ(a ? text(*a) : "", f.auto_);
    EXPECT_EQ(text(FehlendesGeschaeftsjahr(f.jahre, f.datum)), f.fehlt);
  }
}

// The first posting of 2028 after the years 2025 to 2027 creates the year
// in its own transaction, through each posting form, once 2028 has begun;
// a refused posting leaves no year behind, and a posting beyond the year of
// today is refused with the name of the year it needs.
void ersteBuchung(bool mariadb) {
  Ledger l(mariadb);
  // Typed on 1 January 2027: 5 January 2028 is refused, nothing is created.
  uhr::FesteZeit zeit("2027-01-01 09:00:00");
  BookingRepository repo(l.db);
  auto buchung = [&](const std::string& datum, const std::string& soll = "1200") {
    CreateInput in;
    in.BookingDate = datum;
    in.Description = "Neujahr";
    in.DebitAccountID = soll.empty() ? 999999 : l.konto(soll);
    in.CreditAccountID = l.konto("8400");
    in.Amount = 10;
    return in;
  };
  auto anzahl = [&](const std::string& where) {
    return testutil::zahl(l.db, "SELECT COUNT(*) FROM `fiscal_years` WHERE " + where);
  };
  const std::string vorIhrerZeit =
      "für dieses Datum existiert kein Geschäftsjahr – das Geschäftsjahr 2028 (01.01.2028–31.12.2028) ist nicht "
      "angelegt; bitte unter Buchhaltung › Geschäftsjahre anlegen";
  EXPECT_EQ(errorOf([&] { repo.Create(buchung("2028-01-05")); }), vorIhrerZeit);
  {
    const CreateInput frueh = buchung("2028-01-05");
    auto tx = l.db.begin();
    EXPECT_EQ(errorOf([&] { repo.CreateTx(tx, frueh); }), vorIhrerZeit);
  }
  EXPECT_EQ(anzahl("`name` = '2028'"), 0);
  zeit.setzen(std::chrono::sys_days{std::chrono::year{2028} / 1 / 1} + std::chrono::hours(9));

  // Refused for another reason: the year goes with the posting.
  EXPECT_EQ(errorOf([&] { repo.Create(buchung("2028-01-01", "")); }), "Bitte ein gültiges Sollkonto auswählen");
  {
    // The inputs are made first: the scratch database has no second
    // connection while the transaction holds the writer.
    const CreateInput ohneKonto = buchung("2028-01-01", "");
    auto tx = l.db.begin();
    EXPECT_EQ(errorOf([&] { repo.CreateTx(tx, ohneKonto); }), "Bitte ein gültiges Sollkonto auswählen");
  }
  EXPECT_EQ(anzahl("`name` = '2028'"), 0);

  const std::string weit =
      "für dieses Datum existiert kein Geschäftsjahr – das Geschäftsjahr 2029 (01.01.2029–31.12.2029) ist nicht "
      "angelegt; bitte unter Buchhaltung › Geschäftsjahre anlegen";
  EXPECT_EQ(errorOf([&] { repo.Create(buchung("2029-01-01")); }), weit);
  {
    const CreateInput spaet = buchung("2029-01-01");
    auto tx = l.db.begin();
    EXPECT_EQ(errorOf([&] { repo.CreateTx(tx, spaet); }), weit);
  }

  const int64_t id = repo.Create(buchung("2028-01-01"));
  EXPECT_EQ(anzahl("`name` = '2028' AND `start_date` = '2028-01-01' AND `end_date` = '2028-12-31' AND `is_closed` = 0"),
            1);
  EXPECT_EQ(l.db.queryRow("SELECT `fiscal_year_id` FROM `bookings` WHERE `id` = ?", {id}).get<int64_t>(0),
            l.year("2028"));
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'auto_create' AND `entity_type` = "
                                 "'fiscal_year' AND `entity_id` = '" +
                                     std::to_string(l.year("2028")) + "'"),
            1);
  EXPECT_EQ(settings::Get(l.db, kGeschaeftsjahrAngelegtHinweis, ""), "2028|2028-01-01|2028-12-31|2028-01-01");

  // Further postings of the year use it; the next year is created by the
  // inner and the exact posting form alike.
  const CreateInput juni = buchung("2028-06-30");
  l.db.transaction([&](db::Tx& tx) { return repo.CreateTx(tx, juni); });
  zeit.setzen(std::chrono::sys_days{std::chrono::year{2029} / 1 / 2} + std::chrono::hours(9));
  ExactBookingInput ex;
  ex.BookingDate = "2029-01-02";
  ex.Description = "genau";
  ex.DebitAccountID = l.konto("1200");
  ex.CreditAccountID = l.konto("8400");
  ex.Amount = 5;
  l.db.transaction([&](db::Tx& tx) { return repo.CreateExactBookingTx(tx, ex); });
  EXPECT_EQ(anzahl("`name` = '2028'"), 1);
  EXPECT_EQ(anzahl("`name` = '2029' AND `start_date` = '2029-01-01' AND `end_date` = '2029-12-31'"), 1);
  EXPECT_EQ(l.count("`fiscal_year_id` IS NULL"), 0);
}

TEST(Geschaeftsjahre, ErsteBuchungLegtJahrAnSQLite) { ersteBuchung(false); }

TEST(Geschaeftsjahre, ErsteBuchungLegtJahrAnMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  ersteBuchung(true);
}

// A gap between the years: nothing is created; the refusal names the year.
TEST(Geschaeftsjahre, LueckeLegtNichtsAn) {
  uhr::FesteZeit zeit("2028-01-05 09:00:00");
  Ledger l;
  l.db.exec("DELETE FROM `fiscal_years` WHERE `name` = '2026'");
  BookingRepository repo(l.db);
  CreateInput in;
  in.BookingDate = "2028-01-05";
  in.Description = "x";
  in.DebitAccountID = l.konto("1200");
  in.CreditAccountID = l.konto("8400");
  in.Amount = 1;
  EXPECT_EQ(errorOf([&] { repo.Create(in); }),
            "für dieses Datum existiert kein Geschäftsjahr – das Geschäftsjahr 2028 (01.01.2028–31.12.2028) ist nicht "
            "angelegt; bitte unter Buchhaltung › Geschäftsjahre anlegen");
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `fiscal_years`"), 2);
}

// Two first postings of the new year at once make one year.
TEST(Geschaeftsjahre, GleichzeitigEinJahrMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  uhr::FesteZeit zeit("2028-01-01 09:00:00");
  Ledger l(true);
  BookingRepository repo(l.db);
  const int64_t bank = l.konto("1200"), erloes = l.konto("8400");
  std::atomic<int> bereit{0}, ok{0};
  auto los = [&] {
    CreateInput in;
    in.BookingDate = "2028-01-01";
    in.Description = "gleichzeitig";
    in.DebitAccountID = bank;
    in.CreditAccountID = erloes;
    in.Amount = 3;
    ++bereit;
    while (bereit.load() < 2) std::this_thread::yield();
    try {
      db::mitWiederholung([&] { return l.db.transaction([&](db::Tx& tx) { return repo.CreateTx(tx, in); }); });
      ++ok;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  };
  std::thread a(los), b(los);
  a.join();
  b.join();
  EXPECT_EQ(ok.load(), 2);
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `fiscal_years` WHERE `start_date` = '2028-01-01'"), 1);
  EXPECT_EQ(l.count("`fiscal_year_id` = " + std::to_string(l.year("2028"))), 2);
}

TEST(Geschaeftsjahre, LageFuerDasDashboard) {
  Ledger l;
  struct Fall {
    const char* name;
    std::vector<std::string> loeschen;  // names of the test base's years removed
    std::string heute;
    std::string fehlt;
  } faelle[] = {
      {"lückenlos: das Folgejahr entsteht von selbst", {}, "2027-12-15", ""},
      {"Lücke, vor dem letzten Monat", {"2026"}, "2027-11-30", ""},
      {"Lücke, ab dem 1. Dezember", {"2026"}, "2027-12-01", "2028"},
      {"Lücke, heute in keinem Jahr", {"2026"}, "2026-03-02", "2026"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Ledger m;
    for (const auto& n : f.loeschen) m.db.exec("DELETE FROM `fiscal_years` WHERE `name` = ?", {n});
    auto lage = GeschaeftsjahrLageAm(m.db, f.heute, false);
    EXPECT_EQ(lage.Fehlt ? lage.Fehlt->Name : "", f.fehlt);
  }
  // The note of a created year is shown once.
  settings::SetWithCategory(l.db, kGeschaeftsjahrAngelegtHinweis, "2028|2028-01-01|2028-12-31|2028-01-02", "finance");
  EXPECT_EQ(GeschaeftsjahrLageAm(l.db, "2028-01-02", true).Angelegt,
            "Das Geschäftsjahr 2028 (01.01.2028–31.12.2028) wurde mit der ersten Buchung vom 02.01.2028 automatisch "
            "angelegt.");
  EXPECT_EQ(GeschaeftsjahrLageAm(l.db, "2028-01-02", true).Angelegt, "");
}

// The booking-number prefix follows the booking's year through its
// placeholder; a prefix with a past year written in is pointed out.
TEST(Buchungsnummern, JahrImPraefix) {
  EXPECT_EQ(BuchungsnummernPraefix("BU-{JAHR}-", "2027"), "BU-2027-");
  EXPECT_EQ(BuchungsnummernPraefix("{JAHR}/{JAHR}-", "2027"), "2027/2027-");
  EXPECT_EQ(BuchungsnummernPraefix("BU-", "2027"), "BU-");
  struct Fall {
    const char *praefix, *heute, *vorschlag;
  } faelle[] = {{"BU-2026-", "2027-01-02", "BU-2027-"},
                {"BU-2027-", "2027-01-02", nullptr},
                {"BU-{JAHR}-", "2027-01-02", nullptr},
                {"B2026X", "2027-01-02", "B2027X"},
                {"BU-12026-", "2027-01-02", nullptr},
                {"KASSE-1234-", "2027-01-02", nullptr}};
  for (const auto& f : faelle) {
    const std::string h = BuchungsnummernPraefixHinweis(f.praefix, f.heute);
    if (!f.vorschlag) {
      EXPECT_EQ(h, "") << f.praefix;
      continue;
    }
    EXPECT_NE(h.find(std::string("Buchungen aus 2027 werden so als „") + f.praefix + "…“ nummeriert"), std::string::npos)
        << h;
    EXPECT_NE(h.find(std::string("(z. B. „") + f.vorschlag + "…“)"), std::string::npos) << h;
  }
}

void nummernJeJahr(bool mariadb) {
  Ledger l(mariadb);
  BookingRepository repo(l.db);
  l.db.exec("UPDATE `settings` SET `value` = 'BU-{JAHR}-' WHERE `key` = 'booking_number_prefix'");
  auto buchung = [&](const std::string& datum) {
    CreateInput in;
    in.BookingDate = datum;
    in.Description = "x";
    in.DebitAccountID = l.konto("1200");
    in.CreditAccountID = l.konto("8400");
    in.Amount = 1;
    return in;
  };
  auto nummer = [&](int64_t id) {
    return l.db.queryRow("SELECT `booking_number` FROM `bookings` WHERE `id` = ?", {id}).get<std::string>(0);
  };
  EXPECT_EQ(nummer(repo.Create(buchung("2026-12-31"))), "BU-2026-0000001");
  const CreateInput neu = buchung("2027-01-01");
  EXPECT_EQ(nummer(l.db.transaction([&](db::Tx& tx) { return repo.CreateTx(tx, neu); })), "BU-2027-0000002");
  // Its reversal is dated today and takes today's year.
  uhr::FesteZeit zeit("2027-01-02 09:00:00");
  const int64_t zweite = repo.Create(buchung("2027-01-02"));
  EXPECT_EQ(nummer(zweite), "BU-2027-0000003");
  repo.Cancel(zweite, "Test", 0);
  EXPECT_EQ(l.count("`booking_number` = 'BU-2027-0000004' AND `is_storno` = 1"), 1);
}

// The shipped update gives an installation made before the placeholder only where its prefix is still the
// install default (the year of its first fiscal year written in), once: a
// prefix of the user's own, before or after, stays.
void praefixNachgeruestet(bool mariadb) {
  Ledger l(mariadb);
  const std::string version = "2027-01-01_buchungspraefix_jahr";
  auto praefix = [&] {
    return l.db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'booking_number_prefix'").get<std::string>(0);
  };
  auto altAufsetzen = [&](const std::string& wert) {
    l.db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'booking_number_prefix'", {wert});
    l.db.exec("DELETE FROM `settings` WHERE `key` = 'buchungspraefix_jahr'");
    l.db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  };
  const std::string erstesJahr =
      l.db.queryRow("SELECT `start_date` FROM `fiscal_years` ORDER BY `id` LIMIT 1").get<std::string>(0).substr(0, 4);
  for (const std::string& eigen : {"BU-" + std::to_string(std::stoi(erstesJahr) + 1) + "-", std::string("RE-")}) {
    altAufsetzen(eigen);
    EXPECT_EQ(schema::Migrate(l.db, schema::Migrations()).Applied, std::vector<std::string>{version});
    EXPECT_EQ(praefix(), eigen);
  }
  altAufsetzen("BU-" + erstesJahr + "-");
  EXPECT_EQ(schema::Migrate(l.db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_EQ(praefix(), "BU-{JAHR}-");
  l.db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'booking_number_prefix'", {"BU-" + erstesJahr + "-"});
  EXPECT_TRUE(schema::Migrate(l.db, schema::Migrations()).Applied.empty());
  EXPECT_EQ(praefix(), "BU-" + erstesJahr + "-");
}

TEST(Buchungsnummern, PraefixMitJahrNachgeruestetSQLite) { praefixNachgeruestet(false); }

TEST(Buchungsnummern, PraefixMitJahrNachgeruestetMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  praefixNachgeruestet(true);
}

TEST(Buchungsnummern, PlatzhalterJeBuchungsjahrSQLite) { nummernJeJahr(false); }

TEST(Buchungsnummern, PlatzhalterJeBuchungsjahrMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  nummernJeJahr(true);
}

}  // namespace
}  // namespace kh::finance
