/*
 * Decides which warehouses a user may use and turns the posted place inputs into typed rows. The
 * parsers put the single-warehouse test to each row they keep, so an id changed in the browser is
 * refused even though the page never offered it. They report a refused input through Fehler and
 * leave the rows empty, so a caller has to look at Fehler first: no rows alone can also mean that
 * nothing was chosen.
 */
#include "web/artikel/lagerzugriff.h"

#include <boost/json.hpp>

#include "common/log.h"
#include "common/strings.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

bool lagerErlaubt(Server& s, const httpd::Request& r, int64_t warehouseID) {
  // Comes before the lookup, so an id of 0 or below is refused for unrestricted users too.
  if (warehouseID <= 0) return false;
  return datensatzBetriebErlaubt(s, r, "warehouse", std::to_string(warehouseID));
}

std::vector<betriebe::Warehouse> erlaubteLagerorte(Server& s, const httpd::Request& r) {
  std::vector<betriebe::Warehouse> alle;
  try {
    alle = betriebe::WarehouseRepository(s.DB).ListActive();
  } catch (const std::exception& e) {
    // An unreadable list is logged and shown as empty, so the page still opens, without warehouses
    // to choose.
    log::line(log::kWarnung, std::string("Lagerorte nicht lesbar: ") + e.what());
    return {};
  }
  auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return alle;
  std::vector<betriebe::Warehouse> out;
  // A warehouse without a business, or with business 0, is central and open to everyone. The empty
  // test has to stand first, because the id is read through the optional.
  for (auto& w : alle)
    if (!w.BetriebID || *w.BetriebID == 0 || f.erlaubt(*w.BetriebID)) out.push_back(std::move(w));
  return out;
}

betriebe::ErlaubteBetriebe erlaubteBetriebe(Server& s, const httpd::Request& r) {
  auto f = allowedBetriebIDsForRequest(s, r);
  // No value means no limit. A restricted user without any business gets an empty list of ids
  // instead, and the two must not be mixed up.
  if (!f.Restricted) return std::nullopt;
  return f.IDs;
}

namespace {

int64_t zeilenZahl(const std::vector<std::string>& v, size_t i) {
  // A column that was sent shorter than the warehouse column counts as 0 for the missing rows.
  return i < v.size() ? formGanzzahl(v[i]) : 0;
}

}  // namespace

LagerzuordnungFormular lagerzuordnungAusFormular(Server& s, httpd::Request& r) {
  LagerzuordnungFormular out;
  // Without the marker Vorhanden stays false, and the save handlers then leave the stored
  // assignments alone instead of clearing them.
  if (r.formValue("lz_vorhanden") != "1") return out;
  out.Vorhanden = true;
  auto liste = [&](const char* name) {
    auto it = r.form.find(name);
    return it == r.form.end() ? std::vector<std::string>{} : it->second;
  };
  auto lager = liste("lz_lager[]"), platz = liste("lz_platz[]"), variante = liste("lz_variante[]");
  int64_t standard = formGanzzahl(r.formValue("lz_standard"));
  if (lager.size() > 100) {
    out.Fehler = "zu viele Lagerzuordnungen";
    return out;
  }
  // The index ties the three columns together, so they have to be sent in the same order. A row
  // without a warehouse is skipped but keeps its number: with lz_standard at 2, the third posted
  // row is the default even if the second is empty.
  for (size_t i = 0; i < lager.size(); ++i) {
    int64_t w = formGanzzahl(lager[i]);
    if (w <= 0) continue;
    if (!lagerErlaubt(s, r, w)) {
      out.Fehler = "keine Berechtigung für den gewählten Lagerort";
      out.Zeilen.clear();
      return out;
    }
    betriebe::LagerzuordnungEingabe e;
    e.WarehouseID = w;
    e.BinID = zeilenZahl(platz, i);
    e.VariantID = zeilenZahl(variante, i);
    e.IsDefault = standard == int64_t(i);
    out.Zeilen.push_back(e);
  }
  return out;
}

StellenFormular stellenAusFormular(Server& s, httpd::Request& r, const std::string& feld) {
  return stellenAusText(s, r, r.formValue(feld));
}

StellenFormular stellenAusText(Server& s, const httpd::Request& r, const std::string& json) {
  StellenFormular out;
  std::string text = trim(json);
  if (text.empty()) return out;
  boost::json::value v;
  boost::system::error_code ec;
  v = boost::json::parse(text, ec);
  if (ec || !v.is_array()) {
    out.Fehler = "die Auswahl der Lagerstellen ist ungültig";
    return out;
  }
  const auto& a = v.as_array();
  if (a.size() > 50) {
    out.Fehler = "zu viele Lagerstellen";
    return out;
  }
  // A missing key reads as 0, while a value of another kind, such as the text "2", clears ok and
  // refuses the whole input.
  auto zahl = [](const boost::json::object& o, const char* k, bool& ok) -> double {
    auto* p = o.if_contains(k);
    if (!p) return 0;
    if (p->is_int64()) return double(p->as_int64());
    if (p->is_uint64()) return double(p->as_uint64());
    if (p->is_double()) return p->as_double();
    ok = false;
    return 0;
  };
  for (const auto& e : a) {
    if (!e.is_object()) {
      out.Fehler = "die Auswahl der Lagerstellen ist ungültig";
      out.Stellen.clear();
      return out;
    }
    bool ok = true;
    const auto& o = e.as_object();
    double lager = zahl(o, "lager", ok), platz = zahl(o, "platz", ok), menge = zahl(o, "menge", ok);
    if (!ok || lager != double(int64_t(lager)) || platz != double(int64_t(platz))) {
      out.Fehler = "die Auswahl der Lagerstellen ist ungültig";
      out.Stellen.clear();
      return out;
    }
    // Places left at 0 are dropped before the permission test, so an unused one cannot refuse the
    // input. A negative amount is kept for the caller to judge.
    if (menge == 0) continue;
    if (!lagerErlaubt(s, r, int64_t(lager))) {
      out.Fehler = "keine Berechtigung für den gewählten Lagerort";
      out.Stellen.clear();
      return out;
    }
    out.Stellen.push_back({int64_t(lager), int64_t(platz), menge});
  }
  return out;
}

}  // namespace kh::web
