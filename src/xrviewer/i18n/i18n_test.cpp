/*
 * Checks language selection, the embedded catalogues, formatting and error causes. Most tests
 * fetch a Lang by its code, while T, Errorf and Error without one go through the current language
 * and expect it to be German. No test calls SetUI; one that did would have to set "de" again,
 * because that setting is shared by the whole process.
 */
#include "xrviewer/i18n/i18n.h"

#include <gtest/gtest.h>

#include <thread>

namespace kh::xrviewer::i18n {
namespace {

using namespace std::chrono;

TEST(I18n, Normalize) {
  struct Fall {
    const char *ein, *aus;
  };
  // Matching is on the whole part before the separator: "deutsch" and "english" are no codes and
  // reach "de" only as the fallback.
  for (const Fall& f : {Fall{"EN-us", "en"}, Fall{"en_US.UTF-8", "en"}, Fall{"en@euro", "en"}, Fall{"fr", "de"},
                        Fall{"", "de"}, Fall{"deutsch", "de"}, Fall{"DE", "de"}, Fall{"english", "de"}}) {
    EXPECT_EQ(Normalize(f.ein), f.aus) << f.ein;
  }
  EXPECT_EQ(Supported().size(), 2u);
  EXPECT_EQ(Supported()[1].Name, "English");
}

TEST(I18n, CataloguesAreValidAndGermanIsEmpty) {
  // The German text is its own key, so the German catalogue needs no entries.
  EXPECT_TRUE(Get("de").Catalog().empty());
  EXPECT_TRUE(Get("de").German());
  const Lang& en = Get("en-GB");
  EXPECT_EQ(en.Code(), "en");
  EXPECT_FALSE(en.German());
  EXPECT_GT(en.Catalog().size(), 2u);
  // Comparing addresses shows that both spellings lead to the same cached object, not to an equal
  // copy.
  EXPECT_EQ(&Get("EN"), &en);  // loaded once
}

TEST(I18n, TranslationsKeepThePlaceholders) {
  // A translation with other placeholders than its German key would print
  // the wrong values or none.
  auto verben = [](const std::string& s) {
    std::string v;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] != '%') continue;
      if (s[i + 1] == '%') {
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      if (j < s.size()) v += s[j];
      i = j;
    }
    return v;
  };
  for (const auto& [de, en] : Get("en").Catalog()) {
    // An empty translation is never formatted, since S then returns the German key.
    if (!en.empty()) EXPECT_EQ(verben(en), verben(de)) << de;
  }
}

TEST(I18n, TranslateAndFormat) {
  const Lang& de = Get("de");
  const Lang& en = Get("en");
  EXPECT_EQ(de.T("Weitere %d nicht vorgesehene Elemente."), "Weitere %d nicht vorgesehene Elemente.");
  EXPECT_EQ(de.T("Weitere %d nicht vorgesehene Elemente.", 3), "Weitere 3 nicht vorgesehene Elemente.");
  EXPECT_EQ(en.T("Weitere %d nicht vorgesehene Elemente.", 3), "3 further elements not provided for.");
  // An entry whose translation is empty shows the German text.
  EXPECT_EQ(en.S("Zeilenumbruch"), "Zeilenumbruch");
  EXPECT_EQ(en.S("gibt es nicht"), "gibt es nicht");
  // %q puts the text in quotes and escapes the quote inside it.
  EXPECT_EQ(de.T("%s: %q", "a", "b\"c"), "a: \"b\\\"c\"");
  EXPECT_EQ(T("%.2f", 2.5), "2.50");
  EXPECT_EQ(de.Plural(0, "%d Zeile", "%d Zeilen"), "0 Zeilen");
  EXPECT_EQ(de.Plural(1, "%d Zeile", "%d Zeilen"), "1 Zeile");
}

TEST(I18n, NumDateAndTime) {
  EXPECT_EQ(Get("de").Num("\u22121.234,56"), "\u22121.234,56");
  // Only point and comma change places; the minus sign U+2212 is several bytes long and passes
  // through untouched.
  EXPECT_EQ(Get("en").Num("\u22121.234,56"), "\u22121,234.56");
  EXPECT_EQ(Get("en").Num(""), "");
  local_seconds leer{local_days{year{1} / 1 / 1}};
  local_seconds t = local_days{year{2024} / 1 / 31} + hours{9} + minutes{5};
  for (const char* c : {"de", "en"}) {
    EXPECT_EQ(Get(c).Date(leer), "");
    EXPECT_EQ(Get(c).DateTime(leer), "");
  }
  EXPECT_EQ(Get("de").Date(t), "31.01.2024");
  EXPECT_EQ(Get("en").Date(t), "31 Jan 2024");
  EXPECT_EQ(Get("de").DateTime(t), "31.01.2024 09:05");
  EXPECT_EQ(Get("en").DateTime(local_days{year{2024} / 3 / 5} + hours{9} + minutes{5}), "5 Mar 2024, 09:05");
}

TEST(I18n, ErrorsKeepTheirCause) {
  std::exception_ptr innen = std::make_exception_ptr(kh::Error("kaputt"));
  kh::Error e = Errorf("PDF kann nicht gelesen werden: %w", innen);
  EXPECT_STREQ(e.what(), "PDF kann nicht gelesen werden: kaputt");
  // Equal exception_ptr values refer to the same exception object, so the cause is the original
  // and not a copy.
  EXPECT_EQ(e.cause(), innen);
  kh::Error ohne = Errorf("%d%% von %s", 5, "x");
  EXPECT_STREQ(ohne.what(), "5% von x");
  EXPECT_FALSE(ohne.cause());
  EXPECT_STREQ(Error("kein unterstützter elektronischer Beleg").what(), "kein unterstützter elektronischer Beleg");
}

TEST(I18n, ConcurrentFirstUse) {
  std::vector<std::thread> ts;
  std::vector<const Lang*> got(8);
  // Each thread writes only its own slot of a vector sized beforehand, so the results need no
  // lock; they are read after all threads are joined.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { got[i] = &Get(i % 2 ? "en" : "de"); });
  for (auto& t : ts) t.join();
  // Even slots asked for "de" and odd ones for "en", so each must hold the same address as slot 0
  // or 1.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(got[i], got[i % 2]);
}

}  // namespace
}  // namespace kh::xrviewer::i18n
