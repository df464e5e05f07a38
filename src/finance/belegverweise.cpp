/*
 * Looks up records linked to bookings and payments by id. Document and invoice heads are read in
 * bulk through one shared helper, and the lookups for a single head call the bulk ones with one
 * id. The other functions run one query each and return an empty optional when no row matches,
 * which callers must tell apart from a row whose column is NULL.
 */
#include "finance/belegverweise.h"

#include <algorithm>

#include "db/inliste.h"

namespace kh::finance {

namespace {

// Each row of `sql` (ending in "IN ") over the distinct ids, read in parts
// of at most 500 for the IN lists.
template <class F>
void jeZeileDerIds(const db::DB& db, std::vector<int64_t> ids, const std::string& sql, F&& zeile) {
  // Works on its own copy of the ids, so the caller's list keeps its order. unique() drops only
  // neighbouring duplicates and therefore needs the sort; without both, an id falling into two
  // parts would have its row passed on twice.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // 1200 ids are read as 500, 500 and 200, the last end being capped at the size of the list. An
  // empty list runs no query, so an empty IN list can't arise.
  for (size_t i = 0; i < ids.size(); i += 500) {
    const std::vector<int64_t> teil(ids.begin() + i, ids.begin() + std::min(ids.size(), i + 500));
    // New for each part, so that the parameters match that part's list and nothing is carried over
    // from the one before.
    db::Params p;
    const std::string liste = db::inListe(teil, p);
    for (const auto& z : db.query(sql + "(" + liste + ")", p)) zeile(z);
  }
}

}  // namespace

std::map<int64_t, BelegKopf> BelegKoepfeLesen(const db::DB& db, const std::vector<int64_t>& documentIDs) {
  std::map<int64_t, BelegKopf> out;
  // The columns are read by position as plain strings, so the order in the SELECT must match the
  // order of the fields in the struct. COALESCE turns NULL into "".
  jeZeileDerIds(db, documentIDs,
                "SELECT `id`, COALESCE(`document_number`, ''), COALESCE(`document_type`, ''), COALESCE(`pdf_path`, "
                "''), COALESCE(`xrechnung_path`, '') FROM `documents` WHERE `id` IN ",
                [&](const db::Row& z) {
                  out[z.get<int64_t>(0)] = BelegKopf{z.get<std::string>(1), z.get<std::string>(2),
                                                     z.get<std::string>(3), z.get<std::string>(4)};
                });
  return out;
}

std::map<int64_t, EingangsrechnungKopf> EingangsrechnungKoepfeLesen(const db::DB& db,
                                                                     const std::vector<int64_t>& invoiceIDs) {
  std::map<int64_t, EingangsrechnungKopf> out;
  jeZeileDerIds(db, invoiceIDs,
                "SELECT `id`, COALESCE(`invoice_number`, ''), COALESCE(`vendor_name`, ''), COALESCE(`pdf_path`, ''), "
                "COALESCE(`xml_path`, '') FROM `incoming_invoices` WHERE `id` IN ",
                [&](const db::Row& z) {
                  out[z.get<int64_t>(0)] = EingangsrechnungKopf{z.get<std::string>(1), z.get<std::string>(2),
                                                                z.get<std::string>(3), z.get<std::string>(4)};
                });
  return out;
}

std::optional<BelegKopf> BelegKopfLesen(const db::DB& db, int64_t documentID) {
  auto m = BelegKoepfeLesen(db, {documentID});
  if (m.empty()) return std::nullopt;
  // One id gives at most one entry, so the first is the one asked for. It may be moved out because
  // the map is local.
  return std::move(m.begin()->second);
}

std::optional<EingangsrechnungKopf> EingangsrechnungKopfLesen(const db::DB& db, int64_t invoiceID) {
  auto m = EingangsrechnungKoepfeLesen(db, {invoiceID});
  if (m.empty()) return std::nullopt;
  return std::move(m.begin()->second);
}

std::optional<int64_t> BelegDerZahlung(const db::DB& db, int64_t paymentID) {
  auto z = db.queryOpt("SELECT `document_id` FROM `payments` WHERE `id` = ?", {paymentID});
  if (!z) return std::nullopt;
  // A NULL link becomes 0 here, while a missing payment has already returned an empty result
  // above.
  return z->opt<int64_t>(0).value_or(0);
}

std::optional<int64_t> ZahlungDerBuchung(const db::DB& db, int64_t bookingID) {
  // The id alone isn't enough, as the source type says what kind of record it refers to. If
  // several payments name the booking, the lowest id wins.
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
  // NULL stays empty instead of becoming 0, so a rate that was not stored differs from a stored
  // rate of 0 %.
  return StoredVatSplit{z->opt<double>(0), z->opt<double>(1), z->opt<double>(2)};
}

}  // namespace kh::finance
