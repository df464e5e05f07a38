#pragma once
// Debitor numbers of customers and creditor numbers of contacts: each is
// also the number of a personal account in the chart of accounts, under
// the receivables or payables collective account.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

struct Personenkonto {
  std::string Number;
  int64_t AccountID = 0;
};

class DebitorRepository {
 public:
  explicit DebitorRepository(db::DB db) : DB(std::move(db)) {}
  // The next free number of 10000-69999 (gaps below the largest are not reused).
  std::string NextDebitorNumber() const;
  // Throws the German message when the number may not be used for the customer.
  void ValidateDebitorNumber(const std::string& number, int64_t customerID) const;
  // Gives the customer the wanted number, its present one or the next free
  // one, and makes sure its personal account exists.
  Personenkonto AssignDebitor(int64_t customerID, const std::string& wanted) const;
  int64_t ensureDebitorAccount(const std::string& number, const std::string& displayName) const;
  std::string receivableCollectiveNumber() const;
  db::DB DB;
};

class CreditorRepository {
 public:
  explicit CreditorRepository(db::DB db) : DB(std::move(db)) {}
  // The next free number of 70000-99999.
  std::string NextKreditorNumber() const;
  void ValidateKreditorNumber(const std::string& number, int64_t contactID) const;
  Personenkonto AssignKreditor(int64_t contactID, const std::string& wanted) const;
  int64_t ensureKreditorAccount(const std::string& number, const std::string& displayName) const;
  std::string payableCollectiveNumber() const;
  db::DB DB;
};

// Digits only and within the bounds (inclusive).
bool parseInRange(const std::string& s, int64_t lo, int64_t hi);
bool debitorParseInRange(const std::string& s);

}  // namespace kh::betriebe
