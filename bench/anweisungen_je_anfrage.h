#pragma once
// Statements per request, by kind of request: a handler around the router
// counts the statements each request sends to the database (the handler's
// thread, from its start to its end) and adds them to the request's kind.
// GET /__bench/anweisungen answers the table ("kind requests statements",
// a line each), ?neu=1 empties it first.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "httpd/http.h"

inline constexpr std::array<const char*, 9> kAnfrageArten = {
    "anlegen", "finalisieren", "zahlung", "rechnung", "rechnungsliste", "kundenliste", "dashboard", "anmeldung",
    "sonstige"};

struct AnweisungsZaehler {
  std::array<std::atomic<uint64_t>, kAnfrageArten.size()> anfragen{}, anweisungen{};
  // Where a request's time in its handler went, microseconds summed by
  // kind: its whole time, on a core, runnable but waiting for one (the
  // thread's schedstat), waiting for a database connection and on the mark
  // of the committed state (db::wartezeitenDesThreads); the rest it was
  // blocked otherwise (its statements' round trips, a row's lock, a mutex).
  std::array<std::atomic<uint64_t>, kAnfrageArten.size()> wandUs{}, kernUs{}, wartenUs{}, verbindungUs{}, markeUs{};
};

// The calling thread's time on a core and waiting for one, in nanoseconds
// (/proc/thread-self/schedstat); zero where the kernel keeps none. The file
// is opened once per thread (the path names the thread that opens it) and
// read again from its start: opening it twice a request cost the start
// page an eighth of its time under wrk, which every benchmark of this
// server then measured.
inline std::pair<uint64_t, uint64_t> kernZeiten() {
  thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, 0};
  char b[128];
  const ssize_t n = ::pread(fd, b, sizeof b - 1, 0);
  if (n <= 0) return {0, 0};
  b[n] = '\0';
  unsigned long long lauf = 0, warten = 0;
  if (std::sscanf(b, "%llu %llu", &lauf, &warten) != 2) return {0, 0};
  return {lauf, warten};
}

// The times above as a table: "kind requests wall core waiting
// connection mark", mean milliseconds per request.
inline std::string zeitenTabelle(const AnweisungsZaehler& z) {
  std::string out;
  char zeile[160];
  for (size_t i = 0; i < kAnfrageArten.size(); ++i) {
    const uint64_t n = z.anfragen[i].load();
    if (n == 0) continue;
    std::snprintf(zeile, sizeof zeile, "%s %llu %.2f %.2f %.2f %.2f %.2f\n", kAnfrageArten[i], (unsigned long long)n,
                  z.wandUs[i].load() / 1000.0 / n, z.kernUs[i].load() / 1000.0 / n, z.wartenUs[i].load() / 1000.0 / n,
                  z.verbindungUs[i].load() / 1000.0 / n, z.markeUs[i].load() / 1000.0 / n);
    out += zeile;
  }
  return out;
}

inline size_t anfrageArt(std::string_view method, std::string_view path) {
  auto endet = [&](std::string_view e) { return path.size() >= e.size() && path.substr(path.size() - e.size()) == e; };
  const bool post = method == "POST";
  if (post && path == "/betriebe/invoices/new") return 0;
  if (post && endet("/finalize")) return 1;
  if (post && endet("/payment")) return 2;
  if (!post && path.rfind("/betriebe/invoices/", 0) == 0 &&
      path.find_first_not_of("0123456789", 19) == std::string_view::npos && path.size() > 19)
    return 3;
  if (!post && path == "/betriebe/invoices") return 4;
  if (!post && path == "/betriebe/customers") return 5;
  if (!post && path == "/dashboard") return 6;
  if (path == "/login") return 7;
  return 8;
}

inline std::string anweisungsTabelle(const AnweisungsZaehler& z) {
  std::string out;
  for (size_t i = 0; i < kAnfrageArten.size(); ++i)
    out += std::string(kAnfrageArten[i]) + " " + std::to_string(z.anfragen[i].load()) + " " +
           std::to_string(z.anweisungen[i].load()) + "\n";
  return out;
}

inline kh::httpd::Handler anweisungenZaehlen(kh::httpd::Handler h, AnweisungsZaehler& z) {
  return [h = std::move(h), &z](kh::httpd::Request& r, kh::httpd::Response& w) {
    if (r.path == "/__bench/anweisungen" || r.path == "/__bench/zeiten") {
      if (r.rawQuery.find("neu=1") != std::string::npos)
        for (size_t i = 0; i < kAnfrageArten.size(); ++i)
          z.anfragen[i] = 0, z.anweisungen[i] = 0, z.wandUs[i] = 0, z.kernUs[i] = 0, z.wartenUs[i] = 0,
          z.verbindungUs[i] = 0, z.markeUs[i] = 0;
      w.header().set("Content-Type", "text/plain; charset=utf-8");
      w.writeHeader(200);
      w.write(r.path == "/__bench/zeiten" ? zeitenTabelle(z) : anweisungsTabelle(z));
      return;
    }
    const size_t art = anfrageArt(r.method, r.path);
    const uint64_t vorher = kh::db::anweisungenDesThreads();
    const auto beginn = std::chrono::steady_clock::now();
    const auto kern0 = kernZeiten();
    struct Zeiten {
      AnweisungsZaehler& z;
      size_t art;
      std::chrono::steady_clock::time_point beginn;
      std::pair<uint64_t, uint64_t> kern0;
      kh::db::Wartezeiten db0;
      ~Zeiten() {
        const auto kern1 = kernZeiten();
        const auto db1 = kh::db::wartezeitenDesThreads();
        z.wandUs[art] += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                               beginn)
                             .count();
        z.kernUs[art] += (kern1.first - kern0.first) / 1000;
        z.wartenUs[art] += (kern1.second - kern0.second) / 1000;
        z.verbindungUs[art] += db1.verbindungUs - db0.verbindungUs;
        z.markeUs[art] += db1.markeUs - db0.markeUs;
      }
    } zeiten{z, art, beginn, kern0, kh::db::wartezeitenDesThreads()};
    // KH_BENCH_SPUR=<file>: the statements of every 500th finalisation and
    // payment, each with the microseconds since the request began, so that
    // what a write holds between its locks and its commit can be read.
    static const char* spur = std::getenv("KH_BENCH_SPUR");
    static std::atomic<uint64_t> nr{0};
    if (spur && (art == 1 || art == 2) && nr.fetch_add(1) % 500 == 0) {
      std::vector<std::string> zeilen;
      const auto start = std::chrono::steady_clock::now();
      {
        kh::db::AnweisungenBeobachten b([&](std::string_view sql, const kh::db::Params&) {
          const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
          zeilen.push_back(std::to_string(us) + " " + std::string(sql.substr(0, 160)));
        });
        h(r, w);
      }
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      static std::mutex mu;
      std::lock_guard g(mu);
      if (FILE* f = std::fopen(spur, "a")) {
        std::fprintf(f, "== %s %lld us\n", kAnfrageArten[art], (long long)us);
        for (const auto& l : zeilen) std::fprintf(f, "%s\n", l.c_str());
        std::fclose(f);
      }
      z.anweisungen[art] += kh::db::anweisungenDesThreads() - vorher;
      ++z.anfragen[art];
      return;
    }
    h(r, w);
    z.anweisungen[art] += kh::db::anweisungenDesThreads() - vorher;
    ++z.anfragen[art];
  };
}
