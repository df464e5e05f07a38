// A supplier invoice paid by its own exported SEPA transfer: the bank's
// statement (a camt.053 file as a bank writes it, the transfer's end-to-end
// reference in its entry) is uploaded, its line booked by the proposal, and
// the transfer is paid with it, in the same write, as a sales invoice's
// orders follow their writers; the supplier's credit note on that invoice is
// then taken, the refund it owes named.
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang.h"
#include "finance/eingang_offen.h"
#include "finance/sepa/sepa_queue.h"
#include "web/bank/bestaetigen_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::datenbankName;

using UeberweisungAuszug = AufBeidenDatenbanken<Bestaetigen>;

// A statement entry as a bank writes a credit transfer it executed: booked,
// with the bank's references and the end-to-end reference of the file, the
// payee and the remittance text.
std::string ausgefuehrteUeberweisung(double betrag, const std::string& datum, const std::string& e2e,
                                     const std::string& empfaenger, const std::string& iban, const std::string& zweck) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", betrag);
  return "<Ntry><NtryRef>2026032500017</NtryRef><Amt Ccy=\"EUR\">" + std::string(b) +
         "</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>" + datum +
         "</Dt></BookgDt><ValDt><Dt>" + datum +
         "</Dt></ValDt><AcctSvcrRef>2026032512345678</AcctSvcrRef><BkTxCd><Domn><Cd>PMNT</Cd><Fmly><Cd>ICDT</Cd>"
         "<SubFmlyCd>ESCT</SubFmlyCd></Fmly></Domn><Prtry><Cd>NTRF+116+9310</Cd><Issr>DK</Issr></Prtry></BkTxCd>"
         "<NtryDtls><TxDtls><Refs><AcctSvcrRef>2026032512345678</AcctSvcrRef><EndToEndId>" +
         e2e + "</EndToEndId></Refs><AmtDtls><TxAmt><Amt Ccy=\"EUR\">" + b +
         "</Amt></TxAmt></AmtDtls><RltdPties><Cdtr><Nm>" + xmlText(empfaenger) + "</Nm></Cdtr><CdtrAcct><Id><IBAN>" +
         iban + "</IBAN></Id></CdtrAcct></RltdPties><RmtInf><Ustrd>" + xmlText(zweck) +
         "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
}

TEST_P(UeberweisungAuszug, EigeneBankzeileBezahltSieUndDieGutschriftFolgt) {
  Bestaetigen& s = stand();
  const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "");
  const int64_t aufwand = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3400'");
  auto eingabe = [&](const std::string& nr, double netto) {
    betriebe::eingang::IncomingInvoiceInput in;
    in.VendorName = "Papier Paul GmbH";
    in.VendorIBAN = "DE02120300000000202051";
    in.InvoiceNumber = nr;
    in.InvoiceDate = "2026-03-10";
    in.TotalNet = netto;
    in.TotalTax = netto * 0.19;
    in.TotalGross = netto * 1.19;
    in.ExpenseAccountID = aufwand;
    return in;
  };
  const int64_t id = repo.insertRaw(s.a, eingabe("PP-0595", 500));
  repo.Book(id, s.chefID);
  repo.CreateSepaTransfer(id);
  const int64_t auftrag =
      s.zahl("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'incoming_invoice' AND `source_id` = ?", {id});
  s.srv->SepaExports->CreateQueueExport(s.haus, "Lieferanten März", "", {auftrag}, s.chefID);
  auto auftragsStatus = [&] { return s.wert("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {auftrag}); };
  ASSERT_EQ(auftragsStatus(), "exported");
  const std::string e2e = s.wert("SELECT `end_to_end_id` FROM `sepa_export_items` WHERE `request_id` = ?", {auftrag});
  ASSERT_FALSE(e2e.empty());

  // The statement of 25 March, uploaded on the bank page.
  const std::string auszug = camtDokument(
      "DE89370400440532013000",
      ausgefuehrteUeberweisung(595, "2026-03-25", e2e, "Papier Paul GmbH", "DE02120300000000202051",
                               "Rechnung PP-0595"));
  const Antwort hoch = mehrteilig(s.chef, "/finance/bank-import/upload", {{"bank_account_id", std::to_string(s.haus)}},
                                  "import_file", "camt053-2026-03-25.xml", auszug);
  ASSERT_EQ(hoch.status, 303) << hoch.body;
  EXPECT_TRUE(enthaelt(hoch.ziel(), "success=1+Transaktion")) << hoch.ziel();
  const int64_t zeile = s.zahl("SELECT `id` FROM `bank_import_transactions` WHERE `end_to_end_id` = ?", {e2e});
  const int64_t lauf = s.zahl("SELECT `import_id` FROM `bank_import_transactions` WHERE `id` = ?", {zeile});

  // Booked by its proposal: the invoice is paid and so is its transfer.
  const Antwort gebucht = s.chef.postForm(
      "/finance/bank-import/quick",
      formular({{"tx_id", std::to_string(zeile)}, {"import_id", std::to_string(lauf)}, {"_ajax", "1"},
                {"quick_action", "proposal_auto"}, {"proposal_kind", "liability"}, {"proposal_id", std::to_string(id)}}));
  EXPECT_TRUE(enthaelt(gebucht.body, "Zahlung wurde automatisch verbucht.")) << gebucht.body;
  EXPECT_EQ(s.status(zeile), "booked");
  EXPECT_EQ(s.wert("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}), "paid");
  EXPECT_EQ(auftragsStatus(), "paid");
  // No longer among the transfers that wait for the statement.
  const Antwort sepa = s.chef.get("/finance/sepa-export");
  ASSERT_EQ(sepa.status, 200);
  const size_t wartend = sepa.body.find("id=\"tab-wct\"");
  ASSERT_NE(wartend, std::string::npos);
  EXPECT_FALSE(enthaelt(sepa.body.substr(wartend, sepa.body.find("</table>", wartend) - wartend), "PP-0595"))
      << "die bezahlte Rechnung wartet noch auf den Kontoauszug";

  // The supplier's credit note of 119,00 on the paid invoice is taken: the
  // refund is what it owes back.
  auto g = eingabe("PP-0595-G", -100);
  const int64_t gs = repo.insertRaw(s.a, g);
  repo.SetCancelTarget(gs, id);
  std::string meldung;
  try {
    repo.Book(gs, s.chefID);
  } catch (const std::exception& e) {
    meldung = e.what();
  }
  EXPECT_EQ(meldung, "");
  EXPECT_EQ(s.wert("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {gs}), "booked");
  EXPECT_EQ(std::llround(finance::EingangOffen(s.db, gs).Zurueck * 100), 11900);
}

INSTANTIATE_TEST_SUITE_P(Beide, UeberweisungAuszug, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web::banktest
