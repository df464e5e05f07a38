#pragma once
// The live search behind every picker: GET /api/search with its permission
// table, the word splitting and LIKE builder, and the searches of the
// parties, projects and users.
#include <boost/json/array.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "httpd/http.h"

namespace kh::auth {
struct User;
}
namespace kh::betriebe {
struct Document;
struct DocumentItem;
}

namespace kh::web {

class Server;

void handleApiSearch(Server& s, httpd::Request& r, httpd::Response& w);

// At most four distinct words of the text.
std::vector<std::string> apiSearchLikeParts(std::string_view q);
bool darfSuchen(const auth::User* u, const std::string& typ);
std::string nameOrCompany(const std::string& company, const std::string& last, const std::string& first);
// Two decimals, decimal comma, no thousands separators.
std::string formatDeNumber(double v);

boost::json::array searchKontakte(Server& s, const std::vector<std::string>& woerter, bool lieferanten);
boost::json::array searchBetriebeCustomers(Server& s, const std::vector<std::string>& woerter);
boost::json::array searchProjects(Server& s, httpd::Request& r, const std::vector<std::string>& woerter,
                                  int64_t kunde);
boost::json::array searchUsers(Server& s, const std::vector<std::string>& woerter);
boost::json::array searchIncomingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
boost::json::array searchOpenIncomingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
boost::json::array searchAccounts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
boost::json::array searchAssets(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
// The expense lines whose text, line number or Kennzahl holds the text as
// one phrase, ignoring case.
boost::json::array searchEuerLines(const std::string& text);
boost::json::array searchTransferRecipients(Server& s, const std::vector<std::string>& woerter);
// Parcel recipients: up to 8 active customers, then up to 8 active contacts,
// each with its postal address as the label form takes it.
boost::json::array searchShippingRecipients(Server& s, const std::vector<std::string>& woerter);
void apiSearchMandateLookup(Server& s, httpd::Response& w, httpd::Request& r, const auth::User* u);
boost::json::array searchOpenSelfBilling(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
boost::json::array searchOpenOutgoingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
boost::json::array searchSubscriptionProducts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
// The "customer_id" of the URL query, 0 when missing or no whole number.
int64_t customerIDAusAnfrage(httpd::Request& r);
// Active article variants for the words with the price, discount, texts and
// stock that apply to the request's customer and project; at most `limit`.
boost::json::array artikelTreffer(Server& s, httpd::Request& r, const std::vector<std::string>& woerter, int limit);
// The hourly rates and the travel cost valid for the customer whose names hold every word.
boost::json::array sucheLeistungssaetze(Server& s, httpd::Request& r, const std::vector<std::string>& woerter,
                                        int64_t kunde);
boost::json::array searchProducts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter);
void handleArtikelliste(Server& s, httpd::Request& r, httpd::Response& w);
boost::json::array searchProductCategories(Server& s, const std::vector<std::string>& woerter);
// The business a set of chart accounts belongs to, 0 for none.
int64_t resolveBetriebForAccounts(Server& s, const std::vector<int64_t>& konten);
void apiSearchBetriebForAccounts(Server& s, httpd::Response& w, httpd::Request& r);
// The map service asked by the reverse geocoding: its base URL and a CA
// file to trust instead of the system's (empty: the system's).
void setzeGeocodeDienst(const std::string& basisURL, const std::string& caDatei);
// One address line for a coordinate, "" when none could be had.
std::string reverseGeocodeLookup(double lat, double lon);
void apiSearchReverseGeocode(Server& s, httpd::Response& w, httpd::Request& r);
// A line price stored as the customer's own price for later documents
// (article price, travel cost or hourly rate) when the request asks for it
// with "save_customer_price" = "1" and it differs from what the customer
// has; true when one was stored.
bool saveCustomerPriceFromItem(Server& s, httpd::Request& r, const betriebe::Document* d,
                               const betriebe::DocumentItem& it);
bool saveCustomerTravelCostFromItem(Server& s, const betriebe::Document& d, const betriebe::DocumentItem& it);
bool saveCustomerHourlyRateFromItem(Server& s, const betriebe::Document& d, const betriebe::DocumentItem& it);
// The rate name of an hour line: a bracketed word at its end, else the name.
std::string itemRateName(const std::string& name);
// The first ten characters of a stored date, "" when it is shorter.
std::string documentDateOnly(const std::string& date);
void handleCustomerArticleHistory(Server& s, httpd::Request& r, httpd::Response& w);
// The first percentage of one or two digits written in an account name.
std::optional<int> steuersatzAusKontoname(std::string_view name);

}  // namespace kh::web
