/*
 * Checks the sales documents by rendering them and reading the result back with qpdf, the poppler
 * tools and zbarimg, so assertions mostly look at what a reader of the PDF would find. The
 * fixtures build one business and an invoice of n lines; a test changes a few fields, renders, and
 * hands the bytes to belegPdfLesen, which stores them and returns status, page count and text. QR
 * checks must come after that step because qrLesen rasterises the stored file. Titles,
 * salutations, payment data and sample amounts are compared directly without rendering. The
 * command line tools must be installed, as the results rest on their output.
 */
#include "betriebe/ausgabe/beleg_pdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/pdf_brief.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "betriebe/belege/steuerkategorien.h"
#include "common/error.h"
#include "money/money.h"
#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"

namespace kh::betriebe {
namespace {

using pdfgen::testhilfe::ausfuehren;

// Compares bytes, so umlauts match when both sides are UTF-8, and a phrase that the extracted text
// breaks over two lines is not found.
bool hat(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// Makes a one-page PDF whose single text can be found again after the page has been placed as
// letterhead or logo. Automatic page breaks are off, so it stays at one page.
std::string einseitig(const std::string& text) {
  pdfgen::Dokument k;
  k.AddFont("Arial", "", schriften::Datei("LiberationSans", "Regular"));
  k.SetAutoPageBreak(false, 0);
  k.AddPage();
  k.SetFont("Arial", "", 9);
  k.SetXY(20, 5);
  k.Cell(0, 5, text);
  return k.Output();
}

// The values are chosen for what later tests look for. The IBAN is in lower case with irregular
// blanks, so both its compact and its printed form have to be derived. The ID 5 is the one under
// which the font test stores its uploads. The footer lines carry German labels that the English
// document must translate, and no account holder is set, so the legal name stands in the payment
// code.
Betrieb belegBetrieb() {
  Betrieb b;
  b.ID = 5;
  b.Name = "Tischlerei Holzwurm";
  b.LegalName = "Müller & Söhne Holzbau GmbH";
  b.AddressLine1 = "Sägeweg 3";
  b.PostalCode = "01234";
  b.City = "Astdorf";
  b.Phone = "0123 456";
  b.BankName = "Sparkasse Astdorf";
  b.BankIBAN = "de02 1203 0000 0000 2020 51";
  b.BankBIC = "BYLADEM1001";
  b.TermsOfPayment = "Zahlbar innerhalb von 14 Tagen.";
  b.PdfFooterLeft = "Müller & Söhne Holzbau GmbH\nSägeweg 3";
  b.PdfFooterCenter = "Tel. 0123 456\nGeschäftsführung: H. Wurm";
  b.PdfFooterRight = "USt-IdNr.: DE123456789";
  return b;
}

// The position doubles as ID. Tax is taken from the already rounded net amount: quantity 2 at
// 11.50 with 19 % gives 23.00 net, 4.37 tax and 27.37 gross.
DocumentItem zeile(int64_t pos, const std::string& name, double menge, double preis, double satz) {
  DocumentItem it;
  it.ID = pos;
  it.Position = pos;
  it.Name = name;
  it.Quantity = menge;
  it.UnitPriceNet = preis;
  it.TaxRate = satz;
  it.TaxCategory = "S";
  it.UnitCode = "C62";
  it.LineNet = money::RoundN(menge * preis, 2);
  it.LineTax = money::RoundN(it.LineNet * satz / 100, 2);
  it.LineGross = it.LineNet + it.LineTax;
  return it;
}

// An invoice of n lines alternating 19 % and 7 %, totals from the lines.
Document rechnung(int n) {
  Document d;
  d.ID = 42;
  d.BetriebID = 5;
  d.DocumentType = "invoice";
  d.DocumentNumber = "RE-2026-0042";
  d.CustomerName = "Bäckerei Größe";
  d.CustomerNumber = "K-1001";
  d.DocumentDate = "2026-12-01";
  d.DueDate = "2026-12-15";
  d.Currency = "EUR";
  d.TaxScheme = "standard";
  d.PaymentMethod = "bank_transfer";
  d.Belegsprache = "de";
  for (int i = 1; i <= n; ++i) {
    DocumentItem it = zeile(i, "Arbeitsleistung Position " + std::to_string(i), i % 3 + 1, 10.5 + i, i % 2 ? 19 : 7);
    // Descriptions of two lines appear from the fifth line on and article numbers from the
    // seventh, so short invoices have neither. With 60 lines the last article number is ART-56.
    if (i % 5 == 0) it.Description = "Ausführliche Beschreibung\nmit zweiter Zeile";
    if (i % 7 == 0) it.SKU = "ART-" + std::to_string(i);
    d.SubtotalNet += it.LineNet;
    d.TaxTotal += it.LineTax;
    d.Items.push_back(it);
  }
  // Adding doubles leaves small binary remainders. The sums are rounded before the gross total is
  // formed from them, so the three totals agree to the cent.
  d.SubtotalNet = money::RoundN(d.SubtotalNet, 2);
  d.TaxTotal = money::RoundN(d.TaxTotal, 2);
  d.TotalGross = money::RoundN(d.SubtotalNet + d.TaxTotal, 2);
  return d;
}

// What the tools report about one rendered PDF. The path lies in the test's temporary directory,
// and reading another PDF under the same name overwrites the file behind an older result. The
// check value starts at -1, so an unread result does not pass for a good one.
struct BelegPdfGelesen {
  std::string pfad;
  int check = -1;
  int seiten = 0;
  std::string text;
};

// Every PDF read is also kept beside the page screenshots in the build tree.
BelegPdfGelesen belegPdfLesen(const testutil::TempDir& tmp, const std::string& name, const std::string& bytes) {
  testutil::writeFile(tmp.path() / name, bytes);
  std::filesystem::path artefakte = testutil::binaryDir() / "artefakte" / "belege";
  std::filesystem::create_directories(artefakte);
  testutil::writeFile(artefakte / name, bytes);
  // The PNG prefix is the full file name, which gives names such as qr.pdf-1.png. The result is
  // not looked at: a missing screenshot fails no test.
  ausfuehren("pdftoppm -r 50 -png " + (artefakte / name).string() + " " + (artefakte / name).string());
  BelegPdfGelesen p;
  p.pfad = tmp.file(name);
  // The output is dropped and just the status kept. qpdf also ends with a non-zero status on
  // warnings, so a test that expects 0 rejects a PDF with warnings too.
  p.check = ausfuehren("qpdf --check " + p.pfad + " >/dev/null 2>&1").first;
  // Output that is not a number becomes 0 pages, which then fails the page count assertions.
  p.seiten = std::atoi(ausfuehren("qpdf --show-npages " + p.pfad).second.c_str());
  // The layout mode keeps words standing side by side on one text line, so a label and its value
  // can be searched as one phrase. Tests that need running text call pdftotext again without it.
  p.text = ausfuehren("pdftotext -layout " + p.pfad + " -").second;
  return p;
}

// The codes zbarimg reads on the pages at 200 dpi; 4 (as zbarimg) when none.
std::pair<int, std::string> qrLesen(const BelegPdfGelesen& p, const std::string& bild) {
  // The prefix must be fresh for each call within a test, because the loop below reads whatever
  // PNG files begin with it, including pages left from an earlier document.
  ausfuehren("pdftoppm -r 200 -png " + p.pfad + " " + bild);
  // Binary output keeps the bytes of the code as they are, without a guess at the character set,
  // so umlauts can be compared with the UTF-8 payload.
  auto r = ausfuehren("for f in " + bild + "-*.png; do zbarimg --quiet --raw -Sbinary \"$f\" 2>/dev/null; done");
  while (!r.second.empty() && r.second.back() == '\n') r.second.pop_back();
  // The status is derived from the text and not from the shell loop, whose own status is that of
  // the last page: a code on page 1 followed by a page without one would otherwise count as none.
  return {r.second.empty() ? 4 : 0, r.second};
}

// Pins the title for each document type and the rules for a personal salutation, without
// rendering.
TEST(BelegPdf, TitelUndAnrede) {
  struct Fall {
    const char* typ;
    const char* art;
    bool storniert;
    const char* titel;
  } titel[] = {{"offer", "", false, "Angebot"},
               {"credit_note", "", true, "Stornorechnung"},
               {"credit_note", "", false, "Korrekturrechnung"},
               {"self_billing", "", false, "Gutschrift"},
               {"delivery_note", "", false, "Lieferschein"},
               {"order_confirmation", "", false, "Auftragsbestätigung"},
               {"invoice", "down_payment", false, "Anzahlungsrechnung"},
               {"invoice", "", false, "Rechnung"}};
  for (const auto& f : titel) {
    Document d;
    d.ID = 9;
    d.DocumentType = f.typ;
    d.InvoiceKind = f.art;
    // A credit note is a cancellation when its parent was cancelled by this very document, so 9
    // matches the ID above. With 3 the parent was cancelled by another document and the title is
    // that of a correction. The other types carry the 3 as well, which must not change their
    // title.
    d.ParentCancelledByDocumentID = f.storniert ? 9 : 3;
    EXPECT_EQ(DocumentTitle(d), f.titel) << f.typ;
  }
  struct Anrede {
    std::optional<std::string> firma, anrede, name;
    const char* erwartet;
  } anreden[] = {{std::nullopt, "FRAU", "Berger", "Sehr geehrte Frau Berger,"},
                 {std::nullopt, "Herrn Dr.", "Kurz", "Sehr geehrter Herr Kurz,"},
                 {"Berger GmbH", "Frau", "Berger", "Sehr geehrte Damen und Herren,"},
                 {std::nullopt, "Frau", std::nullopt, "Sehr geehrte Damen und Herren,"},
                 {std::nullopt, "Divers", "Lang", "Sehr geehrte Damen und Herren,"}};
  // Upper case and the dative form with an academic title are both recognised, and the title is
  // dropped from the result. A company, a missing last name or a salutation other than the two
  // known ones leads to the neutral form.
  for (const auto& a : anreden) {
    Document d;
    d.CustomerCompany = a.firma;
    d.CustomerSalutation = a.anrede;
    d.CustomerLastName = a.name;
    EXPECT_EQ(BuildSalutation(d), a.erwartet);
  }
}

// The recipient field: the address block names persons only, so the company
// of a firm goes on top of it, once.
TEST(BelegPdf, FirmaImAnschriftfeld) {
  testutil::TempDir tmp;
  struct Fall {
    std::optional<std::string> firma;
    const char* adresse;
    const char* erwartet;
  } faelle[] = {
      {"Tischlerei Angebotsweg", "Sägeweg 3\n34119 Kassel", "Tischlerei Angebotsweg\nSägeweg 3\n34119 Kassel"},
      {"Berger GmbH", "Frau Anna Berger\nHauptstr. 1\n12345 Astdorf",
       "Berger GmbH\nFrau Anna Berger\nHauptstr. 1\n12345 Astdorf"},
      {"Berger GmbH", "Berger GmbH\nHauptstr. 1\n12345 Astdorf", "Berger GmbH\nHauptstr. 1\n12345 Astdorf"},
      {std::nullopt, "Herr Otto Kurz\nHauptstr. 2\n12345 Astdorf", "Herr Otto Kurz\nHauptstr. 2\n12345 Astdorf"},
  };
  int n = 0;
  for (const auto& f : faelle) {
    Document d = rechnung(1);
    d.DocumentType = "delivery_note";
    d.CustomerCompany = f.firma;
    const std::string name = "anschrift" + std::to_string(++n) + ".pdf";
    // The file name is numbered, so the PDFs of all four cases remain in the build tree for
    // comparison.
    BelegPdfGelesen p = belegPdfLesen(tmp, name, GeneratePDF(d, belegBetrieb(), f.adresse, tmp.path().string()));
    ASSERT_EQ(p.check, 0);
    // The field as pdftotext reads it without layout: its lines follow the sender line.
    std::string text = ausfuehren("pdftotext " + p.pfad + " -").second;
    EXPECT_TRUE(hat(text, std::string(f.erwartet) + "\n")) << f.erwartet << "\n" << text;
    // The name is searched together with its line end, so a mention within a longer line does not
    // count. In the third case the address already begins with the company, and a second copy on
    // top would be found here.
    if (f.firma) {
      size_t erst = text.find(*f.firma + "\n");
      EXPECT_EQ(text.find(*f.firma + "\n", erst + 1), std::string::npos) << "doppelt: " << text;
    }
  }
}

// Compares the whole payload once, then varies one condition at a time and asks just whether a
// code results.
TEST(BelegPdf, EpcCodeNurWoDieRegelIhnVerlangt) {
  Betrieb b = belegBetrieb();
  Document basis = rechnung(2);
  // A part payment of 10 makes the open amount differ from the total, so a payload with the full
  // total would be noticed.
  basis.PaidAmount = 10;
  char betrag[32];
  std::snprintf(betrag, sizeof betrag, "EUR%.2f", basis.TotalGross - 10);
  // The IBAN appears in upper case without blanks, and the legal name stands in for the account
  // holder. The two empty lines after the amount are unused fields; they must stay, because the
  // reader knows a field by its line and the document number would otherwise land in the wrong
  // one.
  EXPECT_EQ(EpcQrDaten(basis, b), std::string("BCD\n002\n1\nSCT\nBYLADEM1001\nMüller & Söhne Holzbau GmbH\n"
                                              "DE02120300000000202051\n") +
                                      betrag + "\n\n\nRE-2026-0042");
  struct Fall {
    const char* name;
    std::function<void(Document&, Betrieb&)> aendern;
    bool code;
  } faelle[] = {
      {"Beleg schaltet ein trotz Lastschrift",
       [](Document& d, Betrieb&) {
         // The switch on the document outranks the payment method: direct debit alone gives no
         // code, as a later case shows, but with the switch on there is one.
         d.PaymentMethod = "direct_debit";
         d.EpcQrEnabled = 1;
       },
       true},
      {"Beleg schaltet aus", [](Document& d, Betrieb&) { d.EpcQrEnabled = 0; }, false},
      {"Zahlungsart ohne Code", [](Document& d, Betrieb&) { d.PaymentMethodEpcQREnabled = 0; }, false},
      {"Zahlungsart mit Code", [](Document& d, Betrieb&) { d.PaymentMethodEpcQREnabled = 1; }, true},
      {"Lastschrift", [](Document& d, Betrieb&) { d.PaymentMethod = "direct_debit"; }, false},
      {"Gutschrift", [](Document& d, Betrieb&) { d.DocumentType = "credit_note"; }, false},
      {"Angebot", [](Document& d, Betrieb&) { d.DocumentType = "offer"; }, false},
      {"bezahlt", [](Document& d, Betrieb&) { d.PaidAmount = d.TotalGross; }, false},
      // the paid amount holds the deducted down payments, as stored
      {"Anzahlung deckt alles",
       [](Document& d, Betrieb&) {
         // The down payments alone would leave 10 open, but the paid amount covers the total, so
         // nothing is left to pay and no code results.
         d.PrepaidAmount = d.TotalGross - 10;
         d.PaidAmount = d.TotalGross;
       },
       false},
      {"Anzahlung deckt einen Teil",
       [](Document& d, Betrieb&) {
         // Here 10 remain open. Subtracting the down payments a second time would give 30 less the
         // total, which is below zero for this invoice of more than 60, and the code would wrongly
         // vanish.
         d.PrepaidAmount = d.TotalGross - 20;
         d.PaidAmount = d.TotalGross - 10;
       },
       true},
      {"Fremdwährung", [](Document& d, Betrieb&) { d.Currency = "USD"; }, false},
      {"ohne IBAN", [](Document&, Betrieb& x) { x.BankIBAN.reset(); }, false},
  };
  // Fresh copies keep the change of one case from reaching the next.
  for (const auto& f : faelle) {
    Document d = basis;
    Betrieb x = b;
    f.aendern(d, x);
    EXPECT_EQ(!EpcQrDaten(d, x).empty(), f.code) << f.name;
  }
  // Without a valid BIC the field stays empty; the name is one line, cut to 70 characters.
  b.BankBIC = "XX";
  // The account holder takes precedence over the legal name. The line break turns into one blank,
  // so 68 letters, the blank and the Ä make 70. The Ä has two bytes in UTF-8, so a cut counted in
  // bytes would split it.
  b.BankAccountHolder = std::string(68, 'a') + "\nÄÖÜ";
  std::string ohneBic = EpcQrDaten(basis, b);
  EXPECT_TRUE(hat(ohneBic, "SCT\n\n" + std::string(68, 'a') + " Ä\nDE02")) << ohneBic;
}

TEST(BelegPdf, QrCodeAufDerSeiteLesbar) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  Document d = rechnung(3);
  BelegPdfGelesen p =
      belegPdfLesen(tmp, "qr.pdf", GeneratePDF(d, b, "Bäckerei Größe\nHauptstraße 5\n12345 Musterstadt", tmp.path().string()));
  ASSERT_EQ(p.check, 0);
  auto [rc, code] = qrLesen(p, tmp.file("qr"));
  ASSERT_EQ(rc, 0);
  // What is scanned from the printed page must equal the computed payload byte for byte, which
  // covers drawing, size and contrast of the code together.
  EXPECT_EQ(code, EpcQrDaten(d, b));
  EXPECT_TRUE(hat(code, "Müller & Söhne Holzbau GmbH"));
  // For people the IBAN is printed in upper case and groups of four, whereas the code holds it
  // without blanks.
  EXPECT_TRUE(hat(p.text, "IBAN: DE02 1203 0000 0000 2020 51"));

  // The same invoice by direct debit: the code gives way to a sentence naming the mandate.
  d.PaymentMethod = "direct_debit";
  d.SepaMandateReference = "MAND-7";
  p = belegPdfLesen(tmp, "lastschrift.pdf", GeneratePDF(d, b, "", tmp.path().string()));
  EXPECT_EQ(qrLesen(p, tmp.file("lastschrift")).first, 4) << "kein Code bei Lastschrift";
  EXPECT_TRUE(hat(p.text, "SEPA-Lastschrift zum Mandat MAND-7")) << p.text;
}

// A draft must not pass for an invoice: its title and every page say
// "Entwurf", and it offers no way of paying it.
TEST(BelegPdf, EntwurfOhneZahlweg) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  // Forty lines force at least two pages, which is needed to see that the draft mark is repeated
  // on follow-up pages.
  Document d = rechnung(40);
  // The number is the only field that differs between this rendering and the numbered one below,
  // so it alone makes the document a draft. The payment link is set in both and has to be
  // suppressed here.
  d.DocumentNumber = "E-12180930-0a1b2c3d";
  d.Zahlungslink = "https://pay.example.org/rechnung/42";
  BelegPdfGelesen p = belegPdfLesen(tmp, "entwurf.pdf", GeneratePDF(d, b, "Bäckerei Größe", tmp.path().string()));
  ASSERT_EQ(p.check, 0);
  ASSERT_GE(p.seiten, 2);
  EXPECT_TRUE(hat(p.text, "Rechnung (Entwurf) E-12180930-0a1b2c3d")) << p.text;
  // Pages are extracted one at a time, since a search in the whole text would be satisfied by a
  // mark on the first page alone.
  for (int seite = 1; seite <= p.seiten; ++seite) {
    std::string n = std::to_string(seite);
    EXPECT_TRUE(hat(ausfuehren("pdftotext -f " + n + " -l " + n + " " + p.pfad + " -").second, "ENTWURF")) << seite;
  }
  EXPECT_EQ(qrLesen(p, tmp.file("entwurf")).first, 4) << "kein Zahlcode im Entwurf";
  EXPECT_FALSE(hat(p.text, "pay.example.org"));
  EXPECT_FALSE(hat(p.text, "GiroCode"));

  // The same document once numbered carries both.
  d.DocumentNumber = "RE-2026-0042";
  p = belegPdfLesen(tmp, "final.pdf", GeneratePDF(d, b, "Bäckerei Größe", tmp.path().string()));
  EXPECT_FALSE(hat(p.text, "ENTWURF"));
  EXPECT_FALSE(hat(p.text, "Entwurf"));
  EXPECT_EQ(qrLesen(p, tmp.file("final")).first, 0);
  EXPECT_TRUE(hat(p.text, "pay.example.org"));

  // An order confirmation is no invoice, in either language.
  d.DocumentType = "order_confirmation";
  p = belegPdfLesen(tmp, "ab.pdf", GeneratePDF(d, b, "Bäckerei Größe", tmp.path().string()));
  EXPECT_TRUE(hat(p.text, "Auftragsbestätigung RE-2026-0042"));
  EXPECT_FALSE(hat(p.text, "Rechnung RE-2026-0042"));
  d.Belegsprache = "en";
  p = belegPdfLesen(tmp, "ab_en.pdf", GeneratePDF(d, b, "Bäckerei Größe", tmp.path().string()));
  EXPECT_TRUE(hat(p.text, "Order Confirmation RE-2026-0042")) << p.text;
}

// A 60-line invoice over several pages with both letterheads, every kind of
// logo and an uploaded font; screenshots of the pages stay in the build tree.
TEST(BelegPdf, LangeRechnungMitBriefpapierLogosUndSchriften) {
  testutil::TempDir tmp;
  const std::string up = tmp.path().string();
  std::filesystem::create_directories(tmp.path() / "betriebe");
  testutil::writeFile(tmp.path() / "betriebe/erste.pdf", einseitig("ERSTSEITEN-BRIEFPAPIER"));
  testutil::writeFile(tmp.path() / "betriebe/folge.pdf", einseitig("FOLGESEITEN-BRIEFPAPIER"));
  testutil::writeFile(tmp.path() / "betriebe/logo.pdf", einseitig("LOGO-PDF"));
  testutil::writeFile(tmp.path() / "betriebe/logo.png", pdfgen::testhilfe::rotesPng());
  // The JPEG comes from the PDF logo and the WebP from the PNG. The test stops here if a converter
  // is missing, so that the logo loop does not report a missing input as a drawing error.
  ASSERT_EQ(ausfuehren("pdftoppm -r 5 -singlefile -jpeg " + tmp.file("betriebe/logo.pdf") + " " +
                       tmp.file("betriebe/logo") + " && cwebp -quiet -lossless " + tmp.file("betriebe/logo.png") +
                       " -o " + tmp.file("betriebe/logo.webp"))
                .first,
            0);
  // The length of 35 must be given because the data contain zero bytes: built from the bare
  // literal, the string would end after 7 bytes.
  testutil::writeFile(tmp.path() / "betriebe/logo.gif",
                      std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                  ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                  35));
  // The fonts are stored for business 5, the ID of the fixture, and are looked up when the
  // document is drawn. The flag tells the regular face from the bold one.
  StorePdfFont(up, 5, "body", false, "Serif Text.ttf", schriften::Datei("LiberationSerif", "Regular"));
  StorePdfFont(up, 5, "body", true, "Serif Fett.ttf", schriften::Datei("LiberationSerif", "Bold"));

  Betrieb b = belegBetrieb();
  // Stored paths begin with "uploads/", while the files lie directly under the directory passed to
  // GeneratePDF. The prefix therefore stands for that directory.
  b.PdfLetterheadPdfPath = "uploads/betriebe/erste.pdf";
  b.PdfLetterheadFollowupPdfPath = "uploads/betriebe/folge.pdf";
  Document d = rechnung(60);
  std::filesystem::path artefakte = testutil::binaryDir() / "artefakte" / "belege";
  std::filesystem::create_directories(artefakte);

  // The whole invoice is rendered once per logo format. Its PDF is overwritten each round, so a
  // copy named after the logo is kept with the screenshots.
  for (const char* logo : {"logo.pdf", "logo.png", "logo.jpg", "logo.gif", "logo.webp"}) {
    b.LogoPath = std::string("uploads/betriebe/") + logo;
    BelegPdfGelesen p = belegPdfLesen(tmp, "lang.pdf", GeneratePDF(d, b, "Bäckerei Größe\nHauptstraße 5\n12345 Musterstadt", up));
    ASSERT_EQ(p.check, 0) << logo;
    ASSERT_GE(p.seiten, 3) << logo;
    std::string fonts = ausfuehren("pdffonts " + p.pfad).second;
    EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(fonts)) << fonts;
    EXPECT_TRUE(hat(fonts, "LiberationSerif")) << fonts;
    std::string ziel = (artefakte / (std::string("rechnung60_") + logo)).string();
    ausfuehren("cp " + p.pfad + " " + ziel + ".pdf && pdftoppm -r 60 -png " + p.pfad + " " + ziel);
    // The page texts are checked just for the PDF logo, the one whose content can be found as
    // text. The other formats have passed the structure, page and font checks by then.
    if (std::string(logo) != "logo.pdf") continue;

    std::string n = std::to_string(p.seiten);
    std::string s1 = ausfuehren("pdftotext -layout -f 1 -l 1 " + p.pfad + " -").second;
    std::string s2 = ausfuehren("pdftotext -layout -f 2 -l 2 " + p.pfad + " -").second;
    std::string letzte = ausfuehren("pdftotext -layout -f " + n + " -l " + n + " " + p.pfad + " -").second;
    for (const char* t : {"ERSTSEITEN-BRIEFPAPIER", "LOGO-PDF", "Rechnung RE-2026-0042", "Kundennr.: K-1001",
                          "Astdorf, den 01.12.2026", "Bäckerei Größe", "Bezeichnung", "Einzelpreis"})
      EXPECT_TRUE(hat(s1, t)) << t << "\n" << s1;
    EXPECT_TRUE(hat(s1, "Seite 1 von " + n));
    // Follow-up page: its own letterhead, the head row again, its number.
    for (const char* t : {"FOLGESEITEN-BRIEFPAPIER", "Bezeichnung", "Einzelpreis", "Fortsetzung Rechnung"})
      EXPECT_TRUE(hat(s2, t)) << t << "\n" << s2;
    EXPECT_FALSE(hat(s2, "ERSTSEITEN"));
    EXPECT_TRUE(hat(s2, "Seite 2 von " + n));
    EXPECT_TRUE(hat(p.text, "Arbeitsleistung Position 60"));
    EXPECT_TRUE(hat(p.text, "Art.-Nr. ART-56"));
    // Totals per rate and the total on the last page.
    auto br = d.TaxBreakdown();
    // The lines alternate between two rates, so two groups are expected. The check must stop the
    // test on failure because the second group is accessed below.
    ASSERT_EQ(br.size(), 2u);
    EXPECT_TRUE(hat(letzte, "Netto 7 %")) << letzte;
    EXPECT_TRUE(hat(letzte, "zzgl. USt 19 %"));
    EXPECT_TRUE(hat(letzte, formatMoneyCurrency("EUR", br[1].Tax)));
    EXPECT_TRUE(hat(letzte, "Gesamtbetrag"));
    EXPECT_TRUE(hat(letzte, formatMoneyCurrency("EUR", d.TotalGross)));
    EXPECT_TRUE(hat(letzte, "Zahlbar ohne Abzug bis zum 15.12.2026"));
  }
}

TEST(BelegPdf, TexteDerRechnung) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  Document d = rechnung(3);
  // Two lines point to delivery notes by ID and the third has no source. The second note has no
  // date, so its reference must end after the number, without "vom".
  d.Items[0].SourceDocumentID = 71;
  d.Items[1].SourceDocumentID = 72;
  d.Lieferscheine = {{71, "LS-7", "2026-11-03"}, {72, "LS-8", ""}};
  // The down payment of 20 net plus 3.80 tax at 19 % gives the 23.80 set as prepaid. The paid
  // amount is not set here, and the open amount still has to fall by 23.80.
  d.Anzahlungen = {{30, "AR-2026-0003", "2026-10-01", 20, 3.8, 19}};
  d.PrepaidAmount = 23.8;
  // Seven days from the document date of 1 December give 8 December for the discount, while the
  // due date remains 15 December.
  d.SkontoPct = 2;
  d.SkontoDays = 7;
  d.Zahlungslink = "https://pay.example.org/checkout?inv=RE-2026-0042";
  d.NotesCustomerEnabled = true;
  d.NotesCustomer = "Vielen Dank für Ihren Auftrag!";
  d.VatExemptReason = "Steuerbefreiung laut Vereinbarung";
  d.CustomerSalutation = "Frau";
  d.CustomerLastName = "Größe";
  b.PdfInvoiceText = "für unsere Leistungen berechnen wir Ihnen:";
  d.AdditionalTextEnabled = true;
  d.AdditionalText = "Zusatz vor den Positionen";
  BelegPdfGelesen p = belegPdfLesen(tmp, "texte.pdf", GeneratePDF(d, b, "", tmp.path().string()));
  ASSERT_EQ(p.check, 0);
  // The additional text stands between the introduction and the positions.
  const size_t zusatz = p.text.find("Zusatz vor den Positionen");
  // Stops if the text is missing. The comparisons below work on positions in the text, and the
  // "not found" value would be greater than any real one.
  ASSERT_NE(zusatz, std::string::npos) << p.text;
  EXPECT_LT(p.text.find("für unsere Leistungen berechnen wir Ihnen:"), zusatz);
  EXPECT_LT(zusatz, p.text.find(d.Items[0].Name)) << p.text;
  EXPECT_EQ(p.text.find("Zusatz vor den Positionen", zusatz + 1), std::string::npos);
  // The printed open amount and the amount in the payment code are both compared with this one
  // value, so they cannot drift apart.
  double offen = money::RoundN(d.TotalGross - 23.8, 2);
  for (const std::string& t :
       {std::string("Sehr geehrte Frau Größe,"), std::string("für unsere Leistungen berechnen wir Ihnen:"),
        std::string("Lieferscheine: LS-7 vom 03.11.2026, LS-8"), std::string("Aus Lieferschein LS-7 vom 03.11.2026"),
        std::string("Aus Lieferschein LS-8"), std::string("abzüglich Anzahlung AR-2026-0003 vom 01.10.2026"),
        std::string("-23,80 €"), std::string("Offener Betrag"), formatMoneyCurrency("EUR", offen),
        std::string("Bei Zahlung bis zum 08.12.2026 gewähren wir 2 % Skonto"), std::string("Bequem online bezahlen:"),
        std::string("pay.example.org"), std::string("Vielen Dank für Ihren Auftrag!"),
        std::string("Steuerbefreiung laut Vereinbarung"), std::string("Zahlbar ohne Abzug bis zum 15.12.2026")})
    EXPECT_TRUE(hat(p.text, t)) << t << "\n" << p.text;
  // one payment sentence: the due date, not the business's terms besides it
  EXPECT_FALSE(hat(p.text, "Zahlbar innerhalb von 14 Tagen.")) << p.text;
  auto [rc, code] = qrLesen(p, tmp.file("texte"));
  ASSERT_EQ(rc, 0);
  char betrag[32];
  // The line breaks on both sides make the match cover the complete amount field.
  std::snprintf(betrag, sizeof betrag, "\nEUR%.2f\n", offen);
  EXPECT_TRUE(hat(code, betrag)) << code;
  // The qdf mode writes the PDF uncompressed, so the link target can be found as plain text. The
  // visible address alone would not prove that it can be clicked.
  EXPECT_TRUE(hat(ausfuehren("qpdf --qdf " + p.pfad + " -").second,
                  "/URI (https://pay.example.org/checkout?inv=RE-2026-0042)"));

  // A delivery note has no prices; English documents have English labels.
  Document ls = rechnung(2);
  ls.DocumentType = "delivery_note";
  ls.Items[0].SKU = "ART-1";
  p = belegPdfLesen(tmp, "ls.pdf", GeneratePDF(ls, b, "", tmp.path().string()));
  EXPECT_TRUE(hat(p.text, "Lieferschein RE-2026-0042"));
  EXPECT_TRUE(hat(p.text, "ART-1"));
  // The missing labels stand for the missing columns and totals: the lines still carry prices,
  // which a delivery note must not show.
  EXPECT_FALSE(hat(p.text, "Einzelpreis"));
  EXPECT_FALSE(hat(p.text, "Gesamtbetrag"));

  Document en = rechnung(2);
  en.Belegsprache = "en";
  // A price above 1000 shows the thousands separator. Line and document totals keep their former
  // values, since just the printed unit price is checked.
  en.Items[0].UnitPriceNet = 1234.5;
  // Units in the words of the language: the German name is not printed.
  en.Items[0].UnitCode = "C62";
  en.Items[0].UnitLabel = "Stück";
  en.Items[1].UnitCode = "HUR";
  en.Items[1].UnitLabel = "Stunde(n)";
  p = belegPdfLesen(tmp, "en.pdf", GeneratePDF(en, b, "", tmp.path().string()));
  for (const char* t : {"pc(s)", "hr(s)"}) EXPECT_TRUE(hat(p.text, t)) << t << "\n" << p.text;
  for (const char* t : {"Stück", "Stunde"}) EXPECT_FALSE(hat(p.text, t)) << t << "\n" << p.text;
  // Part of these texts comes from the business's own German footer lines. Known labels such as
  // "Geschäftsführung:" and "USt-IdNr.:" are translated there, and the data behind them are kept.
  for (const char* t : {"Invoice RE-2026-0042", "Description", "Unit price", "Total amount", "plus VAT 19 %",
                        "Page 1 of 1", "Phone 0123 456", "Managing director: H. Wurm", "VAT ID: DE123456789",
                        "EUR 1,234.50", "Payable without deduction by 15/12/2026"})
    EXPECT_TRUE(hat(p.text, t)) << t << "\n" << p.text;
  EXPECT_FALSE(hat(p.text, "Seite"));
}

// A PNG logo of 40 × 20 mm (8 × 4 pixels).
std::string belegLogo(const testutil::TempDir& tmp) {
  std::string roh;
  // A PNG row starts with a filter byte, 0 for none, followed by 8 pixels of 3 bytes, so four rows
  // make 100 bytes. Without the filter byte the row length would not fit the header and the image
  // could not be decoded.
  for (int y = 0; y < 4; ++y) roh += std::string(1, '\0') + std::string(8 * 3, '\x40');
  std::filesystem::create_directories(tmp.path() / "betriebe");
  testutil::writeFile(tmp.path() / "betriebe/logo.png", pdfgen::testhilfe::pngKopf(8, 4, pdfgen::testhilfe::deflate(roh)));
  return "uploads/betriebe/logo.png";
}

// On every kind of document the letterhead keeps inside the margins and
// clear of the logo, however long the business's contact data are: every
// glyph as poppler places it.
TEST(BelegPdf, BriefkopfInnerhalbDesRandesUndNebenDemLogo) {
  testutil::TempDir tmp;
  Betrieb lang = belegBetrieb();
  lang.Phone = "+49 (0) 1234 567 890 - 12";
  lang.Email = "buchhaltung.und.rechnungswesen@tischlerei-holzwurm.example.de";
  lang.Website = "https://www.tischlerei-holzwurm-und-soehne-in-astdorf.example.de";
  lang.LegalName = "Tischlerei Holzwurm und Söhne Holzbau und Innenausbau GmbH & Co. KG";
  lang.LogoPath = belegLogo(tmp);
  lang.LogoWidthMM = 40;
  lang.LogoHeightMM = 20;
  // Copied after the logo is set, so both variants must avoid the same area. This one adds a
  // header text of its own with equally long contact data.
  Betrieb rechts = lang;
  rechts.PdfHeaderRight = "Tischlerei Holzwurm und Söhne\nSägeweg 3 · 01234 Astdorf · Telefon +49 1234 567 890 · "
                          "buchhaltung@tischlerei-holzwurm.example.de";
  int n = 0;
  for (const Betrieb* b : {&lang, &rechts}) {
    for (const char* art : {"invoice", "offer", "delivery_note", "credit_note", "order_confirmation"}) {
      SCOPED_TRACE(std::string(art) + (b == &rechts ? " rechter Block" : ""));
      Document d = rechnung(3);
      d.DocumentType = art;
      auto p = belegPdfLesen(tmp, "kopf" + std::to_string(++n) + ".pdf",
                             GeneratePDF(d, *b, "Bäckerei Größe\nHauptstraße 1\n01234 Astdorf", tmp.path().string()));
      ASSERT_EQ(p.check, 0);
      auto woerter = pdfgen::testhilfe::woerter(p.pfad);
      // Guards the loop below, which would pass without checking anything if no words were read.
      ASSERT_GT(woerter.size(), 20u);
      bool kontakt = false;
      for (const auto& w : woerter) {
        // The margins are 20 mm on a page 210 mm wide, so text belongs between 20 and 190 mm. Half
        // a millimetre is allowed for rounding and glyph overhang.
        EXPECT_GE(w.xMin, 19.5) << w.text;
        EXPECT_LE(w.xMax, 190.5) << w.text;
        // The logo covers x 150..190 mm, y 12..32 mm.
        if (w.seite == 1 && w.yMax > 12 && w.yMin < 32) EXPECT_LE(w.xMax, 150.5) << w.text;
        // The name has to appear within a single word, so an address may be made smaller or moved,
        // but not broken inside this part.
        kontakt = kontakt || w.text.find("tischlerei-holzwurm") != std::string::npos;
      }
      EXPECT_TRUE(kontakt);  // the contact data are there, not dropped
    }
  }
}

TEST(BelegPdf, SteuerhinweisJeRegimeUndSprache) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  struct Fall {
    const char* schema;
    const char* sprache;
    std::vector<std::string> kategorien;
    std::vector<std::string> hinweise;
  } faelle[] = {
      {"reverse_charge", "de", {"AE"}, {kHinweis13b}},
      {"small_business", "de", {"E"}, {kHinweisKleinunternehmer}},
      {"intra_eu", "de", {"K", "AE"}, {kHinweisIgLieferung, kHinweisIgLeistung}},
      {"intra_eu", "en", {"AE", "K"}, {"Tax-exempt intra-Community supply", "Art. 196 VAT Directive"}},
      {"export", "en", {"G"}, {"Tax-exempt export delivery"}},
      {"small_business", "en", {"E"}, {"No VAT is charged under section 19 UStG"}},
      {"standard", "de", {"S"}, {}},
  };
  for (const auto& f : faelle) {
    Document d = rechnung(2);
    d.TaxScheme = f.schema;
    d.Belegsprache = f.sprache;
    // The categories are dealt out to the two lines in turn: one category goes to both, two go to
    // one line each, and then both notes must appear. Rates and amounts stay as built, since just
    // the notes are examined.
    for (size_t i = 0; i < d.Items.size(); ++i) d.Items[i].TaxCategory = f.kategorien[i % f.kategorien.size()];
    BelegPdfGelesen p = belegPdfLesen(tmp, "hinweis.pdf", GeneratePDF(d, b, "", tmp.path().string()));
    // Notes may wrap, so line breaks become blanks and runs of blanks become one before the
    // search. Without this a long note would be missed at its first line end.
    std::string text = ausfuehren("pdftotext " + p.pfad + " - | tr '\\n' ' ' | tr -s ' '").second;
    for (const std::string& h : f.hinweise) EXPECT_TRUE(hat(text, h)) << f.schema << " " << f.sprache << ": " << h;
    // An ordinary taxed invoice must cite no paragraph of the VAT law at all.
    if (f.hinweise.empty()) EXPECT_FALSE(hat(text, "UStG")) << text;
  }
}

// A small business (§ 19 UStG) and the margin scheme show no VAT, not even
// one of 0 %; a tax-free export still states its 0 %.
TEST(BelegPdf, KeineUStZeileOhneAusgewieseneSteuer) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  struct Fall {
    const char* schema;
    const char* kategorie;
    bool zeile;
  } faelle[] = {{"small_business", "E", false}, {"margin_scheme", "Z", false}, {"export", "G", true}};
  for (const auto& f : faelle) {
    Document d = rechnung(2);
    d.TaxScheme = f.schema;
    d.TaxTotal = 0;
    // Lines and totals are set to zero tax together. All three cases then have the same amounts,
    // so whether the VAT line appears can depend on just the scheme and the category.
    for (auto& it : d.Items) {
      it.TaxRate = 0;
      it.TaxCategory = f.kategorie;
      it.LineTax = 0;
      it.LineGross = it.LineNet;
    }
    d.TotalGross = d.SubtotalNet;
    BelegPdfGelesen p = belegPdfLesen(tmp, "ust.pdf", GeneratePDF(d, b, "", tmp.path().string()));
    EXPECT_EQ(hat(p.text, "zzgl. USt"), f.zeile) << f.schema << "\n" << p.text;
    EXPECT_TRUE(hat(p.text, "Gesamtbetrag")) << f.schema;
  }
}

// A fixed CII text stands for the e-invoice writer.
const char* const kCII =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\">"
    "<rsm:ExchangedDocument><ram:ID xmlns:ram=\"urn:un:unece:uncefact:data:standard:"
    "ReusableAggregateBusinessInformationEntity:100\">RE-2026-0042 &amp; Größe</ram:ID></rsm:ExchangedDocument>"
    "</rsm:CrossIndustryInvoice>\n";

TEST(BelegPdf, ZugferdMitEingebetteterXML) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  Document d = rechnung(3);
  pdfa::Anhang extra;
  extra.Dateiname = "stundenzettel.xml";
  extra.Daten = "<stunden/>";
  extra.MimeTyp = "text/xml";
  BelegPdfGelesen p = belegPdfLesen(tmp, "zugferd.pdf", GeneratePDFMitAnhaengen(d, b, "", tmp.path().string(), kCII, {extra}));
  ASSERT_EQ(p.check, 0);
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(ausfuehren("pdffonts " + p.pfad).second));
  // The metadata must declare PDF/A-3 at level B and name the embedded invoice file. Receiving
  // programs find the invoice through these entries.
  std::string xmp = ausfuehren("pdfinfo -meta " + p.pfad).second;
  for (const char* t : {"<pdfaid:part>3</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>",
                        "<fx:DocumentFileName>xrechnung.xml</fx:DocumentFileName>",
                        "<fx:ConformanceLevel>XRECHNUNG</fx:ConformanceLevel>", "<fx:Version>1.0</fx:Version>",
                        "<fx:DocumentType>INVOICE</fx:DocumentType>"})
    EXPECT_TRUE(hat(xmp, t)) << t;
  // Compared byte for byte: the escaped ampersand and the umlaut in the sample would reveal any
  // rewriting or recoding on the way into the PDF.
  EXPECT_EQ(ausfuehren("qpdf --show-attachment=xrechnung.xml " + p.pfad).second, kCII);
  EXPECT_EQ(ausfuehren("qpdf --show-attachment=stundenzettel.xml " + p.pfad).second, "<stunden/>");
  EXPECT_TRUE(hat(p.text, "Rechnung RE-2026-0042"));

  // Given an invoice XML, no plain PDF comes back when it cannot be embedded.
  struct Fall {
    std::string xml;
    std::vector<pdfa::Anhang> anhaenge;
  } faelle[] = {{"<rsm:CrossIndustryInvoice>kaputt", {}}, {"kein XML", {}}, {kCII, {extra, extra}}};
  // An unclosed element, text that is no XML, and a good invoice XML with the same attachment
  // twice. The last one shows that a problem with a further file also fails the call once an
  // invoice XML is given.
  for (const auto& f : faelle) {
    try {
      GeneratePDFMitAnhaengen(d, b, "", tmp.path().string(), f.xml, f.anhaenge);
      ADD_FAILURE() << "kein Fehler für " << f.xml;
    } catch (const Error& e) {
      EXPECT_TRUE(hat(e.what(), "E-Rechnung konnte nicht in das PDF eingebettet werden")) << e.what();
    }
  }
  // Without invoice XML a failing finishing leaves the plain PDF.
  std::string schlicht = GeneratePDFMitAnhaengen(d, b, "", tmp.path().string(), "", {extra, extra});
  EXPECT_TRUE(IstPDFDatei(schlicht));
  EXPECT_FALSE(hat(schlicht, "pdfaid"));
}

TEST(BelegPdf, SammeldruckMitLeerseitenFuerDuplex) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  std::vector<Document> docs = {rechnung(2), rechnung(60), rechnung(1)};
  docs[1].DocumentNumber = "RE-2026-0043";
  int lang = pdfgen::Seitenzahl(GeneratePDF(docs[1], b, "", tmp.path().string()));
  // The expected sums below hold for an odd page count only, since an even document gets no blank
  // page. If the layout changes, this points to the fixture and not to the print.
  ASSERT_EQ(lang % 2, 1) << "der lange Beleg braucht eine ungerade Seitenzahl";
  for (bool duplex : {false, true}) {
    b.PdfDuplexPrint = duplex;
    BelegPdfGelesen p = belegPdfLesen(tmp, "sammel.pdf", GenerateCombinedPDF(docs, b, {"A", "B", "C"}, tmp.path().string()));
    ASSERT_EQ(p.check, 0);
    // With a long document of 3 pages, duplex gives 1+1+3+1+1 = 7 pages and single-sided printing
    // 1+3+1 = 5. The last document has one page and no blank after it.
    EXPECT_EQ(p.seiten, duplex ? 1 + 1 + lang + 1 + 1 : 1 + lang + 1);
    // The second document begins on page 2, or on page 3 behind a blank page. It must count from 1
    // up to its own length and not through the whole print.
    std::string s = ausfuehren("pdftotext -f " + std::to_string(duplex ? 3 : 2) + " -l " +
                               std::to_string(duplex ? 3 : 2) + " " + p.pfad + " -")
                        .second;
    EXPECT_TRUE(hat(s, "Seite 1 von " + std::to_string(lang))) << s;
  }
  try {
    GenerateCombinedPDF({}, b, {}, tmp.path().string());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "keine Belege zum Drucken ausgewählt");
  }
}

TEST(BelegPdf, MusterseitenDesBetriebs) {
  testutil::TempDir tmp;
  Betrieb b = belegBetrieb();
  b.InvoicePrefix = "RE-";
  b.DefaultDueDays = 14;
  struct Fall {
    const char* schema;
    double steuer;
    const char* kategorie;
    double brutto;
  } faelle[] = {{"standard", 41.78, "S", 261.68}, {"small_business", 0, "E", 219.90}};
  // 2 × 85.00 plus 49.90 is 219.90 net. At 19 % that is 41.781, rounded to 41.78, and 261.68
  // gross; a small business has no tax and its gross equals the net.
  for (const auto& f : faelle) {
    b.TaxScheme = f.schema;
    Document d = musterRechnung(b, {{"Beratung (Musterposition)", "", "", "HUR", 2, 85.00},
                                    {"Material (Musterposition)", "", "", "", 1, 49.90}});
    EXPECT_DOUBLE_EQ(d.SubtotalNet, 219.90);
    EXPECT_DOUBLE_EQ(d.TaxTotal, f.steuer);
    EXPECT_DOUBLE_EQ(d.TotalGross, f.brutto);
    EXPECT_EQ(d.Items[1].TaxCategory, f.kategorie);
    EXPECT_TRUE(d.DocumentNumber.rfind("RE-", 0) == 0 && hat(d.DocumentNumber, "-MUSTER"));
  }
  b.TaxScheme = "standard";
  Document d = musterRechnung(b, {{"Beratung (Musterposition)", "", "", "HUR", 2, 85.00}});
  // The gross unit price is 85.00 × 1.19 = 101.15, and the tax on the line of 170.00 is 32.30.
  EXPECT_DOUBLE_EQ(d.Items[0].UnitPriceGross, 101.15);
  EXPECT_DOUBLE_EQ(d.Items[0].LineTax, 32.30);

  BelegPdfGelesen p = belegPdfLesen(tmp, "probe.pdf", Probeseite(&b, tmp.path().string()));
  ASSERT_EQ(p.check, 0);
  // The total of 261,68 € shows that the page uses the same two lines as the calculation above.
  // "Std." is the German word printed for the unit code HUR.
  for (const char* t :
       {"Beratung (Musterposition)", "Material (Musterposition)", "Frau Erika Musterfrau", "261,68 €", "Std."})
    EXPECT_TRUE(hat(p.text, t)) << t << "\n" << p.text;

  p = belegPdfLesen(tmp, "vorschau.pdf", Mustervorschau(&b, tmp.path().string()));
  ASSERT_EQ(p.check, 0);
  EXPECT_EQ(p.seiten, 2);
  int zeilen = 0;
  // Counts the sample lines by the marker in their text. Staying below 80 on exactly two pages
  // means that the space ended the list and not the upper limit.
  for (size_t i = p.text.find("(Muster)"); i != std::string::npos; i = p.text.find("(Muster)", i + 1)) ++zeilen;
  EXPECT_GT(zeilen, 20);
  EXPECT_LT(zeilen, 80);

  // Both functions share one signature, so a single loop can show that a null business is reported
  // as an error and not dereferenced.
  for (auto f : {&Probeseite, &Mustervorschau}) {
    try {
      f(nullptr, tmp.path().string());
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "kein Betrieb");
    }
  }
}

}  // namespace
}  // namespace kh::betriebe
