/*
 * Brings column types, defaults, foreign key actions and CHECK expressions into one canonical
 * form, so that equal structures written differently compare equal as text. The functions hold no
 * state beyond the compiled patterns. normDefault relies on isNumber before it calls normNumber,
 * and extractChecks passes each expression through squeeze. matchInList then takes such an
 * expression apart, and quotedValues can read the single values from its list.
 */
#include "dbschema/normalize.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "common/strings.h"
#include "db/db.h"

namespace kh::dbschema {

namespace {

// The four patterns of the package, compiled once.
const RE2& inListRE() {
  // The column must be a bare word and IN upper case: "length(s) IN (1,2)" does not match, because
  // a parenthesis is no word character.
  static const RE2 re(R"(^(\w+) IN \((.*)\)$)");
  return re;
}
const RE2& quotedRE() {
  // A doubled quote belongs to the string, so 'it''s' is one match; the capture still holds both
  // quotes and callers undouble them.
  static const RE2 re(R"('((?:[^']|'')*)')");
  return re;
}
const RE2& sizeRE() {
  static const RE2 re(R"(\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))");
  return re;
}
const RE2& numberRE() {
  static const RE2 re(R"(^[+-]?\d+(\.\d+)?$)");
  return re;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Empty text and numbers beyond 64 bits both give 0, so a size left out of a type needs no case of
// its own.
int64_t toInt(std::string_view s) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : 0;
}

}  // namespace

bool isNumber(std::string_view s) { return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), numberRE()); }

// Works on a trimmed lower-case copy. "decimal( 10 , 4 ) unsigned" has the base "decimal", the
// sizes 10 and 4 and the unsigned flag. Fields of c other than the five it sets stay as they are.
void classify(std::string_view declared, Column& c) {
  std::string t = toLower(trim(declared));
  c.Unsigned = t.find("unsigned") != std::string::npos;
  std::string base = t.substr(0, t.find_first_of("( "));

  std::string n1, n2;
  re2::StringPiece in(t);
  int64_t size1 = 0, size2 = 0;
  // With one size, as in "numeric(5)", n2 comes back empty and size2 is 0. The value list of an
  // enum does not match, since digits must follow the parenthesis.
  if (RE2::FindAndConsume(&in, sizeRE(), &n1, &n2)) {
    size1 = toInt(n1);
    size2 = toInt(n2);
  }

  // Clears what a reused column may still hold. Only the decimal and varchar classes fill these
  // again, so the 10 of "int(10)" is dropped.
  c.Length = c.Prec = c.Scale = 0;
  if (base.empty()) {
    c.Class = "text";
  } else if (base == "int" || base == "integer" || base == "bigint" || base == "smallint" || base == "mediumint" ||
             base == "year") {
    c.Class = "int";
  } else if (base == "tinyint") {
    // "tinyint(1)" is a bool; "tinyint(4)" and plain "tinyint" are integers.
    c.Class = size1 == 1 ? "bool" : "int";
  } else if (base == "bool" || base == "boolean") {
    c.Class = "bool";
  } else if (base == "decimal" || base == "numeric") {
    c.Class = "decimal";
    c.Prec = size1;
    c.Scale = size2;
  } else if (base == "float" || base == "double" || base == "real") {
    c.Class = "float";
  } else if (base == "char" || base == "varchar" || base == "nvarchar" || base == "character" || base == "binary" ||
             base == "varbinary") {
    c.Class = "varchar";
    c.Length = size1;
  } else if (base == "text" || base == "tinytext" || base == "mediumtext" || base == "longtext" || base == "clob" ||
             base == "json") {
    c.Class = "text";
  } else if (base == "blob" || base == "tinyblob" || base == "mediumblob" || base == "longblob") {
    c.Class = "blob";
  } else if (base == "date") {
    c.Class = "date";
  } else if (base == "datetime" || base == "timestamp") {
    c.Class = "datetime";
  } else if (base == "time") {
    c.Class = "time";
  } else if (base == "enum" || base == "set") {
    c.Class = "enum";
  } else {
    // An unknown type keeps its own lower-case name as class, without sizes: "nchar(10)" gives
    // "nchar" and Length 0.
    c.Class = base;
  }
}

std::string normNumber(std::string_view n) {
  std::string s(n);
  // Without a point the zeros count: "100" would otherwise shrink to "1".
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The loop stops at the point at the latest: "19.00" becomes "19." and then "19".
  if (!s.empty() && s.back() == '.') s.pop_back();
  // ".0" is used up completely and "-.0" leaves only the sign; both mean zero.
  if (s.empty() || s == "-") return "0";
  return s;
}

std::string normDefault(std::string_view raw) {
  std::string s = trim(raw);
  while (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = trim(std::string_view(s).substr(1, s.size() - 2));

  // The lower-case copy serves the comparisons only; s keeps its case for the results below.
  std::string l = toLower(s);
  if (l == "null") return "NULL";
  if (l == "true") return "1";
  if (l == "false") return "0";
  if (l == "current_timestamp" || l == "current_timestamp()" || l == "current_timestamp(0)" || l == "now()" ||
      l == "datetime('now')" || l == "datetime(\"now\")" || l == "datetime('now','localtime')")
    return "CURRENT_TIMESTAMP";
  if (l == "current_date" || l == "current_date()" || l == "curdate()" || l == "date('now')") return "CURRENT_DATE";

  // Two characters are required, or a lone quote would count as both ends of a string.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    std::string inner = replaceAll(s.substr(1, s.size() - 2), "''", "'");
    // A quoted number equals the bare one: '19.00' and 19.00 both give 19.
    if (isNumber(inner)) return normNumber(inner);
    // Inner quotes stay single, so 'it''s' becomes 'it's'. This is a form for comparing, not a
    // literal to put back into SQL.
    return "'" + inner + "'";
  }
  if (isNumber(s)) return normNumber(s);
  return s;
}

std::string normAction(std::string_view a) {
  std::string s = toUpper(trim(a));
  if (s.empty() || s == "NO ACTION" || s == "RESTRICT") return "RESTRICT";
  return s;
}

std::string squeeze(std::string_view s, bool dropDoubleQuotes) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (char c : s) {
    if (c == '`' || (dropDoubleQuotes && c == '"')) continue;
    if (isSpace(c)) {
      pendingSpace = true;
      continue;
    }
    // The blank is written only when another kept character follows, which trims both ends without
    // a second pass: "b\n   <  5" gives "b < 5".
    if (pendingSpace && !out.empty()) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> extractChecks(std::string_view createSQL) {
  // Cut line comments, unless the "--" stands inside a string.
  std::string text;
  text.reserve(createSQL.size() + 1);
  for (const std::string& line : split(createSQL, '\n')) {
    size_t dash = line.find("--");
    // An even number of quotes before the dashes means they stand outside a string. In "y <> '--'"
    // one quote precedes them, so the line stays whole.
    if (dash != std::string::npos && std::count(line.begin(), line.begin() + dash, '\'') % 2 == 0)
      text.append(line, 0, dash);
    else
      text.append(line);
    text.push_back('\n');
  }

  std::vector<std::string> checks;
  // Positions found in lower are used on text, so toLower must keep the length.
  const std::string lower = toLower(text);
  size_t from = 0;
  while (true) {
    size_t at = lower.find("check", from);
    if (at == std::string::npos) break;
    size_t end = at + 5;
    // Accepts "check" as a whole word only; a column named check_status is passed over.
    bool wordBefore = at > 0 && isWordChar(lower[at - 1]);
    bool wordAfter = end < lower.size() && isWordChar(lower[end]);
    if (wordBefore || wordAfter) {
      from = end;
      continue;
    }
    size_t open = text.find('(', end);
    if (open == std::string::npos) break;
    int depth = 0;
    bool quoted = false;
    size_t close = std::string::npos;
    for (size_t i = open; i < text.size(); ++i) {
      char c = text[i];
      // A doubled quote flips the flag twice and so leaves the state as it was.
      if (c == '\'') {
        quoted = !quoted;
      } else if (!quoted && c == '(') {
        ++depth;
      } else if (!quoted && c == ')') {
        if (--depth == 0) {
          close = i;
          break;
        }
      }
    }
    // Without a matching parenthesis the search ends; the checks found so far are kept.
    if (close == std::string::npos) break;
    // Cut from text, not from lower, so names and string values keep their case.
    checks.push_back(squeeze(std::string_view(text).substr(open + 1, close - open - 1), true));
    from = close + 1;
  }
  std::sort(checks.begin(), checks.end());
  return checks;
}

std::vector<std::string> quotedValues(std::string_view text) {
  std::vector<std::string> vals;
  re2::StringPiece in(text.data(), text.size());
  std::string v;
  while (RE2::FindAndConsume(&in, quotedRE(), &v)) vals.push_back(replaceAll(v, "''", "'"));
  std::sort(vals.begin(), vals.end());
  return vals;
}

std::optional<std::pair<std::string, std::string>> matchInList(const std::string& check) {
  std::string col, list;
  if (!RE2::FullMatch(check, inListRE(), &col, &list)) return std::nullopt;
  return std::make_pair(col, list);
}

// The visitor has one overload for each kind of value; a new kind would need its own.
std::string asString(const db::Value& v) {
  struct Visitor {
    std::string operator()(const db::Null&) const { return ""; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buf[64];
      // Gives the shortest text that reads back as the same double, for which 64 bytes are ample.
      // No terminator is written, so r.ptr marks the end.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      return std::string(buf, r.ptr);
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const db::Blob& b) const { return std::string(b.begin(), b.end()); }
  };
  return std::visit(Visitor{}, v.storage());
}

}  // namespace kh::dbschema
