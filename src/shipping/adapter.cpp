/*
 * Carries the HTTP traffic of the carrier adapters, builds the adapter for a stored connection
 * from a registry keyed by API type, and derives sender addresses and label paths. doRequest
 * checks the target, limits time and size, and lets curl fill the answer through two callbacks
 * that share one Lauf; afterwards it turns failures into German messages. mitBearerToken wraps it
 * and relies on it to hand back a 401 to a bearer token unjudged. The registry is a plain map
 * without a lock, so registering has to be over before several threads build adapters.
 */
#include "shipping/adapter.h"
#include "shipping/dhl.h"
#include "shipping/dpd.h"
#include "shipping/gls.h"
#include "shipping/hermes.h"
#include "shipping/post.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <map>
#include <mutex>

#include "anschrift/anschrift.h"
#include "betriebe/stamm/betrieb.h"
#include "common/aussenziel.h"
#include "common/error.h"
#include "common/uhr.h"
#include "common/log.h"
#include "common/strings.h"
#include "curlx/curlx.h"
#include "uploadpath/uploadpath.h"

namespace kh::shipping {
namespace {

// The built-in adapters are registered when the registry is first used,
// which is before the first request is served.
std::map<std::string, AdapterFactory>& fabriken() {
  // Built exactly once, on the first call. RegisterAdapter goes through this function as well, so
  // the built-in entries are in place before its own is written, and a registration under a
  // built-in type replaces that entry.
  static std::map<std::string, AdapterFactory> f = [] {
    std::map<std::string, AdapterFactory> m;
    m["dhl_parcel_de"] = NewDHLAdapter;
    m["dhl_gkv"] = NewDHLGkvAdapter;
    m["dpd_cloud"] = NewDPDCloudAdapter;
    m["dpd_webconnect"] = NewDPDWebConnectAdapter;
    m["gls_farm"] = NewGLSAdapter;
    m["hermes_hsi"] = HermesAdapterFactory;
    m["dp_internetmarke"] = NewPostInternetmarkeAdapter;
    return m;
  }();
  return f;
}

// The state of one transfer, which curl hands to both callbacks as a raw pointer. It lives on the
// stack of doRequest and has to outlast curl_easy_perform. zuGross records that the size limit
// ended the transfer, since curl itself only reports a write error then.
struct Lauf {
  HttpResponse* antwort;
  bool zuGross = false;
  curlx::Innenregel innen;
};

// curl calls this for each piece of the body. The size is checked before appending, so Body never
// grows beyond kMaxAntwort: with 10 bytes left, a piece of 11 is dropped whole and ends the
// transfer.
size_t schreiben(char* p, size_t size, size_t n, void* u) {
  auto* l = static_cast<Lauf*>(u);
  const size_t len = size * n;
  if (l->antwort->Body.size() + len > kMaxAntwort) {
    l->zuGross = true;
    return 0;  // ends the transfer
  }
  l->antwort->Body.append(p, len);
  return len;
}

// curl calls this once per header line, including the status line and the closing blank line,
// which have no colon and are not stored. The split is at the first colon, so a value such as
// "10:15" stays whole. Returning anything but the full length would abort the transfer.
size_t kopfzeile(char* p, size_t size, size_t n, void* u) {
  auto* l = static_cast<Lauf*>(u);
  std::string_view z(p, size * n);
  if (startsWith(z, "HTTP/")) l->antwort->Headers.clear();  // a new answer (after 100 Continue)
  if (auto d = z.find(':'); d != std::string_view::npos)
    l->antwort->Headers.emplace_back(trim(z.substr(0, d)), trim(z.substr(d + 1)));
  return size * n;
}

// Uses curl's own URL parser, so that the host checked is the host curl will connect to. Empty
// means the URL could not be parsed; doRequest refuses it then.
std::string hostVon(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(h.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return {};
  std::string out = host;
  curl_free(host);
  // curl returns an IPv6 host in brackets; "[::1]" becomes "::1", the bare address.
  if (out.size() > 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  return out;
}

// The cause of a failed transfer in the users' language; curl's own text
// goes to the log.
std::string ursacheText(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return "Zeitüberschreitung – der Paketdienst hat nicht rechtzeitig geantwortet";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "Adresse des Paketdienstes nicht auflösbar";
    case CURLE_COULDNT_CONNECT: return "Verbindung zum Paketdienst nicht möglich";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return "TLS-Verbindung zum Paketdienst fehlgeschlagen (Zertifikat prüfen)";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return "Verbindung zum Paketdienst abgebrochen";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "keine gültige Adresse";
    default: return "Übertragungsfehler (Code " + std::to_string(int(rc)) + ")";
  }
}

// An HTML page where the interface answers with data: what a maintenance
// page or an error page in front of the interface sends.
bool istWebseite(const HttpResponse& a) {
  // A content type of HTML decides at once. The look at the body catches pages sent with another
  // type or with none.
  for (const auto& [n, v] : a.Headers)
    if (equalFold(n, "Content-Type") && toLower(v).find("text/html") != std::string::npos) return true;
  size_t i = a.Body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < a.Body.size() && std::isspace(static_cast<unsigned char>(a.Body[i]))) ++i;
  // 14 is the length of "<!doctype html", the longer of the two starts. For an empty body, or one
  // of white space only, i equals the size and substr returns an empty string.
  const std::string kopf = toLower(a.Body.substr(i, 14));
  return startsWith(kopf, "<!doctype html") || startsWith(kopf, "<html");
}

// The user gets the fixed sentence, and the page itself goes only to the log, up to 16000 bytes of
// it. It never returns, so callers need no result after it.
[[noreturn]] void webseiteMelden(const std::string& host, const HttpResponse& a) {
  log::line(log::kWarnung, "Paketdienst " + host + " antwortet mit einer Webseite (HTTP " + std::to_string(a.Status) +
                               "): " + anfang(a.Body, 16000));
  throw Error(kWebseiteStattDaten);
}

}  // namespace

// The "…" comes on top of n and takes three bytes in UTF-8, so a shortened text is n + 3 bytes
// long.
std::string anfang(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) + "…" : s; }

void RegisterAdapter(const std::string& apiType, AdapterFactory f) { fabriken()[apiType] = std::move(f); }

// The type is looked up before the credentials are decrypted, so a type without an adapter is
// reported as such even when its credentials are unreadable. The connection must outlive the
// adapter: the DHL one keeps a reference to it.
std::unique_ptr<Adapter> BuildAdapter(const Repository& repo, const Connection& c) {
  auto it = fabriken().find(c.APIType);
  if (it == fabriken().end())
    throw Error("für diese Schnittstelle ist noch kein Adapter verfügbar (" + c.Info().Label + ")");
  const Credentials cr = repo.DecryptCredentials(c);
  if (cr.IsEmpty())
    throw Error("die Zugangsdaten der Schnittstelle sind leer oder nicht entschlüsselbar (app.encryption_key prüfen)");
  return it->second(c, cr, repo.DecodeSettings(c));
}

// Names match without regard to case, so setting "content-type" replaces an existing
// "Content-Type" and keeps the old spelling. That way a header set twice is sent once, with the
// last value.
void HttpRequest::SetHeader(const std::string& name, std::string value) {
  for (auto& [n, v] : Headers)
    if (equalFold(n, name)) {
      v = std::move(value);
      return;
    }
  Headers.emplace_back(name, std::move(value));
}

// A missing header and one with an empty value look the same to the caller: both give "".
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (equalFold(n, name)) return v;
  return {};
}

// Without a body no Content-Type is set, as for the DELETE of a cancellation.
HttpRequest jsonRequest(const std::string& method, const std::string& url, std::string jsonBody) {
  HttpRequest r;
  r.Method = method;
  r.URL = url;
  if (!jsonBody.empty()) {
    r.Body = std::move(jsonBody);
    r.SetHeader("Content-Type", "application/json");
  }
  r.SetHeader("Accept", "application/json");
  return r;
}

// The request is taken by value because its Authorization header is rewritten for the second
// attempt. At most two requests are sent, plus whatever token() does itself.
HttpResponse mitBearerToken(const Kontext& k, HttpRequest r, const std::function<std::string(bool neu)>& token,
                            const std::string& dienst) {
  r.SetHeader("Authorization", "Bearer " + token(false));
  HttpResponse a = doRequest(k, r);
  if (a.Status != 401) return a;
  std::string neu;
  // Only an APIError, the carrier's refusal, falls back to the first answer. Other errors from
  // token(true), such as a failed connection, pass through to the caller.
  try {
    neu = token(true);
  } catch (const APIError& e) {
    // The first answer is judged by the caller; the refusal of the new token is only logged.
    log::line(log::kWarnung, dienst + ": neues Token abgelehnt: " + e.what());
    return a;
  }
  r.SetHeader("Authorization", "Bearer " + neu);
  HttpResponse b = doRequest(k, r);
  // doRequest let this page through because a 401 to a bearer token may still be renewed. No
  // further attempt follows the second one, so the page has to be reported here.
  if (b.Status == 401 && istWebseite(b)) webseiteMelden(hostVon(r.URL), b);
  return b;
}

// Host and deadline are checked before curl is touched, so a refused request opens no connection.
// The request is a copy of its own, which takes the default User-Agent and keeps the strings curl
// points to alive until the transfer ends.
HttpResponse doRequest(const Kontext& k, HttpRequest r) {
  if (trim(r.Header("User-Agent")).empty()) r.SetHeader("User-Agent", "KontorBuchhaus/1.0 (+shipping)");
  const std::string host = hostVon(r.URL);
  if (host.empty()) throw Invalid("Verbindung fehlgeschlagen: keine gültige Adresse");
  try {
    netz::ausgehendesZielPruefen(host, k.InnenErlaubt);
  } catch (const std::exception&) {
    rethrowWrapped("Verbindung fehlgeschlagen");
  }
  // With 60 seconds left curl gets 45000 ms, with 10 seconds 10000. Less than a millisecond is cut
  // to 0 and refused, because a timeout of 0 would mean no limit at all to curl.
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(k.Frist - std::chrono::steady_clock::now());
  if (rest.count() <= 0) throw Error("Verbindung fehlgeschlagen: Frist abgelaufen");
  const long ms = static_cast<long>(std::min<int64_t>(rest.count(), 45000));

  HttpResponse antwort;
  Lauf lauf{&antwort};
  lauf.innen.innenErlaubt = k.InnenErlaubt;
  CURL* c = curlx::Griff();
  if (!c) throw Error("Verbindung fehlgeschlagen: kein HTTP-Client");
  curl_easy_setopt(c, CURLOPT_URL, r.URL.c_str());
  // Every request on a connection of its own, resolved afresh, so that
  // each socket passes the inside-address check under this request's own rule.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  // Any other scheme, such as ftp, is refused by curl and reported as an invalid address.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back to the adapter as its 3xx status. Followed, it would lead to a host the
  // check above has not seen.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, schreiben);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &lauf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, kopfzeile);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &lauf);
  curlx::InnenadressenPruefen(c, &lauf.innen);
  // Stops an answer whose announced length is too large before its body is read. For a body
  // without an announced length the count in schreiben does the work.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAntwort));
  if (!k.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, k.CAFile.c_str());
  if (r.Method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS alone would make every request a POST; this puts the actual method, such as
    // DELETE, in its place.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.Method.c_str());
    // curl keeps only the pointer, so r.Body must not change before the transfer ends. The
    // explicit size lets zero bytes through and sends an empty body as length 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.Body.size()));
  }
  if (r.Basic) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, r.BasicUser.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, r.BasicPassword.c_str());
  }
  // curl copies each header text but not the list, which must therefore stay alive until
  // curl_easy_perform returns. The owner frees it on every way out, exceptions included.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> kopf(nullptr, curl_slist_free_all);
  curl_slist* liste = nullptr;
  for (const auto& [n, v] : r.Headers) liste = curl_slist_append(liste, (n + ": " + v).c_str());
  // Without this, curl waits for "100 Continue" on larger bodies.
  liste = curl_slist_append(liste, "Expect:");
  kopf.reset(liste);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste);

  const CURLcode rc = curl_easy_perform(c);
  // Read even after a failed transfer: 0 then means that no answer had begun, and the split into
  // two messages below depends on it.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &antwort.Status);
  // The flags of the callbacks come before the result code. When they end a transfer, rc holds
  // only a general curl error, which would hide the real reason.
  if (lauf.zuGross || rc == CURLE_FILESIZE_EXCEEDED)
    throw Error("Antwort zu groß: mehr als 20 MiB vom Paketdienst, nichts übernommen");
  if (lauf.innen.innenAbgelehnt) throw Refused("Verbindung fehlgeschlagen: " + netz::innenzielText(host));
  if (rc != CURLE_OK) {
    log::line(log::kHinweis, "Paketdienst " + host + ": " + curl_easy_strerror(rc));
    const std::string grund = ursacheText(rc);
    // The carrier had begun to answer, so it may have acted on the request, and the message must
    // not sound as if it was never reached. A timeout after the header of a 200 gives "Antwort
    // unvollständig" with HTTP 200; a timeout with status 0 gives "Verbindung fehlgeschlagen".
    if (antwort.Status > 0 && (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_OPERATION_TIMEDOUT)) {
      const long status = antwort.Status;
      throw Error("Antwort unvollständig: " + grund + " (HTTP " + std::to_string(status) + ")");
    }
    throw Error("Verbindung fehlgeschlagen: " + grund);
  }
  // A 401 to a bearer token is answered by a new token first (mitBearerToken).
  const bool erneuerbar = antwort.Status == 401 && startsWith(toLower(r.Header("Authorization")), "bearer ");
  if (!erneuerbar && istWebseite(antwort)) webseiteMelden(host, antwort);
  return antwort;
}

// No business gives a wholly empty address, without even a country. Otherwise the legal name goes
// before the plain name unless it is blank, and a blank country becomes "DE".
Address SenderFromBetrieb(const betriebe::Betrieb* b) {
  Address a;
  if (!b) return a;
  auto t = [](const std::optional<std::string>& v) { return v ? trim(*v) : std::string(); };
  a.Name1 = b->LegalName && !trim(*b->LegalName).empty() ? trim(*b->LegalName) : b->Name;
  a.Name2 = t(b->AddressLine2);
  auto [strasse, nummer] = anschrift::SplitStreet(b->AddressLine1.value_or(""));
  a.Street = strasse;
  a.HouseNo = nummer;
  a.Zip = t(b->PostalCode);
  a.City = t(b->City);
  a.Country = toUpper(trim(b->Country));
  if (a.Country.empty()) a.Country = "DE";
  a.Email = t(b->Email);
  a.Phone = t(b->Phone);
  return a;
}

Address EffectiveSender(const Connection& c, const betriebe::Betrieb* b) { return c.Sender.Merge(SenderFromBetrieb(b)); }

// Makes a folder name of a-z, 0-9 and single hyphens: "Müller & Söhne" becomes "mueller-soehne",
// the blank, the "&" and the next blank giving one hyphen. A name without any usable character
// becomes "schnittstelle".
std::string slug(std::string_view name) {
  std::string s = toLower(trim(name));
  // The capital umlauts are listed too, so the result does not depend on whether toLower changes
  // letters beyond ASCII.
  const std::pair<const char*, const char*> ersetzen[] = {
      {"\xc3\xa4", "ae"}, {"\xc3\xb6", "oe"}, {"\xc3\xbc", "ue"}, {"\xc3\x9f", "ss"},
      {"\xc3\x84", "ae"}, {"\xc3\x96", "oe"}, {"\xc3\x9c", "ue"}};
  for (const auto& [von, nach] : ersetzen) {
    for (size_t p = s.find(von); p != std::string::npos; p = s.find(von, p)) {
      s.replace(p, std::string_view(von).size(), nach);
      // Steps over the two letters just inserted, so the search goes on behind them.
      p += 2;
    }
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      out.push_back(static_cast<char>(ch));
      continue;
    }
    // One separator per character, a multi-byte one counting once.
    if (ch >= 0xC0) {
      while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
    }
    if (!out.empty() && out.back() != '-') out.push_back('-');
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) out = "schnittstelle";
  // Only ASCII is left at this point, so the cut cannot split a character.
  if (out.size() > 40) out.resize(40);
  return out;
}

// ID 7 named "DHL Nord" gives "07-dhl-nord"; an ID above 99 simply takes more digits. The ID keeps
// connections of the same name apart, and a renamed connection gets a new folder for its later
// labels.
std::string connectionFolder(const Connection& c) {
  char nr[24];
  std::snprintf(nr, sizeof nr, "%02lld", static_cast<long long>(c.ID));
  return std::string(nr) + "-" + slug(c.Name);
}

// Dots and slashes are dropped, so the result cannot leave its folder or bring an extension: "../a
// b.pdf" becomes "abpdf". It may come out empty, which LabelStoragePath covers.
std::string sanitizeFileName(std::string_view name) {
  std::string out;
  for (char ch : trim(name))
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') out.push_back(ch);
  return out;
}

// Number "0034 123", attempt 12 and an empty format give the file name "0034123_12.pdf". The time
// t picks the dated folder and also stands in for a missing number.
std::string LabelStoragePath(const Connection& c, std::string_view fileName, std::string_view format,
                             std::chrono::system_clock::time_point t, int64_t vorgang) {
  std::string name = sanitizeFileName(fileName);
  if (name.empty()) {
    name = uhr::zeitText(t, "%Y%m%d-%H%M%S");
  }
  if (vorgang > 0) name += "_" + std::to_string(vorgang);
  std::string ext = toLower(trim(format));
  if (ext.empty()) ext = "pdf";
  return uploadpath::Dated("paketscheine/" + connectionFolder(c), name + "." + ext, t);
}

}  // namespace kh::shipping
