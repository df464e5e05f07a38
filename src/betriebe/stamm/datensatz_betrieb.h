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
#include "schema/datenarten.h"

namespace kh::betriebe {

// found false when there is no row; a NULL business is 0 with found true.
struct DatensatzBetrieb {
  int64_t betriebID = 0;
  bool found = false;
};

// Record kind (as the routes name it) -> its table, whose declaration
// (schema/datenarten.h) says who may touch it.
const std::map<std::string, std::string, std::less<>>& TabelleJeArt();
// The declaration of the kind's table; kh::Error "unbekannte Art ..." for an
// unlisted kind.
const schema::Tabellenart& TabellenartDerArt(std::string_view kind);
// Business-owned kind -> statement yielding its business ("?" is the
// record's id), made from the declaration of its table. An unlisted kind is
// refused.
const std::map<std::string, std::string, std::less<>>& BetriebAbfragenJeArt();
// Throws kh::Error "unbekannte Art ..." for an unknown kind, and the
// database's error.
DatensatzBetrieb BetriebDesDatensatzes(const db::DB& db, std::string_view kind, int64_t id);

// Whether a record of the kind with that id exists. Throws like
// BetriebDesDatensatzes.
bool DatensatzVorhanden(const db::DB& db, std::string_view kind, int64_t id);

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

namespace kh::betriebe {

struct BetriebFreigabe;

// Whether the caller may use the row of a table whose picks are limited
// (pick it in an option list, name it in a form): the condition of the
// table's declaration for the caller's businesses. nullopt when there is no such
// row. Always true without restriction (no statement runs). Throws the
// database's error.
std::optional<bool> ZeileNutzbar(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f, int64_t id);

// The ids of the table's rows a restricted caller may use, by the same
// condition, in one statement (for option lists). Throws the database's
// error.
std::vector<int64_t> NutzbareIDs(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f);

// Those of the ids that name a row of the table the restricted caller may
// not pick, in one statement (every id a request names in the table's
// fields); empty without restriction or for a table whose rows are
// everybody's. Throws the database's error.
std::vector<int64_t> NichtWaehlbare(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f,
                                    const std::vector<int64_t>& ids);
// Those of the ids whose row he may not change (schema::NichtAenderbarAbfrage).
std::vector<int64_t> NichtAenderbare(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f,
                                     const std::vector<int64_t>& ids);
// All rows of the table he may not pick, in one statement, ordered by id.
std::vector<int64_t> NichtWaehlbare(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f);

// The businesses whose records use one record of shared master data, by
// the uses its table declares; empty when none does. Throws the database's
// error and kh::Error for a table that is no master data.
std::vector<int64_t> NutzendeBetriebe(const db::DB& db, std::string_view tabelle, int64_t id);
// Whether a record of master data is used by a business outside the
// caller's (always false without restriction).
bool FremdGenutzt(const db::DB& db, std::string_view tabelle, const BetriebFreigabe& f, int64_t id);

}  // namespace kh::betriebe
