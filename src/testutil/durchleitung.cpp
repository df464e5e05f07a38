/*
 * Relays TCP connections from a loopback port to a target server and can cut them on demand. One
 * thread accepts clients and opens a matching connection to the target; each such pair gets a
 * thread of its own that copies bytes both ways. The list of pairs is shared under mu_, while the
 * flags for cutting and ending are atomics read without it. Cutting only shuts the sockets down,
 * which wakes the copying thread; the threads themselves are joined in the destructor.
 */
#include "testutil/durchleitung.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kh::testutil {

// Shutdown and close are kept apart: a copying thread may still be polling these descriptors, and
// closing them under it would free their numbers for reuse. They are closed when the last
// shared_ptr to the pair goes.
struct Durchleitung::Paar {
  int a = -1, b = -1;
  std::atomic<bool> zu{false};
  void schliessen() {
    if (zu.exchange(true)) return;
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
  }
  ~Paar() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

namespace {

int verbindenMit(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return -1;
  int s = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0) break;
    ::close(s);
    // After the last address has failed the result must be -1, not the number of a socket already
    // closed.
    s = -1;
  }
  ::freeaddrinfo(res);
  if (s >= 0) {
    int eins = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
  }
  return s;
}

}  // namespace

Durchleitung::Durchleitung(std::string zielHost, int zielPort) : host_(std::move(zielHost)), zielPort_(zielPort) {
  lausch_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lausch_ < 0) throw std::runtime_error(std::string("Durchleitung: socket: ") + std::strerror(errno));
  int eins = 1;
  ::setsockopt(lausch_, SOL_SOCKET, SO_REUSEADDR, &eins, sizeof eins);
  // The port stays 0, so the kernel picks a free one; getsockname reads it back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lausch_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lausch_, 64) != 0)
    throw std::runtime_error(std::string("Durchleitung: bind/listen: ") + std::strerror(errno));
  socklen_t len = sizeof a;
  ::getsockname(lausch_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (::pipe2(weck_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("Durchleitung: pipe: ") + std::strerror(errno));
  annahme_ = std::thread([this] { annehmen(); });
}

Durchleitung::~Durchleitung() {
  ende_ = true;
  if (::write(weck_[1], "x", 1) < 0) {
    // the accepting thread polls with a time-out as well
  }
  // The accepting thread goes first: after that nobody adds to paare_ or pumpen_, so the threads
  // can be joined without the lock.
  if (annahme_.joinable()) annahme_.join();
  {
    std::lock_guard lk(mu_);
    for (auto& p : paare_) p->schliessen();
  }
  for (auto& t : pumpen_)
    if (t.joinable()) t.join();
  if (lausch_ >= 0) ::close(lausch_);
  ::close(weck_[0]);
  ::close(weck_[1]);
}

void Durchleitung::trennen() {
  offen_ = false;
  std::lock_guard lk(mu_);
  for (auto& p : paare_) p->schliessen();
  // Drops only the list's references; a copying thread keeps its pair alive until it returns.
  paare_.clear();
}

void Durchleitung::verbinden() { offen_ = true; }

void Durchleitung::annehmen() {
  while (!ende_) {
    pollfd f[2] = {{lausch_, POLLIN, 0}, {weck_[0], POLLIN, 0}};
    if (::poll(f, 2, 200) <= 0) continue;
    if (f[1].revents) break;
    const int c = ::accept4(lausch_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Cut off: the connection ends at once, as at a server that is gone.
    const int z = offen_ ? verbindenMit(host_, zielPort_) : -1;
    if (z < 0) {
      ::close(c);
      continue;
    }
    auto p = std::make_shared<Paar>();
    p->a = c;
    p->b = z;
    std::lock_guard lk(mu_);
    paare_.push_back(p);
    pumpen_.emplace_back([this, p] { pumpen(p); });
  }
}

void Durchleitung::pumpen(std::shared_ptr<Paar> p) {
  char buf[65536];
  while (!p->zu && !ende_) {
    pollfd f[2] = {{p->a, POLLIN, 0}, {p->b, POLLIN, 0}};
    if (::poll(f, 2, 200) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool weiter = true;
    for (int i = 0; i < 2 && weiter; ++i) {
      // Hang-up and error are read as well, so that read reports the end and the loop stops.
      if (!(f[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int von = i == 0 ? p->a : p->b, nach = i == 0 ? p->b : p->a;
      const ssize_t n = ::read(von, buf, sizeof buf);
      if (n <= 0) {
        weiter = false;
        break;
      }
      // A write may take less than offered: of 1000 bytes it may take 600, and the next round
      // sends the remaining 400.
      for (ssize_t w = 0; w < n;) {
        const ssize_t k = ::write(nach, buf + w, size_t(n - w));
        if (k <= 0) {
          weiter = false;
          break;
        }
        w += k;
      }
    }
    if (!weiter) break;
  }
  p->schliessen();
}

}  // namespace kh::testutil
