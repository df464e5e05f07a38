#pragma once
// The per-diem page of the calendar: suggestions from appointments, the
// open and the booked entries, their adoption, deletion and booking, and
// the spreadsheet and PDF of the filtered list.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handlePerDiemsList(Server& s, httpd::Request& r, httpd::Response& w);
void handlePerDiemAdopt(Server& s, httpd::Request& r, httpd::Response& w);
void handlePerDiemDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handlePerDiemBook(Server& s, httpd::Request& r, httpd::Response& w);
void handlePerDiemOds(Server& s, httpd::Request& r, httpd::Response& w);
void handlePerDiemPdf(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
