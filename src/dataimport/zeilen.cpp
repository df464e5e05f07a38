// The row importers of customers, contacts, categories, stock, subscription
// products and subscriptions, and the small readers they share.
#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "betriebe/stamm/kennungen.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "dataimport/dataimport.h"
#include "db/inliste.h"
#include "listenexport/listenexport.h"
#include "fmtde/fmtde.h"
#include "i18n/i18n.h"
#include "money/money.h"
#include "schema/regel.h"
#include "schema/spalten.h"

namespace kh::dataimport {

// An absent column and a cell holding nothing but blanks both come back as an empty string.
// Callers therefore test for empty and treat both as "not given"; where the difference matters, as
// for the individual price of a subscription, hat() is asked as well.
std::string zelle(const Zeile& z, const std::string& k) {
  auto it = z.find(k);
  return it == z.end() ? std::string() : trim(it->second);
}

namespace {

// True for a column that is present even if its cell is empty, which zelle() cannot tell. The
// subscription row needs this to separate "clear the price" from "leave the price alone".
bool hat(const Zeile& z, const std::string& k) { return z.count(k) > 0; }

// Inside the row's transaction once it has begun, else without it.
std::optional<db::Row> lesen(const db::DB& db, Zug* zug, const std::string& sql, const db::Params& p) {
  // offen() is asked before (*zug)() because the call operator would itself begin the transaction.
  // A lookup through this helper thus joins a running transaction but does not start one. A null
  // zug, as in the preview, reads directly from db.
  return zug && zug->offen() ? (*zug)().queryOpt(sql, p) : db.queryOpt(sql, p);
}

// Reads an optionally signed run of ASCII digits and gives none for everything else: "+7" is 7,
// while "", "-", "12,5" and "12 a" are none. Callers can skip a text that is not a number without
// handling an exception.
std::optional<int64_t> ganzzahl(const std::string& s) {
  const std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  // The whole text is checked first because stoll stops at the first character it cannot use and
  // would read "12abc" as 12.
  for (size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return std::nullopt;
  try {
    return std::stoll(t);
  } catch (const std::exception&) {
    // a number too large for its column is none
    return std::nullopt;
  }
}

// The subscriptions a row without number may stand for: the same customer,
// product, start and rhythm (its own, else its product's) in the business.
constexpr const char* kAboOhneNummer =
    "SELECT s.`id`, s.`subscription_number` FROM `subscriptions` s JOIN `subscription_products` p ON p.`id` = "
    "s.`product_id` WHERE s.`betrieb_id` = ? AND s.`customer_id` = ? AND s.`product_id` = ? AND s.`start_date` = ? "
    "AND COALESCE(NULLIF(s.`billing_period`, ''), p.`billing_period`) = COALESCE(?, p.`billing_period`) ORDER BY "
    "s.`id` LIMIT 2";

}  // namespace

namespace {

// Narrows the column's number to a whole one. The cast cuts towards zero instead of rounding, so a
// 12.7 let through by the reader becomes 12. An empty optional is passed on, so callers choose
// their own default, and an Invalid thrown by the reader reaches them unchanged.
std::optional<int64_t> ganzzahlDerSpalte(const std::string& entity, const Zeile& z, const std::string& spalte) {
  const auto v = zahlDerSpalte(entity, z, spalte);
  if (!v) return std::nullopt;
  return int64_t(*v);
}

// Keys in chunks of a bounded IN list.
template <class F>
void inBloecken(const std::set<std::string>& keys, F&& f) {
  // Calls f once per block with the placeholder list and the matching parameters. 1201 keys give
  // blocks of 500, 500 and 201. The set has already removed duplicates, so a key is asked for once
  // even if many rows name it.
  std::vector<std::string> block;
  auto senden = [&] {
    // With no keys, or a count that is an exact multiple of 500, the closing call finds the block
    // empty. Without this exit f would build an "IN ()" with nothing in it.
    if (block.empty()) return;
    const db::Params p(block.begin(), block.end());
    f(db::platzhalter(p.size()), p);
    block.clear();
  };
  for (const auto& k : keys) {
    block.push_back(k);
    if (block.size() == 500) senden();
  }
  senden();
}

}  // namespace

// --- shared readers ----------------------------------------------------------

// The cells were held to the one reader of yes and no with the row
// (zellenPruefen); an empty cell keeps the default.
bool parseGermanBool(const std::string& s, bool vorgabe) { return fmtde::JaNeinLesen(s).value_or(vorgabe); }

namespace {
bool gueltigesDatum(int j, int m, int t) {
  using namespace std::chrono;
  // ok() knows the length of each month and leap years: 29.02.2024 passes, 29.02.2023 and
  // 31.04.2024 do not. The conversions to unsigned expect values that are not negative, which the
  // digit patterns of parseImportDate guarantee.
  return year_month_day{year{j}, month{unsigned(m)}, day{unsigned(t)}}.ok();
}
std::string isoDatum(int j, int m, int t) {
  // A four-digit year gives ten characters and the terminator, so 16 bytes are enough for what
  // parseImportDate passes in.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", j, m, t);
  return buf;
}
}  // namespace

std::optional<std::string> parseImportDate(const std::string& s) {
  const std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  // The patterns are static so that they are compiled once and not for each cell. They are applied
  // with FullMatch, so text before or after the date makes the cell unreadable instead of being
  // ignored.
  static const RE2 iso(R"((\d{4})-(\d{2})-(\d{2}))");
  static const RE2 de2(R"((\d{2})\.(\d{2})\.(\d{4}))");
  static const RE2 de1(R"((\d{1,2})\.(\d{1,2})\.(\d{4}))");
  static const RE2 isoZeit(R"((\d{4})-(\d{2})-(\d{2}) \d{2}:\d{2}:\d{2})");
  static const RE2 deZeit(R"((\d{2})\.(\d{2})\.(\d{4}) \d{2}:\d{2}:\d{2})");
  static const RE2 rfc(R"((\d{4})-(\d{2})-(\d{2})T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2}))");
  int j = 0, m = 0, d = 0;
  // Copies the three numbers into j, m and d before checking them, so those variables hold a valid
  // date only after a probe has returned true. The chain of || below stops at that probe, and
  // isoDatum then uses its values. jahrZuerst says whether the first group is the year or the day.
  auto probe = [&](const RE2& re, bool jahrZuerst) {
    int a = 0, b = 0, c = 0;
    if (!RE2::FullMatch(t, re, &a, &b, &c)) return false;
    if (jahrZuerst) j = a, m = b, d = c;
    else d = a, m = b, j = c;
    return m >= 1 && m <= 12 && d >= 1 && gueltigesDatum(j, m, d);
  };
  if (probe(iso, true) || probe(de2, false) || probe(de1, false) || probe(isoZeit, true) || probe(deZeit, false) ||
      probe(rfc, true))
    return isoDatum(j, m, d);
  return std::nullopt;
}

// Translates a displayed label into its stored key, ignoring case. A text that matches no label
// comes back trimmed but otherwise as it was. That lets a key written directly in the file
// through, but an unknown word too, so a caller with a closed list must check the result, as the
// subscription row does for status and activation.
std::string importSchluessel(const std::string& set, const std::string& s) {
  const std::string t = trim(s);
  for (const auto& kv : i18n::Options(set))
    if (equalFold(kv.Value, t)) return kv.Key;
  return t;
}

// A name in the cell has to exist: a misspelt one throws Invalid and does not fall back to
// vorgabe, which would book the row into another business. The default counts only for an empty
// name and only if it is above zero. Where several businesses share a name, the smallest id wins.
int64_t resolveBetriebByName(const db::DB& db, const std::string& name, int64_t vorgabe) {
  const std::string n = trim(name);
  if (!n.empty()) {
    auto r = db.queryOpt("SELECT `id` FROM `betriebe` WHERE `name` = ? ORDER BY `id` LIMIT 1", {n});
    if (!r) throw Invalid("Unbekannter Betrieb „" + n + "“.");
    return r->get<int64_t>(0);
  }
  if (vorgabe > 0) return vorgabe;
  throw Invalid(
      "Kein aktiver Betrieb – bitte Spalte \"Betrieb\" befüllen oder zuerst einen Betrieb aktivieren.");
}

// Writes three decimals with a comma and no grouping: 12.5 becomes "12,500".
std::string formatQtyStock(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", money::RoundN(x, 3));
  std::string s = buf;
  // A tiny negative such as -0.0004 rounds to zero but can keep its sign in print. The comparison
  // has to come before the point is replaced by the comma, or it would no longer match.
  if (s == "-0.000") s = "0.000";
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// Keeps a-z and 0-9 and turns each run of other bytes into one dash: "Größe XL" becomes "gr-e-xl",
// since the bytes of "ö" and "ß" count as a gap. The dash is written only when another kept
// character follows, so the result neither starts nor ends with one. A name without such
// characters gives an empty slug.
std::string importSlug(const std::string& name) {
  std::string out;
  bool strich = false;
  for (unsigned char c : toLower(trim(name))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (strich && !out.empty()) out += '-';
      strich = false;
      out += char(c);
    } else {
      strich = true;
    }
  }
  return out;
}

// --- keys read before the rows ---------------------------------------------

Schluessel Repository::schluesselLesen(const std::string& entity, const std::vector<Zeile>& rows) const {
  // Collects the keys named in the file and fetches their ids in blocks, so that the preview needs
  // no query per row for them. The maps filled with emplace keep the first hit, and their queries
  // sort by id, so a duplicate resolves to the smallest id just as the "ORDER BY id LIMIT 1"
  // lookups of the row importers do. Keep both sides in step.
  Schluessel k;
  // Set before anything is read and whatever the entity. For the row importers it means that a key
  // missing from a map is missing from the database, so they report it and do not ask again.
  k.geladen = true;
  if (entity == "product_categories") {
    std::set<std::string> namen;
    for (const auto& r : rows) {
      namen.insert(zelle(r, "Kategorie"));
      // Parents are read along with the categories themselves, because the preview of a row must
      // also know whether its parent exists.
      namen.insert(zelle(r, "Übergeordnete Kategorie"));
    }
    namen.erase("");
    inBloecken(namen, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row :
           DB.query("SELECT `name`, `id` FROM `product_categories` WHERE `name` IN (" + fragen + ") ORDER BY `id`", p))
        k.kategorien.emplace(row.get<std::string>(0), row.get<int64_t>(1));
    });
  } else if (entity == "stock") {
    std::set<std::string> skus, lager;
    for (const auto& r : rows) {
      skus.insert(zelle(r, "SKU"));
      lager.insert(zelle(r, "Lager"));
    }
    inBloecken(skus, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row :
           DB.query("SELECT `sku`, `id` FROM `product_variants` WHERE `sku` IN (" + fragen + ") ORDER BY `id`", p))
        k.varianten.emplace(row.get<std::string>(0), row.get<int64_t>(1));
    });
    inBloecken(lager, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row :
           DB.query("SELECT `name`, `id` FROM `warehouses` WHERE `name` IN (" + fragen + ") ORDER BY `id`", p))
        k.lager.emplace(row.get<std::string>(0), row.get<int64_t>(1));
    });
    // Reads the levels of the file's variants in all warehouses, keyed by variant and warehouse
    // id. A pair without an entry is taken by the stock row as a level of zero.
    inBloecken(skus, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row : DB.query("SELECT sl.`variant_id`, sl.`warehouse_id`, sl.`quantity` FROM `stock_levels` sl "
                                      "JOIN `product_variants` v ON v.`id` = sl.`variant_id` WHERE v.`sku` IN (" +
                                          fragen + ")",
                                      p))
        k.bestand[{row.get<int64_t>(0), row.get<int64_t>(1)}] = row.get<double>(2);
    });
  } else if (entity == "subscriptions" || entity == "subscription_products") {
    // The whole table is read, not just the names in the file, because rows without a business use
    // the default one and the payment methods further down are fetched for each of these ids.
    for (const auto& row : DB.query("SELECT `name`, `id` FROM `betriebe` ORDER BY `id`"))
      k.betriebe.emplace(row.get<std::string>(0), row.get<int64_t>(1));
    std::set<std::string> produkte, abos, kunden;
    for (const auto& r : rows) {
      produkte.insert(zelle(r, "Artikelnr."));
      abos.insert(zelle(r, "Abonr."));
      kunden.insert(zelle(r, "Kundennr."));
    }
    produkte.erase("");
    abos.erase("");
    kunden.erase("");
    // Article numbers are looked up across all businesses and stored under business and number
    // together. The same number can belong to different products in two businesses, and which one
    // a row means is settled only when the row itself is processed.
    inBloecken(produkte, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row : DB.query("SELECT `betrieb_id`, `article_number`, `id`, `name` FROM `subscription_products` "
                                      "WHERE `article_number` IN (" + fragen + ") ORDER BY `id`",
                                      p))
        k.aboProdukte.emplace(std::make_pair(row.get<int64_t>(0), row.get<std::string>(1)),
                              std::make_pair(row.get<int64_t>(2), row.get<std::string>(3)));
    });
    if (entity == "subscription_products") {
      // Read once for the file and then lent to the rows by pointer, so that checking a tax rate
      // costs no query per row.
      k.steuersaetze = schema::Steuersaetze::Laden(DB);
      std::set<std::string> namen;
      for (const auto& r : rows) namen.insert(zelle(r, "Kategorie"));
      namen.erase("");
      inBloecken(namen, [&](const std::string& fragen, const db::Params& p) {
        for (const auto& row : DB.query("SELECT `betrieb_id`, `name`, `id` FROM `subscription_product_categories` "
                                        "WHERE `name` IN (" + fragen + ") ORDER BY `id`",
                                        p))
          k.aboKategorien.emplace(std::make_pair(row.get<int64_t>(0), row.get<std::string>(1)), row.get<int64_t>(2));
      });
    }
    if (entity == "subscriptions") {
      // Beside the id, the stored customer and product are kept, since a row that updates a
      // subscription may leave both cells empty. The LEFT JOIN keeps a subscription whose product
      // row is gone; a missing customer or product id becomes 0.
      inBloecken(abos, [&](const std::string& fragen, const db::Params& p) {
        for (const auto& row : DB.query("SELECT s.`betrieb_id`, s.`subscription_number`, s.`id`, s.`customer_id`, "
                                        "s.`product_id`, sp.`name` FROM `subscriptions` s LEFT JOIN "
                                        "`subscription_products` sp ON sp.`id` = s.`product_id` WHERE "
                                        "s.`subscription_number` IN (" + fragen + ") ORDER BY s.`id`",
                                        p)) {
          k.abos.emplace(std::make_pair(row.get<int64_t>(0), row.get<std::string>(1)),
                         Schluessel::Abo{row.get<int64_t>(2), row.opt<int64_t>(3).value_or(0),
                                         row.opt<int64_t>(4).value_or(0)});
          // Remembered by product id so that the preview can describe a row that gives a
          // subscription number but no article number.
          if (row.opt<int64_t>(4)) k.aboProduktNamen[*row.opt<int64_t>(4)] = row.opt<std::string>(5).value_or("");
        }
      });
      inBloecken(kunden, [&](const std::string& fragen, const db::Params& p) {
        for (const auto& row : DB.query("SELECT `customer_number`, `id` FROM `customers` WHERE `customer_number` IN (" +
                                            fragen + ") ORDER BY `id`",
                                        p))
          k.kunden.emplace(row.get<std::string>(0), row.get<int64_t>(1));
      });
      // Holds customer and business pairs with an active mandate; the presence of the pair is all
      // the direct debit check asks for. Business 0 is accepted there for whichever business the
      // row belongs to.
      inBloecken(kunden, [&](const std::string& fragen, const db::Params& p) {
        for (const auto& row : DB.query("SELECT m.`customer_id`, m.`betrieb_id` FROM `customer_sepa_mandates` m JOIN "
                                        "`customers` c ON c.`id` = m.`customer_id` WHERE m.`status` = 'active' AND "
                                        "c.`customer_number` IN (" + fragen + ")",
                                        p))
          k.mandate.emplace(row.get<int64_t>(0), row.opt<int64_t>(1).value_or(0));
      });
      // The payment methods of every business a row may name; a business
      // whose methods cannot be read is asked again by its rows.
      for (const auto& [name, id] : k.betriebe) {
        try {
          k.zahlungsarten.emplace(id, betriebe::PaymentMethodRepository(DB).List(id));
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "Zahlungsarten für den Abo-Import: " + std::string(e.what()));
        }
      }
    }
  } else if (entity == "products") {
    // Beside the file's numbers the ones a new article may be given (with
    // and without "-DEF"), so that a chunk of the commit asks for none.
    std::set<std::string> nummern;
    // For "AB-1" this collects "AB-1" and "AB-1-DEF"; for "AB-1-DEF" it collects that,
    // "AB-1-DEF-DEF" and "AB-1". The length test keeps a SKU that is just "-DEF" from being cut
    // down to an empty string.
    for (const auto& r : rows) {
      const std::string sku = zelle(r, "SKU");
      nummern.insert(sku);
      nummern.insert(zelle(r, "Artikelnr."));
      if (sku.empty()) continue;
      nummern.insert(sku + "-DEF");
      if (sku.size() > 4 && endsWith(sku, "-DEF")) nummern.insert(sku.substr(0, sku.size() - 4));
    }
    nummern.erase("");
    // Notes when the database returned a spelling that was not asked for, for example "ab-1" for
    // "AB-1". The maps compare exactly and would miss that row under the file's spelling. The flag
    // covers the whole file, so one such hit is enough to set it.
    auto genau = [&](const std::string& nr) {
      if (!nummern.count(nr)) k.artikelUngenau = true;  // matched by a loose collation
    };
    inBloecken(nummern, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row : DB.query("SELECT `sku`, `id`, `product_id` FROM `product_variants` WHERE `sku` IN (" +
                                          fragen + ") ORDER BY `id`",
                                      p)) {
        genau(row.get<std::string>(0));
        k.variantenSku.emplace(row.get<std::string>(0), std::make_pair(row.get<int64_t>(1), row.get<int64_t>(2)));
      }
      for (const auto& row :
           DB.query("SELECT `sku`, `id` FROM `products` WHERE `sku` IN (" + fragen + ") ORDER BY `id`", p)) {
        genau(row.get<std::string>(0));
        k.produktSku.emplace(row.get<std::string>(0), row.get<int64_t>(1));
      }
    });
    std::set<std::string> produkte;
    // The ids become text so that the same block helper can bind them. This pass depends on
    // produktSku having been filled by the one before.
    for (const auto& [sku, p] : k.produktSku) produkte.insert(std::to_string(p));
    inBloecken(produkte, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row : DB.query("SELECT `product_id`, `id`, `name_suffix` FROM `product_variants` WHERE "
                                      "`product_id` IN (" + fragen + ") ORDER BY `product_id`, `is_default` DESC, `id`",
                                      p)) {
        const int64_t produkt = row.get<int64_t>(0), id = row.get<int64_t>(1);
        // The query puts the variant marked as default first within each product, then the
        // smallest id, and emplace keeps the first one seen. A product without a marked default
        // therefore gets its oldest id. Changing the ORDER BY changes which variant is taken.
        k.standardVariante.emplace(produkt, id);
        if (auto name = row.opt<std::string>(2)) {
          auto [it, neu] = k.variantenName.emplace(std::make_pair(produkt, *name), id);
          // Because the default variant comes first, ids do not arrive in ascending order here. If
          // variants 9 (default) and 4 share a suffix, 9 is entered first and then replaced by 4,
          // so the name resolves to the smallest id.
          if (!neu && id < it->second) it->second = id;
        }
      }
    });
  } else if (entity == "customers") {
    std::set<std::string> nummern;
    for (const auto& r : rows) nummern.insert(zelle(r, "Kundennr."));
    nummern.erase("");
    inBloecken(nummern, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row : DB.query("SELECT `customer_number`, `id` FROM `customers` WHERE `customer_number` IN (" +
                                          fragen + ") ORDER BY `id`",
                                      p)) {
        // Copied out of the row because it is needed for the spelling check and is then moved into
        // the map; the move has to stay last.
        std::string nummer = row.get<std::string>(0);
        // A collation that compares loosely (MariaDB's) matched a number
        // spelt otherwise than in the file: the map cannot tell such rows.
        if (!nummern.count(nummer)) k.kundenUngenau = true;
        k.kunden.emplace(std::move(nummer), row.get<int64_t>(1));
      }
    });
  } else if (entity == "contacts") {
    std::set<std::string> nummern, nachnamen;
    for (const auto& r : rows) {
      nummern.insert(zelle(r, "Kontaktnr."));
      // Surnames are collected just for rows without a contact number, since the others are found
      // by number. The empty surname is left in the set on purpose of the lookup: a row naming a
      // company alone has none, and its stored contact is found through it.
      if (zelle(r, "Kontaktnr.").empty()) nachnamen.insert(toLower(zelle(r, "Nachname")));
    }
    nummern.erase("");
    // The query narrows by surname only; first name, company and e-mail enter through the key
    // built for each hit. That key must be built by the same function kontaktOhneNummer uses, or
    // the preview would not find the contact.
    inBloecken(nachnamen, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row : DB.query("SELECT `id`, `contact_number`, `first_name`, `last_name`, `company`, `email` "
                                      "FROM `contacts` WHERE LOWER(TRIM(`last_name`)) IN (" + fragen + ") ORDER BY `id`",
                                      p))
        k.kontaktePerson.emplace(
            kontaktPersonSchluessel(row.get<std::string>(2), row.get<std::string>(3),
                                    row.opt<std::string>(4).value_or(""), row.opt<std::string>(5).value_or("")),
            std::make_pair(row.get<int64_t>(0), row.get<std::string>(1)));
    });
    inBloecken(nummern, [&](const std::string& fragen, const db::Params& p) {
      for (const auto& row : DB.query(
               "SELECT `contact_number`, `id` FROM `contacts` WHERE `contact_number` IN (" + fragen + ") ORDER BY `id`",
               p))
        k.kontakte.emplace(row.get<std::string>(0), row.get<int64_t>(1));
    });
  }
  return k;
}

// --- dispatch ----------------------------------------------------------------

betriebe::CustomerImportRow customerImportRowFromMap(const Zeile& row) {
  betriebe::CustomerImportRow rec;
  // The table pairs a column title with a pointer to a member of the record, so a new customer
  // column is added there and needs no change here.
  for (const auto& [spalte, feld] : betriebe::customerImportSpalten()) rec.*feld = zelle(row, spalte);
  return rec;
}

namespace {
// The label a refused row is shown with: its own number where it has one.
std::string zeilenLabel(const Zeile& row) {
  // The first filled cell in this order names the row, so a subscription row with both a customer
  // and a subscription number is shown under its customer number.
  for (const char* k : {"Kundennr.", "Kontaktnr.", "SKU", "Artikelnr.", "Abonr.", "Kategorie"})
    if (std::string v = zelle(row, k); !v.empty()) return v;
  return "";
}
}  // namespace

Ergebnis Repository::ProcessRow(const std::string& entity, const Zeile& row, int64_t userID, Zug* zug,
                                const Schluessel* keys) const {
  // Every cell by what its column holds, before the row's own checks: the
  // preview refuses what the commit would. (The article rows check their
  // numbers again themselves: they are also written in chunks that do not
  // come through here.)
  if (std::string f = zellenPruefen(entity, row); !f.empty()) return {"error", zeilenLabel(row), f};
  return verarbeiten(entity, row, userID, zug, keys);
}

Ergebnis Repository::verarbeiten(const std::string& entity, const Zeile& row, int64_t userID, Zug* zug,
                                 const Schluessel* keys) const {
  // An exception becomes an error result for this one row, so that the caller can go on with the
  // next one instead of losing the whole import.
  try {
    if (entity == "customers") {
      // Writing goes through the engine's commit (the customer repository
      // opens the row's transaction itself); here only the preview.
      const betriebe::CustomerImportRow rec = customerImportRowFromMap(row);
      auto r = Customers.ClassifyForPreview(CustomerBetriebID, CustomerPrefix, CustomerDigits, rec,
                                            keys ? keys->kundenNummern() : nullptr);
      return {r.Status, r.Label, r.Message};
    }
    if (entity == "contacts") return analyzeOrCommitContactRow(row, zug, keys);
    if (entity == "product_categories") return analyzeOrCommitProductCategoryRow(row, zug, keys);
    if (entity == "stock") return analyzeOrCommitStockRow(row, userID, zug, keys);
    if (entity == "subscription_products") return analyzeOrCommitSubscriptionProductRow(row, zug, keys);
    if (entity == "subscriptions") return analyzeOrCommitSubscriptionRow(row, userID, zug, keys);
    if (entity == "products") return analyzeOrCommitProductRow(row, zug, keys);
  } catch (const std::exception& e) {
    // Turned into a result, a passing failure such as a lock conflict would mark the row as
    // refused although a second try could succeed. In the preview there is no transaction to
    // repeat, so it is reported like other errors.
    if (zug && db::isTransient(e)) throw;  // the commit repeats the row
    std::string label = zelle(row, "Kundennr.");
    return {"error", label, anzeigeText(e)};
  }
  return {"error", "", "Unbekannter Import-Typ."};
}

// --- contacts ----------------------------------------------------------------

std::string kontaktPersonSchluessel(const std::string& vor, const std::string& nach, const std::string& firma,
                                    const std::string& email) {
  // The separator keeps neighbouring fields apart: without it "ab" + "c" and "a" + "bc" would give
  // the same key for two different people. Each part is trimmed and lowered, so spacing and case
  // do not matter.
  return toLower(trim(vor)) + "\x1f" + toLower(trim(nach)) + "\x1f" + toLower(trim(firma)) + "\x1f" +
         toLower(trim(email));
}

std::optional<std::pair<int64_t, std::string>> Repository::kontaktOhneNummer(const Zeile& row, Zug* zug,
                                                                             const Schluessel* keys) const {
  const std::string vor = zelle(row, "Vorname"), nach = zelle(row, "Nachname"), firma = zelle(row, "Firma"),
                    email = zelle(row, "E-Mail");
  // The map is used in the preview alone. At the commit the database is asked, inside the
  // transaction if it has begun, so that a contact written since the keys were read is found and
  // not created a second time.
  if (!zug && keys && keys->geladen) {
    auto it = keys->kontaktePerson.find(kontaktPersonSchluessel(vor, nach, firma, email));
    if (it == keys->kontaktePerson.end()) return std::nullopt;
    return it->second;
  }
  // The same comparison as the key above: trimmed, ASCII letters without case.
  auto r = lesen(DB, zug,
                 "SELECT `id`, `contact_number` FROM `contacts` WHERE LOWER(TRIM(`first_name`)) = ? AND "
                 "LOWER(TRIM(`last_name`)) = ? AND LOWER(TRIM(COALESCE(`company`, ''))) = ? AND "
                 "LOWER(TRIM(COALESCE(`email`, ''))) = ? ORDER BY `id` LIMIT 1",
                 {toLower(vor), toLower(nach), toLower(firma), toLower(email)});
  if (!r) return std::nullopt;
  return std::make_pair(r->get<int64_t>(0), r->get<std::string>(1));
}

Ergebnis Repository::analyzeOrCommitContactRow(const Zeile& row, Zug* zug, const Schluessel* keys) const {
  const std::string nummer = zelle(row, "Kontaktnr."), vor = zelle(row, "Vorname"), nach = zelle(row, "Nachname"),
                    firma = zelle(row, "Firma"), kreditor = zelle(row, "Kreditorennr.");
  // The company names the contact whenever it is given, otherwise first and last name; trim
  // removes the blank left when one of the two is missing. A row with none of the three is refused
  // here, before anything is looked up.
  std::string anzeige;
  if (!vor.empty() || !nach.empty()) anzeige = !firma.empty() ? firma : trim(vor + " " + nach);
  else anzeige = firma;
  if (anzeige.empty()) return {"error", nummer.empty() ? "(ohne Nummer)" : nummer, "Weder Name noch Firma angegeben."};

  // The choices of the row by the lists of the form, before the preview
  // says what the row does: a way of contact, an electronic address with
  // its scheme that the form would refuse, refuse the row.
  std::string kontaktweg;
  // Label and key are both accepted without regard to case, and the key is what gets stored. If
  // the cell is empty, kontaktweg stays empty and the stored choice is left as it is further down.
  if (const std::string w = zelle(row, "Kontaktweg"); !w.empty()) {
    for (const auto& [key, label] : listenexport::Kontaktwege())
      if (equalFold(w, label) || equalFold(w, key)) kontaktweg = key;
    if (kontaktweg.empty())
      return {"error", nummer.empty() ? "(ohne Nummer)" : nummer,
              "Spalte „Kontaktweg“: «" + w + "» ist keiner der Kontaktwege (E-Mail, Briefpost)."};
  }
  const std::string eAdresse = zelle(row, "E-Rechnungsadresse"), eSchema = zelle(row, "E-Rechnungsadresse Schema");
  // One filled cell is enough to check the pair, so an address without its scheme, or a scheme
  // without address, is put to the check as well.
  if (!eAdresse.empty() || !eSchema.empty()) {
    try {
      betriebe::PruefeElektronischeAdresse(eSchema, eAdresse);
    } catch (const std::exception& e) {
      // Errors that errorIsRaw singles out are not put down to the two cells; they go on to
      // verarbeiten, which repeats a transient one or reports it.
      if (errorIsRaw(std::current_exception())) throw;
      return {"error", nummer.empty() ? "(ohne Nummer)" : nummer,
              "Spalten „E-Rechnungsadresse“ «" + eAdresse + "» und „E-Rechnungsadresse Schema“ «" + eSchema +
                  "»: " + anzeigeText(e) + "."};
    }
  }

  int64_t id = 0;
  std::string vorhanden;  // the number of the stored contact a row without number stands for
  if (nummer.empty()) {
    if (auto k = kontaktOhneNummer(row, zug, keys)) {
      id = k->first;
      vorhanden = k->second;
    }
  } else {
    if (keys && keys->geladen) {
      auto it = keys->kontakte.find(nummer);
      if (it != keys->kontakte.end()) id = it->second;
    } else if (auto r = lesen(DB, zug, "SELECT `id` FROM `contacts` WHERE `contact_number` = ? ORDER BY `id` LIMIT 1",
                              {nummer})) {
      id = r->get<int64_t>(0);
    }
  }
  // The preview ends here with what the commit would do. A contact found without a number is shown
  // under its stored number, one that would be created under "(neue Nummer)".
  if (!zug) {
    std::string msg = anzeige;
    if (!kreditor.empty()) msg += " (Kreditorennr. " + kreditor + ")";
    if (!vorhanden.empty()) return {"update", vorhanden, msg + " – vorhanden, wird aktualisiert"};
    return {id ? "update" : "create", nummer.empty() ? "(neue Nummer)" : nummer, msg};
  }

  // An update starts from the stored contact, because UpdateTx is handed a complete Input. A cell
  // left empty or a column absent from the file then keeps the stored value; starting from an
  // empty Input would blank those fields.
  contacts::Input in;
  if (id) {
    auto c = Contacts.Get(id);
    if (!c) return {"error", nummer, "Kontakt nicht gefunden"};
    in = contacts::AlsInput(*c);
  }
  // First and last name are taken from the row even when empty, while an empty company leaves the
  // stored one in place on an update.
  in.FirstName = vor;
  in.LastName = nach;
  if (!firma.empty() || !id) in.Company = firma;
  if (const std::string s = zelle(row, "Straße"); !s.empty()) {
    auto [str, nr] = betriebe::splitStreetHouseNumber(s);
    in.Street = str;
    in.HouseNumber = nr;
  }
  struct Feld {
    const char* spalte;
    std::string contacts::Input::*ziel;
  };
  // Plain text columns that are copied unchanged when filled. A further column of that kind needs
  // just one more pair; a cell that must be split, translated or normalised is handled separately
  // around this loop.
  static const Feld felder[] = {{"Anrede", &contacts::Input::Salutation}, {"Titel", &contacts::Input::Title},
                                {"Position", &contacts::Input::Position},  {"E-Mail", &contacts::Input::Email},
                                {"Telefon", &contacts::Input::Phone},      {"Mobil", &contacts::Input::Mobile},
                                {"PLZ", &contacts::Input::ZipCode},        {"Ort", &contacts::Input::City},
                                {"Land", &contacts::Input::Country},
                                {"USt-IdNr.", &contacts::Input::VatID},    {"Steuernummer", &contacts::Input::TaxID},
                                {"Bank", &contacts::Input::BankName},      {"Kontoinhaber", &contacts::Input::AccountHolder},
                                {"BIC", &contacts::Input::BIC},            {"Notizen", &contacts::Input::Notes},
                                {"Region", &contacts::Input::Region},
                                {"Handelsname", &contacts::Input::TradeName},
                                {"Registernummer", &contacts::Input::RegisterNumber},
                                {"Kennung (GLN)", &contacts::Input::PartyIdentifier}};
  for (const auto& f : felder)
    if (const std::string v = zelle(row, f.spalte); !v.empty()) in.*f.ziel = v;
  // the type as the export names it ("Lieferant"): stored by its key
  if (const std::string typ = zelle(row, "Typ"); !typ.empty()) in.ContactType = importSchluessel("contact.type", typ);
  if (!eAdresse.empty()) {
    in.ElectronicAddress = eAdresse;
    in.ElectronicAddressScheme = betriebe::normEAS(eSchema);
  }
  if (!kontaktweg.empty()) in.ContactPreference = kontaktweg;
  if (const std::string iban = zelle(row, "IBAN"); !iban.empty()) {
    std::string t;
    // Blanks go and letters become capitals, so "de00 1234" is stored as "DE001234". The loop
    // variable is unsigned because isspace and toupper are undefined for negative char values,
    // which bytes outside ASCII can be.
    for (unsigned char c : iban)
      if (!std::isspace(c)) t += char(std::toupper(c));
    in.IBAN = t;
  }
  if (const std::string rc = zelle(row, "§13b Steuerschuldner"); !rc.empty()) in.ReverseCharge13b = parseGermanBool(rc, false);

  // When the row had no number but matched a stored contact, the result carries that contact's
  // number, so the user sees which one was changed.
  std::string label = nummer.empty() ? vorhanden : nummer, status;
  if (!id) {
    // The commit draws a missing number before the row's transaction.
    if (nummer.empty()) return {"error", "(neue Nummer)", "Kontaktnummer fehlt."};
    id = Contacts.CreateForImportTx((*zug)(), nummer, in);
    status = "create";
  } else {
    Contacts.UpdateTx((*zug)(), id, in);
    status = "update";
  }
  // The creditor number follows once the row is in (the engine's commit).
  return {status, label, anzeige};
}

// --- categories --------------------------------------------------------------

Ergebnis Repository::analyzeOrCommitProductCategoryRow(const Zeile& row, Zug* zug, const Schluessel* keys) const {
  const std::string name = zelle(row, "Kategorie"), eltern = zelle(row, "Übergeordnete Kategorie");
  if (name.empty()) return {"error", "(ohne Namen)", "Kategorie-Name fehlt."};
  // Catches the direct case by comparing the names. A longer circle, such as A under B while B is
  // already under A, comes to light when SaveCategoryTx throws ErrKategorieZirkel.
  if (eltern == name) return {"error", name, "Übergeordnete Kategorie darf nicht die Kategorie selbst sein."};
  int64_t sort = 0;
  try {
    sort = ganzzahlDerSpalte("product_categories", row, "Sortierung").value_or(0);
  } catch (const Invalid& e) {
    return {"error", name, e.what()};
  }
  if (zug) (*zug)();  // the lookups of the commit inside the row's transaction
  int64_t id = 0;
  if (!zug && keys && keys->geladen) {
    auto it = keys->kategorien.find(name);
    if (it != keys->kategorien.end()) id = it->second;
  } else if (auto r = lesen(DB, zug, "SELECT `id` FROM `product_categories` WHERE `name` = ? ORDER BY `id` LIMIT 1",
                            {name})) {
    id = r->get<int64_t>(0);
  }
  const std::string status = id ? "update" : "create";
  const std::string msg = eltern.empty() ? "" : "unter " + eltern;
  // Built once because the preview and the commit refuse a missing parent with the same words.
  const std::string elternFehlt =
      "Übergeordnete Kategorie „" + eltern +
      "“ nicht gefunden – bei einer Hierarchie Ober- vor Unterkategorien in der Datei anordnen.";
  if (!zug) {
    // The parent must be there, or come in an earlier row of the file (the
    // analysis adds those to the keys), as the commit will need it.
    if (!eltern.empty()) {
      const bool da = keys && keys->geladen
                          ? keys->kategorien.count(eltern) > 0
                          : lesen(DB, zug, "SELECT 1 FROM `product_categories` WHERE `name` = ? LIMIT 1", {eltern})
                                .has_value();
      if (!da) return {"error", name, elternFehlt};
    }
    return {status, name, msg};
  }

  int64_t elternID = 0;
  if (!eltern.empty()) {
    // Asked again within the transaction, so a parent created by an earlier row is found and has
    // its real id. An elternID of 0 means the category has no parent.
    auto r = (*zug)().queryOpt("SELECT `id` FROM `product_categories` WHERE `name` = ? ORDER BY `id` LIMIT 1", {eltern});
    if (!r) return {"error", name, elternFehlt};
    elternID = r->get<int64_t>(0);
  }
  try {
    Products.SaveCategoryTx((*zug)(), id, name, "", elternID, sort);
  } catch (const betriebe::ErrKategorieZirkel&) {
    return {"error", name,
            "Übergeordnete Kategorie „" + eltern + "“ ist eine Unterkategorie von „" + name +
                "“ – das würde einen Kreis erzeugen."};
  }
  return {status, name, msg};
}

// --- stock -------------------------------------------------------------------

Ergebnis Repository::analyzeOrCommitStockRow(const Zeile& row, int64_t userID, Zug* zug, const Schluessel* keys) const {
  const std::string sku = zelle(row, "SKU"), lager = zelle(row, "Lager"), menge = zelle(row, "Bestand");
  if (sku.empty()) return {"error", "(ohne SKU)", "SKU fehlt."};
  if (lager.empty()) return {"error", sku, "Lager fehlt."};
  if (menge.empty()) return {"error", sku, "Bestand fehlt."};
  std::optional<double> ziel, preis;
  try {
    ziel = zahlDerSpalte("stock", row, "Bestand");
    preis = zahlDerSpalte("stock", row, "EK netto");
  } catch (const Invalid& e) {
    return {"error", sku, e.what()};
  }
  // The prepared keys serve the preview only. A commit reads variant, warehouse and level afresh,
  // since the level may have moved since the keys were read.
  const bool vorab = !zug && keys && keys->geladen;
  if (zug) (*zug)();  // level and movement under the stock row's lock

  int64_t variante = 0, lagerID = 0;
  if (vorab) {
    if (auto it = keys->varianten.find(sku); it != keys->varianten.end()) variante = it->second;
  } else if (auto r = lesen(DB, zug, "SELECT `id` FROM `product_variants` WHERE `sku` = ? ORDER BY `id` LIMIT 1", {sku})) {
    variante = r->get<int64_t>(0);
  }
  if (!variante)
    return {"error", sku,
            "Kein Artikel mit der SKU „" + sku + "“ gefunden – Lagerbestand-Import legt keine neuen Artikel an (dafür "
            "den Artikel-Import nutzen)."};
  if (vorab) {
    if (auto it = keys->lager.find(lager); it != keys->lager.end()) lagerID = it->second;
  } else if (auto r = lesen(DB, zug, "SELECT `id` FROM `warehouses` WHERE `name` = ? ORDER BY `id` LIMIT 1", {lager})) {
    lagerID = r->get<int64_t>(0);
  }
  if (!lagerID) return {"error", sku, "Unbekanntes Lager „" + lager + "“."};

  // At commit the level is read under the stock row's lock in the row's
  // transaction, so that a sale booked meanwhile cannot slip between the
  // reading and the movement.
  double aktuell = 0;
  if (vorab) {
    if (auto it = keys->bestand.find({variante, lagerID}); it != keys->bestand.end()) aktuell = it->second;
  } else {
    // The lock clause is added for MariaDB and only with a transaction, which was begun above; a
    // preview reads the level without locking it. The variable is appended to the statement, hence
    // its leading blank.
    const std::string sperre = (zug && DB.isMariaDB()) ? " FOR UPDATE" : "";
    if (auto r = lesen(DB, zug,
                       "SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ? AND `warehouse_id` = ?" + sperre,
                       {variante, lagerID}))
      aktuell = r->at(0).isNull() ? 0 : r->get<double>(0);
  }
  // The file gives the level to be reached, so what is booked is the difference. Rounding removes
  // the residue of floating point: 0.3 against a stored 0.30000000000000004 would otherwise book a
  // tiny movement instead of counting as unchanged. *ziel relies on the empty cell having been
  // refused earlier.
  const double diff = money::RoundN(*ziel - aktuell, 4);
  if (!zug) {
    if (diff == 0) return {"unchanged", sku, lager + ": Bestand bereits " + formatQtyStock(*ziel)};
    // With a level of 10 and a target of 12.5 this reads "+2,500 → 12,500". The plus is added by
    // hand because the formatter writes a sign for negative numbers only.
    return {"update", sku,
            lager + ": " + (diff > 0 ? "+" : "") + formatQtyStock(diff) + " → " + formatQtyStock(*ziel)};
  }
  // Written before the exit for an unchanged level, so a row whose stock is already right still
  // updates the purchase price. Moving it below that exit would lose the price.
  if (preis)
    (*zug)().exec("UPDATE `product_variants` SET `cost_price` = ? WHERE `id` = ?", {*preis, variante});
  if (diff == 0) return {"unchanged", sku, "Bestand unverändert."};
  Stock.MoveTx((*zug)(), variante, lagerID, "adjustment", diff, "import", 0, "Import via ODS-Lagerbestand", userID);
  // The difference booked is the one against the level read under the
  // lock, which a sale since the preview may have changed.
  return {"update", sku,
          lager + ": Bestand angepasst auf " + formatQtyStock(*ziel) + " (" + (diff > 0 ? "+" : "") +
              formatQtyStock(diff) + " gebucht)"};
}

// --- subscription products ---------------------------------------------------

int64_t Repository::betriebDerZeile(const std::string& name, const Schluessel* keys) const {
  // Without prepared keys the database decides. With them a filled name is resolved from the map,
  // while an empty one still goes to resolveBetriebByName, which runs no query for it and either
  // returns the default business or throws.
  if (!keys || !keys->geladen) return resolveBetriebByName(DB, name, DefaultBetriebID);
  const std::string n = trim(name);
  if (n.empty()) return resolveBetriebByName(DB, n, DefaultBetriebID);
  auto it = keys->betriebe.find(n);
  if (it == keys->betriebe.end()) throw Invalid("Unbekannter Betrieb „" + n + "“.");
  return it->second;
}

Ergebnis Repository::analyzeOrCommitSubscriptionProductRow(const Zeile& row, Zug* zug, const Schluessel* keys) const {
  const std::string nummer = zelle(row, "Artikelnr."), name = zelle(row, "Bezeichnung"),
                    kategorie = zelle(row, "Kategorie"), dauer = zelle(row, "Laufzeit (Monate)"),
                    nichtVerl = zelle(row, "Nicht verlängerbar"), aktiv = zelle(row, "Aktiv");
  const std::string fehlLabel = nummer.empty() ? "(ohne Nummer)" : nummer;
  if (name.empty()) return {"error", fehlLabel, "Bezeichnung fehlt."};
  // The cells are read before the preview answers, so that the preview
  // refuses what the commit would refuse.
  std::optional<double> preis, satz;
  // A new product without the cell runs 12 months; a value below 1 is raised to 1, so 0 becomes a
  // term of one month.
  int64_t monate = 12;
  try {
    preis = zahlDerSpalte("subscription_products", row, "VK netto");
    satz = zahlDerSpalte("subscription_products", row, "USt-Satz");
    if (!dauer.empty()) monate = ganzzahlDerSpalte("subscription_products", row, "Laufzeit (Monate)").value_or(12);
    if (monate < 1) monate = 1;
  } catch (const Invalid& e) {
    return {"error", fehlLabel, e.what()};
  }
  int64_t betrieb = 0;
  try {
    betrieb = betriebDerZeile(zelle(row, "Betrieb"), zug ? nullptr : keys);
  } catch (const std::exception& e) {
    return {"error", fehlLabel, anzeigeText(e)};
  }
  // A row without an article number keeps id 0 and is therefore treated as a new product, even if
  // one with the same name exists.
  int64_t id = 0;
  if (!nummer.empty() && !zug && keys && keys->geladen) {
    if (auto it = keys->aboProdukte.find({betrieb, nummer}); it != keys->aboProdukte.end()) id = it->second.first;
  } else if (!nummer.empty()) {
    if (auto r = lesen(DB, zug,
                       "SELECT `id` FROM `subscription_products` WHERE `betrieb_id` = ? AND `article_number` = ? "
                       "ORDER BY `id` LIMIT 1",
                       {betrieb, nummer}))
      id = r->get<int64_t>(0);
  }
  // A category the file names must exist: the import creates none.
  int64_t kategorieID = 0;
  if (!kategorie.empty()) {
    if (!zug && keys && keys->geladen) {
      if (auto it = keys->aboKategorien.find({betrieb, kategorie}); it != keys->aboKategorien.end())
        kategorieID = it->second;
    } else if (auto r = lesen(DB, zug,
                              "SELECT `id` FROM `subscription_product_categories` WHERE `betrieb_id` = ? AND `name` = ? "
                              "ORDER BY `id` LIMIT 1",
                              {betrieb, kategorie})) {
      kategorieID = r->get<int64_t>(0);
    }
    if (!kategorieID)
      return {"error", fehlLabel,
              "Kategorie „" + kategorie + "“ ist im gewählten Betrieb nicht angelegt – der Abo-Produkte-Import legt "
              "keine Kategorien an."};
  }
  // The rate a row writes (the file's, or 19 for a new product) is one the
  // row's business charges, in the preview as at the commit: both bring the
  // rates read once; a caller without them has them read here.
  std::optional<schema::Steuersaetze> eigene;
  // Points either into the keys or at eigene, which is declared outside the condition so that it
  // lives until CreateTx or UpdateTx has used the pointer.
  const schema::Steuersaetze* saetze = keys && keys->steuersaetze ? &*keys->steuersaetze : nullptr;
  if (!saetze) saetze = &eigene.emplace(schema::Steuersaetze::Laden(DB));
  // An update without a rate in the file is not checked, because the stored rate stays as it is
  // and the row does not write one of its own.
  if (satz || !id) {
    try {
      schema::SteuersatzPruefen("subscription_products", "tax_rate", satz.value_or(19), *saetze, betrieb,
                                satz ? zelle(row, "USt-Satz") : "19", "USt-Satz");
    } catch (const schema::WertFehler& e) {
      return {"error", fehlLabel, e.what()};
    }
  }
  if (!zug) return {id ? "update" : "create", nummer.empty() ? "automatische Nummer (ABO-NNNN)" : nummer, name};

  if (!id) {
    subscriptions::ProductInput in;
    in.ArticleNumber = nummer;
    if (in.ArticleNumber.empty()) {
      // Read in the row's transaction, which holds the writer: no other
      // import row can take the same number meanwhile.
      int64_t hoechste = 0;
      // The highest number is found by value, not by text, as "ABO-9" would sort after "ABO-12".
      // With "ABO-0007", "ABO-12" and "ABO-X1" stored, the last is skipped as no number and the
      // new one is "ABO-0013". The LIKE pattern ensures the four characters that substr(4) cuts
      // off. Four digits are a minimum width: 9999 is followed by "ABO-10000".
      for (const auto& r : (*zug)().query("SELECT `article_number` FROM `subscription_products` WHERE `betrieb_id` = ? AND "
                                     "`article_number` LIKE 'ABO-%'" +
                                         std::string(DB.isMariaDB() ? " FOR UPDATE" : ""),
                                     {betrieb})) {
        if (auto n = ganzzahl(r.get<std::string>(0).substr(4)); n && *n > hoechste) hoechste = *n;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "ABO-%04lld", static_cast<long long>(hoechste + 1));
      in.ArticleNumber = buf;
    }
    // Defaults that apply to new products only: price 0, rate 19, monthly billing, renewable,
    // active. An update leaves the stored values in their place when the cell is empty.
    in.Name = name;
    in.PriceNet = preis.value_or(0);
    in.TaxRate = satz.value_or(19);
    in.DurationMonths = monate;
    in.BillingPeriod = "month";
    in.NonRenewable = parseGermanBool(nichtVerl, false);
    in.IsActive = parseGermanBool(aktiv, true);
    in.CategoryID = kategorieID;
    SubProducts.CreateTx((*zug)(), betrieb, in, saetze);
    return {"create", in.ArticleNumber, name};
  }
  // UpdateTx takes a complete input, so the stored product is copied field by field and the filled
  // cells are laid over it. A field added to ProductInput has to be copied here too, or an import
  // would reset it.
  const subscriptions::Product p = SubProducts.Get(id);
  subscriptions::ProductInput in;
  in.ArticleNumber = p.ArticleNumber;
  in.PriceNet = p.PriceNet;
  in.TaxRate = p.TaxRate;
  in.DurationMonths = p.DurationMonths;
  in.BillingPeriod = p.BillingPeriod;
  in.StartDateRule = p.StartDateRule.empty() ? "order_date" : p.StartDateRule;
  in.StartDay = p.StartDay;
  in.NonRenewable = p.NonRenewable;
  in.IsActive = p.IsActive;
  in.ShortDescription = p.ShortDescription.value_or("");
  in.Description = p.Description.value_or("");
  in.MinTermPeriods = p.MinTermPeriods;
  in.NoticePeriodDays = p.NoticePeriodDays;
  in.CategoryID = p.CategoryID.value_or(0);
  in.RevenueAccountID = p.RevenueAccountID.value_or(0);
  in.Name = name;
  if (preis) in.PriceNet = *preis;
  if (satz) in.TaxRate = *satz;
  // The cell is tested and not monate, which is 12 for an empty cell and would overwrite the
  // stored term.
  if (!dauer.empty()) in.DurationMonths = monate;
  if (!nichtVerl.empty()) in.NonRenewable = parseGermanBool(nichtVerl, false);
  if (!aktiv.empty()) in.IsActive = parseGermanBool(aktiv, true);
  // 0 means the file named no category, so the stored one remains; an empty cell does not remove
  // it.
  if (kategorieID) in.CategoryID = kategorieID;
  SubProducts.UpdateTx((*zug)(), id, in, saetze);
  return {"update", nummer, name};
}

// --- subscriptions -----------------------------------------------------------

Ergebnis Repository::analyzeOrCommitSubscriptionRow(const Zeile& row, int64_t userID, Zug* zug,
                                                    const Schluessel* keys) const {
  const bool vorab = !zug && keys && keys->geladen;
  const std::string nummer = zelle(row, "Abonr."), kunde = zelle(row, "Kundennr."), artikel = zelle(row, "Artikelnr.");
  const bool preisSpalte = hat(row, "Preis netto (individuell)");
  const std::string fehlLabel = nummer.empty() ? "(ohne Nummer)" : nummer;
  auto fehler = [&](const std::string& m) { return Ergebnis{"error", fehlLabel, m}; };
  int64_t betrieb = 0;
  try {
    betrieb = betriebDerZeile(zelle(row, "Betrieb"), vorab ? keys : nullptr);
  } catch (const std::exception& e) {
    return fehler(anzeigeText(e));
  }
  // The stored customer and product stand in for cells the row leaves empty: the product for the
  // name in the description, the customer for the mandate check.
  int64_t id = 0, gespKunde = 0, gespProdukt = 0;
  if (!nummer.empty() && vorab) {
    if (auto it = keys->abos.find({betrieb, nummer}); it != keys->abos.end()) {
      id = it->second.id;
      gespKunde = it->second.kunde;
      gespProdukt = it->second.produkt;
    }
  } else if (!nummer.empty())
    if (auto r = lesen(DB, zug,
                       "SELECT `id`, `customer_id`, `product_id` FROM `subscriptions` WHERE `betrieb_id` = ? AND "
                       "`subscription_number` = ? ORDER BY `id` LIMIT 1",
                       {betrieb, nummer})) {
      id = r->get<int64_t>(0);
      gespKunde = r->opt<int64_t>(1).value_or(0);
      gespProdukt = r->opt<int64_t>(2).value_or(0);
    }
  int64_t kundeID = 0;
  if (!kunde.empty()) {
    if (vorab) {
      if (auto it = keys->kunden.find(kunde); it != keys->kunden.end()) kundeID = it->second;
    } else if (auto r = lesen(DB, zug, "SELECT `id` FROM `customers` WHERE `customer_number` = ? ORDER BY `id` LIMIT 1",
                              {kunde})) {
      kundeID = r->get<int64_t>(0);
    }
    if (!kundeID)
      return fehler("Kein Kunde mit der Nummer „" + kunde +
                    "“ gefunden – Abo-Import legt keine neuen Kunden an (dafür den Kunden-Import nutzen).");
  } else if (!id) {
    // id comes from the subscription number at this point; the search without a number follows
    // later. So a row without a number must bring customer, article and start itself, which are
    // the very values that search needs.
    return fehler("Kundennr. fehlt.");
  }
  int64_t produktID = 0;
  std::string produktName;
  if (!artikel.empty() && vorab) {
    auto it = keys->aboProdukte.find({betrieb, artikel});
    if (it == keys->aboProdukte.end())
      return fehler("Kein Abo-Produkt mit der Artikelnr. „" + artikel +
                    "“ im gewählten Betrieb gefunden – Abo-Import legt keine neuen Abo-Produkte an (dafür den "
                    "Abo-Produkte-Import nutzen).");
    produktID = it->second.first;
    produktName = it->second.second;
  } else if (!artikel.empty()) {
    auto r = lesen(DB, zug,
                   "SELECT `id`, `name` FROM `subscription_products` WHERE `betrieb_id` = ? AND `article_number` = ? "
                   "ORDER BY `id` LIMIT 1",
                   {betrieb, artikel});
    if (!r)
      return fehler("Kein Abo-Produkt mit der Artikelnr. „" + artikel +
                    "“ im gewählten Betrieb gefunden – Abo-Import legt keine neuen Abo-Produkte an (dafür den "
                    "Abo-Produkte-Import nutzen).");
    produktID = r->get<int64_t>(0);
    produktName = r->get<std::string>(1);
  } else if (!id) {
    return fehler("Artikelnr. (Abo-Produkt) fehlt.");
  } else if (vorab) {
    // With no article number in the row the stored product gives the name, so that the preview
    // still says what the subscription is for.
    if (auto it = keys->aboProduktNamen.find(gespProdukt); it != keys->aboProduktNamen.end()) produktName = it->second;
  } else if (auto r = lesen(DB, zug, "SELECT `name` FROM `subscription_products` WHERE `id` = ?", {gespProdukt})) {
    produktName = r->get<std::string>(0);
  }
  std::string beschreibung = trim(produktName).empty() ? "?" : trim(produktName);
  if (!kunde.empty()) beschreibung += " – " + kunde;
  // Every cell is checked before the preview answers: the preview refuses
  // what the commit would refuse, and the commit writes what it promised.
  const std::string beginn = zelle(row, "Beginn");
  std::optional<std::string> beginnDatum;
  if (!beginn.empty()) {
    // The cell was found filled, so no result here means an unreadable date and not a missing one.
    // An update with an empty cell skips this and keeps the stored start.
    beginnDatum = parseImportDate(beginn);
    if (!beginnDatum) return fehler("Beginn ist kein gültiges Datum.");
  } else if (!id) {
    return fehler("Beginn fehlt.");
  }
  std::optional<std::string> laufzeitEnde;
  if (const std::string v = zelle(row, "Laufzeit-Ende"); !v.empty()) {
    laufzeitEnde = parseImportDate(v);
    if (!laufzeitEnde) return fehler("Laufzeit-Ende ist kein gültiges Datum.");
  }
  std::optional<std::string> rhythmus;
  if (const std::string v = zelle(row, "Rhythmus"); !v.empty()) {
    auto [k, ok] = listenexport::AboRhythmusKennung(v);
    if (!ok)
      return fehler("Unbekannter Rhythmus „" + v +
                    "“ (erlaubt: wöchentlich, zweiwöchentlich, monatlich, zweimonatlich, quartalsweise, halbjährlich, "
                    "jährlich).");
    rhythmus = k;
  }
  // A row without number stands for the subscription of the same customer,
  // product, start and rhythm, as an export with its numbers removed: it is
  // updated, never made a second time.
  std::string gefundeneNummer;
  // With a rhythm in the file it is compared with each subscription's effective one; without, NULL
  // is bound and the product's own rhythm is expected. So a monthly product matches a row without
  // rhythm unless the subscription has a different rhythm of its own.
  if (nummer.empty() && !id && kundeID && produktID && beginnDatum) {
    const auto treffer =
        // (inside the row's transaction only once it has begun: reading
        // does not take the writer)
        (zug && zug->offen() ? (*zug)().query(kAboOhneNummer, {betrieb, kundeID, produktID, *beginnDatum,
                                               rhythmus ? db::Value(*rhythmus) : db::Value()})
             : DB.query(kAboOhneNummer, {betrieb, kundeID, produktID, *beginnDatum,
                                         rhythmus ? db::Value(*rhythmus) : db::Value()}));
    // The query stops at two rows, enough to see that the match is not unique. Picking one of them
    // could change the wrong subscription, so the row is refused.
    if (treffer.size() > 1)
      return fehler("Ohne Abonr. nicht eindeutig: " + std::to_string(treffer.size()) + " Abos von Kunde " + kunde +
                    " mit Abo-Produkt " + artikel + " ab " + fmtde::formatDateDE(*beginnDatum) +
                    " – bitte die Abonr. angeben.");
    if (treffer.size() == 1) {
      id = treffer[0].get<int64_t>(0);
      // From here on the row counts as an update, and the mandate check relies on these values as
      // if the number had been given.
      gespKunde = kundeID;
      gespProdukt = produktID;
      gefundeneNummer = treffer[0].opt<std::string>(1).value_or("");
    }
  }
  const std::string label = !nummer.empty() ? nummer : gefundeneNummer;
  std::optional<double> menge, preis;
  try {
    menge = zahlDerSpalte("subscriptions", row, "Menge");
    preis = zahlDerSpalte("subscriptions", row, "Preis netto (individuell)");
  } catch (const Invalid& e) {
    return fehler(e.what());
  }
  const std::string status = importSchluessel("subscription.status", zelle(row, "Status"));
  {
    static const std::set<std::string> bekannt = {"aktiv", "offen", "pausiert", "gekuendigt", "ausgelaufen"};
    // importSchluessel passes unknown words through unchanged, so this list is what stops a
    // misspelt status from being stored.
    if (!status.empty() && !bekannt.count(status)) return fehler("Unbekannter Status „" + status + "“.");
  }
  const std::string aktivierung = importSchluessel("subscription.activation_trigger", zelle(row, "Aktivierung"));
  {
    static const std::set<std::string> bekannt = {"invoice", "payment", "either"};
    if (!aktivierung.empty() && !bekannt.count(aktivierung))
      return fehler("Unbekannte Aktivierung „" + aktivierung + "“ (erlaubt: invoice, payment, either).");
  }
  // The map is consulted in the preview, where vorab ensures that k is not null. A business that
  // has no entry in it is read from the database instead.
  auto zahlungsarten = [&](int64_t b, const Schluessel* k) {
    if (vorab)
      if (auto it = k->zahlungsarten.find(b); it != k->zahlungsarten.end()) return it->second;
    return betriebe::PaymentMethodRepository(DB).List(b);
  };
  std::optional<std::string> zahlart;
  // A new subscription without the cell is checked as "bank_transfer" too, since that is what will
  // be stored. An update with an empty cell skips the block and keeps its payment method.
  if (const std::string v = zelle(row, "Zahlungsart"); !v.empty() || !id) {
    std::string art = v.empty() ? "bank_transfer" : v;
    std::vector<betriebe::PaymentMethod> methoden;
    try {
      methoden = zahlungsarten(betrieb, keys);
    } catch (const std::exception& e) {
      // counted as no methods: nothing to check the cell against
      log::line(log::kWarnung, "Zahlungsarten für den Abo-Import: " + std::string(e.what()));
    }
    // Labels are translated for inactive methods as well, so a cell naming one is recognised and
    // then refused as not active. If no active method is known, the list proves nothing and the
    // check is left out.
    std::set<std::string> aktive;
    for (const auto& m : methoden) {
      if (m.IsActive) aktive.insert(m.MethodKey);
      if (equalFold(trim(m.Label), art)) art = m.MethodKey;
    }
    if (!aktive.empty() && !aktive.count(art))
      return fehler("Zahlungsart „" + art + "“ ist für diesen Betrieb nicht aktiviert.");
    if (art == "direct_debit") {
      // On an update without a customer number the mandate must belong to the customer already
      // stored.
      const int64_t k = kundeID ? kundeID : gespKunde;
      bool mandat = false;
      if (vorab) {
        mandat = keys->mandate.count({k, 0}) || keys->mandate.count({k, betrieb});
      } else {
        auto r = lesen(DB, zug,
                       "SELECT COUNT(*) FROM `customer_sepa_mandates` WHERE `customer_id` = ? AND `status` = "
                       "'active' AND (`betrieb_id` = 0 OR `betrieb_id` = ?)",
                       {k, betrieb});
        mandat = r && r->get<int64_t>(0) > 0;
      }
      if (!mandat)
        return fehler("Zahlart „Lastschrift“ nicht möglich: Kunde hat kein aktives SEPA-Lastschriftmandat.");
    }
    zahlart = art;
  }
  // The checks of the cells and lookups lie above this exit, so preview and commit go through them
  // alike; what follows writes.
  if (!zug)
    return {id ? "update" : "create",
            label.empty() ? "automatische Nummer (A-" + std::to_string(betrieb) + "-…)" : label, beschreibung};

  subscriptions::SubscriptionInput in;
  if (id) {
    // The saving step gets a complete input, so the stored values are the starting point and the
    // cells that are filled replace them. A field added to SubscriptionInput needs its copy here,
    // or importing a row would reset it.
    const subscriptions::Subscription s = Subs.Get(id);
    in.SubscriptionNumber = s.SubscriptionNumber;
    in.CustomerID = s.CustomerID;
    in.ProductID = s.ProductID;
    in.OrderDate = s.OrderDate.value_or("");
    in.StartDate = s.StartDate;
    in.EndDate = s.EndDate;
    in.Quantity = s.Quantity;
    in.PriceNet = s.PriceNet.value_or(0);
    // A stored price that is absent differs from a price of 0: PriceNet becomes 0 in both cases,
    // and this flag keeps them apart.
    in.UseCustomPrice = s.PriceNet.has_value();
    in.AutoRenew = s.AutoRenew;
    in.PaymentMethod = s.PaymentMethod;
    in.ActivationTrigger = s.ActivationTrigger;
    in.Status = s.Status;
    in.Notes = s.Notes.value_or("");
    in.TermEnd = s.TermEnd.value_or("");
    in.BillingLead = s.BillingLead;
    in.BillingPeriod = s.EigenerRhythmus;
    in.AutoBilling = s.AutoBilling;
    in.AutoSend = s.AutoSend;
  } else {
    in.SubscriptionNumber = nummer;
  }
  if (kundeID) in.CustomerID = kundeID;
  if (produktID) in.ProductID = produktID;
  if (const std::string v = zelle(row, "Bestelldatum"); !v.empty()) in.OrderDate = parseImportDate(v).value_or("");
  if (beginnDatum) in.StartDate = *beginnDatum;
  if (const std::string v = zelle(row, "Ende"); !v.empty())
    if (auto d = parseImportDate(v)) in.EndDate = *d;
  // An empty cell means renewal for a new subscription, and no change for a stored one.
  if (const std::string v = zelle(row, "Automat. Verlängerung"); !v.empty() || !id) in.AutoRenew = parseGermanBool(v, true);
  if (laufzeitEnde) in.TermEnd = *laufzeitEnde;
  if (rhythmus) in.BillingPeriod = *rhythmus;
  if (menge) in.Quantity = *menge;
  else if (!id) in.Quantity = 1;
  // There are three cases. A price in the cell becomes the individual price, 0 included. A column
  // that is present but empty removes the individual price. A file without the column leaves the
  // stored price untouched, which is why preisSpalte looks at the column and not at the cell.
  if (preis) {
    in.PriceNet = *preis;
    in.UseCustomPrice = true;
  } else if (preisSpalte) {
    in.PriceNet = 0;
    in.UseCustomPrice = false;
  }
  if (const std::string v = zelle(row, "Notiz"); !v.empty()) in.Notes = v;
  // The starting values "offen" and "payment" are meant for new subscriptions; on an update an
  // empty cell must not put a running one back to open.
  if (!status.empty()) in.Status = status;
  else if (!id) in.Status = "offen";
  if (!aktivierung.empty()) in.ActivationTrigger = aktivierung;
  else if (!id) in.ActivationTrigger = "payment";
  if (zahlart) in.PaymentMethod = *zahlart;
  // Prepared before (*zug)() is called, so that this work does not itself begin the transaction.
  // The saving that follows begins it if no earlier step has.
  const subscriptions::AboSpeicherung v = Subs.Vorbereiten(betrieb, id, in);
  const int64_t neu = Subs.SpeichernTx((*zug)(), v);
  if (id) {
    // Logged in the same transaction as the change, so that neither is kept without the other.
    Subs.LogTx((*zug)(), id, "bearbeitet", "Import: Stammdaten aktualisiert", 0, userID);
    return {"update", label, beschreibung};
  }
  std::string n = nummer;
  // If the file gave no number, the saved row is read back in the same transaction to learn the
  // one it was stored with, for the log entry and the result.
  if (n.empty())
    if (auto r = (*zug)().queryOpt("SELECT `subscription_number` FROM `subscriptions` WHERE `id` = ?", {neu}))
      n = r->get<std::string>(0);
  Subs.LogTx((*zug)(), neu, "angelegt", "Import: Abo " + n, 0, userID);
  return {"create", n, beschreibung};
}

}  // namespace kh::dataimport
