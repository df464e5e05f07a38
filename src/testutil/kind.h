#pragma once
// Runs a piece of a test in a forked child process and measures it: its
// peak memory (maximum resident set), whether it ended in time, and the
// text it reported. For inputs from strangers whose work must stay bounded:
// a runaway child is killed at the deadline instead of hanging the test,
// and an allocation spree shows up as a number instead of taking the
// machine down.
//
// Fork only from a test that has started no threads of its own.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kh::testutil {

struct KindErgebnis {
  bool beendet = false;      // ended by itself before the deadline
  int exitCode = -1;         // -1 when it ended by a signal or was killed
  int signal = 0;            // the signal that ended it, 0 when none
  long spitzeKiB = 0;        // peak resident memory in KiB
  double sekunden = 0;       // wall time until it ended or was killed
  std::string bericht;       // what the function returned (or the exception text)
  double spitzeMiB() const { return double(spitzeKiB) / 1024.0; }
};

// Calls f in a child; its result (or the text of an exception it throws,
// prefixed with "Ausnahme: ") comes back as bericht. The child is killed
// with SIGKILL at the deadline.
KindErgebnis imKind(const std::function<std::string()>& f, std::chrono::milliseconds frist);

// Starts this test binary again as a child that runs only the test named by
// gtestFilter, with env ("NAME=value") added to its environment: a second
// process working beside the test's own threads. kindErwarten waits for its
// end and returns the wait status.
pid_t kindStarten(const std::string& gtestFilter, const std::vector<std::string>& env);
int kindErwarten(pid_t kind);

// Waits until the file exists (at most frist): how a test and its second
// process tell each other that they are ready ("bereit") and may start ("los").
void aufDateiWarten(const std::string& datei, std::chrono::minutes frist = std::chrono::minutes(1));

// Starts this test binary again as a child that runs only the test named by
// gtestFilter, with env ("NAME=value") added to its environment. Once
// fortschritt() says the child has got somewhere (so that a slow machine
// still interrupts real work, not the start-up; at most a minute), waits a
// random time below streuung and kills it with SIGKILL. Returns the wait
// status; a child that ended by itself first is not killed.
int kindAbschiessen(const std::string& gtestFilter, const std::vector<std::string>& env,
                    const std::function<bool()>& fortschritt, std::chrono::microseconds streuung, std::mt19937& rng,
                    std::chrono::milliseconds takt = std::chrono::milliseconds(2));

// The same with a fork of this process as the child, which runs f and
// ends with exit code 0 (3 when f throws): for a child whose fresh start
// would cost more than its work. The child must open its own database
// connections instead of using the parent's.
int kindGeforktAbschiessen(const std::function<void()>& f, const std::function<bool()>& fortschritt,
                           std::chrono::microseconds streuung, std::mt19937& rng,
                           std::chrono::milliseconds takt = std::chrono::milliseconds(2));

// A series of such kills whose spread follows the machine. How long the
// work runs past its first sign of progress differs between a loaded
// laptop and a fast CI machine, so a fixed spread lets the child finish
// first in most rounds on one of them and the test proves little there.
// A child that finished before its kill shortens the spread for the next
// round, one that was killed widens it again up to the start value, and
// weiter() goes on past the planned rounds (up to four times as many) until
// enough kills have hit running work.
class Abschussreihe {
 public:
  // untergrenze: the spread never shrinks below it (a run that must get
  // some work done between kills).
  Abschussreihe(std::chrono::microseconds streuung, uint32_t saat, int runden, int mindestensMitten,
                std::chrono::microseconds untergrenze = std::chrono::microseconds(500));
  bool weiter() const;
  // Forked child running f, as kindGeforktAbschiessen.
  int abschiessen(const std::function<void()>& f, const std::function<bool()>& fortschritt);
  // This test binary started again, as kindAbschiessen.
  int abschiessen(const std::string& gtestFilter, const std::vector<std::string>& env,
                  const std::function<bool()>& fortschritt);
  int runde() const { return runde_; }    // rounds done so far
  int mitten() const { return mitten_; }  // of them, kills that hit the child at work
  std::chrono::microseconds streuung() const { return streuung_; }  // the spread now

 private:
  int zaehlen(int status);
  std::chrono::microseconds start_, streuung_, untergrenze_;
  std::mt19937 rng_;
  int runden_, mindestens_, runde_ = 0, mitten_ = 0;
};

}  // namespace kh::testutil
