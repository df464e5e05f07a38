#include "shop/abruf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "shop/adapter.h"
#include "shop/bestand.h"
#include "shop/connection.h"
#include "shop/gambio.h"
#include "shop/import.h"
#include "shop/katalog.h"
#include "shop/werte.h"

namespace kh::shop {
namespace {

std::vector<std::string> statusListe(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& teil : split(text, ','))
    if (auto t = trim(teil); !t.empty()) out.push_back(t);
  return out;
}

bool nurZiffern(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool ZeitVoraus(uhr::Zeitpunkt zeit, uhr::Zeitpunkt jetzt) { return zeit > jetzt; }

std::string EffectiveSinceNumber(const Connection& c, const std::string& explizit) {
  if (auto t = trim(explizit); !t.empty()) return t;
  return c.LastOrderNumber ? trim(*c.LastOrderNumber) : std::string();
}

int64_t AbrufObergrenze(const Connection& c) {
  return c.Platform == "gambio" || c.Platform == "amazon" || c.Platform == "ebay" ? 0 : 100;
}

AbrufStand AbrufZeitmarke(const AbrufErgebnis& r, uhr::Zeitpunkt beginn, bool allesErfasst) {
  AbrufStand s;
  if (!r.MarkenBewegen) return s;
  s.Marke = beginn;
  if (allesErfasst) s.Fortsetzung = r.Fortsetzung;
  return s;
}

std::string deDatum(const std::string& d) {
  if (d.size() == 10 && d[4] == '-' && d[7] == '-' && nurZiffern(d.substr(0, 4)) && nurZiffern(d.substr(5, 2)) &&
      nurZiffern(d.substr(8, 2)))
    return d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4);
  return d;
}

std::pair<OrderFilters, std::string> AbrufFilter(const Connection& c, const std::optional<AbrufVorgabe>& v) {
  OrderFilters f;
  if (v && v->HasOrderStatusFilter) f.AllowedStatuses = statusListe(v->OrderStatusFilter);
  else if (c.OrderStatusFilter) f.AllowedStatuses = statusListe(*c.OrderStatusFilter);
  if (v) {
    f.FromNumber = trim(v->FromNumber);
    f.DateFrom = trim(v->DateFrom);
    f.DateTo = trim(v->DateTo);
  }
  // A pull by hand with other statuses than the connection's leaves out
  // orders in between: it moves none of the connection's marks.
  f.EigeneStatus = v && v->HasOrderStatusFilter && f.AllowedStatuses != statusListe(c.OrderStatusFilter.value_or(""));
  std::string beschreibung;
  if (!f.FromNumber.empty() || !f.DateFrom.empty() || !f.DateTo.empty()) {
    std::vector<std::string> teile;
    if (!f.FromNumber.empty()) teile.push_back("ab Bestellnummer " + f.FromNumber);
    if (!f.DateFrom.empty() && !f.DateTo.empty())
      teile.push_back("Zeitraum " + deDatum(f.DateFrom) + " bis " + deDatum(f.DateTo));
    else if (!f.DateFrom.empty())
      teile.push_back("ab " + deDatum(f.DateFrom));
    else if (!f.DateTo.empty())
      teile.push_back("bis " + deDatum(f.DateTo));
    beschreibung = "Filter: " + join(teile, ", ");
  } else {
    f.SinceNumber = EffectiveSinceNumber(c, "");
    // A client that keeps its place in the shop's changes goes on from it;
    // the time below is where it starts when it has none yet. A pull by
    // hand with other statuses than the connection's moves no place: it
    // would pass over the changes of orders those statuses leave out.
    f.Fortsetzen = !f.EigeneStatus;
    if (f.Fortsetzen) f.Fortsetzung = c.OrderPullFortsetzung.value_or("");
    if (c.LastOrderSyncAt) {
      // Orders changed shortly before the last pull come again, so that one
      // held back then and allowed now is not missed.
      if (auto t = lokalLesen(normalizeOrderDate(*c.LastOrderSyncAt)))
        f.ChangedSince = uhr::zeitText(*t - std::chrono::hours(48), "%Y-%m-%d %H:%M:%S");
    } else if (!f.SinceNumber.empty()) {
      std::tm tm = uhr::lokal(uhr::jetzt());
      tm.tm_mday -= 30;
      tm.tm_isdst = -1;
      f.ChangedSince = uhr::zeitText(uhr::ausLokal(tm), "%Y-%m-%d %H:%M:%S");
    }
    beschreibung = f.SinceNumber.empty()
                       ? "alle Bestellungen (erster Abruf)"
                       : "seit der letzten Synchronisation (nach Bestellnummer " + f.SinceNumber + ")";
  }
  if (!f.AllowedStatuses.empty()) beschreibung += "; Status: " + join(f.AllowedStatuses, ", ");
  return {f, beschreibung};
}

std::string vorgaengerNummer(const std::string& nummer) {
  const std::string t = trim(nummer);
  if (!nurZiffern(t)) return t;
  errno = 0;
  char* ende = nullptr;
  const long long n = std::strtoll(t.c_str(), &ende, 10);
  if (errno != 0 || n <= 0) return {};
  std::string s = std::to_string(n - 1);
  if (s.size() < t.size()) s.insert(0, t.size() - s.size(), '0');
  return s;
}

AbrufErgebnis PullOrdersGefiltert(Adapter& a, int64_t limit, const OrderFilters& f) {
  OrderFilters kopie = f;
  // The bridge takes the from-number itself; the other clients ask for
  // orders after its predecessor.
  if (!dynamic_cast<GambioAdapter*>(&a) && !f.FromNumber.empty() && f.SinceNumber.empty())
    kopie.SinceNumber = vorgaengerNummer(f.FromNumber);
  std::vector<Order> roh = a.PullOrders(kopie, limit);
  AbrufErgebnis r;
  // Only the connection's regular pull moves its marks: one by hand with a
  // number, a period or statuses of its own leaves out orders the marks
  // would pass.
  r.MarkenBewegen = f.Fortsetzen;
  if (auto* h = Faehigkeit<Hinweisgeber>(a)) r.Hinweis = h->Hinweis();
  if (auto* z = Faehigkeit<Fortsetzer>(a); z && f.Fortsetzen) r.Fortsetzung = z->Fortsetzung();
  std::set<std::string> gesehen;
  for (auto& o : roh) {
    if (!f.FromNumber.empty() && f.ExactNumber.empty() && compareExternalNumber(o.ExternalNumber, f.FromNumber) < 0)
      continue;
    const std::string id = trim(o.ExternalID);
    if (!gesehen.insert(id.empty() ? "#" + trim(o.ExternalNumber) : id).second) continue;
    r.Orders.push_back(std::move(o));
  }
  return r;
}

std::string ZurueckgehaltenHinweis(const db::DB& db, int64_t connectionID, Adapter& a) {
  auto* z = Faehigkeit<Zurueckhalter>(a);
  if (!z) return {};
  auto [gehalten, status] = z->Zurueckgehalten();
  std::vector<std::string> liste;
  for (const auto& b : gehalten) {
    try {
      if (auto r = db.queryOpt("SELECT COALESCE(`document_id`, 0) FROM `shop_orders` WHERE `shop_connection_id` = ? "
                               "AND `external_id` = ?",
                               {connectionID, b.Nummer});
          r && r->get<int64_t>(0) > 0)
        continue;
    } catch (const std::exception& e) {
      // Listed as not imported: the note may then name one order too many.
      log::line(log::kWarnung, "Zurückgehaltene Bestellung " + b.Nummer + " nicht geprüft: " + e.what());
    }
    liste.push_back(trim(b.Status).empty() ? b.Nummer : b.Nummer + " (" + b.Status + ")");
  }
  if (liste.empty()) return {};
  return std::to_string(liste.size()) + " neue Bestellung(en) nicht übernommen, weil ihr Status nicht im Statusfilter (" +
         join(status, ", ") + ") steht: " + join(liste, ", ") +
         ". Sie werden übernommen, sobald sie im Shop einen dieser Status erhalten (z. B. nach Zahlungseingang bei "
         "Vorkasse) - oder nach Erweiterung des Statusfilters der Verbindung.";
}

std::string HighestOrderNumber(const std::string& bisher, const std::vector<Order>& orders) {
  std::string k = trim(bisher);
  for (const auto& o : orders) {
    const std::string n = trim(o.ExternalNumber);
    if (!n.empty() && (k.empty() || compareExternalNumber(n, k) > 0)) k = n;
  }
  return k;
}

std::pair<std::vector<Product>, std::string> AlleArtikelAbrufen(Adapter& a) {
  // The catalogue is held whole for its import; a shop with more articles
  // than this is refused rather than matched in part without a word.
  constexpr int64_t kSeite = 50, kGrenze = 200000;
  std::vector<Product> out;
  std::set<std::string> ids;
  for (int64_t ab = 0;;) {
    std::vector<Product> seite;
    try {
      seite = a.PullProducts(ab, kSeite);
    } catch (const std::exception& e) {
      return {std::move(out), "Artikelabruf ab Nr. " + std::to_string(ab + 1) + ": " + e.what()};
    }
    if (seite.empty()) break;
    if (ab >= kGrenze)
      return {std::move(out), "Artikelabruf: mehr als " + std::to_string(kGrenze) +
                                  " Artikel im Shop - so viele gleicht das Programm nicht in einem Lauf ab"};
    size_t neu = 0;
    for (auto& p : seite) {
      const std::string id = trim(p.ExternalID);
      if (!id.empty() && !ids.insert(id).second) continue;
      out.push_back(std::move(p));
      ++neu;
    }
    if (neu == 0) break;
    ab += static_cast<int64_t>(seite.size());
    if (static_cast<int64_t>(seite.size()) < kSeite) break;
  }
  return {std::move(out), {}};
}

KatalogAbgleich SyncCatalogIfEnabled(const db::DB& db, Adapter& a, const Connection& c) {
  KatalogAbgleich k;
  if (!db || c.ID <= 0 || !c.SyncProducts) return k;
  k.Ausgefuehrt = true;
  // The levels pulled next already hold this program's movements.
  if (c.StockOwnerShop()) k.BestandText = BestandsbewegungenMelden(db, a, c).Text();
  auto [produkte, fehler] = AlleArtikelAbrufen(a);
  if (!fehler.empty()) {
    k.Fehler = fehler;
    k.Text = "Artikelabgleich fehlgeschlagen: " + fehler;
    return k;
  }
  const KatalogErgebnis r =
      ImportCatalog(db, c.ID, c.BetriebID, produkte, c.DefaultWarehouseID.value_or(0), c.StockOwnerShop());
  if (!r.Fehler.empty()) {
    k.Fehler = r.Fehler;
    k.Text = "Artikelabgleich fehlgeschlagen: " + r.Fehler;
    return k;
  }
  k.Artikel = r.Artikel, k.Varianten = r.Varianten, k.Kategorien = r.Kategorien, k.AboUebersprungen = r.AboUebersprungen;
  k.Text = r.Text();
  if (!k.BestandText.empty()) k.Text += " " + k.BestandText;
  return k;
}

}  // namespace kh::shop
