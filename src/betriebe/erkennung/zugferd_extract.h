#pragma once
// The e-invoice XML attached to a PDF file (ZUGFeRD, Factur-X, XRechnung),
// found by scanning the raw bytes for indirect objects and their streams.
#include <optional>
#include <string>
#include <vector>

namespace kh::betriebe {

struct ZugferdExtracted {
  std::string XML;
  std::string Filename;
};

// Inflated bytes of all streams of one file together, 160 MiB.
inline constexpr long long ZugferdBudget = 160ll << 20;

// Every distinct invoice XML of the file: named ones first (by name), then
// unnamed ones in file order. Throws "PDF konnte nicht gelesen werden: ..."
// when the file cannot be read.
std::vector<ZugferdExtracted> ExtractZugferdAlle(const std::string& path);
// The first of them, or nothing.
std::optional<ZugferdExtracted> ExtractZugferd(const std::string& path);

}  // namespace kh::betriebe
