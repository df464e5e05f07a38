// The one door for money on MariaDB: a transaction whose snapshot began
// before another one changed the document's group (a payment, a credit
// note) is told so when it takes the group's lock, and repeated whole; one
// that takes the lock first reads what the other one committed.
#include "finance/geldtuer.h"

#include <gtest/gtest.h>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

struct GeldtuerWelt {
  const db::DB& db;
  int64_t rechnung = 0;
  explicit GeldtuerWelt(const db::DB& d) : db(d) {
    const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Holzwurm");
    rechnung = betriebe::testbasis::neuerBeleg(db, betrieb, "invoice", "RE-1");
    db.exec("UPDATE `documents` SET `status` = 'open', `is_locked` = 1, `total_gross` = 1190 WHERE `id` = ?",
            {rechnung});
  }
};

TEST(Geldtuer, SperreNachDemLesenWiederholtDieTransaktionMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  betriebe::testbasis::MariaFrisch f(srv);
  GeldtuerWelt w(f.db);
  // Each change the group can take while a transaction's snapshot is old:
  // the invoice's own state, and a credit note that joins the group.
  const std::vector<std::pair<std::string, std::function<void()>>> aenderungen = {
      {"Zahlung",
       [&] {
         f.db.exec("UPDATE `documents` SET `paid_amount` = 1190, `status` = 'paid' WHERE `id` = ?", {w.rechnung});
       }},
      {"Gutschrift",
       [&] {
         f.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                   "`parent_document_id`, `status`, `is_locked`, `total_gross`) SELECT `betrieb_id`, 'credit_note', "
                   "'GS-1', '2026-03-02', `id`, 'open', 1, -119 FROM `documents` WHERE `id` = ?",
                   {w.rechnung});
       }},
  };
  for (const auto& [name, aendern] : aenderungen) {
    SCOPED_TRACE(name);
    db::Tx alt = f.db.begin();
    // The snapshot begins with this plain read, before the lock.
    alt.query("SELECT `status` FROM `documents` WHERE `id` = ?", {w.rechnung});
    aendern();
    try {
      AusgangSperren(alt, w.rechnung);
      ADD_FAILURE() << "die Sperre las den alten Stand";
    } catch (const db::Ueberholt& e) {
      EXPECT_TRUE(db::isTransient(e));
    }
    alt.rollback();
  }
  // Repeated whole, the transaction reads what was committed.
  int versuche = 0;
  Belegstand stand;
  db::mitWiederholung([&] {
    ++versuche;
    db::Tx tx = f.db.begin();
    tx.query("SELECT `status` FROM `documents` WHERE `id` = ?", {w.rechnung});
    if (versuche == 1)
      f.db.exec("UPDATE `documents` SET `paid_amount` = 0, `status` = 'open' WHERE `id` = ?", {w.rechnung});
    stand = AusgangSperren(tx, w.rechnung);
    tx.commit();
  });
  EXPECT_EQ(versuche, 2);
  EXPECT_EQ(stand.Status, "open");
  EXPECT_EQ(stand.Gruppe.size(), 2u) << "die Rechnung und ihre Gutschrift";
  // Taken first, the lock leaves nothing to compare against an older view.
  db::Tx tx = f.db.begin();
  EXPECT_EQ(AusgangSperren(tx, w.rechnung).Bezahlt, 0);
  tx.commit();
}

// The group's lock holds back a credit note of its invoice made meanwhile,
// not the documents written beside it: a new draft or invoice does not wait
// for it, in an installation without any credit note yet as in one with
// them.
TEST(Geldtuer, SperreHaeltNurDieGruppeAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  betriebe::testbasis::MariaFrisch f(srv);
  GeldtuerWelt w(f.db);
  const int64_t betrieb =
      f.db.queryRow("SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {w.rechnung}).get<int64_t>(0);
  const int64_t andere = betriebe::testbasis::neuerBeleg(f.db, betrieb, "invoice", "RE-2");
  int nummer = 0;
  const auto neu = [&](auto& s, const char* art, const db::Value& eltern) {
    s.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
           "`parent_document_id`, `status`, `is_locked`) VALUES (?, ?, ?, '2026-03-02', ?, 'draft', 0)",
           {betrieb, std::string(art), "ENTWURF-" + std::to_string(++nummer), eltern});
  };
  for (bool mitGutschrift : {false, true}) {
    SCOPED_TRACE(mitGutschrift ? "mit der Gutschrift einer anderen Rechnung" : "ohne Gutschrift");
    if (mitGutschrift) neu(f.db, "credit_note", db::Value(andere));
    db::Tx tx = f.db.begin();
    AusgangSperren(tx, w.rechnung);
    db::Session daneben = f.db.conn();
    daneben.exec("SET SESSION innodb_lock_wait_timeout = 1");
    daneben.exec("START TRANSACTION");
    EXPECT_NO_THROW(neu(daneben, "invoice", db::Value())) << "ein neuer Entwurf";
    EXPECT_THROW(neu(daneben, "credit_note", db::Value(w.rechnung)), db::Belegt) << "eine Gutschrift der Rechnung";
    daneben.exec("ROLLBACK");
    tx.rollback();
  }
}

// What the door refuses by name, whatever the engine: money on a
// written-off or cancelled invoice, a correction of either.
TEST(Geldtuer, AusgebuchtUndStorniertNehmenNichtsMehr) {
  betriebe::testbasis::Frisch f;
  GeldtuerWelt w(f.db);
  auto stand = [&] {
    db::Tx tx = f.db.begin();
    Belegstand s = AusgangSperren(tx, w.rechnung);
    tx.commit();
    return s;
  };
  EXPECT_NO_THROW(ZahlungZulassen(stand()));
  EXPECT_NO_THROW(BelegKorrekturZulassen(stand(), "eine Gutschrift"));
  f.db.exec("UPDATE `documents` SET `status` = 'written_off', `written_off_at` = '2026-03-10 10:00:00' WHERE `id` = ?",
            {w.rechnung});
  EXPECT_EQ(betriebe::testbasis::fehlerVon([&] { ZahlungZulassen(stand()); }),
            "die Rechnung RE-1 ist als uneinbringlich ausgebucht – eine Zahlung darauf wird erst erfasst, wenn die "
            "Ausbuchung storniert ist; die Zahlung wurde nicht erfasst");
  EXPECT_EQ(betriebe::testbasis::fehlerVon([&] { BelegKorrekturZulassen(stand(), "die Stornierung"); }),
            "die Rechnung RE-1 ist als uneinbringlich ausgebucht – die Stornierung ist erst möglich, wenn die "
            "Ausbuchung storniert ist");
  f.db.exec("UPDATE `documents` SET `status` = 'cancelled', `written_off_at` = NULL WHERE `id` = ?", {w.rechnung});
  EXPECT_NE(betriebe::testbasis::fehlerVon([&] { ZahlungZulassen(stand()); }).find("ist storniert"),
            std::string::npos);
}

}  // namespace
}  // namespace kh::finance
