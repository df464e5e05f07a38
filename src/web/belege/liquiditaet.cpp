/*
 * Answers the liquidity preview request: horizon and minimum balance come from the query, the
 * forecast is computed for the businesses the user may see, and the weeks reach the template with
 * one bar height each. handleLiquiditaet drives the three helpers, which work on plain values and
 * need no server. A failed forecast becomes an error answer.
 */
#include "web/belege/liquiditaet.h"

#include <algorithm>
#include <cmath>

#include "common/strings.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "liquiditaet/liquiditaet.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

int liquiditaetTage(const std::string& wert) {
  const int64_t t = formGanzzahl(wert);
  // The list entry is returned, not the parsed number, so no int64_t is narrowed; "45" matches
  // none and gives 90.
  for (int erlaubt : {30, 60, 90, 180, 365})
    if (t == erlaubt) return erlaubt;
  return 90;
}

double liquiditaetMindestbestand(const std::string& wert, const std::string& einstellung, std::string* fehler) {
  // typed as a user types an amount ("500 €", "1.500,50"); what is none is
  // named, and the stored floor applies meanwhile
  if (!trim(wert).empty()) {
    try {
      return fmtde::formBetrag(wert, "Mindestbestand");
    } catch (const Invalid& e) {
      if (fehler) *fehler = e.what();
    }
  }
  const auto v = fmtde::ParseFormDecimalOK(einstellung);
  return v && std::isfinite(*v) ? *v : 0;
}

std::vector<int64_t> liquiditaetHoehen(const std::vector<LiquiditaetWoche>& wochen) {
  // Starting at 1 avoids a division by zero when all weeks are 0.
  double skala = 1;
  for (const auto& w : wochen) skala = std::max({skala, std::abs(w.Bestand), std::abs(w.Ein), std::abs(w.Aus)});
  std::vector<int64_t> out;
  // The cast cuts off: 333 of 1,000 gives 46.62 and so 46.
  for (const auto& w : wochen) out.push_back(int64_t(std::abs(w.Bestand) / skala * 140));
  return out;
}

void handleLiquiditaet(Server& s, httpd::Request& r, httpd::Response& w) {
  const int tage = liquiditaetTage(ersterWert(r, "tage"));
  std::string mindestFehler;
  const double mindest = liquiditaetMindestbestand(
      ersterWert(r, "mindestbestand"), settings::Get(s.DB, "liquiditaet_mindestbestand", "0"), &mindestFehler);
  // Every business the user may see, not only the current one.
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  // No value means unrestricted; a restricted user's list is passed on even when empty.
  std::optional<std::vector<int64_t>> betriebe;
  if (freigabe.Restricted) betriebe = freigabe.IDs;
  liquiditaet::Vorschau v;
  try {
    v = liquiditaet::Berechnen(s.DB, betriebe, uhr::heuteISO(), tage, mindest);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Liquiditätsvorschau");
  }
  std::vector<LiquiditaetWoche> balken;
  // The weeks are copied out before v is moved into the page data below.
  for (const auto& wo : v.Wochen) balken.push_back({wo.Bestand, wo.Ein, wo.Aus});
  tmpl::List hoehen;
  for (int64_t h : liquiditaetHoehen(balken)) hoehen.push_back(h);
  render(s, w, r, "finance_liquiditaet",
         PageData{{"Tage", int64_t(tage)},
                  {"Mindestbestand", mindest},
                  {"MindestFehler", mindestFehler},
                  {"MindestText", ersterWert(r, "mindestbestand")},
                  {"V", tmpl::toValue(std::move(v))},
                  {"Hoehen", std::move(hoehen)}});
}

}  // namespace kh::web
