/*
 * Books goods receipts: a position is checked, recorded, put into stock place by place and then
 * worked into the purchase prices of variant, article and supplier. addGoodsReceiptTx does this
 * within a transaction that its caller opens. The two repository methods open one and repeat it
 * from the start on a transient database error, which is why the handlers in between pass such
 * errors on unchanged. Old stock and old price must be read after the variant row is locked and
 * before the new quantity is moved in.
 */
#include "betriebe/lager/wareneingang.h"

#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {
namespace {

db::Value eingangNullText(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
// 0 means none in the input and is stored as NULL. A GroupID of 0 thus leaves the row ungrouped,
// and the read side takes the row's own id as the receipt id.
db::Value eingangNullID(int64_t id) { return id < 1 ? db::Value() : db::Value(id); }

// Runs one step and returns its result. Errors get the step's message, except transient ones: the
// retry loops must still recognise those.
template <class F>
auto eingangSchritt(const char* meldung, F&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped(meldung);
  }
}

}  // namespace

std::vector<EntnahmeEingabe> GoodsReceiptInput::einlagerung() const {
  std::vector<EntnahmeEingabe> out;
  double summe = 0;
  for (const auto& e : Aufteilung) {
    double q = money::RoundN(e.Menge, 4);
    // Tested before the warehouse, so a blank split line (0 and no warehouse) is skipped instead
    // of rejected. 0.00004 also rounds to 0.
    if (q == 0) continue;
    if (q < 0 || e.WarehouseID < 1)
      throw Error("bitte für jede Einlagerung einen Lagerort und eine positive Menge angeben");
    out.push_back({e.WarehouseID, e.BinID, q});
    summe = money::RoundN(summe + q, 4);
  }
  if (!out.empty()) {
    // Both sums have four decimals, so a real difference is at least 0.0001. Half of that lets
    // floating-point noise pass but still rejects 9.9999 against 10.
    if (std::fabs(summe - money::RoundN(Quantity, 4)) > 0.00005)
      throw Error("die Einlagerung (" + fmtde::Qty(summe) + ") muss der Menge (" + fmtde::Qty(Quantity) +
                  ") entsprechen");
    return out;
  }
  // Reached without a split, or when each of its lines rounded to 0: everything goes to the one
  // place of the input.
  return {{WarehouseID, BinID, Quantity}};
}

GoodsReceiptResult addGoodsReceiptTx(db::Tx& tx, GoodsReceiptInput in) {
  // A split receipt may come without a warehouse of its own; the first line's warehouse then
  // satisfies the check below.
  if (!in.Aufteilung.empty() && in.WarehouseID < 1) in.WarehouseID = in.Aufteilung.front().WarehouseID;
  // Written as !(x > 0) so that NaN is rejected too, which x <= 0 would let through.
  if (in.ProductID < 1 || in.VariantID < 1 || in.WarehouseID < 1 || !(in.Quantity > 0))
    throw Error("bitte Variante, Lager und eine Menge größer 0 angeben");
  if (in.ReceivedDate.empty()) throw Error("bitte ein Eingangsdatum angeben");
  // Other dialects run the same statement without the lock; it then just checks that the variant
  // belongs to the article.
  std::string sperre = tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "";
  // The variant row is locked before old stock and cost are read, so that
  // receipts of one variant at once compute the average one after another.
  int64_t n = 0;
  try {
    n = tx.query("SELECT `id` FROM `product_variants` WHERE `id` = ? AND `product_id` = ?" + sperre,
                 {in.VariantID, in.ProductID})
            .size();
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    n = 0;
  }
  if (n == 0) throw Error("die Variante gehört nicht zum Artikel");
  // Stock received for an article that keeps none would stand where no
  // delivery ever takes it out again.
  if (auto a = tx.queryOpt("SELECT COALESCE(`track_stock`, 0), `name` FROM `products` WHERE `id` = ?", {in.ProductID});
      a && a->get<int64_t>(0) != 1)
    throw Invalid("Der Artikel „" + a->get<std::string>(1) +
                  "“ führt keinen Lagerbestand – ein Wareneingang ist nur für Artikel mit Lagerführung möglich "
                  "(Lagerführung im Artikel einschalten).");
  auto plaetze = in.einlagerung();
  // The first place that really receives something is stored on the receipt row. With 0 for
  // warehouse 1 and 5 for warehouse 2, that is warehouse 2.
  int64_t lager = plaetze.front().WarehouseID;
  spurPruefen(tx, in.VariantID, true, in.Quantity, in.Spur);
  std::string lieferant;
  if (in.SupplierContactID >= 1) {
    try {
      auto r = tx.queryOpt("SELECT `company`, `first_name`, `last_name` FROM `contacts` WHERE `id` = ?",
                           {in.SupplierContactID});
      if (r) {
        lieferant = r->get<std::string>(0);
        // Contacts without a company appear under first and last name.
        if (lieferant.empty()) lieferant = trim(r->get<std::string>(1) + " " + r->get<std::string>(2));
      }
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
    }
  }
  // Summed over all warehouses, because the average price belongs to the variant and not to a
  // place.
  double altBestand = eingangSchritt("Alter Bestand konnte nicht gelesen werden", [&] {
    return tx.queryRow("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_levels` WHERE `variant_id` = ?", {in.VariantID})
        .get<double>(0);
  });
  double altPreis = eingangSchritt("Alter Einkaufspreis konnte nicht gelesen werden", [&] {
    return tx.queryRow("SELECT `cost_price` FROM `product_variants` WHERE `id` = ?", {in.VariantID})
        .opt<double>(0)
        .value_or(0);
  });
  // The row comes before the stock movements because they refer to its id; the read side finds the
  // places through that reference.
  int64_t id = eingangSchritt("Wareneingang konnte nicht protokolliert werden", [&] {
    return tx
        .exec("INSERT INTO `goods_receipts` (`product_id`, `variant_id`, `warehouse_id`, `supplier_contact_id`, "
              "`supplier_name`, `quantity`, `unit_cost_net`, `received_date`, `reference`, `notes`, `created_by`, "
              "`receipt_group_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {in.ProductID, in.VariantID, lager, eingangNullID(in.SupplierContactID), eingangNullText(lieferant),
               in.Quantity, in.UnitCostNet, in.ReceivedDate, eingangNullText(in.Reference), eingangNullText(in.Notes),
               eingangNullID(in.UserID), eingangNullID(in.GroupID)})
        .lastInsertId;
  });
  std::string notiz = "Wareneingang";
  if (!in.Reference.empty()) notiz += " " + in.Reference;
  if (!lieferant.empty()) notiz += " / " + lieferant;
  size_t naechste = 0;
  // Made without a database connection of its own: the movements run on tx, and the dialect is
  // taken from there.
  StockRepository lagerRepo(db::DB{});
  lagerRepo.Dialect = tx.dialect();
  for (const auto& p : plaetze) {
    Spur s;
    s.Charge = in.Spur.Charge;
    s.MHD = in.Spur.MHD;
    auto anzahl = static_cast<size_t>(std::llround(p.Menge));
    // naechste runs on across the places, so serial numbers are dealt out in order: with 2 and 3
    // pieces, the first place gets numbers 1 and 2, the second 3 to 5.
    for (size_t i = 0; i < anzahl && naechste < in.Spur.Seriennummern.size(); ++i)
      s.Seriennummern.push_back(in.Spur.Seriennummern[naechste++]);
    eingangSchritt("Bestand konnte nicht gebucht werden", [&] {
      return lagerRepo.MoveBinSpurTx(tx, in.VariantID, p.WarehouseID, p.BinID, false, "in", p.Menge, "goods_receipt",
                                     id, notiz, in.UserID, s);
    });
  }
  // Stock below zero is a shortfall, not goods at a price: it counts as none.
  double alt = altBestand > 0 ? altBestand : 0;
  double neu = in.UnitCostNet;
  // Weighted average: 10 pieces at 2.00 plus 5 at 3.50 give (20 + 17.5) / 15 = 2.50. With an old
  // stock of -3 the result is simply the new unit price.
  if (alt + in.Quantity > 0) neu = money::RoundN((alt * altPreis + in.Quantity * in.UnitCostNet) / (alt + in.Quantity), 4);
  eingangSchritt("Durchschnitts-EK konnte nicht fortgeschrieben werden", [&] {
    return tx.exec("UPDATE `product_variants` SET `cost_price` = ? WHERE `id` = ?", {neu, in.VariantID});
  });
  // The article's own price follows its default variant; for another variant the EXISTS fails and
  // no row changes.
  eingangSchritt("Artikel-EK konnte nicht fortgeschrieben werden", [&] {
    return tx.exec("UPDATE `products` SET `cost_price` = ? WHERE `id` = ? AND EXISTS (SELECT 1 FROM "
                   "`product_variants` v WHERE v.`id` = ? AND v.`product_id` = ? AND v.`is_default` = 1)",
                   {neu, in.ProductID, in.VariantID, in.ProductID});
  });
  if (in.SupplierContactID >= 1) {
    auto r = eingangSchritt("Lieferanten-Einkaufspreis konnte nicht geprüft werden", [&] {
      return tx.queryOpt("SELECT `id` FROM `product_suppliers` WHERE `product_id` = ? AND `variant_id` = ? AND "
                         "`supplier_contact_id` = ?",
                         {in.ProductID, in.VariantID, in.SupplierContactID});
    });
    if (r) {
      eingangSchritt("Lieferanten-Einkaufspreis konnte nicht aktualisiert werden", [&] {
        return tx.exec("UPDATE `product_suppliers` SET `purchase_price_net` = ?, `supplier_name` = ? WHERE `id` = ?",
                       {in.UnitCostNet, eingangNullText(lieferant), r->get<int64_t>(0)});
      });
    } else {
      // A new supplier row needs something to show, so contact 17 without a name is entered as
      // "#17".
      std::string name = lieferant.empty() ? "#" + std::to_string(in.SupplierContactID) : lieferant;
      eingangSchritt("Lieferant konnte nicht angelegt werden", [&] {
        return tx.exec("INSERT INTO `product_suppliers` (`product_id`, `variant_id`, `supplier_contact_id`, "
                       "`supplier_name`, `purchase_price_net`, `is_preferred`, `notes`) VALUES (?, ?, ?, ?, ?, 0, ?)",
                       {in.ProductID, in.VariantID, in.SupplierContactID, name, in.UnitCostNet,
                        "Automatisch aus Wareneingang übernommen."});
      });
    }
  }
  return {id, neu, lieferant};
}

GoodsReceiptResult GoodsReceiptRepository::AddGoodsReceipt(const GoodsReceiptInput& in) const {
  for (int versuch = 1;; ++versuch) {
    try {
      // addGoodsReceiptTx takes its input by value, so each attempt starts from the unchanged
      // original.
      return DB.transaction([&](db::Tx& tx) { return addGoodsReceiptTx(tx, in); });
    } catch (const std::exception& e) {
      // The eighth failed attempt is passed on to the caller.
      if (!db::isTransient(e) || versuch >= 8) throw;
    }
  }
}

int64_t GoodsReceiptRepository::AddGoodsReceipts(const std::vector<GoodsReceiptInput>& positionen,
                                                 const GoodsReceiptInput& kopf) const {
  if (positionen.empty()) throw Error("bitte mindestens eine Position erfassen");
  for (int versuch = 1;; ++versuch) {
    try {
      return DB.transaction([&](db::Tx& tx) {
        // Declared inside the transaction so that a retry does not carry over the id of a row from
        // the failed attempt.
        int64_t erste = 0;
        for (size_t i = 0; i < positionen.size(); ++i) {
          GoodsReceiptInput p = positionen[i];
          // Supplier, date, reference and user come from the header and replace the position's
          // own; its notes give way only when blank.
          p.SupplierContactID = kopf.SupplierContactID;
          p.ReceivedDate = kopf.ReceivedDate;
          p.Reference = kopf.Reference;
          p.UserID = kopf.UserID;
          if (trim(p.Notes).empty()) p.Notes = kopf.Notes;
          // The first row's id is not known until it is inserted, so it starts ungrouped. With ids
          // 41, 42 and 43, rows 42 and 43 get group 41 at once and row 41 is set to 41 after the
          // loop.
          p.GroupID = erste;
          try {
            auto r = addGoodsReceiptTx(tx, p);
            if (i == 0) erste = r.ID;
          } catch (const std::exception& e) {
            if (db::isTransient(e)) throw;
            rethrowWrapped("Position " + std::to_string(i + 1));
          }
        }
        // A single position stays without a group and counts as a receipt by itself.
        if (positionen.size() > 1)
          tx.exec("UPDATE `goods_receipts` SET `receipt_group_id` = ? WHERE `id` = ?", {erste, erste});
        return erste;
      });
    } catch (const std::exception& e) {
      if (!db::isTransient(e) || versuch >= 8) throw;
    }
  }
}

}  // namespace kh::betriebe
