#include "betriebe/belege/beleg_bezuege.h"

#include "betriebe/belege/forderungen_intern.h"
#include "db/inliste.h"

namespace kh::betriebe {

std::optional<BelegVerweis> BelegNummerLesen(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r, "SELECT `id`, COALESCE(`document_number`, '') FROM `documents` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  return BelegVerweis{row->get<int64_t>(0), row->get<std::string>(1), ""};
}

std::optional<BelegPdfAblage> BelegPdfAblageLesen(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r,
                        "SELECT COALESCE(`pdf_path`, ''), COALESCE(`pdf_sha256`, ''), COALESCE(`is_locked`, 0) FROM "
                        "`documents` WHERE `id` = ?",
                        {id});
  if (!row) return std::nullopt;
  return BelegPdfAblage{row->get<std::string>(0), row->get<std::string>(1), row->get<int64_t>(2) != 0};
}

void BelegPdfVermerken(const DocumentRepository& r, int64_t id, const std::string& pfad, const std::string& sha256) {
  fzExec(r, "UPDATE `documents` SET `pdf_path` = ?, `pdf_sha256` = ? WHERE `id` = ?", {pfad, sha256, id});
}

void BelegPdfPruefsummeNachtragen(const DocumentRepository& r, int64_t id, const std::string& sha256) {
  fzExec(r, "UPDATE `documents` SET `pdf_sha256` = ? WHERE `id` = ? AND `pdf_sha256` IS NULL", {sha256, id});
}

bool AndererFinalerBelegMitNummer(const DocumentRepository& r, const std::string& nummer, int64_t id,
                                  const std::string& monat) {
  // Of any business and any kind: asked with every column of the unique
  // key (business, kind, number), the kinds as a table of their own, so
  // that both engines look the number up in it once per business and kind
  // instead of reading every document.
  auto row = fzQueryOpt(r,
                        "SELECT COUNT(*) FROM `betriebe` b JOIN (SELECT 'offer' AS `art` UNION ALL SELECT "
                        "'order_confirmation' UNION ALL SELECT 'delivery_note' UNION ALL SELECT 'invoice' UNION ALL "
                        "SELECT 'credit_note' UNION ALL SELECT 'self_billing' UNION ALL SELECT 'dunning' UNION ALL "
                        "SELECT 'receipt_voucher') k JOIN `documents` d ON d.`betrieb_id` = b.`id` AND "
                        "d.`document_type` = k.`art` AND d.`document_number` = ? WHERE d.`is_locked` = 1 AND d.`id` <> ? "
                        "AND SUBSTR(d.`document_date`, 1, 7) = ?",
                        {nummer, id, monat});
  return row && row->get<int64_t>(0) != 0;
}

std::string EigeneXRechnungAblage(const DocumentRepository& r, int64_t id) {
  auto eigen = fzQueryOpt(r,
                          "SELECT COALESCE(`xrechnung_path`, '') FROM `documents` WHERE `id` = ? AND NOT EXISTS "
                          "(SELECT 1 FROM `documents` o WHERE o.`xrechnung_path` = `documents`.`xrechnung_path` "
                          "AND o.`id` <> `documents`.`id`)",
                          {id});
  return eigen ? eigen->get<std::string>(0) : "";
}

void XRechnungAblageVermerken(const DocumentRepository& r, int64_t id, const std::string& pfad) {
  fzExec(r, "UPDATE `documents` SET `xrechnung_path` = ? WHERE `id` = ?", {pfad, id});
}

void AlsGedrucktVermerken(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `printed_at` = CURRENT_TIMESTAMP WHERE `id` = ?", {id});
}

void AlsHeruntergeladenVermerken(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `downloaded_at` = CURRENT_TIMESTAMP WHERE `id` = ?", {id});
}

void NichtMehrVorlaeufig(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `is_provisional` = 0 WHERE `id` = ? AND `is_provisional` = 1", {id});
}

std::vector<BelegBuchungszeile> BuchungenDesBelegs(const DocumentRepository& r, int64_t id,
                                             std::optional<int64_t> stornoID) {
  // One statement, a part for each kind of source: the document's own
  // postings, its payments' postings (through the payments of the
  // document), the reversal's postings. Each part is read through the
  // posting source index; an OR of the parts would read the whole ledger.
  // The parts never meet: their sources or kinds differ.
  static const std::string spalten =
      "SELECT b.`id`, COALESCE(b.`booking_number`, ''), COALESCE(b.`description`, ''), b.`amount`, "
      "COALESCE(b.`source_type`, ''), COALESCE(b.`debit_account_id`, 0), COALESCE(da.`account_number`, ''), "
      "COALESCE(da.`name`, ''), COALESCE(b.`credit_account_id`, 0), COALESCE(ca.`account_number`, ''), "
      "COALESCE(ca.`name`, ''), b.`booking_date` ";
  static const std::string konten =
      "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
      "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` ";
  std::string sql =
      spalten + "FROM `bookings` b " + konten +
      "WHERE b.`source_id` = ? AND b.`source_type` IN ('invoice_receivable', 'invoice_receivable_reverse', "
      "'invoice_output_vat', 'invoice_output_vat_reverse', 'invoice_write_off', 'invoice_write_off_vat', "
      "'invoice_down_payment_release', 'invoice_down_payment_release_vat', 'self_billing_expense', "
      "'self_billing_input_vat', 'self_billing_reverse_charge', 'self_billing_eu_acquisition', "
      "'invoice_margin_vat') "
      "UNION ALL " +
      // The kinds of the payments' postings as a table of their own: MariaDB
      // then finds each posting through the index (kind and source), where
      // an IN list on the index's first column made it read the ledger whole.
      spalten + "FROM `payments` p JOIN (SELECT 'invoice_payment' AS `art` UNION ALL SELECT 'invoice_skonto' "
      "UNION ALL SELECT 'self_billing_payment') k JOIN `bookings` b ON b.`source_type` = k.`art` AND "
      "b.`source_id` = p.`id` " + konten + "WHERE p.`document_id` = ?";
  db::Params p{id, id};
  if (stornoID && *stornoID > 0 && *stornoID != id) {
    sql += " UNION ALL " + spalten + "FROM `bookings` b " + konten +
           "WHERE b.`source_id` = ? AND b.`source_type` IN ('invoice_receivable_reverse', "
           "'invoice_output_vat_reverse')";
    p.push_back(*stornoID);
  }
  sql += " ORDER BY 12, 1";
  std::vector<BelegBuchungszeile> out;
  for (const auto& row : fzQuery(r, sql, p)) {
    BelegBuchungszeile z;
    z.ID = row.get<int64_t>(0);
    z.BookingNumber = row.get<std::string>(1);
    z.Description = row.get<std::string>(2);
    z.Amount = row.get<double>(3);
    z.SourceType = row.get<std::string>(4);
    z.DebitAccountID = row.get<int64_t>(5);
    z.DebitNumber = row.get<std::string>(6);
    z.DebitName = row.get<std::string>(7);
    z.CreditAccountID = row.get<int64_t>(8);
    z.CreditNumber = row.get<std::string>(9);
    z.CreditName = row.get<std::string>(10);
    out.push_back(std::move(z));
  }
  return out;
}

std::optional<BelegVerweis> ErsteRechnungZumLieferschein(const DocumentRepository& r, int64_t lieferschein) {
  auto row = fzQueryOpt(
      r,
      "SELECT x.`id`, x.`document_number` FROM `documents` x WHERE x.`document_type` = 'invoice' AND (EXISTS "
      "(SELECT 1 FROM `document_items` i WHERE i.`document_id` = x.`id` AND i.`source_document_id` = ?) OR EXISTS "
      "(SELECT 1 FROM `document_items` i JOIN `document_items_sources` q ON q.`document_item_id` = i.`id` "
      "WHERE i.`document_id` = x.`id` AND q.`source_document_id` = ?)) ORDER BY x.`id` LIMIT 1",
      {lieferschein, lieferschein});
  if (!row) return std::nullopt;
  return BelegVerweis{row->get<int64_t>(0), row->get<std::string>(1), ""};
}

std::vector<BelegKopf> BelegKoepfe(const DocumentRepository& r, const std::vector<int64_t>& ids,
                                   std::optional<int64_t> betriebID) {
  std::vector<BelegKopf> out;
  if (ids.empty()) return out;
  std::string sql =
      "SELECT `id`, `document_type`, COALESCE(`document_number`, ''), `betrieb_id`, CASE WHEN COALESCE(`is_locked`, "
      "0) = 0 AND `status` = 'draft' THEN 1 ELSE 0 END FROM `documents` WHERE `id` IN (";
  db::Params p;
  sql += db::inListe(ids, p) + ")";
  if (betriebID) {
    sql += " AND `betrieb_id` = ?";
    p.push_back(*betriebID);
  }
  sql += " ORDER BY `id`";
  for (const auto& row : fzQuery(r, sql, p))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<int64_t>(3),
                   row.get<int64_t>(4) != 0});
  return out;
}


void EntwurfKundeSetzen(const DocumentRepository& r, int64_t id, int64_t customerID) {
  fzExec(r, "UPDATE `documents` SET `customer_id` = ? WHERE `id` = ? AND `is_locked` = 0", {customerID, id});
}

void EntwurfEpcQrVorgabe(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `epc_qr_enabled` = NULL WHERE `id` = ? AND `is_locked` = 0", {id});
}

std::optional<int64_t> BetriebDesBelegs(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r, "SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  return row->opt<int64_t>(0).value_or(0);
}

Gesamtrabatt GesamtrabattLesen(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r,
                        "SELECT COALESCE(`global_discount_type`, ''), COALESCE(`global_discount_value`, 0) FROM "
                        "`documents` WHERE `id` = ?",
                        {id});
  if (!row) throw db::NoRows();
  return {row->get<std::string>(0), row->get<double>(1)};
}

void AlsVersendetVermerken(const DocumentRepository& r, int64_t id, const std::string& an) {
  fzExec(r,
         "UPDATE `documents` SET `email_sent_at` = CURRENT_TIMESTAMP, `email_sent_to` = ?, "
         "`email_sent_count` = COALESCE(`email_sent_count`, 0) + 1 WHERE `id` = ?",
         {an, id});
}

int64_t OffeneAusgangsbelege(const DocumentRepository& r, int64_t betriebID) {
  auto row = fzQueryOpt(r,
                        "SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ? AND `is_locked` = 1 AND "
                        "`document_type` IN ('invoice', 'credit_note') AND `status` IN ('open', 'sent', "
                        "'partially_paid', 'overdue')",
                        {betriebID});
  return row ? row->get<int64_t>(0) : 0;
}

std::vector<int64_t> FolgebelegeDerArt(const DocumentRepository& r, int64_t id, const std::string& art) {
  std::vector<int64_t> out;
  for (const auto& row : fzQuery(r,
                                 "SELECT `id` FROM `documents` WHERE `parent_document_id` = ? AND `document_type` = ? "
                                 "ORDER BY `is_locked` DESC, `id` DESC",
                                 {id, art}))
    out.push_back(row.get<int64_t>(0));
  return out;
}

}  // namespace kh::betriebe
