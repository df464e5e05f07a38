/*
 * Turns request bodies and query strings into form values and uploaded files. The content type
 * picks the route: URL-encoded bodies are collected and parsed in one go, multipart bodies are
 * streamed part by part through a sliding buffer. The multipart route runs the ordinary one first,
 * so query values are present in both cases. A body can be read only once, so each route remembers
 * its outcome and repeats a failure to later callers. Many errors are held back until the values
 * are merged, so a handler can still show what the user entered.
 */
#include "httpd/form.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/error.h"
#include "common/strings.h"
#include "common/tempdatei.h"
#include "common/utf8.h"
#include "httpd/helpers.h"
#include "httpd/koerper.h"

namespace kh::httpd {

namespace {

constexpr int64_t kMaxFormSize = 10 << 20;        // URL-encoded bodies
constexpr int64_t kMaxValueExtra = 10 << 20;      // non-file values beyond maxMemory
// Like the header limits below, this counts over the whole form, not per part.
constexpr int kMaxParts = 1000;
constexpr int64_t kMaxPartHeaderBytes = 10 << 20;
constexpr int kMaxHeaderLines = 10000;

void skipSpace(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
}

// Returns an empty view and leaves s alone when no token starts here, so callers must test for
// empty. The view points into the caller's text.
std::string_view consumeToken(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && isTokenChar((unsigned char)s[i])) ++i;
  auto t = s.substr(0, i);
  s.remove_prefix(i);
  return t;
}

// A token or a quoted string; nullopt when neither.
std::optional<std::string> consumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s[0] != '"') {
    auto t = consumeToken(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // A backslash makes the next character literal, so an escaped quote does not end the string.
    if (c == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  return std::nullopt;
}

// Expects charset'language'text, as in utf-8''Best%C3%A4tigung.pdf: the text before the first
// quote is the charset, the language is skipped, and the rest is percent-decoded. Other charsets
// give nullopt.
std::optional<std::string> decode2231(std::string_view v) {
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string charset = toLower(v.substr(0, a));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return unescape(v.substr(b + 1), false);
}

}  // namespace

// Also used for Content-Disposition, which is why a type without a slash, such as form-data, is
// accepted. A malformed parameter makes the whole header fail, not just that parameter.
std::optional<MediaType> parseMediaType(std::string_view v) {
  MediaType mt;
  size_t semi = v.find(';');
  mt.type = toLower(trim(v.substr(0, semi)));
  {
    std::string_view t = mt.type;
    auto major = consumeToken(t);
    if (major.empty()) return std::nullopt;
    if (!t.empty()) {
      if (t[0] != '/') return std::nullopt;
      t.remove_prefix(1);
      auto minor = consumeToken(t);
      if (minor.empty() || !t.empty()) return std::nullopt;
    }
  }
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  std::map<std::string, std::string> simple, extended;
  std::map<std::string, std::map<int, std::string>> continued;
  for (;;) {
    skipSpace(rest);
    if (rest.empty()) break;
    if (rest[0] != ';') return std::nullopt;
    rest.remove_prefix(1);
    skipSpace(rest);
    if (rest.empty()) break;  // a trailing semicolon is tolerated
    std::string key = toLower(consumeToken(rest));
    if (key.empty()) return std::nullopt;
    skipSpace(rest);
    if (rest.empty() || rest[0] != '=') return std::nullopt;
    rest.remove_prefix(1);
    skipSpace(rest);
    auto val = consumeValue(rest);
    if (!val) return std::nullopt;
    size_t star = key.find('*');
    if (star == std::string::npos) {
      if (simple.count(key)) return std::nullopt;
      simple[key] = *val;
    } else if (star == key.size() - 1) {
      // An extended value that cannot be decoded is left out, so a plain parameter of the same
      // name still counts.
      auto d = decode2231(*val);
      if (d) extended[key.substr(0, star)] = *d;
    } else {
      // name*0, name*1 ... (plain continuations)
      std::string base = key.substr(0, star);
      std::string idx = key.substr(star + 1);
      if (!idx.empty() && idx.back() == '*') idx.pop_back();
      char* end = nullptr;
      long n = std::strtol(idx.c_str(), &end, 10);
      if (idx.empty() || *end || n < 0 || n > 1000) return std::nullopt;
      continued[base][int(n)] = *val;
    }
  }
  mt.params = simple;
  for (auto& [k, parts] : continued) {
    std::string joined;
    int want = 0;
    // The map sorts the pieces by number, so their order in the header does not matter. Joining
    // stops at the first gap: of pieces 0, 1 and 3, only 0 and 1 are used.
    for (auto& [i, p] : parts) {
      if (i != want++) break;
      joined += p;
    }
    mt.params[k] = joined;
  }
  // Written last, so an extended value beats a continued one, and both beat the plain one.
  for (auto& [k, v2] : extended) mt.params[k] = v2;
  return mt;
}

// Keeps what follows the last slash or backslash, since clients may send a full path:
// C:\Scans\a.pdf becomes a.pdf. A name that ends up empty or is a dot entry becomes datei, so the
// result is never empty.
std::string uploadDateiname(std::string_view raw) {
  size_t cut = raw.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? raw : raw.substr(cut + 1);
  std::string out;
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7f) out.push_back(char(c));
  out = trim(out);
  if (out.empty() || out == "." || out == "..") return "datei";
  return out;
}

// ---------------------------------------------------------------- multipart

namespace {

// Reads a multipart body through a buffer in which everything before pos_ is consumed. Calls must
// follow a fixed order: start, then afterDelimiter, and while that is true, line up to the empty
// line, then body, then afterDelimiter again. Both start and body leave pos_ just behind a
// delimiter.
class MultipartReader {
 public:
  MultipartReader(BodyReader& body, std::string_view boundary) : body_(body) {
    delim_ = "\r\n--" + std::string(boundary);
    buf_ = "\r\n";  // lets the first delimiter match at the start of the body
    // The two bytes put into the buffer are not part of the body, so the base starts two before
    // the reader's position; once they are consumed, stelle is right.
    basis_ = body.position() - int64_t(buf_.size());
  }

  // Where in the body the next byte to consume stands.
  int64_t stelle() const { return basis_ + int64_t(pos_); }

  // Skips the preamble up to the first delimiter; false for an empty body
  // without any delimiter.
  void start() {
    for (;;) {
      size_t k = buf_.find(delim_, pos_);
      if (k != std::string::npos) {
        pos_ = k + delim_.size();
        return;
      }
      // keep the tail that may hold the start of the delimiter
      if (buf_.size() - pos_ > delim_.size()) pos_ = buf_.size() - delim_.size();
      compact();
      if (!fill()) throw Error("mehrteiliges Formular: unerwartetes Ende");
    }
  }

  // After a delimiter: true when another part follows, false at the end.
  bool afterDelimiter() {
    need(2);
    // Two dashes close the form; whatever the body holds after them is not read.
    if (buf_.compare(pos_, 2, "--") == 0) {
      pos_ += 2;
      return false;
    }
    // transport padding, then the line end
    for (;;) {
      need(1);
      char c = buf_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
        continue;
      }
      if (c == '\n') {
        ++pos_;
        return true;
      }
      if (c == '\r') {
        need(2);
        if (buf_[pos_ + 1] == '\n') {
          pos_ += 2;
          return true;
        }
      }
      throw Error("mehrteiliges Formular: nächster Teil erwartet");
    }
  }

  // Reads a header line without its line end.
  std::string line(int64_t& budget) {
    for (;;) {
      size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        size_t len = nl - pos_;
        budget -= int64_t(len);
        // The budget belongs to the caller and shrinks from line to line, so it bounds the headers
        // of all parts together.
        if (budget < 0) throw Error("mehrteiliges Formular: zu groß");
        std::string l = buf_.substr(pos_, len);
        pos_ = nl + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
      }
      // Without this check a header line that never ends would be buffered in full before its
      // length was known.
      if (int64_t(buf_.size() - pos_) > budget) throw Error("mehrteiliges Formular: zu groß");
      compact();
      if (!fill()) throw Error("mehrteiliges Formular: unerwartetes Ende");
    }
  }

  // Delivers the part's body in pieces to sink; stops at the delimiter.
  template <class Sink>
  void body(Sink&& sink) {
    for (;;) {
      size_t k = buf_.find(delim_, pos_);
      if (k != std::string::npos) {
        if (k > pos_) sink(std::string_view(buf_).substr(pos_, k - pos_));
        pos_ = k + delim_.size();
        return;
      }
      // The last bytes may be the beginning of a delimiter, so as many as the delimiter is long
      // are held back. With the boundary abc the delimiter has 7 bytes: of 100 unread bytes
      // without a match, 93 go to the sink. The view handed over is valid only during that call,
      // because the buffer moves afterwards.
      size_t safe = buf_.size() - pos_ > delim_.size() ? buf_.size() - delim_.size() : pos_;
      if (safe > pos_) {
        sink(std::string_view(buf_).substr(pos_, safe - pos_));
        pos_ = safe;
      }
      compact();
      if (!fill()) throw Error("mehrteiliges Formular: unerwartetes Ende");
    }
  }

 private:
  void need(size_t n) {
    while (buf_.size() - pos_ < n) {
      compact();
      if (!fill()) throw Error("mehrteiliges Formular: unerwartetes Ende");
    }
  }
  // basis_ grows by what pos_ loses, so stelle gives the same result before and after.
  void compact() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      basis_ += int64_t(pos_);
      pos_ = 0;
    }
  }
  bool fill() {
    char tmp[65536];
    size_t n = body_.read(tmp, sizeof tmp);
    if (n == 0) return false;
    buf_.append(tmp, n);
    return true;
  }

  BodyReader& body_;
  std::string delim_;
  std::string buf_;
  size_t pos_ = 0;
  int64_t basis_ = 0;  // the body's position of buf_[0]
};

std::pair<std::string, std::string> splitHeaderLine(const std::string& l) {
  size_t colon = l.find(':');
  // The quoted line is cut to 80 characters, so the message stays short however long the header
  // is.
  if (colon == std::string::npos || colon == 0) throw Error("fehlerhafte Kopfzeile eines Formularteils: " + l.substr(0, 80));
  std::string name = l.substr(0, colon);
  for (unsigned char c : name)
    if (!isTokenChar(c)) throw Error("fehlerhafte Kopfzeile eines Formularteils: ungültiger Feldname");
  return {name, trim(std::string_view(l).substr(colon + 1))};
}

// Removes its file on destruction unless keep was called, so an upload that breaks off leaves
// nothing behind.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& dir) {
    tempdatei::Datei d = tempdatei::anlegen("multipart-", {}, dir);
    fd_ = d.fd;
    path_ = d.pfad;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  void write(std::string_view d) { tempdatei::schreiben(fd_, d, "mehrteiliges Formular: temporäre Datei"); }
  // From here on, removing the file is up to whoever holds the path.
  std::filesystem::path keep() {
    ::close(fd_);
    fd_ = -1;
    kept_ = true;
    return path_;
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace

std::unique_ptr<MultipartForm> readMultipartForm(BodyReader& body, std::string_view boundary, int64_t maxMemory,
                                                 const std::filesystem::path& tempDir) {
  if (boundary.empty() || boundary.size() > 200) throw Error("mehrteiliges Formular: Trennzeichen fehlt oder ist zu lang");
  // Only a body that says it lost file contents marks them: a client's own
  // part header of that name means nothing.
  const std::string koerperVerloren = body.verloren();
  // A body kept whole keeps its files where they are: no second copy.
  const std::shared_ptr<const KoerperAblage> ablage = body.ablage();
  auto form = std::make_unique<MultipartForm>();
  MultipartReader rd(body, boundary);
  // Memory shared by the files of the form; a negative limit counts as 0, so any file with content
  // goes to disk. Values have a budget of their own, this amount plus 10 MiB: for 20971520 that is
  // 31457280 bytes.
  int64_t fileMemory = maxMemory < 0 ? 0 : maxMemory;
  int64_t valueBudget = fileMemory + kMaxValueExtra;
  int64_t headerBudget = kMaxPartHeaderBytes;
  int headerLines = 0;
  int parts = 0;
  rd.start();
  while (rd.afterDelimiter()) {
    if (++parts > kMaxParts) throw Error("mehrteiliges Formular: zu groß");
    std::vector<std::pair<std::string, std::string>> lines;
    for (;;) {
      std::string l = rd.line(headerBudget);
      if (l.empty()) break;
      if (++headerLines > kMaxHeaderLines) throw Error("mehrteiliges Formular: zu groß");
      if ((l[0] == ' ' || l[0] == '\t') && !lines.empty()) {
        lines.back().second += " " + trim(l);  // folded continuation
        continue;
      }
      lines.push_back(splitHeaderLine(l));
    }
    Header h;
    for (auto& [n, v] : lines) h.add(n, v);
    std::string name, filename;
    bool hasFilename = false;
    if (auto cd = parseMediaType(h.get("Content-Disposition")); cd && cd->type == "form-data") {
      name = cd->params.count("name") ? cd->params["name"] : "";
      auto fn = cd->params.find("filename");
      // An empty file name, as browsers send for a file field left blank, does not make a file;
      // the part is read as a text value.
      if (fn != cd->params.end() && !fn->second.empty()) {
        hasFilename = true;
        filename = uploadDateiname(fn->second);
      }
    }
    if (name.empty()) {
      // Even a part without a name must be read through, because the next afterDelimiter expects
      // to stand behind a delimiter.
      rd.body([](std::string_view) {});
      continue;
    }
    if (!hasFilename) {
      std::string value;
      rd.body([&](std::string_view d) {
        valueBudget -= int64_t(d.size());
        if (valueBudget < 0) throw Error("mehrteiliges Formular: zu groß");
        value.append(d);
      });
      form->value[name].push_back(std::move(value));
      continue;
    }
    FileHeader fh;
    fh.filename = filename;
    fh.header = h;
    // A file whose content the body could not keep on its way in (the
    // temporary folder full): only its name came.
    if (!koerperVerloren.empty() && !h.get(detail::kVerlorenKopf).empty()) {
      fh.verloren = true;
      // The marker is taken off again, so it does not show among the headers the client sent.
      fh.header.del(detail::kVerlorenKopf);
      if (form->verloren.empty()) form->verloren = koerperVerloren;
      rd.body([](std::string_view) {});
      form->file[name].push_back(std::move(fh));
      continue;
    }
    if (ablage) {
      fh.ablage = ablage;
      // Must be taken before the content is read: now it is the position of the first content
      // byte, afterwards it would lie behind the delimiter. The shared pointer keeps the store
      // alive as long as the file entry.
      fh.offset = rd.stelle();
      rd.body([&](std::string_view d) { fh.size += int64_t(d.size()); });
      form->file[name].push_back(std::move(fh));
      continue;
    }
    std::unique_ptr<TempFile> tmp;
    rd.body([&](std::string_view d) {
      if (fh.verloren) return;  // the rest of a file that found no room goes
      fh.size += int64_t(d.size());
      try {
        // Counts the piece at hand too. With 100 bytes left and two pieces of 60, the first stays
        // in memory; the second makes it 120, so the temporary file gets the stored 60 and then
        // the new 60.
        if (!tmp && fh.size > fileMemory) {
          tmp = std::make_unique<TempFile>(tempDir);
          tmp->write(fh.content);
          fh.content.clear();
          fh.content.shrink_to_fit();
        }
        if (tmp)
          tmp->write(d);
        else
          fh.content.append(d);
      } catch (const SpeicherVoll& e) {
        // The form is read on, so that its values and the names of its
        // files reach the answer that asks for them again.
        fh.verloren = true;
        fh.size = 0;
        fh.content.clear();
        // Deletes the partly written file, which gives its room back.
        tmp.reset();
        if (form->verloren.empty()) form->verloren = e.detail();
      }
    });
    if (tmp) {
      fh.tempFile = tmp->keep();
    } else if (!fh.verloren) {
      // Only files kept in memory use up the budget; after a large file went to disk, a small one
      // may still fit.
      fileMemory -= fh.size;
    }
    form->file[name].push_back(std::move(fh));
  }
  return form;
}

// ---------------------------------------------------------------- Request

namespace {
// Lets the multipart reader draw on the request itself. It holds a reference, so it must not
// outlive the request; without an attached reader there is no store and the position is 0.
struct RequestBodyReader : BodyReader {
  Request& r;
  explicit RequestBodyReader(Request& req) : r(req) {}
  size_t read(char* buf, size_t n) override { return r.readBody(buf, n); }
  std::string verloren() const override { return r.unvollstaendig(); }
  std::shared_ptr<const KoerperAblage> ablage() const override {
    return r.bodyReader() ? r.bodyReader()->ablage() : nullptr;
  }
  int64_t position() const override { return r.bodyReader() ? r.bodyReader()->position() : 0; }
};

bool methodHasForm(const std::string& m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

// Every text of a form is checked when it arrives, so that nothing stored
// from it later fails to print: bytes that are no UTF-8 empty the value and
// refuse the form (the first such field is named); noncharacters and
// control characters are dropped (see eingabeText).
void formTexteBereinigen(Values& v, std::string& fehler) {
  for (auto& [name, werte] : v)
    for (auto& x : werte) {
      if (auto t = eingabeText(x)) {
        x = std::move(*t);
        continue;
      }
      x.clear();
      // Filled only while empty, so calls that pass the same string keep the first message. The
      // field name is checked as well before it is quoted, with a question mark in its place if it
      // is unusable.
      if (fehler.empty())
        fehler = "Das Feld „" + eingabeText(name).value_or("?") +
                 "“ enthält Zeichen, die kein gültiges UTF-8 sind. Bitte den Text neu eingeben.";
    }
}
}  // namespace

void Request::parseForm() {
  // A body is read once: whoever asks after a failed read gets that
  // failure again, never the empty or partial form it left.
  if (formParsed) {
    if (formFehler_) std::rethrow_exception(formFehler_);
    return;
  }
  // Set before reading, so a failed attempt counts as done and is not started again on a body
  // already used up.
  formParsed = true;
  try {
    formLesen();
  } catch (const std::exception&) {
    formFehler_ = std::current_exception();
    throw;
  }
}

// A multipart body is left untouched here for multipartLesen. Syntax errors are collected and
// thrown at the end, so the query values still reach form; a body that is too large or incomplete
// throws at once.
void Request::formLesen() {
  std::string err;
  if (hasBody() && methodHasForm(method)) {
    std::string ct = header.get("Content-Type");
    if (ct.empty()) ct = "application/octet-stream";
    auto mt = parseMediaType(ct);
    if (!mt) {
      err = "mime: invalid media parameter";
    } else if (mt->type == "application/x-www-form-urlencoded") {
      std::string data;
      char buf[16384];
      for (;;) {
        size_t n = readBody(buf, sizeof buf);
        if (n == 0) break;
        data.append(buf, n);
        // Checked after each block, so the text exceeds the limit by at most one buffer before it
        // is refused.
        if (int64_t(data.size()) > kMaxFormSize) throw Error("Formular zu groß");
      }
      // what a full temporary folder left of the body is no form
      if (const std::string verloren = unvollstaendig(); !verloren.empty())
        throw SpeicherVoll("Anfrage: " + verloren, true);
      bool ok = true;
      postForm = parseQuery(data, &ok);
      if (!ok) err = "ungültige Formulardaten";
    }
  }
  std::string textFehler;
  formTexteBereinigen(postForm, textFehler);
  // Starts as a copy of the body's values and gets the query values appended, so for a name found
  // in both, the body's value comes first.
  form = postForm;
  bool ok = true;
  Values q = parseQuery(rawQuery, &ok);
  if (!ok && err.empty()) err = "ungültige Anfrageparameter";
  formTexteBereinigen(q, textFehler);
  for (auto& [k, vs] : q)
    for (auto& v : vs) form[k].push_back(v);
  if (!err.empty()) throw Error(err);
  if (!textFehler.empty()) throw Invalid(textFehler);
}

// The first call decides: a later one with another maxMemory gets the same form or the same error.
void Request::parseMultipartForm(int64_t maxMemory) {
  if (multipartGelesen_) {
    if (multipartFehler_) std::rethrow_exception(multipartFehler_);
    return;
  }
  multipartGelesen_ = true;
  try {
    multipartLesen(maxMemory);
  } catch (const std::exception&) {
    multipartFehler_ = std::current_exception();
    throw;
  }
}

void Request::multipartLesen(int64_t maxMemory) {
  std::exception_ptr parseErr;
  try {
    // A failure here must not stop the multipart body from being read; it is kept and thrown once
    // the values are merged.
    parseForm();
  } catch (const std::exception&) {
    parseErr = std::current_exception();
  }
  auto mt = parseMediaType(header.get("Content-Type"));
  if (!mt || mt->type != "multipart/form-data") throw Error("Die Anfrage ist kein mehrteiliges Formular (multipart/form-data)");
  auto b = mt->params.find("boundary");
  if (b == mt->params.end() || b->second.empty()) throw Error("Content-Type ohne Trennzeichen (boundary) des Formulars");
  if (!hasBody()) throw Error("Formularinhalt fehlt");
  RequestBodyReader rb(*this);
  multipartForm = readMultipartForm(rb, b->second, maxMemory);
  std::string textFehler;
  formTexteBereinigen(multipartForm->value, textFehler);
  for (auto& [k, vs] : multipartForm->value)
    for (auto& v : vs) {
      form[k].push_back(v);
      postForm[k].push_back(v);
    }
  // Thrown last and in this order: the form or query error, then unusable text, then files that
  // found no room. By now values and file names are in place, so a handler catching the error can
  // still use them.
  if (parseErr) std::rethrow_exception(parseErr);
  if (!textFehler.empty()) throw Invalid(textFehler);
  if (!multipartForm->verloren.empty()) throw SpeicherVoll("Anfrage: " + multipartForm->verloren, true);
}

// ---------------------------------------------------------------- helpers

void parseAnyFormMax(Request* r, int64_t maxMemory) {
  if (!r) return;
  auto mt = parseMediaType(r->header.get("Content-Type"));
  // The prefix sends every multipart type to the strict route, so multipart/mixed is refused with
  // an error and not taken for a form without values.
  if (mt && startsWith(mt->type, "multipart/")) {
    r->parseMultipartForm(maxMemory);
  } else {
    r->parseForm();
  }
}

void parseAnyForm(Request* r) { parseAnyFormMax(r, kStandardFormSpeicher); }

namespace {
class CappedReader : public BodyReader {
 public:
  CappedReader(std::unique_ptr<BodyReader> inner, int64_t max) : inner_(std::move(inner)), left_(max) {}
  size_t read(char* buf, size_t n) override {
    // At the limit one more byte is tried, to tell a body of exactly the allowed length from a
    // longer one. With a limit of 10, a body of 10 bytes ends normally and one of 11 throws.
    if (left_ <= 0) {
      char probe;
      if (inner_->read(&probe, 1) == 0) return 0;
      throw Error("Anfrageinhalt zu groß");
    }
    size_t k = inner_->read(buf, size_t(std::min<int64_t>(int64_t(n), left_)));
    left_ -= int64_t(k);
    return k;
  }
  std::string verloren() const override { return inner_->verloren(); }
  std::shared_ptr<const KoerperAblage> ablage() const override { return inner_->ablage(); }
  int64_t position() const override { return inner_->position(); }

 private:
  std::unique_ptr<BodyReader> inner_;
  int64_t left_;
};
}  // namespace

std::unique_ptr<BodyReader> begrenzterLeser(std::unique_ptr<BodyReader> inner, int64_t max) {
  return std::make_unique<CappedReader>(std::move(inner), max);
}

void eingangsrechnungFormular(Response&, Request& r) {
  // The limit must be in place before parsing, since the body is read just once. The reader is
  // taken out of the request, wrapped and put back, with 102 MiB for the whole body and 20 MiB as
  // the memory limit for its files.
  if (r.hasBody()) r.setBody(begrenzterLeser(r.takeBody(), 106954752));
  parseAnyFormMax(&r, 20971520);
}

}  // namespace kh::httpd
