#pragma once
// Reading the answers of shop servers that we do not control (maintenance
// pages, login redirects, PHP errors instead of JSON) and the small value
// rules that all clients share. Pure functions, safe from any task.
#include <boost/json/fwd.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shop/model.h"

namespace kh::shop {

// A failure to read an answer: the reader's own text and, for a syntax
// error or a value of the wrong kind, the bytes consumed until then (0
// when unknown).
struct DecodeFehler {
  std::string Text;
  size_t Offset = 0;
};

// Decode the body as JSON into the target with the reading rules of the
// records (shop/model.h): unknown keys ignored, a missing key or null
// leaves the field empty, any other type mismatch fails the whole answer.
// Throws kh::Error "<context>: <describeResponse>".
void decodeResponse(std::string_view body, boost::json::value& target, const std::string& context);
// The same, requiring an object or a list at the top.
void decodeResponse(std::string_view body, boost::json::object& target, const std::string& context);
// The list is read into the target's own storage (a page's monotonic
// resource, for one).
void decodeResponse(std::string_view body, boost::json::array& target, const std::string& context);
void decodeResponse(std::string_view body, Order& target, const std::string& context);
void decodeResponse(std::string_view body, std::vector<Order>& target, const std::string& context);
void decodeResponse(std::string_view body, std::vector<Product>& target, const std::string& context);
void decodeResponse(std::string_view body, std::vector<OrderStatus>& target, const std::string& context);

// The records from an already decoded value. Throw DecodeFehler.
Order orderAusJSON(const boost::json::value& v);
Product productAusJSON(const boost::json::value& v);
OrderStatus orderStatusAusJSON(const boost::json::value& v);
// The records as JSON, with the empty-omitted keys left out.
std::string orderAlsJSON(const Order& o);
std::string productAlsJSON(const Product& p);

// What kind of answer could not be read and where it broke, without the
// peer's text; antwortAuszug is that text's start for the log, which
// antwortProtokollieren writes.
std::string describeResponse(std::string_view body, const DecodeFehler& err);
std::string antwortAuszug(std::string_view body, const DecodeFehler& err);
void antwortProtokollieren(const std::string& context, std::string_view body, const DecodeFehler& err);
// The reason shown for an error answer that carries no message of the
// shop's own: its kind only; the body's start goes to the log under the
// service's name.
std::string ohneFehlermeldung(std::string_view body, const std::string& dienst);
// German name of what a trimmed non-JSON answer is, or empty.
std::string nonJSONKind(std::string_view trimmed);
size_t syntaxOffset(const DecodeFehler& err);
// The window of radius bytes around pos, on character edges, with "…" where cut.
std::string around(std::string_view text, size_t pos, size_t radius);
// Words joined by single blanks; beyond n code points cut with "…".
std::string excerpt(std::string_view text, size_t n);

// A shop's running id given as text: its value when it is a whole number
// above 0 (digits only, at most 18 of them), else 0.
int64_t laufendeID(std::string_view id);

// A platform time stamp (RFC 3339, else "YYYY-MM-DD HH:MM:SS" in UTC) as
// local date-time; unreadable input comes back trimmed; blank gives "".
std::string ortsZeit(std::string_view text);
// A local "YYYY-MM-DD HH:MM:SS" as UTC in the strftime format given (the
// shops' filters ask in UTC); "" for blank or unreadable input.
std::string lokalAlsUTC(const std::string& lokal, const char* format);
// The first candidate that reads as a date, as local date-time; else "".
std::string shopDatum(const std::vector<std::string>& candidates);
// Delivery into the EU (no country at all counts as EU).
bool lieferlandEU(const Order& o);
std::string versanddienstName(std::string_view code);
// Trimmed, case-blind, one leading "wc-" dropped; an empty status is never contained.
bool statusEnthalten(std::string_view status, const std::vector<std::string>& list);
// Whether an order in that status is cancelled in the shop of the given
// platform: the words every shop uses, the platform's own cancelled value
// (Gambio's status id "99") and the status the connection gives cancelled
// orders itself (statusOnCancelled unless empty or "-").
bool shopStatusStorniert(std::string_view plattform, std::string_view statusOnCancelled, std::string_view status);
// Whether the shop has refunded the order in full: the status "refunded"
// (WooCommerce and others), Magento's "closed" (every item refunded by a
// credit memo), or a payment in the state "refunded" (Shopware; a partial
// refund is "refunded_partially" and leaves the order billed).
bool shopBestellungErstattet(std::string_view plattform, const Order& o);
// Street and house number of a one-line street.
std::pair<std::string, std::string> splitShopwareStreet(std::string_view line);
std::vector<std::string> nonEmpty(const std::vector<std::string>& list);
// -1, 0, 1; digit-only numbers by value, others byte by byte.
int compareExternalNumber(std::string_view a, std::string_view b);
// Every run from "<" to the next ">" removed, then trimmed; entities stay.
std::string stripHTMLTags(std::string_view text);
std::string stringOf(const boost::json::value* v);
std::string stringOf(const boost::json::value& v);
// A number, or a text the one number reader takes (fmtde::ZahlLesen, plain
// notation); a text that is no number gives NaN, which the imports refuse
// by the field's name; absent, null, a blank text, lists and maps give 0.
double floatOf(const boost::json::value* v);
double floatOf(const boost::json::value& v);
// floatOf as a whole number for counts and seconds; 0 for what is none.
int64_t ganzzahlOf(const boost::json::value* v);
// The object, text, number or list of objects under a key of an object
// (null, "", 0 or empty when the object or the key is absent or of
// another kind): the marketplaces' answers are walked with these.
const boost::json::object* objektIn(const boost::json::object* o, std::string_view key);
std::string textIn(const boost::json::object* o, std::string_view key);
double zahlIn(const boost::json::object* o, std::string_view key);
std::vector<const boost::json::object*> objekteIn(const boost::json::object* o, std::string_view key);

}  // namespace kh::shop
