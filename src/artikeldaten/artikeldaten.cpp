/*
 * Builds the article table from a joined query over variants and products, and supplies the
 * conversions and comparisons for its cells. Laden() first fills a cell for each column of each
 * variant, then runs two more queries for attributes and categories and attaches their lists by
 * id. The default variant falls back to the article's prices, EAN and weight where its own are
 * unset, while other variants show only their own. TypCode() and TypBezeichnung() translate
 * between sheet text and type code, and Liste() takes apart what verbinden() joins.
 */
#include "artikeldaten/artikeldaten.h"

#include <algorithm>
#include <unordered_map>

#include "common/strings.h"
#include "shipping/versand.h"

namespace kh::artikeldaten {

namespace {

Wert text(std::string t) { return Wert{std::move(t), 0, false}; }
Wert zahl(double z) { return Wert{"", z, true}; }
Wert janein(bool b) { return text(b ? "Ja" : "Nein"); }

std::string optText(const db::Value& v) { return v.asString(); }

// The first value that is set, else the empty cell.
Wert ersterWert(const db::Value& a, const db::Value& b) {
  // Only NULL counts as unset: a stored 0 in a is shown as 0 and does not fall through to b.
  if (!a.isNull()) return zahl(a.asDouble());
  if (!b.isNull()) return zahl(b.asDouble());
  return {};
}
Wert wertOderLeer(const db::Value& a) { return a.isNull() ? Wert{} : zahl(a.asDouble()); }

std::string ersterText(const db::Value& a, const db::Value& b) {
  // Unlike in ersterWert, a blank text counts as unset, so a variant's EAN of mere spaces yields
  // the article's EAN.
  std::string t = trim(optText(a));
  return t.empty() ? trim(optText(b)) : t;
}

// Lower case for ASCII and the Latin-1 letters of German texts.
std::string kleinUTF8(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') out[i] = char(c + 32);
    else if (c == 0xC3 && i + 1 < out.size()) {
      auto d = static_cast<unsigned char>(out[i + 1]);
      // The letters U+00C0 to U+00DE are 0xC3 plus 0x80 to 0x9E in UTF-8, with the small letter
      // 0x20 higher: "Ä" (C3 84) becomes "ä" (C3 A4). 0x97 is the multiplication sign and has no
      // small form. "ß" (C3 9F) lies outside the range and stays.
      if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = char(d + 0x20);
      // Steps over the second byte, which has been dealt with here.
      ++i;
    }
  }
  return out;
}

std::string leerraumZusammen(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : trim(s)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // The blank is only noted here and written before the next other character, so a run of any
      // length becomes one space.
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The separator is one that Liste() splits at, so a joined cell can be taken apart again as long
// as no entry itself contains ";", "|" or a line feed.
std::string verbinden(const std::vector<std::string>& teile) {
  std::string out;
  for (const auto& t : teile) out += (out.empty() ? "" : "; ") + t;
  return out;
}

}  // namespace

// A number cell is never blank, not even with the value 0. An unset price is therefore stored as
// an empty text cell, which keeps it apart from a price of 0.
bool Wert::Leer() const { return !IstZahl && trim(Text).empty(); }

// Laden() writes its cells under the same names as literals, so a renamed or added column must be
// changed in both places, and in the two sets below where it belongs to one.
const std::vector<std::string>& Spalten() {
  static const std::vector<std::string> s = {
      "SKU",       "Artikelnr.",     "Artikel",          "Variante",     "Standardvariante", "Merkmale",
      "Typ",       "Kategorie",      "Weitere Kategorien", "Kurzbeschreibung", "Beschreibung", "Einheit",
      "USt-Satz",  "EK netto",       "VK netto",         "VK brutto",    "EAN",              "Gewicht kg",
      "Hersteller", "Hersteller-Artikelnr.", "Amazon ASIN", "Amazon SKU", "eBay-Artikelnr.",   "eBay SKU",
      "Lagerführung", "Chargen",     "Seriennummern",    "MHD",          "Mindestbestand",   "Versandart",
      "Aktiv"};
  return s;
}

// Laden() fills these columns with a number or, where a price or weight is unset, with the empty
// text cell.
const std::set<std::string>& Zahlspalten() {
  static const std::set<std::string> s = {"USt-Satz", "EK netto", "VK netto", "VK brutto", "Gewicht kg",
                                          "Mindestbestand"};
  return s;
}

const std::set<std::string>& JaNeinSpalten() {
  static const std::set<std::string> s = {"Standardvariante", "Lagerführung", "Chargen", "Seriennummern", "MHD",
                                          "Aktiv"};
  return s;
}

// The whole trimmed word must match a synonym, in any case: "PHYSISCH" gives "physical",
// "Services" gives an empty code and false.
std::pair<std::string, bool> TypCode(std::string_view t) {
  const std::string w = kleinUTF8(trim(t));
  for (const char* x : {"ware", "produkt", "artikel", "physical", "physisch"})
    if (w == x) return {"physical", true};
  for (const char* x : {"service", "leistung", "dienstleistung"})
    if (w == x) return {"service", true};
  for (const char* x : {"digital", "download"})
    if (w == x) return {"digital", true};
  return {"", false};
}

std::string TypBezeichnung(std::string_view code) {
  if (code == "digital") return "Digital";
  if (code == "service") return "Dienstleistung";
  // Every other code, an empty one included, is shown as "Ware", which TypCode() reads back as
  // "physical".
  return "Ware";
}

std::vector<std::string> Liste(std::string_view zelle) {
  std::vector<std::string> out;
  std::string stueck;
  // Ends the current piece: it is trimmed and kept only if something is left, so doubled or
  // trailing separators add no entries.
  auto ab = [&] {
    std::string t = trim(stueck);
    if (!t.empty()) out.push_back(std::move(t));
    stueck.clear();
  };
  for (char c : zelle) {
    // Going byte by byte is enough, since the bytes of multi-byte UTF-8 characters are all 0x80 or
    // higher and cannot equal a separator.
    if (c == ';' || c == '\n' || c == '|') ab();
    else stueck += c;
  }
  // The last piece has no separator after it and would be lost without this call.
  ab();
  return out;
}

bool ListenGleich(std::string_view a, std::string_view b) {
  auto la = Liste(a), lb = Liste(b);
  // Repeated entries count: "a; a" and "a" are not equal.
  if (la.size() != lb.size()) return false;
  for (auto* l : {&la, &lb}) {
    // Normalising has to come before sorting. Sorted raw, "a; B" would become B, a but "A; b"
    // would become A, b, and the equal lists would differ.
    for (auto& e : *l) e = kleinUTF8(leerraumZusammen(e));
    std::sort(l->begin(), l->end());
  }
  return la == lb;
}

std::vector<Zeile> Laden(const db::DB& db, bool nurAktive, int64_t variantID, size_t hoechstens) {
  const auto versandart = shipping::Repository(db).SendungsartBezeichner();
  // The condition that is true for every row lets each further one be appended with AND.
  std::string where = " WHERE 1 = 1";
  db::Params p;
  if (nurAktive) where += " AND p.`is_active` = 1 AND v.`is_active` = 1";
  if (variantID >= 1) {
    where += " AND v.`id` = ?";
    p.push_back(variantID);
  }
  // The result is read by position, 0 to 38, so a column inserted in the middle shifts all later
  // indexes. The left joins keep articles without a category or unit. The limit counts variants,
  // not articles.
  const auto rows = db.query(
      "SELECT v.`id`, p.`id`, v.`is_default`, v.`sku`, p.`sku`, p.`name`, COALESCE(v.`name_suffix`, ''), p.`type`, "
      "COALESCE(c.`name`, ''), p.`short_description`, p.`description`, COALESCE(u.`name`, ''), p.`tax_rate`, "
      "v.`cost_price`, p.`cost_price`, v.`price_net`, p.`price_net`, v.`price_gross`, p.`price_gross`, v.`ean`, "
      "p.`ean`, v.`weight_kg`, p.`weight_kg`, p.`manufacturer`, p.`manufacturer_sku`, p.`amazon_asin`, "
      "p.`amazon_sku`, p.`ebay_item_number`, p.`ebay_sku`, p.`track_stock`, p.`track_batches`, p.`track_serial`, "
      "p.`track_expiry`, p.`min_stock`, COALESCE(p.`preferred_shipping_carrier_id`, 0), "
      "COALESCE(p.`preferred_shipping_option`, ''), p.`is_active`, v.`is_active`, COALESCE(p.`category_id`, 0) "
      "FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` LEFT JOIN `product_categories` c ON "
      "c.`id` = p.`category_id` LEFT JOIN `units` u ON u.`id` = p.`unit_id`" +
          where + " ORDER BY p.`sku`, v.`is_default` DESC, v.`sku`" +
          (hoechstens > 0 ? " LIMIT " + std::to_string(hoechstens) : std::string()),
      p);
  std::vector<Zeile> out;
  std::unordered_map<int64_t, int64_t> hauptkategorie;
  for (const auto& r : rows) {
    Zeile z;
    z.VariantID = r.get<int64_t>(0);
    z.ProductID = r.get<int64_t>(1);
    z.IstStandard = r.get<int64_t>(2) == 1;
    // Remembered so that the main category, 0 for none, can be left out of the further categories
    // below.
    hauptkategorie[z.ProductID] = r.get<int64_t>(38);
    auto& w = z.Werte;
    const bool st = z.IstStandard;
    w["SKU"] = text(r.get<std::string>(3));
    w["Artikelnr."] = text(r.get<std::string>(4));
    w["Artikel"] = text(r.get<std::string>(5));
    w["Variante"] = text(r.get<std::string>(6));
    w["Standardvariante"] = janein(st);
    // Set empty here so that the key exists even if the variant has no attributes; the same goes
    // for the further categories.
    w["Merkmale"] = text("");
    w["Typ"] = text(TypBezeichnung(optText(r.at(7))));
    w["Kategorie"] = text(r.get<std::string>(8));
    w["Weitere Kategorien"] = text("");
    w["Kurzbeschreibung"] = text(trim(optText(r.at(9))));
    w["Beschreibung"] = text(trim(optText(r.at(10))));
    w["Einheit"] = text(r.get<std::string>(11));
    w["USt-Satz"] = zahl(r.at(12).isNull() ? 0 : r.get<double>(12));
    // With a NULL variant price and an article price of 10, the default variant shows 10 and any
    // other variant an empty cell, so a missing own price stays visible.
    w["EK netto"] = st ? ersterWert(r.at(13), r.at(14)) : wertOderLeer(r.at(13));
    w["VK netto"] = st ? ersterWert(r.at(15), r.at(16)) : wertOderLeer(r.at(15));
    w["VK brutto"] = st ? ersterWert(r.at(17), r.at(18)) : wertOderLeer(r.at(17));
    w["EAN"] = text(st ? ersterText(r.at(19), r.at(20)) : trim(optText(r.at(19))));
    w["Gewicht kg"] = st ? ersterWert(r.at(21), r.at(22)) : wertOderLeer(r.at(21));
    w["Hersteller"] = text(trim(optText(r.at(23))));
    w["Hersteller-Artikelnr."] = text(trim(optText(r.at(24))));
    w["Amazon ASIN"] = text(trim(optText(r.at(25))));
    w["Amazon SKU"] = text(trim(optText(r.at(26))));
    w["eBay-Artikelnr."] = text(trim(optText(r.at(27))));
    w["eBay SKU"] = text(trim(optText(r.at(28))));
    w["Lagerführung"] = janein(r.get<int64_t>(29) == 1);
    w["Chargen"] = janein(r.get<int64_t>(30) == 1);
    w["Seriennummern"] = janein(r.get<int64_t>(31) == 1);
    w["MHD"] = janein(r.get<int64_t>(32) == 1);
    w["Mindestbestand"] = zahl(r.at(33).isNull() ? 0 : r.get<double>(33));
    const int64_t verbindung = r.get<int64_t>(34);
    const std::string option = trim(r.get<std::string>(35));
    w["Versandart"] = text(verbindung <= 0 || option.empty() ? "" : versandart(verbindung, option));
    // The default variant also needs an active article to count as active. Other variants show
    // their own flag, even under an inactive article.
    const bool aktiv = r.get<int64_t>(37) == 1 && (!st || r.get<int64_t>(36) == 1);
    w["Aktiv"] = janein(aktiv);
    out.push_back(std::move(z));
  }
  if (out.empty()) return out;

  // Attribute values and further categories, read whole once and grouped.
  std::unordered_map<int64_t, std::vector<std::string>> merkmale, kategorien;
  // Covers all variants, whatever filter was used above; rows for variants not in out are never
  // looked up. The sort order of the query becomes the order within the cell.
  for (const auto& r : db.query("SELECT pva.`variant_id`, a.`name`, av.`value` FROM `product_variant_attributes` pva "
                                "JOIN `product_attribute_values` av ON av.`id` = pva.`attribute_value_id` JOIN "
                                "`product_attributes` a ON a.`id` = av.`attribute_id` ORDER BY pva.`variant_id`, "
                                "a.`sort`, a.`name`"))
    merkmale[r.get<int64_t>(0)].push_back(r.get<std::string>(1) + ": " + r.get<std::string>(2));
  for (const auto& r : db.query("SELECT l.`product_id`, l.`category_id`, c.`name` FROM `product_category_links` l JOIN "
                                "`product_categories` c ON c.`id` = l.`category_id` ORDER BY l.`product_id`, c.`name`")) {
    const int64_t artikel = r.get<int64_t>(0);
    auto h = hauptkategorie.find(artikel);
    // The main category has its own column, so its link is skipped. An article without one has 0
    // here and keeps all its links.
    if (h != hauptkategorie.end() && h->second > 0 && h->second == r.get<int64_t>(1)) continue;
    kategorien[artikel].push_back(r.get<std::string>(2));
  }
  // Attributes belong to the variant, categories to the article, so all variants of an article get
  // the same category list.
  for (auto& z : out) {
    if (auto m = merkmale.find(z.VariantID); m != merkmale.end()) z.Werte["Merkmale"] = text(verbinden(m->second));
    if (auto k = kategorien.find(z.ProductID); k != kategorien.end())
      z.Werte["Weitere Kategorien"] = text(verbinden(k->second));
  }
  return out;
}

}  // namespace kh::artikeldaten
