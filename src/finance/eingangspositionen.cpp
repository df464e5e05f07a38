/*
 * Fits the positions of final invoices to their VAT breakdown, counting in whole cents so that the
 * shares add up. The two public readers differ only in the connection they query through: each
 * wraps it in a query function for one shared loader. The loader reads positions and breakdown
 * rows chunk by chunk, passes each invoice through the fitting rule, which changes the amounts in
 * place, and returns them by position id.
 */
#include "finance/eingangspositionen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>

#include "db/inliste.h"

namespace kh::finance {

namespace {

// Also turns a rate into an integer key, 19 into 1900, so that rates are matched without comparing
// doubles.
int64_t positionsCent(double x) { return std::llround(x * 100); }

// The cents of ziel shared out in proportion to the weights by largest
// remainder: the shares add up to ziel exactly.
std::vector<int64_t> centAnteile(const std::vector<int64_t>& gewichte, int64_t ziel) {
  std::vector<int64_t> out(gewichte.size(), 0);
  long double summe = 0;
  for (int64_t g : gewichte) summe += g;
  // Zeros instead of a division by zero; the caller leaves out a zero net sum beforehand.
  if (summe == 0) return out;
  std::vector<std::pair<long double, size_t>> reste;
  int64_t verteilt = 0;
  for (size_t i = 0; i < gewichte.size(); ++i) {
    const long double x = static_cast<long double>(ziel) * gewichte[i] / summe;
    // floor, unlike truncation, keeps the remainder of a negative share between 0 and 1 too, so
    // the loop below only ever has to add cents. Weights 1 and 1 with ziel -3 give -2 and -2, one
    // cent is missing, and the result is -1 and -2.
    out[i] = static_cast<int64_t>(std::floor(x));
    verteilt += out[i];
    reste.push_back({x - out[i], i});
  }
  // Stable, so that equal remainders favour the earlier position: three equal weights share 100 as
  // 34, 33, 33.
  std::stable_sort(reste.begin(), reste.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (int64_t k = 0; k < ziel - verteilt && k < static_cast<int64_t>(reste.size()); ++k) ++out[reste[k].second];
  return out;
}

}  // namespace

void PositionenAufAufschluesselung(const std::string& kind, std::vector<PositionsBetrag>& posten,
                                   const std::vector<PositionsBetrag>& aufschluesselung) {
  if (kind != "final") return;
  std::map<int64_t, std::pair<int64_t, int64_t>> jeSatz;  // rate in hundredths -> (net, VAT) in cents
  for (const auto& t : aufschluesselung) {
    auto& z = jeSatz[positionsCent(t.Satz)];
    z.first += positionsCent(t.Netto);
    z.second += positionsCent(t.Steuer);
  }
  for (const auto& [satz, ziel] : jeSatz) {
    std::vector<size_t> idx;
    std::vector<int64_t> gewichte;
    int64_t netto = 0, steuer = 0;
    for (size_t i = 0; i < posten.size(); ++i)
      if (positionsCent(posten[i].Satz) == satz) {
        idx.push_back(i);
        gewichte.push_back(positionsCent(posten[i].Netto));
        netto += gewichte.back();
        steuer += positionsCent(posten[i].Steuer);
      }
    // Sums that already agree are left alone, since sharing out again would replace each
    // position's own VAT with one derived from its net.
    if (idx.empty() || netto == 0 || (netto == ziel.first && steuer == ziel.second)) continue;
    // The VAT is weighted by the nets as well. Nets of 20000, 10000 and 0.01 against 22500 net and
    // 4275 VAT become 14999.99, 7500 and 0.01, with VAT of 2850, 1425 and 0.
    const auto n = centAnteile(gewichte, ziel.first), t = centAnteile(gewichte, ziel.second);
    for (size_t k = 0; k < idx.size(); ++k) {
      posten[idx[k]].Netto = n[k] / 100.0;
      posten[idx[k]].Steuer = t[k] / 100.0;
    }
  }
}

namespace {

using Lesen = std::function<db::Rows(const std::string&, const db::Params&)>;

std::map<int64_t, PositionsBetrag> wieAufgeschluesselt(const Lesen& lesen, const std::vector<int64_t>& rechnungen) {
  constexpr size_t kStueck = 500;
  std::map<int64_t, PositionsBetrag> out;
  for (size_t von = 0; von < rechnungen.size(); von += kStueck) {
    const std::span<const int64_t> stueck(rechnungen.data() + von, std::min(kStueck, rechnungen.size() - von));
    struct Rechnung {
      std::string kind;
      std::vector<int64_t> ids;
      std::vector<PositionsBetrag> posten, zeilen;
    };
    std::map<int64_t, Rechnung> je;
    db::Params p;
    // p is taken by reference, so inListe has filled it before the query runs, whichever argument
    // is evaluated first.
    for (const auto& r : lesen("SELECT i.`incoming_invoice_id`, i.`id`, COALESCE(i.`tax_rate`, 0), "
                               "COALESCE(i.`line_net`, 0), COALESCE(i.`line_tax`, 0), COALESCE(r.`invoice_kind`, '') "
                               "FROM `incoming_invoice_items` i JOIN `incoming_invoices` r ON r.`id` = "
                               "i.`incoming_invoice_id` WHERE i.`incoming_invoice_id` IN (" +
                                   db::inListe(stueck, p) + ") ORDER BY i.`incoming_invoice_id`, i.`position`, i.`id`",
                               p)) {
      auto& x = je[r.get<int64_t>(0)];
      x.kind = r.get<std::string>(5);
      x.ids.push_back(r.get<int64_t>(1));
      x.posten.push_back({r.get<double>(2), r.get<double>(3), r.get<double>(4)});
    }
    std::vector<int64_t> schluss;
    for (const auto& [id, x] : je)
      if (x.kind == "final") schluss.push_back(id);
    // Other kinds ignore their breakdown, and without a final invoice the IN list would be empty.
    if (!schluss.empty()) {
      db::Params q;
      for (const auto& r : lesen("SELECT `incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount` FROM "
                                 "`incoming_invoice_taxes` WHERE `incoming_invoice_id` IN (" +
                                     db::inListe(schluss, q) + ") ORDER BY `incoming_invoice_id`, `id`",
                                 q))
        je[r.get<int64_t>(0)].zeilen.push_back({r.get<double>(1), r.get<double>(2), r.get<double>(3)});
    }
    for (auto& [id, x] : je) {
      PositionenAufAufschluesselung(x.kind, x.posten, x.zeilen);
      // ids and posten were filled in step and the fitting never reorders, so index i still pairs
      // an id with its amounts.
      for (size_t i = 0; i < x.ids.size(); ++i) out[x.ids[i]] = x.posten[i];
    }
  }
  return out;
}

}  // namespace

std::map<int64_t, PositionsBetrag> PositionenWieAufgeschluesselt(db::Session& s, const std::vector<int64_t>& rechnungen) {
  return wieAufgeschluesselt([&](const std::string& sql, const db::Params& p) { return s.query(sql, p); }, rechnungen);
}

std::map<int64_t, PositionsBetrag> PositionenWieAufgeschluesselt(const db::DB& db,
                                                                 const std::vector<int64_t>& rechnungen) {
  return wieAufgeschluesselt([&](const std::string& sql, const db::Params& p) { return db.query(sql, p); },
                             rechnungen);
}

}  // namespace kh::finance
