// Helpers shared by the write-off, down payments, returns and PayPal links.
#include <cmath>
#include <cstdio>

#include "betriebe/belege/forderungen_intern.h"

namespace kh::betriebe {

// Checks shape first, then the calendar: 2024-02-29 passes, while 2026-02-29 and 1900-02-29 fail.
bool fzGueltigesDatum(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  // The digit check above keeps stoi from throwing here, and the month check below must precede
  // the table lookup.
  const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool schalt = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= tage[m - 1] + (m == 2 && schalt ? 1 : 0);
}

std::string fzZeichen(const std::string& s, size_t n) {
  size_t i = 0, zeichen = 0;
  while (i < s.size() && zeichen < n) {
    // Steps over a lead byte, then over its continuation bytes, so "äb" cut to one character keeps
    // both bytes of "ä".
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++zeichen;
  }
  return s.substr(0, i);
}

std::string fzBytes(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // Looks at the first byte to be dropped: "aä" cut to 2 bytes would split "ä", so the cut moves
  // back to 1.
  size_t i = n;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(0, i);
}

void BuchungsnotizErgaenzen(db::Session& s, int64_t bookingID, const std::string& note) {
  if (bookingID <= 0 || note.empty()) return;
  auto r = s.queryOpt("SELECT COALESCE(`notes`, '') FROM `bookings` WHERE `id` = ?", {bookingID});
  if (!r) return;
  const std::string alt = r->get<std::string>(0);
  size_t pos = 0;
  // Compares whole lines, so a note that is merely part of a longer line is still appended.
  while (pos <= alt.size()) {
    const size_t ende = alt.find('\n', pos);
    if (alt.substr(pos, ende == std::string::npos ? std::string::npos : ende - pos) == note) return;
    if (ende == std::string::npos) break;
    pos = ende + 1;
  }
  s.exec("UPDATE `bookings` SET `notes` = ? WHERE `id` = ?", {alt.empty() ? note : alt + "\n" + note, bookingID});
}

std::string fzBetragKomma(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  std::string t = b;
  for (auto& c : t)
    if (c == '.') c = ',';
  return t;
}

}  // namespace kh::betriebe
