// The main function of every test binary: GoogleTest's own, with one step
// more for the binaries that CTest runs as several shares (kh_test_entries
// sets GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX). Once the run has chosen
// its share, the two leave the environment: a test that starts this binary
// again for one case of its own (a child that is killed, a second writer)
// needs that case run, and a share of a run of one case may be empty.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct TeilungNurHier : testing::EmptyTestEventListener {
  // Called after GoogleTest has filtered the tests by filter and share.
  void OnTestProgramStart(const testing::UnitTest&) override {
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new TeilungNurHier);
  return RUN_ALL_TESTS();
}
