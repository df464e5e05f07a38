#pragma once
// The embedded files of a PDF, read through the PDF library with a limit on
// the decoded bytes (kept out of the other units: the library's headers are
// heavy).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::xrviewer::parse {

struct EmbeddedFile {
  enum Problem { None, NoContent, TooLarge, BudgetSpent, Unreadable };
  std::string Name;
  std::string Description;
  std::optional<std::string> Data;  // absent when it could not be read whole
  Problem Why = None;
  std::string Detail;  // the library's text for Unreadable
};

// Lists every embedded file with its content, each at most perFile bytes
// decoded and all together at most budget bytes (lowered by what was read).
// Throws std::runtime_error with the library's text when the PDF cannot be
// read. (Plain C++17: the unit is compiled apart, see CMakeLists.txt.)
std::vector<EmbeddedFile> embeddedFiles(std::string_view pdf, std::int64_t perFile, std::int64_t& budget);

}  // namespace kh::xrviewer::parse
