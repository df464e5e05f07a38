/*
 * Sorts the tables of the database into four kinds and builds from them the SQL conditions that
 * decide which rows a user restricted to certain businesses may see, pick or change. deklarationen
 * gives the sorted list, ArtDerTabelle looks a table up in it, and the public functions build
 * their text from the entry found. For a table owned by a business, ausdruck follows the parent
 * columns up to a business column; chains that end at the bank accounts have none and go through
 * bindung, whose list ersetzt fills in last. Business ids are written into the text, row ids stay
 * placeholders.
 */
#include "schema/datenarten.h"

#include <algorithm>
#include <map>

#include "common/error.h"
#include "db/inliste.h"
#include "dbschema/dbschema.h"
#include "schema/archive.h"

namespace kh::schema {
namespace {

using A = Datenart;
using O = OhneBetrieb;

// The row names its business itself in betrieb_id, which ends the climb in ausdruck at once. What
// a restricted user may do with a row whose betrieb_id is NULL or 0 is decided by ohne: Geteilt
// lets him read and change it, NurLesen read it, NurUnbeschraenkt neither.
Tabellenart betrieb(std::string_view t, O ohne = O::Geteilt) { return {t, A::Betrieb, "betrieb_id", "", "", ohne, {}}; }
// A child that has the business of its parent row.
Tabellenart kind(std::string_view t, std::string_view spalte, std::string_view eltern, O ohne = O::Geteilt) {
  // The empty business column sends ausdruck and bindung on to the parent. The value of ohne is
  // read from the child's own entry and not taken over from the parent, so a child of a
  // NurUnbeschraenkt table has to repeat it, as the children of bank_accounts do; otherwise its
  // rows without a business would be open to restricted users.
  return {t, A::Betrieb, "", spalte, eltern, ohne, {}};
}
// Master data shared by the businesses: restricted users may change it, and no business condition
// is put on it. Each query in nutzung takes the id of the row as its one parameter and gives the
// businesses whose records use that row.
Tabellenart stamm(std::string_view t, std::vector<std::string_view> nutzung = {}) {
  return {t, A::Stamm, "", "", "", O::Geteilt, std::move(nutzung)};
}
Tabellenart stammKind(std::string_view t, std::string_view spalte, std::string_view eltern,
                      std::vector<std::string_view> nutzung = {}) {
  // The parent named here feeds VerweisTabellen; it is not climbed to find a business, because
  // betriebseigen throws for this kind first.
  return {t, A::Stamm, "", spalte, eltern, O::Geteilt, std::move(nutzung)};
}
// Settings of the whole installation: a restricted user reads them but changes none, apart from
// rows that an alltag condition names. Entries that need such a condition or a choice of their own
// are written out in full in the list.
Tabellenart einrichtung(std::string_view t) { return {t, A::Einrichtung, "", "", "", O::Geteilt, {}}; }
// The program's own records, which BeschraenktAenderbar and NichtAenderbarAbfrage refuse to a
// restricted user without looking at the row.
Tabellenart intern(std::string_view t) { return {t, A::Intern, "", "", "", O::Geteilt, {}}; }

// Bank accounts carry no business column: an account belongs to the
// businesses that name it (main bank account or its ledger account), that
// list its ledger account as theirs, or whose PayPal account or payment
// method books to it. {a} is the alias of the account row, {ids} the list of
// businesses.
constexpr std::string_view kBankkontoBindung =
    "(EXISTS (SELECT 1 FROM `betriebe` bb WHERE bb.`id` IN ({ids}) AND (bb.`main_db_bank_account_id` = {a}.`id` OR "
    "bb.`main_db_bank_chart_account_id` = {a}.`chart_account_id`)) OR EXISTS (SELECT 1 FROM `betrieb_chart_accounts` "
    "bx WHERE bx.`chart_account_id` = {a}.`chart_account_id` AND bx.`betrieb_id` IN ({ids})) OR EXISTS (SELECT 1 "
    "FROM `paypal_accounts` bp WHERE bp.`bank_account_id` = {a}.`id` AND bp.`betrieb_id` IN ({ids})) OR EXISTS "
    "(SELECT 1 FROM `betrieb_payment_methods` bm WHERE bm.`main_db_bank_account_id` = {a}.`id` AND bm.`betrieb_id` "
    "IN ({ids})))";

std::string ersetzt(std::string_view muster, std::string_view alias, std::string_view ids);

// A ledger account belongs to the installation, but one kept for other
// businesses is not a restricted user's to see or book on: an account
// assigned to businesses (betrieb_chart_accounts) only to others, or the
// ledger account of a bank account tied to a business but to none of his.
std::string sachkontoWahl(const std::string& a, const std::string& ids) {
  // Two reasons to refuse, either is enough. With an account assigned to businesses 3 and 5, a
  // user of 5 finds a row in cy, so the first does not apply; for a user of 7 cy is empty and the
  // account is refused. The second asks the same of bank accounts: kx looks for a tie to any
  // business, by giving the whole of betriebe as the list, and ky for a tie to his own. An account
  // with no assignment and no tied bank account passes both.
  return "NOT ((EXISTS (SELECT 1 FROM `betrieb_chart_accounts` cx WHERE cx.`chart_account_id` = " + a +
         ".`id`) AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` cy WHERE cy.`chart_account_id` = " + a +
         ".`id` AND cy.`betrieb_id` IN (" + ids + "))) OR (EXISTS (SELECT 1 FROM `bank_accounts` kx WHERE "
         "kx.`chart_account_id` = " + a + ".`id` AND " + ersetzt(kBankkontoBindung, "kx", "SELECT `id` FROM `betriebe`") +
         ") AND NOT EXISTS (SELECT 1 FROM `bank_accounts` ky WHERE ky.`chart_account_id` = " + a + ".`id` AND " +
         ersetzt(kBankkontoBindung, "ky", ids) + ")))";
}

// A table missing here makes ArtDerTabelle throw, so a new table needs its entry before any
// condition can be built for it. The parent of a kind entry must itself be a table of a business,
// or betriebseigen throws once a condition is built. A chain of parents must also come to an end,
// at a business column or at an entry without a parent, since the recursion follows it until then.
std::vector<Tabellenart> deklarationen() {
  std::vector<Tabellenart> v = {
      kind("appointment_employees", "appointment_id", "erp_appointments"),
      kind("appointment_vehicles", "appointment_id", "erp_appointments"),
      betrieb("asset_depreciations"),
      kind("asset_valuations", "asset_id", "assets"),
      betrieb("assets"),
      intern("audit_log"),
      intern("backup_log"),
      // the kept totals of each account's postings, reached as the account
      kind("bank_account_totals", "bank_account_id", "bank_accounts", O::NurUnbeschraenkt),
      // the business by kBankkontoBindung; an account no business names is
      // reached only without restriction
      {"bank_accounts", A::Betrieb, "", "", "", O::NurUnbeschraenkt, {}},
      kind("bank_import_dismissed", "bank_account_id", "bank_accounts", O::NurUnbeschraenkt),
      kind("bank_import_laeufe", "bank_account_id", "bank_accounts", O::NurUnbeschraenkt),
      kind("bank_import_laufzeilen", "lauf_id", "bank_import_laeufe", O::NurUnbeschraenkt),
      betrieb("bank_import_rules", O::NurLesen),
      kind("bank_import_transactions", "import_id", "bank_imports", O::NurUnbeschraenkt),
      kind("bank_import_zaehler", "import_id", "bank_imports", O::NurUnbeschraenkt),
      kind("bank_imports", "bank_account_id", "bank_accounts", O::NurUnbeschraenkt),
      einrichtung("base_interest_rates"),
      einrichtung("betrieb_blocked_accounts"),
      betrieb("betrieb_chart_accounts"),
      betrieb("betrieb_contracts"),
      betrieb("betrieb_euer_accounts"),
      betrieb("betrieb_euer_accounts_jahre"),
      betrieb("betrieb_hourly_rates"),
      betrieb("betrieb_menu_items"),
      betrieb("betrieb_payment_methods"),
      betrieb("betrieb_per_diems"),
      betrieb("betrieb_premise_costs"),
      betrieb("betrieb_premise_documents"),
      betrieb("betrieb_premises"),
      betrieb("betrieb_tax_schemes"),
      betrieb("betrieb_travel_costs"),
      betrieb("betrieb_vat_accounts"),
      betrieb("betrieb_vehicles"),
      // a business is its own: its form belongs to it; creating and deleting
      // businesses is for users without restriction (the routes say so)
      {"betriebe", A::Betrieb, "id", "", "", O::Geteilt, {}},
      intern("booking_corrections"),
      betrieb("booking_totals"),
      kind("booking_transfers", "booking_id", "bookings"),
      betrieb("bookings"),
      // picked by a restricted user as sachkontoWahl says; the personal
      // accounts of customers and suppliers come with the shared master
      // data, whichever business gives them their number (a new customer
      // gets his at once)
      {"chart_of_accounts", A::Einrichtung, "", "", "", O::Geteilt, {}, sachkontoWahl,
       "({a}.`id` IN (SELECT `debitor_account_id` FROM `customers` WHERE `debitor_account_id` IS NOT NULL) OR "
       "{a}.`id` IN (SELECT `creditor_account_id` FROM `contacts` WHERE `creditor_account_id` IS NOT NULL))"},
      stammKind("contact_sepa_mandates", "contact_id", "contacts"),
      stammKind("contact_vat_ids", "contact_id", "contacts"),
      stamm("contacts", {"SELECT `betrieb_id` FROM `incoming_invoices` WHERE `contact_id` = ?",
                         "SELECT `betrieb_id` FROM `assets` WHERE `supplier_contact_id` = ?",
                         "SELECT `betrieb_id` FROM `vendor_mappings` WHERE `contact_id` = ?",
                         "SELECT `betrieb_id` FROM `shipping_shipments` WHERE `contact_id` = ?"}),
      einrichtung("cost_centers"),
      stammKind("customer_addresses", "customer_id", "customers"),
      stammKind("customer_discounts", "customer_id", "customers"),
      einrichtung("customer_group_hourly_rates"),
      einrichtung("customer_group_prices"),
      einrichtung("customer_group_travel_costs"),
      einrichtung("customer_groups"),
      stammKind("customer_hourly_rates", "customer_id", "customers",
                {"SELECT p.`betrieb_id` FROM `erp_project_rates` r JOIN `erp_projects` p ON p.`id` = r.`project_id` "
                 "WHERE r.`source_customer_rate_id` = ?"}),
      stammKind("customer_product_prices", "customer_id", "customers"),
      betrieb("customer_sepa_mandates", O::NurLesen),
      stammKind("customer_travel_costs", "customer_id", "customers"),
      stamm("customers", {"SELECT `betrieb_id` FROM `documents` WHERE `customer_id` = ?",
                          "SELECT `betrieb_id` FROM `erp_projects` WHERE `customer_id` = ?",
                          "SELECT `betrieb_id` FROM `subscriptions` WHERE `customer_id` = ?",
                          "SELECT `betrieb_id` FROM `rental_contracts` WHERE `customer_id` = ?",
                          "SELECT `betrieb_id` FROM `gaeb_lvs` WHERE `customer_id` = ?",
                          "SELECT `betrieb_id` FROM `customer_sepa_mandates` WHERE `customer_id` = ?"}),
      stammKind("customers_contacts", "customer_id", "customers"),
      intern("datenstand"),
      einrichtung("dms_document_categories"),
      kind("dms_document_versions", "document_id", "dms_documents"),
      betrieb("dms_documents"),
      betrieb("document_attachments"),
      kind("document_down_payments", "final_document_id", "documents"),
      kind("document_item_returns", "document_id", "documents"),
      kind("document_item_stock", "document_item_id", "document_items"),
      kind("document_items", "document_id", "documents"),
      kind("document_items_sources", "document_item_id", "document_items"),
      kind("document_number_parts", "document_id", "documents"),
      betrieb("document_totals"),
      betrieb("documents"),
      kind("dunning_blocks", "document_id", "documents"),
      kind("dunnings", "document_id", "documents"),
      kind("employee_absences", "employee_id", "employees", O::NurUnbeschraenkt),
      intern("employee_group_lock"),
      betrieb("employees", O::NurUnbeschraenkt),
      // the SumUp key of a business is kept by that business's own page
      {"encrypted_credentials", A::Einrichtung, "", "", "", O::Geteilt, {}, nullptr,
       "{a}.`service_name` LIKE 'sumup_api_%'"},
      betrieb("erp_appointments"),
      kind("erp_project_documents", "project_id", "erp_projects"),
      kind("erp_project_entries", "project_id", "erp_projects"),
      kind("erp_project_notes", "project_id", "erp_projects"),
      kind("erp_project_product_prices", "project_id", "erp_projects"),
      kind("erp_project_rates", "project_id", "erp_projects"),
      betrieb("erp_projects"),
      // reference rates the program fetches, the same for every business
      intern("exchange_rates"),
      einrichtung("fiscal_years"),
      kind("gaeb_lv_items", "lv_id", "gaeb_lvs"),
      betrieb("gaeb_lvs"),
      kind("goods_receipts", "warehouse_id", "warehouses"),
      intern("import_commit_rows"),
      kind("incoming_down_payment_links", "final_invoice_id", "incoming_invoices"),
      kind("incoming_down_payment_set_offs", "link_id", "incoming_down_payment_links"),
      kind("incoming_invoice_items", "incoming_invoice_id", "incoming_invoices"),
      kind("incoming_invoice_parts", "invoice_id", "incoming_invoices"),
      kind("incoming_invoice_taxes", "incoming_invoice_id", "incoming_invoices"),
      betrieb("incoming_invoices"),
      betrieb("incoming_open_totals"),
      intern("job_leases"),
      kind("mail_auto_attachment_log", "rule_id", "mail_auto_attachments"),
      betrieb("mail_auto_attachments", O::NurLesen),
      betrieb("newsletter_campaigns"),
      kind("newsletter_files", "campaign_id", "newsletter_campaigns"),
      kind("newsletter_recipients", "campaign_id", "newsletter_campaigns"),
      // the positions 1 to 40 the parts of the documents' numbers are cut at
      intern("number_part_positions"),
      betrieb("number_sequences"),
      betrieb("open_due_sums"),
      betrieb("open_due_totals"),
      kind("payments", "document_id", "documents"),
      betrieb("paypal_accounts", O::NurUnbeschraenkt),
      kind("paypal_import_transactions", "paypal_account_id", "paypal_accounts", O::NurUnbeschraenkt),
      kind("paypal_imports", "paypal_account_id", "paypal_accounts", O::NurUnbeschraenkt),
      kind("payroll_export_lines", "export_id", "payroll_exports"),
      betrieb("payroll_exports"),
      betrieb("payroll_settings"),
      betrieb("payroll_wage_types"),
      einrichtung("pdf_templates"),
      betrieb("platform_prices"),
      betrieb("pop3_accounts"),
      kind("pop3_fetch_attachments", "pop3_fetch_log_id", "pop3_fetch_log"),
      kind("pop3_fetch_log", "pop3_account_id", "pop3_accounts"),
      betrieb("position_text_blocks"),
      einrichtung("price_lists"),
      stammKind("product_attribute_values", "attribute_id", "product_attributes"),
      stamm("product_attributes"),
      stamm("product_categories"),
      stammKind("product_category_links", "product_id", "products"),
      stammKind("product_images", "product_id", "products"),
      kind("product_storage_locations", "warehouse_id", "warehouses"),
      stammKind("product_suppliers", "product_id", "products"),
      stammKind("product_variant_attributes", "variant_id", "product_variants"),
      stammKind("product_variants", "product_id", "products",
                {"SELECT d.`betrieb_id` FROM `document_items` i JOIN `documents` d ON d.`id` = i.`document_id` WHERE "
                 "i.`variant_id` = ?",
                 "SELECT `betrieb_id` FROM `platform_prices` WHERE `variant_id` = ?",
                 "SELECT w.`betrieb_id` FROM `stock_levels` l JOIN `warehouses` w ON w.`id` = l.`warehouse_id` WHERE "
                 "l.`variant_id` = ? AND l.`quantity` <> 0"}),
      stamm("products", {"SELECT d.`betrieb_id` FROM `document_items` i JOIN `documents` d ON d.`id` = i.`document_id` "
                         "JOIN `product_variants` v ON v.`id` = i.`variant_id` WHERE v.`product_id` = ?",
                         "SELECT p.`betrieb_id` FROM `platform_prices` p JOIN `product_variants` v ON v.`id` = "
                         "p.`variant_id` WHERE v.`product_id` = ?",
                         "SELECT w.`betrieb_id` FROM `stock_levels` l JOIN `warehouses` w ON w.`id` = l.`warehouse_id` "
                         "JOIN `product_variants` v ON v.`id` = l.`variant_id` WHERE v.`product_id` = ? AND "
                         "l.`quantity` <> 0"}),
      kind("project_acceptances", "project_id", "erp_projects"),
      kind("project_change_orders", "project_id", "erp_projects"),
      kind("project_invoice_items", "document_id", "documents"),
      kind("project_measurement_lines", "measurement_id", "project_measurements"),
      kind("project_measurements", "project_id", "erp_projects"),
      kind("project_milestones", "project_id", "erp_projects"),
      kind("project_reports", "project_id", "erp_projects"),
      betrieb("project_templates"),
      // a provision belongs to the business it was formed in; one without a
      // business is the installation's, kept by users without restriction
      betrieb("provisions", O::NurUnbeschraenkt),
      kind("receipts", "booking_id", "bookings"),
      betrieb("recurring_bookings"),
      betrieb("rental_articles"),
      betrieb("rental_contracts"),
      kind("rental_deposit_bookings", "contract_id", "rental_contracts"),
      kind("rental_items", "article_id", "rental_articles"),
      kind("rental_lines", "contract_id", "rental_contracts"),
      betrieb("rental_settings"),
      kind("rental_settlements", "contract_id", "rental_contracts"),
      kind("rental_tariffs", "article_id", "rental_articles"),
      einrichtung("roles"),
      intern("schema_migrations"),
      kind("sepa_export_items", "export_id", "sepa_exports", O::NurUnbeschraenkt),
      kind("sepa_exports", "bank_account_id", "bank_accounts", O::NurUnbeschraenkt),
      kind("sepa_requests", "bank_account_id", "bank_accounts", O::NurUnbeschraenkt),
      // the locks of the personal account numbers, the record of the last
      // PDF signature and the cron address (made when the scheduler page
      // first shows it) are kept by the program for every user's work; so
      // are the counters every business draws from (booking and receipt
      // numbers, the dunning numbers' lock), the preset of a business's
      // receipt export (by the business's id, which its page checks) and
      // each user's own place of the quick bar (by the user's id)
      {"settings", A::Einrichtung, "", "", "", O::Geteilt, {}, nullptr,
       "({a}.`key` IN ('debitor_nummer_sperre', 'kreditor_nummer_sperre', 'backup_cron_token', "
       "'booking_number_next', 'dunning_number_lock') OR {a}.`key` LIKE 'pdf_signature_last_%' OR {a}.`key` LIKE "
       "'receipt_number_next_%' OR {a}.`key` LIKE 'paper_receipt_number_next_%' OR {a}.`key` LIKE "
       "'belegexport_vorgabe_%' OR {a}.`key` LIKE 'schnellleiste_%')"},
      betrieb("shipping_carriers"),
      betrieb("shipping_label_claims"),
      betrieb("shipping_shipments"),
      kind("shop_category_mapping", "shop_connection_id", "shop_connections"),
      betrieb("shop_connections"),
      kind("shop_customer_mapping", "shop_connection_id", "shop_connections"),
      kind("shop_invoice_uploads", "shop_connection_id", "shop_connections"),
      kind("shop_orders", "shop_connection_id", "shop_connections"),
      kind("shop_product_mapping", "shop_connection_id", "shop_connections"),
      kind("shop_stock_pending", "shop_connection_id", "shop_connections"),
      kind("stock_batches", "warehouse_id", "warehouses"),
      kind("stock_bin_levels", "warehouse_id", "warehouses"),
      kind("stock_levels", "warehouse_id", "warehouses"),
      kind("stock_movement_receipts", "movement_id", "stock_movements"),
      kind("stock_movements", "warehouse_id", "warehouses"),
      kind("stock_serials", "warehouse_id", "warehouses"),
      kind("subscription_history", "subscription_id", "subscriptions"),
      kind("subscription_invoice_items", "subscription_id", "subscriptions"),
      betrieb("subscription_product_categories"),
      betrieb("subscription_products"),
      betrieb("subscriptions"),
      betrieb("sumup_config"),
      betrieb("sumup_imports"),
      betrieb("sumup_transactions"),
      kind("task_comments", "task_id", "tasks", O::NurUnbeschraenkt),
      kind("task_documents", "task_id", "tasks", O::NurUnbeschraenkt),
      intern("task_file_cleanup"),
      kind("task_links", "task_id", "tasks", O::NurUnbeschraenkt),
      betrieb("tasks", O::NurUnbeschraenkt),
      kind("tax_advisor_transfer_log", "transfer_id", "tax_advisor_transfers"),
      betrieb("tax_advisor_transfers"),
      betrieb("tax_rates", O::NurLesen),
      kind("time_clock_entries", "employee_id", "employees", O::NurUnbeschraenkt),
      einrichtung("units"),
      einrichtung("user_betrieb_access"),
      intern("user_dismissed_hints"),
      intern("user_sessions"),
      // the user pages add their own rule: a restricted administrator
      // manages the users of his own businesses within his own rights
      einrichtung("users"),
      betrieb("vat_return_history"),
      betrieb("vat_returns"),
      betrieb("vendor_mappings"),
      kind("warehouse_bins", "warehouse_id", "warehouses"),
      betrieb("warehouses"),
      intern("webauthn_credentials"),
  };
  // TabellenartVon searches by halves and relies on this order, so entries may be written above in
  // any order.
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.tabelle < b.tabelle; });
  return v;
}

// Adds the backticks and escapes nothing, so names have to come from the declarations. The callers
// here pass fields of a Tabellenart, not the table name they were given.
std::string quote(std::string_view n) { return "`" + std::string(n) + "`"; }

// Fills {a} and {ids} in a pattern. A pattern that lacks one of them is left as it is there, which
// is why callers pass an empty text for a mark already filled or not used.
std::string ersetzt(std::string_view muster, std::string_view alias, std::string_view ids) {
  std::string out(muster);
  // The search goes on behind the inserted text, not at its start. That lets bindung put "{ids}"
  // in for "{ids}" to keep the mark for later: searching from the start of the insertion would
  // find it again without end.
  for (auto [von, nach] : {std::pair<std::string_view, std::string_view>{"{a}", alias}, {"{ids}", ids}})
    for (size_t i = out.find(von); i != std::string::npos; i = out.find(von, i + nach.size()))
      out.replace(i, von.size(), nach);
  return out;
}

// The gate before any climb: an undeclared table throws in ArtDerTabelle, a table of another kind
// here. Code behind it can count on the kind being Betrieb.
const Tabellenart& betriebseigen(std::string_view tabelle) {
  const Tabellenart& t = ArtDerTabelle(tabelle);
  if (t.art != A::Betrieb) throw Error("Tabelle " + std::string(tabelle) + " gehört keinem Betrieb");
  return t;
}

// Whether the row's business is found only through a tie (a table on its
// chain of parents has no business column: the bank accounts).
bool ueberBindung(const Tabellenart& t) {
  if (!t.betriebSpalte.empty()) return false;
  // Neither a business column nor a parent: the business can be found only by the tie. In the list
  // this is bank_accounts.
  if (t.elternTabelle.empty()) return true;
  // The answer is that of the top of the chain. bank_import_laufzeilen goes to bank_import_laeufe
  // and on to bank_accounts, so true; document_item_stock goes to document_items and on to
  // documents, which has betrieb_id, so false.
  return ueberBindung(betriebseigen(t.elternTabelle));
}

// The business of the row under the alias, through its parents; the depth
// names the aliases of the sub-selects.
std::string ausdruck(const Tabellenart& t, const std::string& alias, int tiefe) {
  if (!t.betriebSpalte.empty()) return alias + "." + quote(t.betriebSpalte);
  // A tie can name several businesses, so there is no single value to select. Without this check
  // the climb would look up a parent with an empty name and fail with a message that does not name
  // the table.
  if (ueberBindung(t)) throw Error("Tabelle " + std::string(t.tabelle) + ": Betrieb nur über ihre Bindung");
  const Tabellenart& e = betriebseigen(t.elternTabelle);
  const std::string p = "e" + std::to_string(tiefe);
  // For document_item_stock under the alias z, the outer select reads document_items as e0, where
  // e0.id = z.document_item_id, and the inner one documents as e1, where e1.id = e0.document_id,
  // giving e1.betrieb_id. Each level needs its own alias: with the same one twice, the inner
  // condition would compare the inner table with itself.
  return "(SELECT " + ausdruck(e, p, tiefe + 1) + " FROM " + quote(e.tabelle) + " " + p + " WHERE " + p + ".`id` = " +
         alias + "." + quote(t.elternSpalte) + ")";
}

// The row's tie to the listed businesses as a condition ("{ids}" left in
// place for the list).
std::string bindung(const Tabellenart& t, const std::string& alias, int tiefe) {
  // With a business column somewhere up the chain, the tie is a plain comparison of that one value
  // with the list.
  if (!ueberBindung(t)) return ausdruck(t, alias, tiefe) + " IN ({ids})";
  // The alias goes in now, because each level has its own; the list stays open, because the
  // callers fill it differently, with ids or with a select over betriebe.
  if (t.elternTabelle.empty()) return ersetzt(kBankkontoBindung, alias, "{ids}");
  const Tabellenart& e = betriebseigen(t.elternTabelle);
  const std::string p = "e" + std::to_string(tiefe);
  // A child is tied as its parent is. For bank_imports under z this asks for a row e0 of
  // bank_accounts with e0.id = z.bank_account_id that meets kBankkontoBindung; for deeper tables
  // the EXISTS are nested.
  return "EXISTS (SELECT 1 FROM " + quote(e.tabelle) + " " + p + " WHERE " + p + ".`id` = " + alias + "." +
         quote(t.elternSpalte) + " AND " + bindung(e, p, tiefe + 1) + ")";
}

// A row that no business owns: its business is NULL or 0, or (for rows
// found through a tie) it is tied to no business at all.
std::string ohneBetrieb(const Tabellenart& t, const std::string& alias) {
  // With all businesses as the list, the tie holds for a row that any business names, and its
  // negation leaves those that none does. The alias is already in place, so an empty one is
  // passed.
  if (ueberBindung(t)) return "NOT (" + ersetzt(bindung(t, alias, 0), "", "SELECT `id` FROM `betriebe`") + ")";
  // COALESCE turns NULL into 0, so both ways of having no business meet one comparison. A plain "=
  // 0" would be NULL for a NULL business and would not match.
  return "COALESCE(" + ausdruck(t, alias, 0) + ", 0) = 0";
}

}  // namespace

const std::vector<Tabellenart>& Tabellenarten() {
  // Built at the first call and unchanged from then on, so the pointers and references handed out
  // by TabellenartVon and ArtDerTabelle stay valid while the program runs.
  static const std::vector<Tabellenart> v = deklarationen();
  return v;
}

const Tabellenart* TabellenartVon(std::string_view tabelle) {
  const auto& v = Tabellenarten();
  auto it = std::lower_bound(v.begin(), v.end(), tabelle, [](const Tabellenart& a, std::string_view t) {
    return a.tabelle < t;
  });
  // The search stops at the first name not smaller than the one sought, which may be the next
  // table, so the name has to be compared as well. An undeclared table gives nullptr.
  return it != v.end() && it->tabelle == tabelle ? &*it : nullptr;
}

// For callers that cannot go on without a kind: an undeclared table is an error here instead of
// counting as open or closed.
const Tabellenart& ArtDerTabelle(std::string_view tabelle) {
  if (const Tabellenart* t = TabellenartVon(tabelle)) return *t;
  throw Error("Tabelle ohne Datenart: " + std::string(tabelle));
}

// The one parameter is the id of the row. No row in the result means there is no such id; a NULL
// or 0 in it means the row has no business. Tables tied through bank accounts throw, as ausdruck
// has no single value for them.
std::string BetriebAbfrage(std::string_view tabelle) {
  const Tabellenart& t = betriebseigen(tabelle);
  return "SELECT " + ausdruck(t, "t", 0) + " FROM " + quote(t.tabelle) + " t WHERE t.`id` = ?";
}

// The same value as in BetriebAbfrage, for use inside a larger statement that has the table under
// the given alias. The sub-selects take the names e0, e1 and so on, so the alias should not be one
// of these.
std::string BetriebAusdruck(std::string_view tabelle, std::string_view alias) {
  return ausdruck(betriebseigen(tabelle), std::string(alias), 0);
}

std::string ZeileErlaubtAbfrage(std::string_view tabelle, const std::vector<int64_t>& ids) {
  const Tabellenart& t = ArtDerTabelle(tabelle);
  // When AuswahlBeschraenkt is false the kind is not Betrieb, so this call does not return.
  if (!AuswahlBeschraenkt(t)) betriebseigen(tabelle);  // throws: every row is everybody's
  // Gives the condition itself as a column, not the row. It can be NULL: a row of tasks whose
  // betrieb_id is NULL compares as NULL with the list, and no second branch makes it true. Callers
  // have to take NULL as a refusal.
  return "SELECT " + AuswahlBedingung(tabelle, "z", true, ids) + " FROM " + quote(t.tabelle) + " z WHERE z.`id` = ?";
}

// The rows of a table that stay open to a restricted user for everyday work although the table as
// a whole is not his to change. NichtAenderbarAbfrage and BeschraenktAenderbar do not look at this
// condition, so a caller has to bring the two together.
std::string AlltagBedingung(std::string_view tabelle, std::string_view alias) {
  const Tabellenart& t = ArtDerTabelle(tabelle);
  // No exception declared means no row, not all rows.
  if (t.alltag.empty()) return "1=0";
  return ersetzt(t.alltag, alias, "");
}

// True also for chart_of_accounts, which belongs to the installation but limits the choice by its
// own function.
bool AuswahlBeschraenkt(const Tabellenart& t) { return t.art == A::Betrieb || t.auswahl != nullptr; }

std::string AuswahlBedingung(std::string_view tabelle, std::string_view alias, bool beschraenkt,
                             const std::vector<int64_t>& ids) {
  const Tabellenart& t = ArtDerTabelle(tabelle);
  // Decided after the lookup, so an undeclared table throws even for a user without restriction.
  if (!beschraenkt || !AuswahlBeschraenkt(t)) return "1=1";
  if (t.art == A::Betrieb) return BetriebBedingung(tabelle, alias, beschraenkt, ids);
  // With no businesses the list becomes NULL. "IN (NULL)" matches nothing, so in sachkontoWahl the
  // search for his own assignments comes up empty: accounts assigned to some business are refused,
  // while unassigned ones without a tied bank account can still be picked.
  return "(" + t.auswahl(std::string(alias), ids.empty() ? std::string("NULL") : db::zahlenText(ids)) + ")";
}

// Asks for the ids that fail, so an empty result means that no existing row was refused. An id
// without a row does not come back either. The caller binds exactly anzahl row ids, in the order
// of the placeholders.
std::string NichtWaehlbarAbfrage(std::string_view tabelle, const std::vector<int64_t>& ids, size_t anzahl) {
  const Tabellenart& t = ArtDerTabelle(tabelle);
  std::string platz;
  // A count of 3 gives "?, ?, ?".
  for (size_t i = 0; i < anzahl; ++i) platz += i ? ", ?" : "?";
  // For a count of 0 the list is NULL: the statement stays valid, needs no parameter and finds no
  // row.
  if (platz.empty()) platz = "NULL";
  // a condition that is NULL for a row (a child whose parent is gone) is no
  // permission either
  return "SELECT z.`id` FROM " + quote(t.tabelle) + " z WHERE z.`id` IN (" + platz + ") AND NOT COALESCE(" +
         AuswahlBedingung(tabelle, "z", true, ids) + ", 0)";
}

// Like NichtWaehlbarAbfrage, but for changing, which is stricter: an account of the installation
// may be picked and still not be changed, and a row without a business may be open for reading
// alone.
std::string NichtAenderbarAbfrage(std::string_view tabelle, const std::vector<int64_t>& ids, size_t anzahl) {
  const Tabellenart& t = ArtDerTabelle(tabelle);
  std::string platz;
  for (size_t i = 0; i < anzahl; ++i) platz += i ? ", ?" : "?";
  if (platz.empty()) platz = "NULL";
  std::string bedingung;
  switch (t.art) {
    case A::Stamm:
      // The condition says what is allowed and is negated below, so "1=1" reports no id and "1=0"
      // reports each one that exists.
      bedingung = "1=1";
      break;
    case A::Einrichtung:
    case A::Intern:
      bedingung = "1=0";
      break;
    case A::Betrieb: {
      const std::string eigene = ids.empty() ? std::string("1=0") : ersetzt(bindung(t, "z", 0), "", db::zahlenText(ids));
      // Only Geteilt opens the rows without a business here. BetriebBedingung opens them for
      // NurLesen too, so a tax_rates row without a business can be read by a restricted user but
      // comes back from this query as not changeable.
      bedingung = t.ohne == O::Geteilt ? "(" + eigene + " OR " + ohneBetrieb(t, "z") + ")" : "(" + eigene + ")";
      break;
    }
  }
  return "SELECT z.`id` FROM " + quote(t.tabelle) + " z WHERE z.`id` IN (" + platz + ") AND NOT COALESCE(" +
         bedingung + ", 0)";
}

// Gives the tables a column of this name may point to, whatever table the column is in. One name
// can lead to several: document_id points to dms_documents from the versions and to documents from
// the items, so both are returned. A name that is not known gives an empty list.
const std::vector<std::string>& VerweisTabellen(std::string_view spalte) {
  // Read once from the carried reference; a broken archive ends the process
  // at start already.
  static const std::map<std::string, std::vector<std::string>, std::less<>> verweise = [] {
    // std::less<> lets the search below take the string_view as it is, without making a string of
    // it first.
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    auto dazu = [&](const std::string& spalte, const std::string& tabelle) {
      auto& v = out[spalte];
      // The same column and target turn up in many tables and in both sources; each target is kept
      // once.
      if (std::find(v.begin(), v.end(), tabelle) == v.end()) v.push_back(tabelle);
    };
    // Foreign keys over several columns are passed over, because a single column name does not say
    // where they lead.
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& fk : t.FKs)
        if (fk.Columns.size() == 1) dazu(fk.Columns.front(), fk.RefTable);
    // The declared parents are added too, so a parent column counts even where the reference has
    // no foreign key for it.
    for (const auto& d : Tabellenarten())
      if (!d.elternSpalte.empty()) dazu(std::string(d.elternSpalte), std::string(d.elternTabelle));
    // Sorted, so the result does not depend on the order in which the two sources were read.
    for (auto& [spalte, v] : out) std::sort(v.begin(), v.end());
    return out;
  }();
  // A static empty list, because the function returns a reference that has to outlive the call.
  static const std::vector<std::string> keine;
  auto it = verweise.find(spalte);
  return it == verweise.end() ? keine : it->second;
}

std::string BetriebBedingung(std::string_view tabelle, std::string_view alias, bool beschraenkt,
                             const std::vector<int64_t>& ids) {
  // Comes before the check of the kind: without restriction a table that belongs to no business
  // passes as well, with restriction it throws.
  if (!beschraenkt) return "1=1";
  const Tabellenart& t = betriebseigen(tabelle);
  const std::string a(alias);
  // No businesses means no rows of his own. The list is not left empty, because MariaDB does not
  // accept "IN ()".
  std::string eigene = ids.empty() ? std::string("1=0") : ersetzt(bindung(t, a, 0), "", db::zahlenText(ids));
  if (t.ohne == O::NurUnbeschraenkt) return "(" + eigene + ")";
  // For bookings under the alias b and the businesses 3 and 5, this lets through rows whose
  // betrieb_id is 3 or 5 and those where it is NULL or 0. The brackets around the whole are
  // needed, as callers join it to other conditions with AND, which binds tighter than OR.
  return "(" + eigene + " OR " + ohneBetrieb(t, a) + ")";
}

// The bare tie, without the rows that have no business, whatever the entry says about them. The
// list is SQL text and goes in unchanged, so it can be ids or a sub-select.
std::string BindungAn(std::string_view tabelle, std::string_view alias, std::string_view ids) {
  return "(" + ersetzt(bindung(betriebseigen(tabelle), std::string(alias), 0), "", ids) + ")";
}

// Decides for a row whose business is already known what NichtAenderbarAbfrage decides in SQL; the
// two have to be changed together.
bool BeschraenktAenderbar(const Tabellenart& t, int64_t betrieb, const std::vector<int64_t>& ids) {
  switch (t.art) {
    case A::Stamm:
      return true;
    case A::Einrichtung:
    case A::Intern:
      return false;
    case A::Betrieb:
      break;
  }
  // 0 or less stands for a row without a business. It is settled before the list is searched, so a
  // 0 among the ids would open nothing.
  if (betrieb <= 0) return t.ohne == O::Geteilt;
  return std::find(ids.begin(), ids.end(), betrieb) != ids.end();
}

// The reading side of BeschraenktAenderbar. For a row without a business: bookings (Geteilt) can
// be read and changed, tax_rates (NurLesen) read only, tasks (NurUnbeschraenkt) neither. With the
// businesses 3 and 5, a row of 5 is open in both and a row of 7 in neither.
bool BeschraenktLesbar(const Tabellenart& t, int64_t betrieb, const std::vector<int64_t>& ids) {
  // Tables of the other three kinds have no business to compare, so this function sets no limit on
  // reading them; limits on picking, such as that of sachkontoWahl, are not applied here.
  if (t.art != A::Betrieb) return true;
  if (betrieb <= 0) return t.ohne != O::NurUnbeschraenkt;
  return std::find(ids.begin(), ids.end(), betrieb) != ids.end();
}

}  // namespace kh::schema
