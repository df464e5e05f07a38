#pragma once
// Small GAEB files for the tests of the reader, the writer and the store,
// and the two certification files of the shared test data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/strings.h"
#include "gaeb/gaeb.h"
#include "testutil/testutil.h"

namespace kh::gaeb::testbasis {

// A whole file around the content of BoQBody; `award` goes between DP and
// BoQ (AwardInfo, OWN, CTR ...), `info` into BoQInfo.
inline std::string datei(const std::string& body, const std::string& award = "", const std::string& info = "",
                         const std::string& dp = "<DP>83</DP>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GAEB xmlns=\"http://www.gaeb.de/GAEB_DA_XML/DA83/3.3\">"
         "<GAEBInfo><Version>3.3</Version><ProgSystem>AVA-System</ProgSystem><ProgName>AVA</ProgName></GAEBInfo>"
         "<PrjInfo><NamePrj>Neubau</NamePrj><LblPrj>Neubau Kita</LblPrj><Cur>EUR</Cur></PrjInfo><Award>" +
         dp + award + "<BoQ ID=\"B1\"><BoQInfo><Name>LV1</Name>" + info + "</BoQInfo><BoQBody>" + body +
         "</BoQBody></BoQ></Award></GAEB>";
}

// One item with the given inner elements (Qty, QU, UP ...) and short text.
inline std::string item(const std::string& rno, const std::string& inner, const std::string& kurz = "Position",
                        const std::string& id = "") {
  return "<Item" + (id.empty() ? "" : " ID=\"" + id + "\"") + " RNoPart=\"" + rno + "\">" + inner +
         "<Description><CompleteText><OutlineText><OutlTxt><TextOutlTxt><span>" + kurz +
         "</span></TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description></Item>";
}

// A bill of the cases the certification of the construction phases names,
// as a client's X83 would bring them: normal, contingency and index items,
// an image in a long text, the largest quantity, a base position and its
// alternative, the section 002.000 with item 0000, a markup item on the two
// items before it, a short text of 9 lines, two bidder complements, a lead
// description with two sub-descriptions, the largest ordinal numbers with
// and without index, a note at the end, and outline levels with their
// alignment.
inline std::string bauausfuehrungX83() {
  auto pos = [](const std::string& rno, const std::string& inner, const std::string& kurz,
                const std::string& lang = "", const std::string& idx = "") {
    return "<Item ID=\"I" + rno + idx + "\" RNoPart=\"" + rno + "\"" +
           (idx.empty() ? "" : " RNoIndex=\"" + idx + "\"") + ">" + inner + "<Description><CompleteText>" +
           (lang.empty() ? "" : "<DetailTxt><Text>" + lang + "</Text></DetailTxt>") +
           "<OutlineText><OutlTxt><TextOutlTxt><p><span>" + kurz +
           "</span></p></TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description></Item>";
  };
  auto ctgy = [](const std::string& id, const std::string& rno, const std::string& lbl, const std::string& inner) {
    return "<BoQCtgy ID=\"" + id + "\" RNoPart=\"" + rno + "\"><LblTx><p><span>" + lbl + "</span></p></LblTx>" +
           inner + "</BoQCtgy>";
  };
  std::string kurz9;
  // Nine lines of 25 characters and a last one of 26: 234 with the blanks
  // that join them.
  for (int i = 1; i <= 9; i++)
    kurz9 += (i > 1 ? "<br/>" : "") + std::string("Kurztextzeile ") + char('0' + i) + (i < 9 ? ": Mauerbau" : ": Mauerbaus");
  const std::string t001 = ctgy(
      "C1", "001", "Rohbau",
      "<BoQBody>" +
          ctgy("C11", "001", "Erdarbeiten",
               "<BoQBody><Itemlist>" + pos("0010", "<Qty>100.000</Qty><QU>m3</QU>", "Boden ausheben") +
                   pos("0010", "<Provis>WithTotal</Provis><Qty>10.000</Qty><QU>m3</QU>", "Boden Bedarf numerisch", "",
                       "1") +
                   pos("0010", "<Provis>WithTotal</Provis><Qty>20.000</Qty><QU>m3</QU>", "Boden Bedarf alpha", "",
                       "A") +
                   "</Itemlist></BoQBody>") +
          ctgy("C12", "002", "Mauerwerk",
               "<BoQBody><Itemlist>" +
                   pos("0010", "<Qty>5.000</Qty><QU>m2</QU>", "Wand mit Skizze",
                       "<p><span>Ausführung nach Skizze:</span></p><p><Image Name=\"skizze.png\" "
                       "Type=\"image/png\">iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==</Image></p>"
                       "<p><span style=\"font-weight:bold\">fett</span></p>") +
                   pos("0030", "<Qty>12345678.012</Qty><QU>kg</QU>", "Größte Menge") +
                   pos("0040", "<ALNGroupNo>1</ALNGroupNo><ALNSerNo>0</ALNSerNo><Qty>10.000</Qty><QU>m2</QU>",
                       "Grundposition Kalksandstein") +
                   pos("0050", "<ALNGroupNo>1</ALNGroupNo><ALNSerNo>1</ALNSerNo><Qty>10.000</Qty><QU>m2</QU>",
                       "Alternativposition Ziegel") +
                   "</Itemlist></BoQBody>") +
          "</BoQBody>");
  const std::string t002 = ctgy(
      "C2", "002", "Ausbau",
      "<BoQBody>" +
          ctgy("C20", "000", "Titel 000",
               "<BoQBody><Itemlist>" + pos("0000", "<Qty>1.000</Qty><QU>St</QU>", "Position 0000") +
                   "</Itemlist></BoQBody>") +
          ctgy("C21", "001", "Zuschläge",
               "<BoQBody><Itemlist>" + pos("0010", "<Qty>50000.000</Qty><QU>St</QU>", "Dübel") +
                   pos("0020", "<Qty>400000.000</Qty><QU>St</QU>", "Schrauben") +
                   "<MarkupItem ID=\"M0030\" RNoPart=\"0030\"><MarkupType>IdentAsMark</MarkupType><Description>"
                   "<CompleteText><OutlineText><OutlTxt><TextOutlTxt><p><span>Zuschlag auf 0010 und 0020</span></p>"
                   "</TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description></MarkupItem>" +
                   pos("0040", "<Qty>3.000</Qty><QU>m</QU>", kurz9,
                       "<p><span>Langtext eins</span></p><p><span>Langtext zwei</span></p><p><span>Langtext "
                       "drei</span></p>") +
                   "</Itemlist></BoQBody>") +
          ctgy("C22", "002", "Ergänzungen",
               "<BoQBody><Itemlist>" +
                   pos("0020", "<Qty>2.000</Qty><QU>St</QU>", "Fenster nach Wahl",
                       "<p><span>Fabrikat: </span><TextComplement Kind=\"Bidder\" MarkLbl=\"1\"><ComplBody/>"
                       "</TextComplement></p><p><span>Typ: </span><TextComplement Kind=\"Bidder\" MarkLbl=\"2\">"
                       "<ComplBody/></TextComplement></p>") +
                   "</Itemlist></BoQBody>") +
          ctgy("C23", "003", "Leitbeschreibung",
               "<BoQBody><Itemlist><Item ID=\"L0010\" RNoPart=\"0010\"><Qty>30.000</Qty><QU>m2</QU><Description>"
               "<CompleteText><OutlineText><OutlTxt><TextOutlTxt><p><span>Putz, Leitbeschreibung</span></p>"
               "</TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description>"
               "<SubDescr><SubDNo>1</SubDNo><Qty>12.500</Qty><Description><CompleteText><OutlineText><OutlTxt>"
               "<TextOutlTxt><p><span>Innenputz</span></p></TextOutlTxt></OutlTxt></OutlineText></CompleteText>"
               "</Description></SubDescr>"
               "<SubDescr><SubDNo>2</SubDNo><Qty>17.500</Qty><Description><CompleteText><DetailTxt><Text><p><span>"
               "Außen, zweilagig</span></p></Text></DetailTxt><OutlineText><OutlTxt><TextOutlTxt><p><span>"
               "Außenputz</span></p></TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description></SubDescr>"
               "</Item></Itemlist></BoQBody>") +
          "</BoQBody>");
  const std::string t999 = ctgy(
      "C9", "999", "Größter Titel",
      "<BoQBody>" +
          ctgy("C99", "999", "Größter Untertitel",
               "<BoQBody><Itemlist>" + pos("9999", "<Qty>1.000</Qty><QU>St</QU>", "Größte OZ") +
                   pos("9999", "<Qty>1.000</Qty><QU>St</QU>", "Größte OZ mit Index", "", "z") +
                   "</Itemlist></BoQBody>") +
          "</BoQBody>");
  const std::string hinweis =
      "<Remark ID=\"R1\"><Description><CompleteText><DetailTxt><Text><p><span>Hinweis am Ende des LV</span></p>"
      "</Text></DetailTxt></CompleteText></Description></Remark>";
  const std::string info =
      "<LblBoQ>Bauausführung</LblBoQ>"
      "<BoQBkdn><Type>BoQLevel</Type><LblBoQBkdn>Titel</LblBoQBkdn><Length>3</Length><Num>Yes</Num>"
      "<Alignment>right</Alignment></BoQBkdn>"
      "<BoQBkdn><Type>BoQLevel</Type><LblBoQBkdn>Untertitel</LblBoQBkdn><Length>3</Length><Num>Yes</Num>"
      "<Alignment>right</Alignment></BoQBkdn>"
      "<BoQBkdn><Type>Item</Type><Length>4</Length><Num>Yes</Num><Alignment>right</Alignment></BoQBkdn>"
      "<BoQBkdn><Type>Index</Type><Length>1</Length><Num>No</Num><Alignment>left</Alignment></BoQBkdn>";
  // A construction site and a BoQInfo element the reader does not use, to be
  // written back as they came.
  return datei(t001 + t002 + t999 + hinweis, "<CnstSite><CnstSiteName>Baufeld Nord</CnstSiteName></CnstSite>",
               info + "<NoUPComps>2</NoUPComps>");
}

// The element paths (local names from the root, namespaces dropped) that
// the input has more often than the output, as "path count" lines, leaving
// out every path through one of the names in `ohne` (what the phase does
// not carry by definition); empty when the output has every element of the
// input. Read by Python's xml.etree, a reader of its own.
inline std::string fehlendePfade(const std::string& eingabe, const std::string& ausgabe,
                                 const std::string& ohne, const std::filesystem::path& dir) {
  testutil::writeFile((dir / "ein.xml").string(), eingabe);
  testutil::writeFile((dir / "aus.xml").string(), ausgabe);
  testutil::writeFile((dir / "pfade.py").string(),
                      "import sys, collections, xml.etree.ElementTree as E\n"
                      "def pfade(f):\n"
                      "  c = collections.Counter()\n"
                      "  def geh(e, p):\n"
                      "    p = p + '/' + e.tag.split('}')[-1]\n"
                      "    c[p] += 1\n"
                      "    for k in e: geh(k, p)\n"
                      "  geh(E.parse(f).getroot(), '')\n"
                      "  return c\n"
                      "ohne = set(sys.argv[3].split())\n"
                      "a, b = pfade(sys.argv[1]), pfade(sys.argv[2])\n"
                      "for p, n in sorted(a.items()):\n"
                      "  if ohne & set(p.split('/')): continue\n"
                      "  if b[p] < n: print(p, n, b[p])\n");
  const std::string aus = (dir / "fehlend.txt").string();
  const std::string cmd = "python3 '" + (dir / "pfade.py").string() + "' '" + (dir / "ein.xml").string() + "' '" +
                          (dir / "aus.xml").string() + "' '" + ohne + "' > '" + aus + "'";
  if (std::system(cmd.c_str()) != 0) return "python3 fehlgeschlagen";
  return testutil::readFile(aus);
}

// The certification files X81 and X82 of the shared test data, read where
// they lie (never copied).
inline std::vector<std::filesystem::path> beispielDateien() {
  std::vector<std::filesystem::path> out;
  for (auto dir : {testutil::sourceDir() / "../../shared/data/gaeb", testutil::sourceDir() / "../shared/data/gaeb",
                   std::filesystem::path("/work/shared/data/gaeb")}) {
    if (!std::filesystem::exists(dir / "texterstellung-2021.x81")) continue;
    out.push_back(dir / "texterstellung-2021.x81");
    out.push_back(dir / "texterstellung-2021.x82");
    break;
  }
  return out;
}

// The exit code of a shell command, its output discarded.
inline int befehl(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// What a file of a phase carries back to a reader.
struct phasenInhalt {
  bool texte, preise, bieter, hinweise, offen;
};

inline phasenInhalt inhaltDer(const std::string& phase) {
  if (phase == "84") return {false, true, true, false, false};
  if (phase == "83") return {true, false, false, true, true};
  // a bill of quantities carries no prices, but every quantity
  if (phase == "81") return {true, false, false, true, false};
  return {true, true, false, true, false};
}

inline std::string ohneLeerzeilen(const std::string& s) {
  std::vector<std::string> z;
  for (const std::string& l : split(s, '\n'))
    if (!trim(l).empty()) z.push_back(trim(l));
  return join(z, "\n");
}

// Two trees alike as far as a file of the phase carries them: structure
// and identifiers always, texts, quantities, prices and bidder answers
// where the phase writes them.
inline void knotenVergleichen(const std::vector<Knoten>& a, const std::vector<Knoten>& b, const phasenInhalt& p,
                       const std::string& wo) {
  std::vector<const Knoten*> x, y;
  for (const Knoten& k : a)
    if (p.hinweise || k.Art != "hinweis") x.push_back(&k);
  for (const Knoten& k : b) y.push_back(&k);
  ASSERT_EQ(x.size(), y.size()) << wo;
  for (size_t i = 0; i < x.size(); i++) {
    const Knoten &k = *x[i], &l = *y[i];
    std::string w = wo + " " + k.Art + " " + k.OZ;
    EXPECT_EQ(k.Art, l.Art) << w;
    EXPECT_EQ(k.ID, l.ID) << w;
    EXPECT_EQ(k.RNoPart, l.RNoPart) << w;
    EXPECT_EQ(k.OZ, l.OZ) << w;
    if (k.Art != "position") {
      if (k.Art == "bereich") {
        if (p.texte) EXPECT_EQ(ohneLeerzeilen(k.Kurztext), l.Kurztext) << w;
        knotenVergleichen(k.Kinder, l.Kinder, p, w);
      } else if (p.texte) {
        EXPECT_EQ(ohneLeerzeilen(k.Langtext), l.Langtext) << w;
      }
      continue;
    }
    if (p.texte) {
      EXPECT_EQ(ohneLeerzeilen(k.Langtext), l.Langtext) << w;
      EXPECT_EQ(trim(k.Kurztext), l.Kurztext) << w;
      EXPECT_EQ(k.Einheit, l.Einheit) << w;
      EXPECT_EQ(k.Bedarf, l.Bedarf) << w;
      EXPECT_EQ(k.Pauschal, l.Pauschal) << w;
    }
    if (p.offen) EXPECT_EQ(k.MengeOffen, l.MengeOffen) << w;
    if (!p.bieter && (!k.MengeOffen || p.preise)) EXPECT_EQ(dez(3, k.Menge), dez(3, l.Menge)) << w;
    if (p.preise) {
      EXPECT_EQ(dez(2, k.EP), dez(2, l.EP)) << w;
      // An alternative goes out with its unit price only.
      if (!k.Alternative) EXPECT_EQ(dez(2, k.GP), dez(2, l.GP)) << w;
    }
    if (p.bieter) {
      ASSERT_EQ(k.Bieter.size(), l.Bieter.size()) << w;
      for (size_t j = 0; j < k.Bieter.size(); j++) {
        EXPECT_EQ(k.Bieter[j].Marke, l.Bieter[j].Marke) << w;
        EXPECT_EQ(k.Bieter[j].Text, l.Bieter[j].Text) << w;
      }
    }
  }
}

}  // namespace kh::gaeb::testbasis
