/*
 * Reads one customer's dunnings together with the documents they belong to and copies each row
 * into a plain struct. The business filter is spliced into the SQL as text, while the customer id
 * is bound to the only placeholder written here.
 */
#include "betriebe/mahnwesen/kundenmahnungen.h"

#include "db/woertersuche.h"

namespace kh::betriebe {

std::vector<KundenMahnung> MahnungenDesKunden(const db::DB& db, int64_t kunde, const BetriebFreigabe& erlaubt) {
  std::vector<KundenMahnung> out;
  for (const auto& row : db.query(
           "SELECT m.`id`, COALESCE(m.`dunning_number`, ''), m.`level`, m.`dunning_date`, m.`due_date`, m.`fee`, "
           "d.`document_number`, d.`id`, m.`sent_at` IS NOT NULL FROM `dunnings` m JOIN `documents` d ON d.`id` = "
           "m.`document_id` WHERE d.`customer_id` = ? AND " +
               erlaubt.sql("d.`betrieb_id`") + " ORDER BY m.`dunning_date` DESC, m.`id` DESC LIMIT 500",
           {kunde})) {
    KundenMahnung m;
    // The indexes follow the SELECT order, so a column inserted there shifts those after it.
    m.ID = row.get<int64_t>(0);
    m.Nummer = db::textOderLeer(row, 1);
    m.Stufe = row.get<int64_t>(2);
    m.Datum = db::textOderLeer(row, 3);
    m.Faelligkeit = db::textOderLeer(row, 4);
    m.Gebuehr = row.opt<double>(5).value_or(0);
    m.Belegnummer = db::textOderLeer(row, 6);
    m.BelegID = row.get<int64_t>(7);
    m.Versandt = row.get<int64_t>(8) != 0;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace kh::betriebe
