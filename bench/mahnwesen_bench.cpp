// The dunning overview of a business with 10,000 overdue invoices (SQLite),
// a third of them dunned and some blocked, with its key figures. Anchor:
// the bare SQL of the two selects the overview used to run, rows read and
// nothing else. "Uebersicht" loads every entry and sums in C++ (what the
// page did before); "SeiteMitKennzahlen" is what the page reads now;
// "Kennzahlen" the figures alone, "MenueZaehler" the menu's due count, both
// beside the bare count of the same invoices ("RohesZaehlen").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "betriebe/stamm/basiszins.h"
#include "betriebe/mahnwesen/dunning.h"
#include "betriebe/stamm/betrieb.h"
#include "db/db.h"
#include "pruefung/pruefung.h"

namespace fs = std::filesystem;
using namespace kh;

namespace {

constexpr int kRechnungen = 10000;

struct Fixture {
  fs::path dir;
  db::DB db;
  Fixture() {
    char tmpl[] = "/tmp/kh-mahn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    db = db::OpenSQLiteScratch((dir / "mahn.db").string());
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'b', 'Bench'), (2, 'c', 'Andere')");
    const auto heute = betriebe::heuteLokal();
    db.transaction([&](db::Tx& tx) {
      for (int i = 1; i <= 1000; ++i)
        tx.exec("INSERT INTO `customers` (`id`, `customer_number`, `type`, `last_name`, `company_name`) "
                "VALUES (?, ?, ?, ?, ?)",
                {i, "K" + std::to_string(i), i % 3 ? "person" : "company", "Name" + std::to_string(i),
                 i % 3 ? db::Value() : db::Value("Firma " + std::to_string(i))});
      // The business's overdue invoices, and as many paid or foreign ones around them.
      for (int i = 1; i <= 2 * kRechnungen; ++i) {
        bool mitzaehlen = i <= kRechnungen;
        std::string faellig = betriebe::datumText(heute - std::chrono::days{1 + i % 150});
        tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `customer_id`, "
                "`status`, `document_date`, `due_date`, `total_gross`, `paid_amount`, `is_locked`) "
                "VALUES (?, ?, 'invoice', ?, ?, ?, '2026-01-01', ?, 100, ?, 1)",
                {i, mitzaehlen || i % 2 ? 1 : 2, "R" + std::to_string(i), 1 + i % 1000,
                 mitzaehlen ? "open" : "paid", faellig, mitzaehlen ? (i % 4) * 10 : 100});
        if (mitzaehlen && i % 3 == 0)
          for (int s = 1; s <= 1 + i % 3; ++s)
            tx.exec("INSERT INTO `dunnings` (`dunning_number`, `document_id`, `level`, `dunning_date`, `fee`, "
                    "`interest`, `due_date`, `new_due_date`) VALUES (?, ?, ?, ?, ?, 1.5, ?, ?)",
                    {"M-" + std::to_string(i) + "-" + std::to_string(s), i, s, faellig, s * 5.0, faellig, faellig});
        if (mitzaehlen && i % 50 == 0)
          tx.exec("INSERT INTO `dunning_blocks` (`document_id`, `reason`) VALUES (?, 'Reklamation')", {i});
      }
    });
    db.optimize({"documents", "dunnings", "dunning_blocks"});
  }
  ~Fixture() {
    db.close();
    fs::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Anchor: the two selects of the overview with every column read.
void RohesSQL(benchmark::State& st) {
  const auto& db = fixture().db;
  const std::string filter =
      "d.`betrieb_id` = ? AND d.`is_locked` = 1 AND d.`document_type` = 'invoice' "
      "AND d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') "
      "AND d.`total_gross` - d.`paid_amount` > 0.004 AND d.`due_date` IS NOT NULL AND d.`due_date` < ?";
  const db::Params p = {1, betriebe::heuteText()};
  for (auto _ : st) {
    auto a = db.query(
        "SELECT d.`id`, d.`document_number`, d.`total_gross`, d.`paid_amount`, d.`document_date`, d.`due_date`, "
        "COALESCE(d.`currency`, 'EUR'), d.`customer_id`, c.`email`, COALESCE(b.`name`, ''), c.`company_name`, "
        "c.`first_name`, c.`last_name`, s.`document_id`, s.`reason`, s.`blocked_until`, s.`created_at` "
        "FROM `documents` d JOIN `customers` c ON c.`id` = d.`customer_id` "
        "JOIN `betriebe` b ON b.`id` = d.`betrieb_id` "
        "LEFT JOIN `dunning_blocks` s ON s.`document_id` = d.`id` WHERE " +
            filter + " ORDER BY d.`due_date` ASC, d.`document_number` ASC",
        p);
    auto m = db.query(
        "SELECT dn.`id`, dn.`document_id`, COALESCE(dn.`dunning_number`, ''), dn.`level`, dn.`dunning_date`, "
        "dn.`new_due_date`, dn.`sent_at`, dn.`fee`, dn.`interest` FROM `dunnings` dn "
        "JOIN `documents` d ON d.`id` = dn.`document_id` WHERE " +
            filter + " ORDER BY dn.`document_id`, dn.`level`, dn.`id`",
        p);
    if (a.size() != size_t(kRechnungen)) st.SkipWithError("Anker liest nicht alle Rechnungen");
    benchmark::DoNotOptimize(m);
  }
  st.counters["Rechnungen"] = double(kRechnungen);
}

void Uebersicht(benchmark::State& st) {
  betriebe::DunningRepository repo(fixture().db);
  for (auto _ : st) {
    auto liste = repo.Uebersicht(1);
    if (liste.size() != size_t(kRechnungen)) st.SkipWithError("Übersicht unvollständig");
    auto k = betriebe::Kennzahlen(liste);
    benchmark::DoNotOptimize(k);
  }
  st.counters["Rechnungen"] = double(kRechnungen);
}

// The figures of the fixture's business, checked to cover every invoice.
betriebe::Mahnkennzahlen kennzahlen(const betriebe::DunningRepository& repo, benchmark::State& st) {
  auto k = repo.KennzahlenDesBetriebs(1);
  if (k.Ueberfaellig != kRechnungen) st.SkipWithError("Kennzahlen unvollständig");
  return k;
}

// What the proposal tab reads now: the figures counted in SQL and its first
// 200 due entries (without their proposals).
void SeiteMitKennzahlen(benchmark::State& st) {
  betriebe::DunningRepository repo(fixture().db);
  for (auto _ : st) {
    benchmark::DoNotOptimize(kennzahlen(repo, st));
    auto seite = repo.Uebersicht(1, "faellig", 200);
    if (seite.size() != 200) st.SkipWithError("Seite unvollständig");
    benchmark::DoNotOptimize(seite);
  }
  st.counters["Rechnungen"] = double(kRechnungen);
}

// Anchor of the counts: the business's overdue open invoices counted bare
// from an index, the rows every count of them visits.
void RohesZaehlen(benchmark::State& st) {
  const auto& db = fixture().db;
  for (auto _ : st) {
    auto n = db.queryRow("SELECT COUNT(*) FROM `documents` d WHERE d.`betrieb_id` = ? AND d.`is_locked` = 1 AND "
                         "d.`document_type` = 'invoice' AND d.`status` IN ('open', 'sent', 'partially_paid', "
                         "'overdue') AND d.`due_date` < ?",
                         {1, betriebe::heuteText()})
                 .get<int64_t>(0);
    if (n != kRechnungen) st.SkipWithError("Anker zählt nicht alle Rechnungen");
  }
  st.counters["Rechnungen"] = double(kRechnungen);
}

// The key figures alone (the dashboard, the dunning page's head).
void Kennzahlen(benchmark::State& st) {
  betriebe::DunningRepository repo(fixture().db);
  for (auto _ : st) benchmark::DoNotOptimize(kennzahlen(repo, st));
  st.counters["Rechnungen"] = double(kRechnungen);
}

// The menu's dunning counter, read on every page after a commit.
void MenueZaehler(benchmark::State& st) {
  betriebe::DunningRepository repo(fixture().db);
  const auto b = betriebe::Repository(fixture().db).Get(1);
  if (repo.FaelligeAnzahl(b) != repo.KennzahlenDesBetriebs(b).Faellig) st.SkipWithError("Zähler weicht ab");
  for (auto _ : st) benchmark::DoNotOptimize(repo.FaelligeAnzahl(b));
  st.counters["Rechnungen"] = double(kRechnungen);
}

}  // namespace

BENCHMARK(RohesSQL)->Unit(benchmark::kMillisecond);
BENCHMARK(RohesZaehlen)->Unit(benchmark::kMillisecond);
BENCHMARK(Kennzahlen)->Unit(benchmark::kMillisecond);
BENCHMARK(MenueZaehler)->Unit(benchmark::kMillisecond);
BENCHMARK(Uebersicht)->Unit(benchmark::kMillisecond);
BENCHMARK(SeiteMitKennzahlen)->Unit(benchmark::kMillisecond);
