#pragma once
// Which process holds something (a lease, an import run) and whether it
// still runs. A process is named by its id, its start time and the machine
// it runs on (host name and boot), so that a process id handed out again
// after the holder died, or after a restart of the machine, is not taken
// for the holder.
#include <cstdint>
#include <string>

namespace kh::prozess {

struct Kennung {
  int64_t Pid = 0;
  // Start of the process in clock ticks since the machine's boot (0 when
  // the system does not tell it).
  int64_t Start = 0;
  // "<host name>#<boot id>".
  std::string Rechner;
};

// This process (a forked child gets its own).
const Kennung& eigene();

// The start time of the process with this id on this machine, 0 when there
// is none (or the system does not tell it).
int64_t startzeit(int64_t pid);

// Whether a process with this id runs on this machine: one that is gone,
// and one killed and not yet reaped by its parent (a zombie), do not.
bool lebt(int64_t pid);

enum class Zustand { Laeuft, Beendet, Unbekannt };
// Whether the named process still runs: Beendet for a process of this
// machine (and boot) that is gone or whose id now belongs to a later
// process, Unbekannt for one of another machine (only its silence tells
// then), Laeuft otherwise. A start time of 0 compares by the id alone.
Zustand zustand(int64_t pid, int64_t start, const std::string& rechner);

}  // namespace kh::prozess
