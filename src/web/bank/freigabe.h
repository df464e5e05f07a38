#pragma once
// Which bank accounts the signed-in user reaches. Bank accounts and their
// statement runs carry no business of their own: a user without business
// restriction reaches all of them; a user restricted to some businesses
// only the accounts tied to one of them (the tie the bank accounts' table
// declares), and with them their runs and lines.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"
#include "web/routen.h"

namespace kh::finance {
struct BankAccount;
}

namespace kh::web {

class Server;

struct BankFreigabe {
  bool Beschraenkt = false;
  std::set<int64_t> Konten;

  bool erlaubt(int64_t bankKontoID) const { return !Beschraenkt || Konten.count(bankKontoID) > 0; }
  // " AND column IN (1, 2)" with the reachable accounts, "" without
  // restriction, " AND 1=0" for none; column is a fixed name of the caller.
  std::string sql(std::string_view spalte) const;
};

// Read once per request and kept on it; throws the repository's error.
const BankFreigabe& bankFreigabe(Server& s, httpd::Request& r);

// The bank account a choice of the given ones (those the user reaches)
// preselects: the only one, else the main bank account of the business the
// request works on, else the active one marked as the default; 0 when none
// of them is. Throws the repository's error.
int64_t vorgewaehltesBankkonto(Server& s, const httpd::Request& r, const std::vector<finance::BankAccount>& konten);

// The bank account of a statement run or line; 0 when the record does not
// exist (the handler answers that).
int64_t bankKontoDesLaufs(Server& s, int64_t importID);
int64_t bankKontoDerZeile(Server& s, int64_t txID);

// Refuses with 403 (and answers) when the request names a bank account, a
// run or a line of an account the user does not reach: the path values
// "id" (an account below /finance/bank-accounts/, a run below
// /finance/bank-import/) and "txId", and with form the fields
// "bank_account_id", "konto", "import_id", "tx_id" and "tx_ids[]".
bool bankZugriffPruefen(Server& s, httpd::Request& r, httpd::Response& w, bool mitFormular);

// Whether the run a post names (import_id: where it goes back to, what it
// books within) is there; one that is not, or what is no run's number, is
// answered 404 and false, rather than changing nothing and going back to
// a run that is none.
bool bankLaufDesFormulars(Server& s, httpd::Request& r, httpd::Response& w);

// The handler behind the check; the variant without form reads the path
// and the query only (for multipart uploads, whose handler reads the body
// itself and checks the account it names).
template <SeitenHandler H>
void bankGeprueft(Server& s, httpd::Request& r, httpd::Response& w) {
  if (bankZugriffPruefen(s, r, w, true)) H(s, r, w);
}
template <SeitenHandler H>
void bankGeprueftOhneFormular(Server& s, httpd::Request& r, httpd::Response& w) {
  if (bankZugriffPruefen(s, r, w, false)) H(s, r, w);
}

}  // namespace kh::web
