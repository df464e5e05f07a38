/*
 * Checks the withdrawal places of delivery note lines, the value of delivery notes and the flat
 * discount after a change of customer. EntnahmeWelt builds the warehouses, bins and articles on a
 * fresh database and writes documents and lines straight into the tables; the tests then call the
 * repository and compare the stored rows or the error text. The saving cases are a shared function
 * that runs on SQLite and on MariaDB.
 */
#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/belege/belege.h"
#include "betriebe/lager/lager.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/rabatte.h"
#include "common/error.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// The order of the members matters: repo is built from the member db, which therefore has to be
// declared, and so initialised, before it.
struct EntnahmeWelt {
  db::DB db;
  DocumentRepository repo;
  int64_t betrieb = 0, lager = 0, platzA = 0, platzB = 0, anderesLager = 0, fremderPlatz = 0;
  NeuerArtikel ware, ohneLager;
  // Mutable because beleg() is const and still has to give each document a number of its own, such
  // as offer1 and then invoice2.
  mutable int nummer = 0;

  // Two warehouses, so that a bin can be real and still belong to the wrong one: fremderPlatz lies
  // in anderesLager. Stock keeping is switched off for ohneLager.
  explicit EntnahmeWelt(db::DB d) : db(std::move(d)), repo(NeuesDocumentRepository(db)) {
    betrieb = neuerBetrieb(db, "A GmbH");
    lager = neuesLager(db, "HL");
    platzA = neuerPlatz(db, lager, "A-01-03");
    platzB = neuerPlatz(db, lager, "B-02");
    anderesLager = neuesLager(db, "NL");
    fremderPlatz = neuerPlatz(db, anderesLager, "X-9");
    ware = neuerArtikel(db, "W-1");
    ohneLager = neuerArtikel(db, "S-1");
    db.exec("UPDATE `products` SET `track_stock` = 0 WHERE `id` = ?", {ohneLager.id});
  }
  // Sets the lock flag directly, without finalising, so a locked document needs no valid content.
  int64_t beleg(const std::string& typ, bool gesperrt = false) const {
    const int64_t id = neuerBeleg(db, betrieb, typ, typ + std::to_string(++nummer));
    db.exec("UPDATE `documents` SET `is_locked` = ? WHERE `id` = ?", {int64_t(gesperrt), id});
    return id;
  }
  // The net price is fixed at 10, so a quantity of 3 gives a line total of 30. A variant of 0 is
  // stored as NULL, a line without an article. The direct insert also puts lines on locked
  // documents.
  int64_t zeile(int64_t doc, int64_t variante, double menge, int64_t pos = 1) const {
    return db
        .exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
              "`line_net`, `tax_rate`, `variant_id`) VALUES (?, ?, 'Brett', ?, 10, ?, 19, ?)",
              {doc, pos, menge, menge * 10, variante > 0 ? db::Value(variante) : db::Value()})
        .lastInsertId;
  }
  // In order of insertion, so the tests can also check the order in which merged places are
  // stored. A NULL bin reads as 0.
  std::vector<std::tuple<int64_t, int64_t, double>> zeilen(int64_t item) const {
    std::vector<std::tuple<int64_t, int64_t, double>> out;
    for (const auto& r : db.query("SELECT `warehouse_id`, COALESCE(`bin_id`, 0), `quantity` FROM `document_item_stock` "
                                  "WHERE `document_item_id` = ? ORDER BY `id`",
                                  {item}))
      out.emplace_back(r.get<int64_t>(0), r.get<int64_t>(1), r.get<double>(2));
    return out;
  }
};

// Runs all cases against one line with a quantity of 5, then tries the lines and documents that
// must be refused.
void speichernPruefen(const db::DB& db) {
  EntnahmeWelt w(db);
  const int64_t ls = w.beleg("delivery_note");
  const int64_t pos = w.zeile(ls, w.ware.variante, 5);
  using Stellen = std::vector<EntnahmeEingabe>;
  using Zeilen = std::vector<std::tuple<int64_t, int64_t, double>>;
  struct Fall {
    std::string name;
    Stellen stellen;
    std::string fehler;  // empty: stored as erwartet
    Zeilen erwartet;
  };
  // In the second case the entries of 1 and 2 at platzB merge to 3 and stay ahead of the 2 without
  // a bin, 5 in all. An excess of 0.0001 is the smallest that survives the rounding to four
  // decimals.
  const std::vector<Fall> faelle = {
      {"merged", {{w.lager, w.platzA, 2}, {w.lager, w.platzA, 3}}, "", {{w.lager, w.platzA, 5}}},
      {"two places in first order",
       {{w.lager, w.platzB, 1}, {w.lager, 0, 2}, {w.lager, w.platzB, 2}},
       "",
       {{w.lager, w.platzB, 3}, {w.lager, 0, 2}}},
      {"rounded up", {{w.lager, 0, 4.99996}}, "", {{w.lager, 0, 5}}},
      {"zero entry without warehouse ignored", {{0, 0, 0}, {w.lager, 0, 5}}, "", {{w.lager, 0, 5}}},
      {"too little", {{w.lager, 0, 2}, {w.lager, w.platzA, 2}}, "die Entnahme (4) muss der Positionsmenge (5) entsprechen", {}},
      {"too much", {{w.lager, 0, 5.0001}}, "die Entnahme (5,0001) muss der Positionsmenge (5) entsprechen", {}},
      {"negative", {{w.lager, 0, -1}}, "die Entnahmemenge darf nicht negativ sein", {}},
      {"no warehouse", {{0, 0, 5}}, "bitte einen Lagerort wählen", {}},
      {"unknown warehouse", {{999999, 0, 5}}, "Lagerort nicht gefunden", {}},
      {"bin of another warehouse", {{w.lager, w.fremderPlatz, 5}}, "der gewählte Lagerplatz gehört nicht zum Lagerort", {}},
      {"empty list clears", {}, "", {}},
  };
  for (const auto& c : faelle) {
    // a known state before each case, so that a refusal shows it changed nothing
    w.repo.EntnahmeSpeichern(ls, pos, {{w.anderesLager, 0, 5}});
    const std::string err = fehlerVon([&] { w.repo.EntnahmeSpeichern(ls, pos, c.stellen); });
    EXPECT_EQ(err, c.fehler) << c.name;
    const Zeilen vorher{{w.anderesLager, 0, 5}};
    // The starting row lies in anderesLager, which no case uses, so it can only still be there if
    // the call changed nothing.
    EXPECT_EQ(w.zeilen(pos), c.fehler.empty() ? c.erwartet : vorher) << c.name;
  }

  // Lines and documents that take no withdrawal.
  const int64_t rechnung = w.beleg("invoice");
  const int64_t fertig = w.beleg("delivery_note", true);
  struct Verbot {
    int64_t doc, item;
    std::string fehler;
  };
  const std::string keine = "für diese Position lässt sich keine Lagerentnahme festlegen";
  // Each entry fails at a different test of entnahmePosition: product without stock keeping, no
  // variant, wrong type, locked, line of another document, unknown document.
  for (const auto& v : std::vector<Verbot>{{ls, w.zeile(ls, w.ohneLager.variante, 1, 2), keine},
                                           {ls, w.zeile(ls, 0, 1, 3), keine},
                                           {rechnung, w.zeile(rechnung, w.ware.variante, 5), keine},
                                           {fertig, w.zeile(fertig, w.ware.variante, 5), kNichtBearbeitbar},
                                           {ls, w.zeile(rechnung, w.ware.variante, 5, 2), "Position nicht gefunden"},
                                           {999999, pos, "Beleg nicht gefunden"}}) {
    EXPECT_EQ(fehlerVon([&] { w.repo.EntnahmeSpeichern(v.doc, v.item, {{w.lager, 0, 5}}); }), v.fehler);
    // For the last entry, which uses pos, this holds because the final case above cleared that
    // line. A case added at the end of the table that stores rows would break it.
    EXPECT_TRUE(w.zeilen(v.item).empty());
  }
  // The locked note is recognised by type, also when wrapped.
  try {
    // Even an empty list is refused, as the lock is tested before the list is looked at.
    w.repo.EntnahmeSpeichern(fertig, w.zeile(fertig, w.ware.variante, 1, 2), {});
    ADD_FAILURE() << "locked delivery note accepted";
  } catch (const std::exception&) {
    EXPECT_TRUE(errorIs<ErrBelegGesperrt>(std::current_exception()));
  }
}

// Covers the choice of the default place, pre-filling, following a changed quantity, the check
// before finalisation and the copy from an offer. The steps build on each other: p1 keeps its rows
// from one to the next.
void vorbelegenPruefen(const db::DB& db) {
  EntnahmeWelt w(db);
  const NeuerArtikel ohneZuordnung = neuerArtikel(db, "W-2");
  // all variants at bin B (default), the variant itself at bin A (not default): A wins
  LagerplatzRepository(db).ZuordnungenSpeichern(w.ware.id, {{0, w.lager, w.platzB, true}, {w.ware.variante, w.lager, w.platzA, false}});
  // an assignment in an inactive warehouse counts for nothing
  const int64_t still = neuesLager(db, "ZZ");
  db.exec("UPDATE `warehouses` SET `is_active` = 0 WHERE `id` = ?", {still});
  LagerplatzRepository(db).ZuordnungenSpeichern(ohneZuordnung.id, {{0, still, 0, true}});

  StockRepository lager(db);
  // An assertion rather than an expectation, since the next line dereferences the result.
  ASSERT_TRUE(lager.Standardstelle(w.ware.variante));
  EXPECT_EQ(lager.Standardstelle(w.ware.variante)->BinID, w.platzA);
  EXPECT_FALSE(lager.Standardstelle(ohneZuordnung.variante));

  const int64_t ls = w.beleg("delivery_note");
  const int64_t p1 = w.zeile(ls, w.ware.variante, 3);
  const int64_t p2 = w.zeile(ls, ohneZuordnung.variante, 2, 2);
  const int64_t p3 = w.zeile(ls, w.ware.variante, 0, 3);
  // The three lines take different ways through EntnahmeVorbelegen: p1 gets its 3 at platzA, p2
  // has no default place, and p3 has a quantity of 0.
  w.repo.EntnahmenVorbelegen(ls);
  using Zeilen = std::vector<std::tuple<int64_t, int64_t, double>>;
  EXPECT_EQ(w.zeilen(p1), (Zeilen{{w.lager, w.platzA, 3}}));
  EXPECT_TRUE(w.zeilen(p2).empty());
  EXPECT_TRUE(w.zeilen(p3).empty());

  // a single row follows the quantity; two rows stay, and finalising is then refused
  db.exec("UPDATE `document_items` SET `quantity` = 4 WHERE `id` = ?", {p1});
  w.repo.EntnahmeMengeNachziehen(ls, p1);
  EXPECT_EQ(w.zeilen(p1), (Zeilen{{w.lager, w.platzA, 4}}));
  // The split of 1 and 3 has to match the current quantity of 4 to be accepted; the mismatch comes
  // only from raising the line to 6 afterwards.
  w.repo.EntnahmeSpeichern(ls, p1, {{w.lager, w.platzA, 1}, {w.lager, 0, 3}});
  db.exec("UPDATE `document_items` SET `quantity` = 6 WHERE `id` = ?", {p1});
  w.repo.EntnahmeMengeNachziehen(ls, p1);
  w.repo.EntnahmeVorbelegen(ls, p1);  // has rows already: untouched
  EXPECT_EQ(w.zeilen(p1), (Zeilen{{w.lager, w.platzA, 1}, {w.lager, 0, 3}}));
  // Loaded through Get, because entnahmenPruefen looks at the withdrawals held in the document and
  // not at the table.
  const Document d = w.repo.Get(ls);
  ASSERT_EQ(d.Items.front().Lagerentnahme.size(), 2u);
  EXPECT_EQ(d.Items.front().Lagerentnahme[1].TextLang(), "Lager HL (ohne Platz)");
  EXPECT_EQ(fehlerVon([&] { entnahmenPruefen(d); }),
            "Position 1 (Brett): Die Lagerentnahme (4) entspricht nicht der Menge (6). Bitte die Entnahme anpassen");

  // A delivery note made from an offer comes with its withdrawals.
  const int64_t angebot = w.beleg("offer");
  w.zeile(angebot, w.ware.variante, 2);
  // An offer cannot hold withdrawals itself, so the row expected on the new note comes from the
  // default place, with the offer's quantity of 2.
  const int64_t aus = w.repo.CopyOfferToDeliveryNote(angebot, 0);
  EXPECT_EQ(w.zeilen(w.repo.Get(aus).Items.at(0).ID), (Zeilen{{w.lager, w.platzA, 2}}));
}

}  // namespace

TEST(Lagerentnahme, SpeichernSQLite) {
  Frisch f;
  speichernPruefen(f.db);
}

// Holds MariaDB to the same rounding, merging and error texts as SQLite.
TEST(Lagerentnahme, SpeichernMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  speichernPruefen(f.db);
}

TEST(Lagerentnahme, VorbelegenUndNachziehen) {
  Frisch f;
  vorbelegenPruefen(f.db);
}

// Values delivery notes line by line, then many at once.
TEST(Lieferscheinwert, ZeilenFaelle) {
  Frisch f;
  EntnahmeWelt w(f.db);
  const int64_t kunde = neuerKunde(f.db, "K-1", "Bau AG");
  // Differs from the line price of 10, so the result shows which price was used: 3 pieces give
  // 37.5 and not 30.
  CustomerPriceRepository(f.db).Save(kunde, w.ware.id, "", 12.5);
  struct Fall {
    std::string name;
    int64_t variante;
    double menge, zurueck;
    std::string typ;
    double wert;  // -1: no entry
  };
  // Returned pieces reduce the quantity, so 3 less 1 at 12.5 makes 25. No entry differs from a
  // value of 0: 0.00004 rounds to no quantity and gives none, while 0.0001 at 12.5 is 0.00125,
  // which is an entry of 0.
  for (const auto& c : std::vector<Fall>{{"customer price over line price", w.ware.variante, 3, 0, "", 37.5},
                                         {"one taken back", w.ware.variante, 3, 1, "", 25},
                                         {"all taken back", w.ware.variante, 3, 3, "", -1},
                                         {"line without variant at its own price", 0, 2, 0, "", 20},
                                         {"discount line", 0, 2, 0, "discount", -1},
                                         {"tiny quantity", 0, 0.00004, 0, "", -1},
                                         {"small quantity", w.ware.variante, 0.0001, 0, "", 0}}) {
    const int64_t ls = w.beleg("delivery_note");
    f.db.exec("UPDATE `documents` SET `customer_id` = ? WHERE `id` = ?", {kunde, ls});
    const int64_t z = w.zeile(ls, c.variante, c.menge);
    // Set only where a case names a type; the other lines keep the column's default.
    if (!c.typ.empty()) f.db.exec("UPDATE `document_items` SET `item_type` = ? WHERE `id` = ?", {c.typ, z});
    if (c.zurueck > 0)
      f.db.exec("INSERT INTO `document_item_returns` (`document_id`, `document_item_id`, `return_date`, `quantity`) "
                "VALUES (?, ?, '2026-04-05', ?)",
                {ls, z, c.zurueck});
    const auto werte = w.repo.LieferscheinWerte({ls});
    if (c.wert < 0) {
      EXPECT_TRUE(werte.empty()) << c.name;
    } else {
      ASSERT_EQ(werte.count(ls), 1u) << c.name;
      EXPECT_DOUBLE_EQ(werte.at(ls), c.wert) << c.name;
    }
  }
  // 1,200 notes go to the database in chunks and all get their value.
  std::vector<int64_t> ids;
  {
    // One transaction for all 2,400 inserts. It is committed and its scope left before the values
    // are read through the repository.
    auto tx = f.db.begin();
    for (int i = 0; i < 1200; ++i) {
      const int64_t id = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                 "`document_date`) VALUES (?, 'delivery_note', ?, '2026-03-01')",
                                 {w.betrieb, "M-" + std::to_string(i)})
                             .lastInsertId;
      // Prices run from 0 to 6, so notes next to each other differ in value. Every seventh is
      // worth 0 and still has to appear in the result.
      tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`) VALUES "
              "(?, 1, 'x', 1, ?)",
              {id, double(i % 7)});
      ids.push_back(id);
    }
    tx.commit();
  }
  const auto werte = w.repo.LieferscheinWerte(ids);
  // The full count shows that no chunk was lost. The last note, whose price is 1199 % 7 = 2, shows
  // that the final one is matched to the right id.
  EXPECT_EQ(werte.size(), 1200u);
  EXPECT_DOUBLE_EQ(werte.at(ids[1199]), 1199 % 7);
}

// Each case starts with customer alt and a given discount, changes the customer and reads back
// discount and totals.
TEST(PauschalNachKunde, NurOffeneRechnungenUndAngebote) {
  Frisch f;
  EntnahmeWelt w(f.db);
  const int64_t alt = neuerKunde(f.db, "K-1", "Alt AG"), neu = neuerKunde(f.db, "K-2", "Neu AG"),
                ohne = neuerKunde(f.db, "K-3", "Ohne AG");
  // The old customer has 5 percent, the new one 3, and ohne has none.
  CustomerDiscountRepository(f.db).SetPauschal(alt, 5);
  CustomerDiscountRepository(f.db).SetPauschal(neu, 3);
  struct Fall {
    std::string typ;
    bool gesperrt;
    int64_t nach;
    std::string rabattTyp;
    double wert;
    std::string erwartetTyp;
    double erwartet;
  };
  // A discount of 5 percent equals the old customer's and is replaced by 3, or cleared for ohne.
  // An offer without a discount takes on the new one. The absolute 20 is not the old customer's
  // flat discount and stays, as do locked documents and other types.
  for (const auto& c : std::vector<Fall>{{"invoice", false, neu, "percent", 5, "percent", 3},
                                         {"invoice", false, ohne, "percent", 5, "", 0},
                                         {"offer", false, neu, "", 0, "percent", 3},
                                         {"invoice", false, neu, "absolute", 20, "absolute", 20},
                                         {"invoice", true, neu, "percent", 5, "percent", 5},
                                         {"delivery_note", false, neu, "percent", 5, "percent", 5},
                                         {"credit_note", false, neu, "percent", 5, "percent", 5}}) {
    const int64_t id = w.beleg(c.typ, c.gesperrt);
    testutil::ohneKorrekturschutz(f.db, [&] {
      f.db.exec("UPDATE `documents` SET `customer_id` = ?, `global_discount_type` = ?, `global_discount_value` = ? "
                "WHERE `id` = ?",
                {alt, c.rabattTyp.empty() ? db::Value() : db::Value(c.rabattTyp), c.wert, id});
    });
    // Inserted directly, so the document's totals do not know this line until PauschalNachKunde
    // recomputes them. That makes a discount_total of 0.3 proof of the recalculation.
    w.zeile(id, 0, 1);
    // Both customers are passed in; the customer_id stored in the document stays at alt
    // throughout.
    w.repo.PauschalNachKunde(id, alt, c.nach);
    auto r = f.db.queryRow("SELECT COALESCE(`global_discount_type`, ''), `global_discount_value`, `discount_total` FROM "
                           "`documents` WHERE `id` = ?",
                           {id});
    EXPECT_EQ(r.get<std::string>(0), c.erwartetTyp) << c.typ;
    EXPECT_DOUBLE_EQ(r.get<double>(1), c.erwartet) << c.typ;
    // a changed discount recomputes the totals: 3 % of 10
    if (c.erwartet == 3)
      EXPECT_DOUBLE_EQ(r.get<double>(2), 0.3) << c.typ;
  }
}
