#include "shop/shophttp.h"

#include <curl/curl.h>

#include <memory>

#include "curlx/curlx.h"

namespace kh::shop {
namespace {

struct ShopLauf {
  std::string* body;
  size_t max;
  bool zuGross = false;
};

size_t shopSchreiben(char* p, size_t size, size_t n, void* u) {
  auto* l = static_cast<ShopLauf*>(u);
  const size_t len = size * n;
  if (l->body->size() + len > l->max) {
    l->zuGross = true;
    return 0;
  }
  l->body->append(p, len);
  return len;
}

std::string prozentKodiert(const std::string& s, bool plusFuerLeer) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && plusFuerLeer) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string formKodiert(const std::vector<std::pair<std::string, std::string>>& werte) {
  std::string out;
  for (const auto& [k, v] : werte) {
    if (!out.empty()) out += '&';
    out += prozentKodiert(k, true) + "=" + prozentKodiert(v, true);
  }
  return out;
}

std::string pfadSegment(const std::string& s) { return prozentKodiert(s, false); }

ShopAntwort shopSenden(const ShopAnfrage& a) {
  ShopAntwort antwort;
  // The thread's handle: its connection cache lets the pages of one pull
  // share a connection to the shop.
  CURL* c = curlx::Griff();
  if (!c) {
    antwort.Fehler = "kein HTTP-Client";
    return antwort;
  }
  ShopLauf lauf{&antwort.Body, a.MaxAntwort};
  curl_easy_setopt(c, CURLOPT_URL, a.URL.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, a.TimeoutSekunden > 0 ? a.TimeoutSekunden : 30L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, shopSchreiben);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &lauf);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(a.MaxAntwort));
  if (!a.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, a.CAFile.c_str());
  if (a.Method == "GET" && !a.MitBody) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, a.Method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, a.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a.Body.size()));
  }
  curl_slist* liste = nullptr;
  for (const auto& [n, v] : a.Headers) liste = curl_slist_append(liste, (n + ": " + v).c_str());
  // Without this, curl waits for "100 Continue" on larger bodies.
  liste = curl_slist_append(liste, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> kopf(liste, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (lauf.zuGross || rc == CURLE_FILESIZE_EXCEEDED) {
    antwort.Body.clear();
    antwort.Fehler = "Antwort zu groß (mehr als " + std::to_string(a.MaxAntwort / (1024 * 1024)) + " MiB)";
    return antwort;
  }
  if (rc != CURLE_OK) {
    // curl's own text names the failure, never the address.
    antwort.Body.clear();
    antwort.Fehler = curl_easy_strerror(rc);
    return antwort;
  }
  antwort.Status = status;
  return antwort;
}

}  // namespace kh::shop
