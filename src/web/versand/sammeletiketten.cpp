// Labels for the documents ticked in a list: each with the proposal of its
// articles, its recipient and its number as reference, one after the other;
// one summary message on the page the user came from.
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/db.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "shipping/service.h"
#include "shipping/versandwahl.h"
#include "web/anfrage.h"
#include "web/belege/versandbox.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/versand/belegetiketten.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

std::string zahlText(const char* muster, int64_t n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, muster, static_cast<long long>(n));
  return buf;
}

// The first five joined, and " (und N weitere)" for the rest.
std::string ersteFuenf(const std::vector<std::string>& v, std::string_view sep) {
  std::vector<std::string> k(v.begin(), v.begin() + std::min<size_t>(v.size(), 5));
  std::string s = join(k, sep);
  if (v.size() > 5) s += zahlText(" (und %lld weitere)", int64_t(v.size() - 5));
  return s;
}

struct Stapel {
  int64_t erstellt = 0, benachrichtigt = 0, mitLabel = 0, ausgeschlossen = 0, anschriftHinweise = 0,
          anschriftFehler = 0;
  std::vector<std::string> benachrichtigungen, versandarten, fehler;
};

// The ids of the body: "document_ids", then "ids[]", whole numbers above
// 0, each once in the order of first occurrence.
std::vector<int64_t> stapelIDs(const httpd::Request& r) {
  std::vector<int64_t> ids;
  std::set<int64_t> gesehen;
  for (const char* feld : {"document_ids", "ids[]"}) {
    auto it = r.postForm.find(feld);
    if (it == r.postForm.end()) continue;
    for (const auto& v : it->second) {
      const std::string t = trim(v);
      int64_t n = 0;
      size_t i = 0;
      for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && n < (int64_t(1) << 50); ++i) n = n * 10 + (t[i] - '0');
      if (t.empty() || i != t.size() || n < 1) continue;
      if (gesehen.insert(n).second) ids.push_back(n);
    }
  }
  return ids;
}

void einBeleg(Server& s, httpd::Request& r, const shipping::Repository& repo, int64_t id, Stapel& st) {
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
  } catch (const db::NoRows&) {
    st.fehler.push_back(zahlText("Beleg #%lld: nicht gefunden", id));
    return;
  }
  const std::string nr = d.DocumentNumber;
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    st.fehler.push_back(nr + ": keine Berechtigung für diesen Betrieb");
    return;
  }
  if (d.ShippingExcluded) {
    ++st.ausgeschlossen;
    return;
  }
  shipping::Versandwahl p;
  try {
    p = shipping::BelegVersandwahl(repo, d.BetriebID, d.ID);
  } catch (const std::exception& e) {
    st.fehler.push_back(nr + ": Versandart nicht ermittelbar (" + e.what() + ")");
    return;
  }
  if (!p.Verbindung) {
    st.fehler.push_back(nr + ": für diesen Betrieb ist kein Standard-Paketdienst eingerichtet");
    return;
  }
  betriebe::Betrieb b;
  try {
    b = s.Betriebe->Get(d.BetriebID);
  } catch (const db::NoRows&) {
    st.fehler.push_back(nr + ": Betrieb nicht gefunden");
    return;
  }
  if (!d.IsLocked) {
    st.fehler.push_back(nr + ": noch nicht finalisiert");
    return;
  }
  std::vector<betriebe::Document> einer{d};
  versandAngaben(s.DB, einer);
  if (einer[0].HasShipment) {
    ++st.mitLabel;
    return;
  }
  shipping::DocumentRecipient rec;
  try {
    rec = shipping::RecipientForDocument(s.DB, s.Customers.get(), d.ID);
  } catch (const std::exception& e) {
    st.fehler.push_back(nr + ": Lieferanschrift fehlt (" + e.what() + ")");
    return;
  }
  if (!p.Grund.empty()) st.versandarten.push_back(nr + ": " + p.Bezeichnung + " – " + p.Grund);
  if (!p.Warnung.empty()) st.versandarten.push_back(nr + ": " + p.Warnung);

  const auth::User* u = userFromContext(r);
  shipping::IssueRequest req;
  req.Verbindung = &*p.Verbindung;
  req.Betrieb = &b;
  req.Recipient = rec.Anschrift;
  req.Paket.WeightKg = p.PaketGewicht(1);
  req.Paket.Reference = nr;
  req.Product = p.Art.Product;
  req.ProfileKey = p.Art.ProfileKey;
  req.DocumentID = d.ID;
  req.CustomerID = rec.CustomerID;
  req.ShopOrderID = rec.ShopOrderID;
  req.CreatedBy = u ? u->ID : 0;
  // Two batches over the same documents (two tabs) make one label each.
  req.NurOhneLabel = true;

  shipping::Shipment x;
  try {
    x = shipping::IssueLabel(repo, versandKontext(s, std::chrono::seconds(60)), s.UploadsDir, req);
  } catch (const shipping::ErrLabelVorhanden&) {
    ++st.mitLabel;
    return;
  } catch (const shipping::AnschriftFehler& e) {
    shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, anschriftMeldung(e));
    if (e.NichtLeitcodierbar) vermerkeKundenanschrift(s, false, "nicht_leitcodierbar", e.Meldung, rec);
    ++st.anschriftFehler;
    st.fehler.push_back(nr + ": " + e.what());
    return;
  } catch (const std::exception& e) {
    st.fehler.push_back(nr + ": " + e.what());
    return;
  }
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "create", "shipping_shipment", std::to_string(x.ID), &r);
  shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, "");
  if (x.AddressWarning && !x.AddressWarning->empty()) {
    vermerkeKundenanschrift(s, false, "nicht_leitcodierbar", *x.AddressWarning, rec);
    ++st.anschriftHinweise;
  }
  // Unlike the single label, a label with an address warning is notified too.
  const Benachrichtigung n = benachrichtigeAutomatisch(s, &x);
  if (n.Gesendet) ++st.benachrichtigt;
  if (!n.Meldung.empty()) st.benachrichtigungen.push_back(nr + ": " + n.Meldung);
  ++st.erstellt;
}

std::pair<std::string, std::string> zusammenfassung(const Stapel& st) {
  std::string m = zahlText("%lld Paketschein(e) erstellt.", st.erstellt);
  if (st.benachrichtigt >= 1) m += zahlText(" %lld Benachrichtigung(en) versendet.", st.benachrichtigt);
  if (!st.benachrichtigungen.empty())
    m += " Hinweise zur Benachrichtigung: " + ersteFuenf(st.benachrichtigungen, " ");
  if (!st.versandarten.empty()) m += " Versandart: " + ersteFuenf(st.versandarten, " ");
  if (st.mitLabel > 0)
    m += zahlText(" %lld Beleg(e) übersprungen – dort besteht bereits ein Paketschein.", st.mitLabel);
  if (st.ausgeschlossen > 0)
    m += zahlText(" %lld Beleg(e) übersprungen – vom Versand ausgeschlossen.", st.ausgeschlossen);
  if (st.anschriftHinweise > 0)
    m += zahlText(" %lld Paketschein(e) mit Hinweis zur Anschrift (z. B. nicht leitcodierbar) – die Anschriften "
                  "liegen unter Versand › Anschriften zur Prüfung.",
                  st.anschriftHinweise);
  std::string art = !st.benachrichtigungen.empty() || st.anschriftHinweise > 0 ? "warning" : "success";
  if (!st.fehler.empty()) {
    m = (st.erstellt >= 1 ? m : std::string("Es konnte kein Paketschein erstellt werden.")) +
        " Nicht erstellt: " + ersteFuenf(st.fehler, "; ");
    if (st.anschriftFehler > 0)
      m += zahlText(" %lld davon scheiterten an der Anschrift – Korrektur und erneuter Versuch unter Versand › "
                    "Anschriften.",
                    st.anschriftFehler);
    art = st.erstellt >= 1 ? "warning" : "error";
  }
  return {art, m};
}

}  // namespace

void handleDocumentShippingBatch(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string wunsch = trim(ersterWert(r.postForm, "return_to"));
  const std::string ziel = httpd::istLokalesZiel(wunsch) ? wunsch : "/betriebe/invoices";
  const std::vector<int64_t> ids = stapelIDs(r);
  if (ids.empty()) {
    flash::Set(w, r, "warning", "Bitte zuerst Belege auswählen.");
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  const shipping::Repository repo = versandRepo(s);
  Stapel st;
  for (int64_t id : ids) {
    try {
      einBeleg(s, r, repo, id, st);
    } catch (const std::exception& e) {
      // A failed read of one document stops neither the others nor the summary.
      log::line(log::kFehler, "Paketscheine für Beleg " + std::to_string(id) + ": " + e.what());
      st.fehler.push_back(zahlText("Beleg #%lld: interner Fehler, siehe Protokoll", id));
    }
  }
  const auto [art, text] = zusammenfassung(st);
  flash::Set(w, r, art, text);
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
