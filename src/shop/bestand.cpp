/*
 * Brings this program's stock changes to shops that keep the stock, and the shops' answers back.
 * Movements newer than a connection's bookmark are summed into shop_stock_pending; each pending
 * row then goes to the shop's adapter, and the level it returns is booked as a "shop_sync"
 * movement, a type the collection skips, so a takeover never echoes. Rows whose report failed stay
 * pending and absorb later movements. BestandsbewegungenMelden collects before it reports, so
 * shopBestandLauf only has to build the adapters and call it.
 */
#include "shop/bestand.h"

#include <cmath>
#include <mutex>

#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "shop/adapter.h"
#include "shop/connection.h"

namespace kh::shop {
namespace {

// All stock reports of the process, of every connection, one after the other:
// the scheduled job, the catalogue sync, the shop page and the debounced report.
std::mutex& meldeSperre() {
  // One mutex for the process, created on first use. It is not recursive, so nothing that runs
  // under it may call BestandsbewegungenMelden again.
  static std::mutex m;
  return m;
}

// A pending row with its shop target. The id is that of shop_stock_pending, and an empty
// ExternalID in the target means that no mapping was found.
struct Offen {
  int64_t id = 0, variantID = 0;
  BestandsZiel ziel;
  double delta = 0;
};

std::string fehlerGekuerzt(const std::string& s) {
  // Up to 255 characters fit the column; a longer text keeps 254 and "…".
  if (runeCount(s) <= 255) return s;
  // The ellipsis is one character, though three bytes in UTF-8, so a text of 300 characters ends
  // at exactly 255.
  return ersteZeichen(s, 254) + "…";
}

}  // namespace

// Rounds the magnitude and puts the sign back: -1.00006 becomes 10000.6, then 10001, then -1.0001.
// Tiny remainders become exactly zero, which is why callers may compare the result with 0; a
// negative zero passes that test too.
double menge4(double x) {
  const double m = std::round(std::fabs(x) * 10000.0) / 10000.0;
  return x < 0 ? -m : m;
}

std::string BestandsErgebnis::Text() const {
  std::vector<std::string> saetze;
  if (Gemeldet > 0) saetze.push_back(std::to_string(Gemeldet) + " Bestandsänderung(en) an den Shop gemeldet.");
  // This sentence replaces the error list. BestandsbewegungenMelden sets the flag only on a path
  // that has added no errors.
  if (NichtUnterstuetzt && NichtGemeldet > 0) {
    saetze.push_back(std::to_string(NichtGemeldet) +
                     " Bestandsänderung(en) können an diese Shop-Plattform nicht gemeldet werden.");
  } else if (!Fehler.empty()) {
    std::vector<std::string> erste(Fehler.begin(), Fehler.begin() + std::min<size_t>(3, Fehler.size()));
    std::string t = "Bestandsmeldung an den Shop fehlgeschlagen: " + join(erste, "; ");
    if (Fehler.size() > 3) t += "… und " + std::to_string(Fehler.size() - 3) + " weitere";
    saetze.push_back(t + ".");
  }
  return join(saetze, " ");
}

void BestandsbewegungenErfassen(const db::DB& db, const Connection& c) {
  if (!db || c.ID <= 0 || !c.StockOwnerShop()) return;
  // The deltas and the bookmark must be committed together. A bookmark alone would lose movements,
  // and deltas alone would be counted again at the next run.
  db::Tx tx = db.begin();
  auto r = tx.queryRow("SELECT `stock_push_after_id` FROM `shop_connections` WHERE `id` = ?", {c.ID});
  const int64_t hoechste = tx.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `stock_movements`").get<int64_t>(0);
  if (r.at(0).isNull()) {
    // Movements before the first collection are never reported.
    tx.exec("UPDATE `shop_connections` SET `stock_push_after_id` = ? WHERE `id` = ?", {hoechste, c.ID});
    tx.commit();
    return;
  }
  // Ids above the bookmark up to the highest one read are summed: with 10 and 14, the ids 11 to
  // 14. EXISTS keeps a variant with several mappings from being counted more than once, as a join
  // would.
  const int64_t ab = r.get<int64_t>(0);
  if (ab >= hoechste) return;
  // The sale of the connection's own orders is already counted by the shop.
  auto summen = tx.query(
      "SELECT m.`variant_id`, SUM(m.`quantity`) FROM `stock_movements` m WHERE m.`id` > ? AND m.`id` <= ? AND "
      "m.`movement_type` NOT IN ('shop_sync', 'reservation', 'release') AND EXISTS (SELECT 1 FROM "
      "`shop_product_mapping` p WHERE p.`shop_connection_id` = ? AND p.`variant_id` = m.`variant_id`) AND NOT "
      "(COALESCE(m.`reference_type`, '') IN ('document', 'invoice', 'delivery_note', 'credit_note') AND "
      "COALESCE(m.`reference_id`, 0) IN "
      "(SELECT o.`document_id` FROM `shop_orders` o WHERE o.`shop_connection_id` = ? AND o.`document_id` IS NOT "
      "NULL)) GROUP BY m.`variant_id` ORDER BY m.`variant_id`",
      {ab, hoechste, c.ID, c.ID});
  const std::string jetzt = uhr::jetztText();
  for (const auto& s : summen) {
    const double summe = menge4(s.get<double>(1));
    // Movements that cancel out leave no row, but the bookmark still passes them.
    if (summe == 0) continue;
    const int64_t variante = s.get<int64_t>(0);
    auto alt = tx.queryOpt("SELECT `id`, `delta` FROM `shop_stock_pending` WHERE `shop_connection_id` = ? AND "
                           "`variant_id` = ?",
                           {c.ID, variante});
    // A row left by a failed report takes the new sum: -3 pending and 1 new give -2. If it comes
    // to 0 the row stays here, and the report deletes it without calling the shop.
    if (alt)
      tx.exec("UPDATE `shop_stock_pending` SET `delta` = ?, `updated_at` = ? WHERE `id` = ?",
              {menge4(alt->get<double>(1) + summe), jetzt, alt->get<int64_t>(0)});
    else
      tx.exec("INSERT INTO `shop_stock_pending` (`shop_connection_id`, `variant_id`, `delta`, `updated_at`) VALUES "
              "(?, ?, ?, ?)",
              {c.ID, variante, summe, jetzt});
  }
  // Moves on even when the query excluded every movement, so a variant mapped later starts with
  // the movements after this point.
  tx.exec("UPDATE `shop_connections` SET `stock_push_after_id` = ? WHERE `id` = ?", {hoechste, c.ID});
  tx.commit();
}

// A failed read is logged and not thrown, so an empty map means either nothing pending or an error
// in the log.
std::map<int64_t, double> AusstehendeBestandsdeltas(const db::DB& db, int64_t connectionID) {
  std::map<int64_t, double> out;
  try {
    for (const auto& r : db.query("SELECT `variant_id`, `delta` FROM `shop_stock_pending` WHERE "
                                  "`shop_connection_id` = ?",
                                  {connectionID}))
      out[r.get<int64_t>(0)] = r.get<double>(1);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Offene Bestandsmeldungen der Verbindung " + std::to_string(connectionID) + ": " +
                                 e.what());
  }
  return out;
}

// A read error also gives 0. BestandsbewegungenMelden then still reports the deltas but skips
// taking over the shop's level.
int64_t bestandsLager(const db::DB& db, const Connection& c) {
  if (c.DefaultWarehouseID && *c.DefaultWarehouseID > 0) return *c.DefaultWarehouseID;
  try {
    if (auto r = db.queryOpt("SELECT `id` FROM `warehouses` WHERE `betrieb_id` = ? ORDER BY `id` LIMIT 1",
                             {c.BetriebID}))
      return r->get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Lager der Shop-Verbindung " + std::to_string(c.ID) + " nicht lesbar: " + e.what());
  }
  return 0;
}

void SetzeGesamtbestandTx(db::Tx& tx, const db::DB& db, int64_t variantID, int64_t warehouseID,
                          const std::string& note, double target) {
  const double jetzt =
      tx.queryRow("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_levels` WHERE `variant_id` = ?", {variantID})
          .get<double>(0);
  // The total covers all warehouses, but the difference goes into one. With 4 in another warehouse
  // and a target of 10.00004, rounded to 10, this one receives 6.
  const double diff = menge4(menge4(target) - jetzt);
  if (std::fabs(diff) < 0.0001) return;
  betriebe::StockRepository(db).MoveTx(tx, variantID, warehouseID, "shop_sync", diff, "shop_sync", 0, note, 0);
}

void SetzeGesamtbestand(const db::DB& db, int64_t variantID, int64_t warehouseID, const std::string& note,
                        double target) {
  db::Tx tx = db.begin();
  SetzeGesamtbestandTx(tx, db, variantID, warehouseID, note, target);
  tx.commit();
}

BestandsErgebnis BestandsbewegungenMelden(const db::DB& db, Adapter& a, const Connection& c) {
  BestandsErgebnis e;
  if (!db || c.ID <= 0 || !c.IsActive || !c.StockOwnerShop()) return e;
  // Held during the calls to the shop as well, since a second run could otherwise read the same
  // pending rows and report them twice.
  std::lock_guard<std::mutex> sperre(meldeSperre());
  try {
    BestandsbewegungenErfassen(db, c);
  } catch (const std::exception& x) {
    e.Fehler.push_back(x.what());
    return e;
  }
  std::vector<Offen> offen;
  try {
    // The target of a variant is its mapping of this connection with the lowest id.
    for (const auto& r : db.query(
             "SELECT p.`id`, p.`variant_id`, p.`delta`, COALESCE(m.`external_id`, ''), "
             "COALESCE(m.`external_parent_id`, ''), COALESCE(m.`external_sku`, '') FROM `shop_stock_pending` p LEFT "
             "JOIN `shop_product_mapping` m ON m.`id` = (SELECT MIN(x.`id`) FROM `shop_product_mapping` x WHERE "
             "x.`shop_connection_id` = p.`shop_connection_id` AND x.`variant_id` = p.`variant_id`) WHERE "
             "p.`shop_connection_id` = ? ORDER BY p.`id`",
             {c.ID})) {
      Offen o;
      o.id = r.get<int64_t>(0);
      o.variantID = r.get<int64_t>(1);
      o.delta = r.get<double>(2);
      o.ziel = {r.get<std::string>(3), r.get<std::string>(4), r.get<std::string>(5)};
      offen.push_back(std::move(o));
    }
  } catch (const std::exception& x) {
    e.Fehler.push_back(x.what());
    return e;
  }
  if (offen.empty()) return e;
  // The target variant is preferred because it also passes the parent id and the SKU; the plain
  // adjuster gets the external id alone.
  auto* zielAnpasser = Faehigkeit<BestandsZielAnpasser>(a);
  auto* anpasser = zielAnpasser ? nullptr : Faehigkeit<StockAdjuster>(a);
  if (!zielAnpasser && !anpasser) {
    e.NichtUnterstuetzt = true;
    e.NichtGemeldet = static_cast<int64_t>(offen.size());
    return e;
  }
  const int64_t lager = bestandsLager(db, c);
  auto schreiben = [&](const char* sql, const db::Params& p) {
    // The row is reported again at the next run when this fails; the log says why.
    try {
      db.exec(sql, p);
    } catch (const std::exception& x) {
      log::line(log::kWarnung, "Offene Bestandsmeldung der Verbindung " + std::to_string(c.ID) +
                                   " nicht fortgeschrieben: " + x.what());
    }
  };
  for (const auto& o : offen) {
    const double delta = menge4(o.delta);
    // Nothing to report or nobody to report to: the row goes and counts neither as reported nor as
    // failed.
    if (delta == 0 || o.ziel.ExternalID.empty()) {
      schreiben("DELETE FROM `shop_stock_pending` WHERE `id` = ?", {o.id});
      continue;
    }
    double stand = 0;
    try {
      stand = zielAnpasser ? zielAnpasser->AdjustStockZiel(o.ziel, delta) : anpasser->AdjustStock(o.ziel.ExternalID, delta);
    } catch (const std::exception& x) {
      // The row keeps its delta for the next run, and the loop goes on, so one failing variant
      // does not hold up the others.
      ++e.NichtGemeldet;
      e.Fehler.push_back(o.ziel.ExternalID + ": " + x.what());
      schreiben("UPDATE `shop_stock_pending` SET `last_error` = ? WHERE `id` = ?", {fehlerGekuerzt(x.what()), o.id});
      continue;
    }
    // Deleted before the takeover: the shop has already applied the delta, so an error in the
    // booking below must not lead to a second report.
    schreiben("DELETE FROM `shop_stock_pending` WHERE `id` = ?", {o.id});
    ++e.Gemeldet;
    if (lager > 0) {
      try {
        SetzeGesamtbestand(db, o.variantID, lager, "Bestand laut Shop nach Meldung", stand);
      } catch (const std::exception& x) {
        // The report still counts as made, so the summary can hold a success and an error at once.
        e.Fehler.push_back(x.what());
      }
    }
  }
  return e;
}

std::vector<std::string> shopBestandLauf(const db::DB& db, const std::string& encryptionKey) {
  if (!db) return {};
  try {
    if (db.queryRow("SELECT COUNT(*) FROM `shop_connections` WHERE `is_active` = 1 AND LOWER(TRIM(`stock_owner`)) "
                    "= 'shop'")
            .get<int64_t>(0) == 0)
      return {};
  } catch (const std::exception& x) {
    log::line(log::kWarnung, std::string("Shop-Verbindungen für die Bestandsmeldung nicht lesbar: ") + x.what());
    return {};
  }
  Repository repo(db, encryptionKey);
  std::vector<Connection> alle;
  try {
    // Zero is passed in place of a business id, and the loop below picks the connections by the
    // same conditions as BestandsbewegungenMelden.
    alle = repo.List(0);
  } catch (const std::exception& x) {
    return {x.what()};
  }
  std::vector<std::string> zeilen;
  for (const auto& c : alle) {
    if (!c.IsActive || !c.StockOwnerShop()) continue;
    std::unique_ptr<Adapter> a;
    try {
      // A connection whose adapter cannot be built gets its own line, and the remaining ones still
      // run.
      a = BuildAdapter(repo, c);
    } catch (const std::exception& x) {
      zeilen.push_back(c.Name + ": " + x.what());
      continue;
    }
    if (!a) continue;
    if (auto t = BestandsbewegungenMelden(db, *a, c).Text(); !t.empty()) zeilen.push_back(c.Name + ": " + t);
  }
  return zeilen;
}

}  // namespace kh::shop
