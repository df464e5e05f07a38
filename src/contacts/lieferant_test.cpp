/*
 * Runs the supplier queries of the repository once per database dialect, and checks the date
 * helper on its own. A test first stores contacts, businesses, invoices or goods receipts through
 * the fixture helpers, then reads them back through the repository, passing a business filter
 * where the query takes one. The list queries answer with a pair of rows and paging state, and the
 * two halves have to agree with each other. Expected amounts are mostly written as sums of the
 * single contributions, so a mismatch can be traced to the invoice behind it.
 */
#include "contacts/lieferant.h"

#include <gtest/gtest.h>

#include "contacts/fixture_test.h"

using namespace kh;
using namespace kh::contacts;
using namespace kh::contacts::testing;

// The cut is by length and not by parsing: "2026-3" has only six bytes and comes back whole. A
// blob is read like a text, while null and the integer 20260101 give an empty string, although the
// digits of the latter look like a date.
TEST(Lieferant, NormalizeDate) {
  EXPECT_EQ(normalizeDate(db::Value("2026-03-04 10:11:12")), "2026-03-04");
  EXPECT_EQ(normalizeDate(db::Value("2026-3")), "2026-3");
  EXPECT_EQ(normalizeDate(db::Value(db::Blob{'2', '0', '2', '6', '-', '0', '1', '-', '0', '2', ' ', '1'})),
            "2026-01-02");
  EXPECT_EQ(normalizeDate(db::Value()), "");
  EXPECT_EQ(normalizeDate(db::Value(int64_t(20260101))), "");
}

namespace {
// Adds nothing to the base fixture; the own type gives these tests a suite name of their own,
// which the instantiation below needs.
class Lieferansicht : public DialektTest {};
}  // namespace

// The string reaches the fixture as the test parameter, so each TEST_P of this suite runs twice,
// and an expectation has to hold in both dialects.
INSTANTIATE_TEST_SUITE_P(Dialekte, Lieferansicht, ::testing::Values("sqlite", "mariadb"));

// A contact without records is not an error: lists are empty and sums are zero, yet TotalPages
// stays 1, so a pager has a page to show.
TEST_P(Lieferansicht, EmptySupplier) {
  int64_t k = firma(*repo, "Neu");
  auto [liste, pg] = repo->ContactIncomingInvoices(k, 1, 20, betriebe::BetriebFreigabe::Alle());
  EXPECT_TRUE(liste.empty());
  EXPECT_EQ(pg.Total, 0);
  EXPECT_EQ(pg.TotalPages, 1);
  auto st = repo->ContactPurchaseStatistics(k, betriebe::BetriebFreigabe::Alle());
  EXPECT_EQ(st.TotalGross, 0);
  EXPECT_EQ(st.BookedGross, 0);
  EXPECT_EQ(st.OpenGross, 0);
  EXPECT_EQ(st.InvoiceCount, 0);
  EXPECT_TRUE(st.ByYear.empty());
  EXPECT_TRUE(repo->ContactSuppliedArticles(k, 1, 20, betriebe::BetriebFreigabe::Alle()).first.empty());
  EXPECT_EQ(repo->ContactSupplierLinks(k, 1, 20).second.TotalPages, 1);
}

TEST_P(Lieferansicht, InvoicesArePagedNewestFirst) {
  int64_t b = betrieb(db, "Nord");
  int64_t k = firma(*repo, "Papier AG");
  int64_t fremd = firma(*repo, "Fremd");
  // 41 invoices are two full pages of 20 and one row more. The day is at most 28 and therefore
  // exists in every month; i = 12 gives 2025-01-13. Insertion order differs from date order, so
  // the sorting is really put to work.
  for (int i = 1; i <= 41; ++i) {
    // Ten characters of year-month-day plus the terminating zero; a smaller buffer would make
    // snprintf cut the date.
    char datum[11];
    std::snprintf(datum, sizeof datum, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
    rechnung(db, {b, k, "R" + std::to_string(i), datum, 10.0 * i});
  }
  // Belongs to another contact; if it leaked in, the total below would be 42.
  rechnung(db, {b, fremd, "F1"});
  auto [p1, pg1] = repo->ContactIncomingInvoices(k, 1, 20, betriebe::BetriebFreigabe::Alle());
  EXPECT_EQ(pg1.Total, 41);
  EXPECT_EQ(pg1.TotalPages, 3);
  ASSERT_EQ(p1.size(), 20u);
  // Comparing the dates as text is enough, because year-month-day with fixed width sorts like the
  // calendar.
  for (size_t i = 1; i < p1.size(); ++i) {
    EXPECT_GE(p1[i - 1].InvoiceDate, p1[i].InvoiceDate);
    if (p1[i - 1].InvoiceDate == p1[i].InvoiceDate) EXPECT_GT(p1[i - 1].ID, p1[i].ID);
  }
  EXPECT_EQ(p1[0].InvoiceDate.size(), 10u);
  // The helper call gave neither status nor currency nor due date, so these are the values of an
  // invoice stored without them.
  EXPECT_EQ(p1[0].Status, "new");
  EXPECT_EQ(p1[0].Currency, "EUR");
  EXPECT_FALSE(p1[0].DueDate);
  auto [p3, pg3] = repo->ContactIncomingInvoices(k, 3, 20, betriebe::BetriebFreigabe::Alle());
  EXPECT_EQ(p3.size(), 1u);
  // A page past the end is answered as asked, with no rows and the true total. Repository::List
  // differs here: it falls back to its last page.
  auto [p4, pg4] = repo->ContactIncomingInvoices(k, 4, 20, betriebe::BetriebFreigabe::Alle());
  EXPECT_TRUE(p4.empty());
  EXPECT_EQ(pg4.Page, 4);
  EXPECT_EQ(pg4.Total, 41);
}

// The five invoices cover one case each. USD-1 is converted, 110 / 1.1 = 100. USD-2 has no rate
// and counts with its face value of 110. TEIL has 60 of 100 paid and leaves 40 open. UEBER has no
// currency, counts as euro, and is paid beyond its amount. NEIN is rejected and stays out of the
// figures.
TEST_P(Lieferansicht, PurchaseFiguresInEuro) {
  int64_t b = betrieb(db, "Nord");
  int64_t k = firma(*repo, "Import Inc");
  rechnung(db, {b, k, "USD-1", "2026-02-01", 110, "booked", "USD", 1.1});
  rechnung(db, {b, k, "USD-2", "2026-03-01", 110, "new", "USD", std::nullopt});
  rechnung(db, {b, k, "TEIL", "2025-05-05", 100, "paid", "EUR", std::nullopt, 60});
  rechnung(db, {b, k, "UEBER", "2025-06-06", 50, "cancelled", "", std::nullopt, 80});
  int64_t abgelehnt = rechnung(db, {b, k, "NEIN", "2024-01-01", 999, "rejected"});

  auto st = repo->ContactPurchaseStatistics(k, betriebe::BetriebFreigabe::Alle());
  EXPECT_DOUBLE_EQ(st.TotalGross, 100 + 110 + 100 + 50);
  // USD-1 is booked and TEIL is paid; both states count as booked, "new" and "cancelled" do not.
  EXPECT_DOUBLE_EQ(st.BookedGross, 100 + 100);
  // UEBER adds nothing here: 50 - 80 would be negative and must not reduce what is open on the
  // others.
  EXPECT_DOUBLE_EQ(st.OpenGross, 100 + 110 + 40);
  EXPECT_EQ(st.InvoiceCount, 4);
  EXPECT_EQ(st.UnconvertibleCount, 0);
  // Two years and not three, since the only invoice of 2024 is the rejected one.
  ASSERT_EQ(st.ByYear.size(), 2u);
  EXPECT_EQ(st.ByYear[0].Year, "2026");
  EXPECT_DOUBLE_EQ(st.ByYear[0].Sum, 210);
  EXPECT_EQ(st.ByYear[1].Year, "2025");
  EXPECT_DOUBLE_EQ(st.ByYear[1].Sum, 150);

  // The rejected invoice is still listed.
  auto [liste, pg] = repo->ContactIncomingInvoices(k, 1, 20, betriebe::BetriebFreigabe::Alle());
  EXPECT_EQ(pg.Total, 5);
  bool gefunden = false;
  for (const auto& r : liste)
    if (r.ID == abgelehnt) {
      gefunden = true;
      EXPECT_EQ(r.Status, "rejected");
      EXPECT_DOUBLE_EQ(r.TotalGross, 999);
    }
  EXPECT_TRUE(gefunden);
}

TEST_P(Lieferansicht, BusinessFilterLimitsInvoicesAndReceipts) {
  int64_t nord = betrieb(db, "Nord"), sued = betrieb(db, "Sued");
  int64_t k = firma(*repo, "Gemeinsam");
  rechnung(db, {nord, k, "N1", "2026-01-10", 100, "booked"});
  rechnung(db, {sued, k, "S1", "2026-01-11", 700, "booked"});
  // Allows one business only; the invoice of 700 from the other one must vanish from list, total
  // and statistics alike.
  const BetriebFilter nurNord = betriebe::BetriebFreigabe::Nur({nord});

  auto [liste, pg] = repo->ContactIncomingInvoices(k, 1, 20, nurNord);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].InvoiceNumber, "N1");
  EXPECT_EQ(pg.Total, 1);
  auto st = repo->ContactPurchaseStatistics(k, nurNord);
  EXPECT_DOUBLE_EQ(st.TotalGross, 100);
  EXPECT_EQ(st.InvoiceCount, 1);
  EXPECT_DOUBLE_EQ(repo->ContactPurchaseStatistics(k, betriebe::BetriebFreigabe::Alle()).TotalGross, 800);
  // An empty set of businesses means that nothing is visible; it must not be taken for "no
  // filter".
  EXPECT_EQ(repo->ContactIncomingInvoices(k, 1, 20, betriebe::BetriebFreigabe::Nur({})).second.Total, 0);
  EXPECT_EQ(repo->ContactPurchaseStatistics(k, betriebe::BetriebFreigabe::Nur({})).InvoiceCount, 0);

  // A warehouse without a business is open to every filter, so its receipt stays visible to a
  // caller limited to "Nord", while the one of "Sued" is hidden.
  int64_t zentral = lager(db, "ZENTRAL", std::nullopt);
  int64_t lagerSued = lager(db, "SUED", sued);
  int64_t a = variante(db, "A", "Zentralware");
  int64_t s = variante(db, "S", "Suedware");
  wareneingang(db, a, k, 1, 1, "2026-01-01", zentral);
  wareneingang(db, s, k, 1, 1, "2026-01-02", lagerSued);
  auto [alle, pgAlle] = repo->ContactSuppliedArticles(k, 1, 20, betriebe::BetriebFreigabe::Alle());
  EXPECT_EQ(alle.size(), 2u);
  EXPECT_EQ(pgAlle.Total, 2);
  auto [erlaubt, pgErlaubt] = repo->ContactSuppliedArticles(k, 1, 20, nurNord);
  ASSERT_EQ(erlaubt.size(), 1u);
  EXPECT_EQ(erlaubt[0].ProductName, "Zentralware");
  EXPECT_EQ(pgErlaubt.Total, 1);
}

TEST_P(Lieferansicht, SuppliedArticlesAndSupplierLinks) {
  int64_t k = firma(*repo, "Grosshandel");
  int64_t anderer = firma(*repo, "Anderer");
  int64_t lagerID = lager(db, "L1", std::nullopt);
  int64_t produkt = 0;
  int64_t v = variante(db, "SCHR-1", "Schraube", &produkt);
  int64_t w = variante(db, "MUT-1", "Mutter");
  wareneingang(db, v, k, 10, 0.10, "2026-01-05", lagerID);
  wareneingang(db, v, k, 5, 0.12, "2026-02-01", lagerID);
  wareneingang(db, v, k, 2.5, 0.11, "2026-02-01", lagerID);  // same latest date, higher id: its cost counts
  // A later date, a larger quantity and another cost, but from a different supplier: it would
  // distort quantity, date and cost at once if the contact were not part of the condition.
  wareneingang(db, v, anderer, 100, 9.99, "2026-03-01", lagerID);
  wareneingang(db, w, k, 1, 0.5, "2025-12-01", lagerID);

  auto [liste, pg] = repo->ContactSuppliedArticles(k, 1, 20, betriebe::BetriebFreigabe::Alle());
  EXPECT_EQ(pg.Total, 2);
  ASSERT_EQ(liste.size(), 2u);
  // By name "Mutter" would precede "Schraube", so the list is not alphabetical.
  EXPECT_EQ(liste[0].ProductID, produkt);
  EXPECT_EQ(liste[0].ProductName, "Schraube");
  EXPECT_EQ(liste[0].SKU, "SCHR-1");
  EXPECT_EQ(liste[0].NameSuffix, "Standard");
  // Three receipts of the same variant fold into one row: 10 + 5 + 2.5 = 17.5.
  EXPECT_DOUBLE_EQ(liste[0].TotalQty, 17.5);
  EXPECT_EQ(liste[0].LastReceived, "2026-02-01");
  ASSERT_TRUE(liste[0].LastUnitCost);
  EXPECT_DOUBLE_EQ(*liste[0].LastUnitCost, 0.11);
  EXPECT_EQ(liste[1].ProductName, "Mutter");
  // With one row per page the second article moves to page 2, which shows that paging counts
  // articles and not receipts.
  auto [seite2, pg2] = repo->ContactSuppliedArticles(k, 2, 1, betriebe::BetriebFreigabe::Alle());
  ASSERT_EQ(seite2.size(), 1u);
  EXPECT_EQ(seite2[0].ProductName, "Mutter");
  EXPECT_EQ(pg2.TotalPages, 2);

  int64_t pz = 0, pa = 0;
  variante(db, "Z-1", "Zange", &pz);
  variante(db, "A-1", "Ahle", &pa);
  // Three links belong to the contact. The fourth ties the same "Zange" to the other supplier and
  // must not appear as a second row.
  db.exec(
      "INSERT INTO `product_suppliers` (`product_id`, `supplier_contact_id`, `supplier_name`, `supplier_sku`, "
      "`purchase_price_net`, `lead_time_days`, `is_preferred`) VALUES (?, ?, 'G', 'G-Z', 4.5, 3, 1), "
      "(?, ?, 'G', NULL, 1.25, NULL, 0), (?, ?, 'G', 'G-S', 0.09, 2, 0), (?, ?, 'A', 'X', 1, 1, 1)",
      {pz, k, pa, k, produkt, k, pz, anderer});
  auto [links, lpg] = repo->ContactSupplierLinks(k, 1, 20);
  EXPECT_EQ(lpg.Total, 3);
  ASSERT_EQ(links.size(), 3u);
  // "Zange" is last by name but leads because it is preferred; the other two follow in name order.
  EXPECT_EQ(links[0].ProductName, "Zange");
  EXPECT_TRUE(links[0].IsPreferred);
  EXPECT_EQ(links[0].SupplierSKU, "G-Z");
  EXPECT_EQ(links[0].LeadTimeDays, 3);
  ASSERT_TRUE(links[0].PriceNet);
  EXPECT_DOUBLE_EQ(*links[0].PriceNet, 4.5);
  EXPECT_FALSE(links[0].MinOrderQty);
  EXPECT_EQ(links[1].ProductName, "Ahle");
  // NULL columns arrive as empty optionals, to be told apart from an empty text or a lead time of
  // 0.
  EXPECT_FALSE(links[1].SupplierSKU);
  EXPECT_FALSE(links[1].LeadTimeDays);
  EXPECT_EQ(links[2].ProductName, "Schraube");
  EXPECT_EQ(links[2].SKU, "SCHR-1");
  auto [leer, leerPg] = repo->ContactSupplierLinks(k, 5, 20);
  EXPECT_TRUE(leer.empty());
  EXPECT_EQ(leerPg.Page, 5);
}
