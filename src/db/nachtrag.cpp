/*
 * Keeps database writes that could not be made in a fixed-size file, one JSON entry per line, and
 * later hands each entry to the writer registered for its kind. NachtragVormerken adds an entry
 * and registers a job through nachholenVormerken; that job calls NachtraegeSchreiben, which runs
 * the writers and puts back what remains. Without a usable file, the job holds the entry in memory
 * instead. The open file is shared by the whole process and guarded by its mutex plus a file lock,
 * while the table of writers has a mutex of its own. A writer has to be registered before its kind
 * can be written.
 */
#include "db/nachtrag.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <map>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/dateisperre.h"
#include "common/error.h"
#include "common/eigentum.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/lauf.h"

namespace kh::db {

namespace {

// 256 << 10 is 262144 bytes, the length of every read and write of the file.
constexpr size_t kGroesse = 256 << 10;

struct Nachtragsdatei {
  std::mutex mu;
  int fd = -1;
  std::string pfad;
};

// One instance per process, built on first use; fd is -1 while no file is open.
Nachtragsdatei& datei() {
  static Nachtragsdatei d;
  return d;
}

struct Eintrag {
  std::string art;
  boost::json::object daten;
};

std::mutex schreiberMu;
std::map<std::string, Nachtragsschreiber>& schreiberTafel() {
  static std::map<std::string, Nachtragsschreiber> t;
  return t;
}

// Returns a copy, so schreiberMu is free again before the writer runs. An unknown kind gives an
// empty function, which callers test for.
Nachtragsschreiber schreiberVon(const std::string& art) {
  std::lock_guard lk(schreiberMu);
  const auto& t = schreiberTafel();
  const auto it = t.find(art);
  return it == t.end() ? Nachtragsschreiber{} : it->second;
}

std::string eintragText(const Eintrag& e) {
  return boost::json::serialize(boost::json::object{{"art", e.art}, {"daten", e.daten}});
}

// The caller holds d.mu. A line that cannot be parsed is logged and skipped, so the next rewrite
// of the file leaves it out.
std::vector<Eintrag> lesen(const Nachtragsdatei& d) {
  std::string text(kGroesse, '\0');
  const ssize_t n = ::pread(d.fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? size_t(n) : 0);
  std::vector<Eintrag> out;
  size_t nr = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    const bool ganz = nl != std::string::npos;
    std::string zeile = text.substr(pos, ganz ? nl - pos : std::string::npos);
    // Freshly allocated space reads as zero bytes and the rest after the entries as spaces; both
    // trim to an empty line, so the unterminated padding is not reported as cut off.
    std::replace(zeile.begin(), zeile.end(), '\0', ' ');
    zeile = trim(zeile);
    pos = ganz ? nl + 1 : text.size();
    ++nr;
    if (zeile.empty()) continue;
    try {
      if (!ganz) throw Error("abgeschnitten");
      const boost::json::object o = boost::json::parse(zeile).as_object();
      Eintrag e;
      e.art = std::string(o.at("art").as_string());
      e.daten = o.at("daten").as_object();
      out.push_back(std::move(e));
    } catch (const std::exception&) {
      // named by its number, never by its bytes
      log::line(log::kWarnung, "Nachtragsdatei " + d.pfad + ": Zeile " + std::to_string(nr) +
                                   " übergangen (" + (ganz ? "kein Eintrag" : "abgeschnitten") + ")");
    }
  }
  return out;
}

// Replaces the whole content. False means that an entry was left out or that the write or sync
// failed; in the first case the others may still be in the file.
bool schreiben(const Nachtragsdatei& d, const std::vector<Eintrag>& eintraege) {
  std::string text;
  size_t ausgelassen = 0;
  for (const auto& e : eintraege) {
    const std::string zeile = eintragText(e) + "\n";
    if (text.size() + zeile.size() > kGroesse) {
      ++ausgelassen;
      // Goes on instead of stopping, since a shorter entry further on may still fit.
      continue;
    }
    text += zeile;
  }
  if (ausgelassen > 0)
    log::line(log::kWarnung, "Nachtragsdatei: " + std::to_string(ausgelassen) +
                                 " Einträge passen nicht in " + d.pfad);
  // Padding to the full size overwrites whatever a longer earlier content left behind.
  text.resize(kGroesse, ' ');
  if (::pwrite(d.fd, text.data(), text.size(), 0) != ssize_t(text.size()) || ::fdatasync(d.fd) != 0) {
    log::line(log::kFehler, "Nachtragsdatei nicht in " + d.pfad + " gesichert: " + std::strerror(errno));
    return false;
  }
  return ausgelassen == 0;
}

}  // namespace

void NachtragsdateiOeffnen(const std::string& pfad) {
  // The program's own file, never one a link in its place leads to.
  const int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::line(log::kWarnung, "Nachtragsdatei " + pfad + " nicht zu öffnen: " + eigentum::oeffnenGrund(pfad, errno, true));
    return;
  }
  // The whole size at once: later writes need no new room.
  if (const int rc = ::posix_fallocate(fd, 0, off_t(kGroesse)); rc != 0)
    log::line(log::kWarnung, "Nachtragsdatei " + pfad + " nicht vorbelegt: " + std::strerror(rc));
  Nachtragsdatei& d = datei();
  std::lock_guard lk(d.mu);
  // Reached only once the new file is open, so a failed open leaves the previous one in use.
  if (d.fd >= 0) ::close(d.fd);
  d.fd = fd;
  d.pfad = pfad;
}

void NachtragsdateiSchliessen() {
  Nachtragsdatei& d = datei();
  std::lock_guard lk(d.mu);
  if (d.fd >= 0) ::close(d.fd);
  d.fd = -1;
  d.pfad.clear();
}

void NachtragsartAnmelden(const std::string& art, Nachtragsschreiber schreiber) {
  std::lock_guard lk(schreiberMu);
  // A second registration of the same kind replaces the first.
  schreiberTafel()[art] = std::move(schreiber);
}

namespace {

// Keeps the entry in the file; false without a file or when it cannot be
// written there (logged).
bool behalten(const Eintrag& e) {
  Nachtragsdatei& d = datei();
  std::lock_guard lk(d.mu);
  if (d.fd < 0) return false;
  // The file's lock for the time of one read and write; with mu held.
  const Dateisperre s(d.fd, "Nachtragsdatei");
  auto eintraege = lesen(d);
  eintraege.push_back(e);
  return schreiben(d, eintraege);
}

}  // namespace

// Returns how many known entries failed and still wait. Writers run with d.mu held, so one that
// calls NachtragVormerken would block on that mutex.
size_t NachtraegeSchreiben(const DB& db) {
  Nachtragsdatei& d = datei();
  std::lock_guard lk(d.mu);
  if (d.fd < 0) return 0;
  // The file's lock for the time of one read and write; with mu held.
  const Dateisperre s(d.fd, "Nachtragsdatei");
  const auto eintraege = lesen(d);
  if (eintraege.empty()) return 0;
  std::vector<Eintrag> offen;
  std::string fehler;
  size_t geschrieben = 0, unbekannt = 0;
  for (const auto& e : eintraege) {
    const Nachtragsschreiber schreiber = schreiberVon(e.art);
    if (!schreiber) {
      // a kind of a newer program, or one this process does not run: kept
      ++unbekannt;
      offen.push_back(e);
      continue;
    }
    try {
      schreiber(db, e.daten);
      ++geschrieben;
    } catch (const std::exception& ex) {
      if (errorKind(std::current_exception()) == ErrorKind::Invalid) {
        // an entry its writer cannot read never becomes writable: named, dropped
        log::line(log::kWarnung, "Nachtragsdatei " + d.pfad + ": Eintrag (" + e.art + ") übergangen: " + ex.what());
        // Counted as done so that the file is rewritten without it.
        ++geschrieben;
        continue;
      }
      fehler = ex.what();
      offen.push_back(e);
    }
  }
  if (geschrieben > 0) {
    // The file shrinks only after the writers have run, so a process that ends in between repeats
    // entries rather than losing them.
    schreiben(d, offen);
    log::line(log::kHinweis, std::to_string(geschrieben) + " Eintrag/Einträge der Nachtragsdatei nachgetragen");
  }
  if (unbekannt > 0)
    log::line(log::kWarnung, "Nachtragsdatei " + d.pfad + ": " + std::to_string(unbekannt) +
                                 " Eintrag/Einträge einer unbekannten Art bleiben stehen");
  // Throws only if nothing was done and a known entry failed. Of three entries, one unknown and
  // two failed throws; one written, one failed and one unknown returns 2 - 1 = 1.
  if (geschrieben == 0 && unbekannt < eintraege.size())
    throw Error("Nachtragsdatei weiter nicht nachgetragen: " + fehler);
  return offen.size() - unbekannt;
}

void NachtragVormerken(const DB& db, const std::string& art, const boost::json::object& daten,
                       const std::string& schluessel) {
  try {
    if (behalten(Eintrag{art, daten})) {
      // The database handle is captured by value, so the job doesn't depend on the caller's
      // reference. Throwing while entries wait reports the job as not finished.
      nachholenVormerken("Nachtragsdatei", [db] {
        if (NachtraegeSchreiben(db) > 0) throw Error("Nachtragsdatei: Einträge warten weiter");
      });
      return;
    }
    // The writer is looked up now, so a kind without one is logged here instead of failing in the
    // job.
    const Nachtragsschreiber schreiber = schreiberVon(art);
    if (!schreiber) throw Error("keine Schreibweise für " + art);
    nachholenVormerken(schluessel, [db, schreiber, daten] { schreiber(db, daten); });
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Nachtrag " + schluessel + " nicht vorgemerkt: " + e.what());
  }
}

}  // namespace kh::db
