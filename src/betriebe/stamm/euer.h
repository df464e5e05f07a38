#pragma once
// The EÜR line of each expense account per business (table
// `betrieb_euer_accounts`); without a row the account's report key counts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct EuerAccountMapping {
  int64_t ChartAccountID = 0;
  std::string AccountNumber;
  std::string AccountName;
  std::optional<std::string> DefaultKey;
  std::optional<std::string> OverrideKey;
  std::string DefaultLabel;
  std::string OverrideLabel;
};

class EuerMappingRepository {
 public:
  explicit EuerMappingRepository(db::DB db) : DB(std::move(db)) {}

  std::vector<EuerAccountMapping> List(int64_t betriebID) const;
  // An empty key removes the row; a key outside the catalogue is refused.
  void SetOverride(int64_t betriebID, int64_t chartAccountID, const std::string& key) const;
  // Rebuilds the business's rows from the report keys in one transaction.
  int64_t ApplyDefault(int64_t betriebID) const;
  // Adds rows only for expense accounts that have none yet.
  int64_t ApplyNewOnly(int64_t betriebID) const;
  // The active accounts other than expense accounts that the business maps
  // or books hand, bank or PayPal expenses on (not cancelled, reversed or
  // VAT rows).
  struct WeiteresKonto {
    int64_t ID = 0;
    std::string AccountNumber, Name, AccountType;
  };
  std::vector<WeiteresKonto> WeitereAbbildbareKonten(int64_t betriebID) const;
  // The stored key per account of the business ("" when the row has none).
  std::map<int64_t, std::string> Zuordnungen(int64_t betriebID) const;
  // The closed fiscal years (their names, oldest first) in which the
  // business posted on an account whose line changed from `vorher`
  // (Zuordnungen before it) to the stored one: their EÜR keeps the old line.
  std::vector<std::string> GeschlosseneJahreBetroffen(int64_t betriebID,
                                                      const std::map<int64_t, std::string>& vorher) const;
  // The closed fiscal years keep the mapping they were closed with; a
  // change applies from the first open year after them on. Empty when no
  // year is closed.
  struct Jahresstand {
    std::vector<std::string> Geschlossen;  // names, oldest first
    std::string AbJahr;                    // the first open year after them; empty when none exists yet
  };
  Jahresstand GeltungDerAenderung() const;
  // The sentence the mapping pages show before saving, and after a change
  // that touched accounts posted on in a closed year; empty without a
  // closed year.
  static std::string GeltungsHinweis(const Jahresstand& j);

  db::DB DB;
};

}  // namespace kh::betriebe
