/*
 * Builds tables of typed cells from the database and turns such a table into a spreadsheet file.
 * BuildProductExport picks one of three product exports by its kind, while the contact list is
 * built by a direct call. Each exporter fills sheet name, captions and rows, with cells in caption
 * order, and WriteExportXLSX later needs nothing but that table. The row bound is shared by the
 * whole process. It is checked before an exporter builds its rows, so a table that is too large
 * ends in an exception and not in a partial file.
 */
#include "listenexport/listenexport.h"

#include "common/strings.h"
#include "db/inliste.h"
#include "i18n/i18n.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "artikeldaten/artikeldaten.h"
#include "common/error.h"
#include "common/utf8.h"
#include "money/money.h"
#include "odswriter/odswriter.h"
#include "common/uhr.h"

namespace kh::listenexport {

namespace {

ExportCell textZelle(std::string t) { return ExportCell{std::move(t), 0, false, ""}; }
ExportCell zahlZelle(double z) { return ExportCell{"", z, true, ""}; }

std::string heuteLokal() {
  return uhr::heuteISO();
}

// Tests the shape only, ten characters with digits around two hyphens, not whether the day exists.
// The length test has to come first because the fixed positions are read without further checks.
bool istISODatum(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The condition "business column is none or one of the allowed" with its
// arguments appended; empty without a restriction.
std::string betriebBedingung(const std::string& spalte, const Betriebe& erlaubt, db::Params& p) {
  // No value means no restriction, whereas an empty list is the tightest one: it leaves only rows
  // whose business is NULL or 0.
  if (!erlaubt) return "";
  std::string s = " AND (" + spalte + " IS NULL OR " + spalte + " = 0";
  // An empty list would give "IN ()", which is not valid in common SQL dialects, so the part is
  // added only when there are ids.
  if (!erlaubt->empty()) {
    s += " OR " + spalte + " IN (" + db::inListe(*erlaubt, p) + ")";
  }
  return s + ")";
}

std::atomic<size_t> gZeilenGrenze{kMaxExportZeilen};

}  // namespace

size_t exportZeilenGrenze() { return gZeilenGrenze.load(); }

// exchange sets the new bound and hands back the old one in a single step. The destructor puts
// that value back, so nested guards have to end in reverse order, as scopes do.
ExportZeilenGrenzeFuerTest::ExportZeilenGrenzeFuerTest(size_t grenze) : alt_(gZeilenGrenze.exchange(grenze)) {}
ExportZeilenGrenzeFuerTest::~ExportZeilenGrenzeFuerTest() { gZeilenGrenze.store(alt_); }

void zeilenGrenzePruefen(size_t zeilen, const std::string& sheet) {
  const size_t grenze = exportZeilenGrenze();
  // A table of exactly the bound still passes: with a bound of 3, three rows are fine and four
  // throw.
  if (zeilen > grenze)
    throw Refused("Export „" + sheet + "“ hat mehr als " + std::to_string(grenze) + " Zeilen und wird nicht erstellt");
}

// The LIMIT is put behind the given text, so sql must not bring its own LIMIT or a closing
// semicolon. With the bound at 500000 it reads LIMIT 500001, and getting that many rows back
// proves the table is too large.
db::Rows begrenzteAbfrage(const db::DB& db, const std::string& sql, const db::Params& p, const std::string& sheet) {
  auto rows = db.query(sql + " LIMIT " + std::to_string(exportZeilenGrenze() + 1), p);
  zeilenGrenzePruefen(rows.size(), sheet);
  return rows;
}

std::string formatDateDEIfSet(const std::string& iso) {
  // Only the first ten characters have to be a date, so "2024-12-31 08:15:00" becomes "31.12.2024"
  // and loses its time. An empty or shorter text comes back as it is.
  if (iso.size() < 10 || !istISODatum(iso.substr(0, 10))) return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

std::string germanDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  // snprintf takes its decimal sign from the C locale, so there may be no point to replace. 1234.5
  // gives "1234,50" either way.
  if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
  return s;
}

ExportData exportArtikel(const db::DB& db, bool onlyActive) {
  ExportData d;
  d.Sheet = "Artikel";
  d.Headers = artikeldaten::Spalten();
  // Asks for one row more than allowed, so that the check on the next line can tell a full table
  // from one that is too large.
  const auto zeilen = artikeldaten::Laden(db, onlyActive, 0, exportZeilenGrenze() + 1);
  zeilenGrenzePruefen(zeilen.size(), d.Sheet);
  for (const auto& z : zeilen) {
    std::vector<ExportCell> row;
    for (const auto& h : d.Headers) {
      auto it = z.Werte.find(h);
      // A caption without a value still gets an empty cell; leaving it out would shift the rest of
      // the row under the wrong captions.
      if (it == z.Werte.end()) row.push_back(textZelle(""));
      else if (it->second.IstZahl) row.push_back(zahlZelle(it->second.Zahl));
      else row.push_back(textZelle(it->second.Text));
    }
    d.Rows.push_back(std::move(row));
  }
  return d;
}

// The cross join pairs each variant of an active product with each permitted warehouse, so a
// variant that never moved there appears with stock 0 as long as it has a purchase or net sales
// price. Prices come from the variant, else from its product, else 0.
ExportData exportStockAtDate(const db::DB& db, const std::string& cutoffIn, const Betriebe& erlaubt) {
  const std::string cutoff = cutoffIn.empty() ? heuteLokal() : cutoffIn;
  const std::string de = formatDateDEIfSet(cutoff);
  ExportData d;
  d.Sheet = "Bestand " + de;
  d.Headers = {"Artikel-SKU", "Bezeichnung", "Variante", "Variante-SKU", "Einheit", "Lager", "Bestand zum " + de,
               "EK-Preis", "VK-Preis netto", "VK-Preis brutto", "EK-Summe", "VK-Summe brutto"};
  // Reservations and their releases carry a quantity but change no level,
  // so only the other movements make up the stock.
  db::Params p{cutoff + " 23:59:59"};
  const std::string lagerFilter = betriebBedingung("w.`betrieb_id`", erlaubt, p);
  // Positions without quantity, purchase and sales price are left out in
  // the query, so that the bound counts only the rows written.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT p.`sku`, p.`name`, COALESCE(v.`name_suffix`, ''), v.`sku`, COALESCE(u.`code`, ''), "
      "CASE WHEN COALESCE(w.`name`, '') = '' THEN w.`code` ELSE w.`name` END, COALESCE(m.`menge`, 0), "
      "COALESCE(v.`cost_price`, p.`cost_price`, 0), COALESCE(v.`price_net`, p.`price_net`, 0), "
      "COALESCE(v.`price_gross`, p.`price_gross`, 0) FROM `product_variants` v JOIN `products` p ON p.`id` = "
      "v.`product_id` CROSS JOIN `warehouses` w LEFT JOIN `units` u ON u.`id` = p.`unit_id` LEFT JOIN (SELECT "
      "`variant_id`, `warehouse_id`, SUM(`quantity`) AS `menge` FROM `stock_movements` WHERE `created_at` <= ? AND "
      "`movement_type` NOT IN ('reservation', 'release') GROUP BY `variant_id`, `warehouse_id`) m ON m.`variant_id` = "
      "v.`id` AND m.`warehouse_id` = w.`id` WHERE p.`is_active` = 1 AND NOT (COALESCE(m.`menge`, 0) = 0 AND "
      "COALESCE(v.`cost_price`, p.`cost_price`, 0) = 0 AND COALESCE(v.`price_net`, p.`price_net`, 0) = 0)" +
          lagerFilter + " ORDER BY p.`name`, v.`sku`, w.`name`",
      p, d.Sheet);
  for (const auto& r : rows) {
    const double menge = r.get<double>(6), ek = r.get<double>(7), netto = r.get<double>(8), brutto = r.get<double>(9);
    // The sums multiply the unrounded price and round once at the end: 0.333 times 10 gives 3.33,
    // not 3.30.
    d.Rows.push_back({textZelle(r.get<std::string>(0)), textZelle(r.get<std::string>(1)),
                      textZelle(r.get<std::string>(2)), textZelle(r.get<std::string>(3)),
                      textZelle(r.get<std::string>(4)), textZelle(r.get<std::string>(5)), zahlZelle(menge),
                      zahlZelle(ek), zahlZelle(netto), zahlZelle(brutto), zahlZelle(money::RoundN(ek * menge, 2)),
                      zahlZelle(money::RoundN(brutto * menge, 2))});
  }
  return d;
}

// Gives one row for each visible platform price of a product's default variant, or a single row
// when there is none. Products without a default variant drop out through the inner join.
ExportData exportPriceList(const db::DB& db, const Betriebe& erlaubt) {
  ExportData d;
  d.Sheet = "Preisliste";
  d.Headers = {"SKU",           "Name",           "Betrieb",          "Shop", "Standard netto", "Standard brutto",
               "Plattform netto", "Plattform brutto", "USt %"};
  db::Params p;
  // The restriction sits inside the join condition and not in the outer WHERE. A product whose
  // prices all belong to other businesses therefore stays in the list with empty platform cells.
  const std::string preisFilter = betriebBedingung("pp2.`betrieb_id`", erlaubt, p);
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT p.`sku`, p.`name`, COALESCE(b.`name`, ''), COALESCE(sc.`name`, ''), COALESCE(p.`price_net`, 0), "
      "COALESCE(p.`price_gross`, 0), pp.`id`, pp.`price_net`, pp.`price_gross`, COALESCE(p.`tax_rate`, 0) FROM "
      "`products` p JOIN `product_variants` v ON v.`product_id` = p.`id` AND v.`is_default` = 1 LEFT JOIN "
      "`platform_prices` pp ON pp.`variant_id` = v.`id` AND pp.`id` IN (SELECT pp2.`id` FROM `platform_prices` pp2 "
      "WHERE pp2.`variant_id` = v.`id`" +
          preisFilter +
          ") LEFT JOIN `betriebe` b ON b.`id` = pp.`betrieb_id` LEFT JOIN `shop_connections` sc ON sc.`id` = "
          "pp.`shop_connection_id` WHERE p.`is_active` = 1 ORDER BY p.`name`, COALESCE(b.`name`, ''), "
          "COALESCE(sc.`name`, '')",
      p, d.Sheet);
  for (const auto& r : rows) {
    std::string betrieb = r.get<std::string>(2), shop = r.get<std::string>(3);
    // The labels are filled in after sorting, so within a product name the rows without a business
    // come first, not under S for "Standard".
    if (betrieb.empty()) betrieb = "Standard";
    if (shop.empty()) shop = "(alle Shops)";
    // The price id is NULL exactly when the left join found no price row. Missing platform prices
    // become empty cells, so they can't be mistaken for a price of 0.
    const bool preis = !r.at(6).isNull();
    d.Rows.push_back({textZelle(r.get<std::string>(0)), textZelle(r.get<std::string>(1)), textZelle(betrieb),
                      textZelle(shop), zahlZelle(r.get<double>(4)), zahlZelle(r.get<double>(5)),
                      preis && !r.at(7).isNull() ? zahlZelle(r.get<double>(7)) : textZelle(""),
                      preis && !r.at(8).isNull() ? zahlZelle(r.get<double>(8)) : textZelle(""),
                      zahlZelle(r.get<double>(9))});
  }
  return d;
}

ExportData BuildProductExport(const db::DB& db, const std::string& kind, const std::string& cutoff,
                              bool includeInactive, const Betriebe& erlaubt) {
  // includeInactive affects only the catalog and cutoff only the stock list. The business
  // restriction is not passed to the catalog.
  if (kind.empty() || kind == "catalog") return exportArtikel(db, !includeInactive);
  if (kind == "price_list") return exportPriceList(db, erlaubt);
  if (kind == "stock_at_date") return exportStockAtDate(db, cutoff, erlaubt);
  // The kind comes from the address bar: it is not echoed.
  throw Invalid("unbekannter Export-Typ");
}

std::string kontaktTypText(const std::string& typ) {
  const std::string t = trim(typ);
  for (const auto& kv : i18n::Options("contact.type"))
    if (kv.Key == t) return kv.Value;
  return t;
}

// Compares the key as it stands, without trimming, and hands back an unknown key unchanged.
std::string kontaktwegText(const std::string& weg) {
  for (const auto& k : Kontaktwege())
    if (k.first == weg) return k.second;
  return weg;
}

const std::vector<std::pair<std::string, std::string>>& Kontaktwege() {
  static const std::vector<std::pair<std::string, std::string>> w = {{"email", "E-Mail"}, {"postal", "Briefpost"}};
  return w;
}

// Captions, selected columns and the cell positions below form one layout and must change
// together.
ExportData exportContactsDedicated(const db::DB& db) {
  ExportData d;
  d.Sheet = "Kontakte";
  d.Headers = {"Nr.",   "Anrede", "Titel",   "Vorname", "Nachname", "Firma", "Position",         "E-Mail", "Telefon",
               "Mobil", "Straße", "Hausnr.", "PLZ",     "Ort",      "Typ",   "Kontaktpräferenz", "Notizen"};
  for (const auto& row : begrenzteAbfrage(
           db,
           "SELECT `contact_number`, `salutation`, `title`, `first_name`, `last_name`, `company`, `position`, "
           "`email`, `phone`, `mobile`, `street`, `house_number`, `zip_code`, `city`, `contact_type`, "
           "`contact_preference`, `notes` FROM `contacts` WHERE `is_active` = 1 "
           "ORDER BY `last_name` ASC, `first_name` ASC, `id` ASC",
           {}, d.Sheet)) {
    std::vector<ExportCell> z;
    for (size_t i = 0; i < 17; ++i) z.push_back(ExportCell{row.get<std::string>(i)});
    // Cells 14 and 15 hold the contact type and preference keys, counted from 0; both are replaced
    // by their labels.
    z[14].Text = kontaktTypText(z[14].Text);
    z[15].Text = kontaktwegText(z[15].Text);
    d.Rows.push_back(std::move(z));
  }
  return d;
}

std::string WriteExportXLSX(const ExportData& d) {
  odswriter::File f;
  const std::string blatt = d.Sheet.empty() ? "Export" : d.Sheet;
  // The rename must come first because each later call addresses the sheet by its new name.
  f.SetSheetName("Sheet1", blatt);
  const int fett = f.NewStyle(odswriter::Style{odswriter::Font{true}});
  std::vector<int64_t> breite;
  // Keeps the widest content seen per column and grows the list on demand, so rows longer than the
  // header also get a width.
  auto heben = [&](size_t spalte, int64_t n) {
    if (breite.size() <= spalte) breite.resize(spalte + 1, 0);
    breite[spalte] = std::max(breite[spalte], n);
  };
  for (size_t c = 0; c < d.Headers.size(); ++c) {
    f.SetCellValue(blatt, odswriter::CellName(int64_t(c + 1), 1), d.Headers[c]);
    // Counts characters, not bytes: "Straße" is 6 characters, so its column starts at 9.
    heben(c, int64_t(runeCount(d.Headers[c])) + 3);
  }
  if (!d.Headers.empty())
    f.SetCellStyle(blatt, "A1", odswriter::CellName(int64_t(d.Headers.size()), 1), fett);
  for (size_t r = 0; r < d.Rows.size(); ++r) {
    for (size_t c = 0; c < d.Rows[r].size(); ++c) {
      const auto& z = d.Rows[r][c];
      // Cell names count from 1 and row 1 holds the captions, so data row 0 lands in sheet row 2.
      const std::string ref = odswriter::CellName(int64_t(c + 1), int64_t(r + 2));
      // The date kind is tested before the number flag, so a date cell is written from its text
      // whatever that flag says.
      if (z.Art == "datum") {
        f.SetCellValue(blatt, ref, odswriter::Date{z.Text});
        heben(c, 10);
      } else if (z.IsNum && z.Art == "ganz") {
        // The cast cuts off decimals and doesn't round: 3.9 is written as 3.
        const auto n = static_cast<long long>(z.Number);
        f.SetCellValue(blatt, ref, n);
        heben(c, int64_t(std::to_string(n).size()));
      } else if (z.IsNum) {
        f.SetCellValue(blatt, ref, z.Number);
        const auto n = int64_t(germanDecimal(z.Number).size());
        // Adds a quarter to the plain digits: 1234.5 is "1234,50" with 7 characters and counts as
        // 8.
        heben(c, n + n / 4);
      } else {
        f.SetCellValue(blatt, ref, std::string_view(z.Text));
        // A cell with line breaks needs only the width of its longest line: "ab", a break and
        // "cdef" count as 4. For the last line find returns npos, and substr then stops at the end
        // of the text.
        int64_t laengste = 0;
        size_t start = 0;
        while (true) {
          const size_t lf = z.Text.find('\n', start);
          laengste = std::max(laengste, int64_t(runeCount(std::string_view(z.Text).substr(start, lf - start))));
          if (lf == std::string::npos) break;
          start = lf + 1;
        }
        heben(c, laengste);
      }
    }
  }
  for (size_t c = 0; c < breite.size(); ++c) {
    const std::string spalte = odswriter::ColumnName(int64_t(c + 1));
    // Widths end up between 8 and 62, so an empty column stays visible and a long note can't
    // stretch the sheet.
    f.SetColWidth(blatt, spalte, spalte, double(std::clamp<int64_t>(breite[c], 6, 60) + 2));
  }
  if (!d.Headers.empty()) {
    f.FreezeRows(blatt, 1);
    // The filter range takes in the header row: 3 captions and 10 rows give A1 to C11.
    f.SetAutoFilter(blatt, "A1",
                    odswriter::CellName(int64_t(d.Headers.size()), int64_t(d.Rows.size()) + 1));
  }
  return f.WriteToBuffer();
}

}  // namespace kh::listenexport
