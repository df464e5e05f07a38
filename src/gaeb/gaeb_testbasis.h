#pragma once
// Small GAEB files for the tests of the reader, the writer and the store,
// and the two certification files of the shared test data.
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace kh::gaeb::testbasis
