#pragma once
// A lenient CSV reader for the exports of payment providers: a chosen
// delimiter, quoted fields with doubled quotes and line breaks, records of
// varying length; a quote inside an unquoted field, or a stray quote inside
// a quoted one, is taken as text. It never fails.
#include <string>
#include <string_view>
#include <vector>

namespace kh::finance {

class CsvLeser {
 public:
  CsvLeser(std::string_view text, char trenner) : t_(text), d_(trenner) {}
  // The next record; false at the end. Empty lines give a record with one
  // empty field.
  bool naechster(std::vector<std::string>& felder);

 private:
  std::string_view t_;
  char d_;
  size_t p_ = 0;
};

// ";" unless the first line holds more commas than semicolons.
char csvTrenner(std::string_view ersteZeile);

}  // namespace kh::finance
