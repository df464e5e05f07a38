#pragma once
// A complete web layer for the tests: fresh SQLite database with the
// program's schema, authentication service, server and router, and a small
// browser that keeps cookies and sends requests through the real router
// (or over HTTP to a server on a loopback port).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "auth/password.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/base64.h"
#include "common/strings.h"
#include "db/db.h"
#include "flash/flash.h"
#include "httpd/http.h"
#include "pruefung/pruefung.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "users/users.h"
#include "web/alle/alle.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

// The text contains the part (for the checks of rendered pages).
inline bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

}  // namespace kh::web

namespace kh::web::testbasis {

inline const std::string kSchluessel = "3f1a9c4e7b2d8f6a0c5e9b1d4f7a2c8e6b0d3f9a1c7e5b2d8f4a6c0e9b3d7f15";

// An Argon2id hash with the smallest cost, so that the tests do not spend
// their time hashing; verification reads the cost from the hash.
inline std::string billigerHash(const std::string& pw) {
  auto ohnePad = [](std::string s) {
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
  };
  std::string salt = "testsalz-16-byte";
  std::string key = auth::argon2idRaw(pw, salt, 1, 64, 1, 32);
  return "$argon2id$v=19$m=64,t=1,p=1$" + ohnePad(base64Encode(salt)) + "$" + ohnePad(base64Encode(key));
}

// A form body from name/value pairs, names and values percent-encoded.
inline std::string formular(const std::vector<std::pair<std::string, std::string>>& felder) {
  std::string out;
  for (const auto& [k, v] : felder) out += (out.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  return out;
}

// A multipart body with the CSRF token, plain fields and files (field,
// file name, content), parted by kGrenze.
inline constexpr const char* kGrenze = "XGRENZE";
inline std::string mehrteiligerKoerper(const std::string& token,
                                       const std::vector<std::pair<std::string, std::string>>& felder,
                                       const std::vector<std::tuple<std::string, std::string, std::string>>& dateien) {
  std::string b;
  auto teil = [&](const std::string& kopf, const std::string& inhalt) {
    b += std::string("--") + kGrenze + "\r\nContent-Disposition: form-data; " + kopf + "\r\n\r\n" + inhalt + "\r\n";
  };
  teil("name=\"csrf_token\"", token);
  for (const auto& [k, v] : felder) teil("name=\"" + k + "\"", v);
  for (const auto& [k, n, v] : dateien) teil("name=\"" + k + "\"; filename=\"" + n + "\"", v);
  return b + "--" + kGrenze + "--\r\n";
}

struct Antwort {
  int status = 0;
  httpd::Header header;
  std::string body;
  // How many one-shot messages the request brought along (the browser
  // follows no redirect, so the messages of earlier answers pile up).
  size_t mitgebracht = 0;
  std::string location() const { return header.get("Location"); }
  // The one-shot messages this answer added (its "kh_flash" cookie holds
  // those the request brought, then the new ones).
  std::vector<flash::Message> meldungen() const {
    for (const auto& zeile : header.values("Set-Cookie")) {
      if (zeile.rfind("kh_flash=", 0) != 0) continue;
      auto req = httpd::newRequest("GET", "/", "");
      req->header.set("Cookie", zeile.substr(0, zeile.find(';')));
      auto alle = flash::peek(*req);
      return std::vector<flash::Message>(alle.begin() + std::min(mitgebracht, alle.size()), alle.end());
    }
    return {};
  }
  // The redirect's target with the answer's messages put after its query
  // as "kind=text" (text escaped as a query value, in the order set, before
  // an anchor), for checks of target and message at once; the target itself
  // must carry none of them.
  std::string ziel() const {
    std::string ort = location();
    const size_t raute = ort.find('#');
    const std::string anker = raute == std::string::npos ? "" : ort.substr(raute);
    ort = ort.substr(0, raute);
    for (const char* k : {"success", "error", "warning", "info"}) {
      const std::string q = ort.find('?') == std::string::npos ? "" : "&" + ort.substr(ort.find('?') + 1);
      EXPECT_FALSE(q.find(std::string("&") + k + "=") != std::string::npos) << location();
    }
    for (const auto& m : meldungen())
      ort += (ort.find('?') == std::string::npos ? "?" : "&") + m.Type + "=" + httpd::queryEscape(m.Message);
    return ort + anker;
  }
};

// A database that fails while a page reads its record: the column is renamed
// inside the test's own database (so that access checks before the page,
// which do not read it, still pass), the request sent, the name restored.
// The page must answer 500, and the database's text must not reach it.
template <class Senden>
void erwarteDatenbankfehler(const db::DB& db, const std::string& tabelle, const std::string& spalte, Senden&& senden) {
  SCOPED_TRACE(tabelle + "." + spalte);
  const std::string weg = spalte + "_weg";
  db.exec("ALTER TABLE `" + tabelle + "` RENAME COLUMN `" + spalte + "` TO `" + weg + "`");
  Antwort r;
  try {
    r = senden();
  } catch (...) {
    db.exec("ALTER TABLE `" + tabelle + "` RENAME COLUMN `" + weg + "` TO `" + spalte + "`");
    throw;
  }
  db.exec("ALTER TABLE `" + tabelle + "` RENAME COLUMN `" + weg + "` TO `" + spalte + "`");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_FALSE(enthaelt(r.body, weg)) << r.body;
}

struct Umgebung {
  testutil::TempDir dir;
  // The MariaDB scratch database once aufMariaDB() moved the environment
  // there; declared before the handles so that it is dropped after them.
  std::unique_ptr<testutil::MariaScratch> mariaScratch;
  db::DB db;
  std::shared_ptr<auth::SessionManager> sessions;
  std::shared_ptr<auth::Service> auth;
  std::unique_ptr<Server> srv;
  httpd::Handler handler;

  Umgebung() {
    strengeMenuZahlen();
    // A copy of the schema installed once for the test binary: running the
    // install script was a fifth of every page test.
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("web.db"));
    db = db::OpenSQLiteScratch(dir.file("web.db"));
    // A scratch database needs no durability; without it every write of a
    // test waits on the disk.
    db.exec("PRAGMA synchronous = OFF");
    sessions = auth::NewSessionManager(kSchluessel, 3600, false);
    auth = std::make_shared<auth::Service>(db, sessions, 5, 900, kSchluessel);
    srv = NewServer(db, "sqlite", auth, sessions, false, dir.file("uploads"), 10, kSchluessel, dir.file("backups"),
                    "http://127.0.0.1");
    srv->Bereiche = alleBereiche();
    handler = srv->Router();
  }

  // The pages of the tests count every commit in the menu counters at once:
  // the test writes beside the browser, and a page's statements must not
  // depend on whether a second went by since the last page
  // (Render.MenueZaehlerZeigenDemBrowserSeineEigenenSchreibenSofort tests
  // the counters' second under steady writes).
  static void strengeMenuZahlen() { menuZahlenFrischSetzen(std::chrono::milliseconds(0)); }

  // The environment of a second process over the database file and the
  // uploads folder of a test's own: no scratch database and no schema of
  // its own, so that a child started many times begins its work at once.
  struct UeberDatei {
    std::string datei, uploads;
  };
  explicit Umgebung(const UeberDatei& d) {
    strengeMenuZahlen();
    db = db::OpenSQLiteScratch(d.datei);
    sessions = auth::NewSessionManager(kSchluessel, 3600, false);
    auth = std::make_shared<auth::Service>(db, sessions, 5, 900, kSchluessel);
    srv = NewServer(db, "sqlite", auth, sessions, false, d.uploads, 10, kSchluessel, dir.file("backups"),
                    "http://127.0.0.1");
    srv->Bereiche = alleBereiche();
    handler = srv->Router();
  }

  // Moves the uploads folder (onto a small disk of a test), what it holds
  // copied along; a new server over it and the same database.
  void uploadsNach(const std::string& ordner) {
    std::error_code ec;
    std::filesystem::create_directories(ordner, ec);
    if (std::filesystem::exists(srv->UploadsDir))
      std::filesystem::copy(srv->UploadsDir, ordner, std::filesystem::copy_options::recursive, ec);
    const std::string datenbank = srv->DatenbankDatei;
    srv = NewServer(db, db.dialect(), auth, sessions, false, ordner, 10, kSchluessel, dir.file("backups"),
                    "http://127.0.0.1");
    srv->DatenbankDatei = datenbank;
    srv->Bereiche = alleBereiche();
    handler = srv->Router();
  }
  // The same with the SQLite file: the database copied there and opened as
  // the program opens its own (the server knows its file, as the program's).
  void umziehen(const std::string& datei, const std::string& uploads) {
    db::DB::backupSQLite(dir.file("web.db"), datei);
    db = db::openSQLite(datei);
    auth = std::make_shared<auth::Service>(db, sessions, 5, 900, kSchluessel);
    srv->DatenbankDatei = datei;
    uploadsNach(uploads);
  }

  // Moves the environment onto a fresh MariaDB scratch database (utf8mb4
  // with the installation's collation): schema, authentication and a new
  // server over it; the SQLite file stays unused.
  testutil::MariaScratch& aufMariaDB(const testutil::MariaDBServer& server, std::string_view prefix) {
    mariaScratch = std::make_unique<testutil::MariaScratch>(server, prefix, testutil::kUtf8mb4Unicode);
    pruefung::Install(mariaScratch->db);
    db = mariaScratch->db;
    auth = std::make_shared<auth::Service>(db, sessions, 5, 900, kSchluessel);
    srv = NewServer(db, "mariadb", auth, sessions, false, dir.file("uploads"), 10, kSchluessel, dir.file("backups"),
                    "http://127.0.0.1");
    srv->Bereiche = alleBereiche();
    handler = srv->Router();
    return *mariaScratch;
  }

  // A role with the given permission object (JSON) and an active user of
  // it; the password is the user name followed by "-Passwort1".
  int64_t benutzer(const std::string& name, const std::string& rechteJSON) {
    int64_t rolle = db.exec("INSERT INTO `roles` (`name`, `slug`, `permissions`, `is_system`) VALUES (?, ?, ?, 0)",
                            {"Rolle " + name, "rolle-" + name, rechteJSON})
                        .lastInsertId;
    users::CreateInput in;
    in.Username = name;
    in.Email = name + "@example.test";
    in.DisplayName = "Anzeige " + name;
    in.PasswordHash = billigerHash(name + "-Passwort1");
    in.RoleID = rolle;
    in.IsActive = true;
    return users::Repository(db).Create(in);
  }

  int64_t betrieb(const std::string& name, const std::string& kuerzel = "") {
    betriebe::BetriebInput in;
    in.Name = name;
    in.TaxScheme = "standard";
    in.IsActive = true;
    if (!kuerzel.empty()) {
      in.DisplayCode = kuerzel;
      in.DisplayColor = "#2d6ff2";
      in.HasAnzeige = true;
    }
    return betriebe::Repository(db).Create(in);
  }
};

// The web layer of the tests on a MariaDB scratch database (utf8mb4 with the
// installation's collation) instead of the SQLite file of Umgebung.
struct MariaUmgebung : Umgebung {
  testutil::MariaScratch& maria;
  MariaUmgebung(const testutil::MariaDBServer& server, std::string_view prefix)
      : maria(aufMariaDB(server, prefix)) {}
  void srv_neu() {
    srv = NewServer(db, "mariadb", auth, sessions, false, dir.file("uploads"), 10, kSchluessel, dir.file("backups"),
                    "http://127.0.0.1");
    srv->Bereiche = alleBereiche();
    handler = srv->Router();
  }
};

// A page test run on both engines: the fixture S on SQLite (parameter
// false) or on a MariaDB scratch database (true; skipped without a test
// server outside CI). S takes the server, nullptr for SQLite; it is built
// at the first stand(), so that a test may fix the clock before.
template <class S>
class AufBeidenDatenbanken : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    KH_REQUIRE_MARIADB(server);
    server_ = server;
  }
  S& stand() {
    if (!stand_) stand_ = std::make_unique<S>(server_ ? &*server_ : nullptr);
    return *stand_;
  }

 private:
  std::optional<testutil::MariaDBServer> server_;
  std::unique_ptr<S> stand_;
};

inline std::string datenbankName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "MariaDB" : "SQLite";
}

// One request over HTTP/1.1 to 127.0.0.1:port ("Connection: close"); the
// answer with its header and body (a chunked body joined). Throws when the
// server cannot be reached or the answer is no HTTP.
inline Antwort ueberHTTP(int port, const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& kopf) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port));
  }
  std::string anfrage = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : kopf) anfrage += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") anfrage += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  anfrage += "\r\n" + body;
  for (size_t gesendet = 0; gesendet < anfrage.size();) {
    const ssize_t n = ::send(s, anfrage.data() + gesendet, anfrage.size() - gesendet, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(s);
      throw std::runtime_error("send");
    }
    gesendet += size_t(n);
  }
  std::string roh;
  char buf[16384];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) roh.append(buf, size_t(n));
  ::close(s);
  const size_t ende = roh.find("\r\n\r\n");
  if (!roh.starts_with("HTTP/1.") || ende == std::string::npos || roh.size() < 12)
    throw std::runtime_error("keine HTTP-Antwort: " + roh.substr(0, 200));
  Antwort out;
  out.status = std::stoi(roh.substr(9, 3));
  for (size_t pos = roh.find("\r\n") + 2; pos < ende;) {
    const size_t zeile = roh.find("\r\n", pos), doppel = roh.find(':', pos);
    if (doppel < zeile)
      out.header.add(roh.substr(pos, doppel - pos), trim(roh.substr(doppel + 1, zeile - doppel - 1)));
    pos = zeile + 2;
  }
  std::string rest = roh.substr(ende + 4);
  if (toLower(out.header.get("Transfer-Encoding")) != "chunked") {
    out.body = std::move(rest);
    return out;
  }
  for (size_t pos = 0;;) {
    const size_t zeile = rest.find("\r\n", pos);
    if (zeile == std::string::npos) throw std::runtime_error("abgerissener Block");
    const size_t laenge = std::stoul(rest.substr(pos, zeile - pos), nullptr, 16);
    if (laenge == 0) break;
    out.body += rest.substr(zeile + 2, laenge);
    pos = zeile + 2 + laenge + 2;
  }
  return out;
}

// A browser: cookies per name, requests through the router, or over HTTP
// to a server process listening on a loopback port.
class Browser {
 public:
  explicit Browser(Umgebung& u) : u_(&u) {}
  explicit Browser(int port) : port_(port) {}

  Antwort anfrage(const std::string& method, const std::string& target, const std::string& body = "",
                  const std::map<std::string, std::string>& extra = {}) {
    if (port_ > 0) {
      std::vector<std::pair<std::string, std::string>> kopf{{"User-Agent", "Testbrowser/1.0"}};
      if ((!body.empty() || method == "POST") && !extra.count("Content-Type"))
        kopf.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      std::string c;
      for (auto& [k, v] : cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
      if (!c.empty()) kopf.emplace_back("Cookie", c);
      for (auto& [k, v] : extra) kopf.emplace_back(k, v);
      Antwort a = ueberHTTP(port_, method, target, body, kopf);
      a.mitgebracht = mitgebrachteMeldungen();
      for (const auto& line : a.header.values("Set-Cookie")) keksSetzen(line);
      return a;
    }
    auto req = httpd::newRequest(method, target, body);
    req->remoteAddr = "127.0.0.1:40000";
    req->header.set("User-Agent", "Testbrowser/1.0");
    req->header.set("Host", "127.0.0.1");
    req->host = "127.0.0.1";
    if (!body.empty() || method == "POST") {
      req->header.set("Content-Type", "application/x-www-form-urlencoded");
      req->contentLength = int64_t(body.size());
    }
    std::string c;
    for (auto& [k, v] : cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
    if (!c.empty()) req->header.set("Cookie", c);
    for (auto& [k, v] : extra) req->header.set(k, v);
    httpd::ResponseRecorder rec;
    u_->handler(*req, rec);
    rec.finish();
    Antwort a{rec.code(), rec.sentHeader(), rec.body()};
    a.mitgebracht = mitgebrachteMeldungen();
    for (const auto& line : rec.sentHeader().values("Set-Cookie")) keksSetzen(line);
    return a;
  }
  Antwort get(const std::string& target) { return anfrage("GET", target); }
  Antwort post(const std::string& target, const std::string& body) { return anfrage("POST", target, body); }
  // Posts with the current CSRF token added.
  Antwort postForm(const std::string& target, const std::string& body = "") {
    if (!cookies.count(auth::kCSRFCookie)) get("/login");
    std::string b = "csrf_token=" + cookies[auth::kCSRFCookie] + (body.empty() ? "" : "&" + body);
    return post(target, b);
  }
  // Signs in with password; returns the answer of the submit.
  Antwort anmelden(const std::string& name) {
    get("/login");
    return postForm("/login", "username=" + name + "&password=" + name + "-Passwort1");
  }

  std::map<std::string, std::string> cookies;

 private:
  // The one-shot messages the browser's cookies carry (before the answer).
  size_t mitgebrachteMeldungen() const {
    auto it = cookies.find("kh_flash");
    if (it == cookies.end()) return 0;
    auto req = httpd::newRequest("GET", "/", "");
    req->header.set("Cookie", "kh_flash=" + it->second);
    return flash::peek(*req).size();
  }
  void keksSetzen(const std::string& line) {
    auto semi = line.find(';');
    std::string nv = line.substr(0, semi);
    auto eq = nv.find('=');
    if (eq == std::string::npos) return;
    std::string name = nv.substr(0, eq), value = nv.substr(eq + 1);
    std::string rest = toLower(line.substr(semi == std::string::npos ? line.size() : semi));
    if (value.empty() || rest.find("max-age=0") != std::string::npos || rest.find("max-age=-") != std::string::npos ||
        rest.find("expires=thu, 01 jan 1970") != std::string::npos) {
      cookies.erase(name);
    } else {
      cookies[name] = value;
    }
  }
  Umgebung* u_ = nullptr;
  int port_ = 0;
};

// A browser signed in as a new user of the given rights (all of them unless
// said otherwise).
inline Browser angemeldet(Umgebung& u, const std::string& name = "chef", const std::string& rechte = R"({"*":true})") {
  u.benutzer(name, rechte);
  Browser b(u);
  EXPECT_EQ(b.anmelden(name).status, 303) << "Anmeldung von " << name;
  return b;
}

// The flash messages the browser carries for its next page, as "type: text",
// and forgets them.
inline std::vector<std::string> flashes(Browser& b) {
  auto req = httpd::newRequest("GET", "/", "");
  std::string c;
  for (auto& [k, v] : b.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
  req->header.set("Cookie", c);
  std::vector<std::string> out;
  for (const auto& m : flash::peek(*req)) out.push_back(m.Type + ": " + m.Message);
  b.cookies.erase("kh_flash");
  return out;
}

// A redirect's target with its one-shot message put back into the query as
// "type=text" (keys in order, the text escaped as a query value), for checks
// of the target and the message at once; the address itself must carry no
// message.
inline std::string mitMeldung(Browser& b, const Antwort& r) {
  const std::string ziel = r.location();
  const size_t frage = ziel.find('?');
  std::map<std::string, std::string> q;
  if (frage != std::string::npos)
    for (const auto& teil : split(ziel.substr(frage + 1), '&')) {
      const size_t gleich = teil.find('=');
      q[teil.substr(0, gleich)] = gleich == std::string::npos ? "" : teil.substr(gleich + 1);
    }
  for (const char* k : {"success", "error", "warning"}) EXPECT_FALSE(q.count(k)) << ziel;
  for (const auto& m : flashes(b)) {
    const size_t p = m.find(": ");
    q[m.substr(0, p)] = httpd::queryEscape(m.substr(p + 2));
  }
  std::string out = ziel.substr(0, frage);
  for (const auto& [k, v] : q) out += (out.find('?') == std::string::npos ? "?" : "&") + k + "=" + v;
  return out;
}

// The same by kind, several of a kind joined by a blank (as the pages join
// them), and forgotten.
inline std::map<std::string, std::string> flashNachArt(Browser& b) {
  std::map<std::string, std::string> out;
  for (const auto& m : flashes(b)) {
    const size_t p = m.find(": ");
    std::string& t = out[m.substr(0, p)];
    t += (t.empty() ? "" : " ") + m.substr(p + 2);
  }
  return out;
}

// The same joined by " | " ("" when there is none).
inline std::string flashText(Browser& b) {
  std::string out;
  for (const auto& m : flashes(b)) out += (out.empty() ? "" : " | ") + m;
  return out;
}

}  // namespace kh::web::testbasis
