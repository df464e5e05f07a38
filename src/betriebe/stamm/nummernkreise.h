#pragma once
// Number ranges: one counter per business, number type and year, drawn in a
// transaction of its own under the counter row's lock and lifted past any
// higher number that already exists in the numbered table.
#include <cstdint>
#include <exception>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

class Numbering {
 public:
  explicit Numbering(db::DB db) : DB(db), Dialect(db.dialect()) {}

  // Sequence type "invoice", "credit_note", "offer", "order_confirmation",
  // "delivery_note" or "self_billing"; gives e.g. R2026-00042.
  std::string NextDocumentNumber(int64_t betriebID, const std::string& sequenceType, const std::string& prefix,
                                 int64_t digits, int64_t year) const;
  // The same inside the caller's transaction: the number is used up only
  // when that transaction commits.
  std::string NextDocumentNumberTx(db::Tx& tx, int64_t betriebID, const std::string& sequenceType,
                                   const std::string& prefix, int64_t digits, int64_t year) const;
  // The customer range of the business (year 0); gives e.g. K00007.
  std::string NextCustomerNumber(int64_t betriebID, const std::string& prefix, int64_t digits) const;
  // The same inside the caller's transaction: the counter row stays locked
  // until that transaction ends, and a rolled-back caller leaves it as it was.
  std::string NextCustomerNumberTx(db::Tx& tx, int64_t betriebID, const std::string& prefix, int64_t digits) const;
  // The number the counter alone would give next; draws nothing.
  std::string PeekCustomerNumber(int64_t betriebID, const std::string& prefix, int64_t digits) const;

  db::DB DB;
  db::Dialect Dialect;
};

// prefix + year + "-" + counter padded to max(digits, 3) places.
std::string formatDocumentNumber(const std::string& prefix, int64_t year, int64_t digits, int64_t counter);
// prefix + counter padded to max(digits, 3) places.
std::string formatCustomerNumber(const std::string& prefix, int64_t digits, int64_t counter);
// Whether the failure (or a cause it wraps) is a deadlock or lock timeout
// after which the transaction may be repeated.
bool transient(const std::exception& e);

}  // namespace kh::betriebe
