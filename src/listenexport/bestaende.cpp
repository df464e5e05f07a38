// The list exports of the export page over shared master data and the
// per-business registers: article categories, current stock levels,
// subscription products, subscriptions, fixed assets and projects. Each
// reads its rows with one query (projects with their entry figures grouped
// in the same statement) and refuses a table larger than the export bound.
#include <map>

#include "betriebe/stamm/payment_methods.h"
#include "common/error.h"
#include "common/strings.h"
#include "i18n/i18n.h"
#include "listenexport/listenexport.h"
#include "projects/projects.h"

namespace kh::listenexport {

namespace {

// Turns database rows into sheets of text, number and date cells. Apart from the article
// categories, which are not restricted, an export first obtains a condition on the permitted
// businesses together with its parameters; both must reach the same statement. Cells are read by
// column position, so the selected columns, the indexes and the headers depend on one another and
// have to be changed together. Subscriptions need a second query for their payment labels, and
// their headers are a constant defined at the end.
ExportCell beText(std::string t) { return ExportCell{std::move(t), 0, false, ""}; }
ExportCell beZahl(double z) { return ExportCell{"", z, true, ""}; }
// The number is held as a double here too, and the mark «ganz» sets it apart from beZahl. Whole
// numbers stay exact up to 2^53.
ExportCell beGanz(int64_t z) { return ExportCell{"", double(z), true, "ganz"}; }
// Only 1 gives Ja; 0 and other values such as 2 give Nein. The queries turn NULL into 0
// beforehand, so an unset flag reads Nein.
ExportCell beJaNein(int64_t v) { return beText(v == 1 ? "Ja" : "Nein"); }

// Without a condition no WHERE may remain, as one directly before ORDER BY would be a syntax
// error. The leading space separates the word from the end of the join before it.
std::string beWhere(const std::string& bedingung) { return bedingung.empty() ? "" : " WHERE " + bedingung; }

}  // namespace

ExportData exportProductCategories(const db::DB& db) {
  ExportData d;
  d.Sheet = "Artikel-Kategorien";
  d.Headers = {"Kategorie", "Übergeordnete Kategorie", "Sortierung"};
  // The table is joined to itself for the parent's name. Categories without a parent come first,
  // then the children grouped by parent name: a top-level «Werkzeug» stands before a child of
  // «Büro». A parent id that matches no row sorts as top level. The id comes last, so equal names
  // keep a stable order.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT c.`name`, COALESCE(par.`name`, ''), COALESCE(c.`sort`, 0) FROM `product_categories` c "
      "LEFT JOIN `product_categories` par ON par.`id` = c.`parent_id` "
      "ORDER BY CASE WHEN par.`id` IS NULL THEN 0 ELSE 1 END, COALESCE(par.`name`, ''), COALESCE(c.`sort`, 0), "
      "c.`name`, c.`id`",
      {}, d.Sheet);
  d.Rows.reserve(rows.size());
  for (const auto& r : rows)
    d.Rows.push_back({beText(r.get<std::string>(0)), beText(r.get<std::string>(1)), beGanz(r.get<int64_t>(2))});
  return d;
}

ExportData exportStock(const db::DB& db, const Betriebe& erlaubt) {
  ExportData d;
  d.Sheet = "Lagerbestand";
  d.Headers = {"SKU", "Artikel", "Lager", "Bestand", "Reserviert", "Verfügbar", "EK netto", "Bestandswert"};
  db::Params p;
  // Like the stock at a date: a restricted user sees the central
  // warehouses and those of his businesses.
  ExportFilter f;
  // Restriction and list are kept apart: with an empty list the user is still restricted, whereas
  // only a missing value means access to everything.
  f.Restricted = erlaubt.has_value();
  if (erlaubt) f.AllowedBetriebIDs = *erlaubt;
  // Fills p while it builds the text, so it has to run before the query is given p. The alias must
  // be the one the statement uses for the warehouses.
  const std::string lager = f.betriebBedingung("w.`betrieb_id`", p, true);
  // The cost price is the variant's, else the product's, else 0; a variant price stored as 0
  // counts as a price and does not fall back. Available stock may go below zero: 5 on hand with 7
  // reserved gives −2. The value is rounded per row, so 3 × 2.333 = 6.999 becomes 7.00. The inner
  // joins drop a level whose variant, product or warehouse does not exist.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT v.`sku`, p.`name`, w.`name`, COALESCE(s.`quantity`, 0), COALESCE(s.`reserved`, 0), "
      "COALESCE(s.`quantity`, 0) - COALESCE(s.`reserved`, 0), COALESCE(v.`cost_price`, p.`cost_price`, 0), "
      "ROUND(COALESCE(s.`quantity`, 0) * COALESCE(v.`cost_price`, p.`cost_price`, 0), 2) FROM `stock_levels` s "
      "JOIN `product_variants` v ON v.`id` = s.`variant_id` JOIN `products` p ON p.`id` = v.`product_id` "
      "JOIN `warehouses` w ON w.`id` = s.`warehouse_id`" +
          beWhere(lager) + " ORDER BY v.`sku`, w.`name`, w.`id`",
      p, d.Sheet);
  d.Rows.reserve(rows.size());
  for (const auto& r : rows)
    d.Rows.push_back({beText(r.get<std::string>(0)), beText(r.get<std::string>(1)), beText(r.get<std::string>(2)),
                      beZahl(r.get<double>(3)), beZahl(r.get<double>(4)), beZahl(r.get<double>(5)),
                      beZahl(r.get<double>(6)), beZahl(r.get<double>(7))});
  return d;
}

ExportData exportSubscriptionProducts(const db::DB& db, const ExportFilter& f) {
  ExportData d;
  d.Sheet = "Abo-Produkte";
  d.Headers = {"Artikelnr.", "Bezeichnung", "Kategorie", "VK netto", "USt-Satz", "Laufzeit (Monate)",
               "Nicht verlängerbar", "Aktiv", "Betrieb"};
  db::Params p;
  // The inner join leaves out a product without an existing business, while a missing category
  // only gives an empty name. Inactive products are included and marked in their own column. A
  // term that is not set appears as 0.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT sp.`article_number`, sp.`name`, COALESCE(k.`name`, ''), COALESCE(sp.`price_net`, 0), "
      "COALESCE(sp.`tax_rate`, 0), COALESCE(sp.`duration_months`, 0), COALESCE(sp.`non_renewable`, 0), "
      "COALESCE(sp.`is_active`, 0), be.`name` FROM `subscription_products` sp JOIN `betriebe` be ON be.`id` = "
      "sp.`betrieb_id` LEFT JOIN `subscription_product_categories` k ON k.`id` = sp.`category_id`" +
          beWhere(f.betriebBedingung("sp.`betrieb_id`", p, false)) + " ORDER BY be.`name`, sp.`article_number`, sp.`id`",
      p, d.Sheet);
  d.Rows.reserve(rows.size());
  for (const auto& r : rows)
    d.Rows.push_back({beText(r.get<std::string>(0)), beText(r.get<std::string>(1)), beText(r.get<std::string>(2)),
                      beZahl(r.get<double>(3)), beZahl(r.get<double>(4)), beGanz(r.get<int64_t>(5)),
                      beJaNein(r.get<int64_t>(6)), beJaNein(r.get<int64_t>(7)), beText(r.get<std::string>(8))});
  return d;
}

ExportData exportSubscriptions(const db::DB& db, const ExportFilter& f) {
  ExportData d;
  d.Sheet = "Abos";
  d.Headers = SubscriptionExportHeaders;
  db::Params p;
  // Kept outside the query call because it fills p; the payment methods below need a condition of
  // their own with another alias.
  const std::string bedingung = f.betriebBedingung("s.`betrieb_id`", p, false);
  // Customer and product are joined loosely, so a subscription survives the loss of either with
  // empty cells. The individual price is deliberately selected without COALESCE, because NULL and
  // 0 are shown differently. The last column, the business id, is not exported; it only serves the
  // lookup of the payment label.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT s.`subscription_number`, COALESCE(c.`customer_number`, ''), COALESCE(sp.`article_number`, ''), "
      "COALESCE(sp.`name`, ''), s.`order_date`, s.`start_date`, s.`end_date`, s.`term_end`, "
      "COALESCE(s.`billing_period`, ''), COALESCE(s.`quantity`, 1), s.`price_net`, COALESCE(s.`auto_renew`, 0), "
      "COALESCE(s.`payment_method`, ''), COALESCE(s.`activation_trigger`, ''), COALESCE(s.`status`, ''), "
      "COALESCE(s.`notes`, ''), be.`name`, s.`betrieb_id` FROM `subscriptions` s JOIN `betriebe` be ON be.`id` = "
      "s.`betrieb_id` LEFT JOIN `customers` c ON c.`id` = s.`customer_id` LEFT JOIN `subscription_products` sp ON "
      "sp.`id` = s.`product_id`" +
          beWhere(bedingung) + " ORDER BY be.`name`, s.`subscription_number`, s.`id`",
      p, d.Sheet);

  // The payment methods of the businesses in the export, read in one go:
  // the standard labels, overlaid by what each business stored. A failed
  // read fails the export rather than show bare keys without a sign.
  std::map<std::string, std::string> standard;
  for (const auto& m : betriebe::StandardPaymentMethods()) standard[m.MethodKey] = m.Label;
  std::map<std::pair<int64_t, std::string>, std::string> eigene;
  // A separate parameter list: adding to p would mix values of the first statement into this one.
  db::Params pm;
  const std::string mBedingung = f.betriebBedingung("m.`betrieb_id`", pm, false);
  for (const auto& r : db.query("SELECT m.`betrieb_id`, m.`method_key`, COALESCE(m.`label`, '') FROM "
                                "`betrieb_payment_methods` m" +
                                    beWhere(mBedingung),
                                pm))
    eigene[{r.get<int64_t>(0), r.get<std::string>(1)}] = r.get<std::string>(2);
  // Resolves one stored key to its label. The business is part of the lookup, since two businesses
  // may name the same key differently.
  auto zahlungsart = [&](int64_t betrieb, const std::string& key) -> std::string {
    if (key.empty()) return "";
    std::string label;
    // An entry of the business wins even when its label is blank: the standard label is then not
    // consulted and the key itself is shown. The same happens with a key that neither map knows,
    // so a stored method never turns into an empty cell.
    if (auto it = eigene.find({betrieb, key}); it != eigene.end()) label = trim(it->second);
    else if (auto st = standard.find(key); st != standard.end()) label = trim(st->second);
    return label.empty() ? key : label;
  };

  d.Rows.reserve(rows.size());
  for (const auto& r : rows) {
    // Checked for being empty before the label lookup, so a subscription without a trigger gets an
    // empty cell.
    const std::string ausloeser = r.get<std::string>(13);
    d.Rows.push_back({beText(r.get<std::string>(0)), beText(r.get<std::string>(1)), beText(r.get<std::string>(2)),
                      beText(r.get<std::string>(3)), datum(r.at(4)), datum(r.at(5)), datum(r.at(6)), datum(r.at(7)),
                      beText(AboRhythmusBezeichnung(r.get<std::string>(8))), beZahl(r.get<double>(9)),
                      r.at(10).isNull() ? beText("") : beZahl(r.get<double>(10)), beJaNein(r.get<int64_t>(11)),
                      beText(zahlungsart(r.get<int64_t>(17), r.get<std::string>(12))),
                      beText(ausloeser.empty() ? "" : i18n::Label("subscription.activation_trigger", ausloeser)),
                      beText(i18n::Label("subscription.status", r.get<std::string>(14))),
                      beText(r.get<std::string>(15)), beText(r.get<std::string>(16))});
  }
  return d;
}

ExportData exportAssets(const db::DB& db, const ExportFilter& f) {
  // Static, so the map is built once, on the first call, and then shared by later exports.
  static const std::map<std::string, std::string> methoden = {
      {"gwg", "GWG"},          {"pool", "Sammelposten"},    {"none", "Keine"},
      {"linear", "Linear"},    {"degressive", "Degressiv"}, {"e_sonder", "E-Fahrzeug § 7 Abs. 2a"}};
  ExportData d;
  d.Sheet = "Anlagen";
  d.Headers = {"Inventarnr.", "Bezeichnung", "Anschaffung", "AK/HK",       "AfA-Methode", "Nutzungsdauer (Jahre)",
               "Buchwert",    "Betrieb",     "Status",      "Restwert",    "Standort",    "Lieferant",
               "Abgang am",   "Abgangserlös", "Anlagekonto", "AfA-Konto",  "Kostenstelle"};
  db::Params p;
  // The chart of accounts is joined twice, as ak for the asset account and as ek for the
  // depreciation expense account. All joins are left joins, so an asset without a business,
  // account or cost center keeps its row.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT a.`inventory_number`, a.`name`, a.`acquisition_date`, COALESCE(a.`acquisition_cost`, 0), "
      "COALESCE(a.`depreciation_method`, ''), COALESCE(a.`useful_life_years`, 0), "
      "COALESCE(a.`current_book_value`, 0), COALESCE(be.`name`, ''), COALESCE(a.`status`, ''), "
      "COALESCE(a.`residual_value`, 0), COALESCE(a.`location`, ''), COALESCE(a.`supplier`, ''), a.`disposed_date`, "
      "COALESCE(a.`disposed_value`, 0), COALESCE(ak.`account_number`, ''), COALESCE(ek.`account_number`, ''), "
      "COALESCE(cc.`number`, '') FROM `assets` a LEFT JOIN `betriebe` be ON be.`id` = a.`betrieb_id` "
      "LEFT JOIN `chart_of_accounts` ek ON ek.`id` = a.`expense_account_id` "
      "LEFT JOIN `chart_of_accounts` ak ON ak.`id` = a.`account_id` "
      "LEFT JOIN `cost_centers` cc ON cc.`id` = a.`cost_center_id`" +
          beWhere(f.betriebBedingung("a.`betrieb_id`", p, true)) + " ORDER BY a.`inventory_number`, a.`id`",
      p, d.Sheet);
  d.Rows.reserve(rows.size());
  for (const auto& r : rows) {
    std::string methode = r.get<std::string>(4);
    // A method missing from the map is exported under its stored key instead of being dropped.
    if (auto it = methoden.find(methode); it != methoden.end()) methode = it->second;
    // Kept in a variable because it decides two cells: without a disposal date the proceeds stay
    // empty. Otherwise the 0 from COALESCE would look like an asset disposed of for nothing.
    const ExportCell abgang = datum(r.at(12));
    d.Rows.push_back({beText(r.get<std::string>(0)), beText(r.get<std::string>(1)), datum(r.at(2)),
                      beZahl(r.get<double>(3)), beText(methode), beGanz(r.get<int64_t>(5)), beZahl(r.get<double>(6)),
                      beText(r.get<std::string>(7)), beText(i18n::Label("asset.status", r.get<std::string>(8))),
                      beZahl(r.get<double>(9)), beText(r.get<std::string>(10)), beText(r.get<std::string>(11)), abgang,
                      abgang.Text.empty() ? beText("") : beZahl(r.get<double>(13)), beText(r.get<std::string>(14)),
                      beText(r.get<std::string>(15)), beText(r.get<std::string>(16))});
  }
  return d;
}

ExportData exportProjects(const db::DB& db, const ExportFilter& f) {
  ExportData d;
  d.Sheet = "Projekte";
  d.Headers = {"Projektnr.", "Projekt", "Kunde",     "Status",  "Positionen", "Offen abrechenbar", "Abgerechnet",
               "Eigene Kosten", "Kundennr.", "Betrieb", "Beginn", "Ende",      "Budget"};
  db::Params p;
  // Entries and documents are each summed per project before they are joined. Joined directly, 3
  // entries and 2 documents would make 6 rows, doubling the costs and tripling the billed sum. The
  // open amount counts only billable, unbilled entries other than income: 100 open, 50 billed and
  // 30 income give 100. The costs take in all entries. The billed sum comes from documents, not
  // from the billed flag, under a condition supplied by the projects module.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT pr.`project_number`, pr.`name`, c.`id`, COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
      "COALESCE(c.`last_name`, ''), COALESCE(pr.`status`, ''), COALESCE(e.`anzahl`, 0), COALESCE(e.`offen`, 0), "
      "COALESCE(ab.`abgerechnet`, 0), COALESCE(e.`kosten`, 0), COALESCE(c.`customer_number`, ''), "
      "COALESCE(be.`name`, ''), pr.`start_date`, pr.`end_date`, COALESCE(pr.`budget`, 0) FROM `erp_projects` pr "
      "LEFT JOIN `customers` c ON c.`id` = pr.`customer_id` LEFT JOIN `betriebe` be ON be.`id` = pr.`betrieb_id` "
      "LEFT JOIN (SELECT `project_id`, COUNT(*) AS `anzahl`, SUM(CASE WHEN `billable` = 1 AND `billed` = 0 AND "
      "`entry_type` <> 'income' THEN `amount` ELSE 0 END) AS `offen`, SUM(`cost_amount`) AS `kosten` FROM "
      "`erp_project_entries` GROUP BY `project_id`) e ON e.`project_id` = pr.`id` LEFT JOIN (SELECT ad.`project_id`, "
      "SUM(ad.`subtotal_net`) AS `abgerechnet` FROM `documents` ad WHERE ad.`project_id` IS NOT NULL AND " +
          projects::AbgerechnetBedingung("ad") + " GROUP BY ad.`project_id`) ab ON ab.`project_id` = pr.`id`" +
          beWhere(f.betriebBedingung("pr.`betrieb_id`", p, true)) + " ORDER BY pr.`project_number`, pr.`id`",
      p, d.Sheet);
  d.Rows.reserve(rows.size());
  for (const auto& r : rows) {
    // The customer's id is selected only for this test: it tells a project without a customer from
    // a customer whose name fields are empty.
    const std::string kunde =
        r.at(2).isNull() ? "" : exportName(r.get<std::string>(3), r.get<std::string>(4), r.get<std::string>(5));
    d.Rows.push_back({beText(r.get<std::string>(0)), beText(r.get<std::string>(1)), beText(kunde),
                      beText(i18n::Label("project.status", r.get<std::string>(6))), beGanz(r.get<int64_t>(7)),
                      beZahl(r.get<double>(8)), beZahl(r.get<double>(9)), beZahl(r.get<double>(10)),
                      beText(r.get<std::string>(11)), beText(r.get<std::string>(12)), datum(r.at(13)),
                      datum(r.at(14)), beZahl(r.get<double>(15))});
  }
  return d;
}

// The order must match the cells pushed in exportSubscriptions, 17 of each. As a namespace-scope
// object it is filled during program start, so the export must not run from the initialisation of
// another global object.
const std::vector<std::string> SubscriptionExportHeaders = {
    "Abonr.",    "Kundennr.", "Artikelnr.",    "Abo-Artikel-Bezeichnung",   "Bestelldatum", "Beginn",
    "Ende",      "Laufzeit-Ende", "Rhythmus",  "Menge", "Preis netto (individuell)", "Automat. Verlängerung",
    "Zahlungsart", "Aktivierung", "Status",    "Notiz", "Betrieb"};

}  // namespace kh::listenexport
