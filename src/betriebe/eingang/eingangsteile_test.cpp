// The search of the supplier invoices answers what the LIKE over their
// number, supplier, reference and IBAN answers, also for a part inside a
// word, after texts were written, changed, emptied and invoices deleted;
// MariaDB's kept parts are checked, repaired and filled by the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "betriebe/eingang/eingang_testbasis.h"
#include "betriebe/eingang/eingangsteile.h"
#include "schema/migrate.h"
#include "schema/migration.h"
#include "testutil/datenbank.h"
#include "testutil/plaene.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_teile {

std::vector<int64_t> sortiert(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The ids the list finds for the text, of the business, and those of the
// plain LIKE over the four texts.
std::vector<int64_t> liste(Eingang& e, const std::string& q) {
  IncomingListFilter f;
  f.Betriebe = {e.betrieb};
  f.Suche = q;
  f.PerPage = 500;
  std::vector<int64_t> out;
  const auto l = e.repo.ListFiltered(f);
  for (const auto& z : l.Rows) out.push_back(z.Invoice.ID);
  EXPECT_EQ(l.Total, int64_t(out.size())) << q;
  return sortiert(out);
}
std::vector<int64_t> wieLike(Eingang& e, const std::string& q) {
  const std::string m = "%" + q + "%";
  std::vector<int64_t> out;
  for (const auto& r : e.db.query("SELECT `id` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND (`invoice_number` "
                                  "LIKE ? OR `vendor_name` LIKE ? OR `reference` LIKE ? OR `vendor_iban` LIKE ?)",
                                  {e.betrieb, m, m, m, m}))
    out.push_back(r.get<int64_t>(0));
  return sortiert(out);
}

int64_t rechnung(Eingang& e, const std::string& nr, const std::string& lieferant, const std::string& referenz = "",
                 const std::string& iban = "") {
  auto in = e.eingabe(nr, 100, 19);
  in.VendorName = lieferant;
  in.VendorIBAN = iban;
  const int64_t id = e.repo.insertRaw(e.betrieb, in);
  if (!referenz.empty()) e.db.exec("UPDATE `incoming_invoices` SET `reference` = ? WHERE `id` = ?", {referenz, id});
  return id;
}

const std::string kLang = "Großhandel für Werkzeug, Befestigungstechnik und Arbeitsschutz Nordwest GmbH & Co. KG";

void wieLikeFinden(Eingang& e) {
  rechnung(e, "ER-100012", "Holzhandel Nord GmbH", "Bestellung 4711/B", "DE02120300000000202051");
  rechnung(e, "er-00001", "Bäckerei Müller");
  rechnung(e, "ER-00001-B", "Holzhandel Süd");
  rechnung(e, "X9", "Xaver");
  rechnung(e, "ER_2026_7", "Unterstrich AG");
  const int64_t lang = rechnung(e, "L-1", kLang);
  // Changed: the old texts' parts go, the new ones' come; to empty and back.
  const int64_t geaendert = rechnung(e, "ER-000120", "Alter Name KG", "Auftrag 55");
  e.db.exec("UPDATE `incoming_invoices` SET `vendor_name` = 'Neuer Name KG', `invoice_number` = 'ZW-77-999', "
            "`reference` = NULL WHERE `id` = ?",
            {geaendert});
  const int64_t leer = rechnung(e, "LEER-4711", "Leer GmbH");
  e.db.exec("UPDATE `incoming_invoices` SET `invoice_number` = '', `vendor_name` = NULL WHERE `id` = ?", {leer});
  e.db.exec("UPDATE `incoming_invoices` SET `invoice_number` = 'WIEDER-815' WHERE `id` = ?", {leer});
  // Deleted, and one of another business.
  e.db.exec("DELETE FROM `incoming_invoices` WHERE `id` = ?", {rechnung(e, "ER-999012", "Gelöscht GmbH")});
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Fremd GmbH");
  auto in = e.eingabe("ER-700012", 10, 1.9);
  in.VendorName = "Holzhandel Fremd";
  e.repo.insertRaw(fremd, in);
  struct Fall {
    std::string wort;
    size_t treffer;  // of the LIKE, so that the table compares something
    bool sqliteIndex, mariaIndex;
  };
  const std::vector<Fall> faelle = {
      {"00012", 1, true, true},                   // inside the number
      {"ER-1000", 1, true, true},                 // at its start
      {"0001", 3, true, true},                    // several numbers, lower case too
      {"holzhandel", 2, true, true},              // a supplier, another case
      {"Nord G", 1, true, true},                  // across a word's end
      {"ndel S", 1, true, true},                  // inside two words
      {"4711/B", 1, true, true},                  // the reference
      {"0202051", 1, true, true},                 // the IBAN's end
      {"üll", 1, true, true},                     // an umlaut inside
      {"Arbeitsschutz Nordwest", 1, true, true},  // beyond the 40th character of a text
      {kLang.substr(10), 1, true, true},          // a part longer than the kept ones
      {kLang.substr(10) + "!", 0, true, true},    // and one that is in no text
      {"Alter Name", 0, true, true},              // the changed texts' old parts
      {"Auftrag 55", 0, true, true},
      {"Neuer Name", 1, true, true},              // and the new ones
      {"ZW-77", 1, true, true},
      {"LEER-4711", 0, true, true},               // a number emptied
      {"WIEDER", 1, true, true},                  // and written again
      {"Gelöscht", 0, true, true},                // a deleted invoice
      {"X9", 1, false, false},                    // two characters: the texts themselves
      {"R_2026", 1, false, true},                 // "_" stands for any character
      {"_2026", 1, false, false},                 // also at the start
      {"%0001", 3, false, false},                 // "%" too
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wort);
    const auto like = wieLike(e, f.wort);
    EXPECT_EQ(like.size(), f.treffer);
    EXPECT_EQ(liste(e, f.wort), like);
    const auto index = db::TextteilTreffer(e.db, EingangsTextteile(), f.wort, 50);
    ASSERT_EQ(index.has_value(), e.db.isMariaDB() ? f.mariaIndex : f.sqliteIndex);
    if (index && f.wort.size() <= 40) {
      // The index alone names them (of every business) for a word up to the
      // longest part kept.
      std::vector<int64_t> eigene;
      for (int64_t id : *index)
        if (std::binary_search(like.begin(), like.end(), id)) eigene.push_back(id);
      EXPECT_EQ(sortiert(eigene), like);
    }
  }
  EXPECT_EQ(liste(e, kLang.substr(40, 12)), std::vector<int64_t>{lang});
  // More invoices than the bound: the bound and one more.
  for (int i = 0; i < 55; ++i) rechnung(e, "AB-" + std::to_string(1000 + i), "Viele");
  const auto viele = db::TextteilTreffer(e.db, EingangsTextteile(), "AB-1", 50);
  ASSERT_TRUE(viele.has_value());
  EXPECT_EQ(viele->size(), 51u);
  EXPECT_EQ(liste(e, "AB-1").size(), 55u);
}

}  // namespace ein_teile

TEST(Eingangsteile, WieLikeSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_teile::wieLikeFinden(e);
}

TEST(Eingangsteile, WieLikeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_teile::wieLikeFinden(e);
}

// Parts that disagree with their texts are named by the check and set right
// by the repair, each fault alone too; the update of an installation
// without them fills them and its guard sees the fill done.
TEST(Eingangsteile, PruefenReparierenAktualisierenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  const int64_t a = ein_teile::rechnung(e, "ER-100012", "Holzhandel Nord GmbH", "Bestellung 4711/B");
  const int64_t b = ein_teile::rechnung(e, "er-00001", "Bäckerei Müller", "", "DE02120300000000202051");
  const auto& t = EingangsTextteile();
  const auto anzahl = [&] { return db::TextteilAbweichungen(e.db, t).size(); };
  EXPECT_EQ(anzahl(), 0u);
  const std::string A = std::to_string(a), B = std::to_string(b);
  const std::vector<std::pair<std::string, std::vector<std::string>>> fehler = {
      {"ein Teil fehlt", {"DELETE FROM `incoming_invoice_parts` WHERE `invoice_id` = " + A + " AND `pos` = 259"}},
      {"ein Teil in anderer Schreibung", {"UPDATE `incoming_invoice_parts` SET `part` = UPPER(`part`) WHERE "
                                          "`invoice_id` = " + B + " AND `pos` = 1"}},
      {"zwei Teile vertauscht",
       {"UPDATE `incoming_invoice_parts` SET `invoice_id` = 0 WHERE `invoice_id` = " + A + " AND `pos` = 1",
        "UPDATE `incoming_invoice_parts` SET `invoice_id` = " + A + " WHERE `invoice_id` = " + B + " AND `pos` = 1",
        "UPDATE `incoming_invoice_parts` SET `invoice_id` = " + B + " WHERE `invoice_id` = 0"}},
      {"ein Teil zu viel", {"INSERT INTO `incoming_invoice_parts` (`part`, `invoice_id`, `pos`) VALUES ('ZZZ', " + A +
                            ", 800)"}},
      {"Teile einer Rechnung, die es nicht gibt",
       {"INSERT INTO `incoming_invoice_parts` (`part`, `invoice_id`, `pos`) VALUES ('XYZ', 999999, 1)"}},
  };
  for (const auto& [was, sql] : fehler) {
    SCOPED_TRACE(was);
    for (const auto& s : sql) e.db.exec(s);
    EXPECT_GE(anzahl(), 1u);
    db::TextteileReparieren(e.db, t);
    EXPECT_EQ(anzahl(), 0u);
  }
  // The check names the invoice by its number, one that is gone by its id;
  // the search misses what its parts miss ("00012" begins at 5).
  e.db.exec("DELETE FROM `incoming_invoice_parts` WHERE `invoice_id` = ? AND `pos` = 5", {a});
  e.db.exec("INSERT INTO `incoming_invoice_parts` (`part`, `invoice_id`, `pos`) VALUES ('XYZ', 999999, 1)");
  std::set<std::string> genannt;
  for (const auto& x : db::TextteilAbweichungen(e.db, t)) genannt.insert(x.Text.value_or("weg") + " " + std::to_string(x.ID));
  EXPECT_EQ(genannt, (std::set<std::string>{"ER-100012 " + A, "weg 999999"}));
  EXPECT_EQ(*db::TextteilTreffer(e.db, t, "00012", 50), std::vector<int64_t>{});
  db::TextteileReparieren(e.db, t);
  EXPECT_EQ(*db::TextteilTreffer(e.db, t, "00012", 50), std::vector<int64_t>{a});
  // The update of an installation from before the parts: without table and
  // triggers it makes both and fills the parts of the invoices there are.
  for (const char* tr : {"ins", "upd", "del"}) e.db.exec(std::string("DROP TRIGGER `kh_eingangsteile_") + tr + "`");
  e.db.exec("DROP TABLE `incoming_invoice_parts`");
  const int64_t c = ein_teile::rechnung(e, "ER-000777", "Spät KG");
  schema::Migration skript;
  for (const auto& m : schema::Migrations().Scripts("mariadb"))
    if (m.File == "2027-01-30_eingangsteile_mariadb.sql") skript = m;
  ASSERT_FALSE(skript.SQL.empty());
  const auto schritte = schema::Schritte(skript);
  ASSERT_EQ(schritte.size(), 2u);
  for (const auto& s : schritte) {
    EXPECT_FALSE(schema::guardSatisfied(e.db, s));
    schema::runMigration(e.db, s);
  }
  for (const auto& s : schritte) EXPECT_TRUE(schema::guardSatisfied(e.db, s));
  EXPECT_EQ(anzahl(), 0u);
  EXPECT_EQ(*db::TextteilTreffer(e.db, t, "000777", 50), std::vector<int64_t>{c});
  EXPECT_EQ(*db::TextteilTreffer(e.db, t, "Spät", 50), std::vector<int64_t>{c});
  // Its triggers keep the texts written after, by a server started after the
  // update (a statement prepared before the triggers existed misses them).
  db::DB neu = f.open();
  neu.exec("UPDATE `incoming_invoices` SET `invoice_number` = 'ER-000888' WHERE `id` = ?", {c});
  EXPECT_EQ(*db::TextteilTreffer(e.db, t, "000777", 50), std::vector<int64_t>{});
  EXPECT_EQ(*db::TextteilTreffer(e.db, t, "000888", 50), std::vector<int64_t>{c});
  EXPECT_EQ(anzahl(), 0u);
}

namespace ein_teile {

// The search's statements under statistics that make the supplier invoices
// look as an installation years on has them (100,000 of them, seven million
// parts): each reads what it shows by index, a part inside a number, a
// supplier's name and a reference alike, on both engines.
void wieBei100000(Eingang& e, const std::function<db::DB()>& planerOeffnen) {
  e.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`source_format`, `reference`) SELECT ?, " + testutil::verkettetSQL(e.db, "'Lieferant '", "(s.i % 60)") + ", " +
                testutil::verkettetSQL(e.db, "'ER-'", "(100000 + s.i)") + ", '2026-03-10', 'manual', " +
                testutil::verkettetSQL(e.db, "'Bestellung '", "s.i") + " FROM " + testutil::zaehlerSQL(e.db, 3000),
            {e.betrieb});
  testutil::statistikHochrechnen(e.db, {{"incoming_invoices", 100000}, {"incoming_invoice_parts", 7000000}});
  // SQLite's connections read the statistics when they open.
  const db::DB planer = planerOeffnen();
  size_t geprueft = 0;
  for (const std::string q : {"00012", "ER-1000", "Lieferant 17", "Bestellung 29"}) {
    SCOPED_TRACE(q);
    std::vector<std::pair<std::string, db::Params>> gesehen;
    IncomingListFilter f;
    f.Betriebe = {e.betrieb};
    f.Suche = q;
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
      EXPECT_GT(e.repo.ListFiltered(f).Total, 0);
    }
    for (const auto& [sql, p] : gesehen) {
      if (!testutil::beginntMitWort(sql, {"SELECT", "WITH"})) continue;
      ++geprueft;
      EXPECT_EQ(testutil::LesenOhneIndex(planer, sql, p, {"incoming_invoices", "incoming_invoice_parts"}), "") << sql;
    }
  }
  EXPECT_GE(geprueft, 12u);
}

}  // namespace ein_teile

TEST(EingangsteilePlaene, WieBei100000SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_teile::wieBei100000(e, [&] { return db::OpenSQLiteScratch(f.dir.file("b.db")); });
}

TEST(EingangsteilePlaene, WieBei100000MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_teile::wieBei100000(e, [&] { return f.db; });
}
