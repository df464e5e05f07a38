// The provisional offer of a caller that writes more in the same
// transaction (a project's change order): every read and write on the
// caller's transaction, so that offer and caller's rows commit together or
// not at all.
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"

namespace kh::betriebe {

ProvisionalDraft BelegAnlage::CreateProvisionalOfferTx(db::Tx& tx, int64_t betriebID, int64_t userID,
                                                       int64_t projectID, int64_t customerID) const {
  const DocumentRepository hier = mitTx(tx);
  int64_t kunde = 0;
  if (projectID > 0) {
    auto p = tx.queryOpt("SELECT `betrieb_id`, `customer_id` FROM `erp_projects` WHERE `id` = ?", {projectID});
    if (!p || p->at(0).isNull() || p->get<int64_t>(0) != betriebID) projectID = 0;
    else if (!p->at(1).isNull()) kunde = p->get<int64_t>(1);
  }
  if (kunde <= 0) kunde = customerID;
  // One read for both: the customer exists, and its flat discount.
  double pauschal = 0;
  if (kunde > 0) {
    if (auto c = tx.queryOpt("SELECT COALESCE(`discount_pct`, 0) FROM `customers` WHERE `id` = ?", {kunde}))
      pauschal = c->get<double>(0);
    else
      kunde = 0;
  }
  std::string text;
  if (auto b = tx.queryOpt("SELECT COALESCE(`pdf_offer_text`, '') FROM `betriebe` WHERE `id` = ?", {betriebID}))
    text = b->get<std::string>(0);
  try {
    hier.PurgeProvisionalDocuments(betriebID);
  } catch (const std::exception& e) {
    // a lost lock has ended the caller's transaction: going on would write
    // outside it
    if (db::isTransient(e)) throw;
    log::line(log::kWarnung, std::string("vorläufige Entwürfe aufräumen: ") + e.what());
  }
  const std::string scheme = hier.AutoTaxScheme(betriebID, kunde);
  ProvisionalDraft out;
  out.Label = "Angebot";
  try {
    out.ID = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, "
                     "`project_id`, `status`, `document_date`, `due_date`, `currency`, `tax_mode`, `tax_scheme`, "
                     "`notes_customer`, `notes_customer_enabled`, `is_provisional`, `created_by`, "
                     "`global_discount_type`, `global_discount_value`) VALUES (?, 'offer', ?, ?, ?, 'draft', ?, ?, "
                     "'EUR', 'net', ?, ?, ?, 1, ?, ?, ?)",
                     {betriebID, draftDocumentNumber(), kunde > 0 ? db::Value(kunde) : db::Value(),
                      projectID > 0 ? db::Value(projectID) : db::Value(), uhr::heuteISO(0), uhr::heuteISO(30), scheme,
                      text.empty() ? db::Value() : db::Value(text), !text.empty(),
                      userID > 0 ? db::Value(userID) : db::Value(),
                      pauschal > 0 ? db::Value("percent") : db::Value(), pauschal > 0 ? pauschal : 0.0})
                 .lastInsertId;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Beleg konnte nicht angelegt werden");
  }
  return out;
}

}  // namespace kh::betriebe
