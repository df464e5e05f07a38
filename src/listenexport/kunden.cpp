// The customer and contact exports the data import reads back: their
// captions and column order are the import layout. The customer export
// packs each customer's article prices, hourly rates and travel costs into
// one cell each; every packed column is read with one query for all
// customers, not one per customer.
#include <map>
#include <unordered_map>

#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/versandformate.h"
#include "betriebe/stamm/satzbeginn.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/ledger.h"
#include "listenexport/listenexport.h"

namespace kh::listenexport {

// The 64 captions are tied to the cells in exportCustomers by position alone. A caption added,
// dropped or moved here needs the same change in the push_back there, or every later column stands
// under the wrong heading.
const std::vector<std::string> CustomerExportHeaders = {
    "Kundennr.",         "Firma",           "Nachname",
    "Vorname",           "E-Mail",          "Rechnungs-E-Mail",
    "Telefon",           "Straße",          "PLZ",
    "Ort",               "Land",            "USt-IdNr.",
    "Aktiv",             "Lieferfirma",     "Liefer-Nachname",
    "Liefer-Vorname",    "Lieferstraße",    "Liefer-PLZ",
    "Liefer-Ort",        "Lieferland",      "Anrede",
    "Titel",             "Mobil",           "Steuernummer",
    "Leitweg-ID",        "§13b Bauleistungen", "Debitorennr.",
    "Kundengruppe",      "Preisliste",      "Zahlungsziel (Tage)",
    "Skonto-Tage",       "Skonto %",        "Kreditlimit",
    "Währung",           "Sprache",         "Gesperrt",
    "Notizen",           "IBAN",            "BIC",
    "Kontoinhaber",      "Mandatsreferenz", "Mandatsdatum",
    "SEPA-Betrieb",      "Artikelpreise",   "Stundensätze",
    "Anfahrtskosten",    "Adresszusatz",    "Liefer-Adresszusatz",
    "Fax",               "Website",         "Pauschalrabatt %",
    "Umsatzsteuer",      "E-Rechnungsadresse", "E-Rechnungsadresse Schema",
    "Versandformat Rechnung", "Versandformat Angebot", "Versandformat Lieferschein",
    "Widerspricht Newslettern", "EPC-QR-Code drucken", "Artikelrabatte", "Kategorierabatte",
    "Liefer-Bezeichnung", "Ansprechpartner", "Weitere Lieferanschriften"};

// The 31 captions match, by position only, the cells that exportContacts pushes one after another.
// The query there has 32 columns, because street and house number share the caption Straße.
const std::vector<std::string> ContactExportHeaders = {
    "Kontaktnr.", "Anrede", "Vorname",       "Nachname",     "Firma", "Position",    "E-Mail", "Telefon",
    "Straße",     "PLZ",    "Ort",           "Typ",          "Kreditorennr.", "Titel", "Mobil", "Land",
    "USt-IdNr.",  "Steuernummer", "Bank",    "Kontoinhaber", "IBAN",  "BIC",         "§13b Steuerschuldner",
    "Notizen",    "Region", "Handelsname",   "Registernummer", "Kennung (GLN)", "E-Rechnungsadresse",
    "E-Rechnungsadresse Schema", "Kontaktweg"};

namespace {

// These three helpers fill the cell's text, number, IsNum flag and kind in that order. A text cell
// keeps IsNum false even if it holds digits, so postcodes and customer numbers keep their leading
// zeros.
ExportCell kuText(std::string t) { return ExportCell{std::move(t), 0, false, ""}; }
ExportCell kuZahl(double z) { return ExportCell{"", z, true, ""}; }
// The number is held as a double, which is exact for whole numbers up to 2^53; "ganz" marks the
// cell as a whole number, which a plain kuZahl cell is not.
ExportCell kuGanz(int64_t z) { return ExportCell{"", double(z), true, "ganz"}; }

// The packed texts of one column, by customer; entries of a customer
// arrive in the query's order and are joined by " | ".
using Gepackt = std::unordered_map<int64_t, std::string>;

// The first access creates an empty text for the customer, and the separator is written only once
// something is in it. "X-1=5" followed by "Y-1=7" gives "X-1=5 | Y-1=7", with no separator at
// either end.
void kuAnhaengen(Gepackt& g, int64_t kunde, const std::string& eintrag) {
  std::string& t = g[kunde];
  if (!t.empty()) t += " | ";
  t += eintrag;
}

// Builds entries of the form number=price (note). The inner join leaves out prices whose product
// no longer exists, and the id as last sort key keeps several prices of one article in a stable
// order from one export to the next.
Gepackt kuPreise(const db::DB& db) {
  Gepackt g;
  for (const auto& r : db.query("SELECT cpp.`customer_id`, COALESCE(p.`sku`, ''), COALESCE(cpp.`price_net`, 0), "
                                "COALESCE(cpp.`note`, '') FROM `customer_product_prices` cpp JOIN `products` p ON "
                                "p.`id` = cpp.`product_id` ORDER BY cpp.`customer_id`, p.`sku`, cpp.`id`")) {
    const std::string sku = r.get<std::string>(1);
    // The article number is the key of the entry; without one the text would start with "=" and
    // name no article.
    if (trim(sku).empty()) continue;
    std::string e = sku + "=" + germanDecimal(r.get<double>(2));
    // A note that is blank after trimming gets no brackets at all. A real one goes through
    // sanitizePackNote first, because it is free text inside a cell that has its own separators.
    if (const std::string note = trim(r.get<std::string>(3)); !note.empty()) e += " (" + sanitizePackNote(note) + ")";
    kuAnhaengen(g, r.get<int64_t>(0), e);
  }
  return g;
}

// A rate's days go with it (none for a rate from the start), so that a
// series of one name comes back as the periods it is.
Gepackt kuSaetze(const db::DB& db) {
  Gepackt g;
  // An entry reads name=rate, then in this order and only where they apply: * for the default
  // rate, ab with the first day, bis with the last day, and the note in brackets. sort_order comes
  // before the name, so the rates appear in their set order and not alphabetically.
  for (const auto& r : db.query("SELECT `customer_id`, COALESCE(`name`, ''), COALESCE(`hourly_rate`, 0), "
                                "COALESCE(`is_default`, 0), `valid_from`, `valid_to`, COALESCE(`note`, '') FROM "
                                "`customer_hourly_rates` ORDER BY `customer_id`, `sort_order`, `name`, `id`")) {
    std::string name = r.get<std::string>(1);
    if (trim(name).empty()) continue;
    // "|" separates entries and "=" separates name and rate, so either inside a name would split
    // the entry in the wrong place. "Montage=Nacht" becomes "Montage Nacht"; the stored name is
    // not changed, as this is a copy.
    for (char& c : name)
      if (c == '|' || c == '=') c = ' ';
    std::string e = name + "=" + germanDecimal(r.get<double>(2));
    if (r.get<int64_t>(3) == 1) e += "*";
    // The raw value is normalised first, so that a missing date is an empty text and the
    // comparison with kKundensatzOhneBeginn does not depend on how the database returns dates.
    // That constant stands for a rate without a beginning and must not appear in the cell as a
    // real day.
    if (const std::string von = finance::normalizeDate(r.at(4)); !von.empty() && von != betriebe::kKundensatzOhneBeginn)
      e += " ab " + formatDateDEIfSet(von);
    if (const std::string bis = finance::normalizeDate(r.at(5)); !bis.empty()) e += " bis " + formatDateDEIfSet(bis);
    if (const std::string note = trim(r.get<std::string>(6)); !note.empty()) e += " (" + sanitizePackNote(note) + ")";
    kuAnhaengen(g, r.get<int64_t>(0), e);
  }
  return g;
}

// The discounts on articles (by number) or on categories (by name).
Gepackt kuRabatte(const db::DB& db, bool kategorien) {
  Gepackt g;
  // Both statements return the same four columns: customer, name of the target, percentage and
  // note. That lets one loop pack either kind. The inner join does the sorting out, since a
  // discount row without a matching category or article drops out of that variant.
  const std::string sql =
      kategorien ? "SELECT d.`customer_id`, COALESCE(k.`name`, ''), COALESCE(d.`discount_pct`, 0), COALESCE(d.`note`, "
                   "'') FROM `customer_discounts` d JOIN `product_categories` k ON k.`id` = d.`category_id` ORDER BY "
                   "d.`customer_id`, k.`name`, d.`id`"
                 : "SELECT d.`customer_id`, COALESCE(p.`sku`, ''), COALESCE(d.`discount_pct`, 0), COALESCE(d.`note`, "
                   "'') FROM `customer_discounts` d JOIN `products` p ON p.`id` = d.`product_id` ORDER BY "
                   "d.`customer_id`, p.`sku`, d.`id`";
  for (const auto& r : db.query(sql)) {
    std::string ziel = r.get<std::string>(1);
    if (trim(ziel).empty()) continue;
    // The target is the key of the entry, so separators inside it turn into blanks here too: a
    // category "Rohre|Stahl" is packed as "Rohre Stahl=" followed by the percentage.
    for (char& c : ziel)
      if (c == '|' || c == '=') c = ' ';
    std::string e = ziel + "=" + germanDecimal(r.get<double>(2));
    if (const std::string note = trim(r.get<std::string>(3)); !note.empty()) e += " (" + sanitizePackNote(note) + ")";
    kuAnhaengen(g, r.get<int64_t>(0), e);
  }
  return g;
}

// The contact persons in the order of the customer page.
Gepackt kuKontakte(const db::DB& db) {
  Gepackt g;
  // The columns after the customer id are handed to kontaktEintrag by position, behind two zeros
  // for fields this query does not read. Their order in the SELECT therefore has to stay as it is.
  for (const auto& r : db.query("SELECT `customer_id`, `name`, COALESCE(`contact_function`, ''), COALESCE(`phone`, ''), "
                                "COALESCE(`email`, ''), COALESCE(`notes`, '') FROM `customers_contacts` ORDER BY "
                                "`customer_id`, `sort_order`, `name`, `id`"))
    kuAnhaengen(g, r.get<int64_t>(0),
                betriebe::kontaktEintrag({0, 0, r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
                                          r.get<std::string>(4), r.get<std::string>(5)}));
  return g;
}

// The delivery addresses after the first (which the Liefer- columns hold),
// in the order of the customer page.
Gepackt kuLieferanschriften(const db::DB& db) {
  Gepackt g;
  // The ranking must stay the same as the one ersteAdresse applies to 'shipping' in
  // exportCustomers: default first, then lowest id. With addresses 4, 5 and 9, of which 5 is the
  // default, 5 fills the Liefer columns and 4 and 9 are packed here. If the two orders differed,
  // one address would be exported twice and another not at all.
  for (const auto& r :
       db.query("SELECT x.`customer_id`, COALESCE(x.`label`, ''), COALESCE(x.`company`, ''), COALESCE(x.`first_name`, "
                "''), COALESCE(x.`last_name`, ''), COALESCE(x.`address_addition`, ''), COALESCE(x.`street`, ''), "
                "COALESCE(x.`house_number`, ''), COALESCE(x.`zip_code`, ''), COALESCE(x.`city`, ''), "
                "COALESCE(x.`country`, '') FROM (SELECT a.*, ROW_NUMBER() OVER (PARTITION BY a.`customer_id` ORDER BY "
                "a.`is_default` DESC, a.`id`) AS `rang` FROM `customer_addresses` a WHERE a.`address_type` = "
                "'shipping') x WHERE x.`rang` > 1 ORDER BY x.`customer_id`, x.`rang`"))
    kuAnhaengen(g, r.get<int64_t>(0),
                betriebe::lieferadresseEintrag({r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
                                                r.get<std::string>(4), r.get<std::string>(5), r.get<std::string>(6),
                                                r.get<std::string>(7), r.get<std::string>(8), r.get<std::string>(9),
                                                r.get<std::string>(10)}));
  return g;
}

Gepackt kuAnfahrt(const db::DB& db) {
  Gepackt g;
  // Travel costs have no name, so an entry starts with the amount and is told apart by its period:
  // amount, ab with the first day, then bis and the note if there are any. Sorting by valid_from
  // puts the periods of a customer in time order.
  for (const auto& r : db.query("SELECT `customer_id`, COALESCE(`cost_net`, 0), `valid_from`, `valid_to`, "
                                "COALESCE(`note`, '') FROM `customer_travel_costs` ORDER BY `customer_id`, "
                                "`valid_from`, `id`")) {
    std::string e = germanDecimal(r.get<double>(1)) + " ab " + formatDateDEIfSet(finance::normalizeDate(r.at(2)));
    if (const std::string bis = finance::normalizeDate(r.at(3)); !bis.empty()) e += " bis " + formatDateDEIfSet(bis);
    if (const std::string note = trim(r.get<std::string>(4)); !note.empty()) e += " (" + sanitizePackNote(note) + ")";
    kuAnhaengen(g, r.get<int64_t>(0), e);
  }
  return g;
}

// Turns a stored format value into the name shown for that kind of document. A value not in the
// list for this kind is returned unchanged, so it stays visible in the export; a blank one gives
// an empty cell.
std::string kuFormat(const std::string& art, const std::string& wert) {
  if (trim(wert).empty()) return "";
  for (const auto& f : betriebe::VersandformateFuer(art))
    if (f.Wert == wert) return f.Name;
  return wert;
}

// Trimming removes the joining blank when one part is missing: "Ring" and "5" give "Ring 5",
// "Ring" alone stays "Ring", and a customer without an address gets an empty text.
std::string kuStrasse(const std::string& strasse, const std::string& nr) { return trim(strasse + " " + nr); }

// Most useful for customers without entries: find does not add a key to the map, and the static
// empty text outlives the call, so returning a reference is valid in both cases. The reference
// into g lasts only as long as the map itself.
const std::string& kuGepackt(const Gepackt& g, int64_t id) {
  static const std::string leer;
  auto it = g.find(id);
  return it == g.end() ? leer : it->second;
}

}  // namespace

// Reads the customers with their addresses and mandate in one bounded query, then the packed
// columns into maps, and joins the two by customer id while building the rows. The filter f
// reaches only the mandate columns; which customers are listed does not depend on it.
ExportData exportCustomers(const db::DB& db, const ExportFilter& f) {
  ExportData d;
  d.Sheet = "Kunden";
  d.Headers = CustomerExportHeaders;
  // The mandate columns show the active mandate of a business the user may
  // see; a restricted user never reads another business's bank details.
  db::Params p;
  // This condition is placed inside the ranked subquery, so it applies before the oldest mandate
  // is picked. If mandate 3 belongs to b and mandate 7 to a, a user allowed only a gets 7.
  // Filtering after the ranking would pick 3, drop it and leave the columns empty.
  std::string mandat = "m.`status` = 'active'";
  if (f.Restricted) {
    // An IN with an empty list is not valid SQL in MariaDB. The false condition finds no mandate
    // instead, and the LEFT JOIN still keeps the customer with empty bank columns.
    if (f.AllowedBetriebIDs.empty()) {
      mandat += " AND 1 = 0";
    } else {
      // p holds the only bound values of the whole statement. Another placeholder in the query
      // needs its value added to p in the order in which the placeholders stand in the text.
      mandat += " AND m.`betrieb_id` IN (" + db::inListe(f.AllowedBetriebIDs, p) + ")";
    }
  }
  // The first address of a kind (default first, then the oldest) and the
  // oldest active mandate, each chosen per customer in one ranked pass: a
  // lookup per customer in the join condition made MariaDB scan the
  // addresses for every customer.
  auto ersteAdresse = [](const std::string& arten) {
    // Rank 1 gives at most one address per customer, so the LEFT JOIN cannot double a customer
    // row. arten goes into the SQL text as it stands and must therefore be a list of quoted
    // literals, as in the two calls below. An address of type 'both' counts for billing only.
    return "(SELECT x.* FROM (SELECT a.*, ROW_NUMBER() OVER (PARTITION BY a.`customer_id` ORDER BY a.`is_default` "
           "DESC, a.`id`) AS `rang` FROM `customer_addresses` a WHERE a.`address_type` IN (" +
           arten + ")) x WHERE x.`rang` = 1)";
  };
  // The loop below reads these 60 columns by number, 0 to 59, so a new one belongs at the end, as
  // the label of the delivery address does; inserted in between, it would shift all later numbers.
  // COALESCE replaces NULL, also where a LEFT JOIN found nothing; sign_date alone keeps it and
  // goes to datum as a raw value. d.Sheet is the name used in the message when there are too many
  // rows.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT c.`id`, COALESCE(c.`customer_number`, ''), COALESCE(c.`company_name`, ''), COALESCE(c.`last_name`, ''), "
      "COALESCE(c.`first_name`, ''), COALESCE(c.`email`, ''), COALESCE(c.`billing_email`, ''), COALESCE(c.`phone`, ''), "
      "COALESCE(ba.`street`, ''), COALESCE(ba.`house_number`, ''), COALESCE(ba.`zip_code`, ''), "
      "COALESCE(ba.`city`, ''), COALESCE(ba.`country`, ''), COALESCE(c.`vat_id`, ''), COALESCE(c.`is_active`, 0), "
      "COALESCE(sa.`company`, ''), COALESCE(sa.`last_name`, ''), COALESCE(sa.`first_name`, ''), "
      "COALESCE(sa.`street`, ''), COALESCE(sa.`house_number`, ''), COALESCE(sa.`zip_code`, ''), "
      "COALESCE(sa.`city`, ''), COALESCE(sa.`country`, ''), COALESCE(c.`salutation`, ''), COALESCE(c.`title`, ''), "
      "COALESCE(c.`mobile`, ''), COALESCE(c.`tax_number`, ''), COALESCE(c.`leitweg_id`, ''), "
      "COALESCE(c.`reverse_charge_13b`, 0), COALESCE(c.`debitor_number`, ''), COALESCE(g.`name`, ''), "
      "COALESCE(pl.`name`, ''), COALESCE(c.`default_payment_terms_days`, 0), COALESCE(c.`default_skonto_days`, 0), "
      "COALESCE(c.`default_skonto_pct`, 0), COALESCE(c.`credit_limit`, 0), COALESCE(c.`currency`, ''), "
      "COALESCE(c.`language`, ''), COALESCE(c.`is_blocked`, 0), COALESCE(c.`notes`, ''), COALESCE(sm.`iban`, ''), "
      "COALESCE(sm.`bic`, ''), COALESCE(sm.`account_holder`, ''), COALESCE(sm.`mandate_reference`, ''), "
      "sm.`sign_date`, COALESCE(mb.`name`, ''), COALESCE(ba.`address_addition`, ''), "
      "COALESCE(sa.`address_addition`, ''), COALESCE(c.`fax`, ''), COALESCE(c.`website`, ''), "
      "COALESCE(c.`discount_pct`, 0), COALESCE(c.`tax_treatment`, ''), COALESCE(c.`electronic_address`, ''), "
      "COALESCE(c.`electronic_address_scheme`, ''), COALESCE(c.`invoice_format`, ''), COALESCE(c.`offer_format`, ''), "
      "COALESCE(c.`delivery_note_format`, ''), COALESCE(c.`newsletter_optout`, 0), COALESCE(c.`epc_qr_disabled`, 0), "
      "COALESCE(sa.`label`, '') FROM `customers` c LEFT JOIN " +
          ersteAdresse("'billing', 'both'") + " ba ON ba.`customer_id` = c.`id` LEFT JOIN " +
          ersteAdresse("'shipping'") +
          " sa ON sa.`customer_id` = c.`id` "
          "LEFT JOIN `customer_groups` g ON g.`id` = c.`customer_group_id` "
          "LEFT JOIN `price_lists` pl ON pl.`id` = c.`price_list_id` "
          "LEFT JOIN (SELECT y.* FROM (SELECT m.*, ROW_NUMBER() OVER (PARTITION BY m.`customer_id` ORDER BY m.`id`) "
          "AS `rang` FROM `customer_sepa_mandates` m WHERE " +
          mandat +
          ") y WHERE y.`rang` = 1) sm ON sm.`customer_id` = c.`id` LEFT JOIN `betriebe` mb ON mb.`id` = "
          "sm.`betrieb_id` ORDER BY c.`customer_number`, c.`id`",
      p, d.Sheet);
  // These run after the main query, so an export refused for its size does not read them at all.
  // Each map covers all customers, which keeps the number of queries the same for ten customers as
  // for ten thousand.
  const Gepackt preise = kuPreise(db), saetze = kuSaetze(db), anfahrt = kuAnfahrt(db),
                artikelRabatte = kuRabatte(db, false), kategorieRabatte = kuRabatte(db, true),
                kontakte = kuKontakte(db), lieferanschriften = kuLieferanschriften(db);
  d.Rows.reserve(rows.size());
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    auto t = [&](size_t i) { return kuText(r.get<std::string>(i)); };
    // Only the value 1 counts as yes. A NULL flag has already become 0 in the query and shows
    // "Nein".
    auto ja = [&](size_t i) { return kuText(r.get<int64_t>(i) == 1 ? "Ja" : "Nein"); };
    // A stored tax treatment wins over the older style flag in column 28, which only fills the gap
    // when the treatment is empty. Empty with flag 1 gives "reverse_charge", empty with flag 0
    // gives "standard", and a set treatment stays even if the flag is 1.
    std::string steuer = r.get<std::string>(51);
    if (steuer.empty() && r.get<int64_t>(28) == 1) steuer = "reverse_charge";
    if (steuer.empty()) steuer = "standard";
    // The cells follow the order of CustomerExportHeaders, not that of the query: columns 8 and 9
    // merge into one street cell, as do 18 and 19, and the packed texts come from the maps. Column
    // 58 is turned round, because the database stores "disabled" while the caption asks whether
    // the QR code is printed, so 1 becomes "Nein".
    d.Rows.push_back({t(1),
                      t(2),
                      t(3),
                      t(4),
                      t(5),
                      t(6),
                      t(7),
                      kuText(kuStrasse(r.get<std::string>(8), r.get<std::string>(9))),
                      t(10),
                      t(11),
                      t(12),
                      t(13),
                      ja(14),
                      t(15),
                      t(16),
                      t(17),
                      kuText(kuStrasse(r.get<std::string>(18), r.get<std::string>(19))),
                      t(20),
                      t(21),
                      t(22),
                      t(23),
                      t(24),
                      t(25),
                      t(26),
                      t(27),
                      ja(28),
                      t(29),
                      t(30),
                      t(31),
                      kuGanz(r.get<int64_t>(32)),
                      kuGanz(r.get<int64_t>(33)),
                      kuZahl(r.get<double>(34)),
                      kuZahl(r.get<double>(35)),
                      t(36),
                      t(37),
                      ja(38),
                      t(39),
                      t(40),
                      t(41),
                      t(42),
                      t(43),
                      datum(r.at(44)),
                      t(45),
                      kuText(kuGepackt(preise, id)),
                      kuText(kuGepackt(saetze, id)),
                      kuText(kuGepackt(anfahrt, id)),
                      t(46),
                      t(47),
                      t(48),
                      t(49),
                      kuZahl(r.get<double>(50)),
                      kuText(steuerartText(steuer, true)),
                      t(52),
                      t(53),
                      kuText(kuFormat("invoice", r.get<std::string>(54))),
                      kuText(kuFormat("offer", r.get<std::string>(55))),
                      kuText(kuFormat("delivery_note", r.get<std::string>(56))),
                      ja(57),
                      kuText(r.get<int64_t>(58) == 1 ? "Nein" : "Ja"),
                      kuText(kuGepackt(artikelRabatte, id)),
                      kuText(kuGepackt(kategorieRabatte, id)),
                      t(59),
                      kuText(kuGepackt(kontakte, id)),
                      kuText(kuGepackt(lieferanschriften, id))});
  }
  return d;
}

// Lists active contacts only, sorted by last name, first name and id. Unlike the customer export
// it takes no filter and needs just one query, as nothing is packed.
ExportData exportContacts(const db::DB& db) {
  ExportData d;
  d.Sheet = "Kontakte";
  d.Headers = ContactExportHeaders;
  for (const auto& r : begrenzteAbfrage(
           db,
           "SELECT COALESCE(`contact_number`, ''), COALESCE(`salutation`, ''), COALESCE(`first_name`, ''), "
           "COALESCE(`last_name`, ''), COALESCE(`company`, ''), COALESCE(`position`, ''), COALESCE(`email`, ''), "
           "COALESCE(`phone`, ''), COALESCE(`street`, ''), COALESCE(`house_number`, ''), COALESCE(`zip_code`, ''), "
           "COALESCE(`city`, ''), COALESCE(`contact_type`, ''), COALESCE(`creditor_number`, ''), "
           "COALESCE(`title`, ''), COALESCE(`mobile`, ''), COALESCE(`country`, ''), COALESCE(`vat_id`, ''), "
           "COALESCE(`tax_id`, ''), COALESCE(`bank_name`, ''), COALESCE(`account_holder`, ''), COALESCE(`iban`, ''), "
           "COALESCE(`bic`, ''), COALESCE(`reverse_charge_13b`, 0), COALESCE(`notes`, ''), COALESCE(`region`, ''), "
           "COALESCE(`trade_name`, ''), COALESCE(`register_number`, ''), COALESCE(`party_identifier`, ''), "
           "COALESCE(`electronic_address`, ''), COALESCE(`electronic_address_scheme`, ''), "
           "COALESCE(`contact_preference`, 'email') FROM `contacts` WHERE `is_active` = 1 ORDER BY `last_name`, "
           "`first_name`, `id`",
           {}, d.Sheet)) {
    std::vector<ExportCell> z;
    // Columns 0 to 7, contact number to phone, stand in the same order as their captions and are
    // copied as they are.
    for (size_t i = 0; i < 8; ++i) z.push_back(kuText(r.get<std::string>(i)));
    // Street and house number become one cell, so from here on each cell is one place behind its
    // query column: the postcode is column 10 but cell 9.
    z.push_back(kuText(kuStrasse(r.get<std::string>(8), r.get<std::string>(9))));
    z.push_back(kuText(r.get<std::string>(10)));
    z.push_back(kuText(r.get<std::string>(11)));
    z.push_back(kuText(kontaktTypText(r.get<std::string>(12))));
    // Columns 13 to 22 run from the creditor number to the BIC. Both bounds have to move if a
    // column is added before or within this stretch.
    for (size_t i = 13; i < 23; ++i) z.push_back(kuText(r.get<std::string>(i)));
    // Column 23 is the one numeric flag in the query and is read as a number, which is why it
    // interrupts the two loops over text columns.
    z.push_back(kuText(r.get<int64_t>(23) == 1 ? "Ja" : "Nein"));
    for (size_t i = 24; i < 31; ++i) z.push_back(kuText(r.get<std::string>(i)));
    // A contact without a stored preference was already given 'email' by the query, so NULL shows
    // the text for e-mail. An empty text is not NULL and reaches kontaktwegText as it is.
    z.push_back(kuText(kontaktwegText(r.get<std::string>(31))));
    d.Rows.push_back(std::move(z));
  }
  return d;
}

}  // namespace kh::listenexport
