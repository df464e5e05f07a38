#include "backup/teile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "common/tempdatei.h"
#include "common/error.h"
#include "common/log.h"
#include "common/prozess.h"
#include "common/strings.h"
#include "common/uhr.h"

namespace kh::backup {

namespace fs = std::filesystem;

namespace {
// The kill tests of the whole program split small archives: the
// environment may lower the part size for such a test's process.
int64_t anfangsTeilGroesse() {
  const char* v = std::getenv("KH_TEST_TEILGROESSE");
  const long long n = v ? std::atoll(v) : 0;
  return n > 0 ? int64_t(n) : kTeilGroesse;
}
std::atomic<int64_t> teilGroesse{anfangsTeilGroesse()};
const char* const kArbeitsPrefix = "kontorbuchhaus-backup-";

Error osFehler(const std::string& was) { return Error(was + ": " + std::strerror(errno)); }

// Copies up to `max` bytes (all when max < 0) from in to out; returns the
// bytes copied. Throws with the system's text.
int64_t kopieren(int in, int out, int64_t max) {
  static thread_local std::vector<char> puffer(1 << 20);
  int64_t gesamt = 0;
  while (max < 0 || gesamt < max) {
    size_t n = puffer.size();
    if (max >= 0 && int64_t(n) > max - gesamt) n = size_t(max - gesamt);
    ssize_t r = ::read(in, puffer.data(), n);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw osFehler("Lesen");
    }
    if (r == 0) break;
    for (ssize_t off = 0; off < r;) {
      ssize_t w = ::write(out, puffer.data() + off, size_t(r - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw osFehler("Schreiben");
      }
      off += w;
    }
    gesamt += r;
  }
  return gesamt;
}
}  // namespace

int64_t TeilGroesse() { return teilGroesse.load(); }
void SetzeTeilGroesseFuerTests(int64_t groesse) { teilGroesse.store(groesse > 0 ? groesse : kTeilGroesse); }

namespace {

// The file in a work folder that names the process of its run, as a lease
// names its holder: "<id> <start> <machine>".
const char* const kInhaberDatei = ".inhaber";

// Whether the folder's run is a process of this machine that is gone.
bool inhaberBeendet(const fs::path& ordner) {
  std::ifstream f(ordner / kInhaberDatei);
  int64_t pid = 0, start = 0;
  std::string rechner;
  if (!(f >> pid >> start >> rechner) || pid <= 0) return false;
  return prozess::zustand(pid, start, rechner) == prozess::Zustand::Beendet;
}

}  // namespace

void alteArbeitsordnerEntfernen() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return;
  auto grenze = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(tmp, ec), ende; !ec && it != ende; it.increment(ec)) {
    if (!startsWith(it->path().filename().string(), kArbeitsPrefix)) continue;
    std::error_code e2;
    auto st = fs::symlink_status(it->path(), e2);
    if (e2 || !fs::is_directory(st)) continue;
    // A run killed with its process leaves its folder at once to the next
    // one; a folder that names no process goes after a day.
    const bool tot = inhaberBeendet(it->path());
    if (!tot) {
      auto t = fs::last_write_time(it->path(), e2);
      if (e2 || t >= grenze) continue;
    }
    fs::remove_all(it->path(), e2);
    if (e2) log::line(log::kWarnung, "Arbeitsordner " + it->path().string() + " ließ sich nicht entfernen: " + e2.message());
    else if (tot) log::line(log::kHinweis, "Arbeitsordner eines beendeten Sicherungslaufs entfernt: " + it->path().string());
  }
}

std::string Arbeitsordner() {
  alteArbeitsordnerEntfernen();
  std::string ordner;
  try {
    ordner = tempdatei::verzeichnis(kArbeitsPrefix).string();
  } catch (const std::exception&) {
    rethrowWrapped("Arbeitsordner im temporären Verzeichnis (" + tempdatei::ordner().string() +
                   ") konnte nicht angelegt werden");
  }
  const prozess::Kennung& ich = prozess::eigene();
  std::ofstream inhaber(fs::path(ordner) / kInhaberDatei, std::ios::trunc);
  inhaber << ich.Pid << " " << ich.Start << " " << ich.Rechner << "\n";
  inhaber.close();
  // Without it the folder goes after a day, as before.
  if (!inhaber) log::line(log::kWarnung, "Arbeitsordner " + ordner + ": Inhaber nicht vermerkt");
  return ordner;
}

void ArbeitsordnerEntfernen(const std::string& ordner) {
  if (ordner.empty()) return;
  std::error_code ec;
  fs::remove_all(ordner, ec);
  if (ec) log::line(log::kWarnung, "Arbeitsordner " + ordner + " ließ sich nicht entfernen: " + ec.message());
}

std::string teilName(const std::string& name, int nummer) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%03d", nummer);
  return name + buf;
}

std::string ManifestName(const std::string& name) { return name + ".manifest"; }

std::string manifestSchreiben(const std::string& ordner, const std::string& name,
                              const std::vector<std::pair<std::string, int64_t>>& teile) {
  std::string text = "KontorBuchhaus-Sicherung " + name + "\nTeile: " + std::to_string(teile.size()) + "\n";
  for (const auto& [datei, groesse] : teile) text += datei + " " + std::to_string(groesse) + "\n";
  const std::string ziel = (fs::path(ordner) / ManifestName(name)).string();
  const std::string tmp = ziel + ".teil";
  // Beside the parts and read with them: the same mode.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw osFehler(tmp);
  bool ok = true;
  for (size_t off = 0; ok && off < text.size();) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) ok = false;
    else off += size_t(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  Error fehler = osFehler(tmp);
  if (::close(fd) != 0 && ok) {
    ok = false;
    fehler = osFehler(tmp);
  }
  if (!ok || ::rename(tmp.c_str(), ziel.c_str()) != 0) {
    if (ok) fehler = osFehler(ziel);
    ::unlink(tmp.c_str());
    throw fehler;
  }
  ordnerSyncen(ziel);
  return ziel;
}

std::vector<std::pair<std::string, int64_t>> teilGroessen(const std::vector<std::string>& pfade) {
  std::vector<std::pair<std::string, int64_t>> v;
  for (const auto& p : pfade) {
    std::error_code ec;
    auto groesse = fs::file_size(p, ec);
    if (ec) throw Error(p + ": " + ec.message());
    v.emplace_back(fs::path(p).filename().string(), int64_t(groesse));
  }
  return v;
}

std::vector<std::string> TeilNamen(const std::string& name, int64_t anzahl) {
  if (anzahl < 2) return {name};
  std::vector<std::string> v;
  for (int64_t i = 1; i <= anzahl; ++i) v.push_back(teilName(name, int(i)));
  return v;
}

std::vector<std::string> aufteilen(const std::string& pfad) {
  std::error_code ec;
  auto groesse = fs::file_size(pfad, ec);
  if (ec) throw Error(pfad + ": " + ec.message());
  int64_t grenze = TeilGroesse();
  if (int64_t(groesse) <= grenze) return {pfad};
  int in = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw osFehler(pfad);
  std::vector<std::string> teile;
  auto wegraeumen = [&] {
    for (const auto& t : teile) ::unlink(t.c_str());
  };
  for (int n = 1;; ++n) {
    std::string t = teilName(pfad, n);
    int out = ::open(t.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      Error e = osFehler(t);
      wegraeumen();
      ::close(in);
      throw e;
    }
    teile.push_back(t);
    int64_t kopiert = 0;
    try {
      kopiert = kopieren(in, out, grenze);
    } catch (const std::exception& e) {
      ::close(out);
      wegraeumen();
      ::close(in);
      throw Error(std::string("Aufteilen der Sicherung: ") + e.what(), std::current_exception());
    }
    if (::close(out) != 0) {
      Error e("Aufteilen der Sicherung: " + std::string(std::strerror(errno)));
      wegraeumen();
      ::close(in);
      throw e;
    }
    if (kopiert == 0) {
      ::unlink(t.c_str());
      teile.pop_back();
      break;
    }
    if (kopiert < grenze) break;
  }
  ::close(in);
  ::unlink(pfad.c_str());
  return teile;
}

namespace {

// Syncs what the path names: a file, or with O_DIRECTORY a folder. Throws.
void syncen(const std::string& pfad, int art) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | art);
  if (fd < 0) throw osFehler(pfad);
  const int r = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (r != 0) {
    errno = e;
    throw osFehler(pfad);
  }
}

}  // namespace

void ordnerSyncen(const std::string& datei) {
  const std::string ordner = fs::path(datei).parent_path().string();
  syncen(ordner.empty() ? "." : ordner, O_DIRECTORY);
}

void dateiVerschieben(const std::string& quelle, const std::string& ziel) {
  // A backup counts as done once it stands in its folder: the archive as the
  // archiver left it (never synced) reaches the disk before the rename, and
  // the rename with the folder after it, so a power cut cannot lose a backup
  // the log already names.
  syncen(quelle, 0);
  if (::rename(quelle.c_str(), ziel.c_str()) == 0) {
    ordnerSyncen(ziel);
    return;
  }
  int in = ::open(quelle.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw osFehler(quelle);
  std::string teil = ziel + ".teil";
  // A backup holds the data: its owner's alone, as the database.
  int out = ::open(teil.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    Error e = osFehler(teil);
    ::close(in);
    throw e;
  }
  try {
    kopieren(in, out, -1);
    if (::fsync(out) != 0) throw osFehler(teil);
  } catch (...) {
    ::close(out);
    ::unlink(teil.c_str());
    ::close(in);
    throw;
  }
  if (::close(out) != 0) {
    Error e = osFehler(teil);
    ::unlink(teil.c_str());
    ::close(in);
    throw e;
  }
  if (::rename(teil.c_str(), ziel.c_str()) != 0) {
    Error e = osFehler(ziel);
    ::unlink(teil.c_str());
    ::close(in);
    throw e;
  }
  ::close(in);
  ordnerSyncen(ziel);
  if (::unlink(quelle.c_str()) != 0) throw osFehler(quelle);
}

std::string zeitstempel(int64_t unixSekunden) {
  std::tm tm = uhr::lokal(std::time_t(unixSekunden));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%S", &tm);
  return buf;
}

namespace {
std::mutex namenMu;
std::set<std::string> vergeben;
}  // namespace

std::string eindeutigerName(const std::string& prefix, const std::string& suffix, const Belegt& belegt) {
  std::lock_guard lock(namenMu);
  int64_t jetzt = uhr::jetztSekunden();
  for (int64_t n = 0;; ++n) {
    std::string kandidat = prefix + zeitstempel(jetzt + n) + suffix;
    if (vergeben.count(kandidat)) continue;
    if (belegt && belegt(kandidat)) continue;
    vergeben.insert(kandidat);
    return kandidat;
  }
}

bool gehoertZuName(const std::string& datei, const std::string& name) {
  return datei == name || (datei.size() > name.size() + 1 && datei.compare(0, name.size(), name) == 0 &&
                           datei[name.size()] == '.');
}

namespace {
constexpr size_t kStempelLaenge = 17;  // "YYYY-MM-DD_HHMMSS"
// How far ahead of a name another of its kind still holds it back: a run
// whose second was taken went on by a few; a file from far ahead (a clock
// set back, a copied-in archive) must not hold every new name back.
constexpr int64_t kVorlaufSekunden = 600;

// The stamp as seconds of a plain calendar (no zone): enough to compare two.
std::optional<int64_t> stempelSekunden(std::string_view s) {
  if (s.size() != kStempelLaenge) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool trenner = i == 4 || i == 7 || i == 10;
    if (trenner ? (s[i] != (i == 10 ? '_' : '-')) : !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  }
  auto zahl = [&](size_t von, size_t n) {
    int64_t v = 0;
    for (size_t i = von; i < von + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int64_t y = zahl(0, 4), m = zahl(5, 2), d = zahl(8, 2);
  // days from the civil date (proleptic Gregorian)
  y -= m <= 2;
  const int64_t era = y / 400, yoe = y - era * 400, doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t tage = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return tage * 86400 + zahl(11, 2) * 3600 + zahl(13, 2) * 60 + zahl(15, 2);
}
}  // namespace

bool nimmtNamenVorweg(const std::string& datei, const std::string& name) {
  if (gehoertZuName(datei, name)) return true;
  const size_t punkt = name.rfind('.');
  if (punkt == std::string::npos || punkt < kStempelLaenge) return false;
  const size_t beginn = punkt - kStempelLaenge;
  if (datei.size() < beginn + kStempelLaenge || datei.compare(0, beginn, name, 0, beginn) != 0) return false;
  const auto seiner = stempelSekunden(std::string_view(datei).substr(beginn, kStempelLaenge));
  const auto dieser = stempelSekunden(std::string_view(name).substr(beginn, kStempelLaenge));
  return seiner && dieser && *seiner >= *dieser && *seiner - *dieser <= kVorlaufSekunden;
}

Belegt imOrdnerBelegt(const std::string& ordner) {
  return [ordner](const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::path(ordner) / name, ec) || fs::exists(fs::path(ordner) / (name + ".001"), ec)) return true;
    for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec))
      if (nimmtNamenVorweg(it->path().filename().string(), name)) return true;
    return false;
  };
}

}  // namespace kh::backup
