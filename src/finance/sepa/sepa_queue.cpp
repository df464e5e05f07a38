/*
 * Reads queue orders, exports and export items from the database for display, and derives the
 * end-to-end id and the file path of an export. Each reader fills its struct by column position,
 * so a SELECT list and the indexes that read it must change together. The optional helpers keep
 * SQL NULL apart from an empty text, and fallbacks then choose a name or number worth showing.
 * Locating a file can also finish a pending rename, so that read has an effect on disk.
 */
#include "finance/sepa/sepa_queue.h"

#include <ctime>
#include <filesystem>

#include "common/strings.h"
#include "finance/ledger.h"
#include "finance/provider/provider_json.h"
#include "uploadpath/uploadpath.h"

namespace kh::finance {

namespace {

// NULL becomes nullopt, while an empty text stays a present, empty value.
std::optional<std::string> optText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

std::optional<std::string> optDatum(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return normalizeDate(v);
}

// The nine leading columns of an export row (with its bank's name).
SepaExport exportAus(const db::Row& r) {
  // ListPage and Get both select these nine columns in this order. ItemCount and TotalAmount keep
  // their 0 here; ListPage fills them from its two further columns.
  SepaExport e;
  e.ID = r.get<int64_t>(0);
  e.ExportType = r.get<std::string>(1);
  e.BankAccountID = r.get<int64_t>(2);
  e.Name = r.get<std::string>(3);
  e.ExecutionDate = optDatum(r.at(4));
  e.XMLFilePath = optText(r.at(5));
  e.Status = r.get<std::string>(6);
  e.CreatedAt = r.get<std::string>(7);
  e.BankName = r.get<std::string>(8);
  return e;
}

}  // namespace

std::string sepaTag(std::chrono::system_clock::time_point t) {
  return ortsdatumText(std::chrono::system_clock::to_time_t(t));
}

std::string sepaZeitpunkt(std::chrono::system_clock::time_point t) {
  return ortszeitText(std::chrono::system_clock::to_time_t(t));
}

// A source type without a label of its own is shown as its raw key.
std::string SepaRequest::SourceLabel() const {
  if (SourceType == "betrieb_refund") return "Rückerstattung (Storno-Gutschrift)";
  if (SourceType == "incoming_invoice") return "Eingangsrechnung";
  return SourceType;
}

// Builds one statement from literals and binds type, status and account as parameters. The inputs
// merely choose among the fixed sort orders, so none of their text enters the SQL.
std::vector<SepaRequest> SepaExportRepository::QueueRequestsFiltered(const std::string& requestType,
                                                                     const std::string& status,
                                                                     int64_t bankAccountID) const {
  // An IS NULL term sorts as 0 or 1, which puts rows with a date before rows without one. The id
  // at the end breaks ties, so the order is stable between calls.
  std::string order;
  if (requestType == "direct_debit")
    order = status == "open" ? "d.`due_date` IS NULL, d.`due_date` ASC, r.`id` ASC"
                             : "r.`last_exported_at` IS NULL, r.`last_exported_at` DESC, r.`id` DESC";
  else
    order = status == "returned" ? "r.`returned_at` IS NULL, r.`returned_at` DESC, r.`id` DESC"
                                 : "r.`created_at` DESC, r.`id` DESC";
  // Source ids of different kinds can coincide, so each join on source_id also tests the source
  // type; otherwise a booking transfer could pick up the invoice with the same number. Items of
  // cancelled exports are left out inside the subquery, so such an order still appears, with empty
  // export fields.
  std::string sql =
      "SELECT r.`id`, r.`request_type`, r.`source_type`, r.`source_id`, r.`bank_account_id`, r.`account_holder`, "
      "r.`iban`, r.`bic`, r.`reference_number`, r.`remittance_info`, r.`requested_date`, r.`amount`, r.`status`, "
      "r.`created_at`, e.`id`, e.`name`, e.`execution_date`, r.`mandate_reference`, r.`last_exported_at`, "
      "d.`due_date`, c.`company_name`, c.`first_name`, c.`last_name`, bt.`description`, r.`return_reason`, "
      "r.`returned_at` FROM `sepa_requests` r "
      "LEFT JOIN `documents` d ON r.`source_type` = 'betrieb_invoice' AND d.`id` = r.`source_id` "
      "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
      "LEFT JOIN `booking_transfers` bt ON r.`source_type` = 'booking_transfer' AND bt.`id` = r.`source_id` "
      "LEFT JOIN (SELECT i.`request_id`, x.`id`, x.`name`, x.`execution_date` FROM `sepa_export_items` i JOIN "
      "`sepa_exports` x ON x.`id` = i.`export_id` AND x.`status` <> 'cancelled') e ON e.`request_id` = r.`id` "
      "WHERE r.`request_type` = ? AND r.`status` = ?";
  db::Params p{requestType, status};
  // An account id of 0 or less means all accounts. With a real account, orders that have none
  // assigned yet (NULL or 0) are listed too, so they show up under each account.
  if (bankAccountID > 0) {
    sql += " AND (r.`bank_account_id` = ? OR r.`bank_account_id` IS NULL OR r.`bank_account_id` = 0)";
    p.push_back(bankAccountID);
  }
  sql += " ORDER BY " + order;
  db::Rows rows;
  try {
    rows = DB.query(sql, p);
  } catch (...) {
    rethrowWrapped("SEPA-Vormerkungen konnten nicht geladen werden");
  }
  std::vector<SepaRequest> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    SepaRequest q;
    q.ID = r.get<int64_t>(0);
    q.RequestType = r.get<std::string>(1);
    q.SourceType = r.get<std::string>(2);
    q.SourceID = r.get<int64_t>(3);
    q.BankAccountID = r.opt<int64_t>(4);
    q.AccountHolder = r.get<std::string>(5);
    q.IBAN = r.get<std::string>(6);
    q.BIC = optText(r.at(7));
    q.ReferenceNumber = optText(r.at(8));
    q.RemittanceInfo = optText(r.at(9));
    q.RequestedDate = optDatum(r.at(10));
    q.Amount = r.get<double>(11);
    q.Status = r.get<std::string>(12);
    q.CreatedAt = r.get<std::string>(13);
    q.ExportID = r.opt<int64_t>(14);
    q.ExportName = optText(r.at(15));
    q.ExportExecutedAt = optDatum(r.at(16));
    q.MandateReference = optText(r.at(17));
    q.LastExportedAt = optText(r.at(18));
    q.DueDate = optDatum(r.at(19));
    q.DisplayName = q.AccountHolder;
    if (q.RequestType == "direct_debit") {
      // The id 0 is passed on purpose: a result of "Kunde #0" tells that no name was found, and
      // the account holder set above then stays.
      std::string n = customerDisplayName(optText(r.at(20)), optText(r.at(21)), optText(r.at(22)), 0);
      if (n != "Kunde #0") q.DisplayName = n;
    }
    // Planned transfers carry their text in their own table; the other sources show the remittance
    // info.
    q.Description = q.SourceType == "booking_transfer" ? optText(r.at(23)) : q.RemittanceInfo;
    q.BookingNumber = q.ReferenceNumber;
    // Keeps the date part, for example "2026-03-01" of "2026-03-01 10:15:00".
    q.BookingDate = q.CreatedAt.substr(0, 10);
    q.ReturnReason = optText(r.at(24));
    q.ReturnedAt = optDatum(r.at(25));
    out.push_back(std::move(q));
  }
  return out;
}

// The total covers all exports, not just the returned page, so a caller can work out the number of
// pages.
std::pair<std::vector<SepaExport>, int64_t> SepaExportRepository::ListPage(int64_t page, int64_t perPage) const {
  int64_t total = 0;
  try {
    total = DB.queryRow("SELECT COUNT(*) FROM `sepa_exports`").get<int64_t>(0);
  } catch (...) {
    rethrowWrapped("SEPA-Exporte konnten nicht gezählt werden");
  }
  // Must come before the offset is computed, which a page of 0 would make negative. With 50 per
  // page, page 3 starts at offset 100.
  if (perPage <= 0) perPage = 50;
  if (page <= 0) page = 1;
  db::Rows rows;
  try {
    // COUNT on the item id gives 0 for an export without items, where COUNT(*) would count the
    // joined empty row as 1. COALESCE turns the NULL sum of that case into 0.
    rows = DB.query(
        "SELECT e.`id`, e.`export_type`, e.`bank_account_id`, e.`name`, e.`execution_date`, e.`xml_file_path`, "
        "e.`status`, e.`created_at`, b.`name`, COUNT(i.`id`), COALESCE(SUM(i.`amount`), 0) FROM `sepa_exports` e "
        "JOIN `bank_accounts` b ON b.`id` = e.`bank_account_id` LEFT JOIN `sepa_export_items` i ON i.`export_id` = "
        "e.`id` GROUP BY e.`id`, e.`export_type`, e.`bank_account_id`, e.`name`, e.`execution_date`, "
        "e.`xml_file_path`, e.`status`, e.`created_at`, b.`name` ORDER BY e.`created_at` DESC, e.`id` DESC LIMIT ? "
        "OFFSET ?",
        {perPage, perPage * (page - 1)});
  } catch (...) {
    rethrowWrapped("SEPA-Exporte konnten nicht geladen werden");
  }
  std::vector<SepaExport> out;
  for (const auto& r : rows) {
    SepaExport e = exportAus(r);
    e.ItemCount = r.get<int64_t>(9);
    e.TotalAmount = r.get<double>(10);
    out.push_back(std::move(e));
  }
  return {out, total};
}

SepaExport SepaExportRepository::Get(int64_t id) const {
  db::Row r = DB.queryRow(
      "SELECT e.`id`, e.`export_type`, e.`bank_account_id`, e.`name`, e.`execution_date`, e.`xml_file_path`, "
      "e.`status`, e.`created_at`, b.`name` FROM `sepa_exports` e JOIN `bank_accounts` b ON b.`id` = "
      "e.`bank_account_id` WHERE e.`id` = ?",
      {id});
  return exportAus(r);
}

// The left joins keep an item in the list even when its order, document or customer no longer
// matches a row.
std::vector<SepaExportItem> SepaExportRepository::Items(int64_t exportID) const {
  std::vector<SepaExportItem> out;
  for (const auto& r : DB.query(
           "SELECT i.`id`, i.`request_id`, i.`source_type`, i.`source_id`, i.`amount`, i.`reference_number`, "
           "q.`request_type`, q.`account_holder`, q.`iban`, q.`mandate_reference`, d.`document_number`, "
           "c.`company_name`, c.`first_name`, c.`last_name` FROM `sepa_export_items` i LEFT JOIN `sepa_requests` q "
           "ON q.`id` = i.`request_id` LEFT JOIN `documents` d ON i.`source_type` = 'betrieb_invoice' AND d.`id` = "
           "i.`source_id` LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE i.`export_id` = ? ORDER BY "
           "i.`id`",
           {exportID})) {
    SepaExportItem it;
    it.ID = r.get<int64_t>(0);
    it.RequestID = r.opt<int64_t>(1);
    it.SourceType = r.get<std::string>(2);
    it.SourceID = r.get<int64_t>(3);
    it.Amount = r.get<double>(4);
    it.ReferenceNumber = optText(r.at(5));
    it.RequestType = optText(r.at(6));
    it.AccountHolder = optText(r.at(7));
    it.IBAN = optText(r.at(8));
    it.MandateReference = optText(r.at(9));
    it.SourceNumber = trim(r.get<std::string>(10));
    // The document number comes first; an item without one falls back to the reference stored with
    // it.
    if (it.SourceNumber.empty()) it.SourceNumber = trim(it.ReferenceNumber.value_or(""));
    it.DisplayName = trim(r.get<std::string>(11));
    // Tried in turn are company, person and account holder. Two empty name parts join to a single
    // blank, which trim reduces to empty, so the last fallback still applies.
    if (it.DisplayName.empty()) it.DisplayName = trim(r.get<std::string>(12) + " " + r.get<std::string>(13));
    if (it.DisplayName.empty()) it.DisplayName = trim(it.AccountHolder.value_or(""));
    out.push_back(std::move(it));
  }
  return out;
}

// Order 42 on 2026-03-20 gives "SR-42-20260320". The payment formats allow 35 characters; even a
// 19-digit id needs only 31, so the cut does not cost the date that makes up the end.
std::string sepaEndToEndID(int64_t requestID, std::chrono::system_clock::time_point now) {
  std::string tag = sepaTag(now);
  tag.erase(std::remove(tag.begin(), tag.end(), '-'), tag.end());
  return ersteZeichen("SR-" + std::to_string(requestID) + "-" + tag, 35);
}

// Returns the path even if no file exists there, so a caller has to check before opening it.
std::string SepaExportRepository::DateiPfad(const SepaExport& e) const {
  if (!e.XMLFilePath || UploadsDir.empty()) return "";
  std::string pfad = uploadpath::Resolve(UploadsDir, *e.XMLFilePath).string();
  // An export whose commit went through but whose file was not yet moved to
  // its name (the process ended in between) gets it now.
  std::error_code ec;
  // A file already under its final name wins, and the temporary one is then left alone. The
  // error_code overloads report a failed lookup as not existing instead of throwing.
  if (!std::filesystem::exists(pfad, ec) && std::filesystem::exists(pfad + ".tmp", ec)) dateiUebernehmen(pfad + ".tmp");
  return pfad;
}

}  // namespace kh::finance
