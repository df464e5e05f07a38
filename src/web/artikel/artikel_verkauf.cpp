/*
 * Collects what the article page shows about the sales and special prices of one product.
 * artikelVerkaufFuellen is the entry: it asks artikelVerkaeufe for one page of sales, then reads
 * the customer and group prices itself. The sales are counted first, since the count decides which
 * page is valid, and both queries get the same list of permitted businesses so that count and rows
 * fit together. A failure while reading sales is logged and leaves the list short, while one from
 * the price queries goes on to the caller.
 */
#include "web/artikel/artikel_verkauf.h"

#include <algorithm>
#include <boost/describe/class.hpp>
#include <exception>
#include <string>

#include "betriebe/artikel/preise.h"
#include "betriebe/belege/artikelhistorie.h"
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

// Company, else first and last name, else empty.
std::string verkaufName(const std::string& firma, const std::string& vor, const std::string& nach) {
  std::string f = trim(firma);
  if (!f.empty()) return f;
  // The outer trim removes the joining blank when one part is missing, so "" and "Muster" give
  // "Muster".
  return trim(trim(vor) + " " + trim(nach));
}

}  // namespace

productSales artikelVerkaeufe(Server& s, const httpd::Request& r, int64_t productID, int64_t seite) {
  productSales out;
  const auto erlaubt = allowedBetriebIDsForRequest(s, r);
  try {
    out.Total = betriebe::VerkaeufeDesArtikelsZaehlen(s.DB, productID, erlaubt);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Verkäufe eines Artikels zählen: ") + e.what());
    // The caller gets the defaults of the struct: total 0, page 1 of 1, no rows.
    return out;
  }
  // Rounds up and keeps at least one page: 31 positions give (31 + 29) / 30 = 2, none give 29 / 30
  // = 0 and so 1. The clamp below needs that minimum, because std::clamp is undefined when its
  // upper bound lies under its lower one.
  out.Pages = std::max<int64_t>(1, (out.Total + kVerkaufSeite - 1) / kVerkaufSeite);
  out.Page = std::clamp<int64_t>(seite, 1, out.Pages);
  try {
    for (const auto& v : betriebe::VerkaeufeDesArtikels(s.DB, productID, erlaubt, kVerkaufSeite,
                                                         (out.Page - 1) * kVerkaufSeite)) {
      productSaleRow z;
      z.DocumentID = v.DocumentID;
      z.DocumentNumber = v.DocumentNumber;
      z.DocumentDate = v.DocumentDate;
      z.DocumentType = v.DocumentType;
      z.Cancelled = v.Cancelled;
      z.CustomerID = v.CustomerID;
      z.CustomerName = verkaufName(v.CustomerCompany, v.CustomerFirstName, v.CustomerLastName);
      z.Quantity = v.Quantity;
      z.UnitCode = v.UnitCode;
      z.UnitPriceNet = v.UnitPriceNet;
      z.LineNet = v.LineNet;
      out.Rows.push_back(std::move(z));
    }
  } catch (const std::exception& e) {
    // Total and page numbers are set by now and stay, even if the rows are missing.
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
  for (const auto& p : betriebe::CustomerPriceRepository(s.DB).ListByProduct(productID))
    kunden.push_back({p.ID, p.CustomerID, p.CustomerNumber, verkaufName(p.Company, p.FirstName, p.LastName),
                      p.PriceNet, p.Note});
  std::vector<groupSpecificPrice> gruppen;
  for (const auto& g : betriebe::GroupPriceRepository(s.DB).ListByProduct(productID))
    gruppen.push_back({g.ID, g.GroupID, g.GroupName, g.DiscountPct, g.PriceNet, g.Note});
  data["CustomerPrices"] = tmpl::toValue(std::move(kunden));
  data["GroupPrices"] = tmpl::toValue(std::move(gruppen));
  data["ProductListNet"] = tmpl::toValue(listenpreis);
}

}  // namespace kh::web
