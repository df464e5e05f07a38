#pragma once
// The row of status tabs above the document lists (invoices, self-billing
// credit notes, offers, delivery notes): one tab per group of document
// states with its count for the current business and a link to the list
// filtered to that group, the page's other filters kept.
#include <boost/describe/class.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::db {
class DB;
}  // namespace kh::db

namespace kh::betriebe {
struct BelegGruppe;
}  // namespace kh::betriebe

namespace kh::web {

class Server;

// One tab as the partial "statusreiter" draws it.
struct statusReiter {
  std::string Label;
  int64_t Anzahl = 0;
  std::string Link;
  bool Aktiv = false;
  bool Warn = false;
};
BOOST_DESCRIBE_STRUCT(statusReiter, (), (Label, Anzahl, Link, Aktiv, Warn))

// The tabs of a document type in their fixed order; empty (and no query)
// for a type without tabs. betriebID 0 counts over all businesses. Never
// fails: a failed count is logged and shows 0.
std::vector<statusReiter> belegStatusReiter(Server& srv, httpd::Request& r, std::string_view docType, int64_t betriebID,
                                            std::string_view basePath, std::string_view filterParam);
std::vector<statusReiter> belegStatusReiter(const db::DB& db, httpd::Request& r, std::string_view docType,
                                            int64_t betriebID, std::string_view basePath, std::string_view filterParam);
// The same tabs from counts already read: the groups of one business
// (DocumentListResult::Gruppen), or the count per status.
std::vector<statusReiter> belegStatusReiter(const std::vector<betriebe::BelegGruppe>& gruppen, httpd::Request& r,
                                            std::string_view docType, std::string_view basePath,
                                            std::string_view filterParam);
std::vector<statusReiter> belegStatusReiter(const std::map<std::string, int64_t>& anzahl, httpd::Request& r,
                                            std::string_view docType, std::string_view basePath,
                                            std::string_view filterParam);

}  // namespace kh::web
