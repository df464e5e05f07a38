/*
 * Builds and runs the SQL behind the task list, single tasks and their comments, and reads and
 * writes the "kind:id" keys of links. Task reads share one column list and one row reader, which
 * agree by position; filters are added as SQL text and parameters in step. Creating and changing
 * go through two templates, so a plain handle and a caller's transaction run the same statements.
 * Empty texts and ids of 0 from the form become NULL on the way in.
 */
#include "tasks/tasks.h"

#include <algorithm>
#include <charconv>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"

namespace kh::tasks {

namespace {

// scanTask reads these columns by position, so a change here needs the same change there. The left
// joins keep tasks whose assignee or creator is NULL. DueSoon searches this text for " t LEFT
// JOIN" to insert its index hint.
const char* const kSpalten =
    "SELECT t.`id`, t.`title`, t.`description`, t.`priority`, t.`status`, t.`assigned_to`, ua.`display_name`, "
    "t.`created_by`, uc.`display_name` AS `created_by_name`, t.`due_date`, t.`reminder_date`, t.`completed_at`, t.`related_entity_type`, "
    "t.`related_entity_id`, t.`betrieb_id` FROM `tasks` t LEFT JOIN `users` ua ON ua.`id` = t.`assigned_to` "
    "LEFT JOIN `users` uc ON uc.`id` = t.`created_by`";

// The order of the list as its index idx_task_rang holds it: an
// expression index on SQLite, generated columns on MariaDB.
std::string reihenfolge(const db::DB& db) {
  // Within one priority the null test yields 0 for dated and 1 for undated tasks, so undated ones
  // come last. The id settles ties, which keeps pages from overlapping.
  if (db.isMariaDB()) return " ORDER BY t.`priority_rank`, t.`due_missing`, t.`due_date`, t.`id`";
  return " ORDER BY (CASE `priority` WHEN 'urgent' THEN 1 WHEN 'high' THEN 2 WHEN 'medium' THEN 3 WHEN 'low' THEN 4 "
         "ELSE 5 END), (`due_date` IS NULL), t.`due_date`, t.`id`";
}

// A date column as year-month-day: the first ten characters of its text.
std::optional<std::string> datumNull(const db::Value& v) {
  // A text with a time part is cut to its date. Blank text and the zero date count as no date, so
  // callers need to test only for nullopt.
  if (v.isNull()) return std::nullopt;
  std::string s = trim(v.asString());
  if (s.size() > 10) s.resize(10);
  if (s.empty() || s == "0000-00-00") return std::nullopt;
  return s;
}

Task scanTask(const db::Row& r) {
  Task t;
  t.ID = r.get<int64_t>(0);
  t.Title = r.get<std::string>(1);
  t.Description = r.opt<std::string>(2);
  t.Priority = r.get<std::string>(3);
  t.Status = r.get<std::string>(4);
  t.AssignedTo = r.opt<int64_t>(5);
  t.AssignedName = r.opt<std::string>(6);
  t.CreatedBy = r.opt<int64_t>(7);
  t.CreatedByName = r.opt<std::string>(8);
  t.DueDate = datumNull(r.at(9));
  t.ReminderDate = datumNull(r.at(10));
  t.CompletedAt = r.opt<std::string>(11);
  t.RelatedEntityType = r.opt<std::string>(12);
  t.RelatedEntityID = r.opt<int64_t>(13);
  t.BetriebID = r.opt<int64_t>(14);
  return t;
}

// An empty form field is stored as NULL, which the reader returns as nullopt.
db::Value leerNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

struct ArtInfo {
  const char* key;
  const char* name;
};
// The order here is the order LinkArten returns, and a key missing here is refused by
// LinkAusSchluessel. Link::URL has its own chain of kinds, so a new entry needs a branch there to
// get an address.
const ArtInfo kArten[] = {{"customer", "Kunde"},
                          {"customer_group", "Kundengruppe"},
                          {"product", "Artikel"},
                          {"product_category", "Artikel-Kategorie"},
                          {"project", "Projekt"}};

}  // namespace

bool Task::IsOverdue() const {
  // Dates compare as text, which works because both sides are year-month-day. A task due today is
  // not overdue, since equal strings are not less.
  if (!DueDate || Status == "completed" || Status == "cancelled") return false;
  return *DueDate < uhr::heuteISO();
}

const std::vector<std::string>& LinkArten() {
  // Built once on first use; the returned reference stays valid, and repeated calls give iterators
  // of the same vector, as the std::find below needs.
  static const std::vector<std::string> arten = [] {
    std::vector<std::string> v;
    for (const auto& a : kArten) v.emplace_back(a.key);
    return v;
  }();
  return arten;
}

std::string Link::Schluessel() const { return Art + ":" + std::to_string(ID); }

std::string Link::ArtName() const {
  for (const auto& a : kArten)
    if (Art == a.key) return a.name;
  return {};
}

std::string Link::URL() const {
  const std::string id = std::to_string(ID);
  if (Art == "customer") return "/betriebe/customers/" + id + "/edit";
  // Groups lead to their common list, so the id is not used; a category leads to the product list
  // filtered by it.
  if (Art == "customer_group") return "/betriebe/customer-groups";
  if (Art == "product") return "/betriebe/products/" + id + "/edit";
  if (Art == "product_category") return "/betriebe/products?category_id=" + id;
  if (Art == "project") return "/projects/" + id;
  return {};
}

// Trimming drops the blank that is left over when number or name is empty.
std::string Link::Anzeige() const { return trim(Nummer + " " + Name); }

std::optional<Link> LinkAusSchluessel(std::string_view key) {
  const std::string k = trim(key);
  const auto doppel = k.find(':');
  if (doppel == std::string::npos) return std::nullopt;
  const std::string art = k.substr(0, doppel);
  if (std::find(LinkArten().begin(), LinkArten().end(), art) == LinkArten().end()) return std::nullopt;
  std::string_view zahl = std::string_view(k).substr(doppel + 1);
  // std::from_chars takes a minus but no plus, so one plus is removed first: "project:+3" gives 3.
  if (!zahl.empty() && zahl[0] == '+') zahl.remove_prefix(1);
  int64_t id = 0;
  const auto [p, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), id);
  // The number must fill the whole rest: "5x" stops early, " 5" fails at the blank, and a value
  // too large for int64_t sets ec.
  if (zahl.empty() || ec != std::errc() || p != zahl.data() + zahl.size() || id <= 0) return std::nullopt;
  // Name, number and business stay at their defaults; the key carries only kind and id.
  Link l;
  l.Art = art;
  l.ID = id;
  return l;
}

TaskSeite Repository::List(const std::string& status, const std::string& assignee, const std::string& priority,
                           const std::string& link, int page, const Betriebe& erlaubt) const {
  db::Params p;
  // Placeholders are bound by position, so each piece of SQL and its parameter must be added
  // together and in this order. "1=1" lets every filter start with AND.
  std::string wo = " WHERE 1=1" + db::nurBetriebe(erlaubt, "t.`betrieb_id`", p);
  if (!status.empty()) {
    wo += " AND t.`status` = ?";
    p.emplace_back(status);
  } else {
    // Without a status filter only finished tasks are hidden; waiting ones stay in the list.
    wo += " AND t.`status` NOT IN ('completed', 'cancelled')";
  }
  if (!assignee.empty()) {
    wo += " AND t.`assigned_to` = ?";
    p.emplace_back(assignee);
  }
  if (!priority.empty()) {
    wo += " AND t.`priority` = ?";
    p.emplace_back(priority);
  }
  // A key that cannot be read sets no filter, so the list is then the same as without one.
  if (auto l = LinkAusSchluessel(link)) {
    // From the record's side (its index on kind and id): the few tasks of
    // one record, not one probe per task of the list.
    wo += " AND (t.`id` IN (SELECT tl.`task_id` FROM `task_links` tl WHERE tl.`entity_type` = ? AND "
          "tl.`entity_id` = ?)";
    p.emplace_back(l->Art);
    p.emplace_back(l->ID);
    // A project also matches through the task's own related columns. The surrounding parentheses
    // keep this OR from bypassing the other filters.
    if (l->Art == "project") {
      wo += " OR (t.`related_entity_type` = 'project' AND t.`related_entity_id` = ?)";
      p.emplace_back(l->ID);
    }
    wo += ")";
  }
  TaskSeite s;
  try {
    s.Total = DB.queryRow("SELECT COUNT(*) FROM `tasks` t" + wo, p).get<int64_t>(0);
    // Rounds up: 53 tasks give (53 + 49) / 50 = 2 pages. An empty list still has one page, which
    // std::clamp needs as its upper bound.
    s.TotalPages = std::max<int>(1, int((s.Total + s.PerPage - 1) / s.PerPage));
    s.Page = std::clamp(page, 1, s.TotalPages);
    // The count takes p as it is; only the page query has the two extra placeholders. Page 2
    // starts at offset 50.
    db::Params q = p;
    q.emplace_back(s.PerPage);
    q.emplace_back(int64_t(s.Page - 1) * s.PerPage);
    for (const auto& r : DB.query(std::string(kSpalten) + wo + reihenfolge(DB) + " LIMIT ? OFFSET ?", q))
      s.Tasks.push_back(scanTask(r));
  } catch (const std::exception&) {
    rethrowWrapped("Aufgaben laden fehlgeschlagen");
  }
  return s;
}

std::vector<Task> Repository::DueSoon(const std::string& bis, int limit, const Betriebe& erlaubt) const {
  std::vector<Task> out;
  // The order follows the statement: date, then the businesses, then the limit. There is no lower
  // bound, so overdue tasks are included.
  db::Params p{bis};
  const std::string betrieb = db::nurBetriebe(erlaubt, "t.`betrieb_id`", p);
  p.emplace_back(int64_t(limit));
  // On SQLite the statement walks the index of the open tasks by due date
  // and stops at `limit`; its sampled statistics would pick the index on
  // status and date and sort every open task. MariaDB chooses well itself.
  std::string sql = kSpalten;
  // Only the first match, the alias of `tasks`, is replaced. SQLite rejects the statement if the
  // named index is missing or cannot serve it, so the conditions below and the index must change
  // together.
  if (DB.isSQLite()) sql.replace(sql.find(" t LEFT JOIN"), 2, " t INDEXED BY `idx_tasks_offen_faellig`");
  try {
    for (const auto& r : DB.query(sql +
                                      " WHERE t.`status` IN ('open', 'in_progress') AND t.`due_date` IS NOT NULL AND "
                                      "t.`due_date` <= ?" + betrieb + " ORDER BY t.`due_date`, t.`id` LIMIT ?",
                                  p))
      out.push_back(scanTask(r));
  } catch (const std::exception&) {
    rethrowWrapped("fällige Aufgaben laden fehlgeschlagen");
  }
  return out;
}

Task Repository::Get(int64_t id) const {
  return scanTask(DB.queryRow(std::string(kSpalten) + " WHERE t.`id` = ?", {id}));
}

namespace {

// The statements of a new and a changed task, on the handle or inside a
// caller's transaction.
template <class S>
int64_t aufgabeAnlegen(S& s, int64_t createdBy, const Input& in) {
  try {
    // The status of the input is not written; a new task takes the column's default.
    return s
        .exec("INSERT INTO `tasks` (`title`, `description`, `priority`, `assigned_to`, `created_by`, `due_date`, "
              "`reminder_date`, `betrieb_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {in.Title, leerNull(in.Description), in.Priority.empty() ? std::string("medium") : in.Priority,
               in.AssignedTo > 0 ? db::Value(in.AssignedTo) : db::Value(),
               createdBy > 0 ? db::Value(createdBy) : db::Value(), leerNull(in.DueDate), leerNull(in.ReminderDate),
               in.BetriebID > 0 ? db::Value(in.BetriebID) : db::Value()})
        .lastInsertId;
  } catch (const std::exception& e) {
    // Transient errors pass through unchanged, so a caller can still recognise them with
    // db::isTransient.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Aufgabe konnte nicht angelegt werden");
  }
}

template <class S>
void aufgabeAendern(S& s, int64_t id, const Input& in) {
  // An empty status sets the task to open, whatever it was before.
  const std::string status = in.Status.empty() ? "open" : in.Status;
  try {
    // Every listed column is overwritten, so the input must hold the full state of the task.
    // completed_at gets the time of this save for a completed task and NULL for any other status;
    // the creator is left alone.
    s.exec("UPDATE `tasks` SET `title` = ?, `description` = ?, `priority` = ?, `status` = ?, `assigned_to` = ?, "
           "`due_date` = ?, `reminder_date` = ?, `completed_at` = ?, `betrieb_id` = ? WHERE `id` = ?",
           {in.Title, leerNull(in.Description), in.Priority.empty() ? std::string("medium") : in.Priority, status,
            in.AssignedTo > 0 ? db::Value(in.AssignedTo) : db::Value(), leerNull(in.DueDate),
            leerNull(in.ReminderDate), status == "completed" ? db::Value(uhr::jetztText()) : db::Value(),
            in.BetriebID > 0 ? db::Value(in.BetriebID) : db::Value(), id});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Aufgabe konnte nicht aktualisiert werden");
  }
}

}  // namespace

int64_t Repository::Create(int64_t createdBy, const Input& in) const { return aufgabeAnlegen(DB, createdBy, in); }
int64_t Repository::CreateTx(db::Session& tx, int64_t createdBy, const Input& in) const {
  return aufgabeAnlegen(tx, createdBy, in);
}
void Repository::Update(int64_t id, const Input& in) const { aufgabeAendern(DB, id, in); }
void Repository::UpdateTx(db::Session& tx, int64_t id, const Input& in) const { aufgabeAendern(tx, id, in); }

void Repository::Complete(int64_t id) const {
  // Touches only status and time, so no full Input is needed as in Update.
  DB.exec("UPDATE `tasks` SET `status` = 'completed', `completed_at` = ? WHERE `id` = ?", {uhr::jetztText(), id});
}

std::vector<Comment> Repository::Comments(int64_t taskID) const {
  std::vector<Comment> out;
  // Oldest first, with the id deciding between equal times. The left join keeps comments stored
  // without a user.
  for (const auto& r : DB.query("SELECT c.`id`, u.`display_name`, c.`comment`, c.`created_at` FROM `task_comments` c "
                                "LEFT JOIN `users` u ON u.`id` = c.`user_id` WHERE c.`task_id` = ? "
                                "ORDER BY c.`created_at`, c.`id`",
                                {taskID})) {
    Comment c;
    c.ID = r.get<int64_t>(0);
    c.UserName = r.opt<std::string>(1);
    c.Comment = r.get<std::string>(2);
    c.CreatedAt = r.get<std::string>(3);
    out.push_back(std::move(c));
  }
  return out;
}

void Repository::AddComment(int64_t taskID, int64_t userID, const std::string& text) const {
  // Empty text is dropped silently, while text of blanks only is stored.
  if (text.empty()) return;
  DB.exec("INSERT INTO `task_comments` (`task_id`, `user_id`, `comment`) VALUES (?, ?, ?)",
          {taskID, userID > 0 ? db::Value(userID) : db::Value(), text});
}

}  // namespace kh::tasks
