// The overall statistics: per tax group each business's EÜR of the year
// and VAT of the chosen return period, with the combined EÜR and advance
// return of the group, and the businesses that form no group.
#include <boost/describe.hpp>

#include "common/log.h"
#include "common/strings.h"
#include "money/money.h"
#include "finance/kontenfindung.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "vat/vat.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/steuer.h"
#include "web/steuer/steuergruppen.h"
#include "web/steuer/vat_return_selection.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Compares the businesses of each tax group side by side and adds up their figures. The handler
// resolves one VAT period, splits the visible businesses into groups and singles, and calculates
// each group in turn. Every business gives one row; its EÜR covers the calendar year, its VAT only
// the chosen period. The combined returns are merged from the full results, while the total row is
// summed from the rows. A failed calculation marks its row and does not stop the page.
struct gesamtBetriebZeile {
  int64_t ID = 0;
  std::string Name;
  double Einnahmen = 0, Ausgaben = 0, Gewinn = 0, Zahllast = 0;
  bool Kleinunternehmer = false;
  bool Fehler = false;
};
// The template values are built from this list, so a new field must be added here as well before
// the page can use it.
BOOST_DESCRIBE_STRUCT(gesamtBetriebZeile, (), (ID, Name, Einnahmen, Ausgaben, Gewinn, Zahllast, Kleinunternehmer, Fehler))

struct gesamtGruppe : steuerGruppe {
  std::vector<gesamtBetriebZeile> Zeilen;
  vat::EuerResult Euer;
  vat::Result Vat;
  // HatEuer and HatVat mean that at least one business could be calculated, not that all could;
  // Fehler in the rows tells which are incomplete.
  bool HatEuer = false, HatVat = false, Gemischt = false;
  gesamtBetriebZeile Summe;
  std::string EuerURL, UStVAURL;
  bool IstKleinunt = false;
};
// Naming the base class here makes the group's own fields available beside the new ones.
BOOST_DESCRIBE_STRUCT(gesamtGruppe, (steuerGruppe),
                      (Zeilen, Euer, Vat, HatEuer, HatVat, Gemischt, Summe, EuerURL, UStVAURL, IstKleinunt))

gesamtGruppe gesamtGruppeRechnen(Server& s, const steuerGruppe& g, const vatPeriod& p) {
  gesamtGruppe out;
  // Copies the group's data into the base part of out; the calculated fields keep their defaults.
  static_cast<steuerGruppe&>(out) = g;
  const std::string jahr = std::to_string(p.Year);
  std::vector<vat::EuerResult> euers;
  std::vector<vat::Result> vats;
  bool klein = false, andere = false;
  for (const auto& b : g.Betriebe) {
    gesamtBetriebZeile z;
    z.ID = b.ID;
    z.Name = b.Name;
    z.Kleinunternehmer = b.TaxScheme == "small_business";
    (z.Kleinunternehmer ? klein : andere) = true;
    // The two calculations have separate handlers, so a failing EÜR still leaves the VAT figure of
    // the same business, and the other way round.
    try {
      auto e = s.Vat->CalculateEuer(b.ID, jahr + "-01-01", jahr + "-12-31");
      // The figures are read before e is moved into the list for merging; afterwards its content
      // can no longer be relied on.
      z.Einnahmen = e.IncomeOfficial;
      z.Ausgaben = e.ExpenseOfficial;
      z.Gewinn = e.ProfitOfficial;
      euers.push_back(std::move(e));
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Gesamt-Statistik: EÜR Betrieb " + std::to_string(b.ID) + ": " + e.what());
      z.Fehler = true;
    }
    try {
      // each business by its own taxation over time
      auto v = s.Vat->Calculate(b.ID, p.From, p.To);
      z.Zahllast = v.Payable;
      vats.push_back(std::move(v));
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Gesamt-Statistik: UStVA Betrieb " + std::to_string(b.ID) + ": " + e.what());
      z.Fehler = true;
    }
    // A figure that could not be calculated is still 0 here, so the total covers only what
    // succeeded.
    out.Summe.Einnahmen += z.Einnahmen;
    out.Summe.Ausgaben += z.Ausgaben;
    out.Summe.Gewinn += z.Gewinn;
    out.Summe.Zahllast += z.Zahllast;
    out.Zeilen.push_back(std::move(z));
  }
  // Rounded once after the loop to clear the residue of adding doubles: 0.1 + 0.2 becomes 0.30
  // again.
  out.Summe.Einnahmen = money::RoundN(out.Summe.Einnahmen, 2);
  out.Summe.Ausgaben = money::RoundN(out.Summe.Ausgaben, 2);
  out.Summe.Gewinn = money::RoundN(out.Summe.Gewinn, 2);
  out.Summe.Zahllast = money::RoundN(out.Summe.Zahllast, 2);
  // One small business beside a regularly taxed one makes the group mixed; only small businesses
  // make it IstKleinunt. The two flags are never both true.
  out.Gemischt = klein && andere;
  out.IstKleinunt = klein && !andere;
  if (!euers.empty()) {
    // Merged only when there is something to merge; otherwise Euer stays at its defaults and
    // HatEuer tells the page so.
    out.Euer = vat::MergeEuerResults(euers);
    out.HatEuer = true;
  }
  if (!vats.empty()) {
    out.Vat = vat::MergeVatResults(vats);
    out.HatVat = true;
  }
  out.EuerURL = "/betriebe/statistics?tab=euer&betrieb=" + g.Param + "&year=" + jahr;
  // Month and quarter are both passed on, whichever the mode uses. For the second quarter of 2026
  // the link carries month=0 and quarter=2.
  out.UStVAURL = "/finance/vat-return?betrieb=" + g.Param + "&period=" + p.Mode + "&year=" + jahr +
                 "&month=" + std::to_string(p.Month) + "&quarter=" + std::to_string(p.Quarter);
  return out;
}

}  // namespace

void handleGesamtStatistik(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Betrieb> liste;
  bool listeOK = true;
  try {
    liste = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Gesamt-Statistik: Betriebe laden: ") + e.what());
    // The page is still rendered after a failed load, with no groups and a count of 0.
    listeOK = false;
  }
  const vatPeriod p = resolveVatReturnPeriod(s, w, r);
  // the type the businesses are under at the period's end: one for all,
  // else "gemischt"
  std::string art;
  for (const auto& b : liste) {
    const std::string t = finance::VersteuerungAm(s.DB, b.ID, p.To);
    // Two businesses under "soll" keep "soll"; "soll" followed by "ist" gives "gemischt", which
    // then matches no later type and so stays.
    art = art.empty() || art == t ? t : "gemischt";
  }
  // Reached without a type when there are no businesses; the page still needs a value to show.
  if (art.empty()) art = "soll";
  auto [gruppen, einzeln] = steuerGruppen(liste);
  std::vector<gesamtGruppe> berechnet;
  for (const auto& g : gruppen) berechnet.push_back(gesamtGruppeRechnen(s, g, p));
  std::vector<int> jahre;
  // Starts one year after the chosen one and runs down to 2024: for 2026 the list is 2027, 2026,
  // 2025, 2024.
  for (int j = p.Year + 1; j >= 2024; --j) jahre.push_back(j);
  std::vector<std::string> monate;
  for (int m = 1; m <= 12; ++m) monate.push_back(monatsNameDE(m));
  PageData d{{"Gruppen", tmpl::toValue(berechnet)},
             {"Einzeln", tmpl::toValue(einzeln)},
             {"BetriebeAnzahl", int64_t(listeOK ? liste.size() : 0)},
             {"Year", int64_t(p.Year)},
             {"Month", int64_t(p.Month)},
             {"Quarter", int64_t(p.Quarter)},
             {"Period", p.Mode},
             {"Monate", tmpl::toValue(monate)},
             {"PeriodLabel", vatPeriodLabel(p)},
             {"Years", tmpl::toValue(jahre)},
             {"TaxationType", art}};
  render(s, w, r, "finance_gesamt_statistik", std::move(d));
}

}  // namespace kh::web
