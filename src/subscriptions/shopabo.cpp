#include <algorithm>
#include <exception>

#include "common/error.h"
#include "common/strings.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

std::string normalisiereArtikelnummer(const std::string& s) { return toLower(trim(s)); }

std::optional<AboProduktTreffer> FindeAboProdukt(const db::DB& db, int64_t betriebID,
                                                 const std::vector<std::string>& kandidaten) {
  std::vector<std::string> versucht;
  for (const auto& k : kandidaten) {
    const std::string n = normalisiereArtikelnummer(k);
    if (n.empty() || std::find(versucht.begin(), versucht.end(), n) != versucht.end()) continue;
    versucht.push_back(n);
    try {
      if (auto r = db.queryOpt("SELECT `id`, `article_number` FROM `subscription_products` WHERE `betrieb_id` = ? "
                               "AND `is_active` = 1 AND LOWER(TRIM(`article_number`)) = ? ORDER BY `id` LIMIT 1",
                               {betriebID, n}))
        return AboProduktTreffer{r->get<int64_t>(0), r->get<std::string>(1)};
    } catch (const std::exception& e) {
      throw Error("Abo-Produkt konnte nicht ermittelt werden: " + std::string(e.what()), std::current_exception());
    }
  }
  return std::nullopt;
}

std::set<std::string> AboArtikelnummern(const db::DB& db, int64_t betriebID) {
  std::set<std::string> out;
  try {
    for (const auto& r : db.query("SELECT `article_number` FROM `subscription_products` WHERE `betrieb_id` = ? AND "
                                  "`is_active` = 1",
                                  {betriebID}))
      out.insert(normalisiereArtikelnummer(r.get<std::string>(0)));
  } catch (const std::exception& e) {
    throw Error("Abo-Produkt konnte nicht ermittelt werden: " + std::string(e.what()), std::current_exception());
  }
  return out;
}

}  // namespace kh::subscriptions
