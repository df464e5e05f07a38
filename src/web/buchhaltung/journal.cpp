/*
 * Shows the booking journal as a page and exports it as an ODS spreadsheet, and holds the date,
 * period and return-target helpers around them. Both handlers start from journalFilter, which
 * turns the query into a checked filter with the user's allowed businesses, so page and export
 * select by the same rules. The page lists one page of bookings and builds its sort, paging and
 * export links from that filter. The export takes the rows of ListAll, lets journalTabelle build
 * the workbook in memory and only then writes the response.
 */
#include "web/buchhaltung/journal.h"

#include <chrono>
#include <algorithm>
#include <cstdio>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "korrektur/korrektur.h"
#include "money/money.h"
#include "odswriter/odswriter.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/dateiname.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

std::string todayISO() { return uhr::heuteISO(); }
// The year is the first four characters of the ISO date: on 2025-03-14 the two functions give
// 2025-01-01 and 2025-12-31.
std::string currentYearStart() { return todayISO().substr(0, 4) + "-01-01"; }
std::string currentYearEnd() { return todayISO().substr(0, 4) + "-12-31"; }

// Accepts only a real calendar date written as YYYY-MM-DD, after trimming. Anything else gives the
// fallback, which is returned unchecked.
std::string datumOder(std::string_view text, const std::string& fallback) {
  const std::string t = trim(text);
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return fallback;
  // The digits are checked before std::stoi, which would throw on "ab" and accept a sign as in
  // "+1".
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return fallback;
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(t.substr(0, 4))),
                                      std::chrono::month(unsigned(std::stoi(t.substr(5, 2)))),
                                      std::chrono::day(unsigned(std::stoi(t.substr(8, 2))))};
  // Catches dates of the right shape that do not exist: 2025-02-29 gives the fallback, 2024-02-29
  // passes.
  return d.ok() ? t : fallback;
}

namespace {

// Forces the month into 1 to 12: 0 becomes 1 and 15 becomes 12. The comparison is made in 64 bits,
// before the value is narrowed.
int monatAus(const std::string& text) {
  const int64_t m = formGanzzahl(text);
  return m <= 0 ? 1 : m > 12 ? 12 : int(m);
}

}  // namespace

// Turns year and months of the query into whole months with a first and last day. Odd input is
// pulled into range and never refused.
KostenstellenZeitraum costCenterPeriodFromRequest(httpd::Request& r) {
  KostenstellenZeitraum z;
  const auto& q = r.query();
  const std::string jahr = ersterWert(r, "year");
  // A given year is held within 2000 to 2100, so 1990 becomes 2000; without one the current year
  // applies.
  if (!jahr.empty()) {
    const int64_t j = formGanzzahl(jahr);
    z.Jahr = j < 2000 ? 2000 : j > 2100 ? 2100 : int(j);
  } else {
    z.Jahr = std::stoi(todayISO().substr(0, 4));
  }
  z.MonatVon = monatAus(ersterWert(r, "month_from"));
  // Presence is tested because a missing end month means December, while monatAus would fall back
  // to January.
  z.MonatBis = q.count("month_to") ? monatAus(ersterWert(r, "month_to")) : 12;
  // Months given the wrong way round are exchanged, so 9 to 3 becomes 3 to 9. This has to come
  // before the two dates are built from them.
  if (z.MonatVon > z.MonatBis) std::swap(z.MonatVon, z.MonatBis);
  char buf[16];
  // With the year at four digits and the month at two, the text is ten characters long and fits
  // the buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02d-01", z.Jahr, z.MonatVon);
  z.Von = buf;
  z.Bis = lastDayOfMonth(z.Jahr, z.MonatBis);
  return z;
}

// Lets a return target through only if it stays on this site; otherwise the fallback is used as
// given.
std::string internerRuecksprung(std::string_view ziel, std::string_view fallback) {
  const std::string t = trim(ziel);
  // Browsers read a backslash in a URL as a slash, so a path with one could lead to another host
  // although it looks local.
  if (!httpd::istLokalesZiel(t) || t.find('\\') != std::string::npos) return std::string(fallback);
  return t;
}

// Builds the filter for both the page and the export; a new filter field belongs here and also in
// journalQuery and the paging link, or it is lost on the next click.
finance::ListFilter journalFilter(Server& s, httpd::Request& r) {
  finance::ListFilter f;
  // An unusable or missing date falls back on its own, to the start or the end of the current
  // year.
  f.DateFrom = datumOder(ersterWert(r, "date_from"), currentYearStart());
  f.DateTo = datumOder(ersterWert(r, "date_to"), currentYearEnd());
  f.AccountID = formGanzzahl(ersterWert(r, "account_id"));
  f.BankAccountID = formGanzzahl(ersterWert(r, "bank_account_id"));
  f.Page = formGanzzahl(ersterWert(r, "page"));
  f.Search = ersterWert(r, "search");
  f.BookingType = ersterWert(r, "booking_type");
  f.Sort = ersterWert(r, "sort");
  // The sort columns that are accepted; any other text becomes booking_date. A new sortable column
  // needs an entry here as well as in the page's list of column heads.
  static const char* const kSort[] = {"id", "booking_number", "booking_date", "description",
                                      "debit", "credit", "amount", "bank"};
  bool bekannt = false;
  for (const char* k : kSort) bekannt = bekannt || f.Sort == k;
  if (!bekannt) f.Sort = "booking_date";
  // Only "asc", in upper or lower case, sorts upwards; a missing or unknown direction means newest
  // or largest first.
  f.Dir = toLower(ersterWert(r, "dir")) == "asc" ? "asc" : "desc";
  // Both values are passed on, since an empty list means "none" when Restricted is set and says
  // nothing when it is not.
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  f.Restricted = freigabe.Restricted;
  f.AllowedBetriebe = freigabe.IDs;
  return f;
}

// Without a label, the year 2025 gives buchungsjournal_20250101_20251231.ods; a label is put
// between the first word and the dates.
std::string journalDateiname(const std::string& label, const std::string& von, const std::string& bis) {
  auto ohneStrich = [](std::string t) {
    std::erase(t, '-');
    return t;
  };
  std::string name = "buchungsjournal";
  const std::string teil = sanitizeFilenamePart(label);
  if (!teil.empty()) name += "_" + teil;
  return name + "_" + ohneStrich(von) + "_" + ohneStrich(bis) + ".ods";
}

namespace {

// The filter as query text (keys in alphabetical order), with the given
// sort column and direction.
std::string journalQuery(const finance::ListFilter& f, const std::string& sort, const std::string& dir) {
  httpd::Values v;
  v["date_from"] = {f.DateFrom};
  v["date_to"] = {f.DateTo};
  // Unset criteria are left out to keep the link short. The page number is left out too, so a
  // changed sort order starts from the beginning.
  if (f.AccountID != 0) v["account_id"] = {std::to_string(f.AccountID)};
  if (f.BankAccountID != 0) v["bank_account_id"] = {std::to_string(f.BankAccountID)};
  if (!f.Search.empty()) v["search"] = {f.Search};
  if (!f.BookingType.empty()) v["booking_type"] = {f.BookingType};
  v["sort"] = {sort};
  v["dir"] = {dir};
  std::string out;
  for (const auto& [k, werte] : v)
    for (const auto& w : werte) out += (out.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(w);
  return out;
}

}  // namespace

// Only a failure to list the bookings becomes an error answer here. Accounts, bank accounts and
// correction marks are extras: if reading them fails, a warning is logged and the journal appears
// without them.
void handleFinanceJournal(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::ListFilter f = journalFilter(s, r);
  finance::BookingRepository repo(s.DB);
  finance::ListResult res;
  try {
    res = repo.List(f);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Journal laden");
  }
  PageData d;
  finance::JournalKPIs k = repo.JournalKPIsFor(f);
  d["KPIs"] = tmpl::Map{{"TotalRevenue", k.TotalRevenue},
                        {"TotalExpenses", k.TotalExpenses},
                        {"Differenz", k.TotalRevenue - k.TotalExpenses},
                        {"OverviewBasis", k.OverviewBasis},
                        {"IsBalanceSheetAccount", k.IsBalanceSheetAccount},
                        {"CumulativeBalance", k.CumulativeBalance},
                        {"OpeningBalance", k.OpeningBalance},
                        {"OpeningBalanceDate", k.OpeningBalanceDate.value_or("")},
                        {"LinkedBankName", k.LinkedBankName.value_or("")},
                        {"HasCumulative", k.HasCumulative}};

  std::vector<finance::Account> aktive;
  try {
    aktive = sachkontenZurWahl(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Journal: Konten laden: ") + e.what());
  }
  // The label comes from the accounts loaded for the picker, so it stays empty for a filtered
  // account that is not among them.
  std::string kontoLabel;
  for (const auto& a : aktive)
    if (a.ID == f.AccountID) kontoLabel = kontoLabelVon(a);
  tmpl::List konten = kontenWerte(aktive);
  tmpl::List bank;
  try {
    for (const auto& b : bankkontenZurWahl(s, r))
      bank.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    // The picker stays empty; the journal itself is what the user came for.
    log::line(log::kWarnung, std::string("Journal: Bankkonten laden: ") + e.what());
  }

  std::vector<int64_t> ids;
  tmpl::List zeilen;
  // The ids are collected first so that one call finds the corrected bookings of the whole page,
  // not one call per row.
  for (const auto& b : res.Bookings) ids.push_back(b.ID);
  std::set<int64_t> korrigiert;
  try {
    korrigiert = korrektur::Korrigiert(s.DB, ids);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Journal: Korrekturen lesen: ") + e.what());
  }
  const std::string zurueck = r.target;
  for (const auto& b : res.Bookings) {
    tmpl::Map z = buchungWert(b);
    z["Korrigiert"] = korrigiert.count(b.ID) > 0;
    // The address of this journal view travels along as "back". It has to be escaped, or its own
    // "&" would end the parameter early.
    z["URL"] = "/finance/bookings/" + std::to_string(b.ID) + "?back=" + httpd::queryEscape(zurueck);
    zeilen.push_back(std::move(z));
  }

  tmpl::Map sortCols;
  for (const char* col : {"booking_number", "booking_date", "description", "debit", "credit", "amount", "bank"}) {
    const bool aktiv = f.Sort == col;
    // The link holds the next state and the icon the present one: a column sorted upwards links to
    // "desc", while a column not in use starts with "asc".
    const std::string dir = aktiv && f.Dir == "asc" ? "desc" : "asc";
    const std::string icon = !aktiv ? "bi-arrow-down-up text-muted" : f.Dir == "asc" ? "bi-sort-up" : "bi-sort-down";
    sortCols[col] = tmpl::Map{{"URL", "/finance?" + journalQuery(f, col, dir)}, {"Icon", icon}};
  }
  // The same criteria as in journalQuery, but ending in "&" so that the paging can add its
  // parameter.
  std::string basis = "/finance?date_from=" + httpd::queryEscape(f.DateFrom) + "&date_to=" + httpd::queryEscape(f.DateTo);
  if (f.AccountID != 0) basis += "&account_id=" + std::to_string(f.AccountID);
  if (f.BankAccountID != 0) basis += "&bank_account_id=" + std::to_string(f.BankAccountID);
  if (!f.Search.empty()) basis += "&search=" + httpd::queryEscape(f.Search);
  if (!f.BookingType.empty()) basis += "&booking_type=" + httpd::queryEscape(f.BookingType);
  basis += "&sort=" + httpd::queryEscape(f.Sort) + "&dir=" + httpd::queryEscape(f.Dir) + "&";

  tmpl::List typen;
  for (const auto& c : finance::BookingRepository::BookingTypeCategories())
    typen.push_back(tmpl::Map{{"Key", c.Key}, {"Label", c.Label}});

  d["Bookings"] = std::move(zeilen);
  d["Total"] = res.Total;
  d["Accounts"] = std::move(konten);
  d["AccountLabel"] = kontoLabel;
  d["BankAccounts"] = std::move(bank);
  d["Search"] = f.Search;
  d["BookingType"] = f.BookingType;
  d["BankAccountID"] = f.BankAccountID;
  d["BookingTypes"] = std::move(typen);
  d["DateFrom"] = f.DateFrom;
  d["DateTo"] = f.DateTo;
  d["AccountID"] = f.AccountID;
  // The parameter as it was sent, beside AccountID, which holds the number read from it.
  d["AccountFilter"] = ersterWert(r, "account_id");
  d["Sort"] = f.Sort;
  d["Dir"] = f.Dir;
  d["SortCols"] = std::move(sortCols);
  d["ZurueckURL"] = zurueck;
  // Carries the current filter and order but no page, as the export is not split into pages.
  d["ExportURL"] = "/finance/journal/export?" + journalQuery(f, f.Sort, f.Dir);
  // Uses the page number the repository reports back, not the one asked for.
  d["Pagination"] = paginationVM(res.Page, res.TotalPages, res.Total, basis);
  render(s, w, r, "finance_journal", std::move(d));
}

// Builds the workbook and returns its bytes. Without an account it has one sheet with all rows;
// with one it has a debit and a credit sheet, each naming the opposite account. kontoLabel,
// bankName and typLabel only serve the headings, the rows must already be filtered.
std::string journalTabelle(const std::vector<finance::Booking>& rows, const finance::ListFilter& f,
                           const std::string& kontoLabel, const std::string& bankName, const std::string& typLabel) {
  odswriter::File x;
  const int fett = x.NewStyle({odswriter::Font{true}});
  auto zelle = [](int64_t spalte, int64_t zeile) { return odswriter::CellName(spalte, zeile); };
  // Taken once, so both sheets of an account export carry the same time.
  const std::string erstellt = uhr::zeitText(uhr::jetzt(), "%d.%m.%Y %H:%M");
  // The title block from row 1; returns the first row after its blank row.
  auto titel = [&](const std::string& blatt) {
    x.SetCellValue(blatt, "A1", "Buchungsjournal – Export");
    x.SetCellStyle(blatt, "A1", "A1", fett);
    int64_t z = 2;
    auto zeile = [&](const char* was, const auto& wert) {
      x.SetCellValue(blatt, zelle(1, z), was);
      x.SetCellValue(blatt, zelle(2, z), wert);
      ++z;
    };
    zeile("Zeitraum", fmtde::formatDateDE(f.DateFrom) + " bis " + fmtde::formatDateDE(f.DateTo));
    if (!kontoLabel.empty()) zeile("Konto", kontoLabel);
    if (!bankName.empty()) zeile("Bankkonto", bankName);
    if (!f.Search.empty()) zeile("Suche", f.Search);
    if (!typLabel.empty()) zeile("Buchungstyp", typLabel);
    zeile("Erstellt am", odswriter::Zeitpunkt{erstellt});
    // With just the period and the creation time, rows 2 and 3 are filled and z is 4; returning 5
    // leaves row 4 blank.
    return z + 1;
  };
  auto fettZeile = [&](const std::string& blatt, int64_t z, int64_t bis) {
    x.SetCellStyle(blatt, zelle(1, z), zelle(bis, z), fett);
  };
  auto spaltenkopf = [&](const std::string& blatt, int64_t z, const std::vector<std::string>& namen) {
    for (size_t i = 0; i < namen.size(); ++i) x.SetCellValue(blatt, zelle(int64_t(i) + 1, z), namen[i]);
    fettZeile(blatt, z, int64_t(namen.size()));
  };
  // Fixed widths, the same whatever the contents.
  auto breiten = [&](const std::string& blatt, size_t n) {
    static constexpr double kBreiten[] = {12, 16, 40, 26, 26, 14, 20, 24};
    // The limit of 8 keeps the index within the table. Widths go by position, so the seven-column
    // sheets use the first seven.
    for (size_t i = 0; i < std::min<size_t>(n, 8); ++i) {
      const std::string s = odswriter::ColumnName(int64_t(i) + 1);
      x.SetColWidth(blatt, s, s, kBreiten[i]);
    }
  };
  auto konto = [](const std::string& nr, const std::string& name) { return nr.empty() ? name : nr + " " + name; };
  auto anzahlText = [](const std::string& was, size_t n) { return was + " (" + std::to_string(n) + " Buchungen)"; };
  auto fertig = [&]() {
    // Wraps a failure in an Error with a readable text and keeps the original exception as its
    // cause.
    try {
      return x.WriteToBuffer();
    } catch (const std::exception& e) {
      throw Error(std::string("ODS-Erzeugung fehlgeschlagen: ") + e.what(), std::current_exception());
    }
  };

  if (f.AccountID < 1) {
    const std::string blatt = "Journal";
    // The new workbook already contains "Sheet1". This branch renames it, the account branch below
    // adds its own sheets and deletes it.
    x.SetSheetName("Sheet1", blatt);
    int64_t z = titel(blatt);
    // z moves on with the call, so it then stands on the first data row.
    spaltenkopf(blatt, z++, {"Datum", "Buchungs-Nr.", "Beschreibung", "Soll-Konto", "Haben-Konto", "Betrag",
                             "Referenz", "Bankkonto"});
    double summe = 0;
    for (const auto& b : rows) {
      x.SetCellValue(blatt, zelle(1, z), odswriter::Date{b.BookingDate});
      x.SetCellValue(blatt, zelle(2, z), b.BookingNumber);
      x.SetCellValue(blatt, zelle(3, z), b.Description);
      x.SetCellValue(blatt, zelle(4, z), konto(b.DebitNumber, b.DebitName));
      x.SetCellValue(blatt, zelle(5, z), konto(b.CreditNumber, b.CreditName));
      x.SetCellValue(blatt, zelle(6, z), b.Amount);
      x.SetCellValue(blatt, zelle(7, z), b.Reference.value_or(""));
      x.SetCellValue(blatt, zelle(8, z), b.BankName.value_or(""));
      summe += b.Amount;
      ++z;
    }
    // Written directly under the last row; with no bookings it follows the column heads with a
    // count and sum of 0. The sum is a fixed value, not a formula.
    x.SetCellValue(blatt, zelle(1, z), anzahlText("Summe", rows.size()));
    x.SetCellValue(blatt, zelle(6, z), summe);
    fettZeile(blatt, z, 8);
    breiten(blatt, 8);
    return fertig();
  }

  // A booking with the account on both sides stands on both sheets.
  std::vector<const finance::Booking*> listen[2];
  // Index 0 is debit and 1 is credit, as in listen and seiten. The lists hold pointers into rows,
  // which stay valid because rows is not changed during the call.
  double summen[2] = {0, 0};
  for (const auto& b : rows) {
    if (b.DebitAccountID == f.AccountID) {
      listen[0].push_back(&b);
      summen[0] += b.Amount;
    }
    // A second if, not an else: a booking of 100 with the account on both sides adds 100 to each
    // sum and so cancels out in the balance.
    if (b.CreditAccountID == f.AccountID) {
      listen[1].push_back(&b);
      summen[1] += b.Amount;
    }
  }
  struct Seite {
    const char *blatt, *gegen, *summe, *titel;
  };
  // The order must match listen and summen, since the loop below reads all three with the same
  // index.
  const Seite seiten[2] = {{"Soll-Buchungen", "Gegenkonto (Haben)", "Summe Soll", " im SOLL"},
                           {"Haben-Buchungen", "Gegenkonto (Soll)", "Summe Haben", " im HABEN"}};
  for (int i = 0; i < 2; ++i) {
    const std::string blatt = seiten[i].blatt;
    x.NewSheet(blatt);
    int64_t z = titel(blatt);
    x.SetCellValue(blatt, zelle(1, z), "Buchungen mit " + kontoLabel + seiten[i].titel);
    fettZeile(blatt, z++, 1);
    spaltenkopf(blatt, z++, {"Datum", "Buchungs-Nr.", "Beschreibung", seiten[i].gegen, "Betrag", "Referenz",
                             "Bankkonto"});
    for (const auto* b : listen[i]) {
      x.SetCellValue(blatt, zelle(1, z), odswriter::Date{b->BookingDate});
      x.SetCellValue(blatt, zelle(2, z), b->BookingNumber);
      x.SetCellValue(blatt, zelle(3, z), b->Description);
      // The debit sheet shows the credit account and the credit sheet the debit account, matching
      // the heading in gegen.
      x.SetCellValue(blatt, zelle(4, z),
                     i == 0 ? konto(b->CreditNumber, b->CreditName) : konto(b->DebitNumber, b->DebitName));
      x.SetCellValue(blatt, zelle(5, z), b->Amount);
      x.SetCellValue(blatt, zelle(6, z), b->Reference.value_or(""));
      x.SetCellValue(blatt, zelle(7, z), b->BankName.value_or(""));
      ++z;
    }
    x.SetCellValue(blatt, zelle(1, z), anzahlText(seiten[i].summe, listen[i].size()));
    x.SetCellValue(blatt, zelle(5, z), summen[i]);
    fettZeile(blatt, z, 7);
    // Steps past the total and one blank row.
    z += 2;
    // Both sheets end with both sums and the balance, which is why the sums are finished before
    // the loop. 500.00 debit and 120.50 credit give 379.50; the rounding removes the tiny
    // remainders of binary fractions.
    for (const auto& [was, wert] : {std::pair<const char*, double>{"Summe Soll", summen[0]},
                                    {"Summe Haben", summen[1]},
                                    {"Saldo (Soll − Haben)", money::RoundN(summen[0] - summen[1], 2)}}) {
      x.SetCellValue(blatt, zelle(1, z), was);
      x.SetCellValue(blatt, zelle(5, z), wert);
      ++z;
    }
    // z is already one past the block, so z - 1 is the balance row, the only one of the three in
    // bold.
    fettZeile(blatt, z - 1, 5);
    breiten(blatt, 7);
  }
  // Removed last, so the workbook is never without a sheet.
  x.DeleteSheet("Sheet1");
  return fertig();
}

// Answers with the journal as a download.
void handleFinanceJournalExport(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::ListFilter f = journalFilter(s, r);
  // The page of the request has no meaning for an export.
  f.Page = 1;
  std::string label, bankName, typLabel;
  if (f.AccountID > 0) {
    try {
      // Read by id from the repository and not from the picker's list, so an account that the
      // picker does not offer still gets its label.
      const auto a = finance::AccountRepository(s.DB).Get(f.AccountID);
      label = a.AccountNumber + " – " + a.Name;
    } catch (const db::NoRows&) {
      // An unknown account only drops the label; the filter by its id stays.
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Journal-Export");
    }
  }
  // An unknown type leaves the text empty, and the title block then omits that line.
  for (const auto& c : finance::BookingRepository::BookingTypeCategories())
    if (c.Key == f.BookingType) typLabel = c.Label;
  std::string datei;
  try {
    if (f.BankAccountID > 0)
      for (const auto& b : bankkontenZurWahl(s, r))
        if (b.ID == f.BankAccountID) bankName = b.Name;
    // The rows and the file are complete before the first header is set, so a failure up to here
    // can still become a proper error answer.
    const auto rows = finance::BookingRepository(s.DB).ListAll(f);
    datei = journalTabelle(rows, f, label, bankName, typLabel);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Journal-Export");
  }
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  // The name holds only letters, digits, "_" and "." (label sanitised,
  // dates checked), so the quoted form needs no escaping.
  w.header().set("Content-Disposition",
                 httpd::dispositionKopf("attachment", journalDateiname(label, f.DateFrom, f.DateTo)));
  // The size in bytes of the finished file, so it must be set from the same string that is written
  // below.
  w.header().set("Content-Length", std::to_string(datei.size()));
  w.writeHeader(200);
  w.write(datei);
}

}  // namespace kh::web
