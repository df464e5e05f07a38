/*
 * Runs one scenario against SQLite and MariaDB: a booked and paid invoice is recoded, while an
 * unbooked one serves as a refusal case. The order matters: refusals come first and are compared
 * with a snapshot of the data, then a single successful correction moves account and cost centre
 * together. The closing checks cover balances, booking count, header fields and correction log,
 * and rely on that correction being the only one in the database.
 */
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "korrektur/korrektur.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_kontierung {

void kontierung(Eingang& e) {
  const int64_t alt = e.konto("4980"), neu = e.konto("4930");
  const int64_t id = e.erfasst("KO-1", 100, 19);
  const int64_t offen = e.erfasst("KO-2", 10, 1.9);
  e.repo.Book(id, 1);
  e.repo.RecordPayment(id, "2026-03-20", e.bank, false, std::nullopt);
  const int64_t kst =
      e.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('20', 'Lager')").lastInsertId;
  const std::string buchungen = std::to_string(e.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0));
  // A swap only moves amounts between these two accounts, so the sum of their balances must be the
  // same afterwards.
  const double summeVorher = e.saldo(alt) + e.saldo(neu);

  EXPECT_EQ(e.repo.KontierungKorrigierbar(e.repo.Get(offen)),
            "Nur gebuchte Eingangsrechnungen werden korrigiert; vorher lässt sich die Kontierung direkt ändern.");
  EXPECT_EQ(e.repo.KontierungKorrigierbar(e.repo.Get(id)), "");
  auto konten = e.repo.KorrigierbareAufwandskonten(id);
  ASSERT_EQ(konten.size(), 1u);
  EXPECT_EQ(konten[0].ID, alt);

  // Refusals change nothing.
  const std::string vorher = e.stand();
  struct Fall {
    const char* was;
    int64_t invoice, altK, neuK;
    std::optional<int64_t> kst;
    std::string grund, meldung;
  };
  // Each case is valid up to the check it names. "Konto fremd" swaps the pair, so 4930 is an
  // expense account that no booking of the invoice uses; "Kostenstelle" passes 0 for both accounts
  // to skip the account part; "nichts" names one account twice without a cost centre, so no change
  // is collected.
  for (const auto& f : std::vector<Fall>{
           {"Grund", id, alt, neu, std::nullopt, "kurz",
            "Bitte die Korrektur begründen (mindestens 5 Zeichen) – die Begründung steht im Korrekturprotokoll."},
           {"ungebucht", offen, alt, neu, std::nullopt, "falsches Konto", "Nur gebuchte Eingangsrechnungen werden korrigiert."},
           {"altes fehlt", id, 0, neu, std::nullopt, "falsches Konto", "Bitte das bisherige Aufwandskonto wählen."},
           {"Konto fremd", id, e.konto("4930"), alt, std::nullopt, "falsches Konto",
            "Das Konto 4930 Bürobedarf kommt in den Buchungen dieser Rechnung nicht vor."},
           {"Kostenstelle", id, 0, 0, 999999, "falsches Konto", "die gewählte Kostenstelle gibt es nicht"},
           {"nichts", id, alt, alt, std::nullopt, "falsches Konto", "Es wurde nichts geändert."},
       }) {
    EXPECT_EQ(meldung([&] { e.repo.KontierungKorrigieren(f.invoice, f.altK, f.neuK, f.kst, f.grund, 1, "Ute"); }),
              f.meldung)
        << f.was;
  }
  // The bank account is no permitted target; just the refusal is checked here, not its wording.
  EXPECT_NE(meldung([&] { e.repo.KontierungKorrigieren(id, alt, e.bank, std::nullopt, "falsches Konto", 1, "Ute"); }),
            "");
  EXPECT_EQ(e.stand(), vorher);

  // The swap and the cost centre: rows moved, amounts and count unchanged,
  // each changed field logged in the chain.
  auto [vorgang, n] = e.repo.KontierungKorrigieren(id, alt, neu, kst, "  falsches Aufwandskonto ", 7, "Ute");
  EXPECT_FALSE(vorgang.empty());
  EXPECT_EQ(cent(e.saldo(alt)), 0);
  EXPECT_EQ(cent(e.saldo(alt) + e.saldo(neu)), cent(summeVorher));
  EXPECT_EQ(std::to_string(e.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0)), buchungen);
  EXPECT_EQ(cent(e.spalte(id, "main_db_expense_account_id")), cent(double(neu)));
  EXPECT_EQ(cent(e.spalte(id, "main_db_cost_center_id")), cent(double(kst)));
  // COALESCE counts a booking without a cost centre as differing, which a bare <> on NULL would
  // let through.
  const int64_t ohneKst =
      e.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` LIKE 'incoming_invoice%' "
                    "AND COALESCE(`cost_center_id`,0) <> ?",
                    {id, kst})
          .get<int64_t>(0);
  EXPECT_EQ(ohneKst, 0);
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `booking_corrections`").get<int64_t>(0), n);
  auto kette = korrektur::KettePruefen(e.db);
  EXPECT_TRUE(kette.OK) << kette.Meldung;
  auto log = korrektur::FuerEingangsrechnung(e.db, id);
  // The call changed several fields but appears as one entry here, with the blanks around its
  // reason trimmed.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Grund, "falsches Aufwandskonto");
}

}  // namespace ein_kontierung

TEST(EingangKontierung, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_kontierung::kontierung(e);
}
// Only this run reaches the FOR UPDATE branch of the header query.
TEST(EingangKontierung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_kontierung::kontierung(e);
}
