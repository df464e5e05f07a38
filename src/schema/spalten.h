#pragma once
// The lengths of the text columns, from one place: the reference structure
// of the installation's schema that the program carries. Forms take their
// limits from here (maxlength in the page, the same check on the server), so
// that no text longer than its column reaches the database on either engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kh::schema {

// Orders (table, column) keys and finds them by views, so that a lookup for
// every imported cell allocates nothing.
struct SpaltenOrdnung {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const std::string_view at(a.first), bt(b.first);
    if (at != bt) return at < bt;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};

// The length of a VARCHAR column in characters; 0 when the column is none
// or unknown.
int64_t Spaltenlaenge(std::string_view table, std::string_view column);

// The limit of a TEXT column in bytes of UTF-8, as MariaDB counts it
// (TEXT 65,535, MEDIUMTEXT 16,777,215, LONGTEXT 4,294,967,295); 0 when the
// column is none of them or unknown. SQLite would store more: both engines
// take the same limit, so that one answer holds on either.
int64_t Textgrenze(std::string_view table, std::string_view column);

// The limit a form field of the column declares (maxlength): the VARCHAR
// length in characters, else the TEXT limit in bytes; 0 for neither.
int64_t Feldgrenze(std::string_view table, std::string_view column);

// The values an enumeration column admits, in the schema's order; empty
// when the column is no enumeration or unknown.
const std::vector<std::string>& Werteliste(std::string_view table, std::string_view column);

// "höchstens N Zeichen" when the text is longer than its column: a VARCHAR
// counted in characters, as the column counts them; a TEXT column counted in
// UTF-8 bytes, the message then saying that umlauts count more than once;
// "" when it fits.
std::string ZuLang(std::string_view table, std::string_view column, std::string_view text);

// A text the program composes itself (a name with a prefix), cut to the
// column's length in characters, so that what fits the form fits the record
// made from it; unchanged for a column of no known length.
std::string AufSpalte(std::string_view table, std::string_view column, std::string text);

}  // namespace kh::schema

// --- numbers: the bounds of the DECIMAL columns ------------------------------
//
// What a form, an importer or an interface may write to a money or quantity
// column follows from the column's precision and scale, so that no value is
// stored on one engine that the other refuses ("Out of range") and none
// beyond what the next page can show.

namespace kh::schema {

// Precision and scale of a DECIMAL column; both 0 when the column is none.
struct Dezimal {
  int64_t Stellen = 0;
  int64_t Nachkomma = 0;
};
Dezimal Dezimalspalte(std::string_view table, std::string_view column);

// The largest magnitude an amount column takes from a form, in cents: the
// column's largest value cut to whole cents (9.999.999.999,99 for
// DECIMAL(14,4)), never above the program's bound of amounts
// (99.999.999.999,99); 0 for a column that is no DECIMAL.
double Hoechstbetrag(std::string_view table, std::string_view column);
// The largest magnitude of a quantity (or rate, weight, hours) column at its
// own scale, never above the program's bound of quantities; 0 for none.
double Hoechstmenge(std::string_view table, std::string_view column);

// "Der Betrag ist zu groß (höchstens 9.999.999.999,99 €)" when the value
// (or a value that is no finite number) lies beyond the column; "" when it
// fits. A column that is no DECIMAL keeps the program's bound.
std::string BetragZuGross(std::string_view table, std::string_view column, double v);
// "Die Menge ist zu groß (höchstens 999.999,999)" likewise.
std::string MengeZuGross(std::string_view table, std::string_view column, double v);

// A value refused with the column it was meant for: a form shows the
// message beside the field that column stands for.
class SpaltenFehler : public Invalid {
 public:
  SpaltenFehler(std::string table, std::string column, std::string msg, std::exception_ptr cause = nullptr)
      : Invalid(std::move(msg), std::move(cause)), tabelle_(std::move(table)), spalte_(std::move(column)) {}
  const std::string& tabelle() const { return tabelle_; }
  const std::string& spalte() const { return spalte_; }

 private:
  std::string tabelle_, spalte_;
};
// An amount or quantity beyond its column.
class ZuGross : public SpaltenFehler {
 public:
  using SpaltenFehler::SpaltenFehler;
};

// Throw ZuGross ("„Feld“: Der Betrag ist zu groß (…)") when the value does
// not fit; for the values a program derives (gross from net) as much as for
// those typed.
void BetragPruefen(std::string_view table, std::string_view column, double v, std::string_view feld);
void MengePruefen(std::string_view table, std::string_view column, double v, std::string_view feld);

// A form field read as fmtde::formBetrag / formMenge read it, then held to
// the column: an empty field gives `leer`. Every refusal (no number, too
// large) is a SpaltenFehler naming the column.
double FormBetrag(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                  double leer = 0);
double FormMenge(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                 double leer = 0);

}  // namespace kh::schema
