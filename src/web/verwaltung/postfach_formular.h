#pragma once
// The mailbox form of the settings page and of the e-mail tab of the
// incoming invoices: one reading of its fields for both.
#include "finance/pop3_accounts.h"
#include "httpd/http.h"

namespace kh::web {

// betriebe_id and port as integers (0 when no number), name, host and user
// trimmed, encryption and password as sent, active when is_active is set;
// the interval 0 without fetch_auto, else fetch_interval (15 when below 1
// or no number) within 5..10080. The form must have been parsed.
finance::Pop3AccountInput pop3KontoAusFormular(httpd::Request& r);

}  // namespace kh::web
