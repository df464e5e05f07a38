#include "web/faellig.h"
#include "web/buchhaltung/berichte.h"

#include <cmath>
#include <cstdio>

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/geschaeftsjahre.h"
#include "finance/ledger.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/buchhaltung/journal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Rows an account journal or cash book page shows at most.
constexpr int64_t kKontenblattZeilen = 1000;

finance::Betriebsbereich bereichFuer(Server& s, httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  return finance::Betriebsbereich{f.Restricted, f.IDs};
}

tmpl::List jahreWerte(Server& s) {
  tmpl::List out;
  for (const auto& j : finance::BookingRepository(s.DB).FiscalYears())
    out.push_back(tmpl::Map{{"ID", j.ID}, {"Name", j.Name}, {"StartDate", j.StartDate}, {"EndDate", j.EndDate},
                            {"IsClosed", j.IsClosed}});
  return out;
}

}  // namespace

void handleFiscalYears(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string fehler;
  if (r.method == "POST") {
    if (!formularPruefen(s, w, r)) return;
    const auto& f = r.postForm;
    finance::BookingRepository repo(s.DB);
    try {
      if (!ersterWert(f, "create_fy").empty()) {
        if (auto m = laengenFehler(f, "finance_fiscal_years"); !m.empty()) throw Invalid(m);
        repo.CreateFiscalYear(ersterWert(f, "name"), ersterWert(f, "start_date"), ersterWert(f, "end_date"));
        protokollieren(s, r, "create", "fiscal_year", "");
      } else if (!ersterWert(f, "close_fy").empty()) {
        const int64_t id = formGanzzahl(ersterWert(f, "fy_id"));
        const auth::User* u = userFromContext(r);
        repo.CloseFiscalYear(id, u ? u->ID : 0);
        protokollieren(s, r, "close", "fiscal_year", std::to_string(id));
      }
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Geschäftsjahr speichern");
      fehler = anzeigeText(e);
    }
    if (fehler.empty()) return httpd::redirect(w, r, "/finance/fiscal-years", 303);
  }
  tmpl::List jahre;
  try {
    jahre = jahreWerte(s);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Geschäftsjahre laden");
  }
  PageData data{{"FiscalYears", std::move(jahre)}, {"Error", fehler}};
  // A refused new year comes back as typed.
  if (!fehler.empty() && !ersterWert(r.postForm, "create_fy").empty()) {
    data["Neu"] = tmpl::Map{{"Name", ersterWert(r.postForm, "name")},
                            {"StartDate", ersterWert(r.postForm, "start_date")},
                            {"EndDate", ersterWert(r.postForm, "end_date")}};
  } else if (r.method != "POST") {
    // A year the books need soon and that no posting creates by itself is
    // proposed in the form.
    try {
      const auto lage = finance::GeschaeftsjahrLageAm(s.DB, todayISO(), false);
      if (lage.Fehlt) {
        data["Neu"] = tmpl::Map{{"Name", lage.Fehlt->Name},
                                {"StartDate", lage.Fehlt->StartDate},
                                {"EndDate", lage.Fehlt->EndDate}};
        data["Fehlt"] = lage.Fehlt->Name;
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Geschäftsjahre: fehlendes Jahr nicht ermittelt: ") + e.what());
    }
  }
  render(s, w, r, "finance_fiscal_years", std::move(data));
}

JahresZeitraum jahresZeitraum(httpd::Request& r) { return jahresZeitraum(r.query()); }

JahresZeitraum jahresZeitraum(const httpd::Values& werte) {
  JahresZeitraum z;
  auto ersterWert = [&](std::string_view name) { return web::ersterWert(werte, name); };
  const int64_t j = formGanzzahl(ersterWert("year"));
  z.Jahr = j > 0 && j < 10000 ? int(j) : berichtsjahr();
  const int64_t von = formGanzzahl(ersterWert("month_from"));
  const int64_t bis = formGanzzahl(ersterWert("through_month"));
  z.MonatVon = von >= 1 && von <= 12 ? int(von) : 1;
  z.MonatBis = bis >= 1 && bis <= 12 ? int(bis) : berichtsjahrBisMonat(z.Jahr);
  if (z.MonatBis < z.MonatVon) std::swap(z.MonatVon, z.MonatBis);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-01", z.Jahr, z.MonatVon);
  z.Von = buf;
  z.Bis = lastDayOfMonth(z.Jahr, z.MonatBis);
  return z;
}

namespace {

tmpl::List berichtZeilen(const std::vector<finance::AnnualReportRow>& rows) {
  tmpl::List out;
  for (const auto& z : rows) out.push_back(tmpl::Map{{"AccountNumber", z.AccountNumber}, {"Name", z.Name}, {"Amount", z.Amount}});
  return out;
}

}  // namespace

void handleFinanceAnnualReport(Server& s, httpd::Request& r, httpd::Response& w) {
  const JahresZeitraum z = jahresZeitraum(r);
  finance::AnnualReport rep;
  try {
    rep = finance::BookingRepository(s.DB).AnnualReportFor(z.Von, z.Bis, bereichFuer(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Jahresabschluss laden");
  }
  tmpl::List monate;
  for (int64_t m = 1; m <= 12; ++m) monate.push_back(m);
  render(s, w, r, "finance_annual",
         PageData{{"Report", tmpl::Map{{"From", rep.From},
                                       {"To", rep.To},
                                       {"Assets", berichtZeilen(rep.Assets)},
                                       {"Liabilities", berichtZeilen(rep.Liabilities)},
                                       {"Revenue", berichtZeilen(rep.Revenue)},
                                       {"Expenses", berichtZeilen(rep.Expenses)},
                                       {"AssetsTotal", rep.AssetsTotal},
                                       {"LiabilitiesTotal", rep.LiabilitiesTotal},
                                       {"RevenueTotal", rep.RevenueTotal},
                                       {"ExpenseTotal", rep.ExpenseTotal},
                                       {"PeriodResult", rep.PeriodResult},
                                       {"Ergebnisvortrag", rep.Ergebnisvortrag},
                                       {"BalanceDifference", rep.BalanceDifference}}},
                  {"Year", int64_t(z.Jahr)},
                  {"MonthFrom", int64_t(z.MonatVon)},
                  {"ThroughMonth", int64_t(z.MonatBis)},
                  {"Months", std::move(monate)}});
}

void handleFinanceBalances(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string stichtag = datumOder(ersterWert(r, "as_of"), todayISO());
  const bool nurBewegt = !ersterWert(r, "only_movement").empty();
  std::vector<finance::AccountBalance> salden;
  finance::SaldenlistenJahr jahr;
  try {
    finance::BookingRepository repo(s.DB);
    salden = repo.Balances(stichtag, nurBewegt, bereichFuer(s, r));
    jahr = repo.SaldenlistenJahrFuer(stichtag);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kontensalden laden");
  }
  tmpl::List gruppen;
  for (const auto& [typ, label] : {std::pair{"asset", "Aktivkonten"}, {"liability", "Passivkonten"},
                                   {"equity", "Eigenkapital"}, {"revenue", "Erlöskonten"}, {"expense", "Aufwandskonten"}}) {
    tmpl::List konten;
    double summe = 0;
    for (const auto& a : salden) {
      if (a.AccountType != typ) continue;
      konten.push_back(tmpl::Map{{"AccountNumber", a.AccountNumber}, {"Name", a.Name}, {"Opening", a.Opening},
                                 {"Debit", a.Debit}, {"Credit", a.Credit}, {"Balance", a.Balance}});
      summe += a.Balance;
    }
    if (konten.empty()) continue;
    const bool bestand = std::string(typ) != "revenue" && std::string(typ) != "expense";
    gruppen.push_back(
        tmpl::Map{{"Label", label}, {"Accounts", std::move(konten)}, {"Sum", summe}, {"Bestand", bestand}});
  }
  render(s, w, r, "finance_balances",
         PageData{{"Groups", std::move(gruppen)},
                  {"AsOf", stichtag},
                  {"OnlyMovement", nurBewegt},
                  {"Jahr", tmpl::Map{{"Name", jahr.Name}, {"Von", jahr.Von}, {"Bis", jahr.Bis},
                                     {"Angelegt", jahr.Angelegt}}}});
}

namespace {

tmpl::List eintragWerte(const std::vector<finance::CashbookEntry>& entries) {
  tmpl::List out;
  for (const auto& e : entries)
    out.push_back(tmpl::Map{{"BookingID", e.BookingID}, {"EntryDate", e.EntryDate}, {"BookingNumber", e.BookingNumber},
                            {"Description", e.Description}, {"Amount", e.Amount}, {"IsIncoming", e.IsIncoming},
                            {"RunningBalance", e.RunningBalance}, {"VorAnfangsbestand", e.VorAnfangsbestand}});
  return out;
}

}  // namespace

int64_t kassenkontoWahl(const std::vector<finance::CashAccount>& konten, int64_t gewuenscht) {
  if (gewuenscht != 0) return gewuenscht;
  // The till by its kind first; a name is only a hint.
  for (const auto& k : konten)
    if (k.Kasse) return k.ID;
  for (const auto& k : konten)
    if (toLower(k.Name).find("kasse") != std::string::npos) return k.ID;
  return konten.empty() ? 0 : konten.front().ID;
}

void handleCashbook(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::CashbookRepository repo(s.DB);
  std::vector<finance::CashAccount> konten;
  try {
    konten = repo.Accounts();
    const auto fremd = fremdeSachkonten(s, r);
    std::erase_if(konten, [&](const finance::CashAccount& k) { return fremd.count(k.ID) > 0; });
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kassenkonten laden");
  }
  const int64_t id = kassenkontoWahl(konten, formGanzzahl(ersterWert(r, "account_id")));
  finance::CashbookSeite seite;
  if (id != 0) {
    try {
      seite = repo.Seite(id, finance::Anfangsbestand{}, bereichFuer(s, r), kKontenblattZeilen);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Kassenbuch-Einträge laden");
    }
  }
  tmpl::List kw;
  for (const auto& k : konten) kw.push_back(tmpl::Map{{"ID", k.ID}, {"AccountNumber", k.AccountNumber}, {"Name", k.Name}});
  render(s, w, r, "finance_cashbook",
         PageData{{"Accounts", std::move(kw)},
                  {"AccountID", id},
                  {"Entries", eintragWerte(seite.Eintraege)},
                  {"Gekuerzt", seite.Gesamt > kKontenblattZeilen},
                  {"Gesamt", seite.Gesamt}});
}

void handleAccountJournal(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::Account> konten;
  try {
    konten = sachkontenZurWahl(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kontenblatt: Konten laden: ") + e.what());
  }
  // an account kept for another business is refused with the request
  int64_t id = formGanzzahl(ersterWert(r, "account_id"));
  if (id == 0 && !konten.empty()) id = konten.front().ID;
  PageData d;
  finance::CashbookRepository kasse(s.DB);
  finance::Anfangsbestand ab;
  finance::CashbookSeite seite;
  std::string label;
  const std::string suche = trim(ersterWert(r, "search"));
  if (id > 0) {
    try {
      ab = kasse.AnfangsbestandFuer(id);
      // The page shows the newest rows only; sums and running balances
      // cover the whole account, the export holds every row.
      seite = kasse.Seite(id, ab, bereichFuer(s, r), kKontenblattZeilen, suche);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Kontenblatt laden");
    }
    try {
      const auto a = finance::AccountRepository(s.DB).Get(id);
      label = a.AccountNumber + " – " + a.Name;
    } catch (const NotFound&) {
      // An unknown account shows an empty view.
    }
  }
  const int64_t treffer = !suche.empty() && id > 0 ? seite.Gesamt : -1;
  tmpl::List kw;
  for (const auto& a : konten) kw.push_back(tmpl::Map{{"ID", a.ID}, {"AccountNumber", a.AccountNumber}, {"Name", a.Name}});
  d["Gekuerzt"] = seite.Gesamt > kKontenblattZeilen;
  d["Gesamt"] = seite.Gesamt;
  tmpl::List normal = eintragWerte(seite.Eintraege), frueher = eintragWerte(seite.Vorher);
  const double soll = seite.Soll, haben = seite.Haben;
  const int64_t vorher = seite.AnzahlVorher;
  d["Accounts"] = std::move(kw);
  d["AccountID"] = id;
  d["AccountLabel"] = label;
  d["Entries"] = std::move(normal);
  d["EntriesVorher"] = std::move(frueher);
  d["SumDebit"] = money::RoundN(soll, 2);
  d["SumCredit"] = money::RoundN(haben, 2);
  d["Balance"] = money::RoundN(ab.Betrag + soll - haben, 2);
  d["Anfangsbestand"] = tmpl::Map{{"Vorhanden", ab.Vorhanden}, {"BankName", ab.BankName}, {"Betrag", ab.Betrag},
                                  {"BetragAbs", std::abs(ab.Betrag)}, {"Datum", ab.Datum}};
  d["VorAnfangsbestand"] = vorher;
  d["Search"] = suche;
  d["Treffer"] = treffer;
  render(s, w, r, "finance_account_journal", std::move(d));
}

void handleAccountJournalByPath(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id || *id <= 0) return nichtGefunden(w);
  try {
    finance::AccountRepository(s.DB).Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Konto laden");
  }
  httpd::Values q = r.query();
  q["account_id"] = {std::to_string(*id)};
  std::string ziel;
  for (const auto& [k, werte] : q)
    for (const auto& v : werte) ziel += (ziel.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  httpd::redirect(w, r, "/finance/account-journal?" + ziel, 303);
}

}  // namespace kh::web
