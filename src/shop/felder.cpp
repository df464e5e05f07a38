/*
 * Ties the members of shop records to the columns they are stored in, and checks a catalogue
 * product against the rules of those columns. The two field lists are plain data, built once and
 * shared by reference. For a product the check walks the matching list for the article, then for
 * its variants, then for its categories; texts are first brought into their stored form by
 * aufbereitet, numbers go to the rule as they are. The first broken rule travels up as an
 * exception and ends as a message that names the place.
 */
#include "shop/felder.h"

#include "common/strings.h"
#include "schema/regel.h"
#include "shop/import.h"

namespace kh::shop {

// Every form trims first and then converts, so checking and storing agree only as long as both go
// through this function with the form from the field's entry.
std::string aufbereitet(const std::string& roh, Aufbereitung form) {
  switch (form) {
    case Aufbereitung::Getrimmt:
      return trim(roh);
    case Aufbereitung::Shoptext:
      // The trim works on the raw text: a blank written as a character reference is still markup
      // at that point and is not cut by it.
      return decodeShopText(trim(roh));
    case Aufbereitung::Grossbuchstaben:
      return toUpper(trim(roh));
  }
  // Reached only by a value that is none of the enumerators. With no default in the switch, a
  // compiler can still warn when a new form is left out above.
  return trim(roh);
}

// A member stands here once per column it is written to, as the order number does for shop_orders
// and documents, because each column has a rule of its own. An entry without a form takes
// Getrimmt.
const Bestellfelder& BestellFelder() {
  using A = Aufbereitung;
  // Built on the first call and kept to the end of the program, so callers may hold the reference.
  // The brace groups follow the member order of Bestellfelder; moving a group there means moving
  // it here too.
  static const Bestellfelder f = {
      {
          {&Order::ExternalID, "Bestellkennung", "shop_orders", "external_id"},
          {&Order::ExternalNumber, "Bestellnummer", "shop_orders", "external_number"},
          // the order's number is the draft's reference
          {&Order::ExternalNumber, "Bestellnummer", "documents", "reference"},
          {&Order::Status, "Status der Bestellung", "shop_orders", "status"},
          {&Order::PaymentMethod, "Zahlungsart", "shop_orders", "payment_method"},
          {&Order::PaymentMethod, "Zahlungsart", "documents", "payment_method"},
          {&Order::Currency, "Währung", "shop_orders", "currency", A::Grossbuchstaben},
          {&Order::Currency, "Währung", "documents", "currency", A::Grossbuchstaben},
      },
      {
          {&Order::TotalGross, "Gesamtbetrag", "shop_orders", "total_gross"},
      },
      {
          {&Customer::ExternalID, "Kundenkennung", "shop_customer_mapping", "external_id"},
          {&Customer::FirstName, "Vorname", "customers", "first_name"},
          {&Customer::LastName, "Nachname", "customers", "last_name"},
          {&Customer::Company, "Firma", "customers", "company_name"},
          {&Customer::Email, "E-Mail", "customers", "email"},
          {&Customer::Email, "E-Mail", "shop_customer_mapping", "external_email"},
          {&Customer::Phone, "Telefon", "customers", "phone"},
      },
      {
          {&Address::FirstName, "Vorname", "customer_addresses", "first_name"},
          {&Address::LastName, "Nachname", "customer_addresses", "last_name"},
          // a company of the billing address is the customer's
          {&Address::Company, "Firma", "customer_addresses", "company"},
          {&Address::Company, "Firma", "customers", "company_name"},
          {&Address::Street, "Straße", "customer_addresses", "street"},
          {&Address::HouseNumber, "Hausnummer", "customer_addresses", "house_number"},
          {&Address::ZipCode, "PLZ", "customer_addresses", "zip_code"},
          {&Address::City, "Ort", "customer_addresses", "city"},
          {&Address::State, "Bundesland", "customer_addresses", "state"},
          {&Address::Country, "Land", "customer_addresses", "country", A::Grossbuchstaben},
          {&Address::AdditionalInfo, "Adresszusatz", "customer_addresses", "address_addition"},
      },
      {
          {&OrderItem::SKU, "Artikelnummer", "document_items", "sku"},
          {&OrderItem::Name, "Bezeichnung", "document_items", "name", A::Shoptext},
          {&OrderItem::UnitCode, "Einheit", "document_items", "unit_code"},
      },
      {
          {&OrderItem::Qty, "Menge", "document_items", "quantity"},
          {&OrderItem::UnitPriceNet, "Einzelpreis netto", "document_items", "unit_price_net"},
          {&OrderItem::UnitPriceGross, "Einzelpreis brutto", "document_items", "unit_price_gross"},
          {&OrderItem::TaxRate, "Steuersatz", "document_items", "tax_rate"},
          {&OrderItem::LineNet, "Betrag netto", "document_items", "line_net"},
          {&OrderItem::LineTax, "Steuer", "document_items", "line_tax"},
          {&OrderItem::LineGross, "Betrag brutto", "document_items", "line_gross"},
      },
      {
          {"iban", "IBAN", "customer_sepa_mandates", "iban"},
          {"bic", "BIC", "customer_sepa_mandates", "bic"},
          {"account_holder", "Kontoinhaber", "customer_sepa_mandates", "account_holder"},
      },
  };
  return f;
}

const Katalogfelder& KatalogFelder() {
  using A = Aufbereitung;
  // The labels, tables and columns are string_views into literals, which live as long as the
  // program. A view of a temporary string put in here would dangle after the first call.
  static const Katalogfelder f = {
      {
          {&Product::ExternalID, "Kennung im Shop", "shop_product_mapping", "external_id"},
          {&Product::SKU, "Artikelnummer", "products", "sku"},
          {&Product::Name, "Bezeichnung", "products", "name", A::Shoptext},
          {&Product::Description, "Beschreibung", "products", "description", A::Shoptext},
          {&Product::ShortDescription, "Kurzbeschreibung", "products", "short_description", A::Shoptext},
      },
      {
          {&Product::PriceNet, "Preis netto", "products", "price_net"},
          {&Product::PriceGross, "Preis brutto", "products", "price_gross"},
          {&Product::TaxRate, "Steuersatz", "products", "tax_rate"},
          {&Product::WeightKg, "Gewicht (kg)", "products", "weight_kg"},
          {&Product::Quantity, "Bestand", "stock_levels", "quantity"},
      },
      {
          {&ProductVariant::ExternalID, "Kennung im Shop", "shop_product_mapping", "external_id"},
          {&ProductVariant::SKU, "Artikelnummer", "product_variants", "sku"},
          {&ProductVariant::SKU, "Artikelnummer", "shop_product_mapping", "external_sku"},
          {&ProductVariant::NameSuffix, "Variantenzusatz", "product_variants", "name_suffix", A::Shoptext},
      },
      {
          {&ProductVariant::PriceNet, "Preis netto", "product_variants", "price_net"},
          {&ProductVariant::PriceGross, "Preis brutto", "product_variants", "price_gross"},
          {&ProductVariant::Quantity, "Bestand", "stock_levels", "quantity"},
      },
      {
          {&ProductCategory::ExternalID, "Kennung der Kategorie", "shop_category_mapping", "external_id"},
          {&ProductCategory::ParentExternalID, "Überkategorie im Shop", "shop_category_mapping",
           "external_parent_id"},
          {&ProductCategory::Name, "Kategorie", "product_categories", "name", A::Shoptext},
          {&ProductCategory::Slug, "Kurzname der Kategorie", "product_categories", "slug"},
          {&ProductCategory::Path, "Kategoriepfad", "shop_category_mapping", "path"},
      },
  };
  return f;
}

namespace {

// The values of one record held to their fields' rules; the first refusal
// with the place in front.
template <class T>
void textePruefen(const T& wert, const std::vector<Textfeld<T>>& felder) {
  // The prepared text is checked, not the raw one, so blanks that are cut before storing cannot
  // cause a refusal. A refusal leaves by exception, and the fields after it are not looked at.
  for (const auto& f : felder)
    schema::WertPruefen(f.tabelle, f.spalte, aufbereitet(wert.*(f.feld), f.form), fmtde::Zahlquelle::Austausch,
                        f.label);
}

// The switch ohneSatz is set for the article's own numbers only. With it a tax_rate of -1 is
// passed over, while a price_net of -1 still goes to its rule.
template <class T>
void zahlenPruefen(const T& wert, const std::vector<Zahlfeld<T>>& felder, bool ohneSatz = false) {
  for (const auto& f : felder) {
    // a catalogue's rate below zero stands for "none given"
    if (ohneSatz && f.spalte == "tax_rate" && wert.*(f.feld) < 0) continue;
    schema::ZahlPruefen(f.tabelle, f.spalte, wert.*(f.feld), f.label);
  }
}

}  // namespace

// The place is kept in ort and set anew before each variant and category, since the handler at the
// end has nothing else to tell where the walk stood. Texts come before numbers: with a bad name
// and a bad price, the name is reported.
std::string artikelwerteNachRegeln(const Product& p) {
  const Katalogfelder& f = KatalogFelder();
  const std::string name = trim(p.Name);
  // The name is only trimmed for the message, not decoded, so a character reference shows in it as
  // the shop sent it. Without a name the external ID takes its place, unquoted.
  std::string ort = "Artikel " + (name.empty() ? trim(p.ExternalID) : "„" + name + "“");
  try {
    textePruefen(p, f.artikel);
    zahlenPruefen(p, f.artikelzahlen, true);
    for (const auto& v : p.Variants) {
      // A variant with SKU "H-1" appears as „H-1“; one with a blank SKU appears by its external ID
      // without quotes.
      ort = "Artikel „" + name + "“, Variante " + (trim(v.SKU).empty() ? trim(v.ExternalID) : "„" + trim(v.SKU) + "“");
      textePruefen(v, f.variante);
      zahlenPruefen(v, f.variantenzahlen);
    }
    // Categories have text fields only, so no number check follows here.
    for (const auto& k : p.Categories) {
      ort = "Artikel „" + name + "“, Kategorie „" + trim(k.Name) + "“";
      textePruefen(k, f.kategorie);
    }
  } catch (const schema::WertFehler& e) {
    // Only a broken rule becomes a text. Any other exception passes through to the caller.
    return ort + ": " + e.what();
  }
  return "";
}

}  // namespace kh::shop
