// The life cycle of rental contracts against a real database of each engine:
// creation with its availability checks, issue, returns and their reversal,
// header changes that move dates, cancellation and deletion, the status
// step, and on MariaDB concurrent creations for one item.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/uhr.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::miete {
namespace {

// Row ids of the seeded master data, used by the tests to name their targets: an article rented as
// single items with its two items e1 and e2, an article rented by quantity, and the daily tariff.
struct Stamm {
  int64_t stueck = 0, menge = 0, e1 = 0, e2 = 0, tag = 0;
};

// Seeds business 2, one normal and one blocked customer and both articles, then hands back their
// ids. The schema has to be installed before the first insert. Every test starts from its own
// scratch database, so the fixed ids 1 and 2 cannot collide.
Stamm anlegen(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (2, 'verleih', 'Verleih', 'standard')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `is_blocked`) VALUES (1, 'K-1', 'Bau GmbH', "
          "0), (2, 'K-2', 'Gesperrt AG', 1)");
  Repository r(db);
  Stamm s;
  ArtikelEingabe a;
  a.Artikelnummer = "MIET-0001";
  a.Name = "Rüttelplatte";
  s.stueck = r.ArtikelSpeichern(2, 0, a);
  s.e1 = r.ExemplarSpeichern(s.stueck, 0, "RP-01", "", "", 0, "");
  s.e2 = r.ExemplarSpeichern(s.stueck, 0, "RP-02", "", "", 0, "");
  // 25 net per day with a minimum of one. The contract lines below carry neither tariff nor price
  // and are expected to pick this one up.
  s.tag = r.TarifSpeichern(s.stueck, 0, {0, 0, "Tagesmiete", "day", 25, 1, false, 0});
  // The input struct is reused, so whatever is not overwritten here carries over from the first
  // article. A total of 10 pieces is the figure the availability checks below count against.
  a.Artikelnummer = "MIET-0002";
  a.Name = "Bauzaun";
  a.Fuehrung = "quantity";
  a.MengeGesamt = 10;
  s.menge = r.ArtikelSpeichern(2, 0, a);
  r.TarifSpeichern(s.menge, 0, {0, 0, "Woche", "week", 4, 1, true, 0});
  return s;
}

// Header for customer 1, who is not blocked. An empty end means an open-ended rental, which
// occupies its item or quantity from the start date onwards.
VertragKopf kopf(const std::string& beginn, const std::string& ende = "") {
  VertragKopf k;
  k.KundeID = 1;
  k.Beginn = beginn;
  k.GeplantesEnde = ende;
  return k;
}

// An item id of 0 leaves the choice of a free item to the repository.
PositionEingabe pos(int64_t artikel, int64_t exemplar = 0, double menge = 1) {
  PositionEingabe p;
  p.ArtikelID = artikel;
  p.ExemplarID = exemplar;
  p.Menge = menge;
  return p;
}

// One continuous story run on each engine. The steps build on each other: contracts created early
// stay in the database and decide which items and quantities are free later, so moving or dropping
// a step changes the expected texts further down.
void lebenszyklus(const db::DB& db) {
  const Stamm s = anlegen(db);
  // Pins today to 20 March 2026. The refusal of a return on 21 March and the return booked for 18
  // March depend on it.
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  Repository r(db);

  // Header checks in their order; nothing is written on a refusal.
  struct Fall {
    VertragKopf k;
    std::string fehler;
  };
  // Blocked customer and unreadable date at once: the expected text names the customer, which pins
  // that this check comes before the date check.
  VertragKopf gesperrt = kopf("kein Datum");
  gesperrt.KundeID = 2;
  VertragKopf fremd = kopf("2026-03-01");
  fremd.KundeID = 99;
  VertragKopf art = kopf("2026-03-01");
  art.Abrechnung = "taeglich";
  const std::vector<Fall> faelle = {
      {gesperrt, "der Kunde ist gesperrt"},
      {fremd, "bitte einen Kunden wählen"},
      {kopf(""), "bitte den Beginn der Miete angeben"},
      {kopf("31/03/2026"), "ungültiges Datum \"31/03/2026\" (TT.MM.JJJJ)"},
      {kopf("2026-03-10", "2026-03-09"), "das geplante Ende liegt vor dem Beginn"},
      {art, "ungültige Abrechnungsart"},
  };
  // Each case brings a valid line, so only the header can be the cause of the refusal.
  for (const auto& f : faelle)
    EXPECT_EQ(testutil::fehlerText([&] { r.VertragAnlegen(2, f.k, {pos(s.stueck)}, 0); }), f.fehler) << f.fehler;
  EXPECT_EQ(testutil::fehlerText([&] { r.VertragAnlegen(2, kopf("2026-03-01"), {}, 0); }),
            "bitte mindestens einen Mietartikel hinzufügen");

  // Two lines without a chosen item get both items; a third finds none.
  EXPECT_EQ(testutil::fehlerText(
                [&] { r.VertragAnlegen(2, kopf("2026-04-01", "2026-04-05"), {pos(s.stueck), pos(s.stueck), pos(s.stueck)}, 0); }),
            "Position 3: Rüttelplatte: kein Exemplar frei – im gewählten Zeitraum nicht verfügbar");
  // Naming the same item twice for overlapping days is caught within the request itself, and the
  // message points at the second line.
  EXPECT_EQ(testutil::fehlerText(
                [&] { r.VertragAnlegen(2, kopf("2026-04-01", "2026-04-05"), {pos(s.stueck, s.e1), pos(s.stueck, s.e1)}, 0); }),
            "Position 2: Rüttelplatte (Inv. RP-01) ist doppelt gewählt – im gewählten Zeitraum nicht verfügbar");
  // Covers every refusal so far, header cases included: not one may leave a contract row behind.
  EXPECT_EQ(testutil::zeilen(db, "rental_contracts"), 0);
  // The same item in separate periods of one contract is fine.
  PositionEingabe spaeter = pos(s.stueck, s.e1);
  // Dates on the line take precedence over the header's. 10 to 12 April does not touch 1 to 5
  // April, so the item can appear twice.
  spaeter.Beginn = "2026-04-10";
  spaeter.GeplantesEnde = "2026-04-12";
  const int64_t v1 = r.VertragAnlegen(2, kopf("2026-04-01", "2026-04-05"), {pos(s.stueck, s.e1), spaeter}, 7);
  Vertrag v = r.VertragLaden(v1);
  // First number of business 2 in 2026; the refused attempts above have used up none.
  EXPECT_EQ(v.Nummer, "M-2-2026-0001");
  EXPECT_EQ(v.Status, "reserved");
  ASSERT_EQ(v.Positionen.size(), 2u);
  // No price was given on the line, so it comes from the tariff.
  EXPECT_EQ(v.Positionen[0].PreisNetto, 25);
  EXPECT_EQ(v.Positionen[0].TarifName, "Tagesmiete");
  EXPECT_EQ(v.Positionen[1].Sortierung, 2);

  // Quantities: 6 of 10 taken in the period, 4.0002 refused, 4.00005 taken.
  const int64_t v2 = r.VertragAnlegen(2, kopf("2026-03-01", "2026-03-31"), {pos(s.menge, 0, 6)}, 0);
  // 10 pieces less the 6 out all March leave 4. The excess of 0.0002 is refused, yet the text
  // reads 4 of 4 because a deviation this small disappears when a quantity is printed.
  EXPECT_EQ(testutil::fehlerText([&] { r.VertragAnlegen(2, kopf("2026-03-10", "2026-03-12"), {pos(s.menge, 0, 4.0002)}, 0); }),
            "Position 1: Bauzaun: nur 4 von 4 frei – im gewählten Zeitraum nicht verfügbar");
  // An excess of 0.00005 passes as rounding noise, so the tolerance lies between this value and
  // the 0.0002 refused above.
  const int64_t v3 = r.VertragAnlegen(2, kopf("2026-03-10", "2026-03-12"), {pos(s.menge, 0, 4.00005)}, 0);
  PositionEingabe manuell = pos(s.menge, 0, 0);
  // An explicit price of 0 is kept and not replaced by the tariff price, while a quantity of 0
  // becomes 1.
  manuell.PreisNetto = 0;
  const int64_t v4 = r.VertragAnlegen(2, kopf("2026-04-01"), {manuell}, 0);
  EXPECT_EQ(r.VertragLaden(v4).Positionen[0].Menge, 1);
  EXPECT_EQ(r.VertragLaden(v4).Positionen[0].PreisNetto, 0);

  // Moving a reserved contract onto taken pieces is refused, unchanged.
  EXPECT_EQ(testutil::fehlerText([&] { r.KopfSpeichern(v4, kopf("2026-03-01")); }),
            "Bauzaun: nur 0 frei – im gewählten Zeitraum nicht verfügbar");
  // Header and line must both keep the old date; a half-applied move would leave them
  // contradicting each other.
  EXPECT_EQ(r.VertragLaden(v4).Beginn, "2026-04-01");
  EXPECT_EQ(r.VertragLaden(v4).Positionen[0].Beginn, "2026-04-01");
  // Gives the 4 pieces back; a reservation may be deleted outright.
  r.Loeschen(v3);

  // Issue, item in maintenance refused; line removal while out refused.
  const int64_t v5 = r.VertragAnlegen(2, kopf("2026-03-15"), {pos(s.stueck, s.e2)}, 0);
  // The reservation just made holds the item, so its master data cannot send it to maintenance.
  // The direct update below goes around that rule to reach the state anyway.
  EXPECT_EQ(testutil::fehlerText([&] { r.ExemplarSpeichern(s.stueck, s.e2, "RP-02", "", "maintenance", 0, ""); }),
            "das Exemplar ist vermietet oder reserviert");
  db.exec("UPDATE `rental_items` SET `status` = 'maintenance' WHERE `id` = ?", {s.e2});  // as a return elsewhere sets it
  EXPECT_EQ(testutil::fehlerText([&] { r.Ausgeben(v5, "2026-03-15"); }),
            "Rüttelplatte (Inv. RP-02) – im gewählten Zeitraum nicht verfügbar");
  EXPECT_EQ(r.VertragLaden(v5).Status, "reserved");
  db.exec("UPDATE `rental_items` SET `status` = 'available' WHERE `id` = ?", {s.e2});
  // The German notation is accepted as well as the ISO form.
  r.Ausgeben(v5, "15.03.2026");
  v = r.VertragLaden(v5);
  EXPECT_EQ(v.Status, "active");
  EXPECT_EQ(testutil::fehlerText([&] { r.Ausgeben(v5, ""); }), "nur reservierte Mietvorgänge lassen sich ausgeben");
  EXPECT_EQ(testutil::fehlerText([&] { r.PositionEntfernen(v5, v.Positionen[0].ID); }),
            "die Position ist ausgegeben – bitte zuerst die Rückgabe buchen");
  // The issued item is blocked for every later contract, open-ended.
  EXPECT_EQ(testutil::fehlerText([&] { r.VertragAnlegen(2, kopf("2026-06-01", "2026-06-02"), {pos(s.stueck, s.e2)}, 0); }),
            "Position 1: Rüttelplatte (Inv. RP-02) – im gewählten Zeitraum nicht verfügbar");

  // Returns: tomorrow and before the issue refused; the last line closes.
  EXPECT_EQ(testutil::fehlerText([&] { r.Zurueckgeben(v5, {}, "2026-03-21", "", false); }),
            "die Rückgabe kann nicht in der Zukunft liegen");
  // The issue was on 15 March, so the 14th lies before it. The count below proves that neither
  // refusal has marked a line as returned.
  EXPECT_EQ(testutil::fehlerText([&] { r.Zurueckgeben(v5, {}, "2026-03-14", "", false); }),
            "Rüttelplatte (Inv. RP-02): die Rückgabe liegt vor der Ausgabe");
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `rental_lines` WHERE `returned_date` IS NOT NULL"), 0);
  // An empty line list returns all lines still out. The note is stored trimmed, and the last
  // argument sends the item to maintenance, where it stays until somebody sets it available again.
  r.Zurueckgeben(v5, {}, "2026-03-18", " verschmutzt ", true);
  v = r.VertragLaden(v5);
  EXPECT_EQ(v.Status, "returned");  // four days not yet billed
  EXPECT_EQ(v.Ende, "2026-03-18");
  EXPECT_EQ(v.Positionen[0].RueckgabeNotiz, "verschmutzt");
  // Index 1 is RP-02, the second item created.
  EXPECT_EQ(r.Exemplare(s.stueck)[1].Status, "maintenance");
  EXPECT_EQ(testutil::fehlerText([&] { r.Zurueckgeben(v5, {}, "", "", false); }), "der Mietvorgang ist noch nicht ausgegeben");

  // Taking the return back while another contract now holds the item.
  r.ExemplarSpeichern(s.stueck, s.e2, "RP-02", "", "available", 0, "");
  // Starts the day after the return. Undoing that return would make the first rental open-ended
  // again from 15 March and so overlap this one.
  const int64_t v6 = r.VertragAnlegen(2, kopf("2026-03-19", "2026-03-25"), {pos(s.stueck, s.e2)}, 0);
  EXPECT_EQ(testutil::fehlerText([&] { r.RueckgabeZuruecknehmen(v5, v.Positionen[0].ID); }),
            "Rüttelplatte (Inv. RP-02) – im gewählten Zeitraum nicht verfügbar");
  // The refused reversal must not have reopened the contract.
  EXPECT_EQ(r.VertragLaden(v5).Status, "returned");
  r.Stornieren(v6);
  // With the other contract cancelled the item is free again, so the same call now succeeds and
  // clears the end date and the return.
  r.RueckgabeZuruecknehmen(v5, v.Positionen[0].ID);
  v = r.VertragLaden(v5);
  EXPECT_EQ(v.Status, "active");
  EXPECT_EQ(v.Ende, "");
  EXPECT_TRUE(v.Positionen[0].Rueckgabe.empty());

  // Correcting an issue date onto another rental of the item is refused.
  const int64_t v7 = r.VertragAnlegen(2, kopf("2026-03-01", "2026-03-10"), {pos(s.stueck, s.e1)}, 0);
  r.Ausgeben(v7, "2026-03-01");
  r.Zurueckgeben(v7, {}, "2026-03-10", "", false);
  const int64_t l7 = r.VertragLaden(v7).Positionen[0].ID;
  // The return stands at 10 March, so an issue on the 11th would come after it.
  EXPECT_EQ(testutil::fehlerText([&] { r.AusgabeKorrigieren(v7, l7, "2026-03-11"); }), "die Rückgabe liegt vor der Ausgabe");
  EXPECT_EQ(testutil::fehlerText([&] { r.AusgabeKorrigieren(v7, l7, "morgen"); }), "bitte ein gültiges Datum angeben");
  // Moves the start of the line itself, from which the rental days are counted.
  r.AusgabeKorrigieren(v7, l7, "2026-03-02");
  EXPECT_EQ(r.VertragLaden(v7).Positionen[0].Beginn, "2026-03-02");

  // Fully billed and nothing held: the status step closes the contract.
  const int64_t doc = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                              "`document_date`, `status`) VALUES (2, 'invoice', 'RE-1', '2026-03-20', 'draft')")
                          .lastInsertId;
  const int64_t item =
      db.exec("INSERT INTO `document_items` (`document_id`, `name`) VALUES (?, 'Miete')", {doc}).lastInsertId;
  // A final settlement for 2 to 10 March, both days counted: 9 daily periods, exactly the
  // corrected duration of the line.
  db.exec("INSERT INTO `rental_settlements` (`contract_id`, `line_id`, `document_id`, `document_item_id`, "
          "`period_from`, `period_to`, `periods`, `is_final`) VALUES (?, ?, ?, ?, '2026-03-02', '2026-03-10', 9, 1)",
          {v7, l7, doc, item});
  r.StatusFortschreiben(v7);
  EXPECT_EQ(r.VertragLaden(v7).Status, "returned");  // a draft is still open
  // Even a draft invoice blocks the cancellation of the contract.
  EXPECT_EQ(testutil::fehlerText([&] { r.Stornieren(v7); }),
            "zum Mietvorgang gibt es Rechnungen – bitte diese zuerst stornieren bzw. löschen");
  // The line is settled for good, so taking back its return would contradict the invoice.
  EXPECT_EQ(testutil::fehlerText([&] { r.RueckgabeZuruecknehmen(v7, l7); }),
            "die Position ist schlussabgerechnet – bitte zuerst die Rechnung stornieren");
  // Leaving the draft state is the only change between the two status steps, so it alone explains
  // the move to closed.
  db.exec("UPDATE `documents` SET `status` = 'open' WHERE `id` = ?", {doc});
  r.StatusFortschreiben(v7);
  EXPECT_EQ(r.VertragLaden(v7).Status, "closed");

  // Deletion: only reserved or cancelled, never with deposit bookings.
  EXPECT_EQ(testutil::fehlerText([&] { r.Loeschen(v5); }),
            "nur Reservierungen und stornierte Mietvorgänge lassen sich löschen");
  // This contract is cancelled and could be deleted by its status. The booking is marked as
  // cancelled too and still blocks the deletion.
  db.exec("INSERT INTO `rental_deposit_bookings` (`contract_id`, `kind`, `amount`, `booking_date`, `is_cancelled`) "
          "VALUES (?, 'received', 50, '2026-03-19', 1)",
          {v6});
  EXPECT_EQ(testutil::fehlerText([&] { r.Loeschen(v6); }),
            "zum Mietvorgang gibt es Kautionsbuchungen – er bleibt als Nachweis erhalten (stornieren genügt)");
  r.Loeschen(v1);
  EXPECT_THROW(r.VertragLaden(v1), db::NoRows);
  // The lines have to go with their contract.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `rental_lines` WHERE `contract_id` = ?", {v1}), 0);
  (void)v2;
}

TEST(MieteLebenszyklus, SQLite) {
  testutil::SQLiteScratch s;
  lebenszyklus(s.db);
}

TEST(MieteLebenszyklus, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  lebenszyklus(scratch.db);
}

// Eight threads ask for the same item on the same day: one contract gets it.
TEST(MieteLebenszyklus, GleichzeitigEinExemplarMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  // Seeding happens before the first thread starts, so all of them find the same free item.
  const Stamm s = anlegen(scratch.db);
  Repository r(scratch.db);
  // The threads count in parallel, so plain integers would be a data race.
  std::atomic<int> ok{0}, belegt{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      // An exception that leaves a thread function ends the whole process. The expected refusal is
      // therefore caught here, and any other error type would stop the test run.
      try {
        // Start and end on the same day make a valid rental of one day.
        r.VertragAnlegen(2, kopf("2026-05-04", "2026-05-04"), {pos(s.stueck, s.e1)}, 0);
        ++ok;
      } catch (const NichtVerfuegbar&) {
        ++belegt;
      }
    });
  // The threads hold references to locals of this test, so they must finish before the counters
  // are read and the scratch database goes away.
  for (auto& th : t) th.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(belegt, 7);
  // The counters only show what the callers saw; this asks the database whether a loser has left a
  // line behind.
  EXPECT_EQ(testutil::zahl(scratch.db, "SELECT COUNT(*) FROM `rental_lines` WHERE `item_id` = ?", {s.e1}), 1);
}

}  // namespace
}  // namespace kh::miete
