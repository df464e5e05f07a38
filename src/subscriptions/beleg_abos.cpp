// The subscription data a sales document's page shows.
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

// Follows only the direct link in the document row. The inner join makes an unknown document, one
// without a subscription and one whose subscription row is gone all come back as nullopt.
std::optional<std::pair<int64_t, std::string>> AboDesBelegs(const db::DB& db, int64_t documentID) {
  auto z = db.queryOpt("SELECT a.`id`, a.`subscription_number` FROM `documents` d JOIN `subscriptions` a ON "
                       "a.`id` = d.`subscription_id` WHERE d.`id` = ?",
                       {documentID});
  if (!z) return std::nullopt;
  return std::make_pair(z->get<int64_t>(0), z->at(1).asString());
}

// Item numbers match regardless of case and outer spaces, so " abo-1" finds "ABO-1". Inactive
// products count here too, unlike in anstehendeAbos, and two products sharing a number return the
// same line twice.
std::vector<AboPosition> AboPositionenDesBelegs(const db::DB& db, int64_t betriebID, int64_t documentID) {
  std::vector<AboPosition> out;
  for (const auto& z : db.query("SELECT i.`id`, COALESCE(i.`subscription_plan`, '') FROM `document_items` i JOIN "
                                "`subscription_products` p ON p.`betrieb_id` = ? AND LOWER(TRIM(p.`article_number`)) = "
                                "LOWER(TRIM(i.`sku`)) WHERE i.`document_id` = ? AND TRIM(COALESCE(i.`sku`, '')) <> ''",
                                {betriebID, documentID}))
    out.push_back({z.get<int64_t>(0), z.at(1).asString()});
  return out;
}

int64_t AbosDerBelegposition(const db::DB& db, int64_t itemID) {
  // Without the table no line can have been billed, so the answer is 0 instead of a failed query.
  if (!db.tableExists("subscription_invoice_items")) return 0;
  return db
      .queryRow("SELECT COUNT(DISTINCT `subscription_id`) FROM `subscription_invoice_items` WHERE `document_item_id` = ?",
                {itemID})
      .get<int64_t>(0);
}

std::optional<VorausAbgerechnet> VorausAbgerechnetImNeuenJahr(const db::DB& db, int64_t documentID) {
  if (!db.tableExists("subscription_invoice_items")) return std::nullopt;
  auto z = db.queryOpt("SELECT MIN(i.`period_start`), MIN(d.`document_date`) FROM `subscription_invoice_items` i JOIN "
                       "`documents` d ON d.`id` = i.`document_id` WHERE i.`document_id` = ?",
                       {documentID});
  // MIN without GROUP BY yields one row even when nothing matches, so a document without billing
  // rows shows up as NULL values, not as a missing row.
  if (!z || z->at(0).isNull() || z->at(1).isNull()) return std::nullopt;
  VorausAbgerechnet v{normalizeDate(z->at(1)), normalizeDate(z->at(0))};
  if (v.Belegdatum.size() != 10 || v.Zeitraumbeginn.size() != 10) return std::nullopt;
  // Both dates have ten characters here, so comparing the year text is enough: 2024-12-28 with a
  // period from 2025-01-01 passes, 2025-01-28 with 2025-02-01 does not.
  if (v.Zeitraumbeginn.substr(0, 4) <= v.Belegdatum.substr(0, 4)) return std::nullopt;
  return v;
}

std::string VorausabrechnungHinweis(const std::string& belegdatum, const std::string& zeitraumbeginn) {
  // Compares year and month only: 2025-01-31 against 2025-02-01 gives a hint, two dates within one
  // month give an empty text. The slicing below relies on the form YYYY-MM-DD.
  if (belegdatum.size() < 10 || zeitraumbeginn.size() < 10 || belegdatum.substr(0, 7) >= zeitraumbeginn.substr(0, 7))
    return "";
  static const char* monate[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                 "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  const int monat = std::stoi(belegdatum.substr(5, 2));
  const std::string tag = belegdatum.substr(8, 2) + "." + belegdatum.substr(5, 2) + "." + belegdatum.substr(0, 4);
  const std::string beginn =
      zeitraumbeginn.substr(8, 2) + "." + zeitraumbeginn.substr(5, 2) + "." + zeitraumbeginn.substr(0, 4);
  std::string t = "Die Rechnung für den Zeitraum ab " + beginn + " entsteht am " + tag +
                  " und zählt mit diesem Datum zur Umsatzsteuer-Voranmeldung " +
                  (monat >= 1 && monat <= 12 ? std::string(monate[monat - 1]) : belegdatum.substr(5, 2)) + " " +
                  belegdatum.substr(0, 4) + ", obwohl die Leistung erst im Folgemonat beginnt.";
  // Added only across a year change, such as 2024-12-28 and 2025-01-01; January to February gets
  // the first sentence alone.
  if (zeitraumbeginn.substr(0, 4) > belegdatum.substr(0, 4))
    t += " Wird der Entwurf erst im neuen Jahr festgeschrieben, kann er auf Wunsch das Datum " + beginn +
         " (Beginn des Zeitraums) erhalten.";
  return t;
}

}  // namespace kh::subscriptions
