#include "web/icons.h"

#include "fmtde/text.h"

namespace kh::web {

namespace {

// The five characters of HTML and NUL, which becomes U+FFFD.
std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool plainColour(std::string_view f) {
  if (!f.empty() && f[0] == '#') {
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
  std::string s = "<i class=\"bi bi-" + esc(klasse) + "\"";
  if (!farbe.empty()) s += symbolFarbeStil(farbe);
  std::string t = esc(titel);
  s += " title=\"" + t + "\" aria-label=\"" + t + "\"></i>";
  return s;
}

std::string symbolLeer() { return "<span class=\"text-muted\">—</span>"; }

}  // namespace kh::web
