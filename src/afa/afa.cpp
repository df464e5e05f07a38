/*
 * Computes depreciation plans from text dates and amounts, one record per calendar year. Plan
 * rounds cost and residual value, rejects unusable input and picks a branch by method key:
 * planMonatlich and planESonder loop over the years, gwg and pool are built in place. BetragImJahr
 * and Zeitraum rebuild the plan on each call; MonatsBetrag goes through BetragImJahr. Constant
 * tables are the only shared data, so calls may come in any order.
 */
#include "afa/afa.h"

#include <algorithm>

#include "money/money.h"

namespace kh::afa {

using money::Round2;
using namespace std::chrono;

namespace {

struct Methode {
  const char* key;
  const char* name;
};
constexpr Methode kMethoden[] = {
    {"linear", "Linear"}, {"degressive", "Degressiv"}, {"e_sonder", "E-Fahrzeug § 7 Abs. 2a"},
    {"gwg", "GWG"},       {"pool", "Sammelposten"},    {"none", "Keine"},
};

// Periods in which the declining-balance method is allowed (YYYYMM).
struct DegressivZeitraum {
  int von, bis;
  double satz, faktor;
};
// Both bounds are inclusive and the periods do not overlap, so the first hit in DegressivSatz is
// the only one; 202301 to 202403 falls in a gap and gives none.
constexpr DegressivZeitraum kDegressiv[] = {
    {202001, 202212, 0.25, 2.5},
    {202404, 202412, 0.20, 2.0},
    {202507, 202712, 0.30, 3.0},
};

// Shares of the electric-vehicle special depreciation per plan year.
constexpr double kESonderAnteile[] = {0.75, 0.10, 0.05, 0.05, 0.03, 0.02};

// A decimal integer with optional sign; anything else reads as 0.
int zahl(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return 0;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

int clampMonth(int m) { return m < 1 ? 1 : m > 12 ? 12 : m; }

// Year and month of a date text of at least 7 characters.
struct YM {
  int y, m;
};
// Reads by position and ignores the separator, so "2024/07" works; callers check the length first
// because substr throws when its start lies past the end.
YM readYM(std::string_view s) { return YM{zahl(s.substr(0, 4)), clampMonth(zahl(s.substr(5, 2)))}; }

struct Abgang {
  int y = 0, m = 0;
  bool zaehlt = false;
};
Abgang abgang(std::string_view s) {
  if (s.size() < 7) return {};
  YM ym = readYM(s);
  if (ym.y < 1900) return {};
  return Abgang{ym.y, ym.m, true};
}

std::optional<year_month_day> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  year_month_day ymd{year{zahl(s.substr(0, 4))}, month{unsigned(zahl(s.substr(5, 2)))},
                     day{unsigned(zahl(s.substr(8, 2)))}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Carries the book value b and the remaining months rest from year to year; s = 0 means
// straight-line from the start, s > 0 declining balance until the switch.
std::vector<Jahr> planMonatlich(int y0, int m0, double k, double r, int jahre, double s, const Abgang& ab) {
  std::vector<Jahr> out;
  const double basis = k - r;
  int rest = jahre * 12;
  double q = basis / rest;
  const bool degressiv = s > 0;
  bool linear = !degressiv;
  double b = k;
  // A start after January needs one more calendar year: five years from July run 6 + 4 * 12 + 6
  // months. rest runs out before the year bound is hit.
  for (int y = y0; rest > 0 && y <= y0 + jahre + 1; ++y) {
    int m = y == y0 ? 13 - m0 : 12;
    int v = y == y0 ? m0 : 1;
    m = std::min(m, rest);
    bool letztes = false;
    if (ab.zaehlt) {
      if (ab.y < y) break;
      if (ab.y == y) {
        // The disposal month counts in full (March gives 3); a disposal before the starting month
        // of the first year gives 0 months and a record with amount 0.
        m = std::min(m, std::max(0, ab.m - v + 1));
        letztes = true;
      }
    }
    double a;
    if (linear) {
      a = Round2(m * q);
    } else {
      // d is the declining amount on the whole book value, l spreads what lies above the residual
      // value over the remaining months. With b = 720.60, s = 0.30 and 31 months left, d is 216.18
      // and l is 278.94, so the plan switches; a tie switches too. From then on q stays fixed.
      double d = Round2(s * b * m / 12);
      double l = Round2(m * (b - r) / rest);
      if (l < d) {
        a = d;
      } else {
        a = l;
        q = (b - r) / rest;
        linear = true;
      }
    }
    rest -= m;
    // The final year takes what is left down to the residual value.
    if (rest <= 0 && !letztes) a = Round2(b - r);
    // Keeps the book value from falling below the residual value, which d does not take into
    // account.
    a = std::min(a, Round2(b - r));
    if (a < 0) a = 0;
    Jahr j;
    j.Jahr = y;
    j.Betrag = a;
    j.Monate = m;
    j.BuchwertDanach = Round2(b - a);
    j.Methode = degressiv ? "degressive" : "linear";
    j.VonMonat = v;
    j.VerteilMonate = m;
    if (degressiv) {
      j.Linear = linear;
      j.Satz = s;
    }
    out.push_back(std::move(j));
    if (letztes) break;
    b = Round2(b - a);
  }
  return out;
}

// The shares sum to 1 and apply to cost less residual value, not to the falling book value. The
// first year gets its full 75 percent whatever the starting month; only a disposal cuts a year by
// months.
std::vector<Jahr> planESonder(int y0, int m0, double k, double r, const Abgang& ab) {
  std::vector<Jahr> out;
  const double basis = k - r;
  double b = k;
  for (int i = 0; i < 6; ++i) {
    const int y = y0 + i;
    const double f = kESonderAnteile[i];
    double a = Round2(f * basis);
    int g = i == 0 ? 13 - m0 : 12;
    int v = i == 0 ? m0 : 1;
    bool letztes = false;
    if (ab.zaehlt) {
      if (ab.y < y) break;
      if (ab.y == y) {
        letztes = true;
        int n = std::max(0, ab.m - v + 1);
        if (n < g) {
          a = Round2(a * n / g);
          g = n;
        }
      }
    }
    if (i == 5 && !letztes) a = Round2(b - r);
    a = std::min(a, Round2(b - r));
    if (a < 0) a = 0;
    b = Round2(b - a);
    Jahr j;
    j.Jahr = y;
    j.Betrag = a;
    j.Monate = g;
    j.BuchwertDanach = b;
    j.Methode = "e_sonder";
    j.VonMonat = v;
    j.VerteilMonate = g;
    j.Satz = f;
    out.push_back(std::move(j));
    if (letztes) break;
  }
  return out;
}

}  // namespace

double Jahr::MonatsAnteil(int monat) const {
  if (VerteilMonate >= 1 && VonMonat <= monat && monat < VonMonat + VerteilMonate) return Betrag / VerteilMonate;
  return 0;
}

double Jahr::BisMonat(int monat) const {
  if (VerteilMonate <= 0) return 0;
  int n = monat - VonMonat + 1;
  if (n <= 0) return 0;
  if (n >= VerteilMonate) return Betrag;
  return Round2(Betrag * n / VerteilMonate);
}

std::vector<Jahr> Plan(std::string_view anschaffung, double kosten, double restwert, int jahre,
                       std::string_view methode, std::string_view abgangText) {
  const double k = Round2(kosten), r = Round2(restwert), basis = k - r;
  if (basis <= 0 || methode == "none" || anschaffung.size() < 7) return {};
  const YM start = readYM(anschaffung);
  if (start.y < 1900) return {};
  const Abgang ab = abgang(abgangText);
  if (methode.empty()) methode = "linear";

  // Everything is booked in the starting month through VerteilMonate = 1, although Monate says 12;
  // a disposal date has no effect here or in the pool.
  if (methode == "gwg") {
    Jahr j;
    j.Jahr = start.y;
    j.Betrag = basis;
    j.Monate = 12;
    j.BuchwertDanach = r;
    j.Methode = "gwg";
    j.VonMonat = start.m;
    j.VerteilMonate = 1;
    return {j};
  }
  if (methode == "pool") {
    std::vector<Jahr> out;
    const double rate = Round2(k / 5);
    double b = k;
    for (int i = 0; i < 5; ++i) {
      // Four rounded fifths, then the rest: 1000.01 gives 200 four times and 200.01. The residual
      // value is not kept back; it only counted in the check of basis.
      double a = i < 4 ? rate : Round2(b);
      b = std::max(0.0, Round2(b - a));
      Jahr j;
      j.Jahr = start.y + i;
      j.Betrag = a;
      j.Monate = 12;
      j.BuchwertDanach = b;
      j.Methode = "pool";
      j.VonMonat = i == 0 ? start.m : 1;
      j.VerteilMonate = i == 0 ? 13 - start.m : 12;
      out.push_back(std::move(j));
    }
    return out;
  }
  if (methode == "linear" && jahre > 0) return planMonatlich(start.y, start.m, k, r, jahre, 0, ab);
  if (methode == "degressive" && jahre > 0) {
    double s = DegressiverSatzFuer(anschaffung, jahre);
    if (s > 0) return planMonatlich(start.y, start.m, k, r, jahre, s, ab);
    return {};
  }
  if (methode == "e_sonder") return planESonder(start.y, start.m, k, r, ab);
  return {};
}

std::optional<Jahr> BetragImJahr(std::string_view anschaffung, double kosten, double restwert, int jahre,
                                 std::string_view methode, std::string_view abgang, int jahr) {
  for (auto& j : Plan(anschaffung, kosten, restwert, jahre, methode, abgang))
    if (j.Jahr == jahr) return j;
  return std::nullopt;
}

double MonatsBetrag(std::string_view anschaffung, double kosten, double restwert, int jahre, std::string_view methode,
                    std::string_view abgang, int jahr, int monat) {
  auto j = BetragImJahr(anschaffung, kosten, restwert, jahre, methode, abgang, jahr);
  // Rounded months need not add up to the year: six times 166.67 is 1000.02 for an amount of 1000.
  // Zeitraum adds unrounded shares and rounds once.
  return j ? Round2(j->MonatsAnteil(monat)) : 0.0;
}

double Zeitraum(std::string_view anschaffung, double kosten, double restwert, int jahre, std::string_view methode,
                std::string_view abgang, sys_seconds von, sys_seconds bis) {
  if (bis < von) return 0;
  double sum = 0;
  for (const auto& j : Plan(anschaffung, kosten, restwert, jahre, methode, abgang)) {
    if (j.Betrag <= 0 || j.VerteilMonate <= 0) continue;
    for (int i = 0; i < j.VerteilMonate; ++i) {
      year_month ym = year_month{year{j.Jahr}, January} + months{j.VonMonat - 1 + i};
      sys_seconds mitte = sys_days{ym / 15};
      if (mitte < von || mitte > bis) continue;
      sum += j.Betrag / j.VerteilMonate;
    }
  }
  return Round2(sum);
}

std::optional<DegressivGrenze> DegressivSatz(std::string_view anschaffung) {
  auto d = parseDate(anschaffung);
  if (!d) return std::nullopt;
  int ym = int(d->year()) * 100 + int(unsigned(d->month()));
  for (const auto& z : kDegressiv)
    if (ym >= z.von && ym <= z.bis) return DegressivGrenze{z.satz, z.faktor};
  return std::nullopt;
}

double DegressiverSatzFuer(std::string_view anschaffung, int jahre) {
  auto g = DegressivSatz(anschaffung);
  if (!g || jahre <= 0) return 0;
  // For April 2024 and 20 years this is min(0.20, 2.0 / 20) = 0.10; a short life runs into the
  // fixed ceiling.
  return std::min(g->Satz, g->Faktor / jahre);
}

bool ESonderZulaessig(std::string_view anschaffung) {
  // Text order equals date order only for the full zero-padded form: "2025-07-1" would pass the
  // comparisons, so the length is checked.
  return anschaffung.size() == 10 && anschaffung >= "2025-07-01" && anschaffung <= "2027-12-31";
}

std::string Bezeichnung(std::string_view methode) {
  for (const auto& m : kMethoden)
    if (methode == m.key) return m.name;
  return std::string(methode);
}

bool Gueltig(std::string_view methode) {
  for (const auto& m : kMethoden)
    if (methode == m.key) return true;
  return false;
}

}  // namespace kh::afa
