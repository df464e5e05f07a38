// The input side of the return is what the month posted: a supplier's two
// down payments and the final invoice that deducts both, received as the
// supplier's e-invoices in every order the days allow (each down payment
// paid on its own day, recorded when it comes or after the final invoice),
// and after every step every month's KZ 66 equals the month's movement on
// the input-VAT accounts, with the detail rows adding up to it. On both
// engines, each order in a business of its own.
#include <gtest/gtest.h>

#include <map>

#include "betriebe/eingang/eingang_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "vat/lieferanten_folgen_testbasis.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace vst_journal {

using vat::testbasis::LfDateien;

// Debit less credit on the input-VAT accounts of the business in the days.
int64_t vorsteuerImBuch(Eingang& e, const std::string& von, const std::string& bis) {
  return cent(e.db
                  .queryRow("SELECT COALESCE(SUM(CASE WHEN d.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 END), "
                            "0) - COALESCE(SUM(CASE WHEN c.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 END), 0) "
                            "FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN "
                            "`chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`betrieb_id` = ? AND "
                            "COALESCE(b.`is_cancelled`, 0) = 0 AND b.`booking_date` BETWEEN ? AND ?",
                            {e.betrieb, von, bis})
                  .get<double>(0));
}

void jedeReihenfolge(Eingang& e) {
  const LfDateien d = vat::testbasis::lfDateien();
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const auto folgen = vat::testbasis::lfReihenfolgen();
  ASSERT_EQ(folgen.size(), 30u);
  for (const auto& folge : folgen) {
    SCOPED_TRACE(folge);
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Empfang " + folge);
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    std::map<char, int64_t> id;
    vat::Repository vat(e.db);
    for (char c : folge) {
      SCOPED_TRACE(std::string("Schritt ") + c);
      vat::testbasis::lfSchritt(e.db, repo, e.betrieb, dir.path(), d, folge, c, id, e.konto("3100"), e.bank);
      for (const std::string ym : {"2026-02", "2026-03", "2026-04"}) {
        SCOPED_TRACE(ym);
        const std::string von = ym + "-01", bis = ym + (ym == "2026-02" ? "-28" : ym == "2026-04" ? "-30" : "-31");
        const int64_t buch = vorsteuerImBuch(e, von, bis);
        for (const char* art : {"soll", "ist"}) {
          const auto r = vat.Calculate(e.betrieb, von, bis, art);
          EXPECT_EQ(cent(r.InputTax), buch) << art << ": KZ 66";
          EXPECT_EQ(cent(r.InputTaxInvoices), buch) << art;
        }
        int64_t zeilen = 0;
        for (const auto& z : vat.IncomingRowsForTaxation(e.betrieb, von, bis, "soll")) zeilen += cent(z.Tax);
        EXPECT_EQ(zeilen, buch) << "Einzelzeilen KZ 66";
      }
    }
    // The work's input VAT once over the months, whatever the order.
    EXPECT_EQ(vorsteuerImBuch(e, "2026-01-01", "2026-12-31"), 475000);
  }
}

}  // namespace vst_journal

TEST(VorsteuerAusDemJournal, JedeReihenfolgeSQLite) {
  Frisch f;
  Eingang e(f.db);
  vst_journal::jedeReihenfolge(e);
}
TEST(VorsteuerAusDemJournal, JedeReihenfolgeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  vst_journal::jedeReihenfolge(e);
}
