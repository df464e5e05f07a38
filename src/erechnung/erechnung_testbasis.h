/*
 * Supplies matching seller, buyer and invoice objects and a table of named variations for
 * exercising the e-invoice writers. The builder functions return new values on every call, and a
 * case then changes a set of them in place before the writers see it. Cases start from the
 * standard objects and rely on fields filled there, so each needs its own untouched set. The table
 * itself is built once and shared, while the lookup of the external checker stands apart from the
 * data.
 */
#pragma once
// A complete seller, buyer and invoice for the writer tests.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/belege/belegsummen.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "contacts/contact.h"
#include "erechnung/erechnung.h"
#include "money/money.h"

namespace kh::erechnung::testbasis {

// Has both a tax number and a VAT ID, so a case can drop the VAT ID and the seller still keeps one
// tax registration.
inline betriebe::Betrieb verkaeufer() {
  betriebe::Betrieb b;
  b.ID = 1;
  b.Name = "Tischlerei Holzwurm";
  b.LegalName = "Tischlerei Holzwurm GmbH";
  b.AddressLine1 = "Werkstattweg 3";
  b.PostalCode = "10115";
  b.City = "Berlin";
  b.Country = "DE";
  b.Email = "rechnung@holzwurm.example";
  b.Phone = "+49 30 1234567";
  b.ContactName = "Erika Span";
  b.TaxNumber = "27/123/45678";
  b.VatID = "DE136695976";
  b.TaxScheme = "standard";
  b.BankIBAN = "DE02 1203 0000 0000 2020 51";
  b.BankBIC = "BYLADEM1001";
  b.BankAccountHolder = "Tischlerei Holzwurm GmbH";
  return b;
}

// Has no VAT ID and no LeitwegID. Cases whose tax scheme depends on the buyer's VAT ID therefore
// set one themselves.
inline betriebe::Customer kaeufer() {
  betriebe::Customer k;
  k.ID = 7;
  k.CustomerNumber = "K-1007";
  k.Type = "company";
  k.CompanyName = "Müller & Söhne KG";
  k.Email = "buchhaltung@mueller.example";
  k.Street = "Hauptstraße";
  k.HouseNumber = "12a";
  k.ZipCode = "80331";
  k.City = "München";
  k.AddrCountry = "DE";
  return k;
}

// The category isn't derived from the rate: a line with rate 0 needs its category passed, or it
// stays "S".
inline betriebe::DocumentItem zeile(const std::string& name, double menge, double preis, double satz,
                                    const std::string& kat = "S") {
  betriebe::DocumentItem it;
  it.Name = name;
  it.Quantity = menge;
  it.UnitPriceNet = preis;
  it.TaxRate = satz;
  it.TaxCategory = kat;
  it.UnitCode = "H87";
  // Each step works on the already rounded result before it, so net plus tax equals gross to the
  // cent. For 2 × 24.90 at 7 %: net 49.80, tax 3.486 rounded to 3.49, gross 53.29.
  it.LineNet = money::RoundN(menge * preis, 2);
  it.LineTax = money::RoundN(it.LineNet * satz / 100.0, 2);
  it.LineGross = money::RoundN(it.LineNet + it.LineTax, 2);
  return it;
}

// Fills the lines (1200.00 + 227.50 = 1427.50 net) but not SubtotalNet, TaxTotal or TotalGross; a
// test that needs stored totals has to set them, as the "bruttopreise" case does.
inline betriebe::Document rechnung() {
  betriebe::Document d;
  d.ID = 42;
  d.BetriebID = 1;
  d.DocumentType = "invoice";
  d.DocumentNumber = "RE-2026-0017";
  d.DocumentDate = "2026-03-02";
  d.DueDate = "2026-03-16";
  d.Currency = "EUR";
  d.TaxScheme = "standard";
  d.Status = "open";
  d.IsLocked = true;
  d.Reference = "Bestellung vom 20.02.";
  d.PaymentMethod = "bank_transfer";
  d.Items = {zeile("Eichentisch", 1, 1200, 19), zeile("Montage", 3.5, 65, 19)};
  // zeile gives every line the unit H87, so the hourly line is corrected afterwards. Cases that
  // rebuild their lines through zeile lose this and have H87 throughout.
  d.Items[1].UnitCode = "HUR";
  return d;
}

// The writers' cases: each a change of the standard invoice, seller and
// buyer (reverse charge, credit note, cash discount, attachments, direct
// debit, ...).
struct Fall {
  // Identifies the case; anpassen receives all three objects by reference and may replace them
  // completely.
  std::string name;
  std::function<void(betriebe::Document&, betriebe::Betrieb&, betriebe::Customer&)> anpassen;
};

// The list is created on the first call and the same reference is returned from then on. The
// lambdas capture nothing, so running one leaves no state behind for the next.
inline const std::vector<Fall>& faelle() {
  static const std::vector<Fall> f{
      {"standard", [](betriebe::Document&, betriebe::Betrieb&, betriebe::Customer&) {}},
      // A shop order priced in gross amounts: 3 × 9,99 and 24,99 as the
      // shop summed them, the VAT per rate a cent off net × rate.
      {"bruttopreise",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         d.Items.clear();
         // Works back from the gross price to a net price with four decimals: 9.99 / 1.19 gives
         // 8.3950 and 24.99 / 1.07 gives 23.3551.
         for (int i = 0; i < 3; ++i) d.Items.push_back(zeile("Tasse", 1, money::RoundN(9.99 / 1.19, 4), 19));
         d.Items.push_back(zeile("Buch", 1, money::RoundN(24.99 / 1.07, 4), 7));
         // Undoes the cent rounding of zeile. With 23.3551 the 7 % line comes back to 24.99 gross,
         // whereas the rounded 23.36 would lead to 25.00.
         for (auto& it : d.Items) it.LineNet = it.UnitPriceNet;
         // LineTax and LineGross still stem from the rounded net here, so this step has to come
         // before the totals are taken, and both calls must get the same flag.
         betriebe::steuerVerteilen(d.Items, true);
         const auto s = betriebe::belegsummenBerechnen(d.Items, true);
         d.SubtotalNet = s.Netto;
         d.TaxTotal = s.Steuer;
         d.TotalGross = s.Brutto;
       }},
      {"gemischte_saetze",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) { d.Items.push_back(zeile("Fachbuch Holzpflege", 2, 24.9, 7)); }},
      {"reverse_charge",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer& k) {
         d.TaxScheme = "reverse_charge";
         d.Items = {zeile("Bauleistung Dachstuhl", 1, 8400, 0, "AE")};
         k.VatID = "DE811569869";
       }},
      {"innergemeinschaftlich",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer& k) {
         d.TaxScheme = "intra_eu";
         d.Items = {zeile("Eichentisch", 2, 1200, 0, "K")};
         // An intra-Community supply needs a delivery date and the buyer's VAT ID, which the
         // standard objects lack. The country is deliberately a name here and not a two-letter
         // code.
         d.DeliveryDate = "2026-02-27";
         k.VatID = "ATU13585627";
         k.ZipCode = "1010";
         k.City = "Wien";
         k.AddrCountry = "Österreich";
       }},
      {"ausfuhr",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer& k) {
         d.TaxScheme = "export";
         d.Items = {zeile("Eichentisch", 1, 1200, 0, "G")};
         k.ZipCode = "8001";
         k.City = "Zürich";
         k.AddrCountry = "CH";
       }},
      {"kleinunternehmer",
       [](betriebe::Document& d, betriebe::Betrieb& b, betriebe::Customer&) {
         d.TaxScheme = "small_business";
         b.VatID.reset();
         // Rebuilding with rate 0 also recalculates the amounts, so tax becomes 0 and gross equals
         // net; changing TaxRate alone would leave the old 19 % in LineTax.
         for (auto& it : d.Items) it = zeile(it.Name, it.Quantity, it.UnitPriceNet, 0, "E");
       }},
      {"differenzbesteuerung",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         d.TaxScheme = "margin_scheme";
         for (auto& it : d.Items) it = zeile(it.Name, it.Quantity, it.UnitPriceNet, 0, "E");
       }},
      {"gutschrift",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         d.DocumentType = "credit_note";
         d.DocumentNumber = "GS-2026-0003";
         d.ParentDocumentNumber = "RE-2026-0017";
         d.ParentDocumentDate = "2026-03-02";
         // The sign sits in the quantity and the unit price stays positive: 1 × 1200 becomes -1 ×
         // 1200, with net -1200.00 and tax -228.00.
         for (auto& it : d.Items) it = zeile(it.Name, -it.Quantity, it.UnitPriceNet, it.TaxRate);
       }},
      {"nachlaesse",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         // Combines a discount line with a percentage on the whole document while two VAT rates
         // are present: 1377.50 net at 19 % and 30.00 at 7 %.
         d.Items.push_back(zeile("Treuerabatt", 1, -50, 19));
         d.Items.back().ItemType = "discount";
         d.Items.push_back(zeile("Fachbuch", 1, 30, 7));
         d.GlobalDiscountType = "percent";
         d.GlobalDiscountValue = 5;
       }},
      {"skonto",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         d.SkontoPct = 2;
         d.SkontoDays = 10;
         d.PaymentTerms = "Zahlbar innerhalb von 14 Tagen.";
       }},
      {"leitweg_id", [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) { d.LeitwegID = "04011000-1234512345-06"; }},
      {"anhaenge",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         // The PDF content contains bytes that are not valid UTF-8, so it can't be placed in the
         // XML as plain text.
         d.EAnlagen = {{"Anlage 1", "Aufmaß", "aufmass.pdf", "application/pdf", "%PDF-1.4\n%\xe2\xe3\n"},
                       {"Anlage 2", "Stundenzettel", "stunden.csv", "text/csv", "Datum;Stunden\n2026-02-27;3,5\n"}};
       }},
      {"lastschrift",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         d.PaymentMethod = "SEPA_Direct_Debit";
         d.SepaCreditorID = "DE98ZZZ09999999999";
         d.SepaMandateReference = "MANDAT-7";
         d.SepaMandateIBAN = "DE89 3704 0044 0532 0130 00";
       }},
      {"paypal", [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) { d.PaymentMethod = "paypal"; }},
      {"kartenzahlung", [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) { d.PaymentMethod = "sumup"; }},
      {"selbstfakturierung",
       [](betriebe::Document& d, betriebe::Betrieb& b, betriebe::Customer& k) {
         d.DocumentType = "self_billing";
         contacts::Contact c;
         c.Company = "Lieferant Kunz";
         c.Street = "Feldweg";
         c.HouseNumber = "1";
         c.ZipCode = "01067";
         c.City = "Dresden";
         c.Country = "DE";
         c.TaxID = "201/123/12345";
         c.Email = "kunz@example.org";
         c.Phone = "0351 12345";
         c.IBAN = "DE44500105175407324931";
         // The contact lives only inside this lambda, and k is read as the recipient while p is
         // being built. Seller and buyer are therefore taken over only after the call has
         // returned.
         auto p = einvoiceParties(d, b, &k, "", &c);
         b = p.Verkaeufer;
         k = p.Kaeufer;
       }},
      {"ist_versteuerung", [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) { d.IstTaxation = true; }},
      {"zeitraum_und_vorauszahlung",
       [](betriebe::Document& d, betriebe::Betrieb&, betriebe::Customer&) {
         d.ServiceDateFrom = "2026-02-01";
         d.ServiceDateTo = "2026-02-28";
         d.PrepaidAmount = 500;
       }},
      {"sonderzeichen",
       [](betriebe::Document& d, betriebe::Betrieb& b, betriebe::Customer& k) {
         // Contains the five characters XML reserves, the sequence "]]>" that must not stand
         // literally in text, and a ready-made entity whose ampersand has to be escaped again to
         // survive a round trip.
         const std::string m = "<&>\"' ]]> &amp;";
         d.DocumentNumber += m;
         d.Reference = "Ref " + m;
         d.OrderNumber = "B" + m;
         d.NotesCustomer = "Hinweis " + m;
         d.NotesCustomerEnabled = true;
         d.PaymentTerms = "Zahlbar " + m;
         b.Name += m;
         // Dereferences optionals without a check, which holds because verkaeufer and kaeufer fill
         // these fields.
         b.AddressLine1 = *b.AddressLine1 + m;
         b.City = *b.City + m;
         b.ContactName = "Erika " + m;
         k.CompanyName = *k.CompanyName + m;
         k.City = *k.City + m;
         for (auto& it : d.Items) {
           it.Name += m;
           it.Description = "Beschreibung " + m;
           it.SKU = "A" + m;
         }
         d.EAnlagen = {{"Anlage 1", "Plan " + m, "plan <1>.pdf", "application/pdf", "%PDF-1.4\n"}};
       }},
  };
  return f;
}

// The rules checker of e-invoices beside the checkout; empty when missing.
inline std::string pruefer() {
  std::vector<std::filesystem::path> orte;
  // The directory from the environment is tried before the fixed path, and the first one that
  // contains the script wins. Callers have to handle the empty result.
  if (const char* q = std::getenv("KH_SOURCE_DIR")) orte.emplace_back(std::filesystem::path(q) / "../shared/validators");
  orte.emplace_back("/work/shared/validators");
  for (const auto& o : orte)
    if (std::filesystem::exists(o / "einvoice-check.sh")) return (o / "einvoice-check.sh").string();
  return "";
}

}  // namespace kh::erechnung::testbasis
