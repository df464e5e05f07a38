// Read views of the stock for the warehouse pages.
#include <cmath>

#include "betriebe/lager.h"
#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"

namespace kh::betriebe {

// Gives one row for each place holding a variant and one more for what lies in the warehouse
// without a place. With 10 in stock, 4 in A and 3 in B, the rows are 4, 3 and a rest of 3.
std::vector<LagerortZeile> StockRepository::LagerortBestand(int64_t warehouseID) const {
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT v.`id`, p.`id`, v.`sku`, p.`name`, COALESCE(v.`name_suffix`, ''), sl.`quantity`, "
        "COALESCE((SELECT SUM(bl.`quantity`) FROM `stock_bin_levels` bl WHERE bl.`variant_id` = v.`id` AND "
        "bl.`warehouse_id` = sl.`warehouse_id`), 0) "
        "FROM `stock_levels` sl JOIN `product_variants` v ON v.`id` = sl.`variant_id` "
        "JOIN `products` p ON p.`id` = v.`product_id` WHERE sl.`warehouse_id` = ? ORDER BY p.`name`, v.`sku`",
        {warehouseID});
  } catch (const std::exception&) {
    rethrowWrapped("Lagerbestand konnte nicht geladen werden");
  }
  std::vector<LagerortZeile> out;
  for (const auto& r : rows) {
    LagerortZeile basis;
    basis.VariantID = r.get<int64_t>(0);
    basis.ProductID = r.get<int64_t>(1);
    basis.SKU = r.get<std::string>(2);
    basis.Name = r.get<std::string>(3);
    std::string zusatz = trim(r.get<std::string>(4));
    if (!zusatz.empty()) basis.Name += " – " + zusatz;
    // Rounded to four decimals, so that differences of floating-point sums do not show up as a
    // rest.
    double rest = money::RoundN(r.get<double>(5) - r.get<double>(6), 4);
    auto plaetze = DB.query(
        "SELECT b.`id`, b.`code`, bl.`quantity` FROM `stock_bin_levels` bl JOIN `warehouse_bins` b ON b.`id` = "
        "bl.`bin_id` WHERE bl.`variant_id` = ? AND bl.`warehouse_id` = ? AND bl.`quantity` <> 0 "
        "ORDER BY b.`sort_order`, b.`code`",
        {basis.VariantID, warehouseID});
    for (const auto& p : plaetze) {
      LagerortZeile z = basis;
      z.BinID = p.get<int64_t>(0);
      z.BinCode = p.get<std::string>(1);
      z.Menge = p.get<double>(2);
      out.push_back(std::move(z));
    }
    // After the rounding the smallest real rest is 0.0001, and half of that separates it from
    // zero. A negative rest, with more in the places than in the warehouse, is listed too.
    if (std::fabs(rest) >= 0.00005) {
      LagerortZeile z = basis;
      z.Menge = rest;
      out.push_back(std::move(z));
    }
  }
  return out;
}

}  // namespace kh::betriebe
