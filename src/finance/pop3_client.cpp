/*
 * Speaks POP3 over a non-blocking socket, either plain, with TLS from the first byte, or with TLS
 * switched on by STLS. `Connect` has to come first, then the login, then listing and retrieving;
 * each command sends one line and reads its answer before the next may go out. All input runs
 * through one buffer from which lines are cut, and all waiting is bounded by a deadline. A broken
 * connection during a command raises `Pop3Abbruch`, while a refusal by the server is a plain
 * `Error`, so that callers can tell them apart.
 */
#include "finance/pop3_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/aussenziel.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::finance {

namespace {

using Uhr = std::chrono::steady_clock;

// Reports the oldest queued error and drops the rest. OpenSSL keeps this queue per thread, and
// leftovers could make `SSL_get_error` misjudge a later call.
std::string sslFehlerText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "TLS-Fehler";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The 16 bytes fit an IPv6 address, the longer of the two forms.
bool istIPLiteral(const std::string& h) {
  unsigned char b[16];
  return inet_pton(AF_INET, h.c_str(), b) == 1 || inet_pton(AF_INET6, h.c_str(), b) == 1;
}

// Waits until the socket is readable or writable; false when the time is up.
bool warten(int fd, bool lesen, Uhr::time_point bis) {
  while (true) {
    // Computed anew in each round, so a poll interrupted by a signal does not extend the deadline.
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(bis - Uhr::now()).count();
    if (rest <= 0) return false;
    pollfd p{fd, short(lesen ? POLLIN : POLLOUT), 0};
    int r = ::poll(&p, 1, int(rest));
    // Also true when poll reports an error or a hang-up; the caller's next socket call then brings
    // out the cause.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// Owns the socket and the TLS objects. The unread input is `puffer` from `pos` onwards; bytes
// before `pos` have been handed out already. `SSL_free` does not close a descriptor set with
// `SSL_set_fd`, so the destructor closes it itself.
struct Pop3Client::Verbindung {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::string puffer;
  size_t pos = 0;
  ~Verbindung() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }

  // The TLS handshake over the open socket: peer checked against the
  // system's roots for the host name (or address).
  void tls(const std::string& host, std::chrono::milliseconds frist) {
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) throw Error(sslFehlerText());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) throw Error(sslFehlerText());
    ssl = SSL_new(ctx);
    if (!ssl) throw Error(sslFehlerText());
    // The server name extension of TLS carries only DNS names, so for an address just the
    // certificate check is set up. A host name gets both.
    if (istIPLiteral(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      SSL_set1_host(ssl, host.c_str());
    }
    SSL_set_fd(ssl, fd);
    auto bis = Uhr::now() + frist;
    while (true) {
      int r = SSL_connect(ssl);
      if (r == 1) break;
      int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!warten(fd, e == SSL_ERROR_WANT_READ, bis)) throw Error("Zeitlimit beim TLS-Handshake");
        continue;
      }
      // A failed certificate check ends the handshake like other errors do; the verify result
      // tells it apart and gives the user a clearer text.
      long v = SSL_get_verify_result(ssl);
      if (v != X509_V_OK) {
        ERR_clear_error();
        throw Error(std::string("Zertifikat nicht vertrauenswürdig: ") + X509_verify_cert_error_string(v));
      }
      throw Error(sslFehlerText());
    }
    // Bytes the server sent before the handshake are not part of TLS.
    puffer.clear();
    // Goes together with the emptied buffer, as an old position would lie beyond its end.
    pos = 0;
  }

  // Up to 64 KiB more into the buffer (a message of a megabyte in a few
  // dozen reads); throws on end, error or time-out.
  void fuellen(std::chrono::milliseconds frist) {
    char b[65536];
    // Reading is tried before waiting. TLS may already hold decrypted bytes that poll on the
    // socket would not report, so waiting first could run into the time limit.
    auto bis = Uhr::now() + frist;
    while (true) {
      if (ssl) {
        int r = SSL_read(ssl, b, sizeof b);
        if (r > 0) {
          puffer.append(b, size_t(r));
          return;
        }
        int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          // The direction comes from OpenSSL, since a TLS read may first have to write, and the
          // other way round.
          if (!warten(fd, e == SSL_ERROR_WANT_READ, bis)) throw Error("Zeitlimit überschritten");
          continue;
        }
        if (e == SSL_ERROR_ZERO_RETURN) throw Error("Verbindung geschlossen");
        throw Error(sslFehlerText());
      }
      ssize_t r = ::recv(fd, b, sizeof b, 0);
      if (r > 0) {
        puffer.append(b, size_t(r));
        return;
      }
      if (r == 0) throw Error("Verbindung geschlossen");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!warten(fd, true, bis)) throw Error("Zeitlimit überschritten");
        continue;
      }
      throw Error(std::strerror(errno));
    }
  }

  void senden(const std::string& s, std::chrono::milliseconds frist) {
    size_t off = 0;
    auto bis = Uhr::now() + frist;
    while (off < s.size()) {
      if (ssl) {
        // After a WANT result OpenSSL expects the same data again. `off` moves only after success,
        // so the repeated call passes the same pointer and length.
        int r = SSL_write(ssl, s.data() + off, int(s.size() - off));
        if (r > 0) {
          off += size_t(r);
          continue;
        }
        int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          if (!warten(fd, e == SSL_ERROR_WANT_READ, bis)) throw Error("Zeitlimit überschritten");
          continue;
        }
        throw Error(sslFehlerText());
      }
      // Without `MSG_NOSIGNAL`, writing to a connection closed by the peer would raise SIGPIPE,
      // which by default ends the process.
      ssize_t r = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (r > 0) {
        off += size_t(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!warten(fd, false, bis)) throw Error("Zeitlimit überschritten");
        continue;
      }
      throw Error(std::strerror(errno));
    }
  }
};

// An IPv6 address is put in brackets to set its colons apart from the port: "::1" with 995 gives
// "[::1]:995".
std::string pop3Adresse(const std::string& host, int64_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

Pop3Client::Pop3Client(std::string host, int64_t port, std::string encryption)
    : host_(std::move(host)), port_(port), encryption_(std::move(encryption)) {}

Pop3Client::~Pop3Client() { Quit(); }

// The connection is built in a local object and moved to `v_` only when the socket, and for "ssl"
// the handshake, is ready. A failure before that frees everything through its destructor.
void Pop3Client::Connect() {
  auto v = std::make_unique<Verbindung>();
  try {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(port_);
    if (int rc = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &res); rc != 0)
      throw Error(pop3Adresse(host_, port_) + ": " + gai_strerror(rc));
    std::string grund = "keine Adresse";
    // One deadline for all addresses together: a slow first one uses up the time of those after
    // it. The name lookup before it is not covered.
    auto bis = Uhr::now() + Frist;
    bool innen = false;
    for (addrinfo* a = res; a; a = a->ai_next) {
      // The addresses connected to are the ones checked: a name that
      // resolves differently at save time and now gains nothing.
      if (!InnenErlaubt && netz::istInnenadresse(a->ai_addr)) {
        innen = true;
        continue;
      }
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
      // A non-blocking connect normally reports EINPROGRESS. The socket becomes writable when the
      // attempt has ended, well or badly, and SO_ERROR then tells which.
      if (rc != 0 && errno == EINPROGRESS) {
        if (warten(fd, false, bis)) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          rc = err == 0 ? 0 : -1;
          if (err) grund = std::strerror(err);
        } else {
          grund = "Zeitlimit überschritten";
        }
      } else if (rc != 0) {
        grund = std::strerror(errno);
      }
      if (rc == 0) {
        v->fd = fd;
        break;
      }
      ::close(fd);
    }
    ::freeaddrinfo(res);
    // Only reached without any connection. If internal addresses were skipped and others failed,
    // the refusal is what gets reported.
    if (v->fd < 0 && innen) throw Refused(netz::innenzielText(host_));
    if (v->fd < 0) throw Error("dial tcp " + pop3Adresse(host_, port_) + ": " + grund);
    if (encryption_ == "ssl") v->tls(host_, Frist);
  } catch (const std::exception& e) {
    throw Error(std::string("POP3-Verbindung fehlgeschlagen: ") + e.what());
  }
  v_ = std::move(v);
  readLine();  // the greeting; a negative one shows at the next command
  // The upgrade happens before any login, so name and password travel encrypted. A refused STLS
  // throws in `command`; there is no falling back to plain text.
  if (encryption_ == "tls") {
    command("STLS");
    try {
      v_->tls(host_, Frist);
    } catch (const std::exception& e) {
      throw Error(std::string("STARTTLS (STLS) fehlgeschlagen: ") + e.what());
    }
  }
}

// The view includes the line feed and points into the buffer, so it is valid only until the next
// read, which may move or grow the buffer.
std::string_view Pop3Client::naechsteZeile() {
  if (!v_) throw Pop3Abbruch("POP3: Verbindung unerwartet unterbrochen: keine Verbindung");
  Verbindung& v = *v_;
  size_t ab = v.pos;
  while (true) {
    size_t lf = v.puffer.find('\n', ab);
    if (lf != std::string::npos) {
      std::string_view z(v.puffer.data() + v.pos, lf + 1 - v.pos);
      v.pos = lf + 1;
      return z;
    }
    // Limits a line that never ends; otherwise a server could make the buffer grow without bound.
    if (v.puffer.size() - v.pos > NachrichtMax + 65536)
      throw Pop3Abbruch("POP3: Verbindung unerwartet unterbrochen: Zeile zu lang");
    // Read lines go before the buffer grows: what stays is the start of
    // the line being read.
    if (v.pos > 0) {
      v.puffer.erase(0, v.pos);
      v.pos = 0;
    }
    // What is left holds no line feed, so the next search starts at the new bytes instead of
    // scanning a long line again.
    ab = v.puffer.size();
    try {
      v.fuellen(Frist);
    } catch (const std::exception& e) {
      throw Pop3Abbruch(std::string("POP3: Verbindung unerwartet unterbrochen: ") + e.what());
    }
  }
}

// Copies the line, so the result outlives the buffer's next change.
std::string Pop3Client::readLine() { return std::string(naechsteZeile()); }

void Pop3Client::schreiben(const std::string& text) {
  if (!v_) throw Pop3Abbruch("POP3: Senden fehlgeschlagen: keine Verbindung");
  try {
    v_->senden(text + "\r\n", Frist);
  } catch (const std::exception& e) {
    throw Pop3Abbruch(std::string("POP3: Senden fehlgeschlagen: ") + e.what());
  }
}

std::string Pop3Client::command(const std::string& text) {
  schreiben(text);
  std::string z = readLine();
  if (z.size() >= 3 && z.compare(0, 3, "+OK") == 0) return z;
  // The password never reaches an error text.
  std::string gezeigt = text.size() > 4 && startsWith(text, "PASS ") ? "PASS ***" : text;
  // The server's own words go to the log only: shown on a page they would
  // hand whatever answers on that port to the user who entered it.
  std::string antwort;
  // Control characters become blanks, so an answer cannot break up the log line, and 200
  // characters are enough of it.
  for (char ch : trim(z).substr(0, 200)) antwort += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ? ' ' : ch;
  log::line(log::kWarnung, "POP3 " + pop3Adresse(host_, port_) + ": Antwort auf " + quote(gezeigt) + ": " + antwort);
  throw Error("POP3-Server " + pop3Adresse(host_, port_) + " lehnte " + quote(gezeigt) + " ab");
}

std::string Pop3Client::readMultiline(size_t max) {
  std::string out;
  bool zuGross = false;
  while (true) {
    // Used up before the next round, since the following call makes this view invalid.
    const std::string_view z = naechsteZeile();
    std::string_view k = z;
    while (!k.empty() && (k.back() == '\r' || k.back() == '\n')) k.remove_suffix(1);
    if (k == ".") break;
    std::string_view daten = z;
    // POP3 doubles a dot at the start of a line so that it cannot be taken for the end mark: "..x"
    // arrives for ".x".
    if (daten.size() >= 2 && daten[0] == '.' && daten[1] == '.') daten.remove_prefix(1);
    // An oversized block is still read up to its final dot, without being stored. Stopping early
    // would leave its rest to be taken as the answer to the next command.
    if (zuGross) continue;
    if (out.size() + daten.size() > max) {
      zuGross = true;
      out.clear();
      out.shrink_to_fit();
      continue;
    }
    out.append(daten);
  }
  if (zuGross)
    throw Pop3ZuGross("Nachricht größer als " + std::to_string(max >> 20) + " MiB, nicht übernommen");
  return out;
}

void Pop3Client::Login(const std::string& user, const std::string& password) {
  command("USER " + user);
  command("PASS " + password);
}

std::map<int64_t, std::string> Pop3Client::ListUids() {
  command("UIDL");
  // A listing line is short; the block is bounded like a message.
  std::string block = readMultiline(NachrichtMax);
  std::map<int64_t, std::string> out;
  for (const auto& stueck : split(block, '\n')) {
    std::string z = trim(stueck);
    if (z.empty()) continue;
    size_t blank = z.find(' ');
    if (blank == std::string::npos) continue;
    std::string nr = z.substr(0, blank), uid = z.substr(blank + 1);
    // At most 18 digits always fit into an `int64_t`, so `std::stoll` cannot overflow. Lines of
    // another form are skipped; "3 abc" gives number 3 with the id "abc".
    if (uid.empty() || nr.empty() || nr.size() > 18 || nr.find_first_not_of("0123456789") != std::string::npos)
      continue;
    out[std::stoll(nr)] = uid;
  }
  return out;
}

// Message numbers hold only within one session; across sessions the ids from UIDL identify a
// message.
std::string Pop3Client::Retrieve(int64_t nummer) {
  command("RETR " + std::to_string(nummer));
  return readMultiline(NachrichtMax);
}

// Also runs from the destructor, hence the short limit of two seconds and the swallowed send
// error. Without a connection it does nothing, so calling it twice is fine.
void Pop3Client::Quit() {
  if (!v_) return;
  try {
    v_->senden("QUIT\r\n", std::chrono::milliseconds(2000));
  } catch (const std::exception&) {
    // the answer to QUIT is not read, and a failed send changes nothing:
    // the connection is closed right after
  }
  // Called once, this sends the TLS closing notice without waiting for the server's; errors it
  // leaves are cleared so that they do not reach the thread's next connection.
  if (v_->ssl) SSL_shutdown(v_->ssl);
  ERR_clear_error();
  v_.reset();
}

}  // namespace kh::finance
