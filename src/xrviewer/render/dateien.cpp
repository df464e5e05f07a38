/*
 * Looks up a built-in file by name and returns a view of its bytes. The macros declare the
 * embedded data, a constant table pairs each with its public name, and the lookup compares names
 * one by one. Nothing is read from disk at run time.
 */
#include "xrviewer/render/dateien.h"

#include <array>
#include <utility>

#include "common/embed.h"

// Each symbol declared here is used once in the table below, so adding a file takes a declaration,
// a table row and a larger array size.
KH_EMBEDDED_DECLARE(xr_document_tmpl)
KH_EMBEDDED_DECLARE(xr_document_css)
KH_EMBEDDED_DECLARE(xr_paginate_js)
KH_EMBEDDED_DECLARE(xr_font_license)
KH_EMBEDDED_DECLARE(xr_woff_latin_400_normal)
KH_EMBEDDED_DECLARE(xr_woff_latin_600_normal)
KH_EMBEDDED_DECLARE(xr_woff_latin_700_normal)
KH_EMBEDDED_DECLARE(xr_woff_latin_400_italic)
KH_EMBEDDED_DECLARE(xr_woff_latin_ext_400_normal)
KH_EMBEDDED_DECLARE(xr_woff_latin_ext_600_normal)
KH_EMBEDDED_DECLARE(xr_woff_latin_ext_700_normal)
KH_EMBEDDED_DECLARE(xr_woff_latin_ext_400_italic)
KH_EMBEDDED_DECLARE(xr_ttf_400)
KH_EMBEDDED_DECLARE(xr_ttf_600)
KH_EMBEDDED_DECLARE(xr_ttf_700)
KH_EMBEDDED_DECLARE(xr_ttf_400i)

namespace kh::xrviewer::render {

// Names must match exactly, including case and folder. An unknown name gives nullopt, which stays
// distinct from a file that is found but empty. The .ttf.gz entries are returned as stored;
// unpacking is up to the caller.
std::optional<std::string_view> eingebettet(std::string_view name) {
  // Built once, on the first call. The size must equal the number of rows: one row too many does
  // not compile, while one too few leaves an entry with an empty name that an empty query would
  // match.
  static const std::array<std::pair<std::string_view, std::string_view>, 16> dateien = {{
      {"templates/document.tmpl", KH_EMBEDDED(xr_document_tmpl)},
      {"assets/document.css", KH_EMBEDDED(xr_document_css)},
      {"assets/paginate.js", KH_EMBEDDED(xr_paginate_js)},
      {"assets/fonts/LICENSE.md", KH_EMBEDDED(xr_font_license)},
      {"assets/fonts/source-sans-3-latin-400-normal.woff2", KH_EMBEDDED(xr_woff_latin_400_normal)},
      {"assets/fonts/source-sans-3-latin-600-normal.woff2", KH_EMBEDDED(xr_woff_latin_600_normal)},
      {"assets/fonts/source-sans-3-latin-700-normal.woff2", KH_EMBEDDED(xr_woff_latin_700_normal)},
      {"assets/fonts/source-sans-3-latin-400-italic.woff2", KH_EMBEDDED(xr_woff_latin_400_italic)},
      {"assets/fonts/source-sans-3-latin-ext-400-normal.woff2", KH_EMBEDDED(xr_woff_latin_ext_400_normal)},
      {"assets/fonts/source-sans-3-latin-ext-600-normal.woff2", KH_EMBEDDED(xr_woff_latin_ext_600_normal)},
      {"assets/fonts/source-sans-3-latin-ext-700-normal.woff2", KH_EMBEDDED(xr_woff_latin_ext_700_normal)},
      {"assets/fonts/source-sans-3-latin-ext-400-italic.woff2", KH_EMBEDDED(xr_woff_latin_ext_400_italic)},
      {"assets/fonts/ttf/SourceSans3-400.ttf.gz", KH_EMBEDDED(xr_ttf_400)},
      {"assets/fonts/ttf/SourceSans3-600.ttf.gz", KH_EMBEDDED(xr_ttf_600)},
      {"assets/fonts/ttf/SourceSans3-700.ttf.gz", KH_EMBEDDED(xr_ttf_700)},
      {"assets/fonts/ttf/SourceSans3-400i.ttf.gz", KH_EMBEDDED(xr_ttf_400i)},
  }};
  // Returning d copies only the view, not the bytes behind it.
  for (const auto& [n, d] : dateien)
    if (n == name) return d;
  return std::nullopt;
}

}  // namespace kh::xrviewer::render
