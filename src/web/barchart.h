#pragma once
// The bar chart of the business statistics page: labelled values drawn as
// an inline SVG with grid lines, negative bars in red and a zero line.
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace kh::web {

// rows: a list of records, each with a text field "Label" and a numeric
// field named field; other elements are skipped. Without any usable row
// the result is a short "no data" box. The result is HTML in which every
// outside text is escaped (template "statBarChart").
std::string statisticsBarChart(const tmpl::Value& rows, std::string_view field, std::string_view colour);

}  // namespace kh::web
