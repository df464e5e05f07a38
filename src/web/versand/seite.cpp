// The shipping page: the tab choice, the view data every tab gets and the
// carrier connection list.
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {

std::string shippingTab(httpd::Request& r) {
  const std::string t = ersterWert(r, "tab");
  if (t == "create" || t == "carriers" || t == "settings" || t == "anschriften") return t;
  return "shipments";
}

void handleShippingPage(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData d;
  d["Tab"] = shippingTab(r);
  d["Success"] = ersterWert(r, "success");
  d["Error"] = ersterWert(r, "error");
  d["Warning"] = ersterWert(r, "warning");
  render(s, w, r, "betriebe_shipping", std::move(d));
}

}  // namespace kh::web
