// The project's hourly rates follow the customer's valid rates: duplicates
// merged, missing ones added, linked ones refreshed; a project without any
// rate is seeded from the group's or the business's standard rates. One
// transaction under the project's row lock, so that two page views never
// add the same customer rate twice and a failure leaves nothing half done.
#include <map>
#include <set>

#include "common/error.h"
#include "projects/intern.h"
#include "projects/projects.h"
#include "settings/vat.h"

namespace kh::projects {

namespace {

// One rate as ladeSaetzeAus reads it from the customer, group or business table. ID belongs to the
// table it was read from, so only a customer's row may supply source_customer_rate_id; the seeding
// from standard rates leaves ID and SortOrder unused.
struct customerRateRow {
  int64_t ID = 0;
  std::string Name;
  double Rate = 0;
  bool IsDefault = false;
  int64_t SortOrder = 0;
};

// The owner's rows valid today, the first of each name (default first, then
// sort order, name, later start, higher id).
template <class S>
std::vector<customerRateRow> ladeSaetzeAus(S& tx, const std::string& tabelle, const std::string& spalte, int64_t owner,
                                const std::string& heute) {
  // SQLite keeps whatever text a column is given, so an empty end date can occur there and has to
  // count as open ended. The end day itself is still valid, because the comparison is >=.
  const std::string offen = tx.dialect() == db::kSQLite ? "(`valid_to` IS NULL OR `valid_to` = '' OR `valid_to` >= ?)"
                                                        : "(`valid_to` IS NULL OR `valid_to` >= ?)";
  // Table and column names cannot be bound as parameters, so they are joined into the text; the
  // callers here pass literals. A NULL valid_from counts as 1970-01-01, that is, as valid since
  // long ago.
  const db::Rows rows = tx.query("SELECT `id`, `name`, `hourly_rate`, COALESCE(`is_default`, 0), COALESCE(`sort_order`, 0) FROM `" +
                           tabelle + "` WHERE `" + spalte + "` = ? AND COALESCE(`valid_from`, '1970-01-01') <= ? AND " +
                           offen + " ORDER BY `is_default` DESC, `sort_order`, `name`, `valid_from` DESC, `id` DESC",
                       {owner, heute, heute});
  std::vector<customerRateRow> out;
  std::set<std::string> namen;
  for (const auto& r : rows) {
    customerRateRow s{r.get<int64_t>(0), r.get<std::string>(1), r.get<double>(2), r.get<int64_t>(3) != 0, r.get<int64_t>(4)};
    // The rows arrive in order of preference, so a repeated name loses to the one already taken.
    // Of two valid rows "B" with equal default mark and sort order, the one with the later
    // valid_from stays. Names are compared exactly, including case.
    if (!namen.insert(s.Name).second) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// A missing project, a NULL and a 0 all come back as "no default rate", so the callers need a
// single check.
std::optional<int64_t> standard(db::Session& tx, int64_t projectID) {
  auto r = tx.queryOpt("SELECT `default_rate_id` FROM `erp_projects` WHERE `id` = ?", {projectID});
  if (!r) return std::nullopt;
  auto v = r->opt<int64_t>(0);
  if (v && *v > 0) return v;
  return std::nullopt;
}

// Brings the project rows that stand for the same customer rate down to one and links it. This has
// to run before applyCustomerRates, which finds rows by their link alone: an own row
// "Meisterstunde" without a link would otherwise stay and a second one be inserted beside it.
void dedupeProjectRates(db::Session& tx, int64_t projectID, int64_t customerID, const std::vector<customerRateRow>& saetze) {
  for (const auto& s : saetze) {
    // Candidates are rows linked to this rate (rank 0), rows linked to another rate of the same
    // customer and name, such as an expired one (rank 1), and unlinked rows of that name (rank 2).
    // The lowest rank survives, and within a rank the lowest id.
    auto rows = tx.query(
        "SELECT r.`id`, r.`source_customer_rate_id`, CASE WHEN r.`source_customer_rate_id` = ? THEN 0 WHEN "
        "r.`source_customer_rate_id` IS NOT NULL THEN 1 ELSE 2 END AS rang FROM `erp_project_rates` r WHERE "
        "r.`project_id` = ? AND (r.`source_customer_rate_id` = ? OR (r.`source_customer_rate_id` IS NULL AND r.`name` = "
        "?) OR r.`source_customer_rate_id` IN (SELECT ch.`id` FROM `customer_hourly_rates` ch WHERE ch.`customer_id` = "
        "? AND ch.`name` = ?)) ORDER BY rang, r.`id`",
        {s.ID, projectID, s.ID, s.Name, customerID, s.Name});
    if (rows.empty()) continue;
    const int64_t bleibt = rows[0].get<int64_t>(0);
    for (size_t i = 1; i < rows.size(); ++i) {
      const int64_t weg = rows[i].get<int64_t>(0);
      // Time entries and the project's default move to the surviving row before the delete, so
      // that neither is left pointing at a row that is gone.
      tx.exec("UPDATE `erp_project_entries` SET `rate_id` = ? WHERE `rate_id` = ?", {bleibt, weg});
      tx.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `default_rate_id` = ?", {bleibt, weg});
      tx.exec("DELETE FROM `erp_project_rates` WHERE `id` = ?", {weg});
    }
    // An unlinked survivor reads as 0 and gets its link here, one linked to an older rate is moved
    // to the current one, and a correct link costs no write.
    if (rows[0].opt<int64_t>(1).value_or(0) != s.ID)
      tx.exec("UPDATE `erp_project_rates` SET `source_customer_rate_id` = ? WHERE `id` = ?", {s.ID, bleibt});
  }
}

// Inserts the customer rates the project lacks and refreshes the linked ones. Project rows whose
// customer rate is no longer valid are not touched, so they keep their last name and price.
void applyCustomerRates(db::Session& tx, int64_t projectID, const std::vector<customerRateRow>& saetze) {
  struct projectRateRow {
    int64_t ID;
    std::string Name;
    double Rate;
    // True for a row switched off or overridden in the project; its name and rate then stay as
    // they are.
    bool fest;
  };
  // Keyed by the customer rate's id. After dedupeProjectRates a rate in saetze has one row at
  // most, so no row looked up below has been overwritten by another.
  std::map<int64_t, projectRateRow> nachQuelle;
  for (const auto& r : tx.query("SELECT `id`, `source_customer_rate_id`, `name`, `hourly_rate`, "
                                "COALESCE(`is_disabled`, 0), COALESCE(`is_overridden`, 0) FROM `erp_project_rates` "
                                "WHERE `project_id` = ? AND `source_customer_rate_id` IS NOT NULL ORDER BY `id`",
                                {projectID}))
    nachQuelle[r.get<int64_t>(1)] = {r.get<int64_t>(0), r.get<std::string>(2), r.get<double>(3),
                                     r.get<int64_t>(4) != 0 || r.get<int64_t>(5) != 0};
  bool hatStandard = standard(tx, projectID).has_value();
  for (size_t p = 0; p < saetze.size(); ++p) {
    const customerRateRow& s = saetze[p];
    auto it = nachQuelle.find(s.ID);
    if (it == nachQuelle.end()) {
      // A sort order of 0 counts as not set and gives way to the position in the list: A, B and C
      // with 0 get 0, 1 and 2, while D with 5 keeps 5.
      int64_t id = tx.exec("INSERT INTO `erp_project_rates` (`project_id`, `source_customer_rate_id`, `name`, "
                           "`hourly_rate`, `sort_order`) VALUES (?, ?, ?, ?, ?)",
                           {projectID, s.ID, s.Name, s.Rate, s.SortOrder != 0 ? s.SortOrder : int64_t(p)})
                       .lastInsertId;
      // A default the project already has wins. Setting the flag keeps a second customer rate
      // marked as default from replacing the first.
      if (!hatStandard && s.IsDefault) {
        tx.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {id, projectID});
        hatStandard = true;
      }
      continue;
    }
    const projectRateRow& v = it->second;
    if (v.fest) continue;
    if (v.Name != s.Name || v.Rate != s.Rate)
      tx.exec("UPDATE `erp_project_rates` SET `name` = ?, `hourly_rate` = ? WHERE `id` = ?", {s.Name, s.Rate, v.ID});
  }
}

// A template because SyncCustomerRates runs it twice: on the plain connection for the early check
// and on the transaction for the comparison itself.
template <class S>
std::vector<customerRateRow> loadCustomerRates(S& tx, int64_t customerID, const std::string& heute) {
  return ladeSaetzeAus(tx, "customer_hourly_rates", "customer_id", customerID, heute);
}

// The group's valid rates, else the business's.
std::vector<customerRateRow> ladeStandardSaetze(db::Session& tx, int64_t projectID, int64_t customerID,
                                                const std::string& heute) {
  std::vector<customerRateRow> saetze;
  if (customerID > 0)
    if (auto g = tx.queryOpt("SELECT COALESCE(`customer_group_id`, 0) FROM `customers` WHERE `id` = ?", {customerID});
        g && g->get<int64_t>(0) > 0)
      saetze = ladeSaetzeAus(tx, "customer_group_hourly_rates", "group_id", g->get<int64_t>(0), heute);
  // Also reached when the customer has a group but none of its rates is valid today.
  if (saetze.empty())
    if (auto b = tx.queryOpt("SELECT COALESCE(`betrieb_id`, 0) FROM `erp_projects` WHERE `id` = ?", {projectID});
        b && b->get<int64_t>(0) > 0)
      saetze = ladeSaetzeAus(tx, "betrieb_hourly_rates", "betrieb_id", b->get<int64_t>(0), heute);
  return saetze;
}

// Seeds only a project without a single rate row; switched-off rows count too. The new rows carry
// no source_customer_rate_id, as their ids come from other tables. Should the customer later get a
// rate of the same name, dedupeProjectRates links the row by that name.
void uebernehmeStandardSaetze(db::Session& tx, int64_t projectID, int64_t customerID, const std::string& heute) {
  if (tx.queryRow("SELECT COUNT(*) FROM `erp_project_rates` WHERE `project_id` = ?", {projectID}).get<int64_t>(0) > 0)
    return;
  const std::vector<customerRateRow> saetze = ladeStandardSaetze(tx, projectID, customerID, heute);
  bool hatStandard = standard(tx, projectID).has_value();
  for (size_t p = 0; p < saetze.size(); ++p) {
    // The position replaces the standard rate's own sort order. As defaults come first, "Meister"
    // (default, 2) gets 0 and "Helfer" (1) gets 1.
    int64_t id = tx.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`, `sort_order`) VALUES "
                         "(?, ?, ?, ?)",
                         {projectID, saetze[p].Name, saetze[p].Rate, int64_t(p)})
                     .lastInsertId;
    if (!hatStandard && saetze[p].IsDefault) {
      tx.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {id, projectID});
      hatStandard = true;
    }
  }
}

}  // namespace

// Returns true once the full comparison has been committed, even if it changed nothing, and false
// if it was skipped. A caller that already knows whether the project has rates passes hatSaetze
// and saves the count.
bool Repository::SyncCustomerRates(int64_t projectID, int64_t customerID, std::optional<bool> hatSaetze) const {
  if (projectID <= 0) return false;
  const std::string heute = settings::heute();
  // Most views find nothing to do: a customer without valid rates and a
  // project that has rates already. That is seen in two reads, without the
  // writing transaction and the project's row lock; a project where it is
  // not so goes through the full comparison below.
  int64_t kunde = customerID;
  // Tells a project without a customer (found, customer 0) from one that was not found. The latter
  // must not leave early, so that the locked read below throws for it.
  bool kundeBekannt = kunde > 0;
  if (!kundeBekannt)
    if (auto r = DB.queryOpt("SELECT COALESCE(`customer_id`, 0) FROM `erp_projects` WHERE `id` = ?", {projectID})) {
      kunde = r->get<int64_t>(0);
      kundeBekannt = true;
    }
  if (kundeBekannt && (kunde <= 0 || loadCustomerRates(DB, kunde, heute).empty()) &&
      (hatSaetze ? *hatSaetze
                 : DB.queryRow("SELECT COUNT(*) FROM `erp_project_rates` WHERE `project_id` = ?", {projectID})
                           .get<int64_t>(0) > 0))
    return false;
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // The project row is the lock: a second run waits and then finds the
    // rows of the first.
    auto p = tx.queryRow("SELECT COALESCE(`customer_id`, 0) FROM `erp_projects` WHERE `id` = ?" + sperre(tx.dialect()),
                         {projectID});
    // Without a customer from the caller, the project's customer is read again under the lock,
    // since it may have changed after the early check.
    int64_t kunde = customerID > 0 ? customerID : p.get<int64_t>(0);
    std::vector<customerRateRow> saetze;
    if (kunde > 0) saetze = loadCustomerRates(tx, kunde, heute);
    // Standard rates are a fallback only: one valid customer rate is enough to leave them out.
    if (saetze.empty()) {
      uebernehmeStandardSaetze(tx, projectID, kunde, heute);
    } else {
      dedupeProjectRates(tx, projectID, kunde, saetze);
      applyCustomerRates(tx, projectID, saetze);
    }
    tx.commit();
  });
  return true;
}

}  // namespace kh::projects
