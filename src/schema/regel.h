#pragma once
// The one rule of every stored value, whatever the door it comes through: a
// form, an importer, the settings transfer, the reader of a peer's file. A
// column's rule is derived from the schema the program carries (widths,
// bounds of the DECIMAL and integer types, enumerations, references), and
// only what the schema cannot say (that a text is an e-mail address or an
// IBAN, that a number is a percentage, the field's German label, a narrower
// bound) is declared by hand, once, in regel.cpp. Every door checks a value
// here before it writes it, so that no door takes what another refuses.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "fmtde/fmtde.h"
#include "schema/spalten.h"

namespace kh::schema {

enum class Wertart {
  Text,        // a text of the column's width
  Betrag,      // money, within the column's bound in cents
  Menge,       // a quantity, weight, length or hours, at the column's scale
  Prozent,     // 0 to 100
  Steuersatz,  // a VAT rate: a percentage; where the rule says so, one of the business's rates (Steuersaetze)
  Ganzzahl,    // a whole number within the integer type (or a declared range)
  Schalter,    // "0" or "1"
  Datum,       // a real calendar day
  Zeitpunkt,   // a day with a time of day
  Uhrzeit,     // a time of day, HH:MM from 00:00 to 23:59
  Email,       // an e-mail address
  Iban,        // an IBAN whose check digits hold
  Bic,         // a BIC (8 or 11 characters of the form)
  UstId,       // a VAT identifier, a German one with its check digit
  Land,        // an ISO 3166 country code
  Sprache,     // an ISO 639-1 language code
  Waehrung,    // an ISO 4217 currency code
  Url,         // a web address (http or https)
  Auswahl,     // one of the column's values
  Verweis,     // the id of an existing row of another table
};

struct Regel {
  std::string tabelle, spalte;
  Wertart art = Wertart::Text;
  std::string label;      // the German label; the column's name where none is declared
  bool leer = true;       // may be empty (stored as NULL or the column's default)
  bool nullbar = true;    // the column takes NULL
  bool negativ = true;    // numbers below 0 are taken
  int64_t zeichen = 0;    // VARCHAR: characters at most
  int64_t bytes = 0;      // TEXT: bytes of UTF-8 at most
  double min = 0, max = 0;  // Ganzzahl: the range; Betrag/Menge: a narrower bound (max > 0)
  std::vector<std::string> auswahl;  // Auswahl
  std::string verweis;               // Verweis: the table referred to
  // Verweis: the rows the form's picker offers, as a condition over the
  // row referred to (an asset account is of the kind "asset"), and the
  // reason a row outside it is refused ("ist kein Anlagekonto"); empty:
  // every row of the table (and of the business, where it has one).
  std::string verweisBedingung, verweisGrund;
  // A choice whose list the database keeps (the units): the table and the
  // column of the list, and the condition of the values a picker offers.
  std::string listeTabelle, listeSpalte, listeBedingung;
  bool erklaert = false;             // kind or label declared by hand
  // Steuersatz: only a rate the business has set up (SteuersatzPruefen)
  bool nurEingerichtet = false;
  // A column that records a received document (an incoming invoice's VAT
  // id): what the document states is kept where this rule refuses it for
  // its form or check digit, and marked (BelegwertPruefen).
  bool belegBehaelt = false;
};

// A choice whose values the program keeps in code rather than in the
// schema (the keys of the billing periods, the federal states, the export
// formats): the package that keeps the list hands it to the rule of each
// column it fills, next to the list itself, so that the rule and the code
// read the one list. Declared at namespace scope of the file that holds the
// list (`const schema::AuswahlAusCode k{"t", "c", &keys};`), it takes effect
// before the program reads its first rule.
struct AuswahlAusCode {
  AuswahlAusCode(std::string_view table, std::string_view column, std::vector<std::string> (*werte)());
};

// The rule of a column; nullptr for a column the schema does not know.
// Rules are made once, at first use, and kept.
const Regel* SpaltenRegel(std::string_view table, std::string_view column);
// Every column's rule, by table and column.
const std::map<std::pair<std::string, std::string>, Regel, SpaltenOrdnung>& AlleRegeln();

// A value refused by its rule: the column, its label and the value as
// given, and the reason ("ist keine gültige E-Mail-Adresse").
class WertFehler : public SpaltenFehler {
 public:
  WertFehler(std::string table, std::string column, std::string label, std::string wert, std::string grund);
  const std::string& label() const { return label_; }
  const std::string& wert() const { return wert_; }
  const std::string& grund() const { return grund_; }

 private:
  std::string label_, wert_, grund_;
};

// The value as given held to the rule of its column, in the form it is
// stored: numbers in plain notation ("1234.5"), a day as YYYY-MM-DD, an
// IBAN and a VAT id without blanks in capitals, a country or BIC in
// capitals, a choice as it is listed, a text as given. An empty value gives
// "" where the rule allows it. Throws WertFehler "„Label“: «Wert» …" (the
// label given, else the declared one). A column without a rule (unknown to
// the schema) throws kh::Error: a door must not write what no rule covers.
std::string WertPruefen(std::string_view table, std::string_view column, std::string_view text,
                        fmtde::Zahlquelle quelle = fmtde::Zahlquelle::Formular, std::string_view label = {});
// A stored number as a form shows it for editing: in German notation
// without thousands marks, with every place the column keeps (its scale;
// the reader's own places where it has none), trailing zeros dropped down
// to the cents of an amount. So the form shows what WertPruefen stores when
// it is posted back unchanged ("5,5" for a rate of 5.50, "65,125" for
// 65.1250, "1469,1357"). Throws kh::Error for a column without a rule or of
// no number kind: a template must name the column it edits.
// `mindestens` (where given) keeps as many places at least: an amount held in
// a column of quantities' rule (a line's unit price) still shows its cents.
std::string Eingabezahl(std::string_view table, std::string_view column, double v, int mindestens = -1);
// A number a program or a peer's file gives as a number (a shop's JSON, a
// statement's amount, a value worked out from others): held to the rule of
// its column as a typed one, at the column's scale (the engines round to
// it); NaN and infinity are no numbers. Gives the stored form; throws
// WertFehler.
std::string ZahlPruefen(std::string_view table, std::string_view column, double v, std::string_view label = {});
// Each (column, value) of one row held to its column's rule, in the order
// given; throws the first WertFehler.
void ZeilePruefen(std::string_view table,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> werte,
                  fmtde::Zahlquelle quelle = fmtde::Zahlquelle::Formular);
// The same, the reason alone ("" when the value is taken).
std::string WertGrund(std::string_view table, std::string_view column, std::string_view text,
                      fmtde::Zahlquelle quelle = fmtde::Zahlquelle::Formular);

// A value a received document states: a supplier's invoice read from its
// PDF or its e-invoice, or its header taken down from the paper. The
// document is recorded as it reads, not corrected by us: where the rule of
// the column refuses the value for its form or check digit and the rule
// keeps such a value (belegBehaelt: a VAT id whose check digit fails, one
// of a foreign shape), it is kept without its blanks and in capitals, and
// the reason stands beside it, so that the invoice can be booked with the
// mark shown. What the column cannot hold (too long, a control character)
// and what any other rule refuses throws WertFehler as WertPruefen does.
// The same value typed into a record of our own (a contact, a business)
// is refused there by WertPruefen.
struct Belegwert {
  std::string wert;    // the stored form
  std::string befund;  // why the rule does not take it as valid; "" when it does
};
Belegwert BelegwertPruefen(std::string_view table, std::string_view column, std::string_view text,
                           std::string_view label = {});

// The references of one form or row, checked in one query: every id given
// for a Verweis column must name an existing row of the table referred to
// (and of the business, where that table has a `betrieb_id` and one is
// given) that the column's picker offers (verweisBedingung); every value of
// a choice whose list the database keeps must be on that list. Empty ids
// are skipped. Throws WertFehler for the first one that does not exist
// ("gibt es nicht") or is not offered (the rule's reason).
void VerweisePruefen(const db::DB& db, std::string_view table, const std::vector<std::pair<std::string, std::string>>& werte,
                     std::optional<int64_t> betrieb = std::nullopt);

// Of the ids given (whole numbers as text), those that name no row of the
// table, in one query; a door that holds an id outside a column (a setting)
// asks here.
std::vector<std::string> FehlendeZeilen(const db::DB& db, std::string_view table, const std::vector<std::string>& ids);

// The VAT rates a business may charge: the active rates of `tax_rates` set
// up for it and those for all businesses (business 0). Read in one query for
// every business, so that a form post or an import reads them once.
class Steuersaetze {
 public:
  static constexpr const char* kAbfrage = "SELECT `betrieb_id`, `rate` FROM `tax_rates` WHERE `is_active` = 1";
  template <class Q>
  static Steuersaetze Laden(Q& q) {
    Steuersaetze s;
    for (const auto& row : q.query(kAbfrage)) s.hinzu(row.template get<int64_t>(0), row.template get<double>(1));
    return s;
  }
  void hinzu(int64_t betrieb, double satz);
  // A business below 0 stands for any of the installation (a form that
  // offers the rates of every business before one is chosen).
  bool erlaubt(int64_t betrieb, double satz) const;
  // The business's rates in German notation, highest first ("19, 7, 0").
  std::string liste(int64_t betrieb) const;
  // No rate is set up at all.
  bool leer() const { return hundertstel_.empty(); }

 private:
  std::map<int64_t, std::set<int64_t>> hundertstel_;  // business (0: all) -> rates in hundredths
};

// A VAT rate held to the rule of its column and, where that rule takes only
// the business's rates, to those. `text` is the value as given, for the
// message (empty: the rate in German notation). Throws WertFehler.
void SteuersatzPruefen(std::string_view table, std::string_view column, double satz, const Steuersaetze& saetze,
                       int64_t betrieb, std::string_view text = {}, std::string_view label = {});

// The check digits and forms themselves, for callers that hold a value
// without a column (a search, a typed filter).
bool IbanGueltig(std::string_view s);
bool UstIdGueltig(std::string_view s);
bool BicGueltig(std::string_view s);
bool LandGueltig(std::string_view s);
bool UhrzeitGueltig(std::string_view s);  // "HH:MM", 00:00 to 23:59
// The one reader of a time of day as a user writes it: "HH:MM", "H:MM"
// ("0:30") and with the seconds a browser or a habit adds ("07:15:00"),
// blanks around it allowed; gives the stored form "HH:MM". Seconds other
// than 00 are none of a time kept to the minute: nullopt, as for what is no
// time of day.
std::optional<std::string> UhrzeitLesen(std::string_view s);
bool SpracheGueltig(std::string_view s);
bool WaehrungGueltig(std::string_view s);
bool UrlGueltig(std::string_view s);

}  // namespace kh::schema
