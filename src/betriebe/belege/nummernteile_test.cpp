// The search by part of a number answers what the numbers' LIKE answers,
// for documents of every kind, after numbers were written, changed, emptied
// and documents deleted; the search of open invoices keeps its hits; the
// kept parts of MariaDB are checked, repaired and filled by the update.
#include "betriebe/belege/nummernteile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/belege/suchtreffer.h"
#include "betriebe/stamm/zugriff.h"
#include "db/db.h"
#include "schema/migrate.h"
#include "schema/migration.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

constexpr int kGrenze = 50;

std::vector<int64_t> ids(const db::Rows& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.get<int64_t>(0));
  return out;
}

// The search of open invoices as one statement over the seven columns, as
// it read before it took its hits first.
std::vector<int64_t> offeneWieFrueher(const db::DB& db, const std::string& wort) {
  const std::string m = "%" + wort + "%";
  return ids(db.query(
      "SELECT d.`id` FROM `documents` d JOIN `customers` c ON c.`id` = d.`customer_id` LEFT JOIN "
      "`customer_addresses` ba ON ba.`id` = d.`billing_address_id` WHERE (d.`document_number` LIKE ? OR "
      "c.`company_name` LIKE ? OR c.`first_name` LIKE ? OR c.`last_name` LIKE ? OR ba.`company` LIKE ? OR "
      "ba.`last_name` LIKE ? OR (SELECT MAX(CASE WHEN so.`external_number` IS NULL OR so.`external_number` = '' THEN "
      "so.`external_id` ELSE so.`external_number` END) FROM `shop_orders` so WHERE so.`document_id` = d.`id`) LIKE ?) "
      "AND d.`is_locked` = 1 AND d.`document_type` = 'invoice' AND d.`status` IN ('open', 'sent', 'partially_paid', "
      "'overdue') AND ROUND(d.`total_gross` - COALESCE(d.`paid_amount`, 0), 2) > 0.004 ORDER BY d.`document_date` "
      "DESC, d.`id` DESC LIMIT 15",
      {m, m, m, m, m, m, m}));
}

void nummerSetzen(const db::DB& db, int64_t id, const std::string& nummer) {
  db.exec("UPDATE `documents` SET `document_number` = ? WHERE `id` = ?", {nummer, id});
}

// A document written as a bare insert (a locked one cannot change its
// number any more).
int64_t beleg(Bestand& k, const std::string& art, const std::string& nummer, int gesperrt, double bezahlt = 0) {
  k.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, `status`, "
            "`document_date`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`) VALUES (?, ?, ?, "
            "?, ?, '2026-03-10', ?, 100, 19, 119, ?)",
            {k.betrieb, art, nummer, k.kunde, std::string(gesperrt ? "open" : "draft"), gesperrt, bezahlt});
  return k.db.queryRow("SELECT MAX(`id`) FROM `documents`").get<int64_t>(0);
}

void teileWieLike(Bestand& k) {
  // Finalised: their numbers go from empty to the next of the range.
  std::vector<int64_t> r;
  for (int i = 0; i < 3; ++i) r.push_back(k.rechnung({{10.0 + i, 19}}));
  // One paid: a number hit, but not open.
  k.repo.RecordPayment(r[1], "2026-03-12",
                       k.db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {r[1]}).get<double>(0),
                       k.bank, 1);
  beleg(k, "invoice", "RE-2026-000012", 1);
  const int64_t klein = beleg(k, "invoice", "rf-00001", 1);
  beleg(k, "invoice", "RF-00001-B", 1, 119);
  beleg(k, "invoice", "X9", 1);
  beleg(k, "invoice", "RE_2026_7", 1);
  // Documents of other kinds.
  const int64_t angebot = beleg(k, "offer", "AN-2026-000012", 0);
  beleg(k, "delivery_note", "LS-0001200", 0);
  beleg(k, "self_billing", "GS-2026-00120", 1);
  // Changed: the old number's parts go, the new one's come.
  const int64_t geaendert = beleg(k, "invoice", "RE-2026-000120", 0);
  nummerSetzen(k.db, geaendert, "ZW-77-999");
  // To empty and back.
  const int64_t leer = beleg(k, "invoice", "LEER-4711", 0);
  nummerSetzen(k.db, leer, "");
  nummerSetzen(k.db, leer, "WIEDER-815");
  // Deleted.
  k.db.exec("DELETE FROM `documents` WHERE `id` = ?", {angebot});
  struct Fall {
    std::string wort;
    bool sqliteIndex, mariaIndex;
  };
  // The finalised ones' numbers less their first character: two open, one paid.
  const std::string erste =
      k.db.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {r[0]}).get<std::string>(0);
  std::vector<Fall> faelle = {
      {"RE-2026-000012", true, true},  // whole number
      {"RE-2026", true, true},         // at the start
      {"6-0000", true, true},          // in the middle
      {"000012", true, true},          // at the end, and of the offer, which is gone
      {"re-2026-000012", true, true},  // lower case for upper
      {"RF-00001", true, true},        // upper case for lower, and a longer number
      {"000120", true, true},          // the changed number's old part, and a credit note's
      {"ZW-77", true, true},           // the changed number's new part
      {"LEER-4711", true, true},       // a number emptied
      {"WIEDER", true, true},          // and written again
      {"LS-00", true, true},           // a delivery note
      {"X9", false, false},            // two characters: the numbers themselves
      {"E_2026", false, true},         // "_" stands for any character
      {"%0001", false, false},         // "%" too
      {"Kunde KG", true, true},        // the customer's name, no number
  };
  faelle.push_back({erste.substr(1, erste.size() - 2), true, true});
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wort);
    const auto like = ids(k.db.query("SELECT `id` FROM `documents` WHERE `document_number` LIKE ? ORDER BY `id`",
                                     {"%" + f.wort + "%"}));
    const auto teile = BelegeMitNummernteil(k.db, f.wort, kGrenze);
    ASSERT_EQ(teile.has_value(), k.db.isMariaDB() ? f.mariaIndex : f.sqliteIndex);
    if (teile) {
      std::vector<int64_t> sortiert = *teile;
      std::sort(sortiert.begin(), sortiert.end());
      EXPECT_EQ(sortiert, like);
    }
    std::vector<int64_t> offen;
    for (const auto& t : OffeneRechnungenZuWoertern(k.db, {f.wort}, BetriebFreigabe::Alle())) offen.push_back(t.ID);
    EXPECT_EQ(offen, offeneWieFrueher(k.db, f.wort));
  }
  // Hits the old LIKE finds, so that the table above compares something.
  EXPECT_EQ(offeneWieFrueher(k.db, "RE-2026").size(), 1u);
  EXPECT_EQ(offeneWieFrueher(k.db, "RF-00001"), std::vector<int64_t>{klein});
  EXPECT_EQ(offeneWieFrueher(k.db, "000012").size(), 1u);
  EXPECT_EQ(offeneWieFrueher(k.db, "E_2026").size(), 2u);
  EXPECT_EQ(offeneWieFrueher(k.db, faelle.back().wort).size(), 2u);
  // More numbers than the bound: the bound and one more.
  for (int i = 0; i < kGrenze + 5; ++i)
    k.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `status`, `document_date`) "
              "VALUES (?, 'offer', ?, 'draft', '2026-03-10')",
              {k.betrieb, "AB-" + std::to_string(1000 + i)});
  const auto viele = BelegeMitNummernteil(k.db, "AB-1", kGrenze);
  ASSERT_TRUE(viele.has_value());
  EXPECT_EQ(int(viele->size()), kGrenze + 1);
}

}  // namespace

TEST(Nummernteile, WieLikeSQLite) {
  Frisch f;
  Bestand k(f.db);
  teileWieLike(k);
}

TEST(Nummernteile, WieLikeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  teileWieLike(k);
}

// Parts that disagree with their number are named by the check and set
// right by the repair; the update of an installation without them fills
// them and its guard sees the fill done.
TEST(Nummernteile, PruefenReparierenAktualisierenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  const int64_t a = beleg(k, "invoice", "RE-2026-000012", 1), b = beleg(k, "invoice", "rf-00001", 1),
                c = beleg(k, "invoice", "", 0);
  EXPECT_EQ(NummernteileAbweichungen(k.db).Anzahl, 0);
  // One part missing, one with the case changed, one of a document gone.
  k.db.exec("DELETE FROM `document_number_parts` WHERE `document_id` = ? AND `pos` = 5", {a});
  k.db.exec("UPDATE `document_number_parts` SET `part` = UPPER(`part`) WHERE `document_id` = ? AND `pos` = 1", {b});
  k.db.exec("INSERT INTO `document_number_parts` (`part`, `document_id`, `pos`) VALUES ('XYZ', 999999, 1)");
  const auto befund = NummernteileAbweichungen(k.db);
  EXPECT_EQ(befund.Anzahl, 3);
  EXPECT_EQ(std::set<std::string>(befund.Belege.begin(), befund.Belege.end()),
            (std::set<std::string>{"RE-2026-000012 (" + std::to_string(a) + ")", "rf-00001 (" + std::to_string(b) + ")",
                                   "(999999)"}));
  EXPECT_EQ(*BelegeMitNummernteil(k.db, "026-000012", kGrenze), std::vector<int64_t>{});
  NummernteileReparieren(k.db);
  EXPECT_EQ(NummernteileAbweichungen(k.db).Anzahl, 0);
  EXPECT_EQ(*BelegeMitNummernteil(k.db, "026-000012", kGrenze), std::vector<int64_t>{a});
  // Each fault alone, also those that leave the count of all parts as it
  // was (the check compares the whole first), is found and mended.
  const std::vector<std::pair<std::string, std::vector<std::string>>> einzeln = {
      {"ein Teil fehlt", {"DELETE FROM `document_number_parts` WHERE `document_id` = " + std::to_string(a) +
                          " AND `pos` = 3"}},
      {"ein Teil in anderer Schreibung", {"UPDATE `document_number_parts` SET `part` = UPPER(`part`) WHERE "
                                          "`document_id` = " + std::to_string(b) + " AND `pos` = 2"}},
      {"zwei Teile vertauscht",
       {"UPDATE `document_number_parts` SET `document_id` = 0 WHERE `document_id` = " + std::to_string(a) +
            " AND `pos` = 1",
        "UPDATE `document_number_parts` SET `document_id` = " + std::to_string(a) + " WHERE `document_id` = " +
            std::to_string(b) + " AND `pos` = 1",
        "UPDATE `document_number_parts` SET `document_id` = " + std::to_string(b) + " WHERE `document_id` = 0"}},
      {"ein Teil zu viel", {"INSERT INTO `document_number_parts` (`part`, `document_id`, `pos`) VALUES ('ZZZ', " +
                            std::to_string(a) + ", 40)"}},
  };
  for (const auto& [name, anweisungen] : einzeln) {
    SCOPED_TRACE(name);
    for (const auto& sql : anweisungen) k.db.exec(sql);
    EXPECT_GE(NummernteileAbweichungen(k.db).Anzahl, 1);
    NummernteileReparieren(k.db);
    EXPECT_EQ(NummernteileAbweichungen(k.db).Anzahl, 0);
  }

  // An installation of before: no triggers, no parts (the table left, as
  // the server keeps the statements of the documents' other triggers).
  for (const char* t : {"ins", "upd", "del"}) k.db.exec(std::string("DROP TRIGGER `kh_nummernteile_") + t + "`");
  k.db.exec("DELETE FROM `document_number_parts`");
  nummerSetzen(k.db, c, "ALT-000777");
  schema::Migration skript;
  for (const auto& m : schema::Migrations().Scripts(k.db.dialect()))
    if (m.File == "2027-01-25_nummernteile_mariadb.sql") skript = m;
  ASSERT_FALSE(skript.SQL.empty());
  const auto schritte = schema::Schritte(skript);
  ASSERT_EQ(schritte.size(), 2u);
  EXPECT_FALSE(schema::guardSatisfied(k.db, schritte[0]));
  schema::runMigration(k.db, schritte[0]);
  EXPECT_FALSE(schema::guardSatisfied(k.db, schritte[1]));
  schema::runMigration(k.db, schritte[1]);
  EXPECT_TRUE(schema::guardSatisfied(k.db, schritte[0]));
  EXPECT_TRUE(schema::guardSatisfied(k.db, schritte[1]));
  EXPECT_EQ(NummernteileAbweichungen(k.db).Anzahl, 0);
  EXPECT_EQ(*BelegeMitNummernteil(k.db, "000777", kGrenze), std::vector<int64_t>{c});
  // Its triggers keep the numbers written after, by a server started after
  // the update (a statement this connection prepared before the triggers
  // existed does not see them on MariaDB 10.11).
  db::DB neu = f.open();
  nummerSetzen(neu, c, "NEU-000888");
  EXPECT_EQ(*BelegeMitNummernteil(k.db, "000777", kGrenze), std::vector<int64_t>{});
  EXPECT_EQ(*BelegeMitNummernteil(k.db, "000888", kGrenze), std::vector<int64_t>{c});
  EXPECT_EQ(NummernteileAbweichungen(k.db).Anzahl, 0);
}
