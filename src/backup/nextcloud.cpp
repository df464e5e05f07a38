/*
 * Turns the Nextcloud settings of a profile into the WebDAV address, user and password for its
 * backup folder. What the user entered is first cut down to the base address of the installation,
 * then the path of the login or of the share and the encoded folder are appended. A share also
 * gets a second address; the reachability check tries both through a probe supplied by the caller
 * and settles on the first that answers. Bad input is thrown as Invalid with a message for the
 * user.
 */
#include "backup/nextcloud.h"

#include <curl/curl.h>

#include "backup/profil.h"
#include "common/error.h"
#include "common/strings.h"

namespace kh::backup {

namespace {

// One URL path segment: the UTF-8 bytes percent-encoded except the
// unreserved characters, so a blank becomes %20 and ü %C3%BC.
std::string segment(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  // The bytes must be unsigned, since they index `hex` by their halves. A slash, 0x2F, becomes %2F
  // and so cannot open a further path level.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      o += char(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

// Parts an address does not have stay empty, such as the port when none is given.
struct UrlTeile {
  std::string schema, host, port, pfad;
};

// Scheme, host, port and decoded path of an address; false when it cannot
// be parsed or has no host.
bool zerlegen(const std::string& adresse, UrlTeile& t, bool pfadDekodieren) {
  CURLU* u = curl_url();
  if (!u) return false;
  // Schemes curl does not support are let through here, so that `nextcloudBasis` can refuse them
  // with its own message about HTTPS.
  bool ok = curl_url_set(u, CURLUPART_URL, adresse.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  auto teil = [&](CURLUPart p, std::string& ziel, unsigned int flags) {
    char* s = nullptr;
    if (curl_url_get(u, p, &s, flags) == CURLUE_OK && s) ziel = s;
    curl_free(s);
  };
  if (ok) {
    teil(CURLUPART_SCHEME, t.schema, 0);
    teil(CURLUPART_HOST, t.host, 0);
    teil(CURLUPART_PORT, t.port, 0);
    // Decoding is for callers that encode the path again segment by segment; `nextcloudBasis`
    // appends the path as it stands and needs it undecoded.
    teil(CURLUPART_PATH, t.pfad, pfadDekodieren ? CURLU_URLDECODE : 0);
    ok = !t.host.empty();
  }
  curl_url_cleanup(u);
  return ok;
}

// Scheme, host and port only; login data, query and fragment of the address are dropped. An IPv6
// host without brackets gets them, ::1 becoming [::1], since its colons would otherwise run into
// the port.
std::string herkunft(const UrlTeile& t) {
  std::string h = t.host.find(':') != std::string::npos && t.host.front() != '[' ? "[" + t.host + "]" : t.host;
  return toLower(t.schema) + "://" + h + (t.port.empty() ? "" : ":" + t.port);
}

}  // namespace

std::string nextcloudBasis(const std::string& eingabe) {
  std::string a = trim(eingabe);
  if (a.empty()) throw Invalid("die Adresse der Nextcloud fehlt");
  if (a.find("://") == std::string::npos) a = "https://" + a;
  UrlTeile t;
  if (!zerlegen(a, t, false)) throw Invalid("die Adresse " + quote(a) + " ist keine gültige Internetadresse");
  std::string host = toLower(t.host);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::string schema = toLower(t.schema);
  if (schema != "https" && host != "localhost" && host != "127.0.0.1")
    throw Invalid("für Nextcloud ist HTTPS erforderlich (angegeben: " + schema + ")");
  std::string pfad = t.pfad;
  // The first marker of the list that occurs wins, not the earliest one.
  for (const char* marke : {"/s/", "/index.php", "/remote.php", "/public.php", "/apps/"}) {
    size_t p = pfad.find(marke);
    if (p != std::string::npos) {
      pfad = pfad.substr(0, p);
      break;
    }
  }
  while (!pfad.empty() && pfad.back() == '/') pfad.pop_back();
  return herkunft(t) + pfad;
}

std::string freigabeToken(const std::string& link) {
  std::string s = trim(link);
  if (s.empty()) return "";
  auto tokenZeichen = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  };
  for (size_t p = s.find("/s/"); p != std::string::npos; p = s.find("/s/", p + 1)) {
    size_t e = p + 3;
    while (e < s.size() && tokenZeichen(s[e])) ++e;
    // An "/s/" with nothing usable behind it is passed over and the search goes on one character
    // later.
    if (e > p + 3) return s.substr(p + 3, e - p - 3);
  }
  if (s.find('/') == std::string::npos && s.find(' ') == std::string::npos) return s;
  return "";
}

// The folder as an encoded path with a leading slash and none at the end: "/A//B b/" gives
// "/A/B%20b". An empty folder gives an empty string, so the result can be appended to an address
// without a check.
std::string ordnerPfad(const std::string& ordner) {
  std::string s = trim(ordner);
  while (!s.empty() && s.front() == '/') s.erase(0, 1);
  while (!s.empty() && s.back() == '/') s.pop_back();
  std::string o;
  for (const auto& teil : split(s, '/')) {
    std::string t = trim(teil);
    if (!t.empty()) o += "/" + segment(t);
  }
  return o;
}

NextcloudZiel NextcloudAufloesen(const Profile& p) {
  std::string basis = nextcloudBasis(p.NextcloudURL);
  std::string ordner = ordnerPfad(p.NextcloudFolder);
  NextcloudZiel z;
  if (p.NextcloudAuth == "share") {
    std::string token = freigabeToken(p.NextcloudShareLink);
    if (token.empty())
      throw Invalid(
          "aus dem Freigabelink ließ sich kein Token lesen - erwartet wird ein Link der Form "
          "https://cloud.example.com/s/AbCdEfGh1234567");
    z.Adresse = basis + "/public.php/dav/files/" + segment(token) + ordner;
    // A share has no user name of its own: the token takes that place, beside the password of the
    // share.
    z.Benutzer = token;
    z.Kennwort = p.NextcloudSharePassword;
    z.Alternativen = {basis + "/public.php/webdav" + ordner};
    return z;
  }
  std::string user = trim(p.NextcloudUsername);
  if (user.empty()) throw Invalid("der Benutzername der Nextcloud fehlt");
  z.Adresse = basis + "/remote.php/dav/files/" + segment(user) + ordner;
  z.Benutzer = user;
  z.Kennwort = p.NextcloudPassword;
  return z;
}

// How many leading segments form the WebDAV root, 0 if there is none.
// remote.php/dav/files/anna/Backup gives 4, since the name after "files" belongs to the root;
// public.php/webdav/Backup gives 2.
size_t webdavWurzelTiefe(const std::vector<std::string>& segmente) {
  for (size_t i = 0; i < segmente.size(); ++i) {
    if (segmente[i] == "webdav") return i + 1;
    if (segmente[i] == "files" && i + 1 < segmente.size()) return i + 2;
  }
  return 0;
}

// Cuts the backup folder off an address. The path is decoded before it is split, because `segment`
// encodes it again and %20 would otherwise become %2520. An address without a recognisable root
// comes back unchanged.
std::string webdavWurzel(const std::string& adresse) {
  UrlTeile t;
  if (!zerlegen(adresse, t, true)) return adresse;
  std::string pfad = t.pfad;
  while (!pfad.empty() && pfad.front() == '/') pfad.erase(0, 1);
  while (!pfad.empty() && pfad.back() == '/') pfad.pop_back();
  std::vector<std::string> teile = split(pfad, '/');
  size_t bis = webdavWurzelTiefe(teile);
  if (bis == 0) return adresse;
  std::string o = herkunft(t);
  for (size_t i = 0; i < bis; ++i) o += "/" + segment(teile[i]);
  return o;
}

NextcloudZiel NextcloudErreichbaresZiel(const NextcloudZiel& z, const WebdavProbe& probe) {
  // A login has no alternatives and is never probed.
  if (!probe || z.Alternativen.empty()) return z;
  std::vector<std::string> kandidaten{z.Adresse};
  kandidaten.insert(kandidaten.end(), z.Alternativen.begin(), z.Alternativen.end());
  for (const auto& k : kandidaten) {
    // The root is probed and not the folder, so a folder that does not exist yet does not rule out
    // an address that works. The main address comes first, then the alternatives in their order.
    if (probe(webdavWurzel(k), z.Benutzer, z.Kennwort)) {
      NextcloudZiel g = z;
      g.Adresse = k;
      return g;
    }
  }
  // When no candidate answers, the main address is returned as it was; the result alone does not
  // tell this from a successful probe.
  return z;
}

}  // namespace kh::backup
