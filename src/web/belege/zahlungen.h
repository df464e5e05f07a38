#pragma once
// Payments on the page of a finalised invoice: recording one with its
// posting and cash discount, deleting one with the overpayment a bank
// import booked beside it, and their audit entries.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "betriebe/belege/zahlung_protokoll.h"
#include "betriebe/belege/zahlungen.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// POST: records a payment of the invoice.
void handleInvoicePayment(Server& s, httpd::Request& r, httpd::Response& w);
// POST: deletes a payment (CSRF checked by the route).
void handlePaymentDelete(Server& s, httpd::Request& r, httpd::Response& w);

// The audit entry of an applied cash discount; the audit writer's error, or
// empty.
std::string auditSkontoPayment(const db::DB& db, int64_t userID, const std::string& userName, int64_t documentID,
                               const httpd::Request* r, const betriebe::PaymentResult& res);
// The row of the payment as a JSON object of every column; dates as text.
// Throws NotFound for an unknown payment.
boost::json::object paymentAuditSnapshot(const db::DB& db, int64_t paymentID);

// The overpayment bookings a bank import made beside the payment's own
// booking (same match key and reference, live, no VAT part), in id order;
// empty on any failure.
std::vector<int64_t> ueberzahlungZurZahlung(const db::DB& db, int64_t paymentID);
// Reverses those bookings; a release of a bank-import line replaces the one
// in geloescht. The sentence for the flash, empty when there was nothing.
std::string ueberzahlungStornieren(const db::DB& db, const std::vector<int64_t>& bookingIDs, int64_t userID,
                                   betriebe::ZahlungGeloescht& geloescht);


}  // namespace kh::web
