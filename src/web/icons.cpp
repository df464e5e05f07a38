/*
 * Builds the HTML of the payment icons as strings. symbolElement joins icon class, colour style
 * and title; iconText escapes class and title, while the colour goes in unescaped and therefore
 * has to pass plainColour first.
 */
#include "web/icons.h"

#include "fmtde/text.h"
#include "httpd/helpers.h"

namespace kh::web {

namespace {

// Escaped for HTML, and NUL as U+FFFD.
std::string iconText(std::string_view s) {
  std::string out = httpd::htmlEscape(s);
  // The replacement is three bytes long, so the search resumes right behind it.
  for (size_t i = out.find('\0'); i != std::string::npos; i = out.find('\0', i + 3)) out.replace(i, 1, "\xEF\xBF\xBD");
  return out;
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool plainColour(std::string_view f) {
  if (!f.empty() && f[0] == '#') {
    // The length includes the hash sign: 4 for "#abc", 7 for "#0D6EFD".
    if (f.size() != 4 && f.size() != 7) return false;
    for (char c : f.substr(1)) {
      if (!hex(c)) return false;
    }
    return true;
  }
  if (f.size() < 3 || f.size() > 20) return false;
  for (char c : f) {
    if (!letter(c)) return false;
  }
  return true;
}

}  // namespace

std::string symbolFarbeStil(std::string_view farbe) {
  std::string f = fmtde::trimSpace(farbe);
  if (!plainColour(f)) return "";
  return " style=\"color:" + f + "\"";
}

std::string symbolElement(std::string_view klasse, std::string_view farbe, std::string_view titel) {
  std::string s = "<i class=\"bi bi-" + iconText(klasse) + "\"";
  if (!farbe.empty()) s += symbolFarbeStil(farbe);
  std::string t = iconText(titel);
  s += " title=\"" + t + "\" aria-label=\"" + t + "\"></i>";
  return s;
}

std::string symbolLeer() { return "<span class=\"text-muted\">—</span>"; }

}  // namespace kh::web
