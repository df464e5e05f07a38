// Every view of the payment pages (the payments page with its tabs, the
// SEPA queue, its exports and mandates, the open items and their PDF, the
// rule pages) writes nothing, on both engines, even while the SEPA queue
// is out of step with its sources: an invoice with a mandate not yet
// queued, a debit of an invoice paid meanwhile, a lapsed mandate, a refund
// queued above what is due, a planned transfer without its order. Bringing
// the queue in step is the work of the writers and of the export, never of
// a look at it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

struct Ansichten : Zahlungen {
  explicit Ansichten(const testutil::MariaDBServer* m) : Zahlungen(m) {}
  int64_t beleg(const std::string& typ, const std::string& nummer, double brutto, double bezahlt,
                std::optional<int64_t> mandatID, std::optional<int64_t> eltern = std::nullopt) {
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`is_locked`, `customer_id`, `total_gross`, `paid_amount`, `sepa_mandate_id`, `due_date`, "
              "`parent_document_id`) VALUES (?, ?, ?, '2026-03-01', 'open', 1, ?, ?, ?, ?, '2026-03-15', ?)",
              {a, typ, nummer, kunde, brutto, bezahlt, mandatID ? db::Value(*mandatID) : db::Value(),
               eltern ? db::Value(*eltern) : db::Value()})
        .lastInsertId;
  }
};

class ZahlungsAnsichten : public testbasis::AufBeidenDatenbanken<Ansichten> {};

TEST_P(ZahlungsAnsichten, KeineAnsichtSchreibt) {
  Ansichten& s = stand();
  const int64_t m = s.mandat(s.kunde, 0, "M-ANSICHT");
  const int64_t alt = s.mandat(s.kunde, 0, "M-ALT");
  s.db.exec("UPDATE `customer_sepa_mandates` SET `last_used` = '2020-01-10' WHERE `id` = ?", {alt});
  // Queued as finalised, then out of step with it.
  const int64_t bezahlt = s.lastschriftRechnung("RE-ANS-1", 119, m);
  s.db.exec("UPDATE `documents` SET `paid_amount` = 119, `status` = 'paid' WHERE `id` = ?", {bezahlt});
  const int64_t abgelaufen = s.lastschriftRechnung("RE-ANS-2", 50, alt);
  s.db.exec("UPDATE `customer_sepa_mandates` SET `status` = 'active' WHERE `id` = ?", {alt});
  // With a mandate, never queued.
  s.beleg("invoice", "RE-ANS-3", 238, 0, m);
  // A credit note's refund queued above what it owes back.
  const int64_t rechnung = s.beleg("invoice", "RE-ANS-4", 119, 119, std::nullopt);
  const int64_t gutschrift = s.beleg("credit_note", "GS-ANS-1", -119, 0, std::nullopt, rechnung);
  s.db.exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `account_holder`, `iban`, "
            "`amount`, `reference_number`, `status`) VALUES ('credit_transfer', 'betrieb_refund', ?, 'Müller & Söhne "
            "KG', 'DE89370400440532013000', 500, 'GS-ANS-1', 'open')",
            {gutschrift});
  // A planned transfer of a booking without its order.
  const int64_t buchung =
      s.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`) VALUES ('BU-ANS-1', '2026-03-02', 'Miete', ?, ?, "
                "800, (SELECT MIN(`id`) FROM `fiscal_years` WHERE `start_date` <= '2026-03-02' AND `end_date` >= "
                "'2026-03-02'))",
                {s.konto("4210"), s.konto("1200")})
          .lastInsertId;
  s.db.exec("INSERT INTO `booking_transfers` (`booking_id`, `bank_account_id`, `account_holder`, `iban`, `amount`, "
            "`description`) VALUES (?, ?, 'Vermieter', 'DE89370400440532013000', 800, 'Miete März')",
            {buchung, s.hausbank});
  // An export to look at.
  const int64_t exportID =
      s.db.exec("INSERT INTO `sepa_exports` (`export_type`, `bank_account_id`, `name`, `execution_date`, `status`) "
                "VALUES ('direct_debit', ?, 'Einzug', '2026-03-10', 'exported')",
                {s.hausbank})
          .lastInsertId;
  s.db.exec("INSERT INTO `sepa_export_items` (`export_id`, `request_id`, `source_type`, `source_id`, `amount`, "
            "`reference_number`) SELECT ?, `id`, `source_type`, `source_id`, `amount`, `reference_number` FROM "
            "`sepa_requests` WHERE `source_id` = ? AND `source_type` = 'betrieb_invoice'",
            {exportID, abgelaufen});

  std::vector<std::string> pfade;
  for (const auto& r : s.srv->RoutenInfo)
    if (r.method == "GET" && r.bereich == "zahlungen")
      pfade.push_back(rundgang::pfadMit(r.pattern, {{"id", std::to_string(exportID)}}, "1"));
  for (const char* tab : {"bank_import", "sepa", "paypal", "sumup"})
    pfade.push_back(std::string("/betriebe/payments?ptab=") + tab);
  for (const char* tab : {"receivables", "liabilities", "bank_items"})
    pfade.push_back(std::string("/finance/open-items?tab=") + tab);
  const rundgang::Datenbestand bestand(s.db, false, true);
  auto vorher = bestand.stand(s.db);
  size_t gelesen = 0;
  for (const auto& pfad : pfade) {
    SCOPED_TRACE("GET " + pfad);
    const Antwort a = s.chef.get(pfad);
    EXPECT_NE(a.status, 500) << a.body.substr(0, 300);
    testbasis::flashes(s.chef);
    if (a.status == 200) ++gelesen;
    const auto nachher = bestand.stand(s.db);
    EXPECT_TRUE(nachher == vorher) << "geschrieben: " << bestand.anders(vorher, nachher);
    vorher = nachher;
  }
  EXPECT_GE(gelesen, 12u);
  // The queue as the page shows it is what the writers left: the export's
  // re-check brings it in step, and says what it changed.
  const auto hinweise = s.srv->SepaExports->VormerkungenPruefen(
      {s.zahl("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND `source_id` = ?",
              {gutschrift})});
  ASSERT_EQ(hinweise.size(), 1u);
  EXPECT_EQ(hinweise.front(), "GS-ANS-1: Betrag auf den offenen Rest von 119,00 € angepasst");
  EXPECT_EQ(s.text("SELECT `status` FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND `source_id` = ?",
                   {bezahlt}),
            "cancelled");
}

INSTANTIATE_TEST_SUITE_P(Beide, ZahlungsAnsichten, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
