// Goods returns against finalised delivery notes. The open quantities are
// read inside the transaction that stores the returns and books their stock
// receipts, under the note's lock and, on MariaDB, its row lock: a return
// row never exists without its receipt, nor a receipt without its row.
#include "betriebe/belege/retouren.h"

#include <cmath>
#include <cstdio>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// The stock receipt of one returned line, where its goods left from; 0 when
// nothing was booked (no article, no stock keeping, no warehouse, refused).
int64_t bucheRuecknahmeZugang(db::Tx& tx, const StockRepository& lager, int64_t belegID, const std::string& nummer,
                              int64_t userID, double menge, const DocumentItem& zeile) {
  // An item without a variant gives 0, which the caller stores as a missing movement and leaves
  // out of StockMoves.
  const int64_t v = zeile.VariantID.value_or(0);
  if (v <= 0) return 0;
  try {
    auto t = tx.queryOpt("SELECT p.`track_stock` FROM `product_variants` pv JOIN `products` p ON p.`id` = "
                         "pv.`product_id` WHERE pv.`id` = ?",
                         {v});
    if (!t || t->at(0).isNull() || t->get<int64_t>(0) != 1) return 0;
  } catch (const std::exception& e) {
    // A transient database error has to reach the mitWiederholung call in RecordReturn. Any other
    // failure of this lookup counts as no stock keeping, so the return is still recorded, without
    // a receipt.
    if (db::isTransient(e)) throw;
    return 0;
  }
  int64_t lagerID = 0, platz = 0;
  double groesster = 0;
  // Outgoing movements carry a negative quantity, so the sign is flipped before comparing. The
  // largest single movement decides for the whole returned line: with -3 from one bin and -5 from
  // another, everything goes back to the second.
  for (const auto& b : belegBewegungenIn(tx, belegID))
    if (b.variantID == v && -b.menge > 0 && -b.menge > groesster) {
      groesster = -b.menge;
      lagerID = b.warehouseID;
      platz = b.binID;
    }
  // Without an outgoing movement the warehouse holding most of this variant is taken, then the
  // active one with the lowest id. Both fallbacks leave platz at 0, as only a movement supplies a
  // bin.
  if (lagerID <= 0) {
    if (auto r = tx.queryOpt("SELECT `warehouse_id` FROM `stock_levels` WHERE `variant_id` = ? ORDER BY `quantity` "
                             "DESC LIMIT 1",
                             {v}))
      lagerID = r->get<int64_t>(0);
  }
  if (lagerID <= 0) {
    if (auto r = tx.queryOpt("SELECT `id` FROM `warehouses` WHERE `is_active` = 1 ORDER BY `id` LIMIT 1"))
      lagerID = r->get<int64_t>(0);
  }
  if (lagerID <= 0) return 0;
  int64_t bewegung = 0;
  // bewegung is assigned inside the callback, so it stays 0 if the booking doesn't complete and
  // lagerSicher returns normally.
  lagerSicher(tx, [&] {
    bewegung = lager.MoveBinTx(tx, v, lagerID, platz, "return", std::abs(menge), "delivery_note", belegID,
                               "Warenrücknahme Lieferschein " + nummer, userID);
  });
  return bewegung;
}

// Pairs a line whose quantity is already capped with its delivered item, whose variant the stock
// receipt needs.
struct geplanteRuecknahme {
  ReturnLine item;
  DocumentItem src;
};

}  // namespace

// The fixed four decimals guarantee a decimal point, so stripping zeros can't eat into the integer
// part: 10 becomes "10.0000", then "10." and finally "10". A tiny negative such as -0.00001 ends
// as "-0", which the last check turns into "0".
std::string trimZeros(double q) {
  char b[64];
  std::snprintf(b, sizeof b, "%.4f", q);
  std::string s = b;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
  if (s == "-0") s = "0";
  return s;
}

std::pair<int64_t, std::string> VertragZumLieferschein(const db::DB& db, int64_t documentID) {
  try {
    // If several contracts name the same delivery note, the one with the lowest id is returned.
    if (auto r = db.queryOpt("SELECT `id`, `rental_number` FROM `rental_contracts` WHERE `delivery_document_id` = ? "
                             "ORDER BY `id` LIMIT 1",
                             {documentID}))
      return {r->get<int64_t>(0), r->get<std::string>(1)};
  } catch (const db::DBError& e) {
    log::line(log::kWarnung, "Mietvorgang zum Lieferschein " + std::to_string(documentID) + " nicht lesbar: " + e.what());
  }
  return {0, ""};
}

std::map<int64_t, ItemReturnState> BelegRetouren::ReturnStates(int64_t id) const {
  db::Rows rows;
  try {
    // The COALESCE gives items without any return a sum of 0, so every item of the document gets
    // an entry.
    rows = q("SELECT di.`id`, di.`quantity`, COALESCE((SELECT SUM(r.`quantity`) FROM `document_item_returns` r WHERE "
             "r.`document_item_id` = di.`id`), 0) FROM `document_items` di WHERE di.`document_id` = ?",
             {id});
  } catch (const std::exception&) {
    belegFehlerWeiter("Rücknahmestand konnte nicht ermittelt werden");
  }
  std::map<int64_t, ItemReturnState> out;
  for (const auto& r : rows) {
    ItemReturnState s;
    s.ItemID = r.get<int64_t>(0);
    s.Delivered = std::abs(r.get<double>(1));
    s.Returned = r.get<double>(2);
    // Rounding removes floating-point residue: 0.3 delivered and 0.1 returned leaves 0.2 open. If
    // more was returned than delivered, the result is 0.
    s.Open = std::max(0.0, money::RoundN(s.Delivered - s.Returned, 2));
    out[s.ItemID] = s;
  }
  return out;
}

ReturnResult BelegRetouren::RecordReturn(int64_t id, const std::vector<ReturnLine>& lines,
                                              const std::string& date, int64_t userID) const {
  Document d;
  try {
    d = Get(id);
  } catch (const std::exception&) {
    belegFehlerWeiter("Lieferschein nicht gefunden");
  }
  if (d.DocumentType != "delivery_note") throw Error("Warenrücknahmen gibt es nur zu Lieferscheinen");
  if (!d.IsLocked)
    throw Error("Rücknahmen sind nur für finalisierte Lieferscheine möglich - ein Entwurf lässt sich direkt bearbeiten");
  const std::string datum = trim(date).empty() ? belegJetzt("%Y-%m-%d") : date;
  StockRepository lager(DB);
  ReturnResult res;
  // Taken outside the retry, so all attempts run under the same hold. Both the error path and the
  // normal path must call freigeben.
  auto freigeben = belegSperren(id);
  try {
    // The callback may run more than once, so plan and totals are created inside it and start
    // empty on each attempt.
    res = db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      const DocumentRepository r = mitTx(tx);
      // Must come before the open quantities are read: a second transaction locking the same row
      // waits here until this one ends, and then reads its returns.
      if (tx.dialect() == db::kMariaDB) tx.queryOpt("SELECT `id` FROM `documents` WHERE `id` = ? FOR UPDATE", {id});
      // the caps use the open quantities as stored before the first line
      const auto staende = r.ReturnStates(id);
      std::vector<geplanteRuecknahme> plan;
      for (const auto& l : lines) {
        // The sign of the request is ignored, and amounts that round to zero, such as 0.004, are
        // skipped.
        const double menge = money::RoundN(std::abs(l.Quantity), 2);
        if (menge < 0.0001) continue;
        auto st = staende.find(l.ItemID);
        if (st == staende.end()) continue;
        // A request above the open quantity is reduced, not rejected: asking for 5 with 3 open
        // returns 3.
        const double kappe = menge > st->second.Open ? st->second.Open : menge;
        if (kappe < 0.0001) continue;
        for (const auto& it : d.Items)
          if (it.ID == l.ItemID) {
            plan.push_back({{l.ItemID, kappe, l.Reason}, it});
            break;
          }
      }
      // Unusable lines are dropped silently as long as one usable line remains; only an empty plan
      // is an error.
      if (plan.empty())
        throw Error("keine rücknehmbare Menge angegeben - alle gewählten Positionen sind bereits vollständig "
                    "zurückgenommen");
      ReturnResult rr;
      for (const auto& p : plan) {
        // The receipt is booked first because the return row stores its movement id.
        const int64_t bewegung =
            bucheRuecknahmeZugang(tx, lager, id, d.DocumentNumber, userID, p.item.Quantity, p.src);
        if (bewegung > 0) ++rr.StockMoves;
        const std::string grund = trim(p.item.Reason);
        try {
          tx.exec("INSERT INTO `document_item_returns` (`document_id`, `document_item_id`, `return_date`, `quantity`, "
                  "`reason`, `stock_movement_id`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {id, p.item.ItemID, datum, p.item.Quantity, grund.empty() ? db::Value(db::Null{}) : db::Value(grund),
                   bewegung > 0 ? db::Value(bewegung) : db::Value(db::Null{}),
                   userID > 0 ? db::Value(userID) : db::Value(db::Null{})});
        } catch (const std::exception&) {
          belegFehlerWeiter("Rücknahme konnte nicht gespeichert werden");
        }
        rr.TotalQuantity = money::RoundN(rr.TotalQuantity + p.item.Quantity, 2);
        ++rr.Lines;
      }
      // Lines are committed together, so an exception at any line leaves none of them stored.
      tx.commit();
      return rr;
    });
  } catch (...) {
    freigeben();
    throw;
  }
  freigeben();
  return res;
}

std::vector<ReturnHistory> BelegRetouren::ReturnHistoryFor(int64_t id) const {
  std::vector<ReturnHistory> out;
  // The LEFT JOIN keeps returns whose item no longer exists; they appear with an empty name.
  for (const auto& r : q("SELECT r.`id`, r.`document_item_id`, COALESCE(di.`name`, ''), r.`return_date`, r.`quantity`, "
                         "r.`reason`, COALESCE(r.`stock_movement_id`, 0) FROM `document_item_returns` r LEFT JOIN "
                         "`document_items` di ON di.`id` = r.`document_item_id` WHERE r.`document_id` = ? ORDER BY "
                         "r.`return_date` DESC, r.`id` DESC",
                         {id})) {
    ReturnHistory h;
    h.ID = r.get<int64_t>(0);
    h.ItemID = r.get<int64_t>(1);
    h.ItemName = r.get<std::string>(2);
    h.ReturnDate = normalizeDate(r.at(3));
    h.Quantity = r.get<double>(4);
    h.Reason = r.opt<std::string>(5);
    h.HasStock = r.get<int64_t>(6) > 0;
    out.push_back(std::move(h));
  }
  return out;
}

// Items without returns are absent from the map, unlike in ReturnStates, so a missing key means
// nothing returned.
std::map<int64_t, double> BelegRetouren::ReturnedQuantities(const std::vector<int64_t>& ids) const {
  std::map<int64_t, double> out;
  // An empty list would produce an IN clause without values, which MariaDB rejects.
  if (ids.empty()) return out;
  const std::string ph = db::platzhalter(ids.size());
  db::Rows rows;
  try {
    rows = q("SELECT `document_item_id`, SUM(`quantity`) FROM `document_item_returns` WHERE `document_id` IN (" + ph +
                 ") GROUP BY `document_item_id`",
             db::Params(ids.begin(), ids.end()));
  } catch (const std::exception& e) {
    // Transient errors go to the caller; after any other failure the map is empty, just as when no
    // returns exist.
    if (db::isTransient(e)) throw;
    return out;
  }
  for (const auto& r : rows) {
    out[r.get<int64_t>(0)] = money::RoundN(r.get<double>(1), 2);
  }
  return out;
}

}  // namespace kh::betriebe
