/*
 * Turns the text of one imported cell into a number and refuses it unless it fits the column it is
 * written to. ZellzahlLesen parses and hands out value, decimals and unit; ZahlDerZelle builds on
 * it and checks unit, decimals, sign and size in that order, so the first rule broken decides the
 * message. An empty cell leaves before the checks as nullopt.
 */
#include "schema/zelle.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "schema/spalten.h"

namespace kh::schema {

std::optional<double> ZellzahlLesen(std::string_view zelle, bool* prozent, int* nachkomma) {
  return ZellzahlLesen(zelle, prozent, nachkomma, nullptr);
}

std::optional<double> ZellzahlLesen(std::string_view zelle, bool* prozent, int* nachkomma, fmtde::Zahleinheit* einheit) {
  const auto z = fmtde::ZahlLesen(zelle, fmtde::Zahlquelle::Datei);
  // Written even when there is no number (false then); nachkomma and einheit keep the caller's
  // values in that case.
  if (prozent) *prozent = z && z->einheit == fmtde::Zahleinheit::Prozent;
  if (!z) return std::nullopt;
  if (nachkomma) *nachkomma = z->nachkomma;
  if (einheit) *einheit = z->einheit;
  return z->wert;
}

std::optional<double> ZahlDerZelle(std::string_view zelle, std::string_view spaltenname, const Zellregel& regel) {
  const std::string vor = "Spalte „" + std::string(spaltenname) + "“: ";
  // Trimmed for the messages only; the reader gets the cell as it came.
  const std::string roh = trim(std::string(zelle));
  int nachkomma = 0;
  fmtde::Zahleinheit einheit = fmtde::Zahleinheit::Keine;
  std::optional<double> v;
  try {
    v = ZellzahlLesen(zelle, nullptr, &nachkomma, &einheit);
  } catch (const Invalid& e) {
    // Puts the column in front of the reader's reason and passes the original exception along.
    throw Invalid(vor + e.what(), std::current_exception());
  }
  if (!v) return std::nullopt;
  // A unit names what the cell is: "5 kg" is no price and no stock count,
  // "12,5 %" no amount, "14 Tage" no sort order. The column's name tells
  // its weights ("weight_kg") and its days ("skonto_days").
  const std::string_view spalte = regel.spalte;
  const bool einheitPasst =
      einheit == fmtde::Zahleinheit::Keine ||
      (einheit == fmtde::Zahleinheit::Prozent && regel.art == Zahlart::Prozent) ||
      (einheit == fmtde::Zahleinheit::Euro && regel.art == Zahlart::Betrag) ||
      (einheit == fmtde::Zahleinheit::Kilogramm && regel.art == Zahlart::Menge && spalte.ends_with("_kg")) ||
      (einheit == fmtde::Zahleinheit::Tage && regel.art == Zahlart::Ganzzahl &&
       spalte.find("days") != std::string_view::npos);
  if (!einheitPasst) throw Invalid(vor + "«" + roh + "» passt nicht zur Spalte (falsche Einheit).");
  const Dezimal d = Dezimalspalte(regel.tabelle, regel.spalte);
  if (regel.art == Zahlart::Ganzzahl && nachkomma > 0) throw Invalid(vor + "«" + roh + "» ist keine ganze Zahl.");
  // Counts against the column's scale: with 4 decimals, "1,23456" has 5 and is refused.
  if (regel.art != Zahlart::Ganzzahl && d.Stellen > 0 && nachkomma > d.Nachkomma)
    throw Invalid(vor + "«" + roh + "» hat zu viele Nachkommastellen (höchstens " + std::to_string(d.Nachkomma) + ").");
  if (*v < 0 && !regel.negativ) throw Invalid(vor + "«" + roh + "» ist negativ.");
  if (regel.groesserNull && *v <= 0) throw Invalid(vor + "«" + roh + "» ist keine positive Zahl.");
  switch (regel.art) {
    case Zahlart::Betrag:
      if (auto m = BetragZuGross(regel.tabelle, regel.spalte, *v); !m.empty()) throw Invalid(vor + m + ".");
      break;
    case Zahlart::Menge:
      if (auto m = MengeZuGross(regel.tabelle, regel.spalte, *v); !m.empty()) throw Invalid(vor + m + ".");
      break;
    case Zahlart::Prozent:
      // Only the upper end is tested here; the lower one comes from the sign check above, so a
      // percent rule must leave negativ false.
      if (*v > 100) throw Invalid(vor + "«" + roh + "»: Der Prozentsatz muss zwischen 0 und 100 liegen.");
      break;
    case Zahlart::Ganzzahl:
      // Applies only without a bound in the rule. 9e15 lies just below 2^53 (about 9.007e15), up
      // to which a double holds whole numbers exactly.
      if (regel.hoechstens <= 0 && std::fabs(*v) > 9e15) throw Invalid(vor + "«" + roh + "» ist zu groß.");
      break;
  }
  if (regel.hoechstens > 0 && std::fabs(*v) > regel.hoechstens)
    throw Invalid(vor + "«" + roh + "» ist zu groß (höchstens " +
                  fmtde::germanThousands(regel.hoechstens, regel.art == Zahlart::Ganzzahl ? 0 : 2) + ").");
  return v;
}

}  // namespace kh::schema
