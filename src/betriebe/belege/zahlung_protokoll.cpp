/*
 * Reads what the database holds about one payment and changes nothing. A payment that is missing
 * gives an empty answer in the document and overpayment lookups, whereas the audit object needs
 * the row to exist. The overpayment search takes two steps: from the payment to its linked
 * booking, then from that booking's match key and reference to the others that share both.
 */
#include "betriebe/belege/zahlung_protokoll.h"

#include <string>
#include <variant>

#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

namespace {

// The JSON type follows the alternative the value holds, so an integer stays an integer and a
// blob's bytes become a string; anything else ends as null.
boost::json::value zahlungWert(const db::Value& v) {
  const auto& st = v.storage();
  if (std::holds_alternative<int64_t>(st)) return std::get<int64_t>(st);
  if (std::holds_alternative<double>(st)) return std::get<double>(st);
  if (std::holds_alternative<std::string>(st)) return boost::json::string(std::get<std::string>(st));
  if (std::holds_alternative<db::Blob>(st)) {
    const auto& b = std::get<db::Blob>(st);
    return boost::json::string(std::string(b.begin(), b.end()));
  }
  return nullptr;
}

}  // namespace

boost::json::object ZahlungFuerProtokoll(const db::DB& db, int64_t paymentID) {
  const db::Row row = db.queryRow("SELECT * FROM `payments` WHERE `id` = ?", {paymentID});
  boost::json::object out;
  const auto& namen = row.columns();
  for (size_t i = 0; i < namen.size(); ++i) {
    const db::Value& v = row.at(i);
    if (v.isNull()) {
      out[namen[i]] = nullptr;
    } else if (namen[i] == "payment_date") {
      out[namen[i]] = normalizeDate(v).substr(0, 10);
    } else if (namen[i] == "created_at") {
      out[namen[i]] = normalizeDateTime(v);
    } else {
      out[namen[i]] = zahlungWert(v);
    }
  }
  return out;
}

std::optional<int64_t> BelegDerZahlung(const db::DB& db, int64_t paymentID) {
  if (auto z = db.queryOpt("SELECT `document_id` FROM `payments` WHERE `id` = ?", {paymentID}))
    return z->get<int64_t>(0);
  return std::nullopt;
}

std::vector<int64_t> UeberzahlungsbuchungenDerZahlung(const db::DB& db, int64_t paymentID) {
  std::vector<int64_t> out;
  auto z = db.queryOpt(
      "SELECT COALESCE(b.`bank_import_match_key`, ''), COALESCE(b.`reference`, '') FROM `payments` p JOIN "
      "`bookings` b ON p.`main_db_source_type` = 'bookings' AND b.`id` = p.`main_db_source_id` WHERE p.`id` = ?",
      {paymentID});
  // No row means the payment is missing or not linked to an existing booking. An empty key has to
  // stop here too, or it would itself become the search value below.
  if (!z || z->get<std::string>(0).empty()) return out;
  // COALESCE on both sides makes a null reference match an empty one; a plain comparison with null
  // would drop those rows.
  for (const auto& r : db.query("SELECT `id` FROM `bookings` WHERE `source_type` = 'bank_import' AND `description` "
                                "LIKE 'Überzahlung Rechnung %' AND COALESCE(`is_vat_booking`, 0) = 0 AND "
                                "COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND "
                                "`cancel_booking_id` IS NULL AND `bank_import_match_key` = ? AND "
                                "COALESCE(`reference`, '') = ? ORDER BY `id`",
                                {z->get<std::string>(0), z->get<std::string>(1)}))
    out.push_back(r.get<int64_t>(0));
  return out;
}

}  // namespace kh::betriebe
