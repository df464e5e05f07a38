// The tax report pages through the real router: period and business
// selection, tax groups, paging, the VAT return page with its saving and
// downloads, the recapitulative statement and the EÜR detail pages.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "common/uhr.h"
#include "vat/vat.h"
#include "web/belege/beleg_testbasis.h"
#include "web/anfrage.h"
#include "web/steuer/euer_detail.h"
#include "web/steuer/paginierung.h"
#include "web/steuer/steuer.h"
#include "web/steuer/steuergruppen.h"
#include "web/steuer/vat_return_selection.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;

// Noon of 18 March 2026 in Berlin: the month due is February, the quarter
// due the fourth of 2025 (the last that have ended).
struct Uhrzeit {
  // The string is UTC. Berlin is one hour ahead on this day, since summer time starts only on 29
  // March, so 11:00 here is noon there.
  uhr::FesteZeit t{"2026-03-18 11:00:00"};
};

// ---- period ---------------------------------------------------------------

TEST(VatPeriode, Normalisierung) {
  // Has to stand before the first resolve call: the rows with a year, month or quarter of 0 are
  // filled from the clock.
  Uhrzeit uz;
  // y, m, q and mode go in; the fields with e in front and the two dates must come out. A quarter
  // or year period comes back with month 0. A month period chosen without a mode word keeps a
  // quarter that was passed along: {2026, 5, 2, ""} gives month 5 and still quarter 2.
  struct Fall {
    int y, m, q;
    const char* mode;
    int ey, em, eq;
    const char* emode;
    const char* von;
    const char* bis;
  };
  // A missing part is filled on its own and a given year stays: {2025, 0, 0, ""} becomes February
  // 2025, and {2026, 0, 0, "quarter"} the fourth quarter of 2026, although that quarter still lies
  // ahead. Without a year the due quarter brings its own, so the impossible quarter 7 ends in the
  // fourth of 2025. The year mode differs: it takes the current year, 2026, and not the last one
  // that has ended.
  const Fall faelle[] = {
      {0, 0, 0, "", 2026, 2, 0, "month", "2026-02-01", "2026-02-28"},
      {2025, 0, 3, "quarter", 2025, 0, 3, "quarter", "2025-07-01", "2025-09-30"},
      {0, 0, 0, "year", 2026, 0, 0, "year", "2026-01-01", "2026-12-31"},
      {0, 0, 0, "annual", 2026, 0, 0, "year", "2026-01-01", "2026-12-31"},
      {2025, 0, 0, "", 2025, 2, 0, "month", "2025-02-01", "2025-02-28"},
      {0, 0, 7, "quarter", 2025, 0, 4, "quarter", "2025-10-01", "2025-12-31"},
      {2026, 0, 0, "quarter", 2026, 0, 4, "quarter", "2026-10-01", "2026-12-31"},
      {0, 12, 0, "month", 2026, 12, 0, "month", "2026-12-01", "2026-12-31"},
      {2026, 5, 2, "quarter", 2026, 0, 2, "quarter", "2026-04-01", "2026-06-30"},
      {2026, 5, 2, "", 2026, 5, 2, "month", "2026-05-01", "2026-05-31"},
      {2026, 13, 0, "month", 2026, 2, 0, "month", "2026-02-01", "2026-02-28"},
      // a month beyond 12 without a mode word gives no valid day: corrected
      {2026, 13, 0, "", 2026, 2, 0, "month", "2026-02-01", "2026-02-28"},
  };
  for (const auto& f : faelle) {
    const vatPeriod p = resolveVatPeriodFromValues(f.y, f.m, f.q, f.mode);
    SCOPED_TRACE(std::to_string(f.y) + "/" + std::to_string(f.m) + "/" + std::to_string(f.q) + "/" + f.mode);
    EXPECT_EQ(p.Year, f.ey);
    EXPECT_EQ(p.Month, f.em);
    EXPECT_EQ(p.Quarter, f.eq);
    EXPECT_EQ(p.Mode, f.emode);
    EXPECT_EQ(p.From, f.von);
    EXPECT_EQ(p.To, f.bis);
  }
  // Covers a leap year, December, and a month beyond 12. The last counts on into the next year:
  // month 13 of 2026 is January 2027, so a wrong month yields a real date instead of an error.
  EXPECT_EQ(lastDayOfMonth(2024, 2), "2024-02-29");
  EXPECT_EQ(lastDayOfMonth(2026, 12), "2026-12-31");
  EXPECT_EQ(lastDayOfMonth(2026, 13), "2027-01-31");
  const std::tuple<int, int, int, const char*, const char*> texte[] = {
      {3, 0, 0, "März 2026", "2026-03"}, {0, 2, 0, "2026 / Q2", "2026-Q2"}, {0, 0, 0, "2026", "2026"}};
  for (const auto& [m, q, _, label, datei] : texte) {
    // Mode and dates stay empty, so label and file suffix have to come from Month and Quarter
    // alone: 3 and 0 is a month, 0 and 2 a quarter, 0 and 0 the whole year.
    vatPeriod p{2026, m, q, "", "", ""};
    EXPECT_EQ(vatPeriodLabel(p), label);
    EXPECT_EQ(vatPeriodFile(p), datei);
  }
}

// Half past midnight in Berlin is still the evening before in UTC: the
// period due "now" is the one of Berlin's day; on 1 January it is December
// and the fourth quarter of the year before.
TEST(VatPeriode, JetztIstDerGeschaeftstag) {
  struct Fall {
    const char* utc;
    const char* mode;
    const char* von;
    const char* bis;
  } faelle[] = {
      {"2026-03-31 22:30:00", "", "2026-03-01", "2026-03-31"},         // 00:30 summer time
      {"2026-03-31 22:30:00", "quarter", "2026-01-01", "2026-03-31"},  // the quarter just ended
      {"2026-03-31 21:30:00", "", "2026-02-01", "2026-02-28"},         // 23:30 in Berlin
      {"2026-12-31 23:30:00", "", "2026-12-01", "2026-12-31"},         // 00:30 on 1 January
      {"2026-12-31 23:30:00", "quarter", "2026-10-01", "2026-12-31"},
      {"2025-12-31 23:30:00", "year", "2026-01-01", "2026-12-31"},     // 00:30 winter time
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.utc) + " " + f.mode);
    // Made anew for each row and before the resolve call, so that no row sees the clock of
    // another.
    uhr::FesteZeit zeit(f.utc);
    // All three numbers are 0, so the period comes from the clock alone. At 22:30 UTC on 31 March
    // Berlin, two hours ahead, is already on 1 April and March is due; at 21:30 UTC it is still 31
    // March there and February is due.
    const vatPeriod p = resolveVatPeriodFromValues(0, 0, 0, f.mode);
    EXPECT_EQ(p.From, f.von);
    EXPECT_EQ(p.To, f.bis);
  }
}

// ---- tax groups -----------------------------------------------------------

betriebe::Betrieb steuerBetrieb(int64_t id, const std::string& name, std::optional<std::string> st,
                                std::optional<std::string> ust) {
  // Both numbers are optional: nullopt stands for a column without a value, while a string of
  // blanks is a value that holds nothing. The list below uses both, and both must count as
  // missing.
  betriebe::Betrieb b;
  b.ID = id;
  b.Name = name;
  b.TaxNumber = std::move(st);
  b.VatID = std::move(ust);
  return b;
}

// Businesses form a group when both numbers agree once normalised. Beta, Alpha and Theta all
// reduce to 1234567890 and DE123456789. Gamma and Delta share the tax number 99/1 but not the VAT
// id, so each stays single.
TEST(SteuerGruppen, GruppenUndEinzelne) {
  // Slashes and blanks are dropped and letters raised to capitals; without this the three
  // spellings in the list would make three different keys.
  EXPECT_EQ(steuerKennung("12/345/67890"), "1234567890");
  EXPECT_EQ(steuerKennung("de 123 456 789"), "DE123456789");
  const std::vector<betriebe::Betrieb> liste = {
      steuerBetrieb(9, "Alpha", "1234567890", "de 123456789"),
      steuerBetrieb(4, "Beta", "12/345/67890", "DE123456789"),
      steuerBetrieb(5, "Gamma", "99/1", "DE999"),
      steuerBetrieb(6, "Delta", "99/1", "DE998"),
      steuerBetrieb(3, "Epsilon", "11/1", "   "),
      steuerBetrieb(2, "Zeta", std::nullopt, "DE1"),
      steuerBetrieb(1, "Eta", std::nullopt, std::nullopt),
      steuerBetrieb(8, "Theta", "12 345 67890", "DE 123 456 789"),
  };
  auto [gruppen, einzeln] = steuerGruppen(liste);
  ASSERT_EQ(gruppen.size(), 1u);
  // The group is named after its smallest id, 4 out of 9, 4 and 8, whatever the order of the list.
  // Its members run by id as well (4 Beta, 8 Theta, 9 Alpha), and the numbers shown are Beta's in
  // their own spelling, not the normalised ones.
  EXPECT_EQ(gruppen[0].Param, "gruppe-4");
  EXPECT_EQ(gruppen[0].Steuernummer, "12/345/67890");
  EXPECT_EQ(gruppen[0].UStIdNr, "DE123456789");
  EXPECT_EQ(gruppen[0].Namen(), "Beta, Theta, Alpha");
  std::vector<std::pair<int64_t, std::string>> e;
  for (const auto& g : einzeln) {
    // A single business has no group parameter, which tells it apart from a real group of the same
    // type.
    EXPECT_TRUE(g.Param.empty());
    e.push_back({g.Betriebe.front().ID, g.Hinweis});
  }
  // The singles come out by id, although the list names them as 5, 6, 3, 2, 1. The hint gives the
  // reason each has no group; id 3, whose VAT id is only blanks, is told that it has none.
  const std::vector<std::pair<int64_t, std::string>> erwartet = {
      {1, "weder Steuernummer noch USt-IdNr. hinterlegt"},
      {2, "keine Steuernummer hinterlegt"},
      {3, "keine USt-IdNr. hinterlegt"},
      {5, "keine weiteren Betriebe mit derselben Steuernummer und USt-IdNr."},
      {6, "keine weiteren Betriebe mit derselben Steuernummer und USt-IdNr."}};
  EXPECT_EQ(e, erwartet);
  EXPECT_TRUE(steuerGruppeAusParam(liste, "gruppe-4"));
  // Only the group's own name resolves. gruppe-9 names a member that is not the smallest id, and
  // gruppe-5 a business without a group; a bare id and "all" are no group names, and a missing or
  // non-numeric id gives no group either.
  for (const char* v : {"gruppe-9", "gruppe-x", "gruppe-", "4", "all", "gruppe-5"})
    EXPECT_FALSE(steuerGruppeAusParam(liste, v)) << v;
}

// ---- paging ---------------------------------------------------------------

TEST(Paginierung, SeitenUndFenster) {
  std::vector<int> zeilen(250);
  // Each row holds its position counted from 1, so the first value of a page tells where the cut
  // began: 201 means index 200.
  for (int i = 0; i < 250; ++i) zeilen[i] = i + 1;
  struct Fall {
    const char* seite;
    int64_t page, erste, anzahl;
    std::vector<int64_t> fenster;
  };
  // 250 rows at 100 a page make (250 + 99) / 100 = 3 pages. Page 9 is clamped to 3, whose cut runs
  // from 200 to min(250, 300) = 250: 50 rows starting with 201. -2 and x, which reads as 0, are
  // both clamped up to page 1.
  const Fall faelle[] = {{"3", 3, 201, 50, {1, 2, 3}},
                         {"9", 3, 201, 50, {1, 2, 3}},
                         {"-2", 1, 1, 100, {1, 2, 3}},
                         {"x", 1, 1, 100, {1, 2, 3}}};
  for (const auto& f : faelle) {
    auto [seite, p] = paginateEuer(zeilen, formGanzzahl(f.seite), 100, "/x?a=1&", "ipage");
    SCOPED_TRACE(f.seite);
    EXPECT_EQ(p.Page, f.page);
    EXPECT_EQ(p.TotalPages, 3);
    EXPECT_EQ(p.Total, 250);
    // Has to be an ASSERT: front() on the next line is undefined for an empty vector.
    ASSERT_EQ(int64_t(seite.size()), f.anzahl);
    EXPECT_EQ(seite.front(), f.erste);
    EXPECT_EQ(p.Window, f.fenster);
  }
  // An empty list still has one page: (0 + 49) / 50 is 0 and max raises it to 1. The cut from 0 to
  // 0 gives no rows, and the pager has a page to show.
  auto [leer, p0] = paginateEuer(std::vector<int>{}, 1, 50, "", "opage");
  EXPECT_TRUE(leer.empty());
  EXPECT_EQ(p0.TotalPages, 1);
  EXPECT_EQ(p0.Window, std::vector<int64_t>{1});
  // 200 rows at 10 a page make 20 pages, so page 10 has its three neighbours on both sides. In the
  // cases above the window was cut off at the first and last page.
  auto [mitte, p10] = paginateEuer(std::vector<int>(200), 10, 10, "", "bpage");
  EXPECT_EQ(p10.Window, (std::vector<int64_t>{7, 8, 9, 10, 11, 12, 13}));
}

// ---- CSV writer -----------------------------------------------------------

TEST(UstvaCsv, ZeilenUndBetraege) {
  // No thousands separator here, unlike the pages, which write 1.200,00.
  EXPECT_EQ(csvNum(1234.5), "1234,50");
  EXPECT_EQ(csvNum(-3), "-3,00");
  EXPECT_EQ(csvNum(-120.5), "-120,50");
  // The backslash only forces the quotes around its field and stays single; the inner quotation
  // marks are doubled.
  EXPECT_EQ(ustvaCsvZeile({"KZ", "a b", "x;y", "sag \"ja\"", "c\\d"}),
            "KZ;\"a b\";\"x;y\";\"sag \"\"ja\"\"\";\"c\\d\"\n");
  // A row without fields is still a line and keeps its LF, so it can serve as an empty line.
  EXPECT_EQ(ustvaCsvZeile({}), "\n");
}

// ---- pages ----------------------------------------------------------------

struct SteuerSeiten : ::testing::Test, testbasis::BelegBasis {
  // Members come to life after the base classes and before the constructor's body: BelegBasis is
  // set up before this clock stands, the invoice below after it.
  Uhrzeit uz;
  int64_t rechnung = 0;
  SteuerSeiten() {
    // The figures expected further down rest on this March invoice: 1.200,00 at 19 % gives 228,00
    // tax and 49,00 at 7 % gives 3,43, together 231,43.
    rechnung = beleg("invoice", "RE-2026-0001", true);
  }
  int64_t ustvaZeilen() { return zahl("SELECT COUNT(*) FROM `vat_returns`"); }
  std::string cookie(const Antwort& a, const std::string& name) {
    // Gives back the whole header line with its attributes, so a test can check the path as well
    // as the value. The equals sign in the prefix keeps a longer cookie name with the same
    // beginning from matching. A cookie that was not set gives an empty string, on which the
    // checks then fail.
    for (const auto& l : a.header.values("Set-Cookie"))
      if (l.rfind(name + "=", 0) == 0) return l;
    return "";
  }
};

// The cookie holds the period as year:month:quarter:mode, and it is written even when the user has
// chosen nothing. The first comparison stops after 54 characters, just before the cookie's
// lifetime.
TEST_F(SteuerSeiten, SeiteMerktZeitraumImCookie) {
  auto s = chef.get("/finance/vat-return");
  ASSERT_EQ(s.status, 200) << s.body;
  // Without a choice the page opens on the month due, the last that has ended.
  EXPECT_EQ(cookie(s, kVatPeriodCookie).substr(0, 54),
            "betriebe_vat_return_period=2026:2:0:month; Path=/; Max");
  EXPECT_TRUE(enthaelt(s.body, "Februar 2026 – Tischlerei Holzwurm"));
  s = chef.get("/finance/vat-return?year=2026&month=3");
  EXPECT_TRUE(enthaelt(s.body, "März 2026 – Tischlerei Holzwurm"));
  EXPECT_TRUE(enthaelt(s.body, "1.200,00"));
  EXPECT_TRUE(enthaelt(s.body, "Die Kennzahlen folgen dem Vordruck 2026.</span>"));
  // A period of another year says which form its figures follow.
  s = chef.get("/finance/vat-return?year=2027&month=1");
  EXPECT_TRUE(enthaelt(s.body, "Die Kennzahlen folgen dem Vordruck 2026. Der Zeitraum gehört zum Vordruck 2027"))
      << s.body;
  // The request before has left January 2027 in the cookie; it is cleared, so that the value set
  // by hand next is the only source of the period.
  chef.cookies.erase(kVatPeriodCookie);

  // Month 0 marks a period that is no month, in the same form as the page writes it. The next
  // request has no period in its query, so the third quarter, from 01.07.2025, can only come from
  // here.
  chef.cookies[kVatPeriodCookie] = "2025:0:3:quarter";
  s = chef.get("/finance/vat-return");
  EXPECT_TRUE(enthaelt(cookie(s, kVatPeriodCookie), "=2025:0:3:quarter;"));
  EXPECT_TRUE(enthaelt(s.body, "2025 / Q3"));
  EXPECT_TRUE(enthaelt(s.body, "01.07.2025"));

  // Any period key in the query wins over the cookie.
  s = chef.get("/finance/vat-return?year=2026&month=5&quarter=2&period=quarter");
  // Month 5 of the query is gone: with period=quarter the normalised period carries month 0, the
  // rule of the {2026, 5, 2, "quarter"} row above. The cookie stores the normalised period and not
  // the raw query.
  EXPECT_TRUE(enthaelt(cookie(s, kVatPeriodCookie), "=2026:0:2:quarter;"));
}

// On 1 January the VAT return, the DATEV form and the payroll open on one
// period, the one due: December of the year before.
TEST_F(SteuerSeiten, AmNeujahrDerselbeFaelligeZeitraum) {
  // Berlin is already in 2027 at this moment, so a page that took the year from today and the
  // month from the due period would show December 2027.
  uhr::FesteZeit neujahr("2026-12-31 23:30:00");  // 00:30 in Berlin
  // Signs in again under the new clock; the rest only makes sense when the login answers with its
  // redirect.
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  auto v = chef.get("/finance/vat-return");
  EXPECT_TRUE(enthaelt(v.body, "Dezember 2026 – Tischlerei Holzwurm")) << v.body;
  auto d = chef.get("/finance/datev-export");
  EXPECT_TRUE(enthaelt(d.body, "name=\"from\" value=\"2026-12-01\""));
  EXPECT_TRUE(enthaelt(d.body, "name=\"to\" value=\"2026-12-31\""));
  auto l = chef.get("/projects/lohn?betrieb=" + std::to_string(a));
  ASSERT_EQ(l.status, 200) << l.body;
  EXPECT_TRUE(enthaelt(l.body, "<small class=\"text-muted\" id=\"lohn-monat\">Dezember 2026</small>")) << l.body;
}

// The figures' links lead to their detail lists of the same period.
TEST_F(SteuerSeiten, KennzahlVerweistAufIhreEinzelposten) {
  auto s = chef.get("/finance/vat-return?year=2026&month=3&period=month");
  ASSERT_EQ(s.status, 200) << s.body;
  const std::string anfang = "href=\"/finance/vat-return/detail?";
  size_t a = s.body.find(anfang);
  ASSERT_NE(a, std::string::npos) << s.body;
  // Skips the six characters up to and including the opening quote, so that a stands on the
  // leading slash. The link then runs to the closing quote.
  a += 6;
  std::string ziel = s.body.substr(a, s.body.find('"', a) - a);
  // The link stands HTML-escaped in the page. Each escaped ampersand, five characters long, is
  // turned back into one; requested as it stands, the server would see wrong parameter names after
  // the first.
  for (size_t p; (p = ziel.find("&amp;")) != std::string::npos;) ziel.replace(p, 5, "&");
  EXPECT_TRUE(enthaelt(ziel, "&bucket=std&year=2026&month=3&quarter=0")) << ziel;
  auto d = chef.get(ziel);
  ASSERT_EQ(d.status, 200) << ziel;
  EXPECT_TRUE(enthaelt(d.body, "RE-2026-0001")) << ziel;
}

// Soll, January filed at 1.500,00 / 285,00; on 20 April the business
// switches to Ist on its form, from that day on: a day inside the filed
// month is refused, January keeps its filed figures and asks for no
// correction, February stays taxed on issue, and the invoice taxed in
// January is not taxed again when paid in May. A booking of January made
// after the filing is named as the cause of the difference.
TEST_F(SteuerSeiten, WechselDerBesteuerungsartLaesstGemeldeteMonate) {
  buchhaltung();
  // The invoices go through the document repository, so that finalising and paying them makes
  // postings. The last part of this test depends on when those postings were made.
  auto repo = betriebe::NeuesDocumentRepository(db, dir.file("uploads"));
  // Makes and finalises an invoice with a single 19 % line and returns its id. Within this test it
  // hides the fixture's member of the same name. A net amount of 1000 comes to 1190 gross, the sum
  // that is paid in May.
  auto rechnung = [&](const std::string& datum, double netto) {
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = datum;
    in.TaxRate = 19;
    in.Items.push_back(testbasis::belegPosten("Leistung", 1, netto, 19));
    const int64_t id = repo.createTyped(a, "invoice", in);
    repo.Finalize(id, chefID);
    return id;
  };
  const int64_t kasse = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1000'");
  const int64_t re1 = rechnung("2026-01-15", 1000);
  const int64_t re2 = rechnung("2026-01-18", 500);
  // 595 is 500 plus 19 %: this invoice is issued and paid in full within January, so it falls into
  // that month by either way of taxation. re1 stays open until May and is the one that could be
  // taxed twice.
  repo.RecordPayment(re2, "2026-01-20", 595, kasse, chefID);
  // Never paid in this test. Its 2000 net give the 380.00 tax expected for February below, which
  // would be 0 if February were taxed on payment.
  rechnung("2026-02-10", 2000);
  const std::string b = std::to_string(a);
  const std::string januar = "/finance/vat-return?betrieb=" + b + "&year=2026&month=1&period=month";
  // Files January while the clock still stands on 18 March, with 1000 + 500 net and 285,00 tax. It
  // has to happen before the change, since the filed month is what limits the dates the form
  // accepts.
  chef.postForm("/finance/vat-return/save", "betrieb_id=" + b + "&year=2026&month=1&quarter=0&status=submitted");

  uhr::FesteZeit april("2026-04-20 10:00:00");
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  const std::string formular = "/betriebe/" + b + "/edit";
  // the form as it is posted: its master fields and accounts with the change
  std::string stamm = "name=Tischlerei+Holzwurm&tax_scheme=standard&is_active=1&_tab=tab-steuer";
  // The account ids are read back from the business's own row, so that posting the form changes
  // the way of taxation and leaves the accounts as they are.
  for (const char* spalte : {"receivable", "revenue", "output_vat", "input_vat", "expense", "payable"})
    stamm += std::string("&") + spalte + "_account_id=" +
             wert(std::string("SELECT `main_db_") + spalte + "_account_id` FROM `betriebe` WHERE `id` = ?", {a});
  // 31 January is the last day that must still be refused. The first one allowed is 1 February,
  // which the form later offers as its min.
  auto f = chef.postForm(formular, stamm + "&taxation_type=ist&tax_valid_from=2026-01-31");
  EXPECT_EQ(f.status, 422);
  EXPECT_TRUE(enthaelt(f.body, "„gültig ab“: Die Voranmeldungen bis 31.01.2026 sind abgeschlossen oder übermittelt"))
      << f.body;
  // The refused form must not have stored a part of itself: the business is still on soll.
  EXPECT_EQ(wert("SELECT `taxation_type` FROM `betriebe` WHERE `id` = ?", {a}), "soll");
  f = chef.postForm(formular, stamm + "&taxation_type=ist&tax_valid_from=2026-04-20");
  ASSERT_EQ(f.status, 303) << f.body;
  auto seite = chef.get(formular + "?tab=tab-steuer");
  EXPECT_TRUE(enthaelt(seite.body, "ab 20.04.2026 Regelbesteuerung, Istversteuerung")) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "min=\"2026-02-01\""));
  // Paid after the change to Ist, but for an invoice already taxed on issue in January. Taxed
  // again by payment, it would bring 190.00 into May; the calculation below expects 0.
  repo.RecordPayment(re1, "2026-05-10", 1190, kasse, chefID);

  auto s = chef.get(januar);
  ASSERT_EQ(s.status, 200);
  // Recalculated after the change, January still comes to the filed 1.500,00 and 285,00, so the
  // page says unchanged and asks for no correction.
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-unveraendert\"")) << s.body;
  EXPECT_FALSE(enthaelt(s.body, "berichtigte Voranmeldung"));
  EXPECT_TRUE(enthaelt(s.body, "1.500,00")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "285,00"));
  vat::Repository ustva(db);
  // Compared in whole cents: llround removes the binary remainder of the double, so 2000 at 19 %
  // is exactly 38000.
  EXPECT_EQ(std::llround(ustva.Calculate(a, "2026-02-01", "2026-02-28").TaxStandard * 100), 38000);
  EXPECT_EQ(std::llround(ustva.Calculate(a, "2026-05-01", "2026-05-31").TaxStandard * 100), 0);
  // The quarter contains 20 April and so both ways of taxation; the page names the new one and
  // adds a note on the change.
  s = chef.get("/finance/vat-return?betrieb=" + b + "&year=2026&quarter=2&period=quarter");
  EXPECT_TRUE(enthaelt(s.body, "Ist-Besteuerung")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-wechsel\"")) << s.body;

  // a January invoice finalised after the filing: the page names it, and
  // beside each field it changes
  // (the postings so far were made before the filing: the database's clock
  // stamps them, beside the test's fixed one of the filing)
  db.exec("UPDATE `bookings` SET `created_at` = '2026-03-18 11:00:00'");
  // Dated inside the filed month but posted later: it gets the database's real time, while the
  // postings before it were just set back to the moment of filing. It adds 100,00 net and 19,00
  // tax, which makes the difference the page has to explain.
  const int64_t spaet = rechnung("2026-01-28", 100);
  s = chef.get(januar);
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-berichtigung\""));
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-ursache\"")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "Buchungen des Zeitraums nach der Meldung erfasst")) << s.body;
  const std::string belege = "<div class=\"small ustva-belege\">Belege: " +
                             wert("SELECT `document_number` FROM `documents` WHERE `id` = ?", {spaet}) +
                             " (Rechnungsdatum, 28.01.2026)</div>";
  // Name and note are joined into one string, so the check holds only when the note follows its
  // field directly and not just somewhere on the page.
  for (const char* feld : {"Umsätze 19 % (Bemessungsgrundlage)", "Steuer 19 %"})
    EXPECT_TRUE(enthaelt(s.body, feld + belege)) << feld << "\n" << s.body;
  // the fields it changed name it (KZ 81 and the amount payable), no other
  size_t genannt = 0;
  // Counts the notes by searching on from one past the last hit. Without the step p + 1 the same
  // hit would be found forever.
  for (size_t p = s.body.find("ustva-belege"); p != std::string::npos; p = s.body.find("ustva-belege", p + 1)) ++genannt;
  EXPECT_EQ(genannt, 3u);
}

TEST_F(SteuerSeiten, GruppeUndAlleFassenZusammen) {
  // Without a WHERE the same two numbers go to every business, which is what turns the two of the
  // fixture into a group.
  db.exec("UPDATE `betriebe` SET `tax_number` = '27/123/45678', `vat_id` = 'DE136695976'");
  beleg("invoice", "RE-2026-0002", true, fremd);
  // A group is named after its smallest id, and the test does not rely on which of the two was
  // created first.
  auto s = chef.get("/finance/vat-return?betrieb=gruppe-" + std::to_string(std::min(a, fremd)) +
                    "&year=2026&month=3&period=month");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "zusammengefasste UStVA über 2 Betriebe"));
  EXPECT_TRUE(enthaelt(s.body, "2.400,00"));
  // A return is stored for one business, so the combined view offers no saving. The 2.400,00 above
  // are the 1.200,00 of both invoices.
  EXPECT_FALSE(enthaelt(s.body, "/finance/vat-return/save"));
  s = chef.get("/finance/vat-return?betrieb=all&year=2026&month=3&period=month");
  EXPECT_TRUE(enthaelt(s.body, "Gesamtes Unternehmen"));
  EXPECT_TRUE(enthaelt(s.body, "2.400,00"));
}

// There is one row per business and period: saving again updates it, while the audit log gains an
// entry each time with the values before and after. A refused status changes neither the row nor
// what the next entry shows as old.
TEST_F(SteuerSeiten, SpeichernAktualisiertEineZeileUndProtokolliertAlteWerte) {
  const std::string felder = "betrieb_id=" + std::to_string(a) + "&year=2026&month=3&quarter=0";
  auto s1 = chef.postForm("/finance/vat-return/save", felder + "&status=final");
  EXPECT_EQ(s1.status, 303);
  EXPECT_EQ(s1.location(), "/finance/vat-return?betrieb=" + std::to_string(a) + "&year=2026&month=3&quarter=0");
  EXPECT_EQ(testbasis::einFlash(chef), "success: UStVA gespeichert.");
  // a status that is none of the three is named, not saved as a draft
  chef.postForm("/finance/vat-return/save", felder + "&status=archived");
  EXPECT_EQ(testbasis::einFlash(chef), "error: UStVA nicht gespeichert: „Status“: «archived» ist keiner der möglichen "
                                       "Werte (draft, final, submitted).");
  // The refused request has left the row as it was.
  EXPECT_EQ(wert("SELECT `status` FROM `vat_returns`"), "final");
  // A final return may go back to draft; only the message changes from saved to updated, and the
  // table still holds one row.
  auto s2 = chef.postForm("/finance/vat-return/save", felder + "&status=draft");
  EXPECT_EQ(testbasis::einFlash(chef), "success: UStVA aktualisiert.");
  EXPECT_EQ(ustvaZeilen(), 1);
  EXPECT_EQ(wert("SELECT `status` FROM `vat_returns`"), "draft");
  // The second entry keeps what was filed before: status and figures.
  const std::string alt = wert("SELECT `old_values` FROM `audit_log` WHERE `action` = 'vat_return_save' ORDER BY `id` "
                               "DESC LIMIT 1");
  EXPECT_TRUE(enthaelt(alt, "\"status\":\"final\"")) << alt;
  // The same number may be written in the JSON as 1.2E3 or as 1200, so both spellings are
  // accepted.
  EXPECT_TRUE(enthaelt(alt, "\"total_net_19\":1.2E3") || enthaelt(alt, "\"total_net_19\":1200")) << alt;
  const std::string neu = wert("SELECT `new_values` FROM `audit_log` WHERE `action` = 'vat_return_save' ORDER BY `id` "
                               "DESC LIMIT 1");
  EXPECT_TRUE(enthaelt(neu, "\"status\":\"draft\"")) << neu;
  // The first save had no row before it, so its entry has SQL NULL in old_values; COALESCE makes
  // that a text which can be compared.
  EXPECT_EQ(wert("SELECT COALESCE(`old_values`, 'NULL') FROM `audit_log` WHERE `action` = 'vat_return_save' "
                 "ORDER BY `id` LIMIT 1"),
            "NULL");
  // The quarterly return: its own row, month null.
  chef.postForm("/finance/vat-return/save", "betrieb_id=" + std::to_string(a) + "&year=2026&quarter=1");
  // In SQL, joining NULL with a text gives NULL, which would swallow the return type as well. The
  // month is therefore cast to text and replaced by the word NULL first.
  EXPECT_EQ(wert("SELECT COALESCE(CAST(`period_month` AS TEXT), 'NULL') || '/' || `return_type` FROM `vat_returns` "
                 "WHERE `period_quarter` = 1"),
            "NULL/quarterly");
}

// A return filed with the tax office keeps its figures: a later invoice of
// the period shows beside them with the difference and the hint that a
// corrected return is due; saving again adds to the history.
TEST_F(SteuerSeiten, GemeldeteUstvaBleibtUndZeigtDieDifferenz) {
  const std::string felder = "betrieb_id=" + std::to_string(a) + "&year=2026&month=3&quarter=0";
  const std::string seite = "/finance/vat-return?betrieb=" + std::to_string(a) + "&year=2026&month=3&period=month";
  chef.postForm("/finance/vat-return/save", felder + "&status=submitted");
  auto s = chef.get(seite);
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-gemeldet\"")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-unveraendert\""));

  // A second invoice of the same amounts doubles the period: 231,43 filed, 462,86 now, and so
  // again 231,43 as the difference.
  beleg("invoice", "RE-2026-0002", true);
  s = chef.get(seite);
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-berichtigung\"")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "berichtigte Voranmeldung für März 2026"));
  const size_t kz83 = s.body.find("id=\"ustva-vergleich-kz83\"");
  ASSERT_NE(kz83, std::string::npos);
  // Cuts out just the table row that begins at the marker, so that amounts of another row cannot
  // satisfy the check. The three columns stand in the order filed, current, difference.
  const std::string zeile = s.body.substr(kz83, s.body.find("</tr>", kz83) - kz83);
  EXPECT_TRUE(enthaelt(zeile, "231,43 €</td><td class=\"text-end\">462,86 €</td><td class=\"text-end\">231,43 €"))
      << zeile;
  // The PDF says what the page says: filed, current, difference and the hint.
  const auto pdf = chef.get("/finance/vat-return/export.pdf?betrieb=" + std::to_string(a) + "&year=2026&month=3");
  ASSERT_EQ(pdf.status, 200);
  const std::string datei = dir.file("ustva.pdf");
  // The stream is a temporary and is closed at the end of this statement. A named one would still
  // be open, and pdftotext might read a file that is not fully written.
  std::ofstream(datei, std::ios::binary) << pdf.body;
  // tr squeezes runs of blanks and line breaks into one blank, so the column gaps and wraps of the
  // PDF do not matter and three columns read as one phrase.
  std::string text = testbasis::ausfuehren("pdftotext -layout " + datei + " - | tr -s ' \n' ' '");
  EXPECT_TRUE(enthaelt(text, "An das Finanzamt gemeldet am")) << text;
  EXPECT_TRUE(enthaelt(text, "berichtigte Voranmeldung für März 2026")) << text;
  EXPECT_TRUE(enthaelt(text, "gemeldet aktuell Differenz")) << text;
  EXPECT_TRUE(enthaelt(text, "231,43 EUR 462,86 EUR 231,43 EUR")) << text;

  // Saving as draft keeps the filed row; the page still compares with it.
  chef.postForm("/finance/vat-return/save", felder + "&status=draft");
  EXPECT_EQ(testbasis::einFlash(chef),
            "success: UStVA aktualisiert. Die an das Finanzamt gemeldete Fassung bleibt im Verlauf erhalten.");
  // Both saves are in the history, submitted and draft, while the row in vat_returns holds only
  // the latest state.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `vat_return_history`"), 2);
  // The history keeps the amount as filed: 231.43, not the 462.86 that the second invoice has
  // brought since.
  EXPECT_EQ(wert("SELECT `payable` FROM `vat_return_history` WHERE `status` = 'submitted'"), "231.43");
  // The current row is a draft now, but the comparison goes on against the filed version in the
  // history, so the hint must still be there.
  s = chef.get(seite);
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-berichtigung\""));
  EXPECT_TRUE(enthaelt(s.body, "id=\"ustva-verlauf\""));
}

TEST_F(SteuerSeiten, SpeichernVerweigertOhneBetriebCsrfOderLesbareAlteZeile) {
  // "all" is a choice for viewing; a return can only be saved for one business, so this goes back
  // to the page with an error.
  auto a1 = chef.postForm("/finance/vat-return/save", "betrieb=all&year=2026&month=3");
  EXPECT_EQ(a1.location(), "/finance/vat-return");
  EXPECT_EQ(testbasis::einFlash(chef), "error: Betrieb nicht gefunden.");
  // Sent with a wrong token written by hand. It ends in 403 and not in a redirect, and the count
  // below shows that nothing was stored.
  auto a2 = chef.post("/finance/vat-return/save", "csrf_token=falsch&betrieb_id=" + std::to_string(a) + "&year=2026");
  EXPECT_EQ(a2.status, 403);
  EXPECT_EQ(ustvaZeilen(), 0);
  // An id for which there is no business gets the same redirect and message as "all" did.
  auto a3 = chef.postForm("/finance/vat-return/save", "betrieb_id=" + std::to_string(fremd + 100) + "&year=2026");
  EXPECT_EQ(a3.status, 303);
  EXPECT_EQ(testbasis::einFlash(chef), "error: Betrieb nicht gefunden.");
  // A stored row whose figures cannot be read is not overwritten.
  db.exec("INSERT INTO `vat_returns` (`betrieb_id`, `return_type`, `period_year`, `period_month`, `taxation_type`, "
          "`total_net_19`, `status`) VALUES (?, 'monthly', 2026, 3, 'soll', 'kaputt', 'submitted')",
          {a});
  // Saving reads the old row first, because its values go into the audit log. The text 'kaputt' is
  // no amount, so reading fails and the request ends in 500 before anything is written: the row
  // stays submitted and no log entry appears.
  auto a4 = chef.postForm("/finance/vat-return/save",
                          "betrieb_id=" + std::to_string(a) + "&year=2026&month=3&status=draft");
  EXPECT_EQ(a4.status, 500);
  EXPECT_TRUE(enthaelt(a4.body, "Interner Fehler bei „Gespeicherte UStVA lesen“")) << a4.body;
  EXPECT_EQ(wert("SELECT `status` FROM `vat_returns`"), "submitted");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'vat_return_save'"), 0);
}

TEST_F(SteuerSeiten, CsvPdfUndPruefaufstellung) {
  // With an empty slug the file names fall back to the business's id. The name brings both the
  // separator and quotation marks, which the title row of the CSV must survive.
  db.exec("UPDATE `betriebe` SET `slug` = '', `name` = 'Holz; \"Wurm\"' WHERE `id` = ?", {a});
  // No mode word is given; month=0 with quarter=1 is enough to make it the first quarter, as the
  // suffix 2026-Q1 shows.
  const std::string q = "?betrieb=" + std::to_string(a) + "&year=2026&month=0&quarter=1";
  auto csv = chef.get("/finance/vat-return/export.csv" + q);
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_EQ(csv.header.get("Content-Disposition"),
            "attachment; filename=\"ustva_" + std::to_string(a) + "_2026-Q1.csv\"");
  EXPECT_EQ(csv.header.get("Content-Type"), "text/csv; charset=UTF-8");
  const auto zeilen = split(csv.body, '\n');
  // Has to be an ASSERT, as rows up to index 24 are read below.
  ASSERT_GE(zeilen.size(), 25u);
  // The file starts with the UTF-8 byte order mark, which stands before the opening quote; inside
  // the quotes it would become part of the title.
  EXPECT_EQ(zeilen[0], "\xEF\xBB\xBF\"UStVA – Holz; \"\"Wurm\"\" – Zeitraum 01.01.2026 bis 31.03.2026\"");
  EXPECT_EQ(zeilen[4], "81;\"Steuerpfl. Umsätze 19%\";1200,00;228,00");
  EXPECT_EQ(zeilen[5], "86;\"Steuerpfl. Umsätze 7%\";49,00;3,43");
  EXPECT_EQ(zeilen[6], "35/36;\"Steuerpfl. Umsätze zu anderen Steuersätzen\";0,00;0,00");
  // 66, 61 and 67 each on their own row, adding up to the deductible total.
  EXPECT_EQ(zeilen[19], "66;\"Vorsteuer aus Rechnungen anderer Unternehmer\";;0,00");
  EXPECT_EQ(zeilen[20], "61;\"Vorsteuer aus innergemeinschaftlichen Erwerben\";;0,00");
  EXPECT_EQ(zeilen[21], "67;\"Vorsteuer aus Leistungen nach § 13b UStG\";;0,00");
  // 228,00 and 3,43 output tax less 0,00 input tax leave 231,43. The third column is empty because
  // this row has no tax base.
  EXPECT_EQ(zeilen[24], "83;\"Verbleibende USt-Vorauszahlung\";;231,43");

  auto pdf = chef.get("/finance/vat-return/export.pdf" + q);
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header.get("Content-Disposition"),
            "attachment; filename=\"ustva_" + std::to_string(a) + "_2026-Q1.pdf\"");
  const std::string pdfDatei = dir.file("ustva.pdf");
  std::ofstream(pdfDatei, std::ios::binary) << pdf.body;
  // Error output is merged into the text, and the marker [exit-fehler] in it counts as a failed
  // check.
  EXPECT_FALSE(enthaelt(testbasis::ausfuehren("qpdf --check " + pdfDatei + " 2>&1"), "[exit-fehler]"));
  const std::string text = testbasis::ausfuehren("pdftotext -layout " + pdfDatei + " - 2>&1");
  EXPECT_TRUE(enthaelt(text, "Seite 1 von 1")) << text;
  EXPECT_TRUE(enthaelt(text, "Werkstattweg 3, 10115 Berlin")) << text;  // the letterhead from the business

  auto ods = chef.get("/finance/vat-return/export-audit.ods" + q);
  ASSERT_EQ(ods.status, 200);
  EXPECT_EQ(ods.header.get("Content-Disposition"),
            "attachment; filename=\"ustva_pruefung_" + std::to_string(a) + "_2026-Q1.ods\"");
  EXPECT_EQ(ods.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(ods.header.get("Content-Length"), std::to_string(ods.body.size()));

  // A business that is no single one: flash and back to the page.
  auto alle = chef.get("/finance/vat-return/export.csv?betrieb=all&year=2026");
  EXPECT_EQ(alle.status, 303);
  EXPECT_EQ(alle.location(), "/finance/vat-return");
  EXPECT_EQ(testbasis::einFlash(chef), "error: Betrieb nicht gefunden.");
}

TEST_F(SteuerSeiten, DetailNachTopf) {
  const std::string b = std::to_string(a);
  auto d = chef.get("/finance/vat-return/detail?betrieb=" + b + "&bucket=std&year=2026&month=3");
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_TRUE(enthaelt(d.body, "RE-2026-0001"));
  EXPECT_TRUE(enthaelt(d.body, "1.200,00"));
  // bucket=zero is answered as free: the export link on the page already carries the new word, and
  // its keys stand in alphabetical order.
  auto f = chef.get("/finance/vat-return/detail?betrieb=" + b + "&bucket=zero&year=2026&month=3");
  EXPECT_TRUE(enthaelt(f.body, "bucket=free&amp;export=ods&amp;month=3")) << f.body;
  EXPECT_TRUE(enthaelt(f.body, "Keine Positionen in diesem Zeitraum."));
  // The file name takes the bucket, the month in two digits and the year.
  auto ods = chef.get("/finance/vat-return/detail?betrieb=" + b + "&bucket=free&year=2026&month=3&export=ods");
  EXPECT_EQ(ods.header.get("Content-Disposition"), "attachment; filename=\"ustva_free_03_2026.ods\"");
  // An unknown bucket leads back to the return with the business kept, but without the year.
  auto foo = chef.get("/finance/vat-return/detail?betrieb=" + b + "&bucket=foo&year=2026");
  EXPECT_EQ(foo.status, 303);
  EXPECT_EQ(foo.location(), "/finance/vat-return?betrieb=" + b);
}

// An exempt domestic sale (category E at 0 %) stands in KZ 48 of the page,
// with its detail list, and in the download; not among the zero-rated ones.
TEST_F(SteuerSeiten, SteuerfreierUmsatzInKennzahl48) {
  const int64_t id = entwurf("invoice", {{"Vermietung Lagerraum", 1, 500, "C62", "", 0}});
  // the draft takes a rate of 0 as "none given": the line is made exempt here
  db.exec("UPDATE `document_items` SET `tax_category` = 'E', `tax_rate` = 0, `line_tax` = 0, `line_gross` = "
          "`line_net` WHERE `document_id` = ?",
          {id});
  // Issued only after the line was changed, so the invoice already carries category E when it gets
  // its number.
  nummerieren(id, "RE-2026-0002", true, "2026-03-30");
  const std::string b = std::to_string(a);
  auto s = chef.get("/finance/vat-return?betrieb=" + b + "&year=2026&month=3&period=month");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "<td>48</td>")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "&bucket=bfr&")) << s.body;
  auto d = chef.get("/finance/vat-return/detail?betrieb=" + b + "&bucket=bfr&year=2026&month=3");
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_TRUE(enthaelt(d.body, "RE-2026-0002"));
  EXPECT_TRUE(enthaelt(d.body, "500,00"));
  // Neither bucket has tax in it, so a sale sorted by its rate of 0 alone would turn up here too.
  // The category decides.
  auto frei = chef.get("/finance/vat-return/detail?betrieb=" + b + "&bucket=zero&year=2026&month=3");
  EXPECT_FALSE(enthaelt(frei.body, "RE-2026-0002"));
  auto csv = chef.get("/finance/vat-return/export.csv?betrieb=" + b + "&year=2026&month=3&quarter=0");
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_TRUE(enthaelt(csv.body, "48;\"Steuerfreie Umsätze ohne Vorsteuerabzug (§ 4 Nr. 8 ff.)\";500,00;0,00"))
      << csv.body;
}

// A sale at a rate other than 19 % and 7 % stands in KZ 35/36 with its
// tax, on the page with its detail list, in the CSV and in the control PDF;
// KZ 86 keeps the 7 % alone.
TEST_F(SteuerSeiten, AndererSatzInKennzahl35) {
  db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`) VALUES (0, 'USt55', 'Pauschal 5,5 %', 5.5)");
  // 300 at 5.5 % comes to 16,50, the amount looked for on the page, in the CSV and in the PDF.
  const int64_t id = entwurf("invoice", {{"Pauschale Holzlieferung", 1, 300, "C62", "", 5.5}});
  nummerieren(id, "RE-2026-0003", true, "2026-03-30");
  const std::string b = std::to_string(a);
  const std::string q = "?betrieb=" + b + "&year=2026&month=3&quarter=0";
  auto s = chef.get("/finance/vat-return" + q + "&period=month");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "<tr id=\"ustva-kz35\"><td>35/36</td>")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "&bucket=oth&")) << s.body;
  EXPECT_TRUE(enthaelt(s.body, "<td class=\"text-end\">300,00 €</td><td class=\"text-end\">16,50 €</td>")) << s.body;
  // The 7 % row must stay as it was. If the new sale were counted as reduced, it would read 349,00
  // and 19,93.
  EXPECT_TRUE(enthaelt(s.body, "<td class=\"text-end\">49,00 €</td><td class=\"text-end\">3,43 €</td>")) << s.body;
  auto d = chef.get("/finance/vat-return/detail" + q + "&bucket=oth");
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_TRUE(enthaelt(d.body, "Steuerpflichtige Umsätze zu anderen Steuersätzen (KZ 35/36)")) << d.body;
  EXPECT_TRUE(enthaelt(d.body, "RE-2026-0003"));
  EXPECT_FALSE(enthaelt(d.body, "RE-2026-0001"));
  auto red = chef.get("/finance/vat-return/detail" + q + "&bucket=red");
  EXPECT_FALSE(enthaelt(red.body, "RE-2026-0003"));
  auto csv = chef.get("/finance/vat-return/export.csv" + q);
  ASSERT_EQ(csv.status, 200) << csv.body;
  // The LF on both sides ties the check to a whole row, so a longer field or further columns would
  // not pass.
  EXPECT_TRUE(enthaelt(csv.body, "\n35/36;\"Steuerpfl. Umsätze zu anderen Steuersätzen\";300,00;16,50\n")) << csv.body;
  EXPECT_TRUE(enthaelt(csv.body, "\n86;\"Steuerpfl. Umsätze 7%\";49,00;3,43\n")) << csv.body;
  auto pdf = chef.get("/finance/vat-return/export.pdf" + q);
  ASSERT_EQ(pdf.status, 200);
  const std::string datei = dir.file("ustva35.pdf");
  std::ofstream(datei, std::ios::binary) << pdf.body;
  const std::string text = testbasis::ausfuehren("pdftotext -layout " + datei + " - 2>&1");
  EXPECT_TRUE(enthaelt(text, "35/36")) << text;
  EXPECT_TRUE(enthaelt(text, "Steuerpflichtige Umsätze zu anderen Steuersätzen")) << text;
  EXPECT_TRUE(enthaelt(text, "16,50")) << text;
}

TEST_F(SteuerSeiten, ZusammenfassendeMeldung) {
  auto seite = chef.get("/finance/zm?year=2026&period=quarter&quarter=1");
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "Keine meldepflichtigen Umsätze in diesem Zeitraum."));
  // With a slug set, the file name uses it in place of the id.
  db.exec("UPDATE `betriebe` SET `slug` = 'werkstatt' WHERE `id` = ?", {a});
  auto csv = chef.get("/finance/zm?betrieb=" + std::to_string(a) + "&year=2026&period=quarter&quarter=1&export=csv");
  EXPECT_EQ(csv.header.get("Content-Disposition"), "attachment; filename=\"zm_werkstatt_2026-Q1.csv\"");
  EXPECT_EQ(csv.header.get("Content-Type"), "text/csv; charset=ISO-8859-15");
  // The first line is there even when there is nothing to report, and it ends in CR LF, not in the
  // bare LF of the VAT CSV.
  EXPECT_EQ(csv.body.substr(0, 7), "#v1.1\r\n");
  // The export word is compared exactly: in capitals it is not recognised and the normal page
  // comes back.
  auto gross = chef.get("/finance/zm?betrieb=" + std::to_string(a) + "&year=2026&export=CSV");
  EXPECT_TRUE(enthaelt(gross.header.get("Content-Type"), "text/html"));
}

TEST_F(SteuerSeiten, EuerUmleitung) {
  // 1989 lies below the accepted years and 13 is no month, so both give way to today: March 2026.
  // This is the running month and not the one due, which the VAT page would take.
  auto a1 = chef.get("/finance/euer?year=1989&mode=month&month=13&betrieb=4");
  EXPECT_EQ(a1.location(),
            "/betriebe/statistics?betrieb=4&date_from=2026-03-01&date_to=2026-03-31&tab=euer&year=2026");
  // Two given dates win over mode and quarter and are passed on as they stand. No business was
  // asked for, so none appears in the target.
  auto a2 = chef.get("/finance/euer?year=2025&mode=quarter&quarter=2&date_from=2025-01-05&date_to=2025-02-01");
  EXPECT_EQ(a2.location(), "/betriebe/statistics?date_from=2025-01-05&date_to=2025-02-01&tab=euer&year=2025");
}

// ---- EÜR detail -----------------------------------------------------------

TEST(EuerDetail, ZeitraumUndNamen) {
  Uhrzeit uz;
  struct Fall {
    const char* query;
    int year;
    const char* mode;
    const char* von;
    const char* bis;
  };
  // 2100 is still accepted, 1989 and abc give way to 2026. Month 13 and quarter 0 fall back to
  // today's, March and the first quarter, and the unknown mode week to annual. One date alone is
  // ignored, while two switch to custom whatever the mode says.
  const Fall faelle[] = {
      // The running year through today's month (18 March), as every year's report opens.
      {"year=1989", 2026, "annual", "2026-01-01", "2026-03-31"},
      {"year=abc", 2026, "annual", "2026-01-01", "2026-03-31"},
      {"year=2025", 2025, "annual", "2025-01-01", "2025-12-31"},
      {"year=2100&mode=month&month=13", 2100, "month", "2100-03-01", "2100-03-31"},
      {"year=2026&mode=quarter&quarter=0", 2026, "quarter", "2026-01-01", "2026-03-31"},
      {"year=2026&mode=week", 2026, "annual", "2026-01-01", "2026-03-31"},
      {"year=2026&date_from=2026-02-01", 2026, "annual", "2026-01-01", "2026-03-31"},
      {"year=2026&mode=month&date_from=2026-02-01&date_to=2026-02-10", 2026, "custom", "2026-02-01", "2026-02-10"},
      // Custom dates that are no dates, or in the wrong order: none taken.
      {"year=2026&date_from=2026-02-31&date_to=2026-03-10", 2026, "custom", "", ""},
      {"year=2026&date_from=%3Cb%3Ex%3C%2Fb%3E&date_to=2026-03-10", 2026, "custom", "", ""},
      {"year=2026&date_from=2026-03-10&date_to=2026-03-01", 2026, "custom", "", ""},
  };
  for (const auto& f : faelle) {
    auto req = httpd::newRequest("GET", std::string("/finance/euer/category?") + f.query);
    const euerPeriode p = euerResolvePeriod(*req);
    SCOPED_TRACE(f.query);
    // The table marks a refused period by an empty start. Such a period must come back with both
    // dates empty, so the raw input cannot reach a page or a query.
    EXPECT_EQ(p.Ungueltig, std::string(f.von).empty());
    EXPECT_EQ(p.Year, f.year);
    EXPECT_EQ(p.Mode, f.mode);
    EXPECT_EQ(p.From, f.von);
    EXPECT_EQ(p.To, f.bis);
  }
  betriebe::Betrieb b;
  b.ID = 7;
  b.Name = "Bau & Holz";
  // The ampersand with its blanks shrinks to one underscore, and below ü becomes ue. A name with
  // nothing left in it is replaced by the id, here 7.
  EXPECT_EQ(euerAuditDateiname(b, 2026), "euer_pruefung_Bau_Holz_2026.ods");
  b.Name = "Holzwerkstatt Krüger";
  EXPECT_EQ(euerAuditDateiname(b, 2026), "euer_pruefung_Holzwerkstatt_Krueger_2026.ods");
  b.Name = " ";
  EXPECT_EQ(euerAuditDateiname(b, 2026), "euer_pruefung_7_2026.ods");
  EXPECT_EQ(euerCategoryLabel("unmapped"), "Nicht zugeordnet");
  // An unknown key is its own label, so a category without a text still shows as something.
  EXPECT_EQ(euerCategoryLabel("gibtsnicht"), "gibtsnicht");
  // A single date is not carried into the links, just as it is ignored when read. The blank in the
  // key becomes a plus, and the page link ends in an ampersand so that the pager can append its
  // parameter.
  auto u = euerDetailURLs("/finance/euer/category", 3, 2026, "key", "a b", "", "2026-02-01");
  EXPECT_EQ(u.Seite, "/finance/euer/category?betrieb=3&key=a+b&year=2026&");
  EXPECT_EQ(u.Zurueck, "/betriebe/statistics?betrieb=3&tab=euer&year=2026");
}

TEST_F(SteuerSeiten, EuerDetailSeitenUndTabellen) {
  const std::string b = std::to_string(a);
  auto k = chef.get("/finance/euer/category?betrieb=" + b + "&year=2026&key=unmapped");
  ASSERT_EQ(k.status, 200) << k.body;
  EXPECT_TRUE(enthaelt(k.body, "EÜR – Nicht zugeordnet"));
  // Without a key there is nothing to list, so the request goes back to the overview; the unknown
  // bucket z17 below does the same.
  auto leer = chef.get("/finance/euer/category?betrieb=" + b + "&year=2026");
  EXPECT_EQ(leer.location(), "/betriebe/statistics?betrieb=" + b + "&tab=euer");
  auto z17 = chef.get("/finance/euer/income?betrieb=" + b + "&bucket=z17");
  EXPECT_EQ(z17.location(), "/betriebe/statistics?betrieb=" + b + "&tab=euer");
  auto z15 = chef.get("/finance/euer/income?betrieb=" + b + "&bucket=z15&year=2026");
  ASSERT_EQ(z15.status, 200);
  EXPECT_TRUE(enthaelt(z15.body, "Zeile 15 (KZ 112)"));

  db.exec("UPDATE `betriebe` SET `slug` = '', `name` = 'Bau & Holz' WHERE `id` = ?", {a});
  const std::vector<std::pair<std::string, std::string>> downloads = {
      {"/finance/euer/category?betrieb=" + b + "&year=2026&key=unmapped&export=ods", "euer_unmapped_2026.ods"},
      {"/finance/euer/income?betrieb=" + b + "&year=2026&bucket=z15&export=ods", "euer_einnahmen_z15_2026.ods"},
      {"/finance/euer/export-audit.ods?betrieb=" + b + "&year=2026", "euer_pruefung_Bau_Holz_2026.ods"}};
  for (const auto& [url, name] : downloads) {
    auto d = chef.get(url);
    ASSERT_EQ(d.status, 200) << url << d.body;
    EXPECT_EQ(d.header.get("Content-Disposition"), "attachment; filename=\"" + name + "\"");
    EXPECT_EQ(d.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
    // LibreOffice reads the file.
    const std::string datei = dir.file(name);
    std::ofstream(datei, std::ios::binary) << d.body;
    // HOME points into the test's directory, so that LibreOffice keeps its profile there and does
    // not touch the one of the user running the tests.
    const std::string aus = testbasis::ausfuehren("cd " + dir.file("") + " && HOME=" + dir.file("") +
                                                  " soffice --headless --convert-to csv " + datei + " 2>&1");
    EXPECT_TRUE(enthaelt(aus, "convert ")) << aus;
    EXPECT_FALSE(enthaelt(aus, "[exit-fehler]")) << aus;
  }
  // A period that is no period is refused with a fixed text before it is
  // used or recorded.
  auto kaputt = chef.get("/finance/euer/export-audit.ods?betrieb=" + b + "&date_from=%3Cb%3Ex%3C%2Fb%3E&date_to=2026-13-45");
  EXPECT_EQ(kaputt.status, 400);
  EXPECT_TRUE(enthaelt(kaputt.body, "Ungültiger Zeitraum")) << kaputt.body;
  EXPECT_FALSE(enthaelt(kaputt.body, "<b>x")) << kaputt.body;
  EXPECT_FALSE(enthaelt(kaputt.body, "2026-13-45")) << kaputt.body;
  // One entry in all: the download in the loop above was recorded, the refused request was not.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'euer_audit_export_ods'"), 1);
  EXPECT_TRUE(enthaelt(wert("SELECT `new_values` FROM `audit_log` WHERE `action` = 'euer_audit_export_ods'"),
                       "\"from\":\"2026-01-01\""));
}

TEST_F(SteuerSeiten, EuerPdf) {
  auto pdf = chef.get("/finance/euer/export.pdf?betrieb=" + std::to_string(a) + "&year=2026");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  // The running year through today's month.
  EXPECT_EQ(pdf.header.get("Content-Disposition"), "attachment; filename=\"EUER_2026-01-01_bis_2026-03-31.pdf\"");
  const std::string datei = dir.file("euer.pdf");
  std::ofstream(datei, std::ios::binary) << pdf.body;
  EXPECT_FALSE(enthaelt(testbasis::ausfuehren("qpdf --check " + datei + " 2>&1"), "[exit-fehler]"));
  const std::string text = testbasis::ausfuehren("pdftotext -layout " + datei + " - 2>&1");
  EXPECT_TRUE(enthaelt(text, "01.01.2026 bis 31.03.2026")) << text;
  EXPECT_TRUE(enthaelt(text, "Tischlerei Holzwurm")) << text;
  // A business whose EÜR cannot be computed fails the download instead of
  // leaving it out of the sum.
  db.exec("DROP TABLE `incoming_invoices`");
  // With the table gone, the sum over all businesses cannot be formed. The answer must be an error
  // naming the business, not a PDF with too small a total.
  auto alle = chef.get("/finance/euer/export.pdf?betrieb=all&year=2026");
  EXPECT_EQ(alle.status, 500);
  EXPECT_TRUE(enthaelt(alle.body, "Interner Fehler bei „EÜR-PDF: Betrieb ")) << alle.body;
}

TEST_F(SteuerSeiten, OhneRechtKeinZugang) {
  // This user can sign in but holds only the dashboard right, so a 403 below comes from the
  // missing right and not from a missing session.
  benutzer("leser", R"({"dashboard":true})");
  Browser leser(*this);
  leser.anmelden("leser");
  // Covers both rights in use: /finance/euer asks for reports.finance, the others for
  // betriebe_statistics. Several of these calls lack parameters and would end in a redirect, so
  // the 403 also shows that the right is checked before the handler runs.
  for (const char* url : {"/finance/vat-return", "/finance/vat-return/export.csv?betrieb=1", "/finance/zm",
                          "/finance/euer/category?key=x", "/finance/euer/export-audit.ods", "/finance/euer/export.pdf", "/finance/euer"})
    EXPECT_EQ(leser.get(url).status, 403) << url;
}

}  // namespace
}  // namespace kh::web
