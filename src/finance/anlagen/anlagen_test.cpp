/*
 * Drives the asset register, recurring bookings, provisions, per diems and invoice drafts against
 * a real ledger database and compares the stored rows and the German messages. The fixture builds
 * a ledger, an asset repository on it and one business for each test, and runs every TEST_P case
 * once on SQLite and once on MariaDB. Cases create assets from a common default input, act through
 * the repositories and then read the tables directly, so a wrong row shows up even when the return
 * value looks right. The clock is fixed, which is what makes expected numbers, dates and file
 * names constant.
 */
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/anlagen/rueckstellungen.h"
#include "finance/anlagen/tagegeld.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>

#include "common/uhr.h"
#include "finance/anlagen/vermoegen.h"
#include "uploadpath/uploadpath.h"
#include "finance/kontenfindung.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
using testbasis::Ledger;
using testutil::zahl;

// An asset repository over a ledger database (SQLite or MariaDB); the
// current day is fixed in 2026.
class Anlagen : public ::testing::TestWithParam<bool> {
 protected:
  // The ledger comes first: the repository takes its database and its temporary directory, and the
  // business `a` is a row in it.
  void SetUp() override {
    if (GetParam()) {
      // The parameter is true for MariaDB, which needs a server. The cast below only keeps the
      // variable the macro declares from being reported as unused.
      KH_REQUIRE_MARIADB(srv);
      (void)srv;
    }
    l = std::make_unique<Ledger>(GetParam());
    repo = std::make_unique<AssetRepository>(l->db, (l->dir.path() / "uploads").string());
    a = l->betrieb("a");
  }
  // A valid input for business `a` on asset account 0210, without a posting: BookAcquisition, the
  // credit account and the invoice stay at their defaults. Cases that need those set them
  // afterwards.
  AssetInput eingabe(const std::string& nr, double kosten, const std::string& methode = "linear", int jahre = 5,
                     const std::string& datum = "2026-03-05") const {
    AssetInput in;
    in.InventoryNumber = nr;
    in.Name = "Maschine " + nr;
    in.AcquisitionDate = datum;
    in.AcquisitionCost = kosten;
    in.UsefulLifeYears = jahre;
    in.DepreciationMethod = methode;
    in.BetriebID = a;
    in.AccountID = l->konto("0210");
    return in;
  }
  // Sums `amount` over the bookings matching a condition. The condition is pasted into the SQL, so
  // callers pass fixed text and account ids only. COALESCE turns the NULL of an empty sum into 0.
  // Reversed bookings and their reversals both count, so a balance needs the debit sum minus the
  // credit sum.
  double summe(const std::string& where) const {
    auto r = l->db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE " + where);
    return r.get<double>(0);
  }
  // Declared before the ledger and the repository, so the clock is already fixed when they are
  // built. Members are destroyed in reverse order: the repository goes before the ledger whose
  // database it uses, and the clock is released last.
  uhr::FesteZeit zeit{"2026-06-15 10:00:00"};
  std::unique_ptr<Ledger> l;
  std::unique_ptr<AssetRepository> repo;
  int64_t a = 0;
};

// Checks validateAsset without a database. Limits are tested on both sides where they matter:
// 800.00 passes as "gwg" and 800.01 does not, and "e_sonder" accepts 2025-07-01 and 2027-12-31 but
// neither the day before nor the day after.
TEST(AnlagenPruefung, Eingaben) {
  // Number, name and business are filled in validly here, so a case can fail only through the four
  // values it passes.
  auto in = [](std::string methode, double kosten, int jahre, std::string datum) {
    AssetInput i;
    i.InventoryNumber = "INV-1";
    i.Name = "X";
    i.BetriebID = 1;
    i.DepreciationMethod = std::move(methode);
    i.AcquisitionCost = kosten;
    i.UsefulLifeYears = jahre;
    i.AcquisitionDate = std::move(datum);
    return i;
  };
  struct Fall {
    AssetInput in;
    std::string fehler;  // "" = accepted
  } faelle[] = {
      {in("gwg", 800.00, 0, "2026-01-10"), ""},
      {in("gwg", 800.01, 0, "2026-01-10"),
       "Sofortabschreibung als GWG nur bis 800,00 € netto (§ 6 Abs. 2 EStG) - bitte linear oder als Sammelposten "
       "abschreiben"},
      {in("e_sonder", 40000, 0, "2025-06-30"),
       "die AfA für Elektrofahrzeuge nach § 7 Abs. 2a EStG gilt nur bei Anschaffung vom 01.07.2025 bis 31.12.2027"},
      {in("e_sonder", 40000, 0, "2025-07-01"), ""},
      {in("e_sonder", 40000, 0, "2027-12-31"), ""},
      {in("e_sonder", 40000, 0, "2028-01-01"),
       "die AfA für Elektrofahrzeuge nach § 7 Abs. 2a EStG gilt nur bei Anschaffung vom 01.07.2025 bis 31.12.2027"},
      {in("degressive", 5000, 10, "2023-05-10"),
       "degressive AfA ist nur bei Anschaffung 01/2020–12/2022 (25 %), 04/2024–12/2024 (20 %) oder 07/2025–12/2027 "
       "(30 %) zulässig (§ 7 Abs. 2 EStG)"},
      {in("degressive", 5000, 10, "2025-09-01"), ""},
      {in("degressive", 5000, 0, "2025-09-01"),
       "bitte die Nutzungsdauer in Jahren angeben - der degressive Satz hängt von ihr ab (höchstens das 2- bis 3-Fache "
       "des linearen Satzes)"},
      {in("Linear", 5000, 5, "2026-01-10"), "unbekanntes Abschreibungsverfahren \"Linear\""},
      {in("linear", 5000, 0, "2026-01-10"), "bitte die Nutzungsdauer in Jahren angeben (AfA-Tabelle)"},
      {in("linear", -0.01, 5, "2026-01-10"),
       "„Anschaffungskosten (netto)“: bitte einen Betrag von 0 oder mehr angeben."},
      {in("linear", 10, 5, ""), "„Anschaffungsdatum“: bitte angeben."},
      {in("none", 0, 0, "2026-01-10"), ""},
  };
  // errorOf gives the message of the exception, or an empty string if none was thrown, so accepted
  // and refused cases share one comparison.
  for (const auto& f : faelle)
    EXPECT_EQ(errorOf([&] { validateAsset(f.in); }), f.fehler) << f.in.DepreciationMethod << " " << f.in.AcquisitionDate;
  AssetInput ohneBetrieb = in("linear", 10, 5, "2026-01-10");
  // The business is the one required field the table cannot vary, because the lambda sets it to 1.
  ohneBetrieb.BetriebID = 0;
  EXPECT_NE(errorOf([&] { validateAsset(ohneBetrieb); }).find("bitte einen Betrieb auswählen"), std::string::npos);

  // Input life and stored life per method. "gwg" turns 7 into 1 and "pool" turns 3 into 5,
  // whatever was entered; "e_sonder" fills in 6 only for a 0 and keeps a 4; "linear" keeps its 8.
  struct Dauer {
    const char* methode;
    int ein, aus;
  } dauern[] = {{"gwg", 7, 1}, {"pool", 3, 5}, {"e_sonder", 0, 6}, {"e_sonder", 4, 4}, {"none", 0, 1}, {"linear", 8, 8}};
  for (const auto& d : dauern) EXPECT_EQ(normalisierteNutzungsdauer(d.methode, d.ein), d.aus) << d.methode;
}

// Amounts are rounded to two places with a point between thousands, and 0.004 becomes "0,00".
// parseIntSafe reads "" as 0 and "0042" as decimal 42, but refuses "4a" instead of stopping at the
// 4.
TEST(AnlagenPruefung, TexteUndZahlen) {
  EXPECT_EQ(formatMoneyDE(1234567.891), "1.234.567,89");
  EXPECT_EQ(formatMoneyDE(-5), "-5,00");
  EXPECT_EQ(formatMoneyDE(0.004), "0,00");
  EXPECT_EQ(formatMoneyDE(800), "800,00");
  EXPECT_EQ(parseIntSafe(""), 0);
  EXPECT_EQ(parseIntSafe("0042"), 42);
  EXPECT_EQ(errorOf([] { parseIntSafe("4a"); }), "keine Zahl");
}

// The next number is one above the highest purely numeric one of the year, raised to the
// configured minimum. The steps build on each other, so their order matters.
TEST_P(Anlagen, Inventarnummer) {
  EXPECT_EQ(repo->NextInventoryNumber(), "INV-2026-0001");
  // Deletes before inserting, so the same key can be set twice in this case without leaving a
  // second row.
  auto setze = [&](const char* key, const std::string& v) {
    l->db.exec("DELETE FROM `settings` WHERE `key` = ?", {key});
    l->db.exec("INSERT INTO `settings` (`key`, `value`) VALUES (?, ?)", {key, v});
  };
  // Two assets: the numeric 0007 counts, "07a" does not. The next number is therefore 0008.
  ASSERT_NO_THROW(repo->Create(0, eingabe("INV-2026-0007", 100)));
  ASSERT_NO_THROW(repo->Create(0, eingabe("INV-2026-07a", 100)));
  EXPECT_EQ(repo->NextInventoryNumber(), "INV-2026-0008");
  // A digit count of 0, like the 11 further down, is out of range and leaves the width at four
  // places instead of producing an unusable number.
  setze("asset_number_digits", "0");
  EXPECT_EQ(repo->NextInventoryNumber(), "INV-2026-0008");
  setze("asset_number_digits", "11");
  EXPECT_EQ(repo->NextInventoryNumber(), "INV-2026-0008");
  // The configured start 50 is above the 8 that the stored assets would give, so it wins and is
  // padded to 0050.
  setze("asset_number_next", "50");
  EXPECT_EQ(repo->NextInventoryNumber(), "INV-2026-0050");
  // Five digits are wider than the four-place padding and above the configured 50: the highest
  // stored number is compared as a number, so 12346 follows.
  ASSERT_NO_THROW(repo->Create(0, eingabe("INV-2026-12345", 100)));
  EXPECT_EQ(repo->NextInventoryNumber(), "INV-2026-12346");
  // Create refuses a number that is in use, so two users who were offered the same next number
  // cannot both store it.
  EXPECT_EQ(errorOf([&] { repo->Create(0, eingabe("INV-2026-0007", 100)); }), "die Inventarnummer ist bereits vergeben");
}

// One call to Create has to leave the asset, its booking, the receipt of the invoice file and the
// first value behind, all linked to each other.
TEST_P(Anlagen, AnschaffungMitBelegInEinerTransaktion) {
  std::filesystem::create_directories(l->dir.path() / "uploads/inventory/2026/03");
  // The content is 9 + 11 = 20 bytes including both line ends; the receipt's file size is compared
  // with that 20 further down.
  testutil::writeFile(l->dir.path() / "uploads/inventory/2026/03/r.pdf", "%PDF-1.4\n% Rechnung\n");
  AssetInput in = eingabe("INV-2026-0001", 1200);
  in.BookAcquisition = true;
  in.CreditAccountID = l->konto("1200");
  in.InvoicePath = "uploads/inventory/2026/03/r.pdf";
  in.InvoiceName = "Rechnung.pdf";
  CreateResult r = repo->Create(0, in);
  ASSERT_TRUE(r.Booked);
  Asset got = repo->Get(r.ID);
  ASSERT_TRUE(got.AcquisitionBookingID);
  EXPECT_DOUBLE_EQ(got.CurrentBookValue, 1200);
  // eingabe sets no report key, so this is the default that Create fills in.
  EXPECT_EQ(got.ReportKey.value_or(""), "fixed_equipment");
  auto b = l->db.queryRow("SELECT `description`, `amount`, `source_type`, `source_id`, `document_path`, `created_by` "
                          "FROM `bookings` WHERE `id` = ?",
                          {*got.AcquisitionBookingID});
  EXPECT_EQ(b.get<std::string>(0), "Anschaffung Inventar: Maschine INV-2026-0001");
  EXPECT_DOUBLE_EQ(b.get<double>(1), 1200);
  EXPECT_EQ(b.get<std::string>(2), "asset_acquisition");
  // The link runs both ways: the asset holds the booking's id, and the booking names the asset as
  // its source.
  EXPECT_EQ(b.get<int64_t>(3), r.ID);
  EXPECT_EQ(b.get<std::string>(4), in.InvoicePath);
  auto beleg = l->db.queryRow("SELECT `file_name`, `file_type`, `file_size`, LENGTH(`file_hash`) FROM `receipts` WHERE "
                              "`booking_id` = ?",
                              {*got.AcquisitionBookingID});
  EXPECT_EQ(beleg.get<std::string>(0), "Rechnung.pdf");
  EXPECT_EQ(beleg.get<std::string>(1), "application/pdf");
  EXPECT_EQ(beleg.get<int64_t>(2), 20);
  // Only the length of the stored hash is checked, so the case does not depend on the digest
  // itself.
  EXPECT_EQ(beleg.get<int64_t>(3), 64);
  // The acquisition is also written once as a value, which later corrections quote as the
  // original.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `asset_valuations` WHERE `asset_id` = ? AND `method` = 'acquisition'",
                 {r.ID}),
            1);

  // A vanished invoice file still gives its receipt, without size and hash.
  l->db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {l->konto("1200"), a});
  // No credit account is given here, so the posting relies on the business's bank account set just
  // above. The path names a file that was never written.
  AssetInput weg = eingabe("INV-2026-0002", 500);
  weg.BookAcquisition = true;
  weg.InvoicePath = "uploads/inventory/2026/03/weg.pdf";
  CreateResult r2 = repo->Create(0, weg);
  ASSERT_TRUE(r2.Booked);  // "Standard-Bank": the business's bank
  auto b2 = l->db.queryRow("SELECT r.`file_size`, r.`file_hash`, c.`report_key` FROM `receipts` r JOIN `bookings` b ON "
                           "b.`id` = r.`booking_id` JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE "
                           "b.`source_id` = ? AND b.`source_type` = 'asset_acquisition'",
                           {r2.ID});
  // Size 0 and a NULL hash mark a receipt whose file could not be read; the posting itself is not
  // held up by that.
  EXPECT_EQ(b2.get<int64_t>(0), 0);
  EXPECT_TRUE(b2.at(1).isNull());
  EXPECT_EQ(b2.get<std::string>(2), "bank");
}

// "Anschaffung buchen" posts against the money account the form names:
// "Standard-Bank" is the business's bank, never a liability; without a
// bank of the business it is refused and nothing is stored. The message
// names both accounts.
TEST_P(Anlagen, AnschaffungGegenDasGenannteKonto) {
  // Two bank accounts are needed to tell "the one chosen in the form" from "the one of the
  // business".
  const int64_t bank = l->konto("1200");
  const int64_t zweite = l->db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                    "`report_key`) VALUES ('1210', 'Postbank', 'asset', 'bank')")
                             .lastInsertId;
  l->db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {bank, a});
  // `gewaehlt` is the account the form sends, `gebucht` the one expected on the credit side. 0
  // stands for the default bank, so B-1 ends on 1200 and B-2 on 1210.
  struct Fall {
    const char* nr;
    int64_t gewaehlt, gebucht;
  } faelle[] = {{"B-1", 0, bank}, {"B-2", zweite, zweite}};
  for (const auto& f : faelle) {
    AssetInput in = eingabe(f.nr, 1000, "linear", 5, "2026-03-05");
    in.BookAcquisition = true;
    in.CreditAccountID = f.gewaehlt;
    CreateResult r = repo->Create(0, in);
    ASSERT_TRUE(r.Booked) << f.nr;
    auto b = l->db.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount` FROM `bookings` WHERE `id` = ?",
                            {*repo->Get(r.ID).AcquisitionBookingID});
    EXPECT_EQ(b.get<int64_t>(0), l->konto("0210")) << f.nr;
    EXPECT_EQ(b.get<int64_t>(1), f.gebucht) << f.nr;
    EXPECT_DOUBLE_EQ(b.get<double>(2), 1000) << f.nr;
  }
  // B-1 alone reaches the default bank. If B-2 had ignored its chosen account, this sum would be
  // 2000.
  EXPECT_DOUBLE_EQ(summe("`credit_account_id` = " + std::to_string(bank)), 1000);
  EXPECT_EQ(l->count("`credit_account_id` IN (SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = "
                     "'other_payables')"),
            0);
  // Hinweis() builds the message from the accounts actually posted to, here again with the default
  // bank because no credit account is set.
  AssetInput in = eingabe("B-3", 1000, "linear", 5, "2026-03-05");
  in.BookAcquisition = true;
  EXPECT_EQ(repo->Create(0, in).Hinweis(),
            " Anschaffung gebucht. 0210 Maschinen an 1200 Bank, 1.000,00 €.");

  // With the default bank gone, an input without a credit account has nothing to post against. The
  // number of bookings is kept to compare it after the refusal.
  l->db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = NULL WHERE `id` = ?", {a});
  const int64_t vorher = l->count();
  in.InventoryNumber = "B-4";
  // rfind with position 0 returns 0 only when the text starts with the given words, so the rest of
  // the message may change freely.
  EXPECT_EQ(errorOf([&] { repo->Create(0, in); }).rfind("„Bezahlt über“: der Betrieb hat kein Standard-Bankkonto", 0),
            0u);
  // A refused posting takes the asset with it: no row B-4 and no additional booking.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `assets` WHERE `inventory_number` = 'B-4'"), 0);
  EXPECT_EQ(l->count(), vorher);
}

// Separates two outcomes of a requested posting: cases where Create stores the asset unbooked, and
// cases where it throws and stores nothing.
TEST_P(Anlagen, AnschaffungOhneBuchungOderAbgelehnt) {
  l->db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {l->konto("1200"), a});
  // Nothing to post: stored, unbooked, without error.
  struct Fall {
    const char* nr;
    double kosten;
    bool konto;
    const char* datum;
  } faelle[] = {{"N-1", 0, true, "2026-03-05"}, {"N-3", 100, true, "2024-03-05"}};
  // A cost of 0 and an acquisition date in 2024 both give a stored asset with Booked false.
  // Callers therefore have to look at Booked and must not infer a booking from the returned id.
  for (const auto& f : faelle) {
    AssetInput in = eingabe(f.nr, f.kosten, "linear", 5, f.datum);
    in.BookAcquisition = true;
    if (!f.konto) in.AccountID = 0;
    CreateResult r = repo->Create(0, in);
    EXPECT_GT(r.ID, 0) << f.nr;
    EXPECT_FALSE(r.Booked) << f.nr;
    // The first value is recorded even without a booking, so later valuations have a starting
    // point.
    EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `asset_valuations` WHERE `asset_id` = ?", {r.ID}), 1) << f.nr;
  }
  EXPECT_EQ(l->count(), 0);

  // The posting asked for without the asset account to post to is refused
  // by the field's name, and nothing is stored.
  AssetInput ohneKonto = eingabe("N-2", 100, "linear", 5, "2026-03-05");
  ohneKonto.BookAcquisition = true;
  ohneKonto.AccountID = 0;
  EXPECT_NE(errorOf([&] { repo->Create(0, ohneKonto); }).find("„Anlagekonto“"), std::string::npos);
  // Counting the assets, and not only the bookings, shows that the row was not left behind by the
  // refusal.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `assets` WHERE `inventory_number` = 'N-2'"), 0);
  EXPECT_EQ(l->count(), 0);

  // A closed year is a refusal of the ledger: nothing is stored.
  l->db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2025'");
  AssetInput zu = eingabe("Z-1", 100, "linear", 5, "2025-11-05");
  zu.BookAcquisition = true;
  // Only part of the message is compared. What matters is that a closed year throws, unlike the
  // 2024 date above, which is stored without a booking.
  EXPECT_NE(errorOf([&] { repo->Create(0, zu); }).find("bereits abgeschlossen"), std::string::npos);
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `assets` WHERE `inventory_number` = 'Z-1'"), 0);
  EXPECT_EQ(l->count(), 0);
}

// Corrects a booked acquisition from 1200 to 1150 and checks the three resulting bookings, then
// repeats the change on an asset without a booking. On account 0210 the old 1200, its reversal of
// 1200 and the new 1150 must leave 1150.
TEST_P(Anlagen, KorrekturStorniertUndBuchtNeu) {
  AssetInput in = eingabe("INV-2026-0001", 1200);
  in.BookAcquisition = true;
  in.CreditAccountID = l->konto("1200");
  CreateResult r = repo->Create(0, in);
  ASSERT_TRUE(r.Booked);
  // The id is taken before the correction, because the asset afterwards points to the replacement
  // and the old booking is found only through this value.
  const int64_t alt = *repo->Get(r.ID).AcquisitionBookingID;
  in.AcquisitionCost = 1150;
  in.ResidualValue = 99;  // not taken on update
  EXPECT_EQ(repo->UpdateWithCorrection(r.ID, 0, in),
            " Anschaffungsbuchung storniert und mit korrigiertem Betrag neu gebucht (Beleg-Nr. bleibt nachvollziehbar "
            "verknüpft).");
  Asset got = repo->Get(r.ID);
  EXPECT_DOUBLE_EQ(got.AcquisitionCost, 1150);
  EXPECT_DOUBLE_EQ(got.CurrentBookValue, 1150);
  EXPECT_DOUBLE_EQ(got.ResidualValue, 0);
  ASSERT_NE(*got.AcquisitionBookingID, alt);
  // The reversal names the old booking as its source, which is how it is found here.
  auto storno = l->db.queryRow("SELECT `description`, `booking_date`, `debit_account_id`, `amount` FROM `bookings` "
                               "WHERE `source_type` = 'booking_storno' AND `source_id` = ?",
                               {alt});
  EXPECT_EQ(storno.get<std::string>(0).rfind("Storno zu ", 0), 0u);
  // The reversal is dated today by the fixed clock, while the replacement below keeps the
  // acquisition date 2026-03-05, whose year is open.
  EXPECT_EQ(normalizeDate(storno.at(1)), "2026-06-15");
  // The old booking credited bank 1200; its reversal debits the same account, so the sides are
  // swapped and the amount stays positive.
  EXPECT_EQ(storno.get<int64_t>(2), l->konto("1200"));
  auto neu = l->db.queryRow("SELECT `description`, `amount`, `booking_date` FROM `bookings` WHERE `id` = ?",
                            {*got.AcquisitionBookingID});
  EXPECT_EQ(neu.get<std::string>(0), "Anschaffung Inventar (korrigiert): Maschine INV-2026-0001");
  EXPECT_DOUBLE_EQ(neu.get<double>(1), 1150);
  EXPECT_EQ(normalizeDate(neu.at(2)), "2026-03-05");
  // The latest value row has the highest id. Its note quotes the cost and date from before the
  // correction.
  EXPECT_EQ(l->db.queryRow("SELECT `note` FROM `asset_valuations` WHERE `asset_id` = ? ORDER BY `id` DESC LIMIT 1",
                           {r.ID})
                .get<std::string>(0),
            "Anschaffung (korrigiert; ursprünglich 1.200,00 € zum 05.03.2026)");
  // Ledger in balance: the old booking, its reversal and the replacement.
  EXPECT_DOUBLE_EQ(summe("`debit_account_id` = " + std::to_string(l->konto("0210"))) -
                       summe("`credit_account_id` = " + std::to_string(l->konto("0210"))),
                   1150);

  // Without a booking only the value history changes.
  CreateResult ohne = repo->Create(0, eingabe("INV-2026-0002", 300));
  // The number stays the same on purpose: the duplicate check leaves out the asset's own row,
  // otherwise no asset could be saved twice.
  AssetInput o = eingabe("INV-2026-0002", 310);
  EXPECT_EQ(repo->UpdateWithCorrection(ohne.ID, 0, o), " Wertansatz korrigiert (keine verknüpfte Buchung vorhanden).");
  // A change of at most 0.001 is no change.
  o.AcquisitionCost = 310.001;
  // An empty note says that no correction was started. The cost is stored rounded to cents, so it
  // stays 310.
  EXPECT_EQ(repo->UpdateWithCorrection(ohne.ID, 0, o), "");
}

// Posts one year for three methods, posts it again, and then checks what can still be changed on a
// depreciated asset.
TEST_P(Anlagen, AfaJahrEinmalGebuchtUndGesperrt) {
  // Bought in July, so six of the twelve months count in 2026: 6000 over 5 years is 1200 a year
  // and 600 for the half year.
  CreateResult lin = repo->Create(0, eingabe("INV-2026-0001", 6000, "linear", 5, "2026-07-10"));
  CreateResult gwg = repo->Create(0, eingabe("INV-2026-0002", 800, "gwg", 0, "2026-02-01"));
  CreateResult pool = repo->Create(0, eingabe("INV-2026-0003", 500, "pool", 0, "2026-02-01"));
  auto [jahre, anlagen] = repo->PreviewYear(2026, 0, std::nullopt);
  // The preview lists all three assets before anything is posted, so it can be set against the
  // three postings that follow.
  ASSERT_EQ(anlagen.size(), 3u);

  PostYearResult r = repo->PostYearByUser(2026, 0, 0, std::nullopt);
  EXPECT_EQ(r.Posted, 3);
  EXPECT_EQ(r.Skipped, 0);
  EXPECT_TRUE(r.Messages.empty()) << r.Messages.front();
  // 6000 − 600 leaves 5400 and 500 − 100 leaves 400. The pool item loses a full fifth although it
  // was bought in February, and the "gwg" item drops to 0 at once, which changes its status to
  // "written_off".
  struct Soll {
    int64_t id;
    double betrag, buchwert;
    const char* status;
  } soll[] = {{lin.ID, 600, 5400, "active"}, {gwg.ID, 800, 0, "written_off"}, {pool.ID, 100, 400, "active"}};
  for (const auto& s : soll) {
    // The inner join returns a row only if the year's depreciation is linked to a booking;
    // queryRow then compares the amounts on both sides of that link.
    auto d = l->db.queryRow("SELECT d.`amount`, d.`book_value_after`, b.`amount`, b.`reference` FROM "
                            "`asset_depreciations` d JOIN `bookings` b ON b.`id` = d.`booking_id` WHERE d.`asset_id` = ? "
                            "AND d.`year` = 2026",
                            {s.id});
    EXPECT_DOUBLE_EQ(d.get<double>(0), s.betrag);
    EXPECT_DOUBLE_EQ(d.get<double>(1), s.buchwert);
    EXPECT_DOUBLE_EQ(d.get<double>(2), s.betrag);
    Asset x = repo->Get(s.id);
    EXPECT_DOUBLE_EQ(x.CurrentBookValue, s.buchwert);
    EXPECT_EQ(x.Status, s.status);
    // The reference is made of year and inventory number, so a depreciation booking can be traced
    // in the journal without the asset table.
    EXPECT_EQ(d.get<std::string>(3), "AfA-2026-" + x.InventoryNumber);
  }
  // Again: nothing new.
  PostYearResult z = repo->PostYearByUser(2026, 0, 0, std::nullopt);
  // The second run reports the three assets as skipped and not as errors, the written-off one
  // included.
  EXPECT_EQ(z.Posted, 0);
  EXPECT_EQ(z.Skipped, 3);
  EXPECT_EQ(l->count("`source_type` = 'asset_depreciation'"), 3);

  // Posted depreciation freezes cost and method.
  AssetInput in = eingabe("INV-2026-0001", 6100, "linear", 5, "2026-07-10");
  // The method is unchanged, so the check on method and life lets this pass; it is the correction
  // of the cost that refuses.
  EXPECT_NE(errorOf([&] { repo->UpdateWithCorrection(lin.ID, 0, in); }).find("bereits Abschreibung (AfA) gebucht"),
            std::string::npos);
  // The cost goes back to 6000, which leaves the changed method as the only reason for the next
  // refusal.
  in.AcquisitionCost = 6000;
  in.DepreciationMethod = "none";
  EXPECT_EQ(errorOf([&] { repo->UpdateWithCorrection(lin.ID, 0, in); }),
            "für diese Anlage ist bereits AfA gebucht - Abschreibungsverfahren und Nutzungsdauer lassen sich nicht "
            "mehr ändern");
  // With cost, date, method and life as stored, other fields can still be edited. The name is the
  // sample here.
  in.DepreciationMethod = "linear";
  in.Name = "Umbenannt";
  EXPECT_EQ(repo->UpdateWithCorrection(lin.ID, 0, in), "");
  // Saving must not set the book value back to the cost: it stays 5400, not 6000.
  EXPECT_DOUBLE_EQ(repo->Get(lin.ID).CurrentBookValue, 5400);

  // A closed year posts nothing.
  l->db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2027'");
  PostYearResult c = repo->PostYearByUser(2027, 0, 0, std::nullopt);
  // One message for the whole run: a closed year is reported once and not per asset.
  ASSERT_EQ(c.Messages.size(), 1u);
  EXPECT_NE(c.Messages[0].find("bereits abgeschlossen"), std::string::npos);
  EXPECT_EQ(l->count("`source_type` = 'asset_depreciation'"), 3);
}

// Business `a` may be seen, business `b` may not. Two assets of equal cost make it visible in the
// count alone whether the limit was applied.
TEST_P(Anlagen, AfaNurErlaubteBetriebe) {
  CreateResult x = repo->Create(0, eingabe("INV-2026-0001", 1200));
  AssetInput fremd = eingabe("INV-2026-0002", 1200);
  fremd.BetriebID = l->betrieb("b");
  repo->Create(0, fremd);
  // The selection has three states: nullopt is unlimited, a list allows its businesses, and an
  // empty list allows none.
  Betriebsauswahl nurA = std::vector<int64_t>{a};
  EXPECT_EQ(repo->List(nurA).size(), 1u);
  // An empty list must not be mistaken for "no limit", or a user without any business would see
  // all assets.
  EXPECT_EQ(repo->List(std::vector<int64_t>{}).size(), 0u);
  EXPECT_EQ(repo->PreviewYear(2026, 0, nurA).second.size(), 1u);
  PostYearResult r = repo->PostYearByUser(2026, 0, 0, nurA);
  EXPECT_EQ(r.Posted, 1);
  // Counted over the whole table, so a depreciation posted for the other business by mistake would
  // show as 2.
  EXPECT_EQ(l->count("`source_type` = 'asset_depreciation'"), 1);
  EXPECT_EQ(repo->PostedDepreciations(2026, nurA).at(0).AssetID, x.ID);
}

// Follows one disposal with a sale through its figures, then a repeated disposal, a refused one
// and one that cannot post its write-off.
TEST_P(Anlagen, AbgangMarkiertUndBuchtZusammen) {
  l->db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 19, ?)",
             {a, l->konto("1776")});
  CreateResult r = repo->Create(0, eingabe("INV-2026-0001", 1200, "linear", 5, "2026-01-10"));
  // 1200 over 60 months: 5 months to the end of May are 100.00.
  DisposalBookingResult d = repo->DisposeAndBook(r.ID, "2026-05-20", l->konto("1200"), 0, 1190, 19);
  EXPECT_DOUBLE_EQ(d.BookValue, 1100);
  // 1190 gross at 19 % is 1000 net and 190 tax. Against a book value of 1100 that is a loss of
  // 100.
  EXPECT_DOUBLE_EQ(d.ProceedsNet, 1000);
  EXPECT_DOUBLE_EQ(d.GainLoss, -100);
  ASSERT_GT(d.WriteOffBookingID, 0);
  ASSERT_GT(d.ProceedsBookingID, 0);
  EXPECT_TRUE(d.Hinweise.empty());
  auto w = l->db.queryRow("SELECT c.`report_key`, b.`amount` FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` = "
                          "b.`debit_account_id` WHERE b.`id` = ?",
                          {d.WriteOffBookingID});
  // The write-off debits the account with the report key "restbuchwert" with the remaining 1100,
  // not with the original 1200.
  EXPECT_EQ(w.get<std::string>(0), "restbuchwert");
  EXPECT_DOUBLE_EQ(w.get<double>(1), 1100);
  // The bank receives the gross amount, and the tax account is credited with 190 of it.
  EXPECT_DOUBLE_EQ(summe("`debit_account_id` = " + std::to_string(l->konto("1200"))), 1190);
  EXPECT_DOUBLE_EQ(summe("`credit_account_id` = " + std::to_string(l->konto("1776"))), 190);
  // The tax is a child row of the proceeds booking, so the sale keeps one main row and exactly one
  // row attached to it.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `bookings` WHERE `parent_booking_id` = ?", {d.ProceedsBookingID}), 1);
  Asset got = repo->Get(r.ID);
  EXPECT_EQ(got.Status, "disposed");
  EXPECT_EQ(got.DisposedDate.value_or(""), "2026-05-20");

  // A second disposal is refused with the date of the first, whatever date it asks for itself.
  EXPECT_EQ(errorOf([&] { repo->DisposeAndBook(r.ID, "2026-05-21", l->konto("1200"), 0, 0, 0); }),
            "die Anlage ist bereits zum 2026-05-20 ausgesondert");

  // A VAT rate without its account refuses the whole disposal.
  CreateResult s = repo->Create(0, eingabe("INV-2026-0002", 1200, "linear", 5, "2026-01-10"));
  // Taken after Create and before the refused call, so a difference afterwards can only come from
  // the disposal.
  const int64_t vorher = l->count();
  EXPECT_EQ(errorOf([&] { repo->DisposeAndBook(s.ID, "2026-05-20", l->konto("1200"), 0, 1070, 7.5); }),
            "Kein Umsatzsteuerkonto für 7,5 % im Betrieb hinterlegt.");
  // Depreciation and write-off would not need the tax account, yet none of them may remain: the
  // disposal is posted whole or not at all.
  EXPECT_EQ(l->count(), vorher);
  EXPECT_FALSE(repo->Get(s.ID).DisposedDate);

  // Without an asset account: disposed, with the note.
  AssetInput ohne = eingabe("INV-2026-0003", 600, "linear", 5, "2026-01-10");
  // Without an asset account there is nothing to write the book value off from. The disposal is
  // still recorded, and the note tells the user what was not posted.
  ohne.AccountID = 0;
  CreateResult o = repo->Create(0, ohne);
  DisposalBookingResult od = repo->DisposeAndBook(o.ID, "", 0, 0, 0, 0);
  ASSERT_EQ(od.Hinweise.size(), 1u);
  EXPECT_NE(od.Hinweise[0].find("kein Anlagekonto zugeordnet"), std::string::npos);
  // An empty disposal date means today, which the fixed clock sets to 2026-06-15.
  EXPECT_EQ(repo->Get(o.ID).DisposedDate.value_or(""), "2026-06-15");
}

// A disposal posts the depreciation up to its month before it writes the
// book value off, and any earlier year not posted yet on its 31 December:
// the asset account is empty afterwards, the register agrees with it, and
// the yearly run finds nothing left of that year.
TEST_P(Anlagen, AbgangBuchtDieAfABisZumMonat) {
  // With a default bank the acquisitions below are posted without naming a credit account.
  l->db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {l->konto("1200"), a});
  struct Fall {
    const char* nr;
    const char* anschaffung;
    const char* abgang;
    // depreciation per year as "year:amount:date", and the book value written off
    std::vector<std::tuple<int, double, std::string>> afa;
    // D-1 loses 100 a month: January to March are 300, leaving 5700. D-2 also lacks its first
    // year: July to December 2025 are 600, then 300 for 2026, leaving 5100.
    double restbuchwert;
  } faelle[] = {
      {"D-1", "2026-01-10", "2026-03-15", {{2026, 300, "2026-03-15"}}, 5700},
      {"D-2", "2025-07-01", "2026-03-15", {{2025, 600, "2025-12-31"}, {2026, 300, "2026-03-15"}}, 5100},
  };
  const int64_t maschinen = l->konto("0210"), afaKonto = l->konto("4830");
  for (const auto& f : faelle) {
    AssetInput in = eingabe(f.nr, 6000, "linear", 5, f.anschaffung);
    // The acquisition is booked so that account 0210 holds the cost; only then can the balance
    // come back to 0 after depreciation and write-off.
    in.BookAcquisition = true;
    CreateResult r = repo->Create(0, in);
    ASSERT_TRUE(r.Booked) << f.nr;
    // No proceeds and no money account are passed, so the bookings come from depreciation and
    // write-off alone.
    DisposalBookingResult d = repo->DisposeAndBook(r.ID, f.abgang, 0, 0, 0, 0);
    EXPECT_TRUE(d.Hinweise.empty()) << f.nr << ": " << d.Hinweise.front();
    EXPECT_DOUBLE_EQ(d.BookValue, f.restbuchwert) << f.nr;
    auto rows = l->db.query("SELECT d.`year`, d.`amount`, b.`booking_date`, b.`debit_account_id`, b.`credit_account_id` "
                            "FROM `asset_depreciations` d JOIN `bookings` b ON b.`id` = d.`booking_id` WHERE "
                            "d.`asset_id` = ? ORDER BY d.`year`",
                            {r.ID});
    // ASSERT and not EXPECT: the loop indexes the expected list by row number and would read past
    // its end if there were more rows than expected.
    ASSERT_EQ(rows.size(), f.afa.size()) << f.nr;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].get<int64_t>(0), std::get<0>(f.afa[i])) << f.nr;
      EXPECT_DOUBLE_EQ(rows[i].get<double>(1), std::get<1>(f.afa[i])) << f.nr;
      // Earlier years are dated 31 December of their own year, the year of the disposal on the
      // disposal date.
      EXPECT_EQ(normalizeDate(rows[i].at(2)), std::get<2>(f.afa[i])) << f.nr;
      EXPECT_EQ(rows[i].get<int64_t>(3), afaKonto) << f.nr;
      EXPECT_EQ(rows[i].get<int64_t>(4), maschinen) << f.nr;
    }
    // The write-off has to equal what is left after the depreciation posted in the same call, and
    // it carries the disposal date.
    auto w = l->db.queryRow("SELECT `amount`, `booking_date` FROM `bookings` WHERE `id` = ?", {d.WriteOffBookingID});
    EXPECT_DOUBLE_EQ(w.get<double>(0), f.restbuchwert) << f.nr;
    EXPECT_EQ(normalizeDate(w.at(1)), f.abgang) << f.nr;
  }
  // Debit minus credit of the asset account: both assets are gone from it.
  EXPECT_DOUBLE_EQ(summe("`debit_account_id` = " + std::to_string(maschinen)) -
                       summe("`credit_account_id` = " + std::to_string(maschinen)),
                   0);
  // The same comparison as the sum above, made by the program's own check over its asset accounts.
  EXPECT_TRUE(AnlagenkontenPruefen(l->db).Abweichungen.empty());
  PostYearResult lauf = repo->PostYearByUser(2026, 0, 0, std::nullopt);
  EXPECT_EQ(lauf.Posted, 0);
  // One depreciation of D-1 and two of D-2. The yearly run just before has added none.
  EXPECT_EQ(l->count("`source_type` = 'asset_depreciation'"), 3);
}

// The check of the register against the ledger: an asset recorded without
// any posting, and one whose book value the yearly run changed without the
// ledger (a row written past the program), are named by their account; a
// booked and depreciated asset is not.
TEST_P(Anlagen, AnlagenkontenGegenDasVerzeichnis) {
  l->db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {l->konto("1200"), a});
  AssetInput gebucht = eingabe("C-1", 6000, "linear", 5, "2026-01-10");
  // Only a booked acquisition puts the 6000 into the ledger; without it, C-1 itself would be a
  // deviation.
  gebucht.BookAcquisition = true;
  ASSERT_TRUE(repo->Create(0, gebucht).Booked);
  ASSERT_EQ(repo->PostYearByUser(2026, 0, 0, std::nullopt).Posted, 1);
  AnlagenkontenBefund gut = AnlagenkontenPruefen(l->db);
  // After a full year 6000 − 1200 = 4800 stands in both the register and the ledger, so the
  // account is counted but not listed as deviating.
  EXPECT_EQ(gut.Konten, 1);
  EXPECT_EQ(gut.Anlagen, 1);
  EXPECT_TRUE(gut.Abweichungen.empty());

  AssetInput nurErfasst = eingabe("C-2", 800, "linear", 5, "2026-02-01");
  // A second asset account, so that the report has to separate the deviations by account.
  nurErfasst.AccountID = l->konto("0420");
  repo->Create(0, nurErfasst);
  const int64_t c3 = repo->Create(0, eingabe("C-3", 500, "linear", 5, "2026-02-01")).ID;
  // Written past the repository on purpose. C-3 never had a booking either, so its 400 is missing
  // from the ledger in full.
  l->db.exec("UPDATE `assets` SET `current_book_value` = 400 WHERE `id` = ?", {c3});
  AnlagenkontenBefund b = AnlagenkontenPruefen(l->db);
  std::vector<std::string> texte;
  for (const auto& x : b.Abweichungen) texte.push_back(x.Text());
  // On 0210 the register has 4800 + 400 = 5200 against 4800 in the ledger; on 0420 it has 800
  // against 0. The vector is compared as a whole, so the order by account counts too.
  EXPECT_EQ(texte, (std::vector<std::string>{
                       "Anlagenkonto 0210 Maschinen (ID " + std::to_string(l->konto("0210")) +
                           "): Anlagenverzeichnis 5.200,00 € (2 Anlage(n)), Saldo laut Buchungen 4.800,00 €",
                       "Anlagenkonto 0420 Büroeinrichtung (ID " + std::to_string(l->konto("0420")) +
                           "): Anlagenverzeichnis 800,00 € (1 Anlage(n)), Saldo laut Buchungen 0,00 €"}));
}

// Posts rent of 1000 plus 190 input tax as a main row and a tax row on an open transaction, the
// way contract and room postings do.
TEST_P(Anlagen, SplitbuchungMitVorsteuer) {
  l->db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 19, ?)",
             {a, l->konto("1576")});
  splitBookingInput in;
  in.Date = "2026-04-01";
  in.Description = "Miete April";
  in.DebitAccountID = l->konto("4210");
  in.CreditAccountID = l->konto("1200");
  auto tx = l->db.begin();
  in.Net = 1000;
  in.Vat = 190;
  in.VatRate = 19;
  in.BetriebID = a;
  // Looked up before the posting, and throws when tax is due but no account is set up. The result
  // goes both into the input-tax field and into the debit side of the tax row.
  in.InputVatAccountID = vorsteuerkontoPflichtTx(tx, a, 19, 190, "2026-03-01");
  in.VatDebitAccountID = in.InputVatAccountID;
  // The tax row credits the same account as the main row, so the bank pays net and tax together.
  in.VatCreditAccountID = in.CreditAccountID;
  int64_t id = insertAssetSplitBookingTx(tx, in);
  EXPECT_EQ(errorOf([&] { vorsteuerkontoPflichtTx(tx, a, 7, 10, "2026-03-01"); }), "Kein Vorsteuerkonto für 7 % im Betrieb hinterlegt.");
  // 0.004 rounds to no tax at all, so 0 comes back instead of the refusal, although no account
  // exists for 7 % here either.
  EXPECT_EQ(vorsteuerkontoPflichtTx(tx, a, 7, 0.004, "2026-03-01"), 0);
  tx.commit();
  // Two bank rows of 1000 and 190 add up to the amount really paid.
  EXPECT_DOUBLE_EQ(summe("`credit_account_id` = " + std::to_string(l->konto("1200"))), 1190);
  auto kind = l->db.queryRow("SELECT `description`, `source_type`, `is_vat_booking` FROM `bookings` WHERE "
                             "`parent_booking_id` = ?",
                             {id});
  // The child repeats the text of the main row with "(Vorsteuer)" added. It is found through its
  // parent id.
  EXPECT_EQ(kind.get<std::string>(0), "Miete April (Vorsteuer)");
  EXPECT_EQ(kind.get<std::string>(1), "manual_vat");
  EXPECT_EQ(kind.get<int64_t>(2), 1);
}

// A small business (§ 19 UStG) deducts no input tax: a split posting of a
// contract or a room and a recurring posting with input tax go gross to
// the expense, with no VAT row and no input-tax account asked for.
TEST_P(Anlagen, KleinunternehmerBuchtBrutto) {
  // The tax scheme of the business is the only switch; the inputs below still carry net, tax and
  // rate as for any other business.
  l->db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {a});
  // With the input-tax accounts deactivated, a lookup that ignored the scheme would throw here
  // instead of passing unnoticed.
  l->db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `report_key` = 'input_vat'");
  const int64_t miete = l->konto("4210"), bank = l->konto("1200");
  splitBookingInput in;
  in.Date = "2026-04-01";
  in.Description = "Miete April";
  in.DebitAccountID = miete;
  in.CreditAccountID = bank;
  in.Net = 1000;
  in.Vat = 190;
  in.VatRate = 19;
  in.BetriebID = a;
  auto tx = l->db.begin();
  // Gives 0 for a small business, so the tax row has no debit account. insertAssetSplitBookingTx
  // then has to put the 190 into the main row.
  in.InputVatAccountID = in.VatDebitAccountID = vorsteuerkontoPflichtTx(tx, a, 19, 190, "2026-03-01");
  in.VatCreditAccountID = bank;
  EXPECT_EQ(in.InputVatAccountID, 0);
  insertAssetSplitBookingTx(tx, in);
  tx.commit();

  DauerbuchungRepository rep(l->db);
  Dauerbuchung d;
  d.BetriebID = a;
  d.Title = "Wartung";
  d.DebitAccountID = miete;
  d.CreditAccountID = bank;
  // A recurring posting holds its gross amount: 119 with 19 % would normally split into 100 and
  // 19.
  d.Amount = 119;
  d.VatMode = "input";
  d.VatRate = 19;
  d.StartDate = "2026-05-31";
  // Start date and cut-off are the same day, so exactly one occurrence is due.
  EXPECT_EQ(rep.BucheFaellige(rep.Save(d, 0), "2026-05-31", 0).Gebucht, 1);

  // 1190 from the split posting and 119 from the recurring one make 1309 on the expense as well as
  // on the bank. Losing the tax share would give 1100.
  EXPECT_DOUBLE_EQ(summe("`debit_account_id` = " + std::to_string(miete)), 1309);
  EXPECT_DOUBLE_EQ(summe("`credit_account_id` = " + std::to_string(bank)), 1309);
  // Three traces of a tax split are ruled out at once: a row marked as tax, a tax amount on a main
  // row, and a child row.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `bookings` WHERE COALESCE(`is_vat_booking`, 0) = 1 OR "
                        "COALESCE(`vat_amount`, 0) <> 0 OR `parent_booking_id` IS NOT NULL"),
            0);
}

// Covers the two account look-ups, which differ in how they fail: the one by report key throws,
// the one by number returns 0.
TEST_P(Anlagen, KontenNachSchluesselUndNummer) {
  const int64_t k2310 = l->konto("2310"), k1800 = l->konto("1800"), k1200 = l->konto("1200");
  auto s = l->db.conn();
  EXPECT_EQ(AccountByReportKey(s, "restbuchwert"), k2310);
  // An inactive account no longer counts as found, although its row is still there.
  s.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `report_key` = 'restbuchwert'");
  EXPECT_EQ(errorOf([&] { AccountByReportKey(s, "restbuchwert"); }), "kein Konto mit report_key \"restbuchwert\" gefunden");
  // The list is tried in order: the first number that exists wins, and unknown ones like 9999 are
  // passed over. With none left the result is 0, which callers must not post to.
  EXPECT_EQ(AccountByNumber(s, {"1800", "2100"}), k1800);
  EXPECT_EQ(AccountByNumber(s, {"9999", "1200"}), k1200);
  EXPECT_EQ(AccountByNumber(s, {"9999"}), 0);
}


// Date arithmetic only, so no database is needed. Months are counted from the start date and the
// day is cut to the length of the month.
TEST(Dauerbuchungen, Termine) {
  Dauerbuchung d;
  d.StartDate = d.NextDueDate = "2026-01-31";
  d.IntervalMonths = 1;
  // After 28 February the series returns to 31 March. Adding a month to the previous date instead
  // would stay on the 28th from then on.
  EXPECT_EQ(d.Termine("2026-01-01", "2026-05-31"),
            (std::vector<std::string>{"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}));
  // 2028 is a leap year, so the same start day lands on the 29th.
  d.StartDate = d.NextDueDate = "2028-01-31";
  EXPECT_EQ(d.Termine("2028-02-01", "2028-02-29"), (std::vector<std::string>{"2028-02-29"}));
  // Start, current due date, interval and expected next date. The next date falls in the first
  // month of the start's rhythm after the current date's month: from November in steps of 3,
  // January 2026 leads to February, the 30th being cut to the 28th. It works before the start as
  // well: May back to April. An interval of 0 and the impossible 30 February give an empty string.
  struct Fall {
    const char *start, *aktuell;
    int n;
    const char* soll;
  } faelle[] = {{"2026-01-15", "2026-03-10", 1, "2026-04-15"},
                {"2026-05-15", "2026-03-01", 1, "2026-04-15"},
                {"2026-01-31", "2026-02-28", 1, "2026-03-31"},
                {"2026-01-15", "2026-01-15", 0, ""},
                {"2026-02-30", "2026-03-01", 1, ""},
                {"2026-01-31", "2026-01-31", 1, "2026-02-28"},
                {"2025-11-30", "2026-01-01", 3, "2026-02-28"}};
  for (const auto& f : faelle) EXPECT_EQ(DauerbuchungNaechsteFaelligkeit(f.start, f.aktuell, f.n), f.soll) << f.aktuell;
  // Intervals without a name of their own are spelled out in months.
  d.IntervalMonths = 4;
  EXPECT_EQ(d.IntervalLabel(), "alle 4 Monate");
  // The period's name follows the interval: 3 months name the quarter, 12 the year, and 4 fall
  // back to the month of the date.
  EXPECT_EQ(dauerPeriode("2026-03-31", 4), "März 2026");
  EXPECT_EQ(dauerPeriode("2026-05-01", 3), "Q2/2026");
  EXPECT_EQ(dauerPeriode("2026-05-01", 12), "2026");
}

// Takes a template from refused saves through posting and a repeated run to a long backlog. The
// steps share one database, so each builds on the rows of the one before.
TEST_P(Anlagen, DauerbuchungEinmalProTermin) {
  DauerbuchungRepository rep(l->db);
  Dauerbuchung d;
  d.BetriebID = a;
  d.Title = "Miete";
  d.DebitAccountID = l->konto("4210");
  d.CreditAccountID = l->konto("1200");
  d.Amount = 1190;
  d.VatMode = "input";
  d.VatRate = 19;
  // The refusals below use this old start; the end date 2016-01-30 lies one day before it.
  d.StartDate = "2016-01-31";
  d.AutoBook = true;
  struct Fehlerfall {
    // Changes one field of a template that is valid but for this, so each message belongs to
    // exactly one rule.
    std::function<void(Dauerbuchung&)> aendern;
    std::string text;
  } fehler[] = {
      {[](Dauerbuchung& x) { x.IntervalMonths = 61; }, "Das Intervall muss zwischen 1 und 60 Monaten liegen."},
      {[](Dauerbuchung& x) { x.VatRate = 0; }, "Bitte einen Steuersatz angeben oder „ohne Steuer“ wählen."},
      {[](Dauerbuchung& x) { x.EndDate = "2016-01-30"; }, "Das Enddatum muss nach dem Startdatum liegen."},
      {[](Dauerbuchung& x) { x.CreditAccountID = x.DebitAccountID; }, "Soll- und Habenkonto dürfen nicht identisch sein"},
  };
  for (auto& f : fehler) {
    // A fresh copy per case, so that the changes do not add up.
    Dauerbuchung x = d;
    f.aendern(x);
    EXPECT_EQ(errorOf([&] { rep.Save(x, 0); }), f.text);
  }
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `recurring_bookings`"), 0);

  // Without an input-VAT account for the rate the template is refused on
  // saving, and an occurrence whose account went since on its due date:
  // posting the net amount alone would leave the bank short.
  l->db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `report_key` = 'input_vat'");
  // Moved into 2026 so that only three occurrences are due by the end of March.
  d.StartDate = "2026-01-31";
  EXPECT_EQ(errorOf([&] { rep.Save(d, 0); }), "„USt-Satz“: Für 19 % ist im Betrieb kein Vorsteuerkonto hinterlegt.");
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `recurring_bookings`"), 0);
  l->db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 19, ?)",
             {a, l->konto("1576")});
  // With the account for 19 % entered, the template that was refused a moment ago can be saved.
  int64_t id = rep.Save(d, 0);
  // Takes the account away again after saving, which the check on saving cannot foresee.
  l->db.exec("UPDATE `betrieb_vat_accounts` SET `input_account_id` = NULL WHERE `betrieb_id` = ?", {a});
  EXPECT_EQ(errorOf([&] { rep.BucheFaellige(id, "2026-03-31", 0); }), "Kein Vorsteuerkonto für 19 % im Betrieb hinterlegt.");
  // None of the three due occurrences may be posted, not even as a net amount without its tax row.
  EXPECT_EQ(l->count(), 0);
  l->db.exec("UPDATE `betrieb_vat_accounts` SET `input_account_id` = ? WHERE `betrieb_id` = ?", {l->konto("1576"), a});

  // Due are 31 January, 28 February and 31 March: three times 1190 gives 3570. The failed attempt
  // before has not moved the due date, so nothing is lost.
  DauerbuchungErgebnis r = rep.BucheFaellige(id, "2026-03-31", 0);
  EXPECT_EQ(r.Gebucht, 3);
  EXPECT_DOUBLE_EQ(r.Summe, 3570);
  EXPECT_EQ(l->db.queryRow("SELECT `next_due_date` FROM `recurring_bookings` WHERE `id` = ?", {id}).get<std::string>(0),
            "2026-04-30");
  EXPECT_DOUBLE_EQ(summe("`credit_account_id` = " + std::to_string(l->konto("1200"))), 3570);
  // 190 of input tax in each of the three postings.
  EXPECT_DOUBLE_EQ(summe("`debit_account_id` = " + std::to_string(l->konto("1576"))), 570);
  // Main row and tax row of an occurrence share reference and date, hence 2 for one February
  // posting.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `bookings` WHERE `reference` = ? AND `booking_date` = '2026-02-28'",
                 {"Dauerbuchung " + std::to_string(id) + "/2026-02-28"}),
            2);

  // An occurrence booked already is skipped, the date still moves on.
  Dauerbuchung zurueck = rep.Get(id);
  // Moving the due date back offers an already posted occurrence again. The reference with
  // template id and date is what identifies it.
  zurueck.NextDueDate = "2026-03-31";
  rep.Save(zurueck, 0);
  DauerbuchungErgebnis z = rep.BucheFaellige(id, "2026-03-31", 0);
  EXPECT_EQ(z.Gebucht, 0);
  // The date has to advance past the skipped occurrence, or each later run would stop at the same
  // one.
  EXPECT_EQ(rep.Get(id).NextDueDate, "2026-04-30");
  zurueck = rep.Get(id);
  // Switched off so that the backlog runs below count the postings of the new template alone.
  zurueck.IsActive = false;
  rep.Save(zurueck, 0);

  // 130 months behind: 120, then 10.
  Dauerbuchung alt = d;
  alt.Title = "Alt";
  // Without tax an occurrence is a single row, so the count by reference further down equals the
  // number of occurrences.
  alt.VatMode = "none";
  alt.Amount = 10;
  alt.StartDate = "2025-01-01";
  alt.IntervalMonths = 1;
  alt.DebitAccountID = l->konto("4210");
  // Each posting needs a fiscal year for its date, and the backlog runs into 2035.
  for (int y = 2028; y <= 2035; ++y)
    l->db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
               {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
  int64_t altID = rep.Save(alt, 0);
  // January 2025 to October 2035 are 130 monthly dates. One call posts at most 120 of them; the
  // remaining 10 need another call.
  EXPECT_EQ(rep.BucheAlleFaelligen(std::nullopt, "2035-10-01", true, 0).Gebucht, 120);
  // An empty list of businesses posts nothing, even though 10 occurrences are still due.
  EXPECT_EQ(rep.BucheAlleFaelligen(std::vector<int64_t>{}, "2035-10-01", true, 0).Gebucht, 0);
  DauerbuchungErgebnis rest = rep.BucheAlleFaelligen(std::vector<int64_t>{a}, "2035-10-01", true, 0);
  // Counts both runs together: 130 rows mean that no date was left out or posted twice at the seam
  // between them.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `bookings` WHERE `reference` LIKE ?",
                 {"Dauerbuchung " + std::to_string(altID) + "/%"}),
            130);
  EXPECT_EQ(rest.Gebucht, 10);
  EXPECT_TRUE(rest.Fehler.empty());
}


// Forms a provision with a booking, tries to change it, and dissolves it once the income account
// exists.
TEST_P(Anlagen, RueckstellungGebildetUndAufgeloest) {
  ProvisionRepository rep(l->db);
  const int64_t aufwand = l->konto("4210");
  // A label of spaces only counts as missing, although an accepted label is stored with its outer
  // spaces, as seen below.
  EXPECT_EQ(errorOf([&] { rep.Create("   ", "", 100, "", "", true, aufwand, 0); }),
            "bitte Bezeichnung und gültigen Betrag angeben");
  // SKR03 has no 3070: the account with the report key serves.
  auto [id, gebucht] = rep.Create(" Steuerberatung ", "Abschluss", 1500, "2026-12-31", "Miete-Notiz", true, aufwand, 0);
  ASSERT_TRUE(gebucht);
  Provision p = rep.Get(id);
  EXPECT_EQ(p.Label, " Steuerberatung ");
  ASSERT_TRUE(p.AccountID);
  // The credit account is whatever account Create chose and stored on the provision, so the query
  // checks that booking and provision agree on it.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `bookings` WHERE `id` = ? AND `credit_account_id` = ? AND `amount` = 1500",
                 {*p.BookingID, *p.AccountID}),
            1);
  // Only the amount differs from what was posted (1600 against 1500); the date is the same. The
  // booking could not follow such a change.
  EXPECT_EQ(errorOf([&] { rep.Update(id, "Steuerberatung", "", 1600, "2026-12-31", ""); }),
            "Die Bildung dieser Rückstellung ist gebucht: Betrag und Datum lassen sich nicht mehr ändern.");
  EXPECT_DOUBLE_EQ(rep.Get(id).Amount, 1500);
  // The search ignores outer spaces and case and also looks into the note, where "Miete-Notiz" is
  // found.
  EXPECT_EQ(rep.List(" miete ", "").Zeilen.size(), 1u);

  // Booked dissolution without the income account: refused, still open.
  EXPECT_EQ(errorOf([&] { rep.Dissolve(id, "2027-03-01", true, 0); }),
            "Für die gebuchte Auflösung fehlt das Ertragskonto 4080 im Kontenrahmen.");
  // The refusal has to come before the status changes, otherwise the provision would be dissolved
  // without its booking.
  EXPECT_EQ(rep.Get(id).Status, "open");
  l->db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('4080', 'Erträge aus "
             "der Auflösung von Rückstellungen', 'revenue')");
  EXPECT_TRUE(rep.Dissolve(id, "2027-03-01", true, 0));
  // A second dissolution would release the same amount twice, so it throws even with a different
  // date.
  EXPECT_EQ(errorOf([&] { rep.Dissolve(id, "2027-03-02", true, 0); }), "Rückstellung ist bereits aufgelöst");
  // One booking for the formation and one for the dissolution; the refused attempts left none.
  EXPECT_EQ(l->count("`source_type` = 'provision'"), 2);
  auto [offen, _] = rep.Create("Offen", "", 200, "2026-06-01", "", false, 0, 0);
  (void)offen;
  ProvisionListe liste = rep.List("", "dissolved");
  EXPECT_EQ(liste.Zeilen.size(), 1u);
  // The open sum ignores the status filter: the list shows the dissolved provision alone, yet the
  // open 200 are still totalled.
  EXPECT_DOUBLE_EQ(liste.OffenSumme, 200);
}


// Posts travel days as one booking, refuses them a second time, and frees them again by reversing
// that booking.
TEST_P(Anlagen, TagegelderEinmalGebucht) {
  int64_t ids[3];
  const char* tage[] = {"2026-03-03", "2026-03-04", "2026-03-05"};
  const double betraege[] = {14, 28, 14};
  // A partial, a full and a partial day: 14 + 28 + 14 = 56.
  for (int i = 0; i < 3; ++i)
    ids[i] = l->db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `traveler_type`, `travel_date`, `rate_type`, "
                        "`amount`) VALUES (?, 'unternehmer', ?, ?, ?)",
                        {a, tage[i], i == 1 ? "full" : "partial", betraege[i]})
                 .lastInsertId;
  // A day of another business, passed along with the others to show that it is left out without
  // making the call fail.
  const int64_t fremd = l->db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `travel_date`, `amount`) VALUES "
                                   "(?, '2026-03-06', 14)",
                                   {l->betrieb("b")})
                            .lastInsertId;
  PerDiemErgebnis r = BookPerDiems(l->db, a, 0, {ids[0], ids[1], ids[2], fremd}, 0, "2026-03-31", 0);
  ASSERT_EQ(r.BuchungIDs.size(), 1u);
  // Three and not four days: the entry of the other business is not counted, and the sum stays at
  // 56.
  EXPECT_EQ(r.Tage, 3);
  EXPECT_DOUBLE_EQ(r.Summe, 56);
  auto b = l->db.queryRow("SELECT `description`, `amount`, `debit_account_id`, `credit_account_id` FROM `bookings` "
                          "WHERE `id` = ?",
                          {r.BuchungIDs[0]});
  // The text names the number of days and the span from the first to the last travel date, not the
  // posting date 2026-03-31.
  EXPECT_EQ(b.get<std::string>(0), "Verpflegungsmehraufwand Unternehmer – 3 Reisetag(e) (03.03.2026 – 05.03.2026)");
  EXPECT_DOUBLE_EQ(b.get<double>(1), 56);
  EXPECT_EQ(b.get<int64_t>(2), l->konto("4674"));
  EXPECT_EQ(b.get<int64_t>(3), l->konto("1890"));
  // The one entry still without a booking is the other business's.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `betrieb_per_diems` WHERE `booking_id` IS NULL"), 1);
  // With no open entry left among the ids, the call throws and does not create a booking of 0.
  EXPECT_EQ(errorOf([&] { BookPerDiems(l->db, a, 0, {ids[0]}, 0, "2026-03-31", 0); }),
            "die gewählten Einträge sind bereits gebucht oder nicht vorhanden");

  // Reversing the booking reopens its entries.
  BookingRepository(l->db).Cancel(r.BuchungIDs[0], "falsch", 0);
  // Two of the three freed days: 14 + 28 = 42. Reversing must therefore clear the entries singly,
  // so that they can be booked in a new combination.
  PerDiemErgebnis neu = BookPerDiems(l->db, a, 0, {ids[0], ids[1]}, 0, "2026-03-31", 0);
  EXPECT_EQ(neu.Tage, 2);
  EXPECT_DOUBLE_EQ(neu.Summe, 42);
}


// A manual value may not exceed cost less regular depreciation at its date. 1200 over 60 months is
// 20 a month, so the limit at the end of May is 1100.
TEST_P(Anlagen, WertansatzHoechstensBuchwert) {
  CreateResult r = repo->Create(0, eingabe("INV-2026-0001", 1200, "linear", 5, "2026-01-10"));
  // End of May: five of sixty months written off, 1,100.00 remain.
  EXPECT_NO_THROW(repo->RecordValuation(r.ID, "2026-05-31", "", 0, 1100));
  // One cent above the limit is refused; exactly 1100 was accepted just before.
  EXPECT_EQ(errorOf([&] { repo->RecordValuation(r.ID, "2026-05-31", "", 0, 1100.01); }),
            "der Wertansatz 1100.01 EUR übersteigt die fortgeführten Anschaffungskosten zum 2026-05-31 (1100.00 EUR). "
            "Eine Wertaufholung ist höchstens bis zu diesem Betrag zulässig (§ 253 Abs. 5 HGB, § 6 Abs. 1 Nr. 1 Satz 4 "
            "EStG)");
  EXPECT_EQ(errorOf([&] { repo->RecordValuation(r.ID, "2026-05-31", "", 0, -0.01); }),
            "bitte Stichtag und gültigen Wert angeben");
  // The day before the acquisition is refused, the day itself is allowed below, there with a value
  // of 0.
  EXPECT_EQ(errorOf([&] { repo->RecordValuation(r.ID, "2026-01-09", "", 0, 0); }),
            "der Stichtag 2026-01-09 liegt vor der Anschaffung am 2026-01-10");
  EXPECT_NO_THROW(repo->RecordValuation(r.ID, "2026-01-10", "", 0, 0));
  // Only the two accepted calls left a row, so the refusals above wrote nothing.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `asset_valuations` WHERE `asset_id` = ? AND `method` = 'manual'", {r.ID}), 2);
  const int64_t anschaffung =
      l->db.queryRow("SELECT `id` FROM `asset_valuations` WHERE `asset_id` = ? AND `method` = 'acquisition'", {r.ID})
          .get<int64_t>(0);
  // The acquisition value is where the asset's value history begins, so it cannot be deleted like
  // an entry made by hand.
  EXPECT_EQ(errorOf([&] { repo->DeleteValuation(anschaffung); }), "dieser Wertansatz kann nicht gelöscht werden");
}

// Eight runs at once post each asset's year once; the book values stay whole.
TEST_P(Anlagen, AfaGleichzeitigEinmal) {
  // A run posts asset by asset, so 20 assets give the threads many points at which to collide.
  for (int i = 0; i < 20; ++i) repo->Create(0, eingabe("INV-P-" + std::to_string(i), 1200 + i));
  std::vector<std::thread> ts;
  // Atomic because all eight threads add to it.
  std::atomic<int> posted{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      // Each thread has a repository of its own on the shared database. An exception leaving a
      // thread function ends the whole program, so a locking conflict has to be handled inside
      // PostYearByUser.
      AssetRepository r2(l->db);
      posted += r2.PostYearByUser(2026, 0, 0, std::nullopt).Posted;
    });
  for (auto& t : ts) t.join();
  // Eight runs over 20 assets make 160 attempts, of which exactly 20 may report a posting.
  // Bookings and depreciation rows are counted separately below, as either could be doubled
  // without the other.
  EXPECT_EQ(posted.load(), 20);
  EXPECT_EQ(l->count("`source_type` = 'asset_depreciation'"), 20);
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `asset_depreciations`"), 20);
}

// Drafts from an incoming invoice: a group of three items and a single
// one give two drafts, linked to the posted booking without touching it; a
// second call drafts nothing; expense items give none.
TEST_P(Anlagen, EntwuerfeAusEingangsrechnung) {
  // The contact has a creditor number, which the supplier search shows further down in place of a
  // general label.
  const int64_t kontakt = l->db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, "
                                     "`creditor_number`) VALUES ('K-1', '', '', 'Müller Maschinen', '70001')")
                              .lastInsertId;
  // The invoice number is empty on purpose; the list of the supplier's invoices has to show the id
  // instead.
  const int64_t re =
      l->db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `vendor_name`, "
                 "`source_format`, `contact_id`, `total_net`, `total_gross`) VALUES (?, '', '2026-04-02', 'Müller "
                 "Maschinen', 'manual', ?, 4100, 4879)",
                 {a, kontakt})
          .lastInsertId;
  const int64_t maschine = l->konto("0210"), aufwand = l->konto("4930");
  // Group A holds 2000 + 500 + 700 = 3200, because ' A ' with spaces counts as A. Position 3
  // stands alone with 800 and has no text. The paper goes to an expense account and is no asset.
  l->db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `line_net`, "
             "`expense_account_id`, `asset_group`) VALUES (?, 1, 'Drehbank\n  DB  500', 2000, ?, 'A'), (?, 2, 'Fuß', "
             "500, ?, 'A'), (?, 3, '', 800, ?, NULL), (?, 4, 'Motor', 700, ?, ' A '), (?, 5, 'Papier', 100, ?, NULL)",
             {re, maschine, re, maschine, re, maschine, re, maschine, re, aufwand});
  // The invoice's booking of the machine account, as the ledger posted it.
  const int64_t buchung = l->db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, "
                                     "`debit_account_id`, `credit_account_id`, `amount`, `fiscal_year_id`, "
                                     "`betrieb_id`, `source_type`, `source_id`) VALUES ('ER-1', '2026-04-02', "
                                     "'Eingangsrechnung Müller', ?, ?, 4000, ?, ?, 'incoming_invoice', ?)",
                                     {maschine, l->konto("1200"), l->year("2026"), a, re})
                             .lastInsertId;
  // The map leads from the asset account to the booking that posted it, here 3200 + 800 = 4000 in
  // one row. Both drafts are linked to that same booking.
  EXPECT_EQ(CreateAssetDraftsForInvoice(l->db, re, {{maschine, buchung}}),
            " 2 Anlagen als Entwurf in der Inventarverwaltung angelegt.");
  auto rows = l->db.query("SELECT `name`, `acquisition_cost`, `useful_life_years`, `supplier`, `supplier_contact_id`, "
                          "`acquisition_booking_id`, `report_key`, `inventory_number` FROM `assets` WHERE "
                          "`linked_incoming_invoice_id` = ? ORDER BY `id`",
                          {re});
  ASSERT_EQ(rows.size(), 2u);
  // Line breaks and repeated spaces shrink to single ones, and "(+2)" counts the other items of
  // the group.
  EXPECT_EQ(rows[0].get<std::string>(0), "Drehbank DB 500 (+2)");
  EXPECT_DOUBLE_EQ(rows[0].get<double>(1), 3200);
  // The invoice says nothing about the useful life, so a draft has 0 and must be completed by
  // hand.
  EXPECT_EQ(rows[0].get<int64_t>(2), 0);
  EXPECT_EQ(rows[0].get<std::string>(3), "Müller Maschinen");
  EXPECT_EQ(rows[0].get<int64_t>(4), kontakt);
  EXPECT_EQ(rows[0].get<int64_t>(5), buchung);
  EXPECT_EQ(rows[0].get<std::string>(6), "fixed_equipment");
  // Drafts get a number of their own kind, apart from the INV numbers that NextInventoryNumber
  // counts.
  EXPECT_EQ(rows[0].get<std::string>(7).rfind("ENTWURF-26", 0), 0u);
  // An item without text is named after its position on the invoice.
  EXPECT_EQ(rows[1].get<std::string>(0), "Anlage Pos. 3");
  // The posted booking keeps its text and source.
  auto b = l->db.queryRow("SELECT `description`, `source_type` FROM `bookings` WHERE `id` = ?", {buchung});
  EXPECT_EQ(b.get<std::string>(0), "Eingangsrechnung Müller");
  EXPECT_EQ(b.get<std::string>(1), "incoming_invoice");
  // The second call finds the drafts of this invoice and returns an empty message, so an invoice
  // can be processed again without doubling its assets.
  EXPECT_EQ(CreateAssetDraftsForInvoice(l->db, re, {{maschine, buchung}}), "");
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `assets`"), 2);

  // The supplier look-ups.
  EXPECT_TRUE(AssetSupplierSearch(l->db, "m").empty());
  // Label, type and contact id are joined into one string so that a failure shows the whole hit.
  std::vector<std::string> treffer;
  for (const auto& t : AssetSupplierSearch(l->db, "MASCH"))
    treffer.push_back(t.Label + "|" + t.Type + "|" + std::to_string(t.ContactID));
  // The same name comes up twice: once as the contact, once as the free supplier text stored on
  // the drafts, which has no contact and therefore id 0. Upper-case input matches as well.
  EXPECT_EQ(treffer, (std::vector<std::string>{"Müller Maschinen|Kreditor 70001|" + std::to_string(kontakt),
                                               "Müller Maschinen|Lieferant|0"}));
  // Another business's user finds the shared contact, not this business's
  // earlier supplier texts.
  treffer.clear();
  for (const auto& t : AssetSupplierSearch(l->db, "MASCH", std::vector<int64_t>{l->betrieb("b")}))
    treffer.push_back(t.Label + "|" + t.Type);
  EXPECT_EQ(treffer, (std::vector<std::string>{"Müller Maschinen|Kreditor 70001"}));
  auto rechnungen = AssetSupplierInvoices(l->db, kontakt, std::nullopt);
  ASSERT_EQ(rechnungen.size(), 1u);
  // The empty invoice number is replaced by "#" and the id, so the entry can still be told apart
  // in a list.
  EXPECT_EQ(rechnungen[0].Number, "#" + std::to_string(re));
  EXPECT_EQ(rechnungen[0].Date, "02.04.2026");
  // Invoices belong to one business, so unlike the shared contact they stay hidden from the other
  // one.
  EXPECT_TRUE(AssetSupplierInvoices(l->db, kontakt, std::vector<int64_t>{l->betrieb("b")}).empty());
}

// A final invoice whose breakdown carries only what the down payment set off
// left (40.000 of positions, 10.000 paid before): the drafts cost what the
// invoice books for the machine, 30.000 shared in proportion, not 40.000.
TEST_P(Anlagen, EntwuerfeEinerVerrechnetenSchlussrechnung) {
  // The header carries the remaining 30000 net, while the items added below come to 40000.
  const int64_t re = l->db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, "
                                "`vendor_name`, `source_format`, `invoice_kind`, `total_net`, `total_tax`, "
                                "`total_gross`) VALUES (?, 'SR-1', '2026-04-02', 'Müller Maschinen', 'manual', "
                                "'final', 30000, 5700, 35700)",
                                {a})
                         .lastInsertId;
  const int64_t maschine = l->konto("0210");
  // Item 1 is a group of one and item 2 has no group, so two drafts result.
  l->db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `tax_rate`, "
             "`line_net`, `line_tax`, `expense_account_id`, `asset_group`) VALUES (?, 1, 'Presse', 19, 30000, 5700, ?, "
             "'P'), (?, 2, 'Werkzeug', 19, 10000, 1900, ?, NULL)",
             {re, maschine, re, maschine});
  // The breakdown per tax rate holds the reduced 30000; the factor for the items is 30000 / 40000
  // = 0.75.
  l->db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
             "VALUES (?, 19, 30000, 5700)",
             {re});
  // The ledger row the drafts are linked to has 30000 too. Drafts adding up to 40000 would put the
  // register 10000 above the account.
  const int64_t buchung = l->db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, "
                                     "`debit_account_id`, `credit_account_id`, `amount`, `fiscal_year_id`, "
                                     "`betrieb_id`, `source_type`, `source_id`) VALUES ('ER-2', '2026-04-02', "
                                     "'Schlussrechnung Müller', ?, ?, 30000, ?, ?, 'incoming_invoice', ?)",
                                     {maschine, l->konto("1200"), l->year("2026"), a, re})
                             .lastInsertId;
  EXPECT_EQ(CreateAssetDraftsForInvoice(l->db, re, {{maschine, buchung}}),
            " 2 Anlagen als Entwurf in der Inventarverwaltung angelegt.");
  auto rows = l->db.query("SELECT `name`, `acquisition_cost` FROM `assets` WHERE `linked_incoming_invoice_id` = ? "
                          "ORDER BY `id`",
                          {re});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<std::string>(0), "Presse");
  // 30000 × 0.75 = 22500 and 10000 × 0.75 = 7500, together the 30000 that were booked.
  EXPECT_DOUBLE_EQ(rows[0].get<double>(1), 22500);
  EXPECT_EQ(rows[1].get<std::string>(0), "Werkzeug");
  EXPECT_DOUBLE_EQ(rows[1].get<double>(1), 7500);
}

// A register year: an asset from the year before, one bought in the year,
// one disposed of in it, low-value and pool items. Every row satisfies
// begin + addition − disposal − depreciation = end, the sums add the rows,
// and the depreciation column equals what the yearly run posts.
TEST_P(Anlagen, AnlagenverzeichnisJahr) {
  // Each asset stands for one kind of row in the year 2026; the expected figures per asset are in
  // the table further down.
  CreateResult alt = repo->Create(0, eingabe("INV-2025-0001", 6000, "linear", 5, "2025-01-10"));
  CreateResult neu = repo->Create(0, eingabe("INV-2026-0001", 6000, "linear", 5, "2026-07-10"));
  CreateResult weg = repo->Create(0, eingabe("INV-2025-0002", 1200, "linear", 5, "2025-01-10"));
  CreateResult g1 = repo->Create(0, eingabe("INV-2026-0002", 250.00, "gwg", 0, "2026-02-01"));
  CreateResult g2 = repo->Create(0, eingabe("INV-2026-0003", 250.01, "gwg", 0, "2026-02-02"));
  CreateResult p = repo->Create(0, eingabe("INV-2026-0004", 500, "pool", 0, "2026-03-01"));
  // Only the two assets bought in 2025 have a plan for that year. Their posting gives the opening
  // values for 2026.
  EXPECT_EQ(repo->PostYearByUser(2025, 0, 0, std::nullopt).Posted, 2);
  // The disposal posts January to May itself, before the yearly run further down.
  repo->DisposeAndBook(weg.ID, "2026-05-20", 0, 0, 0, 0);

  auto [rows, sum] = repo->AssetRegisterDetailed(2026, 0, std::nullopt);
  ASSERT_EQ(rows.size(), 6u);
  // The rows are looked up by asset id, so the comparison does not depend on the order of the
  // register.
  std::map<int64_t, AssetRegisterDetailRow> by;
  double summeAfa = 0, summeEnde = 0;
  for (const auto& r : rows) {
    by[r.Anlage.ID] = r;
    // Half a cent of tolerance allows for the binary representation of the amounts; a difference
    // of a full cent still fails.
    EXPECT_NEAR(r.BeginValue + r.Addition - r.Disposal - r.Depreciation, r.EndValue, 0.005) << r.Anlage.InventoryNumber;
    summeAfa += r.Depreciation;
    summeEnde += r.EndValue;
  }
  // The disposed asset shows the whole equation: 1200 less 240 for 2025 gives 960, five months at
  // 20 are 100, and the 860 left are the disposal. "alt" goes from 4800 by 1200 to 3600, "neu"
  // gets six months of 100.
  struct Soll {
    int64_t id;
    double begin, zugang, abgang, afa, ende;
  } soll[] = {{alt.ID, 4800, 0, 0, 1200, 3600},  {neu.ID, 0, 6000, 0, 600, 5400}, {weg.ID, 960, 0, 860, 100, 0},
              {g1.ID, 0, 250, 0, 250, 0},         {g2.ID, 0, 250.01, 0, 250.01, 0}, {p.ID, 0, 500, 0, 100, 400}};
  for (const auto& x : soll) {
    const auto& r = by.at(x.id);
    EXPECT_DOUBLE_EQ(r.BeginValue, x.begin) << r.Anlage.InventoryNumber;
    EXPECT_DOUBLE_EQ(r.Addition, x.zugang) << r.Anlage.InventoryNumber;
    EXPECT_DOUBLE_EQ(r.Disposal, x.abgang) << r.Anlage.InventoryNumber;
    EXPECT_DOUBLE_EQ(r.Depreciation, x.afa) << r.Anlage.InventoryNumber;
    EXPECT_DOUBLE_EQ(r.EndValue, x.ende) << r.Anlage.InventoryNumber;
  }
  // Depreciation adds up to 1200 + 600 + 100 + 250 + 250.01 + 100 = 2500.01.
  EXPECT_NEAR(sum.Depreciation, summeAfa, 0.005);
  EXPECT_NEAR(sum.EndValue, summeEnde, 0.005);
  // In figures: 5760 + 7000.01 − 860 − 2500.01 = 9400.
  EXPECT_NEAR(sum.BeginValue + sum.Additions - sum.Disposals - sum.Depreciation, sum.EndValue, 0.005);

  // The run posts the year's plan, the disposed asset's months included:
  // the same figures.
  PostYearResult jahr = repo->PostYearByUser(2026, 0, 0, std::nullopt);
  EXPECT_TRUE(jahr.Messages.empty()) << jahr.Messages.front();
  // Summed over the table and not taken from the run's result, because the disposed asset's 100
  // were posted earlier by the disposal.
  const double gebucht =
      l->db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `asset_depreciations` WHERE `year` = 2026").get<double>(0);
  EXPECT_NEAR(gebucht, sum.Depreciation, 0.005);

  // The next year no longer lists the disposed asset; the pool item stays.
  auto [folge, fs] = repo->AssetRegisterDetailed(2027, 0, std::nullopt);
  // Absence is all that is checked here; the other rows of 2027 are left open.
  for (const auto& r : folge) EXPECT_NE(r.Anlage.ID, weg.ID);
  (void)fs;

  // The rest of the year: a hand booking and its reversal, a monthly rent
  // of 1,190.00 with input VAT from a template. The trial balance stays
  // even, and the bank pays the rent in full.
  l->db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`, `output_account_id`) "
             "VALUES (?, 19, ?, ?)",
             {a, l->konto("1576"), l->konto("1776")});
  CreateInput hand;
  hand.BookingDate = "2026-04-02";
  hand.Description = "Bürobedarf";
  hand.DebitAccountID = l->konto("4930");
  hand.CreditAccountID = l->konto("1200");
  hand.Amount = 59.5;
  hand.BetriebID = a;
  BookingRepository ledger(l->db);
  // Created and cancelled at once: both bookings stay in the ledger and must cancel each other in
  // the balances.
  ledger.Cancel(ledger.Create(hand), "doppelt", 0);
  Dauerbuchung miete;
  miete.BetriebID = a;
  miete.Title = "Miete";
  miete.DebitAccountID = l->konto("4210");
  miete.CreditAccountID = l->konto("1200");
  miete.Amount = 1190;
  miete.VatMode = "input";
  miete.VatRate = 19;
  miete.StartDate = "2026-01-31";
  DauerbuchungRepository dauer(l->db);
  EXPECT_EQ(dauer.BucheFaellige(dauer.Save(miete, 0), "2026-03-31", 0).Gebucht, 3);
  // Restricted by the reference, since the hand booking also credits the bank and its reversal
  // does not take that off this sum.
  EXPECT_DOUBLE_EQ(summe("`credit_account_id` = " + std::to_string(l->konto("1200")) +
                         " AND `reference` LIKE 'Dauerbuchung %'"),
                   3 * 1190.0);
  // Every booking has a debit and a credit side of equal amount, so the totals over all accounts
  // have to match.
  double sollSumme = 0, habenSumme = 0;
  for (const auto& b : ledger.Balances("2026-12-31", false)) {
    sollSumme += b.Debit;
    habenSumme += b.Credit;
  }
  EXPECT_NEAR(sollSumme, habenSumme, 0.005);

  // Year-end overview: written-off items drop out, a manual value counts.
  repo->RecordValuation(alt.ID, "2026-12-31", "Gutachten", 0, 3000);
  auto [ende, total] = repo->AssetRegisterAtYearEnd(2026, std::nullopt);
  std::map<int64_t, double> werte;
  for (const auto& r : ende) werte[r.Anlage.ID] = r.BookValueEnd;
  // The low-value item ended at 0 and the disposed one is gone, so neither has a line at the
  // year's end.
  EXPECT_EQ(werte.count(g1.ID), 0u);
  EXPECT_EQ(werte.count(weg.ID), 0u);
  // The manual 3000 replaces the planned 3600 for this asset alone.
  EXPECT_DOUBLE_EQ(werte.at(alt.ID), 3000);
  EXPECT_DOUBLE_EQ(werte.at(neu.ID), 5400);
  // The 400 are the pool item, which still has four of its five years to go.
  EXPECT_DOUBLE_EQ(total, 3000 + 5400 + 400);

  auto [gwg, pool] = repo->GWGVerzeichnis(2026, 0, std::nullopt);
  ASSERT_EQ(gwg.size(), 2u);
  // The limit itself, 250.00, does not yet require an entry in the list; one cent more does.
  EXPECT_FALSE(gwg[0].Verzeichnispflicht);  // 250.00
  EXPECT_TRUE(gwg[1].Verzeichnispflicht);   // 250.01
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].ID, p.ID);
  // Another business's register is empty for this one.
  EXPECT_TRUE(repo->AssetRegisterDetailed(2026, 0, std::vector<int64_t>{}).first.empty());
  // Here the business is chosen as a filter without any limit on the user, while the line above
  // limits the user and sets no filter.
  EXPECT_TRUE(repo->GWGVerzeichnis(2026, l->betrieb("b"), std::nullopt).first.empty());
}

// The invoice file is typed by its content; refused uploads leave no file,
// names taken in the same second get a suffix, the mode is 0640.
TEST_P(Anlagen, RechnungsdateiNachInhalt) {
  namespace fs = std::filesystem;
  // Small, but recognisable as a PDF by its first bytes. The refused names below use the same
  // content, so their extension alone decides.
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n";
  // Extension and content are checked separately. An HTML or EXE name is refused even with PDF
  // content, regardless of case and judged by the last extension; a harmless name does not help
  // HTML or plain text.
  struct Fall {
    const char* name;
    std::string inhalt;
    const char* fehler;  // "" = stored
  } faelle[] = {
      {"bericht.HTML", pdf, "dieser Dateityp (.html) darf aus Sicherheitsgründen nicht hochgeladen werden"},
      {"scan.pdf.exe", pdf, "dieser Dateityp (.exe) darf aus Sicherheitsgründen nicht hochgeladen werden"},
      {"rechnung.pdf", "<html><script>alert(1)</script></html>",
       "der Dateiinhalt ist weder PDF noch Bild noch XML und wird nicht angenommen"},
      {"liste.pdf", "nur Text", "der Dateiinhalt ist weder PDF noch Bild noch XML und wird nicht angenommen"},
      {"bild.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", ""},
      {"x.xml", "<?xml version=\"1.0\"?><Invoice/>", ""},
  };
  const fs::path uploads = l->dir.path() / "uploads";
  for (const auto& f : faelle) {
    // An empty expected message marks an upload that has to succeed.
    if (*f.fehler) {
      EXPECT_EQ(errorOf([&] { repo->UploadInvoiceFile("INV-1", f.name, f.inhalt); }), f.fehler) << f.name;
    } else {
      EXPECT_NO_THROW(repo->UploadInvoiceFile("INV-1", f.name, f.inhalt)) << f.name;
    }
  }
  // Counts files in the whole upload tree. recursive_directory_iterator throws for a missing
  // directory, hence the check that it exists.
  size_t dateien = 0;
  if (fs::exists(uploads))
    for (const auto& e : fs::recursive_directory_iterator(uploads)) dateien += e.is_regular_file();
  // The PNG and the XML are stored; the four refused uploads have left nothing behind.
  EXPECT_EQ(dateien, 2u);

  // Two uploads in the same fixed second would get the same name. These locals hide the fixture's
  // business id `a` for the rest of the case.
  auto a = repo->UploadInvoiceFile("INV-2026/0003", "Rechnung.PDF", pdf);
  auto b = repo->UploadInvoiceFile("INV-2026/0003", "Rechnung.PDF", pdf);
  // The slash of the inventory number becomes an underscore, as it would otherwise open another
  // directory. The extension is written in lower case. The time part depends on the fixed clock:
  // 10:00:00 there appears as 120000 here, so changing the one means changing the other.
  EXPECT_EQ(a.Path, "uploads/inventory/2026/06/inv_INV-2026_0003_20260615120000.pdf");
  EXPECT_EQ(b.Path, "uploads/inventory/2026/06/inv_INV-2026_0003_20260615120000_1.pdf");
  // The name shown to users stays as uploaded, capitals included.
  EXPECT_EQ(a.Name, "Rechnung.PDF");
  EXPECT_EQ(testutil::readFile(uploadpath::Resolve(uploads, a.Path)), pdf);
  // Masked to the permission bits, so only the mode is compared.
  EXPECT_EQ(fs::status(uploadpath::Resolve(uploads, a.Path)).permissions() & fs::perms::all, fs::perms(0640));
  // The three umlauts shrink to one underscore between the two that belong to the pattern, and a
  // name without an extension gives a file without one.
  EXPECT_EQ(repo->UploadInvoiceFile("äöü", "ohne", pdf).Path, "uploads/inventory/2026/06/inv___20260615120000");
  // Discarding takes the stored relative path, the same form that Resolve maps to a file under the
  // upload directory.
  repo->DiscardInvoiceFile(b.Path);
  EXPECT_FALSE(fs::exists(uploadpath::Resolve(uploads, b.Path)));
}

// Linked records: after a correction the old acquisition, its reversal
// and the replacement by date and id; an asset without invoice has none.
TEST_P(Anlagen, VerknuepfteBuchungenUndWerte) {
  AssetInput in = eingabe("INV-2026-0001", 1200);
  // An asset that was never booked and has no invoice, for the empty results of both look-ups.
  CreateResult ohne = repo->Create(0, eingabe("INV-2026-0009", 100));
  EXPECT_TRUE(repo->LinkedBookings(ohne.ID).empty());
  EXPECT_FALSE(repo->LinkedInvoice(ohne.ID));
  in.BookAcquisition = true;
  in.CreditAccountID = l->konto("1200");
  CreateResult r = repo->Create(0, in);
  in.AcquisitionCost = 1150;
  // Produces the three linked records: the cancelled original, the replacement and the reversal
  // between them.
  repo->UpdateWithCorrection(r.ID, 0, in);
  auto b = repo->LinkedBookings(r.ID);
  ASSERT_EQ(b.size(), 3u);
  // The original and the replacement share the date 2026-03-05, so the id decides and the original
  // comes first. The reversal is dated 2026-06-15 and comes last.
  EXPECT_EQ(b[0].Kind, "acquisition");
  EXPECT_TRUE(b[0].IsCancelled);
  EXPECT_EQ(b[1].Kind, "acquisition");
  EXPECT_DOUBLE_EQ(b[1].Amount, 1150);
  EXPECT_EQ(b[2].Kind, "storno");
  EXPECT_EQ(b[2].Year, 2026);
  repo->RecordValuation(r.ID, "2026-04-30", "Schaden", 0, 500);
  auto werte = repo->ValuationsForAsset(r.ID);
  ASSERT_GE(werte.size(), 2u);
  // Values are listed newest first: the manual one of 30 April stands before the acquisition of 5
  // March.
  EXPECT_EQ(werte[0].Method, "manual");
  EXPECT_EQ(werte[0].ValuationDate, "2026-04-30");
  // From its date on the manual value counts, here one day later, in place of the cost less
  // depreciation.
  EXPECT_DOUBLE_EQ(repo->CurrentValueAt(r.ID, "2026-05-01"), 500);
  auto alle = repo->List();
  // The batch query for many assets and the query for one have to agree, with a manual value for
  // one asset and none for the other. The loop variable hides the fixture's `a`.
  auto viele = repo->CurrentValuesAt(alle, "2026-05-01");
  for (const auto& a : alle) EXPECT_DOUBLE_EQ(viele.at(a.ID), valuationAt(l->db, "2026-05-01", a)) << a.ID;
}

// Two like assets on one account disposed of the same day both get their
// write-off; a write-off booked by hand still keeps the program from a
// second one.
TEST_P(Anlagen, AbgangGleicherAnlagenJeEigeneAusbuchung) {
  // Same cost, date, life and account: the two write-offs are alike in amount, date and accounts,
  // so only the link to the asset tells them apart.
  CreateResult x = repo->Create(0, eingabe("INV-2026-0001", 1200, "linear", 5, "2026-01-10"));
  CreateResult y = repo->Create(0, eingabe("INV-2026-0002", 1200, "linear", 5, "2026-01-10"));
  EXPECT_GT(repo->DisposeAndBook(x.ID, "2026-05-20", 0, 0, 0, 0).WriteOffBookingID, 0);
  DisposalBookingResult zweite = repo->DisposeAndBook(y.ID, "2026-05-20", 0, 0, 0, 0);
  // The write-off of the first asset must not be taken for one of the second that someone had
  // already entered.
  EXPECT_GT(zweite.WriteOffBookingID, 0);
  EXPECT_TRUE(zweite.Hinweise.empty()) << zweite.Hinweise.front();

  CreateResult z = repo->Create(0, eingabe("INV-2026-0003", 1200, "linear", 5, "2026-01-10"));
  CreateInput hand;
  // Two days before the disposal, with the same accounts and the exact book value: 1200 − 5 × 20 =
  // 1100. This booking has no link to the asset, which marks it as entered by hand.
  hand.BookingDate = "2026-05-18";
  hand.Description = "Restbuchwert von Hand";
  hand.DebitAccountID = l->konto("2310");
  hand.CreditAccountID = l->konto("0210");
  hand.Amount = 1100;
  hand.BetriebID = a;
  BookingRepository(l->db).Create(hand);
  DisposalBookingResult dritte = repo->DisposeAndBook(z.ID, "2026-05-20", 0, 0, 0, 0);
  // No write-off of its own, so the id is 0, and the one note explains that an existing booking
  // was found. Posting again would take 1100 off the account twice.
  EXPECT_EQ(dritte.WriteOffBookingID, 0);
  ASSERT_EQ(dritte.Hinweise.size(), 1u);
  EXPECT_NE(dritte.Hinweise[0].find("(von Hand erfasst)"), std::string::npos);
}

// false runs the cases on SQLite, true on MariaDB. The lambda puts the database's name into the
// test name, so a failure on one of them can be told from the output.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Anlagen, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "MariaDB" : "SQLite"; });

}  // namespace
}  // namespace kh::finance
