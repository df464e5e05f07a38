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
// blanks per level, strings safe for HTML.
void jsonText(std::string& out, const boost::json::string_view s) {
  jsonString(out, std::string_view(s.data(), s.size()), JsonArt::HtmlSafe);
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

// A static file of the archive with its content hash and, for text files,
// the forms precompressed at build time.
struct StatischeDatei {
  std::string_view roh, gz, br;
  std::string hash;  // 12 hex digits of the SHA-256 of the bytes
  std::string art;
  std::string adresse;  // "/static/<path with the hash>", made once
};

constexpr size_t kHashLaenge = 12;

// Where the hash stands in a file's hashed name: before the extension of the
// last segment ("css/app.css" -> "css/app.<hash>.css"), at the end when the
// name has none.
size_t hashStelle(std::string_view rel) {
  const size_t schnitt = rel.rfind('/') + 1;  // npos + 1 == 0
  const size_t punkt = rel.rfind('.');
  return punkt != std::string_view::npos && punkt > schnitt ? punkt : rel.size();
}

std::string gehashteAdresse(std::string_view pfad, std::string_view hash) {
  const size_t stelle = hashStelle(pfad);
  std::string out = "/static/";
  out.reserve(8 + pfad.size() + 1 + hash.size());
  out += pfad.substr(0, stelle);
  out += '.';
  out += hash;
  out += pfad.substr(stelle);
  return out;
}

using StatischeTabelle = std::map<std::string, StatischeDatei, std::less<>>;

// The table of the archive's static files, keyed by the path below "static/".
StatischeTabelle statischeTabelle(const kompakt::FS& fs) {
  StatischeTabelle t;
  for (const auto& [pfad, bytes] : fs.files()) {
    if (!startsWith(pfad, "static/")) continue;
    std::string rel = pfad.substr(7);
    StatischeDatei d;
    d.roh = bytes;
    d.hash = sha256Hex(bytes).substr(0, kHashLaenge);
    d.art = inhaltsart(rel);
    if (auto gz = fs.find("vorkomprimiert/" + rel + ".gz")) d.gz = *gz;
    if (auto br = fs.find("vorkomprimiert/" + rel + ".br")) d.br = *br;
    t.emplace(std::move(rel), std::move(d));
  }
  for (auto& [rel, d] : t) d.adresse = gehashteAdresse(rel, d.hash);
  return t;
}

const StatischeTabelle& archivTabelle() {
  static const StatischeTabelle t = statischeTabelle(webArchiv());
  return t;
}

bool istHash(std::string_view s) {
  return s.size() == kHashLaenge && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A hashed name split into the file's own path and the hash it carries;
// nullopt when the name carries no hash.
std::optional<std::pair<std::string, std::string>> ohneHash(std::string_view rel) {
  const size_t schnitt = rel.rfind('/') + 1;
  std::string_view name = rel.substr(schnitt);
  // "<stamm>.<hash>.<ext>" or "<stamm>.<hash>"
  const size_t ende = name.rfind('.');
  if (ende == std::string_view::npos) return std::nullopt;
  if (istHash(name.substr(ende + 1))) {
    return std::pair{std::string(rel.substr(0, schnitt + ende)), std::string(name.substr(ende + 1))};
  }
  const size_t anfang = name.rfind('.', ende - 1);
  if (ende == 0 || anfang == std::string_view::npos || !istHash(name.substr(anfang + 1, ende - anfang - 1)))
    return std::nullopt;
  std::string pfad(rel.substr(0, schnitt + anfang));
  pfad += name.substr(ende);
  return std::pair{std::move(pfad), std::string(name.substr(anfang + 1, ende - anfang - 1))};
}

// Whether the client named the coding in Accept-Encoding with a weight above 0.
bool nimmtAn(std::string_view accept, std::string_view coding) {
  for (const auto& teil : split(accept, ',')) {
    std::string t = trim(teil);
    std::string_view name = std::string_view(t).substr(0, t.find(';'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (toLower(name) != coding) continue;
    const size_t q = t.find("q=");
    if (q == std::string::npos) return true;
    return std::strtod(t.c_str() + q + 2, nullptr) > 0;
  }
  return false;
}

}  // namespace

std::string staticURL(std::string_view pfad) {
  const auto& t = archivTabelle();
  auto it = t.find(pfad);
  if (it == t.end()) return "/static/" + std::string(pfad);
  return it->second.adresse;
}

tmpl::Value staticURLWert(std::string_view pfad) {
  const auto& t = archivTabelle();
  auto it = t.find(pfad);
  // The table lives as long as the program: its text is lent, not copied.
  if (it != t.end()) return tmpl::Value::borrowed(it->second.adresse);
  return tmpl::Value("/static/" + std::string(pfad));
}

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
  const StatischeTabelle& t = archivTabelle();
  return [&t](httpd::Request& r, httpd::Response& w) {
    auto clean = kompakt::cleanPath(r.path);
    const StatischeDatei* datei = nullptr;
    // Under the hash of its current bytes a file never changes: the browser
    // keeps it for a year without asking. Under its plain name, or under the
    // hash of an earlier build (a page still open from before an update), it
    // answers with the current bytes and must be revalidated on each use.
    bool unveraenderlich = false;
    if (clean && !clean->empty() && *clean != ".") {
      if (auto it = t.find(*clean); it != t.end()) {
        datei = &it->second;
      } else if (auto geteilt = ohneHash(*clean)) {
        if (auto it2 = t.find(geteilt->first); it2 != t.end()) {
          datei = &it2->second;
          unveraenderlich = geteilt->second == datei->hash;
        }
      }
    }
    if (!datei) {
      httpd::httpError(w, "404 page not found", 404);
      return;
    }
    auto& h = w.header();
    h.set("Content-Type", datei->art);
    // The pages' no-store set by the middleware does not hold for static files.
    h.del("Pragma");
    h.del("Expires");
    h.set("Cache-Control", unveraenderlich ? "public, max-age=31536000, immutable" : "no-cache");
    std::string_view inhalt = datei->roh;
    std::string etag = datei->hash;
    if (!datei->gz.empty() || !datei->br.empty()) {
      h.set("Vary", "Accept-Encoding");
      const std::string accept = r.header.get("Accept-Encoding");
      if (!datei->br.empty() && nimmtAn(accept, "br")) {
        inhalt = datei->br;
        etag += "-br";
        h.set("Content-Encoding", "br");
      } else if (!datei->gz.empty() && nimmtAn(accept, "gzip")) {
        inhalt = datei->gz;
        etag += "-gz";
        h.set("Content-Encoding", "gzip");
      }
    }
    h.set("ETag", "\"" + etag + "\"");
    ArchivInhalt a(inhalt);
    httpd::serveContent(w, r, a, std::nullopt);
  };
}

}  // namespace kh::web
