// Template functions of the stock pages: movement links, receipt links in
// movement notes, and the sums of stock rows.
#include <regex>
#include <string>

#include "betriebe/lager.h"
#include "httpd/helpers.h"
#include "httpd/http.h"
#include "web/funcs_intern.h"

namespace kh::betriebe {
BOOST_DESCRIBE_STRUCT(StockLevelRow, (), (WarehouseID, WarehouseCode, WarehouseName, Quantity, Reserved))
}  // namespace kh::betriebe

namespace kh::web {

std::string stockMovementLink(const std::string& refType, int64_t refID) {
  if (refID <= 0) return "";
  std::string id = std::to_string(refID);
  if (refType == "invoice" || refType == "credit_note") return "/betriebe/invoices/" + id;
  if (refType == "delivery_note") return "/betriebe/delivery-notes/" + id;
  if (refType == "goods_receipt") return "/betriebe/goods-receipts/" + id;
  return "";
}

std::string stockReceiptLinkHTML(const std::string& note) {
  static const std::regex marker(R"(\[Beleg: (?:uploads/)?betriebe/stock/([a-zA-Z0-9._-]+)\])");
  std::smatch m;
  if (!std::regex_search(note, m, marker)) return httpd::htmlEscape(note);
  return httpd::htmlEscape(m.prefix().str()) + "<a href=\"/stock/receipt?file=" +
         httpd::htmlEscape(httpd::queryEscape(m[1].str())) +
         "\" target=\"_blank\" rel=\"noopener\"><i class=\"bi bi-paperclip\"></i> Beleg</a>" +
         httpd::htmlEscape(m.suffix().str());
}

namespace funcs {

void registerLager(tmpl::FuncMap& fm) {
  fm["stockMovementLink"] = tmpl::fn([](const std::string& typ, int64_t id) { return stockMovementLink(typ, id); });
  fm["stockReceiptLink"] = tmpl::fn([](const std::string& note) { return tmpl::HTML{stockReceiptLinkHTML(note)}; });
  fm["stockTotals"] = tmpl::fn([](const tmpl::Value& liste) {
    double menge = 0, reserviert = 0;
    forEach(liste, [&](const tmpl::Value& v) {
      if (const auto* z = tmpl::as<betriebe::StockLevelRow>(v)) {
        menge += z->Quantity;
        reserviert += z->Reserved;
      }
    });
    tmpl::Map m;
    m["Quantity"] = menge;
    m["Reserved"] = reserviert;
    m["Available"] = menge - reserviert;
    return m;
  });
}

}  // namespace funcs
}  // namespace kh::web
