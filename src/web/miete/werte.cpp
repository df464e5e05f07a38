/*
 * Turns rental records into the maps and lists the templates read, and checks rental forms and
 * words their failures. mieteArtikelWerte embeds the map of mieteBelegungWerte in each unit that
 * has an occupation, so an occupation carries the same keys there as on its own. Several amounts
 * go out twice, as a number to compare with and as text from miete::mengeText to print. No state
 * is kept between calls.
 */
#include "web/miete/werte.h"

#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"

namespace kh::web {

// Status stays the code a template compares, StatusText is its wording. Menge goes out as text
// only.
tmpl::Map mieteBelegungWerte(const miete::Belegung& b) {
  return tmpl::Map{{"VertragID", b.VertragID},     {"VertragNummer", b.VertragNummer},
                   {"Status", b.Status},           {"StatusText", miete::StatusText(b.Status)},
                   {"KundeID", b.KundeID},         {"Kunde", b.Kunde},
                   {"PositionID", b.PositionID},   {"ArtikelID", b.ArtikelID},
                   {"ArtikelName", b.ArtikelName}, {"Artikelnummer", b.Artikelnummer},
                   {"Inventarnummer", b.Inventarnummer}, {"Menge", miete::mengeText(b.Menge)},
                   {"Seit", b.Seit},               {"Bis", b.Bis},
                   {"Ueberfaellig", b.Ueberfaellig}};
}

tmpl::Map mieteArtikelWerte(const miete::Artikel& a) {
  tmpl::List ex, ta;
  for (const auto& e : a.Exemplare) {
    tmpl::Map m{{"ID", e.ID},
                {"Inventarnummer", e.Inventarnummer},
                {"Seriennummer", e.Seriennummer},
                {"Status", e.Status},
                {"StatusText", e.StatusText()},
                {"Notizen", e.Notizen},
                {"HatBelegung", e.Belegt.has_value()}};
    // The key Belegt exists only for a unit with an occupation; HatBelegung is set for every unit,
    // so a template asks that first.
    if (e.Belegt) m["Belegt"] = mieteBelegungWerte(*e.Belegt);
    ex.push_back(std::move(m));
  }
  for (const auto& t : a.Tarife)
    ta.push_back(tmpl::Map{{"ID", t.ID},
                           {"Name", t.Name},
                           {"Einheit", t.Einheit},
                           {"EinheitJe", miete::EinheitJe(t.Einheit)},
                           {"Preis", t.PreisNetto},
                           {"PreisText", miete::mengeText(t.PreisNetto)},
                           {"Mindest", t.Mindest},
                           {"Standard", t.Standard}});
  // MengeText, KautionText and WiederbeschaffungText are empty where there is nothing to print: an
  // article whose IstMenge is false, or an amount of 0. AnzahlExemplare counts a.Exemplare and not
  // ex, because the braces are evaluated left to right and ex has been moved from by then.
  return tmpl::Map{{"ID", a.ID},
                   {"BetriebID", a.BetriebID},
                   {"Artikelnummer", a.Artikelnummer},
                   {"Name", a.Name},
                   {"Beschreibung", a.Beschreibung},
                   {"Fuehrung", a.Fuehrung},
                   {"IstMenge", a.IstMenge()},
                   {"MengeGesamt", a.MengeGesamt},
                   {"MengeText", a.IstMenge() ? miete::mengeText(a.MengeGesamt) : std::string()},
                   {"KautionText", a.Kaution != 0 ? miete::mengeText(a.Kaution) : std::string()},
                   {"WiederbeschaffungText", a.Wiederbeschaffung != 0 ? miete::mengeText(a.Wiederbeschaffung) : std::string()},
                   {"Steuersatz", a.Steuersatz},
                   {"ErloeskontoID", a.ErloeskontoID},
                   {"Aktiv", a.Aktiv},
                   {"Notizen", a.Notizen},
                   {"Exemplare", std::move(ex)},
                   {"AnzahlExemplare", int64_t(a.Exemplare.size())},
                   {"Tarife", std::move(ta)},
                   {"HatBestand", a.Stand.Gesamt > 0},
                   {"Verfuegbar", a.Stand.Verfuegbar > 0},
                   {"Stand", tmpl::Map{{"Gesamt", miete::mengeText(a.Stand.Gesamt)},
                                       {"GesamtZahl", a.Stand.Gesamt},
                                       {"Wartung", miete::mengeText(a.Stand.Wartung)},
                                       {"WartungZahl", a.Stand.Wartung},
                                       {"Vermietet", miete::mengeText(a.Stand.Vermietet)},
                                       {"VermietetZahl", a.Stand.Vermietet},
                                       {"Reserviert", miete::mengeText(a.Stand.Reserviert)},
                                       {"ReserviertZahl", a.Stand.Reserviert},
                                       {"Verfuegbar", miete::mengeText(a.Stand.Verfuegbar)},
                                       {"VerfuegbarZahl", a.Stand.Verfuegbar},
                                       {"Ueberfaellig", a.Stand.Ueberfaellig}}}};
}

tmpl::Map mieteVertragWerte(const miete::Vertrag& v) {
  tmpl::List pos;
  // Only the first three positions go into the list while AnzahlPositionen counts all: a contract
  // with five gives three entries and the count 5, so a template can tell that two are left out.
  // Zurueck is set once Rueckgabe is not empty.
  for (size_t i = 0; i < v.Positionen.size() && i < 3; ++i)
    pos.push_back(tmpl::Map{{"Bezeichnung", v.Positionen[i].Bezeichnung()},
                            {"Zurueck", !v.Positionen[i].Rueckgabe.empty()}});
  // Automatisch holds for every Abrechnung other than collective and manual, an empty one
  // included. KautionGehalten compares with 0.004 because a floating-point balance can keep a
  // rounding remainder: 0.0000001 counts as nothing held, one cent (0.01) as held.
  return tmpl::Map{{"ID", v.ID},
                   {"Nummer", v.Nummer},
                   {"Referenz", v.Referenz},
                   {"KundeID", v.KundeID},
                   {"Kunde", v.Kunde},
                   {"Status", v.Status},
                   {"StatusText", v.StatusText()},
                   {"Beginn", v.Beginn},
                   {"GeplantesEnde", v.GeplantesEnde},
                   {"Ende", v.Ende},
                   {"Abrechnung", v.Abrechnung},
                   {"AbrechnungText", v.AbrechnungText()},
                   {"Automatisch", v.Abrechnung != "collective" && v.Abrechnung != "manual"},
                   {"KautionGehalten", v.KautionSaldo > 0.004},
                   {"OffenNetto", v.OffenNetto},
                   {"HatOffen", v.OffenNetto != 0},
                   {"Ueberfaellig", v.Ueberfaellig},
                   {"Positionen", std::move(pos)},
                   {"AnzahlPositionen", int64_t(v.Positionen.size())},
                   {"ArtikelText", v.ArtikelText()},
                   {"AbgerechnetBis", v.AbgerechnetBis()}};
}

tmpl::List mieteEinheiten() {
  tmpl::List l;
  for (const auto& e : miete::Einheiten()) l.push_back(tmpl::Map{{"Wert", e}, {"Name", miete::EinheitJe(e)}});
  return l;
}

tmpl::List mieteAuswahl(const std::vector<miete::Auswahl>& l, bool ohneAbgerechnet) {
  tmpl::List out;
  // With ohneAbgerechnet the entry settled is dropped and the others keep their order.
  for (const auto& a : l)
    if (!ohneAbgerechnet || a.Wert != "settled")
      out.push_back(tmpl::Map{{"Wert", a.Wert}, {"Name", a.Name}, {"Hilfe", a.Hilfe}});
  return out;
}

std::string mieteFehler(const std::string& vorgang, const std::exception& e) {
  const auto* k = dynamic_cast<const Error*>(&e);
  // Only an Error of a kind other than Internal is worded for the user. Internal ones, and
  // exceptions of other types, for which the cast gives null, go to the log with their text, and
  // the page gets just the name of the step.
  if (k && k->kind() != ErrorKind::Internal) return httpd::fehlerSatz(e);
  log::line(log::kFehler, vorgang + ": " + e.what());
  return vorgang + " ist fehlgeschlagen (interner Fehler).";
}

std::string mieteLabel(const httpd::Request& r, std::string_view seite, const std::string& feld, const char* sonst) {
  const std::string l = Feldlabels(seite, r.path)(feld, sonst);
  return l.empty() ? std::string(sonst) : l;
}

void mieteEingabePruefen(Server& s, const httpd::Request& r, std::string_view seite, std::string_view tabelle,
                         const std::map<std::string, std::string>& spalten, std::initializer_list<const char*> tage) {
  // Refusals are gathered here and thrown together at the end, so the user learns of all of them
  // in one attempt.
  Ablehnungen fehler;
  if (!tabelle.empty()) fehler.pruefen([&] { regelnPruefen(r, tabelle, seite, spalten, &s); });
  const Feldlabels label(seite, r.path);
  // formDatum is called only for its refusal and the day it returns is dropped, so whoever stores
  // the field has to read it again. A field without a label is named by its own field name.
  for (const char* feld : tage) fehler.pruefen([&] { fmtde::formDatum(ersterWert(r.form, feld), label(feld, feld)); });
  if (const std::string t = fehler.text(); !t.empty()) throw Invalid(t);
}

}  // namespace kh::web
