#include "web/buchhaltung/journal.h"

#include <chrono>
#include <cstdio>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "korrektur/korrektur.h"
#include "odswriter/odswriter.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/dateiname.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

std::string todayISO() { return uhr::heuteISO(); }
std::string currentYearStart() { return todayISO().substr(0, 4) + "-01-01"; }
std::string currentYearEnd() { return todayISO().substr(0, 4) + "-12-31"; }

std::string datumOder(std::string_view text, const std::string& fallback) {
  const std::string t = trim(text);
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return fallback;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return fallback;
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(t.substr(0, 4))),
                                      std::chrono::month(unsigned(std::stoi(t.substr(5, 2)))),
                                      std::chrono::day(unsigned(std::stoi(t.substr(8, 2))))};
  return d.ok() ? t : fallback;
}

namespace {

int monatAus(const std::string& text) {
  const int64_t m = formGanzzahl(text);
  return m <= 0 ? 1 : m > 12 ? 12 : int(m);
}

}  // namespace

KostenstellenZeitraum costCenterPeriodFromRequest(httpd::Request& r) {
  KostenstellenZeitraum z;
  const auto& q = r.query();
  const std::string jahr = ersterWert(r, "year");
  if (!jahr.empty()) {
    const int64_t j = formGanzzahl(jahr);
    z.Jahr = j < 2000 ? 2000 : j > 2100 ? 2100 : int(j);
  } else {
    z.Jahr = std::stoi(todayISO().substr(0, 4));
  }
  z.MonatVon = monatAus(ersterWert(r, "month_from"));
  z.MonatBis = q.count("month_to") ? monatAus(ersterWert(r, "month_to")) : 12;
  if (z.MonatVon > z.MonatBis) std::swap(z.MonatVon, z.MonatBis);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-01", z.Jahr, z.MonatVon);
  z.Von = buf;
  z.Bis = lastDayOfMonth(z.Jahr, z.MonatBis);
  return z;
}

std::string internerRuecksprung(std::string_view ziel, std::string_view fallback) {
  const std::string t = trim(ziel);
  if (!httpd::istLokalesZiel(t) || t.find('\\') != std::string::npos) return std::string(fallback);
  return t;
}

finance::ListFilter journalFilter(Server& s, httpd::Request& r) {
  finance::ListFilter f;
  f.DateFrom = datumOder(ersterWert(r, "date_from"), currentYearStart());
  f.DateTo = datumOder(ersterWert(r, "date_to"), currentYearEnd());
  f.AccountID = formGanzzahl(ersterWert(r, "account_id"));
  f.BankAccountID = formGanzzahl(ersterWert(r, "bank_account_id"));
  f.Page = formGanzzahl(ersterWert(r, "page"));
  f.Search = ersterWert(r, "search");
  f.BookingType = ersterWert(r, "booking_type");
  f.Sort = ersterWert(r, "sort");
  static const char* const kSort[] = {"id", "booking_number", "booking_date", "description",
                                      "debit", "credit", "amount", "bank"};
  bool bekannt = false;
  for (const char* k : kSort) bekannt = bekannt || f.Sort == k;
  if (!bekannt) f.Sort = "booking_date";
  f.Dir = toLower(ersterWert(r, "dir")) == "asc" ? "asc" : "desc";
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  f.Restricted = freigabe.Restricted;
  f.AllowedBetriebe = freigabe.IDs;
  return f;
}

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
    aktive = finance::AccountRepository(s.DB).List(true);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Journal: Konten laden: ") + e.what());
  }
  std::string kontoLabel;
  for (const auto& a : aktive)
    if (a.ID == f.AccountID) kontoLabel = kontoLabelVon(a);
  tmpl::List konten = kontenWerte(aktive);
  tmpl::List bank;
  try {
    for (const auto& b : finance::BankAccountRepository(s.DB).List())
      bank.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    // The picker stays empty; the journal itself is what the user came for.
    log::line(log::kWarnung, std::string("Journal: Bankkonten laden: ") + e.what());
  }

  std::vector<int64_t> ids;
  tmpl::List zeilen;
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
    z["URL"] = "/finance/bookings/" + std::to_string(b.ID) + "?back=" + httpd::queryEscape(zurueck);
    zeilen.push_back(std::move(z));
  }

  tmpl::Map sortCols;
  for (const char* col : {"booking_number", "booking_date", "description", "debit", "credit", "amount", "bank"}) {
    const bool aktiv = f.Sort == col;
    const std::string dir = aktiv && f.Dir == "asc" ? "desc" : "asc";
    const std::string icon = !aktiv ? "bi-arrow-down-up text-muted" : f.Dir == "asc" ? "bi-sort-up" : "bi-sort-down";
    sortCols[col] = tmpl::Map{{"URL", "/finance?" + journalQuery(f, col, dir)}, {"Icon", icon}};
  }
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
  d["AccountFilter"] = ersterWert(r, "account_id");
  d["Sort"] = f.Sort;
  d["Dir"] = f.Dir;
  d["SortCols"] = std::move(sortCols);
  d["ZurueckURL"] = zurueck;
  d["ExportURL"] = "/finance/journal/export?" + journalQuery(f, f.Sort, f.Dir);
  d["Pagination"] = paginationVM(res.Page, res.TotalPages, res.Total, basis);
  render(s, w, r, "finance_journal", std::move(d));
}

std::string journalTabelle(const std::vector<finance::Booking>& rows, const finance::ListFilter& f,
                           const std::string& kontoLabel, const std::string& bankName, const std::string& typLabel) {
  odswriter::File x;
  const int fett = x.NewStyle({odswriter::Font{true}});
  auto kopf = [&](const std::string& blatt, const std::string& titel, int64_t& zeile) {
    x.SetCellValue(blatt, "A1", titel);
    x.SetCellStyle(blatt, "A1", "A1", fett);
    zeile = 2;
    x.SetCellValue(blatt, "A" + std::to_string(zeile), "Zeitraum");
    x.SetCellValue(blatt, "B" + std::to_string(zeile++), f.DateFrom + " bis " + f.DateTo);
    auto zusatz = [&](const char* was, const std::string& wert) {
      if (wert.empty()) return;
      x.SetCellValue(blatt, "A" + std::to_string(zeile), was);
      x.SetCellValue(blatt, "B" + std::to_string(zeile++), wert);
    };
    zusatz("Konto", kontoLabel);
    zusatz("Bankkonto", bankName);
    zusatz("Suche", trim(f.Search));
    zusatz("Buchungstyp", typLabel);
    zusatz("Erstellt", uhr::jetztText());
    ++zeile;
  };
  auto spaltenkopf = [&](const std::string& blatt, int64_t zeile, const std::vector<std::string>& namen) {
    for (size_t i = 0; i < namen.size(); ++i) x.SetCellValue(blatt, odswriter::CellName(int64_t(i) + 1, zeile), namen[i]);
    x.SetCellStyle(blatt, odswriter::CellName(1, zeile), odswriter::CellName(int64_t(namen.size()), zeile), fett);
  };
  auto konto = [](const std::string& nr, const std::string& name) { return trim(nr + " " + name); };

  if (f.AccountID <= 0) {
    const std::string blatt = "Journal";
    x.SetSheetName("Sheet1", blatt);
    int64_t z = 0;
    kopf(blatt, "Buchungsjournal – Export", z);
    spaltenkopf(blatt, z++, {"Datum", "Buchungs-Nr.", "Beschreibung", "Soll-Konto", "Haben-Konto", "Betrag",
                             "Referenz", "Bankkonto"});
    double summe = 0;
    for (const auto& b : rows) {
      const std::string n = std::to_string(z);
      x.SetCellValue(blatt, "A" + n, odswriter::Date{b.BookingDate});
      x.SetCellValue(blatt, "B" + n, b.BookingNumber);
      x.SetCellValue(blatt, "C" + n, b.Description);
      x.SetCellValue(blatt, "D" + n, konto(b.DebitNumber, b.DebitName));
      x.SetCellValue(blatt, "E" + n, konto(b.CreditNumber, b.CreditName));
      x.SetCellCurrency(blatt, "F" + n, b.Amount);
      x.SetCellValue(blatt, "G" + n, b.Reference.value_or(""));
      x.SetCellValue(blatt, "H" + n, b.BankName.value_or(""));
      summe += b.Amount;
      ++z;
    }
    x.SetCellValue(blatt, "E" + std::to_string(z), "Summe");
    x.SetCellCurrency(blatt, "F" + std::to_string(z), summe);
    x.SetCellStyle(blatt, "E" + std::to_string(z), "F" + std::to_string(z), fett);
    return x.WriteToBuffer();
  }
  double summen[2] = {0, 0};
  const char* blaetter[2] = {"Soll-Buchungen", "Haben-Buchungen"};
  x.SetSheetName("Sheet1", blaetter[0]);
  x.NewSheet(blaetter[1]);
  for (int seite = 0; seite < 2; ++seite) {
    const std::string blatt = blaetter[seite];
    int64_t z = 0;
    kopf(blatt, blatt + " – " + kontoLabel, z);
    spaltenkopf(blatt, z++, {"Datum", "Buchungs-Nr.", "Beschreibung", "Gegenkonto", "Betrag", "Referenz", "Bankkonto"});
    for (const auto& b : rows) {
      const bool soll = b.DebitAccountID == f.AccountID;
      if ((seite == 0) != soll) continue;
      if (seite == 1 && b.CreditAccountID != f.AccountID) continue;
      const std::string n = std::to_string(z);
      x.SetCellValue(blatt, "A" + n, odswriter::Date{b.BookingDate});
      x.SetCellValue(blatt, "B" + n, b.BookingNumber);
      x.SetCellValue(blatt, "C" + n, b.Description);
      x.SetCellValue(blatt, "D" + n, soll ? konto(b.CreditNumber, b.CreditName) : konto(b.DebitNumber, b.DebitName));
      x.SetCellCurrency(blatt, "E" + n, b.Amount);
      x.SetCellValue(blatt, "F" + n, b.Reference.value_or(""));
      x.SetCellValue(blatt, "G" + n, b.BankName.value_or(""));
      summen[seite] += b.Amount;
      ++z;
    }
    x.SetCellValue(blatt, "D" + std::to_string(z), "Summe");
    x.SetCellCurrency(blatt, "E" + std::to_string(z), summen[seite]);
    x.SetCellStyle(blatt, "D" + std::to_string(z), "E" + std::to_string(z), fett);
  }
  // The totals of both sides and the balance under the credit sheet.
  const std::string blatt = blaetter[1];
  int64_t z = int64_t(rows.size()) + 20;
  for (const auto& [was, wert] : {std::pair<const char*, double>{"Soll-Summe", summen[0]},
                                  {"Haben-Summe", summen[1]},
                                  {"Saldo (Soll − Haben)", summen[0] - summen[1]}}) {
    x.SetCellValue(blatt, "D" + std::to_string(z), was);
    x.SetCellCurrency(blatt, "E" + std::to_string(z), wert);
    ++z;
  }
  return x.WriteToBuffer();
}

void handleFinanceJournalExport(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::ListFilter f = journalFilter(s, r);
  f.Page = 1;
  std::string label, bankName, typLabel;
  if (f.AccountID > 0) {
    try {
      const auto a = finance::AccountRepository(s.DB).Get(f.AccountID);
      label = a.AccountNumber + " – " + a.Name;
    } catch (const db::NoRows&) {
      // An unknown account only drops the label; the filter by its id stays.
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Journal-Export");
    }
  }
  for (const auto& c : finance::BookingRepository::BookingTypeCategories())
    if (c.Key == f.BookingType) typLabel = c.Label;
  std::string datei;
  try {
    if (f.BankAccountID > 0)
      for (const auto& b : finance::BankAccountRepository(s.DB).List())
        if (b.ID == f.BankAccountID) bankName = b.Name;
    const auto rows = finance::BookingRepository(s.DB).ListAll(f);
    datei = journalTabelle(rows, f, label, bankName, typLabel);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Journal-Export");
  }
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  // The name holds only letters, digits, "_" and "." (label sanitised,
  // dates checked), so the quoted form needs no escaping.
  w.header().set("Content-Disposition",
                 "attachment; filename=\"" + journalDateiname(label, f.DateFrom, f.DateTo) + "\"");
  w.header().set("Content-Length", std::to_string(datei.size()));
  w.writeHeader(200);
  w.write(datei);
}

}  // namespace kh::web
