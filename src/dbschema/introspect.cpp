// Reads a Schema from the catalogue of an open SQLite or MariaDB database.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/error.h"
#include "common/strings.h"
#include "db/db.h"
#include "dbschema/dbschema.h"
#include "dbschema/normalize.h"

namespace kh::dbschema {

namespace {

// A name as a backtick-quoted identifier for the pragmas; a backtick inside
// the name is doubled so that no name can change the statement.
std::string ident(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

// Applies the default text of the catalogue to the column.
void setDefault(Column& c, const std::string& raw) {
  std::string d = normDefault(raw);
  // DEFAULT NULL counts as no default: a column declared that way ends up equal to one without a
  // DEFAULT clause, with HasDflt false and Default empty.
  if (d == "NULL") {
    c.HasDflt = false;
    c.Default.clear();
  } else {
    c.HasDflt = true;
    c.Default = std::move(d);
  }
}

// --- SQLite -------------------------------------------------------------------

// The interim record of one entry of the SQLite index list.
struct il {
  std::string name;
  bool unique = false;
  std::string origin;
};

// The numbers are the fixed result positions of table_info: 1 name, 2 type, 3 notnull, 4 default
// text, 5 pk.
void sqliteColumns(db::Session& s, Table& t) {
  for (const db::Row& r : s.query("PRAGMA table_info(" + ident(t.Name) + ")")) {
    Column c;
    c.Name = r.get<std::string>(1);
    c.RawType = r.get<std::string>(2);
    classify(c.RawType, c);
    c.NotNull = r.get<int64_t>(3) == 1;
    // Without a DEFAULT clause the catalogue value is NULL, opt gives nothing, and the column
    // keeps its initial default fields.
    if (auto d = r.opt<std::string>(4)) setDefault(c, *d);
    // pk is the 1-based place in the primary key and 0 outside it. For PRIMARY KEY (x, y) the
    // values are 1 and 2, so a test for == 1 would lose y.
    c.PK = r.get<int64_t>(5) > 0;
    t.Columns.push_back(std::move(c));
  }
  // A primary-key column never holds NULL, even when declared without NOT
  // NULL (INTEGER PRIMARY KEY is the row id).
  for (Column& c : t.Columns)
    if (c.PK) c.NotNull = true;
}

void sqliteIndexes(db::Session& s, Table& t) {
  std::vector<il> list;
  for (const db::Row& r : s.query("PRAGMA index_list(" + ident(t.Name) + ")"))
    list.push_back(il{asString(r.at("name")), asString(r.at("unique")) == "1", asString(r.at("origin"))});
  for (const il& e : list) {
    // The primary key is already recorded in Column::PK. An index that stems from a UNIQUE column
    // has another origin and stays in the list under its sqlite_autoindex_ name.
    if (e.origin == "pk") continue;
    Index ix;
    ix.Name = e.name;
    ix.Unique = e.unique;
    for (const db::Row& r : s.query("PRAGMA index_info(" + ident(e.name) + ")")) ix.Columns.push_back(asString(r.at("name")));
    t.Indexes.push_back(std::move(ix));
  }
}

void sqliteFKs(db::Session& s, Table& t) {
  std::unordered_map<int64_t, size_t> byID;  // key id -> position in t.FKs
  for (const db::Row& r : s.query("PRAGMA foreign_key_list(" + ident(t.Name) + ")")) {
    int64_t id = r.get<int64_t>(0);
    auto it = byID.find(id);
    if (it == byID.end()) {
      ForeignKey fk;
      fk.RefTable = r.get<std::string>(2);
      // Here the update action comes before the delete action, at positions 5 and 6; the MariaDB
      // query further down returns them the other way round.
      fk.OnUpdate = normAction(r.get<std::string>(5));
      fk.OnDelete = normAction(r.get<std::string>(6));
      t.FKs.push_back(std::move(fk));
      it = byID.emplace(id, t.FKs.size() - 1).first;
    }
    ForeignKey& fk = t.FKs[it->second];
    fk.Columns.push_back(r.get<std::string>(3));
    // REFERENCES kunden without a column list reports NULL as target column. The empty string
    // keeps RefColumns as long as Columns, so that the pairs still match by position.
    fk.RefColumns.push_back(r.opt<std::string>(4).value_or(""));
  }
}

// A check "col IN (...)" (upper-case IN) turns its column into an enumeration.
void enumsFromChecks(Table& t) {
  // Needs t.Columns and t.Checks filled. A check that is no IN list, or that names a column the
  // table lacks, changes nothing; if two checks match the same column, the later one wins.
  for (const std::string& ck : t.Checks) {
    auto m = matchInList(ck);
    if (!m) continue;
    if (Column* c = t.Col(m->first)) c->Enum = quotedValues(m->second);
  }
}

// Works in three passes: tables with columns, indexes and keys, then triggers, then checks. The
// last two look tables up in the result of the first, so the order matters.
Schema introspectSQLite(db::Session& s) {
  Schema out;
  std::vector<std::string> names;
  for (const db::Row& r :
       s.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
    names.push_back(r.get<std::string>(0));

  for (const std::string& name : names) {
    Table t;
    t.Name = name;
    // Any failure in the three readers goes through rethrowWrapped with the table name; the table
    // is stored only after all three have succeeded.
    try {
      sqliteColumns(s, t);
      sqliteIndexes(s, t);
      sqliteFKs(s, t);
    } catch (...) {
      rethrowWrapped(name);
    }
    out[name] = std::move(t);
  }

  for (const db::Row& r : s.query("SELECT name, tbl_name FROM sqlite_master WHERE type='trigger'")) {
    std::string trig = r.get<std::string>(0);
    // A trigger whose target is not among the tables read, such as one on a view, is dropped.
    auto it = out.find(r.get<std::string>(1));
    if (it != out.end()) it->second.Triggers.push_back(std::move(trig));
  }

  for (auto& [name, t] : out) {
    std::string sql;
    try {
      sql = s.queryRow("SELECT sql FROM sqlite_master WHERE type='table' AND name=?", {name}).get<std::string>(0);
    } catch (const std::exception&) {
      continue;  // an unreadable statement leaves the table without checks
    }
    t.Checks = extractChecks(sql);
    enumsFromChecks(t);
  }
  return out;
}

// --- MariaDB ------------------------------------------------------------------

Schema introspectMariaDB(db::Session& s) {
  // The column query creates the table entries; the later queries find them by name and skip rows
  // for names that it did not deliver.
  Schema out;

  for (const db::Row& r : s.query(
           "SELECT table_name, column_name, column_type, is_nullable, column_default, column_key "
           "FROM information_schema.columns WHERE table_schema = DATABASE() "
           "ORDER BY table_name, ordinal_position")) {
    std::string table = r.get<std::string>(0);
    // The first row of a table creates its entry, later rows reuse it. The sort by
    // ordinal_position makes the order of t.Columns the declared one.
    Table& t = out[table];
    t.Name = table;
    Column c;
    c.Name = r.get<std::string>(1);
    c.RawType = r.get<std::string>(2);
    classify(c.RawType, c);
    // The permitted values stand in the type text itself, as in enum('new','paid','cancelled'), so
    // no check is needed to find them.
    if (c.Class == "enum") c.Enum = quotedValues(c.RawType);
    c.NotNull = r.get<std::string>(3) == "NO";
    // A missing default can arrive as SQL NULL or as the word NULL; both leave HasDflt false.
    if (auto d = r.opt<std::string>(4); d && toUpper(*d) != "NULL") {
      c.HasDflt = true;
      c.Default = normDefault(*d);
    }
    // PRI marks each column of a composite primary key, so x and y of PRIMARY KEY (x, y) both get
    // the flag.
    c.PK = r.get<std::string>(5) == "PRI";
    t.Columns.push_back(std::move(c));
  }

  {
    // (table, index) -> position in the table's index list
    std::map<std::pair<std::string, std::string>, size_t> seen;
    // Statistics has one row per index column. An index name is unique only within its table,
    // hence the pair as key; the sort by seq_in_index keeps the column order of the index.
    for (const db::Row& r : s.query(
             "SELECT table_name, index_name, non_unique, column_name, index_type "
             "FROM information_schema.statistics WHERE table_schema = DATABASE() "
             "ORDER BY table_name, index_name, seq_in_index")) {
      std::string table = r.get<std::string>(0), index = r.get<std::string>(1);
      int64_t nonUnique = r.get<int64_t>(2);
      std::string column = asString(r.at(3)), type = r.get<std::string>(4);
      // MariaDB gives the primary key index this fixed name. It is left out as in the SQLite
      // reading, since Column::PK already holds it.
      if (index == "PRIMARY") continue;
      auto t = out.find(table);
      if (t == out.end()) continue;
      auto key = std::make_pair(table, index);
      auto it = seen.find(key);
      if (it == seen.end()) {
        t->second.Indexes.push_back(Index{index, nonUnique == 0, type == "FULLTEXT", {}});
        it = seen.emplace(key, t->second.Indexes.size() - 1).first;
      }
      t->second.Indexes[it->second].Columns.push_back(std::move(column));
    }
  }

  {
    std::map<std::pair<std::string, std::string>, size_t> seen;
    // Grouped like the indexes: the rows of one constraint fill one ForeignKey, and
    // ordinal_position keeps Columns and RefColumns paired.
    for (const db::Row& r : s.query(
             "SELECT k.table_name, k.constraint_name, k.column_name, k.referenced_table_name, "
             "k.referenced_column_name, c.delete_rule, c.update_rule "
             // the constraints first: as the second table of the join MariaDB
             // reads them from every database on the server
             "FROM information_schema.referential_constraints c "
             "STRAIGHT_JOIN information_schema.key_column_usage k "
             "ON c.constraint_schema = k.constraint_schema AND c.constraint_name = k.constraint_name "
             "AND c.table_name = k.table_name "
             "WHERE c.constraint_schema = DATABASE() AND k.table_schema = DATABASE() "
             "AND k.referenced_table_name IS NOT NULL "
             "ORDER BY k.table_name, k.constraint_name, k.ordinal_position")) {
      std::string table = r.get<std::string>(0), name = r.get<std::string>(1);
      std::string column = r.get<std::string>(2), refTable = r.get<std::string>(3);
      std::string refColumn = asString(r.at(4));
      std::string onDelete = normAction(r.get<std::string>(5)), onUpdate = normAction(r.get<std::string>(6));
      auto t = out.find(table);
      if (t == out.end()) continue;
      auto key = std::make_pair(table, name);
      auto it = seen.find(key);
      if (it == seen.end()) {
        ForeignKey fk;
        fk.RefTable = refTable;
        fk.OnDelete = onDelete;
        fk.OnUpdate = onUpdate;
        t->second.FKs.push_back(std::move(fk));
        it = seen.emplace(key, t->second.FKs.size() - 1).first;
      }
      ForeignKey& fk = t->second.FKs[it->second];
      fk.Columns.push_back(std::move(column));
      fk.RefColumns.push_back(std::move(refColumn));
    }
  }

  // Older servers lack the view of check constraints: then there are none.
  std::optional<db::Rows> checks;
  try {
    checks = s.query(
        "SELECT table_name, check_clause FROM information_schema.check_constraints "
        "WHERE constraint_schema = DATABASE()");
  } catch (const db::DBError&) {
    // the view is missing on this server
  }
  if (checks) {
    for (const db::Row& r : *checks) {
      std::string table = r.get<std::string>(0), clause = r.get<std::string>(1);
      auto t = out.find(table);
      if (t != out.end()) t->second.Checks.push_back(squeeze(clause, false));
    }
    // The query has no ORDER BY, so sorting makes the list independent of the order in which the
    // server returns the clauses.
    for (auto& [name, t] : out) std::sort(t.Checks.begin(), t.Checks.end());
  }

  for (const db::Row& r : s.query(
           "SELECT trigger_name, event_object_table FROM information_schema.triggers "
           "WHERE event_object_schema = DATABASE()")) {
    std::string trig = r.get<std::string>(0);
    auto t = out.find(r.get<std::string>(1));
    if (t != out.end()) t->second.Triggers.push_back(std::move(trig));
  }
  return out;
}

}  // namespace

Schema Introspect(const db::DB& db, std::string_view dialect) {
  // Tested before a connection is taken, so an unknown name fails without touching the database.
  // The dialect is the caller's statement and must fit the database behind db; it is not compared
  // with db.dialect().
  if (dialect != db::kSQLite && dialect != db::kMariaDB) throw Error("unbekannter Dialekt " + quote(dialect));
  // One connection for the whole reading: the catalogue reads see one state
  // of the connection and take the pool only once.
  db::Session s = db.conn();
  return dialect == db::kSQLite ? introspectSQLite(s) : introspectMariaDB(s);
}

// Takes the dialect from the handle, unlike Introspect; a NULL answer becomes an empty string.
std::string ServerVersion(const db::DB& db) {
  auto row = db.queryRow(db.dialect() == db::kSQLite ? "SELECT sqlite_version()" : "SELECT VERSION()");
  return row.opt<std::string>(0).value_or("");
}

}  // namespace kh::dbschema
