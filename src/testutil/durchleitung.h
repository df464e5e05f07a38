#pragma once
// Tests only: a database server that goes away and comes back. A relay on
// 127.0.0.1 in front of the MariaDB test server; the program under test
// connects to the relay's port. trennen() cuts every connection through it
// and refuses new ones (the server as the program sees it when it was
// killed); verbinden() lets connections through again (the server back).
// The test server itself and every other test on it go on undisturbed.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kh::testutil {

class Durchleitung {
 public:
  Durchleitung(std::string zielHost, int zielPort);
  ~Durchleitung();
  Durchleitung(const Durchleitung&) = delete;
  Durchleitung& operator=(const Durchleitung&) = delete;

  // The port to connect to instead of the server's.
  int port() const { return port_; }
  // Cuts every connection and refuses new ones until verbinden().
  void trennen();
  void verbinden();
  bool offen() const { return offen_.load(); }

 private:
  struct Paar;
  void annehmen();
  void pumpen(std::shared_ptr<Paar> p);

  std::string host_;
  int zielPort_, port_ = 0;
  int lausch_ = -1;
  int weck_[2] = {-1, -1};
  std::atomic<bool> offen_{true}, ende_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Paar>> paare_;
  std::vector<std::thread> pumpen_;
  std::thread annahme_;
};

}  // namespace kh::testutil
