#pragma once
// The warehouse pages: list, one warehouse with its bins and stock.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleWarehousesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleWarehouseSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleWarehouseDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleWarehouseView(Server& s, httpd::Request& r, httpd::Response& w);
void handleWarehouseBinSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleWarehouseBinDelete(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
