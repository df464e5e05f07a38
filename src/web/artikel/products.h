#pragma once
// The article pages: list, form (new and edit), save, delete, categories.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleProductsList(Server& s, httpd::Request& r, httpd::Response& w);
// The export page and the download of one of its three spreadsheets.
void handleProductExportForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductExportRun(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductSKUSuggestion(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductQuickCreateJSON(Server& s, httpd::Request& r, httpd::Response& w);

void handleCategoriesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleCategorySave(Server& s, httpd::Request& r, httpd::Response& w);
void handleCategoryDelete(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
