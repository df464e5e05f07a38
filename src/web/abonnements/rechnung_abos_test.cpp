// Subscriptions on the invoice page: the billing box of a draft lists the
// customer's open periods, its form bills them once into the draft, and
// finalising an invoice that sells a subscription product reports the
// subscription it created.
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "subscriptions/subscriptions.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

// Fixture with one monthly product of business a at 10 net, plus helpers to create subscriptions,
// bill them and count what was billed. The product's number ABO-0001 is what the finalising test
// sells by.
struct RechnungAbos : testbasis::BelegBasis {
  int64_t produkt = 0;
  explicit RechnungAbos(const testutil::MariaDBServer* maria = nullptr) : BelegBasis(maria) {
    subscriptions::AboEreignisseEinrichten();
    produkt = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, "
                      "`tax_rate`, `billing_period`) VALUES (?, 'ABO-0001', 'Wartung', 10, 19, 'month')",
                      {a})
                  .lastInsertId;
  }
  // Inserts an active subscription directly, without the web form. The end date equals the start,
  // yet periods after it are expected to be open while the status is aktiv. A kundeID of 0 stands
  // for the fixture's default customer.
  int64_t abo(const std::string& start, int64_t kundeID = 0) {
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`start_date`, `end_date`, `status`) VALUES (?, ?, ?, ?, ?, ?, 'aktiv')",
                   {a, "A-" + start, kundeID ? kundeID : kunde, produkt, start, start})
        .lastInsertId;
  }
  // Rows in this table are the billed periods of the subscription, one for each, so the count
  // shows both missing and double billing.
  int64_t zeilen(int64_t abo) {
    return zahl("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `subscription_id` = ?", {abo});
  }
  // Posts the chosen ids and returns the flash message. Success, warning and error alike must lead
  // back to the same invoice; answers of 403 don't fit and are posted directly.
  std::string abrechnen(int64_t doc, const std::string& ids) {
    auto a = chef.postForm("/betriebe/invoices/" + std::to_string(doc) + "/bill-subscriptions", ids);
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(a.location(), "/betriebe/invoices/" + std::to_string(doc));
    return testbasis::einFlash(chef);
  }
};

class RechnungAbosBeide : public testbasis::AufBeidenDatenbanken<RechnungAbos> {};

TEST_P(RechnungAbosBeide, BoxUndUebernahmeEinmal) {
  RechnungAbos& u = stand();
  const std::string heute = uhr::heuteISO();
  // Three months behind: the box shows the due periods of this one.
  const std::string start = betriebe::datumPlusTage(heute, -70).substr(0, 8) + "01";
  // The start is the first of the month 70 days back: on 2026-03-16 that is 2026-01-05, cut to
  // 2026-01-01. So at least two months have always passed.
  const int64_t abo = u.abo(start);
  const int64_t fremdKunde = u.neuerKunde({"Fremd AG", "f@example.org", "", u.fremd});
  // Active and equally far behind, but owned by the other business: only its owner can be the
  // reason why it isn't billed.
  const int64_t fremdAbo = u.db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, "
                                     "`product_id`, `start_date`, `end_date`, `status`) VALUES (?, 'F-1', ?, ?, ?, ?, "
                                     "'aktiv')",
                                     {u.fremd, fremdKunde, u.produkt, start, start})
                             .lastInsertId;
  // The draft has one ordinary item, which is the 1 in the item count after billing.
  const int64_t doc = u.entwurf("invoice", {{"Beratung", 1, 50}});
  const auto seite = u.chef.get("/betriebe/invoices/" + std::to_string(doc));
  ASSERT_EQ(seite.status, 200);
  EXPECT_NE(seite.body.find("name=\"subscription_ids[]\" value=\"" + std::to_string(abo) + "\""), std::string::npos);
  EXPECT_NE(seite.body.find("Abonnements abrechnen"), std::string::npos);
  // The number depends on today's date, so it is taken from OpenPeriods before billing and not
  // written down as a constant.
  const int64_t offen = int64_t(subscriptions::OpenPeriods(u.db, abo).size());
  ASSERT_GE(offen, 2);

  // x and 0 are no usable ids and count as choosing nothing, whereas the foreign subscription is a
  // valid id that can't be billed here and gets the other warning.
  struct Fall {
    std::string form, flash;
  } faelle[] = {
      {"", "warning: Bitte mindestens ein Abo auswählen."},
      {"subscription_ids[]=x&subscription_ids[]=0", "warning: Bitte mindestens ein Abo auswählen."},
      {"subscription_ids[]=" + std::to_string(fremdAbo), "warning: Keines der gewählten Abos ist (noch) abrechenbar."},
  };
  for (const auto& f : faelle) EXPECT_EQ(u.abrechnen(doc, f.form), f.flash) << f.form;
  EXPECT_EQ(u.zeilen(abo), 0);

  // The same id is sent twice and must be billed once. The foreign one makes up the 1 in the
  // message; with three open periods it would report 3 items taken and 1 not billable.
  EXPECT_EQ(u.abrechnen(doc, "subscription_ids[]=" + std::to_string(abo) + "&subscription_ids[]=" +
                                 std::to_string(abo) + "&subscription_ids[]=" + std::to_string(fremdAbo)),
            "success: " + std::to_string(offen) + " Abo-Position(en) in die Rechnung übernommen. 1 nicht (mehr) abrechenbar.");
  EXPECT_EQ(u.zeilen(abo), offen);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {doc}), 1 + offen);
  // One entry for the whole submission, not one per period, and none for the refused attempts
  // before it.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'bill_subscriptions'"), 1);
  // A second click finds nothing open any more.
  EXPECT_EQ(u.abrechnen(doc, "subscription_ids[]=" + std::to_string(abo)),
            "warning: Keines der gewählten Abos ist (noch) abrechenbar.");
  EXPECT_EQ(u.zeilen(abo), offen);
  EXPECT_EQ(u.zeilen(fremdAbo), 0);

  // Only an invoice draft takes periods.
  u.nummerieren(doc, "RE-9", true, "2026-03-16");
  // Nothing is open any more, yet the answer is about the document and not the subscription: the
  // state of the document is checked first.
  EXPECT_EQ(u.abrechnen(doc, "subscription_ids[]=" + std::to_string(abo)),
            "error: Abos können nur in einen noch nicht finalisierten Beleg übernommen werden.");
  const int64_t angebot = u.entwurf("offer", {{"Beratung", 1, 50}});
  auto ang = u.chef.postForm("/betriebe/invoices/" + std::to_string(angebot) + "/bill-subscriptions",
                             "subscription_ids[]=" + std::to_string(abo));
  EXPECT_EQ(ang.status, 303);
  EXPECT_NE(testbasis::einFlash(u.chef).find("Die Übernahme ist nur in einer Rechnung möglich."), std::string::npos);
  // A user of one business only is refused another business's draft.
  betriebe::SetUserBetriebIDs(u.db, u.chefID, {u.a});
  const int64_t fremdDoc = u.entwurf("invoice", {{"Beratung", 1, 50}}, u.fremd, fremdKunde);
  auto fremd = u.chef.postForm("/betriebe/invoices/" + std::to_string(fremdDoc) + "/bill-subscriptions",
                               "subscription_ids[]=" + std::to_string(fremdAbo));
  EXPECT_EQ(fremd.status, 403);
  EXPECT_EQ(u.zeilen(fremdAbo), 0);
  // Without the token nothing happens.
  auto ohne = u.chef.post("/betriebe/invoices/" + std::to_string(doc) + "/bill-subscriptions",
                          "subscription_ids[]=" + std::to_string(abo));
  EXPECT_EQ(ohne.status, 403);
}

TEST_P(RechnungAbosBeide, FinalisierenMeldetAngelegteAbos) {
  RechnungAbos& u = stand();
  u.buchhaltung();
  const int64_t doc = u.entwurf("invoice", {{"Wartungsvertrag", 1, 10}});
  // The item is tied to the product by its sku alone, here in lower case against ABO-0001, so the
  // match must ignore case.
  u.db.exec("UPDATE `document_items` SET `sku` = 'abo-0001' WHERE `document_id` = ?", {doc});
  auto a = u.chef.postForm("/betriebe/invoices/" + std::to_string(doc) + "/finalize");
  ASSERT_EQ(a.status, 303) << a.body;
  // The number is given out during finalising, so it is read back and then looked for in the
  // message. The text NULL would mean that no subscription was created.
  const std::string nummer = u.wert("SELECT `subscription_number` FROM `subscriptions` WHERE `customer_id` = ?", {u.kunde});
  ASSERT_NE(nummer, "NULL");
  EXPECT_EQ(testbasis::einFlash(u.chef), "success: Abonnement(s) angelegt: " + nummer + ".");
  // One sold item must lead to exactly one subscription.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscriptions`"), 1);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, RechnungAbosBeide, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
