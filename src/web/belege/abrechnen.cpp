#include "web/belege/abrechnen.h"

#include <boost/json.hpp>
#include <charconv>
#include <vector>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

void handleInvoiceDeductDownPayments(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("down_payment_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second) {
      int64_t id = 0;
      auto [ende, fehler] = std::from_chars(v.data(), v.data() + v.size(), id);
      if (fehler == std::errc() && ende == v.data() + v.size() && !v.empty()) ids.push_back(id);
    }
  const std::string seite = "/betriebe/invoices/" + std::to_string(d.ID);
  try {
    betriebe::DeductDownPayments(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID, ids);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Anzahlungen abziehen");
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, seite, 303);
    return;
  }
  protokollieren(s, r, "deduct_down_payments", "document", std::to_string(d.ID));
  httpd::redirect(w, r, seite, 303);
}

void handleDocumentCopyToInvoice(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return;
  }
  if (!formularPruefen(s, w, r)) return;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = repo.Get(*id);
  } catch (const std::exception& e) {
    // Only a document that is not there is "not found"; a failing database
    // is a failure.
    if (errorKind(e) != ErrorKind::NotFound) return fehlerAntwort(s, w, r, "Beleg zum Kopieren laden");
    flash::Set(w, r, "error", "Beleg nicht gefunden.");
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const auth::User* u = userFromContext(r);
  int64_t neu = 0;
  try {
    neu = repo.CopyToInvoice(d.ID, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Beleg kopieren");
    flash::Set(w, r, "error", "Kopieren fehlgeschlagen: " + anzeigeText(e));
    httpd::redirect(w, r, documentViewPath(d.DocumentType == "self_billing" ? "invoice" : d.DocumentType, d.ID), 303);
    return;
  }
  boost::json::value alt = boost::json::object{{"copied_from", d.ID}, {"source_type", d.DocumentType}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "document_copy", "document", std::to_string(neu), &r,
                   &alt, nullptr);
  const char* art = d.DocumentType == "offer"           ? "Angebot"
                    : d.DocumentType == "invoice"       ? "Rechnung"
                    : d.DocumentType == "delivery_note" ? "Lieferschein"
                                                        : "Beleg";
  flash::Set(w, r, "success",
             std::string(art) + " " + d.DocumentNumber +
                 " wurde als neuer Rechnungsentwurf kopiert. Der Quellbeleg bleibt unverändert.");
  httpd::redirect(w, r,
                  std::string(d.DocumentType == "self_billing" ? "/betriebe/self-billing/" : "/betriebe/invoices/") +
                      std::to_string(neu),
                  303);
}

}  // namespace kh::web
