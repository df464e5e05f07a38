/*
 * Turns a JSON value into text by one recursive walk that appends to a single string, then hands
 * the text to a response or a page script. What cannot be encoded throws from within the walk;
 * encodeJSON passes that on, while the two functions built on it log it and give a substitute. The
 * text is complete before a response begins, so a failed encoding can still become a 500.
 */
#include "httpd/json.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "httpd/helpers.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace kh::httpd {

namespace {

void writeString(std::string& out, std::string_view s) {
  if (!validUTF8(s)) throw Error("json: ungültiges UTF-8 in einer Zeichenkette");
  jsonString(out, s, JsonArt::HtmlSafe);
}

void writeDouble(std::string& out, double f) {
  if (!std::isfinite(f)) throw Error("json: nicht darstellbare Zahl");
  // 64 bytes suffice because very large and very small numbers take the exponent form; fixed
  // notation has at most 21 digits before the point.
  char buf[64];
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" -> "1e-7" as other encoders write it
    size_t e = s.find('e');
    // to_chars writes at least two exponent digits, so 1e-07 loses its zero while 1e-10 stays.
    // Positive exponents start at 21 and have none to lose.
    if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 1] == '-' && s[e + 2] == '0') s.erase(e + 2, 1);
  }
  out += s;
}

void encode(std::string& out, const boost::json::value& v, int depth) {
  // Bounds the recursion and with it the stack; the outermost value has depth 0.
  if (depth > 1000) throw Error("json: zu tief verschachtelt");
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: writeDouble(out, v.get_double()); break;
    case boost::json::kind::string: writeString(out, v.get_string()); break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        encode(out, e, depth + 1);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      std::vector<const boost::json::key_value_pair*> items;
      items.reserve(obj.size());
      // Sorts pointers, not copies; they stay valid as the object is not changed meanwhile.
      for (const auto& kv : obj) items.push_back(&kv);
      std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      out.push_back('{');
      bool first = true;
      for (auto* kv : items) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, kv->key());
        out.push_back(':');
        encode(out, kv->value(), depth + 1);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string encodeJSON(const boost::json::value& v) {
  std::string out;
  encode(out, v, 0);
  return out;
}

void writeJSON(Response& w, int status, const boost::json::value& v) {
  std::string data;
  try {
    data = encodeJSON(v);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("JSON-Antwort konnte nicht erzeugt werden: ") + e.what());
    httpError(w, "Interner Fehler", 500);
    return;
  }
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  // The status has been set by now, so a failure here can only be logged.
  try {
    w.write(data);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("JSON-Antwort nicht vollstaendig gesendet: ") + e.what());
  }
}

std::string jsonForScript(const boost::json::value& v) {
  try {
    return encodeJSON(v);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("JSON für <script> konnte nicht erzeugt werden: ") + e.what());
    return "null";
  }
}

}  // namespace kh::httpd
