/*
 * Exercises the start page's data functions and the rendered dashboard against throwaway
 * databases, on SQLite and in places on MariaDB. Some tests insert rows and call functions such as
 * dashIncoming or dashZuErledigen with a hand-made request; others sign in through a Browser,
 * fetch /dashboard and search the HTML. Much of the later code is about kept figures: a view fills
 * them, a write arrives from this process, another connection or a second server, and the next
 * view must show it or, within a set time, may lag. Order therefore matters in those tests,
 * because a view is itself a step that changes what later views are served from.
 */
#include <gtest/gtest.h>

#include "backup/profil.h"
#include "geheim/geheim.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>

#include "betriebe/stamm/zugriff.h"
#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "db/datumstext.h"
#include "web/belege/beleg_testbasis.h"
#include "web/render.h"
#include "web/start/dashboard.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// The cases pin three rules: a missing, zero or negative budget gives -1, the result is capped at
// 100, and halves round up. With a budget of 1000, 895 is 89.5 percent and becomes 90, 894.9 is
// 89.49 percent and becomes 89, and 1040 is cut from 104 to 100.
TEST(Dashboard, BudgetProzent) {
  struct Fall {
    std::optional<double> budget;
    double summe;
    int64_t pct;
  } faelle[] = {{std::nullopt, 50, -1}, {0.0, 50, -1}, {-10.0, 50, -1}, {1000.0, 1040, 100},
                {1000.0, 895, 90},      {1000.0, 894.9, 89}, {1000.0, 0, 0}};
  for (const auto& f : faelle) {
    DashProject p;
    p.Budget = f.budget;
    p.TotalAmount = f.summe;
    EXPECT_EQ(p.BudgetPct(), f.pct) << f.summe;
  }
}

TEST(Dashboard, KundennameUndDatumstexte) {
  // A company name that is not blank wins over the person's name and is trimmed. A name of spaces
  // counts as missing, so the second case falls through to the trimmed first and last name; the
  // third shows that a missing first name leaves no leading space.
  EXPECT_EQ(customerDisplayName(std::string(" Muster GmbH "), std::string("A"), std::string("B")), "Muster GmbH");
  EXPECT_EQ(customerDisplayName(std::string("  "), std::string(" Eva "), std::string(" Roth ")), "Eva Roth");
  EXPECT_EQ(customerDisplayName(std::nullopt, std::nullopt, std::string("Roth")), "Roth");
  EXPECT_EQ(customerDisplayName(std::nullopt, std::nullopt, std::nullopt), "");
  // The date form cuts the time off and the date-time form cuts the seconds. A null and a plain
  // integer both give an empty text rather than a failure, so a caller has to expect an empty
  // date.
  EXPECT_EQ(normalizeAnyDate(db::Value("2026-03-05 14:22:01")), "2026-03-05");
  EXPECT_EQ(normalizeAnyDateTime(db::Value("2026-03-05 14:22:01")), "2026-03-05 14:22");
  EXPECT_EQ(normalizeAnyDate(db::Value()), "");
  EXPECT_EQ(normalizeAnyDate(db::Value(int64_t(5))), "");
}

// Adds two businesses and insert helpers to the environment. The members are initialised in order
// while it is being built, so the businesses and the dropping of the triggers go to the SQLite
// database it starts with; a test that moves to MariaDB afterwards has to create its businesses
// again.
struct MitDaten : Umgebung {
  int64_t b1 = betrieb("Eins");
  int64_t b2 = betrieb("Zwei");
  // Fixed change times: the triggers would set them to now.
  bool ohneTrigger = [this] {
    // Sorting by change time can be tested only if the `updated_at` values written by the inserts
    // survive, so the triggers of both project tables go. The catalogue queried here exists in
    // SQLite alone.
    for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN "
                                  "('erp_projects', 'erp_project_entries')"))
      db.exec("DROP TRIGGER `" + r.get<std::string>(0) + "`");
    return true;
  }();
  // An empty kurs is stored as NULL, which is how a test expresses a foreign currency without a
  // rate. What is open follows from brutto less bezahlt together with the status, so callers vary
  // just these.
  void eingang(int64_t betrieb, double brutto, const std::string& waehrung, std::optional<double> kurs, double bezahlt,
               const std::string& status = "new") {
    db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `total_gross`, `currency`, `exchange_rate`, `paid_amount`, "
            "`status`, `invoice_number`, `vendor_name`, `invoice_date`, `source_format`) VALUES (?, ?, ?, ?, ?, ?, ?, 'Lieferant', "
            "'2026-02-01', 'manual')",
            {betrieb, brutto, waehrung, kurs, bezahlt, status, "E-" + std::to_string(std::rand())});
  }
  // Takes the change time from the caller and returns the new row's id, which project entries need
  // as their `project_id`.
  int64_t projekt(int64_t betrieb, const std::string& nr, const std::string& name, const std::string& geaendert,
                  std::optional<double> budget = std::nullopt) {
    return db
        .exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `budget`, `updated_at`) VALUES "
              "(?, ?, ?, ?, ?)",
              {nr, name, betrieb, budget, geaendert})
        .lastInsertId;
  }
  // Builds a request that carries the user directly, without sign-in or session, for calling the
  // data functions without the router. The fixture owns the request and the next call replaces it,
  // so a returned pointer must not be kept across two calls.
  httpd::Request* anfrageVon(int64_t userID) {
    req = httpd::newRequest("GET", "/dashboard");
    withUser(*req, auth->FindUserByID(userID));
    return req.get();
  }
  std::unique_ptr<httpd::Request> req;
};

// Counted and summed by the database: both engines must agree on what is
// open, including foreign currencies with and without a rate.
void offeneEingaengePruefen(MitDaten& u) {
  // The user holds all permissions and has no restriction to certain businesses, so the first
  // reading covers both b1 and b2.
  int64_t chef = u.benutzer("chef", R"({"*":true})");
  u.eingang(u.b1, 119, "EUR", std::nullopt, 19);               // 100 open
  u.eingang(u.b1, 200, "USD", std::nullopt, 0);                // no rate: counted, no amount
  u.eingang(u.b1, 110, "USD", 1.1, 0);                         // 100 open
  u.eingang(u.b1, 50, "", std::nullopt, 49.997);               // paid up to 0.004
  u.eingang(u.b1, 30, "EUR", std::nullopt, 40, "checked");     // overpaid: not open
  u.eingang(u.b1, 0, "USD", std::nullopt, 0);                  // nothing to pay
  u.eingang(u.b2, 10, "EUR", std::nullopt, 0, "paid");         // not open
  u.eingang(u.b2, 25.5, "EUR", std::nullopt, 0, "booked");     // another business
  // Four rows are open: three of b1 and the 25.5 of b2. The amount is 100 + 100 + 25.5 = 225.5,
  // where 110 USD at 1.1 is divided by the rate; multiplying would give 121. The dollar invoice
  // without a rate raises Count and MissingRate but adds nothing to Amount, and the dollar invoice
  // over 0 raises neither. A rest of 0.003 counts as settled.
  auto d = dashIncoming(*u.srv, *u.anfrageVon(chef));
  EXPECT_EQ(d.Count, 4);
  EXPECT_NEAR(d.Amount, 225.5, 1e-6);
  EXPECT_EQ(d.MissingRate, 1);

  int64_t nurZwei = u.benutzer("zwei", R"({"*":true})");
  // Full permissions do not lift the restriction to businesses: with b2 alone, just the 25.5 is
  // left, and the invoice without a rate, which belongs to b1, no longer shows in MissingRate.
  betriebe::SetUserBetriebIDs(u.db, nurZwei, {u.b2});
  d = dashIncoming(*u.srv, *u.anfrageVon(nurZwei));
  EXPECT_EQ(d.Count, 1);
  EXPECT_NEAR(d.Amount, 25.5, 1e-6);
  EXPECT_EQ(d.MissingRate, 0);
}

TEST(Dashboard, OffeneEingangsrechnungen) {
  MitDaten u;
  offeneEingaengePruefen(u);
}

TEST(Dashboard, OffeneEingangsrechnungenAufMariaDB) {
  KH_REQUIRE_MARIADB(server);
  MitDaten u;
  u.aufMariaDB(server, "kh_dash_eingang");
  // The ids set while the fixture was built belong to the SQLite database left behind, so both
  // businesses are created anew and their ids overwritten before any invoice refers to them.
  u.b1 = u.betrieb("Eins");
  u.b2 = u.betrieb("Zwei");
  offeneEingaengePruefen(u);
}

TEST(Dashboard, BudgetwarnungenDerKostenstellen) {
  // The clock stands in 2026, so the fiscal year created below is the current one and the booking
  // of 2026-03-10 falls into the year the page looks at.
  uhr::FesteZeit zeit("2026-06-01 10:00:00");
  MitDaten u;
  u.benutzer("chef", R"({"*":true})");
  Browser chef(u);
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  testutil::geschaeftsjahrAnlegen(u.db, 2026);
  finance::CostCenterRepository kst(u.db);
  // Both cost centres get the same settings, so the booking alone decides which of them is listed.
  const int64_t werkstatt = kst.Create("100", "Werkstatt", 0, 80, 1000);
  kst.Create("200", "Lager", 0, 80, 1000);
  auto konto = [&](const char* nr, const char* art) {
    // Uses an account that already exists under this number and inserts one otherwise, so the test
    // does not depend on which accounts the database starts with.
    if (auto k = u.db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}))
      return k->get<int64_t>(0);
    return u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
                     {nr, std::string("Konto ") + nr, art})
        .lastInsertId;
  };
  finance::CreateInput in;
  in.BookingDate = "2026-03-10";
  in.Description = "Werkzeug";
  in.DebitAccountID = konto("4930", "expense");
  in.CreditAccountID = konto("1200", "asset");
  // 850 measured against the cost centre's 1000 gives the 85 percent looked for in the bar's width
  // below.
  in.Amount = 850;
  in.BetriebID = u.b1;
  in.CostCenterID = werkstatt;
  finance::BookingRepository(u.db).Create(in);
  auto seite = chef.get("/dashboard");
  ASSERT_EQ(seite.status, 200);
  EXPECT_NE(seite.body.find("Budgetwarnungen (Kostenstellen)"), std::string::npos);
  EXPECT_NE(seite.body.find("100 Werkstatt"), std::string::npos);
  // Style and width are checked in one piece, so the 85 percent must belong to a bar in the
  // warning colour. Lager has no booking and must be missing from the page altogether.
  EXPECT_NE(seite.body.find("progress-bar bg-warning\" style=\"width: 85%"), std::string::npos);
  EXPECT_EQ(seite.body.find("200 Lager"), std::string::npos);
}

TEST(Dashboard, ZuletztBearbeiteteProjekte) {
  MitDaten u;
  int64_t chef = u.benutzer("chef", R"({"*":true})");
  // P-3 is inserted first although it has to come last, so an answer in order of insertion would
  // fail. P-1, P-2 and P-3 share one change time, which leaves the difference for P-1 to its
  // entries.
  u.projekt(u.b1, "P-3", "beta", "2026-01-01 10:00:00");
  int64_t alt = u.projekt(u.b1, "P-1", "Alpha", "2026-01-01 10:00:00", 1000.0);
  u.projekt(u.b1, "P-2", "alpha", "2026-01-01 10:00:00");
  u.projekt(u.b2, "P-9", "Neu", "2026-02-01 08:00:00");
  // The two entries differ in type and in `billed` to separate the sums: Hours takes the 2.5 of
  // the time entry and not the material's quantity of 1, OpenAmount takes the unbilled 450, and
  // TotalAmount takes both, 550. Against the budget of 1000 that is 55 percent.
  u.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_date`, `title`, `entry_type`, `quantity`, "
            "`amount`, `billed`, `updated_at`) VALUES (?, '2026-03-01', 'Arbeit', 'time', 2.5, 450, 0, "
            "'2026-03-01 09:00:00'), (?, '2026-03-01', 'Material', 'material', 1, 100, 1, '2026-01-02 00:00:00')",
            {alt, alt});
  auto p = dashProjects(*u.srv, *u.anfrageVon(chef));
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].ProjectNumber, "P-1");  // its entry changed last
  EXPECT_NEAR(p[0].Hours, 2.5, 1e-9);
  EXPECT_NEAR(p[0].OpenAmount, 450, 1e-9);
  EXPECT_NEAR(p[0].TotalAmount, 550, 1e-9);
  EXPECT_EQ(p[0].BudgetPct(), 55);
  // P-9 has no entries, and its own change in February places it behind P-1, whose entry changed
  // in March, and ahead of the projects from January.
  EXPECT_EQ(p[1].ProjectNumber, "P-9");
  EXPECT_EQ(p[2].ProjectNumber, "P-2");  // same time and name in lower case: by number
  EXPECT_EQ(p[3].ProjectNumber, "P-3");

  int64_t nurEins = u.benutzer("eins", R"({"*":true})");
  // Without b2 the project P-9 drops out and the three of b1 remain.
  betriebe::SetUserBetriebIDs(u.db, nurEins, {u.b1});
  EXPECT_EQ(dashProjects(*u.srv, *u.anfrageVon(nurEins)).size(), 3u);
}

TEST(Dashboard, ZuErledigenNachRechten) {
  MitDaten u;
  u.eingang(u.b1, 100, "EUR", std::nullopt, 0);
  // R-1 has the status open and not overdue, so it is its due date in 2020 that makes it count as
  // overdue. E-1 is an unlocked draft without a due date and feeds the card for drafts.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
            "`is_locked`, `due_date`) VALUES (?, 'invoice', 'R-1', '2026-01-01', 'open', 1, '2020-01-01'), "
            "(?, 'invoice', 'E-1', '2026-01-01', 'draft', 0, NULL)",
            {u.b1, u.b1});
  int64_t chef = u.benutzer("chef", R"({"*":true})");
  auto karten = dashZuErledigen(*u.srv, *u.anfrageVon(chef), u.auth->FindUserByID(chef));
  // The order of the cards is part of what is checked: incoming invoices, then overdue invoices,
  // then drafts. One row of each kind is enough to make its card appear.
  ASSERT_EQ(karten.size(), 3u);
  EXPECT_EQ(karten[0].Text, "Eingangsrechnungen prüfen und buchen");
  EXPECT_EQ(karten[1].Link, "/betriebe/invoices?pay[]=overdue");
  EXPECT_EQ(karten[2].Text, "Rechnungsentwürfe");
  // The permission for the whole area brings the outgoing invoice cards too, although the user has
  // no wildcard. Without it, the narrower permission alone yields no card at all, as the next user
  // shows.
  int64_t eingang = u.benutzer("eingang", R"({"betriebe.incoming":true,"betriebe":true})");
  EXPECT_EQ(dashZuErledigen(*u.srv, *u.anfrageVon(eingang), u.auth->FindUserByID(eingang)).size(), 3u);
  int64_t nur = u.benutzer("nur", R"({"betriebe.incoming":true})");
  EXPECT_EQ(dashZuErledigen(*u.srv, *u.anfrageVon(nur), u.auth->FindUserByID(nur)).size(), 0u);  // no business
}

// Dunning, minimum stock and SEPA cards, each only with its count above 0.
TEST(Dashboard, MahnungenMindestbestandUndSepa) {
  MitDaten u;
  int64_t chef = u.benutzer("chef", R"({"*":true})");
  // Joins text and count, so that hat compares both exactly: a card with the right title but a
  // count of 2 does not match a search for 1. Each call of hat asks dashZuErledigen again and thus
  // sees the rows inserted since.
  auto texte = [&] {
    std::vector<std::string> out;
    for (const auto& k : dashZuErledigen(*u.srv, *u.anfrageVon(chef), u.auth->FindUserByID(chef)))
      out.push_back(k.Text + " " + std::to_string(k.Anzahl));
    return out;
  };
  auto hat = [&](const std::string& t) {
    auto v = texte();
    return std::find(v.begin(), v.end(), t) != v.end();
  };
  EXPECT_FALSE(hat("Artikel unter Mindestbestand 1"));
  // Just M-1 is short, with 2 in stock against a minimum of 5. M-2 has 2 against 1, and M-3 does
  // not track its stock, so it must not count even though it has a minimum and no stock row.
  u.db.exec("INSERT INTO `products` (`sku`, `name`, `is_active`, `track_stock`, `min_stock`) VALUES ('M-1', 'Mangel', "
            "1, 1, 5), ('M-2', 'Genug', 1, 1, 1), ('M-3', 'Ohne', 1, 0, 5)");
  // Stock is held per variant and not per product, so each product needs a variant before a
  // quantity can be entered for it.
  u.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) SELECT `id`, `sku` FROM `products` WHERE `sku` "
            "LIKE 'M-%'");
  u.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('L1', 'Lager')");
  u.db.exec("INSERT INTO `stock_levels` (`variant_id`, `warehouse_id`, `quantity`) SELECT v.`id`, (SELECT MAX(`id`) "
            "FROM `warehouses`), 2 FROM `product_variants` v WHERE v.`sku` IN ('M-1', 'M-2')");
  EXPECT_TRUE(hat("Artikel unter Mindestbestand 1"));

  // Four rows for three cards: the returned debit, the open debit and the open transfer each give
  // a count of 1. The exported transfer must not raise the count of transfers to be made.
  u.db.exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `account_holder`, `iban`, "
            "`amount`, `status`) VALUES ('direct_debit', 'invoice', 1, 'A', 'DE02', 10, 'open'), ('direct_debit', "
            "'invoice', 2, 'A', 'DE02', 10, 'returned'), ('credit_transfer', 'self_billing', 3, 'B', 'DE02', 5, "
            "'open'), ('credit_transfer', 'self_billing', 4, 'B', 'DE02', 5, 'exported')");
  EXPECT_TRUE(hat("SEPA-Rückläufer klären 1"));
  EXPECT_TRUE(hat("SEPA-Lastschriften einziehen 1"));
  EXPECT_TRUE(hat("SEPA-Überweisungen ausführen 1"));

  // An invoice overdue for long: its first dunning is due in the current business.
  u.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-9', 'Säumig GmbH')");
  // The highest id is that of the customer inserted just before. This invoice also supplies the
  // overdue count of 1 that is expected after the SEPA table has been renamed.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
            "`is_locked`, `due_date`, `total_gross`, `customer_id`) VALUES (?, 'invoice', 'R-9', '2020-01-01', "
            "'overdue', 1, '2020-01-15', 119, (SELECT MAX(`id`) FROM `customers`))",
            {u.b1});
  EXPECT_TRUE(hat("Mahnungen fällig 1")) << ::testing::PrintToString(texte());

  // The counts are asked together; one table that cannot be read leaves
  // the other counts right.
  u.db.exec("ALTER TABLE `sepa_requests` RENAME TO `sepa_requests_weg`");
  EXPECT_TRUE(hat("Artikel unter Mindestbestand 1"));
  EXPECT_TRUE(hat("Rechnungen überfällig 1"));
  EXPECT_FALSE(hat("SEPA-Rückläufer klären 1"));
}

// Profiles restored without the key file show on the dashboard of those
// who may see backups.
TEST(Dashboard, UnlesbareSicherungsprofile) {
  MitDaten u;
  geheim::SetzeZusatzschluessel(std::string(32, 'k'), "Test");
  backup::ProfileInput in;
  in.Enabled = true;
  in.Name = "Nachts";
  in.Type = "lokal";
  // Both profiles are saved while the key set above is in force, and with it they raise no card.
  // Once the key has been replaced further down, the card counts the two of them.
  backup::SaveProfile(u.db, u.srv->EncryptionKey, 1, in);
  backup::SaveProfile(u.db, u.srv->EncryptionKey, 3, in);
  int64_t chef = u.benutzer("chef", R"({"*":true})");
  int64_t ohne = u.benutzer("ohne", R"({"betriebe":true})");
  auto karte = [&](int64_t wer) {
    // Finds the card by its link and not by its text, so an empty result means that no card leads
    // to the backups, whatever it might be called.
    for (const auto& k : dashZuErledigen(*u.srv, *u.anfrageVon(wer), u.auth->FindUserByID(wer)))
      if (k.Link == "/backup") return k.Text + " " + std::to_string(k.Anzahl);
    return std::string();
  };
  EXPECT_EQ(karte(chef), "");
  geheim::SetzeZusatzschluessel("", "");
  EXPECT_EQ(karte(chef), "Sicherungsprofile: Zugangsdaten nicht lesbar – Schlüsseldatei fehlt 2");
  // The profiles are as unreadable as before; it is the missing permission that keeps the card
  // from this user.
  EXPECT_EQ(karte(ohne), "");
}

// A user restricted to one business counts that business's documents only,
// in the one statement of all counts.
TEST(Dashboard, ZuErledigenNurFreigegebeneBetriebe) {
  MitDaten u;
  // Both overdue invoices have no due date, so here the status alone makes them overdue. One
  // belongs to each business, and the draft belongs to the second.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
            "`is_locked`, `due_date`) VALUES (?, 'invoice', 'R-1', '2026-01-01', 'overdue', 1, NULL), "
            "(?, 'invoice', 'R-2', '2026-01-01', 'overdue', 1, NULL), (?, 'invoice', 'E-1', '2026-01-01', 'draft', 0, "
            "NULL)",
            {u.b1, u.b2, u.b2});
  int64_t eins = u.benutzer("eins", R"({"betriebe.invoices":true,"betriebe":true})");
  betriebe::SetUserBetriebIDs(u.db, eins, {u.b1});
  auto karten = dashZuErledigen(*u.srv, *u.anfrageVon(eins), u.auth->FindUserByID(eins));
  // The restriction removes R-2 from the count and E-1 together with its whole card, since a card
  // whose count is 0 is left out.
  ASSERT_EQ(karten.size(), 1u);
  EXPECT_EQ(karten[0].Link, "/betriebe/invoices?pay[]=overdue");
  EXPECT_EQ(karten[0].Anzahl, 1);
  int64_t alle = u.benutzer("alle", R"({"betriebe.invoices":true,"betriebe":true})");
  karten = dashZuErledigen(*u.srv, *u.anfrageVon(alle), u.auth->FindUserByID(alle));
  ASSERT_EQ(karten.size(), 2u);
  EXPECT_EQ(karten[0].Anzahl, 2);
  EXPECT_EQ(karten[1].Anzahl, 1);
}

TEST(Dashboard, SeiteMitLayout) {
  MitDaten u;
  u.eingang(u.b1, 119, "EUR", std::nullopt, 0);
  // The angle brackets in the name show that project names are escaped: the page must contain them
  // as entities.
  u.projekt(u.b1, "P-7", "Dachsanierung <Nord>", "2026-01-01 10:00:00", 100.0);
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  b.anmelden("chef");
  auto a = b.get("/dashboard");
  ASSERT_EQ(a.status, 200) << a.body;
  for (const char* text : {"Offene Eingangsrechnungen", "119,00 €", "Zu erledigen", "Dachsanierung &lt;Nord&gt;",
                           "Noch keine Belege vorhanden.", "route-dashboard action-index", "data-startseite=\"1\"",
                           "Betriebe &amp; Faktura", "Aktiver Betrieb", "Anzeige chef"})
    EXPECT_NE(a.body.find(text), std::string::npos) << text;
  EXPECT_EQ(a.body.find("kh-betriebswahl"), std::string::npos);  // no business has a display code
  // The colour is stored in mixed case and with a trailing blank, yet it must appear trimmed and
  // in lower case. A code for one business is enough to bring up the switcher for both.
  u.db.exec("UPDATE `betriebe` SET `display_code` = 'E1', `display_color` = '#A0b1C2 ' WHERE `id` = ?", {u.b1});
  a = b.get("/dashboard");
  EXPECT_NE(a.body.find("style=\"background-color: #a0b1c2; color: #111827\">E1</button>"), std::string::npos)
      << a.body.substr(a.body.find("kh-betriebswahl"), 600);
  // The business without a code or colour gets the first letter of its name, Z, on the default
  // grey. The text colour follows the background: dark on the light blue, white on this grey.
  EXPECT_NE(a.body.find("background-color: #6c757d; color: #ffffff\">Z</span> Zwei"), std::string::npos);
  // A user with one business sees no switcher and no selection.
  int64_t eins = u.benutzer("eins", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, eins, {u.b1});
  Browser e(u);
  e.anmelden("eins");
  a = e.get("/dashboard");
  EXPECT_EQ(a.body.find("Aktiver Betrieb"), std::string::npos);
  EXPECT_EQ(a.body.find("kh-betriebswahl"), std::string::npos);
}

// The administrator is warned on the dashboard when the disk of the
// uploads runs low (a small file system of its own, nearly full); a user
// who may not change the settings is not, and with room again the warning
// is gone.
TEST(Dashboard, WarntDenAdministratorBeiKnappemPlatz) {
  Umgebung u;
  const std::filesystem::path platte = u.dir.path() / "platte";
  std::filesystem::create_directories(platte);
  // Mounting needs rights that an ordinary test run may not have, so a failed mount skips the test
  // instead of failing it.
  if (std::system(("mount -t tmpfs -o size=4m tmpfs '" + platte.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "kein kleines Dateisystem einhängbar (nicht root)";
  // Declared after u and therefore destroyed before it, so the unmounting comes before the end of
  // the environment whose directory holds the mount point. It also runs when an ASSERT leaves the
  // test early.
  struct Aushaengen {
    std::string p;
    ~Aushaengen() {
      if (std::system(("umount '" + p + "'").c_str()) != 0) std::fprintf(stderr, "umount %s fehlgeschlagen\n", p.c_str());
    }
  } aushaengen{platte.string()};
  // From here on the server looks at the small file system for its uploads. The file of 3900 KiB
  // leaves less than 200 KiB of the 4 MiB free; its stream is a temporary and is closed at the end
  // of its statement, before the page is asked for.
  u.srv->UploadsDir = platte.string();
  { std::ofstream(platte / "fuellung", std::ios::binary) << std::string(3900 * 1024, 'x'); }
  u.benutzer("chef", R"({"*":true})");
  u.benutzer("buero", R"({"betriebe.invoices":true})");
  Browser chef(u), buero(u);
  chef.anmelden("chef");
  buero.anmelden("buero");
  auto a = chef.get("/dashboard");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Speicherplatz knapp:</strong> auf dem Datenträger für Dokumente (Uploads) sind nur noch"),
            std::string::npos)
      << a.body;
  EXPECT_EQ(buero.get("/dashboard").body.find("Speicherplatz knapp"), std::string::npos);
  std::filesystem::remove(platte / "fuellung");
  // The test writes nothing to the database between the two views, so the warning has to follow
  // the disk itself and not a change of the data.
  EXPECT_EQ(chef.get("/dashboard").body.find("Speicherplatz knapp"), std::string::npos);
}

TEST(Dashboard, FaelligeAufgabenDerNaechstenSiebenTage) {
  Umgebung u;
  const int64_t chef = u.benutzer("chef", R"({"*":true})");
  auto aufgabe = [&](const std::string& titel, const std::string& status, int tage) {
    // The due date is counted in days from today, so the cases stay at the edge of the seven days
    // on whatever day the test runs.
    u.db.exec("INSERT INTO `tasks` (`title`, `status`, `due_date`, `assigned_to`) VALUES (?, ?, ?, ?)",
              {titel, status, uhr::heuteISO(tage), chef});
  };
  // Yesterday and day 7 belong to the card, day 8 does not. The waiting task is due tomorrow and
  // would fit by its date, so its absence is down to the status.
  aufgabe("Gestern fällig", "open", -1);
  aufgabe("In sieben Tagen", "in_progress", 7);
  aufgabe("In acht Tagen", "open", 8);
  aufgabe("Wartet", "waiting", 1);
  Browser b(u);
  b.anmelden("chef");
  const auto a = b.get("/dashboard");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Gestern fällig"), std::string::npos);
  EXPECT_NE(a.body.find("überfällig"), std::string::npos);
  EXPECT_NE(a.body.find("Anzeige chef · fällig"), std::string::npos);
  EXPECT_NE(a.body.find("In sieben Tagen"), std::string::npos);
  EXPECT_EQ(a.body.find("In acht Tagen"), std::string::npos);
  EXPECT_EQ(a.body.find("Wartet"), std::string::npos);
  // With these twelve, fourteen tasks are due in the period, and the card stops at ten. The links
  // are counted because each listed task has one to its own page.
  for (int i = 0; i < 12; ++i) aufgabe("Stapel " + std::to_string(i), "open", 2);
  const auto voll = b.get("/dashboard");
  size_t n = 0;
  for (size_t p = voll.body.find("href=\"/tasks/"); p != std::string::npos; p = voll.body.find("href=\"/tasks/", p + 1)) ++n;
  EXPECT_EQ(n, 10u);
}

// The page keeps its figures while nothing changed: a commit of this
// process and one through another connection each show at the next view.
TEST(Dashboard, KennzahlenFolgenJederAenderung) {
  MitDaten u;
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  b.anmelden("chef");
  auto seite = [&] {
    auto a = b.get("/dashboard");
    EXPECT_EQ(a.status, 200);
    return a.body;
  };
  // The first view reads the figures and the second is answered while nothing has changed, so the
  // insert that follows meets figures already kept.
  EXPECT_EQ(seite().find("119,00 €"), std::string::npos);
  EXPECT_EQ(seite().find("119,00 €"), std::string::npos);
  u.eingang(u.b1, 119, "EUR", std::nullopt, 0);
  EXPECT_NE(seite().find("119,00 €"), std::string::npos);
  // A handle of its own on the same database file stands for another program: its commit does not
  // pass through the connection the server uses, and the page still has to notice it.
  db::DB fremd = db::OpenSQLiteScratch(u.dir.file("web.db"));
  fremd.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `total_gross`, `currency`, `paid_amount`, `status`, "
             "`invoice_number`, `vendor_name`, `invoice_date`, `source_format`) VALUES (?, 81, 'EUR', 0, 'new', "
             "'E-fremd', 'Lieferant', '2026-02-01', 'manual')",
             {u.b1});
  std::string nachher = seite();
  // 119 from this process and 81 from the other connection make 200. The old sum must be gone as
  // well, so the card was replaced.
  EXPECT_NE(nachher.find("200,00 €"), std::string::npos);
  EXPECT_EQ(nachher.find("119,00 €"), std::string::npos);
}

// While commits come faster than the menu counters' time, the cards keep
// to the counters' rule: a browser is shown what a view read a moment ago
// unless it wrote since; its own write shows at once, and that view's
// figures serve the others; with the time at 0 every commit shows at once.
TEST(Dashboard, KartenUnterStetigenSchreibenWieDieZaehler) {
  MitDaten u;
  u.benutzer("chef", R"({"*":true})");
  Browser a(u), c(u);
  a.anmelden("chef");
  c.anmelden("chef");
  // The time is a setting of the whole process, not of this environment. The destructor puts it
  // back to 0 even if the test ends early, as the other tests expect each commit to show at once.
  struct Frist {
    Frist() { menuZahlenFrischSetzen(std::chrono::hours(1)); }
    ~Frist() { menuZahlenFrischSetzen(std::chrono::milliseconds(0)); }
  } frist;
  auto seite = [&](Browser& b) {
    auto antwort = b.get("/dashboard");
    EXPECT_EQ(antwort.status, 200);
    return antwort.body;
  };
  const auto zeigt = [&](Browser& b, const char* betrag) { return seite(b).find(betrag) != std::string::npos; };
  // This view keeps figures without any invoice, and the hour starts to matter from here: without
  // it there would be nothing older to show after the next write.
  EXPECT_FALSE(zeigt(a, "119,00 €"));
  db::DB fremd = db::OpenSQLiteScratch(u.dir.file("web.db"));
  const auto fremdeRechnung = [&](double brutto) {
    fremd.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `total_gross`, `currency`, `paid_amount`, `status`, "
               "`invoice_number`, `vendor_name`, `invoice_date`, `source_format`) VALUES (?, ?, 'EUR', 0, 'new', ?, "
               "'Lieferant', '2026-02-01', 'manual')",
               {u.b1, brutto, "E-fremd-" + std::to_string(brutto)});
  };
  fremdeRechnung(119);
  EXPECT_FALSE(zeigt(a, "119,00 €")) << "another's write within the time";
  EXPECT_FALSE(zeigt(c, "119,00 €"));
  {
    // A request of browser a that writes.
    auto anfrage = httpd::newRequest("POST", "/dashboard");
    // The CSRF cookie ties the hand-made request to browser a. While the MenuZahlenAnfrage object
    // lives, the insert counts as a write of that browser, which is why both stand in one block.
    anfrage->header.set("Cookie", std::string(auth::kCSRFCookie) + "=" + a.cookies[auth::kCSRFCookie]);
    MenuZahlenAnfrage schreibt(*anfrage);
    u.eingang(u.b1, 81, "EUR", std::nullopt, 0);
  }
  // Browser a has to look first. Its own write forces a fresh reading, which finds 119 + 81 = 200
  // and so includes the other connection's invoice; c, which wrote nothing, is then served from
  // that reading.
  EXPECT_TRUE(zeigt(a, "200,00 €")) << "the next view of the browser that wrote";
  EXPECT_TRUE(zeigt(c, "200,00 €")) << "what that view read serves the others";
  fremdeRechnung(50);
  // The total is now 250, but c did not write, so it still gets the 200 from a moment ago. With
  // the time set to 0 the same browser sees 250 without any further write.
  EXPECT_TRUE(zeigt(c, "200,00 €"));
  menuZahlenFrischSetzen(std::chrono::milliseconds(0));
  EXPECT_TRUE(zeigt(c, "250,00 €"));
  fremd.close();
}

TEST(Dashboard, ErloeseUndAufwandAusDemHauptbuch) {
  MitDaten u;
  u.benutzer("chef", R"({"*":true})");
  auto konto = [&](const char* nr, const char* typ) {
    // The leading 9 turns the numbers into 9120, 9840 and 9498, accounts of this test's own, so
    // the figures rest on the bookings made below.
    return u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
                     {std::string("9") + nr, std::string("Konto ") + nr, typ})
        .lastInsertId;
  };
  int64_t bank = konto("120", "asset"), erl = konto("840", "revenue"), aufw = konto("498", "expense");
  std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  std::string jahr = std::to_string(tm.tm_year + 1900);
  // The bookings need the id of the fiscal year that contains 1 June of the current year. It is
  // looked up and not created, so the environment must already have that year.
  int64_t fy = u.db.queryRow("SELECT `id` FROM `fiscal_years` WHERE ? BETWEEN `start_date` AND `end_date`",
                             {jahr + "-06-01"})
                   .get<int64_t>(0);
  int n = 0;
  auto buchung = [&](int64_t soll, int64_t haben, double betrag, const std::string& datum, int storno = 0) {
    u.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `is_storno`) VALUES (?, ?, 'x', ?, ?, ?, ?, ?)",
              {"D-" + std::to_string(++n), datum, soll, haben, betrag, fy, storno});
  };
  // Revenue is 1190 and expenses are 200, which leaves the result of 990. If the storno row
  // counted, revenue would be 1267 and the result 1067.
  buchung(bank, erl, 1190, jahr + "-02-01");
  buchung(aufw, bank, 200, jahr + "-03-01");
  buchung(bank, erl, 77, jahr + "-03-02", 1);  // a storno row counts in no key figure
  Browser b(u);
  b.anmelden("chef");
  auto a = b.get("/dashboard");
  ASSERT_EQ(a.status, 200);
  for (const char* text : {"1.190 €", "Aufwand: 200 €", "990 €"})
    EXPECT_NE(a.body.find(text), std::string::npos) << text;
}

}  // namespace
// The cards read once are kept only until the data-state counter moves: a
// task due tomorrow and a booking on a cost centre show at the next view,
// here and on a second app server of the same database (a router of its
// own on its own connection; the sign-in is shared).
void kartenFolgenDemDatenstand(Umgebung& u, httpd::Handler zweiter) {
  // The second handler may be null, in which case the steps run against one server alone.
  // Otherwise it must serve the same database and accept the same session, since one browser signs
  // in once and is used for both.
  const int64_t chef = u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  ASSERT_EQ(b.anmelden("chef").status, 303);
  const int64_t kst = finance::CostCenterRepository(u.db).Create("700", "Fuhrpark", 0, 80, 1000);
  auto konto = [&](const char* nr, const char* art) {
    if (auto k = u.db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}))
      return k->get<int64_t>(0);
    return u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
                     {nr, std::string("Konto ") + nr, art})
        .lastInsertId;
  };
  const int64_t aufwand = konto("4930", "expense"), bank = konto("1200", "asset");
  // Each view on this server, then on the second one.
  auto seiten = [&] {
    std::vector<std::string> out;
    out.push_back(b.get("/dashboard").body);
    if (zweiter) {
      // The browser sends its requests to whatever handler the environment holds, so swapping
      // moves a view to the second server. The second swap restores the order; without it the next
      // round would start on the wrong one.
      std::swap(u.handler, zweiter);
      out.push_back(b.get("/dashboard").body);
      std::swap(u.handler, zweiter);
    }
    return out;
  };
  // The first round fills the kept cards on each server, the second is answered with them in
  // place. Both must show the task card's heading and neither the task nor the cost centre, which
  // has no booking yet.
  for (int i = 0; i < 2; ++i)
    for (const auto& t : seiten()) {
      EXPECT_NE(t.find("Fällige Aufgaben"), std::string::npos);
      EXPECT_EQ(t.find("Reifen wechseln"), std::string::npos);
      EXPECT_EQ(t.find("700 Fuhrpark"), std::string::npos);
    }
  u.db.exec("INSERT INTO `tasks` (`title`, `status`, `due_date`, `assigned_to`) VALUES ('Reifen wechseln', 'open', ?, ?)",
            {uhr::heuteISO(1), chef});
  for (const auto& t : seiten()) {
    EXPECT_NE(t.find("Reifen wechseln"), std::string::npos);
    // The change that brings the task in must not bring in a cost centre that still has nothing
    // booked.
    EXPECT_EQ(t.find("700 Fuhrpark"), std::string::npos);
  }
  finance::CreateInput in;
  in.BookingDate = uhr::heuteISO(0);
  in.Description = "Reifen";
  in.DebitAccountID = aufwand;
  in.CreditAccountID = bank;
  // 900 against the cost centre's 1000 gives the 90 percent expected in the bar, on both servers
  // if there are two.
  in.Amount = 900;
  in.CostCenterID = kst;
  finance::BookingRepository(u.db).Create(in);
  for (const auto& t : seiten()) {
    EXPECT_NE(t.find("700 Fuhrpark"), std::string::npos);
    EXPECT_NE(t.find("width: 90%"), std::string::npos);
  }
}

TEST(Dashboard, KartenFolgenDemDatenstandSQLite) {
  Umgebung u;
  kartenFolgenDemDatenstand(u, nullptr);
}

TEST(Dashboard, KartenFolgenDemDatenstandMariaDB) {
  KH_REQUIRE_MARIADB(server);
  testbasis::MariaUmgebung u(server, "kh_dash_karten");
  db::DB zweitDB = u.maria.open();
  // The second server gets a database handle of its own but shares the accounts and sessions, so
  // the browser's sign-in holds there too. Both objects live to the end of the test, as the
  // handler passed on belongs to them.
  auto zweit = NewServer(zweitDB, "mariadb", u.auth, u.sessions, false, u.dir.file("uploads"), 10,
                         testbasis::kSchluessel, u.dir.file("backups"), "http://127.0.0.1");
  zweit->Bereiche = alleBereiche();
  kartenFolgenDemDatenstand(u, zweit->Router());
}

// A failed read of the latest documents says so on the card instead of
// claiming that there are none, and the log names it.
TEST(Dashboard, NeuesteBelegeNichtLesbar) {
  Umgebung u;
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  ASSERT_EQ(b.anmelden("chef").status, 303);
  // This view comes first so that a card with no documents is already known; a failed reading must
  // not fall back to it.
  const auto leer = b.get("/dashboard");
  EXPECT_NE(leer.body.find("Noch keine Belege vorhanden."), std::string::npos);
  u.db.exec("ALTER TABLE `documents` RENAME TO `documents_weg`");
  // Recording starts before the view that fails, or its log line would be missed. The table gets
  // its name back before the first assertion, so an early exit cannot leave it renamed.
  testutil::LogMitschnitt log;
  const auto a = b.get("/dashboard");
  u.db.exec("ALTER TABLE `documents_weg` RENAME TO `documents`");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("Die letzten Belege konnten nicht geladen werden."), std::string::npos);
  EXPECT_EQ(a.body.find("Noch keine Belege vorhanden."), std::string::npos);
  EXPECT_NE(log.alles().find("Startseite: Rechnungskennzahlen und neueste Belege nicht lesbar: "), std::string::npos);
}

}  // namespace kh::web

namespace kh::web {
namespace {

// On MariaDB the cards are kept under the marks that documents, postings
// and payments raise too: with nothing written a second view asks the
// marks alone. A finalisation and a payment on another app server (a
// handle and a server of its own, as a second program has them) show at
// the next view; once the page has written down what it asks, the cards
// that a change left to be read come in one statement beside the marks.
TEST(Dashboard, KartenUnterDenMarkenMariaDB) {
  KH_REQUIRE_MARIADB(server);
  // The fixed day makes the payment of 2026-03-20 one of today and the task due on 2026-03-21 one
  // within the seven days of the card.
  uhr::FesteZeit zeit("2026-03-20 09:00:00");
  testbasis::BelegBasis u(&server);
  u.buchhaltung();
  // Two pieces at 150 are 300 net, and 19 percent tax makes the 357,00 that the page later shows
  // as outstanding.
  const int64_t id = u.entwurf("invoice", {{"Tischplatte", 2, 150}});
  const std::string seite = "/betriebe/invoices/" + std::to_string(id);
  db::DB zweitDB = u.mariaScratch->open();
  auto zweit = NewServer(zweitDB, "mariadb", u.auth, u.sessions, false, u.dir.file("uploads"), 10,
                         testbasis::kSchluessel, u.dir.file("backups"), "http://127.0.0.1");
  zweit->Bereiche = alleBereiche();
  auto aufDemZweiten = [&](const std::string& ziel, const std::string& form) {
    // Sends one form through the second server and puts the first one back, so the views that
    // follow run on the server that did not make the change.
    httpd::Handler erster = u.handler;
    u.handler = zweit->Router();
    const int status = u.chef.postForm(ziel, form).status;
    u.handler = erster;
    return status;
  };
  // The statements a view sends, the marks' read included.
  auto ansicht = [&](uint64_t& anweisungen) {
    // The counter belongs to the thread, so the difference covers just what this view sent,
    // provided that the request is handled in the calling thread. The number goes out through the
    // parameter because the page's text is the return value.
    const uint64_t vor = db::anweisungenDesThreads();
    auto a = u.chef.get("/dashboard");
    anweisungen = db::anweisungenDesThreads() - vor;
    EXPECT_EQ(a.status, 200);
    return a.body;
  };
  uint64_t n = 0;
  // The first view fills the cards and its count is ignored; the second must get by with a single
  // statement at most.
  ansicht(n);
  const std::string vorher = ansicht(n);
  EXPECT_LE(n, 1u) << "a view while nothing was written asks the marks alone";
  EXPECT_NE(vorher.find("Noch keine Belege vorhanden."), std::string::npos);

  ASSERT_EQ(aufDemZweiten(seite + "/finalize", ""), 303);
  // The number is read from the database after finalising, because the page is searched for
  // exactly this text and an empty one would be found everywhere.
  const std::string nummer = u.feld(id, "document_number");
  ASSERT_FALSE(nummer.empty());
  const std::string final = ansicht(n);
  EXPECT_NE(final.find(nummer), std::string::npos) << "the other server's finalisation shows at the next view";
  EXPECT_NE(final.find("357,00 € ausstehend"), std::string::npos);
  // The view before this one read the changed cards again, and they must have been kept: the next
  // one is back to one statement at most.
  ansicht(n);
  EXPECT_LE(n, 1u);

  ASSERT_EQ(aufDemZweiten(seite + "/payment", "amount=357%2C00&payment_date=2026-03-20&method=bank_transfer"), 303);
  const std::string bezahlt = ansicht(n);
  // The payment of the full 357,00 brings the outstanding sum to 0,00. The old sum is searched for
  // separately, since finding the new text would not prove that the old one is gone.
  EXPECT_NE(bezahlt.find("0,00 € ausstehend"), std::string::npos) << "the payment shows at the next view";
  EXPECT_EQ(bezahlt.find("357,00 € ausstehend"), std::string::npos);
  // A task of the other program: the next view shows it, and asks the
  // marks and, in one statement, the cards the change left to be read.
  zweitDB.exec("INSERT INTO `tasks` (`title`, `status`, `due_date`) VALUES ('Reifen wechseln', 'open', '2026-03-21')");
  const std::string aufgabe = ansicht(n);
  EXPECT_NE(aufgabe.find("Reifen wechseln"), std::string::npos);
  // Exactly two is asked for here, while the views right after the finalisation and the payment
  // have no limit: by now the page has noted what it asks and can fetch the changed cards
  // together.
  EXPECT_EQ(n, 2u) << "the marks and the cards in one statement";
}

}  // namespace
}  // namespace kh::web
