#pragma once
// The function set the page templates are parsed with: the few functions
// the layouts, the sign-in pages and the dashboard call, then the full set
// of the pages (funcs.h), which replaces equal names.
#include "tmpl/tmpl.h"

namespace kh::web {

void funktionenEintragen(tmpl::FuncMap& fm);

// The layout's body classes: the route (first path segment, "dashboard"
// for "/") and the action (the rest joined by "-", "index" when empty).
std::string routeOf(std::string_view path);
std::string actionOf(std::string_view path);

}  // namespace kh::web
