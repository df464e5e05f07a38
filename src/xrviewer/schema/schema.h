#pragma once
// The element-name check: reports elements of a known schema namespace
// (UBL, openTRANS, BMEcat, XML Signature) whose local name that namespace
// does not declare, typically misspelt names. Structure, order and
// cardinality are not checked; CII and unknown namespaces are not checked.
#include <functional>
#include <string_view>
#include <vector>

#include "xrviewer/model/model.h"
#include "xrviewer/xmlx/xmlx.h"

namespace kh::xrviewer::schema {

// How many unknown elements are reported singly.
inline constexpr int MaxSingleFindings = 50;

struct NamespaceNames {
  std::string_view Namespace;
  std::vector<std::string_view> Names;  // sorted
};
// The generated table (names_gen.cpp).
const std::vector<NamespaceNames>& generatedNames();

// Whether the namespace is in the table and declares the local name
// (nullopt: namespace not checked).
std::optional<bool> Declared(std::string_view space, std::string_view local);

// Walks the tree and reports unknown elements through report.
void CheckNames(xmlx::Node* root, const std::function<void(model::Finding)>& report);

}  // namespace kh::xrviewer::schema
