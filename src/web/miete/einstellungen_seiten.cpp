// The rental pages around the contract that are not about lines: the
// handover and return protocols, the delivery note of a contract, and the
// rental settings of a business with the automation view other pages show.
#include <boost/json.hpp>
#include <tuple>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "scheduler/scheduler.h"
#include "settings/settings.h"
#include "web/anfrage.h"
#include "web/zahlfelder.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/eingang/incoming.h"
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "finance/suchtreffer.h"
#include "fmtde/fmtde.h"
#include "web/miete/seiten.h"
#include "web/miete/werte.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Fetches the active accounts of one type and then lets filterAccountsForBetrieb reduce them to
// those for the business. The label joins number and name, as in "1200 Bank".
std::vector<accOption> kontenVomTyp(Server& s, int64_t betrieb, const char* typ) {
  std::vector<accOption> konten;
  for (const auto& k : finance::AktiveKontenDesTyps(s.DB, typ))
    konten.push_back({k.ID, k.Nummer, k.Name, k.Nummer + " " + k.Name});
  return filterAccountsForBetrieb(s.DB, std::move(konten), betrieb);
}

tmpl::List kontenListe(const std::vector<accOption>& l) {
  tmpl::List out;
  for (const auto& k : l)
    out.push_back(tmpl::Map{{"ID", k.ID}, {"AccountNumber", k.AccountNumber}, {"Name", k.Name}, {"Label", k.Label}});
  return out;
}

// Returns "" both for no account (id 0 or below) and for one that does not exist.
// mieteKautionAnsicht relies on this to report a missing account. The trim removes the separating
// blank when number or name is empty.
std::string kontoBezeichnung(Server& s, int64_t id) {
  if (id <= 0) return "";
  auto k = finance::KontoZu(s.DB, id);
  return k ? trim(k->Nummer + " " + k->Name) : "";
}

}  // namespace

// A deposit is owed back to the customer, hence liability accounts here and revenue accounts for
// retained deposits below. The pages' choices and the checks of posted accounts use these same
// functions, so what is offered is also what is accepted.
std::vector<accOption> mieteKautionskonten(Server& s, int64_t betrieb) { return kontenVomTyp(s, betrieb, "liability"); }
std::vector<accOption> mieteErtragskonten(Server& s, int64_t betrieb) { return kontenVomTyp(s, betrieb, "revenue"); }

// Gathers what the deposit section of a rental shows. The balance, the accounts and the open
// invoices are each loaded in their own try, so a failure in one is logged and leaves only its own
// part at its defaults.
tmpl::Map mieteKautionAnsicht(Server& s, const miete::Vertrag& v) {
  tmpl::List arten, buchungen, geld, ertrag, rechnungen;
  for (const auto& a : miete::KautionArten()) arten.push_back(tmpl::Map{{"Wert", a.Wert}, {"Name", a.Name}});
  miete::KautionStand stand;
  try {
    stand = s.Miete->Kaution(v.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Kautionsstand des Mietvorgangs " + v.Nummer + ": " + e.what());
  }
  // Cancelled bookings are passed on as well, marked by "Storniert". "Plus" is derived from the
  // booking's sign, so the template need not know which kinds add to the deposit.
  for (const auto& b : stand.Buchungen)
    buchungen.push_back(tmpl::Map{{"ID", b.ID},
                                  {"Art", b.Art},
                                  {"ArtText", b.ArtText()},
                                  {"Betrag", b.Betrag},
                                  {"Plus", b.Vorzeichen() > 0},
                                  {"Datum", b.Datum},
                                  {"Konto", b.Konto},
                                  {"Buchungsnummer", b.Buchungsnummer},
                                  {"DocumentID", b.DocumentID},
                                  {"Belegnummer", b.Belegnummer},
                                  {"Notiz", b.Notiz},
                                  {"Storniert", b.Storniert}});
  std::string konto;
  int64_t einbehalt = 0;
  // The deposit account is looked up first. If that throws, the text stays empty and the account
  // for retained deposits stays 0, and the page gets "KontoFehlt" as true.
  try {
    konto = kontoBezeichnung(s, s.Miete->Kautionskonto(v.BetriebID));
    einbehalt = s.Miete->Einbehaltkonto(v.BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Kautionskonten bestimmen: ") + e.what());
  }
  try {
    for (const auto& o : s.Miete->OffeneRechnungen(v))
      rechnungen.push_back(
          tmpl::Map{{"ID", o.ID}, {"Nummer", o.Nummer}, {"Datum", o.Datum}, {"Offen", o.Offen}, {"ZumVorg", o.ZumVorg}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Offene Rechnungen des Mietvorgangs " + v.Nummer + ": " + e.what());
  }
  return tmpl::Map{{"Stand", tmpl::Map{{"Erhalten", stand.Erhalten},
                                      {"Zurueck", stand.Zurueck},
                                      {"Verrechnet", stand.Verrechnet},
                                      {"Einbehalten", stand.Einbehalten},
                                      {"Saldo", stand.Saldo},
                                      {"Buchungen", std::move(buchungen)}}},
                   {"Konto", konto},
                   {"KontoFehlt", konto.empty()},
                   {"Geldkonten", kontenListe(incomingPaymentAccounts(s.DB, v.BetriebID))},
                   {"Ertragskonten", kontenListe(mieteErtragskonten(s, v.BetriebID))},
                   {"EinbehaltKontoID", einbehalt},
                   {"Rechnungen", std::move(rechnungen)},
                   {"Arten", std::move(arten)}};
}

// Collects the billing automation of a business: the stored settings, the accounts that apply, the
// next due day and the number of contracts billed automatically. Each failing source is logged and
// replaced by a default, so the view still comes about.
tmpl::Map mieteAutomatikAnsicht(Server& s, int64_t betrieb) {
  miete::Einstellungen e;
  try {
    e = s.Miete->EinstellungenLaden(betrieb);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Einstellungen der Vermietung laden: ") + ex.what());
    e = {};
  }
  // These are the accounts the service determines for the business. They are shown in addition to
  // the ids stored in the settings, which go to the page separately.
  std::string kaution, einbehalt;
  try {
    kaution = kontoBezeichnung(s, s.Miete->Kautionskonto(betrieb));
    einbehalt = kontoBezeichnung(s, s.Miete->Einbehaltkonto(betrieb));
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Kautionskonten bestimmen: ") + ex.what());
  }
  const std::string heute = uhr::heuteISO();
  std::string naechster;
  // The next run is today if today is a due day and no run has taken place yet today; otherwise
  // the next due day is asked for. With a monthly run on the 15th, on that day the answer is today
  // until LetzterLauf holds today's date. Comparing the texts works because ISO dates sort in time
  // order. With the interval "off" the field stays empty.
  if (e.Takt != "off")
    naechster = miete::Termin(e.Takt, e.Tag, heute) == heute && (e.LetzterLauf.empty() || e.LetzterLauf < heute)
                    ? heute
                    : miete::NaechsterTermin(e.Takt, e.Tag, heute);
  int64_t automatisch = 0;
  try {
    automatisch = s.Miete->AutomatischAbzurechnendeVertraege(betrieb);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Automatische Mietvorgänge zählen: ") + ex.what());
  }
  tmpl::List tage;
  for (const auto& t : miete::Wochentage()) tage.push_back(t.Name);
  // The built-in scheduler counts as switched off if its setting was never stored, because the
  // default is "0".
  return tmpl::Map{{"BetriebID", betrieb},
                   {"KautionKontoID", e.KautionKontoID},
                   {"EinbehaltKontoID", e.EinbehaltKontoID},
                   {"Takt", e.Takt},
                   {"Tag", e.Tag},
                   {"Versenden", e.Versenden},
                   {"LetzterLauf", e.LetzterLauf},
                   {"Kautionskonten", kontenListe(mieteKautionskonten(s, betrieb))},
                   {"Ertragskonten", kontenListe(mieteErtragskonten(s, betrieb))},
                   {"KautionStandard", kaution},
                   {"EinbehaltStandrd", einbehalt},
                   {"Takte", mieteAuswahl(miete::Takte())},
                   {"Wochentage", std::move(tage)},
                   {"Zeitplaner", settings::Get(s.DB, "scheduler_enabled", "0") == "1"},
                   {"Uhrzeit", scheduler::MieteUhrzeit(s.DB)},
                   {"Naechster", naechster},
                   {"Automatisch", automatisch}};
}

// Shows the settings without changing anything. The rentals right is handed to the template as a
// flag and does not block the page.
void handleMieteEinstellungenSeite(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  render(s, w, r, "miete_einstellungen",
         {{"BetriebName", b.Name},
          {"MieteReiter", mieteReiter(s, b.ID, "einstellungen")},
          {"Darf", auth::Can(userFromContext(r), "betriebe.rentals")},
          {"Automatik", mieteAutomatikAnsicht(s, b.ID)}});
}

// Stores the automation and the two deposit accounts of a business. Interval, days and accounts
// are checked first and each refusal redirects at once, so the settings are saved as a whole or
// not at all.
void handleMieteEinstellungen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!mieteFormular(s, w, r)) return;
  const auto b = mieteBetrieb(s, w, r);
  if (!b.ok) return;
  auto f = [&](const char* n) { return ersterWert(r.form, n); };
  const std::string ziel = "/betriebe/vermietung/einstellungen";
  // the interval by its column's rule, the weekday and the day of the month
  // as days of their week and month, named by the page's labels: one that
  // is none is refused, not stored as 0
  try {
    mieteEingabePruefen(s, r, "miete_einstellungen", "rental_settings",
                        {{"takt", "auto_interval"}, {"kaution_konto_id", ""}, {"einbehalt_konto_id", ""}}, {});
    // Called only for the exception it throws; the values are read again further down. Both day
    // fields are checked whichever interval is chosen. The limit of 28 keeps the day of the month
    // one that exists in February too.
    fmtde::formGanzzahlImBereich(f("wochentag"), mieteLabel(r, "miete_einstellungen", "wochentag", "Wochentag"), 1, 7);
    fmtde::formGanzzahlImBereich(f("monatstag"), mieteLabel(r, "miete_einstellungen", "monatstag", "Tag im Monat"), 1, 28);
  } catch (const Invalid& ex) {
    flash::Set(w, r, "error", ex.what());
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  miete::Einstellungen e;
  e.BetriebID = b.ID;
  e.Takt = f("takt");
  e.Versenden = !f("versenden").empty();
  // The meaning of Tag depends on the interval: a weekday from 1 to 7, a day of the month from 1
  // to 28, or 0 when neither applies. With "weekly", weekday 3 and day of the month 15 posted, 3
  // is stored and the 15 is dropped.
  e.Tag = e.Takt == "weekly" ? formGanzzahl(f("wochentag")) : e.Takt == "monthly" ? formGanzzahl(f("monatstag")) : 0;
  const int64_t kaution = formGanzzahl(f("kaution_konto_id")), einbehalt = formGanzzahl(f("einbehalt_konto_id"));
  // Id 0 stands for no account chosen and is accepted, so the settings can be saved without fixing
  // one.
  auto unter = [](const std::vector<accOption>& l, int64_t id) {
    if (id == 0) return true;
    for (const auto& k : l)
      if (k.ID == id) return true;
    return false;
  };
  // each account one of those the page offers, named by its label
  for (const auto& [feld, konto, liste, sonst] :
       {std::tuple{"kaution_konto_id", kaution, mieteKautionskonten(s, b.ID), "Kautionskonto"},
        std::tuple{"einbehalt_konto_id", einbehalt, mieteErtragskonten(s, b.ID), "Konto für einbehaltene Kautionen"}})
    if (konto < 0 || !unter(liste, konto) || (konto == 0 && trim(f(feld)) != "0" && !trim(f(feld)).empty())) {
      flash::Set(w, r, "error",
                 "„" + mieteLabel(r, "miete_einstellungen", feld, sonst) + "“: «" + trim(f(feld)) +
                     "» ist keines der Konten zur Wahl.");
      httpd::redirect(w, r, ziel, 303);
      return;
    }
  e.KautionKontoID = kaution;
  e.EinbehaltKontoID = einbehalt;
  try {
    s.Miete->EinstellungenSpeichern(e);
  } catch (const std::exception& ex) {
    flash::Set(w, r, "error", mieteFehler("Einstellungen der Vermietung speichern", ex));
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  // Written only after the settings are stored. Without a user in the context the entry gets id 0
  // and an empty name.
  const auto* u = userFromContext(r);
  const boost::json::value neu = boost::json::object{{"interval", e.Takt},
                                                     {"day", e.Tag},
                                                     {"send", e.Versenden},
                                                     {"deposit_account_id", e.KautionKontoID},
                                                     {"retain_account_id", e.EinbehaltKontoID}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "rental_settings", "betrieb", std::to_string(b.ID), &r,
                   nullptr, &neu);
  // The settings are stored in either case. An interval alone starts nothing while the scheduler
  // is off, so the user gets a warning in place of the plain success message.
  if (e.Takt != "off" && settings::Get(s.DB, "scheduler_enabled", "0") != "1")
    flash::Set(w, r, "warning",
               "Einstellungen der Vermietung gespeichert. Der eingebaute Zeitplaner ist ausgeschaltet – die "
               "Sammelabrechnung läuft erst, wenn er unter System → Zeitplan eingeschaltet ist (oder per Cron-URL mit "
               "der Aktion rental_auto).");
  else
    flash::Set(w, r, "success", "Einstellungen der Vermietung gespeichert.");
  httpd::redirect(w, r, ziel, 303);
}

namespace {

// Unlike the check in handleMieteEinstellungen, this has no exception for 0: a missing account
// counts as not in the list, and a caller that allows none must test for that itself.
bool unterKonten(const std::vector<accOption>& l, int64_t id) {
  return std::any_of(l.begin(), l.end(), [&](const accOption& o) { return o.ID == id; });
}

}  // namespace

// Books a movement of the deposit of one rental. Amount and date, the right to offset, the column
// rules and the account for the kind are checked in this order before KautionBuchen runs; each
// refusal returns to the rental with its reason.
void handleMieteKaution(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v || !mieteFormular(s, w, r)) return;
  auto f = [&](const char* k) { return ersterWert(r.form, k); };
  const std::string art = f("art"), datumText = f("datum"), notiz = f("notiz");
  Zahlleser z;
  // Amount and date are both read before the errors are looked at. The date is only checked here;
  // the booking gets the text as it was posted.
  const double betrag = z.betrag(f("betrag"), "rental_deposit_bookings", "amount", "Betrag");
  z.datum(datumText, "Datum");
  if (!z.fehler().empty()) {
    mieteZurueck(w, r, v->ID, "error", z.fehler());
    return;
  }
  const int64_t konto = formGanzzahl(f("konto_id")), beleg = formGanzzahl(f("document_id"));
  const auto* u = userFromContext(r);
  // Offsetting settles an invoice with the deposit, so it needs the invoices right. The other
  // kinds do not ask for it.
  if (art == "offset" && !auth::Can(u, "betriebe.invoices")) {
    mieteZurueck(w, r, v->ID, "error", "Für das Verrechnen mit einer Rechnung fehlt die Berechtigung (Rechnungen).");
    return;
  }
  // the kind and the invoice by the rules of their columns, named by the
  // page's labels: a kind that is none or an invoice that is not there is
  // refused, not booked without it
  try {
    mieteEingabePruefen(s, r, "miete_vorgang", "rental_deposit_bookings", {{"art", "kind"}, {"konto_id", ""}}, {});
  } catch (const Invalid& e) {
    mieteZurueck(w, r, v->ID, "error", "Kaution nicht gebucht: " + std::string(e.what()));
    return;
  }
  // the account field the page shows for the kind (the page's script posts
  // the income account under the same name)
  // the account named by its number, as the picker shows it, not its id
  std::string kontoText = trim(f("konto_id"));
  // The lookup serves only the wording of the messages: an account with id 57 and number 1200 is
  // named "1200". An unknown id is logged and keeps its posted text, and konto itself stays
  // unchanged for the checks below.
  if (konto > 0) try {
      kontoText = finance::AccountRepository(s.DB).Get(konto).AccountNumber;
    } catch (const db::NoRows&) {
      // an account that is none is named as it was posted
      log::line(log::kHinweis, "Kautionskonto " + kontoText + " gibt es nicht");
    }
  // Start of both account messages. For "retained" the field is called the income account, since
  // the same form field then carries one; otherwise it takes the page's label.
  const std::string kontoLabel = "„" +
                                 (art == "retained" ? std::string("Ertragskonto")
                                                    : mieteLabel(r, "miete_vorgang", "konto_id", "Geldkonto")) +
                                 "“: «" + kontoText + "» ";
  // Money received or refunded has to pass through a cash or bank account of the business. A
  // missing account is refused here as well, because 0 is in no list.
  if ((art == "received" || art == "refunded") && !unterKonten(incomingPaymentAccounts(s.DB, v->BetriebID), konto)) {
    mieteZurueck(w, r, v->ID, "error", kontoLabel + "ist kein Geldkonto (Bank, Kasse) des Betriebs.");
    return;
  }
  // For a retained deposit the account is optional: only one that was actually given must be among
  // the income accounts, while none goes on to KautionBuchen as 0.
  if (art == "retained" && konto > 0 && !unterKonten(mieteErtragskonten(s, v->BetriebID), konto)) {
    mieteZurueck(w, r, v->ID, "error",
                 kontoLabel + "ist kein Ertragskonto für einbehaltene Kautionen (SKR03 2700, SKR04 4830 – ohne "
                              "Umsatzsteuer).");
    return;
  }
  int64_t id = 0;
  // The repositories exist only within this block and are passed by pointer, so they must outlive
  // the call but are not kept afterwards. If it throws, the function returns before the audit
  // entry.
  try {
    finance::BookingRepository buchungen(s.DB);
    const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
    id = s.Miete->KautionBuchen(&buchungen, &docs, v->ID, u ? u->ID : 0, art, betrag, datumText, konto, beleg, notiz);
  } catch (const std::exception& e) {
    mieteZurueck(w, r, v->ID, "error", "Kaution nicht gebucht: " + mieteFehler("Kaution buchen", e));
    return;
  }
  const boost::json::value neu = boost::json::object{
      {"deposit_booking_id", id}, {"kind", art}, {"amount", betrag}, {"date", datumText}, {"document_id", beleg}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "rental_deposit", "rental_contract",
                   std::to_string(v->ID), &r, nullptr, &neu);
  // The posted kind is the fallback; where KautionArten knows it, its display name replaces it in
  // the message. The amount is rounded for the message, while the audit entry above holds it as it
  // was read.
  std::string name = art;
  for (const auto& a : miete::KautionArten())
    if (a.Wert == art) name = a.Name;
  mieteZurueck(w, r, v->ID, "success", "Kaution gebucht: " + name + " " + miete::geld(miete::runden(betrag)) + ".");
}

// Cancels one deposit booking of the rental. As with booking, the audit entry and the success
// message follow only if the service did not throw.
void handleMieteKautionStorno(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v || !mieteFormular(s, w, r)) return;
  // Negative ids become 0, so "-5" reaches the service like a request that names no booking.
  const int64_t kaution = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "kaution_id")));
  const auto* u = userFromContext(r);
  try {
    finance::BookingRepository buchungen(s.DB);
    const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
    s.Miete->KautionStornieren(&buchungen, &docs, v->ID, kaution, u ? u->ID : 0);
  } catch (const std::exception& e) {
    mieteZurueck(w, r, v->ID, "error", "Storno nicht möglich: " + mieteFehler("Kautionsbuchung stornieren", e));
    return;
  }
  const boost::json::value neu = boost::json::object{{"deposit_booking_id", kaution}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "rental_deposit_cancel", "rental_contract",
                   std::to_string(v->ID), &r, nullptr, &neu);
  mieteZurueck(w, r, v->ID, "success", "Kautionsbuchung storniert.");
}

// Sends a handover or return protocol as a PDF for display in the browser. The pair holds the
// file's bytes first and its name second.
void handleMieteProtokoll(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v) return;
  std::pair<std::string, std::string> pdf;
  try {
    pdf = s.Miete->Protokoll(v->ID, ersterWert(r, "art"), ersterWert(r, "tag"));
    // Signing replaces the bytes and leaves the name. It comes before the first header is set, so
    // an exception from creating or signing can still be answered with a redirect and no partial
    // PDF goes out.
    pdf.first = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf.first);
  } catch (const std::exception& e) {
    mieteZurueck(w, r, v->ID, "error", "Protokoll nicht möglich: " + mieteFehler("Protokoll erstellen", e));
    return;
  }
  // "inline" shows the document in the browser under its name, and "no-store" keeps it out of
  // caches, so each request creates the protocol afresh from the current data.
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", httpd::dispositionKopf("inline", pdf.second));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(pdf.first);
}

// Creates a delivery note draft from the rental. Access to the rental is not enough: the user also
// needs the right for delivery notes, which is checked before the service is called.
void handleMieteLieferschein(Server& s, httpd::Request& r, httpd::Response& w) {
  auto v = mieteVorgangAusAdresse(s, w, r);
  if (!v || !mieteFormular(s, w, r)) return;
  const auto* u = userFromContext(r);
  if (!auth::Can(u, "betriebe.delivery_notes")) {
    mieteZurueck(w, r, v->ID, "error", "Für Lieferscheine fehlt die Berechtigung.");
    return;
  }
  int64_t doc = 0;
  try {
    doc = s.Miete->LieferscheinErstellen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), v->ID, u ? u->ID : 0);
  } catch (const std::exception& e) {
    mieteZurueck(w, r, v->ID, "error", mieteFehler("Lieferschein erstellen", e));
    return;
  }
  // The entry is filed under the rental contract and not under the new document.
  protokollieren(s, r, "rental_delivery_note", "rental_contract", std::to_string(v->ID));
  flash::Set(w, r, "success",
             "Lieferschein-Entwurf erstellt. Bitte prüfen und finalisieren – abgerechnet wird weiter über den "
             "Mietvorgang.");
  // Success leads to the new draft, because it still has to be finalised there; the refusals above
  // return to the rental.
  httpd::redirect(w, r, "/betriebe/delivery-notes/" + std::to_string(doc), 303);
}

}  // namespace kh::web
