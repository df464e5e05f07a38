// The sync tasks started by hand from the connection list: each runs within
// the request, stores its outcome with the connection and returns to the
// list with the outcome as its message.
#include <algorithm>
#include <memory>
#include <set>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/betrieb.h"
#include "common/haltepunkt.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "shop/abgleich.h"
#include "shop/abruf.h"
#include "shop/adapter.h"
#include "shop/ausgang.h"
#include "shop/bestand.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/katalog.h"
#include "shop/rueckmeldung.h"
#include "shop/sync.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/shop/shop.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The message goes as a one-shot flash, never in the address.
void zurListe(httpd::Response& w, httpd::Request& r, const char* art, const std::string& text) {
  if (!text.empty()) flash::Set(w, r, art, text);
  httpd::redirect(w, r, "/betriebe/shop", 303);
}

// The outcome goes with the connection; failing to store it must not hide
// the outcome from the user: the message says so, and the connection gets
// it as soon as the database takes it again, so that its card does not
// keep the outcome of the run before.
void ergebnisSpeichern(const shop::Repository& repo, int64_t id, const std::string& status, const std::string& text,
                       const std::string& letzteNummer) {
  try {
    repo.UpdateSyncResult(id, status, text, letzteNummer);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Ergebnis der Shop-Synchronisation (Verbindung " + std::to_string(id) + "): " + e.what());
    shop::SyncErgebnisNachholen(repo, id, status, text, letzteNummer);
  }
}

// Orders that failed for the same reason are named in one line.
struct Fehlergruppe {
  std::string grund;
  std::vector<std::string> nummern;
};

struct Abrufstand {
  int abgerufen = 0, erneut = 0, neu = 0, vorhanden = 0, gescheitert = 0;
  int64_t gebucht = 0;
  std::vector<Fehlergruppe> fehler;
  std::vector<std::string> hinweisZeilen, abosAngelegt, abosVerlaengert, ungemerkt;
  // The notes that ask the user to act: every one is named (up to a few in
  // the message, the rest on the connection's list of open notes).
  std::vector<std::string> aufforderungen;
  // Orders read again behind the pull's place that brought nothing new.
  int nachgelesen = 0;

  void hinweis(const std::string& nr, const shop::ImportErgebnis& e) {
    std::string rest = e.Hinweis;
    if (!e.Aufforderung.empty()) {
      aufforderungen.push_back("Bestellung " + nr + ": " + e.Aufforderung);
      if (auto pos = rest.find(e.Aufforderung); pos != std::string::npos) rest.erase(pos, e.Aufforderung.size());
      rest = trim(rest);
    }
    if (!rest.empty() && hinweisZeilen.size() < 3) hinweisZeilen.push_back("Bestellung " + nr + ": " + rest);
  }
  std::string aufforderungsText() const {
    if (aufforderungen.empty()) return {};
    // Three in full keep the message within what a page's message holds;
    // the list of open notes names them all.
    constexpr size_t kGenannt = 3;
    std::vector<std::string> n(aufforderungen.begin(),
                               aufforderungen.begin() + std::min(aufforderungen.size(), kGenannt));
    std::string t = " Bitte prüfen: " + join(n, "; ");
    if (aufforderungen.size() > kGenannt)
      t += " … und " + std::to_string(aufforderungen.size() - kGenannt) +
           " weitere (alle bei der Verbindung unter „Offene Hinweise“)";
    if (!endsWith(t, ".")) t += ".";
    return t;
  }

  void scheitern(const std::string& nr, std::string grund) {
    // Beside the orders imported the full disk (or the database gone)
    // stopped these alone: the one answer's "nothing was stored" would not
    // be true of the pull.
    if (grund == kSpeicherVollText) grund = "der Speicherplatz des Servers ist voll – bitte den Administrator verständigen";
    if (grund == kDatenbankWegText) grund = "die Datenbank war nicht erreichbar";
    ++gescheitert;
    for (auto& g : fehler)
      if (g.grund == grund) return g.nummern.push_back(nr);
    if (fehler.size() < 3) fehler.push_back({grund, {nr}});
  }
  std::string fehlerText() const {
    std::vector<std::string> zeilen;
    for (const auto& g : fehler) {
      std::vector<std::string> n(g.nummern.begin(), g.nummern.begin() + std::min<size_t>(g.nummern.size(), 5));
      std::string nr = join(n, ", ");
      if (g.nummern.size() > 5) nr += " und " + std::to_string(g.nummern.size() - 5) + " weitere";
      zeilen.push_back((g.nummern.size() == 1 ? "Bestellung " : "Bestellungen ") + nr + ": " + g.grund);
    }
    return join(zeilen, "; ");
  }
};

// The order pull: filters, pull, the orders whose earlier import failed,
// one import per order, the new cursor, the message. Answers the redirect.
void bestellungenAbrufen(Server& s, httpd::Request& r, httpd::Response& w, const shop::Repository& repo,
                         const shop::Connection& c, shop::Adapter& a, const betriebe::Betrieb& betrieb) {
  std::unique_ptr<shop::ImportSperre> sperre;
  try {
    sperre = std::make_unique<shop::ImportSperre>(s.DB, c.ID);
  } catch (const std::exception& e) {
    return zurListe(w, r, "error", anzeigeText(e));
  }
  shop::AbrufVorgabe vorgabe;
  vorgabe.FromNumber = ersterWert(r.postForm, "since_number");
  vorgabe.DateFrom = ersterWert(r.postForm, "date_from");
  vorgabe.DateTo = ersterWert(r.postForm, "date_to");
  vorgabe.HasOrderStatusFilter = r.postForm.count("order_status_filter") > 0;
  vorgabe.OrderStatusFilter = ersterWert(r.postForm, "order_status_filter");
  const auto [filter, beschreibung] = shop::AbrufFilter(c, vorgabe);
  const bool shopFuehrt = shop::normalizeStockOwner(c.StockOwner) == "shop";
  const shop::KatalogAbgleich katalog = shop::SyncCatalogIfEnabled(s.DB, a, c);
  std::string bestandsText;
  if (!katalog.Ausgefuehrt && shopFuehrt) bestandsText = shop::BestandsbewegungenMelden(s.DB, a, c).Text();

  const auto beginn = uhr::jetzt();
  shop::AbrufErgebnis abruf;
  try {
    abruf = shop::PullOrdersGefiltert(a, shop::AbrufObergrenze(c), filter);
  } catch (const std::exception& e) {
    ergebnisSpeichern(repo, c.ID, "error", e.what(), "");
    return zurListe(w, r, "error", "Shop „" + c.Name + "“: " + e.what());
  }
  const std::vector<shop::Order>& gezogen = abruf.Orders;
  const std::string gehalten = shop::ZurueckgehaltenHinweis(s.DB, c.ID, a);
  std::string nachholHinweis;
  const std::vector<shop::Order> nachgeholt = shop::NachholAbruf(s.DB, c.ID, a, gezogen, nachholHinweis);

  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const betriebe::StockRepository lager(s.DB);
  shop::ImportKontext k;
  k.DB = s.DB;
  k.ConnectionID = c.ID;
  k.Customers = s.Customers.get();
  k.Betrieb = betrieb;
  const auth::User* u = userFromContext(r);
  k.UserID = u ? u->ID : 0;
  k.PaypalAutopay = c.PaypalAutopay;
  k.Invoices = &belege;

  Abrufstand st;
  st.abgerufen = int(gezogen.size());
  st.erneut = int(nachgeholt.size());
  std::vector<const shop::Order*> alle;
  for (const auto& o : gezogen) alle.push_back(&o);
  for (const auto& o : nachgeholt) alle.push_back(&o);
  size_t verarbeitet = 0;
  std::vector<std::string> nichtErreicht;
  for (const shop::Order* o : alle) {
    try {
      sperre->erneuern();
    } catch (const std::exception& e) {
      // The lease went to another run: it imports the rest, and the orders
      // not reached here stop the cursor.
      log::line(log::kWarnung, "Shop-Verbindung " + std::to_string(c.ID) + ": " + e.what());
      for (size_t i = verarbeitet; i < gezogen.size(); ++i) nichtErreicht.push_back(trim(gezogen[i].ExternalNumber));
      break;
    }
    ++verarbeitet;
    const std::string nr = trim(o->ExternalNumber);
    std::string fehler;
    const shop::ImportErgebnis e = shop::ImportOrder(k, c.ID, *o, fehler);
    if (!fehler.empty()) {
      log::line(log::kWarnung, "Shop-Verbindung " + std::to_string(c.ID) + ", Bestellung " + nr + ": " + fehler);
      try {
        shop::ImportFehlerMerken(s.DB, c.ID, fehler, *o);
      } catch (const std::exception& m) {
        log::line(log::kFehler, m.what());
        st.ungemerkt.push_back(nr);
      }
      st.scheitern(nr, fehler);
      continue;
    }
    if (!e.Neu) {
      if (o->Rueckblick && e.Unveraendert) {
        ++st.nachgelesen;
        continue;
      }
      if (e.Grund == "bereits importiert") ++st.vorhanden;
      st.hinweis(nr, e);
      continue;
    }
    st.abosAngelegt.insert(st.abosAngelegt.end(), e.AbosAngelegt.begin(), e.AbosAngelegt.end());
    st.abosVerlaengert.insert(st.abosVerlaengert.end(), e.AbosVerlaengert.begin(), e.AbosVerlaengert.end());
    st.hinweis(nr, e);
    const shop::AusgangErgebnis ab =
        shop::BookOutgoingStock(&lager, c.DefaultWarehouseID.value_or(0), e.DocumentID, nr, o->Items, k);
    st.gebucht += ab.Gebucht;
    if (!ab.Fehler.empty())
      log::line(log::kWarnung, "Warenausgang zu Beleg " + std::to_string(e.DocumentID) + ": " + ab.Fehler);
    ++st.neu;
    haltepunkt("shop_bestellung_importiert");
  }
  std::vector<std::string> halten = st.ungemerkt;
  halten.insert(halten.end(), nichtErreicht.begin(), nichtErreicht.end());
  // A pull by hand with statuses of its own leaves the connection's marks alone.
  const std::string cursor =
      abruf.MarkenBewegen ? shop::FortgeschriebeneBestellnummer(gezogen, c.LastOrderNumber.value_or(""), halten) : "";
  const std::string letzte = cursor.empty() ? trim(c.LastOrderNumber.value_or("")) : cursor;

  std::string text = std::to_string(st.abgerufen - st.nachgelesen) + " Bestellung(en) abgerufen (" + beschreibung +
                     "): " + std::to_string(st.neu) + " neu importiert, " + std::to_string(st.vorhanden) +
                     " bereits vorhanden.";
  // What asks the user to act comes first, before what may be cut.
  text += st.aufforderungsText();
  if (st.erneut > 0) text += " " + std::to_string(st.erneut) + " früher gescheiterte Bestellung(en) erneut versucht.";
  if (st.gescheitert > 0) {
    std::string gruende = st.fehlerText();
    while (!gruende.empty() && gruende.back() == '.') gruende.pop_back();
    text += " " + std::to_string(st.gescheitert) + " fehlgeschlagen: " + gruende +
            ". Sie werden beim nächsten Abruf erneut versucht.";
  }
  if (!st.abosAngelegt.empty()) text += " Abo(s) angelegt: " + join(st.abosAngelegt, ", ") + ".";
  if (!st.abosVerlaengert.empty()) text += " Abo(s) verlängert: " + join(st.abosVerlaengert, ", ") + ".";
  if (!st.hinweisZeilen.empty()) text += " Hinweise: " + join(st.hinweisZeilen, "; ");
  if (!abruf.Hinweis.empty()) text += " Hinweis: " + abruf.Hinweis;
  if (!nachholHinweis.empty()) text += " " + nachholHinweis;
  if (!gehalten.empty()) text += " " + gehalten;
  if (!letzte.empty()) text += " Letzte Bestellnummer: " + letzte;
  if (st.gebucht > 0)
    text += " " + std::to_string(st.gebucht) + " Lagerabgang/-abgänge gebucht.";
  else if (st.neu > 0 && c.DefaultWarehouseID.value_or(0) <= 0)
    text += " Kein Standardlager hinterlegt – es wurde kein Warenausgang gebucht.";
  if (katalog.Ausgefuehrt) text = katalog.Text + " " + text;
  if (!bestandsText.empty()) text += " " + bestandsText;
  // What the shop must be told, and the labels made in the shop. A failed
  // order whose failure could not even be recorded means the database
  // takes no writes: the follow-ups would fail for the same reason, which
  // the message has named already.
  if (!st.ungemerkt.empty()) {
    text += " Rückmeldung an den Shop und Abgleich der Paketscheine nicht ausgeführt, weil die Datenbank nichts "
            "speichern konnte – sie folgen beim nächsten Abruf.";
  } else {
    try {
      if (const std::string t = shop::StatusRueckmelden(s.DB, &a, &c).Text(); !t.empty()) text += " " + t;
    } catch (const std::exception& e) {
      text += std::string(" Rückmeldung an den Shop: ") + e.what();
    }
    try {
      if (const std::string t = shop::SendungenAbgleichen(s.DB, &a, &c).Text(); !t.empty()) text += " " + t + ".";
    } catch (const std::exception& e) {
      text += std::string(" Paketscheine: ") + e.what();
    }
  }

  // Orders that failed make the pull a warning, also in its flash; none
  // imported and none there before, an error.
  const char* art = st.gescheitert == 0 ? "success" : (st.neu + st.vorhanden > 0 ? "warning" : "error");
  // A failed catalogue step leaves no "ok" either.
  const char* stand = st.gescheitert == 0 ? (katalog.Fehler.empty() ? "ok" : "warning") : (*art == 'w' ? "warning" : "error");
  ergebnisSpeichern(repo, c.ID, stand, text, cursor);
  try {
    const shop::AbrufStand abrufStand = shop::AbrufZeitmarke(abruf, beginn, halten.empty());
    repo.MarkOrderPull(c.ID, abrufStand.Marke, abrufStand.Fortsetzung);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Zeitpunkt des Bestellabrufs (Verbindung " + std::to_string(c.ID) + "): " + e.what());
  }
  protokollieren(s, r, "shop_sync_pull_orders", "shop_connection", std::to_string(c.ID));
  zurListe(w, r, art, text);
  sperre->freigeben();
}

// Sends this program's stock of every mapped article to the shop, unless
// the shop keeps the stock: its levels would be overwritten.
void bestandSenden(Server& s, httpd::Request& r, httpd::Response& w, const shop::Repository& repo,
                   const shop::Connection& c, shop::Adapter& a) {
  if (shop::normalizeStockOwner(c.StockOwner) == "shop")
    return zurListe(w, r, "error",
                    "Diese Schnittstelle ist auf „Der Shop führt die Bestände“ eingestellt. Ein Rückweg würde die "
                    "Stände des Shops überschreiben und wurde deshalb nicht ausgeführt.");
  std::pair<int64_t, int64_t> n;
  try {
    n = shop::PushStockToShop(s.DB, a, c.ID);
  } catch (const std::exception& e) {
    ergebnisSpeichern(repo, c.ID, "error", e.what(), "");
    return zurListe(w, r, "error", e.what());
  }
  const std::string text = std::to_string(n.first) + "/" + std::to_string(n.second) + " Bestände aktualisiert.";
  ergebnisSpeichern(repo, c.ID, "ok", text, "");
  protokollieren(s, r, "shop_sync_push_stock", "shop_connection", std::to_string(c.ID));
  zurListe(w, r, "success", text);
}

// Fetches the shop's articles (and its levels when the shop keeps the
// stock, after reporting this program's pending changes to it).
void artikelHolen(Server& s, httpd::Request& r, httpd::Response& w, const shop::Repository& repo,
                  const shop::Connection& c, shop::Adapter& a) {
  const bool shopFuehrt = shop::normalizeStockOwner(c.StockOwner) == "shop";
  std::string bestandsText;
  if (shopFuehrt) bestandsText = shop::BestandsbewegungenMelden(s.DB, a, c).Text();
  auto [produkte, abrufFehler] = shop::AlleArtikelAbrufen(a);
  if (!abrufFehler.empty()) {
    ergebnisSpeichern(repo, c.ID, "error", abrufFehler, "");
    return zurListe(w, r, "error", abrufFehler);
  }
  const shop::KatalogErgebnis k =
      shop::ImportCatalog(s.DB, c.ID, c.BetriebID, produkte, c.DefaultWarehouseID.value_or(0), shopFuehrt);
  if (!k.Fehler.empty()) {
    ergebnisSpeichern(repo, c.ID, "error", k.Fehler, "");
    return zurListe(w, r, "error", k.Fehler);
  }
  std::string text = std::to_string(k.Artikel) + " Artikel / " + std::to_string(k.Varianten) + " Varianten / " +
                     std::to_string(k.Kategorien) + " Kategorien importiert.";
  if (k.AboUebersprungen > 0)
    text += " " + std::to_string(k.AboUebersprungen) +
            " Abo-Artikel übersprungen (Bestellungen dazu verarbeitet die Abo-Verwaltung).";
  if (shopFuehrt) text += " Bestände aus dem Shop übernommen.";
  if (!bestandsText.empty()) text += " " + bestandsText;
  ergebnisSpeichern(repo, c.ID, "ok", text, "");
  protokollieren(s, r, "shop_sync_pull_products", "shop_connection", std::to_string(c.ID));
  zurListe(w, r, "success", text);
}

}  // namespace

void handleShopSync(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = formGanzzahl(ersterWert(r.postForm, "shop_connection_id"));
  const std::string task = ersterWert(r.postForm, "task");
  shop::Repository repo(s.DB, s.EncryptionKey);
  shop::Connection c;
  try {
    c = repo.Get(id);
  } catch (const db::NoRows&) {
    return zurListe(w, r, "error", "Shop-Verbindung nicht gefunden");
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Shop-Verbindung laden");
  }
  if (!requireBetriebAccess(s, r, c.BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  std::unique_ptr<shop::Adapter> a;
  try {
    a = shop::BuildAdapter(repo, c);
  } catch (const std::exception& e) {
    return zurListe(w, r, "error", e.what());
  }
  if (!a) return zurListe(w, r, "error", "Unbekannte Plattform");
  betriebe::Betrieb betrieb;
  try {
    betrieb = s.Betriebe->Get(c.BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Betrieb der Shop-Verbindung " + std::to_string(c.ID) + ": " + e.what());
    return zurListe(w, r, "error", "Betrieb nicht gefunden");
  }
  if (task == "pull_orders") return bestellungenAbrufen(s, r, w, repo, c, *a, betrieb);
  if (task == "push_stock") return bestandSenden(s, r, w, repo, c, *a);
  if (task == "pull_products") return artikelHolen(s, r, w, repo, c, *a);
  zurListe(w, r, "error", "Unbekannter Task");
}

}  // namespace kh::web
