// What the SumUp page lists of a business: its latest sales and imports.
#include "finance/sumup/sumup.h"

namespace kh::finance {

int64_t SumupUmsaetzeGesamt(const db::DB& db, int64_t betriebID) {
  return db.queryRow("SELECT COUNT(*) FROM `sumup_transactions` WHERE `betrieb_id` = ?", {betriebID}).get<int64_t>(0);
}

// Counts sales with no linked document, but only those with a positive gross amount. Rows of zero
// or less stay out, so this number and the linked sales need not add up to SumupUmsaetzeGesamt.
int64_t SumupUmsaetzeOhneRechnung(const db::DB& db, int64_t betriebID) {
  return db
      .queryRow("SELECT COUNT(*) FROM `sumup_transactions` WHERE `betrieb_id` = ? AND `document_id` IS NULL "
                "AND `amount_gross` > 0",
                {betriebID})
      .get<int64_t>(0);
}

// Newest sales first; the id settles the order of sales with the same tx_date, so the limit cuts
// at a fixed place. The LEFT JOIN keeps sales without a document. Fields are read by column
// position, so a change to the SELECT list must be matched in the indexes below.
std::vector<SumupUmsatz> LetzteSumupUmsaetze(const db::DB& db, int64_t betriebID, int64_t limit) {
  std::vector<SumupUmsatz> out;
  for (const auto& z : db.query(
           "SELECT t.`transaction_code`, t.`tx_date`, COALESCE(t.`payment_type`, ''), t.`amount_gross`, t.`tax_rate`, "
           "COALESCE(t.`tax_breakdown`, ''), COALESCE(t.`fee`, 0), t.`document_id`, d.`document_number` FROM "
           "`sumup_transactions` t LEFT JOIN `documents` d ON d.`id` = t.`document_id` WHERE t.`betrieb_id` = ? ORDER "
           "BY t.`tx_date` DESC, t.`id` DESC LIMIT ?",
           {betriebID, limit})) {
    SumupUmsatz u;
    u.Code = z.get<std::string>(0);
    u.Datum = z.opt<std::string>(1);
    u.Zahlart = z.get<std::string>(2);
    u.Brutto = z.get<double>(3);
    // Stays optional, so an unknown rate (NULL) remains distinct from a rate of 0.
    u.Steuersatz = z.opt<double>(4);
    u.Steueraufteilung = z.get<std::string>(5);
    u.Gebuehr = z.get<double>(6);
    // 0 stands for "no document". An id whose documents row is gone keeps its value but gets an
    // empty number.
    u.DocumentID = z.opt<int64_t>(7).value_or(0);
    u.DocumentNumber = z.opt<std::string>(8).value_or("");
    out.push_back(std::move(u));
  }
  return out;
}

// Same order and limit rule as for the sales. NULL columns arrive as empty text or 0, so a caller
// cannot tell them from stored empty values.
std::vector<SumupImportLauf> LetzteSumupImporte(const db::DB& db, int64_t betriebID, int64_t limit) {
  std::vector<SumupImportLauf> out;
  for (const auto& z : db.query("SELECT COALESCE(`source`, ''), COALESCE(`file_name`, ''), COALESCE(`period_from`, "
                                "''), COALESCE(`period_to`, ''), COALESCE(`row_count`, 0), COALESCE(`imported_at`, "
                                "'') FROM `sumup_imports` WHERE `betrieb_id` = ? ORDER BY `imported_at` DESC, `id` "
                                "DESC LIMIT ?",
                                {betriebID, limit}))
    out.push_back({z.get<std::string>(0), z.get<std::string>(1), z.at(2), z.at(3), z.get<int64_t>(4),
                   z.get<std::string>(5)});
  return out;
}

}  // namespace kh::finance
