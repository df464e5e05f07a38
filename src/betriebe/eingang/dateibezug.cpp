/*
 * Independent single-statement reads without shared state; only the hash lookup is limited to one
 * business.
 */
#include "betriebe/eingang/dateibezug.h"

namespace kh::betriebe::eingang {

int64_t EingangsrechnungenMitDatei(const db::DB& db, const std::string& relPfad) {
  // The path is bound once per placeholder; a row naming it in both columns still counts once.
  return db.queryRow("SELECT COUNT(*) FROM `incoming_invoices` WHERE `pdf_path` = ? OR `xml_path` = ?",
                     {relPfad, relPfad})
      .get<int64_t>(0);
}

std::optional<int64_t> EingangsrechnungMitDateiHash(const db::DB& db, int64_t betriebID, const std::string& hash) {
  // Invoices from one PDF can share a hash; without an ORDER BY, which of their ids comes back is
  // open.
  auto z = db.queryOpt("SELECT `id` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `file_hash` = ? LIMIT 1",
                       {betriebID, hash});
  if (!z) return std::nullopt;
  return z->get<int64_t>(0);
}

std::optional<int64_t> HochgeladenVon(const db::DB& db, int64_t invoiceID) {
  auto z = db.queryOpt("SELECT `uploaded_by` FROM `incoming_invoices` WHERE `id` = ?", {invoiceID});
  if (!z) return std::nullopt;
  // A NULL uploader becomes 0, keeping the empty result for a missing row.
  return z->opt<int64_t>(0).value_or(0);
}

int64_t BuchungenDerEingangsrechnungAnzahl(const db::DB& db, int64_t invoiceID) {
  // The trailing % also takes in source types with a suffix; no booking state is filtered out.
  return db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` LIKE 'incoming_invoice%' AND `source_id` = ?",
                     {invoiceID})
      .get<int64_t>(0);
}

}  // namespace kh::betriebe::eingang
