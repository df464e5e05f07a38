/*
 * Answers three questions from the documents table: which documents of a type a customer has,
 * which locked invoices and credit notes lack a file, and which years have documents. The
 * functions are independent of each other and keep nothing between calls.
 */
#include "betriebe/belege/kundenbelege.h"

#include "common/strings.h"
#include "db/jahre.h"
#include "db/woertersuche.h"

namespace kh::betriebe {

// The condition from erlaubt is part of the WHERE clause, so the limit of 500 counts permitted
// documents only. The id settles the order of documents with the same date. A document without a
// matching business row stays in the list, with an empty business name.
std::vector<KundenBeleg> BelegeDesKunden(const db::DB& db, int64_t kunde, const std::string& art,
                                         const BetriebFreigabe& erlaubt) {
  std::vector<KundenBeleg> out;
  for (const auto& row : db.query(
           "SELECT d.`id`, d.`document_number`, d.`document_date`, d.`status`, d.`total_gross`, d.`paid_amount`, "
           "d.`due_date`, COALESCE(b.`name`, '') FROM `documents` d LEFT JOIN `betriebe` b ON b.`id` = "
           "d.`betrieb_id` WHERE d.`customer_id` = ? AND d.`document_type` = ? AND " +
               erlaubt.sql("d.`betrieb_id`") + " ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 500",
           {kunde, art})) {
    KundenBeleg b;
    b.ID = row.get<int64_t>(0);
    b.Nummer = db::textOderLeer(row, 1);
    b.Datum = db::textOderLeer(row, 2);
    b.Status = db::textOderLeer(row, 3);
    b.Brutto = row.opt<double>(4).value_or(0);
    b.Bezahlt = row.opt<double>(5).value_or(0);
    b.Faelligkeit = db::textOderLeer(row, 6);
    b.Betrieb = db::textOderLeer(row, 7);
    out.push_back(std::move(b));
  }
  return out;
}

// One missing file is enough to be listed. A NULL pdf_path beside a filled xrechnung_path gives
// OhnePDF true and OhneXML false.
std::vector<BelegOhneDatei> RechnungenOhneDateien(const db::DB& db, const std::string& von, const std::string& bis) {
  std::vector<BelegOhneDatei> out;
  for (const auto& row : db.query(
           "SELECT `id`, `document_type`, COALESCE(`pdf_path`, ''), COALESCE(`xrechnung_path`, '') FROM `documents` "
           "WHERE `document_type` IN ('invoice', 'credit_note') AND COALESCE(`is_locked`, 0) = 1 AND `document_date` "
           "BETWEEN ? AND ? AND (COALESCE(`pdf_path`, '') = '' OR COALESCE(`xrechnung_path`, '') = '') ORDER BY `id`",
           {von, bis}))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), trim(row.get<std::string>(2)).empty(),
                   trim(row.get<std::string>(3)).empty()});
  return out;
}

void JahreDerBelege(const db::DB& db, std::set<int>& jahre, int64_t betriebID) {
  db::JahreDerDatumsspalte(db, "documents", "document_date", jahre, betriebID);
}

}  // namespace kh::betriebe
