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
    EXPECT_EQ(k.Art == "zuschlag" ? "position" : k.Art, l.Art) << w;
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
      EXPECT_EQ(ersteZeichen(trim(k.Kurztext), 70), l.Kurztext) << w;
      EXPECT_EQ(k.Einheit, l.Einheit) << w;
      EXPECT_EQ(k.Bedarf, l.Bedarf) << w;
      EXPECT_EQ(k.Pauschal, l.Pauschal) << w;
    }
    if (p.offen) EXPECT_EQ(k.MengeOffen, l.MengeOffen) << w;
    if (!p.bieter && (!k.MengeOffen || p.preise)) EXPECT_EQ(dez(3, k.Menge), dez(3, l.Menge)) << w;
    if (p.preise) {
      EXPECT_EQ(dez(2, k.EP), dez(2, l.EP)) << w;
      EXPECT_EQ(dez(2, k.GP), dez(2, l.GP)) << w;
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
