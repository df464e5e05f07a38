#pragma once
// The chart of accounts pages: the list in five tabs with balances and
// booking counts, creating, deleting and editing an account.
#include <string>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleFinanceAccounts(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceAccountNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceAccountCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceAccountDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceAccountEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceAccountUpdate(Server& s, httpd::Request& r, httpd::Response& w);

// "asset", "liability", "other", "debitor" or "kreditor": a number from
// 10000 to 69999 is a debtor, 70000 to 99999 a creditor, else the type.
std::string accountTabKey(const std::string& nummer, const std::string& typ);
// "SKR03", "SKR04" or "".
std::string kontenrahmenBezeichnung(Server& s);

}  // namespace kh::web
