#pragma once
// A supplier's contract as its customer's installation receives it, for
// the tests of the return and of DATEV's batches: two down payments and the
// final invoice that deducts both, the supplier's own e-invoices, received
// in every order the days allow, each down payment paid on its own day and
// recorded when it comes or after the final invoice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "betriebe/eingang/eingang.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"

namespace kh::vat::testbasis {

// Down payment AZ-1 of 5.000,00 + 19 % (paid 10.02.), AZ-2 of 2.500,00 +
// 19 % (paid 25.03.), and the final invoice SR-1 of 25.000,00 + 19 % on
// 10.04. that deducts both as received; the input tax of the work is
// 4.750,00 whatever the order.
struct LfDateien {
  std::string a, b, f;
};
inline LfDateien lfDateien() {
  namespace et = erechnung::testbasis;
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

// The events: 'a', 'b', 'f' receive a file (the final invoice is booked at
// once), 'x', 'y' record the payment of AZ-1, AZ-2. Every order in which a
// payment follows its down payment: 30 of them.
inline std::vector<std::string> lfReihenfolgen() {
  std::string s = "abfxy";
  std::sort(s.begin(), s.end());
  std::vector<std::string> out;
  do {
    if (s.find('x') > s.find('a') && s.find('y') > s.find('b')) out.push_back(s);
  } while (std::next_permutation(s.begin(), s.end()));
  return out;
}

// One event of the order `folge` in the business, on expense account
// `aufwand` and paid from `bank`; `id` keeps the invoices received.
inline void lfSchritt(const db::DB& db, const betriebe::eingang::IncomingInvoiceRepository& repo, int64_t betrieb,
                      const std::filesystem::path& dir, const LfDateien& d, const std::string& folge, char c,
                      std::map<char, int64_t>& id, int64_t aufwand, int64_t bank) {
  auto meldung = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  if (c == 'a' || c == 'b' || c == 'f') {
    const std::string rel = std::to_string(betrieb) + folge + std::string(1, c) + ".xml";
    std::ofstream(dir / rel, std::ios::binary) << (c == 'a' ? d.a : c == 'b' ? d.b : d.f);
    const auto r = repo.IngestFile(betrieb, (dir / rel).string(), rel, rel, false, 1);
    ASSERT_TRUE(r.OK) << r.Message;
    id[c] = r.ID;
    db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {aufwand, r.ID});
    if (c == 'f') EXPECT_EQ(meldung([&] { repo.Book(r.ID, 1); }), "");
    return;
  }
  const char az = c == 'x' ? 'a' : 'b';
  // A down payment the final invoice carries asks nothing more.
  if (db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id[az]}).get<std::string>(0) ==
      "cancelled")
    return;
  EXPECT_EQ(meldung([&] {
              repo.RecordPayment(id[az], c == 'x' ? "2026-02-10" : "2026-03-25", bank, false, c == 'x' ? 5950 : 2975);
            }),
            "");
}

}  // namespace kh::vat::testbasis
