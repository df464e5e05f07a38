// The install scripts' guards of the other fields of what is booked, on
// both engines: a plain UPDATE of a booking's date, text, accounts, cost
// centre or tax split, or of a booked incoming invoice's number, amounts or
// lines, is refused; the program's corrections, which write the log first,
// pass, and so does exactly the change the newest log entry names; links,
// payments and notes stay free. An older database gets the guards from its
// schema update.
#include <gtest/gtest.h>

#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "korrektur/korrektur.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

const char* const kVersion = "2026-12-28_schutz_gebuchter_felder";

int64_t buchen(Ledger& l, const std::string& text) {
  CreateInput in;
  in.BookingDate = "2026-03-01";
  in.Description = text;
  in.DebitAccountID = l.konto("4210");
  in.CreditAccountID = l.konto("1200");
  in.Amount = 500;
  in.BetriebID = l.betrieb("a");
  return BookingRepository(l.db).Create(in);
}

// Empty when the statement went through, else the database's refusal.
std::string fehler(const db::DB& db, const std::string& sql, const db::Params& args) {
  try {
    db.exec(sql, args);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string feld(const db::DB& db, const std::string& spalte, int64_t id) {
  auto r = db.queryRow("SELECT CAST(`" + spalte + "` AS CHAR) FROM `bookings` WHERE `id` = ?", {id});
  return r.opt<std::string>(0).value_or("");
}

void logSchreiben(const db::DB& db, int64_t id, const std::string& spalte, const std::string& alt,
                  const std::string& neu) {
  auto tx = db.begin();
  korrektur::Schreiben(tx, "booking", id, "Beleg nachgesehen", 0, "Test", {{"booking", id, spalte, alt, neu, "", ""}});
  tx.commit();
}

void plainSQL(Ledger& l) {
  const int64_t b = buchen(l, "Miete März");
  const int64_t andere = buchen(l, "Miete April");
  const std::string kst = std::to_string(
      l.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('K1', 'Werkstatt')").lastInsertId);
  const std::string bank = std::to_string(l.konto("1000"));
  struct Fall {
    std::string setzen;
    db::Params args;
    bool erlaubt;
  } faelle[] = {
      {"`description` = 'Bewirtung'", {}, false},
      {"`booking_date` = '2026-03-05'", {}, false},
      {"`value_date` = '2026-03-05'", {}, false},
      {"`debit_account_id` = " + bank, {}, false},
      {"`credit_account_id` = " + bank, {}, false},
      {"`cost_center_id` = " + kst, {}, false},
      {"`fiscal_year_id` = ?", {l.year("2027")}, false},
      {"`vat_amount` = 10", {}, false},
      {"`net_amount` = 1", {}, false},
      {"`vat_rate` = 19", {}, false},
      {"`reference` = 'RE-9'", {}, false},
      {"`betrieb_id` = ?", {l.betrieb("b")}, false},
      {"`created_by` = 1", {}, false},
      {"`is_vat_booking` = 1", {}, false},
      {"`notes` = 'an den Auszug angeglichen'", {}, true},
      {"`document_path` = 'belege/x.pdf'", {}, true},
      {"`bank_import_match_key` = 'k1', `import_file_name` = 'a.xml'", {}, true},
      {"`parent_booking_id` = ?", {andere}, true},
      {"`parent_booking_id` = NULL", {}, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.setzen);
    db::Params args = f.args;
    args.push_back(b);
    const std::string e = fehler(l.db, "UPDATE `bookings` SET " + f.setzen + " WHERE `id` = ?", args);
    EXPECT_EQ(e.empty(), f.erlaubt) << e;
    if (!f.erlaubt) EXPECT_NE(e.find("(GoBD)"), std::string::npos) << e;
  }
  EXPECT_EQ(feld(l.db, "description", b), "Miete März");
  EXPECT_EQ(feld(l.db, "booking_date", b), "2026-03-01");
  EXPECT_EQ(feld(l.db, "cost_center_id", b), "");
}

void loggedChange(Ledger& l) {
  const int64_t b = buchen(l, "Miete März");
  const std::string upd = "UPDATE `bookings` SET `description` = ? WHERE `id` = ?";
  logSchreiben(l.db, b, "description", "Miete März", "Miete Lager März");
  // only the logged value, and only from the logged old one
  EXPECT_NE(fehler(l.db, upd, {std::string("Miete Lager"), b}), "");
  EXPECT_EQ(fehler(l.db, upd, {std::string("Miete Lager März"), b}), "");
  // the way back, or the same change once more, needs a log entry of its own
  EXPECT_NE(fehler(l.db, upd, {std::string("Miete März"), b}), "");
  EXPECT_EQ(feld(l.db, "description", b), "Miete Lager März");
  // an entry of another booking or another field opens nothing
  const int64_t c = buchen(l, "Strom");
  EXPECT_NE(fehler(l.db, upd, {std::string("Miete Lager März"), c}), "");
  logSchreiben(l.db, c, "booking_date", "2026-03-01", "2026-03-04");
  EXPECT_NE(fehler(l.db, "UPDATE `bookings` SET `value_date` = '2026-03-04' WHERE `id` = ?", {c}), "");
  EXPECT_EQ(fehler(l.db, "UPDATE `bookings` SET `booking_date` = '2026-03-04' WHERE `id` = ?", {c}), "");
  // a cost centre set where there was none: the log holds an empty old value
  const std::string kst = std::to_string(
      l.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('K2', 'Laden')").lastInsertId);
  logSchreiben(l.db, c, "cost_center_id", "", kst);
  EXPECT_EQ(fehler(l.db, "UPDATE `bookings` SET `cost_center_id` = " + kst + " WHERE `id` = ?", {c}), "");
  // the program's own correction writes its log first and passes
  BuchungsKorrektur k;
  k.BuchungID = b;
  k.SollKontoID = l.konto("4230");
  k.Text = "Miete Lager März (Halle 2)";
  k.Grund = "Falsches Konto gewählt";
  k.UserName = "Test";
  BookingRepository(l.db).BuchungKorrigieren(k);
  EXPECT_EQ(feld(l.db, "description", b), "Miete Lager März (Halle 2)");
  EXPECT_EQ(feld(l.db, "debit_account_id", b), std::to_string(l.konto("4230")));
  EXPECT_TRUE(korrektur::KettePruefen(l.db).OK);
}

// A booked incoming invoice keeps number, dates, supplier, amounts and its
// lines; payment and status go on; its expense account changes as logged.
void eingangsrechnung(Ledger& l) {
  auto rechnung = [&](const char* status) {
    const int64_t id =
        l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                  "`source_format`, `status`, `total_net`, `total_tax`, `total_gross`, `main_db_expense_account_id`) "
                  "VALUES (?, 'Holz GmbH', ?, '2026-03-01', 'manual', ?, 100, 19, 119, ?)",
                  {l.betrieb("a"), std::string("ER-") + status, std::string(status), l.konto("4210")})
            .lastInsertId;
    l.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `quantity`, "
              "`unit_price_net`, `tax_rate`, `line_net`, `line_tax`, `expense_account_id`) VALUES (?, 1, 'Bretter', 1, "
              "100, 19, 100, 19, ?)",
              {id, l.konto("4210")});
    l.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
              "VALUES (?, 19, 100, 19)",
              {id});
    return id;
  };
  const int64_t gebucht = rechnung("booked");
  const int64_t neu = rechnung("new");
  const std::string konto = std::to_string(l.konto("4230"));
  struct Fall {
    std::string sql;
    bool gebucht;  // allowed on the booked invoice; the new one changes freely
  } faelle[] = {
      {"UPDATE `incoming_invoices` SET `invoice_number` = 'ER-X' WHERE `id` = ?", false},
      {"UPDATE `incoming_invoices` SET `invoice_date` = '2026-02-01' WHERE `id` = ?", false},
      {"UPDATE `incoming_invoices` SET `total_gross` = 1190 WHERE `id` = ?", false},
      {"UPDATE `incoming_invoices` SET `vendor_name` = 'Andere GmbH' WHERE `id` = ?", false},
      {"UPDATE `incoming_invoices` SET `main_db_expense_account_id` = " + konto + " WHERE `id` = ?", false},
      {"UPDATE `incoming_invoice_items` SET `line_net` = 1000 WHERE `incoming_invoice_id` = ?", false},
      {"UPDATE `incoming_invoice_items` SET `expense_account_id` = " + konto + " WHERE `incoming_invoice_id` = ?", false},
      {"UPDATE `incoming_invoice_taxes` SET `tax_amount` = 0 WHERE `incoming_invoice_id` = ?", false},
      {"DELETE FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ?", false},
      {"DELETE FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ?", false},
      {"UPDATE `incoming_invoices` SET `notes` = 'bezahlt' WHERE `id` = ?", true},
      // paid, it stays as booked
      {"UPDATE `incoming_invoices` SET `paid_amount` = 119, `status` = 'paid', `payment_date` = '2026-03-20' WHERE "
       "`id` = ?",
       true},
      {"UPDATE `incoming_invoices` SET `total_net` = 10 WHERE `id` = ?", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.sql);
    const std::string e = fehler(l.db, f.sql, {gebucht});
    EXPECT_EQ(e.empty(), f.gebucht) << e;
    if (!f.gebucht) EXPECT_NE(e.find("(GoBD)"), std::string::npos) << e;
    if (f.sql.find("'paid'") == std::string::npos) EXPECT_EQ(fehler(l.db, f.sql, {neu}), "");
  }
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ?", {gebucht}), 1);
  EXPECT_EQ(l.db.queryRow("SELECT `invoice_number` FROM `incoming_invoices` WHERE `id` = ?", {gebucht}).get<std::string>(0),
            "ER-booked");
  // the logged change passes, on the invoice and on its line
  const int64_t pos =
      testutil::zahl(l.db, "SELECT `id` FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ?", {gebucht});
  {
    const std::string alt = std::to_string(l.konto("4210"));
    auto tx = l.db.begin();
    korrektur::Schreiben(tx, "incoming_invoice", gebucht, "Konto verwechselt", 0, "Test",
                         {{"incoming_invoice", gebucht, "main_db_expense_account_id", alt, konto, "", ""},
                          {"incoming_invoice_item", pos, "expense_account_id", alt, konto, "", ""}});
    tx.commit();
  }
  EXPECT_EQ(fehler(l.db, "UPDATE `incoming_invoices` SET `main_db_expense_account_id` = " + konto + " WHERE `id` = ?",
                   {gebucht}),
            "");
  EXPECT_EQ(fehler(l.db, "UPDATE `incoming_invoice_items` SET `expense_account_id` = " + konto + " WHERE `id` = ?", {pos}),
            "");
}

TEST(FestschreibungFelder, IncomingInvoiceSQLite) {
  Ledger l(false, false);
  eingangsrechnung(l);
}

TEST(FestschreibungFelder, IncomingInvoiceMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true, false);
  eingangsrechnung(l);
}

TEST(FestschreibungFelder, PlainSQLSQLite) {
  Ledger l(false, false);
  plainSQL(l);
}

TEST(FestschreibungFelder, PlainSQLMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true, false);
  plainSQL(l);
}

TEST(FestschreibungFelder, LoggedCorrectionSQLite) {
  Ledger l(false, false);
  loggedChange(l);
}

TEST(FestschreibungFelder, LoggedCorrectionMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true, false);
  loggedChange(l);
}

// An older database: the guard missing and its update not recorded.
void aeltereDatenbank(Ledger& l) {
  testutil::triggerEntfernen(l.db, "kh_korrekturschutz%");
  l.db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {std::string(kVersion)});
  const int64_t b = buchen(l, "Miete März");
  const std::string upd = "UPDATE `bookings` SET `description` = 'x' WHERE `id` = ?";
  auto r = schema::Migrate(l.db, schema::Migrations());
  EXPECT_EQ(r.Applied, std::vector<std::string>{kVersion});
  EXPECT_NE(fehler(l.db, upd, {b}), "");
  EXPECT_EQ(testutil::zahl(l.db, l.db.isSQLite() ? "SELECT COUNT(*) FROM `sqlite_master` WHERE `type` = 'trigger' AND "
                                                   "`name` LIKE 'kh_korrekturschutz%'"
                                                 : "SELECT COUNT(*) FROM information_schema.triggers WHERE "
                                                   "`event_object_schema` = DATABASE() AND `trigger_name` LIKE "
                                                   "'kh_korrekturschutz%'"),
            7);
  EXPECT_TRUE(schema::Migrate(l.db, schema::Migrations()).Applied.empty());
  // the structure is that of a new installation again
  std::string abweichungen;
  for (const auto& d : pruefung::Pruefen(l.db).abweichungen) abweichungen += d.String() + "\n";
  EXPECT_EQ(abweichungen, "");
}

TEST(FestschreibungFelder, UpdateOfAnOlderSQLite) {
  Ledger l(false, false);
  aeltereDatenbank(l);
}

TEST(FestschreibungFelder, UpdateOfAnOlderMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true, false);
  aeltereDatenbank(l);
}

}  // namespace
}  // namespace kh::finance
