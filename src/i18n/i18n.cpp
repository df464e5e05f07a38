/*
 * Looks up German labels, badges and terms in tables that are indexed once, and renders audit
 * values as readable text. The lookups go through vocab(), whose first call runs build(); Label,
 * T, AuditObjekt and AuditFeld fall back on ucfirstSpaced for an unknown key. AuditDetails parses
 * both values with jsonObjekt, names the fields with AuditFeld and prints their values with
 * wertText, which goes back to the vocabulary for strings and to jsonCompact for nested objects.
 * AuditSchluesselZu works in the opposite direction, from label text to keys.
 */
#include "i18n/i18n.h"

#include <utf8proc.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "common/strings.h"
#include "i18n/tables.h"

namespace kh::i18n {

namespace {

struct pair {
  std::string Label;
  std::string Badge;
};

struct setEntry {
  std::string Key;
  pair Pair;
};

// The sets are vectors because their order is visible in select boxes; the four dictionaries have
// no order and serve exact lookups.
struct Vocabulary {
  std::unordered_map<std::string, std::vector<setEntry>> sets;
  std::unordered_map<std::string, std::string> aktionen, objekte, felder, werte;
};

std::unordered_map<std::string, std::string> dictionary(const tables::Text* t, size_t n) {
  std::unordered_map<std::string, std::string> m;
  // emplace keeps the first text when a key occurs twice in a table.
  for (size_t i = 0; i < n; ++i) m.emplace(t[i].key, t[i].text);
  return m;
}

// Every key of dict as set entries with empty badges, ascending by key.
std::vector<setEntry> sortedEntries(const std::unordered_map<std::string, std::string>& dict,
                                    const std::vector<setEntry>& skip) {
  // The hash map has no fixed order, so the entries pass through a std::map to come out in byte
  // order.
  std::map<std::string, std::string> sorted;
  for (const auto& [k, v] : dict) {
    // a named reference: clang 14 cannot capture a structured binding
    const std::string& key = k;
    // Keys already in skip are left out, so appending the result to that list adds no key a second
    // time.
    bool present = std::any_of(skip.begin(), skip.end(), [&](const setEntry& e) { return e.Key == key; });
    if (!present) sorted.emplace(k, v);
  }
  std::vector<setEntry> out;
  for (auto& [k, v] : sorted) out.push_back(setEntry{k, pair{v, ""}});
  return out;
}

Vocabulary build() {
  Vocabulary v;
  v.aktionen = dictionary(tables::kAktionen, tables::kAktionenCount);
  v.objekte = dictionary(tables::kObjekte, tables::kObjekteCount);
  v.felder = dictionary(tables::kFelder, tables::kFelderCount);
  v.werte = dictionary(tables::kWerte, tables::kWerteCount);
  for (size_t i = 0; i < tables::kSetCount; ++i) {
    const auto& s = tables::kSets[i];
    auto& list = v.sets[s.name];
    for (size_t j = 0; j < s.count; ++j)
      list.push_back(setEntry{s.entries[j].key, pair{s.entries[j].label, s.entries[j].badge}});
  }
  // The audit actions without a declared entry follow the declared ones
  // alphabetically; the object types form a set of their own.
  auto& actions = v.sets["audit.action"];
  // The result is a vector of its own, so growing actions does not disturb the range being
  // inserted.
  auto extra = sortedEntries(v.aktionen, actions);
  actions.insert(actions.end(), extra.begin(), extra.end());
  v.sets["audit.entity"] = sortedEntries(v.objekte, {});
  return v;
}

const Vocabulary& vocab() {
  // A function-local static is initialised once even when several threads arrive together. It
  // stays const afterwards, so the pointers handed out by findSet, pairOf and lookup remain valid
  // while the program runs.
  static const Vocabulary v = build();
  return v;
}

const std::vector<setEntry>* findSet(std::string_view name) {
  const auto& sets = vocab().sets;
  auto it = sets.find(std::string(name));
  return it == sets.end() ? nullptr : &it->second;
}

// Scans the set in order, so the first of two equal keys would win. An unknown set and an unknown
// key both give nullptr, which is why the callers need only one fallback.
const pair* pairOf(std::string_view set, std::string_view key) {
  const auto* list = findSet(set);
  if (!list) return nullptr;
  for (const auto& e : *list)
    if (e.Key == key) return &e.Pair;
  return nullptr;
}

const std::string* lookup(const std::unordered_map<std::string, std::string>& dict, std::string_view key) {
  auto it = dict.find(std::string(key));
  return it == dict.end() ? nullptr : &it->second;
}

// Decodes one UTF-8 code point at s[i]; invalid bytes read as U+FFFD
// with a length of 1.
utf8proc_int32_t decode(std::string_view s, size_t i, size_t& len) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), utf8proc_ssize_t(s.size() - i), &cp);
  // Zero or a negative result means nothing valid was read. The length of 1 keeps the loop in
  // lowerUnicode moving past a bad byte.
  if (n <= 0) {
    len = 1;
    return 0xFFFD;
  }
  len = size_t(n);
  return cp;
}

void encode(std::string& out, utf8proc_int32_t cp) {
  // Four bytes hold the longest UTF-8 sequence.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), size_t(n));
}

std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    auto cp = decode(s, i, len);
    // The lower-case form may take a different number of bytes, so the text is rebuilt rather than
    // changed in place.
    encode(out, utf8proc_tolower(cp));
    i += len;
  }
  return out;
}

// ---- audit values ----

std::string fixedText(double x, int decimals) {
  // The largest double has 309 digits before the point; with the sign, the point and the two
  // decimals wertText asks for, it still fits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// A JSON number as the compact JSON writer prints it: shortest form,
// exponent notation only for very small or very large magnitudes.
std::string jsonNumber(double x) {
  char buf[64];
  double a = std::fabs(x);
  std::to_chars_result r;
  // Zero is excluded by name because it would otherwise pass the test for very small numbers and
  // be printed with an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // to_chars writes at least two exponent digits. In "1e-07" the four characters from "e" on
    // have a "0" in third place, which is dropped; "1e+21" has a "2" there and stays.
    auto e = s.find('e');
    // e-07 -> e-7
    if (e != std::string::npos && s.size() == e + 4 && s[e + 2] == '0') s.erase(e + 2, 1);
    return s;
  }
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}


// Expects one of the three number kinds; the callers check the kind first.
double numberOf(const boost::json::value& v) {
  if (v.is_int64()) return double(v.get_int64());
  if (v.is_uint64()) return double(v.get_uint64());
  return v.get_double();
}

// Compact JSON with object keys in ascending order.
void jsonCompact(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: out += jsonNumber(numberOf(v)); break;
    case boost::json::kind::string: jsonString(out, v.get_string(), JsonArt::HtmlSafe); break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        jsonCompact(out, e);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      // Boost.JSON keeps objects in insertion order, so the members are sorted here. The map holds
      // only views and pointers into v, which must not change during the loop.
      std::map<std::string_view, const boost::json::value*> sorted;
      for (const auto& kv : v.get_object()) sorted[kv.key()] = &kv.value();
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : sorted) {
        if (!first) out.push_back(',');
        first = false;
        jsonString(out, k, JsonArt::HtmlSafe);
        out.push_back(':');
        jsonCompact(out, *val);
      }
      out.push_back('}');
      break;
    }
  }
}

// Renders one JSON value for the audit log. Arrays call this function again for each element,
// while objects switch to compact JSON, where strings are no longer translated.
std::string wertText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "–";
    case boost::json::kind::bool_: return v.get_bool() ? "ja" : "nein";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: {
      double x = numberOf(v);
      // Whole numbers lose their decimals, others get exactly two and a decimal comma: 100 and
      // 100.0 give "100", 100.5 gives "100,50".
      if (x == std::trunc(x)) return fixedText(x, 0);
      std::string t = fixedText(x, 2);
      auto dot = t.find('.');
      if (dot != std::string::npos) t[dot] = ',';
      return t;
    }
    case boost::json::kind::string: {
      std::string_view s = v.get_string();
      if (s.empty()) return "–";
      // Stored codes are translated through the general terms, so "open" reads "Offen"; other text
      // passes unchanged.
      if (const auto* w = lookup(vocab().werte, s)) return *w;
      return std::string(s);
    }
    case boost::json::kind::array: {
      std::vector<std::string> parts;
      for (const auto& e : v.get_array()) parts.push_back(wertText(e));
      return join(parts, ", ");
    }
    case boost::json::kind::object: {
      std::string out;
      jsonCompact(out, v);
      return out;
    }
  }
  return {};
}

std::optional<boost::json::object> jsonObjekt(std::string_view text) {
  std::string t = trim(text);
  // Only text that starts like an object reaches the parser; numbers, arrays and plain words are
  // left for the caller to show as they are.
  if (t.empty() || t[0] != '{') return std::nullopt;
  boost::system::error_code ec;
  // With an error code, broken JSON comes back as nullopt and not as an exception.
  boost::json::value v = boost::json::parse(t, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

}  // namespace

std::string ucfirstSpaced(std::string_view key) {
  std::string s(key);
  std::replace(s.begin(), s.end(), '_', ' ');
  if (s.empty()) return s;
  size_t len;
  // Decodes a whole code point, since a first letter such as "ü" takes two bytes. The remaining
  // bytes are appended unchanged.
  auto cp = decode(s, 0, len);
  std::string out;
  encode(out, utf8proc_toupper(cp));
  out.append(s, len, std::string::npos);
  return out;
}

std::string Label(std::string_view set, std::string_view key) {
  if (const auto* p = pairOf(set, key)) return p->Label;
  return ucfirstSpaced(key);
}

std::string Badge(std::string_view set, std::string_view key) {
  if (const auto* p = pairOf(set, key)) return p->Badge;
  return "secondary";
}

std::vector<KV> Options(std::string_view set) {
  std::vector<KV> out;
  if (const auto* list = findSet(set))
    for (const auto& e : *list) out.push_back(KV{e.Key, e.Pair.Label});
  return out;
}

std::string T(std::string_view key) {
  if (const auto* w = lookup(vocab().werte, key)) return *w;
  return ucfirstSpaced(key);
}

std::string AuditAktion(std::string_view a) {
  // Table labels come first; the prefixes below apply only to keys the set does not hold.
  if (const auto* p = pairOf("audit.action", a)) return p->Label;
  if (a.starts_with("shop_sync_")) {
    // 10 is the length of "shop_sync_". An unknown remainder adds nothing, so the text ends after
    // the colon and blank.
    std::string_view rest = a.substr(10);
    std::string out = "Shop-Abgleich: ";
    if (rest == "pull_orders")
      out += "Bestellungen abgerufen";
    else if (rest == "pull_products")
      out += "Artikel abgerufen";
    else if (rest == "push_stock")
      out += "Bestände übertragen";
    return out;
  }
  // 13 is the length of "gaeb_export_x": "gaeb_export_x84" leaves "84" and becomes "GAEB-Export
  // X84".
  if (a.starts_with("gaeb_export_x")) return "GAEB-Export X" + std::string(a.substr(13));
  return ucfirstSpaced(a);
}

std::string AuditObjekt(std::string_view objekt) {
  if (const auto* p = pairOf("audit.entity", objekt)) return p->Label;
  return ucfirstSpaced(objekt);
}

std::string AuditFeld(std::string_view feld) {
  if (const auto* f = lookup(vocab().felder, feld)) return *f;
  return ucfirstSpaced(feld);
}

std::string AuditDetails(std::string_view alt, std::string_view neu) {
  auto a = jsonObjekt(alt);
  auto b = jsonObjekt(neu);
  // Raw text is shown only when neither side is an object, and the new value goes first unless it
  // is blank. If one side is an object, the other counts as empty and its text does not appear.
  if (!a && !b) {
    if (!trim(neu).empty()) return std::string(neu);
    return std::string(alt);
  }
  const boost::json::object empty;
  const boost::json::object& oa = a ? *a : empty;
  const boost::json::object& ob = b ? *b : empty;
  std::map<std::string, int> keys;  // ascending byte order
  // Bit 1 marks a key of the old object and bit 2 one of the new, so 3 means both. For {"a":1} and
  // {"a":2,"b":3}, a gets 3 and b gets 2.
  for (const auto& kv : oa) keys[std::string(kv.key())] |= 1;
  for (const auto& kv : ob) keys[std::string(kv.key())] |= 2;

  std::vector<std::string> lines;
  for (const auto& [k, where] : keys) {
    std::string f = AuditFeld(k);
    if (where == 3) {
      std::string vorher = wertText(oa.at(k)), nachher = wertText(ob.at(k));
      // Compares the rendered texts, not the JSON: a change from 100 to 100.0 looks the same to
      // the reader and is printed without an arrow.
      if (vorher != nachher)
        lines.push_back(f + ": " + vorher + " → " + nachher);
      else
        lines.push_back(f + ": " + nachher);
    } else if (where == 2) {
      lines.push_back(f + ": " + wertText(ob.at(k)));
    } else {
      lines.push_back(f + ": " + wertText(oa.at(k)) + " (vorher)");
    }
  }
  return join(lines, " · ");
}

AuditSchluessel AuditSchluesselZu(std::string_view suche) {
  AuditSchluessel out;
  std::string q = lowerUnicode(trim(suche));
  // An empty search text would be found in every label, so it returns no keys at all.
  if (q.empty()) return out;
  auto collect = [&](const char* set, std::vector<std::string>& keys) {
    // findSet cannot give nullptr here, because build() creates both audit sets whatever the
    // tables declare.
    for (const auto& e : *findSet(set))
      if (lowerUnicode(e.Pair.Label).find(q) != std::string::npos) keys.push_back(e.Key);
  };
  collect("audit.action", out.Aktionen);
  collect("audit.entity", out.Objekte);
  return out;
}

}  // namespace kh::i18n
