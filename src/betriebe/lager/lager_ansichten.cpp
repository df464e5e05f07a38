// Read views of the stock for the warehouse pages.
#include <algorithm>
#include <cmath>
#include <map>
#include <ctime>
#include <regex>

#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {

// A variant's own assignment wins even when it is not the default: given a general default place
// and an own place without that flag, the own one is returned, because the CASE term sorts first.
// An assignment without bin comes back as bin 0.
std::optional<StockRepository::Stelle> StockRepository::Standardstelle(int64_t variantID) const {
  auto r = DB.queryOpt(
      "SELECT l.`warehouse_id`, COALESCE(l.`bin_id`, 0) FROM `product_storage_locations` l JOIN `warehouses` w ON "
      "w.`id` = l.`warehouse_id` JOIN `product_variants` v ON v.`product_id` = l.`product_id` WHERE v.`id` = ? AND "
      "(l.`variant_id` IS NULL OR l.`variant_id` = v.`id`) AND w.`is_active` = 1 ORDER BY CASE WHEN l.`variant_id` "
      "IS NULL THEN 1 ELSE 0 END, l.`is_default` DESC, l.`sort_order`, l.`id` LIMIT 1",
      {variantID});
  if (r && r->get<int64_t>(0) > 0) return Stelle{r->get<int64_t>(0), r->get<int64_t>(1)};
  return std::nullopt;
}

// Splits the stock of each variant into its bins plus the remainder that no bin holds: a level of
// 10 with bins at 3 and 5 gives lines of 3, 5 and 2. The list starts from stock_levels, so a
// variant without a row there does not appear, and one with level 0 and no filled bin gives no
// line.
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
    // Trimmed first so that a suffix of blanks adds no dangling dash to the name.
    std::string zusatz = trim(r.get<std::string>(4));
    if (!zusatz.empty()) basis.Name += " – " + zusatz;
    // Negative when the bins hold more than the warehouse level. Rounding to four decimals removes
    // the noise left by subtracting doubles.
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
    // After rounding, the remainder is either 0 or at least 0.0001 in size; half of that step
    // tells the two apart.
    if (std::fabs(rest) >= 0.00005) {
      LagerortZeile z = basis;
      z.Menge = rest;
      out.push_back(std::move(z));
    }
  }
  return out;
}

namespace {

std::time_t lokaleMitternacht(int j, int m, int t) {
  std::tm tm{};
  tm.tm_year = j - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = t;
  return std::chrono::system_clock::to_time_t(uhr::ausLokal(tm));
}

std::string lokalesDatum(int64_t tageDazu) { return uhr::heuteISO(int(tageDazu)); }

}  // namespace

// The whole text must match the pattern, so a value with a time behind the date also gives 0.
int64_t ChargenZeile::TageBisAblauf() const {
  static const std::regex datum(R"((\d{4})-(\d{2})-(\d{2}))");
  std::smatch m;
  if (!std::regex_match(MHD, m, datum)) return 0;
  std::tm heute = uhr::lokal(uhr::jetzt());
  std::time_t a = lokaleMitternacht(heute.tm_year + 1900, heute.tm_mon + 1, heute.tm_mday);
  std::time_t b = lokaleMitternacht(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
  // A day with a clock change has 23 or 25 hours: 23 / 24 = 0.96 and 25 / 24 = 1.04 both round to
  // 1, where truncating would lose a day in the first case.
  return int64_t(std::llround(std::difftime(b, a) / 3600.0 / 24.0));
}

// The empty date is sorted out first, because TageBisAblauf gives 0 for it and 0 counts as "bald".
// The best-before day itself is "bald", the day after gives -1 and "abgelaufen", and 31 days ahead
// gives no status.
std::string ChargenZeile::Status() const {
  if (MHD.empty()) return "";
  int64_t t = TageBisAblauf();
  if (t < 0) return "abgelaufen";
  if (t <= 30) return "bald";
  return "";
}

// Fills one map of warehouses and one of places from levels, bins and assignments in turn. The
// part without bin comes afterwards, since it needs the complete bin sum of its warehouse.
Lagerbestand StockRepository::Lagerstellen(int64_t variantID) const {
  struct LagerDaten {
    std::string code, name;
    bool aktiv = false;
    double menge = 0, reserviert = 0, platzSumme = 0;
  };
  std::map<int64_t, LagerDaten> lager;
  std::map<std::pair<int64_t, int64_t>, Lagerstelle> stellen;
  Lagerbestand out;
  out.VariantID = variantID;
  // Reads a warehouse once and keeps it. The returned reference stays valid while others are
  // added, because std::map does not move its nodes.
  auto lagerLesen = [&](int64_t w) -> LagerDaten& {
    auto it = lager.find(w);
    if (it != lager.end()) return it->second;
    LagerDaten d;
    if (auto r = DB.queryOpt("SELECT `code`, `name`, `is_active` FROM `warehouses` WHERE `id` = ?", {w})) {
      d.code = r->get<std::string>(0);
      d.name = r->get<std::string>(1);
      d.aktiv = r->get<int64_t>(2) == 1;
    }
    if (auto r = DB.queryOpt("SELECT COALESCE(`quantity`, 0), COALESCE(`reserved`, 0) FROM `stock_levels` WHERE "
                             "`variant_id` = ? AND `warehouse_id` = ?",
                             {variantID, w})) {
      d.menge = r->get<double>(0);
      d.reserviert = r->get<double>(1);
    }
    return lager.emplace(w, d).first->second;
  };
  // Finds or creates a place with quantity 0, so a place known only from an assignment is listed
  // too.
  auto stelle = [&](int64_t w, int64_t b) -> Lagerstelle& {
    auto key = std::make_pair(w, b);
    auto it = stellen.find(key);
    if (it != stellen.end()) return it->second;
    auto& d = lagerLesen(w);
    Lagerstelle st;
    st.WarehouseID = w;
    st.WarehouseCode = d.code;
    st.WarehouseName = d.name;
    st.BinID = b;
    st.Aktiv = d.aktiv;
    if (b > 0) {
      if (auto r = DB.queryOpt("SELECT `code`, COALESCE(`name`, ''), `is_active` FROM `warehouse_bins` WHERE `id` = ?",
                               {b})) {
        st.BinCode = r->get<std::string>(0);
        st.BinName = r->get<std::string>(1);
        st.Aktiv = d.aktiv && r->get<int64_t>(2) == 1;
      }
    }
    return stellen.emplace(key, st).first->second;
  };
  // Brings in warehouses that have a level but neither bins nor assignments; the loops over lager
  // below would otherwise miss them.
  for (const auto& r : DB.query("SELECT `warehouse_id` FROM `stock_levels` WHERE `variant_id` = ?", {variantID}))
    lagerLesen(r.get<int64_t>(0));
  for (const auto& r : DB.query("SELECT `bin_id`, `warehouse_id`, `quantity` FROM `stock_bin_levels` WHERE "
                                "`variant_id` = ?",
                                {variantID})) {
    int64_t b = r.get<int64_t>(0), w = r.get<int64_t>(1);
    double q = r.get<double>(2);
    // Added before the threshold check, so that amounts too small for a place of their own still
    // reduce the remainder.
    lagerLesen(w).platzSumme += q;
    if (std::fabs(q) >= 0.00005) {
      stelle(w, b).Menge = money::RoundN(q, 4);
      out.MitPlaetzen = true;
    }
  }
  for (const auto& r : DB.query(
           "SELECT l.`warehouse_id`, COALESCE(l.`bin_id`, 0), l.`is_default` FROM `product_storage_locations` l "
           "JOIN `product_variants` v ON v.`product_id` = l.`product_id` WHERE v.`id` = ? AND (l.`variant_id` IS NULL "
           "OR l.`variant_id` = v.`id`) ORDER BY l.`sort_order`, l.`id`",
           {variantID})) {
    int64_t w = r.get<int64_t>(0), b = r.get<int64_t>(1);
    auto& st = stelle(w, b);
    st.Zugeordnet = true;
    // Set but not cleared here: several assignments can name the same place, and one default among
    // them is enough.
    if (r.get<int64_t>(2) == 1) st.Standard = true;
    out.Zugeordnet = true;
    if (b > 0) out.MitPlaetzen = true;
  }
  for (auto& [w, d] : lager) {
    double rest = money::RoundN(d.menge - d.platzSumme, 4);
    auto it = stellen.find({w, 0});
    // A place without bin that an assignment created takes the remainder even when it is 0;
    // otherwise one is added only for a noticeable remainder.
    if (it != stellen.end()) it->second.Menge = rest;
    else if (std::fabs(rest) >= 0.00005) stelle(w, 0).Menge = rest;
  }
  for (auto& [w, d] : lager) {
    // Taken from the warehouse levels, which already include what lies on bins.
    out.Gesamt += d.menge;
    // Reservations are kept per warehouse, not per bin, so they show on the place without bin,
    // which is created with quantity 0 if needed.
    if (d.reserviert != 0) stelle(w, 0).Reserviert = d.reserviert;
  }
  out.Gesamt = money::RoundN(out.Gesamt, 4);
  for (auto& [k, st] : stellen) out.Stellen.push_back(st);
  // Places that compare equal keep the order of the map, by warehouse id and then bin id.
  std::stable_sort(out.Stellen.begin(), out.Stellen.end(), [](const Lagerstelle& a, const Lagerstelle& b) {
    if (a.Standard != b.Standard) return a.Standard;
    if (a.WarehouseName != b.WarehouseName) return a.WarehouseName < b.WarehouseName;
    if ((a.BinID > 0) != (b.BinID > 0)) return a.BinID > 0;
    return a.BinCode < b.BinCode;
  });
  return out;
}

std::vector<ChargenZeile> StockRepository::MHDUebersicht(int64_t tage) const {
  db::Params args;
  std::string bis;
  if (tage >= 0) {
    // Year-month-day text sorts like the dates themselves, so comparing strings is enough. There
    // is no lower limit: 0 days also returns batches that have already expired.
    bis = " AND SUBSTR(CAST(sb.`expiry_date` AS CHAR), 1, 10) <= ?";
    args.push_back(lokalesDatum(tage));
  }
  auto rows = DB.query(
      "SELECT sb.`id`, sb.`variant_id`, v.`product_id`, v.`sku`, p.`name`, sb.`warehouse_id`, w.`name`, "
      "COALESCE(sb.`batch_number`, ''), SUBSTR(CAST(sb.`expiry_date` AS CHAR), 1, 10), sb.`quantity`, "
      "COALESCE(SUBSTR(CAST(sb.`received_at` AS CHAR), 1, 10), '') FROM `stock_batches` sb "
      "JOIN `product_variants` v ON v.`id` = sb.`variant_id` JOIN `products` p ON p.`id` = v.`product_id` "
      "JOIN `warehouses` w ON w.`id` = sb.`warehouse_id` WHERE sb.`quantity` > 0 AND sb.`expiry_date` IS NOT NULL" +
          bis + " ORDER BY sb.`expiry_date`, p.`name`, sb.`id`",
      args);
  std::vector<ChargenZeile> out;
  // The column order of the query has to stay the one ausZeile reads by position.
  for (const auto& r : rows) out.push_back(ChargenZeile::ausZeile(r));
  return out;
}

}  // namespace kh::betriebe
