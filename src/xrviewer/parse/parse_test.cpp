/*
 * Pins the reader's observable behaviour with tables of input and expected result: root
 * recognition, wording and order of findings, number and date rules, shortening of extras, and the
 * text helpers. The entry tests go through Bytes, while the mapper tests parse with xmlx::Parse
 * and work on a Document directly, so a failure there points at the mapping and not at format
 * recognition. Many messages are compared as whole strings, so rewording one in the reader means
 * changing it here too.
 */
#include "xrviewer/parse/parse.h"

#include <gtest/gtest.h>

#include "xrviewer/parse/internal.h"
#include "xrviewer/parse/testbasis.h"

namespace kh::xrviewer::parse {
namespace {

using namespace testbasis;

constexpr std::string_view nsInv = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";
constexpr std::string_view nsCII = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";
constexpr std::string_view nsOT = "http://www.opentrans.org/XMLSchema/2.1";

// Makes a root element without content. An empty ns leaves the xmlns attribute out altogether,
// which is how the cases without a namespace arise.
std::string root(std::string_view local, std::string_view ns) {
  std::string xml = "<" + std::string(local);
  if (!ns.empty()) xml += " xmlns=\"" + std::string(ns) + "\"";
  return xml + "/>";
}

TEST(Entry, RootRecognition) {
  struct Fall {
    std::string xml;
    std::string syntax;   // empty: refused
    std::string meldung;  // the namespace finding, or the error
  };
  // In these cases the local name picks the reader, and its case counts: INVOICE is openTRANS,
  // Invoice is UBL, invoice is refused. A wrong namespace under a known name only adds a warning.
  const std::vector<Fall> faelle = {
      {root("Invoice", nsInv), "UBL", ""},
      {root("CreditNote", "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2"), "UBL", ""},
      {root("Quotation", "urn:oasis:names:specification:ubl:schema:xsd:Quotation-2"), "UBL", ""},
      {root("DespatchAdvice", "urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2"), "UBL", ""},
      {root("CrossIndustryInvoice", nsCII), "CII", ""},
      {root("INVOICE", nsOT), "openTRANS", ""},
      {root("ORDER", nsOT), "",
       "kein unterstützter elektronischer Beleg: openTRANS-Dokumenttyp ORDER wird noch nicht unterstützt"},
      {root("INVOICE", ""), "openTRANS", "Die openTRANS-Datei hat keinen Namespace; sie wird trotzdem gelesen."},
      {root("Invoice", nsCII), "UBL",
       "Unbekannter Namespace „urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100“; die Datei wird als "
       "UBL gelesen."},
      {root("CrossIndustryInvoice", ""), "CII", "Unbekannter Namespace „“; die Datei wird als CII gelesen."},
      {root("Order", "urn:x"), "", "kein unterstützter elektronischer Beleg (Wurzelelement Order)"},
      {root("invoice", ""), "", "kein unterstützter elektronischer Beleg (Wurzelelement invoice)"},
  };
  for (const Fall& f : faelle) {
    if (f.syntax.empty()) {
      try {
        Bytes("x.xml", f.xml);
        // Reached only when Bytes did not throw; without it a wrongly accepted root would pass
        // unnoticed.
        ADD_FAILURE() << f.xml << " wurde gelesen";
      } catch (const kh::Error& e) {
        EXPECT_EQ(e.what(), f.meldung);
        // The type is checked besides the text because parse.h promises that errorIs recognises
        // it. std::current_exception has something to return only while the handler runs.
        EXPECT_TRUE(kh::errorIs<ErrUnsupported>(std::current_exception())) << f.xml;
      }
      continue;
    }
    model::Document d = Bytes("x.xml", f.xml);
    EXPECT_EQ(d.Syntax, f.syntax) << f.xml;
    if (f.meldung.empty()) {
      // The streamed message is evaluated only when the expectation fails, that is when there is a
      // finding, so front() is not called on an empty vector.
      EXPECT_TRUE(d.Findings.empty()) << f.xml << ": " << d.Findings.front().Message;
    } else {
      // Has to be an ASSERT, as the next lines index the first finding.
      ASSERT_FALSE(d.Findings.empty()) << f.xml;
      EXPECT_EQ(d.Findings[0].Rule, "LSPT-NS");
      EXPECT_EQ(d.Findings[0].Severity, model::SevWarning);
      EXPECT_EQ(d.Findings[0].Message, f.meldung);
    }
  }
}

TEST(Entry, SignaturesNamesAndFindingOrder) {
  // Three bytes of "%PDF" are XML (and no XML); four go to the PDF road.
  EXPECT_EQ(fehlerVon("a.pdf", "%PD"), "die Datei enthält kein XML-Element");
  EXPECT_NE(fehlerVon("a.pdf", "%PDF").find("PDF kann nicht gelesen werden: "), std::string::npos);
  EXPECT_NE(fehlerVon("a.zip", std::string("PK\x03\x04", 4)).find("ZIP-Archiv kann nicht gelesen werden: "),
            std::string::npos);
  // Only the last component of the given name is kept; slash, backslash and a drive prefix without
  // a slash all end a component.
  EXPECT_EQ(Bytes("C:\\Eingang\\2026/re.xml", root("Invoice", nsInv)).FileName, "re.xml");
  EXPECT_EQ(Bytes("D:re.xml", root("Invoice", nsInv)).FileName, "re.xml");
  // Order of findings: XML step, namespace, reader, name check.
  std::string xml =
      "<Invoice xmlns=\"urn:x\" xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">"
      "<cbc:IssueDate>31.02.2026</cbc:IssueDate><cbc:Quatsch>x</cbc:Quatsch>\xE4</Invoice>";
  // One input sets off every stage: the lone byte E4 is not valid UTF-8, urn:x is no known
  // namespace, 31 February is no date, and Quatsch is no known element name.
  model::Document d = Bytes("x.xml", xml);
  std::vector<std::string> reihe;
  for (const auto& f : d.Findings) reihe.push_back(f.Rule);
  EXPECT_EQ(reihe, (std::vector<std::string>{"LSPT-ENC", "LSPT-NS", "LSPT-DATE", "LSPT-SCHEMA"}));
  // IssueDate is not an extra although its date is invalid: it was read, and that counts.
  ASSERT_EQ(d.Extras.size(), 1u);
  EXPECT_EQ(d.Extras[0].Path, "Quatsch");
  EXPECT_EQ(d.Extras[0].Value, "x");
  EXPECT_EQ(d.SourceXML, xml);  // before the character-set repair
}

TEST(Mapper, ValuesAndFindings) {
  xmlx::Result r = xmlx::Parse(
      "<r><leer>  </leer><komma>12,50</komma><tausend>1.234,50</tausend><de>15.01.2024</de><iso>2024-01-15</iso>"
      "<kompakt>20240115</kompakt><falsch>31.02.2024</falsch><slash>31/01/2026</slash><a><b>tief</b></a><b>oben</b>"
      "</r>");
  model::Document d;
  // The mapper puts its findings into d in the order of the calls below. The table erwartet is
  // compared by index, so moving a call means moving its row.
  mapper m{d};
  EXPECT_EQ(m.str(r.Root, "leer"), "");
  // Blank and missing elements give an unset value without a finding; only text that is present
  // can be malformed.
  EXPECT_FALSE(m.dec(r.Root, "leer", "BT-1").IsSet());
  EXPECT_FALSE(m.date(r.Root, "fehlt", "BT-1").IsSet());
  EXPECT_TRUE(d.Findings.empty());
  // A decimal comma is accepted with a warning, so 12,50 becomes 12.50. With a thousands point as
  // well, as in 1.234,50, there is no value.
  EXPECT_EQ(m.dec(r.Root, "komma", "").String(), "12.50");
  EXPECT_FALSE(m.dec(r.Root, "tausend", "BT-115").IsSet());
  // All three spellings give the same date, but only the German one leaves a note.
  EXPECT_EQ(m.date(r.Root, "de", "BT-2").FormatDE(), "15.01.2024");
  EXPECT_EQ(m.date(r.Root, "iso", "BT-2").FormatDE(), "15.01.2024");
  EXPECT_EQ(m.date(r.Root, "kompakt", "BT-2").FormatDE(), "15.01.2024");
  // The rejected text survives in the finding only, not in the Date. The empty last argument keeps
  // the "(BT-…)" part out of the message.
  model::Date falsch = m.date(r.Root, "falsch", "");
  EXPECT_FALSE(falsch.IsSet());
  EXPECT_EQ(falsch.Raw(), "");
  EXPECT_FALSE(m.date(r.Root, "slash", "BT-2").IsSet());
  // A path whose first step is missing finds nothing deeper elsewhere.
  EXPECT_EQ(m.str(r.Root, "x/b"), "");
  EXPECT_EQ(m.str(r.Root, "a/b"), "tief");
  struct Erwartet {
    model::Severity sev;
    std::string rule, msg, path;
  };
  const std::vector<Erwartet> erwartet = {
      {model::SevWarning, "LSPT-NUM", "Zahl „12,50“ verwendet ein Komma statt eines Punkts.", "/r/komma"},
      {model::SevWarning, "LSPT-NUM", "„1.234,50“ ist keine gültige Zahl (BT-115).", "/r/tausend"},
      {model::SevNote, "LSPT-DATE", "Datum „15.01.2024“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT (BT-2).",
       "/r/de"},
      {model::SevWarning, "LSPT-DATE", "„31.02.2024“ ist kein gültiges Datum.", "/r/falsch"},
      {model::SevWarning, "LSPT-DATE", "„31/01/2026“ ist kein gültiges Datum (BT-2).", "/r/slash"},
  };
  // With fewer findings than expected the loop would read past the end, so the test stops here.
  ASSERT_EQ(d.Findings.size(), erwartet.size());
  for (size_t i = 0; i < erwartet.size(); ++i) {
    EXPECT_EQ(d.Findings[i].Severity, erwartet[i].sev) << i;
    EXPECT_EQ(d.Findings[i].Rule, erwartet[i].rule) << i;
    EXPECT_EQ(d.Findings[i].Message, erwartet[i].msg) << i;
    EXPECT_EQ(d.Findings[i].Path, erwartet[i].path) << i;
    EXPECT_EQ(d.Findings[i].Line, 1) << i;
  }
  // Everything read is used: only the unread second <b> is an extra.
  collectExtras(d, r.Root);
  // The earlier lookup of "x/b" failed at its first step and therefore did not mark this element
  // as used.
  ASSERT_EQ(d.Extras.size(), 1u);
  EXPECT_EQ(d.Extras[0].Path, "b");
}

TEST(Mapper, ExtrasAreCutAtWholeCharacters) {
  struct Fall {
    std::string text;
    std::string erwartet;
  };
  const std::string a300(300, 'a');
  // The limit is 300 bytes, not characters: 300 stay whole, 301 are cut and get a blank and an
  // ellipsis. In the last case 298 bytes and the two-byte ä make exactly 300, so ä stays and €
  // goes.
  const std::vector<Fall> faelle = {
      {a300, a300},
      {a300 + "b", a300 + " \u2026"},
      // 299 bytes and a two-byte character: the character does not fit.
      {std::string(299, 'a') + "ä", std::string(299, 'a') + " \u2026"},
      {std::string(298, 'a') + "ä€", std::string(298, 'a') + "ä" + " \u2026"},
  };
  for (const Fall& f : faelle) {
    xmlx::Result r = xmlx::Parse("<r><x>" + f.text + "</x></r>");
    model::Document d;
    collectExtras(d, r.Root);
    ASSERT_EQ(d.Extras.size(), 1u);
    EXPECT_EQ(d.Extras[0].Value, f.erwartet) << f.text.size();
  }
}

TEST(Terms, SkontoLines) {
  struct Fall {
    std::string text;
    std::string rest;
    std::vector<std::string> skonto;  // "days/percent/base"
  };
  // A marker behind other text leaves the line as it is. In the last case but one the second
  // marker is in lower case and does not split the line, so both terms fall into one and the later
  // values win.
  const std::vector<Fall> faelle = {
      {"#SKONTO#TAGE=14#PROZENT=2.00#", "", {"14/2.00/"}},
      {"#skonto#tage=10#prozent=3,5#", "", {"10/3.5/"}},
      {"#SKONTO#TAGE=7#PROZENT=3.00#SKONTO#TAGE=14#PROZENT=2.00#", "", {"7/3.00/", "14/2.00/"}},
      {"Erste Zeile\r\n\n  #SKONTO#TAGE=7#PROZENT=3#BASISBETRAG=100.00#\r\nLetzte Zeile  ", "Erste Zeile\nLetzte Zeile",
       {"7/3/100.00"}},
      {"#SKONTO#PROZENT=2#", "", {"0/2/"}},
      {"#SKONTO#TAGE=0#\n#SKONTO#TAGE=x#PROZENT=y#", "", {}},
      {"Skonto: #SKONTO#TAGE=14#PROZENT=2#", "Skonto: #SKONTO#TAGE=14#PROZENT=2#", {}},
      {"#SKONTO#TAGE=7#PROZENT=3#skonto#TAGE=14#PROZENT=2#", "", {"14/2/"}},
      {"", "", {}},
  };
  for (const Fall& f : faelle) {
    auto [rest, skonto] = parseTerms(f.text);
    EXPECT_EQ(rest, f.rest) << f.text;
    std::vector<std::string> s;
    // An unset number prints as an empty string, so "14/2.00/" stands for a term without a base
    // amount.
    for (const auto& k : skonto) s.push_back(std::to_string(k.Days) + "/" + k.Percent.String() + "/" + k.Base.String());
    EXPECT_EQ(s, f.skonto) << f.text;
  }
}

TEST(Helpers, NotesAndJoining) {
  model::Document d;
  // Only a three-letter code is taken off, so "#ZUSATZ#Text" stays whole. "#AAI#" still adds an
  // empty note, while blank text adds none.
  for (const char* n : {"#ADU#Bitte beachten", "#ZUSATZ#Text", "#AAI#", "  ", " schlicht ", "#ADU"}) addNote(d, n);
  EXPECT_EQ(d.Notes, (std::vector<std::string>{"Bitte beachten", "#ZUSATZ#Text", "", "schlicht", "#ADU"}));
  EXPECT_EQ(joinNonEmpty(", ", {"  Roda ", "", "Einkauf"}), "Roda, Einkauf");
  EXPECT_EQ(joinNonEmpty(", ", {"", " "}), "");
  EXPECT_EQ(firstNonEmpty({" ", "\t x \n", "y"}), "x");
  EXPECT_EQ(firstNonEmpty({}), "");
  // Here inv and b are each cancelled by the ".." that follows, and the dot and the doubled slash
  // vanish. A leading ".." has nothing to cancel and stays.
  EXPECT_EQ(cleanPath("inv/./../a//b/../scan.pdf"), "a/scan.pdf");
  EXPECT_EQ(cleanPath("../x"), "../x");
}

}  // namespace
}  // namespace kh::xrviewer::parse
