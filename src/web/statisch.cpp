#include "web/statisch.h"

#include <boost/json.hpp>

#include "common/strings.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "kompakt/kompakt.h"
#include "settings/settings.h"
#include "web/server.h"

namespace kh::web {
namespace {

// A file of the archive, served without copying it.
class ArchivInhalt : public httpd::Inhalt {
 public:
  explicit ArchivInhalt(std::string_view d) : d_(d) {}
  int64_t size() override { return int64_t(d_.size()); }
  void seek(int64_t pos) override { pos_ = size_t(std::min<int64_t>(pos, size())); }
  size_t read(char* buf, size_t n) override {
    size_t k = std::min(n, d_.size() - pos_);
    std::memcpy(buf, d_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

std::string inhaltsart(std::string_view path) {
  static const std::pair<const char*, const char*> arten[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
  };
  for (auto& [ext, art] : arten)
    if (endsWith(path, ext)) return art;
  return "application/octet-stream";
}

// JSON as Go's indenting encoder writes it: members in their order, four
// blanks per level, "<", ">" and "&" escaped for HTML.
void jsonText(std::string& out, const boost::json::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

void jsonEingerueckt(std::string& out, const boost::json::value& v, int tiefe) {
  auto einzug = [&](int t) { out.append(size_t(t) * 4, ' '); };
  if (v.is_object()) {
    const auto& o = v.get_object();
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    size_t i = 0;
    for (const auto& kv : o) {
      einzug(tiefe + 1);
      jsonText(out, kv.key());
      out += ": ";
      jsonEingerueckt(out, kv.value(), tiefe + 1);
      out += ++i < o.size() ? ",\n" : "\n";
    }
    einzug(tiefe);
    out += "}";
  } else if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < a.size(); ++i) {
      einzug(tiefe + 1);
      jsonEingerueckt(out, a[i], tiefe + 1);
      out += i + 1 < a.size() ? ",\n" : "\n";
    }
    einzug(tiefe);
    out += "]";
  } else if (v.is_string()) {
    jsonText(out, v.get_string());
  } else {
    out += boost::json::serialize(v);
  }
}

}  // namespace

std::string manifestJSON(const db::DB& db) {
  namespace json = boost::json;
  std::string org = settings::Get(db, "org_name", "");
  json::object m;
  m["name"] = org.empty() ? std::string("KontorBuchhaus") : "KontorBuchhaus – " + org;
  m["short_name"] = "KontorBuchhaus";
  m["description"] = "Warenwirtschaft, Faktura, Projekte und Buchhaltung für Gewerbetreibende.";
  m["start_url"] = "/dashboard";
  m["display"] = "standalone";
  m["background_color"] = "#1a1d23";
  m["theme_color"] = "#1a1d23";
  json::array icons;
  for (auto [src, sizes, purpose] :
       {std::tuple{"/static/icons/icon-192.png", "192x192", "any"}, {"/static/icons/icon-512.png", "512x512", "any"},
        {"/static/icons/icon-192-maskable.png", "192x192", "maskable"},
        {"/static/icons/icon-512-maskable.png", "512x512", "maskable"}}) {
    icons.push_back(json::object{{"src", src}, {"sizes", sizes}, {"type", "image/png"}, {"purpose", purpose}});
  }
  m["icons"] = std::move(icons);
  json::array shortcuts;
  for (auto [name, kurz, url] : {std::tuple{"Quittung hochladen", "Quittung", "/betriebe/quittungen"},
                                 {"Projekte", "Projekte", "/projects"},
                                 {"Kalender", "Kalender", "/calendar"},
                                 {"Neuer Termin", "Termin", "/calendar/appointments/new"}}) {
    json::object s;
    s["name"] = name;
    s["short_name"] = kurz;
    s["url"] = url;
    shortcuts.push_back(std::move(s));
  }
  m["shortcuts"] = std::move(shortcuts);
  json::array accept;
  for (const char* a : {"image/*", "image/jpeg", "image/png", "image/webp", "image/heic", "image/heif",
                        "application/pdf", ".jpg", ".jpeg", ".png", ".webp", ".heic", ".heif", ".pdf"})
    accept.push_back(json::string(a));
  json::object params;
  params["title"] = "title";
  params["text"] = "text";
  params["files"] = json::array{json::object{{"name", "dateien"}, {"accept", std::move(accept)}}};
  json::object share;
  share["action"] = "/betriebe/quittungen/geteilt";
  share["method"] = "POST";
  share["enctype"] = "multipart/form-data";
  share["params"] = std::move(params);
  m["share_target"] = std::move(share);
  std::string out;
  jsonEingerueckt(out, m, 0);
  return out;
}

void writeManifest(httpd::Response& w, const db::DB& db) {
  std::string text;
  try {
    text = manifestJSON(db);
  } catch (const std::exception&) {
    httpd::httpError(w, "manifest error", 500);
    return;
  }
  w.write(text);
}

void handleManifest(Server& s, httpd::Request&, httpd::Response& w) {
  w.header().set("Content-Type", "application/manifest+json; charset=utf-8");
  writeManifest(w, s.DB);
}

void handleServiceWorker(Server&, httpd::Request&, httpd::Response& w) {
  auto sw = webArchiv().find("static/sw.js");
  if (!sw) {
    httpd::httpError(w, "404 page not found", 404);
    return;
  }
  w.header().set("Content-Type", "application/javascript; charset=utf-8");
  w.write(*sw);
}

httpd::Handler staticFileServer() {
  const kompakt::FS& fs = webArchiv();
  return [&fs](httpd::Request& r, httpd::Response& w) {
    auto clean = kompakt::cleanPath(r.path);
    std::optional<std::string_view> datei;
    if (clean && !clean->empty() && *clean != ".") datei = fs.find("static/" + *clean);
    if (!datei) {
      httpd::httpError(w, "404 page not found", 404);
      return;
    }
    w.header().set("Content-Type", inhaltsart(*clean));
    ArchivInhalt inhalt(*datei);
    httpd::serveContent(w, r, inhalt, std::nullopt);
  };
}

}  // namespace kh::web
