/*
 * Runs one scheduled pass over the shop connections: stock movements go out first, then each due
 * connection has its catalogue compared and its orders pulled, imported and accounted for, and
 * last comes the feedback to the shops. One SyncErgebnis travels through all steps; they append
 * report lines and clear OK on failure, and nothing sets it back. An adapter, lock or pull that
 * fails ends only that connection's turn. The import loop and the cursor function work as a pair:
 * the loop collects the orders whose failure was not recorded, and the cursor must stop before
 * them so that they are pulled again.
 */
#include "shop/sync.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/nummernkreise.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "shop/abruf.h"
#include "shop/adapter.h"
#include "shop/ausgang.h"
#include "shop/bestand.h"
#include "shop/connection.h"
#include "shop/abgleich.h"
#include "shop/import.h"
#include "shop/rueckmeldung.h"
#include "shop/werte.h"

namespace kh::shop {

// Returns an empty text when the mark does not move. Example without running ids: mark 100, orders
// 101, 102 and 103, failure of 102 unrecorded. The limit is 102, so 102 and 103 are passed over
// and the result is 101; the next pull starts with 102 again.
std::string FortgeschriebeneBestellnummer(const std::vector<Order>& orders, const std::string& bisher,
                                          const std::vector<std::string>& gescheitert) {
  // The lowest number among the unrecorded failures. Blank numbers are left out, as they have no
  // place in the order.
  std::string grenze;
  for (const auto& g : gescheitert)
    if (!trim(g).empty() && (grenze.empty() || compareExternalNumber(g, grenze) < 0)) grenze = trim(g);
  std::string cursor = trim(bisher);
  // A shop that pages by its running id names the orders after the mark:
  // the mark moves along that id to the last of them before the first whose
  // failure could not be recorded. Along the numbers instead, a number that
  // the shop sorts elsewhere (9999 before 10000 as text, another store's
  // prefix) would set the mark past orders not yet taken, or behind orders
  // already taken, which then come again every pull.
  std::vector<const Order*> folge;
  // One order with a running id is enough to choose this way; orders without one then have no say
  // in the mark.
  for (const auto& o : orders)
    if (o.Folge > 0 && !trim(o.ExternalNumber).empty()) folge.push_back(&o);
  if (!folge.empty()) {
    std::stable_sort(folge.begin(), folge.end(), [](const Order* a, const Order* b) { return a->Folge < b->Folge; });
    const std::set<std::string> ungemerkt = [&] {
      std::set<std::string> m;
      for (const auto& g : gescheitert)
        if (!trim(g).empty()) m.insert(trim(g));
      return m;
    }();
    // Example: ids 7, 8, 9 carry the numbers 9999, 10000, 10001 and 10000 is unrecorded. The mark
    // stops at 9999, although 10001 was imported. If the first order is unrecorded, the mark stays
    // where it was.
    for (const Order* o : folge) {
      if (ungemerkt.count(trim(o->ExternalNumber))) break;
      cursor = trim(o->ExternalNumber);
    }
    return cursor == trim(bisher) ? std::string() : cursor;
  }
  for (const auto& o : orders) {
    const std::string nr = trim(o.ExternalNumber);
    if (nr.empty()) continue;
    // Equality counts as well: the failed order itself must stay behind the mark, not only those
    // after it.
    if (!grenze.empty() && compareExternalNumber(nr, grenze) >= 0) continue;
    if (cursor.empty() || compareExternalNumber(nr, cursor) > 0) cursor = nr;
  }
  return cursor == trim(bisher) ? std::string() : cursor;
}

namespace {
std::mutex uploadMu;
// Built on first use, so it exists however early the upload is installed. Reach it only with
// uploadMu held.
RechnungsUploadFunktion& uploadSlot() {
  static RechnungsUploadFunktion f;
  return f;
}
}  // namespace

void RechnungsUploadSetzen(RechnungsUploadFunktion f) {
  std::lock_guard lock(uploadMu);
  uploadSlot() = std::move(f);
}

// Hands out a copy, so the upload itself runs without the lock, and a later installation does not
// disturb a run already under way.
RechnungsUploadFunktion InstallierterRechnungsUpload() {
  std::lock_guard lock(uploadMu);
  return uploadSlot();
}

void RueckmeldungenSenden(const db::DB& db, const std::string& key, SyncErgebnis& r) {
  Repository repo(db, key);
  std::vector<Connection> alle;
  try {
    alle = repo.List(0);
  } catch (const std::exception& e) {
    r.Bericht += std::string("FEHLER beim Laden der Shop-Verbindungen für die Status-Rückmeldung: ") + anzeigeText(e) + "\n";
    r.OK = false;
    return;
  }
  const RechnungsUploadFunktion upload = InstallierterRechnungsUpload();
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
      // If this throws, e is still empty and receives the exception as its only error, so the
      // report and OK below treat both kinds of failure alike.
      e = StatusRueckmelden(db, a.get(), &c);
    } catch (const std::exception& x) {
      // A client that breaks off ends only its connection's feedback.
      e.Fehler.push_back(std::string("Rückmeldung abgebrochen: ") + x.what());
    }
    if (auto t = e.Text(); !t.empty()) r.Bericht += shop + ": " + t + "\n";
    if (!e.Fehler.empty()) r.OK = false;
    // Reached after failed feedback too: the invoice upload does not depend on it.
    if (!c.RechnungsUploadAktiv()) continue;
    // A missing upload is reported but is no failure; OK stays as it is.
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

  // Phase 1: this program's movements to every shop that keeps the stock.
  std::vector<Connection> alle;
  // A failure here leaves the list empty, so phase 1 does nothing and the run goes on to the due
  // connections.
  try {
    alle = repo.List(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Shop-Sync: Verbindungen für die Bestandsmeldung nicht lesbar: ") + e.what());
  }
  for (const auto& c : alle) {
    // Independent of the sync schedule: an active connection reports its stock movements on each
    // run, even when its order pull is not due.
    if (!c.IsActive || !c.StockOwnerShop()) continue;
    std::unique_ptr<Adapter> a;
    try {
      a = BuildAdapter(repo, c);
    } catch (const std::exception& e) {
      r.Bericht += "Shop " + c.Name + ": FEHLER – " + e.what() + "\n";
      r.OK = false;
      continue;
    }
    if (!a) continue;
    const BestandsErgebnis b = BestandsbewegungenMelden(db, *a, c);
    if (auto t = b.Text(); !t.empty()) r.Bericht += "Shop " + c.Name + ": " + t + "\n";
    if (!b.Fehler.empty()) r.OK = false;
  }

  // Phase 2: the connections due for their automatic sync.
  std::vector<Connection> faellig;
  try {
    // Without this list there is nothing to import; the run ends here and the feedback is not sent
    // either.
    faellig = repo.DueForAutoSync(now);
  } catch (const std::exception& e) {
    r.Bericht += std::string("FEHLER beim Ermitteln fälliger Shop-Verbindungen: ") + anzeigeText(e) + "\n";
    r.OK = false;
    return r;
  }
  // Shared by all connections of the run. The customer repository is given a pointer to the
  // numbering, so the numbering has to be declared first and outlive it.
  betriebe::Numbering nummern(db);
  betriebe::CustomerRepository kunden(db, &nummern);
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  betriebe::StockRepository lager(db);
  std::unique_ptr<ImportSperre> sperre;
  for (const auto& c : faellig) {
    // Gives up the previous connection's lock before anything else. Assigning the new lock alone
    // would build it while the old one was still held. The last lock stays until the function
    // returns.
    sperre.reset();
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
    // A catalogue failure does not stop the orders; it clears OK here and later turns the stored
    // status into "warning".
    const KatalogAbgleich katalog = SyncCatalogIfEnabled(db, *a, c);
    if (katalog.Ausgefuehrt) {
      r.Bericht += shop + ": " + katalog.Text + "\n";
      if (!katalog.Fehler.empty()) r.OK = false;
    }
    auto [f, beschreibung] = AbrufFilter(c, std::nullopt);
    try {
      sperre = std::make_unique<ImportSperre>(db, c.ID);
    } catch (const std::exception& e) {
      // A run the database refuses (its disk full) is a failed run of the
      // connection and stands on its card once the database takes it; one
      // that another run holds is no run of its own.
      if (speicherVoll(std::current_exception())) {
        const std::string text = std::string("Cron: ") + anzeigeText(e);
        SyncErgebnisNachholen(repo, c.ID, "error", text, "");
        r.Bericht += shop + ": FEHLER – " + anzeigeText(e) + "\n";
        r.OK = false;
        continue;
      }
      r.Bericht += shop + ": übersprungen – " + anzeigeText(e) + "\n";
      continue;
    }
    // The time of the whole run, taken before the pull, so orders placed while the pull is going
    // on lie after it.
    const auto beginn = now;
    AbrufErgebnis abruf;
    try {
      // On an exception the turn ends with status "error" and an empty cursor. Neither the import
      // nor MarkOrderPull is reached, so the next run asks for the same orders again.
      abruf = PullOrdersGefiltert(*a, AbrufObergrenze(c), f);
    } catch (const std::exception& e) {
      try {
        repo.UpdateSyncResult(c.ID, "error", std::string("Cron: ") + e.what(), "");
      } catch (const std::exception& e2) {
        r.Bericht += shop + ": Ergebnis nicht gespeichert: " + e2.what() + "\n";
        SyncErgebnisNachholen(repo, c.ID, "error", std::string("Cron: ") + e.what(), "");
      }
      r.Bericht += shop + ": FEHLER – " + e.what() + "\n";
      r.OK = false;
      continue;
    }
    const std::vector<Order>& gezogen = abruf.Orders;
    const std::string gehalten = ZurueckgehaltenHinweis(db, c.ID, *a);
    std::string nachholHinweis;
    std::vector<Order> nachgeholt = NachholAbruf(db, c.ID, *a, gezogen, nachholHinweis);
    // Pulled orders first, retried ones behind them: the loop uses its count of handled orders as
    // an index into the pulled ones, which holds only in this sequence.
    std::vector<Order> zuImportieren = gezogen;
    zuImportieren.insert(zuImportieren.end(), nachgeholt.begin(), nachgeholt.end());
    k.DB = db;
    k.ConnectionID = c.ID;
    k.Customers = &kunden;
    k.UserID = 0;
    k.PaypalAutopay = c.PaypalAutopay;
    k.Invoices = &belege;
    k.MoneyAccountID = 0;
    int importiert = 0, gescheitert = 0;
    int64_t abgaenge = 0;
    // The first list holds back the cursor; the second names imported orders whose goods were not
    // fully booked out, and does not affect the cursor.
    std::vector<std::string> ungemerkt, ohneAbgang;
    size_t verarbeitet = 0;
    // Orders read again behind the place that brought nothing new, and the
    // notes that ask the user to act.
    int64_t nachgelesen = 0, aufforderungen = 0;
    for (const auto& o : zuImportieren) {
      try {
        // Renewed before each order, so that a long import keeps its lock. Example with 3 pulled
        // and 2 retried orders: if it fails before the second, orders 2 and 3 are noted as not
        // reached; if it fails before the fifth, all pulled ones are done and none is noted.
        sperre->erneuern();
      } catch (const std::exception& e) {
        r.Bericht += shop + ": " + anzeigeText(e) + "\n";
        r.OK = false;
        // The orders not reached stop the cursor, as unrecorded failures do.
        for (size_t i = verarbeitet; i < gezogen.size(); ++i) ungemerkt.push_back(trim(gezogen[i].ExternalNumber));
        break;
      }
      ++verarbeitet;
      std::string fehler;
      const ImportErgebnis e = ImportOrder(k, c.ID, o, fehler);
      const std::string nr = trim(o.ExternalNumber).empty() ? bestellSchluessel(o) : trim(o.ExternalNumber);
      // A recorded failure may fall behind the cursor, since a later run fetches it through
      // NachholAbruf. Only when recording fails too must the cursor wait for it.
      if (!fehler.empty()) {
        try {
          ImportFehlerMerken(db, c.ID, fehler, o);
        } catch (const std::exception& m) {
          r.Bericht += shop + ": " + anzeigeText(m) + "\n";
          ungemerkt.push_back(trim(o.ExternalNumber));
        }
        r.Bericht += shop + ": Bestellung " + nr + ": " + fehler + "\n";
        ++gescheitert;
        r.OK = false;
        continue;
      }
      if (!e.Aufforderung.empty()) ++aufforderungen;
      // An order already known leaves here, before the stock booking, so its goods are not booked
      // out a second time.
      if (!e.Neu) {
        if (o.Rueckblick && e.Unveraendert) ++nachgelesen;
        // An order seen before whose payment was booked now says so.
        if (!e.Hinweis.empty()) r.Bericht += shop + ": Bestellung " + nr + ": " + e.Hinweis + "\n";
        continue;
      }
      if (!e.AbosAngelegt.empty())
        r.Bericht += shop + ": Bestellung " + nr + ": Abo(s) angelegt: " + join(e.AbosAngelegt, ", ") + "\n";
      if (!e.AbosVerlaengert.empty())
        r.Bericht += shop + ": Bestellung " + nr + ": Abo(s) verlängert: " + join(e.AbosVerlaengert, ", ") + "\n";
      if (!e.Hinweis.empty()) r.Bericht += shop + ": Bestellung " + nr + ": " + e.Hinweis + "\n";
      // Needs the document the import has just made. A failed booking does not undo the import:
      // the order still counts as imported and the cursor may pass it.
      const AusgangErgebnis ab =
          BookOutgoingStock(&lager, c.DefaultWarehouseID.value_or(0), e.DocumentID, trim(o.ExternalNumber), o.Items, k);
      abgaenge += ab.Gebucht;
      if (!ab.Fehler.empty()) {
        // The goods are still on the books: the run says so and counts as failed.
        r.Bericht += shop + ": Warenausgang zu Beleg " + std::to_string(e.DocumentID) + ": " + ab.Fehler + "\n";
        ohneAbgang.push_back(nr);
        r.OK = false;
      }
      ++importiert;
    }
    // Only the pulled orders move the mark; retried ones come from behind it and are left out.
    const std::string cursor =
        abruf.MarkenBewegen ? FortgeschriebeneBestellnummer(gezogen, c.LastOrderNumber.value_or(""), ungemerkt) : "";
    // Orders read again without change are taken off the total: 12 pulled, 5 of them unchanged and
    // 3 imported reads "3 von 7".
    std::string text = "Cron: " + std::to_string(importiert) + " von " +
                       std::to_string(static_cast<int64_t>(gezogen.size()) - nachgelesen) +
                       " abgerufenen Bestellungen importiert (" + beschreibung + ").";
    if (!nachgeholt.empty())
      text += " " + std::to_string(nachgeholt.size()) + " früher gescheiterte Bestellung(en) erneut versucht.";
    if (gescheitert > 0)
      text += " " + std::to_string(gescheitert) +
              " fehlgeschlagen - sie werden beim nächsten Lauf erneut versucht (Einzelheiten im Cron-Bericht).";
    if (aufforderungen > 0)
      text += " Bitte prüfen: " + std::to_string(aufforderungen) +
              " Bestellung(en) mit Hinweis (bei der Verbindung unter „Offene Hinweise“, Einzelheiten im Cron-Bericht).";
    if (!nachholHinweis.empty()) text += " " + nachholHinweis;
    if (!abruf.Hinweis.empty()) text += " Hinweis: " + abruf.Hinweis;
    if (!gehalten.empty()) text += " " + gehalten;
    if (abgaenge > 0) text += " " + std::to_string(abgaenge) + " Lagerabgänge.";
    if (!ohneAbgang.empty()) text += " Lagerabgang nicht vollständig gebucht für Bestellung(en) " + join(ohneAbgang, ", ") + ".";
    if (katalog.Ausgefuehrt) text = katalog.Text + " " + text;
    // A step that failed (the catalogue as well) leaves no "ok".
    const char* stand = gescheitert == 0 && ohneAbgang.empty() && katalog.Fehler.empty() ? "ok" : "warning";
    try {
      // Comes before the result is stored because its text becomes part of the message. An
      // exception here goes to the report only and changes neither status nor OK.
      const SendungsAbgleich ab = SendungenAbgleichen(db, a.get(), &c);
      if (auto t = ab.Text(); !t.empty()) {
        text += " " + t + ".";
        r.Bericht += shop + ": " + t + "\n";
      }
    } catch (const std::exception& e) {
      r.Bericht += shop + ": Paketscheine: " + e.what() + "\n";
    }
    try {
      repo.UpdateSyncResult(c.ID, stand, text, cursor);
    } catch (const std::exception& e) {
      r.Bericht += shop + ": Ergebnis nicht gespeichert: " + anzeigeText(e) + "\n";
      SyncErgebnisNachholen(repo, c.ID, stand, text, cursor);
    }
    try {
      // Is told whether any failure went unrecorded. It has its own try, so trouble with the time
      // mark does not touch the result and cursor stored above.
      const AbrufStand abrufStand = AbrufZeitmarke(abruf, beginn, ungemerkt.empty());
      repo.MarkOrderPull(c.ID, abrufStand.Marke, abrufStand.Fortsetzung);
    } catch (const std::exception& e) {
      r.Bericht += shop + ": Zeitpunkt des Bestellabrufs: " + anzeigeText(e) + "\n";
    }
    r.Bericht += shop + ": OK – " + std::to_string(importiert) + " Bestellung(en)\n";
  }
  // Runs after the imports and covers all connections that need feedback, not just those that were
  // due.
  RueckmeldungenSenden(db, key, r);
  return r;
}

}  // namespace kh::shop
