// New documents: the provisional empty draft of each kind, made by a post
// (its address shows the button that posts) and opened on the document
// page at once, and the plain entry forms that create a complete draft with
// its lines in one post.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "auth/service.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/artikel/einheiten.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "tmpl/value.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/belegseite.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

// A whole number of the query; anything else is 0.
int64_t neuGanzzahl(const httpd::Values& q, std::string_view name) { return formGanzzahl(ersterWert(q, name)); }

// A percentage as the flash writes it: two decimals at most, trailing zeros
// and a trailing comma dropped, comma as decimal sign.
std::string neuProzent(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// What a new draft of a kind is named on its page and where it is posted.
struct EntwurfArt {
  const char* titel;   // "Neue Rechnung"
  const char* knopf;   // "Rechnung anlegen"
  const char* aktion;  // the post that makes it
  const char* liste;   // the list it is listed in
};

EntwurfArt entwurfArt(std::string_view art) {
  if (art == "offer") return {"Neues Angebot", "Angebot anlegen", "/betriebe/offers/draft", "/betriebe/offers"};
  if (art == "self_billing")
    return {"Neue Abrechnungsgutschrift", "Abrechnungsgutschrift anlegen", "/betriebe/self-billing/draft",
            "/betriebe/self-billing"};
  if (art == "delivery_note")
    return {"Neuer Lieferschein", "Lieferschein anlegen", "/betriebe/delivery-notes/draft", "/betriebe/delivery-notes"};
  return {"Neue Rechnung", "Rechnung anlegen", "/betriebe/invoices/draft", "/betriebe/invoices"};
}

// The business of a new draft: the one asked for ("betrieb"), else the
// current one, else the first active one the user sees; 0 when the answer
// is written (no business at all, one not his, a failing database).
int64_t entwurfBetrieb(Server& s, httpd::Request& r, httpd::Response& w, const httpd::Values& werte) {
  int64_t betriebID = neuGanzzahl(werte, "betrieb");
  if (betriebID <= 0) {
    try {
      betriebID = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      // no business chosen yet: the first one he sees
      betriebID = 0;
    }
  }
  if (betriebID <= 0) {
    try {
      auto liste = betriebeListe(s, r, true);
      if (!liste.empty()) betriebID = liste.front().ID;
    } catch (const std::exception&) {
      // a failing database is no missing business
      fehlerAntwort(s, w, r, "Betriebe für den neuen Beleg laden");
      return 0;
    }
  }
  if (betriebID <= 0) {
    flash::Set(w, r, "error", "Kein Betrieb vorhanden. Bitte zuerst einen anlegen.");
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return 0;
  }
  if (!requireBetriebAccess(s, r, betriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return 0;
  }
  return betriebID;
}

std::string entwurfArtVon(const httpd::Values& werte, std::string_view festeArt) {
  std::string art = trim(festeArt);
  if (art.empty()) art = ersterWert(werte, "type");
  return art;
}

// The address of a new draft only shows what the post will make: opening
// it (a link of another site, a bookmark) writes nothing.
void handleDocumentNewForm(Server& s, httpd::Request& r, httpd::Response& w, std::string_view festeArt) {
  const httpd::Values& q = r.query();
  const int64_t betriebID = entwurfBetrieb(s, r, w, q);
  if (betriebID <= 0) return;
  const std::string art = entwurfArtVon(q, festeArt);
  const EntwurfArt a = entwurfArt(art);
  const int64_t projektID = neuGanzzahl(q, "project_id"), kundeID = neuGanzzahl(q, "customer_id");
  PageData d{{"Titel", std::string(a.titel)},        {"Knopf", std::string(a.knopf)},
             {"Aktion", std::string(a.aktion)},      {"Liste", std::string(a.liste)},
             {"BetriebID", betriebID},               {"Typ", festeArt.empty() ? art : std::string()},
             {"ProjektID", std::max<int64_t>(0, projektID)}, {"KundeID", std::max<int64_t>(0, kundeID)}};
  render(s, w, r, "betriebe_draft_new", std::move(d));
}

// The "Neu" buttons post here: a provisional empty draft of the kind,
// opened on its page.
void neuerEntwurf(Server& s, httpd::Request& r, httpd::Response& w, std::string_view festeArt) {
  // the business of the new draft must be there (its field is a hidden one)
  if (!formularPruefen(s, w, r) || !betriebDesFormularsVorhanden(s, w, r)) return;
  const httpd::Values& f = r.form;
  const int64_t betriebID = entwurfBetrieb(s, r, w, f);
  if (betriebID <= 0) return;
  // a project that is none is refused, not made a draft of nobody's
  try {
    verweiseDerFelderPruefen(s, r, "documents", "betriebe_draft_new", {{"project_id", "project_id"}}, betriebID);
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return;
  }
  const int64_t projektID = neuGanzzahl(f, "project_id");
  const int64_t kundeID = neuGanzzahl(f, "customer_id");
  const std::string art = entwurfArtVon(f, festeArt);

  const auth::User* u = userFromContext(r);
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::ProvisionalDraft neu;
  try {
    neu = repo.CreateProvisionalDraft(betriebID, u ? u->ID : 0, art, projektID, kundeID);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, std::string("Entwurf anlegen: ") + e.what());
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return;
  }
  protokollieren(s, r, "create_draft", "document", std::to_string(neu.ID));

  const std::string nachsatz = " Wird erst durch „Speichern“ als Entwurf abgelegt.";
  std::string text;
  if (kundeID <= 0 && projektID <= 0) {
    text = neu.Label + ": Bitte oben den Kunden auswählen." + nachsatz;
  } else {
    std::string rabatt;
    try {
      const auto g = betriebe::GesamtrabattLesen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), neu.ID);
      const double wert = g.Wert;
      if (g.Art == "percent" && wert > 0)
        rabatt = " Pauschalrabatt des Kunden (" + neuProzent(wert) + " %) als Gesamtrabatt übernommen.";
    } catch (const std::exception& e) {
      // only the note about the discount is missing then
      log::line(log::kFehler, "Gesamtrabatt von Beleg " + std::to_string(neu.ID) + " lesen: " + e.what());
      rabatt.clear();
    }
    text = neu.Label + ": Kunde wurde " + (projektID > 0 ? "aus dem Projekt " : "") + "übernommen." + rabatt + nachsatz;
  }
  flash::Set(w, r, "info", text);
  // The page follows the kind asked for; every unknown kind became an invoice.
  std::string ziel = art == "offer" || art == "self_billing" || art == "delivery_note" ? art : "invoice";
  httpd::redirect(w, r, documentViewPath(ziel, neu.ID), 303);
}

// How the three entry forms differ.
struct neuFormArt {
  const char* art;  // "invoice", "offer", "delivery_note"
  const char* vorlage;
  const char* auditArt;
  bool faellig;       // reads due_date
  bool skonto;        // reads skonto and invoice kind
  bool zeilenSteuer;  // reads item_tax_rate[]
};

const neuFormArt kNeuRechnung{"invoice", "betriebe_invoice_form", "document", true, true, true};
const neuFormArt kNeuAngebot{"offer", "betriebe_offer_form", "offer", true, false, true};
const neuFormArt kNeuLieferschein{"delivery_note", "betriebe_delivery_note_form", "delivery_note", false, false,
                                  false};

const std::vector<std::string>& neuWerte(const httpd::Values& v, const std::string& name) {
  static const std::vector<std::string> leer;
  auto it = v.find(name);
  return it == v.end() ? leer : it->second;
}

std::string neuAn(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); }

// The entry form again with its message; only the two dates come back.
void neuFormularZeigen(Server& s, httpd::Request& r, httpd::Response& w, const neuFormArt& art,
                       const std::string& fehler) {
  PageData v;
  tmpl::List einheiten;
  try {
    betriebe::UnitRepository units(s.DB);
    for (const auto& u : std::string(art.art) == "invoice" ? units.ListForDocuments() : units.List())
      einheiten.push_back(tmpl::Map{{"Code", u.Code}, {"Name", u.Name}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Einheiten für das Belegformular laden: ") + e.what());
    einheiten.clear();
  }
  v["Units"] = std::move(einheiten);
  v["Today"] = ersterWert(r.form, "document_date");
  if (art.faellig) v["DueDate"] = ersterWert(r.form, "due_date");
  v["Error"] = fehler;
  render(s, w, r, art.vorlage, std::move(v));
}

void neuAnlegen(Server& s, httpd::Request& r, httpd::Response& w, const neuFormArt& art) {
  if (!formularPruefen(s, w, r)) return;
  const httpd::Values& f = r.form;
  betriebe::DocumentInput in;
  try {
    in.CustomerID = formGanzzahl(ersterWert(f, "customer_id"));
    in.DocumentDate = fmtde::formDatum(ersterWert(f, "document_date"), "Belegdatum");
    if (art.faellig) in.DueDate = fmtde::formDatum(ersterWert(f, "due_date"), "Fälligkeitsdatum");
    in.TaxRate = fmtde::formProzent(ersterWert(f, "tax_rate"), "Steuersatz");
    if (art.skonto) {
      in.SkontoPct = fmtde::formProzent(ersterWert(f, "skonto_pct"), "Skonto %");
      in.SkontoDays = fmtde::formGanzzahlImBereich(ersterWert(f, "skonto_days"), "Skontotage", 0, 3650);
      in.InvoiceKind = ersterWert(f, "invoice_kind");
    }
    in.GlobalDiscountType = ersterWert(f, "global_discount_type");
    in.GlobalDiscountValue = fmtde::formBetrag(ersterWert(f, "global_discount_value"), "Gesamtrabatt");
    if (in.GlobalDiscountValue < 0 || (in.GlobalDiscountType == "percent" && in.GlobalDiscountValue > 100))
      throw Invalid("„Gesamtrabatt“: Der Rabatt muss zwischen 0 und 100 % liegen bzw. darf nicht negativ sein.");

    const auto& namen = neuWerte(f, "item_name[]");
    const auto& mengen = neuWerte(f, "item_qty[]");
    const auto& preise = neuWerte(f, "item_price_net[]");
    const auto& rabatte = neuWerte(f, "item_discount_pct[]");
    const auto& einheiten = neuWerte(f, "unit_code[]");
    const auto& saetze = neuWerte(f, "item_tax_rate[]");
    for (size_t i = 0; i < namen.size(); ++i) {
      if (namen[i].empty()) continue;
      betriebe::DocumentItemInput p;
      p.Name = namen[i];
      // A quantity of 0 or below, or none, counts as one piece.
      p.Quantity = fmtde::formMenge(neuAn(mengen, i), "Menge", 1);
      if (!(p.Quantity > 0)) p.Quantity = 1;
      p.UnitPriceNet = schema::FormBetrag(neuAn(preise, i), "document_items", "unit_price_net", "Einzelpreis netto");
      p.DiscountPct = fmtde::formProzent(neuAn(rabatte, i), "Rabatt %");
      if (art.zeilenSteuer) p.TaxRate = fmtde::formProzent(neuAn(saetze, i), "Steuersatz");
      p.UnitCode = neuAn(einheiten, i);
      in.Items.push_back(std::move(p));
    }
  } catch (const Invalid& e) {
    return neuFormularZeigen(s, r, w, art, e.what());
  }

  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    return neuFormularZeigen(s, r, w, art, "Bitte zuerst einen Betrieb anlegen und aktivieren.");
  }
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  int64_t id = 0;
  try {
    const std::string a = art.art;
    if (a == "offer") id = repo.CreateOffer(b.ID, b.OfferPrefix, b.InvoiceDigits, in);
    else if (a == "delivery_note") id = repo.CreateDeliveryNote(b.ID, b.DeliveryNotePrefix, b.InvoiceDigits, in);
    else id = repo.Create(b.ID, b.InvoicePrefix, b.InvoiceDigits, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return neuFormularZeigen(s, r, w, art, anzeigeText(e));
  }
  protokollieren(s, r, "create", art.auditArt, std::to_string(id));
  httpd::redirect(w, r, documentViewPath(art.art, id), 303);
}

}  // namespace

void handleInvoiceNewForm(Server& s, httpd::Request& r, httpd::Response& w) { handleDocumentNewForm(s, r, w, ""); }
void handleOfferNewForm(Server& s, httpd::Request& r, httpd::Response& w) { handleDocumentNewForm(s, r, w, "offer"); }
void handleSelfBillingNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  handleDocumentNewForm(s, r, w, "self_billing");
}
void handleDeliveryNoteNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  handleDocumentNewForm(s, r, w, "delivery_note");
}
void handleInvoiceDraftCreate(Server& s, httpd::Request& r, httpd::Response& w) { neuerEntwurf(s, r, w, ""); }
void handleOfferDraftCreate(Server& s, httpd::Request& r, httpd::Response& w) { neuerEntwurf(s, r, w, "offer"); }
void handleSelfBillingDraftCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  neuerEntwurf(s, r, w, "self_billing");
}
void handleDeliveryNoteDraftCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  neuerEntwurf(s, r, w, "delivery_note");
}

void handleInvoiceCreate(Server& s, httpd::Request& r, httpd::Response& w) { neuAnlegen(s, r, w, kNeuRechnung); }
void handleOfferCreate(Server& s, httpd::Request& r, httpd::Response& w) { neuAnlegen(s, r, w, kNeuAngebot); }
void handleDeliveryNoteCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  neuAnlegen(s, r, w, kNeuLieferschein);
}

}  // namespace kh::web
