#pragma once
// Tests only: a full disk for SQLite, injected where the system would say
// so. A VFS over the system's answers every write of a database, log or
// journal file with SQLITE_FULL while it is switched on, as the system's
// writes fail with ENOSPC on a full disk; reads and the shared-memory index
// go on. Connections opened after einrichten() use it.
namespace kh::testutil::vollplatte {

// Makes the VFS the default one (once per process).
void einrichten();
// Switches the full disk on or off.
void setzen(bool voll);

// Switched on for its lifetime.
struct Voll {
  Voll() { setzen(true); }
  ~Voll() { setzen(false); }
  Voll(const Voll&) = delete;
  Voll& operator=(const Voll&) = delete;
};

}  // namespace kh::testutil::vollplatte
