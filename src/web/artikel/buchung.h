#pragma once
// The stock booking page: manual bookings and transfers of one variant,
// with an optional receipt file.
#include <string>

#include "betriebe/lager/lager.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleStockBookingForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleStockBookingSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleStockReceiptDownload(Server& s, httpd::Request& r, httpd::Response& w);
// The batches in stock that expire within a chosen number of days.
void handleMHDUebersicht(Server& s, httpd::Request& r, httpd::Response& w);

// The tracking input of a form: batch trimmed, a best-before date typed as
// day.month.year turned into year-month-day, the serial numbers split.
// Fehler holds the message of refused serial numbers.
struct SpurFormular {
  betriebe::Spur Spur;
  std::string Fehler;
};
SpurFormular spurAusFormular(const std::string& charge, const std::string& mhd, const std::string& serien);

}  // namespace kh::web
