/*
 * Builds a one-page invoice PDF, passes it through PDFA3 and checks the result from two sides: by
 * searching the bytes of the returned string, and by running qpdf, pdffonts and pdfinfo on a copy
 * in a temporary folder. One test covers an invoice with XML and two attachments, one a document
 * with neither, and one the inputs that must end in an Error.
 */
#include "pdfa/pdfa.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"

namespace kh::pdfa {
namespace {

using pdfgen::testhilfe::ausfuehren;

// The linked cell gives the page an annotation, so that the search for the print flag in the first
// test has something to find.
std::string einfachesPdf() {
  pdfgen::Dokument d;
  d.AddFont("Arial", "", schriften::Datei("LiberationSans", "Regular"));
  d.AddPage();
  d.SetFont("Arial", "", 12);
  d.Cell(0, 10, "Rechnung RE-2026-0001", "", 1, "L", false, "https://example.org/bezahlen");
  return d.Output();
}

TEST(PdfA, ZugferdMitXmlUndAnhaengen) {
  testutil::TempDir tmp;
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsm:CrossIndustryInvoice "
      "xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"><a>Müller &amp; Söhne</a>"
      "</rsm:CrossIndustryInvoice>\n";
  // The explicit length keeps the leading zero byte, at which the plain const char* constructor
  // would stop: 4 raw bytes and 7 characters of text make 11.
  const std::string binaer("\x00\x01\xff\xfe Anlage", 11);
  Angaben a;
  // The raw < and & have to arrive escaped in the XMP packet; the search below expects "&amp;" and
  // "&gt;".
  a.Titel = "Rechnung RE-2026-0001 <Müller & Söhne>";
  a.Autor = "Tischlerei Holzwurm";
  std::string pdf = PDFA3(einfachesPdf(), xml,
                          {{"stundenzettel.pdf", binaer, "application/pdf", "Stundenzettel", "Supplement"},
                           {"aufmass.csv", "Pos;Menge\n1;2\n", "text/csv", "", "Data"}},
                          a);
  testutil::writeFile(tmp.path() / "z.pdf", pdf);
  const std::string f = tmp.file("z.pdf");
  EXPECT_EQ(ausfuehren("qpdf --check " + f).first, 0);
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(ausfuehren("pdffonts " + f).second));
  EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.7");

  auto [rc, xmlZurueck] = ausfuehren("qpdf --show-attachment=xrechnung.xml " + f);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(xmlZurueck, xml);
  EXPECT_EQ(ausfuehren("qpdf --show-attachment=stundenzettel.pdf " + f).second, binaer);
  std::string liste = ausfuehren("qpdf --list-attachments --verbose " + f).second;
  EXPECT_NE(liste.find("aufmass.csv"), std::string::npos) << liste;
  EXPECT_NE(liste.find("text/xml"), std::string::npos) << liste;

  // XMP: PDF/A-3B and the Factur-X fields, read by poppler.
  std::string meta = ausfuehren("pdfinfo -meta " + f).second;
  for (const char* t : {"<pdfaid:part>3</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>",
                        "<fx:DocumentFileName>xrechnung.xml</fx:DocumentFileName>",
                        "<fx:ConformanceLevel>XRECHNUNG</fx:ConformanceLevel>", "<fx:Version>1.0</fx:Version>",
                        "<fx:DocumentType>INVOICE</fx:DocumentType>", "Müller &amp; Söhne&gt;"})
    EXPECT_NE(meta.find(t), std::string::npos) << t << "\n" << meta;

  // Structure: output intent with the sRGB profile, associated files, the
  // unfiltered metadata stream, printable annotations.
  std::string json = ausfuehren("qpdf --json --json-key=qpdf " + f).second;
  for (const char* t : {"/GTS_PDFA1", "sRGB IEC61966-2.1", "/AFRelationship\": \"/Alternative",
                        "/AFRelationship\": \"/Supplement", "/AFRelationship\": \"/Data", "\"/AF\": [", "\"/N\": 3",
                        "\"/F\": 4"})
    EXPECT_NE(json.find(t), std::string::npos) << t;
  // The order of keys in a dictionary is not fixed, so /Filter is looked for on both sides of this
  // entry: back to the nearest "obj" and forward to the next "stream".
  std::size_t m = pdf.find("/Type /Metadata");
  ASSERT_NE(m, std::string::npos);
  std::size_t anfang = pdf.rfind("obj", m);
  EXPECT_EQ(pdf.substr(anfang, m - anfang).find("/Filter"), std::string::npos);
  EXPECT_EQ(pdf.substr(m, pdf.find("stream", m) - m).find("/Filter"), std::string::npos);
  EXPECT_NE(pdf.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos);
}

TEST(PdfA, OhneXmlKeinFacturX) {
  // An empty XML string and no attachments: the PDF/A marking stays, while the Factur-X fields and
  // the attachment tree must be absent.
  std::string pdf = PDFA3(einfachesPdf(), "", {}, Angaben{"Angebot", "", "KontorBuchhaus"});
  EXPECT_NE(pdf.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos);
  EXPECT_EQ(pdf.find("fx:DocumentType"), std::string::npos);
  EXPECT_EQ(pdf.find("/EmbeddedFiles"), std::string::npos);
}

TEST(PdfA, FehlerWerdenGemeldetNieUebergangen) {
  std::string gut = einfachesPdf();
  struct {
    const char* name;
    std::string pdf;
    std::vector<Anhang> anhaenge;
  } faelle[] = {
      {"kein PDF", "Hallo", {}},
      {"abgeschnitten", gut.substr(0, 200), {}},
      {"Anhang ohne Namen", gut, {{"", "x"}}},
      {"doppelter Name", gut, {{"xrechnung.xml", "<x/>"}}},
      {"falsche Beziehung", gut, {{"a.txt", "x", "text/plain", "", "Irgendwas"}}},
  };
  // XML is passed in each case, so an attachment called xrechnung.xml clashes with the name of the
  // embedded invoice. A missing exception is recorded without ending the loop, so the remaining
  // cases still run.
  for (auto& f : faelle) {
    try {
      PDFA3(f.pdf, "<Invoice/>", f.anhaenge, Angaben{});
      ADD_FAILURE() << f.name;
    } catch (const Error& e) {
      // rfind with position 0 is a test for the prefix: 0 when the message begins with it, npos
      // otherwise.
      EXPECT_EQ(std::string(e.what()).rfind("PDF/A konnte nicht erzeugt werden: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace kh::pdfa
