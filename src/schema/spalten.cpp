#include "schema/spalten.h"

#include <map>
#include <utility>

#include "common/utf8.h"
#include "dbschema/dbschema.h"
#include "schema/archive.h"

namespace kh::schema {

namespace {

using Laengen = std::map<std::pair<std::string, std::string>, int64_t, std::less<>>;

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

}  // namespace

int64_t Spaltenlaenge(std::string_view table, std::string_view column) {
  const auto& l = laengen();
  const auto it = l.find(std::pair<std::string, std::string>(table, column));
  return it == l.end() ? 0 : it->second;
}

std::string ZuLang(std::string_view table, std::string_view column, std::string_view text) {
  const int64_t n = Spaltenlaenge(table, column);
  if (n <= 0 || int64_t(runeCount(text)) <= n) return {};
  return "höchstens " + std::to_string(n) + " Zeichen";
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
