// The database keeps booked entries and final documents as they were
// booked: on a fresh installation of both dialects, and on an older one
// after its schema update.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "pruefung/pruefung.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

// Has to equal the version under which the migration is recorded: the tests delete that record by
// it and expect it back from Migrate.
const std::string kVersion = "2026-12-18_festschreibung";

// Ids of the rows that einrichten inserts. The fest ids belong to the locked invoice and its line,
// the entwurf ids to the draft, so the same kind of change can be tried on both.
struct Zeilen {
  int64_t buchung = 0, gegenbuchung = 0, fest = 0, entwurf = 0, festPos = 0, entwurfPos = 0;
};

// Reads the first column of the first row as a whole number, so it serves for COUNT queries as
// well as for ids.
int64_t id(const db::DB& db, const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); }

// Two bookings, a log row, a locked invoice and a draft, one line each.
Zeilen einrichten(const db::DB& db) {
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('99991', 'Bank', "
          "'asset'), ('99992', 'Erlöse', 'revenue')");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('T', '2026-01-01', '2026-12-31')");
  db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('fest', 'Betrieb')");
  // Left open on purpose of the callers: each appends the quoted account number and the closing
  // bracket. The year's subquery below is complete as it stands.
  const std::string konto = "(SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ";
  const std::string jahr = "(SELECT MAX(`id`) FROM `fiscal_years` WHERE `name` = 'T')";
  // Both bookings run from 99991 to 99992 over 100.00 in the open year T; only the number differs.
  for (const char* nr : {"T-1", "T-2"})
    db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`) VALUES (?, '2026-03-01', 'Zahlung', " +
                konto + "'99991'), " + konto + "'99992'), 100.00, " + jahr + ")",
            {std::string(nr)});
  // The log needs a row of its own: the triggers fire per row, so a DELETE or UPDATE on an empty
  // table would pass without any refusal.
  db.exec("INSERT INTO `booking_corrections` (`seq`, `vorgang`, `beleg_typ`, `beleg_id`, `entity_type`, `entity_id`, "
          "`field`, `reason`, `created_at`, `prev_hash`, `hash`) VALUES (1, 'v', 'booking', 1, 'booking', 1, "
          "'description', 'Tippfehler', '2026-03-02 10:00:00', ?, ?)",
          {std::string(64, '0'), std::string(64, '1')});
  const std::string betrieb = "(SELECT `id` FROM `betriebe` WHERE `slug` = 'fest')";
  // The comparison yields 1 for RE-1 and 0 for ENTWURF-1, so apart from the number the lock is the
  // only difference between the two invoices.
  for (const char* nr : {"RE-1", "ENTWURF-1"})
    db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`subtotal_net`, `tax_total`, `total_gross`, `is_locked`, `customer_snapshot`) VALUES (" +
                betrieb + ", 'invoice', ?, '2026-03-01', 100, 19, 119, ?, '{}')",
            {std::string(nr), int64_t(std::string(nr) == "RE-1")});
  Zeilen z;
  z.buchung = id(db, "SELECT `id` FROM `bookings` WHERE `booking_number` = 'T-1'");
  z.gegenbuchung = id(db, "SELECT `id` FROM `bookings` WHERE `booking_number` = 'T-2'");
  z.fest = id(db, "SELECT `id` FROM `documents` WHERE `document_number` = 'RE-1'");
  z.entwurf = id(db, "SELECT `id` FROM `documents` WHERE `document_number` = 'ENTWURF-1'");
  // One line per document, so that the lookups by document_id below find exactly one id each.
  for (int64_t d : {z.fest, z.entwurf})
    db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `unit_price_net`, `line_net`, "
            "`line_tax`, `line_gross`) VALUES (?, 'Arbeit', 1, 100, 100, 19, 119)",
            {d});
  z.festPos = id(db, "SELECT `id` FROM `document_items` WHERE `document_id` = " + std::to_string(z.fest));
  z.entwurfPos = id(db, "SELECT `id` FROM `document_items` WHERE `document_id` = " + std::to_string(z.entwurf));
  return z;
}

// True if the engine took the statement, false if it threw. A statement that matches no row throws
// nothing and counts as accepted, so the ids passed in must exist. The reason of a refusal is
// dropped here; where the message matters, the callers catch the exception themselves. Nothing is
// rolled back, so accepted changes stay for the statements that follow.
bool geht(const db::DB& db, const std::string& sql, const std::vector<db::Value>& args = {}) {
  try {
    db.exec(sql, args);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The receipt of a booking keeps its file and booking, and in a closed year
// stays; a receipt without a booking and one of an open year may go. A
// signed report keeps what it says; an unsigned one is free, and signing is
// the one change of it.
void belegeUndBerichte(const db::DB& db, const Zeilen& z) {
  // The closed year is what sets the booking Z-1, and through it the receipt B-3, apart from those
  // of the open year T.
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`) VALUES ('Z', '2025-01-01', "
          "'2025-12-31', 1)");
  // Takes its accounts from the first booking by INSERT with SELECT, so z.buchung must still exist
  // at this point.
  db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `fiscal_year_id`) SELECT 'Z-1', '2025-06-01', 'Alt', `debit_account_id`, "
          "`credit_account_id`, 5, (SELECT MAX(`id`) FROM `fiscal_years` WHERE `name` = 'Z') FROM `bookings` WHERE "
          "`id` = ?",
          {z.buchung});
  const int64_t alt = id(db, "SELECT `id` FROM `bookings` WHERE `booking_number` = 'Z-1'");
  // Adds a receipt and returns its id. A missing booking and an empty number are stored as NULL,
  // not as 0 or "", because the cases tell a number not yet given from one already set.
  auto beleg = [&](std::optional<int64_t> buchung, const std::string& nummer) {
    return db
        .exec("INSERT INTO `receipts` (`booking_id`, `receipt_number`, `file_name`, `file_path`, `file_type`, "
              "`file_size`, `file_hash`) VALUES (?, ?, 'q.pdf', 'receipts/q.pdf', 'pdf', 10, ?)",
              {buchung ? db::Value(*buchung) : db::Value(), nummer.empty() ? db::Value() : db::Value(nummer),
               std::string(64, 'a')})
        .lastInsertId;
  };
  // One receipt for each situation: gebucht has to withstand every change, ohneNummer may get its
  // numbers once, frei has no booking yet, geschlossen hangs on the closed year, and offenWeg is
  // there to be deleted.
  const int64_t gebucht = beleg(z.buchung, "B-1"), ohneNummer = beleg(z.buchung, ""), frei = beleg(std::nullopt, ""),
                geschlossen = beleg(alt, "B-3"), offenWeg = beleg(z.buchung, "B-4");
  db.exec("INSERT INTO `erp_projects` (`project_number`, `name`) VALUES ('P-FS', 'Halle')");
  const int64_t projekt = id(db, "SELECT `id` FROM `erp_projects` WHERE `project_number` = 'P-FS'");
  // Signer, signature file and time of signing are set together or are all NULL, so a report is
  // either fully signed or not at all.
  auto bericht = [&](bool unterschrieben) {
    return db
        .exec("INSERT INTO `project_reports` (`project_id`, `report_date`, `work_done`, `signer_name`, "
              "`signature_path`, `signed_at`) VALUES (?, '2026-03-01', 'Dach gedeckt', ?, ?, ?)",
              {projekt, unterschrieben ? db::Value("Bauherr") : db::Value(),
               unterschrieben ? db::Value("signaturen/b.png") : db::Value(),
               unterschrieben ? db::Value("2026-03-01 17:00:00") : db::Value()})
        .lastInsertId;
  };
  // Both reports start with the same text, "Dach gedeckt"; the count after the cases relies on
  // that.
  const int64_t signiert = bericht(true), offen = bericht(false);
  struct Fall {
    std::string sql;
    std::vector<db::Value> args;
    bool erlaubt;
  };
  // The order matters, as later cases build on earlier ones. ohneNummer first receives B-2 and
  // K-1, after which K-2 is refused because a paper number is now set. The open report has its
  // text changed, is then signed, and for that reason can no longer be deleted in the last case.
  const std::vector<Fall> faelle = {
      {"UPDATE `receipts` SET `file_path` = 'receipts/x.pdf' WHERE `id` = ?", {gebucht}, false},
      {"UPDATE `receipts` SET `file_hash` = ? WHERE `id` = ?", {std::string(64, 'b'), gebucht}, false},
      {"UPDATE `receipts` SET `booking_id` = NULL WHERE `id` = ?", {gebucht}, false},
      {"UPDATE `receipts` SET `booking_id` = ? WHERE `id` = ?", {z.gegenbuchung, gebucht}, false},
      {"UPDATE `receipts` SET `receipt_number` = 'B-9' WHERE `id` = ?", {gebucht}, false},
      {"UPDATE `receipts` SET `description` = 'anders' WHERE `id` = ?", {gebucht}, false},
      {"UPDATE `receipts` SET `receipt_number` = 'B-2', `paper_receipt_number` = 'K-1' WHERE `id` = ?", {ohneNummer},
       true},
      {"UPDATE `receipts` SET `paper_receipt_number` = 'K-2' WHERE `id` = ?", {ohneNummer}, false},
      {"DELETE FROM `receipts` WHERE `id` = ?", {geschlossen}, false},
      {"UPDATE `receipts` SET `file_path` = 'receipts/y.pdf', `booking_id` = ? WHERE `id` = ?", {z.buchung, frei},
       true},
      {"DELETE FROM `receipts` WHERE `id` = ?", {offenWeg}, true},
      {"UPDATE `project_reports` SET `work_done` = 'nichts' WHERE `id` = ?", {signiert}, false},
      {"UPDATE `project_reports` SET `signature_path` = NULL, `signed_at` = NULL WHERE `id` = ?", {signiert}, false},
      {"UPDATE `project_reports` SET `report_date` = '2026-03-02' WHERE `id` = ?", {signiert}, false},
      {"DELETE FROM `project_reports` WHERE `id` = ?", {signiert}, false},
      {"UPDATE `project_reports` SET `work_done` = 'Dach und Rinne' WHERE `id` = ?", {offen}, true},
      {"UPDATE `project_reports` SET `signer_name` = 'Bauherr', `signature_path` = 'signaturen/c.png', `signed_at` = "
       "'2026-03-01 18:00:00' WHERE `id` = ?",
       {offen}, true},
      {"DELETE FROM `project_reports` WHERE `id` = ?", {offen}, false},
  };
  // A mismatch names dialect and statement, and the loop goes on to the remaining cases.
  for (const auto& f : faelle) EXPECT_EQ(geht(db, f.sql, f.args), f.erlaubt) << db.dialect() << ": " << f.sql;
  // Reads the stored value back, so that a refusal is also shown to have left the row unchanged.
  EXPECT_EQ(db.queryRow("SELECT `file_path` FROM `receipts` WHERE `id` = ?", {gebucht}).get<std::string>(0),
            "receipts/q.pdf");
  // Only the signed report still has the first text: the open one became "Dach und Rinne". A count
  // of 2 would mean that change was lost, 0 that the signed one was altered.
  EXPECT_EQ(id(db, "SELECT COUNT(*) FROM `project_reports` WHERE `work_done` = 'Dach gedeckt'"), 1);
  // The receipt is still there because its deletion was refused above. It is tried again to read
  // the message, which must give the closed year as the reason.
  try {
    db.exec("DELETE FROM `receipts` WHERE `id` = ?", {geschlossen});
    ADD_FAILURE() << "deleted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("abgeschlossenen Geschäftsjahr wird nicht gelöscht (GoBD)"),
              std::string::npos)
        << e.what();
  }
}

// What the books must refuse, and what the program's own ways (payments,
// reversal links, notes, drafts) still do.
void pruefen(const db::DB& db) {
  // Expects a database without bookings, since the count below allows just the two inserted here.
  Zeilen z = einrichten(db);
  struct Fall {
    std::string sql;
    std::vector<db::Value> args;
    bool erlaubt;
  };
  // Run in this order and without rollback. The link to the reversing booking is set once and
  // accepted, and only then is clearing it refused. The draft's line and totals are changed before
  // the draft itself is deleted. Payment, mail count and PDF path pass on the same locked invoice
  // whose amounts, dates, currency and lock are refused.
  const std::vector<Fall> faelle = {
      {"DELETE FROM `bookings`", {}, false},
      {"UPDATE `bookings` SET `amount` = 1 WHERE `id` = ?", {z.buchung}, false},
      {"UPDATE `bookings` SET `booking_number` = 'X' WHERE `id` = ?", {z.buchung}, false},
      {"UPDATE `bookings` SET `source_type` = 'manual' WHERE `id` = ?", {z.buchung}, false},
      {"UPDATE `bookings` SET `is_storno` = 1 WHERE `id` = ?", {z.buchung}, false},
      // text, accounts and date change only under the correction log
      {"UPDATE `bookings` SET `description` = 'Miete', `debit_account_id` = `credit_account_id`, "
       "`credit_account_id` = `debit_account_id`, `booking_date` = '2026-03-05' WHERE `id` = ?",
       {z.buchung}, false},
      {"UPDATE `bookings` SET `notes` = 'abgeglichen' WHERE `id` = ?", {z.buchung}, true},
      {"UPDATE `bookings` SET `cancel_booking_id` = ?, `is_cancelled` = 1 WHERE `id` = ?", {z.gegenbuchung, z.buchung},
       true},
      {"UPDATE `bookings` SET `cancel_booking_id` = NULL WHERE `id` = ?", {z.buchung}, false},
      {"DELETE FROM `booking_corrections`", {}, false},
      {"UPDATE `booking_corrections` SET `reason` = 'x'", {}, false},
      {"UPDATE `documents` SET `total_gross` = 1 WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `documents` SET `document_number` = 'RE-9' WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `documents` SET `document_date` = '2026-01-01' WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `documents` SET `customer_snapshot` = '{\"name\":\"B\"}' WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `documents` SET `paid_amount` = 119, `status` = 'paid' WHERE `id` = ?", {z.fest}, true},
      {"UPDATE `documents` SET `email_sent_count` = 1, `pdf_path` = 'a.pdf' WHERE `id` = ?", {z.fest}, true},
      {"UPDATE `documents` SET `is_locked` = 0 WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `documents` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `documents` SET `service_date_from` = '2026-01-01' WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `documents` SET `currency` = 'USD' WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `document_items` SET `quantity` = 100000000000000 WHERE `id` = ?", {z.festPos}, false},
      {"UPDATE `document_items` SET `line_net` = 0, `line_gross` = 0 WHERE `id` = ?", {z.festPos}, false},
      {"DELETE FROM `document_items` WHERE `id` = ?", {z.festPos}, false},
      {"DELETE FROM `documents` WHERE `id` = ?", {z.fest}, false},
      {"UPDATE `document_items` SET `quantity` = 2, `line_net` = 200 WHERE `id` = ?", {z.entwurfPos}, true},
      {"UPDATE `documents` SET `total_gross` = 238, `document_date` = '2026-03-09' WHERE `id` = ?", {z.entwurf}, true},
      {"DELETE FROM `documents` WHERE `id` = ?", {z.entwurf}, true},
  };
  for (const auto& f : faelle) EXPECT_EQ(geht(db, f.sql, f.args), f.erlaubt) << db.dialect() << ": " << f.sql;
  // Has to come before belegeUndBerichte, which adds a third booking.
  EXPECT_EQ(id(db, "SELECT COUNT(*) FROM `bookings`"), 2);
  EXPECT_EQ(db.queryRow("SELECT `amount` FROM `bookings` WHERE `id` = ?", {z.buchung}).get<double>(0), 100.0);
  // Still 119 although the same row took the payment, so the accepted updates left the total
  // alone.
  EXPECT_EQ(db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {z.fest}).get<double>(0), 119.0);
  EXPECT_EQ(db.queryRow("SELECT `quantity` FROM `document_items` WHERE `id` = ?", {z.festPos}).get<double>(0), 1.0);
  // the database's own message says why
  try {
    db.exec("DELETE FROM `bookings`");
    ADD_FAILURE() << "deleted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Buchungen werden nicht gelöscht (GoBD)"), std::string::npos) << e.what();
  }
  // Comes last because it adds a year, a booking, receipts and reports of its own, and still needs
  // the first two bookings.
  belegeUndBerichte(db, z);
}

// An older database: the triggers gone and the update not recorded.
void alsAlteDatenbank(const db::DB& db) {
  // SQLite lists its triggers in sqlite_master, MariaDB in information_schema, where the filter on
  // DATABASE() keeps other databases of the same server out. Only triggers with this name prefix
  // are dropped.
  for (const auto& row : db.query(db.isSQLite() ? "SELECT `name` FROM `sqlite_master` WHERE `type` = 'trigger' AND "
                                                  "`name` LIKE 'kh_festschreibung%'"
                                                : "SELECT `trigger_name` FROM information_schema.triggers WHERE "
                                                  "`event_object_schema` = DATABASE() AND `trigger_name` LIKE "
                                                  "'kh_festschreibung%'"))
    db.exec("DROP TRIGGER `" + row.get<std::string>(0) + "`");
  // Without its record the update counts as never run, so Migrate reports it under Applied. With
  // the record kept and only a trigger gone, it would come under Nachgeholt.
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {kVersion});
}

}  // namespace

TEST(Festschreibung, FreshSQLite) {
  testutil::SQLiteScratch s("k.db");
  pruefung::Install(s.db);
  // A fresh installation has the update recorded from the start, marked as baseline, without a
  // call of Migrate.
  EXPECT_EQ(s.db.queryRow("SELECT `applied_by` FROM `schema_migrations` WHERE `version` = ?", {kVersion})
                .get<std::string>(0),
            "baseline");
  pruefen(s.db);
}

TEST(Festschreibung, FreshMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_fs", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  pruefen(m.db);
}

TEST(Festschreibung, UpdateOfAnOlderDatabase) {
  testutil::SQLiteScratch s("k.db");
  pruefung::Install(s.db);
  alsAlteDatenbank(s.db);
  // Stops the test here if nothing is missing, since the migration below would then prove nothing.
  ASSERT_FALSE(pruefung::Pruefen(s.db).abweichungen.empty());  // the triggers are missing
  auto r = schema::Migrate(s.db, schema::Migrations());
  // Exactly this one version: the records of the other updates were left in place, so they must
  // not run again.
  EXPECT_EQ(r.Applied, std::vector<std::string>{kVersion});
  pruefen(s.db);
  // The second run finds the version recorded and has nothing to do, so migrating repeatedly
  // changes nothing.
  EXPECT_TRUE(schema::Migrate(s.db, schema::Migrations()).Applied.empty());
  EXPECT_TRUE(pruefung::Pruefen(s.db).abweichungen.empty());
}

// The same path as on SQLite, and after it the case of a recorded update with a trigger missing.
TEST(Festschreibung, UpdateOfAnOlderMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_fs", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  alsAlteDatenbank(m.db);
  ASSERT_FALSE(pruefung::Pruefen(m.db).abweichungen.empty());  // the triggers are missing
  auto r = schema::Migrate(m.db, schema::Migrations());
  EXPECT_EQ(r.Applied, std::vector<std::string>{kVersion});
  auto p = pruefung::Pruefen(m.db);
  // Collects the deviations as text, so that a failure shows which parts of the schema differ.
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;
  // Needs the full set of triggers, so it runs before one of them is dropped below.
  pruefen(m.db);
  // a recorded update whose triggers went missing is run again, in the
  // repeatable form of MariaDB
  for (const auto& row : m.db.query("SELECT `trigger_name` FROM information_schema.triggers WHERE "
                                    "`event_object_schema` = DATABASE() AND `trigger_name` = "
                                    "'kh_festschreibung_items_upd'"))
    m.db.exec("DROP TRIGGER `" + row.get<std::string>(0) + "`");
  // The record is still there this time, so the version appears as Nachgeholt. The other triggers
  // with the prefix still exist, and the repeated run has to get along with them.
  EXPECT_EQ(schema::Migrate(m.db, schema::Migrations()).Nachgeholt, std::vector<std::string>{kVersion});
  // Dropping one left 7 with this prefix; 8 shows that it is back and that none was lost in the
  // repeated run.
  EXPECT_EQ(id(m.db, "SELECT COUNT(*) FROM information_schema.triggers WHERE `event_object_schema` = DATABASE() AND "
                     "`trigger_name` LIKE 'kh_festschreibung%'"),
            8);
}
