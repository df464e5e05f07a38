/*
 * Builds each order as a JSON object from a running number and ready-formatted time strings, which
 * go in unchanged, so the caller picks the format its platform expects. The functions keep no
 * state and return by value, and callers may add or overwrite fields on the result.
 */
#pragma once
// The orders of the shop-system benchmarks as the fakes of tests/fakes
// serve them: two cups at 23,80 € gross to one buyer, as Shopware and as
// WooCommerce answer an order; each benchmark adds its own times and state.
#include <boost/json.hpp>
#include <cstdint>
#include <string>

namespace kh::bench {

// Amounts are JSON numbers and gross: 2 × 11.9 = 23.8, of which 23.8 × 19 / 119 = 3.8 is tax.
// Price, total and tax entry have to change together to stay consistent.
inline boost::json::object shopwareBestellung(int64_t i, const std::string& bestellzeit) {
  namespace json = boost::json;
  return {{"id", "o" + std::to_string(i)},
          {"orderNumber", std::to_string(i)},
          {"orderDateTime", bestellzeit},
          {"amountTotal", 23.8},
          {"taxStatus", "gross"},
          {"orderCustomer", json::object{{"customerId", "c1"}, {"firstName", "Eva"}, {"email", "eva@example.org"}}},
          {"billingAddress", json::object{{"street", "Hauptstraße 5a"}, {"zipcode", "50667"}, {"city", "Köln"}}},
          {"lineItems", json::array{json::object{{"id", "l" + std::to_string(i)}, {"type", "product"}, {"label", "Tasse"},
                                                 {"quantity", 2},
                                                 {"price", json::object{{"unitPrice", 11.9}, {"totalPrice", 23.8},
                                                                        {"calculatedTaxes", json::array{json::object{
                                                                                                {"taxRate", 19}, {"tax", 3.8}, {"price", 23.8}}}}}}}}}};
}

inline boost::json::object wooBestellung(int64_t i, const std::string& erstellt, const std::string& geaendert) {
  namespace json = boost::json;
  return {{"id", i},
          {"number", std::to_string(i)},
          {"status", "completed"},
          {"date_created", erstellt},
          {"date_modified", geaendert},
          {"total", "23.80"},
          {"billing", json::object{{"first_name", "Eva"}, {"last_name", "Muster"}, {"address_1", "Hauptstraße 5a"},
                                   {"postcode", "50667"}, {"city", "Köln"}, {"email", "eva@example.org"}}},
          {"tax_lines", json::array{json::object{{"rate_id", 1}, {"rate_percent", 19}}}},
          {"line_items", json::array{json::object{{"id", i * 10}, {"sku", "A-12"}, {"name", "Tasse"}, {"quantity", 2},
                                                  {"total", "20.00"}, {"total_tax", "3.80"},
                                                  {"taxes", json::array{json::object{{"id", 1}, {"total", "3.80"}}}}}}}};
}

}  // namespace kh::bench
