/*
 * Runs the entry, summary, rate and note methods of Repository on SQLite and on MariaDB and
 * compares the results with figures worked out by hand. The fixture hands every test a prepared db
 * and repo. Rows go in through the repository where it accepts them, and by direct SQL for states
 * it refuses, such as offer entries, or that a test sets up itself, such as links to billing
 * documents. Most checks read back through the repository, some straight from the tables. The
 * longer tests build up one project step by step, so later figures rest on the earlier blocks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

// Adds nothing to DialektTest; the separate type gives these tests a suite of their own to
// instantiate.
class Eintraege : public DialektTest {};

// A valid, billable entry that passes the checks of CreateEntry as it stands. Tests change single
// fields of it, so a failure comes from the changed field and not from a missing one.
EntryInput zeit(const std::string& datum, double menge, double preis, double kosten = 0) {
  EntryInput in;
  in.EntryType = "time";
  in.EntryDate = datum;
  in.Title = "Montage";
  in.Quantity = menge;
  in.UnitPrice = preis;
  in.UnitCost = kosten;
  in.UnitCode = "HUR";
  in.TaxRate = 19;
  in.Billable = true;
  return in;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<int64_t> ids(const std::vector<Entry>& l) {
  std::vector<int64_t> out;
  for (const auto& e : l) out.push_back(e.ID);
  return out;
}

}  // namespace

// Each TEST_P below runs once per value. DialektTest::maria() compares the value with "mariadb";
// another value would take the SQLite branch.
INSTANTIATE_TEST_SUITE_P(Dialekte, Eintraege, ::testing::Values("sqlite", "mariadb"));

TEST_P(Eintraege, BetraegeUndPruefungen) {
  int64_t p = projekt(*repo, "Bad");
  // 2.5 × 48.10 = 120.25 is the amount and 2.5 × 30 = 75.00 the cost; both are computed on saving,
  // as the input carries only quantity and prices.
  Entry e = repo->GetEntry(repo->CreateEntry(p, 0, zeit("2026-03-05", 2.5, 48.10, 30)));
  EXPECT_DOUBLE_EQ(e.Amount, 120.25);
  EXPECT_DOUBLE_EQ(e.CostAmount, 75.00);
  EXPECT_FALSE(e.Billed);
  EXPECT_FALSE(e.Description);
  // A quantity of 0 counts as not given and is stored as 1, so the amount is the unit price 10 and
  // the cost the unit cost 4.
  Entry null = repo->GetEntry(repo->CreateEntry(p, 0, zeit("2026-03-05", 0, 10, 4)));
  EXPECT_DOUBLE_EQ(null.Quantity, 1);
  EXPECT_DOUBLE_EQ(null.Amount, 10);
  EXPECT_DOUBLE_EQ(null.CostAmount, 4);

  // Every case breaks one rule: a title is required, the type must be one that may be entered by
  // hand and in lower case, and the date must be zero-padded year-month-day and exist in the
  // calendar.
  struct Fall {
    std::string typ, titel, datum, text;
  } faelle[] = {
      {"time", "", "2026-03-05", "bitte eine Bezeichnung angeben"},
      {"offer", "x", "2026-03-05", "ungültiger Eintragstyp"},
      {"credit_note", "x", "2026-03-05", "ungültiger Eintragstyp"},
      {"TIME", "x", "2026-03-05", "ungültiger Eintragstyp"},
      {"time", "x", "2026-3-5", "bitte ein gültiges Datum angeben"},
      {"time", "x", "05.03.2026", "bitte ein gültiges Datum angeben"},
      {"time", "x", "2026-02-30", "bitte ein gültiges Datum angeben"},
  };
  for (const auto& f : faelle) {
    EntryInput in = zeit(f.datum, 1, 1);
    in.EntryType = f.typ;
    in.Title = f.titel;
    EXPECT_EQ(fehlerVon([&] { repo->CreateEntry(p, 0, in); }), f.text);
    // The update has to refuse the same input with the same message, or an existing entry could be
    // changed into one that could not be created.
    EXPECT_EQ(fehlerVon([&] { repo->UpdateEntry(e.ID, in); }), f.text);
  }
  // Only the two valid entries from above exist, and the first still has its old amount, so no
  // refused call wrote anything.
  EXPECT_EQ(testutil::zeilen(db, "erp_project_entries"), 2);
  EXPECT_DOUBLE_EQ(repo->GetEntry(e.ID).Amount, 120.25);

  EntryInput u = zeit("2026-03-06", 3, 50);
  // With a start but no end, the time span ends in an open dash.
  u.StartTime = "07:30";
  repo->UpdateEntry(e.ID, u);
  Entry neu = repo->GetEntry(e.ID);
  EXPECT_DOUBLE_EQ(neu.Amount, 150);
  EXPECT_EQ(neu.EntryDate, "2026-03-06");
  EXPECT_EQ(neu.Zeitspanne(), "07:30\u2013");
  repo->DeleteEntry(e.ID);
  EXPECT_THROW(repo->GetEntry(e.ID), db::NoRows);
}

TEST_P(Eintraege, FilterNachTypStatusUndZeitraum) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  // The entries get rising ids and, apart from two on 4 March, different dates. The expected lists
  // below are newest date first and, on one date, higher id first, so weg comes before entwurf.
  int64_t zeit1 = repo->CreateEntry(p, 0, zeit("2026-03-01", 1, 10));
  EntryInput reise = zeit("2026-03-02", 1, 20);
  // The entry type stays "time"; the flag alone makes it travel. It is therefore found under
  // "travel" and left out under "time".
  reise.IsTravel = true;
  reise.UnitCode = "LS";
  int64_t fahrt = repo->CreateEntry(p, 0, reise);
  EntryInput mat = zeit("2026-03-03", 2, 5);
  mat.EntryType = "material";
  int64_t material = repo->CreateEntry(p, 0, mat);
  int64_t entwurf = repo->CreateEntry(p, 0, zeit("2026-03-04", 1, 30));
  int64_t weg = repo->CreateEntry(p, 0, zeit("2026-03-04", 1, 40));
  int64_t berechnet = repo->CreateEntry(p, 0, zeit("2026-03-05", 1, 50));
  int64_t offenerEntwurf = beleg(db, b, "invoice", "RE-1");
  int64_t geloescht = beleg(db, b, "invoice", "RE-2");
  // Three billing states: entwurf points to an existing unlocked invoice, weg to one that is about
  // to be deleted, and berechnet to the same one but with the billed flag set.
  db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {offenerEntwurf, entwurf});
  db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {geloescht, weg});
  db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ?, `billed` = 1 WHERE `id` = ?", {geloescht, berechnet});
  // Has to follow the updates, so that the links are made while the invoice exists. Afterwards weg
  // counts as open again, because its document is gone, while berechnet stays billed through its
  // flag.
  db.exec("DELETE FROM `documents` WHERE `id` = ?", {geloescht});

  struct Fall {
    EntryFilter f;
    std::vector<int64_t> erwartet;
  };
  // Unknown or invalid filter values are ignored rather than matching nothing: the type
  // "delivery_note" returns all six entries, and the impossible start date 2026-02-30 leaves only
  // the end date in force. The search text is trimmed, so " Mont " finds "Montage". The entries
  // were created with user 0, so the filter for users 7 and 8 finds none.
  std::vector<Fall> faelle = {
      {{}, {berechnet, weg, entwurf, material, fahrt, zeit1}},
      {{.Type = "travel"}, {fahrt}},
      {{.Type = "time"}, {berechnet, weg, entwurf, zeit1}},
      {{.Type = "delivery_note"}, {berechnet, weg, entwurf, material, fahrt, zeit1}},
      {{.Status = "open"}, {weg, material, fahrt, zeit1}},
      {{.Status = "draft"}, {entwurf}},
      {{.Status = "billed"}, {berechnet}},
      {{.From = "2026-03-03", .To = "2026-03-04"}, {weg, entwurf, material}},
      {{.From = "2026-02-30", .To = "2026-03-01"}, {zeit1}},
      {{.Search = " Mont "}, {berechnet, weg, entwurf, material, fahrt, zeit1}},
      {{.Search = "nichts"}, {}},
      {{.UserIDs = {7, 8}}, {}},
  };
  for (size_t i = 0; i < faelle.size(); ++i)
    EXPECT_EQ(ids(repo->ListEntriesFiltered(p, faelle[i].f)), faelle[i].erwartet) << "Fall " << i;
  Entry d = repo->GetEntry(entwurf);
  EXPECT_TRUE(d.ImEntwurf());
  EXPECT_EQ(d.BilledDocumentNr.value_or(""), "RE-1");
}

TEST_P(Eintraege, AngebotZeigtDenAktuellenNettobetrag) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  int64_t angebot = beleg(db, b, "offer", "AN-1", 1200);
  // Inserted directly because CreateEntry refuses the type "offer". The stored amount of 1000
  // differs on purpose from the document's net of 1200, so the checks show which of the two is
  // read.
  int64_t e = db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, "
                      "`quantity`, `unit_code`, `unit_price`, `amount`, `source_offer_id`) VALUES (?, 'offer', "
                      "'2026-03-01', 'Angebot', 1, 'LS', 1000, 1000, ?)",
                      {p, angebot})
                  .lastInsertId;
  auto l = repo->ListEntriesFiltered(p, {});
  ASSERT_EQ(l.size(), 1u);
  // The list and the summary take the net of the linked offer, whereas GetEntry returns the amount
  // stored in the row.
  EXPECT_DOUBLE_EQ(l[0].Amount, 1200);
  EXPECT_DOUBLE_EQ(repo->GetEntry(e).Amount, 1000);
  auto s = repo->Summary(p);
  EXPECT_DOUBLE_EQ(s.BillableOpenNet, 1200);
}

TEST_P(Eintraege, Kennzahlen) {
  int64_t b = betrieb(db, "Bau");
  // The last argument is the budget of 1000 that the percentages below refer to.
  int64_t p = projekt(*repo, "Bad", b, 0, 1000);
  // nothing recorded, 120.00 per diems
  int64_t termin = db.exec("INSERT INTO `erp_appointments` (`project_id`, `title`, `start_at`) VALUES (?, 'Einsatz', "
                           "'2026-03-01 08:00:00')",
                           {p})
                       .lastInsertId;
  db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `appointment_id`, `travel_date`, `amount`) VALUES (?, ?, "
          "'2026-03-01', 120)",
          {b, termin});
  // Per diems reach the project through its appointment and count as costs without any entry: 0
  // billed less 120 gives -120.
  auto s = repo->Summary(p);
  EXPECT_DOUBLE_EQ(s.Costs, 120);
  EXPECT_DOUBLE_EQ(s.Result, -120);
  EXPECT_EQ(s.BudgetWarnung(), "");

  // Net amounts are 10 × 50 = 500, 1 × 200 = 200 and 2 × 50 = 100; only the last entry has a cost,
  // 2 × 30 = 60.
  int64_t berechnet = eintrag(*repo, p, "time", 10, 50);
  int64_t entwurf = eintrag(*repo, p, "material", 1, 200);
  eintrag(*repo, p, "time", 2, 50, 30);
  // Locked and assigned to the project, so its net of 500 counts as billed. RE-2 below is
  // unlocked, which makes the entry linked to it a draft.
  int64_t re = beleg(db, b, "invoice", "RE-1", 500, true, p);
  int64_t ent = beleg(db, b, "invoice", "RE-2");
  db.exec("UPDATE `erp_project_entries` SET `billed` = 1, `billed_document_id` = ? WHERE `id` = ?", {re, berechnet});
  db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {ent, entwurf});
  db.exec("UPDATE `erp_projects` SET `planned_hours` = 16 WHERE `id` = ?", {p});
  s = repo->Summary(p);
  EXPECT_DOUBLE_EQ(s.BilledNet, 500);
  EXPECT_DOUBLE_EQ(s.InDraftNet, 200);
  EXPECT_DOUBLE_EQ(s.BillableOpenNet, 100);
  // 500 billed + 200 in draft + 100 open = 800, which is 80 % of the budget and already the "warn"
  // level.
  EXPECT_DOUBLE_EQ(s.BudgetUsedNet, 800);
  EXPECT_DOUBLE_EQ(s.BudgetPct, 80);
  EXPECT_EQ(s.BudgetWarnung(), "warn");
  // Only the time entries count as hours: 10 + 2 = 12 of 16 planned, or 75 %. The costs are 120
  // per diems + 60 = 180.
  EXPECT_DOUBLE_EQ(s.TotalHours, 12);
  EXPECT_DOUBLE_EQ(s.HoursPct, 75);
  EXPECT_DOUBLE_EQ(s.Costs, 180);
  EXPECT_EQ(s.Entries, 3);

  // a credit note lowers what was billed, as the document it is (its
  // entry in the project only shows it)
  const int64_t gs = beleg(db, b, "credit_note", "GS-1", -300, true, p);
  db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {re, gs});
  db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `amount`, "
          "`billable`, `billed`, `source_credit_note_id`) VALUES (?, 'credit_note', '2026-03-09', 'Gutschrift', -300, "
          "0, 1, ?)",
          {p, gs});
  s = repo->Summary(p);
  // 500 - 300 = 200 billed, less 180 costs, leaves 20. Had the entry of -300 counted besides the
  // document, the billed sum would be -100.
  EXPECT_DOUBLE_EQ(s.BilledNet, 200);
  EXPECT_DOUBLE_EQ(s.Result, 20);
  // a lump sum billed without entries counts; a cancelled invoice and its
  // cancellation count nowhere
  beleg(db, b, "invoice", "RE-3", 1000, true, p);
  const int64_t storniert = beleg(db, b, "invoice", "RE-4", 700, true, p);
  const int64_t storno = beleg(db, b, "credit_note", "GS-2", -700, true, p);
  db.exec("UPDATE `documents` SET `status` = 'cancelled', `cancelled_by_document_id` = ? WHERE `id` = ?",
          {storno, storniert});
  db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {storniert, storno});
  s = repo->Summary(p);
  // 200 + 1000 = 1200; RE-4 with 700 and GS-2 with -700 are both left out. Less the costs of 180,
  // the result is 1020.
  EXPECT_DOUBLE_EQ(s.BilledNet, 1200);
  EXPECT_DOUBLE_EQ(s.Result, 1020);

  // the warning levels by rounded percent
  for (auto [pct, stufe] : std::vector<std::pair<double, std::string>>{
           {79.9, "warn"}, {100.4, "warn"}, {101, "over"}, {79.4, ""}}) {
    ProjectSummary x;
    x.BudgetNet = 1000;
    // 79.9 becomes 80 and warns, 79.4 becomes 79 and does not; 100.4 becomes 100 and is still
    // "warn", and 101 is "over".
    x.BudgetPct = std::round(pct);
    EXPECT_EQ(x.BudgetWarnung(), stufe) << pct;
  }
  // An id without a project yields an empty summary, not an exception.
  EXPECT_EQ(repo->Summary(p + 1000).Entries, 0);

  // An offer taken over is what the job is to bring: open for billing, but
  // nothing of the budget is used by it.
  const double genutzt = repo->Summary(p).BudgetUsedNet;
  db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `amount`, "
          "`billable`, `billed`) VALUES (?, 'offer', '2026-03-10', 'Angebot AN-1', 33370, 1, 0)",
          {p});
  s = repo->Summary(p);
  // The 100 still open from the time entry + 33370. This offer entry names no source document, so
  // its own amount counts.
  EXPECT_DOUBLE_EQ(s.BillableOpenNet, 33470);
  EXPECT_DOUBLE_EQ(s.BudgetUsedNet, genutzt);
}

TEST_P(Eintraege, StundensaetzeUndKundensaetze) {
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", 0, k);
  EXPECT_TRUE(repo->ListRates(p).empty());
  for (auto [name, satz] : std::vector<std::pair<std::string, double>>{{"", 50}, {"  ", 50}, {"Meister", -1}})
    EXPECT_EQ(fehlerVon([&] { repo->SaveRate(p, 0, name, false, satz); }), "Bitte Bezeichnung und Stundensatz angeben.");
  EXPECT_EQ(fehlerVon([&] { repo->SaveRate(0, 0, "Meister", false, 50); }), "Bitte Bezeichnung und Stundensatz angeben.");
  EXPECT_EQ(testutil::zeilen(db, "erp_project_rates"), 0);

  // The name is trimmed and the rate rounded to 58.46. As the project has a customer, the rate is
  // also copied to the customer's rates, even without the default flag.
  int64_t geselle = repo->SaveRate(p, 0, " Gesellenstunde ", false, 58.456);
  auto ks = db.query("SELECT `name`, `hourly_rate`, `is_default`, `valid_from` FROM `customer_hourly_rates` WHERE "
                     "`customer_id` = ?",
                     {k});
  ASSERT_EQ(ks.size(), 1u);
  EXPECT_EQ(ks[0].get<std::string>(0), "Gesellenstunde");
  EXPECT_DOUBLE_EQ(ks[0].get<double>(1), 58.46);
  EXPECT_EQ(ks[0].get<int64_t>(2), 1);  // the customer had no default
  EXPECT_EQ(ks[0].get<std::string>(3).substr(0, 10), "1970-01-01");

  int64_t meister = repo->SaveRate(p, 0, "Meister", true, 70);
  EXPECT_EQ(repo->Get(p).DefaultRateID.value_or(0), meister);
  // The default mark moves from "Gesellenstunde" to "Meister" in the customer's rates too; the
  // second count makes sure that the old mark is gone.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `is_default` = 1 AND `name` = "
                               "'Meister'"),
            1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `is_default` = 1"), 1);
  repo->SaveRate(p, geselle, "Gesellenstunde", false, 60);
  EXPECT_EQ(repo->Get(p).DefaultRateID.value_or(0), meister);  // the default stays without the flag
  EXPECT_NE(fehlerVon([&] { repo->SaveRate(p, meister + 100, "X", false, 1); }).find("Stundensatz nicht gefunden: "),
            std::string::npos);

  // a customer-derived rate is overridden, the customer rate stays
  int64_t kr = db.queryRow("SELECT `id` FROM `customer_hourly_rates` WHERE `name` = 'Meister'").get<int64_t>(0);
  // Inserted directly to get a rate that points to a customer rate. Saving it changes the
  // project's rate only, so no customer rate named "Kundenstunde" may appear.
  int64_t abgeleitet = db.exec("INSERT INTO `erp_project_rates` (`project_id`, `source_customer_rate_id`, `name`, "
                               "`hourly_rate`) VALUES (?, ?, 'Kundenstunde', 65)",
                               {p, kr})
                           .lastInsertId;
  EXPECT_TRUE(repo->RateIsFromCustomer(p, abgeleitet));
  repo->SaveRate(p, abgeleitet, "Kundenstunde", false, 66);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `name` = 'Kundenstunde'"), 0);
  auto rates = repo->ListRates(p);
  // The expected order is that of creation, which puts the default "Meister" at index 1 and the
  // overridden "Kundenstunde" at index 2.
  ASSERT_EQ(rates.size(), 3u);
  EXPECT_TRUE(rates[2].IsOverridden);
  EXPECT_TRUE(rates[1].IsDefault);

  // switching the default off clears it; on again it stays cleared
  EXPECT_EQ(repo->ToggleRate(meister), std::make_pair(p, true));
  EXPECT_FALSE(repo->Get(p).DefaultRateID);
  EXPECT_EQ(repo->ToggleRate(meister), std::make_pair(p, false));
  EXPECT_FALSE(repo->Get(p).DefaultRateID);

  // deleting a rate clears the links of entries and projects
  repo->SaveRate(p, geselle, "Gesellenstunde", true, 60);
  EntryInput in = zeit("2026-03-01", 1, 60);
  in.RateID = geselle;
  int64_t e = repo->CreateEntry(p, 0, in);
  EXPECT_EQ(repo->DeleteRate(geselle), p);
  EXPECT_FALSE(repo->GetEntry(e).RateID);
  // The entry keeps its amount of 1 × 60; deleting the rate removes only the reference to it.
  EXPECT_DOUBLE_EQ(repo->GetEntry(e).Amount, 60);
  EXPECT_FALSE(repo->Get(p).DefaultRateID);
}

// A failing push to the customer leaves no half-saved rate behind.
TEST_P(Eintraege, SatzOhneKundenuebernahmeWirdNichtGespeichert) {
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", 0, k);
  db.exec("UPDATE `erp_projects` SET `customer_id` = ? WHERE `id` = ?", {k, p});
  // the push fails: a name longer than the customer rate column holds on
  // MariaDB; on SQLite a trigger refuses it
  if (maria())
    db.exec("ALTER TABLE `customer_hourly_rates` MODIFY `name` VARCHAR(5) NOT NULL");
  else
    db.exec("CREATE TRIGGER `kein_satz` BEFORE INSERT ON `customer_hourly_rates` BEGIN SELECT RAISE(ABORT, 'nein'); END");
  std::string f = fehlerVon([&] { repo->SaveRate(p, 0, "Gesellenstunde", true, 50); });
  // The MariaDB database is shared by the tests of this binary, so the shortened column has to be
  // widened again; the SQLite trigger goes away with the test's own copy.
  if (maria()) db.exec("ALTER TABLE `customer_hourly_rates` MODIFY `name` VARCHAR(120) NOT NULL");
  EXPECT_EQ(f.rfind("Stundensatz konnte nicht übernommen werden", 0), 0u) << f;
  // The project rate and the default flag must be undone together with the failed customer rate.
  EXPECT_EQ(testutil::zeilen(db, "erp_project_rates"), 0);
  EXPECT_FALSE(repo->Get(p).DefaultRateID);
}

TEST_P(Eintraege, Notizen) {
  int64_t p = projekt(*repo, "Bad");
  EXPECT_EQ(fehlerVon([&] { repo->AddNoteID(p, 0, ""); }), "bitte einen Text angeben");
  // Only an empty text is refused; one made of spaces is stored as a note.
  int64_t a = repo->AddNoteID(p, 0, "   ");
  int64_t b = repo->AddNoteID(p, 0, "zweite");
  auto n = repo->ListNotes(p);
  ASSERT_EQ(n.size(), 2u);
  // Newest first. Both notes may be created within the same second, so the order must not depend
  // on the time alone.
  EXPECT_EQ(n[0].ID, b);
  EXPECT_EQ(n[1].ID, a);
  // A full timestamp such as "2026-03-01 08:00:00" has 19 characters. User 0 is stored as no
  // author.
  EXPECT_EQ(n[0].CreatedAt.size(), 19u);
  EXPECT_FALSE(n[0].CreatedBy);
  repo->DeleteNote(a);
  // Deleting a note that is already gone is not an error, and the other note stays.
  repo->DeleteNote(a);
  EXPECT_EQ(repo->ListNotes(p).size(), 1u);
}
