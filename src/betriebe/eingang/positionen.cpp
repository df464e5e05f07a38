/*
 * Refits the amounts of a final invoice's positions to its VAT breakdown. The breakdown rows are
 * first summed per rate, then the positions of each rate are gathered and their net and VAT
 * overwritten in place with whole-cent shares of those sums. Rates serve as integer keys and
 * amounts as integer cents, so comparing and summing them is exact.
 */
#include "betriebe/eingang/positionen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace kh::betriebe::eingang {

namespace {

int64_t positionsCent(double x) { return std::llround(x * 100); }

// The cents of ziel shared out in proportion to the weights by largest
// remainder: the shares add up to ziel exactly.
std::vector<int64_t> centAnteile(const std::vector<int64_t>& gewichte, int64_t ziel) {
  // Weights 100, 100, 100 and a target of 100 give 33.33 each: floored to 33, they leave one cent,
  // which goes to the first, so 34, 33, 33.
  std::vector<int64_t> out(gewichte.size(), 0);
  long double summe = 0;
  for (int64_t g : gewichte) summe += g;
  if (summe == 0) return out;
  std::vector<std::pair<long double, size_t>> reste;
  int64_t verteilt = 0;
  for (size_t i = 0; i < gewichte.size(); ++i) {
    const long double x = static_cast<long double>(ziel) * gewichte[i] / summe;
    out[i] = static_cast<int64_t>(std::floor(x));
    verteilt += out[i];
    reste.push_back({x - out[i], i});
  }
  // Stable, so that equal remainders favour the earlier position and the result is repeatable.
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
    if (idx.empty() || netto == 0 || (netto == ziel.first && steuer == ziel.second)) continue;
    // VAT is shared by the nets too, not by the positions' former VAT.
    const auto n = centAnteile(gewichte, ziel.first), t = centAnteile(gewichte, ziel.second);
    for (size_t k = 0; k < idx.size(); ++k) {
      posten[idx[k]].Netto = n[k] / 100.0;
      posten[idx[k]].Steuer = t[k] / 100.0;
    }
  }
}

}  // namespace kh::betriebe::eingang
