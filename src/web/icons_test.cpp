/*
 * Checks the icon markup against exact strings, so a changed attribute order or escape form fails
 * here too. One test covers the colour filter, the other the finished element and the placeholder.
 */
#include "web/icons.h"

#include <gtest/gtest.h>

namespace kh::web {
namespace {

TEST(Icons, ColourStyle) {
  struct Fall {
    const char* in;
    const char* want;
  };
  // The names of 2 and 21 letters lie just outside the accepted 3 to 20, and "#abcd" lies between
  // the two accepted lengths.
  for (const auto& f : std::vector<Fall>{{"red", " style=\"color:red\""},
                                         {" #0D6EFD ", " style=\"color:#0D6EFD\""},
                                         {"#abc", " style=\"color:#abc\""},
                                         {"#abcd", ""},
                                         {"#ggg", ""},
                                         {"re", ""},
                                         {"abcdefghijklmnopqrstu", ""},
                                         {"red; background:url(x)", ""},
                                         {"red\"", ""},
                                         {"", ""}}) {
    SCOPED_TRACE(f.in);
    EXPECT_EQ(symbolFarbeStil(f.in), f.want);
  }
}

TEST(Icons, Element) {
  EXPECT_EQ(symbolElement("paypal", "#003087", "PayPal"),
            "<i class=\"bi bi-paypal\" style=\"color:#003087\" title=\"PayPal\" aria-label=\"PayPal\"></i>");
  EXPECT_EQ(symbolElement("", "", "Zahlungskonto"),
            "<i class=\"bi bi-\" title=\"Zahlungskonto\" aria-label=\"Zahlungskonto\"></i>");
  // The explicit length 7 keeps the NUL in the title; without it the string would end before that
  // character.
  EXPECT_EQ(symbolElement("x\"y", "red;x", std::string("<a>'&\"\0", 7)),
            "<i class=\"bi bi-x&#34;y\" title=\"&lt;a&gt;&#39;&amp;&#34;\xEF\xBF\xBD\" "
            "aria-label=\"&lt;a&gt;&#39;&amp;&#34;\xEF\xBF\xBD\"></i>");
  EXPECT_EQ(symbolLeer(), "<span class=\"text-muted\">—</span>");
}

}  // namespace
}  // namespace kh::web
