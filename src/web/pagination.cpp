#include "web/pagination.h"

#include <algorithm>

namespace kh::web {

tmpl::Value paginationVM(int64_t page, int64_t totalPages, int64_t total, std::string baseURL) {
  tmpl::List all, window;
  for (int64_t p = 1; p <= totalPages; ++p) all.emplace_back(p);
  if (totalPages > 0) {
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

}  // namespace kh::web
