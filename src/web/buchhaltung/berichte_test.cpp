#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "common/uhr.h"

#include "finance/report_testhilfe.h"
#include "web/buchhaltung/berichte.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "web/buchhaltung/journal.h"

namespace kh::web::buchhaltungtest {
namespace {

TEST(Jahresabschluss, Zeitraum) {
  struct Fall {
    const char* query;
    int von, bis;
    const char* erster;
    const char* letzter;
  } faelle[] = {{"year=2026&month_from=10&through_month=3", 3, 10, "2026-03-01", "2026-10-31"},
                {"year=2024&month_from=2&through_month=2", 2, 2, "2024-02-01", "2024-02-29"},
                {"year=2026&month_from=13&through_month=0", 1, 12, "2026-01-01", "2026-12-31"},
                {"year=abc", 1, 12, "", ""}};
  for (const auto& f : faelle) {
    auto r = httpd::newRequest("GET", std::string("/finance/reports/annual?") + f.query, "");
    const auto z = jahresZeitraum(*r);
    EXPECT_EQ(z.MonatVon, f.von) << f.query;
    EXPECT_EQ(z.MonatBis, f.bis) << f.query;
    if (*f.erster) EXPECT_EQ(z.Von, f.erster) << f.query;
    if (*f.letzter) EXPECT_EQ(z.Bis, f.letzter) << f.query;
  }
}

// Revenue of 2026 lies in the bank at the end of 2027: the report of 2027
// alone must still balance.
TEST(Jahresabschluss, ZweitesJahrOhneDifferenzUndNurEigeneBetriebe) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 1000, "2026-05-01", "Umsatz 2026");
  u.buchung(u.a, u.aufwand, u.bank, 200, "2026-06-01", "Aufwand 2026");
  u.buchung(u.a, u.bank, u.erloes, 500, "2027-02-01", "Umsatz 2027");
  u.buchung(u.b, u.bank, u.erloes, 70, "2027-03-01", "Umsatz Fremd");
  auto s = u.chef.get("/finance/reports/annual?year=2027&through_month=12");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_FALSE(enthaelt(s.body, "Bilanzgleichung nicht erfüllt")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "1.370,00 €"));  // bank: 1000 − 200 + 500 + 70
  EXPECT_TRUE(enthaelt(s.body, "570,00 €"));
  // The restricted user counts his business only, and it balances too.
  s = u.eigen.get("/finance/reports/annual?year=2027&through_month=12");
  EXPECT_TRUE(enthaelt(s.body, "1.300,00 €"));
  EXPECT_FALSE(enthaelt(s.body, "1.370,00 €"));
  EXPECT_FALSE(enthaelt(s.body, "Bilanzgleichung nicht erfüllt"));
  EXPECT_EQ(u.leser.get("/finance/reports/annual").status, 403);
}

TEST(Saldenliste, SollGleichHabenUndNurBewegteKonten) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 1000, "2026-05-01");
  const int64_t weg = u.buchung(u.a, u.aufwand, u.bank, 50, "2026-05-02");
  finance::BookingRepository(u.db).Cancel(weg, "Fehler", 0);
  u.buchung(u.b, u.porto, u.bank, 5, "2026-05-03");
  const auto salden = finance::BookingRepository(u.db).Balances("2026-12-31", true);
  double soll = 0, haben = 0;
  for (const auto& a : salden) soll += a.Debit, haben += a.Credit;
  EXPECT_NEAR(soll, haben, 0.001);
  auto s = u.chef.get("/finance/reports/balances?as_of=2026-12-31&only_movement=1");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Summe Aktivkonten"));
  EXPECT_TRUE(enthaelt(s.body, "4910"));
  EXPECT_FALSE(enthaelt(s.body, "<td>4940</td>"));
  // A reversed booking and its storno row stay listed, and cancel out.
  EXPECT_TRUE(enthaelt(s.body, "<td>4930</td>"));
  s = u.eigen.get("/finance/reports/balances?as_of=2026-12-31&only_movement=1");
  EXPECT_FALSE(enthaelt(s.body, "<td>4910</td>"));
  // A date that is none falls back to today.
  s = u.chef.get("/finance/reports/balances?as_of=31.12.2026");
  EXPECT_TRUE(enthaelt(s.body, "value=\"" + todayISO() + "\""));
}

// On 2 January the trial balance shows the revenue of the new year only;
// the bank carries last year's balance into the year as its opening
// balance; page and PDF name the fiscal year. The annual report of the new
// year shows the result of the year before as "Ergebnisvortrag".
template <class B>
void neuesJahrAm0201(B& u) {
  u.buchung(u.a, u.bank, u.erloes, 5231, "2026-06-01", "Umsatz 2026");
  u.buchung(u.a, u.bank, u.erloes, 300, "2027-01-02", "Umsatz 2027");
  std::map<std::string, finance::AccountBalance> k;
  for (const auto& a : finance::BookingRepository(u.db).Balances("2027-01-02", true)) k[a.AccountNumber] = a;
  EXPECT_DOUBLE_EQ(k["8400"].Credit, 300);
  EXPECT_DOUBLE_EQ(k["8400"].Balance, 300);
  EXPECT_DOUBLE_EQ(k["8400"].Opening, 0);
  EXPECT_DOUBLE_EQ(k["1200"].Opening, 5231);
  EXPECT_DOUBLE_EQ(k["1200"].Debit, 300);
  EXPECT_DOUBLE_EQ(k["1200"].Balance, 5531);
  auto s = u.chef.get("/finance/reports/balances?as_of=2027-01-02");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Geschäftsjahr 2027, 01.01.2027 – 31.12.2027")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "<td>8400</td><td>Erlöse 19 % USt</td><td class=\"text-end\"></td><td class=\"text-end\">0,00 €</td>"
                               "<td class=\"text-end\">300,00 €</td><td class=\"text-end\">300,00 €</td>"))
      << s.body;
  testutil::TempDir tmp;
  const auto g = finance::testhilfe::pdfLesen(u.chef.get("/finance/reports/balances/pdf?as_of=2027-01-02").body, tmp);
  EXPECT_TRUE(enthaelt(g.text, "Geschäftsjahr 2027 (01.01.2027 – 31.12.2027)")) << g.text;
  // The page's columns: brought forward (balance-sheet accounts only),
  // debit, credit and balance.
  EXPECT_TRUE(std::regex_search(g.text, std::regex("Vortrag +Soll +Haben +Saldo"))) << g.text;
  EXPECT_TRUE(std::regex_search(g.text, std::regex("1200 – Bank +5\\.231,00 € +300,00 € +0,00 € +5\\.531,00 €")))
      << g.text;
  EXPECT_TRUE(std::regex_search(g.text, std::regex("8400 – Erlöse 19 % USt +0,00 € +300,00 € +300,00 €\n"))) << g.text;
  auto j = u.chef.get("/finance/reports/annual?year=2027&through_month=12");
  EXPECT_TRUE(enthaelt(j.body, "Ergebnisvortrag (Ergebnis der Buchungen vor dem 01.01.2027): <span class=\"\">5.231,00 €"))
      << j.body;
  EXPECT_TRUE(enthaelt(j.body, "5.531,00 € = 0,00 € + 300,00 € + 5.231,00 €")) << j.body;
  EXPECT_FALSE(enthaelt(j.body, "bilanzwarnung"));
  const auto jp = finance::testhilfe::pdfLesen(u.chef.get("/finance/reports/annual/pdf?year=2027").body, tmp, "j.pdf");
  EXPECT_TRUE(enthaelt(jp.text, "Ergebnisvortrag")) << jp.text;
  auto r = u.chef.get("/reports/annual?year=2027");
  EXPECT_TRUE(enthaelt(r.body, "<tr id=\"ja-vortrag\"><td>Ergebnisvortrag</td><td class=\"text-end\">5.231,00 €</td></tr>"))
      << r.body;
}

TEST(Saldenliste, NeuesJahrAm0201) {
  Buchhaltung u;
  neuesJahrAm0201(u);
}

TEST(Saldenliste, NeuesJahrAm0201AufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  BuchhaltungMaria u(srv);
  neuesJahrAm0201(u);
}

TEST(Geschaeftsjahre, AnlegenUeberschneidungUndAbschluss) {
  Buchhaltung u;
  auto a = u.chef.postForm("/finance/fiscal-years", formular({{"create_fy", "1"}, {"name", "2028"},
                                                              {"start_date", "2027-12-31"}, {"end_date", "2028-12-31"}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "der Zeitraum überschneidet sich mit dem bestehenden Geschäftsjahr „2027“"));
  a = u.chef.postForm("/finance/fiscal-years", formular({{"create_fy", "1"}, {"name", "2028"},
                                                         {"start_date", "2028-01-01"}, {"end_date", "2028-12-31"}}));
  EXPECT_EQ(a.status, 303);
  const int64_t id = u.db.queryRow("SELECT `id` FROM `fiscal_years` WHERE `name` = '2028'").get<int64_t>(0);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(u.chef.postForm("/finance/fiscal-years", formular({{"close_fy", "1"}, {"fy_id", std::to_string(id)}})).status,
              303);
  EXPECT_EQ(u.db.queryRow("SELECT `is_closed` FROM `fiscal_years` WHERE `id` = ?", {id}).get<int64_t>(0), 1);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'close'").get<int64_t>(0), 2);
  // A hand booking into the closed year is refused.
  a = u.chef.postForm("/finance/bookings/new", formular({{"booking_date", "2028-02-01"}, {"description", "Zu spät"},
                                                          {"debit_account_id", std::to_string(u.aufwand)},
                                                          {"credit_account_id", std::to_string(u.bank)},
                                                          {"amount", "5"}}));
  EXPECT_TRUE(enthaelt(a.body, "das Geschäftsjahr für dieses Datum ist bereits abgeschlossen"));
  EXPECT_EQ(u.chef.post("/finance/fiscal-years", formular({{"close_fy", "1"}, {"fy_id", "1"}})).status, 403);
}

// The first hand booking after the last year creates the next one once it
// has begun; the dashboard says so once. With a gap between the years nothing is created:
// the dashboard warns from the last month on, the form proposes the year
// and a refused booking links to the page.
TEST(Geschaeftsjahre, FolgejahrMitDerErstenBuchungOderWarnung) {
  Buchhaltung u;
  auto hand = [&](const std::string& datum) {
    return u.chef.postForm("/finance/bookings/new", formular({{"booking_date", datum}, {"description", "Neujahr"},
                                                               {"debit_account_id", std::to_string(u.aufwand)},
                                                               {"credit_account_id", std::to_string(u.bank)},
                                                               {"amount", "5"}}));
  };
  // Each time signs in anew: a session does not live for months. Typed on
  // 1 January 2027, a booking dated 5 January 2028 creates nothing: the
  // year that today lies in is the one created by itself.
  {
    uhr::FesteZeit zeit("2027-01-01 08:00:00");
    ASSERT_EQ(u.chef.anmelden("chef").status, 303);
    auto a = hand("2028-01-05");
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(enthaelt(a.body, "das Geschäftsjahr 2028 (01.01.2028–31.12.2028) ist nicht angelegt")) << a.body;
    EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `fiscal_years` WHERE `name` = '2028'").get<int64_t>(0), 0);
  }
  {
    uhr::FesteZeit zeit("2028-01-02 08:00:00");
    ASSERT_EQ(u.chef.anmelden("chef").status, 303);
    EXPECT_EQ(hand("2028-01-02").status, 303);
    EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `fiscal_years` WHERE `name` = '2028'").get<int64_t>(0), 1);
    auto d = u.chef.get("/dashboard");
    EXPECT_TRUE(enthaelt(d.body, "Das Geschäftsjahr 2028 (01.01.2028–31.12.2028) wurde mit der ersten Buchung vom "
                                 "02.01.2028 automatisch angelegt."))
        << d.body;
    EXPECT_FALSE(enthaelt(u.chef.get("/dashboard").body, "gj-angelegt"));
    EXPECT_FALSE(enthaelt(d.body, "gj-warnung"));
  }
  u.db.exec("DELETE FROM `fiscal_years` WHERE `name` = '2026'");
  {
    uhr::FesteZeit zeit("2028-11-30 08:00:00");
    ASSERT_EQ(u.chef.anmelden("chef").status, 303);
    EXPECT_FALSE(enthaelt(u.chef.get("/dashboard").body, "gj-warnung"));
  }
  uhr::FesteZeit zeit("2028-12-01 08:00:00");
  ASSERT_EQ(u.chef.anmelden("chef").status, 303);
  ASSERT_EQ(u.leser.anmelden("leser").status, 303);
  auto d = u.chef.get("/dashboard");
  EXPECT_TRUE(enthaelt(d.body, "Das Geschäftsjahr 2029 (01.01.2029–31.12.2029) ist noch nicht angelegt")) << d.body;
  EXPECT_FALSE(enthaelt(u.leser.get("/dashboard").body, "gj-warnung"));
  auto f = u.chef.get("/finance/fiscal-years");
  EXPECT_TRUE(enthaelt(f.body, "id=\"gj-fehlt\""));
  EXPECT_TRUE(enthaelt(f.body, "name=\"start_date\" value=\"2029-01-01\""));
  EXPECT_TRUE(enthaelt(f.body, "name=\"end_date\" value=\"2029-12-31\""));
  auto a = hand("2029-01-02");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "für dieses Datum existiert kein Geschäftsjahr – das Geschäftsjahr 2029 "
                               "(01.01.2029–31.12.2029) ist nicht angelegt; bitte unter <a href=\"/finance/fiscal-years\" "
                               "class=\"alert-link\">Buchhaltung › Geschäftsjahre</a> anlegen"))
      << a.body;
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `fiscal_years` WHERE `name` = '2029'").get<int64_t>(0), 0);
}

TEST(Kassenbuch, LaufenderSaldoUndAnfangsbestand) {
  Buchhaltung u;
  u.buchung(u.a, u.kasse, u.erloes, 100, "2026-04-01", "Bareinnahme");
  u.buchung(u.a, u.aufwand, u.kasse, 30, "2026-04-02", "Barausgabe");
  auto s = u.chef.get("/finance/cashbook");
  ASSERT_EQ(s.status, 200);
  const auto aus = s.body.find("Barausgabe"), ein = s.body.find("Bareinnahme");
  ASSERT_NE(aus, std::string::npos);
  EXPECT_LT(aus, ein);
  EXPECT_TRUE(enthaelt(s.body.substr(aus, ein - aus), "70,00 €"));
  EXPECT_TRUE(enthaelt(s.body.substr(ein), "100,00 €"));

  // Bank with an opening balance of −200 on 1 April: an earlier booking is
  // covered by it.
  u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`, `opening_balance`, "
            "`opening_balance_date`) VALUES ('Hausbank', 'DE89370400440532013000', 'Ich', ?, -200, '2026-04-01')",
            {u.bank});
  u.buchung(u.a, u.aufwand, u.bank, 10, "2026-03-01", "Vor dem Saldo");
  u.buchung(u.a, u.bank, u.erloes, 50, "2026-04-05", "Zahlungseingang");
  s = u.chef.get("/finance/account-journal?account_id=" + std::to_string(u.bank));
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "1 Buchung liegt vor dem Saldo-Datum 01.04.2026."));
  const auto eb = s.body.find("id=\"anfangsbestand-zeile\"");
  ASSERT_NE(eb, std::string::npos);
  EXPECT_TRUE(enthaelt(s.body.substr(eb, 400), "<td class=\"text-end\"></td><td class=\"text-end\">200,00 €</td><td class=\"text-end\">-200,00 €</td>"))
      << s.body.substr(eb, 400);
  EXPECT_TRUE(enthaelt(s.body, "id=\"kontenblatt-saldo\">-150,00 €"));
  s = u.chef.get("/finance/account-journal?account_id=" + std::to_string(u.bank) + "&search=Zahlungseingang");
  EXPECT_TRUE(enthaelt(s.body, "1 Buchung(en) zu „Zahlungseingang“"));
  EXPECT_FALSE(enthaelt(s.body, "Vor dem Saldo</td>"));

  auto a = u.chef.get("/finance/accounts/" + std::to_string(u.bank) + "/journal?search=x%20y");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/finance/account-journal?account_id=" + std::to_string(u.bank) + "&search=x+y");
  EXPECT_EQ(u.chef.get("/finance/accounts/0/journal").status, 404);

  // An opening balance that cannot be read is an error, not a balance of 0
  // that would shift every running balance.
  u.db.exec("ALTER TABLE `bank_accounts` RENAME TO `bank_accounts_weg`");
  s = u.chef.get("/finance/account-journal?account_id=" + std::to_string(u.bank));
  u.db.exec("ALTER TABLE `bank_accounts_weg` RENAME TO `bank_accounts`");
  EXPECT_EQ(s.status, 500);
  EXPECT_TRUE(enthaelt(s.body, "Kontenblatt laden")) << s.body;
  EXPECT_FALSE(enthaelt(s.body, "kontenblatt-saldo"));
}

}  // namespace
}  // namespace kh::web::buchhaltungtest

namespace kh::web::buchhaltungtest {
namespace {

// The three report PDFs read by qpdf, pdfinfo and pdftotext: titles, sums,
// page numbers, file names, and only the user's businesses.
TEST(BerichtePdf, JahresabschlussSaldenKassenbuch) {
  Buchhaltung u;
  u.buchung(u.a, u.bank, u.erloes, 1000, "2026-05-01", "Umsatz");
  u.buchung(u.a, u.aufwand, u.bank, 200, "2026-06-01", "Aufwand");
  u.buchung(u.b, u.bank, u.erloes, 70, "2026-07-01", "Umsatz Fremd");
  u.buchung(u.a, u.kasse, u.erloes, 100, "2026-03-01", "Bareinnahme");
  u.buchung(u.a, u.porto, u.kasse, 30, "2026-03-02", "Briefmarken");
  // Bought in cash with input VAT: the tax row is named for what it is.
  finance::CreateInput bar;
  bar.BookingDate = "2026-03-03";
  bar.Description = "Druckerpatronen";
  bar.DebitAccountID = u.aufwand;
  bar.CreditAccountID = u.kasse;
  bar.Amount = 23.80;
  bar.EnableVat = true;
  bar.VatRate = 19;
  bar.BetriebID = u.a;
  finance::BookingRepository(u.db).Create(bar);
  testutil::TempDir tmp;
  struct Fall {
    std::string pfad, name;
    std::vector<std::string> texte;
  } faelle[] = {
      {"/finance/reports/annual/pdf?year=2026", "Jahresabschluss_2026.pdf",
       {"Jahresabschluss 2026", "Zeitraum: 01.01.2026 bis 31.12.2026", "Summe Aktiva", "Summe Erlöse", "1.170,00 €",
        "Periodenergebnis (Erlöse - Aufwendungen)", "920,00 €", "Seite 1 von"}},
      {"/finance/reports/balances/pdf?as_of=2026-12-31", "Summen-und-Salden_2026-12-31.pdf",
       {"Summen- und Saldenliste", "Stichtag: 31.12.2026", "Summe Aktivkonten", "1200 – Bank", "870,00 €"}},
      {"/finance/cashbook/pdf", "Kassenbuch.pdf",
       // As the page: the booking numbers and the running balance.
       {"Kassenbuch", "01.03.2026 – BU-2026-", "– Bareinnahme", "+100,00 €", "-30,00 €", "Druckerpatronen (Vorsteuer)",
        "-3,80 €", "Betrag", "Saldo", "70,00 €", "Endsaldo", "46,20 €"}},
  };
  for (const auto& f : faelle) {
    auto a = u.chef.get(f.pfad);
    ASSERT_EQ(a.status, 200) << f.pfad << a.body;
    EXPECT_EQ(a.header.get("Content-Type"), "application/pdf");
    EXPECT_TRUE(enthaelt(a.header.get("Content-Disposition"), f.name)) << a.header.get("Content-Disposition");
    const auto g = finance::testhilfe::pdfLesen(a.body, tmp, "b.pdf");
    EXPECT_FALSE(g.quer);
    for (const auto& t : f.texte) EXPECT_TRUE(enthaelt(g.text, t)) << f.pfad << ": " << t << "\n" << g.text;
  }
  // The restricted user's annual report holds his business only.
  const auto eigen = finance::testhilfe::pdfLesen(u.eigen.get("/finance/reports/annual/pdf?year=2026").body, tmp, "e.pdf");
  EXPECT_TRUE(enthaelt(eigen.text, "850,00 €")) << eigen.text;
  EXPECT_FALSE(enthaelt(eigen.text, "1.170,00 €")) << eigen.text;
  EXPECT_EQ(u.leser.get("/finance/reports/annual/pdf?year=2026").status, 403);
  // A date that is none never reaches the file name.
  auto boese = u.chef.get("/finance/reports/balances/pdf?as_of=2026-12-31%0d%0aX:1");
  EXPECT_FALSE(enthaelt(boese.header.get("Content-Disposition"), "X:1"));
}

}  // namespace
}  // namespace kh::web::buchhaltungtest
