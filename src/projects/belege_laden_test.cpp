/*
 * Runs against SQLite and MariaDB and checks how finished offers and delivery notes become entries
 * of a project, and how an entry made from a delivery note later follows the price of its
 * products. The single test is one long sequence: entries loaded early are the state that the
 * later refusals and refreshes work on, so its steps cannot be reordered freely. Documents are set
 * up through helpers and raw SQL, while loading and refreshing go through the repository.
 */
#include <gtest/gtest.h>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Laden : public DialektTest {};

// Builds a document that is ready to be loaded: beleg creates it, then the update adds the
// customer, the gross total and the status 'open'. Only a delivery note passes true as beleg's
// last argument.
int64_t fertigerBeleg(const db::DB& db, int64_t betrieb, int64_t kunde, const std::string& typ, const std::string& nr,
                      double netto, double brutto) {
  int64_t id = beleg(db, betrieb, typ, nr, netto, typ == "delivery_note");
  testutil::ohneKorrekturschutz(db, [&] {
    db.exec("UPDATE `documents` SET `customer_id` = ?, `total_gross` = ?, `status` = 'open' WHERE `id` = ?",
            {kunde, brutto, id});
  });
  return id;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Laden, ::testing::Values("sqlite", "mariadb"));

TEST_P(Laden, AngeboteUndLieferscheine) {
  int64_t b = betrieb(db, "Bau"), fremd = betrieb(db, "Fremd");
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Halle", b, k);
  int64_t an = fertigerBeleg(db, b, k, "offer", "AN-1", 1000, 1190);
  int64_t anderer = fertigerBeleg(db, fremd, k, "offer", "AN-2", 500, 595);
  // Its status is 'open' like that of AN-1; what sets it apart as a draft is its number. With AN-2
  // in another Betrieb, one of the three offers stays available.
  int64_t entwurf = fertigerBeleg(db, b, k, "offer", "entwurf-3", 500, 595);
  ASSERT_EQ(repo->AvailableOffers(p).size(), 1u);

  repo->LoadOfferAsEntry(p, an, 0);
  auto l = repo->ListEntriesFiltered(p, {});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Title, "Angebot AN-1");
  EXPECT_EQ(l[0].UnitCode, "LS");
  EXPECT_DOUBLE_EQ(l[0].Amount, 1000);
  // 1190 gross on 1000 net gives 19 percent.
  EXPECT_DOUBLE_EQ(l[0].TaxRate, 19);
  EXPECT_TRUE(repo->AvailableOffers(p).empty());
  struct Fall {
    int64_t beleg;
    std::string text;
  } faelle[] = {
      {an, "dieses Angebot ist bereits im Projekt geladen"},
      {anderer, "Angebot gehört zu einem anderen Betrieb als das Projekt"},
      {entwurf,
       "Nur gültige Angebote lassen sich laden \u2013 kein Entwurf, kein storniertes, abgelehntes oder bereits "
       "abgerechnetes Angebot."},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlerVon([&] { repo->LoadOfferAsEntry(p, f.beleg, 0); }), f.text);

  // delivery notes: only finalised ones; the refresh follows today's value
  int64_t offen = beleg(db, b, "delivery_note", "LS-0");
  db.exec("UPDATE `documents` SET `customer_id` = ? WHERE `id` = ?", {k, offen});
  EXPECT_EQ(fehlerVon([&] { repo->LoadDeliveryNoteAsEntry(p, offen, 0); }),
            "Lieferschein nicht gültig, nicht finalisiert oder bereits abgerechnet");
  auto variante = [&](const std::string& sku, double preis) {
    int64_t pr = db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`) VALUES (?, ?, ?)", {sku, sku, preis})
                     .lastInsertId;
    return db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`) VALUES (?, ?, 1)", {pr, sku})
        .lastInsertId;
  };
  int64_t v1 = variante("A1", 10), v2 = variante("A2", 5);
  // Total and unit price are 0, so the 30 expected below comes from the product: 3 pieces at its
  // price of 10.
  int64_t ls = fertigerBeleg(db, b, k, "delivery_note", "LS-1", 0, 0);
  db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `unit_price_net`, `variant_id`) VALUES (?, "
          "'A1', 3, 0, ?)",
          {ls, v1});
  int64_t ls2 = fertigerBeleg(db, b, k, "delivery_note", "LS-2", 0, 0);
  db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `unit_price_net`, `variant_id`) VALUES (?, "
          "'A2', 1, 0, ?)",
          {ls2, v2});
  repo->LoadDeliveryNoteAsEntry(p, ls, 0);
  repo->LoadDeliveryNoteAsEntry(p, ls2, 0);
  auto betrag = [&](int64_t quelle) {
    return db.queryRow("SELECT `amount` FROM `erp_project_entries` WHERE `source_delivery_note_id` = ?", {quelle})
        .get<double>(0);
  };
  EXPECT_DOUBLE_EQ(betrag(ls), 30);
  // the lines change: a tiny difference is kept, a reserved entry keeps its amount
  int64_t re = beleg(db, b, "invoice", "RE-1");
  db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `source_delivery_note_id` = ?", {re, ls2});
  // 3 times 10.001 is 30.003, only 0.003 away from the stored 30. LS-2 would go from 5 to 50, but
  // its entry is tied to RE-1 by `billed_document_id`, so the refresh reports no change.
  db.exec("UPDATE `products` SET `price_net` = 10.001 WHERE `sku` = 'A1'");
  db.exec("UPDATE `products` SET `price_net` = 50 WHERE `sku` = 'A2'");
  EXPECT_FALSE(repo->LieferscheinWerteAktualisieren(p));
  EXPECT_DOUBLE_EQ(betrag(ls), 30);
  EXPECT_DOUBLE_EQ(betrag(ls2), 5);
  db.exec("UPDATE `products` SET `price_net` = 12 WHERE `sku` = 'A1'");
  // a list page refreshes only its own projects
  EXPECT_FALSE(repo->LieferscheinWerteAktualisieren(std::vector<int64_t>{p + 1000}));
  EXPECT_DOUBLE_EQ(betrag(ls), 30);
  // The extra id does not keep p from being refreshed; 3 times 12 gives 36.
  EXPECT_TRUE(repo->LieferscheinWerteAktualisieren(std::vector<int64_t>{p + 1000, p}));
  EXPECT_DOUBLE_EQ(betrag(ls), 36);
  db.exec("UPDATE `products` SET `price_net` = 11 WHERE `sku` = 'A1'");
  // With 0 in place of a project id the refresh still reaches this entry: 3 times 11 gives 33.
  EXPECT_TRUE(repo->LieferscheinWerteAktualisieren(0));
  EXPECT_DOUBLE_EQ(betrag(ls), 33);
}
