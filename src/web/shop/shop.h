#pragma once
// The shop connection pages: list with the sync state, form for new and
// existing connections, connection test, order statuses read from the shop,
// deletion, the hand-started sync tasks, and the removal of a customer's
// shop link.
#include <cstdint>
#include <string>
#include <vector>

#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::shop {
struct Connection;
}

namespace kh::web {

class Server;

void handleShopList(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopTest(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopRefreshStatuses(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopCustomerUnlink(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopSync(Server& s, httpd::Request& r, httpd::Response& w);
// The open notes of a connection that ask the user to act, and marking one done.
void handleShopHinweise(Server& s, httpd::Request& r, httpd::Response& w);
void handleShopHinweisErledigt(Server& s, httpd::Request& r, httpd::Response& w);

// The interval of the form (value and unit "min" or "h") in whole minutes:
// unreadable or 0 or less 60, then kept within 5 to 10080.
int64_t syncIntervallAusFormular(const std::string& wert, const std::string& einheit);

// The connections as the partial "betriebe_shop_sync" reads them, with
// their display-only state.
tmpl::Value shopVerbindungenWert(std::vector<shop::Connection> connections);
// The connections of a business (0: of every business the request may see)
// with their display-only state, for the partial. Throws kh::Error.
std::vector<shop::Connection> shopVerbindungenLaden(Server& s, const httpd::Request& r, int64_t betriebID);

}  // namespace kh::web
