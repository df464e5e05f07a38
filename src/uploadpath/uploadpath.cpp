#include "uploadpath/uploadpath.h"

#include "common/log.h"
#include "common/error.h"
#include "common/uhr.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>

#include <cstdio>
#include <ctime>
#include <system_error>
#include <algorithm>
#include <vector>

namespace kh::uploadpath {

namespace fs = std::filesystem;

namespace {

std::string normaliseKind(std::string_view kind) {
  std::string k(kind);
  for (auto& c : k)
    if (c == '\\') c = '/';
  size_t b = k.find_first_not_of('/');
  if (b == std::string::npos) return {};
  size_t e = k.find_last_not_of('/');
  return k.substr(b, e - b + 1);
}

// The slash-separated path cleaned as if rooted at "/": empty and "."
// segments vanish, ".." removes the segment before it and is dropped at
// the root. The result has no leading or trailing "/" and no "..".
std::string cleanRooted(std::string_view p) {
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(start, end - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out.push_back('/');
    out.append(segs[i]);
  }
  return out;
}

bool isWithin(const fs::path& p, const fs::path& base) {
  auto pi = p.begin(), bi = base.begin();
  for (; bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // a trailing separator of base
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

}  // namespace

std::string Dated(std::string_view kind, std::string_view name, std::chrono::year_month_day date) {
  char ym[32];
  std::snprintf(ym, sizeof ym, "/%04d/%02u/", int(date.year()), unsigned(date.month()));
  std::string out = "uploads/";
  out += normaliseKind(kind);
  out += ym;
  out += name;
  return out;
}

std::string Dated(std::string_view kind, std::string_view name, std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(secs);
  std::chrono::year_month_day date{std::chrono::year{tm.tm_year + 1900}, std::chrono::month{unsigned(tm.tm_mon + 1)},
                                   std::chrono::day{unsigned(tm.tm_mday)}};
  return Dated(kind, name, date);
}

std::string Static(std::string_view kind, std::string_view name) {
  std::string k = normaliseKind(kind);
  std::string out = "uploads/";
  if (!k.empty()) {
    out += k;
    out += '/';
  }
  out += name;
  return out;
}

fs::path Resolve(const fs::path& dir, std::string_view stored) { return Resolver(dir)(stored); }

namespace {

// The stored text cleaned and relative to the uploads directory ("" for
// the directory itself).
std::string relativeText(std::string_view stored) {
  std::string s;
  s.reserve(stored.size());
  for (char c : stored) {
    if (c == '\0') continue;
    s.push_back(c == '\\' ? '/' : c);
  }
  std::string cleaned = cleanRooted(s);
  if (cleaned == "uploads") return {};
  if (cleaned.starts_with("uploads/")) cleaned.erase(0, 8);
  return cleaned;
}

// Folders opened per resolver at most; beyond that paths take the careful
// way, so that a long page never holds many descriptors.
constexpr size_t kOffeneOrdnerMax = 64;

}  // namespace

Resolver::Resolver(fs::path dir) : dir_(std::move(dir)) {
  prefix_ = dir_.lexically_normal().string();
  if (prefix_ == ".") prefix_.clear();
  while (prefix_.size() > 1 && prefix_.back() == '/') prefix_.pop_back();
}

Resolver::~Resolver() {
  for (const auto& [rel, fd] : fds_) ::close(fd);
  if (dirFd_ >= 0) ::close(dirFd_);
}

// dir_/rest cleaned (rest holds no "." or ".." and no empty component).
fs::path Resolver::joined(const std::string& rest) const {
  if (prefix_.empty()) return fs::path(rest);
  if (prefix_ == "/") return fs::path("/" + rest);
  std::string p;
  p.reserve(prefix_.size() + 1 + rest.size());
  p += prefix_;
  p += '/';
  p += rest;
  return fs::path(std::move(p));
}

fs::path Resolver::operator()(std::string_view stored) {
  const std::string rest = relativeText(stored);
  int err = 0;
  if (rest.empty() || !inside(rest, nullptr, err)) return dir_;
  return joined(rest);
}

int Resolver::look(std::string_view stored, fs::path& path, struct stat& st) {
  const std::string rest = relativeText(stored);
  int err = 0;
  if (!rest.empty() && inside(rest, &st, err)) {
    path = joined(rest);
    return err;
  }
  path = dir_;
  return ::stat(dir_.c_str(), &st) == 0 ? 0 : errno;
}

// The folder below dir named by rel ("" for dir itself), opened component
// by component without following links and kept open; -1 when it cannot
// be, with err ENOENT when a component is missing (nothing there yet) and
// anything else (a link, a file, no read right) for the careful check.
int Resolver::folder(std::string_view rel, int& err) {
  if (rel.empty()) {
    if (!dirOpened_) {
      dirOpened_ = true;
      // dir itself may be a link (the careful check allows that too).
      dirFd_ = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dirErr_ = dirFd_ < 0 ? errno : 0;
    }
    err = dirErr_;
    return dirFd_;
  }
  std::string key(rel);
  if (auto it = fds_.find(key); it != fds_.end()) return it->second;
  const size_t slash = key.rfind('/');
  const int oben = folder(slash == std::string::npos ? std::string_view() : rel.substr(0, slash), err);
  if (oben < 0) return -1;
  if (fds_.size() >= kOffeneOrdnerMax) {
    err = EMFILE;
    return -1;
  }
  const char* name = key.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  const int fd = ::openat(oben, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  fds_.emplace(std::move(key), fd);
  return fd;
}

// Whether rest stays inside dir. Through opened folders a file costs one
// fstatat, not followed: a plain entry is inside, a missing one is a file
// not written yet. A link, or a folder that could not be opened, takes the
// careful check. When st is given it receives the file's state (links
// followed) and err the errno of that look.
bool Resolver::inside(const std::string& rest, struct stat* st, int& err) {
  const size_t slash = rest.rfind('/');
  const std::string_view ordner =
      slash == std::string::npos ? std::string_view() : std::string_view(rest).substr(0, slash);
  int ordnerErr = 0;
  const int fd = folder(ordner, ordnerErr);
  if (fd >= 0) {
    struct stat eigen {};
    const char* name = rest.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (::fstatat(fd, name, &eigen, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISLNK(eigen.st_mode)) {
        if (st) *st = eigen;
        err = 0;
        return true;
      }
    } else if (errno == ENOENT) {
      err = ENOENT;
      return true;
    }
  } else if (ordnerErr == ENOENT) {
    err = ENOENT;
    return true;
  }
  if (!staysInside(fs::path(rest))) return false;
  if (st) err = ::stat(joined(rest).c_str(), st) == 0 ? 0 : errno;
  return true;
}

// Whether rest, followed step by step below dir, stays inside dir also
// when a component is a symbolic link. Components that do not exist yet
// are fine (a file about to be written); a link that cannot be followed
// (dangling or looping) is not, since writing through it could create a
// file elsewhere.
bool Resolver::staysInside(const fs::path& rest) {
  std::error_code ec;
  if (!baseDone_) {
    baseDone_ = true;
    base_ = fs::weakly_canonical(dir_.empty() ? fs::path(".") : dir_, ec);
    baseOk_ = !ec;
  }
  if (!baseOk_) return false;
  fs::path cur = base_;
  std::string schritt;  // the components of rest up to here
  size_t uebrig = std::distance(rest.begin(), rest.end());
  for (const auto& part : rest) {
    --uebrig;
    if (!schritt.empty()) schritt.push_back('/');
    schritt += part.string();
    // Folders (every component but the last) are checked once.
    if (uebrig > 0)
      if (auto it = folders_.find(schritt); it != folders_.end()) {
        cur = it->second;
        continue;
      }
    fs::path next = cur / part;
    auto st = fs::symlink_status(next, ec);
    if (ec || !fs::exists(st)) return true;  // the rest does not exist yet
    if (fs::is_symlink(st)) {
      next = fs::canonical(next, ec);
      if (ec || !isWithin(next, base_)) return false;
    }
    cur = next;
    if (uebrig > 0) folders_.emplace(schritt, cur);
  }
  return true;
}

namespace {

// The folder of the stored path, made when missing (0755).
fs::path zielOrdner(const fs::path& ziel) {
  const fs::path ordner = ziel.parent_path();
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (ec) throw Error("Ordner " + ordner.string() + " nicht angelegt: " + ec.message());
  fs::permissions(ordner, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return ordner;
}

// The bytes into a temporary file of the folder, with its permissions;
// flushed to disk when sync is set. Answers the open file; on failure the
// temporary file is gone and the cause is in fehler.
int temporaerSchreiben(const fs::path& ordner, const fs::path& ziel, std::string_view bytes, mode_t mode, bool sync,
                       std::string& tmp, std::string& fehler) {
  tmp = (ordner / ("." + ziel.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw Error("Datei in " + ordner.string() + " nicht angelegt: " + std::strerror(errno));
  for (size_t off = 0; off < bytes.size() && fehler.empty();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fehler = std::strerror(errno);
    else off += size_t(n);
  }
  if (fehler.empty() && ::fchmod(fd, mode) != 0) fehler = std::strerror(errno);
  if (fehler.empty() && sync && ::fsync(fd) != 0) fehler = std::strerror(errno);
  return fd;
}

int ordnerSync(const fs::path& ordner) {
  const int dfd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return errno;
  const int r = ::fsync(dfd) == 0 ? 0 : errno;
  ::close(dfd);
  return r;
}

// The bytes as a whole file at the stored path: written to a temporary file
// of the same folder, flushed, given its permissions and then renamed over
// the target, or linked to it when the target must be new (link never
// replaces a file).
// Puts the written temporary file at its name: a new file by link, which
// never replaces one (the temporary name goes either way), else by rename.
void einsetzen(const std::string& tmp, const fs::path& ziel, bool neu, std::string& fehler, bool& vorhanden) {
  if (neu) {
    if (::link(tmp.c_str(), ziel.c_str()) != 0) {
      vorhanden = errno == EEXIST;
      fehler = std::strerror(errno);
    }
    ::unlink(tmp.c_str());
  } else if (::rename(tmp.c_str(), ziel.c_str()) != 0) {
    fehler = std::strerror(errno);
  }
}

[[noreturn]] void nichtAbgelegt(const fs::path& ziel, bool vorhanden, const std::string& fehler) {
  if (vorhanden) throw Vorhanden("Datei " + ziel.filename().string() + " gibt es schon");
  throw Error("Datei " + ziel.string() + " nicht geschrieben: " + fehler);
}

void ablegen(const fs::path& dir, std::string_view stored, std::string_view bytes, mode_t mode, bool neu) {
  const fs::path ziel = Resolve(dir, stored);
  if (ziel == Resolve(dir, "")) throw Error("ungültiger Ablagepfad");
  const fs::path ordner = zielOrdner(ziel);
  std::string tmp, fehler;
  const int fd = temporaerSchreiben(ordner, ziel, bytes, mode, true, tmp, fehler);
  if (::close(fd) != 0 && fehler.empty()) fehler = std::strerror(errno);
  bool vorhanden = false;
  if (fehler.empty()) einsetzen(tmp, ziel, neu, fehler, vorhanden);
  if (!fehler.empty()) {
    ::unlink(tmp.c_str());
    nichtAbgelegt(ziel, vorhanden, fehler);
  }
  // The rename or link itself reaches the disk with the folder.
  ordnerSync(ordner);
}

}  // namespace

void Schreiben(const fs::path& dir, std::string_view stored, std::string_view bytes) {
  ablegen(dir, stored, bytes, 0644, false);
}

void Anlegen(const fs::path& dir, std::string_view stored, std::string_view bytes, mode_t mode) {
  ablegen(dir, stored, bytes, mode, true);
}

Stapelablage::Stapelablage(fs::path dir) : dir_(std::move(dir)) {}

Stapelablage::~Stapelablage() {
  for (const Datei& d : dateien_)
    if (d.fd >= 0) ::close(d.fd);
}

fs::path Stapelablage::Schreiben(std::string_view stored, std::string_view bytes) {
  return ablegen(stored, bytes, false);
}

fs::path Stapelablage::Anlegen(std::string_view stored, std::string_view bytes) {
  return ablegen(stored, bytes, true);
}

fs::path Stapelablage::ablegen(std::string_view stored, std::string_view bytes, bool neu) {
  const fs::path ziel = Resolve(dir_, stored);
  if (ziel == Resolve(dir_, "")) throw Error("ungültiger Ablagepfad");
  const fs::path ordner = zielOrdner(ziel);
  std::string tmp, fehler;
  const int fd = temporaerSchreiben(ordner, ziel, bytes, 0644, false, tmp, fehler);
  bool vorhanden = false;
  if (fehler.empty()) einsetzen(tmp, ziel, neu, fehler, vorhanden);
  if (!fehler.empty()) {
    ::close(fd);
    ::unlink(tmp.c_str());
    nichtAbgelegt(ziel, vorhanden, fehler);
  }
  // The data starts on its way now; Sichern waits for it.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  dateien_.push_back({fd, ziel});
  return ziel;
}

void Stapelablage::Sichern() {
  std::string fehler;
  std::vector<fs::path> ordner;
  for (Datei& d : dateien_) {
    if (d.fd < 0) continue;
    if (::fdatasync(d.fd) != 0 && fehler.empty()) fehler = d.pfad.string() + ": " + std::strerror(errno);
    if (::close(d.fd) != 0 && fehler.empty()) fehler = d.pfad.string() + ": " + std::strerror(errno);
    d.fd = -1;
    if (std::find(ordner.begin(), ordner.end(), d.pfad.parent_path()) == ordner.end())
      ordner.push_back(d.pfad.parent_path());
  }
  for (const fs::path& o : ordner)
    if (const int e = ordnerSync(o); e != 0 && fehler.empty()) fehler = o.string() + ": " + std::strerror(e);
  if (!fehler.empty()) throw Error("Dateien nicht auf die Platte gebracht: " + fehler);
}

int64_t AnlegenAus(const fs::path& dir, std::string_view stored, std::istream& in, int64_t max, mode_t mode) {
  const fs::path ziel = Resolve(dir, stored);
  if (ziel == Resolve(dir, "")) throw Error("ungültiger Ablagepfad");
  const fs::path ordner = ziel.parent_path();
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (ec) throw Error("Verzeichnis konnte nicht angelegt werden: " + ec.message());
  fs::permissions(ordner, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (fs::exists(fs::symlink_status(ziel))) throw Vorhanden("Datei " + ziel.filename().string() + " gibt es schon");
  std::string tmp = (ordner / ("." + ziel.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw Error(std::string("Datei konnte nicht gespeichert werden: ") + std::strerror(errno));
  std::string fehler;
  int64_t gesamt = 0;
  bool zuGross = false;
  std::vector<char> puffer(1 << 16);
  while (fehler.empty() && !zuGross) {
    in.read(puffer.data(), std::streamsize(puffer.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) {
      if (in.bad()) fehler = "Lesefehler";
      break;
    }
    if (gesamt + n > max) {
      zuGross = true;
      break;
    }
    for (std::streamsize off = 0; off < n && fehler.empty();) {
      const ssize_t w = ::write(fd, puffer.data() + off, size_t(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fehler = std::strerror(errno);
      else off += w;
    }
    gesamt += n;
    if (in.eof()) break;
  }
  if (fehler.empty() && !zuGross && ::fchmod(fd, mode) != 0) fehler = std::strerror(errno);
  if (fehler.empty() && !zuGross && ::fsync(fd) != 0) fehler = std::strerror(errno);
  if (::close(fd) != 0 && fehler.empty()) fehler = std::strerror(errno);
  bool vorhanden = false;
  if (fehler.empty() && !zuGross && ::link(tmp.c_str(), ziel.c_str()) != 0) {
    vorhanden = errno == EEXIST;
    fehler = std::strerror(errno);
  }
  ::unlink(tmp.c_str());
  if (zuGross) throw ZuGross("mehr als " + std::to_string(max) + " Bytes");
  if (vorhanden) throw Vorhanden("Datei " + ziel.filename().string() + " gibt es schon");
  if (!fehler.empty()) throw Error("Datei konnte nicht gespeichert werden: " + fehler);
  const int dfd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return gesamt;
}

namespace {
// "." + name + "." and six characters, as mkstemp makes them.
bool schreibrest(const std::string& name) {
  if (name.size() < 9 || name[0] != '.') return false;
  const size_t punkt = name.rfind('.');
  return punkt > 1 && name.size() - punkt == 7;
}
}  // namespace

std::vector<std::string> SchreibresteEntfernen(const fs::path& dir, std::string_view kind,
                                               std::chrono::seconds mindestAlter,
                                               std::optional<fs::file_time_type>* juengsterRest) {
  std::vector<std::string> weg;
  const std::string basis = Static(kind, "");
  const fs::path wurzel = Resolve(dir, basis);
  std::error_code ec;
  if (wurzel == Resolve(dir, "") || !fs::is_directory(wurzel, ec)) return weg;
  const auto grenze = fs::file_time_type::clock::now() - mindestAlter;
  fs::recursive_directory_iterator it(wurzel, fs::directory_options::skip_permission_denied, ec), ende;
  if (ec) {
    log::line(log::kFehler, "Schreibreste in " + wurzel.string() + ": " + ec.message());
    return weg;
  }
  for (; it != ende; it.increment(ec)) {
    if (ec) {
      log::line(log::kFehler, "Schreibreste in " + wurzel.string() + ": " + ec.message());
      break;
    }
    std::error_code e2;
    if (!it->is_regular_file(e2) || !schreibrest(it->path().filename().string())) continue;
    const auto zeit = fs::last_write_time(it->path(), e2);
    if (e2) continue;
    if (zeit > grenze) {
      if (juengsterRest && (!*juengsterRest || zeit > **juengsterRest)) *juengsterRest = zeit;
      continue;
    }
    fs::remove(it->path(), e2);
    if (e2) {
      log::line(log::kFehler, "Schreibrest " + it->path().string() + " nicht entfernt: " + e2.message());
      continue;
    }
    weg.push_back(basis + fs::relative(it->path(), wurzel, e2).generic_string());
  }
  return weg;
}

std::string SanitizeFilename(std::string_view name) {
  std::string t;
  for (char c : name)
    if (c != '\0' && c != '\\' && c != '/') t += c;
  std::string ohnePunktlaeufe;
  for (char c : t)
    if (!(c == '.' && !ohnePunktlaeufe.empty() && ohnePunktlaeufe.back() == '.')) ohnePunktlaeufe += c;
  const auto start = ohnePunktlaeufe.find_first_not_of('.');
  std::string out;
  if (start != std::string::npos) {
    const std::string_view rest = std::string_view(ohnePunktlaeufe).substr(start);
    for (size_t i = 0; i < rest.size();) {
      const unsigned char c = static_cast<unsigned char>(rest[i]);
      if (c < 0x80) {
        out += (std::isalnum(c) || c == '.' || c == '_' || c == '-') ? char(c) : '_';
        ++i;
      } else {
        nextRune(rest, i);  // one code point, or one byte that starts none
        out += '_';
      }
    }
  }
  if (out.empty()) return "datei_" + std::to_string(uhr::jetztSekunden());
  if (out.size() > 180) {
    const auto punkt = out.rfind('.');
    std::string endung = punkt == std::string::npos ? "" : out.substr(punkt);
    std::string stamm = punkt == std::string::npos ? out : out.substr(0, punkt);
    out = stamm.substr(0, 150) + endung;
  }
  return out;
}

namespace {

std::string namensteil(std::string_view roh, bool striche) {
  // Umlauts written out, not lost: "Krüger" stays readable as "Krueger".
  const std::string text = asciiUmschrift(roh);
  std::string out;
  bool lauf = false;
  for (unsigned char c : text) {
    if ((c < 0x80 && std::isalnum(c)) || (striche && (c == '_' || c == '-'))) {
      out += char(c);
      lauf = false;
    } else if (!lauf) {
      out += '_';
      lauf = true;
    }
  }
  const auto von = out.find_first_not_of('_');
  if (von == std::string::npos) return "";
  return out.substr(von, out.find_last_not_of('_') - von + 1);
}

}  // namespace

std::string SanitizeDocumentNumber(std::string_view nummer) { return namensteil(nummer, true); }
std::string SanitizeFilenamePart(std::string_view text) { return namensteil(text, false); }

}  // namespace kh::uploadpath
