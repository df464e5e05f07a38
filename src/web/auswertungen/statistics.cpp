/*
 * Serves the statistics page for one business, a tax group or all businesses, along with the PDF
 * and spreadsheet downloads for a single one. Each handler first settles the business against the
 * list from betriebeListe, then the period, and only then computes the figures. The page adds the
 * EÜR and, on its own tab, the BWA, and hands everything to the template as one map. The downloads
 * build their whole document in memory before the first header is written, so a failure can still
 * be answered with an error page.
 */
#include "web/faellig.h"
#include "web/auswertungen/statistics.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "betriebe/belege/kundenbelege.h"
#include "betriebe/eingang/suchtreffer.h"
#include "finance/berichtssummen.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "finance/report_pdf.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "odswriter/odswriter.h"
#include "pdfsig/pdfsig.h"
#include "tmpl/describe.h"
#include "vat/vat.h"
#include "web/anfrage.h"
#include "web/auswertungen/bwa.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/journal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/steuergruppen.h"

namespace kh::web {

namespace {

// The page shows this when the list is empty. Both downloads send it with status 400 for every
// failed selection, while the actual cause goes to the log.
constexpr const char* kKeinBetrieb = "Bitte zuerst einen Betrieb anlegen und aktivieren.";

// Serves only the list of years on offer. The default year of a report comes from berichtsjahr()
// instead.
int aktuellesJahr() { return std::stoi(todayISO().substr(0, 4)); }

std::string q(const std::string& s) { return httpd::queryEscape(s); }

// Accepts plain digits only: a sign, an inner blank or a letter gives nullopt, so callers trim
// first. "007" gives 7, "12a" gives nothing.
std::optional<int64_t> ganzzahl(const std::string& s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    // The limit is tested before the multiplication, so v can reach at most 10,000,000,000,009 and
    // never overflows int64_t.
    if (c < '0' || c > '9' || v > 1'000'000'000'000LL) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Returns 0 when there is no readable cookie. The value is only a wish: callers look it up in the
// list of businesses, where an outdated id simply matches nothing.
int64_t cookieBetrieb(httpd::Request& r) {
  if (auto c = auth::requestCookie(r, kBetriebCookie))
    if (auto id = ganzzahl(trim(*c))) return *id;
  return 0;
}

// ---- template values of the statistics -------------------------------------

template <class T>
tmpl::Value opt(const std::optional<T>& o) {
  // A missing value becomes an empty template value instead of 0 or "", so the two cases stay
  // apart.
  return o ? tmpl::Value(*o) : tmpl::Value();
}

// Serves months, quarters and years alike; the element type only needs these five fields.
tmpl::List reihe(const auto& v) {
  tmpl::List out;
  for (const auto& e : v)
    out.push_back(tmpl::Map{{"Label", e.Label}, {"Net", e.Net}, {"Tax", e.Tax}, {"Gross", e.Gross}, {"Count", e.Count}});
  return out;
}

// The keys are the names the template reads, so renaming one here means renaming it there. Amounts
// stay plain numbers; nothing is formatted at this point.
tmpl::Map statistikWerte(const betriebe::Statistics& st) {
  const auto& k = st.KPI;
  tmpl::List artikel, kunden, gruppen, bestand, zahlungen;
  for (const auto& a : st.Articles)
    artikel.push_back(tmpl::Map{{"ProductID", a.ProductID}, {"Label", a.Label}, {"SKU", opt(a.SKU)},
                                {"Qty", a.Qty}, {"Net", a.Net}, {"Gross", a.Gross}});
  for (const auto& c : st.Customers)
    kunden.push_back(tmpl::Map{{"CustomerID", c.CustomerID}, {"Name", c.Name}, {"CustomerNumber", opt(c.CustomerNumber)},
                               {"Count", c.Count}, {"Net", c.Net}, {"Gross", c.Gross}, {"OpenAmt", c.OpenAmt}});
  for (const auto& g : st.Categories) gruppen.push_back(tmpl::Map{{"Label", g.Label}, {"Qty", g.Qty}, {"Net", g.Net}});
  for (const auto& i : st.Stock.Items)
    bestand.push_back(tmpl::Map{{"ProductID", i.ProductID}, {"Label", i.Label}, {"SKU", opt(i.SKU)}, {"Qty", i.Qty},
                                {"Cost", i.Cost}, {"Value", i.Value}, {"PriceNet", i.PriceNet}, {"Retail", i.Retail},
                                {"IsLow", i.IsLow}});
  for (const auto& p : st.Payments)
    zahlungen.push_back(tmpl::Map{{"Label", p.Label}, {"Amt", p.Amt}, {"Count", p.Count}});
  return tmpl::Map{
      {"KPI", tmpl::Map{{"InvoiceCount", k.InvoiceCount}, {"CreditCount", k.CreditCount}, {"Net", k.Net},
                        {"Tax", k.Tax}, {"Gross", k.Gross}, {"Paid", k.Paid}, {"Open", k.Open},
                        {"AvgInvoice", k.AvgInvoice}, {"AvgPayDays", opt(k.AvgPayDays)},
                        {"OverdueCount", k.OverdueCount}}},
      {"ArticleNetTotal", st.ArticleNetTotal},
      {"PaymentTotal", st.PaymentTotal},
      {"Months", reihe(st.Months)},
      {"Quarters", reihe(st.Quarters)},
      {"Years", reihe(st.Years)},
      {"Articles", std::move(artikel)},
      {"Customers", std::move(kunden)},
      {"Categories", std::move(gruppen)},
      {"Stock", tmpl::Map{{"Items", std::move(bestand)}, {"TotalQty", st.Stock.TotalQty},
                          {"TotalValue", st.Stock.TotalValue}, {"TotalRetail", st.Stock.TotalRetail},
                          {"Margin", st.Stock.Margin}, {"LowStock", st.Stock.LowStock}}},
      {"Payments", std::move(zahlungen)}};
}

// The BWA of the chosen businesses: the merged EÜR of the range, and with
// more than one month the course month by month.
vat::BWAResult statistikBwa(Server& s, const std::vector<int64_t>& ids, const vat::EuerResult* euer, bool klein,
                            const std::string& von, const std::string& bis) {
  // Without an EÜR the result carries only the period, and Monate stays empty.
  vat::BWAResult bwa;
  if (euer) bwa = vat::BuildBWA(*euer, klein);
  bwa.PeriodFrom = von;
  bwa.PeriodTo = bis;
  if (!euer) return bwa;
  // The months are computed separately and then fitted to the result of the whole period, so
  // BuildBWA has to run before this step.
  bwa.Monate = bwaMonths(s, ids, klein, von, bis);
  vat::MonateAufPeriodeRunden(bwa.Monate, bwa);
  // A single month would only repeat the total, so the course starts at two.
  bwa.HatMonatsverlauf = bwa.Monate.size() > 1;
  return bwa;
}

// Von and Bis are the range to compute with and are filled in either case. DateFrom and DateTo
// keep what the user entered, and Frei tells whether they replaced the year. Jahr stays set even
// then, because links and the file name use it.
struct Zeitraum {
  int Jahr = 0;
  std::string Von, Bis, DateFrom, DateTo;
  bool Frei = false;
  std::string Fehler;  // a day of the range that is none
};

// The flag separates the downloads from the page. The page replaces any year outside 1990 to 2100
// by the default, the downloads only 0 and years above 9999. With year=1985 the page therefore
// shows the default year, while a download covers 1985. A missing or malformed year counts as 0
// and gets the default in both.
Zeitraum zeitraumAus(httpd::Request& r, bool nurNullErsetzen) {
  Zeitraum z;
  const auto j = ganzzahl(trim(ersterWert(r, "year")));
  const int64_t jahr = j.value_or(0);
  // The upper limit is tested before the cast, since ganzzahl can return numbers that do not fit
  // into an int.
  if (nurNullErsetzen) z.Jahr = jahr == 0 || jahr > 9999 ? berichtsjahr() : int(jahr);
  else z.Jahr = jahr >= 1990 && jahr <= 2100 ? int(jahr) : berichtsjahr();
  // Days of the calendar, German or ISO; a day that does not exist leaves
  // the free range out and is named on the page.
  try {
    z.DateFrom = fmtde::formDatum(ersterWert(r, "date_from"), "Von");
    z.DateTo = fmtde::formDatum(ersterWert(r, "date_to"), "Bis");
  } catch (const Invalid& e) {
    z.Fehler = e.what();
    // Both are cleared, because DateFrom may already hold a valid day when only the second date
    // was wrong.
    z.DateFrom.clear();
    z.DateTo.clear();
  }
  // One date alone does not open a free range: with only date_from given, the whole year applies.
  z.Frei = !z.DateFrom.empty() && !z.DateTo.empty();
  const auto [von, bis] = berichtsjahrZeitraum(z.Jahr);
  z.Von = z.Frei ? z.DateFrom : von;
  z.Bis = z.Frei ? z.DateTo : bis;
  return z;
}

}  // namespace

// Collects the years for the selection, newest first and without duplicates. The current, the
// previous and the selected year are included even without data, so the page can show its own
// choice. With current 2025, selected 2019 and bookings from 2023 the result is 2025, 2024, 2023,
// 2019.
std::vector<int> verfuegbareJahre(Server& s, bool consolidated, const betriebe::Betrieb* betrieb, int selected,
                                  int current) {
  std::set<int> jahre{current, current - 1};
  if (selected > 1900) jahre.insert(selected);
  if (consolidated || betrieb) {
    // A tax group counts as consolidated too, so it passes 0 and not the ids of its members. The
    // condition above guarantees that betrieb is set whenever it is dereferenced.
    const int64_t id = consolidated ? 0 : betrieb->ID;
    using Leser = void (*)(const db::DB&, std::set<int>&, int64_t);
    // The first entry only names the source in the log message; the function beside it does the
    // reading.
    const std::pair<const char*, Leser> quellen[] = {{"documents", betriebe::JahreDerBelege},
                                                     {"bookings", finance::JahreDerBuchungen},
                                                     {"incoming_invoices", betriebe::JahreDerEingangsrechnungen}};
    for (const auto& [tabelle, lesen] : quellen) {
      try {
        // Each source fills its own set, so one that throws halfway adds nothing. The other
        // sources are still read.
        std::set<int> gefunden;
        lesen(s.DB, gefunden, id);
        for (int j : gefunden)
          if (j > 1900) jahre.insert(j);
      } catch (const std::exception& e) {
        log::line(log::kWarnung, std::string("Statistik-Jahre aus ") + tabelle + ": " + e.what());
      }
    }
  }
  return {jahre.rbegin(), jahre.rend()};
}

// Chooses the one business of a download: the parameter first, then the cookie, then the first of
// the list. A business that is named but not in the list throws instead of falling back, so a
// download never silently carries the figures of another one.
betriebe::Betrieb statisticsBetriebFromRequest(Server& s, httpd::Request& r) {
  const auto liste = betriebeListe(s, r, true);
  // Also keeps liste.front() below valid.
  if (liste.empty()) throw Invalid("kein aktiver Betrieb");
  const std::string param = trim(ersterWert(r, "betrieb"));
  if (param == "all") throw Invalid("Gesamtunternehmen kann nicht als Einzelbetrieb exportiert werden");
  if (param.empty()) {
    const int64_t c = cookieBetrieb(r);
    for (const auto& b : liste)
      if (b.ID == c) return b;
    return liste.front();
  }
  const auto id = ganzzahl(param);
  // Every key that is not a plain positive number ends here, 0 included.
  if (!id || *id <= 0) throw Invalid("ungültiger Betrieb");
  for (const auto& b : liste)
    if (b.ID == *id) return b;
  throw NotFound("Betrieb nicht gefunden");
}

// Builds the download name from slug and year. A transliterated slug "Hof & Laden" with 2024 gives
// "statistik_Hof___Laden_2024.ods", as the two blanks and the sign each become an underscore.
std::string statisticsOdsName(const betriebe::Betrieb& b, int year) {
  std::string teil = asciiUmschrift(trim(b.Slug));
  if (teil.empty()) teil = std::to_string(b.ID);
  // The slug is typed by a user: only what is safe in a header and a file
  // name survives.
  std::string sauber;
  // The bytes are read as unsigned char because std::isalnum is undefined for negative values.
  for (unsigned char c : teil)
    sauber.push_back(std::isalnum(c) || c == '-' || c == '_' || c == '.' ? char(c) : '_');
  while (!sauber.empty() && sauber.front() == '.') sauber.erase(sauber.begin());
  // A slug made only of dots is emptied by the loop above, so the id has to step in a second time.
  if (sauber.empty()) sauber = std::to_string(b.ID);
  return "statistik_" + sauber + "_" + std::to_string(year) + ".ods";
}

// Failures weigh differently here. Without the list of businesses or the statistics the request
// ends with an error answer; a failed EÜR or BWA is logged and the page appears without it. Unlike
// the downloads, the page does not reject an unknown business but falls back to another from the
// list.
void handleStatistics(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Betrieb> liste;
  try {
    liste = betriebeListe(s, r, true);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betriebe für die Statistik laden");
  }
  // Everything below relies on at least one business, down to liste.front().
  if (liste.empty()) return render(s, w, r, "betriebe_statistics", PageData{{"Error", std::string(kKeinBetrieb)}});

  const Zeitraum z = zeitraumAus(r, false);
  const std::string tabParam = ersterWert(r, "tab");
  // Maps unknown values to the overview, so the text of the request never reaches the template as
  // a tab name.
  const std::string tab = tabParam == "bwa" ? "bwa" : tabParam == "euer" ? "euer" : "overview";
  const std::string param = trim(ersterWert(r, "betrieb"));
  // With a single business there is nothing to add up, so "all" then leads to the normal choice of
  // one.
  const bool alle = param == "all" && liste.size() > 1;
  const auto gruppe = steuerGruppeAusParam(liste, param);
  const bool konsolidiert = alle || gruppe.has_value();
  const std::vector<betriebe::Betrieb>& kandidaten = gruppe ? gruppe->Betriebe : liste;

  // Points into liste, which must therefore stay unchanged until the page is rendered. After this
  // block it is null exactly when the view is consolidated, and the code below uses it as that
  // switch.
  const betriebe::Betrieb* einzel = nullptr;
  if (!konsolidiert) {
    if (auto id = ganzzahl(param); id && *id > 0)
      for (const auto& b : kandidaten)
        if (b.ID == *id) einzel = &b;
    if (!einzel) {
      const int64_t c = cookieBetrieb(r);
      for (const auto& b : kandidaten)
        if (b.ID == c) einzel = &b;
    }
    if (!einzel) einzel = &liste.front();
  }

  std::shared_ptr<const betriebe::Statistics> stats;
  std::vector<vat::EuerResult> euers;
  // Holds only businesses whose EÜR succeeded, so the months of the BWA cover the same businesses
  // as the merged EÜR.
  std::vector<int64_t> euerIDs;
  tmpl::List euerZeilen;
  std::vector<std::string> ausgelassen;
  vat::Repository vatRepo(s.DB);
  if (einzel) {
    try {
      stats = std::make_shared<betriebe::Statistics>(betriebe::ComputeStatistics(s.DB, einzel->ID, z.Von, z.Bis));
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Statistik berechnen");
    }
    // A separate try, so that a failing EÜR does not discard the statistics computed above.
    try {
      euers.push_back(vatRepo.CalculateEuer(einzel->ID, z.Von, z.Bis));
      euerIDs.push_back(einzel->ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("EÜR berechnen: ") + e.what());
    }
  } else {
    for (const auto& b : kandidaten) {
      try {
        auto st = std::make_shared<betriebe::Statistics>(betriebe::ComputeStatistics(s.DB, b.ID, z.Von, z.Bis));
        // The first business is taken as it is; each further one is merged into the sum so far.
        stats = stats ? std::shared_ptr<const betriebe::Statistics>(betriebe::MergeStatistics(stats, st)) : st;
      } catch (const std::exception&) {
        // Totals that silently miss a business would be read as complete.
        return fehlerAntwort(s, w, r, "Statistik von Betrieb " + b.Name + " berechnen");
      }
      try {
        auto e = vatRepo.CalculateEuer(b.ID, z.Von, z.Bis);
        // Row, result and id are added only once the calculation has succeeded, which keeps the
        // three lists in step.
        euerZeilen.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}, {"IncomeNet", e.IncomeOfficial},
                                       {"ExpenseNet", e.ExpenseOfficial}, {"ProfitNet", e.ProfitOfficial},
                                       {"VatPayable", e.VatPayable}});
        // Moved last, because the row above still reads its fields.
        euers.push_back(std::move(e));
        euerIDs.push_back(b.ID);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "EÜR Betrieb " + std::to_string(b.ID) + ": " + e.what());
        // Passed on to the page by name, so that the totals need not pass for complete.
        ausgelassen.push_back(b.Name);
      }
    }
  }
  const bool haveEuer = !euers.empty();
  vat::EuerResult euer;
  // A consolidated view goes through the merge even if only one business delivered a result, for
  // instance when one of two failed. Without any result euer keeps its defaults, and HaveEuer
  // tells the template so.
  if (haveEuer) euer = euers.size() == 1 && !konsolidiert ? euers.front() : vat::MergeEuerResults(euers);

  // Applies to a single business only; a consolidated view is never treated as small business.
  const bool klein = einzel && einzel->TaxScheme == "small_business";
  // The value that brings back the same selection in a link: the id, the key of the group or
  // "all".
  const std::string linkWert = einzel ? std::to_string(einzel->ID) : gruppe ? gruppe->Param : "all";
  const std::string jahr = std::to_string(z.Jahr);
  const std::string daten = z.Frei ? "&date_from=" + q(z.DateFrom) + "&date_to=" + q(z.DateTo) : "";
  // Leaves out tab and year, which each link appends itself. For business 7 without a free range
  // the BWA link becomes /betriebe/statistics?betrieb=7&tab=bwa&year=2024.
  const std::string basis = "betrieb=" + q(linkWert) + daten;
  // For targets that take one id. A consolidated view yields betrieb=0, which the spreadsheet
  // download refuses.
  const std::string idBasis = "betrieb=" + std::to_string(einzel ? einzel->ID : 0) + daten;

  PageData d;
  if (!z.Fehler.empty()) d["Error"] = z.Fehler;
  d["Betriebe"] = tmpl::toValue(liste);
  d["Betrieb"] = einzel ? tmpl::toValue(*einzel) : tmpl::Value();
  d["BetriebID"] = einzel ? einzel->ID : int64_t(0);
  d["Consolidated"] = konsolidiert;
  d["IsSmallBusiness"] = klein;
  d["SteuerGruppen"] = tmpl::toValue(steuerGruppen(liste).first);
  d["Gruppe"] = gruppe ? tmpl::toValue(*gruppe) : tmpl::Value();
  d["Stats"] = stats ? tmpl::Value(statistikWerte(*stats)) : tmpl::Value();
  d["Euer"] = tmpl::toValue(euer);
  d["HaveEuer"] = haveEuer;
  d["EuerPerBetrieb"] = std::move(euerZeilen);
  d["Ausgelassen"] = tmpl::toValue(ausgelassen);
  d["ActiveTab"] = tab;
  d["Year"] = int64_t(z.Jahr);
  d["DateFrom"] = z.DateFrom;
  d["DateTo"] = z.DateTo;
  d["RangeFrom"] = z.Von;
  d["RangeTo"] = z.Bis;
  tmpl::List jahre;
  for (int j : verfuegbareJahre(s, konsolidiert, einzel, z.Jahr, aktuellesJahr())) jahre.push_back(int64_t(j));
  d["YearsAvail"] = std::move(jahre);
  d["OverviewURL"] = "/betriebe/statistics?" + basis + "&year=" + jahr;
  d["EuerURL"] = "/betriebe/statistics?" + basis + "&tab=euer&year=" + jahr;
  d["BwaURL"] = "/betriebe/statistics?" + basis + "&tab=bwa&year=" + jahr;
  // Drops year, dates and tab, which leads back to the default year and the overview.
  d["ResetURL"] = "/betriebe/statistics?betrieb=" + q(linkWert);
  d["StatisticsODSURL"] = "/betriebe/statistics/ods?" + idBasis + "&year=" + jahr;
  d["EuerAuditURL"] = "/finance/euer/export-audit.ods?" + idBasis + "&year=" + jahr;
  d["EuerPdfURL"] = "/finance/euer/export.pdf?" + basis + "&year=" + jahr;
  d["BwaOdsURL"] = "/betriebe/statistics/bwa.ods?" + basis + "&year=" + jahr;
  d["BwaPdfURL"] = "/betriebe/statistics/bwa.pdf?" + basis + "&year=" + jahr;
  // Set in advance, so the template finds both keys on the other tabs and after a failed
  // calculation.
  d["HaveBwa"] = false;
  d["BwaMax"] = 0.0;
  if (tab == "bwa") {
    try {
      const vat::BWAResult bwa = statistikBwa(s, euerIDs, haveEuer ? &euer : nullptr, klein, z.Von, z.Bis);
      double max = 0;
      // The largest size among all monthly values. The negated result lets a loss count by its
      // amount: revenue 5000, costs 8000 and result -3000 give 8000. Starting at 0 keeps the
      // maximum from turning negative.
      for (const auto& m : bwa.Monate) max = std::max({max, m.Erloese, m.Kosten, m.Ergebnis, -m.Ergebnis});
      d["Bwa"] = tmpl::toValue(bwa);
      // Set after the conversion, so an exception leaves it false. It is also true without an EÜR;
      // Bwa then holds little more than the period.
      d["HaveBwa"] = true;
      d["BwaMax"] = max;
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("BWA berechnen: ") + e.what());
    }
  }
  render(s, w, r, "betriebe_statistics", std::move(d));
}

// Runs through selection, period, statistics, document and signature in that order. Only the last
// block touches headers and body.
void handleStatisticsPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Betrieb b;
  try {
    b = statisticsBetriebFromRequest(s, r);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Statistik-PDF: ") + e.what());
    return httpd::httpError(w, kKeinBetrieb, 400);
  }
  const Zeitraum z = zeitraumAus(r, true);
  betriebe::Statistics st;
  try {
    st = betriebe::ComputeStatistics(s.DB, b.ID, z.Von, z.Bis);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Statistik für das PDF berechnen");
  }
  const auto& k = st.KPI;
  auto geld = [](double v) { return fmtde::Money(v); };
  std::vector<finance::ReportPdfSection> abschnitte;
  finance::ReportPdfSection kz;
  kz.Title = "Kennzahlen";
  kz.Label1 = "Kennzahl";
  kz.Label2 = "Wert";
  kz.Rows = {{"Anzahl Rechnungen", std::to_string(k.InvoiceCount)},
             {"Anzahl Gutschriften", std::to_string(k.CreditCount)},
             {"Umsatz netto", geld(k.Net)},
             {"davon Umsatzsteuer", geld(k.Tax)},
             {"Umsatz brutto", geld(k.Gross)},
             {"bereits bezahlt", geld(k.Paid)},
             {"noch offen", geld(k.Open)},
             {"durchschnittlicher Rechnungsbetrag", geld(k.AvgInvoice)},
             {"Ø Zahlungsziel (Tage)", k.AvgPayDays ? fmtde::Num(*k.AvgPayDays, 2) : "—"},
             {"überfällige Rechnungen", std::to_string(k.OverdueCount)}};
  abschnitte.push_back(std::move(kz));
  // The page's figures: net first, as it ranks them, then gross.
  auto liste = [&](const char* titel, const char* kopf, const auto& v, auto label) {
    if (v.empty()) return;
    finance::ReportPdfSection a;
    a.Title = titel;
    a.Label1 = kopf;
    a.Columns = {"Umsatz netto", "Umsatz brutto"};
    // The amounts must follow the order of a.Columns. The second text stays empty, as these
    // sections set no Label2.
    for (const auto& e : v) a.Rows.push_back({label(e), "", {geld(e.Net), geld(e.Gross)}});
    abschnitte.push_back(std::move(a));
  };
  liste("Umsatz nach Monat", "Monat", st.Months, [](const auto& e) { return e.Label; });
  liste("Kunden nach Umsatz", "Kunde", st.Customers, [](const auto& e) { return e.Name; });
  liste("Artikel nach Umsatz", "Artikel", st.Articles, [](const auto& e) { return e.Label; });
  std::string pdf;
  try {
    pdf = finance::GenerateSimpleReportPDF("Statistik " + b.Name,
                                           {"Zeitraum: " + fmtde::formatDateDE(z.Von) + " bis " + fmtde::formatDateDE(z.Bis),
                                            "Erstellt am: " + finance::ReportTimestamp()},
                                           abschnitte, finance::reportLetterhead(s.DB, std::nullopt));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Statistik-PDF erzeugen");
  }
  // Signing comes last, since a signature covers the finished bytes and any later change would
  // invalidate it.
  const std::string signiert = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", "Statistik.pdf"));
  w.writeHeader(200);
  w.write(signiert);
}

// Follows the same path as the PDF, but the document comes from StatisticsODS and is sent
// unsigned.
void handleStatisticsOds(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Betrieb b;
  try {
    b = statisticsBetriebFromRequest(s, r);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Statistik-ODS: ") + e.what());
    return httpd::httpError(w, kKeinBetrieb, 400);
  }
  const Zeitraum z = zeitraumAus(r, true);
  betriebe::Statistics st;
  try {
    st = betriebe::ComputeStatistics(s.DB, b.ID, z.Von, z.Bis);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Statistik für die Tabelle berechnen");
  }
  std::string ods;
  try {
    ods = StatisticsODS(st, b.Name, z.Von, z.Bis);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Statistik-ODS erzeugen");
  }
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  // The name carries the year even if a free range was exported.
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", statisticsOdsName(b, z.Jahr)));
  w.header().set("Content-Length", std::to_string(ods.size()));
  // Keeps caches from storing business figures and from answering a later download with old ones.
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(ods);
}

// Writes one sheet per topic: a bold header in row 1, data from row 2. Columns are addressed by
// number, so the names given to kopf and the cell numbers below must be changed together.
std::string StatisticsODS(const betriebe::Statistics& st, const std::string& /*betriebName*/, const std::string& from,
                          const std::string& to) {
  odswriter::File x;
  const int fett = x.NewStyle({odswriter::Font{true}});
  // Column first, then row, both counted from 1: zelle(2, 3) is B3.
  auto zelle = [](int64_t spalte, int64_t zeile) { return odswriter::CellName(spalte, zeile); };
  auto kopf = [&](const std::string& blatt, const std::vector<std::string>& namen) {
    // The index starts at 0 and columns at 1, hence the addition. The list must not be empty, or
    // the styled range below would end at column 0.
    for (size_t i = 0; i < namen.size(); ++i) x.SetCellValue(blatt, zelle(int64_t(i) + 1, 1), namen[i]);
    x.SetCellStyle(blatt, zelle(1, 1), zelle(int64_t(namen.size()), 1), fett);
  };
  // Column widths by column number: first..last get the width.
  auto breite = [&](const std::string& blatt, int64_t von, int64_t bis, double w) {
    x.SetColWidth(blatt, odswriter::ColumnName(von), odswriter::ColumnName(bis), w);
  };
  // int64_t is long on some platforms and long long on others; the cast gives every count the same
  // type.
  auto anzahl = [](int64_t n) { return (long long)n; };

  const std::string ueb = "Überblick";
  // The sheet a new workbook starts with is renamed, so no empty one is left in front of the
  // others.
  x.SetSheetName("Sheet1", ueb);
  kopf(ueb, {"Kennzahl", "Wert"});
  const auto& k = st.KPI;
  // The next free row, advanced by each call of kennzahl. The order of the calls is thus the order
  // of the rows, with the period in row 2.
  int64_t z = 2;
  auto kennzahl = [&](const char* label, auto wert) {
    x.SetCellValue(ueb, zelle(1, z), label);
    x.SetCellValue(ueb, zelle(2, z), wert);
    ++z;
  };
  kennzahl("Zeitraum", fmtde::formatDateDE(from) + " bis " + fmtde::formatDateDE(to));
  kennzahl("Rechnungen", anzahl(k.InvoiceCount));
  kennzahl("Gutschriften", anzahl(k.CreditCount));
  kennzahl("Umsatz netto", k.Net);
  kennzahl("Umsatzsteuer", k.Tax);
  kennzahl("Umsatz brutto", k.Gross);
  kennzahl("Ø Rechnungswert (brutto)", k.AvgInvoice);
  kennzahl("Bezahlt", k.Paid);
  kennzahl("Offen", k.Open);
  // Without an average a dash is written as text instead of a misleading 0, and the row stays in
  // place.
  if (k.AvgPayDays) kennzahl("Ø Zahlungsziel (Tage)", *k.AvgPayDays);
  else kennzahl("Ø Zahlungsziel (Tage)", "—");
  kennzahl("Überfällige Rechnungen", anzahl(k.OverdueCount));
  breite(ueb, 1, 1, 30);
  breite(ueb, 2, 2, 20);

  // Shared by the three time series, whose entries have the same fields. An empty series still
  // gets its sheet with the header.
  auto serie = [&](const std::string& blatt, const char* erste, const auto& v) {
    x.NewSheet(blatt);
    kopf(blatt, {erste, "Netto", "USt", "Brutto", "Anzahl"});
    int64_t n = 2;
    for (const auto& e : v) {
      x.SetCellValue(blatt, zelle(1, n), e.Label);
      x.SetCellValue(blatt, zelle(2, n), e.Net);
      x.SetCellValue(blatt, zelle(3, n), e.Tax);
      x.SetCellValue(blatt, zelle(4, n), e.Gross);
      x.SetCellValue(blatt, zelle(5, n), anzahl(e.Count));
      ++n;
    }
    breite(blatt, 1, 5, 16);
  };
  serie("Umsatz nach Monat", "Monat", st.Months);
  serie("Umsatz nach Quartal", "Quartal", st.Quarters);
  serie("Umsatz nach Jahr", "Jahr", st.Years);

  const std::string art = "Artikel";
  x.NewSheet(art);
  kopf(art, {"Artikel", "SKU", "Menge", "Umsatz netto", "Umsatz brutto"});
  // Used as the row counter of every following sheet too, so it has to be set back to 2 before
  // each loop.
  int64_t n = 2;
  for (const auto& a : st.Articles) {
    x.SetCellValue(art, zelle(1, n), a.Label);
    x.SetCellValue(art, zelle(2, n), a.SKU.value_or(""));
    x.SetCellValue(art, zelle(3, n), a.Qty);
    x.SetCellValue(art, zelle(4, n), a.Net);
    x.SetCellValue(art, zelle(5, n), a.Gross);
    ++n;
  }
  breite(art, 1, 1, 30);
  breite(art, 2, 5, 16);

  const std::string grp = "Warengruppen";
  x.NewSheet(grp);
  kopf(grp, {"Warengruppe", "Menge", "Umsatz netto"});
  n = 2;
  // Categories carry neither tax nor a gross amount, hence the shorter table.
  for (const auto& g : st.Categories) {
    x.SetCellValue(grp, zelle(1, n), g.Label);
    x.SetCellValue(grp, zelle(2, n), g.Qty);
    x.SetCellValue(grp, zelle(3, n), g.Net);
    ++n;
  }
  breite(grp, 1, 1, 30);
  breite(grp, 2, 3, 16);

  const std::string kun = "Kunden";
  x.NewSheet(kun);
  kopf(kun, {"Kunde", "Kundennr.", "Rechnungen", "Umsatz netto", "Umsatz brutto", "Offen"});
  n = 2;
  for (const auto& c : st.Customers) {
    x.SetCellValue(kun, zelle(1, n), c.Name);
    // A customer without a number gets an empty text, so the columns after it do not shift.
    x.SetCellValue(kun, zelle(2, n), c.CustomerNumber.value_or(""));
    x.SetCellValue(kun, zelle(3, n), anzahl(c.Count));
    x.SetCellValue(kun, zelle(4, n), c.Net);
    x.SetCellValue(kun, zelle(5, n), c.Gross);
    x.SetCellValue(kun, zelle(6, n), c.OpenAmt);
    ++n;
  }
  breite(kun, 1, 1, 30);
  breite(kun, 2, 6, 16);

  const std::string zah = "Zahlungseingänge";
  x.NewSheet(zah);
  kopf(zah, {"Monat", "Zahlungseingänge", "Anzahl"});
  n = 2;
  // Payments have a single amount without net and tax, so serie cannot be used for them.
  for (const auto& p : st.Payments) {
    x.SetCellValue(zah, zelle(1, n), p.Label);
    x.SetCellValue(zah, zelle(2, n), p.Amt);
    x.SetCellValue(zah, zelle(3, n), anzahl(p.Count));
    ++n;
  }
  breite(zah, 1, 3, 20);

  const std::string lag = "Warenbestand";
  x.NewSheet(lag);
  kopf(lag, {"Artikel", "SKU", "Bestand", "Ø EK/Stk", "Bestandswert (EK)", "VK netto/Stk", "Verkaufswert",
             "Mindestbestand"});
  n = 2;
  for (const auto& i : st.Stock.Items) {
    x.SetCellValue(lag, zelle(1, n), i.Label);
    // Without a SKU the cell is not written at all.
    if (i.SKU) x.SetCellValue(lag, zelle(2, n), *i.SKU);
    x.SetCellValue(lag, zelle(3, n), i.Qty);
    // Unit prices keep four places, since a piece price such as 0.0375 would be distorted by
    // rounding to cents.
    x.SetCellValue(lag, zelle(4, n), odswriter::Decimal{i.Cost, 4});
    x.SetCellValue(lag, zelle(5, n), i.Value);
    x.SetCellValue(lag, zelle(6, n), odswriter::Decimal{i.PriceNet, 4});
    x.SetCellValue(lag, zelle(7, n), i.Retail);
    // The sheet gives the threshold itself, while the page only receives the flag IsLow.
    x.SetCellValue(lag, zelle(8, n), i.MinStock);
    ++n;
  }
  // After the loop n is the row below the last article: three articles fill rows 2 to 4 and the
  // sum stands in row 5, with no stock in row 2. The totals are fixed values from st.Stock, not
  // formulas over the cells. The unit price columns stay empty, as adding up prices per piece says
  // nothing.
  x.SetCellValue(lag, zelle(1, n), "Summe");
  x.SetCellValue(lag, zelle(3, n), st.Stock.TotalQty);
  x.SetCellValue(lag, zelle(5, n), st.Stock.TotalValue);
  x.SetCellValue(lag, zelle(7, n), st.Stock.TotalRetail);
  // Covers all eight columns so that the whole row is bold, including the cells without a value.
  x.SetCellStyle(lag, zelle(1, n), zelle(8, n), fett);
  breite(lag, 1, 1, 30);
  breite(lag, 2, 8, 18);
  try {
    return x.WriteToBuffer();
  } catch (const std::exception& e) {
    // Adds the context to the message and keeps the original exception as cause.
    // std::current_exception() yields it only inside the catch block.
    throw Error(std::string("ODS-Erzeugung fehlgeschlagen: ") + e.what(), std::current_exception());
  }
}

}  // namespace kh::web
