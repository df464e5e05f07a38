// The automatic billing of subscriptions: due periods one draft each, the
// backlog before switching on, the limit per run, the acting user who must
// still be allowed to bill, sending through the completion step, and one
// run at a time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "db/lease.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"

namespace kh::subscriptions {
namespace {

struct Automatikwelt {
  explicit Automatikwelt(const db::DB& d) : db(d), docs(betriebe::NeuesDocumentRepository(d)), dc(docs), mr(d) {
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard'), "
            "(4, 'l', 'Laden', 'standard')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `email`) VALUES (1, 'K-1', "
            "'Muster GmbH', 'k@example.org')");
    db.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`, `price_net`, "
            "`billing_period`) VALUES (1, 3, 'ABO-0001', 'Wartung', 10, 'month')");
    db.exec("INSERT INTO `roles` (`id`, `name`, `slug`, `permissions`) VALUES (50, 'Abo', 'abo', "
            "'{\"betriebe\":true}'), (51, 'Lesen', 'lesen', "
            "'{\"betriebe.view\":true}')");
    benutzer = neuerBenutzer("abo", 50, true);
  }
  int64_t neuerBenutzer(const std::string& name, int64_t rolle, bool aktiv) {
    return db.exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`, "
                   "`is_active`) VALUES (?, ?, 'x', ?, ?, ?)",
                   {name, name + "@example.org", name, rolle, aktiv})
        .lastInsertId;
  }
  // A monthly subscription from `start` with automation since `seit`.
  int64_t abo(const std::string& start, const std::string& seit, int64_t user, bool versand = false) {
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`start_date`, `end_date`, `status`, `auto_billing`, `auto_send`, `auto_billing_since`, "
                   "`auto_billing_by`) VALUES (3, ?, 1, 1, ?, ?, 'aktiv', 1, ?, ?, ?)",
                   {"A-" + std::to_string(++n), start, start, versand, seit, user})
        .lastInsertId;
  }
  int64_t entwuerfe(int64_t abo) const {
    return testutil::zahl(db, "SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `subscription_id` = ?", {abo});
  }
  const db::DB& db;
  betriebe::DocumentRepository docs;
  DocumentCreatorAdapter dc;
  MandateResolverAdapter mr;
  int64_t benutzer = 0;
  int n = 0;
};

TEST(AboAutomatik, FaelligeZeitraeumeRueckstandUndGrenze) {
  testutil::SQLiteScratch s;
  Automatikwelt w(s.db);
  // 31 due months since the switch-on day: 24 now, the rest next time.
  const int64_t viele = w.abo("2024-01-01", "2023-12-01", w.benutzer);
  // Switched on on the day of the run: the period due the day before waits
  // for billing by hand. The run is in the middle of a month: on its last
  // day the next month's period falls due as well.
  const std::string heute = "2026-07-15";
  const int64_t neu = w.abo(betriebe::datumPlusTage(heute, 1), heute, w.benutzer);
  const int64_t rueck = w.abo(heute.substr(0, 8) + "01", heute, w.benutzer);
  const std::string stichtag = "2026-06-30";
  auto r = RunAutomatik(s.db, w.dc, w.mr, nullptr, stichtag);
  EXPECT_EQ(r.Abos, 3);
  EXPECT_EQ(w.entwuerfe(viele), 24);
  EXPECT_EQ(r.Hinweise, (std::vector<std::string>{"A-1: weitere fällige Zeiträume beim nächsten Lauf"}));
  EXPECT_EQ(w.entwuerfe(neu), 0);
  r = RunAutomatik(s.db, w.dc, w.mr, nullptr, stichtag);
  EXPECT_EQ(w.entwuerfe(viele), 31);
  EXPECT_EQ(r.Entwuerfe, 7);
  EXPECT_TRUE(r.Fehler.empty());
  // Every draft is a document of its own.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(DISTINCT `document_id`) FROM `subscription_invoice_items` WHERE "
                                 "`subscription_id` = ?",
                           {viele}),
            31);
  const auto h = Repository(s.db).History(viele);
  EXPECT_EQ(h[0].Action, "Automatik");
  EXPECT_NE(h[0].Details->find("Rechnungsentwurf erstellt."), std::string::npos);
  // The backlog of the one switched on today counts, is reported and stays.
  const auto heuteLauf = RunAutomatik(s.db, w.dc, w.mr, nullptr, heute);
  EXPECT_EQ(w.entwuerfe(rueck), 0);
  const AutomatikInfo info = AutomatikStand(s.db, rueck, heute);
  EXPECT_TRUE(info.Aktiv);
  EXPECT_EQ(info.Seit, heute);
  EXPECT_EQ(heuteLauf.Rueckstand, 1);
  EXPECT_NE(heuteLauf.Bericht().find("Zeiträume vor dem Einschalten der Automatik (von Hand abzurechnen): 1"),
            std::string::npos);
  EXPECT_EQ(info.Rueckstand, 1);
  // The next period the run bills is the following month's.
  const std::string monatsanfang = heute.substr(0, 8) + "01";
  EXPECT_EQ(info.NaechsterStart,
            betriebe::RenewalPeriodAb(betriebe::InitialPeriod(monatsanfang, "month").End, "month", monatsanfang).first);
  EXPECT_EQ(heuteLauf.Bericht().rfind("=== Automatische Abo-Abrechnung ===\nAbos mit Automatik: 3\n", 0), 0u);
}

// A subscription created with automatic billing on its start day (or
// before it, its first period due already by the billing lead) has nothing
// billed by hand before: its first period is billed by the next run, not
// left as backlog. One switched on later keeps its backlog (above).
TEST(AboAutomatik, NeuAmStarttagErsterZeitraumAutomatisch) {
  testutil::SQLiteScratch s;
  Automatikwelt w(s.db);
  uhr::FesteZeit zeit{"2026-07-15 08:00:00"};
  struct Fall {
    const char *start, *frist, *ab;
  } faelle[] = {{"2026-07-15", "0", "2026-07-14"}, {"2026-08-01", "1m", "2026-07-01"}, {"2026-07-15", "+7", "2026-07-15"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.start) + " " + f.frist);
    SubscriptionInput in;
    in.CustomerID = 1;
    in.ProductID = 1;
    in.StartDate = f.start;
    in.BillingLead = f.frist;
    in.AutoBilling = true;
    in.AutomatikVon = w.benutzer;
    const int64_t id = Repository(s.db).Save(3, 0, in);
    const AutomatikInfo info = AutomatikStand(s.db, id, "2026-07-15");
    EXPECT_EQ(info.Seit, f.ab);
    EXPECT_EQ(info.Rueckstand, 0);
    const auto h = Repository(s.db).History(id);
    ASSERT_FALSE(h.empty());
    EXPECT_NE(h.back().Details->find(std::string("ab Fälligkeit ") + (f.ab + 8) + "." + std::string(f.ab + 5, 2) +
                                     "." + std::string(f.ab, 4)),
              std::string::npos)
        << *h.back().Details;
  }
  const auto r = RunAutomatik(s.db, w.dc, w.mr, nullptr, "2026-07-15");
  EXPECT_EQ(r.Rueckstand, 0);
  EXPECT_EQ(r.Entwuerfe, 2);  // the third falls due a week after its start
  EXPECT_TRUE(r.Fehler.empty()) << r.Fehler.front();
}

// A further period sends an active subscription back to "offen" with its
// end date; the first period and other statuses leave the status alone.
void weitererZeitraumOffen(const db::DB& db) {
  Automatikwelt w(db);
  // Months ahead of today, so that the status refresh of each run, which
  // reopens a subscription whose billed period has passed, leaves them be.
  const std::string start = betriebe::datumPlusTage(uhr::heuteISO().substr(0, 8) + "01", 40).substr(0, 8) + "01";
  const std::string ende1 = betriebe::InitialPeriod(start, "month").End;
  const std::string start2 = betriebe::datumPlusTage(ende1, 1);
  const std::string ende2 = betriebe::InitialPeriod(start2, "month").End;
  const int64_t aktiv = w.abo(start, "2025-12-01", w.benutzer);
  const int64_t gekuendigt = w.abo(start, "2025-12-01", w.benutzer);
  db.exec("UPDATE `subscriptions` SET `status` = 'gekuendigt', `term_end` = ? WHERE `id` = ?",
          {betriebe::datumPlusTage(start, 365), gekuendigt});
  const auto stand = [&](int64_t id) {
    const auto r = db.queryRow("SELECT `status`, `end_date` FROM `subscriptions` WHERE `id` = ?", {id});
    return r.at(0).asString() + " " + normalizeDate(r.at(1));
  };
  EXPECT_EQ(RunAutomatik(db, w.dc, w.mr, nullptr, betriebe::datumPlusTage(start, 14)).Entwuerfe, 2);
  EXPECT_EQ(stand(aktiv), "aktiv " + ende1);
  EXPECT_EQ(stand(gekuendigt), "gekuendigt " + ende1);
  EXPECT_EQ(RunAutomatik(db, w.dc, w.mr, nullptr, betriebe::datumPlusTage(start2, 14)).Entwuerfe, 2);
  EXPECT_EQ(stand(aktiv), "offen " + ende2);
  EXPECT_EQ(stand(gekuendigt), "gekuendigt " + ende2);
  EXPECT_EQ(w.entwuerfe(aktiv), 2);
}

TEST(AboAutomatik, WeitererZeitraumOffenSQLite) {
  testutil::SQLiteScratch s;
  weitererZeitraumOffen(s.db);
}

TEST(AboAutomatik, WeitererZeitraumOffenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_aboauto_offen", testutil::kUtf8mb4Unicode);
  weitererZeitraumOffen(scratch.db);
}

TEST(AboAutomatik, NurMitBerechtigtemBenutzerUndEinmal) {
  testutil::SQLiteScratch s;
  Automatikwelt w(s.db);
  const int64_t inaktiv = w.neuerBenutzer("alt", 50, false);
  const int64_t leser = w.neuerBenutzer("leser", 51, true);
  const int64_t fremd = w.neuerBenutzer("fremd", 50, true);
  betriebe::SetUserBetriebIDs(s.db, fremd, {4});
  const int64_t a = w.abo("2026-01-01", "2025-12-01", inaktiv);
  const int64_t b = w.abo("2026-01-01", "2025-12-01", leser);
  const int64_t c = w.abo("2026-01-01", "2025-12-01", fremd);
  const int64_t d = w.abo("2026-01-01", "2025-12-01", 9999);
  const int64_t ok = w.abo("2026-01-01", "2025-12-01", w.benutzer, true);
  std::vector<std::pair<int64_t, int64_t>> abgeschlossen;
  const Abschluss schritt = [&](int64_t doc, int64_t user) {
    abgeschlossen.push_back({doc, user});
    return std::pair<std::string, bool>{"E-Mail an k@example.org.", true};
  };
  const auto r = RunAutomatik(s.db, w.dc, w.mr, schritt, "2026-01-15");
  EXPECT_EQ(r.Fehler.size(), 4u);
  for (int64_t id : {a, b, c, d}) EXPECT_EQ(w.entwuerfe(id), 0) << id;
  EXPECT_EQ(w.entwuerfe(ok), 1);
  ASSERT_EQ(abgeschlossen.size(), 1u);
  EXPECT_EQ(abgeschlossen[0].second, w.benutzer);
  EXPECT_EQ(r.Versendet, 1);
  EXPECT_NE(Repository(s.db).History(ok)[0].Details->find("Rechnung finalisiert und versendet. E-Mail an"),
            std::string::npos);
  // A second run while one holds the lease is refused.
  auto laeuft = db::Lease::Nehmen(s.db, "subscription_auto", std::chrono::seconds(60));
  ASSERT_TRUE(laeuft);
  EXPECT_THROW(RunAutomatik(s.db, w.dc, w.mr, nullptr, "2026-01-15"), Conflict);
}

}  // namespace
}  // namespace kh::subscriptions

namespace kh::subscriptions {
namespace {

// Every way of billing at once on MariaDB: automatic runs, all open
// periods, batch billing and the next period from eight threads, and a
// second process doing the same (as the cron command beside the server):
// each period ends on exactly one invoice line, each subscription keeps
// one number.
void alleWege(const db::DB& db, const std::vector<int64_t>& abos, int art, int64_t benutzer) {
  auto docs = betriebe::NeuesDocumentRepository(db);
  DocumentCreatorAdapter dc(docs);
  MandateResolverAdapter mr(db);
  switch (art % 4) {
    case 0:
      try {
        RunAutomatik(db, dc, mr, nullptr, "2026-12-15");
      } catch (const Conflict& e) {
        // Another run holds the lease: this one is refused, with that reason.
        EXPECT_NE(std::string(e.what()).find("läuft bereits"), std::string::npos) << e.what();
      }
      break;
    case 1:
      for (int64_t a : abos) BillAllOpen(db, dc, mr, a, benutzer);
      break;
    case 2:
      RunBatchBillingUnbilled(db, dc, mr, 3, benutzer);
      break;
    default:
      for (int64_t a : abos) Renew(db, dc, mr, a, benutzer);
  }
}

TEST(AboAutomatik, ZweitprozessKind) {
  const char* name = std::getenv("KH_ABO_ZWEIT_DB");
  if (!name) GTEST_SKIP() << "nur als zweiter Prozess von AlleWegeGleichzeitigMariaDB";
  auto srv = testutil::mariadbServer();
  ASSERT_TRUE(srv);
  db::DB db = db::openMariaDB(srv->host, srv->port, name, srv->user, srv->password, "utf8mb4");
  std::vector<int64_t> abos;
  for (const auto& z : db.query("SELECT `id` FROM `subscriptions` ORDER BY `id`")) abos.push_back(z.get<int64_t>(0));
  const int64_t benutzer = std::stoll(std::getenv("KH_ABO_ZWEIT_BENUTZER"));
  for (int art = 0; art < 4; ++art) alleWege(db, abos, art, benutzer);
}

TEST(AboAutomatik, AlleWegeGleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abowege", testutil::kUtf8mb4Unicode);
  Automatikwelt w(scratch.db);
  std::vector<int64_t> abos;
  for (int i = 0; i < 6; ++i) abos.push_back(w.abo("2026-09-01", "2026-09-01", w.benutzer));
  const pid_t kind = testutil::kindStarten(
      "AboAutomatik.ZweitprozessKind",
      {"KH_ABO_ZWEIT_DB=" + scratch.name(), "KH_ABO_ZWEIT_BENUTZER=" + std::to_string(w.benutzer)});
  std::vector<std::thread> th;
  std::vector<std::string> fehler(8);
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] {
      try {
        alleWege(scratch.open(), abos, i, w.benutzer);
      } catch (const std::exception& e) {
        fehler[i] = e.what();
      }
    });
  for (auto& t : th) t.join();
  const int status = testutil::kindErwarten(kind);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;
  for (const auto& f : fehler) EXPECT_EQ(f, "");
  EXPECT_EQ(testutil::zahl(w.db,
                           "SELECT COUNT(*) FROM (SELECT `subscription_id`, `period_start` FROM "
                           "`subscription_invoice_items` GROUP BY `subscription_id`, `period_start` HAVING COUNT(*) > 1) x"),
            0);
  // Every line of a subscription stands on a live document, once.
  EXPECT_EQ(testutil::zahl(w.db, "SELECT COUNT(*) FROM `subscription_invoice_items` i LEFT JOIN `documents` d ON d.`id` = "
                                 "i.`document_id` WHERE d.`id` IS NULL"),
            0);
  // September to December at least, for each of the six.
  EXPECT_GE(testutil::zahl(w.db, "SELECT COUNT(*) FROM `subscription_invoice_items`"), int64_t(4 * abos.size()));
  EXPECT_EQ(testutil::zahl(w.db, "SELECT COUNT(DISTINCT `subscription_number`) FROM `subscriptions`"), int64_t(abos.size()));
}

}  // namespace
}  // namespace kh::subscriptions
