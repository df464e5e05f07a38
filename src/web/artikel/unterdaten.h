#pragma once
// The small actions of the article edit page: suppliers, purchase price,
// platform prices, variants, attribute values.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleProductSupplierAdd(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductSupplierDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductCostPriceSave(Server& s, httpd::Request& r, httpd::Response& w);
void handlePlatformPriceSave(Server& s, httpd::Request& r, httpd::Response& w);
void handlePlatformPriceDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleVariantSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleVariantDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleAttributeValueAdd(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
