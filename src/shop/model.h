#pragma once
// The platform-neutral records that every shop client speaks to the rest of
// the program. The JSON keys in the comments are also the answer format of
// the Gambio bridge, which is decoded straight into these records
// (decodeResponse in shop/werte.h); "omitted when empty" keys are left out
// when a record is written as JSON.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kh::shop {

// Further payment facts of an order, text to text. The import reads
// "payment_class", "payment_reference", "transaction_id", "txn_id",
// "paypal_transaction_id", "paypal_email", "payer_email", "account_holder",
// "iban", "bic" and "payment_status".
using PaymentInfoMap = std::map<std::string, std::string>;
// Attribute name to value (of a catalogue variant).
using AttributeMap = std::map<std::string, std::string>;

struct Address {
  std::string FirstName;       // "first_name", omitted when empty
  std::string LastName;        // "last_name", omitted when empty
  std::string Company;         // "company", omitted when empty
  std::string Street;          // "street", without house number
  std::string HouseNumber;     // "house_number"
  std::string ZipCode;         // "zip_code"
  std::string City;            // "city"
  std::string State;           // "state", omitted when empty
  std::string Country;         // "country", two letters; clients put "DE" where the platform names none
  std::string AdditionalInfo;  // "additional_info", omitted when empty
};

// "addresses": {"billing": ..., "shipping": ...}
struct CustomerAddresses {
  Address Billing;
  Address Shipping;
};

struct Customer {
  std::string ExternalID;  // "external_id", may be empty
  std::string FirstName;   // "first_name"
  std::string LastName;    // "last_name"
  std::string Company;     // "company"
  std::string Email;       // "email"
  std::string Phone;       // "phone", omitted when empty
  std::string VatID;       // "vat_id", omitted when empty
  CustomerAddresses Addresses;  // "addresses"
};

struct OrderItemAttribute {
  std::string Name;   // "name"
  std::string Value;  // "value"
};

struct OrderItem {
  std::string ExternalID;        // "external_id"
  std::string SKU;               // "sku"
  std::string Name;              // "name"
  std::string Description;       // "description", may hold markup
  std::string ShortDescription;  // "short_description"
  double Qty = 0;                // "qty"
  std::string UnitCode;          // "unit_code", UN/ECE Rec. 20; the import takes "C62" when empty
  double UnitPriceNet = 0;       // "unit_price_net"
  double UnitPriceGross = 0;     // "unit_price_gross"
  double TaxRate = 0;            // "tax_rate", percent
  double LineNet = 0;            // "line_net"
  double LineTax = 0;            // "line_tax"
  double LineGross = 0;          // "line_gross"
  std::string MarketplaceID;     // "marketplace_id", omitted when empty
  std::string VariantExternalID;  // "variant_external_id", omitted when empty
  std::vector<OrderItemAttribute> Attributes;  // "attributes", omitted when empty
  std::string VariantSKU;        // "variant_sku", omitted when empty
  bool TaxUnknown = false;       // "tax_unknown", omitted when false: tax worked out from the gross price
};

struct Order {
  std::string ExternalID;      // "external_id"
  std::string ExternalNumber;  // "external_number", the number the buyer sees
  std::string OrderDate;       // "order_date", local date-time
  std::string Status;          // "status"
  std::string PaymentMethod;   // "payment_method"
  PaymentInfoMap PaymentInfo;  // "payment_info"
  std::string Currency;        // "currency"
  double TotalGross = 0;       // "total_gross"
  shop::Customer Customer;     // "customer"
  std::vector<OrderItem> Items;  // "items"; shipping and fees come as lines of their own
  std::string CustomerComment;   // "customer_comment"
  // Never JSON. The shop's running id (the order its pull pages by) of an
  // order that came after the pull's mark; 0 for orders asked for otherwise
  // (changed since, by number, by hand) and for shops that page by number.
  // Where set, the mark moves along it, not along the numbers.
  int64_t Folge = 0;
  // Never JSON. Read again behind the pull's stored place (or with a change
  // time ahead of now), to be compared with what is stored: read so, an
  // order that brings nothing new does not count as fetched.
  bool Rueckblick = false;
};

struct OrderStatus {
  std::string Value;  // "value"
  std::string Label;  // "label"
  int64_t Count = 0;  // "count", 0 when unknown
};

struct ProductCategory {
  std::string ExternalID;        // "external_id"
  std::string ParentExternalID;  // "parent_external_id"
  std::string Name;              // "name"
  std::string Slug;              // "slug"
  std::string Path;              // "path"
  int64_t Sort = 0;              // "sort"
  int64_t IsActive = 0;          // "is_active"
  bool IsPrimary = false;        // "is_primary"
};

struct ProductVariant {
  std::string ExternalID;        // "external_id"
  std::string ExternalParentID;  // "external_parent_id"
  std::string SKU;               // "sku"
  std::string NameSuffix;        // "name_suffix"
  AttributeMap Attributes;       // "attributes"
  double PriceNet = 0;           // "price_net"
  double PriceGross = 0;         // "price_gross"
  double Quantity = 0;           // "quantity"
  int64_t IsActive = 0;          // "is_active"
  int64_t IsDefault = 0;         // "is_default"
};

struct Product {
  std::string ExternalID;        // "external_id"
  std::string SKU;               // "sku"
  std::string Name;              // "name"
  std::string Description;       // "description"
  std::string ShortDescription;  // "short_description"
  double PriceNet = 0;           // "price_net"
  double PriceGross = 0;         // "price_gross"
  double TaxRate = 0;            // "tax_rate"
  double Quantity = 0;           // "quantity"
  double WeightKg = 0;           // "weight_kg"
  std::string UnitCode;          // "unit_code"
  int64_t IsActive = 0;          // "is_active"
  int64_t HasVariants = 0;       // "has_variants"
  std::vector<ProductCategory> Categories;  // "categories"
  std::vector<ProductVariant> Variants;     // "variants"
};

// What an order pull asks for; never JSON.
struct OrderFilters {
  std::string DateFrom;      // year-month-day; empty: open
  std::string DateTo;        // year-month-day; empty: open
  std::string SinceNumber;   // orders whose number comes after this one
  std::string FromNumber;    // orders from this number on, inclusive
  std::string ChangedSince;  // local date-time
  std::string SinceID;       // taken only in place of an empty SinceNumber
  std::string ExactNumber;   // only the order with exactly this number
  std::vector<std::string> AllowedStatuses;  // empty: all
  // The connection's regular pull: a client that keeps a place of its own
  // in the shop's changes (Fortsetzer) goes on from Fortsetzung, the text
  // it gave after the pull before (empty: from ChangedSince), and tells
  // afterwards where the next one goes on.
  bool Fortsetzen = false;
  std::string Fortsetzung;
  // A pull by hand with other statuses than the connection's.
  bool EigeneStatus = false;

  // A regular pull goes on after the mark; one by hand (an exact number, a
  // from-number, a period) may leave out orders between the mark and its
  // own, so the mark must not move along the shop's running id by it.
  bool NachDerMarke() const {
    return ExactNumber.find_first_not_of(" \t") == std::string::npos &&
           FromNumber.find_first_not_of(" \t") == std::string::npos && DateFrom.empty() && DateTo.empty();
  }
};

struct ProductPush {
  std::string ExternalID;  // empty to create
  std::string SKU;
  std::string Name;
  double PriceNet = 0;
  double Quantity = 0;
  double WeightKg = 0;
  std::string UnitCode;
  bool IsActive = false;
};

struct PushResult {
  bool OK = false;
  std::string Message;     // German; on failure the reason
  std::string ExternalID;  // the shop's id of what was written, where known
};

struct ConnectionTestResult {
  bool OK = false;
  std::string Message;  // German
  std::string Version;
};

struct Sendungsnummer {
  std::string Code;
  std::string Carrier;
  std::string URL;
};

struct StatusMeldung {
  std::string ExternalID;
  std::string Status;
  std::vector<std::string> KeepIfStatus;  // compared with statusEnthalten
  std::string Comment;
  std::vector<Sendungsnummer> Tracking;
  std::string Anlass;  // "zahlung" or "versand"
};

struct StornoMeldung {
  std::string ExternalID;
  std::string Status;  // empty: the shop's own cancelled status
  std::string Comment;
  bool Restock = false;
};

struct BestandNachStorno {
  std::string ExternalID;
  double Menge = 0;
  double Delta = 0;
};

struct StornoAntwort {
  bool OK = false;
  std::string Message;
  bool BereitsStorniert = false;
  bool RestockErledigt = false;
  std::string RestockUebersprungen;
  std::vector<BestandNachStorno> Bestaende;
};

struct BestandsZiel {
  std::string ExternalID;  // article or variant
  std::string ParentID;    // the parent article of a variant; else empty
  std::string SKU;
};

struct ShopSendung {
  std::string Code;
  std::string Dienst;
  std::string URL;
  std::string Datum;  // local date-time or empty
  std::string Ref;    // platform word, ":" and the platform's id of the entry
};

struct ZurueckgehalteneBestellung {
  std::string Nummer;
  std::string Status;
};

}  // namespace kh::shop
