/*
 * Performs one blocking HTTPS request per call on a curl handle of its own, after checking the
 * base address and path. The answer's body is gathered by a callback while the transfer runs. A
 * malformed address throws Error and a failed transfer HttpTransportFehler, but an HTTP error
 * status such as 401 is returned like any other answer.
 */
#include "finance/provider/provider_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kh::finance {

namespace {

struct Sammler {
  std::string* body;
  size_t max;
};

size_t sammeln(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sammler*>(user);
  size_t len = size * n;
  // The body never grows past max, so the subtraction cannot wrap. With max 10, 8 bytes held and 5
  // arriving, 2 are kept; the full 5 are still reported, because curl aborts the transfer on a
  // smaller count.
  if (s->max && s->body->size() + len > s->max) {
    s->body->append(p, s->max - s->body->size());
    return len;  // the rest is read and dropped
  }
  s->body->append(p, len);
  return len;
}

// Even a trailing slash is refused: the base must end with the host or port, since the path is
// appended directly and brings its own slash. Refusing '@' keeps user info out of the address.
bool basisGueltig(const std::string& b) {
  if (b.rfind("https://", 0) != 0) return false;
  std::string rest = b.substr(8);
  return !rest.empty() && rest.find_first_of("/?#@\\ ") == std::string::npos;
}

}  // namespace

std::string urlKodieren(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  // Unsigned, so that bytes from 0x80 up give valid indexes into hex: the UTF-8 bytes C3 A4 become
  // %C3%A4.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      o += char(c);
    } else if (c == ' ') {
      o += '+';
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

std::string formKodieren(const std::vector<std::pair<std::string, std::string>>& felder) {
  std::string o;
  // An empty o marks the first pair; even an empty name and value leave "=" behind, so later pairs
  // get their separator.
  for (const auto& [k, v] : felder) o += (o.empty() ? "" : "&") + urlKodieren(k) + "=" + urlKodieren(v);
  return o;
}

HttpAntwort httpSenden(const HttpAnfrage& a, const std::string& caFile) {
  if (!basisGueltig(a.Basis)) throw Error("ungültige Dienstadresse " + a.Basis + " (erwartet https://host)");
  if (a.Pfad.empty() || a.Pfad[0] != '/') throw Error("ungültiger Pfad");
  static std::once_flag start;
  std::call_once(start, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw HttpTransportFehler("HTTP-Client konnte nicht angelegt werden");
  HttpAntwort antwort;
  Sammler s{&antwort.Body, a.MaxBody};
  std::string url = a.Basis + a.Pfad;
  curl_slist* kopf = nullptr;
  for (const auto& k : a.Kopfzeilen) kopf = curl_slist_append(kopf, k.c_str());
  // Curl keeps only a pointer to the header list, so this holder must live until the transfer is
  // over; it also frees the list when an exception leaves the function.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> kopfHalter(kopf, curl_slist_free_all);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, a.TimeoutSekunden);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "KontorBuchhaus/1.0");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, kopf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sammeln);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  if (!a.BasicUser.empty() || !a.BasicPasswort.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, a.BasicUser.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, a.BasicPasswort.c_str());
  }
  if (a.Methode == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Curl does not copy this data, so a.Body must stay unchanged until the transfer ends. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, a.Body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(a.Body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) throw HttpTransportFehler(curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &antwort.Status);
  return antwort;
}

}  // namespace kh::finance
