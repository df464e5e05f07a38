// Subscription products and their categories.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "common/error.h"
#include "common/strings.h"
#include "db/woertersuche.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

// The order of these columns is a contract with scanProduct, which reads them by index 0 to 22; a
// column added in the middle shifts all that follow. The LEFT JOINs keep products without a
// category or revenue account. The text ends in a space so that callers can append their WHERE
// clause directly.
const char* const kProduktSpalten =
    "SELECT p.`id`, p.`betrieb_id`, p.`article_number`, p.`name`, p.`type`, p.`price_net`, p.`tax_rate`, "
    "p.`duration_months`, p.`billing_period`, COALESCE(p.`start_date_rule`, 'order_date'), COALESCE(p.`start_day`, 0), "
    "p.`non_renewable`, p.`is_active`, p.`category_id`, c.`name`, p.`short_description`, p.`description`, "
    "p.`min_term_periods`, p.`notice_period_days`, p.`revenue_account_id`, a.`account_number`, a.`name`, "
    "(SELECT COUNT(*) FROM `subscriptions` s WHERE s.`product_id` = p.`id`) "
    "FROM `subscription_products` p "
    "LEFT JOIN `subscription_product_categories` c ON c.`id` = p.`category_id` "
    "LEFT JOIN `chart_of_accounts` a ON a.`id` = p.`revenue_account_id` ";

Product scanProduct(const db::Row& r) {
  Product p;
  p.ID = r.get<int64_t>(0);
  p.BetriebID = r.get<int64_t>(1);
  p.ArticleNumber = r.get<std::string>(2);
  p.Name = r.get<std::string>(3);
  p.Type = r.get<std::string>(4);
  p.PriceNet = r.get<double>(5);
  p.TaxRate = r.get<double>(6);
  p.DurationMonths = r.get<int64_t>(7);
  p.BillingPeriod = r.get<std::string>(8);
  p.StartDateRule = r.get<std::string>(9);
  p.StartDay = r.get<int64_t>(10);
  p.NonRenewable = r.get<bool>(11);
  p.IsActive = r.get<bool>(12);
  // Columns read with opt may be NULL, either in the product itself or because a LEFT JOIN found
  // no partner.
  p.CategoryID = r.opt<int64_t>(13);
  p.CategoryName = r.opt<std::string>(14);
  p.ShortDescription = r.opt<std::string>(15);
  p.Description = r.opt<std::string>(16);
  p.MinTermPeriods = r.get<int64_t>(17);
  p.NoticePeriodDays = r.get<int64_t>(18);
  p.RevenueAccountID = r.opt<int64_t>(19);
  p.RevenueAccountNumber = r.opt<std::string>(20);
  p.RevenueAccountName = r.opt<std::string>(21);
  p.SubCount = r.get<int64_t>(22);
  return p;
}

// Brings the spelling "half_year" to the key "halfyear" and leaves all else as it is. The check
// and the write paths both go through it, so what is validated is also what gets stored.
std::string abrechnungszeitraum(const std::string& k) { return k == "half_year" ? "halfyear" : k; }

// Checks what can be judged without reading the business's tax rates. Create and Update run it
// before opening a transaction; CreateTx and UpdateTx run it again, because they can also be
// called directly with the caller's own transaction.
void produktPruefen(const ProductInput& in) {
  if (trim(in.ArticleNumber).empty() || trim(in.Name).empty())
    throw Invalid("bitte Artikelnummer und Name angeben");
  // The key is mapped before the look-up, so input with "half_year" passes.
  if (!betriebe::BillingPeriods().count(abrechnungszeitraum(in.BillingPeriod)))
    throw Invalid("ungültiger Abrechnungszeitraum");
  // The price within its column, from the form, the import and every other
  // caller alike.
  schema::BetragPruefen("subscription_products", "price_net", in.PriceNet, "Preis netto");
}

// The rate is one the business charges (its column's rule), for every
// caller alike; the rates are read once when the caller brings none.
template <class Q>
void satzPruefen(Q& q, const ProductInput& in, int64_t betriebID, const schema::Steuersaetze* saetze) {
  // Must live as long as the function body, since saetze may be pointed into it below. Declared
  // inside the if block it would leave the pointer dangling at the final check. It stays empty
  // when the caller supplied rates.
  std::optional<schema::Steuersaetze> gelesen;
  if (!saetze) {
    try {
      gelesen = schema::Steuersaetze::Laden(q);
    } catch (...) {
      rethrowWrapped("Steuersätze konnten nicht gelesen werden");
    }
    saetze = &*gelesen;
  }
  schema::SteuersatzPruefen("subscription_products", "tax_rate", in.TaxRate, *saetze, betriebID);
}

// Zero and negative numbers stand for "not set" and are stored as NULL. A start day of 0 is thus
// written as NULL and read back as 0 through the COALESCE in kProduktSpalten.
db::Value nullWennNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }
db::Value nullWennLeer(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// The largest number after "ABO-" among the business's article numbers.
template <class Q>
std::string naechsteArtikelnummer(Q& q, int64_t betriebID) {
  // Starting from 0 gives a business without numbers of this form ABO-0001.
  int64_t hoechste = 0;
  // The query only narrows the rows, ignoring case; the exact test is made in the loop. A number
  // such as "abo-0005" is therefore selected here but skipped below.
  for (const auto& r : q.query("SELECT `article_number` FROM `subscription_products` WHERE `betrieb_id` = ? AND "
                               "LOWER(`article_number`) LIKE 'abo-%'",
                               {betriebID})) {
    const std::string nr = r.template get<std::string>(0);
    // Length 4 is the bare prefix. More than 22 characters would mean over 18 digits, and the
    // limit keeps std::stoll within 64 bits, so that a very long number is passed over and does
    // not throw.
    if (!startsWith(nr, "ABO-") || nr.size() == 4 || nr.size() > 22) continue;
    const std::string rest = nr.substr(4);
    // A number with anything but digits after the prefix, such as "ABO-12a", is skipped and does
    // not count as 12.
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    hoechste = std::max<int64_t>(hoechste, std::stoll(rest));
  }
  char buf[40];
  // Four digits are a minimum width, not a limit: 41 leads to ABO-0042, 9999 to ABO-10000. Because
  // the highest number counts and not the number of products, gaps stay open: ABO-0001 and
  // ABO-0007 lead to ABO-0008.
  std::snprintf(buf, sizeof buf, "ABO-%04lld", static_cast<long long>(hoechste + 1));
  return buf;
}

}  // namespace

// Takes a row lock on the business, which MariaDB holds until the transaction ends. It orders only
// those callers that take the same lock, and only if they read and write within that one
// transaction. SQLite has no FOR UPDATE, so nothing is sent there.
void betriebSperren(db::Session& tx, int64_t betriebID) {
  if (tx.dialect() == db::kMariaDB) tx.query("SELECT `id` FROM `betriebe` WHERE `id` = ? FOR UPDATE", {betriebID});
}

std::vector<Product> ProductRepository::List(int64_t betriebID) const {
  std::vector<Product> out;
  try {
    // Inactive products are listed too, after the active ones.
    for (const auto& r : DB.query(std::string(kProduktSpalten) + "WHERE p.`betrieb_id` = ? ORDER BY p.`is_active` DESC, p.`name`",
                                  {betriebID}))
      out.push_back(scanProduct(r));
  } catch (...) {
    rethrowWrapped("Abo-Produkte konnten nicht geladen werden");
  }
  return out;
}

std::vector<Product> ProductRepository::ActiveByWords(int64_t betriebID, const std::vector<std::string>& woerter) const {
  auto [bed, w] = db::woerterBedingung({"p.`article_number`", "p.`name`"}, woerter);
  // The business id comes first because its placeholder stands before the word condition in the
  // SQL; the word values follow in the order woerterBedingung returned them.
  db::Params p{betriebID};
  for (auto& v : w) p.push_back(std::move(v));
  std::vector<Product> out;
  // The parentheses keep an OR inside the word condition from reaching past the business and
  // active filters. Without a condition the first twelve active products by name are returned.
  for (const auto& r : DB.query(std::string(kProduktSpalten) + "WHERE p.`betrieb_id` = ? AND p.`is_active` = 1" +
                                    (bed.empty() ? std::string() : " AND (" + bed + ")") +
                                    " ORDER BY p.`name` LIMIT 12",
                                p))
    out.push_back(scanProduct(r));
  return out;
}

Product ProductRepository::Get(int64_t id) const {
  return scanProduct(DB.queryRow(std::string(kProduktSpalten) + "WHERE p.`id` = ?", {id}));
}

// Creates a product in a transaction of its own: input and rate are checked first, so that bad
// input fails before any transaction is opened, and CreateTx does the insert.
int64_t ProductRepository::Create(int64_t betriebID, const ProductInput& in) const {
  produktPruefen(in);
  // read before the transaction, which holds the writer
  std::optional<schema::Steuersaetze> saetze;
  try {
    saetze = schema::Steuersaetze::Laden(DB);
  } catch (...) {
    rethrowWrapped("Steuersätze konnten nicht gelesen werden");
  }
  satzPruefen(DB, in, betriebID, &*saetze);
  // An optional lets the transaction be opened inside the try block and still outlive it.
  std::optional<db::Tx> tx;
  try {
    tx.emplace(DB.begin());
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht angelegt werden");
  }
  // Stands outside the try blocks because CreateTx wraps its own database errors, and a refusal by
  // its checks should not be covered by the general message.
  const int64_t id = CreateTx(*tx, betriebID, in, &*saetze);
  try {
    tx->commit();
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht angelegt werden");
  }
  return id;
}

// For callers that already hold a transaction: the new id lasts only if they commit. With saetze
// null the rates are read through that same transaction.
int64_t ProductRepository::CreateTx(db::Tx& tx, int64_t betriebID, const ProductInput& in,
                                    const schema::Steuersaetze* saetze) const {
  produktPruefen(in);
  satzPruefen(tx, in, betriebID, saetze);
  try {
    // A duration of zero or less becomes 12 months. The type column is not named, so a new product
    // takes the default of its column.
    return tx
        .exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `tax_rate`, "
              "`duration_months`, `billing_period`, `start_date_rule`, `start_day`, `non_renewable`, `is_active`, "
              "`category_id`, `short_description`, `description`, `min_term_periods`, `notice_period_days`, "
              "`revenue_account_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {betriebID, trim(in.ArticleNumber), trim(in.Name), in.PriceNet, in.TaxRate,
               in.DurationMonths > 0 ? in.DurationMonths : int64_t(12), abrechnungszeitraum(in.BillingPeriod),
               betriebe::NormalizeStartRule(in.StartDateRule), nullWennNull(in.StartDay), in.NonRenewable,
               in.IsActive, nullWennNull(in.CategoryID), nullWennLeer(in.ShortDescription),
               nullWennLeer(in.Description), in.MinTermPeriods, in.NoticePeriodDays,
               nullWennNull(in.RevenueAccountID)})
        .lastInsertId;
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht angelegt werden");
  }
}

// Unlike Create, this does not check the rate up front. Whether a rate is acceptable can depend on
// the one the product already has, and UpdateTx settles that where it reads the row.
void ProductRepository::Update(int64_t id, const ProductInput& in) const {
  produktPruefen(in);
  std::optional<schema::Steuersaetze> saetze;
  try {
    saetze = schema::Steuersaetze::Laden(DB);
  } catch (...) {
    rethrowWrapped("Steuersätze konnten nicht gelesen werden");
  }
  std::optional<db::Tx> tx;
  try {
    tx.emplace(DB.begin());
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht aktualisiert werden");
  }
  UpdateTx(*tx, id, in, &*saetze);
  try {
    tx->commit();
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht aktualisiert werden");
  }
}

void ProductRepository::UpdateTx(db::Tx& tx, int64_t id, const ProductInput& in,
                                 const schema::Steuersaetze* saetze) const {
  produktPruefen(in);
  // A rate every business charges needs no look-up; another one must be the
  // product's business's, unless the product keeps the rate it has (a rate
  // set up once and retired since does not block changing the name).
  if (!saetze || !saetze->erlaubt(0, in.TaxRate)) {
    // The business is taken from the stored row, since the caller passes only the product id.
    std::optional<db::Row> bisher;
    try {
      bisher = tx.queryOpt("SELECT `betrieb_id`, `tax_rate` FROM `subscription_products` WHERE `id` = ?", {id});
    } catch (...) {
      rethrowWrapped("Abo-Produkt konnte nicht gelesen werden");
    }
    if (!bisher) throw NotFound("Abo-Produkt nicht gefunden");
    // Rates are compared in whole hundredths, so noise in the doubles is not taken for a change:
    // 19.0 and 19.0000001 both give 1900. The result of llround means nothing for NaN or infinity,
    // so the isfinite test sends such values to the full check in any case.
    if (std::llround(bisher->get<double>(1) * 100) != std::llround(in.TaxRate * 100) || !std::isfinite(in.TaxRate))
      satzPruefen(tx, in, bisher->get<int64_t>(0), saetze);
  }
  try {
    // The duration is bound twice, once for the CASE test and once for its value. Zero or less
    // keeps the stored duration, whereas CreateTx would put in 12. The business and the type are
    // not in the SET list and stay as they are.
    tx.exec("UPDATE `subscription_products` SET `article_number` = ?, `name` = ?, `price_net` = ?, `tax_rate` = ?, "
            "`duration_months` = CASE WHEN ? > 0 THEN ? ELSE `duration_months` END, `billing_period` = ?, "
            "`start_date_rule` = ?, `start_day` = ?, `non_renewable` = ?, `is_active` = ?, `category_id` = ?, "
            "`short_description` = ?, `description` = ?, `min_term_periods` = ?, `notice_period_days` = ?, "
            "`revenue_account_id` = ? WHERE `id` = ?",
            {trim(in.ArticleNumber), trim(in.Name), in.PriceNet, in.TaxRate, in.DurationMonths, in.DurationMonths,
             abrechnungszeitraum(in.BillingPeriod), betriebe::NormalizeStartRule(in.StartDateRule),
             nullWennNull(in.StartDay), in.NonRenewable, in.IsActive, nullWennNull(in.CategoryID),
             nullWennLeer(in.ShortDescription), nullWennLeer(in.Description), in.MinTermPeriods,
             in.NoticePeriodDays, nullWennNull(in.RevenueAccountID), id});
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht aktualisiert werden");
  }
}

// Copies a product within its business under a fresh article number. The source is read twice: as
// a raw row for the values passed on untouched, and as a Product for the rest.
int64_t ProductRepository::Duplicate(int64_t id) const {
  std::optional<db::Row> roh;
  try {
    // These values go into the INSERT as they were read, so a NULL stays NULL. They are addressed
    // by index 0 to 5 further down, so their order matters.
    roh = DB.queryOpt("SELECT `betrieb_id`, `short_description`, `description`, `notice_period_days`, "
                      "`min_term_periods`, `revenue_account_id` FROM `subscription_products` WHERE `id` = ?",
                      {id});
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht gelesen werden");
  }
  // Thrown outside the try block, so that callers get NotFound itself.
  if (!roh) throw NotFound("Abo-Produkt nicht gefunden");
  Product quelle;
  try {
    quelle = Get(id);
  } catch (...) {
    rethrowWrapped("Abo-Produkt nicht gefunden");
  }
  std::string name = quelle.Name + " (Kopie)";
  // The suffix is added before the cut to 200, so with a very long name it is the suffix that gets
  // shortened.
  name = ersteZeichen(name, 200);
  try {
    return DB.transaction([&](db::Tx& tx) {
      // The number is drawn under the business's lock, so that two copies
      // made at once never draw the same one.
      betriebSperren(tx, quelle.BetriebID);
      std::string nummer;
      // This failure gets a message of its own, which the outer catch recognises by its beginning.
      try {
        nummer = naechsteArtikelnummer(tx, quelle.BetriebID);
      } catch (...) {
        rethrowWrapped("Artikelnummer konnte nicht ermittelt werden");
      }
      // The copy is created active, even when its source is not.
      return tx
          .exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `short_description`, "
                "`description`, `type`, `category_id`, `price_net`, `tax_rate`, `duration_months`, `billing_period`, "
                "`start_date_rule`, `start_day`, `notice_period_days`, `min_term_periods`, `revenue_account_id`, "
                "`non_renewable`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                {quelle.BetriebID, nummer, name, roh->at(1), roh->at(2), quelle.Type, quelle.CategoryID,
                 quelle.PriceNet, quelle.TaxRate, quelle.DurationMonths, abrechnungszeitraum(quelle.BillingPeriod),
                 betriebe::NormalizeStartRule(quelle.StartDateRule), nullWennNull(quelle.StartDay), roh->at(3),
                 roh->at(4), roh->at(5), quelle.NonRenewable})
          .lastInsertId;
    });
  } catch (const Error& e) {
    // Lets the article number error through without a second wrapping. The test compares the text,
    // so a change to that message must be made here as well.
    if (startsWith(e.what(), "Artikelnummer konnte")) throw;
    rethrowWrapped("Abo-Produkt konnte nicht dupliziert werden");
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht dupliziert werden");
  }
}

void ProductRepository::Delete(int64_t id) const {
  int64_t n = 0;
  try {
    n = DB.queryRow("SELECT COUNT(*) FROM `subscriptions` WHERE `product_id` = ?", {id}).get<int64_t>(0);
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht geprüft werden");
  }
  // Subscriptions count whatever their status, so an expired one also keeps its product. The
  // refusal stands between the two try blocks and so reaches the caller unwrapped.
  if (n > 0) throw Refused("Abo-Produkt kann nicht gelöscht werden, solange Abonnements darauf verweisen");
  try {
    DB.exec("DELETE FROM `subscription_products` WHERE `id` = ?", {id});
  } catch (...) {
    rethrowWrapped("Abo-Produkt konnte nicht gelöscht werden");
  }
}

// A suggestion only: no lock is taken and nothing is reserved, so another product may have the
// number by the time of saving. Duplicate draws its own under the lock.
std::string ProductRepository::NextArticleNumber(int64_t betriebID) const {
  return naechsteArtikelnummer(DB, betriebID);
}

std::vector<ProductCategory> ProductCategoryRepository::List(int64_t betriebID) const {
  std::vector<ProductCategory> out;
  try {
    // Active and inactive products both count. The five columns fill ProductCategory by position,
    // so their order must follow that of its fields.
    for (const auto& r : DB.query(
             "SELECT c.`id`, c.`betrieb_id`, c.`name`, c.`sort`, (SELECT COUNT(*) FROM `subscription_products` p WHERE "
             "p.`category_id` = c.`id`) FROM `subscription_product_categories` c WHERE c.`betrieb_id` = ? "
             "ORDER BY c.`sort`, c.`name`",
             {betriebID}))
      out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<int64_t>(3), r.get<int64_t>(4)});
  } catch (...) {
    rethrowWrapped("Abo-Kategorien konnten nicht geladen werden");
  }
  return out;
}

// COUNT yields a row even when nothing matches, so a foreign or unknown id gives false and needs
// no separate case.
bool ProductCategoryRepository::BelongsTo(int64_t id, int64_t betriebID) const {
  return DB.queryRow("SELECT COUNT(*) FROM `subscription_product_categories` WHERE `id` = ? AND `betrieb_id` = ?",
                     {id, betriebID})
             .get<int64_t>(0) > 0;
}

ProductCategory ProductCategoryRepository::Get(int64_t id, int64_t betriebID) const {
  const auto r = DB.queryRow("SELECT `id`, `betrieb_id`, `name`, `sort` FROM `subscription_product_categories` "
                             "WHERE `id` = ? AND `betrieb_id` = ?",
                             {id, betriebID});
  // The number of products is not determined here; the last field is a fixed 0, unlike in List.
  return {r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<int64_t>(3), 0};
}

void ProductCategoryRepository::Save(int64_t id, int64_t betriebID, const std::string& name, int64_t sort) const {
  const std::string n = trim(name);
  if (betriebID <= 0 || n.empty()) throw Invalid("bitte einen Namen für die Kategorie angeben");
  try {
    // An id of zero or less creates a category, a positive one changes it. The UPDATE also names
    // the business, so an id belonging to another one changes no row and raises no error.
    if (id <= 0)
      DB.exec("INSERT INTO `subscription_product_categories` (`betrieb_id`, `name`, `sort`) VALUES (?, ?, ?)",
              {betriebID, n, sort});
    else
      DB.exec("UPDATE `subscription_product_categories` SET `name` = ?, `sort` = ? WHERE `id` = ? AND `betrieb_id` = ?",
              {n, sort, id, betriebID});
  } catch (...) {
    rethrowWrapped("Speichern fehlgeschlagen (evtl. Name bereits vergeben)");
  }
}

// The business is part of the condition: a category of another business is left alone.
void ProductCategoryRepository::Delete(int64_t id, int64_t betriebID) const {
  DB.exec("DELETE FROM `subscription_product_categories` WHERE `id` = ? AND `betrieb_id` = ?", {id, betriebID});
}

}  // namespace kh::subscriptions
