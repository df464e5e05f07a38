#pragma once
// The streaming XML writer of the e-invoice and business-document writers.
// No operation fails on its own: every problem (a name that is no XML name,
// an end tag that does not close the open element, text that is no UTF-8) is
// collected, and flush reports the first one, so a writer can emit a whole
// document and check once at the end.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh::erechnung {

using XMLAttribute = std::pair<std::string, std::string>;
using XMLAttributes = std::vector<XMLAttribute>;

class xrBuilder {
 public:
  // Begins the document with the XML declaration.
  xrBuilder();

  void start(std::string_view name, const XMLAttributes& attrs = {});
  void end(std::string_view name);
  // <cbc:NAME attrs>text</cbc:NAME>, written also for an empty text.
  void cbc(std::string_view name, std::string_view text, const XMLAttributes& attrs = {});
  // An element with the given prefixed name and text only.
  void element(std::string_view name, std::string_view text, const XMLAttributes& attrs = {});
  // The first collected error, or an unclosed element; empty when the
  // document is complete and well-formed.
  std::string flush();
  // The document written so far.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void fehler(std::string msg);
  void attribute(const XMLAttributes& attrs);
  void escape(std::string_view s, bool attr);

  std::string out_;
  std::vector<std::string> offen_;
  std::vector<std::string> fehler_;
};

// Whether name is an XML name (prefix allowed), ASCII letters, digits,
// "-", "_", "." and one ":" inside.
bool xmlNameGueltig(std::string_view name);

}  // namespace kh::erechnung
