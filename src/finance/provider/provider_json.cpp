/*
 * Turns provider answers into plain values and instants into text. The JSON readers chain:
 * jsonObjekt parses a body, jsonFeld finds a member and jsonText accepts its result directly, null
 * pointer included, so a missing field ends as an empty string. The time functions all work with
 * whole seconds.
 */
#include "finance/provider/provider_json.h"
#include "common/uhr.h"

#include <boost/json.hpp>

namespace kh::finance {

boost::json::object jsonObjekt(const std::string& body) {
  // The error code keeps the parser from throwing on malformed text. Callers cannot tell such a
  // body from a genuine empty object.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  return v.as_object();
}

std::string jsonText(const boost::json::value* v) {
  if (!v || v->is_null()) return "";
  if (v->is_string()) return std::string(v->as_string());
  return boost::json::serialize(*v);
}

// The pointer leads into o, so it is valid only while that object lives and is not changed.
const boost::json::value* jsonFeld(const boost::json::object& o, std::string_view name) {
  auto it = o.find(name);
  return it == o.end() ? nullptr : &it->value();
}

std::optional<std::time_t> rfc3339Zeitpunkt(const std::string& s) {
  int Y, M, D, h, m, sec;
  char rest[64] = {0};
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  // Seven conversions are required, so a time without a zone is refused; fraction and zone land
  // together in rest.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%63s", &Y, &M, &D, &h, &m, &sec, rest) < 7) return std::nullopt;
  std::string z = rest;
  if (!z.empty() && z[0] == '.') {
    size_t i = 1;
    while (i < z.size() && std::isdigit(static_cast<unsigned char>(z[i]))) ++i;
    if (i == 1) return std::nullopt;
    z = z.substr(i);
  }
  long off = 0;
  if (z == "Z" || z == "z") {
    off = 0;
  } else if ((z.size() == 6 && z[3] == ':') || z.size() == 5) {
    if (z[0] != '+' && z[0] != '-') return std::nullopt;
    std::string hh = z.substr(1, 2), mm = z.size() == 6 ? z.substr(4, 2) : z.substr(3, 2);
    for (char c : hh + mm)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // For 2024-03-01T12:00:00.5+01:30 the fraction is dropped and off becomes 5400. The fields are
    // read as UTC below and off is subtracted, which gives 10:30:00 UTC; a negative offset moves
    // the instant later.
    off = (std::stol(hh) * 3600 + std::stol(mm) * 60) * (z[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  return timegm(&tm) - off;
}

namespace {
std::string format(std::time_t t, const char* f, bool utc) {
  std::tm tm{};
  if (utc) gmtime_r(&t, &tm);
  else tm = uhr::lokal(t);
  // The longest format used here needs 20 characters and the final zero. A longer one must still
  // fit, as strftime leaves the buffer's content undefined otherwise.
  char buf[32];
  std::strftime(buf, sizeof buf, f, &tm);
  return buf;
}
}  // namespace

std::string ortszeitText(std::time_t t) { return format(t, "%Y-%m-%d %H:%M:%S", false); }
std::string ortsdatumText(std::time_t t) { return format(t, "%Y-%m-%d", false); }
std::string utcText(std::chrono::system_clock::time_point t) {
  return format(std::chrono::system_clock::to_time_t(t), "%Y-%m-%dT%H:%M:%SZ", true);
}

}  // namespace kh::finance
