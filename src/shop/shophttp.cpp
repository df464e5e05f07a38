#include "shop/shophttp.h"

#include <curl/curl.h>

#include <memory>

#include "common/aussenziel.h"
#include "common/error.h"
#include "common/log.h"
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

std::string uebertragungsfehlerText(CURLcode rc, long sekunden) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return "Zeitüberschreitung nach " + std::to_string(sekunden) + " s";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "Adresse des Shops nicht auflösbar";
    case CURLE_COULDNT_CONNECT: return "Verbindung zum Shop nicht möglich";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return "TLS-Verbindung zum Shop fehlgeschlagen (Zertifikat prüfen)";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return "Verbindung zum Shop abgebrochen";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "keine gültige Adresse";
    default: return "Übertragungsfehler (Code " + std::to_string(int(rc)) + ")";
  }
}

// A redirect's target as the user may see it: scheme, host, port and path,
// without access data in the user part, the query or the fragment (a
// redirect often repeats the request's query, keys included).
std::string umleitungsziel(const std::string& url) {
  if (url.empty()) return "";
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  for (CURLUPart teil : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
    if (curl_url_set(h.get(), teil, nullptr, 0) != CURLUE_OK) return "";
  char* out = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return "";
  std::string t = out;
  curl_free(out);
  return t;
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

std::string adresseHost(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(h.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return "";
  std::string out = host;
  curl_free(host);
  if (out.size() > 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  return out;
}

ShopAntwort shopSenden(const ShopAnfrage& a) {
  ShopAntwort antwort;
  // A shop's address is the user's to choose: one inside the own network is
  // refused before anything is sent, and each socket is checked again when
  // it opens (a name may resolve differently by then).
  const std::string host = adresseHost(a.URL);
  if (host.empty()) {
    antwort.Fehler = "keine gültige Adresse";
    return antwort;
  }
  try {
    netz::ausgehendesZielPruefen(host, a.InnenErlaubt);
  } catch (const Refused& e) {
    antwort.Fehler = e.what();
    return antwort;
  }
  // The thread's handle: its connection cache lets the pages of one pull
  // share a connection to the shop.
  CURL* c = curlx::Griff();
  if (!c) {
    antwort.Fehler = "kein HTTP-Client";
    return antwort;
  }
  ShopLauf lauf{&antwort.Body, a.MaxAntwort};
  curlx::Innenregel regel;
  regel.innenErlaubt = a.InnenErlaubt;
  curlx::InnenadressenPruefen(c, &regel);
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
  if (regel.innenAbgelehnt) {
    antwort.Body.clear();
    antwort.Fehler = netz::innenzielText(host);
    return antwort;
  }
  if (rc != CURLE_OK) {
    // The page gets the kind of failure in words of its own; curl's text
    // (which never names the address) goes to the log only.
    antwort.Body.clear();
    const long sekunden = a.TimeoutSekunden > 0 ? a.TimeoutSekunden : 30L;
    antwort.Fehler = uebertragungsfehlerText(rc, sekunden);
    log::line(log::kWarnung, "Shop-Anfrage an " + host + " fehlgeschlagen: " + curl_easy_strerror(rc));
    return antwort;
  }
  // Redirects are never followed (the access data would go along to
  // wherever the shop points); the user is told where it points instead.
  if (status >= 300 && status < 400 && status != 304) {
    char* ziel = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &ziel);
    const std::string text = umleitungsziel(ziel ? ziel : "");
    antwort.Body.clear();
    antwort.Fehler = text.empty() ? "Der Shop leitet um (HTTP " + std::to_string(status) +
                                        ", ohne Ziel); bitte die Basis-URL prüfen."
                                  : "Der Shop leitet auf " + text + " um; bitte die Basis-URL prüfen.";
    log::line(log::kWarnung, "Shop-Anfrage an " + host + ": Umleitung (HTTP " + std::to_string(status) + ") auf " +
                                 (text.empty() ? std::string("kein Ziel") : text));
    return antwort;
  }
  antwort.Status = status;
  for (const auto& name : a.Koepfe) {
    curl_header* h = nullptr;
    if (curl_easy_header(c, name.c_str(), 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
      antwort.Koepfe[name] = h->value;
  }
  return antwort;
}

}  // namespace kh::shop
