#include "mail/smtp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/aussenziel.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "curlx/curlx.h"
#include "mail/mime.h"

namespace kh::mail {
namespace {

void curlStart() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string pruefeHost(const std::string& host) {
  std::string h = trim(host);
  if (h.empty()) throw Error("Kein SMTP-Server eingetragen.");
  bool ipv6 = h.find(':') != std::string::npos;
  for (unsigned char c : h) {
    bool ok = ipv6 ? (std::isxdigit(c) || c == ':' || c == '.')
                   : ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_');
    if (!ok) throw Error("Ungültiger SMTP-Server: „" + ohneZeilenumbruch(h) + "“");
  }
  return ipv6 ? "[" + h + "]" : h;
}

std::string pruefePort(const std::string& port) {
  std::string p = trim(port);
  bool ok = !p.empty() && p.size() <= 5;
  for (char c : p)
    if (c < '0' || c > '9') ok = false;
  if (ok) {
    long n = std::stol(p);
    ok = n >= 1 && n <= 65535;
  }
  if (!ok) throw Error("Ungültiger SMTP-Port: „" + ohneZeilenumbruch(p) + "“");
  return p;
}

struct Lesen {
  const std::string* daten;
  size_t pos = 0;
};

size_t leseDaten(char* buf, size_t size, size_t n, void* user) {
  auto* l = static_cast<Lesen*>(user);
  size_t rest = l->daten->size() - l->pos;
  size_t k = std::min(rest, size * n);
  std::memcpy(buf, l->daten->data() + l->pos, k);
  l->pos += k;
  return k;
}

size_t verwerfen(char*, size_t size, size_t n, void*) { return size * n; }

// What the server said, watched through the protocol trace: the last reply
// line and whether a sign-in was accepted (reply 235). Commands are not
// kept: they carry the credentials.
struct Protokoll {
  std::string letzteAntwort;
  bool angemeldet = false;
};

int beobachten(CURL*, curl_infotype typ, char* data, size_t size, void* user) {
  if (typ != CURLINFO_HEADER_IN) return 0;
  auto* p = static_cast<Protokoll*>(user);
  std::string zeile = trim(std::string_view(data, size));
  if (zeile.empty()) return 0;
  if (startsWith(zeile, "235")) p->angemeldet = true;
  p->letzteAntwort = ohneZeilenumbruch(zeile.substr(0, 300));
  return 0;
}

struct CurlLoeschen {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListeLoeschen {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The page's text names the kind of failure in words of our own. What the
// server answered, and curl's description of it, go to the log: a text of
// the peer on the page would let anyone who may test the account read
// banners of services the server reaches.
// The reply code (three digits, nothing else of the answer) that libcurl
// names after "MAIL failed: " or "RCPT failed: ", or "".
std::string antwortCode(const std::string& detail, std::string_view befehl) {
  const std::string kopf = std::string(befehl) + " failed: ";
  const auto i = detail.find(kopf);
  if (i == std::string::npos) return "";
  const std::string code = detail.substr(i + kopf.size(), 3);
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "";
  return code;
}

std::string fehlerText(CURLcode rc, const char* puffer, const Protokoll& p, const Verbindung& v) {
  const std::string ziel = trim(v.Host) + ":" + trim(v.Port);
  const std::string detail = puffer[0] ? std::string(puffer) : std::string(curl_easy_strerror(rc));
  log::line(log::kWarnung, "SMTP " + ohneZeilenumbruch(ziel) + ": " + ohneZeilenumbruch(detail) +
                               (p.letzteAntwort.empty() ? "" : " (letzte Antwort: " + p.letzteAntwort + ")"));
  // A refused sender or receiver: the class by its code, as for a bounce.
  if (auto c = antwortCode(detail, "RCPT"); !c.empty())
    return "Der SMTP-Server " + ziel + " hat den Empfänger abgelehnt (Code " + c + ")";
  if (auto c = antwortCode(detail, "MAIL"); !c.empty())
    return "Der SMTP-Server " + ziel + " hat den Absender abgelehnt (Code " + c + ")";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return "SMTP-Server „" + trim(v.Host) + "“ nicht gefunden";
    case CURLE_COULDNT_CONNECT:
      return "Keine Verbindung zum SMTP-Server " + ziel + " (Port geschlossen oder Server nicht erreichbar)";
    case CURLE_OPERATION_TIMEDOUT: return "Zeitüberschreitung bei der Verbindung mit " + ziel;
    case CURLE_USE_SSL_FAILED: return "Der SMTP-Server " + ziel + " bietet kein STARTTLS an";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "Das Zertifikat des SMTP-Servers " + ziel + " ist nicht vertrauenswürdig (Name oder Aussteller passt nicht)";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS-Verbindung zum SMTP-Server " + ziel + " fehlgeschlagen (kein TLS oder keine gemeinsame Verschlüsselung)";
    case CURLE_LOGIN_DENIED: return "Anmeldung am SMTP-Server abgelehnt (Benutzername oder Kennwort falsch)";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return "Verbindung zum SMTP-Server " + ziel + " abgebrochen, oder der Server hat Absender oder Empfänger abgelehnt";
    default: return "Der SMTP-Server " + ziel + " hat die Sitzung abgelehnt oder unerwartet geantwortet";
  }
}

void ausfuehren(const Verbindung& v, const std::string* absender, const std::vector<std::string>* empfaenger,
                const std::string* daten) {
  curlStart();
  std::string host = pruefeHost(v.Host);
  std::string port = pruefePort(v.Port);
  std::string enc = v.Encryption;
  if (enc != "ssl" && enc != "none") enc = "tls";
  std::string url = (enc == "ssl" ? "smtps://" : "smtp://") + host + ":" + port;
  // This machine and its link only when the administrators allow them:
  // refused before any connection, and every address the name resolves to
  // at connect time is checked again.
  netz::ausgehendesZielPruefen(trim(v.Host), v.InnenErlaubt);

  std::unique_ptr<CURL, CurlLoeschen> c(curl_easy_init());
  if (!c) throw Error("SMTP-Verbindung konnte nicht vorbereitet werden");
  CURL* h = c.get();
  char puffer[CURL_ERROR_SIZE] = {0};
  Protokoll prot;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, puffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, v.Zeitlimit);
  curl_easy_setopt(h, CURLOPT_USE_SSL, enc == "tls" ? long(CURLUSESSL_ALL) : long(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!v.CADatei.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, v.CADatei.c_str());
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, beobachten);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &prot);
  curlx::Innenregel regel;
  regel.innenErlaubt = v.InnenErlaubt;
  curlx::InnenadressenPruefen(h, &regel);
  if (!v.Username.empty()) {
    // A password goes over an unencrypted connection only to this machine,
    // whoever calls the client.
    if (enc == "none" && host != "localhost" && host != "127.0.0.1" && host != "[::1]" && host != "::1")
      throw Error("Ohne Verschlüsselung wird das Kennwort nicht übertragen - bitte STARTTLS oder SSL/TLS wählen.");
    curl_easy_setopt(h, CURLOPT_USERNAME, v.Username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, v.Password.c_str());
  }

  std::unique_ptr<curl_slist, ListeLoeschen> rcpt;
  std::string von;
  Lesen lesen{daten};
  if (daten) {
    adressePruefen(*absender);
    von = "<" + *absender + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, von.c_str());
    if (empfaenger->empty()) throw Error("Kein Empfänger angegeben");
    curl_slist* l = nullptr;
    for (const auto& e : *empfaenger) {
      adressePruefen(e);
      curl_slist* n = curl_slist_append(l, ("<" + e + ">").c_str());
      if (!n) {
        curl_slist_free_all(l);
        throw Error("Speicher erschöpft");
      }
      l = n;
    }
    rcpt.reset(l);
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, l);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, leseDaten);
    curl_easy_setopt(h, CURLOPT_READDATA, &lesen);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(daten->size()));
  } else {
    // Only the greeting, TLS and sign-in: a NOOP after them, then QUIT.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, verwerfen);
  }

  CURLcode rc = curl_easy_perform(h);
  if (regel.innenAbgelehnt) throw Refused(netz::innenzielText(trim(v.Host)));
  if (rc != CURLE_OK) throw Error(fehlerText(rc, puffer, prot, v));
  // libcurl skips the sign-in silently when the server offers none; a test
  // that promises a checked sign-in must not pass then.
  if (!daten && !v.Username.empty() && !prot.angemeldet) {
    if (!prot.letzteAntwort.empty())
      log::line(log::kWarnung, "SMTP " + ohneZeilenumbruch(trim(v.Host) + ":" + trim(v.Port)) +
                                   ": keine Anmeldung (letzte Antwort: " + prot.letzteAntwort + ")");
    throw Error("Der SMTP-Server " + trim(v.Host) + ":" + trim(v.Port) + " hat keine Anmeldung angeboten oder angenommen");
  }
}

}  // namespace

void Senden(const Verbindung& v, const std::string& absender, const std::vector<std::string>& empfaenger,
            const std::string& daten) {
  ausfuehren(v, &absender, &empfaenger, &daten);
}

void Verbinden(const Verbindung& v) { ausfuehren(v, nullptr, nullptr, nullptr); }

}  // namespace kh::mail
