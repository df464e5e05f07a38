#pragma once
// Tests only: Debian's Dovecot as a POP3 server on loopback, with a private
// configuration below a temporary folder, one mailbox user with a fresh
// password, a self-signed certificate for localhost and 127.0.0.1, and two
// free ports: plain POP3 (which also offers STLS) and POP3 over TLS.
// Messages are delivered by writing them into the maildir. Dovecot needs
// root; without it (or without the program) `laeuft` stays false.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testutil/testutil.h"

extern char** environ;

namespace kh::testutil {

class Dovecot {
 public:
  static constexpr const char* kProgramm = "/usr/sbin/dovecot";
  std::string benutzer = "rechnungen";
  std::string passwort;
  int port = 0, portTLS = 0;
  bool laeuft = false;
  std::string grund;  // why it does not run

  Dovecot() {
    namespace fs = std::filesystem;
    if (::geteuid() != 0 || !fs::exists(kProgramm)) {
      grund = "Dovecot fehlt oder kein root";
      return;
    }
    std::random_device rd;
    const char* zeichen = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int i = 0; i < 20; ++i) passwort += zeichen[rd() % 56];
    const fs::path d = dir_.path();
    ::chmod(d.c_str(), 0755);
    for (const char* s : {"run", "state", "mail"}) fs::create_directories(d / s);
    for (const char* s : {"new", "cur", "tmp"}) fs::create_directories(maildir() / s);
    std::system(("chown -R nobody:nogroup '" + (d / "mail").string() + "'").c_str());
    std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
                 "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                 (d / "server.key").string() + "' -out '" + (d / "server.pem").string() + "' 2>/dev/null")
                    .c_str());
    writeFile(d / "passwd", benutzer + ":{PLAIN}" + passwort + "\n");
    port = freierPort();
    portTLS = freierPort();
    const std::string p = d.string();
    writeFile(d / "dovecot.conf",
              "base_dir = " + p + "/run\nstate_dir = " + p + "/state\nlog_path = " + p +
                  "/dovecot.log\nprotocols = pop3\nlisten = 127.0.0.1\nssl = yes\nssl_cert = <" + p +
                  "/server.pem\nssl_key = <" + p +
                  "/server.key\ndisable_plaintext_auth = no\nauth_mechanisms = plain\nfirst_valid_uid = 1\n"
                  "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " +
                  p + "/passwd\n}\nuserdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" + p +
                  "/mail/%u\n}\nmail_location = maildir:" + p +
                  "/mail/%u\nservice pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " +
                  std::to_string(port) + "\n  }\n  inet_listener pop3s {\n    port = " + std::to_string(portTLS) +
                  "\n    ssl = yes\n  }\n}\nservice anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\n");
    std::vector<std::string> args{kProgramm, "-F", "-c", (d / "dovecot.conf").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = (d / "start.log").string();
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    if (posix_spawn(&pid_, argv[0], &fa, &at, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    for (int i = 0; i < 100 && pid_ > 0 && !laeuft; ++i) {
      laeuft = erreichbar(port) && erreichbar(portTLS);
      if (!laeuft) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!laeuft) grund = "Dovecot startet nicht: " + readFile(d / "start.log");
  }
  ~Dovecot() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int st;
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, &st, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
  }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  std::filesystem::path maildir() const { return dir_.path() / "mail" / benutzer; }
  // The server's certificate: trusted by the tests through SSL_CERT_FILE.
  std::string zertifikat() const { return (dir_.path() / "server.pem").string(); }

  // A message into the mailbox (line ends as given).
  void einliefern(const std::string& inhalt) {
    static std::atomic<int> n{0};
    const std::string name = std::to_string(::time(nullptr)) + ".M" + std::to_string(++n) + "P" +
                             std::to_string(::getpid()) + ".test:2,";
    const auto tmp = maildir() / "tmp" / name;
    writeFile(tmp, inhalt);
    ::chown(tmp.c_str(), 65534, 65534);
    std::filesystem::rename(tmp, maildir() / "cur" / name);
  }
  void leeren() {
    for (const char* s : {"new", "cur"})
      for (const auto& e : std::filesystem::directory_iterator(maildir() / s)) std::filesystem::remove(e.path());
  }

  static int freierPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(s);
    return port;
  }
  static bool erreichbar(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace kh::testutil
