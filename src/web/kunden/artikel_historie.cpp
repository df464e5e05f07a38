// A customer's own prices taken over from document lines, and the purchase
// history of one article by one customer for the document editor.
#include <boost/json.hpp>
#include <cmath>
#include <ctime>

#include "betriebe/belege/beleg.h"
#include "betriebe/artikel/kundensaetze.h"
#include "betriebe/artikel/preise.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/suche.h"
#include "web/server.h"
#include "common/uhr.h"

namespace kh::web {

namespace {

namespace json = boost::json;

std::string historieText(const db::Row& row, size_t i) { return row.at(i).isNull() ? "" : row.get<std::string>(i); }
double historieZahl(const db::Row& row, size_t i) { return row.at(i).isNull() ? 0 : row.get<double>(i); }

// "aus Beleg " and the number, cut after 200 bytes (or characters for the
// article price, where a cut may not split a character).
std::string belegNotiz(const std::string& nummer, bool zeichen) {
  std::string n = "aus Beleg " + nummer;
  return zeichen ? ersteZeichen(n, 200) : n.substr(0, 200);
}

}  // namespace

std::string itemRateName(const std::string& name) {
  std::string t = trim(name);
  auto auf = t.rfind('(');
  if (!t.empty() && t.back() == ')' && auf != std::string::npos) {
    std::string innen = trim(t.substr(auf + 1, t.size() - auf - 2));
    if (!innen.empty()) return innen;
  }
  return t;
}

std::string documentDateOnly(const std::string& date) {
  std::string t = trim(date);
  return t.size() >= 10 ? t.substr(0, 10) : "";
}

bool saveCustomerTravelCostFromItem(Server& s, const betriebe::Document& d, const betriebe::DocumentItem& it) {
  std::string einheit = toUpper(trim(it.UnitCode.value_or("")));
  if (!toLower(trim(it.Name)).starts_with("anfahrt") || (einheit != "XPP" && einheit != "LS" && einheit != "C62"))
    return false;
  std::string datum = documentDateOnly(d.DocumentDate);
  if (datum.empty()) return false;
  try {
    if (auto r = s.DB.queryOpt("SELECT `cost_net` FROM `customer_travel_costs` WHERE `customer_id` = ? AND "
                               "`valid_from` <= ? AND (`valid_to` IS NULL OR `valid_to` >= ?) ORDER BY `valid_from` "
                               "DESC, `id` DESC LIMIT 1",
                               {d.CustomerID, datum, datum}))
      if (std::abs(r->get<double>(0) - it.UnitPriceNet) < 0.005) return false;
    betriebe::CustomerTravelCostRepository(s.DB).UpsertForDate(d.CustomerID, datum,
                                                               belegNotiz(d.DocumentNumber, false), it.UnitPriceNet);
    return true;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Anfahrtskosten aus Beleg " + std::to_string(d.ID) + " speichern: " + e.what());
    return false;
  }
}

bool saveCustomerHourlyRateFromItem(Server& s, const betriebe::Document& d, const betriebe::DocumentItem& it) {
  if (toUpper(trim(it.UnitCode.value_or(""))) != "HUR") return false;
  std::string name = itemRateName(it.Name);
  if (name.empty() || it.UnitPriceNet < 0) return false;
  std::string datum = documentDateOnly(d.DocumentDate);
  if (datum.empty()) return false;
  betriebe::CustomerHourlyRateRepository repo(s.DB);
  auto [gefunden, satz] = repo.RateForDate(d.CustomerID, name, datum);
  if (gefunden && std::abs(satz - it.UnitPriceNet) < 0.005) return false;
  try {
    repo.UpsertForDate(d.CustomerID, name, datum, belegNotiz(d.DocumentNumber, false), it.UnitPriceNet);
    return true;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Stundensatz aus Beleg " + std::to_string(d.ID) + " speichern: " + e.what());
    return false;
  }
}

bool saveCustomerPriceFromItem(Server& s, httpd::Request& r, const betriebe::Document* d,
                               const betriebe::DocumentItem& it) {
  std::string schalter = ersterWert(r, "save_customer_price");
  if (schalter.empty()) schalter = ersterWert(r.form, "save_customer_price");
  if (schalter != "1" || !d || d->CustomerID < 1 || it.ItemType.value_or("") == "discount") return false;
  if (it.ProductID.value_or(0) <= 0) {
    if (saveCustomerTravelCostFromItem(s, *d, it)) return true;
    return saveCustomerHourlyRateFromItem(s, *d, it);
  }
  try {
    int64_t variante = it.VariantID.value_or(0);
    if (variante == 0) {
      auto v = s.DB.queryOpt("SELECT `id` FROM `product_variants` WHERE `product_id` = ? ORDER BY `is_default` DESC, "
                             "`id` ASC LIMIT 1",
                             {*it.ProductID});
      if (!v) return false;
      variante = v->get<int64_t>(0);
    }
    auto bezug = betriebe::ArtikelNettopreis(s.DB, variante, d->CustomerID, d->ProjectID);
    if (std::abs(it.UnitPriceNet - bezug.Preis) < 0.005) return false;
    betriebe::CustomerPriceRepository(s.DB).Save(d->CustomerID, *it.ProductID, belegNotiz(d->DocumentNumber, true),
                                                 it.UnitPriceNet);
    return true;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Kundenpreis aus Beleg " + std::to_string(d->ID) + " speichern: " + e.what());
    return false;
  }
}

void handleCustomerArticleHistory(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t kunde = r.pathInt("id").value_or(0), artikel = r.pathInt("productId").value_or(0);
  if (kunde <= 0 || artikel <= 0) return httpd::httpError(w, "ungültige Anfrage", 400);
  std::string kundeName, artikelName;
  double standard = 0;
  try {
    if (auto row = s.DB.queryOpt("SELECT `company_name`, `first_name`, `last_name` FROM `customers` WHERE `id` = ?",
                                 {kunde})) {
      kundeName = trim(historieText(*row, 0));
      if (kundeName.empty()) kundeName = trim(trim(historieText(*row, 1)) + " " + trim(historieText(*row, 2)));
    }
  } catch (const std::exception&) {
    kundeName.clear();  // the name stays empty
  }
  try {
    if (auto row = s.DB.queryOpt("SELECT `name` FROM `products` WHERE `id` = ?", {artikel}))
      artikelName = historieText(*row, 0);
  } catch (const std::exception&) {
    artikelName.clear();
  }
  try {
    if (auto row = s.DB.queryOpt("SELECT (SELECT v.`price_net` FROM `product_variants` v WHERE v.`product_id` = "
                                 "p.`id` ORDER BY v.`is_default` DESC, v.`id` ASC LIMIT 1), p.`price_net` FROM "
                                 "`products` p WHERE p.`id` = ?",
                                 {artikel})) {
      double v = historieZahl(*row, 0);
      standard = v != 0 ? v : historieZahl(*row, 1);
    }
  } catch (const std::exception&) {
    standard = 0;
  }
  auto [kundenpreis, hatPreis] = betriebe::ResolveCustomerNetPrice(s.DB, artikel, kunde);

  auto [filter, fp] = betriebSQLFilter(s, r, "d.`betrieb_id`");
  const std::string von =
      " FROM `document_items` i JOIN `documents` d ON d.`id` = i.`document_id` LEFT JOIN `product_variants` v ON "
      "v.`id` = i.`variant_id` JOIN `products` p ON p.`id` = ? WHERE d.`customer_id` = ? AND d.`document_type` IN "
      "('invoice', 'credit_note') AND d.`status` NOT IN ('draft', 'cancelled') AND d.`cancelled_by_document_id` IS "
      "NULL AND COALESCE(i.`item_type`, 'normal') <> 'discount' AND (v.`product_id` = p.`id` OR (v.`id` IS NULL AND "
      "COALESCE(i.`sku`, '') <> '' AND i.`sku` = p.`sku`))" +
      filter;
  db::Params basis{artikel, kunde};
  basis.insert(basis.end(), fp.begin(), fp.end());
  const std::string vorzeichen = "CASE WHEN d.`document_type` = 'credit_note' THEN -1 ELSE 1 END";

  std::tm tm = uhr::lokal(uhr::jetzt());
  int jahr = tm.tm_year + 1900;
  struct Jahr {
    double qty = 0, net = 0;
    int64_t docs = 0;
  } dies, vor;
  for (auto [j, ziel] : {std::pair{jahr, &dies}, std::pair{jahr - 1, &vor}}) {
    db::Params p = basis;
    p.emplace_back(std::to_string(j) + "-01-01");
    p.emplace_back(std::to_string(j) + "-12-31");
    try {
      auto row = s.DB.queryRow("SELECT COALESCE(SUM(i.`quantity` * " + vorzeichen + "), 0), COALESCE(SUM(i.`line_net` * " +
                                   vorzeichen + "), 0), COUNT(DISTINCT d.`id`)" + von +
                                   " AND d.`document_date` BETWEEN ? AND ?",
                               p);
      *ziel = {historieZahl(row, 0), historieZahl(row, 1), row.get<int64_t>(2)};
    } catch (const std::exception&) {
      *ziel = {};
    }
  }
  int64_t gesamt = 0;
  std::string erster;
  double menge = 0, netto = 0;
  try {
    auto row = s.DB.queryRow("SELECT COUNT(DISTINCT d.`id`), MIN(d.`document_date`), COALESCE(SUM(i.`quantity` * " +
                                 vorzeichen + "), 0), COALESCE(SUM(i.`line_net` * " + vorzeichen + "), 0)" + von,
                             basis);
    gesamt = row.get<int64_t>(0);
    erster = historieText(row, 1);
    menge = historieZahl(row, 2);
    netto = historieZahl(row, 3);
  } catch (const std::exception&) {
    gesamt = 0;
  }
  json::array zeilen;
  try {
    for (const auto& row : s.DB.query(
             "SELECT d.`id`, d.`document_number`, d.`document_date`, d.`document_type`, pr.`project_number`, "
             "pr.`name`, i.`quantity`, i.`unit_price_net`, i.`line_net`" +
                 von.substr(0, von.find(" WHERE ")) + " LEFT JOIN `erp_projects` pr ON pr.`id` = d.`project_id`" +
                 von.substr(von.find(" WHERE ")) + " ORDER BY d.`document_date` DESC, d.`id` DESC, i.`id` DESC LIMIT 10",
             basis)) {
      zeilen.push_back(json::object{{"document_id", row.get<int64_t>(0)},
                                    {"document_number", historieText(row, 1)},
                                    {"document_date", historieText(row, 2).substr(0, 10)},
                                    {"document_type", historieText(row, 3)},
                                    {"project_number", historieText(row, 4)},
                                    {"project_name", historieText(row, 5)},
                                    {"quantity", historieZahl(row, 6)},
                                    {"unit_price_net", historieZahl(row, 7)},
                                    {"line_net", historieZahl(row, 8)}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Artikel-Historie: ") + e.what());
    return httpd::httpError(w, "Historie konnte nicht geladen werden", 500);
  }
  w.header().set("Cache-Control", "no-store");
  httpd::writeJSON(w, 200,
                   json::object{{"customer_name", kundeName},
                                {"product_name", artikelName},
                                {"current_year", jahr},
                                {"previous_year", jahr - 1},
                                {"current_qty", dies.qty},
                                {"current_net", dies.net},
                                {"current_docs", dies.docs},
                                {"previous_qty", vor.qty},
                                {"previous_net", vor.net},
                                {"previous_docs", vor.docs},
                                {"customer_price", hatPreis ? json::value(kundenpreis) : json::value(nullptr)},
                                {"standard_price", standard},
                                {"invoices", std::move(zeilen)},
                                {"total_invoices", gesamt},
                                {"first_purchase", erster},
                                {"average_price", menge == 0 ? 0.0 : netto / menge},
                                {"current_avg_unit", dies.qty == 0 ? 0.0 : dies.net / dies.qty}});
}

}  // namespace kh::web
