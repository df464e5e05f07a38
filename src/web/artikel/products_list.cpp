/*
 * Answers the article list page. The query string supplies search text, category, sort order and
 * page number, and the repository returns one page of matches. From the same filter values the
 * handler then builds three kinds of address: the column sort links, the base for the paging links
 * and the back text that edit links carry. A filter added later has to go into both the base
 * string and the pair list, otherwise it gets lost on one of these ways.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/artikel/artikel.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/artikel/beschreibung.h"
#include "web/artikel/products.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {
namespace {

constexpr int64_t kArtikelJeSeite = 30;

// Form encoding of the pairs, keys in alphabetical order.
std::string artikelFormKodiert(std::vector<std::pair<std::string, std::string>> paare) {
  // The stable sort keeps pairs with equal keys in the order they were added. For example q=x,
  // sort=name, dir=asc becomes "dir=asc&q=x&sort=name".
  std::stable_sort(paare.begin(), paare.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : paare) {
    if (!out.empty()) out += "&";
    out += httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  }
  return out;
}

}  // namespace

void handleProductsList(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto& qv = r.query();
  std::string q = ersterWert(qv, "q");
  // Negative ids end up as 0, and 0 means no category filter: the links below carry the id only if
  // it is above 0.
  int64_t categoryID = std::max<int64_t>(0, formGanzzahl(ersterWert(qv, "category_id")));
  bool unter = ersterWert(qv, "unter") == "1";
  std::string sort = ersterWert(qv, "sort");
  if (sort.empty()) sort = "name";
  // Accepts "DESC" in any letter case; everything else, including a missing value, becomes "asc".
  std::string dir = toLower(ersterWert(qv, "dir")) == "desc" ? "desc" : "asc";
  int64_t page = std::max<int64_t>(1, formGanzzahl(ersterWert(qv, "page")));

  betriebe::ProductRepository repo(s.DB);
  betriebe::ProductSeite seite;
  try {
    seite = repo.ListPage(q, categoryID, unter, sort, dir, page, kArtikelJeSeite);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Artikel laden");
  }
  // With no articles the page stays as asked.
  if (seite.Total == 0) seite.Page = page;

  // Ends in "&" in every case, so a further parameter can be appended directly.
  std::string base = "/betriebe/products?";
  if (!q.empty()) base += "q=" + httpd::queryEscape(q) + "&";
  if (categoryID > 0) base += "category_id=" + std::to_string(categoryID) + "&";
  if (unter) base += "unter=1&";
  base += "sort=" + httpd::queryEscape(sort) + "&dir=" + httpd::queryEscape(dir) + "&";

  std::vector<std::pair<std::string, std::string>> filter;
  if (!q.empty()) filter.emplace_back("q", q);
  if (categoryID > 0) filter.emplace_back("category_id", std::to_string(categoryID));
  if (unter) filter.emplace_back("unter", "1");
  // Copied before sort, dir and page are added, because the sort links below need the bare filter.
  auto back = filter;
  back.emplace_back("sort", sort);
  back.emplace_back("dir", dir);
  back.emplace_back("page", std::to_string(seite.Page));

  PageData data;
  // Only the column sorted ascending at present links to "desc". With sort=name and dir=asc the
  // name link says desc and the others asc; with dir=desc all of them say asc. The page is left
  // out of these links.
  auto sortLink = [&](const std::string& key) {
    auto p = filter;
    p.emplace_back("sort", key);
    p.emplace_back("dir", key == sort && dir == "asc" ? "desc" : "asc");
    return "/betriebe/products?" + artikelFormKodiert(std::move(p));
  };
  const std::pair<const char*, const char*> spalten[] = {
      {"SortSKU", "sku"},   {"SortName", "name"},   {"SortCategory", "category"}, {"SortUnit", "unit"},
      {"SortNet", "net"},   {"SortGross", "gross"}, {"SortVAT", "vat"},           {"SortStock", "stock"}};
  for (const auto& [key, s2] : spalten) data[key] = tmpl::toValue(sortLink(s2));

  std::vector<betriebe::ProductCategory> kategorien;
  kategorien = repo.Categories();
  // Moves only the rows out; the page numbers in seite are still read for the pagination below.
  data["Products"] = tmpl::toValue(std::move(seite.Products));
  data["Search"] = tmpl::toValue(q);
  data["Categories"] = tmpl::toValue(std::move(kategorien));
  data["CategoryID"] = tmpl::toValue(categoryID);
  data["Unter"] = tmpl::toValue(unter);
  data["Sort"] = tmpl::toValue(sort);
  data["Dir"] = tmpl::toValue(dir);
  std::string backText = artikelFormKodiert(std::move(back));
  // The back text is encoded a second time as a whole, so that its "&" and "=" stay inside the
  // single parameter: "dir=asc&page=2" becomes "back=dir%3Dasc%26page%3D2".
  data["EditSuffix"] = tmpl::toValue(tmpl::URL{"?back=" + httpd::queryEscape(backText)});
  data["Back"] = tmpl::toValue(backText);
  data["Pagination"] = paginationVM(seite.Page, seite.Pages, seite.Total, base);
  render(s, w, r, "betriebe_products_list", std::move(data));
}

}  // namespace kh::web
