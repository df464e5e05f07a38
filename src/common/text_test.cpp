/*
 * Checks the UTF-8 and text helpers against fixed inputs and their expected results. Most cases
 * stand in tables that a loop runs through, with the input streamed into the failure message so
 * that the broken row can be told. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "common/strings.h"
#include "common/utf8.h"

namespace kh {
namespace {

// Encodes each code point and reads it back, with one example for each length from one to four
// bytes. A surrogate and a value beyond U+10FFFF must be written as U+FFFD.
TEST(Utf8, KodierenUndLesen) {
  struct Fall {
    char32_t cp;
    const char* bytes;
  } faelle[] = {
      {U'A', "A"}, {0xE4, "\xC3\xA4"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& f : faelle) {
    std::string s;
    appendUTF8(s, f.cp);
    EXPECT_EQ(s, f.bytes) << uint32_t(f.cp);
    size_t i = 0;
    char32_t zurueck = nextRune(s, i);
    // The reader must have moved i past the whole sequence, not just its first byte.
    EXPECT_EQ(i, s.size());
    // 0x1F600 lies above the surrogates but within Unicode, so it must come back unchanged; 0xD800
    // must come back as U+FFFD.
    EXPECT_EQ(zurueck, f.cp >= 0xD800 && (f.cp <= 0xDFFF || f.cp > 0x10FFFF) ? char32_t(0xFFFD) : f.cp);
  }
}

TEST(Utf8, UngueltigeFolgenSindEinErsatzzeichenJeByte) {
  struct Fall {
    const char* text;
    bool gueltig;
    // Each byte of a broken sequence counts as one character, so the three bytes of the surrogate
    // give 3, whereas the seven valid bytes of "Grüße" give 5.
    size_t zeichen;
  } faelle[] = {
      {"Grüße", true, 5},
      {"", true, 0},
      {"\xEF\xBF\xBD", true, 1},          // a real U+FFFD
      {"\xC0\xAF", false, 2},             // overlong "/"
      {"\xED\xA0\x80", false, 3},         // surrogate
      {"\xF4\x90\x80\x80", false, 4},     // beyond U+10FFFF
      {"ab\xC3", false, 3},               // cut off
      {"\x80x", false, 2},                // stray continuation byte
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(validUTF8(f.text), f.gueltig) << f.text;
    EXPECT_EQ(runeCount(f.text), f.zeichen) << f.text;
  }
}

TEST(Utf8, EingabeTextOhneNichtzeichenUndSteuerzeichen) {
  struct Fall {
    std::string ein;
    // nullopt means the text is refused as invalid UTF-8; unwanted but valid characters are merely
    // dropped from the result.
    std::optional<std::string> aus;
  } faelle[] = {
      {"Grüße\tan\r\nalle\n", "Grüße\tan\r\nalle\n"},
      {"Rechnung\xEF\xBF\xBE", "Rechnung"},            // U+FFFE
      {"a\xEF\xBF\xBF" "b\xEF\xB7\x90" "c", "abc"},         // U+FFFF, U+FDD0
      {"a\xF4\x8F\xBF\xBF", "a"},                       // U+10FFFF
      {"a\x01" "b\x7F\xC2\x85" "c\rd", "abc\rd"},            // SOH, DEL, NEL go
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                 // U+FFFD is a character
      {"Preis \xFF", std::nullopt},
      {"\xC0\xAF", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(eingabeText(f.ein), f.aus) << f.ein;
}

// The expected literal is split after \xF3 because a hex escape takes in every hex digit that
// follows, and "d" is one.
TEST(Utf8, Codepage1252MitErsatzzeichen) {
  // The euro sign and the umlauts have their bytes, Ł and a C1 control
  // code point have none.
  EXPECT_EQ(nachCP1252("€ Öl Łódź \u0081x", '?'), std::string("\x80 \xD6l ?\xF3" "d? ?x"));
  EXPECT_EQ(nachCP1252("Łx", '.'), ".x");
  EXPECT_TRUE(inCP1252(U'Ÿ'));
  EXPECT_FALSE(inCP1252(U'Ł'));
  EXPECT_EQ(cp1252Byte(U'…'), 0x85);
}

// The address with a line break and "Bcc:" must fail, since it would add a header to a mail.
TEST(Text, MailAdresse) {
  for (const char* gut : {"info@firma.de", "a.b+c@sub.example.org", "admin@localhost"}) EXPECT_TRUE(mailAdresseGueltig(gut)) << gut;
  for (const char* schlecht : {"", "info", "info@", "@firma.de", "a@b@c.de", "info@firma.de\r\nBcc: x@y.de",
                               "info @firma.de", "Name <info@firma.de>", "a@.de", "a@firma..de", "a,b@c.de"})
    EXPECT_FALSE(mailAdresseGueltig(schlecht)) << schlecht;
}

TEST(Text, LeerraumZusammengezogen) {
  EXPECT_EQ(collapseSpace(" \tMüller \r\n GmbH\v\f "), "Müller GmbH");
  EXPECT_EQ(collapseSpace("a"), "a");
  EXPECT_EQ(collapseSpace(" \n "), "");
}

// In the O'Neil row the search goes on behind the quote just inserted, so of three quotes the
// first two become one and the third stays.
TEST(Text, AllesErsetzen) {
  struct Fall {
    const char* ein;
    const char* von;
    const char* zu;
    const char* aus;
  } faelle[] = {
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"aaa", "a", "aa", "aaaaaa"},  // never inside what was just put in
      {"'O''Neil'''", "''", "'", "'O'Neil''"},
      {"abc", "", "x", "abc"},  // an empty search must not loop
      {"", "a", "b", ""},
      {"Ärger Öl", "Ä", "ä", "ärger Öl"},
  };
  for (const auto& f : faelle) EXPECT_EQ(replaceAll(f.ein, f.von, f.zu), f.aus) << f.ein << " / " << f.von;
}

// "[" and "{" differ by 0x20, just as "A" and "a" do, and so do the last bytes of "Ä" and "ä". A
// comparison that merely ignored that bit would wrongly call them equal.
TEST(Text, GrossKleinGleichNurFuerAscii) {
  EXPECT_TRUE(equalFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalFold("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equalFold("Ä", "ä"));
  EXPECT_FALSE(equalFold("[", "{"));
}

// The raw literals show the output as it is written, backslashes included. "</script>&" appears in
// both modes: Plain leaves it alone, HtmlSafe escapes the brackets and the ampersand but not the
// slash.
TEST(Text, JsonZeichenkette) {
  struct Fall {
    const char* ein;
    JsonArt art;
    const char* aus;
  } faelle[] = {
      {"a\"b\\c", JsonArt::Plain, R"("a\"b\\c")"},
      {"x\ny\t\x01", JsonArt::Plain, R"("x\ny\t\u0001")"},
      {"</script>&", JsonArt::Plain, R"("</script>&")"},
      {"</script>&", JsonArt::HtmlSafe, R"("\u003c/script\u003e\u0026")"},
      {"a\xE2\x80\xA8" "b", JsonArt::HtmlSafe, R"("a\u2028b")"},
      {"Grüße", JsonArt::HtmlSafe, "\"Grüße\""},
  };
  for (const auto& f : faelle) EXPECT_EQ(jsonString(f.ein, f.art), f.aus) << f.ein;
}

}  // namespace
}  // namespace kh
