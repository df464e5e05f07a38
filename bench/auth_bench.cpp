// Sign-in with the stored hash parameters (Argon2id, 64 MiB, 4 passes), the
// session check every request of a signed-in user runs, and one permission
// question.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "auth/password.h"
#include "auth/service.h"
#include "auth/session.h"
#include "db/db.h"
#include "perm/perm.h"
#include "pruefung/pruefung.h"

namespace fs = std::filesystem;
using namespace kh;

namespace {

// Times password sign-in, password checking, cookie reading, the full session check and permission
// look-ups. Three of the benchmarks share one Fixture, built on first use: it sets up a scratch
// database with one admin user, signs that user in once and keeps the session cookie. The two
// session benchmarks replay this cookie, so they depend on that sign-in; password checking and
// permission look-ups need no database. Setup stays ahead of the timed loops.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* kUA = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";

struct Fixture {
  fs::path dir;
  db::DB db;
  std::shared_ptr<auth::SessionManager> sm;
  std::unique_ptr<auth::Service> svc;
  std::string cookie;  // "kh_session=..." of a signed-in browser

  Fixture() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, not
    // a string literal.
    char tmpl[] = "/tmp/kh-auth-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    db = db::OpenSQLiteScratch((dir / "auth.db").string());
    pruefung::Install(db);
    // The role must exist before the user, whose row stores its id.
    int64_t role = db.queryRow("SELECT `id` FROM `roles` WHERE `slug` = 'admin'").get<int64_t>(0);
    db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) "
            "VALUES ('bench', 'b@x', ?, 'Bench', ?)",
            {auth::HashPassword("richtig Pferd Batterie"), role});
    sm = auth::NewSessionManager(kKey, 3600, false);
    svc = std::make_unique<auth::Service>(db, sm, 5, 900, kKey);
    httpd::ResponseRecorder w;
    svc->Login(w, *request(""), "bench", "richtig Pferd Batterie");
    // Keeps only the name and value, as a browser returns them: "kh_session=abc; Path=/" becomes
    // "kh_session=abc".
    for (const auto& line : w.setCookieLines())
      if (line.rfind("kh_session=", 0) == 0) cookie = line.substr(0, line.find(';'));
  }
  ~Fixture() {
    // Closed first, so the database is no longer open when its directory goes.
    db.close();
    fs::remove_all(dir);
  }
  static std::unique_ptr<httpd::Request> request(const std::string& cookie) {
    auto r = httpd::newRequest("GET", "/dashboard");
    r->header.add("User-Agent", kUA);
    if (!cookie.empty()) r->header.add("Cookie", cookie);
    return r;
  }
};

Fixture& fixture() {
  // Built by the first caller; later benchmarks reuse the same user and cookie.
  static Fixture f;
  return f;
}

void BM_SignIn(benchmark::State& state) {
  Fixture& f = fixture();
  auto r = Fixture::request("");
  for (auto _ : state) {
    httpd::ResponseRecorder w;
    benchmark::DoNotOptimize(f.svc->Login(w, *r, "bench", "richtig Pferd Batterie"));
  }
}
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VerifyPassword(benchmark::State& state) {
  // Hashed once outside the loop, so only the verification is timed.
  std::string h = auth::HashPassword("richtig Pferd Batterie");
  for (auto _ : state) benchmark::DoNotOptimize(auth::VerifyPassword("richtig Pferd Batterie", h));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->Iterations(5);

// Cookie check alone: HMAC, JSON, new signed cookie.
void BM_SessionCookieRead(benchmark::State& state) {
  Fixture& f = fixture();
  auto r = Fixture::request(f.cookie);
  for (auto _ : state) {
    auto w = httpd::Response::discarding();
    benchmark::DoNotOptimize(f.sm->Read(*w, *r));
  }
}
BENCHMARK(BM_SessionCookieRead)->Unit(benchmark::kMicrosecond);

// The whole per-request check: cookie, user with role, session row.
void BM_SessionCheck(benchmark::State& state) {
  Fixture& f = fixture();
  auto r = Fixture::request(f.cookie);
  for (auto _ : state) {
    auto w = httpd::Response::discarding();
    benchmark::DoNotOptimize(f.svc->CurrentSession(*w, *r));
  }
}
BENCHMARK(BM_SessionCheck)->Unit(benchmark::kMicrosecond);

void BM_Can(benchmark::State& state) {
  perm::Permissions p = perm::Parse(
      R"({"dashboard":true,"betriebe.view":true,"betriebe.stock":true,"tasks":true,"finance":true,)"
      R"("finance.export":false,"reports.finance":true,"betriebe.unit.3":true})");
  // The mix covers a key listed as true, one listed as false, and keys without an entry of their
  // own, such as "finance.view" beside "finance".
  const char* keys[] = {"finance.view", "betriebe.invoices", "settings", "finance.export", "betriebe.view"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(p.Can(keys[i++ % 5]));
}
BENCHMARK(BM_Can);

}  // namespace
