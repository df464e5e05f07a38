/*
 * Builds small bills of quantities as strings, passes them to Lesen and compares the resulting
 * Dokument, or the text of the exception, with literal values. The test base's datei wraps a body,
 * with optional award, bill and phase fragments, into a whole file, and item writes one position.
 * Tests that need another variant edit the finished string by exact match, so they depend on the
 * literal wording the helpers produce. The last test reads sample files from disk instead.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "gaeb/gaeb_testbasis.h"
#include "gaeb/lesen.h"

namespace kh::gaeb {
namespace {

using testbasis::datei;
using testbasis::item;

// Turns the outcome into a string, so that one comparison covers both the failure and its wording.
// Input that reads gives the marker text, which matches no expected message; an exception of
// another type passes through and fails the test.
std::string lesenFehler(std::string_view daten) {
  try {
    Lesen(daten);
  } catch (const Invalid& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

// One entry is the least a bill needs, since a bill without positions is rejected.
const std::string kEinItem = "<Itemlist>" + item("0010", "<Qty>1</Qty>") + "</Itemlist>";

TEST(GaebLesen, GroesseBis64MiB) {
  std::string d = datei(kEinItem);
  // Blanks after the root element are legal in XML, so padding changes the size and nothing else:
  // exactly 64 MiB must read, one byte more must not.
  d.resize(kMaxDateiGroesse, ' ');
  EXPECT_NO_THROW(Lesen(d));
  d.push_back(' ');
  EXPECT_EQ(lesenFehler(d), "die Datei ist zu groß (höchstens 64 MB)");
}

TEST(GaebLesen, WeistFremdeFormateAb) {
  const std::string alt =
      "die Datei ist kein GAEB DA XML. Ältere Formate (GAEB 90 / GAEB 2000, Endungen .d8x/.p8x) bitte im "
      "AVA-Programm als GAEB DA XML 3.x (.x8x) ausgeben";
  const std::string v2 =
      "GAEB DA XML 2.x (deutsche Elementnamen) wird nicht unterstützt - bitte als GAEB DA XML 3.2 oder 3.3 ausgeben";
  // A supported version, so that a row gets past the version check and fails at the element it is
  // about. In the row with Vergabe the German element name outweighs the declared 3.3.
  const std::string info = "<GAEBInfo><Version>3.3</Version></GAEBInfo>";
  // The UTF-16 row passes its length of 12 because it contains zero bytes, at the first of which a
  // plain literal would end. It and the cut-off byte order mark get the message about older
  // formats, blank input the general one.
  struct Fall {
    std::string daten, fehler;
  } faelle[] = {
      {"00Projekt                                                                  01\r\n", alt},
      {std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), alt},
      {"\xEF\xBB", alt},
      {"<Vergabe/>", kKeineGaebDatei},
      {"<GAEB><Vergabe/>" + info + "<Award><BoQ/></Award></GAEB>", v2},
      {"<GAEB><PrjInfo/></GAEB>", v2},
      {"<GAEB><GAEBInfo><Version>2.1</Version></GAEBInfo><Award/></GAEB>",
       "GAEB DA XML 2.1 wird nicht unterstützt - bitte als Version 3.2 oder 3.3 ausgeben"},
      {"<GAEB>" + info + "<QtyDeterm/></GAEB>",
       "die Datei ist eine Mengenermittlung (X31) - eingelesen werden Leistungsverzeichnisse (X81 bis X86)"},
      {"<GAEB>" + info + "<Order/></GAEB>",
       "die Datei ist ein Handelsdokument (X93 bis X97) - eingelesen werden Leistungsverzeichnisse (X81 bis X86)"},
      {"<GAEB>" + info + "</GAEB>", "die Datei enthält kein Leistungsverzeichnis (Element Award fehlt)"},
      {"<GAEB>" + info + "<Award><DP>83</DP></Award></GAEB>",
       "die Datei enthält kein Leistungsverzeichnis (Element BoQ fehlt)"},
      {datei("<Itemlist><Remark><Description/></Remark></Itemlist>"),
       "das Leistungsverzeichnis enthält keine Positionen"},
      {"   \n", kKeineGaebDatei},
  };
  for (const Fall& f : faelle) EXPECT_EQ(lesenFehler(f.daten), f.fehler) << f.daten;
  // A byte order mark before the declaration reads; a missing version too.
  EXPECT_NO_THROW(Lesen("\xEF\xBB\xBF" + datei(kEinItem)));
  std::string ohneVersion = datei(kEinItem);
  ohneVersion.replace(ohneVersion.find("<Version>3.3</Version>"), 22, "");
  EXPECT_EQ(Lesen(ohneVersion).Version, "");
}

TEST(GaebLesen, PhaseProgrammUndKopf) {
  // The phase is stored without the X.
  Dokument d = Lesen(datei(kEinItem, "", "", "<DP>X84</DP>"));
  EXPECT_EQ(d.Phase, "84");
  EXPECT_EQ(Lesen(datei(kEinItem, "", "", "")).Phase, "83");  // from the namespace …/DA83/3.3
  std::string ohneNS = datei(kEinItem, "", "", "");
  size_t ns = ohneNS.find(" xmlns=");
  // The search starts at ns + 8, just behind the opening quote, and so finds the closing one; the
  // whole attribute goes.
  ohneNS.erase(ns, ohneNS.find('"', ns + 8) + 1 - ns);
  // With neither source the phase stays empty and the file still reads.
  EXPECT_EQ(Lesen(ohneNS).Phase, "");

  // If one name begins with the other, the longer stands alone; otherwise both are joined with a
  // blank. An empty name leaves no stray blank.
  struct Fall {
    const char *system, *prog, *programm;
  } faelle[] = {{"AVA-System 2", "AVA", "AVA-System 2"},
                {"AVA", "AVA-Pro 7", "AVA-Pro 7"},
                {"BVBS", "Kalk", "BVBS Kalk"},
                {"", "Kalk", "Kalk"}};
  for (const Fall& f : faelle) {
    std::string x = datei(kEinItem);
    // 59 is the length of the helper's two elements. If their wording changes, find returns npos
    // and replace throws, so the rows can't silently test the default names.
    x.replace(x.find("<ProgSystem>AVA-System</ProgSystem><ProgName>AVA</ProgName>"), 59,
              std::string("<ProgSystem>") + f.system + "</ProgSystem><ProgName>" + f.prog + "</ProgName>");
    EXPECT_EQ(Lesen(x).Programm, f.programm) << f.system << "/" << f.prog;
  }

  std::string award =
      "<AwardInfo><BoQID>LV-7</BoQID><Cur>CHF</Cur><ContrNo>V-1</ContrNo></AwardInfo>"
      "<OWN><Address><Name1>Stadt</Name1><Street>Markt 1</Street><PCode>10115</PCode><City>Berlin</City>"
      "<Country>DE</Country><VATID>DE1</VATID></Address><AwardNo>V-2026-1</AwardNo></OWN>"
      "<CTR><Address><Name1>Bau GmbH</Name1></Address></CTR>"
      "<CnstSite><Address><Name1>Kita</Name1><Street> Weg 2 </Street><PCode>10117</PCode></Address></CnstSite>";
  // The first level's length is the leading 3 of "3 Stellen". The second has no digits and no Num,
  // which must give 0 and true.
  std::string info =
      "<LblBoQ>Rohbau</LblBoQ><Date>2026-03-01</Date><BoQBkdn><Type>BoQLevel</Type><LblBoQBkdn>Los</LblBoQBkdn>"
      "<Length>3 Stellen</Length><Num>no</Num></BoQBkdn><BoQBkdn><Type>Item</Type><Length>x</Length></BoQBkdn>";
  d = Lesen(datei(kEinItem, award, info));
  EXPECT_EQ(d.Version, "3.3");
  EXPECT_EQ(d.Projekt, "Neubau");
  EXPECT_EQ(d.ProjektBz, "Neubau Kita");
  EXPECT_EQ(d.Waehrung, "CHF");
  EXPECT_EQ(d.BoQID, "LV-7");
  EXPECT_EQ(d.BoQXMLID, "B1");
  EXPECT_EQ(d.Vertragsnr, "V-1");
  EXPECT_EQ(d.Auftraggeber.Ort, "Berlin");
  EXPECT_EQ(d.Auftraggeber.UStID, "DE1");
  EXPECT_EQ(d.Vergabenummer, "V-2026-1");
  EXPECT_EQ(d.Bieter.Name1, "Bau GmbH");
  // Name, trimmed street and post code form one line; the missing town leaves no dangling
  // separator.
  EXPECT_EQ(d.Baustelle, "Kita, Weg 2, 10117");
  EXPECT_EQ(d.LVName, "LV1");
  EXPECT_EQ(d.LVBez, "Rohbau");
  EXPECT_EQ(d.Datum, "2026-03-01");
  ASSERT_EQ(d.Gliederung.size(), 2u);
  EXPECT_EQ(d.Gliederung[0].Typ, "BoQLevel");
  EXPECT_EQ(d.Gliederung[0].Label, "Los");
  EXPECT_EQ(d.Gliederung[0].Laenge, 3);
  EXPECT_FALSE(d.Gliederung[0].Num);
  EXPECT_EQ(d.Gliederung[1].Laenge, 0);
  EXPECT_TRUE(d.Gliederung[1].Num);
}

TEST(GaebLesen, Positionswerte) {
  std::string liste = "<Itemlist>" + item("0010", "<Qty>4</Qty><QU>m2</QU><UP>12,50</UP>") +
                      item("0020", "<Qty>4</Qty><QtyTBD>yes</QtyTBD><UP>12.50</UP>") +
                      item("0030", "<Qty>4</Qty><UP>12.50</UP><IT>49.99</IT>") +
                      item("0040", "<Qty>4</Qty><UP>0</UP><Provis>withTotal</Provis>") +
                      item("0050", "<Qty>x</Qty><UP>kein</UP><Provis>WithoutTotal</Provis><LumpSumItem>YES</LumpSumItem>"
                                   "<ALNSerNo>1</ALNSerNo>") +
                      item("0060", "<ALNGroupNo>1</ALNGroupNo>") +
                      item("0070", "<ALNGroupNo>1</ALNGroupNo><ALNSerNo>2</ALNSerNo>") +
                      "<MarkupItem RNoPart=\"0080\"><Markup>5,5</Markup></MarkupItem></Itemlist>";
  Dokument d = Lesen(datei(liste));
  auto p = d.Positionen();
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p[0]->GP, 50);
  EXPECT_TRUE(p[0]->HatEP);
  EXPECT_EQ(p[0]->Einheit, "m2");
  EXPECT_TRUE(p[1]->MengeOffen);
  // An open quantity gives no amount, although quantity and price are there.
  EXPECT_EQ(p[1]->GP, 0);
  // The total stated in the file wins over 4 × 12.50 = 50.
  EXPECT_EQ(p[2]->GP, 49.99);
  // A price of zero is still a price, unlike the unreadable one of the next item.
  EXPECT_TRUE(p[3]->HatEP);
  EXPECT_EQ(p[3]->GP, 0);
  // withTotal counts towards the sum like a normal position, so nothing is stored;
  // Knoten::Summenwirksam tests for WithoutTotal.
  EXPECT_EQ(p[3]->Bedarf, "");
  EXPECT_EQ(p[4]->Menge, 0);
  EXPECT_FALSE(p[4]->HatEP);
  EXPECT_EQ(p[4]->Bedarf, "WithoutTotal");
  EXPECT_TRUE(p[4]->Pauschal);
  EXPECT_FALSE(p[4]->Alternative);  // a serial number without group marks nothing
  EXPECT_EQ(p[4]->AltNr, "");
  // A group without a serial number doesn't make the item an alternative, so it stays in the sum.
  EXPECT_EQ(p[5]->AltGruppe, "1");
  EXPECT_FALSE(p[5]->Alternative);
  EXPECT_TRUE(p[6]->Alternative);
  EXPECT_EQ(p[6]->AltNr, "2");
  EXPECT_EQ(p[7]->Art, "zuschlag");
  EXPECT_EQ(p[7]->Zuschlag, 5.5);
  EXPECT_EQ(p[7]->OZ, "0080");
  // A bill of nothing but markup items reads.
  EXPECT_NO_THROW(Lesen(datei("<Itemlist><MarkupItem RNoPart=\"1\"/></Itemlist>")));
}

TEST(GaebLesen, OrdnungszahlenUndBereiche) {
  std::string body =
      "<Remark ID=\"R1\"><Description><CompleteText><DetailTxt><Text><p>Vorbemerkung</p><p>zwei</p></Text>"
      "</DetailTxt></CompleteText></Description></Remark>"
      "<BoQCtgy ID=\"C1\" RNoPart=\"1\"><LblTx><p>Rohbau</p><p>Teil A</p></LblTx><BoQBody>"
      "<BoQCtgy RNoPart=\"2\"><BoQBody><BoQCtgy RNoPart=\"3\"><BoQBody><Itemlist>" +
      item("10", "", "Tief") +
      "</Itemlist></BoQBody></BoQCtgy></BoQBody></BoQCtgy>"
      "<BoQCtgy><BoQBody><Itemlist>" +
      item("20", "") + "</Itemlist></BoQBody></BoQCtgy></BoQBody><Itemlist>" + item("30", "", "Daneben") +
      "</Itemlist></BoQCtgy>";
  // The 12 characters of the attribute are replaced by themselves plus an index, which must become
  // a part of its own in the item number.
  body.replace(body.find("RNoPart=\"30\""), 12, "RNoPart=\"30\" RNoIndex=\"A\"");
  Dokument d = Lesen(datei(body));
  ASSERT_EQ(d.Knoten.size(), 2u);
  EXPECT_EQ(d.Knoten[0].Art, "hinweis");
  // Without an outline text the first paragraph serves as the short text, while the long text
  // keeps both lines.
  EXPECT_EQ(d.Knoten[0].Kurztext, "Vorbemerkung");
  EXPECT_EQ(d.Knoten[0].Langtext, "Vorbemerkung\nzwei");
  EXPECT_EQ(d.Knoten[0].OZ, "");
  const Knoten& c1 = d.Knoten[1];
  EXPECT_EQ(c1.Kurztext, "Rohbau\nTeil A");
  EXPECT_EQ(c1.OZ, "1");
  ASSERT_EQ(c1.Kinder.size(), 3u);  // the body's two categories, then the item list beside it
  auto p = d.Positionen();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0]->OZ, "1.2.3.10");
  EXPECT_EQ(p[1]->OZ, "1.20");  // a category without RNoPart adds no level
  EXPECT_EQ(p[2]->OZ, "1.30.A");
  EXPECT_EQ(p[2]->Kurztext, "Daneben");
}

TEST(GaebLesen, KurztextUndBieterangaben) {
  std::string hundert(100, 'x');
  std::string achtzig;
  for (int i = 0; i < 16; i++) achtzig += "wort ";  // 80 characters
  std::string body =
      "<Itemlist><Item RNoPart=\"1\"><Description><CompleteText><DetailTxt><Text><p>" + hundert +
      "</p><p>Fabrikat: <TextComplement Kind=\"bidder\" MarkLbl=\"60\" ID=\"T1\"><ComplBody><span>X</span><br/>"
      "<span>Y</span></ComplBody></TextComplement></p><p>" +
      achtzig +
      "<TextComplement Kind=\"Bidder\" MarkLbl=\"61\"><ComplBody/></TextComplement></p>"
      "<p>frei <TextComplement Kind=\"Owner\"><ComplBody>o</ComplBody></TextComplement></p>"
      "<p><TextComplement Kind=\"Bidder\" MarkLbl=\"62\"><ComplCaption>Farbe?</ComplCaption></TextComplement></p>"
      "</Text></DetailTxt></CompleteText></Description></Item></Itemlist>";
  Dokument d = Lesen(datei(body));
  const Knoten& k = d.Knoten[0];
  EXPECT_EQ(k.Kurztext, std::string(69, 'x') + "…");
  // The kind is compared without regard to case. The owner's entry isn't listed here, but its text
  // stays in the long text.
  ASSERT_EQ(k.Bieter.size(), 3u);
  EXPECT_EQ(k.Bieter[0].Marke, "60");
  EXPECT_EQ(k.Bieter[0].ID, "T1");
  // The question is the text ahead of the entry in its own paragraph.
  EXPECT_EQ(k.Bieter[0].Frage, "Fabrikat:");
  EXPECT_EQ(k.Bieter[0].Text, "X\nY");
  // Of the 80 characters the last is a blank and falls away; the 59 before it start at index 20
  // and make 60 with the ellipsis.
  std::string letzte = achtzig.substr(80 - 1 - 59, 59);  // blanks collapsed, the trailing one trimmed
  EXPECT_EQ(k.Bieter[1].Frage, "…" + letzte);
  EXPECT_EQ(k.Bieter[1].Text, "");
  // No text precedes this entry, so its caption is the question.
  EXPECT_EQ(k.Bieter[2].Frage, "Farbe?");
  EXPECT_NE(k.Langtext.find("Fabrikat: X\nY"), std::string::npos) << k.Langtext;
  EXPECT_NE(k.Langtext.find("frei o"), std::string::npos);
}

TEST(GaebLesen, Pruefdateien) {
  auto dateien = testbasis::beispielDateien();
  // Stops here if the samples are missing; with an empty list the loop below would pass without
  // checking anything.
  ASSERT_EQ(dateien.size(), 2u) << "GAEB-Prüfdateien fehlen (/work/shared/data/gaeb)";
  for (const auto& f : dateien) {
    Dokument d = Lesen(testutil::readFile(f));
    EXPECT_EQ(d.Version, "3.3");
    EXPECT_EQ(d.Phase, f.extension() == ".x81" ? "81" : "82");
    EXPECT_EQ(d.ProjektBz, "GAEB Prüfdatei GAEB DA XML 3.3 - Texterstellung V 11 06 2021");
    EXPECT_EQ(d.BoQXMLID, f.extension() == ".x81" ? "ID1141AD80" : "ID1141B560");
    ASSERT_EQ(d.Gliederung.size(), 3u);
    EXPECT_EQ(d.Gliederung[2].Typ, "Item");
    auto p = d.Positionen();
    EXPECT_EQ(p.size(), 18u);
    EXPECT_EQ(p[0]->OZ, "01.01.0010");
    EXPECT_EQ(p[0]->Kurztext, "Baustelleneinrichtung einrichten, vorhalten, räumen");
    EXPECT_EQ(p[0]->Einheit, "psch");
    EXPECT_TRUE(p[0]->Langtext.starts_with("Baustelleneinrichtung für sämtliche, in der Leistungsbeschreibung\n"));
    size_t bieter = 0;
    for (const Knoten* k : p) bieter += k->Bieter.size();
    EXPECT_EQ(bieter, 2u);
  }
}

}  // namespace
}  // namespace kh::gaeb
