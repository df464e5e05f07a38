/*
 * Asks the database for a statement's plan and turns each unwanted read into a piece of text, so
 * that an empty result means nothing was found. The plans name a table by its alias, so the
 * statement's text is searched first for the names of the given tables, and plan rows are matched
 * against those. SQLite and MariaDB describe plans differently, and each check therefore has a
 * branch for either engine. Table names should be given in lower case, because names from the plan
 * are lowered before the lookup.
 */
#include "testutil/plaene.h"

#include <cctype>
#include <cmath>

#include "common/strings.h"

namespace kh::testutil {

// n must be at least 1: the recursive form gives row 1 before it tests the limit. For n = 3 it
// stops after 3, since 3 < 3 fails.
std::string zaehlerSQL(const db::DB& db, int64_t n) {
  if (db.isMariaDB()) return "(SELECT seq AS i FROM seq_1_to_" + std::to_string(n) + ") s";
  return "(WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < " + std::to_string(n) +
         ") SELECT i FROM z) s";
}

// MariaDB reads || as a logical OR in its default mode, hence CONCAT there.
std::string verkettetSQL(const db::DB& db, const std::string& a, const std::string& b) {
  return db.isMariaDB() ? "CONCAT(" + a + ", " + b + ")" : "(" + a + " || " + b + ")";
}

bool beginntMitWort(std::string_view sql, std::initializer_list<std::string_view> woerter) {
  size_t i = sql.find_first_not_of(" \t\r\n");
  // A leading comment (db/als_text.h) is not the statement's first word.
  while (i != std::string_view::npos && sql.compare(i, 2, "/*") == 0) {
    // A comment that is never closed sets i to npos, which ends the loop and gives false.
    const size_t e = sql.find("*/", i + 2);
    i = e == std::string_view::npos ? e : sql.find_first_not_of(" \t\r\n", e + 2);
  }
  if (i == std::string_view::npos) return false;
  // The words must be given in upper case, as only the statement's side is converted. The
  // character after the word must not be a letter or digit: WITH matches "with(" but not
  // "without".
  for (auto w : woerter)
    if (sql.size() - i >= w.size() && toUpper(std::string(sql.substr(i, w.size()))) == w &&
        (sql.size() - i == w.size() || !std::isalnum(static_cast<unsigned char>(sql[i + w.size()]))))
      return true;
  return false;
}

std::map<std::string, std::string> namenDerTabellen(const std::string& sql, const std::set<std::string>& tabellen) {
  std::map<std::string, std::string> out;
  // Words that may directly follow a table name; without this list "`t` WHERE" would record
  // "where" as an alias of t.
  static const std::set<std::string> keinAlias = {"where", "join", "left", "inner", "on", "set", "order", "group",
                                                  "limit", "union", "values", "as", "using", "cross", "force",
                                                  "indexed", "not", "straight_join"};
  // Reads the next word in lower case and moves i past it; the result is empty when punctuation
  // follows, as in "`t`.`id`".
  const auto wort = [&](size_t& i) {
    while (i < sql.size() && sql[i] == ' ') ++i;
    size_t e = i;
    while (e < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_')) ++e;
    std::string w = toLower(sql.substr(i, e - i));
    i = e;
    return w;
  };
  for (const auto& t : tabellen) {
    // With the backquotes included, a table name is not found inside a longer one. "`t` AS b"
    // gives the entries t and b, both pointing to t.
    const std::string zitat = "`" + t + "`";
    for (size_t at = sql.find(zitat); at != std::string::npos; at = sql.find(zitat, at + 1)) {
      out[t] = t;
      size_t i = at + zitat.size();
      std::string alias = wort(i);
      if (alias == "as") alias = wort(i);
      if (!alias.empty() && !keinAlias.count(alias)) out[alias] = t;
    }
    // Unquoted, as a few statements write it.
    for (size_t at = sql.find(" " + t + " "); at != std::string::npos; at = sql.find(" " + t + " ", at + 1)) out[t] = t;
  }
  return out;
}

std::string LesenOhneIndex(
    const db::DB& db, const std::string& sql, const db::Params& p, const std::set<std::string>& tabellen,
    int64_t hoechstens,
    const std::function<bool(const std::string& tabelle, const std::string& art, const std::string& index)>& erlaubt,
    bool ausfuehren) {
  const auto namen = namenDerTabellen(sql, tabellen);
  if (namen.empty()) return "";
  std::string out;
  if (db.isSQLite()) {
    const db::Rows plan = db.query("EXPLAIN QUERY PLAN " + sql, p);
    // Needs a pass of its own: a sort anywhere in the plan must read its whole input before LIMIT
    // can cut, so it withdraws the exception for every scan.
    bool sortiert = false;
    for (const auto& r : plan) sortiert |= r.get<std::string>(3).find("TEMP B-TREE") != std::string::npos;
    const bool begrenzt = toUpper(sql).find(" LIMIT ") != std::string::npos && !sortiert;
    for (const auto& r : plan) {
      const std::string d = r.get<std::string>(3);
      if (d.rfind("SCAN ", 0) != 0 || begrenzt) continue;
      // Cuts the name out of the plan text: "SCAN b USING INDEX x" has its next space at 6, so one
      // character from position 5 is taken, "b". A scan that runs through an index is reported as
      // well.
      std::string name = d.substr(5, d.find(' ', 5) == std::string::npos ? std::string::npos : d.find(' ', 5) - 5);
      if (namen.count(toLower(name))) out += d + "; ";
    }
    return out;
  }
  // ANALYZE really executes the statement, so it is used only for reading ones; an UPDATE would
  // change the test's data.
  const bool lesend = beginntMitWort(sql, {"SELECT", "WITH"});
  const bool gelesen = lesend && (ausfuehren || toUpper(sql).find(" LIMIT ") != std::string::npos);
  for (const auto& r : db.query((gelesen ? "ANALYZE " : "EXPLAIN ") + sql, p)) {
    const std::string tabelle = toLower(r.at("table").isNull() ? "" : r.at("table").asString());
    const std::string art = r.at("type").isNull() ? "" : r.at("type").asString();
    const std::string index = r.at("key").isNull() ? "" : r.at("key").asString();
    // With a rowid filter the server writes "rows (share%)": the rows are the leading number.
    const char* spalte = gelesen ? "r_rows" : "rows";
    // r_rows is an average per loop and may be a fraction, so 2.50 becomes 3. It is null for a
    // part that never ran, which counts as 0.
    const int64_t zeilen = r.at(spalte).isNull() ? 0 : std::llround(std::stod(r.at(spalte).asString()));
    // const, system and eq_ref find at most one row per lookup. With the default limit 1000 rows
    // pass and 1001 are reported. erlaubt gets the name from the plan, which is the alias where
    // the statement gives one.
    if (namen.count(tabelle) && art != "const" && art != "eq_ref" && art != "system" && zeilen > hoechstens &&
        !(erlaubt && erlaubt(tabelle, art, index)))
      out += tabelle + " " + art + " " + index + " (" + std::to_string(zeilen) + " Zeilen); ";
  }
  return out;
}

std::string NichtAusDemIndex(const db::DB& db, const std::string& sql, const db::Params& p,
                             const std::set<std::string>& tabellen) {
  const auto namen = namenDerTabellen(sql, tabellen);
  std::string out;
  if (db.isSQLite()) {
    for (const auto& r : db.query("EXPLAIN QUERY PLAN " + sql, p))
      if (const std::string d = r.get<std::string>(3); d.find("TEMP B-TREE") != std::string::npos) out += d + "; ";
    // The cursors on the tables' own rows (opened on their root pages), and
    // whatever reads a row through them; a deferred seek is done only by
    // such a read.
    std::set<int64_t> wurzeln;
    // An index has a root page of its own, so these page numbers tell cursors on table rows from
    // cursors on an index.
    for (const auto& t : tabellen)
      for (const auto& r : db.query("SELECT `rootpage` FROM `sqlite_master` WHERE `type` = 'table' AND `name` = ?", {t}))
        wurzeln.insert(r.get<int64_t>(0));
    std::set<int64_t> zeiger;
    static const std::set<std::string> lesend = {"Column", "Rowid", "SeekRowid", "NotExists"};
    // The columns used are opcode, p1 and p2. With root page 5 in wurzeln, "OpenRead 0 5" marks
    // cursor 0, and a later "Column 0 2" is reported, while the same read on an index cursor is
    // not. The single pass relies on a cursor's OpenRead being listed before its reads.
    for (const auto& r : db.query("EXPLAIN " + sql, p)) {
      const std::string op = r.get<std::string>(1);
      const int64_t p1 = r.get<int64_t>(2), p2 = r.get<int64_t>(3);
      if (op == "OpenRead" && wurzeln.count(p2)) zeiger.insert(p1);
      if (lesend.count(op) && zeiger.count(p1)) out += op + " " + std::to_string(p1) + " " + std::to_string(p2) + "; ";
    }
    return out;
  }
  for (const auto& r : db.query("EXPLAIN " + sql, p)) {
    const std::string tabelle = toLower(r.at("table").isNull() ? "" : r.at("table").asString());
    const std::string extra = r.at("Extra").isNull() ? "" : r.at("Extra").asString();
    // Tested before the table filter, so a sort or temporary table counts even on a derived table.
    if (extra.find("filesort") != std::string::npos || extra.find("temporary") != std::string::npos)
      out += tabelle + " " + extra + "; ";
    if (!namen.count(tabelle)) continue;
    bool nurIndex = false;
    // Compares whole parts: "Using where; Using index" passes, but "Using index condition" does
    // not, as it still fetches the rows.
    for (const auto& teil : split(extra, ';')) nurIndex |= trim(teil) == "Using index";
    if (!nurIndex) out += tabelle + " " + (r.at("key").isNull() ? "" : r.at("key").asString()) + " " + extra + "; ";
  }
  return out;
}

}  // namespace kh::testutil
