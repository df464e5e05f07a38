/*
 * Books three receipts through GoodsReceiptRepository and reads them back, first as one whole
 * receipt and then as filtered, paged lists. Both tests pass a fresh database to the same routine,
 * so SQLite and MariaDB have to give identical results. The ids returned while booking serve as
 * the expected values of the later reads, so the booking order and the header changes between the
 * calls matter.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/wareneingang.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;
using testbasis::MariaFrisch;

// Leaves date and supplier unset, since the header given to AddGoodsReceipts carries them. A
// warehouse of 0 goes with a split that names the warehouses itself.
GoodsReceiptInput lesePosition(const testbasis::NeuerArtikel& a, int64_t lager, double menge, double preis) {
  GoodsReceiptInput in;
  in.ProductID = a.id;
  in.VariantID = a.variante;
  in.WarehouseID = lager;
  in.Quantity = menge;
  in.UnitCostNet = preis;
  return in;
}

// Keeps the order of the page, so a comparison checks the sorting as well as the hits.
std::vector<int64_t> eingangIDs(const WareneingangSeite& s) {
  std::vector<int64_t> out;
  for (const auto& w : s.Eingaenge) out.push_back(w.ID);
  return out;
}

// Three receipts: A (three positions, one split over two places, one with
// a batch, one with serial numbers) into L1, B into L2, and an older C.
void eingaengeLesen(const db::DB& db) {
  int64_t l1 = testbasis::neuesLager(db, "L1"), l2 = testbasis::neuesLager(db, "L2");
  int64_t platz = testbasis::neuerPlatz(db, l2, "A");
  auto w1 = testbasis::neuerArtikel(db, "W1");
  auto w2 = testbasis::neuerArtikel(db, "W2", true, false, true);
  auto w3 = testbasis::neuerArtikel(db, "W3", false, true);
  auto w4 = testbasis::neuerArtikel(db, "W4");
  int64_t kontakt = db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`) VALUES "
                            "('K1', 'Lieferant GmbH', '', '')")
                        .lastInsertId;
  GoodsReceiptRepository repo(db);
  GoodsReceiptInput kopf;
  kopf.ReceivedDate = "2026-03-01";
  kopf.SupplierContactID = kontakt;
  kopf.Reference = "LS-7";
  auto p1 = lesePosition(w1, 0, 5, 2.345);
  // The quantities of the split have to add up to the position's: 2 + 3 = 5. A place of 0 means
  // the warehouse without a place.
  p1.Aufteilung = {{l1, 0, 2}, {l2, platz, 3}};
  auto p2 = lesePosition(w2, l1, 4, 1);
  p2.Spur.Charge = "L-17";
  p2.Spur.MHD = "2026-05-01";
  p2.Notes = "Kühlware";
  auto p3 = lesePosition(w3, l1, 2, 10);
  p3.Spur.Seriennummern = {"S1", "S2"};
  int64_t a = repo.AddGoodsReceipts({p1, p2, p3}, kopf);
  // Clears the supplier too; otherwise B and C would also match the "GmbH" filter below.
  kopf = {};
  kopf.ReceivedDate = "2026-03-05";
  kopf.Reference = "LS-8";
  int64_t b = repo.AddGoodsReceipts({lesePosition(w4, l2, 1, 3)}, kopf);
  // Booked last but dated first, so the expected order b, a, c can only come from the date, not
  // from the id.
  kopf.ReceivedDate = "2026-02-01";
  kopf.Reference = "ALT";
  int64_t c = repo.AddGoodsReceipts({lesePosition(w4, l1, 1, 3)}, kopf);

  // Any row of a receipt gives the whole receipt.
  auto we = repo.Wareneingang(a + 2);
  // The returned id is that of the first row; a + 2 is the row of the third position.
  EXPECT_EQ(we.ID, a);
  EXPECT_EQ(we.Datum, "2026-03-01");
  EXPECT_EQ(we.Lieferant, "Lieferant GmbH");
  EXPECT_EQ(we.Referenz, "LS-7");
  EXPECT_EQ(we.SupplierContactID, kontakt);
  EXPECT_TRUE(std::regex_match(we.ErfasstAm, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << we.ErfasstAm;
  ASSERT_EQ(we.Zeilen.size(), 3u);
  EXPECT_EQ(we.Zeilen[0].SKU, "W1-DEF");
  EXPECT_EQ(we.Zeilen[0].Einheit, "Stück");
  EXPECT_EQ(we.Zeilen[0].EinlagerungText(), "Lager L1 (ohne Platz): 2 Stück; Lager L2 · A: 3 Stück");
  EXPECT_EQ(we.Zeilen[0].SpurText, "");
  EXPECT_EQ(we.Zeilen[1].EinlagerungText(), "Lager L1");
  EXPECT_EQ(we.Zeilen[1].SpurText, "Charge L-17 MHD 01.05.2026");
  EXPECT_EQ(we.Zeilen[1].Notes.value_or(""), "Kühlware");
  EXPECT_EQ(we.Zeilen[2].SpurText, "SN: S1, S2");
  EXPECT_EQ(SpurZuWareneingang(db, a + 2), "SN: S1, S2");
  EXPECT_DOUBLE_EQ(we.Zeilen[0].Summe(), 11.73);  // 5 × 2.345 = 11.725
  // Adds up the rounded line sums, 11.73 + 4 + 20 = 35.73; the unrounded ones would give 35.725.
  EXPECT_DOUBLE_EQ(we.Summe(), 11.73 + 4 + 20);
  EXPECT_DOUBLE_EQ(we.Menge(), 11);
  EXPECT_EQ(repo.EinlagerungZu(a).size(), 2u);
  EXPECT_TRUE(repo.EinlagerungZu(999999).empty());
  EXPECT_THROW(repo.Wareneingang(999999), db::NoRows);

  // The filter values are search text, from, to, page, page size and warehouses. No warehouse list
  // means no restriction, an empty one finds nothing. L2 finds only B although three pieces of A
  // lie there, because the row of a split position carries the first warehouse of its split.
  struct Fall {
    const char* name;
    WareneingangFilter f;
    int64_t total;
    std::vector<int64_t> ids;
  } faelle[] = {
      {"alle, neueste zuerst", {}, 3, {b, a, c}},
      {"SKU einer Position zeigt den ganzen Eingang", {"W2", "", "", 1, 25, {}}, 1, {a}},
      {"Lieferant", {"GmbH", "", "", 1, 25, {}}, 1, {a}},
      {"Referenz", {"LS-8", "", "", 1, 25, {}}, 1, {b}},
      {"von", {"", "2026-03-01", "", 1, 25, {}}, 2, {b, a}},
      {"bis", {"", "", "2026-02-28", 1, 25, {}}, 1, {c}},
      {"Lager L2", {"", "", "", 1, 25, std::vector<int64_t>{l2}}, 1, {b}},
      {"kein Lager", {"", "", "", 1, 25, std::vector<int64_t>{}}, 0, {}},
      {"Seite 2 zu 1", {"", "", "", 2, 1, {}}, 3, {a}},
      {"Seite 0 und Größe 0", {"", "", "", 0, 0, {}}, 3, {b, a, c}},
  };
  for (const auto& f : faelle) {
    auto s = repo.Wareneingaenge(f.f);
    // Total counts all hits, not those of the page: page 2 of size 1 shows one receipt and still
    // reports 3.
    EXPECT_EQ(s.Total, f.total) << f.name;
    EXPECT_EQ(eingangIDs(s), f.ids) << f.name;
  }
  auto treffer = repo.Wareneingaenge({"W2", "", "", 1, 25, {}});
  ASSERT_EQ(treffer.Eingaenge.size(), 1u);
  EXPECT_EQ(treffer.Eingaenge[0].Zeilen.size(), 3u);
}

TEST(WareneingangLesen, ListeUndAnsichtSQLite) {
  Frisch f;
  eingaengeLesen(f.db);
}

TEST(WareneingangLesen, ListeUndAnsichtMariaDB) {
  // Has to come first, as it provides the srv that the database is built from.
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  eingaengeLesen(m.db);
}

}  // namespace
}  // namespace kh::betriebe
