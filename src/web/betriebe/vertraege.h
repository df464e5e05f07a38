#pragma once
// The contracts of the business form: saving, deleting, booking.
#include <string>

#include "betriebe/vertraege/vertraege.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

betriebe::ContractInput contractValuesFromRequest(httpd::Request& r);
// What of the contract form cannot be stored as typed, every field held to
// its column's rule (a date that does not exist, a number that is none, a
// VAT rate beyond 100 %, an IBAN with a wrong check sum, a vehicle or
// premise that does not exist), as a German message naming each field by
// the page's label; "" when all fits, and then the days of `in` in their
// stored form.
// The refusal of a contract's form ("" when it is taken), its figures read
// into `in`; the vehicle, premise and account it names are those of the
// business `betrieb`.
std::string vertragFormularFehler(Server& s, httpd::Request& r, betriebe::ContractInput& in, int64_t betrieb);
// The contract's VAT rate on a date: 0 for insurances and "free", the
// stored rate for "custom", else the business's rate of the key.
double contractRate(Server& s, const betriebe::Contract& c, const std::string& date);

// The fields of a contract form as page data ("Title", "ContractType", ...).
tmpl::Map vertragFormWerte(const betriebe::ContractInput& in);

// The vehicles and premises of the business ("Vehicles",
// "PremisesForContract"), then every entry of the data, which wins.
tmpl::Map contractFormContext(Server& s, int64_t betriebID, tmpl::Map data);

void handleContractNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleContractCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleContractEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleContractUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleContractSaveUnified(Server& s, httpd::Request& r, httpd::Response& w);
void handleContractDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleContractBook(Server& s, httpd::Request& r, httpd::Response& w);
void handleContractBookDue(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
