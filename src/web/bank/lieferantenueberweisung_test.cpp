// The bank lines of a supplier invoice whose transfer is in an exported
// SEPA file, confirmed on the bank page: the line of the transfer itself
// (its end-to-end reference and amount) pays the invoice; another line of
// the same amount is refused by name and leaves the line and the invoice
// as they were.
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang.h"
#include "finance/sepa/sepa_queue.h"
#include "money/money.h"
#include "web/bank/bestaetigen_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::datenbankName;

using LieferantenUeberweisung = AufBeidenDatenbanken<Bestaetigen>;

TEST_P(LieferantenUeberweisung, NurDieZeileDerUeberweisungBezahltSie) {
  Bestaetigen& s = stand();
  const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "");
  betriebe::eingang::IncomingInvoiceInput in;
  in.VendorName = "Papier Paul GmbH";
  in.VendorIBAN = "DE02120300000000202051";
  in.InvoiceNumber = "PP-4711";
  in.InvoiceDate = "2026-03-10";
  in.TotalNet = 100;
  in.TotalTax = 19;
  in.TotalGross = 119;
  in.ExpenseAccountID = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3400'");
  const int64_t id = repo.insertRaw(s.a, in);
  repo.Book(id, s.chefID);
  repo.CreateSepaTransfer(id);
  const int64_t auftrag =
      s.zahl("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'incoming_invoice' AND `source_id` = ?", {id});
  s.srv->SepaExports->CreateQueueExport(s.haus, "Lieferanten", "", {auftrag}, s.chefID);
  ASSERT_EQ(s.wert("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {auftrag}), "exported");
  auto eingang = [&](const std::string& spalte) {
    return s.wert("SELECT `" + spalte + "` FROM `incoming_invoices` WHERE `id` = ?", {id});
  };

  const int64_t fremd = s.zeile(-119, "Rechnung PP-4711", "E2E-FREMD");
  const Antwort a = s.bestaetigen(s.chef, fremd, "liability", id);
  EXPECT_NE(a.ziel().find(httpd::queryEscape("auf die Eingangsrechnung PP-4711 ist eine SEPA-Überweisung über "
                                             "119,00 € exportiert – eine Zahlung daneben")),
            std::string::npos)
      << a.ziel();
  EXPECT_EQ(s.status(fremd), "new");
  EXPECT_EQ(eingang("status"), "booked");

  const std::string e2e = s.wert("SELECT `end_to_end_id` FROM `sepa_export_items` WHERE `request_id` = ?", {auftrag});
  const int64_t eigen = s.zeile(-119, "Rechnung PP-4711", e2e);
  const Antwort b = s.bestaetigen(s.chef, eigen, "liability", id);
  EXPECT_EQ(b.location(), "/finance/bank-import/" + std::to_string(s.lauf)) << b.ziel();
  EXPECT_EQ(s.status(eigen), "booked");
  EXPECT_EQ(eingang("status"), "paid");
  EXPECT_EQ(std::llround(std::stod(eingang("paid_amount")) * 100), 11900);
}

INSTANTIATE_TEST_SUITE_P(Beide, LieferantenUeberweisung, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web::banktest
