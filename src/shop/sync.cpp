#include "shop/sync.h"

#include <mutex>
#include <set>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/nummernkreise.h"
#include "common/strings.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/abgleich.h"
#include "shop/import.h"
#include "shop/rueckmeldung.h"
#include "shop/werte.h"

namespace kh::shop {

std::string FortgeschriebeneBestellnummer(const std::vector<Order>& orders, const std::string& bisher,
                                          const std::vector<std::string>& gescheitert) {
  std::string grenze;
  for (const auto& g : gescheitert)
    if (!trim(g).empty() && (grenze.empty() || compareExternalNumber(g, grenze) < 0)) grenze = trim(g);
  std::string cursor = trim(bisher);
  for (const auto& o : orders) {
    const std::string nr = trim(o.ExternalNumber);
    if (nr.empty()) continue;
    if (!grenze.empty() && compareExternalNumber(nr, grenze) >= 0) continue;
    if (cursor.empty() || compareExternalNumber(nr, cursor) > 0) cursor = nr;
  }
  return cursor == trim(bisher) ? std::string() : cursor;
}

namespace {
std::mutex uploadMu;
RechnungsUploadFunktion& uploadSlot() {
  static RechnungsUploadFunktion f;
  return f;
}
}  // namespace

void RechnungsUploadSetzen(RechnungsUploadFunktion f) {
  std::lock_guard lock(uploadMu);
  uploadSlot() = std::move(f);
}

RechnungsUploadFunktion RechnungsUpload() {
  std::lock_guard lock(uploadMu);
  return uploadSlot();
}

void RueckmeldungenSenden(const db::DB& db, const std::string& key, SyncErgebnis& r) {
  Repository repo(db, key);
  std::vector<Connection> alle;
  try {
    alle = repo.List(0);
  } catch (const std::exception& e) {
    r.Bericht += std::string("FEHLER beim Laden der Shop-Verbindungen für die Status-Rückmeldung: ") + e.what() + "\n";
    r.OK = false;
    return;
  }
  const RechnungsUploadFunktion upload = RechnungsUpload();
  for (const auto& c : alle) {
    if (!c.RueckmeldungNoetig()) continue;
    const std::string shop = "Shop " + c.Name;
    std::unique_ptr<Adapter> a;
    try {
      a = BuildAdapter(repo, c);
    } catch (const std::exception& e) {
      r.Bericht += shop + ": Rückmeldung nicht möglich: " + e.what() + "\n";
      r.OK = false;
      continue;
    }
    if (!a) continue;
    RueckmeldeErgebnis e;
    try {
      e = StatusRueckmelden(db, a.get(), &c);
    } catch (const std::exception& x) {
      // A client that breaks off ends only its connection's feedback.
      e.Fehler.push_back(std::string("Rückmeldung abgebrochen: ") + x.what());
    }
    if (auto t = e.Text(); !t.empty()) r.Bericht += shop + ": " + t + "\n";
    if (!e.Fehler.empty()) r.OK = false;
    if (!c.RechnungsUploadAktiv()) continue;
    if (!upload) {
      r.Bericht += shop +
                   ": Rechnungsupload an Amazon nicht ausgeführt – er läuft nur im laufenden Programmdienst "
                   "(eingebauter Zeitplaner oder Cron-URL)\n";
      continue;
    }
    const UploadZeile u = upload(db, *a, c);
    if (!u.Text.empty()) r.Bericht += shop + ": " + u.Text + "\n";
    if (u.Fehler) r.OK = false;
  }
}

SyncErgebnis runShopSync(const db::DB& db, const std::string& dialect, const std::string& key,
                         std::chrono::system_clock::time_point now) {
  (void)dialect;
  SyncErgebnis r;
  Repository repo(db, key);
  std::vector<Connection> faellig;
  try {
    faellig = repo.DueForAutoSync(now);
  } catch (const std::exception& e) {
    r.Bericht += std::string("FEHLER beim Ermitteln fälliger Shop-Verbindungen: ") + e.what() + "\n";
    r.OK = false;
    return r;
  }
  betriebe::Numbering nummern(db);
  betriebe::CustomerRepository kunden(db, &nummern);
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  for (const auto& c : faellig) {
    const std::string shop = "Shop " + c.Name;
    ImportKontext k;
    try {
      k.Betrieb = betriebe::Repository(db).Get(c.BetriebID);
    } catch (const std::exception&) {
      r.Bericht += shop + ": FEHLER – Betrieb nicht gefunden\n";
      r.OK = false;
      continue;
    }
    std::unique_ptr<Adapter> a;
    try {
      a = BuildAdapter(repo, c);
    } catch (const std::exception& e) {
      r.Bericht += shop + ": FEHLER – " + e.what() + "\n";
      r.OK = false;
      continue;
    }
    if (!a) {
      r.Bericht += shop + ": FEHLER – unbekannte Plattform\n";
      r.OK = false;
      continue;
    }
    OrderFilters f;
    f.SinceNumber = c.LastOrderNumber.value_or("");
    if (c.OrderStatusFilter) f.AllowedStatuses = nonEmpty(split(*c.OrderStatusFilter, ','));
    const std::string beschreibung =
        f.SinceNumber.empty() ? "alle Bestellungen" : "ab Bestellnummer " + f.SinceNumber;
    std::unique_ptr<ImportSperre> sperre;
    try {
      sperre = std::make_unique<ImportSperre>(db, c.ID);
    } catch (const std::exception& e) {
      r.Bericht += shop + ": übersprungen – " + e.what() + "\n";
      continue;
    }
    const auto beginn = now;
    std::vector<Order> orders;
    try {
      orders = a->PullOrders(f, c.Platform == "gambio" ? 0 : 100);
    } catch (const std::exception& e) {
      try {
        repo.UpdateSyncResult(c.ID, "error", std::string("Cron: ") + e.what(), "");
      } catch (const std::exception& e2) {
        r.Bericht += shop + ": Ergebnis nicht gespeichert: " + e2.what() + "\n";
      }
      r.Bericht += shop + ": FEHLER – " + e.what() + "\n";
      r.OK = false;
      continue;
    }
    // Callers drop duplicates and orders below the cursor themselves.
    std::vector<Order> gezogen;
    std::set<std::string> schluessel;
    for (auto& o : orders) {
      if (!f.SinceNumber.empty() && compareExternalNumber(o.ExternalNumber, f.SinceNumber) <= 0 &&
          !trim(o.ExternalNumber).empty())
        continue;
      if (!schluessel.insert(bestellSchluessel(o)).second) continue;
      gezogen.push_back(std::move(o));
    }
    std::string nachholHinweis;
    std::vector<Order> nachgeholt = NachholAbruf(db, c.ID, *a, gezogen, nachholHinweis);
    std::vector<Order> alle = gezogen;
    alle.insert(alle.end(), nachgeholt.begin(), nachgeholt.end());
    k.DB = db;
    k.ConnectionID = c.ID;
    k.Customers = &kunden;
    k.UserID = 0;
    k.PaypalAutopay = c.PaypalAutopay;
    k.Invoices = &belege;
    k.MoneyAccountID = 0;
    int importiert = 0, gescheitert = 0;
    std::vector<std::string> ungemerkt;
    for (const auto& o : alle) {
      try {
        sperre->erneuern();
      } catch (const std::exception& e) {
        r.Bericht += shop + ": " + e.what() + "\n";
        r.OK = false;
        break;
      }
      std::string fehler;
      const ImportErgebnis e = ImportOrder(k, c.ID, o, fehler);
      const std::string nr = trim(o.ExternalNumber).empty() ? bestellSchluessel(o) : trim(o.ExternalNumber);
      if (!fehler.empty()) {
        try {
          ImportFehlerMerken(db, c.ID, fehler, o);
        } catch (const std::exception& m) {
          r.Bericht += shop + ": " + m.what() + "\n";
          ungemerkt.push_back(trim(o.ExternalNumber));
        }
        r.Bericht += shop + ": Bestellung " + nr + ": " + fehler + "\n";
        ++gescheitert;
        r.OK = false;
        continue;
      }
      if (!e.Neu) continue;
      if (!e.AbosAngelegt.empty())
        r.Bericht += shop + ": Bestellung " + nr + ": Abo(s) angelegt: " + join(e.AbosAngelegt, ", ") + "\n";
      if (!e.AbosVerlaengert.empty())
        r.Bericht += shop + ": Bestellung " + nr + ": Abo(s) verlängert: " + join(e.AbosVerlaengert, ", ") + "\n";
      if (!e.Hinweis.empty()) r.Bericht += shop + ": Bestellung " + nr + ": " + e.Hinweis + "\n";
      ++importiert;
    }
    const std::string cursor = FortgeschriebeneBestellnummer(gezogen, c.LastOrderNumber.value_or(""), ungemerkt);
    std::string text = "Cron: " + std::to_string(importiert) + " von " + std::to_string(gezogen.size()) +
                       " abgerufenen Bestellungen importiert (" + beschreibung + ").";
    if (!nachgeholt.empty())
      text += " " + std::to_string(nachgeholt.size()) + " früher gescheiterte Bestellung(en) erneut versucht.";
    if (gescheitert > 0)
      text += " " + std::to_string(gescheitert) +
              " fehlgeschlagen - sie werden beim nächsten Lauf erneut versucht (Einzelheiten im Cron-Bericht).";
    if (!nachholHinweis.empty()) text += " " + nachholHinweis;
    if (auto* h = Faehigkeit<Hinweisgeber>(*a))
      if (auto t = h->Hinweis(); !t.empty()) text += " Hinweis: " + t;
    try {
      const SendungsAbgleich ab = SendungenAbgleichen(db, a.get(), &c);
      if (auto t = ab.Text(); !t.empty()) {
        text += " " + t + ".";
        r.Bericht += shop + ": " + t + "\n";
      }
    } catch (const std::exception& e) {
      r.Bericht += shop + ": Paketscheine: " + e.what() + "\n";
    }
    try {
      repo.UpdateSyncResult(c.ID, gescheitert == 0 ? "ok" : "warning", text, cursor);
    } catch (const std::exception& e) {
      r.Bericht += shop + ": Ergebnis nicht gespeichert: " + e.what() + "\n";
    }
    try {
      repo.MarkOrderPull(c.ID, beginn);
    } catch (const std::exception& e) {
      r.Bericht += shop + ": Zeitpunkt des Bestellabrufs: " + e.what() + "\n";
    }
    r.Bericht += shop + ": OK – " + std::to_string(importiert) + " Bestellung(en)\n";
  }
  RueckmeldungenSenden(db, key, r);
  return r;
}

}  // namespace kh::shop
