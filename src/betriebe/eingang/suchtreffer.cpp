/*
 * Runs the picker searches over `incoming_invoices` as single SELECTs and copies the rows into
 * value structs. The typed words pass through db::woerterBedingung, which yields an SQL condition
 * and its bind values; both searches put that condition in brackets beside their own fixed
 * filters. An empty condition ends a search before the database is asked. The year lookup is
 * handed on to the shared helper in db/jahre.h.
 */
#include "betriebe/eingang/suchtreffer.h"

#include "db/jahre.h"
#include "db/woertersuche.h"

namespace kh::betriebe {

std::vector<EingangsrechnungTreffer> StornierbareEingangsrechnungenZuWoertern(const db::DB& db, int64_t betrieb,
                                                                              int64_t ohne,
                                                                              const std::vector<std::string>& woerter) {
  auto [bed, w] = db::woerterBedingung({"i.`invoice_number`", "i.`vendor_name`", "i.`reference`"}, woerter);
  std::vector<EingangsrechnungTreffer> out;
  // Without a condition the statement would read "AND ()", which is not valid SQL, so no words
  // means no hits.
  if (bed.empty()) return out;
  // The values bind by position: business and excluded id stand before the word condition in the
  // text, so the words must be appended after them.
  db::Params p{betrieb, ohne};
  for (auto& v : w) p.push_back(std::move(v));
  for (const auto& row : db.query(
           "SELECT i.`id`, i.`invoice_number`, i.`invoice_date`, i.`vendor_name`, i.`total_gross`, i.`currency`, "
           "i.`status` FROM `incoming_invoices` i WHERE i.`betrieb_id` = ? AND i.`id` <> ? AND i.`total_gross` > 0 "
           "AND i.`status` <> 'cancelled' AND NOT EXISTS (SELECT 1 FROM `incoming_invoices` g WHERE "
           "g.`cancels_invoice_id` = i.`id`) AND (" +
               bed + ") ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 12",
           p)) {
    // Bezahlt and Wechselkurs are not selected here and keep their 0.
    EingangsrechnungTreffer t;
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Datum = db::textOderLeer(row, 2);
    t.Lieferant = db::textOderLeer(row, 3);
    t.Brutto = row.get<double>(4);
    t.Waehrung = db::textOderLeer(row, 5);
    t.Status = db::textOderLeer(row, 6);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<EingangsrechnungTreffer> OffeneEingangsrechnungenZuWoertern(const db::DB& db,
                                                                        const std::vector<std::string>& woerter,
                                                                        const BetriebFreigabe& erlaubt) {
  auto [bed, p] = db::woerterBedingung({"i.`invoice_number`", "i.`vendor_name`"}, woerter);
  std::vector<EingangsrechnungTreffer> out;
  if (bed.empty()) return out;
  // A missing or blank currency counts as euro, in any letter case.
  const std::string euro = "(UPPER(COALESCE(i.`currency`, '')) IN ('', 'EUR'))";
  // The open amount is the gross in euros less what was paid. A gross of 110 at rate 1.1 with 60
  // paid leaves 100 - 60 = 40. After rounding, one open cent (0.01) passes the limit of 0.004 and
  // a settled 0.00 does not.
  for (const auto& row : db.query(
           "SELECT i.`id`, i.`invoice_number`, i.`vendor_name`, i.`total_gross`, COALESCE(i.`paid_amount`, 0), "
           "i.`status`, i.`currency`, COALESCE(i.`exchange_rate`, 0), i.`invoice_date` FROM `incoming_invoices` i "
           "WHERE (" +
               bed + ") AND " + erlaubt.sql("i.`betrieb_id`") +
               " AND i.`status` IN ('booked', 'new', 'checked') AND i.`total_gross` > 0 AND (" + euro +
               " OR i.`exchange_rate` > 0) AND ROUND(CASE WHEN " + euro +
               " THEN i.`total_gross` ELSE i.`total_gross` / i.`exchange_rate` END - COALESCE(i.`paid_amount`, 0), "
               "2) > 0.004 ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 15",
           p)) {
    EingangsrechnungTreffer t;
    // The column order differs from the search above, so the indexes follow this SELECT.
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Lieferant = db::textOderLeer(row, 2);
    t.Brutto = row.get<double>(3);
    t.Bezahlt = row.get<double>(4);
    t.Status = db::textOderLeer(row, 5);
    t.Waehrung = db::textOderLeer(row, 6);
    t.Wechselkurs = row.get<double>(7);
    t.Datum = db::textOderLeer(row, 8);
    out.push_back(std::move(t));
  }
  return out;
}

void JahreDerEingangsrechnungen(const db::DB& db, std::set<int>& jahre, int64_t betriebID) {
  db::JahreDerDatumsspalte(db, "incoming_invoices", "invoice_date", jahre, betriebID);
}

}  // namespace kh::betriebe
