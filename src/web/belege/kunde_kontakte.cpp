/*
 * Handles the forms that maintain a customer's contacts and delivery addresses, and the choice of
 * such an address on a document. The customer handlers first let kundeFormularAnfrage check the
 * request, then hand their write as a function to kontakteAktion, which turns its outcome into
 * audit entry, flash and redirect or into an error answer. The document handler takes its own
 * path, because it also checks access to the business and answers scripts in JSON. Nothing is kept
 * between requests; customer data goes through s.Customers.
 */
#include "web/belege/kunde_kontakte.h"
#include "web/belege/lieferscheine.h"

#include <boost/json/object.hpp>

#include <functional>
#include <string>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "common/error.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

namespace {

std::string kontakteStammseite(int64_t kunde) { return "/betriebe/customers/" + std::to_string(kunde) + "/edit?tab=master"; }

int64_t kontakteZahl(std::string_view s) { return formGanzzahl(s); }

// The common end of the five customer actions: validation failures as an
// error flash, an unmatched row as 404, anything else as 500; success with
// the audit entry and the flash.
void kontakteAktion(Server& s, httpd::Request& r, httpd::Response& w, int64_t kunde, std::string_view was,
                    const std::function<std::pair<std::string, int64_t>()>& tun, std::string_view erfolg) {
  // Holds the audit action and the id of the row concerned. For contact 12 of customer 7 the audit
  // entry names "7/12".
  std::pair<std::string, int64_t> ergebnis;
  try {
    // Only what runs inside tun is covered by the catches below, so checks that may throw a
    // validation error belong in the function passed in. The general std::exception handler has to
    // stay last, or it would turn validation failures and missing rows into a 500.
    ergebnis = tun();
  } catch (const betriebe::KontaktUngueltig& e) {
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
    return httpd::redirect(w, r, kontakteStammseite(kunde), 303);
  } catch (const betriebe::LieferanschriftUngueltig& e) {
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
    return httpd::redirect(w, r, kontakteStammseite(kunde), 303);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    return fehlerAntwort(s, w, r, was);
  }
  // Reached only if tun succeeded, since every failure above returns; a failed action therefore
  // leaves no audit entry here.
  protokollieren(s, r, ergebnis.first, "customer", std::to_string(kunde) + "/" + std::to_string(ergebnis.second));
  flash::Set(w, r, "success", erfolg);
  // With 303 the browser fetches the page by GET, so reloading it does not send the form again.
  httpd::redirect(w, r, kontakteStammseite(kunde), 303);
}

}  // namespace

// An empty array means a customer without delivery addresses. No value at all means that there is
// no customer or that reading failed, and the caller can tell the two apart.
std::optional<boost::json::array> lieferadressenJSON(Server& s, int64_t kundeID) {
  if (kundeID <= 0) return std::nullopt;
  boost::json::array out;
  try {
    for (const auto& a : s.Customers->Lieferadressen(kundeID))
      out.push_back(boost::json::object{{"id", a.ID}, {"label", a.Bezeichnung}, {"text", a.Text()}, {"standard", a.Standard}});
  } catch (const std::exception& e) {
    // The failure is logged and not passed on, so the caller can go on without the list.
    log::line(log::kFehler, "Lieferanschriften von Kunde " + std::to_string(kundeID) + ": " + e.what());
    return std::nullopt;
  }
  return out;
}

// Returns the customer's id, or 0 if the request has been answered already; a caller that gets 0
// must return without writing anything. Ids from 1 up are the only ones let through, so 0 cannot
// be a real customer.
int64_t kundeFormularAnfrage(Server& s, httpd::Response& w, httpd::Request& r) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return 0;
  }
  if (!formularPruefen(s, w, r)) return 0;
  try {
    // The customer itself is not used. The call is there for its NotFound, so that an action on an
    // unknown customer ends as 404 before anything is written.
    s.Customers->GetOhneZaehler(*id, betriebe::BetriebFreigabe::Alle());
  } catch (const NotFound&) {
    nichtGefunden(w);
    return 0;
  }
  return *id;
}

void handleKundeKontaktSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t kunde = kundeFormularAnfrage(s, w, r);
  if (!kunde) return;
  const auto& f = r.form;
  betriebe::KundenKontakt k;
  try {
    k.ID = formSchluessel(ersterWert(f, "kontakt_id"));
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  // The customer comes from the checked path and not from a form field.
  k.CustomerID = kunde;
  k.Name = ersterWert(f, "name");
  k.Funktion = ersterWert(f, "function");
  k.Telefon = ersterWert(f, "phone");
  k.Email = ersterWert(f, "email");
  k.Notiz = ersterWert(f, "notes");
  // An id of 0 means a new contact. This is settled before saving, because the audit action
  // depends on it.
  const bool neu = k.ID == 0;
  kontakteAktion(s, r, w, kunde, "Kontakt speichern",
                 [&] {
                   return std::pair{std::string(neu ? "contact_created" : "contact_updated"),
                                    s.Customers->SpeichereKontakt(k)};
                 },
                 "Kontakt gespeichert.");
}

void handleKundeKontaktLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t kunde = kundeFormularAnfrage(s, w, r);
  if (!kunde) return;
  const int64_t kid = kontakteZahl(r.pathValue("kid"));
  kontakteAktion(s, r, w, kunde, "Kontakt löschen",
                 [&] {
                   // The deletion hands back no id here, so the one from the path goes into the
                   // audit entry.
                   s.Customers->LoescheKontakt(kunde, kid);
                   return std::pair{std::string("contact_deleted"), kid};
                 },
                 "Kontakt gelöscht.");
}

void handleKundeLieferadresseSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t kunde = kundeFormularAnfrage(s, w, r);
  if (!kunde) return;
  const auto& f = r.form;
  int64_t aid = 0;
  try {
    // As with contacts, 0 stands for a new address, and an id refused with NotFound is answered
    // with 404 before any address is read from the form.
    aid = formSchluessel(ersterWert(f, "adresse_id"));
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  betriebe::LieferadresseEingabe e;
  e.Bezeichnung = ersterWert(f, "label");
  e.Firma = ersterWert(f, "company");
  e.Vorname = ersterWert(f, "first_name");
  e.Nachname = ersterWert(f, "last_name");
  e.Zusatz = ersterWert(f, "addition");
  e.Strasse = ersterWert(f, "street");
  e.Hausnummer = ersterWert(f, "house_number");
  e.PLZ = ersterWert(f, "zip_code");
  e.Ort = ersterWert(f, "city");
  e.Land = ersterWert(f, "country");
  // The length check stands inside the function so that its LieferanschriftUngueltig reaches
  // kontakteAktion and becomes an error flash. Thrown outside, it would leave the handler
  // uncaught.
  kontakteAktion(s, r, w, kunde, "Lieferanschrift speichern",
                 [&] {
                   // The country has its own message: a code of two letters.
                   auto zuLang = zuLangeFelder(f, "customer_addresses");
                   // Without this an overlong country would be reported as a length problem,
                   // before saving could give the country's own message.
                   zuLang.erase("country");
                   if (auto m = laengenMeldung(zuLang, {{"label", "Bezeichnung"}, {"company", "Firma"},
                                                        {"first_name", "Vorname"}, {"last_name", "Nachname"},
                                                        {"street", "Straße"}, {"house_number", "Hausnummer"},
                                                        {"zip_code", "PLZ"}, {"city", "Ort"}});
                       !m.empty())
                     throw betriebe::LieferanschriftUngueltig(m);
                   return std::pair{std::string(aid != 0 ? "shipping_address_updated" : "shipping_address_created"),
                                    s.Customers->SpeichereLieferadresse(kunde, aid, e)};
                 },
                 "Lieferanschrift gespeichert.");
}

void handleKundeLieferadresseLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t kunde = kundeFormularAnfrage(s, w, r);
  if (!kunde) return;
  const int64_t aid = kontakteZahl(r.pathValue("aid"));
  kontakteAktion(s, r, w, kunde, "Lieferanschrift löschen",
                 [&] {
                   s.Customers->LoescheLieferadresse(kunde, aid);
                   return std::pair{std::string("shipping_address_deleted"), aid};
                 },
                 "Lieferanschrift gelöscht.");
}

void handleKundeLieferadresseStandard(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t kunde = kundeFormularAnfrage(s, w, r);
  if (!kunde) return;
  const int64_t aid = kontakteZahl(r.pathValue("aid"));
  kontakteAktion(s, r, w, kunde, "Standard-Lieferanschrift",
                 [&] {
                   s.Customers->SetzeStandardLieferadresse(kunde, aid);
                   return std::pair{std::string("shipping_address_default"), aid};
                 },
                 "Standard-Lieferanschrift geändert.");
}

// Serves both the plain form and a script with the same steps: load the document, check access,
// prepare the address text, store the choice, record it. Only the form of the answer differs.
void handleBelegLieferadresse(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  // Access can be checked only after loading, since the document tells which business it belongs
  // to.
  if (!requireBetriebAccess(s, r, d.BetriebID)) return httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
  // Decides the answers from here on: JSON with a status for a script, a redirect with a flash or
  // an error page for the browser.
  const bool skript = r.header.get("X-Requested-With") == "XMLHttpRequest";
  const int64_t adresse = kontakteZahl(ersterWert(r.form, "adresse_id"));
  // A delivery note prints the chosen address as its delivery-address text;
  // an address without any name carries the customer's.
  std::string text;
  // For other documents, without a customer or without a chosen address, the text stays empty and
  // is passed on like that.
  if (d.DocumentType == "delivery_note" && d.CustomerID > 0 && adresse > 0) {
    try {
      betriebe::CustomerAddress a = s.Customers->Lieferadresse(d.CustomerID, adresse);
      // A field holding only blanks counts as empty too.
      const auto leer = [](const std::optional<std::string>& v) { return !v || trim(*v).empty(); };
      // The customer's names are taken only if all three fields are empty, and then all three
      // together. An address with just street and town gets the customer's company and names; one
      // with only a last name is left as it is, so that names of two recipients are not mixed.
      if (leer(a.Company) && leer(a.FirstName) && leer(a.LastName)) {
        const auto c = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
        a.Company = c.CompanyName;
        a.FirstName = c.FirstName;
        a.LastName = c.LastName;
      }
      text = formatDeliveryAddress(a);
    } catch (const NotFound&) {
      text.clear();  // the choice below reports the unknown address
    }
  }
  try {
    betriebe::SetzeBelegLieferadresse(s.DB, d.ID, adresse, *s.Customers, text);
  } catch (const NotFound&) {
    // This branch has to come before the general one, which would report an unknown address as a
    // conflict or an internal error.
    if (skript)
      return httpd::writeJSON(w, 404, boost::json::object{{"ok", false}, {"error", "Lieferanschrift nicht gefunden."}});
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    // Separates unexpected errors from refusals meant for the user. The former give a 500 whose
    // details stay in the log; the latter show their own sentence, as 409 for a script or as a
    // flash on the document.
    if (errorIsRaw(std::current_exception())) {
      if (!skript) return fehlerAntwort(s, w, r, "Lieferanschrift des Belegs wählen");
      // The script's branch does not go through fehlerAntwort, so it writes the log line itself.
      log::line(log::kFehler, "Lieferanschrift von Beleg " + std::to_string(d.ID) + " wählen: " + e.what());
      return httpd::writeJSON(w, 500, boost::json::object{{"ok", false},
                                                          {"error", "Interner Fehler bei „Lieferanschrift wählen“. "
                                                                    "Die Einzelheiten stehen im Protokoll."}});
    }
    if (skript) return httpd::writeJSON(w, 409, boost::json::object{{"ok", false}, {"error", httpd::fehlerSatz(e)}});
    return zurueckZumBeleg(s, r, w, d, "error", httpd::fehlerSatz(e));
  }
  // Recorded only once the choice is stored, and for both kinds of caller, before their answers
  // part.
  protokollieren(s, r, "shipping_address_chosen", "document", std::to_string(d.ID));
  if (skript) return httpd::writeJSON(w, 200, boost::json::object{{"ok", true}});
  zurueckZumBeleg(s, r, w, d, "success", "Lieferanschrift übernommen.");
}

}  // namespace kh::web
