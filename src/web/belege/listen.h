#pragma once
// The four lists of sales documents. They share one filter bar, status
// tabs, sortable column heads and paging; filtering, sums and paging run in
// SQL through DocumentRepository::ListFiltered.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

// (sort key, direction): the first "sort" and "dir" values trimmed and
// lower-cased; an unknown key gives ("date", "desc"), otherwise the
// direction is "desc" only when "dir" says exactly that.
std::pair<std::string, std::string> documentListSortParams(const httpd::Values& query);
// One link per sort key: the list path with every current parameter except
// page, sort and dir, and the key with "asc" (or "desc" when the list is
// already sorted ascending by that key).
std::map<std::string, std::string> documentListSortURLs(const std::string& path, const httpd::Values& query,
                                                        const std::string& sort, const std::string& dir);
// The values trimmed, empty ones dropped, in their order.
std::vector<std::string> nonEmptyQueryValues(const std::vector<std::string>& values);

void handleInvoicesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNotesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleOffersList(Server& s, httpd::Request& r, httpd::Response& w);
void handleSelfBillingList(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
