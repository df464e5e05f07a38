#include "finance/pop3_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "testutil/dovecot.h"

using namespace kh;
using finance::Pop3Client;

namespace {

// A scripted POP3 peer on loopback for the answers a real server does not
// give: it accepts one connection and runs the script on it.
class Skript {
 public:
  using Fn = std::function<void(Skript&)>;
  explicit Skript(Fn fn) {
    lsock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lsock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lsock_, 1);
    socklen_t len = sizeof a;
    ::getsockname(lsock_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    t_ = std::thread([this, fn] {
      fd_ = ::accept(lsock_, nullptr, nullptr);
      if (fd_ >= 0) fn(*this);
      if (fd_ >= 0) ::close(fd_);
    });
  }
  ~Skript() {
    ::shutdown(lsock_, SHUT_RDWR);
    ::close(lsock_);
    if (t_.joinable()) t_.join();
  }
  void senden(const std::string& s) { (void)!::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // One line from the client without its line end; empty at the end.
  std::string zeile() {
    std::string z;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') break;
      if (c != '\r') z += c;
    }
    gelesen_.push_back(z);
    return z;
  }
  // The lines the client sent, read once the script has ended: the script's
  // thread may still be reading while the client closes.
  const std::vector<std::string>& gelesen() {
    if (t_.joinable()) t_.join();
    return gelesen_;
  }
  int port = 0;

 private:
  int lsock_ = -1, fd_ = -1;
  std::vector<std::string> gelesen_;
  std::thread t_;
};

std::string fehlerText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Pop3Adresse, IPv6InBracketsElseHostAndPort) {
  EXPECT_EQ(finance::pop3Adresse("::1", 995), "[::1]:995");
  EXPECT_EQ(finance::pop3Adresse("192.0.2.10", 110), "192.0.2.10:110");
  EXPECT_EQ(finance::pop3Adresse("mail.example.org", 995), "mail.example.org:995");
}

// Against Dovecot in its three modes: login, listing, retrieval with dot
// unstuffing and CR LF line ends, and a refused password that never shows.
TEST(Pop3Client, DovecotPlainStlsAndImplicitTls) {
  testutil::Dovecot dc;
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  ::setenv("SSL_CERT_FILE", dc.zertifikat().c_str(), 1);
  dc.einliefern("From: a@example.org\r\nSubject: eins\r\n\r\n.punkt am Anfang\r\n..zwei\r\nEnde\r\n");
  dc.einliefern("Subject: zwei\r\n\r\nx\r\n");
  struct Fall {
    const char* mode;
    int port;
  } faelle[] = {{"none", dc.port}, {"tls", dc.port}, {"ssl", dc.portTLS}};
  for (const auto& f : faelle) {
    Pop3Client c("127.0.0.1", f.port, f.mode);
    c.InnenErlaubt = true;  // the test servers listen on loopback
    c.Connect();
    c.Login(dc.benutzer, dc.passwort);
    auto uids = c.ListUids();
    ASSERT_EQ(uids.size(), 2u) << f.mode;
    EXPECT_FALSE(uids.at(1).empty());
    EXPECT_NE(uids.at(1), uids.at(2));
    EXPECT_EQ(c.Retrieve(1), "From: a@example.org\r\nSubject: eins\r\n\r\n.punkt am Anfang\r\n..zwei\r\nEnde\r\n")
        << f.mode;
    c.Quit();
    c.Quit();  // a second Quit does nothing
  }
  Pop3Client c("localhost", dc.portTLS, "ssl");
  c.InnenErlaubt = true;  // the test servers listen on loopback
  c.Connect();
  std::string e = fehlerText([&] { c.Login(dc.benutzer, "falsch-" + dc.passwort); });
  EXPECT_NE(e.find("lehnte \"PASS ***\" ab"), std::string::npos) << e;
  EXPECT_EQ(e.find(dc.passwort), std::string::npos);
  ::unsetenv("SSL_CERT_FILE");
  // Without trust in the server's certificate nothing is sent.
  Pop3Client fremd("127.0.0.1", dc.portTLS, "ssl");
  fremd.InnenErlaubt = true;  // the test servers listen on loopback
  e = fehlerText([&] { fremd.Connect(); });
  EXPECT_TRUE(e.starts_with("POP3-Verbindung fehlgeschlagen: Zertifikat nicht vertrauenswürdig")) << e;
}

TEST(Pop3Client, AnswersAndDataBlocks) {
  // A negative greeting is accepted; USER then fails with the server's words.
  {
    Skript s([](Skript& s) {
      s.senden("-ERR zu beschäftigt\r\n");
      s.zeile();
      s.senden("-ERR nein  \r\n");
    });
    Pop3Client c("127.0.0.1", s.port, "none");
    c.InnenErlaubt = true;  // the test servers listen on loopback
    c.Connect();
    // The server's words stay out of the error: only the log has them.
    EXPECT_EQ(fehlerText([&] { c.Login("bob", "pw"); }),
              "POP3-Server 127.0.0.1:" + std::to_string(s.port) + " lehnte \"USER bob\" ab");
  }
  // Lower case or a missing plus sign is no positive answer.
  for (const char* antwort : {"+ok\r\n", "OK\r\n"}) {
    Skript s([&](Skript& s) {
      s.senden("+OK\r\n");
      s.zeile();
      s.senden(antwort);
    });
    Pop3Client c("127.0.0.1", s.port, "none");
    c.InnenErlaubt = true;  // the test servers listen on loopback
    c.Connect();
    EXPECT_TRUE(fehlerText([&] { c.Login("bob", "pw"); }).ends_with(" lehnte \"USER bob\" ab"));
  }
  // Dot unstuffing, a terminator with LF alone, and the UIDL lines.
  {
    Skript s([](Skript& s) {
      s.senden("+OK\r\n");
      s.zeile();
      s.senden("+OK\r\n1 AAA\r\n2\r\nx BBB\r\n3 CCC DDD\r\n.\r\n");
      s.zeile();
      s.senden("+OK\r\n..text\r\n..\r\n.x\r\n.\n");
    });
    Pop3Client c("127.0.0.1", s.port, "none");
    c.InnenErlaubt = true;  // the test servers listen on loopback
    c.Connect();
    auto uids = c.ListUids();
    EXPECT_EQ(uids, (std::map<int64_t, std::string>{{1, "AAA"}, {3, "CCC DDD"}}));
    EXPECT_EQ(c.Retrieve(1), ".text\r\n.\r\n.x\r\n");
    EXPECT_EQ(s.gelesen(), (std::vector<std::string>{"UIDL", "RETR 1"}));
  }
}

TEST(Pop3Client, InsideAddressesOnlyWithTheSetting) {
  // A server on loopback sees no connection while inside addresses are not
  // allowed; the others are refused before any connection is tried.
  Skript s([](Skript& s) {
    s.senden("+OK\r\n");
    s.zeile();
  });
  for (const char* host : {"127.0.0.1", "::1", "169.254.169.254", "0.0.0.0", "localhost"}) {
    Pop3Client c(host, s.port, "none");
    c.Frist = std::chrono::milliseconds(500);
    const std::string e = fehlerText([&] { c.Connect(); });
    EXPECT_NE(e.find("Loopback-, Link-Local- oder Metadaten-Adresse"), std::string::npos) << host << ": " << e;
  }
  Pop3Client c("127.0.0.1", s.port, "none");
  c.InnenErlaubt = true;
  c.Connect();
  c.Quit();
  EXPECT_EQ(s.gelesen(), (std::vector<std::string>{"QUIT"}));
}

TEST(Pop3Client, RefusedStlsSendsNoCredentials) {
  Skript s([](Skript& s) {
    s.senden("+OK\r\n");
    s.zeile();
    s.senden("-ERR kein TLS\r\n");
    s.zeile();  // whatever comes next, or the end
  });
  {
    Pop3Client c("127.0.0.1", s.port, "tls");
    c.InnenErlaubt = true;  // the test servers listen on loopback
    EXPECT_EQ(fehlerText([&] { c.Connect(); }), "POP3-Server 127.0.0.1:" + std::to_string(s.port) + " lehnte \"STLS\" ab");
    c.Quit();
  }
  const auto& gelesen = s.gelesen();
  ASSERT_GE(gelesen.size(), 1u);
  EXPECT_EQ(gelesen[0], "STLS");
  for (const auto& z : gelesen) EXPECT_FALSE(z.starts_with("USER") || z.starts_with("PASS")) << z;
}

// Every read has its own limit: a slow dialogue longer than the limit in
// sum goes through, a server that stalls fails within one limit.
TEST(Pop3Client, TimeLimitPerReadNotPerDialogue) {
  Skript s([](Skript& s) {
    s.senden("+OK\r\n");
    for (int i = 0; i < 4; ++i) {
      s.zeile();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      s.senden("+OK\r\n1 A\r\n.\r\n");
    }
    s.zeile();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  });
  Pop3Client c("127.0.0.1", s.port, "none");
  c.InnenErlaubt = true;  // the test servers listen on loopback
  c.Frist = std::chrono::milliseconds(500);
  c.Connect();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.ListUids().size(), 1u);
  auto start = std::chrono::steady_clock::now();
  std::string e = fehlerText([&] { c.ListUids(); });
  EXPECT_TRUE(e.starts_with("POP3: Verbindung unerwartet unterbrochen: Zeitlimit")) << e;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

// A message above the limit is read to its end and refused, and the
// dialogue stays in step for the next command.
TEST(Pop3Client, OversizedMessageIsSkippedInStep) {
  Skript s([](Skript& s) {
    s.senden("+OK\r\n");
    s.zeile();
    std::string gross = "+OK\r\n";
    for (int i = 0; i < 200; ++i) gross += std::string(76, 'A') + "\r\n";
    s.senden(gross + ".\r\n");
    s.zeile();
    s.senden("+OK\r\nklein\r\n.\r\n");
  });
  Pop3Client c("127.0.0.1", s.port, "none");
  c.InnenErlaubt = true;  // the test servers listen on loopback
  c.NachrichtMax = 4096;
  c.Connect();
  EXPECT_THROW(c.Retrieve(1), finance::Pop3ZuGross);
  EXPECT_EQ(c.Retrieve(2), "klein\r\n");
}
