#include "web/kunden/suche.h"

#include <boost/json.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <map>
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/abo_perioden.h"
#include "betriebe/belege/artikel_texte.h"
#include "betriebe/artikel/standardsaetze.h"
#include "betriebe/artikel/rabatte.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "common/log.h"
#include "contacts/contact.h"
#include "contacts/repository.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "money/money.h"
#include "shipping/empfaenger.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/funcs_intern.h"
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
    log::line(log::kFehler, "Live-Suche " + name + ": " + e.what());
    return out;
  }
  for (const auto& row : rows) {
    out.push_back(item(row));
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
  // match before the sort. The unary plus keeps SQLite off the index of the
  // active flag (sampled statistics make it look selective, while nearly
  // every customer is active): the words are looked for in the search index
  // in sort order, which stops after twenty hits.
  std::string innen =
      "SELECT c.`id`, c.`customer_number`, c.`first_name`, c.`last_name`, c.`company_name`, c.`email`, "
      "c.`reverse_charge_13b` FROM `customers` c WHERE +c.`is_active` = 1 AND c.`is_blocked` = 0";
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
                                 "c.`company_name`", "p.`project_city`", "p.`project_zip`", hauptSpalte("city"),
                                 "t.`location`"},
                                woerter);
  if (kunde > 0) {
    bed = "(" + bed + ") AND p.`customer_id` = ?";
    p.emplace_back(kunde);
  }
  auto [filter, fp] = betriebSQLFilter(s, r, "p.`betrieb_id`");
  for (auto& v : fp) p.push_back(std::move(v));
  std::string sql =
      "SELECT DISTINCT p.`id`, p.`project_number`, p.`name`, p.`status`, COALESCE(p.`customer_id`, 0), "
      "c.`company_name`, "
      "c.`first_name`, c.`last_name`, p.`project_street`, p.`project_house_number`, p.`project_zip`, "
      "p.`project_city`, " +
      hauptSpalte("zip_code") + ", " + hauptSpalte("city") +
      " FROM `erp_projects` p LEFT JOIN `customers` c ON c.`id` = p.`customer_id` LEFT JOIN `erp_appointments` t ON "
      "t.`project_id` = p.`id` AND t.`location` IS NOT NULL AND t.`location` <> '' WHERE (" +
      bed + ")" + filter +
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

std::optional<int> steuersatzAusKontoname(std::string_view name) {
  auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < name.size(); ++i) {
    if (!ziffer(name[i])) continue;
    // The leftmost match of one or two digits: a digit right after another
    // one starts no match of its own, except as the second of three.
    for (size_t n : {size_t(2), size_t(1)}) {
      if (i + n > name.size()) continue;
      bool ok = true;
      for (size_t k = 0; k < n; ++k) ok = ok && ziffer(name[i + k]);
      if (!ok) continue;
      size_t j = i + n;
      while (j < name.size() && (name[j] == ' ' || name[j] == '\t' || name[j] == '\n' || name[j] == '\r' ||
                                 name[j] == '\f' || name[j] == '\v'))
        ++j;
      if (j < name.size() && name[j] == '%') return std::stoi(std::string(name.substr(i, n)));
    }
  }
  return std::nullopt;
}

json::array searchIncomingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  int64_t betrieb = httpd::atoiOder(ersterWert(r, "betrieb"), 0);
  if (betrieb == 0) {
    try {
      betrieb = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      betrieb = 0;  // no current business: nothing is found
    }
  }
  int64_t ohne = httpd::atoiOder(ersterWert(r, "exclude"), 0);
  auto [bed, w] = apiBuildWhere({"i.`invoice_number`", "i.`vendor_name`", "i.`reference`"}, woerter);
  db::Params p{betrieb, ohne};
  for (auto& v : w) p.push_back(std::move(v));
  std::string sql =
      "SELECT i.`id`, i.`invoice_number`, i.`invoice_date`, i.`vendor_name`, i.`total_gross`, i.`currency`, "
      "i.`status` FROM `incoming_invoices` i WHERE i.`betrieb_id` = ? AND i.`id` <> ? AND i.`total_gross` > 0 AND "
      "i.`status` <> 'cancelled' AND NOT EXISTS (SELECT 1 FROM `incoming_invoices` g WHERE g.`cancels_invoice_id` = "
      "i.`id`) AND (" +
      bed + ") ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 12";
  return suchZeilen(s, "Eingangsrechnungen", sql, p, [&](const db::Row& row) {
    int64_t id = row.get<int64_t>(0);
    std::string nummer = suchText(row, 1);
    std::string waehrung = suchText(row, 5);
    std::string label = (nummer.empty() ? "#" + std::to_string(id) : nummer) + " · " +
                        formatDeNumber(row.get<double>(4)) + " " + (waehrung.empty() ? "EUR" : waehrung) + " · " +
                        suchText(row, 2).substr(0, 10);
    if (!suchText(row, 3).empty()) label += " · " + suchText(row, 3);
    return json::object{{"id", id}, {"label", label}};
  });
}

json::array searchOpenIncomingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  auto [bed, p] = apiBuildWhere({"i.`invoice_number`", "i.`vendor_name`"}, woerter);
  auto [filter, fp] = betriebSQLFilter(s, r, "i.`betrieb_id`");
  for (auto& v : fp) p.push_back(std::move(v));
  const std::string euro = "(UPPER(COALESCE(i.`currency`, '')) IN ('', 'EUR'))";
  std::string sql =
      "SELECT i.`id`, i.`invoice_number`, i.`vendor_name`, i.`total_gross`, COALESCE(i.`paid_amount`, 0), "
      "i.`status`, i.`currency`, COALESCE(i.`exchange_rate`, 0), i.`invoice_date` FROM `incoming_invoices` i WHERE (" +
      bed + ")" + filter +
      " AND i.`status` IN ('booked', 'new', 'checked') AND i.`total_gross` > 0 AND (" + euro +
      " OR i.`exchange_rate` > 0) AND ROUND(CASE WHEN " + euro +
      " THEN i.`total_gross` ELSE i.`total_gross` / i.`exchange_rate` END - COALESCE(i.`paid_amount`, 0), 2) > "
      "0.004 ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 15";
  return suchZeilen(s, "offene Eingangsrechnungen", sql, p, [&](const db::Row& row) {
    int64_t id = row.get<int64_t>(0);
    std::string code = toUpper(trim(suchText(row, 6)));
    if (code.empty()) code = "EUR";
    bool fremd = code != "EUR";
    double brutto = row.get<double>(3);
    double inEuro = fremd ? money::RoundN(brutto / row.get<double>(7), 2) : brutto;
    double offen = money::RoundN(inEuro - row.get<double>(4), 2);
    std::string nummer = suchText(row, 1);
    std::string label = nummer.empty() ? "#" + std::to_string(id) : nummer;
    std::string datum = suchText(row, 8);
    if (!datum.empty()) label += " vom " + fmtde::Date(datum);
    label += " · " + suchText(row, 2) + " · offen " + fmtde::Money(offen);
    if (fremd) label += " (" + fmtde::Num(brutto, 2) + " " + code + ")";
    if (suchText(row, 5) != "booked") label += " (nicht gebucht)";
    return json::object{{"id", id}, {"label", label}};
  });
}

json::array searchAccounts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  auto [bed, p] = apiBuildWhere({"`account_number`", "`name`"}, woerter);
  if (ersterWert(r, "konten") == "aufwand")
    bed = "(" + bed +
          ") AND (`account_type` = 'expense' OR (`account_type` = 'asset' AND `report_key` IN ('fixed_equipment', "
          "'fixed_property', 'financial_assets')))";
  std::string sql = "SELECT `id`, `account_number`, `name`, `account_type` FROM `chart_of_accounts` WHERE "
                    "`is_active` = 1 AND (" +
                    bed + ") ORDER BY `account_number` LIMIT 15";
  return suchZeilen(s, "Konten", sql, p, [&](const db::Row& row) {
    std::string name = suchText(row, 2);
    json::value satz = nullptr;
    if (auto v = steuersatzAusKontoname(name)) satz = *v;
    return json::object{{"id", row.get<int64_t>(0)},
                        {"label", suchText(row, 1) + " " + name},
                        {"account_type", suchText(row, 3)},
                        {"tax_rate", satz}};
  });
}

json::array searchAssets(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  auto [bed, p] = apiBuildWhere({"a.`inventory_number`", "a.`name`"}, woerter);
  auto [filter, fp] = betriebSQLFilter(s, r, "a.`betrieb_id`");
  for (auto& v : fp) p.push_back(std::move(v));
  std::string sql = "SELECT a.`id`, a.`inventory_number`, a.`name`, a.`current_book_value` FROM `assets` a WHERE (" +
                    bed + ")" + filter + " AND a.`status` = 'active' ORDER BY a.`inventory_number` LIMIT 15";
  return suchZeilen(s, "Anlagegüter", sql, p, [&](const db::Row& row) {
    return json::object{{"id", row.get<int64_t>(0)},
                        {"label", suchText(row, 1) + " – " + suchText(row, 2)},
                        {"inventory_number", suchText(row, 1)},
                        {"name", suchText(row, 2)},
                        {"current_book_value", row.at(3).isNull() ? 0.0 : row.get<double>(3)}};
  });
}

json::array searchEuerLines(const std::string& text) {
  std::string q = funcs::lowerU(text);
  const auto& zeilen = betriebe::EuerZeilen();
  json::array out;
  for (const auto& k : betriebe::euerCategories()) {
    auto it = zeilen.find(k.Key);
    std::string kennzahl = it == zeilen.end() ? "" : it->second.Kennzahl;
    std::string such = funcs::lowerU(k.Label + " " + std::to_string(k.Line) + " " + kennzahl);
    if (q.empty() || such.find(q) != std::string::npos)
      out.push_back(json::object{{"id", k.Key}, {"label", k.Label}, {"line", k.Line}});
  }
  return out;
}

json::array searchTransferRecipients(Server& s, const std::vector<std::string>& woerter) {
  json::array out;
  auto [kb, kp] = apiBuildWhere({"`first_name`", "`last_name`", "`contact_number`", "`company`"}, woerter);
  try {
    for (const auto& row : s.DB.query(
             "SELECT `id`, `contact_number`, `first_name`, `last_name`, `company`, `account_holder`, `iban`, `bic`, "
             "`bank_name` FROM `contacts` WHERE `is_active` = 1 AND (" +
                 kb + ") ORDER BY `company`, `last_name`, `first_name` LIMIT 10",
             kp)) {
      std::string label = nameOrCompany(suchText(row, 4), suchText(row, 3), suchText(row, 2));
      if (!suchText(row, 1).empty()) label += " (" + suchText(row, 1) + ")";
      out.push_back(json::object{{"id", "contact:" + std::to_string(row.get<int64_t>(0))},
                                 {"label", label + " · Kontakt"},
                                 {"account_holder", suchText(row, 5)},
                                 {"iban", suchText(row, 6)},
                                 {"bic", suchText(row, 7)},
                                 {"bank_name", suchText(row, 8)}});
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Live-Suche: Kontakte: ") + ex.what());
  }
  auto [cb, cp] =
      apiBuildWhere({"c.`first_name`", "c.`last_name`", "c.`company_name`", "c.`customer_number`"}, woerter);
  try {
    for (const auto& row : s.DB.query(
             "SELECT c.`id`, c.`customer_number`, c.`first_name`, c.`last_name`, c.`company_name`, m.`account_holder`, "
             "m.`iban`, m.`bic` FROM `customers` c LEFT JOIN `customer_sepa_mandates` m ON m.`customer_id` = c.`id` "
             "AND m.`status` = 'active' WHERE c.`is_active` = 1 AND (" +
                 cb + ") ORDER BY c.`company_name`, c.`last_name`, c.`first_name` LIMIT 10",
             cp)) {
      std::string label = nameOrCompany(suchText(row, 4), suchText(row, 3), suchText(row, 2));
      if (!suchText(row, 1).empty()) label += " (" + suchText(row, 1) + ")";
      out.push_back(json::object{{"id", "customer:" + std::to_string(row.get<int64_t>(0))},
                                 {"label", label + " · Kunde"},
                                 {"account_holder", suchText(row, 5)},
                                 {"iban", suchText(row, 6)},
                                 {"bic", suchText(row, 7)},
                                 {"bank_name", ""}});
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Live-Suche: Kunden: ") + ex.what());
  }
  return out;
}

void apiSearchMandateLookup(Server& s, httpd::Response& w, httpd::Request& r, const auth::User* u) {
  if (!u || !(u->Can("finance") || u->Can("betriebe.customers"))) {
    httpd::writeJSON(w, 403, json::object{{"mandate", nullptr}, {"error", "Keine Berechtigung."}});
    return;
  }
  std::string ref = ersterWert(r, "ref");
  auto doppelpunkt = ref.find(':');
  int64_t id = doppelpunkt == std::string::npos ? 0 : httpd::atoiOder(ref.substr(doppelpunkt + 1), 0);
  json::value mandat = nullptr;
  if (id > 0 && ref.substr(0, doppelpunkt) == "customer") {
    try {
      if (auto row = s.DB.queryOpt("SELECT `account_holder`, `iban`, `bic`, `mandate_reference` FROM "
                                   "`customer_sepa_mandates` WHERE `customer_id` = ? AND `status` = 'active' ORDER BY "
                                   "`id` DESC LIMIT 1",
                                   {id}))
        mandat = json::object{{"account_holder", suchText(*row, 0)},
                              {"iban", suchText(*row, 1)},
                              {"bic", suchText(*row, 2)},
                              {"mandate_reference", suchText(*row, 3)}};
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Mandat nachschlagen: ") + e.what());
    }
  }
  httpd::writeJSON(w, 200, json::object{{"mandate", mandat}});
}

json::array searchOpenSelfBilling(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  auto [bed, p] = apiBuildWhere({"d.`document_number`", "k.`company`", "k.`last_name`"}, woerter);
  auto [filter, fp] = betriebSQLFilter(s, r, "d.`betrieb_id`");
  for (auto& v : fp) p.push_back(std::move(v));
  std::string sql =
      "SELECT d.`id`, d.`document_number`, CASE WHEN TRIM(COALESCE(k.`company`, '')) <> '' THEN TRIM(k.`company`) "
      "ELSE TRIM(COALESCE(TRIM(k.`first_name`), '') || ' ' || COALESCE(TRIM(k.`last_name`), '')) END, "
      "d.`total_gross`, COALESCE(d.`paid_amount`, 0), d.`document_date` FROM `documents` d LEFT JOIN `contacts` k ON "
      "k.`id` = d.`contact_id` WHERE (" +
      bed + ")" + filter +
      " AND d.`document_type` = 'self_billing' AND d.`is_locked` = 1 AND d.`status` NOT IN ('draft', 'cancelled', "
      "'paid', 'refunded') AND ROUND(ABS(d.`total_gross`) - COALESCE(d.`paid_amount`, 0), 2) > 0.004 ORDER BY "
      "d.`document_date` DESC, d.`id` DESC LIMIT 15";
  if (s.DB.dialect() == db::kMariaDB) {
    // MariaDB joins texts with CONCAT; || is OR there.
    const std::string a = "COALESCE(TRIM(k.`first_name`), '') || ' ' || COALESCE(TRIM(k.`last_name`), '')";
    sql.replace(sql.find(a), a.size(), "CONCAT(COALESCE(TRIM(k.`first_name`), ''), ' ', COALESCE(TRIM(k.`last_name`), ''))");
  }
  return suchZeilen(s, "offene Abrechnungsgutschriften", sql, p, [&](const db::Row& row) {
    double offen = money::RoundN(std::abs(row.get<double>(3)) - row.get<double>(4), 2);
    std::string label = suchText(row, 1);
    std::string datum = suchText(row, 5).substr(0, 10);
    if (!datum.empty()) label += " vom " + fmtde::Date(datum);
    label += " · " + suchText(row, 2) + " · offen " + fmtde::Money(offen);
    return json::object{{"id", row.get<int64_t>(0)}, {"label", label}};
  });
}

json::array searchProductCategories(Server& s, const std::vector<std::string>& woerter) {
  auto [bed, p] = apiBuildWhere({"c.`name`", "o.`name`"}, woerter);
  std::string sql = "SELECT c.`id`, c.`name`, o.`name` FROM `product_categories` c LEFT JOIN `product_categories` o "
                    "ON o.`id` = c.`parent_id` WHERE (" +
                    bed + ") ORDER BY COALESCE(o.`name`, ''), c.`name` LIMIT 15";
  return suchZeilen(s, "Artikel-Kategorien", sql, p, [&](const db::Row& row) {
    std::string name = suchText(row, 1), eltern = suchText(row, 2);
    return json::object{{"id", row.get<int64_t>(0)},
                        {"label", eltern.empty() ? name : eltern + " › " + name},
                        {"name", name}};
  });
}

json::array searchOpenOutgoingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  const std::string shopNr =
      "(SELECT MAX(CASE WHEN so.`external_number` IS NULL OR so.`external_number` = '' THEN so.`external_id` ELSE "
      "so.`external_number` END) FROM `shop_orders` so WHERE so.`document_id` = d.`id`)";
  auto [bed, p] = apiBuildWhere({"d.`document_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`",
                                 "ba.`company`", "ba.`last_name`", shopNr},
                                woerter);
  auto [filter, fp] = betriebSQLFilter(s, r, "d.`betrieb_id`");
  for (auto& v : fp) p.push_back(std::move(v));
  std::string sql =
      "SELECT d.`id`, d.`document_number`, d.`total_gross`, COALESCE(d.`paid_amount`, 0), d.`currency`, "
      "c.`company_name`, c.`first_name`, c.`last_name`, ba.`company`, ba.`first_name`, ba.`last_name`, " +
      shopNr + ", d.`document_date`, (SELECT MAX(so.`order_date`) FROM `shop_orders` so WHERE so.`document_id` = "
      "d.`id`) FROM `documents` d JOIN `customers` c ON c.`id` = d.`customer_id` LEFT JOIN `customer_addresses` ba "
      "ON ba.`id` = d.`billing_address_id` WHERE (" +
      bed + ")" + filter +
      " AND d.`is_locked` = 1 AND d.`document_type` = 'invoice' AND d.`status` IN ('open', 'sent', "
      "'partially_paid', 'overdue') AND ROUND(d.`total_gross` - COALESCE(d.`paid_amount`, 0), 2) > 0.004 ORDER BY "
      "d.`document_date` DESC, d.`id` DESC LIMIT 15";
  return suchZeilen(s, "offene Ausgangsrechnungen", sql, p, [&](const db::Row& row) {
    std::string kunde = trim(suchText(row, 5));
    if (kunde.empty()) kunde = suchPerson(suchText(row, 6), suchText(row, 7));
    std::string firma = trim(suchText(row, 8));
    std::string person = suchPerson(suchText(row, 9), suchText(row, 10));
    std::string empfaenger = !firma.empty() ? (person.empty() ? firma : firma + " (" + person + ")")
                                            : (!person.empty() ? person : kunde);
    std::string bestellung = suchText(row, 11);
    if (!bestellung.empty()) {
      empfaenger += " · Bestellnr. " + bestellung;
      std::string am = suchText(row, 13).substr(0, 10);
      if (!am.empty()) empfaenger += " vom " + fmtde::Date(am);
    }
    double offen = money::RoundN(row.get<double>(2) - row.get<double>(3), 2);
    std::string waehrung = suchText(row, 4);
    std::string label = suchText(row, 1);
    std::string datum = suchText(row, 12).substr(0, 10);
    if (!datum.empty()) label += " vom " + fmtde::Date(datum);
    label += " · " + empfaenger + " · offen " +
             (waehrung.empty() || waehrung == "EUR" ? fmtde::Money(offen) : fmtde::Num(offen, 2) + " " + waehrung);
    return json::object{{"id", row.get<int64_t>(0)}, {"label", label}};
  });
}

json::array searchSubscriptionProducts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  int64_t betrieb = httpd::atoiOder(ersterWert(r, "betrieb_id"), 0);
  if (betrieb <= 0) {
    try {
      betrieb = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      betrieb = 0;  // no current business: nothing to offer
    }
  }
  if (betrieb <= 0) return {};
  auto [bed, w] = apiBuildWhere({"`article_number`", "`name`"}, woerter);
  db::Params p{betrieb};
  for (auto& v : w) p.push_back(std::move(v));
  std::string sql = "SELECT `id`, `article_number`, `name`, `price_net`, `tax_rate`, `billing_period` FROM "
                    "`subscription_products` WHERE `betrieb_id` = ? AND `is_active` = 1" +
                    (bed.empty() ? std::string() : " AND (" + bed + ")") + " ORDER BY `name` LIMIT 12";
  return suchZeilen(s, "Abo-Produkte", sql, p, [&](const db::Row& row) {
    int64_t id = row.get<int64_t>(0);
    std::string nummer = suchText(row, 1), name = suchText(row, 2), periode = suchText(row, 5);
    double netto = row.get<double>(3), satz = row.get<double>(4);
    return json::object{{"id", id},
                        {"subscription_product_id", id},
                        {"label", nummer + " – " + name + " (" + fmtde::Money(netto) + " netto / " +
                                      betriebe::PeriodSpecFor(periode).Label + ")"},
                        {"article_number", nummer},
                        {"sku", nummer},
                        {"name", name},
                        {"price_net", netto},
                        {"list_price_net", netto},
                        {"tax_rate", satz},
                        {"billing_period", periode},
                        {"is_subscription", true},
                        {"price_gross", std::round((1 + satz / 100) * netto * 100) / 100},
                        {"unit_code", "C62"}};
  });
}

int64_t customerIDAusAnfrage(httpd::Request& r) { return httpd::atoiOder(ersterWert(r.query(), "customer_id"), 0); }

namespace {

std::string rabattLabel(const betriebe::PositionsRabatt& d) {
  if (d.Quelle == "artikel") return "Artikelrabatt des Kunden";
  if (d.Quelle == "kategorie")
    return d.Kategorie.empty() ? "Kategorierabatt des Kunden" : "Kategorierabatt des Kunden (" + d.Kategorie + ")";
  if (d.Quelle == "gruppe") return d.Gruppe.empty() ? "Rabatt der Kundengruppe" : "Rabatt der Kundengruppe " + d.Gruppe;
  return "";
}

// "project_id" of the request (query or form) names a project the user may not see.
bool fremdesProjekt(Server& s, httpd::Request& r) {
  std::string p = ersterWert(r, "project_id");
  if (p.empty()) p = ersterWert(r.form, "project_id");
  return httpd::atoiOder(p, 0) > 0 && !datensatzBetriebErlaubt(s, r, "project", p);
}

}  // namespace

std::pair<std::string, db::Params> artikelTrefferAbfrage(const std::vector<std::string>& woerter, int limit) {
  std::string bed;
  db::Params p;
  for (const auto& w : woerter) {
    std::string muster = "%" + w + "%";
    bed += " AND (v.`sku` LIKE ? OR p.`sku` LIKE ? OR p.`name` LIKE ? OR v.`name_suffix` LIKE ? OR p.`ean` LIKE ? OR "
           "v.`ean` LIKE ? OR p.`manufacturer_sku` LIKE ? OR EXISTS (SELECT 1 FROM `product_category_links` l JOIN "
           "`product_categories` k ON k.`id` = l.`category_id` WHERE l.`product_id` = p.`id` AND k.`name` LIKE ?) OR "
           "EXISTS (SELECT 1 FROM `product_suppliers` ps WHERE ps.`product_id` = p.`id` AND (ps.`variant_id` IS NULL "
           "OR ps.`variant_id` = v.`id`) AND ps.`supplier_sku` LIKE ?))";
    for (int i = 0; i < 9; ++i) p.emplace_back(muster);
  }
  p.emplace_back(int64_t(limit));
  std::string sql =
      "SELECT v.`id`, p.`id`, v.`sku`, p.`name`, v.`name_suffix`, p.`tax_rate`, CASE WHEN v.`price_net` > 0 THEN "
      "v.`price_net` ELSE p.`price_net` END, u.`code`, p.`short_description`, CASE WHEN v.`cost_price` > 0 THEN "
      "v.`cost_price` ELSE COALESCE(p.`cost_price`, 0) END, p.`description`, p.`sku`, u.`name`, (SELECT "
      "COALESCE(SUM(sl.`quantity`), 0) FROM `stock_levels` sl WHERE sl.`variant_id` = v.`id`), "
      "COALESCE(p.`track_stock`, 0), COALESCE(p.`track_batches`, 0), COALESCE(p.`track_expiry`, 0), "
      "COALESCE(p.`track_serial`, 0) FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` LEFT JOIN "
      "`units` u ON u.`id` = p.`unit_id` WHERE v.`is_active` = 1 AND p.`is_active` = 1" +
      bed + " ORDER BY p.`name`, v.`is_default` DESC, v.`name_suffix` LIMIT ?";
  return {sql, p};
}

json::array artikelTreffer(Server& s, httpd::Request& r, const std::vector<std::string>& woerter, int limit) {
  int64_t kunde = customerIDAusAnfrage(r);
  int64_t projekt = httpd::atoiOder(ersterWert(r.query(), "project_id"), 0);
  auto [sql, p] = artikelTrefferAbfrage(woerter, limit);
  db::Rows rows;
  try {
    rows = s.DB.query(sql, p);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Live-Suche Artikel: ") + e.what());
    return {};
  }
  // Categories and prices of all hits at once, not per hit.
  std::vector<int64_t> varianten;
  std::set<int64_t> artikelMenge;
  for (const auto& row : rows) {
    varianten.push_back(row.get<int64_t>(0));
    artikelMenge.insert(row.get<int64_t>(1));
  }
  const db::Params artikel(artikelMenge.begin(), artikelMenge.end());
  const std::string liste = db::platzhalter(artikel.size());
  std::map<int64_t, std::set<std::string>> kategorien;
  if (!artikel.empty()) {
    try {
      for (const auto& k : s.DB.query("SELECT l.`product_id`, k.`name` FROM `product_category_links` l JOIN "
                                      "`product_categories` k ON k.`id` = l.`category_id` WHERE l.`product_id` IN (" +
                                          liste + ")",
                                      artikel)) {
        std::string n = trim(suchText(k, 1));
        if (!n.empty()) kategorien[k.get<int64_t>(0)].insert(n);
      }
    } catch (const std::exception&) {
      kategorien.clear();  // the hits keep empty categories
    }
  }
  auto preise = betriebe::ArtikelNettopreise(s.DB, varianten, kunde, projekt);
  std::map<int64_t, betriebe::PositionsRabatt> rabatte;
  if (kunde > 0)
    rabatte = betriebe::ResolveCustomerItemDiscounts(s.DB, kunde, {artikelMenge.begin(), artikelMenge.end()});
  json::array out;
  for (const auto& row : rows) {
    int64_t v = row.get<int64_t>(0), a = row.get<int64_t>(1);
    std::string name = suchText(row, 3);
    std::string zusatz = trim(suchText(row, 4));
    if (!zusatz.empty()) name += " – " + zusatz;
    double satz = row.at(5).isNull() ? 0 : row.get<double>(5);
    auto pr = preise.find(v);
    double netto = pr == preise.end() ? 0 : pr->second.Preis;
    std::string quelle = pr == preise.end() ? "" : pr->second.Quelle;
    bool projektpreis = projekt > 0 && quelle == "projekt";
    bool kundenpreis = !projektpreis && kunde >= 1 && (quelle == "kunde" || quelle == "gruppe");
    double rabatt = 0;
    std::string rabattText;
    if (kunde > 0 && !projektpreis && !kundenpreis) {
      auto d = rabatte.find(a);
      if (d != rabatte.end() && d->second.Prozent > 0) {
        rabatt = d->second.Prozent;
        rabattText = rabattLabel(d->second);
      }
    }
    std::vector<std::string> kat(kategorien[a].begin(), kategorien[a].end());
    out.push_back(json::object{{"id", v},
                               {"variant_id", v},
                               {"product_id", a},
                               {"label", name},
                               {"name", name},
                               {"sku", betriebe::Artikelnummer(suchText(row, 2), suchText(row, 11))},
                               {"categories", join(kat, " | ")},
                               {"tax_rate", satz},
                               {"price_net", netto},
                               {"price_gross", netto * (1 + satz / 100)},
                               {"unit_code", suchText(row, 7)},
                               {"unit_name", suchText(row, 12)},
                               {"short_description", betriebe::ArtikelKurztextFuerBeleg(suchText(row, 8))},
                               {"description", betriebe::ArtikelTextFuerBeleg(suchText(row, 10))},
                               {"list_price_net", row.at(6).isNull() ? 0.0 : row.get<double>(6)},
                               {"cost_price", row.at(9).isNull() ? 0.0 : row.get<double>(9)},
                               {"is_project_price", projektpreis},
                               {"is_customer_price", kundenpreis},
                               {"customer_discount_pct", rabatt},
                               {"customer_discount_label", rabattText},
                               {"stock", row.get<double>(13)},
                               {"track_stock", row.get<int64_t>(14) == 1},
                               {"track_batches", row.get<int64_t>(15) == 1},
                               {"track_expiry", row.get<int64_t>(16) == 1},
                               {"track_serial", row.get<int64_t>(17) == 1}});
  }
  return out;
}

json::array sucheLeistungssaetze(Server& s, httpd::Request& r, const std::vector<std::string>& woerter,
                                 int64_t kunde) {
  std::string beleg = ersterWert(r, "document_id");
  if (beleg.empty()) beleg = ersterWert(r.form, "document_id");
  if (httpd::atoiOder(beleg, 0) > 0 && !datensatzBetriebErlaubt(s, r, "document", beleg)) return {};
  int64_t betrieb = httpd::atoiOder(ersterWert(r.query(), "betrieb_id"), 0);
  int64_t belegID = httpd::atoiOder(ersterWert(r.query(), "document_id"), 0);
  if (betrieb == 0 && belegID > 0) {
    try {
      if (auto row = s.DB.queryOpt("SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {belegID}))
        betrieb = row->get<int64_t>(0);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betrieb des Belegs lesen: ") + e.what());
    }
  }
  std::string datum = trim(ersterWert(r.query(), "date"));
  if (datum.empty()) datum = betriebe::todayStr();
  std::vector<std::string> klein;
  for (const auto& w : woerter) klein.push_back(funcs::lowerU(w));
  auto passt = [&](const std::string& text) {
    std::string t = funcs::lowerU(text);
    for (const auto& w : klein)
      if (t.find(w) == std::string::npos) return false;
    return true;
  };
  auto objekt = [](const std::string& id, const std::string& name, double preis, const char* einheit,
                   const std::string& kurz, const std::string& quelle, const char* art) {
    return json::object{{"id", id},
                        {"variant_id", 0},
                        {"product_id", 0},
                        {"label", name},
                        {"name", name},
                        {"sku", ""},
                        {"tax_rate", nullptr},
                        {"price_net", preis},
                        {"list_price_net", preis},
                        {"unit_code", einheit},
                        {"short_description", kurz},
                        {"is_customer_price", quelle == "Kunde"},
                        {"quelle", quelle},
                        {"kind", art}};
  };
  betriebe::BetriebDefaultPriceRepository saetze(s.DB);
  json::array out;
  for (const auto& satz : saetze.ResolveHourlyRates(kunde, betrieb, datum))
    if (passt(satz.Name))
      out.push_back(objekt("rate-" + std::to_string(satz.ID), satz.Name, satz.HourlyRate, "HUR",
                           "Stundensatz (" + satz.Quelle + ")", satz.Quelle, "hourly_rate"));
  auto [quelle, gefunden, betrag] = saetze.ResolveTravelCost(kunde, betrieb, datum);
  if (gefunden && passt("Anfahrt"))
    out.push_back(objekt("travel", "Anfahrt", betrag, "LS", "Anfahrtspauschale (" + quelle + ")", quelle,
                         "travel_cost"));
  return out;
}

json::array searchProducts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  if (fremdesProjekt(s, r)) return {};
  json::array out = artikelTreffer(s, r, woerter, 12);
  for (auto& v : searchSubscriptionProducts(s, r, woerter)) out.push_back(std::move(v));
  for (auto& v : sucheLeistungssaetze(s, r, woerter, customerIDAusAnfrage(r))) out.push_back(std::move(v));
  return out;
}

void handleArtikelliste(Server& s, httpd::Request& r, httpd::Response& w) {
  if (fremdesProjekt(s, r)) return httpd::writeJSON(w, 200, json::object{{"results", json::array{}}});
  auto woerter = apiSearchLikeParts(trim(ersterWert(r.query(), "q")));
  httpd::writeJSON(w, 200, json::object{{"results", artikelTreffer(s, r, woerter, 5000)}});
}

int64_t resolveBetriebForAccounts(Server& s, const std::vector<int64_t>& konten) {
  std::vector<int64_t> ids;
  for (int64_t k : konten)
    if (k > 0 && std::find(ids.begin(), ids.end(), k) == ids.end()) ids.push_back(k);
  if (ids.empty()) return 0;
  db::Params p;
  const std::string liste = db::inListe(ids, p);
  auto erste = [&](const std::string& sql, const db::Params& werte) -> int64_t {
    try {
      for (const auto& row : s.DB.query(sql, werte))
        if (!row.at(0).isNull() && row.get<int64_t>(0) > 0) return row.get<int64_t>(0);
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Live-Suche: Betrieb des Kontos bestimmen: ") + ex.what());
    }
    return 0;
  };
  try {
    for (const auto& row : s.DB.query("SELECT COUNT(DISTINCT `betrieb_id`), MIN(`betrieb_id`) FROM "
                                      "`betrieb_chart_accounts` WHERE `chart_account_id` IN (" +
                                          liste + ") GROUP BY `chart_account_id`",
                                      p))
      if (row.get<int64_t>(0) == 1) return row.get<int64_t>(1);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Live-Suche: Betrieb aus den Kontenzuordnungen bestimmen: ") + ex.what());
  }
  for (const char* spalte : {"main_db_revenue_account_id", "main_db_receivable_account_id", "main_db_payable_account_id",
                             "main_db_input_vat_account_id", "main_db_output_vat_account_id",
                             "main_db_expense_account_id"})
    if (int64_t b = erste(std::string("SELECT MIN(`id`) FROM `betriebe` WHERE `") + spalte + "` IN (" + liste + ")", p))
      return b;
  db::Params drei;
  for (int i = 0; i < 3; ++i) drei.insert(drei.end(), p.begin(), p.end());
  if (int64_t b = erste("SELECT MIN(`betrieb_id`) FROM `betrieb_vat_accounts` WHERE `output_account_id` IN (" + liste +
                            ") OR `input_account_id` IN (" + liste + ") OR `eu_input_account_id` IN (" + liste + ")",
                        drei))
    return b;
  return erste("SELECT MIN(`betrieb_id`) FROM `betrieb_payment_methods` WHERE `main_db_chart_account_id` IN (" +
                   liste + ")",
               p);
}

void apiSearchBetriebForAccounts(Server& s, httpd::Response& w, httpd::Request& r) {
  std::vector<int64_t> konten;
  for (const char* n : {"debit", "credit", "vat"}) {
    int64_t v = httpd::atoiOder(ersterWert(r, n), 0);
    if (v > 0) konten.push_back(v);
  }
  int64_t b = resolveBetriebForAccounts(s, konten);
  json::value id = nullptr, name = nullptr;
  if (b > 0) {
    id = b;
    try {
      if (auto row = s.DB.queryOpt("SELECT `name` FROM `betriebe` WHERE `id` = ?", {b}))
        if (!row->at(0).isNull()) name = row->get<std::string>(0);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betriebsname lesen: ") + e.what());
    }
  }
  httpd::writeJSON(w, 200, json::object{{"betrieb_id", id}, {"name", name}});
}

namespace {

// One hit of the recipient search; the address without its empty optional keys.
json::object recipientResult(const std::string& kind, int64_t id, const std::string& label, const std::string& number,
                             const shipping::Address& a) {
  json::object adr{{"name1", a.Name1}, {"street", a.Street}, {"zip", a.Zip}, {"city", a.City}, {"country", a.Country}};
  for (const auto& [k, v] : {std::pair<const char*, const std::string*>{"name2", &a.Name2}, {"addition", &a.Addition},
                             {"house_no", &a.HouseNo}, {"email", &a.Email}, {"phone", &a.Phone}})
    if (!v->empty()) adr[k] = *v;
  return json::object{{"kind", kind},
                      {"id", id},
                      {"label", label},
                      {"number", number},
                      {"sub", trim(a.Street + " " + a.HouseNo + ", " + a.Zip + " " + a.City)},
                      {"address", std::move(adr)}};
}

std::vector<int64_t> versandIDs(Server& s, const std::string& name, const std::string& sql, const db::Params& p) {
  std::vector<int64_t> ids;
  try {
    for (const auto& row : s.DB.query(sql, p)) ids.push_back(row.get<int64_t>(0));
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Live-Suche Versand " + name + ": " + e.what());
    ids.clear();
  }
  return ids;
}

}  // namespace

json::array searchShippingRecipients(Server& s, const std::vector<std::string>& woerter) {
  json::array out;
  if (woerter.empty()) return out;
  {
    auto [bed, p] = apiBuildWhere({"c.`customer_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`", "c.`email`"},
                                  woerter);
    for (int64_t id : versandIDs(s, "Kunden",
                                 "SELECT c.`id` FROM `customers` c WHERE c.`is_active` = 1 AND (" + bed +
                                     ") ORDER BY c.`company_name`, c.`last_name`, c.`first_name` LIMIT 8",
                                 p)) {
      betriebe::Customer c;
      try {
        c = s.Customers->Get(id, betriebe::BetriebFreigabe::Alle());
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Live-Suche Versand Kunde " + std::to_string(id) + ": " + e.what());
        continue;
      }
      const betriebe::CustomerAddress* liefer = c.ShippingAddress ? &*c.ShippingAddress : nullptr;
      out.push_back(recipientResult("customer", c.ID, c.DisplayName(), c.CustomerNumber,
                                    shipping::RecipientFromCustomerAddress(&c, liefer)));
    }
  }
  auto [bed, p] = apiBuildWhere({"`first_name`", "`last_name`", "`contact_number`", "`company`", "`city`"}, woerter);
  for (int64_t id : versandIDs(s, "Kontakte",
                               "SELECT `id` FROM `contacts` WHERE `is_active` = 1 AND (" + bed +
                                   ") ORDER BY `company`, `last_name`, `first_name` LIMIT 8",
                               p)) {
    std::optional<contacts::Contact> c;
    try {
      c = s.Contacts->Get(id);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Live-Suche Versand Kontakt " + std::to_string(id) + ": " + e.what());
      continue;
    }
    if (!c) continue;
    const std::string typ = toLower(trim(c->ContactType.value_or("")));
    out.push_back(recipientResult(typ == "supplier" || typ == "lieferant" ? "supplier" : "contact", c->ID,
                                  nameOrCompany(c->Company.value_or(""), c->LastName, c->FirstName),
                                  c->ContactNumber, shipping::RecipientFromContact(&*c)));
  }
  return out;
}

void handleApiSearch(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  std::string typ = ersterWert(r, "type");
  std::string q = trim(ersterWert(r, "q"));
  // These answer for themselves, before the permission table and the words.
  if (typ == "betrieb_for_accounts") return apiSearchBetriebForAccounts(s, w, r);
  if (typ == "mandate_lookup") return apiSearchMandateLookup(s, w, r, u);
  if (typ == "reverse_geocode") return apiSearchReverseGeocode(s, w, r);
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
    else if (typ == "incoming_invoices")
      items = searchIncomingInvoices(s, r, woerter);
    else if (typ == "open_incoming_invoices")
      items = searchOpenIncomingInvoices(s, r, woerter);
    else if (typ == "accounts")
      items = searchAccounts(s, r, woerter);
    else if (typ == "assets")
      items = searchAssets(s, r, woerter);
    else if (typ == "euer_lines")
      items = searchEuerLines(q);
    else if (typ == "transfer_recipients")
      items = searchTransferRecipients(s, woerter);
    else if (typ == "open_self_billing")
      items = searchOpenSelfBilling(s, r, woerter);
    else if (typ == "product_categories")
      items = searchProductCategories(s, woerter);
    else if (typ == "open_outgoing_invoices")
      items = searchOpenOutgoingInvoices(s, r, woerter);
    else if (typ == "subscription_products")
      items = searchSubscriptionProducts(s, r, woerter);
    else if (typ == "products")
      items = searchProducts(s, r, woerter);
    else if (typ == "shipping_recipients")
      items = searchShippingRecipients(s, woerter);
  }
  httpd::writeJSON(w, 200, json::object{{"results", std::move(items)}});
}

}  // namespace kh::web
