#pragma once
// Shared pieces of the reader's tests: the test files and small builders.
#include <string>

#include "testutil/testutil.h"
#include "xrviewer/parse/parse.h"

namespace kh::xrviewer::parse::testbasis {

// The bytes of a file of src/xrviewer/testdaten.
inline std::string testdatei(const std::string& name) {
  return testutil::readFile(testutil::sourceDir() / "src/xrviewer/testdaten" / name);
}

inline std::string fehlerVon(std::string_view name, std::string_view data) {
  try {
    Bytes(name, data);
  } catch (const kh::Error& e) {
    return e.what();
  }
  return "";
}

// "Rule@Path:Line" of every finding, for compact comparisons.
inline std::vector<std::string> regeln(const model::Document& d) {
  std::vector<std::string> out;
  for (const auto& f : d.Findings) out.push_back(f.Rule + "@" + f.Path + ":" + std::to_string(f.Line));
  return out;
}

// "Label=Value" of a list of references.
inline std::vector<std::string> refs(const std::vector<model::LabeledValue>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.Label + "=" + r.Value + (r.BT.empty() ? "" : " [" + r.BT + "]"));
  return out;
}

}  // namespace kh::xrviewer::parse::testbasis
