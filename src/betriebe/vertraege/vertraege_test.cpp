// Instalment bookings on both dialects: two requests for the same month at
// once book it once (the check runs inside the booking's transaction).
#include "betriebe/vertraege/vertraege.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/uhr.h"
#include "finance/ledger_testbasis.h"

namespace kh::betriebe {
namespace {

void zweiGleichzeitig(finance::testbasis::Ledger& l) {
  int64_t b = l.betrieb("a");
  ContractInput in;
  in.ContractType = "other";
  in.Title = "Wartungsvertrag";
  in.AmountNet = 80;
  in.VatRate = 19;
  in.StartDate = "2026-02-01";
  int64_t id = ContractRepository(l.db).Create(b, in);
  int64_t bank = l.konto("1200");
  // Without the business's input-VAT account the bank would be credited
  // the net alone: refused, naming the rate, nothing written.
  EXPECT_EQ(finance::testbasis::errorOf([&] { BookContractInstalment(l.db, id, "2026-02-10", bank, 0, 19); }),
            "Kein Vorsteuerkonto für 19 % im Betrieb hinterlegt.");
  EXPECT_EQ(l.count(), 0);
  l.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 19, ?)",
            {b, l.konto("1576")});
  std::atomic<int> ok{0}, abgelehnt{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i)
    t.emplace_back([&] {
      try {
        BookContractInstalment(l.db, id, "2026-02-10", bank, 0, 19);
        ++ok;
      } catch (const std::exception& e) {
        if (std::string(e.what()) == "Die Rate 02/2026 ist bereits gebucht.") ++abgelehnt;
      }
    });
  for (auto& th : t) th.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(abgelehnt.load(), 3);
  EXPECT_EQ(l.count("`reference` = 'VTR-" + std::to_string(id) + "' AND `is_vat_booking` = 0"), 1);
  EXPECT_DOUBLE_EQ(l.db.queryRow("SELECT SUM(`amount`) FROM `bookings` WHERE `credit_account_id` = ?", {bank})
                       .get<double>(0),
                   95.2);
  auto offen = ContractOpenDueDates(l.db, ContractRepository(l.db).Get(id), "2026-04-30",
                                    [](const std::string&) { return 19.0; });
  ASSERT_EQ(offen.size(), 2u);  // March and April
  EXPECT_EQ(offen[0].Label, "03/2026");
  EXPECT_DOUBLE_EQ(offen[0].Vat, 15.2);
}

TEST(Vertragsraten, MonatNurEinmalGebuchtSQLite) {
  finance::testbasis::Ledger l;
  zweiGleichzeitig(l);
}

TEST(Vertragsraten, MonatNurEinmalGebuchtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  finance::testbasis::Ledger l(true);
  zweiGleichzeitig(l);
}

// A monthly contract from 31 January is due on the last day of the shorter
// months and returns to the 31st.
TEST(Vertragsraten, MonatsendeVomStartAus) {
  finance::testbasis::Ledger l;
  ContractInput in;
  in.ContractType = "other";
  in.Title = "Miete";
  in.AmountNet = 100;
  in.VatRate = 0;
  in.StartDate = "2026-01-31";
  int64_t id = ContractRepository(l.db).Create(l.betrieb("a"), in);
  auto offen = ContractOpenDueDates(l.db, ContractRepository(l.db).Get(id), "2026-05-31",
                                    [](const std::string&) { return 0.0; });
  std::vector<std::string> tage;
  for (const auto& o : offen) tage.push_back(o.Date);
  EXPECT_EQ(tage, (std::vector<std::string>{"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}));
}

// The instalment of a month falls due on Berlin's day: at 00:30 on the 1st
// of April (22:30 UTC on the 31st of March) April's is due, an hour earlier
// it is not.
TEST(Vertragsraten, FaelligAmGeschaeftstag) {
  finance::testbasis::Ledger l;
  ContractInput in;
  in.ContractType = "other";
  in.Title = "Miete Lager";
  in.AmountNet = 100;
  in.VatRate = 19;
  in.StartDate = "2026-02-01";
  const int64_t id = ContractRepository(l.db).Create(l.betrieb("a"), in);
  auto letzteFaellige = [&] {
    auto offen = ContractOpenDueDates(l.db, ContractRepository(l.db).Get(id), "", [](const std::string&) { return 19.0; });
    return offen.empty() ? std::string() : offen.back().Label;
  };
  {
    uhr::FesteZeit zeit("2026-03-31 22:30:00");
    EXPECT_EQ(letzteFaellige(), "04/2026");
  }
  {
    uhr::FesteZeit zeit("2026-03-31 21:30:00");
    EXPECT_EQ(letzteFaellige(), "03/2026");
  }
}

}  // namespace
}  // namespace kh::betriebe
