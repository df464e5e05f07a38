#pragma once
// The business a record belongs to and the parent of a child record, by
// the kind of record the routes name: the access checks of the pages ask
// here before they let a request through to a record.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// found false when there is no row; a NULL business is 0 with found true.
struct DatensatzBetrieb {
  int64_t betriebID = 0;
  bool found = false;
};

// Record kind -> statement yielding its business ("?" is the record's id).
// Only kinds whose tables exist in this build are listed; an unlisted kind
// is refused.
const std::map<std::string, std::string, std::less<>>& BetriebAbfragenJeArt();
// Throws kh::Error "unbekannte Art ..." for an unknown kind, and the
// database's error.
DatensatzBetrieb BetriebDesDatensatzes(const db::DB& db, std::string_view kind, int64_t id);

// Child kind -> statement yielding its parent id.
const std::map<std::string, std::string, std::less<>>& ElternAbfragenJeArt();
// The parent id of the child record; none when there is no such child or
// its parent is NULL. Throws like BetriebDesDatensatzes.
std::optional<int64_t> ElternDesDatensatzes(const db::DB& db, std::string_view kind, int64_t id);

// The businesses of the records that hold this stored file path (a
// business's logo or letterhead, a document's PDF or XRechnung); empty when
// none does. Throws the database's error.
std::vector<int64_t> BetriebeDerDatei(const db::DB& db, std::string_view stored);

}  // namespace kh::betriebe
