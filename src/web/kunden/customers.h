#pragma once
// The customer pages: the list with its filters, the master form of a new
// and of a stored customer with the helpers that read it, the edit page
// with its tabs, deactivation, deletion, debitor numbers and the quick
// creation of other pages' dialogs. Customers belong to no business; what
// the edit page shows of business-owned records is limited to the
// businesses the user may see.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/artikel/standardsaetze.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleCustomersList(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerDeactivate(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerAssignDebitor(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerQuickCreateJSON(Server& s, httpd::Request& r, httpd::Response& w);

// Article prices and discounts of the prices tab.
void handleCustomerPriceSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerPriceDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerDiscountPauschal(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerDiscountSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerDiscountDelete(Server& s, httpd::Request& r, httpd::Response& w);
// Hourly rates and travel-cost periods of the prices tab.
void handleCustomerHourlyRateSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerHourlyRateDefaultsInsert(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerHourlyRateDefault(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerHourlyRateUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerHourlyRateDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerTravelCostSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerTravelCostUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerTravelCostDelete(Server& s, httpd::Request& r, httpd::Response& w);
// Article prices of a customer group.
void handleGroupPricesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleGroupPriceSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleGroupPriceDelete(Server& s, httpd::Request& r, httpd::Response& w);

// A price or percentage typed in a form: whether it may be used, its value
// (0 when not) and the refusal of its column's rule ("" for an empty field).
struct Eingabe {
  bool gueltig = false;
  double wert = 0;
  std::string fehler;
};
// A price by the rule of the column `tabelle`.price_net (German notation,
// "12,50 €", at most the column's decimals, not negative); empty is invalid.
Eingabe preisEingabe(std::string_view text, std::string_view tabelle);
// A discount by the rule of customer_discounts.discount_pct (0 to 100, "%"
// allowed, two decimals); empty is 0.
Eingabe rabattEingabe(std::string_view text);

// The master fields of a customer as entered (or as stored, or the defaults
// of a new customer).
struct customerFormValues {
  std::string Type, Salutation, Title, FirstName, LastName, CompanyName, Email, BillingEmail, Phone, Mobile,
      Website, VatID;
  bool ReverseCharge13b = false;
  std::string TaxNumber, LeitwegID;
  int64_t DefaultPaymentTermsDays = 0;
  int64_t DefaultSkontoDays = 0;
  double DefaultSkontoPct = 0;
  std::string CreditLimitStr, Currency, Language, Notes;
  bool IsBlocked = false;
  bool IsActive = false;
  std::string Street, HouseNumber, ZipCode, City, AddrCountry;
  bool ShippingEnabled = false;
  bool EpcQrAus = false;
  bool NewsletterAus = false;
  std::string ShipCompany, ShipFirstName, ShipLastName, ShipStreet, ShipHouseNumber, ShipZipCode, ShipCity,
      ShipAddrCountry;
  int64_t CustomerGroupID = 0;
  int64_t PriceListID = 0;
  std::string ElectronicAddress, ElectronicAddressScheme, InvoiceFormat, OfferFormat, DeliveryNoteFormat,
      TaxTreatment, AddrAddition, ShipAddrAddition;
  bool AnschriftBestaetigt = false;
  bool ShipAnschriftBestaetigt = false;
  // The first number of the form that could not be read (the message names
  // the field); toCustomerInput refuses such values.
  std::string Zahlfehler;
};
BOOST_DESCRIBE_STRUCT(customerFormValues, (),
                      (Type, Salutation, Title, FirstName, LastName, CompanyName, Email, BillingEmail, Phone, Mobile,
                       Website, VatID, ReverseCharge13b, TaxNumber, LeitwegID, DefaultPaymentTermsDays,
                       DefaultSkontoDays, DefaultSkontoPct, CreditLimitStr, Currency, Language, Notes, IsBlocked,
                       IsActive, Street, HouseNumber, ZipCode, City, AddrCountry, ShippingEnabled, EpcQrAus,
                       NewsletterAus, ShipCompany, ShipFirstName, ShipLastName, ShipStreet, ShipHouseNumber,
                       ShipZipCode, ShipCity, ShipAddrCountry, CustomerGroupID, PriceListID, ElectronicAddress,
                       ElectronicAddressScheme, InvoiceFormat, OfferFormat, DeliveryNoteFormat, TaxTreatment,
                       AddrAddition, ShipAddrAddition, AnschriftBestaetigt, ShipAnschriftBestaetigt))

// The current business, or an empty one (ID 0) when there is none.
betriebe::Betrieb aktuellerBetriebOderLeer(Server& s, const httpd::Request& r);

// The values of a new customer's empty form.
customerFormValues neueKundenWerte();
customerFormValues customerValuesFromRequest(httpd::Request& r);
// The values of a stored customer (newsletterAus read separately).
customerFormValues customerValuesFromCustomer(const betriebe::Customer& c, bool newsletterAus);
betriebe::CustomerInput toCustomerInput(const customerFormValues& v);
std::string kundenSteuerregimeAusFormular(httpd::Request& r);
// The address-check message of the input and whether it asks for a review.
std::pair<std::string, bool> kundenAnschriftMeldung(betriebe::CustomerInput in);
std::string kundenAnzeigename(const std::string& company, const std::string& first, const std::string& last);
// A whole number with optional sign, blanks around allowed; 0 for anything else.
int64_t atoiOrZero(std::string_view s);

// The hourly-rate rows (prefix "_name[]", "_value[]", "_from[]", "_to[]"
// of the body, "_default" the position of the default row) and the
// travel-cost rows ("_value[]", "_from[]", "_to[]", "_note[]") of a post,
// unfiltered: the replacing save drops what it does not keep. An amount
// that is no number or out of bounds throws kh::Invalid naming its row.
// The rows of a list of hourly rates or travel costs, each amount by the
// rule of `tabelle`'s column and each day a real day; throws Invalid
// naming the field and its row.
std::vector<betriebe::BetriebHourlyRate> sammleStundensaetze(httpd::Request& r, const std::string& prefix,
                                                             const std::string& tabelle);
std::vector<betriebe::BetriebTravelCost> sammleAnfahrt(httpd::Request& r, const std::string& prefix,
                                                       const std::string& tabelle);

// Customer groups are shared by every business (deleting one clears the
// group of every customer): changed only by users without a business
// restriction.
inline constexpr const char* kKundengruppenNurUnbeschraenkt =
    "Kundengruppen gelten für alle Betriebe. Benutzer, die auf einzelne Betriebe beschränkt sind, können sie nicht "
    "ändern.";
void handleCustomerGroupsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerGroupSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleCustomerGroupDelete(Server& s, httpd::Request& r, httpd::Response& w);

struct PriceListOption {
  int64_t ID = 0;
  std::string Name;
};
BOOST_DESCRIBE_STRUCT(PriceListOption, (), (ID, Name))
std::vector<PriceListOption> priceListOptions(Server& s);

}  // namespace kh::web
