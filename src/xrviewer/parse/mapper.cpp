/*
 * Holds the helpers the syntax readers share: reading text, numbers and dates from the tree,
 * joining and choosing texts, and adding references, notes and payment means. A malformed number
 * or date becomes a finding, and reading goes on with an unset value. After a reader is done,
 * collectExtras turns the leaves it left unread into extras, so reading a value also decides
 * whether it is listed there.
 */
#include "common/base64.h"
#include "common/speicher.h"
#include "common/strings.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/internal.h"

namespace kh::xrviewer::parse {

namespace {

std::string suffix(std::string_view label) {
  return label.empty() ? std::string() : " (" + std::string(label) + ")";
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// The longest valid prefix of UTF-8 within n bytes.
size_t wholeCharacters(std::string_view s, size_t n) {
  if (s.size() <= n) return s.size();
  // s[n] is the first byte to be dropped. If a two-byte character sits at 299 and 300 and n is
  // 300, s[300] is a continuation byte, so i steps back to 299 and the whole character goes.
  size_t i = n;
  // Step back over continuation bytes to the start of the cut character.
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string mapper::str(Node* n, std::string_view path) {
  if (!path.empty()) n = xmlx::Find(n, path);
  return xmlx::Text(n);
}

// A missing or empty element gives an unset Dec without a finding; only text that fails to parse
// is reported. Callers tell "not given" from zero with IsSet.
model::Dec mapper::dec(Node* n, std::string_view path, std::string_view label) {
  if (!path.empty()) n = xmlx::Find(n, path);
  if (!n) return {};
  std::string t = xmlx::Text(n);
  if (t.empty()) return {};
  auto d = model::ParseDec(t);
  if (!d) {
    find(model::SevWarning, "LSPT-NUM", i18n::T("„%s“ ist keine gültige Zahl%s.", t, suffix(label)), n);
    return {};
  }
  // A text with a comma that gets this far has parsed, so its value is kept and only the notation
  // draws a warning.
  if (t.find(',') != std::string::npos) {
    find(model::SevWarning, "LSPT-NUM",
         i18n::T("Zahl „%s“ verwendet ein Komma statt eines Punkts%s.", t, suffix(label)), n);
  }
  return *d;
}

model::Date mapper::date(Node* n, std::string_view path, std::string_view label) {
  if (!path.empty()) n = xmlx::Find(n, path);
  if (!n) return {};
  std::string t = xmlx::Text(n);
  if (t.empty()) return {};
  auto [d, ok] = model::ParseDate(t);
  if (!ok) {
    find(model::SevWarning, "LSPT-DATE", i18n::T("„%s“ ist kein gültiges Datum%s.", t, suffix(label)), n);
    return {};
  }
  if (t.find('.') != std::string::npos && t.find('-') == std::string::npos) {
    find(model::SevNote, "LSPT-DATE",
         i18n::T("Datum „%s“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT%s.", t, suffix(label)), n);
  }
  return d;
}

void mapper::find(model::Severity sev, std::string rule, std::string message, Node* n) {
  doc.Add(model::Finding{sev, std::move(rule), std::move(message), n ? xmlx::Path(n) : std::string(),
                         n ? n->Line : 0});
}

void reserveLines(std::vector<model::Line>& lines, size_t n) {
  lines.reserve(n);
  adviseHugePages(lines.data(), lines.capacity() * sizeof(model::Line));
}

void addPaymentMeans(model::Payment& p, model::PaymentAlt means) {
  if (!p.MeansCode.empty()) {
    p.Alternatives.push_back(std::move(means));
    return;
  }
  p.MeansCode = std::move(means.MeansCode);
  p.MeansText = std::move(means.MeansText);
  p.IBAN = std::move(means.IBAN);
  p.AccountName = std::move(means.AccountName);
  p.BIC = std::move(means.BIC);
}

void addRef(std::vector<model::LabeledValue>& refs, std::string label, std::string_view value, std::string bt) {
  std::string v = kh::trim(value);
  if (v.empty()) return;
  refs.push_back(model::LabeledValue{std::move(label), std::move(v), std::move(bt)});
}

void collectExtras(model::Document& doc, Node* root) {
  if (!root) return;
  std::string kopf = "/" + std::string(root->Local()) + "/";
  xmlx::Unused(root, [&](Node* n) {
    model::Extra e;
    e.Value = xmlx::Text(n);
    if (e.Value.size() > MaxExtraBytes) {
      // Cut at the last whole character, never inside one.
      e.Value.resize(wholeCharacters(e.Value, MaxExtraBytes));
      e.Value += " \u2026";
    }
    e.Path = xmlx::Path(n);
    // The root's own name is cut off, so "/INVOICE/INVOICE_HEADER/X" is listed as
    // "INVOICE_HEADER/X".
    if (e.Path.starts_with(kopf)) e.Path.erase(0, kopf.size());
    e.Line = n->Line;
    doc.Extras.push_back(std::move(e));
    return true;
  });
}

std::string joinNonEmpty(std::string_view sep, const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    std::string t = kh::trim(p);
    if (t.empty()) continue;
    // The separator goes between kept parts only: "A", " ", "B" with ", " gives "A, B".
    if (!out.empty()) out += sep;
    out += t;
  }
  return out;
}

std::string firstNonEmpty(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    if (!blank(t)) return kh::trim(t);
  }
  return "";
}

void addNote(model::Document& doc, std::string_view text) {
  std::string t = kh::trim(text);
  if (t.empty()) return;
  if (t[0] == '#') {
    // At most three pieces: "", the subject code, the rest.
    size_t p1 = t.find('#', 1);
    // The code between the two marks must be three bytes long. In "#AAI#Text" the second mark is
    // at 4, and 4 - 1 = 3, so "Text" is stored; "#1 Text" has no second mark and is kept whole.
    if (p1 != std::string::npos && p1 - 1 == 3) {
      doc.Notes.push_back(kh::trim(std::string_view(t).substr(p1 + 1)));
      return;
    }
  }
  doc.Notes.push_back(t);
}

std::pair<std::string, bool> decodeBase64Lenient(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (char c : raw) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
  }
  if (auto d = kh::base64Decode(s)) return {std::move(*d), true};
  // The complete groups of four before the first fault.
  auto gültig = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  size_t i = 0;
  while (i < s.size() && gültig(s[i])) ++i;
  // Rounds down to whole groups of four: in "QUJDRE*G" the fault is at 6, 6 / 4 * 4 = 4, and
  // "QUJD" still yields "ABC".
  std::string prefix = s.substr(0, i / 4 * 4);
  auto d = kh::base64Decode(prefix);
  return {d ? std::move(*d) : std::string(), false};
}

}  // namespace kh::xrviewer::parse
