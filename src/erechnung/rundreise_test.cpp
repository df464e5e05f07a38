// The system's own e-invoices read back: every case of the XRechnung
// writers in UBL, in CII and as ZUGFeRD PDF goes through the rules checker
// and then through the reader, which must give back what the writers put in,
// to the cent, without a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sys/wait.h>

#include "betriebe/ausgabe/beleg_pdf.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_intern.h"
#include "erechnung/erechnung_testbasis.h"
#include "testutil/testutil.h"
#include "xrviewer/parse/parse.h"

namespace kh::erechnung {
namespace {

namespace model = xrviewer::model;
using xrviewer::parse::Bytes;
using xrviewer::parse::parseTerms;

namespace et = testbasis;
using intern::XRDaten;

// Formats with two decimals and a point. The tiny push away from zero lets a half cent that binary
// holds slightly too low still round up: 1.005 prints as 1.01, not 1.00. A small negative such as
// -0.001 would print as -0.00 and is turned into 0.00.
std::string cent(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v + (v >= 0 ? 1e-9 : -1e-9));
  std::string s = buf;
  return s == "-0.00" ? "0.00" : s;
}
// The reader's side of a comparison. An unset amount becomes "-", so it stays distinct from a zero
// that was really read.
std::string cent(const model::Dec& d) { return d.IsSet() ? d.Round(2).FormatDE(2) : "-"; }
// The writers' side: rounds the double with cent and then formats it as the reader's decimals are
// formatted, so that equal amounts give equal strings.
std::string centD(double v) { return model::MustDec(cent(v)).FormatDE(2); }
// Gives YYYY-MM-DD, such as 2026-03-05, the form of the dates in the writers' data. An unset date
// gives an empty string and so equals a date the writers left empty. The floor to days cuts off
// the time of day.
std::string iso(const model::Date& d) {
  if (!d.IsSet()) return "";
  auto ymd = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(d.Local()));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}
// Lets an IBAN grouped with spaces equal the same IBAN written without them.
std::string ohneLeer(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// What the reader gives back must be what the writers' data say.
void vergleiche(const model::Document& doc, const XRDaten& x, const std::string& standard) {
  // A failing ASSERT leaves only this function, so the caller goes on with the next syntax. Plain
  // fields use EXPECT, so one run shows all their differences.
  EXPECT_EQ(doc.Standard, standard);
  EXPECT_EQ(doc.Number, x.Nummer);
  // A self-billed invoice (389) counts as a credit note, as its type code says.
  EXPECT_EQ(doc.Kind, x.Gutschrift || x.Typcode == "389" ? model::KindCreditNote : model::KindInvoice);
  EXPECT_EQ(doc.TypeCode, x.Typcode);
  EXPECT_EQ(iso(doc.IssueDate), x.Datum);
  EXPECT_EQ(iso(doc.DueDate), x.Faellig);
  EXPECT_EQ(doc.Currency, x.Waehrung);
  EXPECT_EQ(doc.Seller.Name, x.Verkaeufer.Name);
  EXPECT_EQ(doc.Buyer.Name, x.Kaeufer.Name);
  EXPECT_EQ(doc.Seller.VATID, x.Verkaeufer.UStID);
  EXPECT_EQ(doc.Seller.TaxNumber, x.Verkaeufer.Steuernummer);
  EXPECT_EQ(doc.Seller.Address.City, x.Verkaeufer.Ort);
  EXPECT_EQ(doc.Buyer.Address.Zip, x.Kaeufer.PLZ);
  EXPECT_EQ(doc.Buyer.VATID, x.Kaeufer.UStID);
  // Every line with quantity, price and amount.
  ASSERT_EQ(doc.Lines.size(), x.Positionen.size());
  // The size check above makes the index valid in both lists. Lines are matched by position, so
  // their order counts too.
  for (size_t i = 0; i < x.Positionen.size(); ++i) {
    const auto& p = x.Positionen[i];
    const model::Line& l = doc.Lines[i];
    SCOPED_TRACE("Zeile " + std::to_string(i + 1));
    EXPECT_EQ(l.ID, std::to_string(p.Nummer));
    EXPECT_EQ(l.Name, p.Zeile->Name);
    // Compares with the quantity as menge writes it rather than with the raw double, which may
    // hold more digits than the file.
    EXPECT_EQ(l.Quantity.Cmp(model::MustDec(intern::menge(p.Menge))), 0) << l.Quantity.String();
    EXPECT_EQ(l.Unit, p.Einheit);
    EXPECT_EQ(cent(l.NetAmount), centD(p.Netto));
    EXPECT_EQ(cent(l.Price), centD(p.Preis));
    EXPECT_EQ(l.TaxCategory, p.Kategorie);
    EXPECT_EQ(cent(l.TaxPercent), centD(p.Satz));
  }
  ASSERT_EQ(doc.Taxes.size(), x.Steuern.size());
  for (size_t i = 0; i < x.Steuern.size(); ++i) {
    const auto& s = x.Steuern[i];
    const model::TaxBreakdown& t = doc.Taxes[i];
    // Joined into one string, so that a mismatch prints the whole tax group and not just the field
    // that differs.
    EXPECT_EQ(t.Category + " " + cent(t.Percent) + " " + cent(t.Taxable) + " " + cent(t.Tax) + " " + t.ExemptionCode,
              s.Kategorie + " " + centD(s.Satz) + " " + centD(s.Basis) + " " + centD(s.Steuer) + " " + s.GrundCode);
  }
  const auto& t = doc.Totals;
  EXPECT_EQ(cent(t.LineTotal), centD(x.SummeZeilen));
  EXPECT_EQ(cent(t.TaxExclusive), centD(x.Netto));
  EXPECT_EQ(cent(t.TaxTotal), centD(x.Steuer));
  EXPECT_EQ(cent(t.TaxInclusive), centD(x.Brutto));
  EXPECT_EQ(cent(t.Payable), centD(x.Zahlbetrag));
  // A prepayment of zero is not written to the file, so the reader would give "-" where the
  // writers' data say zero.
  if (x.Vorauszahlung != 0) EXPECT_EQ(cent(t.Prepaid), centD(x.Vorauszahlung));
  const auto& p = doc.Payment;
  EXPECT_EQ(p.MeansCode, x.Zahlart);
  // Only a transfer names the seller's account; a direct debit the payer's.
  EXPECT_EQ(ohneLeer(p.IBAN), x.Zahlart == "58" ? ohneLeer(x.IBAN) : "");
  EXPECT_EQ(p.BIC, x.Zahlart == "58" ? x.BIC : "");
  EXPECT_EQ(p.MandateRef, x.Mandat);
  EXPECT_EQ(ohneLeer(p.DebitIBAN), ohneLeer(x.LastschriftIBAN));
  EXPECT_EQ(p.CreditorID, x.Glaeubiger);
  // The terms with their "#SKONTO#" line, taken apart.
  auto [text, skonto] = parseTerms(x.Zahlungsbedingungen);
  // The expected text and discounts come from parseTerms applied to the writers' own string, so
  // this checks that the string came through whole.
  EXPECT_EQ(p.TermsText, text);
  ASSERT_EQ(p.Skonto.size(), skonto.size());
  for (size_t i = 0; i < skonto.size(); ++i) {
    EXPECT_EQ(p.Skonto[i].Days, skonto[i].Days);
    EXPECT_EQ(p.Skonto[i].Percent.Cmp(skonto[i].Percent), 0);
  }
  ASSERT_EQ(doc.Attachments.size(), x.D->EAnlagen.size());
  for (size_t i = 0; i < doc.Attachments.size(); ++i) {
    EXPECT_EQ(doc.Attachments[i].Filename, x.D->EAnlagen[i].DateiName);
    // Compares with the bytes as they were before encoding, which covers the base64 step of
    // writing and reading.
    EXPECT_EQ(*doc.Attachments[i].Data, x.D->EAnlagen[i].Daten);
  }
  for (const auto& f : doc.Findings) ADD_FAILURE() << f.Rule << " " << f.Message << " " << f.Path;
  // The writers put nothing in the file that the reader leaves unread.
  for (const auto& e : doc.Extras) ADD_FAILURE() << "Weitere Angabe " << e.Path << "=" << e.Value;
}

// One case, with its inputs kept beside its outputs. daten holds a pointer to d of the same
// object, so a copied or moved struct would point into the old one; that is why the list holds it
// through unique_ptr.
struct Gelesen {
  std::string name;
  XRDaten daten;
  std::string ubl, cii, pdf;
  betriebe::Document d;
  betriebe::Betrieb b;
  betriebe::Customer k;
};

TEST(Rundreise, TheWritersDocumentsReadBackWhole) {
  testutil::TempDir dir;
  std::vector<std::unique_ptr<Gelesen>> faelle;
  std::vector<std::string> dateien;
  for (const auto& f : et::faelle()) {
    auto g = std::make_unique<Gelesen>();
    g->name = f.name;
    g->d = et::rechnung();
    g->b = et::verkaeufer();
    g->k = et::kaeufer();
    // Each case changes fresh copies of the fixtures, and does so before anything is generated, so
    // all three outputs and the expected data see the same input.
    f.anpassen(g->d, g->b, g->k);
    const std::string strasse = g->k.Street.value_or("") + " " + g->k.HouseNumber.value_or("");
    g->ubl = GenerateXRechnungUBL(g->d, g->b, g->k, strasse);
    g->cii = GenerateXRechnungCII(g->d, g->b, g->k, strasse);
    // The PDF takes in the CII text just made, so cii has to be generated before it.
    g->pdf = betriebe::GeneratePDF(g->d, g->b, "Müller\nHauptstraße 12a\n80331 München", dir.path().string(), g->cii);
    // GenerateXRechnungCII makes the same call inside, so the expected values are the ones its XML
    // is written from.
    g->daten = intern::xrDaten(g->d, g->b, g->k, strasse);
    // vergleiche reads the expected attachments through this pointer.
    g->daten.D = &g->d;
    for (const auto& [syntax, xml] : {std::pair{"ubl", &g->ubl}, std::pair{"cii", &g->cii}}) {
      dateien.push_back(dir.file(f.name + "_" + syntax + ".xml"));
      testutil::writeFile(dateien.back(), *xml);
    }
    faelle.push_back(std::move(g));
  }
  // The checker first: the files are what they claim to be.
  const std::string pruefer = et::pruefer();
  ASSERT_FALSE(pruefer.empty()) << "einvoice-check.sh fehlt";
  std::string cmd = "'" + pruefer + "'";
  // The quotes keep a path with spaces in one piece for the shell; a path must hold no single
  // quote itself. All files go to the checker in a single call.
  for (const auto& d : dateien) cmd += " '" + d + "'";
  // stderr is joined to stdout so that the assertion below can print all the checker said.
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose returns a wait status, not the exit code, hence the two macros below. The -1 for a
  // failed popen does not count as a normal exit.
  int st = p ? ::pclose(p) : -1;
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;

  for (const auto& g : faelle) {
    SCOPED_TRACE(g->name);
    {
      SCOPED_TRACE("UBL");
      vergleiche(Bytes("r.xml", g->ubl), g->daten, "XRechnung (UBL)");
    }
    {
      SCOPED_TRACE("CII");
      vergleiche(Bytes("r.xml", g->cii), g->daten, "XRechnung (CII)");
    }
    {
      SCOPED_TRACE("PDF");
      model::Document pdf = Bytes("r.pdf", g->pdf);
      vergleiche(pdf, g->daten, "XRechnung (CII) in PDF (ZUGFeRD/Factur-X)");
      // The XML taken out of the PDF must be the very string that was put in.
      EXPECT_EQ(pdf.SourceXML, g->cii);
    }
  }
}

}  // namespace
}  // namespace kh::erechnung
