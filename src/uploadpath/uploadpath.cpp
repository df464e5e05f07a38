#include "uploadpath/uploadpath.h"
#include "common/error.h"
#include "common/uhr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <ctime>
#include <system_error>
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

Resolver::Resolver(fs::path dir) : dir_(std::move(dir)) {}

fs::path Resolver::operator()(std::string_view stored) {
  std::string s;
  s.reserve(stored.size());
  for (char c : stored) {
    if (c == '\0') continue;
    s.push_back(c == '\\' ? '/' : c);
  }
  std::string cleaned = cleanRooted(s);
  if (cleaned.empty() || cleaned == "uploads") return dir_;
  std::string_view rest = cleaned;
  if (rest.starts_with("uploads/")) rest.remove_prefix(8);
  fs::path relative = fs::path(std::string(rest));
  fs::path joined = (dir_ / relative).lexically_normal();
  if (!staysInside(relative)) return dir_;
  return joined;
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

void Schreiben(const fs::path& dir, std::string_view stored, std::string_view bytes) {
  const fs::path ziel = Resolve(dir, stored);
  if (ziel == Resolve(dir, "")) throw Error("ungültiger Ablagepfad");
  const fs::path ordner = ziel.parent_path();
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (ec) throw Error("Ordner " + ordner.string() + " nicht angelegt: " + ec.message());
  fs::permissions(ordner, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  ec);
  std::string tmp = (ordner / ("." + ziel.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw Error("Datei in " + ordner.string() + " nicht angelegt: " + std::strerror(errno));
  std::string fehler;
  for (size_t off = 0; off < bytes.size() && fehler.empty();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fehler = std::strerror(errno);
    else off += size_t(n);
  }
  if (fehler.empty() && ::fchmod(fd, 0644) != 0) fehler = std::strerror(errno);
  if (fehler.empty() && ::fsync(fd) != 0) fehler = std::strerror(errno);
  if (::close(fd) != 0 && fehler.empty()) fehler = std::strerror(errno);
  if (fehler.empty() && ::rename(tmp.c_str(), ziel.c_str()) != 0) fehler = std::strerror(errno);
  if (!fehler.empty()) {
    ::unlink(tmp.c_str());
    throw Error("Datei " + ziel.string() + " nicht geschrieben: " + fehler);
  }
  // The rename itself reaches the disk with the folder.
  const int dfd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace kh::uploadpath
