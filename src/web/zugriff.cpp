#include "web/zugriff.h"

#include <any>
#include <memory>

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {
namespace {

constexpr const char* kUserKey = "web.user";
constexpr const char* kSIDKey = "web.sid";

}  // namespace

const std::map<std::string, std::string, std::less<>>& datensatzArten() {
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

const std::map<std::string, std::string, std::less<>>& kindArten() {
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

void withUser(httpd::Request& r, auth::User u) {
  r.setValue(kUserKey, std::make_shared<const auth::User>(std::move(u)));
  r.setValue("web.rahmen", std::any());  // the allowed businesses belong to the user
}

const auth::User* userFromContext(const httpd::Request& r) {
  const std::any* v = r.value(kUserKey);
  if (!v) return nullptr;
  auto* p = std::any_cast<std::shared_ptr<const auth::User>>(v);
  return p ? p->get() : nullptr;
}

std::string sessionIDFromContext(const httpd::Request& r) {
  const std::any* v = r.value(kSIDKey);
  if (!v) return "";
  auto* p = std::any_cast<std::string>(v);
  return p ? *p : "";
}

DatensatzBetrieb betriebDesDatensatzes(Server& s, std::string_view kind, int64_t id) {
  auto it = datensatzArten().find(kind);
  if (it == datensatzArten().end()) throw Error("unbekannte Art " + std::string(kind));
  auto row = s.DB.queryOpt(it->second, {id});
  if (!row) return {};
  auto v = row->opt<int64_t>(0);
  return {v.value_or(0), true};
}

Handler requireAuth(Server& s, Handler next) {
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    std::pair<auth::User, auth::SessionData> sitzung;
    try {
      sitzung = s.AuthService->CurrentSession(w, r);
    } catch (const auth::AuthError& e) {
      if (e == auth::ErrSessionExpired) {
        flash::Set(w, r, "warning", "Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.");
      } else if (e == auth::ErrSessionEnded || e == auth::ErrSessionInvalid) {
        flash::Set(w, r, "warning", "Ihre Sitzung wurde beendet. Bitte melden Sie sich erneut an.");
      }
      httpd::redirect(w, r, "/login", 303);
      return;
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Anmeldung prüfen");
    }
    withUser(r, std::move(sitzung.first));
    r.setValue(kSIDKey, sitzung.second.SID);
    if (!betriebParameterErlaubt(s, r)) {
      httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
      return;
    }
    next(r, w);
  };
}

Handler requirePermission(Server& s, std::string key, Handler next) {
  return requireAuth(s, [key = std::move(key), next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    if (!auth::Can(userFromContext(r), key)) {
      keineBerechtigung(w);
      return;
    }
    next(r, w);
  });
}

Handler requireAnyPermission(Server& s, std::vector<std::string> keys, Handler next) {
  return requireAuth(s, [keys = std::move(keys), next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    const auth::User* u = userFromContext(r);
    for (const auto& k : keys) {
      if (auth::Can(u, k)) {
        next(r, w);
        return;
      }
    }
    keineBerechtigung(w);
  });
}

Handler requireDocTypePermission(Server& s, Handler next) {
  return requireAuth(s, [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    auto id = r.pathInt("id");
    if (!id) {
      nichtGefunden(w);
      return;
    }
    std::optional<db::Row> row;
    try {
      row = s.DB.queryOpt("SELECT document_type FROM documents WHERE id = ?", {*id});
    } catch (const std::exception&) {
      // a document that is not there has no row; this is a failed read
      return fehlerAntwort(s, w, r, "Belegart " + std::to_string(*id) + " prüfen");
    }
    if (!row) {
      nichtGefunden(w);
      return;
    }
    std::string type = row->get<std::string>(0);
    std::string key = type == "offer"           ? "betriebe.offers"
                      : type == "delivery_note" ? "betriebe.delivery_notes"
                                                : "betriebe.invoices";
    if (!auth::Can(userFromContext(r), key)) {
      keineBerechtigung(w);
      return;
    }
    next(r, w);
  });
}

Handler csrfGeschuetzt(Server& s, Handler next) {
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
      csrfUngueltig(s, w, r);
      return;
    }
    next(r, w);
  };
}

Handler fremdeHerkunftAbweisen(Server& s, Handler next) {
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    const bool lesend = r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS";
    // The share target of the web app manifest: the system's share sheet
    // posts there without our origin when the service worker is not yet
    // active; the handler stores nothing and only explains.
    const bool teilen = r.path == "/betriebe/quittungen/geteilt";
    if (!lesend && !teilen && !httpd::eigeneHerkunft(r, s.BaseURL)) {
      log::line(log::kWarnung, "Anfrage einer fremden Seite abgelehnt: " + r.method + " " + r.path);
      httpd::httpError(w, "Die Anfrage kommt von einer fremden Seite und wurde nicht ausgeführt.", 403);
      return;
    }
    next(r, w);
  };
}

Handler sepaUnbeschraenkt(Server& s, Handler next) {
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    if (allowedBetriebIDsForRequest(s, r).Restricted) {
      httpd::httpError(w, kSepaNurUnbeschraenkt, 403);
      return;
    }
    next(r, w);
  };
}

Handler betriebsbezogen(Server& s, std::string kind, std::string param, Handler next) {
  if (!datensatzArten().count(kind)) throw Error("betriebsbezogen: unbekannte Art " + kind);
  return [&s, kind = std::move(kind), param = std::move(param), next = std::move(next)](httpd::Request& r,
                                                                                          httpd::Response& w) {
    auto id = r.pathInt(param);
    if (!id || *id <= 0) {
      nichtGefunden(w);
      return;
    }
    DatensatzBetrieb d;
    try {
      d = betriebDesDatensatzes(s, kind, *id);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Betriebsprüfung " + kind + " " + std::to_string(*id));    }
    if (!d.found || d.betriebID == 0 || requireBetriebAccess(s, r, d.betriebID)) {
      next(r, w);
      return;
    }
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  };
}

Handler gehoertZu(Server& s, std::string kind, std::string childParam, std::string parentParam, Handler next) {
  auto it = kindArten().find(kind);
  if (it == kindArten().end()) throw Error("gehoertZu: unbekannte Art " + kind);
  std::string sql = it->second;
  return [&s, kind = std::move(kind), sql = std::move(sql), childParam = std::move(childParam),
          parentParam = std::move(parentParam), next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    auto child = r.pathInt(childParam);
    auto parent = r.pathInt(parentParam);
    if (!child || !parent) {
      nichtGefunden(w);
      return;
    }
    std::optional<db::Row> row;
    try {
      row = s.DB.queryOpt(sql, {*child});
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Zugehörigkeit " + kind + " " + std::to_string(*child));    }
    if (!row) {
      nichtGefunden(w);
      return;
    }
    auto p = row->opt<int64_t>(0);
    if (!p || *p != *parent) {
      nichtGefunden(w);
      return;
    }
    next(r, w);
  };
}

}  // namespace kh::web
