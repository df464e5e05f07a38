#pragma once
// What the GAEB pages share among themselves.
#include <optional>
#include <string>
#include <utility>

#include "betriebe/gaeb/gaeb_lv.h"
#include "betriebe/stamm/betrieb.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// The bill {id} of the current business with that business; otherwise the
// refusal (redirect or 404) is written. The bill comes without its position
// figures (`GaebLV::ZahlenAus` fills them from its items).
std::optional<std::pair<betriebe::GaebLV, betriebe::Betrieb>> gaebLV(Server& s, httpd::Response& w,
                                                                      httpd::Request& r);
// Project choices of the business: "ID", "Label", "CustomerID".
tmpl::List gaebProjekte(Server& s, const betriebe::Betrieb& b);
tmpl::List gaebKundenListe(Server& s);
// "/betriebe/gaeb/{id}".
std::string gaebZiel(int64_t id);

}  // namespace kh::web
