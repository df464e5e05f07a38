/*
 * Delivers stored upload files to permitted users and keeps the upload limit of a proxy in front
 * of the application. A file request has its path cleaned, then passes the area permission, the
 * check of the user's businesses and the resolution on disk, before the first bytes of the file
 * decide type and headers. The limit lives in the settings with a copy in the server object:
 * proxyUploadGrenze fills the copy on first use, handleUploadGrenzeSpeichern replaces it after
 * storing, and both touch it only under uploadGrenzeMu. handleUploadProbe counts the bytes of a
 * test upload that get through.
 */
#include "web/uploads.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "auth/service.h"
#include "backup/einstellungsregeln.h"
#include "auth/session.h"
#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/text.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNichtGefunden = "404 page not found";
constexpr std::string_view kVerweigert = "Zugriff verweigert.";
// default-src 'none' forbids every load not listed after it, scripts included; sandbox without
// allowances also blocks forms and treats the document as a foreign origin.
constexpr std::string_view kSandbox = "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; sandbox";

std::string jetztLokal() {
  return uhr::jetztText();
}

// The Content-Disposition of "/files/get", as every other file's.
std::string disposition(std::string_view art, std::string_view name) { return httpd::dispositionKopf(art, name); }

// std::isspace would also accept the vertical tab and depend on the locale.
bool istLeerraum(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// substr stops at the end of the data, so a file shorter than the signature compares unequal.
bool beginntMit(std::string_view d, std::string_view sig) { return d.substr(0, sig.size()) == sig; }

}  // namespace

// Gives the permission key for the storage area of a path. No value means an unknown area, which
// handleUploadFileGet refuses.
std::optional<std::string> speicherbereichRecht(std::string_view p) {
  // The first matching prefix wins, so the two incoming folders must stand before
  // "uploads/betriebe/". Otherwise "uploads/betriebe/incoming/a.pdf" would ask for "betriebe"
  // instead of "betriebe.incoming". The closing slash keeps folders with a longer name from
  // matching.
  static const std::array<std::pair<std::string_view, std::string_view>, 10> bereiche = {{
      {"uploads/betriebe/incoming/", "betriebe.incoming"},
      {"uploads/betriebe/incoming_emails/", "betriebe.incoming"},
      {"uploads/incoming/", "betriebe.incoming"},
      {"uploads/betriebe/", "betriebe"},
      {"uploads/receipts/", "finance"},
      {"uploads/inventory/", "finance"},
      {"uploads/sepa/", "finance"},
      {"uploads/projects/", "projects"},
      {"uploads/documents/", "documents.view"},
      {"uploads/paketscheine/", "betriebe.shipping"},
  }};
  for (const auto& [prefix, key] : bereiche) {
    if (p.starts_with(prefix)) return std::string(key);
  }
  return std::nullopt;
}

// Judges by content alone, so data must begin at the start of the file. The first match returns;
// what matches nothing is binary or text by its control bytes, and empty data counts as text.
std::string sniffContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  // HTML: after leading white space, a tag name in any case followed by a
  // blank or ">".
  size_t ws = 0;
  while (ws < data.size() && istLeerraum(static_cast<unsigned char>(data[ws]))) ++ws;
  std::string_view rest = data.substr(ws);
  static const char* const html[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                     "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                     "<B",             "<BODY", "<BR",   "<P",      "<!--"};
  for (const char* sig : html) {
    size_t n = std::strlen(sig);
    // The byte after the tag is needed below, so a rest that ends with the tag does not count.
    if (rest.size() <= n) continue;
    bool gleich = true;
    for (size_t i = 0; i < n && gleich; ++i) {
      char c = rest[i];
      // Clearing this bit turns "d" (0x64) into "D" (0x44). It is done only where the signature
      // has a letter, as it would also alter "<", "!" and the digit in "<H1".
      if (sig[i] >= 'A' && sig[i] <= 'Z') c = static_cast<char>(c & 0xDF);
      gleich = c == sig[i];
    }
    // "<a>" and "<a href" count as HTML, "<article>" does not, because an "r" follows the "<a".
    if (gleich && (rest[n] == ' ' || rest[n] == '>')) return "text/html; charset=utf-8";
  }
  // XML may also follow white space; the signatures after this one must stand at the very start.
  if (beginntMit(rest, "<?xml")) return "text/xml; charset=utf-8";
  if (beginntMit(data, "%PDF-")) return "application/pdf";
  if (beginntMit(data, "%!PS-Adobe-")) return "application/postscript";
  if (beginntMit(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (beginntMit(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (beginntMit(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes. As a plain literal the signature would end at its first
  // byte, be empty and match every file.
  if (beginntMit(data, "\x00\x00\x01\x00"sv) || beginntMit(data, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (beginntMit(data, "BM")) return "image/bmp";
  if (beginntMit(data, "GIF87a") || beginntMit(data, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold a length and are skipped; the form name starts at byte 8, so "WEBPVP" needs
  // at least 14 bytes.
  auto riff = [&](std::string_view form) {
    return data.size() >= 8 + form.size() && beginntMit(data, "RIFF") && data.substr(8, form.size()) == form;
  };
  auto iff = [&](std::string_view tag, std::string_view form) {
    return data.size() >= 8 + form.size() && beginntMit(data, tag) && data.substr(8, form.size()) == form;
  };
  if (riff("WEBPVP")) return "image/webp";
  if (beginntMit(data, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (beginntMit(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (iff("FORM", "AIFF")) return "audio/aiff";
  if (beginntMit(data, "ID3")) return "audio/mpeg";
  if (beginntMit(data, "OggS\x00"sv)) return "application/ogg";
  if (beginntMit(data, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (riff("AVI ")) return "video/avi";
  if (riff("WAVE")) return "audio/wave";
  if (data.size() >= 12) {  // ISO base media: a box "ftyp" with an "mp4" brand
    uint32_t box = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                   (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
    // The box length is big-endian and must lie within the bytes at hand. A length of 24 gives
    // brands at 8, 16 and 20, and one of them starting with "mp4" is enough.
    if (box % 4 == 0 && box <= data.size() && data.substr(4, 4) == "ftyp") {
      for (size_t i = 8; i + 3 <= box; i += 4) {
        if (i == 12) continue;  // the minor version
        if (data.substr(i, 3) == "mp4") return "video/mp4";
      }
    }
  }
  if (beginntMit(data, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (beginntMit(data, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (beginntMit(data, "OTTO")) return "font/otf";
  if (beginntMit(data, "ttcf")) return "font/collection";
  if (beginntMit(data, "wOFF")) return "font/woff";
  if (beginntMit(data, "wOF2")) return "font/woff2";
  if (beginntMit(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (beginntMit(data, "PK\x03\x04")) return "application/zip";
  if (beginntMit(data, "Rar!\x1A\x07\x00"sv) || beginntMit(data, "Rar!\x1A\x07\x01\x00"sv))
    return "application/x-rar-compressed";
  if (beginntMit(data, "\x00\x61\x73\x6D"sv)) return "application/wasm";
  // Tab, line feed, form feed, carriage return and escape may occur in text; any other byte below
  // 0x20 means binary. A zero byte after the first 512 bytes goes unnoticed.
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

void handleUploadFileGet(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string p;
  {
    const auto& q = r.query();
    auto it = q.find("path");
    if (it != q.end() && !it->second.empty()) p = it->second.front();
  }
  // Removal comes before the search for "..", since taking out a backslash can join two dots that
  // stood apart.
  std::erase(p, '\0');
  std::erase(p, '\\');
  // "//uploads/a" becomes "uploads/a"; a path of slashes alone becomes empty and ends in 404.
  p.erase(0, p.find_first_not_of('/') == std::string::npos ? p.size() : p.find_first_not_of('/'));
  if (p.empty()) return httpd::httpError(w, kNichtGefunden, 404);
  // Two dots in a row are refused anywhere, even inside a file name such as "a..b.pdf".
  if (p.find("..") != std::string::npos || !p.starts_with("uploads/")) return httpd::httpError(w, kVerweigert, 403);
  auto recht = speicherbereichRecht(p);
  if (!recht || !auth::Can(userFromContext(r), *recht)) return httpd::httpError(w, kVerweigert, 403);
  // Premise documents are what users uploaded: they leave only through
  // their own route, as attachments.
  if (p.starts_with("uploads/betriebe/premises/")) return httpd::httpError(w, kVerweigert, 403);

  // A user restricted to some businesses sees only files of a record of
  // one of them.
  auto freigabe = allowedBetriebIDsForRequest(s, r);
  if (freigabe.Restricted) {
    // Starts as refused, so a failed lookup and a file that belongs to no record both end in 403.
    // One permitted business among several is enough.
    bool erlaubt = false;
    try {
      for (int64_t id : betriebe::BetriebeDerDatei(s.DB, p)) erlaubt = erlaubt || freigabe.erlaubt(id);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Dateizugriff prüfen: ") + e.what());
    }
    if (!erlaubt) return httpd::httpError(w, kVerweigert, 403);
  }

  fs::path datei, wurzel;
  std::error_code ec;
  // canonical follows symbolic links and fails if the file does not exist, so the comparison below
  // works on the real location.
  datei = fs::canonical(uploadpath::Resolve(s.UploadsDir, p), ec);
  if (ec) return httpd::httpError(w, kNichtGefunden, 404);
  wurzel = fs::canonical(uploadpath::Resolve(s.UploadsDir, "uploads"), ec);
  if (ec) return httpd::httpError(w, kNichtGefunden, 404);
  // The text checks above cannot see where a link leads. With the root /d/uploads a file /etc/x
  // gives "../../etc/x", and the leading ".." shows that it lies outside.
  fs::path rel = datei.lexically_relative(wurzel);
  if (rel.empty() || rel == ".." || rel.begin()->string() == "..") return httpd::httpError(w, kNichtGefunden, 404);

  std::unique_ptr<httpd::DateiInhalt> f;
  try {
    f = httpd::dateiOeffnen(datei);
  } catch (const std::exception&) {
    return httpd::httpError(w, kNichtGefunden, 404);
  }
  char kopf[512];
  size_t n = 0;
  try {
    // A read may return less than asked for, so it repeats until 512 bytes or the end of the file.
    // The seek afterwards lets the body start at the first byte again.
    while (n < sizeof kopf) {
      size_t got = f->read(kopf + n, sizeof kopf - n);
      if (got == 0) break;
      n += got;
    }
    f->seek(0);
  } catch (const std::exception&) {
    return httpd::httpError(w, kNichtGefunden, 404);
  }
  const std::string typ = sniffContentType(std::string_view(kopf, n));
  // Only these five types open in the browser; everything else, HTML and XML included, is offered
  // as a download.
  const bool inlineZeigen = typ == "application/pdf" || typ == "image/jpeg" || typ == "image/png" ||
                            typ == "image/gif" || typ == "image/webp";
  auto& h = w.header();
  h.set("Content-Type", typ);
  h.set("Content-Length", std::to_string(f->size()));
  h.set("Content-Disposition", disposition(inlineZeigen ? "inline" : "attachment", datei.filename().string()));
  // Keeps the browser to the type sent; it might otherwise take a text file for HTML.
  h.set("X-Content-Type-Options", "nosniff");
  // A PDF opens in the browser's viewer, which the pages' policy would
  // block; everything else is sandboxed.
  if (typ != "application/pdf")
    h.set("Content-Security-Policy", kSandbox);
  else
    h.del("Content-Security-Policy");
  w.writeHeader(200);
  // HEAD gets the same headers, length included, but no body.
  if (w.isHead()) return;
  std::array<char, 64 * 1024> buf;
  // Status and length are already sent, so a read error can no longer become an error page and is
  // only logged.
  try {
    while (size_t got = f->read(buf.data(), buf.size())) w.write(std::string_view(buf.data(), got));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Datei nicht vollständig gesendet: ") + e.what());
  }
}

// Reads the setting once and answers from memory afterwards. The lock is held during the read, so
// simultaneous first calls read it only once. Without a database the value is not marked as
// loaded, and a later call tries again.
int64_t proxyUploadGrenze(Server& s) {
  std::lock_guard<std::mutex> lock(s.uploadGrenzeMu);
  if (!s.uploadGrenzeOK && s.DB) {
    int64_t v = settings::parseInt(settings::Get(s.DB, "upload_proxy_grenze", "0")).value_or(0);
    s.uploadGrenzeWert = v < 0 ? 0 : v;
    s.uploadGrenzeOK = true;
  }
  return s.uploadGrenzeWert;
}

uploadPruefung uploadPruefungAnsicht(Server& s, const httpd::Request& r) {
  uploadPruefung u;
  u.Grenze = proxyUploadGrenze(s);
  if (s.DB) u.Geprueft = settings::Get(s.DB, "upload_proxy_geprueft", "");
  // The first non-empty header in this order is reported: with X-Real-Ip and Via both present,
  // ProxyKopf is "X-Real-Ip".
  for (const char* kopf : {"X-Forwarded-For", "X-Forwarded-Proto", "X-Real-Ip", "Forwarded", "Via"}) {
    if (!r.header.get(kopf).empty()) {
      u.ProxyErkannt = true;
      u.ProxyKopf = kopf;
      break;
    }
  }
  return u;
}

void handleUploadProbe(Server& s, httpd::Request& r, httpd::Response& w) {
  // The token comes from a header because the body is raw test data, not a form.
  if (!auth::CSRFValid(r, r.header.get("X-CSRF-Token"))) return csrfUngueltig(s, w, r);
  int64_t bytes = 0;
  bool ok = true;
  try {
    std::array<char, 64 * 1024> buf;
    while (size_t got = r.readBody(buf.data(), buf.size())) {
      bytes += static_cast<int64_t>(got);
      // Reading stops at the first block beyond the limit, so bytes exceeds kUploadApp by less
      // than one block of 64 KiB.
      if (bytes > kUploadApp) {
        ok = false;
        break;
      }
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Hochladen abgebrochen: ") + e.what());
    ok = false;
  }
  boost::json::object o;
  o["ok"] = ok;
  o["bytes"] = bytes;
  if (!ok) {
    o["fehler"] = "Die Anwendung hat die Prüfdatei abgelehnt (über 200 MB).";
    return httpd::writeJSON(w, 413, o);
  }
  httpd::writeJSON(w, 200, o);
}

// Works in a fixed order: token, value, settings, copy in memory, answer. An early exit therefore
// leaves the limit in use unchanged.
void handleUploadGrenzeSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    // The token is a form field, so the form must be parsed first; one that cannot be parsed is
    // answered like a wrong token.
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    return csrfUngueltig(s, w, r);
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const bool ajax = !r.formValue("_ajax").empty();
  // the limit by its setting's rule: one that is no whole number of bytes is
  // refused with nothing stored, never taken as 0 (no limit known); a
  // negative one means none
  int64_t grenze = 0;
  if (r.formValue("zuruecksetzen").empty()) {
    const backup::Einstellungsregel& regel = *backup::SeitenRegel("upload_proxy_grenze");
    const std::string wert = trim(einstellungsWert(regel.key, r.formValue("grenze")));
    // The lower bound is widened on a copy so that -5 passes and is then raised to 0. The error
    // text below still uses the original rule and names its real bounds.
    backup::Einstellungsregel auchNegativ = regel;
    auchNegativ.min = -regel.max;
    // An empty value fits neither branch: grenze stays 0 and is stored as such.
    if (!wert.empty() && backup::EinstellungsWertPruefen(auchNegativ, wert).empty()) {
      grenze = std::max<int64_t>(0, settings::parseInt(wert).value_or(0));
    } else if (!wert.empty()) {
      const std::string text =
          "„" + regel.name + "“: «" + wert + "» – " + backup::EinstellungsWertPruefen(regel, wert) + ".";
      if (ajax) {
        boost::json::object o;
        o["ok"] = false;
        o["fehler"] = text;
        return httpd::writeJSON(w, 400, o);
      }
      flash::Set(w, r, "error", text);
      return httpd::redirect(w, r, "/settings?tab=tls#upload-grenze", 303);
    }
  }
  try {
    // A reset clears the time of the check along with the limit; a normal save sets it to now.
    if (!r.formValue("zuruecksetzen").empty()) {
      settings::Set(s.DB, "upload_proxy_geprueft", "");
      grenze = 0;
    } else {
      settings::Set(s.DB, "upload_proxy_geprueft", jetztLokal());
    }
    settings::Set(s.DB, "upload_proxy_grenze", std::to_string(grenze));
  } catch (const std::exception& e) {
    // Not stored means not saved: the page must not claim otherwise.
    log::line(log::kFehler, std::string("Upload-Grenze speichern: ") + e.what());
    const std::string text = "Upload-Grenze konnte nicht gespeichert werden.";
    if (ajax) {
      boost::json::object o;
      o["ok"] = false;
      o["fehler"] = text;
      return httpd::writeJSON(w, 500, o);
    }
    flash::Set(w, r, "error", text);
    return httpd::redirect(w, r, "/settings?tab=tls#upload-grenze", 303);
  }
  {
    // Reached only after the settings are stored. Setting the flag as well spares
    // proxyUploadGrenze from reading them again.
    std::lock_guard<std::mutex> lock(s.uploadGrenzeMu);
    s.uploadGrenzeWert = grenze;
    s.uploadGrenzeOK = true;
  }
  // Scripts get the limit as stored, so an entry of -5 is answered with 0; a plain form gets a
  // message and a redirect.
  if (ajax) {
    boost::json::object o;
    o["ok"] = true;
    o["grenze"] = grenze;
    return httpd::writeJSON(w, 200, o);
  }
  flash::Set(w, r, "success", "Upload-Grenze gespeichert.");
  httpd::redirect(w, r, "/settings?tab=tls#upload-grenze", 303);
}

}  // namespace kh::web
