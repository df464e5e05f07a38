#pragma once
// The POP3 client (RFC 1939) of the mailbox intake: implicit TLS ("ssl"),
// a plain connection upgraded with STLS ("tls") or plain text ("none");
// USER/PASS, UIDL, RETR and QUIT, nothing that changes the mailbox. Every
// read and every write has its own time limit, so a slow mailbox with many
// messages is read to its end while a stalled server fails within it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kh::finance {

// A message larger than the client's limit: read to its end and dropped.
struct Pop3ZuGross : Error {
  explicit Pop3ZuGross(std::string msg) : Error(std::move(msg)) {}
};
// The connection broke or a time limit passed: nothing more can be read.
struct Pop3Abbruch : Error {
  explicit Pop3Abbruch(std::string msg) : Error(std::move(msg)) {}
};

// "[::1]:995" for an IPv6 address, else "host:port".
std::string pop3Adresse(const std::string& host, int64_t port);

class Pop3Client {
 public:
  Pop3Client(std::string host, int64_t port, std::string encryption);
  ~Pop3Client();
  Pop3Client(const Pop3Client&) = delete;
  Pop3Client& operator=(const Pop3Client&) = delete;

  // Opens the connection, reads the greeting (a negative one is accepted),
  // and upgrades with STLS in mode "tls". The server certificate is checked
  // against the system's trusted roots for the host name.
  void Connect();
  void Login(const std::string& user, const std::string& password);
  // Message number → unique id; lines that are not "number id" are ignored.
  std::map<int64_t, std::string> ListUids();
  // The whole message with CR LF line ends, dots unstuffed. A message above
  // NachrichtMax throws Pop3ZuGross after it has been read to its end.
  std::string Retrieve(int64_t nummer);
  // Sends QUIT without waiting for the answer and closes; does nothing
  // when no connection is open.
  void Quit();

  // Whether addresses of the own network may be reached (the administrators'
  // setting); without it such an address of the host is never connected to.
  bool InnenErlaubt = false;
  // The limit of one read or one write (and of connecting).
  std::chrono::milliseconds Frist{20000};
  size_t NachrichtMax = size_t(100) << 20;

 private:
  std::string readLine();
  // The next line with its line end, as a view into the receive buffer:
  // valid until the next read.
  std::string_view naechsteZeile();
  std::string command(const std::string& text);
  std::string readMultiline(size_t max);
  void schreiben(const std::string& text);

  std::string host_;
  int64_t port_;
  std::string encryption_;
  struct Verbindung;
  std::unique_ptr<Verbindung> v_;
};

}  // namespace kh::finance
