#pragma once
// The process-wide logger: one line per event, prefixed with the local date
// and time ("2026/11/16 09:30:05 "). Writes to standard error unless a log
// file sink is installed (service mode).
#include <functional>
#include <string>
#include <string_view>

namespace kh::log {

// Writes one line. The message should begin with its bracketed level
// ("[FEHLER]", "[WARNUNG]", "[INFO]", "[HINWEIS]", "[SCHEMA]", "[ZEITPLAN]").
void line(std::string_view msg);

// Replaces where lines go (nullptr: back to standard error). The sink gets
// the finished line including the time stamp and the line feed.
void setSink(std::function<void(std::string_view)> sink);

}  // namespace kh::log
