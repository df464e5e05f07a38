// Template functions of the stock pages: movement links, receipt links in
// movement notes, and the sums of stock rows.
#include <regex>
#include <string>

#include <boost/json.hpp>

#include "betriebe/lager/lager.h"
#include "common/strings.h"
#include "httpd/json.h"
#include "money/money.h"
#include "web/lagerentnahme.h"
#include "httpd/helpers.h"
#include "httpd/http.h"
#include "web/funcs_intern.h"

namespace kh::betriebe {
// The describe macro has to stand in the namespace of its struct, because Boost.Describe finds the
// member list through argument-dependent lookup; that is why kh::betriebe is reopened here.
BOOST_DESCRIBE_STRUCT(StockLevelRow, (), (WarehouseID, WarehouseCode, WarehouseName, Quantity, Reserved))
}  // namespace kh::betriebe

namespace kh::web {

std::string stockMovementLink(const std::string& refType, int64_t refID) {
  if (refID <= 0) return "";
  std::string id = std::to_string(refID);
  // Credit notes share the path of the invoices: "credit_note" with id 12 gives
  // "/betriebe/invoices/12".
  if (refType == "invoice" || refType == "credit_note") return "/betriebe/invoices/" + id;
  if (refType == "delivery_note") return "/betriebe/delivery-notes/" + id;
  if (refType == "goods_receipt") return "/betriebe/goods-receipts/" + id;
  return "";
}

// The result is raw HTML that stockReceiptLink passes on as tmpl::HTML, so each piece taken from
// the note has to be escaped here: the text before the marker, the file name and the text after
// it.
std::string stockReceiptLinkHTML(const std::string& note) {
  // Compiled once, on the first call. The folder "uploads/" in front is optional and stays outside
  // the capture, so m[1] is the bare file name. A name containing a slash or a space does not
  // match, and the note then stays plain text.
  static const std::regex marker(R"(\[Beleg: (?:uploads/)?betriebe/stock/([a-zA-Z0-9._-]+)\])");
  std::smatch m;
  if (!std::regex_search(note, m, marker)) return httpd::htmlEscape(note);
  // The name is escaped twice, first as a query value and then for the HTML attribute around it. A
  // second marker in the note is part of the suffix and stays text.
  return httpd::htmlEscape(m.prefix().str()) + "<a href=\"/stock/receipt?file=" +
         httpd::htmlEscape(httpd::queryEscape(m[1].str())) +
         "\" target=\"_blank\" rel=\"noopener\"><i class=\"bi bi-paperclip\"></i> Beleg</a>" +
         httpd::htmlEscape(m.suffix().str());
}

boost::json::array lagerentnahmeJSON(const betriebe::DocumentItem& it) {
  boost::json::array out;
  const bool mehrere = it.Lagerentnahme.size() > 1;
  for (const auto& e : it.Lagerentnahme) {
    // A single withdrawal shows just its place, such as "Halle · A3"; with several, each text
    // comes from TextLang(). The trim only tests for a blank bin code, the code itself is appended
    // as stored.
    std::string text = mehrere ? e.TextLang() : e.WarehouseName;
    if (!mehrere && !trim(e.BinCode).empty()) text += " · " + e.BinCode;
    out.push_back(boost::json::object{{"lager", e.WarehouseID}, {"platz", e.BinID}, {"menge", e.Menge}, {"text", text}});
  }
  return out;
}

std::string lagerentnahmeAttr(const betriebe::DocumentItem& it) {
  // the script reads a list; "null" comes only from text that is no UTF-8
  std::string s = httpd::jsonForScript(lagerentnahmeJSON(it));
  return s == "null" ? "[]" : s;
}

boost::json::object documentItemJSON(const betriebe::DocumentItem& it) {
  double summe = 0;
  // Added up in binary floating point and therefore rounded to 4 places below: 0.1 + 0.2 goes out
  // as 0.3, not 0.30000000000000004.
  for (const auto& e : it.Lagerentnahme) summe += e.Menge;
  // An absent id and an id of 0 or less both become JSON null, so the reader has one case for "no
  // link". The return type is spelled out because the two returns differ in type.
  auto idOderNull = [](const std::optional<int64_t>& v) -> boost::json::value {
    if (v && *v > 0) return *v;
    return nullptr;
  };
  return boost::json::object{
      {"id", it.ID},
      {"position", it.Position},
      {"sku", it.SKU.value_or("")},
      {"name", it.Name},
      {"short_description", it.ShortDescription.value_or("")},
      {"description", it.Description.value_or("")},
      {"quantity", it.Quantity},
      {"unit_code", it.UnitCode.value_or("")},
      {"unit_label", it.UnitLabel.value_or("")},
      {"unit", it.UnitDisplay()},
      {"unit_price_net", it.UnitPriceNet},
      {"unit_price_gross", it.UnitPriceGross},
      {"discount_pct", it.DiscountPct},
      {"discount_amount", it.DiscountAmount},
      {"tax_rate", it.TaxRate},
      {"tax_category", it.TaxCategory},
      {"line_net", it.LineNet},
      {"line_tax", it.LineTax},
      {"line_gross", it.LineGross},
      {"variant_id", idOderNull(it.VariantID)},
      {"source_document_id", idOderNull(it.SourceDocumentID)},
      {"product_id", idOderNull(it.ProductID)},
      // subscription billing keeps no link on the line in this installation
      {"subscription_product_id", nullptr},
      {"subscription_id", nullptr},
      {"period_start", ""},
      {"period_end", ""},
      {"is_subscription", false},
      {"purchase_price_net", it.PurchasePriceNet},
      {"item_type", it.ItemType.value_or("")},
      {"lager_moeglich", it.LagerGefuehrt},
      {"lager", lagerentnahmeJSON(it)},
      {"lager_summe", money::RoundN(summe, 4)},
      {"lager_text", betriebe::EntnahmeText(it.Lagerentnahme, it.UnitDisplay())},
  };
}

namespace funcs {

void registerLager(tmpl::FuncMap& fm) {
  fm["stockMovementLink"] = tmpl::fn([](const std::string& typ, int64_t id) { return stockMovementLink(typ, id); });
  // A value that is no DocumentItem gives an empty list, so the script can parse the attribute in
  // either case.
  fm["lagerJSON"] = tmpl::fn([](const tmpl::Value& v) {
    const auto* it = tmpl::as<betriebe::DocumentItem>(v);
    return it ? lagerentnahmeAttr(*it) : std::string("[]");
  });
  fm["stockReceiptLink"] = tmpl::fn([](const std::string& note) { return tmpl::HTML{stockReceiptLinkHTML(note)}; });
  // Rows of 10 with 3 reserved and 5 with 1 reserved give Quantity 15, Reserved 4 and Available
  // 11. Elements of another type are skipped, and a value that is no list leaves all three at 0.
  // Available turns negative when more is reserved than in stock.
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
