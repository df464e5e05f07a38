#pragma once
#include <cstdint>
// One answer to "did another process commit?" per web request.

namespace kh::db {

// For the lifetime of a scope on this thread (one web request),
// DB::version() asks each database for its mark (SQLite's PRAGMA
// data_version, MariaDB's counter row `datenstand`) only once: a request
// takes the commits of other connections and processes as they stood when
// it first asked, while its own writes (every use of the writer in this
// process) still move the mark at once. Scopes nest; the outermost one ends
// the reuse. Defined by the database layer; declared here so that the web
// router, which opens one per request, needs none of its headers.
// How many writes the calling thread has ended, through any database of
// this process (defined by the database layer, as the scope is).
uint64_t eigeneSchreibvorgaenge() noexcept;

class VersionScope {
 public:
  VersionScope();
  ~VersionScope();
  VersionScope(const VersionScope&) = delete;
  VersionScope& operator=(const VersionScope&) = delete;
};

}  // namespace kh::db
