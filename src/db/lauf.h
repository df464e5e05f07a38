#pragma once
// Who holds a long run recorded in the database (a lease, an import run, a
// label on its way), and the one rule by which such a record counts as
// alive. Every kind of run asks here, so that a run whose work failed is
// told dead the same way everywhere:
//   - a record older than its sign of life allows is dead, whoever made it;
//   - a record of this process is alive only while its work is registered
//     here (LaufHier): a run that ended without removing its record (its
//     clean-up met a full disk or a lost connection) is dead at once, also
//     for the process that made it;
//   - a record of another process of this machine is dead once that
//     process is gone; one of another machine only by its silence.
// Clean-ups that failed are kept here and tried again (nachholen) when the
// next run is taken and when the pages that show runs are opened, so that
// what a failed run left goes as soon as the database can be written again.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kh::db {

class DB;

// The holder recorded with a run: its process (id, start in clock ticks
// since boot, "host#boot") and the mark of the run.
struct Laufhalter {
  int64_t Pid = 0;
  int64_t Start = 0;
  std::string Rechner;
  std::string Marke;
  // This process as the holder of the run with this mark.
  static Laufhalter dieser(std::string marke);
};

// A fresh mark for a run (random, 32 hex digits).
std::string neueLaufmarke();

// A run of this process at work while the object lives: its mark is
// registered here, and remembered as ended here when the object goes.
class LaufHier {
 public:
  LaufHier();  // with a fresh mark
  explicit LaufHier(std::string marke);
  ~LaufHier();
  LaufHier(LaufHier&& o) noexcept;
  LaufHier& operator=(LaufHier&&) = delete;
  LaufHier(const LaufHier&) = delete;
  LaufHier& operator=(const LaufHier&) = delete;
  const std::string& marke() const { return marke_; }
  // Ends the registration before the object goes.
  void beenden() noexcept;

 private:
  std::string marke_;
  bool aktiv_ = false;
};

// Whether the run with this mark is at work in this process.
bool laeuftHier(std::string_view marke);

// The rule for a record that names its holder. lebendBis: seconds since
// 1970 (UTC) up to which its last sign of life keeps it. SQLite's file lies
// on this machine: a holder of an unknown machine is then asked by its id.
bool laufLebt(const DB& db, const Laufhalter& h, int64_t lebendBis);
// The rule for a record that names no holder, only its mark (a key of its
// kind and id): alive while at work here, dead at once when it was begun
// and ended here, else while its sign of life is fresh (judged by the
// caller with the clock the record was stamped by).
bool laufLebt(std::string_view marke, bool lebenszeichenFrisch);

// The seconds since 1970 (UTC) that the rule compares with.
int64_t laufJetzt();

// A clean-up that failed and waits to be tried again, under a key of its
// own (a second one of the same key replaces the first). It returns
// normally once done; a throw keeps it waiting.
void nachholenVormerken(const std::string& schluessel, std::function<void()> aufraeumen);
// Tries every waiting clean-up once; those that fail again stay (logged).
// Answers how many still wait. Never throws; a call while another thread
// is at it returns at once.
size_t nachholen() noexcept;
// How many clean-ups wait.
size_t nachzuholen() noexcept;

}  // namespace kh::db
