#pragma once
// Small services of the bank pages that other page areas call, and the VAT
// defaults the booking forms of the import list start with.
#include <cstdint>
#include <map>
#include <string>

namespace kh::web {

class Server;

// "<number> <name>" of the ledger account, "#<id>" when it cannot be read,
// "" for an id of 0 or below.
std::string kontoBezeichnung(Server& s, int64_t accountID);

// The active rate above 0 valid today, default rates first, then the
// highest; 19 when there is none.
double bankImportStandardSatz(Server& s);
// The active account of the setting "vat_default_account_id", else the
// lowest-numbered active VAT account of the plain domestic kind; 0 when
// there is none.
int64_t bankImportDefaultVatAccountID(Server& s);
// "paypal" when the run's bank account is a PayPal account, else "bank";
// each run is read once per cache.
std::string bankImportKanal(Server& s, int64_t importID, std::map<int64_t, std::string>& cache);

}  // namespace kh::web
