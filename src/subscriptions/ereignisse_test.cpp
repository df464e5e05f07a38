// Subscriptions from finalised invoices and their activation by the real
// document events: finalising, paying, removing the payment, cancelling.
#include <gtest/gtest.h>

#include "betriebe/belege/forderungen_testbasis.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"

namespace kh::subscriptions {
namespace {

using betriebe::testbasis::Bestand;

// Test world on top of Bestand: it registers the subscription events, then creates one active
// monthly product at 10 net and one inactive product. The events are set up in the constructor so
// that a later Finalize on the inherited repo already creates subscriptions.
struct Ereigniswelt : Bestand {
  explicit Ereigniswelt(db::DB d) : Bestand(std::move(d)) {
    AboEreignisseEinrichten();
    produkt = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, "
                      "`billing_period`) VALUES (?, 'ABO-0001', 'Wartung', 10, 'month')",
                      {betrieb})
                  .lastInsertId;
    db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `is_active`) VALUES (?, "
            "'ABO-0002', 'Alt', 0)",
            {betrieb});
  }
  // A draft of 2026-01-31 with the given lines (sku, quantity, net, plan).
  int64_t rechnungMit(const std::vector<std::tuple<std::string, double, double, std::string>>& zeilen) {
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-01-31";
    in.DueDate = "2026-02-14";
    in.TaxRate = 19;
    for (const auto& [sku, menge, netto, plan] : zeilen) {
      betriebe::DocumentItemInput p;
      p.SKU = sku;
      p.Name = "Zeile " + sku;
      p.Quantity = menge;
      p.UnitPriceNet = netto;
      p.TaxRate = 19;
      in.Items.push_back(p);
    }
    const int64_t id = repo.createTyped(betrieb, "invoice", in);
    // Positions count from 1, so the counter is raised before use, also for lines without a plan.
    // In the first invoice below only the second line has one, and the update hits position 2.
    size_t i = 0;
    for (const auto& z : zeilen) {
      const std::string& plan = std::get<3>(z);
      ++i;
      if (!plan.empty())
        db.exec("UPDATE `document_items` SET `subscription_plan` = ? WHERE `document_id` = ? AND `position` = ?",
                {plan, id, int64_t(i)});
    }
    return id;
  }
  std::string status(int64_t abo) const {
    return db.queryRow("SELECT `status` FROM `subscriptions` WHERE `id` = ?", {abo}).get<std::string>(0);
  }
  int64_t produkt = 0;
};

// One continuous scenario, run unchanged on both databases. The steps build on each other: the two
// subscriptions created first are paid, reset and cancelled later, and the final row count still
// has to be 2.
void ausRechnungen(const db::DB& d) {
  Ereigniswelt w(d);
  // Case-blind SKU with blanks, a zero quantity, a plan with end date and
  // no renewal; an inactive product and an empty SKU make nothing.
  const int64_t re = w.rechnungMit({{" abo-0001 ", 0, 0, ""},
                                    {"ABO-0001", 2, 12.5,
                                     R"({"end_date":"2026-06-30","auto_renew":false,"activation_trigger":"invoice"})"},
                                    {"ABO-0002", 1, 5, ""},
                                    {"", 1, 5, ""}});
  w.repo.Finalize(re, 1);
  // Fetching the remembered result also uses it up: the first call returns two numbers and no
  // message, the second call below returns an empty list.
  const auto [nummern, meldungen] = AnlageErgebnis(re);
  ASSERT_EQ(nummern.size(), 2u) << (meldungen.empty() ? "" : meldungen[0]);
  EXPECT_TRUE(meldungen.empty());
  EXPECT_TRUE(AnlageErgebnis(re).first.empty());
  const auto abos = abosZumBeleg(w.db, re);
  // An ASSERT, since the following lines index abos[0] and abos[1] and must not run on a shorter
  // list.
  ASSERT_EQ(abos.size(), 2u);
  Repository repo(w.db);
  const Subscription erste = repo.Get(abos[0]), zweite = repo.Get(abos[1]);
  // The first line had quantity 0 and net price 0: the quantity becomes 1, and the price counts as
  // not given.
  EXPECT_DOUBLE_EQ(erste.Quantity, 1);
  EXPECT_FALSE(erste.PriceNet.has_value());  // no line price: the product's
  EXPECT_TRUE(erste.AutoRenew);
  EXPECT_EQ(erste.Status, "offen");  // trigger "payment"
  EXPECT_EQ(erste.StartDate, "2026-01-31");
  // A month from 31 January would next begin on 31 February, which is cut to 28 February 2026; the
  // first period therefore ends one day earlier, on the 27th.
  EXPECT_EQ(normalizeDate(w.db.queryRow("SELECT `period_end` FROM `subscription_invoice_items` WHERE "
                                         "`subscription_id` = ?",
                                         {abos[0]})
                              .at(0)),
            "2026-02-27");
  EXPECT_DOUBLE_EQ(*zweite.PriceNet, 12.5);
  EXPECT_FALSE(zweite.AutoRenew);
  EXPECT_EQ(*zweite.TermEnd, "2026-06-30");
  EXPECT_EQ(zweite.Status, "aktiv");  // trigger "invoice": active at once
  // Index 0 of the history is the newest entry: for abos[0] it is the creation text here and
  // "zurückgesetzt" after the payment has been removed.
  EXPECT_EQ(repo.History(abos[1])[0].Action, "aktiviert");
  EXPECT_EQ(*repo.History(abos[0])[0].Details, "Angelegt beim Finalisieren von Rechnung " +
                                                   w.db.queryRow("SELECT `document_number` FROM `documents` WHERE "
                                                                 "`id` = ?",
                                                                 {re})
                                                       .get<std::string>(0) +
                                                   ".");
  // The event again creates nothing.
  belegEreignis(w.db, re, "finalisiert");
  // Replaying the event for an invoice that already has its subscriptions must leave the count at
  // two.
  EXPECT_EQ(testutil::zeilen(w.db, "subscriptions"), 2);

  // Paid: the payment trigger activates; removing the payment takes it back,
  // the invoice trigger stays.
  w.repo.RecordPayment(re, "2026-02-01", w.spalte(re, "total_gross"), w.bank, 1);
  EXPECT_EQ(w.status(abos[0]), "aktiv");
  // The payment was recorded just before, so the highest id is the one to delete.
  const int64_t zahlung = w.db.queryRow("SELECT MAX(`id`) FROM `payments`").get<int64_t>(0);
  w.repo.DeletePayment(zahlung, 1);
  EXPECT_EQ(w.status(abos[0]), "offen");
  EXPECT_EQ(w.status(abos[1]), "aktiv");
  EXPECT_EQ(repo.History(abos[0])[0].Action, "zurückgesetzt");

  // Cancelling the invoice sets the invoice-triggered one back.
  w.repo.Cancel(re, 1, "Test");
  EXPECT_EQ(w.status(abos[1]), "offen");
  EXPECT_EQ(*repo.History(abos[1])[0].Details,
            "Status wieder „offen“: Rechnung #" + std::to_string(re) + " storniert – der Zeitraum ist wieder offen.");

  // Without customer: one message, nothing created.
  const int64_t ohne = w.rechnungMit({{"ABO-0001", 1, 10, ""}, {"ABO-0001", 1, 10, ""}});
  testutil::ohneKorrekturschutz(
      w.db, [&] { w.db.exec("UPDATE `documents` SET `customer_id` = NULL WHERE `id` = ?", {ohne}); });
  // Called directly on a draft, without Finalize, so the messages come back as the return value
  // and not through AnlageErgebnis.
  const auto leer = CreateFromDocument(w.db, Repository(w.db), ohne);
  EXPECT_TRUE(leer.first.empty());
  EXPECT_EQ(leer.second, (std::vector<std::string>{"Ohne Kunde am Beleg kann kein Abonnement angelegt werden."}));

  // A plan whose start is no date: the line's message, nothing half stored.
  const int64_t schlecht = w.rechnungMit({{"ABO-0001", 1, 10, R"({"start_date":"2026-02-30"})"}});
  const auto fehler = CreateFromDocument(w.db, Repository(w.db), schlecht);
  ASSERT_EQ(fehler.second.size(), 1u);
  EXPECT_EQ(fehler.second[0], "Zeile ABO-0001: bitte ein gültiges Startdatum angeben");
  EXPECT_EQ(testutil::zeilen(w.db, "subscriptions"), 2);
}

TEST(AboEreignisse, SQLite) {
  testutil::SQLiteScratch s;
  pruefung::Install(s.db);
  ausRechnungen(s.db);
}

TEST(AboEreignisse, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_aboev", testutil::kUtf8mb4Unicode);
  pruefung::Install(scratch.db);
  ausRechnungen(scratch.db);
}

// Needs no database: covers reading and writing a plan as JSON and the in-memory store of creation
// results.
TEST(AboEreignisse, PlanUndGemerkteErgebnisse) {
  Plan p = PlanAusJSON(R"({"start_date":"2026-03-01","auto_renew":false,"price_net":9.5,"x":1})", true);
  EXPECT_EQ(p.StartDate, "2026-03-01");
  ASSERT_TRUE(p.AutoRenew.has_value());
  EXPECT_FALSE(*p.AutoRenew);
  EXPECT_DOUBLE_EQ(p.PriceNet, 9.5);
  // The unknown key "x" is dropped, the key order is fixed, and the price is written in exponent
  // form, hence 9.5E0.
  EXPECT_EQ(PlanAlsJSON(p), R"({"start_date":"2026-03-01","auto_renew":false,"price_net":9.5E0})");
  EXPECT_EQ(PlanAlsJSON(Plan{}), "{}");
  // A price of the wrong type leaves the field at 0 instead of raising an error.
  EXPECT_TRUE(PlanAusJSON(R"({"price_net":"teuer"})", true).PriceNet == 0);
  EXPECT_TRUE(PlanAusJSON("  ", true).StartDate.empty());
  // Puts 501 results into the store and then one more. The first, 100001, must have been pushed
  // out although nobody fetched it, while the newest is still there.
  for (int64_t i = 1; i <= 501; ++i) merkeAnlage(100000 + i, {"A"}, {});
  merkeAnlage(999999, {"B"}, {});
  EXPECT_TRUE(AnlageErgebnis(100001).first.empty());
  EXPECT_EQ(AnlageErgebnis(999999).first, (std::vector<std::string>{"B"}));
}

}  // namespace
}  // namespace kh::subscriptions
