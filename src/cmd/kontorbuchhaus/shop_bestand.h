#pragma once
// The debounced stock report to the connected shops: every stock booking
// restarts a timer of three seconds; when it runs out, the pending changes
// are reported and each result line is logged.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kh::cmd {

class ShopBestand {
 public:
  // melden reports the pending changes and returns one line per result
  // (the start-up passes the shop package's report of every connection
  // whose shop keeps the stock).
  explicit ShopBestand(std::function<std::vector<std::string>()> melden = {},
                       std::chrono::milliseconds verzoegerung = std::chrono::seconds(3));
  ~ShopBestand();
  ShopBestand(const ShopBestand&) = delete;
  ShopBestand& operator=(const ShopBestand&) = delete;

  // Restarts the timer and returns at once (callable inside a booking's
  // open transaction).
  void ShopBestandAnstossen();

 private:
  void lauf();
  std::function<std::vector<std::string>()> melden_;
  std::chrono::milliseconds verzoegerung_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool faellig_ = false;
  bool ende_ = false;
  std::chrono::steady_clock::time_point frist_;
  std::thread faden_;
};

}  // namespace kh::cmd
