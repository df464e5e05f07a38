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

}  // namespace kh::testutil
