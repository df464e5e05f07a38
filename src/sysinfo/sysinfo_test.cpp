#include "sysinfo/sysinfo.h"
#include "common/error.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "sysinfo/intern.h"

namespace kh::sysinfo {
namespace {

using namespace std::chrono_literals;

TEST(Sysinfo, Prozent) {
  struct Fall {
    std::chrono::nanoseconds cpu, elapsed;
    int kerne;
    double erwartet;
  } faelle[] = {
      {1s, 4s, 1, 25},   {2s, 1s, 4, 50},  {10s, 1s, 4, 100},  // more CPU than wall time: 100
      {-1s, 1s, 1, 0},   {1s, 0s, 4, 0},   {1s, -1s, 4, 0},   {1s, 1s, 0, 0},
  };
  for (const auto& f : faelle) EXPECT_DOUBLE_EQ(prozent(f.cpu, f.elapsed, f.kerne), f.erwartet);
}

TEST(Sysinfo, MesspunkteDesSamplers) {
  Messung m(2);
  auto t0 = Uhr::now();
  m.start(t0, 10s);
  EXPECT_EQ(m.aktuell().first, -1);  // no sample yet
  m.messpunkt(t0 + 5s, 15s);
  EXPECT_DOUBLE_EQ(m.aktuell().first, 50);
  EXPECT_EQ(m.aktuell().second, 5000ms);
  // CPU time going backwards: share unchanged, sample point moves.
  m.messpunkt(t0 + 10s, 12s);
  EXPECT_DOUBLE_EQ(m.aktuell().first, 50);
  m.messpunkt(t0 + 15s, 13s);
  EXPECT_DOUBLE_EQ(m.aktuell().first, 10);  // 1 s of CPU in 5 s on 2 processors
  // Elapsed time rounds to whole seconds.
  m.messpunkt(t0 + 20s + 400ms, 13s);
  EXPECT_EQ(m.aktuell().second, 5000ms);
  EXPECT_DOUBLE_EQ(m.aktuell().first, 0);
}

TEST(Sysinfo, TexteAusProcUndEtc) {
  EXPECT_EQ(osReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(osReleaseName("NAME=Alpine\nVERSION='3.19'\n"), "Alpine 3.19");
  EXPECT_EQ(osReleaseName(""), "");
  const char* meminfo = "MemTotal:       16318500 kB\nMemFree:  100 kB\nMemAvailable:   8000000 kB\n";
  EXPECT_EQ(feldWert(meminfo, "MemTotal:"), 16318500u);
  EXPECT_EQ(feldWert(meminfo, "MemAvailable:"), 8000000u);
  EXPECT_EQ(feldWert(meminfo, "SwapTotal:"), std::nullopt);
  EXPECT_EQ(cpuModell("processor\t: 0\nmodel name\t: Intel(R) Xeon(R) CPU  \nflags\t: fpu\n"), "Intel(R) Xeon(R) CPU");
  EXPECT_EQ(cpuModell("processor : 0\n"), "");
  EXPECT_EQ(zeitzoneText("Europe/Berlin", "CET"), "Europe/Berlin (CET)");
  EXPECT_EQ(zeitzoneText("Local", "CEST"), "CEST");
  EXPECT_EQ(zeitzoneText("", "UTC"), "UTC");
}

TEST(Sysinfo, LesenLiefertDieFaktenDiesesRechners) {
  Info i = Lesen();
  EXPECT_FALSE(i.System.empty());
  EXPECT_TRUE(i.Kernel.starts_with("Linux ")) << i.Kernel;
#if defined(__x86_64__)
  EXPECT_EQ(i.Plattform, "linux/amd64");
  EXPECT_EQ(i.Architektur, "x86-64 (64 Bit)");
#endif
  EXPECT_GE(i.Kerne, 1);
  EXPECT_GT(i.Arbeitsspeicher, 0u);
  EXPECT_GT(i.SpeicherFrei, 0u);
  EXPECT_LE(i.SpeicherFrei, i.Arbeitsspeicher);
  EXPECT_GT(i.SystemLaeuft.count(), 0);
  EXPECT_FALSE(i.Zeitzone.empty());
  EXPECT_NE(i.LaufzeitVersion.find("glibc"), std::string::npos);
  EXPECT_LE(i.Revision.size(), 12u);
  EXPECT_EQ(i.Prozess, getpid());
  EXPECT_GT(i.ProgrammRAM, 0u);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(i.Rechnername, host);
}

// The heap figures must come from the allocator that serves the process:
// a large block it hands out shows in both.
TEST(Sysinfo, HeapStandFolgtDemAllokator) {
  auto vorher = heapStand();
  std::vector<char> block(64u << 20, 1);
  auto nachher = heapStand();
  EXPECT_EQ(block[block.size() / 2], 1);
  EXPECT_GE(nachher.first, vorher.first + (48u << 20));
  EXPECT_GE(nachher.second, vorher.second + (48u << 20));
  EXPECT_LE(nachher.second, nachher.first);
}

TEST(Sysinfo, ProzesslastMisstDirektBisZumErstenTakt) {
  // Spend at least 100 ms of CPU time (counted as CPU time, not wall time:
  // on a busy machine the loop gets less than its share of a processor).
  auto prozessZeit = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  auto ende = prozessZeit() + 100ms;
  volatile double x = 0;
  while (prozessZeit() < ende) x = x + 1;
  auto t0 = Uhr::now();
  Prozesslast p = ProzesslastLesen();
  EXPECT_GE(Uhr::now() - t0, 250ms);  // no sample yet: measured directly
  EXPECT_EQ(p.Messabstand, 250ms);
  EXPECT_GE(p.CPUAktuell, 0);
  EXPECT_LE(p.CPUAktuell, 100);
  EXPECT_GE(p.CPUZeit, 90ms);
  EXPECT_GT(p.CPUMittel, 0);
  EXPECT_GE(p.LaufendeAufgaben, 2);  // the sampler runs
  EXPECT_GT(p.RAMBelegt, 0u);
  EXPECT_GE(p.RAMSpitze, p.RAMBelegt);
  EXPECT_GT(p.HeapBelegt, 0u);
  EXPECT_EQ(p.RAMMessweise, "Arbeitssatz (Working Set)");
  Prozesslast q = ProzesslastLesen();  // still within the first five seconds
  EXPECT_EQ(q.Messabstand, 250ms);
}


// Free room runs low below a tenth of the disk, at most 1 GiB; the room of
// the test's own folder reads as the system tells it.
TEST(Sysinfo, PlatzKnapp) {
  constexpr std::uint64_t G = std::uint64_t(1) << 30, M = std::uint64_t(1) << 20;
  struct Fall {
    std::uint64_t frei, gesamt;
    bool knapp;
  } faelle[] = {{50 * G, 252 * G, false}, {900 * M, 252 * G, true}, {G, 252 * G, false},
                {6 * M, 64 * M, true},    {7 * M, 64 * M, false},   {0, 0, false}};
  for (const auto& f : faelle) EXPECT_EQ(PlatzKnapp({f.frei, f.gesamt}), f.knapp) << f.frei << "/" << f.gesamt;
  const Platz hier = PlatzVon(".");
  EXPECT_GT(hier.Gesamt, 0u);
  EXPECT_LE(hier.Frei, hier.Gesamt);
  EXPECT_THROW(PlatzVon("/gibt/es/nicht"), kh::Error);
}

}  // namespace
}  // namespace kh::sysinfo
