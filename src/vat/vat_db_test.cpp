// Stored returns, hidden failures, the upload file as other readers see it,
// long id lists, and the cases of single rules against a real database.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "db/inliste.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "pruefung/pruefung.h"
#include "schema/archive.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "vat/vat.h"
#include "vat/vat_testbasis.h"

namespace kh::vat {
namespace {

using namespace testbasis;

// The tolerance is a hundredth of a cent. It hides floating-point noise but not a missing
// rounding: 1000.004 against 1000 is off by 0.004 and fails.
#define EXPECT_CENT(a, b) EXPECT_NEAR((a), (b), 0.0001)

// Runs fn and hands back the text of what it threw, with "" meaning that nothing was thrown.
// Callers can therefore do clean-up work before they check. Something not derived from
// std::exception passes through and ends the test.
std::string fehlerVon(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// ---- stored returns ------------------------------------------------------------------

void gespeicherteVoranmeldungen(const db::DB& db) {
  pruefung::Install(db);
  stammdaten(db);
  Repository repo(db);
  Result r;
  // The third decimal is there to be lost: the column total_net_19 is read back below as 1000, so
  // saving must round to cents.
  r.NetStandard = 1000.004;
  r.TaxStandard = 190;
  r.Payable = 190;
  // The three numbers after the business are year, month and quarter, with 0 for a part that does
  // not apply. Month 3 with quarter 0 is thus a monthly return, 0 and 0 an annual one.
  auto erst = repo.SaveReturn(1, 2025, 3, 0, "soll", "draft", r, 0);
  EXPECT_FALSE(erst.Updated);
  r.Payable = 200;
  auto dann = repo.SaveReturn(1, 2025, 3, 0, "ist", "final", r, 0);
  EXPECT_TRUE(dann.Updated);
  // The same ID shows that the second save overwrote the period's row and did not add another
  // beside it.
  EXPECT_EQ(dann.ID, erst.ID);
  auto g = repo.GetSavedReturn(1, 2025, 3, 0);
  // ASSERT leaves only this helper when the optional is empty, which keeps the dereferences below
  // from touching nothing. It needs a function returning void.
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Status, "final");
  EXPECT_EQ(g->TaxationType, "ist");
  EXPECT_EQ(g->ReturnType, "monthly");
  EXPECT_EQ(g->PeriodMonth, 3);
  EXPECT_FALSE(g->PeriodQuarter);
  EXPECT_FALSE(g->CreatedAt.empty());
  // The amounts are read from the table itself, so the check covers what was stored and not what a
  // reader makes of it.
  EXPECT_CENT(db.queryRow("SELECT `payable` FROM `vat_returns` WHERE `id` = ?", {g->ID}).get<double>(0), 200);
  EXPECT_CENT(db.queryRow("SELECT `total_net_19` FROM `vat_returns` WHERE `id` = ?", {g->ID}).get<double>(0), 1000);

  // Any other status is stored as a draft; annual with month and quarter NULL.
  repo.SaveReturn(1, 2025, 0, 0, "soll", "", r, 0);
  auto jahr = repo.GetSavedReturn(1, 2025, 0, 0);
  ASSERT_TRUE(jahr);
  EXPECT_EQ(jahr->ReturnType, "annual");
  EXPECT_EQ(jahr->Status, "draft");
  EXPECT_FALSE(jahr->PeriodMonth);
  repo.SaveReturn(1, 2025, 3, 1, "soll", "submitted", r, 0);  // month wins, the quarter is kept
  // Nothing was stored for 2024, and a period without a return gives an empty result, not an
  // error.
  EXPECT_FALSE(repo.GetSavedReturn(1, 2024, 0, 1));
  // "brutto" is no taxation type, so the save has to throw with this context in its message. If it
  // did not throw, fehlerVon would give "", find would give npos and the check would fail as well.
  EXPECT_NE(fehlerVon([&] { repo.SaveReturn(1, 2025, 0, 2, "brutto", "draft", r, 0); }).find(
                "UStVA konnte nicht gespeichert werden: "),
            std::string::npos);

  // Eight saves of one period at the same moment leave one row, for each
  // kind of period; the ledger's notice still finds the final return.
  for (auto [monat, quartal] : {std::pair{5, 0}, {0, 3}, {0, 0}}) {
    // One slot per thread, sized before the threads start. Each thread writes only its own element
    // and the vector does not grow, so no lock is needed around it.
    std::vector<std::thread> threads;
    std::vector<std::string> fehler(8);
    // The thread number is captured by copy because the loop changes t while threads are already
    // running. The rest is captured by reference and has to outlive them.
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // An exception that leaves a thread function ends the whole process through
        // std::terminate. It is caught here and its text kept for the main thread to check.
        try {
          Repository(db).SaveReturn(1, 2026, monat, quartal, "soll", "final", r, 0);
        } catch (const std::exception& e) {
          fehler[size_t(t)] = e.what();
        }
      });
    // All threads are joined before fehler is read and before the rows are counted. Reading
    // earlier would race with the writers.
    for (auto& th : threads) th.join();
    for (const auto& f : fehler) EXPECT_EQ(f, "");
    // A month or quarter that does not apply is stored as NULL, and NULL = 0 is not true in SQL.
    // COALESCE lets the bound 0 match such rows; without it the count for the annual return would
    // be 0. A unique key alone would not prevent the duplicates either, since it treats NULLs as
    // distinct.
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `vat_returns` WHERE `betrieb_id` = 1 AND `period_year` = 2026 AND "
                          "COALESCE(`period_month`, 0) = ? AND COALESCE(`period_quarter`, 0) = ?",
                          {monat, quartal})
                  .get<int64_t>(0),
              1)
        << monat << "/" << quartal;
  }
  // The posting lies in May 2026, the month stored as final by the first round of the loop. The
  // year's own final return covers that date too, yet the notice has to name 05/2026.
  buchung(db, {.id = 1, .datum = "2026-05-10", .soll = 1, .haben = 5, .amount = 19, .net = 100, .vat = 19,
               .rate = 19});
  EXPECT_NE(finance::BookingRepository(db).VoranmeldungBerichtigenHinweis(1, "2026-05-10").find("05/2026"),
            std::string::npos);
}

// A return stored by the previous version, whose columns knew no KZ 35/36
// (it filed a sale at 5,5 % in KZ 86), reads back as filed after the
// update: every figure as stored, the new fields 0; the next save keeps
// them.
void vorigeFassungNachUpdate(db::DB& db) {
  pruefung::Install(db);
  stammdaten(db);
  const std::string version = "2027-01-22_ustva_andere_saetze";
  // Takes the installed tables back to the columns they had before the update. Both tables need
  // it, since the return and its history carry the same amount columns.
  for (const char* t : {"vat_returns", "vat_return_history"})
    for (const char* c : {"total_net_other", "total_tax_other"})
      db.exec(std::string("ALTER TABLE `") + t + "` DROP COLUMN `" + c + "`");
  // Migrate goes by the recorded versions. With this record left in place it would skip the update
  // and the two columns would stay missing.
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  // The list serves both inserts and has to stay in step with werte below: 27 columns, 27 values
  // in the same order. The quarter is left out on purpose of a monthly row and keeps its column
  // default.
  const std::string spalten =
      "`betrieb_id`, `return_type`, `period_year`, `period_month`, `taxation_type`, `total_net_19`, `total_tax_19`, "
      "`total_net_7`, `total_tax_7`, `total_net_0`, `reverse_charge_net`, `intra_eu_net`, `intra_eu_acquisition_net`, "
      "`intra_eu_acquisition_tax`, `intra_eu_acquisition_7_net`, `intra_eu_acquisition_7_tax`, "
      "`reverse_charge_13b_net`, `reverse_charge_13b_tax`, `reverse_charge_domestic_net`, `export_net`, "
      "`non_taxable_net`, `reverse_charge_13b_domestic_net`, `reverse_charge_13b_domestic_tax`, `input_tax`, "
      "`payable`, `exempt_net`, `status`";
  // every amount its own: 19 % 1.000/190, the 5,5 % sale in KZ 86 300/16,50
  const db::Params werte = {1,  "monthly", 2026, 2, "soll", 1000, 190, 300, 16.5, 40, 50, 60, 70, 13.3, 80, 5.6,
                            90, 17.1, 110, 120, 130, 140, 26.6, 75.5, 180.55, 150, "submitted"};
  db.exec("INSERT INTO `vat_returns` (" + spalten + ") VALUES (" + db::platzhalter(werte.size()) + ")", werte);
  // The database is fresh and one row was just inserted, so the highest id is that row's. The
  // history row puts it in front of the 27 values and the creation time behind them, 29 in all.
  db::Params verlauf = {db.queryRow("SELECT MAX(`id`) FROM `vat_returns`").get<int64_t>(0)};
  verlauf.insert(verlauf.end(), werte.begin(), werte.end());
  verlauf.push_back("2026-03-05 10:00:00");
  db.exec("INSERT INTO `vat_return_history` (`vat_return_id`, " + spalten + ", `created_at`) VALUES (" +
              db::platzhalter(verlauf.size()) + ")",
          verlauf);
  // Comparing the whole list shows that this one update ran and no other. The second call has to
  // find nothing to do.
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());

  Repository repo(db);
  const auto gemeldet = repo.FiledReturn(1, 2026, 2, 0);
  ASSERT_TRUE(gemeldet);
  // BetragsSpalten pairs a column name with a pointer to the matching member of Result, so the
  // loop reads all amounts it knows without naming them. Round2 matters because the maps are
  // compared exactly, without a tolerance.
  std::map<std::string, double> gelesen;
  for (const auto& s : BetragsSpalten()) gelesen[s.Spalte] = money::Round2(gemeldet->Figures.*s.Feld);
  // Payable shows that stored figures are not recomputed: 269.10 output tax less 75.50 input tax
  // would be 193.60, but the row says 180.55 and that has to come back.
  const std::map<std::string, double> erwartet = {
      {"total_net_19", 1000},
      {"total_tax_19", 190},
      {"total_net_7", 300},
      {"total_tax_7", 16.5},
      {"total_net_0", 40},
      {"reverse_charge_net", 50},
      {"intra_eu_net", 60},
      {"intra_eu_acquisition_net", 70},
      {"intra_eu_acquisition_tax", 13.3},
      {"intra_eu_acquisition_7_net", 80},
      {"intra_eu_acquisition_7_tax", 5.6},
      {"reverse_charge_13b_net", 90},
      {"reverse_charge_13b_tax", 17.1},
      {"reverse_charge_domestic_net", 110},
      {"export_net", 120},
      {"non_taxable_net", 130},
      {"reverse_charge_13b_domestic_net", 140},
      {"reverse_charge_13b_domestic_tax", 26.6},
      {"input_tax", 75.5},
      {"payable", 180.55},
      {"exempt_net", 150},
      {"total_net_other", 0},
      {"total_tax_other", 0},
  };
  // Map equality also compares the keys. An amount column added to BetragsSpalten without an entry
  // above fails here, and so does one that drops out.
  EXPECT_EQ(gelesen, erwartet);
  // The output tax total is not among the columns inserted above; it has to be built on reading
  // from the six stored taxes, 269.10 in all.
  EXPECT_CENT(gemeldet->Figures.OutputTaxTotal, 190 + 16.5 + 13.3 + 5.6 + 17.1 + 26.6);
  // the stored row of the period, as the audit entry's old values, alike
  const auto zeile = repo.GespeicherteZeileDerPeriode(1, "monthly", 2026, 2, 0);
  ASSERT_TRUE(zeile);
  // Copied into a map so that the order of the amounts in the row does not matter. No rounding is
  // applied here, so the values have to arrive as exact cents.
  const std::map<std::string, double> alteWerte(zeile->Betraege.begin(), zeile->Betraege.end());
  EXPECT_EQ(alteWerte, erwartet);

  // saved again today: the 5,5 % in KZ 35/36, the filed version kept
  Result r = gemeldet->Figures;
  // The 300 and 16.50 move from one pair of fields to the other. Since both pairs count towards
  // the output tax, the total must stay as filed.
  r.NetReduced = r.TaxReduced = 0;
  r.NetOther = 300, r.TaxOther = 16.5;
  // Saved as a draft, so it joins the history as the newest entry but does not replace the filed
  // return: FiledReturn below still answers with 300 in the reduced field.
  repo.SaveReturn(1, 2026, 2, 0, "soll", "draft", r, 0);
  const auto verlaufNeu = repo.ReturnHistory(1, 2026, 2, 0);
  ASSERT_EQ(verlaufNeu.size(), 2u);
  EXPECT_CENT(verlaufNeu.front().Figures.NetOther, 300);
  EXPECT_CENT(verlaufNeu.front().Figures.TaxOther, 16.5);
  EXPECT_CENT(verlaufNeu.front().Figures.OutputTaxTotal, gemeldet->Figures.OutputTaxTotal);
  EXPECT_CENT(repo.FiledReturn(1, 2026, 2, 0)->Figures.NetReduced, 300);
  // the comparison names the move from KZ 86 to KZ 35/36
  std::string abweichend;
  // Field 86 appears twice because its net and its tax are separate rows under one number, while
  // the other rates have 35 for the net and 36 for the tax. Payable and the total did not change
  // and must not show up.
  for (const auto& d : CompareWithFiled(gemeldet->Figures, verlaufNeu.front().Figures))
    if (d.Differs) abweichend += d.Kennzahl + " ";
  EXPECT_EQ(abweichend, "86 86 35 36 ");
}

TEST(Gespeichert, SQLite) {
  testutil::SQLiteScratch s;
  gespeicherteVoranmeldungen(s.db);
}
TEST(Gespeichert, MariaDB) {
  // Brings srv into scope for the next line. The scratch object has to live until the helper
  // returns, because the helper only holds a reference to its database.
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatr", testutil::kUtf8mb4Unicode);
  gespeicherteVoranmeldungen(scratch.db);
}
TEST(Gespeichert, VorigeFassungSQLite) {
  testutil::SQLiteScratch s;
  vorigeFassungNachUpdate(s.db);
}
TEST(Gespeichert, VorigeFassungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatr_alt", testutil::kUtf8mb4Unicode);
  vorigeFassungNachUpdate(scratch.db);
}

// ---- the index of postings by origin -------------------------------------------------

// A database installed before the index of postings by origin, date and
// business gets it, all three columns, through the shipped update; a second
// run has nothing left to do.
void quellIndexNachgeruestet(db::DB& db, const std::string& spalten, const std::string& loeschen) {
  pruefung::Install(db);
  const std::string version = "2026-12-18_buchungsquelle_index";
  // Checked before anything is dropped: it proves that the counting query sees the index at all.
  // Otherwise the 0 further down could come from a query that matches nothing.
  EXPECT_EQ(testutil::zahl(db, spalten), 3);
  db.exec(loeschen);
  // Dropping the index is not enough. The update runs again only once its record is gone as well.
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  // If the index were still there, the 3 after the update would prove nothing, so the helper stops
  // here.
  ASSERT_EQ(testutil::zahl(db, spalten), 0);
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_EQ(testutil::zahl(db, spalten), 3);
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}
TEST(QuellIndex, SQLite) {
  testutil::SQLiteScratch s;
  quellIndexNachgeruestet(s.db, "SELECT COUNT(*) FROM pragma_index_info('idx_booking_source_date')",
                          "DROP INDEX `idx_booking_source_date`");
}
TEST(QuellIndex, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatx", testutil::kUtf8mb4Unicode);
  // The statistics view spans all databases on the server the user may see, hence the limit to
  // DATABASE(). MariaDB also wants the table named when an index is dropped; SQLite does not.
  quellIndexNachgeruestet(scratch.db,
                          "SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                          "table_name = 'bookings' AND index_name = 'idx_booking_source_date'",
                          "DROP INDEX `idx_booking_source_date` ON `bookings`");
}

// ---- failures are errors, never figures -----------------------------------------

TEST(Fehler, EinUnlesbarerLeserGibtKeineZahlen) {
  testutil::SQLiteScratch s;
  pruefung::Install(s.db);
  fixtureJahr(s.db);
  Repository repo(s.db);
  // A table to hide, the calculations that must then fail, and the context their message has to
  // carry. A false flag only means that the result is not checked, not that the calculation must
  // succeed.
  struct Fall {
    const char* tabelle;
    bool ustva, euer;
    const char* kontext;
  } faelle[] = {
      // The return reads the input tax from the postings, the EÜR the
      // invoices paid.
      {"incoming_invoice_taxes", false, true, "Eingangsrechnungen konnten nicht ermittelt werden"},
      {"incoming_invoices", true, false, "Eingangsrechnungen der Steuerbuchungen konnten nicht gelesen werden"},
      {"contacts", true, false, "Abrechnungsgutschriften der Steuerbuchungen konnten nicht gelesen werden"},
      {"assets", false, true, "Abschreibungen: AfA-Anlagen konnten nicht geladen werden"},
      {"betrieb_euer_accounts", false, true, "Kontenzuordnung (Betrieb 1)"},
      {"payments", true, true, "Umsätze (Ist-Versteuerung) konnten nicht ermittelt werden"},
  };
  for (const auto& f : faelle) {
    // Renaming makes the reader's query fail while the rows stay intact, so the table can be put
    // back for the next case.
    s.db.exec(std::string("ALTER TABLE `") + f.tabelle + "` RENAME TO `weg_" + f.tabelle + "`");
    const std::string ust = fehlerVon([&] { repo.Calculate(1, "2026-01-01", "2026-12-31", "ist"); });
    const std::string euer = fehlerVon([&] { repo.CalculateEuer(1, "2026-01-01", "2026-12-31"); });
    // The monthly BWA is built from the EÜR result, so the error has to come through from
    // CalculateEuer before BuildBWA sees any figures.
    const std::string monat = fehlerVon([&] { BuildBWA(repo.CalculateEuer(1, "2026-03-01", "2026-03-31"), false); });
    // The table gets its name back before anything is checked. fehlerVon has caught the errors by
    // then, so this line is reached and one case cannot spoil the next.
    s.db.exec(std::string("ALTER TABLE `weg_") + f.tabelle + "` RENAME TO `" + f.tabelle + "`");
    if (f.ustva) {
      EXPECT_NE(ust, "") << f.tabelle;
      EXPECT_NE(ust.find(f.kontext), std::string::npos) << ust;
    }
    if (f.euer) {
      EXPECT_NE(euer, "") << f.tabelle;
      EXPECT_NE(euer.find(f.kontext), std::string::npos) << euer;
      EXPECT_NE(monat, "") << f.tabelle;
    }
  }
  // Renamed back, the figures are there again.
  EXPECT_CENT(repo.Calculate(1, "2026-01-01", "2026-12-31", "soll").Payable, 554.05);
}

// ---- the upload file as other readers see it ----------------------------------------

TEST(ZM, PythonUndLibreOfficeLesenDieDatei) {
  // The amounts probe the rounding to whole euros: 800.60 becomes 801, and -250.50 becomes -251,
  // so a half is rounded away from zero.
  const std::vector<ZMZeile> zeilen = {{"AT", "U12345678", "A", "L", 800.60, 2, ""},
                                       {"AT", "U12345678", "A", "S", 300, 1, ""},
                                       {"FR", "XX999999999", "B", "L", -250.50, 1, ""}};
  testutil::TempDir dir;
  testutil::writeFile(dir.file("zm.csv"), ZMCSV(zeilen));
  // newline='' stops Python from translating line ends. Five CRLF and five LF in total mean that
  // no line ends in a bare LF: version line, header and three rows. A failed assert gives a
  // non-zero exit status, which the check on std::system picks up.
  const std::string py =
      "python3 -c \"import csv,sys; f=open(sys.argv[1], newline=''); raw=f.read(); "
      "assert raw.count('\\r\\n')==5 and raw.count('\\n')==5, raw; "
      "rows=list(csv.reader(raw.splitlines())); print(len(rows), '|'.join(','.join(r) for r in rows))\" '" +
      dir.file("zm.csv") + "' > '" + dir.file("py.txt") + "'";
  ASSERT_EQ(std::system(py.c_str()), 0);
  EXPECT_EQ(testutil::readFile(dir.file("py.txt")),
            "5 #v1.1|Laenderkennzeichen,USt-IdNr.,Betrag(EUR),Art der Leistung|AT,U12345678,801,L|"
            "AT,U12345678,300,S|FR,XX999999999,-251,L\n");

  // The skip comes after the Python part, so that part is checked even on a machine without
  // LibreOffice.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice fehlt";
  // A user profile inside the temporary directory keeps the run apart from a LibreOffice already
  // open on the machine. The file is read with a comma (44) and written with a semicolon (59), so
  // semicolons in the result show that it was split into cells and not passed through as text. The
  // && chain stops at the first failing step.
  const std::string lo = "cd '" + dir.file("") + "' && timeout 180 soffice -env:UserInstallation=file://" +
                         dir.file("profil") +
                         " --headless --norestore --infilter='CSV:44,34,76,1' --convert-to ods --outdir '" +
                         dir.file("ods") + "' zm.csv >/dev/null 2>&1 && cd ods && timeout 180 soffice "
                         "-env:UserInstallation=file://" +
                         dir.file("profil") +
                         " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):59,34,76' --outdir '" +
                         dir.file("zurueck") + "' zm.ods >/dev/null 2>&1";
  ASSERT_EQ(std::system(lo.c_str()), 0);
  std::istringstream zurueck(testutil::readFile(dir.file("zurueck/zm.csv")));
  std::vector<std::string> z;
  for (std::string l; std::getline(zurueck, l);) z.push_back(l);
  // The lines below index up to z[4], so a shorter result has to stop the test here.
  ASSERT_EQ(z.size(), 5u);
  // Only the start of the version line is compared, because it has a single cell and the export
  // may fill the row up with separators.
  EXPECT_EQ(z[0].substr(0, 5), "#v1.1");
  EXPECT_EQ(z[1], "Laenderkennzeichen;USt-IdNr.;Betrag(EUR);Art der Leistung");
  EXPECT_EQ(z[2], "AT;U12345678;801;L");
  EXPECT_EQ(z[4], "FR;XX999999999;-251;L");
}

// ---- long id lists -----------------------------------------------------------------------

void vieleBelege(const db::DB& db) {
  pruefung::Install(db);
  stammdaten(db);
  // 50,000 receipts paid in the year, each with its expense booking: more
  // ids than SQLite's 32,766 bound variables.
  const int n = 50000;
  // All blocks go in within one transaction, which spares a commit per insert. The values are
  // written into the statement text, since binding them would itself run into the limit on
  // variables.
  db.transaction([&](db::Tx& tx) {
    std::string ein, buch;
    for (int i = 1; i <= n; ++i) {
      const std::string id = std::to_string(i);
      // i % 12 runs from 0 to 11 and the month is one more. The zero in front is needed below 9: i
      // = 8 gives 09, i = 9 gives 10, i = 12 gives 01.
      const std::string tag = "2026-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-15";
      ein += std::string(ein.empty() ? "" : ",") + "(" + id + ", 1, 'L" + id + "', '" + tag +
             "', 'paid', 10, 1.90, 11.90, 'EUR', '" + tag + "', 'manual', " + (i % 2 ? "8" : "NULL") + ")";
      buch += std::string(buch.empty() ? "" : ",") + "(" + id + ", 'E" + id + "', '" + tag + "', 'x', " +
              (i % 3 ? "7" : "19") + ", 18, 10, 10, 90, 'incoming_invoice_expense', " + id + ", 1)";
      // Rows are sent in blocks of 2000. n has to be a multiple of that, or the last rows would be
      // built and not inserted.
      if (i % 2000 == 0) {
        tx.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `invoice_number`, `invoice_date`, `status`, "
                "`total_net`, `total_tax`, `total_gross`, `currency`, `payment_date`, `source_format`, "
                "`main_db_expense_account_id`) VALUES " + ein);
        ein.clear();
        if (i % 4000 == 0) {  // every other block has expense bookings; the rest fall back
          tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, "
                  "`debit_account_id`, `credit_account_id`, `amount`, `net_amount`, `fiscal_year_id`, "
                  "`source_type`, `source_id`, `betrieb_id`) VALUES " + buch);
        }
        // Cleared even when the block was not inserted. Otherwise the bookings of the skipped
        // block would slip in with the next one.
        buch.clear();
      }
    }
  });
  Repository repo(db);
  const auto e = repo.CalculateEuer(1, "2026-01-01", "2026-12-31");
  // A list of ids split into parts may neither lose a receipt nor count one twice: 50,000 receipts
  // of 10 net and 1.90 tax make 500,000 and 95,000.
  EXPECT_EQ(e.ExpenseCount, n);
  EXPECT_CENT(e.ExpenseNet, 500000);
  EXPECT_CENT(e.InputTax, 95000);
  // Blocks with bookings: accounts 7 and 19 by the booking; the others fall
  // back to the invoice's account (8) or to none.
  double summe = 0;
  for (const auto& l : e.Expenses) summe += l.Amount;
  EXPECT_CENT(summe, 500000);
  // Gives -1 when the line is missing, so an absent line cannot pass for one with an amount of 0.
  auto zeile = [&](const char* key) {
    for (const auto& l : e.Expenses)
      if (l.Key == key) return l.Amount;
    return -1.0;
  };
  // Of 25 blocks, 12 have bookings and 13 do not. Those 13 hold 26,000 receipts: the odd half
  // names account 8, the even half none, which makes 13,000 receipts of 10 for each line.
  EXPECT_CENT(zeile("unmapped"), 13000 * 10);
  EXPECT_CENT(zeile("porto_telefon"), 13000 * 10);
}

TEST(VieleBelege, SQLite) {
  testutil::SQLiteScratch s;
  vieleBelege(s.db);
}
TEST(VieleBelege, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatn", testutil::kUtf8mb4Unicode);
  vieleBelege(scratch.db);
}

// ---- single rules on a fresh database ------------------------------------------------

TEST(Regeln, FaelleDerTeile) {
  testutil::SQLiteScratch s;
  const db::DB& db = s.db;
  pruefung::Install(db);
  stammdaten(db);
  Repository repo(db);
  // A half payment gives each item half its net and tax; AE in lower case is
  // a service; rate 0 with "K" an intra-Community delivery.
  beleg(db, {.id = 1, .nummer = "R1", .datum = "2026-03-02", .kunde = 1, .subtotal = 1000, .tax = 190,
             .total = 1190});
  position(db, {.doc = 1, .rate = 19, .net = 1000, .tax = 190, .gross = 1190});
  // 595 of 1,190 is one half, so under actual taxation March gets 500 net and 95 tax. By invoice
  // date it gets the full 1,000 and 190.
  zahlung(db, 1, 1, "2026-03-10", 595);
  const auto ist = repo.Calculate(1, "2026-03-01", "2026-03-31", "ist");
  EXPECT_CENT(ist.NetStandard, 500);
  EXPECT_CENT(ist.TaxStandard, 95);
  const auto soll = repo.Calculate(1, "2026-03-01", "2026-03-31", "soll");
  EXPECT_CENT(soll.NetStandard, 1000);
  EXPECT_CENT(soll.TaxStandard, 190);
  EXPECT_CENT(soll.OutputTaxTotal, 190);
  EXPECT_CENT(soll.Payable, 190);
  // A period without documents yields 0 and does not fail.
  EXPECT_CENT(repo.Calculate(1, "2026-04-01", "2026-04-30", "soll").Payable, 0);

  // A document total of 0.004 gives positions of 0; a total of 0 none (by payment).
  beleg(db, {.id = 2, .nummer = "R2", .datum = "2026-05-02", .kunde = 1, .subtotal = 0.004, .total = 0.004});
  position(db, {.doc = 2, .rate = 19, .net = 0.004, .gross = 0.004});
  zahlung(db, 2, 2, "2026-05-03", 0.01);
  const auto pos = repo.ausgangsPositionenIst(1, "2026-05-01", "2026-05-31");
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].Net, 0);

  // The margin total difference: 2,380 sold, 1,190 bought → 1,000.00 + 190.00;
  // a purchase price of 500.00 counts, one of 500.01 keeps its single margin.
  setting(db, "vat_margin_total_difference", "1");
  beleg(db, {.id = 3, .nummer = "R3", .datum = "2026-06-02", .scheme = "margin_scheme", .kunde = 1,
             .total = 2380});
  // Only the items bought for 500 and 400 enter the total difference, 2 x 1,190 = 2,380 of sales.
  // The third is one cent over the limit.
  position(db, {.doc = 3, .rate = 19, .gross = 1190, .einkauf = 500});
  position(db, {.doc = 3, .rate = 19, .gross = 1190, .einkauf = 400});
  position(db, {.doc = 3, .rate = 19, .gross = 1190, .einkauf = 500.01});
  // The credit note supplies the purchases. 1,000 for a quantity of 2 is 500 apiece and still
  // within the limit, 190 counts too, and the line with quantity 0 drops out: 1,190.
  beleg(db, {.id = 4, .typ = "self_billing", .nummer = "A4", .datum = "2026-06-03", .total = 1190});
  position(db, {.doc = 4, .rate = 0, .gross = 1000, .menge = 2});
  position(db, {.doc = 4, .rate = 0, .gross = 190, .menge = 1});
  position(db, {.doc = 4, .rate = 0, .gross = 190, .menge = 0});
  // Asked for 7 %, the total difference is still taxed at 19 %, since the reduced rate does not
  // apply to margins. A standard rate of 16 is kept, as the check further down shows.
  const auto t = repo.TotalDifferenceFor(1, "2026-06-01", "2026-06-30", 7);
  EXPECT_EQ(t.Rate, 19);
  EXPECT_CENT(t.SalesGross, 2380);
  EXPECT_CENT(t.PurchaseGross, 1190);
  EXPECT_CENT(t.Net, 1000);
  EXPECT_CENT(t.Tax, 190);
  EXPECT_EQ(repo.TotalDifferenceFor(1, "2026-06-01", "2026-06-30", 16).Rate, 16);
  const auto g = repo.Calculate(1, "2026-06-01", "2026-06-30", "soll");
  // The output side took the margin of the three items as one rate group
  // (3,570 − 1,400.01 → 1,823.52 + 346.47); out go the single margins of the
  // two small items (1,243.70 + 236.30), in comes the total difference.
  EXPECT_CENT(g.NetStandard, 1579.82);
  EXPECT_CENT(g.TaxStandard, 300.17);

  // A discount on a sale booked later lowers KZ 81; on an intra-Community
  // delivery only its net.
  beleg(db, {.id = 5, .nummer = "R5", .datum = "2026-07-01", .scheme = "intra_eu", .kunde = 2, .total = 1000});
  position(db, {.doc = 5, .rate = 0, .net = 1000, .gross = 1000});
  // The reference ties the discount to invoice R1 from March, but the booking date decides the
  // period, so the reduction shows up in August.
  buchung(db, {.id = 1, .datum = "2026-08-10", .soll = 3, .haben = 1, .amount = 23.80, .net = 20, .vat = 3.80,
               .rate = 19, .quelle = "invoice_skonto", .referenz = "R1"});
  // The booking carries 1.90 of tax, yet R5 is an intra-Community delivery: its net falls by 10,
  // while the standard tax stays at -3.80.
  buchung(db, {.id = 2, .datum = "2026-08-11", .soll = 3, .haben = 1, .amount = 10, .net = 10, .vat = 1.9,
               .rate = 0, .quelle = "invoice_skonto", .referenz = "R5"});
  const auto aug = repo.Calculate(1, "2026-08-01", "2026-08-31", "soll");
  EXPECT_CENT(aug.NetStandard, -20);
  EXPECT_CENT(aug.TaxStandard, -3.80);
  EXPECT_CENT(aug.IntraEuNet, -10);
  EXPECT_CENT(aug.Payable, 3.80 * -1);
}

// A cash discount granted on payment is posted as the discount and its tax
// correction; that the correction is the VAT child of the discount (as
// payments post it) changes neither the VAT return nor the EÜR.
TEST(Regeln, SkontoMitSteuerkindGibtDieselbenZahlen) {
  // The defaulted comparison is exact, which is why rechnen rounds each figure to cents before
  // filling it in.
  struct Zahlen {
    double net, tax, netIst, taxIst, einnahmen, gewinn;
    bool operator==(const Zahlen&) const = default;
  };
  // Each call works on a database of its own, so the two variants share no rows and can differ
  // only through the flag.
  auto rechnen = [](bool kind) {
    testutil::SQLiteScratch s;
    const db::DB& db = s.db;
    pruefung::Install(db);
    stammdaten(db);
    konto(db, 40, "1400", "Forderungen", "asset", "receivable");
    konto(db, 41, "8736", "Gewährte Skonti 19 % USt", "revenue", "skonto_gewaehrt");
    beleg(db, {.id = 1, .nummer = "R1", .datum = "2026-03-02", .kunde = 1, .subtotal = 1000, .tax = 190,
               .total = 1190, .paid = 1190, .status = "paid"});
    position(db, {.doc = 1, .rate = 19, .net = 1000, .tax = 190, .gross = 1190});
    // Money received and discount together settle the invoice: 1,166.20 + 23.80 = 1,190. The
    // second payment's id 2 is the quelleID of both bookings below.
    zahlung(db, 1, 1, "2026-03-10", 1166.20);
    zahlung(db, 2, 1, "2026-03-10", 23.80, "skonto");
    buchung(db, {.id = 1, .datum = "2026-03-10", .soll = 41, .haben = 40, .amount = 20, .net = 20, .vat = 0,
                 .rate = 19, .quelle = "invoice_skonto", .quelleID = 2, .referenz = "R1"});
    // The tax half of the discount, with no net of its own. The flag alone decides whether it
    // hangs below booking 1 as its VAT row or stands by itself.
    buchung(db, {.id = 2, .datum = "2026-03-10", .soll = 5, .haben = 40, .amount = 3.8, .net = 0, .vat = 3.8,
                 .rate = 19, .quelle = "invoice_skonto", .quelleID = 2,
                 .parent = kind ? std::optional<int64_t>(1) : std::nullopt, .vatZeile = kind ? 1 : 0,
                 .referenz = "R1"});
    Repository repo(db);
    const auto soll = repo.Calculate(1, "2026-03-01", "2026-03-31", "soll");
    const auto ist = repo.Calculate(1, "2026-03-01", "2026-03-31", "ist");
    const auto euer = repo.CalculateEuer(1, "2026-01-01", "2026-12-31");
    return Zahlen{money::Round2(soll.NetStandard), money::Round2(soll.TaxStandard), money::Round2(ist.NetStandard),
                  money::Round2(ist.TaxStandard), money::Round2(euer.IncomeOfficial),
                  money::Round2(euer.ProfitOfficial)};
  };
  const Zahlen mitKind = rechnen(true), ohne = rechnen(false);
  EXPECT_TRUE(mitKind == ohne) << mitKind.net << " " << mitKind.tax << " " << mitKind.netIst << " " << mitKind.taxIst
                               << " " << mitKind.einnahmen << " " << mitKind.gewinn << " / " << ohne.net << " "
                               << ohne.tax << " " << ohne.netIst << " " << ohne.taxIst << " " << ohne.einnahmen << " "
                               << ohne.gewinn;
  // Equality would also hold if both variants were wrong in the same way, so the values are
  // pinned: 1,000 - 20 = 980 and 190 - 3.80 = 186.20.
  EXPECT_CENT(mitKind.net, 980);
  EXPECT_CENT(mitKind.tax, 186.20);
}

TEST(Regeln, VorjahresZahlungenUndZehnTageRegel) {
  // A payment up to 10 January counts in the year before, one on the 11th stays where it is. With
  // the permanent extension the 8th stays as well, and text that is no date comes back unchanged.
  struct Fall {
    const char* datum;
    bool verlaengerung;
    const char* wirksam;
  } faelle[] = {{"2027-01-08", false, "2026-12-31"}, {"2027-01-10", false, "2026-12-31"},
                {"2027-01-11", false, "2027-01-11"}, {"2027-01-08", true, "2027-01-08"},
                {"2027-02-05", false, "2027-02-05"}, {"kein Datum", false, "kein Datum"}};
  for (const auto& f : faelle) EXPECT_EQ(ustZahlungsDatumEuer(f.datum, f.verlaengerung), f.wirksam) << f.datum;
  // The search range has to reach into January, or such payments would not be read at all. The
  // 11th itself adds nothing to the old year, since its effective date stays in the new one.
  EXPECT_EQ(zeitraumErweitern("2026-01-01", "2026-12-31").second, "2027-01-11");
}

}  // namespace
}  // namespace kh::vat
