// The shipment notification mail: its values, the sending with its record
// on the shipment, the automatic notification after a label and the
// manual sending from the shipment list.
#include <regex>
#include <tuple>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "mailtexte/mailtexte.h"
#include "settings/settings.h"
#include "shipping/api.h"
#include "shipping/shipments.h"
#include "web/anfrage.h"
#include "web/belege/belegmail.h"
#include "web/belege/mailtexte_werte.h"
#include "web/belege/versand_anhaenge.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/server.h"
#include "web/versand/versand.h"

namespace kh::web {
namespace {

// Absent, empty and blank values all come out as "", so the checks below need only one empty()
// test for a field that was never set or holds just spaces.
std::string t(const std::optional<std::string>& v) { return trim(v.value_or("")); }

// The placeholders that only the tracking number fills.
const std::regex& nummernPlatzhalter() {
  // Built once and shared by the subject and text handling. Spaces inside the braces are allowed,
  // so "{{ tracking_link }}" matches as well as "{{tracking_link}}"; the match is case-sensitive.
  static const std::regex r(R"(\{\{\s*(sendungsnummer|tracking_link)\s*\}\})");
  return r;
}

// The notification's subject and text for a shipment without tracking
// number (a letter without tracking): the lines that would only carry the
// empty number or link are left out, and the subject loses the number and
// what led up to it, instead of mailing empty "Sendungsnummer:" lines.
std::pair<std::string, std::string> ohneSendungsnummer(const std::string& betreff, const std::string& text) {
  // Works on the unfilled template: "Ihre Sendung {{sendungsnummer}} ist da" leaves two spaces in
  // the middle, and the next loop shortens every run of spaces to one.
  std::string b = std::regex_replace(betreff, nummernPlatzhalter(), "");
  for (size_t p; (p = b.find("  ")) != std::string::npos;) b.erase(p, 1);
  // Runs until a pass removes nothing, because cutting one separator can expose another. "Versand
  // - {{sendungsnummer}}:" becomes "Versand - :", then "Versand -" and finally "Versand".
  for (bool weiter = true; weiter;) {
    b = trim(b);
    weiter = false;
    // Compared and cut by byte length, since the long dashes take several bytes in UTF-8; removing
    // a single char would leave a broken character behind.
    for (const std::string_view zeichen : {":", "-", ",", "|", "–", "—"})
      if (b.size() >= zeichen.size() && endsWith(b, zeichen)) {
        b.erase(b.size() - zeichen.size());
        weiter = true;
      }
  }
  std::string rest;
  size_t von = 0;
  // The <= lets the part after the last newline, even an empty one, have its turn. Without a
  // further newline bis is text.size(), so von ends one past it and the loop stops.
  while (von <= text.size()) {
    size_t bis = text.find('\n', von);
    if (bis == std::string::npos) bis = text.size();
    const std::string zeile = text.substr(von, bis - von);
    // A matching line goes together with its newline and any other words on it: "A\nNr.
    // {{sendungsnummer}}\nB" becomes "A\nB". The last line gets no newline that the template did
    // not have.
    if (!std::regex_search(zeile, nummernPlatzhalter())) rest += zeile + (bis < text.size() ? "\n" : "");
    von = bis + 1;
  }
  return {b, rest};
}

}  // namespace

// The personal form needs a customer, a last name and a recognised salutation; if one of them is
// lacking, the neutral one is used, so the result is never empty.
std::string shippingAnrede(Server& s, const shipping::Shipment& sh) {
  const std::string neutral = "Sehr geehrte Damen und Herren,";
  if (sh.CustomerID.value_or(0) <= 0) return neutral;
  betriebe::Customer k;
  try {
    k = s.Customers->GetOhneZaehler(*sh.CustomerID, betriebe::BetriebFreigabe::Alle());
  } catch (const NotFound&) {
    // a customer deleted meanwhile: the neutral salutation
    return neutral;
  }
  const std::string nach = t(k.LastName);
  if (nach.empty()) return neutral;
  // Lower-cased for the comparison only, so "Frau" and "FRAU" both match. Any other value,
  // including an empty one, falls through to the neutral salutation.
  const std::string a = toLower(t(k.Salutation));
  if (a == "frau") return "Sehr geehrte Frau " + nach + ",";
  if (a == "herr" || a == "herrn") return "Sehr geehrter Herr " + nach + ",";
  return neutral;
}

// A linked document takes precedence over the shipment's free reference. If that document no
// longer exists, the general wording is returned at once and the reference is not consulted.
std::string shippingBelegText(Server& s, const shipping::Shipment& sh) {
  if (sh.DocumentID.value_or(0) > 0) {
    betriebe::Document d;
    try {
      d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*sh.DocumentID);
    } catch (const NotFound&) {
      return "Ihrer Bestellung";
    }
    if (d.DocumentType == "invoice") return "Rechnung " + d.DocumentNumber;
    if (d.DocumentType == "delivery_note") return "Lieferschein " + d.DocumentNumber;
    return "Beleg " + d.DocumentNumber;
  }
  const std::string ref = t(sh.Reference);
  return ref.empty() ? "Ihrer Bestellung" : ref;
}

// Empty parts yield no line, so the address has no gaps. The outer trims remove the joining space
// when the house number, zip or city is missing, and the country is left out for "DE" in either
// case.
std::string shippingAnschrift(const shipping::Address& a) {
  std::vector<std::string> zeilen;
  // The lines of the label: the address addition between the names and the street.
  for (const std::string& z : {trim(a.Name1), trim(a.Name2), trim(a.Addition), trim(trim(a.Street) + " " + trim(a.HouseNo)),
                               trim(trim(a.Zip) + " " + trim(a.City)),
                               toUpper(trim(a.Country)) == "DE" ? std::string() : trim(a.Country)})
    if (!z.empty()) zeilen.push_back(z);
  return join(zeilen, "\n");
}

mailtexte::Werte shippingWerte(Server& s, const shipping::Shipment& sh) {
  std::optional<betriebe::Betrieb> b;
  try {
    b = s.Betriebe->Get(sh.BetriebID);
  } catch (const NotFound&) {
    b.reset();  // the business values stay unset
  }
  const std::string anrede = shippingAnrede(s, sh);
  // Lays down the general values first; the assignments below then replace entries of the same key
  // with those of the shipment. Moving this call after them would discard the shipment's values.
  mailtexte::Werte w = mailWerteAllgemein(b ? &*b : nullptr, nullptr, anrede, trim(sh.Recipient.Name1));
  w["anrede"] = anrede;
  w["name"] = trim(sh.Recipient.Name1);
  w["datum"] = uhr::zeitText(uhr::jetzt(), "%d.%m.%Y");
  w["bearbeiter"] = "";
  w["sendungsnummer"] = t(sh.TrackingNumber);
  w["tracking_link"] = t(sh.TrackingURL);
  w["paketdienst"] = shipping::carrierDisplayName(sh.Carrier);
  w["beleg"] = shippingBelegText(s, sh);
  w["lieferadresse"] = shippingAnschrift(sh.Recipient);
  w["referenz"] = t(sh.Reference);
  return w;
}

// Called once the mail is out, so a failed database write is logged rather than passed on: the
// caller must still report the mail as sent. The shipment in memory changes only after the write
// has succeeded, so both stay in step.
void vermerkeBenachrichtigung(Server& s, shipping::Shipment& sh, const std::string& an) {
  const std::string jetzt = uhr::jetztText();
  try {
    shipping::BenachrichtigungVermerken(s.DB, sh.ID, jetzt, an);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Vermerk der Sendungsbenachrichtigung " + std::to_string(sh.ID) + ": " + e.what());
    return;
  }
  sh.NotifySentAt = jetzt;
  sh.NotifySentTo = an;
  sh.NotifyCount += 1;
}

// On failure the returned message gives the reason; on success it holds the attachment hints and
// may be empty. With vermerken false the caller has to keep the record on the shipment itself.
Benachrichtigung versendeBenachrichtigung(Server& s, shipping::Shipment& sh, bool mitAnhaengen, bool vermerken) {
  const std::string an = trim(sh.Recipient.Email);
  if (an.empty()) return {false, trim(t(sh.TrackingNumber) + ": keine E-Mail-Adresse hinterlegt.")};
  // a line break in the address would start a header of its own
  if (an.find_first_of("\r\n") != std::string::npos)
    return {false, "Die Benachrichtigung an die hinterlegte Adresse wurde nicht versendet: Die E-Mail-Adresse enthält "
                   "einen Zeilenumbruch."};
  std::string betreff, text;
  if (t(sh.TrackingNumber).empty()) {
    // The raw template is loaded here because the lines to drop are recognised by their
    // placeholders. Once filled with an empty number they could no longer be told from ordinary
    // text, so the filling comes second.
    const mailtexte::Gespeichert v = mailtexte::Laden(s.DB, "shipping_notify");
    const auto [b, x] = ohneSendungsnummer(v.WirksamerBetreff(), v.WirksamerText());
    std::tie(betreff, text) = mailtexte::FuellenText(s.DB, b, x, shippingWerte(s, sh), "versand");
  } else {
    std::tie(betreff, text) = mailtexte::Fuellen(s.DB, "shipping_notify", shippingWerte(s, sh));
  }
  std::vector<mail::Attachment> dateien;
  std::vector<std::string> hinweise;
  std::vector<int64_t> rechnungen;
  // per invoice whose automatic attachments went along: the invoice, its
  // customer and the rules, for the log after sending
  struct Regelgabe {
    betriebe::Document d;
    int64_t kunde = 0;
    versandAnhangsPaket paket;
  };
  std::vector<Regelgabe> regelgaben;
  if (mitAnhaengen) {
    auto a = sendungsAnhaenge(s, sh);
    dateien = std::move(a.Dateien);
    hinweise = std::move(a.Hinweise);
    rechnungen = std::move(a.Rechnungen);
    // Files and text are passed through each round and come back extended, so the additions of
    // several invoices add up in one mail.
    for (int64_t id : rechnungen) {
      Regelgabe g;
      try {
        g.d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
      } catch (const NotFound&) {
        // a document deleted meanwhile gets no notice
        continue;
      }
      std::optional<betriebe::Customer> k;
      if (g.d.CustomerID > 0) {
        try {
          k = s.Customers->GetOhneZaehler(g.d.CustomerID, betriebe::BetriebFreigabe::Alle());
        } catch (const NotFound&) {
          k.reset();  // the rules that need no customer still apply
        }
      }
      // Taken from the document, not from k, so the id is kept for the log even when the customer
      // record is gone.
      g.kunde = g.d.CustomerID;
      const auto regeln = versandAnhaengePassend(s, &g.d, k ? &*k : nullptr, "");
      dateien = versandAnhaengeAnfuegen(s, regeln, nullptr, std::move(dateien), g.paket);
      text = g.paket.mitTexten(text);
      for (const auto& h : g.paket.Hinweise) hinweise.push_back(h);
      // Has to stay the last step of the round: g is moved from here, and its texts and hints were
      // read just above. Invoices without a matching rule need no log entry.
      if (!g.paket.Regeln.empty()) regelgaben.push_back(std::move(g));
    }
  }
  mail::SendErgebnis erg;
  try {
    // Everything that records the sending stands below this call, so an exception or a
    // switched-off mail service leaves shipment, invoices and rule log untouched.
    erg = mail::Send(s.DB, an, betreff, text, false, dateien);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Sendungsbenachrichtigung an " + an + ": " + e.what());
    return {false, "Die Benachrichtigung an " + an + " konnte nicht versendet werden: " + e.what()};
  }
  if (!erg.Versucht)
    return {false, "Die Benachrichtigung an " + an +
                       " wurde nicht versendet: Der E-Mail-Versand ist nicht eingeschaltet (Einstellungen → E-Mail)."};
  if (vermerken) vermerkeBenachrichtigung(s, sh, an);
  for (int64_t id : rechnungen) MarkEmailSent(s, id, an);
  for (const auto& g : regelgaben) versandAnhaengeVermerken(s, g.paket, g.d, g.kunde, an);
  return {true, join(hinweise, " ")};
}

// An empty message with false means there is nothing to tell the user: no shipment, the setting
// not "1", or another request holding the claim.
Benachrichtigung benachrichtigeAutomatisch(Server& s, shipping::Shipment* sh) {
  if (!sh || settings::Get(s.DB, "shipping_notify_enabled", "0") != "1") return {false, ""};
  const std::string an = trim(sh->Recipient.Email);
  if (an.empty())
    return {false, "Keine Benachrichtigung versendet: Für den Empfänger ist keine E-Mail-Adresse hinterlegt."};
  // Two requests may finish the same shipment at once: the one whose update
  // claims the still unnotified row sends, the other sends nothing. A send
  // that fails gives the claim back, so that the manual route may try again.
  const std::string jetzt = uhr::jetztText();
  if (!shipping::BenachrichtigungBeanspruchen(s.DB, sh->ID, jetzt, an)) return {false, ""};
  // Attachments go along, but vermerken is false: the claim already stands for this sending, and
  // recording it again would count it twice.
  auto erg = versendeBenachrichtigung(s, *sh, true, false);
  if (!erg.Gesendet) {
    // Passes the same timestamp the claim was made with and the count from before, as NotifyCount
    // is raised only after a successful send.
    shipping::BenachrichtigungFreigeben(s.DB, sh->ID, jetzt, sh->NotifyCount);
    return erg;
  }
  shipping::BenachrichtigungGezaehlt(s.DB, sh->ID);
  sh->NotifySentAt = jetzt;
  sh->NotifySentTo = an;
  sh->NotifyCount += 1;
  return erg;
}

void handleShippingNotifySend(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t routenID = formGanzzahl(r.pathValue("id"));
  // A single shipment from the route is sent even if it was notified before, and without
  // attachments. The selection from the form skips notified shipments and attaches the files.
  const bool einzeln = routenID > 0;
  std::vector<int64_t> ids = einzeln ? std::vector<int64_t>{routenID} : parseFormIntList(&r, "ids");
  if (ids.empty()) return shippingRedirect(w, r, "shipments", "error", "Bitte zuerst Sendungen auswählen.");
  int gesendet = 0, uebersprungen = 0;
  std::vector<std::string> notizen, fehler;
  std::vector<shipping::Shipment> sendungen = shipping::GetShipments(s.DB, ids);
  // Every shipment is checked before the first mail goes out.
  for (const auto& sh : sendungen)
    if (!requireBetriebAccess(s, r, sh.BetriebID))
      return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  for (shipping::Shipment& sh : sendungen) {
    if (!einzeln && !t(sh.NotifySentAt).empty()) {
      ++uebersprungen;
      continue;
    }
    auto erg = versendeBenachrichtigung(s, sh, !einzeln, true);
    if (erg.Gesendet) {
      if (!erg.Meldung.empty()) notizen.push_back(erg.Meldung);
      // Logged per shipment and only after a successful send; a failure adds its message and the
      // loop goes on with the next shipment.
      protokollieren(s, r, "notify", "shipping_shipment", std::to_string(sh.ID));
      ++gesendet;
    } else {
      fehler.push_back(erg.Meldung);
    }
  }
  std::string text = std::to_string(gesendet) + " Benachrichtigung(en) versendet.";
  if (uebersprungen > 0)
    text += " " + std::to_string(uebersprungen) +
            " Sendung(en) übersprungen – der Empfänger wurde bereits benachrichtigt (erneut senden über das Symbol in "
            "der Zeile).";
  if (!notizen.empty()) text += " " + join(notizen, " ");
  // Hints make even a full success a "warning", so that they get noticed; so does a selection in
  // which every shipment was skipped, for example 0 sent and 2 skipped.
  std::string art = !notizen.empty() || (gesendet == 0 && uebersprungen > 0) ? "warning" : "success";
  if (!fehler.empty()) {
    art = "warning";
    // With errors and nothing sent the text is started afresh, so the skipped count is added
    // again. No hints are lost, since they arise only from sent mails.
    if (gesendet == 0) {
      text = "Es wurde keine Benachrichtigung versendet.";
      if (uebersprungen > 0)
        text += " " + std::to_string(uebersprungen) + " Sendung(en) übersprungen – bereits benachrichtigt.";
      art = "error";
    }
    // Keeps the redirect message short: of 5 errors the first three are shown, followed by "(und 2
    // weitere)".
    std::vector<std::string> erste(fehler.begin(), fehler.begin() + std::min<size_t>(3, fehler.size()));
    text += " " + join(erste, " ");
    if (fehler.size() > 3) text += " (und " + std::to_string(fehler.size() - 3) + " weitere)";
  }
  shippingRedirect(w, r, "shipments", art, text);
}

}  // namespace kh::web
