/*
 * Checks which travel cost applies to a project on a date, and how project prices are saved,
 * listed, deleted and used to value a delivery note. The tests insert rates, articles and document
 * lines straight into the tables and then ask the repositories, once per dialect. The amounts
 * differ per source, so a result shows which rule it came from.
 */
#include <gtest/gtest.h>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "betriebe/artikel/standardsaetze.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Preise : public DialektTest {};

// Returns the product id and hands the default variant's id out through variante, which must not
// be null. Both are needed: project prices refer to the product, document lines to the variant.
int64_t artikel(const db::DB& db, const std::string& sku, double preis, int64_t* variante) {
  int64_t p = db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`) VALUES (?, ?, ?)", {sku, "Artikel " + sku, preis})
                  .lastInsertId;
  *variante = db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`) VALUES (?, ?, 1)",
                      {p, sku + "-V"})
                  .lastInsertId;
  return p;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Preise, ::testing::Values("sqlite", "mariadb"));

TEST_P(Preise, AnfahrtNachRangfolge) {
  int64_t b = betrieb(db, "Bau");
  int64_t g = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('Stamm')").lastInsertId;
  int64_t k = kunde(db, "Berg GmbH");
  db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` = ?", {g, k});
  int64_t p = projekt(*repo, "Bad", b, k);
  // The business rate has no end, the group's ends on 31 March and the customer's start on 1 May,
  // which leaves April to the business alone.
  db.exec("INSERT INTO `betrieb_travel_costs` (`betrieb_id`, `cost_net`, `valid_from`) VALUES (?, 30, '2020-01-01')", {b});
  db.exec("INSERT INTO `customer_group_travel_costs` (`group_id`, `cost_net`, `valid_from`, `valid_to`) VALUES (?, 20, "
          "'2020-01-01', '2026-03-31')",
          {g});
  db.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `cost_net`, `valid_from`, `valid_to`) VALUES (?, 11, "
          "'2026-05-01', NULL), (?, 12, '2026-05-01', NULL), (?, 0, '2026-06-01', '2026-06-30')",
          {k, k, k});
  struct Fall {
    std::string datum;
    double betrag;
  } faelle[] = {
      {"2026-03-31", 20},  // the group's last day
      {"2026-04-01", 30},  // the business's
      {"2026-05-01", 12},  // equal start: the higher id
      {"2026-06-15", 0},   // a customer's 0 applies and hides the others
  };
  const Project pr = repo->Get(p);
  for (const auto& f : faelle) {
    auto [betrag, gilt] = repo->ResolveTravelCost(pr, f.datum);
    EXPECT_TRUE(gilt) << f.datum;
    EXPECT_DOUBLE_EQ(betrag, f.betrag) << f.datum;
    // The lookup inside a transaction must agree with the repository. Its pair is the other way
    // round: the flag comes first, then the amount.
    db::Tx tx = db.begin();
    auto [gefunden, wert] = betriebe::anfahrtNachRangfolgeTx(tx, k, b, f.datum);
    EXPECT_TRUE(gefunden);
    EXPECT_DOUBLE_EQ(wert, f.betrag) << f.datum;
  }
  {
    // Without customer and business no rule can apply: not found, unlike the 0 that was found for
    // June.
    db::Tx tx = db.begin();
    EXPECT_EQ(betriebe::anfahrtNachRangfolgeTx(tx, 0, 0, "2026-05-01"), std::make_pair(false, 0.0));
  }

  repo->SetTravelCost(p, 12.345);
  EXPECT_DOUBLE_EQ(repo->Get(p).TravelCost.value_or(0), 12.35);
  // The project's own 12.35 beats the customer's 0 in June, while AnfahrtVorgabe still reports
  // that 0.
  EXPECT_EQ(repo->ResolveTravelCost(repo->Get(p), "2026-06-15"), std::make_pair(12.35, true));
  EXPECT_EQ(repo->AnfahrtVorgabe(repo->Get(p), "2026-06-15"), std::make_pair(0.0, true));
  EXPECT_EQ(fehlerVon([&] { repo->SetTravelCost(p, -1); }), "die Anfahrtskosten dürfen nicht negativ sein");
  repo->SetTravelCost(p, std::nullopt);
  EXPECT_FALSE(repo->Get(p).TravelCost);
}

TEST_P(Preise, ProjektpreiseUndLieferscheinwert) {
  int64_t b = betrieb(db, "Bau");
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", b, k);
  int64_t v = 0;
  int64_t prod = artikel(db, "S1", 9.99, &v);
  ProjectPriceRepository preise(db);
  EXPECT_EQ(fehlerVon([&] { preise.SavePrice(p, 0, "", 1); }), "bitte einen Artikel auswählen");
  preise.SavePrice(p, prod, "", 5);
  int64_t id = preise.ListPrices(p).at(0).ID;
  // The same project and article again: the row is replaced under its old id. The note of two
  // blanks is kept, as only an empty text becomes NULL.
  preise.SavePrice(p, prod, "  ", 4.5);
  auto l = preise.ListPrices(p);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].ID, id);
  EXPECT_DOUBLE_EQ(l[0].PriceNet, 4.5);
  EXPECT_DOUBLE_EQ(l[0].ListPriceNet, 9.99);
  EXPECT_EQ(l[0].Note.value_or("NULL"), "  ");

  int64_t ls = beleg(db, b, "delivery_note", "LS-1");
  db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `unit_price_net`) VALUES (?, 'Frei', 3, 10)",
          {ls});
  db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `unit_price_net`, `variant_id`) VALUES (?, "
          "'Schraube', 2, 7.77, ?)",
          {ls, v});
  // 3 x 10 for the free line plus 2 x 4.50 for the article: the project price replaces both the
  // stored 7.77 and the list price of 9.99.
  EXPECT_DOUBLE_EQ(DeliveryNoteNet(db, ls, k, p), 39.00);
  // A document id without lines adds up to 0 and is no error.
  EXPECT_DOUBLE_EQ(DeliveryNoteNet(db, ls + 99, k, p), 0);

  EXPECT_EQ(preise.DeletePrice(id), p);
  EXPECT_EQ(fehlerVon([&] { preise.DeletePrice(id); }), "Projekt-Preis nicht gefunden");
}
