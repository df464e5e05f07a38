#pragma once
// What an option list (a picker, a datalist) offers a user restricted to
// some businesses, and what a form of such a user may name: the rows of
// each table as its declaration (schema/datenarten.h) allows them, for bank
// accounts, PayPal accounts, warehouses, employees and every other
// business-owned table alike. A posted id outside them is refused, whatever
// the page offered.
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::betriebe {
struct BetriebFreigabe;
}

namespace kh::web {

class Server;

// The ids of the table's rows the caller may use; nullopt without
// restriction (everything). One statement per call: a list asks once.
// Throws the database's error.
std::optional<std::set<int64_t>> nutzbareIDs(Server& s, const httpd::Request& r, std::string_view tabelle);

// Keeps the rows of a list the caller may use (unchanged without restriction).
template <class T, class IdVon>
void nurNutzbare(const std::optional<std::set<int64_t>>& ids, std::vector<T>& zeilen, IdVon idVon) {
  if (!ids) return;
  std::erase_if(zeilen, [&](const T& z) { return !ids->count(idVon(z)); });
}

// Keeps the rows of a picker's list the caller may pick from the table:
// nutzbareIDs and nurNutzbare in one (one statement; unchanged without
// restriction). Throws the database's error.
template <class T, class IdVon>
void nurWaehlbare(Server& s, const httpd::Request& r, std::string_view tabelle, std::vector<T>& zeilen, IdVon idVon) {
  nurNutzbare(nutzbareIDs(s, r, tabelle), zeilen, idVon);
}

// Whether the posted id (0 or less: nothing chosen; a row that does not
// exist is for the handler to answer) names a row the caller may use; when
// not, the answer is 403 "Keine Berechtigung für diesen Betrieb." and false.
// A failed check answers 500 and is false.
bool auswahlErlaubt(Server& s, httpd::Response& w, const httpd::Request& r, std::string_view tabelle, int64_t id);

// The ledger accounts a restricted user neither sees nor books on: those
// offered only to other businesses and those of bank accounts tied only to
// other businesses (the declaration of the chart of accounts). Empty
// without restriction: the chart's own pages, where accounts are
// administered for every business. Throws the database's error.
std::set<int64_t> fremdeSachkontenDesBenutzers(Server& s, const httpd::Request& r);
// Those, and whoever asks, the accounts kept for businesses other than the
// one the request works on: what its pickers, bookings and reports leave
// out. Throws the database's error.
std::set<int64_t> fremdeSachkonten(Server& s, const httpd::Request& r);
// The same for the record of one business a picker is for (its accounts,
// whoever asks): those kept for other businesses; empty for business 0.
std::set<int64_t> fremdeSachkontenFuer(Server& s, int64_t betrieb);

// The table whose rows a field of a request names, for the field sent to
// `pfad`: a name declared in auswahl.cpp (form names that are no column, a
// name that means another table in one area, the record of a save form
// without id in its address), else the one table a column of that name
// refers to wherever it stands (schema::VerweisTabellen), else the naming
// rules of the forms ("..._bank_account_id" a bank account, "..._account_id"
// a ledger account, "..._betrieb_id" a business, "..._customer_id" a
// customer, "..._contact_id" a contact). "name[]" and "names" (a list of
// ids) are read as "name". Empty `tabelle` when the field names no
// record; `mehrdeutig` when its name means several tables and no
// declaration says which.
struct Feldverweis {
  std::string tabelle;
  bool mehrdeutig = false;
  bool aendert = false;  // the record a save form changes (its "id")
};
Feldverweis feldTabelle(std::string_view feld, std::string_view pfad);

// Whether a field's name names businesses, one or a list of them: "betrieb",
// "betriebe", "…betrieb_id", "…betrieb_ids", "…_betriebe" ("name[]" read as
// "name"). The one rule every check of the businesses a request names reads:
// a form that binds a record to businesses is refused beyond the user's own,
// whatever the field's name among these.
bool betriebsfeldName(std::string_view feld);

// Whether every record id the request names (its query, and the form of a
// POST or PUT, each value read as the handlers read it, lists separated by
// commas) in a field of a table whose picks are limited is one the caller
// may pick, and the record a save form changes one he may change, given
// his businesses; false when one is not. Without
// restriction true, no statement. One statement per table named. Throws the
// database's error.
bool angefragteIDsWaehlbar(Server& s, httpd::Request& r, const betriebe::BetriebFreigabe& f);

}  // namespace kh::web

namespace kh::finance {
struct Account;
struct BankAccount;
}  // namespace kh::finance

namespace kh::betriebe {
struct TaxRateRow;
}

namespace kh::web {

// The ledger accounts a picker offers the caller (only active ones when
// asked), without fremdeSachkonten; and the bank accounts of both kinds the
// caller may use. Throw the repository's error.
std::vector<finance::Account> sachkontenZurWahl(Server& s, const httpd::Request& r, bool nurAktive);
// The ledger accounts of a form that chooses its business among the user's
// (a PayPal account, a rule of the bank import, the lines of a statement):
// those of all his businesses (without fremdeSachkontenDesBenutzers), as
// the save checks them against the business chosen.
std::vector<finance::Account> sachkontenSeinerBetriebeZurWahl(Server& s, const httpd::Request& r, bool nurAktive);
std::vector<finance::BankAccount> bankkontenZurWahl(Server& s, const httpd::Request& r);

// The VAT rates valid on the day that a picker offers: those the caller may
// use (the rates for all businesses and his businesses' own), or those of a
// record of one business (`betrieb`, 0 for a record of none: the rates for
// all). Throw the repository's error.
std::vector<betriebe::TaxRateRow> steuersaetzeZurWahl(Server& s, const httpd::Request& r, const std::string& datum);
std::vector<betriebe::TaxRateRow> steuersaetzeFuer(Server& s, int64_t betrieb, const std::string& datum);

}  // namespace kh::web
