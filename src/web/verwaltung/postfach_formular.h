#pragma once
// The mailbox form of the settings page and of the e-mail tab of the
// incoming invoices: one reading of its fields for both.
#include "finance/pop3_accounts.h"
#include "httpd/http.h"

namespace kh::web {

// betriebe_id and port as integers (0 when no number), name, host and user
// trimmed, encryption and password as sent, active when is_active is set;
// the interval 0 without fetch_auto, else fetch_interval (15 when empty or
// below 1) within 5..10080. The form must have been parsed, and checked by
// pop3FormularFehler, which refuses an interval that is no whole number.
finance::Pop3AccountInput pop3KontoAusFormular(httpd::Request& r);

class Server;
// What the form's checks refuse, "" when it may be saved: the texts longer
// than their columns, a port, encryption or interval outside its column's
// rule ("rot13" is none of ssl, tls, none; "1e20" no interval, whether the
// mailbox is fetched from on its own or not), named by the form's labels.
std::string pop3FormularFehler(Server& s, const httpd::Request& r);

}  // namespace kh::web
