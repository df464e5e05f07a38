/*
 * Delivers stored content over HTTP, from a file or from memory. The content is opened first, then
 * the delivery headers go on the response, then preconditions, ranges and body are worked out.
 * That order matters, because the serving step reads Content-Type and Etag back from the response.
 * Whole bodies, single ranges and multipart ranges share one copy loop over a seekable source.
 * Problems found before the body become 404, 412 or 416, while a read error during the body is
 * thrown.
 */
#include "httpd/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "common/error.h"
#include "common/strings.h"
#include "httpd/helpers.h"

namespace kh::httpd {

size_t TextInhalt::read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

DateiInhalt::~DateiInhalt() {
  if (fd_ >= 0) ::close(fd_);
}

void DateiInhalt::seek(int64_t pos) {
  if (::lseek(fd_, off_t(pos), SEEK_SET) < 0) throw Error(std::string("seek: ") + std::strerror(errno));
}

// May return fewer bytes than asked for, and 0 at the end of the file; a call interrupted by a
// signal is repeated, not reported.
size_t DateiInhalt::read(char* buf, size_t n) {
  for (;;) {
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return size_t(k);
    if (errno != EINTR) throw Error(std::string("read: ") + std::strerror(errno));
  }
}

std::unique_ptr<DateiInhalt> dateiOeffnen(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a named pipe must not hang the request.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Error("open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  // Checked on the open descriptor, not on the path, so the file examined is the one that gets
  // read. A directory or a pipe opens without error and is turned away here, with the same text as
  // a missing file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("open " + path.string() + ": " + std::strerror(ENOENT));
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  // The object takes over the descriptor and closes it. Size and time are those of this moment;
  // the time is cut to whole seconds, the resolution of HTTP dates, so that equality tests against
  // a header date can succeed.
  return std::make_unique<DateiInhalt>(fd, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec));
}

namespace {

struct Typ {
  const char* typ;
  bool inlineErlaubt;
};

// Keys are lower case and include the dot, so the extension must be lowered before the lookup. An
// extension not listed here is delivered as application/octet-stream and as a download.
const std::map<std::string, Typ>& endungen() {
  static const std::map<std::string, Typ> m = {
      {".pdf", {"application/pdf", true}},
      {".jpg", {"image/jpeg", true}},
      {".jpeg", {"image/jpeg", true}},
      {".png", {"image/png", true}},
      {".gif", {"image/gif", true}},
      {".webp", {"image/webp", true}},
      {".txt", {"text/plain; charset=utf-8", true}},
      {".csv", {"text/csv; charset=utf-8", false}},
      {".xml", {"application/xml", false}},
      {".zip", {"application/zip", false}},
      {".eml", {"message/rfc822", false}},
      {".zpl", {"text/plain; charset=utf-8", true}},
  };
  return m;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

}  // namespace

std::string dispositionKopf(std::string_view art, std::string_view name) {
  // Control characters go first, so no line break from a file name reaches the header in either of
  // the two forms below.
  std::string clean;
  for (unsigned char c : name)
    if (c >= 32 && c != 127) clean.push_back(char(c));
  if (!isToken(art)) return std::string(art);
  std::string out = toLower(art) + "; ";
  bool needsEncoding = false;
  for (unsigned char c : clean)
    if (c > '~') needsEncoding = true;
  if (needsEncoding) {
    static const char* hex = "0123456789ABCDEF";
    out += "filename*=utf-8''";
    for (unsigned char c : clean) {
      // The three exceptions are token characters with a meaning of their own in an extended
      // value, so they are escaped as well. Escaping works byte by byte: ä, in UTF-8 C3 A4,
      // becomes %C3%A4.
      if (isTokenChar(c) && c != '*' && c != '\'' && c != '%') {
        out.push_back(char(c));
      } else {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
    return out;
  }
  // Always a quoted string, whatever the name: one form for every name.
  out += "filename=\"";
  for (char c : clean) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void dateiKopfSetzen(Response& w, std::string_view name, bool inlineGewuenscht) {
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  size_t slash = n.find_last_of('/');
  if (slash != std::string::npos) n = n.substr(slash + 1);
  n = trim(n);
  if (n.empty() || n == "." || n == "/") n = "datei";
  std::string ext;
  if (size_t dot = n.find_last_of('.'); dot != std::string::npos) ext = toLower(n.substr(dot));
  std::string typ = "application/octet-stream";
  bool inl = false;
  if (auto it = endungen().find(ext); !ext.empty() && it != endungen().end()) {
    typ = it->second.typ;
    inl = inlineGewuenscht && it->second.inlineErlaubt;
    // XML wanted inline goes out as plain text, so the browser shows its source and does not
    // interpret it; as a download it keeps application/xml.
    if (ext == ".xml" && inlineGewuenscht) {
      typ = "text/plain; charset=utf-8";
      inl = true;
    }
  }
  auto& h = w.header();
  h.set("Content-Type", typ);
  h.set("X-Content-Type-Options", "nosniff");
  if (typ != "application/pdf")
    h.set("Content-Security-Policy", "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; sandbox");
  h.set("Content-Disposition", dispositionKopf(inl ? "inline" : "attachment", n));
}

// ---------------------------------------------------------------- serving

namespace {

struct Range {
  int64_t start, length;
  std::string contentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// Parses a Range header (RFC 9110 14.1.2). Throws with the reason.
struct RangeError {
  std::string msg;
};

// An empty header gives an empty list, which means the whole content. Ranges starting past the end
// are skipped while another one remains: for 10 bytes, bytes=10-,0-1 yields just 0-1, but
// bytes=10- alone throws. Bad syntax throws at once, whatever else the list holds.
std::vector<Range> parseRange(std::string_view s, int64_t size) {
  std::vector<Range> out;
  if (s.empty()) return out;
  constexpr std::string_view b = "bytes=";
  if (!startsWith(s, b)) throw RangeError{"ungültiger Bereich"};
  bool noOverlap = false;
  for (auto& part : split(s.substr(b.size()), ',')) {
    std::string ra = trim(part);
    if (ra.empty()) continue;
    size_t dash = ra.find('-');
    if (dash == std::string::npos) throw RangeError{"ungültiger Bereich"};
    std::string st = trim(std::string_view(ra).substr(0, dash)), en = trim(std::string_view(ra).substr(dash + 1));
    auto num = [](const std::string& t, int64_t& v) {
      // Up to 18 digits fit an int64_t, so stoll cannot overflow here.
      if (t.empty() || t.size() > 18) return false;
      for (char c : t)
        if (c < '0' || c > '9') return false;
      v = std::stoll(t);
      return true;
    };
    Range r{};
    if (st.empty()) {
      // suffix range: the last n bytes
      int64_t n;
      if (en.empty() || !num(en, n)) throw RangeError{"ungültiger Bereich"};
      if (n == 0) {
        noOverlap = true;
        continue;
      }
      // A suffix longer than the content means all of it; bytes=-3 of 10 bytes gives start 7 and
      // length 3.
      if (n > size) n = size;
      r.start = size - n;
      r.length = size - r.start;
    } else {
      int64_t i;
      if (!num(st, i)) throw RangeError{"ungültiger Bereich"};
      if (i >= size) {
        noOverlap = true;
        continue;
      }
      r.start = i;
      if (en.empty()) {
        r.length = size - i;
      } else {
        int64_t e;
        if (!num(en, e) || i > e) throw RangeError{"ungültiger Bereich"};
        if (e >= size) e = size - 1;
        r.length = e - i + 1;
      }
    }
    out.push_back(r);
  }
  if (noOverlap && out.empty()) throw RangeError{"ungültiger Bereich: außerhalb der Datei"};
  return out;
}

// Sends exactly n bytes or throws. The Content-Length is already announced by then, so a file that
// shrank after it was opened must not end as a normal, shorter body.
void copyN(Response& w, Inhalt& in, int64_t start, int64_t n) {
  in.seek(start);
  // one buffer per worker thread instead of one allocation per response
  thread_local std::unique_ptr<char[]> buf(new char[256 * 1024]);
  while (n > 0) {
    size_t k = in.read(buf.get(), size_t(std::min<int64_t>(n, 256 * 1024)));
    if (k == 0) throw Error("Datei kürzer als erwartet");
    w.write(std::string_view(buf.get(), k));
    n -= int64_t(k);
  }
}

// none means the header is absent or unusable and decides nothing; yes lets the request go on; no
// ends it, with 412 or 304 depending on which check asked.
enum class Cond { none, yes, no };

Cond checkIfUnmodifiedSince(Request& r, std::optional<int64_t> mod) {
  std::string ius = r.header.get("If-Unmodified-Since");
  if (ius.empty() || !mod || *mod <= 0) return Cond::none;
  auto t = parseHTTPDate(ius);
  if (!t) return Cond::none;
  return *mod <= *t ? Cond::yes : Cond::no;
}

Cond checkIfModifiedSince(Request& r, std::optional<int64_t> mod) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::none;
  std::string ims = r.header.get("If-Modified-Since");
  if (ims.empty() || !mod || *mod <= 0) return Cond::none;
  auto t = parseHTTPDate(ims);
  if (!t) return Cond::none;
  return *mod <= *t ? Cond::no : Cond::yes;
}

// Strong comparison of entity tags ("*" matches any existing one).
bool etagListMatches(std::string_view list, std::string_view etag, bool weak) {
  if (etag.empty()) return false;
  // With weak set, W/"a" and "a" count as equal, which is what If-None-Match uses; without it, a
  // tag marked W/ on either side is passed over, as for If-Match and If-Range.
  auto strip = [&](std::string_view t) {
    if (weak && startsWith(t, "W/")) t.remove_prefix(2);
    return t;
  };
  for (auto& e : split(list, ',')) {
    std::string t = trim(e);
    if (t == "*") return true;
    if (!weak && (startsWith(t, "W/") || startsWith(etag, "W/"))) continue;
    if (strip(t) == strip(etag)) return true;
  }
  return false;
}

void writeNotModified(Response& w) {
  auto& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  if (h.has("Etag")) h.del("Last-Modified");
  w.writeHeader(304);
}

}  // namespace

// An Etag counts only if it is on the response before this call. Tag conditions take precedence
// over dates: If-Unmodified-Since is looked at only without If-Match, If-Modified-Since only
// without If-None-Match.
void serveContent(Response& w, Request& r, Inhalt& in, std::optional<int64_t> mod) {
  if (mod && *mod > 0) w.header().set("Last-Modified", httpDate(*mod));
  std::string etag = w.header().get("Etag");
  // preconditions
  std::string im = r.header.get("If-Match");
  Cond c = Cond::none;
  if (!im.empty()) c = etagListMatches(im, etag, false) ? Cond::yes : Cond::no;
  else c = checkIfUnmodifiedSince(r, mod);
  if (c == Cond::no) {
    w.writeHeader(412);
    return;
  }
  std::string inm = r.header.get("If-None-Match");
  if (!inm.empty()) {
    if (etagListMatches(inm, etag, true)) {
      if (r.method == "GET" || r.method == "HEAD") {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return;
    }
  } else if (checkIfModifiedSince(r, mod) == Cond::no) {
    writeNotModified(w);
    return;
  }
  std::string rangeHeader = r.header.get("Range");
  if (!rangeHeader.empty()) {
    std::string ir = r.header.get("If-Range");
    if (!ir.empty()) {
      bool ok = false;
      // If-Range keeps a client from joining pieces of two versions: a tag must match strongly, a
      // date must equal the modification time to the second. Otherwise the Range header is dropped
      // and the whole content goes out with 200.
      if (startsWith(ir, "\"") || startsWith(ir, "W/")) {
        ok = !etag.empty() && etagListMatches(ir, etag, false);
      } else if (auto t = parseHTTPDate(ir); t && mod) {
        ok = *t == *mod;
      }
      if (!ok) rangeHeader.clear();
    }
    if (r.method != "GET" && r.method != "HEAD") rangeHeader.clear();
  }

  int64_t size = in.size();
  std::vector<Range> ranges;
  try {
    ranges = parseRange(rangeHeader, size);
  } catch (const RangeError& e) {
    w.header().set("Content-Range", "bytes */" + std::to_string(size));
    httpError(w, e.msg, 416);
    return;
  }
  int64_t sum = 0;
  for (auto& rg : ranges) sum += rg.length;
  if (sum > size) ranges.clear();  // asking for more than the whole: send it whole

  auto& h = w.header();
  h.set("Accept-Ranges", "bytes");
  if (ranges.size() == 1) {
    h.set("Content-Range", ranges[0].contentRange(size));
    h.set("Content-Length", std::to_string(ranges[0].length));
    w.writeHeader(206);
    if (r.method != "HEAD") copyN(w, in, ranges[0].start, ranges[0].length);
    return;
  }
  if (ranges.size() > 1) {
    std::random_device rd;
    char boundary[33];
    std::snprintf(boundary, sizeof boundary, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    std::string ctype = h.get("Content-Type");
    // The part headers are built before anything is sent, because the Content-Length covers them,
    // the data and the closing boundary. The original Content-Type is read before it is
    // overwritten, since the parts repeat it.
    std::vector<std::string> heads;
    int64_t total = 0;
    for (auto& rg : ranges) {
      std::string p = "\r\n--" + std::string(boundary) + "\r\n";
      if (!ctype.empty()) p += "Content-Type: " + ctype + "\r\n";
      p += "Content-Range: " + rg.contentRange(size) + "\r\n\r\n";
      total += int64_t(p.size()) + rg.length;
      heads.push_back(std::move(p));
    }
    std::string tail = "\r\n--" + std::string(boundary) + "--\r\n";
    total += int64_t(tail.size());
    h.set("Content-Type", "multipart/byteranges; boundary=" + std::string(boundary));
    h.set("Content-Length", std::to_string(total));
    w.writeHeader(206);
    if (r.method == "HEAD") return;
    for (size_t i = 0; i < ranges.size(); ++i) {
      w.write(heads[i]);
      copyN(w, in, ranges[i].start, ranges[i].length);
    }
    w.write(tail);
    return;
  }
  h.set("Content-Length", std::to_string(size));
  w.writeHeader(200);
  if (r.method != "HEAD") copyN(w, in, 0, size);
}

void gespeicherteDateiAusliefern(Response& w, Request& r, const std::filesystem::path& path, std::string_view name,
                                 bool inlineGewuenscht) {
  std::unique_ptr<DateiInhalt> f;
  try {
    // Opened before any delivery header is set, so a 404 is not labelled as a download of the
    // stored file.
    f = dateiOeffnen(path);
  } catch (const Error&) {
    // a stored file that cannot be opened is answered as not found
    httpError(w, "404 page not found", 404);
    return;
  }
  dateiKopfSetzen(w, name, inlineGewuenscht);
  serveContent(w, r, *f, f->mtime());
}

// The content stays with the caller and must outlive the call. Without modTime no Last-Modified is
// added, If-Modified-Since and If-Unmodified-Since are ignored, and a date in If-Range drops the
// range.
void gespeicherteDateiAusliefernAus(Response& w, Request& r, Inhalt& inhalt, std::string_view name,
                                    bool inlineGewuenscht, std::optional<int64_t> modTime) {
  dateiKopfSetzen(w, name, inlineGewuenscht);
  serveContent(w, r, inhalt, modTime);
}

}  // namespace kh::httpd
