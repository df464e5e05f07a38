#pragma once
// What the export and the import of the settings transfer share: the
// column lists of the businesses and their layout, the references that
// travel as natural keys, and the text forms.
#include <boost/json/fwd.hpp>
#include <string>
#include <vector>

#include "backup/einstellungen.h"

namespace kh::backup {

// The 44 master-data columns of a business after `slug`.
extern const std::vector<std::string> kBetriebSpalten;

enum class VerweisArt { Bankkonto, Konto, Kostenstelle };
struct BetriebVerweis {
  const char* attribut;  // natural key in the file
  const char* spalte;    // id column of `betriebe`
  VerweisArt art;
};
extern const std::vector<BetriebVerweis> kBetriebVerweise;

// The 22 layout attributes and the 11 long layout texts (in name order).
extern const std::vector<std::string> kLayoutSpalten;
extern const std::vector<std::string> kLayoutTexte;
extern const std::vector<const char*> kDezimalSpalten;

// Runs a query and gives its rows as maps of column name to text.
std::vector<Zeile> queryStringRows(const db::DB& db, const std::string& sql, const db::Params& params = {});

// The text form of a stored credential entry: texts as they are, true and
// false as "1" and "0", whole numbers as digits, other numbers in their
// shortest plain decimal form, a missing entry as "".
std::string stringAny(const boost::json::value* v);
std::string stringAnyZahl(double d);

}  // namespace kh::backup
