// Every money column of a fresh installation has its bound: the catalogue
// of amount limits that forms, importers and interfaces use comes from the
// schema's DECIMAL columns, and a column that holds money in another type
// (a float, a whole number, a text) would have none.
#include <gtest/gtest.h>

#include <regex>

#include "dbschema/dbschema.h"
#include "pruefung/pruefung.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

// Names that say a column holds money.
const std::regex kGeld(
    "(^|_)(price|amount|total|balance|fee|cost|betrag|preis|saldo|kaution|deposit|limit|rate|wage|salary|"
    "allowance|payout)(_net|_gross|_eur|_level[0-9])?$");

// Columns of such names that are no amounts of a form, with the reason.
const std::map<std::string, std::string> kGanzzahlig = {
    {"booking_totals.amount_cents", "sums of the ledger in whole cents, written by the ledger only"},
    {"bank_import_laeufe.lines_total", "the number of lines of an import run, no amount"},
};

void walk(const db::DB& db, const std::string& dialekt) {
  int dezimal = 0;
  for (const auto& [tabelle, t] : dbschema::Introspect(db, dialekt)) {
    for (const auto& c : t.Columns) {
      const std::string wo = tabelle + "." + c.Name;
      if (c.Class == "decimal") {
        ++dezimal;
        const schema::Dezimal d = schema::Dezimalspalte(tabelle, c.Name);
        EXPECT_EQ(d.Stellen, c.Prec) << wo << " (" << c.RawType << ")";
        EXPECT_EQ(d.Nachkomma, c.Scale) << wo << " (" << c.RawType << ")";
        EXPECT_GT(schema::Hoechstbetrag(tabelle, c.Name), 0) << wo;
        continue;
      }
      EXPECT_NE(c.Class, "float") << wo << " holds a number without a bound of its own (" << c.RawType << ")";
      if (std::regex_search(c.Name, kGeld) && (c.Class == "int" || c.Class == "text" || c.Class == "varchar") &&
          !kGanzzahlig.count(wo))
        ADD_FAILURE() << wo << " looks like money but is " << c.RawType << ": no amount limit applies to it";
    }
  }
  EXPECT_GT(dezimal, 200);
}

TEST(Betragsspalten, JedeGeldspalteHatIhreGrenzeSQLite) {
  testutil::SQLiteScratch s;
  pruefung::Install(s.db);
  walk(s.db, "sqlite");
}

TEST(Betragsspalten, JedeGeldspalteHatIhreGrenzeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_betragsspalten", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  walk(m.db, "mariadb");
}

}  // namespace
}  // namespace kh
