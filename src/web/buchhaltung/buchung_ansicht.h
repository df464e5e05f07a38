#pragma once
// The booking view with its origin links, VAT split, receipts and logs; the
// storno (or, for a payment of a sales document, the take-back of the
// payment) and the direct correction under the correction log.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finance/ledger.h"
#include "httpd/http.h"
#include "korrektur/korrektur.h"
#include "tmpl/value.h"

namespace kh::betriebe::eingang {
struct IncomingInvoice;
}

namespace kh::web {

class Server;

void handleBookingView(Server& s, httpd::Request& r, httpd::Response& w);
void handleBookingCancel(Server& s, httpd::Request& r, httpd::Response& w);
void handleBookingKorrigieren(Server& s, httpd::Request& r, httpd::Response& w);

// The cost centre of a posted form: none when the field is absent, 0
// (remove) when unreadable or negative.
std::optional<int64_t> kostenstelleAusFormular(httpd::Request& r, const std::string& feld);
// The correction log of the operations under `schluessel` and, when there
// are any, the check of the whole chain as "KorrekturKette".
void korrekturprotokollDaten(Server& s, const std::vector<korrektur::VorgangAnzeige>& liste, tmpl::Map& d,
                             const std::string& schluessel);
// The correction panel of a booked incoming invoice (what may change, the
// old and new accounts, the cost centres) and its correction log, for the
// incoming-invoice page.
void eingangKorrekturDaten(Server& s, const betriebe::eingang::IncomingInvoice& inv, tmpl::Map& d);
// The rate with at most two decimals and a decimal comma ("19", "5,5").
std::string satzAnzeige(double satz);
// The icon of a linked file: an image symbol for image extensions, else PDF.
std::string dateiSymbolFuer(std::string_view datei);
// "offen", "bezahlt", ... for a document status.
std::string belegStatusDE(const std::string& status);

}  // namespace kh::web
