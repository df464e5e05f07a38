// The rental article page: master data, stock of today, tariffs, items and
// current occupations, with the forms that change them; the tax-rate
// choice of its form and the article JSON of the contract forms.
#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/steuersaetze.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/zahlfelder.h"
#include "web/betrieb_zugriff.h"
#include "web/miete/seiten.h"
#include "web/miete/werte.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Gives a rate its identity as text with two decimals, so 19 becomes "19.00". steuersatzAuswahl
// removes duplicates by this text and the article form finds the selected option by it, so rates
// that differ only past the second decimal count as one and no doubles are compared.
std::string rateText(double rate) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", rate);
  return b;
}

// The article of the address: 404 for a bad id or a missing article, 403
// for a business the user may not act on.
std::optional<miete::Artikel> mieteArtikelAusAdresse(Server& s, httpd::Response& w, httpd::Request& r) {
  // A missing rental service is answered like a bad id, which also keeps the dereference of
  // s.Miete below from hitting null. On each early return the response is already written, so a
  // caller that gets nullopt must simply return.
  const auto id = r.pathInt("id");
  if (!id || !s.Miete) {
    nichtGefunden(w);
    return std::nullopt;
  }
  miete::Artikel a;
  try {
    a = s.Miete->ArtikelLaden(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    fehlerAntwort(s, w, r, "Mietartikel laden");
    return std::nullopt;
  }
  // The business is known only from the loaded record, so this check has to follow the load. It
  // tests the article's own business, not the one currently selected in the layout.
  if (!requireBetriebAccess(s, r, a.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  return a;
}

// Target of the redirects after an article, item or tariff was changed; the item and tariff
// handlers append the fragment of their section.
std::string artikelSeite(int64_t id) { return "/betriebe/vermietung/artikel/" + std::to_string(id); }

// Saving or deleting an item or a tariff is logged through here too, as "rental_article_update"
// with the article's id, so the log holds such changes under the article and not under the part.
void artikelProtokoll(Server& s, httpd::Request& r, const std::string& aktion, int64_t id) {
  protokollieren(s, r, aktion, "rental_article", std::to_string(id));
}

}  // namespace

// Fills the choice in three steps: the rates the business has today, then 19, 7 and 0 where they
// are not yet present, then the article's own rate. The first to bring a rate also gives its name.
// If the business has 19 and 7, the second step adds only 0; an article stored at 16 then adds a
// fourth entry marked "(bisher)".
std::vector<steuersatzWahl> steuersatzAuswahl(Server& s, int64_t betrieb, double rate) {
  std::vector<steuersatzWahl> out;
  std::set<std::string> gesehen;
  // A failure here costs only the business's own rates and names. The fixed rates and the
  // article's rate are added afterwards, so the form still gets a usable choice.
  try {
    for (const auto& t : steuersaetzeFuer(s, betrieb, uhr::heuteISO()))
      if (gesehen.insert(rateText(t.Rate)).second) out.push_back({t.Rate, t.Name});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Steuersätze laden: ") + e.what());
  }
  for (double r : {19.0, 7.0, 0.0})
    if (gesehen.insert(rateText(r)).second) out.push_back({r, fmtde::Num(r, 0) + " %"});
  // Keeps a rate that is no longer offered selectable. Without it, the form of an older article
  // would have no option for its stored rate, and saving it could change the rate unnoticed.
  if (gesehen.insert(rateText(rate)).second) out.push_back({rate, fmtde::Num(rate, 2) + " % (bisher)"});
  // Highest rate first, so the example above ends as 19, 16, 7, 0.
  std::stable_sort(out.begin(), out.end(), [](const steuersatzWahl& a, const steuersatzWahl& b) { return a.Rate > b.Rate; });
  return out;
}

// Builds one object per article with its id, its free stock, its deposit and the items and tariffs
// to pick from. The texts are finished here, so the script in the contract form only has to show
// them and post back the ids.
std::string mieteArtikelJSON(const std::vector<miete::Artikel>& artikel) {
  boost::json::array liste;
  for (const auto& a : artikel) {
    boost::json::array ex, ta;
    for (const auto& e : a.Exemplare) {
      // Retired items cannot be picked for a contract. Items in maintenance or on hire stay in the
      // list, with the reason appended to their text.
      if (e.Status == "retired") continue;
      std::string text = e.Inventarnummer;
      if (!e.Seriennummer.empty()) text += " (SN " + e.Seriennummer + ")";
      // Maintenance is tested first, so an item that is both in maintenance and occupied shows
      // only the maintenance note.
      if (e.Status == "maintenance")
        text += " – in Wartung";
      else if (e.Belegt)
        text += " – " + miete::StatusText(e.Belegt->Status) + " " + e.Belegt->Kunde;
      ex.push_back(boost::json::object{{"id", e.ID}, {"text", text}});
    }
    for (const auto& t : a.Tarife) ta.push_back(boost::json::object{{"id", t.ID}, {"text", t.Text()}, {"std", t.Standard}});
    liste.push_back(boost::json::object{{"id", a.ID},
                                        {"menge", a.IstMenge()},
                                        {"frei", a.Stand.Verfuegbar},
                                        {"kaution", a.Kaution},
                                        {"exemplare", std::move(ex)},
                                        {"tarife", std::move(ta)}});
  }
  // The literal "null" is still valid script, so the page keeps parsing when the list cannot be
  // written; its script then has to cope with having no articles.
  try {
    return httpd::jsonForScript(liste);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mietartikel als JSON: ") + e.what());
    return "null";
  }
}

// Serves both the empty form and the page of a stored article, told apart by the id in the path. A
// user without the rentals right is not turned away here; the template receives that right as
// "Darf".
void handleMieteArtikelFormular(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  miete::Artikel a;
  // An id that is present but not a number also counts as stored. With "abc" in the address the
  // loader below then answers 404, where otherwise the form for a new article would open.
  const bool gespeichert = r.pathInt("id").has_value() || !r.pathValue("id").empty();
  tmpl::List belegungen;
  if (gespeichert) {
    auto geladen = mieteArtikelAusAdresse(s, w, r);
    if (!geladen) return;
    a = std::move(*geladen);
    // The occupations are fetched for the whole business and narrowed to this article. If that
    // fails, the page still appears, with an empty list.
    try {
      for (const auto& bl : s.Miete->Unterwegs(a.BetriebID, 0, true))
        if (bl.ArtikelID == a.ID) belegungen.push_back(mieteBelegungWerte(bl));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Belegungen laden: ") + e.what());
    }
  } else {
    // Starting values for the form only; nothing is stored until it is submitted, so the suggested
    // article number is not reserved by opening the page.
    a.BetriebID = b.ID;
    a.Artikelnummer = s.Miete->NaechsteArtikelnummer(b.ID);
    a.Fuehrung = "quantity";
    a.Einheit = "H87";
    a.Steuersatz = 19;
    a.Aktiv = true;
  }
  tmpl::List konten;
  // Only accounts of type "revenue" are kept for the choice. An error leaves it empty or cut
  // short, but does not stop the page.
  try {
    for (const auto& k : sachkontenZurWahl(s, r, true))
      if (k.AccountType == "revenue") konten.push_back(tmpl::Map{{"ID", k.ID}, {"Nummer", k.AccountNumber}, {"Name", k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Erlöskonten laden: ") + e.what());
  }
  tmpl::List saetze;
  // The article's rate is passed in, so the list contains it, and no two entries share a rate
  // text. Therefore exactly one option is marked as selected.
  for (const auto& t : steuersatzAuswahl(s, a.BetriebID, a.Steuersatz))
    saetze.push_back(tmpl::Map{{"Wert", fmtde::Num(t.Rate, 2)}, {"Name", t.Name},
                               {"Gewaehlt", rateText(t.Rate) == rateText(a.Steuersatz)}});
  const auto* u = userFromContext(r);
  render(s, w, r, "miete_artikel",
         {{"MieteReiter", mieteReiter(s, a.BetriebID, "mietpark")},
          {"BetriebName", b.Name},
          {"A", mieteArtikelWerte(a)},
          {"Neu", !gespeichert},
          {"Belegungen", std::move(belegungen)},
          {"Erloeskonten", std::move(konten)},
          {"Einheiten", mieteEinheiten()},
          {"Darf", auth::Can(u, "betriebe.rentals")},
          {"Steuersaetze", std::move(saetze)}});
}

// Creates or updates an article. Access, column rules, figures and text lengths are settled before
// ArtikelSpeichern, the only call here that stores the article. Refused input and a failed save
// end in a flash message and a redirect to the form.
void handleMieteArtikelSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  const bool vorhanden = r.pathInt("id").has_value() || !r.pathValue("id").empty();
  std::optional<miete::Artikel> alt;
  if (vorhanden) {
    alt = mieteArtikelAusAdresse(s, w, r);
    if (!alt) return;
  }
  if (!mieteFormular(s, w, r)) return;
  int64_t betrieb = 0, id = 0;
  // An existing article keeps the business of its record, whichever business is selected at the
  // moment; only a new one takes it from mieteBetrieb.
  if (alt) {
    betrieb = alt->BetriebID;
    id = alt->ID;
  } else {
    const auto b = mieteBetrieb(s, w, r);
    if (!b.ok) return;
    betrieb = b.ID;
  }
  auto f = [&](const char* n) { return ersterWert(r.form, n); };
  // Worked out before the checks, because both the column check and the save below lead back here
  // when they refuse.
  const std::string formularSeite = id ? artikelSeite(id) : "/betriebe/vermietung/artikel/neu";
  // every figure, choice and reference of the article and of its first
  // tariff by the rule of its column, named by the page's labels, before
  // anything is written
  try {
    mieteEingabePruefen(s, r, "miete_artikel", "rental_articles",
                        {{"erloeskonto_id", "revenue_account_id"},
                         {"kaution", "deposit"},
                         {"wiederbeschaffung", "replacement_value"},
                         {"menge_gesamt", "quantity_total"},
                         {"fuehrung", "tracking"},
                         {"steuersatz", ""}},
                        {});
    // The tariff fields matter only for a new article. Tariffs of a stored one go through
    // handleMieteTarifSpeichern, and the tariff block further down has the same condition.
    if (id == 0)
      mieteEingabePruefen(s, r, "miete_artikel", "rental_tariffs",
                          {{"tarif_einheit", "period_unit"}, {"tarif_preis", "price_net"}, {"tarif_mindest", "min_periods"}},
                          {});
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    httpd::redirect(w, r, formularSeite, 303);
    return;
  }
  miete::ArtikelEingabe in;
  in.Artikelnummer = f("artikelnummer");
  in.Name = f("name");
  in.Beschreibung = f("beschreibung");
  in.Fuehrung = f("fuehrung");
  // The reader remembers what it could not read. The figures are therefore taken one after the
  // other, and a single look at z.fehler() before saving decides.
  Zahlleser z;
  in.MengeGesamt = z.betrag(f("menge_gesamt"), "rental_articles", "quantity_total", "Bestand");
  in.Einheit = f("einheit");
  in.Kaution = z.betrag(f("kaution"), "rental_articles", "deposit", "Kaution");
  in.Wiederbeschaffung = z.betrag(f("wiederbeschaffung"), "rental_articles", "replacement_value", "Wiederbeschaffungswert");
  in.Steuersatz = z.prozent(f("steuersatz"), "Steuersatz");
  const std::string tarifPreisText = f("tarif_preis");
  const double tarifPreis = z.betrag(tarifPreisText, "rental_tariffs", "price_net", "Tarifpreis");
  // A browser sends nothing for an unticked box, so an empty value means inactive.
  in.Aktiv = !f("aktiv").empty();
  in.Notizen = f("notizen");
  in.ErloeskontoID = formGanzzahl(f("erloeskonto_id"));
  in.ProductID = formGanzzahl(f("product_id"));
  // a new article's first tariff is saved with it: a refused one saves
  // neither, and the form comes back as typed
  std::optional<miete::Tarif> tarif;
  // The price decides whether there is a first tariff: blank saves the article without one, while
  // a typed "0" does create one. A blank tariff name becomes "Standard".
  if (id == 0 && !trim(f("tarif_preis")).empty()) {
    miete::Tarif t;
    t.Name = trim(f("tarif_name")).empty() ? "Standard" : f("tarif_name");
    t.Einheit = f("tarif_einheit");
    t.PreisNetto = tarifPreis;
    t.Mindest = formGanzzahl(f("tarif_mindest"));
    // Being the article's first tariff, it is also its default and takes the first place in the
    // order.
    t.Standard = true;
    t.Sortierung = 0;
    tarif = t;
  }
  int64_t neu = 0;
  try {
    // Reading and length errors are thrown as Invalid so that they share the catch below with the
    // refusals of the service.
    if (!z.fehler().empty()) throw Invalid(z.fehler());
    if (auto m = laengenFehler(r.form, "miete_artikel"); !m.empty()) throw Invalid(m);
    neu = s.Miete->ArtikelSpeichern(betrieb, id, in, tarif);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", mieteFehler("Mietartikel speichern", e));
    httpd::redirect(w, r, formularSeite, 303);
    return;
  }
  // The id from before the save tells creation from update; neu holds the id in both cases. The
  // entry is written only after the save went through.
  artikelProtokoll(s, r, id ? "rental_article_update" : "rental_article_create", neu);
  flash::Set(w, r, "success", "Mietartikel gespeichert.");
  httpd::redirect(w, r, artikelSeite(neu), 303);
}

// Deletes the article of the address. A refusal leads back to its page with the message; after
// success that page no longer exists, so the redirect goes to the "mietpark" list.
void handleMieteArtikelLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = mieteArtikelAusAdresse(s, w, r);
  if (!a || !mieteFormular(s, w, r)) return;
  try {
    s.Miete->ArtikelLoeschen(a->ID);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", mieteFehler("Mietartikel löschen", e));
    httpd::redirect(w, r, artikelSeite(a->ID), 303);
    return;
  }
  artikelProtokoll(s, r, "rental_article_delete", a->ID);
  flash::Set(w, r, "success", "Mietartikel gelöscht.");
  httpd::redirect(w, r, "/betriebe/vermietung/mietpark", 303);
}

// Stores one item of the article. The article comes from the address and has passed the access
// check; the form supplies only the item's id and values.
void handleMieteExemplarSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = mieteArtikelAusAdresse(s, w, r);
  if (!a || !mieteFormular(s, w, r)) return;
  auto f = [&](const char* n) { return ersterWert(r.form, n); };
  try {
    if (auto m = laengenFehler(r.form, "miete_artikel"); !m.empty()) throw Invalid(m);
    s.Miete->ExemplarSpeichern(a->ID, formGanzzahl(f("exemplar_id")), f("inventarnummer"), f("seriennummer"),
                               f("status"), formGanzzahl(f("asset_id")), f("notiz"));
    // Placed inside the try so that the log entry and the success message appear only if the save
    // did not throw. Both outcomes then reach the same redirect to the item section.
    artikelProtokoll(s, r, "rental_article_update", a->ID);
    flash::Set(w, r, "success", "Exemplar gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", mieteFehler("Exemplar speichern", e));
  }
  httpd::redirect(w, r, artikelSeite(a->ID) + "#exemplare", 303);
}

// The article's id goes along with the posted item id, so the service knows which article the item
// is meant to belong to.
void handleMieteExemplarLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = mieteArtikelAusAdresse(s, w, r);
  if (!a || !mieteFormular(s, w, r)) return;
  try {
    s.Miete->ExemplarLoeschen(a->ID, formGanzzahl(ersterWert(r.form, "exemplar_id")));
    artikelProtokoll(s, r, "rental_article_update", a->ID);
    flash::Set(w, r, "success", "Exemplar gelöscht.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", mieteFehler("Exemplar löschen", e));
  }
  httpd::redirect(w, r, artikelSeite(a->ID) + "#exemplare", 303);
}

// Adds a tariff to the article or changes one, depending on the posted tariff id. Figures and text
// lengths are checked before TarifSpeichern is called.
void handleMieteTarifSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = mieteArtikelAusAdresse(s, w, r);
  if (!a || !mieteFormular(s, w, r)) return;
  auto f = [&](const char* n) { return ersterWert(r.form, n); };
  const int64_t tarifID = formGanzzahl(f("tarif_id"));
  // A posted tariff id has to be among the tariffs just loaded with this article, otherwise the
  // answer is 404. Ids of 0 or below skip the search, as they name no existing tariff.
  if (tarifID > 0 && std::none_of(a->Tarife.begin(), a->Tarife.end(),
                                  [&](const miete::Tarif& t) { return t.ID == tarifID; })) {
    nichtGefunden(w);
    return;
  }
  miete::Tarif t;
  t.Name = f("name");
  t.Einheit = f("einheit");
  Zahlleser z;
  t.PreisNetto = z.betrag(f("preis"), "rental_tariffs", "price_net", "Preis");
  t.Standard = !f("standard").empty();
  // the minimum and the order by their columns' rules, as the article's
  // first tariff: "2,5" or "abc" is refused, not taken as none
  try {
    mieteEingabePruefen(s, r, "miete_artikel", "rental_tariffs",
                        {{"einheit", "period_unit"}, {"preis", ""}, {"mindest", "min_periods"},
                         {"sortierung", "sort_order"}},
                        {});
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    return httpd::redirect(w, r, artikelSeite(a->ID) + "#tarife", 303);
  }
  t.Mindest = formGanzzahl(f("mindest"));
  t.Sortierung = formGanzzahl(f("sortierung"));
  try {
    if (!z.fehler().empty()) throw Invalid(z.fehler());
    // Lengths are measured against the tariff table and not by the page, as the other handlers do:
    // "name" means the tariff's name here, but the article's name in handleMieteArtikelSpeichern.
    if (auto m = laengenMeldung(zuLangeFelder(r.form, "rental_tariffs"), {{"name", "Name"}}); !m.empty()) throw Invalid(m);
    s.Miete->TarifSpeichern(a->ID, tarifID, t);
    artikelProtokoll(s, r, "rental_article_update", a->ID);
    flash::Set(w, r, "success", "Tarif gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", mieteFehler("Tarif speichern", e));
  }
  httpd::redirect(w, r, artikelSeite(a->ID) + "#tarife", 303);
}

// Success and refusal by the service differ only in the message and the log entry; both return to
// the tariff section.
void handleMieteTarifLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = mieteArtikelAusAdresse(s, w, r);
  if (!a || !mieteFormular(s, w, r)) return;
  try {
    s.Miete->TarifLoeschen(a->ID, formGanzzahl(ersterWert(r.form, "tarif_id")));
    artikelProtokoll(s, r, "rental_article_update", a->ID);
    flash::Set(w, r, "success", "Tarif gelöscht – laufende Mieten behalten ihren Preis.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", mieteFehler("Tarif löschen", e));
  }
  httpd::redirect(w, r, artikelSeite(a->ID) + "#tarife", 303);
}

}  // namespace kh::web
