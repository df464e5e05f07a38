#include "httpd/json.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "httpd/helpers.h"

namespace kh::httpd {

namespace {

void writeString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(char(c));
          }
      }
      ++i;
      continue;
    }
    // validate one UTF-8 sequence
    size_t n;
    char32_t cp;
    if ((c & 0xe0) == 0xc0) { n = 2; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { n = 3; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { n = 4; cp = c & 0x07; }
    else throw Error("json: ungültiges UTF-8 in einer Zeichenkette");
    if (i + n > s.size()) throw Error("json: ungültiges UTF-8 in einer Zeichenkette");
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = (unsigned char)s[i + k];
      if ((cc & 0xc0) != 0x80) throw Error("json: ungültiges UTF-8 in einer Zeichenkette");
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      throw Error("json: ungültiges UTF-8 in einer Zeichenkette");
    if (cp == 0x2028) out += "\\u2028";
    else if (cp == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

void writeDouble(std::string& out, double f) {
  if (!std::isfinite(f)) throw Error("json: nicht darstellbare Zahl");
  char buf[64];
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" -> "1e-7" as other encoders write it
    size_t e = s.find('e');
    if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 1] == '-' && s[e + 2] == '0') s.erase(e + 2, 1);
  }
  out += s;
}

void encode(std::string& out, const boost::json::value& v, int depth) {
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
