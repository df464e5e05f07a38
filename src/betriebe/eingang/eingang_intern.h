#pragma once
// Helpers shared by the files of the incoming invoices.
#include <ctime>
#include <exception>
#include <string>

#include "common/error.h"
#include "common/uhr.h"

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

// The business's local time now in the strftime format.
inline std::string ortszeit(const char* format) { return uhr::zeitText(uhr::jetzt(), format); }

}  // namespace kh::betriebe::eingang
