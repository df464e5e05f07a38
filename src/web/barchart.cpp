/*
 * Turns a template list of records into one SVG string. The rows are first reduced to pairs of
 * label and number, dropping those that lack either, and the value range is taken from the pairs
 * that are left. A single mapping from value to height then places grid lines, bars and zero line,
 * so they always agree with each other.
 */
#include "web/barchart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/markup.h"

namespace kh::web {

namespace {

using tmpl::Kind;
using tmpl::Value;

struct Balken {
  std::string label;
  double wert = 0;
};

// A described field of a record (not a method), or nothing.
std::optional<Value> feld(const Value& rec, std::string_view name) {
  const tmpl::TypeOps* ops = rec.ops();
  // Values that are not records with a member lookup end here, before the lookup is called.
  if (!ops || ops->kind != Kind::Object || !ops->member) return std::nullopt;
  Value out;
  try {
    if (ops->member(rec.ptr(), name, {}, out, rec.owner()) != tmpl::Member::Field) return std::nullopt;
  } catch (const std::exception&) {
    // a record without this field draws no bar
    return std::nullopt;
  }
  return out;
}

// Null values and text give nothing, so the caller leaves the row out instead of drawing it as 0.
std::optional<double> zahl(const Value& v) {
  if (v.isNullable()) return std::nullopt;
  switch (v.kind()) {
    case Kind::Int:
    case Kind::Duration: return static_cast<double>(v.integer());
    case Kind::Uint: return static_cast<double>(v.uinteger());
    case Kind::Float: return v.floating();
    default: return std::nullopt;
  }
}

std::string f1(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

}  // namespace

std::string statisticsBarChart(const Value& rows, std::string_view field, std::string_view colour) {
  std::vector<Balken> balken;
  if (rows.kind() == Kind::List) {
    const size_t n = rows.size();
    for (size_t i = 0; i < n; ++i) {
      Value e = rows[i];
      auto label = feld(e, "Label");
      if (!label || label->kind() != Kind::String || label->isNullable()) continue;
      auto v = feld(e, field);
      if (!v) continue;
      auto x = zahl(*v);
      if (!x) continue;
      balken.push_back(Balken{std::string(label->str()), *x});
    }
  }
  if (balken.empty()) return "<div class=\"text-muted small py-4 text-center\">Keine Daten im gewählten Zeitraum.</div>";

  // Both ends start at 0, so zero stays in the range when all values share a sign: 10 and 20 give
  // 0 to 20.
  double hi = 0, lo = 0;
  for (const auto& b : balken) {
    hi = std::max(hi, b.wert);
    lo = std::min(lo, b.wert);
  }
  double span = hi - lo;
  // With only zeros the mapping would divide by zero; a span of 1 puts the bars on the bottom
  // line.
  if (span == 0) span = 1;
  // SVG y grows downwards, so lo lands on 254 and hi on 14. With 30 and -10 the span is 40 and
  // zero sits at 254 - 10 / 40 * 240 = 194.
  auto y = [&](double v) { return 254 - (v - lo) / span * 240; };
  const double y0 = y(0);

  std::string s =
      "<svg viewBox=\"0 0 820 300\" width=\"100%\" preserveAspectRatio=\"xMidYMid meet\" font-family=\"sans-serif\" "
      "font-size=\"11\" role=\"img\">";
  for (int m = 0; m <= 4; ++m) {
    double g = m * span * 0.25 + lo;
    std::string yg = f1(y(g));
    s += "<line x1=\"60\" y1=\"" + yg + "\" x2=\"806\" y2=\"" + yg + "\" stroke=\"#e8ece6\"/>";
    s += "<text x=\"53\" y=\"" + f1(y(g) + 3) + "\" text-anchor=\"end\" fill=\"#888\">" +
         httpd::htmlEscape(fmtde::Num(g, 0)) + "</text>";
  }
  // The width from x 60 to 806 is shared evenly; the early return above rules out a division by
  // zero. Four bars get slots of 186.5 and are 115.6 wide.
  const double slot = 746.0 / static_cast<double>(balken.size());
  const double bw = 0.62 * slot;
  const std::string fill = httpd::htmlEscape(colour.empty() ? std::string_view("#1a5632") : colour);
  for (size_t i = 0; i < balken.size(); ++i) {
    const auto& b = balken[i];
    double yv = y(b.wert);
    // A rectangle needs its upper edge and a height that is not negative, hence the smaller y and
    // the absolute difference. The minimum of 0.6 keeps a zero value visible.
    s += "<rect x=\"" + f1((slot - bw) * 0.5 + static_cast<double>(i) * slot + 60) + "\" y=\"" + f1(std::min(yv, y0)) +
         "\" width=\"" + f1(bw) + "\" height=\"" + f1(std::max(std::fabs(yv - y0), 0.6)) + "\" fill=\"" +
         (b.wert < 0 ? std::string("#b91c1c") : fill) + "\" rx=\"2\"><title>" + httpd::htmlEscape(b.label) + ": " +
         httpd::htmlEscape(fmtde::Num(b.wert, 2)) + "</title></rect>";
    s += "<text x=\"" + f1(static_cast<double>(i) * slot + 60 + 0.5 * slot) +
         "\" y=\"270\" text-anchor=\"middle\" fill=\"#555\">" + httpd::htmlEscape(b.label) + "</text>";
  }
  // Drawn after the bars, so it stays visible across them.
  s += "<line x1=\"60\" y1=\"" + f1(y0) + "\" x2=\"806\" y2=\"" + f1(y0) + "\" stroke=\"#999\"/>";
  s += "</svg>";
  return s;
}

}  // namespace kh::web
