#pragma once
// The message of a refused number beside its field: a refusal that names
// its column (schema::SpaltenFehler, "Der Betrag ist zu groß …") becomes the
// form's "Feldfehler" under the field that writes the column.
#include <exception>
#include <map>
#include <string>
#include <string_view>

namespace kh::web {

// Field name → message for a refusal that names its column; the field is
// the column's name unless `felder` names another (column → field). Empty
// for any other failure.
std::map<std::string, std::string> zahlFeldfehler(const std::exception& e,
                                                  const std::map<std::string, std::string>& felder = {});

}  // namespace kh::web

namespace kh::web {

// The numbers and dates of one form read through the shared readers (as
// the booking form reads them: German or plain notation, bounded amounts,
// real calendar days); the first refusal is kept, with the field it names,
// and the handler answers with it instead of storing anything.
class Zahlleser {
 public:
  // An amount (the program's bound; with table and column the column's).
  double betrag(std::string_view text, std::string_view feld, double leer = 0);
  double betrag(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                double leer = 0);
  // A quantity (weight, hours, pieces) within the program's bound.
  double menge(std::string_view text, std::string_view feld, double leer = 0);
  double menge(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
               double leer = 0);
  // A percentage from 0 to 100.
  double prozent(std::string_view text, std::string_view feld, double leer = 0);
  // A number held to the rule of its column (spaltenZahl): its unit, its
  // places, its sign and its bound.
  double spalte(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                double leer = 0);
  // A calendar day as "YYYY-MM-DD" ("" for an empty field).
  std::string datum(std::string_view text, std::string_view feld);
  // The first refusal, "" when everything was read.
  const std::string& fehler() const { return fehler_; }

 private:
  template <class F>
  auto lesen(F&& f, decltype(f()) sonst) -> decltype(f());
  std::string fehler_;
};

}  // namespace kh::web
