/*
 * Serves HTTP/3 on one UDP socket, with ngtcp2 for QUIC, GnuTLS for TLS and nghttp3 for the HTTP
 * layer. A single thread in the loop reads packets, finds or accepts their connection by
 * connection ID, lets the library callbacks fill the streams, and writes the connections marked
 * dirty at the end of each round. Each accepted request runs on its own thread, which shares only
 * the mutex-guarded part of Stream with the loop and reaches the connection through posted tasks.
 * listen has to come before serve, serve runs until close is called, and the destructor waits for
 * running requests.
 */
#include "httpd/h3.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "httpd/stream.h"
#include "common/strings.h"
#include "tlsx/tlsx.h"

namespace kh::httpd::h3 {

namespace {

// Packets with a short header do not state the length of their connection ID, so decoding relies
// on all issued IDs having this length.
constexpr size_t kCidLen = 18;                // length of every connection ID this server issues
constexpr size_t kOutLimit = 1 << 20;         // response bytes queued per stream before the handler waits
constexpr uint64_t kStreamWindow = 1 << 20;   // request body bytes a client may send ahead per stream
constexpr uint64_t kConnWindow = 16 << 20;    // ... and per connection
constexpr uint64_t kMaxStreamsBidi = 100;     // concurrent requests per connection
// At this number, packets that would open a further connection are dropped without an answer.
constexpr size_t kMaxConns = 10000;
constexpr int kMaxHandlers = 1024;            // requests running at once; more are answered 503
// Large enough for the biggest UDP payload, so a datagram is never cut for lack of space.
constexpr size_t kPacketBuf = 65536;

// QUIC needs TLS 1.3 without the middlebox compatibility mode and only the
// cipher suites that have a QUIC header protection.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

// ngtcp2 wants nanoseconds. The steady clock keeps its timers right when the wall clock is
// changed; deadlines such as closeUntil use the same scale.
ngtcp2_tstamp timestamp() {
  return ngtcp2_tstamp(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void randomBytes(uint8_t* p, size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, p, n) != 0) throw Error("Zufallszahlen nicht verfügbar");
}

// Gives "host:port" for IPv4 and "[host]:port" otherwise; every family except AF_INET is read as
// IPv6.
std::string addrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
  }
  auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
}

// One request with its response. nghttp3 holds a plain pointer to it as stream user data, so the
// connection must own it, in streams or in cutOff, for as long as nghttp3 may use that pointer.
struct Stream {
  int64_t id = 0;
  // worker <-> loop, under mu
  std::mutex mu;
  std::condition_variable cv;
  // Body bytes the handler has not read yet. Their credit is withheld until then, so the client's
  // stream window bounds this buffer.
  std::string in;
  bool inDone = false;
  // Set once and never cleared. Writers fail at once, readers after the bytes that are still
  // buffered.
  bool reset = false;
  std::deque<std::string> pending;  // written by the handler, not yet handed to nghttp3
  size_t queued = 0;                // bytes pending or sent but not yet acknowledged
  bool outDone = false;
  // loop only
  std::deque<std::string> inflight;  // handed to nghttp3, kept until acknowledged
  // Bytes of inflight.front() that are already acknowledged.
  size_t frontAcked = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  size_t headerBytes = 0;
  bool tooLarge = false;
  // The handler is gone or was never started; body data arriving after this is discarded.
  bool handlerDone = false;
  bool submitted = false;
  bool dispatched = false;
};

struct Conn;

}  // namespace

// Request threads hold it by shared pointer, so it can outlive the Server object for a moment
// while the last of them ends.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Options o;
  std::mutex lifeMu;  // listen against close
  // Stays -1 until listen has succeeded completely, and becomes -1 again when serving ends.
  int fd = -1;
  // An eventfd that gets the loop out of poll when a task was posted or closing was set.
  int wake = -1;
  bool closed = false;  // under lifeMu
  // 0 means not listening; atomic, so the port can be read from any thread without lifeMu.
  std::atomic<uint16_t> boundPort{0};
  std::atomic<bool> closing{false};
  sockaddr_storage bound{};
  socklen_t boundLen = 0;
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_priority_t prio = nullptr;
  // Stateless reset tokens are derived from this and the connection ID, so they need not be
  // stored.
  uint8_t resetSecret[32] = {0};

  // loop only
  std::unordered_map<std::string, std::shared_ptr<Conn>> table;  // by every connection ID we issued
  // Each connection appears here once, while table lists it under each of its connection IDs.
  std::set<std::shared_ptr<Conn>> conns;
  // Connections that may have something to send. Each is written once per round, after all input
  // and tasks, so that several events share packets.
  std::set<std::shared_ptr<Conn>> dirty;

  std::mutex postMu;
  std::vector<std::function<void()>> posted;

  // Requests accepted and not yet ended; it limits new ones and holds up the server's destruction.
  std::atomic<int> active{0};
  std::mutex activeMu;
  std::condition_variable activeCv;

  ~Impl() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    if (prio) gnutls_priority_deinit(prio);
    if (cred) gnutls_certificate_free_credentials(cred);
  }

  // Runs f on the loop thread.
  void post(std::function<void()> f) {
    {
      std::lock_guard lk(postMu);
      posted.push_back(std::move(f));
    }
    uint64_t one = 1;
    // The result can be ignored: the task is already in the list, and a write refused because the
    // counter is full still leaves the descriptor readable.
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  }

  void requestStarted() { ++active; }
  void requestEnded() {
    // Taken around the decrement so that the destructor cannot miss the signal between testing the
    // count and going to sleep.
    std::lock_guard lk(activeMu);
    if (--active == 0) activeCv.notify_all();
  }

  void loop();
  void receive();
  void onPacket(const uint8_t* data, size_t n, const sockaddr_storage& local, socklen_t llen,
                const sockaddr_storage& remote, socklen_t rlen);
  std::shared_ptr<Conn> accept(const ngtcp2_pkt_hd& hd, const sockaddr_storage& local, socklen_t llen,
                               const sockaddr_storage& remote, socklen_t rlen);
  void sendPacket(const uint8_t* data, size_t n, const ngtcp2_path& path);
  void sendVersionNegotiation(const ngtcp2_version_cid& vc, const sockaddr_storage& remote, socklen_t rlen);
  void writeConn(const std::shared_ptr<Conn>& c);
  void fail(const std::shared_ptr<Conn>& c, int rv);
  void startClosing(const std::shared_ptr<Conn>& c);
  void remove(const std::shared_ptr<Conn>& c);
  void closeAll();
};

namespace {

using Impl = Server::Impl;

// Belongs to the loop thread. Request threads keep only weak pointers to it and lock them inside
// posted tasks.
struct Conn : std::enable_shared_from_this<Conn> {
  Impl* srv = nullptr;
  ngtcp2_conn* q = nullptr;
  // Null until setupHTTP3 has run, hence the tests for it in the callbacks.
  nghttp3_conn* h3 = nullptr;
  gnutls_session_t tls = nullptr;
  // The GnuTLS session points here, and ngtcp2's crypto helpers find q through it; the object must
  // therefore not move.
  ngtcp2_crypto_conn_ref ref{};
  std::string remoteText;
  // The keys under which table lists this connection, so that remove can find them all.
  std::vector<std::string> cids;
  std::map<int64_t, std::shared_ptr<Stream>> streams;
  // streams cut off with the connection: nghttp3 may still point at them
  // until the connection object is gone
  std::vector<std::shared_ptr<Stream>> cutOff;
  ngtcp2_connection_close_error ccerr{};
  // The first recorded reason is the one sent in CONNECTION_CLOSE; fail does not replace it.
  bool ccerrSet = false;
  // Moves from Open to Closing or Draining and never back.
  enum State { Open, Closing, Draining } state = Open;
  // In the other two states, the time at which the loop forgets the connection.
  ngtcp2_tstamp closeUntil = 0;
  // while closing: the CONNECTION_CLOSE packet, sent again to every packet
  // that still arrives, and where it goes
  std::string closePacket;
  sockaddr_storage closeLocal{}, closeRemote{};
  socklen_t closeLocalLen = 0, closeRemoteLen = 0;
  // Held apart from the connection so that request threads can test it after the connection object
  // is gone.
  std::shared_ptr<std::atomic<bool>> dead = std::make_shared<std::atomic<bool>>(false);

  // nghttp3 goes first. The members, including streams and cutOff, are destroyed only after this
  // body, so its stream pointers stay valid until then.
  ~Conn() {
    if (h3) nghttp3_conn_del(h3);
    if (q) ngtcp2_conn_del(q);
    if (tls) gnutls_deinit(tls);
  }

  std::shared_ptr<Stream> find(int64_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second;
  }

  // Turns an nghttp3 library error into the HTTP/3 error code the client will see.
  void appError(int liberr) {
    ngtcp2_connection_close_error_set_application_error(&ccerr, nghttp3_err_infer_quic_app_error_code(liberr), nullptr,
                                                        0);
    ccerrSet = true;
  }

  // Gives flow-control credit back for n request bytes the handler took.
  void consume(int64_t id, size_t n) {
    // Once closing has begun, credit would no longer be sent.
    if (n == 0 || state != Open) return;
    // QUIC limits the stream and the whole connection separately, so both are raised. The client
    // learns of it with the next packet, which is why tasks calling this also mark the connection
    // dirty.
    ngtcp2_conn_extend_max_stream_offset(q, id, n);
    ngtcp2_conn_extend_max_offset(q, n);
  }

  // Every waiting handler of this connection gives up.
  void terminate() {
    dead->store(true);
    for (auto& [_, st] : streams) {
      std::lock_guard lk(st->mu);
      st->reset = true;
      st->cv.notify_all();
      cutOff.push_back(st);
    }
    streams.clear();
  }

  int setupHTTP3();
  void dispatch(const std::shared_ptr<Stream>& st, bool endStream);
  void submitResponse(const std::shared_ptr<Stream>& st, int status,
                      std::vector<std::pair<std::string, std::string>> hdrs);
};

Conn* self(void* ud) { return static_cast<Conn*>(ud); }

// ---- nghttp3 callbacks ----

nghttp3_ssize readData(nghttp3_conn*, int64_t, nghttp3_vec* vec, size_t veccnt, uint32_t* pflags, void*, void* sud) {
  // Pieces move from pending to inflight and nghttp3 receives pointers into them, not copies. They
  // may be sent again after a loss, so h3AckedData alone releases them.
  auto* st = static_cast<Stream*>(sud);
  if (!st) return NGHTTP3_ERR_CALLBACK_FAILURE;
  std::lock_guard lk(st->mu);
  size_t n = 0;
  while (n < veccnt && !st->pending.empty()) {
    st->inflight.push_back(std::move(st->pending.front()));
    st->pending.pop_front();
    std::string& s = st->inflight.back();  // deque elements stay where they are until popped
    vec[n].base = reinterpret_cast<uint8_t*>(s.data());
    vec[n].len = s.size();
    ++n;
  }
  // The end can accompany data: three pending pieces with outDone set yield 3 and the EOF flag.
  // Without data and without an end, the stream is parked until it is resumed.
  if (st->pending.empty() && st->outDone) {
    *pflags |= NGHTTP3_DATA_FLAG_EOF;
  } else if (n == 0) {
    return NGHTTP3_ERR_WOULDBLOCK;
  }
  return nghttp3_ssize(n);
}

// Acknowledgements need not match the pieces. With 1000 and 500 bytes in flight, an
// acknowledgement of 1200 releases the first piece and sets frontAcked to 200; a further 300
// releases the second.
int h3AckedData(nghttp3_conn*, int64_t, uint64_t datalen, void*, void* sud) {
  auto* st = static_cast<Stream*>(sud);
  if (!st) return 0;
  uint64_t n = datalen;
  while (n > 0 && !st->inflight.empty()) {
    size_t left = st->inflight.front().size() - st->frontAcked;
    if (n >= left) {
      n -= left;
      st->inflight.pop_front();
      st->frontAcked = 0;
    } else {
      st->frontAcked += size_t(n);
      n = 0;
    }
  }
  // The mutex is needed only from here on, as inflight and frontAcked belong to the loop.
  std::lock_guard lk(st->mu);
  // The min keeps the unsigned count from wrapping below zero. Lowering it is what lets a waiting
  // sendBody continue.
  st->queued -= std::min<size_t>(st->queued, size_t(datalen));
  st->cv.notify_all();
  return 0;
}

int h3StreamClose(nghttp3_conn*, int64_t id, uint64_t, void* ud, void*) {
  Conn* c = self(ud);
  auto st = c->find(id);
  if (!st) return 0;
  size_t unread;
  {
    std::lock_guard lk(st->mu);
    unread = st->in.size();
    st->in.clear();
    st->reset = true;
    st->cv.notify_all();
  }
  c->streams.erase(id);
  // Bytes the handler never read still occupy the connection's window and are given back. The
  // stream's own window no longer matters.
  if (unread) ngtcp2_conn_extend_max_offset(c->q, unread);
  return 0;
}

// nghttp3 does not include body bytes in the count that qRecvStreamData credits. They are credited
// here when nobody will read them, otherwise after StreamBody::read has taken them.
int h3RecvData(nghttp3_conn*, int64_t id, const uint8_t* data, size_t len, void* ud, void* sud) {
  Conn* c = self(ud);
  auto* st = static_cast<Stream*>(sud);
  if (!st || st->handlerDone) {
    c->consume(id, len);
    return 0;
  }
  std::lock_guard lk(st->mu);
  st->in.append(reinterpret_cast<const char*>(data), len);
  st->cv.notify_all();
  return 0;
}

// Reports bytes that nghttp3 had to hold back and has now processed; their credit was still
// outstanding.
int h3DeferredConsume(nghttp3_conn*, int64_t id, size_t consumed, void* ud, void*) {
  self(ud)->consume(id, consumed);
  return 0;
}

int h3BeginHeaders(nghttp3_conn* h3, int64_t id, void* ud, void*) {
  Conn* c = self(ud);
  auto st = std::make_shared<Stream>();
  st->id = id;
  // The map entry owns the stream; nghttp3 receives just the plain pointer.
  c->streams[id] = st;
  nghttp3_conn_set_stream_user_data(h3, id, st.get());
  return 0;
}

int h3RecvHeader(nghttp3_conn*, int64_t, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t, void* ud,
                 void* sud) {
  Conn* c = self(ud);
  auto* st = static_cast<Stream*>(sud);
  if (!st || st->dispatched) return 0;
  nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
  nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
  // The same count as the protocol's field section size: name, value and 32 bytes for each field.
  st->headerBytes += n.len + v.len + 32;
  if (st->headers.size() >= c->srv->o.maxHeaderValues || st->headerBytes > c->srv->o.maxHeaderBytes ||
      n.len > detail::kMaxFieldBytes || v.len > detail::kMaxFieldBytes) {
    // Further fields are skipped instead of failing the callback, so that this one request is
    // answered with 431 and the connection lives on.
    st->tooLarge = true;
    return 0;
  }
  // no exception may cross nghttp3's C frames: a failure ends the connection
  try {
    st->headers.emplace_back(std::string(reinterpret_cast<const char*>(n.base), n.len),
                             std::string(reinterpret_cast<const char*>(v.base), v.len));
  } catch (const std::exception&) {
    // ends the connection, as the library asks of a failing callback
    return NGHTTP3_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int h3EndHeaders(nghttp3_conn*, int64_t id, int fin, void* ud, void*) {
  Conn* c = self(ud);
  auto st = c->find(id);
  if (!st || st->dispatched) return 0;
  st->dispatched = true;
  // No lock is needed: no request thread knows the stream yet.
  if (fin) st->inDone = true;
  try {
    c->dispatch(st, fin != 0);
  } catch (const std::exception&) {
    // ends the connection, as the library asks of a failing callback
    return NGHTTP3_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

// Wakes a reader waiting for more; once the buffer is empty, its read returns 0.
int h3EndStream(nghttp3_conn*, int64_t, void*, void* sud) {
  auto* st = static_cast<Stream*>(sud);
  if (!st) return 0;
  std::lock_guard lk(st->mu);
  st->inDone = true;
  st->cv.notify_all();
  return 0;
}

// nghttp3 wants no more input on this stream; ngtcp2 passes that on to the client.
int h3StopSending(nghttp3_conn*, int64_t id, uint64_t code, void* ud, void*) {
  ngtcp2_conn_shutdown_stream_read(self(ud)->q, id, code);
  return 0;
}

// The opposite direction: the sending side of the stream is aborted with nghttp3's code.
int h3ResetStream(nghttp3_conn*, int64_t id, uint64_t code, void* ud, void*) {
  ngtcp2_conn_shutdown_stream_write(self(ud)->q, id, code);
  return 0;
}

// Runs once per connection. Both the completed handshake and the first stream data call it,
// whichever comes first.
int Conn::setupHTTP3() {
  if (h3) return 0;
  // The server needs three one-way streams of its own: the control stream and two for QPACK, the
  // header compression.
  if (ngtcp2_conn_get_max_local_streams_uni(q) < 3) return -1;
  nghttp3_callbacks cb{};
  cb.acked_stream_data = h3AckedData;
  cb.stream_close = h3StreamClose;
  cb.recv_data = h3RecvData;
  cb.deferred_consume = h3DeferredConsume;
  cb.begin_headers = h3BeginHeaders;
  cb.recv_header = h3RecvHeader;
  cb.end_headers = h3EndHeaders;
  cb.end_stream = h3EndStream;
  cb.stop_sending = h3StopSending;
  cb.reset_stream = h3ResetStream;
  nghttp3_settings s;
  nghttp3_settings_default(&s);
  // Announced 4096 above the enforced limit, as for HTTP/2.
  s.max_field_section_size = srv->o.maxHeaderBytes + 4096;
  if (nghttp3_conn_server_new(&h3, &cb, &s, nghttp3_mem_default(), this) != 0) return -1;
  // Must agree with the stream limit in the transport parameters set by accept.
  nghttp3_conn_set_max_client_streams_bidi(h3, kMaxStreamsBidi);
  int64_t ctrl, enc, dec;
  if (ngtcp2_conn_open_uni_stream(q, &ctrl, nullptr) != 0 || nghttp3_conn_bind_control_stream(h3, ctrl) != 0 ||
      ngtcp2_conn_open_uni_stream(q, &enc, nullptr) != 0 || ngtcp2_conn_open_uni_stream(q, &dec, nullptr) != 0 ||
      nghttp3_conn_bind_qpack_streams(h3, enc, dec) != 0)
    return -1;
  return 0;
}

// ---- ngtcp2 callbacks ----

int qRecvStreamData(ngtcp2_conn* q, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t len, void* ud,
                    void*) {
  Conn* c = self(ud);
  if (!c->h3 && c->setupHTTP3() != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  nghttp3_ssize n = nghttp3_conn_read_stream(c->h3, id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) ? 1 : 0);
  if (n < 0) {
    // The code is recorded before returning, because ngtcp2 only reports a general callback
    // failure, from which fail could not name the HTTP/3 error.
    c->appError(int(n));
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // n covers framing and headers but not body bytes. For a DATA frame with a 3-byte header and
  // 1000 bytes of payload it is 3; the 1000 are accounted for by h3RecvData.
  ngtcp2_conn_extend_max_stream_offset(q, id, uint64_t(n));
  ngtcp2_conn_extend_max_offset(q, uint64_t(n));
  return 0;
}

int qAckedStreamData(ngtcp2_conn*, int64_t id, uint64_t, uint64_t datalen, void* ud, void*) {
  Conn* c = self(ud);
  if (!c->h3) return 0;
  // nghttp3 works out which of the acknowledged bytes were body data and calls h3AckedData for
  // those.
  if (int rv = nghttp3_conn_add_ack_offset(c->h3, id, datalen); rv != 0) {
    c->appError(rv);
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int qStreamClose(ngtcp2_conn* q, uint32_t flags, int64_t id, uint64_t code, void* ud, void*) {
  Conn* c = self(ud);
  // Without an application code from the peer the given value carries no HTTP/3 meaning, so it
  // counts as a normal end.
  if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) code = NGHTTP3_H3_NO_ERROR;
  if (c->h3) {
    int rv = nghttp3_conn_close_stream(c->h3, id, code);
    // Not an error: nghttp3 need not know every stream that QUIC closes.
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) {
      c->appError(rv);
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }
  // Bit 0x2 marks one-way streams: ids 0, 4 and 8 are a client's requests and pass this test, 2
  // and 3 do not. Each ended request makes room for another; otherwise the connection would stop
  // after its first 100.
  if ((id & 0x2) == 0) ngtcp2_conn_extend_max_streams_bidi(q, 1);  // a client's request stream ended
  return 0;
}

// The client gave up sending, so nghttp3 must not wait for the rest of the stream.
int qStreamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* ud, void*) {
  Conn* c = self(ud);
  if (c->h3 && nghttp3_conn_shutdown_stream_read(c->h3, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int qStreamStopSending(ngtcp2_conn*, int64_t id, uint64_t, void* ud, void*) {
  Conn* c = self(ud);
  if (c->h3 && nghttp3_conn_shutdown_stream_read(c->h3, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int qExtendMaxRemoteStreamsBidi(ngtcp2_conn*, uint64_t max, void* ud) {
  Conn* c = self(ud);
  // Keeps nghttp3's idea of the permitted stream ids in step with the limit QUIC announces.
  if (c->h3) nghttp3_conn_set_max_client_streams_bidi(c->h3, max);
  return 0;
}

int qExtendMaxStreamData(ngtcp2_conn*, int64_t id, uint64_t, void* ud, void*) {
  Conn* c = self(ud);
  // The counterpart to nghttp3_conn_block_stream in writeConn: the client granted more window, so
  // the stream may be offered for sending again.
  if (c->h3 && nghttp3_conn_unblock_stream(c->h3, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

void qRand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, len) != 0) std::memset(dest, 0, len);
}

// ngtcp2 hands further IDs to the client, which may switch to any of them. Each is entered in
// table at once, or packets carrying it would find no connection.
int qNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* ud) {
  Conn* c = self(ud);
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = cidlen;
  if (ngtcp2_crypto_generate_stateless_reset_token(token, c->srv->resetSecret, sizeof c->srv->resetSecret, cid) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
  c->srv->table[key] = c->shared_from_this();
  c->cids.push_back(std::move(key));
  return 0;
}

// Retires one ID only; the connection stays owned by conns and reachable under its others.
int qRemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
  Conn* c = self(ud);
  std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
  c->srv->table.erase(key);
  std::erase(c->cids, key);
  return 0;
}

int qHandshakeCompleted(ngtcp2_conn*, void* ud) {
  return self(ud)->setupHTTP3() == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
}

// ---- requests on worker threads ----

class StreamBody : public BodyReader {
 public:
  // The connection is held weakly, so a slow handler does not keep it alive; the stream is held
  // strongly, so mutex and buffer stay usable after the connection has gone.
  StreamBody(std::shared_ptr<Impl> s, std::weak_ptr<Conn> c, std::shared_ptr<Stream> st,
             std::shared_ptr<std::atomic<bool>> dead)
      : s_(std::move(s)), c_(std::move(c)), st_(std::move(st)), dead_(std::move(dead)) {}

  // Blocks until there are bytes, the end or a loss. It may return fewer bytes than asked for.
  size_t read(char* buf, size_t n) override {
    size_t k = 0;
    {
      std::unique_lock lk(st_->mu);
      // Waking every 200 ms lets the reader notice the dead flag even if no notification reaches
      // it.
      while (!st_->cv.wait_for(lk, std::chrono::milliseconds(200),
                               [&] { return !st_->in.empty() || st_->inDone || st_->reset; }))
        if (dead_->load()) throw Error("Verbindung beim Lesen der Anfrage verloren");
      // Buffered bytes are delivered first. Only an empty buffer leads to a distinction between a
      // proper end, which gives 0, and an aborted request, which throws.
      if (st_->in.empty()) {
        if (st_->inDone && !st_->reset) return 0;
        throw Error("Verbindung beim Lesen der Anfrage verloren");
      }
      k = std::min(n, st_->in.size());
      std::memcpy(buf, st_->in.data(), k);
      st_->in.erase(0, k);
    }
    // Credit returns only for what the handler took, so a slow handler slows the client down. The
    // task holds a plain Impl pointer: it runs on that Impl's loop, and an owning pointer inside
    // Impl's own queue would form a cycle if the task never ran.
    s_->post([c = c_, id = st_->id, k, srv = s_.get()] {
      if (auto conn = c.lock()) {
        conn->consume(id, k);
        srv->dirty.insert(conn);
      }
    });
    return k;
  }

 private:
  std::shared_ptr<Impl> s_;
  std::weak_ptr<Conn> c_;
  std::shared_ptr<Stream> st_;
  std::shared_ptr<std::atomic<bool>> dead_;
};

// The request thread's end of the response: data goes into the stream under its mutex, and
// everything that touches nghttp3 is posted to the loop.
class StreamSink : public ResponseSink {
 public:
  StreamSink(std::shared_ptr<Impl> s, std::weak_ptr<Conn> c, std::shared_ptr<Stream> st,
             std::shared_ptr<std::atomic<bool>> dead)
      : s_(std::move(s)), c_(std::move(c)), st_(std::move(st)), dead_(std::move(dead)) {}

  void sendHead(int status, const Header& h, std::optional<int64_t> len) override {
    std::vector<std::pair<std::string, std::string>> hdrs;
    // Room for every field plus the two that may be added, content-length and date.
    hdrs.reserve(h.size() + 2);
    for (auto& [n, v] : h.fields()) {
      std::string ln = toLower(n);
      // connection-specific fields do not exist in HTTP/3
      if (ln == "connection" || ln == "keep-alive" || ln == "transfer-encoding" || ln == "upgrade" ||
          ln == "proxy-connection" || ln == "host")
        continue;
      // QUIC is always encrypted: a cookie set here never travels in the clear
      std::string wert = ln == "set-cookie" ? detail::cookieSicher(v) : v;
      hdrs.emplace_back(std::move(ln), std::move(wert));
    }
    // Responses with 1xx, 204 or 304 have no length field.
    if (len && status >= 200 && status != 204 && status != 304)
      hdrs.emplace_back("content-length", std::to_string(*len));
    if (!h.has("Date")) hdrs.emplace_back("date", httpDate(std::time(nullptr)));
    s_->post([c = c_, st = st_, status, hdrs = std::move(hdrs)]() mutable {
      // If the connection has gone in the meantime, the head is dropped; the handler notices at
      // its next write.
      if (auto conn = c.lock()) conn->submitResponse(st, status, std::move(hdrs));
    });
  }

  void sendBody(std::string_view d) override {
    while (!d.empty()) {
      size_t k;
      {
        std::unique_lock lk(st_->mu);
        // queued falls only when the client acknowledges data, not when packets are sent, so the
        // limit also covers what is kept for sending again.
        while (!st_->cv.wait_for(lk, std::chrono::milliseconds(200),
                                 [&] { return st_->queued < kOutLimit || st_->reset; }))
          if (dead_->load()) throw Error("Verbindung zum Browser verloren");
        if (st_->reset) throw Error("Verbindung zum Browser verloren");
        // 2.5 MiB are queued as pieces of 1, 1 and 0.5 MiB. After the first the limit is reached,
        // so the second waits until some of it has been acknowledged.
        k = std::min(d.size(), kOutLimit);
        st_->pending.emplace_back(d.substr(0, k));
        st_->queued += k;
      }
      d.remove_prefix(k);
      resume();
    }
  }

  void finish() override {
    {
      std::lock_guard lk(st_->mu);
      // Must be set before the stream is resumed, or readData would park it once more.
      st_->outDone = true;
    }
    resume();
  }

 private:
  void resume() {
    s_->post([c = c_, st = st_, srv = s_.get()] {
      auto conn = c.lock();
      // Until the head is submitted nghttp3 has nothing to resume; it will ask readData on its own
      // afterwards. A stream no longer listed must not be touched.
      if (!conn || !conn->h3 || !st->submitted || !conn->streams.count(st->id)) return;
      nghttp3_conn_resume_stream(conn->h3, st->id);
      srv->dirty.insert(conn);
    });
  }

  std::shared_ptr<Impl> s_;
  std::weak_ptr<Conn> c_;
  std::shared_ptr<Stream> st_;
  std::shared_ptr<std::atomic<bool>> dead_;
};

void Conn::submitResponse(const std::shared_ptr<Stream>& st, int status,
                          std::vector<std::pair<std::string, std::string>> hdrs) {
  // Only the first response counts, and only while the connection is open and the stream is still
  // listed.
  if (st->submitted || !h3 || state != Open || !streams.count(st->id)) return;
  st->submitted = true;
  std::string code = std::to_string(status);
  std::vector<nghttp3_nv> nv;
  nv.reserve(hdrs.size() + 1);
  auto add = [&nv](const std::string& n, const std::string& v) {
    nv.push_back({(uint8_t*)n.data(), (uint8_t*)v.data(), n.size(), v.size(), NGHTTP3_NV_FLAG_NONE});
  };
  // Kept in a variable because nv stores pointers, which must stay valid until the submit call has
  // copied the fields.
  const std::string statusName = ":status";
  add(statusName, code);
  for (auto& [n, v] : hdrs) add(n, v);
  nghttp3_data_reader dr{readData};
  // Without a response the stream is aborted in both directions, so the client does not wait.
  if (nghttp3_conn_submit_response(h3, st->id, nv.data(), nv.size(), &dr) != 0)
    ngtcp2_conn_shutdown_stream(q, st->id, NGHTTP3_H3_INTERNAL_ERROR);
  srv->dirty.insert(shared_from_this());
}

// Either answers the request on the loop or starts a thread for it. It runs as soon as the headers
// are complete; the body is read by the handler while it is still arriving.
void Conn::dispatch(const std::shared_ptr<Stream>& st, bool endStream) {
  bool bad = false;
  auto req = detail::requestFromHeaders(st->headers, "HTTP/3.0", remoteText, bad);
  // requestStarted is called below on this same thread, so the count cannot rise between this test
  // and that call.
  bool busy = srv->active.load() >= kMaxHandlers;
  if (st->tooLarge || bad || busy) {
    // answered right here; nothing reaches a handler
    st->handlerDone = true;
    // If several reasons apply, 400 goes before 431 and 431 before 503.
    int status = bad ? 400 : st->tooLarge ? 431 : 503;
    std::string body = std::to_string(status) + " " + std::string(statusText(status));
    {
      std::lock_guard lk(st->mu);
      // Counted like handler output, because h3AckedData will subtract these bytes again.
      st->queued += body.size();
      st->pending.push_back(std::move(body));
      st->outDone = true;
    }
    submitResponse(st, status, {{"content-type", "text/plain; charset=utf-8"}});
    return;
  }
  std::shared_ptr<Impl> core = srv->shared_from_this();
  std::weak_ptr<Conn> weak = weak_from_this();
  if (endStream)
    req->contentLength = 0;
  else
    req->setBody(std::make_unique<StreamBody>(core, weak, st, dead));
  std::shared_ptr<Request> shared(std::move(req));
  // Counted before the thread exists, so a server being destroyed waits for this request too.
  core->requestStarted();
  auto handler = core->o.handler;
  auto deadFlag = dead;
  // The thread is detached and never joined; the count of active requests takes the place of a
  // join. kMaxHandlers limits how many run at once.
  std::thread([core, weak, st, shared, handler, deadFlag] {
    bool failed = false;
    {
      // The inner scope ends Response and sink before the closing task is posted, so anything they
      // still send comes before it.
      StreamSink sink(core, weak, st, deadFlag);
      Response w(&sink, shared->method == "HEAD");
      failed = !detail::runHandler(*shared, w, handler);
    }
    // Drops the body reader, and with it the reader's references, before the request is reported
    // as over.
    shared->setBody(nullptr);
    core->post([weak, st, failed, srv = core.get()] {
      // Set on the loop, so h3RecvData discards whatever arrives from here on.
      st->handlerDone = true;
      auto c = weak.lock();
      size_t unread;
      {
        std::lock_guard lk(st->mu);
        // What the handler left unread is credited below; otherwise an ignored body would use up
        // the window that the connection's other requests need.
        unread = st->in.size();
        st->in.clear();
      }
      if (!c) return;
      c->consume(st->id, unread);
      // The abort shows the client that the response is incomplete.
      if (failed && c->state == Conn::Open && c->streams.count(st->id))
        ngtcp2_conn_shutdown_stream(c->q, st->id, NGHTTP3_H3_INTERNAL_ERROR);
      srv->dirty.insert(c);
    });
    // Comes last: with it the server's destructor may proceed, while core keeps Impl alive until
    // this thread lets go.
    core->requestEnded();
  }).detach();
}

}  // namespace

// ---- the loop ----

void Impl::sendPacket(const uint8_t* data, size_t n, const ngtcp2_path& path) {
  iovec iov{const_cast<uint8_t*>(data), n};
  msghdr msg{};
  msg.msg_name = path.remote.addr;
  msg.msg_namelen = path.remote.addrlen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Sized for the larger of the two address structures and aligned for the control message header.
  // If path has no local address, it stays unused and the kernel chooses the source.
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(in6_pktinfo))] = {0};
  // answer from the address the client wrote to (matters on wildcard binds)
  if (path.local.addr && path.local.addr->sa_family == AF_INET && bound.ss_family == AF_INET) {
    msg.msg_control = ctrl;
    // Must match the one message written; a larger length would make the kernel look for further
    // messages in the zero bytes.
    msg.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = IPPROTO_IP;
    cm->cmsg_type = IP_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo pi{};
    pi.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(path.local.addr)->sin_addr;
    std::memcpy(CMSG_DATA(cm), &pi, sizeof pi);
  } else if (path.local.addr && path.local.addr->sa_family == AF_INET6 && bound.ss_family == AF_INET6) {
    msg.msg_control = ctrl;
    msg.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = IPPROTO_IPV6;
    cm->cmsg_type = IPV6_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo pi{};
    pi.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(path.local.addr)->sin6_addr;
    std::memcpy(CMSG_DATA(cm), &pi, sizeof pi);
  }
  // Only an interrupted call is repeated.
  while (::sendmsg(fd, &msg, 0) < 0 && errno == EINTR) {
  }
  // other send errors drop the packet; QUIC's loss recovery sends it again
}

// Tells a client with an unsupported version what is spoken here. The client's source ID becomes
// the destination and the reverse, so that it can match the reply to its attempt. No connection
// state is created.
void Impl::sendVersionNegotiation(const ngtcp2_version_cid& vc, const sockaddr_storage& remote, socklen_t rlen) {
  uint8_t buf[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
  uint32_t sv[] = {NGTCP2_PROTO_VER_V1};
  uint8_t unused;
  qRand(&unused, 1, nullptr);
  ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(buf, sizeof buf, unused, vc.scid, vc.scidlen, vc.dcid,
                                                        vc.dcidlen, sv, 1);
  if (n <= 0) return;
  ngtcp2_path path{};
  path.remote.addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&remote));
  path.remote.addrlen = rlen;
  sendPacket(buf, size_t(n), path);
}

// Sets up transport, then TLS, then the table entries. On failure it returns null, and releasing c
// frees whatever had been created.
std::shared_ptr<Conn> Impl::accept(const ngtcp2_pkt_hd& hd, const sockaddr_storage& local, socklen_t llen,
                                   const sockaddr_storage& remote, socklen_t rlen) {
  auto c = std::make_shared<Conn>();
  c->srv = this;
  c->remoteText = addrText(reinterpret_cast<const sockaddr*>(&remote));
  ngtcp2_connection_close_error_default(&c->ccerr);

  ngtcp2_callbacks cb{};
  // The cryptographic callbacks come ready-made from ngtcp2's crypto library; those from
  // handshake_completed on, apart from the library's own, link the connection to nghttp3 and to
  // the table.
  cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.handshake_completed = qHandshakeCompleted;
  cb.recv_stream_data = qRecvStreamData;
  cb.acked_stream_data_offset = qAckedStreamData;
  cb.stream_close = qStreamClose;
  cb.stream_reset = qStreamReset;
  cb.stream_stop_sending = qStreamStopSending;
  cb.extend_max_remote_streams_bidi = qExtendMaxRemoteStreamsBidi;
  cb.extend_max_stream_data = qExtendMaxStreamData;
  cb.rand = qRand;
  cb.get_new_connection_id = qNewConnectionId;
  cb.remove_connection_id = qRemoveConnectionId;

  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  // All later timestamps must come from the same clock.
  s.initial_ts = timestamp();

  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = kStreamWindow;
  // "remote" means streams opened by the client, so this is the window for request bodies.
  p.initial_max_stream_data_bidi_remote = kStreamWindow;
  p.initial_max_stream_data_uni = kStreamWindow;
  p.initial_max_data = kConnWindow;
  p.initial_max_streams_bidi = kMaxStreamsBidi;
  // Enough for the client's control stream and its two QPACK streams.
  p.initial_max_streams_uni = 3;
  p.max_idle_timeout = ngtcp2_duration(std::chrono::nanoseconds(o.idleTimeout).count());
  p.active_connection_id_limit = 7;
  // The client compares this with the ID it chose for its first packet and rejects the handshake
  // if they differ.
  p.original_dcid = hd.dcid;

  ngtcp2_cid scid;
  // The server's own ID, which the client uses as destination once it has seen the first reply.
  scid.datalen = kCidLen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, kCidLen) != 0) return nullptr;
  p.stateless_reset_token_present = 1;
  if (ngtcp2_crypto_generate_stateless_reset_token(p.stateless_reset_token, resetSecret, sizeof resetSecret, &scid) != 0)
    return nullptr;

  ngtcp2_path path{};
  path.local.addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&local));
  path.local.addrlen = llen;
  path.remote.addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&remote));
  path.remote.addrlen = rlen;
  // c.get() becomes the user data of the callbacks. It stays valid because q is deleted in the
  // destructor of that same Conn.
  if (ngtcp2_conn_server_new(&c->q, &hd.scid, &scid, &path, hd.version, &cb, &s, &p, nullptr, c.get()) != 0)
    return nullptr;

  if (gnutls_init(&c->tls, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) != 0) return nullptr;
  // Offering "h3" as mandatory makes the handshake fail for clients that do not name this
  // protocol.
  gnutls_datum_t alpn{(unsigned char*)"h3", 2};
  if (ngtcp2_crypto_gnutls_configure_server_session(c->tls) != 0 || gnutls_priority_set(c->tls, prio) != 0 ||
      gnutls_credentials_set(c->tls, GNUTLS_CRD_CERTIFICATE, cred) != 0 ||
      gnutls_alpn_set_protocols(c->tls, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0)
    return nullptr;
  // The crypto helpers receive just the GnuTLS session; through ref they get back to the ngtcp2
  // connection.
  c->ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<Conn*>(r->user_data)->q; };
  c->ref.user_data = c.get();
  gnutls_session_set_ptr(c->tls, &c->ref);
  ngtcp2_conn_set_tls_native_handle(c->q, c->tls);

  // Both IDs lead here: the client keeps using the one it invented until it has learned the
  // server's. Entering them only now means a failed set-up leaves nothing in the table.
  for (const ngtcp2_cid* id : {&hd.dcid, static_cast<const ngtcp2_cid*>(&scid)}) {
    std::string key(reinterpret_cast<const char*>(id->data), id->datalen);
    table[key] = c;
    c->cids.push_back(std::move(key));
  }
  conns.insert(c);
  return c;
}

// Routes one datagram: to the connection its destination ID names, or, if the ID is unknown, to
// accept when the packet can open a connection.
void Impl::onPacket(const uint8_t* data, size_t n, const sockaddr_storage& local, socklen_t llen,
                    const sockaddr_storage& remote, socklen_t rlen) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, n, kCidLen);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    sendVersionNegotiation(vc, remote, rlen);
    return;
  }
  if (rv != 0) return;
  std::shared_ptr<Conn> c;
  auto it = table.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
  if (it != table.end()) {
    c = it->second;
  } else {
    // A server that is closing or full still serves known connections but takes no new ones.
    if (closing || conns.size() >= kMaxConns) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, n) != 0) return;  // not the first packet of a connection
    c = accept(hd, local, llen, remote, rlen);
    if (!c) return;
  }
  if (c->state == Conn::Closing && !c->closePacket.empty()) {
    ngtcp2_path cp{};
    cp.local.addr = reinterpret_cast<sockaddr*>(&c->closeLocal);
    cp.local.addrlen = c->closeLocalLen;
    cp.remote.addr = reinterpret_cast<sockaddr*>(&c->closeRemote);
    cp.remote.addrlen = c->closeRemoteLen;
    sendPacket(reinterpret_cast<const uint8_t*>(c->closePacket.data()), c->closePacket.size(), cp);
    return;
  }
  if (c->state != Conn::Open) return;  // draining: nothing more is read or sent
  ngtcp2_path path{};
  path.local.addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&local));
  path.local.addrlen = llen;
  path.remote.addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&remote));
  path.remote.addrlen = rlen;
  ngtcp2_pkt_info pi{};
  // The stream and handshake callbacks run inside this call, including the start of request
  // threads.
  rv = ngtcp2_conn_read_pkt(c->q, &path, &pi, data, n, timestamp());
  if (rv != 0) {
    fail(c, rv);
    return;
  }
  // There may now be acknowledgements, credit or responses to send; the loop writes them after all
  // input.
  dirty.insert(c);
}

// Ends a connection according to ngtcp2's error: quietly when the peer has closed or there is
// nobody left to tell, otherwise with a CONNECTION_CLOSE.
void Impl::fail(const std::shared_ptr<Conn>& c, int rv) {
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      // the peer closed: stay silent for a while, then forget it
      c->state = Conn::Draining;
      // Three probe timeouts cover late packets: with a timeout of 100 ms the connection is
      // forgotten after 300 ms.
      c->closeUntil = timestamp() + 3 * ngtcp2_conn_get_pto(c->q);
      c->terminate();
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_RETRY:
      remove(c);
      return;
  }
  // A reason recorded by appError is more precise than the callback failure reported here, so it
  // stays.
  if (!c->ccerrSet) {
    // For TLS failures the alert itself goes to the client.
    if (rv == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&c->ccerr, ngtcp2_conn_get_tls_alert(c->q), nullptr,
                                                                  0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&c->ccerr, rv, nullptr, 0);
    c->ccerrSet = true;
  }
  startClosing(c);
}

void Impl::startClosing(const std::shared_ptr<Conn>& c) {
  // Further calls do nothing, so the stored packet and the deadline stay as first set.
  if (c->state != Conn::Open) return;
  // Done before anything that can fail, so waiting handlers give up even if no closing packet can
  // be built.
  c->terminate();
  // ngtcp2 is already past the point where a close packet may be written, so the connection is
  // dropped at once.
  if (ngtcp2_conn_is_in_closing_period(c->q) || ngtcp2_conn_is_in_draining_period(c->q)) {
    remove(c);
    return;
  }
  uint8_t buf[NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(c->q, &ps.path, &pi, buf, sizeof buf, &c->ccerr, timestamp());
  if (n <= 0) {
    remove(c);
    return;
  }
  sendPacket(buf, size_t(n), ps.path);
  // Packet and addresses are copied because ps and buf end with this call, while onPacket repeats
  // the packet until closeUntil.
  c->closePacket.assign(reinterpret_cast<const char*>(buf), size_t(n));
  std::memcpy(&c->closeLocal, ps.path.local.addr, std::min<size_t>(ps.path.local.addrlen, sizeof c->closeLocal));
  c->closeLocalLen = ps.path.local.addrlen;
  std::memcpy(&c->closeRemote, ps.path.remote.addr, std::min<size_t>(ps.path.remote.addrlen, sizeof c->closeRemote));
  c->closeRemoteLen = ps.path.remote.addrlen;
  c->state = Conn::Closing;
  c->closeUntil = timestamp() + 3 * ngtcp2_conn_get_pto(c->q);
}

// The caller must pass its own shared pointer, not a reference into conns, dirty or table: the
// erasures would otherwise destroy the pointer in use. The callers here work on copies.
void Impl::remove(const std::shared_ptr<Conn>& c) {
  c->terminate();
  for (auto& k : c->cids) {
    auto it = table.find(k);
    // Only entries that still point at this connection are removed.
    if (it != table.end() && it->second == c) table.erase(it);
  }
  c->cids.clear();
  dirty.erase(c);
  conns.erase(c);
}

// Alternates between the two libraries: nghttp3 says which stream has data, ngtcp2 packs it into a
// packet, and the round repeats until nothing more may be sent.
void Impl::writeConn(const std::shared_ptr<Conn>& c) {
  if (c->state != Conn::Open) return;
  static thread_local std::vector<uint8_t> buf(kPacketBuf);
  // Grows with what ngtcp2 has found the path to carry, but never beyond the buffer.
  size_t max = std::min(buf.size(), ngtcp2_conn_get_path_max_tx_udp_payload_size(c->q));
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp ts = timestamp();
  for (;;) {
    int64_t sid = -1;
    int fin = 0;
    nghttp3_vec vec[16];
    nghttp3_ssize cnt = 0;
    // With the connection's window used up no stream data is requested. sid stays -1, and ngtcp2
    // still writes acknowledgements and other control frames.
    if (c->h3 && ngtcp2_conn_get_max_data_left(c->q)) {
      cnt = nghttp3_conn_writev_stream(c->h3, &sid, &fin, vec, 16);
      if (cnt < 0) {
        c->appError(int(cnt));
        startClosing(c);
        return;
      }
    }
    ngtcp2_ssize ndatalen = -1;
    // Lets ngtcp2 keep a packet open that still has room, so that data from several streams can
    // share it.
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize nwrite = ngtcp2_conn_writev_stream(c->q, &ps.path, &pi, buf.data(), max, &ndatalen, flags, sid,
                                                    reinterpret_cast<const ngtcp2_vec*>(vec), size_t(cnt), ts);
    if (nwrite < 0) {
      switch (nwrite) {
        // Only this stream is out of window. It is set aside until qExtendMaxStreamData frees it,
        // and the next one gets its turn.
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          nghttp3_conn_block_stream(c->h3, sid);
          continue;
        // The stream can no longer be written; nghttp3 has to know, or it would offer the same
        // stream again and again.
        case NGTCP2_ERR_STREAM_SHUT_WR:
        case NGTCP2_ERR_STREAM_NOT_FOUND:
          nghttp3_conn_shutdown_stream_write(c->h3, sid);
          continue;
        // The data went into a packet that is not finished yet, so nothing is sent in this step.
        case NGTCP2_ERR_WRITE_MORE:
          // nghttp3 offers the same bytes again until it is told that they were taken.
          if (int rv = nghttp3_conn_add_write_offset(c->h3, sid, size_t(ndatalen)); rv != 0) {
            c->appError(rv);
            startClosing(c);
            return;
          }
          continue;
      }
      fail(c, int(nwrite));
      return;
    }
    // -1 means that no stream data was included. 0 still counts, since it can stand for an end of
    // stream without bytes.
    if (ndatalen >= 0) {
      if (int rv = nghttp3_conn_add_write_offset(c->h3, sid, size_t(ndatalen)); rv != 0) {
        c->appError(rv);
        startClosing(c);
        return;
      }
    }
    // Nothing is left to send, or congestion control forbids more for now; an acknowledgement or a
    // timer brings the connection back here.
    if (nwrite == 0) {
      ngtcp2_conn_update_pkt_tx_time(c->q, ts);
      return;
    }
    sendPacket(buf.data(), size_t(nwrite), ps.path);
  }
}

void Impl::receive() {
  static thread_local std::vector<uint8_t> buf(kPacketBuf);
  // At most 256 datagrams per round, so that timers and sending are not starved. poll reports the
  // socket again if more are waiting.
  for (int i = 0; i < 256; ++i) {
    sockaddr_storage remote{};
    iovec iov{buf.data(), buf.size()};
    // Has room for both kinds of address message, since a dual-stack socket may deliver either.
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &remote;
    msg.msg_namelen = sizeof remote;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof ctrl;
    // Does not block: the loop relies on this to return when the queue is empty.
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nothing more for now
    }
    // A datagram that was cut off is of no use and is skipped.
    if (msg.msg_flags & MSG_TRUNC) continue;
    // the local address the packet was sent to, with our port
    sockaddr_storage local = bound;
    // Starts as the bound address; on a wildcard bind the control message below supplies the
    // concrete one, and ngtcp2 uses it as the local end of the path.
    socklen_t llen = boundLen;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO && bound.ss_family == AF_INET) {
        in_pktinfo pi;
        std::memcpy(&pi, CMSG_DATA(cm), sizeof pi);
        reinterpret_cast<sockaddr_in*>(&local)->sin_addr = pi.ipi_addr;
      } else if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO && bound.ss_family == AF_INET6) {
        in6_pktinfo pi;
        std::memcpy(&pi, CMSG_DATA(cm), sizeof pi);
        reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr = pi.ipi6_addr;
      }
    }
    // An exception costs this one packet, not the loop with all its connections.
    try {
      onPacket(buf.data(), size_t(n), local, llen, remote, msg.msg_namelen);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("HTTP/3-Paket verworfen: ") + e.what());
    }
  }
}

// Tells each open client that the server ends normally and then drops the connection without
// waiting out its closing period, since the loop will not run again.
void Impl::closeAll() {
  // A copy, because remove takes entries out of conns.
  std::vector<std::shared_ptr<Conn>> all(conns.begin(), conns.end());
  for (auto& c : all) {
    if (c->state == Conn::Open && !c->ccerrSet) {
      ngtcp2_connection_close_error_set_application_error(&c->ccerr, NGHTTP3_H3_NO_ERROR, nullptr, 0);
      c->ccerrSet = true;
    }
    startClosing(c);
    remove(c);
  }
  table.clear();
  conns.clear();
  dirty.clear();
}

// One round waits for the nearest deadline, a packet or a wake-up, then runs posted tasks, reads
// packets, handles expired timers and finally writes. Writing comes last so that it covers
// everything the earlier steps produced.
void Impl::loop() {
  while (!closing) {
    ngtcp2_tstamp now = timestamp();
    ngtcp2_tstamp next = UINT64_MAX;
    for (auto& c : conns) {
      // Closing and draining connections have no timers of ngtcp2 to run, only their own deadline.
      ngtcp2_tstamp t = c->state == Conn::Open ? ngtcp2_conn_get_expiry(c->q) : c->closeUntil;
      next = std::min(next, t);
    }
    int timeout = -1;
    // Rounded up to whole milliseconds, so that poll does not return just before the deadline and
    // spin: 1200000 ns give 2 ms. The wait is capped at one minute, and -1 waits without limit
    // when there are no connections.
    if (next != UINT64_MAX) timeout = next <= now ? 0 : int(std::min<ngtcp2_tstamp>((next - now + 999999) / 1000000, 60000));
    pollfd pf[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int rv = ::poll(pf, 2, timeout);
    if (rv < 0 && errno != EINTR) throw Error(std::string("poll: ") + std::strerror(errno));
    if (closing) break;
    if (rv > 0 && (pf[1].revents & POLLIN)) {
      // Reading resets the counter. It happens before the tasks are taken, so a task posted
      // afterwards makes the next poll return at once.
      uint64_t v;
      (void)!::read(wake, &v, sizeof v);
    }
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lk(postMu);
      // Taking the whole list at once lets the tasks run without the lock, and a task may post
      // others for the next round.
      tasks.swap(posted);
    }
    for (auto& f : tasks) f();
    if (rv > 0 && (pf[0].revents & POLLIN)) receive();

    now = timestamp();
    // fail and remove change conns, so the walk goes over a copy that also keeps each connection
    // alive.
    std::vector<std::shared_ptr<Conn>> all(conns.begin(), conns.end());
    for (auto& c : all) {
      if (!conns.count(c)) continue;
      if (c->state != Conn::Open) {
        if (now >= c->closeUntil) remove(c);
        continue;
      }
      // Covers retransmission, idle timeout and the other timers of ngtcp2; a nonzero result means
      // the connection has to end.
      if (ngtcp2_conn_get_expiry(c->q) <= now) {
        if (int r = ngtcp2_conn_handle_expiry(c->q, now); r != 0) {
          fail(c, r);
          continue;
        }
        dirty.insert(c);
      }
    }
    // Copied and cleared first, because writing can remove connections and thereby change dirty.
    std::vector<std::shared_ptr<Conn>> todo(dirty.begin(), dirty.end());
    dirty.clear();
    for (auto& c : todo)
      if (conns.count(c)) writeConn(c);
  }
  closeAll();
}

// ---- the public face ----

Server::Server(Options o) : impl_(std::make_shared<Impl>()) { impl_->o = std::move(o); }

// close merely signals. This waits for the request threads but not for serve, which works on a
// plain reference to Impl and must have returned before the object is destroyed.
Server::~Server() {
  close();
  std::unique_lock lk(impl_->activeMu);
  impl_->activeCv.wait(lk, [&] { return impl_->active == 0; });
}

// Does everything that can fail before serve: splits the address, loads the certificate, binds the
// socket. It does nothing if already listening or closed.
void Server::listen() {
  auto& im = *impl_;
  std::lock_guard lk(im.lifeMu);
  if (im.closed || im.fd >= 0 || im.cred) return;
  const std::string& a = im.o.addr;
  std::string host, port;
  if (!a.empty() && a[0] == '[') {
    size_t end = a.find(']');
    if (end == std::string::npos || end + 1 >= a.size() || a[end + 1] != ':')
      throw Error("listen udp " + a + ": address " + a + ": missing port in address");
    host = a.substr(1, end - 1);
    // For "[h]:443" the bracket ends at index 2, so host is "h" and the port starts at index 4.
    port = a.substr(end + 2);
  } else {
    size_t colon = a.rfind(':');
    if (colon == std::string::npos) throw Error("listen udp " + a + ": address " + a + ": missing port in address");
    // ":443" gives an empty host, which getaddrinfo turns into the wildcard address because of
    // AI_PASSIVE.
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
  }
  if (!im.o.tls) throw Error("keine TLS-Konfiguration");

  // certificate and key: the same files as the TCP listener
  if (int rv = gnutls_certificate_allocate_credentials(&im.cred); rv < 0)
    throw Error(std::string("GnuTLS: ") + gnutls_strerror(rv));
  gnutls_datum_t cert{(unsigned char*)im.o.tls->certChainPEM.data(), unsigned(im.o.tls->certChainPEM.size())};
  gnutls_datum_t key{(unsigned char*)im.o.tls->keyPEM.data(), unsigned(im.o.tls->keyPEM.size())};
  if (int rv = gnutls_certificate_set_x509_key_mem2(im.cred, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0); rv < 0)
    throw Error(std::string("Zertifikat für HTTP/3 nicht ladbar: ") + gnutls_strerror(rv));
  if (int rv = gnutls_priority_init(&im.prio, kPriority, nullptr); rv < 0)
    throw Error(std::string("GnuTLS: ") + gnutls_strerror(rv));
  randomBytes(im.resetSecret, sizeof im.resetSecret);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int rv = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rv != 0)
    throw Error("listen udp " + a + ": " + gai_strerror(rv));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);
  // Only the first address found is used.
  int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error("listen udp " + a + ": " + std::strerror(errno));
  int on = 1, off = 0;
  if (res->ai_family == AF_INET6) {
    // Lets an IPv6 wildcard socket serve IPv4 clients too.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Makes the kernel report the local address of each datagram, which receive needs and
    // sendPacket answers from.
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
  } else {
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  }
  int bufSize = int(tlsx::kUDPPufferEmpfohlen);
  // Larger buffers absorb bursts. The system may grant less, so the result is not treated as an
  // error.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0) {
    // Saved first, because closing the socket may overwrite errno.
    int e = errno;
    ::close(fd);
    throw Error("listen udp " + a + ": bind: " + std::strerror(e));
  }
  im.boundLen = sizeof im.bound;
  // Supplies the real port when port 0 was asked for.
  getsockname(fd, reinterpret_cast<sockaddr*>(&im.bound), &im.boundLen);
  im.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (im.wake < 0) {
    ::close(fd);
    throw Error(std::string("eventfd: ") + std::strerror(errno));
  }
  // Stored last: for serve, a valid im.fd means that everything before it succeeded.
  im.fd = fd;
  uint16_t p = im.bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&im.bound)->sin_port)
                                              : ntohs(reinterpret_cast<sockaddr_in6*>(&im.bound)->sin6_port);
  im.boundPort = p;
}

// Blocks until close is called and returns at once if listen has not succeeded.
void Server::serve() {
  auto& im = *impl_;
  // the socket is given back as soon as serving ends, so that the port is
  // free again when close has been waited for
  auto release = [&im] {
    std::lock_guard lk(im.lifeMu);
    im.boundPort = 0;
    if (im.fd >= 0) ::close(im.fd);
    im.fd = -1;
  };
  {
    std::lock_guard lk(im.lifeMu);
    if (im.fd < 0) return;
  }
  // close may have been called before serving began; the port is freed here as well.
  if (im.closing) {
    release();
    return;
  }
  try {
    im.loop();
  } catch (...) {
    // A failed loop still has to release its handlers and connections before the error goes to the
    // caller.
    im.closeAll();
    release();
    throw;
  }
  release();
}

// Can be called from any thread and more than once. It sets the flags and wakes the loop; the
// socket itself is closed by serve, because the loop may still be polling it.
void Server::close() {
  auto& im = *impl_;
  std::lock_guard lk(im.lifeMu);
  im.closed = true;
  im.closing = true;
  im.boundPort = 0;
  if (im.wake >= 0) {
    uint64_t one = 1;
    (void)!::write(im.wake, &one, sizeof one);
  }
}

uint16_t Server::port() const { return impl_->boundPort.load(); }

// The header value that tells browsers about HTTP/3: for port 443 it is h3=":443"; ma=2592000,
// valid for 30 days in seconds. It throws while the server is not listening, as there is no port
// to announce.
std::string Server::altSvc() const {
  uint16_t p = port();
  if (p == 0) throw Error("HTTP/3-Server lauscht nicht auf UDP");
  return "h3=\":" + std::to_string(p) + "\"; ma=2592000";
}

}  // namespace kh::httpd::h3
