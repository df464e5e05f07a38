#include "xrviewer/xmlx/xmlx.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace kh::xrviewer::xmlx {
namespace {

std::string fehlerText(std::string_view xml) {
  try {
    Parse(xml);
  } catch (const kh::Error& e) {
    return e.what();
  }
  return "";
}

std::string nested(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "<a>";
  for (int i = 0; i < n; ++i) s += "</a>";
  return s;
}

TEST(Xmlx, TreeLinesNamespacesAndText) {
  Result r = Parse(
      "<?xml version=\"1.0\"?>\n"
      "<Invoice xmlns=\"urn:inv\" xmlns:cbc=\"urn:cbc\"\n"
      "  a=\"1\">\n"
      "  <cbc:ID> R-1 &amp; &lt;2&gt; &#228;&#x20AC; </cbc:ID>\n"
      "  <x:Unbound/><Line><cbc:ID>7</cbc:ID></Line>\n"
      "  <Line><![CDATA[<roh>]]></Line>\n"
      "</Invoice>\n");
  ASSERT_TRUE(r.Root);
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(r.Encoding, "UTF-8");
  Node* root = r.Root;
  EXPECT_EQ(root->Local(), "Invoice");
  EXPECT_EQ(root->Space(), "urn:inv");
  EXPECT_EQ(root->Line, 3);
  EXPECT_EQ(AttrValue(root, "a"), "1");
  Node* id = Child(root, "ID");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Space(), "urn:cbc");
  EXPECT_EQ(id->Line, 4);
  EXPECT_EQ(id->Parent, root);
  EXPECT_EQ(Text(id), "R-1 & <2> ä€");
  EXPECT_EQ(Child(root, "Unbound")->Space(), "x");  // an unbound prefix stays
  EXPECT_EQ(Find(root, "/cac:Line//cbc:ID"), Child(Child(root, "Line"), "ID"));
  EXPECT_EQ(Find(root, "///"), root);
  EXPECT_EQ(Find(root, "Nope/ID"), nullptr);
  EXPECT_EQ(Find(nullptr, "ID"), nullptr);
  int lines = 0;
  for (Node* l : All(root, "Line")) {
    EXPECT_EQ(l->Local(), "Line");
    ++lines;
  }
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(Text(*++All(root, "Line").begin()), "<roh>");
  EXPECT_EQ(Path(Find(root, "Line/ID")), "/Invoice/Line/ID");
  EXPECT_EQ(Text(nullptr), "");
  EXPECT_EQ(AttrValue(nullptr, "a"), "");
}

TEST(Xmlx, UsedMarksAndUnusedWalk) {
  Result r = Parse(
      "<r><a>eins</a><b>  </b><c><d>zwei</d><e>drei</e>mixed</c><f><g>vier</g></f><h x=\"1\"/></r>");
  Node* root = r.Root;
  EXPECT_EQ(Text(Child(root, "b")), "");  // white space only, yet used
  EXPECT_TRUE(Used(Child(root, "b")));
  Text(Find(root, "c/d"));
  MarkUsed(Child(root, "f"));
  std::vector<std::string> unused;
  Unused(root, [&](Node* n) {
    unused.push_back(Path(n));
    return true;
  });
  EXPECT_EQ(unused, (std::vector<std::string>{"/r/a", "/r/c/e"}));
  std::vector<std::string> erster;
  Unused(root, [&](Node* n) {
    erster.push_back(Path(n));
    return false;
  });
  EXPECT_EQ(erster.size(), 1u);
  EXPECT_EQ(RawText(Find(root, "c")), "mixed");
}

TEST(Xmlx, Encodings) {
  // ISO-8859-1 declared: E4 is a-umlaut, no finding.
  Result latin = Parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE4</a>");
  EXPECT_EQ(Text(latin.Root), "ä");
  EXPECT_TRUE(latin.Findings.empty());
  EXPECT_EQ(latin.Encoding, "ISO-8859-1");
  // Nothing declared but not UTF-8: repaired with one finding.
  Result repariert = Parse("<a>K\xE4se \x80</a>");
  EXPECT_EQ(Text(repariert.Root), "Käse €");
  EXPECT_EQ(repariert.Encoding, "Windows-1252 (als UTF-8 deklariert)");
  ASSERT_EQ(repariert.Findings.size(), 1u);
  EXPECT_EQ(repariert.Findings[0].Rule, "LSPT-ENC");
  EXPECT_EQ(repariert.Findings[0].Severity, model::SevWarning);
  // Unknown name: read as UTF-8 with a finding naming it as written.
  Result ascii = Parse("<?xml version=\"1.0\" encoding=\"us-ascii\"?>\n<a>ä</a>");
  ASSERT_EQ(ascii.Findings.size(), 1u);
  EXPECT_EQ(ascii.Findings[0].Message, "Unbekannter Zeichensatz „us-ascii“; die Datei wird als UTF-8 gelesen.");
  EXPECT_EQ(Text(ascii.Root), "ä");
  // Unknown name and bytes that are no UTF-8: a reading error inside the root.
  Result kaputt = Parse("<?xml version=\"1.0\" encoding=\"koi8\"?><a>\xE4</a>");
  ASSERT_EQ(kaputt.Findings.size(), 2u);
  EXPECT_NE(kaputt.Findings[1].Message.find("ungültige Zeichenkodierung"), std::string::npos);
  // Byte-order marks.
  EXPECT_EQ(Text(Parse("\xEF\xBB\xBF<a>x</a>").Root), "x");
  EXPECT_EQ(fehlerText("\xFE\xFF\x00<"), "UTF-16-kodierte Dateien werden noch nicht unterstützt");
  EXPECT_EQ(fehlerText("\xFF\xFE<\x00"), "UTF-16-kodierte Dateien werden noch nicht unterstützt");
  EXPECT_EQ(decode1252("\x81\x9F\xFF"), "\u0081\u0178\u00FF");
}

TEST(Xmlx, DamagedFiles) {
  // Cut off inside an element: the tree so far and one finding with the line.
  Result cut = Parse("<a>\n<b>eins</b>\n<c>zw");
  ASSERT_EQ(cut.Findings.size(), 1u);
  EXPECT_EQ(cut.Findings[0].Rule, "LSPT-XML");
  EXPECT_EQ(cut.Findings[0].Severity, model::SevError);
  EXPECT_EQ(cut.Findings[0].Line, 3);
  EXPECT_EQ(cut.Findings[0].Message,
            "Die Datei ist ab Zeile 3 beschädigt oder unvollständig: unerwartetes Dateiende. Angezeigt wird der "
            "lesbare Teil.");
  EXPECT_EQ(Text(Child(cut.Root, "b")), "eins");
  // A second top-level element: ignored from its line on.
  Result zwei = Parse("<a>1</a>\n\n<b>2</b><c/>");
  ASSERT_EQ(zwei.Findings.size(), 1u);
  EXPECT_EQ(zwei.Findings[0].Line, 3);
  EXPECT_EQ(zwei.Findings[0].Message, "Nach dem Ende des Belegs folgen weitere Elemente; sie werden ignoriert.");
  EXPECT_FALSE(zwei.Root->HasChildren());
  // A wrong end tag closes the inner element and is tried further out.
  Result lenient = Parse("<a><b><c>x</b><d/></a>");
  EXPECT_TRUE(lenient.Findings.empty());
  EXPECT_TRUE(Child(lenient.Root, "d"));
  // Unknown entities stay as written; unquoted and bare attributes are read.
  Result locker = Parse("<a k=v bare>&lol9; & x</a>");
  EXPECT_EQ(Text(locker.Root), "&lol9; & x");
  EXPECT_EQ(AttrValue(locker.Root, "k"), "v");
  EXPECT_EQ(AttrValue(locker.Root, "bare"), "bare");
}

TEST(Xmlx, Refusals) {
  struct Fall {
    std::string xml;
    std::string text;
  };
  for (const Fall& f : {Fall{"", "die Datei enthält kein XML-Element"},
                        Fall{"nur Text <!-- und Kommentar -->", "die Datei enthält kein XML-Element"},
                        Fall{"\n<1a/>", "kein lesbares XML (Zeile 2): expected element name after <"},
                        Fall{"<!-- offen", "kein lesbares XML (Zeile 1): unerwartetes Dateiende"},
                        Fall{"</a>", "kein lesbares XML (Zeile 1): unexpected end element </a>"},
                        Fall{nested(257), "Verschachtelung zu tief"}}) {
    EXPECT_EQ(fehlerText(f.xml), f.text) << f.xml.substr(0, 40);
  }
  EXPECT_NO_THROW(Parse(nested(256)));
  EXPECT_EQ(fehlerText(std::string(MaxBytes + 1, ' ')), "Datei ist größer als 160 MB");
}

TEST(Xmlx, ElementLimit) {
  std::string viele = "<r>";
  viele.reserve(8 * MaxElements);
  for (std::int64_t i = 1; i < MaxElements; ++i) viele += "<a/>";
  EXPECT_NO_THROW(Parse(viele + "</r>"));
  EXPECT_EQ(fehlerText(viele + "<a/></r>"), "zu viele Elemente");
}

// Elements and attributes fill chunks of growing size: every element keeps
// its own name, text, line, parent and attributes across the chunk borders,
// and an attribute list larger than a chunk stays whole.
TEST(Xmlx, LargeTreeKeepsEveryElement) {
  constexpr int anzahl = 60000;
  std::string xml = "<r>\n";
  for (int i = 0; i < anzahl; ++i) xml += "<e n=\"" + std::to_string(i) + "\">t" + std::to_string(i) + "</e>\n";
  xml += "<viele";
  for (int i = 0; i < 2000; ++i) xml += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  xml += "/>\n</r>";
  Result r = Parse(xml);
  ASSERT_TRUE(r.Root);
  int i = 0;
  for (Node* e : All(r.Root, "e")) {
    ASSERT_EQ(Text(e), "t" + std::to_string(i));
    ASSERT_EQ(AttrValue(e, "n"), std::to_string(i));
    ASSERT_EQ(e->Line, i + 2);
    ASSERT_EQ(e->Parent, r.Root);
    ++i;
  }
  EXPECT_EQ(i, anzahl);
  Node* viele = Child(r.Root, "viele");
  ASSERT_TRUE(viele);
  EXPECT_EQ(viele->Attr().size(), 2000u);
  EXPECT_EQ(AttrValue(viele, "a0"), "0");
  EXPECT_EQ(AttrValue(viele, "a1999"), "1999");
  EXPECT_EQ(viele->Line, anzahl + 2);
}

// Text in pieces (around comments, CDATA, child elements, references) is
// joined into one text per element; a closed element's text stays its own.
TEST(Xmlx, TextPiecesJoin) {
  Result r = Parse("<a>x<!--k-->y<![CDATA[<z>]]>&amp;<b>in<!--k-->nen</b>w<?pi?>v</a>");
  EXPECT_EQ(Text(r.Root), "xy<z>&wv");
  EXPECT_EQ(Text(Child(r.Root, "b")), "innen");
}

TEST(Xmlx, EntitiesAreNeverExpanded) {
  // Billion laughs and an external entity: declarations are skipped, the
  // references stay as written, no file is read.
  std::string lol =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n]>\n<lolz>&lol2;&xxe;</lolz>";
  Result r = Parse(lol);
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(Text(r.Root), "&lol2;&xxe;");
}

}  // namespace
}  // namespace kh::xrviewer::xmlx
