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

#include "testutil/netz.h"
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
    proc_.starten({kProgramm, "-F", "-c", (d / "dovecot.conf").string()}, d / "start.log");
    for (int i = 0; i < 100 && proc_.pid > 0 && !laeuft; ++i) {
      laeuft = erreichbar(port) && erreichbar(portTLS);
      if (!laeuft) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!laeuft) grund = "Dovecot startet nicht: " + readFile(d / "start.log");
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

 private:
  TempDir dir_;
  Prozess proc_;  // declared after the folder: stopped before it goes
};

}  // namespace kh::testutil
