/*
 * Checks the tree reader and the functions over its result by reading short XML texts and
 * comparing what comes out. Failures are compared by their full message through baumFehler, so a
 * change of wording breaks these tests on purpose of the interface. Several tests keep their cases
 * in a table and print the XML of a failing one. Where views or pointers into a tree are compared,
 * the tree is held in a local variable, since they end with it.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "gaeb/baum.h"

namespace kh::gaeb {
namespace {

// Gives the message of Invalid, or a fixed text when reading succeeds. Any other exception passes
// through and fails the test.
std::string baumFehler(std::string_view xml) {
  try {
    lesenBaum(xml);
  } catch (const Invalid& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

TEST(GaebBaum, ZeichensaetzeWerdenUmgesetzt) {
  // Under ISO-8859-1 the byte 0x80 still becomes the euro sign, while 0x83 stays a control
  // character.
  std::string iso = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4\x80\x83\xA4</a>";
  EXPECT_EQ(lesenBaum(iso)->text(), "ä€\u0083\u00A4");
  // The blanks and capitals in the name check that it is trimmed and lowered before the
  // comparison.
  std::string cp = "<?xml version='1.0' encoding=' Windows-1252 '?><a>\x84x\x93\x96\x9F</a>";
  EXPECT_EQ(lesenBaum(cp)->text(), "„x“–Ÿ");
  EXPECT_EQ(lesenBaum("<?xml version=\"1.0\" encoding=\"UTF8\"?><a>ä</a>")->text(), "ä");
  std::string f = baumFehler("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>");
  EXPECT_TRUE(f.starts_with("XML nicht lesbar: ")) << f;
  EXPECT_NE(f.find("\"UTF-16\" wird nicht unterstützt"), std::string::npos) << f;
  // A lone 0xE4 is not valid UTF-8 and comes back unchanged.
  EXPECT_EQ(zeichensatzLeser("utf-8", "\xE4"), "\xE4");
}

TEST(GaebBaum, TiefeHoechstens200) {
  // Nests n elements, the root included, so 200 is the last depth that passes.
  auto verschachtelt = [](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "<e>";
    for (int i = 0; i < n; i++) s += "</e>";
    return s;
  };
  EXPECT_NO_THROW(lesenBaum(verschachtelt(200)));
  EXPECT_EQ(baumFehler(verschachtelt(201)), "XML zu tief verschachtelt");
}

TEST(GaebBaum, FehlerUndWasNachDerWurzelKommt) {
  // The first three cases have their fault after the closed root and are read quietly; a complete
  // second root is an error all the same.
  struct Fall {
    const char* xml;
    const char* fehler;  // empty: read
  } faelle[] = {
      {"<a>x</a> Text danach", ""},
      {"<a>x</a><b", ""},
      {"<a>x</a></z>", ""},
      {"<a>x</a><b/>", "mehrere Wurzelelemente"},
      {"", "die Datei ist keine GAEB-DA-XML-Datei"},
      {"<?xml version=\"1.0\"?><!-- nur ein Kommentar -->\n", "die Datei ist keine GAEB-DA-XML-Datei"},
      {"<a><b>", "XML nicht lesbar: XML-Syntaxfehler in Zeile 1: unerwartetes Dateiende"},
      {"<a>\n<b x=\"1></b></a>", "XML nicht lesbar: XML-Syntaxfehler in Zeile 2: Attributwert nicht abgeschlossen"},
      {"</a>", "XML nicht lesbar: XML-Syntaxfehler in Zeile 1: End-Tag ohne offenes Element"},
      {"<a><!-- offen </a>", "XML nicht lesbar: XML-Syntaxfehler in Zeile 1: Kommentar nicht abgeschlossen"},
  };
  for (const Fall& f : faelle) {
    std::string got = baumFehler(f.xml);
    EXPECT_EQ(got, *f.fehler ? f.fehler : "(kein Fehler)") << f.xml;
  }
}

TEST(GaebBaum, EndTagSchliesstDasOffeneElement) {
  // The wrong end tag </c> closes b, so d becomes a second child of a and not a child of b.
  auto r = lesenBaum("<a><b>x</c><d>y</d></a>");
  ASSERT_EQ(r->Kinder.size(), 2u);
  EXPECT_EQ(r->Kinder[0]->Name, "b");
  EXPECT_EQ(r->Kinder[0]->text(), "x");
  EXPECT_EQ(r->Kinder[1]->Name, "d");
}

TEST(GaebBaum, NamensraeumeUndAttribute) {
  auto r = lesenBaum(
      "<g:GAEB xmlns:g=\"urn:g\" xmlns=\"urn:d\" ID=\"1\" x:ID=\"2\"><Item RNoPart='0010'/><q:Z/></g:GAEB>");
  EXPECT_EQ(r->Name, "GAEB");
  EXPECT_EQ(r->NS, "urn:g");
  EXPECT_EQ(r->Attr.size(), 1u);  // no declarations; the later ID wins
  EXPECT_EQ(r->attr("ID"), "2");
  EXPECT_EQ(r->Kinder[0]->NS, "urn:d");
  EXPECT_EQ(r->Kinder[0]->attr("RNoPart"), "0010");
  // The prefix q is bound nowhere and stands in for the namespace itself.
  EXPECT_EQ(r->Kinder[1]->NS, "q");
}

TEST(GaebBaum, TextUndInhalt) {
  auto r = lesenBaum("<a>x<!-- c -->y<b>innen</b>&amp;&auml;&euro;&#x41;&#66;&unbekannt;& z<![CDATA[<roh>]]></a>");
  // The unknown reference and the lone '&' stay as written, and the CDATA text keeps its angle
  // brackets.
  EXPECT_EQ(r->text(), "xy&ä€AB&unbekannt;& z<roh>");
  // The five are x, y, the element b, the text with the references and the CDATA section.
  ASSERT_EQ(r->Inhalt.size(), 5u);  // the comment splits the text into two pieces
  EXPECT_EQ(r->Inhalt[0].Text, "x");
  EXPECT_EQ(r->Inhalt[1].Text, "y");
  EXPECT_EQ(r->Inhalt[2].Kind, r->Kinder[0]);
  EXPECT_EQ(r->Kinder[0]->Elternteil, r.get());
}

TEST(GaebBaum, WertFolgtDemPfad) {
  auto r = lesenBaum("<r><a><b> 1 </b></a><c><b>2</b></c><a><x>3</x></a></r>");
  EXPECT_EQ(r->wert({"a", "b"}), "1");
  EXPECT_EQ(r->wert({"a", "x"}), "");  // only the first a counts
  EXPECT_EQ(r->wert({"q", "b"}), "");
  EXPECT_EQ(r->wert({"a"}), "");  // only child elements
  std::vector<const element*> alle;
  r->alle("b", alle);
  // One b lies under the first a and one under c; alle finds both at any depth.
  ASSERT_EQ(alle.size(), 2u);
  EXPECT_EQ(alle[1]->text(), "2");
}

// Repeated empty paragraphs and repeated br elements shrink to one empty line, and empty lines at
// either end vanish.
TEST(GaebBaum, Fliesstext) {
  struct Fall {
    const char* xml;
    const char* text;
  } faelle[] = {
      {"<t><p>eins</p><p></p><p>zwei</p></t>", "eins\n\nzwei"},
      {"<t><p>eins</p><p/><p/><p/><p>zwei</p></t>", "eins\n\nzwei"},
      {"<t><span>a</span><br/><br/><br/><span>b</span></t>", "a\n\nb"},
      {"<t><table><tr><td>A</td><td> B </td><td>C</td></tr></table></t>", "A B C"},
      {"<t>Zeile\nim   Quelltext\t&nbsp;weiter</t>", "Zeile im Quelltext weiter"},
      {"<t><p>Farbe <TextComplement Kind=\"Bidder\"><ComplCaption>Ton:</ComplCaption></TextComplement> "
       "wählen</p></t>",
       "Farbe Ton: …… wählen"},
      {"<t><TextComplement><ComplBody><span>rot</span></ComplBody><ComplTail>RAL</ComplTail></TextComplement></t>",
       "rot RAL"},
      {"<t><p>Bild<Image>x</Image><attachment>y</attachment></p><h1>Titel</h1><li>Punkt</li></t>",
       "Bild\nTitel\nPunkt"},
      {"<t><br/><p>  </p>\n<p>a</p></t>", "a"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(fliesstext(lesenBaum(f.xml).get()), f.text) << f.xml;
  EXPECT_EQ(fliesstext(nullptr), "");
}

// Entities declared in a document type declaration are never expanded and
// nothing is fetched: the references stay text as written, so what is read
// never outgrows the file itself.
TEST(GaebBaum, DeklarierteEntitaetenBleibenText) {
  std::string lol =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  // Each level names the one before ten times, so lol9 would stand for 10^9 copies of "lol" if it
  // were expanded.
  for (int i = 2; i <= 9; i++) {
    lol += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; j++) lol += "&lol" + std::to_string(i - 1) + ";";
    lol += "\">\n";
  }
  lol += "]>\n<lolz>&lol9;</lolz>";
  auto r = lesenBaum(lol);
  EXPECT_EQ(r->text(), "&lol9;");

  // Here the entities point outside the file, and one is used inside the declaration itself. The
  // '>' of each entity lies within the brackets and must not end the skip early.
  auto x = lesenBaum(
      "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\"> <!ENTITY % p SYSTEM \"http://127.0.0.1:9/x\"> %p;]>"
      "<r>&xxe;</r>");
  EXPECT_EQ(x->text(), "&xxe;");
}

}  // namespace
}  // namespace kh::gaeb
