/*
 * Drives xrBuilder directly with small documents and checks both things it yields: text that
 * pugixml reads back, and the message from flush. One test covers awkward input that must stay
 * well-formed, the other misuse that must be reported.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "erechnung/xr_builder.h"

namespace kh::erechnung {
namespace {

TEST(XrBuilder, MarkupUndSteuerzeichenBleibenWohlgeformt) {
  xrBuilder x;
  x.start("cac:Attachment", {{"xmlns:cac", "urn:a"}, {"xmlns:cbc", "urn:b"}});
  // The two control characters come back as U+FFFD but leave flush empty, since only broken UTF-8
  // is noted as an error.
  x.cbc("Name", "a<b>&\"c\" 'd' ]]> \x01\x7f Ä", {{"filename", "x\"<&>'\n.pdf"}});
  x.cbc("Leer", "");
  x.end("cac:Attachment");
  ASSERT_EQ(x.flush(), "");
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(x.text().c_str())) << x.text();
  auto n = d.child("cac:Attachment").child("cbc:Name");
  EXPECT_STREQ(n.child_value(), "a<b>&\"c\" 'd' ]]> \xEF\xBF\xBD\xEF\xBF\xBD Ä");
  EXPECT_STREQ(n.attribute("filename").value(), "x\"<&>'\n.pdf");
  EXPECT_TRUE(d.child("cac:Attachment").child("cbc:Leer"));
}

TEST(XrBuilder, FehlerWerdenGesammeltUndBeimFlushGemeldet) {
  struct Fall {
    std::string name;
    void (*schreiben)(xrBuilder&);
    std::string erwartet;
  };
  // In the first case the last end still closes "a", so the complaint about "b" is the only one.
  const std::vector<Fall> faelle{
      {"falsches Ende", [](xrBuilder& x) { x.start("a"); x.end("b"); x.end("a"); }, "Ende von „b“"},
      {"offenes Element", [](xrBuilder& x) { x.start("a"); x.start("b"); x.end("b"); }, "„a“ nicht geschlossen"},
      {"ungültiger Name", [](xrBuilder& x) { x.start("a b"); x.end("a b"); }, "ungültiger Elementname"},
      {"ungültiges Attribut", [](xrBuilder& x) { x.element("a", "t", {{"1x", "v"}}); }, "ungültiger Attributname"},
      {"kaputtes UTF-8", [](xrBuilder& x) { x.element("a", "\xC3("); }, "ungültiges UTF-8"},
  };
  for (const auto& f : faelle) {
    xrBuilder x;
    f.schreiben(x);
    // Looks for a part of the message only. The second call for the output gives the same text, as
    // flush changes nothing.
    EXPECT_NE(x.flush().find(f.erwartet), std::string::npos) << f.name << ": " << x.flush();
  }
}

}  // namespace
}  // namespace kh::erechnung
