/*
 * Works out where the parcel of a document goes by trying its address sources in a fixed order and
 * taking the first usable one. empfaengerDerBelege reads the documents and their shop orders in
 * blocks, has KundenGelesen fetch the customers of a block in advance and then lets empfaengerAus
 * decide for each document. The public functions are thin wrappers around it that differ in
 * whether a customer is already known and whether an error is stored or thrown. Customers,
 * contacts, free text and stored JSON each have a converter of their own, and these share the
 * rules for names, street and country.
 */
#include "shipping/empfaenger.h"

#include <boost/json.hpp>
#include <algorithm>
#include <map>
#include <regex>

#include "anschrift/anschrift.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "contacts/contact.h"
#include "contacts/text.h"
#include "db/inliste.h"
#include "shipping/shipments.h"

namespace kh::shipping {

namespace {

// The keys are lower case because both users, normCountry and ParseFreeTextAddress, lower the text
// before they look it up; a key with a capital would not be found.
const std::map<std::string, std::string>& laenderNamen() {
  static const std::map<std::string, std::string> namen = {
      {"deutschland", "DE"}, {"germany", "DE"},     {"österreich", "AT"},    {"austria", "AT"},
      {"schweiz", "CH"},     {"switzerland", "CH"}, {"niederlande", "NL"},   {"netherlands", "NL"},
      {"belgien", "BE"},     {"belgium", "BE"},     {"frankreich", "FR"},    {"france", "FR"},
      {"luxemburg", "LU"},   {"luxembourg", "LU"},  {"polen", "PL"},         {"poland", "PL"},
      {"tschechien", "CZ"},  {"dänemark", "DK"},    {"italien", "IT"},       {"italy", "IT"},
      {"spanien", "ES"},     {"spain", "ES"},       {"großbritannien", "GB"}, {"united kingdom", "GB"}};
  return namen;
}

std::string empfText(const std::optional<std::string>& v) { return v ? trim(*v) : std::string(); }

// Company on the first line and the person on the second; without a
// company the person alone.
void empfNamen(Address& a, const std::string& firma, const std::string& vor, const std::string& nach) {
  // The outer trim removes the blank left over when one of the two names is missing.
  const std::string f = trim(firma), person = trim(trim(vor) + " " + trim(nach));
  if (!f.empty()) {
    a.Name1 = f;
    a.Name2 = person;
  } else {
    a.Name1 = person;
    a.Name2.clear();
  }
}

void empfStrasse(Address& a, const std::string& strasse, const std::string& nummer) {
  a.Street = trim(strasse);
  a.HouseNo = trim(nummer);
  // Only a missing number is taken out of the street text; a number given separately leaves the
  // street as it was typed.
  if (a.HouseNo.empty()) std::tie(a.Street, a.HouseNo) = anschrift::SplitStreet(a.Street);
}

}  // namespace

std::string normCountry(const std::string& text) {
  const auto& namen = laenderNamen();
  const std::string t = trim(text);
  const std::string gross = contacts::text::upper(t);
  // Any two bytes pass without a look at the table: "pt" gives "PT" although Portugal is not
  // listed, while the written-out "Portugal" ends as "DE".
  if (gross.size() == 2) return gross;
  auto it = namen.find(contacts::text::lower(t));
  return it == namen.end() ? "DE" : it->second;
}

Address RecipientFromCustomerAddress(const betriebe::Customer* c, const betriebe::CustomerAddress* a) {
  Address r;
  if (!c) return r;
  r.Email = empfText(c->Email);
  r.Phone = empfText(c->Phone);
  std::string land;
  if (a) {
    std::string firma = empfText(a->Company), vor = empfText(a->FirstName), nach = empfText(a->LastName);
    // The customer's person steps in only when the address has neither first nor last name, so
    // that the names of two people are never mixed.
    if (vor.empty() && nach.empty()) {
      vor = empfText(c->FirstName);
      nach = empfText(c->LastName);
    }
    // The customer's company is the last resort: an address without names gets the customer's
    // person alone if there is one, even when the customer has a company.
    if (firma.empty() && vor.empty() && nach.empty()) firma = empfText(c->CompanyName);
    empfNamen(r, firma, vor, nach);
    empfStrasse(r, empfText(a->Street), empfText(a->HouseNumber));
    r.Zip = empfText(a->ZipCode);
    r.City = empfText(a->City);
    r.Addition = empfText(a->Addition);
    land = a->Country;
  } else {
    empfNamen(r, empfText(c->CompanyName), empfText(c->FirstName), empfText(c->LastName));
    empfStrasse(r, empfText(c->Street), empfText(c->HouseNumber));
    r.Zip = empfText(c->ZipCode);
    r.City = empfText(c->City);
    r.Addition = empfText(c->AddrAddition);
    land = c->AddrCountry.value_or("");
  }
  r.Country = normCountry(land);
  return r;
}

Address RecipientFromContact(const contacts::Contact* c) {
  Address r;
  if (!c) return r;
  r.Email = empfText(c->Email);
  r.Phone = empfText(c->Phone);
  empfNamen(r, empfText(c->Company), c->FirstName, c->LastName);
  empfStrasse(r, empfText(c->Street), empfText(c->HouseNumber));
  r.Zip = empfText(c->ZipCode);
  r.City = empfText(c->City);
  r.Country = normCountry(c->Country);
  return r;
}

namespace {

// Turns the one-letter country sign before a postcode into the two-letter code, "D" into "DE".
// What is not listed comes back unchanged, which is how "CH" or "AT" get through.
std::string landAusKennzeichen(const std::string& p) {
  static const std::map<std::string, std::string> k = {{"A", "AT"}, {"B", "BE"}, {"D", "DE"}, {"E", "ES"},
                                                       {"F", "FR"}, {"I", "IT"}, {"L", "LU"}, {"N", "NO"},
                                                       {"P", "PT"}, {"S", "SE"}};
  auto it = k.find(p);
  return it == k.end() ? p : it->second;
}

// Text that is no JSON object gives an empty address instead of an error, and a missing key or a
// value that is no string counts as empty text. The caller decides with gueltig whether the result
// will do.
Address ausSchnappschuss(const std::string& json) {
  Address a;
  boost::system::error_code ec;
  auto v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) return a;
  const auto& o = v.get_object();
  auto t = [&](const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->value().is_string() ? trim(std::string(it->value().get_string())) : std::string();
  };
  empfNamen(a, t("company"), t("first_name"), t("last_name"));
  empfStrasse(a, t("street"), t("house_number"));
  a.Zip = t("zip_code");
  a.City = t("city");
  a.Country = normCountry(t("country"));
  a.Addition = t("address_addition");
  return a;
}

// Only a ValidationError means no; any other exception passes through to the caller.
bool gueltig(const Address& a) {
  try {
    a.Validate("Lieferadresse");
    return true;
  } catch (const ValidationError&) {
    // an address that fails validation is the answer
    return false;
  }
}

}  // namespace

Address ParseFreeTextAddress(const std::string& text) {
  std::vector<std::string> zeilen;
  std::string zeile;
  // The added line break closes the last line, which would otherwise be lost when the text does
  // not end with one. Carriage returns are dropped, and blank lines do not count as lines.
  for (char ch : text + "\n") {
    if (ch == '\r') continue;
    if (ch == '\n') {
      if (!trim(zeile).empty()) zeilen.push_back(trim(zeile));
      zeile.clear();
    } else {
      zeile.push_back(ch);
    }
  }
  Address a;
  if (zeilen.empty()) return a;
  std::string land;
  // A country line is looked for only below another line, so a text of one line keeps it. A name
  // is found in any case of letters, but a code only in capitals: "CH" is a country, "ch" is not.
  if (zeilen.size() >= 2) {
    const std::string& letzte = zeilen.back();
    auto it = laenderNamen().find(contacts::text::lower(letzte));
    if (it != laenderNamen().end()) land = it->second;
    else if (letzte.size() == 2 && contacts::text::upper(letzte) == letzte) land = letzte;
    if (!land.empty()) zeilen.pop_back();
  }
  // Group 1 is the optional country sign with its separator, group 2 the postcode, group 3 the
  // town: "D-12345 Ort" gives "D-", "12345" and "Ort".
  static const std::regex plzZeile(R"(^([A-Z]{1,2}[- ])?(\d{4,5})\s+(.+)$)");
  bool gefunden = false;
  // Searches from the last line up and stops at index 1, because the line above the postcode is
  // read as the street. The first line can therefore never be the postcode line.
  for (size_t i = zeilen.size(); i-- > 1;) {
    std::smatch m;
    if (!std::regex_match(zeilen[i], m, plzZeile)) continue;
    gefunden = true;
    a.Zip = m[2].str();
    a.City = trim(m[3].str());
    // A country line of its own takes precedence over the sign before the postcode.
    if (land.empty() && m[1].matched) {
      std::string p = m[1].str();
      while (!p.empty() && (p.back() == '-' || p.back() == ' ')) p.pop_back();
      land = landAusKennzeichen(contacts::text::upper(p));
    }
    std::tie(a.Street, a.HouseNo) = anschrift::SplitStreet(zeilen[i - 1]);
    if (i >= 2) a.Name1 = zeilen[0];
    if (i >= 3) {
      std::string mitte;
      for (size_t j = 1; j + 1 < i; ++j) mitte += (mitte.empty() ? "" : ", ") + zeilen[j];
      a.Name2 = mitte;
    }
    break;
  }
  // Without a postcode line only the first line is kept, as the name; street, postcode and town
  // stay empty.
  if (!gefunden && a.Name1.empty()) a.Name1 = zeilen[0];
  a.Country = land.empty() ? "DE" : land;
  return a;
}

std::string DocumentRecipient::SourceLabel() const {
  if (Source == "correction") return "korrigierte Versandanschrift des Belegs";
  if (Source == "override") return "abweichende Lieferadresse des Belegs";
  if (Source == "shop_order") return "Lieferadresse aus der Shop-Bestellung";
  if (Source == "customer_shipping") return "Lieferadresse des Kunden";
  if (Source == "customer_billing") return "Rechnungsadresse des Kunden";
  return {};
}

namespace {

// The columns of a document its recipient is made from.
struct EmpfaengerZeile {
  // 0 and empty text stand for NULL in the database, as the query replaces it. shopOrderID is
  // filled from a second query and stays 0 without a shop order.
  int64_t customerID = 0, adresseID = 0, shopOrderID = 0;
  std::string abweichend, schnappschuss, korrektur, issue;
};

// The customers of a run of documents, each read once.
class KundenGelesen {
 public:
  explicit KundenGelesen(const betriebe::CustomerRepository* customers) : customers_(customers) {}
  const betriebe::CustomerRepository* repo() const { return customers_; }
  // The customers of the documents to come, in one read; a failed read is
  // logged and each customer asked alone.
  void vorab(std::vector<int64_t> ids) {
    // Customers already held, such as one handed over by the caller, are not read a second time.
    std::erase_if(ids, [&](int64_t id) { return kunden_.count(id) > 0; });
    if (!customers_ || ids.empty()) return;
    try {
      for (auto& c : customers_->GetManyOhneZaehler(ids, betriebe::BetriebFreigabe::Alle())) {
        const int64_t id = c.ID;
        kunden_[id] = std::move(c);
      }
      // The empty entry records that a customer does not exist, so kunde does not ask for it
      // again. After a failed read this line is not reached, and kunde then tries each one.
      for (int64_t id : ids) kunden_.try_emplace(id);  // not there
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Versandanschrift: Kunden nicht lesbar: ") + e.what());
    }
  }
  // Absent when there is no repository or the customer cannot be read (logged).
  const std::optional<betriebe::Customer>& kunde(int64_t id) {
    // The entry is made before the read, so a customer that cannot be read stays absent and is
    // asked for and logged once. The returned reference survives later insertions because a
    // std::map does not move its entries.
    auto [it, neu] = kunden_.try_emplace(id);
    if (neu && customers_) {
      try {
        it->second = customers_->GetOhneZaehler(id, betriebe::BetriebFreigabe::Alle());
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Versandanschrift: Kunde " + std::to_string(id) + " nicht lesbar: " + e.what());
      }
    }
    return it->second;
  }
  // A customer the caller has read already.
  void gelesen(const betriebe::Customer& c) { kunden_[c.ID] = c; }
  int64_t lieferanschriftID(int64_t id) {
    auto [it, neu] = lieferIDs_.try_emplace(id, 0);
    if (neu) it->second = customers_->LieferanschriftID(id);
    return it->second;
  }

 private:
  const betriebe::CustomerRepository* customers_;
  std::map<int64_t, std::optional<betriebe::Customer>> kunden_;
  std::map<int64_t, int64_t> lieferIDs_;
};

DocumentRecipient empfaengerAus(const EmpfaengerZeile& z, KundenGelesen& gelesen) {
  DocumentRecipient d;
  d.CustomerID = z.customerID;
  d.Issue = trim(z.issue);
  d.ShopOrderID = z.shopOrderID;
  const int64_t adresseID = z.adresseID;
  // Lives for the whole program so that the reference below has something to point to when the
  // document has no customer.
  static const std::optional<betriebe::Customer> keiner;
  const std::optional<betriebe::Customer>& kunde = d.CustomerID > 0 ? gelesen.kunde(d.CustomerID) : keiner;
  Address kontakt;
  if (kunde) {
    kontakt.Email = empfText(kunde->Email);
    kontakt.Phone = empfText(kunde->Phone);
  }
  if (!trim(z.korrektur).empty()) {
    const Address k = AddressFromJSON(z.korrektur);
    // A correction needs only to be non-empty; unlike the two sources after it, it is not put
    // through gueltig.
    if (!k.IsEmpty()) {
      d.Anschrift = k.Merge(kontakt);
      d.Source = "correction";
      d.AddressID = adresseID;
      if (kunde) {
        // A positive id of the customer's delivery address replaces the address id stored with the
        // document.
        const int64_t l = gelesen.lieferanschriftID(d.CustomerID);
        if (l > 0) d.AddressID = l;
      }
      return d;
    }
  }
  if (!trim(z.abweichend).empty()) {
    const Address a = ParseFreeTextAddress(z.abweichend).Merge(kontakt);
    // An unusable text is passed over and the next source tried. On success AddressID stays 0,
    // since typed text belongs to no stored address.
    if (gueltig(a)) {
      d.Anschrift = a;
      d.Source = "override";
      return d;
    }
  }
  if (d.ShopOrderID > 0 && !trim(z.schnappschuss).empty()) {
    const Address a = ausSchnappschuss(z.schnappschuss).Merge(kontakt);
    if (gueltig(a)) {
      d.Anschrift = a;
      d.Source = "shop_order";
      d.AddressID = adresseID;
      return d;
    }
  }
  // Without a customer nothing is left to try: the address and Source stay empty, while Issue and
  // the ids read so far are still returned.
  if (!kunde) return d;
  if (adresseID > 0) {
    std::optional<betriebe::KundenLieferanschriftEintrag> l;
    // Only NotFound leads on to the next source; another failure leaves the function and becomes
    // the error of this document.
    try {
      l = gelesen.repo()->Lieferadresse(d.CustomerID, adresseID);
    } catch (const NotFound&) {
      l.reset();  // not one of the customer's delivery addresses
    }
    if (l) {
      d.Anschrift = RecipientFromCustomerAddress(&*kunde, &*l);
      d.Source = "customer_shipping";
      d.AddressID = adresseID;
      return d;
    }
    // The chosen id may also be that of the customer's main address, which is then used as the
    // billing address.
    if (kunde->AddressID.value_or(0) == adresseID) {
      d.Anschrift = RecipientFromCustomerAddress(&*kunde, nullptr);
      d.Source = "customer_billing";
      d.AddressID = adresseID;
      return d;
    }
  }
  if (kunde->ShippingAddress) {
    d.Anschrift = RecipientFromCustomerAddress(&*kunde, &*kunde->ShippingAddress);
    d.Source = "customer_shipping";
    d.AddressID = kunde->ShippingAddress->ID;
  } else {
    d.Anschrift = RecipientFromCustomerAddress(&*kunde, nullptr);
    d.Source = "customer_billing";
    d.AddressID = kunde->AddressID.value_or(0);
  }
  return d;
}

}  // namespace

// Each result stands at the position of its id in documentIDs, and an id given twice is answered
// twice. A failing document or shop order query throws for the whole call, not for one document.
std::vector<EmpfaengerErgebnis> empfaengerDerBelege(const db::DB& db, KundenGelesen& gelesen,
                                                    const std::vector<int64_t>& documentIDs) {
  std::vector<EmpfaengerErgebnis> out(documentIDs.size());
  // Limits the ids per statement: 1200 documents are read in blocks of 500, 500 and 200.
  constexpr size_t kJeAnweisung = 500;
  for (size_t von = 0; von < documentIDs.size(); von += kJeAnweisung) {
    const std::span<const int64_t> teil(documentIDs.data() + von, std::min(documentIDs.size() - von, kJeAnweisung));
    db::Params p;
    const std::string in = db::inListe(teil, p);
    std::map<int64_t, EmpfaengerZeile> zeilen;
    for (const auto& r : db.query(
             "SELECT `id`, COALESCE(`customer_id`, 0), COALESCE(`delivery_address_override`, ''), "
             "COALESCE(`shipping_snapshot`, ''), COALESCE(`shipping_recipient`, ''), "
             "COALESCE(`shipping_address_issue`, ''), COALESCE(`shipping_address_id`, 0) FROM `documents` WHERE "
             "`id` IN (" + in + ")",
             p)) {
      EmpfaengerZeile& z = zeilen[r.get<int64_t>(0)];
      z.customerID = r.get<int64_t>(1);
      z.abweichend = r.get<std::string>(2);
      z.schnappschuss = r.get<std::string>(3);
      z.korrektur = r.get<std::string>(4);
      z.issue = r.get<std::string>(5);
      z.adresseID = r.get<int64_t>(6);
    }
    // The newest shop order of each document.
    for (const auto& r : db.query("SELECT `document_id`, MAX(`id`) FROM `shop_orders` WHERE `document_id` IN (" + in +
                                      ") GROUP BY `document_id`",
                                  p))
      if (auto it = zeilen.find(r.get<int64_t>(0)); it != zeilen.end()) it->second.shopOrderID = r.get<int64_t>(1);
    std::vector<int64_t> kunden;
    for (const auto& [id, z] : zeilen)
      if (z.customerID > 0) kunden.push_back(z.customerID);
    // std::unique removes only equal neighbours, so the ids have to be sorted first.
    std::sort(kunden.begin(), kunden.end());
    kunden.erase(std::unique(kunden.begin(), kunden.end()), kunden.end());
    gelesen.vorab(kunden);
    for (size_t i = 0; i < teil.size(); ++i) {
      EmpfaengerErgebnis& e = out[von + i];
      auto it = zeilen.find(teil[i]);
      if (it == zeilen.end()) {
        e.Fehler = std::make_exception_ptr(db::NoRows());
        continue;
      }
      // Keeps the failure of one document with its own result so that the others are still worked
      // out.
      try {
        e.Empfaenger = empfaengerAus(it->second, gelesen);
      } catch (...) {
        e.Fehler = std::current_exception();
      }
    }
  }
  return out;
}

std::vector<EmpfaengerErgebnis> RecipientsForDocuments(const db::DB& db, const betriebe::CustomerRepository* customers,
                                                       const std::vector<int64_t>& documentIDs) {
  // The customers are held for this one call only, so a later call sees changes made to them
  // since.
  KundenGelesen gelesen(customers);
  return empfaengerDerBelege(db, gelesen, documentIDs);
}

DocumentRecipient RecipientForDocument(const db::DB& db, const betriebe::CustomerRepository* customers,
                                       int64_t documentID, const betriebe::Customer& kunde) {
  KundenGelesen gelesen(customers);
  // Has to come before the documents are read, as vorab skips only customers that are already
  // held.
  gelesen.gelesen(kunde);
  auto e = empfaengerDerBelege(db, gelesen, {documentID});
  if (e[0].Fehler) std::rethrow_exception(e[0].Fehler);
  return std::move(e[0].Empfaenger);
}

DocumentRecipient RecipientForDocument(const db::DB& db, const betriebe::CustomerRepository* customers,
                                       int64_t documentID) {
  auto e = RecipientsForDocuments(db, customers, {documentID});
  if (e[0].Fehler) std::rethrow_exception(e[0].Fehler);
  return std::move(e[0].Empfaenger);
}

}  // namespace kh::shipping
