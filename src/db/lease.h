#pragma once
// A lease on a named job, shared by every process that works on the
// database (the server, a second server on MariaDB, the "cron" command): one
// holder at a time, for a bounded time that the holder renews while it
// works, so that a holder that died frees the job by itself. The holder's
// process is recorded with it (id, start time, machine) and judged by the
// rule of every run (db/lauf.h): a lease whose process is gone, or whose
// work in this process has ended without giving it back (the release met
// a full disk or a lost connection), is free at once, without waiting for
// it to run out; the release is tried again with the next take.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::db {

class LaufHier;

class Lease {
 public:
  // The lease on `name` for `dauer`, or none while another holder's lease
  // runs. Database failures are thrown.
  static std::optional<Lease> Nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer);
  // Extends the lease by its duration from now; false when it was lost (it
  // ran out and another holder took it).
  bool Erneuern();
  // Gives the lease back at once (the destructor does it too).
  void Freigeben() noexcept;
  // Whether a holder whose run goes on holds the lease on `name` now.
  // Database failures are thrown.
  static bool Belegt(const DB& db, const std::string& name);
  // Removes every lease whose holder process of this machine is gone (at
  // the start of a process); answers their names. Database failures are
  // thrown.
  static std::vector<std::string> VerwaisteFreigeben(const DB& db);

  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

 private:
  Lease(DB db, std::string name, std::string inhaber, std::chrono::seconds dauer, std::unique_ptr<LaufHier> hier);
  DB db_;
  std::string name_, inhaber_;
  std::chrono::seconds dauer_;
  bool gehalten_ = false;
  std::unique_ptr<LaufHier> hier_;
};

}  // namespace kh::db
