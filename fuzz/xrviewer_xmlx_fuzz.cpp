// Any bytes through the line-tracking XML tree: a tree or a kh::Error;
// walking the tree (paths, unused leaves, finds) stays within it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ablehnung.h"
#include "common/error.h"
#include "xrviewer/xmlx/xmlx.h"

namespace {
void walk(kh::xrviewer::xmlx::Node* n, int depth) {
  if (depth > kh::xrviewer::xmlx::MaxDepth) std::abort();
  for (auto* c : n->Kids()) {
    if (c->Parent != n || c->Line < n->Line) std::abort();
    walk(c, depth + 1);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace x = kh::xrviewer::xmlx;
  try {
    x::Result r = x::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    walk(r.Root, 1);
    x::Find(r.Root, "a/b:c//d");
    size_t n = 0;
    x::Unused(r.Root, [&](x::Node* leaf) {
      x::Path(leaf);
      return ++n < 1000;
    });
    x::MarkUsed(r.Root);
    x::Unused(r.Root, [](x::Node*) -> bool { std::abort(); });
  } catch (const kh::Error& e) {
    kh::fuzz::abgelehnt(e);
  }
  return 0;
}
