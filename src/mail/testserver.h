#pragma once
// Tests only: a real SMTP server on loopback (Debian's aiosmtpd, started
// through testdata/smtpd.py) with a self-signed certificate made by the
// openssl program, and readers for what it received. Not used by any
// production code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testutil/testutil.h"

extern char** environ;

namespace kh::mail::test {

inline const std::string kBenutzer = "tester";
inline const std::string kKennwort = "geheim-123";

// Runs a command line through the shell; its exit status.
inline int shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Standard output of a command line (standard error dropped).
inline std::string ausgabe(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen " + cmd);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A self-signed server certificate for "localhost" and 127.0.0.1, which is
// its own trust anchor (the CA file of the client).
struct ServerZertifikat {
  std::string cert, key;
  explicit ServerZertifikat(const std::filesystem::path& dir) {
    cert = (dir / "server.pem").string();
    key = (dir / "server.key").string();
    int rc = shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                   "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                   key + "' -out '" + cert + "' 2>/dev/null");
    if (rc != 0) throw std::runtime_error("openssl req failed");
  }
};

// One server process in mode "plain", "starttls" or "ssl".
class SmtpServer {
 public:
  SmtpServer(const std::string& modus, const ServerZertifikat& z) : ordner_(dir_.path() / "mails") {
    std::filesystem::create_directories(ordner_);
    std::string skript = (testutil::sourceDir() / "src/mail/testdata/smtpd.py").string();
    std::string portdatei = dir_.file("port");
    std::vector<std::string> args = {"/usr/bin/python3", skript, modus, portdatei, ordner_.string(), z.cert, z.key};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    // The server's own log (handshake failures the tests cause on purpose).
    posix_spawn_file_actions_addopen(&fa, 2, dir_.file("smtpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    stdin_ = fds[1];
    fcntl(stdin_, F_SETFD, FD_CLOEXEC);
    if (rc != 0) throw std::runtime_error("smtpd.py not started");
    auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(portdatei)) {
      if (std::chrono::steady_clock::now() > ende) throw std::runtime_error("smtpd.py did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(testutil::readFile(portdatei));
  }
  ~SmtpServer() {
    kill(pid_, SIGTERM);
    close(stdin_);
    int st;
    waitpid(pid_, &st, 0);
  }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }
  // The folder of the received messages; a file "abweisen.txt" in it lists
  // receivers the server refuses.
  const std::filesystem::path& ordner() const { return ordner_; }
  std::string portText() const { return std::to_string(port_); }
  // Messages received so far.
  int anzahl() const {
    int n = 0;
    while (std::filesystem::exists(ordner_ / (std::to_string(n + 1) + ".eml"))) ++n;
    return n;
  }
  // Path of message n (from 1) and its envelope.
  std::string mail(int n) const { return (ordner_ / (std::to_string(n) + ".eml")).string(); }
  std::string umschlag(int n) const { return testutil::readFile(ordner_ / (std::to_string(n) + ".env")); }

 private:
  testutil::TempDir dir_;
  std::filesystem::path ordner_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A port on loopback where nothing listens (bound, then closed).
inline int geschlossenerPort() {
  return std::stoi(ausgabe("/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
                           "print(s.getsockname()[1])'"));
}

// A listener on 127.0.0.1 that greets every connection with a refusal
// line of its own ("599 " and Banner) and closes it; it counts the
// connections it accepted. For the tests that must see that the client
// never connected, or never repeated what the peer said.
struct BannerLauscher {
  static constexpr const char* Banner = "Geheimer-Dienst-7f3a nur intern";
  int fd = -1;
  int port = 0;
  std::atomic<int> verbindungen{0};
  std::atomic<bool> ende{false};
  std::thread t;
  BannerLauscher() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int ja = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
      throw std::runtime_error("BannerLauscher: bind/listen");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    t = std::thread([this] {
      while (!ende) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        ++verbindungen;
        const std::string zeile = std::string("599 ") + Banner + "\r\n";
        (void)!::write(c, zeile.data(), zeile.size());
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
      }
    });
  }
  ~BannerLauscher() {
    ende = true;
    if (t.joinable()) t.join();
    ::close(fd);
  }
  std::string portText() const { return std::to_string(port); }
};

// Reads a received message with Python's mail parser (an independent
// decoder): "Name: value" per header as the parser decodes it, then a line
// "--", then the text of the first text/plain part.
inline std::string lesen(const std::string& datei) {
  return ausgabe("/usr/bin/python3 -c '"
                 "import sys, email\n"
                 "from email import policy\n"
                 "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=policy.default)\n"
                 "for k, v in m.items(): print(k + \": \" + str(v))\n"
                 "print(\"--\")\n"
                 "b = m.get_body(preferencelist=(\"plain\",))\n"
                 "print(b.get_content() if b is not None else \"\")\n"
                 "' '" + datei + "'");
}

// The MIME tree of a received message as Python's parser sees it: one line
// per part, indented by two blanks per level, with the content type, then
// "name=" the decoded file name, "cid=" the Content-ID and "disp=" the
// disposition where set, and "len=" the decoded size of leaf parts.
inline std::string struktur(const std::string& datei) {
  return ausgabe("/usr/bin/python3 -c '"
                 "import sys, email\n"
                 "from email import policy\n"
                 "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=policy.default)\n"
                 "def walk(p, d):\n"
                 "  z = \"  \" * d + p.get_content_type()\n"
                 "  if p.get_filename(): z += \" name=\" + p.get_filename()\n"
                 "  if p[\"Content-ID\"]: z += \" cid=\" + str(p[\"Content-ID\"])\n"
                 "  if p.get_content_disposition(): z += \" disp=\" + p.get_content_disposition()\n"
                 "  if not p.is_multipart(): z += \" len=\" + str(len(p.get_payload(decode=True) or b\"\"))\n"
                 "  print(z)\n"
                 "  if p.is_multipart():\n"
                 "    for c in p.iter_parts(): walk(c, d + 1)\n"
                 "walk(m, 0)\n"
                 "' '" + datei + "'");
}

// The decoded text of the first part of that content type ("text/html").
inline std::string teilText(const std::string& datei, const std::string& typ) {
  return ausgabe("/usr/bin/python3 -c '"
                 "import sys, email\n"
                 "from email import policy\n"
                 "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=policy.default)\n"
                 "for p in m.walk():\n"
                 "  if p.get_content_type() == sys.argv[2]:\n"
                 "    sys.stdout.write(p.get_content())\n"
                 "    break\n"
                 "' '" + datei + "' '" + typ + "'");
}

}  // namespace kh::mail::test
