#include "schema/spalten.h"

#include <map>
#include <utility>

#include "common/utf8.h"
#include "dbschema/dbschema.h"
#include "schema/archive.h"

namespace kh::schema {

namespace {

using Laengen = std::map<std::pair<std::string, std::string>, int64_t, std::less<>>;
using Listen = std::map<std::pair<std::string, std::string>, std::vector<std::string>, std::less<>>;

// Read once from the carried reference; a broken archive ends the process
// at start already (archivInitialisieren), so reading it here cannot fail
// later in a way a form could handle.
const Laengen& laengen() {
  static const Laengen l = [] {
    Laengen out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& c : t.Columns)
        if (c.Class == "varchar" && c.Length > 0) out[{name, c.Name}] = c.Length;
    return out;
  }();
  return l;
}

// The byte limits of the TEXT columns, by the type MariaDB stores.
const Laengen& textgrenzen() {
  static const Laengen l = [] {
    Laengen out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& c : t.Columns) {
        if (c.Class != "text") continue;
        const std::string& typ = c.RawType;
        const int64_t n = typ.starts_with("longtext")     ? int64_t(4294967295)
                          : typ.starts_with("mediumtext") ? int64_t(16777215)
                          : typ.starts_with("tinytext")   ? int64_t(255)
                                                          : int64_t(65535);
        out[{name, c.Name}] = n;
      }
    return out;
  }();
  return l;
}

// The values of the enumeration columns in the order the type lists them
// (the reference keeps them sorted; the type's text has the order).
const Listen& wertelisten() {
  static const Listen l = [] {
    Listen out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& c : t.Columns) {
        if (c.Class != "enum" || !c.Enum) continue;
        std::vector<std::string> werte;
        const std::string& typ = c.RawType;
        for (size_t i = typ.find('\''); i != std::string::npos && i + 1 < typ.size(); i = typ.find('\'', i + 1)) {
          const size_t e = typ.find('\'', i + 1);
          if (e == std::string::npos) break;
          werte.push_back(typ.substr(i + 1, e - i - 1));
          i = e;
        }
        if (werte.size() != c.Enum->size()) werte = *c.Enum;
        out[{name, c.Name}] = std::move(werte);
      }
    return out;
  }();
  return l;
}

int64_t nachgeschlagen(const Laengen& l, std::string_view table, std::string_view column) {
  const auto it = l.find(std::pair<std::string, std::string>(table, column));
  return it == l.end() ? 0 : it->second;
}

}  // namespace

int64_t Textgrenze(std::string_view table, std::string_view column) {
  return nachgeschlagen(textgrenzen(), table, column);
}

int64_t Feldgrenze(std::string_view table, std::string_view column) {
  const int64_t n = Spaltenlaenge(table, column);
  return n > 0 ? n : Textgrenze(table, column);
}

const std::vector<std::string>& Werteliste(std::string_view table, std::string_view column) {
  static const std::vector<std::string> keine;
  const auto& l = wertelisten();
  const auto it = l.find(std::pair<std::string, std::string>(table, column));
  return it == l.end() ? keine : it->second;
}

int64_t Spaltenlaenge(std::string_view table, std::string_view column) {
  const auto& l = laengen();
  const auto it = l.find(std::pair<std::string, std::string>(table, column));
  return it == l.end() ? 0 : it->second;
}

std::string ZuLang(std::string_view table, std::string_view column, std::string_view text) {
  if (const int64_t n = Spaltenlaenge(table, column); n > 0) {
    if (int64_t(runeCount(text)) <= n) return {};
    return "höchstens " + std::to_string(n) + " Zeichen";
  }
  const int64_t b = Textgrenze(table, column);
  if (b <= 0 || int64_t(text.size()) <= b) return {};
  return "höchstens " + std::to_string(b) + " Zeichen (Umlaute und Sonderzeichen zählen mehrfach)";
}

std::string AufSpalte(std::string_view table, std::string_view column, std::string text) {
  const int64_t n = Spaltenlaenge(table, column);
  if (n <= 0) return text;
  size_t i = 0;
  for (int64_t k = 0; k < n && i < text.size(); ++k) nextRune(text, i);
  text.resize(i);
  return text;
}

}  // namespace kh::schema
