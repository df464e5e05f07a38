#pragma once
// The subscription pages: the list of the current business with its
// collective billing, the form that creates and edits a subscription with
// its live preview, cancellation, renewal and deletion, the billing of one
// subscription's current or open periods, and the subscription plan of an
// invoice line.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleSubscriptionsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionVorschau(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionCancel(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionRenew(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionBatchBill(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionBatchBillUnbilled(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionBill(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionBillAllOpen(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceItemSubscriptionPlan(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
