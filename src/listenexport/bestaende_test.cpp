// The category, stock, subscription, asset and project lists on SQLite and
// MariaDB: cells, order, business scope, labels, and the files read back by
// LibreOffice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "testutil/datenbank.h"
#include "testutil/ods_blaetter.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace le = kh::listenexport;

namespace {

// Fills an empty database with two businesses and the rows that registerPruefen expects back cell
// by cell, so a changed value or an added row here shifts the expected figures there.
// JedeListeHatDieZeilengrenze and LibreOfficeLiestDieDateien fill their databases through it as
// well. Only the ids of the two businesses are kept for the tests.
struct Register {
  int64_t a = 0, b = 0;
  explicit Register(const db::DB& db) {
    a = neuerBetrieb(db, "A GmbH");
    b = neuerBetrieb(db, "B GmbH");

    // Categories: inserted out of order, the export puts parents first.
    const int64_t werkzeug =
        db.exec("INSERT INTO `product_categories` (`name`, `sort`) VALUES ('Werkzeug', 2)").lastInsertId;
    db.exec("INSERT INTO `product_categories` (`name`, `sort`) VALUES ('Material', 1)");
    // Both children carry sort 0, below their parent's 2, and Zangen goes in before Bohrer. The
    // expected order Material, Werkzeug, Bohrer, Zangen therefore holds only if parents come first
    // whatever their sort and children of equal sort are ordered by name.
    db.exec("INSERT INTO `product_categories` (`name`, `parent_id`, `sort`) VALUES ('Zangen', ?, 0), ('Bohrer', ?, 0)",
            {werkzeug, werkzeug});

    // Stock: X in the warehouse of a (3 of 10 reserved) and of b.
    const int64_t lagerA = neuesLager(db, "LA", a), lagerB = neuesLager(db, "LB", b);
    // With a price of 4.125, 5 pieces are worth 20.625, so the stock value has to be rounded,
    // while 10 pieces give an exact 41.25.
    auto x = neuerArtikel(db, "X-1", false, false, false, 4.125);
    betriebe::StockRepository s(db);
    s.Move(x.variante, lagerA, "in", 10, "manual", 0, "", 0);
    s.Move(x.variante, lagerA, "reservation", 3, "manual", 0, "", 0);
    s.Move(x.variante, lagerB, "in", 5, "manual", 0, "", 0);

    // Subscriptions: a stores its own label for a method key.
    const int64_t kunde = neuerKunde(db, "K-7", "Berger Bau");
    const int64_t kat = db.exec("INSERT INTO `subscription_product_categories` (`betrieb_id`, `name`) VALUES (?, "
                                "'Wartung')",
                                {a})
                            .lastInsertId;
    // is_active is left out, yet the export is expected to show this product as active, so the
    // check leans on the column's default.
    const int64_t pa = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, "
                               "`category_id`, `price_net`, `tax_rate`, `duration_months`, `non_renewable`) VALUES "
                               "(?, 'ABO-2', 'Wartung Plus', ?, 49.9, 19, 24, 1)",
                               {a, kat})
                           .lastInsertId;
    // ABO-1 is inactive and still expected in the list; ABO-9 belongs to b and must vanish once
    // the filter allows only a.
    db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `is_active`) VALUES "
            "(?, 'ABO-1', 'Basis', 0), (?, 'ABO-9', 'Fremd', 1)",
            {a, b});
    // The same key has a label in both businesses, so a lookup by key alone could put b's label on
    // a subscription of a. The blanks around a's label are expected to be gone in the cell.
    db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`) VALUES (?, 'rechnung', "
            "' Auf Rechnung '), (?, 'rechnung', 'Fremdlabel')",
            {a, b});
    // Every subscription uses the customer and product above, those of b included. An empty
    // db::Value leaves it without a price of its own.
    auto abo = [&](int64_t betrieb, const char* nr, db::Value preis, const char* art, const char* rhythmus) {
      db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
              "`order_date`, `start_date`, `end_date`, `billing_period`, `quantity`, `price_net`, `payment_method`, "
              "`activation_trigger`, `status`, `notes`) VALUES (?, ?, ?, ?, '2025-01-15', '2025-02-01', "
              "'2026-01-31', ?, 2, ?, ?, 'either', 'gekuendigt', 'Hinweis')",
              {betrieb, nr, kunde, pa, rhythmus, preis, art});
    };
    abo(a, "S-2", db::Value(), "rechnung", "quarter");
    // S-1 gathers the special cases: its own price, a method without a stored label, which falls
    // back to the text Überweisung, and a rhythm that has no text.
    abo(a, "S-1", 39.5, "bank_transfer", "daily");
    // A method key with neither a stored label nor a known text comes out as the key itself.
    abo(a, "S-3", db::Value(), "unbekannt", "month");
    abo(b, "S-9", db::Value(), "rechnung", "month");
    abo(9999, "S-0", db::Value(), "", "month");  // business gone

    // Assets: one disposed with proceeds, one with proceeds but no date.
    auto anlage = [&](const char* nr, const char* methode, const char* status, db::Value abgang, double erloes) {
      db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
              "`useful_life_years`, `depreciation_method`, `current_book_value`, `betrieb_id`, `status`, "
              "`disposed_date`, `disposed_value`, `location`) VALUES (?, 'Gerät', '2024-03-01', 1200, 3, ?, 800, ?, "
              "?, ?, ?, 'Halle')",
              {nr, methode, a, status, abgang, erloes});
    };
    anlage("INV-2", "e_sonder", "disposed", std::string("2025-06-30"), 500);
    anlage("INV-1", "pool", "active", db::Value(), 500);

    // Projects: one of a, one of b, one of no business; entries of every kind.
    auto projekt = [&](const char* nr, db::Value betrieb, db::Value k) {
      return db
          .exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`, `status`, "
                "`start_date`, `budget`) VALUES (?, 'Umbau', ?, ?, 'paused', '2025-04-01', 5000)",
                {nr, betrieb, k})
          .lastInsertId;
    };
    // Only P-1 gets a customer and entries. P-2 shows that a project without entries stays in the
    // list and counts 0.
    const int64_t p1 = projekt("P-1", a, kunde);
    projekt("P-2", b, db::Value());
    projekt("P-3", db::Value(), db::Value());
    auto eintrag = [&](const char* typ, int abrechenbar, int abgerechnet, double betrag, double kosten) {
      db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `amount`, "
              "`cost_amount`, `billable`, `billed`) VALUES (?, ?, '2025-05-01', 'x', ?, ?, ?, ?)",
              {p1, typ, betrag, kosten, abrechenbar, abgerechnet});
    };
    eintrag("time", 1, 0, 100, 40);
    eintrag("income", 1, 0, 70, 0);  // counts as a position, never as open
    eintrag("income", 1, 1, 30, 0);
    eintrag("material", 0, 0, 20, 15);
    // Billed is what its finalised invoices say; a draft bills nothing.
    for (auto [nr, netto, fest] : {std::tuple{"RE-P1", 30.0, 1}, std::tuple{"RE-E", 900.0, 0}})
      db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`subtotal_net`, `is_locked`, `project_id`) VALUES (?, 'invoice', ?, '2025-05-02', ?, ?, ?)",
              {a, nr, netto, fest, p1});
  }
};

// Collects one column's text over all rows, so that order and selection are compared in one step.
// at() throws on a row that is too short, which fails the test instead of reading past the end.
std::vector<std::string> spalte(const le::ExportData& d, size_t c) {
  std::vector<std::string> out;
  for (const auto& r : d.Rows) out.push_back(r.at(c).Text);
  return out;
}

// Puts the same expectations to whichever database it is given, so a difference in sorting or
// rounding between SQLite and MariaDB fails one of the two tests. The tables must hold no rows
// beyond those of Register, since whole lists are compared.
void registerPruefen(const db::DB& db) {
  Register w(db);
  le::ExportFilter alle;
  le::ExportFilter nurA;
  nurA.Restricted = true;
  nurA.AllowedBetriebIDs = {w.a};
  le::ExportFilter keiner;
  // Restricted with an empty list means that no business is allowed, not that the limit is off.
  keiner.Restricted = true;

  auto kat = le::BuildExport(db, "product_categories", alle);
  EXPECT_EQ(kat.Sheet, "Artikel-Kategorien");
  EXPECT_EQ(spalte(kat, 0), (std::vector<std::string>{"Material", "Werkzeug", "Bohrer", "Zangen"}));
  EXPECT_EQ(kat.Rows[2][1].Text, "Werkzeug");
  EXPECT_EQ(kat.Rows[1][2].Art, "ganz");
  EXPECT_DOUBLE_EQ(kat.Rows[1][2].Number, 2);

  auto lager = le::BuildExport(db, "stock", alle);
  EXPECT_EQ(lager.Headers, (std::vector<std::string>{"SKU", "Artikel", "Lager", "Bestand", "Reserviert", "Verfügbar",
                                                     "EK netto", "Bestandswert"}));
  ASSERT_EQ(lager.Rows.size(), 2u);
  EXPECT_EQ(spalte(lager, 2), (std::vector<std::string>{"Lager LA", "Lager LB"}));
  // Cells 3 to 7 for the warehouse of a: 10 in stock, 3 reserved, 10 - 3 = 7 available, 4.125
  // each, 10 × 4.125 = 41.25 in value.
  const std::vector<double> la = {10, 3, 7, 4.125, 41.25};
  for (size_t i = 0; i < la.size(); ++i) EXPECT_DOUBLE_EQ(lager.Rows[0][3 + i].Number, la[i]) << i;
  EXPECT_DOUBLE_EQ(lager.Rows[1][7].Number, 20.63);  // 5 × 4.125 rounded by the database
  EXPECT_EQ(spalte(le::BuildExport(db, "stock", nurA), 2), std::vector<std::string>{"Lager LA"});

  auto prod = le::BuildExport(db, "subscription_products", alle);
  EXPECT_EQ(spalte(prod, 0), (std::vector<std::string>{"ABO-1", "ABO-2", "ABO-9"}));
  const auto& plus = prod.Rows[1];
  EXPECT_EQ(plus[2].Text, "Wartung");
  EXPECT_DOUBLE_EQ(plus[3].Number, 49.9);
  EXPECT_EQ(plus[5].Art, "ganz");
  EXPECT_DOUBLE_EQ(plus[5].Number, 24);
  EXPECT_EQ(plus[6].Text, "Ja");
  EXPECT_EQ(plus[7].Text, "Ja");
  EXPECT_EQ(prod.Rows[0][7].Text, "Nein");
  EXPECT_EQ(spalte(le::BuildExport(db, "subscription_products", nurA), 0),
            (std::vector<std::string>{"ABO-1", "ABO-2"}));

  auto abos = le::BuildExport(db, "subscriptions", alle);
  EXPECT_EQ(abos.Headers, le::SubscriptionExportHeaders);
  EXPECT_EQ(abos.Headers.size(), 17u);
  // The subscription of a business that is gone is not exported.
  EXPECT_EQ(spalte(abos, 0), (std::vector<std::string>{"S-1", "S-2", "S-3", "S-9"}));
  // Sorted by number, S-1 is row 0 and S-2 row 1, although S-2 was inserted first.
  const auto& s1 = abos.Rows[0];
  const auto& s2 = abos.Rows[1];
  EXPECT_EQ(s1[1].Text, "K-7");
  EXPECT_EQ(s1[3].Text, "Wartung Plus");
  EXPECT_EQ(s1[4].Art, "datum");
  EXPECT_EQ(s1[4].Text, "2025-01-15");
  EXPECT_EQ(s1[7].Text, "");  // no term end
  EXPECT_EQ(s1[8].Text, "");  // a rhythm outside the table
  EXPECT_EQ(s2[8].Text, "quartalsweise");
  EXPECT_DOUBLE_EQ(s1[9].Number, 2);
  EXPECT_DOUBLE_EQ(s1[10].Number, 39.5);
  // Without a price of its own the cell is empty and not a number; a 0 would read as a
  // subscription that costs nothing.
  EXPECT_FALSE(s2[10].IsNum);
  EXPECT_EQ(s2[10].Text, "");
  EXPECT_EQ(s1[11].Text, "Ja");
  EXPECT_EQ(s1[12].Text, "Überweisung");
  EXPECT_EQ(s2[12].Text, "Auf Rechnung");
  EXPECT_EQ(abos.Rows[2][12].Text, "unbekannt");
  EXPECT_EQ(abos.Rows[3][12].Text, "Fremdlabel");
  EXPECT_EQ(s1[13].Text, "egal / immer");
  EXPECT_EQ(s1[14].Text, "Gekündigt");
  EXPECT_EQ(s1[15].Text, "Hinweis");
  EXPECT_EQ(s1[16].Text, "A GmbH");
  EXPECT_TRUE(le::BuildExport(db, "subscriptions", keiner).Rows.empty());
  // Business b is asked for while only a is allowed. The chosen business must not widen the
  // allowed ones, so no row is left.
  le::ExportFilter fremd = nurA;
  fremd.BetriebID = w.b;
  EXPECT_TRUE(le::BuildExport(db, "subscriptions", fremd).Rows.empty());

  auto anl = le::BuildExport(db, "assets", alle);
  ASSERT_EQ(anl.Headers.size(), 17u);
  EXPECT_EQ(spalte(anl, 0), (std::vector<std::string>{"INV-1", "INV-2"}));
  const auto& i1 = anl.Rows[0];
  const auto& i2 = anl.Rows[1];
  EXPECT_EQ(i1[2].Art, "datum");
  EXPECT_EQ(i1[4].Text, "Sammelposten");
  EXPECT_EQ(i2[4].Text, "E-Fahrzeug § 7 Abs. 2a");
  EXPECT_EQ(i1[5].Art, "ganz");
  EXPECT_EQ(i1[8].Text, "Aktiv");
  EXPECT_EQ(i2[8].Text, "Abgegangen");
  EXPECT_EQ(i1[10].Text, "Halle");
  // Proceeds count only with a disposal date.
  EXPECT_FALSE(i1[13].IsNum);
  EXPECT_EQ(i1[13].Text, "");
  EXPECT_EQ(i2[12].Text, "2025-06-30");
  EXPECT_DOUBLE_EQ(i2[13].Number, 500);
  EXPECT_TRUE(le::BuildExport(db, "assets", keiner).Rows.empty());

  auto pro = le::BuildExport(db, "projects", alle);
  EXPECT_EQ(spalte(pro, 0), (std::vector<std::string>{"P-1", "P-2", "P-3"}));
  const auto& p1 = pro.Rows[0];
  EXPECT_EQ(p1[2].Text, "Berger Bau");
  EXPECT_EQ(p1[3].Text, "Pausiert");
  EXPECT_EQ(p1[4].Art, "ganz");
  // 4 entries; 100 open, since 70 is income, 30 is already billed and 20 is not billable; 30
  // billed by the locked invoice RE-P1, without the draft's 900; costs of 40 + 0 + 0 + 15 = 55.
  const std::vector<double> zahlen = {4, 100, 30, 55};
  for (size_t i = 0; i < zahlen.size(); ++i) EXPECT_DOUBLE_EQ(p1[4 + i].Number, zahlen[i]) << i;
  EXPECT_EQ(p1[8].Text, "K-7");
  EXPECT_EQ(p1[10].Text, "2025-04-01");
  EXPECT_EQ(p1[11].Text, "");
  EXPECT_DOUBLE_EQ(p1[12].Number, 5000);
  EXPECT_DOUBLE_EQ(pro.Rows[1][4].Number, 0);
  // A restricted user sees his projects and those of no business.
  EXPECT_EQ(spalte(le::BuildExport(db, "projects", nurA), 0), (std::vector<std::string>{"P-1", "P-3"}));
  EXPECT_EQ(spalte(le::BuildExport(db, "projects", keiner), 0), std::vector<std::string>{"P-3"});
}

TEST(Registerexporte, SQLite) {
  Frisch f;
  registerPruefen(f.db);
}

TEST(Registerexporte, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  registerPruefen(m.db);
}

// One row beyond the bound refuses the export instead of cutting it short.
TEST(Registerexporte, MehrZeilenAlsDieGrenzeWerdenAbgelehnt) {
  Frisch f;
  // A recursive query fills the table up to the bound in one statement. MariaDB by default reads
  // || as a logical OR and not as joining text, so the statement suits SQLite only.
  f.db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) INSERT INTO "
            "`product_categories` (`name`) SELECT 'K' || i FROM n",
            {int64_t(le::kMaxExportZeilen)});
  EXPECT_EQ(le::BuildExport(f.db, "product_categories", {}).Rows.size(), le::kMaxExportZeilen);
  f.db.exec("INSERT INTO `product_categories` (`name`) VALUES ('eine zu viel')");
  // ADD_FAILURE is reached only if nothing was thrown. Only Refused is caught here; any other
  // exception leaves the test body and fails the test.
  try {
    le::BuildExport(f.db, "product_categories", {});
    ADD_FAILURE() << "keine Ablehnung";
  } catch (const Refused& e) {
    // The bound is written out in this text, so a new value of kMaxExportZeilen needs it changed
    // too.
    EXPECT_EQ(std::string(e.what()), "Export „Artikel-Kategorien“ hat mehr als 500000 Zeilen und wird nicht "
                                     "erstellt");
  }
}

// Every list export is bounded: at the bound it is written whole, one row
// beyond it is refused naming its sheet. The bound is lowered to the rows
// the fixture gives each export, so that no export needs half a million.
TEST(Listenexport, JedeListeHatDieZeilengrenze) {
  Frisch f;
  const db::DB& db = f.db;
  Register w(db);
  // The loop below wants at least two rows from each list, hence two accounts. The returned id
  // serves as both debit and credit account, so it does not matter which of the two it names.
  const int64_t konto = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                "('X4930', 'Bürobedarf', 'expense'), ('X1200', 'Bank', 'asset')")
                            .lastInsertId;
  const int64_t jahr =
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('X', '2020-01-01', '2030-12-31')")
          .lastInsertId;
  for (const char* nr : {"B-1", "B-2"})
    db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`) VALUES (?, '2025-03-01', 'T', ?, ?, 10, ?, "
            "?)",
            {nr, konto, konto, jahr, w.a});
  for (const char* nr : {"R-1", "R-2"}) {
    db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`) "
            "VALUES (?, 'invoice', ?, '2025-03-01', 'open')",
            {w.a, nr});
    db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`status`, `source_format`) VALUES (?, 'Lieferant', ?, '2025-04-01', 'booked', 'manual')",
            {w.a, nr});
    // exportContacts reads only contacts with is_active = 1, so without the flag these rows would
    // not count.
    db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `is_active`) VALUES (?, 'Eva', "
            "'Kontakt', 1)",
            {nr});
  }
  // Register leaves one customer and one article; a second of each lifts their lists to two rows.
  neuerKunde(db, "K-8", "Zweite Kundin");
  neuerArtikel(db, "Y-1", false, false, false, 2.5);

  // Pairs a name for the failure messages with a call that builds the export anew, so the contact
  // list with its own function runs through the same loop as the exports chosen by key.
  struct Fall {
    const char* art;
    std::function<le::ExportData()> bauen;
  };
  std::vector<Fall> faelle;
  // A new export key has to be added here by hand, and the rows above must give it at least two
  // rows. Each call captures art by value because the loop variable is gone by the time it runs.
  for (const char* art : {"bookings", "accounts", "invoices", "incoming", "customers", "contacts", "products",
                          "price_list", "stock_at_date", "product_categories", "stock", "subscription_products",
                          "subscriptions", "assets", "projects"})
    faelle.push_back({art, [&db, art] { return le::BuildExport(db, art, {}); }});
  faelle.push_back({"Kontaktliste", [&db] { return le::exportContactsDedicated(db); }});
  for (const auto& c : faelle) {
    const auto ganz = c.bauen();
    const size_t n = ganz.Rows.size();
    // From two rows on, n - 1 is at least 1, so the lowered bound still lets a row through before
    // it refuses.
    ASSERT_GE(n, 2u) << c.art;
    {
      // The lowered bound lasts as long as this object; the braces end it before the next one is
      // set to n - 1.
      le::ExportZeilenGrenzeFuerTest grenze(n);
      EXPECT_EQ(c.bauen().Rows.size(), n) << c.art;
    }
    // For a list of 5 rows the bound is now 4, and the message must say "mehr als 4 Zeilen".
    le::ExportZeilenGrenzeFuerTest grenze(n - 1);
    try {
      c.bauen();
      ADD_FAILURE() << c.art << ": keine Ablehnung";
    } catch (const Refused& e) {
      EXPECT_EQ(std::string(e.what()), "Export „" + ganz.Sheet + "“ hat mehr als " + std::to_string(n - 1) +
                                           " Zeilen und wird nicht erstellt")
          << c.art;
    }
  }
  // Once the last object is gone the normal bound must be back, or later tests would run under a
  // lowered one.
  EXPECT_EQ(le::exportZeilenGrenze(), le::kMaxExportZeilen);
}

// LibreOffice opens each file and saves it again; the rows stay.
TEST(Registerexporte, LibreOfficeLiestDieDateien) {
  // The exit code of the shell's search for soffice decides: anything but 0 skips the test, so it
  // does not fail on a machine without LibreOffice.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  Frisch f;
  Register w(f.db);
  for (const char* art : {"product_categories", "stock", "subscription_products", "subscriptions", "assets",
                          "projects"}) {
    // The bytes go through the ODS reader below, so they are an OpenDocument sheet whatever the
    // writer's name says.
    const std::string bytes = le::WriteExportXLSX(le::BuildExport(f.db, art, {}));
    const auto wieder = testutil::odsDurchLibreOffice(bytes);
    ASSERT_TRUE(wieder && !wieder->empty()) << art;
    const auto gelesen = odswriter::ReadODS(*wieder);
    // Without this, two empty readings would pass as equal in the next check.
    ASSERT_GT(gelesen.size(), 1u) << art;
    EXPECT_EQ(gelesen, odswriter::ReadODS(bytes)) << art;
  }
}

}  // namespace
