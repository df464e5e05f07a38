#include "schema/spalten.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "common/utf8.h"
#include "dbschema/dbschema.h"
#include "fmtde/fmtde.h"
#include "schema/archive.h"

namespace kh::schema {

namespace {

using Laengen = std::map<std::pair<std::string, std::string>, int64_t, std::less<>>;

// Read once from the carried reference; a broken archive ends the process
// at start already (archivInitialisieren), so reading it here cannot fail
// later in a way a form could handle.
const Laengen& laengen() {
  static const Laengen l = [] {
    Laengen out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& c : t.Columns)
        if (c.Class == "varchar" && c.Length > 0) out[{name, c.Name}] = c.Length;
    return out;
  }();
  return l;
}

}  // namespace

int64_t Spaltenlaenge(std::string_view table, std::string_view column) {
  const auto& l = laengen();
  const auto it = l.find(std::pair<std::string, std::string>(table, column));
  return it == l.end() ? 0 : it->second;
}

std::string ZuLang(std::string_view table, std::string_view column, std::string_view text) {
  const int64_t n = Spaltenlaenge(table, column);
  if (n <= 0 || int64_t(runeCount(text)) <= n) return {};
  return "höchstens " + std::to_string(n) + " Zeichen";
}

std::string AufSpalte(std::string_view table, std::string_view column, std::string text) {
  const int64_t n = Spaltenlaenge(table, column);
  if (n <= 0) return text;
  size_t i = 0;
  for (int64_t k = 0; k < n && i < text.size(); ++k) nextRune(text, i);
  text.resize(i);
  return text;
}

}  // namespace kh::schema

// --- numbers -------------------------------------------------------------------

namespace kh::schema {

namespace {

using Dezimale = std::map<std::pair<std::string, std::string>, Dezimal, std::less<>>;

const Dezimale& dezimale() {
  static const Dezimale d = [] {
    Dezimale out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& c : t.Columns)
        if (c.Class == "decimal" && c.Prec > 0) out[{name, c.Name}] = Dezimal{c.Prec, c.Scale};
    return out;
  }();
  return d;
}

double zehnHoch(int64_t n) { return std::pow(10.0, double(n)); }

// Compared in units of the last place, so that 9.999.999.999,99 read from a
// form (a double a little off) is still the maximum and a cent above is not.
bool passt(double v, double hoechst, int64_t stellen) {
  if (!std::isfinite(v) || std::fabs(v) > hoechst + 1) return false;
  const double f = zehnHoch(stellen);
  return std::llround(std::fabs(v) * f) <= std::llround(hoechst * f);
}

std::string feldText(std::string_view feld) { return "„" + std::string(feld) + "“: "; }

// Digits after the decimal mark of a bound, for its text.
int64_t mengenStellen(std::string_view table, std::string_view column) {
  const Dezimal d = Dezimalspalte(table, column);
  return d.Stellen > 0 ? std::min<int64_t>(d.Nachkomma, 4) : 4;
}

}  // namespace

Dezimal Dezimalspalte(std::string_view table, std::string_view column) {
  const auto& d = dezimale();
  const auto it = d.find(std::pair<std::string, std::string>(table, column));
  return it == d.end() ? Dezimal{} : it->second;
}

double Hoechstbetrag(std::string_view table, std::string_view column) {
  const Dezimal d = Dezimalspalte(table, column);
  if (d.Stellen <= 0) return 0;
  const int64_t stellen = std::min<int64_t>(d.Nachkomma, 2);
  const double spalte = zehnHoch(d.Stellen - d.Nachkomma) - 1 / zehnHoch(stellen);
  return std::min(spalte, fmtde::kBetragGrenze - 0.01);
}

double Hoechstmenge(std::string_view table, std::string_view column) {
  const Dezimal d = Dezimalspalte(table, column);
  if (d.Stellen <= 0) return 0;
  const double letzte = 1 / zehnHoch(d.Nachkomma);
  return std::min(zehnHoch(d.Stellen - d.Nachkomma), fmtde::kMengeGrenze) - letzte;
}

std::string BetragZuGross(std::string_view table, std::string_view column, double v) {
  double hoechst = Hoechstbetrag(table, column);
  if (hoechst <= 0) hoechst = fmtde::kBetragGrenze - 0.01;
  if (passt(v, hoechst, 2)) return {};
  return "Der Betrag ist zu groß (höchstens " + fmtde::germanThousands(hoechst, 2) + " €)";
}

std::string MengeZuGross(std::string_view table, std::string_view column, double v) {
  double hoechst = Hoechstmenge(table, column);
  if (hoechst <= 0) hoechst = fmtde::kMengeGrenze - 0.0001;
  const int64_t stellen = mengenStellen(table, column);
  if (passt(v, hoechst, stellen)) return {};
  return "Die Menge ist zu groß (höchstens " + fmtde::germanThousands(hoechst, int(stellen)) + ")";
}

void BetragPruefen(std::string_view table, std::string_view column, double v, std::string_view feld) {
  if (auto m = BetragZuGross(table, column, v); !m.empty())
    throw ZuGross(std::string(table), std::string(column), feldText(feld) + m + ".");
}

void MengePruefen(std::string_view table, std::string_view column, double v, std::string_view feld) {
  if (auto m = MengeZuGross(table, column, v); !m.empty())
    throw ZuGross(std::string(table), std::string(column), feldText(feld) + m + ".");
}

double FormBetrag(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                  double leer) {
  // The program's bound first (a text that is no number is named so); the
  // column's may be narrower.
  double v = 0;
  try {
    v = fmtde::formBetrag(text, feld, leer);
  } catch (const Invalid& e) {
    if (const std::string m = e.what(); m.find("zu groß") != std::string::npos)
      throw ZuGross(std::string(table), std::string(column),
                    feldText(feld) + BetragZuGross(table, column, HUGE_VAL) + ".");
    throw SpaltenFehler(std::string(table), std::string(column), e.what(), std::current_exception());
  }
  BetragPruefen(table, column, v, feld);
  return v;
}

double FormMenge(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                 double leer) {
  double v = 0;
  try {
    v = fmtde::formMenge(text, feld, leer);
  } catch (const Invalid& e) {
    if (const std::string m = e.what(); m.find("zu groß") != std::string::npos)
      throw ZuGross(std::string(table), std::string(column),
                    feldText(feld) + MengeZuGross(table, column, HUGE_VAL) + ".");
    throw SpaltenFehler(std::string(table), std::string(column), e.what(), std::current_exception());
  }
  MengePruefen(table, column, v, feld);
  return v;
}

}  // namespace kh::schema
