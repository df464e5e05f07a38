// The annual report, the list of totals and balances and the cash book as
// report PDFs under the settings letterhead.
#include <cstdio>

#include "common/log.h"
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "finance/report_pdf.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/berichte.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/buchhaltung/journal.h"
#include "web/dateiname.h"
#include "web/steuer/report_letterhead.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Newest rows of the cash book a PDF holds at most.
constexpr int64_t kKassenbuchPdfZeilen = 20000;

finance::Betriebsbereich pdfBereich(Server& s, httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  return finance::Betriebsbereich{f.Restricted, f.IDs};
}

std::vector<finance::ReportPdfRow> kontoZeilen(const std::vector<finance::AnnualReportRow>& rows) {
  std::vector<finance::ReportPdfRow> out;
  for (const auto& z : rows) out.push_back({z.AccountNumber + " – " + z.Name, fmtde::Money(z.Amount)});
  return out;
}

void pdfSenden(Server& s, httpd::Response& w, const std::string& pdf, const std::string& name) {
  const std::string signiert = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.write(signiert);
}

}  // namespace

void handleFinanceAnnualPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  const JahresZeitraum z = jahresZeitraum(r);
  finance::AnnualReport rep;
  try {
    rep = finance::BookingRepository(s.DB).AnnualReportFor(z.Von, z.Bis, pdfBereich(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Jahresabschluss für PDF laden");
  }
  auto mitSumme = [](std::vector<finance::ReportPdfRow> rows, const std::string& label, double summe) {
    rows.push_back({label, fmtde::Money(summe)});
    return rows;
  };
  std::vector<finance::ReportPdfSection> teile = {
      {"Aktiva", "", "Konto", "Saldo", mitSumme(kontoZeilen(rep.Assets), "Summe Aktiva", rep.AssetsTotal)},
      {"Passiva", "", "Konto", "Saldo", mitSumme(kontoZeilen(rep.Liabilities), "Summe Passiva", rep.LiabilitiesTotal)},
      {"Erlöse (im Zeitraum)", "", "Konto", "Betrag", mitSumme(kontoZeilen(rep.Revenue), "Summe Erlöse", rep.RevenueTotal)},
      {"Aufwendungen (im Zeitraum)", "", "Konto", "Betrag",
       mitSumme(kontoZeilen(rep.Expenses), "Summe Aufwendungen", rep.ExpenseTotal)},
      {"Ergebnis", "", "", "",
       {{"Periodenergebnis (Erlöse - Aufwendungen)", fmtde::Money(rep.PeriodResult)},
        {"Ergebnisvortrag", fmtde::Money(rep.Ergebnisvortrag)},
        {"Bilanzgleichungs-Differenz (sollte 0,00 sein)", fmtde::Money(rep.BalanceDifference)}}},
  };
  std::string pdf;
  try {
    pdf = finance::GenerateSimpleReportPDF("Jahresabschluss " + std::to_string(z.Jahr),
                                           {"Zeitraum: " + fmtde::formatDateDE(z.Von) + " bis " + fmtde::formatDateDE(z.Bis),
                                            "Erstellt am: " + finance::ReportTimestamp()},
                                           teile, reportLetterhead(s, nullptr));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Jahresabschluss-PDF erzeugen");
  }
  pdfSenden(s, w, pdf, "Jahresabschluss_" + std::to_string(z.Jahr) + ".pdf");
}

void handleFinanceBalancesPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string stichtag = datumOder(ersterWert(r, "as_of"), todayISO());
  const bool nurBewegt = !ersterWert(r, "only_movement").empty();
  std::vector<finance::AccountBalance> salden;
  finance::SaldenlistenJahr jahr;
  try {
    finance::BookingRepository repo(s.DB);
    salden = repo.Balances(stichtag, nurBewegt, pdfBereich(s, r));
    jahr = repo.SaldenlistenJahrFuer(stichtag);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kontensalden für PDF laden");
  }
  std::vector<finance::ReportPdfSection> teile;
  for (const auto& [typ, label] : {std::pair{"asset", "Aktivkonten"}, {"liability", "Passivkonten"},
                                   {"equity", "Eigenkapital"}, {"revenue", "Erlöskonten"}, {"expense", "Aufwandskonten"}}) {
    // The columns of the page: the balance brought forward (of the
    // balance-sheet accounts), the debit and credit sums of the year and
    // the balance; a trial balance without its sums proves nothing.
    const bool bestand = std::string(typ) != "revenue" && std::string(typ) != "expense";
    finance::ReportPdfSection t{label, "", "Konto", "Saldo", {}};
    t.Columns = {"Vortrag", "Soll", "Haben", "Saldo"};
    double summe = 0;
    for (const auto& a : salden) {
      if (a.AccountType != typ) continue;
      finance::ReportPdfRow z{a.AccountNumber + " – " + a.Name, fmtde::Money(a.Balance)};
      z.Amounts = {bestand ? fmtde::Money(a.Opening) : "", fmtde::Money(a.Debit), fmtde::Money(a.Credit),
                   fmtde::Money(a.Balance)};
      t.Rows.push_back(std::move(z));
      summe += a.Balance;
    }
    if (t.Rows.empty()) continue;
    const std::string gesamt = fmtde::Money(money::RoundN(summe, 2));
    t.Rows.push_back({std::string("Summe ") + label, gesamt, {"", "", "", gesamt}});
    teile.push_back(std::move(t));
  }
  std::string pdf;
  try {
    const std::string zeitraum = fmtde::formatDateDE(jahr.Von) + " – " + fmtde::formatDateDE(jahr.Bis);
    pdf = finance::GenerateSimpleReportPDF(
        "Summen- und Saldenliste",
        {"Stichtag: " + fmtde::formatDateDE(stichtag),
         (jahr.Angelegt ? "Geschäftsjahr " : "Kalenderjahr ") + jahr.Name + " (" + zeitraum +
             "): Erlös- und Aufwandskonten ab " + fmtde::formatDateDE(jahr.Von) + ", Bestandskonten mit Vortrag",
         "Erstellt am: " + finance::ReportTimestamp()},
        teile, reportLetterhead(s, nullptr));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Summen-und-Salden-PDF erzeugen");
  }
  pdfSenden(s, w, pdf, "Summen-und-Salden_" + stichtag + ".pdf");
}

void handleCashbookPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::CashbookRepository repo(s.DB);
  std::vector<finance::CashAccount> konten;
  try {
    konten = repo.Accounts();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kassenkonten für PDF laden");
  }
  const int64_t id = kassenkontoWahl(konten, formGanzzahl(ersterWert(r, "account_id")));
  std::string label;
  for (const auto& k : konten)
    if (k.ID == id) label = k.AccountNumber + " – " + k.Name;
  finance::CashbookSeite seite;
  if (id != 0) {
    try {
      seite = repo.Seite(id, finance::Anfangsbestand{}, pdfBereich(s, r), kKassenbuchPdfZeilen);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Kassenbuch-Einträge für PDF laden");
    }
  }
  // As the page: date, booking number and text, the amount and the running
  // balance (none before the opening balance's date).
  finance::ReportPdfSection teil{label, "", "Datum – Buchungsnr. – Beschreibung", "", {}, {"Betrag", "Saldo"}};
  for (auto it = seite.Eintraege.rbegin(); it != seite.Eintraege.rend(); ++it)
    teil.Rows.push_back({fmtde::formatDateDE(it->EntryDate) + " – " + it->BookingNumber + " – " + it->Description, "",
                         {(it->IsIncoming ? "+" : "-") + fmtde::Money(it->Amount),
                          it->VorAnfangsbestand ? std::string() : fmtde::Money(it->RunningBalance)}});
  if (!seite.Eintraege.empty())
    teil.Rows.push_back({"Endsaldo", "", {"", fmtde::Money(seite.Eintraege.front().RunningBalance)}});
  std::vector<std::string> intro = {"Konto: " + label, "Erstellt am: " + finance::ReportTimestamp()};
  if (seite.Gesamt > kKassenbuchPdfZeilen)
    intro.push_back("Die neuesten " + std::to_string(kKassenbuchPdfZeilen) + " von " + std::to_string(seite.Gesamt) +
                    " Buchungen; der Saldo gilt für alle.");
  std::string pdf;
  try {
    pdf = finance::GenerateSimpleReportPDF("Kassenbuch", intro, {teil}, reportLetterhead(s, nullptr));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kassenbuch-PDF erzeugen");
  }
  pdfSenden(s, w, pdf, "Kassenbuch.pdf");
}

}  // namespace kh::web
