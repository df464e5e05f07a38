#include "finance/ausgang_offen.h"

#include "money/money.h"

namespace kh::finance {

namespace {

// The postings whose source is the document itself.
const char* const kBelegQuellenSQL =
    "('invoice_receivable', 'invoice_receivable_reverse', 'invoice_output_vat', 'invoice_output_vat_reverse', "
    "'invoice_margin_vat', 'invoice_write_off', 'invoice_write_off_vat', 'invoice_down_payment_release', "
    "'invoice_down_payment_release_vat', 'invoice_down_payment_release_reverse', "
    "'invoice_down_payment_release_vat_reverse')";
// The postings whose source is one of the document's payments.
const char* const kZahlungsQuellenSQL = "('invoice_payment', 'invoice_skonto', 'invoice_skonto_vat')";

std::string ausgangLebt(const std::string& x) {
  return x + ".`is_cancelled` = 0 AND COALESCE(" + x + ".`is_storno`, 0) = 0 AND COALESCE(" + x +
         ".`cancel_booking_id`, 0) = 0";
}

// The document `id` and the credit notes made of it, as an SQL list.
std::string belegeSQL(const std::string& id) {
  return "(SELECT " + id + " UNION ALL SELECT gx.`id` FROM `documents` gx WHERE gx.`parent_document_id` = " + id +
         " AND gx.`document_type` = 'credit_note' AND gx.`is_locked` = 1)";
}

}  // namespace

std::string AusgangGruppeSQL(const std::string& id, const std::string& x) {
  const std::string belege = belegeSQL(id);
  return "((" + x + ".`source_type` IN " + kBelegQuellenSQL + " AND " + x + ".`source_id` IN " + belege + ") OR (" +
         x + ".`source_type` IN " + kZahlungsQuellenSQL + " AND " + x +
         ".`source_id` IN (SELECT px.`id` FROM `payments` px WHERE px.`document_id` IN " + belege + ")) OR (" + x +
         ".`source_type` NOT IN " + kZahlungsQuellenSQL + " AND " + x +
         ".`id` IN (SELECT py.`main_db_source_id` FROM `payments` py WHERE py.`document_id` IN " + belege +
         " AND py.`main_db_source_type` = 'bookings')))";
}

std::string AusgangKontoSQL(const std::string& id) {
  return "(SELECT h.`debit_account_id` FROM `bookings` h WHERE h.`source_type` = 'invoice_receivable' AND "
         "h.`source_id` = " + id + " AND " + ausgangLebt("h") + " ORDER BY h.`id` LIMIT 1)";
}

std::string AusgangOffenSQL(const std::string& d) {
  const std::string konto = AusgangKontoSQL(d + ".`id`");
  const std::string saldo = "(SELECT COALESCE(SUM(CASE WHEN x.`debit_account_id` = " + konto +
                            " THEN x.`amount` ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN x.`credit_account_id` = " +
                            konto + " THEN x.`amount` ELSE 0 END), 0) FROM `bookings` x WHERE " + ausgangLebt("x") +
                            " AND " + AusgangGruppeSQL(d + ".`id`", "x") + ")";
  return "(CASE WHEN " + konto + " IS NULL THEN COALESCE(" + d + ".`total_gross`, 0) - COALESCE(" + d +
         ".`paid_amount`, 0) ELSE " + saldo + " END)";
}

double AusgangOffen(const db::DB& db, int64_t id) {
  auto r = db.queryOpt("SELECT " + AusgangOffenSQL("d") + " FROM `documents` d WHERE d.`id` = ?", {id});
  if (!r) return 0;
  return money::RoundN(r->opt<double>(0).value_or(0), 2);
}

}  // namespace kh::finance
