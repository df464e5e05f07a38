/*
 * Answers narrow questions about stored incoming invoices, one SELECT per question, and writes
 * nothing. Lookups by id go through an optional row, so a missing invoice comes back as none,
 * false or an empty text; the counts can rely on an aggregate always yielding a row. Functions
 * given a session read through it, so a caller can ask in the middle of its own transaction, while
 * the others query the database object. The lists are capped in SQL and carry an explicit order.
 */
#include "betriebe/eingang/eingang_bezuege.h"

#include "money/money.h"

namespace kh::betriebe::eingang {

// A NULL business is folded into 0 in SQL, which leaves the empty optional to mean only that the
// row does not exist.
std::optional<int64_t> BetriebDerEingangsrechnung(const db::DB& db, int64_t id) {
  auto row = db.queryOpt("SELECT COALESCE(`betrieb_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  return row->get<int64_t>(0);
}

std::optional<double> OffenerBetragDerEingangsrechnung(db::Session& tx, int64_t id) {
  // ABS lets a credit note count like an invoice: a gross of -119.00 with 19.00 paid leaves 100.00
  // open. The paid amount is subtracted without a floor, so more paid than the gross gives a
  // negative result.
  auto offen = tx.queryOpt("SELECT ROUND(ABS(`total_gross`) - COALESCE(`paid_amount`, 0), 2) FROM "
                           "`incoming_invoices` WHERE `id` = ?",
                           {id});
  if (!offen) return std::nullopt;
  // An unknown gross makes the whole SQL expression NULL, which becomes 0 here.
  return money::RoundN(offen->opt<double>(0).value_or(0), 2);
}

int64_t OffeneEingangsrechnungen(const db::DB& db, int64_t betriebID) {
  return db
      .queryRow("SELECT COUNT(*) FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `status` IN ('new', "
                "'checked', 'booked')",
                {betriebID})
      .get<int64_t>(0);
}

bool EingangsrechnungVorhanden(const db::DB& db, int64_t id) {
  return db.queryOpt("SELECT 1 FROM `incoming_invoices` WHERE `id` = ?", {id}).has_value();
}

std::string OcrTextDerEingangsrechnung(const db::DB& db, int64_t id) {
  auto ocr = db.queryOpt("SELECT COALESCE(`ocr_text`, '') FROM `incoming_invoices` WHERE `id` = ?", {id});
  return ocr ? ocr->get<std::string>(0) : "";
}

std::optional<int64_t> AufwandskontoDerEingangsrechnung(const db::DB& db, int64_t id) {
  auto alt = db.queryOpt("SELECT COALESCE(`main_db_expense_account_id`, 0) FROM `incoming_invoices` WHERE `id` = ?",
                         {id});
  if (!alt) return std::nullopt;
  return alt->get<int64_t>(0);
}

bool DateiNochVerwendet(const db::DB& db, const std::string& pfad) {
  // Adds the matches of both tables, whatever their status or business. A row that still holds the
  // path counts too, so the answer turns false only once the last such row is gone.
  return db.queryRow("SELECT (SELECT COUNT(*) FROM `incoming_invoices` WHERE `pdf_path` = ?) + (SELECT COUNT(*) FROM "
                     "`receipts` WHERE `file_path` = ?)",
                     {pfad, pfad})
             .get<int64_t>(0) > 0;
}

std::vector<RechnungsBuchung> BuchungenDerEingangsrechnung(const db::DB& db, int64_t id) {
  std::vector<RechnungsBuchung> out;
  // The prefix match also takes in payment, discount and reverse charge postings, and reversed
  // ones are not filtered out. The left joins keep a posting whose account is not found, with an
  // empty number.
  for (const auto& b : db.query(
           "SELECT b.`booking_number`, COALESCE(d.`account_number`, ''), COALESCE(c.`account_number`, ''), b.`amount`, "
           "b.`source_type` FROM `bookings` b LEFT JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` LEFT "
           "JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`source_id` = ? AND b.`source_type` "
           "LIKE 'incoming_invoice%' ORDER BY b.`id` LIMIT 200",
           {id}))
    out.push_back({b.at(0).asString(), b.get<std::string>(1), b.get<std::string>(2), b.get<double>(3),
                   b.get<std::string>(4)});
  return out;
}

std::vector<VerknuepfbareRechnung> VerknuepfbareEingangsrechnungen(db::Session& s, const IncomingInvoice& inv) {
  std::string sql =
      "SELECT `id`, `invoice_number`, COALESCE(`invoice_date`, ''), `total_gross`, `paid_amount` FROM "
      "`incoming_invoices` WHERE `betrieb_id` = ? AND `id` <> ? AND `status` = 'booked' AND `total_gross` > 0 AND ";
  // Values must follow the order of the question marks; each branch below appends its condition
  // together with its one value.
  db::Params p{inv.BetriebID, inv.ID};
  if (inv.ContactID && *inv.ContactID > 0) {
    sql += "`contact_id` = ?";
    p.push_back(*inv.ContactID);
  } else {
    sql += "`contact_id` IS NULL AND `vendor_name` = ?";
    p.push_back(inv.VendorName);
  }
  sql += " ORDER BY `invoice_date` DESC, `id` DESC LIMIT 100";
  std::vector<VerknuepfbareRechnung> out;
  for (const auto& row : s.query(sql, p))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<double>(3),
                   row.get<double>(4)});
  return out;
}

std::vector<VerknuepfbareRechnung> VerknuepfbareEingangsrechnungen(const db::DB& db, const IncomingInvoice& inv) {
  db::Session lesen = db.beginRead();
  return VerknuepfbareEingangsrechnungen(lesen, inv);
}

std::vector<Kreditor> KreditorenZurAuswahl(const db::DB& db, int64_t betriebID, int64_t immer) {
  std::vector<Kreditor> out;
  // `immer` stands outside the AND group, so that contact is offered even when inactive or without
  // a creditor number.
  for (const auto& row : db.query(
           "SELECT c.`id`, COALESCE(c.`company`, ''), COALESCE(c.`last_name`, ''), COALESCE(c.`first_name`, "
           "''), COALESCE(c.`creditor_number`, '') FROM `contacts` c WHERE c.`id` = ? OR (c.`is_active` = 1 AND "
           "(COALESCE(c.`creditor_number`, '') <> '' OR EXISTS (SELECT 1 FROM `incoming_invoices` i WHERE "
           "i.`contact_id` = c.`id` AND i.`betrieb_id` = ?))) ORDER BY c.`id` LIMIT 2000",
           {immer, betriebID}))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<std::string>(3),
                   row.get<std::string>(4)});
  return out;
}

}  // namespace kh::betriebe::eingang
