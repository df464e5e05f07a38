/*
 * Reports elements whose namespace is known but whose local name that namespace does not declare.
 * CheckNames starts a depth-first Walk at the root, which asks Declared about nodes outside
 * extensions; Declared searches the sorted names of a table built once from generatedNames().
 */
#include "xrviewer/schema/schema.h"

#include <algorithm>
#include <unordered_map>

#include "xrviewer/i18n/i18n.h"

namespace kh::xrviewer::schema {

namespace {

const std::unordered_map<std::string_view, const std::vector<std::string_view>*>& table() {
  static const auto t = [] {
    std::unordered_map<std::string_view, const std::vector<std::string_view>*> m;
    for (const auto& s : generatedNames()) m.emplace(s.Namespace, &s.Names);
    return m;
  }();
  return t;
}

struct Walk {
  const std::function<void(model::Finding)>& report;
  int count = 0;

  void visit(xmlx::Node* n, bool inExtension) {
    // Set before the check, so UBLExtensions itself is skipped along with its subtree; passed by
    // value, so later siblings are checked again.
    if (n->Local() == "UBLExtensions") inExtension = true;
    if (!inExtension) {
      // nullopt (namespace not in the table) is passed over; only a definite false counts.
      if (auto d = Declared(n->Space(), n->Local()); d && !*d) {
        if (count < MaxSingleFindings) {
          report(model::Finding{
              model::SevWarning, "LSPT-SCHEMA",
              i18n::T("Das Element „%s“ ist im Standard nicht vorgesehen; sein Inhalt erscheint unter „Weitere "
                      "Angaben“.",
                      std::string(n->Local())),
              xmlx::Path(n), n->Line});
        }
        // Counts past the limit too, as CheckNames derives the summary number from it.
        ++count;
      }
    }
    for (xmlx::Node* c : n->Kids()) visit(c, inExtension);
  }
};

}  // namespace

std::optional<bool> Declared(std::string_view space, std::string_view local) {
  auto it = table().find(space);
  if (it == table().end()) return std::nullopt;
  return std::binary_search(it->second->begin(), it->second->end(), local);
}

void CheckNames(xmlx::Node* root, const std::function<void(model::Finding)>& report) {
  if (!root) return;
  Walk w{report};
  w.visit(root, false);
  if (w.count > MaxSingleFindings) {
    report(model::Finding{model::SevWarning, "LSPT-SCHEMA",
                          i18n::T("Weitere %d nicht vorgesehene Elemente.", w.count - MaxSingleFindings), "", 0});
  }
}

}  // namespace kh::xrviewer::schema
