#pragma once
// The base of the payment-page tests: the document test base (two
// businesses "Tischlerei Holzwurm" and "Andere GmbH", a customer, chef
// signed in) with the SKR03 chart and fiscal years, a collecting bank
// account with creditor identifier, and a second user of every right
// restricted to the first business.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "finance/sepa/sepa_queue.h"
#include "web/bank/bank_testbasis.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::zahlungentest {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::einFlash;
using testbasis::flashNachArt;
using testbasis::flashText;
using testbasis::formular;

inline constexpr const char* kGlaeubiger = "DE98ZZZ09999999999";

struct Zahlungen : testbasis::BelegBasis {
  Browser eng{*this};
  int64_t engID = 0, hausbank = 0;

  // On the MariaDB test server when one is given, else on SQLite.
  explicit Zahlungen(const testutil::MariaDBServer* maria = nullptr) : testbasis::BelegBasis(maria) {
    buchhaltung();
    engID = benutzer("eng", R"({"*":true})");
    betriebe::SetUserBetriebIDs(db, engID, {a});
    EXPECT_EQ(eng.anmelden("eng").status, 303);
    hausbank = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `bic`, `account_holder`, `sepa_creditor_id`, "
                       "`chart_account_id`, `is_default`, `is_active`) VALUES ('Hausbank', 'DE02120300000000202051', "
                       "'BYLADEM1001', 'Tischlerei Holzwurm GmbH', ?, ?, 1, 1)",
                       {kGlaeubiger, konto("1200")})
                   .lastInsertId;
    db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ?", {hausbank});
  }
  int64_t konto(const std::string& nr) {
    auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr});
    if (r) return r->get<int64_t>(0);
    return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_active`) VALUES (?, "
                   "?, 'asset', 1)",
                   {nr, "Konto " + nr})
        .lastInsertId;
  }
  int64_t mandat(int64_t kundeID, int64_t betriebID, const std::string& ref) {
    return db
        .exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
              "`account_holder`, `sign_date`, `status`) VALUES (?, ?, ?, 'DE89370400440532013000', 'Müller & Söhne "
              "KG', '2024-01-15', 'active')",
              {kundeID, betriebID, ref})
        .lastInsertId;
  }
  // A final open invoice of the business with the mandate, its direct
  // debit queued as its finalisation queues it.
  int64_t lastschriftRechnung(const std::string& nummer, double brutto, int64_t mandatID, int64_t betriebID = 0) {
    const int64_t id =
        db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
                "`is_locked`, `customer_id`, `total_gross`, `paid_amount`, `sepa_mandate_id`, `due_date`) VALUES (?, "
                "'invoice', ?, '2026-03-01', 'open', 1, ?, ?, 0, ?, '2026-03-15')",
                {betriebID ? betriebID : a, nummer, kunde, brutto, mandatID})
            .lastInsertId;
    srv->SepaExports->syncInvoiceDirectDebitRequest(id);
    return id;
  }
  std::string text(const std::string& sql, const db::Params& p = {}) {
    auto r = db.queryOpt(sql, p);
    return r && !r->at(0).isNull() ? r->get<std::string>(0) : "";
  }
  // The flash of the browser's next page (type: text, joined).
  std::string meldung(Browser& b) { return flashText(b); }
};

// The value of a query parameter of an address ("" when absent), decoded.
inline std::string parameter(const std::string& url, const std::string& name) {
  auto q = url.find('?');
  if (q == std::string::npos) return "";
  auto werte = httpd::parseQuery(url.substr(q + 1, url.find('#') == std::string::npos ? std::string::npos
                                                                                      : url.find('#') - q - 1));
  auto it = werte.find(name);
  return it == werte.end() || it->second.empty() ? "" : it->second.front();
}

}  // namespace kh::web::zahlungentest
