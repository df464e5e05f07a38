#include "common/prozess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kh::prozess {
namespace {

TEST(Prozess, LebtNurMitSeinerKennung) {
  const Kennung& ich = eigene();
  EXPECT_EQ(ich.Pid, int64_t(::getpid()));
  EXPECT_GT(ich.Start, 0);
  EXPECT_EQ(startzeit(ich.Pid), ich.Start);
  EXPECT_EQ(zustand(ich.Pid, ich.Start, ich.Rechner), Zustand::Laeuft);
  // the same id with another start time: a later process took the id
  EXPECT_EQ(zustand(ich.Pid, ich.Start + 1, ich.Rechner), Zustand::Beendet);

  const int64_t eltern = ich.Pid;
  const pid_t kind = ::fork();
  // a forked child names itself, not its parent
  if (kind == 0) ::_exit(eigene().Pid == int64_t(::getpid()) && eigene().Pid != eltern ? 0 : 1);
  ASSERT_GT(kind, 0);
  int st = 0;
  ASSERT_EQ(::waitpid(kind, &st, 0), kind);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(startzeit(kind), 0);
  EXPECT_EQ(zustand(kind, 0, ich.Rechner), Zustand::Beendet);

  // A child killed and not yet reaped (a zombie) answers kill(pid, 0) with
  // its id and start time, yet holds nothing any more.
  const pid_t untot = ::fork();
  if (untot == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(untot, 0);
  const int64_t untotStart = startzeit(untot);
  EXPECT_EQ(zustand(untot, untotStart, ich.Rechner), Zustand::Laeuft);
  EXPECT_TRUE(lebt(untot));
  ASSERT_EQ(::kill(untot, SIGKILL), 0);
  // its state turns to Z once the kill is through; waitid with WNOWAIT
  // waits for that without reaping it
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, id_t(untot), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(::kill(untot, 0), 0);
  EXPECT_FALSE(lebt(untot));
  EXPECT_EQ(zustand(untot, untotStart, ich.Rechner), Zustand::Beendet);
  EXPECT_EQ(zustand(untot, 0, ich.Rechner), Zustand::Beendet);
  ASSERT_EQ(::waitpid(untot, &st, 0), untot);

  const std::string host = ich.Rechner.substr(0, ich.Rechner.rfind('#'));
  // another machine cannot be asked; the same one after a restart holds no
  // process of before
  EXPECT_EQ(zustand(ich.Pid, ich.Start, "anderer-rechner#x"), Zustand::Unbekannt);
  EXPECT_EQ(zustand(ich.Pid, ich.Start, host + "#ein-frueherer-start"), Zustand::Beendet);
  EXPECT_EQ(zustand(ich.Pid, ich.Start, ""), Zustand::Unbekannt);
}

}  // namespace
}  // namespace kh::prozess
