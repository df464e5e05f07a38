/*
 * Answers the report requests: it works out the requested period, loads the figures within the
 * user's business scope and turns them into a rendered page, an HTML attachment or a PDF
 * attachment. Apart from the index, the handlers start from jahresZeitraum, whose Von and Bis
 * bound the queries while its year and months go into titles and file names. Figures are loaded
 * inside try blocks that leave through fehlerAntwort, so a failed load ends the request before any
 * part of a report is written. The helpers at the top turn result structs into template values,
 * and both PDF handlers finish in pdfSenden. No state is kept here between requests.
 */
#include "web/auswertungen/reports.h"

#include <cstdio>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/anlagen/vermoegen.h"
#include "finance/berichtssummen.h"
#include "finance/report_pdf.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "pdfsig/pdfsig.h"
#include "web/anfrage.h"
#include "web/auswertungen/statistics.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/berichte.h"
#include "web/buchhaltung/journal.h"
#include "web/faellig.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Indexed from 0, so month m has its name at m - 1; the helpers below add the 1 and hand out
// months 1 to 12.
const char* const kMonatsnamen[12] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

// The scope is filled by position, the flag first and then the ids. The flag has to travel with
// the list, because an empty list alone could not tell a restricted user without businesses from
// an unrestricted one.
finance::Betriebsbereich berichtsBereich(Server& s, httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  return finance::Betriebsbereich{f.Restricted, f.IDs};
}

// Keyed by the month number as text without a leading zero, "1" to "12", for lookup by number;
// monatsListe carries the same names in calendar order for loops.
tmpl::Map monatsnamenWerte() {
  tmpl::Map m;
  for (int i = 0; i < 12; ++i) m[std::to_string(i + 1)] = std::string(kMonatsnamen[i]);
  return m;
}

tmpl::List monatsListe() {
  tmpl::List out;
  for (int i = 0; i < 12; ++i) out.push_back(tmpl::Map{{"Num", int64_t(i + 1)}, {"Name", std::string(kMonatsnamen[i])}});
  return out;
}

// Keeps the newest-first order of reportsAvailableYears. Template integers are passed as int64_t,
// hence the casts here and in the page data of the handlers.
tmpl::List jahreWerte(Server& s) {
  tmpl::List out;
  for (int j : reportsAvailableYears(s)) out.push_back(int64_t(j));
  return out;
}

// The selectable years, each with the last month its reports open on: the
// year selects of the report forms set it when a year is picked, so that a
// past year is never asked for its January alone.
tmpl::List jahresAuswahl(Server& s) {
  tmpl::List out;
  for (int j : reportsAvailableYears(s))
    out.push_back(tmpl::Map{{"Jahr", int64_t(j)}, {"Bis", int64_t(reportsVorgabeBisMonat(j))}});
  return out;
}

// Takes the first four characters of the ISO date, so 2026-06-15 gives 2026.
int diesesJahr() { return std::stoi(todayISO().substr(0, 4)); }

// Amounts stay numbers here and are left for the template to format, unlike in the HTML download,
// which runs them through fmtde::Money itself.
tmpl::List zeilenWerte(const std::vector<finance::AnnualReportRow>& rows) {
  tmpl::List out;
  for (const auto& z : rows)
    out.push_back(tmpl::Map{{"AccountNumber", z.AccountNumber}, {"Name", z.Name}, {"Amount", z.Amount}});
  return out;
}

tmpl::Map gruppe(const finance::VermoegenGroup& g) { return tmpl::Map{{"Label", g.Label}, {"Value", g.Value}}; }

// Builds the template values for one key date. The Vermögen page calls it twice, for the chosen
// date and for the previous year's close, so both columns have the same keys and a key added here
// appears in both.
tmpl::Map vermoegenWerte(const finance::VermoegensbilanzResult& v) {
  const auto& b = v.Besitz;
  const auto& sch = v.Schuld;
  tmpl::List positionen;
  for (const auto& p : v.Stock.Positions)
    positionen.push_back(
        tmpl::Map{{"Name", p.Name}, {"SKU", p.SKU}, {"Qty", p.Qty}, {"CostPrice", p.CostPrice}, {"Value", p.Value}});
  // The subtotals are not part of the result and are added up here. They are rounded after adding
  // because sums of doubles drift: 0.1 + 0.2 is stored as 0.30000000000000004 and becomes 0.3
  // again. VerbSumme covers the six Verb groups without Rueckstellungen, which the template gets
  // as a group of its own. The totals BesitzTotal, SchuldTotal and Reinvermoegen are passed on as
  // loaded.
  return tmpl::Map{
      {"To", v.To},
      {"Besitz", tmpl::Map{{"AnlageI", gruppe(b.AnlageI)},
                           {"AnlageII", gruppe(b.AnlageII)},
                           {"UmlaufI", gruppe(b.UmlaufI)},
                           {"UmlaufII", gruppe(b.UmlaufII)},
                           {"UmlaufIII", gruppe(b.UmlaufIII)},
                           {"UmlaufIV", gruppe(b.UmlaufIV)}}},
      {"AnlageSumme", money::RoundN(b.AnlageI.Value + b.AnlageII.Value, 2)},
      {"UmlaufSumme", money::RoundN(b.UmlaufI.Value + b.UmlaufII.Value + b.UmlaufIII.Value + b.UmlaufIV.Value, 2)},
      {"BesitzTotal", v.BesitzTotal},
      {"Schuld", tmpl::Map{{"Rueckstellungen", gruppe(sch.Rueckstellungen)},
                           {"VerbI", gruppe(sch.VerbI)},
                           {"VerbII", gruppe(sch.VerbII)},
                           {"VerbIII", gruppe(sch.VerbIII)},
                           {"VerbIV", gruppe(sch.VerbIV)},
                           {"VerbV", gruppe(sch.VerbV)},
                           {"VerbVI", gruppe(sch.VerbVI)}}},
      {"VerbSumme", money::RoundN(sch.VerbI.Value + sch.VerbII.Value + sch.VerbIII.Value + sch.VerbIV.Value +
                                  sch.VerbV.Value + sch.VerbVI.Value, 2)},
      {"SchuldTotal", v.SchuldTotal},
      {"Reinvermoegen", v.Reinvermoegen},
      {"Inventory", tmpl::Map{{"Sachanlagen", v.Inventory.Sachanlagen}}},
      {"Stock", tmpl::Map{{"Total", v.Stock.Total}, {"Positions", std::move(positionen)},
                          {"Historical", v.Stock.Historical}}},
      {"FixedGL", v.FixedGL},
      {"FixedDiff", v.FixedDiff}};
}

// The format must consume its arguments as ints in the order year, a, b; surplus arguments are
// ignored, so a pattern with the year alone works too. snprintf cuts the name at 95 characters
// rather than writing past the buffer.
std::string dateiname(const char* format, int jahr, int a = 0, int b = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, jahr, a, b);
  return buf;
}

// Last step of the PDF handlers. It sends the complete response, so a caller must write nothing
// before or after it.
void pdfSenden(Server& s, httpd::Response& w, const std::string& pdf, const std::string& name) {
  // Signing comes before the first header is set, so an exception from it leaves the response
  // untouched. The returned bytes are what must be sent: changing a PDF after signing would
  // invalidate its signature.
  const std::string signiert = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", name));
  w.writeHeader(200);
  w.write(signiert);
}

}  // namespace

int reportsVorgabeBisMonat(int jahr) { return berichtsjahrBisMonat(jahr); }

int reportsVorgabeJahr() { return berichtsjahr(); }

// Collects into a std::set, which removes the duplicates that arise when a year has both a fiscal
// year and bookings, and keeps the years sorted for the reversed copy at the end.
std::vector<int> reportsAvailableYears(Server& s) {
  // The year of the period due now is offered even without a posting (on
  // 1 January the year before).
  std::set<int> jahre{diesesJahr(), int(faelligerMonat().year())};
  using Leser = void (*)(const db::DB&, std::set<int>&);
  // The readers share one function pointer type so that they fit in one table; the lambda captures
  // nothing and therefore converts to that type. The text beside each reader is used for the log
  // message alone.
  const std::pair<const char*, Leser> quellen[] = {
      {"fiscal_years", finance::JahreDerGeschaeftsjahrAnfaenge},
      {"fiscal_years", finance::JahreDerGeschaeftsjahrEnden},
      {"bookings", [](const db::DB& db, std::set<int>& j) { finance::JahreDerBuchungen(db, j); }}};
  for (const auto& [tabelle, lesen] : quellen) {
    // The try sits inside the loop so that a failing source costs its own years and the remaining
    // sources are still read. The two years put in at the start keep the list from ever being
    // empty.
    try {
      lesen(s.DB, jahre);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Berichtsjahre aus ") + tabelle + ": " + e.what());
    }
  }
  // The set is ascending, so copying it through reverse iterators puts the newest year first.
  return {jahre.rbegin(), jahre.rend()};
}

// An empty list still yields one row, spanning both columns of the table built in
// reportsAnnualHTML. The trim removes the joining space when a row has no account number, so ""
// and "Kasse" give "Kasse". Name and amount are escaped here, and the caller must insert the
// result as it is.
std::string reportsAnnualRowsHTML(const std::vector<finance::AnnualReportRow>& rows) {
  if (rows.empty()) return "<tr><td colspan='2' class='muted'>Keine Positionen vorhanden.</td></tr>";
  std::string out;
  for (const auto& z : rows)
    out += "<tr><td>" + httpd::htmlEscape(trim(z.AccountNumber + " " + z.Name)) + "</td><td class='text-end'>" +
           httpd::htmlEscape(fmtde::Money(z.Amount)) + "</td></tr>";
  return out;
}

// Builds the document as one string without line breaks and with its styles inline, so the saved
// file needs nothing from the server. Text taken from the report passes through htmlEscape; the
// year is an int and can contribute nothing but digits and a sign.
std::string reportsAnnualHTML(const finance::AnnualReport& rep, int year) {
  auto e = [](const std::string& t) { return httpd::htmlEscape(t); };
  auto geld = [&](double v) { return e(fmtde::Money(v)); };
  const std::string jahr = std::to_string(year);
  // A result of exactly 0 counts as a surplus, so the wording has two cases and not three.
  const bool fehlbetrag = rep.PeriodResult < 0;
  std::string h;
  h += "<!DOCTYPE html><html lang='de'><head><meta charset='UTF-8'><title>Jahresabschluss " + jahr + "</title>";
  h += "<style>body{font-family:Arial,sans-serif;margin:24px;color:#222}h1,h2{margin-bottom:8px}"
       "table{width:100%;border-collapse:collapse;margin:16px 0}th,td{border:1px solid #ccc;padding:8px}"
       "th{text-align:left;background:#f2f2f2}.text-end{text-align:right}.muted{color:#666}</style></head><body>";
  h += "<h1>Jahresabschluss " + jahr + "</h1>";
  h += "<p class='muted'>Bilanzstichtag: " + e(finance::fmtDateDE(rep.To)) + "<br>GuV-Zeitraum: " +
       e(finance::fmtDateDE(rep.From)) + " bis " + e(finance::fmtDateDE(rep.To)) + "</p>";
  // The heading and the closing rows are inserted as raw markup. Callers must therefore escape
  // whatever they put into schluss, which the amounts do by way of geld.
  auto tabelle = [&](const char* kopf, const std::vector<finance::AnnualReportRow>& rows, const std::string& schluss) {
    return std::string("<table><thead><tr><th>") + kopf + "</th><th class='text-end'>Betrag</th></tr></thead><tbody>" +
           reportsAnnualRowsHTML(rows) + schluss + "</tbody></table>";
  };
  h += "<h2>Bilanz</h2>";
  h += tabelle("Aktiva", rep.Assets,
               "<tr><th>Summe Aktiva</th><th class='text-end'>" + geld(rep.AssetsTotal) + "</th></tr>");
  // The result of the bookings before the period closes the balance sheet
  // beside the running one.
  const bool vortrag = rep.Ergebnisvortrag > 0.009 || rep.Ergebnisvortrag < -0.009;
  // The closing rows bring the result into the liabilities side so that it can match the assets.
  // With liabilities of 300, a period result of 800 and an Ergebnisvortrag of 50 the sum reads
  // 1.150,00. An Ergebnisvortrag within 0.009 of zero gets no row and no mention in the label, yet
  // stays in the sum, where it is less than a cent.
  h += tabelle("Passiva", rep.Liabilities,
               std::string("<tr><td>") + (fehlbetrag ? "Laufender Periodenfehlbetrag" : "Laufender Periodenüberschuss") +
                   "</td><td class='text-end'>" + geld(rep.PeriodResult) + "</td></tr>" +
                   (vortrag ? "<tr><td>Ergebnisvortrag</td><td class='text-end'>" + geld(rep.Ergebnisvortrag) +
                                  "</td></tr>"
                            : std::string()) +
                   "<tr><th>Summe Passiva inkl. Periodenergebnis" + (vortrag ? " und Ergebnisvortrag" : "") +
                   "</th><th class='text-end'>" +
                   geld(rep.LiabilitiesTotal + rep.PeriodResult + rep.Ergebnisvortrag) + "</th></tr>");
  h += "<h2>Gewinn- und Verlustrechnung</h2>";
  h += tabelle("Erträge", rep.Revenue,
               "<tr><th>Summe Erträge</th><th class='text-end'>" + geld(rep.RevenueTotal) + "</th></tr>");
  // This table closes with two rows, the expense total and then the period result, whose label
  // follows the same sign test as in the balance sheet.
  h += tabelle("Aufwendungen", rep.Expenses,
               "<tr><th>Summe Aufwendungen</th><th class='text-end'>" + geld(rep.ExpenseTotal) + "</th></tr><tr><th>" +
                   (fehlbetrag ? "Periodenfehlbetrag" : "Periodenüberschuss") + "</th><th class='text-end'>" +
                   geld(rep.PeriodResult) + "</th></tr>");
  // The limit of 0.009 lies just under one cent: a difference of 0.01 prints the hint, while
  // rounding noise such as 0.000001 does not.
  if (rep.BalanceDifference > 0.009 || rep.BalanceDifference < -0.009)
    h += "<p><strong>Hinweis:</strong> Zwischen Bilanz und laufendem Periodenergebnis verbleibt zum Stichtag eine "
         "Differenz von " +
         geld(rep.BalanceDifference) +
         ". Das deutet in der Regel auf noch nicht abgeschlossene Vorjahresergebnisse oder "
         "Eröffnungs-/Abschlussbuchungen hin.</p>";
  h += "</body></html>";
  return h;
}

void handleReportsIndex(Server& s, httpd::Request& r, httpd::Response& w) {
  // The page opens on the year the reports are due for, January to the
  // month its reports run through: during the year today's month, in
  // January the whole year before.
  const int jahr = reportsVorgabeJahr();
  // Years is the plain list of numbers, YearOptions pairs each year with the last month to
  // propose. CurrentMonth is derived from the same jahr as CurrentYear, so the preselected pair
  // fits together even in January.
  render(s, w, r, "reports_index",
         PageData{{"Years", jahreWerte(s)},
                  {"YearOptions", jahresAuswahl(s)},
                  {"CurrentYear", int64_t(jahr)},
                  {"CurrentMonth", int64_t(reportsVorgabeBisMonat(jahr))},
                  {"Months", monatsListe()}});
}

// Page version of the annual statement. It loads the same report for the same period and scope as
// the download, so the two show the same figures for the same query; a change to the load belongs
// in both.
void handleReportsAnnual(Server& s, httpd::Request& r, httpd::Response& w) {
  const JahresZeitraum z = jahresZeitraum(r);
  finance::AnnualReport rep;
  try {
    // The report is declared outside the try so that it outlives the block; on an exception it is
    // abandoned and the error answer is the whole response.
    rep = finance::BookingRepository(s.DB).AnnualReportFor(z.Von, z.Bis, berichtsBereich(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Jahresabschluss laden");
  }
  // The page's counterpart to the hint in the download: a difference of less than 0.009 in either
  // direction counts as balanced, so 0.005 passes and -0.01 does not.
  const bool ok = rep.BalanceDifference > -0.009 && rep.BalanceDifference < 0.009;
  // The period goes back to the template as it was resolved and not as it was asked for, so the
  // form shows the months that the figures really cover. PassivaWithResult is the same sum that
  // closes the liabilities table of the download.
  render(s, w, r, "reports_annual",
         PageData{{"Year", int64_t(z.Jahr)},
                  {"MonthFrom", int64_t(z.MonatVon)},
                  {"ThroughMonth", int64_t(z.MonatBis)},
                  {"Years", jahreWerte(s)},
                  {"YearOptions", jahresAuswahl(s)},
                  {"Months", monatsListe()},
                  {"Report", tmpl::Map{{"From", rep.From},
                                       {"To", rep.To},
                                       {"Assets", zeilenWerte(rep.Assets)},
                                       {"Liabilities", zeilenWerte(rep.Liabilities)},
                                       {"Revenue", zeilenWerte(rep.Revenue)},
                                       {"Expenses", zeilenWerte(rep.Expenses)},
                                       {"AssetsTotal", rep.AssetsTotal},
                                       {"LiabilitiesTotal", rep.LiabilitiesTotal},
                                       {"RevenueTotal", rep.RevenueTotal},
                                       {"ExpenseTotal", rep.ExpenseTotal},
                                       {"PeriodResult", rep.PeriodResult},
                                       {"Ergebnisvortrag", rep.Ergebnisvortrag},
                                       {"BalanceDifference", rep.BalanceDifference}}},
                  {"BalanceOK", ok},
                  {"PassivaWithResult", rep.LiabilitiesTotal + rep.PeriodResult + rep.Ergebnisvortrag}});
}

void handleReportsAnnualDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  const JahresZeitraum z = jahresZeitraum(r);
  finance::AnnualReport rep;
  try {
    rep = finance::BookingRepository(s.DB).AnnualReportFor(z.Von, z.Bis, berichtsBereich(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Jahresabschluss laden");
  }
  // The document is finished before the first header is set, so an exception while building it
  // cannot leave a half-sent file.
  const std::string html = reportsAnnualHTML(rep, z.Jahr);
  // Headers have to be set before writeHeader, and the body follows it. The months are padded to
  // two digits, so January to June 2026 is named Jahresabschluss_2026_M01-06.html.
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Content-Disposition",
                 httpd::dispositionKopf("attachment",
                                        dateiname("Jahresabschluss_%d_M%02d-%02d.html", z.Jahr, z.MonatVon, z.MonatBis)));
  w.writeHeader(200);
  w.write(html);
}

// Computes nothing itself. The period is resolved first and passed on as full dates, so January to
// February 2025 becomes date_from=2025-01-01 and date_to=2025-02-28. Status 303 makes the browser
// fetch the target with GET.
void handleReportsEuerAll(Server& s, httpd::Request& r, httpd::Response& w) {
  (void)s;
  const JahresZeitraum z = jahresZeitraum(r);
  httpd::redirect(w, r,
                  "/betriebe/statistics?betrieb=all&date_from=" + z.Von + "&date_to=" + z.Bis +
                      "&tab=euer&year=" + std::to_string(z.Jahr),
                  303);
}

// Compares the net worth at the end of the period with the close of the previous year and explains
// the change through result, private movements, opening balances and revaluations. What the
// explanation leaves over is shown as ErlaeuterungDiff.
void handleReportsVermoegen(Server& s, httpd::Request& r, httpd::Response& w) {
  const JahresZeitraum z = jahresZeitraum(r);
  // Depends on the year alone: a report through June 2026 is compared with 2025-12-31, not with
  // June 2025.
  const std::string prevTo = std::to_string(z.Jahr - 1) + "-12-31";
  // A restricted user sees the figures of his businesses and of none.
  const auto bereich = berichtsBereich(s, r);
  finance::VermoegensbilanzResult cur, prev;
  double ergebnis = 0, entnahme = 0, einlage = 0, vortraege = 0;
  try {
    // Results come back in the order of the dates given, the chosen key date first and the
    // previous close second. Swapping the dates would turn the sign of the differences below.
    auto beide = finance::VermoegensbilanzDataAt(s.DB, {z.Bis, prevTo}, true, bereich);
    cur = std::move(beide[0]);
    prev = std::move(beide[1]);
    // The four flows use the same period and the same scope as the statements. A different scope
    // in one of them would show up as an unexplained difference.
    ergebnis = finance::Periodenergebnis(s.DB, z.Von, z.Bis, bereich);
    entnahme = finance::PrivateBewegungen(s.DB, "private_withdrawal", z.Von, z.Bis, bereich);
    einlage = finance::PrivateBewegungen(s.DB, "private_deposit", z.Von, z.Bis, bereich);
    vortraege = finance::AnfangssaldenImZeitraum(s.DB, z.Von, z.Bis, bereich);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Vermögensübersicht berechnen");
  }
  // Changes in the value of UmlaufI and AnlageI enter the explanation as terms of their own beside
  // the booked result. A rise is positive, so stock going from 100 to 130 adds 30.
  const double dVorraete = money::RoundN(cur.Besitz.UmlaufI.Value - prev.Besitz.UmlaufI.Value, 2);
  const double dSachanlagen = money::RoundN(cur.Besitz.AnlageI.Value - prev.Besitz.AnlageI.Value, 2);
  // Withdrawals arrive as a positive amount and are therefore subtracted. A previous net worth of
  // 10000, a result of 800, withdrawals of 250 and 30 more in stock, with the other terms at 0,
  // give an expected 10580; an actual 10600 would leave an ErlaeuterungDiff of 20.
  const double erwartet =
      money::RoundN(prev.Reinvermoegen + ergebnis - entnahme + einlage + vortraege + dVorraete + dSachanlagen, 2);
  // Cross-check of the statement itself: liabilities plus net worth must equal the assets, so
  // KontrollDiff is 0 when the totals agree.
  const double kontrolle = money::RoundN(cur.SchuldTotal + cur.Reinvermoegen, 2);
  // Picks the financial assets out of the inventory of the current key date; the previous close
  // contributes none to this list.
  tmpl::List beteiligungen;
  for (const auto& it : cur.Inventory.Items)
    if (it.Group == "finanzanlagen")
      beteiligungen.push_back(tmpl::Map{{"ID", it.ID}, {"InventoryNumber", it.InventoryNumber}, {"Name", it.Name},
                                        {"Value", it.Value}});
  render(s, w, r, "reports_vermoegen",
         PageData{{"Year", int64_t(z.Jahr)},
                  {"MonthFrom", int64_t(z.MonatVon)},
                  {"ThroughMonth", int64_t(z.MonatBis)},
                  {"Years", jahreWerte(s)},
                  {"YearOptions", jahresAuswahl(s)},
                  {"From", z.Von},
                  {"To", z.Bis},
                  {"PrevTo", prevTo},
                  {"Cur", vermoegenWerte(cur)},
                  {"Prev", vermoegenWerte(prev)},
                  {"PeriodResult", ergebnis},
                  {"PrivatEntnahme", entnahme},
                  {"PrivatEinlage", einlage},
                  {"Anfangssalden", vortraege},
                  {"DeltaVorraete", dVorraete},
                  {"DeltaSachanlagen", dSachanlagen},
                  {"ErwartetesReinvermoegen", erwartet},
                  {"ErlaeuterungDiff", money::RoundN(cur.Reinvermoegen - erwartet, 2)},
                  {"KontrollSumme", kontrolle},
                  {"KontrollDiff", money::RoundN(cur.BesitzTotal - kontrolle, 2)},
                  {"Beteiligungen", std::move(beteiligungen)},
                  {"MonthNames", monatsnamenWerte()},
                  {"Months", monatsListe()}});
}

// PDF of the statement for one key date, without the comparison column of the page. Of the period,
// the end date selects the figures and the year names the title and the file.
void handleReportsVermoegenPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  const JahresZeitraum z = jahresZeitraum(r);
  finance::VermoegensbilanzResult v;
  try {
    v = finance::VermoegensbilanzData(s.DB, z.Bis, true, berichtsBereich(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Vermögensübersicht berechnen");
  }
  const auto& b = v.Besitz;
  const auto& sch = v.Schuld;
  // Formats the amount as text at once, because a PDF row holds two strings. Sums must therefore
  // be formed from the numbers before they are passed in.
  auto zeile = [](const std::string& label, double wert) { return finance::ReportPdfRow{label, fmtde::Money(wert)}; };
  // Created with its three sections up front, since they are filled by index below.
  std::vector<finance::ReportPdfSection> abschnitte(3);
  abschnitte[0].Title = "Vermögenswerte";
  // Two leading spaces indent the groups under their subtotal. The subtotal is added up from these
  // groups and rounded, as in vermoegenWerte, so page and PDF agree; a further group has to be
  // added in both places.
  abschnitte[0].Rows = {zeile("A. Anlagevermögen", money::RoundN(b.AnlageI.Value + b.AnlageII.Value, 2)),
                        zeile("  " + b.AnlageI.Label, b.AnlageI.Value),
                        zeile("  " + b.AnlageII.Label, b.AnlageII.Value),
                        zeile("B. Umlaufvermögen",
                              money::RoundN(b.UmlaufI.Value + b.UmlaufII.Value + b.UmlaufIII.Value + b.UmlaufIV.Value, 2)),
                        zeile("  " + b.UmlaufI.Label, b.UmlaufI.Value),
                        zeile("  " + b.UmlaufII.Label, b.UmlaufII.Value),
                        zeile("  " + b.UmlaufIII.Label, b.UmlaufIII.Value),
                        zeile("  " + b.UmlaufIV.Label, b.UmlaufIV.Value),
                        zeile("C. Summe Vermögenswerte", v.BesitzTotal)};
  abschnitte[1].Title = "Verbindlichkeiten und Rückstellungen";
  // Rueckstellungen stand on a line of their own and are not in the subtotal of the six Verb
  // groups, but SchuldTotal is the total of the whole section.
  abschnitte[1].Rows = {zeile(sch.Rueckstellungen.Label, sch.Rueckstellungen.Value),
                        zeile("B. Verbindlichkeiten", money::RoundN(sch.VerbI.Value + sch.VerbII.Value + sch.VerbIII.Value +
                                                                   sch.VerbIV.Value + sch.VerbV.Value + sch.VerbVI.Value, 2)),
                        zeile("  " + sch.VerbI.Label, sch.VerbI.Value),
                        zeile("  " + sch.VerbII.Label, sch.VerbII.Value),
                        zeile("  " + sch.VerbIII.Label, sch.VerbIII.Value),
                        zeile("  " + sch.VerbIV.Label, sch.VerbIV.Value),
                        zeile("  " + sch.VerbV.Label, sch.VerbV.Value),
                        zeile("  " + sch.VerbVI.Label, sch.VerbVI.Value),
                        zeile("C. Summe Verbindlichkeiten und Rückstellungen", v.SchuldTotal)};
  abschnitte[2].Title = "Eigenkapital (Reinvermögen)";
  // The deduction is printed as a positive amount and the label "abzgl." carries the sign: assets
  // of 1000 and liabilities of 300 appear as 1000, 300 and 700.
  abschnitte[2].Rows = {zeile("Summe Vermögenswerte", v.BesitzTotal),
                        zeile("abzgl. Verbindlichkeiten und Rückstellungen", v.SchuldTotal),
                        zeile("Eigenkapital (Reinvermögen)", v.Reinvermoegen)};
  std::string pdf;
  // A try of its own, so that a failure to create the document is reported under a different step
  // than a failure to compute the figures. Loading the letterhead is covered as well.
  try {
    pdf = finance::GenerateSimpleReportPDF(
        "Vermögensübersicht " + std::to_string(z.Jahr),
        {"Stichtag: " + finance::fmtDateDE(z.Bis), "Erstellt am: " + finance::ReportTimestamp(),
         "Sachanlagen aus Inventarverwaltung; Lagerbestände der Betriebe zu Einkaufspreisen unter den Vorräten."},
        abschnitte, finance::reportLetterhead(s.DB, std::nullopt));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Vermögensübersicht-PDF");
  }
  pdfSenden(s, w, pdf, "Vermoegensbilanz_" + std::to_string(z.Jahr) + ".pdf");
}

// Writes one section per inventory group and, if there are groups, a closing summary with the
// stock of the businesses added. Groups and stock use the same key date and the same scope.
void handleReportsInventory(Server& s, httpd::Request& r, httpd::Response& w) {
  const JahresZeitraum z = jahresZeitraum(r);
  const auto bereich = berichtsBereich(s, r);
  std::vector<finance::InventoryReportGroup> gruppen;
  try {
    gruppen = finance::InventoryReportData(s.DB, z.Bis, bereich);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Inventar ermitteln");
  }
  std::vector<finance::ReportPdfSection> abschnitte;
  std::vector<finance::ReportPdfRow> zusammenfassung;
  double gesamt = 0;
  // One pass fills three things: the group's own section, its line in the summary and the running
  // total. The amounts become text for the rows, while gesamt adds the numbers themselves and is
  // rounded once at the end.
  for (const auto& g : gruppen) {
    finance::ReportPdfSection a;
    a.Title = g.Label;
    a.Label1 = "Inventar / Position";
    a.Label2 = "Wert zum Stichtag";
    a.Rows = g.Rows;
    // The sum row is added to the section's copy of the rows, so the loaded group stays as it was.
    a.Rows.push_back({"Summe " + g.Label, fmtde::Money(g.Sum)});
    abschnitte.push_back(std::move(a));
    zusammenfassung.push_back({g.Label, fmtde::Money(g.Sum)});
    gesamt += g.Sum;
  }
  // Without groups the document consists of a single line saying so, with an empty second column,
  // and carries no summary or total.
  if (gruppen.empty()) {
    finance::ReportPdfSection a;
    a.Title = "Inventar";
    a.Rows = {{"Keine Anlagen zum Stichtag vorhanden.", ""}};
    abschnitte.push_back(std::move(a));
  } else {
    double lager = 0;
    try {
      lager = finance::BetriebeStockValue(s.DB, z.Bis, bereich).Total;
    } catch (const std::exception&) {
      // A total without the stock would be a wrong total.
      return fehlerAntwort(s, w, r, "Warenbestand für das Inventar ermitteln");
    }
    // A stock of 0 gets no line, and the label of the total then leaves the stock out too. With
    // groups worth 1000 and a stock of 30 the summary ends in 30,00 and a total of 1.030,00.
    if (lager > 0) zusammenfassung.push_back({"Warenbestand der Betriebe (Einkaufspreise)", fmtde::Money(lager)});
    zusammenfassung.push_back({lager > 0 ? "Gesamtwert Inventar inkl. Warenbestand" : "Gesamtwert Inventar",
                               fmtde::Money(money::RoundN(gesamt + lager, 2))});
    finance::ReportPdfSection a;
    a.Title = "Zusammenfassung nach Gliederung";
    a.Label1 = "Gliederung";
    a.Label2 = "Wert";
    // Moved in after the stock and total lines have been appended; zusammenfassung must not be
    // used after this.
    a.Rows = std::move(zusammenfassung);
    abschnitte.push_back(std::move(a));
  }
  std::string pdf;
  try {
    pdf = finance::GenerateSimpleReportPDF(
        "Inventar-Report " + std::to_string(z.Jahr),
        {"Stichtag: " + finance::fmtDateDE(z.Bis), "Erstellt am: " + finance::ReportTimestamp(),
         "Bewertung: juengster manueller Wertansatz <= Stichtag, sonst linearer AfA-Buchwert. Gruppierung nach "
         "Gliederung."},
        abschnitte, finance::reportLetterhead(s.DB, std::nullopt));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Inventar-PDF");
  }
  pdfSenden(s, w, pdf, "Inventar-Report_" + std::to_string(z.Jahr) + ".pdf");
}

}  // namespace kh::web
