#pragma once
// The requests a fake server on 127.0.0.1 recorded, one JSON object a line.
// The fake appends while a test reads, so a last line without its newline
// is still being written and is left for the next read.
#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kh::testutil {

inline std::vector<boost::json::object> jsonZeilen(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  const std::string alles((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<boost::json::object> out;
  for (size_t ab = 0, ende; (ende = alles.find('\n', ab)) != std::string::npos; ab = ende + 1)
    if (ende > ab) out.push_back(boost::json::parse(std::string_view(alles).substr(ab, ende - ab)).as_object());
  return out;
}

}  // namespace kh::testutil
