/*
 * Stores documents and bills of quantities in a fresh database, turns them into GAEB trees and
 * files, and compares the outcome with fixed expectations. Document lines go in through plain SQL,
 * so a test controls each link, quantity and net sum itself. They are then read back through the
 * repository and handed to BelegAusgabe for a tree and its hints, or to BelegDatei for a finished
 * file. LVAusgabe and LVDatei do the same for a bill without a document. The two large case
 * functions take a database handle, so the same steps run on SQLite and MariaDB; the later steps
 * in them build on bills stored by earlier ones.
 */
#include <gtest/gtest.h>

#include "betriebe/gaeb/gaeb_lv_testbasis.h"
#include "betriebe/kunden/kunden.h"
#include "gaeb/gaeb_testbasis.h"
#include "gaeb/lesen.h"

namespace kh::betriebe {
namespace {

using namespace gaebtest;
using testbasis::fehlerVon;

// One document line as a test writes it. The tables below fill it by position, so the field order
// matters. An item of 0 and an empty oz are stored as NULL, meaning no link. The net sum is taken
// as given and never computed from quantity, price and discount.
struct zeileIn {
  int64_t item = 0;
  std::string oz, name, einheit = "C62";
  double menge = 1, preis = 0, rabatt = 0, netto = 0;
  std::string typ = "normal";
};

// Writes a document and its lines directly, without the checks or totals of the repository. The
// number is the type plus the count of stored documents plus one, taken before the insert: the
// first invoice in an empty table is "invoice-1", a credit note after it "credit_note-2".
// Expectations on titles depend on that order. A bill or project id of 0 becomes NULL.
int64_t belegMit(const GaebWelt& w, const std::string& typ, int64_t lv, const std::vector<zeileIn>& zeilen,
                 int64_t projekt = 0) {
  const int64_t id =
      w.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`customer_id`, `gaeb_lv_id`, `project_id`, `contract_number`) VALUES (?, ?, ?, '2026-12-01', ?, ?, "
                "?, 'V-99')",
                {w.betrieb, typ, typ + "-" + std::to_string(w.zeilen("documents") + 1), w.kunde,
                 lv ? db::Value(lv) : db::Value(db::Null{}), projekt ? db::Value(projekt) : db::Value(db::Null{})})
          .lastInsertId;
  // Positions count from 1 in the order of the list; later queries pick a line by that number.
  int pos = 0;
  for (const zeileIn& z : zeilen)
    w.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `unit_code`, `quantity`, "
              "`unit_price_net`, `discount_pct`, `line_net`, `gaeb_item_id`, `gaeb_oz`, `item_type`) VALUES (?, ?, ?, "
              "?, ?, ?, ?, ?, ?, ?, ?)",
              {id, ++pos, z.name, z.einheit, z.menge, z.preis, z.rabatt, z.netto,
               z.item ? db::Value(z.item) : db::Value(db::Null{}),
               z.oz.empty() ? db::Value(db::Null{}) : db::Value(z.oz), z.typ});
  return id;
}

// The padded company name and the blank billing address are deliberate input: the output is
// expected to trim the one and to pass over the other in favour of Email.
Customer ausgabeKunde() {
  Customer c;
  c.CompanyName = " Kunde KG ";
  c.FirstName = "Eva";
  c.LastName = "Muster";
  c.Street = "Weg";
  c.HouseNumber = "5";
  c.ZipCode = "10115";
  c.City = "Berlin";
  c.AddrCountry = "DE";
  c.Email = "info@kunde.de";
  c.BillingEmail = " ";
  c.VatID = "DE123";
  return c;
}

// Flattens a tree in preorder, each parent ahead of its children, as "Art:OZ". One comparison of
// the result thus covers kind, number and order of the nodes, but not the nesting itself.
std::vector<std::string> ozListe(const std::vector<gaeb::Knoten>& liste) {
  std::vector<std::string> out;
  for (const gaeb::Knoten& k : liste) {
    out.push_back(k.Art + ":" + k.OZ);
    for (const std::string& s : ozListe(k.Kinder)) out.push_back(s);
  }
  return out;
}

// Searches depth first and returns the first node of kind "position" with that number; a section
// or markup with the same number is passed over. The pointer leads into the given tree, so the
// document must outlive it and its node lists must not change meanwhile. Returns nullptr when
// nothing matches.
const gaeb::Knoten* knotenMitOZ(const std::vector<gaeb::Knoten>& liste, const std::string& oz) {
  for (const gaeb::Knoten& k : liste) {
    if (k.OZ == oz && k.Art == "position") return &k;
    if (const gaeb::Knoten* c = knotenMitOZ(k.Kinder, oz)) return c;
  }
  return nullptr;
}

// Section 01 with 01.0010 (10 × 10), an open 01.0020 (5 × 20) and a markup,
// section 02 with 02.0010; outline Lot 1, BoQLevel 2, Item 4.
int64_t ausgabeLV(const GaebWelt& w) {
  gaeb::Dokument d;
  // The outline has two section levels while the tree below uses one. Sections added by the output
  // follow the outline, which is why they get two number parts, as in 9.99.0010.
  d.Gliederung = {{"Lot", "", 1, true}, {"BoQLevel", "", 2, true}, {"Item", "", 4, true}};
  gaeb::Knoten a = lvKnoten("bereich", "01", "01");
  a.Kinder.push_back(lvKnoten("position", "0010", "01.0010", 10, 10, 100));
  a.Kinder.push_back(lvKnoten("position", "0020", "01.0020", 5, 20, 100));
  // back() is the position 01.0020 just added, so this line has to stay ahead of the next
  // push_back.
  a.Kinder.back().MengeOffen = true;
  a.Kinder.push_back(lvKnoten("zuschlag", "0090", "01.0090"));
  gaeb::Knoten b = lvKnoten("bereich", "02", "02");
  b.Kinder.push_back(lvKnoten("position", "0010", "02.0010", 1, 1, 1));
  d.Knoten = {a, b};
  return w.g.Importieren(w.betrieb, &d, "Ausgabe", "", "", w.kunde, 0, 0);
}

// The cases share one database and one bill. The documents x89, x84, r89 and r84 are kept until
// the end, where they are written to files. The return type must stay void because the ASSERT
// macros return from this function; they don't stop the calling test by themselves.
void ausgabeFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  const Betrieb b = w.betriebSatz();
  const Customer kunde = ausgabeKunde();
  const int64_t lv = ausgabeLV(w);
  auto item = [&](const std::string& oz) { return w.itemID(lv, oz); };

  // An offer from the bill, converted to an invoice that bills 01.0010 only.
  const int64_t angebot = w.g.AngebotAusLV(w.repo, b, w.g.Get(lv), {}, false, false, 0, 19, 1);
  const int64_t rechnung = w.repo.ConvertOfferToInvoice(angebot, w.betrieb, "RE", 5, 1);
  EXPECT_EQ(w.g.BelegPositionen(rechnung).first, lv);  // the conversion keeps the links
  // Leaves the invoice with its line for 01.0010, so the UPDATE that follows, which filters by
  // document alone, changes just that line to 4 × 10 = 40.
  w.db.exec("DELETE FROM `document_items` WHERE `document_id` = ? AND `gaeb_item_id` <> ?", {rechnung, item("01.0010")});
  w.db.exec("UPDATE `document_items` SET `quantity` = 4, `line_net` = 40 WHERE `document_id` = ?", {rechnung});
  // Phase 89 carries what was billed: section 02 and the open 01.0020 drop out, and quantity and
  // total come from the invoice line, not from the bill's 10 and 100.
  auto [x89, h89] = w.g.BelegAusgabe(w.repo.Get(rechnung), &b, &kunde, "89");
  EXPECT_EQ(ozListe(x89.Knoten), (std::vector<std::string>{"bereich:01", "position:01.0010"}));
  EXPECT_DOUBLE_EQ(x89.Knoten[0].Kinder[0].Menge, 4);
  EXPECT_DOUBLE_EQ(x89.Knoten[0].Kinder[0].GP, 40);
  EXPECT_TRUE(h89.empty());
  EXPECT_EQ(x89.Phase, "89");
  EXPECT_EQ(x89.Bieter.Name1, "Laden GmbH");
  EXPECT_EQ(x89.Auftraggeber.Name1, "Kunde KG");  // the bill had no owner address
  // The same invoice as phase 84 keeps the whole bill. The unbilled 01.0020 shows the bill's own
  // figures, 5 × 20 = 100.
  auto [x84, h84] = w.g.BelegAusgabe(w.repo.Get(rechnung), &b, &kunde, "84");
  const gaeb::Knoten* zwanzig = knotenMitOZ(x84.Knoten, "01.0020");
  ASSERT_TRUE(zwanzig);
  EXPECT_DOUBLE_EQ(zwanzig->Menge, 5);
  EXPECT_DOUBLE_EQ(zwanzig->GP, 100);
  // Two sections, three positions and the markup.
  EXPECT_EQ(ozListe(x84.Knoten).size(), 6u);

  // Sums of lines per position, discounts, ordinal numbers in names,
  // unlinked lines and the open quantity.
  const int64_t beleg =
      belegMit(w, "invoice", lv,
               {{item("01.0010"), "01.0010", "01.0010 A", "MTK", 3, 10, 0, 30},
                {item("01.0010"), "01.0010", "01.0010 B", "MTK", 2, 12, 0, 20},
                {0, "", "01.0020 Nachtrag", "MTK", 12, 100, 5, 1140},
                {0, "", "Extra", "C62", 1, 7, 0, 7},
                {0, "", "Rabatt", "C62", 1, -5, 0, -5, "discount"}});
  auto [r89, hinweis89] = w.g.BelegAusgabe(w.repo.Get(beleg), &b, &kunde, "89");
  const gaeb::Knoten* zehn = knotenMitOZ(r89.Knoten, "01.0010");
  ASSERT_TRUE(zehn);
  // Two lines point to this position: quantities add up to 3 + 2 = 5 and net sums to 30 + 20 = 50.
  // The unit price is the second line's 12, not the mean of 50 / 5 = 10, so the total must not be
  // recomputed from price and quantity.
  EXPECT_DOUBLE_EQ(zehn->Menge, 5);
  EXPECT_DOUBLE_EQ(zehn->GP, 50);
  EXPECT_DOUBLE_EQ(zehn->EP, 12);
  const gaeb::Knoten* nachtrag = knotenMitOZ(r89.Knoten, "01.0020");
  ASSERT_TRUE(nachtrag);
  // This line has no link and is matched by the number at the start of its name. The price is net
  // of the discount: 100 less 5 % is 95, and 12 × 95 gives the line's 1140.
  EXPECT_DOUBLE_EQ(nachtrag->EP, 95);
  EXPECT_DOUBLE_EQ(nachtrag->Menge, 12);
  // The billed quantity settles a position that is open in the bill. In the bid built from the
  // same document further down it stays open.
  EXPECT_FALSE(nachtrag->MengeOffen);
  // The line without a position goes into a section of its own, one
  // category per section level numbered with 9s (Lot 1, BoQLevel 2).
  const gaeb::Knoten* extra = knotenMitOZ(r89.Knoten, "9.99.0010");
  ASSERT_TRUE(extra) << ::testing::PrintToString(ozListe(r89.Knoten));
  EXPECT_EQ(extra->Kurztext, "Extra");
  // Section 01 and the added one; 02 has no billed line. The discount line becomes no position and
  // is not counted in the hint, which speaks of 1 position, "Extra".
  EXPECT_EQ(r89.Knoten.size(), 2u);
  EXPECT_EQ(r89.Knoten[1].Kurztext, "Zusätzliche Leistungen");
  EXPECT_EQ(hinweis89, (std::vector<std::string>{"1 Position(en) ohne Bezug zum Leistungsverzeichnis stehen im Bereich "
                                                 "„Zusätzliche Leistungen“"}));
  EXPECT_EQ(r89.Vertragsnr, "V-99");
  auto [r84, hinweis84] = w.g.BelegAusgabe(w.repo.Get(beleg), &b, &kunde, "84");
  EXPECT_FALSE(knotenMitOZ(r84.Knoten, "02.0020"));
  EXPECT_TRUE(knotenMitOZ(r84.Knoten, "01.0020")->MengeOffen);
  // A bid has no added section, so the same line is left out here and reported with a different
  // hint.
  EXPECT_EQ(hinweis84, (std::vector<std::string>{"1 Position(en) ohne Bezug zum Leistungsverzeichnis sind nicht in "
                                                 "der Angebotsabgabe enthalten (Nachträge gehören in ein Nebenangebot)"}));
  // An invoice line made from a measured project entry reaches its
  // position through the measurement: its quantity at the position's own
  // ordinal number, no line without a position.
  const int64_t aufmassRechnung =
      belegMit(w, "invoice", lv, {{item("01.0010"), "01.0010", "01.0010 A", "MTK", 1, 10, 0, 10},
                                  {0, "", "Aufmaß Wand", "MTK", 6, 10, 0, 60}});
  // The link table needs the id of the stored line, which belegMit doesn't return, so it is looked
  // up by its position.
  const int64_t zeile = w.db.queryRow("SELECT `id` FROM `document_items` WHERE `document_id` = ? AND `position` = 2",
                                      {aufmassRechnung})
                            .get<int64_t>(0);
  // The value 77 joins the two rows: the invoice line leads to entry 77 through
  // project_invoice_items, and entry 77 leads to 01.0020 through project_measurements. Without
  // either row the line would have no position, as its name holds no ordinal number.
  w.db.exec("INSERT INTO `project_measurements` (`project_id`, `title`, `project_entry_id`, `gaeb_item_id`) VALUES "
            "(1, 'Wand', 77, ?)",
            {item("01.0020")});
  w.db.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`, `document_item_id`) VALUES (77, ?, ?)",
            {aufmassRechnung, zeile});
  auto [a89, ahinweis] = w.g.BelegAusgabe(w.repo.Get(aufmassRechnung), &b, &kunde, "89");
  EXPECT_EQ(ozListe(a89.Knoten), (std::vector<std::string>{"bereich:01", "position:01.0010", "position:01.0020"}));
  EXPECT_DOUBLE_EQ(knotenMitOZ(a89.Knoten, "01.0020")->Menge, 6);
  EXPECT_TRUE(ahinweis.empty());

  // A bill that uses the largest ordinal numbers itself (mask 3/3/4, last
  // position 999.999.9999): the lines without a position go into the first
  // top number the mask leaves free, with its sub-section and items in tens.
  gaeb::Dokument voll;
  voll.Gliederung = {{"BoQLevel", "", 3, true}, {"BoQLevel", "", 3, true}, {"Item", "", 4, true}};
  // Builds two branches, 001 › 001.001 › 001.001.0010 and 999 › 999.999 › 999.999.9999. Nodes are
  // copied into their parents, so each one has to be complete before it is pushed.
  for (const auto& [teil, oz] : {std::pair{"001", "0010"}, std::pair{"999", "9999"}}) {
    gaeb::Knoten oben = lvKnoten("bereich", teil, teil);
    gaeb::Knoten unter = lvKnoten("bereich", teil, std::string(teil) + "." + teil);
    unter.Kinder.push_back(lvKnoten("position", oz, std::string(teil) + "." + teil + "." + oz, 1, 10, 10));
    oben.Kinder.push_back(unter);
    voll.Knoten.push_back(oben);
  }
  const int64_t vollLV = w.g.Importieren(w.betrieb, &voll, "Voll", "", "", w.kunde, 0, 0);
  const int64_t schluss =
      belegMit(w, "invoice", vollLV,
               {{w.itemID(vollLV, "999.999.9999"), "999.999.9999", "Letzte", "C62", 1, 10, 0, 10},
                {0, "", "Regiestunden", "HUR", 3, 50, 0, 150},
                {0, "", "Entsorgung", "C62", 1, 80, 0, 80}});
  auto [s89, shinweis] = w.g.BelegAusgabe(w.repo.Get(schluss), &b, &kunde, "89");
  // 999 is in use, and so is 001, although nothing in it is billed and it is missing from this
  // output: what counts as free is decided by the bill. That leaves 002. Its sub-section can still
  // be 999, and the added section stands at the end, after 999, not in numeric order.
  EXPECT_EQ(ozListe(s89.Knoten),
            (std::vector<std::string>{"bereich:999", "bereich:999.999", "position:999.999.9999", "bereich:002",
                                      "bereich:002.999", "position:002.999.0010", "position:002.999.0020"}));
  EXPECT_EQ(knotenMitOZ(s89.Knoten, "002.999.0010")->Kurztext, "Regiestunden");
  EXPECT_DOUBLE_EQ(knotenMitOZ(s89.Knoten, "002.999.0010")->GP, 150);
  EXPECT_EQ(shinweis, (std::vector<std::string>{"2 Position(en) ohne Bezug zum Leistungsverzeichnis stehen im "
                                                "Bereich „Zusätzliche Leistungen“"}));
  // Reading the written file back must give the same nodes in the same order, including the added
  // section behind the higher number.
  const gaeb::Dokument wieder = gaeb::Lesen(gaeb::Schreiben(s89, "89", "3.3"));
  EXPECT_EQ(ozListe(wieder.Knoten), ozListe(s89.Knoten));

  // Every output is a file the writer takes and xmllint reads.
  testutil::TempDir tmp;
  int n = 0;
  // The pairs hold pointers to the documents built above, so nothing is copied. The writer gets
  // the phase as its own argument, which has to match the phase the document was built for.
  for (auto [d, phase] : {std::pair{&x89, "89"}, {&x84, "84"}, {&r89, "89"}, {&r84, "84"}}) {
    std::string pfad = tmp.file("a" + std::to_string(++n) + ".xml");
    testutil::writeFile(pfad, gaeb::Schreiben(*d, phase, "3.2"));
    // With --noout xmllint checks that the file is well-formed XML, not that it follows a schema.
    EXPECT_EQ(gaeb::testbasis::befehl("xmllint --noout '" + pfad + "'"), 0) << pfad;
  }

  // The bill's own output: the owner's address is the customer's only
  // when the bill has none.
  gaeb::Dokument l = w.g.LVAusgabe(w.g.Get(lv), &b, &kunde);
  EXPECT_EQ(l.Auftraggeber.Name1, "Kunde KG");
  EXPECT_EQ(l.Auftraggeber.Kontakt, "Eva Muster");
  EXPECT_EQ(l.Auftraggeber.Strasse, "Weg 5");
  // The customer's billing address is a single blank, so the general address is used.
  EXPECT_EQ(l.Auftraggeber.Email, "info@kunde.de");
  EXPECT_EQ(l.Bieter.Name1, "Laden GmbH");
  gaeb::Dokument mit = lvBeispiel();
  const int64_t lv2 = w.g.Importieren(w.betrieb, &mit, "", "", "", 0, 0, 0);
  // This bill names its own owner, which wins over the customer passed in.
  EXPECT_EQ(w.g.LVAusgabe(w.g.Get(lv2), &b, &kunde).Auftraggeber.Name1, "Stadt Musterhausen");
}

TEST(GaebAusgabe, SQLite) {
  testbasis::Frisch f;
  ausgabeFaelle(f.db);
}

// The macro supplies srv and therefore has to come first. The SQL in the helpers and cases must be
// valid for both databases.
TEST(GaebAusgabe, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  ausgabeFaelle(f.db);
}

// A project with two bills: an invoice bills a measured position and the
// markup of the first and a position of the second (the newer one). Each
// bill's file holds the lines of that bill under their ordinal numbers,
// the markup with its rate; the lines of no bill go with the first file.
void zweiLVFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  const Betrieb b = w.betriebSatz();
  const int64_t projekt = w.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES "
                                    "('P-2LV', 'Zwei LV', ?)",
                                    {w.betrieb})
                              .lastInsertId;
  // Stores a bill under the project. Both bills have the position 01.0010, so a number alone does
  // not tell which bill a line belongs to. Its price is 0 here; the sums expected later can come
  // from the invoice alone.
  auto lvMit = [&](const std::string& name, double zuschlag) {
    gaeb::Dokument d;
    d.Gliederung = {{"BoQLevel", "", 2, true}, {"Item", "", 4, true}};
    gaeb::Knoten a = lvKnoten("bereich", "01", "01");
    a.Kinder.push_back(lvKnoten("position", "0010", "01.0010", 5, 0, 0));
    a.Kinder.push_back(lvKnoten("zuschlag", "0090", "01.0090"));
    a.Kinder.back().Zuschlag = zuschlag;
    d.Knoten = {a};
    return w.g.Importieren(w.betrieb, &d, name, "", "", w.kunde, projekt, 0);
  };
  // The order of the two imports matters: lv1 is the older bill, and BelegLVs is expected to list
  // it first.
  const int64_t lv1 = lvMit("Rohbau", 10), lv2 = lvMit("Ausbau", 0);
  // The measured line reaches its position through the measurement of the
  // entry it bills.
  const int64_t rechnung = belegMit(w, "invoice", 0,
                                    {{0, "", "Aufmaß: Position 0010", "H87", 5, 100, 0, 500},
                                     {w.itemID(lv1, "01.0090"), "01.0090", "Zuschlag", "LS", 1, 50, 0, 50},
                                     {w.itemID(lv2, "01.0010"), "01.0010", "Position 0010", "H87", 2, 10, 0, 20},
                                     {0, "", "Regiestunden", "HUR", 1, 30, 0, 30}},
                                    projekt);
  const int64_t eintrag = w.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, "
                                    "`title`, `quantity`, `amount`) VALUES (?, 'material', '2026-12-01', "
                                    "'Aufmaß: Position 0010', 5, 500)",
                                    {projekt})
                              .lastInsertId;
  w.db.exec("INSERT INTO `project_measurements` (`project_id`, `title`, `project_entry_id`, `gaeb_item_id`) VALUES "
            "(?, 'Position 0010', ?, ?)",
            {projekt, eintrag, w.itemID(lv1, "01.0010")});
  // Takes the id of the invoice's first line within the insert itself. The first two parameters
  // fill the selected columns, the third the WHERE clause.
  w.db.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`, `document_item_id`) SELECT ?, ?, "
            "`id` FROM `document_items` WHERE `document_id` = ? AND `position` = 1",
            {eintrag, rechnung, rechnung});
  const Document doc = w.repo.Get(rechnung);
  const auto lvs = w.g.BelegLVs(doc);
  ASSERT_EQ(lvs.size(), 2u);
  EXPECT_EQ(lvs[0].ID, lv1);
  EXPECT_EQ(lvs[1].Name, "Ausbau");

  // A bill id of 0 leaves the choice to the output, which then takes the first bill of the
  // document.
  struct Fall {
    int64_t lv;
    std::vector<std::string> knoten, hinweise;
  };
  // In both files the four lines are accounted for. The first holds two lines of „Rohbau“ and one
  // without a link, and reports one of „Ausbau“: 2 + 1 + 1. The second holds one line of its own
  // and reports two of „Rohbau“ and one without a link: 1 + 2 + 1.
  const std::vector<Fall> faelle = {
      {0,
       {"bereich:01", "position:01.0010", "zuschlag:01.0090", "bereich:99", "position:99.0010"},
       {"1 Position(en) ohne Bezug zum Leistungsverzeichnis stehen im Bereich „Zusätzliche Leistungen“",
        "1 Position(en) des Leistungsverzeichnisses „Ausbau“ stehen in dessen eigener GAEB-Datei"}},
      {lv2,
       {"bereich:01", "position:01.0010"},
       {"2 Position(en) des Leistungsverzeichnisses „Rohbau“ stehen in dessen eigener GAEB-Datei",
        "1 Position(en) ohne Bezug zum Leistungsverzeichnis stehen in der GAEB-Datei des Leistungsverzeichnisses "
        "„Rohbau“"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.lv);
    auto [d, hinweise] = w.g.BelegAusgabe(doc, &b, nullptr, "89", f.lv);
    EXPECT_EQ(ozListe(d.Knoten), f.knoten);
    EXPECT_EQ(hinweise, f.hinweise);
    const gaeb::Knoten* pos = knotenMitOZ(d.Knoten, "01.0010");
    ASSERT_TRUE(pos);
    // The number 01.0010 exists in both files, so quantity and total show that each got its own
    // line: 5 and 500 from the measured line, 2 and 20 from the linked one.
    EXPECT_DOUBLE_EQ(pos->Menge, f.lv == lv2 ? 2 : 5);
    EXPECT_DOUBLE_EQ(pos->GP, f.lv == lv2 ? 20 : 500);
    const std::string xml = w.g.BelegDatei(doc, b, nullptr, "89", f.lv).Inhalt;
    // The comparison works both ways: the rate of 10 must be in the file of the first bill and
    // must be missing from that of the second.
    EXPECT_EQ(xml.find("<Markup>10</Markup>") != std::string::npos, f.lv != lv2) << xml;
    // The invoice line's name starts with "Aufmaß", and that wording must not reach the file.
    EXPECT_EQ(xml.find("Aufmaß"), std::string::npos) << xml;
  }
}

TEST(GaebAusgabe, ZweiLeistungsverzeichnisseSQLite) {
  testbasis::Frisch f;
  zweiLVFaelle(f.db);
}

TEST(GaebAusgabe, ZweiLeistungsverzeichnisseMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  zweiLVFaelle(f.db);
}

// With neither a bill nor a project the lines form a flat list with a single outline level,
// numbered in tens. A missing customer leaves the owner empty, and no hint is given because there
// is no bill a line could miss.
TEST(GaebAusgabe, BelegOhneLV) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  const Betrieb b = w.betriebSatz();
  const int64_t id = belegMit(w, "invoice", 0,
                              {{0, "0010", "0010 Mauerarbeiten", "MTQ", 2, 50, 0, 100},
                               {0, "", "Baustelleneinrichtung", "LS", 1, 300, 0, 300},
                               {0, "", "1.2 Fenster", "C62", 3, 10, 0, 30}});
  auto [d, hinweise] = w.g.BelegAusgabe(w.repo.Get(id), &b, nullptr, "89");
  EXPECT_TRUE(hinweise.empty());
  EXPECT_EQ(ozListe(d.Knoten), (std::vector<std::string>{"position:0010", "position:0020", "position:0030"}));
  // The ordinal number at the start of the name is cut off the short text. The unit codes are
  // turned into GAEB units: MTQ becomes m3, and LS becomes psch and marks the position as a lump
  // sum.
  EXPECT_EQ(d.Knoten[0].Kurztext, "Mauerarbeiten");
  EXPECT_EQ(d.Knoten[0].Einheit, "m3");
  EXPECT_TRUE(d.Knoten[1].Pauschal);
  EXPECT_EQ(d.Knoten[1].Einheit, "psch");
  EXPECT_EQ(d.Knoten[2].Kurztext, "Fenster");  // "1.2" read as the line's ordinal number
  EXPECT_EQ(d.LVBez, "Rechnung invoice-1");
  EXPECT_EQ(d.Gliederung.size(), 1u);
  EXPECT_TRUE(d.Auftraggeber.Leer());
  const int64_t gs = belegMit(w, "credit_note", 0, {{0, "", "Gutschrift Teil", "C62", 1, 5, 0, 5}});
  // BelegAusgabe accepts a credit note; the refusal tested further below belongs to BelegDatei.
  EXPECT_EQ(w.g.BelegAusgabe(w.repo.Get(gs), &b, nullptr, "89").first.ProjektBz, "Gutschrift credit_note-2");
  // A discount is no position, so a document with nothing else counts as empty and fails.
  const int64_t leer = belegMit(w, "offer", 0, {{0, "", "Rabatt", "C62", 1, -1, 0, -1, "discount"}});
  EXPECT_EQ(fehlerVon([&] { w.g.BelegAusgabe(w.repo.Get(leer), &b, nullptr, "81"); }), "der Beleg hat keine Positionen");

  // Through its project the document finds the project's bill, phase 86 first.
  const int64_t projekt = w.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES "
                                    "('P-1', 'Kita', ?)",
                                    {w.betrieb})
                              .lastInsertId;
  gaeb::Dokument d86 = lvBeispiel(), d83 = lvBeispiel();
  d86.Phase = "86";
  const int64_t lv86 = w.g.Importieren(w.betrieb, &d86, "86", "", "", 0, projekt, 0);
  w.g.Importieren(w.betrieb, &d83, "83", "", "", 0, projekt, 0);
  // The line has neither an item link nor a stored ordinal number. It finds its position by the
  // number in its name, in a bill known through the project alone.
  const int64_t mitProjekt = belegMit(w, "invoice", 0, {{0, "", "01.0010 Mauer", "MTK", 2, 10, 0, 20}}, projekt);
  auto [p, ph] = w.g.BelegAusgabe(w.repo.Get(mitProjekt), &b, nullptr, "89");
  EXPECT_EQ(ozListe(p.Knoten), (std::vector<std::string>{"bereich:01", "position:01.0010"}));
  EXPECT_EQ(p.Vergabenummer, "V-2026-7");
  EXPECT_EQ(w.g.Get(lv86).Phase, "86");
  // A bill of another business is not used.
  const int64_t fremd = testbasis::neuerBetrieb(w.db, "Fremd GmbH");
  gaeb::Dokument df = lvBeispiel();
  const int64_t lvFremd = w.g.Importieren(fremd, &df, "fremd", "", "", 0, 0, 0);
  const int64_t falsch = belegMit(w, "invoice", lvFremd, {{0, "", "01.0010 Mauer", "MTK", 2, 10, 0, 20}});
  // The foreign bill is ignored although the document refers to it, so the line gets the number
  // 0010 of a flat list instead of bereich:01 with 01.0010.
  EXPECT_EQ(ozListe(w.g.BelegAusgabe(w.repo.Get(falsch), &b, nullptr, "89").first.Knoten),
            (std::vector<std::string>{"position:0010"}));
}

// The export of a bill and of a document: the phase chosen, the business's
// version, the hint on missing prices, the refusals.
TEST(GaebAusgabe, DateienMitPhaseUndVersion) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  // Stored before betriebSatz() is called, so b is fetched after the change.
  Repository(w.db).GaebEinstellen(w.betrieb, true, "3.2");
  const Betrieb b = w.betriebSatz();
  const int64_t lv = ausgabeLV(w);
  // "99" is not a phase offered for a bill, so the output falls back to 84. The markup has no
  // price, yet no hint appears: positions count, not markups.
  GaebDatei x = w.g.LVDatei(w.g.Get(lv), b, nullptr, "99");
  EXPECT_EQ(x.Phase, "84");
  EXPECT_NE(x.Inhalt.find("<Version>3.2</Version>"), std::string::npos);
  EXPECT_TRUE(x.Hinweise.empty());
  // One price of 0 is enough for the hint, but just in the bid. The request "x83" is accepted in
  // lower case and with its prefix and gives no hint; the empty request falls back to 84, gives
  // the hint and still yields a file.
  w.db.exec("UPDATE `gaeb_lv_items` SET `unit_price` = 0 WHERE `id` = ?", {w.itemID(lv, "02.0010")});
  x = w.g.LVDatei(w.g.Get(lv), b, nullptr, "x83");
  EXPECT_EQ(x.Phase, "83");
  EXPECT_TRUE(x.Hinweise.empty());
  EXPECT_EQ(w.g.LVDatei(w.g.Get(lv), b, nullptr, "").Hinweise,
            (std::vector<std::string>{
                "Hinweis: Nicht alle Positionen haben einen Einheitspreis - die Angebotsabgabe wurde trotzdem erzeugt."}));

  const int64_t angebot = w.g.AngebotAusLV(w.repo, b, w.g.Get(lv), {}, false, false, 0, 19, 1);
  // What is asked for counts only if the kind of document allows it: an offer takes 86 but turns
  // 83 into 84. Without a request an offer with a bill becomes 84, one without a bill 81, and an
  // invoice 89. The documents are inserted while the table is being built, before the loop starts.
  struct Fall {
    int64_t id;
    const char* gewuenscht;
    const char* phase;
  } faelle[] = {{angebot, "", "84"},
                {angebot, "X86", "86"},
                {angebot, "83", "84"},
                {belegMit(w, "offer", 0, {{0, "", "Frei", "C62", 1, 5, 0, 5}}), "", "81"},
                {belegMit(w, "invoice", lv, {{0, "", "Frei", "C62", 1, 5, 0, 5}}), "", "89"}};
  for (const Fall& fall : faelle) {
    GaebDatei d = w.g.BelegDatei(w.repo.Get(fall.id), b, nullptr, fall.gewuenscht);
    EXPECT_EQ(d.Phase, fall.phase) << fall.id << " " << fall.gewuenscht;
    EXPECT_NE(d.Inhalt.find(std::string("<DP>") + fall.phase + "</DP>"), std::string::npos);
  }
  const int64_t gs = belegMit(w, "credit_note", 0, {{0, "", "Frei", "C62", 1, 5, 0, 5}});
  EXPECT_EQ(fehlerVon([&] { w.g.BelegDatei(w.repo.Get(gs), b, nullptr, ""); }),
            "Für diese Belegart gibt es keine GAEB-Ausgabe.");
  const int64_t leer = belegMit(w, "invoice", 0, {});
  // BelegDatei puts its own sentence in front of the message that BelegAusgabe raises for an empty
  // document.
  EXPECT_EQ(fehlerVon([&] { w.g.BelegDatei(w.repo.Get(leer), b, nullptr, ""); }),
            "GAEB-Datei konnte nicht erzeugt werden: der Beleg hat keine Positionen");
}

// Every example read, stored, written in each phase from the store and
// read again gives the same tree as far as the phase carries it.
TEST(GaebAusgabe, RundreiseDurchDieAblage) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  const Betrieb b = w.betriebSatz();
  testutil::TempDir tmp;
  std::vector<std::pair<std::string, std::string>> beispiele;
  for (const auto& datei : gaeb::testbasis::beispielDateien())
    beispiele.emplace_back(datei.filename().string(), testutil::readFile(datei));
  // The number of example files is fixed, so a new one needs a change here. The check has to
  // precede the two examples added below, which are generated by the writer.
  ASSERT_EQ(beispiele.size(), 2u);
  beispiele.emplace_back("lvBeispiel", gaeb::Schreiben(lvBeispiel(), "86", "3.3"));
  beispiele.emplace_back("ausgabeLV", gaeb::Schreiben(w.g.LVAusgabe(w.g.Get(ausgabeLV(w)), &b, nullptr), "89", "3.3"));
  for (const auto& [name, daten] : beispiele) {
    // d is what the reader makes of the example and serves as the yardstick for all six phases.
    // For the generated examples, anything the phase they were written in leaves out is therefore
    // not expected later either.
    gaeb::Dokument d = gaeb::Lesen(daten);
    const int64_t lv = w.g.Importieren(w.betrieb, &d, "", name, "", 0, 0, 0);
    for (const char* phase : {"81", "82", "83", "84", "86", "89"}) {
      // Built anew from the store for each phase, so writing one phase cannot influence the next.
      gaeb::Dokument aus = w.g.LVAusgabe(w.g.Get(lv), &b, nullptr);
      std::string xml = gaeb::Schreiben(aus, phase, "3.3");
      std::string pfad = tmp.file(name + "." + phase);
      testutil::writeFile(pfad, xml);
      EXPECT_EQ(gaeb::testbasis::befehl("xmllint --noout '" + pfad + "'"), 0) << pfad;
      // A second parser, independent of xmllint, has to accept the file too. The path reaches
      // Python as an argument but stands in single quotes in the shell command, so it must not
      // contain one itself.
      EXPECT_EQ(gaeb::testbasis::befehl(
                    "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + pfad + "'"),
                0)
          << pfad;
      gaeb::Dokument z = gaeb::Lesen(xml);
      EXPECT_EQ(z.BoQXMLID, d.BoQXMLID);
      EXPECT_EQ(z.Vergabenummer, std::string(phase) == "84" ? "" : d.Vergabenummer);  // a bid carries no owner
      // inhaltDer(phase) tells the comparison what this phase carries, so that figures a phase
      // leaves out do not count as differences.
      gaeb::testbasis::knotenVergleichen(d.Knoten, z.Knoten, gaeb::testbasis::inhaltDer(phase),
                                         name + " X" + phase);
    }
  }
}

}  // namespace
}  // namespace kh::betriebe
