/*
 * Fills the function map for the page templates and derives a page's route and action from its URL
 * path. Both path functions first strip the outer slashes, so "/a/b" and "a/b/" give the same
 * names. The number and date entries turn a template value into a formatter argument through one
 * shared conversion. Order matters when filling the map: the small set goes in first, the full set
 * after it, and the pure marks last.
 */
#include "web/funktionen.h"

#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "i18n/i18n.h"
#include "tmpl/describe.h"
#include "web/funcs.h"
#include "web/statisch.h"

namespace kh::web {
namespace {

// Returns a view into the caller's text, which must outlive it; a path of slashes alone becomes
// empty.
std::string_view ohneRandSchraegstriche(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return p;
}

fmtde::Arg argAus(const tmpl::Value& v) {
  switch (v.kind()) {
    case tmpl::Kind::Int: return fmtde::Arg(std::int64_t(v.integer()));
    case tmpl::Kind::Uint: return fmtde::Arg(std::int64_t(v.uinteger()));
    case tmpl::Kind::Float: return fmtde::Arg(v.floating());
    case tmpl::Kind::String: return fmtde::Arg(std::string(v.str()));
    case tmpl::Kind::Time:
      return fmtde::Arg(fmtde::Time::local(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(v.integer())))));
    // Kinds not listed, booleans among them, reach the formatter as an empty argument instead of
    // raising an error.
    default: return fmtde::Arg();
  }
}

// The first character of a UTF-8 text, upper-cased where it is ASCII or a
// German umlaut.
std::string ersterBuchstabeGross(std::string_view s) {
  if (s.empty()) return "";
  size_t n = 1;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // The lead byte gives the character's length: "ä" starts with 0xC3, so two bytes are taken and
  // never half a character.
  if (c >= 0xC0) n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  std::string first(s.substr(0, std::min(n, s.size())));
  if (n == 1) return toUpper(first);
  static const std::pair<const char*, const char*> umlaute[] = {{"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"}};
  for (auto& [k, g] : umlaute)
    if (first == k) return g;
  // Other multi-byte letters, such as "é", come back unchanged.
  return first;
}

}  // namespace

std::string routeOf(std::string_view path) {
  auto p = ohneRandSchraegstriche(path);
  if (p.empty()) return "dashboard";
  // Without a slash find gives npos, and substr then takes the whole text.
  return std::string(p.substr(0, p.find('/')));
}

std::string actionOf(std::string_view path) {
  auto p = ohneRandSchraegstriche(path);
  auto cut = p.find('/');
  if (cut == std::string_view::npos) return "index";
  std::string rest(p.substr(cut + 1));
  if (rest.empty()) return "index";
  // "/betriebe/offers/7" arrives here as "offers/7" and gives "offers-7".
  std::replace(rest.begin(), rest.end(), '/', '-');
  return rest;
}

void funktionenEintragen(tmpl::FuncMap& fm) {
  using tmpl::fn;
  using tmpl::Value;
  using tmpl::Args;
  fm["routeOf"] = fn([](std::string p) { return routeOf(p); });
  fm["staticURL"] = fn([](std::string_view p) { return staticURLWert(p); });
  fm["actionOf"] = fn([](std::string p) { return actionOf(p); });
  fm["slice1"] = fn([](std::string s) { return s.empty() ? std::string("A") : ersterBuchstabeGross(s); });
  fm["add"] = fn([](int64_t a, int64_t b) { return a + b; });
  fm["money"] = [](Args a) -> Value {
    // Must precede a[0]: these entries take the raw argument list, so nothing else here checks its
    // length.
    tmpl::detail::checkArity(1, a.size());
    return Value(fmtde::Money(argAus(a[0])));
  };
  fm["money0"] = [](Args a) -> Value {
    tmpl::detail::checkArity(1, a.size());
    return Value(fmtde::Money0(argAus(a[0])));
  };
  fm["num"] = [](Args a) -> Value {
    tmpl::detail::checkArity(2, a.size());
    return Value(fmtde::Num(argAus(a[0]), int(tmpl::fromValue<int64_t>(a[1]))));
  };
  fm["date"] = [](Args a) -> Value {
    tmpl::detail::checkArity(1, a.size());
    return Value(fmtde::Date(argAus(a[0])));
  };
  fm["datetime"] = [](Args a) -> Value {
    tmpl::detail::checkArity(1, a.size());
    return Value(fmtde::DateTime(argAus(a[0])));
  };
  fm["label"] = fn([](std::string set, std::string key) { return i18n::Label(set, key); });
  fm["badgeClass"] = fn([](std::string set, std::string key) { return i18n::Badge(set, key); });
  registerFuncs(fm, nullptr);
  // The archive and the label sets are fixed while the program runs: calls
  // with constant arguments are made once, when the templates are built.
  for (const char* rein : {"staticURL", "label", "badgeClass"}) fm.markPure(rein);
}

}  // namespace kh::web
