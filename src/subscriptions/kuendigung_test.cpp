// Cancellation of a monthly subscription from 2026-01-01: the offered
// dates, the proposal, every refusal and the history text, on both engines.
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"

namespace kh::subscriptions {
namespace {

// Sets up the one business and the one customer that the rows below refer to by the fixed ids 3
// and 1. It keeps only a reference to the database, which must outlive it.
struct Kuendigungswelt {
  explicit Kuendigungswelt(const db::DB& d) : db(d), repo(d) {
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K-1', 'Muster GmbH')");
  }
  // Creates a product of its own for each subscription, so notice period and minimum term of one
  // case do not affect another. Returns the id of the subscription.
  int64_t abo(int frist, int mindest, const std::string& termEnd = "") {
    const int64_t p = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, "
                              "`billing_period`, `notice_period_days`, `min_term_periods`) VALUES (3, ?, 'Wartung', "
                              "'month', ?, ?)",
                              {"ABO-" + std::to_string(++n), frist, mindest})
                          .lastInsertId;
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`start_date`, `end_date`, `status`, `term_end`) VALUES (3, ?, 1, ?, '2026-01-01', '2026-01-31', "
                   "'aktiv', ?)",
                   {"A-" + std::to_string(n), p, termEnd.empty() ? db::Value() : db::Value(termEnd)})
        .lastInsertId;
  }
  // Bills from 2026-01-01 to bis in a single line. The invoice is 'open', and thus counts for
  // AbgerechnetBis, which leaves out cancelled ones.
  void abgerechnetBis(int64_t abo, const std::string& bis) {
    const int64_t d = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                              "`document_date`, `status`) VALUES (3, 'invoice', ?, '2026-01-01', 'open')",
                              {"RE-" + std::to_string(++n)})
                          .lastInsertId;
    db.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `period_start`, "
            "`period_end`) VALUES (?, ?, '2026-01-01', ?)",
            {abo, d, bis});
  }
  const db::DB& db;
  Repository repo;
  // Shared by article, subscription and invoice numbers, so that they stay distinct within one
  // database.
  int n = 0;
};

// The cases share one database but use separate subscriptions, since a cancellation changes its
// row for good. Most pass a fixed day of receipt, which keeps the expected dates independent of
// the day the test runs.
void kuendigungen(const db::DB& db) {
  Kuendigungswelt w(db);
  auto info = w.repo.KuendigungsInfo(w.abo(0, 0), "2026-03-10");
  // Twelve month ends, from March 2026 to February 2027; January and February 2026 lie before the
  // day asked for.
  ASSERT_EQ(info.Termine.size(), 12u);
  EXPECT_EQ(info.Termine.front(), "2026-03-31");
  EXPECT_EQ(info.Termine.back(), "2027-02-28");
  EXPECT_EQ(info.FruehestesEnde, "2026-03-31");
  EXPECT_EQ(info.Vorschlag, "2026-03-31");
  EXPECT_EQ(info.Rhythmus, "monatlich");
  // 30 days from 2026-03-10 lead to 2026-04-09, so the end of March is too early.
  EXPECT_EQ(w.repo.KuendigungsInfo(w.abo(30, 0), "2026-03-10").FruehestesEnde, "2026-04-30");
  // The limit is inclusive: without a notice period, a cancellation on the last day of a period
  // still ends it that day.
  EXPECT_EQ(w.repo.KuendigungsInfo(w.abo(0, 0), "2026-03-31").FruehestesEnde, "2026-03-31");
  // Well formed, but not a day in the calendar.
  EXPECT_THROW(w.repo.KuendigungsInfo(w.abo(0, 0), "2026-02-30"), Invalid);

  // Minimum term of twelve periods.
  const int64_t mindest = w.abo(0, 12);
  info = w.repo.KuendigungsInfo(mindest, "2026-03-10");
  EXPECT_EQ(info.MindestlaufzeitBis, "2026-12-31");
  EXPECT_EQ(info.FruehestesEnde, "2026-12-31");
  EXPECT_EQ(testutil::fehlerText([&] { w.repo.Kuendigen(mindest, 0, "2026-06-30", false, "", "2026-03-10"); }),
            "frühestmöglicher ordentlicher Termin ist der 31.12.2026 (Mindestlaufzeit 12 Zeiträume bis 31.12.2026) – "
            "für einen früheren Tag bitte „außerordentlich“ wählen");

  // Billed beyond the earliest date: the proposal is the billed end.
  const int64_t billed = w.abo(0, 0);
  w.abgerechnetBis(billed, "2026-06-30");
  info = w.repo.KuendigungsInfo(billed, "2026-03-10");
  EXPECT_EQ(info.Vorschlag, "2026-06-30");
  // Also accepted as a regular cancellation, being both the proposal and a period end.
  EXPECT_EQ(w.repo.Kuendigen(billed, 0, "2026-06-30", false, "", "2026-03-10").first, "2026-06-30");

  // An agreed end before the earliest date is proposed first; a regular
  // cancellation cannot move it later.
  const int64_t vereinbart = w.abo(0, 6, "2026-05-31");
  // Six months from 2026-01-01 end on 2026-06-30, after the agreed 2026-05-31.
  info = w.repo.KuendigungsInfo(vereinbart, "2026-03-10");
  EXPECT_EQ(info.FruehestesEnde, "2026-06-30");
  EXPECT_EQ(info.Vorschlag, "2026-05-31");
  EXPECT_EQ(info.Termine.front(), "2026-05-31");
  EXPECT_EQ(testutil::fehlerText([&] { w.repo.Kuendigen(vereinbart, 0, "2026-07-31", false, "", "2026-03-10"); }),
            "das Abo endet bereits zum 31.05.2026 – eine Kündigung kann es nicht verlängern");

  // Not a period end; extraordinary takes any day from the start on.
  const int64_t tag = w.abo(0, 0);
  // 2026-04-15 is past the earliest date 2026-03-31, so the check for a period end refuses it, not
  // the one for the earliest date.
  EXPECT_EQ(testutil::fehlerText([&] { w.repo.Kuendigen(tag, 0, "2026-04-15", false, "", "2026-03-10"); }),
            "eine ordentliche Kündigung ist nur zum Ende eines Abrechnungszeitraums (monatlich) möglich – für einen "
            "anderen Tag bitte „außerordentlich“ wählen");
  EXPECT_EQ(testutil::fehlerText([&] { w.repo.Kuendigen(tag, 0, "2025-12-31", true, "", ""); }),
            "das Laufzeitende darf nicht vor dem Beginn (01.01.2026) liegen");
  // The day of receipt must be in ISO form; the German form is refused before the transaction
  // begins.
  EXPECT_EQ(testutil::fehlerText([&] { w.repo.Kuendigen(tag, 0, "", false, "", "31.03.2026"); }),
            "bitte ein gültiges Eingangsdatum angeben");
  // None of the three refusals has changed the subscription.
  EXPECT_EQ(Repository(db).Get(tag).Status, "aktiv");
  // The day refused above as regular passes as extraordinary.
  EXPECT_EQ(w.repo.Kuendigen(tag, 0, "2026-04-15", true, "", "").first, "2026-04-15");
  Subscription s = Repository(db).Get(tag);
  EXPECT_EQ(s.Status, "gekuendigt");
  EXPECT_FALSE(s.AutoRenew);
  EXPECT_EQ(*s.TermEnd, "2026-04-15");

  // The history text of the Part's example, and the hint for billed periods.
  const int64_t bsp = w.abo(30, 3);
  // 30 days from 2026-03-02 lead to 2026-04-01, one day past the end of March where the minimum
  // term of three months ends, so 2026-04-30 is the earliest date. The blanks around the reason
  // must be gone in the history.
  w.repo.Kuendigen(bsp, 9, "2026-04-30", false, " Umzug ", "2026-03-02");
  EXPECT_EQ(*Repository(db).History(bsp)[0].Details,
            "Ordentlich gekündigt zum 30.04.2026. Kündigung eingegangen am 02.03.2026. (Frist 30 Tage, "
            "Mindestlaufzeit bis 31.03.2026) Grund: Umzug");
  // cancelled_at holds the day the cancellation was entered, not the day of receipt 2026-03-02.
  const auto marken = db.queryRow("SELECT `cancelled_at`, `cancellation_effective` FROM `subscriptions` WHERE `id` = ?", {bsp});
  EXPECT_EQ(normalizeDate(marken.at(0)), uhr::heuteISO());
  EXPECT_EQ(normalizeDate(marken.at(1)), "2026-04-30");
  const int64_t mehr = w.abo(0, 0);
  w.abgerechnetBis(mehr, "2026-04-30");
  // Extraordinary, because with no day of receipt the notice counts from today, and a regular
  // cancellation to this fixed date would depend on when the test runs.
  const auto [datum, hinweis] = w.repo.Kuendigen(mehr, 0, "2026-03-31", true, "", "");
  EXPECT_EQ(datum, "2026-03-31");
  EXPECT_EQ(hinweis, "Bereits abgerechnet bis 30.04.2026 – den Zeitraum nach dem 31.03.2026 bitte bei Bedarf "
                     "gutschreiben (Rechnung stornieren bzw. Gutschrift).");
}

// Runs the cancellation without a locking clause; the MariaDB test below covers the same cases
// with FOR UPDATE.
TEST(AboKuendigung, SQLite) {
  testutil::SQLiteScratch s;
  kuendigungen(s.db);
}

TEST(AboKuendigung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abokue", testutil::kUtf8mb4Unicode);
  kuendigungen(scratch.db);
}

}  // namespace
}  // namespace kh::subscriptions
