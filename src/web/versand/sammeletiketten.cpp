// Labels for the documents ticked in a list: each with the proposal of its
// articles, its recipient and its number as reference, one after the other;
// one summary message on the page the user came from.
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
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

// One ticked document: its place in the summary and, when it is to get a
// label, what the label needs. Kept in place (the request points into it).
struct Beleg {
  int64_t id = 0;
  std::string nr;
  std::string fehler;                  // the document's line under "Nicht erstellt"
  std::vector<std::string> versandart; // its notes on the shipping method
  std::string benachrichtigung;
  bool mitLabel = false, ausgeschlossen = false, anschriftFehler = false, anschriftHinweis = false,
       erstellt = false, benachrichtigt = false;
  int64_t betriebID = 0;
  bool final = false;
  betriebe::Betrieb b;
  shipping::Versandwahl p;
  shipping::DocumentRecipient rec;
  shipping::IssueRequest req;
  bool ausstellen = false, nachbereitet = false;
  // Not yet decided: no refusal, no skip.
  bool offen() const { return fehler.empty() && !ausgeschlossen && !mitLabel; }
};

void internerFehler(Beleg& x, const std::exception& e) {
  // A failed read of one document stops neither the others nor the summary.
  log::line(log::kFehler, "Paketscheine für Beleg " + std::to_string(x.id) + ": " + e.what());
  x.fehler = zahlText("Beleg #%lld: interner Fehler, siehe Protokoll", x.id);
}

// What the batch reads once for all its chunks: the businesses and the
// user's access to them.
struct Gelesen {
  std::map<int64_t, bool> zugriff;
  std::map<int64_t, std::optional<betriebe::Betrieb>> betriebe;  // none: not found
};

// Reads the documents of a chunk together and decides for each whether it
// gets a label; each document's first failing check is its line, in the
// order a single document is checked.
void teilVorbereiten(Server& s, httpd::Request& r, const shipping::Repository& repo, Gelesen& g,
                     std::span<Beleg> teil) {
  const auto offene = [&] {
    std::vector<Beleg*> v;
    for (Beleg& x : teil)
      if (x.offen()) v.push_back(&x);
    return v;
  };
  {
    std::vector<int64_t> ids;
    for (const Beleg& x : teil) ids.push_back(x.id);
    std::map<int64_t, shipping::VersandBeleg> gefunden;
    for (auto& b : shipping::VersandBelege(s.DB, ids)) gefunden.emplace(b.ID, std::move(b));
    for (Beleg& x : teil) {
      auto it = gefunden.find(x.id);
      if (it == gefunden.end()) {
        x.fehler = zahlText("Beleg #%lld: nicht gefunden", x.id);
        continue;
      }
      const shipping::VersandBeleg& d = it->second;
      x.nr = d.Number;
      x.betriebID = d.BetriebID;
      x.final = d.IsLocked;
      auto [z, neu] = g.zugriff.try_emplace(d.BetriebID, false);
      if (neu) z->second = requireBetriebAccess(s, r, d.BetriebID);
      if (!z->second) {
        x.fehler = x.nr + ": keine Berechtigung für diesen Betrieb";
        continue;
      }
      if (d.ShippingExcluded) x.ausgeschlossen = true;
    }
  }
  std::vector<Beleg*> weiter = offene();
  if (weiter.empty()) return;
  {
    std::vector<std::pair<int64_t, int64_t>> belege;
    for (const Beleg* x : weiter) belege.emplace_back(x->betriebID, x->id);
    try {
      std::vector<shipping::Versandwahl> wahl = shipping::BelegVersandwahlen(repo, belege);
      for (size_t i = 0; i < weiter.size(); ++i) weiter[i]->p = std::move(wahl[i]);
    } catch (const std::exception& e) {
      for (Beleg* x : weiter) x->fehler = x->nr + ": Versandart nicht ermittelbar (" + e.what() + ")";
      return;
    }
  }
  for (Beleg* x : weiter) {
    if (!x->p.Verbindung) {
      x->fehler = x->nr + ": für diesen Betrieb ist kein Standard-Paketdienst eingerichtet";
      continue;
    }
    try {
      auto [it, neu] = g.betriebe.try_emplace(x->betriebID);
      if (neu) {
        try {
          it->second = s.Betriebe->Get(x->betriebID);
        } catch (const NotFound&) {
          // a business deleted meanwhile: its labels go without its address
          it->second.reset();
        }
      }
      if (!it->second) {
        x->fehler = x->nr + ": Betrieb nicht gefunden";
        continue;
      }
      x->b = *it->second;
    } catch (const std::exception& e) {
      g.betriebe.erase(x->betriebID);
      internerFehler(*x, e);
      continue;
    }
    if (!x->final) x->fehler = x->nr + ": noch nicht finalisiert";
  }
  weiter = offene();
  if (weiter.empty()) return;
  {
    std::vector<betriebe::Document> docs(weiter.size());
    for (size_t i = 0; i < weiter.size(); ++i) docs[i].ID = weiter[i]->id;
    try {
      versandAngaben(s.DB, docs);
    } catch (const std::exception& e) {
      for (Beleg* x : weiter) internerFehler(*x, e);
      return;
    }
    for (size_t i = 0; i < weiter.size(); ++i)
      if (docs[i].HasShipment) weiter[i]->mitLabel = true;
  }
  weiter = offene();
  if (weiter.empty()) return;
  std::vector<int64_t> ids;
  for (const Beleg* x : weiter) ids.push_back(x->id);
  std::vector<shipping::EmpfaengerErgebnis> empfaenger;
  try {
    empfaenger = shipping::RecipientsForDocuments(s.DB, s.Customers.get(), ids);
  } catch (const std::exception& e) {
    for (Beleg* x : weiter) x->fehler = x->nr + ": Lieferanschrift fehlt (" + e.what() + ")";
    return;
  }
  const auth::User* u = userFromContext(r);
  for (size_t i = 0; i < weiter.size(); ++i) {
    Beleg& x = *weiter[i];
    if (empfaenger[i].Fehler) {
      try {
        std::rethrow_exception(empfaenger[i].Fehler);
      } catch (const std::exception& e) {
        x.fehler = x.nr + ": Lieferanschrift fehlt (" + e.what() + ")";
      }
      continue;
    }
    x.rec = std::move(empfaenger[i].Empfaenger);
    if (!x.p.Grund.empty()) x.versandart.push_back(x.nr + ": " + x.p.Bezeichnung + " – " + x.p.Grund);
    if (!x.p.Warnung.empty()) x.versandart.push_back(x.nr + ": " + x.p.Warnung);

    shipping::IssueRequest& req = x.req;
    req.Verbindung = &*x.p.Verbindung;
    req.Betrieb = &x.b;
    req.Recipient = x.rec.Anschrift;
    req.Paket.WeightKg = x.p.PaketGewicht(1);
    req.Paket.Reference = x.nr;
    req.Product = x.p.Art.Product;
    req.ProfileKey = x.p.Art.ProfileKey;
    req.DocumentID = x.id;
    req.CustomerID = x.rec.CustomerID;
    req.ShopOrderID = x.rec.ShopOrderID;
    req.CreatedBy = u ? u->ID : 0;
    // Two batches over the same documents (two tabs) make one label each.
    req.NurOhneLabel = true;
    x.ausstellen = true;
  }
}

// What follows a label, or its refusal, for one document.
void nachbereiten(Server& s, Beleg& x, shipping::LabelErgebnis& e, bool benachrichtigen) {
  if (e.Fehler) {
    try {
      std::rethrow_exception(e.Fehler);
    } catch (const shipping::ErrLabelVorhanden&) {
      // the document already has a label
      x.mitLabel = true;
    } catch (const shipping::AnschriftFehler& f) {
      shipping::SetzeBelegAnschriftProblem(s.DB, x.id, anschriftMeldung(f));
      if (f.NichtLeitcodierbar) vermerkeKundenanschrift(s, false, "nicht_leitcodierbar", f.Meldung, x.rec);
      x.anschriftFehler = true;
      x.fehler = x.nr + ": " + f.what();
    } catch (const std::exception& f) {
      x.fehler = x.nr + ": " + f.what();
    }
    return;
  }
  shipping::Shipment& sh = *e.Sendung;
  if (sh.AddressWarning && !sh.AddressWarning->empty()) {
    vermerkeKundenanschrift(s, false, "nicht_leitcodierbar", *sh.AddressWarning, x.rec);
    x.anschriftHinweis = true;
  }
  // Unlike the single label, a label with an address warning is notified too.
  const Benachrichtigung n = benachrichtigen ? benachrichtigeAutomatisch(s, &sh) : Benachrichtigung{false, ""};
  x.benachrichtigt = n.Gesendet;
  if (!n.Meldung.empty()) x.benachrichtigung = x.nr + ": " + n.Meldung;
  x.erstellt = true;
}

// The labels of the documents to get one, one after the other: each label
// is claimed, fetched, written to disk and recorded before the next one is
// asked, so that a batch broken off leaves at most the label in flight
// unknown; its audit entry and cleared address problem follow it.
void ausstellen(Server& s, httpd::Request& r, const shipping::Repository& repo, std::vector<Beleg>& belege) {
  std::vector<shipping::IssueRequest> reqs;
  std::vector<Beleg*> mit;
  for (Beleg& x : belege)
    if (x.ausstellen) {
      reqs.push_back(x.req);
      mit.push_back(&x);
    }
  if (reqs.empty()) return;
  const auth::User* u = userFromContext(r);
  const auto nachTeil = [&](std::vector<shipping::LabelErgebnis>& erg, size_t von, size_t bis) {
    std::vector<std::string> neu;
    std::vector<int64_t> ids;
    for (size_t i = von; i < bis; ++i)
      if (erg[i].Sendung) {
        neu.push_back(std::to_string(erg[i].Sendung->ID));
        ids.push_back(mit[i]->id);
      }
    if (auto f = audit::LogAlle(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "create", "shipping_shipment", neu, &r))
      log::line(log::kWarnung, "Paketscheine: Protokoll nicht geschrieben: " + *f);
    try {
      shipping::LoescheBelegAnschriftProbleme(s.DB, ids);
    } catch (const std::exception& e) {
      // The labels stand; the old notes stay until the next label or correction.
      log::line(log::kWarnung, std::string("Paketscheine: Anschrifthinweise nicht gelöscht: ") + e.what());
    }
    // Switched off, the automatic notice sends nothing and says nothing: asked once for the chunk.
    const bool benachrichtigen = settings::Get(s.DB, "shipping_notify_enabled", "0") == "1";
    for (size_t i = von; i < bis; ++i) {
      try {
        nachbereiten(s, *mit[i], erg[i], benachrichtigen);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Paketscheine für Beleg " + std::to_string(mit[i]->id) + ": " + e.what());
        mit[i]->fehler = zahlText("Beleg #%lld: interner Fehler, siehe Protokoll", mit[i]->id);
      }
      mit[i]->nachbereitet = true;
    }
  };
  try {
    // Label by label: each is stored the moment the carrier sends it.
    shipping::IssueLabels(repo, versandKontext(s, std::chrono::seconds(60)), s.UploadsDir, reqs, 1, nachTeil);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Paketscheine: ") + e.what());
  }
  for (Beleg* x : mit)
    if (!x->nachbereitet && !x->erstellt && x->fehler.empty() && !x->mitLabel)
      x->fehler = zahlText("Beleg #%lld: interner Fehler, siehe Protokoll", x->id);
}

void zaehlen(const Beleg& x, Stapel& st) {
  st.erstellt += x.erstellt;
  st.benachrichtigt += x.benachrichtigt;
  st.mitLabel += x.mitLabel;
  st.ausgeschlossen += x.ausgeschlossen;
  st.anschriftHinweise += x.anschriftHinweis;
  st.anschriftFehler += x.anschriftFehler;
  if (!x.benachrichtigung.empty()) st.benachrichtigungen.push_back(x.benachrichtigung);
  for (const auto& v : x.versandart) st.versandarten.push_back(v);
  if (!x.fehler.empty()) st.fehler.push_back(x.fehler);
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
  // The documents go in windows of ten chunks, so that a long list holds
  // few of them at once: each window's documents are read and checked chunk
  // by chunk, then get their labels in the shipping package's chunks.
  constexpr size_t kFenster = 10 * shipping::kLabelTeil;
  Gelesen g;
  Stapel st;
  for (size_t ab = 0; ab < ids.size(); ab += kFenster) {
    std::vector<Beleg> belege(std::min(ids.size() - ab, kFenster));
    for (size_t von = 0; von < belege.size(); von += shipping::kLabelTeil) {
      std::span<Beleg> teil(belege.data() + von, std::min(belege.size() - von, shipping::kLabelTeil));
      for (size_t i = 0; i < teil.size(); ++i) teil[i].id = ids[ab + von + i];
      try {
        teilVorbereiten(s, r, repo, g, teil);
      } catch (const std::exception& e) {
        for (Beleg& x : teil) {
          const int64_t id = x.id;
          x = Beleg{};
          x.id = id;
          internerFehler(x, e);
        }
      }
    }
    ausstellen(s, r, repo, belege);
    for (const Beleg& x : belege) zaehlen(x, st);
  }
  const auto [art, text] = zusammenfassung(st);
  flash::Set(w, r, art, text);
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
