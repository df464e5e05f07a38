#pragma once
// The base of the booking tests of the bank pages: two own bank accounts
// (ledger 1201 and 1202), one import run, invoices of the two businesses,
// a user allowed only the first business (whose bank account the first
// one is), and lines typed in directly.
#include "betriebe/stamm/zugriff.h"
#include "web/bank/bank_testbasis.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::banktest {

using testbasis::BelegBasis;

struct Bestaetigen : BelegBasis {
  int64_t haus = 0, zweit = 0, lauf = 0, bank = 0;
  Browser eigen{*this};
  // On the MariaDB test server when one is given, else on SQLite.
  explicit Bestaetigen(const testutil::MariaDBServer* maria = nullptr) : BelegBasis(maria) {
    buchhaltung();
    haus = konto("Hausbank", "DE89370400440532013000", "1201");
    zweit = konto("Tagesgeld", "DE02500105170137075030", "1202");
    bank = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1201'");
    lauf = db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) VALUES "
                   "(?, 'camt053', 'maerz.xml', '2026-03-05 09:00:00')",
                   {haus})
               .lastInsertId;
    // the run's account is the first business's bank account, so that the
    // user of that business reaches its lines
    db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {haus, a});
    const int64_t e = benutzer("eigen", R"({"*":true})");
    betriebe::SetUserBetriebIDs(db, e, {a});
    EXPECT_EQ(eigen.anmelden("eigen").status, 303);
  }
  int64_t konto(const std::string& name, const std::string& iban, const std::string& nr) {
    auto r = chef.postForm("/finance/bank-accounts/new", formular({{"name", name}, {"account_holder", "Holzwurm"},
                                                                   {"iban", iban}, {"chart_account_number", nr}}));
    EXPECT_EQ(r.status, 303) << r.body;
    return zahl("SELECT `id` FROM `bank_accounts` WHERE `name` = ?", {name});
  }
  // A final invoice of 100.00 net at 19 % of the business.
  int64_t rechnung(const std::string& nummer, int64_t betrieb, double netto = 100) {
    const int64_t id = entwurf("invoice", {{"Regal", 1, netto, "", "", 19}}, betrieb,
                               betrieb == a ? kunde : neuerKunde({.betrieb = betrieb}));
    nummerieren(id, nummer, true, "2026-03-16");
    return id;
  }
  int64_t zeile(double betrag, const std::string& zweck, const std::string& e2e = "E2E-1",
                const std::string& datum = "2026-03-04") {
    return db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
              "`creditor_name`, `reference`, `end_to_end_id`, `status`) VALUES (?, ?, ?, 'Müller & Söhne KG', "
              "'Holzwurm', ?, ?, 'new')",
              {lauf, datum, betrag, zweck, e2e})
        .lastInsertId;
  }
  Antwort bestaetigen(Browser& b, int64_t zeileID, const std::string& kind, int64_t ziel) {
    return b.postForm("/finance/bank-import/transactions/" + std::to_string(zeileID) + "/confirm-match",
                      formular({{"kind", kind}, {"target_id", std::to_string(ziel)}, {"import_id", std::to_string(lauf)}}));
  }
  std::string status(int64_t id) {
    return wert("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {id});
  }
  double bankSaldo() {
    return db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END), 0) "
                       "FROM `bookings` WHERE (`debit_account_id` = ? OR `credit_account_id` = ?) AND "
                       "COALESCE(`is_cancelled`, 0) = 0",
                       {bank, bank, bank})
        .get<double>(0);
  }
  int64_t buchungen() { return zahl("SELECT COUNT(*) FROM `bookings`"); }
};


}  // namespace kh::web::banktest
