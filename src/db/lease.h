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

// Who holds the lease on a name, as its row says, for the answer of a run
// that found the work taken: which run and where, and whether it is at
// work. Times are seconds since 1970 (UTC).
struct Leasehalter {
  bool Vorhanden = false;  // a row names a holder
  // A holder at work: alive by the rule of every run (db/lauf.h), and for
  // a holder that renews by a beat (a Laufsperre) one whose last renewal is
  // no older than half its lease. Without a row nothing shows a run of this
  // program at work: what holds the lock of the name then (another
  // program, or a run that could not write its row on a full disk) is no
  // run that does the work, and a take that meets it fails.
  bool Lebt = true;
  bool HierRechner = false;  // on this machine
  std::string Rechner;       // its host name
  int64_t Pid = 0;
  int64_t Seit = 0;           // taken at (0: not recorded)
  int64_t Lebenszeichen = 0;  // last renewed (0: not recorded)
  int64_t Ablauf = 0;         // the lease runs out
  // MariaDB: when the server ends the lock of the name of a holder that
  // says nothing (its machine gone without closing its connection), after
  // its last sign of life; 0: with its process.
  int64_t NamensFrei = 0;
  // Without a row: what holds the lock of the name, as far as it can be
  // told, for Text() (Sperre: "„kh:<database>:<name>“" on MariaDB, "auf
  // der Datenbankdatei <file>" on SQLite; Sperrhalter: "die Verbindung 42
  // des Datenbankservers (kh@host)", "ein anderer Prozess").
  std::string Sperre, Sperrhalter;
  // "auf diesem Rechner (Prozess 123, seit 10:02:03)"; without a row
  // "anderswo (ohne Eintrag)".
  std::string Wo() const;
  // What a run that found the work taken answers after the work's name: a
  // holder at work "läuft gerade " + Wo(); a silent one named with the time
  // it gave its last sign of life and when its lease runs out; a holder
  // without a row named with what holds the lock.
  std::string Text() const;
};

class Lease {
 public:
  // The lease on `name` for `dauer`, or none while another holder's lease
  // runs. Database failures are thrown.
  static std::optional<Lease> Nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer);
  // Who holds the lease on `name` (Vorhanden false when nobody does).
  // Database failures are thrown.
  static Leasehalter Halter(const DB& db, const std::string& name);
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
  friend class Laufsperre;
  // With mitNamen the caller holds the lock of the name (NamensSperre): a
  // lease of a holder that took it under that lock is taken over at once,
  // since its holder no longer holds the lock and so no longer runs.
  static std::optional<Lease> nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer,
                                     bool mitNamen);
  Lease(DB db, std::string name, std::string inhaber, std::chrono::seconds dauer, std::unique_ptr<LaufHier> hier);
  DB db_;
  std::string name_, inhaber_;
  std::chrono::seconds dauer_;
  bool gehalten_ = false;
  std::unique_ptr<LaufHier> hier_;
};

// A lock on a name taken without writing anything, for work that must go
// on while the disk under the database is full (a backup), and the proof
// that no run holding it lives elsewhere: on MariaDB a named lock of the
// server (GET_LOCK) on a connection of its own beside the pool, named by
// the database and the name, so that the installations of one server never
// meet; on SQLite a lock on one byte of the database file itself, far
// beyond its pages (an open file description lock; every process of one
// SQLite file runs on its machine), so that it needs no file of its own
// that another user could own. It goes with the object or with its
// process.
class NamensSperre {
 public:
  // None while another holder has it; failures are thrown. stille: on
  // MariaDB, how long the server keeps the lock of a holder that asks
  // nothing of it (a machine gone without closing its connection, a hung
  // process) before it ends the connection and the lock with it; the holder
  // asks about it more often (Gehalten). 0: the server's own idle time.
  static std::optional<NamensSperre> Nehmen(const DB& db, const std::string& name,
                                            std::chrono::seconds stille = std::chrono::seconds(0));
  // Whether the lock is still held (MariaDB asks the server, which also
  // keeps the lock's connection from timing out; the lock of a file stays
  // with its process). Failures are thrown; a connection that failed is
  // given up (the server ended the lock with it).
  bool Gehalten();
  // The lock's name on the server (MariaDB), for messages.
  const std::string& servername() const { return servername_; }
  NamensSperre(NamensSperre&& o) noexcept;
  NamensSperre& operator=(NamensSperre&&) = delete;
  NamensSperre(const NamensSperre&) = delete;
  ~NamensSperre();

 private:
  NamensSperre() = default;
  std::string name_;
  std::string servername_;  // MariaDB: the lock's name on the server
  int fd_ = -1;
  uint64_t datei_ = 0;  // SQLite: the file the descriptor is open on
  std::optional<Session> sitzung_;
};

// A run of unknown length: the lock of its name (NamensSperre) and a lease
// taken for `dauer`, renewed by a thread of its own every third of it
// while the object lives, given back when it goes. A run killed with its
// process frees the work at once for the next run on any machine (its lock
// goes with its process or its connection); one whose machine went away
// without a word frees it on MariaDB twice `dauer` after its last beat
// (the lock's connection is asked by the same beat, and ended by the server
// when silent that long); the lease names the run for the answer of one
// that finds the work taken (Halter).
inline constexpr std::chrono::seconds kLaufsperreDauer{30};
class Laufsperre {
 public:
  // None while another run holds the lock of the name or a holder's lease
  // runs; database failures are thrown.
  static std::optional<Laufsperre> Nehmen(const DB& db, const std::string& name,
                                          std::chrono::seconds dauer = kLaufsperreDauer);
  // The same for work that needs no write of the database to be done (a
  // backup): it holds the NamensSperre of the name as well, and when the
  // lease cannot be written because the disk under the database is full,
  // that lock alone keeps a second run out. None while another run holds
  // either.
  static std::optional<Laufsperre> NehmenAuchOhnePlatz(const DB& db, const std::string& name,
                                                       std::chrono::seconds dauer = kLaufsperreDauer);
  // Who holds the work when a take found it taken: the first call after
  // this thread's failed take of the name gives the holder that take saw
  // (read again, the holder may be between its row and its lock); else as
  // its row says (Lease::Halter).
  static Leasehalter Halter(const DB& db, const std::string& name);
  // Whether the lease is still held: false once a renewal found it taken
  // over (the run should stop where it can).
  bool Gehalten() const;
  // Asks now, before a run reports what it did (its last writes): renews
  // the lease at once and asks for the lock of the name (taken again on a
  // connection of its own when the server ended the old one, a restart of
  // the server or a cut connection). False once another run took the work
  // over, or when the lease could not be confirmed for longer than it
  // lasts (another run may have taken it meanwhile). Never throws.
  bool Bestaetigen();
  // Why the lock counts as lost, in the program's words; empty while held.
  std::string Verlust() const;
  Laufsperre(Laufsperre&&) noexcept = default;
  Laufsperre& operator=(Laufsperre&& o) noexcept;
  ~Laufsperre();

 private:
  struct Zustand {
    DB db;
    std::optional<Lease> lease;
    std::optional<NamensSperre> ohnePlatz;
    std::string name;
    std::chrono::seconds dauer{0};
    std::mutex mu;
    std::condition_variable cv;
    bool ende = false;
    std::thread t;
    bool verloren = false;
    std::string verlust;
    // when the lease was last renewed (or taken)
    std::chrono::steady_clock::time_point bestaetigt;
  };
  // One look at the lease and the lock (the beat's and Bestaetigen's),
  // under z.mu.
  static void pruefen(Zustand& z);
  static std::optional<Laufsperre> nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer,
                                          bool auchOhnePlatz);
  Laufsperre(const DB& db, std::optional<Lease> l, std::optional<NamensSperre> n, std::chrono::seconds dauer,
             std::string name);
  // Stops the renewal and gives the lease back.
  void beenden() noexcept;
  std::unique_ptr<Zustand> zustand_;
};

}  // namespace kh::db
