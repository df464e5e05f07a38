/*
 * Runs the document tools against a real database per test: copying and merging lines,
 * delivery-note references, splitting invoices, and project entries with their stock. Most tests
 * open a fresh database and build a WzWelt on it, which holds the business, customers, article and
 * repository, then create documents through the repository and force states such as locked or
 * cancelled with direct SQL. They call the tool under test and read the stored rows back, so the
 * effect on lines, totals and links is checked as well as the return value. Refusals are compared
 * by their exact text, mostly followed by a check that the data stayed as it was. The heavier
 * merge and split cases also run on MariaDB.
 */
#include "betriebe/belege/belegwerkzeuge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/lager/lager.h"
#include "finance/kontenrahmen.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Turns the outcome of a call into a text that table cases can compare: the exception's message,
// or an empty string when nothing was thrown. An expected error of "" therefore means that the
// call must succeed.
std::string wzFehler(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// With the defaults the line is free text at 19 %: variant 0 and source 0 stand for no article and
// no delivery note.
DocumentItemInput wzZeile(const std::string& name, double menge, double preis, double satz = 19,
                          int64_t variante = 0, int64_t quelle = 0, const std::string& kurz = "") {
  DocumentItemInput p;
  p.Name = name;
  p.Quantity = menge;
  p.UnitPriceNet = preis;
  p.TaxRate = satz;
  p.VariantID = variante;
  p.SourceDocumentID = quelle;
  p.ShortDescription = kurz;
  p.UnitCode = "C62";
  return p;
}

// A business with SKR03 accounts and open fiscal years, two customers and an
// article with one variant.
struct WzWelt {
  db::DB db;
  // Row ids filled by the constructor; variante belongs to the product SCHR, and kunde is the
  // customer beleg() falls back to.
  int64_t betrieb = 0, kunde = 0, kunde2 = 0, variante = 0;
  DocumentRepository repo;

  // The order matters: the chart of accounts has to be imported before konto can look up ids, and
  // the business must exist before its row is updated.
  explicit WzWelt(db::DB d) : db(std::move(d)) {
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    // Existing years are cleared first, so exactly the three calendar years 2024 to 2026 exist.
    // The document dates used below fall into 2024 and 2026.
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : {2024, 2025, 2026})
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
    betrieb = neuerBetrieb(db, "Werk GmbH");
    // The business row stores ids of account rows, not account numbers, so each number is resolved
    // here.
    auto konto = [&](const char* nr) {
      return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
    };
    db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `invoice_digits` = 5, `main_db_receivable_account_id` = "
            "?, `main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {konto("1400"), konto("8400"), konto("1776"), betrieb});
    kunde = neuerKunde(db, "K1", "Erste GmbH");
    // This customer has no company, just a first and last name, which lets the split test check
    // that the note names a person as "Eva Zweit".
    kunde2 = neuerKunde(db, "K2", "", "Eva", "Zweit");
    const int64_t produkt =
        db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `tax_rate`) VALUES ('SCHR', 'Schraube', 12.5, 19)")
            .lastInsertId;
    variante = db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'SCHR-7')", {produkt})
                   .lastInsertId;
    repo = NeuesDocumentRepository(db);
  }
  // Creates a draft through the repository, so numbering and totals come from the code in use. A
  // customer of 0 selects the first one; the date lies inside fiscal year 2026.
  int64_t beleg(std::vector<DocumentItemInput> items, const std::string& typ = "invoice", int64_t k = 0) const {
    DocumentInput in;
    in.CustomerID = k ? k : kunde;
    in.DocumentDate = "2026-03-10";
    in.TaxRate = 19;
    in.Items = std::move(items);
    return repo.createTyped(betrieb, typ, in);
  }
  // A finalised delivery note with number and date.
  int64_t lieferschein(const std::string& nummer, const std::string& datum) const {
    // The note is created as a draft and then locked by SQL instead of being finalised. No
    // stock-out gets booked that way, which is why Lagerabgang can insert its own movements and
    // expect exact sums.
    const int64_t id = beleg({wzZeile("Schraube", 1, 0, 19, variante)}, "delivery_note");
    db.exec("UPDATE `documents` SET `document_number` = ?, `document_date` = ?, `is_locked` = 1, `status` = 'sent' "
            "WHERE `id` = ?",
            {nummer, datum, id});
    return id;
  }
  // The tests read these columns by index: 0 id, 1 position, 2 name, 3 quantity, 4 rate, 5
  // category, 6 line net, 7 source document, 8 short description, 9 unit price. A new column
  // belongs at the end, or the indices below shift.
  std::vector<db::Row> zeilen(int64_t id) const {
    return db.query("SELECT `id`, `position`, `name`, `quantity`, `tax_rate`, `tax_category`, `line_net`, "
                    "`source_document_id`, `short_description`, `unit_price_net` FROM `document_items` WHERE "
                    "`document_id` = ? ORDER BY `position`, `id`",
                    {id});
  }
  // Reads the stored total instead of adding up lines, so a tool that forgets the recalculation is
  // noticed.
  double brutto(int64_t id) const {
    return db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {id}).get<double>(0);
  }
};

// --- copying and merging lines ---------------------------------------------------------

TEST(PositionenKopieren, DuplizierenUndUebernehmen) {
  Frisch f;
  WzWelt w(f.db);
  const int64_t re = w.beleg({wzZeile("Eins", 1, 10), wzZeile("Zwei", 2, 20), wzZeile("Drei", 3, 30)});
  const auto alt = w.zeilen(re);
  // duplicating line 2 puts the copy right after it
  const auto neu = PositionenKopieren(w.repo, re, re, {alt[1].get<int64_t>(0)}, alt[1].get<int64_t>(0));
  ASSERT_EQ(neu.size(), 1u);
  // Position and name are joined into one string, so a single comparison covers both the order and
  // the renumbering: "Drei" has to move from 3 to 4.
  std::vector<std::string> namen;
  for (const auto& z : w.zeilen(re)) namen.push_back(std::to_string(z.get<int64_t>(1)) + z.get<std::string>(2));
  EXPECT_EQ(namen, (std::vector<std::string>{"1Eins", "2Zwei", "3Zwei", "4Drei"}));
  // The copy counts in full: nets of 10, 40, 40 and 90 give 180, and 180 × 1.19 = 214.20.
  EXPECT_NEAR(w.brutto(re), (10 + 40 + 40 + 90) * 1.19, 0.005);

  // taking over all lines of an offer: the scheme decides whether the rates travel
  const int64_t angebot = w.beleg({wzZeile("Buch", 1, 10, 7)}, "offer");
  struct Fall {
    std::string schemaZiel;
    double satz;
    std::string kat;
  };
  // The scheme is written to the offer, which is the source of the copy; the target is a new
  // invoice in each round. From a standard offer the 7 % travels along, from a reverse-charge
  // offer the line arrives with 19 % and category S.
  for (const auto& fall : std::vector<Fall>{{"standard", 7, "S"}, {"reverse_charge", 19, "S"}}) {
    const int64_t ziel = w.beleg({wzZeile("Vorhanden", 1, 1)});
    w.db.exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ?", {fall.schemaZiel, angebot});
    const auto ids = PositionenKopieren(w.repo, ziel, angebot, {}, 0);
    ASSERT_EQ(ids.size(), 1u);
    auto z = w.db.queryRow("SELECT `tax_rate`, `tax_category`, `position` FROM `document_items` WHERE `id` = ?",
                           {ids[0]});
    EXPECT_DOUBLE_EQ(z.get<double>(0), fall.satz) << fall.schemaZiel;
    EXPECT_EQ(z.get<std::string>(1), fall.kat);
    // With anchor 0 the copy lands behind "Vorhanden", which holds position 1.
    EXPECT_EQ(z.get<int64_t>(2), 2);
  }
}

TEST(PositionenKopieren, Verweigerungen) {
  Frisch f;
  WzWelt w(f.db);
  const int64_t quelle = w.beleg({wzZeile("Eins", 1, 10)});
  const int64_t ziel = w.beleg({wzZeile("Ziel", 1, 5)});
  // This invoice uses the same customer as the others, so the business is the one difference the
  // refusal can rest on.
  const int64_t fremd = w.repo.createTyped(neuerBetrieb(w.db, "Anderer"), "invoice", [&] {
    DocumentInput in;
    in.CustomerID = w.kunde;
    in.DocumentDate = "2026-03-10";
    in.Items = {wzZeile("Fremd", 1, 1)};
    return in;
  }());
  const int64_t fertig = w.beleg({wzZeile("Fertig", 1, 5)});
  w.db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open' WHERE `id` = ?", {fertig});
  struct Fall {
    int64_t ziel, quelle;
    std::vector<int64_t> ids;
    std::string fehler;
  };
  // One case per refusal: a locked target, a source of another business, and a chosen id that is
  // no line of the source. Both ids and anchor are otherwise harmless, so no other check gets in
  // the way.
  for (const auto& fall : std::vector<Fall>{{fertig, quelle, {}, kNichtBearbeitbar},
                                            {ziel, fremd, {}, kAndererBetrieb},
                                            {ziel, quelle, {999999}, kKeinePositionGewaehlt}}) {
    EXPECT_EQ(wzFehler([&] { PositionenKopieren(w.repo, fall.ziel, fall.quelle, fall.ids, 0); }), fall.fehler);
    // Each target started with one line, so a size of 1 shows that the refused call left nothing
    // behind.
    EXPECT_EQ(w.zeilen(fall.ziel).size(), 1u);
  }
}

TEST(PositionenZusammenfassen, SchluesselVergleich) {
  zusammenfassPosition a;
  a.variantID = 7;
  a.name = "Schraube";
  a.unit = "C62";
  a.price = 12.5;
  a.rate = 19;
  a.taxCategory = "S";
  // The variant id takes the place of the article number, the price enters with four decimals and
  // the rate with two. Short texts are not part of the key, which is why "rot" and "blau" can
  // merge in the test further down.
  EXPECT_EQ(zusammenfassSchluessel(a), "v7|Schraube|C62|12.5000|0.0000|19.00|S");
  struct Fall {
    double preis;
    std::string name;
    bool gleich;
  };
  // Prices are compared as rounded text: 12.50004 becomes 12.5000 and matches, while 12.5001 stays
  // different. A different name alone also separates two lines.
  for (const auto& fall : std::vector<Fall>{{12.50004, "Schraube", true}, {12.5001, "Schraube", false},
                                            {12.5, "Mutter", false}}) {
    auto b = a;
    b.price = fall.preis;
    b.name = fall.name;
    EXPECT_EQ(zusammenfassSchluessel(a) == zusammenfassSchluessel(b), fall.gleich) << fall.preis << fall.name;
  }
  // without a variant the article number counts, in any case and with blanks around it
  zusammenfassPosition c = a, d = a;
  c.variantID.reset();
  d.variantID.reset();
  c.sku = "ab-1";
  d.sku = " AB-1 ";
  EXPECT_EQ(zusammenfassSchluessel(c), zusammenfassSchluessel(d));
}

TEST(PositionenZusammenfassen, LieferscheineABA) {
  Frisch f;
  WzWelt w(f.db);
  const int64_t a = w.lieferschein("LS-A", "2026-03-01"), b = w.lieferschein("LS-B", "2026-03-02");
  const int64_t re = w.beleg({wzZeile("Schraube", 2, 12.5, 19, w.variante, a, "rot"),
                              wzZeile("Schraube", 3, 12.50004, 19, w.variante, b, "rot"),
                              wzZeile("Frei", 1, 4), wzZeile("Schraube", 5, 12.5, 19, w.variante, a, "blau"),
                              wzZeile("Schraube", 1, 12.5001, 19, w.variante, a)});
  // The count is of lines that disappear, not of lines that take part: three equal lines become
  // one, so 2.
  EXPECT_EQ(ZusammenfassbareArtikel(w.repo, re), 2);
  EXPECT_EQ(GleicheArtikelZusammenfassen(w.repo, re), 2);
  const auto z = w.zeilen(re);
  ASSERT_EQ(z.size(), 3u);
  // Quantities add up as 2 + 3 + 5 = 10, and the net is 10 × 12.5 = 125 at the price of the first
  // line.
  EXPECT_DOUBLE_EQ(z[0].get<double>(3), 10);
  EXPECT_DOUBLE_EQ(z[0].get<double>(6), 125);
  // Two notes feed the merged line, so its single source column is null and the origins move to
  // document_items_sources.
  EXPECT_TRUE(z[0].at(7).isNull());
  // Equal short texts appear once, different ones are joined in line order, and the note numbers
  // follow at the end.
  EXPECT_EQ(z[0].get<std::string>(8), "rot · blau · aus Lieferscheinen LS-A, LS-B");
  EXPECT_EQ(z[2].get<int64_t>(1), 3);  // renumbered
  // The source rows keep the quantity per note: A supplied 2 + 5 = 7 through two lines and gets
  // one row, B supplied 3.
  auto q = w.db.query("SELECT `source_document_id`, `quantity` FROM `document_items_sources` WHERE "
                      "`document_item_id` = ? ORDER BY `id`",
                      {z[0].get<int64_t>(0)});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].get<int64_t>(0), a);
  EXPECT_DOUBLE_EQ(q[0].get<double>(1), 7);
  EXPECT_EQ(q[1].get<int64_t>(0), b);
  EXPECT_DOUBLE_EQ(q[1].get<double>(1), 3);
  // The net of 141.5001 times 119 is 16838.5119, rounded to 16839 cents, so the expected gross is
  // 168.39.
  EXPECT_NEAR(w.brutto(re), std::round((125 + 4 + 12.5001) * 119) / 100, 0.005);
  // a second merge finds nothing further, and the lines stay as they are
  EXPECT_EQ(wzFehler([&] { GleicheArtikelZusammenfassen(w.repo, re); }), kNichtsZusammenzufassen);
  EXPECT_EQ(w.zeilen(re).size(), 3u);
  // the merged line still counts both notes for the invoice
  const auto ls = LieferscheineZurRechnung(w.repo, re);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[1].Nummer, "LS-B");
}

TEST(PositionenZusammenfassen, Verweigerungen) {
  Frisch f;
  WzWelt w(f.db);
  // Two identical article lines that would merge in an open invoice draft, so each refusal below
  // comes from the state of the document or its links.
  const auto zwei = [&] {
    return std::vector<DocumentItemInput>{wzZeile("Schraube", 1, 12.5, 19, w.variante),
                                          wzZeile("Schraube", 1, 12.5, 19, w.variante)};
  };
  const int64_t gesperrt = w.beleg(zwei());
  w.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {gesperrt});
  const int64_t angebot = w.beleg(zwei(), "offer");
  const int64_t projekt = w.beleg(zwei());
  // Linking one of the two lines to a project entry is enough to leave nothing to merge; otherwise
  // the entry would lose the line that bills it.
  w.db.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`, `document_item_id`) VALUES (1, ?, "
            "?)",
            {projekt, w.zeilen(projekt)[1].get<int64_t>(0)});
  for (const auto& [id, fehler] : std::vector<std::pair<int64_t, std::string>>{
           {gesperrt, kNichtBearbeitbar}, {angebot, kNurRechnungsentwurf}, {projekt, kNichtsZusammenzufassen}}) {
    EXPECT_EQ(wzFehler([&] { GleicheArtikelZusammenfassen(w.repo, id); }), fehler);
    EXPECT_EQ(w.zeilen(id).size(), 2u);
  }
}

// The same merge on MariaDB, reduced to two lines from two notes.
TEST(PositionenZusammenfassen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  WzWelt w(m.db);
  const int64_t a = w.lieferschein("LS-A", "2026-03-01"), b = w.lieferschein("LS-B", "2026-03-02");
  const int64_t re = w.beleg({wzZeile("Schraube", 2, 12.5, 19, w.variante, a),
                              wzZeile("Schraube", 3, 12.5, 19, w.variante, b)});
  EXPECT_EQ(GleicheArtikelZusammenfassen(w.repo, re), 1);
  const auto z = w.zeilen(re);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_DOUBLE_EQ(z[0].get<double>(3), 5);
  // Neither line has a short text, so the note reference stands alone without a leading separator.
  EXPECT_EQ(z[0].get<std::string>(8), "aus Lieferscheinen LS-A, LS-B");
  // 5 × 12.5 = 62.50 net; the VAT of 11.875 rounds up to 11.88, which gives 74.38.
  EXPECT_NEAR(w.brutto(re), 74.38, 0.005);
}

// --- delivery-note references and origin texts -------------------------------------------

TEST(Lieferscheinverweise, RechnungAusZweiLieferscheinen) {
  Frisch f;
  WzWelt w(f.db);
  // LS-1 is created first but carries the later date, so the expected text below proves ordering
  // by date rather than by id or number.
  const int64_t ls1 = w.lieferschein("LS-1", "2024-03-04"), ls2 = w.lieferschein("LS-2", "2024-03-01");
  const int64_t re = w.beleg({wzZeile("A", 1, 10, 19, 0, ls1), wzZeile("B", 1, 10, 19, 0, ls2)});
  // LS-2 is now both the parent of the invoice and the source of a line. It must still be listed
  // once, hence the expected size of 2.
  w.db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {ls2, re});
  const Document d = w.repo.Get(re);
  ASSERT_EQ(d.Lieferscheine.size(), 2u);
  EXPECT_EQ(LieferscheinVermerk(d.Lieferscheine), "Lieferscheine: LS-2 vom 01.03.2024, LS-1 vom 04.03.2024");
  const auto herkunft = PositionsHerkunft(&d);
  EXPECT_EQ(herkunft.at(d.Items[0].ID), "Aus Lieferschein LS-1 vom 04.03.2024");
  EXPECT_EQ(HerkunftDerPosition(d, d.Items[1].ID), "Aus Lieferschein LS-2 vom 01.03.2024");
  // An empty text yields the origin alone, a text that already names a delivery note is kept as it
  // is, and any other text gets the origin on a line above it.
  EXPECT_EQ(HerkunftVorText(herkunft.at(d.Items[0].ID), ""), "Aus Lieferschein LS-1 vom 04.03.2024");
  EXPECT_EQ(HerkunftVorText("Aus Lieferschein X", "Aus Lieferschein LS-9"), "Aus Lieferschein LS-9");
  EXPECT_EQ(HerkunftVorText("Aus Lieferschein X", "Text"), "Aus Lieferschein X\nText");

  // one note alone needs no text per line; a line typed in by hand beside it does
  Document eins = d;
  // The document still lists two notes, but its one remaining line comes from LS-1, so there is
  // nothing to tell apart.
  eins.Items.pop_back();
  EXPECT_TRUE(PositionsHerkunft(&eins).empty());
  // The added line has no source. One entry results, for the line from LS-1; the line without a
  // note gets no text.
  eins.Items.push_back(DocumentItem{});
  EXPECT_EQ(PositionsHerkunft(&eins).size(), 1u);

  // the note lists its invoices, but not a provisional one
  EXPECT_EQ(RechnungenZumLieferschein(w.repo, ls2).size(), 1u);
  w.db.exec("UPDATE `documents` SET `is_provisional` = 1 WHERE `id` = ?", {re});
  EXPECT_TRUE(RechnungenZumLieferschein(w.repo, ls2).empty());

  // One reference takes the singular. Below, a missing date drops the "vom" part, and "2024-3-5"
  // is too short to be rearranged and is printed unchanged.
  EXPECT_EQ(LieferscheinVermerk({{1, "LS-7", "2024-03-05"}}), "Lieferschein: LS-7 vom 05.03.2024");
  EXPECT_EQ(LieferscheinVermerk({{1, "LS-7", ""}, {2, "LS-8", "2024-3-5"}}), "Lieferscheine: LS-7, LS-8 vom 2024-3-5");
}

TEST(Lieferscheinverweise, Lagerabgang) {
  Frisch f;
  WzWelt w(f.db);
  const int64_t ls = w.lieferschein("LS-1", "2026-03-01");
  const int64_t lager = w.db.exec("INSERT INTO `warehouses` (`code`, `name`, `is_active`) VALUES ('H', 'Haupt', 1)").lastInsertId;
  // Stock-outs are negative. The expected 3 is 5 sold less 2 returned; the movement of type "in"
  // must not count, or the result would turn negative.
  for (auto [typ, menge] : std::vector<std::pair<std::string, double>>{{"sale", -5}, {"return", 2}, {"in", 9}})
    w.db.exec("INSERT INTO `stock_movements` (`variant_id`, `warehouse_id`, `movement_type`, `quantity`, "
              "`reference_type`, `reference_id`) VALUES (?, ?, ?, ?, 'delivery_note', ?)",
              {w.variante, lager, typ, menge, ls});
  // a delivery note not yet locked has no stock-out of its own: what it
  // lists is what its finalisation will take out
  const int64_t entwurf = w.beleg({wzZeile("Schraube", 1, 0, 19, w.variante)}, "delivery_note");
  // This movement is a decoy: the draft lists a quantity of 1, so an answer of 5 would mean that
  // movements were read for an unlocked note.
  w.db.exec("INSERT INTO `stock_movements` (`variant_id`, `warehouse_id`, `movement_type`, `quantity`, "
            "`reference_type`, `reference_id`) VALUES (?, ?, 'sale', -5, 'delivery_note', ?)",
            {w.variante, lager, entwurf});
  db::Tx tx = w.db.begin();
  auto m = lieferscheinAbgang(tx, ls);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->at(w.variante), 3);
  auto e = lieferscheinAbgang(tx, entwurf);
  ASSERT_TRUE(e);
  EXPECT_DOUBLE_EQ(e->at(w.variante), 1);
  tx.rollback();
}

// --- splitting an invoice ----------------------------------------------------------------

TEST(RechnungAufteilen, Verteilen) {
  struct Fall {
    std::vector<double> prozente;
    double betrag;
    int stellen;
    std::vector<double> erwartet;
  };
  // The last share takes the remainder so that no fraction is lost: 33.3333 % of 10 at two places
  // gives 3.33 twice, and 10 − 6.66 = 3.34. The vectors are compared exactly, so the results have
  // to be rounded to the very doubles of these literals.
  for (const auto& fall : std::vector<Fall>{{{65, 35}, 3, 4, {1.95, 1.05}},
                                            {{33.3333, 33.3333, 33.3334}, 1, 4, {0.3333, 0.3333, 0.3334}},
                                            {{33.3333, 33.3333, 33.3334}, 10, 2, {3.33, 3.33, 3.34}},
                                            {{50, 50}, 0.05, 4, {0.025, 0.025}}})
    EXPECT_EQ(AnteileVerteilen(fall.prozente, fall.betrag, fall.stellen), fall.erwartet) << fall.betrag;
  // Trailing zeros are dropped, and the language decides between decimal comma and point.
  EXPECT_EQ(anteilText("de", 65), "65 %");
  EXPECT_EQ(anteilText("de", 33.3333), "33,3333 %");
  EXPECT_EQ(anteilText("en", 33.3333), "33.3333 %");
}

TEST(RechnungAufteilen, AnteilePruefen) {
  struct Fall {
    std::vector<AufteilungsAnteil> anteile;
    std::string fehler;
  };
  std::vector<AufteilungsAnteil> elf;
  // 100 / 11 has more than four decimals, so these shares break two rules. The expected text shows
  // that the number of shares is tested before their precision.
  for (int i = 1; i <= 11; ++i) elf.push_back({i, 100.0 / 11});
  // The invoice belongs to customer 1. Several rows fix the order of the checks: 100 and 0 add up
  // to 100 and still fail on the range, and 60 with 40.00001 is reported for its decimals, not for
  // its sum. The last row is the valid split.
  for (const auto& fall : std::vector<Fall>{
           {{{1, 100}}, "Bitte mindestens einen weiteren Kunden mit seinem Anteil angeben."},
           {elf, "Höchstens 10 Teilrechnungen sind möglich."},
           {{{2, 50}, {1, 50}}, "Der erste Anteil gehört zum Kunden dieser Rechnung."},
           {{{1, 50}, {0, 50}}, "Bitte für jeden Anteil einen Kunden wählen."},
           {{{1, 50}, {1, 50}}, "Jeder Kunde darf nur einmal vorkommen."},
           {{{1, 100}, {2, 0}}, "Jeder Anteil muss größer als 0 % und kleiner als 100 % sein."},
           {{{1, 60}, {2, 40.00001}}, "Anteile bitte mit höchstens vier Nachkommastellen angeben."},
           {{{1, 60}, {2, 39.9}}, "Die Anteile ergeben 99,9 % statt 100 %."},
           {{{1, 65}, {2, 35}}, ""}})
    EXPECT_EQ(wzFehler([&] { AnteileVorpruefen(fall.anteile, 1); }), fall.fehler);
}

// The whole life of a split group: divide, check notes and schemes, finalise one member, cancel
// another. It takes the database as a parameter so that SQLite and MariaDB run the same steps.
void aufteilenDreifach(const db::DB& db) {
  WzWelt w(db);
  const int64_t k3 = neuerKunde(w.db, "K3", "Bau AG");
  // A § 13b customer is an entrepreneur known by his VAT id.
  w.db.exec("UPDATE `customers` SET `reverse_charge_13b` = 1, `vat_id` = 'DE811569869' WHERE `id` = ?", {k3});
  // The customer's language selects the language of the note on that customer's invoice, checked
  // below by "Split invoice: ".
  w.db.exec("UPDATE `customers` SET `language` = 'en' WHERE `id` = ?", {w.kunde2});
  const int64_t re = w.beleg({wzZeile("Montage", 1, 300), wzZeile("Material", 3, 10.01, 7)});
  // Setting the discount by SQL does not recalculate the totals, so the gross read next is still
  // the one without discount: 357.00 + 32.13 = 389.13.
  w.db.exec("UPDATE `documents` SET `global_discount_type` = 'absolute', `global_discount_value` = 10, "
            "`payment_method` = 'direct_debit', `additional_text` = 'Danke.' WHERE `id` = ?",
            {re});
  const double vorher = w.brutto(re);
  const auto ids =
      RechnungAufteilen(w.repo, re, {{w.kunde, 33.3333}, {w.kunde2, 33.3333}, {k3, 33.3334}}, "", 0).IDs;
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], re);
  double mengeMaterial = 0, rabatt = 0;
  std::vector<double> mengenMontage;
  for (int64_t id : ids) {
    for (const auto& z : w.zeilen(id)) {
      if (z.get<std::string>(2) == "Material") mengeMaterial += z.get<double>(3);
      else mengenMontage.push_back(z.get<double>(3));
    }
    rabatt += w.db.queryRow("SELECT `global_discount_value` FROM `documents` WHERE `id` = ?", {id}).get<double>(0);
  }
  // A quantity of 1 is divided at four decimals, and the last member takes 1 − 0.6666 = 0.3334.
  EXPECT_EQ(mengenMontage, (std::vector<double>{0.3333, 0.3333, 0.3334}));
  EXPECT_NEAR(mengeMaterial, 3, 1e-9);
  // An absolute discount is divided among the members too, in cents: 3.33, 3.33 and 3.34. Copying
  // it whole to each invoice would grant 30 instead of 10.
  EXPECT_NEAR(rabatt, 10, 1e-9);
  EXPECT_NEAR(w.db.queryRow("SELECT `global_discount_value` FROM `documents` WHERE `id` = ?", {ids[2]}).get<double>(0),
              3.34, 1e-9);
  // The two taxed members keep their VAT; the member of the § 13b customer
  // is reverse charge and carries none, so the gross totals add up to the
  // source's less the discount and less the VAT that member no longer owes.
  double summe = 0;
  for (int64_t id : ids) summe += w.brutto(id);
  const double ohneSteuer =
      w.db.queryRow("SELECT `tax_total` FROM `documents` WHERE `id` = ?", {ids[2]}).get<double>(0);
  EXPECT_NEAR(ohneSteuer, 0, 1e-9);
  // The bound is 389.13 − 10 − 1 = 378.13. The extra 1 keeps it clear of rounding cents, so it
  // holds because of the VAT missing on the third member.
  EXPECT_LT(summe, vorher - 10 - 1);
  // Columns by index: 0 tax scheme, 1 payment method, 2 additional text, 3 split group.
  auto kopf = [&](int64_t id) {
    return w.db.queryRow("SELECT `tax_scheme`, COALESCE(`payment_method`, ''), `additional_text`, `split_group_id` FROM "
                         "`documents` WHERE `id` = ?",
                         {id});
  };
  // The source keeps its direct debit, while the invoice of another customer starts with bank
  // transfer.
  EXPECT_EQ(kopf(ids[0]).get<std::string>(1), "direct_debit");
  EXPECT_EQ(kopf(ids[1]).get<std::string>(1), "bank_transfer");
  EXPECT_EQ(kopf(ids[0]).get<std::string>(0), "standard");
  EXPECT_EQ(kopf(ids[1]).get<std::string>(0), "standard");
  EXPECT_EQ(kopf(ids[2]).get<std::string>(0), "reverse_charge");
  // The group is identified by the id of the source invoice.
  EXPECT_EQ(kopf(ids[2]).get<int64_t>(3), re);
  const std::string hinweis = kopf(ids[0]).get<std::string>(2);
  EXPECT_EQ(hinweis.rfind("Aufgeteilte Rechnung: Die Leistung wird anteilig an mehrere Rechnungsempfänger "
                          "abgerechnet. Diese Rechnung umfasst 33,3333 % der Gesamtleistung. Zugehörige "
                          "Teilrechnungen: Rechnung E-",
                          0),
            0u)
      << hinweis;
  EXPECT_NE(hinweis.find(" an Eva Zweit (33,3333 %); Rechnung E-"), std::string::npos) << hinweis;
  // The note goes in front of the text that was already there, separated by a blank line. The
  // suffix is 8 characters long, and the size test keeps the subtraction from wrapping around.
  EXPECT_TRUE(hinweis.size() > 8 && hinweis.substr(hinweis.size() - 8) == "\n\nDanke.") << hinweis;
  EXPECT_EQ(kopf(ids[1]).get<std::string>(2).rfind("Split invoice: ", 0), 0u);

  // the group is checked and finalised together; final numbers reach the siblings' notes
  Document d = w.repo.Get(ids[0]);
  ASSERT_EQ(d.Teilrechnungen.size(), 3u);
  EXPECT_TRUE(TeilrechnungenVollstaendig(d));
  // Asked through the second member, the list still comes back complete and with the source first.
  EXPECT_EQ(TeilrechnungenZumFinalisieren(w.repo, ids[1]), ids);
  for (int64_t id : ids) FinalisierenVorpruefen(w.repo, id);
  // Taken before Finalize replaces it, because the sibling's note must afterwards contain the
  // final number and no longer this one.
  const std::string entwurf = d.DocumentNumber;
  w.repo.Finalize(ids[0], 1);
  const std::string endgueltig = w.repo.Get(ids[0]).DocumentNumber;
  EXPECT_NE(kopf(ids[1]).get<std::string>(2).find(endgueltig), std::string::npos);
  EXPECT_EQ(kopf(ids[1]).get<std::string>(2).find(entwurf), std::string::npos);
  // Once locked, the member stands for itself and no longer brings its siblings along.
  EXPECT_EQ(TeilrechnungenZumFinalisieren(w.repo, ids[0]), std::vector<int64_t>{ids[0]});
  const auto verweise = teilrechnungsVerweise(w.repo.Get(ids[1]));
  // Of the two siblings one has a final number, so one reference is expected. Its description is
  // in English, like the invoice that carries it.
  ASSERT_EQ(verweise.size(), 1u);
  EXPECT_EQ(verweise[0].ID, endgueltig);
  EXPECT_EQ(verweise[0].Beschreibung, "Partial invoice (33.3333 %) of the same split service");

  // a cancelled member leaves the group short of 100 %
  w.db.exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ?", {ids[2]});
  d = w.repo.Get(ids[1]);
  const auto pruef = w.repo.BelegPruefen(&d, "2026-03-10");
  bool gefunden = false;
  // The two members left hold 2 × 33.3333 = 66.6666 %. The finding must have the level "warnung";
  // the right text at another level fails the test.
  for (const auto& p : pruef.Punkte)
    if (p.Text == "Aufgeteilte Rechnung: Die Anteile ergeben 66,6666 % statt 100 %") gefunden = p.Stufe == "warnung";
  EXPECT_TRUE(gefunden);
}

TEST(RechnungAufteilen, DreiKundenSQLite) {
  Frisch f;
  aufteilenDreifach(f.db);
}

TEST(RechnungAufteilen, DreiKundenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  aufteilenDreifach(m.db);
}

TEST(RechnungAufteilen, FalscheEingabenAendernNichts) {
  Frisch f;
  WzWelt w(f.db);
  const int64_t gesperrt = neuerKunde(w.db, "K9", "Gesperrt GmbH");
  w.db.exec("UPDATE `customers` SET `is_blocked` = 1 WHERE `id` = ?", {gesperrt});
  const int64_t re = w.beleg({wzZeile("Montage", 3, 100)});
  const int64_t fertig = w.beleg({wzZeile("Montage", 3, 100)});
  w.db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open' WHERE `id` = ?", {fertig});
  // A function rather than a value, so that each case counts the documents anew.
  const auto anzahl = [&] { return w.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0); };
  const auto vorher = anzahl();
  struct Fall {
    int64_t id;
    std::vector<AufteilungsAnteil> anteile;
    std::string fehler;
  };
  // The first three cases fail on a customer or on the sum, the last on the state of the invoice.
  // Each is refused before a new invoice remains in the database.
  for (const auto& fall : std::vector<Fall>{
           {re, {{w.kunde, 65}, {gesperrt, 35}}, "Ein gewählter Kunde ist gesperrt."},
           {re, {{w.kunde, 65}, {999999, 35}}, "Kunde 999999 nicht gefunden."},
           {re, {{w.kunde, 65}, {w.kunde2, 30}}, "Die Anteile ergeben 95 % statt 100 %."},
           {fertig, {{w.kunde, 65}, {w.kunde2, 35}}, "Nur ein Rechnungsentwurf lässt sich aufteilen."}}) {
    EXPECT_EQ(wzFehler([&] { RechnungAufteilen(w.repo, fall.id, fall.anteile, "menge", 0); }), fall.fehler);
    EXPECT_EQ(anzahl(), vorher);
    // Both invoices began with a quantity of 3, so a half-applied division would show here.
    EXPECT_DOUBLE_EQ(w.zeilen(fall.id)[0].get<double>(3), 3);
  }
  // by price: the quantities stay, the unit prices are divided
  const auto ids = RechnungAufteilen(w.repo, re, {{w.kunde, 65}, {w.kunde2, 35}}, "preis", 0).IDs;
  // The unit price of 100 is divided into 65 and 35, while the second invoice keeps the full
  // quantity of 3.
  EXPECT_DOUBLE_EQ(w.zeilen(ids[0])[0].get<double>(9), 65);
  EXPECT_DOUBLE_EQ(w.zeilen(ids[1])[0].get<double>(9), 35);
  EXPECT_DOUBLE_EQ(w.zeilen(ids[1])[0].get<double>(3), 3);
  // The source now belongs to a group, and a second split would divide its share again, so it is
  // refused.
  EXPECT_EQ(wzFehler([&] { RechnungAufteilen(w.repo, re, {{w.kunde, 65}, {w.kunde2, 35}}, "preis", 0); }),
            "Die Rechnung ist bereits aufgeteilt.");
}

// --- project entries ---------------------------------------------------------------------

TEST(ProjektPositionen, FreigebenUndAbrechnen) {
  Frisch f;
  WzWelt w(f.db);
  const int64_t projekt =
      w.db.exec("INSERT INTO `erp_projects` (`betrieb_id`, `project_number`, `name`) VALUES (?, 'P-1', 'Bau')",
                {w.betrieb})
          .lastInsertId;
  const int64_t angebot = w.beleg({wzZeile("Leistung", 1, 100)}, "offer");
  w.db.exec("UPDATE `documents` SET `status` = 'billed' WHERE `id` = ?", {angebot});
  // Adds a project entry; an entry taken from an offer names it as its source, the others pass
  // null.
  auto eintrag = [&](const std::string& typ, const db::Value& quelle) {
    return w.db
        .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `source_offer_id`, `entry_date`, "
              "`title`) VALUES (?, ?, ?, '2026-03-01', 'Eintrag')",
              {projekt, typ, quelle})
        .lastInsertId;
  };
  const int64_t e1 = eintrag("offer", angebot), e2 = eintrag("time", db::Null{});
  const int64_t re = w.beleg({wzZeile("Leistung", 1, 100), wzZeile("Zuschlag", 1, 10), wzZeile("Stunde", 1, 50)});
  {
    db::Tx tx = w.db.begin();
    // Reserves the offer's entry for the invoice and links it to each of its lines, hence the
    // count of 3. The transaction is committed within the block, before the following statements
    // on the database.
    quellPositionenReservierenTx(tx, re, angebot, "offer");
    tx.commit();
  }
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `project_invoice_items` WHERE `project_entry_id` = ?", {e1})
                .get<int64_t>(0),
            3);
  // Reserves e2 by hand; its link to the third line is inserted separately below.
  w.db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {re, e2});
  const auto z = w.zeilen(re);
  // the third line no longer links e1; deleting the first releases nothing, the second releases it
  w.db.exec("DELETE FROM `project_invoice_items` WHERE `document_item_id` = ?", {z[2].get<int64_t>(0)});
  w.db.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`, `document_item_id`) VALUES (?, ?, "
            "?)",
            {e2, re, z[2].get<int64_t>(0)});
  // Column 0 is the document that holds the entry, 0 when it is free; column 1 tells whether it is
  // finally billed.
  auto stand = [&](int64_t e) {
    return w.db.queryRow("SELECT COALESCE(`billed_document_id`, 0), `billed` FROM `erp_project_entries` WHERE `id` = ?",
                         {e});
  };
  auto status = [&] {
    return w.db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {angebot}).get<std::string>(0);
  };
  // The second line still links e1, so the entry stays reserved and the offer stays billed.
  // Deleting that last link frees the entry and sets the offer back to open.
  w.repo.DeleteItem(re, z[0].get<int64_t>(0));
  EXPECT_EQ(stand(e1).get<int64_t>(0), re);
  EXPECT_EQ(status(), "billed");
  w.repo.DeleteItem(re, z[1].get<int64_t>(0));
  EXPECT_EQ(stand(e1).get<int64_t>(0), 0);
  EXPECT_EQ(status(), "open");
  // The line of 50 is left: 50 × 1.19 = 59.50.
  EXPECT_NEAR(w.brutto(re), 59.5, 0.005);

  // finalising: an entry reserved without a link of its own opens again, the linked one is billed
  const int64_t e3 = eintrag("expense", db::Null{});
  w.db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {re, e3});
  EXPECT_EQ(EintraegeAbrechnenFuerBeleg(w.db, re), std::vector<int64_t>{e3});
  EXPECT_EQ(stand(e2).get<int64_t>(1), 1);
  EXPECT_EQ(stand(e3).get<int64_t>(0), 0);
  // cancelling releases the billed entries in one go
  EXPECT_EQ(projektPositionenNachStorno(w.db, re), std::vector<int64_t>{e2});
  EXPECT_EQ(stand(e2).get<int64_t>(1), 0);
  // The links go with the release, so the entries can be billed by another invoice without a stale
  // reference.
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `project_invoice_items` WHERE `document_id` = ?", {re}).get<int64_t>(0),
            0);
}

TEST(ProjektPositionen, MaterialAbgleich) {
  Frisch f;
  WzWelt w(f.db);
  w.db.exec("UPDATE `products` SET `track_stock` = 1");
  const int64_t lager = w.db.exec("INSERT INTO `warehouses` (`code`, `name`, `is_active`) VALUES ('H', 'Haupt', 1)").lastInsertId;
  const int64_t projekt =
      w.db.exec("INSERT INTO `erp_projects` (`betrieb_id`, `project_number`, `name`) VALUES (?, 'P-2', 'Bau')",
                {w.betrieb})
          .lastInsertId;
  const int64_t e = w.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `variant_id`, "
                              "`quantity`, `entry_date`, `title`) VALUES (?, 'material', ?, 4, '2026-03-01', 'Rohr')",
                              {projekt, w.variante})
                        .lastInsertId;
  StockRepository lagerRepo(w.db);
  // Sums the entry's bookings over its stock positions, negative for goods taken out, and checks
  // on the way that they all hit the one warehouse. The transaction just reads and is rolled back.
  auto netto = [&] {
    double s = 0;
    db::Tx tx = w.db.begin();
    for (const auto& st : projektLagerStaende(tx, e)) {
      EXPECT_EQ(st.warehouseID, lager);
      s += st.menge;
    }
    tx.rollback();
    return s;
  };
  // Called twice on purpose: the tool books the difference to the wanted state, so the second run
  // adds nothing and the sum is −4, not −8. Passing false afterwards returns the material and
  // brings the sum to 0.
  for (int i = 0; i < 2; ++i) ProjektMaterialAbgleichen(w.db, &lagerRepo, e, 1, true);
  EXPECT_DOUBLE_EQ(netto(), -4);
  ProjektMaterialAbgleichen(w.db, &lagerRepo, e, 1, false);
  EXPECT_DOUBLE_EQ(netto(), 0);
}

}  // namespace
