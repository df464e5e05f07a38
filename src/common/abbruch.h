#pragma once
// The stop of one request: set when its client has gone (the connection
// closed while the handler ran) or when the server stops and its grace has
// run out. The database statements a thread runs while the request's stop
// is in scope register here, so that setting it interrupts them at once
// instead of letting them run on for nobody; a statement begun after it
// was set is refused before it starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kh::abbruch {

// What can be stopped from another thread while it runs (a database
// connection's running statement).
class Unterbrechbar {
 public:
  virtual ~Unterbrechbar() = default;
  // Called from another thread while the statement runs; must not throw.
  virtual void unterbrechen() noexcept = 0;
};

class Anlass {
 public:
  explicit Anlass(std::string grund = "") : grund_(std::move(grund)) {}
  // Sets the stop (once; later calls keep the first reason) and interrupts
  // what runs under it.
  void ausloesen(const std::string& grund);
  // The client has gone: the stop as above, unless the request committed a
  // write already. What follows a commit (an activation, the shop's
  // feedback, the events of the write) belongs to what was written and runs
  // to its end whether or not anybody waits for the answer; a stop of the
  // server still ends it.
  void kundeWeg(const std::string& grund);
  // A transaction of the request committed (the database layer says so):
  // from now on the client's going no longer stops it, and a stop the
  // client's going set meanwhile is lifted.
  void festgeschrieben();
  bool ausgeloest() const { return gesetzt_.load(std::memory_order_acquire); }
  // The log lines of the stopped request left out (common/log.h): what fails
  // after the stop fails for it, statement after statement.
  void weitereMeldung();
  // How many were left out (counted anew from here), and the reason of the
  // stop they met (kept when a commit lifts the browser's stop later).
  int64_t weitereMeldungenNehmen() { return weitere_.exchange(0, std::memory_order_acq_rel); }
  std::string meldungsGrund() const;
  std::string grund() const;
  // Registers what starts to run; false (nothing registered) when the stop
  // is set already. Under the same lock as ausloesen, so that a statement
  // either is interrupted or never starts.
  bool anmelden(Unterbrechbar* u);
  void abmelden(Unterbrechbar* u);

 private:
  mutable std::mutex mu_;
  std::atomic<bool> gesetzt_{false};
  std::atomic<int64_t> weitere_{0};
  std::string meldungsGrund_;  // under mu_
  std::string grund_;
  bool festgeschrieben_ = false;  // under mu_
  bool vomKunden_ = false;        // the stop set is the client's going (under mu_)
  std::vector<Unterbrechbar*> laufend_;
};

// The stop in scope on the calling thread (null outside a request).
Anlass* aktuell();

// Puts a stop in scope on this thread for its lifetime; at its end, the
// log lines the stopped request left out and said in no line of its own
// (log::abbruchZeile) are said in one.
class Bereich {
 public:
  explicit Bereich(std::shared_ptr<Anlass> a);
  ~Bereich();
  Bereich(const Bereich&) = delete;
  Bereich& operator=(const Bereich&) = delete;

 private:
  std::shared_ptr<Anlass> a_;
  Anlass* vorher_;
};

// What a statement refused or interrupted by the stop throws.
class Abgebrochen : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers u with the stop in scope for the lifetime of the guard; throws
// Abgebrochen when that stop is set already.
class Wache {
 public:
  explicit Wache(Unterbrechbar& u);
  ~Wache();
  Wache(const Wache&) = delete;
  Wache& operator=(const Wache&) = delete;
  // The statement ended (failed with the error what, or "" when it did
  // not fail): when the stop was set meanwhile, throws Abgebrochen, in
  // place of the engine's own error.
  void fehlgeschlagen(const std::string& was) const;

 private:
  Anlass* a_;
  Unterbrechbar* u_;
};

}  // namespace kh::abbruch
