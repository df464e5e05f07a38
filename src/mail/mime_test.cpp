/*
 * Checks the message builder from its header encoders up to whole messages. Small decoders turn
 * the output back into text, so the tests can compare content as well as line lengths. Tables of
 * cases cover names, addresses, quoted-printable and HTML, and hostile field values are run
 * through the complete build.
 */
#include "mail/mime.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"

namespace kh::mail {
namespace {

// Splits at CRLF only, so a lone CR or LF would remain visible inside a line. A final CRLF adds no
// empty entry.
std::vector<std::string> zeilen(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i; (i = s.find("\r\n", start)) != std::string::npos; start = i + 2) out.push_back(s.substr(start, i - start));
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// Decodes a run of "=?UTF-8?B?...?=" words separated by folding.
std::string wortDekodieren(const std::string& s) {
  std::string out;
  // Only the Base64 content is captured, and whatever stands between two words, such as the fold,
  // is skipped.
  std::regex wort(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
  for (std::sregex_iterator it(s.begin(), s.end(), wort), e; it != e; ++it) {
    // Each word is decoded alone, so all of them must be complete Base64. On failure the test is
    // marked and decoding goes on with an empty piece.
    auto d = base64Decode((*it)[1].str());
    EXPECT_TRUE(d.has_value());
    out += d.value_or("");
  }
  return out;
}

bool gueltigesUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // The lead byte gives the length: 0xC3 >> 5 is 6, hence 2 bytes. A continuation byte in this
    // place gives 0, which is how a character cut between two words shows up.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(Mime, BetreffAlsEncodedWords) {
  std::string betreff;
  // Mixes characters of one to four bytes, so that cuts at a fixed byte count would fall inside
  // some of them. The 336 bytes do not fit in three lines of at most 45.
  for (int i = 0; i < 12; ++i) betreff += "Größenänderung Ü€😀 ";
  std::string k = kopfText(betreff, 9);
  auto z = zeilen(k);
  ASSERT_GT(z.size(), 3u);
  for (size_t i = 0; i < z.size(); ++i) {
    // The 9 stands for "Subject: ", which shares the first line with the value but is not part of
    // the result.
    EXPECT_LE(z[i].size() + (i == 0 ? 9 : 0), 76u) << z[i];
    if (i > 0) EXPECT_EQ(z[i][0], ' ');
    // every single word stands for whole characters
    std::string teil = wortDekodieren(z[i]);
    EXPECT_TRUE(gueltigesUTF8(teil)) << i;
  }
  EXPECT_EQ(wortDekodieren(k), betreff);
}

TEST(Mime, AsciiBetreffWirdGefaltet) {
  std::string betreff;
  for (int i = 0; i < 30; ++i) betreff += "Rechnung " + std::to_string(i) + " ";
  betreff = trim(betreff);
  std::string k = kopfText(betreff, 9);
  EXPECT_EQ(k.find("=?"), std::string::npos);
  auto z = zeilen(k);
  EXPECT_GT(z.size(), 1u);
  for (size_t i = 0; i < z.size(); ++i) EXPECT_LE(z[i].size() + (i == 0 ? 9 : 0), 78u);
  std::string entfaltet = k;
  // Unfolding removes the CRLF alone. Equality with the input then shows that folding neither adds
  // nor loses a blank.
  for (size_t p; (p = entfaltet.find("\r\n")) != std::string::npos;) entfaltet.erase(p, 2);
  EXPECT_EQ(entfaltet, betreff);
  // Text that looks like an encoded word is encoded itself.
  EXPECT_EQ(wortDekodieren(kopfText("=?UTF-8?B?QQ==?=", 9)), "=?UTF-8?B?QQ==?=");
}

TEST(Mime, Namen) {
  struct Fall {
    std::string name, erwartet;
  } faelle[] = {
      {"Max Muster", "Max Muster <a@b.de>"},
      {"Muster, Max", "\"Muster, Max\" <a@b.de>"},
      {"Sag \"Hallo\"\\", "\"Sag \\\"Hallo\\\"\\\\\" <a@b.de>"},
      {"", "a@b.de"},
      {"  ", "a@b.de"},
  };
  // The rows cover plain atoms, a comma that forces quotes, escaping inside quotes, and names that
  // are empty or blank and leave the bare address.
  for (const auto& f : faelle) EXPECT_EQ(mailbox({f.name, "a@b.de"}), f.erwartet) << f.name;
  std::string m = mailbox({"Müller & Söhne", "a@b.de"});
  EXPECT_TRUE(startsWith(m, "=?UTF-8?B?")) << m;
  // The address has to stay outside the encoded word, or it could not be read as one.
  EXPECT_TRUE(endsWith(m, " <a@b.de>"));
  EXPECT_EQ(wortDekodieren(m), "Müller & Söhne");
}

TEST(Mime, Adressen) {
  struct Fall {
    std::string adresse;
    bool sicher;
  } faelle[] = {
      {"max.muster@example.de", true},
      {"a+b_c-d@sub.example.co.uk", true},
      {"x@b.de", true},
      {"a@b", false},
      {"@b.de", false},
      {"a@", false},
      {".a@b.de", false},
      {"a..b@b.de", false},
      {"a b@b.de", false},
      {"a@b.de\r\nBcc: c@d.de", false},
      {"a@b.de>, <c@d.de", false},
      {"a@b.de\nRCPT TO:<c@d.de>", false},
      {"\"a\"@b.de", false},
      {"a@-b.de", false},
      {"a@b_c.de", false},
      {"müller@b.de", false},
      {"a@b.de,c@d.de", false},
      {std::string(65, 'a') + "@b.de", false},
  };
  // The refused rows include line breaks, angle brackets and commas, which could add a header or a
  // receiver, and a local part of 65 characters, one more than allowed.
  for (const auto& f : faelle) EXPECT_EQ(adresseSicher(f.adresse), f.sicher) << f.adresse;
  // The exception is caught by hand because its text matters: CR and LF each become a blank, hence
  // the two blanks before "Bcc". FAIL() is reached only if nothing was thrown.
  try {
    adressePruefen("a@b.de\r\nBcc: c@d.de");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Ungültige E-Mail-Adresse: „a@b.de  Bcc: c@d.de“");
  }
}

TEST(Mime, QuotedPrintable) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"Hallo", "Hallo\r\n"},
      {"a=b", "a=3Db\r\n"},
      {"Grüße", "Gr=C3=BC=C3=9Fe\r\n"},
      {"Ende \nx\t", "Ende=20\r\nx=09\r\n"},
      {"a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd\r\n"},
      {".\nFrom here", "=2E\r\n=46rom here\r\n"},
      {"a\x01", "a=01\r\n"},
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(quotedPrintable(f.ein), f.aus) << f.ein;
  // Long enough for soft breaks: the 200 letters fill lines of 75, 75 and 50, and the last one
  // also takes the six characters of "=C3=A4".
  std::string lang(200, 'x');
  lang += "ä";
  std::string qp = quotedPrintable(lang);
  std::string dekodiert;
  for (const auto& z : zeilen(qp)) {
    EXPECT_LE(z.size(), 76u);
    // A final "=" can only be a soft break, since a literal one would be written as "=3D".
    dekodiert += endsWith(z, "=") ? z.substr(0, z.size() - 1) : z;
  }
  EXPECT_EQ(dekodiert, std::string(200, 'x') + "=C3=A4");
}

TEST(Mime, DatumUndMessageID) {
  EXPECT_TRUE(std::regex_match(datum(uhr::jetzt()),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4})")));
  std::string a = messageID("info@Firma.de"), b = messageID("info@Firma.de");
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(<[0-9a-f]{32}@firma\.de>)"))) << a;
  EXPECT_NE(a, b);
  // The part after the at sign is "x", which has no dot, so the fallback domain is used.
  EXPECT_TRUE(endsWith(messageID("kaputt\r\n@x"), "@localhost>"));
}

// Nothing from the fields ever starts a header line of its own.
TEST(Mime, KeineKopfzeilenEinschleusung) {
  Nachricht n;
  n.Von = {"Firma\r\nBcc: opfer@example.de", "info@firma.de"};
  n.An = {{"Kunde\nX-Evil: 1", "kunde@example.de"}};
  n.Betreff = "Rechnung\r\nBcc: opfer@example.de\r\n\r\nfalscher Text";
  n.Text = "Hallo";
  std::string m = Zusammensetzen(n, TextTeil(n.Text));
  // Cuts at the first blank line. One smuggled in through the subject would end the block early
  // and leave MIME headers behind as body text.
  auto kopf = m.substr(0, m.find("\r\n\r\n"));
  std::set<std::string> erlaubt = {"Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type",
                                   "Content-Transfer-Encoding"};
  for (const auto& z : zeilen(kopf)) {
    // Lines that begin with a blank or tab continue the header before them and have no name to
    // check.
    if (z[0] == ' ' || z[0] == '\t') continue;
    EXPECT_TRUE(erlaubt.count(z.substr(0, z.find(':')))) << z;
  }
  // Searches the whole message, so an injected line would be found in the body as well.
  EXPECT_EQ(m.find("\nBcc"), std::string::npos);
  EXPECT_EQ(m.find("\nX-Evil"), std::string::npos);

  struct Fall {
    const char* feld;
    std::function<void(Nachricht&)> setze;
  } faelle[] = {
      {"From", [](Nachricht& x) { x.Von.Email = "info@firma.de\r\nBcc: opfer@example.de"; }},
      {"To", [](Nachricht& x) { x.An[0].Email = "kunde@example.de>, <opfer@example.de"; }},
      {"Reply-To", [](Nachricht& x) { x.AntwortAn = "a@b.de\nBcc: opfer@example.de"; }},
      {"Bcc", [](Nachricht& x) { x.Bcc = {"kopie@b.de\r\nX: y"}; }},
  };
  for (const auto& f : faelle) {
    // Every case spoils one field in a fresh copy, so the exception can be put down to that field.
    // Bcc must throw too, although it is never written.
    Nachricht x = n;
    f.setze(x);
    EXPECT_THROW(Zusammensetzen(x, TextTeil("t")), Error) << f.feld;
  }
}

TEST(Mime, KopfOhneBccMitReplyTo) {
  Nachricht n;
  n.Von = {"Firma", "info@firma.de"};
  n.An = {{"", "kunde@example.de"}, {"Zweite", "zwei@example.de"}};
  n.Cc = {{"", "cc@example.de"}};
  // The second entry differs from the first To address only in case. The envelope list below
  // therefore holds it once, in the spelling from To.
  n.Bcc = {"geheim@example.de", "KUNDE@example.de"};
  n.AntwortAn = "antwort@firma.de";
  n.Betreff = "Test";
  std::string k = Kopfzeilen(n, uhr::jetzt());
  EXPECT_NE(k.find("\r\nReply-To: antwort@firma.de\r\n"), std::string::npos);
  EXPECT_NE(k.find("\r\nTo: kunde@example.de,\r\n Zweite <zwei@example.de>\r\n"), std::string::npos);
  EXPECT_NE(k.find("\r\nCc: cc@example.de\r\n"), std::string::npos);
  EXPECT_EQ(k.find("geheim"), std::string::npos);
  EXPECT_NE(k.find("MIME-Version: 1.0\r\n"), std::string::npos);
  EXPECT_EQ(Empfaenger(n),
            (std::vector<std::string>{"kunde@example.de", "zwei@example.de", "cc@example.de", "geheim@example.de"}));
}

}  // namespace
// The plain-text part of an HTML mail reads as the mail does.
TEST(Mime, TextAusHTML) {
  struct Fall {
    const char *html, *text;
  } faelle[] = {
      {"<p>Guten Tag</p>", "Guten Tag"},
      {"<p>Sehr geehrte Frau M&uuml;ller,</p>\n<p>anbei die Rechnung<br>Nr. 7 &amp; 8.</p><p>Gruß</p>",
       "Sehr geehrte Frau Müller,\n\nanbei die Rechnung\nNr. 7 & 8.\n\nGruß"},
      {"<style>p{color:red}</style><div>A</div><div>B</div><script>x<y</script>", "A\nB"},
      {"<ul><li>eins</li><li>zwei</li></ul>", "- eins\n- zwei"},
      {"Text  mit\n  Umbruch&nbsp;&lt;b&gt;", "Text mit Umbruch <b>"},
  };
  // The rows show that a source line break after a paragraph adds nothing, that style and script
  // content disappears, and that decoded angle brackets are not taken for a tag.
  for (const auto& f : faelle) EXPECT_EQ(textAusHTML(f.html), f.text) << f.html;
}

}  // namespace kh::mail
