/*
 * Cuts a text into records with a small state machine that walks forward over it once. The
 * position p_ carries over between calls, so naechster takes up where the previous call stopped.
 * csvTrenner can choose the delimiter from the first line beforehand.
 */
#include "finance/provider/provider_csv.h"

namespace kh::finance {

bool CsvLeser::naechster(std::vector<std::string>& felder) {
  felder.clear();
  if (p_ >= t_.size()) return false;
  std::string feld;
  bool inQuote = false, warQuote = false;
  while (p_ < t_.size()) {
    char c = t_[p_];
    if (inQuote) {
      if (c == '"') {
        if (p_ + 1 < t_.size() && t_[p_ + 1] == '"') {
          feld += '"';
          p_ += 2;
          continue;
        }
        // A closing quote only when the field ends here; otherwise text.
        size_t n = p_ + 1;
        // With ';' as delimiter, "a"b"; gives a"b: the second quote is followed by b and stays as
        // text, the third by the delimiter and closes.
        if (n >= t_.size() || t_[n] == d_ || t_[n] == '\n' || t_[n] == '\r') {
          inQuote = false;
          ++p_;
          continue;
        }
        feld += '"';
        ++p_;
        continue;
      }
      feld += c;
      ++p_;
      continue;
    }
    if (c == '"' && feld.empty() && !warQuote) {
      inQuote = true;
      warQuote = true;
      ++p_;
      continue;
    }
    if (c == d_) {
      felder.push_back(std::move(feld));
      feld.clear();
      warQuote = false;
      ++p_;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && p_ + 1 < t_.size() && t_[p_ + 1] == '\n') ++p_;
      ++p_;
      felder.push_back(std::move(feld));
      return true;
    }
    feld += c;
    ++p_;
  }
  // Reached when the text ends without a line break; a quote left open has then taken everything
  // up to here.
  felder.push_back(std::move(feld));
  return true;
}

char csvTrenner(std::string_view ersteZeile) {
  size_t komma = 0, semi = 0;
  for (char c : ersteZeile) {
    if (c == ',') ++komma;
    if (c == ';') ++semi;
  }
  return komma > semi ? ',' : ';';
}

}  // namespace kh::finance
