#pragma once
// The message catalogue of the e-invoice reader and viewer. The German text
// written in the program is itself the key: every message, label and format
// is written in German where it is used and looked up in the catalogue of the
// wanted language (embedded JSON files); a missing entry leaves the German
// text. The reader's findings go through one process-wide current language.
#include <chrono>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/error.h"

namespace kh::xrviewer::i18n {

// One argument of a printf-style format: a text, a whole number, a number
// or an error (printed with its message; for %w it also becomes the cause of
// the error Errorf makes).
class Arg {
 public:
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(const char* s) : v_(std::string(s)) {}
  Arg(std::string s) : v_(std::move(s)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Arg(T i) : v_(static_cast<std::int64_t>(i)) {}
  Arg(double f) : v_(f) {}
  Arg(std::exception_ptr e) : v_(std::move(e)) {}
  const std::variant<std::string, std::int64_t, double, std::exception_ptr>& value() const { return v_; }

 private:
  std::variant<std::string, std::int64_t, double, std::exception_ptr> v_;
};

// A supported language: "de" (Deutsch), "en" (English).
struct Language {
  std::string_view Code;
  std::string_view Name;
};
const std::vector<Language>& Supported();

// One language with its catalogue; filled once, never changed afterwards.
class Lang {
 public:
  Lang(std::string code, std::unordered_map<std::string, std::string> m) : code_(std::move(code)), m_(std::move(m)) {}
  const std::string& Code() const { return code_; }
  bool German() const { return code_ == "de"; }
  const std::unordered_map<std::string, std::string>& Catalog() const { return m_; }
  // The translation when there is a non-empty one, else the text itself.
  std::string S(std::string_view text) const;
  // Without arguments the translated format as it stands (a "%" stays);
  // with arguments formatted printf-style.
  std::string T(std::string_view format, std::span<const Arg> args) const;
  template <class... A>
  std::string T(std::string_view format, const A&... args) const {
    if constexpr (sizeof...(A) == 0) {
      return S(format);
    } else {
      const Arg a[] = {Arg(args)...};
      return T(format, std::span<const Arg>(a));
    }
  }
  // 31.01.2024 or 31 Jan 2024; empty for the empty point in time.
  std::string Date(std::chrono::local_seconds t) const;
  // 31.01.2024 09:05 or 31 Jan 2024, 09:05; empty for the empty point in time.
  std::string DateTime(std::chrono::local_seconds t) const;
  // A German-formatted number in this language's separators.
  std::string Num(std::string_view s) const;
  // T(singular, 1) for n = 1, else T(plural, n).
  std::string Plural(std::int64_t n, std::string_view singular, std::string_view plural) const;

 private:
  std::string code_;
  std::unordered_map<std::string, std::string> m_;
};

// The code cut at the first "-", "_", "." or "@", lower case; a supported
// code or "de".
std::string Normalize(std::string_view code);
// The cached language of the normalised code, loaded on first use.
const Lang& Get(std::string_view code);
// The current language of the reader (German).
const Lang& UI();
// Sets the current language (atomically).
void SetUI(std::string_view code);

template <class... A>
std::string T(std::string_view format, const A&... args) {
  return UI().T(format, args...);
}

// An error whose message is the text in the current language.
kh::Error Error(std::string_view text);
// An error with the translated and formatted message; an error argument
// given for %w stays reachable as the cause (kh::errorIs).
kh::Error Errorf(std::string_view format, std::span<const Arg> args);
template <class... A>
kh::Error Errorf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Errorf(format, std::span<const Arg>());
  } else {
    const Arg a[] = {Arg(args)...};
    return Errorf(format, std::span<const Arg>(a));
  }
}

}  // namespace kh::xrviewer::i18n
