/*
 * Splits payment-terms text into plain lines and cash-discount terms. parseTerms takes the marker
 * off the front of a trimmed line as long as one stands there and reads the key=value pieces up to
 * the next marker; a line that does not start with the marker is kept as text.
 */
#include <charconv>

#include "common/strings.h"
#include "xrviewer/parse/internal.h"

namespace kh::xrviewer::parse {

namespace {

constexpr std::string_view marke = "#SKONTO#";

// A whole decimal number with optional sign, as the whole text; 0 otherwise.
int wholeNumber(std::string_view s) {
  // std::from_chars accepts a minus but no plus, so "+14" needs this step to give 14.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

}  // namespace

std::pair<std::string, std::vector<model::Skonto>> parseTerms(std::string_view text) {
  std::vector<std::string> kept;
  std::vector<model::Skonto> skonto;
  for (const std::string& roh : kh::split(text, '\n')) {
    std::string line = kh::trim(roh);
    if (line.empty()) continue;
    std::string_view rest = line;
    while (kh::toUpper(rest.substr(0, marke.size())) == marke) {
      rest.remove_prefix(marke.size());
      std::string_view term = rest;
      // The "#" that closes one term also opens the next marker, so rest is cut only up to p and
      // the loop sees that marker whole.
      if (auto p = rest.find(marke); p != std::string_view::npos) {
        term = rest.substr(0, p);
        rest.remove_prefix(p);
      } else {
        rest = {};
      }
      model::Skonto s;
      for (const std::string& teil : kh::split(term, '#')) {
        auto eq = teil.find('=');
        if (eq == std::string::npos) continue;
        std::string key = kh::toUpper(kh::trim(std::string_view(teil).substr(0, eq)));
        std::string_view value = std::string_view(teil).substr(eq + 1);
        if (key == "TAGE") {
          s.Days = wholeNumber(kh::trim(value));
        } else if (key == "PROZENT") {
          auto d = model::ParseDec(value);
          s.Percent = d ? *d : model::Dec();
        } else if (key == "BASISBETRAG") {
          auto d = model::ParseDec(value);
          s.Base = d ? *d : model::Dec();
        }
      }
      // Zero days also stands for a missing or unreadable number, so such a term counts only with
      // a percentage.
      if (s.Days >= 1 || s.Percent.IsSet()) skonto.push_back(std::move(s));
    }
    if (!rest.empty()) kept.emplace_back(rest);
  }
  return {kh::join(kept, "\n"), std::move(skonto)};
}

}  // namespace kh::xrviewer::parse
