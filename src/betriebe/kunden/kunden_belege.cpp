// Delivery addresses on sales documents and the articles billed to a customer.
#include "betriebe/kunden/kunden_belege.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "anschrift/zeichen.h"
#include "betriebe/kunden/kunden_intern.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::betriebe {

using namespace kunden_intern;

// Reduces a text to its lower-case letters and digits, one code point at a time, so ä and ß stay
// whole. Abbreviations are not expanded: "Hauptstr." gives "hauptstr" and still differs from
// "hauptstraße".
std::string normalisiereAnschrift(const std::string& s) {
  std::string out;
  for (char32_t c : anschrift::codepoints(anschrift::klein(s)))
    if (anschrift::istLetter(c) || anschrift::istZiffer(c)) anschrift::appendUTF8(out, c);
  return out;
}

// DEU is the one code that is translated; "AUT" and "AT" remain different. Empty stays empty, so a
// caller that wants a default country has to add it, as KundenLieferanschrift does.
std::string landOderLeer(const std::string& s) {
  std::string l = anschrift::gross(anschrift::trimLeer(s));
  return l == "DEU" ? "DE" : l;
}

bool gleicheZeichen(const std::string& a, const std::string& b) {
  return normalisiereAnschrift(a) == normalisiereAnschrift(b);
}

std::vector<std::string> nichtLeereTexte(const std::vector<std::string>& texte) {
  std::vector<std::string> out;
  for (const auto& t : texte) {
    std::string s = anschrift::trimLeer(t);
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

std::vector<std::string> Lieferanschrift::Zeilen() const {
  // Postcode and city are joined before empty texts are dropped: if both are missing, the single
  // space between them trims to nothing and no line appears.
  std::vector<std::string> z = nichtLeereTexte({Name, Zusatz, Strasse, anschrift::trimLeer(PLZ) + " " + anschrift::trimLeer(Ort)});
  std::string land = anschrift::gross(anschrift::trimLeer(Land));
  if (!land.empty() && land != "DE" && land != "DEU") z.push_back(land);
  return z;
}

std::string Lieferanschrift::Text() const { return join(Zeilen(), ", "); }

std::string Lieferanschrift::Empfaenger() const { return join(nichtLeereTexte({Name, Zusatz}), ", "); }

// Flattens a snapshot to its top-level text fields with lower-case keys, so "Street" and "street"
// meet in one entry. Numbers, nested objects and null are skipped. Broken JSON gives an empty map,
// which the caller cannot tell from an object without text fields.
std::map<std::string, std::string> schnappschussFelder(const std::string& schnappschuss) {
  std::map<std::string, std::string> out;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(schnappschuss, ec);
  if (ec || !v.is_object()) return out;
  for (const auto& kv : v.as_object()) {
    if (!kv.value().is_string()) continue;
    out[anschrift::klein(std::string(kv.key()))] = anschrift::trimLeer(std::string(kv.value().as_string()));
  }
  return out;
}

namespace {

// The order of keys is the order of preference, and an empty value does not stop the search:
// "company" = "" with "name" = "X" gives "X". Keys must be written in lower case to match the map.
std::string ersterWert(const std::map<std::string, std::string>& m, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = m.find(k);
    if (it != m.end() && !it->second.empty()) return it->second;
  }
  return "";
}

std::string strasseMitNummer(const std::string& strasse, const std::string& nr) {
  if (nr.empty()) return strasse;
  return anschrift::trimLeer(strasse + " " + nr);
}

}  // namespace

Lieferanschrift anschriftAusSchnappschuss(const std::optional<std::string>& schnappschuss) {
  Lieferanschrift l;
  if (!schnappschuss || anschrift::trimLeer(*schnappschuss).empty()) return l;
  auto m = schnappschussFelder(*schnappschuss);
  if (m.empty()) return l;
  const std::string firma = ersterWert(m, {"company_name", "company", "name", "name1"});
  const std::string name2 = ersterWert(m, {"name2", "additional"});
  const std::string vor = ersterWert(m, {"first_name", "firstname"});
  const std::string nach = ersterWert(m, {"last_name", "lastname"});
  const std::string strasse = ersterWert(m, {"street", "strasse", "address", "address1"});
  const std::string nr = ersterWert(m, {"house_number", "housenumber", "hausnummer"});
  l.Strasse = strasseMitNummer(strasse, nr);
  l.Name = firma;
  l.Zusatz = name2;
  l.PLZ = ersterWert(m, {"zip_code", "zip", "postal_code", "plz"});
  l.Ort = ersterWert(m, {"city", "ort"});
  l.Land = ersterWert(m, {"country", "country_iso", "land"});
  const std::string person = anschrift::trimLeer(vor + " " + nach);
  // A company comes first and the person moves in front of the addition, unless both read the
  // same: "ACME", person "Ada L" and name2 "Tor 3" give Name "ACME" and Zusatz "Ada L, Tor 3".
  // Without a company the person becomes the name and name2 stays the addition.
  if (!l.Name.empty()) {
    if (!person.empty() && !gleicheZeichen(person, l.Name)) l.Zusatz = join(nichtLeereTexte({person, l.Zusatz}), ", ");
  } else {
    l.Name = person;
  }
  // A postcode or a name by itself does not make an address.
  l.Vorhanden = !l.Ort.empty() || !l.Strasse.empty();
  return l;
}

// Name and addition are compared as one text, so "ACME" with "Lager" equals "ACME Lager" without
// an addition. The country gets no default: empty against DE is a difference.
bool gleicheAnschrift(const Lieferanschrift& a, const Lieferanschrift& b) {
  return gleicheZeichen(a.Name + a.Zusatz, b.Name + b.Zusatz) && gleicheZeichen(a.Strasse, b.Strasse) &&
         gleicheZeichen(a.PLZ, b.PLZ) && gleicheZeichen(a.Ort, b.Ort) &&
         gleicheZeichen(landOderLeer(a.Land), landOderLeer(b.Land));
}

Lieferanschrift AbweichendeLieferanschrift(const BelegAnschriften* beleg) {
  if (!beleg) return {};
  Lieferanschrift liefer = anschriftAusSchnappschuss(beleg->ShippingSnapshot);
  if (!liefer.Vorhanden) return {};
  Lieferanschrift rechnung = anschriftAusSchnappschuss(beleg->BillingSnapshot);
  if (rechnung.Vorhanden && gleicheAnschrift(liefer, rechnung)) return {};
  // With no usable billing snapshot, an address with the customer's name and no street is taken as
  // the customer's own. A street is enough to keep it.
  if (!rechnung.Vorhanden && gleicheZeichen(liefer.Name, beleg->CustomerName) && liefer.Strasse.empty()) return {};
  return liefer;
}

// Does for the customer record what AbweichendeLieferanschrift does for snapshots, with two
// differences: an empty country counts as DE on both sides, and a delivery address without a
// recipient is taken to go to the customer.
Lieferanschrift KundenLieferanschrift(const Customer* k) {
  if (!k || !k->ShippingAddress) return {};
  const CustomerAddress& s = *k->ShippingAddress;
  auto t = [](const std::optional<std::string>& v) { return anschrift::trimLeer(oderLeer(v)); };
  Lieferanschrift l;
  l.Name = t(s.Company);
  l.Strasse = anschrift::trimLeer(t(s.Street) + " " + t(s.HouseNumber));
  l.PLZ = t(s.ZipCode);
  l.Ort = t(s.City);
  l.Land = anschrift::trimLeer(s.Country);
  const std::string person = anschrift::trimLeer(t(s.FirstName) + " " + t(s.LastName));
  if (!l.Name.empty()) {
    if (!person.empty() && !gleicheZeichen(person, l.Name)) l.Zusatz = person;
  } else {
    l.Name = person;
  }
  l.Vorhanden = !l.Ort.empty() || !l.Strasse.empty();
  if (!l.Vorhanden) return {};

  const std::string firma = t(k->CompanyName);
  const std::string rPerson = anschrift::trimLeer(t(k->FirstName) + " " + t(k->LastName));
  const std::string rStrasse = anschrift::trimLeer(t(k->Street) + " " + t(k->HouseNumber));
  std::pair<std::string, std::string> rName;
  if (!firma.empty()) rName = {firma, (!rPerson.empty() && !gleicheZeichen(rPerson, firma)) ? rPerson : ""};
  else rName = {rPerson, ""};
  auto landDE = [](const std::string& s) {
    std::string l = landOderLeer(s);
    return l.empty() ? std::string("DE") : l;
  };
  const bool gleicherOrt = gleicheZeichen(l.Strasse, rStrasse) && gleicheZeichen(l.PLZ, t(k->ZipCode)) &&
                           gleicheZeichen(l.Ort, t(k->City)) && landDE(l.Land) == landDE(t(k->AddrCountry));
  bool gleicherEmpfaenger;
  // The order matters. Once the joined texts differ, an addition settles it as another recipient.
  // Without one, the company or the person alone is enough: for customer ACME with Ada L, a
  // delivery to "Ada L" fails the joined test ("adal" against "acmeadal") but matches the person.
  if (l.Name.empty()) gleicherEmpfaenger = true;
  else if (gleicheZeichen(l.Name + l.Zusatz, rName.first + rName.second)) gleicherEmpfaenger = true;
  else if (!l.Zusatz.empty()) gleicherEmpfaenger = false;
  else gleicherEmpfaenger = gleicheZeichen(l.Name, rName.first) || gleicheZeichen(l.Name, rPerson);
  if (gleicherOrt && gleicherEmpfaenger) return {};
  return l;
}

// --- delivery address of a document --------------------------------------------

std::string LieferadresseSchnappschuss(const Customer* kunde, const KundenLieferanschriftEintrag& e) {
  auto t = [](const std::optional<std::string>& v) { return anschrift::trimLeer(oderLeer(v)); };
  std::string firma = t(e.Company), vor = t(e.FirstName), nach = t(e.LastName);
  // The names are replaced as a group. If the entry has at least one of the three, it keeps its
  // own and nothing of the customer is mixed in.
  if (firma.empty() && vor.empty() && nach.empty() && kunde) {
    firma = t(kunde->CompanyName);
    vor = t(kunde->FirstName);
    nach = t(kunde->LastName);
  }
  const std::map<std::string, std::string> m = {
      {"company", firma},           {"first_name", vor},
      {"last_name", nach},          {"street", t(e.Street)},
      {"house_number", t(e.HouseNumber)}, {"zip_code", t(e.ZipCode)},
      {"city", t(e.City)},          {"country", anschrift::trimLeer(e.Country)},
      {"address_addition", t(e.Addition)},
  };
  std::string o = "{";
  for (const auto& [k, v] : m) {
    if (o.size() > 1) o += ",";
    o += jsonString(k, JsonArt::HtmlSafe) + ":" + jsonString(v, JsonArt::HtmlSafe);
  }
  return o + "}";
}

// Sets or resets the delivery address of a document. An adresseID other than 0 is stored together
// with a snapshot of the address; 0 goes back to the customer's default billing address and
// removes the snapshot. Documents that are locked, have no customer or are of type self_billing
// are refused before anything is written.
void SetzeBelegLieferadresse(const db::DB& db, int64_t belegID, int64_t adresseID, const CustomerRepository& kunden,
                             const std::string& lieferscheinText) {
  auto r = db.queryRow("SELECT `customer_id`, COALESCE(`is_locked`, 0), `document_type` FROM `documents` WHERE `id` = ?",
                       {belegID});
  auto kunde = r.opt<int64_t>(0);
  const bool gesperrt = r.get<int64_t>(1) == 1;
  const std::string typ = r.get<std::string>(2);
  if (gesperrt || !kunde || *kunde <= 0 || typ == "self_billing") throw LieferanschriftNichtAenderbar();
  const bool lieferschein = typ == "delivery_note";
  // Only an unlocked document is written, also when it was finalised meanwhile.
  const std::string nurOffen = " WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0";
  if (adresseID != 0) {
    // This call is not inside the try: if it throws, nothing is written. A failure to load the
    // customer is just logged, since that record merely supplies names when the address has none.
    KundenLieferanschriftEintrag e = kunden.Lieferadresse(*kunde, adresseID);
    std::optional<Customer> k;
    try {
      k = kunden.GetOhneZaehler(*kunde, BetriebFreigabe::Alle());  // for the address only
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Kunde für die Lieferanschrift: ") + e.what());
    }
    const std::string schnappschuss = LieferadresseSchnappschuss(k ? &*k : nullptr, e);
    // The text override is written for delivery notes; for other types the column is left out of
    // the statement and keeps its value.
    if (lieferschein) {
      db.exec("UPDATE `documents` SET `shipping_address_id` = ?, `shipping_snapshot` = ?, "
              "`delivery_address_override` = ?" + nurOffen,
              {adresseID, schnappschuss, textOderNull(trim(lieferscheinText)), belegID});
    } else {
      db.exec("UPDATE `documents` SET `shipping_address_id` = ?, `shipping_snapshot` = ?" + nurOffen,
              {adresseID, schnappschuss, belegID});
    }
    return;
  }
  // Stays NULL if the customer has no default billing address or the lookup fails; the reset is
  // carried out either way. With several defaults the lowest id is taken.
  db::Value rechnungsAdresse;
  try {
    auto a = db.queryOpt(
        "SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `is_default` = 1 "
        "AND `address_type` IN ('billing','both') ORDER BY `id` ASC LIMIT 1",
        {*kunde});
    if (a) rechnungsAdresse = a->get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Rechnungsanschrift des Kunden: ") + e.what());
  }
  if (lieferschein) {
    db.exec("UPDATE `documents` SET `shipping_address_id` = ?, `shipping_snapshot` = NULL, "
            "`delivery_address_override` = NULL" + nurOffen,
            {rechnungsAdresse, belegID});
  } else {
    db.exec("UPDATE `documents` SET `shipping_address_id` = ?, `shipping_snapshot` = NULL" + nurOffen,
            {rechnungsAdresse, belegID});
  }
}

// 0 stands for a missing document, an empty column and a failed query alike. Of these, the failure
// is logged.
int64_t BelegLieferadresseID(const db::DB& db, int64_t belegID) {
  try {
    auto r = db.queryOpt("SELECT `shipping_address_id` FROM `documents` WHERE `id` = ?", {belegID});
    if (!r) return 0;
    return r->opt<int64_t>(0).value_or(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Lieferadresse des Belegs " + std::to_string(belegID) + " nicht lesbar: " + e.what());
    return 0;
  }
}

// Removes the delivery address if it belongs to the former customer. An address of another
// customer does not match the subquery and stays, as does that of a locked document.
void LieferadresseNachKundenwechsel(const db::DB& db, int64_t belegID, int64_t vorherigerKunde) {
  if (vorherigerKunde <= 0) return;
  db.exec(
      "UPDATE `documents` SET `shipping_address_id` = NULL, `shipping_snapshot` = NULL WHERE `id` = ? "
      "AND COALESCE(`is_locked`, 0) = 0 AND `shipping_address_id` IN "
      "(SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ?)",
      {belegID, vorherigerKunde});
}

// --- articles billed to a customer ---------------------------------------------

std::string billedArticleKey(int64_t productID, const std::string& sku, const std::string& name) {
  // The prefix keeps the three kinds apart: product 12 gives "p12", SKU "12" gives "s12" and a
  // line named "12" gives "n12". The product wins over the SKU, so lines of one product with
  // different SKUs share a key.
  if (productID > 0) return "p" + std::to_string(productID);
  if (!sku.empty()) return "s" + sku;
  return "n" + name;
}

namespace {

// Product of the line: through its variant, otherwise through the SKU, otherwise 0. It needs the
// aliases pv and p from gezaehlteZeilen, as kSku needs di.
const char* const kProdukt =
    "COALESCE(pv.`product_id`, p.`id`, 0)";
const char* const kSku = "COALESCE(di.`sku`, '')";

// Shared FROM and WHERE, so totals and last prices rest on the same lines: locked invoices and
// credit notes, neither draft nor cancelled, without discount lines. Its one placeholder is the
// customer, which has to be the first parameter; further conditions can be appended with AND.
std::string gezaehlteZeilen(const BetriebFilter& erlaubt) {
  return "FROM `document_items` di JOIN `documents` d ON d.`id` = di.`document_id` "
         "LEFT JOIN `product_variants` pv ON pv.`id` = di.`variant_id` "
         "LEFT JOIN `products` p ON di.`variant_id` IS NULL AND di.`sku` IS NOT NULL AND di.`sku` <> '' "
         "AND p.`sku` = di.`sku` "
         "WHERE d.`customer_id` = ? AND d.`document_type` IN ('invoice','credit_note') AND d.`is_locked` = 1 "
         "AND d.`status` NOT IN ('draft','cancelled') AND d.`cancelled_by_document_id` IS NULL "
         "AND COALESCE(di.`item_type`, 'normal') <> 'discount'" +
         betriebBedingung(erlaubt, "d.`betrieb_id`");
}

}  // namespace

std::map<std::string, double> lastBilledPrices(const db::DB& db, int64_t customerID, const BetriebFilter& erlaubt) {
  std::map<std::string, double> out;
  // Rows come oldest first and each one overwrites the entry of its article, so the newest price
  // remains: 10.00 in March and 12.00 in May leave 12.00. Document id and line id break ties
  // within a day.
  for (const auto& r : db.query(std::string("SELECT ") + kProdukt + ", " + kSku +
                                    ", di.`name`, COALESCE(di.`unit_price_net`, 0) " + gezaehlteZeilen(erlaubt) +
                                    " ORDER BY d.`document_date` ASC, d.`id` ASC, di.`id` ASC",
                                {customerID}))
    out[billedArticleKey(r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2))] = r.get<double>(3);
  return out;
}

std::vector<CustomerBilledArticle> ListBilledArticles(const db::DB& db, int64_t customerID, const std::string& suche,
                                                      const BetriebFilter& erlaubt) {
  std::vector<CustomerBilledArticle> out;
  if (customerID <= 0) return out;
  const std::string s = trim(suche);
  db::Params p = {customerID};
  std::string such;
  if (!s.empty()) {
    such = " AND (di.`name` LIKE ? OR di.`sku` LIKE ?)";
    p.push_back("%" + s + "%");
    p.push_back("%" + s + "%");
  }
  // Credit notes count negative: 10 pieces billed and 3 credited give 7.
  const std::string vorzeichen = "CASE WHEN d.`document_type` = 'credit_note' THEN -1 ELSE 1 END";
  // The name splits groups just for lines with neither product nor SKU. Otherwise it is a
  // constant, so an article that was renamed stays one row, shown under the name that MAX picks.
  const std::string gruppe = std::string("CASE WHEN ") + kProdukt + " = 0 AND " + kSku + " = '' THEN di.`name` ELSE '' END";
  db::Rows rows;
  try {
    rows = db.query(std::string("SELECT ") + kProdukt + " AS pid, " + kSku + " AS psku, MAX(di.`name`), " +
                        "COALESCE(SUM(di.`quantity` * " + vorzeichen + "), 0), COALESCE(MAX(di.`unit_code`), ''), " +
                        "COALESCE(SUM(di.`line_net` * " + vorzeichen + "), 0) AS netto, COUNT(DISTINCT d.`id`), " +
                        "MAX(d.`document_date`), MIN(d.`document_date`) " + gezaehlteZeilen(erlaubt) + such +
                        " GROUP BY " + kProdukt + ", " + kSku + ", " + gruppe + " ORDER BY netto DESC, MAX(di.`name`) ASC",
                    p);
  } catch (const std::exception&) {
    rethrowWrapped("abgerechnete Artikel laden fehlgeschlagen");
  }
  for (const auto& r : rows) {
    CustomerBilledArticle a;
    a.ProductID = r.get<int64_t>(0);
    a.SKU = r.get<std::string>(1);
    a.Name = r.get<std::string>(2);
    a.Quantity = r.get<double>(3);
    a.UnitCode = r.get<std::string>(4);
    a.NetTotal = r.get<double>(5);
    a.InvoiceCount = r.get<int64_t>(6);
    a.LastDate = r.get<std::string>(7).substr(0, 10);
    a.FirstDate = r.get<std::string>(8).substr(0, 10);
    // Invoices and credit notes can cancel out to a quantity of 0; then no average is calculated.
    if (a.Quantity != 0) a.AvgPrice = a.NetTotal / a.Quantity;
    out.push_back(std::move(a));
  }
  // The last prices are an extra: if they cannot be read, the error is logged and the list is
  // returned without them.
  try {
    auto preise = lastBilledPrices(db, customerID, erlaubt);
    for (auto& a : out) {
      auto it = preise.find(billedArticleKey(a.ProductID, a.SKU, a.Name));
      if (it != preise.end()) a.LastPrice = it->second;
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("zuletzt berechnete Preise des Kunden: ") + e.what());
  }
  return out;
}

std::optional<KundenUStAngaben> KundenUStAngabenLesen(const db::DB& db, int64_t customerID) {
  // A default address comes first, then the lowest id, whatever its type. A customer without an
  // address gives an empty country; an unknown customer gives nullopt.
  auto row = db.queryOpt(
      "SELECT COALESCE(c.`vat_id`, ''), COALESCE((SELECT a.`country` FROM `customer_addresses` a WHERE "
      "a.`customer_id` = c.`id` ORDER BY a.`is_default` DESC, a.`id` ASC LIMIT 1), '') "
      "FROM `customers` c WHERE c.`id` = ?",
      {customerID});
  if (!row) return std::nullopt;
  return KundenUStAngaben{row->get<std::string>(0), row->get<std::string>(1)};
}

// nullopt means that the customer does not exist, as distinct from false for one that is not
// blocked.
std::optional<bool> KundeGesperrt(const db::DB& db, int64_t customerID) {
  auto row = db.queryOpt("SELECT COALESCE(`is_blocked`, 0) FROM `customers` WHERE `id` = ?", {customerID});
  if (!row) return std::nullopt;
  return row->get<int64_t>(0) != 0;
}

std::optional<KundeKurz> KundeKurzLesen(const db::DB& db, int64_t customerID) {
  auto k = db.queryOpt("SELECT COALESCE(`customer_number`, ''), COALESCE(`company_name`, ''), "
                       "COALESCE(`first_name`, ''), COALESCE(`last_name`, '') FROM `customers` WHERE `id` = ?",
                       {customerID});
  if (!k) return std::nullopt;
  return KundeKurz{k->get<std::string>(0), k->get<std::string>(1), k->get<std::string>(2), k->get<std::string>(3),
                   customerID};
}

std::vector<KundeKurz> AktiveKundenZurAuswahl(const db::DB& db, int64_t limit) {
  std::vector<KundeKurz> out;
  // NULL in is_active counts as active. Sorting uses the company, or the first name if the company
  // is NULL or blank, then the last name; the id fixes the order of equal names, so the LIMIT cuts
  // at a repeatable place.
  for (const auto& z : db.query(
           "SELECT `id`, COALESCE(`customer_number`, ''), COALESCE(`company_name`, ''), COALESCE(`first_name`, ''), "
           "COALESCE(`last_name`, '') FROM `customers` WHERE COALESCE(`is_active`, 1) = 1 ORDER BY "
           "COALESCE(NULLIF(TRIM(`company_name`), ''), TRIM(COALESCE(`first_name`, ''))), `last_name`, `id` "
           "LIMIT ?",
           {limit}))
    out.push_back({z.get<std::string>(1), z.get<std::string>(2), z.get<std::string>(3), z.get<std::string>(4),
                   z.get<int64_t>(0)});
  return out;
}

}  // namespace kh::betriebe
