/*
 * Collects facts about the host, the build and the running process from /proc, /etc, system calls
 * and the allocator, and hands them out as plain structs. Lesen gives the general description,
 * ProzesslastLesen the load figures. The first load query starts a detached thread that feeds the
 * one shared Messung every five seconds; its mutex lets queries read the last share meanwhile. The
 * text parsers take contents rather than paths, so they work without the real files. A source that
 * cannot be read mostly leaves an empty or zero field, while PlatzVon throws.
 */
#include "sysinfo/sysinfo.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"

#include <gnu/libc-version.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/strings.h"
#include "sysinfo/intern.h"
#include "common/uhr.h"

namespace kh::sysinfo {

// Without extern, a const at namespace scope would be local to this unit and need its value here.
extern const char* const kRevision;
extern const char* const kErstellt;

namespace {

// The program start, taken when the module is initialised.
const Uhr::time_point kStart = Uhr::now();

// An unreadable file and an empty one both give "". The stream is copied to its end because files
// below /proc report a size of 0.
std::string dateiLesen(const char* pfad) {
  std::ifstream in(pfad, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the processors the affinity mask allows: a process bound to 2 of 8 gets 2. If the mask
// cannot be read, the online count is used. The result is at least 1, so it can serve as a
// divisor.
int prozessoren() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// A belegt of 0 means there was no reading; ProzesslastLesen then falls back to the heap size.
struct Speicher {
  std::uint64_t belegt = 0;
  std::uint64_t spitze = 0;
  std::string messweise;
};

// Resident memory of the process (the working set in Windows terms).
Speicher prozessSpeicher(std::string_view status) {
  auto rss = feldWert(status, "VmRSS:");
  if (!rss) return {};
  return {*rss * 1024, feldWert(status, "VmHWM:").value_or(0) * 1024, "Arbeitssatz (Working Set)"};
}

int laufendeAufgaben(std::string_view status) {
  auto n = feldWert(status, "Threads:");
  // The value is capped before the cast, since a larger one would not fit into int. With no usable
  // line the answer is 1, as the caller itself is a thread.
  return n && *n > 0 ? static_cast<int>(std::min<std::uint64_t>(*n, INT_MAX)) : 1;
}

template <class D>
std::chrono::seconds aufSekunden(D d) {
  // Rounds to the nearest second, ties to the even one: 2.5 s becomes 2 s, 3.5 s becomes 4 s.
  return std::chrono::round<std::chrono::seconds>(d);
}

// The sampler state lives for the whole process: the sampler thread is
// never stopped, so it must not be destroyed at exit.
Messung& messung() {
  // The processor count is fixed at the first call; a later change of the affinity mask does not
  // reach the sampler.
  static Messung* m = new Messung(prozessoren());
  return *m;
}

void messenStarten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    // The base point must be set before the thread runs, so that its first sample has something to
    // subtract from.
    messung().start(Uhr::now(), cpuZeit());
    std::thread([] {
      auto naechster = Uhr::now();
      for (;;) {
        // The target advances by a fixed step instead of from the current time, so late wake-ups
        // do not add up.
        naechster += std::chrono::seconds(5);
        std::this_thread::sleep_until(naechster);
        messung().messpunkt(Uhr::now(), cpuZeit());
      }
    }).detach();
  });
}

void systemLesen(Info& info) {
  std::string os = osReleaseName(dateiLesen("/etc/os-release"));
  if (os.empty()) os = osReleaseName(dateiLesen("/usr/lib/os-release"));
  info.System = os;
  struct utsname u;
  if (uname(&u) == 0) info.Kernel = std::string("Linux ") + u.release;
  // The kernel builds /proc/cpuinfo anew for every read, asking each core
  // for its clock (a quarter of a millisecond on 15 cores); the model does
  // not change while the program runs.
  static const std::string modell = cpuModell(dateiLesen("/proc/cpuinfo"));
  info.Prozessor = modell;
  std::string meminfo = dateiLesen("/proc/meminfo");
  auto gesamt = feldWert(meminfo, "MemTotal:");
  auto frei = feldWert(meminfo, "MemAvailable:");
  // Both figures are set or neither, so free memory never appears without its total.
  if (gesamt && frei) {
    info.Arbeitsspeicher = *gesamt * 1024;
    info.SpeicherFrei = *frei * 1024;
  }
  timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0 && (ts.tv_sec > 0 || ts.tv_nsec > 0))
    info.SystemLaeuft = aufSekunden(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::string zeitzoneName() {
  // TZ takes precedence, and a leading colon is dropped: ":Europe/Berlin" gives "Europe/Berlin".
  if (const char* tz = std::getenv("TZ"); tz && *tz) return std::string(tz[0] == ':' ? tz + 1 : tz);
  std::string name = trim(dateiLesen("/etc/timezone"));
  if (!name.empty()) return name;
  char ziel[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/etc/localtime", ziel, sizeof ziel - 1);
  if (n > 0) {
    std::string pfad(ziel, static_cast<size_t>(n));
    // The 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin".
    if (auto p = pfad.find("zoneinfo/"); p != std::string::npos) return pfad.substr(p + 9);
  }
  return "";
}

}  // namespace

double prozent(std::chrono::nanoseconds cpu, std::chrono::nanoseconds elapsed, int prozessoren) {
  if (elapsed.count() <= 0 || prozessoren < 1) return 0;
  // 3 s of CPU time in 5 s on 4 processors gives 15. The clamp catches readings of the two clocks
  // that were not taken at the same instant.
  double p = double(cpu.count()) / double(elapsed.count()) / prozessoren * 100;
  return std::clamp(p, 0.0, 100.0);
}

// Leaves anteil_ alone, so aktuell keeps reporting -1 until the first messpunkt.
void Messung::start(Uhr::time_point t, std::chrono::nanoseconds cpu) {
  std::lock_guard lock(mu_);
  zeit_ = t;
  cpu_ = cpu;
}

void Messung::messpunkt(Uhr::time_point t, std::chrono::nanoseconds cpu) {
  std::lock_guard lock(mu_);
  auto elapsed = t - zeit_;
  // A CPU reading below the last one, such as the 0 cpuZeit returns on failure, keeps the previous
  // share.
  if (elapsed.count() > 0 && cpu >= cpu_) {
    anteil_ = prozent(cpu - cpu_, elapsed, prozessoren_);
    // The interval is kept in whole seconds: 5.003 s is reported as 5000 ms.
    abstand_ = std::chrono::duration_cast<std::chrono::milliseconds>(aufSekunden(elapsed));
  }
  zeit_ = t;
  cpu_ = cpu;
}

std::pair<double, std::chrono::milliseconds> Messung::aktuell() {
  std::lock_guard lock(mu_);
  return {anteil_, abstand_};
}

std::string zeitzoneText(const std::string& name, const std::string& abkuerzung) {
  if (name.empty() || name == "Local") return abkuerzung;
  return name + " (" + abkuerzung + ")";
}

std::string osReleaseName(std::string_view inhalt) {
  std::string pretty, name, version;
  for (const std::string& zeile : split(inhalt, '\n')) {
    auto p = zeile.find('=');
    if (p == std::string::npos) continue;
    std::string schluessel = trim(zeile.substr(0, p));
    std::string wert = trim(zeile.substr(p + 1));
    // The length check keeps a lone quote character from counting as both opening and closing
    // quote.
    if (wert.size() >= 2 && (wert.front() == '"' || wert.front() == '\'') && wert.back() == wert.front())
      wert = wert.substr(1, wert.size() - 2);
    if (schluessel == "PRETTY_NAME") pretty = wert;
    else if (schluessel == "NAME") name = wert;
    else if (schluessel == "VERSION") version = wert;
  }
  if (!trim(pretty).empty()) return trim(pretty);
  // The outer trim removes the joining space when one part is missing, and gives "" when both are.
  return trim(name + " " + version);
}

// The first line starting with feld decides, even if no number follows. Callers include the colon
// so that a longer field name does not match. Reading stops at the unit, and a number too large
// for 64 bits gives nullopt.
std::optional<std::uint64_t> feldWert(std::string_view inhalt, std::string_view feld) {
  for (const std::string& zeile : split(inhalt, '\n')) {
    if (!startsWith(zeile, feld)) continue;
    std::istringstream rest(zeile.substr(feld.size()));
    std::uint64_t n;
    if (rest >> n) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string cpuModell(std::string_view cpuinfo) {
  for (const std::string& zeile : split(cpuinfo, '\n')) {
    // The key is trimmed because cpuinfo pads it with tabs before the colon.
    auto p = zeile.find(':');
    if (p != std::string::npos && trim(zeile.substr(0, p)) == "model name") return trim(zeile.substr(p + 1));
  }
  return "";
}

std::chrono::nanoseconds cpuZeit() {
  timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Info Lesen() {
  Info info;
#if defined(__x86_64__)
  info.Plattform = "linux/amd64";
  info.Architektur = "x86-64 (64 Bit)";
#elif defined(__aarch64__)
  info.Plattform = "linux/arm64";
  info.Architektur = "ARM64 (64 Bit)";
#else
  struct utsname u;
  if (uname(&u) == 0) {
    info.Plattform = std::string("linux/") + u.machine;
    info.Architektur = std::string(u.machine) + " (" + std::to_string(sizeof(void*) * 8) + " Bit)";
  }
#endif
  info.Kerne = prozessoren();
#if defined(__clang__)
  info.LaufzeitVersion = std::string("Clang ") + __clang_version__;
#else
  info.LaufzeitVersion = std::string("GCC ") + __VERSION__;
#endif
  info.LaufzeitVersion += std::string(", glibc ") + gnu_get_libc_version();
  info.ProgrammLaeuft = aufSekunden(Uhr::now() - kStart);
  info.Prozess = static_cast<int>(getpid());

  // The zeroed buffer and the length reduced by one keep the name terminated even if it is cut
  // off.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) info.Rechnername = host;

  std::tm tm = uhr::lokal(uhr::jetzt());
  info.Zeitzone = zeitzoneText(zeitzoneName(), tm.tm_zone ? tm.tm_zone : "");

  info.ProgrammRAM = heapStand().first;
  info.Revision = std::string(kRevision).substr(0, 12);
  info.Erstellt = kErstellt;
  systemLesen(info);
  if (trim(info.System).empty()) info.System = "linux";
  return info;
}

Prozesslast ProzesslastLesen() {
  messenStarten();
  Prozesslast p;
  auto c = cpuZeit();
  p.CPUZeit = std::chrono::round<std::chrono::milliseconds>(c);
  // One read of the status file for the thread count and the memory.
  const std::string status = dateiLesen("/proc/self/status");
  p.LaufendeAufgaben = laufendeAufgaben(status);
  const int n = prozessoren();
  p.CPUMittel = prozent(c, Uhr::now() - kStart, n);
  std::tie(p.CPUAktuell, p.Messabstand) = messung().aktuell();
  // Until the sampler has delivered its first share, each call takes this branch and blocks for
  // about 250 ms.
  if (p.CPUAktuell < 0) {
    // No sample yet: measure directly, without holding the lock.
    auto c0 = cpuZeit();
    auto t0 = Uhr::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto c1 = cpuZeit();
    p.CPUAktuell = prozent(c1 - c0, Uhr::now() - t0, n);
    p.Messabstand = std::chrono::milliseconds(250);
  }
  auto [gesamt, belegt] = heapStand();
  p.HeapBelegt = belegt;
  Speicher s = prozessSpeicher(status);
  p.RAMBelegt = s.belegt;
  p.RAMSpitze = s.spitze;
  p.RAMMessweise = s.messweise;
  // Without VmRSS the peak stays 0 as well; only the current figure is replaced, and its label
  // says so.
  if (p.RAMBelegt == 0) {
    p.RAMBelegt = gesamt;
    p.RAMMessweise = "Heap-Gesamtgröße (Näherung)";
  }
  return p;
}

std::string Programmversion() {
  const std::string rev = std::string(kRevision).substr(0, 12);
  return rev.empty() ? "ohne Revision" : rev;
}

Platz PlatzVon(const std::string& pfad) {
  struct statvfs st {};
  if (::statvfs(pfad.c_str(), &st) != 0)
    throw Error("Speicherplatz von " + pfad + " nicht lesbar: " + std::strerror(errno));
  Platz p;
  // f_bavail leaves out blocks reserved for privileged users. Block counts are in units of
  // f_frsize, and widening first keeps the product in 64 bits.
  p.Frei = std::uint64_t(st.f_bavail) * st.f_frsize;
  p.Gesamt = std::uint64_t(st.f_blocks) * st.f_frsize;
  return p;
}

bool PlatzKnapp(const Platz& p) {
  if (p.Gesamt == 0) return false;
  // The limit is 1 GiB or a tenth of the total, whichever is smaller: 1 GiB on a 100 GiB file
  // system, 512 MiB on one of 5 GiB. A total of 0 never counts as short.
  const std::uint64_t grenze = std::min<std::uint64_t>(std::uint64_t(1) << 30, p.Gesamt / 10);
  return p.Frei < grenze;
}

}  // namespace kh::sysinfo
