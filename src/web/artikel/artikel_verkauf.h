#pragma once
// Where an article was sold (finalised invoices and credit notes, paged in
// SQL) and at which customer and group prices it is offered.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/render.h"

namespace kh::web {

class Server;

struct productSaleRow {
  int64_t DocumentID = 0;
  std::string DocumentNumber, DocumentDate, DocumentType;
  bool Cancelled = false;
  int64_t CustomerID = 0;
  std::string CustomerName;
  double Quantity = 0;
  std::string UnitCode;
  double UnitPriceNet = 0, LineNet = 0;
};

struct productSales {
  std::vector<productSaleRow> Rows;
  int64_t Total = 0, Pages = 1, Page = 1;
};

inline constexpr int64_t kVerkaufSeite = 30;

// The positions of the requested page (clamped to 1 … pages) in the
// documents of the user's businesses.
productSales artikelVerkaeufe(Server& s, const httpd::Request& r, int64_t productID, int64_t seite);

struct customerSpecificPrice {
  int64_t ID = 0, CustomerID = 0;
  std::string CustomerNumber, Display;
  double PriceNet = 0;
  std::optional<std::string> Note;
};

struct groupSpecificPrice {
  int64_t ID = 0, GroupID = 0;
  std::string GroupName;
  double DiscountPct = 0, PriceNet = 0;
  std::optional<std::string> Note;
};

// Fills Sales, SalesTotal, SalesPage, SalesPages, CustomerPrices,
// GroupPrices and ProductListNet; seite is the requested sales page.
void artikelVerkaufFuellen(Server& s, const httpd::Request& r, PageData& data, int64_t productID, double listenpreis,
                           int64_t seite);

}  // namespace kh::web
