#include "shop/import.h"

#include <openssl/rand.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "anschrift/anschrift.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegsummen.h"
#include "betriebe/belege/entwurf_bestand.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/haltepunkt.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "db/lease.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "shop/adapter.h"
#include "schema/regel.h"
#include "shop/ausgang.h"
#include "shop/felder.h"
#include "shop/werte.h"
#include "subscriptions/subscriptions.h"
#include "tmpl/context.h"

namespace json = boost::json;

namespace kh::shop {
using money::RoundN;

db::Value leerAlsNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

namespace {

std::string ersteZeichenCP(const std::string& s, size_t n) {
  std::string out;
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    size_t start = i;
    nextRune(s, i);
    out.append(s, start, i - start);
  }
  return out;
}

// Named references that shops send beside the numeric ones.
const std::pair<const char*, const char*> kBenannt[] = {
    {"&nbsp;", "\xC2\xA0"}, {"&auml;", "ä"},  {"&ouml;", "ö"},  {"&uuml;", "ü"},   {"&Auml;", "Ä"},
    {"&Ouml;", "Ö"},        {"&Uuml;", "Ü"},  {"&szlig;", "ß"}, {"&euro;", "€"},   {"&ndash;", "–"},
    {"&mdash;", "—"},       {"&hellip;", "…"}, {"&bdquo;", "„"}, {"&ldquo;", "“"}, {"&rdquo;", "”"},
    {"&eacute;", "é"},      {"&copy;", "©"},  {"&reg;", "®"},   {"&trade;", "™"}, {"&middot;", "·"}};

std::string referenzenAufloesen(const std::string& s) {
  std::string t = s;
  for (const auto& [von, zu] : kBenannt) t = replaceAll(std::move(t), von, zu);
  return tmpl::detail::decodeEntities(t);
}

bool wortZeichen(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

// Whether the text holds the phrase as whole words.
bool enthaeltWort(const std::string& text, const std::string& wort) {
  size_t pos = 0;
  while ((pos = text.find(wort, pos)) != std::string::npos) {
    const bool links = pos == 0 || !wortZeichen(static_cast<unsigned char>(text[pos - 1]));
    const size_t ende = pos + wort.size();
    const bool rechts = ende >= text.size() || !wortZeichen(static_cast<unsigned char>(text[ende]));
    if (links && rechts) return true;
    ++pos;
  }
  return false;
}

std::string infoText(const Order& o, const std::string& key) {
  auto it = o.PaymentInfo.find(key);
  return it == o.PaymentInfo.end() ? std::string() : trim(it->second);
}

std::string erstesNichtLeeres(const Order& o, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto v = infoText(o, k); !v.empty()) return v;
  return {};
}

std::string paymentInfoJSON(const PaymentInfoMap& m) {
  if (m.empty()) return {};
  json::object o;
  for (const auto& [k, v] : m) o[k] = v;
  return json::serialize(o);
}

json::value wertJSON(const db::Value& v) {
  const auto& s = v.storage();
  if (std::holds_alternative<int64_t>(s)) return std::get<int64_t>(s);
  if (std::holds_alternative<double>(s)) return std::get<double>(s);
  if (v.isNull()) return nullptr;
  return json::string(v.asString());
}

std::string zeileJSON(const db::Row& r) {
  json::object o;
  const auto& namen = r.columns();
  for (size_t i = 0; i < r.size(); ++i) o[namen[i]] = wertJSON(r.at(i));
  return json::serialize(o);
}

bool anschriftVorhanden(const Address& a) {
  return !trim(a.Street).empty() || !trim(a.ZipCode).empty() || !trim(a.City).empty();
}

// Address names: its own when it has any, else the customer's.
struct Namen {
  std::string Vorname, Nachname, Firma;
};
Namen adressNamen(const Address& a, const Namen& kunde) {
  Namen n{trim(a.FirstName), trim(a.LastName), trim(a.Company)};
  if (n.Vorname.empty() && n.Nachname.empty() && n.Firma.empty()) return kunde;
  return n;
}

std::string anzeige(const Namen& n) {
  if (!n.Firma.empty()) return n.Firma;
  return trim(n.Vorname + " " + n.Nachname);
}

std::string vergleichsform(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = nextRune(s, i);
    if (c < 0x80) {
      if (std::isalnum(static_cast<unsigned char>(c))) out += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!(c == 0xA0 || (c >= 0x2000 && c <= 0x206F) || c == 0xB7)) {
      // Letters beyond ASCII stay; the German ones lower-cased.
      std::string z = s.substr(start, i - start);
      if (z == "Ä") z = "ä";
      if (z == "Ö") z = "ö";
      if (z == "Ü") z = "ü";
      out += z;
    }
  }
  return out;
}

std::string landOderDE(const std::string& s) {
  const std::string t = toUpper(trim(s));
  return t.empty() ? "DE" : t;
}

bool gleicheAnschrift(const Address& a, const Address& b, const Namen& kunde) {
  const Namen na = adressNamen(a, kunde), nb = adressNamen(b, kunde);
  return vergleichsform(na.Vorname + na.Nachname + na.Firma) == vergleichsform(nb.Vorname + nb.Nachname + nb.Firma) &&
         vergleichsform(a.Street + a.HouseNumber) == vergleichsform(b.Street + b.HouseNumber) &&
         vergleichsform(a.ZipCode) == vergleichsform(b.ZipCode) && vergleichsform(a.City) == vergleichsform(b.City) &&
         landOderDE(a.Country) == landOderDE(b.Country);
}

std::pair<Address, anschrift::Ergebnis> anschriftBereinigen(const std::string& name, Address a) {
  anschrift::Anschrift e;
  e.Name = name;
  e.Zusatz = a.AdditionalInfo;
  e.Strasse = a.Street;
  e.Hausnr = a.HouseNumber;
  e.PLZ = a.ZipCode;
  e.Ort = a.City;
  e.Land = a.Country;
  anschrift::Ergebnis erg = anschrift::Pruefen(e);
  a.AdditionalInfo = erg.Anschrift.Zusatz;
  a.Street = erg.Anschrift.Strasse;
  a.HouseNumber = erg.Anschrift.Hausnr;
  a.ZipCode = erg.Anschrift.PLZ;
  a.City = erg.Anschrift.Ort;
  if (runeCount(erg.Anschrift.Land) == 2) a.Country = erg.Anschrift.Land;
  return {a, erg};
}

std::string shopAnschriftHinweis(const Customer& c) {
  std::vector<std::string> teile;
  auto pruefe = [&](const Address& a, const char* label) {
    if (!anschriftVorhanden(a)) return;
    auto [_, erg] = anschriftBereinigen("", a);
    if (!erg.Probleme.empty()) teile.push_back(std::string(label) + ": " + join(erg.Probleme, "; "));
  };
  pruefe(c.Addresses.Billing, "Rechnungsanschrift");
  pruefe(c.Addresses.Shipping, "Lieferanschrift");
  if (teile.empty()) return {};
  return "Anschrift bitte prüfen (Versand › Anschriften) – " + join(teile, "; ") + ".";
}

// One address row of the customer written from a shop address.
void adresseSchreiben(db::Tx& tx, const db::DB& db, int64_t kunde, std::optional<int64_t> zeile, const std::string& typ,
                      bool standard, const Address& a, const Namen& n, const anschrift::Ergebnis& erg) {
  const betriebe::Pruefvermerk v = betriebe::PruefvermerkFuerUebernahme(tx, zeile.value_or(0), "Shop-Import", erg);
  const db::Params werte = {typ,
                            leerAlsNull(n.Vorname),
                            leerAlsNull(n.Nachname),
                            leerAlsNull(n.Firma),
                            trim(a.Street),
                            trim(a.HouseNumber),
                            trim(a.ZipCode),
                            trim(a.City),
                            leerAlsNull(trim(a.State)),
                            landOderDE(a.Country),
                            leerAlsNull(trim(a.AdditionalInfo)),
                            v.status ? db::Value(*v.status) : db::Value(),
                            v.note ? db::Value(*v.note) : db::Value(),
                            v.zeit ? db::Value(*v.zeit) : db::Value()};
  if (!zeile) {
    db::Params p = werte;
    p.insert(p.begin(), kunde);
    p.push_back(standard);
    tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `first_name`, `last_name`, `company`, "
            "`street`, `house_number`, `zip_code`, `city`, `state`, `country`, `address_addition`, `check_status`, "
            "`check_note`, `checked_at`, `is_default`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            p);
    return;
  }
  db::Params p = werte;
  p.push_back(*zeile);
  tx.exec("UPDATE `customer_addresses` SET `address_type` = ?, `first_name` = ?, `last_name` = ?, `company` = ?, "
          "`street` = ?, `house_number` = ?, `zip_code` = ?, `city` = ?, `state` = ?, `country` = ?, "
          "`address_addition` = ?, `check_status` = ?, `check_note` = ?, `checked_at` = ?" +
              std::string(typ == "shipping" ? ", `is_default` = 0" : "") + " WHERE `id` = ?",
          p);
}

// A customer created by this order (neu) has no address rows yet: they are
// inserted without looking for rows to update.
void kundenAnschriftenUebernehmen(db::Tx& tx, const db::DB& db, int64_t kunde, bool neu, const Customer& c,
                                  const Namen& n) {
  auto vorhandene = [&](const char* sql) {
    std::optional<int64_t> id;
    if (!neu)
      if (auto r = tx.queryOpt(sql, {kunde})) id = r->get<int64_t>(0);
    return id;
  };
  const Address& rohR = c.Addresses.Billing;
  const Address& rohL = c.Addresses.Shipping;
  const bool hatR = anschriftVorhanden(rohR), hatL = anschriftVorhanden(rohL);
  auto [rechnung, ergR] = hatR ? anschriftBereinigen(anzeige(adressNamen(rohR, n)), rohR)
                               : std::pair<Address, anschrift::Ergebnis>{rohR, {}};
  auto [liefer, ergL] = hatL ? anschriftBereinigen(anzeige(adressNamen(rohL, n)), rohL)
                             : std::pair<Address, anschrift::Ergebnis>{rohL, {}};
  const bool getrennt = hatL && !(hatR && gleicheAnschrift(rechnung, liefer, n));
  if (hatR) {
    try {
      adresseSchreiben(tx, db, kunde,
                       vorhandene("SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` "
                                  "IN ('billing', 'both') ORDER BY `is_default` DESC, `id` LIMIT 1"),
                       getrennt ? "billing" : "both", true, rechnung, adressNamen(rechnung, n), ergR);
    } catch (const std::exception&) {
      rethrowWrapped("Rechnungsanschrift konnte nicht gespeichert werden");
    }
  }
  if (!hatL) return;
  if (getrennt) {
    try {
      adresseSchreiben(tx, db, kunde,
                       vorhandene("SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` "
                                  "= 'shipping' ORDER BY `is_default` DESC, `id` LIMIT 1"),
                       "shipping", false, liefer, adressNamen(liefer, n), ergL);
    } catch (const std::exception&) {
      rethrowWrapped("Lieferanschrift konnte nicht gespeichert werden");
    }
    return;
  }
  // Shipping as billing: one row 'both', which a new customer has already.
  if (neu) return;
  try {
    tx.exec("DELETE FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` = 'shipping'", {kunde});
  } catch (const std::exception&) {
    rethrowWrapped("Lieferanschrift konnte nicht entfernt werden");
  }
  tx.exec("UPDATE `customer_addresses` SET `address_type` = 'both' WHERE `customer_id` = ? AND `address_type` = "
          "'billing'",
          {kunde});
}

// How the buyer was found: through this connection's mapping (the shop's
// data then update the customer), by e-mail among all customers (linked,
// but the customer keeps its own data), or not at all.
// Mapping: linked to a customer the connection may update (it created it);
// Verknuepft: linked, but by e-mail to a customer of the user's, whose names
// and addresses stay; EMail: found by e-mail alone; Keiner: a new customer.
enum class Fund { Mapping, Verknuepft, EMail, Keiner };

struct KundenSuche {
  int64_t id = 0;
  Fund art = Fund::Keiner;
  // This connection's mapping rows by the shop's customer id and by e-mail
  // (0: none), whatever customer they point to.
  int64_t mappingNachID = 0, mappingNachMail = 0;
};

std::string shopKundenID(const Customer& c) {
  std::string id = trim(c.ExternalID);
  return id == "0" ? std::string() : id;
}

// A stored e-mail equal to the searched one, trimmed and case-blind, as a
// condition an index answers: SQLite indexes the expression itself;
// MariaDB's collation is case-blind and ignores trailing blanks, so its
// index gives the candidates, with those that begin with a blank.
std::string mailGleich(bool maria, const std::string& spalte, const db::Value& mail, db::Params& p) {
  const std::string norm = "LOWER(TRIM(" + spalte + ")) = ?";
  if (!maria) {
    p.push_back(mail);
    return norm;
  }
  p.insert(p.end(), {mail, mail});
  return "(" + spalte + " = ? OR " + spalte + " LIKE ' %') AND " + norm;
}

// The whole search as seven columns of a read: by id through the mapping,
// by e-mail through the mapping, by e-mail among all customers, this
// connection's mapping rows by id and by e-mail, and whether the two
// mappings found may update their customer. A search without e-mail gives
// NULL in its columns. The mapping by id is unique per connection:
// the read joins it as `me` and its customer as `ke` (kundenSucheJoin).
constexpr size_t kSuchSpalten = 7;

std::string kundenSucheJoin(int64_t verbindung, const Customer& c, db::Params& p) {
  p.insert(p.end(), {verbindung, leerAlsNull(shopKundenID(c))});
  return " LEFT JOIN `shop_customer_mapping` me ON me.`shop_connection_id` = ? AND me.`external_id` = ? LEFT JOIN "
         "`customers` ke ON ke.`id` = me.`customer_id`";
}

void kundenSucheSpalten(bool maria, int64_t verbindung, const Customer& c, std::string& sql, db::Params& p) {
  const std::string mail = toLower(trim(c.Email));
  const db::Value m = leerAlsNull(mail);
  auto nachMail = [&](const std::string& teil, const char* spalte, const std::string& ende) {
    if (mail.empty()) return std::string(", NULL");
    std::string t = ", (" + teil;
    t += mailGleich(maria, spalte, m, p);
    return t + ende;
  };
  sql += ", ke.`id`";
  if (!mail.empty()) p.push_back(verbindung);
  sql += nachMail("SELECT m.`customer_id` FROM `shop_customer_mapping` m JOIN `customers` k ON k.`id` = "
                  "m.`customer_id` WHERE m.`shop_connection_id` = ? AND ",
                  "m.`external_email`", " ORDER BY m.`id` LIMIT 1)");
  sql += nachMail("SELECT `id` FROM `customers` WHERE ", "`email`", " ORDER BY `id` LIMIT 1)");
  sql += ", me.`id`";
  if (!mail.empty()) p.push_back(verbindung);
  sql += nachMail("SELECT `id` FROM `shop_customer_mapping` WHERE `shop_connection_id` = ? AND ",
                  "`external_email`", " ORDER BY `id` LIMIT 1)");
  sql += ", me.`updates_customer`";
  // Found by e-mail, the order is linked and the customer stays as it is,
  // on every platform: an e-mail address is no shop account, so a guest's
  // second order (whoever typed that address) never rewrites the customer
  // the first one made, nor does an account take over what a guest left.
  sql += ", 0";
}

KundenSuche kundenSucheAus(const db::Row& r, size_t ab) {
  auto id = [&](size_t i) { return r.at(ab + i).isNull() ? int64_t(0) : r.get<int64_t>(ab + i); };
  KundenSuche f;
  f.mappingNachID = id(3);
  f.mappingNachMail = id(4);
  // A link made by an e-mail match never grants the right to rewrite.
  if (const int64_t k = id(0); k > 0) f.id = k, f.art = id(5) != 0 ? Fund::Mapping : Fund::Verknuepft;
  else if (const int64_t k = id(1); k > 0) f.id = k, f.art = id(6) != 0 ? Fund::Mapping : Fund::Verknuepft;
  else if (const int64_t k = id(2); k > 0) f.id = k, f.art = Fund::EMail;
  return f;
}

Namen kundenNamen(const Customer& c) {
  Namen n{trim(c.FirstName), trim(c.LastName), trim(c.Company)};
  const Address& b = c.Addresses.Billing;
  const std::string bv = trim(b.FirstName), bn = trim(b.LastName), bf = trim(b.Company);
  if (!bv.empty() || !bn.empty() || !bf.empty()) {
    n.Firma = bf;
    if (!bv.empty() || !bn.empty()) {
      n.Vorname = bv;
      n.Nachname = bn;
    }
  }
  return n;
}

// The buyer as the search found it (read with the order, in its transaction).
int64_t resolveOrCreateCustomer(db::Tx& tx, const ImportKontext& k, int64_t verbindung, const Customer& c,
                                const KundenSuche& f) {
  const Namen n = kundenNamen(c);
  const std::string mail = trim(c.Email);
  int64_t id = f.id;
  if (f.art == Fund::Mapping) {
    tx.exec("UPDATE `customers` SET `first_name` = ?, `last_name` = ?, `company_name` = ?, `email` = COALESCE(?, "
            "`email`) WHERE `id` = ?",
            {leerAlsNull(n.Vorname), leerAlsNull(n.Nachname), leerAlsNull(n.Firma), leerAlsNull(mail), id});
  } else if (f.art == Fund::Keiner) {
    if (!k.Customers) throw Error("Kunde konnte nicht angelegt werden: keine Kundennummer");
    betriebe::CustomerInput in;
    in.Type = "person";
    in.FirstName = n.Vorname;
    in.LastName = n.Nachname;
    in.CompanyName = n.Firma;
    in.Email = mail;
    in.Phone = trim(c.Phone);
    in.DefaultPaymentTermsDays = 14;
    in.Currency = "EUR";
    in.Language = "de";
    in.IsActive = true;
    // The addresses follow below, from the shop's cleaned address.
    try {
      // Drawn inside the order's transaction: a failed order uses no number.
      const std::string nummer = k.Customers->NeueKundennummerTx(tx, k.Betrieb.ID, k.Betrieb.CustomerPrefix, 5);
      id = k.Customers->CreateTx(tx, nummer, in);
    } catch (const std::exception&) {
      rethrowWrapped("Kunde konnte nicht angelegt werden");
    }
  }
  // A customer found by e-mail keeps its own names and addresses, on this
  // order and on every later one through the link made now.
  if (f.art == Fund::Mapping || f.art == Fund::Keiner)
    kundenAnschriftenUebernehmen(tx, k.DB, id, f.art == Fund::Keiner, c, n);

  const std::string ext = shopKundenID(c);
  const std::string schluessel = !ext.empty() ? ext : (!mail.empty() ? "email:" + mail : std::string());
  if (schluessel.empty()) return id;
  // Only a customer this connection created is the shop's to update.
  const int darf = f.art == Fund::Keiner ? 1 : 0;
  // The row of this shop account came with the search.
  if (f.mappingNachID > 0) {
    tx.exec("UPDATE `shop_customer_mapping` SET `updates_customer` = CASE WHEN `customer_id` = ? THEN "
            "`updates_customer` ELSE ? END, `customer_id` = ?, `external_id` = ?, `external_email` = COALESCE(?, "
            "`external_email`), `last_synced_at` = ? WHERE `id` = ?",
            {id, darf, id, schluessel, leerAlsNull(mail), uhr::jetztText(), f.mappingNachID});
    return id;
  }
  // A customer found by e-mail may already be linked to this connection
  // under another key (a guest's e-mail, another account): that link stays
  // as it is, with its right to update or without it, and is only marked
  // as seen. A customer created just now has no row yet.
  int64_t m = 0;
  if (f.art != Fund::Keiner) {
    m = f.mappingNachMail;
    if (m == 0)
      if (auto r = tx.queryOpt("SELECT `id` FROM `shop_customer_mapping` WHERE `shop_connection_id` = ? AND "
                               "`customer_id` = ?",
                               {verbindung, id}))
        m = r->get<int64_t>(0);
  }
  if (m == 0)
    tx.exec("INSERT INTO `shop_customer_mapping` (`shop_connection_id`, `customer_id`, `external_id`, "
            "`external_email`, `last_synced_at`, `updates_customer`) VALUES (?, ?, ?, ?, ?, ?)",
            {verbindung, id, schluessel, leerAlsNull(mail), uhr::jetztText(), darf});
  else
    tx.exec("UPDATE `shop_customer_mapping` SET `last_synced_at` = ? WHERE `id` = ?", {uhr::jetztText(), m});
  return id;
}

std::string ohneLeerraum(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

int64_t importShopSepaMandate(db::Tx& tx, int64_t kunde, int64_t betrieb, const std::string& key, const Order& o,
                              std::string& hinweis) {
  if (key != "direct_debit") return 0;
  const std::string iban = toUpper(ohneLeerraum(infoText(o, "iban")));
  const std::string bic = toUpper(ohneLeerraum(infoText(o, "bic")));
  const std::string inhaber = infoText(o, "account_holder");
  if (iban.empty() || inhaber.empty()) return 0;
  const std::string d = trim(o.OrderDate);
  const std::string datum = d.empty() ? uhr::heuteISO() : d.substr(0, std::min<size_t>(10, d.size()));
  std::string ref = mandatsReferenz(o);
  if (ref.empty()) ref = "KD-" + std::to_string(kunde) + "-" + replaceAll(uhr::heuteISO(), "-", "");
  std::optional<db::Row> alt;
  try {
    alt = tx.queryOpt("SELECT `id`, `mandate_reference` FROM `customer_sepa_mandates` WHERE `customer_id` = ? AND "
                      "`betrieb_id` = ? AND `iban` = ? AND `status` = 'active' ORDER BY `id` DESC LIMIT 1",
                      {kunde, betrieb, iban});
  } catch (const std::exception&) {
    rethrowWrapped("SEPA-Mandat konnte nicht geprüft werden");
  }
  if (alt) {
    // A signed mandate keeps its reference and date; only the bank data
    // of the same account may be refreshed.
    const int64_t id = alt->get<int64_t>(0);
    try {
      tx.exec("UPDATE `customer_sepa_mandates` SET `bic` = COALESCE(?, `bic`), `account_holder` = ? WHERE `id` = ?",
              {leerAlsNull(bic), inhaber, id});
    } catch (const std::exception&) {
      rethrowWrapped("SEPA-Mandat konnte nicht aktualisiert werden");
    }
    if (alt->get<std::string>(1) != ref)
      hinweis = "SEPA-Mandat " + alt->get<std::string>(1) + " bleibt bestehen (Shop meldet Referenz " + ref + ").";
    return id;
  }
  int64_t id = 0;
  try {
    id = tx.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
                 "`bic`, `account_holder`, `sign_date`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?, 'active')",
                 {kunde, betrieb, ref, iban, leerAlsNull(bic), inhaber, datum})
             .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("SEPA-Mandat konnte nicht angelegt werden");
  }
  if (id <= 0) throw Error("SEPA-Mandats-ID konnte nicht ermittelt werden: keine neue Kennung");
  return id;
}

bool isBrokenDraft(db::Session& s, int64_t dokument) {
  std::optional<db::Row> d;
  try {
    d = s.queryOpt("SELECT `status`, `is_locked`, `total_gross`, `paid_amount` FROM `documents` WHERE `id` = ?",
                   {dokument});
  } catch (const std::exception&) {
    rethrowWrapped("Beleg " + std::to_string(dokument) + " der Shop-Bestellung konnte nicht gelesen werden");
  }
  if (!d) return true;
  int64_t zeilen = 0, perioden = 0, anhaenge = 0;
  try {
    const auto r = s.queryRow("SELECT (SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?), (SELECT "
                              "COUNT(*) FROM `subscription_invoice_items` WHERE `document_id` = ?), (SELECT COUNT(*) "
                              "FROM `document_attachments` WHERE `document_id` = ?)",
                              {dokument, dokument, dokument});
    zeilen = r.get<int64_t>(0);
    perioden = r.get<int64_t>(1);
    anhaenge = r.get<int64_t>(2);
  } catch (const std::exception&) {
    rethrowWrapped("Positionen des Belegs " + std::to_string(dokument) + " konnten nicht gelesen werden");
  }
  // A draft that bills subscription periods is kept even at no amount (a
  // free subscription): made again, its periods would stay billed on a
  // draft that is gone, and the next ones be billed instead. One that holds
  // attachments is the user's work, and deleted here its files would stay
  // behind without a row.
  if (perioden > 0 || anhaenge > 0) return false;
  return d->get<std::string>(0) == "draft" && !d->get<bool>(1) && (zeilen == 0 || d->get<double>(2) <= 0) &&
         std::fabs(d->get<double>(3)) < 0.005;
}

// ---- lines -----------------------------------------------------------------

bool istVersandkosten(const std::string& name, const std::string& sku) {
  const std::string s = toUpper(trim(sku));
  const std::string n = toLower(trim(name));
  return s.find("OT_SHIPPING") != std::string::npos || s == "SHIPPING" || s == "VERSAND" ||
         n.find("versandkost") != std::string::npos || n.find("shipping cost") != std::string::npos;
}

bool istNebenkosten(const std::string& name) {
  const std::string n = toLower(trim(name));
  for (const char* w : {"nachnahme", "bearbeitungsgeb", "zahlungsart", "mindermenge", "rabatt", "gutschein"})
    if (n.find(w) != std::string::npos) return true;
  return false;
}

double hauptleistungsSatz(const std::vector<OrderItem>& zeilen) {
  std::map<double, double> summe;
  for (const auto& z : zeilen) {
    if (istVersandkosten(z.Name, z.SKU) || istNebenkosten(z.Name)) continue;
    const double wert = z.LineNet > 0 ? z.LineNet : z.UnitPriceNet * z.Qty;
    if (wert <= 0) continue;
    summe[RoundN(z.TaxRate, 2)] += wert;
  }
  double best = -1, max = 0;
  for (const auto& [satz, s] : summe)
    if (s > max) max = s, best = satz;
  return best;
}


double systemSteuersatz(const std::vector<double>& saetze, double satz) {
  double best = satz, abstand = 0.01 + 1e-9;
  for (double r : saetze) {
    const double d = std::fabs(r - satz);
    if (d <= abstand) abstand = d, best = r;
  }
  return best;
}


std::string variantenText(const std::vector<OrderItemAttribute>& attrs) {
  std::vector<std::string> teile;
  std::set<std::string> gesehen;
  for (const auto& a : attrs) {
    const std::string wert = collapseSpace(trim(a.Value));
    if (wert.empty()) continue;
    const std::string name = collapseSpace(trim(a.Name));
    const std::string t = name.empty() ? wert : name + ": " + wert;
    if (!gesehen.insert(toLower(t)).second) continue;
    teile.push_back(t);
  }
  return join(teile, ", ");
}

// A description that a shop ends with its variant list ("Hemd – Farbe: Rot")
// loses that list, which the variant text shows anyway.
std::string ohneVariantenAnhang(const std::string& text, const std::vector<OrderItemAttribute>& attrs) {
  if (attrs.empty()) return text;
  std::vector<std::string> teile;
  for (const auto& a : attrs) teile.push_back(a.Name + ": " + a.Value);
  const std::string anhang = join(teile, ", ");
  const std::string t = trim(text);
  if (t == anhang) return {};
  if (endsWith(t, " – " + anhang)) return trim(t.substr(0, t.size() - anhang.size() - std::string(" – ").size()));
  return text;
}

// What the lines of one order need of their articles, read in two
// statements for the whole order instead of several for each line.
struct Artikeldaten {
  std::string NameSuffix;
  int64_t Geschwister = 0;  // variants of the article
  bool MitArtikel = false;  // the variant's article row exists
  std::string Beschreibung, Kurzbeschreibung;
  double Satz = -1;  // the article's VAT rate, -1 when it has none
};

struct Bestellartikel {
  std::vector<int64_t> Variante;  // per line, 0 for none
  std::map<int64_t, Artikeldaten> Daten;

  int64_t variante(size_t zeile) const { return zeile < Variante.size() ? Variante[zeile] : 0; }
  const Artikeldaten* daten(int64_t variante) const {
    auto it = Daten.find(variante);
    return it == Daten.end() ? nullptr : &it->second;
  }
};

// Bounded statements however long an order is.
constexpr size_t kZeilenJeAbfrage = 50;

// The variants found already (with the order's first read) are taken as
// they are.
Bestellartikel bestellartikelLesen(db::Session& s, int64_t verbindung, const std::vector<OrderItem>& zeilen,
                                   const std::vector<int64_t>* gefunden) {
  Bestellartikel a;
  a.Variante = gefunden ? *gefunden : resolveVariantIDs(s, verbindung, zeilen);
  std::vector<int64_t> ids;
  for (int64_t v : a.Variante)
    if (v > 0 && std::find(ids.begin(), ids.end(), v) == ids.end()) ids.push_back(v);
  for (size_t von = 0; von < ids.size(); von += kZeilenJeAbfrage) {
    const size_t bis = std::min(ids.size(), von + kZeilenJeAbfrage);
    std::string sql =
        "SELECT v.`id`, v.`name_suffix`, (SELECT COUNT(*) FROM `product_variants` w WHERE w.`product_id` = "
        "v.`product_id`), p.`id`, p.`description`, p.`short_description`, t.`rate`, p.`tax_rate` FROM "
        "`product_variants` v LEFT JOIN `products` p ON p.`id` = v.`product_id` LEFT JOIN `tax_rates` t ON t.`id` = "
        "p.`tax_rate_id` WHERE v.`id` IN (";
    const db::Params p(ids.begin() + von, ids.begin() + bis);
    sql += db::platzhalter(p.size());
    for (const auto& r : s.query(sql + ")", p)) {
      Artikeldaten& d = a.Daten[r.get<int64_t>(0)];
      d.NameSuffix = r.get<std::string>(1);
      d.Geschwister = r.get<int64_t>(2);
      d.MitArtikel = !r.at(3).isNull();
      d.Beschreibung = r.get<std::string>(4);
      d.Kurzbeschreibung = r.get<std::string>(5);
      if (!r.at(6).isNull()) d.Satz = r.get<double>(6);
      else if (!r.at(7).isNull()) d.Satz = r.get<double>(7);
    }
  }
  return a;
}

std::string stammVariantenText(const Bestellartikel& a, int64_t variante) {
  const Artikeldaten* d = a.daten(variante);
  if (!d || d->Geschwister <= 1) return {};
  return collapseSpace(trim(d->NameSuffix));
}

std::string kurzbeschreibungMitVariante(const std::string& variante, const std::string& variantSKU,
                                        const std::string& sku, const std::string& kurz) {
  std::string erst = trim(variante);
  const std::string vs = trim(variantSKU);
  if (!vs.empty() && !equalFold(vs, trim(sku))) erst += (erst.empty() ? "" : " · ") + std::string("Art.-Nr. ") + vs;
  const std::string k = trim(kurz);
  if (erst.empty()) return k;
  if (!k.empty() && k.find(erst) == std::string::npos) erst += "\n" + k;
  return erst;
}

std::vector<double> aktiveSystemSaetze(db::Session& s) {
  std::vector<double> out;
  try {
    for (const auto& r : s.query("SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 ORDER BY `sort`, `id`"))
      out.push_back(r.get<double>(0));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Shop-Import: Steuersätze nicht lesbar: ") + e.what());
    out.clear();
  }
  return out;
}

double artikelSteuersatz(const Bestellartikel& a, int64_t variante) {
  const Artikeldaten* d = a.daten(variante);
  return d && d->MitArtikel ? d->Satz : -1;
}

void bruttoAusBetraegen(OrderItem& p, double satz) {
  const double menge = p.Qty > 0 ? p.Qty : 1;
  double brutto = p.LineGross;
  if (brutto == 0) brutto = RoundN(p.UnitPriceGross * menge, 2);
  if (brutto == 0) brutto = RoundN(p.LineNet + p.LineTax, 2);
  const double netto = RoundN(brutto / (1 + satz / 100), 4);
  p.TaxRate = satz;
  p.LineGross = brutto;
  p.LineNet = netto;
  p.LineTax = RoundN(brutto - netto, 4);
  p.UnitPriceGross = RoundN(brutto / menge, 4);
  p.UnitPriceNet = RoundN(netto / menge, 4);
}

}  // namespace

namespace {

// One column per line [von, bis), each starting with ", ": in this order
// the connection's mapping of the variant id, the variant with the SKU, the
// article with the SKU; NULL for a line without either key. Whether any
// line has a key.
bool variantenSpalten(int64_t verbindung, const std::vector<OrderItem>& zeilen, size_t von, size_t bis,
                      std::string& sql, db::Params& p) {
  bool gesucht = false;
  for (size_t i = von; i < bis; ++i) {
    const std::string ext = verbindung > 0 ? trim(zeilen[i].VariantExternalID) : std::string();
    const std::string sku = trim(zeilen[i].SKU);
    std::vector<std::string> teile;
    if (!ext.empty()) {
      teile.push_back("(SELECT m.`variant_id` FROM `shop_product_mapping` m JOIN `product_variants` v ON v.`id` = "
                      "m.`variant_id` WHERE m.`shop_connection_id` = ? AND m.`external_id` = ? ORDER BY m.`id` "
                      "LIMIT 1)");
      p.insert(p.end(), {verbindung, ext});
    }
    if (!sku.empty()) {
      teile.push_back("(SELECT `id` FROM `product_variants` WHERE `sku` = ? ORDER BY `id` LIMIT 1)");
      teile.push_back("(SELECT v.`id` FROM `products` p JOIN `product_variants` v ON v.`product_id` = p.`id` WHERE "
                      "p.`sku` = ? ORDER BY v.`is_default` DESC, v.`id` LIMIT 1)");
      p.insert(p.end(), {sku, sku});
    }
    gesucht = gesucht || !teile.empty();
    sql += teile.empty() ? ", NULL" : ", COALESCE(" + join(teile, ", ") + ", NULL)";
  }
  return gesucht;
}

void variantenAus(const db::Row& r, size_t ab, size_t von, size_t bis, std::vector<int64_t>& out) {
  for (size_t i = von; i < bis; ++i)
    if (!r.at(ab + i - von).isNull()) out[i] = r.get<int64_t>(ab + i - von);
}

}  // namespace

std::vector<int64_t> resolveVariantIDs(db::Session& s, int64_t verbindung, const std::vector<OrderItem>& zeilen) {
  std::vector<int64_t> out(zeilen.size(), 0);
  for (size_t von = 0; von < zeilen.size(); von += kZeilenJeAbfrage) {
    const size_t bis = std::min(zeilen.size(), von + kZeilenJeAbfrage);
    std::string sql;
    db::Params p;
    if (!variantenSpalten(verbindung, zeilen, von, bis, sql, p)) continue;
    variantenAus(s.queryRow("SELECT " + sql.substr(2), p), 0, von, bis, out);
  }
  return out;
}

int64_t resolveVariantIDForItem(db::Session& s, int64_t verbindung, const OrderItem& z) {
  return resolveVariantIDs(s, verbindung, {z}).front();
}

std::vector<std::string> aboArtikelnummern(db::Session& s, int64_t verbindung, const OrderItem& z) {
  std::vector<std::string> out;
  auto dazu = [&](const std::string& x) {
    const std::string t = trim(x);
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  dazu(z.VariantSKU);
  dazu(z.SKU);
  if (const int64_t v = resolveVariantIDForItem(s, verbindung, z); v > 0)
    if (auto r = s.queryOpt("SELECT v.`sku`, p.`sku` FROM `product_variants` v JOIN `products` p ON p.`id` = "
                            "v.`product_id` WHERE v.`id` = ?",
                            {v})) {
      dazu(r->get<std::string>(0));
      dazu(r->get<std::string>(1));
    }
  return out;
}

double regelsteuersatz(db::Session& s) {
  try {
    for (const char* sql :
         {"SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `rate_key` = 'standard' ORDER BY CASE WHEN "
          "`country` = 'DE' THEN 0 ELSE 1 END, `sort`, `id` LIMIT 1",
          "SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `is_default` = 1 ORDER BY `sort`, `id` LIMIT 1",
          "SELECT MAX(`rate`) FROM `tax_rates` WHERE `is_active` = 1"})
      if (auto r = s.queryOpt(sql); r && !r->at(0).isNull() && r->get<double>(0) > 0) return r->get<double>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Shop-Import: Regelsteuersatz nicht lesbar: ") + e.what());
  }
  return 19.0;
}

std::pair<bool, double> passenderSatz(const std::vector<double>& saetze, double s, double n, double t, double q) {
  if (saetze.empty()) return {false, RoundN(s, 2)};
  if (std::fabs(n) >= 0.01) {
    const double toleranz = 0.005 * std::max(1.0, std::fabs(q)) + 0.015 + 0.0005 * std::fabs(n);
    bool gefunden = false;
    double best = 0, bestScore = 0;
    for (double r : saetze) {
      const double abw = std::fabs(n * r / 100 - t);
      if (abw > toleranz) continue;
      const double score = abw + std::fabs(r - s) / 1000;
      if (!gefunden || score < bestScore) gefunden = true, best = r, bestScore = score;
    }
    if (gefunden) return {true, best};
  }
  bool gefunden = false;
  double best = 0, abstand = 0;
  for (double r : saetze) {
    const double d = std::fabs(r - s);
    if (d > 0.01 + 1e-12) continue;
    if (!gefunden || d <= abstand) gefunden = true, best = r, abstand = d;
  }
  if (gefunden) return {true, best};
  return {false, RoundN(s, 2)};
}

namespace {

double versandSatzDerBestellung(const Bestellartikel& artikel, const std::vector<OrderItem>& zeilen) {
  const double h = hauptleistungsSatz(zeilen);
  if (h >= 0) return h;
  std::map<double, double> anzahl;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    const auto& z = zeilen[i];
    if (istVersandkosten(z.Name, z.SKU) || istNebenkosten(z.Name)) continue;
    double satz = RoundN(z.TaxRate, 2);
    if (satz <= 0) {
      const double a = artikelSteuersatz(artikel, artikel.variante(i));
      if (a > 0) satz = RoundN(a, 2);
    }
    anzahl[satz] += z.Qty > 0 ? z.Qty : 1;
  }
  double best = -1, max = -1;
  for (const auto& [satz, n] : anzahl)
    if (n > max || (n == max && satz > best)) max = n, best = satz;
  return best;
}

std::vector<OrderItem> positionenSteuerZuordnen(db::Session& s, const std::vector<double>& saetze,
                                                const Bestellartikel& artikel, const std::string& scheme,
                                                const Order& o) {
  std::vector<OrderItem> zeilen = o.Items;
  const bool ohneUSt = scheme == "small_business" || scheme == "reverse_charge" || !lieferlandEU(o);
  double regel = -1;
  auto standard = [&] {
    if (regel < 0) regel = regelsteuersatz(s);
    return regel;
  };
  std::vector<size_t> spaeter;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    auto& z = zeilen[i];
    if (!z.TaxUnknown) {
      z.TaxRate = passenderSatz(saetze, z.TaxRate, z.LineNet, z.LineTax, z.Qty).second;
      continue;
    }
    if (istVersandkosten(z.Name, z.SKU) || istNebenkosten(z.Name)) {
      spaeter.push_back(i);
      continue;
    }
    z.TaxUnknown = false;
    if (ohneUSt) {
      z.TaxRate = 0;
      continue;
    }
    double satz = artikelSteuersatz(artikel, artikel.variante(i));
    if (satz < 0) satz = standard();
    bruttoAusBetraegen(z, satz);
  }
  const double versand = versandSatzDerBestellung(artikel, zeilen);
  for (size_t i : spaeter) {
    auto& z = zeilen[i];
    z.TaxUnknown = false;
    if (ohneUSt) {
      z.TaxRate = 0;
      continue;
    }
    bruttoAusBetraegen(z, versand >= 0 ? versand : standard());
  }
  return zeilen;
}

struct BruttoZeile {
  int64_t id;
  double brutto, satz, menge;
};

// The nets that bring a draft of the given gross to the order's total,
// and whether its totals then follow the gross prices. The buyer paid the
// shop's total: when the lines' gross amounts add up to it and only the
// rounding of our totals misses it, every line's net is re-derived from its
// gross; if the totals from those nets still miss it (a sum of gross prices
// such as 3 × 9,99 that no net in cents reaches at the rate), the draft is
// priced in gross amounts, as the shop computed it. None when the draft
// already fits or the difference is more than rounding.
struct Angleichung {
  std::vector<double> Netto;
  bool AusBrutto = false;
};

std::optional<Angleichung> angeglicheneNetto(const std::vector<BruttoZeile>& zeilen, double brutto,
                                             double bestellwert) {
  if (bestellwert <= 0 || zeilen.empty() || std::fabs(brutto - bestellwert) < 0.005) return std::nullopt;
  Angleichung a;
  std::vector<double> saetze;
  for (const auto& z : zeilen) {
    a.Netto.push_back(RoundN(z.brutto / (z.satz / 100 + 1), 4));
    saetze.push_back(z.satz);
  }
  if (std::fabs(betriebe::BelegBrutto(a.Netto, saetze) - bestellwert) < 0.005) return a;
  a.AusBrutto = true;
  if (std::fabs(betriebe::BelegBrutto(a.Netto, saetze, true) - bestellwert) < 0.005) return a;
  return std::nullopt;
}

void bruttoAngleichen(db::Tx& tx, const betriebe::DocumentRepository& repo, int64_t dok,
                      const std::vector<BruttoZeile>& zeilen, double bestellwert) {
  if (bestellwert <= 0 || zeilen.empty()) return;
  auto r = tx.queryRow("SELECT `total_gross`, (SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?) FROM "
                       "`documents` WHERE `id` = ?",
                       {dok, dok});
  if (r.get<int64_t>(1) != int64_t(zeilen.size())) return;
  const auto angeglichen = angeglicheneNetto(zeilen, r.get<double>(0), bestellwert);
  if (!angeglichen) return;
  const std::vector<double>& netto = angeglichen->Netto;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    const double m = zeilen[i].menge == 0 ? 1 : zeilen[i].menge;
    tx.exec("UPDATE `document_items` SET `line_net` = ?, `unit_price_net` = ? WHERE `id` = ?",
            {netto[i], RoundN(netto[i] / m, 4), zeilen[i].id});
  }
  if (angeglichen->AusBrutto) tx.exec("UPDATE `documents` SET `totals_from_gross` = 1 WHERE `id` = ?", {dok});
  repo.mitTx(tx).recalcTotals(dok);
}

std::string tagPlus(const std::string& datum, int64_t tage) {
  int y, m, d;
  if (datum.size() != 10 || std::sscanf(datum.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return datum;
  std::chrono::sys_days t = std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(unsigned(m)),
                                                        std::chrono::day(unsigned(d))};
  return uhr::isoDatum(std::chrono::year_month_day{t + std::chrono::days(tage)});
}

std::string belegDatum(const std::string& s) {
  const std::string t = trim(s);
  if (t.empty()) return uhr::heuteISO();
  if (t.size() < 10) return t;
  return t.substr(0, 10);
}

// The settings a draft follows, read in one statement: the business's
// tax scheme, whether the connection copies line descriptions, whether the
// business sells subscriptions at all.
struct Entwurfsvorgaben {
  std::string Steuerschema;  // of the business, empty when unset
  bool Beschreibung = true;
  bool AboArtikel = false;
  std::string Entwurfsnummer;  // a draft number drawn beforehand, empty when another draft holds it
};

// Descriptions are copied unless the connection turned them off.
bool positionsbeschreibungAktiv(int64_t verbindung, const db::Value& schalter) {
  return verbindung < 1 || schalter.isNull() || schalter.asInt() != 0;
}

// The settings as four columns of a read, each starting with ", ".
constexpr size_t kVorgabenSpalten = 4;

std::string vorgabenSpalten(int64_t betrieb, int64_t verbindung, const std::string& nummer, db::Params& p) {
  p.insert(p.end(), {betrieb, verbindung, betrieb, betrieb, nummer});
  return ", (SELECT `tax_scheme` FROM `betriebe` WHERE `id` = ?), (SELECT `item_description_enabled` FROM "
         "`shop_connections` WHERE `id` = ?), (SELECT 1 FROM `subscription_products` WHERE `betrieb_id` = ? AND "
         "`is_active` = 1 LIMIT 1), (SELECT 1 FROM `documents` WHERE `betrieb_id` = ? AND `document_type` = "
         "'invoice' AND `document_number` = ?)";
}

Entwurfsvorgaben vorgabenAus(const db::Row& r, size_t ab, int64_t verbindung, const std::string& nummer) {
  Entwurfsvorgaben v;
  if (r.at(ab + 3).isNull()) v.Entwurfsnummer = nummer;
  v.Steuerschema = r.get<std::string>(ab);
  v.Beschreibung = positionsbeschreibungAktiv(verbindung, r.at(ab + 1));
  v.AboArtikel = !r.at(ab + 2).isNull();
  return v;
}

Entwurfsvorgaben entwurfsvorgabenLesen(db::Session& s, int64_t betrieb, int64_t verbindung) {
  const std::string nummer = shopDraftDocumentNumber();
  db::Params p;
  const std::string sql = vorgabenSpalten(betrieb, verbindung, nummer, p);
  return vorgabenAus(s.queryRow("SELECT " + sql.substr(2), p), 0, verbindung, nummer);
}

// What the draft of a shop order needs that was read with the order.
struct Vorgelesen {
  Entwurfsvorgaben Vorgaben;
  std::optional<std::vector<double>> Saetze;     // the active VAT rates, when read
  std::optional<std::vector<int64_t>> Varianten;  // per line, when read
};

std::string steuerSchema(const std::string& betriebsSchema, const db::Row& kunde) {
  const std::string scheme = betriebsSchema.empty() ? "standard" : betriebsSchema;
  if (scheme == "small_business") return scheme;
  if (!kunde.at("reverse_charge_13b").isNull() && kunde.get<int64_t>("reverse_charge_13b") == 1)
    return "reverse_charge";
  return scheme == "reverse_charge" ? scheme : "standard";
}

// Drawn inside the transaction: a number that another draft of the same
// minute already holds is drawn again, so two drafts never clash.
std::string freieEntwurfsnummer(db::Tx& tx, int64_t betrieb) {
  for (int i = 0; i < 50; ++i) {
    std::string n = shopDraftDocumentNumber();
    if (!tx.queryOpt("SELECT 1 FROM `documents` WHERE `betrieb_id` = ? AND `document_type` = 'invoice' AND "
                     "`document_number` = ?",
                     {betrieb, n}))
      return n;
  }
  throw Error("Rechnungsentwurf konnte nicht erzeugt werden: keine freie Entwurfsnummer");
}

// One line of a shop draft as it is stored.
struct Entwurfszeile {
  int64_t Position, Variante;
  std::string SKU, Name, Beschreibung, Kurz;
  double Menge;
  std::string Einheit;
  double EinzelNetto, EinzelBrutto, Satz, Netto, Steuer, Brutto;
};

// Writes the lines with one statement per 50; gives the id of the last.
int64_t entwurfszeilenSchreiben(db::Tx& tx, int64_t dok, const std::vector<Entwurfszeile>& zeilen) {
  int64_t letzte = 0;
  for (size_t von = 0; von < zeilen.size(); von += kZeilenJeAbfrage) {
    const size_t bis = std::min(zeilen.size(), von + kZeilenJeAbfrage);
    std::string sql =
        "INSERT INTO `document_items` (`document_id`, `position`, `variant_id`, `sku`, `name`, `description`, "
        "`short_description`, `quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, `discount_pct`, "
        "`discount_amount`, `tax_rate`, `tax_category`, `line_net`, `line_tax`, `line_gross`) VALUES ";
    db::Params p;
    for (size_t i = von; i < bis; ++i) {
      const Entwurfszeile& z = zeilen[i];
      sql += i == von ? "" : ", ";
      sql += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?)";
      for (db::Value v : {db::Value(dok), db::Value(z.Position),
                          z.Variante > 0 ? db::Value(z.Variante) : db::Value(), leerAlsNull(z.SKU),
                          db::Value(z.Name), leerAlsNull(z.Beschreibung), leerAlsNull(z.Kurz), db::Value(z.Menge),
                          db::Value(z.Einheit), db::Value(z.EinzelNetto), db::Value(z.EinzelBrutto),
                          db::Value(z.Satz), db::Value(z.Satz > 0 ? "S" : "Z"), db::Value(z.Netto),
                          db::Value(z.Steuer), db::Value(z.Brutto)})
        p.push_back(std::move(v));
    }
    letzte = tx.exec(sql, p).lastInsertId;
  }
  return letzte;
}

// The documents' totals rule applied to lines not yet written: the VAT of
// each rate distributed onto its lines, the nets aligned to the order's
// total where the lines' gross amounts give it, as the stored draft would
// be recalculated.
betriebe::Belegsummen summenSetzen(std::vector<Entwurfszeile>& zeilen, const std::vector<BruttoZeile>& brutto,
                                   double bestellwert, bool& ausBrutto) {
  std::vector<betriebe::DocumentItem> items(zeilen.size());
  for (size_t i = 0; i < zeilen.size(); ++i) {
    items[i].LineNet = zeilen[i].Netto;
    items[i].TaxRate = zeilen[i].Satz;
  }
  ausBrutto = false;
  betriebe::steuerVerteilen(items);
  betriebe::Belegsummen s = betriebe::belegsummenBerechnen(items);
  if (const auto a = angeglicheneNetto(brutto, s.Brutto, bestellwert)) {
    for (size_t i = 0; i < zeilen.size(); ++i) {
      const double m = brutto[i].menge == 0 ? 1 : brutto[i].menge;
      zeilen[i].Netto = items[i].LineNet = a->Netto[i];
      zeilen[i].EinzelNetto = RoundN(a->Netto[i] / m, 4);
    }
    ausBrutto = a->AusBrutto;
    betriebe::steuerVerteilen(items, ausBrutto);
    s = betriebe::belegsummenBerechnen(items, ausBrutto);
  }
  for (size_t i = 0; i < zeilen.size(); ++i) {
    zeilen[i].Steuer = items[i].LineTax;
    zeilen[i].Brutto = items[i].LineGross;
  }
  return s;
}

}  // namespace

std::string bestellSchluessel(const Order& o) {
  std::string k = trim(o.ExternalID);
  if (k.empty() || k == "0") k = trim(o.ExternalNumber);
  return k == "0" ? std::string() : k;
}

std::string decodeShopText(const std::string& s) {
  if (s.empty() || s.find('&') == std::string::npos) return s;
  std::string t = s;
  for (int i = 0; i < 3 && t.find('&') != std::string::npos; ++i) {
    std::string n = referenzenAufloesen(t);
    if (n == t) break;
    t = std::move(n);
  }
  t = replaceAll(std::move(t), "\xC2\xA0", " ");
  std::string out;
  bool blank = false;
  for (char c : t) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return trim(out);
}

std::string normalizeOrderDate(const std::string& s) {
  const std::string t = trim(s);
  if (t.empty()) return uhr::jetztText();
  int y, mo, d, h = 0, mi = 0, se = 0;
  char sep = 0;
  if (t.size() >= 19 && std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &se) == 7 &&
      (sep == 'T' || sep == ' ')) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, se);
    return buf;
  }
  if (t.size() == 10 && std::sscanf(t.c_str(), "%4d-%2d-%2d", &y, &mo, &d) == 3) return t + " 00:00:00";
  return t;
}

std::optional<std::string> bestelldatumLesen(const std::string& s) {
  const std::string t = trim(s);
  if (t.empty()) return uhr::jetztText();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, n = 0;
  char sep = 0;
  bool gelesen = false;
  if (t.size() >= 19 && std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &se, &n) == 7 &&
      n == 19 && (sep == 'T' || sep == ' '))
    gelesen = true;
  else if (t.size() == 10 && std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 && n == 10)
    gelesen = true;
  if (!gelesen || y < 1900 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 ||
      se < 0)
    return std::nullopt;
  const std::chrono::year_month_day tag{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                        std::chrono::day(unsigned(d))};
  if (!tag.ok()) return std::nullopt;
  return normalizeOrderDate(t);
}

bool zeilensummeWiderspricht(double menge, double stueck, double summe) {
  if (menge <= 0 || stueck == 0 || summe == 0) return false;
  const double soll = menge * stueck;
  return std::fabs(summe - soll) > std::max(0.02, std::fabs(soll) * 0.001);
}

namespace {
// A line's gross as the shop states it, else as its prices give it.
double zeilenBrutto(const OrderItem& z) {
  if (z.LineGross != 0) return z.LineGross;
  const double menge = z.Qty > 0 ? z.Qty : 1;
  if (z.UnitPriceGross != 0) return menge * z.UnitPriceGross;
  const double netto = z.LineNet != 0 ? z.LineNet : menge * z.UnitPriceNet;
  if (netto == 0) return 0;
  return z.LineTax != 0 ? netto + z.LineTax : netto * (1 + z.TaxRate / 100);
}
}  // namespace

std::string bestellwerteNachRegeln(const Order& o) {
  const Bestellfelder& f = BestellFelder();
  std::string ort;
  try {
    for (const auto& t : f.bestellung)
      schema::WertPruefen(t.tabelle, t.spalte, aufbereitet(o.*(t.feld), t.form), fmtde::Zahlquelle::Austausch,
                          t.label);
    for (const auto& z : f.bestellzahlen) schema::ZahlPruefen(z.tabelle, z.spalte, o.*(z.feld), z.label);
    ort = "Kunde";
    for (const auto& t : f.kunde)
      schema::WertPruefen(t.tabelle, t.spalte, aufbereitet(o.Customer.*(t.feld), t.form),
                          fmtde::Zahlquelle::Austausch, t.label);
    // the addresses as the address check hands them on to be stored
    const std::pair<const Address*, const char*> anschriften[] = {{&o.Customer.Addresses.Billing, "Rechnungsanschrift"},
                                                                  {&o.Customer.Addresses.Shipping, "Lieferanschrift"}};
    for (const auto& [roh, name] : anschriften) {
      if (!anschriftVorhanden(*roh)) continue;
      ort = name;
      const Address a = anschriftBereinigen("", *roh).first;
      for (const auto& t : f.anschrift)
        schema::WertPruefen(t.tabelle, t.spalte, aufbereitet(a.*(t.feld), t.form), fmtde::Zahlquelle::Austausch,
                            t.label);
    }
    for (size_t i = 0; i < o.Items.size(); ++i) {
      const OrderItem& z = o.Items[i];
      const std::string name = trim(z.Name).empty() ? trim(z.SKU) : trim(z.Name);
      ort = "Position " + std::to_string(i + 1) + (name.empty() ? "" : " („" + excerpt(name, 60) + "“)");
      for (const auto& t : f.position)
        schema::WertPruefen(t.tabelle, t.spalte, aufbereitet(z.*(t.feld), t.form), fmtde::Zahlquelle::Austausch,
                            t.label);
      for (const auto& n : f.positionszahlen) schema::ZahlPruefen(n.tabelle, n.spalte, z.*(n.feld), n.label);
    }
    if (normalizeShopPaymentMethod(o) == "direct_debit") {
      ort = "Lastschrift";
      for (const auto& a : f.lastschrift) {
        std::string w = infoText(o, std::string(a.schluessel));
        if (a.schluessel != "account_holder") w = toUpper(ohneLeerraum(w));
        schema::WertPruefen(a.tabelle, a.spalte, w, fmtde::Zahlquelle::Austausch, a.label);
      }
    }
  } catch (const schema::WertFehler& e) {
    return ort.empty() ? std::string(e.what()) : ort + ", " + e.what();
  }
  return "";
}

std::string bestellungPruefen(const Order& o) {
  // every value the import stores, by the rule of its column, before
  // anything of the order is written
  if (std::string grund = bestellwerteNachRegeln(o); !grund.empty()) return grund;
  if (!bestelldatumLesen(o.OrderDate))
    return "Bestelldatum „" + trim(o.OrderDate) + "“ ist kein gültiges Datum";
  for (size_t i = 0; i < o.Items.size(); ++i) {
    const OrderItem& z = o.Items[i];
    const std::string name = trim(z.Name).empty() ? trim(z.SKU) : trim(z.Name);
    const std::string zeile = "Position " + std::to_string(i + 1) + (name.empty() ? "" : " („" + name + "“)");
    if (!std::isfinite(z.Qty) || !std::isfinite(z.LineNet) || !std::isfinite(z.LineGross) ||
        !std::isfinite(z.UnitPriceNet) || !std::isfinite(z.UnitPriceGross))
      return zeile + ": Betrag oder Menge ist keine Zahl";
    // Named with the quantity the shop sent: no quantity of one is assumed
    // in its place.
    if (z.Qty < 0)
      return zeile + ": Menge " + fmtde::Qty(z.Qty) +
             " – eine negative Menge bestellt nichts; eine Rücknahme wird als Gutschrift zur Rechnung angelegt";
    if (z.Qty <= 0) continue;
    // A line total that the quantity and its unit price cannot give (beyond
    // the rounding of the shop's unit price) is not guessed at.
    auto widerspricht = [&](double stueck, double summe) { return zeilensummeWiderspricht(z.Qty, stueck, summe); };
    if (widerspricht(z.UnitPriceNet, z.LineNet))
      return zeile + ": Zeilensumme netto " + fmtde::Money(z.LineNet) + " passt nicht zu Menge × Preis (" +
             fmtde::Qty(z.Qty) + " × " + fmtde::Money(z.UnitPriceNet) + ")";
    if (widerspricht(z.UnitPriceGross, z.LineGross))
      return zeile + ": Zeilensumme brutto " + fmtde::Money(z.LineGross) + " passt nicht zu Menge × Preis (" +
             fmtde::Qty(z.Qty) + " × " + fmtde::Money(z.UnitPriceGross) + ")";
  }
  // A refund is no invoice: the credit note is made on the invoice it
  // refunds.
  if (o.TotalGross < -0.005)
    return "negativer Gesamtbetrag " + fmtde::Money(o.TotalGross) +
           " – eine Erstattung wird als Gutschrift zur Rechnung angelegt, nicht als Rechnung";
  // Shipping, fees and discounts come as lines of their own: together the
  // lines are what the buyer pays. A draft that would bill another amount
  // than the shop's total is not made; a shop that names no total is taken
  // by its lines.
  if (std::fabs(o.TotalGross) >= 0.005 && !o.Items.empty()) {
    double summe = 0;
    for (const OrderItem& z : o.Items) summe += zeilenBrutto(z);
    // Each line's gross may be rounded on its own where the shop rounds the
    // VAT once for the order.
    // The draft itself must then meet the total to the cent
    // (gesamtbetragPruefen); this only turns away what no rounding explains.
    const double toleranz = std::max(0.02, 0.01 * double(o.Items.size()));
    if (std::fabs(summe - o.TotalGross) > toleranz + 1e-9) return summenMeldung(summe, o.TotalGross);
  }
  return "";
}

std::string summenMeldung(double summe, double gesamt) {
  return "Summe der Positionen " + fmtde::Money(RoundN(summe, 2)) + " passt nicht zum Gesamtbetrag der Bestellung (" +
         fmtde::Money(RoundN(gesamt, 2)) + ")";
}

void gesamtbetragPruefen(double entwurf, const Order& o) {
  if (std::fabs(o.TotalGross) < 0.005 || o.Items.empty()) return;
  if (std::llround(entwurf * 100) != std::llround(o.TotalGross * 100)) throw Error(summenMeldung(entwurf, o.TotalGross));
}

std::string currencyOrEUR(const std::string& s) {
  const std::string t = toUpper(trim(s));
  return t.empty() ? "EUR" : t;
}

std::string KundenAnmerkungText(const std::string& comment) {
  std::string t = replaceAll(replaceAll(comment, "\r\n", "\n"), "\r", "\n");
  std::string ohne;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '<') {
      ohne += t[i++];
      continue;
    }
    size_t zu = t.find('>', i);
    if (zu == std::string::npos) {
      ohne += t.substr(i);
      break;
    }
    std::string tag = toLower(ohneLeerraum(t.substr(i + 1, zu - i - 1)));
    if (tag == "br" || tag == "br/") ohne += "\n";
    i = zu + 1;
  }
  ohne = referenzenAufloesen(ohne);
  std::vector<std::string> zeilen;
  bool leer = false;
  for (const auto& z : split(ohne, '\n')) {
    std::string l = trim(z);
    if (l.empty()) {
      leer = !zeilen.empty();
      continue;
    }
    if (leer) zeilen.push_back("");
    leer = false;
    zeilen.push_back(l);
  }
  std::string text = join(zeilen, "\n");
  if (text.empty()) return {};
  if (runeCount(text) > 2000) text = ersteZeichenCP(text, 1999) + "…";
  return "Ihre Anmerkung zur Bestellung:\n" + text;
}

std::string paypalHinweis(const Order& o) {
  const std::string art = toLower(trim(o.PaymentMethod + " " + infoText(o, "payment_class")));
  if (art.find("paypal") == std::string::npos) return {};
  std::vector<std::string> teile = {"Bezahlt über PayPal"};
  if (auto t = erstesNichtLeeres(o, {"payment_reference", "transaction_id", "txn_id", "paypal_transaction_id"});
      !t.empty())
    teile.push_back("Transaktion " + t);
  if (auto k = erstesNichtLeeres(o, {"paypal_email", "payer_email", "account_holder"}); !k.empty())
    teile.push_back("Konto " + k);
  return join(teile, ", ") + ".";
}

namespace {

// The terms of an order's draft with the PayPal note, which says "paid":
// only for an order the shop reports paid.
std::string mitPaypalText(std::string bedingungen, const Order& o) {
  const std::string pp = paypalHinweis(o);
  if (pp.empty() || !paypalBezahlt(o).first) return bedingungen;
  if (endsWith(bedingungen, ".")) bedingungen.pop_back();
  bedingungen = trim(bedingungen + ". " + pp);
  if (startsWith(bedingungen, ". ")) bedingungen = bedingungen.substr(2);
  return bedingungen;
}

// Whether the draft of an order paid later is still to be booked: an
// unlocked draft without any payment (else the payment stands already, or
// someone took the invoice in hand).
bool paypalNachzubuchen(db::Tx& tx, int64_t dok) {
  auto r = tx.queryOpt("SELECT (SELECT COUNT(*) FROM `payments` p WHERE p.`document_id` = d.`id`) FROM `documents` d "
                       "WHERE d.`id` = ? AND d.`status` = 'draft' AND d.`is_locked` = 0",
                       {dok});
  return r && r->get<int64_t>(0) == 0;
}

// The draft's terms gain the PayPal note before it is finalised.
void paypalTextNachtragen(db::Tx& tx, int64_t dok, const Order& o) {
  auto r = tx.queryOpt("SELECT COALESCE(`payment_terms`, '') FROM `documents` WHERE `id` = ?", {dok});
  if (!r) return;
  const std::string alt = r->get<std::string>(0);
  if (alt.find("PayPal") != std::string::npos) return;
  const std::string neu = mitPaypalText(alt, o);
  if (neu == alt) return;
  schema::WertPruefen("documents", "payment_terms", neu, fmtde::Zahlquelle::Austausch, "Zahlungsbedingungen");
  tx.exec("UPDATE `documents` SET `payment_terms` = ? WHERE `id` = ?", {neu, dok});
}

}  // namespace

std::string normalizeShopPaymentMethod(const Order& o) {
  std::vector<std::string> teile;
  for (const std::string& t : {trim(o.PaymentMethod), infoText(o, "payment_class"), infoText(o, "payment_reference")})
    if (!t.empty()) teile.push_back(t);
  const std::string text = toLower(trim(join(teile, " | ")));
  if (text.empty()) return {};
  auto irgendeins = [&](std::initializer_list<const char*> woerter) {
    for (const char* w : woerter)
      if (enthaeltWort(text, w)) return true;
    return false;
  };
  if (text.find("paypal") != std::string::npos) return "paypal";
  if (text.find("sumup") != std::string::npos) return "sumup";
  if (text.find("lastschrift") != std::string::npos || irgendeins({"direct debit", "sepa"})) return "direct_debit";
  if (irgendeins({"überweisung", "ueberweisung", "vorkasse", "moneyorder", "bank transfer"})) return "bank_transfer";
  if (irgendeins({"bar", "barzahlung", "cash"})) return "cash";
  return trim(o.PaymentMethod);
}

std::string einzeiligGekuerzt(const std::string& s, size_t max) {
  std::string t = trim(collapseSpace(s));
  if (t.empty() || max <= 3 || runeCount(t) <= max) return t;
  return trim(ersteZeichenCP(t, max - 3)) + "...";
}

std::string shopDraftDocumentNumber() {
  unsigned char b[2];
  if (RAND_bytes(b, 2) != 1) {
    const auto n = std::chrono::steady_clock::now().time_since_epoch().count();
    b[0] = static_cast<unsigned char>(n);
    b[1] = static_cast<unsigned char>(n >> 8);
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x", b[0], b[1]);
  return "E-" + uhr::zeitText(uhr::jetzt(), "%m%d%H%M") + hex;
}

std::string mandatsReferenz(const Order& o) {
  std::string ref = infoText(o, "payment_reference");
  if (ref.empty()) {
    const std::string nr = trim(o.ExternalNumber);
    ref = "SHOP-" + (nr.empty() ? trim(o.ExternalID) : nr);
  }
  std::string out;
  for (char c : toUpper(ref))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/') out += c;
  if (out.size() > 35) out.resize(35);
  return out;
}

namespace {

// A line of a subscription article becomes billed periods of the customer's
// subscription, on the order's transaction. Gives the quantity still to
// import as a plain line: all of it for no subscription article, what was
// left when the billing stopped (its reason becomes a note), else 0.
double aboZeileUebernehmen(db::Tx& tx, const ImportKontext& k, int64_t kunde, int64_t dok, const std::string& zahlart,
                           const Order& o, const OrderItem& z, bool steuerfrei, EntwurfErgebnis& ergebnis,
                           bool& ohneArtikel) {
  const double menge = z.Qty > 0 ? z.Qty : 1;
  if (k.Betrieb.ID <= 0 || !k.Invoices || istVersandkosten(z.Name, z.SKU)) return menge;
  subscriptions::ShopAboPosition p;
  p.BetriebID = k.Betrieb.ID;
  p.CustomerID = kunde;
  p.SKUs = aboArtikelnummern(tx, k.ConnectionID, z);
  p.Quantity = menge;
  const double netto = z.UnitPriceNet > 0 ? z.UnitPriceNet : (z.LineNet != 0 ? z.LineNet / menge : 0);
  const double brutto = z.UnitPriceGross > 0 ? z.UnitPriceGross : (z.LineGross != 0 ? z.LineGross / menge : 0);
  if (steuerfrei) {
    if (netto > 0 || brutto > 0) p.UnitPriceNet = RoundN(netto > 0 ? netto : brutto, 4);
  } else if (brutto > 0) {
    p.UnitPriceGross = RoundN(brutto, 4);
  } else if (netto > 0) {
    p.UnitPriceNet = RoundN(netto, 4);
  }
  p.OrderDate = belegDatum(o.OrderDate);
  p.PaymentMethod = zahlart;
  p.DocumentID = dok;
  p.UserID = k.UserID;
  p.OrderNumber = trim(o.ExternalNumber).empty() ? trim(o.ExternalID) : trim(o.ExternalNumber);
  const subscriptions::DocumentCreatorAdapter dc(*k.Invoices);
  const subscriptions::MandateResolverAdapter mr(k.DB);
  std::string fehler;
  const auto r = subscriptions::ImportShopAboPosition(tx, dc, mr, p, fehler);
  ergebnis.AbosAngelegt.insert(ergebnis.AbosAngelegt.end(), r.NeueAbos.begin(), r.NeueAbos.end());
  ergebnis.AbosVerlaengert.insert(ergebnis.AbosVerlaengert.end(), r.VerlaengerteAbos.begin(),
                                  r.VerlaengerteAbos.end());
  if (fehler.empty()) return r.Uebernommen ? 0 : menge;
  // The rest goes as an ordinary line, no longer tied to the article.
  ergebnis.Hinweise.push_back(fehler + " – als normale Rechnungsposition übernommen.");
  ohneArtikel = true;
  return r.RestMenge > 0 && r.RestMenge < menge ? r.RestMenge : menge;
}

}  // namespace

namespace {

// The order's own address as a draft's snapshot, in the columns of a stored
// address; nothing when the order has none or the stored row says the same.
std::optional<std::string> kaeuferSchnappschuss(const Address& roh, const Namen& kunde, const char* typ,
                                                const std::optional<db::Row>& gespeichert) {
  if (!anschriftVorhanden(roh)) return std::nullopt;
  const Address a = anschriftBereinigen(anzeige(adressNamen(roh, kunde)), roh).first;
  const Namen n = adressNamen(a, kunde);
  if (gespeichert) {
    auto text = [&](const char* spalte) {
      const db::Value& v = gespeichert->at(spalte);
      return v.isNull() ? std::string() : v.asString();
    };
    Address g;
    g.FirstName = text("first_name");
    g.LastName = text("last_name");
    g.Company = text("company");
    g.Street = text("street");
    g.HouseNumber = text("house_number");
    g.ZipCode = text("zip_code");
    g.City = text("city");
    g.Country = text("country");
    if (gleicheAnschrift(g, a, n)) return std::nullopt;
  }
  auto wert = [](const std::string& t) { return t.empty() ? json::value(nullptr) : json::value(t); };
  const json::object o{{"address_type", typ},
                       {"first_name", wert(n.Vorname)},
                       {"last_name", wert(n.Nachname)},
                       {"company", wert(n.Firma)},
                       {"street", trim(a.Street)},
                       {"house_number", trim(a.HouseNumber)},
                       {"zip_code", trim(a.ZipCode)},
                       {"city", trim(a.City)},
                       {"state", wert(trim(a.State))},
                       {"country", landOderDE(a.Country)},
                       {"address_addition", wert(trim(a.AdditionalInfo))},
                       // the document is addressed to these names, not to the customer's
                       {"order_buyer", true}};
  return json::serialize(o);
}

// kaeufer: the order's buyer when the customer keeps its own names and
// addresses (found by e-mail); the draft then goes to the addresses of the
// order, not to the customer's stored ones.
int64_t entwurfAnlegen(db::Tx& tx, int64_t kunde, const std::string& zahlart, int64_t mandat, const ImportKontext& k,
                       const Order& o, EntwurfErgebnis& ergebnis, const Vorgelesen* vorab,
                       const Customer* kaeufer = nullptr) {
  if (kunde < 1) return 0;
  std::optional<db::Row> kundenZeile, rechnung, liefer;
  db::Rows kundenZeilen;
  try {
    // The customer and its addresses in one read: the customer's columns,
    // a marker, the address's columns, one row per address.
    kundenZeilen = tx.query("SELECT k.*, NULL AS `kh_anschrift_ab`, a.* FROM `customers` k LEFT JOIN "
                            "`customer_addresses` a ON a.`customer_id` = k.`id` AND a.`address_type` IN ('billing', "
                            "'both', 'shipping') WHERE k.`id` = ?",
                            {kunde});
  } catch (const std::exception&) {
    rethrowWrapped("Kunde konnte nicht geladen werden");
  }
  if (kundenZeilen.empty()) return 0;
  try {
    const auto& namen = kundenZeilen.front().columns();
    const size_t trenner = std::find(namen.begin(), namen.end(), "kh_anschrift_ab") - namen.begin();
    if (trenner >= namen.size()) throw Error("Spalten von Kunde und Anschrift nicht unterscheidbar");
    const auto kundenNamen = std::make_shared<const std::vector<std::string>>(namen.begin(), namen.begin() + trenner);
    const auto adressNamen = std::make_shared<const std::vector<std::string>>(namen.begin() + trenner + 1, namen.end());
    auto teil = [](const db::Row& r, const std::shared_ptr<const std::vector<std::string>>& n, size_t ab) {
      std::vector<db::Value> werte;
      for (size_t i = 0; i < n->size(); ++i) werte.push_back(r.at(ab + i));
      return db::Row(n, std::move(werte));
    };
    kundenZeile = teil(kundenZeilen.front(), kundenNamen, 0);
    // Billing the default billing row, else the first; shipping a shipping
    // row before a shared one, default first.
    auto rang = [](const db::Row& r, bool versand) {
      const std::string typ = r.get<std::string>("address_type");
      return std::make_tuple(versand && typ != "shipping" ? 1 : 0, -r.get<int64_t>("is_default"), r.get<int64_t>("id"));
    };
    for (const auto& z : kundenZeilen) {
      if (z.at(trenner + 1).isNull()) continue;  // no address
      const db::Row r = teil(z, adressNamen, trenner + 1);
      const std::string typ = r.get<std::string>("address_type");
      if (typ != "shipping" && (!rechnung || rang(r, false) < rang(*rechnung, false))) rechnung = r;
      if (typ != "billing" && (!liefer || rang(r, true) < rang(*liefer, true))) liefer = r;
    }
  } catch (const std::exception&) {
    rethrowWrapped("Kundenadresse konnte nicht geladen werden");
  }
  const int64_t betrieb = k.Betrieb.ID;
  Entwurfsvorgaben vorgaben;
  try {
    vorgaben = vorab ? vorab->Vorgaben : entwurfsvorgabenLesen(tx, betrieb, k.ConnectionID);
  } catch (const std::exception&) {
    rethrowWrapped("Vorgaben des Rechnungsentwurfs konnten nicht gelesen werden");
  }
  const std::string datum = belegDatum(o.OrderDate);
  int64_t tage = 14;
  try {
    if (!kundenZeile->at("default_payment_terms_days").isNull())
      tage = std::max<int64_t>(0, kundenZeile->get<int64_t>("default_payment_terms_days"));
  } catch (const std::exception&) {
    rethrowWrapped("Zahlungsziel konnte nicht ermittelt werden");
  }
  const std::string faellig = tagPlus(datum, tage);
  std::string bedingungen = tage > 0 ? "Zahlbar innerhalb von " + std::to_string(tage) + " Tagen" : "";
  bedingungen = mitPaypalText(bedingungen, o);
  // the terms carry the PayPal note with the shop's transaction and account
  schema::WertPruefen("documents", "payment_terms", bedingungen, fmtde::Zahlquelle::Austausch, "Zahlungsbedingungen");
  const std::string scheme = steuerSchema(vorgaben.Steuerschema, *kundenZeile);
  const bool steuerfrei = scheme == "small_business" || scheme == "reverse_charge";
  std::string referenz = trim(o.ExternalNumber);
  if (referenz.empty()) referenz = trim(o.ExternalID);
  std::string intern = "Import aus Shop-Bestellung " + referenz;
  if (!trim(o.PaymentMethod).empty()) intern += " | Zahlungsweise: " + o.PaymentMethod;
  const std::string anmerkung = KundenAnmerkungText(o.CustomerComment);
  const std::string jetzt = uhr::jetztText();
  db::Value rechnungsID = rechnung ? db::Value(rechnung->get<int64_t>("id")) : db::Value();
  db::Value lieferID = liefer ? db::Value(liefer->get<int64_t>("id")) : rechnungsID;
  db::Value rechnungsJSON = rechnung ? db::Value(zeileJSON(*rechnung)) : db::Value();
  db::Value lieferJSON = liefer ? db::Value(zeileJSON(*liefer)) : rechnungsJSON;
  if (kaeufer) {
    // The buyer's addresses stand on the draft without a stored row of
    // their own; finalising keeps such a snapshot as it is.
    const Namen n = kundenNamen(*kaeufer);
    const Address& rohR = kaeufer->Addresses.Billing;
    const Address& rohL = anschriftVorhanden(kaeufer->Addresses.Shipping) ? kaeufer->Addresses.Shipping : rohR;
    if (auto r = kaeuferSchnappschuss(rohR, n, "billing", rechnung)) {
      rechnungsID = db::Value();
      rechnungsJSON = *r;
    }
    if (auto l = kaeuferSchnappschuss(rohL, n, "shipping", liefer)) {
      lieferID = db::Value();
      lieferJSON = *l;
    }
  }
  // The number drawn with the settings; drawn again while another draft holds it.
  const std::string entwurfsnummer =
      !vorgaben.Entwurfsnummer.empty() ? vorgaben.Entwurfsnummer : freieEntwurfsnummer(tx, betrieb);
  // Inserted with its totals when they are known beforehand, else with 0.
  auto belegEinfuegen = [&](double netto, double steuer, double gesamt, bool ausBrutto) {
    int64_t neu = 0;
    try {
      neu = tx.exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `status`, "
                    "`document_number`, `document_date`, `due_date`, `currency`, `tax_mode`, `tax_scheme`, "
                    "`billing_address_id`, `shipping_address_id`, `billing_snapshot`, `shipping_snapshot`, "
                    "`customer_snapshot`, `subtotal_net`, `tax_total`, `total_gross`, `totals_from_gross`, "
                    "`payment_terms`, `payment_method`, `sepa_mandate_id`, `notes_internal`, `reference`, "
                    "`notes_customer`, `notes_customer_enabled`, `created_at`, `updated_at`) VALUES (?, ?, 'invoice', "
                    "'draft', ?, ?, ?, ?, 'net', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {betrieb, kunde, entwurfsnummer, datum, faellig, currencyOrEUR(o.Currency), scheme, rechnungsID,
                     lieferID, rechnungsJSON, lieferJSON, zeileJSON(*kundenZeile), netto, steuer, gesamt, ausBrutto,
                     leerAlsNull(bedingungen), leerAlsNull(zahlart), mandat > 0 ? db::Value(mandat) : db::Value(),
                     intern, leerAlsNull(referenz), leerAlsNull(anmerkung), !anmerkung.empty(), jetzt, jetzt})
                .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Rechnungsentwurf konnte nicht erzeugt werden");
    }
    if (neu <= 0) throw Error("Rechnungs-ID konnte nicht ermittelt werden");
    return neu;
  };

  std::vector<double> saetze;
  Bestellartikel artikel;
  try {
    saetze = vorab && vorab->Saetze ? *vorab->Saetze : aktiveSystemSaetze(tx);
    artikel = bestellartikelLesen(tx, k.ConnectionID, o.Items,
                                  vorab && vorab->Varianten ? &*vorab->Varianten : nullptr);
  } catch (const std::exception&) {
    rethrowWrapped("Artikel der Shop-Positionen konnten nicht gelesen werden");
  }
  std::vector<OrderItem> zeilen = positionenSteuerZuordnen(tx, saetze, artikel, scheme, o);
  const double haupt = hauptleistungsSatz(zeilen);
  std::set<double> versandSaetze;
  for (const auto& z : zeilen)
    if (istVersandkosten(z.Name, z.SKU)) versandSaetze.insert(RoundN(z.TaxRate, 2));
  const bool beschreibung = vorgaben.Beschreibung;
  // Most businesses sell no subscriptions and bill in the standard scheme:
  // their lines are written at once with the totals worked out here. Lines
  // of subscriptions and the rules of the other schemes go through the
  // documents' own totals.
  const bool sofort = !vorgaben.AboArtikel && scheme == "standard";
  // The lines written at once need no draft id until they are written.
  const int64_t id = sofort ? 0 : belegEinfuegen(0, 0, 0, false);
  std::vector<BruttoZeile> brutto;
  std::vector<Entwurfszeile> gesammelt;
  int64_t position = 0;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    OrderItem z = zeilen[i];
    const double bestellt = z.Qty > 0 ? z.Qty : 1;
    bool ohneArtikel = false;
    const double rest = vorgaben.AboArtikel
                            ? aboZeileUebernehmen(tx, k, kunde, id, zahlart, o, z, steuerfrei, ergebnis, ohneArtikel)
                            : bestellt;
    if (rest <= 0) continue;
    if (ohneArtikel) {
      z.SKU.clear();
      z.VariantSKU.clear();
    }
    if (rest < bestellt) {
      // Only the units the subscription did not take: the line's amounts
      // follow from its unit prices again.
      if (z.UnitPriceNet <= 0 && z.LineNet != 0) z.UnitPriceNet = RoundN(z.LineNet / bestellt, 4);
      if (z.UnitPriceGross <= 0 && z.LineGross != 0) z.UnitPriceGross = RoundN(z.LineGross / bestellt, 4);
      z.Qty = rest;
      z.LineNet = z.LineTax = z.LineGross = 0;
    }
    // Lines the billing appended took their own positions.
    if (!ergebnis.AbosAngelegt.empty() || !ergebnis.AbosVerlaengert.empty()) {
      try {
        position = std::max(position, tx.queryRow("SELECT COALESCE(MAX(`position`), 0) FROM `document_items` WHERE "
                                                  "`document_id` = ?",
                                                  {id})
                                          .get<int64_t>(0));
      } catch (const std::exception&) {
        rethrowWrapped("Positionsnummer konnte nicht ermittelt werden");
      }
    }
    const double menge = z.Qty > 0 ? z.Qty : 1;
    const int64_t variante = ohneArtikel ? 0 : artikel.variante(i);
    const Artikeldaten* stamm = artikel.daten(variante);
    double satz = steuerfrei ? 0 : RoundN(z.TaxRate, 2);
    double eNetto = z.UnitPriceNet, eBrutto = z.UnitPriceGross;
    if (eNetto <= 0 && eBrutto > 0) eNetto = RoundN(eBrutto / (1 + satz / 100), 4);
    else if (eBrutto <= 0 && eNetto > 0) eBrutto = RoundN(eNetto * (1 + satz / 100), 4);
    double netto = z.LineNet != 0 ? z.LineNet : RoundN(menge * eNetto, 2);
    double steuer = z.LineTax != 0 ? z.LineTax : RoundN(satz * netto / 100, 2);
    // A shop that priced the line in gross charged quantity × unit gross,
    // whatever net and VAT the unit's net gives.
    double gross = z.LineGross != 0           ? z.LineGross
                   : z.UnitPriceGross > 0 && !steuerfrei ? RoundN(menge * z.UnitPriceGross, 2)
                                                        : RoundN(steuer + netto, 2);
    if (netto == 0 && gross > 0 && satz >= 0) {
      netto = RoundN(gross / (1 + satz / 100), 2);
      steuer = RoundN(gross - netto, 2);
    }
    if (steuerfrei) {
      // Without VAT the customer pays what the shop charged: the gross.
      netto = gross != 0 ? gross : netto;
      steuer = 0;
      gross = netto;
      eNetto = eBrutto > 0 ? eBrutto : eNetto;
      eBrutto = eNetto;
    }
    std::string name = trim(z.Name);
    if (name.empty()) name = trim(z.SKU);
    if (name.empty()) name = "Artikel";
    name = decodeShopText(name);
    std::string text, kurz = trim(z.ShortDescription);
    if (beschreibung) {
      text = z.Description;
      if (trim(text).empty() && stamm && stamm->MitArtikel)
        text = decodeShopText(stripHTMLTags(stamm->Beschreibung));
      text = einzeiligGekuerzt(ohneVariantenAnhang(decodeShopText(stripHTMLTags(text)), z.Attributes), 300);
    }
    if (kurz.empty() && stamm && stamm->MitArtikel) kurz = stamm->Kurzbeschreibung;
    std::string variantText = variantenText(z.Attributes);
    if (variantText.empty()) variantText = stammVariantenText(artikel, variante);
    kurz = kurzbeschreibungMitVariante(variantText, z.VariantSKU, z.SKU,
                                       einzeiligGekuerzt(decodeShopText(kurz), 200));
    std::string einheit = trim(z.UnitCode);
    if (einheit.empty()) einheit = "C62";
    if (istVersandkosten(name, z.SKU)) {
      einheit = "LS";
      double ziel = steuerfrei ? 0 : (versandSaetze.size() <= 1 && haupt >= 0 ? haupt : systemSteuersatz(saetze, satz));
      if (std::fabs(ziel - satz) >= 0.005 && !steuerfrei) {
        const double g = gross != 0 ? gross : RoundN(netto + steuer, 2);
        gross = g;
        netto = RoundN(g / (1 + ziel / 100), 4);
        steuer = RoundN(g - netto, 4);
        eNetto = RoundN(netto / menge, 4);
        eBrutto = RoundN(g / menge, 4);
      }
      satz = ziel;
    }
    if (gross != 0 && std::fabs(netto * satz / 100 - steuer) > 0.0051) {
      netto = RoundN(gross / (1 + satz / 100), 4);
      steuer = RoundN(gross - netto, 4);
    }
    const Entwurfszeile e{++position, variante, trim(z.SKU), name, text, kurz, RoundN(menge, 4), einheit,
                          RoundN(eNetto, 4), RoundN(eBrutto, 4), satz, RoundN(netto, 4), RoundN(steuer, 4),
                          RoundN(gross, 4)};
    // worked out from the shop's figures: held to the columns before the
    // line is written, alike on both engines
    try {
      for (const auto& [spalte, wert, label] :
           {std::tuple{"quantity", e.Menge, "Menge"}, {"unit_price_net", e.EinzelNetto, "Einzelpreis netto"},
            {"unit_price_gross", e.EinzelBrutto, "Einzelpreis brutto"}, {"line_net", e.Netto, "Betrag netto"},
            {"line_tax", e.Steuer, "Steuer"}, {"line_gross", e.Brutto, "Betrag brutto"}})
        schema::ZahlPruefen("document_items", spalte, wert, label);
    } catch (const schema::WertFehler& f) {
      throw Invalid("Position " + std::to_string(i + 1) + " („" + excerpt(name, 60) + "“), " + f.what());
    }
    if (sofort) {
      brutto.push_back({0, gross, satz, menge});
      gesammelt.push_back(e);
      continue;
    }
    try {
      brutto.push_back({entwurfszeilenSchreiben(tx, id, {e}), gross, satz, menge});
    } catch (const std::exception&) {
      rethrowWrapped("Shop-Position konnte nicht gespeichert werden");
    }
  }
  if (!k.Invoices) throw Error("Belegsummen konnten nicht gespeichert werden: keine Belegablage");
  if (sofort) {
    betriebe::Belegsummen s;
    bool ausBrutto = false;
    try {
      s = summenSetzen(gesammelt, brutto, o.TotalGross, ausBrutto);
    } catch (const std::exception&) {
      rethrowWrapped("Belegsummen konnten nicht gespeichert werden");
    }
    // The draft bills what the buyer paid the shop, or it is not made: a
    // difference of cents is no rounding of ours to take silently.
    gesamtbetragPruefen(s.Brutto, o);
    for (const auto& [spalte, wert, label] : {std::tuple{"subtotal_net", s.Netto, "Summe netto"},
                                              {"tax_total", s.Steuer, "Steuer"}, {"total_gross", s.Brutto, "Gesamtbetrag"}})
      schema::ZahlPruefen("documents", spalte, wert, label);
    const int64_t neu = belegEinfuegen(s.Netto, s.Steuer, s.Brutto, ausBrutto);
    try {
      entwurfszeilenSchreiben(tx, neu, gesammelt);
    } catch (const std::exception&) {
      rethrowWrapped("Shop-Position konnte nicht gespeichert werden");
    }
    return neu;
  }
  try {
    k.Invoices->mitTx(tx).recalcTotals(id);
  } catch (const std::exception&) {
    rethrowWrapped("Belegsummen konnten nicht gespeichert werden");
  }
  bruttoAngleichen(tx, *k.Invoices, id, brutto, steuerfrei ? 0 : o.TotalGross);
  // As above; lines a subscription billed carry the subscription's prices.
  if (ergebnis.AbosAngelegt.empty() && ergebnis.AbosVerlaengert.empty())
    gesamtbetragPruefen(tx.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {id}).get<double>(0), o);
  // What the subscription billing could not take stands in the internal
  // note; the draft is whole without it.
  if (!ergebnis.Hinweise.empty()) {
    try {
      tx.exec("UPDATE `documents` SET `notes_internal` = ? WHERE `id` = ?",
              {intern + " | Abo: " + join(ergebnis.Hinweise, " "), id});
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Shop-Import: Abo-Hinweis am Entwurf " + std::to_string(id) + ": " + ex.what());
    }
  }
  return id;
}

}  // namespace

int64_t createInvoiceDraft(db::Tx& tx, int64_t kunde, const std::string& zahlart, int64_t mandat,
                           const ImportKontext& k, const Order& o, EntwurfErgebnis& ergebnis) {
  return entwurfAnlegen(tx, kunde, zahlart, mandat, k, o, ergebnis, nullptr);
}

namespace {

// Whether the business offers the payment method, as a column of a read
// (NULL when not, or for no method).
std::string isActiveBetriebPaymentMethod(int64_t betrieb, const std::string& key, db::Params& p) {
  if (key.empty()) return ", NULL";
  p.insert(p.end(), {betrieb, key});
  return ", (SELECT 1 FROM `betrieb_payment_methods` WHERE `betrieb_id` = ? AND `method_key` = ? AND `is_active` = "
         "1)";
}

// The order's first read, one statement in its transaction: its row in
// shop_orders, the buyer's search, whether its payment method is active,
// the draft's settings and, for orders of up to 50 lines, their variants
// (and on MariaDB the active VAT rates).
struct Vorlauf {
  bool Vorhanden = false;
  int64_t ZeilenID = 0, KundeID = 0;
  std::optional<int64_t> DokumentID;
  KundenSuche Kunde;
  bool ZahlartAktiv = false;
  Vorgelesen Entwurf;
  std::string Plattform, StatusStorniert;
  std::string StatusBisher;  // the order's status as last stored
  bool Fehler = false;       // an import error is recorded on the row
  std::string Abdruck;       // the draft as the import made it (entwurfsAbdruck); empty: not known
  // What the order billed as last taken over: its total, its currency and
  // its fingerprint (bestellAbdruck; empty: taken over before it was kept).
  double GesamtBisher = 0;
  std::string WaehrungBisher, BestellAbdruck;
};

Vorlauf vorlaufLesen(db::Tx& tx, const ImportKontext& k, int64_t verbindung, const std::string& key,
                     const Order& o, const std::string& zahlart) {
  const bool maria = tx.dialect() == db::kMariaDB;
  const std::string nummer = shopDraftDocumentNumber();
  // The connection's platform and own cancelled status decide whether the
  // order's status means cancelled.
  std::string sql = "SELECT o.`id`, o.`document_id`, o.`customer_id`, (SELECT `platform` FROM `shop_connections` WHERE "
                    "`id` = ?), (SELECT `status_on_cancelled` FROM `shop_connections` WHERE `id` = ?), o.`status`, "
                    "o.`import_error` IS NOT NULL, o.`draft_fingerprint`, o.`total_gross`, o.`currency`, "
                    "o.`order_fingerprint`";
  db::Params p{verbindung, verbindung};
  kundenSucheSpalten(maria, verbindung, o.Customer, sql, p);
  sql += isActiveBetriebPaymentMethod(k.Betrieb.ID, zahlart, p);
  sql += vorgabenSpalten(k.Betrieb.ID, k.ConnectionID, nummer, p);
  // The rates in their order, in one text; SQLite cannot order its
  // group_concat and reads them on its own.
  if (maria) sql += ", (SELECT GROUP_CONCAT(`rate` ORDER BY `sort`, `id` SEPARATOR ' ') FROM `tax_rates` WHERE "
                    "`is_active` = 1)";
  const bool mitVarianten = o.Items.size() <= kZeilenJeAbfrage;
  if (mitVarianten) variantenSpalten(k.ConnectionID, o.Items, 0, o.Items.size(), sql, p);
  sql += " FROM (SELECT 1 AS `eins`) d LEFT JOIN `shop_orders` o ON o.`shop_connection_id` = ? AND "
         "o.`external_id` = ?";
  p.insert(p.end(), {verbindung, key});
  sql += kundenSucheJoin(verbindung, o.Customer, p);
  const db::Row r = tx.queryRow(sql, p);
  Vorlauf v;
  v.Vorhanden = !r.at(0).isNull();
  if (v.Vorhanden) {
    v.ZeilenID = r.get<int64_t>(0);
    if (!r.at(1).isNull()) v.DokumentID = r.get<int64_t>(1);
    v.KundeID = r.at(2).isNull() ? 0 : r.get<int64_t>(2);
  }
  if (!r.at(3).isNull()) v.Plattform = r.get<std::string>(3);
  if (!r.at(4).isNull()) v.StatusStorniert = r.get<std::string>(4);
  if (!r.at(5).isNull()) v.StatusBisher = r.get<std::string>(5);
  v.Fehler = !r.at(6).isNull() && r.get<int64_t>(6) != 0;
  if (!r.at(7).isNull()) v.Abdruck = r.get<std::string>(7);
  if (!r.at(8).isNull()) v.GesamtBisher = r.get<double>(8);
  if (!r.at(9).isNull()) v.WaehrungBisher = r.get<std::string>(9);
  if (!r.at(10).isNull()) v.BestellAbdruck = r.get<std::string>(10);
  size_t spalte = 11;
  v.Kunde = kundenSucheAus(r, spalte);
  spalte += kSuchSpalten;
  v.ZahlartAktiv = !r.at(spalte++).isNull();
  v.Entwurf.Vorgaben = vorgabenAus(r, spalte, k.ConnectionID, nummer);
  spalte += kVorgabenSpalten;
  if (maria) {
    std::vector<double> saetze;
    if (!r.at(spalte).isNull())
      for (const auto& t : split(r.get<std::string>(spalte), ' '))
        if (!t.empty()) saetze.push_back(std::strtod(t.c_str(), nullptr));
    v.Entwurf.Saetze = std::move(saetze);
    ++spalte;
  }
  if (mitVarianten) {
    std::vector<int64_t> varianten(o.Items.size(), 0);
    variantenAus(r, spalte, 0, o.Items.size(), varianten);
    v.Entwurf.Varianten = std::move(varianten);
  }
  return v;
}

// The draft as one fingerprint of what a user may have done to it: the
// fields the draft editor and the document's actions change (printing,
// downloading and mailing among them), its lines, and what hangs on it
// (attachments, payments, labels, origins of lines). Equal fingerprints: the
// draft is as it was when the fingerprint was taken. Files a page makes by
// itself (the PDF, the e-invoice) and the change time are left out, so that
// looking at a draft does not count as working on it.
std::string entwurfsAbdruck(db::Session& s, int64_t dok) {
  std::string text;
  auto anhaengen = [&](const db::Row& r) {
    for (size_t i = 0; i < r.size(); ++i) {
      const db::Value& v = r.at(i);
      text += v.isNull() ? std::string("\x01") : v.asString();
      text += '\x1f';
    }
    text += '\x1e';
  };
  const auto d = s.queryOpt(
      "SELECT `betrieb_id`, `document_type`, `document_number`, `customer_id`, `billing_address_id`, "
      "`shipping_address_id`, `status`, `document_date`, `service_date_from`, `service_date_to`, `due_date`, "
      "`currency`, `tax_mode`, `totals_from_gross`, `tax_scheme`, `country_of_supply`, `subtotal_net`, "
      "`discount_total`, `tax_total`, `total_gross`, `paid_amount`, `prepaid_amount`, `invoice_kind`, `skonto_days`, "
      "`skonto_pct`, `payment_terms`, `payment_method`, `notes_internal`, `additional_text`, "
      "`additional_text_enabled`, `notes_customer`, `notes_customer_enabled`, `reference`, `leitweg_id`, "
      "`epc_qr_enabled`, `sepa_mandate_id`, `is_locked`, `project_id`, `subscription_id`, `contract_number`, "
      "`delivery_date`, `downloaded_at`, `email_sent_at`, `email_sent_count`, `global_discount_type`, "
      "`global_discount_value`, `order_number`, `delivery_address_override`, `contact_id`, `vat_exempt_reason`, "
      "`printed_at`, `shipping_excluded`, `shipping_recipient`, `split_group_id`, "
      "(SELECT COUNT(*) FROM `document_attachments` WHERE `document_id` = d.`id`), "
      "(SELECT COUNT(*) FROM `payments` WHERE `document_id` = d.`id`), "
      "(SELECT COUNT(*) FROM `shipping_shipments` WHERE `document_id` = d.`id`), "
      "(SELECT COUNT(*) FROM `shipping_label_claims` WHERE `document_id` = d.`id`), "
      "(SELECT COUNT(*) FROM `project_invoice_items` WHERE `document_id` = d.`id`) FROM `documents` d WHERE d.`id` = ?",
      {dok});
  if (!d) return {};
  anhaengen(*d);
  for (const auto& r : s.query("SELECT `position`, `variant_id`, `item_type`, `sku`, `name`, `short_description`, "
                               "`description`, `quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, "
                               "`discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, `purchase_price_net`, "
                               "`subscription_plan`, `line_net`, `line_tax`, `line_gross`, `source_document_id`, "
                               "`regular_tax_rate`, (SELECT COUNT(*) FROM `document_items_sources` s WHERE "
                               "s.`document_item_id` = i.`id`) FROM `document_items` i WHERE i.`document_id` = ? "
                               "ORDER BY i.`id`",
                               {dok}))
    anhaengen(r);
  return sha256Hex(text);
}

// The draft's fingerprint kept with the order, as the import leaves it.
void abdruckMerken(db::Tx& tx, int64_t zeile, int64_t dok) {
  tx.exec("UPDATE `shop_orders` SET `draft_fingerprint` = ? WHERE `id` = ?",
          {dok > 0 ? db::Value(entwurfsAbdruck(tx, dok)) : db::Value(), zeile});
}

// A note on the order that asks the user to act, kept until it is dealt
// with (empty text: the kind's note is gone).
void aufforderungMerken(db::Tx& tx, int64_t zeile, const char* art, const std::string& text) {
  if (text.empty())
    tx.exec("UPDATE `shop_orders` SET `action_note` = NULL, `action_note_kind` = NULL, `action_note_at` = NULL WHERE "
            "`id` = ? AND `action_note_kind` = ?",
            {zeile, art});
  else
    tx.exec("UPDATE `shop_orders` SET `action_note` = ?, `action_note_kind` = ?, `action_note_at` = ? WHERE `id` = ?",
            {text, art, uhr::jetztText(), zeile});
}

// The order's document as a change from the shop meets it: a draft (not
// locked), billing subscription periods, as the import made it (unpaid and
// matching the fingerprint the import kept), and its number for the notes.
struct EntwurfsStand {
  bool Entwurf = false, Abos = false, WieImportiert = false;
  std::string Beleg;
};
EntwurfsStand entwurfsStandLesen(db::Tx& tx, int64_t dok, const std::string& abdruck) {
  const auto d = tx.queryRow(
      "SELECT `status`, COALESCE(`is_locked`, 0), `paid_amount`, COALESCE(`document_number`, ''), (SELECT COUNT(*) "
      "FROM `subscription_invoice_items` WHERE `document_id` = ?) FROM `documents` WHERE `id` = ?",
      {dok, dok});
  EntwurfsStand st;
  st.Entwurf = d.get<std::string>(0) == "draft" && d.get<int64_t>(1) == 0;
  st.Abos = d.get<int64_t>(4) > 0;
  const bool offen = st.Entwurf && std::fabs(d.get<double>(2)) < 0.005 && !st.Abos;
  st.WieImportiert = offen && !abdruck.empty() && entwurfsAbdruck(tx, dok) == abdruck;
  const std::string nr = d.get<std::string>(3);
  st.Beleg = nr.empty() ? "#" + std::to_string(dok) : nr;
  return st;
}

// An amount of a fingerprint, to its decimals.
std::string abdruckZahl(double v, int stellen) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", stellen, RoundN(v, stellen) + 0.0);
  return buf;
}

// What an order bills, as one fingerprint: its currency, its total and its
// lines (their ids, articles, quantities and amounts as the client read
// them). The tax split and the texts are left out: a change of how a client
// reads them is no change of the order.
std::string bestellAbdruck(const Order& o) {
  std::string t = currencyOrEUR(o.Currency) + '\x1f' + abdruckZahl(o.TotalGross, 2);
  for (const auto& z : o.Items)
    t += '\x1e' + trim(z.ExternalID) + '\x1f' + trim(z.SKU) + '\x1f' + abdruckZahl(z.Qty, 4) + '\x1f' +
         abdruckZahl(z.UnitPriceNet, 4) + '\x1f' + abdruckZahl(z.UnitPriceGross, 4) + '\x1f' +
         abdruckZahl(z.LineNet, 2) + '\x1f' + abdruckZahl(z.LineGross, 2);
  return sha256Hex(t);
}

// What the shop changed in what the order bills since the import took it
// over, in words ("Währung EUR → USD", "Gesamtbetrag 23,80 → 30,00",
// "Positionen"); empty when nothing. Without a kept fingerprint (taken
// over before it was kept) the stored currency and total decide.
std::string bestellAenderung(const Vorlauf& v, const Order& o, const std::string& abdruck) {
  if (!v.BestellAbdruck.empty() && v.BestellAbdruck == abdruck) return {};
  std::vector<std::string> teile;
  const std::string vorher = currencyOrEUR(v.WaehrungBisher), jetzt = currencyOrEUR(o.Currency);
  if (vorher != jetzt) teile.push_back("Währung " + vorher + " → " + jetzt);
  if (std::fabs(RoundN(o.TotalGross, 2) - RoundN(v.GesamtBisher, 2)) >= 0.005)
    teile.push_back("Gesamtbetrag " + fmtde::Num(v.GesamtBisher, 2) + " → " + fmtde::Num(o.TotalGross, 2));
  if (teile.empty() && !v.BestellAbdruck.empty()) teile.push_back("Positionen");
  return join(teile, ", ");
}

// An imported order the shop has cancelled since: its status stored, and a
// draft deleted only as the import made it (unbilled, unlocked, unpaid,
// matching its fingerprint): with its lines, the goods its import took from
// stock booked back, in the order's transaction. Any other draft, one that
// bills subscription periods, and any document that stands, stay; the note
// (when the state turns) asks the user to look at it and is kept with the
// order. The note for the report; the document kept (0: none) in dokument.
std::string stornierteBestellungAbbilden(db::Tx& tx, const ImportKontext& k, int64_t zeile, int64_t dok,
                                          const Order& o, bool neuStorniert, bool fehlerVermerkt,
                                          const std::string& abdruck, int64_t& dokument, bool& aufforderung) {
  dokument = dok;
  aufforderung = false;
  const EntwurfsStand st = entwurfsStandLesen(tx, dok, abdruck);
  if (!st.WieImportiert) {
    // Read again as it stands, the order brings nothing to write.
    if (neuStorniert || fehlerVermerkt)
      tx.exec("UPDATE `shop_orders` SET `status` = ?, `import_error` = NULL, `import_error_at` = NULL WHERE `id` = ?",
              {leerAlsNull(trim(o.Status)), zeile});
    if (!neuStorniert) return "";
    const std::string& beleg = st.Beleg;
    aufforderung = true;
    if (!st.Entwurf) return "der Beleg " + beleg + " bleibt stehen, bitte prüfen und gegebenenfalls stornieren.";
    if (st.Abos)
      return "der Rechnungsentwurf " + beleg +
             " bleibt stehen, weil er Abo-Zeiträume abrechnet – bitte prüfen und gegebenenfalls löschen.";
    if (abdruck.empty()) return "der Rechnungsentwurf " + beleg + " bleibt stehen – bitte prüfen und gegebenenfalls löschen.";
    return "der Rechnungsentwurf " + beleg +
           " bleibt stehen, weil seit dem Import an ihm gearbeitet wurde – bitte prüfen und gegebenenfalls löschen.";
  }
  // What the import took from stock for this draft comes back, by the
  // rule of every deleted draft.
  const int64_t zurueck = betriebe::EntwurfsabgangZurueckbuchen(tx, k.DB, dok, k.UserID,
                                                                "Shop-Bestellung " + trim(o.ExternalNumber) +
                                                                    " im Shop storniert")
                              .Bewegungen;
  tx.exec("UPDATE `shop_orders` SET `status` = ?, `document_id` = NULL, `draft_fingerprint` = NULL, `import_error` = "
          "NULL, `import_error_at` = NULL WHERE `id` = ?",
          {leerAlsNull(trim(o.Status)), zeile});
  tx.exec("DELETE FROM `document_items` WHERE `document_id` = ?", {dok});
  tx.exec("DELETE FROM `documents` WHERE `id` = ?", {dok});
  dokument = 0;
  return zurueck > 0 ? "Rechnungsentwurf gelöscht, Lagerabgang zurückgebucht." : "Rechnungsentwurf gelöscht.";
}

}  // namespace

ImportErgebnis ImportOrder(const ImportKontext& k, int64_t verbindung, const Order& o, std::string& fehler) {
  fehler.clear();
  ImportErgebnis e;
  const std::string key = bestellSchluessel(o);
  if (key.empty()) {
    e.Grund = "Bestellung ohne verwertbare Kennung";
    return e;
  }
  // An order whose date or amounts cannot be true fails on its own; the
  // rest of the pull goes on.
  if (std::string grund = bestellungPruefen(o); !grund.empty()) {
    fehler = grund;
    return e;
  }
  // A paid PayPal order's finalisation and payment belong to its
  // transaction; what they need is read before it.
  std::optional<PaypalVorlauf> paypal;
  PaypalFolgen paypalFolgen;
  std::string paypalNotiz;
  try {
    // The order is one transaction, the customer's number drawn inside it.
    db::mitWiederholung([&] {
      e = ImportErgebnis{};
      paypalFolgen = {};
      paypalNotiz.clear();
      if (!paypal) paypal = paypalVorbereiten(k, o);
      db::Tx tx = k.DB.begin();
      std::string zahlart = normalizeShopPaymentMethod(o);
      const Vorlauf v = vorlaufLesen(tx, k, verbindung, key, o, zahlart);
      const std::string bestellAbdruckNeu = bestellAbdruck(o);
      std::string aenderungsHinweis;
      bool neuAufbauen = false;
      if (v.DokumentID) {
        const int64_t dok = *v.DokumentID;
        if (!isBrokenDraft(tx, dok)) {
          // Cancelled (or refunded in full) in the shop since its import: a
          // draft nobody has billed or paid goes, as a cancelled order that
          // arrives new is never billed; an invoice that stands is the
          // user's to cancel, which the note says when the state turns.
          const bool erstattet = shopBestellungErstattet(v.Plattform, o);
          if (erstattet || shopStatusStorniert(v.Plattform, v.StatusStorniert, o.Status)) {
            // The note once, when the state turns; a later read of the same state says nothing.
            const bool neuStorniert = trim(v.StatusBisher) != trim(o.Status);
            e.Grund = erstattet ? "im Shop erstattet" : "im Shop storniert";
            e.CustomerID = v.KundeID;
            e.Unveraendert = !neuStorniert && !v.Fehler;
            bool auffordern = false;
            if (const std::string h = stornierteBestellungAbbilden(tx, k, v.ZeilenID, dok, o, neuStorniert, v.Fehler,
                                                                   v.Abdruck, e.DocumentID, auffordern);
                !h.empty()) {
              e.Hinweis = std::string(erstattet ? "Im Shop erstattet" : "Im Shop storniert") + " – " + h;
              if (auffordern) {
                e.Aufforderung = e.Hinweis;
                aufforderungMerken(tx, v.ZeilenID, "storno", e.Hinweis);
              }
            }
            tx.commit();
            return;
          }
          // What the order bills changed in the shop (its currency, total or
          // lines): a draft still as the import made it is made anew from
          // the order as it stands (below, as a broken draft is); any other
          // document stays as it is, and the change is named on the
          // connection's notes.
          if (const std::string aenderung = bestellAenderung(v, o, bestellAbdruckNeu); !aenderung.empty()) {
            const EntwurfsStand st = entwurfsStandLesen(tx, dok, v.Abdruck);
            if (st.WieImportiert) {
              neuAufbauen = true;
              aenderungsHinweis = "Im Shop geändert (" + aenderung + ") – Rechnungsentwurf neu erstellt.";
            } else {
              std::string grund;
              if (!st.Entwurf)
                grund = "der Beleg " + st.Beleg + " bleibt, wie er ist – bitte prüfen und gegebenenfalls mit "
                        "Gutschrift oder Storno berichtigen.";
              else if (st.Abos)
                grund = "der Rechnungsentwurf " + st.Beleg + " bleibt, wie er ist, weil er Abo-Zeiträume abrechnet – "
                        "bitte prüfen und gegebenenfalls anpassen.";
              else if (v.Abdruck.empty())
                grund = "der Rechnungsentwurf " + st.Beleg + " bleibt, wie er ist – bitte prüfen und gegebenenfalls "
                        "anpassen.";
              else
                grund = "der Rechnungsentwurf " + st.Beleg + " bleibt, wie er ist, weil seit dem Import an ihm "
                        "gearbeitet wurde – bitte prüfen und gegebenenfalls anpassen.";
              aenderungsHinweis = "Im Shop geändert (" + aenderung + ") – " + grund;
              // Named once: the order's row keeps what its document bills, and
              // the fingerprint of the change.
              tx.exec("UPDATE `shop_orders` SET `order_fingerprint` = ? WHERE `id` = ?", {bestellAbdruckNeu, v.ZeilenID});
              aufforderungMerken(tx, v.ZeilenID, "aenderung", aenderungsHinweis);
            }
          } else if (v.BestellAbdruck != bestellAbdruckNeu) {
            // Taken over before its fingerprint was kept, and unchanged
            // since: the fingerprint from now on.
            tx.exec("UPDATE `shop_orders` SET `order_fingerprint` = ? WHERE `id` = ?", {bestellAbdruckNeu, v.ZeilenID});
          }
          if (!neuAufbauen) {
            // Compared with what is stored: a read that brings nothing new
            // writes nothing.
            bool geaendert = v.Fehler || trim(v.StatusBisher) != trim(o.Status) || !aenderungsHinweis.empty();
            if (geaendert) {
              tx.exec("UPDATE `shop_orders` SET `status` = ?, `import_error` = NULL, `import_error_at` = NULL WHERE "
                      "`id` = ?",
                      {leerAlsNull(trim(o.Status)), v.ZeilenID});
              // Open again in the shop: the document stands as it should.
              aufforderungMerken(tx, v.ZeilenID, "storno", "");
            }
            // The comment goes into an unlocked draft without customer notes;
            // one still as the import made it stays so, with the comment.
            if (const std::string a = KundenAnmerkungText(o.CustomerComment);
                !a.empty() && tx.queryOpt("SELECT 1 FROM `documents` WHERE `id` = ? AND `status` = 'draft' AND "
                                          "`is_locked` = 0 AND (`notes_customer` IS NULL OR `notes_customer` = '')",
                                          {dok})) {
              const bool wieImportiert = !v.Abdruck.empty() && entwurfsAbdruck(tx, dok) == v.Abdruck;
              tx.exec("UPDATE `documents` SET `notes_customer` = ?, `notes_customer_enabled` = 1 WHERE `id` = ?", {a, dok});
              geaendert = true;
              if (wieImportiert) abdruckMerken(tx, v.ZeilenID, dok);
            }
            // Paid in the shop since the draft was made (a PayPal payment that
            // failed or waited then): booked now, in this transaction, and
            // only while the draft stands untouched and unpaid, so once.
            if (paypal->Buchen && paypalNachzubuchen(tx, dok)) {
              paypalTextNachtragen(tx, dok, o);
              paypalNotiz = paypalImEntwurfVerbuchen(tx, dok, k, o, *paypal, paypalFolgen);
              if (paypalNotiz.empty() && paypalFolgen.Bezahlt) paypalNotiz = "PayPal-Zahlung nachträglich verbucht.";
              geaendert = true;
              if (paypalFolgen.Bezahlt) {
                aufforderungMerken(tx, v.ZeilenID, "zahlung", "");
              } else if (!paypalNotiz.empty()) {
                e.Aufforderung = paypalNotiz;
                aufforderungMerken(tx, v.ZeilenID, "zahlung", paypalNotiz);
              }
            }
            tx.commit();
            e.Grund = "bereits importiert";
            e.Hinweis = trim(aenderungsHinweis + " " + paypalNotiz);
            if (!aenderungsHinweis.empty()) e.Aufforderung = aenderungsHinweis;
            e.CustomerID = v.KundeID;
            e.DocumentID = dok;
            e.Unveraendert = !geaendert;
            return;
          }
        }
      }
      // An order the shop cancelled whose draft is gone already: read
      // again, it only brings its status.
      if (v.Vorhanden && !v.DokumentID &&
          (shopBestellungErstattet(v.Plattform, o) || shopStatusStorniert(v.Plattform, v.StatusStorniert, o.Status))) {
        e.Grund = shopBestellungErstattet(v.Plattform, o) ? "im Shop erstattet" : "im Shop storniert";
        e.CustomerID = v.KundeID;
        e.Unveraendert = !v.Fehler && trim(v.StatusBisher) == trim(o.Status);
        if (!e.Unveraendert)
          tx.exec("UPDATE `shop_orders` SET `status` = ?, `import_error` = NULL, `import_error_at` = NULL WHERE `id` = ?",
                  {leerAlsNull(trim(o.Status)), v.ZeilenID});
        tx.commit();
        return;
      }
      e.CustomerID = resolveOrCreateCustomer(tx, k, verbindung, o.Customer, v.Kunde);
      if (!v.ZahlartAktiv) zahlart.clear();
      std::string mandatsHinweis;
      const int64_t mandat = importShopSepaMandate(tx, e.CustomerID, k.Betrieb.ID, zahlart, o, mandatsHinweis);
      const std::string zahlText = !zahlart.empty() ? zahlart : trim(o.PaymentMethod);
      const std::string info = paymentInfoJSON(o.PaymentInfo);
      const db::Params werte = {leerAlsNull(trim(o.ExternalNumber)), e.CustomerID, normalizeOrderDate(o.OrderDate),
                                leerAlsNull(trim(o.Status)), leerAlsNull(zahlText), leerAlsNull(info),
                                RoundN(o.TotalGross, 2), currencyOrEUR(o.Currency), bestellAbdruckNeu};
      if (v.DokumentID) {
        // The broken draft goes with the goods its import took out; the new
        // draft takes them out again.
        const int64_t alt = *v.DokumentID;
        if (tx.queryOpt("SELECT 1 FROM `documents` WHERE `id` = ? AND `status` = 'draft' AND `is_locked` = 0", {alt})) {
          betriebe::EntwurfsabgangZurueckbuchen(tx, k.DB, alt, k.UserID,
                                                "Shop-Bestellung " + trim(o.ExternalNumber) + ": Entwurf neu erstellt");
          tx.exec("DELETE FROM `document_items` WHERE `document_id` = ?", {alt});
          tx.exec("DELETE FROM `documents` WHERE `id` = ?", {alt});
        }
      }
      // An order the shop has already cancelled, or refunded in full, is
      // recorded, never billed.
      const bool erstattet = shopBestellungErstattet(v.Plattform, o);
      const bool storniert = erstattet || shopStatusStorniert(v.Plattform, v.StatusStorniert, o.Status);
      EntwurfErgebnis entwurf;
      const bool eigeneDaten = v.Kunde.art == Fund::Verknuepft || v.Kunde.art == Fund::EMail;
      if (!storniert)
        e.DocumentID = entwurfAnlegen(tx, e.CustomerID, zahlText, mandat, k, o, entwurf, &v.Entwurf,
                                      eigeneDaten ? &o.Customer : nullptr);
      // The order's row is written last, with its draft: one statement, and
      // the unique key still decides between two runs before anything commits.
      db::Params p = werte;
      p.push_back(e.DocumentID > 0 ? db::Value(e.DocumentID) : db::Value());
      int64_t zeile = v.ZeilenID;
      if (!v.Vorhanden) {
        p.insert(p.begin(), {verbindung, key});
        try {
          zeile = tx.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, "
                          "`customer_id`, `order_date`, `status`, `payment_method`, `payment_info`, `total_gross`, "
                          "`currency`, `order_fingerprint`, `document_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          p)
                      .lastInsertId;
        } catch (const std::exception&) {
          rethrowWrapped("Shop-Bestellung konnte nicht gespeichert werden");
        }
      } else {
        p.push_back(v.ZeilenID);
        tx.exec("UPDATE `shop_orders` SET `external_number` = ?, `customer_id` = ?, `order_date` = ?, `status` = ?, "
                "`payment_method` = ?, `payment_info` = ?, `total_gross` = ?, `currency` = ?, `order_fingerprint` = ?, "
                "`document_id` = ?, `import_error` = NULL, `import_error_at` = NULL WHERE `id` = ?",
                p);
      }
      if (!storniert && e.DocumentID > 0) {
        haltepunkt("shop_entwurf_angelegt");
        paypalNotiz = paypalImEntwurfVerbuchen(tx, e.DocumentID, k, o, *paypal, paypalFolgen);
        // The draft as the import leaves it: a cancellation deletes it only so.
        abdruckMerken(tx, zeile, e.DocumentID);
        if (!paypalNotiz.empty() && !paypalFolgen.Bezahlt) {
          e.Aufforderung = paypalNotiz;
          aufforderungMerken(tx, zeile, "zahlung", paypalNotiz);
        }
      }
      tx.commit();
      if (storniert) {
        e.Grund = erstattet ? "im Shop erstattet" : "im Shop storniert";
        return;
      }
      std::vector<std::string> hinweise = entwurf.Hinweise;
      if (!aenderungsHinweis.empty()) hinweise.insert(hinweise.begin(), aenderungsHinweis);
      if (!mandatsHinweis.empty()) hinweise.push_back(mandatsHinweis);
      if (auto a = shopAnschriftHinweis(o.Customer); !a.empty()) hinweise.push_back(a);
      e.Hinweis = join(hinweise, " ");
      e.AbosAngelegt = entwurf.AbosAngelegt;
      e.AbosVerlaengert = entwurf.AbosVerlaengert;
      e.Neu = true;
    });
  } catch (const std::exception& ex) {
    // Two runs met on the unique key: the other one imported the order. The
    // database's failure may come wrapped in the words of the step that met it.
    if (errorIs<db::DBError>(std::current_exception())) {
      std::optional<db::Row> row;
      try {
        row = k.DB.queryOpt("SELECT `document_id`, `customer_id` FROM `shop_orders` WHERE `shop_connection_id` = "
                            "? AND `external_id` = ? AND `document_id` IS NOT NULL",
                            {verbindung, key});
      } catch (const std::exception& nachsehen) {
        // The database that failed the order fails the look too (its
        // connection lost): the order's own failure is what is reported.
        log::line(log::kWarnung, "Shop-Bestellung " + key + ": Abgleich nach dem Fehler nicht möglich: " + nachsehen.what());
      }
      if (row) {
        e = ImportErgebnis{};
        e.Grund = "bereits importiert";
        e.DocumentID = row->get<int64_t>(0);
        e.CustomerID = row->at(1).isNull() ? 0 : row->get<int64_t>(1);
        return e;
      }
    }
    // the engine's words go to the log, the record and the page get ours
    fehler = anzeigeText(std::current_exception());
    e.Neu = false;
    e.DocumentID = 0;
  }
  // A paid PayPal order was finalised and paid with its draft; a refusal
  // there is a note, the order counts as imported.
  if (e.Neu && fehler.empty()) {
    paypalFolgenMelden(k, e.DocumentID, paypalFolgen);
    if (!paypalNotiz.empty()) e.Hinweis = e.Hinweis.empty() ? paypalNotiz : e.Hinweis + " " + paypalNotiz;
  } else if (fehler.empty() && e.DocumentID > 0) {
    paypalFolgenMelden(k, e.DocumentID, paypalFolgen);
  }
  return e;
}

// ---- lease -----------------------------------------------------------------

namespace {
constexpr int64_t kLeaseSekunden = 30 * 60;
}  // namespace

std::string VerbindungsSperrName(int64_t connectionID, const std::string& art) {
  return "shop_connections." + art + "#" + std::to_string(connectionID);
}

VerbindungsSperre::VerbindungsSperre(db::DB db, int64_t connectionID, std::string art, int64_t sekunden,
                                     const std::string& belegt, std::string verloren)
    : sekunden_(sekunden), verloren_(std::move(verloren)) {
  auto l = db::Lease::Nehmen(db, VerbindungsSperrName(connectionID, art), std::chrono::seconds(sekunden_));
  if (!l) throw LaeuftBereits(belegt);
  lease_ = std::make_unique<db::Lease>(std::move(*l));
  erneuertUm_ = uhr::jetztSekunden();
}

VerbindungsSperre::~VerbindungsSperre() { freigeben(); }

void VerbindungsSperre::erneuern() {
  if (!lease_) return;
  const int64_t jetzt = uhr::jetztSekunden();
  if (jetzt - erneuertUm_ < sekunden_ / 3) return;
  if (!lease_->Erneuern()) {
    lease_.reset();
    throw Conflict(verloren_);
  }
  erneuertUm_ = jetzt;
}

void VerbindungsSperre::freigeben() noexcept {
  if (!lease_) return;
  lease_->Freigeben();
  lease_.reset();
}

ImportSperre::ImportSperre(db::DB db, int64_t connectionID)
    : VerbindungsSperre(std::move(db), connectionID, "order_import", kLeaseSekunden,
                        "für diese Shop-Verbindung läuft bereits ein Bestellabruf – bitte in einigen Minuten erneut "
                        "versuchen",
                        "die Sperre des Bestellabrufs ist abgelaufen und wurde von einem anderen Lauf übernommen") {}

// ---- failed imports --------------------------------------------------------

void ImportFehlerMerken(const db::DB& db, int64_t verbindung, const std::string& fehler, const Order& o) {
  const std::string key = bestellSchluessel(o);
  if (key.empty() || fehler.empty()) return;
  const std::string text = ersteZeichenCP(fehler, 1000);
  // The record keeps what of the order its columns take; a value the
  // order was refused for is named in the error and left out here.
  auto wennErlaubt = [](const char* spalte, const std::string& wert) {
    return schema::WertGrund("shop_orders", spalte, wert, fmtde::Zahlquelle::Austausch).empty() ? leerAlsNull(wert)
                                                                                                : db::Value();
  };
  const std::string waehrung = currencyOrEUR(o.Currency);
  const bool summeErlaubt = [&] {
    try {
      schema::ZahlPruefen("shop_orders", "total_gross", o.TotalGross);
      return true;
    } catch (const schema::WertFehler&) {
      return false;  // the error names the total; the record shows none
    }
  }();
  try {
    // without its key the order cannot be found again: the record is not made
    schema::WertPruefen("shop_orders", "external_id", key, fmtde::Zahlquelle::Austausch, "Bestellkennung");
    auto r = db.exec("UPDATE `shop_orders` SET `import_error` = ?, `import_error_at` = ? WHERE "
                     "`shop_connection_id` = ? AND `external_id` = ?",
                     {text, uhr::jetztText(), verbindung, key});
    if (r.rowsAffected > 0) return;
    db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`, "
            "`status`, `payment_method`, `total_gross`, `currency`, `import_error`, `import_error_at`) VALUES (?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?)",
            {verbindung, key, wennErlaubt("external_number", trim(o.ExternalNumber)),
             bestelldatumLesen(o.OrderDate).value_or(uhr::jetztText()), wennErlaubt("status", trim(o.Status)),
             wennErlaubt("payment_method", trim(o.PaymentMethod)), summeErlaubt ? RoundN(o.TotalGross, 2) : 0.0,
             wennErlaubt("currency", waehrung).isNull() ? std::string("EUR") : waehrung, text, uhr::jetztText()});
  } catch (const std::exception&) {
    rethrowWrapped("gescheiterter Import von Bestellung " + key + " konnte nicht vermerkt werden");
  }
}

std::vector<std::string> NachzuholendeBestellungen(const db::DB& db, int64_t verbindung) {
  std::vector<std::string> out;
  for (const auto& r : db.query("SELECT COALESCE(NULLIF(`external_number`, ''), `external_id`) FROM `shop_orders` "
                                "WHERE `shop_connection_id` = ? AND `import_error` IS NOT NULL ORDER BY `id` LIMIT 50",
                                {verbindung}))
    if (auto t = trim(r.get<std::string>(0)); !t.empty()) out.push_back(t);
  return out;
}

std::vector<Order> NachholAbruf(const db::DB& db, int64_t verbindung, Adapter& a, const std::vector<Order>& aktuell,
                                std::string& hinweis) {
  hinweis.clear();
  std::vector<std::string> offen;
  try {
    offen = NachzuholendeBestellungen(db, verbindung);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Shop-Bestellabruf: gescheiterte Bestellungen nicht lesbar: ") + e.what());
    return {};
  }
  std::set<std::string> gesehen;
  for (const auto& o : aktuell) {
    gesehen.insert(trim(o.ExternalNumber));
    gesehen.insert(trim(o.ExternalID));
  }
  std::vector<Order> out;
  std::vector<std::string> fehlend;
  for (const auto& nr : offen) {
    if (!gesehen.insert(nr).second) continue;
    OrderFilters f;
    f.ExactNumber = nr;
    try {
      bool gefunden = false;
      for (auto& o : a.PullOrders(f, 5))
        if (trim(o.ExternalNumber) == nr || trim(o.ExternalID) == nr) {
          out.push_back(std::move(o));
          gefunden = true;
          break;
        }
      if (!gefunden) fehlend.push_back(nr + " (im Shop nicht gefunden)");
    } catch (const std::exception& e) {
      fehlend.push_back(nr + " (" + e.what() + ")");
    }
  }
  if (!fehlend.empty()) hinweis = "Nicht erneut abrufbar: " + join(fehlend, ", ") + ".";
  return out;
}

}  // namespace kh::shop
