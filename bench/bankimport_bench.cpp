// Bank statements on SQLite.
// - Reading: a camt.053 of 100,000 entries (about 45 MB) by ParseCamt053;
//   anchor: `xmllint --stream --noout` on the same file. Goal: half its rate.
// - Import: those lines into a bank account that holds 100,000 lines
//   already and into an empty one (SaveDetailed: dismissed test, copy test,
//   insert, in parts); anchor: the same three statements prepared, in one
//   transaction, on an identical copy. Goal: half its rate. Beside it, how
//   long a write of another request waits for the writer meanwhile.
// - Rule look-ups: SuggestBankImportRule at 10,000 rules (and 4 rules
//   with a name pattern, which every look-up reads) for lines whose IBAN a
//   rule names; anchor: the bare indexed query of the IBAN. Goal: half its
//   rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/regeln.h"
#include "finance/kontenrahmen.h"
#include "pruefung/pruefung.h"
#include "iban.h"
#include "roh_sqlite.h"

using namespace kh;
using namespace kh::finance;

namespace {

// KH_BENCH_ZEILEN shrinks the statement and the account's history for a
// quick run; the figures of record use the default.
const int kEintraege = [] {
  // An unset, non-numeric, zero or negative value falls back to 100000, since atoi gives 0 for
  // text without a leading number; "5000" gives 5000.
  const char* n = std::getenv("KH_BENCH_ZEILEN");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();
// Rules that name an IBAN. The look-up benchmarks take their counter modulo this number, so they
// ask only for IBANs that were stored.
constexpr int kRegeln = 10000;
// KH_BENCH_MUSTER: the number of rules with a name pattern (default 4).
const int kMusterRegeln = [] {
  // Zero is a valid choice here and leaves out the pattern rules; "-3" is raised to 0, and only an
  // unset variable gives 4.
  const char* n = std::getenv("KH_BENCH_MUSTER");
  return n ? std::max(0, std::atoi(n)) : 4;
}();

// The same number has to give the same IBAN on each call: the rules are stored with it and the
// look-ups compute it again.
std::string iban(int i) { return bench::deutscheIban(i); }

// Day for entry i: 27 gives month 27 % 12 + 1 = 4 and day 27 % 28 + 1 = 28, so "2026-04-28". Days
// stop at 28 and are therefore valid in each month. The dates repeat after 84 entries, which puts
// about 1,190 of 100,000 lines on one day.
std::string tag(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "2026-%02d-%02d", i % 12 + 1, i % 28 + 1);
  return b;
}

// Test data shared by the benchmarks: the statement as XML, a database for the program's own
// functions, and a copy of it for the bare SQL anchors. The copy is taken before any benchmark
// writes, so both sides start from the same rows.
struct Daten {
  std::filesystem::path dir;
  std::string camt, datei, kopie;
  // Account that holds the history. Its id is valid in the copy too, because the row is inserted
  // before the file is copied.
  int64_t konto = 0;

  Daten() {
    // The process id keeps runs at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("kh_bankimport_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    camt = (dir / "auszug.xml").string();
    {
      // The enclosing block closes the stream, so the whole file is written out before anything
      // reads it.
      std::ofstream f(camt);
      f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document "
           "xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.04\"><BkToCstmrStmt><Stmt><Acct><Id><IBAN>"
           "DE89370400440532013000</IBAN></Id></Acct>\n";
      // Entry 4 is a debit of 5.04 EUR on 2026-05-05 to "Lieferant 4 GmbH"; entries divisible by 3
      // are credits. Entries 63,000 apart agree in day, amount, direction and supplier and differ
      // only in their references and purpose text, so the references must tell them apart.
      for (int i = 0; i < kEintraege; ++i)
        f << "<Ntry><Amt Ccy=\"EUR\">" << (i % 9000 + 1) << "." << (i % 100 < 10 ? "0" : "") << i % 100
          << "</Amt><CdtDbtInd>" << (i % 3 ? "DBIT" : "CRDT") << "</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>"
          << tag(i) << "</Dt></BookgDt><ValDt><Dt>" << tag(i) << "</Dt></ValDt><AcctSvcrRef>NEU-" << i
          << "</AcctSvcrRef><NtryDtls><TxDtls><Refs><EndToEndId>E2E-NEU-" << i
          << "</EndToEndId></Refs><RltdPties><Cdtr><Nm>Lieferant " << i % 500 << " GmbH</Nm></Cdtr><CdtrAcct><Id><IBAN>"
          << iban(i % 500) << "</IBAN></Id></CdtrAcct></RltdPties><RmtInf><Ustrd>Rechnung RE-2026-" << i
          << " Kundennummer 4711 Abschlag Januar</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>\n";
      f << "</Stmt></BkToCstmrStmt></Document>\n";
    }
    datei = (dir / "b.db").string();
    kopie = (dir / "roh.db").string();
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    ImportChartOfAccounts(db, db.dialect(), "skr03");
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES ('1200', "
            "'Bank', 'asset', 'bank')");
    // The subselect needs account 1200, so that row has to be inserted first.
    konto = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                    "('Hausbank', 'DE89370400440532013000', 'Ich', (SELECT `id` FROM `chart_of_accounts` WHERE "
                    "`account_number` = '1200'))")
                .lastInsertId;
    // The account's history: 100,000 earlier lines on the same days.
    std::vector<BankImportTx> alt;
    // History line i has the day and the absolute amount of statement entry i, for example -5.04
    // for i = 4, but the reference "ALT-4" instead of "NEU-4". The copy test thus meets lines of
    // the same day and amount and still has to accept the new debit as new.
    for (int i = 0; i < kEintraege; ++i) {
      BankImportTx t;
      t.Date = tag(i);
      t.Amount = -(i % 9000 + 1) - (i % 100) / 100.0;
      t.Reference = "Alt " + std::to_string(i);
      t.AcctSvcrRef = "ALT-" + std::to_string(i);
      alt.push_back(std::move(t));
    }
    BankImportRepository(db).SaveDetailed(konto, "camt053", "alt.xml", alt, 0);
    // One transaction for all rules avoids a commit for each insert.
    db.transaction([&](db::Tx& tx) {
      // These go in before the pattern rules, so that rule i gets the id i + 1, which
      // BM_RegelsucheListe checks.
      for (int i = 0; i < kRegeln; ++i)
        tx.exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `direction`, `label`, `hit_count`) "
                "VALUES (?, ?, 'debit', ?, 1)",
                {iban(i), "lieferant " + std::to_string(i), "Regel " + std::to_string(i)});
      // A few rules with a name pattern (as a PayPal account brings), read
      // by every look-up.
      for (int i = 0; i < kMusterRegeln; ++i)
        tx.exec("INSERT INTO `bank_import_rules` (`match_name`, `direction`, `label`, `hit_count`) VALUES (?, 'debit', ?, 1)",
                {"Versandhaus " + std::to_string(i) + "*", "Muster " + std::to_string(i)});
    });
    // Runs before the copy, so that whatever it stores in the database file reaches both sides.
    db.optimize({"bank_import_transactions", "bank_import_rules"});
    // Must come before the copy: SQLite can keep committed pages in a separate WAL file, which a
    // copy of the main file alone would miss.
    db.close();
    std::filesystem::copy_file(datei, kopie);
  }
  ~Daten() { std::filesystem::remove_all(dir); }
  // Returns the whole statement as one string. The callers fetch it ahead of their timed loops, so
  // disk reading does not count as parsing.
  std::string inhalt() const {
    std::ifstream f(camt, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// The first call builds all the data, even when only a look-up benchmark is selected. Each
// benchmark calls it before its loop, which keeps the building out of the figures.
Daten& daten() {
  static Daten d;
  return d;
}

void BM_XmllintStream(benchmark::State& st) {
  std::string cmd = "xmllint --stream --noout " + daten().camt;
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("xmllint");
  st.SetItemsProcessed(st.iterations() * kEintraege);
}
// Real time is needed here: xmllint works in a child process, whose work the CPU time of this
// process would not show.
BENCHMARK(BM_XmllintStream)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CamtLesen(benchmark::State& st) {
  std::string c = daten().inhalt();
  size_t n = 0;
  for (auto _ : st) n = ParseCamt053(c).size();
  // A parser that dropped entries would look faster, so a wrong count turns the figure into an
  // error.
  if (n != size_t(kEintraege)) st.SkipWithError("Zeilenzahl");
  st.SetItemsProcessed(st.iterations() * kEintraege);
}
BENCHMARK(BM_CamtLesen)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Import(benchmark::State& st) {
  // Parsed ahead of the loop, so that only the saving is timed.
  auto zeilen = ParseCamt053(daten().inhalt());
  db::DB db = db::openSQLite(daten().datei);
  SaveResult r;
  for (auto _ : st) r = BankImportRepository(db).SaveDetailed(daten().konto, "camt053", "auszug.xml", zeilen, 0);
  // Each line has to be stored. Lines taken for copies of the history would skip their insert and
  // make the run look too fast.
  if (r.Stored != kEintraege) st.SkipWithError("nicht alles gespeichert");
  st.SetItemsProcessed(st.iterations() * kEintraege);
}
// One round only: the lines stay in the account, so a second round would meet its own copies.
BENCHMARK(BM_Import)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same lines into an account without history.
void BM_ImportLeeresKonto(benchmark::State& st) {
  auto zeilen = ParseCamt053(daten().inhalt());
  db::DB db = db::openSQLite(daten().datei);
  SaveResult r;
  for (auto _ : st) {
    // Creating the account is not part of the import. A new one each round makes sure it has no
    // lines yet.
    st.PauseTiming();
    int64_t konto = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES ('Leer', "
                            "'DE02120300000000202051', 'Ich')")
                        .lastInsertId;
    st.ResumeTiming();
    r = BankImportRepository(db).SaveDetailed(konto, "camt053", "auszug.xml", zeilen, 0);
  }
  if (r.Stored != kEintraege) st.SkipWithError("nicht alles gespeichert");
  st.SetItemsProcessed(st.iterations() * kEintraege);
}
BENCHMARK(BM_ImportLeeresKonto)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Another request's write every 100 ms while the lines go into the account
// of 100,000 lines: how long it waits for the writer (p99 and maximum).
void BM_SchreiberWaehrendImport(benchmark::State& st) {
  auto zeilen = ParseCamt053(daten().inhalt());
  db::DB db = db::openSQLite(daten().datei);
  // The table stays in the shared database file, so a repeated run of this benchmark finds it
  // already there.
  db.exec("CREATE TABLE IF NOT EXISTS `bench_probe` (`id` INTEGER PRIMARY KEY, `t` TEXT)");
  std::vector<double> warten;
  for (auto _ : st) {
    // Written by the import thread and read by the probing loop, hence atomic.
    std::atomic<bool> fertig{false};
    int64_t konto = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES ('Probe', "
                            "'DE02120300000000202051', 'Ich')")
                        .lastInsertId;
    // The thread uses the local variables by reference, so it has to be joined before the round
    // ends and they go out of scope.
    std::thread import([&] {
      BankImportRepository(db).SaveDetailed(konto, "camt053", "auszug.xml", zeilen, 0);
      fertig = true;
    });
    while (!fertig) {
      auto a = std::chrono::steady_clock::now();
      db.exec("INSERT INTO `bench_probe` (`t`) VALUES ('x')");
      // Time for the whole insert with its commit, so it includes the write itself as well as the
      // wait for the lock.
      warten.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
      // The pause begins after the probe has finished, so probes lie 100 ms plus their own
      // duration apart.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    import.join();
  }
  // Sorted ascending, because the percentile and the maximum below are read by position.
  std::sort(warten.begin(), warten.end());
  // An import that ends before the first probe leaves no values, and back() on an empty vector
  // would be undefined.
  if (warten.empty()) return st.SkipWithError("keine Probe");
  st.counters["proben"] = double(warten.size());
  // With 250 probes this is index 247, the third largest value. Up to 100 probes it is the last
  // index, so p99 and maximum are then the same.
  st.counters["p99_ms"] = warten[std::min(warten.size() - 1, size_t(double(warten.size()) * 0.99))];
  st.counters["max_ms"] = warten.back();
}
BENCHMARK(BM_SchreiberWaehrendImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RohImport(benchmark::State& st) {
  auto zeilen = ParseCamt053(daten().inhalt());
  // The statements are used below by their position in this list: dismissed test, copy test,
  // insert. The unary plus before `import_id` keeps SQLite from using an index on that column,
  // which leaves the search to the other conditions.
  Roh r(daten().kopie,
        {"SELECT `id` FROM `bank_import_dismissed` WHERE `match_key` IN (?, ?) LIMIT 1",
         "SELECT t.`id`, t.`reference`, t.`booking_id`, t.`acct_svcr_ref` FROM `bank_import_transactions` t WHERE "
         "+t.`import_id` IN (SELECT `id` FROM `bank_imports` WHERE `bank_account_id` = ?) AND t.`transaction_date` "
         "= ? AND t.`amount` BETWEEN ? AND ? ORDER BY t.`id`",
         "INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `value_date`, `amount`, "
         "`creditor_name`, `creditor_iban`, `reference`, `end_to_end_id`, `acct_svcr_ref`, `is_return`, `status`) "
         "VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, 0, 'new')"});
  for (auto _ : st) {
    // Takes the write lock at the start, and the single transaction spares a commit per line.
    sqlite3_exec(r.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& t : zeilen) {
      // The key is computed inside the loop with the program's own function, so the anchor pays
      // for it too.
      std::string key = bankImportMatchKey(daten().konto, t);
      // The statement has two placeholders for keys; both get the same one here. SQLITE_TRANSIENT
      // makes SQLite take its own copy of the text.
      sqlite3_bind_text(r.s[0], 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(r.s[0], 2, key.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(r.s[0]) == SQLITE_ROW) {
      }
      // SQLite refuses new values for a statement that has been stepped and not reset, so each one
      // is reset before the next line binds to it.
      sqlite3_reset(r.s[0]);
      sqlite3_bind_int64(r.s[1], 1, daten().konto);
      sqlite3_bind_text(r.s[1], 2, t.Date.c_str(), -1, SQLITE_TRANSIENT);
      // Half a cent to either side, because amounts are floating point: -5.04 is looked for
      // between -5.045 and -5.035, which no neighbouring cent amount reaches.
      sqlite3_bind_double(r.s[1], 3, t.Amount - 0.005);
      sqlite3_bind_double(r.s[1], 4, t.Amount + 0.005);
      while (sqlite3_step(r.s[1]) == SQLITE_ROW) {
      }
      sqlite3_reset(r.s[1]);
      const std::string* texte[] = {&t.Date, &t.ValueDate};
      // SQLite counts placeholders from 1, the array from 0.
      for (int i = 0; i < 2; ++i) sqlite3_bind_text(r.s[2], i + 1, texte[i]->c_str(), -1, SQLITE_TRANSIENT);
      // Placeholders 3 to 8 follow the insert's column order from `amount` to `acct_svcr_ref`.
      // `import_id`, `is_return` and `status` are constants in the statement and take no value.
      sqlite3_bind_double(r.s[2], 3, t.Amount);
      sqlite3_bind_text(r.s[2], 4, t.CreditorName.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(r.s[2], 5, t.CreditorIBAN.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(r.s[2], 6, t.Reference.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(r.s[2], 7, t.EndToEndID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(r.s[2], 8, t.AcctSvcrRef.c_str(), -1, SQLITE_TRANSIENT);
      r.step(r.s[2]);
    }
    // Inside the timed loop, so that the cost of committing is part of the anchor.
    sqlite3_exec(r.h, "COMMIT", nullptr, nullptr, nullptr);
  }
  st.SetItemsProcessed(st.iterations() * kEintraege);
}
BENCHMARK(BM_RohImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Regelsuche(benchmark::State& st) {
  db::DB db = db::openSQLite(daten().datei);
  int i = 0;
  for (auto _ : st) {
    RegelZeile z;
    // The counter wraps: look-up 10,001 asks for supplier 1 and its IBAN again. The 20,000
    // iterations thus visit each IBAN rule twice.
    z.CreditorName = "Lieferant " + std::to_string(i % kRegeln) + " GmbH";
    z.CreditorIBAN = iban(i % kRegeln);
    z.Amount = -10;
    z.Purpose = "Abschlag";
    // Each IBAN asked for has a rule, so an empty answer is an error and not a valid result.
    if (!SuggestBankImportRule(db, z)) st.SkipWithError("keine Regel");
    ++i;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Regelsuche)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same look-ups as the bank list makes them: the lines of one page (100
// here) share one read of the rules every look-up weighs.
void BM_RegelsucheListe(benchmark::State& st) {
  db::DB db = db::openSQLite(daten().datei);
  int i = 0;
  auto vorrat = std::make_unique<RegelVorrat>();
  for (auto _ : st) {
    // Look-ups 0, 100, 200 and so on start with a fresh object, as a new page would; 20,000
    // look-ups make 200 pages. Its cost is spread over the 100 lines of a page.
    if (i % 100 == 0) vorrat = std::make_unique<RegelVorrat>();
    RegelZeile z;
    z.CreditorName = "Lieferant " + std::to_string(i % kRegeln) + " GmbH";
    z.CreditorIBAN = iban(i % kRegeln);
    z.Amount = -10;
    z.Purpose = "Abschlag";
    // Only a plain pointer is handed over; the object stays owned by this function and lives on
    // for the rest of the page.
    auto s = SuggestBankImportRule(db, z, vorrat.get());
    // The rules of the IBANs were stored first, in order.
    if (!s || s->RuleID != i % kRegeln + 1) st.SkipWithError("falsche Regel");
    ++i;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RegelsucheListe)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RohRegelsuche(benchmark::State& st) {
  // The pattern rules are stored without an IBAN, so the equality leaves them out and only the one
  // IBAN rule is read.
  Roh r(daten().kopie, {"SELECT `id`, `label`, `match_iban`, `match_name`, `match_purpose`, `direction`, `betrieb_id`, "
                        "`debit_account_id`, `credit_account_id`, `vat_rate`, `vat_account_id`, `vat_booking_mode`, "
                        "`auto_book`, `hit_count`, `last_used_at`, `is_active` FROM `bank_import_rules` WHERE "
                        "`is_active` = 1 AND `direction` = 'debit' AND `match_iban` = ? ORDER BY `hit_count` DESC"});
  int i = 0;
  for (auto _ : st) {
    std::string x = iban(i++ % kRegeln);
    sqlite3_bind_text(r.s[0], 1, x.c_str(), -1, SQLITE_TRANSIENT);
    int n = 0;
    while (sqlite3_step(r.s[0]) == SQLITE_ROW) ++n;
    sqlite3_reset(r.s[0]);
    // Exactly one row also means that the generated IBANs are distinct; two equal ones would give
    // two rows.
    if (n != 1) st.SkipWithError("keine Regel");
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RohRegelsuche)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The look-up's own first statement bare: the pattern rules through their
// index and the IBAN's rules, every row read column by column.
void BM_RohRegelsucheMitMustern(benchmark::State& st) {
  // Both halves must yield 16 columns in the same order, so the first fills those it does not read
  // with NULL or 0. UNION ALL does not remove duplicates, but no stored rule has both an IBAN and
  // a '*' in its name, so none appears twice.
  Roh r(daten().kopie,
        {"SELECT `id`, NULL, NULL, `match_name`, `match_purpose`, `direction`, NULL, NULL, NULL, NULL, NULL, NULL, 0, "
         "`hit_count`, `last_used_at`, `is_active` FROM `bank_import_rules` WHERE `is_active` = 1 AND `direction` = ? "
         "AND instr(`match_name`, '*') > 0 UNION ALL SELECT `id`, `label`, `match_iban`, `match_name`, "
         "`match_purpose`, `direction`, `betrieb_id`, `debit_account_id`, `credit_account_id`, `vat_rate`, "
         "`vat_account_id`, `vat_booking_mode`, `auto_book`, `hit_count`, `last_used_at`, `is_active` FROM "
         "`bank_import_rules` WHERE `is_active` = 1 AND `direction` = ? AND `match_iban` = ?"});
  int i = 0;
  for (auto _ : st) {
    std::string x = iban(i++ % kRegeln);
    // SQLITE_STATIC saves the copy, which is allowed because a literal lives as long as the
    // program. The IBAN below is a local string and is copied.
    sqlite3_bind_text(r.s[0], 1, "debit", -1, SQLITE_STATIC);
    sqlite3_bind_text(r.s[0], 2, "debit", -1, SQLITE_STATIC);
    sqlite3_bind_text(r.s[0], 3, x.c_str(), -1, SQLITE_TRANSIENT);
    int n = 0;
    while (sqlite3_step(r.s[0]) == SQLITE_ROW) {
      // Each column as its type, as the program reads it.
      for (int k = 0; k < 16; ++k) switch (sqlite3_column_type(r.s[0], k)) {
          case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(r.s[0], k)); break;
          case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(r.s[0], k)); break;
          case SQLITE_TEXT: benchmark::DoNotOptimize(sqlite3_column_text(r.s[0], k)); break;
          // NULL columns, such as those filled in for the pattern rules, hold nothing to read.
          default: break;
        }
      ++n;
    }
    sqlite3_reset(r.s[0]);
    // The IBAN's rule plus all pattern rules: 5 rows by default, 1 when KH_BENCH_MUSTER is 0.
    if (n != 1 + kMusterRegeln) st.SkipWithError("Zeilenzahl");
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RohRegelsucheMitMustern)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
