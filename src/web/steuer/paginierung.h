#pragma once
// One pager for the detail lists of the tax pages: the whole list is loaded
// (its sums cover every row), the page's rows are cut from it.
#include <algorithm>
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kh::web {

struct euerPagination {
  int64_t Page = 1;
  int64_t TotalPages = 1;
  int64_t Total = 0;
  std::vector<int64_t> Window;
  std::string BaseURL;  // the list's URL up to and including a trailing "&"
  std::string Param;    // the query parameter of this list's page number
};
BOOST_DESCRIBE_STRUCT(euerPagination, (), (Page, TotalPages, Total, Window, BaseURL, Param))

// The page as a number: a missing or non-numeric value reads as 0 (page 1).
int64_t seitenNummer(const std::string& wert);

template <class Row>
std::pair<std::vector<Row>, euerPagination> paginateEuer(const std::vector<Row>& rows, int64_t page, int64_t size,
                                                         std::string baseURL, std::string param) {
  euerPagination p;
  const int64_t n = int64_t(rows.size());
  if (size < 1) size = 1;
  p.TotalPages = std::max<int64_t>(1, (n + size - 1) / size);
  p.Page = std::clamp<int64_t>(page, 1, p.TotalPages);
  p.Total = n;
  for (int64_t i = std::max<int64_t>(1, p.Page - 3); i <= std::min(p.TotalPages, p.Page + 3); ++i) p.Window.push_back(i);
  p.BaseURL = std::move(baseURL);
  p.Param = std::move(param);
  const int64_t von = std::min(n, size * (p.Page - 1)), bis = std::min(n, size * p.Page);
  return {std::vector<Row>(rows.begin() + von, rows.begin() + bis), std::move(p)};
}

}  // namespace kh::web
