#pragma once
// Documents for the renderer tests and the benchmark: an invoice with as
// many lines as asked, built in code with the fields a reader fills.
#include <string>

#include "xrviewer/model/model.h"
#include "xrviewer/render/render.h"

namespace kh::xrviewer::render::testbeleg {

inline model::Date datum(const char* s) { return model::ParseDate(s).first; }
inline model::Dec dec(const std::string& s) { return model::MustDec(s); }

// The viewer's options at a fixed time (5 March 2025, noon UTC).
inline RenderOptions optionen() {
  RenderOptions o = DefaultOptions();
  o.Now = std::chrono::sys_days(std::chrono::year(2025) / 3 / 5) + std::chrono::hours(12);
  return o;
}

// An XRechnung invoice in EUR from a German seller with n lines of 10.00 to
// n × 10.00 net, 19 % VAT, an IBAN, a contact and a legal text.
inline model::Document rechnung(int n) {
  model::Document d;
  d.Kind = model::KindInvoice;
  d.Standard = "XRechnung (UBL)";
  d.Syntax = "UBL";
  d.Version = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
  d.FileName = "rechnungen/RE-2025-0042.xml";
  d.Number = "RE-2025-0042";
  d.TypeCode = "380";
  d.IssueDate = datum("2025-03-01");
  d.DueDate = datum("2025-03-31");
  d.Currency = "EUR";
  d.BuyerReference = "04011000-12345-67";
  d.OrderRef = "B-7781";
  d.Seller.Name = "Schreinerei Holzwurm GmbH";
  d.Seller.Address.Lines = {"Hobelweg 3"};
  d.Seller.Address.Zip = "79098";
  d.Seller.Address.City = "Freiburg";
  d.Seller.Address.Country = "DE";
  d.Seller.VATID = "DE123456789";
  d.Seller.TaxNumber = "07/123/45678";
  d.Seller.LegalID = "HRB 12345";
  d.Seller.LegalInfo = "Amtsgericht Freiburg | HRB 12345 // Geschäftsführer: Anna Span";
  d.Seller.ElectronicAddr = "rechnung@holzwurm.example";
  d.Seller.Contact = {"Anna Span", "+49 761 123456", "anna@holzwurm.example"};
  d.Buyer.Name = "Stadtverwaltung Musterstadt";
  d.Buyer.Address.Lines = {"Rathausplatz 1"};
  d.Buyer.Address.Zip = "12345";
  d.Buyer.Address.City = "Musterstadt";
  d.Buyer.Address.Country = "DE";
  d.Buyer.ElectronicAddr = "eingang@musterstadt.example";
  d.Buyer.IDs = {"K-1001"};
  d.Payment.MeansCode = "58";
  d.Payment.IBAN = "DE02120300000000202051";
  d.Payment.BIC = "BYLADEM1001";
  d.Payment.AccountName = "Schreinerei Holzwurm GmbH";
  d.Payment.BankName = "Deutsche Kreditbank";
  d.Payment.Remittance = "RE-2025-0042";
  d.Payment.TermsText = "Zahlbar innerhalb von 30 Tagen netto.";
  long long summe = 0;
  for (int i = 1; i <= n; ++i) {
    model::Line l;
    l.ID = std::to_string(i);
    l.Name = "Eichenbrett gehobelt, Los " + std::to_string(i);
    l.SellerItemID = "EB-" + std::to_string(1000 + i);
    l.Quantity = dec("1");
    l.Unit = "C62";
    l.Price = dec(std::to_string(i * 10) + ".00");
    l.NetAmount = dec(std::to_string(i * 10) + ".00");
    l.TaxCategory = "S";
    l.TaxPercent = dec("19");
    summe += i * 1000LL;
    d.Lines.push_back(std::move(l));
  }
  auto euro = [](long long c) {
    std::string s = std::to_string(c / 100) + ".";
    std::string r = std::to_string(c % 100);
    return s + (r.size() < 2 ? "0" : "") + r;
  };
  long long steuer = (summe * 19 + 50) / 100;
  d.Totals.LineTotal = dec(euro(summe));
  d.Totals.TaxExclusive = dec(euro(summe));
  d.Totals.TaxTotal = dec(euro(steuer));
  d.Totals.TaxInclusive = dec(euro(summe + steuer));
  d.Totals.Payable = dec(euro(summe + steuer));
  d.Taxes.push_back({"S", dec("19"), dec(euro(summe)), dec(euro(steuer)), "", ""});
  return d;
}

// An invoice whose second line carries n detail lines and whose note has n
// lines: both taller than a page.
inline model::Document ueberlang(int n) {
  auto d = rechnung(3);
  std::string notiz;
  for (int i = 1; i <= n; ++i) {
    d.Lines[1].Notes.push_back("Detail " + std::to_string(i) + " der langen Position");
    notiz += "Hinweiszeile " + std::to_string(i) + "\n";
  }
  d.Notes = {notiz};
  return d;
}

}  // namespace kh::xrviewer::render::testbeleg
