/*
 * Prepares what a paged list needs for its links: the page numbers to show and the filter query
 * that each link repeats.
 */
#include "web/pagination.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kh::web {

tmpl::Value paginationVM(int64_t page, int64_t totalPages, int64_t total, std::string baseURL) {
  tmpl::List all, window;
  for (int64_t p = 1; p <= totalPages; ++p) all.emplace_back(p);
  if (totalPages > 0) {
    // Page 5 of 10 gives 2 to 8. Page 15 of 10 gives 12 to 10, so the loop adds nothing.
    int64_t von = std::max<int64_t>(1, page - 3);
    int64_t bis = std::min(totalPages, page + 3);
    for (int64_t p = von; p <= bis; ++p) window.emplace_back(p);
  }
  tmpl::Map m;
  m["Page"] = page;
  m["TotalPages"] = totalPages;
  m["Total"] = total;
  m["Window"] = tmpl::Value(std::move(window));
  m["AllPages"] = tmpl::Value(std::move(all));
  m["BaseURL"] = tmpl::Value(std::move(baseURL));
  m["PageParam"] = tmpl::Value("page");
  return tmpl::Value(std::move(m));
}

std::string buildFilterQuery(const httpd::Values& query) {
  static const std::vector<std::string> einzeln = {"date_from", "date_to", "dir",  "invstate", "per_page",
                                                   "q",         "sort",    "status", "type"};
  std::vector<std::pair<std::string, std::string>> paare;
  for (const auto& k : einzeln) {
    auto it = query.find(k);
    if (it == query.end()) continue;
    for (const auto& v : it->second)
      if (!v.empty()) {
        // Only the first non-empty value counts; a filter with none is left out.
        paare.emplace_back(k, v);
        break;
      }
  }
  // Here every value is kept, even an empty one.
  if (auto it = query.find("pay[]"); it != query.end())
    for (const auto& v : it->second) paare.emplace_back("pay[]", v);
  // The sort must be stable, or several "pay[]" values could change their order.
  std::stable_sort(paare.begin(), paare.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : paare) {
    if (!out.empty()) out += "&";
    out += httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  }
  return out;
}

}  // namespace kh::web
