// Walks every page and download of the route table as an administrator,
// over the demonstration data with finalised documents of every kind and a
// SEPA export, and with a record of each kind a route names, on both
// engines: a read changes no row but what its route is there to record
// (named below: the session and the audit log everywhere; a document's
// download stamp, its stored XRechnung and the record of the PDF signature
// where a document is downloaded). A draft, a second-factor secret, a kept
// file's note or a time stamp made by opening an address would be made by
// any link another site puts before a signed-in user (the session cookie
// goes along with a top-level link). A route of one kind of document is
// asked for the documents of the other kinds too: it answers 404 and
// writes nothing. The routes come from the route table, the tables
// compared from the database, so the walk grows with both.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/uhr.h"
#include "finance/sepa/sepa_queue.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "subscriptions/subscriptions.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// The demonstration data as a running installation keeps them: the default
// accounts of every business provisioned (as start-up does), a PayPal account with
// its bank account (as its page made it on a first view) and a planned transfer in
// the SEPA queue (as the synchronisation queues it). What pages keep in step with
// their sources is then in step, and a read has nothing left to write.
struct LeseStand : rundgang::Demobestand {
  explicit LeseStand(const testutil::MariaDBServer* mariadb = nullptr) : Demobestand(mariadb, "kh_leserundgang") {
    const std::string rahmen = settings::Get(db, "chart_frame", "");
    const auto saetze = settings::VatRateRepository(db).RatePercentList(settings::heute());
    for (const int64_t id : betriebe::AlleBetriebIDs(db)) betriebe::Repository(db).ProvisionAccounts(id, rahmen, saetze);
    const auto neu = [&](const std::string& sql, const db::Params& p) { return db.exec(sql, p).lastInsertId; };
    // A shared customer's personal account, numbered after the provisioning
    // (it carries the receivables key as every debitor account does): no
    // look at a business's form binds it to that business.
    const int64_t debitor = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                "`report_key`) VALUES ('10000', 'Debitor Rundgang', 'asset', 'trade_receivables')",
                                {});
    neu("INSERT INTO `customers` (`customer_number`, `company_name`, `debitor_number`, `debitor_account_id`) VALUES "
        "('K-RUND', 'Rundgang Kunde', '10000', ?)",
        {debitor});
    const int64_t paypalKonto = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) "
                                    "VALUES ('1221', 'PayPal Rundgang', 'asset')",
                                    {});
    neu("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `chart_account_id`) VALUES ('PayPal Rundgang', ?, ?)",
        {betrieb, paypalKonto});
    const auto buchung = db.queryRow("SELECT MIN(`id`) FROM `bookings`").get<int64_t>(0);
    const auto bank = db.queryRow("SELECT MIN(`id`) FROM `bank_accounts` WHERE COALESCE(`account_type`, 'bank') = "
                                  "'bank'")
                          .get<int64_t>(0);
    neu("INSERT INTO `booking_transfers` (`booking_id`, `bank_account_id`, `account_holder`, `iban`, `amount`, "
        "`description`) VALUES (?, ?, 'Empfänger Rundgang', 'DE89370400440532013000', 12.5, 'Rundgang')",
        {buchung, bank});
    EXPECT_EQ(chef.get("/finance/paypal/import").status, 200);
    srv->SepaExports->SyncSepaRequests();
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'booking_transfer'"), 1);
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `paypal_accounts` WHERE `bank_account_id` IS NOT NULL"), 1);
    // The transfer exported, as its page makes the file.
    const auto ueberweisung = testutil::zahl(db, "SELECT MIN(`id`) FROM `sepa_requests` WHERE `source_type` = "
                                                 "'booking_transfer'");
    srv->SepaExports->CreateQueueExport(bank, "Rundgang", uhr::heuteISO(1), {ueberweisung}, 0);
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `sepa_exports`"), 1);
    // Final documents of every kind a route serves: the demonstration's
    // invoices and offer, a delivery note of that offer, a credit note of
    // an invoice, an order confirmation.
    auto repo = betriebe::NeuesDocumentRepository(db, srv->UploadsDir);
    belege["invoice"] = testutil::zahl(db, "SELECT MIN(`id`) FROM `documents` WHERE `document_type` = 'invoice' AND "
                                           "`is_locked` = 1");
    belege["offer"] = testutil::zahl(db, "SELECT MIN(`id`) FROM `documents` WHERE `document_type` = 'offer'");
    const int64_t ls = repo.CopyOfferToDeliveryNote(belege["offer"], 0);
    db.exec("DELETE FROM `document_item_stock` WHERE `document_item_id` IN (SELECT `id` FROM `document_items` WHERE "
            "`document_id` = ?)",
            {ls});
    repo.Finalize(ls, 0);
    belege["delivery_note"] = ls;
    const int64_t storniert = testutil::zahl(db, "SELECT MAX(`id`) FROM `documents` WHERE `document_type` = 'invoice' "
                                                 "AND `is_locked` = 1");
    belege["credit_note"] = repo.Cancel(storniert, 0, "Rundgang");
    belege["order_confirmation"] =
        db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`customer_id`, `status`, `is_locked`) VALUES (?, 'order_confirmation', 'AB-RUND', ?, ?, 'sent', 1)",
                {betrieb, uhr::heuteISO(), db.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0)})
            .lastInsertId;
    for (const auto& [art, id] : belege) EXPECT_GT(id, 0) << art;
  }
  std::map<std::string, int64_t> belege;  // document kind -> a final one
};

// What a route may write beside the session and the audit log, as its part
// of the program says: a document's PDF, XRechnung and XML downloads stamp
// the document (and so its change time), keep the files of a final document made on their first read
// (with their checksums) and record the PDF signature's outcome; the pages
// that show the cron address make its token on their first view.
enum class Vermerk { Keiner, Download, CronToken };
// The kinds of document a document route's address is for: the offer and
// delivery-note addresses their kind, the invoice addresses' downloads the
// invoice kinds; empty for the rest, which serve every kind (the invoice
// page, its history, its check).
std::vector<std::string> artenDerAdresse(const std::string& muster) {
  if (muster.starts_with("/betriebe/offers/{id}")) return {"offer"};
  if (muster.starts_with("/betriebe/delivery-notes/{id}")) return {"delivery_note"};
  if (muster.starts_with("/betriebe/self-billing/{id}")) return {"self_billing"};
  for (const char* p : {"/betriebe/invoices/{id}/pdf", "/betriebe/invoices/{id}/pdf-preview",
                        "/betriebe/invoices/{id}/xrechnung"})
    if (muster == p) return {"invoice", "credit_note", "self_billing", "order_confirmation"};
  return {};
}
Vermerk vermerkDerRoute(const std::string& muster) {
  for (const char* p : {"/betriebe/invoices/{id}/pdf", "/betriebe/offers/{id}/pdf", "/betriebe/delivery-notes/{id}/pdf",
                        "/betriebe/invoices/{id}/xrechnung", "/betriebe/offers/{id}/xml",
                        "/betriebe/delivery-notes/{id}/xml"})
    if (muster == p) return Vermerk::Download;
  if (muster == "/system/zeitplan" || muster == "/settings") return Vermerk::CronToken;
  return Vermerk::Keiner;
}

class Leserundgang : public testbasis::AufBeidenDatenbanken<LeseStand> {};

TEST_P(Leserundgang, KeineSeiteSchreibt) {
  LeseStand& s = stand();
  // One record of each kind, made before the walk.
  std::map<std::string, int64_t> datensaetze;
  for (const auto& r : s.srv->RoutenInfo)
    if (r.method == "GET" && !r.zugang.datensatz.empty() && !datensaetze.count(r.zugang.datensatz))
      datensaetze[r.zugang.datensatz] = rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb);
  // their statuses as the daily job leaves them
  subscriptions::RefreshStatuses(s.db);
  // Every table and every column counts, time stamps too, but the
  // program's own record of who asked: the session and the audit log.
  const auto ohneEigenes = [](const std::string& t) -> std::optional<std::string> {
    if (t == "user_sessions" || t == "audit_log") return std::nullopt;
    return "1=1";
  };
  const rundgang::Datenbestand streng(s.db, true, true, ohneEigenes);
  // Each named record left out of a comparison of its own.
  const auto einstellungOhne = [&](const std::string& bedingung) {
    return [&, bedingung](const std::string& t) -> std::optional<std::string> {
      if (t == "settings") return bedingung;
      return ohneEigenes(t);
    };
  };
  const std::map<Vermerk, rundgang::Datenbestand> benannt = {
      {Vermerk::Download,
       rundgang::Datenbestand(s.db, true, true, einstellungOhne("z.`key` NOT LIKE 'pdf_signature_last_%'"),
                              {"documents.downloaded_at", "documents.updated_at", "documents.xrechnung_path",
                               "documents.pdf_path",
                               "documents.pdf_sha256", "documents.ubl_sha256", "documents.cii_sha256"})},
      {Vermerk::CronToken, rundgang::Datenbestand(s.db, true, true, einstellungOhne("z.`key` <> 'backup_cron_token'"))},
  };
  auto vorher = streng.stand(s.db);
  std::map<Vermerk, std::vector<std::string>> vorherBenannt;
  for (const auto& [v, b] : benannt) vorherBenannt[v] = b.stand(s.db);
  size_t gelesen = 0, andereArt = 0;
  // abgewiesen: a document of another kind than the address's, which the
  // route answers 404 (a page: with the way to the document's own page)
  // and for which it writes nothing at all.
  const auto lesen = [&](const RouteInfo& r, const std::string& pfad, bool abgewiesen) {
    SCOPED_TRACE("GET " + pfad);
    const auto a = s.chef.get(pfad);
    EXPECT_NE(a.status, 500) << a.body.substr(0, 300);
    if (abgewiesen) EXPECT_TRUE(a.status == 404 || a.status == 303) << a.status << " " << a.body.substr(0, 300);
    testbasis::flashes(s.chef);
    if (a.status < 400) ++gelesen;
    auto nachher = streng.stand(s.db);
    if (nachher == vorher) return;
    const Vermerk v = abgewiesen ? Vermerk::Keiner : vermerkDerRoute(r.pattern);
    if (v == Vermerk::Keiner) {
      ADD_FAILURE() << "geschrieben: " << streng.anders(vorher, nachher);
    } else {
      const auto& b = benannt.at(v);
      const auto jetzt = b.stand(s.db);
      EXPECT_TRUE(jetzt == vorherBenannt[v]) << "geschrieben: " << b.anders(vorherBenannt[v], jetzt);
    }
    vorher = std::move(nachher);
    for (const auto& [w, b] : benannt) vorherBenannt[w] = b.stand(s.db);
  };
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty()) werte[r.zugang.datensatzParam] = std::to_string(datensaetze.at(r.zugang.datensatz));
    lesen(r, rundgang::pfadMit(r.pattern, werte, "1"), false);
    if (r.zugang.datensatz != "document") continue;
    // A document route once more with a final document of every kind.
    const auto arten = artenDerAdresse(r.pattern);
    for (const auto& [art, id] : s.belege) {
      werte[r.zugang.datensatzParam] = std::to_string(id);
      const bool fremd = !arten.empty() && std::find(arten.begin(), arten.end(), art) == arten.end();
      if (fremd) ++andereArt;
      lesen(r, rundgang::pfadMit(r.pattern, werte, "1"), fremd);
    }
  }
  // The walk reached the pages (it would pass on none) and the routes of
  // one kind, and the walker stayed signed in to the end.
  EXPECT_GT(gelesen, 250u);
  EXPECT_GT(andereArt, 20u);
  EXPECT_EQ(s.chef.get("/dashboard").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Leserundgang, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
