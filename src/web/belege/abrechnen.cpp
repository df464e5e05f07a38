/*
 * Turns posted forms into calls on the billing code and answers with a flash message and a 303
 * redirect, so that reloading the page does not post again. The two billing handlers keep only
 * posted ids that also appear in a fresh list of what the customer can still be billed for, so a
 * stale or foreign id is reported instead of billed. For rentals that list comes from
 * mietenFuerBeleg, which also applies the rental permission. Where a handler checks errorIsRaw,
 * such errors go to fehlerAntwort and the others are shown as text on a document page.
 */
#include "web/belege/abrechnen.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <map>
#include <vector>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "miete/miete.h"
#include "subscriptions/subscriptions.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

// Leaves the check of the invoice's state to DeductDownPayments, whose refusal arrives as an
// exception. An empty id list is passed on as well, where the billing handlers would stop with a
// warning. Success writes an audit entry and redirects without a flash.
void handleInvoiceDeductDownPayments(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("down_payment_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second) {
      int64_t id = 0;
      auto [ende, fehler] = std::from_chars(v.data(), v.data() + v.size(), id);
      // The whole value has to be a number: "12x" parses as 12 but leaves ende at the x, so it is
      // dropped. Zero, negative and repeated ids do go through to DeductDownPayments.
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

// Narrows the posted ids twice, and both counts end up in the message. With 3, 3, 5 and 9 posted
// and only 3 and 5 billable, gewaehlt is {3, 5, 9} and ids is {3, 5}; a result of (1, 1) then
// reports one item taken over, one skipped and one no longer billable.
void handleInvoiceBillSubscriptions(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  const std::string seite = "/betriebe/invoices/" + std::to_string(d.ID);
  // Returns nothing, so a guard can answer and leave the handler in one statement.
  auto antwort = [&](const char* typ, const std::string& text) {
    flash::Set(w, r, typ, text);
    httpd::redirect(w, r, seite, 303);
  };
  if (d.IsLocked || d.Status != "draft")
    return antwort("error", "Abos können nur in einen noch nicht finalisierten Beleg übernommen werden.");
  if (d.DocumentType != "invoice") return antwort("error", "Die Übernahme ist nur in einer Rechnung möglich.");
  if (d.InvoiceKind == "down_payment")
    return antwort("error", "Abo-Zeiträume lassen sich nicht in eine Anzahlungsrechnung übernehmen.");
  if (d.CustomerID < 1) return antwort("error", "Dem Beleg ist kein Kunde zugeordnet.");
  std::vector<int64_t> gewaehlt;
  if (auto it = r.postForm.find("subscription_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second) {
      int64_t id = 0;
      auto [ende, fehler] = std::from_chars(v.data(), v.data() + v.size(), id);
      if (fehler != std::errc() || ende != v.data() + v.size() || v.empty() || id < 1) continue;
      // Keeps the first of repeated ids, so a doubled checkbox value neither bills twice nor
      // inflates the count in the message.
      if (std::find(gewaehlt.begin(), gewaehlt.end(), id) == gewaehlt.end()) gewaehlt.push_back(id);
    }
  if (gewaehlt.empty()) return antwort("warning", "Bitte mindestens ein Abo auswählen.");
  std::vector<subscriptions::BillableItem> offen;
  try {
    offen = subscriptions::BillableForCustomer(s.DB, d.BetriebID, d.CustomerID);
  } catch (const std::exception& e) {
    // After a failed read offen stays empty, so no id passes the filter below and the request ends
    // with the "not billable" warning; nothing is billed on an unknown state.
    log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + ": abrechenbare Abos lesen: " + e.what());
  }
  std::vector<int64_t> ids;
  for (int64_t id : gewaehlt)
    if (std::any_of(offen.begin(), offen.end(), [&](const auto& x) { return x.SubscriptionID == id; }))
      ids.push_back(id);
  if (ids.empty()) return antwort("warning", "Keines der gewählten Abos ist (noch) abrechenbar.");
  const auth::User* u = userFromContext(r);
  const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const subscriptions::DocumentCreatorAdapter dc(docs);
  const subscriptions::MandateResolverAdapter mr(s.DB);
  // first counts the items billed, second those skipped because their period was already billed.
  std::pair<int64_t, int64_t> n;
  try {
    n = subscriptions::BillIntoDocument(s.DB, dc, mr, ids, d.ID, d.CustomerID, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Abos in die Rechnung übernehmen");
    return antwort("error", anzeigeText(e));
  }
  // Leaves before the audit call, so a request that billed nothing makes no entry.
  if (n.first == 0)
    return antwort("warning", "Es konnte kein Abo übernommen werden – die Zeiträume sind bereits abgerechnet.");
  std::string text = std::to_string(n.first) + " Abo-Position(en) in die Rechnung übernommen.";
  if (n.second > 0) text += " " + std::to_string(n.second) + " übersprungen (bereits abgerechnet).";
  // ids is a filtered copy of gewaehlt and cannot be longer, so the unsigned subtraction below
  // does not wrap.
  if (ids.size() < gewaehlt.size())
    text += " " + std::to_string(gewaehlt.size() - ids.size()) + " nicht (mehr) abrechenbar.";
  protokollieren(s, r, "bill_subscriptions", "document", std::to_string(d.ID));
  antwort("success", text);
}

// Returns an empty list when the draft cannot take rentals, the user lacks the rental permission
// or s.Miete is not set. A non-empty result therefore proves that both s.Miete and the user exist,
// which handleInvoiceBillRentals relies on.
std::vector<miete::Vertrag> mietenFuerBeleg(Server& s, const httpd::Request& r, const betriebe::Document& d) {
  const auth::User* u = userFromContext(r);
  if (!s.Miete || !u || d.CustomerID <= 0 || d.InvoiceKind == "down_payment" || d.DocumentType != "invoice" ||
      d.IsLocked || d.Status != "draft" || !u->Can("betriebe.rentals"))
    return {};
  try {
    return s.Miete->Abrechenbar(d.BetriebID, d.CustomerID);
  } catch (const std::exception& e) {
    // A failed read counts as "nothing to offer", so the caller can carry on without rentals.
    log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + ": abrechenbare Mietvorgänge lesen: " + e.what());
    return {};
  }
}

// Bills each chosen contract separately and collects the outcome in ok or fehler, so one refused
// contract does not hold back the rest.
void handleInvoiceBillRentals(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  const auth::User* u = userFromContext(r);
  // Covers invoices only. A user without the rental permission passes here but gets no candidates,
  // so each chosen contract is reported as not billable.
  if (!auth::Can(u, "betriebe.invoices")) {
    httpd::httpError(w, "Keine Berechtigung für Rechnungen.", 403);
    return;
  }
  const std::string seite = "/betriebe/invoices/" + std::to_string(d.ID);
  auto antwort = [&](const char* typ, const std::string& text) {
    flash::Set(w, r, typ, text);
    httpd::redirect(w, r, seite, 303);
  };
  if (d.DocumentType != "invoice" || d.IsLocked || d.Status != "draft" || d.CustomerID <= 0 ||
      d.InvoiceKind == "down_payment")
    return antwort("error",
                   "Mieten lassen sich nur in einen Rechnungsentwurf desselben Betriebs und Kunden übernehmen (keine "
                   "Anzahlungsrechnung).");
  // Serves as the list of permitted contracts and also supplies the number shown for each in the
  // messages.
  std::map<int64_t, std::string> kandidaten;
  for (const auto& v : mietenFuerBeleg(s, r, d)) kandidaten[v.ID] = v.Nummer;
  std::vector<int64_t> gewaehlt;
  if (auto it = r.postForm.find("vertrag_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second) {
      int64_t id = 0;
      auto [ende, fehler] = std::from_chars(v.data(), v.data() + v.size(), id);
      if (fehler != std::errc() || ende != v.data() + v.size() || v.empty() || id < 1) continue;
      if (std::find(gewaehlt.begin(), gewaehlt.end(), id) == gewaehlt.end()) gewaehlt.push_back(id);
    }
  if (gewaehlt.empty()) return antwort("warning", "Bitte mindestens einen Mietvorgang auswählen.");
  // Stays empty when the form sends no date, and is handed to AbrechnenInBeleg that way.
  std::string stichtag;
  if (auto it = r.postForm.find("stichtag"); it != r.postForm.end() && !it->second.empty())
    stichtag = trim(it->second.front());
  const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  std::vector<std::string> ok, fehler;
  for (int64_t id : gewaehlt) {
    auto k = kandidaten.find(id);
    if (k == kandidaten.end()) {
      // Without a candidate there is no contract number to show, so the message falls back to the
      // id.
      fehler.push_back("Mietvorgang " + std::to_string(id) + ": für diesen Kunden nicht abrechenbar");
      continue;
    }
    try {
      // s.Miete and u are used without a null check because a candidate exists only if
      // mietenFuerBeleg found both.
      s.Miete->AbrechnenInBeleg(docs, id, stichtag, d.ID);
      ok.push_back(k->second);
      audit::Log(s.DB, u->ID, u->DisplayName, "rental_bill_invoice", "rental_contract", std::to_string(id), &r);
    } catch (const miete::AllesAbgerechnet& e) {
      // Caught ahead of the general handler so that its text is used as it stands.
      fehler.push_back(k->second + ": " + e.what());
    } catch (const std::exception& e) {
      // a sentence inside the list: its full stop comes once, after the list
      std::string satz = httpd::fehlerSatz(anzeigeText(std::current_exception()));
      if (!satz.empty() && satz.back() == '.') satz.pop_back();
      fehler.push_back(k->second + ": " + satz);
    }
  }
  // gewaehlt is not empty and each id ends in one of the two lists, so an empty fehler means ok
  // has at least one entry.
  if (fehler.empty()) return antwort("success", "Übernommen: " + join(ok, ", ") + ".");
  if (!ok.empty())
    return antwort("warning", "Übernommen: " + join(ok, ", ") + ". Nicht übernommen – " + join(fehler, "; ") + ".");
  antwort("error", "Nicht übernommen – " + join(fehler, "; ") + ".");
}

// Does not go through belegAusPfad, so the id, form and access checks are made here. The access
// check has to follow the load, since the Betrieb is known only from the document itself.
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
    return nichtGefunden(w);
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
    // Returns to the source document, as no copy exists. A self-billing document is viewed under
    // the invoice path.
    httpd::redirect(w, r, documentViewPath(d.DocumentType == "self_billing" ? "invoice" : d.DocumentType, d.ID), 303);
    return;
  }
  // The audit entry belongs to the new draft; these values lead from it back to its source.
  boost::json::value alt = boost::json::object{{"copied_from", d.ID}, {"source_type", d.DocumentType}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "document_copy", "document", std::to_string(neu), &r,
                   &alt, nullptr);
  // A self-billing document has no word of its own here and is called "Beleg".
  const char* art = d.DocumentType == "offer"           ? "Angebot"
                    : d.DocumentType == "invoice"       ? "Rechnung"
                    : d.DocumentType == "delivery_note" ? "Lieferschein"
                                                        : "Beleg";
  flash::Set(w, r, "success",
             std::string(art) + " " + d.DocumentNumber +
                 " wurde als neuer Rechnungsentwurf kopiert. Der Quellbeleg bleibt unverändert.");
  // The copy of a self-billing document opens under the self-billing path, any other under
  // invoices.
  httpd::redirect(w, r,
                  std::string(d.DocumentType == "self_billing" ? "/betriebe/self-billing/" : "/betriebe/invoices/") +
                      std::to_string(neu),
                  303);
}

}  // namespace kh::web
