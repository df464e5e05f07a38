/*
 * Shows the audit log: handleGdprList reads the filter from the query, loads one page of entries
 * and hands them to the template together with the filter, its choices and the page links. If the
 * entries cannot be loaded, the request ends with an error answer. If the object types or users
 * cannot be loaded, that is logged and the filter offers no choices.
 */
#include "web/verwaltung/gdpr.h"

#include <algorithm>

#include "auth/service.h"
#include "auth/session.h"
#include "common/log.h"
#include "gdpr/gdpr.h"
#include "httpd/helpers.h"
#include "i18n/i18n.h"
#include "tmpl/describe.h"
#include "users/benutzerlisten.h"
#include "web/anfrage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

std::vector<simpleUser> benutzerListe(Server& s) {
  std::vector<simpleUser> out;
  try {
    for (const auto& u : users::BenutzerNachName(s.DB)) out.push_back({u.ID, u.DisplayName});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Audit-Log, Benutzerauswahl: ") + e.what());
    // Drops users already copied, so the filter does not offer half a list.
    return {};
  }
  return out;
}

}  // namespace

std::vector<gdprPageLink> gdprPageLinks(const gdpr::Filter& f, int64_t page, int64_t totalPages) {
  std::vector<gdprPageLink> out;
  // Escaping keeps a value inside its parameter: "b&c" becomes "b%26c". A user id of 0 means no
  // user filter and leaves the value empty.
  const std::string rest = "&q=" + httpd::queryEscape(f.Query) + "&entity=" + httpd::queryEscape(f.EntityType) +
                           "&user_id=" + (f.UserID > 0 ? std::to_string(f.UserID) : "") +
                           "&date_from=" + httpd::queryEscape(f.DateFrom) + "&date_to=" + httpd::queryEscape(f.DateTo);
  // The window is cut at both ends: page 10 of 20 gives 7 to 13, page 20 of 20 gives 17 to 20.
  // With 0 pages there are no links.
  for (int64_t n = std::max<int64_t>(1, page - 3); n <= std::min(totalPages, page + 3); ++n)
    out.push_back({n, "/gdpr?page=" + std::to_string(n) + rest, n == page});
  return out;
}

void handleGdprList(Server& s, httpd::Request& r, httpd::Response& w) {
  gdpr::Filter f;
  f.Query = ersterWert(r, "q");
  f.EntityType = ersterWert(r, "entity");
  f.UserID = httpd::atoiOder(ersterWert(r, "user_id"), 0);
  f.DateFrom = ersterWert(r, "date_from");
  f.DateTo = ersterWert(r, "date_to");
  f.Page = httpd::atoiOder(ersterWert(r, "page"), 0);
  // The log stores keys, but a user searches for the words he sees, so the text is also translated
  // into the action and object keys whose labels fit it.
  if (!f.Query.empty()) {
    auto keys = i18n::AuditSchluesselZu(f.Query);
    f.QueryAktionen = std::move(keys.Aktionen);
    f.QueryObjekte = std::move(keys.Objekte);
  }

  gdpr::ListResult res;
  try {
    res = s.Gdpr->List(f);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Audit-Log laden");
  }
  std::vector<std::string> typen;
  try {
    typen = s.Gdpr->EntityTypes();
  } catch (const std::exception& e) {
    // the list is shown; only the type filter offers no choices
    log::line(log::kFehler, std::string("Audit-Log, Datensatzarten: ") + e.what());
  }

  const auth::User* u = userFromContext(r);
  PageData data;
  // Built before res and f are moved away below. The page comes from the result, not from the
  // request: with two pages, page=99 shows and marks page 2.
  data["PageLinks"] = tmpl::toValue(gdprPageLinks(f, res.Page, res.TotalPages));
  data["Result"] = tmpl::toValue(std::move(res));
  data["Filter"] = tmpl::toValue(std::move(f));
  data["EntityTypes"] = tmpl::toValue(std::move(typen));
  data["Users"] = tmpl::toValue(benutzerListe(s));
  render(s, w, r, "gdpr_list", std::move(data));
}

}  // namespace kh::web
