#include "web/kunden/suche.h"

#include <boost/json.hpp>
#include <cstdio>
#include <map>

#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

namespace json = boost::json;

const std::map<std::string, std::vector<std::string>>& suchBerechtigungen() {
  static const std::map<std::string, std::vector<std::string>> t = {
      {"contacts", {"contacts"}},
      {"lieferanten", {"contacts", "betriebe.incoming", "finance"}},
      {"betriebe_customers",
       {"betriebe.customers", "betriebe.invoices", "betriebe.offers", "betriebe.delivery_notes",
        "betriebe.subscriptions", "projects"}},
      {"incoming_invoices", {"betriebe.incoming"}},
      {"open_incoming_invoices", {"betriebe.incoming"}},
      {"open_outgoing_invoices", {"betriebe.invoices"}},
      {"projects", {"projects", "projects.view"}},
      {"accounts", {"finance"}},
      {"transfer_recipients", {"finance"}},
      {"shipping_recipients", {"betriebe.shipping"}},
      {"assets", {"finance", "finance.view"}},
      {"open_self_billing", {"betriebe.self_billing", "betriebe.invoices", "finance"}},
      {"products",
       {"betriebe.view", "betriebe.products", "betriebe.invoices", "betriebe.offers", "betriebe.delivery_notes",
        "projects"}},
      {"subscription_products", {"betriebe.view", "betriebe.subscriptions", "betriebe.invoices"}},
      {"product_categories", {"betriebe.view", "betriebe.products", "betriebe.invoices", "betriebe.offers"}},
      // The user names and e-mail addresses of the installation are not
      // open to every signed-in user.
      {"users", {"projects", "projects.view", "users"}},
  };
  return t;
}

std::string suchText(const db::Row& row, size_t i) {
  const db::Value& v = row.at(i);
  if (v.isNull()) return "";
  return row.get<std::string>(i);
}

// A name of first and last name, trimmed.
std::string suchPerson(const std::string& first, const std::string& last) {
  return trim(trim(first) + " " + trim(last));
}

// Runs the query and builds one item per row; a failing query is logged
// and gives what was read.
template <class F>
json::array suchZeilen(Server& s, const std::string& name, const std::string& sql, const db::Params& p, F&& item) {
  json::array out;
  std::vector<db::Row> rows;
  try {
    rows = s.DB.query(sql, p);
  } catch (const std::exception& e) {
    log::line("Live-Suche " + name + ": " + e.what());
    return out;
  }
  for (const auto& row : rows) {
    try {
      out.push_back(item(row));
    } catch (const std::exception&) {
      // an unreadable row is skipped
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> apiSearchLikeParts(std::string_view q) {
  std::vector<std::string> out;
  std::string t = trim(std::string(q));
  std::string wort;
  auto nehmen = [&] {
    std::string w = trim(wort);
    wort.clear();
    if (w.empty() || out.size() >= 4) return;
    for (const auto& x : out)
      if (x == w) return;
    out.push_back(std::move(w));
  };
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
      nehmen();
    else
      wort += c;
  }
  nehmen();
  return out;
}

std::pair<std::string, db::Params> apiBuildWhere(const std::vector<std::string>& spalten,
                                                 const std::vector<std::string>& woerter) {
  std::string sql;
  db::Params p;
  for (const auto& w : woerter) {
    std::string gruppe;
    for (const auto& c : spalten) {
      gruppe += (gruppe.empty() ? "" : " OR ") + c + " LIKE ?";
      p.emplace_back("%" + w + "%");
    }
    sql += (sql.empty() ? "" : " AND ") + ("(" + gruppe + ")");
  }
  return {sql, p};
}

bool darfSuchen(const auth::User* u, const std::string& typ) {
  const auto& t = suchBerechtigungen();
  auto it = t.find(typ);
  if (it == t.end()) return true;
  if (!u) return false;
  for (const auto& k : it->second)
    if (u->Can(k)) return true;
  return false;
}

std::string nameOrCompany(const std::string& company, const std::string& last, const std::string& first) {
  if (!trim(company).empty()) return company;
  std::string s = trim(last) + ", " + trim(first);
  size_t a = s.find_first_not_of(", ");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(", ");
  return s.substr(a, b - a + 1);
}

std::string formatDeNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  if (s == "-0.00") s = "0.00";
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

json::array searchKontakte(Server& s, const std::vector<std::string>& woerter, bool lieferanten) {
  auto [bed, p] = apiBuildWhere(
      {"c.`first_name`", "c.`last_name`", "c.`contact_number`", "c.`company`", "c.`trade_name`", "c.`city`",
       "c.`vat_id`", "c.`tax_id`", "c.`iban`", "c.`email`", "c.`creditor_number`", "c.`contact_type`",
       "c.`account_holder`",
       "(SELECT GROUP_CONCAT(m.`sepa_creditor_id`) FROM `contact_sepa_mandates` m WHERE m.`contact_id` = c.`id`)",
       "(SELECT GROUP_CONCAT(v.`vat_id`) FROM `contact_vat_ids` v WHERE v.`contact_id` = c.`id`)"},
      woerter);
  std::string sql =
      "SELECT c.`id`, c.`contact_number`, c.`first_name`, c.`last_name`, c.`company`, c.`city`, c.`trade_name`, "
      "c.`vat_id`, c.`iban`, c.`bic`, c.`creditor_number` FROM `contacts` c WHERE c.`is_active` = 1 AND (" +
      bed +
      ") ORDER BY CASE WHEN c.`company` IS NULL OR c.`company` = '' THEN c.`last_name` ELSE c.`company` END, "
      "c.`last_name`, c.`first_name` LIMIT 15";
  return suchZeilen(s, "Kontakte", sql, p, [&](const db::Row& row) {
    std::string nummer = suchText(row, 1), vor = suchText(row, 2), nach = suchText(row, 3), firma = suchText(row, 4),
                ort = suchText(row, 5), handel = suchText(row, 6);
    std::string label = nameOrCompany(firma, nach, vor);
    std::string person = nameOrCompany("", nach, vor);
    if (!trim(firma).empty() && !person.empty()) label = firma + " – " + person;
    if (!trim(handel).empty() && toLower(trim(handel)) != toLower(firma)) label += " („" + trim(handel) + "“)";
    if (!nummer.empty()) label += " (" + nummer + ")";
    if (!ort.empty()) label += " – " + ort;
    json::object o{{"id", row.get<int64_t>(0)}, {"label", label}};
    if (lieferanten) {
      o["name"] = !trim(firma).empty() ? trim(firma) : suchPerson(vor, nach);
      o["vat_id"] = suchText(row, 7);
      o["iban"] = suchText(row, 8);
      o["bic"] = suchText(row, 9);
      o["creditor_number"] = suchText(row, 10);
    }
    return o;
  });
}

std::pair<std::string, db::Params> kundenSuchAbfrage(const std::vector<std::string>& woerter) {
  auto liefer = [](const char* spalte) {
    return std::string("(SELECT a.`") + spalte +
           "` FROM `customer_addresses` a WHERE a.`customer_id` = c.`id` AND a.`address_type` = 'shipping' "
           "ORDER BY a.`is_default` DESC, a.`id` ASC LIMIT 1)";
  };
  // The page of at most 20 customers is chosen first; the mandate count and
  // the delivery address are then read for those rows only, not for every
  // match before the sort.
  std::string innen =
      "SELECT c.`id`, c.`customer_number`, c.`first_name`, c.`last_name`, c.`company_name`, c.`email`, "
      "c.`reverse_charge_13b` FROM `customers` c WHERE c.`is_active` = 1 AND c.`is_blocked` = 0";
  std::string ordnung;
  db::Params p;
  if (woerter.empty()) {
    ordnung = " ORDER BY c.`id` DESC";
  } else {
    auto [bed, werte] = apiBuildWhere(
        {"c.`customer_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`", "c.`email`"}, woerter);
    innen += " AND (" + bed + ")";
    ordnung = " ORDER BY c.`company_name`, c.`last_name`, c.`first_name`";
    p = std::move(werte);
  }
  std::string sql =
      "SELECT c.`id`, c.`customer_number`, c.`first_name`, c.`last_name`, c.`company_name`, c.`email`, "
      "c.`reverse_charge_13b`, (SELECT COUNT(*) FROM `customer_sepa_mandates` m WHERE m.`customer_id` = c.`id` AND "
      "m.`status` = 'active'), " +
      liefer("company") + ", " + liefer("first_name") + ", " + liefer("last_name") + ", " + liefer("street") + ", " +
      liefer("house_number") + ", " + liefer("zip_code") + ", " + liefer("city") + ", " + liefer("country") +
      " FROM (" + innen + ordnung + " LIMIT 20) c" + ordnung;
  return {sql, p};
}

json::array searchBetriebeCustomers(Server& s, const std::vector<std::string>& woerter) {
  auto [sql, p] = kundenSuchAbfrage(woerter);
  return suchZeilen(s, "Kunden", sql, p, [&](const db::Row& row) {
    int64_t id = row.get<int64_t>(0);
    std::string anzeige = trim(suchText(row, 4));
    if (anzeige.empty()) anzeige = suchPerson(suchText(row, 2), suchText(row, 3));
    if (anzeige.empty()) anzeige = "#" + std::to_string(id);
    bool hatLiefer = false;
    for (size_t i = 8; i < 16; ++i) hatLiefer = hatLiefer || !row.at(i).isNull();
    std::string adresse;
    if (hatLiefer) {
      std::vector<std::string> z;
      std::string name = trim(suchText(row, 8));
      if (name.empty()) name = suchPerson(suchText(row, 9), suchText(row, 10));
      std::string strasse = trim(suchText(row, 11) + " " + suchText(row, 12));
      std::string ort = trim(suchText(row, 13) + " " + suchText(row, 14));
      std::string land = trim(suchText(row, 15));
      for (const auto& t : {name, strasse, ort})
        if (!t.empty()) z.push_back(t);
      if (!land.empty() && land != "DE") z.push_back(land);
      adresse = join(z, "\n");
    }
    return json::object{{"id", id},
                        {"label", suchText(row, 1) + " – " + anzeige},
                        {"customer_number", suchText(row, 1)},
                        {"display", anzeige},
                        {"email", suchText(row, 5)},
                        {"delivery_address", adresse},
                        {"reverse_charge_13b", row.get<int64_t>(6) == 1},
                        {"has_sepa_mandate", row.get<int64_t>(7)}};
  });
}

json::array searchProjects(Server& s, httpd::Request& r, const std::vector<std::string>& woerter, int64_t kunde) {
  const std::string haupt =
      "(SELECT a.`%s` FROM `customer_addresses` a WHERE a.`customer_id` = p.`customer_id` ORDER BY "
      "CASE WHEN a.`address_type` = 'billing' THEN 1 ELSE 0 END DESC, a.`is_default` DESC, a.`id` ASC LIMIT 1)";
  auto hauptSpalte = [&](const char* spalte) {
    std::string t = haupt;
    t.replace(t.find("%s"), 2, spalte);
    return t;
  };
  auto [bed, p] = apiBuildWhere({"p.`project_number`", "p.`name`", "c.`first_name`", "c.`last_name`",
                                 "c.`company_name`", "p.`project_city`", "p.`project_zip`", hauptSpalte("city")},
                                woerter);
  if (kunde > 0) {
    bed = "(" + bed + ") AND p.`customer_id` = ?";
    p.emplace_back(kunde);
  }
  auto [filter, fp] = betriebSQLFilter(s, r, "p.`betrieb_id`");
  for (auto& v : fp) p.push_back(std::move(v));
  std::string sql =
      "SELECT p.`id`, p.`project_number`, p.`name`, p.`status`, COALESCE(p.`customer_id`, 0), c.`company_name`, "
      "c.`first_name`, c.`last_name`, p.`project_street`, p.`project_house_number`, p.`project_zip`, "
      "p.`project_city`, " +
      hauptSpalte("zip_code") + ", " + hauptSpalte("city") +
      " FROM `erp_projects` p LEFT JOIN `customers` c ON c.`id` = p.`customer_id` WHERE (" + bed + ")" + filter +
      " ORDER BY p.`status`, p.`name` LIMIT 12";
  return suchZeilen(s, "Projekte", sql, p, [&](const db::Row& row) {
    std::string nummer = suchText(row, 1), name = suchText(row, 2);
    std::string kundeName = trim(suchText(row, 5));
    if (kundeName.empty()) kundeName = suchPerson(suchText(row, 6), suchText(row, 7));
    std::string label = nummer.empty() ? name : nummer + " – " + name;
    if (!kundeName.empty()) label += " · " + kundeName;
    std::vector<std::string> ort;
    for (const auto& t : {trim(suchText(row, 8) + " " + suchText(row, 9)), trim(suchText(row, 10) + " " + suchText(row, 11))})
      if (!t.empty()) ort.push_back(t);
    std::string lage = ort.empty() ? trim(suchText(row, 12) + " " + suchText(row, 13)) : join(ort, ", ");
    return json::object{{"id", row.get<int64_t>(0)},
                        {"label", label},
                        {"location", lage},
                        {"customer_id", row.get<int64_t>(4)},
                        {"customer_name", kundeName}};
  });
}

json::array searchUsers(Server& s, const std::vector<std::string>& woerter) {
  auto [bed, p] = apiBuildWhere({"`username`", "`display_name`", "`email`"}, woerter);
  std::string sql = "SELECT `id`, `username`, `display_name` FROM `users` WHERE `is_active` = 1 AND (" + bed +
                    ") ORDER BY CASE WHEN TRIM(`display_name`) = '' THEN `username` ELSE TRIM(`display_name`) END "
                    "LIMIT 15";
  return suchZeilen(s, "Benutzer", sql, p, [&](const db::Row& row) {
    std::string user = suchText(row, 1);
    std::string name = trim(suchText(row, 2));
    if (name.empty()) name = user;
    std::string label = name;
    if (!user.empty() && user != name) label += " (" + user + ")";
    return json::object{{"id", row.get<int64_t>(0)}, {"label", label}};
  });
}

void handleApiSearch(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  std::string typ = ersterWert(r, "type");
  std::string q = trim(ersterWert(r, "q"));
  if (!darfSuchen(u, typ)) {
    httpd::writeJSON(w, 403, json::object{{"results", json::array{}}, {"error", "Keine Berechtigung für diese Suche."}});
    return;
  }
  auto woerter = apiSearchLikeParts(q);
  json::array items;
  if (!woerter.empty() || typ == "betriebe_customers") {
    if (typ == "contacts" || typ == "lieferanten")
      items = searchKontakte(s, woerter, typ == "lieferanten");
    else if (typ == "betriebe_customers")
      items = searchBetriebeCustomers(s, woerter);
    else if (typ == "projects")
      items = searchProjects(s, r, woerter, httpd::atoiOder(ersterWert(r, "customer_id"), 0));
    else if (typ == "users")
      items = searchUsers(s, woerter);
  }
  httpd::writeJSON(w, 200, json::object{{"results", std::move(items)}});
}

}  // namespace kh::web
