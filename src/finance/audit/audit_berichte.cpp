// The report pages of the audit archive: correction log, profit and loss
// and balance, inventory, net worth and stock, invoices per business, EÜR
// and VAT return.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/error.h"
#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/vermoegen.h"
#include "finance/audit/audit_intern.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "i18n/i18n.h"
#include "korrektur/korrektur.h"
#include "money/money.h"
#include "settings/settings.h"
#include "vat/vat.h"

namespace kh::finance {

namespace fs = std::filesystem;

namespace {

// Puts both arguments into the markup as they come, because the callers pass finished HTML such as
// tables and badges. Text from the database has to go through auditEsc before it gets here.
std::string karte(const std::string& kopf, const std::string& inhalt) {
  return "<div class=\"card\"><div class=\"card-header\">" + kopf + "</div><div class=\"card-body\">" + inhalt +
         "</div></div>";
}
// Expects koepfe as ready <th> cells and zeilen as ready <tr> rows. The number of cells is not
// checked, so a new column has to be added in the header, in each row and in the colspan of the
// "nothing found" rows.
std::string tabelle(const std::string& koepfe, const std::string& zeilen) {
  return "<div class=\"table-wrap\"><table class=\"table\"><thead><tr>" + koepfe + "</tr></thead><tbody>" + zeilen +
         "</tbody></table></div>";
}
// The result is already escaped, so it can go straight into td, tdr or karte; a second auditEsc
// around it would be one too many.
std::string geld(double v) { return auditEsc(auditMoney(v)); }
// Neither td nor tdr escapes, so that cells can hold links, badges and bold text. Plain values are
// wrapped in auditEsc at the call.
std::string td(const std::string& s) { return "<td>" + s + "</td>"; }
std::string tdr(const std::string& s) { return "<td class=\"text-end\">" + s + "</td>"; }

}  // namespace

// ---- correction log ------------------------------------------------------------------

void auditBuildKorrekturen(auditArchive& a, const db::DB& db, const std::string& von, const std::string& bis,
                           const auditMetaTable& meta) {
  // A log that cannot be read ends the page through rethrowWrapped, which names the report. The
  // lookup of the booking numbers further down is treated more mildly: it only costs the contents
  // of one column.
  std::vector<korrektur::Eintrag> eintraege;
  try {
    eintraege = korrektur::ImZeitraum(db, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Korrekturprotokoll");
  }
  // The check gets the database but not the period, so the count in its badge need not equal the
  // number of rows in the table below it.
  korrektur::KettenStatus kette = korrektur::KettePruefen(db);
  // The booking numbers, one query for all bookings of the entries.
  std::map<int64_t, std::string> nummern;
  // A set, because one booking can be corrected several times: entries for bookings 5, 5 and 9
  // give two ids and thus two placeholders.
  std::set<int64_t> ids;
  for (const auto& e : eintraege) ids.insert(e.EntityID);
  // Without entries the query would end in "IN ()", which standard SQL does not accept, so it is
  // skipped and nummern stays empty.
  if (!ids.empty()) {
    // The placeholders are counted from the same vector that is bound, which keeps the number of
    // question marks and the number of values equal.
    const db::Params p(ids.begin(), ids.end());
    const std::string in = db::platzhalter(p.size());
    try {
      for (const auto& r : db.query("SELECT `id`, COALESCE(`booking_number`, '') FROM `bookings` WHERE `id` IN (" +
                                        in + ")",
                                    p))
        nummern[r.get<int64_t>(0)] = r.get<std::string>(1);
    } catch (const std::exception& e) {
      // Only a warning: the corrections themselves are already loaded, and the page is still built
      // with the "Buchung" column left empty.
      log::line(log::kWarnung, std::string("Prüfungsexport: Buchungsnummern der Korrekturen nicht lesbar: ") + e.what());
    }
  }
  // On success the badge shows the number of entries checked, otherwise the message of the check.
  // That message is escaped, as it is free text going into markup.
  std::string chip = kette.OK ? "<span class=\"badge badge-success\">Hash-Kette geprüft: " +
                                    std::to_string(kette.Anzahl) + " Einträge unverändert</span>"
                              : "<span class=\"badge badge-danger\">" + auditEsc(kette.Meldung) + "</span>";
  std::string b = "<div class=\"panel-note\">Direkte Korrekturen an Kontierung, Kostenstelle und Buchungstext. Der "
                  "ursprüngliche Inhalt bleibt hier feststellbar (§ 146 Abs. 4 AO); jeder Eintrag ist mit dem "
                  "vorherigen über einen SHA-256-Hash verkettet.</div>\n";
  b += karte("Prüfung", chip) + "\n";
  std::string inhalt;
  if (eintraege.empty()) {
    inhalt = "<p class=\"lead\">Im Zeitraum wurden keine Buchungen direkt korrigiert.</p>";
  } else {
    std::string z;
    for (const auto& e : eintraege) {
      // An id has no number here when its booking is not in the table or when the lookup failed;
      // the cell is then empty and the correction is still listed.
      auto it = nummern.find(e.EntityID);
      z += "<tr>" + td(std::to_string(e.Seq)) + td(auditEsc(e.Zeitpunkt)) +
           td(it != nummern.end() ? auditEsc(it->second) : "") + td(auditEsc(e.Feldname())) +
           td(auditEsc(e.AltAnzeige())) + td(auditEsc(e.NeuAnzeige())) + td(auditEsc(e.Grund)) +
           td(auditEsc(e.UserName)) + "</tr>";
    }
    inhalt = tabelle("<th>Nr.</th><th>Zeitpunkt</th><th>Buchung</th><th>Feld</th><th>bisher</th><th>neu</th>"
                     "<th>Begründung</th><th>Benutzer</th>",
                     z);
  }
  b += karte("Korrekturen", inhalt);
  a.addText("berichte/korrekturprotokoll.html", auditHTMLLayout("Korrekturprotokoll", b, meta));
}

// ---- profit and loss, balance ----------------------------------------------------------

std::vector<auditPeriodRow> auditPeriodRows(const db::DB& db, const std::string& von, const std::string& bis,
                                            const std::string& kind) {
  // Per account the movement on its natural side: credit minus debit for
  // revenue, liability and equity, debit minus credit for expense and
  // asset. A credit note on a revenue account or a refund on an expense
  // account thus lowers the line instead of being ignored.
  std::string typen, vorzeichenHaben;
  // Set for the balance-sheet kinds. They use a LEFT JOIN and afterwards drop every account whose
  // movement is zero. Revenue and expense use the inner join without that filter, so an account
  // whose bookings cancel each other out still shows there as a zero line.
  bool alleKonten = false;
  // The commas chain assignments inside one branch. Only these literals are put into the SQL text;
  // kind itself is merely compared, and any other value throws. "liability" covers the equity
  // accounts as well, so they appear among the liabilities of the balance page.
  if (kind == "revenue") typen = "'revenue'", vorzeichenHaben = "1";
  else if (kind == "expense") typen = "'expense'", vorzeichenHaben = "-1";
  else if (kind == "asset") typen = "'asset'", vorzeichenHaben = "-1", alleKonten = true;
  else if (kind == "liability") typen = "'liability', 'equity'", vorzeichenHaben = "1", alleKonten = true;
  else throw Error("unbekannte Auswertungsart " + quote(kind));
  // The debit side carries the opposite sign. For "expense", a purchase of 100 debited to the
  // account counts +100 and a refund of 30 credited to it counts -30, so the line shows 70.
  std::string vorzeichenSoll = vorzeichenHaben == "1" ? "-1" : "1";
  // Splits each booking into two rows, one for its credit account and one for its debit account.
  // UNION ALL is needed: a plain UNION would merge equal rows, and two bookings of 50 on the same
  // account would count once. The brackets keep "-1" together as a factor, and a booking whose
  // cancel flag is NULL counts as not cancelled.
  std::string bewegung =
      "SELECT `credit_account_id` AS `konto`, (" + vorzeichenHaben +
      ") * `amount` AS `betrag` FROM `bookings` WHERE `booking_date` >= ? AND `booking_date` <= ? AND "
      "COALESCE(`is_cancelled`, 0) = 0 UNION ALL SELECT `debit_account_id`, (" +
      vorzeichenSoll +
      ") * `amount` FROM `bookings` WHERE `booking_date` >= ? AND `booking_date` <= ? AND COALESCE(`is_cancelled`, 0) "
      "= 0";
  // The union takes its column names `konto` and `betrag` from its first SELECT. Because the
  // accounts are filtered by type, the half of a booking that falls on an account of another type
  // does not appear in this list.
  std::string sql = "SELECT a.`account_number`, a.`name`, COALESCE(SUM(m.`betrag`), 0) FROM `chart_of_accounts` a " +
                    std::string(alleKonten ? "LEFT " : "") + "JOIN (" + bewegung +
                    ") m ON m.`konto` = a.`id` WHERE a.`account_type` IN (" + typen +
                    ") GROUP BY a.`id`, a.`account_number`, a.`name` ORDER BY a.`account_number`";
  std::vector<auditPeriodRow> out;
  // The period is bound twice, once for each half of the union, in the order of the question
  // marks.
  for (const auto& r : db.query(sql, {von, bis, von, bis})) {
    auditPeriodRow p{r.get<std::string>(0), r.get<std::string>(1), r.get<double>(2)};
    // Compares with a small tolerance instead of zero, since sums of doubles can leave a tiny
    // remainder where debits and credits cancel out.
    if (alleKonten && std::fabs(p.Amount) < 0.0000001) continue;
    out.push_back(std::move(p));
  }
  return out;
}

// Gives back the finished rows with the total line already attached, and the total as a number for
// further arithmetic. With no rows the total line still appears, showing zero.
std::pair<std::string, double> auditReportTable(const std::vector<auditPeriodRow>& rows, const std::string& label) {
  std::string z;
  double summe = 0;
  for (const auto& r : rows) {
    z += "<tr>" + td(auditEsc(r.Number)) + td(auditEsc(r.Name)) + tdr(geld(r.Amount)) + "</tr>";
    summe += r.Amount;
  }
  z += "<tr><th colspan=\"2\">" + auditEsc(label) + "</th><th class=\"text-end\">" + geld(summe) + "</th></tr>";
  // Only the returned total is rounded. The callers compute result and difference from it, so
  // remainders from adding doubles do not travel on into those figures.
  return {z, money::Round2(summe)};
}

std::map<std::string, std::string> auditBuildFinancialHTML(const db::DB& db, int year, const std::string& von,
                                                           const std::string& bis, const auditMetaTable& meta) {
  // Four separate queries over the same period; together they cover revenue, expense, asset,
  // liability and equity accounts.
  auto ein = auditPeriodRows(db, von, bis, "revenue");
  auto aus = auditPeriodRows(db, von, bis, "expense");
  auto akt = auditPeriodRows(db, von, bis, "asset");
  auto pas = auditPeriodRows(db, von, bis, "liability");
  auto [einZ, einS] = auditReportTable(ein, "Summe");
  auto [ausZ, ausS] = auditReportTable(aus, "Summe");
  auto [aktZ, aktS] = auditReportTable(akt, "Summe Aktiva");
  // The balance-sheet accounts move by the period's result: with the result
  // on the liabilities side both sides add up, and a remaining difference
  // (a posting on an account without type) is shown, not hidden.
  const double ergebnis = money::Round2(einS - ausS);
  // The rows are kept open at the end here: the result and the final total are appended to pasZ
  // below, after this first subtotal.
  auto [pasZ, pasS] = auditReportTable(pas, "Summe Passiva ohne Ergebnis");
  pasZ += "<tr>" + td("") + td("Ergebnis des Zeitraums (Gewinn + / Verlust −)") + tdr(geld(ergebnis)) + "</tr>";
  // Example: a sale of 119 into the bank, with 100 on a revenue account and 19 on a tax liability.
  // Assets move by 119, liabilities by 19 and the result is 100, so the right-hand side is 119 and
  // the difference 0.
  const double passivaGesamt = money::Round2(pasS + ergebnis);
  pasZ += "<tr><th colspan=\"2\">Summe Passiva</th><th class=\"text-end\">" + geld(passivaGesamt) + "</th></tr>";
  const double differenz = money::Round2(aktS - passivaGesamt);
  // The heading of the last column is the one thing that differs between the tables: the result
  // page shows amounts, the balance page shows changes.
  auto t = [](const char* letzte, const std::string& z) {
    return tabelle(std::string("<th>Konto</th><th>Bezeichnung</th><th class=\"text-end\">") + letzte + "</th>", z);
  };
  std::string jahr = std::to_string(year);
  // Maps the path in the archive to the finished page. Unlike the other builders here, this one
  // does not write to the archive; storing the pages is left to the caller.
  std::map<std::string, std::string> out;
  std::string guv = "<div class=\"grid\">" + karte("Einnahmen", t("Betrag", einZ)) + karte("Ausgaben", t("Betrag", ausZ)) +
                    "</div>\n" + karte("Ergebnis", "<div class=\"kpi\">" + geld(einS - ausS) + "</div>");
  out["berichte/guv.html"] = auditHTMLLayout("Gewinn- und Verlustrechnung " + jahr, guv, meta);
  std::string bil =
      "<p class=\"muted small\">Veränderung der Bestandskonten im Zeitraum (Soll − Haben bzw. Haben − Soll), keine "
      "Schlussbilanz mit Anfangsbeständen.</p><div class=\"grid\">" +
      karte("Aktiva", t("Veränderung", aktZ)) + karte("Passiva", t("Veränderung", pasZ)) + "</div>\n" +
      karte("Abstimmung", "<p>Aktiva − Passiva (einschließlich Ergebnis): <b>" + geld(differenz) + "</b></p>");
  out["berichte/bilanz.html"] =
      auditHTMLLayout("Bestandskonten: Veränderungen " + jahr + " (Aktiva / Passiva)", bil, meta);
  return out;
}

// ---- inventory, net worth, stock ---------------------------------------------------------

int64_t auditBuildInventory(auditArchive& a, const db::DB& db, const BookingRepository& bookings,
                            const std::string& uploadsDir, const std::string& stichtag, int year,
                            const auditMetaTable& meta) {
  (void)bookings;
  // There is no filter by date or status, so disposed assets are listed too, and the key date acts
  // only through valuationAt. COALESCE covers the columns read as plain values, while the two
  // dates stay raw because normalizeDate takes the cell itself. The columns are read by position
  // below, so a new one belongs at the end.
  db::Rows rs = db.query(
      "SELECT `id`, COALESCE(`inventory_number`, ''), COALESCE(`name`, ''), `acquisition_date`, "
      "COALESCE(`acquisition_cost`, 0), COALESCE(`useful_life_years`, 0), COALESCE(`depreciation_method`, ''), "
      "COALESCE(`residual_value`, 0), COALESCE(`current_book_value`, 0), COALESCE(`status`, ''), `disposed_date`, "
      "COALESCE(`acquisition_booking_id`, 0), COALESCE(`report_key`, 'fixed_equipment'), COALESCE(`supplier`, ''), "
      "COALESCE(`invoice_path`, ''), COALESCE(`invoice_name`, '') FROM `assets` ORDER BY `status`, "
      "`inventory_number`");
  // Used only for the label. A report key not in this map shows a dash but still counts in the
  // totals.
  static const std::map<std::string, std::string> arten = {
      {"fixed_property", "Sachanlagen – Grundstücke und Gebäude"},
      {"fixed_equipment", "Sachanlagen – Betriebs- und Geschäftsausstattung"},
      {"financial_assets", "Finanzanlagen / Beteiligungen"}};
  double sach = 0, finanz = 0;
  int64_t anzahl = 0;
  std::string z;
  for (const auto& r : rs) {
    Asset as;
    as.ID = r.get<int64_t>(0);
    as.InventoryNumber = r.get<std::string>(1);
    as.Name = r.get<std::string>(2);
    as.AcquisitionDate = normalizeDate(r.at(3));
    as.AcquisitionCost = r.get<double>(4);
    as.UsefulLifeYears = r.get<int>(5);
    as.DepreciationMethod = r.get<std::string>(6);
    as.ResidualValue = r.get<double>(7);
    as.CurrentBookValue = r.get<double>(8);
    as.Status = r.get<std::string>(9);
    std::string abgang = normalizeDate(r.at(10));
    // Set only when there is a date, so an asset that was not disposed of keeps the field in its
    // default state instead of holding an empty text.
    if (!abgang.empty()) as.DisposedDate = abgang;
    // A missing booking id arrives as 0 through COALESCE and leaves the field unset; the column
    // "Herkunft" then shows a dash instead of "gebucht".
    if (r.get<int64_t>(11) > 0) as.AcquisitionBookingID = r.get<int64_t>(11);
    std::string schluessel = r.get<std::string>(12);
    as.ReportKey = schluessel;
    std::string lieferant = r.get<std::string>(13), pfad = r.get<std::string>(14), name = r.get<std::string>(15);
    // Has to come after the fields above are filled, because the valuation works on this object
    // and not on the database row.
    double wert = valuationAt(db, stichtag, as);
    // The conditional picks the variable that is added to. Only active assets count, and every key
    // other than "financial_assets" goes to the tangible ones, so the two totals together can be
    // less than the sum of the column.
    if (as.Status == "active") (schluessel == "financial_assets" ? finanz : sach) += wert;
    std::string beleg = "–";
    if (!pfad.empty()) {
      // Without a usable file on disk the dash stays in the cell and the asset is still listed.
      if (auto disk = auditDiskPath(uploadsDir, pfad)) {
        // Falls back to the file name in the stored path when no display name was saved. The asset
        // id in front keeps equally named files of different assets apart.
        std::string datei = name.empty() ? fs::path(pfad).filename().string() : name;
        const auto [ziel, neu] =
            a.anhaengen("belege/inventar/" + auditID6(as.ID) + "_" + auditSafeFileName(datei), disk->string());
        // Links to the path that anhaengen returned, not to the one requested, because the archive
        // may already hold the file elsewhere. The page lies in berichte/, so "../" leads back to
        // the root: "belege/inventar/x.pdf" becomes "../belege/inventar/x.pdf".
        beleg = "<a class=\"link\" href=\"" + auditEsc("../" + ziel) + "\">Rechnung</a>";
        // Counts files newly put into the archive, not links; a receipt that was already there is
        // linked but not counted.
        if (neu) ++anzahl;
      }
    }
    auto art = arten.find(schluessel);
    // Every method other than "none" is shown as linear with its useful life, for example "linear,
    // 3J" for three years.
    std::string afa = as.DepreciationMethod == "none" ? "keine" : "linear, " + std::to_string(as.UsefulLifeYears) + "J";
    z += "<tr>" + td(auditEsc(as.InventoryNumber)) + td(auditEsc(as.Name)) +
         td("<span class=\"small\">" + (art != arten.end() ? auditEsc(art->second) : "–") + "</span>") +
         td(auditEsc(auditDate(as.AcquisitionDate))) + tdr(geld(as.AcquisitionCost)) + tdr("<b>" + geld(wert) + "</b>") +
         td("<span class=\"small\">" + auditEsc(afa) + "</span>") + td("<span class=\"small\">" + auditEsc(lieferant) + "</span>") +
         td(as.AcquisitionBookingID ? "gebucht" : "–") + td(beleg) +
         td("<span class=\"small\">" + auditEsc(as.Status) + "</span>") + "</tr>";
  }
  // The colspan of 11 equals the number of headings of the table below and has to change with
  // them.
  if (rs.empty()) z = "<tr><td colspan=\"11\" class=\"muted\">Keine Anlagen erfasst.</td></tr>";
  std::string b = "<div class=\"panel-note\">Vollständiges Inventarverzeichnis mit Stichtagswerten zum " +
                  auditEsc(auditDate(stichtag)) +
                  ". Rechnungsbelege sind relativ verlinkt und im Archiv enthalten.</div>\n<div class=\"grid\">" +
                  karte("Sachanlagen (aktiv, Stichtag)", "<div class=\"kpi\">" + geld(sach) + "</div>") +
                  karte("Finanzanlagen (aktiv, Stichtag)", "<div class=\"kpi\">" + geld(finanz) + "</div>") + "</div>\n" +
                  karte("Anlagen", tabelle("<th>Inv.-Nr.</th><th>Bezeichnung</th><th>Anlagenart</th><th>Anschaffung</th>"
                                           "<th class=\"text-end\">AK</th><th class=\"text-end\">Wert Stichtag</th>"
                                           "<th>AfA</th><th>Lieferant</th><th>Herkunft</th><th>Beleg</th><th>Status</th>",
                                           z));
  a.addText("berichte/inventarverzeichnis.html", auditHTMLLayout("Inventarverzeichnis " + std::to_string(year), b, meta));
  // The number of receipt files this page added, not the number of assets.
  return anzahl;
}

void auditBuildVermoegen(auditArchive& a, const db::DB& db, const BookingRepository& bookings,
                         const std::string& uploadsDir, const std::string& stichtag, int year,
                         const auditMetaTable& meta) {
  (void)bookings;
  (void)uploadsDir;
  // All values, including the three totals, come ready from this result; the code below only
  // arranges them. A group added to the result therefore shows up on the page only once it gets
  // its own zeile call, even if a total already contains it.
  VermoegensbilanzResult v = VermoegensbilanzData(db, stichtag, true);
  // The row takes its label from the group itself, while the headings and totals below are fixed
  // texts. Only the label needs escaping for that reason.
  auto zeile = [](const VermoegenGroup& g) {
    return "<tr>" + td(auditEsc(g.Label)) + tdr(geld(g.Value)) + "</tr>";
  };
  auto ueber = [](const char* t) { return "<tr><th colspan=\"2\">" + std::string(t) + "</th></tr>"; };
  auto summe = [](const char* t, double w) {
    return "<tr><th>" + std::string(t) + "</th><th class=\"text-end\">" + geld(w) + "</th></tr>";
  };
  // A table of its own instead of tabelle, because these two-column lists have no header row.
  auto tab = [](const std::string& z) {
    return "<div class=\"table-wrap\"><table class=\"table\"><tbody>" + z + "</tbody></table></div>";
  };
  const auto& bs = v.Besitz;
  std::string links = ueber("A. Anlagevermögen") + zeile(bs.AnlageI) + zeile(bs.AnlageII) + ueber("B. Umlaufvermögen") +
                      zeile(bs.UmlaufI) + zeile(bs.UmlaufII) + zeile(bs.UmlaufIII) + zeile(bs.UmlaufIV) +
                      summe("C. Summe Vermögenswerte", v.BesitzTotal);
  const auto& sc = v.Schuld;
  // The provisions stand first as a plain line without a heading above them; the headed part
  // starts with "B. Verbindlichkeiten".
  std::string rechts = zeile(sc.Rueckstellungen) + ueber("B. Verbindlichkeiten") + zeile(sc.VerbI) + zeile(sc.VerbII) +
                       zeile(sc.VerbIII) + zeile(sc.VerbIV) + zeile(sc.VerbV) + zeile(sc.VerbVI) +
                       summe("C. Summe Verbindlichkeiten und Rückstellungen", v.SchuldTotal);
  std::string b = "<div class=\"panel-note\">Vermögensübersicht zum " + auditEsc(auditDate(stichtag)) +
                  ". Sachanlagen aus dem Inventarverzeichnis; Lagerbestände der Betriebe zu Einkaufspreisen in den "
                  "Vorräten.</div>\n<div class=\"grid\">" +
                  karte("Vermögenswerte", tab(links)) + karte("Verbindlichkeiten und Rückstellungen", tab(rechts)) +
                  "</div>\n" + karte("Eigenkapital (Reinvermögen)", "<div class=\"kpi\">" + geld(v.Reinvermoegen) + "</div>");
  a.addText("berichte/vermoegensbilanz.html", auditHTMLLayout("Vermögensübersicht " + std::to_string(year), b, meta));
}

bool auditBuildStock(auditArchive& a, const db::DB& db, const std::string& stichtag, int year,
                     const auditMetaTable& meta) {
  StockValue s = BetriebeStockValue(db, stichtag);
  // Without stock no page is written, and false tells the caller so, who must not link to a page
  // that does not exist.
  if (s.Positions.empty()) return false;
  std::string z;
  for (const auto& p : s.Positions)
    z += "<tr>" + td(auditEsc(p.Name)) + td("<span class=\"small\">" + auditEsc(p.SKU) + "</span>") +
         tdr(auditEsc(fmtde::Num(p.Qty, 2))) + tdr(geld(p.CostPrice)) + tdr(geld(p.Value)) + "</tr>";
  // The total is the one from the stock valuation, not a sum of the rows printed above. The label
  // spans four columns so that the amount stands under "Wert".
  z += "<tr><th colspan=\"4\">Summe Lagerbestand</th><th class=\"text-end\">" + geld(s.Total) + "</th></tr>";
  std::string b = "<div class=\"panel-note\">Warenbestand der Betriebe zu Einkaufspreisen (cost_price).</div>\n" +
                  karte("Lagerbestand", tabelle("<th>Artikel</th><th>SKU</th><th class=\"text-end\">Menge</th>"
                                                "<th class=\"text-end\">EK-Preis</th><th class=\"text-end\">Wert</th>",
                                                z));
  a.addText("berichte/lagerbestand.html", auditHTMLLayout("Warenbestand der Betriebe " + std::to_string(year), b, meta));
  return true;
}

// ---- invoices per business -------------------------------------------------------------

std::string auditSlug(std::string_view name, int64_t id) {
  // Each run of characters other than a-z and 0-9 becomes a single hyphen, and hyphens at the ends
  // are cut. "Krüger & Co. 2" is first turned into "krueger & co. 2" and then into "krueger-co-2".
  std::string out;
  // Remembers that the last character written was a hyphen, so the three characters " & " give one
  // hyphen and not three.
  bool strich = false;
  // Umlauts written out ("Krüger" gives "krueger"), as the DATEV files do.
  for (unsigned char c : toLower(asciiUmschrift(name))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(char(c));
      strich = false;
    } else if (!strich) {
      out.push_back('-');
      strich = true;
    }
  }
  auto a = out.find_first_not_of('-');
  // Reached for an empty name or one without any letter or digit, such as "&&"; with id 7 the
  // result is "betrieb-7". The slug is thus never empty.
  if (a == std::string::npos) return "betrieb-" + std::to_string(id);
  auto e = out.find_last_not_of('-');
  return out.substr(a, e - a + 1);
}

std::string auditCustomerSnapshotName(std::string_view snapshot) {
  // A document without a snapshot is an ordinary case and gives an empty name, without the parser
  // being asked.
  if (trim(snapshot).empty()) return {};
  // The error code keeps the parser from throwing on malformed text. A broken snapshot, or JSON
  // that is not an object, leaves one cell empty instead of stopping the whole page.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(snapshot, ec);
  if (ec || !v.is_object()) return {};
  const auto& o = v.as_object();
  // A missing key and a value of another type, such as null or a number, both count as empty text,
  // so the caller can simply try the next key.
  auto text = [&](const char* k) -> std::string {
    auto it = o.find(k);
    return it != o.end() && it->value().is_string() ? std::string(it->value().as_string()) : std::string();
  };
  // The snapshot of a document holds the company as "company_name"; the
  // contact person is the name only of a customer without company.
  for (const char* k : {"company_name", "name"})
    if (std::string name = trim(text(k)); !name.empty()) return name;
  // The outer trim removes the joining space when one part is missing: with only a last name, "
  // Muster" becomes "Muster", and with neither part the result is empty.
  return trim(text("first_name") + " " + text("last_name"));
}

std::pair<std::vector<auditReceiptLink>, int64_t> auditBuildBetriebeInvoices(auditArchive& a, const db::DB& db,
                                                                             const std::string& uploadsDir,
                                                                             const std::string& von,
                                                                             const std::string& bis,
                                                                             const auditMetaTable& meta) {
  // One entry for each business that gets a page, with the path counted from the archive root.
  std::vector<auditReceiptLink> links;
  int64_t anzahl = 0;
  for (const auto& br : db.query("SELECT `id`, COALESCE(`name`, '') FROM `betriebe` ORDER BY `name`, `id`")) {
    int64_t id = br.get<int64_t>(0);
    std::string name = br.get<std::string>(1);
    // What a document was paid is money that came in or went out: a set-off
    // against a credit note or a cash discount is no payment (the
    // document's paid amount counts both).
    db::Rows aus = db.query(
        "SELECT d.`id`, COALESCE(d.`document_number`, ''), d.`document_date`, COALESCE(d.`customer_snapshot`, ''), "
        "COALESCE(d.`document_type`, ''), COALESCE(d.`subtotal_net`, 0), COALESCE(d.`tax_total`, 0), "
        "COALESCE(d.`total_gross`, 0), (SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE "
        "p.`document_id` = d.`id` AND COALESCE(p.`method`, '') NOT IN ('credit', 'skonto')), COALESCE(d.`status`, ''), "
        "COALESCE(d.`pdf_path`, ''), COALESCE(d.`invoice_kind`, ''), (SELECT COUNT(*) FROM `payments` p WHERE "
        "p.`document_id` = d.`id` AND p.`method` = 'credit') FROM `documents` d WHERE d.`betrieb_id` = ? AND "
        "d.`document_type` IN ('invoice', 'credit_note') AND d.`document_date` >= ? AND d.`document_date` <= ? ORDER "
        "BY d.`document_date`, d.`document_number`",
        {id, von, bis});
    // Same period and business as the query above. The PDF and XML paths are columns 8 and 9; both
    // are empty text when nothing is stored.
    db::Rows ein = db.query(
        "SELECT `id`, COALESCE(`invoice_number`, ''), `invoice_date`, COALESCE(`vendor_name`, ''), "
        "COALESCE(`total_net`, 0), COALESCE(`total_tax`, 0), COALESCE(`total_gross`, 0), COALESCE(`status`, ''), "
        "COALESCE(`pdf_path`, ''), COALESCE(`xml_path`, '') FROM `incoming_invoices` WHERE `betrieb_id` = ? AND "
        "`invoice_date` >= ? AND `invoice_date` <= ? ORDER BY `invoice_date`, `invoice_number`",
        {id, von, bis});
    // A business without any invoice in the period gets neither a folder nor a link. After this
    // line at least one of the two lists has rows.
    if (aus.empty() && ein.empty()) continue;
    // The id in front keeps the folders apart when two businesses have the same slug, as
    // "3_krueger" and "8_krueger".
    std::string ordner = std::to_string(id) + "_" + auditSlug(name, id);
    std::string f = "betriebe/" + ordner;
    // The link from the business's page (two folders deep) to the file:
    // its own copy, or the one the journal holds already.
    auto datei = [&](const std::string& gespeichert, const std::string& rel) -> std::string {
      // Empty for "no file stored" and, two lines on, for "file not found on disk"; the callers
      // show a dash or leave the link out in both cases.
      if (gespeichert.empty()) return {};
      auto disk = auditDiskPath(uploadsDir, gespeichert);
      if (!disk) return {};
      // The file is offered under this business's folder, but the archive decides: the returned
      // path may be another one, and neu says whether a copy was really added.
      const auto [pfad, neu] = a.anhaengen(f + "/" + rel, disk->string());
      if (neu) ++anzahl;
      // Inside its own folder the link is made relative: "betriebe/3_krueger/belege/eingang/x.pdf"
      // gives "belege/eingang/x.pdf", the +1 dropping the slash. Any other path is reached from
      // the root with "../../". The slash in the comparison keeps the folder "betriebe/3_k" from
      // matching "betriebe/3_krueger".
      return startsWith(pfad, f + "/") ? pfad.substr(f.size() + 1) : "../../" + pfad;
    };
    double ausSumme = 0, einSumme = 0;
    std::string za, ze;
    // Columns are read by position: 8 is the sum of the payments without set-offs and cash
    // discounts, 12 the number of set-offs. Both serve the status text below.
    for (const auto& r : aus) {
      int64_t did = r.get<int64_t>(0);
      std::string nr = r.get<std::string>(1);
      // The document id is part of the file name, so documents with the same or an empty number do
      // not claim the same path.
      std::string rel = datei(r.get<std::string>(10), "belege/ausgang/" + auditID6(did) + "_" + auditSafeFileName(nr) + ".pdf");
      ausSumme += r.get<double>(7);
      const std::string typ = r.get<std::string>(4), art = r.get<std::string>(11), status = r.get<std::string>(9);
      const double geflossen = r.get<double>(8);
      // Down payments and final invoices by their kind; a credit note that
      // was settled only by a set-off was not refunded.
      const std::string artText = typ == "invoice" && art == "down_payment" ? "Anzahlungsrechnung"
                                  : typ == "invoice" && art == "final"      ? "Schlussrechnung"
                                                                            : i18n::Label("document.type", typ);
      // Example: a credit note of 50 marked "refunded" whose only payment is a set-off has a flow
      // of 0 and a set-off count of 1, and so reads "Verrechnet". Once money has flowed, the
      // normal label applies. The limit of half a cent absorbs remainders of double sums.
      const std::string statusText = status == "refunded" && std::fabs(geflossen) < 0.005 && r.get<int64_t>(12) > 0
                                         ? "Verrechnet"
                                         : i18n::Label("document.status", status);
      za += "<tr>" + td(auditEsc(nr)) + td(auditEsc(auditDate(normalizeDate(r.at(2))))) +
            td(auditEsc(auditCustomerSnapshotName(r.get<std::string>(3)))) +
            td("<span class=\"small\">" + auditEsc(artText) + "</span>") + tdr(geld(r.get<double>(5))) +
            tdr(geld(r.get<double>(6))) + tdr("<b>" + geld(r.get<double>(7)) + "</b>") + tdr(geld(geflossen)) +
            td("<span class=\"small\">" + auditEsc(statusText) + "</span>") +
            td(rel.empty() ? "–" : "<a class=\"link\" href=\"" + auditEsc(rel) + "\">PDF</a>") + "</tr>";
    }
    for (const auto& r : ein) {
      int64_t iid = r.get<int64_t>(0);
      // An incoming invoice can have a PDF, an XML file, both or neither. Each one found adds a
      // link, and an empty list ends as a dash.
      std::vector<std::string> ls;
      std::string pdf = datei(r.get<std::string>(8), "belege/eingang/" + auditID6(iid) + ".pdf");
      if (!pdf.empty()) ls.push_back("<a class=\"link\" href=\"" + auditEsc(pdf) + "\">PDF</a>");
      std::string xml = datei(r.get<std::string>(9), "belege/eingang/" + auditID6(iid) + ".xml");
      if (!xml.empty()) ls.push_back("<a class=\"link\" href=\"" + auditEsc(xml) + "\">XML</a>");
      einSumme += r.get<double>(6);
      ze += "<tr>" + td(auditEsc(r.get<std::string>(1))) + td(auditEsc(auditDate(normalizeDate(r.at(2))))) +
            td(auditEsc(r.get<std::string>(3))) + tdr(geld(r.get<double>(4))) + tdr(geld(r.get<double>(5))) +
            tdr("<b>" + geld(r.get<double>(6)) + "</b>") +
            td("<span class=\"small\">" + auditEsc(i18n::Label("incoming_invoice.status", r.get<std::string>(7))) +
               "</span>") +
            td(ls.empty() ? "–" : join(ls, " ")) + "</tr>";
    }
    // The spans 10 and 8 match the headings of the two tables below. At most one of these two rows
    // can appear, since a business with both lists empty was skipped above.
    if (aus.empty()) za = "<tr><td colspan=\"10\" class=\"muted\">Keine Ausgangsrechnungen im Zeitraum.</td></tr>";
    if (ein.empty()) ze = "<tr><td colspan=\"8\" class=\"muted\">Keine Eingangsrechnungen im Zeitraum.</td></tr>";
    std::string b =
        "<div class=\"panel-note\">Ein- und Ausgangsrechnungen des Betriebs „" + auditEsc(name) +
        "“ im Zeitraum. PDFs/XML sind relativ verlinkt und im Archiv enthalten.</div>\n<div class=\"grid\">" +
        karte("Ausgangsrechnungen (Brutto-Summe " + geld(ausSumme) + ")",
              tabelle("<th>Nr.</th><th>Datum</th><th>Kunde</th><th>Art</th><th class=\"text-end\">Netto</th>"
                      "<th class=\"text-end\">USt</th><th class=\"text-end\">Brutto</th><th class=\"text-end\">bezahlt"
                      "</th><th>Status</th><th>Beleg</th>",
                      za)) +
        "</div>\n<div class=\"grid\">" +
        karte("Eingangsrechnungen (Brutto-Summe " + geld(einSumme) + ")",
              tabelle("<th>Nr.</th><th>Datum</th><th>Lieferant</th><th class=\"text-end\">Netto</th>"
                      "<th class=\"text-end\">USt</th><th class=\"text-end\">Brutto</th><th>Status</th><th>Beleg</th>",
                      ze)) +
        "</div>";
    // A copy for each business, so its name goes into the head of its own page only and the shared
    // table passed in stays as it was.
    auditMetaTable m = cloneAuditMeta(meta);
    m["Betrieb"] = name;
    a.addText(f + "/index.html", auditHTMLLayout("Betrieb – " + name, b, m));
    links.push_back({f + "/index.html", "Betrieb: " + name});
  }
  // The second value counts files added to the archive during this call; receipts that were
  // already in it are linked but not counted.
  return {links, anzahl};
}

// ---- EÜR and VAT return ------------------------------------------------------------------

std::vector<auditBetrieb> auditBetriebeListe(const db::DB& db) {
  // each business's type as it holds today; the return of a period takes
  // every invoice by the type of its own date
  const std::string heute = uhr::heuteISO();
  std::vector<auditBetrieb> out;
  // Looks up the taxation type once for each business. The order by name, then id, is also the
  // order in which the tax pages are built later.
  for (const auto& r : db.query("SELECT `id`, COALESCE(`name`, '') FROM `betriebe` ORDER BY `name`, `id`"))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), VersteuerungAm(db, r.get<int64_t>(0), heute)});
  return out;
}

// Joins the parts before cleaning them, so the separators pass through the same file name rule as
// the parts.
std::string auditSteuerDateiname(const std::vector<std::string>& parts) { return auditSafeFileName(join(parts, "_")); }

namespace {
// The switches of the taxation type within a return's period, as a note.
std::string versteuerungsWechselText(const vat::Result& u) {
  // Expects the change date as ISO text and cuts day, month and year out by position (8, 5 and 0);
  // a text shorter than eight characters makes substr throw. Each change starts with "; ab",
  // because the note is appended directly after the name of the taxation type.
  std::string t;
  for (const auto& w : u.TaxationChanges)
    t += std::string("; ab ") + w.Ab.substr(8, 2) + "." + w.Ab.substr(5, 2) + "." + w.Ab.substr(0, 4) +
         (w.Art == "ist" ? " Ist-Versteuerung" : " Soll-Versteuerung");
  // Without a change the result is empty and the bracketed explanation is left out as well.
  return t.empty() ? t : t + " (jede Rechnung nach der Art ihres Datums)";
}
}  // namespace

namespace {

// What one business contributes to the index page. It is collected while the single pages are
// written, so the index shows the same figures without calculating again. The two file fields hold
// paths from the archive root, and the order of the fields matters for the push_back that fills
// them.
struct gesamtZeile {
  std::string Betrieb, EuerDatei, UstvaDatei;
  double Einnahmen = 0, Ausgaben = 0, Gewinn = 0, UStPflicht = 0, Vorsteuer = 0, Zahllast = 0;
};

// Writes the detail page of one expense line and returns its bare file name. An empty result means
// that there is no page, and the caller then prints the label without a link.
std::string auditEuerPositionsseite(auditArchive& a, const vat::Repository& repo, const auditBetrieb& b,
                                    const std::string& von, const std::string& bis, const vat::EuerLine& line,
                                    const auditMetaTable& meta) {
  std::pair<std::vector<vat::EuerExpenseInvoiceRow>, std::vector<vat::ExpenseBookingRow>> rows;
  // A failure here costs only the detail page and leaves a warning in the log. The amount of the
  // line was calculated before and still appears on the main page.
  try {
    rows = repo.EuerExpenseCategoryRows(b.ID, von, bis, b.TaxationType, line.Key);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Prüfungsexport: EÜR-Position " + line.Key + " von " + b.Name + ": " + e.what());
    return {};
  }
  // Nothing to list, so no empty page is put into the archive.
  if (rows.first.empty() && rows.second.empty()) return {};
  std::string body;
  if (!rows.first.empty()) {
    std::string z;
    for (const auto& r : rows.first)
      z += "<tr>" + td(auditEsc(auditDate(r.InvoiceDate))) + td(auditEsc(r.InvoiceNumber)) + td(auditEsc(r.VendorName)) +
           tdr(geld(r.Net)) + tdr(geld(r.Gross)) + "</tr>";
    body += karte("Eingangsrechnungen", tabelle("<th>Datum</th><th>Nummer</th><th>Lieferant</th><th class=\"text-end\">"
                                                "Netto</th><th class=\"text-end\">Brutto</th>",
                                                z));
  }
  if (!rows.second.empty()) {
    // The links to the bookings depend on the folder this page lies in, which is why that folder
    // is passed along; it has to agree with the path used in addText below.
    std::string z, pre = auditBuchungHref("steuern/positionen");
    for (const auto& r : rows.second)
      z += "<tr>" + td(auditEsc(auditDate(r.BookingDate))) + td("<a class=\"link\" href=\"" + pre + auditID6(r.ID) + ".html\">" +
                                                                auditEsc(r.BookingNumber) + "</a>") +
           td(auditEsc(r.Description)) + tdr(geld(r.Net)) + "</tr>";
    body += karte("Buchungen", tabelle("<th>Datum</th><th>Buchung</th><th>Beschreibung</th><th class=\"text-end\">Betrag"
                                       "</th>",
                                       z));
  }
  // Business id and line key together make the name, so the same expense line of two businesses
  // gives two files.
  std::string datei = "euer_" + auditSteuerDateiname({std::to_string(b.ID), line.Key}) + ".html";
  auditMetaTable m = cloneAuditMeta(meta);
  m["Betrieb"] = b.Name;
  m["Ansicht"] = "EÜR-Position";
  a.addText("steuern/positionen/" + datei, auditHTMLLayout("EÜR – " + line.Label + " – " + b.Name, body, m));
  return datei;
}

// Number and position are inserted unescaped, because the position may be a finished link. Callers
// escape the plain labels themselves.
std::string betragsZeile(const std::string& nr, const std::string& pos, double w, bool fett = false) {
  if (fett) return "<tr>" + td(nr) + td("<b>" + pos + "</b>") + tdr("<b>" + geld(w) + "</b>") + "</tr>";
  return "<tr>" + td(nr) + td(pos) + tdr(geld(w)) + "</tr>";
}

}  // namespace

void auditBuildSteuern(auditArchive& a, const db::DB& db, const std::string& von, const std::string& bis,
                       const auditMetaTable& meta) {
  // Without businesses nothing is written, not even the index page, so steuern/index.html exists
  // only when there is at least one.
  auto betriebe = auditBetriebeListe(db);
  if (betriebe.empty()) return;
  vat::Repository repo(db);
  std::vector<gesamtZeile> gesamt;
  for (const auto& b : betriebe) {
    vat::EuerResult e;
    // Unlike the detail pages, a failed calculation is passed on with the name of the business.
    // Skipping it would leave the company total below short without any sign of it.
    try {
      e = repo.CalculateEuer(b.ID, von, bis);
    } catch (const std::exception&) {
      rethrowWrapped("EÜR für " + b.Name);
    }
    // Shared by both file names of the business. The id keeps businesses with the same name apart.
    std::string teil = auditSteuerDateiname({std::to_string(b.ID), b.Name});
    // Both paths have to begin with "steuern/", because the index page later cuts off exactly that
    // prefix to form its links.
    std::string euerDatei = "steuern/euer_" + teil + ".html", ustvaDatei = "steuern/ustva_" + teil + ".html";
    // EÜR page.
    std::string zi;
    const std::pair<const char*, std::pair<const char*, double>> einnahmen[] = {
        {"15", {"Umsatzsteuerpflichtige Betriebseinnahmen", e.NetStandard + e.NetReduced}},
        {"16", {"Umsatzsteuerfreie und nicht steuerbare Betriebseinnahmen", e.NetZero + e.ReverseChargeNet + e.IntraEuNet}},
        {"17", {"Vereinnahmte Umsatzsteuer sowie Umsatzsteuer auf unentgeltliche Wertabgaben", e.OutputTax}},
        {"18", {"Vom Finanzamt erstattete und ggf. verrechnete Umsatzsteuer", e.VatRefunded}},
        {"19", {"Veräußerung oder Entnahme von Anlagevermögen", e.AssetDisposalNet}},
        {"20", {"Private Kfz-Nutzung", e.UWA.VehicleNet}},
        {"21", {"Sonstige unentgeltliche Wertabgaben", e.UWA.OtherNet}}};
    for (const auto& [nr, p] : einnahmen)
      if (p.second != 0) zi += betragsZeile(nr, auditEsc(p.first), p.second);
    // Always printed, even at zero, and taken from the calculation instead of being added up from
    // the lines shown.
    zi += betragsZeile("23", "Summe der Betriebseinnahmen", e.IncomeOfficial, true);
    std::string za;
    for (const auto& l : e.Expenses) {
      // Tested before the detail page is built, because that call already puts a file into the
      // archive.
      if (l.Amount == 0) continue;
      std::string seite = auditEuerPositionsseite(a, repo, b, von, bis, l, meta);
      std::string pos = seite.empty() ? auditEsc(l.Label)
                                      : "<a class=\"link\" href=\"positionen/" + auditEsc(seite) + "\">" +
                                            auditEsc(l.Label) + "</a>";
      za += betragsZeile(std::to_string(l.Line), pos, l.Amount);
    }
    // For a small business the two input and remitted tax lines are left out altogether; otherwise
    // each appears only when it is not zero.
    if (!e.SmallBusiness) {
      if (e.InputTax != 0) za += betragsZeile("58", "Gezahlte und nach § 15 UStG abziehbare Vorsteuerbeträge", e.InputTax);
      if (e.VatRemitted != 0)
        za += betragsZeile("59", "An das Finanzamt gezahlte und ggf. verrechnete Umsatzsteuer", e.VatRemitted);
    }
    za += betragsZeile("76", "Summe der Betriebsausgaben", e.ExpenseOfficial, true);
    const std::string koepfe = "<th>Zeile</th><th>Position</th><th class=\"text-end\">Betrag</th>";
    // Shows two profits side by side: the large figure follows the gross principle with tax as
    // income and expense, the small print gives the one by the net method.
    std::string eb = karte("Betriebseinnahmen", tabelle(koepfe, zi)) + "\n" + karte("Betriebsausgaben", tabelle(koepfe, za)) +
                     "\n" +
                     karte("Ergebnis", "<div class=\"kpi\">" + geld(e.ProfitOfficial) +
                                           "</div><p class=\"muted small\">Einnahmen " + geld(e.IncomeOfficial) +
                                           " abzüglich Ausgaben " + geld(e.ExpenseOfficial) +
                                           " (Bruttoprinzip); nach Nettomethode " + geld(e.Profit) + "</p>");
    // Used for both pages of this business. Only "Ansicht" changes before the second one, so this
    // page must be laid out before that entry is overwritten.
    auditMetaTable m = cloneAuditMeta(meta);
    m["Betrieb"] = b.Name;
    m["Ansicht"] = "Einnahmenüberschussrechnung";
    a.addText(euerDatei, auditHTMLLayout("Einnahmenüberschussrechnung – " + b.Name, eb, m));

    vat::Result u;
    try {
      u = repo.Calculate(b.ID, von, bis);
    } catch (const std::exception&) {
      rethrowWrapped("UStVA für " + b.Name);
    }
    // One row of the return. The tax is optional because some positions report only a base amount;
    // such a row prints a tax of zero.
    struct kz {
      const char* nr;
      const char* pos;
      double basis;
      std::optional<double> steuer;
    };
    const kz positionen[] = {
        {"81", "Umsätze zum Regelsteuersatz", u.NetStandard, u.TaxStandard},
        {"86", "Umsätze zum ermäßigten Steuersatz", u.NetReduced, u.TaxReduced},
        {"35/36", "Umsätze zu anderen Steuersätzen", u.NetOther, u.TaxOther},
        {"87", "Steuerfreie Umsätze", u.NetZero, std::nullopt},
        {"41", "Innergemeinschaftliche Lieferungen", u.IntraEuNet, std::nullopt},
        {"21", "Sonstige Leistungen an EU-Unternehmer (§ 18b)", u.ReverseChargeNet, std::nullopt},
        {"60", "Umsätze § 13b Abs. 5 (Leistungsempfänger schuldet)", u.ReverseChargeDomesticNet, std::nullopt},
        {"43", "Ausfuhrlieferungen (§ 4 Nr. 1a)", u.ExportNet, std::nullopt},
        {"45", "Nicht steuerbare Umsätze (Leistungsort Ausland)", u.NonTaxableNet, std::nullopt},
        {"48", "Steuerfreie Umsätze ohne Vorsteuerabzug (§ 4 Nr. 8 ff.)", u.ExemptNet, std::nullopt},
        {"89", "Innergemeinschaftliche Erwerbe zu 19 %", u.IntraEuAcquisitionNet, u.IntraEuAcquisitionTax},
        {"93", "Innergemeinschaftliche Erwerbe zu 7 %", u.IntraEuAcquisition7Net, u.IntraEuAcquisition7Tax},
        {"46", "Leistungen § 13b Abs. 1 (EU-Unternehmer)", u.ReverseCharge13bNet, u.ReverseCharge13bTax},
        {"84", "Andere Leistungen § 13b Abs. 2", u.ReverseCharge13bInlandNet, u.ReverseCharge13bInlandTax}};
    std::string zu;
    for (const auto& p : positionen) {
      // A row is dropped only when both base and tax are zero, so a position with tax but no base
      // still shows. A missing tax counts as zero here.
      if (p.basis == 0 && p.steuer.value_or(0) == 0) continue;
      zu += "<tr>" + td("<code>" + std::string(p.nr) + "</code>") + td(auditEsc(p.pos)) + tdr(geld(p.basis)) +
            tdr(geld(p.steuer.value_or(0))) + "</tr>";
    }
    // Always printed, so a period without sales still shows a tax total.
    zu += "<tr><td></td><td><b>Umsatzsteuer gesamt</b></td><td></td><td class=\"text-end\"><b>" +
          geld(u.OutputTaxTotal) + "</b></td></tr>";
    // 66, 61 and 67 are separate fields of the form; they add up to the
    // deductible input tax.
    std::string zv = "<tr>" + td("<code>66</code>") + td("Vorsteuer aus Rechnungen anderer Unternehmer") +
                     tdr(geld(u.InputTaxInvoices)) + "</tr>";
    // Codes 61 and 67 appear only when they are not zero, while 66 and the total are always there.
    if (u.InputTaxIntraEu != 0)
      zv += "<tr>" + td("<code>61</code>") + td("Vorsteuer aus innergemeinschaftlichen Erwerben") +
            tdr(geld(u.InputTaxIntraEu)) + "</tr>";
    if (u.InputTax13b != 0)
      zv += "<tr>" + td("<code>67</code>") + td("Vorsteuer aus Leistungen nach § 13b UStG") + tdr(geld(u.InputTax13b)) +
            "</tr>";
    zv += "<tr>" + td("") + td("Abziehbare Vorsteuer gesamt") + tdr(geld(u.InputTax)) + "</tr><tr>" +
                     td("<code>83</code>") + td("<b>Zahllast (positiv) bzw. Erstattung (negativ)</b>") +
                     tdr("<b>" + geld(u.Payable) + "</b>") + "</tr>";
    // The note under the second table names the taxation type of the return. Any value other than
    // "ist" reads as "Soll-Versteuerung", and changes within the period follow directly after it.
    std::string ub =
        karte("Steuerpflichtige Umsätze",
              tabelle("<th>KZ</th><th>Position</th><th class=\"text-end\">Bemessungsgrundlage</th><th "
                      "class=\"text-end\">Steuer</th>",
                      zu)) +
        "\n" +
        karte("Vorsteuer und Zahllast",
              tabelle("<th>KZ</th><th>Position</th><th class=\"text-end\">Betrag</th>", zv) +
                  "<p class=\"muted small\">Versteuerung: " +
                  (u.TaxationType == "ist" ? "Ist-Versteuerung (nach vereinnahmten Entgelten)"
                                           : "Soll-Versteuerung (nach vereinbarten Entgelten)") +
                  versteuerungsWechselText(u) + "</p>");
    // Replaces the view name of the first page, which has already been written; the entry for the
    // business stays.
    m["Ansicht"] = "Umsatzsteuer-Voranmeldung";
    a.addText(ustvaDatei, auditHTMLLayout("Umsatzsteuer-Voranmeldung – " + b.Name, ub, m));
    // Filled by position: name, two paths, then the three figures of the profit calculation and
    // the three of the VAT return. Six doubles in a row would be swapped without a compiler error.
    gesamt.push_back({b.Name, euerDatei, ustvaDatei, e.IncomeOfficial, e.ExpenseOfficial, e.ProfitOfficial,
                      u.OutputTaxTotal, u.InputTax, u.Payable});
  }
  // The database has already sorted by name, but by its own collation; this comparison goes by
  // bytes, so capitals come before small letters. Being stable, it keeps businesses of the same
  // name in the order of their ids.
  std::stable_sort(gesamt.begin(), gesamt.end(),
                   [](const gesamtZeile& x, const gesamtZeile& y) { return x.Betrieb < y.Betrieb; });
  std::string ze, zu;
  // Entries 0 to 2 belong to the profit table and 3 to 5 to the VAT table, in the order of their
  // columns.
  double s[6] = {0, 0, 0, 0, 0, 0};
  for (const auto& g : gesamt) {
    auto link = [&](const std::string& datei) {
      // "steuern/" has eight characters, and the index page lies in that same folder:
      // "steuern/euer_3_x.html" becomes "euer_3_x.html".
      return "<a class=\"link\" href=\"" + auditEsc(datei.substr(8)) + "\">" + auditEsc(g.Betrieb) + "</a>";
    };
    ze += "<tr>" + td(link(g.EuerDatei)) + tdr(geld(g.Einnahmen)) + tdr(geld(g.Ausgaben)) + tdr(geld(g.Gewinn)) + "</tr>";
    zu += "<tr>" + td(link(g.UstvaDatei)) + tdr(geld(g.UStPflicht)) + tdr(geld(g.Vorsteuer)) + tdr(geld(g.Zahllast)) +
          "</tr>";
    s[0] += g.Einnahmen, s[1] += g.Ausgaben, s[2] += g.Gewinn, s[3] += g.UStPflicht, s[4] += g.Vorsteuer,
        s[5] += g.Zahllast;
  }
  // Both tables have three amount columns after the name, so one row builder serves for both
  // totals.
  auto summe = [](double x, double y, double z) {
    return "<tr><td><b>Unternehmen gesamt</b></td>" + tdr("<b>" + geld(x) + "</b>") + tdr("<b>" + geld(y) + "</b>") +
           tdr("<b>" + geld(z) + "</b>") + "</tr>";
  };
  ze += summe(s[0], s[1], s[2]);
  zu += summe(s[3], s[4], s[5]);
  std::string b =
      "<p class=\"lead\">Die Werte je Betrieb stammen aus denselben Berechnungen wie in der Anwendung. Die Zeile "
      "„Unternehmen gesamt“ ist deren Summe.</p>\n" +
      karte("Einnahmenüberschussrechnung", tabelle("<th>Betrieb</th><th class=\"text-end\">Einnahmen</th><th "
                                                   "class=\"text-end\">Ausgaben</th><th class=\"text-end\">Gewinn</th>",
                                                   ze)) +
      "\n" +
      karte("Umsatzsteuer", tabelle("<th>Betrieb</th><th class=\"text-end\">Umsatzsteuer</th><th class=\"text-end\">"
                                    "Vorsteuer</th><th class=\"text-end\">Zahllast</th>",
                                    zu)) +
      "\n<div class=\"panel-note\">Die Umsatzsteuer-Voranmeldung wird je Betrieb abgegeben. Die Summenzeile dient der "
      "Übersicht und ersetzt keine zusammengefasste Erklärung.</div>";
  // A fresh copy of the passed table, so this page, which covers all businesses, carries no
  // "Betrieb" entry.
  auditMetaTable m = cloneAuditMeta(meta);
  m["Ansicht"] = "Steuerliche Auswertungen";
  // Written last, after the pages it links to are in the archive. If a calculation above throws,
  // no index is left behind that points to missing pages.
  a.addText("steuern/index.html", auditHTMLLayout("EÜR und Umsatzsteuer – alle Betriebe", b, m));
}

}  // namespace kh::finance
