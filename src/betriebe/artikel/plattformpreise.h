#pragma once
// Prices of a variant for one business and/or one shop connection (0 = all).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct PlatformPrice {
  int64_t ID = 0, VariantID = 0, BetriebID = 0, ShopConnectionID = 0;
  std::optional<double> PriceNet, PriceGross;
  std::string Currency;
  std::optional<std::string> ValidFrom, ValidUntil;
  bool IsActive = false;
  std::optional<std::string> BetriebName, ShopConnectionName, VariantSKU;
};

class PlatformPriceRepository {
 public:
  explicit PlatformPriceRepository(db::DB db) : DB(std::move(db)) {}
  // With a list of businesses only rows for all businesses and for those.
  std::vector<PlatformPrice> ListForProduct(int64_t productID,
                                            const std::optional<std::vector<int64_t>>& erlaubt = {}) const;
  void Save(int64_t variantID, int64_t betriebID, int64_t shopID, std::optional<double> net,
            std::optional<double> gross, const std::string& currency, const std::string& validFrom,
            const std::string& validUntil) const;
  // Returns the article of the deleted price's variant (0 when unknown).
  int64_t Delete(int64_t id) const;
  db::DB DB;
};

}  // namespace kh::betriebe
