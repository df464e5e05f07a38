#pragma once
// Who may touch a record, declared once per table. Every table of the
// installation says here which kind it is:
//  - owned by a business: through its own column, or through its parent
//    row's business (an item through its document). A user restricted to
//    some businesses reads and changes only the rows of those businesses;
//    a row without business follows the table's rule for such rows.
//  - shared master data used in daily work (customers, contacts, articles):
//    every user of a business may read and change it; deleting or retiring
//    a record that another business's records use is refused to a user
//    restricted to some businesses.
//  - installation-wide configuration (global settings, chart of accounts,
//    units, customer groups, cost centres, businesses themselves, users and
//    roles): changed only by a user without business restriction.
//  - the program's own records (sessions, the audit log, locks, schema
//    versions): written by the program for every user, never edited as a
//    record by a page.
// The access checks of the pages, the business statements of the record
// kinds the routes name, the option lists and the lists' SQL conditions
// read their rule from here; a table without a declaration fails the test
// that compares this table with the installation's reference structure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kh::schema {

enum class Datenart { Betrieb, Stamm, Einrichtung, Intern };

// What a business-owned row without a business (NULL or 0) is.
enum class OhneBetrieb {
  Geteilt,           // shared by every business: read and changed by all
  NurLesen,          // read by every business, changed only without restriction
  NurUnbeschraenkt,  // reached only by users without restriction
};

struct Tabellenart {
  std::string_view tabelle;
  Datenart art;
  // Betrieb: the column that names the business ("id" for the businesses
  // themselves), or empty when the parent row's business is the row's.
  std::string_view betriebSpalte;
  // The column naming the parent row and the parent's table: the business of
  // a child without a column of its own, or the master record a child of the
  // master data belongs to.
  std::string_view elternSpalte;
  std::string_view elternTabelle;
  OhneBetrieb ohne = OhneBetrieb::Geteilt;
  // Stamm: statements yielding the businesses whose records use one record
  // ("?" is its id, repeated as often as the statement has placeholders).
  std::vector<std::string_view> nutzung;
  // Einrichtung: the condition under which a user restricted to some
  // businesses may pick a row (in an option list, in a form), given the
  // alias of the row and the list of his businesses as SQL ("2, 5", or
  // "NULL" for none); none: every row is everybody's to pick.
  std::string (*auswahl)(const std::string& alias, const std::string& ids) = nullptr;
  // Einrichtung: the rows that daily work of any user adds or changes along
  // with shared master data or the program's own bookkeeping (the personal
  // account a customer's debitor number gets, the lock of the number
  // range), as a condition on the row under the alias "{a}"; empty: none.
  std::string_view alltag;
};

// Every declaration, ordered by table.
const std::vector<Tabellenart>& Tabellenarten();
// The declaration of a table; nullptr for a table without one.
const Tabellenart* TabellenartVon(std::string_view tabelle);
// The declaration, or kh::Error "Tabelle ohne Datenart: ..." (a fault of the
// program, found by the tests).
const Tabellenart& ArtDerTabelle(std::string_view tabelle);

// The statement yielding the business of one row of a business-owned table
// by its `id` (a parent's business through the chain of parents, a row
// without parent giving NULL); throws kh::Error for a table that is not
// business-owned or has no single id.
std::string BetriebAbfrage(std::string_view tabelle);

// The SQL expression of a row's business for a list query over the table
// under the alias ("w.`betrieb_id`"); for a child without its own column, a
// sub-select over its parents. Throws kh::Error for other kinds.
std::string BetriebAusdruck(std::string_view tabelle, std::string_view alias);

// The condition a list or option list of the table takes for a caller
// allowed exactly `ids` (restricted) or every business: "1=1" without
// restriction; otherwise the rows of the allowed businesses, plus the rows
// without business the table's rule lets every business read. The ids are
// integers written as numbers, so the condition needs no parameters.
std::string BetriebBedingung(std::string_view tabelle, std::string_view alias, bool beschraenkt,
                             const std::vector<int64_t>& ids);

// A statement over one row by its `id` ("?") whose single value is 1 when a
// user restricted to `ids` may read or pick the row (AuswahlBedingung), 0 or
// NULL when not; no row when there is none. For every business-owned table,
// also those whose rows are tied to several businesses (bank accounts), and
// for an installation-wide table that declares its condition.
std::string ZeileErlaubtAbfrage(std::string_view tabelle, const std::vector<int64_t>& ids);

// Whether what a user restricted to some businesses may pick of the table
// is limited: a business-owned table, or one that declares its condition.
bool AuswahlBeschraenkt(const Tabellenart& t);

// The condition of the rows of the table a caller allowed exactly `ids`
// (restricted) or every business may pick, under the alias: the business
// condition of a business-owned table (BetriebBedingung), the declared one
// of an installation-wide table, "1=1" for every other table and without
// restriction. Its value is NULL or 0 for a row he may not pick.
std::string AuswahlBedingung(std::string_view tabelle, std::string_view alias, bool beschraenkt,
                             const std::vector<int64_t>& ids);

// The statement yielding the ids among `anzahl` placeholders ("?") that
// name a row of the table which a user restricted to `ids` may not pick:
// one statement for every id of a form that names the table.
std::string NichtWaehlbarAbfrage(std::string_view tabelle, const std::vector<int64_t>& ids, size_t anzahl);

// The same for the rows such a user may not change (a form that saves the
// row of that id): of a business-owned table those of other businesses and
// the rows without business the table does not share; every row of an
// installation-wide table or the program's own; none of master data.
std::string NichtAenderbarAbfrage(std::string_view tabelle, const std::vector<int64_t>& ids, size_t anzahl);

// The tables a column of that name refers to, wherever it stands: by the
// foreign keys of the installation's reference structure and the parent
// columns declared here. Empty for a name that refers to none; more than
// one when the name means different tables in different places.
const std::vector<std::string>& VerweisTabellen(std::string_view spalte);

// The tie of a row of a business-owned table under the alias to the
// businesses of an SQL list (`ids`: a column of an outer query such as
// "bt.`id`", or a sub-select), for statements that group rows by business
// (the default bank account of each business). Throws kh::Error for other
// kinds.
std::string BindungAn(std::string_view tabelle, std::string_view alias, std::string_view ids);

// Whether a restricted user may change a row of the table whose business is
// `betrieb` (0 for none), given the allowed ids: the row's business must be
// allowed; a row without business only where the table shares such rows.
// Installation-wide tables are never changed by a restricted user; master
// data always may be (its deletion asks the uses).
bool BeschraenktAenderbar(const Tabellenart& t, int64_t betrieb, const std::vector<int64_t>& ids);
// Whether a restricted user may read it (a row without business also where
// the table lets every business read such rows).
bool BeschraenktLesbar(const Tabellenart& t, int64_t betrieb, const std::vector<int64_t>& ids);

// The condition of the rows of an installation-wide table that daily work
// adds or changes (Tabellenart::alltag) under the alias; "1=0" for a table
// that declares none.
std::string AlltagBedingung(std::string_view tabelle, std::string_view alias);

// The refusal of a change to installation-wide configuration by a user
// restricted to some businesses.
inline constexpr const char* kEinrichtungNurUnbeschraenkt =
    "Diese Einstellung gilt für alle Betriebe und kann nur von einem Benutzer ohne Betriebsbeschränkung geändert "
    "werden.";

}  // namespace kh::schema
