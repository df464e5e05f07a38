#pragma once
// Reading the audit log for the page "Datenschutz & Audit": a filtered,
// paged list and the record types that occur.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::gdpr {

struct Filter {
  std::string Query;                       // free search text; empty = none
  std::vector<std::string> QueryAktionen;  // action keys whose German label matches Query
  std::vector<std::string> QueryObjekte;   // entity keys whose German label matches Query
  std::string EntityType;                  // exact; empty = all
  int64_t UserID = 0;                      // <= 0 = all
  std::string DateFrom, DateTo;            // "2026-03-31"; empty = open
  int64_t Page = 1;
};
BOOST_DESCRIBE_STRUCT(Filter, (), (Query, QueryAktionen, QueryObjekte, EntityType, UserID, DateFrom, DateTo, Page))

struct Entry {
  int64_t ID = 0;
  std::optional<int64_t> UserID;
  std::optional<std::string> UserName;
  std::optional<std::string> UserDisplay;
  std::string Action;
  std::string EntityType;
  std::optional<std::string> EntityID;
  std::optional<std::string> IPAddress;
  std::string CreatedAt;
  std::optional<std::string> NewValues;
  std::optional<std::string> OldValues;
};
BOOST_DESCRIBE_STRUCT(Entry, (),
                      (ID, UserID, UserName, UserDisplay, Action, EntityType, EntityID, IPAddress, CreatedAt,
                       NewValues, OldValues))

struct ListResult {
  std::vector<Entry> Entries;
  int64_t Total = 0;
  int64_t Page = 1;
  int64_t PerPage = 50;
  int64_t TotalPages = 1;
};
BOOST_DESCRIBE_STRUCT(ListResult, (), (Entries, Total, Page, PerPage, TotalPages))

class Repository {
 public:
  explicit Repository(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Throws "Audit-Log zählen fehlgeschlagen: ..." / "Audit-Log laden fehlgeschlagen: ...".
  ListResult List(Filter f) const;
  // Distinct non-empty entity types, ascending.
  std::vector<std::string> EntityTypes() const;
};

}  // namespace kh::gdpr
