/*
 * Holds the SQL of small reads and writes on entries, notes, rates and tasks. Functions given a
 * db::DB read on their own, while those given a db::Tx or db::Session work in the caller's
 * transaction and leave the commit to it. Row locks are asked for with FOR UPDATE on MariaDB only
 * and last until that transaction ends, so a caller has to lock first and then decide and write.
 */
#include "projects/projekt_abfragen.h"

#include "db/inliste.h"

namespace kh::projects {

// A line counts when its source_offer_id is the document of a change order of the same project;
// lines taken from an ordinary offer find no partner in the join and drop out.
std::vector<int64_t> OffeneNachtragsPositionen(const db::DB& db, int64_t projectID) {
  std::vector<int64_t> ids;
  for (const auto& row : db.query("SELECT e.`id` FROM `erp_project_entries` e JOIN `project_change_orders` c ON "
                                  "c.`project_id` = e.`project_id` AND c.`document_id` = e.`source_offer_id` WHERE "
                                  "e.`project_id` = ? AND e.`entry_type` = 'offer' AND e.`billed` = 0 AND "
                                  "e.`billable` = 1 ORDER BY e.`id`",
                                  {projectID}))
    ids.push_back(row.get<int64_t>(0));
  return ids;
}

std::optional<int64_t> NotizVerfasser(const db::DB& db, int64_t notizID) {
  auto row = db.queryOpt("SELECT `created_by` FROM `erp_project_notes` WHERE `id` = ?", {notizID});
  if (!row || row->at(0).isNull()) return std::nullopt;
  return row->get<int64_t>(0);
}

// The counts come from separate queries. Two project documents and three attachments on its sales
// documents give a Dokumente of 5.
ReiterZaehler ReiterZaehlerDesProjekts(const db::DB& db, int64_t projectID) {
  ReiterZaehler z;
  z.Notizen = db.queryRow("SELECT COUNT(*) FROM `erp_project_notes` WHERE `project_id` = ?", {projectID}).get<int64_t>(0);
  z.Dokumente =
      db.queryRow("SELECT COUNT(*) FROM `erp_project_documents` WHERE `project_id` = ?", {projectID}).get<int64_t>(0) +
      db.queryRow("SELECT COUNT(*) FROM `document_attachments` a JOIN `documents` d ON d.`id` = a.`document_id` "
                  "WHERE d.`project_id` = ?",
                  {projectID})
          .get<int64_t>(0);
  return z;
}

std::optional<std::string> AufgabenStatus(const db::DB& db, int64_t taskID) {
  auto row = db.queryOpt("SELECT `status` FROM `tasks` WHERE `id` = ?", {taskID});
  if (!row) return std::nullopt;
  return row->get<std::string>(0);
}

// An unknown rate, one of another project and a disabled one all give 0, just as a stored rate of
// 0 does, so the caller cannot tell them apart. A NULL in is_disabled counts as enabled.
double StundensatzDesProjekts(const db::DB& db, int64_t projectID, int64_t rateID) {
  auto r = db.queryOpt("SELECT `hourly_rate` FROM `erp_project_rates` WHERE `id` = ? AND `project_id` = ? AND "
                       "COALESCE(`is_disabled`, 0) = 0",
                       {rateID, projectID});
  return r ? r->get<double>(0) : 0;
}

std::vector<int64_t> MaterialEintraegeDesProjekts(db::Tx& tx, int64_t projectID) {
  std::vector<int64_t> ids;
  for (const auto& e : tx.query("SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ? AND `entry_type` = "
                                "'material'",
                                {projectID}))
    ids.push_back(e.get<int64_t>(0));
  return ids;
}

// The row is read only for its lock and the result is dropped; an unknown project passes without
// an error.
void ProjektSperren(db::Session& tx, int64_t projectID) {
  tx.queryOpt(std::string("SELECT `id` FROM `erp_projects` WHERE `id` = ?") +
                  (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
              {projectID});
}

void EintraegeNichtAbrechenbar(db::Session& tx, int64_t projectID, const std::vector<int64_t>& ids) {
  // An empty list would build `IN ()`, which MariaDB rejects.
  if (ids.empty()) return;
  // The project's id goes in first because its placeholder stands before those of the list.
  db::Params wp{projectID};
  tx.exec("UPDATE `erp_project_entries` SET `billable` = 0 WHERE `project_id` = ? AND `billed` = 0 AND `id` IN (" +
              db::inListe(ids, wp) + ")",
          wp);
}

void EintragsbetragSetzen(db::Session& tx, int64_t entryID, double summe) {
  tx.exec("UPDATE `erp_project_entries` SET `unit_price` = ?, `amount` = ? WHERE `id` = ?", {summe, summe, entryID});
}

// Unlike StundensatzDesProjekts, this looks neither at the project nor at is_disabled, so a
// disabled rate still has its name.
std::optional<std::string> NameDesStundensatzes(db::Session& tx, int64_t rateID) {
  auto r = tx.queryOpt("SELECT `name` FROM `erp_project_rates` WHERE `id` = ?", {rateID});
  if (!r) return std::nullopt;
  return r->at(0).isNull() ? std::string() : r->get<std::string>(0);
}

EintragsVergabe EintragVergebenGesperrt(db::Session& tx, int64_t entryID) {
  const auto stand = tx.queryRow(std::string("SELECT `billed`, COALESCE(`billed_document_id`, 0) FROM "
                                             "`erp_project_entries` WHERE `id` = ?") +
                                     (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                                 {entryID});
  EintragsVergabe v;
  // A NULL document id was turned into 0 by the query, so 0 stands for no document.
  v.Abgerechnet = stand.get<int64_t>(0) != 0;
  v.Beleg = stand.get<int64_t>(1);
  if (v.Beleg != 0) {
    // read after the entry's lock, so as the billing that holds it left it
    const auto d = tx.queryOpt("SELECT COALESCE(`document_number`, '') FROM `documents` WHERE `id` = ?", {v.Beleg});
    // Document 57 without a number shows as "#57", and so does one whose row is gone.
    v.Nummer = d && !d->get<std::string>(0).empty() ? d->get<std::string>(0) : "#" + std::to_string(v.Beleg);
  }
  return v;
}

}  // namespace kh::projects
