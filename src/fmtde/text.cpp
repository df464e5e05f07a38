/*
 * Cleans UTF-8 text at the byte level and turns unit codes and dates into short German wording.
 * Trimming decodes one character at a time from either end, and the backward check relies on the
 * forward decoder, so both ends share one list of blanks. The unit lookup trims its code first,
 * and both month functions share one check of the date's first seven characters.
 */
#include "fmtde/text.h"
#include <utility>

namespace kh::fmtde {

namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return r >= 0x2000 && r <= 0x200A;
}

// Length of the white-space character at the start of s, 0 if none.
size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return isSpaceRune(b0) ? 1 : 0;
  // A stray continuation byte (0x80 to 0xBF) gets length 0 and so counts as no white space.
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || len > s.size()) return 0;
  // The mask keeps the lead byte's payload bits: for C2 A0 it is 0x1F, leaving 2, and the next
  // byte makes (2 << 6) | 0x20 = 0xA0.
  char32_t r = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  return isSpaceRune(r) ? len : 0;
}

// Length of the white-space character at the end of s, 0 if none.
size_t spaceAtBack(std::string_view s) {
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto b = static_cast<unsigned char>(s[s.size() - len]);
    if (len == 1 && b < 0x80) return isSpaceRune(b) ? 1 : 0;
    // The decoded length must reach exactly to the end; in C2 A0 80 the blank takes two of three
    // bytes, so nothing is cut.
    if ((b & 0xC0) == 0xC0) return spaceAtFront(s.substr(s.size() - len)) == len ? len : 0;
  }
  return 0;
}

}  // namespace

// Only the view shrinks until the single copy at the end; a text of blanks alone is emptied by the
// first loop.
std::string trimSpace(std::string_view s) {
  while (size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return std::string(s);
}

std::string removeBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') continue;
    // Near the end compare sees fewer bytes, so a cut-off sequence doesn't match and is copied
    // unchanged.
    if (s.compare(i, 2, "\xC2\xA0") == 0) {
      i += 1;
      continue;
    }
    if (s.compare(i, 3, "\xE2\x80\xAF") == 0) {
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string EinheitKurz(std::string_view code) {
  const std::string c = trimSpace(code);
  // The one table of the short forms: the pages' quantities and the unit
  // pickers while closed show these.
  static const std::pair<const char*, const char*> zeichen[] = {
      {"HUR", "Std."},  {"KMT", "km"},    {"C62", "Stk."},  {"DAY", "Tag(e)"},  {"LS", "pauschal"}, {"XPP", "Stück (lose)"},
      {"MTK", "m²"},    {"MTR", "m"},     {"MTQ", "m³"},    {"KGM", "kg"},      {"TNE", "t"},        {"LTR", "l"},
      {"MIN", "min"},   {"H87", "Stk."},  {"SET", "Satz"},  {"PR", "Paar"},     {"GRM", "g"},        {"MLT", "ml"},
      {"MMT", "mm"},    {"CMT", "cm"},    {"KWH", "kWh"},   {"WEE", "Wo."},     {"MON", "Mon."},     {"ANN", "Jahr(e)"},
      {"QAN", "Quartal"}, {"SAN", "Halbjahr"}, {"XPK", "Pkt."}, {"E48", "SE"}};
  // The match is case-sensitive: "hur" finds no entry and comes back as it is.
  for (const auto& [k, v] : zeichen)
    if (c == k) return v;
  return c;
}

namespace {

// The month 1 to 12 of "YYYY-MM..."; 0 for anything else.
int monatVon(std::string_view datum) {
  if (datum.size() < 7 || datum[4] != '-') return 0;
  // Index 4 is the dash checked above; whatever follows the seventh character is ignored.
  for (size_t i : {0, 1, 2, 3, 5, 6})
    if (datum[i] < '0' || datum[i] > '9') return 0;
  const int m = (datum[5] - '0') * 10 + (datum[6] - '0');
  return m >= 1 && m <= 12 ? m : 0;
}

}  // namespace

std::string MonatJahr(std::string_view datum) {
  static const char* const monate[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                       "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  const int m = monatVon(datum);
  if (m == 0) return "";
  return std::string(monate[m - 1]) + " " + std::string(datum.substr(0, 4));
}

std::string MonatKurzJahr(std::string_view datum) {
  static const char* const monate[] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                       "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  const int m = monatVon(datum);
  if (m == 0) return "";
  // A nonzero month guarantees seven characters, so the year's digits exist: "2026-03" gives "26".
  return std::string(monate[m - 1]) + " " + std::string(datum.substr(2, 2));
}

}  // namespace kh::fmtde
