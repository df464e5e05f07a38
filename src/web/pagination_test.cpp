// The paging window and the two partials, through the real engine.
#include "web/pagination.h"

#include <gtest/gtest.h>

#include "testutil/testutil.h"
#include "tmpl/tmpl.h"
#include "web/funcs.h"

namespace kh::web {
namespace {

// Joins the page numbers of the window with commas, which makes a case readable as one string. An
// empty window gives "".
std::string fenster(const tmpl::Value& vm) {
  std::string s;
  tmpl::Value w = vm["Window"];
  for (size_t i = 0; i < w.size(); ++i) s += (i ? "," : "") + std::to_string(w[i].integer());
  return s;
}

TEST(Pagination, Window) {
  struct Fall {
    int64_t page, pages;
    std::string want;
  };
  // At either end the window is cut, not shifted: page 1 of 10 shows four numbers, not seven. The
  // last two cases have no page in reach, once because there are no pages and once because page 15
  // lies beyond the tenth.
  for (const auto& f : std::vector<Fall>{{1, 10, "1,2,3,4"},
                                         {5, 10, "2,3,4,5,6,7,8"},
                                         {10, 10, "7,8,9,10"},
                                         {1, 1, "1"},
                                         {1, 0, ""},
                                         {15, 10, ""}}) {
    // Names the failing case as page/pages, for example "5/10".
    SCOPED_TRACE(std::to_string(f.page) + "/" + std::to_string(f.pages));
    tmpl::Value vm = paginationVM(f.page, f.pages, 99, "/x?");
    EXPECT_EQ(fenster(vm), f.want);
    // The full list depends on the page count alone, so page 15 of 10 still gets ten entries.
    EXPECT_EQ(vm["AllPages"].size(), static_cast<size_t>(f.pages));
    EXPECT_EQ(vm["PageParam"].str(), "page");
    EXPECT_EQ(vm["Total"].integer(), 99);
  }
}

// Builds the real partials once per test, with two tiny pages that do nothing but call one of them
// each.
class PaginationPartial : public ::testing::Test {
 protected:
  tmpl::Set set;
  void SetUp() override {
    auto fm = std::make_shared<tmpl::FuncMap>();
    registerFuncs(*fm, nullptr);
    tmpl::Builder b(fm);
    // The file defines both partials, and the pages below refer to them by name.
    b.parse("pagination.html",
            testutil::readFile(testutil::sourceDir() / "src/web/templates/_pagination.html"));
    b.parse("voll.html", "{{template \"pagination\" .}}");
    b.parse("nav.html", "{{template \"pagination_nav\" .}}");
    set = std::move(b).build({"voll.html", "nav.html"});
  }
};

// On the first page the back arrow is disabled and points to "#". The space in the base address
// becomes "%20" and each "&" becomes "&amp;" in the attribute.
TEST_F(PaginationPartial, FirstPage) {
  std::string html = set.execute("voll.html", paginationVM(1, 3, 25, "/kunden?q=a b&"));
  EXPECT_EQ(html,
            "<nav aria-label=\"Seitennavigation\"><ul class=\"pagination justify-content-center flex-wrap\">"
            "<li class=\"page-item disabled\"><a class=\"page-link\" href=\"#\">&laquo;</a></li>"
            "<li class=\"page-item active\"><a class=\"page-link\" href=\"/kunden?q=a%20b&amp;page=1\">1</a></li>"
            "<li class=\"page-item\"><a class=\"page-link\" href=\"/kunden?q=a%20b&amp;page=2\">2</a></li>"
            "<li class=\"page-item\"><a class=\"page-link\" href=\"/kunden?q=a%20b&amp;page=3\">3</a></li>"
            "<li class=\"page-item\"><a class=\"page-link\" href=\"/kunden?q=a%20b&amp;page=2\">&raquo;</a></li>"
            "</ul></nav>\n<div class=\"text-center text-muted small\">Seite 1 von 3 (25 Einträge)</div>");
}

// The mirror case: on the last page the forward arrow is disabled. This partial writes the links
// without the "Seite 1 von 3" line below them.
TEST_F(PaginationPartial, LastPageNavOnly) {
  std::string html = set.execute("nav.html", paginationVM(2, 2, 11, "/p?"));
  EXPECT_EQ(html,
            "<nav aria-label=\"Seitennavigation\"><ul class=\"pagination pagination-sm justify-content-center "
            "flex-wrap mb-0\">"
            "<li class=\"page-item\"><a class=\"page-link\" href=\"/p?page=1\">&laquo;</a></li>"
            "<li class=\"page-item\"><a class=\"page-link\" href=\"/p?page=1\">1</a></li>"
            "<li class=\"page-item active\"><a class=\"page-link\" href=\"/p?page=2\">2</a></li>"
            "<li class=\"page-item disabled\"><a class=\"page-link\" href=\"#\">&raquo;</a></li></ul></nav>");
}

// With one page or none there is nothing to turn, so both partials give an empty string.
TEST_F(PaginationPartial, OnePageWritesNothing) {
  EXPECT_EQ(set.execute("voll.html", paginationVM(1, 1, 3, "/p?")), "");
  EXPECT_EQ(set.execute("nav.html", paginationVM(1, 0, 0, "/p?")), "");
}

// The base address tries to close the attribute and open a script tag, and starts with a script
// scheme. Neither may reach the markup in working form.
TEST_F(PaginationPartial, HostileBaseURLStaysInsideTheAttribute) {
  std::string html = set.execute("nav.html", paginationVM(1, 2, 2, "javascript:alert(1)//\"><script>?"));
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("href=\"javascript:"), std::string::npos) << html;
}

}  // namespace
}  // namespace kh::web
