#pragma once
// The fixed-asset register in the browser: the list with its filters and
// totals, the asset form with the invoice upload and the supplier's
// invoice positions, the asset page with plan, bookings and value history,
// disposal, manual valuations and the stored invoice.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleAssetsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetView(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetInvoiceDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetDispose(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetValuationAdd(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetValuationDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetSupplierSearch(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetSupplierInvoices(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetInvoiceItems(Server& s, httpd::Request& r, httpd::Response& w);

// The depreciation page, its posting, the year-end overview and the
// register downloads.
void handleAfa(Server& s, httpd::Request& r, httpd::Response& w);
void handleAfaPost(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetRegister(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetRegisterPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleAssetRegisterOds(Server& s, httpd::Request& r, httpd::Response& w);
void handleGWGVerzeichnisOds(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
