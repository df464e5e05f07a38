// The list pages of the rentals: overview, contract list with status tabs
// and filters, the rental park with its free-quantity check, and the
// billing page with the collective billing action.
#include <algorithm>
#include <set>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/miete/seiten.h"
#include "web/miete/werte.h"
#include "web/render.h"
#include "web/server.h"
#include "web/tabs.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The page handlers pass the result to their templates as "Darf"; it does not decide here whether
// a page is shown.
bool darf(const httpd::Request& r) { return auth::Can(userFromContext(r), "betriebe.rentals"); }

// The keys of the query with a non-empty first value.
std::map<std::string, std::string> aktiveFilter(httpd::Request& r, std::initializer_list<const char*> keys) {
  // A parameter that is present but blank counts as not set: q=&frei=1 yields only frei. The
  // callers rely on this when they take a non-empty map as "a filter is active".
  std::map<std::string, std::string> m;
  for (const char* k : keys)
    if (auto v = ersterWert(r, k); !v.empty()) m[k] = v;
  return m;
}

tmpl::List reiterListe(const std::vector<statusReiter>& l) {
  tmpl::List out;
  for (const auto& t : l)
    out.push_back(tmpl::Map{{"Label", t.Label}, {"Anzahl", t.Anzahl}, {"Link", t.Link}, {"Aktiv", t.Aktiv}, {"Warn", t.Warn}});
  return out;
}

// The counts only decorate the tabs, so a failed query is logged and replaced by an empty value
// instead of costing the user the whole page.
miete::Reiterzahlen zahlen(Server& s, int64_t betrieb) {
  try {
    return s.Miete->Reiter(betrieb);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Vermietung Reiter: ") + e.what());
    return {};
  }
}

}  // namespace

void handleMieteUebersicht(Server& s, httpd::Request& r, httpd::Response& w) {
  // A period check belongs to the rental park, which reads von and bis. The raw query is passed on
  // unchanged, so the other parameters survive the redirect.
  if (!ersterWert(r, "von").empty()) {
    httpd::redirect(w, r, "/betriebe/vermietung/mietpark?" + r.rawQuery, 303);
    return;
  }
  const auto b = mieteBetrieb(s, w, r);
  // Nothing is written here when ok is false; the response is left to mieteBetrieb, which was
  // handed w.
  if (!b.ok) return;
  // Each block below has its own try, so a failing query leaves its own section empty or
  // incomplete and the rest of the page still appears. The lists are declared outside so that
  // render gets them in either case.
  tmpl::List draussen, reserviert, rueckgaben, ausgaben, artikel;
  try {
    // Only the status "active" counts as out; any other status returned here lands among the
    // reservations.
    for (const auto& bl : s.Miete->Unterwegs(b.ID, 0, true))
      (bl.Status == "active" ? draussen : reserviert).push_back(mieteBelegungWerte(bl));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Belegungen laden: ") + e.what());
  }
  try {
    // PlusTage(7) sets the horizon. Entries of kind "rueckgabe" go to the returns and everything
    // else to the hand-outs, each with its date and due flag added to the usual row values.
    for (const auto& a : s.Miete->Anstehende(b.ID, miete::PlusTage(7))) {
      tmpl::Map m = mieteBelegungWerte(a.Belegung);
      m["Datum"] = a.Datum;
      m["Faellig"] = a.Faellig;
      (a.Art == "rueckgabe" ? rueckgaben : ausgaben).push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Anstehende Ausgaben und Rückgaben laden: ") + e.what());
  }
  miete::Kennzahlen z;
  try {
    z = s.Miete->Zahlen(b.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Kennzahlen der Vermietung laden: ") + e.what());
    z = {};
  }
  try {
    for (const auto& a : s.Miete->ArtikelListe(b.ID, true, uhr::heuteISO())) artikel.push_back(mieteArtikelWerte(a));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mietartikel laden: ") + e.what());
  }
  render(s, w, r, "miete_uebersicht",
         {{"BetriebName", b.Name},
          {"MieteReiter", mieteReiter(s, b.ID, "uebersicht")},
          {"Draussen", std::move(draussen)},
          {"Reserviert", std::move(reserviert)},
          {"Rueckgaben", std::move(rueckgaben)},
          {"Ausgaben", std::move(ausgaben)},
          {"Zahlen", tmpl::Map{{"Reserviert", z.Reserviert},
                               {"Ausgegeben", z.Ausgegeben},
                               {"Ueberfaellig", z.Ueberfaellig},
                               {"Offen", z.Offen},
                               {"OffenNetto", z.OffenNetto},
                               {"OffenMarkiert", z.OffenNetto != 0},
                               {"Kautionen", z.Kautionen}}},
          {"Artikel", std::move(artikel)},
          {"Darf", darf(r)},
          {"Heute", uhr::heuteISO()}});
}

void handleMieteVorgaenge(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  std::string status = ersterWert(r, "status");
  // The archive view wins over a status given in the same query.
  if (ersterWert(r, "ansicht") == "archiv") status = "archiv";
  miete::VertragFilter f;
  // Overdue is not a status of its own for the filter but "active" plus a flag. The variable
  // status keeps "overdue", because the tabs and the reset link need the name from the query.
  if (status == "overdue") {
    f.Status = "active";
    f.Ueberfaellig = true;
  } else if (status.empty() || status == "reserved" || status == "active" || status == "returned" || status == "archiv") {
    f.Status = status;
  } else {
    // An unknown status is treated like none: f.Status stays empty, and the odd value reaches
    // neither the tabs nor the reset link.
    status.clear();
  }
  f.Suche = trim(ersterWert(r, "q"));
  f.Abrechnung = ersterWert(r, "abrechnung");
  f.KautionGehalten = ersterWert(r, "kaution") == "1";
  f.OffenBetrag = ersterWert(r, "offen") == "1";
  f.Von = ersterWert(r, "von");
  f.Bis = ersterWert(r, "bis");
  f.ArtikelID = formGanzzahl(ersterWert(r, "artikel"));
  f.KundeID = formGanzzahl(ersterWert(r, "customer_id"));
  std::vector<miete::Vertrag> liste;
  try {
    // The contracts are the page itself, so a failure ends in a 500. The item list further down
    // only feeds a filter field, and its failure is merely logged.
    liste = s.Miete->Vertraege(b.ID, f);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mietvorgänge laden: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  // The status is left out on purpose of this map: it is handed to the status tabs separately, and
  // the reset link drops these filters but keeps the status.
  const auto filter = aktiveFilter(r, {"q", "artikel", "abrechnung", "kaution", "offen", "von", "bis", "customer_id"});
  tmpl::List vorgaenge;
  // The sum covers just the contracts listed, so it follows the filters. It is rounded after the
  // loop, and the display flag tests the rounded value, so a tiny floating-point remainder does
  // not bring up an amount.
  double summe = 0;
  for (const auto& v : liste) {
    summe += v.OffenNetto;
    vorgaenge.push_back(mieteVertragWerte(v));
  }
  tmpl::List artikel;
  try {
    // Called without a day, unlike on the overview and the rental park, since the choice needs
    // only id, name and number. Passing false keeps inactive items selectable, whose contracts may
    // still be looked for.
    for (const auto& a : s.Miete->ArtikelListe(b.ID, false))
      artikel.push_back(tmpl::Map{{"ID", a.ID}, {"Name", a.Name}, {"Artikelnummer", a.Artikelnummer}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mietartikel laden: ") + e.what());
  }
  // Fetched once for both rows of tabs. The query knows only the business, so the numbers on the
  // status tabs do not shrink when a search or another filter is set.
  const auto z = zahlen(s, b.ID);
  render(s, w, r, "miete_vorgaenge",
         {{"BetriebName", b.Name},
          {"Vorgaenge", std::move(vorgaenge)},
          {"Status", status},
          {"MieteReiter", mieteReiter(z, "vorgaenge")},
          {"StatusReiter", reiterListe(mieteVorgangReiter(z, status, filter))},
          {"Q", ersterWert(r, "q")},
          {"F", tmpl::Map{{"ArtikelID", f.ArtikelID},
                          {"KundeID", f.KundeID},
                          {"Abrechnung", f.Abrechnung},
                          {"KautionGehalten", f.KautionGehalten},
                          {"OffenBetrag", f.OffenBetrag},
                          {"Von", f.Von},
                          {"Bis", f.Bis}}},
          {"FilterAktiv", !filter.empty()},
          {"ZuruecksetzenLink", mieteLink("/betriebe/vermietung/vorgaenge", {{"status", status}})},
          {"Artikel", std::move(artikel)},
          {"Abrechnungsarten", mieteAuswahl(miete::Abrechnungsarten())},
          {"SummeOffen", miete::runden(summe)},
          {"SummeOffenAnzeigen", miete::runden(summe) != 0},
          {"Heute", uhr::heuteISO()},
          {"Darf", darf(r)}});
}

void handleMieteMietpark(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  std::vector<miete::Artikel> alle;
  try {
    // Passing false brings the inactive items too; the loop below drops them unless inaktive=1.
    // The day given is today, so a.Stand describes today.
    alle = s.Miete->ArtikelListe(b.ID, false, uhr::heuteISO());
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mietartikel laden: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  const bool inaktive = ersterWert(r, "inaktive") == "1", nurFrei = ersterWert(r, "frei") == "1";
  const std::string fuehrung = ersterWert(r, "fuehrung"), q = toLower(trim(ersterWert(r, "q")));
  std::vector<miete::Artikel> liste;
  for (auto& a : alle) {
    if (!a.Aktiv && !inaktive) continue;
    if (!fuehrung.empty() && a.Fuehrung != fuehrung) continue;
    // This tests today's availability, not the period from von to bis, whose free quantity is
    // worked out further down for the items that remain.
    if (nurFrei && !(a.Stand.Verfuegbar > 0)) continue;
    if (!q.empty()) {
      // All fields are joined into one text, units included, so "rp-01" finds the item that owns
      // unit RP-01. Because name and number stand side by side, "bauzaun miet" also matches
      // Bauzaun with number MIET-0001.
      std::string text = a.Name + " " + a.Artikelnummer + " " + a.Beschreibung;
      for (const auto& e : a.Exemplare) text += " " + e.Inventarnummer + " " + e.Seriennummer;
      if (toLower(text).find(q) == std::string::npos) continue;
    }
    // The item is moved out, so alle must not be read after this loop; everything below works on
    // liste.
    liste.push_back(std::move(a));
  }
  const std::string von = trim(ersterWert(r, "von")), bis = trim(ersterWert(r, "bis"));
  std::string pruefung;
  // An item gets an entry only if its free quantity could be computed. A missing entry therefore
  // means "not known", which is different from 0.
  std::map<int64_t, double> frei;
  if (!von.empty()) {
    // The days are compared as text, which orders ISO days correctly. The same day for both passes
    // as a one-day period, and an empty end is handed on to Frei as it is.
    if (!bis.empty() && bis < von) {
      pruefung = "Das Ende liegt vor dem Beginn.";
    } else {
      for (const auto& a : liste) {
        // The try sits inside the loop so that one failing item loses only its own figure.
        try {
          frei[a.ID] = s.Miete->Frei(a, von, bis, 0).Menge;
        } catch (const std::exception& e) {
          log::line(log::kFehler, std::string("Freie Menge berechnen: ") + e.what());
        }
      }
    }
  }
  const std::string ansicht = ersterWert(r, "ansicht") == "exemplare" ? "exemplare" : "artikel";
  const auto filter = aktiveFilter(r, {"q", "fuehrung", "frei", "inaktive", "von", "bis"});
  // Counts all units of the items listed, not just those that matched: an item with three units
  // found through one inventory number adds 3.
  int64_t exemplare = 0;
  tmpl::List artikel;
  for (const auto& a : liste) {
    exemplare += int64_t(a.Exemplare.size());
    tmpl::Map m = mieteArtikelWerte(a);
    // With a free quantity of 0 the row gets the text and FreiPositiv = false; without a period or
    // after an error it gets neither key.
    if (auto it = frei.find(a.ID); it != frei.end()) {
      m["Frei"] = miete::mengeText(it->second);
      m["FreiPositiv"] = it->second > 0;
    }
    artikel.push_back(std::move(m));
  }
  // Works on a copy so that the link to the items, which is the default view, stays without the
  // ansicht parameter. Both links keep the other filters when the view is switched.
  auto mitAnsicht = filter;
  mitAnsicht["ansicht"] = "exemplare";
  std::vector<statusReiter> ansichten = {
      {"Mietartikel", int64_t(liste.size()), mieteLink("/betriebe/vermietung/mietpark", filter), ansicht == "artikel", false},
      {"Exemplare", exemplare, mieteLink("/betriebe/vermietung/mietpark", mitAnsicht), ansicht == "exemplare", false}};
  render(s, w, r, "miete_mietpark",
         {{"BetriebName", b.Name},
          {"Artikel", std::move(artikel)},
          {"MieteReiter", mieteReiter(s, b.ID, "mietpark")},
          {"Von", von},
          {"Bis", bis},
          {"Pruefung", pruefung},
          {"Ansicht", ansicht},
          {"Q", ersterWert(r, "q")},
          {"Fuehrung", fuehrung},
          {"NurFrei", nurFrei},
          {"Inaktive", inaktive},
          {"FilterAktiv", !filter.empty()},
          {"ZuruecksetzenLink",
           ansicht == "exemplare" ? "/betriebe/vermietung/mietpark?ansicht=exemplare" : "/betriebe/vermietung/mietpark"},
          {"Ansichten", reiterListe(ansichten)},
          {"Darf", darf(r)},
          {"Heute", uhr::heuteISO()}});
}

void handleMieteAbrechnungSeite(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  // Any value other than "rechnungen" falls back to the open contracts, so exactly one of the two
  // branches below fills the page.
  const std::string ansicht = ersterWert(r, "ansicht") == "rechnungen" ? "rechnungen" : "offen";
  const auto z = zahlen(s, b.ID);
  // Holds what both views share; the chosen branch adds its own keys before the single render at
  // the end.
  PageData d{{"BetriebName", b.Name},
             {"MieteReiter", mieteReiter(z, "abrechnung")},
             {"Ansicht", ansicht},
             {"Q", ersterWert(r, "q")},
             {"Darf", darf(r)},
             {"Heute", uhr::heuteISO()},
             // a billing date refused comes back as typed
             {"Stichtag", ersterWert(r, "stichtag").empty() ? uhr::heuteISO() : ersterWert(r, "stichtag")},
             {"Automatik", mieteAutomatikAnsicht(s, b.ID)},
             {"Abrechnungsarten", mieteAuswahl(miete::Abrechnungsarten())}};
  // Asked without status or search, so the number on the tab stays the total while the list below
  // may be narrowed. It remains 0 if the query fails.
  int64_t alleRechnungen = 0;
  try {
    alleRechnungen = int64_t(s.Miete->Mietrechnungen(b.ID, "", "").size());
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mietrechnungen laden: ") + e.what());
  }
  // The first tab carries the warning flag only while something is left to bill. After a failed
  // count it simply shows 0 without a warning.
  d["Ansichten"] = reiterListe(
      {{"Abzurechnen", z.Abrechenbar, "/betriebe/vermietung/abrechnung", ansicht == "offen", z.Abrechenbar > 0},
       {"Mietrechnungen", alleRechnungen, "/betriebe/vermietung/abrechnung?ansicht=rechnungen", ansicht == "rechnungen",
        false}});
  if (ansicht == "rechnungen") {
    std::string rstatus = ersterWert(r, "rstatus");
    // Only these four values reach the query and the template; anything else is cleared and lists
    // the invoices without a status filter.
    if (rstatus != "draft" && rstatus != "open" && rstatus != "paid" && rstatus != "cancelled") rstatus.clear();
    tmpl::List rechnungen;
    try {
      for (const auto& m : s.Miete->Mietrechnungen(b.ID, rstatus, ersterWert(r, "q"))) {
        tmpl::List vg;
        // One invoice can cover several contracts, so each row carries its own list of them.
        for (const auto& v : m.Vorgaenge) vg.push_back(tmpl::Map{{"ID", v.ID}, {"Nummer", v.Nummer}});
        // ZeigeOffen keeps the open amount off drafts and cancelled invoices, and off those with
        // nothing left to pay.
        rechnungen.push_back(tmpl::Map{{"DocumentID", m.DocumentID},
                                       {"Nummer", m.Nummer},
                                       {"Datum", m.Datum},
                                       {"Status", m.Status},
                                       {"Kunde", m.Kunde},
                                       {"Netto", m.Netto},
                                       {"Brutto", m.Brutto},
                                       {"Offen", m.Offen},
                                       {"ZeigeOffen", !m.Entwurf && m.Status != "cancelled" && m.Offen > 0},
                                       {"Vorgaenge", std::move(vg)},
                                       {"Schluss", m.Schluss},
                                       {"Entwurf", m.Entwurf}});
      }
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Mietrechnungen laden: ") + e.what());
    }
    d["Rechnungen"] = std::move(rechnungen);
    d["RStatus"] = rstatus;
  } else {
    miete::VertragFilter f;
    f.Suche = trim(ersterWert(r, "q"));
    f.Abrechnung = ersterWert(r, "abrechnung");
    // Fixed here, whereas the contract list takes it from the query: this view is only about
    // contracts with an amount still to bill.
    f.OffenBetrag = true;
    std::vector<miete::Vertrag> liste;
    try {
      liste = s.Miete->Vertraege(b.ID, f);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Mietvorgänge laden: ") + e.what());
      httpd::httpError(w, "interner Fehler", 500);
      return;
    }
    tmpl::List vorgaenge;
    double summe = 0;
    for (const auto& v : liste) {
      // Skipped before the sum is taken, so the total matches the rows shown: 100 active, 50
      // returned and 20 reserved give two rows and 150.
      if (v.Status != "active" && v.Status != "returned") continue;
      summe += v.OffenNetto;
      vorgaenge.push_back(mieteVertragWerte(v));
    }
    d["Vorgaenge"] = std::move(vorgaenge);
    d["Summe"] = miete::runden(summe);
    d["Abrechnung"] = ersterWert(r, "abrechnung");
  }
  render(s, w, r, "miete_abrechnung", std::move(d));
}

void handleMieteSammelAbrechnen(Server& s, httpd::Request& r, httpd::Response& w) {
  // Comes first: the posted fields are read only once mieteFormular has returned true.
  if (!mieteFormular(s, w, r)) return;
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  std::vector<int64_t> ids;
  // Remembers ids already taken, while the vector keeps the order of the form: 7, 3, 7, 0 becomes
  // 7, 3. A repeated contract is thus handed to the billing once, and values below 1 are dropped.
  std::set<int64_t> gesehen;
  if (auto it = r.form.find("vertrag_ids[]"); it != r.form.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id >= 1 && gesehen.insert(id).second) ids.push_back(id);
  const auto* u = userFromContext(r);
  // Without a user in the context, 0 is passed to the billing as the user id.
  const int64_t user = u ? u->ID : 0;
  const std::string stichtag = ersterWert(r.form, "stichtag");
  // a day that is none is named, not billed up to today
  try {
    // Has to run before either billing call, because the date is passed on to them exactly as
    // typed.
    mieteEingabePruefen(s, r, "miete_abrechnung", "", {}, {"stichtag"});
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    // Leads back to the page the form came from, or to the billing page if there is none to use.
    std::string ziel = refererZiel(r, "/betriebe/vermietung/abrechnung");
    // A fragment must go first: whatever is appended after '#' stays in the browser and would
    // never reach the server as a parameter.
    if (const size_t h = ziel.find('#'); h != std::string::npos) ziel.resize(h);
    // The typed date travels in the query so that the billing page can show it again. It joins
    // with "&" if the target already has a query, otherwise with "?", and is escaped because it
    // may contain any characters.
    ziel += std::string(ziel.find('?') == std::string::npos ? "?" : "&") + "stichtag=" + httpd::queryEscape(stichtag);
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  miete::Repository::Sammel ergebnis;
  const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // With auswahl=1 only the ticked contracts are billed, and an empty selection stops here with a
  // message rather than turning into a run over everything due. Without it the ids posted are
  // ignored and FaelligeAbrechnen picks the contracts.
  if (ersterWert(r.form, "auswahl") == "1") {
    if (ids.empty()) {
      flash::Set(w, r, "warning", "Bitte mindestens einen Mietvorgang auswählen.");
      httpd::redirect(w, r, "/betriebe/vermietung/abrechnung", 303);
      return;
    }
    ergebnis = s.Miete->AuswahlAbrechnen(docs, b.ID, ids, stichtag, user);
  } else {
    ergebnis = s.Miete->FaelligeAbrechnen(docs, b.ID, stichtag, user);
  }
  // Each document created gets its own log entry, also when other contracts in the same run were
  // refused.
  for (const auto& e : ergebnis.Ergebnisse) protokollieren(s, r, "rental_bill", "document", std::to_string(e.DocumentID));
  const size_t n = ergebnis.Ergebnisse.size();
  // Two drafts and no message give success. Any message gives a warning with the number of drafts,
  // even if that is 0. Neither drafts nor messages means there was nothing to bill.
  if (ergebnis.Meldungen.empty() && n > 0)
    flash::Set(w, r, "success",
               std::to_string(n) + " Rechnungsentwurf/-entwürfe erstellt – zu finden unter „Mietrechnungen“.");
  else if (!ergebnis.Meldungen.empty())
    flash::Set(w, r, "warning",
               std::to_string(n) + " Rechnungsentwurf/-entwürfe erstellt. Nicht abgerechnet: " +
                   join(ergebnis.Meldungen, "; "));
  else
    flash::Set(w, r, "info",
               "Bis zum Stichtag ist alles abgerechnet (einbezogen sind die Vorgänge mit Abrechnungsart „mit der "
               "Sammelabrechnung“).");
  // As soon as one draft exists the user lands on the list of drafts, even after a warning. The
  // 303 makes the browser fetch that page with GET, so reloading it does not post the billing
  // again.
  httpd::redirect(w, r,
                  n > 0 ? "/betriebe/vermietung/abrechnung?ansicht=rechnungen&rstatus=draft"
                        : "/betriebe/vermietung/abrechnung",
                  303);
}

}  // namespace kh::web
