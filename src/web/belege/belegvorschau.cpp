/*
 * Turns one sales document into the data of its preview and answers two requests with it: a full
 * page and a fragment for a modal. Both handlers go through one loader, which finds the document
 * by the path, admits five document types, completes the customer line and adds the CSRF token.
 * When the loader returns nothing, the response is already written, so a handler must simply
 * return. The record builder needs neither server nor request and works from the document alone.
 */
#include "web/belege/belegvorschau.h"

#include <optional>

#include "auth/service.h"
#include "auth/session.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "i18n/i18n.h"
#include "tmpl/tmpl.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// A customer line of nothing but blanks, commas, full stops and hyphens
// says nothing.
bool vorschauKundeLeer(const std::string& s) {
  // An empty string counts as saying nothing too, as does "- , ."; a single other character, as in
  // "A.", is enough to keep the line.
  for (char c : s)
    if (c != ' ' && c != ',' && c != '.' && c != '-') return false;
  return true;
}

// The map keys are the names the template reads, so renaming one means changing the template as
// well. A blank currency is shown as EUR.
tmpl::Value vorschauWert(const belegVorschau& v) {
  tmpl::Map doc;
  doc["ID"] = v.Doc.ID;
  doc["DocumentType"] = v.Doc.DocumentType;
  doc["DocumentNumber"] = v.Doc.DocumentNumber;
  doc["DocumentDate"] = v.Doc.DocumentDate;
  doc["TotalGross"] = v.Doc.TotalGross;
  doc["Currency"] = trim(v.Doc.Currency).empty() ? std::string("EUR") : trim(v.Doc.Currency);
  tmpl::Map m;
  m["Doc"] = tmpl::Value(std::move(doc));
  m["Art"] = v.Art;
  m["Symbol"] = v.Symbol;
  m["Final"] = v.Final;
  m["Vorschau"] = v.Vorschau;
  m["PDF"] = v.PDF;
  m["Ordner"] = v.Ordner;
  m["Senden"] = v.Senden;
  m["Bearbeiten"] = v.Bearbeiten;
  m["ListAction"] = v.ListAction;
  m["Kunde"] = v.Kunde;
  return tmpl::Value(std::move(m));
}

// Loads the document of the path, checks business and kind, and builds the
// view data; answers the request itself when it may not go on.
std::optional<PageData> belegVorschauLaden(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return std::nullopt;
  betriebe::Document& d = *beleg;
  const std::string& t = d.DocumentType;
  // This must stand before belegVorschauDaten, whose last branch treats whatever is neither
  // delivery note nor offer as an invoice. An order_confirmation therefore ends here with 404.
  if (t != "offer" && t != "invoice" && t != "credit_note" && t != "self_billing" && t != "delivery_note") {
    nichtGefunden(w);
    return std::nullopt;
  }
  belegVorschau v = belegVorschauDaten(d);
  if (vorschauKundeLeer(v.Kunde)) {
    v.Kunde.clear();
    const std::string block = documentRecipient(s, d).AddressBlock;
    // The first line of the address block stands in for the name. With no line break, find gives
    // npos and substr takes the whole block.
    v.Kunde = trim(block.substr(0, block.find('\n')));
  }
  PageData data;
  data["V"] = vorschauWert(v);
  data["CSRFToken"] = auth::CSRFToken(w, r, s.SecureCookie);
  return data;
}

}  // namespace

belegVorschau belegVorschauDaten(const betriebe::Document& d) {
  belegVorschau v;
  v.Doc = d;
  v.Art = i18n::Label("document.type", d.DocumentType);
  v.Final = belegFinal(d);
  v.Bearbeiten = documentViewPath(d);
  const std::string id = std::to_string(d.ID);
  const std::string mail = "/betriebe/documents/" + id + "/email";
  if (d.DocumentType == "delivery_note") {
    v.Symbol = "bi-truck";
    v.Ordner = "lieferscheine";
    v.ListAction = "delivery_notes";
    v.Vorschau = "/betriebe/delivery-notes/" + id + "/pdf-preview";
    v.PDF = "/betriebe/delivery-notes/" + id + "/pdf";
    // Senden stays empty for a delivery note that is not final, which tells the template to offer
    // no sending; an offer gets its mail path in either state.
    if (v.Final) v.Senden = mail;
  } else if (d.DocumentType == "offer") {
    v.Symbol = "bi-file-earmark-text";
    v.Ordner = "angebote";
    v.ListAction = "offers";
    v.Vorschau = "/betriebe/offers/" + id + "/pdf-preview";
    v.PDF = "/betriebe/offers/" + id + "/pdf";
    v.Senden = mail;
  } else {
    // Invoices, credit notes and self-billing documents share the invoice paths and differ here
    // only in icon and folder. ListAction stays empty for them.
    v.Symbol = d.DocumentType == "self_billing" ? "bi-receipt-cutoff" : "bi-receipt";
    v.Ordner = (d.DocumentType == "credit_note" || d.DocumentType == "self_billing") ? "gutschriften" : "rechnungen";
    v.Vorschau = "/betriebe/invoices/" + id + "/pdf-preview";
    v.PDF = "/betriebe/invoices/" + id + "/pdf";
    // A locked invoice always downloads as ZUGFeRD PDF.
    if (d.IsLocked) {
      v.PDF += "?zugferd=1";
      v.Senden = mail;
    }
  }
  v.Kunde = trim(d.CustomerName);
  if (v.Kunde.empty()) v.Kunde = trim(d.CustomerCompany.value_or(""));
  return v;
}

void handleBelegVorschau(Server& s, httpd::Request& r, httpd::Response& w) {
  auto data = belegVorschauLaden(s, r, w);
  if (!data) return;
  render(s, w, r, "beleg_vorschau", std::move(*data));
}

void handleBelegVorschauKopf(Server& s, httpd::Request& r, httpd::Response& w) {
  auto data = belegVorschauLaden(s, r, w);
  if (!data) return;
  (*data)["Modal"] = true;
  renderFragment(w, "beleg_vorschau", "belegvorschau_inhalt", std::move(*data), "Beleg-Vorschau (Modal)",
                 "Die Vorschau konnte nicht aufgebaut werden.");
}

}  // namespace kh::web
