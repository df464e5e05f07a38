#pragma once
// The page "Datenschutz & Audit": the audit log, newest first, 50 rows a
// page, filtered by search text, object type, user and date range.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::gdpr {
struct Filter;
}

namespace kh::web {

class Server;

void handleGdprList(Server& s, httpd::Request& r, httpd::Response& w);

// One user of the user filter.
struct simpleUser {
  int64_t ID = 0;
  std::string DisplayName;
};
BOOST_DESCRIBE_STRUCT(simpleUser, (), (ID, DisplayName))

// One page link of the list.
struct gdprPageLink {
  int64_t Page = 0;
  std::string URL;
  bool Active = false;
};
BOOST_DESCRIBE_STRUCT(gdprPageLink, (), (Page, URL, Active))

// The links around the current page (three before, three after, within 1
// to totalPages), each carrying every filter value.
std::vector<gdprPageLink> gdprPageLinks(const gdpr::Filter& f, int64_t page, int64_t totalPages);

}  // namespace kh::web
