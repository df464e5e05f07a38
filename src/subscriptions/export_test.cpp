// The subscription export: the text and cell rules, the sheet names, the
// customer, shipping and key-figure sheets on hand-made records, the whole
// run on both engines (loading, billing state, open periods, filters and
// every sheet) and the file as LibreOffice reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/strings.h"
#include "pruefung/pruefung.h"
#include "subscriptions/export.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::subscriptions {
namespace {

// Turns a cell into text that carries its type, so one EXPECT_EQ checks type and value together: a
// whole 3 becomes "int:3", while a text cell stays untagged. An empty text cell therefore compares
// as "". A plain double gives just "double", so its value is not checked.
std::string zelleText(const ExportWert& w) {
  if (auto s = std::get_if<std::string>(&w)) return *s;
  if (auto i = std::get_if<int64_t>(&w)) return "int:" + std::to_string(*i);
  if (auto d = std::get_if<odswriter::Decimal>(&w)) {
    // The value is printed with the cell's own number of decimals, so 2.5 with three decimals
    // reads "dec3:2.500". A cell with the right value but another number of decimals fails the
    // comparison.
    std::ostringstream o;
    o.setf(std::ios::fixed);
    o.precision(d->Decimals);
    o << "dec" << d->Decimals << ":" << d->Value;
    return o.str();
  }
  if (auto d = std::get_if<odswriter::Date>(&w)) return "date:" + d->Text;
  if (auto d = std::get_if<odswriter::Zeitpunkt>(&w)) return "zeit:" + d->Text;
  return "double";
}

// The cell of the column with the header in the row.
std::string exportSpalte(const ExportBlatt& b, size_t zeile, const std::string& kopf) {
  // The first matching header wins. at() throws on a missing row or on a row shorter than the
  // header, so a malformed sheet ends the test with an exception instead of reading past the end.
  for (size_t i = 0; i < b.Kopf.size(); ++i)
    if (b.Kopf[i] == kopf) return zelleText(b.Zeilen.at(zeile).at(i));
  // A missing column yields a text that matches no expectation and names the header in the failure
  // output.
  return "<keine Spalte " + kopf + ">";
}

// Returns the message of the exception that fn throws, or "" if it throws nothing, so a comparison
// with an expected message also fails when the error does not come at all. Exceptions not derived
// from std::exception pass through.
std::string fehlerText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(AboExport, TexteUndZellen) {
  struct {
    std::string ein, aus;
  } vorlauf[] = {{"", "zum Zeitraumende"}, {"0", "zum Zeitraumende"}, {"+7", "7 Tage danach"},
                 {"+3", "3 Tage danach"},  {"+5", "+5 Tage vorher"},   {"21", "21 Tage vorher"},
                 {"1m", "1 Monat vorher"}};
  for (const auto& c : vorlauf) EXPECT_EQ(vorlaufText(c.ein), c.aus) << c.ein;
  EXPECT_EQ(triggerText("either"), "Rechnung oder Bezahlung");
  // An unknown key comes back unchanged, so a new trigger shows up as its raw key instead of an
  // empty cell.
  EXPECT_EQ(triggerText("sonst"), "sonst");

  EXPECT_EQ(briefanrede("person", "  Frau ", "Dr.", "Meier"), "Sehr geehrte Frau Dr. Meier,");
  // The salutation is trimmed and "Mr." is read as "Herr". A company, or a person without a
  // surname, gets the neutral form even when salutation and title are filled, as the next two
  // lines check.
  EXPECT_EQ(briefanrede("person", "Mr.", "", "Smith"), "Sehr geehrter Herr Smith,");
  EXPECT_EQ(briefanrede("company", "Frau", "Dr.", "Meier"), "Sehr geehrte Damen und Herren,");
  EXPECT_EQ(briefanrede("person", "Frau", " ", ""), "Sehr geehrte Damen und Herren,");

  // The moment is cut to the minute and the T becomes a blank; the hour stays 10, so no time zone
  // is applied. A null value gives empty text.
  EXPECT_EQ(datumZeit(db::Value("2026-03-01T10:15:00Z")), "2026-03-01 10:15");
  EXPECT_EQ(datumZeit(db::Value()), "");

  // Both bounds are inclusive, and an empty value passes only while no bound is set. The last case
  // needs the bounds trimmed: a leading blank sorts before any digit, so the untrimmed bound would
  // let 2025-12-31 through a text comparison.
  struct {
    std::string wert, von, bis;
    bool drin;
  } bereiche[] = {{"", "", "", true},
                  {"", "2026-01-01", "", false},
                  {"2026-01-01", "2026-01-01", "2026-01-01", true},
                  {"2026-02-01", "", "2026-01-31", false},
                  {"2025-12-31", " 2026-01-01 ", "", false}};
  for (const auto& c : bereiche) EXPECT_EQ(imBereich(c.wert, c.von, c.bis), c.drin) << c.wert << c.von << c.bis;

  // The day is appended only when it is marked as set; a rule that is not known reads like
  // order_date.
  EXPECT_EQ(startregelText("day_of_month", 15, true), startregelText("day_of_month", 0, false) + " (15.)");
  EXPECT_EQ(startregelText("unbekannt", 0, false), startregelText("order_date", 0, false));

  // A whole quantity becomes a whole-number cell, and only a fraction gets three decimals. Both
  // forms can therefore occur in one column.
  EXPECT_EQ(zelleText(menge(3)), "int:3");
  EXPECT_EQ(zelleText(menge(2.5)), "dec3:2.500");
  // In binary, 2.675 lies slightly below its decimal value, so plain formatting with two decimals
  // would give 2.67. Expecting 2.68 pins that betrag rounds the half up itself.
  EXPECT_EQ(zelleText(betrag(2.675)), "dec2:2.68");
  // Blank text gives an empty text cell, not a date cell with no content.
  EXPECT_EQ(zelleText(datum(" ")), "");
  EXPECT_EQ(zelleText(datum("2026-01-01")), "date:2026-01-01");
}

TEST(AboExport, Blattnamen) {
  const std::string vierzig(40, 'x');
  std::vector<ExportBlatt> b(8);
  const char* namen[] = {"Kunden", "kunden", "KUNDEN", "Q1/Q2: [neu]?", "   ", "", nullptr, nullptr};
  // Stops at six because the last two entries are null pointers, which must not be assigned to a
  // std::string; those two names are set separately below.
  for (int i = 0; i < 6; ++i) b[i].Name = namen[i];
  b[6].Name = vierzig;
  b[7].Name = vierzig;
  eindeutigeBlattnamen(b);
  EXPECT_EQ(b[0].Name, "Kunden");
  // Names are compared without regard to case, while the name's own spelling is kept. The counter
  // goes on to (3) for the third one, because (2) is already taken.
  EXPECT_EQ(b[1].Name, "kunden (2)");
  EXPECT_EQ(b[2].Name, "KUNDEN (3)");
  // Slash and colon turn into hyphens, square brackets into round ones, and the question mark is
  // dropped. A name of blanks alone or an empty one becomes "Blatt" and is then numbered like any
  // other duplicate.
  EXPECT_EQ(b[3].Name, "Q1-Q2- (neu)");
  EXPECT_EQ(b[4].Name, "Blatt");
  EXPECT_EQ(b[5].Name, "Blatt (2)");
  EXPECT_EQ(b[6].Name, std::string(31, 'x'));
  // A name holds at most 31 characters including its counter. The suffix " (2)" takes 4, so the
  // stem is cut to 27; appending it to the 31 characters of the first name would make 35.
  EXPECT_EQ(b[7].Name, std::string(27, 'x') + " (2)");
}

// Hand-made records: the sheets that work on the export data alone.
struct Exportstand {
  testutil::SQLiteScratch s;
  // The initialisers follow the member order of exportDaten: db, opt, alle, abos, zahlarten,
  // anschriften, stichtag. The scratch database must stay declared before d, which keeps a
  // reference to it. The address map is given as present but empty, since lieferung dereferences
  // the optional.
  exportDaten d{s.db, {}, {}, {}, {}, std::map<int64_t, std::map<std::string, anschrift>>{}, "2026-05-10"};
  // Adds one record and returns it for further changes. The calculated fields, such as monatswert,
  // zeitraumNetto and offeneZeitraeume, stay at zero or empty unless a test fills them, because no
  // loading step runs here.
  std::shared_ptr<exportAbo> abo(int64_t id, int64_t kunde, int64_t produkt, double menge,
                                 const std::string& status = "aktiv") {
    auto a = std::make_shared<exportAbo>();
    a->ID = id;
    a->KundeID = kunde;
    a->ProduktID = produkt;
    a->Nummer = "A-" + std::to_string(id);
    a->Status = status;
    a->Menge = menge;
    a->PNr = "ABO-000" + std::to_string(produkt);
    a->PName = "Produkt " + std::to_string(produkt);
    a->KNr = "K-" + std::to_string(kunde);
    a->KVorname = "Vor" + std::to_string(kunde);
    a->KNachname = "Nach" + std::to_string(kunde);
    a->Beginn = "2026-01-01";
    a->AutoRenew = true;
    a->spec = betriebe::PeriodSpecFor("month");
    // Both lists hold the same pointer, so a change made through the returned record shows in the
    // full and in the filtered list.
    d.alle.push_back(a);
    d.abos.push_back(a);
    return a;
  }
  void lieferung(int64_t kunde, anschrift an) { (*d.anschriften)[kunde]["lieferung"] = std::move(an); }
};

TEST(AboExport, VersandJeExemplarUndAnschrift) {
  Exportstand t;
  // The four quantities cover the rule for rows per copy: 3 gives 3 rows, 1200 is capped at 500,
  // 0.000000001 counts as nothing and gives none, and 2.5 is rounded up to 3. That makes 506 rows.
  t.abo(1, 1, 1, 3);
  t.abo(2, 2, 1, 1200);
  t.abo(3, 3, 1, 0.000000001);
  t.abo(4, 4, 1, 2.5);
  t.d.opt.VersandZeile = "exemplar";
  auto b = t.d.blaetterVersand();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Name, "Versandliste");
  EXPECT_EQ(b[0].Kopf.size(), 21u);
  EXPECT_EQ(b[0].Kopf[13], "Etikett");
  ASSERT_EQ(b[0].Zeilen.size(), 3u + 500u + 3u);
  // No address: sorted by name, the customer's own name as recipient.
  EXPECT_EQ(exportSpalte(b[0], 0, "Empfänger"), "Vor1 Nach1");
  EXPECT_EQ(exportSpalte(b[0], 0, "Etikett"), "1/3");
  EXPECT_EQ(exportSpalte(b[0], 2, "Etikett"), "3/3");
  // Each row stands for one copy and so shows 1, not the quantity of the subscription.
  EXPECT_EQ(exportSpalte(b[0], 2, "Exemplare"), "int:1");
  // Customer 2 fills rows 3 to 502, and the label counts against the capped 500, not the ordered
  // 1200. Customer 3 has no row, so row 503 already belongs to customer 4.
  EXPECT_EQ(exportSpalte(b[0], 502, "Etikett"), "500/500");
  EXPECT_EQ(exportSpalte(b[0], 503, "Etikett"), "1/3");
  EXPECT_EQ(exportSpalte(b[0], 505, "Lfd. Nr."), "int:506");
  EXPECT_EQ(exportSpalte(b[0], 0, "Prüfen"), "Straße fehlt, PLZ/Ort fehlt");

  // One row per address: case of the street ignored, products apart.
  Exportstand u;
  anschrift an{"", "Eva", "Ernst", "Hauptstraße", "5", "10115", "Berlin", "", "de", ""};
  u.lieferung(1, an);
  // lieferung takes the address by value, so changing the street here leaves the one stored for
  // customer 1 as it was.
  an.Strasse = "HAUPTSTRAßE";
  u.lieferung(2, an);
  u.abo(1, 1, 1, 2)->Notiz = " bitte klingeln ";
  u.abo(2, 2, 1, 1.5);
  u.abo(3, 1, 2, 1);
  // Quantity zero ships nothing: this subscription adds neither a row nor its number to the row it
  // would otherwise join.
  u.abo(4, 1, 1, 0);
  u.d.opt.VersandZeile = "anschrift";
  u.d.opt.VersandSortierung = "produkt";
  b = u.d.blaetterVersand();
  ASSERT_EQ(b[0].Zeilen.size(), 2u);
  // Subscriptions 1 and 2 share address and product, so their quantities add up to 2 + 1.5 = 3.5.
  // Subscription 3 goes to the same address but keeps its own row because its product differs.
  EXPECT_EQ(exportSpalte(b[0], 0, "Exemplare"), "dec3:3.500");
  EXPECT_EQ(exportSpalte(b[0], 0, "Abo-Nr."), "A-1, A-2");
  // The merged row lists both subscription numbers but carries the customer number of its first
  // subscription only.
  EXPECT_EQ(exportSpalte(b[0], 0, "Kunden-Nr."), "K-1");
  EXPECT_EQ(exportSpalte(b[0], 0, "Land"), "DE");
  EXPECT_EQ(exportSpalte(b[0], 0, "Anschriftenfeld"), "Eva Ernst\nHauptstraße 5\n10115 Berlin");
  EXPECT_EQ(exportSpalte(b[0], 0, "Hinweis (Abo-Notiz)"), "bitte klingeln");
  EXPECT_EQ(exportSpalte(b[0], 0, "Prüfen"), "");
  EXPECT_EQ(exportSpalte(b[0], 1, "Abo-Produkt-Nr."), "ABO-0002");

  // Running on the reference date 2026-05-10 only; one sheet per product.
  Exportstand v;
  // The four starts and ends lie right at the reference date: a start on that day counts and one a
  // day later does not; a cancellation effective on that day still ships and one effective the day
  // before does not.
  v.abo(1, 1, 1, 1)->Beginn = "2026-05-11";
  v.abo(2, 2, 1, 1)->Beginn = "2026-05-10";
  v.abo(3, 3, 1, 1)->KuendigungWirksam = "2026-05-10";
  v.abo(4, 4, 1, 1)->KuendigungWirksam = "2026-05-09";
  // The only subscription of product 2 is paused. With nothing left to ship, the product gets no
  // sheet at all, hence the single sheet below.
  v.abo(5, 5, 2, 1, "pausiert");
  v.d.opt.VersandLaufend = true;
  v.d.opt.VersandJeProdukt = true;
  b = v.d.blaetterVersand();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Name, "Versand ABO-0001 Produkt 1");
  ASSERT_EQ(b[0].Zeilen.size(), 2u);
  EXPECT_EQ(exportSpalte(b[0], 0, "Abo-Nr."), "A-2");
  EXPECT_EQ(exportSpalte(b[0], 1, "Abo-Nr."), "A-3");
}

TEST(AboExport, VersandNachLand) {
  Exportstand t;
  t.lieferung(1, {"", "Z", "", "S", "1", "9000", "O", "", "DE", ""});
  t.lieferung(2, {"", "Y", "", "S", "1", "1010", "O", "", "at", ""});
  t.lieferung(3, {"", "X", "", "S", "1", "", "O", "", "", ""});
  t.lieferung(4, {"", "W", "", "S", "1", "0100", "O", "", "DE", ""});
  for (int i = 1; i <= 4; ++i) t.abo(i, i, 1, 1);
  // Country first, then postcode, both as text: the missing country of X sorts before AT, and AT
  // before DE. Within DE, "0100" comes before "9000", so the leading zero has to survive.
  t.d.opt.VersandSortierung = "land";
  auto b = t.d.blaetterVersand();
  std::vector<std::string> reihe;
  for (size_t i = 0; i < b[0].Zeilen.size(); ++i) reihe.push_back(exportSpalte(b[0], i, "Empfänger"));
  EXPECT_EQ(reihe, (std::vector<std::string>{"X", "Y", "W", "Z"}));
  // The country is written in capitals as the last line of a foreign address. The address field of
  // the German address in the test above ends with the town.
  EXPECT_EQ(exportSpalte(b[0], 1, "Anschriftenfeld"), "Y\nS 1\n1010 O\nAT");
  // Without a chosen order the postcode alone decides, across countries: empty, 0100, 1010, 9000.
  // That puts X first and W second, ahead of the Austrian address.
  t.d.opt.VersandSortierung = "";
  b = t.d.blaetterVersand();
  EXPECT_EQ(exportSpalte(b[0], 0, "Empfänger"), "X");
  EXPECT_EQ(exportSpalte(b[0], 1, "Empfänger"), "W");
}

TEST(AboExport, KundenGruppiert) {
  Exportstand t;
  auto a1 = t.abo(1, 1, 1, 1);
  a1->monatswert = 10;
  // An empty start must not win as the earliest date; "Kunde seit" below comes from the second
  // subscription of the group.
  a1->Beginn = "";
  auto a2 = t.abo(2, 1, 1, 1.5, "pausiert");
  a2->monatswert = 5;
  a2->Beginn = "2026-03-01";
  t.abo(3, 1, 2, 1);
  (*t.d.anschriften)[1]["rechnung"] = {"Muster GmbH", "", "", "Weg", "5", "10115", "Berlin", "", "de", ""};

  auto b = t.d.blaetterKunden();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Name, "Kundenliste");
  EXPECT_EQ(b[0].Kopf.size(), 28u);
  // Without a grouping there is one row per customer and product: subscriptions 1 and 2 fall
  // together, subscription 3 has product 2 and a row of its own.
  ASSERT_EQ(b[0].Zeilen.size(), 2u);
  EXPECT_EQ(exportSpalte(b[0], 0, "Status"), "Aktiv, Pausiert");
  EXPECT_EQ(exportSpalte(b[0], 0, "Menge"), "dec3:2.500");
  // The quantity adds up over all subscriptions of the group, 1 + 1.5, while the monthly value
  // leaves out the 5 of the paused one.
  EXPECT_EQ(exportSpalte(b[0], 0, "Monatswert netto"), "dec2:10.00");
  EXPECT_EQ(exportSpalte(b[0], 0, "Kunde seit"), "date:2026-03-01");
  EXPECT_EQ(exportSpalte(b[0], 0, "Anschriftenfeld"), "Muster GmbH\nWeg 5\n10115 Berlin");
  EXPECT_EQ(exportSpalte(b[0], 0, "Briefanrede"), "Sehr geehrte Damen und Herren,");

  t.d.opt.Gruppierung = "kunde";
  t.d.opt.BlattJeProdukt = true;
  b = t.d.blaetterKunden();
  // Grouped by customer, a row can span several products, so the wish for one sheet per product
  // has no effect and a single sheet comes back.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Kopf.size(), 27u);
  ASSERT_EQ(b[0].Zeilen.size(), 1u);
  EXPECT_EQ(exportSpalte(b[0], 0, "Abo-Produkte"), "ABO-0001 Produkt 1; ABO-0002 Produkt 2");
  EXPECT_EQ(exportSpalte(b[0], 0, "Abo-Nr."), "A-1, A-2, A-3");

  t.d.opt.Gruppierung = "abo";
  EXPECT_EQ(t.d.blaetterKunden().size(), 2u);
  // An unknown grouping raises no error and still allows the split by product.
  t.d.opt.Gruppierung = "anders";
  t.d.opt.NurMitEmail = true;
  b = t.d.blaetterKunden();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].Name, "ABO-0002 Produkt 2");
  // No record has an e-mail address, so the filter empties the rows, yet each product keeps its
  // sheet with the header. Callers can rely on a header even when nothing matches.
  EXPECT_TRUE(b[1].Zeilen.empty());
  EXPECT_EQ(b[1].Kopf[0], "Abo-Produkt-Nr.");
}

TEST(AboExport, Kennzahlen) {
  Exportstand leer;
  auto b = leer.d.blattKennzahlen();
  // Without subscriptions the total row remains and the breakdowns by status, product, category
  // and year add none.
  ASSERT_EQ(b.Zeilen.size(), 1u);
  EXPECT_EQ(exportSpalte(b, 0, "Wert"), "Stichtag 10.05.2026");
  EXPECT_EQ(exportSpalte(b, 0, "Abos"), "int:0");
  EXPECT_EQ(exportSpalte(b, 0, "Menge"), "int:0");

  Exportstand t;
  // The quantities carry four decimals to test the rounding of sums: 0.3333 + 0.3334 + 4.0004 =
  // 4.6671 is shown as 4.667. For product 2 alone, 4.0004 rounds to 4.000 and becomes a
  // whole-number cell.
  auto a = t.abo(1, 1, 1, 0.3333);
  a->monatswert = 10;
  a->zeitraumNetto = 10;
  a->offeneZeitraeume = {{"2026-04-01", "2026-04-30"}, {"2026-05-01", "2026-05-31"}};
  a->offenePosten = 11.9;
  t.abo(2, 2, 1, 0.3334, "ausgelaufen")->monatswert = 7;
  t.abo(3, 3, 2, 4.0004)->Beginn = "";
  b = t.d.blattKennzahlen();
  EXPECT_EQ(exportSpalte(b, 0, "Menge"), "dec3:4.667");
  EXPECT_EQ(exportSpalte(b, 4, "Menge"), "int:4");
  // Only subscription 1 has a value that counts; the 7 of the expired one is left out. The open
  // amount is 2 open periods times 10 per period.
  EXPECT_EQ(exportSpalte(b, 0, "Monatswert netto"), "dec2:10.00");
  EXPECT_EQ(exportSpalte(b, 0, "offen netto"), "dec2:20.00");
  EXPECT_EQ(exportSpalte(b, 0, "offene Zeiträume"), "int:2");
  EXPECT_EQ(exportSpalte(b, 1, "Wert"), "Aktiv");
  EXPECT_EQ(exportSpalte(b, 2, "Wert"), "Ausgelaufen");
  EXPECT_EQ(exportSpalte(b, 3, "Wert"), "ABO-0001 Produkt 1");
  EXPECT_EQ(exportSpalte(b, 3, "Menge"), "dec3:0.667");
  // The expired subscription counts towards the product's quantity, 0.667, but not towards its
  // effective subscriptions or its yearly value of 12 times 10.
  EXPECT_EQ(exportSpalte(b, 3, "davon umsatzwirksam"), "int:1");
  EXPECT_EQ(exportSpalte(b, 3, "Jahreswert netto"), "dec2:120.00");
  EXPECT_EQ(exportSpalte(b, 5, "Wert"), "(ohne Kategorie)");
  const std::string letzte = exportSpalte(b, b.Zeilen.size() - 1, "Wert");
  // The last block goes by year of the start. The record without a start gets the row "(ohne)",
  // which stands before the years.
  EXPECT_EQ(letzte, "2026");
  EXPECT_EQ(exportSpalte(b, b.Zeilen.size() - 2, "Wert"), "(ohne)");
}

// The content.xml of a written workbook, read by unzip.
std::string odsInhalt(const std::string& bytes) {
  testutil::TempDir dir;
  testutil::writeFile(dir.path() / "a.ods", bytes);
  // The steps are joined with &&, so a missing unzip or an unreadable archive returns the marker
  // text below and not an empty content that would let the "not found" checks pass.
  const std::string cmd = "cd '" + dir.file("") + "' && unzip -p a.ods content.xml > content.xml";
  if (std::system(cmd.c_str()) != 0) return "<unzip fehlgeschlagen>";
  return testutil::readFile(dir.path() / "content.xml");
}

TEST(AboExport, ArbeitsmappeOhneKopf) {
  const std::string leer = odsInhalt(SchreibeODS({}));
  EXPECT_NE(leer.find("table:name=\"Sheet1\""), std::string::npos);
  // First and last hit being the same proves exactly one sheet. The blank after the tag name keeps
  // table-row and other longer tag names from matching.
  EXPECT_EQ(leer.find("<table:table "), leer.rfind("<table:table ")) << "one sheet only";

  ExportBlatt b;
  b.Name = "Roh";
  // 30 February does not exist: the writer keeps it as plain text and writes no date value. The
  // line break in the first cell becomes two paragraphs.
  b.Zeilen = {{std::string("oben\nunten"), odswriter::Date{"2026-02-30"}, int64_t(7)}};
  const std::string x = odsInhalt(SchreibeODS({b}));
  EXPECT_NE(x.find("table:name=\"Roh\""), std::string::npos);
  EXPECT_EQ(x.find("table:database-range"), std::string::npos) << "no filter without header";
  EXPECT_NE(x.find("<text:p>oben</text:p><text:p>unten</text:p>"), std::string::npos) << x;
  EXPECT_NE(x.find("<text:p>2026-02-30</text:p>"), std::string::npos);
  EXPECT_EQ(x.find("office:date-value"), std::string::npos);
  // The data starts in row 2: the first row is empty.
  const auto zeile1 = x.find("<table:table-row");
  const auto zeile2 = x.find("<table:table-row", zeile1 + 1);
  ASSERT_NE(zeile2, std::string::npos);
  // The slice from the first row tag to the second holds the whole first row; no value type in it
  // means no filled cell.
  EXPECT_EQ(x.substr(zeile1, zeile2 - zeile1).find("office:value-type"), std::string::npos);
}

// --- the whole run on a database ---------------------------------------------------

struct Exportwelt {
  explicit Exportwelt(const db::DB& d) : db(d) {
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard')");
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (4, 'x', 'Andere', 'standard')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `type`, `company_name`, `email`) VALUES "
            "(1, 'K-1', 'company', 'Muster GmbH', 'info@muster.example')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `type`, `salutation`, `title`, `first_name`, "
            "`last_name`) VALUES (2, 'K-2', 'person', 'Frau', 'Dr.', 'Eva', 'Meier')");
    // The "both" address is the default, the shipping one is not. The shipping sheet must still
    // pick the shipping address, and customer 2 has none at all, which tests the fallback to the
    // customer's own name.
    db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `street`, "
            "`house_number`, `zip_code`, `city`, `country`) VALUES (1, 'both', 1, 'Muster GmbH', 'Hauptweg', '1', "
            "'10115', 'Berlin', 'DE'), (1, 'shipping', 0, 'Muster Lager', 'Lagerweg', '9', '20095', 'Hamburg', 'DE')");
    kat = db.exec("INSERT INTO `subscription_product_categories` (`betrieb_id`, `name`, `sort`) VALUES (3, "
                  "'Zeitschriften', 1)")
              .lastInsertId;
    magazin = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, "
                      "`tax_rate`, `billing_period`, `category_id`, `start_date_rule`, `start_day`) VALUES (3, "
                      "'ABO-0001', 'Magazin', 10, 19, 'month', ?, 'day_of_month', 15)",
                      {kat})
                  .lastInsertId;
    wartung = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, "
                      "`tax_rate`, `billing_period`, `is_active`) VALUES (3, 'ABO-0002', 'Wartung', 30, 19, "
                      "'quarter', 0)")
                  .lastInsertId;
    // A1: monthly from January, January and February on one open invoice,
    // March on a draft, April on a cancelled invoice.
    a1 = abo("A-3-2026-0001", 1, magazin, "aktiv", "2026-01-01", "2026-03-31", "3", "NULL", "1");
    // 71.40 is two periods of 3 x 10 net plus 19 percent, 2 x 35.70. With 20 paid, 51.40 stay
    // open, the figure that the subscriptions and billed-periods sheets are checked against.
    const int64_t re1 = beleg("RE-1", "2026-02-01", "open", 71.40, 20);
    posten(a1, re1, "2026-01-01", "2026-01-31", 30);
    posten(a1, re1, "2026-02-01", "2026-02-28", 30);
    posten(a1, beleg("ENTW", "2026-03-01", "draft", 35.70, 0), "2026-03-01", "2026-03-31", 30);
    posten(a1, beleg("RE-2", "2026-04-01", "cancelled", 35.70, 0), "2026-04-01", "2026-04-30", 30);
    // A2: own price, paused, never billed, no category.
    a2 = abo("A-3-2026-0002", 2, wartung, "pausiert", "2026-01-01", "2026-03-31", "2.5", "12", "0");
    // A3: not renewing, no term end, a paid invoice.
    a3 = abo("A-3-2026-0003", 2, magazin, "offen", "2026-02-01", "2026-02-28", "1", "NULL", "0");
    const int64_t re3 = beleg("RE-3", "2026-02-05", "paid", 11.90, 11.90);
    posten(a3, re3, "2026-02-01", "2026-02-28", 10);
    // Another business and a subscription whose product is gone.
    db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`) VALUES (4, 'A-4-1', 1, ?, '2026-01-01', '2026-01-31', 'aktiv'), "
            "(3, 'A-3-2026-0009', 1, 999, '2026-01-01', '2026-01-31', 'aktiv')",
            {magazin});
    db.exec("INSERT INTO `subscription_history` (`subscription_id`, `action`, `details`, `created_at`) VALUES (?, "
            "'angelegt', 'neu', '2026-03-01 10:15:42'), (?, 'hinweis', NULL, '2026-03-02 08:00:00')",
            {a1, a1});
  }
  // Quantity, price and renewal are put into the statement as SQL text, so that a caller can pass
  // NULL for "no own price"; they have to be valid SQL literals. The other values are bound.
  int64_t abo(const std::string& nr, int64_t kunde, int64_t produkt, const std::string& status,
              const std::string& start, const std::string& ende, const std::string& menge, const std::string& preis,
              const std::string& renew) {
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`order_date`, `start_date`, `end_date`, `status`, `quantity`, `price_net`, `auto_renew`, "
                   "`payment_method`, `notes`) VALUES (3, ?, ?, ?, ?, ?, ?, ?, " +
                       menge + ", " + preis + ", " + renew + ", 'direct_debit', 'Notiz zu " + nr + "')",
                   {nr, kunde, produkt, start, start, ende, status})
        .lastInsertId;
  }
  int64_t beleg(const std::string& nr, const std::string& datum, const std::string& status, double brutto,
                double bezahlt) {
    return db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                   "`status`, `total_gross`, `paid_amount`) VALUES (3, 'invoice', ?, ?, ?, ?, ?)",
                   {nr, datum, status, brutto, bezahlt})
        .lastInsertId;
  }
  void posten(int64_t abo, int64_t beleg, const std::string& von, const std::string& bis, double netto) {
    // The document item has to exist first, because the billed period refers to it by its id. The
    // amounts of the item come from here, so 30 net gives 35.70 gross.
    const int64_t item = db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `line_net`, "
                                 "`line_tax`, `line_gross`) VALUES (?, 'Abo', 1, ?, ?, ?)",
                                 {beleg, netto, netto * 0.19, netto * 1.19})
                             .lastInsertId;
    db.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `document_item_id`, "
            "`period_start`, `period_end`) VALUES (?, ?, ?, ?, ?)",
            {abo, beleg, item, von, bis});
  }
  ExportOptionen optionen(std::vector<std::string> blaetter) const {
    ExportOptionen o;
    o.BetriebID = 3;
    o.Blaetter = std::move(blaetter);
    // A fixed reference date keeps open periods and running subscriptions independent of the day
    // on which the test runs.
    o.Stichtag = "2026-05-10";
    return o;
  }
  const db::DB& db;
  int64_t kat = 0, magazin = 0, wartung = 0, a1 = 0, a2 = 0, a3 = 0;
};

// Runs the same checks on whichever engine the caller passes. The order matters at the end: the
// last step drops a table, so nothing that reads the history may follow it.
void ganzerExport(const db::DB& db) {
  Exportwelt w(db);
  // These options lack both business and sheets; the business is checked first. An unknown sheet
  // key is ignored, so a choice made up of such keys alone counts as none.
  EXPECT_EQ(fehlerText([&] { BaueExport(db, {}); }), "kein Betrieb gewählt");
  EXPECT_EQ(fehlerText([&] { BaueExport(db, w.optionen({})); }), "bitte mindestens ein Tabellenblatt auswählen");
  EXPECT_EQ(fehlerText([&] { BaueExport(db, w.optionen({"gibtsnicht"})); }),
            "bitte mindestens ein Tabellenblatt auswählen");

  // Catalogue order, a key chosen twice once.
  auto alle = BaueExport(db, w.optionen({"kennzahlen", "abos", "verlauf", "offen", "rechnungen", "kategorien",
                                         "produkte", "kunden", "versand", "abos"}));
  std::vector<std::string> namen;
  for (const auto& b : alle) namen.push_back(b.Name);
  EXPECT_EQ(namen, (std::vector<std::string>{"Abonnements", "Versandliste", "Kundenliste", "Abo-Produkte",
                                             "Kategorien", "Abgerechnete Zeiträume", "Offene Zeiträume",
                                             "Abo-Verlauf", "Kennzahlen"}));

  // Subscriptions sheet: every group, three subscriptions (other business
  // and missing product left out), in number order.
  const ExportBlatt& abos = alle[0];
  // No column groups are chosen here, which means all of them, hence 51 columns.
  ASSERT_EQ(abos.Kopf.size(), 51u);
  ASSERT_EQ(abos.Zeilen.size(), 3u);
  EXPECT_EQ(exportSpalte(abos, 0, "Abo-Nr."), "A-3-2026-0001");
  EXPECT_EQ(exportSpalte(abos, 0, "Menge"), "int:3");
  EXPECT_EQ(exportSpalte(abos, 1, "Menge"), "dec3:2.500");
  EXPECT_EQ(exportSpalte(abos, 0, "Straße"), "Hauptweg");
  EXPECT_EQ(exportSpalte(abos, 0, "Kategorie"), "Zeitschriften");
  // 3 x 10 = 30 net per month, 35.70 with 19 percent tax, and 360 for twelve months.
  EXPECT_EQ(exportSpalte(abos, 0, "je Zeitraum netto"), "dec2:30.00");
  EXPECT_EQ(exportSpalte(abos, 0, "je Zeitraum brutto"), "dec2:35.70");
  EXPECT_EQ(exportSpalte(abos, 0, "Jahreswert netto"), "dec2:360.00");
  EXPECT_EQ(exportSpalte(abos, 0, "individueller Preis"), "nein");
  EXPECT_EQ(exportSpalte(abos, 1, "individueller Preis"), "ja");
  EXPECT_EQ(exportSpalte(abos, 1, "Einzelpreis netto"), "dec4:12.0000");
  EXPECT_EQ(exportSpalte(abos, 0, "Zahlungsart"), "SEPA-Lastschrift");
  EXPECT_EQ(exportSpalte(abos, 0, "Aktivierung"), "bei Bezahlung");
  // Draft and cancelled invoices count for nothing; two periods on RE-1.
  EXPECT_EQ(exportSpalte(abos, 0, "Rechnungen"), "int:1");
  EXPECT_EQ(exportSpalte(abos, 0, "abgerechnet netto"), "dec2:60.00");
  EXPECT_EQ(exportSpalte(abos, 0, "letzte Rechnung"), "RE-1");
  EXPECT_EQ(exportSpalte(abos, 0, "Status letzte Rechnung"), "Offen");
  EXPECT_EQ(exportSpalte(abos, 0, "offene Posten brutto"), "dec2:51.40");
  EXPECT_EQ(exportSpalte(abos, 2, "offene Posten brutto"), "dec2:0.00");
  EXPECT_EQ(exportSpalte(abos, 2, "Status letzte Rechnung"), "Bezahlt");
  EXPECT_EQ(exportSpalte(abos, 1, "Rechnungen"), "int:0");
  EXPECT_EQ(exportSpalte(abos, 1, "letzte Rechnung"), "");
  // Renewing: no end of term; not renewing: the billed end.
  EXPECT_EQ(exportSpalte(abos, 0, "Laufzeitende"), "");
  EXPECT_EQ(exportSpalte(abos, 2, "Laufzeitende"), "date:2026-02-28");

  // The open periods are those the billing itself sees; paused has none.
  const auto erwartet = OpenPeriods(db, w.a1, "2026-05-10");
  ASSERT_FALSE(erwartet.empty());
  EXPECT_EQ(exportSpalte(abos, 0, "offene Zeiträume"), "int:" + std::to_string(erwartet.size()));
  EXPECT_EQ(exportSpalte(abos, 1, "offene Zeiträume"), "int:0");
  EXPECT_EQ(exportSpalte(abos, 1, "offen netto"), "dec2:0.00");
  const ExportBlatt& offen = alle[6];
  // The paused A2 adds no rows, so the sheet holds just the open periods of A1 and A3.
  ASSERT_EQ(offen.Zeilen.size(), erwartet.size() + OpenPeriods(db, w.a3, "2026-05-10").size());
  EXPECT_EQ(exportSpalte(offen, 0, "Zeitraum von"), "date:" + erwartet[0].Start);
  EXPECT_NE(erwartet[0].Start, "2026-03-01") << "the draft's period counts as billed";

  // Shipping uses the shipping address, customers the billing one.
  bool lager = false;
  for (size_t i = 0; i < alle[1].Zeilen.size(); ++i) lager |= exportSpalte(alle[1], i, "Empfänger") == "Muster Lager";
  EXPECT_TRUE(lager);
  EXPECT_EQ(exportSpalte(alle[2], 0, "Anschrift: Name"), "Dr. Eva Meier");
  EXPECT_EQ(exportSpalte(alle[2], 0, "Briefanrede"), "Sehr geehrte Frau Dr. Meier,");

  // Products and categories count every subscription, inactive products too.
  const ExportBlatt& prod = alle[3];
  ASSERT_EQ(prod.Zeilen.size(), 2u);
  EXPECT_EQ(exportSpalte(prod, 0, "Abos gesamt"), "int:2");
  // 3 from A1 and 1 from A3, whose status is "offen": such a subscription counts as running, and
  // its 10 a month join the 30 of A1.
  EXPECT_EQ(exportSpalte(prod, 0, "Menge laufend"), "int:4");
  EXPECT_EQ(exportSpalte(prod, 0, "Monatswert netto"), "dec2:40.00");
  EXPECT_EQ(exportSpalte(prod, 0, "Abo-Beginn"), startregelText("day_of_month", 15, true));
  EXPECT_EQ(exportSpalte(prod, 1, "aktiv"), "nein");
  const ExportBlatt& kat = alle[4];
  ASSERT_EQ(kat.Zeilen.size(), 2u);
  EXPECT_EQ(exportSpalte(kat, 1, "Kategorie"), "(ohne Kategorie)");
  // The row for products without a category has no sort number, so the cell stays empty instead of
  // showing a zero.
  EXPECT_EQ(exportSpalte(kat, 1, "Sortierung"), "");
  EXPECT_EQ(exportSpalte(kat, 1, "Abo-Produkte"), "int:1");
  EXPECT_EQ(exportSpalte(kat, 1, "davon aktiv"), "int:0");

  // Billed periods: every row, the cancelled one with nothing open.
  const ExportBlatt& re = alle[5];
  // Unlike the figures on the subscriptions sheet, this list keeps draft and cancelled invoices:
  // four periods of A1 and one of A3.
  ASSERT_EQ(re.Zeilen.size(), 5u);
  EXPECT_EQ(exportSpalte(re, 0, "Beleg-Nr."), "RE-1");
  EXPECT_EQ(exportSpalte(re, 1, "Beleg-Nr."), "RE-1");
  EXPECT_EQ(exportSpalte(re, 0, "Beleg offen"), "dec2:51.40");
  EXPECT_EQ(exportSpalte(re, 4, "Belegstatus"), "Storniert");
  EXPECT_EQ(exportSpalte(re, 4, "Beleg offen"), "dec2:0.00");
  EXPECT_EQ(exportSpalte(re, 0, "Position brutto"), "dec2:35.70");

  // History: the moment as a date cell with its time, no user.
  const ExportBlatt& verlauf = alle[7];
  ASSERT_EQ(verlauf.Zeilen.size(), 2u);
  EXPECT_EQ(exportSpalte(verlauf, 0, "Zeitpunkt"), "zeit:2026-03-01 10:15");
  EXPECT_EQ(exportSpalte(verlauf, 0, "Benutzer"), "");

  // Filters and the sheet options.
  struct Fall {
    // Category 0 means "without category". "yes" is no known value for the renewal and filters
    // nothing, while "0" does. A1 renews and so has no end to compare. The search trims its text
    // and looks for it as one piece across neighbouring fields: number and product number adjoin,
    // number and product name do not.
    const char* was;
    std::function<void(ExportOptionen&)> setze;
    std::vector<std::string> nummern;
  } faelle[] = {
      {"ohne Kategorie", [](ExportOptionen& o) { o.Kategorien = {0}; }, {"A-3-2026-0002"}},
      {"AutoRenew yes", [](ExportOptionen& o) { o.AutoRenew = "yes"; }, {"A-3-2026-0001", "A-3-2026-0002", "A-3-2026-0003"}},
      {"AutoRenew 0", [](ExportOptionen& o) { o.AutoRenew = "0"; }, {"A-3-2026-0002", "A-3-2026-0003"}},
      {"eigener Preis", [](ExportOptionen& o) { o.EigenerPreis = "1"; }, {"A-3-2026-0002"}},
      {"Ende ab", [](ExportOptionen& o) { o.EndeVon = "2026-01-01"; }, {"A-3-2026-0002", "A-3-2026-0003"}},
      {"offene Posten", [](ExportOptionen& o) { o.NurOffenePosten = true; }, {"A-3-2026-0001"}},
      {"Suche über Nachbarn", [](ExportOptionen& o) { o.Suche = " 0003 ABO-0001 "; }, {"A-3-2026-0003"}},
      {"Suche nicht benachbart", [](ExportOptionen& o) { o.Suche = "0003 magazin"; }, {}},
      {"Status", [](ExportOptionen& o) { o.Status = {"pausiert", "offen"}; }, {"A-3-2026-0002", "A-3-2026-0003"}},
  };
  for (const auto& f : faelle) {
    // Fresh options for each case, so that no filter carries over into the next one.
    auto o = w.optionen({"abos"});
    f.setze(o);
    const auto b = BaueExport(db, o);
    std::vector<std::string> nummern;
    for (size_t i = 0; i < b[0].Zeilen.size(); ++i) nummern.push_back(exportSpalte(b[0], i, "Abo-Nr."));
    EXPECT_EQ(nummern, f.nummern) << f.was;
  }

  auto o = w.optionen({"abos", "produkte", "rechnungen", "verlauf"});
  o.Spalten = {"notizen"};
  o.Status = {"aktiv", "offen"};
  o.ProduktStatus = "inaktiv";
  o.Belegstatus = {"bezahlt"};
  o.VerlaufVon = o.VerlaufBis = "2026-03-01";
  auto b = BaueExport(db, o);
  // The 14 leading columns and "angelegt am" at the end are always there; the chosen group puts
  // its one column between them.
  ASSERT_EQ(b[0].Kopf.size(), 16u);
  EXPECT_EQ(b[0].Kopf[14], "Notiz");
  EXPECT_EQ(b[0].Kopf[15], "angelegt am");
  ASSERT_EQ(b[1].Zeilen.size(), 1u);
  EXPECT_EQ(exportSpalte(b[1], 0, "Abo-Produkt-Nr."), "ABO-0002");
  // The one subscription of this product is A2, which is paused and thus outside the chosen
  // status. It still counts, because products are figured from all subscriptions.
  EXPECT_EQ(exportSpalte(b[1], 0, "Abos gesamt"), "int:1") << "the status filter does not change the product figures";
  ASSERT_EQ(b[2].Zeilen.size(), 1u) << "paid invoices only";
  EXPECT_EQ(exportSpalte(b[2], 0, "Beleg-Nr."), "RE-3");
  // Both bounds are the same day and the entry is from 10:15, so the upper bound takes in its
  // whole day. The entry of 2 March is out.
  ASSERT_EQ(b[3].Zeilen.size(), 1u);

  o = w.optionen({"rechnungen"});
  o.LeistungVon = "2026-02-01";
  o.LeistungBis = "2026-02-28";
  // February was billed twice: on RE-1 for A1 and on RE-3 for A3. The period decides here, not the
  // date of the invoice.
  EXPECT_EQ(BaueExport(db, o)[0].Zeilen.size(), 2u);

  // A failing sheet query fails the whole export under the sheet's title.
  db.exec("DROP TABLE `subscription_history`");
  const std::string fehler = fehlerText([&] { BaueExport(db, w.optionen({"abos", "verlauf"})); });
  // Only the title in front is compared, since the rest of the message is the database's own
  // wording and differs between engines.
  EXPECT_TRUE(startsWith(fehler, "Abo-Verlauf: ")) << fehler;
}

TEST(AboExport, GanzerExportSQLite) {
  testutil::SQLiteScratch s;
  ganzerExport(s.db);
}

TEST(AboExport, GanzerExportMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_aboexp", testutil::kUtf8mb4Unicode);
  ganzerExport(scratch.db);
}

// The written file as LibreOffice reads it: every sheet as CSV with the
// cells as shown, and the flat XML it saves (types, filter, frozen row).
TEST(AboExport, LibreOfficeLiestDieDatei) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice fehlt";
  testutil::SQLiteScratch s;
  Exportwelt w(s.db);
  auto o = w.optionen({"abos", "kennzahlen", "versand"});
  // A key that matches no group leaves just the 15 fixed columns; an empty list would bring all
  // 51.
  o.Spalten = {"keine"};
  const std::string bytes = SchreibeODS(BaueExport(s.db, o));
  testutil::TempDir dir;
  testutil::writeFile(dir.path() / "abos.ods", bytes);
  auto lo = [&](const std::string& filter, const std::string& aus) {
    // A profile of its own inside the temporary directory keeps the conversion apart from the
    // user's settings and from an instance already running. The timeout turns a hanging conversion
    // into a failed one.
    const std::string cmd = "cd '" + dir.file("") + "' && timeout 180 soffice -env:UserInstallation=file://" +
                            dir.file("profil") + " --headless --norestore --convert-to '" + filter + "' --outdir '" +
                            dir.file(aus) + "' abos.ods >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  // The filter options set comma, double quote and UTF-8; the last one, -1, exports every sheet to
  // a file of its own, named after the workbook and the sheet.
  ASSERT_EQ(lo("csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false,-1", "csv"), 0);
  std::istringstream abos(testutil::readFile(dir.path() / "csv" / "abos-Abonnements.csv"));
  std::string kopf, z1, z2;
  // Reading line by line works because no cell of these columns holds a line break. The shipping
  // list does have such cells and is therefore searched as a whole.
  std::getline(abos, kopf);
  std::getline(abos, z1);
  std::getline(abos, z2);
  EXPECT_EQ(kopf, "Abo-Nr.,Status,Kunden-Nr.,Kunde,Abo-Produkt-Nr.,Abo-Produkt,Kategorie,Rhythmus,Menge,Bestelldatum,"
                  "Beginn,abgerechnet bis,Zahlungsart,Aktivierung,angelegt am");
  EXPECT_TRUE(startsWith(z1, "A-3-2026-0001,Aktiv,K-1,Muster GmbH,ABO-0001,Magazin,Zeitschriften,")) << z1;
  EXPECT_NE(z1.find(",3,"), std::string::npos) << z1;
  EXPECT_NE(z2.find(",2.500,"), std::string::npos) << z2;
  const std::string kennzahlen = testutil::readFile(dir.path() / "csv" / "abos-Kennzahlen.csv");
  EXPECT_TRUE(startsWith(kennzahlen, "Auswertung,Wert,Abos,")) << kennzahlen;
  // Three subscriptions, two of them effective because A2 is paused, and a quantity of 3 + 2.5 + 1
  // = 6.5 over all three.
  EXPECT_NE(kennzahlen.find("Gesamt,Stichtag 10.05.2026,3,2,6.500,"), std::string::npos) << kennzahlen;
  const std::string versand = testutil::readFile(dir.path() / "csv" / "abos-Versandliste.csv");
  EXPECT_NE(versand.find("\"Muster Lager\nLagerweg 9\n20095 Hamburg\""), std::string::npos) << versand;

  ASSERT_EQ(lo("fods", "fods"), 0);
  const std::string flach = testutil::readFile(dir.path() / "fods" / "abos.fods");
  // Column O is the 15th and row 4 the last: the filter covers the header and exactly the three
  // data rows.
  EXPECT_NE(flach.find("table:target-range-address=\"Abonnements.A1:Abonnements.O4\""), std::string::npos);
  EXPECT_NE(flach.find("table:display-filter-buttons=\"true\""), std::string::npos);
  EXPECT_NE(flach.find("office:value-type=\"float\" office:value=\"3\""), std::string::npos);
  // The stored value is 2.5 although the cell shows 2.500: the decimals are only a format, and the
  // cell stays a number to calculate with.
  EXPECT_NE(flach.find("office:value-type=\"float\" office:value=\"2.5\""), std::string::npos);
  EXPECT_NE(flach.find("office:value-type=\"date\" office:date-value=\"2026-01-01\""), std::string::npos);

  // A conversion without a view keeps no view settings, so the frozen row
  // is read from the file itself, by unzip, which also checks the archive.
  ASSERT_EQ(std::system(("cd '" + dir.file("") + "' && unzip -tq abos.ods >/dev/null && unzip -p abos.ods settings.xml > "
                         "settings.xml").c_str()),
            0);
  const std::string settings = testutil::readFile(dir.path() / "settings.xml");
  const auto blatt = settings.find("config:name=\"Abonnements\"");
  ASSERT_NE(blatt, std::string::npos);
  // The value 1 means that just the header row is frozen; the "<" after it rules out 10 and the
  // like. The search starts at the entry of the first sheet.
  const auto split = settings.find("config:name=\"VerticalSplitPosition\" config:type=\"int\">1<", blatt);
  // The hit has to lie before the entry of the next sheet, or it would belong to that one. A
  // missing setting fails as well, since npos is larger than any position.
  EXPECT_LT(split, settings.find("config:name=\"Versandliste\"", blatt)) << settings;
}

}  // namespace
}  // namespace kh::subscriptions
