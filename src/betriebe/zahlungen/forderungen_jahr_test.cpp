// A year of receivables on one business: invoices at 19 %, 7 % and 0 %, a
// reverse-charge invoice, partial and full payments, a mixed-rate cash
// discount, a credit note, a cancellation, a write-off, a down payment
// deducted in a final invoice that is cancelled later, a returned direct
// debit with fee and a deleted payment. Afterwards the books must agree
// with the documents, also when the business keeps its own revenue
// accounts per VAT rate.
#include <gtest/gtest.h>

#include <map>

#include "betriebe/zahlungen/abschreibung.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/zahlungen/rueckbuchung.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace fz_jahr {

void geschaeftsjahr(Bestand& k) {
  const int64_t voll = k.rechnung({{1000, 19}});
  k.repo.RecordPayment(voll, "2026-03-20", 1190, k.bank, 1);
  const int64_t teil = k.rechnung({{100, 7}});
  k.repo.RecordPayment(teil, "2026-03-20", 50, k.bank, 1);
  k.rechnung({{100, 0}});
  k.rechnung({{100, 0}}, "reverse_charge");
  const int64_t skonto = k.entwurf({{100, 19}, {100, 7}});
  k.db.exec("UPDATE `documents` SET `skonto_pct` = 2, `skonto_days` = 14 WHERE `id` = ?", {skonto});
  k.repo.Finalize(skonto, 1);
  PaymentResult pr;
  k.repo.RecordPayment(skonto, "2026-03-20", 221.48, k.bank, 1, PaymentMeta{.Result = &pr});
  EXPECT_TRUE(pr.SkontoApplied);
  const int64_t gutgeschrieben = k.rechnung({{200, 19}});
  k.repo.CreateCreditNote(gutgeschrieben, k.betrieb, {}, "Nachlass", 59.50, 19, "2026-04-01", 1);
  const int64_t storniert = k.rechnung({{300, 19}});
  k.repo.RecordPayment(storniert, "2026-03-20", 100, k.bank, 1);
  k.repo.Cancel(storniert, 1);
  const int64_t ausgebucht = k.rechnung({{100, 19}});
  WriteOff(k.repo, ausgebucht, "2026-06-30", "Insolvenz", 1);
  const int64_t anzahlung = k.entwurf({{1000, 19}});
  RechnungsartSetzen(k.repo, anzahlung, "down_payment");
  k.repo.Finalize(anzahlung, 1);
  k.repo.RecordPayment(anzahlung, "2026-03-15", 1190, k.bank, 1);
  const int64_t schluss = k.entwurf({{3000, 19}});
  DeductDownPayments(k.repo, schluss, {anzahlung});
  k.repo.Finalize(schluss, 1);
  k.repo.Cancel(schluss, 1);
  const int64_t lastschrift = k.rechnung({{100, 19}});
  k.repo.RecordPayment(lastschrift, "2026-03-20", 119, k.bank, 1, PaymentMeta{.Method = "direct_debit"});
  RueckbuchungMeta m;
  m.Bezeichnung = "Rücklastschrift";
  k.db.transaction(
      [&](db::Tx& tx) { ZahlungsrueckbuchungTx(k.repo, tx, lastschrift, "2026-04-10", k.bank, 119, 3, m); });
  const int64_t geloescht = k.rechnung({{100, 19}});
  PaymentResult zr;
  k.repo.RecordPayment(geloescht, "2026-03-20", 50, k.bank, 1, PaymentMeta{.Result = &zr});
  k.repo.DeletePayment(zr.PaymentID, 1);

  // The trial balance: debits and credits over all accounts agree.
  const auto summen = k.db.queryRow(
      "SELECT COALESCE(SUM(`amount`), 0), (SELECT COALESCE(SUM(x.`s`), 0) FROM (SELECT `debit_account_id` AS `k`, "
      "SUM(`amount`) AS `s` FROM `bookings` WHERE COALESCE(`is_cancelled`, 0) = 0 GROUP BY `debit_account_id`) x) "
      "- (SELECT COALESCE(SUM(y.`s`), 0) FROM (SELECT `credit_account_id` AS `k`, SUM(`amount`) AS `s` FROM "
      "`bookings` WHERE COALESCE(`is_cancelled`, 0) = 0 GROUP BY `credit_account_id`) y) FROM `bookings` WHERE "
      "COALESCE(`is_cancelled`, 0) = 0");
  EXPECT_GT(summen.get<double>(0), 0);
  EXPECT_EQ(fzCent(summen.get<double>(1)), 0);

  double offen = 0, ust = 0;
  for (const auto& r : k.db.query(
           "SELECT `id`, `document_type`, `invoice_kind`, `status`, `total_gross`, `paid_amount`, `tax_total`, "
           "`tax_scheme` FROM `documents` WHERE `is_locked` = 1 ORDER BY `id`")) {
    const int64_t id = r.get<int64_t>(0);
    SCOPED_TRACE(id);
    const double brutto = r.get<double>(4), bezahlt = r.get<double>(5);
    if (r.get<std::string>(2) == "down_payment") {
      // Its VAT arises with the money received.
      ust += bezahlt * r.get<double>(6) / brutto;
      continue;
    }
    // The receivable side of a posted invoice is its gross.
    const double seite =
        k.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `source_id` = ? AND `source_type` IN "
                      "('invoice_receivable', 'invoice_output_vat', 'invoice_receivable_reverse', "
                      "'invoice_output_vat_reverse')",
                      {id})
            .get<double>(0);
    EXPECT_EQ(fzCent(seite), fzCent(std::abs(brutto)));
    const double vorzeichen = brutto < 0 ? -1 : 1;
    if (r.get<std::string>(3) != "written_off") offen += vorzeichen * (std::abs(brutto) - bezahlt);
    if (r.get<std::string>(7) != "reverse_charge") ust += r.get<double>(6);
  }
  // What the cash discount and the write-off took back from the VAT.
  ust -= 0.38 + 0.14 + 19.00;
  EXPECT_EQ(fzCent(k.saldo("1400")), fzCent(offen));
  EXPECT_EQ(fzCent(-(k.saldo("1776") + k.saldo("1771"))), fzCent(ust));
  EXPECT_EQ(fzCent(k.saldo("1718")), -100000);  // the down payment received and no longer deducted
}

// Every account's balance, debit positive, by account number.
std::map<std::string, int64_t> salden(const Bestand& k) {
  std::map<std::string, int64_t> out;
  for (const auto& r : k.db.query("SELECT `account_number` FROM `chart_of_accounts` ORDER BY `account_number`")) {
    const std::string nr = r.get<std::string>(0);
    if (const int64_t c = fzCent(k.saldo(nr))) out[nr] = c;
  }
  return out;
}

// The same year with revenue accounts of the business's own for 19 % and
// 7 %: the checks above hold, the revenue of each rate lands on its own
// account instead of the standard one, and no other balance moves.
void proSatzGegenStandard(const db::DB& standardDB, const db::DB& eigenDB) {
  Bestand standard(standardDB);
  geschaeftsjahr(standard);
  Bestand eigen(eigenDB);
  auto neu = [&](const std::string& nr) {
    return eigen.db
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, `is_active`) "
              "VALUES (?, ?, 'revenue', 'sales', 1)",
              {nr, "Erlöse eigen " + nr})
        .lastInsertId;
  };
  eigen.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `revenue_account_id`) VALUES (?, 19, ?), "
                "(?, 7, ?)",
                {eigen.betrieb, neu("8601"), eigen.betrieb, neu("8602")});
  geschaeftsjahr(eigen);

  std::map<std::string, int64_t> erwartet = salden(standard), ist = salden(eigen);
  const int64_t eigen19 = ist["8601"], eigen7 = ist["8602"];
  EXPECT_LT(eigen19, 0);
  EXPECT_LT(eigen7, 0);
  ist.erase("8601");
  ist.erase("8602");
  erwartet["8400"] -= eigen19;
  erwartet["8300"] -= eigen7;
  const auto null = [](const auto& e) { return e.second == 0; };
  std::erase_if(erwartet, null);
  std::erase_if(ist, null);
  EXPECT_EQ(ist, erwartet);
}

}  // namespace fz_jahr

TEST(Forderungsjahr, SQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_jahr::geschaeftsjahr(k);
}
TEST(Forderungsjahr, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_jahr::geschaeftsjahr(k);
}
TEST(Forderungsjahr, ErloeskontenProSteuersatzSQLite) {
  Frisch a, b;
  fz_jahr::proSatzGegenStandard(a.db, b.db);
}
TEST(Forderungsjahr, ErloeskontenProSteuersatzMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch a(srv), b(srv);
  fz_jahr::proSatzGegenStandard(a.db, b.db);
}
