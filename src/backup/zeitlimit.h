#pragma once
// Every operation on a backup target under a time limit, so that a server
// that stops answering cannot hold a backup run for ever: the operation runs
// on a task of its own, and when its limit passes the connection is closed
// (which ends the hanging operation) and the storage refuses further work.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/speicher.h"

namespace kh::backup {

class zeitlimitSpeicher : public Speicher {
 public:
  explicit zeitlimitSpeicher(std::unique_ptr<Speicher> inner);
  ~zeitlimitSpeicher() override;
  void Hochladen(const std::string& lokalerPfad, const std::string& name) override;
  std::vector<Datei> Liste() override;
  void Loeschen(const std::string& name) override;
  void Schliessen() override;
  std::string Ziel() const override;

 private:
  template <class T, class F>
  T laufen(const std::string& aktion, std::chrono::seconds limit, F op);

  // Shared with the task of an operation, which may outlive a timed-out call.
  std::shared_ptr<Speicher> inner;
  std::mutex mu;
  bool tot = false;
};

// The storage under time limits; one that already is wrapped stays as it is.
std::unique_ptr<Speicher> zeitlimitUmhuellen(std::unique_ptr<Speicher> s);

// Tests only: every limit replaced by this one (zero: the fixed limits).
void SetzeZeitlimitFuerTests(std::chrono::seconds limit);

}  // namespace kh::backup
