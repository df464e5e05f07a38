#pragma once
// The bank account pages: the list with balances (opening it tidies the
// links between bank and ledger accounts), creating and editing an account.
#include <string>

#include "httpd/http.h"

namespace kh::finance {
struct Account;
}

namespace kh::web {

class Server;

void handleBankAccountsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankAccountNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankAccountCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankAccountEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankAccountUpdate(Server& s, httpd::Request& r, httpd::Response& w);
// Books an opening balance that stands outside the ledger, once.
void handleBankAccountBookOpeningBalance(Server& s, httpd::Request& r, httpd::Response& w);

// Whether the ledger account is offered in the picker of the account form:
// an active asset account named "bank" or "giro", or numbered 12xx, 17xx or
// 18xx.
bool bankChartAccountEligible(const finance::Account& a);

}  // namespace kh::web
