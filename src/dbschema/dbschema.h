#pragma once
// Dialect-neutral model of a database structure: read from a live SQLite or
// MariaDB database through its catalogue (Introspect), carried as JSON (the
// MariaDB reference structure), and compared (Compare). The reading
// normalises what the two catalogues report in different forms for the same
// thing, so that a comparison shows only real differences.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::db {
class DB;
}

namespace kh::dbschema {

struct Column {
  std::string Name;
  std::string RawType;  // declared type as the catalogue gives it
  std::string Class;    // type class: "int", "bool", "decimal", "varchar", ...
  int64_t Length = 0;   // class "varchar" only
  int64_t Prec = 0;     // class "decimal" only
  int64_t Scale = 0;    // class "decimal" only
  bool NotNull = false;
  std::string Default;  // normalised; empty when there is none
  bool HasDflt = false;  // a default other than NULL
  bool PK = false;
  bool Unsigned = false;
  // Permitted values of an enumeration, sorted; absent for other columns.
  std::optional<std::vector<std::string>> Enum;

  bool operator==(const Column&) const = default;
};

struct Index {
  std::string Name;
  bool Unique = false;
  bool Fulltext = false;
  std::vector<std::string> Columns;  // in index order

  bool operator==(const Index&) const = default;
};

struct ForeignKey {
  std::vector<std::string> Columns;     // referencing columns in key order
  std::string RefTable;
  std::vector<std::string> RefColumns;  // an entry is empty when the catalogue does not name it
  std::string OnDelete;                 // normalised action
  std::string OnUpdate;

  bool operator==(const ForeignKey&) const = default;
};

struct Table {
  std::string Name;
  std::vector<Column> Columns;         // in table order
  std::vector<Index> Indexes;          // every index except the primary key
  std::vector<ForeignKey> FKs;
  std::vector<std::string> Triggers;   // trigger names
  std::vector<std::string> Checks;     // normalised CHECK constraints, sorted

  // The first column whose name equals name ignoring case.
  const Column* Col(std::string_view name) const;
  Column* Col(std::string_view name);

  bool operator==(const Table&) const = default;
};

// Table name (exactly as the catalogue reports it) to table.
using Schema = std::map<std::string, Table>;

// Reads the structure of the open database; dialect "sqlite" or "mariadb".
// Throws kh::Error ("unbekannter Dialekt ..." or the database's error).
Schema Introspect(const db::DB& db, std::string_view dialect);

// The version the database engine reports, for the system information page:
// "3.46.1" for SQLite, the server's VERSION() for MariaDB; empty when the
// engine reports none.
std::string ServerVersion(const db::DB& db);

// One difference between two structures.
struct Diff {
  std::string Table;
  std::string Column;  // empty for differences of the table as a whole
  std::string Kind;    // "table", "column", "enum", "type", "length", "null", "default", "index", "trigger", "check", "fk"
  std::string Detail;  // German description

  // One line: kind padded to 8, location padded to 55, detail.
  std::string String() const;

  bool operator==(const Diff&) const = default;
};

// Every difference between a and b; empty names become "A" and "B".
std::vector<Diff> Compare(const Schema& a, const Schema& b, std::string_view nameA, std::string_view nameB);

// The JSON form: one object, member names are table names. Empty lists are
// written as null, tables in name order, fields in model order, indented.
std::string ToJSON(const Schema& s);
// Reads the JSON form; null and [] both stand for an empty list. Throws
// kh::Error on malformed input.
Schema FromJSON(std::string_view json);

}  // namespace kh::dbschema
