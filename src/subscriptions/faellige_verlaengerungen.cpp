/*
 * Lists the subscriptions whose renewal is due by a given day, oldest end date first and capped at
 * a limit, and counts with the same condition how many there are in all, so the count can exceed
 * the length of the list.
 */
#include <algorithm>

#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

std::pair<std::vector<Repository::FaelligeVerlaengerung>, int64_t> Repository::FaelligeVerlaengerungenFuerStartseite(
    const std::string& heute, int limit, const betriebe::BetriebFreigabe& erlaubt) const {
  // Both queries use this text, so it may refer only to the aliases s and sp. It holds one
  // placeholder, for heute; the part from erlaubt.sql must bring none, as no value is bound for
  // it. NOT EXISTS drops a subscription once an invoice line has a period starting after its end
  // date.
  const std::string bedingung =
      "s.auto_renew = 1 AND sp.non_renewable = 0 AND s.status IN ('aktiv', 'offen') AND s.end_date <= ? "
      "AND NOT EXISTS (SELECT 1 FROM subscription_invoice_items i WHERE i.subscription_id = s.id "
      "AND i.period_start > s.end_date) AND " +
      erlaubt.sql("s.betrieb_id");
  std::vector<FaelligeVerlaengerung> liste;
  // The LEFT JOIN keeps subscriptions without a customer row, which the count below includes too.
  for (const auto& row : DB.query("SELECT s.id, s.subscription_number, s.end_date, s.betrieb_id, sp.name, "
                                  "c.company_name, c.first_name, c.last_name FROM subscriptions s "
                                  "JOIN subscription_products sp ON sp.id = s.product_id "
                                  "LEFT JOIN customers c ON c.id = s.customer_id WHERE " +
                                      bedingung + " ORDER BY s.end_date ASC LIMIT ?",
                                  {heute, int64_t(limit)})) {
    FaelligeVerlaengerung f;
    f.ID = row.get<int64_t>(0);
    f.Nummer = row.opt<std::string>(1).value_or("");
    // DATE columns come as text or, from some drivers, as bytes.
    const db::Value& ende = row.at(2);
    // Ten characters keep just the date of a value like "2026-01-31 00:00:00"; NULL leaves Ende
    // empty.
    if (const auto* t = std::get_if<std::string>(&ende.storage())) {
      f.Ende = t->substr(0, 10);
    } else if (const auto* b = std::get_if<db::Blob>(&ende.storage())) {
      f.Ende.assign(b->begin(), b->begin() + long(std::min<size_t>(10, b->size())));
    }
    f.BetriebID = row.opt<int64_t>(3).value_or(0);
    f.Produkt = row.opt<std::string>(4);
    f.Firma = row.opt<std::string>(5);
    f.Vorname = row.opt<std::string>(6);
    f.Nachname = row.opt<std::string>(7);
    liste.push_back(std::move(f));
  }
  const int64_t anzahl =
      DB.queryRow("SELECT COUNT(*) FROM subscriptions s JOIN subscription_products sp ON sp.id = s.product_id WHERE " +
                      bedingung,
                  {heute})
          .get<int64_t>(0);
  return {std::move(liste), anzahl};
}

}  // namespace kh::subscriptions
