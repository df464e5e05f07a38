#pragma once
// The background feedback to the shops that pages start after a payment, a
// cancellation or a bulk action: one worker of the server at a time; a
// start while it runs asks it for one more round, so that what the caller
// just changed is reported without a second worker.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shop/rueckmeldelauf.h"

namespace kh::web {

class ShopRueckmelder {
 public:
  // lauf: one round, its log lines; defaults to the shop feedback of every connection.
  using Lauf = std::function<std::vector<std::string>()>;
  ShopRueckmelder(db::DB db, std::string encryptionKey, Lauf lauf = nullptr);
  ~ShopRueckmelder();  // beenden()
  ShopRueckmelder(const ShopRueckmelder&) = delete;
  ShopRueckmelder& operator=(const ShopRueckmelder&) = delete;

  // One counting query in the caller's task; when something may be due,
  // starts the worker or asks the running one for another round. Never
  // throws, never waits for a shop.
  void anstossen();
  // No more starts; waits for a running round to end.
  void beenden();
  // Tests: waits until no worker runs.
  void abwarten();

 private:
  void arbeiten();

  db::DB db_;
  std::string key_;
  Lauf lauf_;
  std::mutex mu_;
  std::condition_variable leer_;
  std::thread worker_;
  bool laeuft_ = false;
  bool nochmal_ = false;
  bool ende_ = false;
};

}  // namespace kh::web

namespace kh::web {

class Server;

// Starts the shop feedback when the handler ends, whichever way it ends
// (also after a refusal): what it booked is reported without waiting.
struct ShopRueckmeldungAmEnde {
  Server& s;
  ~ShopRueckmeldungAmEnde();
};

}  // namespace kh::web
