#pragma once
// Building blocks of the system information, shared with the tests.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kh::sysinfo {

using Uhr = std::chrono::steady_clock;

// CPU time as a share of elapsed time over all processors, in percent,
// clamped to 0 … 100; 0 when elapsed or the processor count is not positive.
double prozent(std::chrono::nanoseconds cpu, std::chrono::nanoseconds elapsed, int prozessoren);

// The sample point of the CPU share and the share it last measured.
class Messung {
 public:
  explicit Messung(int prozessoren) : prozessoren_(prozessoren) {}
  void start(Uhr::time_point t, std::chrono::nanoseconds cpu);
  void messpunkt(Uhr::time_point t, std::chrono::nanoseconds cpu);
  // The current share (-1: nothing measured yet) and the interval it covers.
  std::pair<double, std::chrono::milliseconds> aktuell();

 private:
  std::mutex mu_;
  int prozessoren_;
  Uhr::time_point zeit_{};
  std::chrono::nanoseconds cpu_{0};
  double anteil_ = -1;
  std::chrono::milliseconds abstand_{0};
};

// Heap statistics of the allocator in use: bytes obtained from the system
// and bytes in use (heap.cpp).
std::pair<std::uint64_t, std::uint64_t> heapStand();

// "Europe/Berlin (CET)", or the abbreviation alone when the name is empty
// or "Local".
std::string zeitzoneText(const std::string& name, const std::string& abkuerzung);

// Readers of the text files below /proc and /etc.
std::string osReleaseName(std::string_view inhalt);  // PRETTY_NAME, or NAME and VERSION
std::optional<std::uint64_t> feldWert(std::string_view inhalt, std::string_view feld);  // "MemTotal:  123 kB" → 123
std::string cpuModell(std::string_view cpuinfo);

std::chrono::nanoseconds cpuZeit();

}  // namespace kh::sysinfo
