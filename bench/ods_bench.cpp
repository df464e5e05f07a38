// ODS export of a 100,000-row sheet: time to fill the File, time to write
// it, and the peak resident memory of each step.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <string>

#include "odswriter/odswriter.h"

namespace {

using namespace kh::odswriter;

constexpr int kZeilen = 100000;

// Resident memory in bytes: current (VmRSS) or peak (VmHWM).
long long speicher(const char* feld) {
  std::ifstream in("/proc/self/status");
  std::string zeile;
  while (std::getline(in, zeile))
    if (zeile.rfind(feld, 0) == 0) return std::stoll(zeile.substr(std::string(feld).size())) * 1024;
  return 0;
}

// Returns freed heap memory to the system and resets the kernel's peak RSS
// mark of this process; returns the resident memory at that point.
long long spitzeZuruecksetzen() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return speicher("VmRSS:");
}

// A journal-like export: number, date, account, text, amounts, a note.
File fuellen(int zeilen = kZeilen) {
  File f;
  const std::string s = "Journal";
  f.SetSheetName("Sheet1", s);
  int fett = f.NewStyle(Style{Font{true}});
  const char* kopf[] = {"Nr", "Datum", "Konto", "Buchungstext", "Menge", "Betrag", "Satz", "Notiz"};
  for (int c = 0; c < 8; ++c) f.SetCellValue(s, CellName(c + 1, 1), kopf[c]);
  f.SetCellStyle(s, "A1", "H1", fett);
  for (int r = 2; r <= zeilen + 1; ++r) {
    f.SetCellValue(s, CellName(1, r), r - 1);
    f.SetCellValue(s, CellName(2, r), Date{"2024-05-" + std::to_string(10 + r % 20)});
    f.SetCellValue(s, CellName(3, r), "8400");
    f.SetCellValue(s, CellName(4, r), "Rechnung RE-2024-" + std::to_string(r) + " Müller & Söhne GmbH");
    f.SetCellValue(s, CellName(5, r), Decimal{r * 0.125, 3});
    f.SetCellCurrency(s, CellName(6, r), r * 1.19);
    f.SetCellValue(s, CellName(7, r), 0.19);
    f.SetCellValue(s, CellName(8, r), r % 10 ? "" : "Skonto 2 %");
  }
  for (const char* c : {"A", "B", "C", "D", "E", "F", "G", "H"}) f.SetColWidth(s, c, c, 14);
  f.FreezeRows(s, 1);
  f.SetAutoFilter(s, "A1", CellName(8, zeilen + 1));
  return f;
}

void BM_Ods100kZeilenFuellen(benchmark::State& state) {
  long long vorher = spitzeZuruecksetzen();
  for (auto _ : state) {
    File f = fuellen();
    benchmark::DoNotOptimize(f);
  }
  state.counters["spitze_MB"] = double(speicher("VmHWM:") - vorher) / 1048576.0;
}
BENCHMARK(BM_Ods100kZeilenFuellen)->Unit(benchmark::kMillisecond);

void BM_Ods100kZeilenSchreiben(benchmark::State& state) {
  File f = fuellen();
  long long vorher = spitzeZuruecksetzen();
  size_t groesse = 0;
  for (auto _ : state) {
    std::string bytes = f.WriteToBuffer();
    groesse = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["datei_MB"] = double(groesse) / 1048576.0;
  state.counters["spitze_MB"] = double(speicher("VmHWM:") - vorher) / 1048576.0;
  state.counters["zeilen/s"] = benchmark::Counter(double(kZeilen) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ods100kZeilenSchreiben)->Unit(benchmark::kMillisecond);

// 100,000 such rows unpack to more than the reader's 64 MiB limit for
// content.xml; half of them stay below it.
void BM_Ods50kZeilenLesen(benchmark::State& state) {
  std::string bytes = fuellen(kZeilen / 2).WriteToBuffer();
  for (auto _ : state) {
    auto zeilen = ReadODS(bytes);
    benchmark::DoNotOptimize(zeilen);
  }
}
BENCHMARK(BM_Ods50kZeilenLesen)->Unit(benchmark::kMillisecond);

}  // namespace
