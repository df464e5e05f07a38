/*
 * Checks the feedback to the shops by what a fake shop adapter receives and by what the database
 * rows hold afterwards. The tests on the fixture seed a world of orders, payments and labels, run
 * the feedback or the label reconciliation on it, then often change the rows or the fake's answers
 * and run again, so the marks left by one run decide what the next one sends. They run once on
 * SQLite and once on MariaDB. The plain tests further down need no fixture: they cover the texts
 * and the connection switches, then the background run and the sync, which obtain their adapters
 * from the registry instead of being handed one.
 */
#include "shop/rueckmeldung.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "betriebe/belege/belege_testbasis.h"
#include "betriebe/belege/shop_storno.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "shop/abgleich.h"
#include "shop/belegpruefung_testbasis.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/rueckmeldelauf.h"
#include "shop/rueckmeldung_testbasis.h"
#include "shop/sync.h"
#include "common/uhr.h"
#include "db/lauf.h"

namespace kh::shop {
namespace {

using test::Meldeshop;
using test::Rueckmeldewelt;

// The parameter names the database engine. One of the two database holders is filled and the other
// stays null, so tests reach the database through the world and not through a holder.
class ShopRueckmeldung : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<betriebe::testbasis::Frisch> lite;
  std::unique_ptr<betriebe::testbasis::MariaFrisch> maria;
  // Declared last and therefore destroyed first: the world is built on the database of one of the
  // holders above and must not outlive it.
  std::unique_ptr<Rueckmeldewelt> w;

  // When no MariaDB is available the macro ends the setup early, which leaves the world null; code
  // that also runs for skipped tests has to check for that.
  void SetUp() override {
    if (GetParam() == "sqlite") {
      lite = std::make_unique<betriebe::testbasis::Frisch>();
      w = std::make_unique<Rueckmeldewelt>(lite->db);
      return;
    }
    KH_REQUIRE_MARIADB(srv);
    maria = std::make_unique<betriebe::testbasis::MariaFrisch>(srv);
    w = std::make_unique<Rueckmeldewelt>(maria->db);
  }
  // The check of the documents runs after every test of the fixture, so a feedback test that
  // upsets the bookkeeping fails even if its own expectations hold. A skipped test has no world to
  // check.
  void TearDown() override {
    if (!IsSkipped() && w) test::belegeStimmen(w->db);
  }
  // Fetches the connection anew for each run, so a test can change its row between two runs and
  // have the second one work with the new settings.
  RueckmeldeErgebnis lauf(test::Grundshop& shop) {
    const Connection c = w->verbindung();
    return StatusRueckmelden(w->db, &shop, &c);
  }
};

// Two labels on one paid order must give two messages, not three: one for the payment and one that
// carries both tracking numbers.
TEST_P(ShopRueckmeldung, PaymentThenShipmentInOneRunAndNeverAgain) {
  const auto b = w->bestellung("1001", "RE-0012", "paid");
  w->zahlung(b.beleg, "2026-10-05", 119, "bank_transfer", "2026-06-01 10:00:00");
  w->sendung(b.beleg, "00340434", w->carrier("dhl"), "2026-06-01 11:00:00");
  w->sendung(b.beleg, "00340435", w->carrier("dhl"), "2026-06-01 11:00:00");
  Meldeshop shop;
  const RueckmeldeErgebnis r = lauf(shop);
  EXPECT_TRUE(r.Fehler.empty()) << r.Text();
  ASSERT_EQ(shop.status.size(), 2u);
  EXPECT_EQ(shop.status[0].Anlass, "zahlung");
  EXPECT_EQ(shop.status[0].Status, "bezahlt");
  // The payment message names the paid and the shipped status as ones to keep, while the shipment
  // message below names none.
  EXPECT_EQ(shop.status[0].KeepIfStatus, (std::vector<std::string>{"bezahlt", "versendet"}));
  // The date is the payment's own, 2026-10-05 in German notation, and not the moment of recording,
  // 2026-06-01. The two differ here on purpose, so a mix-up would show.
  EXPECT_EQ(shop.status[0].Comment, "Zahlungseingang am 05.10.2026 verbucht (Rechnung RE-0012).");
  EXPECT_EQ(shop.status[1].Anlass, "versand");
  EXPECT_EQ(shop.status[1].Status, "versendet");
  EXPECT_TRUE(shop.status[1].KeepIfStatus.empty());
  EXPECT_EQ(shop.status[1].Comment, "Versendet, Sendungsnummer: DHL 00340434, DHL 00340435.");
  ASSERT_EQ(shop.status[1].Tracking.size(), 2u);
  EXPECT_EQ(shop.status[1].Tracking[0].Carrier, "DHL");
  EXPECT_EQ(shop.status[1].Tracking[0].Code, "00340434");
  // Shipments are counted by parcel: the single shipment message above adds 2.
  EXPECT_EQ(r.Text(), "An den Shop gemeldet: 1 Zahlungseingang/-eingänge, 2 Sendung(en).");
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_paid_pushed_at` IS NOT NULL"), 1);
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `shop_pushed_at` IS NOT NULL"), 2);

  // A fresh fake knows nothing of the first run, so its silence shows that the marks in the
  // database hold back the second report, not any state in the adapter.
  Meldeshop zweiter;
  EXPECT_EQ(lauf(zweiter).Text(), "");
  EXPECT_TRUE(zweiter.status.empty());
}

TEST_P(ShopRueckmeldung, WhatIsNeverReported) {
  // The invoice is open, so no payment is due for this order and its labels are the only
  // candidates.
  const auto b = w->bestellung("1002", "RE-0013", "open");
  w->sendung(b.beleg, "", 0, "2026-06-01 11:00:00");                 // no tracking number
  w->sendung(b.beleg, "ALT1", 0, "2025-12-31 23:59:59");             // before the start moment
  // This label has a number and a late enough date; what excludes it is its source, which the next
  // statement sets to the shop itself.
  const int64_t shopEigen = w->sendung(b.beleg, "SHOP1", 0, "2026-06-01 11:00:00");
  w->db.exec("UPDATE `shipping_shipments` SET `source` = 'shop' WHERE `id` = ?", {shopEigen});
  // Paid, but its only payment was recorded before the start moment.
  const auto alt = w->bestellung("1003", "RE-0014", "paid");
  w->zahlung(alt.beleg, "2025-12-30", 10, "bank_transfer", "2025-12-30 09:00:00");
  Meldeshop shop;
  EXPECT_EQ(lauf(shop).Text(), "");
  EXPECT_TRUE(shop.status.empty());

  // Without start moment nothing is reported even when the status fields are set.
  w->sendung(b.beleg, "NEU1", 0, "2026-06-02 11:00:00");
  // The label just added has a tracking number and a June date like labels reported elsewhere in
  // these tests, so the cleared start moment is what is being tested here.
  w->db.exec("UPDATE `shop_connections` SET `status_push_since` = NULL");
  EXPECT_EQ(lauf(shop).Text(), "");
  EXPECT_TRUE(shop.status.empty());
}

TEST_P(ShopRueckmeldung, RefusalsAreStoredAndRetried) {
  const auto b = w->bestellung("1004", "RE-0015", "paid");
  w->zahlung(b.beleg, "2026-06-01", 119, "skonto", "2026-06-01 10:00:00");
  w->sendung(b.beleg, "T1", 0, "2026-06-01 11:00:00");
  Meldeshop shop;
  // Both messages are refused, the shipment with 300 characters, so that the joined text is longer
  // than the column keeps.
  shop.statusAntwort = [](const StatusMeldung& m) {
    return PushResult{false, m.Anlass == "zahlung" ? "Status unbekannt" : std::string(300, 'x'), ""};
  };
  RueckmeldeErgebnis r = lauf(shop);
  // A cash-discount payment counts as paid, without a date.
  EXPECT_EQ(shop.status[0].Comment, "Zahlungseingang verbucht (Rechnung RE-0015).");
  // Without a carrier the number stands alone, with no leading blank.
  EXPECT_EQ(shop.status[1].Comment, "Versendet, Sendungsnummer: T1.");
  // Two refusals for one order make one entry, joined by a semicolon.
  ASSERT_EQ(r.Fehler.size(), 1u);
  // The result carries the refusal in full; shortening applies to the stored text alone.
  EXPECT_EQ(r.Fehler[0], "Bestellung 1004: Zahlung: Status unbekannt; Versand: " + std::string(300, 'x'));
  const std::string gespeichert =
      w->db.queryRow("SELECT `shop_push_message` FROM `shop_orders` WHERE `id` = ?", {b.bestellung}).get<std::string>(0);
  // The words before the x's take 36 characters, so 254 - 36 = 218 x's remain and the ellipsis
  // makes 255 in all.
  EXPECT_EQ(gespeichert, "Zahlung: Status unbekannt; Versand: " + std::string(254 - 36, 'x') + "…");

  // Payment refused again, shipment accepted: the shipment is marked, the payment waits.
  shop.status.clear();
  // Each report is decided on its own, so an accepted shipment does not wait for a refused
  // payment. The text "nein" also comes with the acceptance and must not turn up as a failure.
  shop.statusAntwort = [](const StatusMeldung& m) { return PushResult{m.Anlass != "zahlung", "nein", ""}; };
  r = lauf(shop);
  ASSERT_EQ(r.Fehler.size(), 1u);
  EXPECT_EQ(r.Fehler[0], "Bestellung 1004: Zahlung: nein");
  EXPECT_EQ(r.Sendungen, 1);
  // The new text replaces the stored one, so the shipment's earlier refusal is gone once it has
  // been accepted.
  EXPECT_EQ(w->db.queryRow("SELECT `shop_push_message` FROM `shop_orders`").get<std::string>(0), "Zahlung: nein");
  // A refused payment stays without its mark, and that is what makes it due again in the next run.
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_paid_pushed_at` IS NULL"), 1);

  // Accepted at last: the message is cleared.
  shop.statusAntwort = nullptr;
  // The shipment was marked in the run before, so the payment is all that is left to count.
  r = lauf(shop);
  EXPECT_EQ(r.Text(), "An den Shop gemeldet: 1 Zahlungseingang/-eingänge.");
  EXPECT_TRUE(w->db.queryRow("SELECT `shop_push_message` FROM `shop_orders`").at(0).isNull());
}

TEST_P(ShopRueckmeldung, AForeignLeaseKeepsTheRunOut) {
  const auto b = w->bestellung("1005", "RE-0016", "paid");
  w->zahlung(b.beleg, "2026-06-01", 119, "bank_transfer", "2026-06-01 10:00:00");
  // held by a living run elsewhere
  w->db.exec("INSERT INTO `job_leases` (`name`, `holder`, `expires_at`, `holder_pid`, `holder_host`) VALUES (?, "
             "'anderswo', ?, ?, 'anderer#rechner')",
             {VerbindungsSperrName(w->verbindungsID, "feedback"), db::laufJetzt() + 600, int64_t(::getppid())});
  Meldeshop shop;
  // A run that finds the lease taken ends without a failure text; the order stays unmarked and is
  // left for a later run.
  EXPECT_EQ(lauf(shop).Text(), "");
  EXPECT_TRUE(shop.status.empty());
  // A lease that ran out (its holder went silent) is taken over.
  w->db.exec("UPDATE `job_leases` SET `expires_at` = ?", {db::laufJetzt() - 1});
  // One second past the expiry is enough. The row still names the other holder, so the run has to
  // replace it rather than find the lease absent.
  EXPECT_EQ(lauf(shop).Zahlungen, 1);
  // The run gives its lease back by removing the row, including one it took over.
  EXPECT_EQ(w->db.queryRow("SELECT COUNT(*) FROM `job_leases`").get<int64_t>(0), 0);
}

TEST_P(ShopRueckmeldung, Cancellations) {
  const int64_t variante = w->variante("TS-1");
  const int64_t lager = w->db.exec("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`) VALUES (?, 'L1', 'Lager')",
                                   {w->betrieb})
                            .lastInsertId;
  // The mapping ties the shop's product P1 to the variant; the stock level in the shop's answer is
  // given by that external id.
  w->db.exec("INSERT INTO `shop_product_mapping` (`shop_connection_id`, `variant_id`, `external_id`) VALUES (?, ?, 'P1')",
             {w->verbindungsID, variante});
  // A change of -1 that the shop has not been told of yet. The level the shop returns cannot
  // contain it, so it has to be added on top.
  w->db.exec("INSERT INTO `shop_stock_pending` (`shop_connection_id`, `variant_id`, `delta`) VALUES (?, ?, -1)",
             {w->verbindungsID, variante});
  w->db.exec("UPDATE `shop_connections` SET `stock_owner` = 'shop'");
  const auto a = w->bestellung("2001", "RE-0020", "cancelled");
  const auto bb = w->bestellung("2002", "RE-0021", "cancelled");
  const auto c = w->bestellung("2003", "RE-0022", "cancelled");
  w->db.exec("UPDATE `shop_orders` SET `shop_cancel_requested_at` = '2026-06-01 10:00:00'");
  Meldeshop shop;
  // Three outcomes in one run: 2001 is cancelled but its goods are not put back, 2002 was
  // cancelled before, and 2003 is refused.
  shop.stornoAntwort = [](const StornoMeldung& m) {
    StornoAntwort r;
    r.OK = m.ExternalID != "id2003";
    r.Message = "gesperrt";
    r.BereitsStorniert = m.ExternalID == "id2002";
    // False for all three, yet only 2001 draws a complaint about the goods: an order that was
    // already cancelled is not held to it.
    r.RestockErledigt = false;
    if (m.ExternalID == "id2001") r.Bestaende = {{"P1", 3, 0}};
    return r;
  };
  RueckmeldeErgebnis r = lauf(shop);
  ASSERT_EQ(shop.storno.size(), 3u);
  EXPECT_EQ(shop.storno[0].Comment, "Rechnung RE-0020 im KontorBuchhaus storniert. Ware zurückgebucht.");
  EXPECT_TRUE(shop.storno[0].Restock);
  // Orders 2001 and 2002 count; one the shop had already cancelled is settled like one cancelled
  // now.
  EXPECT_EQ(r.Stornos, 2);
  // A cancellation can count as reported and still leave a failure text, as 2001 does; the counts
  // and the failures are not exclusive.
  EXPECT_EQ(r.Fehler, (std::vector<std::string>{"Bestellung 2001: Storno gemeldet, Ware im Shop nicht zurückgebucht",
                                                "Bestellung 2003: Storno: gesperrt"}));
  // Stock 3 in the shop with this program's pending −1 gives 2.
  EXPECT_NEAR(w->db.queryRow("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_levels` WHERE `variant_id` = ?", {variante})
                  .get<double>(0),
              2.0, 1e-9);
  // The new level comes with a single stock movement in the warehouse created above, so the change
  // can be traced in the stock history.
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `stock_movements` WHERE `movement_type` = 'shop_sync' AND `warehouse_id` = ?",
                    {lager}),
            1);
  // The fake sends "gesperrt" with the accepted answers too; for an accepted order it must not be
  // stored.
  EXPECT_EQ(w->text("SELECT COALESCE(`shop_push_message`, '') FROM `shop_orders` WHERE `id` = ?", {bb.bestellung}), "");
  EXPECT_EQ(w->text("SELECT `shop_push_message` FROM `shop_orders` WHERE `id` = ?", {c.bestellung}), "Storno: gesperrt");
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_cancel_pushed_at` IS NOT NULL"), 2);
  EXPECT_EQ(StornoHinweis(w->db, a.beleg), "Die Bestellung 2001 (Fake) ist im Shop storniert.");
  // The note for a refused order still speaks of a cancellation to come, because its request stays
  // open for the next run.
  EXPECT_EQ(StornoHinweis(w->db, c.beleg), "Die Bestellung 2003 (Fake) wird im Shop storniert, die Ware dort zurückgebucht.");

  // Only the refused one is sent again.
  shop.storno.clear();
  lauf(shop);
  ASSERT_EQ(shop.storno.size(), 1u);
  EXPECT_EQ(shop.storno[0].ExternalID, "id2003");

  // A platform that cannot cancel drops the request with an instruction, once.
  test::Grundshop stumm;
  // The plain base adapter serves as the platform that has no cancellation call.
  r = lauf(stumm);
  EXPECT_EQ(r.Fehler, (std::vector<std::string>{
                          "Bestellung 2003: Storno: Diese Shop-Plattform kann Bestellungen nicht automatisch stornieren "
                          "- bitte die Bestellung im Shop von Hand stornieren und die Ware dort zurückbuchen"}));
  // The second run is silent because the request was dropped after the instruction was given;
  // otherwise the same text would return with each run.
  EXPECT_TRUE(lauf(stumm).Fehler.empty());

  // "-" switches the cancellation feedback off: nothing read, nothing sent.
  w->db.exec("UPDATE `shop_orders` SET `shop_cancel_requested_at` = '2026-06-01 10:00:00', `shop_cancel_pushed_at` = NULL");
  // The blanks around the dash belong to the case: the value is trimmed before it is compared. All
  // three orders were made due again just before, so there would be something to send.
  w->db.exec("UPDATE `shop_connections` SET `status_on_cancelled` = ' - '");
  shop.storno.clear();
  EXPECT_EQ(lauf(shop).Text(), "");
  EXPECT_TRUE(shop.storno.empty());
}

// Here the request is not written by hand: it has to come from cancelling the invoice, and the
// feedback run then picks it up.
TEST_P(ShopRueckmeldung, CancellingTheInvoiceRequestsTheShopCancellation) {
  betriebe::testbasis::Belegwelt bw(w->db);
  // Makes a finalised invoice, ties a shop order to it and returns the document id. The order has
  // to exist before the cancellation, which marks the orders tied to the document.
  auto rechnung = [&](const std::string& id) {
    const int64_t d = bw.beleg({betriebe::testbasis::belegPos("Ware", 1, 100)});
    bw.repo.Finalize(d, 1);
    w->db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`, "
               "`document_id`) VALUES (?, ?, ?, '2026-06-01 10:00:00', ?)",
               {w->verbindungsID, "id" + id, id, d});
    return d;
  };
  // The two invoices differ in the payment alone, which decides whether the shop is asked to
  // cancel.
  const int64_t offen = rechnung("3001"), bezahlt = rechnung("3002");
  bw.repo.RecordPayment(bezahlt, "2026-06-02", 119, bw.bank, 1);
  bw.repo.Cancel(offen, 1);
  bw.repo.Cancel(bezahlt, 1);
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_cancel_requested_at` IS NOT NULL AND "
                    "`document_id` = ?",
                    {offen}),
            1);
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_cancel_requested_at` IS NOT NULL AND "
                    "`document_id` = ?",
                    {bezahlt}),
            0);
  EXPECT_EQ(StornoHinweis(w->db, bezahlt),
            "Die Bestellung 3002 (Fake) bleibt im Shop bestehen, weil zur Rechnung bereits eine Zahlung gebucht war – "
            "Erstattung und Storno im Shop bitte von Hand.");
  Meldeshop shop;
  const RueckmeldeErgebnis r = lauf(shop);
  ASSERT_EQ(shop.storno.size(), 1u);
  // The number of the cancelling document is read through the link on the invoice, since it is
  // assigned during the cancellation.
  const std::string gutschrift =
      w->text("SELECT g.`document_number` FROM `documents` d JOIN `documents` g ON g.`id` = d.`cancelled_by_document_id` "
              "WHERE d.`id` = ?",
              {offen});
  // With a cancelling document its number stands in parentheses; the orders in the test before had
  // none, and there the text goes without.
  EXPECT_EQ(shop.storno[0].Comment, "Rechnung " + bw.repo.Get(offen).DocumentNumber +
                                        " im KontorBuchhaus storniert (Stornorechnung " + gutschrift + ").");
  // With no restocking asked for, the comment also lacks the sentence about the goods.
  EXPECT_FALSE(shop.storno[0].Restock);
  EXPECT_EQ(r.Text(), "An den Shop gemeldet: 1 Storno(s).");

  // Switched off: a further cancellation requests nothing, and the note says so.
  w->db.exec("UPDATE `shop_connections` SET `status_on_cancelled` = '-'");
  // The switch is read when the invoice is cancelled, so an invoice cancelled while it is off
  // leaves no request behind.
  const int64_t dritte = rechnung("3003");
  bw.repo.Cancel(dritte, 1);
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_cancel_requested_at` IS NOT NULL AND "
                    "`document_id` = ?",
                    {dritte}),
            0);
  EXPECT_EQ(StornoHinweis(w->db, dritte),
            "Die Bestellung 3003 (Fake) bleibt im Shop unverändert (Stornomeldung für diese Verbindung abgeschaltet).");
}

TEST_P(ShopRueckmeldung, LabelsMadeInTheShop) {
  // 250 candidate orders: asked in batches of 100, 100 and 50.
  std::vector<Rueckmeldewelt::Bestellung> alle;
  for (int i = 0; i < 250; ++i) alle.push_back(w->bestellung(std::to_string(5000 + i), "", "open"));
  const auto& neueste = alle.back();
  const auto& zweite = alle[248];
  const auto& dritte = alle[247];
  // A label made by this program, which the shop will list in small letters. It must be recognised
  // as the same parcel.
  const int64_t eigen = w->sendung(zweite.beleg, "KH1", 0, "2026-06-01 11:00:00");
  const int64_t alt = w->sendung(dritte.beleg, "ALT 77", 0, "2026-06-01 11:00:00");
  w->db.exec("UPDATE `shipping_shipments` SET `source` = 'shop', `shop_connection_id` = ? WHERE `id` = ?",
             {w->verbindungsID, alt});
  Meldeshop shop;
  // The first two entries are one parcel, since both numbers become 1Z999AA1 without blanks and in
  // capitals; the third has no number. So this order yields one new label.
  shop.sendungen[neueste.external] = {{" 1z 999 aa1 ", "UPS Standard", "javascript:alert(1)", "2026-06-03 08:00:00", "r1"},
                                      {"1Z999AA1", "UPS", "", "", "r2"},
                                      {"", "DHL", "", "", "r3"}};
  shop.sendungen[zweite.external] = {{"kh1", "DHL", "", "", ""}};
  // An entry with an empty list is an answer and cancels the known label. It differs from having
  // no entry at all, as with the orders that are not filled in here.
  shop.sendungen[dritte.external] = {};  // the shop lists nothing any more
  const auto& vierte = alle[246];
  shop.sendungen[vierte.external] = {{"X1", "", "", "2026", ""}};  // no carrier, date too short
  const Connection c = w->verbindung();
  SendungsAbgleich r = SendungenAbgleichen(w->db, &shop, &c);
  EXPECT_EQ(shop.sendungsAnfragen, (std::vector<size_t>{100, 100, 50}));
  // 250 orders are asked for, but only the four the shop answers for are counted.
  EXPECT_EQ(r.Bestellungen, 4);
  // One from the newest order and X1 from the fourth; KH1 is already known and adds nothing.
  EXPECT_EQ(r.Uebernommen, 2);
  EXPECT_EQ(r.Storniert, 1);
  EXPECT_EQ(r.Verworfen, 1);
  auto ohne = w->db.queryRow("SELECT `carrier_code`, `carrier_label`, `tracking_url`, `created_at` FROM "
                             "`shipping_shipments` WHERE `tracking_number` = 'X1'");
  EXPECT_EQ(ohne.get<std::string>(0), "other");
  EXPECT_EQ(ohne.get<std::string>(1), "Sonstige");
  EXPECT_TRUE(ohne.at(2).isNull());
  // The date "2026" is too short to use, so the label gets the current day.
  EXPECT_EQ(normalizeDateTime(ohne.at(3)).substr(0, 10), uhr::heuteISO());
  auto neu = w->db.queryRow("SELECT `tracking_number`, `carrier_code`, `carrier_label`, COALESCE(`tracking_url`, ''), "
                            "`created_at`, `source`, `shop_order_id` FROM `shipping_shipments` WHERE `source` = 'shop' "
                            "AND `status` = 'created' AND `tracking_number` <> 'X1'");
  // The number is stored as the shop wrote it, with only the outer blanks removed; the normalised
  // form serves for comparing.
  EXPECT_EQ(neu.get<std::string>(0), "1z 999 aa1");
  // The code is derived from the label: "UPS Standard" gives "ups", while the label itself is kept
  // for display.
  EXPECT_EQ(neu.get<std::string>(1), "ups");
  EXPECT_EQ(neu.get<std::string>(2), "UPS Standard");
  // The script address is dropped; the carrier's own tracking page takes its place.
  EXPECT_EQ(neu.get<std::string>(3).rfind("https://", 0), 0u) << neu.get<std::string>(3);
  EXPECT_EQ(normalizeDateTime(neu.at(4)), "2026-06-03 08:00:00");
  EXPECT_EQ(neu.get<int64_t>(6), neueste.bestellung);
  // The program's own label stays as it was although the shop lists it too.
  EXPECT_EQ(w->text("SELECT `status` FROM `shipping_shipments` WHERE `id` = ?", {eigen}), "created");
  EXPECT_EQ(w->text("SELECT `status` FROM `shipping_shipments` WHERE `id` = ?", {alt}), "cancelled");
  EXPECT_EQ(r.Text(),
            "2 Paketschein(e) aus dem Shop übernommen; 1 im Shop entfernte(r) Paketschein(e) als storniert vermerkt; 1 "
            "Sendungsverfolgungs-Link(s) des Shops verworfen (nur http- und https-Adressen werden übernommen)");

  // Listed again: valid again; the same labels again make nothing new. A
  // failing second batch leaves the third unasked.
  shop.sendungen[dritte.external] = {{"ALT77", "", "", "", ""}};
  // "ALT77" now comes without the blank it was stored with and still has to find the old row
  // instead of creating a second one.
  shop.sendungsAnfragen.clear();
  shop.fehlerBeiAnfrage = 2;
  r = SendungenAbgleichen(w->db, &shop, &c);
  EXPECT_EQ(shop.sendungsAnfragen, (std::vector<size_t>{100, 100}));
  // The order at position 247 is revived although the second batch failed, so it was in the first
  // hundred: the newest orders are asked for first, and an answered batch is kept when a later one
  // fails.
  EXPECT_EQ(r.WiederGueltig, 1);
  EXPECT_EQ(r.Uebernommen, 0);
  EXPECT_EQ(r.Warnung, "Paketscheine aus dem Shop: Shop nicht erreichbar");
  // The three are ALT 77, 1z 999 aa1 and X1; being listed again has added none.
  EXPECT_EQ(w->zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `source` = 'shop'"), 3);
  EXPECT_TRUE(w->db.queryRow("SELECT `cancelled_at` FROM `shipping_shipments` WHERE `id` = ?", {alt}).at(0).isNull());
}

// The shop is asked for the labels of the orders whose shipment can still
// change: not for an order the shop has done with once one of its labels
// is in; an open one, or a done one without any label yet, still.
TEST_P(ShopRueckmeldung, LabelsOnlyWhereTheShipmentCanChange) {
  // The mixed spellings show that the status is compared without regard to case. The fourth row is
  // a completed order without a label, whose first label may still come.
  struct Fall {
    const char* status;
    bool mitShopLabel, gefragt;
  } faelle[] = {{"completed", true, false}, {"Complete", true, false}, {"SHIPPED", true, false},
                {"completed", false, true}, {"processing", true, true}, {"", false, true}};
  Meldeshop shop;
  std::vector<std::string> gefragt;
  for (size_t i = 0; i < std::size(faelle); ++i) {
    const auto b = w->bestellung(std::to_string(6000 + i), "", "open");
    // An empty status is stored as NULL, so the last row stands for an order whose status is
    // unknown.
    w->db.exec("UPDATE `shop_orders` SET `status` = ? WHERE `id` = ?",
               {faelle[i].status[0] ? db::Value(std::string(faelle[i].status)) : db::Value(), b.bestellung});
    if (faelle[i].mitShopLabel) {
      const int64_t s = w->sendung(b.beleg, "L" + std::to_string(i), 0, "2026-06-01 11:00:00");
      w->db.exec("UPDATE `shipping_shipments` SET `source` = 'shop', `shop_connection_id` = ?, `shop_order_id` = ? "
                 "WHERE `id` = ?",
                 {w->verbindungsID, b.bestellung, s});
      // The fake would list the same label if asked, so an order asked for by mistake would raise
      // the counts below rather than cancel anything.
      shop.sendungen[b.external] = {{"L" + std::to_string(i), "DHL", "", "", ""}};
    } else {
      shop.sendungen[b.external] = {};
    }
    if (faelle[i].gefragt) gefragt.push_back(b.external);
  }
  const Connection c = w->verbindung();
  const SendungsAbgleich r = SendungenAbgleichen(w->db, &shop, &c);
  // Three of the six orders are due, and they fit into one request.
  EXPECT_EQ(shop.sendungsAnfragen, (std::vector<size_t>{gefragt.size()}));
  EXPECT_EQ(r.Bestellungen, int64_t(gefragt.size()));
  // An order that is not asked about must keep its labels; having no answer for it is not the same
  // as an empty list.
  EXPECT_EQ(r.Storniert, 0);
}

// The strings are compared in the setup: "sqlite" selects the scratch file, any other value the
// MariaDB server.
INSTANTIATE_TEST_SUITE_P(Motoren, ShopRueckmeldung, ::testing::Values("sqlite", "mariadb"));

TEST(ShopRueckmeldungText, Summaries) {
  // The rows list payments, shipments, cancellations and failures in the order of the struct. Of
  // five failures the first three are named and the rest are counted, 5 - 3 = 2.
  struct Fall {
    RueckmeldeErgebnis r;
    std::string text;
  } faelle[] = {
      {{}, ""},
      {{2, 1, 0, {}}, "An den Shop gemeldet: 2 Zahlungseingang/-eingänge, 1 Sendung(en)."},
      {{0, 0, 1, {"a"}}, "An den Shop gemeldet: 1 Storno(s). Rückmeldung an den Shop fehlgeschlagen: a"},
      {{0, 0, 0, {"a", "b", "c", "d", "e"}}, "Rückmeldung an den Shop fehlgeschlagen: a; b; c; … und 2 weitere"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.r.Text(), f.text);
  EXPECT_EQ(rueckmeldeText(std::string(255, 'a')), std::string(255, 'a'));
  // One character over the limit costs two, because the ellipsis needs a place: 254 + 1 = 255.
  EXPECT_EQ(rueckmeldeText(std::string(256, 'a')), std::string(254, 'a') + "…");
  // Blanks and tabs go wherever they stand and letters become capitals, so two spellings of one
  // number compare equal.
  EXPECT_EQ(SendungsCode(" 00 34\t04 34x "), "00340434X");
  EXPECT_EQ(sichereTrackingURL(" https://t.example/?n=1 "), "https://t.example/?n=1");
  EXPECT_EQ(sichereTrackingURL("HTTP://t.example"), "HTTP://t.example");
  // An address has to name http or https itself and contain no blank inside; anything else gives
  // the empty text rather than a repaired address. Outer blanks and a scheme in capitals are
  // accepted above.
  for (const char* schlecht : {"javascript:alert(1)", "data:text/html,x", "//t.example", "https://t.example/a b", "ftp://x"})
    EXPECT_EQ(sichereTrackingURL(schlecht), "") << schlecht;
}

TEST(ShopRueckmeldungText, WhichConnectionsNeedFeedback) {
  // The last three columns are the expected answers. An empty cancellation status means switched
  // on, and "-" alone switches it off. The upload date counts for Amazon but not for eBay.
  struct Fall {
    bool aktiv;
    std::string plattform, paid, since, cancelled, upload;
    bool noetig, storno, upl;
  } faelle[] = {
      {false, "gambio", "bezahlt", "2026-01-01", "", "", false, true, false},
      {true, "gambio", "", "", "-", "", false, false, false},
      {true, "gambio", "", "", "", "", true, true, false},
      {true, "gambio", "bezahlt", "2026-01-01", "-", "", true, false, false},
      {true, "amazon", "", "", "-", "2026-01-01", true, false, true},
      {true, "ebay", "", "", "-", "2026-01-01", false, false, false},
  };
  for (const auto& f : faelle) {
    Connection c;
    c.IsActive = f.aktiv;
    c.Platform = f.plattform;
    c.StatusOnPaid = f.paid;
    c.StatusPushSince = f.since;
    c.StatusOnCancelled = f.cancelled;
    c.InvoiceUploadSince = f.upload;
    // The first row shows the difference between the switches: an inactive connection needs no
    // feedback, although its cancellation switch still reads as on.
    EXPECT_EQ(c.RueckmeldungNoetig(), f.noetig) << f.plattform << f.cancelled;
    EXPECT_EQ(c.StornoRueckmeldungAktiv(), f.storno);
    EXPECT_EQ(c.RechnungsUploadAktiv(), f.upl);
  }
}

}  // namespace
}  // namespace kh::shop

namespace kh::shop {
namespace {

TEST(ShopRueckmeldungText, Durations) {
  // Below one second the text is in milliseconds. Above it, zeros at the end of the fraction are
  // dropped, so 65200 gives 60 s + 5.2 s, "1m5.2s"; a full hour still shows its zero minutes and
  // seconds.
  const std::pair<int64_t, const char*> faelle[] = {
      {0, "0s"}, {850, "850ms"}, {1234, "1.234s"}, {1000, "1s"}, {65200, "1m5.2s"}, {3600000, "1h0m0s"}};
  for (const auto& [ms, text] : faelle) EXPECT_EQ(dauerText(ms), text) << ms;
}

TEST(ShopRueckmeldungLauf, LinesOfTheBackgroundRunAndItsGate) {
  betriebe::testbasis::Frisch f;
  test::Rueckmeldewelt w(f.db);
  // No status feedback, cancellation feedback off: the gate is closed.
  f.db.exec("UPDATE `shop_connections` SET `status_push_since` = NULL, `status_on_cancelled` = '-'");
  EXPECT_FALSE(shopRueckmeldungAktiv(f.db));
  f.db.exec("UPDATE `shop_connections` SET `status_push_since` = '2026-01-01 00:00:00'");
  EXPECT_TRUE(shopRueckmeldungAktiv(f.db));
  const auto b = w.bestellung("7001", "RE-7001", "paid");
  w.zahlung(b.beleg, "2026-06-01", 119, "bank_transfer", "2026-06-01 10:00:00");
  test::Meldeshop* zuletzt = nullptr;
  // The run owns the adapter it gets from here. The raw pointer only records that one was built;
  // by the end of the test it may point to a destroyed object and is compared with null, not
  // followed.
  RegisterAdapter("gambio", [&](const Credentials&, int) {
    auto a = std::make_unique<test::Meldeshop>();
    zuletzt = a.get();
    return a;
  });
  // The id 0 stands for all connections; a connection's own id would limit the run to that one.
  const auto zeilen = shopRueckmeldungLauf(f.db, test::kRueckmeldeKey, 0);
  ASSERT_EQ(zeilen.size(), 1u);
  // What stands between the parentheses is left out of the comparison, so only the beginning and
  // the closing character are checked.
  EXPECT_EQ(zeilen[0].rfind("Fake: An den Shop gemeldet: 1 Zahlungseingang/-eingänge. (", 0), 0u) << zeilen[0];
  EXPECT_EQ(zeilen[0].back(), ')');
  // Nothing pending: no line.
  EXPECT_TRUE(shopRueckmeldungLauf(f.db, test::kRueckmeldeKey, 0).empty());
  EXPECT_TRUE(shopRueckmeldungLauf(f.db, test::kRueckmeldeKey, w.verbindungsID + 1).empty());
  // The registered function refers to a local variable of this test, so it has to leave the
  // registry before the test ends.
  UnregisterAdapter("gambio");
  ASSERT_NE(zuletzt, nullptr);
}

}  // namespace
}  // namespace kh::shop

namespace kh::shop {
namespace {

TEST(ShopRueckmeldungSync, PhaseThreeReportsEveryConnectionThatNeedsIt) {
  betriebe::testbasis::Frisch f;
  test::Rueckmeldewelt w(f.db);
  const auto b = w.bestellung("7101", "RE-7101", "paid");
  w.zahlung(b.beleg, "2026-06-01", 119, "bank_transfer", "2026-06-01 10:00:00");
  w.sendung(b.beleg, "T7101", 0, "2026-06-01 11:00:00");
  // An Amazon connection with the invoice upload on, and an inactive one.
  ConnectionInput in;
  // The Amazon connection has its cancellation feedback off and no status settings, so the upload
  // date set below is the one reason it needs a run.
  in.BetriebID = w.betrieb;
  in.Name = "Markt";
  in.Platform = "amazon";
  in.BaseURL = "https://sellingpartnerapi-eu.amazon.com";
  in.IsActive = true;
  in.SyncMode = "manual";
  in.StatusOnCancelled = "-";
  in.Zugang.APIToken = "t";
  Repository repo(f.db, test::kRueckmeldeKey);
  const int64_t markt = repo.Save(0, in);
  f.db.exec("UPDATE `shop_connections` SET `invoice_upload_since` = '2026-01-01 00:00:00' WHERE `id` = ?", {markt});
  // The same input is saved again under another name and as inactive; with the id 0 this creates a
  // third connection.
  in.Name = "Ruhend";
  in.Platform = "gambio";
  in.IsActive = false;
  repo.Save(0, in);
  int gebaut = 0;
  auto fabrik = [&](const Credentials&, int) {
    ++gebaut;
    auto a = std::make_unique<test::Meldeshop>();
    // Payments are accepted and shipments refused, so one connection gives a success and a failure
    // in the same line of the report.
    a->statusAntwort = [](const StatusMeldung& m) { return PushResult{m.Anlass == "zahlung", "abgelehnt", ""}; };
    return a;
  };
  RegisterAdapter("gambio", fabrik);
  RegisterAdapter("amazon", fabrik);
  SyncErgebnis r = runShopSync(f.db, "sqlite", test::kRueckmeldeKey, uhr::jetzt());
  test::belegeStimmen(f.db);
  // One refused shipment is enough to fail the whole sync, even though the payment went through.
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Bericht,
            "Shop Fake: An den Shop gemeldet: 1 Zahlungseingang/-eingänge. Rückmeldung an den Shop fehlgeschlagen: "
            "Bestellung 7101: Versand: abgelehnt\n"
            "Shop Markt: Rechnungsupload an Amazon nicht ausgeführt – er läuft nur im laufenden Programmdienst "
            "(eingebauter Zeitplaner oder Cron-URL)\n");
  // One adapter for each of the two active connections; the inactive one does not get as far as
  // having an adapter built.
  EXPECT_EQ(gebaut, 2);

  // With an upload installed its line follows the feedback; a failed upload fails the run.
  RechnungsUploadSetzen([](const db::DB&, Adapter&, const Connection& c) {
    // The true marks the upload as failed, although its text reads like a success; the result
    // follows the flag and not the words.
    return UploadZeile{"1 Rechnung(en) an Amazon übertragen für " + c.Name, true};
  });
  // Without a shipped status the refused parcel is no longer due, and the payment is already
  // marked. So the first connection has no line, and the failed upload alone decides the result.
  f.db.exec("UPDATE `shop_connections` SET `status_on_shipped` = NULL");
  r = runShopSync(f.db, "sqlite", test::kRueckmeldeKey, uhr::jetzt());
  test::belegeStimmen(f.db);
  // The upload function is set for the whole process, so it is taken out again before other tests
  // run.
  RechnungsUploadSetzen(nullptr);
  UnregisterAdapter("gambio");
  UnregisterAdapter("amazon");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Bericht, "Shop Markt: 1 Rechnung(en) an Amazon übertragen für Markt\n");
}

}  // namespace
}  // namespace kh::shop
