/*
 * Keeps the rows of platform_prices, one price per variant, betrieb_id and shop_connection_id.
 * Save writes that triple as an upsert, ListForProduct finds the rows of an article through its
 * variants, and Delete removes one row by id and hands back the article it belonged to. Failures
 * of the list, insert and delete statements are caught and passed on with a German message.
 */
#include "betriebe/artikel/plattformpreise.h"

#include "common/error.h"
#include "common/log.h"
#include "db/inliste.h"

namespace kh::betriebe {

std::vector<PlatformPrice> PlatformPriceRepository::ListForProduct(
    int64_t productID, const std::optional<std::vector<int64_t>>& erlaubt) const {
  // productID goes in first because its ? comes first in the SQL text; whatever inListe binds has
  // to follow it.
  db::Params args{productID};
  std::string filter;
  // No list means no restriction, while an empty list still limits the result to betrieb_id 0. A
  // list of {3} lets rows of 0 and 3 through. The parentheses matter: AND binds tighter than OR,
  // so without them rows of other articles would match.
  if (erlaubt) {
    filter = " AND (pp.`betrieb_id` = 0";
    // An IN with empty parentheses is a syntax error in MariaDB.
    if (!erlaubt->empty()) {
      filter += " OR pp.`betrieb_id` IN (" + db::inListe(*erlaubt, args) + ")";
    }
    filter += ")";
  }
  db::Rows rows;
  try {
    // The LEFT JOINs keep prices with betrieb_id or shop_connection_id 0, whose names come back as
    // NULL. SQLite and MariaDB both sort NULL first, so these rows lead the list.
    rows = DB.query("SELECT pp.`id`, pp.`variant_id`, pp.`betrieb_id`, pp.`shop_connection_id`, pp.`price_net`, "
                    "pp.`price_gross`, pp.`currency`, pp.`valid_from`, pp.`valid_until`, pp.`is_active`, b.`name`, "
                    "sc.`name`, v.`sku` FROM `platform_prices` pp JOIN `product_variants` v ON v.`id` = pp.`variant_id` "
                    "LEFT JOIN `betriebe` b ON b.`id` = pp.`betrieb_id` LEFT JOIN `shop_connections` sc ON sc.`id` = "
                    "pp.`shop_connection_id` WHERE v.`product_id` = ?" +
                        filter + " ORDER BY b.`name`, sc.`name`",
                    args);
  } catch (const std::exception&) {
    rethrowWrapped("Plattform-Preise konnten nicht geladen werden");
  }
  std::vector<PlatformPrice> out;
  for (const auto& r : rows) {
    PlatformPrice p;
    p.ID = r.get<int64_t>(0);
    p.VariantID = r.get<int64_t>(1);
    p.BetriebID = r.get<int64_t>(2);
    p.ShopConnectionID = r.get<int64_t>(3);
    p.PriceNet = r.opt<double>(4);
    p.PriceGross = r.opt<double>(5);
    p.Currency = r.get<std::string>(6);
    p.ValidFrom = r.opt<std::string>(7);
    p.ValidUntil = r.opt<std::string>(8);
    p.IsActive = r.get<int64_t>(9) != 0;
    p.BetriebName = r.opt<std::string>(10);
    p.ShopConnectionName = r.opt<std::string>(11);
    p.VariantSKU = r.opt<std::string>(12);
    out.push_back(std::move(p));
  }
  return out;
}

void PlatformPriceRepository::Save(int64_t variantID, int64_t betriebID, int64_t shopID, std::optional<double> net,
                                   std::optional<double> gross, const std::string& currency,
                                   const std::string& validFrom, const std::string& validUntil) const {
  if (variantID <= 0) throw Error("ungültige Variante");
  if (!net && !gross) throw Error("bitte mindestens einen Preis angeben");
  // Empty becomes "EUR" and longer input is cut to three bytes, so "EURO" is stored as "EUR".
  std::string waehrung = currency.empty() ? "EUR" : currency.substr(0, 3);
  auto datum = [](const std::string& s) { return s.empty() ? db::Value() : db::Value(s); };
  // The upsert in the form of the database at hand.
  std::string upsert =
      DB.isSQLite()
          ? " ON CONFLICT (`variant_id`, `betrieb_id`, `shop_connection_id`) DO UPDATE SET `price_net` = "
            "excluded.`price_net`, `price_gross` = excluded.`price_gross`, `currency` = excluded.`currency`, "
            "`valid_from` = excluded.`valid_from`, `valid_until` = excluded.`valid_until`, `is_active` = 1"
          : " ON DUPLICATE KEY UPDATE `price_net` = VALUES(`price_net`), `price_gross` = VALUES(`price_gross`), "
            "`currency` = VALUES(`currency`), `valid_from` = VALUES(`valid_from`), `valid_until` = "
            "VALUES(`valid_until`), `is_active` = 1";
  try {
    // A repeated save replaces the whole price: a net price left out now overwrites the earlier
    // one with NULL, and an inactive row becomes active again. The ids use 0 instead of NULL for
    // "all", since NULLs do not collide in a unique key.
    DB.exec("INSERT INTO `platform_prices` (`variant_id`, `betrieb_id`, `shop_connection_id`, `price_net`, "
            "`price_gross`, `currency`, `valid_from`, `valid_until`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)" +
                upsert,
            {variantID, betriebID, shopID, net, gross, waehrung, datum(validFrom), datum(validUntil)});
  } catch (const std::exception&) {
    rethrowWrapped("Plattform-Preis konnte nicht gespeichert werden");
  }
}

int64_t PlatformPriceRepository::Delete(int64_t id) const {
  std::optional<db::Row> r;
  try {
    // The variant has to be read before the DELETE, as the row that names it is gone afterwards.
    r = DB.queryOpt("SELECT `variant_id` FROM `platform_prices` WHERE `id` = ?", {id});
  } catch (const db::DBError& e) {
    log::line(log::kFehler, std::string("Plattformpreis vor dem Löschen lesen: ") + e.what());
  }
  if (!r) throw NotFound("Plattform-Preis nicht gefunden");
  int64_t variante = r->get<int64_t>(0);
  try {
    DB.exec("DELETE FROM `platform_prices` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Plattform-Preis konnte nicht gelöscht werden");
  }
  // The price is already deleted here, so a failed lookup is logged and answered with 0 instead of
  // an exception.
  try {
    auto v = DB.queryOpt("SELECT `product_id` FROM `product_variants` WHERE `id` = ?", {variante});
    return v ? v->get<int64_t>(0) : 0;
  } catch (const db::DBError& ex) {
    log::line(log::kWarnung, std::string("Artikel der Variante nicht lesbar: ") + ex.what());
    return 0;
  }
}

}  // namespace kh::betriebe
