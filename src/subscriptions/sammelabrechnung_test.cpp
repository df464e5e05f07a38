// The status refresh by the calendar and the batch billing of due and of
// never-billed subscriptions, on both engines.
#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"

namespace kh::subscriptions {
namespace {

// The data for one run: business 3 with a renewing product 1 and a one-off product 2, and business
// 4 with product 3, which shows that businesses are kept apart. The database is held by reference
// and must outlive the object.
struct Sammelwelt {
  explicit Sammelwelt(const db::DB& d) : db(d), docs(betriebe::NeuesDocumentRepository(d)), dc(docs), mr(d) {
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard'), "
            "(4, 'l', 'Laden', 'standard')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K-1', 'Muster GmbH')");
    db.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`, `price_net`, "
            "`billing_period`, `non_renewable`) VALUES (1, 3, 'ABO-0001', 'Wartung', 10, 'month', 0), "
            "(2, 3, 'ABO-0002', 'Einmal', 10, 'month', 1), (3, 4, 'ABO-0001', 'Laden', 10, 'month', 0)");
  }
  // The text goes into the SQL as it stands, in the order start, end, status, auto_renew,
  // term_end. Dates must therefore bring their own quotes, and NULL can be written plainly.
  int64_t abo(const std::string& werte, int64_t betrieb = 3, int64_t produkt = 1) {
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`start_date`, `end_date`, `status`, `auto_renew`, `term_end`) VALUES (?, ?, 1, ?, " + werte + ")",
                   {betrieb, "A-" + std::to_string(++n), produkt})
        .lastInsertId;
  }
  // Gives a subscription a billed period: an invoice and the item tying it to the dates. The
  // status "cancelled" stands in for a reversed invoice.
  void abgerechnet(int64_t abo, const std::string& von, const std::string& bis, const std::string& status = "open") {
    const int64_t d = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `status`, "
                              "`document_date`) VALUES (3, 'invoice', ?, ?, '2026-01-01')",
                              {"RE-" + std::to_string(++n), status})
                          .lastInsertId;
    db.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `period_start`, "
            "`period_end`) VALUES (?, ?, ?, ?)",
            {abo, d, von, bis});
  }
  std::string status(int64_t id) {
    return db.queryRow("SELECT `status` FROM `subscriptions` WHERE `id` = ?", {id}).get<std::string>(0);
  }
  int64_t eintraege(int64_t id) {
    return testutil::zahl(db, "SELECT COUNT(*) FROM `subscription_history` WHERE `subscription_id` = ? AND `action` = "
                              "'Statuswechsel'",
                          {id});
  }
  const db::DB& db;
  // Members are initialised in the order they are declared, and dc is built on docs, so docs must
  // stay above it.
  betriebe::DocumentRepository docs;
  DocumentCreatorAdapter dc;
  MandateResolverAdapter mr;
  // Shared by subscription and document numbers, so none of them repeats.
  int n = 0;
};

// The parts build on each other: rows from earlier parts are still there in later ones, until the
// last part clears them.
void statusUndSammel(const db::DB& db) {
  Sammelwelt w(db);
  // RefreshStatuses reads the clock and takes no date, so these rows must be laid out relative to
  // today.
  const std::string gestern = uhr::heuteISO(-1), heute = uhr::heuteISO();
  const int64_t gekuendigt = w.abo("'2025-01-01', '2025-01-31', 'gekuendigt', 0, '" + gestern + "'");
  const int64_t ohneVerl = w.abo("'2025-01-01', '" + gestern + "', 'aktiv', 0, NULL");
  const int64_t verl = w.abo("'2025-01-01', '" + gestern + "', 'aktiv', 1, NULL");
  // Same data as verl, but with a billed item starting on the end date. That alone keeps it active
  // while verl goes to "offen".
  const int64_t weiter = w.abo("'2025-01-01', '" + gestern + "', 'aktiv', 1, NULL");
  w.abgerechnet(weiter, gestern, heute);
  // Past its term end like the first one, yet "pausiert" is a status none of the three steps
  // selects.
  const int64_t pausiert = w.abo("'2025-01-01', '2025-01-31', 'pausiert', 0, '" + gestern + "'");
  const int64_t fremd = w.abo("'2025-01-01', '2025-01-31', 'gekuendigt', 0, '" + gestern + "'", 4, 3);

  RefreshStatuses(db, 3);
  EXPECT_EQ(w.status(gekuendigt), "ausgelaufen");
  EXPECT_EQ(w.eintraege(gekuendigt), 1);
  EXPECT_EQ(w.status(ohneVerl), "ausgelaufen");
  EXPECT_EQ(w.status(verl), "offen");
  EXPECT_EQ(w.status(weiter), "aktiv");
  EXPECT_EQ(w.status(pausiert), "pausiert");
  EXPECT_EQ(w.status(fremd), "gekuendigt");  // another business: not refreshed on this business's view
  RefreshStatuses(db);
  EXPECT_EQ(w.status(fremd), "ausgelaufen");
  // The second refresh finds the row already expired and adds no further history entry.
  EXPECT_EQ(w.eintraege(gekuendigt), 1);

  // Due: billed up to within the horizon, next start before any term end,
  // its billing day reached; never-billed ones are not due.
  const int64_t faellig = w.abo("'2026-01-01', '2026-01-31', 'aktiv', 1, NULL");
  w.abgerechnet(faellig, "2026-01-01", "2026-01-31");
  // Billed up to 2026-03-12, beyond the horizon of 2026-03-03 that follows from 2026-01-31.
  const int64_t weitWeg = w.abo("'2026-01-01', '2026-03-12', 'aktiv', 1, NULL");
  w.abgerechnet(weitWeg, "2026-02-13", "2026-03-12");
  // The next period would start a day after the term ends. nullEnde has the same dates, but its
  // zero date counts as no term end, so it is due.
  const int64_t amEnde = w.abo("'2026-01-01', '2026-01-31', 'aktiv', 1, '2026-01-31'");
  w.abgerechnet(amEnde, "2026-01-01", "2026-01-31");
  const int64_t nullEnde = w.abo("'2026-01-01', '2026-01-31', 'offen', 1, '0000-00-00'");
  w.abgerechnet(nullEnde, "2026-01-01", "2026-01-31");
  // Its only invoice is cancelled, so it has no billed period: not due, but found among the
  // unbilled below.
  const int64_t storniert = w.abo("'2026-01-01', '2026-01-31', 'aktiv', 1, NULL");
  w.abgerechnet(storniert, "2026-01-01", "2026-01-31", "cancelled");
  const int64_t einmal = w.abo("'2026-01-01', '2026-01-31', 'aktiv', 1, NULL", 3, 2);
  w.abgerechnet(einmal, "2026-01-01", "2026-01-31");
  const auto due = DueSubscriptionIds(db, 3, "2026-01-31");
  EXPECT_EQ(due, (std::vector<int64_t>{faellig, nullEnde}));
  // Without a lead the period from 1 February opens on 31 January, so a day earlier nothing is
  // due.
  EXPECT_TRUE(DueSubscriptionIds(db, 3, "2026-01-30").empty());
  EXPECT_THROW(DueSubscriptionIds(db, 3, "31.01.2026"), Invalid);
  const auto unbilled = UnbilledSubscriptionIds(db, 3);
  EXPECT_NE(std::find(unbilled.begin(), unbilled.end(), storniert), unbilled.end());
  EXPECT_EQ(std::find(unbilled.begin(), unbilled.end(), faellig), unbilled.end());

  // Batch: each due subscription advances by one period into a draft.
  const auto res = RunBatchBilling(db, w.dc, w.mr, 3, "2026-01-31", 0);
  // The refresh inside the run uses the real date, not the one passed in, and may turn faellig to
  // "offen". The selection accepts both statuses, so two renewals are still expected.
  EXPECT_EQ(res.Count, 2);
  EXPECT_EQ(res.Documents.size(), 2u);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `subscription_id` = ? AND "
                               "`period_start` = '2026-02-01'",
                           {faellig}),
            1);

  // Never billed, started three months ago: only the current month.
  const std::string vorDreiMonaten = betriebe::datumPlusTage(heute.substr(0, 8) + "01", -80).substr(0, 8) + "01";
  // Eighty days back from the first of a month lands in the third month before, since two months
  // have at most 62 days and three at least 89: 2026-06-01 leads to 03-13 and so to 2026-03-01.
  // Clearing everything else leaves one candidate, so the item can be read below without a WHERE
  // clause.
  db.exec("DELETE FROM `subscriptions` WHERE `id` <> ?", {storniert});
  db.exec("DELETE FROM `subscription_invoice_items`");
  db.exec("UPDATE `subscriptions` SET `start_date` = ?, `status` = 'offen' WHERE `id` = ?", {vorDreiMonaten, storniert});
  const auto neu = RunBatchBillingUnbilled(db, w.dc, w.mr, 3, 0);
  EXPECT_EQ(neu.Count, 1);
  // The expected start comes from CurrentPeriod, because it depends on the day the test runs.
  EXPECT_EQ(normalizeDate(db.queryRow("SELECT `period_start` FROM `subscription_invoice_items`").at(0)),
            betriebe::CurrentPeriod(vorDreiMonaten, "month", "0").Start);
  // Only a lower bound: the months before the current one remain open, and their number varies
  // with the date.
  EXPECT_GE(OpenPeriods(db, storniert).size(), 2u);
}

TEST(AboSammel, SQLite) {
  testutil::SQLiteScratch s;
  statusUndSammel(s.db);
}

// The same checks on MariaDB, since the SQL is shared by both engines.
TEST(AboSammel, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abosam", testutil::kUtf8mb4Unicode);
  statusUndSammel(scratch.db);
}

}  // namespace
}  // namespace kh::subscriptions
