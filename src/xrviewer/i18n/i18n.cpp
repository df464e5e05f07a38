/*
 * Turns German key texts into the wanted language and formats them together with dates, numbers
 * and errors. Get normalises a code, loads that catalogue from the embedded JSON under a mutex on
 * first use and then hands out the same Lang each time. SetUI stores a pointer to such a Lang in
 * an atomic, and UI, Error and Errorf read it from there. Formatting goes from Lang::T through S
 * for the translation to formatiere for the printf work.
 */
#include "xrviewer/i18n/i18n.h"

#include <atomic>
#include <boost/json.hpp>
#include <mutex>

#include "common/embed.h"
#include "common/strings.h"
#include "tmpl/format.h"

KH_EMBEDDED_DECLARE(xrviewer_locale_de)
KH_EMBEDDED_DECLARE(xrviewer_locale_en)

namespace kh::xrviewer::i18n {

namespace {

using namespace std::chrono;

// An unknown code gives an empty view, which lade turns into an empty catalogue.
std::string_view eingebettet(std::string_view code) {
  if (code == "de") return KH_EMBEDDED(xrviewer_locale_de);
  if (code == "en") return KH_EMBEDDED(xrviewer_locale_en);
  return {};
}

std::unordered_map<std::string, std::string> lade(std::string_view code) {
  std::unordered_map<std::string, std::string> m;
  std::string_view json = eingebettet(code);
  if (json.empty()) return m;
  // With the error code overload malformed JSON is reported through ec instead of an exception.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  // A broken catalogue leaves the German texts; it is built into the
  // program and checked by the tests.
  if (ec || !v.is_object()) return m;
  for (const auto& [k, w] : v.as_object()) {
    // Entries that are not strings are skipped, so their keys fall back to the German text.
    if (w.is_string()) m.emplace(std::string(k), std::string(w.as_string()));
  }
  return m;
}

// Each Lang sits behind a unique_ptr so that its address survives a rehash of the map. Get hands
// out references and aktuell keeps a raw pointer, so entries must never be removed or replaced.
struct Cache {
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<Lang>> langs;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<const Lang*>& aktuell() {
  static std::atomic<const Lang*> a{&Get("de")};
  return a;
}

// The first of January of year 1 stands for "no date"; Date and DateTime print nothing for it.
constexpr local_days leererTag = local_days{year{1} / January / 1};

std::string formatiere(std::string_view format, std::span<const Arg> args) {
  std::string fmt(format);
  // %w prints the wrapped error's message like %v.
  for (size_t p = fmt.find("%w"); p != std::string::npos; p = fmt.find("%w", p + 2)) {
    // In "%%w" the percent sign before the w belongs to an escaped percent, so the w is plain text
    // and stays.
    if (p > 0 && fmt[p - 1] == '%') continue;
    fmt[p + 1] = 'v';
  }
  std::vector<kh::tmpl::Value> werte;
  werte.reserve(args.size());
  for (const Arg& a : args) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          // The formatter gets an error as its message text; the other argument types are passed
          // on as they are.
          if constexpr (std::is_same_v<X, std::exception_ptr>) {
            werte.emplace_back(kh::errorText(x));
          } else {
            werte.emplace_back(x);
          }
        },
        a.value());
  }
  std::string out;
  kh::tmpl::detail::appendSprintf(out, fmt, werte);
  return out;
}

const char* const monate[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

const std::vector<Language>& Supported() {
  static const std::vector<Language> l = {{"de", "Deutsch"}, {"en", "English"}};
  return l;
}

std::string Normalize(std::string_view code) {
  std::string c = kh::toLower(code);
  // "en_US.UTF-8" is first lowered to "en_us.utf-8" and then cut to "en". The rest must match a
  // supported code as a whole, so "english" ends up as "de".
  if (auto p = c.find_first_of("-_.@"); p != std::string::npos) c.resize(p);
  for (const auto& l : Supported()) {
    if (c == l.Code) return c;
  }
  return "de";
}

const Lang& Get(std::string_view code) {
  std::string c = Normalize(code);
  Cache& k = cache();
  // The lock is held while loading too, so simultaneous first callers get one shared Lang. The
  // reference stays usable after the unlock because a Lang has no method that changes it.
  std::lock_guard lock(k.mu);
  auto it = k.langs.find(c);
  if (it == k.langs.end()) {
    auto m = lade(c);
    it = k.langs.emplace(c, std::make_unique<Lang>(c, std::move(m))).first;
  }
  return *it->second;
}

const Lang& UI() { return *aktuell().load(std::memory_order_acquire); }

// The release store pairs with the acquire load in UI, so a thread that sees the new pointer also
// sees the filled catalogue. An unsupported code switches to German.
void SetUI(std::string_view code) { aktuell().store(&Get(code), std::memory_order_release); }

std::string Lang::S(std::string_view text) const {
  if (auto it = m_.find(std::string(text)); it != m_.end() && !it->second.empty()) return it->second;
  return std::string(text);
}

std::string Lang::T(std::string_view format, std::span<const Arg> args) const {
  // The formatter is skipped here, so even a "%%" stays doubled when there are no arguments.
  if (args.empty()) return S(format);
  return formatiere(S(format), args);
}

std::string Lang::Date(local_seconds t) const {
  if (t == local_seconds{leererTag}) return "";
  // floor rounds toward the past, so times before 1970 also fall on the right day.
  year_month_day ymd{floor<days>(t)};
  char buf[32];
  if (German()) {
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  } else {
    std::snprintf(buf, sizeof buf, "%u %s %04d", static_cast<unsigned>(ymd.day()),
                  monate[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
  }
  return buf;
}

std::string Lang::DateTime(local_seconds t) const {
  if (t == local_seconds{leererTag}) return "";
  // What is left after taking off the whole days is the time since midnight; seconds are cut, not
  // rounded, so 09:05:59 prints as 09:05.
  hh_mm_ss hms{t - floor<days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()));
  return Date(t) + (German() ? " " : ", ") + buf;
}

std::string Lang::Num(std::string_view s) const {
  std::string out(s);
  if (German()) return out;
  // Both separators are swapped in a single pass: "1.234,56" becomes "1,234.56". Two replacements
  // one after the other would turn both into the same character.
  for (char& c : out) {
    if (c == ',') {
      c = '.';
    } else if (c == '.') {
      c = ',';
    }
  }
  return out;
}

std::string Lang::Plural(std::int64_t n, std::string_view singular, std::string_view plural) const {
  // Only exactly 1 takes the singular; 0 and negative numbers take the plural.
  if (n == 1) return T(singular, 1);
  return T(plural, n);
}

kh::Error Error(std::string_view text) { return kh::Error(UI().S(text)); }

kh::Error Errorf(std::string_view format, std::span<const Arg> args) {
  std::string msg = UI().T(format, args);
  // The wrapped error stays reachable from the new one.
  std::exception_ptr ursache;
  // The German format is searched, not the translation, so the position of %w there decides which
  // argument is the cause. Counting the placeholders before it gives the index: in "%d%% von %w"
  // the %d counts, the "%%" does not, and args[1] is taken.
  if (auto p = format.find("%w"); p != std::string_view::npos) {
    size_t idx = 0;
    for (size_t i = 0; i < p; ++i) {
      if (format[i] == '%') {
        if (i + 1 < format.size() && format[i + 1] == '%') {
          ++i;
        } else {
          ++idx;
        }
      }
    }
    // With too few arguments, or one that is no exception_ptr, the error is made without a cause.
    if (idx < args.size()) {
      if (auto* e = std::get_if<std::exception_ptr>(&args[idx].value())) ursache = *e;
    }
  }
  return ursache ? kh::Error(std::move(msg), ursache) : kh::Error(std::move(msg));
}

}  // namespace kh::xrviewer::i18n
