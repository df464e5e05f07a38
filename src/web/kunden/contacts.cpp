/*
 * Serves the searchable, paged contact list and its download as a spreadsheet. The list reads
 * search text, type and page from the request, asks the contact store for one page and for the
 * types of the filter, and hands both to the template. If the contacts cannot be read, the same
 * page appears with an explanation and status 500. The export builds its data completely before it
 * sends the first header.
 */
#include "web/kunden/contacts.h"

#include <algorithm>
#include <ctime>

#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "contacts/repository.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "i18n/i18n.h"
#include "listenexport/listenexport.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {


void handleContactsList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string suche = ersterWert(r, "search");
  std::string typ = ersterWert(r, "type");
  int64_t seite = formGanzzahl(ersterWert(r, "page"));
  // A page below 1 becomes the first page.
  if (seite < 1) seite = 1;
  contacts::ListResult res;
  std::string ladefehler;
  try {
    res = s.Contacts->List(suche, typ, seite);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Kontakte laden: ") + e.what());
    ladefehler =
        "Die Kontakte konnten nicht geladen werden. Meist ist die Datenbank nicht auf dem Stand des Programms – bitte "
        "das Update der Datenbank ausführen (kontorbuchhaus -migrate, danach -schema-pruefen; siehe Ordner "
        "„Datenbanken“).";
    const auth::User* u = userFromContext(r);
    // The technical cause is added only for users holding the "*" permission; others see the
    // general text.
    if (u && u->Can("*")) ladefehler += std::string(" Ursache: ") + anzeigeText(e);
    res = contacts::ListResult{};
  }
  std::vector<std::string> typen;
  try {
    // Failing here costs just the choices of the type filter; the list is still shown with its
    // normal status.
    typen = s.Contacts->DistinctTypes();
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Kontaktarten lesen: ") + ex.what());
  }
  PageData d;
  // Must come before the result is moved into the page data below. The link ends in "&" so that
  // further parameters can follow, and search and type are escaped to survive paging.
  d["Pagination"] = paginationVM(res.Page, res.TotalPages, res.Total,
                                 "/contacts?search=" + httpd::queryEscape(suche) + "&type=" + httpd::queryEscape(typ) +
                                     "&");
  d["Result"] = tmpl::toValue(std::move(res));
  d["Search"] = suche;
  d["TypeFilter"] = typ;
  d["Types"] = tmpl::toValue(std::move(typen));
  d["Ladefehler"] = ladefehler;
  // The page with its explanation is still a failure, not a list.
  if (!ladefehler.empty()) d["HTTPStatus"] = int64_t(500);
  render(s, w, r, "contacts_list", std::move(d));
}

void handleContactExport(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string datei;
  try {
    datei = listenexport::WriteExportXLSX(listenexport::exportContactsDedicated(s.DB));
  } catch (const std::exception& e) {
    // Raw errors are passed on rather than shown to the user as text.
    if (errorIsRaw(std::current_exception())) throw;
    httpd::httpError(w, std::string("Export fehlgeschlagen: ") + anzeigeText(e), 500);
    return;
  }
  std::tm tm = uhr::lokal(uhr::jetzt());
  // Ten characters such as "2025-01-31" and the closing zero byte fill the buffer exactly.
  char tag[11];
  std::strftime(tag, sizeof tag, "%Y-%m-%d", &tm);
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", std::string("kontakte_") + tag + ".ods"));
  w.writeHeader(200);
  w.write(datei);
}

}  // namespace kh::web
