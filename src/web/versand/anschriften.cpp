// The address tab of the shipping page: the documents whose last label
// failed at the address, the customer addresses with a check note, the
// count of open address problems for the tab bar; and the address actions
// of a document's shipping card.
#include <chrono>
#include <cstdio>
#include <optional>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "web/anfrage.h"
#include "betriebe/stamm/betrieb.h"
#include "httpd/form.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "shipping/service.h"
#include "web/belege/versandbox.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/versand/ansicht.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {

// Adds two counts: documents with a noted address problem and, for users holding the customer
// right, customer addresses waiting for a check. With 3 documents and 2 addresses the result is 5,
// or 3 without that right. Only the document count is narrowed to a business.
int64_t anschriftenOffen(Server& s, httpd::Request& r, int64_t betriebID) {
  // Left unset, the count is not limited to certain businesses. It is set for one chosen business
  // or, failing that, for a user whose access is restricted.
  std::optional<std::vector<int64_t>> nur;
  if (betriebID >= 1) {
    nur = std::vector<int64_t>{betriebID};
  } else if (const auto f = allowedBetriebIDsForRequest(s, r); f.Restricted) {
    nur = f.IDs;
  }
  int64_t n = 0;
  // Each count has its own try block, so a failing query is logged and adds 0 while the other one
  // still counts.
  try {
    n = shipping::BelegeMitAnschriftProblemAnzahl(s.DB, nur);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Versand › offene Anschriften: ") + e.what());
  }
  if (auth::Can(userFromContext(r), "betriebe.customers")) {
    try {
      n += betriebe::KundenanschriftenZurPruefungAnzahl(s.DB);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Versand › offene Kundenanschriften: ") + e.what());
    }
  }
  return n;
}

// Fills d for the address tab in two independent halves, documents first and customer addresses
// second. A failure in one is logged and leaves the other to be shown.
void shippingAnschriftenTabData(Server& s, httpd::Request& r, int64_t betriebID, tmpl::Map& d) {
  std::vector<int64_t> betriebe;
  // Goes with the list above: true means the IDs are a restriction. A chosen business always
  // restricts; without one, the access result supplies both values.
  bool nur = true;
  if (betriebID >= 1) {
    betriebe = {betriebID};
  } else {
    const auto frei = allowedBetriebIDsForRequest(s, r);
    betriebe = frei.IDs;
    nur = frei.Restricted;
  }
  tmpl::List liste;
  int64_t vorschlaege = 0;
  try {
    // The query runs before the first pass of the loop, so if it throws, the list stays empty and
    // the suggestion count 0.
    for (const auto& b : shipping::BelegeMitAnschriftProblem(s.DB, s.Customers.get(), betriebe, nur)) {
      if (b.HatVorschlag()) ++vorschlaege;
      // Any type other than delivery_note gets the invoice path. An invoice with ID 17 links to
      // /betriebe/invoices/17?addr_edit=1#versand, which asks for the address editor and jumps to
      // the shipping card.
      const bool lieferschein = b.DocumentType == "delivery_note";
      liste.push_back(tmpl::Map{
          {"DocumentID", b.DocumentID},
          {"DocumentNumber", b.DocumentNumber},
          {"DocumentDate", b.DocumentDate},
          {"Link", std::string(lieferschein ? "/betriebe/delivery-notes/" : "/betriebe/invoices/") +
                       std::to_string(b.DocumentID) + "?addr_edit=1#versand"},
          {"CustomerName", b.CustomerName},
          {"Issue", b.Issue},
          {"Anschrift", anschriftWerte(b.Recipient.Anschrift)},
          {"SourceLabel", b.Recipient.SourceLabel()},
          {"HatVorschlag", b.HatVorschlag()},
          {"Vorschlag", anschriftWerte(b.Vorschlag)},
          {"KorrekturText", join(b.Befund.Korrekturen, "; ")},
          {"ProblemText", join(b.Befund.Probleme, "; ")}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Versand › Anschriften: Belege: ") + e.what());
  }
  d["AnschriftBelege"] = std::move(liste);
  d["AnschriftBelegeVorschlag"] = vorschlaege;

  // Needs both the right and a customer store. If either is missing, the flag is stored as false
  // and the other AnschriftKunden keys are never set, so a template has to test the flag first.
  const bool kunden = auth::Can(userFromContext(r), "betriebe.customers") && s.Customers;
  d["AnschriftKundenErlaubt"] = kunden;
  if (!kunden) return;
  tmpl::List adressen;
  int64_t gesamt = 0, mitVorschlag = 0;
  try {
    // The total is returned separately from the rows and may differ from the number listed. The
    // suggestion count below covers the fetched rows only.
    auto [zeilen, anzahl] = s.Customers->AnschriftenZurPruefung(200);
    gesamt = anzahl;
    for (const auto& a : zeilen) {
      if (a.HatVorschlag()) ++mitVorschlag;
      // The suggested address uses other field names than shipping::Address, so it is mapped by
      // hand to the keys Street, HouseNo, Addition, Zip and City instead of going through
      // anschriftWerte.
      const auto& v = a.Vorschlag.Anschrift;
      adressen.push_back(tmpl::Map{
          {"ID", a.ID},
          {"CustomerID", a.CustomerID},
          {"CustomerNumber", a.CustomerNumber},
          {"CustomerName", a.CustomerName},
          {"TypLabel", a.TypLabel()},
          {"Addition", a.Addition},
          {"Street", a.Street},
          {"HouseNumber", a.HouseNumber},
          {"ZipCode", a.ZipCode},
          {"City", a.City},
          {"Country", a.Country},
          {"CheckStatus", a.CheckStatus},
          {"StatusLabel", a.StatusLabel()},
          {"CheckNote", a.CheckNote},
          {"CheckedAt", a.CheckedAt.value_or("")},
          {"HatVorschlag", a.HatVorschlag()},
          {"Vorschlag", tmpl::Map{{"Street", v.Strasse},
                                  {"HouseNo", v.Hausnr},
                                  {"Addition", v.Zusatz},
                                  {"Zip", v.PLZ},
                                  {"City", v.Ort}}},
          {"KorrekturText", a.Vorschlag.KorrekturText()}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Versand › Anschriften: Kunden: ") + e.what());
    // Rows gathered before the failure are dropped and both counters reset, so the page never
    // shows a partial list beside totals that don't match it.
    adressen.clear();
    gesamt = mitVorschlag = 0;
  }
  // The size has to be read before the next line moves the list away.
  d["AnschriftKundenAnzahl"] = static_cast<int64_t>(adressen.size());
  d["AnschriftKunden"] = std::move(adressen);
  d["AnschriftKundenTotal"] = gesamt;
  d["AnschriftKundenVorschlag"] = mitVorschlag;
}

}  // namespace kh::web

namespace kh::web {

// Turns the result of the address cleaning into a sentence for the user: corrections first, then
// open problems, each group joined with semicolons. One correction A and the problems B and C give
// "Automatisch berichtigt: A. Bitte prüfen: B; C." With neither, the text is empty, and callers
// trim the space they put before it.
std::string befundText(const anschrift::Ergebnis& f) {
  std::string out;
  if (!f.Korrekturen.empty()) out = "Automatisch berichtigt: " + join(f.Korrekturen, "; ") + ".";
  if (!f.Probleme.empty()) out += (out.empty() ? "" : " ") + std::string("Bitte prüfen: ") + join(f.Probleme, "; ") + ".";
  return out;
}

// Tries out an address against one carrier connection from its edit page. The result is rendered
// straight into that page instead of redirecting, so the typed values can be shown again next to
// the outcome.
void handleShippingCarrierAddressCheck(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    // An unreadable form is only logged; the check goes on with whatever values the request
    // yields.
    httpd::parseAnyForm(&r);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Anschriftprüfung: Formular nicht lesbar: ") + e.what());
  }
  const auto c = shippingCarrierFromRoute(s, w, r);
  // Nothing is written here for an empty result, because the helper was handed the response and
  // answers by itself.
  if (!c) return;
  const auto wert = [&](const char* n) { return trim(r.formValue(n)); };
  shipping::Address q;
  q.Name1 = wert("name1");
  q.Addition = wert("addition");
  q.Street = wert("street");
  q.HouseNo = wert("house_no");
  q.Zip = wert("zip");
  q.City = wert("city");
  q.Country = wert("country");
  // The placeholder name goes into a copy. The check then has a recipient name, while the page
  // still shows the name field as the user left it.
  shipping::Address geprueft = q;
  if (geprueft.Name1.empty()) geprueft.Name1 = "Testempfänger";
  // PruefBereinigt starts as an empty address so that the key also exists when the handler ends
  // early for a missing business.
  tmpl::Map d{{"Pruef", anschriftWerte(q)}, {"PruefBereinigt", anschriftWerte({})}};
  std::optional<betriebe::Betrieb> b;
  try {
    b = s.Betriebe->Get(c->BetriebID);
  } catch (const NotFound&) {
    d["PruefArt"] = "danger";
    d["PruefText"] = "Betrieb nicht gefunden.";
    return renderShippingCarrierEdit(s, w, r, *c, std::move(d));
  }
  // Product and profile are left empty because this form tests just the address. The connection
  // and business are passed as pointers to locals, which outlive the call.
  const auto p = shipping::PruefeAnschrift(versandRepo(s), versandKontext(s, std::chrono::seconds(30)), &*c, &*b, "",
                                           "", geprueft);
  const std::string befund = befundText(p.Befund);
  d["PruefBereinigt"] = anschriftWerte(p.Empfaenger);
  // The order of the cases matters: first an interface that cannot check in advance, then a check
  // that failed to run, then acceptance. Only what is left over counts as a rejection.
  if (p.OhneVorabpruefung()) {
    d["PruefArt"] = "warning";
    d["PruefText"] = trim("Diese Schnittstelle prüft Anschriften nicht vorab. " + befund);
  } else if (p.Fehler) {
    d["PruefArt"] = "danger";
    d["PruefText"] = "Anschriftprüfung nicht möglich: " + p.FehlerText();
  } else if (p.Pruefung && p.Pruefung->OK) {
    std::string t = "Angenommen – die Anschrift ist leitcodierbar.";
    if (!p.Pruefung->Hinweise.empty()) t += " Hinweise: " + join(p.Pruefung->Hinweise, "; ") + ".";
    d["PruefArt"] = "success";
    d["PruefText"] = trim(t + " " + befund);
  } else {
    std::string n = p.Pruefung ? join(p.Pruefung->Hinweise, "; ") : std::string();
    // Puts the reason in front unless the carrier's text already names it. "Hausnummer fehlt"
    // becomes "nicht leitcodierbar: Hausnummer fehlt", while "Nicht leitcodierbar" stays as it is,
    // since the search runs on the lower-case text.
    if (p.Pruefung && p.Pruefung->NichtLeitcodierbar && toLower(n).find("leitcod") == std::string::npos)
      n = "nicht leitcodierbar: " + n;
    d["PruefArt"] = "danger";
    d["PruefText"] = trim("Abgelehnt – " + n + ". " + befund);
  }
  renderShippingCarrierEdit(s, w, r, *c, std::move(d));
}

}  // namespace kh::web

namespace kh::web {

namespace {

// The tab's actions on customer addresses; the caller has checked the right.
void kundenAnschriftAktion(Server& s, httpd::Request& r, httpd::Response& w, const std::string& aktion) {
  // The customer store can be absent; the actions then count as unknown. Everything below relies
  // on the reference taken after this test.
  if (!s.Customers) return httpd::httpError(w, "unbekannte Aktion", 400);
  const auto& kunden = *s.Customers;
  // Runs the check over the stored addresses and reports its four counters. The audit entry is
  // written only if the run did not throw.
  if (aktion == "bestand") {
    betriebe::BestandErgebnis z;
    try {
      z = kunden.AnschriftenBestandPruefen();
    } catch (const std::exception& e) {
      return shippingRedirect(w, r, "anschriften", "error", std::string("Bestandsprüfung: ") + e.what());
    }
    protokollieren(s, r, "update", "customer_addresses_check", "");
    char m[200];
    // snprintf cuts the text at the buffer size instead of writing past it. The casts give %lld
    // the type it requires.
    std::snprintf(m, sizeof m, "%lld Anschrift(en) geprüft: %lld automatisch bereinigt, %lld neu zur Prüfung vorgelegt, "
                  "%lld erledigt.", static_cast<long long>(z.Geprueft), static_cast<long long>(z.Bereinigt),
                  static_cast<long long>(z.Markiert), static_cast<long long>(z.Erledigt));
    return shippingRedirect(w, r, "anschriften", "success", m);
  }
  // Takes over the suggestions in bulk, for at most the rows this one query returns. Rows without
  // a suggestion are skipped silently, and each address taken over gets its own audit entry.
  if (aktion == "kunden_vorschlaege") {
    std::vector<betriebe::AnschriftZurPruefung> zeilen;
    try {
      zeilen = kunden.AnschriftenZurPruefung(1000).first;
    } catch (const std::exception& e) {
      return shippingRedirect(w, r, "anschriften", "error", e.what());
    }
    int64_t uebernommen = 0, offen = 0;
    for (const auto& a : zeilen) {
      if (!a.HatVorschlag()) continue;
      anschrift::Ergebnis neu;
      try {
        neu = kunden.AnschriftVorschlagUebernehmen(a.ID);
      } catch (const std::exception& e) {
        // One address that cannot be taken over does not stop the others.
        log::line(log::kWarnung, "Vorschlag für Kundenanschrift " + std::to_string(a.ID) + ": " + e.what());
        continue;
      }
      protokollieren(s, r, "update", "customer_address", std::to_string(a.ID));
      ++uebernommen;
      // Counts addresses that were taken over but still have problems, so they are part of the
      // first number too. Of 4 suggestions where one throws and one keeps a problem, the message
      // reports 3 taken over and 1 open.
      if (!neu.Probleme.empty()) ++offen;
    }
    std::string m = std::to_string(uebernommen) + " Vorschlag/Vorschläge übernommen.";
    if (offen >= 1) m += " Bei " + std::to_string(offen) + " bleibt etwas offen.";
    return shippingRedirect(w, r, "anschriften", "success", m);
  }
  // The two actions below work on a single address named by the form.
  const int64_t id = formGanzzahl(ersterWert(r.form, "address_id"));
  if (aktion == "kunde_vorschlag") {
    anschrift::Ergebnis neu;
    try {
      neu = kunden.AnschriftVorschlagUebernehmen(id);
    } catch (const std::exception& e) {
      return shippingRedirect(w, r, "anschriften", "error", std::string("Vorschlag nicht übernommen: ") + e.what());
    }
    protokollieren(s, r, "update", "customer_address", std::to_string(id));
    // Taking over a suggestion can succeed and still leave problems; that case is shown as a
    // warning listing them, not as a plain success.
    if (!neu.Probleme.empty())
      return shippingRedirect(w, r, "anschriften", "warning",
                              "Vorschlag übernommen. Offen bleibt: " + join(neu.Probleme, "; ") + ".");
    return shippingRedirect(w, r, "anschriften", "success", "Vorschlag übernommen – die Anschrift ist jetzt in Ordnung.");
  }
  // Confirms the address as it stands, without applying a suggestion. The audit entry uses its own
  // object name, customer_address_check, to keep this apart from a changed address.
  if (aktion == "kunde_bestaetigen") {
    try {
      kunden.AnschriftBestaetigen(id);
    } catch (const std::exception& e) {
      return shippingRedirect(w, r, "anschriften", "error", std::string("Bestätigung nicht gespeichert: ") + e.what());
    }
    protokollieren(s, r, "update", "customer_address_check", std::to_string(id));
    return shippingRedirect(w, r, "anschriften", "success", "Anschrift als richtig bestätigt.");
  }
  // Reached by names that begin with "kunde" but match none of the actions above.
  httpd::httpError(w, "unbekannte Aktion", 400);
}

}  // namespace

// Entry point for the tab's form posts. Customer actions are handed on after a check of the
// customer right; document actions are handled here and limited to businesses the user may access.
void handleShippingAnschriften(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string aktion = r.formValue("aktion");
  // rfind with position 0 tests for a prefix: kunden_vorschlaege, kunde_vorschlag and
  // kunde_bestaetigen match, beleg_vorschlag does not. A new customer action needs this prefix, or
  // its own test here, to fall under the right check.
  if (aktion.rfind("kunde", 0) == 0 || aktion == "bestand") {
    if (!auth::Can(userFromContext(r), "betriebe.customers"))
      return httpd::httpError(w, "Keine Berechtigung für Kundendaten.", 403);
    return kundenAnschriftAktion(s, r, w, aktion);
  }
  if (aktion == "belege_vorschlaege") {
    std::vector<int64_t> betriebe;
    bool nur = true;
    try {
      betriebe = {currentBetrieb(s, r).ID};
    } catch (const KeinAktuellerBetrieb&) {
      // no business chosen: those the user may see
      const auto frei = allowedBetriebIDsForRequest(s, r);
      betriebe = frei.IDs;
      nur = frei.Restricted;
    }
    int64_t n = 0;
    try {
      // Works through the same query as the tab, so the bulk action covers the documents listed
      // there for the same choice of businesses.
      for (const auto& b : shipping::BelegeMitAnschriftProblem(s.DB, s.Customers.get(), betriebe, nur)) {
        if (!b.HatVorschlag()) continue;
        // The inner try keeps one failing document from stopping the rest; it is logged and not
        // counted. The outer try is for a failure of the query itself.
        try {
          shipping::SetzeBelegVersandanschrift(s.DB, b.DocumentID, b.Vorschlag);
        } catch (const std::exception& e) {
          log::line(log::kFehler, "Vorschlag für Beleg " + std::to_string(b.DocumentID) + ": " + e.what());
          continue;
        }
        protokollieren(s, r, "update", "document_shipping_recipient", std::to_string(b.DocumentID));
        ++n;
      }
    } catch (const std::exception& e) {
      return shippingRedirect(w, r, "anschriften", "error", e.what());
    }
    return shippingRedirect(w, r, "anschriften", "success", std::to_string(n) + " Vorschlag/Vorschläge übernommen.");
  }
  // Unknown actions are turned away before any document is loaded.
  if (aktion != "beleg_vorschlag" && aktion != "beleg_vermerk_loeschen")
    return httpd::httpError(w, "unbekannte Aktion", 400);
  const int64_t id = formGanzzahl(r.formValue("document_id"));
  betriebe::Document d;
  try {
    // IDs below 1 get the same answer as a document that does not exist, without a query.
    if (id < 1) return shippingRedirect(w, r, "anschriften", "error", "Beleg nicht gefunden.");
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
  } catch (const NotFound&) {
    return shippingRedirect(w, r, "anschriften", "error", "Beleg nicht gefunden.");
  }
  // The document ID comes from the form, so access is tested against the business stored in the
  // document, not against the one currently chosen.
  if (!requireBetriebAccess(s, r, d.BetriebID)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  if (aktion == "beleg_vermerk_loeschen") {
    try {
      // An empty text clears the noted problem, which takes the document off the list. The address
      // itself is not changed.
      shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, "");
    } catch (const std::exception& e) {
      return shippingRedirect(w, r, "anschriften", "error", e.what());
    }
    protokollieren(s, r, "update", "document_shipping_address_issue", std::to_string(d.ID));
    return shippingRedirect(w, r, "anschriften", "success", d.DocumentNumber + ": aus der Liste entfernt.");
  }
  try {
    // The suggestion is worked out anew from the document's present recipient and not taken from
    // the form, so a change made since the page was drawn is respected.
    const auto empf = shipping::RecipientForDocument(s.DB, s.Customers.get(), d.ID);
    auto [vorschlag, befund] = shipping::BereinigeAnschrift(empf.Anschrift);
    // Without a correction the cleaned address offers nothing new, so nothing is stored and the
    // user is sent to the document instead.
    if (befund.Korrekturen.empty())
      return shippingRedirect(w, r, "anschriften", "warning",
                              d.DocumentNumber + ": kein automatischer Vorschlag – bitte die Anschrift im Beleg korrigieren.");
    shipping::SetzeBelegVersandanschrift(s.DB, d.ID, vorschlag);
  } catch (const std::exception& e) {
    return shippingRedirect(w, r, "anschriften", "error", d.DocumentNumber + ": " + e.what());
  }
  protokollieren(s, r, "update", "document_shipping_recipient", std::to_string(d.ID));
  shippingRedirect(w, r, "anschriften", "success",
                   d.DocumentNumber + ": Vorschlag als Versandanschrift übernommen. Jetzt markieren und „Paketscheine "
                                      "erneut erstellen“.");
}

}  // namespace kh::web

namespace kh::web {

// The address actions of a document's shipping card: store a corrected
// address, ask the carrier about it without buying a label, or discard the
// stored correction.
void handleDocumentShippingAddress(Server& s, httpd::Request& r, httpd::Response& w) {
  // A failed form check ends the request here; as with the document loader below, the answer is
  // left to the helper.
  if (!formularPruefen(s, w, r)) return;
  betriebe::Document d;
  if (!versandBelegLaden(s, r, w, d)) return;
  const std::string R = documentViewURL(d);
  // Ends a request with a message and a 303 redirect, so that reloading the page does not post the
  // form again. With editor set, the shipping card opens with the address form, for cases where
  // the user has something to correct.
  const auto zurueck = [&](const std::string& art, const std::string& text, bool editor) {
    flash::Set(w, r, art, text);
    httpd::redirect(w, r, R + (editor ? "?addr_edit=1#versand" : "#versand"), 303);
  };
  shipping::DocumentRecipient r0;
  try {
    r0 = shipping::RecipientForDocument(s.DB, s.Customers.get(), d.ID);
  } catch (const std::exception& e) {
    return zurueck("error", std::string("Lieferadresse konnte nicht ermittelt werden: ") + e.what(), false);
  }
  const std::string aktion = ersterWert(r.form, "aktion");
  if (aktion == "verwerfen") {
    try {
      // Passing no address removes the stored correction, so the recipient is again derived in the
      // usual way.
      shipping::SetzeBelegVersandanschrift(s.DB, d.ID, std::nullopt);
    } catch (const std::exception& e) {
      return zurueck("error", std::string("Die Korrektur konnte nicht verworfen werden: ") + e.what(), false);
    }
    protokollieren(s, r, "update", "document_shipping_recipient", std::to_string(d.ID));
    return zurueck("success", "Korrektur verworfen – es gilt wieder die übliche Lieferadresse.", false);
  }
  if (aktion != "speichern" && aktion != "pruefen") return httpd::httpError(w, "unbekannte Aktion", 400);

  // a is the address to check and arbeit the recipient it belongs to. Without an edit both stay as
  // found for the document.
  shipping::Address a = r0.Anschrift;
  shipping::DocumentRecipient arbeit = r0;
  // An edited address is stored for both actions, so asking the carrier also saves what was typed.
  // The source becomes "correction", which later goes along with the note on the customer address.
  if (ersterWert(r.form, "edit_address") == "1") {
    arbeit.Source = "correction";
    a = korrigierteAnschrift(r, r0.Anschrift);
    try {
      // The cleaned form is stored while a keeps the typed one, so the cleaning and the check
      // below can still report what they corrected.
      shipping::SetzeBelegVersandanschrift(s.DB, d.ID, shipping::BereinigeAnschrift(a).first);
    } catch (const std::exception& e) {
      return zurueck("error", std::string("Die Anschrift konnte nicht gespeichert werden: ") + e.what(), true);
    }
    protokollieren(s, r, "update", "document_shipping_recipient", std::to_string(d.ID));
  }
  if (aktion == "speichern") {
    const auto befund = shipping::BereinigeAnschrift(a).second;
    // The editor opens again only if problems remain; corrections alone are just mentioned.
    return zurueck("success", trim("Versandanschrift gespeichert. " + befundText(befund)), !befund.Probleme.empty());
  }

  std::optional<shipping::Connection> c;
  try {
    c = versandRepo(s).GetConnection(formGanzzahl(ersterWert(r.form, "carrier_id")));
  } catch (const NotFound&) {
    // no such connection: answered below as none chosen
    c.reset();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Anschriftprüfung: Schnittstelle laden: ") + e.what());
    c.reset();
  }
  // The connection ID comes from the form, so a connection of another business is treated like
  // none chosen.
  if (!c || c->BetriebID != d.BetriebID) return zurueck("error", "Bitte eine Paketdienst-Schnittstelle wählen.", true);
  betriebe::Betrieb b;
  try {
    b = s.Betriebe->Get(d.BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Anschriftprüfung Beleg " + std::to_string(d.ID) + ": Betrieb: " + e.what());
    return zurueck("error", "Betrieb nicht gefunden.", true);
  }
  const auto p = shipping::PruefeAnschrift(versandRepo(s), versandKontext(s, std::chrono::seconds(30)), &*c, &b,
                                           ersterWert(r.form, "product"), trim(ersterWert(r.form, "profile")), a);
  const std::string t = befundText(p.Befund);
  const auto& k = p.Empfaenger;
  // Short form for the messages, built from the address the check returned: Street "Weg", number
  // 5, Zip 12345 and City "Ort" give "Weg 5, 12345 Ort". The inner trim avoids a blank before the
  // comma when the house number is missing.
  const std::string kurz = trim(trim(k.Street + " " + k.HouseNo) + ", " + k.Zip + " " + k.City);
  const bool probleme = !p.Befund.Probleme.empty();
  // The carrier gives no verdict here, so only the program's own findings decide between success
  // and warning.
  if (p.OhneVorabpruefung()) {
    const std::string m = std::string("Diese Schnittstelle prüft Anschriften nicht vorab. Eigene Prüfung: ") +
                          (probleme ? "" : "keine Auffälligkeiten.") + " " + t;
    return zurueck(probleme ? "warning" : "success", trim(m), probleme);
  }
  // A check that could not run says nothing about the address, so the problem noted on the
  // document is left alone.
  if (p.Fehler) return zurueck("error", "Anschriftprüfung: " + p.FehlerText(), true);
  if (p.Pruefung && p.Pruefung->OK) {
    // Acceptance clears any earlier problem, which removes the document from the address tab.
    shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, "");
    std::string m = "Der Paketdienst nimmt die Anschrift an (" + kurz + ")";
    if (c->Carrier == "dhl") m += " – leitcodierbar";
    m += ".";
    if (!p.Pruefung->Hinweise.empty()) m += " Hinweise: " + join(p.Pruefung->Hinweise, "; ") + ".";
    return zurueck("success", trim(m + " " + t), false);
  }
  std::string n = p.Pruefung ? join(p.Pruefung->Hinweise, "; ") : std::string();
  // The text must not be empty, because storing an empty problem below would clear the note
  // instead of setting it. A rejection without hints that is marked as not routable ends up as
  // "nicht leitcodierbar: Anschrift abgelehnt".
  if (n.empty()) n = "Anschrift abgelehnt";
  const bool nichtLeit = p.Pruefung && p.Pruefung->NichtLeitcodierbar;
  if (nichtLeit && toLower(n).find("leitcod") == std::string::npos) n = "nicht leitcodierbar: " + n;
  shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, n);
  // Only this kind of rejection is also passed on to the customer address; other rejections stay
  // with the document.
  if (nichtLeit) vermerkeKundenanschrift(s, false, "nicht_leitcodierbar", n, arbeit);
  zurueck("error", trim("Der Paketdienst lehnt die Anschrift ab (" + kurz + "): " + n + ". " + t), true);
}

}  // namespace kh::web
