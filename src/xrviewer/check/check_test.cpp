/*
 * Pins down which findings check::Run appends, in what order, with what severity and German text,
 * and which inputs ValidIBAN and looksLikeVATID accept. The table test builds the same faultless
 * invoice for each case, applies a small change, runs the checks and compares the complete list of
 * rule ids, so a finding too many fails just like a missing one. A second test reads messages and
 * severities, a third calls the two helpers directly. Because order counts, moving a check inside
 * Run can break cases whose set of findings stays the same.
 */
#include "xrviewer/check/check.h"

#include <gtest/gtest.h>

#include <functional>

namespace kh::xrviewer::check {
namespace {

using model::Document;
using model::MustDec;

// Keeps the date and drops the second half of ParseDate's result, so a date can be written inline
// in the cases.
model::Date datum(const char* s) { return model::ParseDate(s).first; }

// A complete, correct EN 16931 invoice: no check finds anything.
Document rechnung() {
  // The amounts must agree with each other, or every case would show extra findings: 2 × 50 =
  // 100.00 net, 19 % of it is 19.00, together 119.00 to pay. Whoever changes one of them has to
  // change the others.
  Document d;
  d.Kind = model::KindInvoice;
  d.Version = "urn:cen.eu:en16931:2017";
  d.Number = "R-1";
  d.IssueDate = datum("2025-03-01");
  d.Currency = "EUR";
  d.Seller.Name = "Müller GmbH";
  d.Seller.Address.Country = "DE";
  d.Seller.VATID = "DE123456789";
  d.Seller.Contact.Name = "Frau Müller";
  d.Seller.ElectronicAddr = "rechnung@mueller.example";
  d.Buyer.Name = "Kunde AG";
  d.Buyer.Address.Country = "DE";
  d.Buyer.ElectronicAddr = "eingang@kunde.example";
  // Filled in although this Version does not name XRechnung. Cases that switch only the Version
  // then start without findings of the XRechnung rules.
  d.BuyerReference = "04011000-12345-67";
  d.Payment.MeansCode = "58";
  d.Payment.IBAN = "DE02120300000000202051";
  model::Line l;
  l.ID = "1";
  l.Name = "Ware";
  l.Quantity = MustDec("2");
  l.Price = MustDec("50");
  l.NetAmount = MustDec("100.00");
  d.Lines.push_back(l);
  d.Totals.LineTotal = MustDec("100.00");
  d.Totals.TaxExclusive = MustDec("100.00");
  d.Totals.TaxTotal = MustDec("19.00");
  d.Totals.TaxInclusive = MustDec("119.00");
  d.Totals.Payable = MustDec("119.00");
  d.Taxes.push_back({"S", MustDec("19"), MustDec("100.00"), MustDec("19.00"), "", ""});
  return d;
}

// Keeps order and repeats, so a rule reported twice shows up as a difference.
std::vector<std::string> regeln(const Document& d) {
  std::vector<std::string> r;
  for (const auto& f : d.Findings) r.push_back(f.Rule);
  return r;
}

using V = std::vector<std::string>;

TEST(Check, RegelnAlsTabelle) {
  struct Fall {
    const char* name;
    std::function<void(Document&)> aendern;
    V regeln;
  } faelle[] = {
      {"korrekt", [](Document&) {}, {}},
      {"Pflichtangaben", [](Document& d) {
         // The expected list follows the order in which Run reports, not the rule numbers: BR-05
         // for the currency comes after BR-07. BR-CO-26 appears because the base invoice
         // identifies the seller by nothing but the VAT id.
         d.Number.clear();
         d.IssueDate = {};
         d.Seller.Name.clear();
         d.Buyer.Name.clear();
         d.Currency.clear();
         d.Seller.Address.Country.clear();
         d.Buyer.Address.Country.clear();
         d.Seller.VATID.clear();
       }, {"BR-02", "BR-03", "BR-06", "BR-07", "BR-05", "BR-09", "BR-11", "BR-CO-26"}},
      // The seller is identified as EN 16931 has it: by an identifier, a
      // legal registration or a VAT id; a tax number alone is not enough.
      {"Verkäufer nur mit Kennung", [](Document& d) {
         d.Seller.VATID.clear();
         d.Seller.IDs = {"4000001123452"};
       }, {}},
      {"Verkäufer nur mit Registernummer", [](Document& d) {
         d.Seller.VATID.clear();
         d.Seller.LegalID = "HRB 12345";
       }, {}},
      {"Verkäufer nur mit Steuernummer", [](Document& d) {
         d.Seller.VATID.clear();
         d.Seller.TaxNumber = "215/5810/0456";
       }, {"BR-CO-26"}},
      {"keine Position, Zahlbetrag fehlt", [](Document& d) {
         // With all totals gone the remaining tax row has nothing to be compared with, so just the
         // missing line and the missing amount to pay are reported.
         d.Lines.clear();
         d.Totals = {};
       }, {"BR-16", "BR-15"}},
      {"Position ohne Bezeichnung und Menge", [](Document& d) {
         // The line keeps price and net amount, but without a quantity there is no product to
         // compare, hence no BR-LINE.
         d.Lines[0].Name.clear();
         d.Lines[0].Quantity = {};
       }, {"BR-25", "BR-22"}},
      {"Positionssumme", [](Document& d) { d.Totals.LineTotal = MustDec("100.02"); }, {"BR-CO-10", "BR-CO-13"}},
      {"ohne Positionssumme keine Summenprüfung", [](Document& d) {
         // Payable 1 and TaxTotal 5 contradict the other figures on purpose. A missing LineTotal
         // has to silence the whole chain of sum checks, not just its own.
         d.Totals.LineTotal = {};
         d.Totals.Payable = MustDec("1");
         d.Totals.TaxTotal = MustDec("5");
       }, {}},
      {"Nachlass ohne Summe", [](Document& d) {
         // The allowance of 5 faces no stated allowance total, which gives BR-CO-11. BR-CO-13
         // stays quiet because LineTotal and TaxExclusive are both still 100.00.
         model::AllowanceCharge a;
         a.Amount = MustDec("5");
         d.DocAllowances.push_back(a);
       }, {"BR-CO-11"}},
      {"Zuschlagssumme ohne Zuschlag", [](Document& d) { d.Totals.ChargeTotal = MustDec("3"); },
       {"BR-CO-12", "BR-CO-13"}},
      {"Steuersumme", [](Document& d) { d.Totals.TaxTotal = MustDec("19.05"); }, {"BR-CO-14", "BR-CO-15"}},
      {"Steuerzeile 0,01 daneben", [](Document& d) {
         // One cent away from the computed 19.00 is within the tolerance. The totals move along,
         // so the tax row is the single deviation under test.
         d.Taxes[0].Tax = MustDec("19.01");
         d.Totals.TaxTotal = MustDec("19.01");
         d.Totals.TaxInclusive = MustDec("119.01");
         d.Totals.Payable = MustDec("119.01");
       }, {}},
      {"Steuerzeile 0,02 daneben", [](Document& d) {
         // Two cents away is the first whole-cent step beyond the tolerance. Together with the
         // case above this fixes the limit.
         d.Taxes[0].Tax = MustDec("19.02");
         d.Totals.TaxTotal = MustDec("19.02");
         d.Totals.TaxInclusive = MustDec("119.02");
         d.Totals.Payable = MustDec("119.02");
       }, {"BR-S-09"}},
      {"Zahlbetrag geändert", [](Document& d) { d.Totals.Payable = MustDec("118.00"); }, {"BR-CO-16"}},
      {"Vorauszahlung und Rundung", [](Document& d) {
         // 119.00 − 19.00 prepaid + 0.01 rounding = 100.01.
         d.Totals.Prepaid = MustDec("19.00");
         d.Totals.Rounding = MustDec("0.01");
         d.Totals.Payable = MustDec("100.01");
       }, {}},
      {"Unterpositionen zählen nicht zur Summe", [](Document& d) {
         // BR-LINE comes from the sub-line, where 1 × 999 is not 5. The sum stays at 100.00
         // without the sub-line's 5, and the parent may lack a quantity because it has sub-lines.
         model::Line s;
         s.ID = "1.1";
         s.Name = "Teil";
         s.Quantity = MustDec("1");
         s.Price = MustDec("999");
         s.NetAmount = MustDec("5");
         d.Lines[0].Sub.push_back(s);
         d.Lines[0].Quantity = {};
       }, {"BR-LINE"}},
      {"Gruppenzeile mit 0,00 über ihren Details", [](Document& d) {
         // Unlike in the case before, the parent itself states 0.00 and the 100.00 stands on its
         // detail. The LineTotal of 100.00 must still pass.
         model::Line s;
         s.ID = "1.1";
         s.Name = "Teil";
         s.Quantity = MustDec("1");
         s.Price = MustDec("100");
         s.NetAmount = MustDec("100.00");
         d.Lines[0].Sub.push_back(s);
         d.Lines[0].Quantity = {};
         d.Lines[0].Price = {};
         d.Lines[0].NetAmount = MustDec("0.00");
       }, {}},
      {"Zeile mit Unterpositionen ohne Menge und Zeilenprüfung", [](Document& d) {
         // The parent's 2 × 1 does not give 100.00, yet a line with sub-lines is exempt from the
         // line arithmetic. The sub-line has neither price nor net amount and is not reported for
         // that.
         model::Line s;
         s.ID = "1.1";
         s.Name = "Teil";
         s.Quantity = MustDec("1");
         d.Lines[0].Sub.push_back(s);
         d.Lines[0].NetAmount = MustDec("100.00");
         d.Lines[0].Price = MustDec("1");
       }, {}},
      {"XRechnung ohne Käuferreferenz, Kontakt, Zahlungsart und Adressen", [](Document& d) {
         // The findings follow the order of the removals below: buyer reference, seller contact,
         // payment means, then the electronic addresses of seller and buyer.
         d.Version = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
         d.BuyerReference.clear();
         d.Seller.Contact = {};
         d.Payment.MeansCode.clear();
         d.Seller.ElectronicAddr.clear();
         d.Buyer.ElectronicAddr.clear();
       }, {"BR-DE-15", "BR-DE-2", "BR-DE-1", "BT-34", "BT-49"}},
      {"EN 16931 ohne XRechnung-Regeln", [](Document& d) {
         // The same gaps as above, but the Version names plain EN 16931, so the BR-DE rules must
         // not apply.
         d.BuyerReference.clear();
         d.Seller.Contact = {};
         d.Payment.MeansCode.clear();
       }, {}},
      {"XRechnung 2.3", [](Document& d) {
         d.Version = "urn:cen.eu:en16931:2017#compliant#urn:xoev-de:kosit:standard:xrechnung_2.3";
       }, {"LSPT-VER"}},
      {"XRechnung 3.0.1", [](Document& d) {
         // A third version part is accepted, so the version may not be compared as the exact text
         // "3.0".
         d.Version = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0.1";
       }, {}},
      {"XRechnung unbekannt", [](Document& d) {
         d.Version = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_4.1";
       }, {"LSPT-VER"}},
      {"IBAN in Gruppen und klein", [](Document& d) { d.Payment.IBAN = "de02 1203 0000 0000 2020 51"; }, {}},
      {"IBAN vertauscht", [](Document& d) { d.Payment.IBAN = "DE02120300000000202015"; }, {"LSPT-IBAN"}},
      {"IBAN vertauscht, XRechnung mit SEPA-Überweisung", [](Document& d) {
         // The same wrong IBAN as in the case above now yields BR-DE-19 in place of LSPT-IBAN, not
         // in addition to it.
         d.Version = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
         d.Payment.MeansCode = "58";
         d.Payment.IBAN = "DE02120300000000202015";
       }, {"BR-DE-19"}},
      {"IBAN 14 Zeichen", [](Document& d) { d.Payment.IBAN = "DE021203000000"; }, {"LSPT-IBAN"}},
      {"BIC 8 und 11", [](Document& d) { d.Payment.BIC = "cobade ff"; }, {}},
      {"BIC 11", [](Document& d) { d.Payment.BIC = "COBADEFFXXX"; }, {}},
      {"BIC 9", [](Document& d) { d.Payment.BIC = "COBADEFFX"; }, {"LSPT-BIC"}},
      {"USt-IdNr. mit Leerzeichen", [](Document& d) { d.Seller.VATID = "DE 123 456 789"; }, {}},
      {"USt-IdNr. zu kurz", [](Document& d) { d.Seller.VATID = "DE12345678"; }, {"LSPT-VAT"}},
      {"USt-IdNr. Österreich", [](Document& d) { d.Seller.VATID = "ATU12345678"; }, {}},
      {"Angebot abgelaufen", [](Document& d) {
         // The validity date matters for quotations; the next case puts the same date on an
         // invoice and expects nothing.
         d.Kind = model::KindQuotation;
         d.ValidUntil = datum("2025-02-28");
       }, {"LSPT-QUOT"}},
      {"Rechnung mit gleichen Daten", [](Document& d) { d.ValidUntil = datum("2025-02-28"); }, {}},
      {"Lieferschein", [](Document& d) {
         // A delivery note needs no currency, and its contradictory amounts (5 and 7 against
         // 100.00) are not checked. The quantity remains mandatory.
         d.Kind = model::KindDeliveryNote;
         d.Currency.clear();
         d.Totals.LineTotal = MustDec("5");
         d.Lines[0].NetAmount = MustDec("7");
         d.Lines[0].Quantity = {};
       }, {"LSPT-DESP", "BR-22"}},
  };
  // A fresh document per case keeps changes from leaking into the next one. EXPECT lets the
  // remaining cases run after a failure, and the name tells which one it was.
  for (const auto& f : faelle) {
    Document d = rechnung();
    f.aendern(d);
    check::Run(d);
    EXPECT_EQ(regeln(d), f.regeln) << f.name;
  }
}

TEST(Check, MeldungenUndStufen) {
  Document d = rechnung();
  // Tax row, tax total and gross agree on the wrong 19.02, so the row is reported once and no sum
  // check joins in.
  d.Taxes[0].Tax = MustDec("19.02");
  d.Totals.TaxTotal = MustDec("19.02");
  d.Totals.TaxInclusive = MustDec("119.02");
  // Large and with one decimal, to show the grouping and the padding in the message: 1234567.5
  // becomes 1.234.567,50.
  d.Totals.Payable = MustDec("1234567.5");
  d.Kind = model::KindInvoice;
  d.Add({model::SevNote, "LSPT-XML", "vom Lesen", "", 0});
  check::Run(d);
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(d.Findings.size(), 3u);
  EXPECT_EQ(d.Findings[0].Rule, "LSPT-XML");  // appended after what reading found
  EXPECT_EQ(d.Findings[1].Severity, model::SevWarning);
  EXPECT_EQ(d.Findings[1].Message, "Steuer für 19 % auf 100,00 müsste 19,00 betragen, angegeben sind 19,02.");
  EXPECT_EQ(d.Findings[2].Severity, model::SevError);
  EXPECT_EQ(d.Findings[2].Message, "Brutto minus Vorauszahlungen ergibt 119,02, als Zahlbetrag angegeben sind 1.234.567,50.");
  EXPECT_EQ(d.Findings[2].Path, "");
  EXPECT_EQ(d.Findings[2].Line, 0);

  // Line arithmetic: 3 × 9.99 with a base quantity of 0 counts per piece;
  // a 10 % allowance without amount, then a charge of 5.00, on 50.00.
  Document z = rechnung();
  z.Lines[0].Quantity = MustDec("3");
  z.Lines[0].Price = MustDec("9.99");
  z.Lines[0].PriceBaseQty = MustDec("0");
  z.Lines[0].NetAmount = MustDec("29.99");
  model::Line r;
  r.ID = "2";
  r.Name = "Rabattiert";
  r.Quantity = MustDec("1");
  r.Price = MustDec("50.00");
  r.NetAmount = MustDec("45.00");
  model::AllowanceCharge p;
  // The missing amount has to be worked out from the percentage: 50.00 − 5.00 + 5.00 = 50.00. Were
  // the 10 % ignored, the message would say 55,00.
  p.Percent = MustDec("10");
  model::AllowanceCharge c;
  c.Charge = true;
  c.Amount = MustDec("5.00");
  r.Allowances = {p, c};
  z.Lines.push_back(r);
  // The two lines add up to 74.99, which would clash with the old totals. Payable is set again
  // because its absence would be reported as BR-15.
  z.Totals = {};
  z.Totals.Payable = MustDec("1");
  check::Run(z);
  ASSERT_EQ(z.Findings.size(), 2u);
  EXPECT_EQ(z.Findings[0].Message, "Position 1: Menge × Preis ergibt 29,97, angegeben sind 29,99.");
  EXPECT_EQ(z.Findings[1].Message, "Position 2: Menge × Preis ergibt 50,00, angegeben sind 45,00.");
}

TEST(Check, IBANUndUStIdNr) {
  EXPECT_TRUE(ValidIBAN("DE89 3704 0044 0532 0130 00"));
  EXPECT_TRUE(ValidIBAN("gb82west12345698765432"));
  EXPECT_FALSE(ValidIBAN("DE89 3704 0044 0532 0130 01"));
  // Blanks are removed before the check, hyphens are not.
  EXPECT_FALSE(ValidIBAN("DE89-3704-0044-0532-0130-00"));
  EXPECT_FALSE(ValidIBAN(""));
  EXPECT_TRUE(looksLikeVATID("DE 123 456 789"));
  EXPECT_FALSE(looksLikeVATID("DE12345678"));
  EXPECT_TRUE(looksLikeVATID("ATU12345678"));
  EXPECT_TRUE(looksLikeVATID("fr12345678901"));
  EXPECT_FALSE(looksLikeVATID("1234567"));
}

}  // namespace
}  // namespace kh::xrviewer::check
