#pragma once
// Customers of the installation: the record and its reading, the list, the
// statistics, creating, updating and removing, contact persons, the EPC-QR
// and newsletter switches, delivery addresses, the address-check notes and
// the customer import. Customers belong to no single business; figures that
// come from business-owned records (documents, mandates, subscriptions) can
// be limited to the businesses a user may see.
#include <boost/describe.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/kunden/versandformate.h"
#include "betriebe/stamm/zugriff.h"
#include "anschrift/anschrift.h"
#include "common/error.h"
#include "db/db.h"
#include "db/kept.h"
#include "schema/zelle.h"

namespace kh::betriebe {

class Numbering;

// The businesses whose records may be counted: always given by the caller
// (BetriebFreigabe::Alle() for every business). A mandate of business 0
// holds for every business and is always counted.
using BetriebFilter = BetriebFreigabe;

// One row of customer_addresses as read for a customer.
struct CustomerAddress {
  int64_t ID = 0;
  std::optional<std::string> Company;
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  std::optional<std::string> Street;
  std::optional<std::string> HouseNumber;
  std::optional<std::string> ZipCode;
  std::optional<std::string> City;
  std::string Country;
  std::optional<std::string> Addition;
  std::optional<std::string> CheckStatus;
  std::optional<std::string> CheckNote;
};
BOOST_DESCRIBE_STRUCT(CustomerAddress, (),
                      (ID, Company, FirstName, LastName, Street, HouseNumber, ZipCode, City, Country, Addition,
                       CheckStatus, CheckNote))

// The four counters of a customer, computed at every read (first part of the
// record; a description holds at most 52 fields).
struct CustomerZaehler {
  int64_t ActiveMandates = 0;
  int64_t ShopLinks = 0;
  int64_t OverdueInvoices = 0;
  int64_t OpenDunnings = 0;
};
BOOST_DESCRIBE_STRUCT(CustomerZaehler, (), (ActiveMandates, ShopLinks, OverdueInvoices, OpenDunnings))

struct Customer : CustomerZaehler {
  int64_t ID = 0;
  std::string CustomerNumber;
  int64_t BetriebID = 0;  // no column: customers belong to no business
  std::string Type;
  std::optional<std::string> Salutation;
  std::optional<std::string> Title;
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  std::optional<std::string> CompanyName;
  std::optional<std::string> Email;
  std::optional<std::string> BillingEmail;
  std::optional<std::string> Phone;
  std::optional<std::string> Mobile;
  std::optional<std::string> Website;
  std::optional<std::string> VatID;
  bool ReverseCharge13b = false;
  std::optional<std::string> TaxNumber;
  std::optional<std::string> LeitwegID;
  int64_t DefaultPaymentTermsDays = 0;
  int64_t DefaultSkontoDays = 0;
  double DefaultSkontoPct = 0;
  std::optional<double> CreditLimit;
  std::string Currency;
  std::string Language;
  std::optional<std::string> Notes;
  bool IsBlocked = false;
  bool IsActive = false;
  std::optional<std::string> DebitorNumber;
  std::optional<int64_t> DebitorAccountID;
  std::optional<std::string> ElectronicAddress;
  std::optional<std::string> ElectronicAddressScheme;
  std::optional<std::string> InvoiceFormat;
  std::optional<std::string> OfferFormat;
  std::optional<std::string> DeliveryNoteFormat;
  std::optional<std::string> TaxTreatment;
  std::optional<int64_t> CustomerGroupID;
  std::optional<int64_t> PriceListID;
  std::optional<std::string> CustomerGroupName;
  double CustomerGroupDiscount = 0;
  double DiscountPct = 0;  // the customer's own flat discount
  std::optional<int64_t> AddressID;
  std::optional<std::string> Street;
  std::optional<std::string> HouseNumber;
  std::optional<std::string> ZipCode;
  std::optional<std::string> City;
  std::optional<std::string> AddrCountry;
  std::optional<std::string> AddrAddition;
  std::optional<std::string> AddrCheckStatus;
  std::optional<std::string> AddrCheckNote;
  std::optional<CustomerAddress> ShippingAddress;  // filled by Get only
  bool EpcQrDisabled = false;

  // The name for document headers and other single-line contexts.
  std::string DisplayName() const;
  // The stored send format for a document type when it is one of that
  // type's formats, else empty (the system default applies).
  std::string KundenVersandformat(const std::string& art) const;
};
BOOST_DESCRIBE_STRUCT(Customer, (CustomerZaehler),
                      (ID, CustomerNumber, BetriebID, Type, Salutation, Title, FirstName, LastName, CompanyName,
                       Email, BillingEmail, Phone, Mobile, Website, VatID, ReverseCharge13b, TaxNumber, LeitwegID,
                       DefaultPaymentTermsDays, DefaultSkontoDays, DefaultSkontoPct, CreditLimit, Currency, Language,
                       Notes, IsBlocked, IsActive, DebitorNumber, DebitorAccountID, ElectronicAddress,
                       ElectronicAddressScheme, InvoiceFormat, OfferFormat, DeliveryNoteFormat, TaxTreatment,
                       CustomerGroupID, PriceListID, CustomerGroupName, CustomerGroupDiscount, AddressID, Street,
                       HouseNumber, ZipCode, City, AddrCountry, AddrAddition, AddrCheckStatus, AddrCheckNote,
                       ShippingAddress, EpcQrDisabled))

// What a form, a quick creation or a shop order supplies to create or update
// a customer; empty texts mean absent.
struct CustomerInput {
  std::string Type;
  std::string Salutation;
  std::string Title;
  std::string FirstName;
  std::string LastName;
  std::string CompanyName;
  std::string Email;
  std::string BillingEmail;
  std::string Phone;
  std::string Mobile;
  std::string Website;
  std::string VatID;
  bool ReverseCharge13b = false;
  std::string TaxNumber;
  std::string LeitwegID;
  int64_t DefaultPaymentTermsDays = 0;
  int64_t DefaultSkontoDays = 0;
  double DefaultSkontoPct = 0;
  double CreditLimit = 0;  // 0: no credit limit
  std::string Currency;
  std::string Language;
  std::string Notes;
  bool IsBlocked = false;
  bool IsActive = false;
  int64_t CustomerGroupID = 0;  // 0: no group
  int64_t PriceListID = 0;      // 0: no price list
  std::string ElectronicAddress;
  std::string ElectronicAddressScheme;
  std::string InvoiceFormat;
  std::string OfferFormat;
  std::string DeliveryNoteFormat;
  std::string TaxTreatment;
  std::string Street;
  std::string HouseNumber;
  std::string ZipCode;
  std::string City;
  std::string AddrCountry;
  std::string AddrAddition;
  bool AnschriftBestaetigt = false;
  bool ShippingEnabled = false;
  std::string ShipCompany;
  std::string ShipFirstName;
  std::string ShipLastName;
  std::string ShipStreet;
  std::string ShipHouseNumber;
  std::string ShipZipCode;
  std::string ShipCity;
  std::string ShipAddrCountry;
  std::string ShipAddrAddition;
  bool ShipAnschriftBestaetigt = false;
};
BOOST_DESCRIBE_STRUCT(CustomerInput, (),
                      (Type, Salutation, Title, FirstName, LastName, CompanyName, Email, BillingEmail, Phone, Mobile,
                       Website, VatID, ReverseCharge13b, TaxNumber, LeitwegID, DefaultPaymentTermsDays,
                       DefaultSkontoDays, DefaultSkontoPct, CreditLimit, Currency, Language, Notes, IsBlocked,
                       IsActive, CustomerGroupID, PriceListID, ElectronicAddress, ElectronicAddressScheme,
                       InvoiceFormat, OfferFormat, DeliveryNoteFormat, TaxTreatment, Street, HouseNumber, ZipCode,
                       City, AddrCountry, AddrAddition, AnschriftBestaetigt, ShippingEnabled, ShipCompany,
                       ShipFirstName, ShipLastName, ShipStreet, ShipHouseNumber, ShipZipCode, ShipCity,
                       ShipAddrCountry, ShipAddrAddition, ShipAnschriftBestaetigt))

struct CustomerFilter {
  std::string Sort;  // "number", "name", "group", "email", "city"
  std::string Dir;   // "desc" in any case for descending
  int64_t BetriebID = 0;
  std::string Search;
  int64_t Page = 1;
  std::string Type;   // "person", "company"
  int64_t GroupID = 0;
  std::string Shop;   // "yes", "no" or a shop connection id
  std::string Sepa;   // "yes", "no"
  BetriebFilter ErlaubteBetriebe;  // limits the counters of mandates, invoices and dunnings; none unless set
};

struct CustomerListResult {
  std::vector<Customer> Customers;
  int64_t Total = 0;
  int64_t Page = 1;
  int64_t PerPage = 30;
  int64_t TotalPages = 1;
};
BOOST_DESCRIBE_STRUCT(CustomerListResult, (), (Customers, Total, Page, PerPage, TotalPages))

struct YearRevenue {
  int64_t Year = 0;
  double Total = 0;
};
BOOST_DESCRIBE_STRUCT(YearRevenue, (), (Year, Total))

struct TopProduct {
  std::string Name;
  double Qty = 0;
  double Net = 0;
};
BOOST_DESCRIBE_STRUCT(TopProduct, (), (Name, Qty, Net))

struct CustomerStatistics {
  int64_t InvoiceCount = 0;
  double GrossTotal = 0;
  double PaidTotal = 0;
  double OpenTotal = 0;
  double OverdueTotal = 0;
  std::optional<std::string> FirstInvoiceDate;
  std::optional<std::string> LastInvoiceDate;
  double AvgInvoice = 0;
  double AvgDaysToPay = 0;
  int64_t OfferCount = 0;
  double OfferTotal = 0;
  int64_t OfferConverted = 0;
  double OfferConversionRate = 0;
  std::vector<YearRevenue> RevenueByYear;
  std::vector<TopProduct> TopProducts;
  int64_t ActiveSubscriptions = 0;
};
BOOST_DESCRIBE_STRUCT(CustomerStatistics, (),
                      (InvoiceCount, GrossTotal, PaidTotal, OpenTotal, OverdueTotal, FirstInvoiceDate,
                       LastInvoiceDate, AvgInvoice, AvgDaysToPay, OfferCount, OfferTotal, OfferConverted,
                       OfferConversionRate, RevenueByYear, TopProducts, ActiveSubscriptions))

// Contact person of a customer.
struct KundenKontakt {
  int64_t ID = 0;
  int64_t CustomerID = 0;
  std::string Name;
  std::string Funktion;
  std::string Telefon;
  std::string Email;
  std::string Notiz;
};
BOOST_DESCRIBE_STRUCT(KundenKontakt, (), (ID, CustomerID, Name, Funktion, Telefon, Email, Notiz))

// Input errors of SpeichereKontakt ("Kontakt ungültig: ...").
class KontaktUngueltig : public Invalid {
 public:
  explicit KontaktUngueltig(const std::string& grund) : Invalid("Kontakt ungültig: " + grund) {}
};
// Input errors of SpeichereLieferadresse ("Lieferanschrift ungültig: ...").
class LieferanschriftUngueltig : public Invalid {
 public:
  explicit LieferanschriftUngueltig(const std::string& grund) : Invalid("Lieferanschrift ungültig: " + grund) {}
};
// A document whose delivery address may not change.
class LieferanschriftNichtAenderbar : public Conflict {
 public:
  LieferanschriftNichtAenderbar() : Conflict("die Lieferanschrift kann an diesem Beleg nicht geändert werden") {}
};

// One delivery address as listed.
struct KundenLieferanschriftEintrag : CustomerAddress {
  std::string Bezeichnung;
  bool Standard = false;
  // One line for the address choice of documents.
  std::string Text() const;
};
BOOST_DESCRIBE_STRUCT(KundenLieferanschriftEintrag, (CustomerAddress), (Bezeichnung, Standard))

struct LieferadresseEingabe {
  std::string Bezeichnung, Firma, Vorname, Nachname, Zusatz, Strasse, Hausnummer, PLZ, Ort, Land;
};
BOOST_DESCRIBE_STRUCT(LieferadresseEingabe, (),
                      (Bezeichnung, Firma, Vorname, Nachname, Zusatz, Strasse, Hausnummer, PLZ, Ort, Land))

// The rules of a contact person and of a delivery address, as the customer
// page and the import hold them: trim the fields and throw KontaktUngueltig
// or LieferanschriftUngueltig naming the first refused one (a customer id is
// the caller's to check).
void kontaktPruefen(KundenKontakt& k);
void lieferadressePruefen(LieferadresseEingabe& e);

// The contact persons and delivery addresses of a customer as the customer
// export packs them into one cell each: entries joined by " | ", the fields
// of an entry by "; " (name; function; phone; e-mail; note and label;
// company; first name; last name; addition; street and number; postcode;
// city; country). A ";" or "|" in a value is written as "," or "/".
std::string kontaktEintrag(const KundenKontakt& k);
std::string lieferadresseEintrag(const LieferadresseEingabe& e);
// Read back; throw kh::Invalid naming the column and the entry that is not
// of the form or that the rules above refuse.
std::vector<KundenKontakt> kontakteAusZelle(const std::string& spalte, const std::string& zelle);
std::vector<LieferadresseEingabe> lieferadressenAusZelle(const std::string& spalte, const std::string& zelle);

// A delivery address as shipped to (from a parcel label).
struct KundenLieferadresse {
  std::string Company, FirstName, LastName, Street, HouseNo, Zip, City, Country, Addition;
  int64_t AdresseID = 0;
};
bool gleicheLieferadresse(const KundenLieferadresse& a, const KundenLieferadresse& b);

// One address as shown in the address-check list.
struct AnschriftZurPruefung {
  int64_t ID = 0;
  int64_t CustomerID = 0;
  std::string CustomerNumber;
  std::string CustomerName;
  std::string AddressType;
  std::string Company, FirstName, LastName;
  std::string Addition, Street, HouseNumber, ZipCode, City;
  std::string Country;
  std::string CheckStatus, CheckNote;
  std::optional<std::string> CheckedAt;
  anschrift::Ergebnis Vorschlag;

  std::string StatusLabel() const;
  std::string TypLabel() const;
  bool HatVorschlag() const { return Vorschlag.Geaendert(); }
  void pruefen();
};

// Counters of a re-check of stored addresses.
struct BestandErgebnis {
  int64_t Geprueft = 0;
  int64_t Bereinigt = 0;
  int64_t Markiert = 0;
  int64_t Erledigt = 0;
  int64_t Unberuehrt = 0;
};
BOOST_DESCRIBE_STRUCT(BestandErgebnis, (), (Geprueft, Bereinigt, Markiert, Erledigt, Unberuehrt))

// The stored check note of one address.
struct bisherigerVermerk {
  std::optional<std::string> schluessel, status, note, zeit;
};
// Status, note and time to write for an address.
struct Pruefvermerk {
  std::optional<std::string> status, note, zeit;
};

std::string PruefvermerkLabel(const std::string& status);
std::string kundenName(const std::string& company, const std::string& first, const std::string& last);
std::string anschriftSchluessel(const std::string& addition, const std::string& street, const std::string& house,
                                const std::string& zip, const std::string& city, const std::string& country);
Pruefvermerk vermerkFuer(bool bestaetigt, const std::string& schluessel, const std::optional<bisherigerVermerk>& alt,
                         const anschrift::Ergebnis& ergebnis);
std::optional<bisherigerVermerk> leseVermerk(const db::DB& db, int64_t adresseID);
std::optional<bisherigerVermerk> leseVermerk(db::Session& s, int64_t adresseID);
Pruefvermerk PruefvermerkFuerUebernahme(const db::DB& db, int64_t adresseID, const std::string& prefix,
                                        const anschrift::Ergebnis& ergebnis);
// The same reading the old row inside the caller's transaction.
Pruefvermerk PruefvermerkFuerUebernahme(db::Session& s, int64_t adresseID, const std::string& prefix,
                                        const anschrift::Ergebnis& ergebnis);
// A stored date-time as "YYYY-MM-DD HH:MM:SS", empty when not readable.
std::string DatenbankZeit(const db::Value& v);
// Checks and cleans the billing and, when enabled, the shipping address of
// the input in place; returns both results.
std::pair<anschrift::Ergebnis, anschrift::Ergebnis> NormalisiereKundenanschriften(CustomerInput& in);

void validateCustomer(const CustomerInput& in);  // throws the first failed check
void applyCustomerDefaults(CustomerInput& in);

// --- customer import rows ----------------------------------------------------

struct CustomerImportRow {
  std::string Number, Company, LastName, FirstName, Email, BillingEmail, Phone, StreetLine, Zip, City, Country,
      VatID, ActiveRaw, ShipCompany, ShipLastName, ShipFirstName, ShipStreetLine, ShipZip, ShipCity, ShipCountry,
      Salutation, Title, Mobile, TaxNumber, LeitwegID, ReverseChargeRaw, DebitorNumber, GroupName, PriceListName,
      PaymentTermsRaw, SkontoDaysRaw, SkontoPctRaw, CreditLimitRaw, Currency, Language, BlockedRaw, Notes,
      SepaIBAN, SepaBIC, SepaHolder, SepaReference, SepaSignDate, SepaBetriebName, ProductPrices, HourlyRates,
      TravelCosts, AddrAddition, ShipAddrAddition, Fax, Website, DiscountPctRaw, TaxTreatment, EAddress,
      EAddressScheme, InvoiceFormat, OfferFormat, DeliveryNoteFormat, NewsletterOptoutRaw, EpcQrRaw,
      ProductDiscounts, CategoryDiscounts, ShipLabel, ContactPersons, MoreShipping;
};
// Header name of the sheet column that fills each field, in field order.
const std::vector<std::pair<std::string, std::string CustomerImportRow::*>>& customerImportSpalten();
// The number cells of the customer import, each with the column it is
// written to and the range of the customer form: days as whole numbers up
// to ten years, percentages from 0 to 100, no negative credit limit.
const std::vector<std::pair<std::string, schema::Zellregel>>& customerImportZahlen();

using ImportRowStatus = std::string;  // "create", "update", "error"; empty: passed
// The mark of a row's message that names what of the row could not be
// placed (a mandate for an unknown business, a price of an unknown
// article): the row is taken without it, and the import's answer lists it.
inline constexpr const char* kNichtUebernommen = "nicht übernommen";

struct ImportSammlung;
// What the customer rows of one transaction share: for their debitor
// numbers the collective account and the next free number of the range,
// read once (on MariaDB the range stays locked by the transaction); the
// customers whose addresses are checked together at the transaction's end.
// With sammeln, new customers of rows that need nothing but their accounts
// and addresses are collected and written together (a few statements for
// all of them) before the next row that reads or writes anything else, and
// at the transaction's end (ImportStueckAbschliessen).
struct ImportVorrat {
  bool gelesen = false;
  std::optional<std::string> rahmen;
  db::Value eltern;
  int64_t naechste = 0;  // 0: read on the next automatic number
  std::vector<int64_t> zuPruefen;
  bool sammeln = false;
  std::shared_ptr<ImportSammlung> sammlung;
};
struct ImportRowResult {
  ImportRowStatus Status;
  std::string Label;
  std::string Message;
};
BOOST_DESCRIBE_STRUCT(ImportRowResult, (), (Status, Label, Message))

struct customerImportPrepared {
  CustomerImportRow row;
  std::string number, company, lastName, firstName, leitwegID, typeName, displayName;
  std::string street, houseNumber, shipStreet, shipHouseNumber;
  bool hasShipping = false;
  std::string sepaIBAN;
  bool hasCompleteSepa = false, hasPartialSepa = false;
  int64_t existingCustomerID = 0;
  std::string taxTreatment, invoiceFormat, offerFormat, deliveryFormat;
};

// Cell readers.
bool parseBoolInput(const std::string& s, bool vorgabe);
std::pair<double, bool> parseFloatInput(const std::string& s);
std::pair<std::string, std::string> splitStreetHouseNumber(const std::string& s);
std::string parseCustomerImportDate(const std::string& s);
std::vector<std::string> splitImportList(const std::string& s);
std::pair<std::string, bool> importSteuerregime(const std::string& s);
std::pair<std::string, bool> importVersandformat(const std::string& art, const std::string& s);

// Prefix of another EU member state of a VAT identifier.
std::pair<std::string, bool> ForeignEUVATCountry(const std::string& vatID);

// --- repositories ------------------------------------------------------------

class CustomerRepository {
 public:
  // numbering may be null: then no customer number can be drawn.
  CustomerRepository(db::DB db, Numbering* numbering) : DB(std::move(db)), numbering_(numbering) {}

  // Throws db::NoRows when no customer has the id.
  Customer Get(int64_t id, const BetriebFilter& erlaubt) const;
  // The customers among the ids, each as Get reads it, in three statements
  // per 500 ids instead of three per customer; unknown ids are left out.
  std::vector<Customer> GetMany(const std::vector<int64_t>& ids, const BetriebFilter& erlaubt) const;
  // The same without the four counts (CustomerZaehler stays 0), which only
  // the customer list shows: every other read takes this one (the
  // documents' pages, their finalisation and files read their customer
  // several times per request, and the counts were most of each read), and
  // it is kept between requests while no customer, address or group changed.
  Customer GetOhneZaehler(int64_t id, const BetriebFilter& erlaubt) const;
  std::vector<Customer> GetManyOhneZaehler(const std::vector<int64_t>& ids, const BetriebFilter& erlaubt) const;
  CustomerListResult List(CustomerFilter f) const;
  CustomerStatistics Statistics(int64_t id, const BetriebFilter& erlaubt) const;
  // Of those only the invoices' count, sums and first and last day, the
  // offers and the active subscriptions, each by the customer's index (the
  // customer page's statistics tab shows no more): the rest stays empty.
  CustomerStatistics Kennzahlen(int64_t id, const BetriebFilter& erlaubt) const;

  int64_t Create(int64_t betriebID, const std::string& prefix, int digits, CustomerInput in) const;
  // The two halves of Create for a caller that creates the customer inside
  // its own transaction: the number is drawn (and committed) first, as
  // drawing commits on its own; a rolled-back creation leaves it used.
  std::string NeueKundennummer(int64_t betriebID, const std::string& prefix, int digits) const;
  // Drawn inside the caller's transaction instead: used up only when it commits.
  std::string NeueKundennummerTx(db::Tx& tx, int64_t betriebID, const std::string& prefix, int digits) const;
  int64_t CreateTx(db::Tx& tx, const std::string& nummer, CustomerInput in) const;
  void Update(int64_t id, CustomerInput in) const;
  void Deactivate(int64_t id) const;
  // True when the customer had documents and was deactivated instead.
  bool DeleteOrDeactivate(int64_t id) const;

  // Contact persons and switches.
  std::vector<KundenKontakt> Kontakte(int64_t customerID) const;
  int64_t SpeichereKontakt(KundenKontakt k) const;
  void LoescheKontakt(int64_t customerID, int64_t kontaktID) const;
  bool EpcQrDeaktiviert(int64_t customerID) const;
  void SetzeEpcQrDeaktiviert(int64_t customerID, bool aus) const;
  bool NewsletterWiderspruch(int64_t customerID) const;
  void SetzeNewsletterWiderspruch(int64_t customerID, bool widerspruch) const;

  // Delivery addresses.
  std::vector<KundenLieferanschriftEintrag> Lieferadressen(int64_t customerID) const;
  KundenLieferanschriftEintrag Lieferadresse(int64_t customerID, int64_t adresseID) const;
  int64_t SpeichereLieferadresse(int64_t customerID, int64_t adresseID, LieferadresseEingabe e) const;
  void LoescheLieferadresse(int64_t customerID, int64_t adresseID) const;
  void SetzeStandardLieferadresse(int64_t customerID, int64_t adresseID) const;
  // True when the customer record was changed.
  bool UebernehmeLieferadresse(int64_t customerID, const KundenLieferadresse& neu) const;

  // Address-check notes.
  std::pair<std::vector<AnschriftZurPruefung>, int64_t> AnschriftenZurPruefung(int64_t max) const;
  AnschriftZurPruefung AnschriftZurPruefungLaden(int64_t adresseID) const;
  void AnschriftVermerken(int64_t adresseID, const std::string& status, const std::string& note) const;
  int64_t LieferanschriftID(int64_t customerID) const;
  void AnschriftBestaetigen(int64_t adresseID) const;
  anschrift::Ergebnis AnschriftVorschlagUebernehmen(int64_t adresseID) const;
  BestandErgebnis AnschriftenBestandPruefen() const;
  BestandErgebnis AnschriftenDesKundenPruefen(int64_t customerID) const;
  // The end of the rows of vorrat, inside their transaction: the customers
  // collected are written, the addresses of the others checked in one read.
  void ImportStueckAbschliessen(db::Tx& tx, ImportVorrat& vorrat) const;

  // Customer import.
  // nummern: the customers of the file's numbers (number -> id), read in one
  // query before its rows; a number missing from it belongs to no customer.
  // Without it each row asks the database.
  ImportRowResult ClassifyForPreview(int64_t betriebID, const std::string& prefix, int digits,
                                     const CustomerImportRow& row,
                                     const std::map<std::string, int64_t>* nummern = nullptr) const;
  // erlaubt: the businesses of the importing user; a SEPA mandate for any
  // other business named in a row is not taken over.
  // imZug runs inside the row's transaction just before its commit (the
  // import records the written row there); when it throws, nothing of the
  // row is written.
  ImportRowResult CommitCustomerRow(int64_t betriebID, const std::string& prefix, int digits,
                                    const CustomerImportRow& row, const BetriebFilter& erlaubt,
                                    const std::function<void(db::Tx&)>& imZug = {}) const;
  // The row written inside the caller's transaction, beside other rows of
  // the same transaction. The row's customer number must be given: no
  // number is drawn here, as drawing commits on its own. nummern as with
  // ClassifyForPreview; a customer created here is added to it (a collected
  // one once it is written), so that a later row of the same number in the
  // same transaction updates it.
  // vorrat: shared by the rows of the transaction; with vorrat.sammeln the
  // caller ends them with ImportStueckAbschliessen before its commit.
  ImportRowResult CommitCustomerRowTx(db::Tx& tx, const CustomerImportRow& row, const BetriebFilter& erlaubt,
                                      std::map<std::string, int64_t>* nummern = nullptr,
                                      ImportVorrat* vorrat = nullptr) const;
  // Preparation shared by preview and commit; a result with status "error"
  // is a row error. nummern as with ClassifyForPreview; leser: the session
  // that looks the number up when nummern does not tell (else the handle).
  std::pair<customerImportPrepared, ImportRowResult> prepareImportRow(
      const CustomerImportRow& row, const std::map<std::string, int64_t>* nummern = nullptr,
      db::Session* leser = nullptr) const;

  db::DB DB;

 private:
  std::vector<Customer> lesen(const std::vector<int64_t>& ids, const BetriebFilter& erlaubt, bool zaehler) const;
  Numbering* numbering_;
  // The count of a list filter, kept while nothing is committed: every page
  // of the list asks it, and over many customers it costs more than the page.
  // Shared by copies of the repository (one per server).
  std::shared_ptr<db::Kept<std::string, int64_t>> anzahlen_ = std::make_shared<db::Kept<std::string, int64_t>>(256);
  // The rows of a page (statement with its ids and day), kept the same way.
  std::shared_ptr<db::Kept<std::string, db::Rows>> seiten_ = std::make_shared<db::Kept<std::string, db::Rows>>(256);
};

struct CustomerGroup {
  int64_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;
  double DiscountPct = 0;
  std::string TaxMode;
  bool IsDefault = false;
  int64_t CustomerCount = 0;
};
BOOST_DESCRIBE_STRUCT(CustomerGroup, (), (ID, Name, Description, DiscountPct, TaxMode, IsDefault, CustomerCount))

class CustomerGroupRepository {
 public:
  explicit CustomerGroupRepository(db::DB db) : DB(std::move(db)) {}
  // withCounts: each group's CustomerCount, a count over the customers that
  // pickers and filters do without.
  std::vector<CustomerGroup> List(bool withCounts = true) const;
  CustomerGroup Get(int64_t id) const;  // db::NoRows when unknown
  // `danach` runs in the transaction of the group's row (its lists of
  // rates): the group and what goes with it are stored together or not at
  // all.
  void Save(int64_t id, const std::string& name, const std::string& description, double discountPct,
            const std::string& taxMode, const std::function<void(db::Tx&)>& danach = {}) const;
  // NotFound for a group that is not there.
  void Delete(int64_t id) const;
  db::DB DB;
};

struct ShopCustomerMapping {
  int64_t ID = 0;
  int64_t ShopConnectionID = 0;
  std::string ShopName;
  std::string Platform;
  std::string BetriebName;
  std::string ExternalID;
  std::optional<std::string> ExternalEmail;
  std::string FirstSeenAt;
  std::optional<std::string> LastSyncedAt;
};
BOOST_DESCRIBE_STRUCT(ShopCustomerMapping, (),
                      (ID, ShopConnectionID, ShopName, Platform, BetriebName, ExternalID, ExternalEmail, FirstSeenAt,
                       LastSyncedAt))

class ShopCustomerMappingRepository {
 public:
  explicit ShopCustomerMappingRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<ShopCustomerMapping> ListForCustomer(int64_t customerID) const;
  // Removes one link; returns the customer of the link.
  int64_t Unlink(int64_t linkID) const;
  db::DB DB;
};

}  // namespace kh::betriebe
