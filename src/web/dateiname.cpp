#include "web/dateiname.h"

#include <cctype>

#include "httpd/files.h"

namespace kh::web {

namespace {

std::string dateinamenTeil(std::string_view text, bool striche) {
  std::string out;
  bool lauf = false;
  for (unsigned char c : text) {
    if ((c < 0x80 && std::isalnum(c)) || (striche && (c == '_' || c == '-'))) {
      out += char(c);
      lauf = false;
    } else if (!lauf) {
      out += '_';
      lauf = true;
    }
  }
  const auto von = out.find_first_not_of('_');
  if (von == std::string::npos) return "";
  return out.substr(von, out.find_last_not_of('_') - von + 1);
}

}  // namespace

std::string sanitizeDocumentNumber(std::string_view nummer) { return dateinamenTeil(nummer, true); }
std::string sanitizeFilenamePart(std::string_view text) { return dateinamenTeil(text, false); }

}  // namespace kh::web

namespace kh::web {

std::string dispositionKopf(std::string_view art, const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return httpd::dispositionKopf(art, name);
  return std::string(art) + "; filename=\"" + name + "\"";
}

}  // namespace kh::web
