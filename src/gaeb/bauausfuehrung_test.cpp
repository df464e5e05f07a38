// The cases of the certification of the construction phases: a client's
// X83 read, priced, written as bid, award and invoice and read again.
#include <gtest/gtest.h>

#include <map>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "gaeb/gaeb_testbasis.h"
#include "gaeb/lesen.h"

namespace kh::gaeb {
namespace {

std::map<std::string, Knoten*> nachOZ(Dokument& d) {
  std::map<std::string, Knoten*> out;
  for (Knoten* k : d.Positionen()) out[k->OZ] = k;
  return out;
}

// The bill priced as the test's price list has it: 1,00 and 2,00 on the
// two items under the markup, a rate of 10 %, and 10,00 elsewhere (0,01 on
// the largest quantity).
Dokument bepreist() {
  Dokument d = Lesen(testbasis::bauausfuehrungX83());
  for (Knoten* k : d.Positionen()) {
    if (k->Art == "zuschlag") {
      k->Zuschlag = 10;
      continue;
    }
    k->EP = k->OZ == "002.001.0010" ? 1 : k->OZ == "002.001.0020" ? 2 : k->OZ == "001.002.0030" ? 0.01 : 10;
    k->HatEP = true;
    k->GP = runden(2, k->EP * k->Menge);
  }
  ZuschlaegeRechnen(d.Knoten);
  return d;
}

TEST(GaebBauausfuehrung, LiestJedenFall) {
  Dokument d = Lesen(testbasis::bauausfuehrungX83());
  auto k = nachOZ(d);
  struct Fall {
    const char* oz;
    const char* art;
    double menge;
    const char* bedarf;
    bool alternative;
  } faelle[] = {
      {"001.001.0010", "position", 100, "", false},                // 1.2
      {"001.001.0010.1", "position", 10, "WithTotal", false},      // 1.3, 1.5
      {"001.001.0010.A", "position", 20, "WithTotal", false},      // 1.4, 1.6
      {"001.002.0030", "position", 12345678.012, "", false},       // 1.8
      {"001.002.0040", "position", 10, "", false},                 // 1.10: base position
      {"001.002.0050", "position", 10, "", true},                  // 1.11
      {"002.000.0000", "position", 1, "", false},                  // 1.12, 1.13
      {"002.001.0030", "zuschlag", 0, "", false},                  // 1.14
      {"999.999.9999", "position", 1, "", false},                  // 1.18, 1.19
      {"999.999.9999.z", "position", 1, "", false},                // 1.20
  };
  for (const Fall& f : faelle) {
    ASSERT_TRUE(k.count(f.oz)) << f.oz;
    EXPECT_EQ(k[f.oz]->Art, f.art) << f.oz;
    EXPECT_EQ(dez(3, k[f.oz]->Menge), dez(3, f.menge)) << f.oz;
    EXPECT_EQ(k[f.oz]->Bedarf, f.bedarf) << f.oz;
    EXPECT_EQ(k[f.oz]->Alternative, f.alternative) << f.oz;
  }
  EXPECT_EQ(k["001.002.0040"]->AltGruppe, "1");
  EXPECT_EQ(k["001.002.0040"]->AltNr, "0");
  EXPECT_TRUE(k["001.002.0040"]->Summenwirksam());
  // 1.7: the image stays in the long text's markup, the plain text reads on.
  EXPECT_NE(k["001.002.0010"]->TextXML.find("<Image Name=\"skizze.png\" Type=\"image/png\">iVBORw0KGgo"),
            std::string::npos);
  EXPECT_EQ(k["001.002.0010"]->Langtext, "Ausführung nach Skizze:\n\nfett");
  // 1.15: nine lines, 234 characters, whole.
  EXPECT_EQ(runeCount(k["002.001.0040"]->Kurztext), 234u) << k["002.001.0040"]->Kurztext;
  EXPECT_EQ(k["002.001.0040"]->Langtext, "Langtext eins\nLangtext zwei\nLangtext drei");
  // 1.16
  ASSERT_EQ(k["002.002.0020"]->Bieter.size(), 2u);
  EXPECT_EQ(k["002.002.0020"]->Bieter[1].Frage, "Typ:");
  // 1.17
  const Knoten& leit = *k["002.003.0010"];
  ASSERT_EQ(leit.Unter.size(), 2u);
  EXPECT_EQ(leit.Unter[0].Nr, "1");
  EXPECT_EQ(leit.Unter[0].Kurztext, "Innenputz");
  EXPECT_EQ(dez(3, leit.Unter[0].Menge), "12.500");
  EXPECT_EQ(leit.Unter[1].Langtext, "Außen, zweilagig");
  EXPECT_EQ(dez(3, leit.Unter[1].Menge), "17.500");
  // 1.21: the note last; 2.5: the levels with their alignment.
  EXPECT_EQ(d.Knoten.back().Art, "hinweis");
  ASSERT_EQ(d.Gliederung.size(), 4u);
  EXPECT_EQ(d.Gliederung[3].ExtraXML, "<Alignment>left</Alignment>");
  EXPECT_EQ(d.Baustelle, "Baufeld Nord");
  EXPECT_EQ(d.ExtraXML["BoQInfo"], "<NoUPComps>2</NoUPComps>");
}

TEST(GaebBauausfuehrung, MarkupAufDieVorangehendenPositionen) {
  Dokument d = bepreist();
  // 1.14: 1,00 × 50.000 + 2,00 × 400.000 = 850.000, 10 % of it.
  EXPECT_EQ(dez(2, nachOZ(d)["002.001.0030"]->GP), "85000.00");
  // The base position counts, the alternative does not, the markup does.
  double erwartet = 0;
  for (const Knoten* k : d.Positionen())
    if (k->Art == "position" && !k->Alternative) erwartet += k->GP;
  EXPECT_EQ(dez(2, d.Summe()), dez(2, erwartet + 85000));
}

// Bid, award and invoice of the priced bill: well-formed, every element of
// the client's file there (but what the phase leaves out by definition),
// and the figures the same when read again.
TEST(GaebBauausfuehrung, RundreiseDerPhasen) {
  testutil::TempDir tmp;
  const std::string x83 = testbasis::bauausfuehrungX83();
  Dokument d = bepreist();
  // What a bid carries by definition: no texts, labels, units, contingency
  // marks, notes or project currency.
  const std::string ohne84 =
      "Description LblTx LblBoQ LblBoQBkdn Remark Qty QU Provis MarkupType LblPrj Cur CnstSite NoUPComps";
  for (const char* phase : {"81", "83", "84", "86", "89"}) {
    SCOPED_TRACE(phase);
    const std::string xml = Schreiben(d, phase, "3.3");
    const std::string pfad = tmp.file(std::string("lv.") + phase);
    testutil::writeFile(pfad, xml);
    EXPECT_EQ(testbasis::befehl("xmllint --noout '" + pfad + "'"), 0);
    const std::string p = phase;
    EXPECT_EQ(testbasis::fehlendePfade(x83, xml, p == "84" ? ohne84 : "", tmp.path()), "");
    Dokument z = Lesen(xml);
    auto k = nachOZ(z);
    EXPECT_EQ(z.Gliederung[0].ExtraXML, "<Alignment>right</Alignment>");
    EXPECT_EQ(k["001.002.0040"]->AltNr, "0");
    EXPECT_TRUE(k["001.002.0050"]->Alternative);
    ASSERT_EQ(k["002.003.0010"]->Unter.size(), 2u);
    EXPECT_EQ(dez(3, k["002.003.0010"]->Unter[1].Menge), "17.500");
    if (p != "84") {
      EXPECT_EQ(dez(3, k["001.002.0030"]->Menge), "12345678.012");
      EXPECT_EQ(runeCount(k["002.001.0040"]->Kurztext), 234u);
      EXPECT_NE(k["001.002.0010"]->TextXML.find("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQ"
                                                "DwAEhQGAhKmMIQAAAABJRU5ErkJggg==</Image>"),
                std::string::npos);
      EXPECT_EQ(k["002.003.0010"]->Unter[0].Kurztext, "Innenputz");
    }
    // A bill of quantities and an invitation carry none of the bidder's
    // figures: no prices, totals or markup rate.
    if (p == "81" || p == "83") {
      for (const char* el : {"<UP>", "<IT>", "<Markup>", "<ITMarkup>", "<Totals>"})
        EXPECT_EQ(xml.find(el), std::string::npos) << el;
      continue;
    }
    // 1.14: the markup item with its rate, the amount it marks up and its own.
    const size_t zu = xml.find("<MarkupItem");
    const std::string markup = xml.substr(zu, xml.find("</MarkupItem>", zu) - zu);
    EXPECT_NE(markup.find("<Markup>10</Markup>"), std::string::npos) << markup;
    EXPECT_NE(markup.find("<ITMarkup>850000.00</ITMarkup>"), std::string::npos) << markup;
    EXPECT_NE(markup.find("<IT>85000.00</IT>"), std::string::npos) << markup;
    // 1.11: the alternative with its unit price and without total.
    const size_t alt = xml.find("<Item ID=\"I0050\"");
    const std::string altItem = xml.substr(alt, xml.find("</Item>", alt) - alt);
    EXPECT_NE(altItem.find("<UP>10.00</UP>"), std::string::npos) << altItem;
    EXPECT_EQ(altItem.find("<IT>"), std::string::npos) << altItem;
    // The bill's total is the sum of every IT written, also read again.
    double it = 0;
    for (size_t a = xml.find("<IT>"); a != std::string::npos; a = xml.find("<IT>", a + 1))
      it += zahl(xml.substr(a + 4, xml.find("</IT>", a) - a - 4)).second;
    EXPECT_EQ(dez(2, it), dez(2, d.Summe()));
    EXPECT_NE(xml.find("<Total>" + dez(2, d.Summe()) + "</Total>"), std::string::npos);
    EXPECT_EQ(dez(2, z.Summe()), dez(2, d.Summe()));
    EXPECT_EQ(dez(2, k["002.001.0030"]->GP), "85000.00");
    EXPECT_NE(xml.find("<Markup>10</Markup>"), std::string::npos);
    // 2.3 and 2.7
    EXPECT_NE(xml.find("<Version>3.3</Version>\n    <VersDate>2021-05</VersDate>"), std::string::npos);
    EXPECT_NE(xml.find("<AwardInfo>\n      <Cur>EUR</Cur>"), std::string::npos);
  }
}

// The embedded images a page shows: base64 of PNG, JPEG or GIF only.
TEST(GaebBauausfuehrung, BilderDesLangtexts) {
  struct Fall {
    std::string xml;
    std::string erwartet;  // type and data, "" for none
  } faelle[] = {
      {"<p><Image Type=\"image/png\">iVBO Rw==</Image></p>", "image/png iVBORw=="},
      {"<image type=\"JPG\">/9j/</image>", "image/jpeg /9j/"},
      {"<Image Type=\"image/svg+xml\">PHN2Zz4=</Image>", ""},
      {"<Image Type=\"png\">javascript:alert(1)</Image>", ""},
      {"<Image Type=\"png\" Ref=\"skizze.png\"/>", ""},
      {"<p><span>kein Bild</span></p>", ""},
  };
  for (const Fall& f : faelle) {
    std::string got;
    for (const Bild& b : BilderAus(f.xml)) got += b.Typ + " " + b.Base64;
    EXPECT_EQ(got, f.erwartet) << f.xml;
  }
  Dokument d = Lesen(testbasis::bauausfuehrungX83());
  ASSERT_EQ(BilderAus(nachOZ(d)["001.002.0010"]->TextXML).size(), 1u);
}

TEST(GaebBauausfuehrung, ProgrammMitVersion) {
  const std::string xml = Schreiben(bepreist(), "84", "3.3");
  const size_t a = xml.find("<ProgSystem>KontorBuchhaus ");
  ASSERT_NE(a, std::string::npos) << xml.substr(0, 400);
  EXPECT_GT(xml.find("</ProgSystem>", a), a + std::string("<ProgSystem>KontorBuchhaus ").size());
}

TEST(GaebBauausfuehrung, GrenzenDerZahlen) {
  struct Fall {
    std::string inner, meldung;
  } faelle[] = {
      {"<Qty>1e20</Qty>", "Position 0010, Menge: Die Menge ist zu groß (höchstens 999.999.999)."},
      {"<Qty>1000000000</Qty>", "Position 0010, Menge: Die Menge ist zu groß (höchstens 999.999.999)."},
      {"<Qty>1</Qty><UP>-100000000000</UP>",
       "Position 0010, Einheitspreis: Der Betrag ist zu groß (höchstens 99.999.999.999,99 €)."},
      {"<Qty>1000</Qty><UP>100000000</UP>",
       "Position 0010, Gesamtbetrag: Der Betrag ist zu groß (höchstens 99.999.999.999,99 €)."},
  };
  for (const Fall& f : faelle) {
    try {
      Lesen(testbasis::datei("<Itemlist>" + testbasis::item("0010", f.inner) + "</Itemlist>"));
      ADD_FAILURE() << f.inner;
    } catch (const Invalid& e) {
      EXPECT_EQ(std::string(e.what()), f.meldung);
    }
  }
  Dokument d = Lesen(
      testbasis::datei("<Itemlist>" + testbasis::item("0010", "<Qty>999999999</Qty><UP>99.99</UP>") +
                       "</Itemlist>"));
  EXPECT_EQ(dez(2, d.Positionen()[0]->GP), "99989999900.01");
}

}  // namespace
}  // namespace kh::gaeb
