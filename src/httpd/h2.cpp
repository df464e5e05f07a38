/*
 * Runs the server side of HTTP/2 for one connection on nghttp2, on bytes alone: receive feeds the
 * library, whose callbacks gather headers and body per stream, and produce collects what is to be
 * sent. A request reaches a worker only when nothing more of its body is awaited. The worker
 * answers through StreamSink, which fills the stream's output buffer under its mutex and posts the
 * matching nghttp2 calls to the connection's strand. The nghttp2 session is touched on that strand
 * only, so workers and strand share just the mutex-guarded part of Stream.
 */
#include "httpd/h2.h"

#include <nghttp2/nghttp2.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/koerper.h"
#include "httpd/stream.h"

namespace kh::httpd::h2 {

namespace {

constexpr size_t kOutLimit = 1 << 20;  // response bytes queued per stream before the handler waits
constexpr int32_t kStreamWindow = 1 << 20;
// Sixteen streams can fill their own windows before the connection's window holds the others back.
constexpr int32_t kConnWindow = 16 << 20;

// One request with its response. The session's map, the worker's sink and posted tasks share
// ownership, so a Stream can outlive its entry in streams_; strand code therefore looks the id up
// there before it hands the id to nghttp2.
struct Stream {
  int32_t id = 0;
  // worker <-> strand, under mu
  std::mutex mu;
  std::condition_variable cv;
  // Set once and never cleared; a handler that waits or writes afterwards gets an exception.
  bool reset = false;
  std::string out;
  // Bytes at the front of out that nghttp2 already has; the unsent rest is out.size() - outPos.
  size_t outPos = 0;
  // Nothing more will be appended. readOut reports the end of the stream once out is drained as
  // well.
  bool outDone = false;
  // strand only
  std::vector<std::pair<std::string, std::string>> headers;
  size_t headerBytes = 0;
  // Remembered until the head is complete, because the answer (431) can only be given then.
  bool tooLarge = false;
  bool handlerDone = false;
  bool submitted = false;
  bool dispatched = false;  // the head is complete (later header blocks are trailers)
  // while the body arrives, before a worker runs the handler
  std::shared_ptr<Request> req;
  // Also serves as the mark that a body is being received: while it is null, data is discarded and
  // the end of the stream starts no handler.
  std::unique_ptr<detail::Koerperpuffer> puffer;
  std::optional<detail::Mindestrate> rate;
};

class SessionImpl;

// Lives on the worker thread. Its posted tasks carry their own copies of both pointers, because
// the sink may be gone before the strand gets to them.
class StreamSink : public ResponseSink {
 public:
  StreamSink(std::shared_ptr<SessionImpl> s, std::shared_ptr<Stream> st) : s_(std::move(s)), st_(std::move(st)) {}
  void sendHead(int status, const Header& h, std::optional<int64_t> len) override;
  void sendBody(std::string_view d) override;
  void finish() override;

 private:
  std::shared_ptr<SessionImpl> s_;
  std::shared_ptr<Stream> st_;
};

// Apart from post and dead, which workers may call, everything here belongs to the strand. conn_
// is weak, so each use locks it first and does nothing when the connection is gone.
class SessionImpl : public Session {
 public:
  SessionImpl(std::weak_ptr<Connection> conn, Options o) : conn_(std::move(conn)), o_(std::move(o)) {}

  ~SessionImpl() override {
    if (s_) nghttp2_session_del(s_);
  }

  // Registers the callbacks with this as their user data. nghttp2 copies callbacks and options
  // into the session, so both helper objects can be freed right away.
  bool init() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cb, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, onFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, onDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, onStreamClose);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // Flow-control credit now returns only when onDataChunk reports bytes as consumed; a chunk
    // left out there would shrink the client's window for good.
    nghttp2_option_set_no_auto_window_update(opt, 1);
    int rv = nghttp2_session_server_new2(&s_, cb, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    return rv == 0;
  }

  bool start() override {
    // The announced header limit lies 4096 above the enforced one: with the default of 1048576 the
    // client is told 1052672.
    nghttp2_settings_entry iv[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 250},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, uint32_t(kStreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, uint32_t(o_.maxHeaderBytes + 4096)},
    };
    if (nghttp2_submit_settings(s_, NGHTTP2_FLAG_NONE, iv, 3) != 0) return false;
    // The SETTINGS value covers streams only. Stream id 0 addresses the connection's window, which
    // would otherwise stay at the protocol's 65535 bytes.
    return nghttp2_session_set_local_window_size(s_, NGHTTP2_FLAG_NONE, 0, kConnWindow) == 0;
  }

  // The callbacks run inside this call, so requests are dispatched and error answers submitted
  // before it returns.
  bool receive(const uint8_t* data, size_t n) override {
    ssize_t rv = nghttp2_session_mem_recv(s_, data, n);
    return rv >= 0 && size_t(rv) == n;
  }

  // max is tested before each chunk, so out can end up longer than max by part of one chunk. The
  // library's pointer is valid only until the next send call, hence the copy.
  bool produce(std::string& out, size_t max) override {
    while (out.size() < max) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(s_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), size_t(n));
    }
    return true;
  }

  bool finished() const override {
    return !nghttp2_session_want_read(s_) && !nghttp2_session_want_write(s_);
  }

  size_t openStreams() const override { return streams_.size(); }

  std::chrono::steady_clock::time_point naechsteKoerperPruefung() const override {
    auto t = std::chrono::steady_clock::time_point::max();
    for (const auto& [_, st] : streams_)
      if (st->rate) t = std::min(t, st->rate->naechstePruefung());
    return t;
  }

  // The late streams are collected first and answered afterwards, so that the map is not being
  // walked while the answers call into nghttp2 and the connection.
  void langsameKoerperPruefen(std::chrono::steady_clock::time_point now) override {
    std::vector<std::shared_ptr<Stream>> langsam;
    for (const auto& [_, st] : streams_)
      if (st->rate && st->rate->zuLangsam(now)) langsam.push_back(st);
    for (auto& st : langsam) antworten(st, 408, "Zeitüberschreitung beim Lesen der Anfrage");
  }

  // The last processed stream id tells the client which requests were not taken up and can be
  // repeated elsewhere.
  void goaway() override {
    nghttp2_submit_goaway(s_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(s_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
  }

  // Wakes waiting writers before the map lets go of the streams. Tasks that arrive later find no
  // entry and leave nghttp2 alone. Output must not be requested after this, since nghttp2 may
  // still hold plain Stream pointers as data sources.
  void terminate() override {
    for (auto& [_, st] : streams_) wake(*st, true);
    streams_.clear();
  }

  bool dead() const { return o_.dead && o_.dead->load(); }

  // ---- called from worker threads (through post) ----

  void post(std::function<void()> f) {
    // Without a connection the task is dropped and never runs.
    if (auto c = conn_.lock()) c->post(std::move(f));
  }

  // The first response wins: a handler's late answer to a stream already answered with 408 or 413,
  // or already closed, is ignored.
  void submitResponse(const std::shared_ptr<Stream>& st, int status,
                      std::vector<std::pair<std::string, std::string>> hdrs) {
    if (st->submitted || !streams_.count(st->id)) return;
    st->submitted = true;
    std::string code = std::to_string(status);
    std::vector<nghttp2_nv> nv;
    nv.reserve(hdrs.size() + 1);
    auto add = [&nv](const std::string& n, const std::string& v) {
      nv.push_back({(uint8_t*)n.data(), (uint8_t*)v.data(), n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    };
    // A named variable, because nv holds pointers into it, into code and into hdrs until the
    // submit call has copied them.
    std::string statusName = ":status";
    add(statusName, code);
    for (auto& [n, v] : hdrs) add(n, v);
    nghttp2_data_provider prd{};
    // A plain pointer; the entry in streams_ keeps the Stream alive until onStreamClose removes
    // it.
    prd.source.ptr = st.get();
    prd.read_callback = readOut;
    // If no response can be queued, the stream is reset so that the client does not wait for one.
    if (nghttp2_submit_response(s_, st->id, nv.data(), nv.size(), &prd) != 0) {
      nghttp2_submit_rst_stream(s_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_INTERNAL_ERROR);
    }
    kick();
  }

  // Before the head is submitted there is nothing to resume; readOut finds the queued bytes by
  // itself when the response starts. An error for a stream that is not deferred is expected and
  // ignored.
  void resume(const std::shared_ptr<Stream>& st) {
    if (streams_.count(st->id) && st->submitted) nghttp2_session_resume_data(s_, st->id);
    kick();
  }

  void handlerFinished(const std::shared_ptr<Stream>& st, bool failed) {
    st->handlerDone = true;
    // The reset lets the client see a broken response instead of taking a partial one for
    // complete.
    if (failed && streams_.count(st->id)) nghttp2_submit_rst_stream(s_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_INTERNAL_ERROR);
    kick();
  }

 private:
  void kick() {
    if (auto c = conn_.lock()) c->kick();
  }

  static void wake(Stream& st, bool reset) {
    // reset changes under the mutex, so a writer cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard lk(st.mu);
    if (reset) st.reset = true;
    st.cv.notify_all();
  }

  std::shared_ptr<Stream> find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
  }

  // nghttp2 calls this for the next piece of a response body. After NGHTTP2_ERR_DEFERRED it does
  // not ask again until resume is called for the stream.
  static ssize_t readOut(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                         nghttp2_data_source* src, void*) {
    auto* st = static_cast<Stream*>(src->ptr);
    std::lock_guard lk(st->mu);
    size_t avail = st->out.size() - st->outPos;
    if (avail == 0) {
      if (st->outDone) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      return NGHTTP2_ERR_DEFERRED;
    }
    size_t n = std::min(avail, length);
    std::memcpy(buf, st->out.data() + st->outPos, n);
    st->outPos += n;
    // A drained buffer is cleared; otherwise the sent front is cut off only once it exceeds 256
    // KiB, so that not every frame moves the rest. With 1 MiB queued and reads of 16 KiB, the 17th
    // read brings outPos to 278528, which is erased and leaves 770048 bytes.
    if (st->outPos == st->out.size()) {
      st->out.clear();
      st->outPos = 0;
    } else if (st->outPos > (256 << 10)) {
      st->out.erase(0, st->outPos);
      st->outPos = 0;
    }
    // Marking the end together with the last bytes saves an empty DATA frame. After the clear
    // above both sides are 0, so the comparison still holds.
    if (st->outDone && st->out.size() == st->outPos) *flags |= NGHTTP2_DATA_FLAG_EOF;
    // Space has become free: a sendBody waiting at the limit can go on.
    st->cv.notify_all();
    return ssize_t(n);
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* f, void* ud) {
    auto* self = static_cast<SessionImpl*>(ud);
    // Only a request's first header block opens a stream; trailers belong to another category and
    // keep the existing entry.
    if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto st = std::make_shared<Stream>();
    st->id = f->hd.stream_id;
    self->streams_[st->id] = st;
    return 0;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* f, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* ud) {
    auto* self = static_cast<SessionImpl*>(ud);
    auto st = self->find(f->hd.stream_id);
    if (!st || st->dispatched) return 0;  // trailers are dropped
    st->headerBytes += namelen + valuelen + 32;
    if (st->headers.size() >= self->o_.maxHeaderValues || st->headerBytes > self->o_.maxHeaderBytes ||
        namelen > detail::kMaxFieldBytes || valuelen > detail::kMaxFieldBytes) {
      // The field is dropped but decoding goes on, because the header compression state is shared
      // by the whole connection. Only this stream is refused, in headComplete.
      st->tooLarge = true;
      return 0;
    }
    // no exception may cross nghttp2's C frames: a failure ends the connection
    try {
      st->headers.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                               std::string(reinterpret_cast<const char*>(value), valuelen));
    } catch (const std::exception&) {
      // ends the connection, as the library asks of a failing callback
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  // Runs when a frame is complete. The first header block settles the head; a later END_STREAM, on
  // data or on trailers, finishes the body.
  static int onFrameRecv(nghttp2_session*, const nghttp2_frame* f, void* ud) {
    auto* self = static_cast<SessionImpl*>(ud);
    auto st = self->find(f->hd.stream_id);
    if (!st) return 0;
    bool end = f->hd.flags & NGHTTP2_FLAG_END_STREAM;
    try {
      if (f->hd.type == NGHTTP2_HEADERS && !st->dispatched) {
        st->dispatched = true;
        self->headComplete(st, end);
      } else if (end && st->puffer && (f->hd.type == NGHTTP2_DATA || f->hd.type == NGHTTP2_HEADERS)) {
        // the body is complete: now a worker may run the handler
        st->rate.reset();
        // Request and buffer leave the stream here and belong to the handler's side from now on.
        auto req = std::move(st->req);
        req->setBody(detail::Koerperpuffer::leser(std::move(st->puffer)));
        self->dispatch(st, std::move(req));
      }
    } catch (const std::exception&) {
      // ends the connection, as the library asks of a failing callback
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  // Credit goes back even for unknown or already answered streams, because all streams draw on the
  // connection's window.
  static int onDataChunk(nghttp2_session* s, uint8_t, int32_t id, const uint8_t* data, size_t len, void* ud) {
    auto* self = static_cast<SessionImpl*>(ud);
    auto st = self->find(id);
    // received data is taken off the window at once: the body goes into
    // its buffer, or nowhere when nothing waits for it
    if (st)
      nghttp2_session_consume(s, id, len);
    else
      nghttp2_session_consume_connection(s, len);
    if (!st || !st->puffer) return 0;
    // Tested before storing, so the buffer never passes the limit, while a body of exactly
    // maxBodyBytes is accepted. headComplete sees only the declared length; this counts what
    // really arrives.
    if (st->puffer->groesse() + int64_t(len) > self->o_.maxBodyBytes) {
      self->antworten(st, 413, detail::kKoerperZuGross);
      return 0;
    }
    try {
      st->puffer->anhaengen(reinterpret_cast<const char*>(data), len);
    } catch (const std::exception& e) {
      log::line(log::kFehler, e.what());
      self->antworten(st, 500, "Interner Fehler");
      return 0;
    }
    // rate is set here: it is created and dropped together with puffer.
    st->rate->empfangen(len, std::chrono::steady_clock::now());
    return 0;
  }

  // nghttp2 is finished with the stream, so a handler still writing to it is woken and fails. st
  // keeps the object alive while its map entry is erased.
  static int onStreamClose(nghttp2_session* s, int32_t id, uint32_t, void* ud) {
    auto* self = static_cast<SessionImpl*>(ud);
    auto st = self->find(id);
    if (!st) return 0;
    {
      std::lock_guard lk(st->mu);
      st->reset = true;
      st->cv.notify_all();
    }
    self->streams_.erase(id);
    (void)s;
    return 0;
  }

  // Answers the stream right here; nothing reaches a handler, and what
  // the client still sends of its body is dropped.
  void antworten(const std::shared_ptr<Stream>& st, int status, const std::string& text) {
    st->handlerDone = true;
    // Without the buffer, onDataChunk discards what follows and onFrameRecv starts no handler.
    st->puffer.reset();
    st->rate.reset();
    st->req.reset();
    {
      std::lock_guard lk(st->mu);
      // The text and its end are in place before the response is submitted, so no resume is
      // needed.
      st->out = std::to_string(status) + " " + text;
      st->outDone = true;
    }
    submitResponse(st, status, {{"content-type", "text/plain; charset=utf-8"}});
  }

  void headComplete(const std::shared_ptr<Stream>& st, bool endStream) {
    bool bad = false;
    auto req = detail::requestFromHeaders(st->headers, "HTTP/2.0", o_.remoteAddr, bad);
    // A malformed request takes precedence: when both flags are set the answer is 400, not 431.
    if (st->tooLarge || bad) return antworten(st, bad ? 400 : 431, bad ? "Ungültige Anfrage" : "Kopfzeilen zu groß");
    if (endStream) {
      req->contentLength = 0;
      return dispatch(st, std::move(req));
    }
    if (req->contentLength > o_.maxBodyBytes) {
      // not received: the handler answers from the declared length
      req->setBody(detail::zuGrosserKoerper());
      return dispatch(st, std::move(req));
    }
    // The body is received in full before a worker runs the handler, so
    // that a slow client holds its stream, never a worker.
    st->req = std::move(req);
    st->puffer = std::make_unique<detail::Koerperpuffer>(16 << 10);
    st->puffer->mehrteilig(detail::formGrenze(st->req->header.get("Content-Type")));
    st->rate.emplace(std::chrono::steady_clock::now(), o_.bodyGrace, o_.minBodyRate, o_.bodyPause);
  }

  void dispatch(const std::shared_ptr<Stream>& st, std::shared_ptr<Request> shared) {
    auto self = std::static_pointer_cast<SessionImpl>(shared_from_this());
    auto conn = conn_.lock();
    if (!conn) return;
    // Counted on the strand before the worker is queued, so requests still waiting for a worker
    // count as well.
    conn->requestStarted();
    auto handler = o_.handler;
    auto vor = o_.vorHandler;
    // The worker holds the connection until it has counted its request as
    // ended: with only a weak reference a connection cut meanwhile left the
    // count up, and the server's shutdown waited for it forever.
    conn->runWorker([self, st, shared, handler, vor, conn]() {
      bool head = shared->method == "HEAD";
      StreamSink sink(self, st);
      bool failed = false;
      {
        // The inner scope destroys the Response before handlerFinished is posted, so whatever it
        // still sends is queued first.
        Response w(&sink, head);
        failed = !detail::runHandler(*shared, w, handler, vor);
      }
      self->post([self, st, failed] { self->handlerFinished(st, failed); });
      conn->requestEnded();
    });
  }

  friend class StreamSink;
  std::weak_ptr<Connection> conn_;
  Options o_;
  nghttp2_session* s_ = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
};

// HTTP/2 demands lower-case names and forbids connection-specific fields: "Content-Type" goes out
// as "content-type", "Connection" not at all.
void StreamSink::sendHead(int status, const Header& h, std::optional<int64_t> len) {
  std::vector<std::pair<std::string, std::string>> hdrs;
  hdrs.reserve(h.size() + 2);
  for (auto& [n, v] : h.fields()) {
    std::string ln = toLower(n);
    if (ln == "connection" || ln == "keep-alive" || ln == "transfer-encoding" || ln == "upgrade" ||
        ln == "proxy-connection" || ln == "host")
      continue;
    // HTTP/2 runs over TLS only: a cookie set here never travels in the clear
    std::string wert = ln == "set-cookie" ? detail::cookieSicher(v) : v;
    hdrs.emplace_back(std::move(ln), std::move(wert));
  }
  // 1xx, 204 and 304 responses carry no length.
  if (len && status >= 200 && status != 204 && status != 304) hdrs.emplace_back("content-length", std::to_string(*len));
  if (!h.has("Date")) hdrs.emplace_back("date", httpDate(std::time(nullptr)));
  auto s = s_;
  auto st = st_;
  s_->post([s, st, status, hdrs = std::move(hdrs)]() mutable { s->submitResponse(st, status, std::move(hdrs)); });
}

// Blocks the handler while too much is unsent, so a slow client limits memory instead of letting
// the response pile up.
void StreamSink::sendBody(std::string_view d) {
  while (!d.empty()) {
    size_t k;
    {
      std::unique_lock lk(st_->mu);
      // The wait ends every 200 ms to look at the cut flag, which is set without notifying cv.
      while (!st_->cv.wait_for(lk, std::chrono::milliseconds(200),
                               [&] { return st_->out.size() - st_->outPos < kOutLimit || st_->reset; }))
        if (s_->dead()) throw Error("Verbindung zum Browser verloren");
      if (st_->reset) throw Error("Verbindung zum Browser verloren");
      // The limit is tested before appending, so up to 1048575 unsent bytes can be joined by
      // another 1048576.
      k = std::min(d.size(), kOutLimit);
      st_->out.append(d.substr(0, k));
    }
    d.remove_prefix(k);
    auto s = s_;
    auto st = st_;
    s_->post([s, st] { s->resume(st); });
  }
}

void StreamSink::finish() {
  {
    std::lock_guard lk(st_->mu);
    // Set before the resume is posted, so that readOut finds the end when it is asked again.
    st_->outDone = true;
  }
  auto s = s_;
  auto st = st_;
  s_->post([s, st] { s->resume(st); });
}

}  // namespace

// Creation and init are separate steps because init can fail; a session without a working nghttp2
// object never leaves this function.
std::shared_ptr<Session> Session::create(std::weak_ptr<Connection> conn, Options o) {
  auto s = std::make_shared<SessionImpl>(std::move(conn), std::move(o));
  if (!s->init()) throw Error("HTTP/2-Sitzung konnte nicht angelegt werden");
  return s;
}

}  // namespace kh::httpd::h2
