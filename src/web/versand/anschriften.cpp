// The address tab of the shipping page: the documents whose last label
// failed at the address, and the count of open address problems for the
// tab bar.
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "web/anfrage.h"
#include "betriebe/stamm/betrieb.h"
#include "db/db.h"
#include "httpd/form.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "shipping/service.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/versand/ansicht.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {

int64_t anschriftenOffen(Server& s, httpd::Request& r, int64_t betriebID) {
  std::string sql =
      "SELECT COUNT(*) FROM `documents` WHERE `shipping_address_issue` IS NOT NULL AND `shipping_address_issue` <> '' "
      "AND COALESCE(`shipping_excluded`, 0) = 0\nAND NOT EXISTS (SELECT 1 FROM `shipping_shipments` s WHERE "
      "s.`document_id` = `documents`.`id` AND s.`status` = 'created')";
  db::Params p;
  if (betriebID >= 1) {
    sql += " AND `betrieb_id` = ?";
    p.push_back(betriebID);
  } else {
    auto [bedingung, werte] = betriebSQLFilter(s, r, "`betrieb_id`");
    sql += bedingung;
    p.insert(p.end(), werte.begin(), werte.end());
  }
  int64_t n = 0;
  try {
    n = s.DB.queryRow(sql, p).get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Versand › offene Anschriften: ") + e.what());
  }
  if (auth::Can(userFromContext(r), "betriebe.customers")) {
    try {
      n += s.DB.queryRow("SELECT COUNT(*) FROM `customer_addresses` WHERE `check_status` IN ('pruefen','nicht_leitcodierbar')")
               .get<int64_t>(0);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Versand › offene Kundenanschriften: ") + e.what());
    }
  }
  return n;
}

void shippingAnschriftenTabData(Server& s, httpd::Request& r, int64_t betriebID, tmpl::Map& d) {
  std::vector<int64_t> betriebe;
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
    for (const auto& b : shipping::BelegeMitAnschriftProblem(s.DB, s.Customers.get(), betriebe, nur)) {
      if (b.HatVorschlag()) ++vorschlaege;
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
          {"KorrekturText", join(b.Befund.Korrekturen, "; ")}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Versand › Anschriften: Belege: ") + e.what());
  }
  d["AnschriftBelege"] = std::move(liste);
  d["AnschriftBelegeVorschlag"] = vorschlaege;
}

}  // namespace kh::web

namespace kh::web {

std::string befundText(const anschrift::Ergebnis& f) {
  std::string out;
  if (!f.Korrekturen.empty()) out = "Automatisch berichtigt: " + join(f.Korrekturen, "; ") + ".";
  if (!f.Probleme.empty()) out += (out.empty() ? "" : " ") + std::string("Bitte prüfen: ") + join(f.Probleme, "; ") + ".";
  return out;
}

void handleShippingCarrierAddressCheck(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Anschriftprüfung: Formular nicht lesbar: ") + e.what());
  }
  const auto c = shippingCarrierFromRoute(s, w, r);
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
  shipping::Address geprueft = q;
  if (geprueft.Name1.empty()) geprueft.Name1 = "Testempfänger";
  tmpl::Map d{{"Pruef", anschriftWerte(q)}, {"PruefBereinigt", anschriftWerte({})}};
  std::optional<betriebe::Betrieb> b;
  try {
    b = s.Betriebe->Get(c->BetriebID);
  } catch (const db::NoRows&) {
    d["PruefArt"] = "danger";
    d["PruefText"] = "Betrieb nicht gefunden.";
    return renderShippingCarrierEdit(s, w, r, *c, std::move(d));
  }
  const auto p = shipping::PruefeAnschrift(versandRepo(s), versandKontext(s, std::chrono::seconds(30)), &*c, &*b, "",
                                           "", geprueft);
  const std::string befund = befundText(p.Befund);
  d["PruefBereinigt"] = anschriftWerte(p.Empfaenger);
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
    if (p.Pruefung && p.Pruefung->NichtLeitcodierbar && toLower(n).find("leitcod") == std::string::npos)
      n = "nicht leitcodierbar: " + n;
    d["PruefArt"] = "danger";
    d["PruefText"] = trim("Abgelehnt – " + n + ". " + befund);
  }
  renderShippingCarrierEdit(s, w, r, *c, std::move(d));
}

}  // namespace kh::web

namespace kh::web {

void handleShippingAnschriften(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string aktion = r.formValue("aktion");
  if (aktion.rfind("kunde", 0) == 0 || aktion == "bestand") {
    if (!auth::Can(userFromContext(r), "betriebe.customers"))
      return httpd::httpError(w, "Keine Berechtigung für Kundendaten.", 403);
    return httpd::httpError(w, "unbekannte Aktion", 400);  // the customer actions are not offered on this page yet
  }
  if (aktion == "belege_vorschlaege") {
    std::vector<int64_t> betriebe;
    bool nur = true;
    try {
      betriebe = {currentBetrieb(s, r).ID};
    } catch (const KeinAktuellerBetrieb&) {
      const auto frei = allowedBetriebIDsForRequest(s, r);
      betriebe = frei.IDs;
      nur = frei.Restricted;
    }
    int64_t n = 0;
    try {
      for (const auto& b : shipping::BelegeMitAnschriftProblem(s.DB, s.Customers.get(), betriebe, nur)) {
        if (!b.HatVorschlag()) continue;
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
  if (aktion != "beleg_vorschlag" && aktion != "beleg_vermerk_loeschen")
    return httpd::httpError(w, "unbekannte Aktion", 400);
  const int64_t id = formGanzzahl(r.formValue("document_id"));
  betriebe::Document d;
  try {
    if (id < 1) return shippingRedirect(w, r, "anschriften", "error", "Beleg nicht gefunden.");
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
  } catch (const db::NoRows&) {
    return shippingRedirect(w, r, "anschriften", "error", "Beleg nicht gefunden.");
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  if (aktion == "beleg_vermerk_loeschen") {
    try {
      shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, "");
    } catch (const std::exception& e) {
      return shippingRedirect(w, r, "anschriften", "error", e.what());
    }
    protokollieren(s, r, "update", "document_shipping_address_issue", std::to_string(d.ID));
    return shippingRedirect(w, r, "anschriften", "success", d.DocumentNumber + ": aus der Liste entfernt.");
  }
  try {
    const auto empf = shipping::RecipientForDocument(s.DB, s.Customers.get(), d.ID);
    auto [vorschlag, befund] = shipping::BereinigeAnschrift(empf.Anschrift);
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
