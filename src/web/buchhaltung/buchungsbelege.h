#pragma once
// The receipts of bookings: upload to a booking, download, deletion, the
// paper receipt number, and the paged list of all booking receipts of the
// user's businesses.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBookingReceipts(Server& s, httpd::Request& r, httpd::Response& w);
void handleReceiptUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleReceiptDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleReceiptDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleReceiptAssignPaper(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
