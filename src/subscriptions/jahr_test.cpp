// A year of 200 subscriptions billed period by period, on both engines:
// every key and billing lead, cancellations with a term end, pauses, an
// invoice cancelled and billed again, a draft and a line deleted. Each
// period ends on exactly one line of an invoice that stands, every billed
// period row has its line, and the end dates follow the billed periods.
#include <gtest/gtest.h>

#include <map>

#include "betriebe/belege/belege.h"
#include "betriebe/belege/beleg_speicher.h"
#include "money/money.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"

namespace kh::subscriptions {
namespace {

const char* const kSchluessel[] = {"week", "biweek", "month", "bimonth", "quarter", "halfyear", "year"};
const char* const kFristen[] = {"0", "7", "14", "21", "1m", "+3", "+7"};
constexpr const char* kStichtag = "2026-12-31";

struct Jahr {
  explicit Jahr(const db::DB& d) : db(d), docs(betriebe::NeuesDocumentRepository(d)), dc(docs), mr(d) {
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'jahr', 'Jahr', 'standard')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K-1', 'Muster GmbH')");
    for (const char* k : kSchluessel) {
      ProductInput p;
      p.ArticleNumber = std::string("ABO-") + k;
      p.Name = std::string("Abo ") + k;
      p.PriceNet = 10;
      p.TaxRate = 19;
      p.BillingPeriod = k;
      produkte[k] = ProductRepository(db).Create(3, p);
    }
    const ProductRepository pr(db);
    const Repository repo(db, &pr);
    for (int i = 0; i < 200; ++i) {
      SubscriptionInput in;
      in.CustomerID = 1;
      in.ProductID = produkte[kSchluessel[i % 7]];
      in.StartDate = "2026-01-01";
      in.BillingLead = kFristen[(i / 7) % 7];
      in.Status = "aktiv";
      const int64_t id = repo.Save(3, 0, in);
      abos.push_back(id);
      if (i % 20 == 19)
        db.exec("UPDATE `subscriptions` SET `status` = 'pausiert' WHERE `id` = ?", {id});
      else if (i % 10 == 4)
        db.exec("UPDATE `subscriptions` SET `status` = 'gekuendigt', `term_end` = '2026-06-30' WHERE `id` = ?", {id});
    }
  }

  // Every open period up to the end of the year, into one draft per
  // subscription; a paused one refuses and keeps none.
  void abrechnen(int64_t id) {
    int64_t ziel = 0;
    for (const auto& p : OpenPeriods(db, id, kStichtag)) {
      try {
        const auto r = billPeriod(db, dc, mr, id, p.Start, p.End, 0, ziel);
        ASSERT_TRUE(r) << id << " " << p.Start;
        ziel = r->DocumentID;
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "das Abo ist pausiert – bitte zuerst den Status ändern") << id;
        return;
      }
    }
  }
  int64_t beleg(int64_t abo) {
    return zahl("SELECT MIN(i.`document_id`) FROM `subscription_invoice_items` i JOIN `documents` d ON d.`id` = "
                "i.`document_id` WHERE i.`subscription_id` = ? AND d.`status` <> 'cancelled'",
                {abo});
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) const { return testutil::zahl(db, sql, p); }
  std::string ende(int64_t abo) const {
    return normalizeDate(db.queryRow("SELECT `end_date` FROM `subscriptions` WHERE `id` = ?", {abo}).at(0));
  }

  const db::DB& db;
  betriebe::DocumentRepository docs;
  DocumentCreatorAdapter dc;
  MandateResolverAdapter mr;
  std::map<std::string, int64_t> produkte;
  std::vector<int64_t> abos;
};

void einJahr(const db::DB& db) {
  betriebe::AboZeitraeumeFreigeben = ReleaseBilledPeriods;
  Jahr j(db);
  for (int64_t id : j.abos) j.abrechnen(id);

  // Abo 0 (weekly): its invoice is cancelled and the year billed again.
  db.exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ?", {j.beleg(j.abos[0])});
  j.abrechnen(j.abos[0]);
  // Abo 2 (monthly): its draft is deleted; the end date falls back to the
  // end of the first period, and the year is billed again.
  j.docs.DeleteDocument(j.beleg(j.abos[2]));
  EXPECT_EQ(j.ende(j.abos[2]), "2026-01-31");
  EXPECT_EQ(OpenPeriods(db, j.abos[2], kStichtag).size(), 13u);
  j.abrechnen(j.abos[2]);
  // Abo 1 (every two weeks): its last line is deleted; the end date falls
  // back to the period before, which stays billed.
  const auto letzte = db.queryRow("SELECT `document_id`, `document_item_id` FROM `subscription_invoice_items` WHERE "
                                  "`subscription_id` = ? ORDER BY `period_start` DESC LIMIT 1",
                                  {j.abos[1]});
  j.docs.DeleteItem(letzte.get<int64_t>(0), letzte.get<int64_t>(1));
  EXPECT_EQ(j.ende(j.abos[1]), "2026-12-30");

  // Each period on exactly one line of a standing invoice; each billed row
  // with its line on its document.
  EXPECT_EQ(j.zahl("SELECT COUNT(*) FROM (SELECT i.`subscription_id`, i.`period_start` FROM "
                   "`subscription_invoice_items` i JOIN `documents` d ON d.`id` = i.`document_id` WHERE d.`status` <> "
                   "'cancelled' GROUP BY i.`subscription_id`, i.`period_start` HAVING COUNT(*) <> 1) x"),
            0);
  EXPECT_EQ(j.zahl("SELECT COUNT(*) FROM `subscription_invoice_items` i LEFT JOIN `document_items` z ON z.`id` = "
                   "i.`document_item_id` AND z.`document_id` = i.`document_id` WHERE z.`id` IS NULL"),
            0);
  // The end date is the end of the last billed period; nothing is open at
  // the end of the year but abo 1's released period; paused ones billed none.
  EXPECT_EQ(j.zahl("SELECT COUNT(*) FROM `subscriptions` s WHERE s.`status` <> 'pausiert' AND s.`end_date` <> (SELECT "
                   "MAX(i.`period_end`) FROM `subscription_invoice_items` i JOIN `documents` d ON d.`id` = "
                   "i.`document_id` WHERE i.`subscription_id` = s.`id` AND d.`status` <> 'cancelled')"),
            0);
  EXPECT_EQ(j.zahl("SELECT COUNT(*) FROM `subscription_invoice_items` i JOIN `subscriptions` s ON s.`id` = "
                   "i.`subscription_id` WHERE s.`status` = 'pausiert'"),
            0);
  for (size_t i = 0; i < j.abos.size(); ++i) {
    if (i % 20 == 19) continue;
    EXPECT_EQ(OpenPeriods(db, j.abos[i], kStichtag).size(), i == 1 ? 1u : 0u) << i;
  }

  // The subscriptions with lead "0", by key: periods from 2026-01-01 billed
  // by 2026-12-31, running and with a term end 2026-06-30, at 10.00 each.
  // Lead "0" bills a period from the day before it begins, so a running one
  // whose next period begins on 2027-01-01 has it billed as well.
  struct {
    const char* key;
    int64_t laufend, gekuendigt;
  } erwartet[] = {{"week", 53, 26}, {"biweek", 27, 13}, {"month", 13, 6}, {"bimonth", 7, 3},
                  {"quarter", 5, 2}, {"halfyear", 3, 1}, {"year", 2, 1}};
  std::map<std::string, std::pair<int64_t, double>> soll;
  for (size_t i = 0; i < j.abos.size(); ++i) {
    if ((i / 7) % 7 != 0 || i % 20 == 19 || i == 1) continue;
    const auto& e = erwartet[i % 7];
    const int64_t n = i % 10 == 4 ? e.gekuendigt : e.laufend;
    soll[e.key].first += n;
    soll[e.key].second += 10.0 * n;
  }
  std::map<std::string, std::pair<int64_t, double>> ist;
  for (const auto& r : db.query("SELECT p.`billing_period`, COUNT(*), SUM(z.`line_net`) FROM "
                                "`subscription_invoice_items` i JOIN `documents` d ON d.`id` = i.`document_id` JOIN "
                                "`document_items` z ON z.`id` = i.`document_item_id` JOIN `subscriptions` s ON s.`id` = "
                                "i.`subscription_id` JOIN `subscription_products` p ON p.`id` = s.`product_id` WHERE "
                                "d.`status` <> 'cancelled' AND s.`billing_lead` = '0' AND s.`id` <> ? GROUP BY "
                                "p.`billing_period`",
                                {j.abos[1]}))
    ist[r.at(0).asString()] = {r.get<int64_t>(1), money::RoundN(r.get<double>(2), 2)};
  EXPECT_EQ(ist, soll);
  betriebe::AboZeitraeumeFreigeben = nullptr;
}

TEST(AboJahr, SQLite) {
  testutil::SQLiteScratch s;
  einJahr(s.db);
}

TEST(AboJahr, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abojahr", testutil::kUtf8mb4Unicode);
  einJahr(scratch.db);
}

}  // namespace
}  // namespace kh::subscriptions
