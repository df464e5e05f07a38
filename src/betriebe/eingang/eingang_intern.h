#pragma once
// Helpers shared by the files of the incoming invoices.
#include <ctime>
#include <exception>
#include <string>

#include "common/error.h"

namespace kh::betriebe::eingang {

// Rethrows the exception in flight as kh::Error with the prefix before its
// text, keeping it as cause.
[[noreturn]] inline void weiter(const std::string& praefix) {
  try {
    throw;
  } catch (const std::exception& e) {
    throw Error(praefix + e.what(), std::current_exception());
  }
}

// The local time now in the strftime format.
inline std::string ortszeit(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace kh::betriebe::eingang
