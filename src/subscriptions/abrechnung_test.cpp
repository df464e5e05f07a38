// Billing periods into real invoice drafts of the sales documents, on both
// engines: once per period, cancelled invoices releasing theirs, refusals,
// the line and its unit, mandates, all open periods, the invoice page's
// periods and renewals; and eight billings of one period at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "pruefung/pruefung.h"
#include "subscriptions/export.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"

namespace kh::subscriptions {
namespace {

// Seeds a database with one business, two customers and a monthly product at 10 net with 19 % tax,
// then runs the billing functions on it and checks the rows they leave. The struct holds what the
// calls share: the document repository, the adapter built on it and the mandate resolver. It keeps
// only a reference to the connection, so the scratch database has to outlive it. Scenario
// functions take the connection as a parameter, so SQLite and MariaDB go through the same steps.
// Steps within a scenario build on each other, as later counts and end dates depend on what was
// billed before.
struct Abrechnungswelt {
  explicit Abrechnungswelt(const db::DB& d) : db(d), docs(betriebe::NeuesDocumentRepository(d)), dc(docs), mr(d) {
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`, `default_due_days`) VALUES "
            "(3, 'werkstatt', 'Werkstatt', 'standard', 10)");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `default_payment_terms_days`) VALUES "
            "(1, 'K-1', 'Muster GmbH', 30), (2, 'K-2', 'Ohne Ziel', 0)");
    ProductInput p;
    p.ArticleNumber = "ABO-0001";
    p.Name = "Wartung";
    p.ShortDescription = "Fernwartung ";
    p.PriceNet = 10;
    p.TaxRate = 19;
    p.BillingPeriod = "month";
    produkt = ProductRepository(db).Create(3, p);
  }
  // Saves an active subscription through the repository, then applies extra as a raw SET clause.
  // This puts a subscription straight into a state such as paused or with a term end. The text is
  // spliced into the SQL unescaped, so it has to be a literal written in the test.
  int64_t abo(const std::string& start, const std::string& extra = "", int64_t kunde = 1) {
    ProductRepository pr(db);
    SubscriptionInput in;
    in.CustomerID = kunde;
    in.ProductID = produkt;
    in.StartDate = start;
    in.Status = "aktiv";
    const int64_t id = Repository(db, &pr).Save(3, 0, in);
    if (!extra.empty()) db.exec("UPDATE `subscriptions` SET " + extra + " WHERE `id` = ?", {id});
    return id;
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) const { return testutil::zahl(db, sql, p); }

  // Members are initialised in declaration order, so docs has to stay above dc, which is built
  // from it.
  const db::DB& db;
  betriebe::DocumentRepository docs;
  DocumentCreatorAdapter dc;
  MandateResolverAdapter mr;
  int64_t produkt = 0;
};

void einZeitraum(const db::DB& db) {
  Abrechnungswelt w(db);
  const int64_t a = w.abo("2026-01-01");
  // The final 0 asks for a new draft; an existing document id there adds the line to that draft
  // instead.
  auto r = billPeriod(db, w.dc, w.mr, a, "2026-01-01", "2026-01-31", 5, 0);
  ASSERT_TRUE(r);
  // A period already billed yields an empty result, not an exception. The second call shows that
  // overlap is enough: 15 January to 14 February shares only half of January with the billed
  // period and is turned down too. The three counts below prove that neither call left a row.
  EXPECT_FALSE(billPeriod(db, w.dc, w.mr, a, "2026-01-01", "2026-01-31", 5, 0));
  EXPECT_FALSE(billPeriod(db, w.dc, w.mr, a, "2026-01-15", "2026-02-14", 5, 0));
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `documents`"), 1);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `document_items`"), 1);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_invoice_items`"), 1);
  const auto d = db.queryRow("SELECT `subscription_id`, `service_date_from`, `service_date_to`, `payment_method`, "
                             "`notes_internal`, `due_date`, `status`, `total_gross` FROM `documents` WHERE `id` = ?",
                             {r->DocumentID});
  EXPECT_EQ(d.get<int64_t>(0), a);
  EXPECT_EQ(normalizeDate(d.at(1)), "2026-01-01");
  EXPECT_EQ(normalizeDate(d.at(2)), "2026-01-31");
  EXPECT_EQ(d.at(3).asString(), "bank_transfer");
  EXPECT_EQ(d.at(4).asString(), "Abo-Abrechnung " + Repository(db).Get(a).SubscriptionNumber);
  // Customer 1 has payment terms of 30 days, and these win over the 10 days set for the business.
  EXPECT_EQ(normalizeDate(d.at(5)), uhr::heuteISO(30));
  EXPECT_EQ(d.at(6).asString(), "draft");
  // 10 net plus 19 % tax is 11.90.
  EXPECT_NEAR(d.get<double>(7), 11.90, 0.0001);
  // No WHERE is needed, as the count above has shown that there is exactly one line.
  const auto z = db.queryRow("SELECT `name`, `description`, `sku`, `unit_code`, `unit_price_net`, `unit_price_gross`, "
                             "`quantity` FROM `document_items`");
  EXPECT_EQ(z.at(0).asString(), "Wartung (01.01.2026 – 31.01.2026)");
  // The trailing blank of the product's short description is trimmed before the line break and the
  // subscription number follow.
  EXPECT_EQ(z.at(1).asString(), "Fernwartung\nAbo-Nr.: " + Repository(db).Get(a).SubscriptionNumber);
  EXPECT_EQ(z.at(2).asString(), "ABO-0001");
  EXPECT_EQ(z.at(3).asString(), "MON");
  EXPECT_DOUBLE_EQ(z.get<double>(4), 10);
  EXPECT_DOUBLE_EQ(z.get<double>(5), 11.9);
  // History lists the newest entry first, so index 0 is the one this billing wrote.
  EXPECT_EQ(Repository(db).History(a)[0].Action, "abgerechnet");

  // A cancelled invoice releases its period; the end date stays.
  db.exec("UPDATE `subscriptions` SET `end_date` = '2026-01-31' WHERE `id` = ?", {a});
  db.exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ?", {r->DocumentID});
  // January is offered again although the subscription's end date is already 31 January: what
  // counts as open follows from live invoices, not from the end date. The cut-off of 15 January
  // keeps February out of the list.
  auto offen = OpenPeriods(db, a, "2026-01-15");
  ASSERT_EQ(offen.size(), 1u);
  EXPECT_EQ(offen[0].Start, "2026-01-01");
  auto neu = billPeriod(db, w.dc, w.mr, a, "2026-01-01", "2026-01-31", 5, 0);
  ASSERT_TRUE(neu);
  EXPECT_NE(neu->DocumentID, r->DocumentID);
  EXPECT_EQ(Repository(db).Get(a).EndDate, "2026-01-31");

  // Refusals leave nothing behind.
  const int64_t pausiert = w.abo("2026-01-01", "`status` = 'pausiert'");
  const int64_t befristet = w.abo("2026-01-01", "`term_end` = '2026-06-30'");
  // Two documents exist by now, the cancelled one and its replacement, so the refusals are
  // measured against this count.
  const int64_t docsVorher = w.zahl("SELECT COUNT(*) FROM `documents`");
  // A paused subscription makes billPeriod and BillAllOpen throw, whereas Renew reports the
  // refusal in its result. Callers have to handle both ways.
  EXPECT_EQ(testutil::fehlerText([&] { billPeriod(db, w.dc, w.mr, pausiert, "2026-01-01", "2026-01-31", 0, 0); }),
            "das Abo ist pausiert – bitte zuerst den Status ändern");
  EXPECT_EQ(testutil::fehlerText([&] { BillAllOpen(db, w.dc, w.mr, pausiert, 0); }),
            "das Abo ist pausiert – bitte zuerst den Status ändern");
  EXPECT_EQ(Renew(db, w.dc, w.mr, pausiert, 0).Reason, "Das Abo ist pausiert. Bitte zuerst den Status ändern.");
  EXPECT_EQ(testutil::fehlerText([&] { billPeriod(db, w.dc, w.mr, befristet, "2026-07-01", "2026-07-31", 0, 0); }),
            "das Abo endet zum 30.06.2026 – der Zeitraum ab 01.07.2026 liegt danach");
  // rfind with position 0 tests for a prefix only, so the text after the colon is left open.
  EXPECT_EQ(testutil::fehlerText([&] { billPeriod(db, w.dc, w.mr, 999, "2026-07-01", "2026-07-31", 0, 0); }).rfind(
                "Abo nicht gefunden: ", 0),
            0u);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `documents`"), docsVorher);
  // The term end of 30 June caps the list: January to June gives six periods, although the cut-off
  // is the end of December.
  EXPECT_EQ(OpenPeriods(db, befristet, "2026-12-31").size(), 6u);
}

TEST(AboAbrechnung, EinZeitraumSQLite) {
  testutil::SQLiteScratch s;
  einZeitraum(s.db);
}

TEST(AboAbrechnung, EinZeitraumMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_aboabr", testutil::kUtf8mb4Unicode);
  einZeitraum(scratch.db);
}

// The stand read before the transaction is checked under the row lock: a
// price or product changed in between is billed as it stands now, and a
// period found billed there leaves the end date as it was.
void standUnterSperre(const db::DB& db) {
  Abrechnungswelt w(db);
  const int64_t a = w.abo("2026-01-01");
  // Reads the subscription as it stands at the moment of the call. The LEFT JOIN returns a row
  // even if the product is missing.
  const auto standLesen = [&] {
    return aboStandAus(db.queryRow(std::string("SELECT ") + kAboStandSpalten +
                                       " FROM `subscriptions` s LEFT JOIN `subscription_products` p ON p.`id` = "
                                       "s.`product_id` WHERE s.`id` = ?",
                                   {a}),
                       0);
  };
  // Has to be read before the two updates, so that it still carries the old price, quantity and
  // product name.
  const AboStand alt = standLesen();
  db.exec("UPDATE `subscriptions` SET `price_net` = 12.5, `quantity` = 2 WHERE `id` = ?", {a});
  db.exec("UPDATE `subscription_products` SET `name` = 'Wartung plus' WHERE `id` = ?", {w.produkt});
  const auto r = billPeriodMitStand(db, w.dc, w.mr, alt, a, "2026-01-01", "2026-01-31", 5, 0, {}, {});
  ASSERT_TRUE(r);
  const auto z = db.queryRow("SELECT `name`, `unit_price_net`, `quantity`, `unit_code` FROM `document_items` WHERE "
                             "`document_id` = ?",
                             {r->DocumentID});
  EXPECT_EQ(z.at(0).asString(), "Wartung plus (01.01.2026 – 31.01.2026)");
  EXPECT_DOUBLE_EQ(z.get<double>(1), 12.5);
  EXPECT_DOUBLE_EQ(z.get<double>(2), 2);
  EXPECT_EQ(z.at(3).asString(), "C62");
  // 12.5 times 2 is 25 net, and with 19 % tax 29.75. The outdated stand would have led to the
  // price of 10.
  EXPECT_NEAR(db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {r->DocumentID}).get<double>(0),
              29.75, 0.0001);
  // Billing a period moves the end date of the subscription to the end of that period.
  EXPECT_EQ(Repository(db).Get(a).EndDate, "2026-01-31");

  // Billed already: nothing is written, and the end date set by hand stays.
  db.exec("UPDATE `subscriptions` SET `end_date` = '2026-01-20' WHERE `id` = ?", {a});
  // A fresh stand is passed here, so the refusal can only come from January being billed already,
  // not from outdated data.
  EXPECT_FALSE(billPeriodMitStand(db, w.dc, w.mr, standLesen(), a, "2026-01-01", "2026-01-31", 5, 0, {}, {}));
  EXPECT_EQ(Repository(db).Get(a).EndDate, "2026-01-20");
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `subscription_id` = ?", {a}), 1);

  // Paused since the stand was read: refused under the lock, nothing written.
  const AboStand offen = standLesen();
  // February is still unbilled and the stand in offen says active, so the pause is the only thing
  // that can stop this billing.
  db.exec("UPDATE `subscriptions` SET `status` = 'pausiert' WHERE `id` = ?", {a});
  EXPECT_EQ(testutil::fehlerText([&] {
              billPeriodMitStand(db, w.dc, w.mr, offen, a, "2026-02-01", "2026-02-28", 5, 0, {}, {});
            }),
            "das Abo ist pausiert – bitte zuerst den Status ändern");
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `documents`"), 1);
  EXPECT_EQ(Repository(db).Get(a).EndDate, "2026-01-20");
}

TEST(AboAbrechnung, StandUnterSperreSQLite) {
  testutil::SQLiteScratch s;
  standUnterSperre(s.db);
}

TEST(AboAbrechnung, StandUnterSperreMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abostand", testutil::kUtf8mb4Unicode);
  standUnterSperre(scratch.db);
}

void sammelUndBeleg(const db::DB& db) {
  Abrechnungswelt w(db);
  // Three open months into one draft; its service period spans them.
  const std::string heute = uhr::heuteISO();
  const int64_t a = w.abo("2026-01-01");
  // The number of open months is not fixed in the test; the checks below compare with the size of
  // this list. It has to be read before BillAllOpen, which empties it.
  const auto offen = OpenPeriods(db, a);
  ASSERT_GE(offen.size(), 3u);
  const auto res = BillAllOpen(db, w.dc, w.mr, a, 4);
  EXPECT_EQ(res.Billed, int64_t(offen.size()));
  EXPECT_EQ(res.Skipped, 0);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {res.DocumentID}),
            int64_t(offen.size()));
  const auto h = Repository(db).History(a);
  // The whole run writes one history entry that names the number of periods and the draft, not one
  // entry per period.
  EXPECT_EQ(*h[0].Details, "Sammelabrechnung: " + std::to_string(offen.size()) + " Zeitraum/Zeiträume auf Beleg #" +
                               std::to_string(res.DocumentID));
  const auto lz = db.queryRow("SELECT `service_date_from`, `service_date_to` FROM `documents` WHERE `id` = ?",
                              {res.DocumentID});
  EXPECT_EQ(normalizeDate(lz.at(0)), "2026-01-01");
  EXPECT_EQ(normalizeDate(lz.at(1)), offen.back().End);
  EXPECT_TRUE(OpenPeriods(db, a).empty());

  // Renewal bills the next period into a new draft and reopens the subscription.
  RenewResult rn = Renew(db, w.dc, w.mr, a, 4);
  ASSERT_TRUE(rn.OK) << rn.Reason;
  EXPECT_GT(rn.DocumentID, res.DocumentID);
  EXPECT_EQ(Repository(db).Get(a).Status, "offen");
  EXPECT_EQ(Repository(db).Get(a).EndDate, rn.Zeitraum.End);
  // A cancelled subscription with automatic renewal is still billed for its next period, but keeps
  // its status, unlike the active one above, which changed to offen.
  db.exec("UPDATE `subscriptions` SET `status` = 'gekuendigt', `auto_renew` = 1 WHERE `id` = ?", {a});
  ASSERT_TRUE(Renew(db, w.dc, w.mr, a, 4).OK);
  EXPECT_EQ(Repository(db).Get(a).Status, "gekuendigt");
  // Renewal continues from the last billed period. With none there, it returns a reason and bills
  // nothing.
  const int64_t nie = w.abo("2026-01-01");
  EXPECT_EQ(Renew(db, w.dc, w.mr, nie, 4).Reason,
            "Das Abo wurde noch nie abgerechnet – bitte zuerst „Aktuellen Zeitraum abrechnen“ bzw. die offenen "
            "Zeiträume abrechnen.");

  // The invoice page: a customer's open periods into his draft; a locked
  // draft takes nothing, another customer's subscription is skipped once.
  const int64_t quartal = w.abo(heute.substr(0, 8) + "01", "`billing_period` = 'quarter', `quantity` = 2", 2);
  const int64_t fremd = w.abo("2026-01-01", "", 1);
  // Has to run before customer 2 gets his January subscription below, whose open months would
  // otherwise be listed as well.
  auto items = BillableForCustomer(db, 3, 2);
  ASSERT_EQ(items.size(), 1u);
  // The price of 10 is per month, so a quarter costs 30 per unit, and a quantity of 2 makes 60.
  EXPECT_DOUBLE_EQ(items[0].UnitNet, 30);
  EXPECT_DOUBLE_EQ(items[0].Net, 60);
  const auto eigen = billPeriod(db, w.dc, w.mr, w.abo("2026-01-01", "", 2), "2026-01-01", "2026-01-31", 0, 0);
  ASSERT_TRUE(eigen);
  // Customer 2 has payment terms of 0 days, which count as not set, so the 10 days of the business
  // apply.
  EXPECT_EQ(normalizeDate(db.queryRow("SELECT `due_date` FROM `documents` WHERE `id` = ?", {eigen->DocumentID}).at(0)),
            uhr::heuteISO(10));
  // Four ids give one billed and one skipped: quartal is billed, fremd belongs to customer 1 and
  // is skipped, while the repeated quartal and the 0 count as neither.
  auto [billed, skipped] = BillIntoDocument(db, w.dc, w.mr, {quartal, fremd, quartal, 0}, eigen->DocumentID, 2, 0);
  EXPECT_EQ(billed, 1);
  EXPECT_EQ(skipped, 1);
  const auto z = db.queryRow("SELECT `unit_code`, `quantity` FROM `document_items` WHERE `document_id` = ? ORDER BY "
                             "`id` DESC LIMIT 1",
                             {eigen->DocumentID});
  EXPECT_EQ(z.at(0).asString(), "C62");
  db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {eigen->DocumentID});
  // Customer 1 is passed here, so fremd does match the given customer this time. The skipped count
  // is checked only as a lower bound.
  auto gesperrt = BillIntoDocument(db, w.dc, w.mr, {fremd}, eigen->DocumentID, 1, 0);
  EXPECT_EQ(gesperrt.first, 0);
  EXPECT_GE(gesperrt.second, 1);
}

TEST(AboAbrechnung, SammelUndBelegSQLite) {
  testutil::SQLiteScratch s;
  sammelUndBeleg(s.db);
}

TEST(AboAbrechnung, SammelUndBelegMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_aboabr", testutil::kUtf8mb4Unicode);
  sammelUndBeleg(scratch.db);
}

TEST(AboAbrechnung, LastschriftUndMandat) {
  testutil::SQLiteScratch s;
  Abrechnungswelt w(s.db);
  s.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
            "`account_holder`, `sign_date`) VALUES (1, 3, 'M-1', 'DE89370400440532013000', 'X', '2026-01-01')");
  const int64_t a = w.abo("2026-01-01", "`payment_method` = 'direct_debit'");
  auto r = billPeriod(s.db, w.dc, w.mr, a, "2026-01-01", "2026-01-31", 0, 0);
  ASSERT_TRUE(r);
  EXPECT_FALSE(s.db.queryRow("SELECT `sepa_mandate_id` FROM `documents` WHERE `id` = ?", {r->DocumentID}).at(0).isNull());
  // This mandate carries business 0 yet competes with the one of business 3. With two candidates
  // the choice is no longer unique.
  s.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
            "`account_holder`, `sign_date`) VALUES (1, 0, 'M-2', 'DE89370400440532013000', 'X', '2026-01-02')");
  // The draft is still created, only without a mandate, and a history note asks for it to be
  // assigned by hand. The count of 1 shows that January, with its single mandate, wrote no such
  // note.
  r = billPeriod(s.db, w.dc, w.mr, a, "2026-02-01", "2026-02-28", 0, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(s.db.queryRow("SELECT `sepa_mandate_id` FROM `documents` WHERE `id` = ?", {r->DocumentID}).at(0).isNull());
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_history` WHERE `action` = 'hinweis' AND `details` = "
                   "'SEPA-Lastschrift ohne eindeutiges Mandat – bitte am Beleg manuell zuordnen.'"),
            1);
}

TEST(AboAbrechnung, ZeileUndEinheit) {
  EXPECT_EQ(UnitCodeForPeriod("quarter", 1), "QAN");
  // The quantity is compared with a tolerance, so 1.0004 still counts as one quarter. A quantity
  // of 2 falls back to the general unit C62, because the period units stand for a single period.
  EXPECT_EQ(UnitCodeForPeriod("quarter", 1.0004), "QAN");
  EXPECT_EQ(UnitCodeForPeriod("quarter", 2), "C62");
  EXPECT_EQ(UnitCodeForPeriod("week", 1), "WEE");
  EXPECT_EQ(UnitCodeForPeriod("biweek", 1), "LS");
  EXPECT_EQ(UnitCodeForPeriod("halfyear", 1), "SAN");
  EXPECT_EQ(UnitCodeForPeriod("year", 1), "ANN");
  // A blank description adds no empty first line, and the number is trimmed too.
  EXPECT_EQ(subscriptionItemDescription("  ", " A-1 "), "Abo-Nr.: A-1");
  EXPECT_EQ(formatDateDE("2026-03-05"), "05.03.2026");
  // Text that is not a date comes back unchanged.
  EXPECT_EQ(formatDateDE("bald"), "bald");
  testutil::SQLiteScratch s;
  Abrechnungswelt w(s.db);
  s.db.exec("UPDATE `subscription_products` SET `name` = ?", {std::string(260, 'n')});
  const int64_t a = w.abo("2026-01-01");
  // The last argument sets the price for this billing. An explicit 0.0 is a real price, not a sign
  // to use the subscription's 10.
  auto r = billPeriod(s.db, w.dc, w.mr, a, "2026-01-01", "2026-01-31", 0, 0, 0.0);
  ASSERT_TRUE(r);
  const auto z = s.db.queryRow("SELECT `name`, `unit_price_net` FROM `document_items`");
  // Line names are cut at 250 characters. The product name of 260 fills that alone, so the period
  // that normally follows it is lost.
  EXPECT_EQ(z.at(0).asString(), std::string(250, 'n'));
  EXPECT_DOUBLE_EQ(z.get<double>(1), 0);
}

// Deleting a line or a draft gives its periods back and pulls the end date
// back to the last period still billed.
TEST(AboAbrechnung, GeloeschteZeileUndEntwurf) {
  // The document repository reaches the subscriptions through this hook, so it has to be set
  // before anything is deleted. It is global to the process and is reset at the end to keep other
  // tests unaffected.
  betriebe::AboZeitraeumeFreigeben = ReleaseBilledPeriods;
  testutil::SQLiteScratch s;
  Abrechnungswelt w(s.db);
  const int64_t a = w.abo("2026-01-01");
  const auto jan = billPeriod(s.db, w.dc, w.mr, a, "2026-01-01", "2026-01-31", 0, 0);
  ASSERT_TRUE(jan);
  // Passing January's document id puts February into the same draft as a second line, so one line
  // can be deleted while the other stays.
  ASSERT_TRUE(billPeriod(s.db, w.dc, w.mr, a, "2026-02-01", "2026-02-28", 0, jan->DocumentID));
  EXPECT_EQ(Repository(s.db).Get(a).EndDate, "2026-02-28");
  const int64_t feb = s.db.queryRow("SELECT `document_item_id` FROM `subscription_invoice_items` WHERE `period_start` = "
                                    "'2026-02-01'")
                          .get<int64_t>(0);
  w.docs.DeleteItem(jan->DocumentID, feb);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_invoice_items`"), 1);
  EXPECT_EQ(Repository(s.db).Get(a).EndDate, "2026-01-31");
  EXPECT_EQ(*Repository(s.db).History(a)[0].Details,
            "Rechnungsposition entfernt – der Zeitraum wurde wieder zur Abrechnung freigegeben.");
  // Moves the end date away by hand, so that the check after the deletion shows it was really set
  // anew.
  s.db.exec("UPDATE `subscriptions` SET `end_date` = '2026-03-31' WHERE `id` = ?", {a});
  w.docs.DeleteDocument(jan->DocumentID);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_invoice_items`"), 0);
  // No billed period is left now. The end date goes to 31 January, the end of the first period,
  // and does not become empty.
  EXPECT_EQ(Repository(s.db).Get(a).EndDate, "2026-01-31");
  EXPECT_EQ(OpenPeriods(s.db, a, "2026-02-15").size(), 2u);
  betriebe::AboZeitraeumeFreigeben = nullptr;
}

// Eight billings of one period at once, each on its own connection: one
// draft, one line, one billed-period row.
TEST(AboAbrechnung, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_aboabr", testutil::kUtf8mb4Unicode);
  Abrechnungswelt w(scratch.db);
  const int64_t a = w.abo("2026-01-01");
  std::atomic<int> erfolge{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&] {
      // Each thread needs its own connection, with repository and adapters built on it, so that
      // the billings compete as separate database sessions.
      db::DB eigene = scratch.open();
      auto docs = betriebe::NeuesDocumentRepository(eigene);
      DocumentCreatorAdapter dc(docs);
      MandateResolverAdapter mr(eigene);
      try {
        // The seven that lose have to come back empty; an exception, such as one from a lock
        // conflict, fails the test.
        if (billPeriod(eigene, dc, mr, a, "2026-01-01", "2026-01-31", 0, 0)) ++erfolge;
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process, so it is caught here
        // and recorded as a failure.
        ADD_FAILURE() << e.what();
      }
    });
  // All threads have to be joined before the counts are read and before the locals they captured
  // by reference go away.
  for (auto& t : th) t.join();
  EXPECT_EQ(erfolge.load(), 1);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `documents`"), 1);
  EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `subscription_invoice_items`"), 1);
}

}  // namespace
}  // namespace kh::subscriptions
