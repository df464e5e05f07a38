#pragma once
// The request and response types every page handler works with. The
// protocol engines (HTTP/1.1, HTTP/2) stay behind these types, so that no
// network library reaches the rest of the code.
#include <any>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh::httpd {

// Header fields with case-insensitive names; a name may occur several times
// (Set-Cookie). Order of insertion is kept.
class Header {
 public:
  // First value of the field, or "" when absent.
  std::string get(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of the field.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  size_t size() const { return fields_.size(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Values of a form or query: each name with its values in order.
using Values = std::map<std::string, std::vector<std::string>>;

// A body kept whole where it arrived (in memory and in the spool file of
// the connection), read by position. Reads from several threads at once
// are safe.
class KoerperAblage {
 public:
  virtual ~KoerperAblage() = default;
  // Reads up to n bytes from offset off of the body; 0 at its end.
  // Throws kh::Error when the spool cannot be read.
  virtual size_t lesenAb(int64_t off, char* buf, size_t n) const = 0;
};

// Reads a request body piece by piece.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to n bytes into buf; 0 means the body has ended. Throws
  // kh::Error when the body cannot be read (connection lost, size limit).
  virtual size_t read(char* buf, size_t n) = 0;
  // Why parts of the body could not be kept as they came (the files of a
  // form, when the temporary folder is full): what is read then is the
  // body without their contents. Empty for a whole body.
  virtual std::string verloren() const { return {}; }
  // The body kept whole, when it is (nullptr when it is read once, as it
  // comes), and where in it the next read begins: the file parts of a form
  // then stay where they are instead of being copied once more.
  virtual std::shared_ptr<const KoerperAblage> ablage() const { return nullptr; }
  virtual int64_t position() const { return 0; }
};

// A file part of a multipart form. Where the body is kept whole (as every
// body the server receives is), the part is a range of it: an upload takes
// its size in the temporary folder once. A body read as it comes keeps a
// part in memory up to the limit of the parse and in a temporary file
// beyond it, removed when the request ends.
struct FileHeader {
  std::string filename;  // as sent by the browser; never a path to use as is
  Header header;         // the part's own header fields
  int64_t size = 0;
  std::string content;              // when held in memory
  std::filesystem::path tempFile;   // when written to disk
  // when a range of the kept body: from offset, size bytes
  std::shared_ptr<const KoerperAblage> ablage;
  int64_t offset = 0;
  // Its content could not be kept (a full temporary folder): only its
  // name came through, to be asked for again.
  bool verloren = false;

  bool inMemory() const { return tempFile.empty() && !ablage; }
  // The whole content; a lost content throws kh::SpeicherVoll.
  std::string read() const;
  // The content to read piece by piece, from wherever it is.
  std::unique_ptr<std::istream> open() const;
  // Its first n bytes (fewer when it is shorter).
  std::string kopf(size_t n) const;
};

struct MultipartForm {
  Values value;
  std::map<std::string, std::vector<FileHeader>> file;
  // Why file contents were lost (empty when none was).
  std::string verloren;
  ~MultipartForm();  // removes the temporary files
};

class Request {
 public:
  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string method;      // "GET", "POST", ...
  std::string target;      // the request target as sent ("/a%20b?x=1")
  std::string path;        // decoded path ("/a b")
  std::string rawPath;     // path as sent, without query
  std::string rawQuery;    // text after "?", without "#"
  std::string proto = "HTTP/1.1";
  Header header;
  std::string host;        // Host header or :authority
  std::string remoteAddr;  // "ip:port" of the peer
  int64_t contentLength = -1;  // -1: not declared (chunked or HTTP/2 without length)
  bool tls = false;

  // --- body ---
  bool hasBody() const { return body_ != nullptr; }
  // Reads up to n bytes of the body (0: end or no body).
  size_t readBody(char* buf, size_t n);
  // Reads the rest of the body; throws kh::Error past max bytes.
  std::string readAll(int64_t max);
  // The body reader as it is now, for reading by position (nullptr: none).
  const BodyReader* bodyReader() const { return body_.get(); }
  // Replaces the body reader (used by middlewares that limit or wrap it).
  std::unique_ptr<BodyReader> takeBody();
  void setBody(std::unique_ptr<BodyReader> body);

  // --- query, form ---
  // Values of the URL query (parsed on first use; bad escapes are skipped).
  const Values& query();
  // Parses the URL-encoded body (POST, PUT, PATCH) and the query into form
  // and postForm; once per request. Throws kh::Error on a malformed body,
  // kh::SpeicherVoll on one a full temporary folder cut; every later call
  // throws the same again.
  void parseForm();
  // Parses a multipart body with at most maxMemory bytes of file parts held
  // in memory; once per request. Throws kh::Error; kh::SpeicherVoll when
  // the contents of its files could not be kept, after its values and the
  // names of its files are in place (for the answer that keeps them). Every
  // later call throws the same again.
  void parseMultipartForm(int64_t maxMemory);
  // Why parts of the body were lost on the way in (empty when none were):
  // the answer is then the full disk's, never a form without its files.
  std::string unvollstaendig() const;
  // First value of the form field (query and body), parsing the form with
  // 32 MiB in memory when needed; "" when absent or unreadable.
  std::string formValue(std::string_view name);
  // First value of a body field only.
  std::string postFormValue(std::string_view name);
  // The first file of the multipart field, or nullptr.
  const FileHeader* formFile(std::string_view name);

  Values form;       // body values first, then query values
  Values postForm;   // body values only
  std::unique_ptr<MultipartForm> multipartForm;  // set once a multipart body was read
  bool formParsed = false;

  // --- routing, context ---
  std::string pathValue(std::string_view name) const;
  // A path value read as a decimal integer (an optional sign, digits,
  // nothing else, within 64 bits): the record id of "/users/{id}/edit".
  std::optional<int64_t> pathInt(std::string_view name) const;
  void setPathValue(std::string name, std::string value);
  // Values that middlewares attach to the request (the signed-in user ...).
  void setValue(const std::string& key, std::any value);
  const std::any* value(const std::string& key) const;

  // Called by the protocol engine the first time the handler reads the body
  // (sends "100 Continue" where the client waits for it).
  std::function<void()> beforeFirstRead;

 private:
  void formLesen();
  void multipartLesen(int64_t maxMemory);
  // how the reads of the body ended: a failure stays one for every reader
  std::exception_ptr formFehler_, multipartFehler_;
  bool multipartGelesen_ = false;
  std::unique_ptr<BodyReader> body_;
  std::optional<Values> query_;
  std::vector<std::pair<std::string, std::string>> pathValues_;
  std::map<std::string, std::any> values_;
};

// Where a response goes: implemented by the protocol engines and by the
// in-memory recorder.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Sends the status line and header. contentLength is the exact body
  // length when known, otherwise the body is streamed until finish().
  virtual void sendHead(int status, const Header& header, std::optional<int64_t> contentLength) = 0;
  virtual void sendBody(std::string_view data) = 0;
  // The whole rest of the body handed over at once; a sink that keeps the
  // bytes may take them without copying.
  virtual void sendBodyOwned(std::string&& data) { sendBody(data); }
  virtual void finish() = 0;
};

class Response {
 public:
  // head: the answer to a HEAD request (body bytes are dropped).
  explicit Response(ResponseSink* sink, bool head = false);
  virtual ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  Header& header() { return header_; }
  // Sends the status with the header as it is now; later header changes are
  // lost. Only the first call counts.
  void writeHeader(int status);
  // Writes body bytes (implies writeHeader(200)). Throws kh::Error when the
  // client has gone away.
  void write(std::string_view data);
  // The same for a body handed over whole: kept without copying while it
  // fits the buffer.
  void writeOwned(std::string&& data);
  // Sends what is buffered so far.
  void flush();
  // Ends the response (the engines call it after the handler).
  void finish();

  bool headerWritten() const { return status_ != 0; }
  int status() const { return status_; }
  int64_t bytesWritten() const { return written_; }
  bool isHead() const { return head_; }
  // The Set-Cookie lines written so far.
  std::vector<std::string> setCookieLines() const { return header_.values("Set-Cookie"); }

  // A response that sends nothing anywhere; its header stays readable (the
  // session code uses it to collect cookies).
  static std::unique_ptr<Response> discarding();

 private:
  void commit(bool final);
  ResponseSink* sink_;
  bool head_;
  Header header_;
  int status_ = 0;
  bool committed_ = false;
  bool finished_ = false;
  std::string buffer_;
  int64_t written_ = 0;
  std::unique_ptr<ResponseSink> own_;
};

// A response held in memory, for tests and internal sub-requests.
class ResponseRecorder : public Response {
 public:
  explicit ResponseRecorder(bool head = false);
  ~ResponseRecorder() override;
  int code() const;
  const Header& sentHeader() const;
  const std::string& body() const;
  bool finished() const;

 private:
  struct Sink;
  std::unique_ptr<Sink> rec_;
  ResponseRecorder(std::unique_ptr<Sink> s, bool head);
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler)>;

// Fills a request for tests and internal calls: method, target (path and
// query, parsed like the engines do) and body.
std::unique_ptr<Request> newRequest(std::string_view method, std::string_view target,
                                    std::string body = {});

// Splits and decodes a request target into the request's path fields;
// false when the target is malformed.
bool setTarget(Request& r, std::string_view target);

// Percent-decoding; plusAsSpace for form values. nullopt on a bad escape.
std::optional<std::string> unescape(std::string_view s, bool plusAsSpace);
// Percent-encoding of a query value (space as "+").
std::string queryEscape(std::string_view s);
// Parses "a=1&b=2"; a malformed pair is skipped and reported through ok.
Values parseQuery(std::string_view q, bool* ok = nullptr);

// Reason phrase of a status code ("Not Found").
std::string_view statusText(int status);
// Date in the form of HTTP headers ("Mon, 02 Jan 2006 15:04:05 GMT").
std::string httpDate(int64_t unixSeconds);
// Parses the three date forms of HTTP; nullopt when none fits.
std::optional<int64_t> parseHTTPDate(std::string_view s);

}  // namespace kh::httpd
