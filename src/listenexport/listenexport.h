#pragma once
// List exports: an in-memory table of typed cells, built by one exporter and
// written by one writer as a one-sheet OpenDocument spreadsheet. Header
// rows and column order are a file format: the data import reads the
// article sheet back by exactly these captions.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
// A contact's way of contact as the form names it ("E-Mail", "Briefpost"),
// and the ways with their keys, for the export and its import.
std::string kontaktwegText(const std::string& weg);
const std::vector<std::pair<std::string, std::string>>& Kontaktwege();
// The active contacts by last and first name in the 17 text columns of the
// contact list (sheet "Kontakte").
ExportData exportContactsDedicated(const db::DB& db);

// ---- the list exports of the export page ---------------------------------

// What a list export is cut to; a zero part is "not set".
struct ExportFilter {
  int Year = 0;  // used only when neither date bound is set
  int64_t BetriebID = 0;
  std::string DateFrom, DateTo;  // inclusive, YYYY-MM-DD
  int64_t CostCenterID = 0, DebitAccountID = 0, CreditAccountID = 0;
  bool Restricted = false;  // the user sees only AllowedBetriebIDs
  std::vector<int64_t> AllowedBetriebIDs;

  // The business condition on the column (empty: none), its arguments
  // appended; with allowUnassigned rows of no business (NULL or 0) pass a
  // restriction. A restricted user naming a business outside his list
  // gets no rows.
  std::string betriebBedingung(const std::string& column, db::Params& args, bool allowUnassigned) const;
  // The date condition on the column: the bounds, else the year.
  std::string dateCondition(const std::string& column, db::Params& args) const;
};

// The table of one list export ("bookings", "accounts", "invoices",
// "incoming", "customers", "contacts", "products", "product_categories",
// "stock", "stock_at_date", "price_list", "subscription_products",
// "subscriptions", "assets", "projects"); any other key throws
// "unbekannter Exporttyp" (the key not repeated).
ExportData BuildExport(const db::DB& db, const std::string& type, const ExportFilter& f);

ExportData exportBookings(const db::DB& db, const ExportFilter& f);
ExportData exportAccounts(const db::DB& db, const ExportFilter& f = {});
ExportData exportInvoices(const db::DB& db, const ExportFilter& f);
ExportData exportIncoming(const db::DB& db, const ExportFilter& f);
// Every customer with its packed prices, hourly rates and travel costs;
// the SEPA columns show only a mandate of a business the filter allows.
ExportData exportCustomers(const db::DB& db, const ExportFilter& f = {});
// The active contacts in the 24 columns the data import reads.
ExportData exportContacts(const db::DB& db);
// Article categories, parents first; the current stock levels (a restricted
// user: central warehouses and his own).
ExportData exportProductCategories(const db::DB& db);
ExportData exportStock(const db::DB& db, const Betriebe& erlaubt = std::nullopt);
// Subscription products and subscriptions of the filter's businesses; fixed
// assets and projects of them and those of no business.
ExportData exportSubscriptionProducts(const db::DB& db, const ExportFilter& f);
ExportData exportSubscriptions(const db::DB& db, const ExportFilter& f);
ExportData exportAssets(const db::DB& db, const ExportFilter& f);
ExportData exportProjects(const db::DB& db, const ExportFilter& f);

// The most rows a list export writes; a larger table is refused.
inline constexpr size_t kMaxExportZeilen = 500000;
// The bound in force: kMaxExportZeilen unless a test lowered it.
size_t exportZeilenGrenze();
// Lowers the bound while it lives (tests: a refusal without half a million rows).
class ExportZeilenGrenzeFuerTest {
 public:
  explicit ExportZeilenGrenzeFuerTest(size_t grenze);
  ~ExportZeilenGrenzeFuerTest();
  ExportZeilenGrenzeFuerTest(const ExportZeilenGrenzeFuerTest&) = delete;
  ExportZeilenGrenzeFuerTest& operator=(const ExportZeilenGrenzeFuerTest&) = delete;

 private:
  size_t alt_;
};
// Throws Refused "Export „<sheet>“ hat mehr als <bound> Zeilen und wird
// nicht erstellt" when zeilen passes the bound.
void zeilenGrenzePruefen(size_t zeilen, const std::string& sheet);
// The export's query run with one row beyond the bound, so that a larger
// table is refused instead of cut short without a sign.
db::Rows begrenzteAbfrage(const db::DB& db, const std::string& sql, const db::Params& p, const std::string& sheet);

// The captions of the customer and the contact export: the import layout.
extern const std::vector<std::string> CustomerExportHeaders;
extern const std::vector<std::string> ContactExportHeaders;
// The captions of the subscription export, the layout of its import sheet.
extern const std::vector<std::string> SubscriptionExportHeaders;

// The open amount of an outgoing document of the status.
double offenerBetrag(const std::string& status, double totalGross, double paid);
// The cell of a database date: empty, a date cell, or text when it is no date.
ExportCell datum(const db::Value& v);
// The company, else first and last name.
std::string exportName(const std::string& company, const std::string& first, const std::string& last);
// The German label of a booking's source type ("… (Storno)" for "_reverse").
std::string BuchungsHerkunft(const std::string& sourceType);
// The label of a subscription rhythm key; the key of a key or label typed.
std::string AboRhythmusBezeichnung(const std::string& key);
std::pair<std::string, bool> AboRhythmusKennung(const std::string& text);
// The label of a tax scheme; `lang` gives "Regelbesteuerung (Inland)" for
// the standard one, else "Regelbesteuerung".
std::string steuerartText(const std::string& schema, bool lang);
// "|", "(" and ")" as blanks.
std::string sanitizePackNote(const std::string& s);

// Bold, frozen header row with an auto filter, column widths from the contents.
std::string WriteExportXLSX(const ExportData& d);

// "2024-12-31" → "31.12.2024"; any other text unchanged.
std::string formatDateDEIfSet(const std::string& iso);
// Two decimals with a decimal comma, no thousands separators.
std::string germanDecimal(double v);

}  // namespace kh::listenexport
