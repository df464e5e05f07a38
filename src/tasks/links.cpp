// Links of tasks: stored rows, resolved to the records they name.
#include <algorithm>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "tasks/tasks.h"

namespace kh::tasks {

namespace {

// The rank is the position in LinkArten(), which thereby sets the display order of the kinds. An
// unknown kind gets 0 and sorts among the first kind.
int artRang(const std::string& art) {
  const auto& a = LinkArten();
  auto it = std::find(a.begin(), a.end(), art);
  return it == a.end() ? 0 : int(it - a.begin());
}

// The record query of a kind: id, name parts, number, business; empty for
// an unknown kind.
std::string aufloesenSQL(const std::string& art) {
  // All kinds return the same six columns, with '' or 0 where a kind has none, so that fuellen can
  // read any of them by position. There is no WHERE, since callers append one. The kind is only
  // compared and never becomes part of the SQL.
  if (art == "customer")
    return "SELECT `id`, COALESCE(`company_name`, ''), COALESCE(`first_name`, ''), COALESCE(`last_name`, ''), "
           "COALESCE(`customer_number`, ''), 0 FROM `customers`";
  if (art == "customer_group") return "SELECT `id`, `name`, '', '', '', 0 FROM `customer_groups`";
  if (art == "product") return "SELECT `id`, `name`, '', '', COALESCE(`sku`, ''), 0 FROM `products`";
  if (art == "product_category") return "SELECT `id`, `name`, '', '', '', 0 FROM `product_categories`";
  if (art == "project")
    return "SELECT `id`, `name`, '', '', COALESCE(`project_number`, ''), COALESCE(`betrieb_id`, 0) FROM "
           "`erp_projects`";
  return {};
}

void fuellen(Link& l, const db::Row& r) {
  std::string name = trim(r.get<std::string>(1));
  // Customers without a company name show as a person. The trim removes the blank left when one
  // part is missing: "" and "Roth" give "Roth".
  if (l.Art == "customer" && name.empty()) name = trim(r.get<std::string>(2) + " " + r.get<std::string>(3));
  l.Name = name;
  l.Nummer = r.get<std::string>(4);
  // A customer keeps the business passed in; only projects carry one.
  if (l.Art != "customer") l.BetriebID = r.get<int64_t>(5);
}

}  // namespace

// Orders by kind, then by display text regardless of ASCII case. The sort is stable, so links that
// compare equal keep their previous order.
void sortiereLinks(std::vector<Link>& links) {
  std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    const int ra = artRang(a.Art), rb = artRang(b.Art);
    if (ra != rb) return ra < rb;
    return toLower(a.Anzeige()) < toLower(b.Anzeige());
  });
}

// Empty when the kind is unknown or the record no longer exists. The result starts as a copy of
// the link passed in, so fields that fuellen leaves alone survive.
std::optional<Link> Repository::Aufloesen(const Link& l) const {
  const std::string sql = aufloesenSQL(l.Art);
  if (sql.empty()) return std::nullopt;
  auto r = DB.queryOpt(sql + " WHERE `id` = ?", {l.ID});
  if (!r) return std::nullopt;
  Link out = l;
  fuellen(out, *r);
  return out;
}

// Returns the rows as stored, in order of insertion and with only kind and id set. Unlike Links,
// it also lists links whose record is gone.
std::vector<Link> Repository::rohLinks(int64_t taskID) const {
  std::vector<Link> out;
  for (const auto& r :
       DB.query("SELECT `entity_type`, `entity_id` FROM `task_links` WHERE `task_id` = ? ORDER BY `id`", {taskID})) {
    Link l;
    l.Art = r.get<std::string>(0);
    l.ID = r.get<int64_t>(1);
    out.push_back(std::move(l));
  }
  return out;
}

// Goes through the list version so that a single task follows the same rules for dropping and
// sorting. A task without a resolvable link has no entry there and gives an empty list.
std::vector<Link> Repository::Links(int64_t taskID) const {
  auto m = LinksFuerListe({taskID});
  auto it = m.find(taskID);
  return it == m.end() ? std::vector<Link>{} : std::move(it->second);
}

// Reads all link rows, collects the ids per kind, fetches the records, then joins both in memory.
// A page of 50 tasks linked to customers and projects takes three queries, however many links
// there are.
std::map<int64_t, std::vector<Link>> Repository::LinksFuerListe(const std::vector<int64_t>& taskIDs) const {
  std::map<int64_t, std::vector<Link>> out;
  if (taskIDs.empty()) return out;
  db::Params p(taskIDs.begin(), taskIDs.end());
  struct Zeile {
    int64_t task;
    Link l;
  };
  std::vector<Zeile> zeilen;
  // A set, so a record linked from several tasks is asked for once.
  std::map<std::string, std::set<int64_t>> jeArt;
  for (const auto& r : DB.query("SELECT `task_id`, `entity_type`, `entity_id` FROM `task_links` WHERE `task_id` IN (" +
                                    db::platzhalter(taskIDs.size()) + ") ORDER BY `id`",
                                p)) {
    Zeile z{r.get<int64_t>(0), {}};
    z.l.Art = r.get<std::string>(1);
    z.l.ID = r.get<int64_t>(2);
    jeArt[z.l.Art].insert(z.l.ID);
    zeilen.push_back(std::move(z));
  }
  // One query per kind for all records of the page.
  std::map<std::string, std::map<int64_t, db::Row>> gefunden;
  for (const auto& [art, ids] : jeArt) {
    const std::string sql = aufloesenSQL(art);
    if (sql.empty()) continue;
    db::Params q(ids.begin(), ids.end());
    for (auto& r : DB.query(sql + " WHERE `id` IN (" + db::platzhalter(ids.size()) + ")", q))
      gefunden[art].emplace(r.get<int64_t>(0), r);
  }
  for (auto& z : zeilen) {
    auto a = gefunden.find(z.l.Art);
    // Links of an unknown kind or to a missing record are left out, so a task may end up without
    // an entry.
    if (a == gefunden.end()) continue;
    auto r = a->second.find(z.l.ID);
    if (r == a->second.end()) continue;
    fuellen(z.l, r->second);
    out[z.task].push_back(std::move(z.l));
  }
  for (auto& [_, links] : out) sortiereLinks(links);
  return out;
}

// Replaces the links in a transaction of its own, repeated as a whole on a transient failure.
// Callers that already hold a transaction use LinksSetzenTx.
void Repository::LinksSetzen(int64_t taskID, const std::vector<Link>& links,
                             const std::function<bool(const Link&)>& keep) const {
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) { LinksSetzenTx(tx, taskID, links, keep); });
  });
}

void Repository::LinksSetzenTx(db::Session& tx, int64_t taskID, const std::vector<Link>& links,
                               const std::function<bool(const Link&)>& keep) const {
  // The task's row lock first, so that two saves of one task follow each
  // other instead of meeting in the unique index.
  tx.queryOpt(tx.dialect() == db::kMariaDB ? "SELECT `id` FROM `tasks` WHERE `id` = ? FOR UPDATE"
                                           : "SELECT `id` FROM `tasks` WHERE `id` = ?",
              {taskID});
  std::vector<Link> neu;
  std::set<std::string> gesehen;
  // The first occurrence of each key wins and the order stays: customer 1, customer 2, customer 1
  // stores two rows.
  for (const auto& l : links)
    if (gesehen.insert(l.Schluessel()).second) neu.push_back(l);
  // Carries over stored links that the caller did not pass but keep approves. This has to happen
  // before the DELETE below, which removes the rows read here.
  if (keep)
    for (const auto& r : tx.query("SELECT `entity_type`, `entity_id` FROM `task_links` WHERE `task_id` = ? ORDER BY "
                                  "`id`",
                                  {taskID})) {
      Link l;
      l.Art = r.get<std::string>(0);
      l.ID = r.get<int64_t>(1);
      // keep is asked first, and it sees only kind and id. A link already in the new list is not
      // added twice.
      if (keep(l) && gesehen.insert(l.Schluessel()).second) neu.push_back(l);
    }
  const std::string jetzt = uhr::jetztText();
  // Deletes and inserts share the transaction, so an abort in between leaves the old set whole.
  tx.exec("DELETE FROM `task_links` WHERE `task_id` = ?", {taskID});
  for (const auto& l : neu) {
    try {
      tx.exec("INSERT INTO `task_links` (`task_id`, `entity_type`, `entity_id`, `created_at`) VALUES (?, ?, ?, ?)",
              {taskID, l.Art, l.ID, jetzt});
    } catch (const std::exception& e) {
      // As with the documents, a transient error must reach the retry unwrapped.
      if (db::isTransient(e)) throw;
      rethrowWrapped("Verknüpfung konnte nicht gespeichert werden");
    }
  }
}

// Offers only active customers and products and active or paused projects, whereas LinksFuerListe
// resolves records in any state, so an existing link keeps its name after its record drops out of
// this choice.
std::vector<Link> Repository::Auswahl(const std::string& art,
                                      const std::optional<std::vector<int64_t>>& nurBetriebe) const {
  std::string sql;
  db::Params p;
  if (art == "customer") {
    sql = "SELECT `id`, COALESCE(`company_name`, ''), COALESCE(`first_name`, ''), COALESCE(`last_name`, ''), "
          "COALESCE(`customer_number`, ''), 0 FROM `customers` WHERE `is_active` = 1 ORDER BY `customer_number`, `id`";
  } else if (art == "customer_group") {
    sql = "SELECT `id`, `name`, '', '', '', 0 FROM `customer_groups` ORDER BY `name`, `id`";
  } else if (art == "product") {
    sql = "SELECT `id`, `name`, '', '', COALESCE(`sku`, ''), 0 FROM `products` WHERE `is_active` = 1 ORDER BY `name`, "
          "`id`";
  } else if (art == "product_category") {
    sql = "SELECT `id`, `name`, '', '', '', 0 FROM `product_categories` ORDER BY `name`, `id`";
  } else if (art == "project") {
    sql = "SELECT `id`, `name`, '', '', COALESCE(`project_number`, ''), COALESCE(`betrieb_id`, 0) FROM `erp_projects` "
          "WHERE `status` IN ('active', 'paused')";
    // No value means no restriction. An empty list leaves only projects without a business (NULL
    // or 0); {3, 5} adds those of businesses 3 and 5. The parentheses keep the ORs from overriding
    // the status condition.
    if (nurBetriebe) {
      sql += " AND (`betrieb_id` IS NULL OR `betrieb_id` = 0";
      if (!nurBetriebe->empty()) {
        sql += " OR `betrieb_id` IN (" + db::platzhalter(nurBetriebe->size()) + ")";
        p.assign(nurBetriebe->begin(), nurBetriebe->end());
      }
      sql += ")";
    }
    sql += " ORDER BY `project_number`, `id`";
  } else {
    return {};
  }
  // A choice list stays a list: the form offers at most this many per kind.
  sql += " LIMIT 2000";
  std::vector<Link> out;
  for (const auto& r : DB.query(sql, p)) {
    Link l;
    l.Art = art;
    l.ID = r.get<int64_t>(0);
    std::string name = trim(r.get<std::string>(1));
    // Only customers have name parts in columns 2 and 3. For the other kinds both are '', so an
    // empty name stays empty.
    if (name.empty()) name = trim(r.get<std::string>(2) + " " + r.get<std::string>(3));
    l.Name = name;
    l.Nummer = r.get<std::string>(4);
    l.BetriebID = r.get<int64_t>(5);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace kh::tasks
