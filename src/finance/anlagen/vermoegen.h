#pragma once
// What the property of the installation is worth at a key date: fixed
// assets (register value, manual valuations), stock at purchase prices,
// ledger balances by report key, and the net-worth statement set against
// the debts. Every database failure is thrown: a statement never carries
// figures computed around a failed read. A restricted scope (`bereich`)
// counts the bookings, assets and warehouses of its businesses and those of
// no business, as the journal shows bookings of none to every user.
#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/anlagen/anlagen.h"
#include "finance/ledger.h"
#include "finance/report_pdf.h"

namespace kh::finance {

struct InventoryItem {
  int64_t ID = 0;
  std::string InventoryNumber, Name;
  std::string Group;  // "sachanlagen" or "finanzanlagen"
  std::string ReportKey;
  double Value = 0;
};
struct InventoryTotals {
  double Sachanlagen = 0, Finanzanlagen = 0;
  std::vector<InventoryItem> Items;
};
struct StockPosition {
  std::string SKU, Name;
  double Qty = 0, CostPrice = 0, Value = 0;
};
struct StockValue {
  double Total = 0;
  std::vector<StockPosition> Positions;
  bool Historical = false;  // quantities rolled back to a past date
};
struct VermoegenGroup {
  std::string Label;
  double Value = 0;
};
struct VermoegenBesitz {
  VermoegenGroup AnlageI, AnlageII, UmlaufI, UmlaufII, UmlaufIII, UmlaufIV;
};
struct VermoegenSchuld {
  VermoegenGroup Rueckstellungen, VerbI, VerbII, VerbIII, VerbIV, VerbV, VerbVI;
};
struct VermoegensbilanzResult {
  std::string To;
  VermoegenBesitz Besitz;
  double BesitzTotal = 0;
  VermoegenSchuld Schuld;
  double SchuldTotal = 0;
  double Reinvermoegen = 0;
  InventoryTotals Inventory;
  StockValue Stock;
  double FixedGL = 0;    // ledger balance of the fixed-asset accounts
  double FixedDiff = 0;  // FixedGL less the register's tangible assets
};
struct InventoryReportGroup {
  std::string Label;
  std::vector<ReportPdfRow> Rows;
  double Sum = 0;
};

// The value of the asset at the key date: 0 once disposed of (a pool asset
// keeps its value) or before its acquisition, else its latest manual
// valuation up to the date (ties: the higher id), else the plan book value.
double valuationAt(const db::DB& db, const std::string& date, const Asset& a);
// The assets held at the key date with their values, split into tangible
// and financial assets; assets worth 0 are left out.
InventoryTotals InventoryTotalsAt(const db::DB& db, const std::string& date, const Betriebsbereich& bereich = {});
// All assets valued at the key date, grouped per business for print (the
// group without business, "Ohne Gliederung", first).
std::vector<InventoryReportGroup> InventoryReportData(const db::DB& db, const std::string& date,
                                                      const Betriebsbereich& bereich = {});
// The stock at purchase prices; an empty date or one from today on takes
// the current quantities, an earlier one rolls the movements after it back.
StockValue BetriebeStockValue(const db::DB& db, const std::string& date, const Betriebsbereich& bereich = {});
// Balances of the accounts of the type ("asset": debit − credit, otherwise
// credit − debit) up to the date, per report key ("_none" without one).
std::map<std::string, double> glBalancesByReportKey(const db::DB& db, const std::string& accountType,
                                                    const std::string& date, const Betriebsbereich& bereich = {});
// The net-worth statement at the key date.
VermoegensbilanzResult VermoegensbilanzData(const db::DB& db, const std::string& date, bool includeStock = true,
                                            const Betriebsbereich& bereich = {});
// The statements at several key dates, in their order; the ledger balances
// of all of them come from one pass over the bookings.
std::vector<VermoegensbilanzResult> VermoegensbilanzDataAt(const db::DB& db, const std::vector<std::string>& dates,
                                                           bool includeStock = true,
                                                           const Betriebsbereich& bereich = {});

// The first ten characters (all when fewer) as a "YYYY-MM-DD" calendar day;
// nullopt when they are none.
std::optional<std::chrono::year_month_day> parseISODate(std::string_view s);
// Today in the business zone, "YYYY-MM-DD".
std::string nowDateString();

}  // namespace kh::finance
