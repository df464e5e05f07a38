/*
 * Checks the project repository through a database: numbering, refused input, stored values, list
 * filters, the choice of business and concurrent creation. The parameterised cases run once for
 * SQLite and once for MariaDB, on the fixture's `db` and `repo`; the plain case at the end checks
 * date and name helpers without a database. Numbering is watched from two sides, the numbers on
 * the projects and the counter in the setting project_number_next. Steps within a case build on
 * the rows and settings left by the steps before, so their order matters.
 */
#include "projects/projects.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "projects/fixture_test.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Projekte : public DialektTest {};

// The least input Create takes while there is at most one active business. An empty nummer asks
// for the next free number; callers fill in further fields on the returned copy.
ProjectInput eingabe(const std::string& name, const std::string& nummer = "") {
  ProjectInput in;
  in.Name = name;
  in.Status = "active";
  in.ProjectNumber = nummer;
  return in;
}

std::string nummer(const Repository& r, int64_t id) { return r.Get(id).ProjectNumber; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Projekte, ::testing::Values("sqlite", "mariadb"));

TEST_P(Projekte, NummernFolgenDemZaehlerUndDenVorhandenen) {
  EXPECT_EQ(nummer(*repo, repo->Create(eingabe("A"))), "P0001");
  EXPECT_EQ(nummer(*repo, repo->Create(eingabe("B"))), "P0002");

  // hand-typed numbers with the prefix push the numbering past them; other
  // forms and other cases do not count
  repo->Create(eingabe("C", "P0007"));
  // The blanks around a typed number do not hide it: this one counts as 12.
  repo->Create(eingabe("D", " P0012 "));
  for (const char* n : {"p0050", "P2024-01", "PX12"}) repo->Create(eingabe(n, n));
  // The counter is put behind the numbers present, 3 against a highest counted 12. The larger of
  // the counter and 12 + 1 wins, so the next number is P0013.
  settings::Set(db, "project_number_next", "3");
  EXPECT_EQ(PeekNextProjectNumber(db), "P0013");
  // Peeking uses nothing up: the create still gets P0013, and the counter then stands at 14.
  int64_t id = repo->Create(eingabe("E"));
  EXPECT_EQ(nummer(*repo, id), "P0013");
  EXPECT_EQ(settings::Get(db, "project_number_next", ""), "14");
  // The counter stands at 14 here, yet the typed 100 decides the next number.
  repo->Create(eingabe("F", "P0100"));
  EXPECT_EQ(PeekNextProjectNumber(db), "P0101");

  // a cleared number on update draws the next one
  ProjectInput u = eingabe("E2");
  repo->Update(id, u);
  EXPECT_EQ(nummer(*repo, id), "P0101");
  EXPECT_EQ(settings::Get(db, "project_number_next", ""), "102");
}

TEST_P(Projekte, NummernkreisEinstellungen) {
  // The rows run while no project exists. Digits of 0 or "abc" fall back to a width of 4, and a
  // next of -5 falls back to 1. The width is a minimum, so 12345 with 4 digits is not cut, and 7
  // with 6 digits and no prefix is padded to 000007.
  struct Fall {
    const char *digits, *next, *prefix, *erwartet;
  } faelle[] = {
      {"0", "1", "P", "P0001"},  {"abc", "1", "P", "P0001"}, {"4", "-5", "P", "P0001"},
      {"4", "12345", "P", "P12345"}, {"6", "7", "", "000007"},
  };
  for (const auto& f : faelle) {
    settings::Set(db, "project_number_digits", f.digits);
    settings::Set(db, "project_number_next", f.next);
    settings::Set(db, "project_number_prefix", f.prefix);
    EXPECT_EQ(PeekNextProjectNumber(db), f.erwartet) << f.digits << " " << f.next;
  }
  // an empty prefix looks at numbers of digits only
  repo->Create(eingabe("X", "000042"));
  // The last row's settings still hold: 6 digits, next 7, no prefix. 000042 raises the next number
  // to 43, while P9999 is passed over for its letter.
  repo->Create(eingabe("Y", "P9999"));
  EXPECT_EQ(PeekNextProjectNumber(db), "000043");
  // Without the digits setting the width is 4 again, and with the prefix P it is P9999 that counts
  // and 000042 that does not. 9999 + 1 outgrows the width and gives P10000.
  db.exec("DELETE FROM `settings` WHERE `key` = 'project_number_digits'");
  settings::Set(db, "project_number_prefix", "P");
  EXPECT_EQ(PeekNextProjectNumber(db), "P10000");
}

TEST_P(Projekte, UngueltigeEingabenAendernNichts) {
  repo->Create(eingabe("A", "P0013"));
  struct Fall {
    ProjectInput in;
    std::string text;
  };
  ProjectInput leer = eingabe("");
  ProjectInput status = eingabe("X");
  // The status is compared by case: "Active" is refused where "active" passes.
  status.Status = "Active";
  ProjectInput art = eingabe("X");
  art.BillingMode = "pauschal";
  // The duplicate check works on the trimmed number, which is also the form the message names.
  ProjectInput doppelt = eingabe("X", " P0013 ");
  for (const auto& f : std::vector<Fall>{{leer, "bitte einen Projektnamen angeben"},
                                         {status, "ungültiger Status"},
                                         {art, "ungültige Abrechnungsart"},
                                         {doppelt, "die Projektnummer P0013 ist bereits vergeben"}})
    EXPECT_EQ(fehlerVon([&] { repo->Create(f.in); }), f.text);
  EXPECT_EQ(testutil::zeilen(db, "erp_projects"), 1);
  // A refused create must not use up a number. The typed P0013 did not move the counter either; it
  // is only taken into account when the next number is drawn.
  EXPECT_EQ(settings::Get(db, "project_number_next", ""), "1");
}

TEST_P(Projekte, GespeicherteWerte) {
  int64_t b = betrieb(db, "Holzbau");
  // A first name field of blanks counts as empty, so the display is joined from the other two:
  // "Roda Rado".
  int64_t k = kunde(db, "   ", "Roda", "Rado");
  ProjectInput in = eingabe("Dach");
  in.BetriebID = b;
  in.CustomerID = k;
  // A budget, travel cost or planned hours of 0 read back as none, while a tax rate of 0 stays a
  // value of its own.
  in.Budget = 0;
  in.TravelCost = 0;
  in.PlannedHours = 0;
  in.DefaultTaxRate = 0;
  in.HolidayState = " nw ";
  in.StartDate = "2026-03-01";
  Project p = repo->Get(repo->Create(in));
  EXPECT_FALSE(p.Budget);
  EXPECT_FALSE(p.TravelCost);
  EXPECT_FALSE(p.PlannedHours);
  EXPECT_EQ(p.DefaultTaxRate, 0);
  // The input names no billing mode; the project still reads back with one.
  EXPECT_EQ(p.BillingMode, "time_material");
  EXPECT_EQ(p.HolidayState, "NW");
  EXPECT_EQ(p.CustomerDisplay.value_or(""), "Roda Rado");
  EXPECT_EQ(p.BetriebName.value_or(""), "Holzbau");
  EXPECT_EQ(p.StartDate.value_or(""), "2026-03-01");
  EXPECT_FALSE(p.EndDate);
  EXPECT_THROW(repo->Get(p.ID + 100), db::NoRows);
  // A state code is trimmed and upper-cased; a state's full name or an unknown code gives an empty
  // text instead of an error.
  for (auto [land, erwartet] : std::vector<std::pair<std::string, std::string>>{
           {" nw ", "NW"}, {"Bayern", ""}, {"XX", ""}, {"", ""}})
    EXPECT_EQ(einsatzland(land), erwartet);
}

TEST_P(Projekte, ListenNachBetriebUndSuche) {
  int64_t b1 = betrieb(db, "Eins"), b2 = betrieb(db, "Zwei");
  int64_t k = kunde(db, "", "Eva", "Sommer");
  int64_t p1 = projekt(*repo, "Bad", b1, k);
  int64_t p2 = projekt(*repo, "Küche", b2);
  // a project of the time before a business was required
  int64_t p3 = projekt(*repo, "Ohne Betrieb", b1);
  // Create would ask for a business here, as two are active, so the row is detached by SQL.
  db.exec("UPDATE `erp_projects` SET `betrieb_id` = NULL WHERE `id` = ?", {p3});
  auto ids = [](const std::vector<Project>& l) {
    std::vector<int64_t> out;
    for (const auto& p : l) out.push_back(p.ID);
    return out;
  };
  EXPECT_EQ(ids(repo->ListFiltered("", "")), (std::vector<int64_t>{p3, p2, p1}));
  // The filter keeps projects without a business beside those of the named ones. An empty list is
  // therefore not the same as no filter: it leaves p3 alone.
  EXPECT_EQ(ids(repo->ListFiltered("", "", std::vector<int64_t>{b1})), (std::vector<int64_t>{p3, p1}));
  EXPECT_EQ(ids(repo->ListFiltered("", "", std::vector<int64_t>{})), (std::vector<int64_t>{p3}));
  EXPECT_EQ(ids(repo->ListFiltered("", "  Sommer ")), (std::vector<int64_t>{p1}));
  EXPECT_TRUE(repo->ListFiltered("offen", "").empty());
  // p1 belongs to b1, so the customer's project drops out under a filter for b2.
  EXPECT_EQ(ids(repo->ListByCustomer(k, std::vector<int64_t>{b2})), (std::vector<int64_t>{}));
  EXPECT_EQ(ids(repo->ListByCustomer(k)), (std::vector<int64_t>{p1}));
}

// A project is billed by a business: the only one is taken, with several
// one must be named, when the project is made and when it is saved again.
TEST_P(Projekte, BetriebGenanntOderDerEinzige) {
  const int64_t p0 = repo->Create(eingabe("Ohne jeden Betrieb"));
  EXPECT_FALSE(repo->Get(p0).BetriebID);
  const int64_t b1 = betrieb(db, "Eins");
  const int64_t p1 = repo->Create(eingabe("Einer"));
  EXPECT_EQ(repo->Get(p1).BetriebID.value_or(0), b1);
  const int64_t b2 = betrieb(db, "Zwei");
  EXPECT_EQ(fehlerVon([&] { repo->Create(eingabe("Zwei zur Wahl")); }), "bitte einen Betrieb auswählen");
  // Leaving the business out on a save does not mean keeping the old one: the update is refused
  // although p1 has b1, and b1 stays stored.
  EXPECT_EQ(fehlerVon([&] { repo->Update(p1, eingabe("Einer")); }), "bitte einen Betrieb auswählen");
  EXPECT_EQ(repo->Get(p1).BetriebID.value_or(0), b1);
  ProjectInput in = eingabe("Einer");
  in.BetriebID = b2;
  repo->Update(p1, in);
  EXPECT_EQ(repo->Get(p1).BetriebID.value_or(0), b2);
  // an inactive business is no choice
  db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {b1});
  EXPECT_EQ(repo->Get(repo->Create(eingabe("Wieder einer"))).BetriebID.value_or(0), b2);
}

// Concurrent creates draw consecutive numbers and none fails.
TEST_P(Projekte, GleichzeitigeAnlagenZiehenFortlaufendeNummern) {
  std::vector<std::thread> t;
  // Sized before the threads start, so that each writes its own slot without a lock. The results
  // are read only after the joins.
  std::vector<std::string> fehler(8);
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] { fehler[i] = fehlerVon([&] { repo->Create(eingabe("N" + std::to_string(i))); }); });
  for (auto& x : t) x.join();
  for (const auto& f : fehler) EXPECT_EQ(f, "");
  std::set<std::string> nummern;
  for (const auto& p : repo->ListFiltered("", "")) nummern.insert(p.ProjectNumber);
  // Comparing the whole set catches both faults: a number drawn twice would leave fewer than
  // eight, a gap would bring in one past P0008.
  EXPECT_EQ(nummern, (std::set<std::string>{"P0001", "P0002", "P0003", "P0004", "P0005", "P0006", "P0007", "P0008"}));
  EXPECT_EQ(settings::Get(db, "project_number_next", ""), "9");
}

TEST(ProjektDatum, GueltigeDaten) {
  // Both the form and the calendar count: 2024-02-29 passes in a leap year, 2026-02-30 has the
  // right form but is no day, and a missing zero or a leading blank is refused.
  for (auto [s, ok] : std::vector<std::pair<std::string, bool>>{{"2026-03-05", true},
                                                                {"2024-02-29", true},
                                                                {"2026-3-5", false},
                                                                {"05.03.2026", false},
                                                                {"2026-02-30", false},
                                                                {"2024-13-01", false},
                                                                {" 2026-03-05", false},
                                                                {"", false}})
    EXPECT_EQ(validISODate(s), ok) << s;
  // A project date loses its time part and NULL becomes an empty text; normalizeDateTime leaves a
  // bare date as it is.
  EXPECT_EQ(normalizeProjectDate(db::Value("2026-03-05 00:00:00")), "2026-03-05");
  EXPECT_EQ(normalizeProjectDate(db::Value()), "");
  EXPECT_EQ(normalizeDateTime(db::Value("2026-01-02")), "2026-01-02");
  EXPECT_EQ(projectCustomerDisplay(std::nullopt, std::string("Eva "), std::nullopt), "Eva");
  EXPECT_EQ(projectCustomerDisplay(std::string(" "), std::string("Eva"), std::string("Berg")), "Eva Berg");
}
