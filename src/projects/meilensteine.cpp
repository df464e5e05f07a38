// Milestones and down payments, change orders and the tasks of a project.
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

// A fixed amount wins over the share: with 2500 and 10 % of a basis of 50000 the result is 2500,
// not 5000. Without an amount, 30 % of 50000 gives 15000. A share without a positive basis gives
// 0, so callers have to pass the project's basis to see a value.
double Meilenstein::Netto(double basis) const {
  if (Betrag && *Betrag > 0) return RoundN(*Betrag, 2);
  if (Prozent && basis > 0) return RoundN(basis * *Prozent / 100, 2);
  return 0;
}

// The link alone is not enough: the number is empty when the LEFT JOIN in Meilensteine found no
// document, and a cancelled document releases the stage. A draft does count, which is what blocks
// MeilensteinLoeschen.
bool Meilenstein::Abgerechnet() const { return DocumentID && !BelegNummer.empty() && BelegStatus != "cancelled"; }

std::string Meilenstein::BelegStatusText() const {
  static const std::map<std::string, std::string> texte{
      {"open", "offen"},         {"sent", "offen"},          {"paid", "bezahlt"},   {"draft", "Entwurf"},
      {"billed", "verrechnet"},  {"overdue", "überfällig"},  {"cancelled", "storniert"},
      {"partially_paid", "teilbezahlt"}};
  // A status missing from the table is returned as it is, so a new one shows its raw code; a stage
  // without a document gives an empty text.
  auto it = texte.find(BelegStatus);
  return it == texte.end() ? BelegStatus : it->second;
}

// The LEFT JOIN keeps stages that have no document; number and status then come back empty. The
// rows are read by position into an aggregate, so the SELECT list, the indexes and the field order
// of Meilenstein must change together.
std::vector<Meilenstein> Repository::Meilensteine(int64_t projectID) const {
  std::vector<Meilenstein> out;
  for (const auto& r : DB.query("SELECT m.`id`, m.`project_id`, m.`title`, m.`amount`, m.`percent`, m.`due_date`, "
                                "m.`sort_order`, m.`document_id`, COALESCE(d.`document_number`, ''), "
                                "COALESCE(d.`status`, ''), COALESCE(d.`is_locked`, 0) FROM `project_milestones` m "
                                "LEFT JOIN `documents` d ON d.`id` = m.`document_id` WHERE m.`project_id` = ? "
                                "ORDER BY m.`sort_order`, m.`id`",
                                {projectID}))
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.opt<double>(3), r.opt<double>(4),
                   normalizeProjectDate(r.at(5)), r.get<int64_t>(6), r.opt<int64_t>(7), r.get<std::string>(8),
                   r.get<std::string>(9), r.get<int64_t>(10) == 1});
  return out;
}

// Finds the project first and then reuses Meilensteine, so that the document fields needed by
// Abgerechnet are filled in the same way. The throw after the loop covers a stage that vanished
// between the two queries.
Meilenstein Repository::MeilensteinLaden(int64_t id) const {
  const int64_t projekt = DB.queryRow("SELECT `project_id` FROM `project_milestones` WHERE `id` = ?", {id}).get<int64_t>(0);
  for (auto& m : Meilensteine(projekt))
    if (m.ID == id) return m;
  throw db::NoRows();
}

// Checks all input before it takes the lock, then appends the stage behind the existing ones and
// returns its id. It runs in the caller's transaction and does not commit.
int64_t MeilensteinSpeichernTx(db::Session& tx, int64_t projectID, const std::string& title, const std::string& due,
                               double amount, double percent) {
  const std::string t = trim(title);
  if (t.empty()) throw Invalid("bitte eine Bezeichnung angeben");
  // One of the two is enough and both may be given. The negated comparison also refuses NaN, which
  // a plain "<= 0" would let through.
  if (!(amount > 0) && !(percent > 0)) throw Invalid("bitte einen Betrag oder einen Anteil in % angeben");
  // Exactly 100 is allowed, for a single stage over the whole sum; 100.01 is refused.
  if (percent > 100) throw Invalid("der Anteil darf 100 % nicht übersteigen");
  // held to the columns whatever the door: a form, a copy, a template
  schema::BetragPruefen("project_milestones", "amount", amount, "Betrag");
  if (const std::string m = schema::ZuLang("project_milestones", "title", t); !m.empty())
    throw Invalid("„Titel“: " + m + ".");
  // a day of the calendar, German or ISO; any other text is refused, never
  // left out without a word
  const std::string tag = fmtde::formDatum(due, "Fällig am");
  // the project's stages are numbered under the project's row lock
  tx.queryOpt("SELECT `id` FROM `erp_projects` WHERE `id` = ?" + sperre(tx.dialect()), {projectID});
  // The first stage gets 1 through the COALESCE. Gaps are not filled: with 1 and 2 deleted and 3
  // left, the next is 4. Read before the lock, two transactions could both see 3 and both store 4.
  const int64_t naechste =
      tx.queryRow("SELECT COALESCE(MAX(`sort_order`), 0) FROM `project_milestones` WHERE `project_id` = ?", {projectID})
          .get<int64_t>(0) +
      1;
  return tx
      .exec("INSERT INTO `project_milestones` (`project_id`, `title`, `amount`, `percent`, `due_date`, `sort_order`) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {projectID, t, betragOderNull(amount), betragOderNull(percent),
             tag.empty() ? db::Value() : db::Value(tag), naechste})
      .lastInsertId;
}

int64_t Repository::MeilensteinSpeichern(int64_t projectID, const std::string& title, const std::string& due,
                                         double amount, double percent) const {
  // The lambda opens its own transaction on each run, so a repeated run reads the highest number
  // anew instead of reusing an outdated one. An exception leaves before the commit.
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    const int64_t id = MeilensteinSpeichernTx(tx, projectID, title, due, amount, percent);
    tx.commit();
    return id;
  });
}

// Loads the stage with its document, because the refusal depends on the document's number and
// status. An unknown id ends in NoRows before anything is deleted.
void Repository::MeilensteinLoeschen(int64_t id) const {
  Meilenstein m = MeilensteinLaden(id);
  if (m.Abgerechnet())
    throw Conflict("zum Meilenstein gibt es die Abschlagsrechnung " + m.BelegNummer +
                   " \u2013 bitte zuerst diese stornieren bzw. den Entwurf löschen");
  DB.exec("DELETE FROM `project_milestones` WHERE `id` = ?", {id});
}

// Sets the link and nothing else; an earlier link is overwritten. Number and status are not copied
// but joined in by Meilensteine, so a later cancellation shows without another update here. The
// caller commits.
void MeilensteinAbgerechnet(db::Session& tx, int64_t milestoneID, int64_t documentID) {
  tx.exec("UPDATE `project_milestones` SET `document_id` = ? WHERE `id` = ?", {documentID, milestoneID});
}

std::vector<Abschlag> Repository::Abschlaege(int64_t projectID) const {
  std::vector<Abschlag> out;
  // The CASE gives 2 if a locked final invoice deducts the down payment, 1 if only unlocked ones
  // do, 0 if none does. The locked case is tested first, so it wins when both exist. EXISTS
  // instead of a join keeps one row per invoice however many deductions there are. Below, anything
  // but 0 means deducted and exactly 1 means still in draft.
  for (const auto& r : DB.query(
           "SELECT d.`id`, d.`document_number`, d.`document_date`, d.`subtotal_net`, d.`total_gross`, "
           "COALESCE(d.`paid_amount`, 0), d.`status`, COALESCE(d.`is_locked`, 0), CASE WHEN EXISTS (SELECT 1 FROM "
           "`document_down_payments` dp JOIN `documents` f ON f.`id` = dp.`final_document_id` WHERE "
           "dp.`down_payment_document_id` = d.`id` AND COALESCE(f.`is_locked`, 0) = 1) THEN 2 WHEN EXISTS (SELECT 1 "
           "FROM `document_down_payments` dp WHERE dp.`down_payment_document_id` = d.`id`) THEN 1 ELSE 0 END FROM "
           "`documents` d WHERE d.`project_id` = ? AND d.`document_type` = 'invoice' AND d.`invoice_kind` = "
           "'down_payment' AND d.`status` <> 'cancelled' AND COALESCE(d.`is_provisional`, 0) = 0 ORDER BY "
           "d.`document_date`, d.`id`",
           {projectID}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), normalizeProjectDate(r.at(2)), r.get<double>(3),
                   r.get<double>(4), r.get<double>(5), r.get<std::string>(6), r.get<int64_t>(7) == 1,
                   r.get<int64_t>(8) != 0, r.get<int64_t>(8) == 1});
  return out;
}

// The order of the tests decides: a billed offer stays "abgerechnet" even with the outcome "lost",
// and an accepted one is "beauftragt" even if its number is still that of a draft. Final matters
// only when neither status nor outcome has settled it.
std::string Nachtrag::StatusLabel() const {
  if (Status == "billed") return "abgerechnet";
  if (Status == "accepted" || Ergebnis == "won") return "beauftragt";
  if (Ergebnis == "lost" || Ergebnis == "rejected") return "abgelehnt";
  if (Final) return "angeboten";
  return "Entwurf";
}

// The inner JOIN drops a change order whose document was deleted. Its row and number remain in the
// table, so the list can show a gap.
std::vector<Nachtrag> Repository::Nachtraege(int64_t projectID) const {
  std::vector<Nachtrag> out;
  for (const auto& r : DB.query("SELECT n.`id`, n.`number`, COALESCE(n.`title`, ''), n.`document_id`, "
                                "d.`document_number`, d.`status`, COALESCE(d.`offer_outcome`, ''), d.`subtotal_net`, "
                                "COALESCE(d.`is_provisional`, 0) FROM `project_change_orders` n JOIN `documents` d ON "
                                "d.`id` = n.`document_id` WHERE n.`project_id` = ? ORDER BY n.`number`",
                                {projectID})) {
    const std::string nr = r.get<std::string>(4);
    // A draft is known by its number or by the provisional flag: "e-123" and "E-9" are drafts,
    // "AN-7" is not unless flagged. substr from 0 is valid for an empty number too.
    const bool entwurf = toUpper(nr.substr(0, 2)) == "E-" || r.get<int64_t>(8) == 1;
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<int64_t>(3), nr,
                   r.get<std::string>(5), r.get<std::string>(6), r.get<double>(7), !entwurf});
  }
  return out;
}

// Only the lock counts, the result is ignored; a missing project therefore raises no error here.
// It has to run inside the transaction that does the numbering, since the lock ends with it.
void ProjektZeileSperrenTx(db::Session& tx, int64_t projectID) {
  tx.queryOpt("SELECT `id` FROM `erp_projects` WHERE `id` = ?" + sperre(tx.dialect()), {projectID});
}

int64_t NachtragVermerkenTx(db::Session& tx, int64_t projectID, int64_t documentID, const std::string& title) {
  // Drawn under the project's row lock (SQLite: the transaction's write
  // lock): concurrent change orders get consecutive numbers, and the unique
  // key on (project, number) guards the rest.
  // the title fits its column on both engines, or is refused naming it
  const std::string titel = schema::WertPruefen("project_change_orders", "title", trim(title));
  ProjektZeileSperrenTx(tx, projectID);
  // Has to follow the lock: otherwise two transactions could both read 2 and both try to insert 3.
  // Rows of deleted documents count as well, so their numbers are not given out again.
  const int64_t nummer =
      tx.queryRow("SELECT COALESCE(MAX(`number`), 0) FROM `project_change_orders` WHERE `project_id` = ?", {projectID})
          .get<int64_t>(0) +
      1;
  tx.exec("INSERT INTO `project_change_orders` (`project_id`, `document_id`, `number`, `title`) VALUES (?, ?, ?, ?)",
          {projectID, documentID, nummer, textOderNull(titel)});
  // The number within the project is returned, not the id of the row.
  return nummer;
}

int64_t Repository::NachtragVermerken(int64_t projectID, int64_t documentID, const std::string& title) const {
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    int64_t n = NachtragVermerkenTx(tx, projectID, documentID, title);
    tx.commit();
    return n;
  });
}

std::vector<Aufgabe> Repository::Aufgaben(int64_t projectID) const {
  std::vector<Aufgabe> out;
  // Open tasks come first, finished and cancelled ones last; within each group dated tasks precede
  // undated ones, because the engines would otherwise put NULL dates in front. The assignee's name
  // falls back from the trimmed display name to the user name and then to an empty text, so a
  // display name of blanks shows "mia".
  for (const auto& r : DB.query(
           "SELECT t.`id`, t.`title`, t.`status`, t.`priority`, t.`due_date`, COALESCE(NULLIF(TRIM(u.`display_name`), "
           "''), u.`username`, ''), t.`assigned_to`, COALESCE(t.`description`, '') FROM `tasks` t LEFT JOIN `users` u "
           "ON u.`id` = t.`assigned_to` WHERE t.`related_entity_type` = 'project' AND t.`related_entity_id` = ? ORDER "
           "BY CASE WHEN t.`status` IN ('completed', 'cancelled') THEN 1 ELSE 0 END, CASE WHEN t.`due_date` IS NULL "
           "THEN 1 ELSE 0 END, t.`due_date`, t.`id`",
           {projectID}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
                   normalizeProjectDate(r.at(4)), r.get<std::string>(5), r.opt<int64_t>(6), r.get<std::string>(7)});
  return out;
}

int64_t AufgabeAnlegenTx(db::Session& tx, int64_t projectID, const std::string& title, const std::string& details,
                         const std::string& due, int64_t assignee, int64_t userID) {
  const std::string t = trim(title);
  if (t.empty()) throw Invalid("bitte die Aufgabe bezeichnen");
  // the texts fit their columns and the day is one of the calendar, alike
  // on both engines
  if (const std::string m = schema::ZuLang("tasks", "title", t); !m.empty()) throw Invalid("„Aufgabe“: " + m + ".");
  if (const std::string m = schema::ZuLang("tasks", "description", trim(details)); !m.empty())
    throw Invalid("„Details“: " + m + ".");
  const std::string tag = fmtde::formDatum(due, "Fällig am");
  // The task takes its business from the project by subselect, which is why projectID is bound
  // twice. It starts as 'open' with priority 'medium', whatever the caller passes.
  return tx
      .exec("INSERT INTO `tasks` (`title`, `description`, `priority`, `status`, `assigned_to`, `created_by`, "
            "`due_date`, `related_entity_type`, `related_entity_id`, `betrieb_id`) VALUES (?, ?, 'medium', 'open', "
            "?, ?, ?, 'project', ?, (SELECT p.`betrieb_id` FROM `erp_projects` p WHERE p.`id` = ?))",
            {t, textOderNull(trim(details)), idOderNull(assignee), idOderNull(userID),
             tag.empty() ? db::Value() : db::Value(tag), projectID, projectID})
      .lastInsertId;
}

int64_t Repository::AufgabeAnlegenMitDetails(int64_t projectID, const std::string& title, const std::string& details,
                                             const std::string& due, int64_t assignee, int64_t userID) const {
  // Refuses a blank title before a transaction is opened; AufgabeAnlegenTx repeats the check for
  // callers that bring their own transaction.
  if (trim(title).empty()) throw Invalid("bitte die Aufgabe bezeichnen");
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    int64_t id = AufgabeAnlegenTx(tx, projectID, title, details, due, assignee, userID);
    tx.commit();
    return id;
  });
}

void Repository::AufgabeDetailsSpeichern(int64_t projectID, int64_t taskID, const std::string& details) const {
  const std::string text = schema::WertPruefen("tasks", "description", trim(details));
  // Existence is asked for separately because MariaDB can report 0 affected rows when the same
  // text is saved again, which would look like a missing task. The project is part of the
  // condition, so a task id of another project is not found.
  if (!DB.queryOpt("SELECT `id` FROM `tasks` WHERE `id` = ? AND `related_entity_type` = 'project' AND "
                   "`related_entity_id` = ?",
                   {taskID, projectID}))
    throw NotFound("Aufgabe nicht gefunden");
  DB.exec("UPDATE `tasks` SET `description` = ? WHERE `id` = ? AND `related_entity_type` = 'project' AND "
          "`related_entity_id` = ?",
          {textOderNull(text), taskID, projectID});
}

void Repository::AufgabeUmschalten(int64_t projectID, int64_t taskID) const {
  // one statement: two switches at once cannot both read the old status
  auto r = DB.queryOpt("SELECT `status` FROM `tasks` WHERE `id` = ? AND `related_entity_type` = 'project' AND "
                       "`related_entity_id` = ?",
                       {taskID, projectID});
  if (!r) throw NotFound("Aufgabe nicht gefunden");
  // completed_at must stay before status: MariaDB evaluates SET from left to right with values
  // already changed. The other way round, a task just completed would read 'completed' and lose
  // its time. Any status but 'completed' becomes 'completed', 'cancelled' included; from there it
  // goes back to 'open'.
  DB.exec("UPDATE `tasks` SET `completed_at` = CASE WHEN `status` = 'completed' THEN NULL ELSE ? END, `status` = "
          "CASE WHEN `status` = 'completed' THEN 'open' ELSE 'completed' END WHERE `id` = ?",
          {uhr::jetztText(), taskID});
}

}  // namespace kh::projects
