#pragma once
// The document settings shared by all businesses, and the VAT accounts of
// the current business and its payment methods.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleGlobalSettingsPage(Server& s, httpd::Request& r, httpd::Response& w);
void handleGlobalSettingsSave(Server& s, httpd::Request& r, httpd::Response& w);
// One VAT-rate account assignment of the current business.
void handleVatAccountSave(Server& s, httpd::Request& r, httpd::Response& w);
// One payment method of the current business.
void handlePaymentMethodSave(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaymentMethodDelete(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
