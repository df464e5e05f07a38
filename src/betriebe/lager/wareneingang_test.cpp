/*
 * Books goods receipts and checks what they leave in the tables: the moving average cost, the
 * stock movements of a split delivery, the supplier entry, and nothing at all when one position is
 * refused. Each test starts from its own fresh database, which is why several queries count or
 * read a table without a condition. The last routine books from eight threads at once and runs on
 * SQLite and MariaDB alike.
 */
#include "betriebe/lager/wareneingang.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "betriebe/artikel/artikel_testbasis.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;
using testbasis::MariaFrisch;
using testbasis::zahl;

// Returns an empty string when nothing is thrown, so a booking that wrongly goes through fails the
// comparison with the expected message.
template <class F>
std::string eingangFehler(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Sets the date itself, because AddGoodsReceipt is called without a header.
GoodsReceiptInput position(const testbasis::NeuerArtikel& a, int64_t lager, double menge, double preis) {
  GoodsReceiptInput in;
  in.ProductID = a.id;
  in.VariantID = a.variante;
  in.WarehouseID = lager;
  in.Quantity = menge;
  in.UnitCostNet = preis;
  in.ReceivedDate = "2026-03-01";
  return in;
}

TEST(Wareneingang, GleitenderDurchschnitt) {
  // Second case: (10 × 2 + 5 × 3.5) / 15 = 2.5. A missing old price counts as 0: (0 + 10 × 4) / 20
  // = 2. Negative old stock has no weight, so the new price stands alone: weighting -5 at 10 with
  // 6 at 12 would give 22, expected is 12. The first case shows the rounding to four decimals.
  struct Fall {
    double altBestand;
    std::optional<double> altPreis;
    double menge, preis, soll;
  } faelle[] = {
      {0, std::nullopt, 3, 2.12345, 2.1235},
      {10, 2.0, 5, 3.5, 2.5},
      {10, std::nullopt, 10, 4, 2},
      {-8, 9.0, 5, 3, 3},
      {-5, 10.0, 6, 12, 12},
  };
  Frisch f;
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  GoodsReceiptRepository repo(f.db);
  int n = 0;
  for (const auto& c : faelle) {
    // A new article for each case, so that stock and average of the case before do not enter the
    // next one.
    auto a = testbasis::neuerArtikel(f.db, "W" + std::to_string(++n));
    if (c.altBestand != 0) StockRepository(f.db).Move(a.variante, lager, "adjustment", c.altBestand, "", 0, "", 0);
    // Written directly and after the stock movement, so the receipt starts from exactly this
    // price, null included.
    f.db.exec("UPDATE `product_variants` SET `cost_price` = ? WHERE `id` = ?", {c.altPreis, a.variante});
    auto r = repo.AddGoodsReceipt(position(a, lager, c.menge, c.preis));
    EXPECT_DOUBLE_EQ(r.NewAverageCost, c.soll) << n;
    EXPECT_DOUBLE_EQ(zahl(f.db, "SELECT `cost_price` FROM `product_variants` WHERE `id` = ?", {a.variante}), c.soll);
    EXPECT_DOUBLE_EQ(zahl(f.db, "SELECT `cost_price` FROM `products` WHERE `id` = ?", {a.id}), c.soll);
  }
}

TEST(Wareneingang, AufteilungLieferantUndSpur) {
  Frisch f;
  int64_t l1 = testbasis::neuesLager(f.db, "L1");
  int64_t l2 = testbasis::neuesLager(f.db, "L2");
  int64_t p2 = testbasis::neuerPlatz(f.db, l2, "A");
  auto a = testbasis::neuerArtikel(f.db, "W1", false, true);
  // Without a company the supplier's name is put together from first and last name.
  int64_t kontakt =
      f.db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`) VALUES ('K1', '', 'Erika', 'Muster')").lastInsertId;
  GoodsReceiptRepository repo(f.db);
  auto in = position(a, 0, 5, 2);
  in.SupplierContactID = kontakt;
  in.Reference = "LS-1";
  // The entry with quantity 0 is passed over; it adds neither a movement nor an error, unlike the
  // negative one further down.
  in.Aufteilung = {{l1, 0, 2}, {l2, p2, 3}, {l1, 0, 0}};
  // One number for each piece, handed out in the order of the split: S1 and S2 go to L1, S3 to S5
  // to the place in L2.
  in.Spur.Seriennummern = {"S1", "S2", "S3", "S4", "S5"};
  auto r = repo.AddGoodsReceipt(in);
  EXPECT_EQ(r.SupplierName, "Erika Muster");
  // The receipt row holds one warehouse only, the first of the split.
  EXPECT_EQ(zahl(f.db, "SELECT `warehouse_id` FROM `goods_receipts` WHERE `id` = ?", {r.ID}), l1);
  auto rows = f.db.query("SELECT `warehouse_id`, COALESCE(`bin_id`, 0), `serial_number`, `notes` FROM "
                         "`stock_movements` WHERE `reference_type` = 'goods_receipt' AND `reference_id` = ? ORDER BY "
                         "`id`",
                         {r.ID});
  // An article with serial numbers gets one movement per piece, hence five rows and not two.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].get<std::string>(2), "S2");
  EXPECT_EQ(rows[2].get<int64_t>(0), l2);
  EXPECT_EQ(rows[2].get<int64_t>(1), p2);
  EXPECT_EQ(rows[2].get<std::string>(2), "S3");
  EXPECT_EQ(rows[0].get<std::string>(3), "Wareneingang LS-1 / Erika Muster");
  auto lief = f.db.queryRow("SELECT `supplier_name`, `purchase_price_net`, `notes` FROM `product_suppliers`");
  EXPECT_EQ(lief.get<std::string>(0), "Erika Muster");
  EXPECT_EQ(lief.get<std::string>(2), "Automatisch aus Wareneingang übernommen.");

  in.Aufteilung = {{l1, 0, 2}, {l2, 0, 2}};
  EXPECT_EQ(eingangFehler([&] { repo.AddGoodsReceipt(in); }), "die Einlagerung (4) muss der Menge (5) entsprechen");
  // The sign is checked before the sum, so the message is not the one about -1 against 5.
  in.Aufteilung = {{l1, 0, -1}};
  EXPECT_EQ(eingangFehler([&] { repo.AddGoodsReceipt(in); }),
            "bitte für jede Einlagerung einen Lagerort und eine positive Menge angeben");
}

TEST(Wareneingang, DritteFehlerhaftePositionLaesstNichtsZurueck) {
  Frisch f;
  int64_t lager = testbasis::neuesLager(f.db, "HL");
  auto a = testbasis::neuerArtikel(f.db, "W1");
  auto b = testbasis::neuerArtikel(f.db, "W2", true);
  auto fremd = testbasis::neuerArtikel(f.db, "W3");
  int64_t kontakt = f.db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`) VALUES ('K2', 'Lieferant GmbH', '', '')").lastInsertId;
  GoodsReceiptRepository repo(f.db);
  GoodsReceiptInput kopf;
  kopf.ReceivedDate = "2026-03-02";
  kopf.SupplierContactID = kontakt;
  // The first two positions are valid, so after a refused third one any row left over would be
  // theirs.
  auto p1 = position(a, lager, 2, 3);
  auto p2 = position(b, lager, 1, 4);
  p2.Spur.Charge = "C-1";
  struct Fall {
    GoodsReceiptInput dritte;
    std::string fehler;
  } faelle[] = {
      {position(b, lager, 1, 1), "Position 3: bitte die Charge angeben – der Artikel wird mit Chargen geführt"},
      {[&] {
         auto p = position(a, lager, 1, 1);
         p.VariantID = fremd.variante;
         return p;
       }(),
       "Position 3: die Variante gehört nicht zum Artikel"},
      {position(a, lager, 0, 1), "Position 3: bitte Variante, Lager und eine Menge größer 0 angeben"},
      // an article that keeps no stock takes no receipt: no delivery would
      // take it out again
      {[&] {
         // Runs while the array is built, so W4 exists and has its stock keeping switched off
         // before the first booking is tried.
         auto ohne = testbasis::neuerArtikel(f.db, "W4");
         f.db.exec("UPDATE `products` SET `track_stock` = 0 WHERE `id` = ?", {ohne.id});
         return position(ohne, lager, 1, 1);
       }(),
       "Position 3: Der Artikel „Artikel W4“ führt keinen Lagerbestand – ein Wareneingang ist nur für Artikel mit "
       "Lagerführung möglich (Lagerführung im Artikel einschalten)."},
  };
  for (const auto& c : faelle) {
    EXPECT_EQ(eingangFehler([&] { repo.AddGoodsReceipts({p1, p2, c.dritte}, kopf); }), c.fehler);
    // The supplier table belongs here because the header names a supplier, for whom a completed
    // receipt adds an entry.
    for (const char* t : {"goods_receipts", "stock_movements", "stock_levels", "stock_batches", "product_suppliers"})
      EXPECT_EQ(zahl(f.db, std::string("SELECT COUNT(*) FROM `") + t + "`"), 0) << t;
    // Still null: a booked first position would have set the price to 3.
    EXPECT_FALSE(f.db.queryRow("SELECT `cost_price` FROM `product_variants` WHERE `id` = ?", {a.variante}).opt<double>(0));
  }
  // The same two positions pass without a third, so the refusals above came from the third alone.
  // The returned id is also the group id of both rows.
  int64_t erste = repo.AddGoodsReceipts({p1, p2}, kopf);
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `goods_receipts` WHERE `receipt_group_id` = ?", {erste}), 2);
  EXPECT_EQ(eingangFehler([&] { repo.AddGoodsReceipts({}, kopf); }), "bitte mindestens eine Position erfassen");
}

// Eight threads receive one variant at once; the average must come out as if
// the receipts were booked one after another: total value / total quantity.
void achtEingaenge(const db::DB& db) {
  int64_t lager = testbasis::neuesLager(db, "HL");
  auto a = testbasis::neuerArtikel(db, "W1");
  GoodsReceiptRepository repo(db);
  std::vector<std::thread> t;
  // Atomic, since all threads count in it.
  std::atomic<int> fehler{0};
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        // An exception leaving a thread's function would end the whole test program.
        try {
          repo.AddGoodsReceipt(position(a, lager, 1 + i, 2.0 * (i + 1)));
        } catch (const std::exception& e) {
          ++fehler;
          ADD_FAILURE() << e.what();
        }
      }
    });
  // The threads use locals of this function by reference, and the figures are final only once all
  // have ended.
  for (auto& x : t) x.join();
  EXPECT_EQ(fehler.load(), 0);
  // Three rounds of 1 to 8 pieces make 3 × 36 = 108 pieces worth 3 × 2 × 204 = 1224, so the
  // average is about 11.3333.
  double wert = 0, menge = 0;
  for (int i = 0; i < 8; ++i) {
    wert += 3 * (1 + i) * 2.0 * (i + 1);
    menge += 3 * (1 + i);
  }
  EXPECT_NEAR(zahl(db, "SELECT `quantity` FROM `stock_levels`"), menge, 1e-9);
  // Each booking may round by up to 0.00005, and the order of the threads varies; 24 bookings stay
  // within 0.0012.
  EXPECT_NEAR(zahl(db, "SELECT `cost_price` FROM `product_variants` WHERE `id` = ?", {a.variante}), wert / menge, 0.002);
}

TEST(WareneingangNebenlaeufig, AchtFaedenSQLite) {
  Frisch f;
  achtEingaenge(f.db);
}

TEST(WareneingangNebenlaeufig, AchtFaedenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  achtEingaenge(m.db);
}

}  // namespace
}  // namespace kh::betriebe
