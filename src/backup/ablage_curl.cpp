// FTP, FTPS, SFTP and WebDAV targets over libcurl. One easy handle per
// opened target, so that one connection serves every file of a run. TLS
// servers are checked the ordinary way, or with "TLSOhnePruefung" pinned by
// the fingerprint of their certificate; SSH host keys are always pinned.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>
#include <set>

#include "backup/ablage.h"
#include "backup/nextcloud.h"
#include "common/log.h"
#include "common/aussenziel.h"
#include "common/strings.h"
#include "curlx/curlx.h"

namespace kh::backup::intern {

namespace {

using Art = AblageFehler::Art;

// The upload's bytes for libcurl; a read failure cannot pass through
// libcurl as an exception, so it aborts the transfer and is kept here to be
// thrown after it.
struct Lesequelle {
  Inhalt* inhalt;
  std::optional<AblageFehler> fehler;
};

size_t lesen(char* buf, size_t size, size_t n, void* p) {
  auto* q = static_cast<Lesequelle*>(p);
  try {
    return q->inhalt->Lesen(buf, size * n);
  } catch (const AblageFehler& e) {
    q->fehler = e;
    return CURL_READFUNC_ABORT;
  }
}

size_t verwerfen(char*, size_t size, size_t n, void*) { return size * n; }

size_t sammeln(char* buf, size_t size, size_t n, void* p) {
  static_cast<std::string*>(p)->append(buf, size * n);
  return size * n;
}

// The entries of a PROPFIND answer of depth 1: (href, collection, size).
struct DavEintrag {
  std::string href;
  bool ordner = false;
  int64_t groesse = 0;
  std::chrono::system_clock::time_point zeit{};
};
std::vector<DavEintrag> davEintraege(const std::string& xml) {
  std::vector<DavEintrag> v;
  auto tag = [&](const std::string& block, const std::string& name) -> std::string {
    // <prefix:name ...>text</prefix:name>, any prefix
    for (size_t p = block.find(name); p != std::string::npos; p = block.find(name, p + 1)) {
      size_t lt = block.rfind('<', p);
      if (lt == std::string::npos || block[lt + 1] == '/') continue;
      size_t gt = block.find('>', p);
      if (gt == std::string::npos) break;
      if (block[gt - 1] == '/') return "";
      size_t ende = block.find("</", gt);
      if (ende == std::string::npos) break;
      return block.substr(gt + 1, ende - gt - 1);
    }
    return "";
  };
  static const std::regex anfang(R"(<([A-Za-z0-9_]+:)?response[\s>])"), ende(R"(</([A-Za-z0-9_]+:)?response>)");
  auto pos = xml.cbegin();
  std::smatch m;
  while (std::regex_search(pos, xml.cend(), m, anfang)) {
    auto start = m[0].first;
    std::smatch e;
    if (!std::regex_search(m[0].second, xml.cend(), e, ende)) break;
    std::string block(start, e[0].first);
    pos = e[0].second;
    DavEintrag d;
    d.href = trim(tag(block, "href>"));
    d.ordner = block.find("collection") != std::string::npos;
    std::string g = trim(tag(block, "getcontentlength"));
    if (!g.empty() && g.find_first_not_of("0123456789") == std::string::npos && g.size() < 19) d.groesse = std::stoll(g);
    // RFC 1123 date, as curl reads them
    if (std::string t = trim(tag(block, "getlastmodified")); !t.empty())
      if (const time_t z = curl_getdate(t.c_str(), nullptr); z > 0) d.zeit = std::chrono::system_clock::from_time_t(z);
    if (!d.href.empty()) v.push_back(d);
  }
  return v;
}

// One line of an MLSD answer ("type=file;size=123;modify=20260101120000; name"):
// a plain file with its size and time, none for folders and what cannot be
// read.
std::optional<AblageDatei> mlsdZeile(const std::string& zeile) {
  const size_t trenner = zeile.find("; ");
  if (trenner == std::string::npos) return std::nullopt;
  AblageDatei d;
  d.Name = zeile.substr(trenner + 2);
  bool datei = false, mitGroesse = false;
  for (const auto& fakt : split(zeile.substr(0, trenner), ';')) {
    const size_t gleich = fakt.find('=');
    if (gleich == std::string::npos) continue;
    const std::string k = toLower(fakt.substr(0, gleich)), w = fakt.substr(gleich + 1);
    if (k == "type") datei = toLower(w) == "file";
    if (k == "size" && !w.empty() && w.size() < 19 && w.find_first_not_of("0123456789") == std::string::npos) {
      d.Groesse = std::stoll(w);
      mitGroesse = true;
    }
    if (k == "modify" && w.size() >= 14) {
      std::tm tm{};
      if (std::sscanf(w.c_str(), "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                      &tm.tm_sec) == 6) {
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        d.Zeit = std::chrono::system_clock::from_time_t(timegm(&tm));  // MLSD times are UTC
      }
    }
  }
  if (!datei || !mitGroesse || d.Name.empty() || d.Name.find('/') != std::string::npos) return std::nullopt;
  return d;
}

// What the TLS check and the SSH host-key check need during a transfer.
struct Pruefzustand {
  Kennungen kennungen;
  std::string schema, host;
  int64_t port = 0;
  bool kettenFehler = false;
  std::string fehler;  // set when the identity was refused
  curlx::Innenregel innen;  // notes an address of the own network refused
};

// Instead of the ordinary check ("Zertifikat nicht prüfen"): a certificate
// that passes it is accepted as it is, one that fails it is trusted on first
// use and compared by its fingerprint from then on.
int tlsAngeheftet(int ok, X509_STORE_CTX* x) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(x, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* z = static_cast<Pruefzustand*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  int tiefe = X509_STORE_CTX_get_error_depth(x);
  if (tiefe > 0) {
    if (!ok) z->kettenFehler = true;
    return 1;  // decided at the leaf
  }
  X509* zert = X509_STORE_CTX_get_current_cert(x);
  if (!zert) {
    z->fehler = "der Server hat kein Zertifikat gesendet";
    return 0;
  }
  if (ok && !z->kettenFehler && X509_check_host(zert, z->host.c_str(), z->host.size(), 0, nullptr) == 1) return 1;
  unsigned char* der = nullptr;
  int len = i2d_X509(zert, &der);
  if (len <= 0) {
    z->fehler = "das Zertifikat des Servers ließ sich nicht lesen";
    return 0;
  }
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  try {
    z->kennungen.Pruefen(z->schema, z->host, z->port, fingerabdruck(bytes));
  } catch (const std::exception& e) {
    z->fehler = e.what();
    return 0;
  }
  return 1;
}

CURLcode sslKontext(CURL*, void* ctx, void* p) {
  auto* c = static_cast<SSL_CTX*>(ctx);
  SSL_CTX_set_app_data(c, p);
  SSL_CTX_set_default_verify_paths(c);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, tlsAngeheftet);
  return CURLE_OK;
}

// The ordinary check also trusts the roots of OpenSSL's own store (which
// an administrator points elsewhere with SSL_CERT_FILE), not only libcurl's
// bundle.
CURLcode systemWurzeln(CURL*, void* ctx, void*) {
  SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ctx));
  return CURLE_OK;
}

// SSH host keys are always trusted on first use and compared afterwards.
int SSHHostKeyCallback(void* p, int, const char* key, size_t len) {
  auto* z = static_cast<Pruefzustand*>(p);
  try {
    z->kennungen.Pruefen("sftp", z->host, z->port, fingerabdruck(std::string(key, len)));
  } catch (const std::exception& e) {
    z->fehler = e.what();
    return CURLKHMATCH_MISMATCH;
  }
  return CURLKHMATCH_OK;
}

// The German explanation of a refused certificate, from the result of the
// chain check (an X509_V_ERR_* value) and libcurl's own text; empty when the
// failure was none of the certificate check.
std::string tlsFehlertext(CURLcode rc, long pruefung, const std::string& text, const std::string& host) {
  std::string kopf;
  // libcurl checks the name itself after a sound chain and then reports
  // the check's result as "unspecified"; its text names the host.
  if (rc == CURLE_PEER_FAILED_VERIFICATION && pruefung == X509_V_ERR_UNSPECIFIED &&
      text.find("target host name") != std::string::npos)
    pruefung = X509_V_ERR_HOSTNAME_MISMATCH;
  switch (pruefung) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      kopf = "Das Zertifikat des Servers gilt nicht für den Namen „" + host + "“.";
      break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      kopf = "Das Zertifikat des Servers stammt nicht von einer vertrauenswürdigen Zertifizierungsstelle (z. B. "
             "selbstsigniert).";
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      kopf = "Das Zertifikat des Servers ist abgelaufen oder noch nicht gültig.";
      break;
    case X509_V_OK:
      if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        // The chain was sound; libcurl's own check of the name refused it.
        kopf = "Das Zertifikat des Servers gilt nicht für den Namen „" + host + "“.";
      } else if (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CACERT_BADFILE) {
        kopf = "Das Zertifikat des Servers ließ sich nicht prüfen (" + text + ").";
      } else {
        return "";
      }
      break;
    default:
      kopf = std::string("Das Zertifikat des Servers ist ungültig (") +
             X509_verify_cert_error_string(pruefung) + ").";
      break;
  }
  return kopf +
         " Die Verbindung wurde aus Sicherheitsgründen abgebrochen, nichts wurde übertragen. "
         "Ist das Zertifikat bekannt (eigenes NAS, selbstsigniert), im Profil „Zertifikat nicht prüfen“ einschalten – "
         "dann wird stattdessen sein Fingerabdruck bei der ersten Verbindung gemerkt und danach verglichen.";
}

std::string escape(CURL* c, const std::string& s) {
  char* e = curl_easy_escape(c, s.data(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

class curlZiel : public Ablage {
 public:
  curlZiel(const db::DB& db, const AblageZiel& z, bool verbinden = true) : z_(z) {
    c_ = curl_easy_init();
    m_ = c_ ? curl_multi_init() : nullptr;
    if (!c_ || !m_) {
      if (c_) curl_easy_cleanup(c_);
      throw AblageFehler("Verbinden", Art::Allgemein, "libcurl ließ sich nicht starten");
    }
    zustand_.kennungen = Kennungen{db};
    zustand_.innen.innenErlaubt = z.InnenErlaubt;
    std::string host = AblageHost(z.Host);
    if (z.Art == "webdav") {
      CURLU* u = curl_url();
      char* h = nullptr;
      char* p = nullptr;
      char* s = nullptr;
      std::string url = trim(z.URL);
      while (!url.empty() && url.back() == '/') url.pop_back();
      if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
          curl_url_get(u, CURLUPART_HOST, &h, 0) != CURLUE_OK || curl_url_get(u, CURLUPART_SCHEME, &s, 0) != CURLUE_OK) {
        curl_url_cleanup(u);
        throw AblageFehler("Verbinden", Art::Allgemein, "ungültige WebDAV-Adresse");
      }
      std::string schema = toLower(s);
      zustand_.host = h;
      zustand_.port = curl_url_get(u, CURLUPART_PORT, &p, 0) == CURLUE_OK ? std::stoll(p)
                                                                           : (schema == "https" ? 443 : 80);
      zustand_.schema = "https";
      curl_free(h);
      curl_free(p);
      curl_free(s);
      curl_url_cleanup(u);
      if (schema != "http" && schema != "https")
        throw AblageFehler("Verbinden", Art::Allgemein, "die WebDAV-Adresse braucht http:// oder https://");
      basis_ = url;
      ziel_ = url;
    } else {
      int64_t port = z.Port > 0 ? z.Port : (z.Art == "sftp" ? 22 : 21);
      zustand_.host = host;
      zustand_.port = port;
      zustand_.schema = z.Art == "sftp" ? "sftp" : "ftps";
      std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
      std::string ordner = trim(z.Ordner);
      while (!ordner.empty() && ordner.front() == '/') ordner.erase(0, 1);
      while (!ordner.empty() && ordner.back() == '/') ordner.pop_back();
      std::string pfad;
      for (const auto& teil : split(ordner, '/'))
        if (!teil.empty()) pfad += "/" + escape(c_, teil);
      // SFTP paths count from the file-system root, FTP paths from the
      // folder the login lands in.
      // An FTP URL path is relative to the login folder; "//" would make it absolute.
      basis_ = std::string(z.Art == "sftp" ? "sftp://" : "ftp://") + h + ":" + std::to_string(port) + pfad;
      ordnerPfad_ = z.Art == "sftp" ? "/" + ordner : ordner;
      ziel_ = z.Art + "://" + h + "/" + ordner;
    }
    // The connection test: log in and stand in the folder (made when missing).
    if (!verbinden) return;
    grundeinstellung();
    if (z.Art == "webdav") {
      curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/").c_str());
      curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "PROPFIND");
      struct curl_slist* kopf = curl_slist_append(nullptr, "Depth: 0");
      curl_easy_setopt(c_, CURLOPT_HTTPHEADER, kopf);
      CURLcode rc = ausfuehren();
      curl_slist_free_all(kopf);
      long status = 0;
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
      if (rc != CURLE_OK) throw fehler("Verbinden", rc);
      if (status == 401) throw AblageFehler("Verbinden", Art::Anmeldung, "Anmeldung abgelehnt (HTTP 401)");
    } else {
      // Each level of the folder is made when missing (failures ignored),
      // then the folder itself must be reachable.
      std::string wurzel = z.Art == "sftp" ? basis_.substr(0, basis_.find('/', 7)) : basis_.substr(0, basis_.find('/', 6));
      struct curl_slist* mk = nullptr;
      std::string bisher;
      for (const auto& teil : split(trim(z.Ordner), '/')) {
        if (teil.empty()) continue;
        bisher += (bisher.empty() && z.Art != "sftp" ? "" : "/") + teil;
        mk = curl_slist_append(mk, ((z.Art == "sftp" ? "*mkdir \"" : "*MKD ") + bisher + (z.Art == "sftp" ? "\"" : "")).c_str());
      }
      CURLcode rc = CURLE_OK;
      if (mk) {
        curl_easy_setopt(c_, CURLOPT_URL, (wurzel + "/").c_str());
        curl_easy_setopt(c_, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(c_, CURLOPT_QUOTE, mk);
        rc = ausfuehren();
        curl_easy_setopt(c_, CURLOPT_QUOTE, nullptr);
        curl_slist_free_all(mk);
        if (rc != CURLE_OK) throw fehler("Verbinden", rc);
        grundeinstellung();
      }
      curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/").c_str());
      curl_easy_setopt(c_, CURLOPT_NOBODY, 1L);
      rc = ausfuehren();
      if (rc != CURLE_OK) throw fehler("Verbinden", rc);
      char* einstieg = nullptr;
      if (z.Art != "sftp" && curl_easy_getinfo(c_, CURLINFO_FTP_ENTRY_PATH, &einstieg) == CURLE_OK && einstieg)
        einstieg_ = einstieg;
    }
  }

  // A path below the target folder as the server's absolute path: single
  // commands run in whatever folder the kept connection was left in.
  std::string ftpPfad(const std::string& rel) const {
    std::string p = (ordnerPfad_.empty() ? "" : ordnerPfad_ + "/") + rel;
    if (einstieg_.empty()) return p;
    return einstieg_ + (einstieg_.back() == '/' ? "" : "/") + p;
  }

  ~curlZiel() override { Schliessen(); }

  void ablegen(const std::string& name, Inhalt& daten) override {
    std::lock_guard<std::mutex> betrieb(betrieb_);
    offenPruefen("Ablegen");
    std::vector<std::string> teile;
    try {
      teile = AblagePfadPruefen(name);
    } catch (const Error& e) {
      throw AblageFehler("Ablegen", Art::Allgemein, e.what());
    }
    if (z_.Art == "webdav") return webdav(teile, daten);
    std::string rel;
    for (size_t i = 0; i < teile.size(); ++i) rel += (i ? "/" : "") + escape(c_, teile[i]);
    std::string klar = join(teile, "/");
    grundeinstellung();
    Lesequelle q{&daten, std::nullopt};
    curl_easy_setopt(c_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c_, CURLOPT_READFUNCTION, lesen);
    curl_easy_setopt(c_, CURLOPT_READDATA, &q);
    curl_easy_setopt(c_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(daten.Groesse()));
    curl_easy_setopt(c_, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // A server that stops answering costs at most ten minutes plus one
    // second per 64 KiB of the file (twelve hours at most).
    curl_easy_setopt(c_, CURLOPT_TIMEOUT, std::min<long>(600 + static_cast<long>(daten.Groesse() / 65536), 12 * 3600));
    if (z_.Art == "sftp") {
      // Written as ".teil", then the old file removed and the new one renamed.
      std::string voll = ordnerPfad_ + "/" + klar;
      curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/" + rel + ".teil").c_str());
      struct curl_slist* nach = nullptr;
      nach = curl_slist_append(nach, ("*rm \"" + voll + "\"").c_str());
      nach = curl_slist_append(nach, ("rename \"" + voll + ".teil\" \"" + voll + "\"").c_str());
      curl_easy_setopt(c_, CURLOPT_POSTQUOTE, nach);
      CURLcode rc = ausfuehren();
      curl_easy_setopt(c_, CURLOPT_POSTQUOTE, nullptr);
      curl_slist_free_all(nach);
      if (rc != CURLE_OK) {
        // Taken before the cleanup, whose own transfer clears curl's message.
        AblageFehler f = q.fehler ? *q.fehler
                                  : fehler("Ablegen", rc, rc == CURLE_QUOTE_ERROR ? "Umbenennen: " : "Übertragung abgebrochen: ");
        befehl({"*rm \"" + voll + ".teil\""});
        throw f;
      }
      return;
    }
    // Written as ".teil" and renamed once complete; the rename runs after
    // the transfer, in the file's own folder.
    curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/" + rel + ".teil").c_str());
    struct curl_slist* nach = nullptr;
    nach = curl_slist_append(nach, ("RNFR " + teile.back() + ".teil").c_str());
    nach = curl_slist_append(nach, ("RNTO " + teile.back()).c_str());
    curl_easy_setopt(c_, CURLOPT_POSTQUOTE, nach);
    CURLcode rc = ausfuehren();
    curl_easy_setopt(c_, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(nach);
    if (rc != CURLE_OK) {
      AblageFehler f = q.fehler ? *q.fehler
                                : fehler("Ablegen", rc, rc == CURLE_QUOTE_ERROR ? "Umbenennen: " : "");
      befehl({"*DELE " + ftpPfad(klar + ".teil")});
      throw f;
    }
  }

  std::vector<AblageDatei> Liste() override {
    std::lock_guard<std::mutex> betrieb(betrieb_);
    offenPruefen("Auflisten");
    std::vector<AblageDatei> v;
    std::string antwort;
    grundeinstellung();
    curl_easy_setopt(c_, CURLOPT_TIMEOUT, 600L);
    if (z_.Art == "webdav") {
      static const char* kAnfrage =
          "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getcontentlength/>"
          "<d:getlastmodified/></d:prop></d:propfind>";
      curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/").c_str());
      curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "PROPFIND");
      curl_easy_setopt(c_, CURLOPT_POSTFIELDS, kAnfrage);
      struct curl_slist* kopf = curl_slist_append(nullptr, "Depth: 1");
      kopf = curl_slist_append(kopf, "Content-Type: application/xml");
      curl_easy_setopt(c_, CURLOPT_HTTPHEADER, kopf);
      curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, sammeln);
      curl_easy_setopt(c_, CURLOPT_WRITEDATA, &antwort);
      CURLcode rc = ausfuehren();
      curl_slist_free_all(kopf);
      if (rc != CURLE_OK) throw fehler("Auflisten", rc);
      long status = 0;
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
      if (status == 404) return v;
      if (status != 207) throw httpFehler("Auflisten", status);
      for (const auto& e : davEintraege(antwort)) {
        if (e.ordner) continue;
        std::string href = e.href;
        while (!href.empty() && href.back() == '/') href.pop_back();
        std::string name = href.substr(href.rfind('/') + 1);
        int n = 0;
        char* klar = curl_easy_unescape(c_, name.c_str(), int(name.size()), &n);
        if (klar) name.assign(klar, size_t(n));
        curl_free(klar);
        if (name.empty()) continue;
        v.push_back({name, e.groesse, e.zeit});
      }
      return v;
    }
    // FTP: MLSD names every file with its size and time in one answer;
    // servers without it (vsftpd) get the names, then SIZE and MDTM for
    // each. SFTP: the names, then a stat of each. Sizes and times are what
    // the retention needs to tell whole parts and dead leftovers apart.
    if (z_.Art != "sftp" && !mlsdFehlt_) {
      curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/").c_str());
      curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "MLSD");
      curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, sammeln);
      curl_easy_setopt(c_, CURLOPT_WRITEDATA, &antwort);
      CURLcode rc = ausfuehren();
      long code = 0;
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &code);
      if (rc == CURLE_OK) {
        for (auto zeile : split(antwort, '\n')) {
          while (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
          if (auto d = mlsdZeile(zeile)) v.push_back(std::move(*d));
        }
        std::sort(v.begin(), v.end(), [](const AblageDatei& a, const AblageDatei& b) { return a.Name < b.Name; });
        return v;
      }
      // 500/501/502: the command is unknown to the server
      if (code < 500 || code > 502) {
        std::string t = toLower(fehlerPuffer_);
        if (code == 550 && t.find("denied") == std::string::npos && t.find("permission") == std::string::npos)
          return v;
        throw fehler("Auflisten", rc);
      }
      mlsdFehlt_ = true;
      antwort.clear();
      grundeinstellung();
      curl_easy_setopt(c_, CURLOPT_TIMEOUT, 600L);
    }
    curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/").c_str());
    curl_easy_setopt(c_, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, sammeln);
    curl_easy_setopt(c_, CURLOPT_WRITEDATA, &antwort);
    CURLcode rc = ausfuehren();
    if (rc != CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &code);
      std::string t = toLower(fehlerPuffer_);
      // Some servers answer NLST of an empty folder with 550; a refusal says so.
      if (code == 550 && t.find("denied") == std::string::npos && t.find("permission") == std::string::npos)
        return v;
      throw fehler("Auflisten", rc);
    }
    for (auto zeile : split(antwort, '\n')) {
      while (!zeile.empty() && (zeile.back() == '\r')) zeile.pop_back();
      std::string name = zeile.substr(zeile.rfind('/') + 1);
      if (name.empty() || name == "." || name == "..") continue;
      v.push_back({name, 0, {}});
    }
    // Each file's size and time: SIZE and MDTM (FTP) or a stat (SFTP) on
    // the kept connection. A file gone in between is left out.
    std::vector<AblageDatei> mitAngaben;
    for (auto& d : v) {
      grundeinstellung();
      curl_easy_setopt(c_, CURLOPT_TIMEOUT, 120L);
      curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/" + escape(c_, d.Name)).c_str());
      curl_easy_setopt(c_, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(c_, CURLOPT_FILETIME, 1L);
      CURLcode r2 = ausfuehren();
      if (r2 == CURLE_REMOTE_FILE_NOT_FOUND) continue;
      if (r2 != CURLE_OK) {
        // a sub-folder answers no size: it is no file of the folder
        long code = 0;
        curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &code);
        if (code == 550) continue;
        throw fehler("Auflisten", r2);
      }
      curl_off_t groesse = -1, zeit = -1;
      curl_easy_getinfo(c_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &groesse);
      curl_easy_getinfo(c_, CURLINFO_FILETIME_T, &zeit);
      // FTP gives a folder no size; SFTP tells an empty file (an upload a
      // dead run opened) without one, too.
      if (groesse < 0 && z_.Art != "sftp") continue;
      if (groesse < 0) groesse = 0;
      d.Groesse = int64_t(groesse);
      if (zeit > 0) d.Zeit = std::chrono::system_clock::from_time_t(std::time_t(zeit));
      mitAngaben.push_back(std::move(d));
    }
    std::sort(mitAngaben.begin(), mitAngaben.end(),
              [](const AblageDatei& a, const AblageDatei& b) { return a.Name < b.Name; });
    return mitAngaben;
  }

  void Loeschen(const std::string& name) override {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
      throw AblageFehler("Löschen", Art::Allgemein, "ungültiger Dateiname");
    std::lock_guard<std::mutex> betrieb(betrieb_);
    offenPruefen("Löschen");
    grundeinstellung();
    curl_easy_setopt(c_, CURLOPT_TIMEOUT, 600L);
    if (z_.Art == "webdav") {
      curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/" + escape(c_, name)).c_str());
      curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "DELETE");
      CURLcode rc = ausfuehren();
      if (rc != CURLE_OK) throw fehler("Löschen", rc);
      long status = 0;
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && status <= 299) return;
      throw httpFehler("Löschen", status);
    }
    std::string pfad = z_.Art == "sftp" ? "rm \"" + ordnerPfad_ + "/" + name + "\"" : "DELE " + ftpPfad(name);
    struct curl_slist* l = curl_slist_append(nullptr, pfad.c_str());
    curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/").c_str());
    curl_easy_setopt(c_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c_, CURLOPT_QUOTE, l);
    CURLcode rc = ausfuehren();
    curl_easy_setopt(c_, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(l);
    // The server's refusal does not tell a missing file from a missing
    // right; the caller's new listing decides.
    if (rc == CURLE_QUOTE_ERROR) throw AblageFehler("Löschen", Art::Fehlt, fehlerPuffer_[0] ? fehlerPuffer_ : "550");
    if (rc != CURLE_OK) throw fehler("Löschen", rc);
  }

  // May be called from another task while a transfer runs (a time limit
  // gave up on it): the transfer is told to stop and woken, and the handles
  // go once it has let go of them.
  void Schliessen() override {
    abbruch_ = true;
    {
      std::lock_guard<std::mutex> w(wecken_);
      if (m_) curl_multi_wakeup(m_);
    }
    std::lock_guard<std::mutex> betrieb(betrieb_);
    std::lock_guard<std::mutex> w(wecken_);
    if (m_) {
      curl_multi_cleanup(m_);
      m_ = nullptr;
    }
    if (c_) {
      curl_easy_cleanup(c_);
      c_ = nullptr;
    }
  }

  // One transfer through our own multi handle, which keeps the connection
  // for the next file. curl_easy_perform waits up to a second for events it
  // was not told to expect (after the FTP passive-mode reply, for one), which
  // cost up to a second per file; short waits here leave no such pause.
  CURLcode ausfuehren() {
    if (abbruch_) return CURLE_ABORTED_BY_CALLBACK;
    if (curl_multi_add_handle(m_, c_) != CURLM_OK) return CURLE_FAILED_INIT;
    int laufend = 1;
    CURLMcode mc = CURLM_OK;
    while (laufend > 0 && mc == CURLM_OK && !abbruch_) {
      mc = curl_multi_perform(m_, &laufend);
      if (mc == CURLM_OK && laufend > 0) mc = curl_multi_poll(m_, nullptr, 0, 10, nullptr);
    }
    CURLcode rc = mc == CURLM_OK ? CURLE_OK : CURLE_RECV_ERROR;
    if (abbruch_ && laufend > 0) rc = CURLE_ABORTED_BY_CALLBACK;
    int rest = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_, &rest))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c_) rc = msg->data.result;
    curl_multi_remove_handle(m_, c_);
    return rc;
  }

  std::string Ziel() const override { return ziel_; }

  // Whether the WebDAV address answers a PROPFIND of depth 0 with 200 or
  // 207 within 30 seconds.
  bool erreichbar() {
    std::lock_guard<std::mutex> betrieb(betrieb_);
    static const char* kAnfrage =
        "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/></d:prop></d:propfind>";
    grundeinstellung();
    curl_easy_setopt(c_, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c_, CURLOPT_URL, basis_.c_str());
    curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    curl_easy_setopt(c_, CURLOPT_POSTFIELDS, kAnfrage);
    struct curl_slist* kopf = curl_slist_append(nullptr, "Depth: 0");
    kopf = curl_slist_append(kopf, "Content-Type: application/xml");
    curl_easy_setopt(c_, CURLOPT_HTTPHEADER, kopf);
    CURLcode rc = ausfuehren();
    curl_slist_free_all(kopf);
    long status = 0;
    curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
    return rc == CURLE_OK && (status == 200 || status == 207);
  }

 private:
  void offenPruefen(const std::string& aktion) const {
    if (!c_) throw AblageFehler(aktion, Art::Verbindung, "die Verbindung zum Ziel ist geschlossen");
  }

  void grundeinstellung() {
    curl_easy_reset(c_);
    curl_easy_setopt(c_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c_, CURLOPT_ERRORBUFFER, fehlerPuffer_);
    curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, verwerfen);
    curl_easy_setopt(c_, CURLOPT_CONNECTTIMEOUT, 30L);
    curlx::InnenadressenPruefen(c_, &zustand_.innen);
    if (!z_.Benutzer.empty()) curl_easy_setopt(c_, CURLOPT_USERNAME, z_.Benutzer.c_str());
    if (!z_.Kennwort.empty()) curl_easy_setopt(c_, CURLOPT_PASSWORD, z_.Kennwort.c_str());
    if (z_.Art == "ftps") {
      curl_easy_setopt(c_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      // Servers that require the data channel to resume the control
      // channel's TLS session (vsftpd's require_ssl_reuse and the like) refuse
      // a data connection that resumes the session of an earlier data
      // connection: under TLS 1.3 every data connection receives tickets of
      // its own, which replace the control channel's in the session cache,
      // so the next listing after an upload failed with 522. TLS 1.2 resumes
      // the one session of the control channel on every data connection.
      curl_easy_setopt(c_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
    }
    bool tls = z_.Art == "ftps" || (z_.Art == "webdav" && startsWith(toLower(trim(z_.URL)), "https"));
    if (tls && z_.TLSOhnePruefung) {
      // The ordinary check runs inside the callback; a failing certificate
      // is pinned by its fingerprint instead.
      curl_easy_setopt(c_, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(c_, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(c_, CURLOPT_SSL_CTX_FUNCTION, sslKontext);
      curl_easy_setopt(c_, CURLOPT_SSL_CTX_DATA, &zustand_);
    } else if (tls) {
      curl_easy_setopt(c_, CURLOPT_SSL_CTX_FUNCTION, systemWurzeln);
    }
    if (z_.Art == "sftp") {
      curl_easy_setopt(c_, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
      curl_easy_setopt(c_, CURLOPT_SSH_HOSTKEYFUNCTION, SSHHostKeyCallback);
      curl_easy_setopt(c_, CURLOPT_SSH_HOSTKEYDATA, &zustand_);
    }
    if (z_.Art == "webdav") {
      curl_easy_setopt(c_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c_, CURLOPT_TIMEOUT, 600L);
    }
    fehlerPuffer_[0] = 0;
    zustand_.kettenFehler = false;
    zustand_.fehler.clear();
  }

  // Runs commands on the server (FTP "DELE", SFTP "rm"); their outcome is not checked.
  void befehl(const std::vector<std::string>& befehle) {
    grundeinstellung();
    struct curl_slist* l = nullptr;
    for (const auto& b : befehle) l = curl_slist_append(l, b.c_str());
    curl_easy_setopt(c_, CURLOPT_URL, (basis_ + "/").c_str());
    curl_easy_setopt(c_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c_, CURLOPT_QUOTE, l);
    CURLcode rc = ausfuehren();
    curl_easy_setopt(c_, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(l);
    if (rc != CURLE_OK) log::line(log::kHinweis, std::string("Aufräumen am Ziel ") + ziel_ + ": " + curl_easy_strerror(rc));
  }

  // The folders of the target address below its WebDAV root (the path
  // after "webdav", or after "files" and the user name), one MKCOL each,
  // once per drop; the outcome shows at the upload.
  void webdavWurzelAnlegen() {
    wurzelAngelegt_ = true;
    size_t schema = basis_.find("://");
    size_t pfadStart = basis_.find('/', schema == std::string::npos ? 0 : schema + 3);
    if (pfadStart == std::string::npos) return;
    std::string herkunft = basis_.substr(0, pfadStart);
    std::vector<std::string> teile;
    for (const auto& t : split(basis_.substr(pfadStart + 1), '/'))
      if (!t.empty()) teile.push_back(t);
    size_t ab = webdavWurzelTiefe(teile);
    if (ab == 0) ab = teile.size();
    std::string adresse = herkunft;
    for (size_t i = 0; i < teile.size(); ++i) {
      adresse += "/" + teile[i];
      if (i < ab) continue;
      grundeinstellung();
      curl_easy_setopt(c_, CURLOPT_URL, adresse.c_str());
      curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "MKCOL");
      curl_easy_setopt(c_, CURLOPT_TIMEOUT, 60L);
      long status = 0;
      if (ausfuehren() != CURLE_OK) break;
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
      if (status != 201 && status != 405) break;
    }
  }

  void webdav(const std::vector<std::string>& teile, Inhalt& daten) {
    if (!wurzelAngelegt_) webdavWurzelAnlegen();
    std::string adresse = basis_;
    for (size_t i = 0; i + 1 < teile.size(); ++i) {
      adresse += "/" + escape(c_, teile[i]);
      if (angelegt_.count(adresse)) continue;
      grundeinstellung();
      curl_easy_setopt(c_, CURLOPT_URL, adresse.c_str());
      curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "MKCOL");
      curl_easy_setopt(c_, CURLOPT_TIMEOUT, 60L);
      CURLcode rc = ausfuehren();
      if (rc != CURLE_OK) throw fehler("Zielordner", rc);
      long status = 0;
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
      if (status == 401) throw AblageFehler("Zielordner", Art::Anmeldung, "WebDAV: HTTP 401 (Anmeldung abgelehnt)");
      if (status == 403) throw AblageFehler("Zielordner", Art::Berechtigung, "WebDAV: HTTP 403 (keine Berechtigung)");
      angelegt_.insert(adresse);
    }
    grundeinstellung();
    Lesequelle q{&daten, std::nullopt};
    std::string endgueltig = adresse + "/" + escape(c_, teile.back());
    curl_easy_setopt(c_, CURLOPT_URL, (endgueltig + ".teil").c_str());
    curl_easy_setopt(c_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c_, CURLOPT_READFUNCTION, lesen);
    curl_easy_setopt(c_, CURLOPT_READDATA, &q);
    curl_easy_setopt(c_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(daten.Groesse()));
    long grenze = std::min<long>(600 + static_cast<long>(daten.Groesse() / 65536), 12 * 3600);
    curl_easy_setopt(c_, CURLOPT_TIMEOUT, grenze);
    CURLcode rc = ausfuehren();
    long status = 0;
    curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
    std::optional<AblageFehler> f;
    if (q.fehler) f = *q.fehler;
    else if (rc != CURLE_OK) f = fehler("Ablegen", rc);
    else if (status < 200 || status > 299) f = httpFehler("Ablegen", status);
    if (!f) {
      // The finished upload gets its name by a MOVE on the server.
      grundeinstellung();
      curl_easy_setopt(c_, CURLOPT_URL, (endgueltig + ".teil").c_str());
      curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "MOVE");
      struct curl_slist* kopf = curl_slist_append(nullptr, ("Destination: " + endgueltig).c_str());
      kopf = curl_slist_append(kopf, "Overwrite: T");
      curl_easy_setopt(c_, CURLOPT_HTTPHEADER, kopf);
      curl_easy_setopt(c_, CURLOPT_TIMEOUT, 600L);
      rc = ausfuehren();
      curl_slist_free_all(kopf);
      curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
      if (rc == CURLE_OK && status >= 200 && status <= 299) return;
      f = rc != CURLE_OK ? fehler("Ablegen", rc, "Umbenennen: ") : httpFehler("Ablegen", status);
    }
    grundeinstellung();
    curl_easy_setopt(c_, CURLOPT_URL, (endgueltig + ".teil").c_str());
    curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(c_, CURLOPT_TIMEOUT, 60L);
    if (CURLcode d = ausfuehren(); d != CURLE_OK)
      log::line(log::kHinweis, "Aufräumen am Ziel " + ziel_ + ": " + curl_easy_strerror(d));
    throw *f;
  }

  AblageFehler httpFehler(const std::string& aktion, long status) {
    Art art = status == 401                    ? Art::Anmeldung
              : status == 403 || status == 405 ? Art::Berechtigung
              : status == 404 || status == 410 ? Art::Fehlt
              : status == 507                  ? Art::KeinPlatz
                                               : Art::Allgemein;
    return AblageFehler(aktion, art, "WebDAV: HTTP " + std::to_string(status));
  }

  AblageFehler fehler(const std::string& aktion, CURLcode rc, const std::string& vorsatz = "") {
    if (!zustand_.fehler.empty()) return AblageFehler(aktion, Art::Zertifikat, zustand_.fehler);
    if (zustand_.innen.innenAbgelehnt) return AblageFehler(aktion, Art::Verbindung, netz::innenzielText(zustand_.host));
    std::string text = fehlerPuffer_[0] ? fehlerPuffer_ : curl_easy_strerror(rc);
    Art art = Art::Allgemein;
    switch (rc) {
      case CURLE_LOGIN_DENIED: art = Art::Anmeldung, text = "Anmeldung abgelehnt (Benutzer oder Kennwort falsch)"; break;
      case CURLE_REMOTE_ACCESS_DENIED: art = Art::Berechtigung, text = "Zugriff verweigert: " + text; break;
      case CURLE_REMOTE_FILE_NOT_FOUND: art = Art::Fehlt; break;
      case CURLE_REMOTE_DISK_FULL: art = Art::KeinPlatz, text = "kein Platz mehr auf dem Ziel"; break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
        art = Art::Verbindung, text = "Verbindung zu " + ziel_ + " fehlgeschlagen: " + text;
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE: {
        long pruefung = X509_V_OK;
        if (curl_easy_getinfo(c_, CURLINFO_SSL_VERIFYRESULT, &pruefung) != CURLE_OK) pruefung = X509_V_OK;
        std::string erklaert = tlsFehlertext(rc, pruefung, text, zustand_.host);
        if (!erklaert.empty()) art = Art::Zertifikat, text = erklaert;
        break;
      }
      default: break;
    }
    return AblageFehler(aktion, art, vorsatz + text);
  }

  AblageZiel z_;
  CURL* c_ = nullptr;
  CURLM* m_ = nullptr;
  Pruefzustand zustand_;
  std::string basis_, ordnerPfad_, ziel_;
  std::string einstieg_;  // FTP: the folder the login lands in
  std::set<std::string> angelegt_;
  bool wurzelAngelegt_ = false;
  bool mlsdFehlt_ = false;  // the FTP server knows no MLSD: names, then SIZE and MDTM
  char fehlerPuffer_[CURL_ERROR_SIZE] = {0};
  std::mutex betrieb_;  // held by each operation and by closing
  std::mutex wecken_;   // guards m_ for the wake-up of a running transfer
  std::atomic<bool> abbruch_{false};
};

}  // namespace

std::unique_ptr<Ablage> curlAblage(const db::DB& db, const AblageZiel& z) {
  static const bool bereit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!bereit) throw AblageFehler("Verbinden", Art::Allgemein, "libcurl ließ sich nicht starten");
  return std::make_unique<curlZiel>(db, z);
}

bool curlErreichbar(const db::DB& db, const AblageZiel& z) {
  static const bool bereit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!bereit) return false;
  curlZiel c(db, z, false);
  return c.erreichbar();
}

}  // namespace kh::backup::intern
