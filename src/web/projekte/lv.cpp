// The bill-of-quantities tab of a project: the project's bills with planned
// against measured quantities, and measurements created from positions.
#include "auth/service.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "gaeb/gaeb.h"
#include "httpd/helpers.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/gaeb/gaeb_seiten.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

// A new measurement for the item, linked to it: its id.
int64_t aufmassAusLV(Server& s, int64_t projekt, int64_t nutzer, double steuer, const betriebe::GaebPosition& pos) {
  // trim removes the space left over when either part is empty: OZ "01.02" with an empty Kurztext
  // gives "01.02".
  const std::string titel = schema::AufSpalte("project_measurements", "title", trim(pos.OZ + " " + pos.Kurztext));
  projects::Repository repo(s.DB);
  const int64_t id = repo.AufmassAnlegen(projekt, titel, gaeb::EinheitZuCode(pos.Einheit), pos.VariantID.value_or(0),
                                         pos.ArtLabel(), pos.EP, steuer, nutzer);
  // The link needs the id that AufmassAnlegen returns, so it is a second step. Through it
  // handleProjektLV later finds the measurement for its position.
  repo.AufmassLVBezug(id, pos.ID);
  return id;
}

// Loads the project's bills, picks one, adds the measured quantities to its positions in memory
// and hands both to the template. Nothing is written to the database here.
void handleProjektLV(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  const auto gb = gaebBetrieb(s, w, r);
  if (!gb) return;
  const betriebe::Betrieb& b = *gb;
  auto d = projektSeite(s, r, p, "lv");
  betriebe::GaebRepository gaeb(s.DB);
  std::vector<betriebe::GaebLV> lvs;
  // A failed load is only logged. The page then renders with an empty list and no chosen bill.
  try {
    lvs = gaeb.Liste(b.ID, p.ID);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Leistungsverzeichnisse des Projekts: ") + e.what());
  }
  tmpl::List ll;
  for (const auto& lv : lvs)
    ll.push_back(tmpl::Map{{"ID", lv.ID}, {"Name", lv.Name}, {"Phase", lv.Phase}, {"PhaseName", lv.PhaseName()}});
  d["LVs"] = std::move(ll);
  d["Betrieb"] = tmpl::Map{{"ID", b.ID}, {"Name", b.Name}};
  const int64_t gewuenscht = formGanzzahl(ersterWert(r, "lv"));
  const betriebe::GaebLV* lv = nullptr;
  // With 0 the first bill is taken, as lv is null only until then. Otherwise the id has to match,
  // and an id outside this list leaves lv null, so the page shows the list without positions. lv
  // points into lvs, which must stay unchanged from here on.
  for (const auto& x : lvs)
    if (gewuenscht == 0 ? lv == nullptr : x.ID == gewuenscht) lv = &x;
  if (lv) {
    std::vector<betriebe::GaebPosition> positionen;
    std::vector<projects::Aufmass> aufmasse;
    // Two separate try blocks: if only the measurements fail to load, the positions still appear
    // with their planned quantities.
    try {
      positionen = gaeb.Positionen(lv->ID);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("LV-Positionen: ") + e.what());
    }
    try {
      aufmasse = projects::Repository(s.DB).Aufmasse(p.ID);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Aufmaße laden: ") + e.what());
    }
    // The map points at the elements of positionen, so that vector must not grow or be reassigned
    // while the map is in use.
    std::map<int64_t, betriebe::GaebPosition*> nachID;
    for (auto& x : positionen) nachID[x.ID] = &x;
    // Measurements without a link, or linked to a position of another bill, are passed over.
    // Several on one position add up: 12 and 8 raise its measured quantity by 20.
    for (const auto& a : aufmasse)
      if (a.GaebItemID)
        if (auto it = nachID.find(*a.GaebItemID); it != nachID.end()) {
          it->second->Aufmass += a.Menge;
          it->second->AufmassIDs.push_back(a.ID);
        }
    double soll = 0, ist = 0;
    tmpl::List pl;
    for (const auto& x : positionen) {
      // Totals are taken before the filter on Art below, so a position that counts towards the sum
      // does so even if it gets no row. Measured 20 at a unit price of 15 adds 300 to ist.
      if (x.Summenwirksam()) {
        soll += x.GP;
        ist += x.Aufmass * x.EP;
      }
      if (x.Art != "position" && x.Art != "section") continue;
      // Without a planned quantity the share stays 0, which avoids dividing by zero. 106 measured
      // of 100 planned gives 106 percent: the bar stops at 100, the class is bg-danger and
      // Mehrmenge is set. Exactly 95 and exactly 105 are still bg-success. The classes use the
      // unrounded value, so 94.6 reads "95" but stays bg-info.
      const double prozent = x.Menge > 0 ? x.Aufmass * 100 / x.Menge : 0;
      pl.push_back(tmpl::Map{{"ID", x.ID},
                             {"Art", x.Art},
                             {"OZ", x.OZ},
                             {"Kurztext", x.Kurztext},
                             {"Tiefe", int64_t(x.Tiefe)},
                             {"Menge", x.Menge},
                             {"MengeOffen", x.MengeOffen},
                             {"Einheit", x.Einheit},
                             {"EP", x.EP},
                             {"NichtAngeboten", x.NichtAngeboten},
                             {"ArtLabel", x.ArtLabel()},
                             {"Aufmass", x.Aufmass},
                             {"HatAufmass", !x.AufmassIDs.empty()},
                             {"ErstesAufmass", x.AufmassIDs.empty() ? int64_t(0) : x.AufmassIDs.front()},
                             {"Fortschritt", !x.AufmassIDs.empty() && x.Menge > 0},
                             {"Prozent", prozent},
                             {"ProzentText", std::to_string(int64_t(prozent + 0.5))},
                             {"Balken", std::min(100.0, prozent)},
                             {"Klasse", prozent > 105 ? "bg-danger" : prozent >= 95 ? "bg-success" : "bg-info"},
                             {"Mehrmenge", prozent > 105}});
    }
    // These keys exist only when a bill was chosen, so the template has to cope without them.
    d["LV"] = tmpl::Map{{"ID", lv->ID}, {"Name", lv->Name}, {"Phase", lv->Phase}, {"PhaseName", lv->PhaseName()}};
    d["Positionen"] = std::move(pl);
    d["SollBetrag"] = soll;
    d["IstBetrag"] = ist;
  }
  render(s, w, r, "project_lv", std::move(d));
}

// Creates measurements from a bill. A positive iid in the path means that one position, 0 means
// the whole bill.
void handleProjektLVAufmass(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const auto gb = gaebBetrieb(s, w, r);
  if (!gb) return;
  const betriebe::Betrieb& b = *gb;
  if (!auth::Can(userFromContext(r), "projects")) return httpd::httpError(w, "Keine Berechtigung für Projekte.", 403);
  betriebe::GaebRepository gaeb(s.DB);
  betriebe::GaebLV lv;
  try {
    lv = gaeb.Get(urlID(r, "lid"));
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Leistungsverzeichnis laden");
  }
  // The id comes from the URL, so the bill must belong to both this firm and this project. A bill
  // without a project counts as 0 and is answered as not found too.
  if (lv.BetriebID != b.ID || lv.ProjectID.value_or(0) != p.ID) return nichtGefunden(w);
  std::vector<betriebe::GaebPosition> positionen;
  try {
    positionen = gaeb.Positionen(lv.ID);
  } catch (const std::exception& e) {
    // Unlike on the page, a failure here ends the request, since without positions there is
    // nothing to create from.
    log::line(log::kFehler, std::string("LV-Positionen: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  std::map<int64_t, int64_t> verknuepft;
  try {
    for (const auto& a : projects::Repository(s.DB).Aufmasse(p.ID))
      if (a.GaebItemID) verknuepft[*a.GaebItemID] = std::max(verknuepft[*a.GaebItemID], a.ID);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Aufmaße laden: ") + e.what());
  }
  // A project without a tax rate above 0 gets 19 percent.
  const double steuer = p.DefaultTaxRate > 0 ? p.DefaultTaxRate : 19;
  const int64_t einzeln = urlID(r, "iid");
  std::string ziel = projektPfad(p.ID, "/aufmass");
  int64_t angelegt = 0;
  bool fehler = false;
  for (const auto& x : positionen) {
    if (!x.IstPosition()) continue;
    if (einzeln > 0 && x.ID != einzeln) continue;
    // A position not offered is left out of a run over the whole bill but can still be requested
    // singly.
    if (einzeln == 0 && x.NichtAngeboten) continue;
    auto it = verknuepft.find(x.ID);
    // A position that has a measurement gets no second one. A single request is sent to the
    // existing entry, the one with the highest id if there are several, and a run over the bill
    // moves on, so repeating it only fills gaps.
    if (it != verknuepft.end()) {
      if (einzeln > 0) return httpd::redirect(w, r, ziel + "#aufmass-" + std::to_string(it->second), 303);
      continue;
    }
    // The first failure stops the loop. Measurements created before it remain, and angelegt counts
    // them for the message.
    try {
      const int64_t id = aufmassAusLV(s, p.ID, nutzerID(r), steuer, x);
      ++angelegt;
      if (einzeln > 0) ziel += "#aufmass-" + std::to_string(id);
    } catch (const std::exception& e) {
      flash::Set(w, r, "error", "Aufmaß zu " + x.OZ + " nicht angelegt: " + projektLadeFehler(e));
      fehler = true;
      break;
    }
  }
  if (angelegt > 0) {
    protokollieren(s, r, "gaeb_aufmass", "project", std::to_string(p.ID));
    flash::Set(w, r, "success",
               std::to_string(angelegt) +
                   " Aufmaß-Position(en) aus dem Leistungsverzeichnis angelegt - Zeilen erfassen und „Übernehmen“.");
  }
  // A run over the bill that created nothing returns to the bill instead of the measurement tab.
  // The info text is held back after a failure so that it does not replace the error message.
  if (angelegt == 0 && einzeln == 0) {
    ziel = projektPfad(p.ID, "/lv?lv=" + std::to_string(lv.ID));
    if (!fehler) flash::Set(w, r, "info", "Alle Positionen des Leistungsverzeichnisses haben bereits ein Aufmaß.");
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
