/*
 * Stores measurements with their lines and turns the sum into a project entry. ZeilenMenge works
 * out a line's quantity when the line is written; the loader adds up the stored quantities at each
 * read and also tells whether the linked entry is locked by billing. The take-over uses that same
 * loader inside its transaction, then creates an entry or updates the one linked before. Adding a
 * line and taking over both select the measurement row first with the lock suffix. Later changes
 * to lines reach the entry only through another take-over.
 */
#include <tuple>
// Measurements on site: lines of count × dimensions, deductions negative,
// taken over as one material entry of the project.
#include <cmath>
#include <cstdio>

#include <algorithm>

#include "betriebe/artikel/einheiten.h"
#include "common/error.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "common/strings.h"
#include "projects/intern.h"
#include "projects/projects.h"
#include "settings/vat.h"

namespace kh::projects {

namespace {

// A measurement becomes an invoice line: its unit is one of the codes an
// electronic invoice takes.
std::vector<std::string> aufmassEinheiten() {
  const auto& codes = betriebe::ErlaubteEinheitenCodes();
  std::vector<std::string> out(codes.begin(), codes.end());
  // Sorting makes the list independent of the order in which the codes are delivered.
  std::sort(out.begin(), out.end());
  return out;
}
const schema::AuswahlAusCode kAufmassEinheit{"project_measurements", "unit_code", &aufmassEinheiten};

// std::round goes away from zero on halves, so a deduction is rounded to the same size as a
// positive value: 2.3456 becomes 2.346 and -2.3456 becomes -2.346.
double dreiStellen(double v) { return std::round(v * 1000) / 1000; }

// Works on a read session as well as inside a transaction. A dimension that is NULL stays empty
// instead of becoming 0, and the id settles the order of lines with equal sort_order.
std::vector<AufmassZeile> aufmassZeilen(db::Session& q, int64_t messungID) {
  std::vector<AufmassZeile> out;
  for (const auto& r : q.query("SELECT `id`, COALESCE(`description`, ''), `factor`, `length`, `width`, `height`, "
                               "`is_deduction`, `quantity` FROM `project_measurement_lines` WHERE `measurement_id` = ? "
                               "ORDER BY `sort_order`, `id`",
                               {messungID}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<double>(2), r.opt<double>(3), r.opt<double>(4),
                   r.opt<double>(5), r.get<int64_t>(6) == 1, r.get<double>(7)});
  return out;
}

// The condition goes into the SQL as text, so it must be fixed text using the alias m, with values
// passed through p. An entry counts as locked when it is billed or its billed_document_id names an
// existing document; without an entry, or once that document is gone, it is free.
std::vector<Aufmass> aufmasseLesen(db::Session& q, const std::string& where, const db::Params& p) {
  std::vector<Aufmass> out;
  for (const auto& r : q.query(
           "SELECT m.`id`, m.`project_id`, m.`title`, m.`unit_code`, m.`unit_price`, m.`tax_rate`, m.`variant_id`, "
           "COALESCE(m.`note`, ''), m.`project_entry_id`, m.`gaeb_item_id`, CASE WHEN EXISTS (SELECT 1 FROM "
           "`erp_project_entries` e WHERE e.`id` = m.`project_entry_id` AND (e.`billed` = 1 OR EXISTS (SELECT 1 FROM "
           "`documents` rd WHERE rd.`id` = e.`billed_document_id`))) THEN 1 ELSE 0 END FROM `project_measurements` m "
           "WHERE " + where + " ORDER BY m.`id`",
           p)) {
    // Columns are read by position, so a change to the SELECT list has to be matched here.
    Aufmass a;
    a.ID = r.get<int64_t>(0);
    a.ProjectID = r.get<int64_t>(1);
    a.Titel = r.get<std::string>(2);
    a.Einheit = r.get<std::string>(3);
    a.Einzelpreis = r.get<double>(4);
    a.Steuersatz = r.get<double>(5);
    a.VariantID = r.opt<int64_t>(6);
    a.Notiz = r.get<std::string>(7);
    a.ProjectEntryID = r.opt<int64_t>(8);
    a.GaebItemID = r.opt<int64_t>(9);
    a.PositionGesperrt = r.get<int64_t>(10) == 1;
    out.push_back(std::move(a));
  }
  for (auto& a : out) {
    a.Zeilen = aufmassZeilen(q, a.ID);
    double summe = 0;
    for (const auto& z : a.Zeilen) summe += z.Menge;
    // Deductions are stored negative and simply add in: 20 and -1.5 give 18.5. Rounding also
    // removes binary residue, so 0.1 + 0.2 - 0.3 becomes exactly 0 and the take-over's test for an
    // empty quantity works.
    a.Menge = dreiStellen(summe);
  }
  return out;
}

}  // namespace

double ZeilenMenge(double factor, std::optional<double> length, std::optional<double> width,
                   std::optional<double> height, bool deduction) {
  // A factor of 0 counts as "not given" and becomes 1. A missing dimension leaves the product
  // alone, while one given as 0 makes it 0. Example: factor 2, length 2.5, width 1.2 as a
  // deduction gives -6.
  double m = factor == 0 ? 1 : factor;
  for (const auto& d : {length, width, height})
    if (d) m *= *d;
  // Rounded once after multiplying, so that rounding errors of single factors do not build up:
  // 1.111 × 1.111 = 1.234321 becomes 1.234.
  m = dreiStellen(m);
  return deduction ? -m : m;
}

// Formats with at most three decimals and a comma: 12.5 becomes "12,5" and 20 becomes "20".
std::string zahlDE(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The zero stripping stops at the point, so "100.000" is now "100." and keeps its own zeros; the
  // point itself goes here.
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative such as -0.0004 prints as "-0.000" and would otherwise end up as "-0".
  if (s == "-0") s = "0";
  if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
  return s;
}

std::string AufmassZeile::Formel() const {
  std::string f = zahlDE(Anzahl);
  for (const auto& d : {Laenge, Breite, Hoehe})
    if (d) f += " \u00d7 " + zahlDE(*d);
  return Abzug ? "\u2212 " + f : f;
}

// Rests on Menge, which the loader fills in from the lines: 20 at 24.90 gives 498.00.
double Aufmass::Betrag() const { return RoundN(Menge * Einzelpreis, 2); }

std::vector<Aufmass> Repository::Aufmasse(int64_t projectID) const {
  db::Session q = DB.beginRead();
  return aufmasseLesen(q, "m.`project_id` = ?", {projectID});
}

int64_t Repository::AufmassAnlegen(int64_t projectID, const std::string& title, const std::string& unit,
                                   int64_t variantID, const std::string& note, double unitPrice, double taxRate,
                                   int64_t userID) const {
  const std::string t = trim(title);
  if (t.empty()) throw Invalid("bitte die Leistung bezeichnen");
  schema::BetragPruefen("project_measurements", "unit_price", unitPrice, "Einzelpreis netto");
  // Written as a negated range so that NaN is refused too, since its comparisons are false. 0 and
  // 100 are both allowed.
  if (!(taxRate >= 0 && taxRate <= 100))
    throw schema::SpaltenFehler("project_measurements", "tax_rate",
                                "„USt.“: Der Steuersatz muss zwischen 0 und 100 % liegen.");
  // The new measurement has no lines yet, so its quantity is 0 and it cannot be taken over until
  // some are added. An empty unit becomes MTK.
  return DB
      .exec("INSERT INTO `project_measurements` (`project_id`, `title`, `unit_code`, `unit_price`, `tax_rate`, "
            "`variant_id`, `note`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {projectID, t, unit.empty() ? "MTK" : unit, unitPrice, taxRate, idOderNull(variantID), textOderNull(note),
             idOderNull(userID)})
      .lastInsertId;
}

void Repository::AufmassLVBezug(int64_t measurementID, int64_t itemID) const {
  DB.exec("UPDATE `project_measurements` SET `gaeb_item_id` = ? WHERE `id` = ?", {idOderNull(itemID), measurementID});
}

void Repository::AufmassZeileAnlegen(int64_t measurementID, const std::string& description, double factor,
                                     std::optional<double> length, std::optional<double> width,
                                     std::optional<double> height, bool deduction) const {
  // each measure and the quantity made of them held to their columns
  schema::MengePruefen("project_measurement_lines", "factor", factor, "Faktor");
  for (const auto& [v, spalte, label] : {std::tuple{length, "length", "Länge"}, std::tuple{width, "width", "Breite"},
                                         std::tuple{height, "height", "Höhe"}})
    if (v) schema::MengePruefen("project_measurement_lines", spalte, *v, label);
  // The product needs its own check: measures that fit singly can multiply to far more, as 1000 ×
  // 1000 × 1000 does.
  const double menge = ZeilenMenge(factor, length, width, height, deduction);
  schema::MengePruefen("project_measurement_lines", "quantity", menge, "Menge (Faktor × Maße)");
  // The transaction opens inside the lambda, so a repeated run begins afresh and reads the highest
  // sort_order again.
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // Without the lock two simultaneous inserts could read the same maximum and take the same
    // place.
    tx.queryOpt("SELECT `id` FROM `project_measurements` WHERE `id` = ?" + sperre(tx.dialect()), {measurementID});
    // The first line gets 1. Gaps are not refilled: after deleting 2 from 1, 2, 3 the next line
    // gets 4.
    const int64_t sort = tx.queryRow("SELECT COALESCE(MAX(`sort_order`), 0) FROM `project_measurement_lines` WHERE "
                                     "`measurement_id` = ?",
                                     {measurementID})
                             .get<int64_t>(0) +
                         1;
    // A factor of 0 is saved as 1, as ZeilenMenge counted it, so the formula shown later agrees
    // with the stored quantity.
    tx.exec("INSERT INTO `project_measurement_lines` (`measurement_id`, `sort_order`, `description`, `factor`, "
            "`length`, `width`, `height`, `is_deduction`, `quantity`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {measurementID, sort, textOderNull(description), factor == 0 ? 1.0 : factor, length, width, height,
             deduction ? 1 : 0, menge});
    tx.commit();
  });
}

void Repository::AufmassZeileLoeschen(int64_t measurementID, int64_t lineID) const {
  // Both ids must match, so a line id belonging to another measurement deletes nothing.
  DB.exec("DELETE FROM `project_measurement_lines` WHERE `id` = ? AND `measurement_id` = ?", {lineID, measurementID});
}

void Repository::AufmassLoeschen(int64_t measurementID) const {
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // Lines go before the measurement they refer to, in one transaction. An entry already taken
    // over is not touched by these statements.
    tx.exec("DELETE FROM `project_measurement_lines` WHERE `measurement_id` = ?", {measurementID});
    tx.exec("DELETE FROM `project_measurements` WHERE `id` = ?", {measurementID});
    tx.commit();
  });
}

int64_t Repository::AufmassProjekt(int64_t measurementID) const {
  auto r = DB.queryOpt("SELECT `project_id` FROM `project_measurements` WHERE `id` = ?", {measurementID});
  // 0 stands for an unknown measurement.
  return r ? r->get<int64_t>(0) : 0;
}

// Returns the entry's id and whether it was newly created. The callback runs before the commit and
// may run again if the attempt is repeated, so it should do its work through the session it is
// given.
std::pair<int64_t, bool> Repository::AufmassUebernehmen(
    int64_t measurementID, int64_t userID, const std::function<void(db::Session&, int64_t)>& nachher) const {
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // The measurement row is the lock: two take-overs at once create one entry.
    tx.queryOpt("SELECT `id` FROM `project_measurements` WHERE `id` = ?" + sperre(tx.dialect()), {measurementID});
    // Read after the lock, so the sum and the link to an entry are those left by a take-over that
    // finished just before.
    auto gefunden = aufmasseLesen(tx, "m.`id` = ?", {measurementID});
    if (gefunden.empty()) throw NotFound("Aufmaß nicht gefunden");
    const Aufmass& a = gefunden[0];
    // Also catches deductions larger than the rest, such as 5 - 6 = -1.
    if (a.Menge <= 0) throw Invalid("die ermittelte Menge ist 0 \u2013 bitte zuerst Zeilen erfassen");
    if (a.PositionGesperrt)
      throw Conflict("die übernommene Position ist abgerechnet oder steht in einem Rechnungsentwurf");
    EntryInput in;
    in.EntryType = "material";
    in.EntryDate = settings::heute();
    in.Title = "Aufmaß: " + a.Titel;
    in.Description = "Menge nach Aufmaß (" + std::to_string(a.Zeilen.size()) + " Zeile(n))";
    in.Quantity = a.Menge;
    in.UnitCode = a.Einheit;
    in.UnitPrice = a.Einzelpreis;
    in.TaxRate = a.Steuersatz;
    in.VariantID = a.VariantID.value_or(0);
    in.Billable = true;
    std::pair<int64_t, bool> erg;
    std::optional<db::Row> alt;
    // The linked entry may have been deleted meanwhile. Then alt stays empty and a new entry is
    // created and linked in its place.
    if (a.ProjectEntryID)
      alt = tx.queryOpt("SELECT `entry_date` FROM `erp_project_entries` WHERE `id` = ?", {*a.ProjectEntryID});
    if (alt) {
      // A repeated take-over keeps the entry's original date; the other fields are set anew from
      // the measurement.
      in.EntryDate = normalizeProjectDate(alt->at(0));
      UpdateEntryTx(tx, *a.ProjectEntryID, in);
      erg = {*a.ProjectEntryID, false};
    } else {
      const int64_t id = CreateEntryTx(tx, a.ProjectID, userID, in);
      // Entry and link share one transaction. If the link were lost, the next take-over would
      // create a second entry for the same quantity.
      tx.exec("UPDATE `project_measurements` SET `project_entry_id` = ? WHERE `id` = ?", {id, measurementID});
      erg = {id, true};
    }
    if (nachher) nachher(tx, erg.first);
    tx.commit();
    return erg;
  });
}

}  // namespace kh::projects
