#pragma once
// The one reader of the numbers in imported cells (spreadsheets, translated
// CSV exports): every importer reads every numeric cell through it, and
// holds it to the column it is written to, as the form of that column
// holds what is typed. A typed cell of a spreadsheet arrives as its value
// in plain digits with a decimal comma ("1234,5"); a text cell as typed.
#include <optional>
#include <string>
#include <string_view>

#include "fmtde/fmtde.h"

namespace kh::schema {

enum class Zahlart {
  Betrag,    // money: the column's bound in cents
  Menge,     // quantity, weight, hours: the column's bound at its scale
  Prozent,   // 0 to 100
  Ganzzahl,  // a whole number (days, months, sort order)
};

// What a cell must be. The column is the one the value is written to; its
// precision and scale give the bound and the decimals.
struct Zellregel {
  std::string_view tabelle, spalte;
  Zahlart art = Zahlart::Betrag;
  bool negativ = false;       // values below 0 are taken
  bool groesserNull = false;  // only values above 0 are taken
  double hoechstens = 0;      // a narrower bound than the column's (0: none)
};

// The parsed text of a cell, without bounds: nullopt for an empty cell.
// Throws kh::Invalid with the reason and the cell (no column named):
// «1.234» (one dot, three digits, no comma) is ambiguous in German
// notation; an exponent («1e3»), two commas, misplaced grouping dots and
// any other character are refused. A trailing unit ("€", "EUR", "%",
// "kg", "Tage") is allowed; `prozent` tells whether it was "%".
// The reader is fmtde::ZahlLesen, the one of the forms too, read as a file's.
std::optional<double> ZellzahlLesen(std::string_view zelle, bool* prozent = nullptr, int* nachkomma = nullptr);
std::optional<double> ZellzahlLesen(std::string_view zelle, bool* prozent, int* nachkomma, fmtde::Zahleinheit* einheit);

// The cell read and held to the rule; nullopt for an empty cell. Throws
// kh::Invalid "Spalte „Kreditlimit“: …" naming the column (as the file names
// it) and the cell as it stands there. A unit that is not the column's
// ("12,5 %" for an amount, "5 kg" for a stock count, "14 Tage" for a sort
// order) refuses the cell: the number alone is not what the file says.
std::optional<double> ZahlDerZelle(std::string_view zelle, std::string_view spaltenname, const Zellregel& regel);

}  // namespace kh::schema
