// The importers of the data import and what each column of their layouts
// holds: the one place the cells are checked from before a row is written,
// and the one list the tests walk.
#include <algorithm>
#include <map>

#include "artikeldaten/artikeldaten.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "dataimport/dataimport.h"
#include "listenexport/listenexport.h"
#include "schema/regel.h"
#include "schema/spalten.h"

namespace kh::dataimport {

namespace {

using schema::Zahlart;
using R = schema::Zellregel;

// Ties a cell to the database column whose rule it must meet. nachRegel in zellenPruefen looks up
// width and kind under this table and field, so a name misspelt here means a different rule
// lookup, not a compile error.
Importspalte text(const char* name, const char* tabelle, const char* feld) {
  return {name, Zellart::Text, tabelle, feld, {}};
}
// Table and field stay empty because the number rule carries its own pair: zahl("EK netto",
// R{"products", "cost_price", ...}) is checked by ZahlDerZelle from that rule, never by nachRegel.
Importspalte zahl(const char* name, R regel) { return {name, Zellart::Zahl, "", "", regel}; }
// For cells judged by their kind alone. With the empty table, a Liste built this way has no
// entries checked in zellenPruefen, unlike one written out with a table and field, such as
// "Weitere Kategorien".
Importspalte art(const char* name, Zellart a) { return {name, a, "", "", {}}; }

// The layouts of the sheets without an export of their own: the stock
// list, the categories and the subscription products.
const std::vector<std::string>& bestandSpalten() {
  // Static because alle() stores the address of this vector as the importer's layout; a temporary
  // would leave that pointer dangling. The headings must match the names described in alle()
  // letter for letter, since cells and columns are found by name.
  static const std::vector<std::string> s = {"SKU",      "Artikel",   "Lager",   "Bestand",
                                             "Reserviert", "Verfügbar", "EK netto", "Bestandswert"};
  return s;
}
const std::vector<std::string>& kategorienSpalten() {
  // Both category headings are described in alle() against the same column,
  // product_categories.name, because a parent is itself a category and its name has to fit the
  // same width.
  static const std::vector<std::string> s = {"Kategorie", "Übergeordnete Kategorie", "Sortierung"};
  return s;
}
const std::vector<std::string>& aboProduktSpalten() {
  // A heading added here also needs its description in alle(): the column test compares the two
  // counts and looks up each heading by name.
  static const std::vector<std::string> s = {"Artikelnr.",        "Bezeichnung", "Kategorie",
                                             "VK netto",          "USt-Satz",    "Laufzeit (Monate)",
                                             "Nicht verlängerbar", "Aktiv",      "Betrieb"};
  return s;
}

// A subscription runs at most a hundred years per term.
constexpr double kMonateGrenze = 1200;

// Several headings may share one database column: "Straße" and "Lieferstraße" both point to
// customer_addresses.street and so get the same limits. The heading, not the column, tells them
// apart in a message.
const std::vector<Importspalte>& kundenSpalten() {
  // The lambda runs once, on the first call, so that the fixed entries and the number cells taken
  // from the customer code can be joined before the vector becomes const.
  static const std::vector<Importspalte> s = [] {
    std::vector<Importspalte> v = {
        text("Kundennr.", "customers", "customer_number"),
        text("Firma", "customers", "company_name"),
        text("Nachname", "customers", "last_name"),
        text("Vorname", "customers", "first_name"),
        text("E-Mail", "customers", "email"),
        text("Rechnungs-E-Mail", "customers", "billing_email"),
        text("Telefon", "customers", "phone"),
        text("Straße", "customer_addresses", "street"),
        text("PLZ", "customer_addresses", "zip_code"),
        text("Ort", "customer_addresses", "city"),
        text("Land", "customer_addresses", "country"),
        text("USt-IdNr.", "customers", "vat_id"),
        art("Aktiv", Zellart::JaNein),
        text("Lieferfirma", "customer_addresses", "company"),
        text("Liefer-Nachname", "customer_addresses", "last_name"),
        text("Liefer-Vorname", "customer_addresses", "first_name"),
        text("Lieferstraße", "customer_addresses", "street"),
        text("Liefer-PLZ", "customer_addresses", "zip_code"),
        text("Liefer-Ort", "customer_addresses", "city"),
        text("Lieferland", "customer_addresses", "country"),
        text("Anrede", "customers", "salutation"),
        text("Titel", "customers", "title"),
        text("Mobil", "customers", "mobile"),
        text("Steuernummer", "customers", "tax_number"),
        text("Leitweg-ID", "customers", "leitweg_id"),
        art("§13b Bauleistungen", Zellart::JaNein),
        text("Debitorennr.", "customers", "debitor_number"),
        art("Kundengruppe", Zellart::Verweis),
        art("Preisliste", Zellart::Verweis),
        text("Währung", "customers", "currency"),
        text("Sprache", "customers", "language"),
        art("Gesperrt", Zellart::JaNein),
        text("Notizen", "customers", "notes"),
        text("IBAN", "customer_sepa_mandates", "iban"),
        text("BIC", "customer_sepa_mandates", "bic"),
        text("Kontoinhaber", "customer_sepa_mandates", "account_holder"),
        text("Mandatsreferenz", "customer_sepa_mandates", "mandate_reference"),
        art("Mandatsdatum", Zellart::Datum),
        {"SEPA-Betrieb", Zellart::Verweis, "", "", {}, true},
        art("Artikelpreise", Zellart::Liste),
        art("Stundensätze", Zellart::Liste),
        art("Anfahrtskosten", Zellart::Liste),
        text("Adresszusatz", "customer_addresses", "address_addition"),
        text("Liefer-Adresszusatz", "customer_addresses", "address_addition"),
        text("Fax", "customers", "fax"),
        text("Website", "customers", "website"),
        art("Umsatzsteuer", Zellart::Auswahl),
        text("E-Rechnungsadresse", "customers", "electronic_address"),
        art("E-Rechnungsadresse Schema", Zellart::Auswahl),
        art("Versandformat Rechnung", Zellart::Auswahl),
        art("Versandformat Angebot", Zellart::Auswahl),
        art("Versandformat Lieferschein", Zellart::Auswahl),
        art("Widerspricht Newslettern", Zellart::JaNein),
        art("EPC-QR-Code drucken", Zellart::JaNein),
        art("Artikelrabatte", Zellart::Liste),
        art("Kategorierabatte", Zellart::Liste),
        text("Liefer-Bezeichnung", "customer_addresses", "label"),
        {"Ansprechpartner", Zellart::Liste, "customers_contacts", "name", {}},
        {"Weitere Lieferanschriften", Zellart::Liste, "customer_addresses", "street", {}},
    };
    // the number cells as the customer import holds them
    for (const auto& [name, regel] : betriebe::customerImportZahlen())
      v.push_back({name, Zellart::Zahl, "", "", regel});
    // The number cells stand last, so zellenPruefen reaches them after the fixed columns: a row
    // with both a bad e-mail and a bad number is refused for the e-mail. Each number heading must
    // also be in the customer layout, or the column test's counts differ.
    return v;
  }();
  return s;
}

// The registry behind the lookups and checks below. It is built once and never changed, so
// pointers handed out to an importer or one of its columns stay valid for the rest of the run.
const std::vector<Importeur>& alle() {
  // The same heading can mean different things per importer, so a column is always looked up
  // within its entity. "Kundennr." is text for customers but a reference for subscriptions, and
  // "EK netto" follows products.cost_price for products but product_variants.cost_price for stock.
  static const std::vector<Importeur> a = {
      {"customers", "Kunden", &listenexport::CustomerExportHeaders, kundenSpalten()},
      {"contacts",
       "Kontakte",
       &listenexport::ContactExportHeaders,
       {text("Kontaktnr.", "contacts", "contact_number"), text("Anrede", "contacts", "salutation"),
        text("Vorname", "contacts", "first_name"), text("Nachname", "contacts", "last_name"),
        text("Firma", "contacts", "company"), text("Position", "contacts", "position"),
        text("E-Mail", "contacts", "email"), text("Telefon", "contacts", "phone"),
        text("Straße", "contacts", "street"), text("PLZ", "contacts", "zip_code"), text("Ort", "contacts", "city"),
        text("Typ", "contacts", "contact_type"), text("Kreditorennr.", "contacts", "creditor_number"),
        text("Titel", "contacts", "title"), text("Mobil", "contacts", "mobile"), text("Land", "contacts", "country"),
        text("USt-IdNr.", "contacts", "vat_id"), text("Steuernummer", "contacts", "tax_id"),
        text("Bank", "contacts", "bank_name"), text("Kontoinhaber", "contacts", "account_holder"),
        text("IBAN", "contacts", "iban"), text("BIC", "contacts", "bic"),
        art("§13b Steuerschuldner", Zellart::JaNein), text("Notizen", "contacts", "notes"),
        text("Region", "contacts", "region"), text("Handelsname", "contacts", "trade_name"),
        text("Registernummer", "contacts", "register_number"), text("Kennung (GLN)", "contacts", "party_identifier"),
        text("E-Rechnungsadresse", "contacts", "electronic_address"), art("E-Rechnungsadresse Schema", Zellart::Auswahl),
        art("Kontaktweg", Zellart::Auswahl)}},
      {"products",
       "Artikel",
       &artikeldaten::Spalten(),
       {text("SKU", "product_variants", "sku"), text("Artikelnr.", "products", "sku"),
        text("Artikel", "products", "name"), text("Variante", "product_variants", "name_suffix"),
        art("Standardvariante", Zellart::JaNein), art("Merkmale", Zellart::Liste), art("Typ", Zellart::Auswahl),
        text("Kategorie", "product_categories", "name"),
        {"Weitere Kategorien", Zellart::Liste, "product_categories", "name", {}},
        text("Kurzbeschreibung", "products", "short_description"), text("Beschreibung", "products", "description"),
        art("Einheit", Zellart::Verweis), zahl("USt-Satz", R{"products", "tax_rate", Zahlart::Prozent}),
        zahl("EK netto", R{"products", "cost_price", Zahlart::Betrag}),
        zahl("VK netto", R{"products", "price_net", Zahlart::Betrag}),
        zahl("VK brutto", R{"products", "price_gross", Zahlart::Betrag}), text("EAN", "products", "ean"),
        zahl("Gewicht kg", R{"products", "weight_kg", Zahlart::Menge}), text("Hersteller", "products", "manufacturer"),
        text("Hersteller-Artikelnr.", "products", "manufacturer_sku"), text("Amazon ASIN", "products", "amazon_asin"),
        text("Amazon SKU", "products", "amazon_sku"), text("eBay-Artikelnr.", "products", "ebay_item_number"),
        text("eBay SKU", "products", "ebay_sku"), art("Lagerführung", Zellart::JaNein),
        art("Chargen", Zellart::JaNein), art("Seriennummern", Zellart::JaNein), art("MHD", Zellart::JaNein),
        zahl("Mindestbestand", R{"products", "min_stock", Zahlart::Menge}), art("Versandart", Zellart::Auswahl),
        art("Aktiv", Zellart::JaNein)}},
      {"product_categories",
       "Artikel-Kategorien",
       &kategorienSpalten(),
       {text("Kategorie", "product_categories", "name"), text("Übergeordnete Kategorie", "product_categories", "name"),
        zahl("Sortierung", R{"product_categories", "sort", Zahlart::Ganzzahl, true, false, 2147483647})}},
      {"stock",
       "Lagerbestand",
       &bestandSpalten(),
       {art("SKU", Zellart::Verweis), art("Artikel", Zellart::Abgeleitet), art("Lager", Zellart::Verweis),
        zahl("Bestand", R{"stock_levels", "quantity", Zahlart::Menge, true}), art("Reserviert", Zellart::Abgeleitet),
        art("Verfügbar", Zellart::Abgeleitet), zahl("EK netto", R{"product_variants", "cost_price", Zahlart::Betrag}),
        art("Bestandswert", Zellart::Abgeleitet)}},
      {"subscription_products",
       "Abo-Produkte",
       &aboProduktSpalten(),
       {text("Artikelnr.", "subscription_products", "article_number"),
        text("Bezeichnung", "subscription_products", "name"), text("Kategorie", "product_categories", "name"),
        zahl("VK netto", R{"subscription_products", "price_net", Zahlart::Betrag}),
        zahl("USt-Satz", R{"subscription_products", "tax_rate", Zahlart::Prozent}),
        zahl("Laufzeit (Monate)",
             R{"subscription_products", "duration_months", Zahlart::Ganzzahl, false, true, kMonateGrenze}),
        art("Nicht verlängerbar", Zellart::JaNein), art("Aktiv", Zellart::JaNein), art("Betrieb", Zellart::Verweis)}},
      {"subscriptions",
       "Abos",
       &listenexport::SubscriptionExportHeaders,
       {text("Abonr.", "subscriptions", "subscription_number"), art("Kundennr.", Zellart::Verweis),
        art("Artikelnr.", Zellart::Verweis), art("Abo-Artikel-Bezeichnung", Zellart::Abgeleitet),
        art("Bestelldatum", Zellart::Datum), art("Beginn", Zellart::Datum), art("Ende", Zellart::Datum),
        art("Laufzeit-Ende", Zellart::Datum), art("Rhythmus", Zellart::Auswahl),
        zahl("Menge", R{"subscriptions", "quantity", Zahlart::Menge, false, true}),
        zahl("Preis netto (individuell)", R{"subscriptions", "price_net", Zahlart::Betrag}),
        art("Automat. Verlängerung", Zellart::JaNein), art("Zahlungsart", Zellart::Auswahl),
        art("Aktivierung", Zellart::Auswahl), art("Status", Zellart::Auswahl), text("Notiz", "subscriptions", "notes"),
        art("Betrieb", Zellart::Verweis)}},
  };
  return a;
}

// A value in a message: its first 60 characters.
std::string gezeigt(const std::string& w) {
  // Counts characters, not bytes, so a text of exactly 60 umlauts is still returned whole, without
  // an ellipsis.
  if (runeCount(w) <= 60) return w;
  size_t i = 0;
  // nextRune moves i past one whole character, which makes i a byte offset on a character border.
  // A value of 10000 times the digit 7 stops at i = 60; with two-byte characters i would be 120.
  for (int k = 0; k < 60 && i < w.size(); ++k) nextRune(w, i);
  // Cutting at i cannot split a multi-byte character, so the message stays valid UTF-8 if the cell
  // was.
  return w.substr(0, i) + "…";
}

}  // namespace

const std::vector<Importeur>& Importeure() { return alle(); }

// Exact, case-sensitive match on the entity key. Callers must handle nullptr: the two checks below
// treat it as nothing to check, while zahlDerSpalte throws.
const Importeur* ImporteurVon(const std::string& entity) {
  for (const auto& i : alle())
    if (i.entity == entity) return &i;
  return nullptr;
}

// Returns the first column of that name, so headings have to be unique within one importer; a
// second one of the same name could not be reached here. The pointer leads into the importer's own
// list and must not outlive it.
const Importspalte* Importeur::spalte(const std::string& name) const {
  for (const auto& s : spalten)
    if (s.name == name) return &s;
  return nullptr;
}

// Returns the first refusal in the order the columns are described, or an empty string if none is
// found. A row with three bad cells therefore shows one message at a time, and reordering the
// descriptions changes which one is shown.
std::string zellenPruefen(const std::string& entity, const Zeile& row) {
  const Importeur* imp = ImporteurVon(entity);
  if (!imp) return "";
  for (const auto& s : imp->spalten) {
    const std::string wert = zelle(row, s.name);
    // The heading goes in front of each message built here so that the user finds the cell. Number
    // messages do without it, as ZahlDerZelle is given the heading itself.
    const std::string vor = "Spalte „" + s.name + "“: ";
    // a text by the rule of the column it is written to, as the form of
    // that column holds what is typed: its width, and its kind (an e-mail
    // address, an IBAN or VAT id with its check digits, a country)
    auto nachRegel = [&](const std::string& t) -> std::string {
      // May be null for a column without a rule, which is why the next condition tests the pointer
      // before reading the kind.
      const schema::Regel* regel = schema::SpaltenRegel(s.tabelle, s.feld);
      // The width message counts only for plain text or a column without a rule. For other kinds
      // an overlong value falls through to WertGrund, so thousands of digits in an IBAN cell are
      // refused as a bad IBAN rather than as too long. The value is quoted only when it is part of
      // the cell, to show which list entry is meant.
      if (std::string f = schema::ZuLang(s.tabelle, s.feld, t); !f.empty() && (!regel || regel->art == schema::Wertart::Text))
        return vor + (t == wert ? "" : "«" + gezeigt(t) + "» ") + f;
      // Reached when the width gave no message or the kind has a more telling one. Here the value
      // is always quoted, shortened by gezeigt, and the full stop is added because the reason
      // comes without one.
      if (std::string f = schema::WertGrund(s.tabelle, s.feld, t, fmtde::Zahlquelle::Datei); !f.empty())
        return vor + "«" + gezeigt(t) + "» " + f + ".";
      return "";
    };
    // A break moves on to the next column; only a refusal leaves the function.
    switch (s.art) {
      case Zellart::Text:
        if (std::string f = nachRegel(wert); !f.empty()) return f;
        break;
      case Zellart::Zahl:
        try {
          // Called just for its exception; the number is dropped. zahlDerSpalte later reads the
          // cell with the same rule, so what passes here is read the same way there.
          schema::ZahlDerZelle(wert, s.name, s.zahl);
        } catch (const Invalid& e) {
          return e.what();
        }
        break;
      case Zellart::Datum:
        // An empty cell passes, as a missing date is not a wrong one. A day that does not exist,
        // such as 2027-02-30, is refused with its text quoted.
        if (!wert.empty() && !parseImportDate(wert))
          return vor + "«" + gezeigt(wert) + "» ist kein gültiges Datum (TT.MM.JJJJ).";
        break;
      case Zellart::JaNein:
        if (!wert.empty() && !janeinLesen(wert)) return vor + "«" + gezeigt(wert) + "» ist weder Ja noch Nein.";
        break;
      // The cell is split with the article data's list reader, also for customer lists such as
      // "Ansprechpartner". The first bad entry refuses the whole cell.
      case Zellart::Liste:
        // each entry by the rule of the column it is written to, where one is named
        if (!s.tabelle.empty())
          for (const auto& eintrag : artikeldaten::Liste(wert))
            if (std::string f = nachRegel(eintrag); !f.empty()) return f;
        break;
      // Choices, references and derived cells are named one by one instead of with a default, so
      // that a compiler can warn when a new kind is not handled. This function is given only the
      // row, without a database, so it could not look up a reference itself.
      case Zellart::Auswahl:
      case Zellart::Verweis:
      case Zellart::Abgeleitet:
        // read by the row's own reader, which names the cell it refuses
        break;
    }
  }
  return "";
}

// Reads one number cell by the rule from the registry, so that reading and checking cannot drift
// apart. For "stock" and "Bestand" that is the rule of stock_levels.quantity. A bad value leaves
// as the Invalid thrown by ZahlDerZelle.
std::optional<double> zahlDerSpalte(const std::string& entity, const Zeile& row, const std::string& spalte) {
  const Importeur* imp = ImporteurVon(entity);
  const Importspalte* s = imp ? imp->spalte(spalte) : nullptr;
  // An unknown entity, an unknown heading and a column of another kind all end here, for example
  // "Artikel" of "stock", which is derived. That is a mistake in the calling code, not in the
  // imported file, so it throws instead of returning empty.
  if (!s || s->art != Zellart::Zahl)
    throw Error("Spalte „" + spalte + "“ ist keine Zahlenspalte des Imports " + entity);
  return schema::ZahlDerZelle(zelle(row, spalte), spalte, s->zahl);
}

// The number part of zellenPruefen on its own: same order, same rules and so the same wording, but
// text, dates and lists are passed over. An empty result speaks only for the number cells.
std::string zahlenPruefen(const std::string& entity, const Zeile& row) {
  const Importeur* imp = ImporteurVon(entity);
  if (!imp) return "";
  for (const auto& s : imp->spalten) {
    if (s.art != Zellart::Zahl) continue;
    try {
      schema::ZahlDerZelle(zelle(row, s.name), s.name, s.zahl);
    } catch (const Invalid& e) {
      // Only Invalid becomes a row message; any other exception passes through to the caller.
      return e.what();
    }
  }
  return "";
}

}  // namespace kh::dataimport
