// The one door for money on MariaDB: a transaction whose snapshot began
// before another one changed the document's group (a payment, a credit
// note) is told so when it takes the group's lock, and repeated whole; one
// that takes the lock first reads what the other one committed.
#include "finance/geldtuer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

struct GeldtuerWelt {
  const db::DB& db;
  int64_t betrieb = 0, rechnung = 0;
  explicit GeldtuerWelt(const db::DB& d) : db(d) {
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Holzwurm");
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
  const int64_t andere = betriebe::testbasis::neuerBeleg(f.db, w.betrieb, "invoice", "RE-2");
  int nummer = 0;
  const auto neu = [&](auto& s, const char* art, const db::Value& eltern) {
    s.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
           "`parent_document_id`, `status`, `is_locked`) VALUES (?, ?, ?, '2026-03-02', ?, 'draft', 0)",
           {w.betrieb, std::string(art), "ENTWURF-" + std::to_string(++nummer), eltern});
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

// A transaction that takes the lock before any plain read waits for the
// write that holds the group and then reads what it committed (the
// invoice's state and a direct debit exported meanwhile), without a plain
// read of the group to compare: its snapshot begins after the lock. The
// same of a supplier invoice.
TEST(Geldtuer, SperreZuerstLiestDasLetzteCommitOhneVergleichMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  betriebe::testbasis::MariaFrisch f(srv);
  GeldtuerWelt w(f.db);
  const int64_t eingang =
      f.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `status`, `total_gross`, "
                "`source_format`) VALUES (?, 'ER-1', 'booked', 500, 'manual')",
                {w.betrieb})
          .lastInsertId;
  // `halten` takes the lock and writes in a transaction; `sperren` takes
  // the same lock in another thread, whose statements land in `gesehen`,
  // and waits; the holder commits once it does (it runs no statement
  // meanwhile, so the waiting one is the other's).
  std::vector<std::string> gesehen;
  const auto hinterDerSperre = [&](const std::function<void(db::Tx&)>& halten,
                                   const std::function<void(db::Tx&)>& sperren) {
    gesehen.clear();
    db::Tx halter = f.db.begin();
    halten(halter);
    std::thread t([&] {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
      db::Tx tx = f.db.begin();
      sperren(tx);
      tx.commit();
    });
    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < bis &&
           f.db.queryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE `COMMAND` IN ('Query', "
                         "'Execute') AND `INFO` LIKE 'SELECT %FOR UPDATE'")
                   .get<int64_t>(0) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    halter.commit();
    t.join();
  };
  Belegstand stand;
  hinterDerSperre(
      [&](db::Tx& halter) {
        AusgangSperren(halter, w.rechnung);
        halter.exec("UPDATE `documents` SET `paid_amount` = 100, `status` = 'partially_paid' WHERE `id` = ?",
                    {w.rechnung});
        halter.exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `account_holder`, "
                    "`iban`, `amount`, `status`, `requested_date`) VALUES ('direct_debit', 'betrieb_invoice', ?, 'A', "
                    "'DE02', 300, 'exported', '2026-03-20')",
                    {w.rechnung});
      },
      [&](db::Tx& tx) { stand = AusgangSperren(tx, w.rechnung); });
  EXPECT_EQ(stand.Status, "partially_paid");
  EXPECT_EQ(stand.Bezahlt, 100);
  EXPECT_EQ(stand.LastschriftUnterwegs, 300);
  EXPECT_EQ(stand.LastschriftTag, "2026-03-20");
  // The group's columns as the lock reads them, read plainly: the
  // comparison with the snapshot.
  const auto verglichen = [](const std::vector<std::string>& l, const std::string& spalten) {
    return std::count_if(l.begin(), l.end(), [&](const std::string& sql) {
      return sql.find(spalten) != std::string::npos && sql.find("FOR UPDATE") == std::string::npos;
    });
  };
  EXPECT_EQ(verglichen(gesehen, "COALESCE(`parent_document_id`, 0) FROM `documents` WHERE"), 0)
      << "kein Vergleich mit einem Schnappschuss";
  EXPECT_EQ(std::count_if(gesehen.begin(), gesehen.end(),
                          [](const std::string& sql) {
                            return sql.rfind("SELECT u.`amount`, u.`requested_date` FROM `sepa_requests`", 0) == 0;
                          }),
            0)
      << "die Lastschrift mit dem Stand gelesen";

  Eingangsstand e;
  hinterDerSperre(
      [&](db::Tx& halter) {
        EingangSperren(halter, eingang);
        halter.exec("UPDATE `incoming_invoices` SET `paid_amount` = 200, `status` = 'paid' WHERE `id` = ?", {eingang});
      },
      [&](db::Tx& tx) { e = EingangSperren(tx, eingang); });
  EXPECT_EQ(e.Status, "paid");
  EXPECT_EQ(e.Bezahlt, 200);
  EXPECT_EQ(verglichen(gesehen, "COALESCE(`credit_note_settled`, 0) FROM `incoming_invoices` WHERE"), 0)
      << "kein Vergleich mit einem Schnappschuss";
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
