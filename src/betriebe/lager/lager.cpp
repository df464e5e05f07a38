/*
 * Books stock changes per variant and warehouse, and reads levels, movements, batches and serial
 * numbers back. Booking calls end in bewegen, which locks the level row, splits the quantity over
 * bins, splits it again over batches and serial numbers, merges both splits and hands each piece
 * to bewegungBuchen. That step changes the level, bin and batch sums and writes the movement row,
 * so all of it must happen in one transaction. The methods ending in Tx join the caller's
 * transaction, while their namesakes open their own and repeat it after a deadlock. Quantities are
 * signed, positive into stock and negative out of it, and are kept to four decimals.
 */
#include "betriebe/lager/lager.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "common/error.h"
#include "common/log.h"
#include "schema/spalten.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {

// bewegen calls this after the last movement row is written but before the transaction commits. A
// listener can therefore run for a booking that is rolled back afterwards, and again when
// lagerTransaktion repeats it. It may stay unset.
std::function<void()> BestandGeaendert;

namespace {

// Half of the smallest step that four decimals can hold, 0.0001. A remainder at or below it counts
// as zero, so floating-point residue creates no extra piece.
constexpr double kLagerRest = 0.00005;

// bewegen refuses a type that is not in this list. The type does not set the direction: apart from
// reservation and release, the sign of the quantity alone decides whether stock rises or falls.
const std::set<std::string>& bewegungsTypen() {
  static const std::set<std::string> t = {"in",         "out",       "sale",        "return", "transfer",
                                          "adjustment", "shop_sync", "reservation", "release"};
  return t;
}

// Locking reads on MariaDB: a booking reads the newest committed rows and
// keeps them until it ends; SQLite's single writer needs no lock.
std::string lagerSperre(const db::Tx& tx) { return tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""; }

std::string lagerJetzt() {
  return uhr::jetztText();
}

// Missing values are stored as NULL, not as empty text. Queries here rely on that, for example
// rueckgabeVorrat with its IS NOT NULL test on the serial number and the sorting that puts batches
// without an expiry date last.
db::Value lagerNullText(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
// An id of 0 stands for "none" in this code and becomes NULL in the table.
db::Value lagerNullID(int64_t id) { return id <= 0 ? db::Value() : db::Value(id); }

// Accepts YYYY-MM-DD only. The digits are checked before std::stoi runs, so it cannot throw here.
// February follows the leap year rule: 2024-02-29 passes, 1900-02-29 does not, because 1900
// divides by 100 but not by 400.
bool gueltigesDatum(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = tage[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

// Turns 2025-03-07 into 07.03.2025 for messages. Text that is no valid date comes back unchanged,
// which also keeps the substr calls within the string.
std::string deDatum(const std::string& s) {
  if (!gueltigesDatum(s)) return s;
  return s.substr(8, 2) + "." + s.substr(5, 2) + "." + s.substr(0, 4);
}

// Four decimals without trailing zeros: 2.5 becomes "2.5000" and then "2.5", 3 becomes "3." and
// then "3". The decimal point stops the removal of zeros, so 10 does not shrink to 1.
std::string trimZahl(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", x);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Builds a condition to append to a WHERE clause. No value in erlaubt means no restriction, while
// an empty list still restricts, to warehouses that belong to no Betrieb. The ids are bound
// through args, so args must already hold the values of the placeholders that stand before the
// filter.
std::string lagerErlaubtSQL(const ErlaubteBetriebe& erlaubt, const std::string& alias, db::Params& args) {
  if (!erlaubt) return "";
  std::string s = " AND (" + alias + ".`betrieb_id` IS NULL";
  if (!erlaubt->empty()) {
    s += " OR " + alias + ".`betrieb_id` IN (" + db::inListe(*erlaubt, args) + ")";
  }
  return s + ")";
}

// A template, so that the same read works inside a booking's transaction as well as on a session
// or the database handle. A variant that is not found yields a default SpurMerkmale and no error.
template <class Q>
SpurMerkmale merkmaleLesen(Q& q, int64_t variantID) {
  SpurMerkmale m;
  try {
    auto r = q.queryOpt(
        "SELECT COALESCE(p.`track_batches`, 0), COALESCE(p.`track_serial`, 0), COALESCE(p.`track_expiry`, 0) "
        "FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` WHERE v.`id` = ?",
        {variantID});
    if (r) {
      m.Charge = r->template get<int64_t>(0) == 1;
      m.Serie = r->template get<int64_t>(1) == 1;
      m.MHD = r->template get<int64_t>(2) == 1;
    }
  } catch (const db::DBError&) {
    // Read as none, stock of a tracked article would move without its batch or serial number.
    rethrowWrapped("Chargen- und Seriennummernpflicht des Artikels konnte nicht gelesen werden");
  }
  return m;
}

// Checks the details given for a booking and changes nothing. bewegen does not call it, so a
// caller that wants these rules enforced runs it before booking. Batch and expiry date are
// demanded on receipt only, because a withdrawal without them lets spurVerteilen choose the
// batches.
template <class Q>
void pruefeSpur(Q& q, int64_t variantID, bool eingang, double menge, const Spur& spur) {
  SpurMerkmale m = merkmaleLesen(q, variantID);
  if (!spur.MHD.empty() && !gueltigesDatum(spur.MHD)) throw Error("das MHD ist kein gültiges Datum");
  std::string charge = trim(spur.Charge);
  if (charge.size() > 100) throw Error("die Chargennummer ist zu lang (höchstens 100 Zeichen)");
  if (eingang) {
    if (m.Charge && charge.empty()) throw Error("bitte die Charge angeben – der Artikel wird mit Chargen geführt");
    if (m.MHD && trim(spur.MHD).empty())
      throw Error("bitte das MHD angeben – der Artikel wird mit Mindesthaltbarkeit geführt");
  }
  if (!m.Serie) return;
  double abs = std::fabs(menge);
  if (std::fabs(abs - std::round(abs)) > 1e-9) throw Error("Artikel mit Seriennummern werden nur in ganzen Stück gebucht");
  // A receipt needs one number per piece. A withdrawal may also name none, and spurVerteilen then
  // takes the numbers received first. For a withdrawal of 3, naming 0 or 3 numbers passes and
  // naming 2 is refused.
  size_t n = spur.Seriennummern.size();
  if (eingang && double(n) != abs)
    throw Error("bitte genau " + trimZahl(abs) + " Seriennummer(n) angeben (angegeben: " + std::to_string(n) + ")");
  if (!eingang && n != 0 && double(n) != abs)
    throw Error("bitte keine oder genau " + trimZahl(abs) + " Seriennummer(n) angeben (angegeben: " +
                std::to_string(n) + ")");
}

// --- tracking step ------------------------------------------------------------

int64_t chargeFinden(db::Tx& tx, int64_t variantID, int64_t warehouseID, const std::string& key,
                     const std::string& mhd, const std::string& zeit) {
  // Finds the batch by variant, warehouse and key, or creates it with quantity 0. The quantity is
  // added later by bewegungBuchen, so adding it here would count it twice. Because the warehouse
  // is part of the search, the same batch number has a row of its own in each warehouse.
  auto r = tx.queryOpt("SELECT `id`, `expiry_date` FROM `stock_batches` WHERE `variant_id` = ? AND `warehouse_id` = ? "
                       "AND `batch_number` = ?" + lagerSperre(tx),
                       {variantID, warehouseID, key});
  if (!r) {
    try {
      return tx
          .exec("INSERT INTO `stock_batches` (`variant_id`, `warehouse_id`, `batch_number`, `expiry_date`, "
                "`quantity`, `received_at`) VALUES (?, ?, ?, ?, 0, ?)",
                {variantID, warehouseID, key, lagerNullText(mhd), zeit})
          .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Charge konnte nicht angelegt werden");
    }
  }
  int64_t id = r->get<int64_t>(0);
  // Only the day is compared, so a time part behind the stored date does not make equal dates
  // differ.
  std::string gespeichert = r->get<std::string>(1).substr(0, 10);
  // One batch has one expiry date. A date given for a batch without one is filled in, an equal one
  // changes nothing and a different one stops the booking. With no date given, the stored one
  // stands unchecked.
  if (!mhd.empty()) {
    if (gespeichert.empty()) tx.exec("UPDATE `stock_batches` SET `expiry_date` = ? WHERE `id` = ?", {mhd, id});
    else if (gespeichert != mhd) throw Error("die Charge " + key + " hat bereits das MHD " + deDatum(gespeichert));
  }
  return id;
}

// Finds the counterpart of a batch in the target warehouse, by the same key and expiry date, and
// creates it when needed. A batch already in the target warehouse is returned as it is. The result
// 0 means that the batch row no longer exists, and the goods then move on without a batch.
int64_t chargeUebertragen(db::Tx& tx, int64_t chargeID, int64_t variantID, int64_t zielLager, const std::string& zeit) {
  std::optional<db::Row> r;
  try {
    r = tx.queryOpt("SELECT `warehouse_id`, `batch_number`, `expiry_date` FROM `stock_batches` WHERE `id` = ?",
                    {chargeID});
  } catch (const std::exception& e) {
    // A failed read is no missing batch: the stock would move without it.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Charge " + std::to_string(chargeID) + " konnte nicht gelesen werden");
  }
  if (!r) return 0;
  if (r->get<int64_t>(0) == zielLager) return chargeID;
  return chargeFinden(tx, variantID, zielLager, r->get<std::string>(1), r->get<std::string>(2).substr(0, 10), zeit);
}

// Puts a serial number into stock. The search leaves out the warehouse, so a number can be in
// stock in one place only. A number that went out earlier reuses its row, with a new receipt time
// and no issue time. A transfer must therefore book the withdrawal before the receipt, or the
// number would still count as in stock.
void serieEinlagern(db::Tx& tx, int64_t variantID, int64_t warehouseID, int64_t chargeID, const std::string& nummer,
                    const std::string& zeit) {
  auto r = tx.queryOpt("SELECT `id`, `status` FROM `stock_serials` WHERE `variant_id` = ? AND `serial_number` = ?" +
                           lagerSperre(tx),
                       {variantID, nummer});
  if (!r) {
    tx.exec("INSERT INTO `stock_serials` (`variant_id`, `warehouse_id`, `batch_id`, `serial_number`, `status`, "
            "`received_at`) VALUES (?, ?, ?, ?, 'in_stock', ?)",
            {variantID, warehouseID, lagerNullID(chargeID), nummer, zeit});
    return;
  }
  if (r->get<std::string>(1) == "in_stock") throw Error("die Seriennummer " + nummer + " ist bereits am Lager");
  tx.exec("UPDATE `stock_serials` SET `status` = 'in_stock', `warehouse_id` = ?, `batch_id` = ?, `received_at` = ?, "
          "`issued_at` = NULL WHERE `id` = ?",
          {warehouseID, lagerNullID(chargeID), zeit, r->get<int64_t>(0)});
}

// Lists what a reference still has outside, per batch and serial number, with positive quantities
// and the earliest movement first. If 5 pieces left batch 7 and 2 came back, the sum is -3 and the
// result holds 3. Groups returned in full drop out through HAVING. Reservations are excluded
// because their rows carry a quantity although no stock moved.
std::vector<bewegungsTeil> rueckgabeVorrat(db::Tx& tx, int64_t variantID, const std::string& refType, int64_t refID) {
  auto rows = tx.query(
      "SELECT COALESCE(`batch_id`, 0) AS b, COALESCE(`serial_number`, '') AS s, SUM(`quantity`), MIN(`id`) AS m "
      "FROM `stock_movements` WHERE `variant_id` = ? AND `reference_type` = ? AND `reference_id` = ? AND "
      "`movement_type` NOT IN ('reservation', 'release') AND (`batch_id` IS NOT NULL OR `serial_number` IS NOT NULL) "
      "GROUP BY COALESCE(`batch_id`, 0), COALESCE(`serial_number`, '') HAVING SUM(`quantity`) < 0 ORDER BY m",
      {variantID, refType, refID});
  std::vector<bewegungsTeil> out;
  for (const auto& r : rows) {
    bewegungsTeil t;
    t.charge = r.get<int64_t>(0);
    t.serie = r.get<std::string>(1);
    t.menge = money::RoundN(-r.get<double>(2), 4);
    out.push_back(t);
  }
  return out;
}

// Splits a signed quantity into pieces by batch and serial number, which add up to that quantity
// at four decimals. Serial rows already change their status here, and missing batches are created,
// but the batch quantities stay untouched until bewegungBuchen runs for each piece. For a receipt,
// the pieces of a transfer come first, then the details given, then the history of the reference.
std::vector<bewegungsTeil> spurVerteilen(db::Tx& tx, const SpurMerkmale& m, int64_t variantID, int64_t warehouseID,
                                         double menge, const std::string& refType, int64_t refID, const Spur& spur) {
  std::string zeit = lagerJetzt();
  std::vector<bewegungsTeil> teile;
  auto teil = [&](int64_t charge, const std::string& serie, double q) {
    bewegungsTeil t;
    t.charge = charge;
    t.serie = serie;
    t.menge = q;
    teile.push_back(t);
  };
  if (menge > 0) {
    double rest = money::RoundN(menge, 4);
    // vorgabe carries the pieces that the withdrawal of a transfer produced. They are negative,
    // hence std::fabs, and their batch ids belong to the source warehouse, so each one is mapped
    // to a batch of the target.
    if (!spur.vorgabe.empty()) {
      for (const auto& v : spur.vorgabe) {
        int64_t charge = v.charge > 0 ? chargeUebertragen(tx, v.charge, variantID, warehouseID, zeit) : 0;
        if (!v.serie.empty()) serieEinlagern(tx, variantID, warehouseID, charge, v.serie, zeit);
        double q = std::min(std::fabs(v.menge), rest);
        if (q > kLagerRest) {
          teil(charge, v.serie, q);
          rest = money::RoundN(rest - q, 4);
        }
      }
    } else if (spur.angegeben()) {
      int64_t charge = 0;
      std::string c = trim(spur.Charge), d = trim(spur.MHD);
      // An article tracked only by expiry date gets a batch too, under the key that
      // chargeSchluessel builds from the date. For an article that tracks neither, a given batch
      // or date is ignored.
      if ((m.Charge || m.MHD) && (!c.empty() || !d.empty()))
        charge = chargeFinden(tx, variantID, warehouseID, chargeSchluessel(c, d), d, zeit);
      // Each serial number takes one piece. With quantity 3 and the numbers A and B, two pieces of
      // 1 carry a number and the remaining 1 is booked below in the same batch without one.
      if (m.Serie) {
        if (double(spur.Seriennummern.size()) > rest + kLagerRest) throw Error("mehr Seriennummern als Menge angegeben");
        for (const auto& s : spur.Seriennummern) {
          serieEinlagern(tx, variantID, warehouseID, charge, s, zeit);
          double q = std::min(rest, 1.0);
          if (q > kLagerRest) {
            teil(charge, s, q);
            rest = money::RoundN(rest - q, 4);
          }
        }
      }
      if (rest > kLagerRest) {
        teil(charge, "", rest);
        rest = 0;
      }
    } else if (!refType.empty() && refID > 0) {
      // With no details given, goods return to the batches they left. The check of rest comes
      // before the serial number is stored, so returning one of two sold pieces brings back only
      // the number that went out first.
      for (const auto& v : rueckgabeVorrat(tx, variantID, refType, refID)) {
        if (rest <= kLagerRest) break;
        int64_t charge = v.charge > 0 ? chargeUebertragen(tx, v.charge, variantID, warehouseID, zeit) : 0;
        std::string serie = v.serie;
        // A serial number that cannot go back refuses the whole return:
        // the piece would otherwise be in stock without its number.
        if (!serie.empty()) {
          try {
            serieEinlagern(tx, variantID, warehouseID, charge, serie, zeit);
          } catch (const std::exception& e) {
            // A deadlock or lock time-out is passed on unwrapped so that lagerTransaktion can
            // recognise it and repeat the booking. The same test stands in many catch blocks
            // below.
            if (db::isTransient(e)) throw;
            rethrowWrapped("Rücknahme nicht möglich");
          }
        }
        double q = std::min(v.menge, rest);
        if (q > kLagerRest) {
          teil(charge, serie, q);
          rest = money::RoundN(rest - q, 4);
        }
      }
    }
    // What no source explains is received without batch or serial number. If 5 come back and the
    // reference had only 3 outside, the last 2 land here.
    if (rest > kLagerRest) teil(0, "", rest);
    return teile;
  }

  // Withdrawal.
  double rest = money::RoundN(-menge, 4);
  // Counts the numbered pieces taken from each batch in this booking. The batch rows do not show
  // them yet, so the batch step below has to subtract them itself.
  std::map<int64_t, int> serienJeCharge;
  if (m.Serie) {
    double limit = rest + kLagerRest;
    std::vector<std::pair<std::string, int64_t>> nummern;  // number, batch
    if (!spur.Seriennummern.empty()) {
      for (const auto& s : spur.Seriennummern) {
        auto r = tx.queryOpt("SELECT COALESCE(`batch_id`, 0) FROM `stock_serials` WHERE `variant_id` = ? AND "
                             "`warehouse_id` = ? AND `serial_number` = ? AND `status` = 'in_stock'" +
                                 lagerSperre(tx),
                             {variantID, warehouseID, s});
        if (!r) throw Error("die Seriennummer " + s + " ist in diesem Lagerort nicht am Lager");
        nummern.emplace_back(s, r->get<int64_t>(0));
      }
    } else {
      // Takes whole pieces only: a rest of 3 asks for three numbers, while 2.5 asks for two and
      // leaves 0.5 to the steps below. If fewer numbers are in stock, the difference is left to
      // those steps as well.
      int64_t anzahl = int64_t(std::floor(limit));
      if (anzahl > 0) {
        auto rows = tx.query("SELECT `serial_number`, COALESCE(`batch_id`, 0) FROM `stock_serials` WHERE `variant_id` = "
                             "? AND `warehouse_id` = ? AND `status` = 'in_stock' ORDER BY `received_at`, `id` LIMIT " +
                                 std::to_string(anzahl) + lagerSperre(tx),
                             {variantID, warehouseID});
        for (const auto& r : rows) nummern.emplace_back(r.get<std::string>(0), r.get<int64_t>(1));
      }
    }
    // Only named numbers can exceed the limit, since the automatic choice is cut by LIMIT. The
    // check stands before the loop, so no number is marked as out when there are too many.
    if (double(nummern.size()) > limit) throw Error("mehr Seriennummern als Menge angegeben");
    std::string zeit2 = zeit;
    for (const auto& [nr, charge] : nummern) {
      tx.exec("UPDATE `stock_serials` SET `status` = 'out', `issued_at` = ? WHERE `variant_id` = ? AND "
              "`serial_number` = ?",
              {zeit2, variantID, nr});
      serienJeCharge[charge]++;
      teil(charge, nr, -1);
      rest = money::RoundN(rest - 1, 4);
    }
  }
  // Covers what the serial numbers left open. A named batch must exist in this warehouse, but it
  // is only taken first and does not limit the withdrawal. If 10 are needed and the named batch
  // holds 4, the other 6 come from the batches that expire next; batches without a date come last.
  if ((m.Charge || m.MHD) && rest > kLagerRest) {
    std::string c = trim(spur.Charge), d = trim(spur.MHD);
    int64_t gegeben = 0;
    if (!c.empty() || !d.empty()) {
      auto r = tx.queryOpt("SELECT `id` FROM `stock_batches` WHERE `variant_id` = ? AND `warehouse_id` = ? AND "
                           "`batch_number` = ?" + lagerSperre(tx),
                           {variantID, warehouseID, chargeSchluessel(c, d)});
      if (!r) throw Error("die Charge ist in diesem Lagerort nicht vorhanden");
      gegeben = r->get<int64_t>(0);
    }
    auto rows = tx.query(
        "SELECT `id`, `quantity` FROM `stock_batches` WHERE `variant_id` = ? AND `warehouse_id` = ? AND `quantity` > 0 "
        "ORDER BY CASE WHEN `id` = ? THEN 0 ELSE 1 END, CASE WHEN `expiry_date` IS NULL THEN 1 ELSE 0 END, "
        "`expiry_date`, `received_at`, `id`" + lagerSperre(tx),
        {variantID, warehouseID, gegeben});
    for (const auto& r : rows) {
      if (rest <= kLagerRest) break;
      int64_t id = r.get<int64_t>(0);
      // The stored quantity still includes the numbered pieces taken above. A batch of 5 from
      // which two serial numbers were taken offers 3, otherwise those two would be withdrawn
      // twice.
      double angebot = money::RoundN(r.get<double>(1) - serienJeCharge[id], 4);
      if (angebot > kLagerRest) {
        double q = std::min(rest, angebot);
        teil(id, "", -q);
        rest = money::RoundN(rest - q, 4);
      }
    }
  }
  // A shortage in the batches does not stop the withdrawal. The uncovered part is booked without a
  // batch and appears in OhneCharge.
  if (rest > kLagerRest) teil(0, "", -rest);
  return teile;
}

// --- bins -----------------------------------------------------------------------

std::vector<bewegungsTeil> entnahmeVerteilen(db::Tx& tx, int64_t variantID, int64_t warehouseID, double L, double N) {
  // Chooses the bins for a withdrawal of N from a warehouse whose level is L. Stock that lies in
  // no bin goes first, then default bins of the product or variant, then the fullest bins, with
  // the bin id deciding ties. The pieces are negative and reduce nothing yet.
  db::Rows rows;
  try {
    rows = tx.query(
        "SELECT s.`bin_id`, s.`quantity`, CASE WHEN EXISTS (SELECT 1 FROM `product_storage_locations` z JOIN "
        "`product_variants` v ON v.`product_id` = z.`product_id` WHERE v.`id` = s.`variant_id` AND z.`bin_id` = "
        "s.`bin_id` AND z.`is_default` = 1 AND (z.`variant_id` IS NULL OR z.`variant_id` = s.`variant_id`)) THEN 1 "
        "ELSE 0 END AS standard FROM `stock_bin_levels` s WHERE s.`variant_id` = ? AND s.`warehouse_id` = ? "
        "ORDER BY standard DESC, s.`quantity` DESC, s.`bin_id` ASC" + lagerSperre(tx),
        {variantID, warehouseID});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Lagerplatzbestände konnten nicht gelesen werden");
  }
  double summe = 0;
  for (const auto& r : rows) summe += r.get<double>(1);
  double rest = money::RoundN(N, 4);
  // The part of the level that no bin accounts for. With level 10 and bins of 6 and 2 it is 2, so
  // a withdrawal of 5 takes 2 from here and 3 from the first bin in the order.
  double ohne = money::RoundN(L - summe, 4);
  std::vector<bewegungsTeil> teile;
  if (ohne > 0) {
    double t = std::min(rest, ohne);
    teile.push_back({0, -t, 0, ""});
    rest = money::RoundN(rest - t, 4);
  }
  for (const auto& r : rows) {
    if (rest <= 0) break;
    double q = r.get<double>(1);
    if (q <= 0) continue;
    double t = std::min(rest, q);
    teile.push_back({r.get<int64_t>(0), -t, 0, ""});
    rest = money::RoundN(rest - t, 4);
  }
  // More is wanted than the bins and the unassigned stock hold. The shortage goes to the piece
  // without a bin, so no bin is driven below zero: taking 12 in the example above yields -2, -6
  // and -2, and the first piece then becomes -4.
  if (rest > 0) {
    if (!teile.empty() && teile.front().platz == 0) teile.front().menge = money::RoundN(teile.front().menge - rest, 4);
    else teile.push_back({0, -rest, 0, ""});
  }
  return teile;
}

// Books one piece and returns the id of its movement row. The level row must exist already, which
// lagerzeileSperren ensures, because the UPDATE creates none. When a booking has several pieces,
// each sees the level left by the one before: from level 10, pieces of -2 and -3 record balances
// of 8 and 5.
int64_t bewegungBuchen(db::Tx& tx, int64_t variantID, int64_t warehouseID, int64_t binID, const std::string& typ,
                       const std::string& refType, double q, int64_t refID, const std::string& notes, int64_t userID,
                       int64_t chargeID, const std::string& serie) {
  bool reservierung = typ == "reservation" || typ == "release";
  double menge = 0;
  try {
    // Reservation and release change only the reserved amount, and the sign of q does not matter
    // to them. A release stops at zero: with 2 reserved, releasing 5 leaves 0.
    if (typ == "reservation")
      tx.exec("UPDATE `stock_levels` SET `reserved` = ROUND(`reserved` + ?, 4) WHERE `variant_id` = ? AND "
              "`warehouse_id` = ?",
              {std::fabs(q), variantID, warehouseID});
    else if (typ == "release")
      tx.exec("UPDATE `stock_levels` SET `reserved` = CASE WHEN `reserved` - ? < 0 THEN 0 ELSE ROUND(`reserved` - ?, "
              "4) END WHERE `variant_id` = ? AND `warehouse_id` = ?",
              {std::fabs(q), std::fabs(q), variantID, warehouseID});
    else
      tx.exec("UPDATE `stock_levels` SET `quantity` = ROUND(`quantity` + ?, 4) WHERE `variant_id` = ? AND "
              "`warehouse_id` = ?",
              {q, variantID, warehouseID});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Lagerzeile konnte nicht aktualisiert werden");
  }
  try {
    // Read after the update, because the value is stored as balance_after. For a reservation or
    // release it is the unchanged stock quantity.
    menge = tx.queryRow("SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ? AND `warehouse_id` = ?" +
                            lagerSperre(tx),
                        {variantID, warehouseID})
                .get<double>(0);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Lagerzeile konnte nicht gelesen werden");
  }
  // The bin row is created with 0 when missing and then raised, so the first and later bookings
  // into a bin take the same path. An existing row survives the insert unchanged. Reservations
  // skip this and the batch step, since no goods move.
  if (binID > 0 && !reservierung) {
    std::string ins = tx.dialect() == db::kSQLite ? "INSERT OR IGNORE" : "INSERT IGNORE";
    try {
      tx.exec(ins + " INTO `stock_bin_levels` (`variant_id`, `bin_id`, `warehouse_id`, `quantity`) VALUES (?, ?, ?, 0)",
              {variantID, binID, warehouseID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Lagerplatzzeile konnte nicht angelegt werden");
    }
    try {
      tx.exec("UPDATE `stock_bin_levels` SET `quantity` = ROUND(`quantity` + ?, 4) WHERE `variant_id` = ? AND "
              "`bin_id` = ?",
              {q, variantID, binID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Lagerplatzbestand konnte nicht aktualisiert werden");
    }
  }
  if (chargeID > 0 && !reservierung) {
    try {
      tx.exec("UPDATE `stock_batches` SET `quantity` = ROUND(`quantity` + ?, 4) WHERE `id` = ?", {q, chargeID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Chargenbestand konnte nicht aktualisiert werden");
    }
  }
  try {
    return tx
        .exec("INSERT INTO `stock_movements` (`variant_id`, `warehouse_id`, `bin_id`, `movement_type`, `quantity`, "
              "`balance_after`, `reference_type`, `reference_id`, `notes`, `user_id`, `batch_id`, `serial_number`) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {variantID, warehouseID, lagerNullID(binID), typ, q, menge, lagerNullText(refType), lagerNullID(refID),
               lagerNullText(notes), lagerNullID(userID), lagerNullID(chargeID), lagerNullText(serie)})
        .lastInsertId;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Lagerbewegung konnte nicht gespeichert werden");
  }
}

// Creates the level row of variant and warehouse when missing and reads its
// quantity, on MariaDB under the row's lock. The lock is taken by a locking
// read first: the duplicate check of INSERT IGNORE would take a shared lock,
// and two bookings that both upgrade it to an exclusive one deadlock.
double lagerzeileSperren(db::Tx& tx, int64_t variantID, int64_t warehouseID) {
  const std::string lesen =
      "SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ? AND `warehouse_id` = ?" + lagerSperre(tx);
  std::optional<db::Row> r;
  try {
    // SQLite skips this read and goes straight to the insert, which does nothing when the row
    // exists.
    if (tx.dialect() == db::kMariaDB) r = tx.queryOpt(lesen, {variantID, warehouseID});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Lagerzeile konnte nicht gelesen werden");
  }
  if (r) return r->get<double>(0);
  try {
    tx.exec(insertIgnoreStockLevelSQL(tx.dialect()), {variantID, warehouseID});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Lagerzeile konnte nicht angelegt werden");
  }
  try {
    // Reads again and does not assume 0, because another booking may have created and filled the
    // row between the first read and the insert.
    return tx.queryRow(lesen, {variantID, warehouseID}).get<double>(0);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Lagerzeile konnte nicht gelesen werden");
  }
}

// Runs fn in a transaction of its own; a deadlock victim or a lock wait
// time-out on MariaDB is tried again with a fresh transaction.
template <class F>
auto lagerTransaktion(const db::DB& db, F&& fn) {
  for (int versuch = 1;; ++versuch) {
    try {
      // fn can run up to ten times, so anything it does outside the transaction may be repeated.
      return db.transaction(fn);
    } catch (const std::exception& e) {
      if (!db::isTransient(e) || versuch >= 10) throw;
      // The random pause grows with the attempts, from 1 to 5 ms after the first failure up to 1
      // to 45 ms after the ninth. It keeps two colliding bookings from meeting again in step.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % (5 * versuch) + 1));
    }
  }
}

// Brings date values to one form: 2025-03-01T08:15:30Z becomes 2025-03-01 08:15:30, and NULL
// becomes empty text. Callers that need the day cut the result to ten characters.
std::string lagerDatumZeit(const db::Row& r, size_t i) {
  if (r.at(i).isNull()) return "";
  std::string s = r.get<std::string>(i);
  if (s.size() > 19) s.resize(19);
  if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
  return s;
}

}  // namespace

// Reads the columns by position, so the order must match the SELECT in StockRepository::Chargen. A
// column added there in the middle would shift every later field.
ChargenZeile ChargenZeile::ausZeile(const db::Row& r) {
  ChargenZeile c;
  c.ID = r.get<int64_t>(0);
  c.VariantID = r.get<int64_t>(1);
  c.ProductID = r.get<int64_t>(2);
  c.SKU = r.get<std::string>(3);
  c.Artikel = r.get<std::string>(4);
  c.WarehouseID = r.get<int64_t>(5);
  c.Lager = r.get<std::string>(6);
  c.Schluessel = r.get<std::string>(7);
  c.MHD = lagerDatumZeit(r, 8).substr(0, 10);
  c.Menge = r.get<double>(9);
  c.Eingang = lagerDatumZeit(r, 10).substr(0, 10);
  return c;
}

// vorgabe does not count as given here. spurVerteilen tests it separately and earlier, so a
// transfer does not depend on this result.
bool Spur::angegeben() const { return !trim(Charge).empty() || !trim(MHD).empty() || !Seriennummern.empty(); }

// Key under which a batch is stored and searched. A batch number wins over the date; with only the
// date 2025-03-01 the key is MHD-2025-03-01. Receipt and withdrawal must both build it here, or a
// batch known by its date alone would not be found again.
std::string chargeSchluessel(const std::string& charge, const std::string& mhd) {
  std::string c = trim(charge), d = trim(mhd);
  if (!c.empty()) return c;
  if (!d.empty()) return "MHD-" + d;
  return "";
}

// Keys built from an expiry date are not shown as batch numbers. The prefix alone decides, so it
// must stay the same as in chargeSchluessel.
std::string StockMovementEntry::Charge() const {
  if (!ChargeSchluessel || startsWith(*ChargeSchluessel, "MHD-")) return "";
  return *ChargeSchluessel;
}

std::string ChargenZeile::Charge() const { return startsWith(Schluessel, "MHD-") ? "" : Schluessel; }

// The placeholders are variant id, then warehouse id. An existing row keeps its quantity and
// reserved amount, so the statement can run again without harm.
std::string insertIgnoreStockLevelSQL(const db::Dialect& d) {
  return std::string(d == db::kSQLite ? "INSERT OR IGNORE" : "INSERT IGNORE") +
         " INTO `stock_levels` (`variant_id`, `warehouse_id`, `quantity`, `reserved`) VALUES (?, ?, 0, 0)";
}

// Splits the text at line breaks, commas and semicolons and keeps the order and spelling of the
// numbers. "SN1;SN2", a Windows line break and "SN3" give three entries, since the empty piece
// between \r and \n is dropped.
std::vector<std::string> NormalisiereSeriennummern(const std::string& text) {
  std::vector<std::string> out;
  std::set<std::string> gross;
  std::string cur;
  auto flush = [&]() {
    std::string s = trim(cur);
    cur.clear();
    if (s.empty()) return;
    if (auto m = schema::ZuLang("stock_serials", "serial_number", s); !m.empty())
      throw Error("die Seriennummer " + quote(s) + " ist zu lang (" + m + ")");
    // Duplicates are compared in upper case, so "ab1, AB1" is refused although the spelling
    // differs.
    if (!gross.insert(toUpper(s)).second) throw Error("die Seriennummer " + s + " ist doppelt angegeben");
    out.push_back(s);
  };
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ',' || c == ';') flush();
    else cur += c;
  }
  // The last number usually has no separator behind it and would be lost without this call.
  flush();
  return out;
}

SpurMerkmale spurMerkmale(db::Session& q, int64_t variantID) { return merkmaleLesen(q, variantID); }
void spurPruefen(db::Session& q, int64_t variantID, bool eingang, double menge, const Spur& spur) {
  pruefeSpur(q, variantID, eingang, menge, spur);
}
SpurMerkmale StockRepository::Merkmale(int64_t variantID) const { return merkmaleLesen(DB, variantID); }
void StockRepository::SpurPruefen(int64_t variantID, bool eingang, double menge, const Spur& spur) const {
  pruefeSpur(DB, variantID, eingang, menge, spur);
}

// Merges the split by bin and the split by batch and serial number, so that each piece names both.
// Both lists must carry the same total. Bins of -2 and -3 with batch 7 at -4 and an untracked -1
// give three pieces: first bin -2 and second bin -2, both from batch 7, then second bin -1 without
// a batch.
std::vector<bewegungsTeil> teileZusammenfuehren(const std::vector<bewegungsTeil>& plaetze,
                                                const std::vector<bewegungsTeil>& spur) {
  if (spur.empty()) return plaetze;
  if (plaetze.empty()) return spur;
  // The loop works on absolute amounts and puts this one sign back, so pieces of mixed direction
  // must not be passed in.
  double vz = (plaetze.front().menge < 0 || spur.front().menge < 0) ? -1 : 1;
  std::vector<bewegungsTeil> out;
  size_t i = 0, j = 0;
  double a = std::fabs(plaetze[0].menge), c = std::fabs(spur[0].menge);
  while (i < plaetze.size() && j < spur.size()) {
    double m = money::RoundN(std::min(a, c), 4);
    if (m > kLagerRest) out.push_back({plaetze[i].platz, vz * m, spur[j].charge, spur[j].serie});
    a = money::RoundN(a - m, 4);
    c = money::RoundN(c - m, 4);
    // A list moves on only when its current piece is used up. The bounds check in the same
    // condition keeps the next amount from being read past the end.
    if (a <= kLagerRest && ++i < plaetze.size()) a = std::fabs(plaetze[i].menge);
    if (c <= kLagerRest && ++j < spur.size()) c = std::fabs(spur[j].menge);
  }
  // If the batch and serial pieces end first, the remaining bin pieces are booked without either,
  // so the bins still receive their full amounts.
  if (j >= spur.size()) {
    if (i < plaetze.size() && a > kLagerRest) out.push_back({plaetze[i].platz, vz * a, 0, ""});
    for (++i; i < plaetze.size(); ++i) out.push_back({plaetze[i].platz, vz * std::fabs(plaetze[i].menge), 0, ""});
  }
  return out;
}

// The core of each booking. verteilen matters only for withdrawals, where it replaces binID with a
// choice of bins; otherwise the quantity goes to binID, with 0 meaning no bin. The result holds
// the id of the first movement and the batch and serial pieces, which Umlagern hands on to the
// receiving side.
Buchung StockRepository::bewegen(db::Tx* tx, int64_t variantID, int64_t warehouseID, int64_t binID, bool verteilen,
                                 const std::string& typ, double menge, const std::string& refType, int64_t refID,
                                 const std::string& notes, int64_t userID, const Spur& spur) const {
  if (!tx) throw Error("Transaktion fehlt");
  if (!bewegungsTypen().count(typ)) throw Error("unbekannter Bewegungstyp: " + typ);
  // The bin must belong to the warehouse, otherwise its stock would grow while the level of a
  // different warehouse changes.
  if (binID > 0) {
    auto r = tx->queryOpt("SELECT `warehouse_id` FROM `warehouse_bins` WHERE `id` = ?", {binID});
    if (!r) throw NotFound("Lagerplatz " + std::to_string(binID) + " nicht gefunden");
    if (r->get<int64_t>(0) != warehouseID)
      throw Error("Lagerplatz " + std::to_string(binID) + " gehört nicht zum gewählten Lagerort");
  }
  // Must come before the splits. entnahmeVerteilen calculates with this level, and on MariaDB the
  // lock keeps other bookings of the same variant and warehouse waiting until the transaction
  // ends.
  double level = lagerzeileSperren(*tx, variantID, warehouseID);
  std::vector<bewegungsTeil> plaetze;
  if (!verteilen || typ == "reservation") plaetze.push_back({binID, menge, 0, ""});
  else if (typ != "release" && menge < 0) plaetze = entnahmeVerteilen(*tx, variantID, warehouseID, level, -menge);
  else plaetze.push_back({binID, menge, 0, ""});

  Buchung b;
  std::vector<bewegungsTeil> teile = plaetze;
  // Reservations and releases carry no batch or serial number. A quantity of 0 skips the split
  // too, but still writes one movement row.
  if (typ != "reservation" && typ != "release" && menge != 0) {
    SpurMerkmale m = merkmaleLesen(*tx, variantID);
    if (m.irgendein()) {
      b.spurTeile = spurVerteilen(*tx, m, variantID, warehouseID, menge, refType, refID, spur);
      teile = teileZusammenfuehren(plaetze, b.spurTeile);
    }
  }
  // One movement row per piece, all with the same type, reference and note. Only the first id is
  // returned, so it does not identify the whole booking.
  for (size_t i = 0; i < teile.size(); ++i) {
    int64_t id = bewegungBuchen(*tx, variantID, warehouseID, teile[i].platz, typ, refType, teile[i].menge, refID, notes,
                                userID, teile[i].charge, teile[i].serie);
    if (i == 0) b.ersteID = id;
  }
  // Reservation and release do not notify because the stock quantity stays the same. A shop_sync
  // booking does change it and still stays silent.
  if (BestandGeaendert && typ != "shop_sync" && typ != "reservation" && typ != "release") BestandGeaendert();
  return b;
}

// Chooses bins, batches and serial numbers automatically. For goods to return to their batches,
// refType and refID must equal those of the withdrawal, since rueckgabeVorrat searches by them.
int64_t StockRepository::MoveTx(db::Tx& tx, int64_t variantID, int64_t warehouseID, const std::string& typ,
                                double menge, const std::string& refType, int64_t refID, const std::string& notes,
                                int64_t userID) const {
  return bewegen(&tx, variantID, warehouseID, 0, true, typ, menge, refType, refID, notes, userID, {}).ersteID;
}

// For a single booking. A caller that must book several movements together uses MoveTx in its own
// transaction and has to handle a deadlock there, because only this form repeats.
int64_t StockRepository::Move(int64_t variantID, int64_t warehouseID, const std::string& typ, double menge,
                              const std::string& refType, int64_t refID, const std::string& notes,
                              int64_t userID) const {
  return lagerTransaktion(DB, [&](db::Tx& tx) {
    return MoveTx(tx, variantID, warehouseID, typ, menge, refType, refID, notes, userID);
  });
}

// Books on exactly this bin, without spreading. With binID 0, a withdrawal reduces the stock that
// lies in no bin, even when bins hold enough.
int64_t StockRepository::MoveBinTx(db::Tx& tx, int64_t variantID, int64_t warehouseID, int64_t binID,
                                   const std::string& typ, double menge, const std::string& refType, int64_t refID,
                                   const std::string& notes, int64_t userID) const {
  return bewegen(&tx, variantID, warehouseID, binID, false, typ, menge, refType, refID, notes, userID, {}).ersteID;
}

int64_t StockRepository::MoveBin(int64_t variantID, int64_t warehouseID, int64_t binID, const std::string& typ,
                                 double menge, const std::string& refType, int64_t refID, const std::string& notes,
                                 int64_t userID) const {
  return lagerTransaktion(DB, [&](db::Tx& tx) {
    return MoveBinTx(tx, variantID, warehouseID, binID, typ, menge, refType, refID, notes, userID);
  });
}

int64_t StockRepository::MoveBinSpurTx(db::Tx& tx, int64_t variantID, int64_t warehouseID, int64_t binID,
                                       bool verteilen, const std::string& typ, double menge,
                                       const std::string& refType, int64_t refID, const std::string& notes,
                                       int64_t userID, const Spur& spur) const {
  // A named bin overrides verteilen, because the spreading in bewegen would ignore it.
  return bewegen(&tx, variantID, warehouseID, binID, verteilen && binID == 0, typ, menge, refType, refID, notes,
                 userID, spur)
      .ersteID;
}

int64_t StockRepository::MoveBinSpur(int64_t variantID, int64_t warehouseID, int64_t binID, bool verteilen,
                                     const std::string& typ, double menge, const std::string& refType, int64_t refID,
                                     const std::string& notes, int64_t userID, const Spur& spur) const {
  return lagerTransaktion(DB, [&](db::Tx& tx) {
    return MoveBinSpurTx(tx, variantID, warehouseID, binID, verteilen, typ, menge, refType, refID, notes, userID,
                         spur);
  });
}

// Text for the movement note, such as "Halle · A-01" or "Halle (ohne Lagerplatz)". A failed read
// is logged and leaves the name out, so a transfer does not fail because of its description.
std::string StockRepository::stelleText(int64_t warehouseID, int64_t binID) const {
  std::string name;
  try {
    auto r = DB.queryOpt("SELECT `name` FROM `warehouses` WHERE `id` = ?", {warehouseID});
    if (r) name = r->get<std::string>(0);
  } catch (const db::DBError& e) {
    log::line(log::kFehler, std::string("Lager für den Bewegungstext: ") + e.what());
  }
  if (binID <= 0) return name + " (ohne Lagerplatz)";
  std::string code;
  try {
    auto r = DB.queryOpt("SELECT `code` FROM `warehouse_bins` WHERE `id` = ?", {binID});
    if (r) code = r->get<std::string>(0);
  } catch (const db::DBError& e) {
    log::line(log::kFehler, std::string("Lagerplatz für den Bewegungstext: ") + e.what());
  }
  if (!trim(code).empty()) return name + " · " + code;
  return name;
}

// Moves stock between two places by booking a withdrawal and a receipt in one transaction, so
// either both exist or neither does. Both warehouses may be the same when the bins differ; the
// level then ends where it began.
void StockRepository::Umlagern(int64_t variantID, int64_t vonLager, int64_t vonPlatz, int64_t nachLager,
                               int64_t nachPlatz, const std::string& notiz, int64_t userID, double menge) const {
  // Rounded before the check, so an amount such as 0.00004 becomes 0 and is refused instead of
  // leaving empty movements.
  double q = money::RoundN(menge, 4);
  if (variantID <= 0 || vonLager <= 0 || nachLager <= 0 || q <= 0)
    throw Error("bitte Artikel, beide Lagerstellen und eine Menge größer 0 angeben");
  if (vonLager == nachLager && vonPlatz == nachPlatz) throw Error("Quelle und Ziel der Umlagerung sind gleich");
  // Both texts are read before the transaction starts, so these queries do not prolong the locks
  // or run again on a repeat.
  std::string ziel = stelleText(nachLager, nachPlatz), quelle = stelleText(vonLager, vonPlatz);
  std::string n = trim(notiz);
  std::string suffix = n.empty() ? "" : " – " + n;
  // The places come first; the note, checked alone, loses its end where
  // both together are longer than the column.
  auto notizText = [](std::string t) { return schema::AufSpalte("stock_movements", "notes", std::move(t)); };
  lagerTransaktion(DB, [&](db::Tx& tx) {
    // Both level rows are locked in the order of their warehouse ids, so that
    // transfers in opposite directions wait for each other instead of
    // deadlocking.
    if (tx.dialect() == db::kMariaDB) {
      // Within one warehouse this locks the same row twice, which a single transaction may do
      // without waiting for itself.
      for (int64_t w : {std::min(vonLager, nachLager), std::max(vonLager, nachLager)})
        lagerzeileSperren(tx, variantID, w);
    }
    // The withdrawal has to come first. It marks the serial numbers as out, without which
    // serieEinlagern would refuse them on receipt, and it settles which batches are affected.
    Buchung ab = bewegen(&tx, variantID, vonLager, vonPlatz, false, "transfer", -q, "transfer", 0,
                         notizText("Umlagerung nach " + ziel + suffix), userID, {});
    Spur zu;
    // The receipt repeats exactly the pieces withdrawn, so batch, expiry date and serial numbers
    // travel with the goods and the user need not enter them.
    zu.vorgabe = ab.spurTeile;
    bewegen(&tx, variantID, nachLager, nachPlatz, false, "transfer", q, "transfer", 0,
            notizText("Umlagerung von " + quelle + suffix), userID, zu);
  });
}

// One row per warehouse that has a level row for the variant. The reserved amount is returned
// beside the quantity and is not subtracted from it.
std::vector<StockLevelRow> StockRepository::TotalByVariant(int64_t variantID, const ErlaubteBetriebe& erlaubt) const {
  db::Params args{variantID};
  std::string filter = lagerErlaubtSQL(erlaubt, "w", args);
  auto rows = DB.query("SELECT sl.`warehouse_id`, w.`code`, w.`name`, sl.`quantity`, sl.`reserved` FROM `stock_levels` "
                       "sl JOIN `warehouses` w ON w.`id` = sl.`warehouse_id` WHERE sl.`variant_id` = ?" +
                           filter + " ORDER BY w.`name`",
                       args);
  std::vector<StockLevelRow> out;
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<double>(3),
                   r.get<double>(4)});
  return out;
}

// The newest 200 movements. User, bin and batch are joined with LEFT JOIN, so a movement without
// them still appears, and opt keeps a missing value apart from 0 or empty text.
std::vector<StockMovementEntry> StockRepository::MovementsByVariant(int64_t variantID,
                                                                   const ErlaubteBetriebe& erlaubt) const {
  db::Params args{variantID};
  std::string filter = lagerErlaubtSQL(erlaubt, "w", args);
  auto rows = DB.query(
      "SELECT m.`id`, m.`created_at`, m.`movement_type`, m.`quantity`, m.`balance_after`, w.`name`, "
      "m.`reference_type`, m.`reference_id`, m.`notes`, u.`display_name`, b.`code`, sb.`batch_number`, "
      "sb.`expiry_date`, m.`serial_number` FROM `stock_movements` m JOIN `warehouses` w ON w.`id` = m.`warehouse_id` "
      "LEFT JOIN `users` u ON u.`id` = m.`user_id` LEFT JOIN `warehouse_bins` b ON b.`id` = m.`bin_id` "
      "LEFT JOIN `stock_batches` sb ON sb.`id` = m.`batch_id` WHERE m.`variant_id` = ?" +
          filter + " ORDER BY m.`id` DESC LIMIT 200",
      args);
  std::vector<StockMovementEntry> out;
  for (const auto& r : rows) {
    StockMovementEntry e;
    e.ID = r.get<int64_t>(0);
    e.CreatedAt = lagerDatumZeit(r, 1);
    e.MovementType = r.get<std::string>(2);
    e.Quantity = r.get<double>(3);
    e.BalanceAfter = r.opt<double>(4);
    e.WarehouseName = r.get<std::string>(5);
    e.ReferenceType = r.opt<std::string>(6);
    e.ReferenceID = r.opt<int64_t>(7);
    e.Notes = r.opt<std::string>(8);
    e.UserName = r.opt<std::string>(9);
    e.BinCode = r.opt<std::string>(10);
    e.ChargeSchluessel = r.opt<std::string>(11);
    e.MHD = lagerDatumZeit(r, 12);
    if (e.MHD.size() > 10) e.MHD.resize(10);  // the day only
    e.Serie = r.opt<std::string>(13);
    out.push_back(std::move(e));
  }
  return out;
}

// Emptied batches are left out, but negative ones stay visible. The order is the one in which
// spurVerteilen uses up batches when none is named, so the first row with stock is the next to be
// taken.
std::vector<ChargenZeile> StockRepository::Chargen(int64_t variantID, const ErlaubteBetriebe& erlaubt) const {
  db::Params args{variantID};
  std::string filter = lagerErlaubtSQL(erlaubt, "w", args);
  auto rows = DB.query(
      "SELECT sb.`id`, sb.`variant_id`, v.`product_id`, v.`sku`, p.`name`, sb.`warehouse_id`, w.`name`, "
      "sb.`batch_number`, sb.`expiry_date`, sb.`quantity`, sb.`received_at` FROM `stock_batches` sb "
      "JOIN `product_variants` v ON v.`id` = sb.`variant_id` JOIN `products` p ON p.`id` = v.`product_id` "
      "JOIN `warehouses` w ON w.`id` = sb.`warehouse_id` WHERE sb.`variant_id` = ? AND sb.`quantity` <> 0" +
          filter +
          " ORDER BY CASE WHEN sb.`expiry_date` IS NULL THEN 1 ELSE 0 END, sb.`expiry_date`, sb.`received_at`, sb.`id`",
      args);
  std::vector<ChargenZeile> out;
  for (const auto& r : rows) out.push_back(ChargenZeile::ausZeile(r));
  return out;
}

// The part of the level that no batch accounts for, per warehouse: level 10 with batches of 4 and
// 3 gives 3. Warehouses with no difference are omitted, and the value is negative where the
// batches hold more than the level. It takes no ErlaubteBetriebe, so the result covers all
// warehouses.
std::map<int64_t, double> StockRepository::OhneCharge(int64_t variantID) const {
  auto rows = DB.query(
      "SELECT sl.`warehouse_id`, sl.`quantity` - COALESCE((SELECT SUM(sb.`quantity`) FROM `stock_batches` sb WHERE "
      "sb.`variant_id` = sl.`variant_id` AND sb.`warehouse_id` = sl.`warehouse_id`), 0) FROM `stock_levels` sl "
      "WHERE sl.`variant_id` = ?",
      {variantID});
  std::map<int64_t, double> out;
  for (const auto& r : rows) {
    double q = money::RoundN(r.get<double>(1), 4);
    if (std::fabs(q) > kLagerRest) out[r.get<int64_t>(0)] = q;
  }
  return out;
}

// Only numbers that are in stock now. Issued ones keep their row with another status and are
// filtered out.
std::vector<SerienZeile> StockRepository::Seriennummern(int64_t variantID, const ErlaubteBetriebe& erlaubt) const {
  db::Params args{variantID};
  std::string filter = lagerErlaubtSQL(erlaubt, "w", args);
  auto rows = DB.query(
      "SELECT s.`serial_number`, w.`name`, COALESCE(sb.`batch_number`, ''), s.`received_at` FROM `stock_serials` s "
      "JOIN `warehouses` w ON w.`id` = s.`warehouse_id` LEFT JOIN `stock_batches` sb ON sb.`id` = s.`batch_id` "
      "WHERE s.`variant_id` = ? AND s.`status` = 'in_stock'" +
          filter + " ORDER BY w.`name`, s.`serial_number`",
      args);
  std::vector<SerienZeile> out;
  for (const auto& r : rows) {
    SerienZeile z;
    z.Nummer = r.get<std::string>(0);
    z.Lager = r.get<std::string>(1);
    z.Charge = r.get<std::string>(2);
    // A key built from an expiry date is no batch number, so it is cleared as in
    // StockMovementEntry::Charge.
    if (startsWith(z.Charge, "MHD-")) z.Charge.clear();
    z.Eingang = lagerDatumZeit(r, 3).substr(0, 10);
    out.push_back(std::move(z));
  }
  return out;
}

}  // namespace kh::betriebe
