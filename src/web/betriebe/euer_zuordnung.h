#pragma once
// The EÜR line of the expense accounts of a business: the tab of the
// business form and the separate mapping page.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "httpd/http.h"

#include "betriebe/stamm/euer_zeilen.h"

namespace kh::betriebe {
BOOST_DESCRIBE_STRUCT(euerCategory, (), (Key, Line, Label))
}

namespace kh::web {

class Server;

using betriebe::euerCategories;
using betriebe::euerCategory;
using betriebe::euerZeilenText;

struct euerAccountRow {
  int64_t ID = 0;
  std::string AccountNumber, Name, AccountType, TypeBadge, SelectedKey, SelectedLabel;
};
BOOST_DESCRIBE_STRUCT(euerAccountRow, (), (ID, AccountNumber, Name, AccountType, TypeBadge, SelectedKey, SelectedLabel))

std::vector<euerAccountRow> euerMappableAccounts(Server& s, int64_t betriebID);
// Which years a change of the mapping reaches, said before saving; empty
// while no fiscal year is closed.
std::string euerGeltungsHinweis(Server& s);
void saveEuerMappingAll(Server& s, int64_t betriebID, const std::map<int64_t, std::string>& zuordnung);

void handleEuerMappingSaveAll(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuerMappingList(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuerMappingSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuerMappingApplyDefault(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuerMappingApplyNew(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
