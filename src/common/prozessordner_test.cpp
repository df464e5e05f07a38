// The test processes' long-lived folders: gone after the process that made
// them ends, kept while a forked child ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testutil/testutil.h"

namespace kh {
namespace {

// Run by the next test in a process of its own: prints its folder and ends.
TEST(ProzessOrdner, DISABLED_NenntSeinenOrdner) {
  std::printf("ORDNER=%s\n", testutil::prozessOrdner("probe").c_str());
}

TEST(ProzessOrdner, EntferntNachDemEndeDesProzesses) {
  const std::string befehl = "/proc/" + std::to_string(getpid()) +
                             "/exe --gtest_also_run_disabled_tests --gtest_filter=ProzessOrdner.DISABLED_NenntSeinenOrdner";
  FILE* p = popen(befehl.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string ordner;
  char zeile[4096];
  while (std::fgets(zeile, sizeof zeile, p)) {
    std::string z = zeile;
    if (z.rfind("ORDNER=", 0) == 0) ordner = z.substr(7, z.find_last_not_of('\n') - 6);
  }
  ASSERT_EQ(pclose(p), 0);
  ASSERT_FALSE(ordner.empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ordner).parent_path())) << ordner;
}

TEST(ProzessOrdner, BleibtWennEinKindEndet) {
  const auto ordner = testutil::prozessOrdner("probe");
  testutil::writeFile(ordner / "vorlage.db", "x");
  const pid_t kind = fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) std::exit(0);  // runs the exit handlers, as a child that returns normally does
  int status = 0;
  ASSERT_EQ(waitpid(kind, &status, 0), kind);
  EXPECT_TRUE(std::filesystem::exists(ordner / "vorlage.db"));
  EXPECT_EQ(testutil::prozessOrdner("probe"), ordner);
}

}  // namespace
}  // namespace kh
