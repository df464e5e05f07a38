#pragma once
// HTTP/2 over an established TLS connection (nghttp2's server session).
// Internal to the httpd package: the connection side (sockets, strands)
// lives in server.cpp, the protocol state here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "httpd/http.h"

namespace kh::httpd::h2 {

// What the session needs from the connection that carries it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Runs f on the connection's strand (where the session lives).
  virtual void post(std::function<void()> f) = 0;
  // Runs f on a worker thread.
  virtual void runWorker(std::function<void()> f) = 0;
  // On the strand: the session may have output to send.
  virtual void kick() = 0;
  virtual void requestStarted() = 0;
  virtual void requestEnded() = 0;
};

struct Options {
  Handler handler;
  std::function<void(Request&, Response&)> vorHandler;
  std::string remoteAddr;
  size_t maxHeaderValues = 500;
  size_t maxHeaderBytes = 1 << 20;
  // A body arrives in full before its handler runs; its pace and size as
  // in ServerOptions (pause: the longest gap between two pieces).
  std::chrono::milliseconds bodyGrace{std::chrono::seconds(10)};
  int64_t minBodyRate = 1024;
  std::chrono::milliseconds bodyPause{std::chrono::seconds(20)};
  int64_t maxBodyBytes = 200 << 20;
  // Set when the connection is cut; waiting handlers give up then.
  std::shared_ptr<std::atomic<bool>> dead = std::make_shared<std::atomic<bool>>(false);
};

// All methods except the constructor run on the connection's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  static std::shared_ptr<Session> create(std::weak_ptr<Connection> conn, Options o);
  virtual ~Session() = default;
  // Queues the server's SETTINGS; false on failure.
  virtual bool start() = 0;
  // Feeds received bytes; false when the connection must end.
  virtual bool receive(const uint8_t* data, size_t n) = 0;
  // Appends pending output (up to about max bytes); false on failure.
  virtual bool produce(std::string& out, size_t max) = 0;
  // True when the session neither reads nor writes any more.
  virtual bool finished() const = 0;
  virtual size_t openStreams() const = 0;
  // The earliest time at which a body that is arriving can fall behind its
  // pace (time_point::max() when none arrives).
  virtual std::chrono::steady_clock::time_point naechsteKoerperPruefung() const = 0;
  // Answers 408 on every stream whose body is behind its pace at now.
  virtual void langsameKoerperPruefen(std::chrono::steady_clock::time_point now) = 0;
  // Announces the end (GOAWAY); running streams may complete.
  virtual void goaway() = 0;
  // The connection is gone: every running request fails its reads/writes.
  virtual void terminate() = 0;
};

}  // namespace kh::httpd::h2
