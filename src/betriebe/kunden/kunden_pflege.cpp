// Creating, updating and removing customers.
#include <set>

#include "schema/regel.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_intern.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/strings.h"
#include "db/inliste.h"

namespace kh::betriebe {

using namespace kunden_intern;

// Reduces the id to A–Z and 0–9 before looking at its first two letters, so " el-123456789 "
// becomes "EL123456789" and yields {"EL", true}. A German id, an unknown prefix or a rest of three
// characters or fewer ("ATU") yields {"", false}. No check digit is looked at here.
std::pair<std::string, bool> ForeignEUVATCountry(const std::string& vatID) {
  std::string s;
  for (char c : toUpper(trim(vatID)))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) s += c;
  if (s.size() <= 3 || startsWith(s, "DE")) return {"", false};
  std::string p = s.substr(0, 2);
  if (!IstEUUStIdPraefix(p)) return {"", false};
  return {p, true};
}

// Throws at the first rule broken, so the order of the checks decides which message the user sees.
// It changes nothing in the input: CreateTx and Update apply the defaults and the address clean-up
// themselves afterwards, on their own copy.
void validateCustomer(const CustomerInput& in) {
  if (trim(in.CompanyName).empty() && trim(in.LastName).empty() && trim(in.FirstName).empty())
    throw Error("bitte Namen oder Firmennamen angeben");
  for (const auto& [feld, adresse] : {std::pair<const char*, const std::string*>{"E-Mail", &in.Email},
                                      {"Rechnungs-E-Mail", &in.BillingEmail}})
    if (!trim(*adresse).empty() && !mailAdresseGueltig(trim(*adresse)))
      throw Invalid(std::string("„") + feld + "“: «" + trim(*adresse) + "» ist keine gültige E-Mail-Adresse");
  // IsValidGermanVatID has to let ids of other countries pass in spite of its name, because the
  // intra_eu case further down can only succeed with a foreign id that got through here.
  if (!in.VatID.empty() && !IsValidGermanVatID(in.VatID))
    throw Error("die USt-IdNr. ist ungültig (Prüfziffer stimmt nicht)");
  schema::WertPruefen("customers", "website", trim(in.Website));
  if (!in.LeitwegID.empty() && !IsValidLeitwegID(in.LeitwegID))
    throw Error("die Leitweg-ID ist ungültig (Prüfziffer stimmt nicht)");
  const std::pair<const char*, const std::string*> formate[] = {
      {"invoice", &in.InvoiceFormat}, {"offer", &in.OfferFormat}, {"delivery_note", &in.DeliveryNoteFormat}};
  const char* formatSpalte[] = {"invoice_format", "offer_format", "delivery_note_format"};
  const char* formatLabel[] = {"Versandformat Rechnungen", "Versandformat Angebote", "Versandformat Lieferscheine"};
  // The three arrays run in parallel: index i picks the document kind, its column and its label.
  // The kind goes into the check with the format, and an empty format means that none was chosen.
  for (size_t i = 0; i < 3; ++i) {
    const auto& [art, format] = formate[i];
    if (format->empty()) continue;
    if (!VersandformatGueltig(art, *format))
      throw schema::WertFehler("customers", formatSpalte[i], formatLabel[i], *format, "ist kein bekanntes Versandformat");
  }
  // the choices and codes by the rules of their columns, as the importer
  // holds them: a type, currency, language or country of no list is refused
  schema::ZeilePruefen("customers", {{"type", trim(in.Type)}, {"currency", trim(in.Currency)},
                                     {"language", trim(in.Language)}});
  // the countries as the address check writes them ("Deutschland" is DE)
  CustomerInput anschriften = in;
  // Works on the copy because the clean-up rewrites the address fields, and the caller's input
  // must stay as entered. Only the countries of the copy are read afterwards.
  NormalisiereKundenanschriften(anschriften);
  schema::WertPruefen("customer_addresses", "country", trim(anschriften.AddrCountry));
  // With shipping switched off, a leftover shipping country is ignored, as no shipping row will be
  // written from it.
  if (in.ShippingEnabled) schema::WertPruefen("customer_addresses", "country", trim(anschriften.ShipAddrCountry));
  PruefeElektronischeAdresse(in.ElectronicAddressScheme, in.ElectronicAddress);
  const std::string& t = in.TaxTreatment;
  // An empty treatment is accepted like the three named ones and later stored as NULL. Only
  // intra_eu carries a further condition, the VAT id of another EU country.
  if (t.empty() || t == "standard" || t == "reverse_charge" || t == "export") return;
  if (t == "intra_eu") {
    if (!ForeignEUVATCountry(in.VatID).second)
      throw Error("„Unternehmer in einem anderen EU-Staat“ setzt eine USt-IdNr. dieses Staats voraus (z. B. ATU12345678)");
    return;
  }
  throw schema::WertFehler("customers", "tax_treatment", "Umsatzsteuerliche Behandlung", t,
                           "ist keine der möglichen Behandlungen");
}

// The names decide the type over what was chosen: only a company name gives "company", only a
// personal name gives "person". With both, a valid choice stands and anything else becomes
// "person", so ACME with first name Ada keeps "company" if that was set. It has to run before the
// addresses are cleaned and their keys built, since the country filled in here goes into both.
void applyCustomerDefaults(CustomerInput& in) {
  const bool firma = !trim(in.CompanyName).empty();
  const bool person = !trim(in.FirstName).empty() || !trim(in.LastName).empty();
  if (firma && !person) in.Type = "company";
  else if (!firma && person) in.Type = "person";
  else if (in.Type != "person" && in.Type != "company") in.Type = "person";
  if (in.Currency.empty()) in.Currency = "EUR";
  if (in.Language.empty()) in.Language = "de";
  if (in.AddrCountry.empty()) in.AddrCountry = "DE";
  // Zero and negative terms count as not given, so a payment term of 0 days is stored as 14.
  if (in.DefaultPaymentTermsDays < 1) in.DefaultPaymentTermsDays = 14;
}

namespace {

// The customer columns in the order of the insert, without customer_number.
const char* const kSpalten =
    "`type`, `salutation`, `title`, `first_name`, `last_name`, `company_name`, `email`, `billing_email`, `phone`, "
    "`mobile`, `website`, `vat_id`, `reverse_charge_13b`, `tax_number`, `leitweg_id`, `default_payment_terms_days`, "
    "`default_skonto_days`, `default_skonto_pct`, `credit_limit`, `currency`, `language`, `notes`, `is_blocked`, "
    "`is_active`, `customer_group_id`, `price_list_id`, `electronic_address`, `electronic_address_scheme`, "
    "`invoice_format`, `offer_format`, `delivery_note_format`, `tax_treatment`";

// The values stand in exactly the order of kSpalten, because both the insert and the update pair
// them with the columns by position. A new column has to be added at the same place in both. Empty
// texts and a credit limit of 0 become NULL, while a negative limit such as -50 is kept. The flag
// for reverse charge is also set when only the tax treatment says "reverse_charge".
db::Params kundenWerte(const CustomerInput& in) {
  // An id of 0 stands for "none chosen" and must reach the column as NULL, not as a reference to a
  // row 0.
  auto nullWennNull = [](int64_t v) { return v == 0 ? db::Value() : db::Value(v); };
  return {in.Type,
          textOderNull(in.Salutation),
          textOderNull(in.Title),
          textOderNull(in.FirstName),
          textOderNull(in.LastName),
          textOderNull(in.CompanyName),
          textOderNull(in.Email),
          textOderNull(in.BillingEmail),
          textOderNull(in.Phone),
          textOderNull(in.Mobile),
          textOderNull(in.Website),
          textOderNull(in.VatID),
          (in.ReverseCharge13b || in.TaxTreatment == "reverse_charge") ? 1 : 0,
          textOderNull(in.TaxNumber),
          textOderNull(in.LeitwegID),
          in.DefaultPaymentTermsDays,
          in.DefaultSkontoDays,
          in.DefaultSkontoPct,
          in.CreditLimit == 0 ? db::Value() : db::Value(in.CreditLimit),
          in.Currency,
          in.Language,
          textOderNull(in.Notes),
          in.IsBlocked ? 1 : 0,
          in.IsActive ? 1 : 0,
          nullWennNull(in.CustomerGroupID),
          nullWennNull(in.PriceListID),
          textOderNull(trim(in.ElectronicAddress)),
          textOderNull(normEAS(in.ElectronicAddressScheme)),
          textOderNull(in.InvoiceFormat),
          textOderNull(in.OfferFormat),
          textOderNull(in.DeliveryNoteFormat),
          textOderNull(in.TaxTreatment)};
}

// Addition and country do not count. After the defaults the country is filled in for everyone, so
// counting it would give each customer an address row, and an addition alone ("Hinterhaus") is no
// address.
bool hatRechnungsanschrift(const CustomerInput& in) {
  return !in.Street.empty() || !in.HouseNumber.empty() || !in.ZipCode.empty() || !in.City.empty();
}
// In Update a false result has a second effect: the shipping row found for the customer is
// deleted. That happens when shipping is switched off and also when it is on but all four fields
// are empty.
bool hatLieferanschrift(const CustomerInput& in) {
  return in.ShippingEnabled &&
         (!in.ShipStreet.empty() || !in.ShipHouseNumber.empty() || !in.ShipZipCode.empty() || !in.ShipCity.empty());
}
// Identifies the address for vermerkFuer, which uses it to tell whether an earlier note still
// belongs to it. It must be built from the cleaned fields. The names are not part of it, so
// renaming a customer leaves the key as it was.
std::string rechnungsSchluessel(const CustomerInput& in) {
  return anschriftSchluessel(in.AddrAddition, in.Street, in.HouseNumber, in.ZipCode, in.City, in.AddrCountry);
}
std::string lieferSchluessel(const CustomerInput& in) {
  return anschriftSchluessel(in.ShipAddrAddition, in.ShipStreet, in.ShipHouseNumber, in.ShipZipCode, in.ShipCity,
                             in.ShipAddrCountry);
}

// Writes the row as default, which is what Update searches for later. The type is "both" as long
// as no separate shipping address is wanted, else "billing".
void rechnungsanschriftEinfuegen(db::Session& tx, int64_t kunde, const CustomerInput& in, const Pruefvermerk& v) {
  try {
    tx.exec(
        "INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `first_name`, "
        "`last_name`, `street`, `house_number`, `zip_code`, `city`, `country`, `address_addition`, `check_status`, "
        "`check_note`, `checked_at`) VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {kunde, in.ShippingEnabled ? "billing" : "both", textOderNull(in.CompanyName), textOderNull(in.FirstName),
         textOderNull(in.LastName), textOderNull(in.Street), textOderNull(in.HouseNumber), textOderNull(in.ZipCode),
         textOderNull(in.City), in.AddrCountry, textOderNull(in.AddrAddition), v.status, v.note, v.zeit});
  } catch (const std::exception&) {
    rethrowWrapped("Adresse konnte nicht gespeichert werden");
  }
}

// Each empty name falls back to the customer's own, field by field: with no shipping names,
// customer Ada Lovelace is also the recipient. The result is in the order company, first name,
// last name, with which both shipping statements start their name columns.
db::Params lieferNamen(const CustomerInput& in) {
  auto oder = [](const std::string& a, const std::string& b) { return textOderNull(a.empty() ? b : a); };
  return {oder(in.ShipCompany, in.CompanyName), oder(in.ShipFirstName, in.FirstName),
          oder(in.ShipLastName, in.LastName)};
}

void lieferanschriftEinfuegen(db::Session& tx, int64_t kunde, const CustomerInput& in, const Pruefvermerk& v) {
  db::Params p = {kunde};
  for (auto& n : lieferNamen(in)) p.push_back(n);
  // The order has to follow the column list of the insert after the three names; type and default
  // flag are fixed in the statement and take no parameter.
  for (db::Value w : {textOderNull(in.ShipStreet), textOderNull(in.ShipHouseNumber), textOderNull(in.ShipZipCode),
                      textOderNull(in.ShipCity), db::Value(in.ShipAddrCountry), textOderNull(in.ShipAddrAddition),
                      db::Value(v.status), db::Value(v.note), db::Value(v.zeit)})
    p.push_back(w);
  try {
    tx.exec(
        "INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `first_name`, "
        "`last_name`, `street`, `house_number`, `zip_code`, `city`, `country`, `address_addition`, `check_status`, "
        "`check_note`, `checked_at`) VALUES (?, 'shipping', 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        p);
  } catch (const std::exception&) {
    rethrowWrapped("Lieferanschrift konnte nicht gespeichert werden");
  }
}

}  // namespace

// The input is validated before the draw so that a rejected form uses up no number. What CreateTx
// finds out later, such as a group that does not exist, does cost one: after K00001 and one such
// failure the next customer gets K00003.
int64_t CustomerRepository::Create(int64_t betriebID, const std::string& prefix, int digits, CustomerInput in) const {
  validateCustomer(in);
  // The number is drawn (and committed) first; a later failure leaves it used.
  const std::string nummer = kundennummerZiehen(numbering_, betriebID, prefix, digits);
  db::Tx tx = DB.begin();
  const int64_t id = CreateTx(tx, nummer, std::move(in));
  tx.commit();
  return id;
}

// Draws a number without writing a customer, for callers that pass it to CreateTx in a transaction
// of their own.
std::string CustomerRepository::NeueKundennummer(int64_t betriebID, const std::string& prefix, int digits) const {
  return kundennummerZiehen(numbering_, betriebID, prefix, digits);
}

// Draws inside the caller's transaction. It calls numbering_ directly instead of going through
// kundennummerZiehen, hence its own check for a missing numbering.
std::string CustomerRepository::NeueKundennummerTx(db::Tx& tx, int64_t betriebID, const std::string& prefix,
                                                   int digits) const {
  if (!numbering_) throw Error("Kundennummer kann nicht vergeben werden: keine Nummernkreise");
  return numbering_->NextCustomerNumberTx(tx, betriebID, prefix, digits);
}

namespace {

// The group and the price list chosen must exist: one query for both.
void kundenVerweisePruefen(db::Session& q, const CustomerInput& in) {
  std::string sql;
  db::Params p;
  // Adds one SELECT per chosen id, joined by UNION ALL. Group 3 with price list 0 gives a single
  // SELECT, and both at 0 give no query at all. The table name and the id are selected along as
  // constants so that the result row can say which choice it belongs to. The names come from the
  // two calls below and the id is an integer, so no entered text gets into the statement.
  auto frage = [&](const char* tabelle, int64_t id) {
    if (id == 0) return;
    // A negative id is refused at once, without asking the database.
    if (id < 0) throw schema::WertFehler("customers", std::string(tabelle) == "customer_groups" ? "customer_group_id" : "price_list_id",
                                         std::string(tabelle) == "customer_groups" ? "Kundengruppe" : "Preisliste",
                                         std::to_string(id), "ist keine gültige Auswahl");
    sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT '" + tabelle + "', " + std::to_string(id) +
           ", COUNT(*) FROM `" + tabelle + "` WHERE `id` = ?";
    p.emplace_back(id);
  };
  frage("customer_groups", in.CustomerGroupID);
  frage("price_lists", in.PriceListID);
  if (sql.empty()) return;
  // COUNT(*) returns a row even when nothing matches, so a missing group or price list shows as
  // count 0 and not as an absent row.
  for (const auto& r : q.query(sql, p))
    if (r.get<int64_t>(2) == 0) {
      const bool gruppe = r.get<std::string>(0) == "customer_groups";
      throw schema::WertFehler("customers", gruppe ? "customer_group_id" : "price_list_id",
                               gruppe ? "Kundengruppe" : "Preisliste", std::to_string(r.get<int64_t>(1)),
                               "gibt es nicht");
    }
}

}  // namespace

// Writes the customer and up to two addresses in the caller's transaction and leaves the commit to
// the caller. It validates again although Create has already done so, because it can also be
// called directly with a number drawn elsewhere.
int64_t CustomerRepository::CreateTx(db::Tx& tx, const std::string& nummer, CustomerInput in) const {
  validateCustomer(in);
  kundenVerweisePruefen(tx, in);
  applyCustomerDefaults(in);
  // Cleans both addresses in place and returns what was found for each. The keys and the tests for
  // an existing address below rely on the cleaned fields, so this has to come first.
  auto [rechnung, lieferung] = NormalisiereKundenanschriften(in);
  // A new customer has no earlier note, hence nullopt. Both notes are worked out up front and
  // simply go unused when there is no such address to write.
  const Pruefvermerk vRechnung = vermerkFuer(in.AnschriftBestaetigt, rechnungsSchluessel(in), std::nullopt, rechnung);
  const Pruefvermerk vLieferung =
      vermerkFuer(in.ShipAnschriftBestaetigt, lieferSchluessel(in), std::nullopt, lieferung);

  int64_t id = 0;
  try {
    db::Params p = {nummer};
    // The number takes the first place, ahead of the values for kSpalten, matching the column list
    // built below. The placeholders are counted from the finished parameter list.
    for (auto& w : kundenWerte(in)) p.push_back(w);
    std::string sql = "INSERT INTO `customers` (`customer_number`, ";
    sql += kSpalten;
    sql += ") VALUES (" + db::platzhalter(p.size()) + ")";
    id = tx.exec(sql, p).lastInsertId;
  } catch (const std::exception& e) {
    // A transient database error is passed on unchanged, so the caller can still recognise it as
    // such; wrapping would replace it with a general message.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Kunde konnte nicht angelegt werden");
  }
  if (hatRechnungsanschrift(in)) rechnungsanschriftEinfuegen(tx, id, in, vRechnung);
  if (hatLieferanschrift(in)) lieferanschriftEinfuegen(tx, id, in, vLieferung);
  return id;
}

// Overwrites the customer columns of kSpalten, so the input has to be complete: a field left empty
// clears the stored value or falls back to its default. The customer number is not among them and
// stays. Customer and addresses are changed in one transaction, committed at the very end, so an
// exception on the way leaves none of it committed.
void CustomerRepository::Update(int64_t id, CustomerInput in) const {
  validateCustomer(in);
  applyCustomerDefaults(in);
  auto [rechnung, lieferung] = NormalisiereKundenanschriften(in);
  db::Tx tx = DB.begin();
  kundenVerweisePruefen(tx, in);
  try {
    std::string set;
    // Turns the column list of the insert into "`type` = ?, `salutation` = ?, …". This splits at
    // commas, so no entry of kSpalten may contain one.
    for (const auto& s : split(kSpalten, ',')) set += (set.empty() ? "" : ", ") + trim(s) + " = ?";
    db::Params p = kundenWerte(in);
    // The id has to come last, for the placeholder in the WHERE.
    p.push_back(id);
    tx.exec("UPDATE `customers` SET " + set + " WHERE `id` = ?", p);
  } catch (const std::exception&) {
    rethrowWrapped("Kunde konnte nicht aktualisiert werden");
  }

  // The form edits one billing address: the default one with the lowest id. Further rows of the
  // customer are not touched.
  std::optional<int64_t> rechnungsID;
  try {
    auto r = tx.queryOpt(
        "SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `is_default` = 1 "
        "AND `address_type` IN ('billing','both') ORDER BY `id` ASC LIMIT 1",
        {id});
    if (r) rechnungsID = r->get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Adresse konnte nicht geprüft werden");
  }
  if (rechnungsID) {
    // The old note is read before the UPDATE overwrites it. vermerkFuer needs it to keep a
    // confirmation while the address key is unchanged. An existing row is updated even if the
    // address fields are now empty; they then become NULL.
    Pruefvermerk v = vermerkFuer(in.AnschriftBestaetigt, rechnungsSchluessel(in), leseVermerk(tx, *rechnungsID), rechnung);
    try {
      tx.exec(
          "UPDATE `customer_addresses` SET `address_type` = ?, `company` = ?, `first_name` = ?, `last_name` = ?, "
          "`street` = ?, `house_number` = ?, `zip_code` = ?, `city` = ?, `country` = ?, `address_addition` = ?, "
          "`check_status` = ?, `check_note` = ?, `checked_at` = ? WHERE `id` = ?",
          {in.ShippingEnabled ? "billing" : "both", textOderNull(in.CompanyName), textOderNull(in.FirstName),
           textOderNull(in.LastName), textOderNull(in.Street), textOderNull(in.HouseNumber), textOderNull(in.ZipCode),
           textOderNull(in.City), in.AddrCountry, textOderNull(in.AddrAddition), v.status, v.note, v.zeit,
           *rechnungsID});
    } catch (const std::exception&) {
      rethrowWrapped("Adresse konnte nicht aktualisiert werden");
    }
  } else if (hatRechnungsanschrift(in)) {
    rechnungsanschriftEinfuegen(tx, id, in,
                                vermerkFuer(in.AnschriftBestaetigt, rechnungsSchluessel(in), std::nullopt, rechnung));
  }

  // Of several shipping addresses, the form edits the default one, or the oldest by id if none is
  // the default. The others stay as they are.
  std::optional<int64_t> lieferID;
  bool suchFehler = false;
  try {
    auto r = tx.queryOpt(
        "SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` = 'shipping' "
        "ORDER BY `is_default` DESC, `id` ASC LIMIT 1",
        {id});
    if (r) lieferID = r->get<int64_t>(0);
  } catch (const std::exception&) {
    // reported through suchFehler below
    suchFehler = true;
  }
  if (hatLieferanschrift(in)) {
    if (suchFehler) {
      // Nothing is changed when the shipping address cannot be looked up.
    } else if (!lieferID) {
      lieferanschriftEinfuegen(tx, id, in,
                               vermerkFuer(in.ShipAnschriftBestaetigt, lieferSchluessel(in), std::nullopt, lieferung));
    } else {
      Pruefvermerk v =
          vermerkFuer(in.ShipAnschriftBestaetigt, lieferSchluessel(in), leseVermerk(tx, *lieferID), lieferung);
      // Same order as in lieferanschriftEinfuegen, with the row's id added at the end for the
      // WHERE. The default flag is not in the statement and so keeps its value.
      db::Params p = lieferNamen(in);
      for (db::Value w : {textOderNull(in.ShipStreet), textOderNull(in.ShipHouseNumber), textOderNull(in.ShipZipCode),
                          textOderNull(in.ShipCity), db::Value(in.ShipAddrCountry), textOderNull(in.ShipAddrAddition),
                          db::Value(v.status), db::Value(v.note), db::Value(v.zeit), db::Value(*lieferID)})
        p.push_back(w);
      try {
        tx.exec(
            "UPDATE `customer_addresses` SET `company` = ?, `first_name` = ?, `last_name` = ?, `street` = ?, "
            "`house_number` = ?, `zip_code` = ?, `city` = ?, `country` = ?, `address_addition` = ?, "
            "`check_status` = ?, `check_note` = ?, `checked_at` = ? WHERE `id` = ?",
            p);
      } catch (const std::exception&) {
        rethrowWrapped("Lieferanschrift konnte nicht aktualisiert werden");
      }
    }
  } else if (lieferID) {
    try {
      // Removes only the row found above, not every shipping address of the customer.
      tx.exec("DELETE FROM `customer_addresses` WHERE `id` = ?", {*lieferID});
    } catch (const std::exception&) {
      rethrowWrapped("Lieferanschrift konnte nicht entfernt werden");
    }
  }
  tx.commit();
}

}  // namespace kh::betriebe
