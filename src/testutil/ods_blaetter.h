#pragma once
// Every sheet of a spreadsheet as LibreOffice writes it to CSV, to check a
// workbook of several sheets with an independent reader.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kh::testutil {

// Sheet name → its CSV lines (comma, double quotes, UTF-8, English number
// format); cells as shown, or as stored when wieAngezeigt is false. Empty
// when LibreOffice fails.
std::map<std::string, std::vector<std::string>> odsBlaetterAlsCSV(const std::string& ods, bool wieAngezeigt = true);
// The file opened by LibreOffice and saved again as ODS; empty when that
// fails, nullopt when LibreOffice is not installed.
std::optional<std::string> odsDurchLibreOffice(const std::string& ods);
// A CSV file (UTF-8, the separator given, double quotes) opened by
// LibreOffice as a user would open it, formulas evaluated, and saved as ODS:
// the sheet's content.xml, where a cell read as a formula carries
// "table:formula". Empty when that fails, nullopt when LibreOffice is not
// installed.
std::optional<std::string> csvAlsOdsInhalt(const std::string& csv, char trenner = ';');

}  // namespace kh::testutil
