#pragma once
// The process-wide logger: one line per event, prefixed with the local date
// and time of the business zone ("2026/11/16 09:30:05 ") and the bracketed
// level ("[FEHLER] "). Writes to standard error unless a log file sink is
// installed (service mode).
#include <functional>
#include <string>
#include <string_view>

namespace kh::log {

enum class Stufe { Fehler, Warnung, Info, Hinweis, Schema, Zeitplan };
inline constexpr Stufe kFehler = Stufe::Fehler;
inline constexpr Stufe kWarnung = Stufe::Warnung;
inline constexpr Stufe kInfo = Stufe::Info;
inline constexpr Stufe kHinweis = Stufe::Hinweis;
inline constexpr Stufe kSchema = Stufe::Schema;
inline constexpr Stufe kZeitplan = Stufe::Zeitplan;

// "[FEHLER]", "[WARNUNG]", "[INFO]", "[HINWEIS]", "[SCHEMA]", "[ZEITPLAN]".
std::string_view marke(Stufe stufe);

// Writes one line of the level. A warning or error of a thread whose
// request was stopped (common/abbruch.h) is not written but counted: after
// the stop every statement of the request fails the same way, and the
// request says so once (abbruchZeile, or the end of its stop's scope).
void line(Stufe stufe, std::string_view msg);
// The one line of a stopped request, as a warning, with how many of its
// lines were left out since the stop.
void abbruchZeile(std::string_view msg);

// Replaces where lines go (nullptr: back to standard error). The sink gets
// the finished line including the time stamp and the line feed.
void setSink(std::function<void(std::string_view)> sink);

}  // namespace kh::log
