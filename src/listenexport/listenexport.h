#pragma once
// List exports: an in-memory table of typed cells, built by one exporter and
// written by one writer as a one-sheet OpenDocument spreadsheet. Header
// rows and column order are a file format: the data import reads the
// article sheet back by exactly these captions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::listenexport {

struct ExportCell {
  std::string Text;
  double Number = 0;
  bool IsNum = false;
  std::string Art;  // "" (text or decimal), "ganz" (whole number), "datum" (ISO date in Text)
};

struct ExportData {
  std::vector<std::string> Headers;
  std::vector<std::vector<ExportCell>> Rows;
  std::string Sheet;
};

// The businesses a restricted user may see; without a value every business.
// Warehouses without a business and prices for all businesses are always in.
using Betriebe = std::optional<std::vector<int64_t>>;

// "catalog" (or empty), "price_list" or "stock_at_date"; any other kind
// throws "unbekannter Export-Typ: <kind>". cutoff: "YYYY-MM-DD", empty for today.
ExportData BuildProductExport(const db::DB& db, const std::string& kind, const std::string& cutoff,
                              bool includeInactive, const Betriebe& erlaubt = std::nullopt);

ExportData exportArtikel(const db::DB& db, bool onlyActive);
ExportData exportStockAtDate(const db::DB& db, const std::string& cutoff, const Betriebe& erlaubt = std::nullopt);
ExportData exportPriceList(const db::DB& db, const Betriebe& erlaubt = std::nullopt);

// The label of a contact type from the label set "contact.type" (the
// trimmed key itself when the set has none).
std::string kontaktTypText(const std::string& typ);
// The active contacts by last and first name in the 17 text columns of the
// contact list (sheet "Kontakte").
ExportData exportContactsDedicated(const db::DB& db);

// Bold, frozen header row with an auto filter, column widths from the contents.
std::string WriteExportXLSX(const ExportData& d);

// "2024-12-31" → "31.12.2024"; any other text unchanged.
std::string formatDateDEIfSet(const std::string& iso);
// Two decimals with a decimal comma, no thousands separators.
std::string germanDecimal(double v);

}  // namespace kh::listenexport
