// The input side of the return is what the month posted: a supplier's two
// down payments and the final invoice that deducts both, received as the
// supplier's e-invoices in every order the days allow (each down payment
// paid on its own day, recorded when it comes or after the final invoice),
// and after every step every month's KZ 66 equals the month's movement on
// the input-VAT accounts, with the detail rows adding up to it. On both
// engines, each order in a business of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "betriebe/eingang/eingang_testbasis.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace vst_journal {

namespace et = erechnung::testbasis;

// The supplier's files of one contract: down payment AZ-1 of 5.000,00 +
// 19 % (paid 10.02.), AZ-2 of 2.500,00 + 19 % (paid 25.03.), and the final
// invoice SR-1 of 25.000,00 + 19 % on 10.04. that deducts both as received.
struct Dateien {
  std::string a, b, f;
};
Dateien dateien() {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  auto anzahlung = [&](const std::string& nr, const std::string& datum, double netto) {
    betriebe::Document d = et::rechnung();
    d.DocumentNumber = nr;
    d.DocumentDate = datum;
    d.InvoiceKind = "down_payment";
    d.Items = {et::zeile("Abschlag Umbau", 1, netto, 19)};
    return erechnung::GenerateXRechnungUBL(d, v, k, "");
  };
  betriebe::Document f = et::rechnung();
  f.DocumentNumber = "SR-1";
  f.DocumentDate = "2026-04-10";
  f.InvoiceKind = "final";
  f.Items = {et::zeile("Umbau", 1, 25000, 19)};
  f.PrepaidAmount = 8925;
  f.Anzahlungen = {{0, "AZ-1", "2026-02-01", 5000, 950, 19, {{19, 5000, 950}}, 5950},
                   {0, "AZ-2", "2026-03-01", 2500, 475, 19, {{19, 2500, 475}}, 2975}};
  return {anzahlung("AZ-1", "2026-02-01", 5000), anzahlung("AZ-2", "2026-03-01", 2500),
          erechnung::GenerateXRechnungCII(f, v, k, "")};
}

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

// The events of the contract: 'a', 'b', 'f' receive a file (the final
// invoice is booked at once), 'x', 'y' record the payment of AZ-1, AZ-2.
// Every order in which a payment follows its down payment.
std::vector<std::string> reihenfolgen() {
  std::string s = "abfxy";
  std::sort(s.begin(), s.end());
  std::vector<std::string> out;
  do {
    if (s.find('x') > s.find('a') && s.find('y') > s.find('b')) out.push_back(s);
  } while (std::next_permutation(s.begin(), s.end()));
  return out;
}

void jedeReihenfolge(Eingang& e) {
  const Dateien d = dateien();
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const auto folgen = reihenfolgen();
  ASSERT_EQ(folgen.size(), 30u);
  for (const auto& folge : folgen) {
    SCOPED_TRACE(folge);
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Empfang " + folge);
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    std::map<char, int64_t> id;
    vat::Repository vat(e.db);
    for (char c : folge) {
      SCOPED_TRACE(std::string("Schritt ") + c);
      if (c == 'a' || c == 'b' || c == 'f') {
        const std::string rel = folge + std::string(1, c) + ".xml";
        std::ofstream(dir.path() / rel, std::ios::binary) << (c == 'a' ? d.a : c == 'b' ? d.b : d.f);
        const auto r = repo.IngestFile(e.betrieb, (dir.path() / rel).string(), rel, rel, false, 1);
        ASSERT_TRUE(r.OK) << r.Message;
        id[c] = r.ID;
        e.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?",
                  {e.konto("3100"), r.ID});
        if (c == 'f') EXPECT_EQ(meldung([&] { repo.Book(r.ID, 1); }), "");
      } else {
        const char az = c == 'x' ? 'a' : 'b';
        const std::string tag = c == 'x' ? "2026-02-10" : "2026-03-25";
        const double brutto = c == 'x' ? 5950 : 2975;
        if (e.status(id[az]) == "cancelled") continue;  // carried by the final invoice
        EXPECT_EQ(meldung([&] { repo.RecordPayment(id[az], tag, e.bank, false, brutto); }), "");
      }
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
