/*
 * Keeps log entries that still wait for the database in one file of fixed size, one JSON object
 * per line, padded with blanks. Keeping an entry reads the whole file, appends and rewrites it;
 * catching up reads it, hands each entry to the database and writes back those refused. Both hold
 * the process's mutex first and the file's lock second, across the read and the write, so that no
 * entry of another thread or process is overwritten. Without an open file both do nothing and say
 * so by their return value.
 */
#include "backup/nachtrag.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "common/dateisperre.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::backup {

namespace {

// 262144 bytes: the size reserved at opening, read at once and written at once. The three must
// stay equal, or old content could remain behind the new.
constexpr size_t kGroesse = 256 << 10;

// The file of this process; `mu` guards the descriptor and the path, and an `fd` of -1 means that
// none is open.
struct Nachtragsdatei {
  std::mutex mu;
  int fd = -1;
  std::string pfad;
};

Nachtragsdatei& datei() {
  static Nachtragsdatei d;
  return d;
}

// One entry as one line: serializing escapes line breaks inside the texts, so a newline only ever
// ends an entry. The keys must match those in `lesen`, which passes over a line lacking one of
// them.
std::string eintragText(const ProtokollEintrag& e) {
  boost::json::object o{{"typ", e.BackupType},      {"datei", e.FileName},      {"ziel", e.Destination},
                        {"groesse", e.FileSize},    {"teile", e.PartCount},     {"verschluesselt", e.Encrypted},
                        {"fehler", e.ErrorMessage}, {"hinweis", e.Note},        {"von", e.CreatedBy},
                        {"ort", e.Location},        {"zeit", e.CreatedAt}};
  return boost::json::serialize(o);
}

// Reads from offset 0 whatever the file position is; a failed read gives no entries, the same as
// an empty file.
std::vector<ProtokollEintrag> lesen(const Nachtragsdatei& d) {
  std::string text(kGroesse, '\0');
  const ssize_t n = ::pread(d.fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? size_t(n) : 0);
  std::vector<ProtokollEintrag> out;
  size_t nr = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    const bool ganz = nl != std::string::npos;
    std::string zeile = text.substr(pos, ganz ? nl - pos : std::string::npos);
    // Reserved space that was never written reads as zero bytes. Turned into blanks and trimmed, a
    // new file is one empty line, which gives neither an entry nor a warning.
    std::replace(zeile.begin(), zeile.end(), '\0', ' ');
    zeile = trim(zeile);
    pos = ganz ? nl + 1 : text.size();
    ++nr;
    if (zeile.empty()) continue;
    try {
      // Each entry is written with its newline, so text without one is the remains of an
      // incomplete write, even if it happens to parse.
      if (!ganz) throw Error("abgeschnitten");
      const boost::json::object o = boost::json::parse(zeile).as_object();
      ProtokollEintrag e;
      e.BackupType = std::string(o.at("typ").as_string());
      e.FileName = std::string(o.at("datei").as_string());
      e.Destination = std::string(o.at("ziel").as_string());
      e.FileSize = o.at("groesse").to_number<int64_t>();
      e.PartCount = o.at("teile").to_number<int64_t>();
      e.Encrypted = o.at("verschluesselt").as_bool();
      e.ErrorMessage = std::string(o.at("fehler").as_string());
      e.Note = std::string(o.at("hinweis").as_string());
      e.CreatedBy = o.at("von").to_number<int64_t>();
      e.Location = std::string(o.at("ort").as_string());
      e.CreatedAt = std::string(o.at("zeit").as_string());
      out.push_back(std::move(e));
    } catch (const std::exception&) {
      // named by its number, never by its bytes
      log::line(log::kWarnung, "Sicherungsprotokoll-Nachtrag " + d.pfad + ": Zeile " + std::to_string(nr) +
                                   " übergangen (" + (ganz ? "kein Eintrag" : "abgeschnitten") + ")");
    }
  }
  return out;
}

// True only when every entry is in the file and synced; false also when the write worked but an
// entry found no room.
bool schreiben(const Nachtragsdatei& d, const std::vector<ProtokollEintrag>& eintraege) {
  std::string text;
  size_t ausgelassen = 0;
  for (const auto& e : eintraege) {
    const std::string zeile = eintragText(e) + "\n";
    // Only the entry that does not fit is left out: with 262100 bytes used, a line of 100 is
    // skipped and a following one of 40 still goes in.
    if (text.size() + zeile.size() > kGroesse) {
      ++ausgelassen;
      continue;
    }
    text += zeile;
  }
  if (ausgelassen > 0)
    log::line(log::kWarnung, "Sicherungsprotokoll-Nachtrag: " + std::to_string(ausgelassen) +
                                 " Einträge passen nicht in " + d.pfad);
  // The padding overwrites what a longer earlier content left behind and keeps the file at its
  // size.
  text.resize(kGroesse, ' ');
  if (::pwrite(d.fd, text.data(), text.size(), 0) != ssize_t(text.size()) || ::fdatasync(d.fd) != 0) {
    log::line(log::kFehler, "Sicherungsprotokoll-Nachtrag nicht in " + d.pfad + " gesichert: " + std::strerror(errno));
    return false;
  }
  return ausgelassen == 0;
}

}  // namespace

void NachtragsdateiOeffnen(const std::string& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Returns before the shared state is touched, so a file opened earlier stays in use.
  if (fd < 0) {
    log::line(log::kWarnung, "Sicherungsprotokoll-Nachtrag " + pfad + " nicht zu öffnen: " + std::strerror(errno));
    return;
  }
  // The whole size at once: later writes need no new room.
  if (const int rc = ::posix_fallocate(fd, 0, off_t(kGroesse)); rc != 0)
    log::line(log::kWarnung, "Sicherungsprotokoll-Nachtrag " + pfad + " nicht vorbelegt: " + std::strerror(rc));
  Nachtragsdatei& d = datei();
  std::lock_guard lk(d.mu);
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

namespace detail {

bool NachtragBehalten(const ProtokollEintrag& e) {
  Nachtragsdatei& d = datei();
  std::lock_guard lk(d.mu);
  if (d.fd < 0) return false;
  // The file's lock for the time of one read and write; with mu held.
  const Dateisperre s(d.fd, "Sicherungsprotokoll-Nachtrag");
  auto eintraege = lesen(d);
  // Appended last, so when room runs out the entries already waiting keep their place and the new
  // one is refused with false.
  eintraege.push_back(e);
  return schreiben(d, eintraege);
}

}  // namespace detail

size_t NachtraegeSchreiben(const db::DB& db) {
  Nachtragsdatei& d = datei();
  std::lock_guard lk(d.mu);
  if (d.fd < 0) return 0;
  // The file's lock for the time of one read and write; with mu held.
  const Dateisperre s(d.fd, "Sicherungsprotokoll-Nachtrag");
  const auto eintraege = lesen(d);
  if (eintraege.empty()) return 0;
  std::vector<ProtokollEintrag> offen;
  std::string fehler;
  for (const auto& e : eintraege) {
    try {
      // An entry the database refuses does not hold up those after it. The file is rewritten only
      // after the loop, so until then it still lists the entries already taken.
      EintragNachtragen(db, e);
    } catch (const std::exception& ex) {
      fehler = ex.what();
      offen.push_back(e);
    }
  }
  // If nothing was taken, the file is already right and is not written again.
  if (offen.size() < eintraege.size()) {
    schreiben(d, offen);
    log::line(log::kHinweis, std::to_string(eintraege.size() - offen.size()) +
                                 " Eintrag/Einträge des Sicherungsprotokolls nachgetragen");
  }
  // Of three entries with one refused the answer is 1; with all three refused it throws, naming
  // the last error. An empty file has returned 0 before this.
  if (offen.size() == eintraege.size()) throw Error("Sicherungsprotokoll weiter nicht nachgetragen: " + fehler);
  return offen.size();
}

}  // namespace kh::backup
