#include "projects/projects.h"

#include "common/error.h"
#include "common/strings.h"

namespace kh::projects {

namespace {

const char* const kSpalten =
    "SELECT p.`id`, p.`project_number`, p.`name`, p.`betrieb_id`, p.`customer_id`, c.`company_name`, c.`first_name`, "
    "c.`last_name`, b.`name`, p.`status`, p.`start_date`, p.`end_date`, p.`budget`, p.`default_rate_id`, "
    "p.`default_tax_rate`, p.`travel_rate_km`, p.`travel_cost`, p.`project_street`, p.`project_house_number`, "
    "p.`project_zip`, p.`project_city`, p.`contract_number`, p.`order_number`, p.`description`, "
    "COALESCE(p.`billing_mode`, 'time_material'), p.`planned_hours`, COALESCE(p.`holiday_state`, '') "
    "FROM `erp_projects` p LEFT JOIN `customers` c ON c.`id` = p.`customer_id` "
    "LEFT JOIN `betriebe` b ON b.`id` = p.`betrieb_id`";

std::optional<std::string> datum(const db::Value& v) {
  std::string d = normalizeProjectDate(v);
  if (d.empty()) return std::nullopt;
  return d;
}

Project scan(const db::Row& r) {
  Project p;
  p.ID = r.get<int64_t>(0);
  p.ProjectNumber = r.get<std::string>(1);
  p.Name = r.get<std::string>(2);
  p.BetriebID = r.opt<int64_t>(3);
  p.CustomerID = r.opt<int64_t>(4);
  std::string anzeige = trim(r.opt<std::string>(5).value_or(""));
  if (anzeige.empty()) anzeige = trim(r.opt<std::string>(6).value_or("") + " " + r.opt<std::string>(7).value_or(""));
  if (!anzeige.empty()) p.CustomerDisplay = anzeige;
  p.BetriebName = r.opt<std::string>(8);
  p.Status = r.get<std::string>(9);
  p.StartDate = datum(r.at(10));
  p.EndDate = datum(r.at(11));
  p.Budget = r.opt<double>(12);
  p.DefaultRateID = r.opt<int64_t>(13);
  p.DefaultTaxRate = r.get<double>(14);
  p.TravelRateKm = r.get<double>(15);
  p.TravelCost = r.opt<double>(16);
  p.ProjectStreet = r.opt<std::string>(17);
  p.ProjectHouseNumber = r.opt<std::string>(18);
  p.ProjectZip = r.opt<std::string>(19);
  p.ProjectCity = r.opt<std::string>(20);
  p.ContractNumber = r.opt<std::string>(21);
  p.OrderNumber = r.opt<std::string>(22);
  p.Description = r.opt<std::string>(23);
  p.BillingMode = r.get<std::string>(24);
  p.PlannedHours = r.opt<double>(25);
  p.HolidayState = r.get<std::string>(26);
  return p;
}

db::Value userOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

}  // namespace

std::string normalizeProjectDate(const db::Value& v) {
  if (v.isNull()) return "";
  std::string s = trim(v.asString());
  return s.size() > 10 ? s.substr(0, 10) : s;
}

Project Repository::Get(int64_t id) const {
  return scan(DB.queryRow(std::string(kSpalten) + " WHERE p.`id` = ?", {id}));
}

int64_t Repository::CreateExpenseEntryFromIncomingInvoice(int64_t projectID, const std::string& title,
                                                          const std::string& date, int64_t userID, double net,
                                                          double vatRate) const {
  try {
    return DB
        .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `description`, "
              "`quantity`, `unit_code`, `unit_price`, `amount`, `cost_amount`, `tax_rate`, `billable`, `billed`, "
              "`created_by`) VALUES (?, 'expense', ?, ?, 'Automatisch aus Eingangsrechnung übernommen.', 1, 'C62', ?, "
              "?, ?, ?, 0, 0, ?)",
              {projectID, date, title, net, net, net, vatRate, userOrNull(userID)})
        .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Kosten-Position konnte nicht angelegt werden");
  }
}

}  // namespace kh::projects
