#include "betriebe/stamm/datensatz_betrieb.h"

#include <map>

#include "betriebe/stamm/betriebe_zahl.h"
#include "common/error.h"

namespace kh::betriebe {

const std::map<std::string, std::string, std::less<>>& BetriebAbfragenJeArt() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"betrieb", "SELECT id FROM betriebe WHERE id = ?"},
      {"document", "SELECT betrieb_id FROM documents WHERE id = ?"},
      {"booking", "SELECT betrieb_id FROM bookings WHERE id = ?"},
      {"receipt", "SELECT b.betrieb_id FROM receipts r LEFT JOIN bookings b ON b.id = r.booking_id WHERE r.id = ?"},
      {"asset", "SELECT betrieb_id FROM assets WHERE id = ?"},
      {"asset_valuation",
       "SELECT a.betrieb_id FROM asset_valuations v JOIN assets a ON a.id = v.asset_id WHERE v.id = ?"},
      {"dauerbuchung", "SELECT betrieb_id FROM recurring_bookings WHERE id = ?"},
      {"project", "SELECT betrieb_id FROM erp_projects WHERE id = ?"},
      {"appointment", "SELECT betrieb_id FROM erp_appointments WHERE id = ?"},
      {"task", "SELECT betrieb_id FROM tasks WHERE id = ?"},
      {"project_template", "SELECT betrieb_id FROM project_templates WHERE id = ?"},
      {"dms_document", "SELECT betrieb_id FROM dms_documents WHERE id = ?"},
      {"gaeb_lv", "SELECT betrieb_id FROM gaeb_lvs WHERE id = ?"},
      {"project_price",
       "SELECT p.betrieb_id FROM erp_project_product_prices pp JOIN erp_projects p ON p.id = pp.project_id WHERE "
       "pp.id = ?"},
      {"warehouse", "SELECT betrieb_id FROM warehouses WHERE id = ?"},
      {"warehouse_bin",
       "SELECT w.betrieb_id FROM warehouse_bins b JOIN warehouses w ON w.id = b.warehouse_id WHERE b.id = ?"},
      {"platform_price", "SELECT betrieb_id FROM platform_prices WHERE id = ?"},
      {"goods_receipt",
       "SELECT w.betrieb_id FROM goods_receipts g JOIN warehouses w ON w.id = g.warehouse_id WHERE g.id = ?"},
      {"tax_rate", "SELECT betrieb_id FROM tax_rates WHERE id = ?"},
      {"contract", "SELECT betrieb_id FROM betrieb_contracts WHERE id = ?"},
      {"vehicle", "SELECT betrieb_id FROM betrieb_vehicles WHERE id = ?"},
      {"premise", "SELECT betrieb_id FROM betrieb_premises WHERE id = ?"},
      {"premise_document", "SELECT betrieb_id FROM betrieb_premise_documents WHERE id = ?"},
      {"pop3_account", "SELECT betrieb_id FROM pop3_accounts WHERE id = ?"},
      {"sepa_mandate", "SELECT betrieb_id FROM customer_sepa_mandates WHERE id = ?"},
      {"paypal_account", "SELECT betrieb_id FROM paypal_accounts WHERE id = ?"},
      {"tax_advisor_transfer", "SELECT betrieb_id FROM tax_advisor_transfers WHERE id = ?"},
      {"bank_import_rule", "SELECT betrieb_id FROM bank_import_rules WHERE id = ?"},
      {"subscription", "SELECT betrieb_id FROM subscriptions WHERE id = ?"},
      {"subscription_product", "SELECT betrieb_id FROM subscription_products WHERE id = ?"},
      {"subscription_category", "SELECT betrieb_id FROM subscription_product_categories WHERE id = ?"},
      {"payment", "SELECT d.betrieb_id FROM payments p JOIN documents d ON d.id = p.document_id WHERE p.id = ?"},
      {"dunning", "SELECT d.betrieb_id FROM dunnings m JOIN documents d ON d.id = m.document_id WHERE m.id = ?"},
      {"incoming", "SELECT betrieb_id FROM incoming_invoices WHERE id = ?"},
      {"newsletter", "SELECT betrieb_id FROM newsletter_campaigns WHERE id = ?"},
      {"versand_anhang", "SELECT betrieb_id FROM mail_auto_attachments WHERE id = ?"},
      {"vendor_mapping", "SELECT betrieb_id FROM vendor_mappings WHERE id = ?"},
      {"shipment", "SELECT betrieb_id FROM shipping_shipments WHERE id = ?"},
      {"carrier", "SELECT betrieb_id FROM shipping_carriers WHERE id = ?"},
      {"shop", "SELECT betrieb_id FROM shop_connections WHERE id = ?"},
      {"employee", "SELECT betrieb_id FROM employees WHERE id = ?"},
      {"rental_article", "SELECT betrieb_id FROM rental_articles WHERE id = ?"},
      {"rental_contract", "SELECT betrieb_id FROM rental_contracts WHERE id = ?"},
      {"time_clock",
       "SELECT e.betrieb_id FROM time_clock_entries t JOIN employees e ON e.id = t.employee_id WHERE t.id = ?"},
      {"payroll_export", "SELECT betrieb_id FROM payroll_exports WHERE id = ?"},
      {"shop_customer_mapping",
       "SELECT sc.betrieb_id FROM shop_customer_mapping m JOIN shop_connections sc ON sc.id = m.shop_connection_id "
       "WHERE m.id = ?"},
  };
  return m;
}

// Child kind -> statement yielding its parent id.
const std::map<std::string, std::string, std::less<>>& ElternAbfragenJeArt() {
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
      {"project_beleg_anhang",
       "SELECT d.project_id FROM document_attachments a JOIN documents d ON d.id = a.document_id WHERE a.id = ?"},
  };
  return m;
}

namespace {

const std::string& abfrage(const std::map<std::string, std::string, std::less<>>& m, std::string_view kind) {
  auto it = m.find(kind);
  if (it == m.end()) throw Error("unbekannte Art " + std::string(kind));
  return it->second;
}

}  // namespace


DatensatzBetrieb BetriebDesDatensatzes(const db::DB& db, std::string_view kind, int64_t id) {
  auto row = db.queryOpt(abfrage(BetriebAbfragenJeArt(), kind), {id});
  if (!row) return {};
  return {row->opt<int64_t>(0).value_or(0), true};
}


std::optional<int64_t> ElternDesDatensatzes(const db::DB& db, std::string_view kind, int64_t id) {
  auto row = db.queryOpt(abfrage(ElternAbfragenJeArt(), kind), {id});
  if (!row) return std::nullopt;
  return row->opt<int64_t>(0);
}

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
      if (!row.at(0).isNull()) ids.push_back(row.get<int64_t>(0));
    }
  }
  return ids;
}

int64_t AktiveBetriebeAnzahl(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0);
}

}  // namespace kh::betriebe
