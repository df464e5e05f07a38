// The remembered assignments of the run page: 10,000 rules (by IBAN, by
// name, by purpose, a few name patterns) and a run of 2,000 lines without a
// document (half name a rule's IBAN, a quarter a rule's name, the rest
// none). "Einzeln" looks up each line on its own (one or two statements a
// line); "Gemeinsam" reads the rules of all lines first. Anchor: the bare
// read of the run's lines, which the page makes anyway. Both look-ups are
// checked to give the same rules before anything is timed.
// SQLite in a scratch file; with KH_BENCH_MARIADB=HOST:PORT:USER:PASSWORD
// also on that server (database "kh_bench_kontoauszug", made anew).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "anker_db.h"
#include "iban.h"
#include "finance/bankimport/regeln.h"
#include "pruefung/pruefung.h"

using namespace kh;

namespace {

// Both numbers shape the data: fuellen relies on an even kRegeln to keep IBAN rules on even
// numbers and name rules on odd ones, and pruefen derives its expected 1,500 hits from kZeilen.
constexpr int kRegeln = 10000, kZeilen = 2000;

std::string iban(int i) { return bench::deutscheIban(i); }

// A word of letters for the number: rule names keep no digits.
std::string wort(int i) {
  // Digits to base 26, lowest first: 27 gives "bb", 131 gives "bf". The loop body runs at least
  // once, so 0 gives "a" and not an empty word; different numbers give different words.
  std::string w;
  do {
    w += char('a' + i % 26);
    i /= 26;
  } while (i > 0);
  return w;
}

// sqlite() and mariadb() fill this by position (connection, 0, no lines), so a new or moved field
// has to be followed there. fuellen then sets `lauf` and `zeilen`.
struct Daten {
  db::DB db;
  int64_t lauf = 0;
  std::vector<finance::RegelZeile> zeilen;
};

void fuellen(Daten& d) {
  pruefung::Install(d.db);
  // One transaction for more than 12,000 inserts; a commit for each row would make the filling far
  // slower.
  d.db.transaction([&](db::Tx& tx) {
    for (int i = 0; i < kRegeln; ++i) {
      const bool mitIban = i % 2 == 0;
      const std::string name = "lieferant " + wort(i);
      // Each rule carries either an IBAN (even i) or a name (odd i), the other column being NULL.
      // Every fifth one also has a purpose pattern, which the lines' "Rechnung 4000" and onwards
      // fit, so it adds a condition without costing a hit.
      tx.exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `match_purpose`, `direction`, `label`, "
              "`hit_count`, `last_used_at`, `is_active`) VALUES (?, ?, ?, 'debit', ?, ?, '2026-03-01 10:00:00', 1)",
              {mitIban ? db::Value(iban(i)) : db::Value(), mitIban ? db::Value() : db::Value(name),
               i % 5 == 0 ? db::Value("rechnung *") : db::Value(), "Regel " + std::to_string(i), i % 7});
    }
    // No creditor name made below fits one of these patterns; they give the look-up something to
    // try without changing the number of hits.
    for (const char* m : {"Telekom*", "*Versicherung*", "Stadtwerke *", "*Leasing"})
      tx.exec("INSERT INTO `bank_import_rules` (`match_name`, `direction`, `label`, `hit_count`, `is_active`) VALUES "
              "(?, 'debit', ?, 1, 1)",
              {m, m});
    tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1299', 'Bank', 'asset')");
    tx.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES ('Bank', "
            "'DE89370400440532013000', 'Muster', "
            "(SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1299'))");
    // The id is kept because the lines are inserted under it and anker selects by it.
    d.lauf = tx.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) VALUES "
                     "((SELECT MAX(`id`) FROM `bank_accounts`), 'camt053', 'b.xml', '2026-04-01 10:00:00')")
                 .lastInsertId;
    for (int i = 0; i < kZeilen; ++i) {
      finance::RegelZeile z;
      z.DebtorName = "Muster GmbH";
      // Negative for every line, from -10 down to -2009, to go with the rules' direction 'debit'.
      z.Amount = -10.0 - i;
      z.Purpose = "Rechnung " + std::to_string(4000 + i);
      if (i % 2 == 0) {
        // For even i the result is an even number below kRegeln, thus a rule that has an IBAN: i =
        // 2 gives 14, i = 1998 gives 13986 % 10000 = 3986.
        z.CreditorIBAN = iban((i * 7) % kRegeln / 2 * 2);
        z.CreditorName = "Empfänger " + std::to_string(i);
      } else if (i % 4 == 1) {
        // Doubling and adding 1 always lands on an odd number, thus a rule with a name: i = 5
        // gives 65 * 2 + 1 = 131. The capital L differs from the stored "lieferant", so a hit also
        // needs a look-up that ignores case.
        const int r = (i * 13) % (kRegeln / 2) * 2 + 1;
        z.CreditorName = "Lieferant " + wort(r);
      } else {
        z.CreditorName = "Unbekannt " + std::to_string(i);
        // Numbers from kRegeln upwards belong to no rule, so these lines have a valid IBAN and
        // still must find nothing.
        z.CreditorIBAN = iban(kRegeln + i);
      }
      tx.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
              "`creditor_name`, `creditor_iban`, `reference`, `status`) VALUES (?, '2026-03-31', ?, ?, ?, ?, ?, 'new')",
              {d.lauf, z.Amount, z.DebtorName, z.CreditorName, z.CreditorIBAN, z.Purpose});
      // Moved only after the insert has read it. The list in memory thus holds the same lines, in
      // the same order, as the table.
      d.zeilen.push_back(std::move(z));
    }
  });
  // The planner's statistics, as the server keeps them.
  d.db.optimize({});
}

// The `vorrat` is new in each call, so no round profits from what an earlier one has read. A line
// without a rule gives 0, which keeps one entry per line and lets pruefen compare the two ways
// position by position.
std::vector<int64_t> einzeln(Daten& d) {
  finance::RegelVorrat vorrat;
  std::vector<int64_t> ids;
  for (const auto& z : d.zeilen) {
    auto r = finance::SuggestBankImportRule(d.db, z, &vorrat);
    ids.push_back(r ? r->RuleID : 0);
  }
  return ids;
}

std::vector<int64_t> gemeinsam(Daten& d) {
  finance::RegelVorrat vorrat;
  // Inside the timed function on purpose: the cost of reading ahead counts towards this way. The
  // loop after it is the same as in einzeln.
  vorrat.vorladen(d.db, d.zeilen);
  std::vector<int64_t> ids;
  for (const auto& z : d.zeilen) {
    auto r = finance::SuggestBankImportRule(d.db, z, &vorrat);
    ids.push_back(r ? r->RuleID : 0);
  }
  return ids;
}

size_t anker(Daten& d) {
  return d.db
      .query("SELECT `id`, `transaction_date`, `amount`, `debtor_name`, `debtor_iban`, `creditor_name`, "
             "`creditor_iban`, `reference`, `status` FROM `bank_import_transactions` WHERE `import_id` = ? ORDER BY "
             "`transaction_date` DESC, `id` DESC",
             {d.lauf})
      .size();
}

// Throws on the first mismatch, and as it runs while the data is being set up, no look-up is timed
// on data that failed it.
void pruefen(Daten& d, const char* engine) {
  if (anker(d) != size_t(kZeilen)) throw std::runtime_error("Anker: nicht alle Zeilen gelesen");
  const auto a = einzeln(d), b = gemeinsam(d);
  if (a != b) throw std::runtime_error("Regeln weichen ab");
  int treffer = 0;
  for (auto id : a) treffer += id > 0;
  // Every line with a rule's IBAN or name finds one; the unknown ones none.
  if (treffer != kZeilen / 2 + kZeilen / 4) throw std::runtime_error("Treffer: " + std::to_string(treffer));
  std::fprintf(stderr, "%s: %d von %d Zeilen mit Regel, beide Wege gleich\n", engine, treffer, kZeilen);
}

Daten& sqlite() {
  // Filled and checked once, at the first call; later calls, also those the library makes to find
  // its iteration count, get the same data.
  static std::unique_ptr<Daten> d = [] {
    const std::string datei = (std::filesystem::temp_directory_path() / "kh_bench_kontoauszug.db").string();
    // The file name is fixed, so an earlier run may have left its database. The -wal and -shm
    // files go with it, since they belong to the old database and not to the new one.
    for (const char* e : {"", "-wal", "-shm"}) std::filesystem::remove(datei + e);
    auto p = std::unique_ptr<Daten>(new Daten{db::OpenSQLiteScratch(datei), 0, {}});
    fuellen(*p);
    pruefen(*p, "sqlite");
    return p;
  }();
  return *d;
}

Daten* mariadb() {
  // The result is kept even when it is nullptr, so the environment is read once and all three
  // MariaDB benchmarks skip alike.
  static std::unique_ptr<Daten> d = []() -> std::unique_ptr<Daten> {
    const char* spec = std::getenv("KH_BENCH_MARIADB");
    if (!spec || !*spec) return nullptr;
    const std::string s = spec;
    {
      db::DB roh = db::openMariaDB(ankerTeil(s, 0), std::stoi(ankerTeil(s, 1)), "", ankerTeil(s, 2), ankerTeil(s, 3), "");
      // Deletes whatever the server holds under this name. `roh` is a connection of its own
      // because the one used for the data names the database, which must exist by then.
      roh.exec("DROP DATABASE IF EXISTS `kh_bench_kontoauszug`");
      roh.exec("CREATE DATABASE `kh_bench_kontoauszug` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    }
    auto p = std::unique_ptr<Daten>(new Daten{
        db::openMariaDB(ankerTeil(s, 0), std::stoi(ankerTeil(s, 1)), "kh_bench_kontoauszug", ankerTeil(s, 2),
                        ankerTeil(s, 3), ""),
        0, {}});
    fuellen(*p);
    pruefen(*p, "mariadb");
    return p;
  }();
  return d.get();
}

template <class F>
void messen(benchmark::State& st, Daten* d, F&& f) {
  // mariadb() gives nullptr when the variable is unset or empty; the return keeps the loop from
  // dereferencing it.
  if (!d) {
    st.SkipWithError("KH_BENCH_MARIADB not set");
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(f(*d));
  // Counted in lines, 2,000 a round, so that the anchor and both look-ups show comparable lines
  // per second.
  st.SetItemsProcessed(st.iterations() * kZeilen);
}

// sqlite() is evaluated as an argument, before the timed loop starts, so filling and checking do
// not enter the measured time.
void BM_Anker_SQLite(benchmark::State& st) { messen(st, &sqlite(), anker); }
void BM_Einzeln_SQLite(benchmark::State& st) { messen(st, &sqlite(), einzeln); }
void BM_Gemeinsam_SQLite(benchmark::State& st) { messen(st, &sqlite(), gemeinsam); }
void BM_Anker_MariaDB(benchmark::State& st) { messen(st, mariadb(), anker); }
void BM_Einzeln_MariaDB(benchmark::State& st) { messen(st, mariadb(), einzeln); }
void BM_Gemeinsam_MariaDB(benchmark::State& st) { messen(st, mariadb(), gemeinsam); }

}  // namespace

BENCHMARK(BM_Anker_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Einzeln_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gemeinsam_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anker_MariaDB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Einzeln_MariaDB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gemeinsam_MariaDB)->Unit(benchmark::kMillisecond);
