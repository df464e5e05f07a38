// The created labels of documents for the document lists, and how many
// documents wait for a better address.
#include "db/inliste.h"
#include "shipping/service.h"
#include "shipping/shipments.h"

namespace kh::shipping {

// Gives one entry per created label, not per document: a document with two labels appears twice,
// one without any not at all. The order is that of the shipment ids, so a caller has to match by
// document id and not by position.
std::vector<BelegSendung> ErstellteSendungenDerBelege(const db::DB& db, const std::vector<int64_t>& documentIDs) {
  std::vector<BelegSendung> out;
  if (documentIDs.empty()) return out;
  db::Params p;
  // inListe fills p along with the text it returns, so it has to run before the query that takes
  // both.
  const std::string in = db::inListe(documentIDs, p);
  for (const auto& z : db.query("SELECT s.`document_id`, COALESCE(c.`carrier`, s.`carrier_code`, ''), "
                                "COALESCE(s.`tracking_number`, ''), COALESCE(s.`tracking_url`, ''), "
                                "COALESCE(s.`source`, 'kh') FROM `shipping_shipments` s LEFT JOIN `shipping_carriers` c "
                                "ON c.`id` = s.`carrier_id` WHERE s.`status` = 'created' AND s.`document_id` IN (" +
                                    in + ") ORDER BY s.`id`",
                                p))
    out.push_back({z.get<int64_t>(0), z.get<std::string>(1), z.get<std::string>(2), z.get<std::string>(3),
                   z.get<std::string>(4)});
  return out;
}

int64_t BelegeMitAnschriftProblemAnzahl(const db::DB& db, const std::optional<std::vector<int64_t>>& betriebe) {
  std::string sql =
      "SELECT COUNT(*) FROM `documents` WHERE `shipping_address_issue` IS NOT NULL AND `shipping_address_issue` <> '' "
      "AND COALESCE(`shipping_excluded`, 0) = 0 AND NOT EXISTS (SELECT 1 FROM `shipping_shipments` s WHERE "
      "s.`document_id` = `documents`.`id` AND s.`status` = 'created')";
  db::Params p;
  // Without a value the documents of all Betriebe count; an empty list means none of them and
  // gives 0 through 1=0.
  if (betriebe) sql += betriebe->empty() ? " AND 1=0" : " AND `betrieb_id` IN (" + db::inListe(*betriebe, p) + ")";
  return db.queryRow(sql, p).get<int64_t>(0);
}

}  // namespace kh::shipping
