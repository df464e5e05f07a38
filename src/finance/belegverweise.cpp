#include "finance/belegverweise.h"

namespace kh::finance {

std::optional<BelegKopf> BelegKopfLesen(const db::DB& db, int64_t documentID) {
  auto z = db.queryOpt("SELECT COALESCE(`document_number`, ''), COALESCE(`document_type`, ''), "
                       "COALESCE(`pdf_path`, ''), COALESCE(`xrechnung_path`, '') FROM `documents` WHERE `id` = ?",
                       {documentID});
  if (!z) return std::nullopt;
  return BelegKopf{z->get<std::string>(0), z->get<std::string>(1), z->get<std::string>(2), z->get<std::string>(3)};
}

std::optional<EingangsrechnungKopf> EingangsrechnungKopfLesen(const db::DB& db, int64_t invoiceID) {
  auto z = db.queryOpt("SELECT COALESCE(`invoice_number`, ''), COALESCE(`vendor_name`, ''), "
                       "COALESCE(`pdf_path`, ''), COALESCE(`xml_path`, '') FROM `incoming_invoices` WHERE `id` = ?",
                       {invoiceID});
  if (!z) return std::nullopt;
  return EingangsrechnungKopf{z->get<std::string>(0), z->get<std::string>(1), z->get<std::string>(2),
                              z->get<std::string>(3)};
}

std::optional<int64_t> BelegDerZahlung(const db::DB& db, int64_t paymentID) {
  auto z = db.queryOpt("SELECT `document_id` FROM `payments` WHERE `id` = ?", {paymentID});
  if (!z) return std::nullopt;
  return z->opt<int64_t>(0).value_or(0);
}

std::optional<int64_t> ZahlungDerBuchung(const db::DB& db, int64_t bookingID) {
  auto z = db.queryOpt("SELECT `id` FROM `payments` WHERE `main_db_source_id` = ? AND `main_db_source_type` = "
                       "'bookings' ORDER BY `id` LIMIT 1",
                       {bookingID});
  if (!z) return std::nullopt;
  return z->get<int64_t>(0);
}

std::optional<int64_t> EingangsrechnungDerBuchung(const db::DB& db, int64_t bookingID) {
  auto z = db.queryOpt("SELECT `id` FROM `incoming_invoices` WHERE `main_db_booking_id` = ? ORDER BY `id` LIMIT 1",
                       {bookingID});
  if (!z) return std::nullopt;
  return z->get<int64_t>(0);
}

std::optional<std::string> BuchungsnummerLesen(const db::DB& db, int64_t bookingID) {
  auto b = db.queryOpt("SELECT COALESCE(`booking_number`, '') FROM `bookings` WHERE `id` = ?", {bookingID});
  if (!b) return std::nullopt;
  return b->get<std::string>(0);
}

std::optional<StoredVatSplit> GespeicherteSteueraufteilung(const db::DB& db, int64_t bookingID) {
  auto z = db.queryOpt("SELECT `net_amount`, `vat_amount`, `vat_rate` FROM `bookings` WHERE `id` = ?", {bookingID});
  if (!z) return std::nullopt;
  return StoredVatSplit{z->opt<double>(0), z->opt<double>(1), z->opt<double>(2)};
}

}  // namespace kh::finance
