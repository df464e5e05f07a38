// The kept counts and sums of the documents: in step with every kind of
// write of a document on both engines (creation, finalisation, payments, a
// cancellation, an edit of the figures, a move, a deletion), the check and
// the rebuild, and the update of an older database; the open invoices due
// before a day from the businesses' kept totals, and the supplier invoices
// still to pay.
#include "betriebe/belege/belegzahlen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "betriebe/belege/forderungen_testbasis.h"
#include "finance/ausgang_offen.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

constexpr const char* kZahlenVersion = "2026-12-31_belegzahlen";

using Gruppen = std::map<std::string, std::tuple<int64_t, int64_t, int64_t, int64_t>>;

int64_t zahlenCent(double v) { return std::llround(v * 100); }

// What the list reads for a business, by kind, status and provisional flag.
Gruppen zahlenGelesen(const Bestand& k, int64_t betrieb) {
  Gruppen g;
  for (const auto& x : k.repo.Belegzahlen(betrieb))
    g[x.Typ + "|" + x.Status + "|" + (x.Vorlaeufig ? "1" : "0")] =
        std::make_tuple(x.Anzahl, zahlenCent(x.Netto), zahlenCent(x.Steuer), zahlenCent(x.Brutto));
  return g;
}

// The same counted from the documents themselves.
Gruppen zahlenGezaehlt(const Bestand& k, int64_t betrieb) {
  Gruppen g;
  for (const auto& r : k.db.query("SELECT `document_type`, `status`, `is_provisional`, `subtotal_net`, `tax_total`, "
                                  "`total_gross` FROM `documents` WHERE `betrieb_id` = ?",
                                  {betrieb})) {
    auto& [n, netto, steuer, brutto] = g[r.get<std::string>(0) + "|" + r.get<std::string>(1) + "|" +
                                         (r.get<int64_t>(2) != 0 ? "1" : "0")];
    ++n;
    netto += zahlenCent(r.get<double>(3));
    steuer += zahlenCent(r.get<double>(4));
    brutto += zahlenCent(r.get<double>(5));
  }
  return g;
}

struct ZahlenMischung {
  int64_t zweiter = 0;
};

// Documents of two businesses through the repository's own paths, and the
// figures compared after each step.
ZahlenMischung zahlenMischen(Bestand& k) {
  ZahlenMischung m;
  m.zweiter = neuerBetrieb(k.db, "Zweit GmbH");
  const auto gleich = [&](const char* schritt) {
    EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0) << schritt;
    for (int64_t b : {k.betrieb, m.zweiter}) EXPECT_EQ(zahlenGelesen(k, b), zahlenGezaehlt(k, b)) << schritt;
  };
  const int64_t entwurf = k.entwurf({{100, 19}, {50.55, 7}});
  gleich("Entwurf");
  const int64_t re = k.rechnung({{200, 19}});
  gleich("finalisiert");
  k.repo.RecordPayment(re, "2026-03-12", 100, k.bank, 1);
  gleich("teilweise bezahlt");
  k.repo.RecordPayment(re, "2026-03-13", 138, k.bank, 1);
  gleich("bezahlt");
  k.repo.Cancel(k.rechnung({{80, 19}}), 1, "doppelt");
  gleich("storniert");
  k.db.exec("UPDATE `documents` SET `subtotal_net` = 120, `tax_total` = 22.8, `total_gross` = 142.8 WHERE `id` = ?",
            {entwurf});
  gleich("Summen geändert");
  k.db.exec("UPDATE `documents` SET `is_provisional` = 1 WHERE `id` = ?", {entwurf});
  gleich("vorläufig");
  k.db.exec("UPDATE `documents` SET `betrieb_id` = ? WHERE `id` = ?", {m.zweiter, entwurf});
  gleich("anderer Betrieb");
  // More documents than slots: several share one, and a group's slots add up.
  for (int i = 0; i < 40; ++i) k.entwurf({{1.01 * i, 19}});
  gleich("viele Entwürfe");
  k.repo.DeleteDocument(entwurf);
  gleich("gelöscht");
  return m;
}

// The open invoices of one due date: one row per day on SQLite (one
// writer), one per slot on MariaDB, whose writers the slots keep apart
// (rows that paid invoices left at 0 aside).
void faelligJeTag(Bestand& k) {
  for (int i = 0; i < 3; ++i) k.rechnung({{10.0 + i, 19}});
  const auto r = k.db.queryRow(
      "SELECT `due_date`, COUNT(DISTINCT `id` % 32) FROM `documents` WHERE `betrieb_id` = ? AND `document_type` = "
      "'invoice' AND `is_locked` = 1 AND `status` = 'open' AND `due_date` IS NOT NULL GROUP BY `due_date` ORDER BY "
      "COUNT(*) DESC LIMIT 1",
      {k.betrieb});
  ASSERT_GE(r.get<int64_t>(1), 3);
  EXPECT_EQ(testutil::zahl(k.db, "SELECT COUNT(*) FROM `open_due_totals` WHERE `invoices` <> 0 AND `betrieb_id` = " +
                                     std::to_string(k.betrieb) + " AND `due_date` = '" + r.get<std::string>(0) + "'"),
            k.db.isSQLite() ? 1 : r.get<int64_t>(1));
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
}

void zahlenPruefeWege(Bestand& k) {
  const auto m = zahlenMischen(k);
  faelligJeTag(k);
  // The first business: 40 drafts, one paid and one cancelled invoice with
  // its cancellation; the second has nothing left.
  const auto g = zahlenGelesen(k, k.betrieb);
  EXPECT_EQ(std::get<0>(g.at("invoice|draft|0")), 40);
  EXPECT_EQ(std::get<0>(g.at("invoice|paid|0")), 1);
  EXPECT_TRUE(zahlenGelesen(k, m.zweiter).empty());
}

// Rows that went astray are found, and the rebuild sets them right.
void zahlenPruefeNeuaufbau(Bestand& k) {
  zahlenMischen(k);
  k.db.exec("UPDATE `document_totals` SET `net_cents` = `net_cents` + 1 WHERE `status` = 'paid'");
  k.db.exec("DELETE FROM `document_totals` WHERE `status` = 'draft' AND `slot` < 4");
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 5);
  BelegzahlenNeuAufbauen(k.db);
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
  EXPECT_EQ(zahlenGelesen(k, k.betrieb), zahlenGezaehlt(k, k.betrieb));
}

// An older database without the kept rows gets them, filled from its
// documents, and the triggers keep them from then on.
void zahlenPruefeAktualisierung(Bestand& k) {
  zahlenMischen(k);
  testutil::triggerEntfernen(k.db, std::string(kBelegzahlenTrigger) + "%");
  k.db.exec("DROP TABLE `document_totals`");
  k.db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {std::string(kZahlenVersion)});
  EXPECT_EQ(schema::Migrate(k.db, schema::Migrations()).Applied, std::vector<std::string>{kZahlenVersion});
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
  EXPECT_GT(testutil::zahl(k.db, "SELECT COUNT(*) FROM `document_totals`"), 0);
  k.rechnung({{12.34, 19}});
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
  EXPECT_EQ(zahlenGelesen(k, k.betrieb), zahlenGezaehlt(k, k.betrieb));
  EXPECT_TRUE(schema::Migrate(k.db, schema::Migrations()).Applied.empty());
}

// Two writers of documents of one business in different slots do not wait
// for each other: each trigger finds its group row by the whole key, not by
// the business alone (a scan that would lock every group row of it).
void zahlenSperrenJeZeile(Bestand& k) {
  const int64_t a = k.entwurf({{10, 19}}), b = k.entwurf({{20, 19}});
  ASSERT_NE(a % 32, b % 32);
  db::Session erster = k.db.conn(), zweiter = k.db.conn();
  erster.exec("START TRANSACTION");
  erster.exec("UPDATE `documents` SET `subtotal_net` = 11, `total_gross` = 13.09 WHERE `id` = ?", {a});
  zweiter.exec("SET SESSION innodb_lock_wait_timeout = 1");
  zweiter.exec("START TRANSACTION");
  EXPECT_NO_THROW(zweiter.exec("UPDATE `documents` SET `status` = 'sent' WHERE `id` = ?", {b}));
  zweiter.exec("COMMIT");
  erster.exec("COMMIT");
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
}

// The open invoices due before a day, as the kept totals of each business
// less the kept days from that day on give them, against the same counted
// from the documents: invoices due long ago, yesterday, today and later, in
// two businesses, at days before, between and after all of them, through
// payments, a cancellation and the mark of an overdue one.
void faelligVorTage(Bestand& k) {
  const int64_t zweiter = neuerBetrieb(k.db, "Zweit GmbH");
  const std::vector<std::string> faellig = {"2016-05-02", "2026-03-01", "2026-03-14", "2026-03-15", "2026-03-15",
                                            "2026-04-30", "2031-01-01"};
  // The first business's through the finalisation, the second's written as
  // an older version wrote them.
  std::vector<int64_t> rechnungen;
  for (size_t i = 0; i < faellig.size(); ++i) {
    if (i % 3 == 2) {
      k.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
                "`paid_amount`) VALUES (?, 'invoice', ?, '2016-01-01', ?, 'open', 1, ?, 100, 19, 119, 0)",
                {zweiter, "Z-" + std::to_string(i), faellig[i], k.kunde});
      continue;
    }
    const int64_t id = k.entwurf({{10.0 + double(i), 19}});
    k.db.exec("UPDATE `documents` SET `due_date` = ? WHERE `id` = ?", {faellig[i], id});
    k.repo.Finalize(id, 1);
    rechnungen.push_back(id);
  }
  const auto vergleichen = [&](const char* schritt) {
    EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0) << schritt;
    for (const std::vector<int64_t>& betriebe : {std::vector<int64_t>{k.betrieb}, std::vector<int64_t>{zweiter},
                                                 std::vector<int64_t>{k.betrieb, zweiter}, std::vector<int64_t>{}})
      for (const char* tag : {"2000-01-01", "2026-03-01", "2026-03-15", "2026-03-16", "2099-12-31"}) {
        std::string liste = "0";
        for (int64_t b : betriebe) liste += "," + std::to_string(b);
        const int64_t gezaehlt = testutil::zahl(
            k.db, "SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice' AND `is_locked` = 1 AND `status` "
                  "IN ('open', 'sent', 'partially_paid', 'overdue') AND `due_date` < '" + std::string(tag) +
                      "' AND `betrieb_id` IN (" + liste + ")");
        const finance::KeptSumSQL f = finance::FaelligVorSQL("invoices", betriebe, tag);
        EXPECT_EQ(k.db.queryRow("SELECT " + f.sql, f.params).get<int64_t>(0), gezaehlt)
            << schritt << ", vor " << tag << ", " << betriebe.size() << " Betrieb(e)";
      }
  };
  vergleichen("gestellt");
  k.repo.RecordPayment(rechnungen[1], "2026-03-12", 5, k.bank, 1);
  k.repo.RecordPayment(rechnungen[2], "2026-03-12", 13 * 1.19, k.bank, 1);
  vergleichen("bezahlt");
  k.repo.Cancel(rechnungen[0], 1, "doppelt");
  vergleichen("storniert");
  // The daily run marks the overdue ones.
  k.db.exec("UPDATE `documents` SET `status` = 'overdue' WHERE `id` = ?", {rechnungen[3]});
  vergleichen("überfällig markiert");
}

// An installation updated from the version before gets both kept tables,
// filled from what it holds, and the triggers keep them from then on.
void summenAktualisierung(Bestand& k) {
  faelligVorTage(k);
  for (const char* waehrung : {"EUR", "USD"})
    k.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `source_format`, `status`, "
              "`total_gross`, `currency`) VALUES (?, ?, 'manual', 'new', 119, ?)",
              {k.betrieb, std::string("ER-") + waehrung, std::string(waehrung)});
  for (const char* t : {"kh_belegzahlen_summe_%", "kh_belegzahlen_eingang_%"}) testutil::triggerEntfernen(k.db, t);
  k.db.exec("DROP TABLE `open_due_sums`");
  k.db.exec("DROP TABLE `incoming_open_totals`");
  const std::string version = "2027-01-20_offene_summen_je_betrieb";
  k.db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(k.db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
  EXPECT_GT(testutil::zahl(k.db, "SELECT COUNT(*) FROM `open_due_sums` WHERE `invoices` > 0"), 0);
  EXPECT_GT(testutil::zahl(k.db, "SELECT COUNT(*) FROM `incoming_open_totals` WHERE `invoices` > 0"), 0);
  k.rechnung({{12.34, 19}});
  k.db.exec("UPDATE `incoming_invoices` SET `paid_amount` = 1 WHERE `betrieb_id` = ?", {k.betrieb});
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
  EXPECT_EQ(testutil::zahl(k.db, "SELECT SUM(`unconverted`) FROM `incoming_open_totals`"), 1);
  // Kept rows gone astray are found, and the rebuild sets them right.
  k.db.exec("UPDATE `open_due_sums` SET `invoices` = `invoices` + 1");
  k.db.exec("DELETE FROM `incoming_open_totals`");
  EXPECT_GT(BelegzahlenAbweichungen(k.db), 0);
  BelegzahlenNeuAufbauen(k.db);
  EXPECT_EQ(BelegzahlenAbweichungen(k.db), 0);
}

}  // namespace

TEST(Belegzahlen, SQLite) {
  for (auto* pruefe : {zahlenPruefeWege, zahlenPruefeNeuaufbau, zahlenPruefeAktualisierung, summenAktualisierung}) {
    Frisch f;
    Bestand k(f.db);
    pruefe(k);
  }
}

TEST(Belegzahlen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // An older database's triggers are replaced by ones that lock by the
  // whole key.
  const auto aktualisiertSperrenJeZeile = [](Bestand& k) {
    zahlenPruefeAktualisierung(k);
    zahlenSperrenJeZeile(k);
  };
  for (void (*pruefe)(Bestand&) : {+zahlenPruefeWege, +zahlenPruefeNeuaufbau, +zahlenSperrenJeZeile,
                                   +aktualisiertSperrenJeZeile, +summenAktualisierung}) {
    MariaFrisch f(srv);
    Bestand k(f.db);
    pruefe(k);
  }
}
