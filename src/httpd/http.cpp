/*
 * Models HTTP requests and responses apart from the connection that carries them. A Request takes
 * its body from a BodyReader piece by piece and parses query and form fields when they are first
 * asked for; an uploaded file may lie in memory, in a temporary file or in a kept body, and
 * FileHeader hides which. A Response collects output up to a limit, then passes the head once
 * through commit() and the body to a ResponseSink, until finish() closes it. newRequest and
 * ResponseRecorder supply both ends without a network. The rest decodes targets and queries and
 * converts dates.
 */
#include "httpd/http.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/error.h"
#include "common/strings.h"

namespace kh::httpd {

namespace {


// -1 marks a character that is no hexadecimal digit, which unescape turns into a refusal.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HTTP gives 1xx, 204 and 304 answers no body. commit() and the write methods ask here, so that
// head and body agree.
bool bodyAllowed(int status) {
  return !(status < 200 || status == 204 || status == 304);
}

// Content type for a body whose handler set none: enough to keep browsers
// from guessing (every answer carries nosniff anyway).
std::string guessType(std::string_view body) {
  // White space in front is skipped, so markup that begins with a line break still counts as HTML.
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  if (i < body.size() && body[i] == '<') return "text/html; charset=utf-8";
  // Looks at the first 512 bytes at most. Bytes from 0x80 on pass, so UTF-8 text stays text; a 0
  // byte makes the body binary.
  for (unsigned char c : body.substr(0, 512)) {
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != 0x1b) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// Lets a Response run its usual course, with status, buffering and finish, while nothing is sent
// anywhere.
class DiscardSink : public ResponseSink {
 public:
  void sendHead(int, const Header&, std::optional<int64_t>) override {}
  void sendBody(std::string_view) override {}
  void finish() override {}
};

}  // namespace

// ---------------------------------------------------------------- Header

std::string Header::get(std::string_view name) const {
  // The first field of that name wins. A missing field and an empty one both give "", so has() is
  // needed to tell them apart.
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) return v;
  return {};
}

std::vector<std::string> Header::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) out.push_back(v);
  return out;
}

bool Header::has(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalFold(f.first, name)) return true;
  return false;
}

// Leaves exactly one field of that name, however many there were, and puts it at the end.
void Header::set(std::string_view name, std::string_view value) {
  del(name);
  add(name, value);
}

void Header::add(std::string_view name, std::string_view value) {
  // Room for the fields of a usual answer at once.
  if (fields_.empty()) fields_.reserve(16);
  auto& f = fields_.emplace_back(std::string(name), std::string(value));
  // No line break may ever reach the wire through a header value.
  if (value.find('\r') != std::string_view::npos || value.find('\n') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    // Replaced one for one, so the length stays the same: a CR LF pair becomes two spaces.
    for (char& c : f.second)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
}

void Header::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return equalFold(f.first, name); });
}

// ---------------------------------------------------------------- files

namespace {

// Reads a range of a kept body as a stream, a piece at a time.
class AblageStrom : public std::streambuf {
 public:
  AblageStrom(std::shared_ptr<const KoerperAblage> a, int64_t off, int64_t n)
      : a_(std::move(a)), anfang_(off), laenge_(n) {}

 protected:
  int_type underflow() override {
    // Unread bytes must be handed out before the buffer is filled again, or they would be lost.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const int64_t rest = laenge_ - stelle_;
    if (rest <= 0) return traits_type::eof();
    // Asks for no more than the rest of the range, so a reader cannot run into the bytes that
    // follow the file in the kept body.
    const size_t k = a_->lesenAb(anfang_ + stelle_, buf_, size_t(std::min<int64_t>(rest, sizeof buf_)));
    // Nothing read although the range goes on: an end-of-file here would pass for a shorter file.
    // std::istream catches the exception and sets badbit, and the mask set in AblageIStream throws
    // it on to the reader.
    if (k == 0) throw Error("Upload: der Anfrageinhalt endet vor dem Ende der Datei");
    setg(buf_, buf_, buf_ + k);
    stelle_ += int64_t(k);
    return traits_type::to_int_type(*gptr());
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // stelle_ is already at the end of the buffered piece, so the unread bytes are taken off.
    // After 100 bytes read from a filled buffer of 65536 this gives 65536 - 65436 = 100.
    const int64_t jetzt = stelle_ - int64_t(egptr() - gptr());
    const int64_t ziel = dir == std::ios_base::beg ? off : dir == std::ios_base::cur ? jetzt + off : laenge_ + off;
    // The end itself is a valid place; the next read there reports end of file.
    if (ziel < 0 || ziel > laenge_) return pos_type(off_type(-1));
    // Empties the buffer, so the next read fetches from the new place. This also happens when a
    // caller merely asks for the position.
    setg(buf_, buf_, buf_);
    stelle_ = ziel;
    return pos_type(ziel);
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode m) override { return seekoff(off_type(p), std::ios_base::beg, m); }

 private:
  // Shared ownership keeps the body alive as long as a stream reads from it, even if the request
  // is gone.
  std::shared_ptr<const KoerperAblage> a_;
  // anfang_ and laenge_ fix the range within the kept body. stelle_ counts from anfang_ and stays
  // between 0 and laenge_; it marks the end of what was fetched, not of what was read.
  int64_t anfang_, laenge_, stelle_ = 0;
  char buf_[65536];
};

class AblageIStream : public std::istream {
 public:
  AblageIStream(std::shared_ptr<const KoerperAblage> a, int64_t off, int64_t n)
      : std::istream(nullptr), sb_(std::move(a), off, n) {
    // The base class is built before sb_ and so starts with a null buffer, which sets badbit.
    // rdbuf clears that state; setting the exception mask before it would throw at once.
    rdbuf(&sb_);
    // a spool that cannot be read is an error, never a short file
    exceptions(std::ios::badbit);
  }

 private:
  AblageStrom sb_;
};

// Thrown by open(), read() and kopf(), so a file whose content was lost is never taken for an
// empty one.
SpeicherVoll inhaltVerloren(const std::string& filename) {
  return SpeicherVoll("Anfrage: der Inhalt von „" + filename + "“ konnte nicht aufbewahrt werden (temporärer Ordner voll)",
                      true);
}

}  // namespace

// Every call gives a new stream at the start of the file, owned by the caller. The order of the
// tests matters: a lost file is refused before any source is tried, and a kept body comes before
// content and tempFile.
std::unique_ptr<std::istream> FileHeader::open() const {
  if (verloren) throw inhaltVerloren(filename);
  if (ablage) return std::make_unique<AblageIStream>(ablage, offset, size);
  if (tempFile.empty()) return std::make_unique<std::istringstream>(content);
  // The temporary file is removed together with its MultipartForm, so it has to be opened while
  // the form still exists.
  auto in = std::make_unique<std::ifstream>(tempFile, std::ios::binary);
  if (!*in) throw Error("Upload-Datei nicht lesbar: " + tempFile.string());
  return in;
}

std::string FileHeader::read() const {
  if (verloren) throw inhaltVerloren(filename);
  if (tempFile.empty() && !ablage) return content;
  return kopf(size_t(size));
}

std::string FileHeader::kopf(size_t n) const {
  if (verloren) throw inhaltVerloren(filename);
  if (tempFile.empty() && !ablage) return content.substr(0, n);
  // Limited to the file's size, so a large n does not reserve memory for bytes that do not exist.
  std::string out(std::min<size_t>(n, size_t(size)), '\0');
  if (ablage) {
    // lesenAb may deliver less than asked for, so reading goes on until the buffer is full; 0
    // bytes before that is an error.
    for (size_t got = 0; got < out.size();) {
      const size_t k = ablage->lesenAb(offset + int64_t(got), out.data() + got, out.size() - got);
      if (k == 0) throw Error("Upload: der Anfrageinhalt endet vor dem Ende der Datei");
      got += k;
    }
    return out;
  }
  auto in = open();
  in->read(out.data(), std::streamsize(out.size()));
  // If the file holds less than its recorded size, the result is cut to what was read and not
  // padded with zero bytes.
  out.resize(size_t(in->gcount()));
  return out;
}

MultipartForm::~MultipartForm() {
  for (auto& [_, files] : file)
    for (auto& f : files)
      if (!f.tempFile.empty()) {
        // The variant with an error code does not throw for a file that cannot be removed, which a
        // destructor must not do. A file that is already gone is no error either.
        std::error_code ec;
        std::filesystem::remove(f.tempFile, ec);
      }
}

// ---------------------------------------------------------------- Request

Request::Request() = default;
Request::~Request() = default;

// An empty text means nothing was lost. A loss noted in the parsed form is reported before one in
// the body.
std::string Request::unvollstaendig() const {
  if (multipartForm && !multipartForm->verloren.empty()) return multipartForm->verloren;
  return body_ ? body_->verloren() : std::string();
}

size_t Request::readBody(char* buf, size_t n) {
  // Returning 0 means the end of the body. Without a body the hook below is not called.
  if (!body_ || n == 0) return 0;
  if (beforeFirstRead) {
    // The hook is taken out and cleared before it runs, so it is not called again when it throws
    // or reads the body itself.
    auto f = std::move(beforeFirstRead);
    beforeFirstRead = nullptr;
    f();
  }
  return body_->read(buf, n);
}

std::string Request::readAll(int64_t max) {
  std::string out;
  char buf[16384];
  for (;;) {
    size_t n = readBody(buf, sizeof buf);
    if (n == 0) break;
    // Checked before appending, so out never grows beyond max; a body of exactly max bytes is
    // accepted. What was read up to the exception is gone from the body.
    if (int64_t(out.size() + n) > max) throw Error("Anfrageinhalt zu groß");
    out.append(buf, n);
  }
  return out;
}

// Afterwards the request has no body: readBody returns 0 until setBody gives it a new one.
std::unique_ptr<BodyReader> Request::takeBody() { return std::move(body_); }
void Request::setBody(std::unique_ptr<BodyReader> body) { body_ = std::move(body); }

const Values& Request::query() {
  // Parsed once and kept, so a change to rawQuery after the first call has no effect on the
  // result.
  if (!query_) query_ = parseQuery(rawQuery);
  return *query_;
}

std::string Request::formValue(std::string_view name) {
  // formParsed alone is not enough for a multipart request: while multipartForm is missing, the
  // multipart parser still has to be tried.
  if (!formParsed || (!multipartForm && startsWith(toLower(header.get("Content-Type")), "multipart/"))) {
    try {
      if (startsWith(toLower(trim(header.get("Content-Type"))), "multipart/"))
        parseMultipartForm(32 << 20);
      else
        parseForm();
    } catch (const std::exception&) {
      // A body that cannot be parsed gives no values here; a handler that
      // must tell the difference calls parseAnyForm and answers 400.
    }
  }
  auto it = form.find(std::string(name));
  // The first of several values is returned. A missing name and an empty value look the same to
  // the caller.
  return it == form.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string Request::postFormValue(std::string_view name) {
  // Called for its side effect of parsing the form; the value it returns is not needed.
  formValue(name);
  auto it = postForm.find(std::string(name));
  return it == postForm.end() || it->second.empty() ? std::string() : it->second.front();
}

const FileHeader* Request::formFile(std::string_view name) {
  if (!multipartForm) {
    try {
      parseMultipartForm(32 << 20);
    } catch (const std::exception&) {
      // a body that is no readable form holds no file; the handler reports it missing
      return nullptr;
    }
  }
  if (!multipartForm) return nullptr;
  auto it = multipartForm->file.find(std::string(name));
  if (it == multipartForm->file.end() || it->second.empty()) return nullptr;
  // Points into multipartForm, so it must not be used after the form or the request is gone.
  return &it->second.front();
}

std::string Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues_)
    if (k == name) return v;
  return {};
}

// The whole text must be a number that fits: "+12" gives 12, while "", "12x" and an overflow give
// nothing. Unlike atoiOder, zero and negative numbers pass.
std::optional<int64_t> Request::pathInt(std::string_view name) const {
  const std::string t = pathValue(name);
  std::string_view s = t;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

void Request::setPathValue(std::string name, std::string value) {
  // An existing name is overwritten in place, so a name occurs once and pathValue finds the latest
  // value.
  for (auto& [k, v] : pathValues_)
    if (k == name) {
      v = std::move(value);
      return;
    }
  pathValues_.emplace_back(std::move(name), std::move(value));
}

void Request::setValue(const std::string& key, std::any value) { values_[key] = std::move(value); }

// nullptr means the key is not set. The pointer leads into values_, so a later setValue with the
// same key changes what it shows.
const std::any* Request::value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- Response

namespace {
// 65536 bytes. An answer up to this size is sent in one go with its length; a larger one is passed
// on while it is written.
constexpr size_t kBufferLimit = 64 * 1024;
}

// The sink is not owned here and must outlive the Response. With head set, body bytes are counted
// but not sent.
Response::Response(ResponseSink* sink, bool head) : sink_(sink), head_(head) {}
Response::~Response() = default;

std::unique_ptr<Response> Response::discarding() {
  auto sink = std::make_unique<DiscardSink>();
  // The raw pointer stays valid when the unique_ptr moves into own_, because the sink itself does
  // not move.
  auto r = std::make_unique<Response>(sink.get());
  r->own_ = std::move(sink);
  return r;
}

void Response::writeHeader(int status) {
  // The first status stands and later calls are ignored, even if nothing has been sent yet.
  if (status_ != 0) return;
  if (status < 100 || status > 999) throw Error("ungültiger HTTP-Status " + std::to_string(status));
  status_ = status;
}

// Passes status, fields and length to the sink, once per answer. final says that buffer_ holds the
// complete body; otherwise more is to follow and its size is unknown.
void Response::commit(bool final) {
  committed_ = true;
  bool laenge = false, kodierung = false, typ = false;
  for (const auto& [k, v] : header_.fields()) {
    laenge = laenge || equalFold(k, "Content-Length");
    kodierung = kodierung || equalFold(k, "Transfer-Encoding");
    typ = typ || equalFold(k, "Content-Type");
  }
  const bool mitKoerper = bodyAllowed(status_);
  // The header goes out as the handler left it unless a field must be
  // taken out or added: then a copy, so that header() still reads as set.
  std::optional<Header> kopie;
  // Every use of kopie below depends on one of these three conditions. Another change to the
  // fields needs its condition here too, or an empty optional would be dereferenced.
  if (laenge || kodierung || (mitKoerper && !typ && !buffer_.empty())) kopie = header_;
  std::optional<int64_t> length;
  if (laenge) {
    std::string declared = trim(kopie->get("Content-Length"));
    kopie->del("Content-Length");
    // The length travels to the sink as a number and not as a field. Text that is no plain number
    // from 0 up, such as "12x", is dropped as if none had been declared.
    if (!declared.empty()) {
      char* end = nullptr;
      long long v = std::strtoll(declared.c_str(), &end, 10);
      if (end && *end == '\0' && v >= 0) length = v;
    }
  }
  if (kodierung) kopie->del("Transfer-Encoding");
  if (mitKoerper) {
    if (!typ && !buffer_.empty()) kopie->set("Content-Type", guessType(buffer_));
    // A declared length takes precedence over the counted one. An empty complete body gets the
    // length 0, while an early commit leaves the length open.
    if (final && !length) length = int64_t(buffer_.size());
  } else {
    // A status without a body drops the declared length and whatever was buffered.
    length.reset();
    buffer_.clear();
  }
  sink_->sendHead(status_, kopie ? *kopie : header_, length);
}

void Response::write(std::string_view data) {
  if (finished_) throw Error("http: Antwort bereits abgeschlossen");
  if (status_ == 0) writeHeader(200);
  // Counts what the handler wrote, including bytes that are then not sent, as for HEAD or 304.
  written_ += int64_t(data.size());
  if (!bodyAllowed(status_)) return;
  if (!committed_) {
    // Exactly 65536 bytes in total still fit; one more sends the head and ends the buffering for
    // this answer.
    if (buffer_.size() + data.size() <= kBufferLimit) {
      buffer_.append(data);
      return;
    }
    // buffer_ must still be full here, since commit() guesses the type from it. Then the buffered
    // bytes go out, and the new data after them, to keep the order.
    commit(false);
    if (!head_ && !buffer_.empty()) sink_->sendBody(buffer_);
    buffer_.clear();
  }
  if (!head_ && !data.empty()) sink_->sendBody(data);
}

void Response::writeOwned(std::string&& data) {
  // The string can be taken over without a copy as long as nothing has been written before it and
  // it fits the buffer. In every other case write() does the work, including the error after
  // finish().
  if (finished_ || committed_ || !buffer_.empty() || data.size() > kBufferLimit) return write(std::string_view(data));
  if (status_ == 0) writeHeader(200);
  written_ += int64_t(data.size());
  if (bodyAllowed(status_)) buffer_ = std::move(data);
}

void Response::flush() {
  if (finished_) return;
  if (status_ == 0) writeHeader(200);
  if (!committed_) {
    // Sent as not final, so the sink learns no length unless the handler declared one. From here
    // on writes go straight to the sink, and a further flush has nothing to do.
    commit(false);
    if (!head_ && !buffer_.empty()) sink_->sendBody(buffer_);
    buffer_.clear();
  }
}

void Response::finish() {
  // A second call does nothing, so the sink is closed once.
  if (finished_) return;
  if (status_ == 0) writeHeader(200);
  if (!committed_) {
    // Nothing has left yet, so the buffer is the whole body and its size becomes the length.
    commit(true);
    if (!head_ && !buffer_.empty()) sink_->sendBodyOwned(std::move(buffer_));
    buffer_.clear();
  }
  // Set before the sink is closed: if that throws, another finish() does not repeat it.
  finished_ = true;
  sink_->finish();
}

// ---------------------------------------------------------------- Recorder

struct ResponseRecorder::Sink : ResponseSink {
  int code = 0;
  Header header;
  std::string body;
  bool done = false;
  void sendHead(int status, const Header& h, std::optional<int64_t> len) override {
    code = status;
    header = h;
    // commit() takes the length out of the fields, so it is put back here for sentHeader() to
    // show.
    if (len) header.set("Content-Length", std::to_string(*len));
  }
  void sendBody(std::string_view d) override { body.append(d); }
  void sendBodyOwned(std::string&& d) override {
    if (body.empty()) {
      body = std::move(d);
    } else {
      body.append(d);
    }
  }
  void finish() override { done = true; }
};

ResponseRecorder::ResponseRecorder(bool head) : ResponseRecorder(std::make_unique<Sink>(), head) {}
// The base class is initialised before rec_, so s.get() is read while s still owns the sink.
ResponseRecorder::ResponseRecorder(std::unique_ptr<Sink> s, bool head) : Response(s.get(), head), rec_(std::move(s)) {}
ResponseRecorder::~ResponseRecorder() = default;
int ResponseRecorder::code() const { return rec_->code; }
const Header& ResponseRecorder::sentHeader() const { return rec_->header; }
const std::string& ResponseRecorder::body() const { return rec_->body; }
bool ResponseRecorder::finished() const { return rec_->done; }

// ---------------------------------------------------------------- URLs

std::optional<std::string> unescape(std::string_view s, bool plusAsSpace) {
  // Most names and values of a form have nothing to decode.
  if (s.find_first_of(plusAsSpace ? "%+" : "%") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two digits must follow: in "a%2" the '%' is at 1 and the size is 3, so i + 2 is past the
      // end.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%C3" gives 12 * 16 + 3 = 195. The decoded byte is not examined again, so "%2541" becomes
      // "%41" and not "A".
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      // Forms and queries write a space as '+'; in a path, decoded with plusAsSpace false, the '+'
      // stays.
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The counterpart of unescape with plusAsSpace: a space becomes '+', and a real '+' becomes %2B so
// that it survives the way back.
std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// A faulty pair is left out and reported through ok, while the others still count: "a=1&b=%zz&c"
// gives a with "1" and c with "", and ok is false.
Values parseQuery(std::string_view q, bool* ok) {
  Values v;
  // The entry used last, or end() before the first. Inserting into the map leaves it valid.
  Values::iterator zuletzt = v.end();
  if (ok) *ok = true;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    // A semicolon is neither a separator nor data here; the whole pair is refused. It has to be
    // written as %3B.
    if (pair.find(';') != std::string_view::npos) {
      if (ok) *ok = false;
      continue;
    }
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    auto val = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !val) {
      if (ok) *ok = false;
      continue;
    }
    // A form names its fields mostly in ascending order (a price form's
    // ep_<id> of one bill): a name that belongs just after the one before
    // goes there without a search through tens of thousands.
    const auto nach = zuletzt == v.end() ? v.end() : std::next(zuletzt);
    // Both comparisons are strict, so the key is certainly new and belongs between the two
    // neighbours. For "a=1&c=2&b=3", c goes directly behind a, while b is smaller than c and is
    // searched for. A repeated name also takes the search and gets a further value.
    if (zuletzt != v.end() && zuletzt->first < *key && (nach == v.end() || *key < nach->first))
      zuletzt = v.emplace_hint(nach, std::move(*key), std::vector<std::string>());
    else
      zuletzt = v.try_emplace(std::move(*key)).first;
    zuletzt->second.push_back(std::move(*val));
  }
  return v;
}

// Returns false for a target that cannot be read. By then target, and possibly rawQuery, have been
// changed, but path and rawPath have not.
bool setTarget(Request& r, std::string_view target) {
  r.target = std::string(target);
  if (target == "*") {
    r.path = r.rawPath = "*";
    return true;
  }
  // Absolute form ("http://host/path") as proxies send it.
  if (!target.empty() && target[0] != '/') {
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return false;
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  // Split before decoding, so an escaped question mark stays in the path: "/a%3Fb" gives the path
  // "/a?b" and no query.
  size_t qm = target.find('?');
  std::string_view p = target.substr(0, qm);
  r.rawQuery = qm == std::string_view::npos ? std::string() : std::string(target.substr(qm + 1));
  auto decoded = unescape(p, false);
  if (!decoded) return false;
  r.rawPath = std::string(p);
  r.path = *decoded;
  if (r.path.empty()) r.path = "/";
  return true;
}

std::unique_ptr<Request> newRequest(std::string_view method, std::string_view target, std::string body) {
  auto r = std::make_unique<Request>();
  r->method = std::string(method);
  if (!setTarget(*r, target)) throw Error("ungültiges Anfrageziel: " + std::string(target));
  r->host = "example.com";
  r->header.set("Host", r->host);
  r->remoteAddr = "192.0.2.1:1234";
  // These methods get a reader even for an empty body, with a contentLength of 0; other methods
  // get one when there is something to read.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    struct StringBody : BodyReader {
      std::string data;
      size_t pos = 0;
      size_t read(char* buf, size_t n) override {
        // Gives at most what is left. At the end that is 0, which readers take as the end of the
        // body.
        size_t k = std::min(n, data.size() - pos);
        std::memcpy(buf, data.data() + pos, k);
        pos += k;
        return k;
      }
    };
    auto b = std::make_unique<StringBody>();
    // Must come before the move below, after which body no longer tells its size.
    r->contentLength = int64_t(body.size());
    b->data = std::move(body);
    r->setBody(std::move(b));
  }
  return r;
}

// ---------------------------------------------------------------- status, dates

std::string_view statusText(int s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    // A code that is not listed gives an empty text and no error.
    default: return "";
  }
}

namespace {
// The order follows std::tm, where tm_wday 0 is Sunday and tm_mon 0 is January; monthIndex returns
// positions in the same list. HTTP dates need these English names whatever the locale.
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i)
    if (m == kMonths[i]) return i;
  return -1;
}
}  // namespace

std::string httpDate(int64_t t) {
  // Every answer carries the current date: format it once per second.
  thread_local int64_t cachedAt = -1;
  // One copy per thread, so no lock is needed.
  thread_local std::string cached;
  if (t == cachedAt) return cached;
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  cachedAt = t;
  cached = buf;
  return cached;
}

std::optional<int64_t> parseHTTPDate(std::string_view s) {
  std::string str(s);
  std::tm tm{};
  // The widths in the patterns below leave room for the terminator: three characters in mon and
  // zone, at most fifteen in wd.
  char wd[16] = {}, mon[4] = {}, zone[4] = {};
  int day = 0, year = 0, h = 0, mi = 0, se = 0;
  // %n stores how many characters were used and is not counted in sscanf's result. Comparing it
  // with the length refuses text after the date.
  int n = 0;
  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
  if (std::sscanf(str.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s%n", wd, &day, mon, &year, &h, &mi, &se, zone, &n) == 8 &&
      size_t(n) == str.size() && std::string_view(zone) == "GMT") {
  } else if (std::sscanf(str.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", wd, &day, mon, &year, &h, &mi, &se,
                         zone, &n) == 8 &&
             size_t(n) == str.size() && std::string_view(zone) == "GMT") {
    // The older form has a two-digit year: 94 means 1994, and 69 means 2069.
    year += year < 70 ? 2000 : 1900;
  } else if (std::sscanf(str.c_str(), "%3s %3s %d %2d:%2d:%2d %4d%n", wd, mon, &day, &h, &mi, &se, &year, &n) == 7 &&
             size_t(n) == str.size()) {
  } else {
    return std::nullopt;
  }
  int m = monthIndex(mon);
  // Second 60 is allowed for a leap second; timegm carries it into the next minute.
  if (m < 0 || day < 1 || day > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm reads the fields as UTC, where mktime would apply the local time zone. "Sun, 06 Nov
  // 1994 08:49:37 GMT" gives tm_year 94, tm_mon 10 and the result 784111777.
  return int64_t(timegm(&tm));
}

}  // namespace kh::httpd
