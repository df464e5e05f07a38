/*
 * Turns a discount rate and an amount due into the discount, the sum to pay and the split per VAT
 * rate. Payment sum and remainder check both build on SkontoBetrag and so use the same rounded
 * discount; SkontoAufteilen takes a discount already computed.
 */
#include "finance/skonto.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "money/money.h"

namespace kh::finance {

using money::RoundN;

double SkontoBetrag(double pct, double faellig) {
  if (!(pct > 0) || !(faellig > 0.004)) return 0;
  return RoundN(faellig * pct / 100.0, 2);
}

double SkontoZahlbetrag(double pct, double faellig) {
  return RoundN(faellig - SkontoBetrag(pct, faellig), 2);
}

bool SkontoDecktRest(double pct, double faellig, double betrag) {
  const double abzug = SkontoBetrag(pct, faellig);
  // At 2 % on 100.00, paying 97.99 leaves 2.01 and passes; 97.90 leaves 2.10 and fails.
  const double rest = RoundN(faellig - betrag, 2);
  return abzug > 0.004 && rest > 0.004 && rest <= abzug + 0.02;
}

std::vector<SkontoAnteil> SkontoAufteilen(double betrag, const std::vector<std::pair<double, double>>& faelligJeSatz,
                                          bool mitUSt) {
  // rate in hundredths, highest first
  std::map<long long, double, std::greater<>> jeSatz;
  // Whole hundredths as key merge equal rates despite floating-point noise: 19.0 and 19.0000001
  // both become 1900.
  for (const auto& [satz, brutto] : faelligJeSatz) jeSatz[std::llround(satz * 100)] += brutto;
  std::vector<std::pair<double, double>> gruppen;
  double e = 0;
  for (const auto& [satz, brutto] : jeSatz) {
    const double g = RoundN(brutto, 2);
    if (std::abs(g) < 0.005) continue;
    gruppen.emplace_back(double(satz) / 100.0, g);
    e += g;
  }
  if (gruppen.empty() || !(e > 0.004)) {
    gruppen = {{0.0, betrag}};
    e = betrag;
  }
  std::vector<SkontoAnteil> out;
  double offen = betrag;
  for (size_t i = 0; i < gruppen.size(); ++i) {
    // The last share takes what rounding left, so the shares add up to betrag: 10.00 over 200 at
    // 19 % and 100 at 7 % gives 6.67, then 3.33.
    const double anteil = i + 1 == gruppen.size() ? offen : RoundN(gruppen[i].second * betrag / e, 2);
    offen = RoundN(offen - anteil, 2);
    if (std::abs(anteil) < 0.005) continue;
    SkontoAnteil a;
    a.Satz = mitUSt ? gruppen[i].first : 0;
    a.Brutto = anteil;
    a.Netto = a.Satz > 0 ? RoundN(anteil / (1 + a.Satz / 100), 2) : anteil;
    a.USt = RoundN(anteil - a.Netto, 2);
    out.push_back(a);
  }
  return out;
}

}  // namespace kh::finance
