#pragma once
// The one HTTP routine of the shop-system clients: a request goes out with a
// total time-out, no redirects and no retries, and its answer comes back as
// status, body and a failure text. Status codes are not judged here; every
// client judges them in its own words.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kh::shop {

// The largest answer of a sign-in or a write, and of any other request.
inline constexpr size_t kAntwortKlein = 1024 * 1024;
inline constexpr size_t kAntwortGross = 32 * 1024 * 1024;

struct ShopAnfrage {
  std::string Method = "GET";
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  bool MitBody = false;
  long TimeoutSekunden = 30;
  size_t MaxAntwort = kAntwortGross;
  // An extra CA file for the peer's certificate (empty: the system's store).
  std::string CAFile;
  // Whether the host may lie inside the own network (loopback, private
  // ranges): refused otherwise, before the request and again on every
  // socket the request opens.
  bool InnenErlaubt = false;
  // Answer headers the caller reads (a total count, a wait after a refusal).
  std::vector<std::string> Koepfe;
};

// Status 0 and a failure text when no answer came (or it was larger than
// MaxAntwort, or it was a redirect, whose target the text names without
// query); otherwise the status, the body and an empty failure text.
// The failure text never holds the address, so that access data in a query
// never reach a message or a log; a refused inside host is named by its
// host name only.
struct ShopAntwort {
  long Status = 0;
  std::string Body;
  std::string Fehler;
  // The headers asked for in ShopAnfrage::Koepfe that the answer carried,
  // by the name as asked.
  std::map<std::string, std::string> Koepfe;
};

ShopAntwort shopSenden(const ShopAnfrage& a);

// "a=1&b=2" of the pairs in the given order, values percent-encoded.
std::string formKodiert(const std::vector<std::pair<std::string, std::string>>& werte);
// A path segment percent-encoded ("/" included).
std::string pfadSegment(const std::string& s);
// The host of an address, without the brackets of an IPv6 literal; empty
// when it cannot be read.
std::string adresseHost(const std::string& url);

}  // namespace kh::shop
