// The project list: one page of projects with three sums each, the totals
// of the whole filtered list and the number of projects per status, all
// filtered, sorted and paged in SQL.
#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

namespace {

const char* const kVon =
    " FROM `erp_projects` p LEFT JOIN `betriebe` b ON b.`id` = p.`betrieb_id` "
    "LEFT JOIN `customers` c ON c.`id` = p.`customer_id`";

// The search looks at the customer's preferred address only (billing first,
// then the default one, then the oldest). It is matched over the addresses
// and not looked up per project: the customers whose chosen address has
// the text, a set that the database builds once.
const char* const kAdresseTrifft =
    "p.`customer_id` IN (SELECT a.`customer_id` FROM `customer_addresses` a WHERE (a.`city` LIKE ? OR a.`zip_code` "
    "LIKE ?) AND a.`id` = (SELECT a2.`id` FROM `customer_addresses` a2 WHERE a2.`customer_id` = a.`customer_id` ORDER "
    "BY CASE WHEN a2.`address_type` = 'billing' THEN 0 ELSE 1 END, a2.`is_default` DESC, a2.`id` LIMIT 1))";

const char* const kOffen =
    "(SELECT COALESCE(SUM(CASE WHEN e.`entry_type` = 'offer' AND od.`id` IS NOT NULL THEN od.`subtotal_net` ELSE "
    "e.`amount` END), 0) FROM `erp_project_entries` e LEFT JOIN `documents` od ON od.`id` = e.`source_offer_id` "
    "WHERE e.`project_id` = p.`id` AND e.`billable` = 1 AND e.`billed` = 0 AND e.`entry_type` <> 'income' AND "
    "(e.`billed_document_id` IS NULL OR NOT EXISTS (SELECT 1 FROM `documents` rd WHERE rd.`id` = "
    "e.`billed_document_id`)))";

const char* const kOffenJeProjekt =
    "(SELECT e.`project_id`, SUM(CASE WHEN e.`entry_type` = 'offer' AND od.`id` IS NOT NULL THEN od.`subtotal_net` "
    "ELSE e.`amount` END) AS summe FROM `erp_project_entries` e LEFT JOIN `documents` od ON od.`id` = "
    "e.`source_offer_id` WHERE e.`billable` = 1 AND e.`billed` = 0 AND e.`entry_type` <> 'income' AND "
    "(e.`billed_document_id` IS NULL OR NOT EXISTS (SELECT 1 FROM `documents` rd WHERE rd.`id` = "
    "e.`billed_document_id`)) GROUP BY e.`project_id`)";

// What the project's finalised invoices billed, less its credit notes.
const std::string kBerechnet = AbgerechnetNettoSQL("p.`id`");

const char* const kKosten =
    "((SELECT COALESCE(SUM(e.`cost_amount`), 0) FROM `erp_project_entries` e WHERE e.`project_id` = p.`id`) + "
    "(SELECT COALESCE(SUM(pd.`amount`), 0) FROM `betrieb_per_diems` pd JOIN `erp_appointments` ap ON ap.`id` = "
    "pd.`appointment_id` WHERE ap.`project_id` = p.`id`))";

std::string sortierung(const std::string& key) {
  if (key == "number") return "p.`project_number`";
  if (key == "name") return "p.`name`";
  if (key == "customer")
    return "CASE WHEN TRIM(COALESCE(c.`company_name`, '')) <> '' THEN TRIM(c.`company_name`) WHEN "
           "TRIM(COALESCE(c.`last_name`, '')) <> '' THEN TRIM(c.`last_name`) WHEN TRIM(COALESCE(c.`first_name`, '')) "
           "<> '' THEN TRIM(c.`first_name`) ELSE '' END";
  if (key == "betrieb") return "b.`name`";
  if (key == "location") return "p.`project_city`";
  if (key == "start") return "p.`start_date`";
  if (key == "status") return "p.`status`";
  if (key == "open") return "offen";
  return "";
}

}  // namespace

std::pair<std::string, db::Params> listPageWhere(const ListQuery& q) {
  db::Params p;
  std::string w = " WHERE 1=1" + betriebBedingung(q.Erlaubt, "p.`betrieb_id`", p);
  if (!q.Status.empty() && q.Status != "all") {
    w += " AND p.`status` = ?";
    p.push_back(q.Status);
  }
  std::string s = trim(q.Search);
  if (!s.empty()) {
    w += " AND (p.`name` LIKE ? OR p.`project_number` LIKE ? OR c.`company_name` LIKE ? OR c.`first_name` LIKE ? OR "
         "c.`last_name` LIKE ? OR p.`project_city` LIKE ? OR p.`project_zip` LIKE ? OR " +
         std::string(kAdresseTrifft) + ")";
    for (int i = 0; i < 9; ++i) p.push_back("%" + s + "%");
  }
  return {w, p};
}

double ListRow::BudgetPct() const {
  if (!Budget || *Budget <= 0) return 0;
  return RoundN((BilledAmount + OpenAmount) / *Budget * 100, 2);
}

ListPageResult Repository::ListPage(const ListQuery& q) const {
  auto [w, p] = listPageWhere(q);
  ListPageResult res;
  const std::string von = kVon;
  try {
    res.Total = DB.queryRow("SELECT COUNT(*)" + von + w, p).get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Projekte konnten nicht gezählt werden");
  }
  std::string ord = sortierung(q.Sort);
  if (ord.empty())
    ord = "CASE WHEN p.`status` = 'active' THEN 0 ELSE 1 END, p.`updated_at` DESC";
  else
    ord += toLower(q.Dir) == "desc" ? " DESC" : " ASC";
  // Rows of equal sort value keep one order across the pages.
  ord += ", p.`id`";
  const int64_t seite = std::max<int64_t>(q.Page, 1);
  const int64_t groesse = std::max<int64_t>(q.PageSize, 1);
  db::Params pp = p;
  pp.push_back(groesse);
  pp.push_back((seite - 1) * groesse);
  // The sums are computed for the rows of the page only, except when the
  // page is sorted by the open amount, which needs it for every row.
  std::string sql;
  const std::string kopf =
      "p.`id`, p.`project_number`, p.`name`, p.`betrieb_id`, p.`customer_id`, b.`name`, c.`company_name`, "
      "c.`first_name`, c.`last_name`, p.`status`, p.`start_date`, p.`end_date`, p.`project_zip`, p.`project_city`, "
      "p.`budget`";
  // Sorted by the open amount, every matching project needs it: the open
  // amounts of all projects come from one grouped pass over the entries
  // instead of one look-up per project, and only the page's rows get the
  // other two sums.
  if (q.Sort == "open")
    sql = "SELECT " + kopf + ", " + std::string(kOffen) + ", " + kBerechnet + ", " + kKosten +
          " FROM (SELECT p.`id`, COALESCE(o.`summe`, 0) AS offen" + von + " LEFT JOIN " + kOffenJeProjekt +
          " o ON o.`project_id` = p.`id`" + w + " ORDER BY " + ord + " LIMIT ? OFFSET ?) seite JOIN `erp_projects` p ON "
          "p.`id` = seite.`id` LEFT JOIN `betriebe` b ON b.`id` = p.`betrieb_id` LEFT JOIN `customers` c ON c.`id` = "
          "p.`customer_id` ORDER BY seite.offen" + (toLower(q.Dir) == "desc" ? std::string(" DESC") : " ASC") + ", p.`id`";
  else
    sql = "SELECT " + kopf + ", " + std::string(kOffen) + ", " + kBerechnet + ", " + kKosten + " FROM (SELECT p.`id`" +
          von + w + " ORDER BY " + ord + " LIMIT ? OFFSET ?) seite JOIN `erp_projects` p ON p.`id` = seite.`id`" +
          " LEFT JOIN `betriebe` b ON b.`id` = p.`betrieb_id` LEFT JOIN `customers` c ON c.`id` = p.`customer_id`" +
          " ORDER BY " + ord;
  db::Rows rows;
  try {
    rows = DB.query(sql, pp);
  } catch (const std::exception&) {
    rethrowWrapped("Projekte konnten nicht geladen werden");
  }
  res.Rows.reserve(rows.size());
  for (const auto& r : rows) {
    ListRow l;
    l.ID = r.get<int64_t>(0);
    l.ProjectNumber = r.get<std::string>(1);
    l.Name = r.get<std::string>(2);
    l.BetriebID = r.opt<int64_t>(3);
    l.CustomerID = r.opt<int64_t>(4);
    l.BetriebName = r.opt<std::string>(5);
    std::string anzeige = projectCustomerDisplay(r.opt<std::string>(6), r.opt<std::string>(7), r.opt<std::string>(8));
    if (!anzeige.empty()) l.CustomerDisplay = anzeige;
    l.Status = r.get<std::string>(9);
    l.StartDate = datumOpt(r.at(10));
    l.EndDate = datumOpt(r.at(11));
    l.ProjectZip = r.opt<std::string>(12);
    l.ProjectCity = r.opt<std::string>(13);
    l.Budget = r.opt<double>(14);
    l.OpenAmount = RoundN(r.get<double>(15), 2);
    l.BilledAmount = RoundN(r.get<double>(16), 2);
    l.CostAmount = RoundN(r.get<double>(17), 2);
    res.Rows.push_back(std::move(l));
  }
  return res;
}

ListTotals Repository::Totals(const ListQuery& q) const {
  auto [w, p] = listPageWhere(q);
  ListTotals t;
  // The view's entries are summed where they meet the view's projects,
  // without a grouping of every entry per project first: the database
  // reads the entries of the matching projects only, by the project index.
  const std::string von = kVon;
  db::Params pp;
  for (int i = 0; i < 4; ++i) pp.insert(pp.end(), p.begin(), p.end());
  try {
    auto r = DB.queryRow(
        "SELECT x.anzahl, y.offen, v.berechnet, y.kosten + z.tage FROM (SELECT COUNT(*) AS anzahl" + von + w +
            ") x, (SELECT COALESCE(SUM(CASE WHEN e.`billable` = 1 AND e.`billed` = 0 AND e.`entry_type` <> 'income' "
            "AND (e.`billed_document_id` IS NULL OR NOT EXISTS (SELECT 1 FROM `documents` rd WHERE rd.`id` = "
            "e.`billed_document_id`)) THEN CASE WHEN e.`entry_type` = 'offer' AND od.`id` IS NOT NULL THEN "
            "od.`subtotal_net` ELSE e.`amount` END ELSE 0 END), 0) AS offen, "
            "COALESCE(SUM(e.`cost_amount`), 0) AS kosten" +
            von + " JOIN `erp_project_entries` e ON e.`project_id` = p.`id` LEFT JOIN `documents` od ON od.`id` = "
                  "e.`source_offer_id`" +
            w + ") y, (SELECT COALESCE(SUM(pd.`amount`), 0) AS tage" + von +
            " JOIN `erp_appointments` ap ON ap.`project_id` = p.`id` JOIN `betrieb_per_diems` pd ON "
            "pd.`appointment_id` = ap.`id`" +
            w + ") z, (SELECT COALESCE(SUM(ad.`subtotal_net`), 0) AS berechnet" + von +
            " JOIN `documents` ad ON ad.`project_id` = p.`id`" + w + " AND " + AbgerechnetBedingung("ad") + ") v",
        pp);
    t.Count = r.get<int64_t>(0);
    t.OpenAmount = RoundN(r.get<double>(1), 2);
    t.BilledAmount = RoundN(r.get<double>(2), 2);
    t.CostAmount = RoundN(r.get<double>(3), 2);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Summen der Projektliste: ") + e.what());
    return {};
  }
  return t;
}

std::map<std::string, int64_t> Repository::StatusCounts(const Betriebsauswahl& erlaubt) const {
  std::map<std::string, int64_t> out{{"active", 0}, {"paused", 0}, {"completed", 0}, {"archived", 0}, {"all", 0}};
  db::Params p;
  std::string w = " WHERE 1=1" + betriebBedingung(erlaubt, "p.`betrieb_id`", p);
  try {
    std::map<std::string, int64_t> z;
    int64_t alle = 0;
    for (const auto& r : DB.query("SELECT p.`status`, COUNT(*) FROM `erp_projects` p" + w + " GROUP BY p.`status`", p)) {
      z[r.get<std::string>(0)] = r.get<int64_t>(1);
      alle += r.get<int64_t>(1);
    }
    for (const char* k : {"active", "paused", "completed", "archived"})
      if (auto it = z.find(k); it != z.end()) out[k] = it->second;
    out["all"] = alle;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Statuszahlen der Projektliste: ") + e.what());
  }
  return out;
}

}  // namespace kh::projects
