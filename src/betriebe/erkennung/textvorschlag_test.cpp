/*
 * Checks by example what the recognisers propose for short invoice and receipt texts, and how a
 * parsed e-invoice or an invoice proposal turns into a receipt proposal. Text cases go through
 * VorschlagAusText or QuittungAusText and compare the members of the returned struct; the
 * conversion cases fill the input structs by hand. The cases share no state. Most amounts are
 * compared exactly, so they rely on results rounded to cents.
 */
#include "betriebe/erkennung/textvorschlag.h"

#include <gtest/gtest.h>

#include <ctime>

#include "betriebe/erkennung/quittungen.h"
#include "betriebe/erkennung/xrechnung_reader.h"
#include "common/uhr.h"

namespace kh::betriebe {
namespace {

TEST(Erfassungsvorschlag, Felder) {
  // The own bank account and company name also occur in the texts below, so a recogniser that
  // ignored these lists would return them as the supplier's.
  Eigene eigene{{"Tischlerei Holzwurm", "Tischlerei Holzwurm GmbH"}, {"DE136695976"}, {"DE02120300000000202051"}};
  std::string text =
      "Holzbau Beispiel GmbH   Hauptstraße 1\n"
      "Rechnungsnummer: RE-2024-0815.\n"
      "Rechnungsdatum:\n"
      "01.03.24\n"
      "Zahlbar innerhalb von 14 Tagen netto.\n"
      "2 % Skonto bei Zahlung innerhalb von 10 Tagen\n"
      "Netto 100,00\n"
      "MwSt. 19 % 19,00\n"
      "Gesamtbetrag 119,00\n"
      "Unsere Bank: DE02 1203 0000 0000 2020 51\n"
      "Lieferant IBAN DE89 3704 0044 0532 0130 00 BIC: COBADEFFXXX\n"
      "USt-IdNr. DE 123 456 789\n";
  auto v = VorschlagAusText(text, eigene);
  EXPECT_TRUE(v.Textebene);
  EXPECT_EQ(v.Rechnungsnr, "RE-2024-0815");
  EXPECT_EQ(v.Rechnungsdatum, "2024-03-01");
  // No due date is printed: the invoice date 2024-03-01 plus the 14 days of the payment line gives
  // 2024-03-15.
  EXPECT_EQ(v.Faellig, "2024-03-15");
  EXPECT_EQ(v.Netto, 100);
  EXPECT_EQ(v.Steuer19, 19);
  EXPECT_EQ(v.Brutto, 119);
  EXPECT_EQ(v.IBAN, "DE89370400440532013000");  // the own IBAN before it is skipped
  EXPECT_EQ(v.BIC, "COBADEFFXXX");
  EXPECT_EQ(v.UStID, "DE123456789");
  EXPECT_EQ(v.SkontoPct, 2);
  EXPECT_EQ(v.SkontoTage, 10);
  EXPECT_EQ(v.Lieferant, "Holzbau Beispiel GmbH");
  // Twelve proposal members besides Textebene are filled, yet 11 is expected: the discount rate
  // and its days count as one field.
  EXPECT_EQ(v.Anzahl(), 11);
  EXPECT_EQ(VorschlagAusText(" \n \n", eigene).Anzahl(), 0);
  // The own company in the first line is not the supplier.
  EXPECT_EQ(VorschlagAusText("Tischlerei Holzwurm GmbH\nHolzbau Beispiel GmbH\n", eigene).Lieferant, "Holzbau Beispiel GmbH");
}

// A VAT id is proposed as the document writes it, without blanks and in
// capitals, also where its form or check digit fails (the invoice
// keeps and flags it); ordinary words are no VAT id.
TEST(Erfassungsvorschlag, UstIdWieSieDasteht) {
  const Eigene eigene;
  const std::pair<const char*, const char*> faelle[] = {
      {"USt-IdNr.: de811234565", "DE811234565"},
      {"USt-IdNr. DE12345464867", "DE12345464867"},
      {"MWST-Nr. CHE-123.456.789 MWST", "CHE-123.456.789"},
      {"UID che 123456789", "CHE123456789"},
      {"USt-IdNr. DE 811 234 565", "DE811234565"},
      {"Bestellnummer beachten, bestellungen per Fax", ""},
  };
  for (const auto& [text, erwartet] : faelle) EXPECT_EQ(VorschlagAusText(text, eigene).UStID, erwartet) << text;
}

TEST(Erfassungsvorschlag, Regeln) {
  Eigene e;
  // The expected columns are number, invoice date, net, gross and 19 % tax; an empty string or 0
  // means that nothing may be proposed. 31.02.2024 is passed over for the next real date. In the
  // last row no tax is printed, so 19 comes from 119 - 100; with 100 and 150 the difference fits
  // no rate and the net is dropped.
  struct Fall {
    std::string text;
    std::string nr, datum;
    double netto, brutto, st19;
  } faelle[] = {
      {"Rechnungs-Nr. 12.03.2024\n", "", "2024-03-12", 0, 0, 0},
      {"Rechnung 4711\n", "4711", "", 0, 0, 0},
      {"Rechnung 4711 vom 01.02.2024\n", "", "2024-02-01", 0, 0, 0},
      {"Datum 31.02.2024 / 01.03.2024\n", "", "2024-03-01", 0, 0, 0},
      {"Datum 01.03.1999\n", "", "", 0, 0, 0},
      {"Netto 100,00\nGesamt 150,00\n", "", "", 0, 150, 0},
      {"Netto 100,00\nSumme 100,00\nGesamtbetrag 119,00\n", "", "", 100, 119, 19},
  };
  for (const auto& f : faelle) {
    auto v = VorschlagAusText(f.text, e);
    EXPECT_EQ(v.Rechnungsnr, f.nr) << f.text;
    EXPECT_EQ(v.Rechnungsdatum, f.datum) << f.text;
    EXPECT_EQ(v.Netto, f.netto) << f.text;
    EXPECT_EQ(v.Brutto, f.brutto) << f.text;
    EXPECT_EQ(v.Steuer19, f.st19) << f.text;
  }
  // The last separator decides the notation: 1.234,56 and 1,234.56 both give 1234.56.
  for (const auto& [s, w] : std::vector<std::pair<std::string, double>>{
           {"1.234,56", 1234.56}, {"1 234,56", 1234.56}, {"1'234,56", 1234.56}, {"1,234.56", 1234.56},
           {"12.50", 12.5}, {"-5,00", -5}, {"abc", 0}})
    EXPECT_EQ(betragParsen(s), w) << s;
}

// The local date the given number of days before the project clock's now, as dd.mm.yy, so the
// receipt text ages with the clock and never holds a fixed day.
std::string heute(int tageZurueck = 0) {
  std::time_t t = uhr::jetztSekunden() - tageZurueck * 86400;
  std::tm tm = uhr::lokal(t);
  char b[16];
  std::strftime(b, sizeof b, "%d.%m.%y", &tm);
  return b;
}

TEST(Quittungstext, Faelle) {
  auto v = QuittungAusText("ARAL Tankstelle\n" + heute(2) + " 14:05\nSuper E10 45,678 l\nSUMME EUR 23,80\n"
                           "A 19% 20,00 3,80 23,80\nGegeben Bar 50,00\n");
  EXPECT_EQ(v.Haendler, "Aral");
  EXPECT_TRUE(v.HaendlerBekannt);
  EXPECT_EQ(v.Kategorie, "kraftstoff");
  EXPECT_EQ(v.Uhrzeit, "14:05");
  // The total comes from the SUMME line, not from the larger 50,00 handed over in cash.
  EXPECT_EQ(v.Brutto, 23.80);
  ASSERT_EQ(v.Saetze.size(), 1u);
  EXPECT_EQ(v.Saetze[0].Satz, 19);
  EXPECT_EQ(v.Saetze[0].Netto, 20);
  EXPECT_EQ(v.Saetze[0].Steuer, 3.8);
  EXPECT_FALSE(v.Geschaetzt);
  EXPECT_EQ(v.Zahlart, "bar");
  // 45,678 litres are rounded to two places.
  EXPECT_EQ(v.Liter, 45.68);

  auto nur = QuittungAusText("Bäckerei am Markt\nTotal 10,00\n");
  ASSERT_EQ(nur.Saetze.size(), 1u);
  EXPECT_EQ(nur.Saetze[0].Netto, 8.40);
  EXPECT_EQ(nur.Saetze[0].Steuer, 1.60);
  EXPECT_TRUE(nur.Geschaetzt);
  EXPECT_EQ(nur.Haendler, "Bäckerei am Markt");

  // The greeting is skipped as a merchant name, the category may come from a later line, and the
  // change line does not outweigh the card line.
  auto kopf = QuittungAusText("*** Willkommen ***\nBäckerei am Markt\nTel. 0123 4567\nRestaurant Zur Post\nEC-Karte\nRückgeld 0,00\n");
  EXPECT_EQ(kopf.Haendler, "Bäckerei am Markt");
  EXPECT_EQ(kopf.Kategorie, "bewirtung");
  EXPECT_EQ(kopf.Zahlart, "karte");
  EXPECT_FALSE(QuittungAusText(" \n ").Erkannt);

  EXPECT_TRUE(QuittungErlaubteEndung(".PDF"));
  EXPECT_TRUE(QuittungErlaubteEndung("heic"));
  EXPECT_FALSE(QuittungErlaubteEndung(".docx"));
  EXPECT_FALSE(quittungBildEndung("pdf"));
}

TEST(Quittungstext, AusERechnungUndRechnungserkennung) {
  ParsedIncomingInvoice p;
  p.TotalGross = 119;
  p.VendorName = "SumUp Café";
  p.PaymentMethod = "sumup";
  auto q = quittungAusERechnung(p, "");
  ASSERT_EQ(q.Saetze.size(), 1u);
  EXPECT_EQ(q.Saetze[0].Netto, 100);
  EXPECT_EQ(q.Zahlart, "karte");
  EXPECT_EQ(QuittungEingabeAusVorschlag(q).Zahlart, "card");

  // A tax of 19 at 19 % explains a gross of 119. With 120 a remainder of 1 is left, which becomes
  // a second line at rate 0 and marks the split as estimated.
  for (auto [brutto, zeilen, geschaetzt] : {std::tuple{119.0, 1u, false}, std::tuple{120.0, 2u, true}}) {
    Quittungsvorschlag r;
    r.Erkannt = true;
    Rechnungsvorschlag rv;
    rv.Brutto = brutto;
    rv.Steuer19 = 19;
    quittungMitRechnungserkennung(r, rv);
    EXPECT_EQ(r.Brutto, brutto);
    ASSERT_EQ(r.Saetze.size(), zeilen);
    EXPECT_EQ(r.Saetze[0].Brutto, 119);
    if (zeilen == 2) EXPECT_EQ(r.Saetze[1].Satz, 0);
    if (zeilen == 2) EXPECT_EQ(r.Saetze[1].Brutto, 1);
    EXPECT_EQ(r.Geschaetzt, geschaetzt);
  }
}

}  // namespace
}  // namespace kh::betriebe
