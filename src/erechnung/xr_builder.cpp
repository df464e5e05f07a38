/*
 * Appends markup to one growing string and keeps the names of the open elements on a stack,
 * against which end tags are matched. The short forms for text elements go through start, escape
 * and end, so names and text meet the same checks on either way. Writing goes on after a problem,
 * so the text is fit for use only once flush has returned an empty string.
 */
#include "erechnung/xr_builder.h"

namespace kh::erechnung {

// The part after the colon must start like a name of its own: "cac:Item" passes, while "1x", ":a",
// "a:", "a:1" and "a:b:c" fail.
bool xmlNameGueltig(std::string_view n) {
  if (n.empty()) return false;
  auto erstes = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!erstes(n[0])) return false;
  int doppelpunkte = 0;
  for (size_t i = 1; i < n.size(); ++i) {
    const char c = n[i];
    if (c == ':') {
      if (++doppelpunkte > 1 || i + 1 == n.size() || !erstes(n[i + 1])) return false;
      continue;
    }
    if (!erstes(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

xrBuilder::xrBuilder() {
  out_.reserve(16384);
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

void xrBuilder::fehler(std::string msg) { fehler_.push_back(std::move(msg)); }

// Escapes markup characters and replaces what XML 1.0 cannot carry (control
// characters, broken UTF-8, U+FFFE/U+FFFF) by U+FFFD, noting it as an error
// only for broken UTF-8, which is a fault of the caller's data.
void xrBuilder::escape(std::string_view s, bool attr) {
  static constexpr const char* kErsatz = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out_ += "&amp;"; break;
        case '<': out_ += "&lt;"; break;
        // XML forbids the sequence "]]>" in text, so this character is escaped as well.
        case '>': out_ += "&gt;"; break;
        case '"': out_ += attr ? "&quot;" : "\""; break;
        case '\'': out_ += attr ? "&apos;" : "'"; break;
        // A parser turns a raw tab or line break in an attribute into a space, so both are written
        // as references there. A raw carriage return would become a line feed even in text, so it
        // is a reference in both places.
        case '\t': out_ += attr ? "&#9;" : "\t"; break;
        case '\n': out_ += attr ? "&#10;" : "\n"; break;
        case '\r': out_ += "&#13;"; break;
        default:
          if (c < 0x20 || c == 0x7F) out_ += kErsatz;
          else out_ += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Length 0 marks a byte that cannot begin a character: a continuation byte, or 0xC0 and 0xC1,
    // which only start overlong forms.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool ok = len > 0 && c < 0xF5 && i + len <= s.size();
    uint32_t cp = 0;
    if (ok) {
      // Keeps the payload bits of the lead byte. For "Ä", C3 84, the mask is 0x1F and leaves 3;
      // the next byte adds 4, giving 0xC4.
      cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len && ok; ++k) {
        const unsigned char f = static_cast<unsigned char>(s[i + k]);
        ok = (f & 0xC0) == 0x80;
        cp = (cp << 6) | (f & 0x3F);
      }
      // overlong forms, surrogates and values beyond Unicode
      if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                 (cp >= 0xD800 && cp <= 0xDFFF)))
        ok = false;
    }
    if (!ok) {
      fehler("ungültiges UTF-8 im Text");
      out_ += kErsatz;
      // Skips a single byte, so that valid text after the fault survives: C3 followed by "(" gives
      // U+FFFD and then "(".
      ++i;
      continue;
    }
    if (cp == 0xFFFE || cp == 0xFFFF) out_ += kErsatz;
    else out_.append(s.substr(i, len));
    i += len;
  }
}

void xrBuilder::attribute(const XMLAttributes& attrs) {
  for (const auto& [k, v] : attrs) {
    if (!xmlNameGueltig(k)) {
      fehler("ungültiger Attributname „" + k + "“");
      // A badly named attribute is left out altogether, value included.
      continue;
    }
    out_ += ' ';
    out_ += k;
    out_ += "=\"";
    escape(v, true);
    out_ += '"';
  }
}

void xrBuilder::start(std::string_view name, const XMLAttributes& attrs) {
  // A bad element name is still written and put on the stack, so its own end tag matches and adds
  // no second error.
  if (!xmlNameGueltig(name)) fehler("ungültiger Elementname „" + std::string(name) + "“");
  out_ += '<';
  out_ += name;
  attribute(attrs);
  out_ += '>';
  offen_.emplace_back(name);
}

void xrBuilder::end(std::string_view name) {
  // A wrong end tag writes nothing and leaves the stack as it is, so the right one can still close
  // the element.
  if (offen_.empty() || offen_.back() != name) {
    fehler("Ende von „" + std::string(name) + "“ passt nicht zum offenen Element");
    return;
  }
  offen_.pop_back();
  out_ += "</";
  out_ += name;
  out_ += '>';
  // Only the root and its direct children are followed by a line break; deeper elements get no
  // added whitespace.
  if (offen_.size() <= 1) out_ += '\n';
}

void xrBuilder::element(std::string_view name, std::string_view text, const XMLAttributes& attrs) {
  start(name, attrs);
  escape(text, false);
  end(name);
}

void xrBuilder::cbc(std::string_view name, std::string_view text, const XMLAttributes& attrs) {
  element("cbc:" + std::string(name), text, attrs);
}

std::string xrBuilder::flush() {
  // Collected errors go before an unclosed element, which may only follow from them. Nothing is
  // reset, so repeated calls give the same answer.
  if (!fehler_.empty()) return fehler_.front();
  if (!offen_.empty()) return "Element „" + offen_.back() + "“ nicht geschlossen";
  return "";
}

}  // namespace kh::erechnung
