/*
 * Starts the shop feedback for one or all connections and turns the outcome into log lines. One
 * counting query tells whether a run has anything to do. The run itself loads the connections,
 * builds an adapter for each one that needs feedback, lets StatusRueckmelden do the work and then
 * calls the installed invoice upload. A connection whose adapter cannot be built costs one line
 * and does not stop the others.
 */
#include "shop/rueckmeldelauf.h"

#include <chrono>

#include "common/log.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/rueckmeldung.h"
#include "shop/sync.h"

namespace kh::shop {

bool shopRueckmeldungAktiv(const db::DB& db) {
  if (!db) return false;
  try {
    return db
               .queryRow(
                   "SELECT COUNT(*) FROM `shop_connections` sc WHERE sc.`is_active` = 1 AND (sc.`status_push_since` IS "
                   "NOT NULL OR (sc.`platform` = 'amazon' AND sc.`invoice_upload_since` IS NOT NULL) OR EXISTS (SELECT "
                   "1 FROM `shop_orders` o WHERE o.`shop_connection_id` = sc.`id` AND o.`shop_cancel_requested_at` IS "
                   "NOT NULL AND o.`shop_cancel_pushed_at` IS NULL))")
               .get<int64_t>(0) > 0;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Shop-Rückmeldung: offene Meldungen nicht lesbar: ") + e.what());
    return false;
  }
}

std::string dauerText(int64_t ms) {
  if (ms <= 0) return "0s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out;
  // The modulo keeps each part within its unit: 65200 ms gives h 0, m 1, s 5 and rest 200, hence
  // "1m5.2s".
  const int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
  if (h > 0) out += std::to_string(h) + "h";
  // An hour forces the minutes out as well: 3600000 ms gives "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  std::string sek = std::to_string(s);
  if (rest > 0) {
    std::string bruch = std::to_string(rest);
    // Padded to three digits before trailing zeros go, otherwise 1005 ms would read "1.5s" instead
    // of "1.005s".
    bruch = std::string(3 - bruch.size(), '0') + bruch;
    while (!bruch.empty() && bruch.back() == '0') bruch.pop_back();
    sek += "." + bruch;
  }
  return out + sek + "s";
}

std::vector<std::string> shopRueckmeldungLauf(const db::DB& db, const std::string& key, int64_t connectionID) {
  std::vector<std::string> zeilen;
  Repository repo(db, key);
  std::vector<Connection> alle;
  try {
    alle = repo.List(0);
  } catch (const std::exception& e) {
    return {e.what()};
  }
  const RechnungsUploadFunktion upload = InstallierterRechnungsUpload();
  for (const auto& c : alle) {
    // Any ID below 1 selects all connections.
    if (connectionID >= 1 && c.ID != connectionID) continue;
    if (!c.RueckmeldungNoetig()) continue;
    std::unique_ptr<Adapter> a;
    try {
      a = BuildAdapter(repo, c);
    } catch (const std::exception& e) {
      zeilen.push_back(c.Name + ": " + e.what());
      continue;
    }
    if (!a) continue;
    // Only the status feedback is timed; the invoice upload further down falls outside.
    const auto beginn = std::chrono::steady_clock::now();
    const std::string text = StatusRueckmelden(db, a.get(), &c).Text();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - beginn);
    if (!text.empty()) zeilen.push_back(c.Name + ": " + text + " (" + dauerText(ms.count()) + ")");
    if (!c.RechnungsUploadAktiv()) continue;
    if (!upload) {
      zeilen.push_back(c.Name + ": Rechnungsupload an Amazon in diesem Prozess nicht eingerichtet");
      continue;
    }
    if (auto u = upload(db, *a, c); !u.Text.empty()) zeilen.push_back(c.Name + ": " + u.Text);
  }
  return zeilen;
}

}  // namespace kh::shop
