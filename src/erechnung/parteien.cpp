// Who sells to whom on an e-invoice.
#include "common/strings.h"
#include "contacts/contact.h"
#include "erechnung/erechnung.h"

namespace kh::erechnung {

// Returns seller, buyer and street as the writers need them. Normally these are the business, the
// recipient and the given street, with an empty customer for a null recipient. Only a self_billing
// document with a payee swaps the roles: the contact becomes the seller, the business the buyer.
EinvoiceParteien einvoiceParties(const betriebe::Document& d, const betriebe::Betrieb& b,
                                 const betriebe::Customer* recipient, const std::string& strasse,
                                 const contacts::Contact* zahlungsempfaenger) {
  EinvoiceParteien p{b, recipient ? *recipient : betriebe::Customer{}, strasse};
  if (d.DocumentType != "self_billing" || !zahlungsempfaenger) return p;

  // A self-billing credit note is the payee's invoice, written by the buyer.
  const auto& c = *zahlungsempfaenger;
  // Turns a blank field into an unset one, so that it does not pass for a filled value.
  auto opt = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
  std::string name = trim(c.Company.value_or(""));
  // The outer trim removes the space that stays when one part is missing: an empty first name and
  // "Berg" give "Berg".
  if (name.empty()) name = trim(trim(c.FirstName) + " " + trim(c.LastName));
  betriebe::Betrieb v;
  v.Name = name;
  v.AddressLine1 = opt(trim(trim(c.Street.value_or("")) + " " + trim(c.HouseNumber.value_or(""))));
  v.PostalCode = opt(trim(c.ZipCode.value_or("")));
  v.City = opt(trim(c.City.value_or("")));
  v.Country = c.Country;
  v.TaxNumber = c.TaxID;
  v.VatID = c.VatID;
  v.BankIBAN = c.IBAN;
  v.BankBIC = c.BIC;
  v.BankAccountHolder = c.AccountHolder;
  v.Email = c.Email;
  v.Phone = c.Phone;
  v.ContactName = opt(trim(trim(c.FirstName) + " " + trim(c.LastName)));
  v.ElectronicAddress = c.ElectronicAddress;
  v.ElectronicAddressScheme = c.ElectronicAddressScheme;

  betriebe::Customer k;
  // The legal name goes before the plain name. The dereference is reached only when LegalName is
  // set and not blank.
  k.CompanyName = opt(trim(b.LegalName.value_or("")).empty() ? trim(b.Name) : trim(*b.LegalName));
  k.Type = "company";
  k.VatID = b.VatID;
  k.TaxNumber = b.TaxNumber;
  k.ZipCode = b.PostalCode;
  k.City = b.City;
  k.AddrCountry = opt(b.Country);
  k.Email = b.Email;
  k.Phone = b.Phone;
  k.ElectronicAddress = b.ElectronicAddress;
  k.ElectronicAddressScheme = b.ElectronicAddressScheme;
  k.LeitwegID = b.LeitwegID;

  const std::string zeile1 = trim(b.AddressLine1.value_or(""));
  const std::string ort = trim(trim(b.PostalCode.value_or("")) + " " + trim(b.City.value_or("")));
  std::string s = zeile1;
  // The line break appears only between two filled parts: "Hauptstr. 1" and "80331 München" give
  // two lines, either one alone gives one. The result replaces the street passed in.
  if (!ort.empty()) s = s.empty() ? ort : s + "\n" + ort;
  p.Verkaeufer = std::move(v);
  p.Kaeufer = std::move(k);
  p.Strasse = s;
  return p;
}

}  // namespace kh::erechnung
