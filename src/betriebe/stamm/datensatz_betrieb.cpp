/*
 * Answers which business a record belongs to, which parent it has, and whether a caller limited to
 * some businesses may pick or change it. The first half starts from a record kind: fixed maps turn
 * it into a table or a ready statement, and an unlisted kind throws instead of being let through.
 * The second half starts from a table name and a BetriebFreigabe and lets the table's declaration
 * in the schema supply the SQL condition. Most of those checks return early for an unrestricted
 * caller. The maps are built once on first use and shared afterwards; nothing else is kept between
 * calls.
 */
#include "betriebe/stamm/datensatz_betrieb.h"

#include <algorithm>
#include <map>

#include "betriebe/stamm/betriebe_zahl.h"
#include "betriebe/stamm/zugriff.h"
#include "common/error.h"
#include "schema/datenarten.h"

namespace kh::betriebe {

// std::less<> lets find take a string_view without building a string. The table names are put into
// SQL text by DatensatzVorhanden, so they must remain fixed literals. The child kinds of
// ElternAbfragenJeArt are not listed here and are refused by functions that use this map.
const std::map<std::string, std::string, std::less<>>& TabelleJeArt() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"betrieb", "betriebe"},
      {"document", "documents"},
      {"booking", "bookings"},
      {"receipt", "receipts"},
      {"asset", "assets"},
      {"asset_valuation", "asset_valuations"},
      {"dauerbuchung", "recurring_bookings"},
      {"project", "erp_projects"},
      {"appointment", "erp_appointments"},
      {"task", "tasks"},
      {"project_template", "project_templates"},
      {"dms_document", "dms_documents"},
      {"gaeb_lv", "gaeb_lvs"},
      {"project_price", "erp_project_product_prices"},
      {"warehouse", "warehouses"},
      {"warehouse_bin", "warehouse_bins"},
      {"platform_price", "platform_prices"},
      {"goods_receipt", "goods_receipts"},
      {"tax_rate", "tax_rates"},
      {"contract", "betrieb_contracts"},
      {"vehicle", "betrieb_vehicles"},
      {"premise", "betrieb_premises"},
      {"premise_document", "betrieb_premise_documents"},
      {"premise_cost", "betrieb_premise_costs"},
      {"pop3_account", "pop3_accounts"},
      {"sepa_mandate", "customer_sepa_mandates"},
      {"paypal_account", "paypal_accounts"},
      {"tax_advisor_transfer", "tax_advisor_transfers"},
      {"bank_import_rule", "bank_import_rules"},
      {"subscription", "subscriptions"},
      {"subscription_product", "subscription_products"},
      {"subscription_category", "subscription_product_categories"},
      {"payment", "payments"},
      {"dunning", "dunnings"},
      {"incoming", "incoming_invoices"},
      {"newsletter", "newsletter_campaigns"},
      {"versand_anhang", "mail_auto_attachments"},
      {"vendor_mapping", "vendor_mappings"},
      {"shipment", "shipping_shipments"},
      {"carrier", "shipping_carriers"},
      {"shop", "shop_connections"},
      {"employee", "employees"},
      {"rental_article", "rental_articles"},
      {"rental_contract", "rental_contracts"},
      {"time_clock", "time_clock_entries"},
      {"payroll_export", "payroll_exports"},
      {"shop_customer_mapping", "shop_customer_mapping"},
      {"provision", "provisions"},
      // installation-wide configuration and shared master data named by id
      {"cost_center", "cost_centers"},
      {"unit", "units"},
      {"customer_group", "customer_groups"},
      {"chart_account", "chart_of_accounts"},
      {"role", "roles"},
      {"customer", "customers"},
      {"contact", "contacts"},
      {"product", "products"},
      {"product_variant", "product_variants"},
      {"customer_hourly_rate", "customer_hourly_rates"},
      {"customer_product_price", "customer_product_prices"},
      {"customer_discount", "customer_discounts"},
      {"customer_travel_cost", "customer_travel_costs"},
      {"customer_group_price", "customer_group_prices"},
      {"product_image", "product_images"},
      {"product_supplier", "product_suppliers"},
      {"product_category", "product_categories"},
      {"text_block", "position_text_blocks"},
      {"dms_category", "dms_document_categories"},
  };
  return m;
}

// Holds only the kinds whose table is declared as Datenart::Betrieb. For any other kind of
// TabelleJeArt, DatensatzVorhanden still answers, but BetriebDesDatensatzes throws.
const std::map<std::string, std::string, std::less<>>& BetriebAbfragenJeArt() {
  // The lambda runs once, on the first call, so the statements are derived from the declarations a
  // single time and a new business-owned kind needs only its entry in TabelleJeArt.
  static const std::map<std::string, std::string, std::less<>> m = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& [art, tabelle] : TabelleJeArt())
      if (schema::ArtDerTabelle(tabelle).art == schema::Datenart::Betrieb) out[art] = schema::BetriebAbfrage(tabelle);
    return out;
  }();
  return m;
}

// The kind is checked first, so an unknown one fails with its own name in the message before the
// schema is asked for a table.
const schema::Tabellenart& TabellenartDerArt(std::string_view kind) {
  auto it = TabelleJeArt().find(kind);
  if (it == TabelleJeArt().end()) throw Error("unbekannte Art " + std::string(kind));
  return schema::ArtDerTabelle(it->second);
}

// Child kind -> statement yielding its parent id.
const std::map<std::string, std::string, std::less<>>& ElternAbfragenJeArt() {
  // Each statement takes the child's id as its one parameter and yields the parent in the first
  // column. project_gaeb_item and project_beleg_anhang reach the project through a join.
  // project_task matches only tasks linked to a project, so a task linked to something else counts
  // as not found.
  static const std::map<std::string, std::string, std::less<>> m = {
      {"project_entry", "SELECT project_id FROM erp_project_entries WHERE id = ?"},
      {"employee_absence", "SELECT employee_id FROM employee_absences WHERE id = ?"},
      {"project_rate", "SELECT project_id FROM erp_project_rates WHERE id = ?"},
      {"project_note", "SELECT project_id FROM erp_project_notes WHERE id = ?"},
      {"project_document", "SELECT project_id FROM erp_project_documents WHERE id = ?"},
      {"project_task", "SELECT related_entity_id FROM tasks WHERE id = ? AND related_entity_type = 'project'"},
      {"project_milestone", "SELECT project_id FROM project_milestones WHERE id = ?"},
      {"project_report", "SELECT project_id FROM project_reports WHERE id = ?"},
      {"project_measurement", "SELECT project_id FROM project_measurements WHERE id = ?"},
      {"project_acceptance", "SELECT project_id FROM project_acceptances WHERE id = ?"},
      {"project_gaeb_lv", "SELECT project_id FROM gaeb_lvs WHERE id = ?"},
      {"project_gaeb_item", "SELECT l.project_id FROM gaeb_lv_items i JOIN gaeb_lvs l ON l.id = i.lv_id WHERE i.id = ?"},
      {"customer_mandate", "SELECT customer_id FROM customer_sepa_mandates WHERE id = ?"},
      {"document_attachment", "SELECT document_id FROM document_attachments WHERE id = ?"},
      {"document_item", "SELECT document_id FROM document_items WHERE id = ?"},
      {"measurement_line", "SELECT measurement_id FROM project_measurement_lines WHERE id = ?"},
      {"shop_order", "SELECT shop_connection_id FROM shop_orders WHERE id = ?"},
      {"project_beleg_anhang",
       "SELECT d.project_id FROM document_attachments a JOIN documents d ON d.id = a.document_id WHERE a.id = ?"},
  };
  return m;
}

namespace {

// Throws for an unknown kind, so a mistyped kind cannot pass as a record that was not found. The
// returned reference points into the map, which must outlive its use; both maps passed here are
// static.
const std::string& abfrage(const std::map<std::string, std::string, std::less<>>& m, std::string_view kind) {
  auto it = m.find(kind);
  if (it == m.end()) throw Error("unbekannte Art " + std::string(kind));
  return it->second;
}

}  // namespace


// Look at found before betriebID: the id is 0 both for a missing record and for a record without a
// business. A record of business 7 gives 7 and true.
DatensatzBetrieb BetriebDesDatensatzes(const db::DB& db, std::string_view kind, int64_t id) {
  auto row = db.queryOpt(abfrage(BetriebAbfragenJeArt(), kind), {id});
  if (!row) return {};
  return {row->opt<int64_t>(0).value_or(0), true};
}


// Covers every kind of TabelleJeArt, not just the business-owned ones. The table name has to be
// joined into the text because a placeholder can stand for a value but not for a name.
bool DatensatzVorhanden(const db::DB& db, std::string_view kind, int64_t id) {
  const auto& tabellen = TabelleJeArt();
  const auto it = tabellen.find(kind);
  if (it == tabellen.end()) throw Error("unbekannte Art " + std::string(kind));
  // the table's name comes from the fixed list above, never from a request
  return db.queryOpt("SELECT 1 FROM `" + it->second + "` WHERE `id` = ?", {id}).has_value();
}

// A missing child and a child without a parent give the same empty result. A caller that must tell
// them apart needs another query.
std::optional<int64_t> ElternDesDatensatzes(const db::DB& db, std::string_view kind, int64_t id) {
  auto row = db.queryOpt(abfrage(ElternAbfragenJeArt(), kind), {id});
  if (!row) return std::nullopt;
  return row->opt<int64_t>(0);
}

// Runs all five statements and joins their results without sorting or removing duplicates. A path
// that is the logo of business 3 and also the PDF of one of its documents yields 3 twice.
std::vector<int64_t> BetriebeDerDatei(const db::DB& db, std::string_view stored) {
  static const char* const abfragen[] = {
      "SELECT `id` FROM `betriebe` WHERE `logo_path` = ?",
      "SELECT `id` FROM `betriebe` WHERE `pdf_letterhead_pdf_path` = ?",
      "SELECT `id` FROM `betriebe` WHERE `pdf_letterhead_followup_pdf_path` = ?",
      "SELECT `betrieb_id` FROM `documents` WHERE `pdf_path` = ?",
      "SELECT `betrieb_id` FROM `documents` WHERE `xrechnung_path` = ?",
  };
  std::vector<int64_t> ids;
  for (const char* sql : abfragen) {
    for (const auto& row : db.query(sql, {std::string(stored)})) {
      // A document without a business adds no id; reading its NULL as a number is avoided here.
      if (!row.at(0).isNull()) ids.push_back(row.get<int64_t>(0));
    }
  }
  return ids;
}

// COUNT yields a row even for an empty table, so queryRow is enough and the result is then 0.
int64_t AktiveBetriebeAnzahl(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0);
}

}  // namespace kh::betriebe

namespace kh::betriebe {

// Has three outcomes, so test the value and not just the optional: an optional holding false still
// counts as true in a plain if. For an unrestricted caller the answer is true even when no row has
// this id.
std::optional<bool> ZeileNutzbar(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f, int64_t id) {
  if (!f.Restricted) return true;
  auto row = db.queryOpt(schema::ZeileErlaubtAbfrage(tabelle, f.IDs), {id});
  if (!row) return std::nullopt;
  // A condition that evaluates to NULL counts as not allowed.
  return row->opt<int64_t>(0).value_or(0) != 0;
}

// Has no early return: for an unrestricted caller the query runs as well, with f.Restricted passed
// on to the condition. The alias "z" given to AuswahlBedingung must be the one used in the FROM
// clause.
std::vector<int64_t> NutzbareIDs(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f) {
  // the name from the declaration, never from outside
  const std::string bedingung = schema::AuswahlBedingung(tabelle, "z", f.Restricted, f.IDs);
  std::vector<int64_t> out;
  for (const auto& row : db.query("SELECT z.`id` FROM `" + std::string(schema::ArtDerTabelle(tabelle).tabelle) +
                                  "` z WHERE " + bedingung + " ORDER BY z.`id`"))
    out.push_back(row.get<int64_t>(0));
  return out;
}

// The early return also covers an empty id list, so the statement is never built for zero ids.
std::vector<int64_t> NichtWaehlbare(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f,
                                    const std::vector<int64_t>& ids) {
  if (!f.Restricted || ids.empty() || !schema::AuswahlBeschraenkt(schema::ArtDerTabelle(tabelle))) return {};
  db::Params p;
  // One parameter per id, duplicates included, because the statement is built for ids.size()
  // placeholders: {4, 9, 9} needs three.
  for (int64_t id : ids) p.push_back(id);
  std::vector<int64_t> out;
  for (const auto& row : db.query(schema::NichtWaehlbarAbfrage(tabelle, f.IDs, ids.size()), p))
    out.push_back(row.get<int64_t>(0));
  return out;
}

// Unlike NichtWaehlbare, this does not ask AuswahlBeschraenkt, so a table whose rows everybody may
// pick is still checked for changes.
std::vector<int64_t> NichtAenderbare(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f,
                                     const std::vector<int64_t>& ids) {
  if (!f.Restricted || ids.empty()) return {};
  db::Params p;
  for (int64_t id : ids) p.push_back(id);
  std::vector<int64_t> out;
  for (const auto& row : db.query(schema::NichtAenderbarAbfrage(tabelle, f.IDs, ids.size()), p))
    out.push_back(row.get<int64_t>(0));
  return out;
}

// The counterpart of NutzbareIDs: for a restricted caller it uses the same condition, negated,
// over the whole table.
std::vector<int64_t> NichtWaehlbare(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f) {
  if (!f.Restricted) return {};
  const std::string bedingung = schema::AuswahlBedingung(tabelle, "z", true, f.IDs);
  std::vector<int64_t> out;
  // COALESCE turns a NULL condition into 0, so such a row is listed as not pickable. Without it,
  // NOT NULL would stay NULL and the row would be missing both here and in NutzbareIDs.
  for (const auto& row : db.query("SELECT z.`id` FROM `" + std::string(schema::ArtDerTabelle(tabelle).tabelle) +
                                  "` z WHERE NOT COALESCE(" + bedingung + ", 0) ORDER BY z.`id`"))
    out.push_back(row.get<int64_t>(0));
  return out;
}

// Runs each usage statement of the table's declaration with the record's id and collects the
// businesses. NULL and ids of 0 or less are skipped and repeats dropped: 5, 2, NULL, 5 becomes {2,
// 5}.
std::vector<int64_t> NutzendeBetriebe(const db::DB& db, std::string_view tabelle, int64_t id) {
  const schema::Tabellenart& t = schema::ArtDerTabelle(tabelle);
  // Refusing other tables keeps an empty result meaningful: it says that no business uses the
  // record, not that the question made no sense for the table.
  if (t.art != schema::Datenart::Stamm) throw Error("Tabelle " + std::string(tabelle) + " ist keine Stammdatentabelle");
  std::vector<int64_t> out;
  for (std::string_view sql : t.nutzung)
    for (const auto& row : db.query(std::string(sql), {id}))
      if (auto b = row.opt<int64_t>(0); b && *b > 0 && std::find(out.begin(), out.end(), *b) == out.end())
        out.push_back(*b);
  std::sort(out.begin(), out.end());
  return out;
}

// One business outside the caller's is enough: for a caller allowed only 2, use by {2, 5} gives
// true, use by {2} or by nobody gives false. An unrestricted caller returns before the table is
// looked up, so a table that is no master data throws only for restricted ones.
bool FremdGenutzt(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f, int64_t id) {
  if (!f.Restricted) return false;
  for (int64_t b : NutzendeBetriebe(db, tabelle, id))
    if (!f.erlaubt(b)) return true;
  return false;
}

}  // namespace kh::betriebe
