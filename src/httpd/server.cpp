// The protocol engine. All Asio and Beast code of the system is in this
// file, so that only it pays for their compile time.
#include "httpd/server.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <ctime>
#include <deque>
#include <thread>
#include <unordered_set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/fuzzing.h"
#include "httpd/h2.h"
#include "httpd/helpers.h"
#include "tlsx/tlsx.h"

namespace kh::httpd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;

namespace {

// Worker threads: a base set kept ready. When tasks wait while workers
// are held up (handlers may block on mail, files, the write lock or a slow
// client), extra workers start in their place; the extra ones end after a
// while without work. A worker counts as held up once its current request
// has run kHeldUp: a server busy with short requests stays at its base set
// instead of growing a thread per connection, all fighting over the cores
// and the database connections.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned base) : base_(base) {}
  ~WorkerPool() { stop(); }

  void post(std::function<void()> f) {
    std::unique_lock lk(mu_);
    tasks_.push_back(std::move(f));
    waiting_.store(tasks_.size(), std::memory_order_relaxed);
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    if (workers_.size() < base_) {
      start();
      return;
    }
    if (!watching_) {
      watching_ = true;
      ++threads_;
      std::thread([this] { watch(); }).detach();
    } else {
      watchCv_.notify_one();
    }
  }

  // Tasks queued for a worker: while there are any, a worker takes the
  // next request of its own connection only when it is already there.
  size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }

  // Marks the start of a request on the calling worker (a worker may serve
  // several requests of one connection in one task).
  static void requestBegins() {
    if (current_) current_->since.store(nowNs(), std::memory_order_relaxed);
  }

  void stop() {
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    watchCv_.notify_all();
    done_.wait(lk, [&] { return threads_ == 0; });
  }

 private:
  static constexpr unsigned kMax = 1024;
  static constexpr int64_t kHeldUp = 20'000'000;  // ns

  struct Worker {
    std::atomic<int64_t> since{0};  // start of the current request, 0 while idle
  };
  static inline thread_local Worker* current_ = nullptr;

  static int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Called with mu_ held.
  void start() {
    ++threads_;
    auto it = workers_.emplace(workers_.end());
    std::thread([this, it] { run(it); }).detach();
  }

  // While tasks wait: starts a worker for each one held up, up to the
  // base set of workers that are not.
  void watch() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
      if (tasks_.empty()) {
        watchCv_.wait(lk);
        continue;
      }
      int64_t now = nowNs();
      unsigned free = 0;
      for (const auto& w : workers_) {
        int64_t t = w.since.load(std::memory_order_relaxed);
        if (t == 0 || now - t < kHeldUp) ++free;
      }
      if (free < base_ && threads_ < kMax) start();
      watchCv_.wait_for(lk, std::chrono::nanoseconds(kHeldUp / 4));
    }
    if (--threads_ == 0) done_.notify_all();
  }

  void run(std::list<Worker>::iterator self) {
    current_ = &*self;
    std::unique_lock lk(mu_);
    auto leave = [&] {
      workers_.erase(self);
      current_ = nullptr;
      if (--threads_ == 0) done_.notify_all();
    };
    for (;;) {
      while (tasks_.empty()) {
        if (stopping_) return leave();
        ++idle_;
        bool got = cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !tasks_.empty() || stopping_; });
        --idle_;
        if (!got && workers_.size() > base_) return leave();
      }
      auto f = std::move(tasks_.front());
      tasks_.pop_front();
      waiting_.store(tasks_.size(), std::memory_order_relaxed);
      self->since.store(nowNs(), std::memory_order_relaxed);
      lk.unlock();
      try {
        f();
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Anfrage abgebrochen: ") + e.what());
      }
      f = nullptr;
      self->since.store(0, std::memory_order_relaxed);
      lk.lock();
    }
  }

  unsigned base_;
  std::mutex mu_;
  std::condition_variable cv_, done_, watchCv_;
  std::deque<std::function<void()>> tasks_;
  std::list<Worker> workers_;
  std::atomic<size_t> waiting_{0};
  unsigned threads_ = 0, idle_ = 0;
  bool stopping_ = false, watching_ = false;
};

std::string endpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

// An answer that ends the connection: the standard status line, the text
// for the reader in German ("431 Kopfzeilen zu groß").
std::string errorResponse(int status, std::string_view text) {
  std::string body = std::to_string(status) + " " + std::string(text);
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body;
}

// One step of an HTTP/1.x header parser over the buffered bytes; the bytes
// it used are consumed, need_more is no error. Beast's parser throws
// std::length_error for a single field above 64 KiB: that becomes
// header_limit (431), never an exception out of a connection's handler.
// Whether a complete header (its first n bytes) continues a field on the
// next line (obsolete line folding): such a request is refused, so that a
// proxy in front and this server never read one request two ways.
bool obsFoldKh(const char* data, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i)
    if (data[i] == '\n' && (data[i + 1] == ' ' || data[i + 1] == '\t')) return true;
  return false;
}

template <class Parser>
beast::error_code putHeaderChecked(Parser& p, beast::flat_buffer& buf) {
  beast::error_code ec;
  try {
    size_t used = p.put(buf.data(), ec);
    if (!ec && p.is_header_done() && obsFoldKh(static_cast<const char*>(buf.data().data()), used))
      return bhttp::error::bad_field;
    buf.consume(used);
  } catch (const std::length_error&) {
    return bhttp::error::header_limit;
  } catch (const std::exception&) {
    return bhttp::error::bad_value;
  }
  if (ec == bhttp::error::need_more) ec = {};
  return ec;
}

}  // namespace

// Fills the request from a parsed HTTP/1.x head; for a request that must be
// refused the German answer text, starting with its status, else nullptr.
template <class Message>
const char* fillRequest(Request& req, const Message& m) {
  req.method = std::string(m.method_string());
  bool http11 = m.version() == 11;
  req.proto = http11 ? "HTTP/1.1" : "HTTP/1.0";
  for (const auto& f : m) req.header.add(f.name_string(), f.value());
  req.host = std::string(m[bhttp::field::host]);
  if (!setTarget(req, std::string_view(m.target().data(), m.target().size()))) return "400 Ungültige Anfrage";
  if (http11 && m.count(bhttp::field::host) == 0) return "400 Ungültige Anfrage: die Kopfzeile Host fehlt";
  if (m.count(bhttp::field::host) > 1) return "400 Ungültige Anfrage: mehr als eine Kopfzeile Host";
  // Only chunked transfer coding is understood; anything else would leave
  // the end of the body to guesswork.
  if (m.count(bhttp::field::transfer_encoding) > 1 ||
      (m.count(bhttp::field::transfer_encoding) == 1 &&
       !equalFold(trim(std::string(m[bhttp::field::transfer_encoding])), "chunked")))
    return "501 Nicht unterstützt: Transfer-Encoding außer chunked";
  return nullptr;
}

struct ConnBase;

struct Server::Impl {
  ServerOptions o;
  std::mutex mu;
  std::unordered_set<ConnBase*> conns;
  std::atomic<int> active{0};
  std::mutex activeMu;
  std::condition_variable activeCv;
  std::atomic<bool> closing{false};
  std::atomic<bool> stopped{false};
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<asio::ssl::context> ssl;
  tcp::endpoint bound;
  int listenFd = -1;
  // Declared last: destroyed first, together with every connection that
  // still waits in its queue.
  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> acceptRetry;

  void requestStarted() { ++active; }
  void requestEnded() {
    if (--active == 0) {
      std::lock_guard lk(activeMu);
      activeCv.notify_all();
    }
  }
  void accept();
  void onAccept(tcp::socket s);
  void cutAll(bool onlyIdle);
};

// A connection known to the server, so that shutdown can find it.
struct ConnBase : std::enable_shared_from_this<ConnBase> {
  Server::Impl& srv;
  int fd;
  std::atomic<int> busy{0};
  ConnBase(Server::Impl& s, int f) : srv(s), fd(f) {
    std::lock_guard lk(srv.mu);
    srv.conns.insert(this);
  }
  virtual ~ConnBase() {
    std::lock_guard lk(srv.mu);
    srv.conns.erase(this);
  }
  // Ends the connection from any thread: blocked reads and writes fail.
  virtual void cut() { ::shutdown(fd, SHUT_RDWR); }
};

void Server::Impl::cutAll(bool onlyIdle) {
  std::lock_guard lk(mu);
  for (auto* c : conns)
    if (!onlyIdle || c->busy == 0) c->cut();
}

// ------------------------------------------------------------ HTTP/1.1

template <class Stream>
class Http1Conn : public ConnBase {
 public:
  Http1Conn(Server::Impl& s, Stream&& st, bool tls, std::string remote)
      : ConnBase(s, st.lowest_layer().native_handle()),
        stream_(std::move(st)),
        timer_(stream_.get_executor()),
        tls_(tls),
        remote_(std::move(remote)) {}

  void start() { readRequest(); }

 private:
  std::shared_ptr<Http1Conn> self() { return std::static_pointer_cast<Http1Conn>(shared_from_this()); }
  tcp::socket& sock() {
    if constexpr (std::is_same_v<Stream, SslStream>)
      return stream_.next_layer();
    else
      return stream_;
  }

  void arm(std::chrono::milliseconds d) {
    timedOut_ = false;
    timer_.expires_after(d);
    timer_.async_wait([s = self()](beast::error_code ec) {
      if (!ec) {
        s->timedOut_ = true;
        beast::error_code ignored;
        s->sock().cancel(ignored);
      }
    });
  }

  void newParser() {
    parser_.emplace();
    parser_->header_limit(std::uint32_t(srv.o.maxHeaderBytes + 4096));
    parser_->body_limit(boost::none);
  }

  void readRequest() {
    if (srv.closing) return end();
    newParser();
    if (!first_ && buf_.size() == 0) {
      arm(srv.o.idleTimeout);
      stream_.async_read_some(buf_.prepare(4096), [s = self()](beast::error_code ec, size_t n) {
        s->timer_.cancel();
        s->buf_.commit(n);
        if (ec || s->srv.closing) return s->end();
        s->readHeader();
      });
      return;
    }
    readHeader();
  }

  void readHeader() {
    arm(srv.o.readHeaderTimeout);
    continueHeader();
  }

  // Feeds the buffered bytes to the parser and reads more until the header
  // is complete (Beast's own header read would let the parser's exception
  // for an overlong field leave the I/O thread).
  void continueHeader() {
    if (buf_.size() > 0) {
      beast::error_code ec = putHeaderChecked(*parser_, buf_);
      if (ec || parser_->is_header_done()) {
        timer_.cancel();
        return onHeader(ec);
      }
    }
    stream_.async_read_some(buf_.prepare(8192), [s = self()](beast::error_code ec, size_t n) {
      s->buf_.commit(n);
      if (ec) {
        s->timer_.cancel();
        if (ec == asio::error::eof) ec = s->parser_->got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
        return s->onHeader(ec);
      }
      s->continueHeader();
    });
  }


  void onHeader(beast::error_code ec) {
    if (ec) {
      if (timedOut_) return buf_.size() > 0 ? writeError(408, "Zeitüberschreitung beim Lesen der Anfrage") : end();
      if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
          ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated)
        return end();
      if (ec == bhttp::error::header_limit) return writeError(431, "Kopfzeilen zu groß");
      return writeError(400, "Ungültige Anfrage");
    }
    size_t n = 0;
    for (auto it = parser_->get().begin(); it != parser_->get().end(); ++it) ++n;
    if (n > srv.o.maxHeaderValues) return writeError(431, "Kopfzeilen zu groß");
    first_ = false;
    ++busy;
    srv.requestStarted();
    srv.pool->post([s = self()] { s->runRequest(); });
  }

  void writeError(int status, std::string_view text) {
    errorText_ = errorResponse(status, text);
    asio::async_write(stream_, asio::buffer(errorText_),
                      [s = self()](beast::error_code, size_t) { s->closeGracefully(); });
  }

  // Half-closes and reads what the client still sends for a moment, so that
  // it sees our answer instead of a reset.
  void closeGracefully() {
    beast::error_code ec;
    sock().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return end();
    timer_.expires_after(std::chrono::milliseconds(500));
    timer_.async_wait([s = self()](beast::error_code e) {
      if (!e) {
        beast::error_code ignored;
        s->sock().close(ignored);
      }
    });
    discard();
  }

  void discard() {
    sock().async_read_some(asio::buffer(scratch_), [s = self()](beast::error_code ec, size_t) {
      if (ec) {
        s->timer_.cancel();
        return s->end();
      }
      s->discard();
    });
  }

  void end() {
    beast::error_code ec;
    timer_.cancel();
    sock().close(ec);
  }

  // ---- worker thread from here ----

  void writeRaw(std::string_view data) {
    beast::error_code ec;
    asio::write(stream_, asio::buffer(data.data(), data.size()), ec);
    if (ec) {
      broken_ = true;
      throw Error("Verbindung zum Browser verloren: " + ec.message());
    }
  }

  void writeParts(std::string& pending, std::string_view body, std::string_view tail) {
    std::array<asio::const_buffer, 3> bufs{asio::buffer(pending), asio::buffer(body.data(), body.size()),
                                           asio::buffer(tail.data(), tail.size())};
    beast::error_code ec;
    asio::write(stream_, bufs, ec);
    pending.clear();
    if (ec) {
      broken_ = true;
      throw Error("Verbindung zum Browser verloren: " + ec.message());
    }
  }

  size_t readBody(char* out, size_t n) {
    for (;;) {
      if (parser_->is_done()) return 0;
      auto& b = parser_->get().body();
      b.data = out;
      b.size = n;
      beast::error_code ec;
      bhttp::read_some(stream_, buf_, *parser_, ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        broken_ = true;
        throw Error("Verbindung beim Lesen der Anfrage verloren: " + ec.message());
      }
      size_t got = n - b.size;
      if (got > 0) return got;
    }
  }

  // Reads and drops at most max bytes of an unread body; true when the
  // body ended within them.
  bool drain(size_t max) {
    try {
      char tmp[16384];
      size_t total = 0;
      while (!parser_->is_done()) {
        total += readBody(tmp, sizeof tmp);
        if (total > max) return false;
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  bool bodyUnreadLarge() {
    if (parser_->is_done()) return false;
    if (expectPending_ && !continueSent_) return true;
    auto rem = parser_->content_length_remaining();
    return !rem || *rem > (256 << 10);
  }

  struct Body : BodyReader {
    Http1Conn* c;
    explicit Body(Http1Conn* conn) : c(conn) {}
    size_t read(char* buf, size_t n) override { return c->readBody(buf, n); }
  };

  struct Sink : ResponseSink {
    Http1Conn* c;
    bool http11;
    bool head;
    bool chunked = false;
    bool mustClose = false;
    std::optional<int64_t> declared;
    int64_t sent = 0;
    std::string pending;
    Sink(Http1Conn* conn, bool v11, bool h) : c(conn), http11(v11), head(h) {}

    void sendHead(int status, const Header& h, std::optional<int64_t> len) override {
      pending.reserve(512);
      pending += "HTTP/1.1 ";
      pending += std::to_string(status);
      pending += ' ';
      pending += statusText(status);
      pending += "\r\n";
      bool close = false;
      for (const auto& [n, v] : h.fields()) {
        if (equalFold(n, "Connection")) {
          if (equalFold(trim(v), "close")) close = true;
          continue;
        }
        if (equalFold(n, "Keep-Alive")) continue;
        pending += n;
        pending += ": ";
        pending += v;
        pending += "\r\n";
      }
      if (!h.has("Date")) pending += "Date: " + httpDate(std::time(nullptr)) + "\r\n";
      bool bodyAllowed = status >= 200 && status != 204 && status != 304;
      if (bodyAllowed) {
        if (len) {
          declared = len;
          pending += "Content-Length: " + std::to_string(*len) + "\r\n";
        } else if (!head) {
          if (http11) {
            chunked = true;
            pending += "Transfer-Encoding: chunked\r\n";
          } else {
            close = true;  // the end of the connection ends the body
          }
        }
      }
      if (c->srv.closing || !c->parser_->keep_alive() || c->bodyUnreadLarge()) close = true;
      mustClose = close;
      if (close)
        pending += "Connection: close\r\n";
      else if (!http11)
        pending += "Connection: keep-alive\r\n";
      pending += "\r\n";
    }

    void sendBody(std::string_view d) override {
      if (d.empty()) return;
      if (declared && sent + int64_t(d.size()) > *declared) {
        mustClose = true;
        throw Error("Antwort länger als die angekündigte Content-Length");
      }
      sent += int64_t(d.size());
      if (chunked) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "%zx\r\n", d.size());
        pending += hex;
        c->writeParts(pending, d, "\r\n");
      } else {
        c->writeParts(pending, d, {});
      }
    }

    void finish() override {
      if (chunked) pending += "0\r\n\r\n";
      if (declared && sent < *declared && !head) mustClose = true;  // cut short: the client must notice
      if (!pending.empty()) c->writeParts(pending, {}, {});
    }
  };

  // On a busy plain connection the next request usually follows at once:
  // wait a moment for it on this worker and, when its whole header is
  // there, serve it without handing the connection back and forth. Anything
  // else (no data yet, a partial or bad header) goes the asynchronous way
  // with its time-outs.
  bool nextRequestReady() {
    if constexpr (std::is_same_v<Stream, SslStream>) {
      return false;
    } else {
      if (srv.closing) return false;
      // While others wait for a worker, take only a request that is already
      // there, and hand the connection back after a few in a row: the
      // worker must not idle for one client, nor keep serving it alone.
      bool andereWarten = srv.pool->waiting() > 0;
      if (andereWarten && ++inFolge_ > 8) {
        inFolge_ = 0;
        return false;
      }
      if (!andereWarten) inFolge_ = 0;
      newParser();
      if (buf_.size() == 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, andereWarten ? 0 : 2) != 1) return false;
        beast::error_code ec;
        size_t n = sock().read_some(buf_.prepare(8192), ec);
        if (ec || n == 0) return false;
        buf_.commit(n);
      }
      beast::error_code ec;
      size_t used = 0;
      try {
        used = parser_->put(buf_.data(), ec);
      } catch (const std::exception&) {
        ec = bhttp::error::header_limit;  // a field above Beast's limit: the asynchronous path answers it
      }
      size_t count = 0;
      if (!ec && parser_->is_header_done())
        for (auto it = parser_->get().begin(); it != parser_->get().end(); ++it) ++count;
      if (ec || !parser_->is_header_done() || count > srv.o.maxHeaderValues ||
          obsFoldKh(static_cast<const char*>(buf_.data().data()), used)) {
        newParser();  // buf_ still holds everything for the asynchronous path
        return false;
      }
      buf_.consume(used);
      return true;
    }
  }

  void runRequest() {
    for (;;) {
      if (!serveOne()) return;
      WorkerPool::requestBegins();
      ++busy;
      srv.requestStarted();
    }
  }

  // Serves the parsed request; true when the next one is ready here.
  bool serveOne() {
    auto& m = parser_->get();
    Request req;
    req.remoteAddr = remote_;
    req.tls = tls_;
    bool keep = false;
    bool http11 = m.version() == 11;
    const char* bad = fillRequest(req, m);
    if (bad) {
      try {
        int status = std::atoi(bad);
        writeRaw(errorResponse(status, std::string_view(bad).substr(4)));
      } catch (const std::exception&) {
        // the peer is gone; the connection closes below
      }
    } else {
      if (auto cl = parser_->content_length()) req.contentLength = int64_t(*cl);
      bool hasBody = !parser_->is_done();
      if (hasBody) req.setBody(std::make_unique<Body>(this));
      expectPending_ = continueSent_ = false;
      if (http11 && hasBody && equalFold(trim(std::string(m[bhttp::field::expect])), "100-continue")) {
        expectPending_ = true;
        req.beforeFirstRead = [this] {
          if (!continueSent_) {
            continueSent_ = true;
            writeRaw("HTTP/1.1 100 Continue\r\n\r\n");
          }
        };
      }
      Sink sink(this, http11, req.method == "HEAD");
      {
        Response w(&sink, req.method == "HEAD");
        bool failed = false;
        try {
          if (srv.o.vorHandler) srv.o.vorHandler(req, w);
          srv.o.handler(req, w);
          w.finish();
        } catch (const std::exception& e) {
          failed = true;
          if (!broken_) log::line(log::kFehler, req.method + " " + req.path + ": " + e.what());
          if (!w.headerWritten() && !broken_) {
            try {
              std::string body = "Interner Fehler\n";
              writeRaw("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            } catch (const std::exception&) {
              // the peer is gone; the error is logged above
            }
          }
        }
        keep = !failed && !broken_ && !sink.mustClose && parser_->keep_alive() && !srv.closing;
      }
      req.setBody(nullptr);
      if (keep && !parser_->is_done()) keep = !(expectPending_ && !continueSent_) && drain(256 << 10);
    }
    --busy;
    srv.requestEnded();
    if (keep && nextRequestReady()) return true;
    auto s = self();
    if (keep)
      asio::post(stream_.get_executor(), [s] { s->readRequest(); });
    else
      asio::post(stream_.get_executor(), [s] { s->closeGracefully(); });
    return false;
  }

  Stream stream_;
  asio::steady_timer timer_;
  bool tls_;
  std::string remote_;
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  bool first_ = true;
  bool timedOut_ = false;
  bool broken_ = false;
  bool expectPending_ = false, continueSent_ = false;
  int inFolge_ = 0;  // requests served here in a row while others waited
  std::string errorText_;
  std::array<char, 4096> scratch_{};
};

// ------------------------------------------------------------ HTTP/2

class H2Conn : public ConnBase, public h2::Connection {
 public:
  H2Conn(Server::Impl& s, SslStream&& st, std::string remote)
      : ConnBase(s, st.lowest_layer().native_handle()),
        stream_(std::move(st)),
        timer_(stream_.get_executor()),
        remote_(std::move(remote)) {}

  void start() {
    h2::Options o;
    o.handler = srv.o.handler;
    o.vorHandler = srv.o.vorHandler;
    o.remoteAddr = remote_;
    o.maxHeaderValues = srv.o.maxHeaderValues;
    o.maxHeaderBytes = srv.o.maxHeaderBytes;
    o.dead = dead_;
    session_ = h2::Session::create(std::weak_ptr<h2::Connection>(self()), std::move(o));
    if (!session_->start()) return end();
    doRead();
    kick();
  }

  // Also wakes the handlers of this connection, even when the I/O threads
  // are already gone.
  void cut() override {
    dead_->store(true);
    ConnBase::cut();
  }

  void post(std::function<void()> f) override { asio::post(stream_.get_executor(), std::move(f)); }
  void runWorker(std::function<void()> f) override { srv.pool->post(std::move(f)); }
  void requestStarted() override {
    ++busy;
    srv.requestStarted();
  }
  void requestEnded() override {
    --busy;
    srv.requestEnded();
  }

  void kick() override {
    // never from inside receive(): nghttp2 must not send while it parses
    if (writing_ || ended_ || receiving_) return;
    wbuf_.clear();
    if (!session_->produce(wbuf_, 64 << 10)) return end();
    if (wbuf_.empty()) {
      if (session_->finished()) end();
      return;
    }
    writing_ = true;
    asio::async_write(stream_, asio::buffer(wbuf_), [s = self()](beast::error_code ec, size_t) {
      s->writing_ = false;
      if (ec) return s->end();
      s->kick();
    });
  }

 private:
  std::shared_ptr<H2Conn> self() { return std::static_pointer_cast<H2Conn>(shared_from_this()); }

  void doRead() {
    if (ended_) return;
    if (srv.closing && session_->openStreams() == 0) return end();
    if (session_->openStreams() == 0) {
      timedOut_ = false;
      timer_.expires_after(srv.o.idleTimeout);
      timer_.async_wait([s = self()](beast::error_code ec) {
        if (!ec) {
          s->timedOut_ = true;
          beast::error_code ignored;
          s->stream_.lowest_layer().cancel(ignored);
        }
      });
    } else {
      timer_.cancel();
    }
    stream_.async_read_some(asio::buffer(rbuf_), [s = self()](beast::error_code ec, size_t n) {
      if (ec) return s->end();
      s->receiving_ = true;
      bool ok = s->session_->receive(reinterpret_cast<const uint8_t*>(s->rbuf_.data()), n);
      s->receiving_ = false;
      if (!ok) {
        s->kick();
        return s->end();
      }
      s->kick();
      s->doRead();
    });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    dead_->store(true);
    timer_.cancel();
    if (session_) session_->terminate();
    beast::error_code ec;
    stream_.lowest_layer().close(ec);
  }

  SslStream stream_;
  asio::steady_timer timer_;
  std::string remote_;
  std::shared_ptr<h2::Session> session_;
  std::shared_ptr<std::atomic<bool>> dead_ = std::make_shared<std::atomic<bool>>(false);
  std::array<char, 16384> rbuf_{};
  std::string wbuf_;
  bool writing_ = false;
  bool ended_ = false;
  bool receiving_ = false;
  bool timedOut_ = false;
};

// ------------------------------------------------------------ TLS start

class TlsHandshake : public ConnBase {
 public:
  TlsHandshake(Server::Impl& s, tcp::socket sock, std::string remote)
      : ConnBase(s, sock.native_handle()),
        stream_(std::move(sock), *s.ssl),
        timer_(stream_.get_executor()),
        remote_(std::move(remote)) {}

  void start() {
    timer_.expires_after(srv.o.readHeaderTimeout);
    timer_.async_wait([s = self()](beast::error_code ec) {
      if (!ec) {
        beast::error_code ignored;
        s->stream_.lowest_layer().cancel(ignored);
      }
    });
    stream_.async_handshake(asio::ssl::stream_base::server, [s = self()](beast::error_code ec) {
      s->timer_.cancel();
      if (ec || s->srv.closing) {
        beast::error_code ignored;
        s->stream_.lowest_layer().close(ignored);
        return;
      }
      const unsigned char* proto = nullptr;
      unsigned int len = 0;
      SSL_get0_alpn_selected(s->stream_.native_handle(), &proto, &len);
      if (len == 2 && std::memcmp(proto, "h2", 2) == 0) {
        std::make_shared<H2Conn>(s->srv, std::move(s->stream_), s->remote_)->start();
      } else {
        std::make_shared<Http1Conn<SslStream>>(s->srv, std::move(s->stream_), true, s->remote_)->start();
      }
    });
  }

 private:
  std::shared_ptr<TlsHandshake> self() { return std::static_pointer_cast<TlsHandshake>(shared_from_this()); }
  SslStream stream_;
  asio::steady_timer timer_;
  std::string remote_;
};

// Plain sockets get the same interface as the TLS stream.
class PlainStream : public tcp::socket {
 public:
  using tcp::socket::socket;
  explicit PlainStream(tcp::socket&& s) : tcp::socket(std::move(s)) {}
  tcp::socket& lowest_layer() { return *this; }
};

void Server::Impl::onAccept(tcp::socket s) {
  beast::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  auto ep = s.remote_endpoint(ec);
  std::string remote = ec ? std::string() : endpointText(ep);
  if (ssl) {
    std::make_shared<TlsHandshake>(*this, std::move(s), std::move(remote))->start();
  } else {
    std::make_shared<Http1Conn<PlainStream>>(*this, PlainStream(std::move(s)), false, std::move(remote))->start();
  }
}

void Server::Impl::accept() {
  acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
    if (closing || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a moment and go on.
      log::line(log::kFehler, "HTTP-Annahme: " + ec.message());
      acceptRetry->expires_after(std::chrono::milliseconds(50));
      acceptRetry->async_wait([this](beast::error_code e) {
        if (!e && !closing) accept();
      });
      return;
    }
    onAccept(std::move(s));
    accept();
  });
}

// ------------------------------------------------------------ Server

Server::Server(ServerOptions o) : impl_(std::make_shared<Impl>()) {
  impl_->o = std::move(o);
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  impl_->pool = std::make_unique<WorkerPool>(impl_->o.workers ? impl_->o.workers : std::max(4u, hw));
  if (impl_->o.tls) {
    SSL_CTX_up_ref(impl_->o.tls->ctx.get());
    impl_->ssl = std::make_unique<asio::ssl::context>(impl_->o.tls->ctx.get());
  }
}

Server::~Server() {
  close();
  {
    std::unique_lock lk(impl_->activeMu);
    impl_->activeCv.wait(lk, [&] { return impl_->active == 0; });
  }
  impl_->pool->stop();
}

void Server::listen() {
  auto& o = impl_->o;
  std::string host, port;
  const std::string& a = o.addr;
  if (!a.empty() && a[0] == '[') {
    size_t end = a.find(']');
    if (end == std::string::npos || end + 1 >= a.size() || a[end + 1] != ':')
      throw Error("listen tcp " + a + ": address " + a + ": missing port in address");
    host = a.substr(1, end - 1);
    port = a.substr(end + 2);
  } else {
    size_t colon = a.rfind(':');
    if (colon == std::string::npos) throw Error("listen tcp " + a + ": address " + a + ": missing port in address");
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
  }
  try {
    tcp::endpoint ep;
    if (host.empty()) {
      ep = tcp::endpoint(tcp::v6(), uint16_t(std::stoi(port)));
    } else {
      tcp::resolver res(impl_->ioc);
      auto results = res.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service);
      if (results.empty()) throw Error("no such host");
      ep = results.begin()->endpoint();
    }
    impl_->acceptor.emplace(impl_->ioc);
    impl_->acceptor->open(ep.protocol());
    impl_->acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (host.empty()) impl_->acceptor->set_option(asio::ip::v6_only(false));
    impl_->acceptor->bind(ep);
    impl_->acceptor->listen(asio::socket_base::max_listen_connections);
    impl_->bound = impl_->acceptor->local_endpoint();
    impl_->listenFd = impl_->acceptor->native_handle();
  } catch (const boost::system::system_error& e) {
    impl_->acceptor.reset();
    throw Error("listen tcp " + a + ": " + e.code().message());
  } catch (const std::exception& e) {
    impl_->acceptor.reset();
    throw Error("listen tcp " + a + ": " + e.what(), std::current_exception());
  }
}

std::string Server::address() const { return endpointText(impl_->bound); }
uint16_t Server::port() const { return impl_->bound.port(); }

// Runs the I/O loop until it stops. An exception out of one connection's
// handler drops that connection (its handler and so its socket are gone)
// and never the server.
void runGuarded(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Verbindung abgebrochen: ") + e.what());
    }
  }
}

void Server::serve() {
  auto& im = *impl_;
  if (!im.acceptor) listen();
  if (im.closing) return;
  im.acceptRetry = std::make_unique<asio::steady_timer>(im.ioc);
  auto guard = asio::make_work_guard(im.ioc);
  im.accept();
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // Few I/O threads: they only accept, read headers and hand requests over.
  // Each further one is woken for every connection's data by the shared
  // event queue, which cost more than it carried.
  unsigned n = im.o.ioThreads ? im.o.ioThreads : std::clamp(hw / 8, 1u, 4u);
  std::vector<std::thread> extra;
  for (unsigned i = 1; i < n; ++i) extra.emplace_back([&im] { runGuarded(im.ioc); });
  runGuarded(im.ioc);
  for (auto& t : extra) t.join();
}

// Stops accepting at once, from any thread: the listening socket is shut
// down at the descriptor (the I/O threads may already be stopped); the
// acceptor object itself is closed on its own thread or with the server.
void stopAccepting(Server::Impl& im) {
  im.closing = true;
  if (im.listenFd >= 0) ::shutdown(im.listenFd, SHUT_RDWR);
  asio::post(im.ioc, [&im] {
    beast::error_code ec;
    if (im.acceptor) im.acceptor->close(ec);
  });
}

void Server::close() {
  auto& im = *impl_;
  stopAccepting(im);
  im.cutAll(false);
  im.ioc.stop();
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  auto& im = *impl_;
  stopAccepting(im);
  im.cutAll(true);
  bool ok;
  {
    std::unique_lock lk(im.activeMu);
    ok = im.activeCv.wait_for(lk, limit, [&] { return im.active == 0; });
  }
  close();
  return ok;
}

// ------------------------------------------------------------ fuzzing

namespace detail {

namespace {
// A synchronous stream over bytes in memory, handing them out in pieces.
struct MemStream {
  std::string_view data;
  size_t step;
  template <class Buffers>
  size_t read_some(const Buffers& bufs, beast::error_code& ec) {
    if (data.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    size_t n = asio::buffer_copy(bufs, asio::buffer(data.data(), std::min(step, data.size())));
    data.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& bufs) {
    beast::error_code ec;
    size_t n = read_some(bufs, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

struct MemBody : BodyReader {
  std::string data;
  size_t pos = 0;
  size_t read(char* buf, size_t n) override {
    size_t k = std::min(n, data.size() - pos);
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  }
};
}  // namespace

void fuzzHTTP1(std::string_view data) {
  if (data.empty()) return;
  MemStream in{data.substr(1), size_t((unsigned char)data[0] % 64) + 1};
  beast::flat_buffer buf;
  bhttp::request_parser<bhttp::buffer_body> p;
  p.header_limit((1 << 20) + 4096);  // as the server
  p.body_limit(boost::none);
  beast::error_code ec;
  while (!p.is_header_done()) {
    if (buf.size() > 0) {
      ec = putHeaderChecked(p, buf);
      if (ec) return;
      if (p.is_header_done()) break;
    }
    size_t n = in.read_some(buf.prepare(4096), ec);
    buf.commit(n);
    if (ec) return;
  }
  size_t fields = 0;
  for (auto it = p.get().begin(); it != p.get().end(); ++it) ++fields;
  if (fields > 500) return;
  Request req;
  if (fillRequest(req, p.get())) return;
  auto body = std::make_unique<MemBody>();
  char chunk[4096];
  while (!p.is_done()) {
    p.get().body().data = chunk;
    p.get().body().size = sizeof chunk;
    bhttp::read_some(in, buf, p, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return;
    body->data.append(chunk, sizeof chunk - p.get().body().size);
    if (body->data.size() > (1 << 20)) return;
  }
  req.setBody(std::move(body));
  try {
    parseAnyFormMax(&req, 1024);
  } catch (const std::exception&) {
    // malformed input is what this is fed; only crashes count
  }
  (void)req.query();
  (void)req.formValue("a");
  (void)lokalesZiel(req.target, "/");
  (void)refererZiel(req, "/");
  TextInhalt inhalt(std::string(1000, 'x'));
  ResponseRecorder w(req.method == "HEAD");
  serveContent(w, req, inhalt, 1700000000);
  w.finish();
}

}  // namespace detail

}  // namespace kh::httpd
