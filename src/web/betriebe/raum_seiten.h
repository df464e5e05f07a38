#pragma once
// The premise pages: the stand-alone premise form, and the small forms of
// the premises tab that keep cost positions, book them, book the building
// depreciation and the home-office flat rate, and file documents.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handlePremiseNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseCostSave(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseCostDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseCostBook(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseBookDue(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseBookAfa(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseBookFlatRate(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseDocumentUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handlePremiseDocumentDelete(Server& s, httpd::Request& r, httpd::Response& w);
// A filed document as a download (attachment, nosniff).
void handlePremiseDocumentDownload(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
