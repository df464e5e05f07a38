#include "shop/abruf.h"

#include <charconv>
#include <ctime>
#include <set>

#include "common/strings.h"
#include "common/uhr.h"
#include "shop/adapter.h"
#include "shop/bestand.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/katalog.h"
#include "shop/werte.h"

namespace kh::shop {

namespace {

// "YYYY-MM-DD" as "DD.MM.YYYY"; anything else as it is.
std::string deutschesDatum(const std::string& d) {
  const std::string t = trim(d);
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return t;
  return t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4);
}

// A local date-time text moved by whole hours; empty when unreadable.
std::string verschoben(const std::string& zeit, int stunden) {
  std::tm tm{};
  if (zeit.size() < 19 || std::sscanf(zeit.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return "";
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const auto t = uhr::ausLokal(tm) + std::chrono::hours(stunden);
  return uhr::zeitText(t, "%Y-%m-%d %H:%M:%S");
}

// The number before a number of digits only; empty for any other text or 0.
std::string vorgaenger(const std::string& nr) {
  const std::string t = trim(nr);
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v == 0) return "";
  return std::to_string(v - 1);
}

}  // namespace

std::pair<OrderFilters, std::string> AbrufFilter(const Connection& c, const AbrufEingabe& e, const std::string& jetzt) {
  OrderFilters f;
  const std::string status = e.StatusGesendet ? e.Status : c.OrderStatusFilter.value_or("");
  for (const auto& s : split(status, ','))
    if (!trim(s).empty()) f.AllowedStatuses.push_back(trim(s));
  const std::string ab = trim(e.AbNummer), von = trim(e.DatumVon), bis = trim(e.DatumBis);
  std::string text;
  if (!ab.empty() || !von.empty() || !bis.empty()) {
    std::vector<std::string> teile;
    if (!ab.empty()) {
      f.FromNumber = ab;
      teile.push_back("ab Bestellnummer " + ab);
    }
    f.DateFrom = von;
    f.DateTo = bis;
    if (!von.empty() && !bis.empty())
      teile.push_back("Zeitraum " + deutschesDatum(von) + " bis " + deutschesDatum(bis));
    else if (!von.empty())
      teile.push_back("ab " + deutschesDatum(von));
    else if (!bis.empty())
      teile.push_back("bis " + deutschesDatum(bis));
    text = "Filter: " + join(teile, ", ");
  } else {
    const std::string letzte = trim(c.LastOrderNumber.value_or(""));
    f.SinceNumber = letzte;
    if (c.LastOrderSyncAt && !c.LastOrderSyncAt->empty())
      f.ChangedSince = verschoben(*c.LastOrderSyncAt, -48);
    else if (!letzte.empty())
      f.ChangedSince = verschoben(jetzt, -30 * 24);
    text = letzte.empty() ? "alle Bestellungen (erster Abruf)"
                          : "seit der letzten Synchronisation (nach Bestellnummer " + letzte + ")";
  }
  if (!f.AllowedStatuses.empty()) text += "; Status: " + join(f.AllowedStatuses, ", ");
  return {f, text};
}

std::vector<Order> PullOrdersGefiltert(Adapter& a, const std::string& plattform, int64_t hoechstens,
                                       const OrderFilters& f, std::string& hinweis) {
  OrderFilters gesendet = f;
  if (plattform != "gambio" && !trim(f.FromNumber).empty() && trim(f.SinceNumber).empty())
    gesendet.SinceNumber = vorgaenger(f.FromNumber);
  std::vector<Order> roh = a.PullOrders(gesendet, hoechstens);
  hinweis.clear();
  if (auto* h = Faehigkeit<Hinweisgeber>(a)) hinweis = h->Hinweis();
  const std::string ab = trim(f.FromNumber);
  std::vector<Order> out;
  std::set<std::string> gesehen;
  for (auto& o : roh) {
    if (!ab.empty() && trim(f.ExactNumber).empty() && !trim(o.ExternalNumber).empty() &&
        compareExternalNumber(trim(o.ExternalNumber), ab) < 0)
      continue;
    const std::string k = bestellSchluessel(o);
    if (!k.empty() && !gesehen.insert(k).second) continue;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<Product> AlleArtikelAbrufen(Adapter& a) {
  constexpr int64_t kSeite = 50, kHoechstens = 200000;
  std::vector<Product> alle;
  for (int64_t ab = 0; ab < kHoechstens; ab += kSeite) {
    std::vector<Product> seite;
    try {
      seite = a.PullProducts(ab, kSeite);
    } catch (const std::exception&) {
      rethrowWrapped("Artikelabruf ab Nr. " + std::to_string(ab));
    }
    const bool letzte = int64_t(seite.size()) < kSeite;
    for (auto& p : seite) alle.push_back(std::move(p));
    if (letzte) break;
  }
  return alle;
}

KatalogSchritt SyncCatalogIfEnabled(const db::DB& db, Adapter& a, const Connection& c) {
  KatalogSchritt k;
  if (!c.SyncProducts) return k;
  k.Gelaufen = true;
  const bool shopFuehrt = normalizeStockOwner(c.StockOwner) == "shop";
  std::string bestand;
  if (shopFuehrt) bestand = BestandsbewegungenMelden(db, a, c).Text();
  try {
    const KatalogErgebnis r = ImportCatalog(db, c.ID, c.BetriebID, AlleArtikelAbrufen(a),
                                            c.DefaultWarehouseID.value_or(0), shopFuehrt);
    if (!r.Fehler.empty()) {
      k.Text = "Artikelabgleich fehlgeschlagen: " + r.Fehler;
      return k;
    }
    k.Text = r.Text();
  } catch (const std::exception& e) {
    k.Text = std::string("Artikelabgleich fehlgeschlagen: ") + e.what();
    return k;
  }
  if (!bestand.empty()) k.Text += " " + bestand;
  return k;
}

}  // namespace kh::shop
