#include "web/belege/belegpositionen.h"

#include <boost/json/array.hpp>

#include <exception>
#include <set>
#include <string_view>

#include "auth/session.h"
#include "betriebe/artikel/artikel.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/rabatte.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "money/money.h"
#include "subscriptions/subscriptions.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/beleg_kunde.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/suche.h"
#include "web/lagerentnahme.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "web/server.h"

namespace kh::web {

namespace {

bool positionenHatFeld(const httpd::Values& v, const char* name) { return v.count(name) > 0; }

bool positionenHatWert(const httpd::Values& v, const char* name) {
  auto it = v.find(name);
  return it != v.end() && !it->second.empty() && !it->second.front().empty();
}

void positionenJSONFehler(httpd::Response& w, int status, std::string_view text) {
  httpd::writeJSON(w, status, boost::json::object{{"ok", false}, {"error", text}});
}

// The answer of one failure in the request's mode: JSON with the status, or
// the flash "error" and the way back to the document.
void positionenFehler(Server& s, httpd::Request& r, httpd::Response& w, bool ajax, const betriebe::Document& d,
                      int status, std::string_view text) {
  if (ajax) return positionenJSONFehler(w, status, text);
  zurueckZumBeleg(s, r, w, d, "error", text);
}

// The checks every item request runs before its work: path id, form,
// answer mode, CSRF token, document, business. Answers itself on refusal.
struct PositionenAnfrage {
  betriebe::Document d;
  bool ajax = false;
};

// The answer to a failing database (or any failure that is none of our
// refusals), inside its catch block: 500 with the German text naming the
// operation and "[FEHLER]" in the log; for the editor's script as JSON, so
// that it can show the text.
void positionenAusfall(Server& s, httpd::Request& r, httpd::Response& w, bool ajax, std::string_view vorgang) {
  const std::exception_ptr e = std::current_exception();
  if (!ajax) return fehlerAntwort(s, w, r, vorgang, {}, e);
  log::line(log::kFehler, std::string(vorgang) + ": " + errorText(e));
  positionenJSONFehler(w, 500,
                       "Interner Fehler bei „" + std::string(vorgang) + "“. Die Einzelheiten stehen im Protokoll.");
}

// The answer to a failed repository edit, inside its catch block: a locked
// document or our own refusal is told in the request's mode (400); a
// failing database is a failure of the operation, never a refusal.
void positionenRepoFehler(Server& s, httpd::Request& r, httpd::Response& w, bool ajax, const betriebe::Document& d,
                          std::string_view vorgang) {
  const std::exception_ptr e = std::current_exception();
  if (errorIs<betriebe::ErrBelegGesperrt>(e)) return positionenFehler(s, r, w, ajax, d, 400, "Rechnung nicht bearbeitbar.");
  if (errorIsRaw(e)) return positionenAusfall(s, r, w, ajax, vorgang);
  positionenFehler(s, r, w, ajax, d, 400, errorText(e));
}

std::optional<PositionenAnfrage> positionenLaden(Server& s, httpd::Request& r, httpd::Response& w,
                                                 bool formFehlerJSON, std::string_view ladeFehler) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return std::nullopt;
  }
  try {
    httpd::parseAnyFormMax(&r, httpd::kStandardFormSpeicher);
  } catch (const std::exception& e) {
    // a text that is no UTF-8 is named; any other unreadable body is not
    const std::string text = errorKind(e) == ErrorKind::Invalid ? e.what() : "ungültige Anfrage";
    if (formFehlerJSON && !ersterWert(r, "_ajax").empty())
      positionenJSONFehler(w, 400, text);
    else
      httpd::httpError(w, text, 400);
    return std::nullopt;
  }
  PositionenAnfrage a;
  a.ajax = invoiceItemAJAX(r);
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    if (a.ajax)
      positionenJSONFehler(w, 403, "ungültiges CSRF-Token");
    else
      csrfUngueltig(s, w, r);
    return std::nullopt;
  }
  try {
    a.d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const std::exception& e) {
    // Only a document that is not there is answered as missing; a failing
    // database is a failure, not a missing document.
    if (errorKind(e) != ErrorKind::NotFound) {
      positionenAusfall(s, r, w, a.ajax, "Beleg laden");
      return std::nullopt;
    }
    if (a.ajax)
      positionenJSONFehler(w, 400, ladeFehler);
    else
      nichtGefunden(w);
    return std::nullopt;
  }
  if (!requireBetriebAccess(s, r, a.d.BetriebID)) {
    if (a.ajax)
      positionenJSONFehler(w, 403, "Keine Berechtigung für diesen Beleg.");
    else
      httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return std::nullopt;
  }
  return a;
}

const betriebe::DocumentItem* positionenZeile(const betriebe::Document& d, int64_t itemID) {
  for (const auto& it : d.Items)
    if (it.ID == itemID) return &it;
  return nullptr;
}

// Whether the line of the address is one of the document's: one that is not
// there, or of another document, changes nothing and is answered as
// missing (to the editor's script in JSON, as it shows the text).
bool zeileDesBelegs(httpd::Response& w, const PositionenAnfrage& a, int64_t itemID) {
  if (positionenZeile(a.d, itemID)) return true;
  if (a.ajax)
    positionenJSONFehler(w, 400, "Position nicht gefunden");
  else
    nichtGefunden(w);
  return false;
}

// The stored line offered to the customer-price store; never fails the
// request.
bool positionenKundenpreis(Server& s, httpd::Request& r, const betriebe::Document& d,
                           const betriebe::DocumentItem& it) {
  try {
    return saveCustomerPriceFromItem(s, r, &d, it);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + ": Kundenpreis nicht gespeichert: " + e.what());
    return false;
  }
}

}  // namespace

bool invoiceItemAJAX(httpd::Request& r) {
  for (const httpd::Values* v : {static_cast<const httpd::Values*>(&r.postForm), &r.query()}) {
    auto it = v->find("_ajax");
    if (it == v->end()) continue;
    for (const auto& x : it->second)
      if (!x.empty()) return true;
  }
  return false;
}

betriebe::DocumentItemInput documentItemInputFromForm(httpd::Request& r) {
  const auto& f = r.form;
  betriebe::DocumentItemInput in;
  in.VariantID = std::max<int64_t>(0, formGanzzahl(ersterWert(f, "variant_id")));
  in.Name = ersterWert(f, "name");
  in.SKU = ersterWert(f, "sku");
  in.ShortDescription = ersterWert(f, "short_description");
  in.Description = ersterWert(f, "description");
  in.UnitCode = ersterWert(f, "unit_code");
  in.Quantity = schema::FormMenge(ersterWert(f, "quantity"), "document_items", "quantity", "Menge");
  in.UnitPriceNet = schema::FormBetrag(ersterWert(f, "unit_price_net"), "document_items", "unit_price_net",
                                       "Einzelpreis netto");
  in.UnitPriceGross = schema::FormBetrag(ersterWert(f, "unit_price_gross"), "document_items", "unit_price_gross",
                                         "Einzelpreis brutto");
  // a discount by its column's rule: a percentage of at most two places
  if (const auto r = spaltenZahl(ersterWert(f, "discount_pct"), "document_items", "discount_pct", "Rabatt %")) in.DiscountPct = *r;
  // the rate by its column's rule, so that a refusal names the column the
  // page's field stands for
  if (const auto satz = spaltenZahl(ersterWert(f, "tax_rate"), "document_items", "tax_rate")) in.TaxRate = *satz;
  in.TaxCategory = ersterWert(f, "tax_category");
  in.PurchasePriceNet = schema::FormBetrag(ersterWert(f, "purchase_price_net"), "document_items", "purchase_price_net",
                                           "Einkaufspreis");
  in.SourceDocumentID = 0;
  return in;
}

std::optional<std::string> positionsTextePruefen(const betriebe::DocumentItem* referenz,
                                                 const betriebe::DocumentItemInput& in) {
  struct Text {
    const char* wer;
    const std::string& neu;
    const std::optional<std::string>* alt;
    size_t max;
  };
  const Text texte[] = {
      {"Die Kurzbeschreibung", in.ShortDescription, referenz ? &referenz->ShortDescription : nullptr, kKurztextMax},
      {"Die ausführliche Beschreibung", in.Description, referenz ? &referenz->Description : nullptr, kLangtextMax}};
  for (const auto& t : texte) {
    const size_t n = runeCount(t.neu);
    if (n <= t.max) continue;
    if (t.alt && *t.alt && runeCount(**t.alt) >= n) continue;
    return std::string(t.wer) + " ist zu lang: " + std::to_string(n) + " von höchstens " +
           fmtde::germanThousands(double(t.max), 0) + " Zeichen";
  }
  return std::nullopt;
}

betriebe::DocumentItemInput documentItemAddInputFromForm(Server& s, httpd::Request& r, const betriebe::Document& d) {
  betriebe::DocumentItemInput in = documentItemInputFromForm(r);
  const auto& body = r.postForm;
  // The unit and the article as their pickers offer them, the rate one the
  // business charges: a line is not added with what no list holds.
  schema::VerweisePruefen(s.DB, "document_items",
                          {{"unit_code", ersterWert(r.form, "unit_code")}, {"variant_id", ersterWert(r.form, "variant_id")}});
  // the article the picker names beside its variant (the line keeps the
  // variant alone): one of the article master's, by the rule of a column
  // that keeps an article
  schema::VerweisePruefen(s.DB, "product_variants", {{"product_id", ersterWert(r.form, "product_id")}});
  // the customer the editor takes over with the line: one that exists
  schema::VerweisePruefen(s.DB, "documents", {{"customer_id", ersterWert(r.form, "customer_id")}});
  // (0 is the rate of a line without VAT whatever the list, the document's
  // own rate the one its form proposes)
  if (positionenHatWert(body, "tax_rate") && d.TaxScheme != "margin_scheme" && in.TaxRate != 0 &&
      in.TaxRate != d.TaxRate)
    schema::SteuersatzPruefen("document_items", "tax_rate", in.TaxRate, schema::Steuersaetze::Laden(s.DB), d.BetriebID,
                              ersterWert(r.form, "tax_rate"));
  if (d.TaxScheme == "margin_scheme") {
    // the purchase price of a line without one is found when it is stored
    in.TaxRate = 0;
    in.TaxCategory = "E";
  }
  betriebe::NichtMehrVorlaeufig(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID);

  const int64_t formKunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  const int64_t kunde = formKunde >= 1 ? formKunde : d.CustomerID;

  struct Artikel {
    int64_t produkt = 0;
    std::string sku, name, zusatz, einheit;
    double netto = 0, brutto = 0, satz = 0;
  };
  std::optional<Artikel> artikel;
  if (in.VariantID > 0) {
    if (const auto v = betriebe::ArtikelDerVariante(s.DB, in.VariantID))
      artikel = Artikel{v->ProductID, v->SKU, v->Name, v->Zusatz, v->Einheit, v->Netto, v->Brutto, v->TaxRate};
  }

  if (artikel && !trim(artikel->einheit).empty()) {
    in.UnitCode = artikel->einheit;
  } else if (trim(in.UnitCode).empty()) {
    in.UnitCode = "C62";
  }
  if (artikel) {
    if (!positionenHatFeld(body, "name"))
      in.Name = trim(artikel->zusatz).empty() ? artikel->name : artikel->name + " " + artikel->zusatz;
    if (!positionenHatFeld(body, "sku")) in.SKU = artikel->sku;
    if (ersterWert(r.form, "texte_vorbelegt") != "1") {
      const auto texte = betriebe::ArtikelBelegTexte(s.DB, in.VariantID);
      if (trim(in.ShortDescription).empty()) in.ShortDescription = texte.Kurz;
      if (trim(in.Description).empty()) in.Description = texte.Lang;
    }
  }

  double kundenRabatt = 0;
  if (artikel && ersterWert(r.form, "price_is_auto") != "0") {
    const auto preis = betriebe::ArtikelNettopreis(s.DB, in.VariantID, kunde, d.ProjectID);
    if (kunde > 0 && d.DocumentType != "self_billing")
      kundenRabatt = betriebe::ArtikelRabattFuerKunde(s.DB, in.VariantID, kunde, d.ProjectID);
    in.UnitPriceNet = preis.Preis;
    in.UnitPriceGross = 0;
  } else {
    if (!positionenHatWert(body, "unit_price_net")) in.UnitPriceNet = artikel ? artikel->netto : 0;
    if (!positionenHatWert(body, "unit_price_gross")) in.UnitPriceGross = artikel ? artikel->brutto : 0;
  }
  if (!positionenHatWert(body, "tax_rate")) in.TaxRate = artikel ? artikel->satz : 19;
  if (!positionenHatWert(body, "discount_pct")) in.DiscountPct = kundenRabatt;
  if (!positionenHatFeld(body, "quantity")) in.Quantity = 1;
  if (!positionenHatFeld(body, "tax_category")) in.TaxCategory = "S";
  if (in.UnitPriceGross != 0 && in.UnitPriceNet == 0 && in.TaxRate > 0)
    in.UnitPriceNet = money::RoundN(in.UnitPriceGross / (1 + in.TaxRate / 100), 4);
  if (in.UnitPriceGross == 0) in.UnitPriceGross = betriebe::BruttoAusNetto(in.UnitPriceNet, in.TaxRate);
  return in;
}

boost::json::object belegSummenJSON(const betriebe::Document& d) {
  return boost::json::object{{"subtotal_net", d.SubtotalNet},
                             {"discount_total", d.DiscountTotal},
                             {"tax_total", d.TaxTotal},
                             {"total_gross", d.TotalGross}};
}

namespace {

// The answer to a line added or changed: the document read again, the line's
// price kept as the customer's price when asked, then the page or the JSON
// with the line, the totals and (for an add) whether the page must reload.
void positionenAntwort(Server& s, httpd::Request& r, httpd::Response& w, const PositionenAnfrage& a, int64_t zeile,
                       const std::string& erledigt, std::optional<bool> reload) {
  const betriebe::Document& d = a.d;
  betriebe::Document neuGelesen;
  try {
    neuGelesen = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(d.ID);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    if (a.ajax) return positionenJSONFehler(w, 500, anzeigeText(e));
    return zurueckZumBeleg(s, r, w, d, "success", erledigt + ".");
  }
  const betriebe::DocumentItem* it = positionenZeile(neuGelesen, zeile);
  const bool gespeichert = it && positionenKundenpreis(s, r, neuGelesen, *it);
  if (!a.ajax)
    return zurueckZumBeleg(s, r, w, d, "success",
                           gespeichert ? erledigt + " – Preis als Kundenpreis gespeichert." : erledigt + ".");
  if (!it) return positionenJSONFehler(w, 500, "Position konnte nicht erneut geladen werden.");
  boost::json::object antwort{{"ok", true},
                              {"item", documentItemJSON(*it)},
                              {"totals", belegSummenJSON(neuGelesen)},
                              {"customer_price_saved", gespeichert}};
  if (reload) antwort["reload"] = *reload;
  httpd::writeJSON(w, 200, antwort);
}

// A position's text longer than its column, named as the page names it.
std::string positionsLaengen(const httpd::Request& r) {
  return laengenMeldung(zuLangeFelder(r.form, "document_items"), {{"name", "Bezeichnung"}, {"sku", "Artikelnummer"}, {"unit_code", "Einheit"}});
}

}  // namespace

void handleInvoiceItemAdd(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = positionenLaden(s, r, w, true, "Rechnung nicht bearbeitbar.");
  if (!a) return;
  const betriebe::Document& d = a->d;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);

  std::optional<betriebe::DocumentItem> referenz;
  const int64_t variante = formGanzzahl(ersterWert(r.form, "variant_id"));
  if (variante > 0) {
    try {
      const auto t = betriebe::ArtikelBelegTexte(s.DB, variante);
      if (t.Gefunden) {
        referenz.emplace();
        referenz->ShortDescription = t.Kurz;
        referenz->Description = t.Lang;
      }
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Artikeltexte der Position lesen: ") + ex.what());
    }
  }
  betriebe::DocumentItemInput in;
  if (auto m = positionsLaengen(r); !m.empty()) return positionenFehler(s, r, w, a->ajax, d, 400, m);
  try {
    if (auto f = positionsTextePruefen(referenz ? &*referenz : nullptr, documentItemInputFromForm(r)))
      return positionenFehler(s, r, w, a->ajax, d, 400, *f);
    in = documentItemAddInputFromForm(s, r, d);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // the page's form names its fields as it labels them; the editor's
    // script shows the rule's words
    return positionenFehler(s, r, w, a->ajax, d, 400,
                            a->ajax ? anzeigeText(e) : feldMeldung("betriebe_invoice_view", r));
  }

  int64_t neu = 0;
  try {
    neu = repo.AddItem(d.ID, d.TaxRate, in);
  } catch (const std::exception& e) {
    if (!a->ajax && errorKind(e) == ErrorKind::Invalid && !errorIsRaw(std::current_exception()))
      return positionenFehler(s, r, w, false, d, 400, feldMeldung("betriebe_invoice_view", r));
    return positionenRepoFehler(s, r, w, a->ajax, d, "Position hinzufügen");
  }

  bool reload = false;
  const int64_t formKunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  if (formKunde >= 1 && formKunde != d.CustomerID && d.DocumentType != "self_billing") {
    try {
      reload = belegKundeZuordnen(s, d, formKunde);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + ": Kunde " + std::to_string(formKunde) +
                " nicht übernommen: " + e.what());
    }
  }
  if (d.DocumentType == "delivery_note") {
    try {
      repo.EntnahmeVorbelegen(d.ID, neu);
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Lieferschein: Entnahme vorbelegen: ") + ex.what());
    }
  }

  positionenAntwort(s, r, w, *a, neu, "Position hinzugefügt", reload);
}

void handleInvoiceItemUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto itemID = r.pathInt("itemId");
  if (!itemID || !r.pathInt("id")) return nichtGefunden(w);
  auto a = positionenLaden(s, r, w, false, "Position nicht gefunden.");
  if (!a || !zeileDesBelegs(w, *a, *itemID)) return;
  const betriebe::Document& d = a->d;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);

  betriebe::DocumentItemInput in;
  if (auto m = positionsLaengen(r); !m.empty()) return positionenFehler(s, r, w, a->ajax, d, 400, m);
  try {
    in = documentItemInputFromForm(r);
  } catch (const Invalid& e) {
    // named as the page labels the field, as when a line is added
    return positionenFehler(s, r, w, a->ajax, d, 400, a->ajax ? e.what() : feldMeldung("betriebe_invoice_view", r));
  }
  if (const auto* alt = positionenZeile(d, *itemID)) {
    if (auto f = positionsTextePruefen(alt, in)) return positionenFehler(s, r, w, a->ajax, d, 400, *f);
  }
  if (trim(in.TaxCategory).empty()) {
    if (d.TaxScheme == "reverse_charge")
      in.TaxCategory = "AE";
    else if (d.TaxScheme == "small_business")
      in.TaxCategory = "E";
    else
      in.TaxCategory = in.TaxRate != 0 ? "S" : "Z";
  }
  try {
    repo.UpdateItem(d.ID, *itemID, in);
  } catch (const std::exception& e) {
    if (!a->ajax && errorKind(e) == ErrorKind::Invalid && !errorIsRaw(std::current_exception()))
      return positionenFehler(s, r, w, false, d, 400, feldMeldung("betriebe_invoice_view", r));
    return positionenRepoFehler(s, r, w, a->ajax, d, "Position ändern");
  }
  if (d.DocumentType == "delivery_note") {
    try {
      repo.EntnahmeMengeNachziehen(d.ID, *itemID);
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Lieferschein: Entnahmemenge nachziehen: ") + ex.what());
    }
  }

  positionenAntwort(s, r, w, *a, *itemID, "Position aktualisiert", std::nullopt);
}

void handleInvoiceItemDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto itemID = r.pathInt("itemId");
  if (!itemID || !r.pathInt("id")) return nichtGefunden(w);
  auto a = positionenLaden(s, r, w, false, "Position nicht gefunden.");
  if (!a || !zeileDesBelegs(w, *a, *itemID)) return;
  const betriebe::Document& d = a->d;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);

  int64_t abos = 0;
  if (a->ajax) {
    try {
      abos = subscriptions::AbosDerBelegposition(s.DB, *itemID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + ": Abo-Positionen zählen: " + e.what());
    }
  }
  try {
    repo.DeleteItem(d.ID, *itemID);
  } catch (const std::exception&) {
    return positionenRepoFehler(s, r, w, a->ajax, d, "Position löschen");
  }
  if (!a->ajax) return zurueckZumBeleg(s, r, w, d, "success", "Position gelöscht.");
  betriebe::Document neuGelesen;
  try {
    neuGelesen = repo.Get(d.ID);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return positionenJSONFehler(w, 500, anzeigeText(e));
  }
  httpd::writeJSON(w, 200,
                   boost::json::object{
                       {"ok", true}, {"totals", belegSummenJSON(neuGelesen)}, {"released_subscriptions", abos}});
}

void handleInvoiceItemReorder(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return nichtGefunden(w);
  try {
    httpd::parseAnyFormMax(&r, httpd::kStandardFormSpeicher);
  } catch (const std::exception&) {
    return httpd::httpError(w, "ungültige Anfrage", 400);
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return positionenJSONFehler(w, 403, "ungültiges CSRF-Token");
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = repo.Get(*id);
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound) return positionenAusfall(s, r, w, true, "Beleg laden");
    return positionenJSONFehler(w, 404, "Beleg nicht gefunden.");
  }
  if (!requireBetriebAccess(s, r, d.BetriebID))
    return positionenJSONFehler(w, 403, "Keine Berechtigung für diesen Beleg.");
  if (d.IsLocked)
    return positionenJSONFehler(w, 400, "Der Beleg ist festgeschrieben und kann nicht mehr geändert werden.");

  // r.form holds the body's values before the query's, both read
  const char* feld = r.form.count("item_id[]") ? "item_id[]" : "item_id";
  std::vector<int64_t> ids;
  if (auto it = r.form.find(feld); it != r.form.end()) {
    for (const auto& v : it->second) {
      const int64_t n = formGanzzahl(v);
      if (n > 0) ids.push_back(n);
    }
  }
  try {
    repo.ReorderItems(d.ID, ids);
  } catch (const std::exception&) {
    return positionenRepoFehler(s, r, w, true, d, "Positionen umsortieren");
  }
  boost::json::object positionen;
  try {
    for (const auto& it : repo.Get(d.ID).Items) positionen[std::to_string(it.ID)] = it.Position;
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Positionen nach dem Umsortieren lesen: ") + ex.what());
  }
  httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"positions", positionen}});
}

void handleBelegZusammenfassen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = repo.Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  if (!requireBetriebAccess(s, r, d.BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
  try {
    const int64_t n = betriebe::GleicheArtikelZusammenfassen(repo, d.ID);
    protokollieren(s, r, "items_merged", "document", std::to_string(d.ID));
    flash::Set(w, r, "success", std::to_string(n) + " Position(en) zusammengefasst.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Positionen zusammenfassen");
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
  }
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(d.ID), 303);
}

}  // namespace kh::web
