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
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
  const std::string& name() const { return name_; }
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

// A lock on a name taken without writing anything, for work that must go
// on while the disk under the database is full (a backup): on MariaDB a
// named lock of the server (GET_LOCK) on a connection of its own, on SQLite
// a lock on one byte of a lock file beside the database (`<file>-sperre`,
// an open file description lock; every process of one SQLite file runs on
// its machine). It goes with the object or with its process.
class NamensSperre {
 public:
  // None while another holder has it; failures are thrown.
  static std::optional<NamensSperre> Nehmen(const DB& db, const std::string& name);
  NamensSperre(NamensSperre&& o) noexcept;
  NamensSperre& operator=(NamensSperre&&) = delete;
  NamensSperre(const NamensSperre&) = delete;
  ~NamensSperre();

 private:
  NamensSperre() = default;
  std::string name_;
  int fd_ = -1;
  std::optional<Session> sitzung_;
};

// A lease held for a run of unknown length: taken for `dauer`, renewed by a
// thread of its own every third of it while the object lives, given back
// when it goes. A run killed with its process frees the work at once for
// the next run of this machine (the lease names its process), within
// `dauer` for any other.
class Laufsperre {
 public:
  // None while another holder's lease runs; database failures are thrown.
  static std::optional<Laufsperre> Nehmen(const DB& db, const std::string& name,
                                          std::chrono::seconds dauer = std::chrono::seconds(60));
  // The same for work that needs no write of the database to be done (a
  // backup): it holds the NamensSperre of the name as well, and when the
  // lease cannot be written because the disk under the database is full,
  // that lock alone keeps a second run out. None while another run holds
  // either.
  static std::optional<Laufsperre> NehmenAuchOhnePlatz(const DB& db, const std::string& name,
                                                       std::chrono::seconds dauer);
  Laufsperre(Laufsperre&&) noexcept = default;
  Laufsperre& operator=(Laufsperre&& o) noexcept;
  ~Laufsperre();

 private:
  struct Zustand {
    std::optional<Lease> lease;
    std::optional<NamensSperre> ohnePlatz;
    std::string name;
    std::mutex mu;
    std::condition_variable cv;
    bool ende = false;
    std::thread t;
  };
  Laufsperre(std::optional<Lease> l, std::optional<NamensSperre> n, std::chrono::seconds dauer);
  // Stops the renewal and gives the lease back.
  void beenden() noexcept;
  std::unique_ptr<Zustand> zustand_;
};

}  // namespace kh::db
