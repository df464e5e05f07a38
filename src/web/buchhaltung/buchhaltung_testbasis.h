#pragma once
// The base of the ledger-page tests: the SKR03 chart, fiscal years 2025 to
// 2027, two businesses, the guards that refuse what the books must never
// see, a user of every right, a reader (finance.view only) and a user of
// every right restricted to the first business.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "betriebe/stamm/zugriff.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "web/belege/beleg_testbasis.h"
#include "testutil/datenbank.h"
#include "web/web_testbasis.h"

namespace kh::web::buchhaltungtest {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::formular;

template <class Basis>
struct BuchhaltungAuf : Basis {
  int64_t a = 0, b = 0;
  int64_t bank = 0, aufwand = 0, porto = 0, erloes = 0, kasse = 0;
  Browser chef, leser, eigen;
  template <class... Args>
  explicit BuchhaltungAuf(Args&&... args)
      : Basis(std::forward<Args>(args)...), chef(vorbereitet()), leser(*this), eigen(*this) {
    finance::testbasis::installGuards(umg().db);
    a = umg().db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").template get<int64_t>(0);
    b = umg().db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'b'").template get<int64_t>(0);
    bank = konto("1200");
    aufwand = konto("4930");
    porto = konto("4910");
    erloes = konto("8400");
    kasse = konto("1000");
    this->benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    this->benutzer("leser", R"({"finance.view":true})");
    EXPECT_EQ(leser.anmelden("leser").status, 303);
    const int64_t e = this->benutzer("eigen", R"({"*":true})");
    betriebe::SetUserBetriebIDs(umg().db, e, {a});
    EXPECT_EQ(eigen.anmelden("eigen").status, 303);
  }
  // The chart and the years before the first browser exists.
  // The base as a plain environment (its members need no qualification).
  testbasis::Umgebung& umg() { return *this; }
  const testbasis::Umgebung& umg() const { return *this; }
  testbasis::Umgebung& vorbereitet() {
    finance::testbasis::prepare(umg().db);
    return *this;
  }
  int64_t konto(const std::string& nr) const {
    return umg().db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).template get<int64_t>(0);
  }
  // A hand booking of the business straight through the ledger.
  int64_t buchung(int64_t betrieb, int64_t soll, int64_t haben, double betrag, const std::string& datum = "2026-03-10",
                  const std::string& text = "Bürobedarf") {
    finance::CreateInput in;
    in.BookingDate = datum;
    in.Description = text;
    in.DebitAccountID = soll;
    in.CreditAccountID = haben;
    in.Amount = betrag;
    in.BetriebID = betrieb;
    return finance::BookingRepository(umg().db).Create(in);
  }
  int64_t anzahl(const std::string& tabelle) const { return testutil::zeilen(umg().db, tabelle); }
};

using Buchhaltung = BuchhaltungAuf<testbasis::Umgebung>;
struct BuchhaltungMaria : BuchhaltungAuf<testbasis::MariaUmgebung> {
  explicit BuchhaltungMaria(const testutil::MariaDBServer& srv) : BuchhaltungAuf(srv, "kh_buchh") {}
};

inline db::DB& dbVon(testbasis::Umgebung& u) { return u.db; }

// The flash messages the browser carries, joined by " | ".
inline std::string flash(Browser& b) { return testbasis::flashText(b); }

}  // namespace kh::web::buchhaltungtest
