#pragma once
// Small reads around the bills of quantities: whether an original file is
// known, the bill of a document, the documents made from a bill and the
// offered state of one position.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// A document made from a bill, as its page lists it; Datum as the database
// gives it.
struct GaebBeleg {
  int64_t ID = 0;
  std::string Typ, Nummer, Status;
  db::Value Datum;
  double Brutto = 0;
};

// Whether a bill holds this stored original file.
bool GaebDateiBekannt(const db::DB& db, const std::string& filePath);
// The bill id stored with the document (0 for none or no document).
int64_t GaebLVDesBelegs(const db::DB& db, int64_t documentID);
// The newest documents of the business made from the bill, at most limit.
std::vector<GaebBeleg> GaebBelegeDesLV(const db::DB& db, int64_t lvID, int64_t betriebID, int limit);
// Whether the position of the bill is marked as not offered; none when the
// bill has no such position.
std::optional<bool> GaebNichtAngeboten(const db::DB& db, int64_t lvID, int64_t itemID);

}  // namespace kh::betriebe
