#pragma once
// Facts for the system-information page: machine, operating system, running
// times, memory, the build of the program, and the load of the program
// itself. On Linux the facts come from /proc and the C library.
#include <boost/describe/class.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace kh::sysinfo {

// The static facts.
struct Info {
  std::string System;       // e.g. "Debian GNU/Linux 12 (bookworm)"; "linux" when nothing could be read
  std::string Kernel;       // "Linux " and the kernel release
  std::string Plattform;    // "linux/amd64"
  std::string Architektur;  // "x86-64 (64 Bit)"
  std::string Rechnername;
  std::string Prozessor;  // model name, trimmed; empty when unavailable
  int Kerne = 0;          // logical processors available to the process
  std::uint64_t Arbeitsspeicher = 0;  // bytes of physical memory
  std::uint64_t SpeicherFrei = 0;     // bytes available
  std::chrono::seconds SystemLaeuft{0};
  std::string Zeitzone;         // "Europe/Berlin (CET)"
  std::string LaufzeitVersion;  // compiler and C library of the build
  std::string Revision;         // first 12 characters of the commit built; empty when none was recorded
  std::string Erstellt;         // commit time of that revision
  std::chrono::seconds ProgrammLaeuft{0};
  std::uint64_t ProgrammRAM = 0;  // bytes the heap has obtained from the system
  int Prozess = 0;
};
BOOST_DESCRIBE_STRUCT(Info, (),
                      (System, Kernel, Plattform, Architektur, Rechnername, Prozessor, Kerne, Arbeitsspeicher,
                       SpeicherFrei, SystemLaeuft, Zeitzone, LaufzeitVersion, Revision, Erstellt, ProgrammLaeuft,
                       ProgrammRAM, Prozess))

// The load of the program.
struct Prozesslast {
  double CPUAktuell = 0;  // percent of all logical processors over the last interval, 0 to 100
  double CPUMittel = 0;   // the same over the whole running time
  std::chrono::milliseconds CPUZeit{0};
  std::uint64_t RAMBelegt = 0;   // resident memory in bytes
  std::uint64_t RAMSpitze = 0;   // peak resident memory in bytes
  std::uint64_t HeapBelegt = 0;  // heap bytes in use
  int LaufendeAufgaben = 1;      // threads of the process
  std::chrono::milliseconds Messabstand{0};
  std::string RAMMessweise;
};
BOOST_DESCRIBE_STRUCT(Prozesslast, (),
                      (CPUAktuell, CPUMittel, CPUZeit, RAMBelegt, RAMSpitze, HeapBelegt, LaufendeAufgaben,
                       Messabstand, RAMMessweise))

Info Lesen();

// The room on the file system that holds a folder (or file).
struct Platz {
  std::uint64_t Frei = 0, Gesamt = 0;  // bytes an ordinary process may still write, and in all
};
// Throws kh::Error when the folder cannot be looked at.
Platz PlatzVon(const std::string& pfad);
// Whether free room runs low: below a tenth of the file system, at most 1 GiB.
bool PlatzKnapp(const Platz& p);
// The version of the program as built: the first 12 characters of its
// commit, or "ohne Revision" when the build recorded none.
std::string Programmversion();
// From now until FreiesZurueckgeben, memory the heap frees goes back to the
// system at once (for the start's work, which passes through far more than
// the server keeps).
void FreiesGleichZurueckgeben();
// Gives the heap's free memory back to the system (after the start's work);
// from then on the allocator keeps freed pages a moment for reuse again.
void FreiesZurueckgeben();
// The first call starts a sampler that measures the CPU share every five
// seconds; until its first sample a call measures directly for 250 ms.
Prozesslast ProzesslastLesen();

}  // namespace kh::sysinfo
