#pragma once
// The paging state of the paged lists, read by the partial templates
// "pagination" and "pagination_nav".
#include <cstdint>
#include <string>

#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

// A map with Page, TotalPages, Total, Window (at most seven page numbers
// around the current page), AllPages (1..TotalPages), BaseURL (the list's
// address ending in "?" or "&") and PageParam ("page").
tmpl::Value paginationVM(int64_t page, int64_t totalPages, int64_t total, std::string baseURL);

// The query the paging links of a filtered list carry: the first non-empty
// value of each list filter ("q", "type", "date_from", "date_to",
// "invstate", "per_page", "sort", "dir", "status") and every "pay[]" value,
// form-encoded with the keys in byte order.
std::string buildFilterQuery(const httpd::Values& query);

}  // namespace kh::web
