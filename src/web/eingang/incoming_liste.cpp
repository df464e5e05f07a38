/*
 * Serves the paged list of received invoices and the two batch actions on it, delete and book. The
 * list handler finds the current business, turns the query string into one filter, runs it over
 * the businesses the user may see and hands the rows to the template. The batch handlers share a
 * gate that checks the form and collects business and ids; they go on to the repository when it
 * returns true, then log the action and redirect with the counts.
 */
#include <boost/describe/class.hpp>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::betriebe::eingang {
// Boost.Describe sees the members named here and no others, so a new field has to be added to this
// list before code working by reflection can find it. The macro has to stand in the namespace of
// the struct.
BOOST_DESCRIBE_STRUCT(IncomingListZeile, (), (Invoice, LinkedCreditorNumber, BatchBookable))
}  // namespace kh::betriebe::eingang

namespace kh::web {

namespace {

namespace ein = betriebe::eingang;

// The businesses whose invoices the user may see: the released ones, or
// every business for a user without restriction.
std::vector<int64_t> eingangSichtbareBetriebe(Server& s, const httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  // The flag decides, not the list: a restricted user with no released business gets an empty
  // vector, not every business.
  if (f.Restricted) return f.IDs;
  return betriebe::AlleBetriebIDs(s.DB);
}

// The current business; (0, "") when there is none.
std::pair<int64_t, std::string> eingangAktuellerBetrieb(Server& s, const httpd::Request& r) {
  // Other exceptions, such as a failing database, are not caught here and reach the caller.
  try {
    const auto b = currentBetrieb(s, r);
    return {b.ID, b.Name};
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen yet: the caller treats 0 as none
    return {0, ""};
  }
}

// Rows per page. The filter and the page count both use it, so they cannot drift apart.
constexpr int64_t kEingangSeite = 50;

}  // namespace

// One template serves all tabs. "emails" takes its own path, "credits" lists credit notes, and any
// other value, even an unknown one, gives the invoice list.
void handleIncomingList(Server& s, httpd::Request& r, httpd::Response& w) {
  auto [betriebID, betriebName] = eingangAktuellerBetrieb(s, r);
  std::string tab = ersterWert(r, "tab");
  if (tab.empty()) tab = "list";
  PageData d{{"Tab", tab}, {"BetriebID", betriebID}, {"BetriebName", betriebName}};
  seitenMeldungen(w, r, d);
  // This tab is filled by its own function and returns before the filter is built, so the list
  // keys set further down are not set here.
  if (tab == "emails") {
    eingangEmailReiter(s, r, betriebID, d);
    render(s, w, r, "betriebe_incoming_list", std::move(d));
    return;
  }
  const bool gutschriften = tab == "credits";
  // Each list counts its pages under its own parameter, so a page number of one is not taken for
  // the other.
  const std::string pageParam = gutschriften ? "cpage" : "page";
  ein::IncomingListFilter f;
  f.BetriebID = betriebID;
  f.NurGutschriften = gutschriften;
  f.NurRechnungen = !gutschriften;
  f.Suche = ersterWert(r, "q");
  f.Status = ersterWert(r, "status");
  f.Von = ersterWert(r, "date_from");
  f.Bis = ersterWert(r, "date_to");
  f.PerPage = kEingangSeite;
  // Pages count from 1; zero and negative numbers are raised to it.
  f.Page = std::max<int64_t>(1, formGanzzahl(ersterWert(r, pageParam)));
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  ein::IncomingListe liste;
  std::set<int64_t> offen;
  try {
    // Fetched inside the try, so a failure here ends in the same error answer as a failing list
    // query.
    f.Betriebe = eingangSichtbareBetriebe(s, r);
    liste = repo.ListFiltered(f);
    // Rounds up: 101 rows give (101 + 49) / 50 = 3 pages, 100 rows give 2. No rows give 0, raised
    // to 1 so that an empty list still has a page.
    const int64_t seiten = std::max<int64_t>(1, (liste.Total + kEingangSeite - 1) / kEingangSeite);
    // The total is known only after the first query, hence a second one: page 9 of 101 rows
    // becomes page 3.
    if (f.Page > seiten) {
      // Beyond the last page: the last one.
      f.Page = seiten;
      liste = repo.ListFiltered(f);
    }
    // Runs once the page is settled, so no work goes into rows the second query replaces.
    repo.EnrichIncomingList(liste.Rows);
    // The query takes one business; without a current one the set stays empty.
    if (betriebID > 0) offen = repo.FreigabeOffenIDs(betriebID);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Eingangsrechnungen laden");
    return;
  }
  // Counted again because the value above ends with the try block and the second query may have
  // brought another total.
  const int64_t seiten = std::max<int64_t>(1, (liste.Total + kEingangSeite - 1) / kEingangSeite);
  // The link keeps the tab and the filters that are filled in, but no page: status "new" gives
  // "/betriebe/incoming?tab=list&status=new&".
  std::string basis = "/betriebe/incoming?tab=" + httpd::queryEscape(tab);
  for (const auto& [k, v] : {std::pair<const char*, const std::string&>{"q", f.Suche},
                             {"status", f.Status},
                             {"date_from", f.Von},
                             {"date_to", f.Bis}})
    if (!v.empty()) basis += std::string("&") + k + "=" + httpd::queryEscape(v);
  basis += "&";
  tmpl::Map freigabe;
  // Ids become text keys, so an invoice can be looked up directly instead of searched for in a
  // list.
  for (int64_t id : offen) freigabe[std::to_string(id)] = true;
  // Moves the rows out and leaves the total, which the pagination below still reads.
  d["Invoices"] = tmpl::toValue(std::move(liste.Rows));
  d["FSearch"] = f.Suche;
  d["FStatus"] = f.Status;
  d["FDateFrom"] = f.Von;
  d["FDateTo"] = f.Bis;
  d["IsCredits"] = gutschriften;
  d["Pagination"] = paginationVM(f.Page, seiten, liste.Total, basis);
  d["PageParam"] = pageParam;
  d["FreigabeOffen"] = std::move(freigabe);
  render(s, w, r, "betriebe_incoming_list", std::move(d));
}

namespace {

// The common start of both batch actions: form, token, business and ids.
// Answers and returns false when the action cannot go on.
bool eingangStapelStart(Server& s, httpd::Request& r, httpd::Response& w, int64_t& betriebID,
                        std::vector<int64_t>& ids) {
  if (!eingangFormularPruefen(s, w, r)) return false;
  betriebID = eingangAktuellerBetrieb(s, r).first;
  // Covers the 0 that stands for no current business.
  if (betriebID < 1) {
    weiterMitMeldung(w, r, "/betriebe/incoming", "error", "Bitte zuerst einen Betrieb anlegen und aktivieren.");
    return false;
  }
  ids = parseFormIntList(&r, "ids");
  if (ids.empty()) {
    weiterMitMeldung(w, r, "/betriebe/incoming", "warning", "Bitte mindestens eine Eingangsrechnung auswählen.");
    return false;
  }
  return true;
}

}  // namespace

void handleIncomingBatchDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betriebID = 0;
  std::vector<int64_t> ids;
  if (!eingangStapelStart(s, r, w, betriebID, ids)) return;
  ein::IncomingInvoiceRepository::BatchErgebnis e;
  try {
    // Skipped and failed invoices come back as counts in the result; an exception means there is
    // no result to report.
    e = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).BatchDelete(betriebID, ids);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Eingangsrechnungen im Stapel löschen");
  }
  // One entry stands for the whole batch, with no invoice id.
  protokollieren(s, r, "batch_delete", "incoming_invoice", "");
  redirectWithBatchResult(w, r, "/betriebe/incoming", "gelöscht",
                          "übersprungen (bereits gebucht/bezahlt oder nicht mehr vorhanden)", e.Done, e.Skipped,
                          e.Failed, e.Fehler);
}

void handleIncomingBatchBook(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betriebID = 0;
  std::vector<int64_t> ids;
  if (!eingangStapelStart(s, r, w, betriebID, ids)) return;
  const auth::User* u = userFromContext(r);
  ein::IncomingInvoiceRepository::BatchErgebnis e;
  try {
    // 0 stands for no user in the request.
    e = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).BatchBook(betriebID, ids, u ? u->ID : 0);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Eingangsrechnungen im Stapel buchen");
  }
  protokollieren(s, r, "batch_book", "incoming_invoice", "");
  redirectWithBatchResult(w, r, "/betriebe/incoming", "gebucht",
                          "übersprungen (kein Buchungsvorschlag, bereits gebucht/storniert oder Storno ohne Zuordnung)",
                          e.Done, e.Skipped, e.Failed, e.Fehler);
}

}  // namespace kh::web
