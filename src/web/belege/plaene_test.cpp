// The plans of what the busiest pages really run: the statements of an
// invoice's finalisation, its payment, its view and of the dashboard, over
// a ledger of thousands of invoices, payments and postings, read none of
// the tables bookings, documents and payments whole, on either engine, nor
// (on MariaDB, whose estimates tell) thousands of their rows by an index.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/strings.h"
#include "common/uhr.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "db/db.h"
#include "testutil/datenbank.h"
#include "testutil/plaene.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::testbasis {
namespace {

const std::set<std::string> kGrosseTabellen = {"bookings", "documents", "payments", "document_number_parts"};

// n final invoices of the business, paid, each with its receivable, its
// output VAT and its payment posted, as finalisation and payment post them.
void ledgerFuellen(BelegBasis& u, int64_t n) {
  db::DB& db = u.db;
  auto konto = [&](const char* nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  const int64_t jahr = db.queryRow("SELECT MIN(`id`) FROM `fiscal_years`").get<int64_t>(0);
  const int64_t basisBeleg = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `documents`").get<int64_t>(0) + 1000;
  const int64_t basisZahlung = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `payments`").get<int64_t>(0) + 1000;
  const int64_t forderung = konto("1400"), erloes = konto("8400"), ust = konto("1776"), kasse = konto("1000");
  // Payments post to the cash account.
  db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ?", {kasse});
  db.transaction([&](db::Tx& tx) {
    tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
            "`paid_amount`) SELECT " + std::to_string(basisBeleg) + " + s.i, CASE WHEN s.i % 2 = 0 THEN ? ELSE ? END, "
            "'invoice', " + testutil::verkettetSQL(db, "'LR-'", "s.i") + ", '2026-02-01', '2026-02-15', 'paid', 1, ?, 100, 19, "
            "119, 119 FROM " + testutil::zaehlerSQL(db, n),
            {u.a, u.fremd, u.kunde});
    tx.exec("INSERT INTO `payments` (`id`, `document_id`, `payment_date`, `amount`, `method`) SELECT " +
                std::to_string(basisZahlung) + " + s.i, " + std::to_string(basisBeleg) +
                " + s.i, '2026-02-10', 119, 'bank_transfer' FROM " + testutil::zaehlerSQL(db, n));
    const struct {
      const char *kennung, *art;
      int64_t soll, haben, basis;
      const char* betrag;
    } teile[] = {{"F", "invoice_receivable", forderung, erloes, basisBeleg, "100"},
                 {"U", "invoice_output_vat", forderung, ust, basisBeleg, "19"},
                 {"Z", "invoice_payment", kasse, forderung, basisZahlung, "119"}};
    for (const auto& t : teile)
      tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`) SELECT " +
                  testutil::verkettetSQL(db, testutil::verkettetSQL(db, "'LR-'", "s.i"), std::string("'-") + t.kennung + "'") +
                  ", '2026-02-10', 'Rechnung', ?, ?, " + t.betrag + ", ?, ?, ?, " + std::to_string(t.basis) +
                  " + s.i FROM " + testutil::zaehlerSQL(db, n),
              {t.soll, t.haben, jahr, u.a, std::string(t.art)});
  });
  if (db.isMariaDB()) {
    for (const char* t : {"documents", "payments", "bookings", "customers"}) db.query(std::string("ANALYZE TABLE `") + t + "`");
  } else {
    db.exec("ANALYZE");
  }
}

// A number range's draw compares the rows written since its last draw (by
// id): here, at the first draw, the invoices filled in without one.
bool seitDemLetztenZug(const std::string& sql) { return sql.find("t.`id` <= m.`hoch` AND") != std::string::npos; }

// The full scans of the large tables in the statement's plan, and on
// MariaDB any reading of thousands of their rows, as text; "" when there
// is none (see testutil::LesenOhneIndex).
std::string vollscans(const db::DB& db, const std::string& sql, const db::Params& p) {
  return testutil::LesenOhneIndex(db, sql, p, kGrosseTabellen, 1000,
                                  [&](const std::string&, const std::string& art, const std::string& index) {
                                    return art == "range" && index == "PRIMARY" && seitDemLetztenZug(sql);
                                  });
}

// The documents read by an index other than those of the open invoices
// alone (or by id), as text; "" when none. SQLite
// tells by its plan; MariaDB by the key of each read of documents.
std::string andereIndizes(const db::DB& db, const std::string& sql, const db::Params& p) {
  const auto namen = testutil::namenDerTabellen(sql, kGrosseTabellen);
  static const std::vector<std::string> erlaubt = {"idx_documents_nur_offen", "idx_documents_kunde_nur_offen",
                                                   "idx_documents_anschrift_nur_offen", "INTEGER PRIMARY KEY",
                                                   "PRIMARY"};
  const auto zulaessig = [&](const std::string& text) {
    for (const auto& e : erlaubt)
      if (text.find(e) != std::string::npos) return true;
    return false;
  };
  std::string out;
  if (db.isSQLite()) {
    for (const auto& r : db.query("EXPLAIN QUERY PLAN " + sql, p)) {
      const std::string d = r.get<std::string>(3);
      if (d.rfind("SCAN ", 0) != 0 && d.rfind("SEARCH ", 0) != 0) continue;
      const size_t von = d.find(' ') + 1;
      const std::string name = toLower(d.substr(von, d.find(' ', von) == std::string::npos ? std::string::npos : d.find(' ', von) - von));
      if (namen.count(name) && namen.at(name) == "documents" && !zulaessig(d)) out += d + "; ";
    }
  } else {
    for (const auto& r : db.query("EXPLAIN " + sql, p)) {
      const std::string tabelle = toLower(r.at("table").isNull() ? "" : r.at("table").asString());
      const std::string index = r.at("key").isNull() ? "" : r.at("key").asString();
      if (namen.count(tabelle) && namen.at(tabelle) == "documents" && !zulaessig(index))
        out += tabelle + " " + (index.empty() ? "ohne Index" : index) + "; ";
    }
  }
  return out;
}

void ohneVollscan(BelegBasis& u) {
  u.buchhaltung();
  ledgerFuellen(u, 3000);
  const int64_t id = u.entwurf("invoice", {{"Tischplatte", 2, 150}, {"Montage", 3, 60}});
  const std::string seite = "/betriebe/invoices/" + std::to_string(id);
  std::vector<std::pair<std::string, db::Params>> gesehen;
  std::vector<std::string> schritte;
  auto schritt = [&](const std::string& name, auto&& f) {
    const size_t vorher = gesehen.size();
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
      f();
    }
    schritte.insert(schritte.end(), gesehen.size() - vorher, name);
  };
  schritt("Finalisieren", [&] { ASSERT_EQ(u.chef.postForm(seite + "/finalize").status, 303); });
  ASSERT_EQ(u.feld(id, "is_locked"), "1");
  schritt("Zahlung", [&] {
    ASSERT_EQ(u.chef.postForm(seite + "/payment", "amount=100%2C00&payment_date=2026-03-05&method=bank_transfer").status,
              303);
  });
  schritt("Rechnung", [&] { ASSERT_EQ(u.chef.get(seite).status, 200); });
  schritt("Startseite", [&] { ASSERT_EQ(u.chef.get("/dashboard").status, 200); });
  // The check whether another final document has the number (the stored
  // e-invoice's older name), as the document's download asks it.
  schritt("Nummer", [&] {
    const auto d = u.laden(id);
    EXPECT_FALSE(betriebe::AndererFinalerBelegMitNummer(u.repo(), d.DocumentNumber, d.ID, d.DocumentDate.substr(0, 7)));
    EXPECT_TRUE(betriebe::AndererFinalerBelegMitNummer(u.repo(), "LR-7", id, "2026-02"));
  });
  ASSERT_GT(gesehen.size(), 20u);
  size_t geprueft = 0;
  for (size_t i = 0; i < gesehen.size(); ++i) {
    const auto& [sql, p] = gesehen[i];
    if (!testutil::beginntMitWort(sql, {"SELECT", "WITH", "UPDATE", "DELETE"})) continue;
    ++geprueft;
    EXPECT_EQ(vollscans(u.db, sql, p), "") << schritte[i] << ": " << sql;
  }
  EXPECT_GT(geprueft, 20u);
}

// The start page's first view after a write, a page's menu, and the
// searches for open invoices (by a customer's name, by part of a number)
// under statistics that make the tables look as an installation years on
// has them (100,000 documents, 300,000 postings): the statements read
// what they show by index, whatever those statistics make the planner
// expect (a plan that flips there, a walk backwards over every document for
// eight of them, a sort of every invoice of a customer for a page of
// hits), on both engines; so do the invoice list and the overdue tab on a
// page that goes on from a place, and the pages of the lists asked by their
// number. The customer holds thousands of paid invoices and a few open
// ones, in two businesses.
void wieBei100000(BelegBasis& u) {
  u.buchhaltung();
  ledgerFuellen(u, 3000);
  // Open invoices of the customer, due from a year ago to next month.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `due_date`, "
            "`status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`) SELECT "
            "?, 'invoice', " + testutil::verkettetSQL(u.db, "'OR-'", "s.i") + ", '2026-01-05', " +
                (u.db.isMariaDB() ? "DATE_ADD('2025-11-01', INTERVAL s.i * 7 DAY)" : "date('2025-11-01', '+' || (s.i * 7) || ' days')") +
                ", 'open', 1, ?, 100, 19, 119, 0 FROM " + testutil::zaehlerSQL(u.db, 30),
            {u.a, u.kunde});
  // 120 invoices of a day each, of the months before.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `due_date`, "
            "`status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`) SELECT "
            "?, 'invoice', " + testutil::verkettetSQL(u.db, "'TG-'", "s.i") + ", " +
                (u.db.isMariaDB() ? "DATE_ADD('2025-06-01', INTERVAL s.i DAY)" : "date('2025-06-01', '+' || s.i || ' days')") +
                ", '2026-12-31', 'paid', 1, ?, 100, 19, 119, 119 FROM " + testutil::zaehlerSQL(u.db, 120),
            {u.a, u.kunde});
  // 150 overdue ones besides, due last year: the overdue tab has pages.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `due_date`, "
            "`status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`) SELECT "
            "?, 'invoice', " + testutil::verkettetSQL(u.db, "'UE-'", "s.i") + ", '2025-01-05', " +
                (u.db.isMariaDB() ? "DATE_ADD('2025-02-01', INTERVAL s.i DAY)" : "date('2025-02-01', '+' || s.i || ' days')") +
                ", 'open', 1, ?, 100, 19, 119, 0 FROM " + testutil::zaehlerSQL(u.db, 150),
            {u.a, u.kunde});
  testutil::statistikHochrechnen(
      u.db, {{"documents", 100000}, {"bookings", 300000}, {"payments", 50000}, {"document_number_parts", 1200000}});
  // SQLite's connections read the statistics when they open.
  db::DB planer = u.db.isSQLite() ? db::OpenSQLiteScratch(u.dir.file("web.db")) : u.db;
  std::vector<std::pair<std::string, db::Params>> gesehen;
  std::vector<std::string> schritte;
  const auto schritt = [&](const std::string& name, const std::string& pfad) {
    // The first view after a write of another process.
    u.db.exec("UPDATE `documents` SET `reference` = `reference` WHERE `id` = (SELECT m FROM (SELECT MAX(`id`) m FROM "
              "`documents`) x)");
    if (u.db.isMariaDB()) u.db.exec("UPDATE `datenstand` SET `stand` = `stand` + 1");
    const size_t vorher = gesehen.size();
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
      EXPECT_EQ(u.chef.get(pfad).status, 200) << pfad;
    }
    schritte.insert(schritte.end(), gesehen.size() - vorher, name);
  };
  // Twice: the second view after a write asks ahead what the first asked.
  for (int i = 0; i < 2; ++i) schritt("Startseite", "/dashboard");
  schritt("Menü", "/betriebe/customers");
  schritt("Suche nach dem Kunden", "/api/search?type=open_outgoing_invoices&q=M%C3%BCller");
  schritt("Suche nach einem Teil der Nummer", "/api/search?type=open_outgoing_invoices&q=OR-1");
  // The receivables tab: its first page, the page that goes on after the
  // tenth open invoice (the 3,000 paid ones are due after it), and its
  // filters by a customer's name, by part of a number, by a short text and
  // by a day.
  const auto zehnte = u.db.queryRow("SELECT CAST(`due_date` AS CHAR), `id` FROM `documents` WHERE `document_number` = 'OR-10'");
  const std::string tab = "/finance/open-items?tab=receivables";
  schritt("Offene Posten", tab);
  schritt("Offene Posten nach der zehnten", tab + "&page=2&von=1&letzt=" + zehnte.get<std::string>(0).substr(0, 10) + "." +
                                                std::to_string(zehnte.get<int64_t>(1)));
  schritt("Offene Posten des Kunden", tab + "&q=M%C3%BCller");
  schritt("Offene Posten mit einem Teil der Nummer", tab + "&q=OR-1");
  schritt("Offene Posten mit zwei Zeichen", tab + "&q=OR");
  schritt("Offene Posten ab einem Tag", tab + "&date_from=2026-03-01");
  // The invoice list and the overdue tab on the page after a place, as
  // their paging links go on from the last row of the page before (its
  // day's invoices are a few, as a business's are).
  const auto rechnung = u.db.queryRow("SELECT CAST(`document_date` AS CHAR), `id` FROM `documents` WHERE "
                                      "`document_number` = 'TG-60'");
  schritt("Rechnungsliste nach einer Stelle", "/betriebe/invoices?per_page=50&page=3&von=2&letzt=" +
                                                  rechnung.get<std::string>(0).substr(0, 10) + "." +
                                                  std::to_string(rechnung.get<int64_t>(1)));
  const auto faellig = u.db.queryRow("SELECT CAST(`due_date` AS CHAR) FROM `documents` WHERE `document_number` = 'UE-100'");
  schritt("Überfällige nach einer Stelle", "/betriebe/dunnings?tab=ueberfaellig&page=2&von=1&letzt=" +
                                               faellig.get<std::string>(0).substr(0, 10) + ".UE-100");
  // Pages asked by their number, without a place to go on from: each
  // passes the rows before it (thousands, at 100,000 documents) in the index
  // named, which holds what its order and filter read, without reading their
  // rows or sorting them (see testutil::NichtAusDemIndex): the one statement
  // of the page that skips a number of rows given to it.
  const std::map<std::string, std::string> direkt = {
      {"Rechnungsliste, Seite 30", "idx_documents_betrieb_datum"},
      {"Rechnungsliste, Reiter Offen, Seite 3", "idx_documents_betrieb_datum"},
      {"Offene Posten, Seite 2", "idx_documents_nur_offen"},
      {"Offene Posten ab einem Tag, Seite 2", "idx_documents_nur_offen"},
      {"Überfällige, Seite 2", "idx_documents_mahnbar"},
      {"Überfällige im Stand fällig, Seite 2", "idx_documents_mahnbar"}};
  schritt("Rechnungsliste, Seite 30", "/betriebe/invoices?per_page=50&page=30");
  schritt("Rechnungsliste, Reiter Offen, Seite 3",
          "/betriebe/invoices?per_page=50&page=3&pay%5B%5D=open&pay%5B%5D=sent&pay%5B%5D=partially_paid&pay%5B%5D=overdue");
  schritt("Offene Posten, Seite 2", tab + "&page=2");
  schritt("Offene Posten ab einem Tag, Seite 2", tab + "&date_from=2025-01-01&page=2");
  schritt("Überfällige, Seite 2", "/betriebe/dunnings?tab=ueberfaellig&page=2");
  schritt("Überfällige im Stand fällig, Seite 2", "/betriebe/dunnings?tab=ueberfaellig&stand=faellig&page=2");
  size_t geprueft = 0;
  std::map<std::string, int> uebersprungen;
  for (size_t i = 0; i < gesehen.size(); ++i) {
    const auto& [sql, p] = gesehen[i];
    if (!testutil::beginntMitWort(sql, {"SELECT", "WITH"})) continue;
    ++geprueft;
    std::string befund;
    if (const auto d = direkt.find(schritte[i]);
        d != direkt.end() && sql.find(" OFFSET ?") != std::string::npos && sql.find(d->second) != std::string::npos) {
      ++uebersprungen[schritte[i]];
      befund = testutil::NichtAusDemIndex(planer, sql, p, kGrosseTabellen);
    } else {
      befund = vollscans(planer, sql, p);
    }
    // The tab reads the documents by the indexes of the open invoices alone
    // or by id: none that holds the paid ones too.
    if (schritte[i].rfind("Offene Posten", 0) == 0) befund += andereIndizes(planer, sql, p);
    EXPECT_EQ(befund, "") << schritte[i] << ": " << sql;
  }
  EXPECT_GT(geprueft, 10u);
  for (const auto& [name, index] : direkt) EXPECT_EQ(uebersprungen[name], 1) << name << " passes its rows in " << index;
}

TEST(Plaene, WieBei100000SQLite) {
  BelegBasis u;
  wieBei100000(u);
}

TEST(Plaene, WieBei100000MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  BelegBasis u(&srv);
  wieBei100000(u);
}

TEST(Plaene, KeinVollscanSQLite) {
  BelegBasis u;
  ohneVollscan(u);
}

TEST(Plaene, KeinVollscanMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  BelegBasis u(&srv);
  ohneVollscan(u);
}

}  // namespace
}  // namespace kh::web::testbasis
