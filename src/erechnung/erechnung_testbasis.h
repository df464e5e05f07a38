#pragma once
// A complete seller, buyer and invoice for the writer tests.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "money/money.h"

namespace kh::erechnung::testbasis {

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

inline betriebe::DocumentItem zeile(const std::string& name, double menge, double preis, double satz,
                                    const std::string& kat = "S") {
  betriebe::DocumentItem it;
  it.Name = name;
  it.Quantity = menge;
  it.UnitPriceNet = preis;
  it.TaxRate = satz;
  it.TaxCategory = kat;
  it.UnitCode = "H87";
  it.LineNet = money::RoundN(menge * preis, 2);
  it.LineTax = money::RoundN(it.LineNet * satz / 100.0, 2);
  it.LineGross = money::RoundN(it.LineNet + it.LineTax, 2);
  return it;
}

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
  d.Items[1].UnitCode = "HUR";
  return d;
}

// The rules checker of e-invoices beside the checkout; empty when missing.
inline std::string pruefer() {
  std::vector<std::filesystem::path> orte;
  if (const char* q = std::getenv("KH_SOURCE_DIR")) orte.emplace_back(std::filesystem::path(q) / "../shared/validators");
  orte.emplace_back("/work/shared/validators");
  for (const auto& o : orte)
    if (std::filesystem::exists(o / "einvoice-check.sh")) return (o / "einvoice-check.sh").string();
  return "";
}

}  // namespace kh::erechnung::testbasis
