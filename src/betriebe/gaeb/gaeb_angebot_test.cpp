/*
 * Checks how an offer draft is made from a bill: which positions it takes, what its header and
 * lines contain, how both are linked to the bill, and that a refused or failed attempt leaves no
 * document behind. The main sequence, angebotFaelle, runs on SQLite and on MariaDB, the other
 * tests on SQLite alone. Each test builds its GaebWelt on a fresh database, goes through the
 * repository and then reads the tables with plain SQL. Inside angebotFaelle the steps build on
 * each other: the bill starts without a customer, gets one, and then names the latest offer, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include "betriebe/gaeb/gaeb_lv_testbasis.h"

namespace kh::betriebe {
namespace {

using namespace gaebtest;
using testbasis::fehlerVon;

std::vector<std::string> angebotsZeilen(const GaebWelt& w, int64_t id) {
  std::vector<std::string> out;
  for (const auto& r : w.db.query("SELECT `name` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`",
                                  {id}))
    out.push_back(r.get<std::string>(0));
  return out;
}

void angebotFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  const Betrieb b = w.betriebSatz();
  const int64_t lv = beispielImport(w, 0);
  // Reads the bill again on each call, so a customer stored by Zuordnen in between is seen. The
  // defaults stand for "not given": customer 0 falls back to the bill's own and rate 0 to 19
  // percent.
  auto angebot = [&](const std::vector<std::string>& ozs, bool bedarf, bool alt, int64_t kunde = 0, double satz = 0) {
    std::vector<int64_t> ids;
    for (const std::string& oz : ozs) ids.push_back(w.itemID(lv, oz));
    return w.g.AngebotAusLV(w.repo, b, w.g.Get(lv), ids, bedarf, alt, kunde, satz, 1);
  };
  // The customer is checked before the positions are picked, so this message comes first whatever
  // the selection is.
  EXPECT_EQ(fehlerVon([&] { angebot({}, false, false); }),
            "bitte dem Leistungsverzeichnis zuerst einen Kunden (Auftraggeber) zuordnen");
  EXPECT_EQ(w.zeilen("documents"), 0);
  w.g.Zuordnen(lv, "LV", w.kunde, 0, "");

  // An empty selection leaves the choice to the two flags; a named position ignores them, which is
  // why 01.0030 is taken in the last row with both off although the first row leaves it out.
  // 01.0020 is refused even when named and with both flags on.
  struct Fall {
    std::vector<std::string> auswahl;
    bool bedarf, alt;
    std::vector<std::string> zeilen;  // empty: refused
  } faelle[] = {
      {{}, false, false, {"01.0010 Position 0010"}},
      {{}, true, true, {"01.0010 Position 0010", "01.0030 Position 0030", "01.0040 Position 0040"}},
      {{"01.0020"}, true, true, {}},
      {{"01.0030"}, false, false, {"01.0030 Position 0030"}},
  };
  for (const Fall& f : faelle) {
    if (f.zeilen.empty()) {
      const int64_t vorher = w.zeilen("documents");
      EXPECT_EQ(fehlerVon([&] { angebot(f.auswahl, f.bedarf, f.alt); }),
                "keine Positionen zum Übernehmen ausgewählt (deaktivierte Positionen „nicht anbieten“ werden nicht "
                "übernommen)");
      EXPECT_EQ(w.zeilen("documents"), vorher);
      continue;
    }
    EXPECT_EQ(angebotsZeilen(w, angebot(f.auswahl, f.bedarf, f.alt)), f.zeilen);
  }

  // The three-line offer: links, header, unit codes and VAT.
  const int64_t id = angebot({}, true, true, 0, 0);
  auto kopf = w.db.queryRow("SELECT `document_type`, `status`, `gaeb_lv_id`, `reference`, `contract_number`, "
                            "`customer_id` FROM `documents` WHERE `id` = ?",
                            {id});
  EXPECT_EQ(kopf.get<std::string>(0), "offer");
  EXPECT_EQ(kopf.get<std::string>(1), "draft");
  EXPECT_EQ(kopf.get<int64_t>(2), lv);
  // The reference joins the award number and the project label with a middle dot.
  EXPECT_EQ(kopf.get<std::string>(3), "V-2026-7 · Kita Sonnenschein");
  EXPECT_EQ(kopf.get<std::string>(4), "K-1");
  EXPECT_EQ(kopf.get<int64_t>(5), w.kunde);
  // Line positions count from 1, so the third line belongs to the third position taken, 01.0040.
  auto dritte = w.db.queryRow("SELECT `gaeb_item_id`, `gaeb_oz`, `tax_rate`, `unit_code`, `quantity`, "
                              "`unit_price_net` FROM `document_items` WHERE `document_id` = ? AND `position` = 3",
                              {id});
  EXPECT_EQ(dritte.get<int64_t>(0), w.itemID(lv, "01.0040"));
  EXPECT_EQ(dritte.get<std::string>(1), "01.0040");
  EXPECT_DOUBLE_EQ(dritte.get<double>(2), 19);
  EXPECT_EQ(dritte.get<std::string>(3), "MTK");
  EXPECT_DOUBLE_EQ(dritte.get<double>(4), 7);
  EXPECT_DOUBLE_EQ(dritte.get<double>(5), 10);
  EXPECT_EQ(w.g.Get(lv).OfferID.value_or(0), id);

  // A bill with a customer keeps it when the offer goes to another.
  const int64_t anderer = testbasis::neuerKunde(w.db, "K2", "Anderer");
  const int64_t fuerAnderen = angebot({"01.0010"}, false, false, anderer);
  EXPECT_EQ(w.db.queryRow("SELECT `customer_id` FROM `documents` WHERE `id` = ?", {fuerAnderen}).get<int64_t>(0),
            anderer);
  EXPECT_EQ(w.g.Get(lv).CustomerID.value_or(0), w.kunde);

  // A blocked customer: the document layer's refusal, nothing written.
  w.db.exec("UPDATE `customers` SET `is_blocked` = 1 WHERE `id` = ?", {anderer});
  const int64_t vorher = w.zeilen("documents");
  EXPECT_EQ(fehlerVon([&] { angebot({}, false, false, anderer); }), "der zugeordnete Kunde ist gesperrt");
  EXPECT_EQ(w.zeilen("documents"), vorher);
  // The bill still names the offer made just before, because its offer_id is written in the same
  // transaction that creates a new one.
  EXPECT_EQ(w.g.Get(lv).OfferID.value_or(0), fuerAnderen);
}

TEST(GaebAngebot, SQLite) {
  testbasis::Frisch f;
  angebotFaelle(f.db);
}

TEST(GaebAngebot, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  angebotFaelle(f.db);
}

TEST(GaebAngebot, KurzbeschreibungUndName) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  gaeb::Dokument d;
  gaeb::Knoten leer = lvKnoten("position", "0010", "01.0010", 0, 5, 0);
  leer.Kurztext = " ";
  leer.MengeOffen = true;
  // One case each for the text of a bidder's entry: the question's own colon is dropped before ":
  // " is added, a missing question becomes "Angabe", and a blank answer leaves the entry out.
  leer.Bieter = {{"60", "", "X", "Fabrikat:"}, {"61", "", "Y", ""}, {"62", "", " ", "Farbe"}};
  // The quantity is open here too, but with 4 given the unit price note must not appear; it needs
  // an open quantity of 0.
  gaeb::Knoten vier = lvKnoten("position", "0020", "01.0020", 4, 5, 0);
  vier.MengeOffen = true;
  d.Knoten = {leer, vier};
  const int64_t lv = w.g.Importieren(w.betrieb, &d, "LV", "", "", w.kunde, 0, 0);
  const int64_t id = w.g.AngebotAusLV(w.repo, w.betriebSatz(), w.g.Get(lv), {}, false, false, 0, 7, 1);
  auto rows = w.db.query("SELECT `name`, `short_description`, `tax_rate` FROM `document_items` WHERE `document_id` = ? "
                         "ORDER BY `position`",
                         {id});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<std::string>(0), "01.0010 Position");
  EXPECT_EQ(rows[0].get<std::string>(1),
            "Menge nach Aufwand · Einheitspreis je m2 · Fabrikat: X · Angabe: Y");
  EXPECT_EQ(rows[1].get<std::string>(1), "Menge nach Aufwand");
  EXPECT_DOUBLE_EQ(rows[0].get<double>(2), 7);
}

// A line that cannot be linked leaves no offer: the offer, its links and
// the bill's update are one transaction.
TEST(GaebAngebot, VerknuepfungsfehlerLaesstKeinAngebot) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  const int64_t lv = beispielImport(w, w.kunde);
  // The trigger lets the first line be linked and aborts at the second, so the failure comes when
  // the document, its lines and one link are already written and have to be rolled back.
  w.db.exec("CREATE TRIGGER `t_gaeb_link` BEFORE UPDATE OF `gaeb_item_id` ON `document_items` WHEN NEW.`position` = 2 "
            "BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  EXPECT_NE(fehlerVon([&] { w.g.AngebotAusLV(w.repo, w.betriebSatz(), w.g.Get(lv), {}, true, true, 0, 19, 1); }), "");
  EXPECT_EQ(w.zeilen("documents"), 0);
  EXPECT_EQ(w.zeilen("document_items"), 0);
  EXPECT_FALSE(w.g.Get(lv).OfferID);
}

// Deleting a bill unlinks the offers made from it; they keep the ordinal
// numbers of their lines.
TEST(GaebAngebot, LoeschenLaesstDasAngebot) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  const int64_t lv = beispielImport(w, w.kunde);
  const int64_t id = w.g.AngebotAusLV(w.repo, w.betriebSatz(), w.g.Get(lv), {}, false, false, 0, 19, 1);
  w.g.Loeschen(lv);
  EXPECT_EQ(w.zeilen("gaeb_lvs"), 0);
  EXPECT_EQ(w.zeilen("gaeb_lv_items"), 0);
  // The inner join also proves that the offer's line is still there. With both IDs gone, the
  // ordinal number is what a later GAEB output can still match the line by.
  auto r = w.db.queryRow("SELECT d.`gaeb_lv_id`, i.`gaeb_item_id`, i.`gaeb_oz` FROM `documents` d JOIN "
                         "`document_items` i ON i.`document_id` = d.`id` WHERE d.`id` = ?",
                         {id});
  EXPECT_TRUE(r.at(0).isNull());
  EXPECT_TRUE(r.at(1).isNull());
  EXPECT_EQ(r.get<std::string>(2), "01.0010");
}

}  // namespace
}  // namespace kh::betriebe
