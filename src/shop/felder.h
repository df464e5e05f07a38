#pragma once
// The values of a shop's orders and catalogue that the imports store, each
// with the column it goes to and the German label a refusal names it by.
// The imports hold every one to its column's rule (schema/regel.h) before
// they write anything of the order or the catalogue, and the tests walk the
// same lists: a value added to the import without its entry here is a value
// no rule covers.
#include <string>
#include <string_view>
#include <vector>

#include "shop/model.h"

namespace kh::shop {

// How a value is prepared before it is stored.
enum class Aufbereitung {
  Getrimmt,       // trimmed
  Shoptext,       // trimmed, character references resolved (decodeShopText)
  Grossbuchstaben,  // trimmed, upper case
};

template <class T>
struct Textfeld {
  std::string T::*feld;
  std::string_view label, tabelle, spalte;
  Aufbereitung form = Aufbereitung::Getrimmt;
};

template <class T>
struct Zahlfeld {
  double T::*feld;
  std::string_view label, tabelle, spalte;
};

// The value as it is stored.
std::string aufbereitet(const std::string& roh, Aufbereitung form);

struct Bestellfelder {
  std::vector<Textfeld<Order>> bestellung;
  std::vector<Zahlfeld<Order>> bestellzahlen;
  std::vector<Textfeld<Customer>> kunde;
  // the billing and the shipping address alike, as the address check
  // corrected them
  std::vector<Textfeld<Address>> anschrift;
  std::vector<Textfeld<OrderItem>> position;
  std::vector<Zahlfeld<OrderItem>> positionszahlen;
  // the entries of the payment info a direct debit's mandate is made of
  struct Zahlungsangabe {
    std::string_view schluessel, label, tabelle, spalte;
  };
  std::vector<Zahlungsangabe> lastschrift;
};
const Bestellfelder& BestellFelder();

struct Katalogfelder {
  std::vector<Textfeld<Product>> artikel;
  std::vector<Zahlfeld<Product>> artikelzahlen;
  std::vector<Textfeld<ProductVariant>> variante;
  std::vector<Zahlfeld<ProductVariant>> variantenzahlen;
  std::vector<Textfeld<ProductCategory>> kategorie;
};
const Katalogfelder& KatalogFelder();

// The first value of the catalogue's product that breaks the rule of its
// column, named with the product and the field ("Artikel „Hemd“, Variante
// „H-1“: „Preis netto“: «…» …"); "" when every one holds. A tax rate below
// zero is the shop's "none given".
std::string artikelwerteNachRegeln(const Product& p);

}  // namespace kh::shop
