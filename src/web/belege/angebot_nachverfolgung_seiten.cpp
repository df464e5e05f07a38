/*
 * Records follow-up steps on an offer and lists the offers of a period with their figures. The
 * POST handler checks id, form and token in that order, hands one of four actions to the document
 * repository and answers with a redirect that carries a flash message. The list handler turns the
 * query into a date range, loads rows and statistics in one repository call, filters by phase,
 * sorts where the order of work matters and maps the result into template values. Dates travel as
 * ISO text, so comparing strings compares days, and one reading of today serves filter, sort and
 * row markers.
 */
#include "web/belege/angebot_nachverfolgung_seiten.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>

#include "betriebe/belege/angebot_nachverfolgung.h"
#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "auth/session.h"
#include "tmpl/value.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {

namespace {

std::chrono::year_month_day nachverfolgungHeuteYMD() { return uhr::heute(); }

// Zero-padding makes text order equal date order for four-digit years, which the sort relies on. A
// date such as 2026-06-10 takes ten characters and a terminator, so it fits the buffer.
std::string nachverfolgungISO(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

// A smaller rank is shown earlier. The due test comes first; rank 2 then holds future dates and
// also a past date that Faellig does not count, such as that of a lost offer.
int nachverfolgungRang(const betriebe::AngebotZeile& z, const std::string& heute) {
  if (z.Faellig(heute)) return 0;
  if (z.Wiedervorlage.empty()) return 1;
  return 2;
}

// Phase, Faellig and Abgelaufen are evaluated while the row is mapped. Passing the same heute as
// the sort keeps the markers and the order of a page in agreement, even if midnight passes in
// between.
tmpl::Value nachverfolgungZeile(const betriebe::AngebotZeile& z, const std::string& heute) {
  return tmpl::Map{{"ID", z.ID},
                   {"Nummer", z.Nummer},
                   {"Datum", z.Datum},
                   {"GueltigBis", z.GueltigBis},
                   {"Kunde", z.Kunde},
                   {"Netto", z.Netto},
                   {"Brutto", z.Brutto},
                   {"Status", z.Status},
                   {"Wiedervorlage", z.Wiedervorlage},
                   {"Notiz", z.Notiz},
                   {"ZuletztAm", z.ZuletztAm},
                   {"Anzahl", z.Anzahl},
                   {"Ausgang", z.Ausgang},
                   {"Ablehnungsgrund", z.Ablehnungsgrund},
                   {"Phase", z.Phase()},
                   {"Faellig", z.Faellig(heute)},
                   {"Abgelaufen", z.Abgelaufen(heute)}};
}

tmpl::Value nachverfolgungStatistik(const betriebe::AngebotStatistik& st) {
  tmpl::List gruende;
  // The reasons keep the order in which the statistics hold them.
  for (const auto& g : st.Gruende) gruende.push_back(tmpl::Map{{"Grund", g.Grund}, {"Anzahl", g.Anzahl}, {"Summe", g.Summe}});
  return tmpl::Map{{"Anzahl", st.Anzahl},
                   {"Offen", st.Offen},
                   {"Angenommen", st.Angenommen},
                   {"Abgelehnt", st.Abgelehnt},
                   {"SummeGesamt", st.SummeGesamt},
                   {"SummeOffen", st.SummeOffen},
                   {"SummeAngenommen", st.SummeAngenommen},
                   {"SummeAbgelehnt", st.SummeAbgelehnt},
                   {"Quote", st.Quote},
                   {"QuoteWert", st.QuoteWert},
                   {"DurchschnittTage", st.DurchschnittTage},
                   {"FaelligeWiedervorlagen", st.FaelligeWiedervorlagen},
                   {"Gruende", std::move(gruende)}};
}

}  // namespace

const std::vector<std::string>& angebotAblehnungsGruende() {
  // Built on the first call and shared afterwards, so callers may keep the returned reference.
  static const std::vector<std::string> v = {"Preis zu hoch",      "Auftrag an Mitbewerber", "Projekt verschoben",
                                             "Projekt entfällt",   "Keine Rückmeldung",      "Leistung passt nicht"};
  return v;
}

void sortAngebote(std::vector<betriebe::AngebotZeile>& zeilen, const std::string& heute) {
  std::stable_sort(zeilen.begin(), zeilen.end(), [&](const betriebe::AngebotZeile& a, const betriebe::AngebotZeile& b) {
    // With heute 2026-06-10, a follow-up date of 2026-06-09 ranks 0, an empty one 1 and 2026-06-17
    // ranks 2. Two open rows due on the same day fall through to Datum, where the later date goes
    // first. Equal rows must compare false both ways, as stable_sort requires.
    const int ra = nachverfolgungRang(a, heute), rb = nachverfolgungRang(b, heute);
    if (ra != rb) return ra < rb;
    if (a.Wiedervorlage != b.Wiedervorlage) return a.Wiedervorlage < b.Wiedervorlage;
    return a.Datum > b.Datum;
  });
}

std::vector<int> letzteJahre(int n) {
  const int jahr = int(nachverfolgungHeuteYMD().year());
  std::vector<int> out;
  // A count of zero or less leaves the list empty.
  for (int i = 0; i < n; ++i) out.push_back(jahr - i);
  return out;
}

void handleOfferFollowUp(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return;
  }
  // A form that does not parse cannot carry a valid token either.
  try {
    // The token is a form field, so the form has to be parsed before CSRFValid can look at it.
    httpd::parseAnyFormMax(&r, httpd::kStandardFormSpeicher);
  } catch (const std::exception&) {
    csrfUngueltig(s, w, r);
    return;
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    csrfUngueltig(s, w, r);
    return;
  }
  const std::string aktion = ersterWert(r.postForm, "aktion");
  // Trimming turns a date of blanks into an empty one, which skips the check below and reaches the
  // repository as no date.
  const std::string datum = trim(ersterWert(r.postForm, "follow_up_date"));
  const std::string notiz = ersterWert(r.postForm, "follow_up_note");
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  std::string erfolg;
  try {
    // the day by its column's rule, named as the page that sent it labels it
    if (!datum.empty()) {
      // The referer decides nothing but which page's labels name the field in an error message;
      // without one the document page's labels apply.
      const std::string seite =
          refererZiel(r, "").starts_with("/betriebe/offers/follow-up") ? "betriebe_offers_followup" : "betriebe_invoice_view";
      const auto labels = seitenLabels(seite, r.path);
      const auto l = labels.find("follow_up_date");
      // A value that breaks the column's rule throws, and the catch below shows it as a flash:
      // 2026-02-30 is refused here, before the repository is called. This check precedes the
      // choice of action, so a bad date is reported even with an unknown action.
      schema::WertPruefen("documents", "offer_follow_up_date", datum, fmtde::Zahlquelle::Formular,
                          l == labels.end() ? std::string("Wiedervorlage") : l->second);
    }
    if (aktion == "nachgefasst") {
      // Note and date are passed on even when empty; a contact without them clears the stored
      // follow-up.
      repo.Nachgefasst(*id, notiz, datum);
      erfolg = "Nachfassen vermerkt.";
    } else if (aktion == "wiedervorlage") {
      repo.SetzeWiedervorlage(*id, datum, notiz);
      erfolg = "Wiedervorlage gespeichert.";
    } else if (aktion == "abgelehnt") {
      std::string grund = trim(ersterWert(r.postForm, "lost_reason"));
      // The value _anderer stands for the free-text choice. With lost_reason=_anderer and
      // lost_reason_other holding one blank, grund ends up empty and the repository refuses it;
      // with "zu spät" that text is stored.
      if (grund.empty() || grund == "_anderer") grund = trim(ersterWert(r.postForm, "lost_reason_other"));
      repo.AngebotAbgelehnt(*id, grund);
      erfolg = "Angebot als abgelehnt gekennzeichnet.";
    } else if (aktion == "wiederoeffnen") {
      repo.AngebotWiederOeffnen(*id);
      erfolg = "Angebot wieder geöffnet.";
    } else {
      // An unknown action returns before the audit entry and the flash, and answers with plain
      // text instead of a redirect.
      httpd::httpError(w, "ungültige Aktion", 400);
      return;
    }
    // Reached after the repository call has returned, so a refused step leaves no audit entry.
    protokollieren(s, r, "offer_follow_up", "document", std::to_string(*id));
    flash::Set(w, r, "success", erfolg);
  } catch (const std::exception& e) {
    // Raw errors travel on to the caller; the others are refusals the user can read and become the
    // flash text.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  const std::string ziel = ersterWert(r.postForm, "return_to");
  // The target comes from the form, so it is followed only if it is local; an empty or foreign one
  // leads to the offer's page. Status 303 makes the browser fetch the target with GET.
  httpd::redirect(w, r, httpd::istLokalesZiel(ziel) ? ziel : "/betriebe/offers/" + std::to_string(*id), 303);
}

void handleOffersFollowUpList(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto heuteYMD = nachverfolgungHeuteYMD();
  const std::string heute = nachverfolgungISO(heuteYMD);
  const std::string jahrParam = ersterWert(r, "year");
  std::string von, bis;
  if (!jahrParam.empty()) {
    int64_t jahr = formGanzzahl(jahrParam);
    // Both bounds are allowed: 2000 and 2100 stay, while 1999 and 2101 fall back to the current
    // year.
    if (jahr < 2000 || jahr > 2100) jahr = int(heuteYMD.year());
    von = std::to_string(jahr) + "-01-01";
    bis = std::to_string(jahr) + "-12-31";
  } else {
    // One year back and one day on; a 29 February runs over into March.
    const std::chrono::year_month_day vor{heuteYMD.year() - std::chrono::years{1}, heuteYMD.month(),
                                          heuteYMD.day() + std::chrono::days{1}};
    // The detour through sys_days normalises a day that the month does not have. From 2026-12-31
    // the sum is day 32 of December 2025, which becomes 2026-01-01; formatted directly it would
    // read 2025-12-32.
    von = nachverfolgungISO(std::chrono::year_month_day{std::chrono::sys_days{vor}});
    bis = heute;
  }
  std::optional<std::vector<int64_t>> betriebe;
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  // An unset optional means no restriction by business. A restricted user passes a list even when
  // it is empty, so the two cases stay distinct.
  if (freigabe.Restricted) betriebe = freigabe.IDs;

  betriebe::AngebotStatistik statistik;
  std::vector<betriebe::AngebotZeile> zeilen;
  try {
    // The same call fills statistik for the whole period, so the phase filter below does not
    // change the figures.
    zeilen = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir)
                 .AngeboteNachverfolgung(betriebe, von, bis, heute, statistik);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Angebotsnachverfolgung");
  }
  std::string phase = ersterWert(r, "phase");
  if (phase.empty()) phase = "offen";
  std::vector<betriebe::AngebotZeile> gewaehlt;
  for (auto& z : zeilen) {
    // A phase that matches none of the names keeps this false, which gives an empty list rather
    // than an error.
    bool nehmen = false;
    if (phase == "alle") nehmen = true;
    else if (phase == "offen" || phase == "angenommen" || phase == "abgelehnt") nehmen = z.Phase() == phase;
    else if (phase == "faellig") nehmen = z.Phase() == "offen" && z.Faellig(heute);
    // The row is moved out, so zeilen must not be read after this loop.
    if (nehmen) gewaehlt.push_back(std::move(z));
  }
  // The remaining phases keep the order in which the repository returned the rows.
  if (phase == "offen" || phase == "faellig") sortAngebote(gewaehlt, heute);

  tmpl::List liste;
  for (const auto& z : gewaehlt) liste.push_back(nachverfolgungZeile(z, heute));
  tmpl::List jahre;
  for (int j : letzteJahre(5)) jahre.push_back(int64_t(j));
  tmpl::List gruende;
  for (const auto& g : angebotAblehnungsGruende()) gruende.push_back(g);
  // ZurueckZu carries the phase after its default was applied, so a call without parameters
  // returns to phase=offen and an empty year, which again selects the twelve months up to today.
  // Escaping keeps a special character in either value from starting a parameter of its own.
  PageData data{{"Zeilen", std::move(liste)},
                {"Statistik", nachverfolgungStatistik(statistik)},
                {"Phase", phase},
                {"Heute", heute},
                {"Von", von},
                {"Bis", bis},
                {"Jahr", jahrParam},
                {"Jahre", std::move(jahre)},
                {"Gruende", std::move(gruende)},
                {"ZurueckZu", "/betriebe/offers/follow-up?phase=" + httpd::queryEscape(phase) +
                                  "&year=" + httpd::queryEscape(jahrParam)}};
  render(s, w, r, "betriebe_offers_followup", std::move(data));
}

}  // namespace kh::web
