#include "schema/regel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "dbschema/dbschema.h"
#include "schema/archive.h"
#include "schema/datenarten.h"

namespace kh::schema {

namespace {

// --- what the schema cannot say, declared once ---------------------------------
//
// By the column's name in every table: a new column called so gets the
// kind without a word here.
struct NamensArt {
  std::string_view muster;  // "email" exactly, "*_email" as a suffix, "email_*" as a prefix
  Wertart art;
  std::string_view label;
};
constexpr NamensArt kNamensArten[] = {
    {"email", Wertart::Email, "E-Mail"},
    {"billing_email", Wertart::Email, "Rechnungs-E-Mail"},
    {"*_email", Wertart::Email, "E-Mail"},
    {"iban", Wertart::Iban, "IBAN"},
    {"*_iban", Wertart::Iban, "IBAN"},
    {"bic", Wertart::Bic, "BIC"},
    {"*_bic", Wertart::Bic, "BIC"},
    {"vat_id", Wertart::UstId, "USt-IdNr."},
    {"*_vat_id", Wertart::UstId, "USt-IdNr."},
    {"country", Wertart::Land, "Land"},
    {"country_code", Wertart::Land, "Land"},
    {"*_country", Wertart::Land, "Land"},
    {"website", Wertart::Url, "Website"},
    {"language", Wertart::Sprache, "Sprache"},
    {"currency", Wertart::Waehrung, "Währung"},
    {"vat_rate", Wertart::Steuersatz, "USt-Satz"},
    {"tax_rate", Wertart::Steuersatz, "Steuersatz"},
    {"*_pct", Wertart::Prozent, "Prozent"},
    {"*_percent", Wertart::Prozent, "Prozent"},
};

// The German words of the column names that many tables share: the label
// of a column nothing else names, so that no message shows a column's
// name ("short_text") to a user.
constexpr std::pair<std::string_view, std::string_view> kNamensLabels[] = {
    {"name", "Name"},
    {"title", "Titel"},
    // the records the pickers choose, as the forms name them
    {"customer_id", "Kunde"},
    {"supplier_contact_id", "Lieferant"},
    {"project_id", "Projekt"},
    {"chart_account_id", "Konto"},
    {"variant_id", "Variante"},
    {"product_id", "Artikel"},
    {"expense_account_id", "Aufwandskonto"},
    {"revenue_account_id", "Erlöskonto"},
    {"account_id", "Konto"},
    {"main_db_chart_account_id", "Buchungskonto"},
    {"output_account_id", "Umsatzsteuerkonto"},
    {"input_account_id", "Vorsteuerkonto"},
    {"eu_input_account_id", "Vorsteuerkonto (innergemeinschaftlicher Erwerb)"},
    {"label", "Bezeichnung"},
    {"description", "Beschreibung"},
    {"short_description", "Kurzbeschreibung"},
    {"notes", "Notizen"},
    {"note", "Notiz"},
    {"comment", "Kommentar"},
    {"reason", "Grund"},
    {"subject", "Betreff"},
    {"body", "Text"},
    {"salutation", "Anrede"},
    {"first_name", "Vorname"},
    {"last_name", "Nachname"},
    {"company", "Firma"},
    {"company_name", "Firma"},
    {"contact_person", "Ansprechpartner"},
    {"street", "Straße"},
    {"house_number", "Hausnummer"},
    {"address_addition", "Adresszusatz"},
    {"zip_code", "PLZ"},
    {"postal_code", "PLZ"},
    {"city", "Ort"},
    {"state", "Bundesland"},
    {"region", "Region"},
    {"phone", "Telefon"},
    {"mobile", "Mobil"},
    {"fax", "Fax"},
    {"account_holder", "Kontoinhaber"},
    {"bank_name", "Bank"},
    {"tax_number", "Steuernummer"},
    {"sku", "Artikelnummer"},
    {"unit", "Einheit"},
    {"unit_code", "Einheit"},
    {"quantity", "Menge"},
    {"amount", "Betrag"},
    {"price_net", "Preis netto"},
    {"price_gross", "Preis brutto"},
    {"unit_price", "Einzelpreis"},
    {"unit_price_net", "Einzelpreis netto"},
    {"unit_price_gross", "Einzelpreis brutto"},
    {"line_net", "Betrag netto"},
    {"line_tax", "Steuer"},
    {"line_gross", "Betrag brutto"},
    {"total_net", "Summe netto"},
    {"total_tax", "Steuer"},
    {"total_gross", "Gesamtbetrag"},
    {"tax_rate", "Steuersatz"},
    {"weight_kg", "Gewicht (kg)"},
    {"currency", "Währung"},
    {"status", "Status"},
    {"reference", "Referenz"},
    {"payment_method", "Zahlungsart"},
    {"invoice_number", "Rechnungsnummer"},
    {"invoice_date", "Rechnungsdatum"},
    {"due_date", "Fällig am"},
    {"start_date", "Beginn"},
    {"end_date", "Ende"},
    {"file_name", "Dateiname"},
    {"sort_order", "Reihenfolge"},
    {"mandate_reference", "Mandatsreferenz"},
};

// By table and column: labels, ranges and kinds of single columns. An
// empty label keeps the one the name gave.
struct SpaltenArt {
  std::string_view tabelle, spalte;
  std::optional<Wertart> art;
  std::string_view label;
  bool pflicht = false;       // may not be empty
  bool nichtNegativ = false;  // numbers: not below 0
  double min = 0, max = 0;    // whole numbers: the range; amounts: a narrower bound
  bool ziffern = false;       // a text of digits only
  const char* werte = nullptr;  // a choice the schema does not list: "a,b"
  bool eingerichtet = false;    // a VAT rate: only one the business has set up
};
const std::vector<SpaltenArt>& spaltenArten() {
  using W = Wertart;
  static const std::vector<SpaltenArt> a = {
      // the business record (its form, the set-up wizard, the settings transfer)
      {"betriebe", "name", {}, "Name", true},
      {"betriebe", "legal_name", {}, "Firmierung"},
      {"betriebe", "address_line1", {}, "Straße"},
      {"betriebe", "address_line2", {}, "Adresszusatz"},
      {"betriebe", "postal_code", {}, "PLZ"},
      {"betriebe", "city", {}, "Ort"},
      {"betriebe", "phone", {}, "Telefon"},
      {"betriebe", "contact_name", {}, "Ansprechpartner"},
      {"betriebe", "tax_number", {}, "Steuernummer"},
      {"betriebe", "tax_scheme", {}, "Besteuerung"},
      {"betriebe", "bank_name", {}, "Bank"},
      {"betriebe", "bank_account_holder", {}, "Kontoinhaber"},
      {"betriebe", "invoice_prefix", {}, "Präfix Rechnungen"},
      {"betriebe", "offer_prefix", {}, "Präfix Angebote"},
      {"betriebe", "credit_note_prefix", {}, "Präfix Gutschriften"},
      {"betriebe", "self_billing_prefix", {}, "Präfix Gutschriften (Selbstfakturierung)"},
      {"betriebe", "delivery_note_prefix", {}, "Präfix Lieferscheine"},
      {"betriebe", "order_confirm_prefix", {}, "Präfix Auftragsbestätigungen"},
      {"betriebe", "customer_prefix", {}, "Präfix Kundennummern"},
      {"betriebe", "dunning_number_prefix", {}, "Präfix Mahnungen"},
      {"betriebe", "invoice_digits", W::Ganzzahl, "Stellen", false, true, 0, 8},
      {"betriebe", "invoice_footer", {}, "Fußtext Rechnungen"},
      {"betriebe", "terms_of_payment", {}, "Zahlungsbedingungen"},
      {"betriebe", "default_due_days", W::Ganzzahl, "Zahlungsziel (Tage)", false, true, 0, 3650},
      {"betriebe", "default_skonto_days", W::Ganzzahl, "Skonto-Tage", false, true, 0, 3650},
      {"betriebe", "default_skonto_pct", W::Prozent, "Skonto %"},
      {"betriebe", "leitweg_id", {}, "Leitweg-ID"},
      {"betriebe", "dunning_days_level1", W::Ganzzahl, "Tage Stufe 1", false, true, 0, 3650},
      {"betriebe", "dunning_days_level2", W::Ganzzahl, "Tage Stufe 2", false, true, 0, 3650},
      {"betriebe", "dunning_days_level3", W::Ganzzahl, "Tage Stufe 3", false, true, 0, 3650},
      {"betriebe", "dunning_fee_level1", W::Betrag, "Gebühr Stufe 1", false, true},
      {"betriebe", "dunning_fee_level2", W::Betrag, "Gebühr Stufe 2", false, true},
      {"betriebe", "dunning_fee_level3", W::Betrag, "Gebühr Stufe 3", false, true},
      {"betriebe", "dunning_interest_pct", W::Prozent, "Verzugszins % (Verbraucher)"},
      {"betriebe", "dunning_interest_pct_b2b", W::Prozent, "Verzugszins % (Unternehmen)"},
      {"betriebe", "datev_consultant_number", {}, "DATEV-Beraternummer", false, false, 0, 0, true},
      {"betriebe", "datev_client_number", {}, "DATEV-Mandantennummer", false, false, 0, 0, true},
      {"betriebe", "datev_account_length", W::Ganzzahl, "DATEV-Kontenlänge", false, true, 4, 8},
      {"betriebe", "pdf_header_left_size", W::Ganzzahl, "Schriftgröße Kopfzeile links", false, true, 0, 72},
      {"betriebe", "pdf_header_text_size", W::Ganzzahl, "Schriftgröße Kopfzeile", false, true, 0, 72},
      {"betriebe", "pdf_header_right_size", W::Ganzzahl, "Schriftgröße Kopfzeile rechts", false, true, 0, 72},
      {"betriebe", "pdf_footer_size", W::Ganzzahl, "Schriftgröße Fußzeile", false, true, 0, 72},
      {"betriebe", "pdf_logo_width_mm", W::Menge, "Logo-Breite (mm)", false, true},
      {"betriebe", "pdf_logo_height_mm", W::Menge, "Logo-Höhe (mm)", false, true},
      {"betriebe", "pdf_margin_bottom_extra_mm", W::Menge, "Zusätzlicher Rand unten (mm)", false, true},
      {"betriebe", "pdf_followup_top_reduce_mm", W::Menge, "Folgeseiten: oben weniger (mm)", false, true},
      {"betriebe", "pdf_followup_bottom_reduce_mm", W::Menge, "Folgeseiten: unten weniger (mm)", false, true},
      // the GAEB versions the writer of bills of quantities produces
      {"betriebe", "gaeb_version", W::Auswahl, "GAEB-Version", false, false, 0, 0, false, "3.3,3.2"},
      // bank accounts and their ledger
      {"bank_accounts", "name", {}, "Bezeichnung", true},
      {"bank_accounts", "short_code", {}, "Kürzel"},
      {"bank_accounts", "bank_name", {}, "Bank"},
      {"bank_accounts", "account_holder", {}, "Kontoinhaber"},
      {"bank_accounts", "sepa_creditor_id", {}, "Gläubiger-ID"},
      // an account overdrawn on the day it is taken up opens below 0
      {"bank_accounts", "opening_balance", W::Betrag, "Anfangsbestand"},
      // numbers of letters exist beside the digits of the charts (the
      // account form takes them, the person-account ranges are told apart by
      // their digits)
      {"chart_of_accounts", "account_number", {}, "Kontonummer", true},
      {"chart_of_accounts", "name", {}, "Bezeichnung", true},
      {"chart_of_accounts", "account_type", {}, "Kontoart"},
      {"chart_of_accounts", "description", {}, "Beschreibung"},
      // what an account of the user's own stands for (the charts give it by number)
      {"chart_of_accounts", "account_kind", W::Auswahl, "Funktion", false, false, 0, 0, false,
       "eu_acquisition,reverse_charge,intra_eu_supply,eu_service,export,non_taxable,bad_debt"},
      // the recognition rules of the bank import: the IBAN is a pattern
      // matched against a statement's text, a part of one is taken
      {"bank_import_rules", "match_iban", W::Text, "IBAN (Muster)"},
      {"bank_import_rules", "label", {}, "Bezeichnung"},
      {"bank_import_rules", "match_name", {}, "Name (Muster)"},
      {"bank_import_rules", "match_purpose", {}, "Verwendungszweck (Muster)"},
      {"bank_import_rules", "vat_rate", W::Steuersatz, "USt-Satz", false, false, 0, 0, false, nullptr, true},
      // a posting's rate is one of the table's, whichever door it comes
      // through (the ledger's VAT split asks the rule)
      {"bookings", "vat_rate", W::Steuersatz, "USt-Satz", false, false, 0, 0, false, nullptr, true},
      {"recurring_bookings", "vat_rate", W::Steuersatz, "USt-Satz", false, false, 0, 0, false, nullptr, true},
      {"bank_import_rules", "direction", {}, "Richtung"},
      {"bank_import_rules", "vat_booking_mode", W::Auswahl, "USt-Buchungsart", false, false, 0, 0, false, "input,output"},
      // mail templates
      {"pdf_templates", "name", {}, "Name"},
      {"pdf_templates", "subject", {}, "Betreff"},
      {"pdf_templates", "body", {}, "Text"},
      // payment methods of a business
      {"betrieb_payment_methods", "label", {}, "Zahlungsart, Bezeichnung"},
      {"betrieb_payment_methods", "method_key", {}, "Zahlungsart, Schlüssel"},
      {"betrieb_payment_methods", "payment_note", {}, "Zahlungsart, Hinweis auf dem Beleg"},
      {"betrieb_payment_methods", "sort_order", W::Ganzzahl, "Zahlungsart, Reihenfolge", false, true, 0, 9999},
      // mailboxes
      {"pop3_accounts", "name", {}, "Name", true},
      {"pop3_accounts", "host", {}, "Server"},
      {"pop3_accounts", "port", W::Ganzzahl, "Port", false, true, 1, 65535},
      {"pop3_accounts", "username", {}, "Benutzername"},
      // customers and contacts: what the importers write beside the forms
      {"customers", "language", W::Sprache, "Sprache"},
      {"customers", "payment_terms_days", W::Ganzzahl, "Zahlungsziel (Tage)", false, true, 0, 3650},
      // the days of a document's cash discount, as the business's default
      {"documents", "skonto_days", W::Ganzzahl, "Skontotage", false, true, 0, 3650},
      {"customers", "credit_limit", W::Betrag, "Kreditlimit", false, true},
      // subscriptions: a term of months, quantities and prices not below 0
      {"subscriptions", "quantity", W::Menge, "Menge", false, true},
      {"subscriptions", "price_net", W::Betrag, "Individueller Preis netto", false, true},
      // contracts of a business
      {"betrieb_contracts", "vat_rate_key", {}, "Steuersatz"},
      {"betrieb_contracts", "start_date", {}, "Beginn"},
      {"betrieb_contracts", "end_date", {}, "Ende"},
      {"betrieb_contracts", "interval_months", W::Ganzzahl, "Intervall (Monate)", false, true, 1, 120},
      // a contract's instalment and its own rate are not negative
      {"betrieb_contracts", "amount_net", {}, "Rate netto", false, true},
      // vehicles: distances, days and prices are not negative
      {"betrieb_vehicles", "commute_days", W::Ganzzahl, "Fahrtage", false, true, 0, 366},
      {"betrieb_vehicles", "commute_km", {}, "Entfernung (km)", false, true},
      {"betrieb_vehicles", "gross_list_price", {}, "Bruttolistenpreis", false, true},
      // premises: the months and days of a flat rate within a year
      {"betrieb_premises", "flat_rate_months", W::Ganzzahl, "Monate", false, true, 0, 12},
      {"betrieb_premises", "day_flat_rate_days", W::Ganzzahl, "Tage (Tagespauschale)", false, true, 0, 366},
      // areas are measures, not amounts
      {"betrieb_premises", "total_sqm", W::Menge, "Gesamtfläche m²", false, true},
      {"betrieb_premises", "business_sqm", W::Menge, "betrieblich m²", false, true},
      // how long the live search waits after a key, as the forms offer it
      {"users", "search_delay_ms", W::Ganzzahl, "Suchverzögerung", false, true, 100, 2000},
      // the kind of a customer and a contact's way of contact
      {"customers", "type", {}, "Art"},
      {"contacts", "contact_preference", {}, "Kontaktweg"},
      // customers' group and price list, chosen from lists
      {"customers", "customer_group_id", {}, "Kundengruppe"},
      {"customers", "price_list_id", {}, "Preisliste"},
      // the unique keys a user types, named when a value is taken already
      {"warehouses", "code", {}, "Lagerkürzel"},
      {"warehouses", "name", {}, "Lagerbezeichnung"},
      {"product_variants", "sku", {}, "SKU"},
      {"products", "sku", {}, "Artikelnummer"},
      {"products", "type", {}, "Typ"},
      {"products", "category_id", {}, "Kategorie"},
      {"products", "unit_id", {}, "Einheit"},
      {"products", "tax_rate_id", {}, "Steuersatz"},
      {"subscription_products", "article_number", {}, "Artikelnummer"},
      // a subscription bills its product's rate on every invoice: one the
      // business charges, not any percentage
      {"subscription_products", "price_net", {}, "Preis netto", false, true},
      {"subscription_products", "tax_rate", W::Steuersatz, "Steuersatz", false, false, 0, 0, false, nullptr, true},
      {"product_categories", "name", {}, "Kategorie"},
      {"product_categories", "parent_id", {}, "Überkategorie"},
      {"subscription_product_categories", "name", {}, "Kategorie"},
      {"warehouse_bins", "code", {}, "Lagerplatz"},
      {"customers", "customer_number", {}, "Kundennummer"},
      {"contacts", "contact_number", {}, "Kontaktnummer"},
      {"cost_centers", "number", {}, "Nummer der Kostenstelle"},
      // a cost centre warns at a share of its budget that is used, and the
      // budget itself is no negative amount
      {"cost_centers", "budget_warning_pct", W::Ganzzahl, "Warngrenze (%)", false, true, 1, 100},
      {"cost_centers", "budget_annual", {}, "Jahresbudget", false, true},
      {"tax_rates", "code", {}, "Kürzel des Steuersatzes"},
      // the VAT category codes of e-invoices (those older rates carry too)
      {"tax_rates", "tax_category", W::Auswahl, "Steuerkategorie (XRechnung)", false, false, 0, 0, false,
       "S,Z,E,AE,K,G,O,L,M,AA,AB,A,H"},
      // a configured rate is a percentage like the rates chosen from it
      {"tax_rates", "rate", W::Steuersatz, "Steuersatz"},
      {"tax_rates", "rate_key", {}, "Art des Steuersatzes"},
      {"tax_rates", "valid_from", {}, "Gültig ab"},
      // a line's and an article's VAT rate: a percentage
      {"document_items", "tax_rate", W::Steuersatz, "Steuersatz", false, false, 0, 0, false, nullptr, true},
      {"products", "tax_rate", W::Steuersatz, "Steuersatz"},
      {"incoming_invoice_items", "tax_rate", W::Steuersatz, "Steuersatz"},
      {"incoming_invoice_taxes", "tax_rate", W::Steuersatz, "Steuersatz"},
      // texts of the dunning, the projects and the shop connections
      {"dunning_blocks", "reason", {}, "Grund der Mahnsperre", true},
      {"project_change_orders", "title", {}, "Titel des Nachtrags"},
      {"project_milestones", "title", {}, "Bezeichnung"},
      // a milestone is worth an amount or a share of the project's basis
      {"project_milestones", "amount", W::Betrag, "Betrag", false, true},
      {"project_milestones", "percent", W::Prozent, "Anteil (%)"},
      {"erp_project_notes", "note", {}, "Notiz", true},
      {"tasks", "title", {}, "Aufgabe", true},
      {"tasks", "description", {}, "Details"},
      {"shop_connections", "name", {}, "Name", true},
      {"shop_connections", "status_on_paid", {}, "Status bei Zahlungseingang"},
      {"shop_connections", "status_on_shipped", {}, "Status bei Versand (mit Sendungsnummer)"},
      {"shop_connections", "status_on_cancelled", {}, "Status bei Stornierung"},
      {"shop_connections", "order_status_filter", {}, "Statusfilter"},
      // projects: a budget, hours and travel costs are not negative, the
      // proposed rate is a VAT rate; an acceptance's warranty lasts up to
      // 30 years, its kind and a report's kind are one of two
      {"erp_projects", "budget", {}, "Budget", false, true},
      {"erp_projects", "default_rate_id", {}, "Stundensatz (Standard)"},
      {"erp_appointments", "travel_cost", {}, "Anfahrtskosten", false, true},
      {"erp_projects", "planned_hours", W::Menge, "geplante Stunden", false, true},
      {"erp_projects", "travel_cost", {}, "Anfahrtspauschale", false, true},
      {"erp_projects", "travel_rate_km", {}, "Kilometersatz", false, true},
      {"erp_projects", "default_tax_rate", W::Steuersatz, "Steuersatz"},
      {"erp_project_rates", "hourly_rate", {}, "Stundensatz", false, true},
      // prices per unit are money at four places ("12,50 €" is one), the
      // own prices of a project, a customer and a group not negative
      {"erp_project_entries", "unit_price", W::Betrag, "Einzelpreis"},
      // an entry's own cost and an income received are not negative (a
      // negative price per unit is a credit the entry may carry)
      {"erp_project_entries", "cost_amount", {}, "eigene Kosten", false, true},
      {"erp_project_entries", "amount", {}, "Betrag", false, true},
      // what an article costs to buy is not negative
      {"products", "cost_price", W::Betrag, "EK-Preis", false, true},
      {"product_variants", "cost_price", W::Betrag, "EK-Preis", false, true},
      {"product_suppliers", "purchase_price_net", W::Betrag, "EK-Preis netto", false, true},
      {"erp_project_product_prices", "price_net", W::Betrag, "Preis netto", false, true},
      {"customer_product_prices", "price_net", W::Betrag, "Preis netto", false, true},
      {"customer_group_prices", "price_net", W::Betrag, "Preis netto", false, true},
      {"products", "price_net", W::Betrag, "Preis netto"},
      {"products", "price_gross", W::Betrag, "Preis brutto"},
      {"customer_discounts", "discount_pct", W::Prozent, "Rabatt (%)", false, true},
      {"project_acceptances", "acceptance_type", W::Auswahl, "Art der Abnahme", false, false, 0, 0, false,
       "full,partial"},
      {"project_acceptances", "warranty_years", W::Ganzzahl, "Gewährleistung (Jahre)", false, true, 1, 30},
      {"project_reports", "report_type", W::Auswahl, "Art des Berichts", false, false, 0, 0, false, "daily,regie"},
      {"project_measurements", "unit_price", {}, "Einzelpreis netto", false, true},
      // a subscription plan starts on a day of the month, runs for at most
      // the 600 periods the billing computes and is given notice within ten
      // years; categories are ordered like the payment methods
      {"subscription_products", "start_day", W::Ganzzahl, "Tag im Monat", false, true, 1, 31},
      {"subscription_products", "min_term_periods", W::Ganzzahl, "Mindestlaufzeit", false, true, 0, 600},
      {"subscription_products", "notice_period_days", W::Ganzzahl, "Kündigungsfrist (Tage)", false, true, 0, 3650},
      {"subscription_product_categories", "sort", W::Ganzzahl, "Sortierung", false, true, 0, 9999},
      // an asset is written off over at most a hundred years
      {"assets", "useful_life_years", W::Ganzzahl, "Nutzungsdauer (Jahre)", false, true, 0, 100},
      // a receipt transfer profile: the bases of its two kinds of receipts,
      // a day of the month every month has, a weekday, at most eleven months
      // looked back, a port (0: the protocol's own)
      {"tax_advisor_transfers", "outgoing_basis", W::Auswahl, "Zuordnung der Ausgangsbelege", false, false, 0, 0, false,
       "auto,soll,ist"},
      {"tax_advisor_transfers", "incoming_basis", W::Auswahl, "Zuordnung der Eingangsbelege", false, false, 0, 0, false,
       "invoice,payment"},
      {"tax_advisor_transfers", "auto_day", W::Ganzzahl, "Tag", false, true, 1, 28},
      {"tax_advisor_transfers", "auto_weekday", W::Ganzzahl, "Wochentag", false, true, 1, 7},
      {"tax_advisor_transfers", "lookback_months", W::Ganzzahl, "Rückblick (Monate)", false, true, 0, 11},
      {"tax_advisor_transfers", "target_port", W::Ganzzahl, "Port", false, true, 0, 65535},
      {"tax_advisor_transfers", "auto_time", W::Uhrzeit, "Uhrzeit"},
      // the times of day of a project entry
      {"erp_project_entries", "start_time", W::Uhrzeit, "Beginn"},
      {"erp_project_entries", "end_time", W::Uhrzeit, "Ende"},
      // a break of a working day, in minutes
      {"erp_project_entries", "break_minutes", W::Ganzzahl, "Pause (Min.)", false, true, 0, 1440},
      // rental articles are kept by item or by quantity; deposits, values,
      // stock and tariff prices are not negative
      {"rental_articles", "tracking", W::Auswahl, "Führung", false, false, 0, 0, false, "unit,quantity"},
      {"rental_articles", "quantity_total", {}, "Bestand", false, true},
      {"rental_articles", "deposit", {}, "Kaution", false, true},
      {"rental_contracts", "deposit_amount", {}, "Kaution", false, true},
      {"rental_articles", "replacement_value", {}, "Wiederbeschaffungswert", false, true},
      {"rental_tariffs", "price_net", {}, "Preis netto", false, true},
      {"rental_tariffs", "min_periods", W::Ganzzahl, "Mindestdauer", false, true, 0, 9999},
  };
  return a;
}

// The references the schema keeps no foreign key for, by the column's
// name: the rows of a ledger account, a cost centre, a vehicle. A column
// named like one that has a foreign key elsewhere refers where that one
// does without a word here.
struct NamensVerweis {
  std::string_view muster, tabelle;
};
constexpr NamensVerweis kNamensVerweise[] = {
    {"*bank_account_id", "bank_accounts"},  {"pop3_account_id", "pop3_accounts"},
    {"paypal_account_id", "paypal_accounts"}, {"*_account_id", "chart_of_accounts"},
    {"account_id", "chart_of_accounts"},    {"*cost_center_id", "cost_centers"},
    {"cost_center_id", "cost_centers"},     {"subscription_id", "subscriptions"},
    {"preferred_shipping_carrier_id", "shipping_carriers"},
    {"vehicle_id", "betrieb_vehicles"},     {"premise_id", "betrieb_premises"},
    {"tax_rate_id", "tax_rates"},           {"employee_id", "employees"},
    {"fixed_customer_id", "customers"},     {"supplier_contact_id", "contacts"},
};

// Columns without a key whose name means another table here than elsewhere:
// a subscription's product is one of the subscription plans.
struct TabellenVerweis {
  std::string_view tabelle, spalte, ziel;
};
constexpr TabellenVerweis kTabellenVerweise[] = {
    {"subscriptions", "product_id", "subscription_products"},
    {"assets", "linked_incoming_invoice_id", "incoming_invoices"},
    // a project's usual hourly rate is one of its rates
    {"erp_projects", "default_rate_id", "erp_project_rates"},
    // a premise's cost line files one of the premise's own documents
    {"betrieb_premise_costs", "document_id", "betrieb_premise_documents"},
};

// The rows a form's picker offers of a table referred to, where it offers
// fewer than all: the ledger accounts of one kind, the active units. The
// condition is over the row referred to, under the alias v.
struct Verweisbedingung {
  std::string_view tabelle, spalte, bedingung, grund;
};
// (an account blocked for the businesses is offered to none)
#define KH_NICHT_GESPERRT " AND NOT EXISTS (SELECT 1 FROM `betrieb_blocked_accounts` x WHERE x.`chart_account_id` = v.`id`)"
constexpr std::string_view kAktivesAnlagekonto = "v.`is_active` = 1 AND v.`account_type` = 'asset'" KH_NICHT_GESPERRT;
constexpr std::string_view kAktivesAufwandskonto = "v.`is_active` = 1 AND v.`account_type` = 'expense'" KH_NICHT_GESPERRT;
constexpr std::string_view kAktivesErloeskonto = "v.`is_active` = 1 AND v.`account_type` = 'revenue'" KH_NICHT_GESPERRT;
// The money accounts: an account marked as cash, bank, clearing or PayPal
// or kept for a bank account, and the accounts below one, as the lists of
// the forms that pay offer them.
constexpr std::string_view kGeldkonto =
    "v.`is_active` = 1 AND v.`account_type` = 'asset' AND v.`id` IN (WITH RECURSIVE `geld` (`id`, `tiefe`) AS ("
    "SELECT c.`id`, 0 FROM `chart_of_accounts` c WHERE c.`report_key` IN ('cash', 'bank', 'clearing', 'paypal') OR "
    "c.`id` IN (SELECT `chart_account_id` FROM `bank_accounts` WHERE `chart_account_id` IS NOT NULL) "
    "UNION ALL SELECT k.`id`, g.`tiefe` + 1 FROM `chart_of_accounts` k JOIN `geld` g ON k.`parent_id` = g.`id` "
    "WHERE g.`tiefe` < 12) SELECT `id` FROM `geld`)";
#undef KH_NICHT_GESPERRT
constexpr Verweisbedingung kVerweisbedingungen[] = {
    {"assets", "account_id", kAktivesAnlagekonto, "ist kein aktives Anlagekonto"},
    {"assets", "expense_account_id", kAktivesAufwandskonto, "ist kein aktives Aufwandskonto"},
    {"subscription_products", "revenue_account_id", kAktivesErloeskonto, "ist kein aktives Erlöskonto"},
    {"betrieb_vehicles", "revenue_account_id", kAktivesErloeskonto, "ist kein aktives Erlöskonto"},
    {"betrieb_vehicles", "expense_account_id", kAktivesAufwandskonto, "ist kein aktives Aufwandskonto"},
    {"betrieb_premises", "expense_account_id", kAktivesAufwandskonto, "ist kein aktives Aufwandskonto"},
    {"betrieb_contracts", "expense_account_id", kAktivesAufwandskonto, "ist kein aktives Aufwandskonto"},
    {"provisions", "expense_account_id", kAktivesAufwandskonto, "ist kein aktives Aufwandskonto"},
    // money is paid from a bank, a till, a clearing or PayPal account
    {"incoming_invoices", "main_db_payment_account_id", kGeldkonto, "ist kein aktives Geldkonto"},
    // an article's unit is one of those in use
    {"products", "unit_id", "v.`is_active` = 1", "ist keine aktive Einheit"},
};

// Choices whose list the database keeps: the column, the table and column
// of the list, the condition of the values offered.
struct Listenwahl {
  std::string_view tabelle, spalte, listeTabelle, listeSpalte, bedingung;
};
constexpr Listenwahl kListenwahlen[] = {
    {"document_items", "unit_code", "units", "code", "v.`is_active` = 1"},
    {"erp_project_entries", "unit_code", "units", "code", "v.`is_active` = 1"},
    {"project_measurements", "unit_code", "units", "code", "v.`is_active` = 1"},
};

bool passtMuster(std::string_view muster, std::string_view name) {
  if (muster.starts_with("*")) return name.size() > muster.size() - 1 && name.ends_with(muster.substr(1));
  if (muster.ends_with("*")) return name.starts_with(muster.substr(0, muster.size() - 1));
  return muster == name;
}

// The whole-number range of an integer type as the catalogue writes it.
std::pair<double, double> ganzzahlBereich(const dbschema::Column& c) {
  const std::string& t = c.RawType;
  const bool u = c.Unsigned || t.find("unsigned") != std::string::npos;
  if (t.starts_with("tinyint")) return u ? std::pair{0.0, 255.0} : std::pair{-128.0, 127.0};
  if (t.starts_with("smallint")) return u ? std::pair{0.0, 65535.0} : std::pair{-32768.0, 32767.0};
  if (t.starts_with("mediumint")) return u ? std::pair{0.0, 16777215.0} : std::pair{-8388608.0, 8388607.0};
  if (t.starts_with("bigint")) return u ? std::pair{0.0, 9e15} : std::pair{-9e15, 9e15};
  return u ? std::pair{0.0, 4294967295.0} : std::pair{-2147483648.0, 2147483647.0};
}

using Regeln = std::map<std::pair<std::string, std::string>, Regel, SpaltenOrdnung>;

// The choices of columns whose list the code keeps (AuswahlAusCode), read
// when the rules are made.
using AuswahlQuelle = std::vector<std::string> (*)();
std::map<std::pair<std::string, std::string>, AuswahlQuelle>& auswahlQuellen() {
  static std::map<std::pair<std::string, std::string>, AuswahlQuelle> m;
  return m;
}
std::atomic<bool> regelnGemacht{false};

Regeln regelnBauen() {
  regelnGemacht = true;
  Regeln out;
  std::map<std::pair<std::string_view, std::string_view>, const SpaltenArt*> einzeln;
  for (const auto& a : spaltenArten()) einzeln[{a.tabelle, a.spalte}] = &a;
  const auto tabellen = dbschema::FromJSON(referenzStruktur());
  // Where the foreign keys of a column name all refer to one table, the
  // columns of that name without a key refer there too.
  std::map<std::string, std::set<std::string>> ziele;
  for (const auto& [name, t] : tabellen)
    for (const auto& fk : t.FKs)
      if (fk.Columns.size() == 1) ziele[fk.Columns[0]].insert(fk.RefTable);
  auto verweisNachName = [&](const std::string& spalte) -> std::string {
    if (auto z = ziele.find(spalte); z != ziele.end()) return z->second.size() == 1 ? *z->second.begin() : "";
    for (const auto& v : kNamensVerweise)
      if (passtMuster(v.muster, spalte)) return std::string(v.tabelle);
    return "";
  };
  for (const auto& [name, t] : tabellen) {
    std::map<std::string, std::string> verweise;
    for (const auto& fk : t.FKs)
      if (fk.Columns.size() == 1) verweise[fk.Columns[0]] = fk.RefTable;
    for (const auto& v : kTabellenVerweise)
      if (v.tabelle == name && !verweise.count(std::string(v.spalte))) verweise[std::string(v.spalte)] = std::string(v.ziel);
    for (const auto& c : t.Columns)
      if (c.Class == "int" && c.Name.ends_with("_id") && !verweise.count(c.Name))
        if (std::string z = verweisNachName(c.Name); !z.empty() && tabellen.count(z)) verweise[c.Name] = z;
    for (const auto& c : t.Columns) {
      Regel r;
      r.tabelle = name;
      r.spalte = c.Name;
      r.label = c.Name;
      for (const auto& [n, l] : kNamensLabels)
        if (n == c.Name) r.label = std::string(l);
      r.leer = !c.NotNull || c.HasDflt;
      r.nullbar = !c.NotNull;
      if (c.Class == "varchar") {
        // an empty text is a text: only a declared one must be filled
        r.zeichen = c.Length;
        r.leer = true;
      } else if (c.Class == "text") {
        r.bytes = Textgrenze(name, c.Name);
        r.leer = true;
      } else if (c.Class == "decimal") {
        // Money has cents; four places are prices per unit, more are
        // quantities. A declared kind overrides.
        r.art = c.Scale == 2 ? Wertart::Betrag : Wertart::Menge;
        if (c.Unsigned) r.negativ = false;
      } else if (c.Class == "int") {
        r.art = Wertart::Ganzzahl;
        std::tie(r.min, r.max) = ganzzahlBereich(c);
        r.negativ = r.min < 0;
      } else if (c.Class == "bool") {
        r.art = Wertart::Schalter;
      } else if (c.Class == "date") {
        r.art = Wertart::Datum;
      } else if (c.Class == "datetime") {
        r.art = Wertart::Zeitpunkt;
      } else if (c.Class == "enum") {
        r.art = Wertart::Auswahl;
        r.auswahl = Werteliste(name, c.Name);
      }
      if (auto v = verweise.find(c.Name); v != verweise.end()) {
        r.art = Wertart::Verweis;
        r.verweis = v->second;
        r.negativ = false;
      }
      if (r.art == Wertart::Text || r.art == Wertart::Betrag || r.art == Wertart::Menge)
        for (const auto& n : kNamensArten)
          if (passtMuster(n.muster, c.Name)) {
            const bool zahl = n.art == Wertart::Prozent || n.art == Wertart::Steuersatz;
            if (zahl != (r.art != Wertart::Text)) continue;
            r.art = n.art;
            r.label = std::string(n.label);
            r.erklaert = true;
            break;
          }
      if (auto e = einzeln.find({name, c.Name}); e != einzeln.end()) {
        const SpaltenArt& a = *e->second;
        if (a.art) r.art = *a.art;
        if (!a.label.empty()) r.label = std::string(a.label);
        if (a.pflicht) r.leer = false;
        if (a.nichtNegativ) r.negativ = false;
        if (a.max > 0 || a.min > 0) r.min = a.min, r.max = a.max;
        if (a.ziffern) r.auswahl = {"[0-9]"};
        if (a.werte) r.auswahl = split(a.werte, ',');
        if (a.eingerichtet) r.nurEingerichtet = true;
        r.erklaert = true;
      }
      if (auto q = auswahlQuellen().find({name, c.Name}); q != auswahlQuellen().end()) {
        r.art = Wertart::Auswahl;
        r.auswahl = q->second();
        r.erklaert = true;
      }
      if (r.art == Wertart::Prozent || r.art == Wertart::Steuersatz) r.negativ = false;
      for (const auto& v : kVerweisbedingungen)
        if (v.tabelle == name && v.spalte == c.Name && r.art == Wertart::Verweis) {
          r.verweisBedingung = std::string(v.bedingung);
          r.verweisGrund = std::string(v.grund);
        }
      for (const auto& l : kListenwahlen)
        if (l.tabelle == name && l.spalte == c.Name) {
          r.listeTabelle = std::string(l.listeTabelle);
          r.listeSpalte = std::string(l.listeSpalte);
          r.listeBedingung = std::string(l.bedingung);
          r.erklaert = true;
        }
      // the invoices received are recorded as they read
      r.belegBehaelt = r.art == Wertart::UstId && name == "incoming_invoices";
      out.emplace(std::pair{name, c.Name}, std::move(r));
    }
  }
  return out;
}

// ISO 3166-1 alpha-2, the officially assigned codes.
const std::set<std::string_view>& laender() {
  static const std::set<std::string_view> s = {
      "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA", "BB", "BD",
      "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA",
      "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE",
      "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA",
      "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
      "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP",
      "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT",
      "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS",
      "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ",
      "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS",
      "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS", "ST",
      "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TR", "TT", "TV", "TW",
      "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "ZA",
      "ZM", "ZW",
      // Kosovo, used by the EU and its tax authorities; Greece's VAT prefix
      // EL is no country code and stays out
      "XK"};
  return s;
}

// ISO 639-1.
const std::set<std::string_view>& sprachen() {
  static const std::set<std::string_view> s = {
      "aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg", "bi", "bm", "bn", "bo",
      "br", "bs", "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv", "cy", "da", "de", "dv", "dz", "ee", "el", "en", "eo",
      "es", "et", "eu", "fa", "ff", "fi", "fj", "fo", "fr", "fy", "ga", "gd", "gl", "gn", "gu", "gv", "ha", "he", "hi",
      "ho", "hr", "ht", "hu", "hy", "hz", "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu", "ja", "jv", "ka",
      "kg", "ki", "kj", "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw", "ky", "la", "lb", "lg", "li", "ln",
      "lo", "lt", "lu", "lv", "mg", "mh", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "na", "nb", "nd", "ne", "ng",
      "nl", "nn", "no", "nr", "nv", "ny", "oc", "oj", "om", "or", "os", "pa", "pi", "pl", "ps", "pt", "qu", "rm", "rn",
      "ro", "ru", "rw", "sa", "sc", "sd", "se", "sg", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr", "ss", "st", "su",
      "sv", "sw", "ta", "te", "tg", "th", "ti", "tk", "tl", "tn", "to", "tr", "ts", "tt", "tw", "ty", "ug", "uk", "ur",
      "uz", "ve", "vi", "vo", "wa", "wo", "xh", "yi", "yo", "za", "zh", "zu"};
  return s;
}

// ISO 4217, the codes in use (with the kuna of older documents), without
// the codes of testing and of no currency.
const std::set<std::string_view>& waehrungen() {
  static const std::set<std::string_view> s = {
      "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BGN", "BHD", "BIF",
      "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHE", "CHF", "CHW", "CLF",
      "CLP", "CNY", "COP", "COU", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB",
      "EUR", "FJD", "FKP", "GBP", "GEL", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF",
      "IDR", "ILS", "INR", "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD",
      "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU",
      "MUR", "MVR", "MWK", "MXN", "MXV", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN",
      "PGK", "PHP", "PKR", "PLN", "PYG", "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD",
      "SHP", "SLE", "SLL", "SOS", "SRD", "SSP", "STN", "SVC", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY",
      "TTD", "TWD", "TZS", "UAH", "UGX", "USD", "USN", "UYI", "UYU", "UYW", "UZS", "VED", "VES", "VND", "VUV", "WST",
      "XAF", "XAG", "XAU", "XBA", "XBB", "XBC", "XBD", "XCD", "XCG", "XDR", "XOF", "XPD", "XPF", "XPT", "XSU", "XUA",
      "YER", "ZAR", "ZMW", "ZWG", "ZWL"};
  return s;
}

std::string ohneLeerGross(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != ' ') o += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return o;
}

bool grossbuchstabe(char c) { return c >= 'A' && c <= 'Z'; }
bool ziffer(char c) { return c >= '0' && c <= '9'; }

int mod97(const std::string& s) {
  int rem = 0;
  auto fold = [&](int d) { rem = (rem * 10 + d) % 97; };
  for (char c : s) {
    if (ziffer(c)) {
      fold(c - '0');
    } else {
      const int v = c - 'A' + 10;
      fold(v / 10);
      fold(v % 10);
    }
  }
  return rem;
}

// A number in the plain notation the engines read back exactly.
std::string zahlText(double v, int nachkomma) {
  if (v == std::trunc(v) && std::fabs(v) < 9e15) return std::to_string(int64_t(v));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(nachkomma, 0, 10), v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string gekuerzt(std::string_view w) {
  if (runeCount(w) <= 60) return std::string(w);
  size_t i = 0;
  for (int k = 0; k < 60 && i < w.size(); ++k) nextRune(w, i);
  return std::string(w.substr(0, i)) + "…";
}

// The columns of each unique index, by table and index name.
const std::map<std::pair<std::string, std::string>, std::vector<std::string>>& eindeutigeSchluessel() {
  static const auto m = [] {
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> out;
    for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
      for (const auto& i : t.Indexes)
        if (i.Unique) out[{name, i.Name}] = i.Columns;
    return out;
  }();
  return m;
}

// The labels of a unique key for the message of a repeated value: the
// declared labels of its columns, the business left out; "" where a column
// has none (its name is no word for a user).
std::string doppeltNamen(std::string_view tabelle, std::string_view schluessel) {
  std::vector<std::string> spalten;
  const auto& k = eindeutigeSchluessel();
  if (auto it = k.find({std::string(tabelle), std::string(schluessel)}); it != k.end()) spalten = it->second;
  else spalten = split(schluessel, ',');
  std::string out;
  for (const auto& sp : spalten) {
    const std::string c = trim(sp);
    if (c == "betrieb_id" || c.empty()) continue;
    const Regel* r = SpaltenRegel(tabelle, c);
    if (!r || !r->erklaert) return "";
    out += (out.empty() ? "" : ", ") + ("„" + r->label + "“");
  }
  return out;
}

[[maybe_unused]] const bool kDoppeltBenannt = (db::doppeltBenennen(&doppeltNamen), true);

// The label of a column for the database's own refusals: declared, or the
// word of its name; "" where it has none (its name is no word for a user).
std::string spaltenLabel(std::string_view tabelle, std::string_view spalte) {
  const Regel* r = SpaltenRegel(tabelle, spalte);
  if (!r || r->label == r->spalte) return "";
  return r->label;
}

[[maybe_unused]] const bool kSpaltenBenannt = (db::spalteBenennen(&spaltenLabel), true);

}  // namespace

AuswahlAusCode::AuswahlAusCode(std::string_view table, std::string_view column, std::vector<std::string> (*werte)()) {
  // a list handed over after the rules were made would be missed by them
  const std::string name = std::string(table) + "." + std::string(column);
  if (regelnGemacht) throw Error("Auswahl für " + name + " kommt zu spät");
  // a second list of one column: which one held would hang on the order of
  // start-up
  if (!auswahlQuellen().emplace(std::pair{std::string(table), std::string(column)}, werte).second)
    throw Error("Auswahl für " + name + " ist zweimal angegeben");
}

const Regeln& AlleRegeln() {
  static const Regeln r = regelnBauen();
  return r;
}

const Regel* SpaltenRegel(std::string_view table, std::string_view column) {
  const auto& r = AlleRegeln();
  const auto it = r.find(std::pair<std::string_view, std::string_view>(table, column));
  return it == r.end() ? nullptr : &it->second;
}

WertFehler::WertFehler(std::string table, std::string column, std::string label, std::string wert, std::string grund)
    : SpaltenFehler(table, column, "„" + label + "“: «" + gekuerzt(wert) + "» " + grund + "."),
      label_(std::move(label)),
      wert_(std::move(wert)),
      grund_(std::move(grund)) {}

bool IbanGueltig(std::string_view in) {
  const std::string s = ohneLeerGross(in);
  if (s.size() < 15 || s.size() > 34) return false;
  if (!grossbuchstabe(s[0]) || !grossbuchstabe(s[1]) || !ziffer(s[2]) || !ziffer(s[3])) return false;
  for (size_t i = 4; i < s.size(); ++i)
    if (!grossbuchstabe(s[i]) && !ziffer(s[i])) return false;
  return mod97(s.substr(4) + s.substr(0, 4)) == 1;
}

bool UstIdGueltig(std::string_view in) {
  const std::string s = ohneLeerGross(in);
  if (s.size() < 4 || s.size() > 14) return false;
  if (!grossbuchstabe(s[0]) || !grossbuchstabe(s[1])) return false;
  for (size_t i = 2; i < s.size(); ++i)
    if (!grossbuchstabe(s[i]) && !ziffer(s[i])) return false;
  if (s.compare(0, 2, "DE") != 0) return true;  // foreign: the form only
  const std::string rest = s.substr(2);
  if (rest.size() != 9 || !std::all_of(rest.begin(), rest.end(), ziffer)) return false;
  int produkt = 10;
  for (int i = 0; i < 8; ++i) {
    int summe = (produkt + (rest[i] - '0')) % 10;
    if (summe == 0) summe = 10;
    produkt = (2 * summe) % 11;
  }
  int pruef = 11 - produkt;
  if (produkt == 1) pruef = 0;
  return pruef == rest[8] - '0';
}

bool BicGueltig(std::string_view in) {
  const std::string s = ohneLeerGross(in);
  if (s.size() != 8 && s.size() != 11) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!grossbuchstabe(s[i])) return false;
  if (!laender().count(std::string_view(s).substr(4, 2))) return false;
  for (size_t i = 6; i < s.size(); ++i)
    if (!grossbuchstabe(s[i]) && !ziffer(s[i])) return false;
  return true;
}

bool UhrzeitGueltig(std::string_view s) {
  return s.size() == 5 && s[2] == ':' && ziffer(s[0]) && ziffer(s[1]) && ziffer(s[3]) && ziffer(s[4]) &&
         (s[0] - '0') * 10 + (s[1] - '0') < 24 && s[3] < '6';
}

std::optional<std::string> UhrzeitLesen(std::string_view s) {
  std::string u = trim(std::string(s));
  if (u.size() >= 4 && u[1] == ':') u = "0" + u;
  if (u.size() == 8 && u.compare(5, 3, ":00") == 0) u.resize(5);
  if (!UhrzeitGueltig(u)) return std::nullopt;
  return u;
}

bool LandGueltig(std::string_view s) { return s.size() == 2 && laender().count(s) > 0; }

bool SpracheGueltig(std::string_view s) { return s.size() == 2 && sprachen().count(s) > 0; }

bool WaehrungGueltig(std::string_view s) { return s.size() == 3 && waehrungen().count(s) > 0; }

bool UrlGueltig(std::string_view s) {
  const std::string t = toLower(std::string(s));
  for (unsigned char c : t)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '\'') return false;
  size_t nach = 0;
  if (t.starts_with("https://")) nach = 8;
  else if (t.starts_with("http://")) nach = 7;
  else {
    // an address without its scheme ("www.example.de/impressum") is one of
    // the web; any other scheme ("javascript:", "data:") is not
    const size_t schraeg = t.find('/');
    if (t.substr(0, schraeg).find(':') != std::string::npos) return false;
  }
  if (nach >= t.size()) return false;
  const std::string host = t.substr(nach, t.find('/', nach) == std::string::npos ? std::string::npos : t.find('/', nach) - nach);
  return !host.empty() && host.find('.') != std::string::npos && host.front() != '.' && host.back() != '.';
}

void ZeilePruefen(std::string_view table, std::initializer_list<std::pair<std::string_view, std::string_view>> werte,
                  fmtde::Zahlquelle quelle) {
  for (const auto& [spalte, wert] : werte) WertPruefen(table, spalte, wert, quelle);
}

std::string WertGrund(std::string_view table, std::string_view column, std::string_view text,
                      fmtde::Zahlquelle quelle) {
  try {
    WertPruefen(table, column, text, quelle);
    return "";
  } catch (const WertFehler& e) {
    return e.grund();
  }
}

std::string WertPruefen(std::string_view table, std::string_view column, std::string_view text,
                        fmtde::Zahlquelle quelle, std::string_view label) {
  const Regel* r = SpaltenRegel(table, column);
  if (!r) throw Error("keine Regel für die Spalte " + std::string(table) + "." + std::string(column));
  const std::string name = label.empty() ? r->label : std::string(label);
  const std::string roh(text);
  auto nein = [&](std::string grund) -> WertFehler {
    return WertFehler(r->tabelle, r->spalte, name, roh, std::move(grund));
  };
  const bool zahlArt = r->art == Wertart::Betrag || r->art == Wertart::Menge || r->art == Wertart::Prozent ||
                       r->art == Wertart::Steuersatz || r->art == Wertart::Ganzzahl || r->art == Wertart::Verweis ||
                       r->art == Wertart::Schalter;
  // Text columns keep what was given (blanks are the door's to trim); the
  // others are read from the trimmed text.
  const std::string t = zahlArt || r->art != Wertart::Text ? trim(roh) : roh;
  if (trim(roh).empty()) {
    if (!r->leer) throw nein("darf nicht leer sein");
    return r->art == Wertart::Text ? roh : "";
  }
  switch (r->art) {
    case Wertart::Text: {
      if (const std::string m = ZuLang(r->tabelle, r->spalte, t); !m.empty()) throw nein("ist zu lang (" + m + ")");
      if (!r->auswahl.empty() && r->auswahl[0] == "[0-9]" && !std::all_of(t.begin(), t.end(), ziffer))
        throw nein("darf nur Ziffern enthalten");
      return t;
    }
    case Wertart::Email:
      if (!mailAdresseGueltig(t)) throw nein("ist keine gültige E-Mail-Adresse");
      if (const std::string m = ZuLang(r->tabelle, r->spalte, t); !m.empty()) throw nein("ist zu lang (" + m + ")");
      return t;
    case Wertart::Iban: {
      if (!IbanGueltig(t)) throw nein("ist keine gültige IBAN (Prüfziffer stimmt nicht)");
      return ohneLeerGross(t);
    }
    case Wertart::Bic:
      if (!BicGueltig(t)) throw nein("ist keine gültige BIC");
      return ohneLeerGross(t);
    case Wertart::UstId: {
      const std::string u = ohneLeerGross(t);
      if (!UstIdGueltig(u)) throw nein("ist keine gültige USt-IdNr. (Aufbau oder Prüfziffer stimmt nicht)");
      if (const std::string m = ZuLang(r->tabelle, r->spalte, u); !m.empty()) throw nein("ist zu lang (" + m + ")");
      return u;
    }
    case Wertart::Land: {
      const std::string l = ohneLeerGross(t);
      if (!LandGueltig(l)) throw nein("ist kein Ländercode nach ISO 3166 (zwei Buchstaben, z. B. DE)");
      return l;
    }
    case Wertart::Sprache: {
      const std::string l = toLower(t);
      if (!SpracheGueltig(l)) throw nein("ist kein Sprachcode nach ISO 639 (zwei Buchstaben, z. B. de)");
      return l;
    }
    case Wertart::Waehrung: {
      const std::string w = ohneLeerGross(t);
      if (!WaehrungGueltig(w)) throw nein("ist kein Währungscode nach ISO 4217 (drei Buchstaben, z. B. EUR)");
      return w;
    }
    case Wertart::Url:
      if (!UrlGueltig(t)) throw nein("ist keine gültige Web-Adresse (http:// oder https://)");
      if (const std::string m = ZuLang(r->tabelle, r->spalte, t); !m.empty()) throw nein("ist zu lang (" + m + ")");
      return t;
    case Wertart::Auswahl:
      // a long list (the unit codes of the e-invoice) is no help in a message
      if (std::find(r->auswahl.begin(), r->auswahl.end(), t) == r->auswahl.end())
        throw nein(r->auswahl.size() > 16 ? std::string("ist keiner der möglichen Werte")
                                          : "ist keiner der möglichen Werte (" + join(r->auswahl, ", ") + ")");
      return t;
    case Wertart::Datum: {
      try {
        return fmtde::formDatum(t, name);
      } catch (const Invalid&) {
        throw nein("ist kein gültiges Datum (TT.MM.JJJJ)");
      }
    }
    case Wertart::Zeitpunkt: {
      // "YYYY-MM-DD HH:MM[:SS]" or the day alone
      const std::string tag = t.substr(0, 10);
      bool ok = fmtde::isoDatumGueltig(tag);
      if (ok && t.size() > 10) {
        const std::string zeit = t.substr(11);
        ok = (t[10] == ' ' || t[10] == 'T') && (zeit.size() == 5 || zeit.size() == 8) && zeit[2] == ':' &&
             ziffer(zeit[0]) && ziffer(zeit[1]) && ziffer(zeit[3]) && ziffer(zeit[4]) &&
             (zeit[0] - '0') * 10 + (zeit[1] - '0') < 24 && (zeit[3] - '0') * 10 + (zeit[4] - '0') < 60 &&
             (zeit.size() == 5 || (zeit[5] == ':' && ziffer(zeit[6]) && ziffer(zeit[7]) && zeit[6] < '6'));
      }
      if (!ok) throw nein("ist kein gültiger Zeitpunkt (JJJJ-MM-TT HH:MM)");
      return t;
    }
    case Wertart::Uhrzeit: {
      // "9:05" is 09:05; seconds a browser adds are none of the column's
      const auto u = UhrzeitLesen(t);
      if (!u) throw nein("ist keine gültige Uhrzeit (HH:MM, 00:00 bis 23:59)");
      return *u;
    }
    default:
      break;
  }
  // numbers
  std::optional<fmtde::GeleseneZahl> z;
  try {
    z = fmtde::ZahlLesen(t, quelle);
  } catch (const Invalid&) {
    const bool exponent = t.find_first_of("eE") != std::string::npos &&
                          std::any_of(t.begin(), t.end(), ziffer);
    throw nein(exponent ? "ist keine gültige Zahl (bitte ohne Exponent angeben)" : "ist keine gültige Zahl");
  }
  const double v = z->wert;
  const fmtde::Zahleinheit e = z->einheit;
  const bool einheitPasst = e == fmtde::Zahleinheit::Keine ||
                            (e == fmtde::Zahleinheit::Euro && r->art == Wertart::Betrag) ||
                            (e == fmtde::Zahleinheit::Prozent && (r->art == Wertart::Prozent || r->art == Wertart::Steuersatz)) ||
                            (e == fmtde::Zahleinheit::Kilogramm && r->art == Wertart::Menge) ||
                            (e == fmtde::Zahleinheit::Tage && r->art == Wertart::Ganzzahl);
  if (!einheitPasst) throw nein("ist keine gültige Zahl (falsche Einheit)");
  if (v < 0 && !r->negativ) throw nein("darf nicht negativ sein");
  switch (r->art) {
    case Wertart::Betrag: {
      const Dezimal d = Dezimalspalte(r->tabelle, r->spalte);
      if (d.Stellen > 0 && z->nachkomma > d.Nachkomma)
        throw nein("hat zu viele Nachkommastellen (höchstens " + std::to_string(d.Nachkomma) + ")");
      if (const std::string m = BetragZuGross(r->tabelle, r->spalte, v); !m.empty()) throw nein("– " + m);
      if (r->max > 0 && std::fabs(v) > r->max)
        throw nein("ist zu groß (höchstens " + fmtde::germanThousands(r->max, 2) + " €)");
      return zahlText(v, int(d.Nachkomma > 0 ? d.Nachkomma : 2));
    }
    case Wertart::Menge: {
      const Dezimal d = Dezimalspalte(r->tabelle, r->spalte);
      if (d.Stellen > 0 && z->nachkomma > d.Nachkomma)
        throw nein("hat zu viele Nachkommastellen (höchstens " + std::to_string(d.Nachkomma) + ")");
      if (const std::string m = MengeZuGross(r->tabelle, r->spalte, v); !m.empty()) throw nein("– " + m);
      if (r->max > 0 && std::fabs(v) > r->max)
        throw nein("ist zu groß (höchstens " + fmtde::germanThousands(r->max, 4) + ")");
      return zahlText(v, int(d.Nachkomma > 0 ? d.Nachkomma : 4));
    }
    case Wertart::Prozent:
    case Wertart::Steuersatz: {
      if (v > 100) throw nein("muss zwischen 0 und 100 liegen");
      const Dezimal d = Dezimalspalte(r->tabelle, r->spalte);
      if (d.Stellen > 0 && z->nachkomma > d.Nachkomma)
        throw nein("hat zu viele Nachkommastellen (höchstens " + std::to_string(d.Nachkomma) + ")");
      return zahlText(v, int(d.Nachkomma > 0 ? d.Nachkomma : 2));
    }
    case Wertart::Schalter:
      if (v != 0 && v != 1) throw nein("muss 0 oder 1 sein");
      return v == 0 ? "0" : "1";
    case Wertart::Ganzzahl:
    case Wertart::Verweis: {
      // "1.005" is a thousand and five only to some readers: a whole number
      // is typed into a form without separators (a file's notation is the
      // file's)
      if (v != std::trunc(v) || (quelle == fmtde::Zahlquelle::Formular && t.find_first_of(".,") != std::string::npos))
        throw nein("ist keine ganze Zahl");
      // a choice list's "— none —" is 0: no reference, kept as the column
      // keeps none
      if (r->art == Wertart::Verweis && v == 0 && r->leer) return r->nullbar ? "" : "0";
      if (r->art == Wertart::Verweis && v <= 0) throw nein("ist keine gültige Auswahl");
      if ((r->max > 0 || r->min > 0) && (v < r->min || v > r->max))
        throw nein("muss zwischen " + zahlText(r->min, 0) + " und " + zahlText(r->max, 0) + " liegen");
      if (std::fabs(v) > 9e15) throw nein("ist zu groß");
      return zahlText(v, 0);
    }
    default:
      break;
  }
  return t;
}

Belegwert BelegwertPruefen(std::string_view table, std::string_view column, std::string_view text,
                           std::string_view label) {
  try {
    return {WertPruefen(table, column, text, fmtde::Zahlquelle::Austausch, label), ""};
  } catch (const WertFehler& e) {
    const Regel* r = SpaltenRegel(table, column);
    if (!r || !r->belegBehaelt) throw;
    const std::string wert = ohneLeerGross(trim(std::string(text)));
    if (std::any_of(wert.begin(), wert.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) throw;
    if (const std::string m = ZuLang(r->tabelle, r->spalte, wert); !m.empty())
      throw WertFehler(r->tabelle, r->spalte, label.empty() ? r->label : std::string(label), std::string(text),
                       "ist zu lang (" + m + ")");
    return {wert, e.grund()};
  }
}

std::vector<std::string> FehlendeZeilen(const db::DB& db, std::string_view table, const std::vector<std::string>& ids) {
  if (!SpaltenRegel(table, "id")) throw Error("keine Tabelle " + std::string(table));
  std::string sql;
  db::Params p;
  std::vector<std::string> out;
  for (const auto& id : ids) {
    const std::string t = trim(id);
    if (t.empty() || t.size() > 15 || !std::all_of(t.begin(), t.end(), ziffer)) {
      out.push_back(id);
      continue;
    }
    sql += std::string(sql.empty() ? "" : ", ") + "?";
    p.emplace_back(std::stoll(t));
  }
  if (sql.empty()) return out;
  std::set<int64_t> da;
  for (const auto& row : db.query("SELECT `id` FROM `" + std::string(table) + "` WHERE `id` IN (" + sql + ")", p))
    da.insert(row.get<int64_t>(0));
  for (const auto& id : ids) {
    const std::string t = trim(id);
    if (!t.empty() && t.size() <= 15 && std::all_of(t.begin(), t.end(), ziffer) && !da.count(std::stoll(t)))
      out.push_back(id);
  }
  return out;
}

std::string Eingabezahl(std::string_view table, std::string_view column, double v, int mindestwert) {
  const Regel* r = SpaltenRegel(table, column);
  if (!r) throw Error("keine Regel für die Spalte " + std::string(table) + "." + std::string(column));
  const Dezimal d = Dezimalspalte(r->tabelle, r->spalte);
  int stellen = 0, mindestens = 0;
  switch (r->art) {
    case Wertart::Betrag:
      stellen = int(d.Stellen > 0 ? d.Nachkomma : 2);
      mindestens = std::min(stellen, 2);
      break;
    case Wertart::Menge:
      stellen = int(d.Stellen > 0 ? d.Nachkomma : 4);
      break;
    case Wertart::Prozent:
    case Wertart::Steuersatz:
      stellen = int(d.Stellen > 0 ? d.Nachkomma : 2);
      break;
    case Wertart::Ganzzahl:
    case Wertart::Verweis:
    case Wertart::Schalter:
      // a count kept with decimals (days of leave) shows them
      stellen = int(d.Stellen > 0 ? d.Nachkomma : 0);
      break;
    default:
      throw Error("Spalte " + std::string(table) + "." + std::string(column) + " hält keine Zahl");
  }
  if (mindestwert >= 0) mindestens = std::min(stellen, mindestwert);
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(stellen, 0, 10), v);
  std::string s = buf;
  if (const size_t punkt = s.find('.'); punkt != std::string::npos) {
    while (s.size() > punkt + 1 + size_t(mindestens) && s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (const size_t p = s.find('.'); p != std::string::npos) s[p] = ',';
  }
  // a value rounded to nothing is no negative one
  if (s.starts_with('-') && s.find_first_not_of("0,", 1) == std::string::npos) s.erase(0, 1);
  return s;
}

std::string ZahlPruefen(std::string_view table, std::string_view column, double v, std::string_view label) {
  const Regel* r = SpaltenRegel(table, column);
  if (!r) throw Error("keine Regel für die Spalte " + std::string(table) + "." + std::string(column));
  const std::string name = label.empty() ? r->label : std::string(label);
  if (!std::isfinite(v))
    throw WertFehler(r->tabelle, r->spalte, name, std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf",
                     "ist keine gültige Zahl");
  int stellen = 6;
  if (r->art == Wertart::Betrag || r->art == Wertart::Menge || r->art == Wertart::Prozent ||
      r->art == Wertart::Steuersatz)
    if (const Dezimal d = Dezimalspalte(r->tabelle, r->spalte); d.Stellen > 0) stellen = int(d.Nachkomma);
  // no column holds 10^16: such a number is refused as it came
  if (std::fabs(v) >= 1e16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    throw WertFehler(r->tabelle, r->spalte, name, buf, "ist zu groß");
  }
  return WertPruefen(table, column, zahlText(v, stellen), fmtde::Zahlquelle::Austausch, name);
}

namespace {
int64_t inHundertsteln(double satz) { return std::llround(satz * 100); }

std::string satzText(int64_t h) {
  std::string t = std::to_string(h / 100);
  if (const int64_t rest = h % 100; rest != 0) {
    t += ',';
    t += char('0' + rest / 10);
    if (rest % 10 != 0) t += char('0' + rest % 10);
  }
  return t;
}
}  // namespace

void Steuersaetze::hinzu(int64_t betrieb, double satz) {
  if (std::isfinite(satz)) hundertstel_[betrieb].insert(inHundertsteln(satz));
}

bool Steuersaetze::erlaubt(int64_t betrieb, double satz) const {
  if (!std::isfinite(satz)) return false;
  const int64_t h = inHundertsteln(satz);
  // a rate within a hundredth of a percent of a stored one is that rate; a
  // finer one (12,505) is none of them
  if (std::fabs(satz * 100 - double(h)) > 1e-6) return false;
  if (betrieb < 0)
    return std::any_of(hundertstel_.begin(), hundertstel_.end(), [&](const auto& b) { return b.second.count(h) > 0; });
  for (const int64_t b : {int64_t(0), betrieb})
    if (auto it = hundertstel_.find(b); it != hundertstel_.end() && it->second.count(h)) return true;
  return false;
}

std::string Steuersaetze::liste(int64_t betrieb) const {
  std::set<int64_t> alle;
  for (const auto& [b, saetze] : hundertstel_)
    if (betrieb < 0 || b == 0 || b == betrieb) alle.insert(saetze.begin(), saetze.end());
  std::string out;
  for (auto it = alle.rbegin(); it != alle.rend(); ++it) out += (out.empty() ? "" : ", ") + satzText(*it);
  return out;
}

void SteuersatzPruefen(std::string_view table, std::string_view column, double satz, const Steuersaetze& saetze,
                       int64_t betrieb, std::string_view text, std::string_view label) {
  const Regel* r = SpaltenRegel(table, column);
  if (!r) throw Error("keine Regel für die Spalte " + std::string(table) + "." + std::string(column));
  const std::string name = label.empty() ? r->label : std::string(label);
  const std::string wert = text.empty() ? (std::isfinite(satz) ? satzText(inHundertsteln(satz)) : "NaN")
                                        : std::string(text);
  // the percentage first (0 to 100, the column's places), then the rates
  try {
    ZahlPruefen(table, column, satz, name);
  } catch (const WertFehler& e) {
    throw WertFehler(r->tabelle, r->spalte, name, wert, e.grund());
  }
  if (!r->nurEingerichtet || saetze.erlaubt(betrieb, satz)) return;
  const std::string liste = saetze.liste(betrieb);
  throw WertFehler(r->tabelle, r->spalte, name, wert,
                   liste.empty() ? "ist kein eingerichteter Steuersatz (für den Betrieb ist keiner eingerichtet)"
                                 : "ist kein eingerichteter Steuersatz (eingerichtet: " + liste + " %)");
}

namespace {

// The column a user knows a row by, where its id is none of his words: an
// account by its number, an article and a variant by theirs.
std::string_view Nennspalte(std::string_view tabelle) {
  if (tabelle == "chart_of_accounts") return "account_number";
  if (tabelle == "products" || tabelle == "product_variants") return "sku";
  return {};
}

}  // namespace

void VerweisePruefen(const db::DB& db, std::string_view table,
                     const std::vector<std::pair<std::string, std::string>>& werte, std::optional<int64_t> betrieb) {
  std::string sql;
  db::Params p;
  std::vector<std::pair<const Regel*, std::string>> gefragt;
  // (the value's place, its rows, those of them the picker offers)
  auto frage = [&](const Regel* r, const std::string& text, const std::string& tabelle, const std::string& spalte,
                   const std::string& bedingung, db::Value wert) {
    const std::string_view nenn = spalte == "id" ? Nennspalte(tabelle) : std::string_view();
    sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(gefragt.size()) +
           ", COUNT(*), " +
           (bedingung.empty() ? std::string("COUNT(*)")
                              : "COALESCE(SUM(CASE WHEN " + bedingung + " THEN 1 ELSE 0 END), 0)") +
           ", " + (nenn.empty() ? std::string("''") : "COALESCE(MAX(v.`" + std::string(nenn) + "`), '')") +
           " FROM `" + tabelle + "` v WHERE v.`" + spalte + "` = ?";
    p.push_back(std::move(wert));
    gefragt.emplace_back(r, text);
  };
  for (const auto& [spalte, text] : werte) {
    const Regel* r = SpaltenRegel(table, spalte);
    if (!r || trim(text).empty()) continue;
    if (r->art == Wertart::Verweis) {
      const std::string id = WertPruefen(table, spalte, text);
      // 0 is the none of a column that keeps none as 0 (the rule has taken it)
      if (id.empty() || id == "0") continue;
      // the rows of an installation-wide table the business may pick (the
      // accounts kept for another business are not its)
      std::string bedingung = r->verweisBedingung;
      const Tabellenart* art = TabellenartVon(r->verweis);
      if (betrieb && art && art->art == Datenart::Einrichtung && art->auswahl)
        bedingung = (bedingung.empty() ? "" : "(" + bedingung + ") AND ") +
                    AuswahlBedingung(r->verweis, "v", true, {*betrieb});
      frage(r, text, r->verweis, "id", bedingung, db::Value(std::stoll(id)));
      if (betrieb && SpaltenRegel(r->verweis, "betrieb_id")) {
        sql += " AND (v.`betrieb_id` = ? OR v.`betrieb_id` IS NULL)";
        p.emplace_back(*betrieb);
      }
    } else if (!r->listeTabelle.empty()) {
      frage(r, text, r->listeTabelle, r->listeSpalte, r->listeBedingung, db::Value(trim(text)));
    }
  }
  if (gefragt.empty()) return;
  for (const auto& row : db.query(sql, p)) {
    const auto& [r, text] = gefragt[size_t(row.get<int64_t>(0))];
    const bool verweis = r->art == Wertart::Verweis;
    if (row.get<int64_t>(1) == 0)
      throw WertFehler(r->tabelle, r->spalte, r->label, text, verweis ? "gibt es nicht" : "ist keiner der möglichen Werte");
    if (row.get<int64_t>(2) == 0) {
      // the row is named as the user knows it ("0500"), not by its id
      const std::string nenn = row.opt<std::string>(3).value_or("");
      // without a condition of its own the row failed the business's: it
      // is kept for another business
      const std::string grund = !verweis                   ? std::string("ist keiner der möglichen Werte")
                                : r->verweisGrund.empty() ? std::string("gehört zu einem anderen Betrieb")
                                                          : r->verweisGrund;
      throw WertFehler(r->tabelle, r->spalte, r->label, nenn.empty() ? text : nenn, grund);
    }
  }
}

}  // namespace kh::schema
