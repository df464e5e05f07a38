#pragma once
// Helpers shared by the customer files of this package.
#include <optional>
#include <string>
#include <vector>

#include "betriebe/kunden/kunden.h"
#include "db/db.h"

namespace kh::betriebe::kunden_intern {

// NULL for an empty text, else the text as given.
inline db::Value textOderNull(const std::string& s) {
  if (s.empty()) return db::Value();
  return db::Value(s);
}
inline std::string oderLeer(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// Today's local date "YYYY-MM-DD" and the local time "YYYY-MM-DD HH:MM:SS".
std::string heute();
std::string jetzt();

// " AND " and the condition of the business filter (BetriebFreigabe::sql);
// "" without restriction. mitAlle also admits business 0.
std::string betriebBedingung(const BetriebFilter& f, const std::string& spalte, bool mitAlle = false);

// The SELECT of the customer query up to and including its joins; it
// selects 0 in the place of the list's counts.
std::string kundenAbfrage();
Customer scanCustomer(const db::Row& r);

// Reads one customer address row (id, company, first_name, last_name, street,
// house_number, zip_code, city, country, address_addition, check_status,
// check_note) from column `ab` on.
CustomerAddress scanAdresse(const db::Row& r, size_t ab = 0);

// Cuts a note to 500 characters (499 and "…").
std::string vermerkKuerzen(const std::string& s);

}  // namespace kh::betriebe::kunden_intern

namespace kh::betriebe::kunden_intern {

// The customer number ranges of the businesses (kept behind these two calls
// so that the customer code depends on nothing else of them).
std::string kundennummerZiehen(Numbering* n, int64_t betriebID, const std::string& prefix, int digits);
std::string kundennummerVorschau(Numbering* n, int64_t betriebID, const std::string& prefix, int digits);

// Gives the customer a debitor number inside the running transaction: the
// wanted one, else its present one, else the next free number of the
// debitor range; makes sure the personal account exists. Throws the check's
// message when the number may not be used. vorrat: what the rows of the
// transaction share; anzeigeNeu: the name of a customer created just now in
// the transaction (who has no number yet), instead of reading it.
std::string debitorZuweisen(db::Session& tx, int64_t customerID, const std::string& gewuenscht,
                            ImportVorrat* vorrat = nullptr, const std::string* anzeigeNeu = nullptr);
// The number and the new account of a customer about to be created by a row
// of a run (its name given): the customer is then written with both.
std::pair<std::string, int64_t> debitorVorab(db::Session& tx, const std::string& anzeige, ImportVorrat& vorrat);
// The next number of the run alone, for a customer whose account is made
// later by debitorKontenAnlegen.
std::string debitorNummerVorab(db::Session& tx, ImportVorrat& vorrat);
// The personal accounts of new numbers (number, name of the customer) in one
// statement; their ids in the given order.
std::vector<int64_t> debitorKontenAnlegen(db::Session& tx,
                                          const std::vector<std::pair<std::string, std::string>>& konten,
                                          ImportVorrat& vorrat);
// Throws when the number may not be used for this customer.
void debitorPruefen(db::Session& tx, const std::string& nummer, int64_t customerID);

}  // namespace kh::betriebe::kunden_intern

namespace kh::betriebe::kunden_intern {
// The re-check of one customer's stored addresses inside a running transaction.
BestandErgebnis anschriftenDesKundenPruefen(db::Session& tx, int64_t customerID);
// The same for several customers, in one read per 500 of them.
BestandErgebnis anschriftenDerKundenPruefen(db::Session& tx, const std::vector<int64_t>& kunden);
// The check of an address about to be written for the first time: a is set
// to the values to store (cleaned where the check cleans), the result is
// the note to store with them (none when there is nothing to note). The
// same outcome as writing the address and checking it afterwards.
Pruefvermerk neueAnschriftPruefen(AnschriftZurPruefung& a);
}  // namespace kh::betriebe::kunden_intern
