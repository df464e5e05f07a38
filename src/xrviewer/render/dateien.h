#pragma once
// The files built into the renderers, by the names the page and the PDF
// use: "templates/document.tmpl", "assets/document.css",
// "assets/paginate.js", "assets/fonts/source-sans-3-<subset>-<face>.woff2"
// and "assets/fonts/ttf/SourceSans3-<face>.ttf.gz".
#include <optional>
#include <string_view>

namespace kh::xrviewer::render {

std::optional<std::string_view> eingebettet(std::string_view name);

}  // namespace kh::xrviewer::render
