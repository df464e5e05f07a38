/*
 * Checks and rebuilds tables of kept sums with SQL put together from the caller's names and
 * `quelle`. Names and query go into the statements as they are, so they must come from code, not
 * from input.
 */
#include "db/summentabelle.h"

namespace kh::db {

namespace {

std::string spaltenListe(const std::vector<std::string>& spalten, const std::string& vor = "") {
  std::string out;
  for (const auto& s : spalten) out += (out.empty() ? "" : ", ") + vor + "`" + s + "`";
  return out;
}

}  // namespace

std::string centSQL(const DB& db, const std::string& spalte) {
  const std::string s = "`" + spalte + "`";
  // The cast cuts off decimals, so rounding comes first: 0.29 * 100 can be 28.999999999999996,
  // which would become 28.
  return db.isSQLite() ? "CAST(round(" + s + " * 100) AS INTEGER)" : "ROUND(" + s + " * 100)";
}

int64_t summenAbweichungen(const DB& db, const std::string& tabelle, const std::vector<std::string>& schluessel,
                           const std::vector<std::string>& werte, const std::string& quelle) {
  // Both sides in one list, the kept values negated: a key whose values do
  // not come to zero differs.
  std::string haben;
  for (const auto& w : werte) haben += (haben.empty() ? "" : " OR ") + std::string("SUM(`") + w + "`) <> 0";
  const std::string keys = spaltenListe(schluessel);
  // UNION ALL keeps equal rows, which a plain UNION would merge. A key with 500 from `quelle` and
  // 500 kept sums to 0; kept as 450 it leaves 50 and counts once.
  return db
      .queryRow("SELECT COUNT(*) FROM (SELECT `" + schluessel.front() + "` FROM (" + quelle + " UNION ALL SELECT " +
                keys + ", " + spaltenListe(werte, "-") + " FROM `" + tabelle + "`) u GROUP BY " + keys + " HAVING " +
                haben + ") d")
      .get<int64_t>(0);
}

void summenNeuAufbauen(const DB& db, const std::string& tabelle, const std::vector<std::string>& schluessel,
                       const std::vector<std::string>& werte, const std::string& quelle) {
  db.transaction([&](Tx& tx) {
    // Emptying first also removes keys that `quelle` no longer gives.
    tx.exec("DELETE FROM `" + tabelle + "`");
    tx.exec("INSERT INTO `" + tabelle + "` (" + spaltenListe(schluessel) + ", " + spaltenListe(werte) + ") " + quelle);
  });
}

}  // namespace kh::db
