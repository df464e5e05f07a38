#include "web/artikel/artikel_verkauf.h"

#include <algorithm>
#include <boost/describe/class.hpp>
#include <exception>
#include <string>

#include "common/log.h"
#include "common/strings.h"
#include "tmpl/describe.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

BOOST_DESCRIBE_STRUCT(productSaleRow, (),
                      (DocumentID, DocumentNumber, DocumentDate, DocumentType, Cancelled, CustomerID, CustomerName,
                       Quantity, UnitCode, UnitPriceNet, LineNet))
BOOST_DESCRIBE_STRUCT(customerSpecificPrice, (), (ID, CustomerID, CustomerNumber, Display, PriceNet, Note))
BOOST_DESCRIBE_STRUCT(groupSpecificPrice, (), (ID, GroupID, GroupName, DiscountPct, PriceNet, Note))

namespace {

// Finalised invoices and credit notes holding the article, by variant link
// or by the SKU of the article or one of its variants.
constexpr const char* kVerkaufFilter =
    " FROM `document_items` di JOIN `documents` d ON d.`id` = di.`document_id` "
    "LEFT JOIN `product_variants` pv ON pv.`id` = di.`variant_id` "
    "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
    "WHERE d.`document_type` IN ('invoice', 'credit_note') AND d.`is_locked` = 1 "
    "AND (pv.`product_id` = ? OR (COALESCE(di.`sku`, '') <> '' AND di.`sku` IN ("
    "SELECT p.`sku` FROM `products` p WHERE p.`id` = ? UNION "
    "SELECT v.`sku` FROM `product_variants` v WHERE v.`product_id` = ?)))";

// Company, else first and last name, else empty.
std::string verkaufName(const std::string& firma, const std::string& vor, const std::string& nach) {
  std::string f = trim(firma);
  if (!f.empty()) return f;
  return trim(trim(vor) + " " + trim(nach));
}

}  // namespace

productSales artikelVerkaeufe(Server& s, const httpd::Request& r, int64_t productID, int64_t seite) {
  productSales out;
  auto [betriebFilter, betriebArgs] = betriebSQLFilter(s, r, "d.`betrieb_id`");
  db::Params args{productID, productID, productID};
  args.insert(args.end(), betriebArgs.begin(), betriebArgs.end());
  try {
    out.Total = s.DB.queryRow(std::string("SELECT COUNT(*)") + kVerkaufFilter + betriebFilter, args).get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Verkäufe eines Artikels zählen: ") + e.what());
    return out;
  }
  out.Pages = std::max<int64_t>(1, (out.Total + kVerkaufSeite - 1) / kVerkaufSeite);
  out.Page = std::clamp<int64_t>(seite, 1, out.Pages);
  db::Params seitenArgs = args;
  seitenArgs.push_back(kVerkaufSeite);
  seitenArgs.push_back((out.Page - 1) * kVerkaufSeite);
  try {
    for (const auto& row : s.DB.query(
             std::string("SELECT d.`id`, d.`document_number`, COALESCE(d.`document_date`, ''), d.`document_type`, "
                         "CASE WHEN d.`status` = 'cancelled' THEN 1 ELSE 0 END, COALESCE(d.`customer_id`, 0), "
                         "COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), "
                         "di.`quantity`, COALESCE(di.`unit_code`, ''), di.`unit_price_net`, di.`line_net`") +
                 kVerkaufFilter + betriebFilter +
                 " ORDER BY d.`document_date` DESC, d.`id` DESC, di.`position` ASC LIMIT ? OFFSET ?",
             seitenArgs)) {
      productSaleRow z;
      z.DocumentID = row.get<int64_t>(0);
      z.DocumentNumber = row.get<std::string>(1);
      z.DocumentDate = row.get<std::string>(2);
      z.DocumentType = row.get<std::string>(3);
      z.Cancelled = row.get<int64_t>(4) == 1;
      z.CustomerID = row.get<int64_t>(5);
      z.CustomerName = verkaufName(row.get<std::string>(6), row.get<std::string>(7), row.get<std::string>(8));
      z.Quantity = row.get<double>(9);
      z.UnitCode = row.get<std::string>(10);
      z.UnitPriceNet = row.get<double>(11);
      z.LineNet = row.get<double>(12);
      out.Rows.push_back(std::move(z));
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Verkäufe eines Artikels laden: ") + e.what());
  }
  return out;
}

void artikelVerkaufFuellen(Server& s, const httpd::Request& r, PageData& data, int64_t productID, double listenpreis,
                           int64_t seite) {
  auto verkauf = artikelVerkaeufe(s, r, productID, seite);
  data["SalesTotal"] = tmpl::toValue(verkauf.Total);
  data["SalesPages"] = tmpl::toValue(verkauf.Pages);
  data["SalesPage"] = tmpl::toValue(verkauf.Page);
  data["Sales"] = tmpl::toValue(std::move(verkauf.Rows));

  std::vector<customerSpecificPrice> kunden;
  for (const auto& row : s.DB.query(
           "SELECT cp.`id`, cp.`price_net`, cp.`note`, c.`id`, COALESCE(c.`customer_number`, ''), "
           "COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, '') "
           "FROM `customer_product_prices` cp JOIN `customers` c ON c.`id` = cp.`customer_id` "
           "WHERE cp.`product_id` = ? ORDER BY c.`company_name`, c.`last_name`, c.`first_name`",
           {productID})) {
    customerSpecificPrice k;
    k.ID = row.get<int64_t>(0);
    k.PriceNet = row.get<double>(1);
    k.Note = row.opt<std::string>(2);
    k.CustomerID = row.get<int64_t>(3);
    k.CustomerNumber = row.get<std::string>(4);
    k.Display = verkaufName(row.get<std::string>(5), row.get<std::string>(6), row.get<std::string>(7));
    kunden.push_back(std::move(k));
  }
  std::vector<groupSpecificPrice> gruppen;
  for (const auto& row : s.DB.query(
           "SELECT gp.`id`, gp.`price_net`, gp.`note`, g.`id`, g.`name`, COALESCE(g.`discount_pct`, 0) "
           "FROM `customer_group_prices` gp JOIN `customer_groups` g ON g.`id` = gp.`customer_group_id` "
           "WHERE gp.`product_id` = ? ORDER BY g.`name`",
           {productID})) {
    groupSpecificPrice g;
    g.ID = row.get<int64_t>(0);
    g.PriceNet = row.get<double>(1);
    g.Note = row.opt<std::string>(2);
    g.GroupID = row.get<int64_t>(3);
    g.GroupName = row.get<std::string>(4);
    g.DiscountPct = row.get<double>(5);
    gruppen.push_back(std::move(g));
  }
  data["CustomerPrices"] = tmpl::toValue(std::move(kunden));
  data["GroupPrices"] = tmpl::toValue(std::move(gruppen));
  data["ProductListNet"] = tmpl::toValue(listenpreis);
}

}  // namespace kh::web
