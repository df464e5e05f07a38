#include "finance/eingang_offen.h"

#include <algorithm>
#include <optional>

#include "money/money.h"

namespace kh::finance {

const char* const kVerbindlichkeitsQuellenSQL =
    "('incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat', 'incoming_invoice_payment', "
    "'incoming_invoice_skonto', 'incoming_invoice_skonto_vat')";
const char* const kVerbindlichkeitsKopfSQL = "('incoming_invoice', 'incoming_invoice_expense')";

namespace {

std::string lebt(const std::string& x) {
  return x + ".`is_cancelled` = 0 AND COALESCE(" + x + ".`is_storno`, 0) = 0 AND COALESCE(" + x +
         ".`cancel_booking_id`, 0) = 0";
}

}  // namespace

std::string EingangGruppeSQL(const std::string& id, const std::string& x) {
  return "(" + x + ".`source_id` = " + id + " OR " + x + ".`source_id` IN (SELECT gx.`id` FROM `incoming_invoices` gx "
         "WHERE gx.`cancels_invoice_id` = " + id + " AND gx.`total_gross` < 0) OR " + x + ".`source_id` IN (SELECT "
         "lx.`down_payment_invoice_id` FROM `incoming_down_payment_links` lx WHERE lx.`final_invoice_id` = " + id +
         " AND lx.`state` = 'carried'))";
}

std::string EingangOffenSQL(const std::string& id, const std::string& konto) {
  return "(SELECT COALESCE(SUM(CASE WHEN x.`credit_account_id` = " + konto +
         " THEN x.`amount` ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN x.`debit_account_id` = " + konto +
         " THEN x.`amount` ELSE 0 END), 0) FROM `bookings` x WHERE x.`source_type` IN " + kVerbindlichkeitsQuellenSQL +
         " AND " + lebt("x") + " AND " + EingangGruppeSQL(id, "x") + ")";
}

std::string EingangKontoSQL(const std::string& id) {
  return "(SELECT CASE WHEN hk.`account_type` = 'liability' THEN h.`credit_account_id` ELSE h.`debit_account_id` END "
         "FROM `bookings` h JOIN `chart_of_accounts` hk ON hk.`id` = h.`credit_account_id` JOIN `chart_of_accounts` hd "
         "ON hd.`id` = h.`debit_account_id` WHERE h.`source_type` IN " + std::string(kVerbindlichkeitsKopfSQL) +
         " AND " + lebt("h") + " AND (hk.`account_type` = 'liability' OR hd.`account_type` = 'liability') AND " +
         EingangGruppeSQL(id, "h") + " ORDER BY h.`id` LIMIT 1)";
}

std::string EingangEigenerPostenSQL(const std::string& id) {
  return "NOT EXISTS (SELECT 1 FROM `incoming_invoices` gy JOIN `incoming_invoices` zy ON zy.`id` = "
         "gy.`cancels_invoice_id` WHERE gy.`id` = " + id + " AND gy.`total_gross` < 0 AND zy.`total_gross` > 0) AND "
         "NOT EXISTS (SELECT 1 FROM `incoming_down_payment_links` ly WHERE ly.`down_payment_invoice_id` = " + id +
         " AND ly.`state` = 'carried')";
}

std::string EingangErstattungSQL(const std::string& g) {
  const std::string ziel = g + ".`cancels_invoice_id`";
  const std::string eigen = EingangEigenerPostenSQL(g + ".`id`");
  const std::string gruppe = EingangOffenSQL(g + ".`id`", EingangKontoSQL(g + ".`id`"));
  // Not booked yet: a credit note that names the invoice it corrects
  // settles that invoice first and is due back only as far as the ledger
  // says once booked, a final invoice below its down payments once it is
  // booked; one that names none is refunded against its expense.
  const std::string ungebucht = "CASE WHEN COALESCE(" + g + ".`cancels_invoice_id`, 0) > 0 OR TRIM(COALESCE(" + g +
                                ".`cancels_invoice_number`, '')) <> '' OR COALESCE(" + g +
                                ".`invoice_kind`, '') = 'final' THEN 0 ELSE -" + g + ".`total_gross` - COALESCE(" + g +
                                ".`paid_amount`, 0) END";
  const std::string gutschrift =
      "CASE WHEN " + g + ".`status` NOT IN ('booked', 'paid') THEN " + ungebucht + " WHEN " + eigen + " THEN -" +
      gruppe + " WHEN " + g + ".`id` = (SELECT MIN(g2.`id`) FROM `incoming_invoices` g2 WHERE g2.`cancels_invoice_id` = " +
      ziel + " AND g2.`total_gross` < 0 AND g2.`status` IN ('booked', 'paid')) THEN -" +
      EingangOffenSQL(ziel, EingangKontoSQL(ziel)) + " ELSE 0 END";
  // An invoice that received more than it asks (its down payments set off
  // after it was booked): the refund stands with it, unless a credit note
  // of it carries the group's refund.
  const std::string rechnung = "CASE WHEN " + g + ".`status` IN ('booked', 'paid') AND " + eigen +
                               " AND NOT EXISTS (SELECT 1 FROM `incoming_invoices` g3 WHERE g3.`cancels_invoice_id` = " +
                               g + ".`id` AND g3.`total_gross` < 0 AND g3.`status` IN ('booked', 'paid')) THEN -" +
                               gruppe + " ELSE 0 END";
  return "(CASE WHEN " + g + ".`total_gross` < 0 THEN " + gutschrift + " ELSE " + rechnung + " END)";
}

namespace {

std::string eingangOffenAbfrage() {
  return "SELECT CASE WHEN i.`status` IN ('booked', 'paid') AND i.`total_gross` > 0 AND " +
                           EingangEigenerPostenSQL("i.`id`") + " THEN " +
                           EingangOffenSQL("i.`id`", EingangKontoSQL("i.`id`")) + " ELSE 0 END, " +
                           EingangErstattungSQL("i") + " FROM `incoming_invoices` i WHERE i.`id` = ?";
}

EingangOffenerBetrag eingangOffenAus(const std::optional<db::Row>& r) {
  EingangOffenerBetrag out;
  if (!r) return out;
  out.Offen = std::max(0.0, money::RoundN(r->opt<double>(0).value_or(0), 2));
  out.Zurueck = std::max(0.0, money::RoundN(r->opt<double>(1).value_or(0), 2));
  return out;
}

}  // namespace

EingangOffenerBetrag EingangOffen(const db::DB& db, int64_t id) {
  return eingangOffenAus(db.queryOpt(eingangOffenAbfrage(), {id}));
}

EingangOffenerBetrag EingangOffenTx(db::Tx& tx, int64_t id) {
  return eingangOffenAus(tx.queryOpt(eingangOffenAbfrage(), {id}));
}

}  // namespace kh::finance
