// The pages of one rental contract: the form that creates it, the contract
// page with its tabs, and its form actions (header, lines, issue, return,
// billing, cancellation, deletion).
#include <charconv>
#include <cmath>

#include "betriebe/kunden/suchtreffer.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/miete/seiten.h"
#include "web/miete/werte.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "tmpl/describe.h"

namespace kh::web {

namespace {

// Callers run this after the service call has returned, so a step that throws leaves no entry. The
// id goes in as text because the log takes the record key as a string.
void vertragProtokoll(Server& s, httpd::Request& r, const std::string& aktion, int64_t id) {
  protokollieren(s, r, aktion, "rental_contract", std::to_string(id));
}

// The value of an array field at the index, trimmed; "" past its end.
std::string anStelle(const httpd::Values& f, const char* name, size_t i) {
  auto it = f.find(name);
  if (it == f.end() || i >= it->second.size()) return "";
  return trim(it->second[i]);
}

// A customer that is not found comes back as an empty name, not as an error. handleMieteAnlegen
// relies on this to tell a usable customer id from an unusable one; a failing database still
// throws.
std::string kundeAnzeige(Server& s, int64_t id) {
  return betriebe::KundeFuerVorgang(s.DB, id).value_or("");
}

// Only active articles, as of today. A failed load is logged and gives an empty list, so the page
// still renders, with nothing to choose, instead of failing as a whole.
std::vector<miete::Artikel> aktiveArtikel(Server& s, int64_t betrieb) {
  try {
    return s.Miete->ArtikelListe(betrieb, true, uhr::heuteISO());
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mietartikel laden: ") + e.what());
    return {};
  }
}

tmpl::List artikelAuswahl(const std::vector<miete::Artikel>& l) {
  tmpl::List out;
  for (const auto& a : l) out.push_back(mieteArtikelWerte(a));
  return out;
}

}  // namespace

// Shared by the create form and the form that adds lines to a contract. The fields arrive as
// parallel arrays: artikel_id[] decides how many rows there are, and the other arrays are read at
// the same index. A row without an article is skipped, whatever else was typed in it. An
// unreadable amount throws, so the caller gets either all chosen rows or none.
std::vector<miete::PositionEingabe> positionenAusFormular(httpd::Request& r) {
  std::vector<miete::PositionEingabe> out;
  auto it = r.form.find("artikel_id[]");
  if (it == r.form.end()) return out;
  for (size_t i = 0; i < it->second.size(); ++i) {
    const int64_t art = formGanzzahl(trim(it->second[i]));
    // Skipping must not shift the index: i stays the row of the form, not the place in out, or the
    // next row would pick up another row's rate and price.
    if (art <= 0) continue;
    miete::PositionEingabe p;
    p.ArtikelID = art;
    p.ExemplarID = formGanzzahl(anStelle(r.form, "exemplar_id[]", i));
    p.TarifID = formGanzzahl(anStelle(r.form, "tarif_id[]", i));
    // Counted from one and over skipped rows too, so the message names the row the user sees. With
    // rows 1 and 3 filled, a bad price in the second entry of the result is reported as "in Zeile
    // 3".
    const std::string zeile = " in Zeile " + std::to_string(i + 1);
    // held to its column: a place more than it keeps is refused, not rounded
    p.Menge = spaltenZahl(anStelle(r.form, "menge[]", i), "rental_lines", "quantity", "Menge" + zeile).value_or(0);
    // A typed price that cannot be read is refused: taking it as 0 would
    // rent for free.
    if (const std::string preis = anStelle(r.form, "preis[]", i); !trim(preis).empty())
      p.PreisNetto = schema::FormBetrag(preis, "rental_lines", "price_net", "Preis" + zeile);
    // The days go on as trimmed text. They are not parsed here, and an empty one is handed to the
    // service as empty.
    p.Beginn = anStelle(r.form, "beginn[]", i);
    p.GeplantesEnde = anStelle(r.form, "ende[]", i);
    out.push_back(std::move(p));
  }
  return out;
}

// Reads the contract head for both creating and saving. It does not look up the customer: the
// create handler replaces KundeID with its checked value, and the header handler fills a missing
// customer or start from the stored contract. With an empty deposit field, Kaution keeps the value
// a fresh VertragKopf has.
miete::VertragKopf vertragKopfAusFormular(httpd::Request& r) {
  auto f = [&](const char* n) { return ersterWert(r.form, n); };
  miete::VertragKopf k;
  k.KundeID = formGanzzahl(f("customer_id"));
  k.Beginn = f("beginn");
  k.GeplantesEnde = f("geplantes_ende");
  // A typed deposit that cannot be read is refused, never taken as 0.
  if (const std::string t = trim(f("kaution")); !t.empty()) k.Kaution = schema::FormBetrag(t, "rental_contracts", "deposit_amount", "Kaution");
  k.KautionStatus = f("kaution_status");
  k.Referenz = f("referenz");
  k.Notizen = f("notizen");
  k.Abrechnung = f("abrechnung");
  return k;
}

// Shows the empty form. The address may bring a customer and an article to prefill; the create
// handler uses the customer part when it sends a failed attempt back here.
void handleMieteNeuFormular(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  // Loaded once and used for both the select list and the JSON, so the two cannot list different
  // articles.
  const auto artikel = aktiveArtikel(s, b.ID);
  const int64_t kunde = formGanzzahl(ersterWert(r, "customer_id"));
  std::string name;
  // The name is only for display. If it cannot be loaded the error is logged and the form still
  // opens, with the id kept and the name empty.
  if (kunde > 0) {
    try {
      name = kundeAnzeige(s, kunde);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Kunde laden: ") + e.what());
    }
  }
  // Five line rows; the article of the address is preselected in the first.
  const int64_t vor = formGanzzahl(ersterWert(r, "artikel"));
  tmpl::List zeilen;
  // With artikel=12 in the address the five rows carry Vor 12, 0, 0, 0, 0.
  for (int64_t i = 1; i <= 5; ++i) zeilen.push_back(tmpl::Map{{"Nr", i}, {"Vor", i == 1 ? vor : int64_t(0)}});
  render(s, w, r, "miete_neu",
         {{"BetriebName", b.Name},
          {"MieteReiter", mieteReiter(s, b.ID, "vorgaenge")},
          {"Artikel", artikelAuswahl(artikel)},
          {"KundeID", kunde},
          {"KundeName", name},
          {"Heute", uhr::heuteISO()},
          {"Zeilen", std::move(zeilen)},
          {"VorArtikel", vor},
          {"ArtikelJSON", tmpl::toValue(tmpl::JS{mieteArtikelJSON(artikel)})},
          {"KautionStati", mieteAuswahl(miete::KautionStati(), true)},
          {"Abrechnungsarten", mieteAuswahl(miete::Abrechnungsarten())}});
}

// Creating and issuing are two separate steps with their own error handling. If creating fails,
// the user returns to the form; if only issuing fails, the contract stays as a reservation and the
// user lands on its page with a warning.
void handleMieteAnlegen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!mieteFormular(s, w, r)) return;
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  // Declared outside the try because the catch below needs it for the redirect address.
  int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  int64_t id = 0;
  try {
    // An id without a matching customer is dropped to 0 before anything is stored, so neither the
    // contract nor the way back to the form carries it.
    if (kunde > 0 && kundeAnzeige(s, kunde).empty()) kunde = 0;
    miete::VertragKopf k = vertragKopfAusFormular(r);
    // Overrides the id read from the form by vertragKopfAusFormular, which has not been looked up.
    k.KundeID = kunde;
    const auto zeilen = positionenAusFormular(r);
    // A browser does not send an unticked checkbox, so this marker tells "deposit switched off"
    // from "form without the switch". Without the marker the head stays as read. With it and no
    // tick, the deposit is 0 and "none", even if an amount was typed. Ticked with an empty amount,
    // it is worked out from the chosen lines; ticked with 150, the 150 already in k stands.
    if (ersterWert(r.form, "kaution_form") == "1") {
      if (ersterWert(r.form, "kaution_aktiv").empty()) {
        k.Kaution = 0;
        k.KautionStatus = "none";
      } else if (trim(ersterWert(r.form, "kaution")).empty()) {
        k.Kaution = s.Miete->KautionAusArtikeln(b.ID, zeilen);
      }
    }
    id = s.Miete->VertragAnlegen(b.ID, k, zeilen, nutzerID(r));
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", mieteFehler("Mietvorgang anlegen", e));
    // Only the customer travels back in the address; typed lines and amounts do not. The 303 makes
    // the browser fetch the form with GET, so a reload does not post again.
    httpd::redirect(w, r, kunde > 0 ? "/betriebe/vermietung/neu?customer_id=" + std::to_string(kunde)
                                    : "/betriebe/vermietung/neu",
                    303);
    return;
  }
  // Logged before the optional issue, so the creation is on record even if issuing fails.
  vertragProtokoll(s, r, "rental_create", id);
  if (!ersterWert(r.form, "sofort_ausgeben").empty()) {
    try {
      // Issued as of the start day typed for the contract, not as of today.
      s.Miete->Ausgeben(id, ersterWert(r.form, "beginn"));
      vertragProtokoll(s, r, "rental_issue", id);
      flash::Set(w, r, "success", "Mietvorgang angelegt und ausgegeben.");
    } catch (const std::exception& e) {
      flash::Set(w, r, "warning", "Reserviert, aber nicht ausgegeben: " + mieteFehler("Mietvorgang ausgeben", e));
    }
  } else {
    flash::Set(w, r, "success", "Mietvorgang angelegt (reserviert).");
  }
  httpd::redirect(w, r, "/betriebe/vermietung/" + std::to_string(id), 303);
}

// Opening the page may also change the record: the deposit is reconciled and the status moved on
// first, then the contract is read again, and only then is anything computed for display. Keep
// that order, or the page shows the state from before these steps.
void handleMieteVorgang(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v) return;
  // An offset whose payment was deleted on the invoice shows in the state.
  s.Miete->KautionAbgleichen(v->ID);
  try {
    // Failing here does not block the page; it is logged as a warning and the contract is shown as
    // stored.
    s.Miete->StatusFortschreiben(v->ID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Mietvorgang fortschreiben: ") + e.what());
  }
  // The contract found through the address was read before the two steps above, so it may be
  // stale.
  try {
    *v = s.Miete->VertragLaden(v->ID);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Mietvorgang laden");
  }
  // Taken once, so the limit for the cut-off day and the day given to the page agree even if
  // midnight passes in between.
  const std::string heute = uhr::heuteISO();
  std::string stichtag = trim(ersterWert(r, "stichtag"));
  // Comparing text works as comparing days because ISO dates have a fixed width and put the year
  // first. If today is 2025-03-10, then 2025-04-01 becomes 2025-03-10, while 2025-02-28 stays. An
  // empty field also means today.
  if (stichtag.empty() || stichtag > heute) stichtag = heute;
  tmpl::List vorschau;
  double netto = 0;
  try {
    for (const auto& z : s.Miete->Abrechnungszeilen(*v, stichtag)) {
      // Added up unrounded; rounding happens once, when the page values are built.
      netto += z.Netto;
      vorschau.push_back(tmpl::Map{{"Name", z.Name},
                                   {"Text", z.Text},
                                   {"Von", z.Von},
                                   {"Bis", z.Bis},
                                   {"Einheiten", miete::mengeText(z.Einheiten)},
                                   {"EinheitName", z.Position.EinheitName(z.Einheiten)},
                                   {"Menge", miete::mengeText(z.Position.Menge)},
                                   {"Netto", z.Netto},
                                   {"Schluss", z.Schluss},
                                   {"Mindest", z.Mindest}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Abrechnungsvorschau: ") + e.what());
    // The loop may already have added rows when something throws. List and sum are reset together,
    // so the page never shows part of a preview with a partial total.
    vorschau.clear();
    netto = 0;
  }
  // Starts from the shared contract values; the assignments below add what only the detail page
  // needs.
  tmpl::Map vm = mieteVertragWerte(*v);
  tmpl::List positionen, rechnungen, tage;
  // OffenEinheiten below zero means more was billed than has accrued. The page gets the amount
  // without its sign, plus Zuviel for the direction: -2 gives Offen 2 with Zuviel set. The 0.0001
  // margins keep floating-point remainders from counting, so -0.00005 is not treated as
  // overbilled. EinheitName gets a fixed 2, so the unit name does not change with the row's
  // amounts.
  for (const auto& p : v->Positionen)
    positionen.push_back(tmpl::Map{{"ID", p.ID},
                                   {"ArtikelName", p.ArtikelName},
                                   {"Artikelnummer", p.Artikelnummer},
                                   {"Inventarnummer", p.Inventarnummer},
                                   {"Seriennummer", p.Seriennummer},
                                   {"Menge", miete::mengeText(p.Menge)},
                                   {"TarifText", p.TarifText()},
                                   {"Beginn", p.Beginn},
                                   {"GeplantesEnde", p.GeplantesEnde},
                                   {"Rueckgabe", p.Rueckgabe},
                                   {"RueckgabeNotiz", p.RueckgabeNotiz},
                                   {"Angefallen", miete::mengeText(p.Angefallen)},
                                   {"Abgerechnet", miete::mengeText(p.Abgerechnet)},
                                   {"HatAbgerechnet", p.Abgerechnet > 0.0001},
                                   {"AbgerechnetBis", p.AbgerechnetBis},
                                   {"Offen", miete::mengeText(std::fabs(p.OffenEinheiten))},
                                   {"Zuviel", p.OffenEinheiten < -0.0001},
                                   {"EinheitName", p.EinheitName(2)}});
  for (const auto& re : v->Rechnungen)
    rechnungen.push_back(tmpl::Map{{"DocumentID", re.DocumentID},
                                   {"Nummer", re.Nummer},
                                   {"Status", re.Status},
                                   {"Datum", re.Datum},
                                   {"Netto", re.Netto},
                                   {"Schluss", re.Schluss}});
  for (const auto& t : v->Rueckgabetage()) tage.push_back(t);
  vm["Zeilen"] = std::move(positionen);
  vm["Rechnungen"] = std::move(rechnungen);
  vm["HatRechnungen"] = !v->Rechnungen.empty();
  vm["Kaution"] = v->Kaution;
  // Less than half a cent counts as no deposit: 0.01 sets the flag, a remainder of 0.001 does not.
  vm["HatKaution"] = v->Kaution > 0.004;
  vm["KautionStatus"] = v->KautionStatus;
  vm["KautionText"] = v->KautionText();
  vm["KautionSaldo"] = v->KautionSaldo;
  vm["KautionGebucht"] = v->KautionGebucht;
  vm["Notizen"] = v->Notizen;
  vm["Bearbeitbar"] = v->Bearbeitbar();
  vm["AbrechnungHilfe"] = v->AbrechnungHilfe();
  vm["HatLieferschein"] = v->Lieferschein.has_value();
  // A cancelled delivery note does not block a new one; one with another status does. The first
  // test also guards the access to the optional.
  vm["LieferscheinMoeglich"] = !v->Lieferschein || v->Lieferschein->Status == "cancelled";
  if (v->Lieferschein)
    vm["Lieferschein"] = tmpl::Map{{"ID", v->Lieferschein->ID},
                                   {"Nummer", v->Lieferschein->Nummer},
                                   {"Status", v->Lieferschein->Status},
                                   {"Gesperrt", v->Lieferschein->Gesperrt}};
  // The company comes from the contract itself, so the articles on offer fit the contract being
  // shown.
  const auto artikel = aktiveArtikel(s, v->BetriebID);
  const auto* u = userFromContext(r);
  // Two entries are named Kaution: the one inside V is the plain amount, the one at the top level
  // is the view built by mieteKautionAnsicht. The three Darf flags are separate rights, so a user
  // may manage rentals without being allowed delivery notes or invoices.
  render(s, w, r, "miete_vorgang",
         {{"V", std::move(vm)},
          {"Vorschau", std::move(vorschau)},
          {"VorschauNetto", miete::runden(netto)},
          {"VorschauPositiv", miete::runden(netto) > 0},
          {"Stichtag", stichtag},
          {"Artikel", artikelAuswahl(artikel)},
          {"ArtikelJSON", tmpl::toValue(tmpl::JS{mieteArtikelJSON(artikel)})},
          {"Heute", heute},
          {"KautionStati", mieteAuswahl(miete::KautionStati(), true)},
          {"Abrechnungsarten", mieteAuswahl(miete::Abrechnungsarten())},
          {"Darf", auth::Can(u, "betriebe.rentals")},
          {"DarfLieferschein", auth::Can(u, "betriebe.delivery_notes")},
          {"DarfVerrechnen", auth::Can(u, "betriebe.invoices")},
          {"Rueckgabetage", std::move(tage)},
          {"Automatik", mieteAutomatikAnsicht(s, v->BetriebID)},
          {"Kaution", mieteKautionAnsicht(s, *v)},
          {"MieteReiter", mieteReiter(s, v->BetriebID, "vorgaenge")}});
}

namespace {

// The frame of every contract action: the contract of the address, then the
// form; the step gives the flash kind and text, or throws for an error
// sentence; the answer goes back to the contract page.
template <class F>
void vertragAktion(Server& s, httpd::Request& r, httpd::Response& w, const char* vorgang, F schritt) {
  // The order matters: without a contract the form is not looked at, and if either check fails the
  // step does not run and no message is set here.
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v || !mieteFormular(s, w, r)) return;
  std::pair<std::string, std::string> meldung;
  try {
    // The step gets the contract as loaded before the change, so it can fall back on stored values
    // but does not see its own update.
    meldung = schritt(*v);
  } catch (const std::exception& e) {
    mieteZurueck(w, r, v->ID, "error", mieteFehler(vorgang, e));
    return;
  }
  mieteZurueck(w, r, v->ID, meldung.first, meldung.second);
}

}  // namespace

// Checks first, then reads, then saves. The check throws on bad input, so nothing is stored unless
// all checked fields pass.
void handleMieteKopf(Server& s, httpd::Request& r, httpd::Response& w) {
  vertragAktion(s, r, w, "Mietvorgang speichern", [&](const miete::Vertrag& v) {
    // the days, the deposit status and the billing by their rules, named
    // by the page's labels: one that is none is refused, not taken as the
    // default
    // (no customer chosen keeps the contract's own)
    mieteEingabePruefen(s, r, "miete_vorgang", "rental_contracts",
                        {{"kaution_status", "deposit_status"},
                         {"abrechnung", "billing_mode"},
                         {"customer_id", trim(ersterWert(r.form, "customer_id")) == "0" ? "" : "customer_id"}},
                        {"beginn", "geplantes_ende"});
    miete::VertragKopf k = vertragKopfAusFormular(r);
    // The head is saved as a whole, so a missing customer or start is filled from the stored
    // contract. The other fields go on as typed: an emptied reference or note is passed as empty.
    if (k.KundeID == 0) k.KundeID = v.KundeID;
    if (trim(k.Beginn).empty()) k.Beginn = v.Beginn;
    s.Miete->KopfSpeichern(v.ID, k);
    vertragProtokoll(s, r, "rental_update", v.ID);
    return std::pair<std::string, std::string>{"success", "Gespeichert."};
  });
}

void handleMietePosition(Server& s, httpd::Request& r, httpd::Response& w) {
  vertragAktion(s, r, w, "Position hinzufügen", [&](const miete::Vertrag& v) {
    // All rows are parsed before the first is added, so an unreadable price in row 3 stops the
    // request before row 1 reaches the contract.
    const auto zeilen = positionenAusFormular(r);
    // An empty list means that no row had an article. This ends as an error message without an
    // exception, and nothing is logged. The pair type is spelled out because both returns of the
    // lambda must have the same type.
    if (zeilen.empty()) return std::pair<std::string, std::string>{"error", "Bitte einen Mietartikel wählen."};
    for (const auto& z : zeilen) s.Miete->PositionHinzufuegen(v.ID, z);
    vertragProtokoll(s, r, "rental_update", v.ID);
    return std::pair<std::string, std::string>{"success",
                                               std::to_string(zeilen.size()) + " Position(en) hinzugefügt."};
  });
}

void handleMietePositionEntfernen(Server& s, httpd::Request& r, httpd::Response& w) {
  vertragAktion(s, r, w, "Position entfernen", [&](const miete::Vertrag& v) {
    s.Miete->PositionEntfernen(v.ID, formGanzzahl(ersterWert(r.form, "line_id")));
    vertragProtokoll(s, r, "rental_update", v.ID);
    return std::pair<std::string, std::string>{"success", "Position entfernt."};
  });
}

void handleMieteAusgabe(Server& s, httpd::Request& r, httpd::Response& w) {
  vertragAktion(s, r, w, "Mietvorgang ausgeben", [&](const miete::Vertrag& v) {
    // Throws on a bad day before the issue is booked; vertragAktion turns that into the error
    // message.
    mieteEingabePruefen(s, r, "miete_vorgang", "", {}, {"datum"});
    s.Miete->Ausgeben(v.ID, ersterWert(r.form, "datum"));
    vertragProtokoll(s, r, "rental_issue", v.ID);
    return std::pair<std::string, std::string>{"success", "Ausgegeben – die Miete läuft."};
  });
}

// Corrects the day of a single line, picked by line_id, while handleMieteAusgabe issues the
// contract as a whole.
void handleMieteAusgabedatum(Server& s, httpd::Request& r, httpd::Response& w) {
  vertragAktion(s, r, w, "Ausgabedatum ändern", [&](const miete::Vertrag& v) {
    s.Miete->AusgabeKorrigieren(v.ID, formGanzzahl(ersterWert(r.form, "line_id")), ersterWert(r.form, "datum"));
    vertragProtokoll(s, r, "rental_update", v.ID);
    return std::pair<std::string, std::string>{"success", "Ausgabedatum geändert."};
  });
}

// Takes back the return of one line. It is logged as a plain rental_update, so the log does not
// set it apart from other changes to the contract.
void handleMieteRueckgabeZurueck(Server& s, httpd::Request& r, httpd::Response& w) {
  vertragAktion(s, r, w, "Rückgabe zurücknehmen", [&](const miete::Vertrag& v) {
    s.Miete->RueckgabeZuruecknehmen(v.ID, formGanzzahl(ersterWert(r.form, "line_id")));
    vertragProtokoll(s, r, "rental_update", v.ID);
    return std::pair<std::string, std::string>{"success", "Rückgabe zurückgenommen."};
  });
}

// The contract remains after a cancellation, so the usual frame can lead back to its page;
// deletion cannot use that frame.
void handleMieteStorno(Server& s, httpd::Request& r, httpd::Response& w) {
  vertragAktion(s, r, w, "Mietvorgang stornieren", [&](const miete::Vertrag& v) {
    s.Miete->Stornieren(v.ID);
    vertragProtokoll(s, r, "rental_cancel", v.ID);
    return std::pair<std::string, std::string>{"success", "Mietvorgang storniert."};
  });
}

// Does not use vertragAktion because after success there is no contract page to return to: success
// leads to the list, failure back to the contract, which then still exists.
void handleMieteLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v || !mieteFormular(s, w, r)) return;
  try {
    s.Miete->Loeschen(v->ID);
  } catch (const std::exception& e) {
    mieteZurueck(w, r, v->ID, "error", mieteFehler("Mietvorgang löschen", e));
    return;
  }
  // The copy loaded at the start outlives the record and supplies the id for the log and the
  // number for the message.
  vertragProtokoll(s, r, "rental_delete", v->ID);
  flash::Set(w, r, "success", "Mietvorgang " + v->Nummer + " gelöscht.");
  httpd::redirect(w, r, "/betriebe/vermietung/vorgaenge", 303);
}

// Has its own frame because its outcomes differ from the other actions: success leads to the new
// invoice draft, and having nothing left to bill is a notice, not an error.
void handleMieteAbrechnen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v || !mieteFormular(s, w, r)) return;
  const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // Declared outside the try because the redirect needs its document id.
  miete::Ergebnis e;
  try {
    e = s.Miete->Abrechnen(docs, v->ID, ersterWert(r.form, "stichtag"), nutzerID(r));
  } catch (const miete::AllesAbgerechnet&) {
    // Handlers are tried in order, so this specific case must stay ahead of the general one to
    // keep its own message.
    mieteZurueck(w, r, v->ID, "info", "Bis zum Stichtag ist alles abgerechnet.");
    return;
  } catch (const std::exception& ex) {
    mieteZurueck(w, r, v->ID, "error", "Abrechnung fehlgeschlagen: " + mieteFehler("Mietvorgang abrechnen", ex));
    return;
  }
  vertragProtokoll(s, r, "rental_bill", v->ID);
  flash::Set(w, r, "success", "Rechnungsentwurf erstellt. Bitte prüfen und finalisieren.");
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(e.DocumentID), 303);
}

// Books the return first and then, if asked, bills it. The two steps are not undone together: once
// the return is booked it stays, and a later billing failure is reported as a warning.
void handleMieteRueckgabe(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v || !mieteFormular(s, w, r)) return;
  std::vector<int64_t> ids;
  if (auto it = r.form.find("line_ids[]"); it != r.form.end())
    for (const auto& t : it->second) {
      const std::string x = trim(t);
      if (x.empty()) continue;
      int64_t id = 0;
      const auto [ende, fehler] = std::from_chars(x.data(), x.data() + x.size(), id);
      // The whole trimmed text must be a number that fits. "12" is taken; "12a" stops at the
      // letter and is dropped, as is a value too large for 64 bits. Dropped entries raise no
      // message of their own.
      if (fehler == std::errc() && ende == x.data() + x.size()) ids.push_back(id);
    }
  // An empty list reaches the service only when "alle" was sent. If every ticked id was
  // unreadable, the request stops here and is not passed on as a return without lines.
  if (ids.empty() && ersterWert(r.form, "alle").empty()) {
    mieteZurueck(w, r, v->ID, "error", "Bitte die zurückgegebenen Positionen ankreuzen.");
    return;
  }
  try {
    s.Miete->Zurueckgeben(v->ID, ids, ersterWert(r.form, "datum"), ersterWert(r.form, "notiz"),
                          !ersterWert(r.form, "wartung").empty());
  } catch (const std::exception& e) {
    mieteZurueck(w, r, v->ID, "error", mieteFehler("Rückgabe buchen", e));
    return;
  }
  // Logged before billing starts, because the return is valid whatever comes of the invoice.
  vertragProtokoll(s, r, "rental_return", v->ID);
  if (ersterWert(r.form, "abrechnen").empty()) {
    mieteZurueck(w, r, v->ID, "success", "Rückgabe gebucht.");
    return;
  }
  const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  miete::Ergebnis e;
  try {
    e = s.Miete->Abrechnen(docs, v->ID, "", nutzerID(r));
  } catch (const miete::AllesAbgerechnet&) {
    // Unlike in handleMieteAbrechnen this is a success, since the return the user asked for has
    // been booked.
    mieteZurueck(w, r, v->ID, "success", "Rückgabe gebucht – es ist bereits alles abgerechnet.");
    return;
  } catch (const std::exception& ex) {
    mieteZurueck(w, r, v->ID, "warning",
                 "Rückgabe gebucht; Abrechnung nicht möglich: " + mieteFehler("Mietvorgang abrechnen", ex));
    return;
  }
  // A second entry beside rental_return, so a return with billing appears in the log as two
  // actions.
  vertragProtokoll(s, r, "rental_bill", v->ID);
  flash::Set(w, r, "success", "Rückgabe gebucht und Rechnungsentwurf erstellt. Bitte prüfen und finalisieren.");
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(e.DocumentID), 303);
}

}  // namespace kh::web
