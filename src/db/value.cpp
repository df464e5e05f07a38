/*
 * Converts a stored database value to the type a caller asks for and looks up the values of a row.
 * The conversions visit the variant in `v_`: NULL throws for numbers but becomes empty text or an
 * empty blob, and text and blobs are parsed as numbers by the same code. Row access throws DBError
 * for an unknown column, by index or by name. The date helpers only cut text and check nothing.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/strings.h"
#include "db/datumstext.h"
#include "db/db.h"

namespace kh::db {
namespace {

// Succeeds only when the whole text is consumed: "12" parses, while "12a", " 12", "+12" and "" do
// not.
bool parseInt(std::string_view s, int64_t& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

bool parseDouble(std::string_view s, double& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

}  // namespace

int64_t Value::asInt() const {
  return std::visit(
      [](const auto& v) -> int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          throw DBError("SQL: NULL lässt sich nicht in eine ganze Zahl umwandeln");
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          // Drops the fraction towards zero (2.9 gives 2), whereas the text "2.9" is refused
          // below.
          return static_cast<int64_t>(v);
        } else {
          std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
          int64_t i;
          if (parseInt(s, i)) return i;
          // Text written as a decimal still counts when its value is whole: "12.0" gives 12,
          // "12.5" throws.
          double d;
          if (parseDouble(s, d) && std::trunc(d) == d) return static_cast<int64_t>(d);
          throw DBError("SQL: " + quote(s) + " ist keine ganze Zahl");
        }
      },
      v_);
}

double Value::asDouble() const {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          throw DBError("SQL: NULL lässt sich nicht in eine Zahl umwandeln");
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // Whole numbers beyond 2^53 may be rounded here.
          return double(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return v;
        } else {
          std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
          double d;
          if (parseDouble(s, d)) return d;
          throw DBError("SQL: " + quote(s) + " ist keine Zahl");
        }
      },
      v_);
}

std::string Value::asString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          // A caller that must tell NULL from empty text has to ask isNull() first.
          return {};
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          char buf[64];
          // The shortest digits that read back as the same double, independent of the locale: 0.1
          // gives "0.1", 2.0 gives "2".
          auto r = std::to_chars(buf, buf + sizeof buf, v);
          return std::string(buf, r.ptr);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return std::string(v.begin(), v.end());
        }
      },
      v_);
}

Blob Value::asBlob() const {
  if (auto* b = std::get_if<Blob>(&v_)) return *b;
  if (isNull()) return {};
  // Numbers become the bytes of their decimal text, so 12 gives the two bytes "12".
  std::string s = asString();
  return Blob(s.begin(), s.end());
}

const Value& Row::at(size_t i) const {
  if (i >= vals_.size()) throw DBError("SQL: Spalte " + std::to_string(i) + " gibt es nicht");
  return vals_[i];
}

const Value& Row::at(std::string_view column) const {
  if (names_) {
    const auto& n = *names_;
    // An exact match wins over one that differs in case, so with columns "id" and "ID" each stays
    // reachable; among equal names the first is taken.
    for (size_t i = 0; i < n.size() && i < vals_.size(); ++i)
      if (n[i] == column) return vals_[i];
    std::string lc = toLower(column);
    for (size_t i = 0; i < n.size() && i < vals_.size(); ++i)
      if (toLower(n[i]) == lc) return vals_[i];
  }
  throw DBError("SQL: keine Spalte " + quote(column));
}

const std::vector<std::string>& Row::columns() const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::vector<std::string> none;
  return names_ ? *names_ : none;
}

// "2024-05-01 13:45:00" gives "2024-05-01"; shorter text comes back whole, and NULL or a number
// gives "".
std::string normalizeAnyDate(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.storage())) return s->substr(0, 10);
  if (const auto* b = std::get_if<Blob>(&v.storage()))
    return std::string(b->begin(), b->begin() + long(std::min<size_t>(10, b->size())));
  return "";
}

// Keeps the text up to the minute, with its separator as stored: "2024-05-01 13:45:00" gives
// "2024-05-01 13:45".
std::string normalizeAnyDateTime(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.storage())) return s->substr(0, 16);
  if (const auto* b = std::get_if<Blob>(&v.storage()))
    return std::string(b->begin(), b->begin() + long(std::min<size_t>(16, b->size())));
  return "";
}

}  // namespace kh::db
