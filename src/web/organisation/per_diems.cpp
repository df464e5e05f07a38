// The per-diem page: one business and period, the suggestions of its
// appointments, the open and booked entries, and the actions on them.
// Messages travel in the query of the list page ("success", "error",
// "warning"), which shows them as text.
#include "finance/accounts.h"
#include "web/organisation/per_diems.h"

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "tmpl/describe.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/anlagen/tagegeld.h"
#include "finance/berichte/berichte.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// 0 stands for a request without a signed-in user.
int64_t tgNutzer(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

// The period of the request: from and to as given, else the current
// calendar year.
std::pair<std::string, std::string> tgZeitraum(httpd::Request& r) {
  // Each bound falls back on its own. In 2031 a request without both gets 2031-01-01 to
  // 2031-12-31, and one with only from=2030-03-01 gets 2030-03-01 to 2031-12-31. The values given
  // are only trimmed here, not checked as dates.
  const std::string jahr = uhr::heuteISO().substr(0, 4);
  std::string von = trim(ersterWert(r, "from")), bis = trim(ersterWert(r, "to"));
  if (von.empty()) von = jahr + "-01-01";
  if (bis.empty()) bis = jahr + "-12-31";
  return {von, bis};
}

// The business of the request: the query's "betrieb", else the current
// business, else the first active one the user may see; 0 when none.
int64_t tgBetrieb(Server& s, httpd::Request& r) {
  int64_t b = formGanzzahl(ersterWert(r, "betrieb"));
  // An id from the query is returned as it stands; the callers have to pass it through
  // requireBetriebAccess before they load anything.
  if (b > 0) return b;
  try {
    // Only the case of no current business leads on to the list below. Other errors pass to the
    // caller.
    return currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // none current: the first one the user may see below
  }
  const auto liste = betriebeListe(s, r, true);
  return liste.empty() ? 0 : liste.front().ID;
}

// The address of the list page with its filter, to which the actions return. The dates are escaped
// because they are taken from the request as sent.
std::string tgZiel(int64_t betrieb, const std::string& von, const std::string& bis) {
  return "/calendar/per-diems?betrieb=" + std::to_string(betrieb) + "&from=" + httpd::queryEscape(von) +
         "&to=" + httpd::queryEscape(bis);
}

// IsOpen is the exact opposite of the test BookingID > 0 by which handlePerDiemsList sorts the
// rows into its two lists, so both must change together.
tmpl::Map tgZeile(const finance::PerDiemFilteredEntry& e) {
  return tmpl::Map{{"ID", e.ID},
                   {"TravelerType", e.TravelerType},
                   {"TravelerName", e.TravelerName},
                   {"TravelDate", e.TravelDate},
                   {"AbsenceHours", e.AbsenceHours},
                   {"RateType", e.RateType},
                   {"Amount", e.Amount},
                   {"Description", e.Description},
                   {"BookingID", e.BookingID},
                   {"BookingNumber", e.BookingNumber},
                   {"AppointmentTitle", e.AppointmentTitle},
                   {"IsOpen", e.BookingID < 1}};
}

// Form and CSRF, the business of the form (which the user must be allowed
// to see) and the return target; false when answered.
bool tgAktion(Server& s, httpd::Request& r, httpd::Response& w, int64_t& betrieb, std::string& ziel) {
  // The form check comes before any field is read and has already answered when it fails. Callers
  // must simply return on false, as a second answer would follow otherwise.
  if (!formularPruefen(s, w, r)) return false;
  betrieb = formGanzzahl(ersterWert(r.form, "betrieb_id"));
  if (betrieb <= 0 || !requireBetriebAccess(s, r, betrieb)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  // Bounds missing in the form stay empty in the address, and tgZeitraum fills them with the
  // current year when the list page opens.
  ziel = tgZiel(betrieb, ersterWert(r.form, "from"), ersterWert(r.form, "to"));
  return true;
}

// Called after the action has been carried out, so a failure to write the entry is only logged and
// does not turn a finished action into an error. The id is that of the entry for "delete", but
// that of the business for "adopt" and "book", which concern several entries.
void tgProtokoll(Server& s, httpd::Request& r, const std::string& aktion, int64_t id) {
  try {
    protokollieren(s, r, aktion, "per_diem", std::to_string(id));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Protokolleintrag Verpflegungsmehraufwand: " + std::string(e.what()));
  }
}

}  // namespace

void handlePerDiemsList(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t betrieb = tgBetrieb(s, r);
  // Business 0 passes: a user without any business gets the page with empty lists instead of a
  // 403.
  if (betrieb > 0 && !requireBetriebAccess(s, r, betrieb))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  const auto [von, bis] = tgZeitraum(r);
  const std::string such = trim(ersterWert(r, "q"));
  const std::string tab = finance::perDiemView(ersterWert(r, "pdtab"));

  tmpl::List vorschlaege, offen, gebucht;
  double summeOffen = 0, summeGebucht = 0;
  if (betrieb > 0) {
    // Suggestions are an aid, so their failure is only logged and the page still shows the
    // recorded entries. A failure to load the entries themselves, further down, ends in an error
    // answer instead.
    try {
      for (const auto& v : finance::PerDiemSuggestions(s.DB, betrieb, von, bis)) {
        char wert[160];
        // The value joins the five fields by bars; 8 hours and an amount of 14 end it with
        // "|14.00|8.00". handlePerDiemAdopt splits it again and also uses the whole text as the
        // key of the traveller and description fields, so both sides have to keep the same format.
        std::snprintf(wert, sizeof wert, "%lld|%s|%s|%.2f|%.2f", (long long)v.AppointmentID, v.Date.c_str(),
                      v.Type.c_str(), v.Amount, v.Hours);
        vorschlaege.push_back(tmpl::Map{{"Value", std::string(wert)},
                                        {"AppointmentID", v.AppointmentID},
                                        {"Title", v.Title},
                                        {"Location", v.Location},
                                        {"Date", v.Date},
                                        {"Hours", v.Hours},
                                        {"Type", v.Type},
                                        {"Amount", v.Amount},
                                        {"Reason", v.Reason},
                                        {"Assumed", v.Assumed}});
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Vorschläge Verpflegungsmehraufwand: " + std::string(e.what()));
    }
    try {
      // Both views are loaded whichever tab is open, because the page gets both lists and both
      // sums. A row's list is decided by its BookingID and not by the view it came from.
      for (const char* ansicht : {"entries", "booked"}) {
        const auto l = finance::PerDiemFiltered(s.DB, betrieb, von, bis, such, ansicht, true);
        for (const auto& e : l.Rows) (e.BookingID > 0 ? gebucht : offen).push_back(tgZeile(e));
        summeOffen += l.OpenSum;
        summeGebucht += l.BookedSum;
      }
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Verpflegungsmehraufwand laden");
    }
  }
  tmpl::List konten;
  // Without the accounts the page still opens, with an empty or shorter choice, and the reason is
  // in the log.
  try {
    for (const auto& k : sachkontenZurWahl(s, r, true))
      konten.push_back(tmpl::Map{{"ID", k.ID}, {"Label", k.AccountNumber + " – " + k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Kontenliste Verpflegungsmehraufwand: " + std::string(e.what()));
  }
  // Looks up the counter account to preselect for one type of traveller; an error here is not
  // caught and leaves the handler.
  auto vorschlag = [&](const char* typ) {
    auto v = finance::SuggestPerDiemCounter(s.DB, typ);
    return tmpl::Map{{"AccountID", v.AccountID}, {"Label", v.Label}, {"IsBank", v.IsBank}};
  };
  tmpl::List betriebe;
  for (const auto& b : betriebeListe(s, r, true)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});

  PageData data;
  data["BetriebID"] = betrieb;
  data["Betriebe"] = std::move(betriebe);
  data["From"] = von;
  data["To"] = bis;
  data["Search"] = such;
  data["Suggestions"] = vorschlaege;
  // The two lists are copied and not moved, since TabRows reads one of them again below.
  data["OpenEntries"] = offen;
  data["BookedEntries"] = gebucht;
  data["TabRows"] = tab == "booked" ? gebucht : offen;
  data["SumOpen"] = summeOffen;
  data["SumBooked"] = summeGebucht;
  data["RateFull"] = finance::kPerDiemFull;
  data["RatePartial"] = finance::kPerDiemPartial;
  data["PdTab"] = tab;
  data["IsBookedTab"] = tab == "booked";
  // at throws on an unknown key, so the tab is first brought to one of two keys; anything other
  // than "booked" takes the heading of the entries.
  data["ListHeading"] = finance::PerDiemViews.at(tab == "booked" ? "booked" : "entries");
  data["Accounts"] = std::move(konten);
  data["SuggestUnternehmer"] = vorschlag("unternehmer");
  data["SuggestArbeitnehmer"] = vorschlag("arbeitnehmer");
  data["Today"] = uhr::heuteISO();
  // The filter as a query of its own, each value escaped: the tabs and the
  // downloads carry the period and the business the page shows.
  data["Filter"] = tmpl::toValue(tmpl::URL{"betrieb=" + std::to_string(betrieb) + "&from=" + httpd::queryEscape(von) +
                                           "&to=" + httpd::queryEscape(bis) + "&q=" + httpd::queryEscape(such)});
  // Has to come before render, which takes data over by move.
  seitenMeldungen(w, r, data);
  render(s, w, r, "calendar_per_diems", std::move(data));
}

void handlePerDiemAdopt(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0;
  std::string ziel;
  if (!tgAktion(s, r, w, betrieb, ziel)) return;
  std::vector<finance::AdoptPerDiemInput> wahl;
  auto it = r.postForm.find("pick[]");
  // With nothing ticked the field is missing altogether; wahl then stays empty and is handed on as
  // it is.
  if (it != r.postForm.end()) {
    for (const auto& v : it->second) {
      std::vector<std::string> teile;
      size_t start = 0;
      // Splits at the first four bars at most, and the rest becomes the last part.
      // "17|2031-05-17|t|14.00|8.00" gives five parts; "17|2031-05-17" stops after one bar with
      // two parts and is skipped below without a message.
      while (teile.size() < 4) {
        const size_t bar = v.find('|', start);
        if (bar == std::string::npos) break;
        teile.push_back(v.substr(start, bar - start));
        start = bar + 1;
      }
      teile.push_back(v.substr(start));
      if (teile.size() < 5) continue;
      // Only appointment and day are taken from the value; type, hours and
      // allowance come from the appointment itself.
      finance::AdoptPerDiemInput in;
      in.AppointmentID = formGanzzahl(teile[0]);
      in.Date = teile[1];
      in.Type = teile[2];
      // The whole value is the key in these field names, so each ticked suggestion brings its own
      // traveller and description.
      in.TravelerType = ersterWert(r.postForm, "traveler_type[" + v + "]");
      in.TravelerName = ersterWert(r.postForm, "traveler_name[" + v + "]");
      in.Description = ersterWert(r.postForm, "desc[" + v + "]");
      wahl.push_back(std::move(in));
    }
  }
  int n = 0;
  try {
    n = finance::AdoptPerDiems(s.DB, betrieb, tgNutzer(r), wahl);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Verpflegungsmehraufwand übernehmen");
  }
  tgProtokoll(s, r, "adopt", betrieb);
  // The count comes from AdoptPerDiems and not from the number of ticks. If it is 0 the user gets
  // a warning instead of a success.
  if (n > 0)
    return weiterMitMeldung(w, r, ziel, "success", std::to_string(n) + " Verpflegungspauschale(n) übernommen.");
  weiterMitMeldung(w, r, ziel, "warning", "Es wurde nichts übernommen (bereits erfasst?).");
}

void handlePerDiemDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0;
  std::string ziel;
  if (!tgAktion(s, r, w, betrieb, ziel)) return;
  const int64_t id = formGanzzahl(ersterWert(r.postForm, "delete_id"));
  try {
    finance::DeletePerDiem(s.DB, betrieb, id);
  } catch (const std::exception& e) {
    // Errors that errorIsRaw picks out are thrown on unchanged. The others return to the list page
    // as an error message, and no log entry of the deletion is written, as that comes after the
    // try block.
    if (errorIsRaw(std::current_exception())) throw;
    return weiterMitMeldung(w, r, ziel, "error", anzeigeText(e));
  }
  tgProtokoll(s, r, "delete", id);
  weiterMitMeldung(w, r, ziel, "success", "Eintrag gelöscht.");
}

void handlePerDiemBook(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0;
  std::string ziel;
  if (!tgAktion(s, r, w, betrieb, ziel)) return;
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("ids[]"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (int64_t id = formGanzzahl(v); id > 0) ids.push_back(id);
  try {
    // Read inside the try block, so a date that is refused returns to the list page as an error
    // message before anything is booked. An empty field means today.
    std::string datum = fmtde::formDatum(ersterWert(r.postForm, "booking_date"), "Buchungsdatum");
    if (datum.empty()) datum = uhr::heuteISO();
    // The account for the entrepreneur stands before the date and the one for the employee after
    // it. Both are plain integers, so swapping them would compile without complaint.
    const auto e = finance::BookPerDiems(s.DB, betrieb, tgNutzer(r), ids,
                                         formGanzzahl(ersterWert(r.postForm, "counter_account_unternehmer")), datum,
                                         formGanzzahl(ersterWert(r.postForm, "counter_account_arbeitnehmer")));
    tgProtokoll(s, r, "book", betrieb);
    // The total in German notation: 1.234,50 €.
    weiterMitMeldung(w, r, ziel, "success",
                     std::to_string(e.Tage) + " Reisetag(e) über " + fmtde::Num(e.Summe, 2) +
                         " € als Betriebsausgabe gebucht.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    weiterMitMeldung(w, r, ziel, "error", anzeigeText(e));
  }
}

namespace {

// What both exports share: tgExportAuswahl fills it, the handlers and tgDateiname read it. Its
// contents count only if tgExportAuswahl returned true.
struct TgExport {
  int64_t Betrieb = 0;
  std::string Name, Von, Bis, Suche, Tab, TabLabel;
  finance::PerDiemListe Liste;
};

// The selection of both exports; false when answered.
bool tgExportAuswahl(Server& s, httpd::Request& r, httpd::Response& w, TgExport& x) {
  x.Betrieb = tgBetrieb(s, r);
  if (x.Betrieb > 0 && !requireBetriebAccess(s, r, x.Betrieb)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  // Takes the same request fields as the list page, so a download carrying that page's filter
  // covers the same business, period and search.
  std::tie(x.Von, x.Bis) = tgZeitraum(r);
  x.Suche = trim(ersterWert(r, "q"));
  x.Tab = finance::perDiemView(ersterWert(r, "pdtab"));
  x.TabLabel = finance::perDiemViewLabel(x.Tab);
  if (x.Betrieb > 0) {
    try {
      // Only a missing business is tolerated here; other errors pass to the caller.
      x.Name = s.Betriebe->Get(x.Betrieb).Name;
    } catch (const NotFound&) {
      // a business id in the address that does not exist: no name to show
      x.Name.clear();
    }
  }
  try {
    // Loads just the view chosen by the tab, unlike the list page, which loads both.
    x.Liste = finance::PerDiemFiltered(s.DB, x.Betrieb, x.Von, x.Bis, x.Suche, x.Tab);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Export Verpflegungsmehraufwand: " + std::string(e.what()));
    httpd::httpError(w, "Export fehlgeschlagen: " + anzeigeText(e), 500);
    return false;
  }
  return true;
}

// Tab and period make up the name. The bounds come from the address as sent, so they are sanitized
// before they enter a file name.
std::string tgDateiname(const TgExport& x, const char* endung) {
  return "verpflegungsmehraufwand_" + x.Tab + "_" + sanitizeDocumentNumber(x.Von) + "_" +
         sanitizeDocumentNumber(x.Bis) + endung;
}

}  // namespace

void handlePerDiemOds(Server& s, httpd::Request& r, httpd::Response& w) {
  TgExport x;
  if (!tgExportAuswahl(s, r, w, x)) return;
  std::string datei;
  try {
    // The file is built completely in memory before the first header is set, so a failure can
    // still be answered with an error page.
    datei = finance::PerDiemODS(x.Liste.Rows, x.Name, x.TabLabel, x.Von, x.Bis, x.Liste.OpenSum, x.Liste.BookedSum,
                                x.Suche);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Export Verpflegungsmehraufwand");
  }
  auto& h = w.header();
  h.set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  h.set("Content-Disposition", dispositionKopf("attachment", tgDateiname(x, ".ods")));
  // The length is that of the finished file in bytes; no-store keeps browsers and proxies from
  // storing the download.
  h.set("Content-Length", std::to_string(datei.size()));
  h.set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(datei);
}

void handlePerDiemPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  TgExport x;
  if (!tgExportAuswahl(s, r, w, x)) return;
  std::string datei;
  try {
    datei = finance::PerDiemPDF(x.Liste.Rows, x.Name, x.TabLabel, x.Von, x.Bis, x.Liste.OpenSum, x.Liste.BookedSum,
                                x.Suche);
    // Signing comes last because a signature covers the finished bytes, and a later change would
    // break it. It shares the try block with the building of the file: if signing throws, the user
    // gets an error and no unsigned file.
    datei = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, datei);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Export Verpflegungsmehraufwand");
  }
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", dispositionKopf("attachment", tgDateiname(x, ".pdf")));
  w.writeHeader(200);
  w.write(datei);
}

}  // namespace kh::web
