// The server under bench/web.sh: the web layer's real router and server
// over a fresh database (SQLite file in DIR, or a new database on a MariaDB
// server) with one business, one administrator and N customers; an existing
// DIR/bench.db is used as it is (only the business and the administrator are
// added). Prints the cookie line of a signed-in session, then serves until
// SIGTERM.
//   web_bench_server ADDR DIR [CUSTOMERS] [mariadb HOST:PORT:USER:PASSWORD]
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/password.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "betriebe/stamm/basiszins.h"
#include "betriebe/stamm/betrieb.h"
#include "db/db.h"
#include "db/stand.h"
#include "eingang_fuellung.h"
#include "fahrtenbuch_fuellung.h"
#include "fuellsql.h"
#include "anweisungen_je_anfrage.h"
#include "last_fuellung.h"
#include "lohn_fuellung.h"
#include "money/money.h"
#include "common/uhr.h"
#include "finance/kontenrahmen.h"
#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "tasks/tasks.h"
#include "httpd/http.h"
#include "httpd/server.h"
#include "pruefung/pruefung.h"
#include "users/users.h"
#include "web/alle/alle.h"
#include "web/render.h"
#include "web/server.h"
#include "testutil/datenbank.h"

using namespace kh;

// Works in three stages: choose and fill the database, build the web server and sign in through
// its handler, then measure or serve. Which fills and measurements run is decided by KH_BENCH_
// variables, read one after another. The fills share the first business's id, the customer count
// and the input struct `b`, so their order matters. A measuring mode prints its result and returns
// before any socket is opened; without one the process listens until SIGTERM or SIGINT. Exit code
// 2 means bad usage, 1 a failed step.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDR DIR [CUSTOMERS] [mariadb HOST:PORT:USER:PASSWORD]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[2];
  // A missing or non-numeric count becomes 0. Several fills below need customers and are skipped
  // silently in that case, even when their variable is set and an existing bench.db already holds
  // customers. The count is also the modulus that spreads invoices over the customers.
  const long kunden = argc > 3 ? std::atol(argv[3]) : 0;
  const std::string key = "5e0b2c7a9d1f4e8b3a6c0d9f2e7b1a4c8d3f6e0b9a2c5d8f1e4b7a0c3d6f9e2b";
  db::DB db;
  std::string mariaName;
  // True only when KH_BENCH_VORHANDEN names the database. Every fill and the creation of the
  // administrator are then skipped, so `erster` stays 0 (printed as "Betrieb: 0") and `last` and
  // `eingang` stay empty.
  bool nurAnmelden = false;
  // The word has to stand in fourth place, so CUSTOMERS must be given for MariaDB too, if only as
  // 0. With fewer arguments the SQLite branches below are taken.
  if (argc > 5 && std::string(argv[4]) == "mariadb") {
    std::string spec = argv[5];
    // Returns the n-th colon-separated field, counted from 0, by stepping past n colons. For
    // "h:3306:u:p" and n = 1, `a` becomes 2 and the next colon is at 6, giving "3306". For the
    // last field no further colon is found, and the huge length makes substr take the rest. All
    // four fields must be present and none may contain a colon.
    auto teil = [&](int n) {
      size_t a = 0;
      for (int i = 0; i < n; ++i) a = spec.find(':', a) + 1;
      return spec.substr(a, spec.find(':', a) - a);
    };
    // The variable's value is the database name. It is opened without Install, so it must already
    // hold the schema and the bench administrator, with the same password that the sign-in below
    // posts.
    if (const char* v = std::getenv("KH_BENCH_VORHANDEN")) {
      db = db::openMariaDB(teil(0), std::stoi(teil(1)), v, teil(2), teil(3), "");
      mariaName = v;
      nurAnmelden = true;
    } else {
      // The process id keeps servers that run side by side on separate databases. Ids are reused
      // by the system, so a database of the same name from an earlier run is dropped first. The
      // name is printed before serving, for whoever needs to find the database.
      std::string name = "kh_bench_" + std::to_string(::getpid());
      // Connects with an empty database name, because the one wanted does not exist yet. The real
      // connection is opened only after CREATE DATABASE.
      db::DB admin = db::openMariaDB(teil(0), std::stoi(teil(1)), "", teil(2), teil(3), "");
      admin.exec("DROP DATABASE IF EXISTS `" + name + "`");
      admin.exec("CREATE DATABASE `" + name + "`");
      admin.close();
      db = db::openMariaDB(teil(0), std::stoi(teil(1)), name, teil(2), teil(3), "");
      pruefung::Install(db);
      mariaName = name;
    }
  } else if (::access((dir + "/bench.db").c_str(), F_OK) == 0) {
    // A file filled elsewhere (the customer-list anchor's data) is served as it is.
    db = db::openSQLite(dir + "/bench.db");
    db.optimize();
  } else {
    // Installed on a scratch handle, then opened as the server opens its file.
    db::DB scratch = db::OpenSQLiteScratch(dir + "/bench.db");
    pruefung::Install(scratch);
    scratch.close();
    db = db::openSQLite(dir + "/bench.db");
  }
  // KH_BENCH_VORHANDEN: a second server on the database the first one
  // filled (bench/last.sh): nothing is made, the administrator signs in.
  int64_t erster = 0;
  // Stays 0 unless the GAEB fill imports a list, and is printed only when above 0. The two
  // optionals after it work alike: each is set by one fill and, when empty, leaves out its output
  // lines; an empty `last` also rules out the statement-counting mode.
  int64_t gaebLV = 0;
  std::optional<EingangFuellung> eingang;
  std::optional<LastDaten> last;
  // This block reaches down to the creation of the administrator, though its body is not indented.
  // A new fill belongs inside it, otherwise it would also run on the database that a first server
  // has already filled.
  if (!nurAnmelden) {
  if (kunden > 0) {
    // One transaction around all rows: as separate statements each insert would be its own commit,
    // which on a database file costs far more than the insert itself. The larger fills below do
    // the same or write many rows per statement.
    db.transaction([&](db::Tx& tx) {
      for (long i = 1; i <= kunden; ++i) {
        // Every third customer is a company, the others are persons whose company name is NULL
        // rather than an empty string. Every fiftieth is inactive. So customer 3 is "Firma 3
        // GmbH", and customer 150 is a company and inactive.
        bool firma = i % 3 == 0;
        // First and last names repeat with different periods, so that searches find several hits
        // without many identical people. Customers 1 and 978 share "Vorname1" but not the last
        // name. Both periods are prime, so a full name recurs only after 977 * 4013 = 3,920,701
        // customers.
        tx.exec("INSERT INTO `customers` (`customer_number`, `type`, `first_name`, `last_name`, `company_name`, "
                "`email`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {"K" + std::to_string(100000 + i), firma ? "company" : "person", "Vorname" + std::to_string(i % 977),
                 "Nachname" + std::to_string(i % 4013),
                 firma ? db::Value("Firma " + std::to_string(i) + " GmbH") : db::Value(nullptr),
                 "kunde" + std::to_string(i) + "@example.test", i % 50 != 0});
      }
    });
    db.optimize({"customers"});
  }
  // Kept and reused for the further businesses below, which change only the name. They therefore
  // share this tax scheme and are active as well; a field set here for one fill would carry over
  // to the later ones.
  betriebe::BetriebInput b;
  b.Name = "Benchmark GmbH";
  b.TaxScheme = "standard";
  b.IsActive = true;
  // Nearly all fills hang their rows on this id. An existing bench.db may already contain
  // businesses, so use the returned id and do not assume 1.
  erster = betriebe::Repository(db).Create(b);
  // bench/betriebsseiten.sh: a second business, a saved side menu, open
  // invoices behind the counters and a filled business form.
  const bool betriebsseiten = std::getenv("KH_BENCH_BETRIEBE") != nullptr;
  if (betriebsseiten) {
    b.Name = "Zweitbetrieb KG";
    betriebe::Repository(db).Create(b);
    std::vector<std::string> order;
    // The position in this list becomes `sort_order`, 1 to 6. The comparison in the insert below
    // yields 1 only for "products", which makes that the one hidden entry.
    for (const char* k : {"invoices", "overview", "customers", "offers", "incoming", "products"}) order.push_back(k);
    db.transaction([&](db::Tx& tx) {
      for (size_t i = 0; i < order.size(); ++i)
        tx.exec("INSERT INTO `betrieb_menu_items` (`betrieb_id`, `item_key`, `sort_order`, `is_hidden`) VALUES (?, ?, "
                "?, ?)",
                {erster, order[i], int64_t(i + 1), int64_t(order[i] == "products")});
      // Two independent remainders mix kinds and states: multiples of 4 are offers, multiples of 3
      // are overdue. Of the 200 rows 50 are offers, 16 of them overdue, which leaves 150 invoices
      // with 50 overdue and 100 open.
      for (int i = 1; i <= 200; ++i)
        tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`) "
                "VALUES (?, ?, ?, '2026-03-01', ?)",
                {erster, std::string(i % 4 == 0 ? "offer" : "invoice"), "B-" + std::to_string(i),
                 std::string(i % 3 == 0 ? "overdue" : "open")});
      // Accounts 4900 to 4939, all expenses under one report key. The hourly rates that follow run
      // from 40 to 49, and only the first is the default.
      for (int i = 0; i < 40; ++i)
        tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
                "?, 'expense', 'sonstige')",
                {std::to_string(4900 + i), "Aufwand " + std::to_string(i)});
      for (int i = 0; i < 10; ++i)
        tx.exec("INSERT INTO `betrieb_hourly_rates` (`betrieb_id`, `name`, `hourly_rate`, `is_default`, `sort_order`) "
                "VALUES (?, ?, ?, ?, ?)",
                {erster, "Satz " + std::to_string(i), 40.0 + i, int64_t(i == 0), int64_t(i)});
    });
  }
  // bench/rechnungsliste.sh: N invoices of the first business over the
  // customers, three years of dates, each with one line; a tenth overdue.
  if (const char* n = std::getenv("KH_BENCH_RECHNUNGEN"); n && kunden > 0) {
    const long rechnungen = std::atol(n);
    // The weights are made by repetition: indexed with i % 10, half of the invoices are paid, two
    // tenths open, and one tenth each sent, overdue and draft. i = 18 is overdue, i = 19 a draft.
    // A changed length needs the same modulus at the index below.
    const char* stati[] = {"paid", "paid", "paid", "paid", "paid", "open", "open", "sent", "overdue", "draft"};
    db.transaction([&](db::Tx& tx) {
      // The base for the customer of each invoice, `ersterKunde + (i % kunden)`. That sum hits an
      // existing customer only if the ids run without gaps from the smallest one, as they do when
      // the fill above wrote them into an empty table. With 1000 customers, i = 1000 returns to
      // the first.
      const int64_t ersterKunde = tx.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
      for (long i = 1; i <= rechnungen; ++i) {
        const std::string status = stati[i % 10];
        char datum[16], faellig[16];
        const long tag = i % 1095;
        // `tag` counts through three years of 365 days. The year is tag / 365, the month a 31-day
        // slice of the rest, and the day stays within 1 to 28, so every result is a valid date in
        // any month. i = 400 gives year 2025, rest 35, month 02, and 400 % 28 = 8, thus
        // 2025-02-09.
        std::snprintf(datum, sizeof datum, "%04ld-%02ld-%02ld", 2024 + tag / 365, 1 + (tag % 365) / 31 % 12,
                      1 + tag % 28);
        std::snprintf(faellig, sizeof faellig, "%04ld-%02ld-%02ld", 2024 + tag / 365, 1 + (tag % 365) / 31 % 12,
                      1 + (tag + 14) % 28);
        // The net amount runs from 100 to 999 and is also the price of the only line, with
        // quantity 1, so the document's totals agree with its line. i = 950 gives 150 net, 28.50
        // tax and 178.50 in total.
        const double netto = double(100 + i % 900);
        // The id of the new document is needed at once for its line, so these inserts go row by
        // row. Drafts get a number with "E-", all other states one with "RE-".
        const int64_t id = tx.exec(
            "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `due_date`, "
            "`status`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `reference`) VALUES (?, 'invoice', "
            "?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {erster, status == "draft" ? "E-" + std::to_string(i) : "RE-" + std::to_string(100000 + i),
             std::string(datum), std::string(faellig), status, ersterKunde + (i % kunden), netto, netto * 0.19,
             netto * 1.19, "Auftrag " + std::to_string(i % 5000)})
                               .lastInsertId;
        tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `sku`, `name`, `quantity`, "
                "`unit_price_net`, `tax_rate`) VALUES (?, 1, ?, ?, 1, ?, 19)",
                {id, "A" + std::to_string(i % 3000), "Leistung " + std::to_string(i % 700), netto});
      }
    });
    db.optimize({"documents", "document_items"});
  }
  // bench/steuer_seiten.sh: N finalised invoices of the first business in
  // the second quarter of 2026, one line each, four in five at 19 %, the
  // rest at 7 %.
  if (const char* n = std::getenv("KH_BENCH_USTVA"); n && kunden > 0) {
    const long rechnungen = std::atol(n);
    db.transaction([&](db::Tx& tx) {
      const int64_t ersterKunde = tx.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
      for (long i = 1; i <= rechnungen; ++i) {
        char datum[16];
        // The month cycles through April, May and June and the day through 1 to 28. As 3 and 28
        // have no common factor, 84 consecutive invoices fall on 84 different dates of the
        // quarter.
        std::snprintf(datum, sizeof datum, "2026-%02ld-%02ld", 4 + i % 3, 1 + i % 28);
        const double netto = double(100 + i % 900), satz = i % 5 == 0 ? 7 : 19;
        // Net times the percentage is already the tax in hundredths, so rounding it and dividing
        // by 100 yields an amount with two decimals. i = 5 has 105 net at 7 %: 735, thus 7.35.
        const double steuer = std::round(netto * satz) / 100;
        // The row is written as finalised straight away, locked at ten o'clock on its own document
        // date. Net, tax and gross are repeated in the line below with the same variables, so a
        // sum over lines equals a sum over documents.
        const int64_t id = tx.exec(
            "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
            "`is_locked`, `locked_at`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, "
            "'invoice', ?, ?, 'sent', 1, ?, ?, ?, ?, ?)",
            {erster, "RE-" + std::to_string(100000 + i), std::string(datum), std::string(datum) + " 10:00:00",
             ersterKunde + (i % kunden), netto, steuer, netto + steuer})
                               .lastInsertId;
        tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
                "`tax_rate`, `line_net`, `line_tax`, `line_gross`) VALUES (?, 1, ?, 1, ?, ?, ?, ?, ?)",
                {id, "Leistung " + std::to_string(i % 700), netto, satz, netto, steuer, netto + steuer});
      }
    });
    db.optimize({"documents", "document_items"});
  }
  // bench/mahnvorschlag.sh: N finalised invoices of the first business over
  // the customers, due 20 to 119 days ago; every third already has its
  // reminder (deadline passed ten days ago), so the proposal holds both
  // levels, with interest on the second.
  if (const char* n = std::getenv("KH_BENCH_MAHNUNGEN"); n && kunden > 0) {
    const long rechnungen = std::atol(n);
    // Read once before the loop, so that all dates keep the same distance from one day, even when
    // the fill runs past midnight.
    const auto heute = betriebe::heuteLokal();
    db.transaction([&](db::Tx& tx) {
      const int64_t ersterKunde = tx.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
      for (long i = 1; i <= rechnungen; ++i) {
        const bool erinnert = i % 3 == 0;
        // Here the gross is given and the net derived from it. The tax is the difference, not a
        // second multiplication, so net and tax add up to the gross: 119 becomes 100 and 19.
        const double brutto = double(119 + i % 900);
        // Documents are dated 14 days before they fall due, and the due dates lie 20 to 119 days
        // back. i = 3 is dated 37 days ago and was due 23 days ago; as a multiple of 3 it is
        // overdue and gets a reminder.
        const int64_t id =
            tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                    "`due_date`, `status`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `is_locked`) "
                    "VALUES (?, 'invoice', ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                    {erster, "RM-" + std::to_string(100000 + i),
                     betriebe::datumText(heute - std::chrono::days{34 + i % 100}),
                     betriebe::datumText(heute - std::chrono::days{20 + i % 100}),
                     std::string(erinnert ? "overdue" : "open"), ersterKunde + (i % kunden), brutto / 1.19,
                     brutto - brutto / 1.19, brutto})
                .lastInsertId;
        // The reminder is dated 17 days ago, later than the most recent due date of 20 days ago,
        // so no invoice is reminded before it was due. The row keeps the invoice's own due date
        // beside the new deadline.
        if (erinnert)
          tx.exec("INSERT INTO `dunnings` (`dunning_number`, `document_id`, `level`, `dunning_date`, `fee`, "
                  "`interest`, `due_date`, `new_due_date`, `sent_at`) VALUES (?, ?, 1, ?, 0, 0, ?, ?, ?)",
                  {"M-BENCH-" + std::to_string(i), id, betriebe::datumText(heute - std::chrono::days{17}),
                   betriebe::datumText(heute - std::chrono::days{20 + i % 100}),
                   betriebe::datumText(heute - std::chrono::days{10}),
                   betriebe::datumText(heute - std::chrono::days{17}) + " 09:00:00"});
      }
    });
    db.optimize({"documents", "dunnings"});
  }
  // bench/buchhaltung.sh: the SKR03 chart, fiscal years 2024 to 2026 and N
  // bookings of the first business over three years; half move money on
  // the bank account 1200 (the busiest), the rest between other accounts.
  if (const char* n = std::getenv("KH_BENCH_BUCHUNGEN")) {
    const long buchungen = std::atol(n);
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    // The chart import is followed by account 1200 as a separate row, which the lookup of `bank`
    // below relies on. Its id is printed after the fill, for requests that open this account.
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES ('1200', "
            "'Bank', 'asset', 'bank')");
    // Existing fiscal years are removed, so that the three inserted next are the only ones and no
    // booking date falls into two years.
    db.exec("DELETE FROM `fiscal_years`");
    // Holds the ids in order of the years, so index 0 is 2024. The same tag / 365 that gives a
    // booking's year picks the entry here, which keeps each date inside its fiscal year: i = 800
    // is dated 2026-03-17 and takes index 2.
    std::vector<int64_t> jahre;
    for (int y : {2024, 2025, 2026})
      jahre.push_back(db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
                              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"})
                          .lastInsertId);
    auto konto = [&](const char* nr) {
      return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)})
          .get<int64_t>(0);
    };
    const int64_t bank = konto("1200");
    // The order carries meaning: positions 2 and 5 are the accounts that `erloes` below treats as
    // revenue. Inserting or moving an entry requires changing those two indices, and the modulus 6
    // as well.
    const int64_t andere[] = {konto("4930"), konto("4910"), konto("8400"), konto("1000"), konto("4940"), konto("8300")};
    db.transaction([&](db::Tx& tx) {
      for (long i = 1; i <= buchungen; ++i) {
        const long tag = i % 1095;
        char datum[16];
        std::snprintf(datum, sizeof datum, "%04ld-%02ld-%02ld", 2024 + tag / 365, 1 + (tag % 365) / 31 % 12,
                      1 + tag % 28);
        // Two neighbours in the list, so debit and credit of a booking without the bank are never
        // the same account. i = 1 debits 4910 and credits 8400.
        const int64_t a = andere[i % 6], b = andere[(i + 1) % 6];
        const bool geld = i % 2 == 0;
        // Decides the direction of a bank booking. Revenue debits the bank and credits the
        // account: i = 2 is bank against 8400. Anything else leaves the bank: i = 4 is 4940
        // against bank. For odd i the flag has no effect, since both expressions fall back to `a`
        // and `b`.
        const bool erloes = a == andere[2] || a == andere[5];
        tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `reference`) VALUES "
                "(?, ?, ?, ?, ?, ?, ?, ?, 'manual', ?)",
                {"BU-" + std::to_string(1000000 + i), std::string(datum),
                 "Buchung " + std::to_string(i % 9973) + (i % 1000 == 7 ? " Auftrag 4711" : ""),
                 geld ? (erloes ? bank : a) : a, geld ? (erloes ? a : bank) : b, double(10 + i % 990) + 0.5,
                 jahre[size_t(tag / 365)], erster, "R-" + std::to_string(i % 20000)});
      }
    });
    db.optimize({"bookings"});
    std::printf("Bank: %lld\n", static_cast<long long>(bank));
  }
  // bench/auswertungen.sh (after the bookings): four more businesses, the
  // bookings and invoices spread over all five, N fixed assets over them
  // (a quarter with a manual valuation), and ten logbook vehicles of the
  // first business with 60 months of fuel costs.
  if (const char* n = std::getenv("KH_BENCH_AUSWERTUNG"); n && std::getenv("KH_BENCH_BUCHUNGEN")) {
    // The condition asks for the bookings variable too, because that fill brings the chart with
    // account 0420, the fiscal years and the bookings that are spread here.
    const long anlagen = std::atol(n);
    std::vector<int64_t> ids{erster};
    for (int i = 2; i <= 5; ++i) {
      b.Name = "Betrieb " + std::to_string(i);
      ids.push_back(betriebe::Repository(db).Create(b));
    }
    // Builds a CASE expression that maps the remainder of a row's id to a business: id 10 goes to
    // the first, 11 to the second. The remainders 0 to 4 are all covered, so no ELSE is needed;
    // with one it would be NULL that never occurs.
    std::string fall = "CASE `id` % 5";
    for (int i = 0; i < 5; ++i) fall += " WHEN " + std::to_string(i) + " THEN " + std::to_string(ids[size_t(i)]);
    fall += " END";
    testutil::ohneKorrekturschutz(db, [&] {
      db.exec("UPDATE `bookings` SET `betrieb_id` = " + fall);
      db.exec("UPDATE `documents` SET `betrieb_id` = " + fall);
    });
    const int64_t konto =
        db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '0420'").get<int64_t>(0);
    // The same spreading, but over the counter `s.i`, because the assets are only being created
    // and have no id to divide yet.
    std::string betriebFall = "CASE s.i % 5";
    for (int i = 0; i < 5; ++i) betriebFall += " WHEN " + std::to_string(i) + " THEN " + std::to_string(ids[size_t(i)]);
    betriebFall += " END";
    db.transaction([&](db::Tx& tx) {
      // All assets come from one INSERT ... SELECT over a counter, without a round trip per row.
      // Each column is computed from `s.i`: 7 gives the date 2021-08-10, a cost of 1007 and a life
      // of 10 years. The book value starts equal to the cost. Only the account is bound as a
      // parameter; the rest is SQL text, including the number of rows.
      tx.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
              "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `status`, "
              "`betrieb_id`, `account_id`, `report_key`) SELECT " + verbunden(db, {"'INV-'", "s.i"}) + ", " +
              verbunden(db, {"'Gerät '", "s.i"}) + ", " +
              verbunden(db, {"2020 + s.i % 6", "'-'", zweistellig(db, "1 + s.i % 12"), "'-10'"}) +
              ", 1000 + s.i % 5000, 3 + s.i % 8, 'linear', 0, 1000 + s.i % 5000, 'active', " +
              betriebFall + ", ?, CASE WHEN s.i % 10 = 0 THEN 'financial_assets' ELSE 'fixed_equipment' END "
              "FROM " + zaehler(db, 1, anlagen),
              {konto});
      tx.exec("INSERT INTO `asset_valuations` (`asset_id`, `valuation_date`, `value`, `method`) SELECT `id`, "
              "'2025-06-30', 500, 'manual' FROM `assets` WHERE `id` % 4 = 0");
    });
    // The years were inserted in ascending order into the emptied table, so the highest id is
    // 2026. The logbook vehicles are filled against that year.
    const int64_t jahr = db.queryRow("SELECT MAX(`id`) FROM `fiscal_years`").get<int64_t>(0);
    fahrtenbuchWagen(db, erster, jahr, 10);
    db.optimize({"bookings", "documents", "assets", "asset_valuations"});
  }
  // bench/aufgaben_gaeb.sh: GAEB on for the first business and one bill of N
  // positions (in sections of 100) of a customer.
  // (declared before the fill)
  if (const char* n = std::getenv("KH_BENCH_GAEB")) {
    const long positionen = std::atol(n);
    db.exec("UPDATE `betriebe` SET `gaeb_enabled` = 1, `gaeb_version` = '3.3' WHERE `id` = ?", {erster});
    const int64_t kunde =
        db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `is_active`) VALUES ('K-GAEB', "
                "'Stadt Benchhausen', 1)")
            .lastInsertId;
    // The bill is built in memory as a tree of two levels, sections with positions as their
    // children, and handed over as a whole, so it takes the path of an imported file rather than
    // direct inserts.
    gaeb::Dokument d;
    d.Phase = "83";
    d.Projekt = "Neubau Schule";
    d.Auftraggeber.Name1 = "Stadt Benchhausen";
    for (long i = 0; i < positionen; ++i) {
      // Starts a new section before positions 0, 100, 200 and so on. As i begins at 0, a section
      // exists before the first position is attached, which the calls of `back()` below depend on.
      if (i % 100 == 0) {
        gaeb::Knoten c;
        c.Art = "bereich";
        // Adding 1000 and dropping the first digit pads the number to three places: i = 250 gives
        // 1002 and thus "002". Three places suffice for sections 0 to 999, that is for fewer than
        // 100,001 positions.
        c.RNoPart = std::to_string(1000 + i / 100).substr(1);
        c.OZ = c.RNoPart;
        c.Kurztext = "Abschnitt " + c.RNoPart;
        d.Knoten.push_back(std::move(c));
      }
      gaeb::Knoten k;
      k.Art = "position";
      // Within a section the numbers go up in tens, padded to four places: i = 250 gives 10500, so
      // "0500", and together with its section the number "002.0500". The count starts again at
      // "0000" in each section.
      k.RNoPart = std::to_string(10000 + i % 100 * 10).substr(1);
      k.OZ = d.Knoten.back().OZ + "." + k.RNoPart;
      k.Kurztext = "Position " + std::to_string(i) + " Mauerwerk";
      k.Langtext = "Mauerwerk aus Kalksandstein, Dicke 24 cm, einschließlich Mörtel.";
      k.Einheit = "m2";
      k.Menge = double(1 + i % 50);
      // Every second position has no unit price. `HatEP` records that separately from the value 0,
      // and the total follows from price and quantity: i = 3 has 4 m2 at 12.50, thus 50, while i =
      // 2 has neither price nor total.
      k.EP = i % 2 ? 12.5 : 0;
      k.HatEP = k.EP != 0;
      k.GP = k.EP * k.Menge;
      d.Knoten.back().Kinder.push_back(std::move(k));
    }
    gaebLV = betriebe::GaebRepository(db).Importieren(erster, &d, "Schule Benchhausen", "schule.x83", "", kunde, 0, 0);
    db.optimize({"gaeb_lvs", "gaeb_lv_items"});
  }
  // bench/zahlungen.sh: N invoices of the first business with a mandate
  // each, open and finalised (the SEPA queue synchronises them on every
  // view), and M exports of the SEPA administration.
  if (const char* n = std::getenv("KH_BENCH_SEPA"); n && kunden > 0) {
    const long rechnungen = std::atol(n);
    // The number of exports can be set on its own and is 2000 otherwise. It has no effect unless
    // KH_BENCH_SEPA is set and there are customers.
    const long exporte = std::getenv("KH_BENCH_SEPA_EXPORTE") ? std::atol(std::getenv("KH_BENCH_SEPA_EXPORTE")) : 2000;
    const int64_t bank = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `bic`, `account_holder`, "
                                 "`sepa_creditor_id`, `is_default`, `is_active`) VALUES ('Hausbank', "
                                 "'DE02120300000000202051', 'BYLADEM1001', 'Benchmark GmbH', 'DE98ZZZ09999999999', 1, 1)")
                             .lastInsertId;
    db.transaction([&](db::Tx& tx) {
      const int64_t ersterKunde = tx.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
      for (long i = 1; i <= rechnungen; ++i) {
        // Computed once and used for both rows, so that the mandate and the invoice referring to
        // it belong to the same customer. The mandate must be written first, as the invoice stores
        // its id.
        const int64_t kunde = ersterKunde + (i % kunden);
        const int64_t mandat =
            tx.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
                    "`account_holder`, `sign_date`, `status`) VALUES (?, 0, ?, 'DE89370400440532013000', 'Kunde', "
                    "'2024-01-15', 'active')",
                    {kunde, "M-BENCH-" + std::to_string(i)})
                .lastInsertId;
        tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
                "`paid_amount`, `sepa_mandate_id`) VALUES (?, 'invoice', ?, '2026-03-01', '2026-03-15', 'open', 1, ?, "
                "100, 19, 119, 0, ?)",
                {erster, "RS-" + std::to_string(100000 + i), kunde, mandat});
      }
      // Odd numbers are direct debits, even ones credit transfers, and every seventh is cancelled.
      // Since 2 and 7 have no common factor, both kinds contain cancelled exports.
      for (long i = 1; i <= exporte; ++i)
        tx.exec("INSERT INTO `sepa_exports` (`export_type`, `bank_account_id`, `name`, `execution_date`, `status`, "
                "`created_at`) VALUES (?, ?, ?, '2026-02-02', ?, '2026-02-01 10:00:00')",
                {std::string(i % 2 ? "direct_debit" : "credit_transfer"), bank, "Export " + std::to_string(i),
                 std::string(i % 7 ? "exported" : "cancelled")});
    });
    db.optimize({"documents", "customer_sepa_mandates", "sepa_exports"});
  }
  // bench/zahlungen.sh: N open finalised invoices of the first business for
  // the open items, every 1000th with "Auftrag 4711" in its reference.
  if (const char* n = std::getenv("KH_BENCH_OFFENE"); n && kunden > 0) {
    const long rechnungen = std::atol(n);
    db.transaction([&](db::Tx& tx) {
      const int64_t ersterKunde = tx.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
      for (long i = 1; i <= rechnungen; ++i) {
        const double brutto = double(119 + i % 900);
        // The text 4711 is placed as a rare hit for searches: in the document number where i %
        // 1000 is 7, as in RO-100007-4711, and as "Auftrag 4711" in the reference where i % 5000
        // is 4711. The due day is padded by hand: a remainder of 8 gives "09", 9 gives "10".
        tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
                "`paid_amount`, `reference`) VALUES (?, 'invoice', ?, '2026-03-01', ?, ?, 1, ?, ?, ?, ?, 0, ?)",
                {erster, "RO-" + std::to_string(100000 + i) + (i % 1000 == 7 ? "-4711" : ""),
                 "2026-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1),
                 std::string(i % 5 ? "open" : "overdue"), ersterKunde + (i % kunden), brutto / 1.19,
                 brutto - brutto / 1.19, brutto, "Auftrag " + std::to_string(i % 5000)});
      }
    });
    db.optimize({"documents"});
  }
  // bench/bankimport_seite.sh: the bank import list with N open and N/2
  // booked statement lines of one bank account, 10,000 open invoices spread
  // over three businesses (every line names one in its purpose) and 2,000
  // recognition rules; the SKR03 chart, the fiscal year and the businesses'
  // ledger accounts, so that the proposals can be booked.
  if (const char* n = std::getenv("KH_BENCH_BANK"); n && kunden > 0) {
    const long offen = std::atol(n);
    b.Name = "Zweitbetrieb KG";
    const int64_t zweiter = betriebe::Repository(db).Create(b);
    b.Name = "Drittbetrieb OHG";
    const int64_t dritter = betriebe::Repository(db).Create(b);
    // Indexed with i % 3 when the invoices are written, so multiples of 3 belong to the first
    // business and the other two share the rest evenly.
    const int64_t betriebe3[] = {erster, zweiter, dritter};
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    db.exec("DELETE FROM `fiscal_years`");
    db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
    {
      auto konto = [&](const char* nr) {
        return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)})
            .get<int64_t>(0);
      };
      // Has no WHERE on purpose of the fill: every business needs its ledger accounts. It must
      // therefore come after the two businesses above are created and after the chart import that
      // supplies the ids.
      db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, "
              "`main_db_output_vat_account_id` = ?, `main_db_expense_account_id` = ?, `main_db_payable_account_id` = ?, "
              "`main_db_input_vat_account_id` = ?",
              {konto("1400"), konto("8400"), konto("1776"), konto("3400"), konto("1600"), konto("1576")});
    }
    db.transaction([&](db::Tx& tx) {
      // Account 1200 may already exist, for instance from the bookings fill in the same run, so it
      // is looked up first and created only when absent. The bank account below points to it.
      int64_t sachkonto = 0;
      if (auto z = tx.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'"))
        sachkonto = z->get<int64_t>(0);
      else
        sachkonto = tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                            "('1200', 'Bank', 'asset')")
                        .lastInsertId;
      const int64_t konto = tx.exec("INSERT INTO `bank_accounts` (`name`, `account_holder`, `iban`, `chart_account_id`) "
                                    "VALUES ('Hausbank', 'Benchmark GmbH', 'DE89370400440532013000', ?)",
                                    {sachkonto})
                                .lastInsertId;
      const int64_t lauf = tx.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, "
                                   "`imported_at`) VALUES (?, 'camt053', 'bench.xml', '2026-03-20 09:00:00')",
                                   {konto})
                               .lastInsertId;
      const int64_t ersterKunde = tx.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
      for (long i = 1; i <= 10000; ++i) {
        // Gross amounts from 100.19 to 799.19, repeating every 700 invoices, so one amount fits
        // several open invoices and does not identify one by itself.
        const double brutto = double(100 + i % 700) + 0.19;
        tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
                "`paid_amount`) VALUES (?, 'invoice', ?, '2026-03-01', '2026-03-15', 'open', 1, ?, ?, ?, ?, 0)",
                {betriebe3[i % 3], "RB-" + std::to_string(100000 + i), ersterKunde + (i % kunden), brutto / 1.19,
                 brutto - brutto / 1.19, brutto});
      }
      // The first N lines are open, the following N/2 booked. With N = 1000 the loop writes 1500
      // lines, and `gebucht` is true from 1001 on.
      for (long i = 1; i <= offen + offen / 2; ++i) {
        const bool gebucht = i > offen;
        // Every fourth line is an outgoing payment, shown by the negative sign: i = 4 is -24. The
        // others are incoming and follow the same pattern as the invoice amounts above.
        const double betrag = i % 4 == 0 ? -double(20 + i % 300) : double(100 + i % 700) + 0.19;
        char tag[16];
        std::snprintf(tag, sizeof tag, "2026-03-%02ld", 1 + i % 28);
        tx.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `value_date`, `amount`, "
                "`debtor_name`, `debtor_iban`, `creditor_name`, `creditor_iban`, `reference`, `end_to_end_id`, "
                "`status`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {lauf, std::string(tag), std::string(tag), betrag, "Zahler " + std::to_string(i % 997),
                 "DE" + std::to_string(10000000000000000000ull + i % 997).substr(0, 20), "Empfänger " + std::to_string(i % 613),
                 "DE" + std::to_string(20000000000000000000ull + i % 613).substr(0, 20),
                 "Rechnung RB-" + std::to_string(100000 + (i % 10000) + 1), "E2E-" + std::to_string(i),
                 std::string(gebucht ? "booked" : "new")});
      }
      for (long i = 1; i <= 2000; ++i)
        tx.exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `direction`, `label`, `hit_count`) "
                "VALUES (?, ?, ?, ?, 1)",
                {"DE" + std::to_string(30000000000000000000ull + i).substr(0, 20), "regel " + std::to_string(i),
                 std::string(i % 2 ? "debit" : "credit"), "Regel " + std::to_string(i)});
    });
    db.optimize({"documents", "bank_import_transactions", "bank_import_rules"});
  }
  // bench/eingangsseiten.sh: N incoming invoices of the first business,
  // N/5 of a second one, an invoice with 50 positions and a mailbox with 50
  // mails of 1 MB.
  // (declared before the fill)
  if (const char* n = std::getenv("KH_BENCH_EINGANG")) {
    // Account 4930 stands for the whole chart here: if another fill of this run has already
    // brought it, importing is skipped.
    if (!db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'"))
      finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    b.Name = "Zweitbetrieb KG";
    const int64_t zweiter = betriebe::Repository(db).Create(b);
    // The upload directory is the one the web server below is given, so that stored files are
    // looked for where the fill puts them. The returned ids are printed before serving.
    eingang = eingangFuellen(db, erster, zweiter, std::atol(n), dir + "/uploads");
  }
  // bench/kalender_archiv.sh: N appointments over four years (2024 to
  // 2027), each with three of 60 employees; a tenth with a project.
  if (const char* n = std::getenv("KH_BENCH_TERMINE")) {
    const long termine = std::atol(n);
    // The table is created only where the installed schema lacks it, with one definition per
    // database, because auto-increment and column types are written differently. The columns are
    // the same in both.
    if (!db.tableExists("employees"))
      db.exec(db.isMariaDB()
                  ? "CREATE TABLE `employees` (`id` INT UNSIGNED AUTO_INCREMENT PRIMARY KEY, `betrieb_id` INT UNSIGNED "
                    "NULL, `name` VARCHAR(150) NOT NULL, `cost_rate` DECIMAL(10,2) NOT NULL DEFAULT 0, `color` "
                    "VARCHAR(7) NULL, `is_active` TINYINT(1) NOT NULL DEFAULT 1) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"
                  : "CREATE TABLE `employees` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `betrieb_id` INT NULL, `name` "
                    "VARCHAR(150) NOT NULL, `cost_rate` DECIMAL(10,2) NOT NULL DEFAULT 0, `color` VARCHAR(7) NULL, "
                    "`is_active` INTEGER NOT NULL DEFAULT 1)");
    db.transaction([&](db::Tx& tx) {
      // Ids are set explicitly to 1 to 60, since the assignments below compute employee ids
      // instead of looking them up. They must still be free in the table.
      for (int i = 1; i <= 60; ++i)
        tx.exec("INSERT INTO `employees` (`id`, `name`, `cost_rate`, `color`) VALUES (?, ?, 30, '#2d6ff2')",
                {int64_t(i), "Mitarbeiter " + std::to_string(i)});
      const int64_t projekt = tx.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES "
                                      "('P-BENCH', 'Benchmarkprojekt', ?)",
                                      {erster})
                                  .lastInsertId;
      // Four years including the leap day of 2024: 4 * 365 + 1. More appointments than that start
      // again at the first day.
      const long tage = 1461;
      // Writes 500 appointments per statement together with their 1500 assignments. That is 4000
      // and 3000 bound parameters; SQLite limits how many one statement may have, so the batch
      // size cannot be raised freely.
      for (long i = 0; i < termine; i += 500) {
        std::string sql = "INSERT INTO `erp_appointments` (`id`, `betrieb_id`, `project_id`, `title`, `location`, "
                          "`start_at`, `end_at`, `status`) VALUES ";
        std::string zu = "INSERT INTO `appointment_employees` (`appointment_id`, `employee_id`) VALUES ";
        db::Params p, pz;
        for (long k = i; k < std::min(termine, i + 500); ++k) {
          // The start hour lies between 6 and 17, and the end is an hour and a half later, so
          // 18:30 is the latest and no appointment crosses midnight.
          const long tag = k % tage, stunde = 6 + k % 12;
          char datum[32];
          // Whole days are added in seconds and read back with gmtime, in UTC, so a change to
          // summer time cannot shift a date. k = 59 gives 2024-02-29, starting at 17:00.
          const std::time_t t = std::time_t(1704067200) + tag * 86400;  // 2024-01-01
          std::strftime(datum, sizeof datum, "%Y-%m-%d", std::gmtime(&t));
          char von[32], bis[32];
          std::snprintf(von, sizeof von, "%s %02ld:00:00", datum, stunde);
          std::snprintf(bis, sizeof bis, "%s %02ld:30:00", datum, stunde + 1);
          sql += k == i ? "(?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?)";
          // The id is set to k + 1 rather than left to the database, because the assignments are
          // composed in the same pass, before the appointments are inserted.
          p.insert(p.end(), {int64_t(k + 1), erster, k % 10 == 0 ? db::Value(projekt) : db::Value(),
                             "Termin " + std::to_string(k), "Ort " + std::to_string(k % 300), std::string(von),
                             std::string(bis), std::string(k % 3 == 0 ? "done" : "planned")});
          for (int m = 0; m < 3; ++m) {
            zu += (k == i && m == 0) ? "(?, ?)" : ", (?, ?)";
            // The offsets 0, 13 and 26 differ within 60, so the three employees of an appointment
            // are always different people. k = 0 gets 1, 14 and 27; k = 9 gets 4, 17 and 30.
            pz.insert(pz.end(), {int64_t(k + 1), int64_t(1 + (k * 7 + m * 13) % 60)});
          }
        }
        // Appointments go first, as the second statement refers to their ids.
        tx.exec(sql, p);
        tx.exec(zu, pz);
      }
    });
    db.optimize({"erp_appointments", "appointment_employees", "employees"});
  }
  // bench/aufgaben_archiv.sh: N tasks with three customer links each and N
  // archive documents, written in batches of 500 rows.
  if (const char* n = std::getenv("KH_BENCH_AUFGABEN"); n && kunden > 0) {
    const long z = std::atol(n);
    const char* prio[] = {"urgent", "high", "medium", "low"};
    // Appends rows to a fixed INSERT head and sends every 500 of them. `zeile` must return one
    // complete row in parentheses, with its values as SQL literals and no stray quotes, since
    // nothing is bound. For z = 1200 the batches have 500, 500 and 200 rows.
    auto stapel = [&](const std::string& kopf, const std::function<std::string(long)>& zeile) {
      for (long a = 1; a <= z; a += 500) {
        std::string sql = kopf;
        for (long i = a; i < a + 500 && i <= z; ++i) sql += (i == a ? "" : ", ") + zeile(i);
        db.exec(sql);
      }
    };
    auto datum = [](long i) {
      char t[16];
      std::snprintf(t, sizeof t, "2026-%02ld-%02ld", 1 + i % 12, 1 + i % 28);
      return std::string(t);
    };
    stapel("INSERT INTO `tasks` (`id`, `title`, `priority`, `status`, `due_date`) VALUES ", [&](long i) {
      // The checks for the status overlap, and the first wins: task 15 is divisible by 5 and by 3
      // and becomes completed. Every seventh task has no due date, written as NULL without quotes.
      return "(" + std::to_string(i) + ", 'Aufgabe " + std::to_string(i) + "', '" + prio[i % 4] + "', '" +
             (i % 5 == 0 ? "completed" : i % 3 == 0 ? "in_progress" : "open") + "', " +
             (i % 7 == 0 ? std::string("NULL") : "'" + datum(i) + "'") + ")";
    });
    for (int k = 0; k < 3; ++k)
      stapel("INSERT INTO `task_links` (`task_id`, `entity_type`, `entity_id`) VALUES ", [&](long i) {
        // The three passes link each task to three customers in a row: with 1000 customers, task 1
        // gets 8, 9 and 10. This presumes customer ids from 1 to the given count, and at least
        // three customers for distinct links.
        return "(" + std::to_string(i) + ", 'customer', " + std::to_string(1 + (i * 7 + k) % kunden) + ")";
      });
    stapel("INSERT INTO `dms_documents` (`title`, `description`, `file_name`, `file_path`, `file_type`, `file_size`) "
           "VALUES ",
           [&](long i) {
             // Only table rows are made: all documents carry the same file path. Every tenth title
             // contains "Mietvertrag", the others "Rechnung", giving searches a less common and a
             // common word.
             return "('Dokument " + std::to_string(i) + (i % 10 == 0 ? " Mietvertrag" : " Rechnung") +
                    "', 'Beschreibung " + std::to_string(i % 997) + "', 'd" + std::to_string(i) +
                    ".pdf', 'uploads/documents/2026/03/d.pdf', 'pdf', 1000)";
           });
    db.optimize({"tasks", "task_links", "dms_documents"});
  }
  // bench/dashboard_erste_ansicht.sh: 20 cost centres with an annual budget
  // and N bookings of the current year spread over them, written in
  // batches of 500 rows.
  if (const char* n = std::getenv("KH_BENCH_JAHRESBUCHUNGEN")) {
    const long z = std::atol(n);
    if (db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0) == 0)
      finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    // Unlike the lookups of the fills above, this one creates a missing account with the given
    // type, so the fill also works on a chart that has only some of the three.
    auto konto = [&](const char* nr, const char* art) {
      if (auto k = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)}))
        return k->get<int64_t>(0);
      return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
                     {std::string(nr), std::string("Konto ") + nr, std::string(art)})
          .lastInsertId;
    };
    const int64_t bank = konto("1200", "asset"), aufwand = konto("4930", "expense"), erloes = konto("8400", "revenue");
    const std::string jahr = uhr::heuteISO().substr(0, 4);
    int64_t geschaeftsjahr = 0;
    // Looks for the year that contains 30 June, so an already existing fiscal year of the current
    // year is used and no second one is added beside it.
    if (auto g = db.queryOpt("SELECT `id` FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ?",
                             {jahr + "-06-30", jahr + "-06-30"}))
      geschaeftsjahr = g->get<int64_t>(0);
    else
      geschaeftsjahr = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
                               {jahr, jahr + "-01-01", jahr + "-12-31"})
                           .lastInsertId;
    finance::CostCenterRepository kst(db);
    std::vector<int64_t> stellen;
    for (int i = 0; i < 20; ++i)
      stellen.push_back(kst.Create(std::to_string(500 + i), "Kostenstelle " + std::to_string(i), 0, 80,
                                   // Budgets so that some centres are above their warning share.
                                   double(z) * (i % 4 == 0 ? 10 : 40)));
    // The statement is built as text, with only numbers, fixed words and dates made here in it.
    // Each batch is sent as its own statement, outside a surrounding transaction.
    for (long a = 1; a <= z; a += 500) {
      std::string sql =
          "INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `cost_center_id`, `source_type`) VALUES ";
      for (long i = a; i < a + 500 && i <= z; ++i) {
        char datum[16];
        std::snprintf(datum, sizeof datum, "%s-%02ld-%02ld", jahr.c_str(), 1 + i % 12, 1 + i % 28);
        // Every fifth booking is revenue, bank against 8400; the others are expense 4930 against
        // bank. As the cost centre is i % 20 and 20 is divisible by 5, the centres at index 0, 5,
        // 10 and 15 receive only revenue.
        const bool e = i % 5 == 0;
        sql += (i == a ? "(" : ", (") + std::string("'KB-") + std::to_string(i) + "', '" + datum + "', 'Buchung " +
               std::to_string(i % 997) + "', " + std::to_string(e ? bank : aufwand) + ", " +
               std::to_string(e ? erloes : bank) + ", " + std::to_string(10 + i % 90) + ".5, " +
               std::to_string(geschaeftsjahr) + ", " + std::to_string(erster) + ", " + std::to_string(stellen[size_t(i % 20)]) + ", 'manual')";
      }
      db.exec(sql);
    }
    db.optimize({"bookings", "cost_centers"});
    // MariaDB's statistics of a table filled at once follow only later; a
    // running installation has them.
    if (db.isMariaDB()) db.query("ANALYZE TABLE `bookings`");
  }
  // bench/projektseiten.sh: N projects of the first business with ten
  // entries each, project N+1 with 5,000 entries for the project page and
  // project N+2 with 500 open billable entries for one billing.
  if (const char* n = std::getenv("KH_BENCH_PROJEKTE"); n && kunden > 0) {
    const long z = std::atol(n);
    db.transaction([&](db::Tx& tx) {
      // MariaDB then accepts rows without checking references and unique keys, which shortens a
      // bulk load. The ids below must therefore be right by construction: projects 1 to z + 2,
      // customers 1 to `kunden`.
      if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 0, unique_checks = 0");
      // Project ids are taken from the counter, so the two special projects are known to be z + 1
      // and z + 2 without reading them back. They are ordinary projects here and differ only in
      // their entries.
      tx.exec("INSERT INTO `erp_projects` (`id`, `project_number`, `name`, `betrieb_id`, `customer_id`, `status`, "
              "`budget`, `project_city`, `default_tax_rate`) SELECT s.i, " + verbunden(db, {"'P'", "s.i"}) + ", " +
                  verbunden(db, {"'Projekt '", "s.i"}) + ", ?, 1 + s.i % " + std::to_string(kunden) +
                  ", CASE WHEN s.i % 5 = 0 THEN 'completed' ELSE 'active' END, 10000, " +
                  verbunden(db, {"'Stadt'", "s.i % 300"}) + ", 19 FROM " + zaehler(db, 1, z + 2),
              {erster});
      tx.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`) SELECT s.i, 'Meister', 65 FROM " +
              zaehler(db, 1, z + 2));
      // The common head of three inserts. Each SELECT below must deliver its values in exactly
      // this column order, with `billed` next to last; a new column has to be added in all three.
      const std::string spalten =
          "INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
          "`unit_code`, `unit_price`, `amount`, `cost_amount`, `billable`, `billed`, `tax_rate`) SELECT ";
      // z * 10 counter values modulo z give every project from 1 to z ten entries, so z must be at
      // least 1. With z = 1000, value 7 is a material entry of project 8. Every third entry is
      // already billed.
      tx.exec(spalten + "1 + s.i % " + std::to_string(z) +
              ", CASE WHEN s.i % 7 = 0 THEN 'material' ELSE 'time' END, '2026-03-01', " +
              verbunden(db, {"'Arbeit '", "s.i"}) + ", 2, 'HUR', 50, 100, 60, 1, CASE WHEN s.i % 3 = 0 THEN 1 ELSE 0 "
              "END, 19 FROM " + zaehler(db, 1, z * 10));
      tx.exec(spalten + std::to_string(z + 1) + ", 'time', '2026-03-01', " + verbunden(db, {"'Montage '", "s.i"}) +
              ", 2, 'HUR', 50, 100, 60, 1, CASE WHEN s.i % 3 = 0 THEN 1 ELSE 0 END, 19 FROM " + zaehler(db, 1, 5000));
      // `billed` is the constant 0 here, unlike in the two inserts before, so all 500 entries are
      // open for one billing.
      tx.exec(spalten + std::to_string(z + 2) + ", 'time', '2026-03-01', " + verbunden(db, {"'Abrechnung '", "s.i"}) +
              ", 2, 'HUR', 50, 100, 60, 1, 0, 19 FROM " + zaehler(db, 1, 500));
    });
    db.optimize({"erp_projects", "erp_project_rates", "erp_project_entries"});
  }
  // bench/lohnseiten.sh: the payroll month of N employees of the first
  // business with 200 time rows each in March 2026.
  if (const char* n = std::getenv("KH_BENCH_LOHN"); n && kunden > 0) {
    const long z = std::atol(n);
    // The last argument is the total of time rows, not the number per employee: 50 employees make
    // 10,000.
    lohnFuellen(db, erster, z, z * 200);
  }
  // bench/last.sh: the second business, the ledger accounts and N further
  // postings.
  if (const char* n = std::getenv("KH_BENCH_LAST"); n && kunden > 0) last = lastFuellen(db, erster, std::atol(n));
  users::CreateInput u;
  u.Username = "bench";
  u.Email = "bench@example.test";
  u.DisplayName = "Benchmark";
  // Stored as a hash only. The plain text must match the one posted to /login below, also for a
  // second server that finds this user already in the database.
  u.PasswordHash = auth::HashPassword("Benchmark-Passwort-1");
  // Looked up by its slug, as the id of the role depends on the installation.
  u.RoleID = db.queryRow("SELECT id FROM roles WHERE slug = 'admin'").get<int64_t>(0);
  u.IsActive = true;
  users::Repository(db).Create(u);
  }

  auto sessions = auth::NewSessionManager(key, 3600, false);
  auto authService = std::make_shared<auth::Service>(db, sessions, 5, 900, key);
  // As the program's start: every page template checked before the first view.
  web::alleSeitenVorlagenPruefen();
  auto srv = web::NewServer(db, db.dialect(), authService, sessions, false, dir + "/uploads", 10, key, dir + "/backups",
                            "http://127.0.0.1");
  srv->Bereiche = web::alleBereiche();
  // Every request's statements counted by its kind (bench/last.sh reads them).
  AnweisungsZaehler zaehler;
  // The counting wrapper lies around the whole router and is used by the in-process measurements
  // and the real server alike. From here on `zaehler` names the counter object and hides the SQL
  // helper function of the same name that the fills above call.
  httpd::Handler h = anweisungenZaehlen(srv->Router(), zaehler);

  // Sign in through the router, as a browser would.
  std::string cookies;
  // Sends one request straight into the handler, without a socket, and returns the status code.
  // Cookies from the answers are collected in `cookies` and sent with later calls, which is how
  // the sign-in carries its state from one request to the next.
  auto schicken = [&](const std::string& method, const std::string& target, const std::string& body) {
    auto r = httpd::newRequest(method, target, body);
    // No connection exists that could supply the client's address, so it is set by hand.
    r->remoteAddr = "127.0.0.1:1";
    // The session is bound to the User-Agent: none by default, as wrk sends
    // none; KH_BENCH_UA for a client that always sends one.
    if (const char* ua = std::getenv("KH_BENCH_UA")) r->header.set("User-Agent", ua);
    if (!body.empty()) r->header.set("Content-Type", "application/x-www-form-urlencoded");
    if (!cookies.empty()) r->header.set("Cookie", cookies);
    httpd::ResponseRecorder w;
    h(*r, w);
    // The answer is completed before its headers and code are read.
    w.finish();
    for (const auto& line : w.sentHeader().values("Set-Cookie")) {
      std::string nv = line.substr(0, line.find(';'));
      // The attributes have been cut off at the first semicolon, so a deleted cookie is left as
      // "name=" and is skipped for its empty value. Others are appended to the list, not exchanged
      // for an earlier one of the same name.
      if (nv.find("=;") != std::string::npos || nv.back() == '=') continue;
      cookies += (cookies.empty() ? "" : "; ") + nv;
    }
    return w.code();
  };
  // The form has to be fetched first: its answer sets the kh_csrf cookie, whose value must then be
  // sent back in the form beside the cookie itself.
  schicken("GET", "/login", "");
  // 8 is the length of "kh_csrf=". The value ends at the next semicolon, where the following
  // cookie of the joined list begins; as the last cookie it runs to the end.
  std::string csrf = cookies.substr(cookies.find("kh_csrf=") + 8);
  csrf = csrf.substr(0, csrf.find(';'));
  // A successful sign-in answers with a redirect, 303. Any other code ends the program, since all
  // measurements and the printed cookie line depend on the session.
  if (schicken("POST", "/login", "csrf_token=" + csrf + "&username=bench&password=Benchmark-Passwort-1") != 303) {
    std::fprintf(stderr, "Anmeldung fehlgeschlagen\n");
    return 1;
  }

  // bench/startseite.sh: what a dashboard view asks after a change (a task
  // added and taken away again), written down as the page's own record
  // does; GET /__bench/startseite-sql then asks it without the page, on
  // MariaDB in one statement, on SQLite (in process, where the page asks
  // them so too) one query after the other: the anchor of the start page.
  std::optional<db::Vorabanweisung> startseiteSql;
  // Both forms are kept: the combined statement for MariaDB and the single queries for SQLite.
  // They live in main's own scope because the handler that serves the anchor refers to them until
  // the server stops.
  std::vector<db::Vorabfrage> startseitePlan;
  if (std::getenv("KH_BENCH_STARTSEITE_ANKER")) {
    schicken("GET", "/dashboard", "");
    const int64_t aufgabe =
        db.exec("INSERT INTO `tasks` (`title`, `status`, `due_date`) VALUES ('Anker', 'open', ?)", {uhr::heuteISO(1)})
            .lastInsertId;
    db.exec("DELETE FROM `tasks` WHERE `id` = ?", {aufgabe});
    std::vector<db::Vorabfrage> plan;
    {
      // The recording covers just the one view inside this block, and its notes must be taken
      // before the block ends and the recorder is destroyed. `plan` is declared outside for that
      // reason.
      db::VersionScope anfrage;
      db::VorabMitschrift mitschrift;
      if (schicken("GET", "/dashboard", "") != 200) {
        std::fprintf(stderr, "Startseite nicht lesbar\n");
        return 1;
      }
      plan = mitschrift.nehmen();
    }
    startseiteSql = db::VorabAnweisung(plan, db.isMariaDB());
    startseitePlan = plan;
    // An empty statement would make the anchor look infinitely fast, so the run ends with an error
    // and tells how many queries were noted.
    if (startseiteSql->fragen.empty()) {
      std::fprintf(stderr, "Startseite: keine Fragen für den Anker (%zu notiert)\n", plan.size());
      return 1;
    }
    std::fprintf(stderr, "Anker der Startseite: %zu Fragen in einer Anweisung\n", startseiteSql->fragen.size());
  }

  // bench/last.sh: the statements of one request of each kind, in this
  // process without sockets: N rounds of creating, finalising and paying an
  // invoice of each business (with the view after each step, as a browser
  // follows the redirect), then N views of each list, the dashboard and an
  // invoice while nothing is written. Prints per kind the statements per
  // request, after a write and while nothing changed.
  // bench/rechnungsansicht.sh (KH_BENCH_ANSICHT=N): after one such round,
  // N views of its invoice timed (the median), beside the invoice's
  // postings read alone, checked first.
  const char* ansichtZahl = std::getenv("KH_BENCH_ANSICHT");
  // Both variables need the data of KH_BENCH_LAST. Without it `last` is empty and control falls
  // through to the next modes and finally to serving.
  if (const char* n = std::getenv("KH_BENCH_ANWEISUNGEN"); (n || ansichtZahl) && last) {
    const long runden = std::max(1L, n ? std::atol(n) : 1L);
    std::string csrfWert = cookies.substr(cookies.find("kh_csrf=") + 8);
    csrfWert = csrfWert.substr(0, csrfWert.find(';'));
    // A refused action may also answer with a redirect, so the status code alone tells nothing.
    // The last message cookie is kept in order to print it when finalising did not work.
    std::string letzterFlash;
    // Differs from `schicken`: it selects the business for each request through the
    // current_betrieb_id cookie, takes over no cookies, and ends the program on an unexpected
    // status. It returns the Location header, from which the caller learns the id of a new
    // invoice. The CSRF token is added only to a body that is not empty.
    auto anfrage = [&](const std::string& method, const std::string& target, const std::string& body,
                       int64_t betrieb) {
      auto r = httpd::newRequest(method, target, body.empty() ? "" : "csrf_token=" + csrfWert + "&" + body);
      r->remoteAddr = "127.0.0.1:1";
      if (method == "POST") r->header.set("Content-Type", "application/x-www-form-urlencoded");
      r->header.set("Cookie", cookies + "; current_betrieb_id=" + std::to_string(betrieb));
      httpd::ResponseRecorder w;
      h(*r, w);
      w.finish();
      const int erwartet = method == "POST" ? 303 : 200;
      if (w.code() != erwartet) {
        std::fprintf(stderr, "%s %s: %d\n%s\n", method.c_str(), target.c_str(), w.code(), w.body().c_str());
        std::exit(1);
      }
      for (const auto& c : w.sentHeader().values("Set-Cookie"))
        if (c.rfind("kh_flash=", 0) == 0) letzterFlash = c;
      return w.sentHeader().get("Location");
    };
    const std::string heute = uhr::heuteISO();
    int64_t rechnung = 0;
    // One life of an invoice: created, finalised and paid, each step followed by a view. Two
    // pieces at 60.00 net with 19 % tax make 142.80, exactly the amount paid below. The form
    // fields are already URL-encoded, %2C being the decimal comma.
    auto runde = [&](int64_t betrieb, int64_t kunde) {
      const std::string ort =
          anfrage("POST", "/betriebe/invoices/new",
                  "customer_id=" + std::to_string(kunde) + "&document_date=" + heute + "&due_date=" + heute +
                      "&tax_rate=19&item_name%5B%5D=Montage&item_qty%5B%5D=2&item_price_net%5B%5D=60%2C00",
                  betrieb);
      // The redirect leads to the new invoice, so its id is what follows the last slash:
      // "/betriebe/invoices/57" gives "57".
      const std::string id = ort.substr(ort.rfind('/') + 1);
      const std::string seite = "/betriebe/invoices/" + id;
      anfrage("GET", seite, "", betrieb);
      // The field x is there only to make the body non-empty, because otherwise no CSRF token
      // would be sent along.
      anfrage("POST", seite + "/finalize", "x=1", betrieb);
      // Finalised, or the run measures nothing.
      if (db.queryRow("SELECT `is_locked` FROM `documents` WHERE `id` = ?", {std::stoll(id)}).get<int64_t>(0) != 1) {
        std::fprintf(stderr, "Rechnung %s wurde nicht finalisiert: %s\n", id.c_str(), letzterFlash.c_str());
        std::exit(1);
      }
      anfrage("GET", seite, "", betrieb);
      anfrage("POST", seite + "/payment", "amount=142%2C80&payment_date=" + heute + "&method=bank_transfer", betrieb);
      anfrage("GET", seite, "", betrieb);
      // What a reader sees right after a write.
      for (const char* pfad : {"/dashboard", "/betriebe/invoices", "/betriebe/customers"}) anfrage("GET", pfad, "", betrieb);
      // Remembers the newest invoice for the timed or counted views that follow the rounds.
      rechnung = std::stoll(id);
    };
    // A first round warms the templates, statements and kept values.
    runde(last->betrieb[0], last->ersterKunde);
    if (ansichtZahl) {
      const long ansichten = std::max(1L, std::atol(ansichtZahl));
      const std::string seite = "/betriebe/invoices/" + std::to_string(rechnung);
      auto repo = betriebe::NeuesDocumentRepository(db, dir + "/uploads");
      // The anchor: the invoice's own postings and its payment's, nothing else.
      const auto zeilen = betriebe::BuchungenDesBelegs(repo, rechnung, std::nullopt);
      // Checks the reading before it is timed. A different number of postings means the invoice
      // was not posted and paid as expected, and the comparison would be worthless.
      if (zeilen.size() != 3) {
        std::fprintf(stderr, "Buchungen der Rechnung: %zu statt 3\n", zeilen.size());
        return 1;
      }
      auto median = [](std::vector<double> v) {
        // Takes a copy, so sorting leaves the caller's order alone. For an even count it returns
        // the upper of the two middle values. At least one value is required, which the minimum of
        // one view guarantees.
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      std::vector<double> seiten, buchungen;
      // Page and plain reading are timed by turns in the same pass, so a slower phase of the
      // machine affects both medians alike.
      for (long i = 0; i < ansichten; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        anfrage("GET", seite, "", last->betrieb[0]);
        seiten.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        t0 = std::chrono::steady_clock::now();
        betriebe::BuchungenDesBelegs(repo, rechnung, std::nullopt);
        buchungen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      const int64_t alle = db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
      std::printf("buchungen %lld ansicht_ms %.3f buchungen_ms %.3f\n", static_cast<long long>(alle), median(seiten),
                  median(buchungen));
      return 0;
    }
    AnweisungsZaehler& z = zaehler;
    auto leeren = [&] {
      // Both counters go back to 0 together; resetting only one would falsify the quotient printed
      // below.
      for (size_t i = 0; i < kAnfrageArten.size(); ++i) z.anfragen[i] = 0, z.anweisungen[i] = 0;
    };
    auto ausgeben = [&](const char* wann) {
      for (size_t i = 0; i < kAnfrageArten.size(); ++i)
        if (z.anfragen[i] > 0)
          std::printf("%s %s: %.1f Anweisungen je Anfrage (%llu Anfragen)\n", wann, kAnfrageArten[i],
                      double(z.anweisungen[i]) / double(z.anfragen[i]), static_cast<unsigned long long>(z.anfragen[i].load()));
    };
    // Drops the counts of the sign-in and the warm-up round, so only the rounds that follow are
    // reported.
    leeren();
    // The rounds alternate between the two businesses and use seven customers in turn, whose ids
    // must follow on from the first one.
    for (long i = 0; i < runden; ++i) runde(last->betrieb[i % 2], last->ersterKunde + i % 7);
    ausgeben("schreibend");
    // The business of the last round, to which `rechnung` belongs: with 3 rounds the last i is 2,
    // so index 0. The other business would be the wrong one for viewing that invoice.
    const int64_t betrieb = last->betrieb[(runden - 1) % 2];
    // These views come after the last write and before the counters are cleared, so work caused by
    // the write is not attributed to the reading phase.
    for (const char* pfad : {"/dashboard", "/betriebe/invoices", "/betriebe/customers"}) anfrage("GET", pfad, "", betrieb);
    leeren();
    for (long i = 0; i < runden; ++i) {
      anfrage("GET", "/betriebe/invoices/" + std::to_string(rechnung), "", betrieb);
      for (const char* pfad : {"/dashboard", "/betriebe/invoices", "/betriebe/customers"}) anfrage("GET", pfad, "", betrieb);
    }
    ausgeben("lesend");
    return 0;
  }

  // bench/dashboard_callgrind.sh: N dashboard views through the router in
  // this process, counted by callgrind between the two marks (a warm-up
  // view first), then the program ends.
  if (const char* n = std::getenv("KH_BENCH_ANSICHTEN")) {
    const long ansichten = std::atol(n);
    const std::string pfad = std::getenv("KH_BENCH_PFAD") ? std::getenv("KH_BENCH_PFAD") : "/dashboard";
    auto ansicht = [&] {
      auto r = httpd::newRequest("GET", pfad, "");
      r->remoteAddr = "127.0.0.1:1";
      r->header.set("Cookie", cookies);
      httpd::ResponseRecorder w;
      h(*r, w);
      w.finish();
      // Anything but 200 ends the run, so that a redirect or an error page is not counted as a
      // view.
      if (w.code() != 200) {
        std::fprintf(stderr, "%s: %d\n", pfad.c_str(), w.code());
        std::exit(1);
      }
      return w.body().size();
    };
    // The warm-up view also supplies the page size for the final line. It has to come before the
    // counters are zeroed.
    const size_t groesse = ansicht();
    // KH_BENCH_MENUE_NEU=1: the menu's counters read anew for every view, as
    // after a commit (during an import nearly every page).
    const bool menueNeu = std::getenv("KH_BENCH_MENUE_NEU") != nullptr;
    // Outside Valgrind this request does nothing, so the mode also runs as a normal program, just
    // without counts.
    CALLGRIND_ZERO_STATS;
    for (long i = 0; i < ansichten; ++i) {
      if (menueNeu) web::menuZahlenVergessen();
      ansicht();
    }
    CALLGRIND_DUMP_STATS_AT("ansichten");
    std::printf("%ld Ansichten von %s, %zu Bytes\n", ansichten, pfad.c_str(), groesse);
    return 0;
  }

  // bench/dashboard_erste_ansicht.sh: N times a change that moves the
  // data-state counter (by turns a task due tomorrow and a booking on a cost
  // centre), then the first dashboard view after it, timed; beside it the
  // views while nothing changed and the plan of the cost-centre statement.
  if (const char* n = std::getenv("KH_BENCH_ERSTE_ANSICHT")) {
    const long runden = std::atol(n);
    auto ansicht = [&] {
      auto r = httpd::newRequest("GET", "/dashboard", "");
      r->remoteAddr = "127.0.0.1:1";
      r->header.set("Cookie", cookies);
      httpd::ResponseRecorder w;
      const auto t0 = std::chrono::steady_clock::now();
      h(*r, w);
      w.finish();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      // Looks for the heading of the task card besides the status, so a dashboard without its
      // cards cannot pass as a fast one. The check comes after the time has been taken.
      if (w.code() != 200 || w.body().find("Fällige Aufgaben") == std::string::npos) {
        std::fprintf(stderr, "/dashboard: %d\n", w.code());
        std::exit(1);
      }
      return ms;
    };
    ansicht();
    // The bookings below need a cost centre, a fiscal year containing today and the accounts 4930
    // and 1200, so this mode builds on a fill that creates them.
    const int64_t stelle = db.queryRow("SELECT MIN(`id`) FROM `cost_centers`").get<int64_t>(0);
    const int64_t geschaeftsjahr =
        db.queryRow("SELECT `id` FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ?",
                    {uhr::heuteISO(), uhr::heuteISO()})
            .get<int64_t>(0);
    const int64_t aufwand =
        db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'").get<int64_t>(0);
    const int64_t bank =
        db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'").get<int64_t>(0);
    std::vector<double> erste, weitere;
    for (long i = 0; i < runden; ++i) {
      // Even rounds add a task due tomorrow, odd ones a booking. With two or more rounds both
      // kinds of change enter the median of first views.
      if (i % 2 == 0) {
        db.exec("INSERT INTO `tasks` (`title`, `priority`, `status`, `due_date`) VALUES (?, 'high', 'open', ?)",
                {"Neue Aufgabe " + std::to_string(i), uhr::heuteISO(1)});
      } else {
        db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `cost_center_id`, `source_type`) "
                "VALUES (?, ?, 'Nachtrag', ?, ?, 99.5, ?, ?, ?, 'manual')",
                {"KN-" + std::to_string(i), uhr::heuteISO(), aufwand, bank, geschaeftsjahr, erster, stelle});
      }
      // Only the view directly after the write goes into `erste`. The five after it see unchanged
      // data and form the comparison, so `weitere` has five times as many values. The evaluation
      // below needs at least one round.
      erste.push_back(ansicht());
      for (int k = 0; k < 5; ++k) weitere.push_back(ansicht());
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("Buchungen: %lld, Aufgaben: %lld\n",
                static_cast<long long>(db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0)),
                static_cast<long long>(db.queryRow("SELECT COUNT(*) FROM `tasks`").get<int64_t>(0)));
    std::printf("erste Ansicht nach einer Änderung: Median %.2f ms, höchstens %.2f ms (%ld Runden)\n", median(erste),
                *std::max_element(erste.begin(), erste.end()), runden);
    std::printf("Ansicht ohne Änderung: Median %.3f ms\n", median(weitere));
    const std::string jahr = uhr::heuteISO().substr(0, 4);
    // Statement and arguments come from the repository itself, so the plan and the timing below
    // refer to the query it really builds and not to a copy that could drift away.
    auto [sql, args] =
        finance::CostCenterRepository(db).ListenAnweisung(jahr + "-01-01", jahr + "-12-31", finance::Betriebsbereich{});
    std::printf("Plan der Kostenstellen-Anweisung:\n");
    // The two databases name the command differently, and their plans have different columns. So
    // each row is printed column by column, whatever their number, with NULL written out.
    for (const auto& row : db.query((db.isSQLite() ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + sql, args)) {
      std::string zeile = " ";
      for (size_t i = 0; i < row.size(); ++i) zeile += " " + row.opt<std::string>(i).value_or("NULL");
      std::printf("%s\n", zeile.c_str());
    }
    // Each reading of the cards that sum or search the year, timed alone
    // (the median of five).
    auto zeit = [&](const char* name, const std::function<void()>& f) {
      std::vector<double> ms;
      for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      std::printf("%s allein: %.2f ms\n", name, median(ms));
    };
    // The bare statement, for comparison with the next reading, which goes through the repository
    // for the same period.
    zeit("die Anweisung", [&] { db.query(sql, args); });
    zeit("Kostenstellen, Budgetwarnungen", [&] {
      finance::CostCenterRepository(db).BudgetWarnings(jahr + "-01-01", jahr + "-12-31", 5, finance::Betriebsbereich{});
    });
    // The same sums over a period of no whole months are read from the
    // postings, as before the kept totals.
    zeit("Kostenstellen aus den Buchungen", [&] {
      finance::CostCenterRepository(db).BudgetWarnings(jahr + "-01-01", jahr + "-12-30", 5, finance::Betriebsbereich{});
    });
    zeit("Erlöse und Aufwand des Jahres", [&] { finance::BookingRepository(db).YearRevenueExpense(jahr + "-01-01", "soll"); });
    zeit("Erlöse und Aufwand aus den Buchungen",
         [&] { finance::BookingRepository(db).YearRevenueExpense(jahr + "-01-02", "soll"); });
    // Without a basis set: each posting by its business's type on its day,
    // from the businesses' histories (kept rows); then with a switch of the
    // first business to Ist on the 15th of this year's first month, whose
    // postings the kept monthly totals cannot divide.
    zeit("Erlöse und Aufwand je Betrieb", [&] { finance::BookingRepository(db).YearRevenueExpense(jahr + "-01-01", ""); });
    // Placed after the readings above because it changes what they would compute: from here on the
    // first business has a second entry in its tax history, and only the reading directly below is
    // meant to see it.
    db.exec("INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`) VALUES (?, "
            "?, 'standard', 'ist')",
            {erster, jahr + "-01-15"});
    zeit("Erlöse und Aufwand je Betrieb, Wechsel am 15. Januar",
         [&] { finance::BookingRepository(db).YearRevenueExpense(jahr + "-01-01", ""); });
    zeit("fällige Aufgaben", [&] { tasks::Repository(db).DueSoon(uhr::heuteISO(7), 10, {}); });
    return 0;
  }

  httpd::ServerOptions o;
  o.addr = argv[1];
  o.handler = h;
  // Only with the anchor prepared is the handler wrapped. The wrapper answers its one path itself
  // and passes all others to `h`. It holds the database and the queries by reference, which works
  // because they outlive the server in main.
  if (startseiteSql)
    o.handler = [h, &db, &startseiteSql, &startseitePlan](httpd::Request& r, httpd::Response& w) {
      // The anchor path is answered before the router, so it involves neither the session nor the
      // statement counter.
      if (r.path != "/__bench/startseite-sql") return h(r, w);
      size_t zeilen = 0;
      // The rows are fetched in full and counted, so the answer reflects the work of reading them.
      // MariaDB gets one combined statement, SQLite the noted queries in turn.
      if (db.isMariaDB()) {
        zeilen = db.query(startseiteSql->sql, startseiteSql->params).size();
      } else {
        for (const auto& f : startseitePlan) zeilen += db.query(f.sql, f.params).size();
      }
      w.header().set("Content-Type", "text/plain; charset=utf-8");
      w.writeHeader(200);
      w.write(std::to_string(zeilen) + " Zeilen\n");
    };
  httpd::Server server(o);
  // The socket listens before anything is printed, so a script may connect as soon as it has read
  // the cookie line.
  server.listen();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // sigwait needs the signals to be blocked, otherwise their default action would end the process
  // at once. Threads inherit the mask, so it is set before the waiting thread is started.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Waits for the signal in a thread of its own, where an ordinary call like shutdown is allowed,
  // which it would not be in a signal handler. Running requests are given five seconds.
  std::thread waiter([&] {
    int sig;
    sigwait(&set, &sig);
    server.shutdown(std::chrono::seconds(5));
  });
  if (!mariaName.empty()) std::printf("Datenbank: %s\n", mariaName.c_str());
  // These lines are the interface to the calling scripts: a label, a colon and the ids. Lines for
  // fills that did not run are left out, so a reader should go by the label and not by the
  // position.
  std::printf("Betrieb: %lld\n", static_cast<long long>(erster));
  if (last)
    std::printf("Betriebe: %lld %lld\nKunden: %lld %lld\n", static_cast<long long>(last->betrieb[0]),
                static_cast<long long>(last->betrieb[1]), static_cast<long long>(last->ersterKunde),
                static_cast<long long>(last->letzterKunde));
  if (gaebLV > 0) std::printf("GAEB-LV: %lld\n", static_cast<long long>(gaebLV));
  if (eingang)
    std::printf("Rechnung50: %lld\nZweitbetrieb: %lld\n", static_cast<long long>(eingang->rechnung50),
                static_cast<long long>(eingang->zweiterBetrieb));
  std::printf("Cookie: %s\n", cookies.c_str());
  // Output to a pipe or file is buffered, and the program now blocks in `serve`. Without the flush
  // the script would wait for the cookie line until the server ends.
  std::fflush(stdout);
  // Returns once the waiting thread has called shutdown. That thread is joined afterwards, as it
  // uses `server` and `set`, which are destroyed when main returns.
  server.serve();
  waiter.join();
  return 0;
}
