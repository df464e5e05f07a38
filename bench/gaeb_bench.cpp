// Bills of quantities on SQLite and (with KH_TEST_MARIADB) MariaDB, on a
// GAEB file of 20,000 positions with long texts (about 30 MB).
// - Lesen + Importieren of the file; anchors: `xmllint --noout --stream`
//   on the file, and the same rows as bare prepared inserts in one
//   transaction. Goal: a third of the insert anchor's rate.
// - LVAusgabe + Schreiben X84 of the stored bill; anchor: the bare read of
//   its rows. Goal: a third of the anchor's rate.
// Rates are positions per second; "SpitzeMiB" is the process's peak
// resident memory after the run. KH_BENCH_TEILER divides the positions.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "betriebe/gaeb/gaeb_lv.h"
#include "betriebe/stamm/betrieb.h"
#include "db/db.h"
#include "gaeb/lesen.h"
#include "je_engine.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

// Unset, unreadable, zero or negative values count as 1, which also avoids a division by zero. A
// value of 4 leaves 5,000 positions.
const int kPositionen = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return 20000 / (t && std::atoi(t) > 0 ? std::atoi(t) : 1);
}();

// Linux reports ru_maxrss in KiB, hence the division. The peak belongs to the whole process and
// never falls, so a benchmark also shows what earlier ones needed.
double spitzeMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// 20 sections of equal size, each position with a long text of about 0.9 KB.
const std::string& datei() {
  // Built on the first call and kept for the whole process, so every benchmark works on the same
  // text. The benchmarks trigger that first call before their timed loops.
  static const std::string daten = [] {
    gaeb::Dokument d;
    d.Phase = "83";
    d.Projekt = "Neubau Schulzentrum";
    d.Gliederung = {{"BoQLevel", "Los", 2, true}, {"Item", "", 4, true}};
    // At full size 1,000 positions per section. The lower bound of 1 matters below 20 positions,
    // where the division gives 0 and the sections would stay empty.
    const int jeBereich = std::max(1, kPositionen / 20);
    std::string absatz =
        "Mauerwerk aus Kalksandstein nach DIN EN 771-2, Steinfestigkeitsklasse 12, Rohdichteklasse 2,0, "
        "mit Dünnbettmörtel, Wanddicke 24 cm, einschließlich aller Anschlüsse und Aussparungen.";
    std::string lang;
    for (int i = 0; i < 5; i++) lang += absatz + "\n";
    // The second condition stops once the positions are used up: with 5 positions there are 5
    // sections and not 20.
    for (int b = 0; b < 20 && b * jeBereich < kPositionen; b++) {
      gaeb::Knoten c;
      c.Art = "bereich";
      // Two digits, matching the length 2 of the section level declared above: b = 8 gives 09, b =
      // 9 gives 10.
      c.RNoPart = (b < 9 ? "0" : "") + std::to_string(b + 1);
      c.Kurztext = "Los " + std::to_string(b + 1);
      for (int i = 0; i < jeBereich && b * jeBereich + i < kPositionen; i++) {
        gaeb::Knoten k;
        k.Art = "position";
        // Adding 10000 and dropping the first digit pads to the four digits of the item level: 7
        // becomes 10007 and then 0007. The numbering starts again in each section.
        k.RNoPart = std::to_string(10000 + i).substr(1);
        k.Kurztext = "Mauerwerk KS 24 cm, Position " + std::to_string(i);
        k.Langtext = lang;
        k.Menge = 12.5 + i;
        k.Einheit = "m2";
        c.Kinder.push_back(std::move(k));
      }
      d.Knoten.push_back(std::move(c));
    }
    return gaeb::Schreiben(d, "83", "3.3");
  }();
  return daten;
}

// Adds the ids of the business and the stored bill to the shared bench database; both are 0 until
// fuellen sets them.
struct Bank : BenchBank {
  int64_t betrieb = 0, lv = 0;
};

// Installs the schema, creates the business and stores the file once as the bill that the output
// and both raw anchors read. The order matters, since the import needs the business id.
void fuellen(Bank& k) {
  pruefung::Install(k.db);
  betriebe::BetriebInput in;
  in.Name = "Bau GmbH";
  in.TaxScheme = "standard";
  in.IsActive = true;
  k.betrieb = betriebe::Repository(k.db).Create(in);
  gaeb::Dokument d = gaeb::Lesen(datei());
  k.lv = betriebe::GaebRepository(k.db).Importieren(k.betrieb, &d, "Bestand", "", "", 0, 0, 0);
}

// Can return null, with the run then skipped, so each benchmark tests the pointer before using it.
Bank* bank(benchmark::State& st) {
  static JeEngine<Bank> banken = jeEngine<Bank>("kh_gaeb_bench", "b.db", fuellen);
  return banken(st);
}

void BM_GaebXmllintStream(benchmark::State& st) {
  // The process id keeps two runs at the same time from overwriting each other's file.
  const std::filesystem::path pfad =
      std::filesystem::temp_directory_path() / ("kh_gaeb_bench_" + std::to_string(::getpid()) + ".x83");
  testutil::writeFile(pfad, datei());
  const std::string cmd = "xmllint --noout --stream '" + pfad.string() + "'";
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("xmllint fehlgeschlagen");
  std::filesystem::remove(pfad);
  st.counters["MB"] = double(datei().size()) / 1e6;
  st.SetItemsProcessed(st.iterations() * kPositionen);
}
// Real time is needed because xmllint works in a child process, whose CPU time is not counted as
// this process's own.
BENCHMARK(BM_GaebXmllintStream)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and storing are timed together. Filling the bank has already built the file text, so its
// generation stays out of the measurement.
void BM_GaebLesenImportieren(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  betriebe::GaebRepository repo(k->db);
  std::vector<int64_t> neu;
  for (auto _ : st) {
    gaeb::Dokument d = gaeb::Lesen(datei());
    neu.push_back(repo.Importieren(k->betrieb, &d, "", "lv.x83", "", 0, 0, 0));
  }
  // The copies are deleted after the loop, outside the timed part; the stored bill k->lv remains
  // for the other benchmarks.
  for (int64_t id : neu) repo.Loeschen(id);
  st.counters["SpitzeMiB"] = spitzeMiB();
  st.SetItemsProcessed(st.iterations() * kPositionen);
}
BENCHMARK(BM_GaebLesenImportieren)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the rows of the stored bill inserted again as bare prepared
// statements in one transaction (values taken beforehand).
void BM_GaebRohInsert(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  // Read before the loop, so the anchor times only the writing. parent_id is carried over as it
  // stands, so the copied rows refer to nodes of the stored bill.
  const db::Rows rows = k->db.query(
      "SELECT `parent_id`, `sort_order`, `node_type`, `xml_id`, `rno_part`, `rno_index`, `oz`, `short_text`, "
      "`long_text`, `quantity`, `qty_tbd`, `unit`, `unit_price`, `total_price`, `provis`, `lump_sum`, `alternative`, "
      "`aln_group`, `aln_ser`, `markup_pct`, `bidder_texts` FROM `gaeb_lv_items` WHERE `lv_id` = ? ORDER BY "
      "`sort_order`",
      {k->lv});
  std::vector<int64_t> neu;
  for (auto _ : st) {
    db::Tx tx = k->db.begin();
    const int64_t lv = tx.exec("INSERT INTO `gaeb_lvs` (`betrieb_id`, `name`, `phase`, `created_at`, `updated_at`) "
                               "VALUES (?, 'Roh', '83', '2026-12-28 10:00:00', '2026-12-28 10:00:00')",
                               {k->betrieb})
                           .lastInsertId;
    for (const db::Row& r : rows) {
      // The new bill's id comes first, then the 21 selected columns in their order, making the 22
      // values of the insert. Changing the column list of the SELECT means changing the INSERT
      // alike.
      db::Params p{lv};
      for (size_t i = 0; i < r.size(); i++) p.push_back(r.at(i));
      tx.exec("INSERT INTO `gaeb_lv_items` (`lv_id`, `parent_id`, `sort_order`, `node_type`, `xml_id`, `rno_part`, "
              "`rno_index`, `oz`, `short_text`, `long_text`, `quantity`, `qty_tbd`, `unit`, `unit_price`, "
              "`total_price`, `provis`, `lump_sum`, `alternative`, `aln_group`, `aln_ser`, `markup_pct`, "
              "`bidder_texts`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              p);
    }
    // The commit lies inside the timed loop, as it belongs to the cost of storing a bill.
    tx.commit();
    neu.push_back(lv);
  }
  for (int64_t id : neu) betriebe::GaebRepository(k->db).Loeschen(id);
  st.SetItemsProcessed(st.iterations() * kPositionen);
}
BENCHMARK(BM_GaebRohInsert)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The business is read once beforehand, while the bill is loaded anew in each iteration, so
// database read, document building and XML writing are all measured.
void BM_GaebAusgabeX84(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  betriebe::GaebRepository repo(k->db);
  const betriebe::Betrieb b = betriebe::Repository(k->db).Get(k->betrieb);
  size_t bytes = 0;
  for (auto _ : st) {
    gaeb::Dokument d = repo.LVAusgabe(repo.Get(k->lv), &b, nullptr);
    bytes = gaeb::Schreiben(d, "84", "3.3").size();
  }
  st.counters["SpitzeMiB"] = spitzeMiB();
  st.counters["KB"] = double(bytes) / 1e3;
  st.SetItemsProcessed(st.iterations() * kPositionen);
}
BENCHMARK(BM_GaebAusgabeX84)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fetches the same rows without building a document, leaving the bare database cost to compare
// BM_GaebAusgabeX84 with.
void BM_GaebRohLesen(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  size_t n = 0;
  for (auto _ : st) {
    n = k->db.query("SELECT * FROM `gaeb_lv_items` WHERE `lv_id` = ? ORDER BY `sort_order`, `id`", {k->lv}).size();
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * kPositionen);
}
// No fixed iteration count here: reading leaves nothing behind, so the library may repeat it as
// often as it likes.
BENCHMARK(BM_GaebRohLesen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
