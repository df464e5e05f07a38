/*
 * Checks the GAEB XML writer by comparing its text output with expected pieces, and by reading
 * that output back. One hand-built document serves the tests of element order, phase choice and
 * quantities; smaller ones isolate identifiers, texts, structure and prices. Two helpers reduce a
 * written file to its tag sequence or to unindented lines, so that expectations do not depend on
 * nesting depth. The last test sends the examples through each writable phase, external XML
 * parsers and the reader, and compares the trees.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "common/error.h"
#include "common/strings.h"
#include "gaeb/gaeb_testbasis.h"
#include "gaeb/lesen.h"

namespace kh::gaeb {
namespace {

// One document that makes the phases differ: a note, a category, and three positions that are
// priced with an open quantity, priced with a fixed quantity, and not offered. The bidder's
// address stays empty on purpose, because phases 84, 86 and 89 must write the CTR block even then.
// Changing a field here shifts the tag tables below.
Dokument schreibDokument() {
  Dokument d;
  d.Version = "3.3";
  d.Phase = "83";
  d.Projekt = "Neubau";
  d.ProjektBz = "Kita";
  d.Waehrung = "EUR";
  d.BoQID = "LV-7";
  d.BoQXMLID = "B1";
  d.LVName = "LV1";
  d.LVBez = "Rohbau";
  d.Gliederung = {{"BoQLevel", "Abschnitt", 2, true}, {"Item", "", 4, true}};
  d.Auftraggeber.Name1 = "Stadt";
  d.Auftraggeber.Strasse = "Markt 1";
  d.Auftraggeber.PLZ = "10115";
  d.Auftraggeber.Ort = "Berlin";
  d.Vergabenummer = "V-1";
  d.Vertragsnr = "K-9";
  Knoten r;
  r.Art = "hinweis";
  r.ID = "R1";
  r.Kurztext = r.Langtext = "Vorbemerkung";
  Knoten c;
  c.Art = "bereich";
  c.ID = "C1";
  c.RNoPart = "01";
  c.Kurztext = "Rohbau";
  Knoten a;
  a.Art = "position";
  a.ID = "I1";
  a.RNoPart = "0010";
  a.Menge = 5;
  // An open quantity turns the usual rule round: phase 83 writes QtyTBD instead of the 5, while
  // the bid, which otherwise leaves quantities out, writes Qty.
  a.MengeOffen = true;
  a.Einheit = "m2";
  a.EP = 10;
  a.GP = 50;
  a.HatEP = true;
  a.Kurztext = "Mauerwerk";
  a.Langtext = "Mauerwerk\nzweite";
  a.Bieter = {{"60", "", "Fabrikat A", "Fabrikat:"}};
  Knoten b;
  b.Art = "position";
  b.ID = "I2";
  b.RNoPart = "0020";
  b.Menge = 2;
  b.Einheit = "St";
  b.EP = 3;
  b.GP = 6;
  b.HatEP = true;
  b.Kurztext = "Tür";
  Knoten n;
  n.Art = "position";
  n.RNoPart = "0030";
  n.Menge = 1;
  // Without an offer there is no UP and no IT. In phase 84 nothing else is left to write either,
  // so the tag table ends with a bare Item for this position.
  n.NichtAngeboten = true;
  n.Bedarf = "WithTotal";
  n.Pauschal = true;
  n.Kurztext = "Nicht";
  c.Kinder = {a, b, n};
  d.Knoten = {r, c};
  return d;
}

// The start tags of a written file in order.
std::vector<std::string> starttags(const std::string& xml) {
  std::vector<std::string> out;
  // A letter must follow the bracket, so end tags and the XML declaration do not match. Text
  // cannot add false tags, since the writer escapes its angle brackets.
  static const std::regex tag("<([A-Za-z][A-Za-z0-9]*)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// The lines of a written file without their indentation.
std::string flach(const std::string& xml) {
  // With the indentation gone, an expectation can span neighbouring lines joined by a line feed
  // and so prove that two elements follow each other directly.
  std::vector<std::string> z;
  for (const std::string& l : split(xml, '\n')) z.push_back(trim(l));
  return join(z, "\n");
}

// The element order of the phase profiles (no schema of GAEB DA XML can be
// had here, so the order stands in these tables).
TEST(GaebSchreiben, ElementfolgeDerPhasen) {
  const std::string kopf = "GAEB GAEBInfo Version VersDate Date Time ProgSystem ProgName PrjInfo NamePrj LblPrj ";
  // This is a level without a label. Phase 84 drops the labels, so it uses this twice; the other
  // phases use it only for the Item level, whose label is empty.
  const std::string bkdn = "BoQBkdn Type Length Num ";
  struct Fall {
    const char* phase;
    std::string folge;
  } faelle[] = {
      {"84", kopf + "Award DP AwardInfo BoQID Cur CurLbl CTR Address Name1 Street PCode City BoQ BoQInfo Name " +
                 bkdn + bkdn +
                 "Totals Total BoQBody BoQCtgy BoQBody Itemlist "
                 "Item Qty UP IT Description CompleteText DetailTxt TextComplement ComplBody span "
                 "Item UP IT Item Totals Total"},
      {"83", kopf + "Cur CurLbl Award DP AwardInfo BoQID Cur CurLbl OWN Address Name1 Street PCode City AwardNo "
                    "BoQ BoQInfo Name LblBoQ Date OutlCompl BoQBkdn Type LblBoQBkdn Length Num " +
                 bkdn +
                 "BoQBody Remark Description CompleteText DetailTxt Text p span OutlineText OutlTxt TextOutlTxt p "
                 "span BoQCtgy LblTx p span BoQBody Itemlist "
                 "Item QtyTBD QU Description CompleteText DetailTxt Text p span p span OutlineText OutlTxt "
                 "TextOutlTxt p span "
                 "Item Qty QU Description CompleteText OutlineText OutlTxt TextOutlTxt p span "
                 "Item Provis LumpSumItem Qty QU Description CompleteText OutlineText OutlTxt TextOutlTxt p span"},
      {"89", kopf + "Cur CurLbl Award DP AwardInfo BoQID Cur CurLbl ContrNo OWN Address Name1 Street PCode City "
                    "AwardNo CTR Address Name1 Street PCode City "
                    "BoQ BoQInfo Name LblBoQ Date OutlCompl BoQBkdn Type LblBoQBkdn Length Num " +
                 bkdn +
                 "Totals Total BoQBody Remark Description CompleteText DetailTxt Text p span OutlineText OutlTxt "
                 "TextOutlTxt p span BoQCtgy LblTx p span BoQBody Itemlist "
                 "Item Qty QU UP IT Description CompleteText DetailTxt Text p span p span OutlineText OutlTxt "
                 "TextOutlTxt p span "
                 "Item Qty QU UP IT Description CompleteText OutlineText OutlTxt TextOutlTxt p span "
                 "Item Provis LumpSumItem Qty QU Description CompleteText OutlineText OutlTxt TextOutlTxt p span "
                 "Totals Total"},
  };
  // The whole sequence is compared, so an additional, missing or moved element fails. Phase 83 has
  // no Totals because it carries no prices; 84 has them twice, for the whole and for the category,
  // each 50 + 6 = 56.
  for (const Fall& f : faelle) {
    std::string xml = Schreiben(schreibDokument(), f.phase, "3.3");
    EXPECT_EQ(join(starttags(xml), " "), f.folge) << f.phase << "\n"<< xml;
  }
}

TEST(GaebSchreiben, PhaseVersionUndWaehrung) {
  Dokument d = schreibDokument();
  // Case and the leading X of the phase are dropped, and a version other than 3.2 falls back to
  // 3.3, here 3.4 and below the empty one.
  std::string x = Schreiben(d, "x84", "3.4");
  EXPECT_NE(x.find("<DP>84</DP>"), std::string::npos);
  EXPECT_NE(x.find("<GAEB xmlns=\"http://www.gaeb.de/GAEB_DA_XML/DA84/3.3\">"), std::string::npos);
  EXPECT_NE(x.find("<VersDate>2021-05</VersDate>"), std::string::npos);
  EXPECT_NE(Schreiben(d, "84", "").find("<Version>3.3</Version>"), std::string::npos);
  std::string v32 = flach(Schreiben(d, "81", "3.2"));
  EXPECT_NE(v32.find("<Version>3.2</Version>\n<VersDate>2013-10</VersDate>"), std::string::npos) << v32;
  // These phases have no writing profile. The message names the phase after the X is stripped, so
  // X85 is reported as X85 and not XX85, and the empty phase as a plain X.
  for (const char* p : {"X85", "31", "", "8"}) {
    try {
      Schreiben(d, p, "3.3");
      ADD_FAILURE() << p;
    } catch (const Invalid& e) {
      std::string erwartet = std::string("GAEB-Phase X") + (std::string(p) == "X85" ? "85" : p) +
                             " kann nicht geschrieben werden";
      EXPECT_EQ(e.what(), erwartet);
    }
  }
  // The euro sign and an empty currency both become EUR; a currency without a known label uses its
  // code as the label.
  struct Fall {
    const char *waehrung, *code, *label;
  } faelle[] = {{"€", "EUR", "Euro"}, {"", "EUR", "Euro"}, {"CHF", "CHF", "Schweizer Franken"}, {"USD", "USD", "USD"}};
  for (const Fall& f : faelle) {
    d.Waehrung = f.waehrung;
    std::string y = flach(Schreiben(d, "81", "3.3"));
    EXPECT_NE(y.find(std::string("<Cur>") + f.code + "</Cur>\n<CurLbl>" + f.label + "</CurLbl>"),
              std::string::npos)
        << y;
  }
}

TEST(GaebSchreiben, KennungenUndEscapes) {
  Dokument d;
  Knoten k;
  k.Art = "position";
  k.ID = "X";
  k.Kurztext = "a<b & \"c\"\td\v'e'\r";
  Knoten ohne = k;
  ohne.ID = "";
  // Numbers come from one counter shared by all kinds of element, and BoQ draws first: ID_KH_B1,
  // then X is kept, then the duplicate gets ID_KH_I2 and the empty one ID_KH_I3.
  d.Knoten = {k, k, ohne};  // the second X is a duplicate
  std::string x = Schreiben(d, "81", "3.3");
  EXPECT_NE(x.find("<BoQ ID=\"ID_KH_B1\">"), std::string::npos);
  EXPECT_NE(x.find("<Item ID=\"X\">"), std::string::npos);
  EXPECT_NE(x.find("<Item ID=\"ID_KH_I2\">"), std::string::npos);
  EXPECT_NE(x.find("<Item ID=\"ID_KH_I3\">"), std::string::npos);
  // The vertical tab and the carriage return vanish, the tab stays, and the apostrophe needs no
  // escape because attributes are written in double quotes.
  EXPECT_NE(x.find("<p><span>a&lt;b &amp; &quot;c&quot;\td'e'</span></p>"), std::string::npos) << x;

  Dokument c;
  c.BoQXMLID = "";
  Knoten bereich;
  bereich.Art = "bereich";
  bereich.Kinder = {k};
  c.Knoten = {bereich};
  std::string y = Schreiben(c, "81", "3.3");
  // The category is written after BoQ and before its position, so it takes number 2.
  EXPECT_NE(y.find("<BoQCtgy ID=\"ID_KH_C2\">"), std::string::npos) << y;
}

TEST(GaebSchreiben, TexteUndBieterangaben) {
  Dokument d;
  Knoten k;
  k.Art = "position";
  k.ID = "I";
  k.Langtext = "eins\n\nzwei\n\n\ndrei";
  // The second entry holds only blanks: it must still appear, marked as empty, so that its mark 61
  // is not lost.
  k.Bieter = {{"60", "B1", "Zeile 1\n Zeile 2 ", ""}, {"61", "", "  ", ""}};
  d.Knoten = {k};
  // The same document is written twice because the phases complement each other: 86 carries the
  // long text and omits the bidder's entries, 84 does the reverse.
  std::string x = flach(Schreiben(d, "86", "3.3"));
  EXPECT_NE(x.find("<Text>\n"
                   "<p><span>eins</span></p>\n"
                   "<p><span>zwei</span></p>\n"
                   "<p><span>drei</span></p>\n"
                   "</Text>"),
            std::string::npos)
      << x;
  // The position has no short text, yet the element is still written, as an empty one.
  EXPECT_NE(x.find("<TextOutlTxt/>"), std::string::npos);
  std::string b = flach(Schreiben(d, "84", "3.3"));
  EXPECT_NE(b.find("<TextComplement Kind=\"Bidder\" MarkLbl=\"60\" ID=\"B1\">\n"
                   "<ComplBody>\n"
                   "<span>Zeile 1</span>\n"
                   "<br/>\n"
                   "<span>Zeile 2</span>\n"
                   "</ComplBody>"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("<TextComplement Kind=\"Bidder\" MarkLbl=\"61\" Empty=\"Yes\">\n"
                   "<ComplBody>\n"
                   "</ComplBody>"),
            std::string::npos);
}

TEST(GaebSchreiben, StrukturRegeln) {
  // Items beside sub-categories are not written, though they count.
  Dokument d;
  Knoten pos;
  pos.Art = "position";
  pos.RNoPart = "0010";
  pos.GP = 10;
  Knoten unter;
  unter.Art = "bereich";
  unter.RNoPart = "1";
  unter.Kinder = {pos};
  Knoten oben;
  oben.Art = "bereich";
  oben.RNoPart = "01";
  Knoten daneben = pos;
  daneben.RNoPart = "0990";
  oben.Kinder = {unter, daneben};
  d.Knoten = {oben};
  std::string x = flach(Schreiben(d, "82", "3.3"));
  EXPECT_EQ(x.find("RNoPart=\"0990\""), std::string::npos);
  // The outer category adds 10 from its sub-category and 10 from the position beside it, so the
  // total exceeds what the written items show.
  EXPECT_NE(x.find("<Total>20.00</Total>"), std::string::npos);
  // A bill of quantities carries no prices, so no totals either.
  EXPECT_EQ(flach(Schreiben(d, "81", "3.3")).find("<Total>"), std::string::npos);
  // Levels derived from the tree: category depths 2 and 1, items 4.
  EXPECT_NE(x.find("<Type>BoQLevel</Type>\n<Length>2</Length>"), std::string::npos) << x;
  EXPECT_NE(x.find("<Type>BoQLevel</Type>\n<Length>1</Length>"), std::string::npos);
  EXPECT_NE(x.find("<Type>Item</Type>\n<Length>4</Length>"), std::string::npos);

  Dokument z;
  Knoten zu;
  zu.Art = "zuschlag";
  z.Knoten = {zu};
  std::string y = flach(Schreiben(z, "81", "3.3"));
  // A list without categories goes straight into an Itemlist. The item number is empty, so no
  // RNoPart appears and the Item level falls back to length 4.
  EXPECT_NE(y.find("<Itemlist>\n<MarkupItem ID=\"ID_KH_I2\">"), std::string::npos) << y;
  EXPECT_NE(y.find("<Type>Item</Type>\n<Length>4</Length>"), std::string::npos);

  Dokument o;
  o.Vergabenummer = "V-9";
  o.Knoten = {pos};
  std::string w = flach(Schreiben(o, "83", "3.3"));
  // The award number alone is enough for the OWN block; the empty client address is left out
  // instead of being written with empty fields.
  EXPECT_NE(w.find("<OWN>\n<AwardNo>V-9</AwardNo>\n</OWN>"), std::string::npos) << w;
}

// Every example read, written in each phase and read again gives the same
// tree as far as the phase carries it; every file is well-formed for
// xmllint and Python's XML reader.
// A position without a price is not offered at zero: no UP and no IT in
// the bid; one priced at 0,00 on purpose keeps its figures.
TEST(GaebSchreiben, OhnePreisKeinAngebotZuNull) {
  Dokument d;
  // HatEP separates a price of zero from no price at all: 0020 and 0030 have the same figures and
  // differ only in this flag.
  auto pos = [](const char* rno, double ep, bool hatEP) {
    Knoten k;
    k.Art = "position";
    k.RNoPart = rno;
    k.Menge = 2;
    k.EP = ep;
    k.GP = ep * 2;
    k.HatEP = hatEP;
    return k;
  };
  d.Knoten = {pos("0010", 5, true), pos("0020", 0, false), pos("0030", 0, true)};
  const std::string x = flach(Schreiben(d, "84", "3.3"));
  // Cuts out one item, from its number to its end tag, so that a price of a neighbour cannot
  // satisfy the check. The number must exist in the file, otherwise substr throws.
  auto item = [&](const char* rno) {
    const size_t a = x.find(std::string("RNoPart=\"") + rno + "\"");
    return x.substr(a, x.find("</Item>", a) - a);
  };
  EXPECT_NE(item("0010").find("<UP>5.00</UP>"), std::string::npos);
  EXPECT_EQ(item("0020").find("<UP>"), std::string::npos) << item("0020");
  EXPECT_EQ(item("0020").find("<IT>"), std::string::npos);
  EXPECT_NE(item("0030").find("<UP>0.00</UP>"), std::string::npos);
}

// A bid (X84) carries no quantities: read alone, each position has the
// quantity its total states, not 0 beside its total; one whose unit price
// does not give its total keeps none.
TEST(GaebSchreiben, AngebotAlleinMitMengeAusDemGesamtbetrag) {
  Dokument d = schreibDokument();
  int geprueft = 0;
  Dokument z = Lesen(Schreiben(d, "84", "3.3"));
  const auto vorher = d.Positionen();
  const auto nachher = z.Positionen();
  ASSERT_EQ(vorher.size(), nachher.size());
  for (size_t i = 0; i < vorher.size(); ++i) {
    const Knoten &k = *vorher[i], &l = *nachher[i];
    // Only positions whose quantity has to be derived are compared. An open quantity is written
    // out, an alternative has no total, and a zero price gives no quotient. That leaves position
    // 0020 with 6 / 3 = 2.
    if (k.Art != "position" || k.MengeOffen || !k.HatEP || k.EP == 0 || k.Alternative || k.GP == 0) continue;
    EXPECT_EQ(dez(3, l.Menge), dez(3, k.Menge)) << k.OZ;
    EXPECT_EQ(dez(2, l.GP), dez(2, k.GP)) << k.OZ;
    ++geprueft;
  }
  // Keeps the test from passing when the filter above has skipped everything.
  EXPECT_GT(geprueft, 0);
  Dokument ungerade = Lesen(testbasis::datei("<Itemlist>" + testbasis::item("0010", "<UP>12.50</UP><IT>50.00</IT>") +
                                             testbasis::item("0020", "<UP>1000</UP><IT>12.34</IT>") +
                                             testbasis::item("0030", "<Qty>2</Qty><UP>5</UP><IT>10</IT>") +
                                             "</Itemlist>",
                                             "", "", "<DP>84</DP>"));
  const auto p = ungerade.Positionen();
  ASSERT_EQ(p.size(), 3u);
  // 50.00 / 12.50 gives exactly 4.
  EXPECT_EQ(p[0]->Menge, 4);
  // 12.34 / 1000 is 0.01234; rounded to 0.012 it would give 12.00 and not the stated total.
  EXPECT_EQ(p[1]->Menge, 0);  // no quantity of three decimals gives 12,34 at 1.000,00
  EXPECT_EQ(p[1]->GP, 12.34);
  // A quantity stated in the file is kept.
  EXPECT_EQ(p[2]->Menge, 2);
}

TEST(GaebSchreiben, RundreiseAllerBeispiele) {
  testutil::TempDir tmp;
  std::vector<std::pair<std::string, std::string>> beispiele;
  for (const auto& f : testbasis::beispielDateien()) beispiele.emplace_back(f.filename(), testutil::readFile(f));
  // Stops the test if the example files are not found, as the loop would otherwise check little or
  // nothing.
  ASSERT_EQ(beispiele.size(), 2u);
  // Phase 86 is used as the source because it carries texts, prices and both parties; the bidder's
  // entries are not in it.
  beispiele.emplace_back("schreibDokument", Schreiben(schreibDokument(), "86", "3.3"));
  for (const auto& [name, daten] : beispiele) {
    Dokument d = Lesen(daten);
    for (const char* phase : {"81", "82", "83", "84", "86", "89"}) {
      std::string xml = Schreiben(d, phase, "3.3");
      // The parsers are separate programs and need a file on disk; the reader below gets the same
      // string directly.
      std::string pfad = tmp.file(name + "." + phase + ".xml");
      testutil::writeFile(pfad, xml);
      EXPECT_EQ(testbasis::befehl("xmllint --noout '" + pfad + "'"), 0) << name << " "<< phase;
      EXPECT_EQ(testbasis::befehl("python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + pfad + "'"), 0)
          << name << " "<< phase;
      Dokument z = Lesen(xml);
      EXPECT_EQ(z.Phase, phase);
      // BoQ claims its identifier before any node does, so the one from the file survives even if
      // a node repeats it.
      EXPECT_EQ(z.BoQXMLID, d.BoQXMLID);
      EXPECT_EQ(z.Gliederung.size(), d.Gliederung.size());
      // The phase decides which fields are compared, since a bid, for example, cannot return the
      // short texts.
      testbasis::knotenVergleichen(d.Knoten, z.Knoten, testbasis::inhaltDer(phase), name + " X" + phase);
    }
  }
}

}  // namespace
}  // namespace kh::gaeb
