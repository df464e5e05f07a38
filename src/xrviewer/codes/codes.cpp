/*
 * Turns the codes of an e-document (units, countries, document types, payment means, allowance
 * reasons, tax categories, despatch types) into German text for display. Most lookups go through
 * constant tables that are built on first use and not changed afterwards. A code without an entry
 * generally comes back as it was given, so the reader still sees something; DocumentType instead
 * reports the miss through a flag. How forgiving a lookup is differs: units and countries ignore
 * case, document types ignore surrounding blanks, and the lookups through nachschlagen want the
 * exact code.
 */
#include "xrviewer/codes/codes.h"

#include <string>
#include <unordered_map>

#include "common/strings.h"

namespace kh::xrviewer::codes {
namespace {

using Tabelle = std::unordered_map<std::string_view, std::string_view>;

// Exact match, without trimming or change of case: "58" gives "SEPA-Überweisung", "058" comes back
// as "058". The result is a copy, so it does not depend on the caller's buffer.
std::string nachschlagen(const Tabelle& t, std::string_view code) {
  auto it = t.find(code);
  return it == t.end() ? std::string(code) : std::string(it->second);
}

// Keys must be in capitals, because Unit converts the code before searching. The table holds
// views, which is sound since they point to string literals. A key entered twice would leave just
// one of the entries, without any error.
const Tabelle& einheiten() {
  static const Tabelle t = {
      {"KGM", "kg"},       {"GRM", "g"},        {"TNE", "t"},         {"MGM", "mg"},         {"MTR", "m"},
      {"CMT", "cm"},       {"MMT", "mm"},       {"KMT", "km"},        {"MTK", "m²"},         {"CMK", "cm²"},
      {"MTQ", "m³"},       {"LTR", "l"},        {"MLT", "ml"},        {"CLT", "cl"},         {"KWH", "kWh"},
      {"MWH", "MWh"},      {"KWT", "kW"},       {"P1", "%"},          {"KTM", "km"},         {"C62", "Stück"},
      {"H87", "Stück"},    {"EA", "Stück"},     {"PCE", "Stück"},     {"XPP", "Stück"},      {"HUR", "Std."},
      {"MIN", "Min."},     {"DAY", "Tag(e)"},   {"WEE", "Woche(n)"},  {"MON", "Monat(e)"},  {"ANN", "Jahr(e)"},
      {"SEC", "Sek."},     {"SET", "Satz"},     {"PR", "Paar"},       {"PA", "Paket"},       {"PK", "Packung"},
      {"XPK", "Packung"},  {"BG", "Beutel"},    {"XBG", "Beutel"},    {"BX", "Karton"},      {"XBX", "Kiste"},
      {"CT", "Karton"},    {"XCT", "Karton"},   {"PF", "Palette"},    {"XPX", "Palette"},    {"XPF", "Palette"},
      {"RO", "Rolle"},     {"XRO", "Rolle"},    {"BO", "Flasche"},    {"XBO", "Flasche"},    {"CA", "Dose"},
      {"XCA", "Dose"},     {"LS", "pauschal"},  {"E48", "Leistung"},  {"ZZ", "Einheit"},     {"1I", "Pauschale"},
      {"TU", "Tube"},      {"LM", "lfd. m"},    {"LMT", "lfd. m"},
  };
  return t;
}

// The flag is kept apart from the title, and IsCreditType reads the flag alone. Wording a title
// differently therefore changes no behaviour, and a new type needs both values.
struct Belegart {
  std::string_view titel;
  bool gutschrift;
};

// Keys are text, not numbers, so "80" and "380" are unrelated and a leading zero would make a
// different key.
const std::unordered_map<std::string_view, Belegart>& belegarten() {
  static const std::unordered_map<std::string_view, Belegart> t = {
      {"380", {"Rechnung", false}},
      {"381", {"Gutschrift", true}},
      {"384", {"Rechnungskorrektur", false}},
      {"389", {"Gutschrift (Gutschriftsverfahren)", true}},
      {"261", {"Storno-Gutschrift (Gutschriftsverfahren)", false}},
      {"326", {"Teilrechnung", false}},
      {"386", {"Vorauszahlungsrechnung", false}},
      {"875", {"Abschlagsrechnung (Bauleistung)", false}},
      {"876", {"Teilschlussrechnung (Bauleistung)", false}},
      {"877", {"Schlussrechnung (Bauleistung)", false}},
      {"751", {"Rechnungsinformation (keine Rechnung)", false}},
      {"383", {"Belastungsanzeige", false}},
      {"80", {"Belastungsanzeige (Waren/Leistungen)", false}},
      {"84", {"Belastungsanzeige (Finanzkorrektur)", false}},
      {"81", {"Gutschrift (Waren/Leistungen)", true}},
      {"83", {"Gutschrift (Finanzkorrektur)", true}},
      {"82", {"Rechnung (Verbrauchsabrechnung)", false}},
      {"262", {"Sammelgutschrift", true}},
      {"296", {"Gutschrift (Preisänderung)", true}},
      {"308", {"Delkredere-Gutschrift", true}},
      {"393", {"Rechnung (Factoring)", false}},
      {"396", {"Gutschrift (Factoring)", true}},
      {"395", {"Konsignationsrechnung", false}},
      {"575", {"Versicherungsrechnung", false}},
      {"623", {"Speditionsrechnung", false}},
      {"532", {"Speditionsgutschrift", true}},
      {"780", {"Frachtrechnung", false}},
  };
  return t;
}

// Separate from the units because the same letters occur in both: "RO" is Rumänien here and Rolle
// there, "BG" Bulgarien and Beutel. Keys must be in capitals, as Country searches that way.
const Tabelle& laender() {
  static const Tabelle t = {
      {"DE", "Deutschland"},    {"AT", "Österreich"},   {"CH", "Schweiz"},
      {"FR", "Frankreich"},     {"NL", "Niederlande"},  {"BE", "Belgien"},
      {"LU", "Luxemburg"},      {"DK", "Dänemark"},     {"PL", "Polen"},
      {"CZ", "Tschechien"},     {"IT", "Italien"},      {"ES", "Spanien"},
      {"PT", "Portugal"},       {"SE", "Schweden"},     {"FI", "Finnland"},
      {"NO", "Norwegen"},       {"GB", "Vereinigtes Königreich"}, {"IE", "Irland"},
      {"US", "Vereinigte Staaten"}, {"HU", "Ungarn"},   {"SK", "Slowakei"},
      {"SI", "Slowenien"},      {"HR", "Kroatien"},     {"RO", "Rumänien"},
      {"BG", "Bulgarien"},      {"GR", "Griechenland"}, {"EE", "Estland"},
      {"LV", "Lettland"},       {"LT", "Litauen"},      {"CN", "China"},
      {"JP", "Japan"},          {"TR", "Türkei"},       {"LI", "Liechtenstein"},
  };
  return t;
}

// Searched with the code as given, so "ZZZ" is found and "zzz" is not.
const Tabelle& zahlungsarten() {
  static const Tabelle t = {
      {"1", "Nicht definiert"},      {"10", "Barzahlung"},        {"20", "Scheck"},
      {"30", "Überweisung"},         {"31", "Auslandsüberweisung"}, {"42", "Zahlung auf Bankkonto"},
      {"48", "Kartenzahlung"},       {"49", "Lastschrift"},       {"54", "Kreditkarte"},
      {"55", "Debitkarte"},          {"57", "Dauerauftrag"},      {"58", "SEPA-Überweisung"},
      {"59", "SEPA-Lastschrift"},    {"68", "Online-Zahlungsdienst"}, {"97", "Verrechnung"},
      {"ZZZ", "Vereinbarte Zahlungsart"},
  };
  return t;
}

// Charges and allowances have their own tables, and AllowanceReason picks one by its flag. A code
// from the wrong side is not found and is shown as it stands.
const Tabelle& zuschlagsgruende() {
  static const Tabelle t = {
      {"FC", "Frachtkosten"}, {"TV", "Transport"},  {"SAA", "Versand und Bearbeitung"},
      {"ZZZ", "Zuschlag"},    {"ABL", "Verpackung"}, {"ADR", "Sonstige Leistungen"},
  };
  return t;
}

const Tabelle& nachlassgruende() {
  static const Tabelle t = {
      {"41", "Bonus"},          {"42", "Sonstiger Nachlass"},     {"60", "Mengenrabatt"},
      {"62", "Treuerabatt"},    {"64", "Sonderangebot"},          {"65", "Fehlerausgleich"},
      {"66", "Rabatt bei Abnahme"}, {"95", "Rabatt"},             {"100", "Sonderrabatt"},
      {"102", "Fester Rabatt"}, {"103", "Vorübergehender Rabatt"}, {"104", "Standardrabatt"},
  };
  return t;
}

const Tabelle& steuerkategorien() {
  static const Tabelle t = {
      {"S", "Normalsatz"},
      {"Z", "Nullsatz"},
      {"E", "steuerbefreit"},
      {"AE", "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge)"},
      {"K", "innergemeinschaftliche Lieferung"},
      {"G", "Ausfuhrlieferung"},
      {"O", "nicht steuerbar"},
      {"L", "IGIC (Kanaren)"},
      {"M", "IPSI (Ceuta/Melilla)"},
  };
  return t;
}

}  // namespace

// Searches with an upper-case copy but falls back to the original, so "kgm" gives "kg" while an
// unknown "abc" stays "abc" and does not turn into "ABC".
std::string Unit(std::string_view code) {
  auto it = einheiten().find(toUpper(code));
  return it == einheiten().end() ? std::string(code) : std::string(it->second);
}

// Same pattern as Unit: "de" gives "Deutschland", an unknown "xx" stays "xx".
std::string Country(std::string_view code) {
  auto it = laender().find(toUpper(code));
  return it == laender().end() ? std::string(code) : std::string(it->second);
}

// The flag tells whether the type is known. An unknown code gives an empty title and not the code,
// so the caller has to choose its own wording: " 380 " gives "Rechnung" and true, "999" gives ""
// and false.
std::pair<std::string, bool> DocumentType(std::string_view code) {
  auto it = belegarten().find(trim(code));
  if (it == belegarten().end()) return {"", false};
  return {std::string(it->second.titel), true};
}

// An unknown type counts as no credit. The comparison with end() has to come first, since the
// entry may be read only after a hit.
bool IsCreditType(std::string_view code) {
  auto it = belegarten().find(trim(code));
  return it != belegarten().end() && it->second.gutschrift;
}

std::string PaymentMeans(std::string_view code) { return nachschlagen(zahlungsarten(), code); }

std::string AllowanceReason(std::string_view code, bool charge) {
  // Handled before the lookup, which would return an empty code as empty text. Without a code the
  // general word for the direction is used.
  if (code.empty()) return charge ? "Zuschlag" : "Nachlass";
  // With the flag unset "95" gives "Rabatt"; with it set the other table is searched and "95"
  // comes back.
  return nachschlagen(charge ? zuschlagsgruende() : nachlassgruende(), code);
}

// An unknown category is shown as its code, and lower-case letters count as unknown.
std::string TaxCategory(std::string_view code) { return nachschlagen(steuerkategorien(), code); }

std::string DespatchType(std::string_view code) {
  // The lower-case copy serves the comparison; an unknown type is returned in its original
  // spelling.
  std::string k = toLower(code);
  if (k == "return") return "Rücksendung";
  // An ordinary delivery and a missing type both give empty text, so a caller cannot tell them
  // apart from the result.
  if (k == "delivery" || k.empty()) return "";
  return std::string(code);
}

}  // namespace kh::xrviewer::codes
