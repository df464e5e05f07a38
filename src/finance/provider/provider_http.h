#pragma once
// The HTTPS client of the payment-provider connections. A request goes only
// to the configured base address (scheme, host and port compared exactly),
// only over HTTPS with a verified certificate, and never follows a
// redirect, so that access data reach no other host.
#include <string>
#include <vector>

#include "common/error.h"

namespace kh::finance {

struct HttpAnfrage {
  std::string Methode = "GET";
  std::string Basis;  // "https://host[:port]"
  std::string Pfad;   // "/v1/..." with query
  std::vector<std::string> Kopfzeilen;
  std::string Body;
  std::string BasicUser, BasicPasswort;
  long TimeoutSekunden = 30;
  size_t MaxBody = 0;  // 0: unlimited
};

struct HttpAntwort {
  long Status = 0;
  std::string Body;
};

// No answer at all (connection, TLS, time-out): the transport's message.
class HttpTransportFehler : public Error {
 public:
  using Error::Error;
};

// caFile: an extra CA file (empty: the system's store only).
HttpAntwort httpSenden(const HttpAnfrage& a, const std::string& caFile);
// Form encoding with names in the given order (callers sort them).
std::string formKodieren(const std::vector<std::pair<std::string, std::string>>& felder);
std::string urlKodieren(const std::string& s);

}  // namespace kh::finance
