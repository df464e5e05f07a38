// The customer list over 100,000 customers (SQLite): the first page, a
// search and a sort by city, each with the counters of the 30 listed rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "betriebe/kunden/kunden.h"
#include "db/db.h"
#include "pruefung/pruefung.h"

namespace fs = std::filesystem;
using namespace kh;

namespace {

struct Fixture {
  fs::path dir;
  db::DB db;
  Fixture() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/kh-kunden-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    db = db::OpenSQLiteScratch((dir / "kunden.db").string());
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'b', 'Bench')");
    // One transaction spans all the inserts, so SQLite commits once and not after every row.
    db.transaction([](db::Tx& tx) {
      for (int i = 1; i <= 100000; ++i) {
        char nr[16];
        std::snprintf(nr, sizeof nr, "K%06d", i);
        // Every third customer is a company. Customer 12 becomes "Firma 12" in group 2 with no
        // personal names; customer 10 is a person without a group and gets invoice R10.
        const bool firma = i % 3 == 0;
        tx.exec("INSERT INTO `customers` (`id`, `customer_number`, `type`, `first_name`, `last_name`, `company_name`, "
                "`email`, `customer_group_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {i, nr, firma ? "company" : "person", firma ? db::Value() : db::Value("Vorname" + std::to_string(i % 97)),
                 firma ? db::Value() : db::Value("Nachname" + std::to_string(i % 1009)),
                 firma ? db::Value("Firma " + std::to_string(i)) : db::Value(), "k" + std::to_string(i) + "@example.de",
                 i % 4 == 0 ? db::Value(2) : db::Value()});
        // 100,000 customers over 5,000 city names leave 20 customers per city, so a sort by city
        // meets many ties.
        tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, "
                "`house_number`, `zip_code`, `city`) VALUES (?, 'both', 1, 'Hauptstraße', '1', '10115', ?)",
                {i, "Ort" + std::to_string(i % 5000)});
        if (i % 10 == 0)
          tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, `status`, "
                  "`document_date`, `due_date`, `is_locked`) VALUES (1, 'invoice', ?, ?, 'open', '2026-01-01', "
                  "'2026-01-15', 1)",
                  {"R" + std::to_string(i), i});
      }
    });
  }
  ~Fixture() {
    // The database is closed before the directory holding its file is removed.
    db.close();
    fs::remove_all(dir);
  }
};

Fixture& fixture() {
  // Built on the first call and then shared. liste asks for it before its timed loop, so filling
  // the tables is not measured.
  static Fixture f;
  return f;
}

void liste(benchmark::State& st, betriebe::CustomerFilter f) {
  betriebe::CustomerRepository repo(fixture().db, nullptr);
  for (auto _ : st) {
    auto r = repo.List(f);
    if (r.Customers.empty()) st.SkipWithError("leere Liste");
    benchmark::DoNotOptimize(r);
  }
}

void ErsteSeite(benchmark::State& st) { liste(st, {}); }
void Suche(benchmark::State& st) {
  betriebe::CustomerFilter f;
  // Last names repeat every 1009 customers: 77 and 2095 carry this one, while 1086 is divisible by
  // 3 and so is a company without a last name.
  f.Search = "Nachname77";
  liste(st, f);
}
void SortiertNachOrt(benchmark::State& st) {
  betriebe::CustomerFilter f;
  f.Sort = "city";
  f.Dir = "desc";
  // At 30 rows a page this page starts at row 2,971, well past the start of the sorted list.
  f.Page = 100;
  liste(st, f);
}
void SortiertNachName(benchmark::State& st) {
  betriebe::CustomerFilter f;
  f.Sort = "name";
  f.Page = 1000;
  liste(st, f);
}

BENCHMARK(ErsteSeite)->Unit(benchmark::kMillisecond);
BENCHMARK(Suche)->Unit(benchmark::kMillisecond);
BENCHMARK(SortiertNachOrt)->Unit(benchmark::kMillisecond);
BENCHMARK(SortiertNachName)->Unit(benchmark::kMillisecond);

}  // namespace
