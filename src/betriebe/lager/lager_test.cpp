/*
 * Books stock against a fresh database and compares the written movements, balances and stored
 * quantities with worked-out results. A typical test keeps the id of the first movement a booking
 * returns, reads the rows from there with zeilenAb and lets pruefeSummen check that levels, bins
 * and batches still agree with the movements. Refused bookings go through lagerFehler, which turns
 * the exception into text, and are followed by a check that nothing was written. The checks for an
 * unreadable batch and for parallel bookings are plain functions, so that the same steps run on
 * both database fixtures.
 */
#include "betriebe/lager/lager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "betriebe/artikel/artikel_testbasis.h"
#include "money/money.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;
using testbasis::MariaFrisch;
using testbasis::zahl;

// Runs the call and returns the text of its exception. An empty result means that nothing was
// thrown, which the tables below use as the expected value for accepted input.
template <class F>
std::string lagerFehler(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// One movement reduced to what the tests compare. The batch is held by its number instead of its
// id, so expected rows can be written down before the booking runs; saldo is the balance of the
// whole warehouse, not of the bin.
struct Zeile {
  int64_t platz;
  double menge;
  double saldo;
  std::string charge;
  std::string serie;
  // Quantities and balances are doubles and compared with a tolerance far below the fourth
  // decimal, to which stock is rounded.
  bool operator==(const Zeile& o) const {
    return platz == o.platz && std::fabs(menge - o.menge) < 1e-9 && std::fabs(saldo - o.saldo) < 1e-9 &&
           charge == o.charge && serie == o.serie;
  }
};
// GoogleTest finds this operator through the type's namespace and prints readable rows when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Zeile& z) {
  return os << "{" << z.platz << ", " << z.menge << ", " << z.saldo << ", " << z.charge << ", " << z.serie << "}";
}

// The movement rows written from the given id on, in id order.
std::vector<Zeile> zeilenAb(const db::DB& db, int64_t ab) {
  // Missing bins, batches and serial numbers are read as 0 or empty text. The LEFT JOIN keeps
  // movements without a batch, which would otherwise drop out and hide a shortage booked without
  // one.
  std::vector<Zeile> out;
  for (const auto& r : db.query("SELECT COALESCE(m.`bin_id`, 0), m.`quantity`, m.`balance_after`, "
                                "COALESCE(b.`batch_number`, ''), COALESCE(m.`serial_number`, '') FROM "
                                "`stock_movements` m LEFT JOIN `stock_batches` b ON b.`id` = m.`batch_id` "
                                "WHERE m.`id` >= ? ORDER BY m.`id`",
                                {ab}))
    out.push_back({r.get<int64_t>(0), r.get<double>(1), r.get<double>(2), r.get<std::string>(3), r.get<std::string>(4)});
  return out;
}

// Every stored quantity equals the sum of its movements, and the balances
// of each variant and warehouse run in id order.
void pruefeSummen(const db::DB& db) {
  // Reservations and releases are left out of the sum because they change the reserved amount and
  // not the quantity.
  for (const auto& r : db.query("SELECT sl.`variant_id`, sl.`warehouse_id`, sl.`quantity`, (SELECT "
                                "COALESCE(SUM(m.`quantity`), 0) FROM `stock_movements` m WHERE m.`variant_id` = "
                                "sl.`variant_id` AND m.`warehouse_id` = sl.`warehouse_id` AND m.`movement_type` NOT IN "
                                "('reservation', 'release')) FROM `stock_levels` sl"))
    EXPECT_NEAR(r.get<double>(2), r.get<double>(3), 1e-6) << "Lager " << r.get<int64_t>(1);
  for (const auto& r : db.query("SELECT s.`bin_id`, s.`quantity`, (SELECT COALESCE(SUM(m.`quantity`), 0) FROM "
                                "`stock_movements` m WHERE m.`variant_id` = s.`variant_id` AND m.`bin_id` = "
                                "s.`bin_id`) FROM `stock_bin_levels` s"))
    EXPECT_NEAR(r.get<double>(1), r.get<double>(2), 1e-6) << "Platz " << r.get<int64_t>(0);
  for (const auto& r : db.query("SELECT b.`id`, b.`quantity`, (SELECT COALESCE(SUM(m.`quantity`), 0) FROM "
                                "`stock_movements` m WHERE m.`batch_id` = b.`id`) FROM `stock_batches` b"))
    EXPECT_NEAR(r.get<double>(1), r.get<double>(2), 1e-6) << "Charge " << r.get<int64_t>(0);
  // Running balance per variant and warehouse, rebuilt from the movements alone.
  std::map<std::pair<int64_t, int64_t>, double> lauf;
  for (const auto& r : db.query("SELECT `variant_id`, `warehouse_id`, `movement_type`, `quantity`, `balance_after` "
                                "FROM `stock_movements` ORDER BY `id`")) {
    auto& s = lauf[{r.get<int64_t>(0), r.get<int64_t>(1)}];
    std::string typ = r.get<std::string>(2);
    // A reservation or release row leaves the running value alone but is still compared below, so
    // it has to carry the balance that held before it.
    if (typ != "reservation" && typ != "release") s = money::RoundN(s + r.get<double>(3), 4);
    EXPECT_NEAR(r.get<double>(4), s, 1e-6) << "Saldo der Bewegung";
  }
}

// --- bookings -------------------------------------------------------------------

struct LagerAufbau {
  // Ids of the warehouse and its two bins, needed because the expected rows name bins by id.
  int64_t lager, a, b;
  testbasis::NeuerArtikel art;
};

// Level 10 with bin A (default place of the article, 3) and bin B (5), so 2 unplaced.
LagerAufbau zehnMitPlaetzen(const db::DB& db) {
  LagerAufbau x;
  x.lager = testbasis::neuesLager(db, "HL");
  x.a = testbasis::neuerPlatz(db, x.lager, "A");
  x.b = testbasis::neuerPlatz(db, x.lager, "B");
  x.art = testbasis::neuerArtikel(db, "S1");
  LagerplatzRepository(db).ZuordnungenSpeichern(x.art.id, {{0, x.lager, x.a, true}});
  StockRepository s(db);
  // The balance runs 3, 8, 10 through these three receipts. The last one names no bin and so
  // leaves 2 without a place, which the withdrawal tests rely on.
  s.MoveBin(x.art.variante, x.lager, x.a, "in", 3, "", 0, "", 0);
  s.MoveBin(x.art.variante, x.lager, x.b, "in", 5, "", 0, "", 0);
  s.Move(x.art.variante, x.lager, "in", 2, "", 0, "", 0);
  return x;
}

// A withdrawal without bin empties the unplaced part first, then the default place, then the other
// bins. Taking 6 from 2 + 3 + 5 takes 2, 3 and 1, with balances 8, 5 and 4. Taking 12 exceeds the
// stock of 10 by 2; that shortage joins the unplaced part, giving -4, -3 and -5 and a final
// balance of -2, while no bin falls below 0. A receipt without bin stays unplaced as a whole.
TEST(Lager, EntnahmeVerteiltUeberOhnePlatzStandardplatzUndWeitere) {
  struct Fall {
    double menge;
    std::vector<std::tuple<char, double, double>> zeilen;  // place ('0', 'A', 'B'), quantity, balance
    // Quantities left on bins A and B after the booking.
    double a, b;
  } faelle[] = {
      {-6, {{'0', -2, 8}, {'A', -3, 5}, {'B', -1, 4}}, 0, 4},
      {-12, {{'0', -4, 6}, {'A', -3, 3}, {'B', -5, -2}}, 0, 0},
      {-1.5, {{'0', -1.5, 8.5}}, 3, 5},
      {4, {{'0', 4, 14}}, 3, 5},
  };
  for (const auto& c : faelle) {
    Frisch f;
    auto x = zehnMitPlaetzen(f.db);
    StockRepository s(f.db);
    // Move returns the id of the first movement it wrote, so reading from there covers all parts
    // of a split booking and none of the setup.
    int64_t id = s.Move(x.art.variante, x.lager, c.menge < 0 ? "sale" : "in", c.menge, "invoice", 7, "", 0);
    std::vector<Zeile> soll;
    // The table uses letters because the bin ids exist only after the setup has run.
    for (auto [p, q, saldo] : c.zeilen) soll.push_back({p == 'A' ? x.a : p == 'B' ? x.b : 0, q, saldo, "", ""});
    EXPECT_EQ(zeilenAb(f.db, id), soll) << c.menge;
    EXPECT_EQ(zahl(f.db, "SELECT `quantity` FROM `stock_bin_levels` WHERE `bin_id` = ?", {x.a}), c.a);
    EXPECT_EQ(zahl(f.db, "SELECT `quantity` FROM `stock_bin_levels` WHERE `bin_id` = ?", {x.b}), c.b);
    pruefeSummen(f.db);
  }
}

// Without unplaced stock or a default place, the fullest bin goes first and equal ones follow by
// id. P2 is filled before P1 on purpose, so that going by booking order would fail. Taking 11 from
// 6 + 4 + 4 empties P3 and P1 and takes 1 from P2, with balances 8, 4 and 3.
TEST(Lager, GleichePlaetzeNachIdUndGroessereZuerst) {
  Frisch f;
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  int64_t p1 = testbasis::neuerPlatz(f.db, lager, "P1");
  int64_t p2 = testbasis::neuerPlatz(f.db, lager, "P2");
  int64_t p3 = testbasis::neuerPlatz(f.db, lager, "P3");
  auto art = testbasis::neuerArtikel(f.db, "S1");
  StockRepository s(f.db);
  s.MoveBin(art.variante, lager, p2, "in", 4, "", 0, "", 0);
  s.MoveBin(art.variante, lager, p1, "in", 4, "", 0, "", 0);
  s.MoveBin(art.variante, lager, p3, "in", 6, "", 0, "", 0);
  int64_t id = s.Move(art.variante, lager, "out", -11, "", 0, "", 0);
  std::vector<Zeile> soll = {{p3, -6, 8, "", ""}, {p1, -4, 4, "", ""}, {p2, -1, 3, "", ""}};
  EXPECT_EQ(zeilenAb(f.db, id), soll);
}

// Covers the types that treat stock or the callback differently, then bookings that have to be
// refused without a trace.
TEST(Lager, ReservierungFreigabeUndAblehnungen) {
  Frisch f;
  auto x = zehnMitPlaetzen(f.db);
  int64_t fremd = testbasis::neuesLager(f.db, "XL");
  int64_t fremdPlatz = testbasis::neuerPlatz(f.db, fremd, "F");
  StockRepository s(f.db);
  int aufrufe = 0;
  // The callback holds a reference to a local counter, so it has to be reset before the test ends;
  // a later booking would otherwise write to a dead variable.
  BestandGeaendert = [&] { ++aufrufe; };
  s.Move(x.art.variante, x.lager, "reservation", 2, "", 0, "", 0);
  // The sign does not matter for the reserved amount: 2 and -5 add up to 7. The movement keeps the
  // -5 as given, and its balance stays at 10.
  int64_t id = s.Move(x.art.variante, x.lager, "reservation", -5, "", 0, "", 0);
  EXPECT_EQ(zeilenAb(f.db, id), (std::vector<Zeile>{{0, -5, 10, "", ""}}));
  EXPECT_EQ(zahl(f.db, "SELECT `reserved` FROM `stock_levels` WHERE `variant_id` = ?", {x.art.variante}), 7);
  // Releasing 10 when 7 are reserved stops at 0 instead of going to -3.
  s.Move(x.art.variante, x.lager, "release", 10, "", 0, "", 0);
  EXPECT_EQ(zahl(f.db, "SELECT `reserved` FROM `stock_levels` WHERE `variant_id` = ?", {x.art.variante}), 0);
  // This booking does change the stock, yet the counter has to stay at 0; the adjustment after it
  // is the first one to raise it.
  s.Move(x.art.variante, x.lager, "shop_sync", -1, "", 0, "", 0);
  EXPECT_EQ(aufrufe, 0);
  s.Move(x.art.variante, x.lager, "adjustment", 1, "", 0, "", 0);
  EXPECT_EQ(aufrufe, 1);
  BestandGeaendert = nullptr;

  int64_t vorher = zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`");
  // Movement types are matched with their exact case, so "Sale" is not taken for "sale".
  EXPECT_EQ(lagerFehler([&] { s.Move(x.art.variante, x.lager, "Sale", -1, "", 0, "", 0); }),
            "unbekannter Bewegungstyp: Sale");
  // The bin exists but belongs to the other warehouse, which gives a different message from the
  // unknown bin below.
  EXPECT_EQ(lagerFehler([&] { s.MoveBin(x.art.variante, x.lager, fremdPlatz, "in", 1, "", 0, "", 0); }),
            "Lagerplatz " + std::to_string(fremdPlatz) + " gehört nicht zum gewählten Lagerort");
  EXPECT_EQ(lagerFehler([&] { s.MoveBin(x.art.variante, x.lager, 99999, "in", 1, "", 0, "", 0); }),
            "Lagerplatz 99999 nicht gefunden");
  EXPECT_EQ(lagerFehler([&] { s.bewegen(nullptr, x.art.variante, x.lager, 0, false, "in", 1, "", 0, "", 0, {}); }),
            "Transaktion fehlt");
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`"), vorher);
  pruefeSummen(f.db);
}

// Batches leave by best-before date, and those without a date come last, even though P was
// received first here. Taking 6 gives R 2, Q 2 and P 2. A named batch goes first and the rest
// follows the usual order: P gives its 5, then R gives 1. Taking 12 from 9 books the missing 3 as
// a part without a batch.
TEST(Lager, ChargenErstAblaufendeZuerst) {
  struct Fall {
    std::string charge;
    double menge;
    std::vector<std::pair<std::string, double>> soll;
  } faelle[] = {
      {"", -6, {{"R", -2}, {"Q", -2}, {"P", -2}}},
      {"P", -6, {{"P", -5}, {"R", -1}}},
      {"", -12, {{"R", -2}, {"Q", -2}, {"P", -5}, {"", -3}}},
  };
  for (const auto& c : faelle) {
    Frisch f;
    int64_t lager = testbasis::neuesLager(f.db, "HL");
    auto art = testbasis::neuerArtikel(f.db, "C1", true);
    StockRepository s(f.db);
    // Receives one batch per call, with the order of the calls setting the order of receipt.
    auto ein = [&](const std::string& ch, const std::string& mhd, double q) {
      Spur sp;
      sp.Charge = ch;
      sp.MHD = mhd;
      s.MoveBinSpur(art.variante, lager, 0, false, "in", q, "", 0, "", 0, sp);
    };
    ein("P", "", 5);
    ein("Q", "2026-06-01", 2);
    ein("R", "2026-03-01", 2);
    Spur sp;
    // An empty batch leaves the choice to the booking; a name only moves that batch to the front.
    sp.Charge = c.charge;
    int64_t id = s.MoveBinSpur(art.variante, lager, 0, true, "sale", c.menge, "invoice", 1, "", 0, sp);
    std::vector<std::pair<std::string, double>> ist;
    for (const auto& z : zeilenAb(f.db, id)) ist.emplace_back(z.charge, z.menge);
    EXPECT_EQ(ist, c.soll) << c.charge << c.menge;
    pruefeSummen(f.db);
  }
}

// A batch number stands for one best-before date, so a second receipt under the same number with
// another date is refused. A withdrawal naming a batch the warehouse does not have is refused as
// well, instead of falling back to other batches.
TEST(Lager, ChargeMitAnderemMhdUndUnbekannteChargeAendernNichts) {
  Frisch f;
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  auto art = testbasis::neuerArtikel(f.db, "C1", true, false, true);
  StockRepository s(f.db);
  Spur sp;
  sp.Charge = "L-17";
  sp.MHD = "2026-05-01";
  s.MoveBinSpur(art.variante, lager, 0, false, "in", 3, "", 0, "", 0, sp);
  int64_t vorher = zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`");
  // The batch number stays L-17 from the first receipt; only the date changes.
  sp.MHD = "2026-06-01";
  EXPECT_EQ(lagerFehler([&] { s.MoveBinSpur(art.variante, lager, 0, false, "in", 1, "", 0, "", 0, sp); }),
            "die Charge L-17 hat bereits das MHD 01.05.2026");
  sp.Charge = "GIBTS-NICHT";
  sp.MHD = "";
  EXPECT_EQ(lagerFehler([&] { s.MoveBinSpur(art.variante, lager, 0, true, "sale", -1, "", 0, "", 0, sp); }),
            "die Charge ist in diesem Lagerort nicht vorhanden");
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`"), vorher);
  // The level is checked besides the movement count, since a refused booking could also leave a
  // changed quantity behind.
  EXPECT_EQ(zahl(f.db, "SELECT `quantity` FROM `stock_levels`"), 3);
}

// A sale without given numbers takes the oldest ones. A return finds the numbers through the
// reference of the sale, here invoice 9, so both bookings have to carry the same type and id.
TEST(Lager, SeriennummernAeltesteZuerstUndRuecknahmeUeberReferenz) {
  Frisch f;
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  auto art = testbasis::neuerArtikel(f.db, "SN1", false, true);
  StockRepository s(f.db);
  Spur ein;
  // Mixes all the separators, with a blank after the comma that must not become part of S4.
  ein.Seriennummern = NormalisiereSeriennummern("S1;S2\nS3, S4");
  ASSERT_EQ(ein.Seriennummern.size(), 4u);
  s.MoveBinSpur(art.variante, lager, 0, false, "in", 4, "", 0, "", 0, ein);
  int64_t id = s.Move(art.variante, lager, "sale", -2, "invoice", 9, "", 0);
  auto z = zeilenAb(f.db, id);
  // ASSERT stops the test here if the count is wrong; the indexing below would otherwise read past
  // the end.
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0].serie, "S1");
  EXPECT_EQ(z[1].serie, "S2");
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_serials` WHERE `status` = 'in_stock'"), 2);
  // The cancellation brings back exactly these numbers; a second finds none left.
  id = s.Move(art.variante, lager, "return", 2, "invoice", 9, "", 0);
  z = zeilenAb(f.db, id);
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0].serie, "S1");
  EXPECT_EQ(z[1].serie, "S2");
  // Both numbers of invoice 9 are back already, so this return is booked without a serial number
  // instead of being refused.
  id = s.Move(art.variante, lager, "return", 1, "invoice", 9, "", 0);
  z = zeilenAb(f.db, id);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].serie, "");

  Spur falsch;
  // S9 was never received and cannot be sold, while S3 has not left the stock and cannot be
  // received again.
  falsch.Seriennummern = {"S9"};
  EXPECT_EQ(lagerFehler([&] { s.MoveBinSpur(art.variante, lager, 0, true, "sale", -1, "", 0, "", 0, falsch); }),
            "die Seriennummer S9 ist in diesem Lagerort nicht am Lager");
  falsch.Seriennummern = {"S3"};
  EXPECT_EQ(lagerFehler([&] { s.MoveBinSpur(art.variante, lager, 0, false, "in", 1, "", 0, "", 0, falsch); }),
            "die Seriennummer S3 ist bereits am Lager");
  pruefeSummen(f.db);
}

// A serial number that is in stock again (received anew meanwhile) cannot
// come back with a return: the return is refused, nothing is booked.
TEST(Lager, RuecknahmeMitBelegterSeriennummerAbgelehnt) {
  // The sale takes S1 as the oldest number, and the new receipt without a reference then puts it
  // back in stock. The return for invoice 9 would add S1 a second time.
  Frisch f;
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  auto art = testbasis::neuerArtikel(f.db, "SN1", false, true);
  StockRepository s(f.db);
  Spur ein;
  ein.Seriennummern = {"S1", "S2"};
  s.MoveBinSpur(art.variante, lager, 0, false, "in", 2, "", 0, "", 0, ein);
  s.Move(art.variante, lager, "sale", -1, "invoice", 9, "", 0);  // S1 leaves
  Spur wieder;
  wieder.Seriennummern = {"S1"};
  s.MoveBinSpur(art.variante, lager, 0, false, "in", 1, "", 0, "", 0, wieder);
  const int64_t bewegungen = zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`");
  EXPECT_EQ(lagerFehler([&] { s.Move(art.variante, lager, "return", 1, "invoice", 9, "", 0); }),
            "Rücknahme nicht möglich: die Seriennummer S1 ist bereits am Lager");
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`"), bewegungen);
  // Two received, one sold and one received again make 2; a return that slipped through would show
  // as 3.
  EXPECT_EQ(zahl(f.db, "SELECT `quantity` FROM `stock_levels`"), 2);
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_serials` WHERE `status` = 'in_stock'"), 2);
}

// When the tracking features cannot be read, the call has to fail with the cause. Returning them
// as unset would let tracked goods be booked without batch or serial number.
TEST(Lager, UnlesbareSpurpflicht) {
  Frisch f;
  const auto charge = testbasis::neuerArtikel(f.db, "CH1", true);
  StockRepository s(f.db);
  ASSERT_TRUE(s.Merkmale(charge.variante).Charge);
  // Renaming the table forces a read error without losing its content.
  f.db.exec("ALTER TABLE `products` RENAME TO `products_weg`");
  std::string meldung;
  try {
    s.Merkmale(charge.variante);
  } catch (const std::exception& e) {
    meldung = e.what();
  }
  // Renamed back before the check, so the database is whole again whatever the message says.
  f.db.exec("ALTER TABLE `products_weg` RENAME TO `products`");
  // Only the start is compared, because the cause behind it is the text of the database.
  EXPECT_THAT(meldung, ::testing::StartsWith("Chargen- und Seriennummernpflicht des Artikels konnte nicht gelesen werden: "));
}

// Calls the check directly, without booking anything. Receipts need exactly as many serial numbers
// as pieces, while withdrawals may also name none and leave the choice to the booking. A batch of
// blanks counts as missing, 101 characters exceed the limit of 100, and dates must exist in the
// calendar: 2026-02-30 does not, but 2028-02-29 does because 2028 is a leap year.
TEST(Lager, SpurPruefung) {
  Frisch f;
  auto serie = testbasis::neuerArtikel(f.db, "SN1", false, true);
  auto charge = testbasis::neuerArtikel(f.db, "CH1", true);
  auto mhd = testbasis::neuerArtikel(f.db, "MH1", false, false, true);
  StockRepository s(f.db);
  struct Fall {
    int64_t variante;
    bool eingang;
    double menge;
    std::string charge, mhd;
    std::vector<std::string> serien;
    std::string fehler;
  } faelle[] = {
      {serie.variante, true, 2.5, "", "", {}, "Artikel mit Seriennummern werden nur in ganzen Stück gebucht"},
      {serie.variante, true, 3, "", "", {"A", "B"}, "bitte genau 3 Seriennummer(n) angeben (angegeben: 2)"},
      {serie.variante, false, -3, "", "", {"A"}, "bitte keine oder genau 3 Seriennummer(n) angeben (angegeben: 1)"},
      {serie.variante, false, -3, "", "", {}, ""},
      {charge.variante, true, 1, " ", "", {}, "bitte die Charge angeben – der Artikel wird mit Chargen geführt"},
      {mhd.variante, true, 1, "", "", {}, "bitte das MHD angeben – der Artikel wird mit Mindesthaltbarkeit geführt"},
      {mhd.variante, true, 1, "", "2026-02-30", {}, "das MHD ist kein gültiges Datum"},
      {mhd.variante, true, 1, "", "2028-02-29", {}, ""},
      {charge.variante, true, 1, std::string(101, 'x'), "", {}, "die Chargennummer ist zu lang (höchstens 100 Zeichen)"},
  };
  for (const auto& c : faelle) {
    Spur sp;
    sp.Charge = c.charge;
    sp.MHD = c.mhd;
    sp.Seriennummern = c.serien;
    EXPECT_EQ(lagerFehler([&] { s.SpurPruefen(c.variante, c.eingang, c.menge, sp); }), c.fehler);
  }
  // Duplicates are found regardless of case, and the message quotes the second spelling.
  EXPECT_EQ(lagerFehler([] { NormalisiereSeriennummern("A1, a1"); }), "die Seriennummer a1 ist doppelt angegeben");
}

// A return brings its batch back; when the batch cannot be read, the return
// is refused with the cause instead of booking the goods without their batch.
void ruecknahmeMitUnlesbarerCharge(const db::DB& db) {
  // Receives 3 and sells 2 for invoice 9, so the level stands at 1 while the batch is unreadable.
  int64_t lager = testbasis::neuesLager(db, "HL");
  auto art = testbasis::neuerArtikel(db, "C1", true);
  StockRepository s(db);
  Spur sp;
  sp.Charge = "X";
  s.MoveBinSpur(art.variante, lager, 0, false, "in", 3, "", 0, "", 0, sp);
  s.Move(art.variante, lager, "sale", -2, "invoice", 9, "", 0);
  // Read without a filter because the setup creates a single batch.
  const int64_t charge = zahl(db, "SELECT `id` FROM `stock_batches`");
  const int64_t bewegungen = zahl(db, "SELECT COUNT(*) FROM `stock_movements`");
  // Renaming just this column makes reading the batch fail, while the table itself stays in place.
  db.exec("ALTER TABLE `stock_batches` RENAME COLUMN `batch_number` TO `batch_number_weg`");
  const std::string fehler = lagerFehler([&] { s.Move(art.variante, lager, "return", 2, "invoice", 9, "", 0); });
  // Has to be undone before the checks, since the repeated return and zeilenAb read this column
  // again.
  db.exec("ALTER TABLE `stock_batches` RENAME COLUMN `batch_number_weg` TO `batch_number`");
  EXPECT_THAT(fehler, ::testing::StartsWith("Charge " + std::to_string(charge) + " konnte nicht gelesen werden: "));
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `stock_movements`"), bewegungen);
  EXPECT_EQ(zahl(db, "SELECT `quantity` FROM `stock_levels`"), 1);
  // The same return goes through once the batch is readable, which shows that the refused attempt
  // left nothing behind that blocks it. The batch is back at 1 + 2 = 3.
  const int64_t id = s.Move(art.variante, lager, "return", 2, "invoice", 9, "", 0);
  auto z = zeilenAb(db, id);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].charge, "X");
  EXPECT_EQ(zahl(db, "SELECT `quantity` FROM `stock_batches`"), 3);
  pruefeSummen(db);
}

TEST(Lager, RuecknahmeMitUnlesbarerChargeAbgelehnt) {
  Frisch f;
  ruecknahmeMitUnlesbarerCharge(f.db);
}

// The rename and the rollback depend on the database, so the same steps run on MariaDB too. The
// variable srv comes from the macro.
TEST(Lager, RuecknahmeMitUnlesbarerChargeAbgelehntMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  ruecknahmeMitUnlesbarerCharge(m.db);
}

// A transfer of two pieces writes four movements: the withdrawals of A and B first, then their
// receipts at the target, with batch and serial numbers carried over.
TEST(Lager, UmlagerungNimmtChargenUndSerienMit) {
  Frisch f;
  int64_t l1 = testbasis::neuesLager(f.db, "L1");
  int64_t l2 = testbasis::neuesLager(f.db, "L2");
  int64_t p2 = testbasis::neuerPlatz(f.db, l2, "Z-01");
  auto art = testbasis::neuerArtikel(f.db, "U1", true, true);
  StockRepository s(f.db);
  Spur sp;
  sp.Charge = "X";
  sp.Seriennummern = {"A", "B", "C"};
  s.MoveBinSpur(art.variante, l1, 0, false, "in", 3, "", 0, "", 0, sp);
  // Umlagern returns no id, so the first new row is found from the highest id before the call.
  int64_t ab = zahl(f.db, "SELECT MAX(`id`) FROM `stock_movements`") + 1;
  s.Umlagern(art.variante, l1, 0, l2, p2, "  eilig ", 0, 2);
  auto z = zeilenAb(f.db, ab);
  ASSERT_EQ(z.size(), 4u);
  EXPECT_EQ(z[0].serie, "A");
  EXPECT_EQ(z[2].serie, "A");
  EXPECT_EQ(z[2].platz, p2);
  EXPECT_EQ(z[3].charge, "X");
  auto notizen = f.db.query("SELECT `notes` FROM `stock_movements` WHERE `id` >= ? ORDER BY `id`", {ab});
  // The withdrawal names the target and the receipt names the source. The blanks around the note
  // are trimmed.
  EXPECT_EQ(notizen[0].get<std::string>(0), "Umlagerung nach Lager L2 · Z-01 – eilig");
  EXPECT_EQ(notizen[3].get<std::string>(0), "Umlagerung von Lager L1 (ohne Lagerplatz) – eilig");
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_serials` WHERE `warehouse_id` = ? AND `status` = 'in_stock'", {l2}),
            2);
  EXPECT_EQ(lagerFehler([&] { s.Umlagern(art.variante, l1, 0, l1, 0, "", 0, 1); }),
            "Quelle und Ziel der Umlagerung sind gleich");
  // At four decimals 0.00004 rounds to 0, so it counts as no quantity.
  EXPECT_EQ(lagerFehler([&] { s.Umlagern(art.variante, l1, 0, l2, 0, "", 0, 0.00004); }),
            "bitte Artikel, beide Lagerstellen und eine Menge größer 0 angeben");
  // A failing receipt side leaves the withdrawal undone.
  int64_t vorher = zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`");
  // This bin lies in L1 while the transfer names L2 as its target, so the withdrawal is valid and
  // only the receipt side fails.
  int64_t fremd = testbasis::neuerPlatz(f.db, l1, "F");
  EXPECT_THAT(lagerFehler([&] { s.Umlagern(art.variante, l2, p2, l2, fremd, "", 0, 1); }),
              ::testing::HasSubstr("gehört nicht zum gewählten Lagerort"));
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`"), vorher);
  pruefeSummen(f.db);
}

// One piece lies in a central warehouse and one in the warehouse of each business. A list with one
// business reads that warehouse and the central one, so 2 rows. An empty list still reads the
// central one, which differs from giving no list at all, where all 3 are read.
TEST(Lager, LesenNurErlaubteLager) {
  Frisch f;
  int64_t b1 = testbasis::neuerBetrieb(f.db, "Eins");
  int64_t b2 = testbasis::neuerBetrieb(f.db, "Zwei");
  int64_t zentral = testbasis::neuesLager(f.db, "Z");
  int64_t l1 = testbasis::neuesLager(f.db, "B1", b1);
  int64_t l2 = testbasis::neuesLager(f.db, "B2", b2);
  auto art = testbasis::neuerArtikel(f.db, "R1", true);
  StockRepository s(f.db);
  Spur sp;
  sp.Charge = "K";
  for (int64_t l : {zentral, l1, l2}) s.MoveBinSpur(art.variante, l, 0, false, "in", 1, "", 0, "", 0, sp);
  EXPECT_EQ(s.TotalByVariant(art.variante).size(), 3u);
  EXPECT_EQ(s.TotalByVariant(art.variante, std::vector<int64_t>{b1}).size(), 2u);
  EXPECT_EQ(s.MovementsByVariant(art.variante, std::vector<int64_t>{}).size(), 1u);
  EXPECT_EQ(s.Chargen(art.variante, std::vector<int64_t>{b2}).size(), 2u);
  EXPECT_EQ(s.MovementsByVariant(art.variante).front().Charge(), "K");
}

// Deleting a business is refused as soon as one of its warehouses has movements, and those must
// survive. Without movements the business goes together with its warehouse, which leaves 1 of the
// 2.
TEST(Lager, BetriebMitLagerbewegungenBleibt) {
  Frisch f;
  int64_t mit = testbasis::neuerBetrieb(f.db, "Mit");
  int64_t ohne = testbasis::neuerBetrieb(f.db, "Ohne");
  int64_t l1 = testbasis::neuesLager(f.db, "M", mit);
  testbasis::neuesLager(f.db, "O", ohne);
  auto art = testbasis::neuerArtikel(f.db, "B1");
  StockRepository(f.db).Move(art.variante, l1, "in", 2, "", 0, "", 0);
  EXPECT_EQ(lagerFehler([&] { Repository(f.db).Delete(mit); }),
            "Betrieb hat 1 Lagerbewegungen und kann nicht gelöscht werden. Deaktivieren statt löschen.");
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `stock_movements`"), 1);
  Repository(f.db).Delete(ohne);
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `warehouses`"), 1);
}

// --- concurrency ----------------------------------------------------------------

// Eight threads book one variant at once: receipts on bins, spread
// withdrawals, sales of a batch- and serial-tracked article and transfers in
// both directions. Nothing may be lost or booked twice.
void achtFaeden(const db::DB& db) {
  // Eight threads with six rounds each make 48 bookings. In every round the eight values of t hit
  // each case twice, so each case runs 12 times.
  int64_t l1 = testbasis::neuesLager(db, "L1");
  int64_t l2 = testbasis::neuesLager(db, "L2");
  int64_t a = testbasis::neuerPlatz(db, l1, "A");
  int64_t b = testbasis::neuerPlatz(db, l1, "B");
  auto art = testbasis::neuerArtikel(db, "P1", true, true);
  StockRepository s(db);
  // Opening stock: 80 serial numbers in batch X, all in L1.
  Spur sp;
  sp.Charge = "X";
  for (int i = 0; i < 80; ++i) sp.Seriennummern.push_back("N" + std::to_string(i));
  // All opening stock lies on bin A, while the receipts of the threads go to bin B.
  s.MoveBinSpur(art.variante, l1, a, false, "in", 80, "", 0, "", 0, sp);

  std::atomic<int> fehler{0};
  // Numbers from M1000 on do not collide with N0 to N79, and the atomic counter gives each receipt
  // its own.
  std::atomic<int> naechste{1000};
  std::vector<std::thread> faeden;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t; everything else
    // is shared by reference, and the threads are joined before it goes out of scope.
    faeden.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        try {
          switch ((t + i) % 4) {
            case 0: {
              Spur e;
              e.Charge = "X";
              e.Seriennummern = {"M" + std::to_string(naechste++)};
              s.MoveBinSpur(art.variante, l1, b, false, "in", 1, "", 0, "", 0, e);
              break;
            }
            case 1:
              // The reference t * 100 + i differs for every sale, since i stays below 100.
              s.Move(art.variante, l1, "sale", -2, "invoice", t * 100 + i, "", 0);
              break;
            case 2:
              s.Umlagern(art.variante, l1, 0, l2, 0, "", 0, 1);
              break;
            case 3:
              // L2 starts empty, so this transfer may run before any goods have arrived there; the
              // test still expects it to go through without an error.
              s.Umlagern(art.variante, l2, 0, l1, 0, "", 0, 1);
              break;
          }
        } catch (const std::exception& e) {
          // Caught inside the thread, because an exception leaving a thread function would end the
          // whole process. Any failure counts, including a lock conflict that reaches the caller.
          ++fehler;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(fehler.load(), 0);
  pruefeSummen(db);
  // No serial number left twice, and every number out has left exactly once more than it came back.
  auto doppelt = db.query(
      "SELECT `serial_number`, SUM(CASE WHEN `quantity` < 0 THEN 1 ELSE 0 END) - SUM(CASE WHEN `quantity` > 0 "
      "THEN 1 ELSE 0 END) FROM `stock_movements` WHERE `serial_number` IS NOT NULL AND `movement_type` <> 'transfer' "
      "GROUP BY `serial_number` HAVING SUM(CASE WHEN `quantity` < 0 THEN 1 ELSE 0 END) - SUM(CASE WHEN `quantity` > "
      "0 THEN 1 ELSE 0 END) > 0");
  // A number sold once has one receipt and one sale, so its difference is 0, and one still in
  // stock has -1. Only a number sold more often than received comes out above 0. Transfers are
  // left out because they write each number once with either sign.
  EXPECT_TRUE(doppelt.empty());
  double imLager = zahl(db, "SELECT SUM(`quantity`) FROM `stock_levels`");
  // Every piece was received with a serial number, so the numbers in stock have to match the
  // quantity over both warehouses.
  EXPECT_NEAR(zahl(db, "SELECT COUNT(*) FROM `stock_serials` WHERE `status` = 'in_stock'"), imLager, 1e-9);
  // Each serial number in stock sits in the warehouse its last movement took it to.
  for (const auto& r : db.query("SELECT s.`serial_number`, s.`warehouse_id`, (SELECT m.`warehouse_id` FROM "
                                "`stock_movements` m WHERE m.`serial_number` = s.`serial_number` ORDER BY m.`id` "
                                "DESC LIMIT 1) FROM `stock_serials` s WHERE s.`status` = 'in_stock'"))
    EXPECT_EQ(r.get<int64_t>(1), r.get<int64_t>(2)) << r.get<std::string>(0);
  // Transfers are booked whole: every transfer withdrawal has its receipt.
  EXPECT_NEAR(zahl(db, "SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_movements` WHERE `movement_type` = 'transfer'"),
              0, 1e-9);
  // The opening 80 plus 12 receipts of 1 minus 12 sales of 2 leave 68. Transfers only shift stock
  // between L1 and L2 and do not change the sum.
  EXPECT_NEAR(imLager, 80 + 12 - 24, 1e-9);
}

TEST(LagerNebenlaeufig, AchtFaedenSQLite) {
  Frisch f;
  achtFaeden(f.db);
}

// Repeats the parallel bookings on MariaDB, where transactions and locks behave differently from
// SQLite.
TEST(LagerNebenlaeufig, AchtFaedenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  achtFaeden(m.db);
}

}  // namespace
}  // namespace kh::betriebe
