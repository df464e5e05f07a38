// Article rows of the article layout: a matched variant is updated column by
// column against its stored cells, an article number without a variant gets
// a new variant, anything else becomes a new article with its standard
// variant. The rows of a commit go in chunks of rows in one transaction; a
// row that cannot (an update, a number to draw) is written alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "artikeldaten/artikeldaten.h"
#include "common/log.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "dataimport/dataimport.h"
#include "schema/spalten.h"
#include "schema/zelle.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "shipping/versand.h"

namespace kh::dataimport {

namespace {

using Werte = std::map<std::string, db::Value>;

// An attribute of the cell "Merkmale". The attribute is already resolved to its id, while the
// value stays text until artikelErgaenzen finds or inserts its row.
struct Merkmal {
  int64_t attributID = 0;
  std::string wert;
};

// What one row changes, collected by spalteAufloesen before anything is written, so that the
// preview can run the same checks. In the two value maps a missing key leaves the database column
// alone and a null value clears it.
struct artikelAenderung {
  Werte produktWerte, variantenWerte;
  // Three states: no value leaves the category as it is, "" removes it, and a name sets it. A name
  // with hauptkategorieID 0 is not known yet and is created when the row is written.
  std::optional<std::string> hauptkategorie;
  int64_t hauptkategorieID = 0;
  std::vector<std::string> weitereKategorien;
  // An id of 0 marks a category that was not found and is created at the write.
  std::map<std::string, int64_t> weitereKategorieIDs;
  // Tells an empty list, which removes the stored further categories, from a row that does not
  // touch them. merkmaleGesetzt does the same for the attributes.
  bool weitereGesetzt = false;
  std::vector<Merkmal> merkmale;
  bool merkmaleGesetzt = false;
  bool alsStandard = false;
  // The file's column names in the order they were resolved. They decide whether an update has
  // anything to do, which price is derived from which, and what the message lists.
  std::vector<std::string> geaendert;
  double steuersatz = 0;
  db::Value steuersatzKennung;
  bool steuersatzGesetzt = false;
};

// The cell of a column and whether the file has the column.
std::pair<std::string, bool> spalteLesen(const Zeile& z, const std::string& k) {
  // A missing column and an empty cell must stay apart: on an update the first leaves the stored
  // value alone, while the second may clear it.
  auto it = z.find(k);
  return it == z.end() ? std::make_pair(std::string(), false) : std::make_pair(trim(it->second), true);
}

// Columns in which an empty cell means "leave as it is" on an update. In the others an empty cell
// counts as a value to be stored, apart from the sale prices of a standard variant, which
// zelleGleich adds.
const std::set<std::string>& behaltenWennLeer() {
  static const std::set<std::string> s = {"Artikelnr.",    "Artikel", "Typ",    "USt-Satz", "Mindestbestand",
                                          "Standardvariante", "Lagerführung", "Chargen", "Seriennummern", "MHD",
                                          "Aktiv"};
  return s;
}

// Empty text is stored as NULL, so that a cleared cell does not become an empty string in the
// database.
db::Value text(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// Reads of a row: inside the row's transaction once it is open (a chunk of
// rows opens it before its first row, which must see the rows before it),
// else on the handle without holding the writer.
struct Leser {
  // zug is null in the preview. With a transaction that is not open yet the reads still go through
  // db, so both cases have to work without one.
  const db::DB& db;
  Zug* zug;
  bool imZug() const { return zug && zug->offen(); }
  db::Rows query(std::string_view sql, const db::Params& p = {}) const {
    return imZug() ? (*zug)().query(sql, p) : db.query(sql, p);
  }
  std::optional<db::Row> queryOpt(std::string_view sql, const db::Params& p = {}) const {
    return imZug() ? (*zug)().queryOpt(sql, p) : db.queryOpt(sql, p);
  }
  db::Row queryRow(std::string_view sql, const db::Params& p = {}) const {
    return imZug() ? (*zug)().queryRow(sql, p) : db.queryRow(sql, p);
  }
};

}  // namespace

// Takes the entries of this chunk's rows out of the shared keys again. Left in, they would lead
// later rows to ids whose rows are gone. The lists hold just what these rows really added, so
// numbers known before the chunk stay.
void Artikelstueck::zuruecknehmen() {
  if (keys) {
    for (const auto& s : neueProdukte) keys->produktSku.erase(s);
    for (const auto& s : neueVarianten) keys->variantenSku.erase(s);
    for (int64_t p : neueStandards) keys->standardVariante.erase(p);
    for (const auto& n : neueNamen) keys->variantenName.erase(n);
  }
  // Comes after the loops because it empties the lists they walk through.
  festhalten();
  // These may be the rates of articles that the chunk itself created. The ids in steuersaetze
  // stay, since they were read from tax_rates and no row here writes that table.
  produktSteuersatz.clear();
}

// Drops the lists needed for taking back, while the keys keep their entries. The set of articles
// whose variant flag is still open is emptied too, so those flags have to be set before this call.
void Artikelstueck::festhalten() {
  neueProdukte.clear();
  neueVarianten.clear();
  neueStandards.clear();
  neueNamen.clear();
  variantenZaehlen.clear();
}

std::optional<double> zahlLesen(const std::string& s) {
  try {
    // Invalid alone is turned into "no number". Other exceptions go on to the caller.
    return schema::ZellzahlLesen(s);
  } catch (const Invalid&) {
    return std::nullopt;  // the caller names the cell as no number
  }
}

std::optional<bool> janeinLesen(const std::string& s) { return fmtde::JaNeinLesen(s); }

// The words that stand for "none" in a cell, compared without regard to case and outer spaces:
// "Ohne" and " - " both count. Used for the shipping method, where they clear the stored choice.
bool istKeineAngabe(const std::string& s) {
  const std::string t = toLower(trim(s));
  return t.empty() || t == "-" || t == "ohne" || t == "keine";
}

namespace {

// Compares the names here and not in the query, ignoring case. The order by id makes the oldest of
// several equal names win. A 0 means "to be created", and kategorieAnlegen looks once more before
// it inserts.
int64_t kategorieID(const Leser& db, const std::string& name) {
  try {
    for (const auto& r : db.query("SELECT `id`, `name` FROM `product_categories` ORDER BY `id`"))
      if (equalFold(r.get<std::string>(1), name)) return r.get<int64_t>(0);
  } catch (const std::exception&) {
    return 0;  // a failed lookup counts as not found
  }
  return 0;
}

// Finds the active entry for a rate that is valid today, or null. The tolerance is there because
// the rate is a floating-point number. Of several matches an entry with betrieb_id 0 comes first,
// then the default one, then the lowest id, so the choice does not change from row to row.
db::Value steuersatzID(const Leser& db, double satz) {
  const std::string heute = uhr::heuteISO();
  try {
    auto r = db.queryOpt(
        "SELECT `id` FROM `tax_rates` WHERE ABS(`rate` - ?) < 0.0001 AND `is_active` = 1 AND (`valid_from` IS NULL OR "
        "`valid_from` <= ?) AND (`valid_to` IS NULL OR `valid_to` >= ?) ORDER BY CASE WHEN `betrieb_id` = 0 THEN 0 "
        "ELSE 1 END, `is_default` DESC, `id` LIMIT 1",
        {satz, heute, heute});
    return r ? db::Value(r->get<int64_t>(0)) : db::Value();
  } catch (const std::exception&) {
    // Read as none, the article would be stored without its tax rate.
    rethrowWrapped("Steuersatz konnte nicht gelesen werden");
  }
}

// Separates "this rate is missing" from "no rates are kept at all": the first refuses the row, the
// second lets it through. A failed read is passed on, because taking it for "none" would switch
// the check off.
bool steuersaetzeEingerichtet(const Leser& db) {
  try {
    return db.queryOpt("SELECT 1 FROM `tax_rates` WHERE `is_active` = 1 LIMIT 1").has_value();
  } catch (...) {
    rethrowWrapped("Steuersätze konnten nicht gelesen werden");
  }
}

// What the row creates besides the article: the categories it names that
// are not there yet.
std::string anlegenHinweis(const artikelAenderung& a) {
  std::vector<std::string> neu;
  // An empty name means the category is removed, so nothing is created for it.
  if (a.hauptkategorie && !a.hauptkategorie->empty() && !a.hauptkategorieID) neu.push_back(*a.hauptkategorie);
  for (const auto& k : a.weitereKategorien)
    if (auto it = a.weitereKategorieIDs.find(k); it == a.weitereKategorieIDs.end() || !it->second) neu.push_back(k);
  if (neu.empty()) return "";
  return " (Kategorie " + join(neu, ", ") + " wird angelegt)";
}

// True means the column needs no write. A cell that cannot be read as number, yes/no or type gives
// false on purpose: the column then goes to spalteAufloesen, which refuses it with a message
// naming the cell.
bool zelleGleich(const std::string& spalte, const artikeldaten::Wert& gesp, const std::string& zelle, bool standard) {
  // The standard variant's prices are those of the article, and an empty cell does not erase them.
  // For another variant an empty price is a real change that clears its own price.
  if (zelle.empty() &&
      (behaltenWennLeer().count(spalte) || (standard && (spalte == "VK netto" || spalte == "VK brutto"))))
    return true;
  if (artikeldaten::Zahlspalten().count(spalte)) {
    if (!zelle.empty()) {
      auto z = zahlLesen(zelle);
      // Half a unit of the fourth decimal, the precision prices are rounded to: a stored 12.5
      // equals a cell of 12.50004, while 12.5001 is a change.
      return z && gesp.IstZahl && std::abs(*z - gesp.Zahl) < 0.00005;
    }
    // An empty cell matches just a stored cell that is empty as well. Otherwise the value is to be
    // cleared.
    return !gesp.IstZahl && trim(gesp.Text).empty();
  }
  if (artikeldaten::JaNeinSpalten().count(spalte)) {
    auto z = janeinLesen(zelle);
    return z && *z == (gesp.Text == "Ja");
  }
  if (spalte == "Typ") {
    auto [a, okA] = artikeldaten::TypCode(zelle);
    auto [b, okB] = artikeldaten::TypCode(gesp.Text);
    return okA && okB && a == b;
  }
  // Lists are compared as lists, not as one text, by the shared function for them.
  if (spalte == "Merkmale" || spalte == "Weitere Kategorien") return artikeldaten::ListenGleich(gesp.Text, zelle);
  if (spalte == "Versandart") return istKeineAngabe(zelle) ? trim(gesp.Text).empty() : equalFold(gesp.Text, zelle);
  // Units and categories are looked up without regard to case, so a different spelling would lead
  // to the same entry and must not be reported as a change.
  if (spalte == "Einheit" || spalte == "Kategorie") return equalFold(gesp.Text, zelle);
  return trim(gesp.Text) == zelle;
}

std::optional<double> zahlSpalte(const std::string& spalte, const std::string& zelle) {
  // Wraps the cell in a row of one column so that the number rules for "products" apply here in
  // the same form as for whole rows.
  return zahlDerSpalte("products", Zeile{{spalte, zelle}}, spalte);
}

// Empty cells do not get here: on an update zelleGleich keeps the stored value for these columns,
// and both ways of creating skip them.
bool janeinSpalte(const std::string& spalte, const std::string& zelle) {
  auto z = janeinLesen(zelle);
  if (!z) throw Invalid(spalte + ": „" + zelle + "“ – bitte Ja oder Nein");
  return *z;
}

db::Value zahlWert(const std::optional<double>& z) { return z ? db::Value(*z) : db::Value(); }

// Translates one cell into database columns and stores the result in a, without writing. It throws
// when the cell is refused. With standard set, prices, weight and EAN belong to the article;
// otherwise they belong to the variant. produktID is 0 for an article that does not exist yet.
void spalteAufloesen(const Leser& db, artikelAenderung& a, const std::string& spalte, const std::string& zelle,
                     bool standard, int64_t produktID) {
  static const std::map<std::string, std::string> texte = {
      {"Kurzbeschreibung", "short_description"}, {"Beschreibung", "description"},
      {"Hersteller", "manufacturer"},            {"Hersteller-Artikelnr.", "manufacturer_sku"},
      {"Amazon ASIN", "amazon_asin"},            {"Amazon SKU", "amazon_sku"},
      {"eBay-Artikelnr.", "ebay_item_number"},   {"eBay SKU", "ebay_sku"}};
  static const std::map<std::string, std::string> schalter = {
      {"Lagerführung", "track_stock"}, {"Chargen", "track_batches"}, {"Seriennummern", "track_serial"},
      {"MHD", "track_expiry"}};
  static const std::map<std::string, std::string> zahlen = {
      {"EK netto", "cost_price"}, {"VK netto", "price_net"}, {"VK brutto", "price_gross"}, {"Gewicht kg", "weight_kg"}};
  if (spalte == "Artikel") {
    a.produktWerte["name"] = zelle;
  } else if (spalte == "Artikelnr.") {
    // The article's own id is left out of the search, so that it does not collide with itself.
    if (db.queryOpt("SELECT 1 FROM `products` WHERE `sku` = ? AND `id` <> ?", {zelle, produktID}))
      throw Invalid("Artikelnr. " + zelle + " ist bereits vergeben");
    a.produktWerte["sku"] = zelle;
  } else if (spalte == "Variante") {
    a.variantenWerte["name_suffix"] = text(zelle);
  } else if (spalte == "Standardvariante") {
    // Set just when a variant that is not the standard one asks for the mark. "Nein" does not take
    // the mark away; it moves when another variant of the article says "Ja".
    a.alsStandard = janeinSpalte(spalte, zelle) && !standard;
  } else if (spalte == "Merkmale") {
    // Set before the list is read, so that an empty cell removes the stored attributes.
    a.merkmaleGesetzt = true;
    for (const auto& e : artikeldaten::Liste(zelle)) {
      // The first colon separates name and value, so "Maß: 1:2" gives the value "1:2". A missing
      // name, as in ": Rot", and a missing value, as in "Farbe:", are refused.
      const auto dp = e.find(':');
      if (dp == std::string::npos || dp == 0 || trim(e.substr(dp + 1)).empty())
        throw Invalid("Merkmale: „" + e + "“ – bitte als „Merkmal: Wert“ angeben");
      const std::string name = trim(e.substr(0, dp));
      // The attribute may be given by name or code in any case, and the lowest id wins. Unlike a
      // category, an unknown attribute is not created but refuses the row. New values of a known
      // attribute are allowed.
      int64_t id = 0;
      for (const auto& r : db.query("SELECT `id`, `name`, `code` FROM `product_attributes` ORDER BY `id`"))
        if (equalFold(r.get<std::string>(1), name) || equalFold(r.get<std::string>(2), name)) {
          id = r.get<int64_t>(0);
          break;
        }
      if (!id) throw Invalid("Merkmal „" + name + "“ ist nicht angelegt");
      a.merkmale.push_back({id, trim(e.substr(dp + 1))});
    }
  } else if (spalte == "Typ") {
    auto [code, ok] = artikeldaten::TypCode(zelle);
    if (!ok) throw Invalid("Typ „" + zelle + "“ unbekannt – Ware, Dienstleistung oder Digital");
    a.produktWerte["type"] = code;
  } else if (spalte == "Kategorie") {
    // Stored even when empty, since "" is what clears the category later.
    a.hauptkategorie = zelle;
    if (!zelle.empty()) a.hauptkategorieID = kategorieID(db, zelle);
  } else if (spalte == "Weitere Kategorien") {
    a.weitereGesetzt = true;
    a.weitereKategorien = artikeldaten::Liste(zelle);
    for (const auto& k : a.weitereKategorien) a.weitereKategorieIDs[k] = kategorieID(db, k);
  } else if (auto t = texte.find(spalte); t != texte.end()) {
    a.produktWerte[t->second] = text(zelle);
  } else if (spalte == "Einheit") {
    if (zelle.empty()) {
      a.produktWerte["unit_id"] = db::Value();
    } else {
      // The lowest rank wins: exact code 0, name 2, code in another case 4, plus 1 for an inactive
      // unit. For the cell "kg" an inactive unit with the code "kg" has rank 1 and beats an active
      // one named "KG" with rank 2. At equal rank the lower id stays, because the comparison is
      // strict.
      int64_t beste = 0, rang = 99;
      for (const auto& r : db.query("SELECT `id`, `code`, `name`, `is_active` FROM `units` ORDER BY `id`")) {
        const std::string code = r.get<std::string>(1), name = r.get<std::string>(2);
        int stufe = code == zelle ? 0 : equalFold(name, zelle) ? 2 : equalFold(code, zelle) ? 4 : 99;
        if (stufe == 99) continue;
        if (!r.get<bool>(3)) stufe += 1;
        if (stufe < rang) rang = stufe, beste = r.get<int64_t>(0);
      }
      if (!beste) throw Invalid("Einheit „" + zelle + "“ ist nicht angelegt");
      a.produktWerte["unit_id"] = beste;
    }
  } else if (spalte == "USt-Satz") {
    const auto z = zahlSpalte(spalte, zelle);
    // Without a number no rate is set, and the write leaves the stored one alone.
    if (!z) return;
    a.steuersatz = *z;
    a.steuersatzGesetzt = true;
    // The rate is stored twice, as a number and as the id of its entry. Both have to change
    // together.
    a.produktWerte["tax_rate"] = *z;
    a.steuersatzKennung = steuersatzID(db, *z);
    // A rate that is not among the rates set up would be stored without its
    // tax rate entry; where no rate is set up at all there is nothing to
    // check it against.
    if (a.steuersatzKennung.isNull() && steuersaetzeEingerichtet(db))
      throw Invalid(spalte + ": „" + zelle + "“ ist kein eingerichteter Steuersatz");
    // Null is possible here just where no active rate is set up.
    a.produktWerte["tax_rate_id"] = a.steuersatzKennung;
  } else if (auto n = zahlen.find(spalte); n != zahlen.end()) {
    const auto z = zahlSpalte(spalte, zelle);
    // The article holds the values of its standard variant. The variant's own prices are cleared
    // together, even if the row gives one of them, so that no old price stays beside the new one.
    // The purchase price is the exception and is written to both.
    if (standard) {
      a.produktWerte[n->second] = zahlWert(z);
      if (spalte == "EK netto") a.variantenWerte["cost_price"] = zahlWert(z);
      if (spalte == "VK netto" || spalte == "VK brutto") {
        a.variantenWerte["price_net"] = db::Value();
        a.variantenWerte["price_gross"] = db::Value();
      }
      if (spalte == "Gewicht kg") a.variantenWerte["weight_kg"] = db::Value();
    } else {
      a.variantenWerte[n->second] = zahlWert(z);
    }
  } else if (spalte == "EAN") {
    // As with the prices, the number is kept at the article, and the standard variant's own cell
    // is cleared so that it cannot contradict it.
    if (standard) {
      a.produktWerte["ean"] = text(zelle);
      a.variantenWerte["ean"] = db::Value();
    } else {
      a.variantenWerte["ean"] = text(zelle);
    }
  } else if (auto s = schalter.find(spalte); s != schalter.end()) {
    a.produktWerte[s->second] = int64_t(janeinSpalte(spalte, zelle));
  } else if (spalte == "Mindestbestand") {
    a.produktWerte["min_stock"] = zahlWert(zahlSpalte(spalte, zelle));
  } else if (spalte == "Versandart") {
    // Carrier and option describe one method and are set or cleared as a pair.
    if (istKeineAngabe(zelle)) {
      a.produktWerte["preferred_shipping_carrier_id"] = db::Value();
      a.produktWerte["preferred_shipping_option"] = db::Value();
    } else {
      // The shipping methods are read on the handle: not inside a chunk.
      if (db.imZug()) throw EinzelnSchreiben{};
      const auto art = shipping::Repository(db.db).SendungsartNachBezeichnung(zelle);
      a.produktWerte["preferred_shipping_carrier_id"] = art.ConnectionID;
      a.produktWerte["preferred_shipping_option"] = art.Option;
    }
  } else if (spalte == "Aktiv") {
    // The standard variant switches the whole article as well, another variant just itself.
    const int64_t v = janeinSpalte(spalte, zelle);
    if (standard) a.produktWerte["is_active"] = v;
    a.variantenWerte["is_active"] = v;
  }
}

// The price the row does not give follows from the one it gives. Either
// must fit its column: a net price at the limit may give a gross price
// beyond it. The refusal names the cell, "" when both fit.
std::string preiseAbgleichen(Werte& w, bool nettoGeaendert, bool bruttoGeaendert, double satz) {
  // A missing key and a null both count as "no price". The flags tell whether the row named the
  // column, which the map alone cannot show.
  auto zahl = [&](const char* k) -> std::optional<double> {
    auto it = w.find(k);
    if (it == w.end() || it->second.isNull()) return std::nullopt;
    return it->second.asDouble();
  };
  // A net price of 10 at 19 % gives a gross price of 11.9, and a gross price of 11.9 gives 10 net,
  // each rounded to four decimals. If the row changes both, neither is derived and they are stored
  // as given. A cleared net price clears the gross price too.
  const auto netto = zahl("price_net"), brutto = zahl("price_gross");
  if (netto && !bruttoGeaendert) w["price_gross"] = money::RoundN(*netto * (1 + satz / 100), 4);
  else if (brutto && !nettoGeaendert) w["price_net"] = money::RoundN(*brutto / (1 + satz / 100), 4);
  else if (nettoGeaendert && !netto && !bruttoGeaendert) w["price_gross"] = db::Value();
  // The map is read again here, because the gross price may have been set just above. A gross
  // price from the file is left out of this check; a price the row gives itself goes through the
  // number check of its cell.
  if (const auto b = zahl("price_gross"); b && !bruttoGeaendert)
    if (auto m = schema::BetragZuGross("products", "price_gross", *b); !m.empty())
      return "Spalte „VK netto“: Der Bruttopreis daraus (" + fmtde::germanThousands(*b, 2) + " €) ist zu groß – " + m +
             ".";
  return "";
}

// The assignments of an UPDATE and their arguments, columns in ascending
// byte order (std::map).
std::pair<std::string, db::Params> setsUndArgs(const Werte& w) {
  // Text and arguments are built in the same pass, so the placeholders match their values. The
  // column names are fixed in this code, and cell contents go in as arguments.
  std::string sets;
  db::Params args;
  for (const auto& [k, v] : w) {
    sets += (sets.empty() ? "`" : ", `") + k + "` = ?";
    args.push_back(v);
  }
  return {sets, args};
}

void aktualisieren(db::Tx& tx, const char* tabelle, const Werte& w, int64_t id) {
  // An UPDATE without assignments would be a syntax error, and a row may well change just the
  // article or just the variant.
  if (w.empty()) return;
  auto [sets, args] = setsUndArgs(w);
  // The id goes last, as its placeholder stands behind the assignments.
  args.emplace_back(id);
  tx.exec(std::string("UPDATE `") + tabelle + "` SET " + sets + " WHERE `id` = ?", args);
}

// Looks again before inserting, because the category may have been created since the cell was
// resolved. If a row names the new category "Werkzeug" as main and as further category, the first
// call inserts it and the second gets the same id.
int64_t kategorieAnlegen(db::Tx& tx, const std::string& name) {
  if (auto r = tx.queryOpt("SELECT `id` FROM `product_categories` WHERE LOWER(`name`) = LOWER(?) ORDER BY `id` LIMIT 1",
                           {name}))
    return r->get<int64_t>(0);
  const std::string slug = importSlug(name);
  // A name from which no slug can be formed is stored with NULL instead of an empty slug.
  return tx
      .exec("INSERT INTO `product_categories` (`name`, `slug`, `sort`) VALUES (?, ?, 0)",
            {name, slug.empty() ? db::Value() : db::Value(slug)})
      .lastInsertId;
}

// Puts category_id into the article's values and may insert the category. It therefore has to run
// before those values are written.
void hauptkategorieSetzen(db::Tx& tx, artikelAenderung& a) {
  if (!a.hauptkategorie) return;
  if (a.hauptkategorie->empty()) a.produktWerte["category_id"] = db::Value();
  else a.produktWerte["category_id"] = a.hauptkategorieID ? a.hauptkategorieID : kategorieAnlegen(tx, *a.hauptkategorie);
}

// Inserts one row from the given values and returns its new id. Columns not in the map take the
// default of the table.
int64_t einfuegen(db::Tx& tx, const char* tabelle, const Werte& w) {
  std::string spalten;
  db::Params args;
  for (const auto& [k, v] : w) {
    spalten += (spalten.empty() ? "`" : ", `") + k + "`";
    args.push_back(v);
  }
  return tx
      .exec(std::string("INSERT INTO `") + tabelle + "` (" + spalten + ") VALUES (" + db::platzhalter(args.size()) + ")",
            args)
      .lastInsertId;
}

// What follows the product and variant values: links, attributes and the
// variant flag. zaehlen: the products whose flag a chunk sets at its end
// (null: set now).
void artikelErgaenzen(db::Tx& tx, artikelAenderung& a, int64_t produkt, int64_t variante,
                      std::set<int64_t>* zaehlen);

// Writes an update in an order that matters: category before article, the effect of a new rate on
// the variants before this variant's own values, and the links last.
void artikelSchreiben(db::Tx& tx, artikelAenderung& a, int64_t produkt, int64_t variante) {
  hauptkategorieSetzen(tx, a);
  aktualisieren(tx, "products", a.produktWerte, produkt);
  // A new rate concerns the article's other variants too: with a net price of 10, going from 19 %
  // to 7 % turns 11.9 into 10.7. Variants without a net price of their own are left out. The row's
  // own variant values follow afterwards and win.
  if (a.steuersatzGesetzt)
    tx.exec("UPDATE `product_variants` SET `price_gross` = ROUND(`price_net` * (1 + ? / 100), 4) WHERE `product_id` = "
            "? AND `price_net` IS NOT NULL",
            {a.steuersatz, produkt});
  // The mark is first taken from the article's variants and then set with the variant's values
  // below, so that one variant holds it in the end.
  if (a.alsStandard) {
    tx.exec("UPDATE `product_variants` SET `is_default` = 0 WHERE `product_id` = ?", {produkt});
    a.variantenWerte["is_default"] = int64_t(1);
  }
  aktualisieren(tx, "product_variants", a.variantenWerte, variante);
  artikelErgaenzen(tx, a, produkt, variante, nullptr);
}

void artikelErgaenzen(db::Tx& tx, artikelAenderung& a, int64_t produkt, int64_t variante,
                      std::set<int64_t>* zaehlen) {
  if (a.weitereGesetzt) {
    // The further categories are replaced as a whole. The primary link is not theirs and stays.
    tx.exec("DELETE FROM `product_category_links` WHERE `product_id` = ? AND `is_primary` = 0", {produkt});
    std::set<int64_t> erledigt;
    for (const auto& name : a.weitereKategorien) {
      const int64_t id = a.weitereKategorieIDs[name] ? a.weitereKategorieIDs[name] : kategorieAnlegen(tx, name);
      // A category named twice, or in two spellings with one id, is linked once.
      if (!erledigt.insert(id).second) continue;
      // After the delete a link can still exist as the primary one. A second link to the same
      // category is then not added.
      if (!tx.queryOpt("SELECT 1 FROM `product_category_links` WHERE `product_id` = ? AND `category_id` = ?",
                       {produkt, id}))
        tx.exec("INSERT INTO `product_category_links` (`product_id`, `category_id`, `is_primary`) VALUES (?, ?, 0)",
                {produkt, id});
    }
  }
  if (a.merkmaleGesetzt) {
    // The attributes are replaced as a whole, so one missing from the cell is gone afterwards.
    tx.exec("DELETE FROM `product_variant_attributes` WHERE `variant_id` = ?", {variante});
    for (const auto& m : a.merkmale) {
      // An existing value of the attribute is shared between variants. A new row is inserted just
      // when this exact text is not there yet.
      int64_t wert = 0;
      if (auto r = tx.queryOpt("SELECT `id` FROM `product_attribute_values` WHERE `attribute_id` = ? AND `value` = ? "
                               "ORDER BY `id` LIMIT 1",
                               {m.attributID, m.wert}))
        wert = r->get<int64_t>(0);
      else
        wert = tx.exec("INSERT INTO `product_attribute_values` (`attribute_id`, `value`, `sort`) VALUES (?, ?, 0)",
                       {m.attributID, m.wert})
                   .lastInsertId;
      // Guards against the same pair standing twice in the cell.
      if (!tx.queryOpt("SELECT 1 FROM `product_variant_attributes` WHERE `variant_id` = ? AND `attribute_value_id` = ?",
                       {variante, wert}))
        tx.exec("INSERT INTO `product_variant_attributes` (`variant_id`, `attribute_value_id`) VALUES (?, ?)",
                {variante, wert});
    }
  }
  // In a chunk many rows may add variants to one article. Collecting the id lets the flag be
  // counted once instead of after each row.
  if (zaehlen) {
    zaehlen->insert(produkt);
    return;
  }
  // The flag is counted from the stored variants, so the new variant has to be inserted before:
  // one variant gives 0, two or more give 1.
  tx.exec("UPDATE `products` SET `has_variants` = CASE WHEN (SELECT COUNT(*) FROM `product_variants` WHERE "
          "`product_id` = ?) > 1 THEN 1 ELSE 0 END WHERE `id` = ?",
          {produkt, produkt});
}

// Asks both tables, since an article number and a variant number share one range when a new number
// is chosen.
bool vergeben(const Leser& db, const std::string& nr) {
  try {
    return db.queryOpt("SELECT 1 FROM `products` WHERE `sku` = ?", {nr}) ||
           db.queryOpt("SELECT 1 FROM `product_variants` WHERE `sku` = ?", {nr});
  } catch (const std::exception&) {
    return false;  // a failed lookup counts as not taken
  }
}

// A row matching a stored variant: the cells that differ from its stored
// cells (read on the handle) are written.
Ergebnis artikelAktualisieren(const Leser& L, const Zeile& row, int64_t produkt, int64_t variante,
                              const std::string& fruehLabel) {
  Zug* zug = L.zug;
  artikelAenderung a;
  std::vector<artikeldaten::Zeile> gesp;
  try {
    gesp = artikeldaten::Laden(L.db, false, variante);
  } catch (const std::exception&) {
    return {"error", fruehLabel, "Artikel konnte nicht gelesen werden."};
  }
  // No stored row for the id, for instance because the variant is gone by now, is an error and not
  // a new article.
  if (gesp.empty()) return {"error", fruehLabel, "Artikel konnte nicht gelesen werden."};
  const auto& g = gesp.front();
  const std::string label = g.Werte.at("SKU").Text;
  // Taken from the stored data, not from the file: it decides whether values go to the article or
  // to the variant.
  const bool standard = g.IstStandard;
  try {
    for (const auto& spalte : artikeldaten::Spalten()) {
      if (spalte == "SKU") continue;
      const auto [zelle, da] = spalteLesen(row, spalte);
      // Columns the file does not have and cells equal to the stored ones are passed over, so a
      // partial file changes just what it names.
      if (!da || zelleGleich(spalte, g.Werte.at(spalte), zelle, standard)) continue;
      spalteAufloesen(L, a, spalte, zelle, standard, produkt);
      a.geaendert.push_back(spalte);
    }
  } catch (const std::exception& e) {
    return {"error", label, anzeigeText(e)};
  }
  const std::string artikel = g.Werte.at("Artikel").Text;
  // Nothing differs, so no write is started and the row is reported as unchanged.
  if (a.geaendert.empty()) return {"unchanged", label, artikel};
  // Read after the loop, when the rate of the row is known wherever its column stands.
  const double satz = a.steuersatzGesetzt ? a.steuersatz : g.Werte.at("USt-Satz").Zahl;
  const bool netto = std::count(a.geaendert.begin(), a.geaendert.end(), "VK netto") > 0;
  const bool brutto = std::count(a.geaendert.begin(), a.geaendert.end(), "VK brutto") > 0;
  if (standard) {
    bool n = netto;
    // If just the rate changes, the stored net price is put in as though the row had given it, and
    // the gross price follows: 10 net at a new 7 % gives 10.7. Without a stored net price the
    // gross price becomes NULL.
    if (a.steuersatzGesetzt && !netto && !brutto) {
      const auto& vk = g.Werte.at("VK netto");
      a.produktWerte["price_net"] = vk.IstZahl ? db::Value(vk.Zahl) : db::Value();
      n = true;
    }
    if (auto f = preiseAbgleichen(a.produktWerte, n, brutto, satz); !f.empty()) return {"error", label, f};
  } else if (netto || brutto) {
    // A change of the rate alone needs nothing here, because artikelSchreiben recalculates the
    // gross prices of the variants.
    if (auto f = preiseAbgleichen(a.variantenWerte, netto, brutto, satz); !f.empty()) return {"error", label, f};
  }
  const std::string msg = artikel + " – geändert: " + join(a.geaendert, ", ") + anlegenHinweis(a);
  // The preview ends with the same label and message, but without a write.
  if (zug) artikelSchreiben((*zug)(), a, produkt, variante);
  return {"update", label, msg};
}

// A row of a stored article number without a matching variant: a new
// variant of that article.
Ergebnis varianteAnlegen(const Leser& L, const Zeile& row, Artikelstueck* stueck, int64_t artikelFuerVariante,
                         const std::string& sku, const std::string& nummer, const std::string& varianteName) {
  Zug* zug = L.zug;
  artikelAenderung a;
  std::string neueSku = sku;
  // Without a number of its own the variant gets the article number and a counter, starting at the
  // count of variants: article "100" with two variants tries "100-2", then "100-3". Numbers
  // already taken are skipped, for at most 1000 attempts.
  if (neueSku.empty()) {
    const int64_t n =
        L.queryRow("SELECT COUNT(*) FROM `product_variants` WHERE `product_id` = ?", {artikelFuerVariante})
            .get<int64_t>(0);
    for (int64_t i = n; i < n + 1000; ++i) {
      const std::string kandidat = nummer + "-" + std::to_string(i);
      if (!L.queryOpt("SELECT 1 FROM `product_variants` WHERE `sku` = ?", {kandidat})) {
        neueSku = kandidat;
        break;
      }
    }
    if (neueSku.empty()) return {"error", nummer, "Keine freie Variantennummer gefunden."};
  }
  std::string msg = "neue Variante zu " + nummer + (varianteName.empty() ? "" : ": " + varianteName);
  try {
    // Just the columns that belong to a variant. Article columns in the same row, such as the name
    // or the tax rate, are not read here and leave the existing article unchanged.
    for (const char* spalte : {"Variante", "Standardvariante", "Merkmale", "EK netto", "VK netto", "VK brutto", "EAN",
                               "Gewicht kg", "Aktiv"}) {
      const auto [zelle, da] = spalteLesen(row, spalte);
      // An empty cell is left out, so the column keeps its default in the new row. An empty
      // "Merkmale" is let through and gives an empty list.
      if (!da || (zelle.empty() && std::string(spalte) != "Merkmale")) continue;
      spalteAufloesen(L, a, spalte, zelle, false, artikelFuerVariante);
      a.geaendert.push_back(spalte);
    }
  } catch (const std::exception& e) {
    return {"error", neueSku, anzeigeText(e)};
  }
  // A new standard variant takes the mark from the others: not in a
  // chunk, whose keys know one standard per article.
  if (zug && stueck && a.alsStandard) throw EinzelnSchreiben{};
  // The prices follow the article's rate, in the preview as in the commit.
  const auto bekannt =
      stueck ? stueck->produktSteuersatz.find(artikelFuerVariante) : std::map<int64_t, double>::iterator();
  // In a chunk the rate is remembered per article, so several variants of one article need one
  // read. It may also come from an article that the same chunk created.
  const double satz =
      stueck && bekannt != stueck->produktSteuersatz.end()
          ? bekannt->second
          : L.queryRow("SELECT `tax_rate` FROM `products` WHERE `id` = ?", {artikelFuerVariante}).get<double>(0);
  if (stueck) stueck->produktSteuersatz[artikelFuerVariante] = satz;
  const auto hat = [&](const char* s) { return std::count(a.geaendert.begin(), a.geaendert.end(), s) > 0; };
  if (auto f = preiseAbgleichen(a.variantenWerte, hat("VK netto"), hat("VK brutto"), satz); !f.empty())
    return {"error", neueSku, f};
  if (zug) {
    auto& tx = (*zug)();
    hauptkategorieSetzen(tx, a);
    aktualisieren(tx, "products", a.produktWerte, artikelFuerVariante);
    Werte w = a.variantenWerte;
    w["product_id"] = artikelFuerVariante;
    w["sku"] = neueSku;
    w["is_default"] = int64_t(a.alsStandard);
    // Active unless the row says otherwise, as try_emplace does not replace a value already there.
    w.try_emplace("is_active", int64_t(1));
    // Inserted with its mark first; the other variants lose theirs afterwards, with the new id
    // left out.
    const int64_t neu = einfuegen(tx, "product_variants", w);
    if (a.alsStandard)
      tx.exec("UPDATE `product_variants` SET `is_default` = 0 WHERE `product_id` = ? AND `id` <> ?",
              {artikelFuerVariante, neu});
    artikelErgaenzen(tx, a, artikelFuerVariante, neu, stueck ? &stueck->variantenZaehlen : nullptr);
    // Lets later rows of the chunk find this variant. Just entries that were really added go on
    // the lists, so that zuruecknehmen does not remove older ones.
    if (stueck && stueck->keys) {
      if (stueck->keys->variantenSku.emplace(neueSku, std::make_pair(neu, artikelFuerVariante)).second)
        stueck->neueVarianten.push_back(neueSku);
      if (!varianteName.empty() && stueck->keys->variantenName.emplace(std::make_pair(artikelFuerVariante, varianteName), neu).second)
        stueck->neueNamen.emplace_back(artikelFuerVariante, varianteName);
    }
  }
  return {"create", neueSku, msg};
}

// Any other row: a new article with its standard variant.
Ergebnis artikelAnlegen(const betriebe::ProductRepository& products, const Leser& L, const Zeile& row,
                        Artikelstueck* stueck, const std::string& sku, const std::string& nummer,
                        const std::string& name, const std::string& varianteName) {
  Zug* zug = L.zug;
  artikelAenderung a;
  // Reached when the row has a number that matches nothing and the file has no name column: a
  // number alone is not enough for a new article.
  if (name.empty()) return {"error", sku.empty() ? "(ohne SKU)" : sku, "Artikel-Name fehlt."};
  try {
    for (const auto& spalte : artikeldaten::Spalten()) {
      // The two numbers are chosen further down, and the variant of a new article is the standard
      // one whatever the cell says.
      if (spalte == "SKU" || spalte == "Artikelnr." || spalte == "Standardvariante") continue;
      const auto [zelle, da] = spalteLesen(row, spalte);
      // Empty cells are skipped so that the defaults below can fill their place.
      if (!da || zelle.empty()) continue;
      spalteAufloesen(L, a, spalte, zelle, true, 0);
      a.geaendert.push_back(spalte);
    }
  } catch (const std::exception& e) {
    return {"error", sku.empty() ? name : sku, anzeigeText(e)};
  }
  // The prices at the article's rate (19 % where the row names none), in
  // the preview as at the commit: a gross price past its column refuses the
  // row in both.
  const double satz = a.steuersatzGesetzt ? a.steuersatz : 19;
  const auto hat = [&](const char* s) { return std::count(a.geaendert.begin(), a.geaendert.end(), s) > 0; };
  if (auto f = preiseAbgleichen(a.produktWerte, hat("VK netto"), hat("VK brutto"), satz); !f.empty())
    return {"error", sku.empty() ? nummer : sku, f};
  const std::string msg = (varianteName.empty() ? name : name + " – " + varianteName) + anlegenHinweis(a);
  // The preview stops before a number is chosen, so it names the automatic number just in general
  // terms.
  if (!zug) return {"create", !sku.empty() ? sku : !nummer.empty() ? nummer : "automatische SKU (ART-NNNN)", msg};

  // A chunk's keys hold every number the choice below may ask for.
  auto belegt = [&](const std::string& nr) {
    // In a chunk with keys the numbers given out by its earlier rows are already entered there;
    // otherwise the database is asked.
    if (stueck && stueck->keys) return stueck->keys->produktSku.count(nr) > 0 || stueck->keys->variantenSku.count(nr) > 0;
    return vergeben(L, nr);
  };
  // The numbers as the file writes them: a variant whose number is the
  // article's own (as in the demonstration data) keeps it; "-DEF" is added
  // only where the file gives no variant number.
  std::string artikelNr, variantenNr;
  // The article number of the file comes first: "100" with the variant number "100-R" keeps both,
  // and "100" without one gives the variant "100-DEF".
  if (!nummer.empty() && !belegt(nummer)) {
    artikelNr = nummer;
    variantenNr = (!sku.empty() && (sku == nummer || !belegt(sku))) ? sku : nummer + "-DEF";
  } else if (sku.size() > 4 && endsWith(sku, "-DEF") && !belegt(sku.substr(0, sku.size() - 4)) && !belegt(sku)) {
    // A lone "A7-DEF" gives the article "A7" with the variant "A7-DEF". The length check keeps a
    // bare "-DEF" from producing an empty article number.
    artikelNr = sku.substr(0, sku.size() - 4);
    variantenNr = sku;
  } else if (!sku.empty() && !belegt(sku)) {
    // Any other free variant number serves as the number of the article too.
    artikelNr = sku;
    variantenNr = sku;
  } else {
    // The next free number is drawn on the handle: not inside a chunk.
    if (stueck) throw EinzelnSchreiben{};
    try {
      // A failure is logged and turned into an empty number, which the check below reports as an
      // error of this row.
      artikelNr = products.NextSKU();
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("nächste freie Artikelnummer nicht lesbar: ") + ex.what());
      artikelNr.clear();
    }
    if (artikelNr.empty()) return {"error", sku, "Konnte keine freie Artikelnummer ermitteln."};
    variantenNr = artikelNr + "-DEF";
  }
  if (!a.steuersatzGesetzt) {
    // The same 19 % that the prices above were calculated with. Changing one without the other
    // would store a gross price that does not fit its rate.
    a.produktWerte["tax_rate"] = 19.0;
    if (!stueck) {
      a.produktWerte["tax_rate_id"] = steuersatzID(L, 19);
    } else {
      // The id of the default rate is looked up once and kept for the further rows.
      auto it = stueck->steuersaetze.find(19.0);
      if (it == stueck->steuersaetze.end()) it = stueck->steuersaetze.emplace(19.0, steuersatzID(L, 19)).first;
      a.produktWerte["tax_rate_id"] = it->second;
    }
  }
  // Defaults fill just what is still missing. They come after the prices were matched, so a
  // derived price is not replaced by 0.
  a.produktWerte.try_emplace("price_net", 0.0);
  a.produktWerte.try_emplace("price_gross", 0.0);
  a.produktWerte.try_emplace("type", std::string("physical"));
  a.produktWerte.try_emplace("track_stock", int64_t(1));
  a.produktWerte.try_emplace("is_active", int64_t(1));
  a.variantenWerte.try_emplace("is_active", a.produktWerte["is_active"]);
  auto& tx = (*zug)();
  // The article and its standard variant each in one statement with their
  // values; prices of a new article's variant are its own (none yet), so
  // the tax rate changes no variant price.
  hauptkategorieSetzen(tx, a);
  Werte pw = a.produktWerte;
  pw["sku"] = artikelNr;
  pw.try_emplace("name", name);
  // The article goes first, because the variant needs its id.
  const int64_t p = einfuegen(tx, "products", pw);
  Werte vw = a.variantenWerte;
  vw["product_id"] = p;
  vw["sku"] = variantenNr;
  vw["is_default"] = int64_t(1);
  vw.try_emplace("is_active", int64_t(1));
  const int64_t v = einfuegen(tx, "product_variants", vw);
  // One variant: the article's variant flag keeps its default.
  std::set<int64_t> eineVariante;
  // The set is thrown away. Passing it makes artikelErgaenzen skip the statement that counts the
  // variants.
  artikelErgaenzen(tx, a, p, v, &eineVariante);
  if (stueck) {
    // Further variants of this article in the same chunk then find its rate without a read.
    stueck->produktSteuersatz[p] = satz;
    if (stueck->keys) {
      auto& k = *stueck->keys;
      // As for a new variant, just what was newly entered is noted for taking back. Here the
      // article number and the standard variant are entered as well.
      if (k.produktSku.emplace(artikelNr, p).second) stueck->neueProdukte.push_back(artikelNr);
      if (k.variantenSku.emplace(variantenNr, std::make_pair(v, p)).second) stueck->neueVarianten.push_back(variantenNr);
      if (k.standardVariante.emplace(p, v).second) stueck->neueStandards.push_back(p);
      if (!varianteName.empty() && k.variantenName.emplace(std::make_pair(p, varianteName), v).second)
        stueck->neueNamen.emplace_back(p, varianteName);
    }
  }
  return {"create", variantenNr, msg};
}

}  // namespace

Ergebnis Repository::analyzeOrCommitProductRow(const Zeile& row, Zug* zug, const Schluessel* keys,
                                               Artikelstueck* stueck) const {
  // Every numeric cell first, in the preview as in the commit and in a
  // chunk of rows as alone.
  if (std::string f = zahlenPruefen("products", row); !f.empty()) {
    // The label is formed here because the refusal comes before the row is matched: variant number
    // first, then article number, then a fixed text.
    const std::string sku = trim(row.count("SKU") ? row.at("SKU") : ""),
                      nummer = trim(row.count("Artikelnr.") ? row.at("Artikelnr.") : "");
    return {"error", !sku.empty() ? sku : !nummer.empty() ? nummer : "(ohne SKU)", f};
  }
  return artikelZeile(row, zug, keys, stueck);
}

Ergebnis Repository::artikelZeile(const Zeile& row, Zug* zug, const Schluessel* keys, Artikelstueck* stueck) const {
  // The preview matches through the keys read before the rows; a row
  // written alone asks the database as it is then, a chunk through the keys
  // it keeps up to date.
  const Schluessel* vorab = (!zug && keys && keys->geladen) ? keys : stueck ? stueck->keys : nullptr;
  const Leser L{DB, zug};
  const auto [sku, hatSku] = spalteLesen(row, "SKU");
  const auto [nummer, hatNummer] = spalteLesen(row, "Artikelnr.");
  const auto [name, hatName] = spalteLesen(row, "Artikel");
  const auto [varianteName, hatVariante] = spalteLesen(row, "Variante");
  const std::string fruehLabel = !sku.empty() ? sku : !nummer.empty() ? nummer : "(ohne SKU)";
  // A name column with an empty cell is refused even if the row has a number. Without that column
  // a row needs at least one of the two numbers to be matched.
  if ((hatName && name.empty()) || (!hatName && sku.empty() && nummer.empty()))
    return {"error", fruehLabel, "Artikel-Name fehlt."};

  int64_t variante = 0, produkt = 0;
  // The variant that stands for an article as a whole: the marked one, else the one with the
  // lowest id when the database is asked, or 0 if there is none.
  auto standardZuerst = [&](int64_t p) -> int64_t {
    if (vorab) {
      auto it = vorab->standardVariante.find(p);
      return it == vorab->standardVariante.end() ? 0 : it->second;
    }
    auto r = L.queryOpt("SELECT `id` FROM `product_variants` WHERE `product_id` = ? ORDER BY `is_default` DESC, `id` "
                         "LIMIT 1",
                         {p});
    return r ? r->get<int64_t>(0) : 0;
  };
  auto produktMitNummer = [&](const std::string& nr) -> int64_t {
    if (vorab) {
      auto it = vorab->produktSku.find(nr);
      return it == vorab->produktSku.end() ? 0 : it->second;
    }
    auto p = L.queryOpt("SELECT `id` FROM `products` WHERE `sku` = ? ORDER BY `id` LIMIT 1", {nr});
    return p ? p->get<int64_t>(0) : 0;
  };
  // The cell "SKU" is first taken as a variant number. If there is no such variant it is tried as
  // an article number, so "100" can reach the standard variant "100-DEF" of article 100.
  if (!sku.empty()) {
    std::optional<std::pair<int64_t, int64_t>> v;
    if (vorab) {
      if (auto it = vorab->variantenSku.find(sku); it != vorab->variantenSku.end()) v = it->second;
    } else if (auto r = L.queryOpt("SELECT `id`, `product_id` FROM `product_variants` WHERE `sku` = ? ORDER BY `id` "
                                    "LIMIT 1",
                                    {sku})) {
      v = std::make_pair(r->get<int64_t>(0), r->get<int64_t>(1));
    }
    if (v) {
      variante = v->first;
      produkt = v->second;
    } else if (const int64_t p = produktMitNummer(sku)) {
      produkt = p;
      variante = standardZuerst(produkt);
    }
  }
  int64_t artikelFuerVariante = 0;
  // The article number counts just when "SKU" gave no variant. An unknown SKU with a known article
  // number thus becomes a new variant of that article.
  if (!variante && !nummer.empty()) {
    if (const int64_t p = produktMitNummer(nummer)) {
      artikelFuerVariante = p;
      if (sku.empty()) {
        // Without a SKU the variant's name decides: a known name is an update, an unknown one a
        // new variant. Without a name either, the row means the standard variant.
        if (!varianteName.empty()) {
          if (vorab) {
            if (auto it = vorab->variantenName.find({artikelFuerVariante, varianteName});
                it != vorab->variantenName.end())
              variante = it->second;
          } else if (auto v = L.queryOpt("SELECT `id` FROM `product_variants` WHERE `product_id` = ? AND "
                                          "`name_suffix` = ? ORDER BY `id` LIMIT 1",
                                          {artikelFuerVariante, varianteName})) {
            variante = v->get<int64_t>(0);
          }
        } else {
          variante = standardZuerst(artikelFuerVariante);
        }
        if (variante) produkt = artikelFuerVariante;
      }
    }
  }

  // The order of the three outcomes matters: artikelFuerVariante can be set as well when a variant
  // was found, and the update has to win then.
  if (variante) {
    // An update is written alone: not in a chunk.
    if (stueck) throw EinzelnSchreiben{};
    return artikelAktualisieren(L, row, produkt, variante, fruehLabel);
  }
  if (artikelFuerVariante) return varianteAnlegen(L, row, stueck, artikelFuerVariante, sku, nummer, varianteName);
  return artikelAnlegen(Products, L, row, stueck, sku, nummer, name, varianteName);
}

}  // namespace kh::dataimport
