/*
 * Checks the customer and customer group repositories against real databases. The shared scenarios
 * are plain functions taking a db::DB, and short TEST bodies run them on a fresh SQLite database
 * and on a fresh MariaDB one, so both engines must give the same results. Scenarios insert their
 * rows through the helpers of the test base or plain SQL, then compare what the repositories
 * return with figures worked out by hand. Many expectations are absolute totals, so a scenario
 * needs a database no other scenario has written to. Further tests record the SQL statements a
 * read issues, to show what is kept between reads and what is read afresh.
 */
#include "betriebe/kunden/kunden.h"

#include <gtest/gtest.h>

#include "schema/regel.h"

#include <set>

#include <map>

#include "betriebe/kunden/kunden_testbasis.h"
#include "common/uhr.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::kundentest;

namespace {

// Due dates near today have to be computed when the test runs, as a fixed date could not show the
// border between yesterday, which is overdue, and today, which is not. The result is the local
// calendar day of the moment 24 hours ago.
std::string gestern() {
  auto t = uhr::jetzt() - std::chrono::hours(24);
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
  return b;
}
// Counterpart of gestern: an invoice due on this day must not count as overdue yet.
std::string heute() {
  std::time_t tt = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(tt);
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
  return b;
}

// Reading one customer: main address, counters, group, business filter.
void lesen(const db::DB& db) {
  int64_t b1 = neuerBetrieb(db, "Eins"), b2 = neuerBetrieb(db, "Zwei");
  CustomerRepository repo(db, nullptr);
  // This customer has a name and nothing else, which shows that a missing address or group leaves
  // the optional fields unset and the discount at 0.
  int64_t ohne = neuerKunde(db, "K1", "", "Ada", "Lovelace");
  Customer c = repo.Get(ohne, BetriebFreigabe::Alle());
  EXPECT_FALSE(c.AddressID);
  EXPECT_FALSE(c.ShippingAddress);
  EXPECT_EQ(c.CustomerGroupDiscount, 0);
  EXPECT_FALSE(c.CustomerGroupName);
  EXPECT_TRUE(c.IsActive);
  EXPECT_THROW(repo.Get(999999, BetriebFreigabe::Alle()), db::NoRows);

  int64_t k = neuerKunde(db, "K2", "Muster GmbH");
  // The group is not created here: the fresh database must already hold number 4 with the name and
  // the discount of 15 expected below.
  db.exec("UPDATE `customers` SET `customer_group_id` = 4 WHERE `id` = ?", {k});
  int64_t nurLiefer = adresse(db, k, "shipping", 0, "Lagerweg");
  c = repo.Get(k, BetriebFreigabe::Alle());
  EXPECT_EQ(c.AddressID, nurLiefer);  // the only address is the main one, whatever its type
  ASSERT_TRUE(c.ShippingAddress);
  EXPECT_EQ(c.ShippingAddress->ID, nurLiefer);
  EXPECT_EQ(c.CustomerGroupName, "Wiederverkäufer");
  EXPECT_DOUBLE_EQ(c.CustomerGroupDiscount, 15);
  // A default address takes the place of the older shipping address, which was not marked as
  // default. Of two defaults the one made first stays the main address.
  int64_t d1 = adresse(db, k, "billing", 1, "Erste");
  adresse(db, k, "billing", 1, "Zweite");
  EXPECT_EQ(repo.Get(k, BetriebFreigabe::Alle()).AddressID, d1);

  // Overdue: locked, open and due before today; per business.
  beleg(db, b1, k, "invoice", "open", 100, "2026-01-01", true, 0, gestern());
  beleg(db, b2, k, "invoice", "sent", 100, "2026-01-01", true, 0, gestern());
  beleg(db, b1, k, "invoice", "open", 100, "2026-01-01", true, 0, heute());
  beleg(db, b1, k, "invoice", "open", 100, "2026-01-01", false, 0, gestern());
  int64_t r = beleg(db, b1, k, "invoice", "paid", 100, "2026-01-01", true, 100, gestern());
  // These two reminders have no sent_at and count as open; the third, inserted next, was sent and
  // does not. Hence 2, although the invoice they belong to is paid.
  db.exec("INSERT INTO `dunnings` (`document_id`, `level`, `dunning_date`, `due_date`) VALUES (?, 1, '2026-02-01', "
          "'2026-01-15'), (?, 2, '2026-02-15', '2026-01-15')",
          {r, r});
  db.exec("INSERT INTO `dunnings` (`document_id`, `level`, `dunning_date`, `due_date`, `sent_at`) VALUES "
          "(?, 3, '2026-03-01', '2026-01-15', '2026-03-01 10:00:00')",
          {r});
  // M1 carries business 0 and so holds for all of them, M2 belongs to b2, and M3 of b1 is revoked.
  // Unrestricted reading gives M1 and M2; reading for b1 gives M1 alone.
  db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
          "`account_holder`, `sign_date`, `status`) VALUES (?, 0, 'M1', 'DE1', 'X', '2026-01-01', 'active'), "
          "(?, ?, 'M2', 'DE1', 'X', '2026-01-01', 'active'), (?, ?, 'M3', 'DE1', 'X', '2026-01-01', 'revoked')",
          {k, k, b2, k, b1});
  c = repo.Get(k, BetriebFreigabe::Alle());
  EXPECT_EQ(c.OverdueInvoices, 2);
  EXPECT_EQ(c.OpenDunnings, 2);
  EXPECT_EQ(c.ActiveMandates, 2);
  c = repo.Get(k, BetriebFreigabe::Nur({b1}));
  EXPECT_EQ(c.OverdueInvoices, 1);
  EXPECT_EQ(c.ActiveMandates, 1);  // the mandate for every business counts
  // An empty list of businesses must mean none, not "no filter": the counters drop to 0, yet the
  // customer itself is still found.
  c = repo.Get(k, BetriebFreigabe::Nur({}));
  EXPECT_EQ(c.OverdueInvoices, 0);
  EXPECT_EQ(c.OpenDunnings, 0);

  // Deactivating keeps the row, so Get still returns the customer and just the mark changes.
  repo.Deactivate(k);
  EXPECT_FALSE(repo.Get(k, BetriebFreigabe::Alle()).IsActive);
}

TEST(Kunden, DisplayName) {
  // The company name wins over the person, a person is shown as "last, first", a single name
  // stands without a comma, and the customer number is the last resort. The case with two empty
  // strings shows that empty counts as missing.
  struct {
    std::optional<std::string> firma, vor, nach;
    std::string want;
  } faelle[] = {
      {"ACME", "Ada", "Lovelace", "ACME"}, {std::nullopt, "Ada", "Lovelace", "Lovelace, Ada"},
      {std::nullopt, "Ada", std::nullopt, "Ada"}, {"", "", "Lovelace", "Lovelace"},
      {std::nullopt, std::nullopt, std::nullopt, "K00001"},
  };
  for (const auto& f : faelle) {
    Customer c;
    c.CustomerNumber = "K00001";
    c.CompanyName = f.firma;
    c.FirstName = f.vor;
    c.LastName = f.nach;
    EXPECT_EQ(c.DisplayName(), f.want);
  }
}

// The list: paging, filters, sort.
void liste(const db::DB& db) {
  CustomerRepository repo(db, nullptr);
  // An empty list still reports one page, so that page 1 is a valid position.
  auto leer = repo.List({});
  EXPECT_EQ(leer.Total, 0);
  EXPECT_EQ(leer.TotalPages, 1);
  EXPECT_EQ(leer.Page, 1);
  EXPECT_TRUE(leer.Customers.empty());

  int64_t b = neuerBetrieb(db, "Shop-Betrieb");
  // 31 rows are one more than a page of 30 holds, which makes the second page exactly one row
  // long. The last names run from a to z and start again at a for i = 26, so the first five
  // letters occur twice.
  for (int i = 0; i < 31; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "K%03d", i);
    db.exec("INSERT INTO `customers` (`customer_number`, `first_name`, `last_name`) VALUES (?, ?, ?)",
            {n, "Vor" + std::to_string(i % 2), "Name" + std::string(1, char('a' + i % 26))});
  }
  CustomerFilter f;
  // A page beyond the end is moved back to the last one: 5 becomes 2.
  f.Page = 5;
  auto r = repo.List(f);
  EXPECT_EQ(r.Total, 31);
  EXPECT_EQ(r.TotalPages, 2);
  EXPECT_EQ(r.Page, 2);
  EXPECT_EQ(r.Customers.size(), 1u);
  // A page below 1 is moved up to the first, which is full.
  f.Page = -3;
  EXPECT_EQ(repo.List(f).Page, 1);
  EXPECT_EQ(repo.List(f).Customers.size(), 30u);

  // F1 is the one customer given a type, a group, a shop link and a mandate below, so a filter
  // that works singles it out. F2 matches the same name search but is deactivated, which leaves 32
  // customers in the list.
  int64_t firma = neuerKunde(db, "F1", "Zeppelin AG");
  db.exec("UPDATE `customers` SET `type` = 'company', `customer_group_id` = 2, `email` = 'z@x.de' WHERE `id` = ?", {firma});
  int64_t weg = neuerKunde(db, "F2", "Zeppelin Alt");
  repo.Deactivate(weg);
  // The id is set by hand because the shop filter below passes it as the text "12".
  db.exec("INSERT INTO `shop_connections` (`id`, `betrieb_id`, `name`, `platform`, `base_url`) VALUES "
          "(12, ?, 'Laden', 'other', 'https://x')",
          {b});
  db.exec("INSERT INTO `shop_customer_mapping` (`shop_connection_id`, `customer_id`, `external_id`) VALUES "
          "(12, ?, 'SHOP-4711')",
          {firma});
  db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `mandate_reference`, `iban`, `account_holder`, "
          "`sign_date`, `status`) VALUES (?, 'R1', 'DE1', 'X', '2026-01-01', 'revoked')",
          {firma});

  // Returns the customer numbers in list order, from the requested page alone; that suffices for
  // filters expected to leave a single customer.
  auto nur = [&](CustomerFilter g) {
    std::vector<std::string> n;
    for (const auto& c : repo.List(g).Customers) n.push_back(c.CustomerNumber);
    return n;
  };
  CustomerFilter g;
  // The digits occur just in the external id of the shop link, so the search has to look there as
  // well.
  g.Search = "4711";
  EXPECT_EQ(nur(g), std::vector<std::string>{"F1"});
  g = {};
  g.Search = "zeppelin";
  EXPECT_EQ(nur(g), std::vector<std::string>{"F1"});  // deactivated ones never appear
  g = {};
  g.Shop = "12";
  EXPECT_EQ(nur(g), std::vector<std::string>{"F1"});
  // A text that is not wholly a number is dropped as a filter, so the full 32 come back. Reading
  // just its leading digit would look for connection 1 and find nobody.
  g.Shop = "1a2";
  EXPECT_EQ(repo.List(g).Total, 32);
  g = {};
  g.Sepa = "yes";
  EXPECT_EQ(repo.List(g).Total, 0);  // a revoked mandate does not count
  g.Sepa = "no";
  EXPECT_EQ(repo.List(g).Total, 32);
  g = {};
  g.Type = "company";
  EXPECT_EQ(nur(g), std::vector<std::string>{"F1"});
  // The type is compared with its exact spelling. An unknown one leaves the list unfiltered
  // instead of making it empty.
  g.Type = "Company";
  EXPECT_EQ(repo.List(g).Total, 32);
  g = {};
  g.GroupID = 2;
  EXPECT_EQ(nur(g), std::vector<std::string>{"F1"});
  g = {};
  // "no" asks for customers without a shop link: 32 less F1.
  g.Shop = "no";
  EXPECT_EQ(repo.List(g).Total, 31);

  // Name sort descending: equal names by first name ascending.
  g = {};
  g.Sort = "name";
  g.Dir = "DESC";
  // A company is sorted by its company name among the last names of persons, so Zeppelin AG stands
  // before Namez when descending.
  auto s = repo.List(g).Customers;
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0].CompanyName, "Zeppelin AG");
  EXPECT_EQ(s[1].LastName, "Namez");
  EXPECT_EQ(s[2].LastName, "Namey");
  // An unknown sort key falls back to the default order and takes the direction with it: despite
  // "desc" the list starts at Namea.
  g.Sort = "quatsch";
  g.Dir = "desc";
  s = repo.List(g).Customers;
  EXPECT_EQ(s[0].LastName, "Namea");
  EXPECT_EQ(s[0].FirstName, "Vor0");
  g.Sort = "number";
  g.Dir = "asc";
  EXPECT_EQ(repo.List(g).Customers[0].CustomerNumber, "F1");
}

// The default order and the name sort: a missing name (company and last name
// both NULL) first, then an empty one, a missing first name before a given
// one, and equal names with equal first names in the order they were made.
void reihenfolge(const db::DB& db) {
  CustomerRepository repo(db, nullptr);
  // The columns are number, company, last name, first name, with nullptr for NULL. The rows are
  // inserted in another order than the expected one, so insertion order cannot pass for sorting.
  // T1 and T2 hold the same name in different columns, and T3 has a last name that must not matter
  // beside its company name.
  const char* zeilen[][4] = {
      {"N1", nullptr, nullptr, "Bert"}, {"N2", nullptr, nullptr, nullptr}, {"T1", "Meier GmbH", nullptr, "Anna"},
      {"T2", nullptr, "Meier GmbH", "Anna"}, {"A1", "Abel", nullptr, nullptr}, {"E1", "", nullptr, nullptr},
      {"T0", "Meier GmbH", nullptr, nullptr}, {"T3", "Meier GmbH", "Zander", "Anna"},
  };
  for (const auto& z : zeilen) {
    db::Params p;
    // NULL and the empty string sort differently here, so nullptr has to reach the database as
    // Null. Building a std::string from it would be undefined behaviour.
    for (const char* v : z) p.push_back(v ? db::Value(std::string(v)) : db::Value(db::Null{}));
    db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `last_name`, `first_name`) VALUES (?, ?, ?, ?)", p);
  }
  // An inactive customer holds no place in the order.
  db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `is_active`) VALUES ('X1', 'Abel', 0)");
  // N2 and N1 have no name, and N2 lacks the first name too. E1 has an empty name, then comes
  // Abel. Among the four Meier GmbH, T0 has no first name and leads; T1, T2 and T3 are all Anna
  // and follow in the order they were inserted.
  const std::vector<std::string> erwartet = {"N2", "N1", "E1", "A1", "T0", "T1", "T2", "T3"};
  for (const char* sortierung : {"", "name"}) {
    CustomerFilter f;
    f.Sort = sortierung;
    std::vector<std::string> n;
    for (const auto& c : repo.List(f).Customers) n.push_back(c.CustomerNumber);
    EXPECT_EQ(n, erwartet) << "Sortierung »" << sortierung << "«";
  }
  // A company name changed later moves the customer (the sort key follows it).
  db.exec("UPDATE `customers` SET `company_name` = 'Aaron' WHERE `customer_number` = 'T3'");
  CustomerFilter f;
  // Index 3 is the first place after N2, N1 and E1. Aaron now takes it from Abel.
  EXPECT_EQ(repo.List(f).Customers.at(3).CustomerNumber, "T3");
}

// Statistics, with cancelled and written-off invoices out of the revenue and
// the time to payment taken from the payments.
void statistik(const db::DB& db) {
  int64_t b1 = neuerBetrieb(db, "Eins"), b2 = neuerBetrieb(db, "Zwei");
  CustomerRepository repo(db, nullptr);
  int64_t k = neuerKunde(db, "S1", "Stat GmbH");
  // With no documents the sums must read as 0 and the dates stay unset, instead of the NULL
  // aggregates causing an error.
  auto leer = repo.Statistics(k, BetriebFreigabe::Alle());
  EXPECT_EQ(leer.InvoiceCount, 0);
  EXPECT_EQ(leer.GrossTotal, 0);
  EXPECT_FALSE(leer.FirstInvoiceDate);
  EXPECT_TRUE(leer.RevenueByYear.empty());

  int64_t bezahlt = beleg(db, b1, k, "invoice", "paid", 119, "2026-03-01", true, 119);
  // The later change date is a trap: measured to it, the time to payment would be 121 days instead
  // of 14.
  db.exec("UPDATE `documents` SET `updated_at` = '2026-06-30 12:00:00' WHERE `id` = ?", {bezahlt});
  // Two part payments, 4 and 14 days after the invoice date; the later one decides.
  db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES "
          "(?, '2026-03-05', 50, 'bank'), (?, '2026-03-15', 69, 'bank')",
          {bezahlt, bezahlt});
  beleg(db, b1, k, "invoice", "partially_paid", 100, "2025-05-01", true, 40);
  // The one invoice of b2 and the one overdue invoice. Its id is kept so that its open amount can
  // be changed further down.
  const int64_t ueber = beleg(db, b2, k, "invoice", "overdue", 50, "2024-05-01", true, 10);
  // This and the next invoice add to InvoiceCount but bring no revenue. The written-off one is
  // also the earliest finalised invoice and thereby sets FirstInvoiceDate, while the older draft
  // of 2021 does not.
  beleg(db, b1, k, "invoice", "cancelled", 1000, "2023-05-01");
  beleg(db, b1, k, "invoice", "written_off", 500, "2022-05-01");
  beleg(db, b1, k, "invoice", "open", 77, "2021-05-01", false);  // draft: not finalised
  // Two invoices name this offer as their parent. It must still count as one converted offer, even
  // though the offer is unlocked and both invoices are drafts.
  int64_t a1 = beleg(db, b1, k, "offer", "open", 10, "2026-01-01", false);
  beleg(db, b1, k, "offer", "open", 20, "2026-01-01");
  beleg(db, b1, k, "offer", "open", 30, "2026-01-01");
  beleg(db, b1, k, "invoice", "draft", 5, "2026-01-02", false, 0, std::nullopt, a1);
  beleg(db, b1, k, "invoice", "draft", 5, "2026-01-03", false, 0, std::nullopt, a1);

  auto st = repo.Statistics(k, BetriebFreigabe::Alle());
  EXPECT_EQ(st.InvoiceCount, 5);
  EXPECT_DOUBLE_EQ(st.GrossTotal, 269);  // 119 + 100 + 50: no cancelled, no written-off
  EXPECT_DOUBLE_EQ(st.PaidTotal, 169);   // 119 + 40 + 10: what came in, part payments too
  EXPECT_DOUBLE_EQ(st.OpenTotal, 100);   // 60 + 40
  EXPECT_DOUBLE_EQ(st.OverdueTotal, 40);
  EXPECT_EQ(st.FirstInvoiceDate, "2022-05-01");
  EXPECT_EQ(st.LastInvoiceDate, "2026-03-01");
  // 269 divided by the three invoices with revenue; dividing by InvoiceCount would give 53.80.
  EXPECT_DOUBLE_EQ(st.AvgInvoice, 89.67);
  EXPECT_DOUBLE_EQ(st.AvgDaysToPay, 14);  // 1 March to the last payment on 15 March
  EXPECT_EQ(st.OfferCount, 3);
  EXPECT_DOUBLE_EQ(st.OfferTotal, 60);
  EXPECT_EQ(st.OfferConverted, 1);
  EXPECT_DOUBLE_EQ(st.OfferConversionRate, 33.33);
  // 2026, 2025 and 2024. The years 2023 and 2022 hold just the cancelled and the written-off
  // invoice and are absent.
  ASSERT_EQ(st.RevenueByYear.size(), 3u);
  EXPECT_EQ(st.RevenueByYear[0].Year, 2026);
  EXPECT_DOUBLE_EQ(st.RevenueByYear[0].Total, 119);
  EXPECT_EQ(st.RevenueByYear[2].Year, 2024);

  // A contract of 29,750.00 billed by a down payment of 5,950.00 and its
  // final invoice, 2,380.00 paid beside the down payment: one contract's
  // revenue, and what came in for it.
  {
    const int64_t k2 = neuerKunde(db, "S2", "Vertrag GmbH");
    // The billed down payment raises InvoiceCount to 2 and touches no sum. Its 5,950 is part of
    // the 8,330 received on the final invoice, which leaves 29,750 - 8,330 = 21,420 open.
    beleg(db, b1, k2, "invoice", "billed", 5950, "2026-02-01", true, 5950);
    beleg(db, b1, k2, "invoice", "partially_paid", 29750, "2026-04-01", true, 8330);
    const auto vertrag = repo.Statistics(k2, BetriebFreigabe::Alle());
    EXPECT_EQ(vertrag.InvoiceCount, 2);
    EXPECT_DOUBLE_EQ(vertrag.GrossTotal, 29750);
    EXPECT_DOUBLE_EQ(vertrag.PaidTotal, 8330);
    EXPECT_DOUBLE_EQ(vertrag.OpenTotal, 21420);
    ASSERT_EQ(vertrag.RevenueByYear.size(), 1u);
    EXPECT_DOUBLE_EQ(vertrag.RevenueByYear[0].Total, 29750);
  }
  // Without b2 its overdue invoice of 50 falls away: 4 invoices remain, 269 - 50 = 219, and
  // nothing is overdue.
  auto nurEins = repo.Statistics(k, BetriebFreigabe::Nur({b1}));
  EXPECT_EQ(nurEins.InvoiceCount, 4);
  EXPECT_DOUBLE_EQ(nurEins.GrossTotal, 219);
  EXPECT_DOUBLE_EQ(nurEins.OverdueTotal, 0);
  // The ledger keeps 15 open on the overdue invoice (a credit note of 25
  // made of it): the open figures are the kept one, not total less paid.
  db.exec("UPDATE `documents` SET `open_amount` = 15 WHERE `id` = ?", {ueber});
  auto kept = repo.Statistics(k, BetriebFreigabe::Alle());
  // 60 from the partially paid invoice plus the kept 15.
  EXPECT_DOUBLE_EQ(kept.OpenTotal, 75);
  EXPECT_DOUBLE_EQ(kept.OverdueTotal, 15);

  // Items: 25 names, plus unbilled project hours.
  for (int i = 0; i < 25; ++i)
    db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `line_net`) VALUES (?, ?, 1, ?)",
            {bezahlt, "Artikel " + std::to_string(i), 10.0 * (i + 1)});
  db.exec("INSERT INTO `erp_projects` (`id`, `project_number`, `name`, `customer_id`, `betrieb_id`) VALUES "
          "(7, 'P1', 'Bau', ?, ?)",
          {k, b1});
  // The hours belong to an entry worth 650 and one worth 0. Neither names `billable` or
  // `is_travel`, so the expectation below relies on the defaults of the table. At 650 the summed
  // hours rank above the dearest article, number 24 with 250.
  db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, `amount`) "
          "VALUES (7, 'time', '2026-01-01', 'Arbeit', 10, 650), (7, 'time', '2026-01-01', 'Null', 3, 0)");
  // One running and one cancelled subscription, of which the first alone may count.
  db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, `start_date`, "
          "`end_date`, `status`) VALUES (?, 'A1', ?, 1, '2026-01-01', '2026-12-31', 'aktiv'), "
          "(?, 'A2', ?, 1, '2026-01-01', '2026-12-31', 'gekuendigt')",
          {b1, k, b2, k});
  st = repo.Statistics(k, BetriebFreigabe::Alle());
  // 25 articles and one row of hours are cut to the five with the highest net amount.
  ASSERT_EQ(st.TopProducts.size(), 5u);
  EXPECT_EQ(st.TopProducts[0].Name, "Stunden (Projekte, noch nicht abgerechnet)");
  EXPECT_DOUBLE_EQ(st.TopProducts[0].Qty, 13);  // the hours of the entry without amount count too
  EXPECT_EQ(st.TopProducts[1].Name, "Artikel 24");
  EXPECT_EQ(st.ActiveSubscriptions, 1);
}

void gruppen(const db::DB& db) {
  CustomerGroupRepository g(db);
  // The fresh database brings three groups, and the list sorts them by name.
  auto l = g.List();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].Name, "Endkunden");
  EXPECT_TRUE(l[0].IsDefault);
  EXPECT_EQ(l[1].Name, "Geschäftskunden");
  EXPECT_EQ(l[2].Name, "Wiederverkäufer");
  // Saving with id 0 creates a group, and an empty name is refused.
  EXPECT_THROW(g.Save(0, "", "", 0, "gross"), Error);
  // a mode of no list is refused, none given is gross
  EXPECT_THROW(g.Save(0, "Brutto", "", 5, "brutto"), schema::WertFehler);
  // A name of blanks is accepted and stored untrimmed, which puts it ahead of the letters at index
  // 0. An empty description comes back as unset.
  g.Save(0, "  ", "", 5, "");
  l = g.List();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].Name, "  ");
  EXPECT_EQ(l[0].TaxMode, "gross");
  EXPECT_FALSE(l[0].Description);
  // A given id changes the existing group instead of adding one.
  g.Save(l[0].ID, "Neu", "Beschreibung", 2.5, "net");
  auto neu = g.Get(l[0].ID);
  EXPECT_EQ(neu.Description, "Beschreibung");
  EXPECT_EQ(neu.TaxMode, "net");
  EXPECT_THROW(g.Get(9999), db::NoRows);
  int64_t k1 = neuerKunde(db, "G1", "X"), k2 = neuerKunde(db, "G2", "Y");
  db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` IN (?, ?)", {neu.ID, k1, k2});
  // The deactivated customer still belongs to the group, so the count stays at 2.
  CustomerRepository(db, nullptr).Deactivate(k2);
  for (const auto& x : g.List())
    if (x.ID == neu.ID) EXPECT_EQ(x.CustomerCount, 2);
  // Without counts: the same groups in the same order, no count.
  auto mit = g.List(), ohne = g.List(false);
  ASSERT_EQ(ohne.size(), mit.size());
  for (size_t i = 0; i < ohne.size(); ++i) {
    EXPECT_EQ(ohne[i].ID, mit[i].ID);
    EXPECT_EQ(ohne[i].Name, mit[i].Name);
    EXPECT_EQ(ohne[i].CustomerCount, 0);
  }
  // A group that cannot be deleted keeps its customers.
  if (db.isMariaDB())
    db.exec("CREATE TRIGGER `kh_test_gruppe_bleibt` BEFORE DELETE ON `customer_groups` FOR EACH ROW "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'bleibt'");
  else
    db.exec("CREATE TRIGGER `kh_test_gruppe_bleibt` BEFORE DELETE ON `customer_groups` BEGIN "
            "SELECT RAISE(ABORT, 'bleibt'); END");
  // The trigger makes the deletion of the group fail. Customers already released from it must be
  // given back, so Delete has to release and delete as one unit; otherwise the count below would
  // be 0.
  EXPECT_THROW(g.Delete(neu.ID), Error);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customers` WHERE `customer_group_id` = ?", {neu.ID}).get<int64_t>(0), 2);
  // The trigger must go before the second attempt, which is expected to succeed.
  db.exec("DROP TRIGGER `kh_test_gruppe_bleibt`");
  g.Delete(neu.ID);
  // After a successful deletion the customers remain and have no group.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customers` WHERE `customer_group_id` IS NULL AND `id` IN (?, ?)", {k1, k2})
                .get<int64_t>(0),
            2);
}

// Several customers read together: each with its own first delivery
// address (the default, else the oldest), its QR mark and its figures, as
// Get reads it alone; unknown ids left out.
void vieleLesen(const db::DB& db) {
  CustomerRepository repo(db, nullptr);
  const int64_t a = neuerKunde(db, "M-1", "Alpha"), b = neuerKunde(db, "M-2", "Beta"), c = neuerKunde(db, "M-3", "Gamma");
  // The three customers cover the choice of the delivery address. Alpha has a newer default beside
  // an older plain one, and the default wins. Beta has two plain ones, and the older wins. Gamma
  // has none.
  adresse(db, a, "billing", 1, "Rechnungsweg");
  adresse(db, a, "shipping", 0, "Erster Lieferweg");
  const int64_t standard = adresse(db, a, "shipping", 1, "Standardweg");
  const int64_t aelteste = adresse(db, b, "shipping", 0, "Alter Weg");
  adresse(db, b, "shipping", 0, "Neuer Weg");
  repo.SetzeEpcQrDeaktiviert(b, true);
  const int64_t betrieb = neuerBetrieb(db, "MB");
  beleg(db, betrieb, c, "invoice", "open", 10, "2020-01-01", true, 0, std::string("2020-01-15"));
  const auto alle = repo.GetMany({c, 99999, a, b}, BetriebFreigabe::Alle());
  ASSERT_EQ(alle.size(), 3u);
  // The results are looked up by id, so this test does not depend on the order GetMany returns
  // them in.
  std::map<int64_t, Customer> je;
  for (const auto& k : alle) je[k.ID] = k;
  ASSERT_TRUE(je.count(a) && je.count(b) && je.count(c));
  EXPECT_EQ(je[a].ShippingAddress->ID, standard);
  EXPECT_EQ(je[b].ShippingAddress->ID, aelteste);
  EXPECT_FALSE(je[c].ShippingAddress);
  EXPECT_FALSE(je[a].EpcQrDisabled);
  EXPECT_TRUE(je[b].EpcQrDisabled);
  EXPECT_EQ(je[c].OverdueInvoices, 1);
  EXPECT_EQ(je[a].OverdueInvoices, 0);
  // Reading one by one and reading together must agree field by field.
  for (int64_t id : {a, b, c}) {
    const Customer g = repo.Get(id, BetriebFreigabe::Alle());
    EXPECT_EQ(g.CompanyName, je[id].CompanyName);
    EXPECT_EQ(g.ShippingAddress.has_value(), je[id].ShippingAddress.has_value());
    if (g.ShippingAddress) EXPECT_EQ(g.ShippingAddress->Street, je[id].ShippingAddress->Street);
    EXPECT_EQ(g.EpcQrDisabled, je[id].EpcQrDisabled);
    EXPECT_EQ(g.AddressID, je[id].AddressID);
  }
  // Without the counts: the same customer, every count 0.
  const auto ohne = repo.GetManyOhneZaehler({c, 99999, a, b}, BetriebFreigabe::Alle());
  ASSERT_EQ(ohne.size(), 3u);
  // Gamma has one overdue invoice in the counted read, so a sum of 0 shows that the counters were
  // left out and not merely empty.
  for (const Customer& o : ohne) {
    const Customer& mit = je[o.ID];
    EXPECT_EQ(o.CustomerNumber, mit.CustomerNumber);
    EXPECT_EQ(o.CompanyName, mit.CompanyName);
    EXPECT_EQ(o.AddressID, mit.AddressID);
    EXPECT_EQ(o.EpcQrDisabled, mit.EpcQrDisabled);
    EXPECT_EQ(o.ShippingAddress.has_value(), mit.ShippingAddress.has_value());
    if (o.ShippingAddress) EXPECT_EQ(o.ShippingAddress->ID, mit.ShippingAddress->ID);
    EXPECT_EQ(o.OverdueInvoices + o.ActiveMandates + o.ShopLinks + o.OpenDunnings, 0);
  }
  // The list of allowed businesses does not hide the customer, even when it is empty.
  EXPECT_EQ(repo.GetOhneZaehler(c, BetriebFreigabe::Nur({})).CustomerNumber, "M-3");
  // Kept between reads while no customer, address or group changed (on
  // MariaDB, whose marks follow the kinds; SQLite's here moves with every
  // use of its one connection); a change of either shows at the next read.
  const auto gelesen = [&](int64_t id) {
    std::vector<std::string> sql;
    db::AnweisungenBeobachten z([&](std::string_view q, const db::Params&) { sql.emplace_back(q); });
    Customer k = repo.GetOhneZaehler(id, BetriebFreigabe::Alle());
    const auto zeilen = std::count_if(sql.begin(), sql.end(), [](const std::string& q) {
      return q.find("FROM `customers` c") != std::string::npos || q.find("FROM `customer_addresses` WHERE") != std::string::npos;
    });
    return std::make_pair(k, zeilen);
  };
  // This first read fills what is kept; its result is not needed.
  gelesen(a);
  if (db.isMariaDB()) EXPECT_EQ(gelesen(a).second, 0) << "read again while nothing changed";
  db.exec("UPDATE `customers` SET `company_name` = 'Alpha neu' WHERE `id` = ?", {a});
  auto [neu, zeilen] = gelesen(a);
  EXPECT_EQ(neu.CompanyName, "Alpha neu");
  // One statement for the customer and one for the addresses: a changed customer makes both be
  // read again.
  EXPECT_EQ(zeilen, 2);
  db.exec("UPDATE `customer_addresses` SET `street` = 'Neuer Standardweg' WHERE `id` = ?", {standard});
  EXPECT_EQ(gelesen(a).first.ShippingAddress->Street, "Neuer Standardweg");
  // An empty list of ids gives an empty result, not every customer.
  EXPECT_TRUE(repo.GetMany({}, BetriebFreigabe::Alle()).empty());
  EXPECT_THROW(repo.Get(99999, BetriebFreigabe::Alle()), db::NoRows);
  EXPECT_THROW(repo.GetOhneZaehler(99999, BetriebFreigabe::Alle()), db::NoRows);
}
// The scenario runs once per engine, in separate tests with a fresh database each.
TEST(Kunden, VieleZusammenLesenSQLite) {
  testbasis::Frisch f;
  vieleLesen(f.db);
}
TEST(Kunden, VieleZusammenLesenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  vieleLesen(m.db);
}

// Sorted by city, which many customers share, the pages give every customer
// once and in one order, the same on both engines: rows of equal city
// follow their id. The cities lie across the page borders.
std::vector<std::string> seitenNachOrt(const db::DB& db) {
  // The 65 customers fall on three cities: 22 in Aachen, 21 in Bonn, 22 in Celle. With 30 rows a
  // page, the first border lies inside Bonn and the second inside Celle, where the city alone does
  // not settle the order.
  const char* orte[] = {"Celle", "Aachen", "Bonn"};
  for (int i = 0; i < 65; ++i) {
    const int64_t k = neuerKunde(db, "O-" + std::to_string(100 + i), "Ort " + std::to_string(i % 4));
    adresse(db, k, "billing", 1, "Weg", orte[i % 3]);
  }
  CustomerRepository repo(db, nullptr);
  CustomerFilter f;
  f.Sort = "city";
  std::vector<std::string> reihe;
  // The loop counts in the filter's own field, so the filter is ready for the next List call:
  // pages of 30, 30 and 5 rows.
  for (f.Page = 1; f.Page <= 3; ++f.Page)
    for (const auto& c : repo.List(f).Customers) reihe.push_back(c.CustomerNumber);
  // The total alone would not reveal one customer missing and another listed twice; the set of
  // numbers does.
  EXPECT_EQ(reihe.size(), 65u);
  EXPECT_EQ(std::set<std::string>(reihe.begin(), reihe.end()).size(), reihe.size()) << "a row came twice";
  return reihe;
}
TEST(Kunden, SeitenNachOrtAufBeidenMotorenGleich) {
  testbasis::Frisch f;
  const auto lite = seitenNachOrt(f.db);
  // i = 1 is the first customer given Aachen, which makes O-101; the city returns every third row,
  // hence O-104 next.
  ASSERT_EQ(lite.front(), "O-101");  // Aachen first, then by id
  EXPECT_EQ(lite[1], "O-104");
  // Stands after the SQLite half so that those checks run before a server is asked for. The order
  // seen on SQLite is then the expected value for MariaDB.
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  EXPECT_EQ(seitenNachOrt(m.db), lite);
}

TEST(Kunden, LesenSQLite) {
  testbasis::Frisch f;
  lesen(f.db);
}
TEST(Kunden, ListeSQLite) {
  testbasis::Frisch f;
  liste(f.db);
}
// The list's count is kept between pages; a commit of another connection
// (another process) makes it read again.
TEST(Kunden, ListeZaehltNachSchreibenEinerAnderenVerbindung) {
  testbasis::Frisch f;
  CustomerRepository repo(f.db, nullptr);
  neuerKunde(f.db, "A1", "Erste AG");
  EXPECT_EQ(repo.List({}).Total, 1);
  // Asked again with nothing changed, the count must stay the same, whether kept or read.
  EXPECT_EQ(repo.List({}).Total, 1);
  // A second connection to the same database file, so its writes do not pass through the
  // repository's own connection.
  db::DB andere = db::OpenSQLiteScratch(f.dir.file("b.db"));
  neuerKunde(andere, "A2", "Zweite AG");
  EXPECT_EQ(repo.List({}).Total, 2);
  // Deactivating from outside has to be noticed just like a new row.
  andere.exec("UPDATE `customers` SET `is_active` = 0 WHERE `customer_number` = 'A1'");
  EXPECT_EQ(repo.List({}).Total, 1);
}
TEST(Kunden, ReihenfolgeSQLite) {
  testbasis::Frisch f;
  reihenfolge(f.db);
}
TEST(Kunden, StatistikSQLite) {
  testbasis::Frisch f;
  statistik(f.db);
}
TEST(Kunden, GruppenSQLite) {
  testbasis::Frisch f;
  gruppen(f.db);
}
// On MariaDB the list's count and its page of ids follow the customers
// alone: a document written meanwhile leaves them kept, while the counts of
// the page's customers are read afresh and show it.
TEST(Kunden, ListeBehaeltKundenWaehrendBelegeGeschriebenWerdenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  CustomerRepository repo(m.db, nullptr);
  const int64_t b = neuerBetrieb(m.db, "Liste");
  const int64_t k = neuerKunde(m.db, "L-1", "Liste AG");
  neuerKunde(m.db, "L-2", "Zweite AG");
  // Reads the list under an observer and returns the result with four statement counts: the total,
  // the page of ids, the customer rows and the counters. They are found by fragments of SQL, which
  // must follow the wording of the repository, since a fragment that matches nothing counts 0 as
  // well.
  auto lesen = [&] {
    std::vector<std::string> sql;
    db::AnweisungenBeobachten z([&](std::string_view q, const db::Params&) { sql.emplace_back(q); });
    CustomerFilter f;
    f.ErlaubteBetriebe = BetriebFreigabe::Alle();
    auto r = repo.List(f);
    const auto anzahl = [&](const char* teil) {
      return std::count_if(sql.begin(), sql.end(), [&](const std::string& q) { return q.find(teil) != std::string::npos; });
    };
    return std::make_tuple(r, anzahl("SELECT COUNT(*) FROM `customers` c"), anzahl("SELECT c.`id` FROM `customers` c"),
                           anzahl("FROM `customers` c LEFT JOIN"), anzahl("JOIN `customer_sepa_mandates` m"));
  };
  // The first read fills what is kept. Without it the zeros below could not hold.
  lesen();
  // Writes a document and no customer; being due yesterday, it changes the overdue counter of L-1.
  beleg(m.db, b, k, "invoice", "open", 100, "2026-01-01", true, 0, gestern());
  const auto [r, zaehlen, seite, kunden, zaehler] = lesen();
  EXPECT_EQ(zaehlen, 0);
  EXPECT_EQ(seite, 0);
  EXPECT_EQ(kunden, 0);
  EXPECT_EQ(zaehler, 1) << "the counts are read on every page";
  ASSERT_EQ(r.Total, 2);
  ASSERT_EQ(r.Customers.size(), 2u);
  EXPECT_EQ(r.Customers.front().CustomerNumber, "L-1");
  // The kept customer row appears with its fresh counter, which is the purpose of reading the two
  // apart.
  EXPECT_EQ(r.Customers.front().OverdueInvoices, 1);
  EXPECT_EQ(r.Customers.back().OverdueInvoices, 0);
  // A new customer shows at once.
  neuerKunde(m.db, "L-3", "Dritte AG");
  EXPECT_EQ(std::get<0>(lesen()).Total, 3);
}

// The blocks give each scenario a fresh MariaFrisch, because their totals assume a database
// without foreign rows.
TEST(Kunden, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  {
    testbasis::MariaFrisch m(srv);
    lesen(m.db);
  }
  {
    testbasis::MariaFrisch m(srv);
    liste(m.db);
  }
  {
    testbasis::MariaFrisch m(srv);
    reihenfolge(m.db);
  }
  {
    // A page by name, either way, is read from an index, not sorted.
    testbasis::MariaFrisch m(srv);
    // Enough rows that reading through the index and sorting differ for the planner. One
    // transaction spares a commit for each insert.
    m.db.transaction([](db::Tx& tx) {
      for (int i = 0; i < 3000; ++i)
        tx.exec("INSERT INTO `customers` (`customer_number`, `last_name`, `first_name`) VALUES (?, ?, ?)",
                {"P" + std::to_string(i), "Name" + std::to_string(i % 97), "Vor" + std::to_string(i % 13)});
    });
    // Brings the table statistics up to date, so that the plan is chosen for the rows just loaded.
    m.db.exec("ANALYZE TABLE `customers`");
    for (const char* richtung : {"ASC", "DESC"}) {
      // The statement is written out because EXPLAIN needs its text. First name and id stay
      // ascending in both directions, and OFFSET 60 asks for the third page.
      const std::string sql = std::string("EXPLAIN SELECT c.`id` FROM `customers` c WHERE c.`is_active` = 1 ORDER BY "
                                          "c.`sort_name` ") + richtung + ", c.`first_name` ASC, c.`id` LIMIT 30 OFFSET 60";
      db::Row plan = m.db.queryRow(sql);
      // MariaDB names a separate sorting step "filesort" in the Extra column; its absence and the
      // index name in `key` together show that the order comes from the index.
      EXPECT_EQ(plan.get<std::string>("Extra").find("filesort"), std::string::npos) << richtung << ": " << plan.get<std::string>("Extra");
      EXPECT_NE(plan.get<std::string>("key").find("idx_customers_sortname"), std::string::npos) << richtung;
    }
    CustomerRepository repo(m.db, nullptr);
    CustomerFilter f;
    f.Sort = "name";
    f.Dir = "desc";
    auto erste = repo.List(f).Customers;
    ASSERT_EQ(erste.size(), 30u);
    // Names compare as text, and Name96 is the greatest of the 97. Its customers run through the
    // first names, which stay ascending within the equal name, so Vor0 leads.
    EXPECT_EQ(erste[0].LastName, "Name96");
    EXPECT_EQ(erste[0].FirstName, "Vor0");
    EXPECT_LE(erste[0].FirstName, erste[1].FirstName);
  }
  {
    testbasis::MariaFrisch m(srv);
    statistik(m.db);
  }
  {
    testbasis::MariaFrisch m(srv);
    gruppen(m.db);
  }
}

}  // namespace
