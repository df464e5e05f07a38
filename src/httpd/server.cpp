// The protocol engine. All Asio and Beast code of the system is in this
// file, so that only it pays for their compile time.
#include "httpd/server.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include "common/abbruch.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/fuzzing.h"
#include "httpd/h2.h"
#include "httpd/helpers.h"
#include "httpd/koerper.h"
#include "httpd/stream.h"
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
  WorkerPool(unsigned base, unsigned max) : base_(base), max_(std::max(base, max)) {}
  ~WorkerPool() { stop(); }

  void post(std::function<void()> f) {
    std::unique_lock lk(mu_);
    tasks_.push_back(std::move(f));
    waiting_.store(tasks_.size(), std::memory_order_relaxed);
    if (idle_ > 0) {
      // Woken after the lock is given back: a worker woken under it would
      // at once sleep again on the lock itself.
      lk.unlock();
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
      if (free < base_ && threads_ < max_) start();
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

  unsigned base_, max_;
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
  } catch (const std::length_error&) {  // a header longer than the limit
    return bhttp::error::header_limit;
  } catch (const std::exception&) {  // any other failure of the parser is a bad request
    return bhttp::error::bad_value;
  }
  if (ec == bhttp::error::need_more) ec = {};
  return ec;
}

enum class KoerperStand { mehr, fertig, zuGross, fehler };

// Feeds the buffered bytes of a body to the parser and appends what it
// yields to the body buffer; the bytes used leave buf. `mehr`: the body
// goes on beyond what is buffered.
template <class Parser>
KoerperStand koerperAufnehmen(Parser& p, beast::flat_buffer& buf, detail::Koerperpuffer& ziel, int64_t max,
                              detail::Mindestrate* rate, beast::error_code& ec) {
  char chunk[16384];
  while (!p.is_done()) {
    if (buf.size() == 0) return KoerperStand::mehr;
    p.get().body().data = chunk;
    p.get().body().size = sizeof chunk;
    size_t used = 0;
    ec = {};
    try {
      used = p.put(buf.data(), ec);
    } catch (const std::exception&) {
      // a chunk that cannot be read is a bad chunk
      ec = bhttp::error::bad_chunk;
    }
    buf.consume(used);
    size_t got = sizeof chunk - p.get().body().size;
    p.get().body().data = nullptr;
    p.get().body().size = 0;
    if (got > 0) {
      if (ziel.groesse() + int64_t(got) > max) return KoerperStand::zuGross;
      ziel.anhaengen(chunk, got);
      if (rate) rate->empfangen(got, std::chrono::steady_clock::now());
    }
    if (ec == bhttp::error::need_buffer) {
      ec = {};
      continue;
    }
    if (ec == bhttp::error::need_more) {
      ec = {};
      return KoerperStand::mehr;
    }
    if (ec) return KoerperStand::fehler;
    if (used == 0 && got == 0) return KoerperStand::mehr;
  }
  return KoerperStand::fertig;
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

// Watches the connections whose handler runs: when the client closes one
// (a browser that gave up, a time-out), the stop of its request is set, so
// that its statements end instead of running on for nobody. The I/O
// threads do not read a connection while its handler runs; this thread
// asks the sockets for their end a few times a second, for the running
// requests only.
class Waechter {
 public:
  struct Eintrag {
    int fd;
    std::shared_ptr<abbruch::Anlass> anlass;
    bool gemeldet = false;
  };
  using Platz = std::list<Eintrag>::iterator;

  ~Waechter() {
    {
      std::lock_guard lk(mu_);
      ende_ = true;
    }
    cv_.notify_all();
    if (t_.joinable()) t_.join();
  }

  Platz anmelden(int fd, std::shared_ptr<abbruch::Anlass> a) {
    std::lock_guard lk(mu_);
    if (!t_.joinable()) t_ = std::thread([this] { lauf(); });
    auto it = laufend_.insert(laufend_.end(), Eintrag{fd, std::move(a)});
    if (wartet_) cv_.notify_one();
    return it;
  }

  void abmelden(Platz p) {
    std::lock_guard lk(mu_);
    laufend_.erase(p);
  }

  // Sets the stop of every request still running (the server stops).
  void alleStoppen(const std::string& grund) {
    std::vector<std::shared_ptr<abbruch::Anlass>> alle;
    {
      std::lock_guard lk(mu_);
      for (auto& e : laufend_) {
        e.gemeldet = true;
        alle.push_back(e.anlass);
      }
    }
    for (auto& a : alle) a->ausloesen(grund);
  }

 private:
  void lauf() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<abbruch::Anlass>> zu;
    for (;;) {
      {
        std::unique_lock lk(mu_);
        auto offen = [&] {
          for (const auto& e : laufend_)
            if (!e.gemeldet) return true;
          return false;
        };
        wartet_ = true;
        cv_.wait(lk, [&] { return ende_ || offen(); });
        wartet_ = false;
        if (ende_) return;
        fds.clear();
        zu.clear();
        for (const auto& e : laufend_)
          if (!e.gemeldet) {
            fds.push_back(pollfd{e.fd, POLLRDHUP, 0});
            zu.push_back(e.anlass);
          }
      }
      if (::poll(fds.data(), fds.size(), 250) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) continue;
        bool noch = false;
        {
          // Only a request still running: its descriptor may have been
          // closed and taken by another connection meanwhile.
          std::lock_guard lk(mu_);
          for (auto& e : laufend_)
            if (e.anlass == zu[i] && !e.gemeldet) {
              e.gemeldet = true;
              noch = (fds[i].revents & POLLNVAL) == 0;
            }
        }
        if (noch) zu[i]->kundeWeg("der Browser hat die Verbindung getrennt");
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Eintrag> laufend_;
  bool wartet_ = false, ende_ = false;
  std::thread t_;
};

struct Server::Impl {
  ServerOptions o;
  std::mutex mu;
  std::unordered_set<ConnBase*> conns;
  std::atomic<int> active{0};
  std::mutex activeMu;
  std::condition_variable activeCv;
  std::atomic<bool> closing{false};
  std::atomic<bool> stopped{false};
  // Connections whose request is still arriving (header begun, body not yet
  // complete), and HTTP/2 connections with a stream open (its answer not yet
  // all sent): requests under way that an orderly stop waits for.
  std::atomic<int> empfangend{0};
  // Declared before the pool, so destroyed after it: its workers
  // deregister their requests while they end.
  Waechter waechter;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<asio::ssl::context> ssl;
  tcp::endpoint bound;
  int listenFd = -1;
  // Open connections per client address (under mu); a slot is held by a
  // connection for its whole life and given back when it ends.
  std::map<asio::ip::address, unsigned> proAdresse;
  std::vector<asio::ip::address> ohneGrenze;
  std::chrono::steady_clock::time_point letzteGrenzmeldung{};
  // Declared last: destroyed first, together with every connection that
  // still waits in its queue.
  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> acceptRetry;

  void requestStarted() { ++active; }
  void empfangEndet() {
    if (--empfangend == 0) {
      std::lock_guard lk(activeMu);
      activeCv.notify_all();
    }
  }
  bool ruhig() const { return active == 0 && empfangend == 0; }
  void requestEnded() {
    if (--active == 0) {
      std::lock_guard lk(activeMu);
      activeCv.notify_all();
    }
  }
  void accept();
  void onAccept(tcp::socket s);
  void cutAll(bool onlyIdle);
  void empfangendeAbweisen();
  std::shared_ptr<void> platzNehmen(const asio::ip::address& a);
};

namespace {
// IPv4 clients of a dual-stack listener arrive as mapped IPv6 addresses:
// one client counts as one address either way.
asio::ip::address einheitlich(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}
}  // namespace

std::shared_ptr<void> Server::Impl::platzNehmen(const asio::ip::address& roh) {
  asio::ip::address a = einheitlich(roh);
  unsigned grenze = o.maxConnsPerAddress;
  if (grenze == 0 || std::find(ohneGrenze.begin(), ohneGrenze.end(), a) != ohneGrenze.end())
    return std::make_shared<int>(0);
  std::lock_guard lk(mu);
  unsigned& n = proAdresse[a];
  if (n >= grenze) {
    // one line a minute at most: a flood must not flood the log as well
    auto jetzt = std::chrono::steady_clock::now();
    if (jetzt - letzteGrenzmeldung > std::chrono::minutes(1)) {
      letzteGrenzmeldung = jetzt;
      log::line(log::kWarnung, "HTTP: mehr als " + std::to_string(grenze) + " Verbindungen von " + a.to_string() +
                " - weitere werden geschlossen");
    }
    return nullptr;
  }
  ++n;
  struct Platz {
    Server::Impl* srv;
    asio::ip::address a;
    Platz(Server::Impl* s, asio::ip::address adr) : srv(s), a(std::move(adr)) {}
    Platz(const Platz&) = delete;
    ~Platz() {
      std::lock_guard lk2(srv->mu);
      auto it = srv->proAdresse.find(a);
      if (it != srv->proAdresse.end() && --it->second == 0) srv->proAdresse.erase(it);
    }
  };
  return std::make_shared<Platz>(this, a);
}

// A connection known to the server, so that shutdown can find it.
struct ConnBase : std::enable_shared_from_this<ConnBase> {
  Server::Impl& srv;
  int fd;
  std::atomic<int> busy{0};
  std::atomic<bool> empfang{false};  // a request is under way, not at a worker (see Impl::empfangend)
  std::shared_ptr<void> platz;  // the slot of the client address
  ConnBase(Server::Impl& s, int f, std::shared_ptr<void> p) : srv(s), fd(f), platz(std::move(p)) {
    std::lock_guard lk(srv.mu);
    srv.conns.insert(this);
  }
  virtual ~ConnBase() {
    empfangVorbei();
    std::lock_guard lk(srv.mu);
    srv.conns.erase(this);
  }
  void empfangBeginnt() {
    if (!empfang.exchange(true)) ++srv.empfangend;
  }
  void empfangVorbei() {
    if (empfang.exchange(false)) srv.empfangEndet();
  }
  // Ends the connection from any thread: blocked reads and writes fail.
  virtual void cut() { ::shutdown(fd, SHUT_RDWR); }
  // At the end of an orderly stop, for a request still arriving: answers it
  // that the server stops, instead of leaving the client without a word.
  virtual void abweisen() { cut(); }
};

void Server::Impl::cutAll(bool onlyIdle) {
  std::lock_guard lk(mu);
  for (auto* c : conns)
    if (!onlyIdle || (c->busy == 0 && !c->empfang)) c->cut();
}

void Server::Impl::empfangendeAbweisen() {
  std::vector<std::shared_ptr<ConnBase>> offen;
  {
    std::lock_guard lk(mu);
    for (auto* c : conns)
      if (c->empfang && c->busy == 0)
        if (auto p = c->weak_from_this().lock()) offen.push_back(std::move(p));
  }
  for (auto& c : offen) c->abweisen();
}

// ------------------------------------------------------------ HTTP/1.1

template <class Stream>
class Http1Conn : public ConnBase {
 public:
  Http1Conn(Server::Impl& s, Stream&& st, bool tls, std::string remote, std::shared_ptr<void> platz)
      : ConnBase(s, st.lowest_layer().native_handle(), std::move(platz)),
        stream_(std::move(st)),
        timer_(stream_.get_executor()),
        tls_(tls),
        remote_(std::move(remote)) {}

  // A worker that ended on an exception while it held the socket detached
  // leaves it to be closed here.
  ~Http1Conn() override {
    if (detached_ >= 0) ::close(detached_);
  }

  void start() { readRequest(); }

 private:
  using Clock = std::chrono::steady_clock;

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
      // A time-out that fell due as the request went to a worker is late:
      // the worker may be taking the socket out of the epoll set.
      if (!ec && !s->atWorker_.load(std::memory_order_acquire)) {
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
      empfangBeginnt();
      beast::error_code ec = putHeaderChecked(*parser_, buf_);
      if (ec || parser_->is_header_done()) {
        timer_.cancel();
        return onHeader(ec);
      }
    }
    stream_.async_read_some(buf_.prepare(8192), [s = self()](beast::error_code ec, size_t n) {
      if (s->abgewiesen_) return;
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
    // A request refused for its head is answered here, before any of its
    // body is read.
    if (const char* bad = prepareRequest()) {
      int status = std::atoi(bad);
      return writeError(status, std::string_view(bad).substr(4));
    }
    beginBody();
  }

  // Builds the request from the parsed head; the refusal text ("400 ...")
  // or nullptr.
  const char* prepareRequest() {
    req_ = std::make_unique<Request>();
    req_->remoteAddr = remote_;
    req_->tls = tls_;
    const char* bad = fillRequest(*req_, parser_->get());
    if (bad) req_.reset();
    return bad;
  }

  // ---- the body, on the connection's strand ----

  // Receives the whole body before a worker sees the request: a slow
  // client holds its connection, never a worker.
  void beginBody() {
    tooLarge_ = false;
    puffer_.reset();
    if (parser_->is_done()) return dispatch();
    auto cl = parser_->content_length();
    if (cl && *cl > uint64_t(std::max<int64_t>(0, srv.o.maxBodyBytes))) {
      // not received: the handler answers from the declared length, and
      // the connection closes after that answer
      tooLarge_ = true;
      return dispatch();
    }
    puffer_ = std::make_unique<detail::Koerperpuffer>();
    puffer_->mehrteilig(detail::formGrenze(std::string_view(parser_->get()[bhttp::field::content_type])));
    rate_.emplace(Clock::now(), srv.o.bodyGrace, srv.o.minBodyRate, srv.o.readHeaderTimeout);
    timedOut_ = false;
    armBody();
    auto& m = parser_->get();
    if (m.version() == 11 && equalFold(trim(std::string(m[bhttp::field::expect])), "100-continue")) {
      // the client waits for this before it sends the body
      static const std::string weiter = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(weiter), [s = self()](beast::error_code ec, size_t) {
        if (s->abgewiesen_) return;
        if (ec) return s->bodyFailed();
        s->continueBody();
      });
      return;
    }
    continueBody();
  }

  // Checks the pace of the body when it could first fall behind, and
  // again from there while it keeps up.
  void armBody() {
    auto t = rate_->naechstePruefung();
    if (t == Clock::time_point::max()) return;
    timer_.expires_at(t);
    timer_.async_wait([s = self()](beast::error_code ec) {
      if (ec || !s->rate_ || s->atWorker_.load(std::memory_order_acquire)) return;
      if (s->rate_->zuLangsam(Clock::now())) {
        s->timedOut_ = true;
        beast::error_code ignored;
        s->sock().cancel(ignored);
      } else {
        s->armBody();
      }
    });
  }

  void continueBody() {
    beast::error_code ec;
    KoerperStand st;
    try {
      st = koerperAufnehmen(*parser_, buf_, *puffer_, srv.o.maxBodyBytes, &*rate_, ec);
    } catch (const std::exception& e) {
      log::line(log::kFehler, e.what());
      bodyDone();
      return writeError(500, "Interner Fehler");
    }
    switch (st) {
      case KoerperStand::fertig:
        bodyDone();
        return dispatch();
      case KoerperStand::zuGross:
        bodyDone();
        return writeError(413, detail::kKoerperZuGross);
      case KoerperStand::fehler:
        bodyDone();
        return writeError(400, "Ungültige Anfrage");
      case KoerperStand::mehr:
        break;
    }
    stream_.async_read_some(buf_.prepare(16384), [s = self()](beast::error_code ec, size_t n) {
      if (s->abgewiesen_) return;
      s->buf_.commit(n);
      if (ec) return s->bodyFailed();
      s->continueBody();
    });
  }

  void bodyFailed() {
    bool zeit = timedOut_;
    bodyDone();
    if (zeit) return writeError(408, "Zeitüberschreitung beim Lesen der Anfrage");
    end();
  }

  void bodyDone() {
    rate_.reset();
    timer_.cancel();
  }

  void dispatch() {
    atWorker_.store(true, std::memory_order_release);
    ++busy;
    srv.requestStarted();
    // counted as running before it stops counting as arriving: a stop
    // never sees the server quiet in between
    empfangVorbei();
    srv.pool->post([s = self()] { s->runRequest(); });
  }

  void writeError(int status, std::string_view text) {
    errorText_ = errorResponse(status, text);
    asio::async_write(stream_, asio::buffer(errorText_), [s = self()](beast::error_code, size_t) {
      s->empfangVorbei();
      s->closeGracefully();
    });
  }

  void abweisen() override {
    asio::post(stream_.get_executor(), [s = self()] {
      if (!s->empfang || s->atWorker_.load(std::memory_order_acquire) || s->abgewiesen_) return;
      // The reads under way end unheard (abgewiesen_); the answer goes out
      // on the connection as it is.
      s->abgewiesen_ = true;
      s->bodyDone();
      beast::error_code ignored;
      s->sock().cancel(ignored);
      s->writeError(503, "Der Server wird beendet; bitte die Anfrage nach seinem Neustart noch einmal senden.");
    });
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
    empfangVorbei();
    timer_.cancel();
    sock().close(ec);
  }

  // ---- worker thread from here ----

  void writeRaw(std::string_view data) {
    std::array<asio::const_buffer, 1> bufs{asio::buffer(data.data(), data.size())};
    writeBuffers(bufs);
  }

  void writeParts(std::string& pending, std::string_view body, std::string_view tail) {
    std::array<asio::const_buffer, 3> bufs{asio::buffer(pending), asio::buffer(body.data(), body.size()),
                                           asio::buffer(tail.data(), tail.size())};
    try {
      writeBuffers(bufs);
    } catch (...) {
      pending.clear();
      throw;
    }
    pending.clear();
  }

  template <size_t N>
  void writeBuffers(std::array<asio::const_buffer, N>& bufs) {
    beast::error_code ec;
    if (detached_ >= 0)
      sendDetached(bufs, ec);
    else
      asio::write(stream_, bufs, ec);
    if (ec) {
      broken_ = true;
      throw Error("Verbindung zum Browser verloren: " + ec.message());
    }
  }

  // While a worker serves one request after the other on a plain
  // connection, the socket is taken out of the I/O threads' epoll set:
  // registered there, every request that arrives would also wake an I/O
  // thread that has nothing to do with it, a thread hand-off per request on
  // the cores the worker needs. It goes back in before the connection
  // returns to the asynchronous path (an epoll registration reports data
  // already waiting, so nothing that came in the meantime is missed).
  // False when the socket cannot be taken out: it then stays as it was.
  bool detach() {
    if (detached_ >= 0) return true;
    beast::error_code ec;
    if (!protocolKnown_) {
      auto ep = sock().local_endpoint(ec);
      if (ec) return false;
      protocol_ = ep.protocol();
      protocolKnown_ = true;
    }
    int h = sock().release(ec);
    if (ec) return false;
    detached_ = h;
    return true;
  }

  // False when the socket could not go back: it is then closed, with the
  // cause in the log, and the connection ends.
  bool reattach() {
    if (detached_ < 0) return true;
    int h = detached_;
    detached_ = -1;
    beast::error_code ec;
    sock().assign(protocol_, h, ec);
    if (ec) {
      log::line(log::kFehler, "HTTP: Verbindung " + remote_ + " nicht zurück an die I/O-Threads: " + ec.message());
      ::close(h);
      return false;
    }
    return true;
  }

  // Everything in bufs onto the detached socket; like asio's blocking
  // write, waits as long as the client takes (shutdown cuts it short).
  template <size_t N>
  void sendDetached(const std::array<asio::const_buffer, N>& bufs, beast::error_code& ec) {
    std::array<iovec, N> iov{};
    size_t k = 0;
    for (const auto& b : bufs)
      if (b.size() > 0) iov[k++] = iovec{const_cast<void*>(b.data()), b.size()};
    size_t first = 0;
    while (first < k) {
      msghdr m{};
      m.msg_iov = iov.data() + first;
      m.msg_iovlen = k - first;
      ssize_t sent = ::sendmsg(detached_, &m, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          pollfd p{detached_, POLLOUT, 0};
          if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
            ec = beast::error_code(errno, boost::system::system_category());
            return;
          }
          continue;
        }
        ec = beast::error_code(errno, boost::system::system_category());
        return;
      }
      size_t rest = size_t(sent);
      while (first < k && rest >= iov[first].iov_len) rest -= iov[first++].iov_len;
      if (first < k) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + rest;
        iov[first].iov_len -= rest;
      }
    }
  }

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
        if (c->tls_ && equalFold(n, "Set-Cookie"))
          pending += detail::cookieSicher(v);
        else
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
      if (c->srv.closing || !c->parser_->keep_alive() || c->tooLarge_) close = true;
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
  // there and it has no body, serve it without handing the connection back
  // and forth. Anything else (no data yet, a partial or bad header, a body
  // to receive) goes the asynchronous way with its time-outs.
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
        if (!detach()) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, andereWarten ? 0 : 2) != 1) return false;
        auto room = buf_.prepare(8192);
        ssize_t n = ::recv(fd, room.data(), room.size(), 0);
        // An error or the end of the stream: the asynchronous path meets
        // it again and ends the connection.
        if (n <= 0) return false;
        buf_.commit(size_t(n));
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
      if (ec || !parser_->is_header_done() || !parser_->is_done() || count > srv.o.maxHeaderValues ||
          obsFoldKh(static_cast<const char*>(buf_.data().data()), used) || prepareRequest()) {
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

  // Serves the prepared request, its body complete; true when the next
  // one is ready here.
  bool serveOne() {
    auto& m = parser_->get();
    Request& req = *req_;
    bool http11 = m.version() == 11;
    if (auto cl = parser_->content_length()) req.contentLength = int64_t(*cl);
    if (tooLarge_)
      req.setBody(detail::zuGrosserKoerper());
    else if (puffer_)
      req.setBody(detail::Koerperpuffer::leser(std::move(puffer_)));
    Sink sink(this, http11, req.method == "HEAD");
    bool keep = false;
    {
      Response w(&sink, req.method == "HEAD");
      bool failed = false;
      auto anlass = std::make_shared<abbruch::Anlass>();
      struct Abmeldung {
        Waechter& w;
        Waechter::Platz p;
        ~Abmeldung() { w.abmelden(p); }
      } abmeldung{srv.waechter, srv.waechter.anmelden(fd, anlass)};
      abbruch::Bereich bereich(anlass);
      try {
        if (srv.o.vorHandler) srv.o.vorHandler(req, w);
        srv.o.handler(req, w);
        w.finish();
      } catch (const std::exception& e) {
        failed = true;
        // Stopped: the connection is gone or the server stops. No fault:
        // a warning in the log, and no 500.
        const bool gestoppt = anlass->ausgeloest();
        if (gestoppt) {
          log::abbruchZeile(req.method + " " + req.path + ": abgebrochen, " + anlass->grund() + " (" + e.what() +
                            ")");
        } else if (!broken_) {
          log::line(log::kFehler, req.method + " " + req.path + ": " + e.what());
        }
        if (!w.headerWritten() && !broken_) {
          // A client that still waits while the server stops reads why, and
          // may send the request again.
          const std::string body = gestoppt ? "Die Anfrage wurde abgebrochen (" + anlass->grund() +
                                                  ") – bitte in einigen Sekunden erneut versuchen.\n"
                                            : "Interner Fehler\n";
          try {
            writeRaw(std::string(gestoppt ? "HTTP/1.1 503 Service Unavailable" : "HTTP/1.1 500 Internal Server Error") +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
          } catch (const std::exception&) {
            // the peer is gone; the error is logged above
          }
        }
        if (gestoppt) broken_ = true;
      }
      keep = !failed && !broken_ && !sink.mustClose && !tooLarge_ && parser_->keep_alive() && !srv.closing;
    }
    req_.reset();
    --busy;
    srv.requestEnded();
    if (keep && nextRequestReady()) return true;
    if (!reattach()) return false;
    atWorker_.store(false, std::memory_order_release);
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
  std::unique_ptr<Request> req_;
  std::unique_ptr<detail::Koerperpuffer> puffer_;
  std::optional<detail::Mindestrate> rate_;
  bool tooLarge_ = false;  // a declared body above the limit, not received
  bool first_ = true;
  bool timedOut_ = false;
  bool broken_ = false;
  bool abgewiesen_ = false;  // answered 503 by an orderly stop while arriving
  int detached_ = -1;  // the socket while it is out of the epoll set, else -1
  std::atomic<bool> atWorker_{false};  // from dispatch until the connection is back on its strand
  bool protocolKnown_ = false;
  tcp protocol_ = tcp::v4();
  int inFolge_ = 0;  // requests served here in a row while others waited
  std::string errorText_;
  std::array<char, 4096> scratch_{};
};

// ------------------------------------------------------------ HTTP/2

class H2Conn : public ConnBase, public h2::Connection {
 public:
  H2Conn(Server::Impl& s, SslStream&& st, std::string remote, std::shared_ptr<void> platz)
      : ConnBase(s, st.lowest_layer().native_handle(), std::move(platz)),
        stream_(std::move(st)),
        timer_(stream_.get_executor()),
        koerperTimer_(stream_.get_executor()),
        remote_(std::move(remote)) {}

  void start() {
    h2::Options o;
    o.handler = srv.o.handler;
    o.vorHandler = srv.o.vorHandler;
    o.remoteAddr = remote_;
    o.maxHeaderValues = srv.o.maxHeaderValues;
    o.maxHeaderBytes = srv.o.maxHeaderBytes;
    o.bodyGrace = srv.o.bodyGrace;
    o.minBodyRate = srv.o.minBodyRate;
    o.bodyPause = srv.o.readHeaderTimeout;
    o.maxBodyBytes = srv.o.maxBodyBytes;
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
      if (session_->finished()) return end();
      return planen();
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

  // The connection's two clocks: the idle time while no stream is open
  // (also once the last answer has gone out), and the pace of the bodies
  // that are arriving.
  void planen() {
    if (ended_) return;
    bool leer = session_->openStreams() == 0;
    // An open stream is a request under way until its answer has gone out
    // (the handler ends before its frames are written): an orderly stop
    // waits for it.
    if (leer)
      empfangVorbei();
    else
      empfangBeginnt();
    if (leer && !idleArmed_) {
      idleArmed_ = true;
      uint64_t gen = ++idleGen_;
      timer_.expires_after(srv.o.idleTimeout);
      timer_.async_wait([s = self(), gen](beast::error_code ec) {
        if (ec || gen != s->idleGen_) return;
        s->idleArmed_ = false;
        if (s->session_->openStreams() == 0) return s->end();
        s->planen();
      });
    } else if (!leer && idleArmed_) {
      idleArmed_ = false;
      ++idleGen_;
      timer_.cancel();
    }
    auto t = session_->naechsteKoerperPruefung();
    if (t != std::chrono::steady_clock::time_point::max() && (!koerperArmed_ || t < koerperAt_)) {
      koerperArmed_ = true;
      koerperAt_ = t;
      uint64_t gen = ++koerperGen_;
      koerperTimer_.expires_at(t);
      koerperTimer_.async_wait([s = self(), gen](beast::error_code ec) {
        if (ec || gen != s->koerperGen_ || s->ended_) return;
        s->koerperArmed_ = false;
        s->session_->langsameKoerperPruefen(std::chrono::steady_clock::now());
        s->kick();
        s->planen();
      });
    }
  }

  void doRead() {
    if (ended_) return;
    if (srv.closing && session_->openStreams() == 0) return end();
    planen();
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
    empfangVorbei();
    dead_->store(true);
    timer_.cancel();
    koerperTimer_.cancel();
    if (session_) session_->terminate();
    beast::error_code ec;
    stream_.lowest_layer().close(ec);
  }

  SslStream stream_;
  asio::steady_timer timer_;
  asio::steady_timer koerperTimer_;
  std::string remote_;
  std::shared_ptr<h2::Session> session_;
  std::shared_ptr<std::atomic<bool>> dead_ = std::make_shared<std::atomic<bool>>(false);
  std::array<char, 16384> rbuf_{};
  std::string wbuf_;
  bool writing_ = false;
  bool ended_ = false;
  bool receiving_ = false;
  bool idleArmed_ = false, koerperArmed_ = false;
  uint64_t idleGen_ = 0, koerperGen_ = 0;
  std::chrono::steady_clock::time_point koerperAt_{};
};

// ------------------------------------------------------------ TLS start

class TlsHandshake : public ConnBase {
 public:
  TlsHandshake(Server::Impl& s, tcp::socket sock, std::string remote, std::shared_ptr<void> platz)
      : ConnBase(s, sock.native_handle(), std::move(platz)),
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
        std::make_shared<H2Conn>(s->srv, std::move(s->stream_), s->remote_, s->platz)->start();
      } else {
        std::make_shared<Http1Conn<SslStream>>(s->srv, std::move(s->stream_), true, s->remote_, s->platz)->start();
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
  if (ec) return;  // gone already
  std::string remote = endpointText(ep);
  std::shared_ptr<void> platz = platzNehmen(ep.address());
  if (!platz) {
    // over this address's limit: closed before anything is read
    s.close(ec);
    return;
  }
  if (ssl) {
    std::make_shared<TlsHandshake>(*this, std::move(s), std::move(remote), std::move(platz))->start();
  } else {
    std::make_shared<Http1Conn<PlainStream>>(*this, PlainStream(std::move(s)), false, std::move(remote),
                                            std::move(platz))
        ->start();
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
  for (const auto& a : impl_->o.unlimitedAddresses) {
    beast::error_code ec;
    auto adr = asio::ip::make_address(trim(a), ec);
    if (!ec) impl_->ohneGrenze.push_back(einheitlich(adr));
  }
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  impl_->pool = std::make_unique<WorkerPool>(impl_->o.workers ? impl_->o.workers : std::max(4u, hw),
                                             impl_->o.maxWorkers);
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
    // A port another process holds is the caller's to explain: it knows
    // where the address was configured.
    if (e.code() == asio::error::address_in_use) throw Conflict("listen tcp " + a + ": " + e.code().message());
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
  const auto ende = std::chrono::steady_clock::now() + limit;
  stopAccepting(im);
  im.cutAll(true);
  bool ok;
  {
    // Requests still arriving are received and served as long as the
    // limit allows; the last tenth of it (half a second at most) is kept
    // for answering those that are still arriving then.
    const auto rest = std::min<std::chrono::milliseconds>(limit / 10, std::chrono::milliseconds(500));
    // Requests still running two fifths of the limit before its end (two
    // seconds at most) have their statements stopped: their handlers end
    // with that error, roll back and free their workers, and the program
    // still closes its scheduler, files and connections before the limit,
    // so that the process ends within it even while a long statement runs.
    const auto abbruch = std::min<std::chrono::milliseconds>(limit * 2 / 5, std::chrono::seconds(2));
    std::unique_lock lk(im.activeMu);
    ok = im.activeCv.wait_until(lk, ende - abbruch, [&] { return im.ruhig(); });
    if (!ok && im.active > 0) {
      lk.unlock();
      im.waechter.alleStoppen("der Server wird beendet");
      lk.lock();
    }
    ok = im.activeCv.wait_until(lk, ende - rest, [&] { return im.ruhig(); });
    if (!ok && im.empfangend > 0) {
      lk.unlock();
      im.empfangendeAbweisen();
      lk.lock();
    }
    ok = im.activeCv.wait_until(lk, ende, [&] { return im.ruhig(); });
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
  // The body as the server receives it: into a body buffer (with a small
  // memory part, so that the temporary file is used as well), its pace on a
  // clock where every piece read takes 50 ms: inputs cut into small pieces
  // run into the deadline, larger ones reach the form parsers.
  auto puffer = std::make_unique<Koerperpuffer>(4096);
  const auto t0 = std::chrono::steady_clock::time_point{};
  Mindestrate rate(t0, std::chrono::seconds(10), 1024, std::chrono::seconds(20));
  int schritte = 0;
  for (;;) {
    KoerperStand st = koerperAufnehmen(p, buf, *puffer, 1 << 20, nullptr, ec);
    if (st == KoerperStand::fertig) break;
    if (st != KoerperStand::mehr) return;
    size_t n = in.read_some(buf.prepare(4096), ec);
    buf.commit(n);
    if (ec) return;
    auto jetzt = t0 + std::chrono::milliseconds(50 * ++schritte);
    rate.empfangen(n, jetzt);
    if (rate.zuLangsam(jetzt)) return;  // the server answers 408 here
  }
  req.setBody(Koerperpuffer::leser(std::move(puffer)));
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
