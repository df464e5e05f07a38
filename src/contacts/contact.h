#pragma once
// The address book record: a contact (supplier, partner, authority) shared by
// every business, the input of the contact form and of imports, the
// salutation table and the use count that guards deletion.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kh::db {
class Row;
}

namespace kh::contacts {

// What a form or an import row supplies for creating or updating a contact;
// empty texts mean absent.
struct Input {
  std::string Salutation;
  std::string Title;
  std::string FirstName;
  std::string LastName;
  std::string Company;
  std::string Position;
  std::string Email;
  std::string Phone;
  std::string Mobile;
  std::string Street;
  std::string HouseNumber;
  std::string ZipCode;
  std::string City;
  std::string Country;
  std::string TaxID;
  std::string VatID;
  std::string TradeName;
  std::string PartyIdentifier;
  std::string RegisterNumber;
  std::string ElectronicAddress;
  std::string ElectronicAddressScheme;
  std::string Region;
  std::string ContactPreference;
  std::string ContactType;
  std::string BankName;
  std::string AccountHolder;
  std::string IBAN;
  std::string BIC;
  std::string Notes;
  bool ReverseCharge13b = false;

  // Throws kh::Error with the German message when neither a company nor a
  // full person name is given.
  void Pruefen() const;
};
BOOST_DESCRIBE_STRUCT(Input, (),
                      (Salutation, Title, FirstName, LastName, Company, Position, Email, Phone, Mobile, Street,
                       HouseNumber, ZipCode, City, Country, TaxID, VatID, TradeName, PartyIdentifier, RegisterNumber,
                       ElectronicAddress, ElectronicAddressScheme, Region, ContactPreference, ContactType, BankName,
                       AccountHolder, IBAN, BIC, Notes, ReverseCharge13b))

// One row of `contacts`.
struct Contact {
  int64_t ID = 0;
  std::string ContactNumber;
  std::optional<std::string> Salutation;
  std::optional<std::string> Title;
  std::string FirstName;
  std::string LastName;
  std::optional<std::string> Company;
  std::optional<std::string> Position;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> Mobile;
  std::optional<std::string> Street;
  std::optional<std::string> HouseNumber;
  std::optional<std::string> ZipCode;
  std::optional<std::string> City;
  std::string Country;
  std::optional<std::string> VatID;  // read as present and empty when the column is NULL
  std::optional<std::string> TaxID;
  std::optional<std::string> TradeName;
  std::optional<std::string> PartyIdentifier;
  std::optional<std::string> RegisterNumber;
  std::optional<std::string> ElectronicAddress;
  std::optional<std::string> ElectronicAddressScheme;
  std::optional<std::string> Region;
  std::string ContactPreference;  // "email" or "postal"
  std::optional<std::string> ContactType;
  std::optional<std::string> BankName;
  std::optional<std::string> AccountHolder;
  std::optional<std::string> IBAN;
  std::optional<std::string> BIC;
  std::optional<std::string> Notes;
  bool IsActive = false;
  std::optional<std::string> CreditorNumber;
  std::optional<int64_t> CreditorAccountID;
  bool ReverseCharge13b = false;

  // "Last, First", one of them, or the company.
  std::string DisplayName() const;
  // "First Last" trimmed, or the company.
  std::string FullName() const;
};
BOOST_DESCRIBE_STRUCT(Contact, (),
                      (ID, ContactNumber, Salutation, Title, FirstName, LastName, Company, Position, Email, Phone,
                       Mobile, Street, HouseNumber, ZipCode, City, Country, VatID, TaxID, TradeName, PartyIdentifier,
                       RegisterNumber, ElectronicAddress, ElectronicAddressScheme, Region, ContactPreference,
                       ContactType, BankName, AccountHolder, IBAN, BIC, Notes, IsActive, CreditorNumber,
                       CreditorAccountID, ReverseCharge13b, DisplayName, FullName))

// Every Input field taken from the contact (absent texts become empty).
Input AlsInput(const Contact& c);

// One entry of the salutation table.
struct Anrede {
  std::string Wert;
  bool Organisation = false;
};
BOOST_DESCRIBE_STRUCT(Anrede, (), (Wert, Organisation))

// The fixed salutation table in the order the contact form offers it.
const std::vector<Anrede>& Anreden();

// Whether the salutation (trimmed, compared without case) names an organisation.
bool IstOrganisation(const std::string& salutation);

// One page of the contact list.
struct ListResult {
  std::vector<Contact> Contacts;
  int64_t Total = 0;
  int64_t Page = 1;
  int64_t PerPage = 25;
  int64_t TotalPages = 1;
};
BOOST_DESCRIBE_STRUCT(ListResult, (), (Contacts, Total, Page, PerPage, TotalPages))

// What still refers to a contact; a contact is deleted only when nothing does.
struct Verwendung {
  int64_t Eingangsrechnungen = 0;
  int64_t Anlagegueter = 0;
  int64_t Lieferantenartikel = 0;
  int64_t Wareneingaenge = 0;
  int64_t Sendungen = 0;

  int64_t Gesamt() const;
  bool Loeschbar() const { return Gesamt() == 0; }
  // "2 Eingangsrechnungen, 1 Sendung"; empty when nothing refers to it.
  std::string Beschreibung() const;
};
BOOST_DESCRIBE_STRUCT(Verwendung, (),
                      (Eingangsrechnungen, Anlagegueter, Lieferantenartikel, Wareneingaenge, Sendungen, Gesamt,
                       Loeschbar, Beschreibung))

// The column list read for a contact, in the order scanContact expects.
extern const char* const kContactColumns;
// Reads one row selected with kContactColumns.
Contact scanContact(const db::Row& row);

}  // namespace kh::contacts
