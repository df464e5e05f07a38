/*
 * Renders dunning letters and checks them from outside, by what qpdf, pdftotext and pdfinfo report
 * about the written file. mahnung() and mahnBetrieb() supply the sample letter and sender, which
 * the tests alter to suit and whose amounts the expected strings repeat. A temporary directory
 * serves as the upload root, so a stored path "uploads/betriebe/x" means betriebe/x below it. The
 * tests of stored letters and of interest lines also open a new database, the latter because the
 * base rates are read from there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "betriebe/mahnwesen/mahnwesen_testbasis.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"

namespace kh::betriebe {
namespace {

using pdfgen::testhilfe::ausfuehren;

// Gives a page that holds nothing but a marker text near its foot, to be found again in the
// finished letter. Automatic page breaks are off so that a cell this low cannot be moved to a
// second page.
std::string mahnBriefpapier(const std::string& text) {
  pdfgen::Dokument pdf;
  pdfFonts fonts = newPdfFonts(pdf, nullptr, "");
  pdf.SetAutoPageBreak(false, 0);
  pdf.AddPage();
  fonts.Set(pdf, "body", "", 9);
  pdf.SetXY(20, 280);
  pdf.Cell(0, 5, text);
  return pdf.Output();
}

// The amounts belong together and nothing computes them here: 119 less 19 paid leaves 100 open,
// and with the fee of 5 and interest of 1.23 the letter must total 106.23. Changing one means
// changing Offen and the expected strings too.
Dunning mahnung() {
  Dunning d;
  d.ID = 7;
  d.DunningNumber = "M2026-00003";
  d.Level = 2;
  d.DunningDate = "2026-05-04";
  d.Fee = 5;
  d.Interest = 1.23;
  d.DueDate = "2026-03-31";
  d.NewDueDate = "2026-05-11";
  d.DocumentNumber = "R2026-00042";
  d.DocumentDate = "2026-03-17";
  d.TotalGross = 119;
  d.PaidAmount = 19;
  d.Offen = 100;
  d.Currency = "EUR";
  d.CustomerDisplay = "Erika Berger";
  return d;
}

// City and IBAN carry stray blanks, a tab and a line break on purpose: the letter has to print
// "Astdorf, den" and the IBAN regrouped in fours.
Betrieb mahnBetrieb() {
  Betrieb b;
  b.ID = 1;
  b.Name = "Tischlerei Holm";
  b.AddressLine1 = "Sägeweg 3";
  b.PostalCode = "01234";
  b.City = " Astdorf ";
  b.BankName = "Sparkasse Astdorf";
  b.BankIBAN = "DE89 3704\t0044 05\n32 0130 00";
  b.BankBIC = "COBADEFFXXX";
  b.PdfLayoutMode = "letterhead";
  return b;
}

struct Gelesen {
  std::string text, info;
  // Exit status of qpdf, which is 0 only without errors and warnings; -1 means it has not run.
  int check = -1;
};

// The PDF stays in the directory under its name, so a test can query the same file again with
// other options.
Gelesen lesen(const testutil::TempDir& tmp, const std::string& name, const std::string& pdf) {
  testutil::writeFile(tmp.path() / name, pdf);
  Gelesen g;
  g.check = ausfuehren("qpdf --check " + tmp.file(name) + " >/dev/null").first;
  g.text = ausfuehren("pdftotext -layout " + tmp.file(name) + " -").second;
  g.info = ausfuehren("pdfinfo " + tmp.file(name)).second;
  return g;
}

bool enthaelt(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

TEST(Mahnbrief, InhaltSeitenUndBriefpapier) {
  testutil::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "betriebe");
  testutil::writeFile(tmp.path() / "betriebe/erste.pdf", mahnBriefpapier("BRIEFPAPIER-ERSTE"));
  testutil::writeFile(tmp.path() / "betriebe/folge.pdf", mahnBriefpapier("BRIEFPAPIER-FOLGE"));
  Betrieb b = mahnBetrieb();
  b.PdfLetterheadPdfPath = "uploads/betriebe/erste.pdf";
  b.PdfLetterheadFollowupPdfPath = "uploads/betriebe/folge.pdf";
  Dunning d = mahnung();
  std::string notiz;
  // Forty lines overflow the first page; only then do the follow-up letterhead and "Seite 2 von 2"
  // appear.
  for (int i = 1; i <= 40; ++i) notiz += "Vermerk Zeile " + std::to_string(i) + "\n";
  d.Notes = notiz;

  auto g = lesen(tmp, "lang.pdf",
                 GenerateDunningPDF(d, b, "Lindenweg 5\n01234 Astdorf", "", "Frau", "Berger", "K-1001",
                                    tmp.path().string()));
  EXPECT_EQ(g.check, 0);
  EXPECT_TRUE(enthaelt(g.info, "(A4)")) << g.info;
  // The run of blanks is part of the match, because pdfinfo aligns its values in a column.
  EXPECT_TRUE(enthaelt(g.info, "Pages:           2")) << g.info;
  for (const char* t : {"2. Mahnung zu Rechnung R2026-00042", "Astdorf, den 04.05.2026", "Mahn-Nr.: M2026-00003",
                        "ursprüngl. fällig: 31.03.2026", "Kundennr.: K-1001", "Sehr geehrte Frau Berger,",
                        "Ursprünglicher Rechnungsbetrag", "119,00 €", "-19,00 €", "100,00 €", "Mahngebühr (Stufe 2)",
                        "+5,00 €", "+1,23 €", "106,23 €", "Zahlungsfrist: 11.05.2026", "IBAN: DE89 3704 0044 0532 0130 00",
                        "Verwendungszweck: R2026-00042 / M2026-00003", "Lindenweg 5", "Seite 1 von 2", "Seite 2 von 2",
                        "BRIEFPAPIER-ERSTE", "BRIEFPAPIER-FOLGE", "Vermerk Zeile 40", "gegenstandslos"})
    EXPECT_TRUE(enthaelt(g.text, t)) << t << "\n" << g.text;
  // The letterhead lies under the text: its content comes first on the page.
  std::string seite1 = ausfuehren("pdftotext -raw -f 1 -l 1 " + tmp.file("lang.pdf") + " -").second;
  // With -raw, pdftotext keeps the order of the content stream instead of the position on the
  // page. The marker stands at the foot, so it can come first only if it was drawn first. A
  // missing marker fails as well, since npos is larger than any position.
  EXPECT_LT(seite1.find("BRIEFPAPIER-ERSTE"), seite1.find("2. Mahnung zu Rechnung")) << seite1;
  EXPECT_TRUE(enthaelt(g.text, "Tischlerei Holm · Sägeweg 3")) << g.text;

  // A reminder without fee, interest, payments and bank; sender line hidden on letterhead.
  Dunning r = mahnung();
  r.Level = 1;
  r.Fee = 0;
  r.Interest = 0;
  r.PaidAmount = 0;
  // With nothing paid, the open amount has to be the full gross sum again.
  r.Offen = 119;
  r.DunningNumber.reset();
  // An IBAN of blanks counts as none, which also drops the payment reference line.
  b.BankIBAN = " ";
  b.PdfLetterheadHideSenderLine = true;
  // The company name takes precedence over the contact person: despite "Herr" and "Kern" the
  // salutation is the general one.
  g = lesen(tmp, "kurz.pdf", GenerateDunningPDF(r, b, "", "Bau GmbH", "Herr", "Kern", "", tmp.path().string()));
  EXPECT_EQ(g.check, 0);
  EXPECT_TRUE(enthaelt(g.info, "Pages:           1")) << g.info;
  for (const char* t : {"Zahlungserinnerung zu Rechnung R2026-00042", "Sehr geehrte Damen und Herren,", "119,00 €"})
    EXPECT_TRUE(enthaelt(g.text, t)) << t;
  for (const char* t : {"Mahngebühr", "Verzugszinsen", "abzüglich", "Verwendungszweck", "IBAN", "Kundennr.",
                        "Holm · Sägeweg"})
    EXPECT_FALSE(enthaelt(g.text, t)) << t << "\n" << g.text;
}

TEST(Mahnbrief, AnredeUndDateiname) {
  // Company, title, last name and the resulting salutation. The personal form needs an empty
  // company, a last name and a title in exact case: "Herrn" becomes "Herr", while "frau" falls
  // back to the general form.
  const std::tuple<std::string, std::string, std::string, std::string> anreden[] = {
      {"", "Frau", "Berger", "Sehr geehrte Frau Berger,"},
      {"", "Herrn", "Kern", "Sehr geehrter Herr Kern,"},
      {"", "frau", "Berger", "Sehr geehrte Damen und Herren,"},
      {"Bau GmbH", "Frau", "Berger", "Sehr geehrte Damen und Herren,"},
      {"", "", "Berger", "Sehr geehrte Damen und Herren,"},
      {"", "Frau", "", "Sehr geehrte Damen und Herren,"},
  };
  for (const auto& [firma, anrede, name, text] : anreden) EXPECT_EQ(dunningSalutation(firma, anrede, name), text);
  EXPECT_EQ(dunningDateiname("M2026-00001", 3), "mahnung_M2026-00001.pdf");
  // A blank number is replaced by the id.
  EXPECT_EQ(dunningDateiname("  ", 12), "mahnung_12.pdf");
  // A run of unsuitable characters shrinks to one underscore: "/" gives one, and " ä.." together
  // gives one, so no path separator reaches the file name.
  EXPECT_EQ(dunningDateiname("M/2026 ä..1", 3), "mahnung_M_2026_1.pdf");
}

TEST(Mahnbrief, GespeichertUndNeu) {
  testbasis::Frisch f;
  testutil::TempDir up;
  int64_t betrieb = testbasis::neuerBetrieb(f.db, "Tischlerei Holm");
  int64_t kunde = testbasis::neuerKunde(f.db, "K-1", "", "Erika", "Berger");
  int64_t rechnung = testbasis::neueRechnung(f.db, betrieb, kunde, {"R-1", 119, 19, testbasis::tag(-30)});
  DunningRepository repo(f.db);
  auto d = repo.Get(repo.Create(rechnung, 1, "", "", 0, 0));
  Betrieb b = Repository(f.db).Get(betrieb);
  EXPECT_EQ(testbasis::meldungVon([&] { repo.EnsureDunningPDF(nullptr, b, "", "", "", "", "", up.path().string(), false); }),
            "Mahnung nicht angegeben");
  int aufrufe = 0;
  // Hands the bytes on unchanged and counts. It runs once per rendering, so aufrufe tells a new
  // letter from a stored one.
  auto zaehlen = [&](std::string s) {
    ++aufrufe;
    return s;
  };
  auto [eins, pfad] = repo.EnsureDunningPDF(&d, b, "", "", "", "", "", up.path().string(), false, zaehlen);
  // Year and month folders come from the dunning date, not from today: 2026-05-04 would give
  // "2026/05".
  EXPECT_EQ(pfad, "uploads/betriebe/dunnings/" + d.DunningDate.substr(0, 4) + "/" + d.DunningDate.substr(5, 2) +
                      "/mahnung_" + *d.DunningNumber + ".pdf");
  EXPECT_EQ(f.db.queryRow("SELECT `pdf_path` FROM `dunnings` WHERE `id` = ?", {d.ID}).get<std::string>(0), pfad);
  EXPECT_EQ(testutil::readFile(uploadpath::Resolve(up.path(), pfad)), eins);
  auto [zwei, pfad2] = repo.EnsureDunningPDF(&d, b, "", "", "", "", "", up.path().string(), false, zaehlen);
  EXPECT_EQ(zwei, eins);
  EXPECT_EQ(pfad2, pfad);
  EXPECT_EQ(aufrufe, 1);
  // The flag true forces a new rendering although the stored file exists.
  repo.EnsureDunningPDF(&d, b, "", "", "", "", "", up.path().string(), true, zaehlen);
  EXPECT_EQ(aufrufe, 2);
  // A stored file that vanished is rendered anew.
  std::filesystem::remove(uploadpath::Resolve(up.path(), pfad));
  EXPECT_EQ(repo.EnsureDunningPDF(&d, b, "", "", "", "", "", up.path().string(), false, zaehlen).second, pfad);
  EXPECT_EQ(aufrufe, 3);
}

// The recipient's name stands once, also when the address block carries it.
TEST(Mahnbrief, NameEinmalImAnschriftfeld) {
  // The first address line is compared with the name regardless of case and trailing blanks, so
  // "BAU GMBH " matches "Bau GmbH" and keeps its own spelling. If either part is empty, the other
  // stands alone without an extra line break.
  struct Fall {
    const char *name, *adresse, *erwartet;
  } faelle[] = {
      {"Erika Berger", "Erika Berger\nLindenweg 5\n01234 Astdorf", "Erika Berger\nLindenweg 5\n01234 Astdorf"},
      {"Bau GmbH", "BAU GMBH \nz. Hd. Herrn Kern\nRing 1", "BAU GMBH \nz. Hd. Herrn Kern\nRing 1"},
      {"Erika Berger", "Lindenweg 5\n01234 Astdorf", "Erika Berger\nLindenweg 5\n01234 Astdorf"},
      {"Erika Berger", "", "Erika Berger"},
      {"", "Lindenweg 5", "Lindenweg 5"},
  };
  for (const auto& f : faelle) EXPECT_EQ(mahnbriefEmpfaenger(f.name, f.adresse), f.erwartet) << f.adresse;

  testutil::TempDir tmp;
  Dunning d = mahnung();
  auto g = lesen(tmp, "n.pdf", GenerateDunningPDF(d, mahnBetrieb(), "Erika Berger\nLindenweg 5\n01234 Astdorf", "",
                                                   "Frau", "Berger", "", tmp.path().string()));
  size_t erst = g.text.find("Erika Berger");
  ASSERT_NE(erst, std::string::npos) << g.text;
  // The salutation does not disturb this search, as it names only "Frau Berger".
  EXPECT_EQ(g.text.find("Erika Berger", erst + 1), std::string::npos) << g.text;
}

// The dunning letter's letterhead keeps inside the margin and clear of the
// logo with long contact data, every glyph as poppler places it.
TEST(Mahnbrief, BriefkopfInnerhalbDesRandes) {
  testutil::TempDir tmp;
  std::string roh;
  // Raw PNG rows: each starts with a filter byte 0, followed by 8 pixels of 3 bytes, so 25 bytes a
  // row.
  for (int y = 0; y < 4; ++y) roh += std::string(1, '\0') + std::string(8 * 3, '\x40');
  std::filesystem::create_directories(tmp.path() / "betriebe");
  testutil::writeFile(tmp.path() / "betriebe/logo.png",
                      pdfgen::testhilfe::pngKopf(8, 4, pdfgen::testhilfe::deflate(roh)));
  Betrieb b = mahnBetrieb();
  b.Phone = "+49 (0) 1234 567 890 - 12";
  b.Email = "buchhaltung.und.rechnungswesen@tischlerei-holm.example.de";
  b.Website = "https://www.tischlerei-holm-und-soehne-in-astdorf.example.de";
  b.LogoPath = "uploads/betriebe/logo.png";
  b.LogoWidthMM = 40;
  b.LogoHeightMM = 20;
  auto g = lesen(tmp, "kopf.pdf", GenerateDunningPDF(mahnung(), b, "Lindenweg 5", "", "", "", "", tmp.path().string()));
  ASSERT_EQ(g.check, 0);
  bool kontakt = false;
  for (const auto& w : pdfgen::testhilfe::woerter(tmp.file("kopf.pdf"))) {
    EXPECT_LE(w.xMax, 190.5) << w.text;
    // Beside the logo the limit is lower by the logo's width of 40: 190.5 - 40 = 150.5. It holds
    // for words on page 1 that reach into the band from 12 to 32, which is as high as the logo's
    // 20.
    if (w.seite == 1 && w.yMax > 12 && w.yMin < 32) EXPECT_LE(w.xMax, 150.5) << w.text;
    kontakt = kontakt || w.text.find("tischlerei-holm") != std::string::npos;
  }
  // Without this, a letter that left out the contact data would pass the limits above.
  EXPECT_TRUE(kontakt);
}

// The letter prints from when and at which rates the interest runs: the
// period, the base rate and the points, for a consumer from the reminder.
TEST(Mahnbrief, ZinsenMitZeitraumUndSatz) {
  testbasis::Frisch f;
  testutil::TempDir tmp;
  Betrieb b = mahnBetrieb();
  b.DunningInterestStatutory = true;
  Dunning d = mahnung();  // 100.00 open, dated 04.05.2026, due 31.03.2026
  // The reminder's date starts the count and the letter's own date is not counted: 21 days in
  // April and 3 in May are 24, and 100 × 6.27 % × 24 / 365 = 0.41.
  d.ErsteMahnung = "2026-04-10";
  d.Interest = 0.41;      // 24 days at 1.27 + 5 = 6.27 %
  auto zeilen = mahnbriefZinsZeilen(f.db, d, b);
  ASSERT_EQ(zeilen.size(), 2u);
  EXPECT_EQ(zeilen[0], "Verzugszinsen ab der Zahlungserinnerung vom 10.04.2026:");
  EXPECT_EQ(zeilen[1], "10.04.2026 bis 03.05.2026 (24 Tage): Basiszinssatz 1,27 % zzgl. 5 Prozentpunkte = 6,27 % p. a.: 0,41 €");
  // A company from the due date, with 9 points, over a change of the base rate.
  d.Firma = true;
  d.DunningDate = "2026-08-01";
  // The base rate changes on 1 July, which splits the span: 100 × 10.27 % × 92 / 365 = 2.59 and
  // 100 × 10.52 % × 31 / 365 = 0.89, together 3.48. The amount has to equal this sum for the lines
  // to show section amounts.
  d.Interest = 3.48;  // 92 days at 10.27 % and 31 at 10.52 % of 100.00
  zeilen = mahnbriefZinsZeilen(f.db, d, b);
  ASSERT_EQ(zeilen.size(), 3u);
  EXPECT_EQ(zeilen[0], "Verzugszinsen ab Fälligkeit am 31.03.2026:");
  EXPECT_EQ(zeilen[1], "31.03.2026 bis 30.06.2026 (92 Tage): Basiszinssatz 1,27 % zzgl. 9 Prozentpunkte = 10,27 % p. a.: 2,59 €");
  EXPECT_EQ(zeilen[2], "01.07.2026 bis 31.07.2026 (31 Tage): Basiszinssatz 1,52 % zzgl. 9 Prozentpunkte = 10,52 % p. a.: 0,89 €");
  // GenerateDunningPDF gets no database, so the finished lines travel in the dunning itself.
  d.InterestLines = zeilen;
  auto g = lesen(tmp, "z.pdf", GenerateDunningPDF(d, b, "", "", "", "", "", tmp.path().string()));
  EXPECT_EQ(g.check, 0);
  for (const auto& z : {"Verzugszinsen ab Fälligkeit am 31.03.2026:", "Basiszinssatz 1,52 % zzgl. 9 Prozentpunkte"})
    EXPECT_NE(g.text.find(z), std::string::npos) << z << "\n" << g.text;
  // An amount the user changed keeps start, periods, base rates and points,
  // not the computed section amounts, and names the amount set.
  d.Interest = 5;
  // 5.00 differs from the computed 3.48, and this difference alone switches to the other form.
  zeilen = mahnbriefZinsZeilen(f.db, d, b);
  ASSERT_EQ(zeilen.size(), 4u);
  EXPECT_EQ(zeilen[0], "Verzugszinsen ab Fälligkeit am 31.03.2026:");
  EXPECT_EQ(zeilen[1], "31.03.2026 bis 30.06.2026 (92 Tage): Basiszinssatz 1,27 % zzgl. 9 Prozentpunkte = 10,27 % p. a.");
  EXPECT_EQ(zeilen[2], "01.07.2026 bis 31.07.2026 (31 Tage): Basiszinssatz 1,52 % zzgl. 9 Prozentpunkte = 10,52 % p. a.");
  EXPECT_EQ(zeilen[3], "Verzugszinsen abweichend festgesetzt auf 5,00 €");
  d.InterestLines = zeilen;
  g = lesen(tmp, "h.pdf", GenerateDunningPDF(d, b, "", "", "", "", "", tmp.path().string()));
  EXPECT_EQ(g.check, 0);
  for (const auto& z : {"Basiszinssatz 1,27 % zzgl. 9 Prozentpunkte", "abweichend festgesetzt auf 5,00"})
    EXPECT_NE(g.text.find(z), std::string::npos) << z << "\n" << g.text;
  // A section amount left in the letter would contradict the 5.00 that was set.
  EXPECT_EQ(g.text.find("2,59"), std::string::npos) << g.text;
}

}  // namespace
}  // namespace kh::betriebe
