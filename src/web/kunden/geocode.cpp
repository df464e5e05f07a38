// Reverse geocoding of a browser location into one address line, asked of
// a public map service over HTTPS.
#include <curl/curl.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/strings.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/kunden/suche.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Guards the two strings below. They are written together by setzeGeocodeDienst and copied
// together at the start of a lookup.
std::mutex geocodeMu;
std::string geocodeBasis = "https://nominatim.openstreetmap.org";
std::string geocodeCA;

// Write callback for libcurl, which may call it many times per answer. Returning anything but size
// * n makes the transfer fail, so an oversized answer ends as an error in the lookup and its first
// part is never parsed.
size_t geocodeSammeln(char* p, size_t size, size_t n, void* ziel) {
  auto* s = static_cast<std::string*>(ziel);
  // An answer above 1 MiB is no address; stop reading it.
  if (s->size() + size * n > (1u << 20)) return 0;
  s->append(p, size * n);
  return size * n;
}

// The shortest decimal form that reads back to the same value, no exponent.
std::string geocodeZahl(double v) {
  char buf[64];
  // Tries more decimals until the text reads back equal: 52.52 gives "53", then "52.5", then
  // "52.52" and stops. If no form matches, the one with 17 decimals stays in the buffer.
  for (int stellen = 0; stellen <= 17; ++stellen) {
    std::snprintf(buf, sizeof buf, "%.*f", stellen, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string geocodeText(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  // A missing key and a value of another type both give "", so the caller has one case to test.
  if (it == o.end() || !it->value().is_string()) return "";
  return std::string(it->value().as_string());
}

}  // namespace

void setzeGeocodeDienst(const std::string& basisURL, const std::string& caDatei) {
  std::lock_guard lk(geocodeMu);
  // The path "/reverse" is appended: an address written with a closing
  // slash must not give "//reverse".
  geocodeBasis = basisURL;
  while (!geocodeBasis.empty() && geocodeBasis.back() == '/') geocodeBasis.pop_back();
  geocodeCA = caDatei;
}

std::string reverseGeocodeLookup(double lat, double lon) {
  // Works on copies so that the lock is not held during the request, which may take seconds.
  std::string basis, ca;
  {
    std::lock_guard lk(geocodeMu);
    basis = geocodeBasis;
    ca = geocodeCA;
  }
  std::string url = basis + "/reverse?format=jsonv2&zoom=18&addressdetails=1&lat=" + geocodeZahl(lat) +
                    "&lon=" + geocodeZahl(lon);
  // The global set-up of libcurl must run once, before the first handle. Threads that arrive
  // together wait here until it is done.
  static std::once_flag start;
  std::call_once(start, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return "";
  std::string body;
  curl_slist* kopf = curl_slist_append(nullptr, "Accept-Language: de");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // With any other scheme in the base address the request fails and the lookup returns "".
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Limit for the whole transfer, 6 seconds, given in milliseconds.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 6000L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // With no file set, libcurl keeps its default certificate authorities.
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "KontorBuchhaus/1.0 (Terminverwaltung, Standort-Ermittlung)");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, kopf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, geocodeSammeln);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The header list has to outlive the transfer, so it is freed here and not right after it was
  // set.
  curl_slist_free_all(kopf);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status != 200) return "";
  boost::system::error_code ec;
  auto wert = boost::json::parse(body, ec);
  if (ec || !wert.is_object()) return "";
  const auto& o = wert.as_object();
  // Stays an empty object when the answer has no "address"; the parts below are then empty and
  // "display_name" is used.
  boost::json::object adresse;
  if (auto it = o.find("address"); it != o.end() && it->value().is_object()) adresse = it->value().as_object();
  std::string strasse = trim(geocodeText(adresse, "road"));
  if (strasse.empty()) strasse = trim(geocodeText(adresse, "pedestrian"));
  std::string nr = geocodeText(adresse, "house_number");
  // A house number without a street is dropped.
  if (!strasse.empty() && !nr.empty()) strasse += " " + nr;
  std::string ort;
  for (const char* k : {"city", "town", "village", "municipality"})
    if (ort.empty()) ort = geocodeText(adresse, k);
  std::string platz = trim(geocodeText(adresse, "postcode") + " " + ort);
  std::string zeile = strasse;
  // "Hauptstr. 5" and "10115 Berlin" become "Hauptstr. 5, 10115 Berlin"; with one part missing the
  // comma goes too.
  if (!platz.empty()) zeile += zeile.empty() ? platz : ", " + platz;
  return zeile.empty() ? geocodeText(o, "display_name") : zeile;
}

void apiSearchReverseGeocode(Server&, httpd::Response& w, httpd::Request& r) {
  // The whole text must be a finite number: "52.5" gives 52.5, while "", "52.5x" and "inf" give 0.
  auto zahl = [&](const char* name) {
    std::string t = ersterWert(r.query(), name);
    char* ende = nullptr;
    double v = std::strtod(t.c_str(), &ende);
    return t.empty() || ende == t.c_str() || *ende != '\0' || !std::isfinite(v) ? 0.0 : v;
  };
  double lat = zahl("lat"), lon = zahl("lon");
  boost::json::value adresse = nullptr;
  if (!(lat == 0 && lon == 0) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180) {
    std::string a = reverseGeocodeLookup(lat, lon);
    if (!a.empty()) adresse = a;
  }
  // No result is no error for the page: it gets status 200 with a null address.
  httpd::writeJSON(w, 200, boost::json::object{{"address", adresse}});
}

}  // namespace kh::web
