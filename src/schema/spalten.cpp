#include "schema/spalten.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "common/utf8.h"
#include "dbschema/dbschema.h"
#include "fmtde/fmtde.h"
#include "schema/archive.h"
#include "schema/regel.h"

namespace kh::schema {

namespace {

using Spalte = std::pair<std::string_view, std::string_view>;
using Laengen = std::map<std::pair<std::string, std::string>, int64_t, SpaltenOrdnung>;
using Listen = std::map<std::pair<std::string, std::string>, std::vector<std::string>, SpaltenOrdnung>;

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

// The byte limits of the TEXT columns, by the type MariaDB stores.
const Laengen& textgrenzen() {
  static const Laengen l = [] {
    Laengen out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& c : t.Columns) {
        if (c.Class != "text") continue;
        const std::string& typ = c.RawType;
        const int64_t n = typ.starts_with("longtext")     ? int64_t(4294967295)
                          : typ.starts_with("mediumtext") ? int64_t(16777215)
                          : typ.starts_with("tinytext")   ? int64_t(255)
                                                          : int64_t(65535);
        out[{name, c.Name}] = n;
      }
    return out;
  }();
  return l;
}

// The values of the enumeration columns in the order the type lists them
// (the reference keeps them sorted; the type's text has the order).
const Listen& wertelisten() {
  static const Listen l = [] {
    Listen out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& c : t.Columns) {
        if (c.Class != "enum" || !c.Enum) continue;
        std::vector<std::string> werte;
        const std::string& typ = c.RawType;
        for (size_t i = typ.find('\''); i != std::string::npos && i + 1 < typ.size(); i = typ.find('\'', i + 1)) {
          const size_t e = typ.find('\'', i + 1);
          if (e == std::string::npos) break;
          werte.push_back(typ.substr(i + 1, e - i - 1));
          i = e;
        }
        if (werte.size() != c.Enum->size()) werte = *c.Enum;
        out[{name, c.Name}] = std::move(werte);
      }
    return out;
  }();
  return l;
}

int64_t nachgeschlagen(const Laengen& l, std::string_view table, std::string_view column) {
  const auto it = l.find(Spalte(table, column));
  return it == l.end() ? 0 : it->second;
}

}  // namespace

int64_t Textgrenze(std::string_view table, std::string_view column) {
  return nachgeschlagen(textgrenzen(), table, column);
}

int64_t Feldgrenze(std::string_view table, std::string_view column) {
  const int64_t n = Spaltenlaenge(table, column);
  return n > 0 ? n : Textgrenze(table, column);
}

const std::vector<std::string>& Werteliste(std::string_view table, std::string_view column) {
  static const std::vector<std::string> keine;
  const auto& l = wertelisten();
  const auto it = l.find(Spalte(table, column));
  return it == l.end() ? keine : it->second;
}

int64_t Spaltenlaenge(std::string_view table, std::string_view column) {
  const auto& l = laengen();
  const auto it = l.find(Spalte(table, column));
  return it == l.end() ? 0 : it->second;
}

std::string ZuLang(std::string_view table, std::string_view column, std::string_view text) {
  if (const int64_t n = Spaltenlaenge(table, column); n > 0) {
    if (int64_t(runeCount(text)) <= n) return {};
    return "höchstens " + std::to_string(n) + " Zeichen";
  }
  const int64_t b = Textgrenze(table, column);
  if (b <= 0 || int64_t(text.size()) <= b) return {};
  return "höchstens " + std::to_string(b) + " Zeichen (Umlaute und Sonderzeichen zählen mehrfach)";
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

using Dezimale = std::map<std::pair<std::string, std::string>, Dezimal, SpaltenOrdnung>;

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

// Digits after the decimal mark of a bound, for the comparison and its
// text: the column's own, so that a rate of six places is not rounded up
// past its column (99.999.999,999999 compared in four places is 10^8).
int64_t mengenStellen(std::string_view table, std::string_view column) {
  const Dezimal d = Dezimalspalte(table, column);
  return d.Stellen > 0 ? d.Nachkomma : 4;
}

}  // namespace

Dezimal Dezimalspalte(std::string_view table, std::string_view column) {
  const auto& d = dezimale();
  const auto it = d.find(Spalte(table, column));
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

namespace {

// A column whose rule takes no negative numbers (a credit limit, a quantity)
// refuses one typed into a form as the other doors refuse it.
void nichtNegativPruefen(std::string_view table, std::string_view column, double v, std::string_view text,
                         std::string_view feld) {
  if (v >= 0) return;
  const Regel* r = SpaltenRegel(table, column);
  if (r && !r->negativ) throw WertFehler(std::string(table), std::string(column), std::string(feld), std::string(text),
                                         "darf nicht negativ sein");
}

// More decimals than the column keeps are refused, not rounded away
// without a word ("1,005" in a column of cents), as WertPruefen refuses them.
void nachkommaPruefen(std::string_view table, std::string_view column, std::string_view text, std::string_view feld) {
  const Dezimal d = Dezimalspalte(table, column);
  if (d.Stellen <= 0) return;
  std::optional<fmtde::GeleseneZahl> z;
  try {
    z = fmtde::ZahlLesen(text, fmtde::Zahlquelle::Formular);
  } catch (const Invalid&) {
    // a notation the form reader takes beside this one (a blank as a
    // thousands mark): its places are the reader's, already bounded
    return;
  }
  if (z && z->nachkomma > d.Nachkomma)
    throw WertFehler(std::string(table), std::string(column), std::string(feld), std::string(text),
                     "hat zu viele Nachkommastellen (höchstens " + std::to_string(d.Nachkomma) + ")");
}

// A form field is held to the rule of the column it is stored in: one the
// schema does not know is the caller's mistake, never a field without rule.
void spalteBekannt(std::string_view table, std::string_view column) {
  if (!SpaltenRegel(table, column))
    throw Error("keine Regel für die Spalte " + std::string(table) + "." + std::string(column));
}

}  // namespace

double FormBetrag(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                  double leer) {
  spalteBekannt(table, column);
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
  nichtNegativPruefen(table, column, v, text, feld);
  nachkommaPruefen(table, column, text, feld);
  return v;
}

double FormMenge(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                 double leer) {
  spalteBekannt(table, column);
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
  nichtNegativPruefen(table, column, v, text, feld);
  nachkommaPruefen(table, column, text, feld);
  return v;
}

}  // namespace kh::schema
