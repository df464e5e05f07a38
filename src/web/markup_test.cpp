// The light text markup, rendered through the real template engine.
#include "web/markup.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "tmpl/describe.h"
#include "tmpl/tmpl.h"
#include "web/funcs.h"

namespace kh::web {
namespace {

// Renders a text the way a page does, through a one-line template that calls textFormatiert, so a
// result equal to the direct call shows that the template engine neither escapes the HTML again
// nor alters it.
std::string seite(const std::string& text) {
  // The function map is built once, on the first call, and shared by later ones; the builder is
  // new on each call because build is called on it as an rvalue.
  static const auto fm = [] {
    auto m = std::make_shared<tmpl::FuncMap>();
    registerFuncs(*m, nullptr);
    return m;
  }();
  tmpl::Builder b(fm);
  b.parse("t.html", "{{textFormatiert .}}");
  return std::move(b).build({"t.html"}).execute("t.html", tmpl::Value(text));
}

struct MarkupFall {
  std::string in;
  std::string want;
};

// Among the rules these rows fix: the first item's number becomes the start attribute with its
// digits as typed ("01)" gives start="01") and is left out for 1, while later numbers are ignored
// ("1." then "5." is one plain list). A change of list type or an ordinary line closes the open
// block, a blank line separates paragraphs, \r\n and a lone \r both count as line breaks, and a
// text of nothing but whitespace gives an empty string.
TEST(Markup, Blocks) {
  const std::vector<MarkupFall> faelle = {
      {"1. a\n2. b", "<ol class=\"mb-2\"><li>a</li><li>b</li></ol>"},
      {"3. a\n4. b", "<ol class=\"mb-2\" start=\"3\"><li>a</li><li>b</li></ol>"},
      {"01) a", "<ol class=\"mb-2\" start=\"01\"><li>a</li></ol>"},
      {"eins\nzwei", "<p class=\"mb-2\">eins<br>zwei</p>"},
      {"eins\n\nzwei", "<p class=\"mb-2\">eins</p><p class=\"mb-2\">zwei</p>"},
      {"eins\r\nzwei\rdrei", "<p class=\"mb-2\">eins<br>zwei<br>drei</p>"},
      {"  eingerückt", "<p class=\"mb-2\">  eingerückt</p>"},
      {"- a\n* b", "<ul class=\"mb-2\"><li>a</li><li>b</li></ul>"},
      {"- [x] fertig\n- [ ] offen",
       "<ul class=\"list-unstyled mb-2 tf-check\"><li class=\"text-muted\"><i class=\"bi bi-check-square "
       "me-1\"></i><del>fertig</del></li><li><i class=\"bi bi-square me-1\"></i>offen</li></ul>"},
      {"- [X]erledigt",
       "<ul class=\"list-unstyled mb-2 tf-check\"><li class=\"text-muted\"><i class=\"bi bi-check-square "
       "me-1\"></i><del>erledigt</del></li></ul>"},
      {"> a\n>b", "<blockquote class=\"border-start border-3 ps-2 text-muted mb-2\">a<br>b</blockquote>"},
      {"## Titel\ntext", "<h6 class=\"fw-semibold mt-2 mb-1\">Titel</h6><p class=\"mb-2\">text</p>"},
      {"#### kein Titel", "<p class=\"mb-2\">#### kein Titel</p>"},
      {"1. a\n- b", "<ol class=\"mb-2\"><li>a</li></ol><ul class=\"mb-2\"><li>b</li></ul>"},
      {"- a\ntext", "<ul class=\"mb-2\"><li>a</li></ul><p class=\"mb-2\">text</p>"},
      {"1. a\n5. b", "<ol class=\"mb-2\"><li>a</li><li>b</li></ol>"},
      {"\n  \n\t\n", ""},
      {"", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.in);
    EXPECT_EQ(seite(f.in), f.want);
    // The direct call tells a fault in the renderer from one in the template path: if only the
    // line above fails, textFormatiert itself is right.
    EXPECT_EQ(textFormatiert(f.in), f.want);
  }
}

// Code wins over other markup, emphasis ends at the first closing mark ("*a*b*" leaves "b*" as
// text), and a link label renders code but leaves "**" as typed. A bare address must not follow a
// letter directly and gives back a final "." or ")". NUL bytes are dropped; those rows pass a
// length, since a C string would end at the first NUL, and split the literal so that the hex
// escape does not take in the next character.
TEST(Markup, Inline) {
  const std::vector<MarkupFall> faelle = {
      {"**fett** *kursiv* __unter__ ~~weg~~",
       "<strong>fett</strong> <em>kursiv</em> <u>unter</u> <del>weg</del>"},
      {"a * b", "a * b"},
      {"**a**", "<strong>a</strong>"},
      {"*a*b*", "<em>a</em>b*"},
      {"`**x**`", "<code>**x**</code>"},
      {"`[a](https://x.de)`", "<code>[a](https://x.de)</code>"},
      {"[Seite](https://x.de/a?b=1&c=2)",
       "<a href=\"https://x.de/a?b=1&amp;c=2\" target=\"_blank\" rel=\"noopener noreferrer\">Seite</a>"},
      {"[**Text**](mailto:a@b.de)",
       "<a href=\"mailto:a@b.de\" target=\"_blank\" rel=\"noopener noreferrer\">**Text**</a>"},
      {"Siehe https://x.de/a.",
       "Siehe <a href=\"https://x.de/a\" target=\"_blank\" rel=\"noopener noreferrer\">https://x.de/a</a>."},
      {"(HTTP://X.DE)",
       "(<a href=\"HTTP://X.DE\" target=\"_blank\" rel=\"noopener noreferrer\">HTTP://X.DE</a>)"},
      {"xhttps://x.de", "xhttps://x.de"},
      {"[javascript](javascript:alert(1))", "[javascript](javascript:alert(1))"},
      {std::string("a\x00" "0\x00" "b", 5), "a0b"},
      {"[`c`](https://x.de)",
       "<a href=\"https://x.de\" target=\"_blank\" rel=\"noopener noreferrer\"><code>c</code></a>"},
      {"Tom & Jerry's \"Haus\"", "Tom &amp; Jerry&#39;s &#34;Haus&#34;"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.in);
    EXPECT_EQ(textInline(f.in), f.want);
  }
  // List items go through the inline rendering too, here seen from the template down.
  EXPECT_EQ(seite("- **a** `b`"), "<ul class=\"mb-2\"><li><strong>a</strong> <code>b</code></li></ul>");
}

// Whatever the input, the output holds only the elements of the markup,
// with exactly their attributes, links only to http, https and mailto, and
// no markup character of the input outside escaped form.
void nurErlaubtesHTML(const std::string& html) {
  // Matched against one whole element including its angle brackets, so an extra attribute or
  // another order of attributes fails. The first group, meant for closing tags and elements
  // without attributes, also lets a bare opening tag such as <p> through; openNoAttr catches
  // those.
  static const RE2 tag(
      "<(/?(p|ul|ol|li|blockquote|h6|code|strong|u|del|em|i|a)|br|p class=\"mb-2\"|ul class=\"mb-2\"|"
      "ul class=\"list-unstyled mb-2 tf-check\"|ol class=\"mb-2\"|ol class=\"mb-2\" start=\"[0-9]{1,3}\"|"
      "li class=\"text-muted\"|i class=\"bi bi-square me-1\"|i class=\"bi bi-check-square me-1\"|"
      "blockquote class=\"border-start border-3 ps-2 text-muted mb-2\"|h6 class=\"fw-semibold mt-2 mb-1\"|"
      "a href=\"(https?://|mailto:)[^\"<>']*\" target=\"_blank\" rel=\"noopener noreferrer\")>");
  // Elements that must carry their attributes when opened. li is not among them, since a plain
  // list item has no class and a ticked one does.
  static const RE2 openNoAttr("<(p|ul|ol|blockquote|h6|i|a)>");
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      size_t end = html.find('>', i);
      // An ASSERT leaves only this function, which must therefore return void; the caller's loop
      // goes on with its next input.
      ASSERT_NE(end, std::string::npos) << html;
      std::string t = html.substr(i, end - i + 1);
      EXPECT_TRUE(RE2::FullMatch(t, tag)) << "Element " << t << " in " << html;
      EXPECT_FALSE(RE2::FullMatch(t, openNoAttr)) << "Element " << t << " in " << html;
      // Lower-cased because URL schemes ignore case. Only the element is searched: a refused link
      // stays in the text, where the word does no harm to the check.
      std::string lower = t;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(lower.find("javascript:"), std::string::npos) << html;
      i = end + 1;
    } else {
      // Outside an element these characters may appear only as entities. '&' is not examined,
      // because every entity begins with it.
      EXPECT_TRUE(c != '>' && c != '"' && c != '\'' && c != '\0') << "raw " << c << " in " << html;
      ++i;
    }
  }
}

TEST(Markup, HostileInputNeverBecomesMarkup) {
  const std::vector<std::string> boese = {
      "<script>alert(1)</script>",
      "<img src=x onerror=alert(1)>",
      "[x](javascript:alert(1))",
      "[x](JAVASCRIPT:alert(1))",
      "[x](data:text/html,<script>alert(1)</script>)",
      "[x](https://a.de\"onmouseover=\"alert(1))",
      "[x](https://a.de'onmouseover='alert(1))",
      "[<img src=x>](https://a.de)",
      "[a](https://a.de/<script>)",
      "https://a.de/\"><script>alert(1)</script>",
      "https://a.de/'onmouseover='x'",
      "`<script>`",
      "**<b>**",
      "*<i>*",
      "__<u onclick=x>__",
      "~~</del><script>~~",
      "# <h1>x</h1>",
      "- <li>x",
      "- [ ] <input>",
      "- [x] </ul><script>",
      "1. </ol><svg onload=x>",
      "> </blockquote><iframe>",
      "&lt;script&gt;",
      "&#60;script&#62;",
      std::string("\x00" "0\x00", 3),
      std::string("`x`\x00" "0\x00" "[a](https://b)", 21),
      "https://x.de`<b>`",
      "[a](https://x.de/`<b>`)",
      "javascript:alert(1)",
      "<a href=\"https://x.de\">x</a>",
      "\r<script>\r\n</script>",
      "**a*<b>*b**",
      "<<>>\"\"''&&",
      "[x](mailto:a@b.de?subject=\"><script>)",
      "[x]( https://a.de)",
      "\xff\xfe<script>\xc3",
  };
  for (const auto& s : boese) {
    SCOPED_TRACE(s);
    std::string html = seite(s);
    nurErlaubtesHTML(html);
    // Repeats the most important case without the pattern, so that a mistake in the pattern alone
    // cannot hide it.
    EXPECT_EQ(html.find("<script"), std::string::npos);
  }
  EXPECT_EQ(seite("<script>alert(1)</script>"), "<p class=\"mb-2\">&lt;script&gt;alert(1)&lt;/script&gt;</p>");
  // A link with a refused scheme is kept as typed, brackets included, instead of being dropped.
  EXPECT_EQ(seite("[x](javascript:alert(1))"), "<p class=\"mb-2\">[x](javascript:alert(1))</p>");
}

// Plain text is not escaped ("<b>" stays) and loses blank space at both ends. Numbers of ordered
// lists remain, bullets, check boxes and quote marks go, a link leaves its label, and \r\n becomes
// \n while a lone \r is kept.
TEST(Markup, PlainText) {
  const std::vector<MarkupFall> faelle = {
      {"## Titel\n- **fett**", "Titel\nfett"},
      {"1. erstes", "1. erstes"},
      {"- [x] fertig\n> zitat", "fertig\nzitat"},
      {"[Text](https://x.de) und https://y.de", "Text und https://y.de"},
      {"__u__ ~~d~~ `c` *i* a * b", "u d c i a * b"},
      {"  \n<b>\n  ", "<b>"},
      {"a\r\nb\rc", "a\nb\rc"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.in);
    EXPECT_EQ(textOhneAuszeichnung(f.in), f.want);
  }
}

}  // namespace
}  // namespace kh::web
