/*
 * Runs the tax schemes against real databases and checks what ends up on head and lines. Most
 * database tests build a SchemaWelt, add lines through its repository, switch the scheme and read
 * the stored columns back. The round trips and the rules by date are plain functions run on both
 * SQLite and MariaDB; the refusals, the rollback and the derivation from the customer run on
 * SQLite alone. The margin summary is tested on documents in memory, and the last test covers VAT
 * ids and the accounts for self-assessed VAT. Where a state cannot be reached through the
 * interface, such as a locked draft, the tests write it by SQL.
 */
#include "betriebe/belege/steuerschema.h"

#include <gtest/gtest.h>

#include <cmath>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "finance/kontenrahmen.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// An empty result means that nothing was thrown, so one comparison covers both the refusal and its
// wording.
std::string schemaFehler(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// One business, one customer and two articles at 19 %, one of goods and one a service, which is
// the difference the category rules look at.
struct SchemaWelt {
  db::DB db;
  int64_t betrieb = 0, kunde = 0, ware = 0, dienst = 0;
  DocumentRepository repo;

  explicit SchemaWelt(db::DB d) : db(std::move(d)) {
    betrieb = neuerBetrieb(db, "Schema GmbH");
    kunde = neuerKunde(db, "K1", "Kunde");
    repo = NeuesDocumentRepository(db);
    repo.Bookings = nullptr;
    ware = variante("W-1", "physical", 19);
    dienst = variante("D-1", "service", 19);
  }
  // Type and rate belong to the product, so each variant gets a product of its own. The id
  // returned is the variant's, the one a document line refers to.
  int64_t variante(const std::string& sku, const std::string& typ, double satz) const {
    const int64_t p = db.exec("INSERT INTO `products` (`sku`, `name`, `type`, `tax_rate`) VALUES (?, ?, ?, ?)",
                              {sku, "Artikel " + sku, typ, satz})
                          .lastInsertId;
    return db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, ?)", {p, sku + "-V"}).lastInsertId;
  }
  // The fixed date matters to the tests that move a business's scheme history around it. The
  // document comes back without lines, so the expected totals consist of the test's own lines
  // only.
  int64_t beleg(const std::string& typ = "invoice") const {
    DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-10";
    in.TaxRate = 19;
    // A document is created with a line; the tests add their own.
    DocumentItemInput platzhalter;
    platzhalter.Name = "Platzhalter";
    platzhalter.Quantity = 1;
    in.Items = {platzhalter};
    const int64_t id = repo.createTyped(betrieb, typ, in);
    db.exec("DELETE FROM `document_items` WHERE `document_id` = ?", {id});
    return id;
  }
  // By default a line has no article and the unit "C62", which is not among the service units, so
  // it counts as goods. Such a line has no product rate to fall back on either.
  int64_t zeile(int64_t id, double satz, double netto, const std::string& einheit = "C62", int64_t variant = 0,
                double einkauf = 0) const {
    DocumentItemInput z;
    z.Name = "Zeile " + std::to_string(netto);
    z.Quantity = 1;
    z.UnitPriceNet = netto;
    z.TaxRate = satz;
    if (satz == 0) z.TaxCategory = "Z";  // else the line takes the default rate
    z.UnitCode = einheit;
    z.VariantID = variant;
    z.PurchasePriceNet = einkauf;
    return repo.AddItem(id, 19, z);
  }
  // The tests address these columns by index: 0 rate, 1 category, 2 gross unit price, 3 kept
  // regular rate, 4 line tax.
  db::Row position(int64_t itemID) const {
    return db.queryRow("SELECT `tax_rate`, `tax_category`, `unit_price_gross`, `regular_tax_rate`, `line_tax` FROM "
                       "`document_items` WHERE `id` = ?",
                       {itemID});
  }
  std::string scheme(int64_t id) const {
    return db.queryRow("SELECT `tax_scheme` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0);
  }
  // Everything a refused switch must leave as it was.
  std::string zustand(int64_t id) const {
    // Joins scheme, tax total and the tax columns of each line into one string, so a single
    // comparison shows any change. A kept rate of NULL appears as -1, which keeps it apart from a
    // real 0.
    std::string s = scheme(id);
    s += "|" + db.queryRow("SELECT `tax_total` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0);
    for (const auto& r : db.query("SELECT `tax_rate`, `tax_category`, COALESCE(`regular_tax_rate`, -1), `line_tax` "
                                  "FROM `document_items` WHERE `document_id` = ? ORDER BY `id`",
                                  {id}))
      s += "|" + r.get<std::string>(0) + "/" + r.get<std::string>(1) + "/" + r.get<std::string>(2) + "/" +
           r.get<std::string>(3);
    return s;
  }
};

// Each block takes a fresh invoice through one or more switches and checks the lines after them.
void rundreisen(const db::DB& db) {
  SchemaWelt w(db);
  // A free 7 % line to § 13b and back.
  int64_t id = w.beleg();
  int64_t z = w.zeile(id, 7, 12.3456);
  SetTaxScheme(w.repo, id, "reverse_charge");
  auto p = w.position(z);
  EXPECT_EQ(p.get<double>(0), 0);
  EXPECT_EQ(p.get<std::string>(1), "AE");
  // Shows that the rate was recorded before it was zeroed. With the two assignments swapped,
  // MariaDB would see 0 and keep nothing.
  EXPECT_DOUBLE_EQ(p.get<double>(3), 7);
  EXPECT_DOUBLE_EQ(p.get<double>(2), 12.3456);
  EXPECT_EQ(w.repo.Get(id).TaxTotal, 0);
  SetTaxScheme(w.repo, id, "standard");
  p = w.position(z);
  EXPECT_DOUBLE_EQ(p.get<double>(0), 7);
  EXPECT_EQ(p.get<std::string>(1), "S");
  EXPECT_DOUBLE_EQ(p.get<double>(2), 13.2098);  // 12.3456 × 1.07, 4 places
  EXPECT_TRUE(p.at(3).isNull());
  // 7 % of the line's net of about 12.35 is 0.86, so the totals were recalculated together with
  // the switch.
  EXPECT_DOUBLE_EQ(w.repo.Get(id).TaxTotal, 0.86);

  // A free 0 % line to export and back comes back at 19 %: it kept no rate.
  id = w.beleg();
  z = w.zeile(id, 0, 100);
  ASSERT_EQ(w.position(z).get<double>(0), 0);
  SetTaxScheme(w.repo, id, "export");
  EXPECT_EQ(w.position(z).get<std::string>(1), "G");
  SetTaxScheme(w.repo, id, "standard");
  // The line has neither a kept rate nor an article, which leaves the fallback of 19.
  EXPECT_DOUBLE_EQ(w.position(z).get<double>(0), 19);
  EXPECT_EQ(w.position(z).get<std::string>(1), "S");

  // Margin scheme on and off with the document's default rate 7: a kept 7 %
  // line returns to 7 %, a line without kept rate takes the default.
  id = w.beleg();
  // Neither line has an article, so the product rate cannot hide which of the other two sources
  // was used.
  const int64_t sieben = w.zeile(id, 7, 50), null = w.zeile(id, 0, 30);
  // Goes through the header's choice, since SetTaxScheme does not accept this code.
  SetBelegSteuerregime(w.repo, id, "margin_scheme");
  EXPECT_EQ(w.scheme(id), "margin_scheme");
  EXPECT_EQ(w.position(sieben).get<std::string>(1), "E");
  EXPECT_EQ(w.position(sieben).get<double>(0), 0);
  SetMarginScheme(w.repo, id, false, 7);
  EXPECT_EQ(w.scheme(id), "standard");
  EXPECT_DOUBLE_EQ(w.position(sieben).get<double>(0), 7);
  // 19 here would mean that the default rate passed in was ignored.
  EXPECT_DOUBLE_EQ(w.position(null).get<double>(0), 7);

  // Intra-EU: goods "K", services "AE", a user's "ae" stays and is stored "AE".
  id = w.beleg();
  // Covers both ways to recognise a service: the hour line by its unit, having no article, and the
  // others by the type of their product.
  const int64_t stunde = w.zeile(id, 19, 80, "HUR"), artikel = w.zeile(id, 19, 10, "C62", w.ware),
                leistung = w.zeile(id, 19, 20, "C62", w.dienst), umgestellt = w.zeile(id, 19, 5, "C62", w.ware);
  SetTaxScheme(w.repo, id, "intra_eu");
  // Stands for a user who moved a goods line to services. The recalculation forces the lines once
  // more and must keep that choice, only turning it into capitals.
  db.exec("UPDATE `document_items` SET `tax_category` = 'ae' WHERE `id` = ?", {umgestellt});
  w.repo.recalcTotals(id);
  const std::pair<int64_t, const char*> erwartet[] = {{stunde, "AE"}, {artikel, "K"}, {leistung, "AE"}, {umgestellt, "AE"}};
  for (const auto& [item, kat] : erwartet) {
    EXPECT_EQ(w.position(item).get<std::string>(1), kat) << item;
    EXPECT_EQ(w.position(item).get<double>(0), 0);
    // The lines have been forced twice by now. The second run found a rate of 0 and had to leave
    // the kept 19 alone.
    EXPECT_DOUBLE_EQ(w.position(item).get<double>(3), 19);
  }
  // Between exempt schemes the kept rates survive.
  SetTaxScheme(w.repo, id, "export");
  // The same lines are sorted anew for the other scheme: the service goes from "AE" to "O", the
  // goods from "K" to "G".
  EXPECT_EQ(w.position(stunde).get<std::string>(1), "O");
  EXPECT_EQ(w.position(artikel).get<std::string>(1), "G");
  SetTaxScheme(w.repo, id, "standard");
  EXPECT_DOUBLE_EQ(w.position(stunde).get<double>(0), 19);
  // The four lines add up to 80 + 10 + 20 + 5 = 115, and 19 % of that is 21.85.
  EXPECT_DOUBLE_EQ(w.repo.Get(id).TaxTotal, 21.85);

  // A margin-scheme document goes to export through the header: standard first.
  id = w.beleg();
  z = w.zeile(id, 19, 10, "C62", w.ware);
  SetBelegSteuerregime(w.repo, id, "margin_scheme");
  SetBelegSteuerregime(w.repo, id, "export");
  EXPECT_EQ(w.scheme(id), "export");
  EXPECT_EQ(w.position(z).get<std::string>(1), "G");
  // The kept rate was cleared at the stop at "standard" and recorded again by the export forcing.
  EXPECT_DOUBLE_EQ(w.position(z).get<double>(3), 19);

  // Forcing leaves a locked document alone.
  id = w.beleg();
  z = w.zeile(id, 19, 10);
  // Written by SQL, because SetTaxScheme would refuse the locked document. Without the lock, the
  // recalculation would turn the line to 0 % and "G".
  db.exec("UPDATE `documents` SET `tax_scheme` = 'export', `is_locked` = 1 WHERE `id` = ?", {id});
  w.repo.recalcTotals(id);
  EXPECT_DOUBLE_EQ(w.position(z).get<double>(0), 19);
  EXPECT_EQ(w.position(z).get<std::string>(1), "S");
}

// A business switched to § 19 UStG on 15 April and back on 1 June: each
// document takes the scheme of its own date when it is made and when it is
// re-dated, whatever the business's scheme is today; a § 19 draft leaves
// § 19 by the header's choice only where its date lies outside it.
void steuerartNachDatum(const db::DB& db) {
  SchemaWelt w(db);
  // Removes whatever history the new business came with, so that only the three periods below
  // count.
  db.exec("UPDATE `betriebe` SET `tax_scheme` = 'standard' WHERE `id` = ?", {w.betrieb});
  db.exec("DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ?", {w.betrieb});
  // Each entry holds from its own day until the next one begins. The first starts so early that it
  // covers every date before 15 April 2027.
  for (auto [ab, art] : {std::pair{"0001-01-01", "standard"}, std::pair{"2027-04-15", "small_business"},
                         std::pair{"2027-06-01", "standard"}})
    db.exec("INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`) VALUES (?, ?, ?)",
            {w.betrieb, std::string(ab), std::string(art)});
  // One line of 800 at 19 % carries 152.00 tax. Under § 19 the same invoice carries none, so the
  // total shows at once which rule was applied.
  auto neu = [&](const std::string& datum) {
    DocumentInput in;
    in.CustomerID = w.kunde;
    in.DocumentDate = in.DueDate = datum;
    in.TaxRate = 19;
    DocumentItemInput p;
    p.Name = "Montage";
    p.Quantity = 1;
    p.UnitPriceNet = 800;
    p.TaxRate = 19;
    in.Items = {p};
    return w.repo.createTyped(w.betrieb, "invoice", in);
  };
  // Changes only the dates and hands the customer back unchanged. The lines are not part of the
  // input, so a change on them comes from the scheme following the date.
  auto umdatieren = [&](int64_t id, const std::string& datum) {
    const Document d = w.repo.Get(id);
    UpdateHeaderInput h;
    h.CustomerID = d.CustomerID;
    h.DocumentDate = h.DueDate = datum;
    w.repo.UpdateHeader(id, h);
  };
  // Scheme and tax in whole cents as one string: 152.00 reads "standard 15200". Rounding to cents
  // avoids comparing doubles.
  auto stand = [&](int64_t id) {
    const Document d = w.repo.Get(id);
    return d.TaxScheme + " " + std::to_string(static_cast<int>(std::lround(d.TaxTotal * 100)));
  };
  // The dates sit on the borders: 15 April and 1 June are the first days of their periods, 31
  // March and 31 May the last. Both directions occur, into § 19 and out of it.
  struct Fall {
    const char* datum;
    const char* nachher;  // re-dated to this day
    std::string erst, dann;
  } faelle[] = {
      {"2027-03-25", "2027-04-20", "standard 15200", "small_business 0"},
      {"2027-04-15", "2027-03-31", "small_business 0", "standard 15200"},
      {"2027-05-20", "2027-06-02", "small_business 0", "standard 15200"},
      {"2027-06-01", "2027-05-31", "standard 15200", "small_business 0"},
  };
  for (const auto& c : faelle) {
    SCOPED_TRACE(c.datum);
    const int64_t id = neu(c.datum);
    EXPECT_EQ(stand(id), c.erst);
    // The derivation for a new document must name the same scheme as the document just made; the
    // part of the text before the blank is the scheme.
    EXPECT_EQ(w.repo.AutoTaxScheme(w.betrieb, w.kunde, c.datum), c.erst.substr(0, c.erst.find(' ')));
    // Crossing the border must change the lines as well as the head: into § 19 the 152.00
    // disappear, out of it they come back.
    umdatieren(id, c.nachher);
    EXPECT_EQ(stand(id), c.dann);
  }
  const std::string klein19 =
      "Kleinunternehmer (§ 19 UStG) weisen keine Umsatzsteuer aus - das Steuerregime folgt dem Betrieb";
  // Within § 19 the header cannot leave it; a § 19 draft dated outside it
  // (made before its date was known to the history) can.
  const int64_t imKlein = neu("2027-05-02");
  EXPECT_EQ(schemaFehler([&] { SetBelegSteuerregime(w.repo, imKlein, "standard"); }), klein19);
  EXPECT_EQ(stand(imKlein), "small_business 0");
  const int64_t vorher = neu("2027-03-02");
  // The code cannot be chosen through the interface, so SQL puts the draft into a scheme that its
  // date does not support.
  db.exec("UPDATE `documents` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {vorher});
  // On 2 March 2027 the business is taxed regularly, so the refusal does not apply. The line has
  // no article or kept rate and gets 19 %, again 152.00.
  SetBelegSteuerregime(w.repo, vorher, "standard");
  EXPECT_EQ(stand(vorher), "standard 15200");
}

}  // namespace

// Uses a new database, because the function rewrites the scheme history of its business.
TEST(Steuerschema, NachBelegdatumSQLite) {
  Frisch f;
  steuerartNachDatum(f.db);
}

// The macro provides the server the database is created on. Dates are compared inside the
// database, so the rule is checked on the second engine as well.
TEST(Steuerschema, NachBelegdatumMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  steuerartNachDatum(f.db);
}

TEST(Steuerschema, RundreisenSQLite) {
  Frisch f;
  rundreisen(f.db);
}

// This run gives the order of assignments in the forcing its real test: MariaDB uses values
// already changed in the same UPDATE, SQLite the old ones.
TEST(Steuerschema, RundreisenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  rundreisen(f.db);
}

// Goes through the refusals with one document for each reason. Every case checks the exact message
// and that the document is unchanged afterwards.
TEST(Steuerschema, Verweigerungen) {
  Frisch f;
  SchemaWelt w(f.db);
  const int64_t rechnung = w.beleg();
  w.zeile(rechnung, 19, 10);
  const int64_t gutschrift = neuerBeleg(f.db, w.betrieb, "self_billing", "E-AG-1");
  w.zeile(gutschrift, 19, 10);
  // A draft of a small business.
  const int64_t klein = w.beleg();
  w.zeile(klein, 19, 10);
  // Scheme and business are changed together. The refusal needs a business that is small on the
  // document's date; with the scheme alone, the draft could still leave § 19.
  f.db.exec("UPDATE `documents` SET `tax_scheme` = 'small_business', `betrieb_id` = ? WHERE `id` = ?",
            {neuerBetrieb(f.db, "Klein", "small_business"), klein});
  const int64_t gesperrt = w.beleg();
  w.zeile(gesperrt, 19, 10);
  // The line had to be added before this, while the document was still editable.
  f.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {gesperrt});
  const int64_t marge = w.beleg();
  w.zeile(marge, 19, 10);
  SetBelegSteuerregime(w.repo, marge, "margin_scheme");
  const int64_t angebot = w.beleg("offer");
  w.zeile(angebot, 19, 10);

  const std::string klein19 =
      "Kleinunternehmer (§ 19 UStG) weisen keine Umsatzsteuer aus - das Steuerregime folgt dem Betrieb";
  // The same code can fail for different reasons depending on the way in: on an invoice
  // "margin_scheme" is unknown to SetTaxScheme but accepted by the header's choice.
  struct Fall {
    int64_t id;
    std::string code;
    bool kopf;  // through the header's choice
    std::string fehler;
  } faelle[] = {
      {rechnung, "margin_scheme", false, "unbekanntes Steuerregime \"margin_scheme\""},
      {rechnung, "oss", false, "unbekanntes Steuerregime \"oss\""},
      {rechnung, "small_business", false, "unbekanntes Steuerregime \"small_business\""},
      {gutschrift, "standard", false,
       "bei Abrechnungsgutschriften über „ohne Umsatzsteuer“ mit dem Grund „Steuerschuldnerschaft des "
       "Leistungsempfängers (§ 13b UStG)“"},
      {klein, "reverse_charge", false, klein19},
      {klein, "margin_scheme", true, klein19},
      {gesperrt, "export", false, kNichtBearbeitbar},
      {gesperrt, "margin_scheme", true, kNichtBearbeitbar},
      {marge, "export", false,
       "Differenzbesteuerung und Drittland: Ausfuhrlieferung / nicht steuerbare Leistung schließen sich aus - bitte "
       "zuerst die Differenzbesteuerung ausschalten"},
      {angebot, "margin_scheme", true, "die Differenzbesteuerung gilt nur für Rechnungen und Gutschriften"},
      {999999, "export", false, "Beleg nicht gefunden: SQL: die Abfrage ergab keine Zeile"},
  };
  for (const auto& c : faelle) {
    // The last case has no document, so there is no state to read before or after it.
    const std::string vorher = c.id == 999999 ? "" : w.zustand(c.id);
    EXPECT_EQ(schemaFehler([&] {
                c.kopf ? SetBelegSteuerregime(w.repo, c.id, c.code) : SetTaxScheme(w.repo, c.id, c.code);
              }),
              c.fehler)
        << c.id << " " << c.code;
    if (c.id != 999999) EXPECT_EQ(w.zustand(c.id), vorher);
  }
  // The table reaches only the two other entry points. This one must test the lock by itself.
  EXPECT_EQ(schemaFehler([&] { SetMarginScheme(w.repo, gesperrt, true, 0); }), kNichtBearbeitbar);
}

// Uses a SQLite trigger to make the switch fail halfway, when the head and the first line have
// already been written.
TEST(Steuerschema, FehlschlagLaesstRegimeUndZeilenBeisammen) {
  Frisch f;
  SchemaWelt w(f.db);
  const int64_t id = w.beleg();
  // The order matters: the 7 % line is restored first and passes the trigger, the 19 % line comes
  // second and sets it off.
  w.zeile(id, 7, 10);
  w.zeile(id, 19, 20);
  SetTaxScheme(w.repo, id, "reverse_charge");
  const std::string vorher = w.zustand(id);
  // Restoring the second line fails after the scheme went back to "standard".
  f.db.exec("CREATE TRIGGER `kaputt` BEFORE UPDATE OF `tax_rate` ON `document_items` WHEN NEW.`tax_rate` = 19 "
            "BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  EXPECT_NE(schemaFehler([&] { SetTaxScheme(w.repo, id, "standard"); }), "");
  // Had the head stayed at "standard" with the lines still at 0 %, a second attempt would find the
  // scheme already set and return without repairing them.
  EXPECT_EQ(w.zustand(id), vorher);
  f.db.exec("DROP TRIGGER `kaputt`");
  // Setting the same scheme again now does its whole work.
  SetTaxScheme(w.repo, id, "standard");
  // 0.70 on the 7 % line and 3.80 on the 19 % line.
  EXPECT_DOUBLE_EQ(w.repo.Get(id).TaxTotal, 4.5);
}

TEST(Steuerschema, AbleitungNachKunde) {
  Frisch f;
  SchemaWelt w(f.db);
  // The rows cover the customer's treatment, the § 13b mark alone, the way back to "standard" and
  // a scheme that already fits. Delivery notes and margin-scheme invoices must stay untouched, and
  // a delivery note under "reverse_charge" still reports itself as exempt.
  struct Fall {
    std::string typ, behandlung;
    int rc13b;
    std::string vorher;
    SchemaAbleitung erwartet;
    std::string nachher;
  } faelle[] = {
      {"invoice", "reverse_charge", 0, "standard", {true, true}, "reverse_charge"},
      {"invoice", "intra_eu", 0, "standard", {true, true}, "intra_eu"},
      {"offer", "export", 0, "standard", {true, true}, "export"},
      {"invoice", "", 1, "standard", {true, true}, "reverse_charge"},
      {"credit_note", "", 0, "export", {true, false}, "standard"},
      {"invoice", "export", 0, "export", {false, true}, "export"},
      {"invoice", "", 0, "standard", {false, false}, "standard"},
      {"delivery_note", "export", 0, "standard", {false, false}, "standard"},
      {"delivery_note", "", 0, "reverse_charge", {false, true}, "reverse_charge"},
      {"invoice", "export", 0, "margin_scheme", {false, false}, "margin_scheme"},
  };
  for (const auto& c : faelle) {
    // The rows share one customer, so both fields are set anew each time. An empty treatment is
    // stored as NULL, which the derivation has to treat as none.
    f.db.exec("UPDATE `customers` SET `tax_treatment` = ?, `reverse_charge_13b` = ? WHERE `id` = ?",
              {c.behandlung.empty() ? db::Value(db::Null{}) : db::Value(c.behandlung), c.rc13b, w.kunde});
    const int64_t id = w.beleg(c.typ);
    w.zeile(id, 19, 10);
    // Comes after the document is made, so the row starts from the wanted scheme whatever the
    // creation chose.
    f.db.exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ?", {c.vorher, id});
    const SchemaAbleitung a = ReverseChargeNachKunde(w.repo, id);
    EXPECT_EQ(a.Geaendert, c.erwartet.Geaendert) << c.typ << " " << c.behandlung << " " << c.vorher;
    EXPECT_EQ(a.Steuerfrei, c.erwartet.Steuerfrei) << c.typ << " " << c.behandlung << " " << c.vorher;
    EXPECT_EQ(w.scheme(id), c.nachher) << c.typ << " " << c.behandlung << " " << c.vorher;
  }
  // A small business since after the document's date: the derived scheme
  // is not selectable, so it becomes "standard".
  f.db.exec("UPDATE `customers` SET `tax_treatment` = NULL, `reverse_charge_13b` = 0 WHERE `id` = ?", {w.kunde});
  const int64_t id = w.beleg();
  f.db.exec("UPDATE `documents` SET `tax_scheme` = 'reverse_charge' WHERE `id` = ?", {id});
  f.db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {w.betrieb});
  // Moves the small-business entry to 1 June 2026, after the document's date of 10 March. The
  // entry added below makes the business "standard" on that day.
  f.db.exec("UPDATE `betrieb_tax_schemes` SET `valid_from` = '2026-06-01' WHERE `betrieb_id` = ? AND `tax_scheme` = "
            "'small_business'",
            {w.betrieb});
  f.db.exec("INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`) VALUES (?, '0001-01-01', "
            "'standard')",
            {w.betrieb});
  const SchemaAbleitung a = ReverseChargeNachKunde(w.repo, id);
  EXPECT_TRUE(a.Geaendert);
  EXPECT_FALSE(a.Steuerfrei);
  EXPECT_EQ(w.scheme(id), "standard");

  EXPECT_TRUE(IstReverseChargeGrund("Steuerschuldnerschaft des Leistungsempfängers"));
  // The capital B checks that the comparison ignores case.
  EXPECT_TRUE(IstReverseChargeGrund("nach § 13B UStG"));
  EXPECT_FALSE(IstReverseChargeGrund("steuerfrei nach § 4 Nr. 8"));
  f.db.exec("UPDATE `customers` SET `reverse_charge_13b` = 1 WHERE `id` = ?", {w.kunde});
  EXPECT_TRUE(KundeReverseCharge13b(w.repo, w.kunde));
  // An id of 0 is answered without a query. The contact below is looked up and not found; both
  // mean "no mark".
  EXPECT_FALSE(KundeReverseCharge13b(w.repo, 0));
  EXPECT_FALSE(KontaktReverseCharge13b(w.repo, 424242));
}

namespace {

// Builds a line in memory, without a database. Net equals gross, as on a line without VAT, and
// with a quantity of 1 the purchase price is also the purchase amount. Without a type the optional
// field stays unset.
DocumentItem margenZeile(const std::string& name, double verkauf, double einkauf, const std::string& typ = "") {
  DocumentItem it;
  it.Name = name;
  it.Quantity = 1;
  it.LineNet = it.LineGross = verkauf;
  it.PurchasePriceNet = einkauf;
  if (!typ.empty()) it.ItemType = typ;
  return it;
}

}  // namespace

// One line for each path: a profit, a loss, two without a purchase price and a discount.
TEST(Differenzbesteuerung, Margenuebersicht) {
  Document d;
  d.TaxScheme = "margin_scheme";
  d.Items = {margenZeile("Uhr", 119, 50), margenZeile("Radio", 40, 50), margenZeile("A", 20, 0),
             margenZeile("B", 10, 0), margenZeile("Rabatt", -10, 0, "discount")};
  const MarginSummary s = MarginSummaryVon(d);
  // Five lines give four positions, since the discount is not one.
  ASSERT_EQ(s.Positions.size(), 4u);
  EXPECT_DOUBLE_EQ(s.Positions[0].MarginGross, 69.00);
  // 69 / 1.19 is 57.983, rounded to 57.98. The remaining 11.02 are the tax.
  EXPECT_DOUBLE_EQ(s.Positions[0].MarginNet, 57.98);
  EXPECT_DOUBLE_EQ(s.Positions[0].MarginTax, 11.02);
  EXPECT_TRUE(s.Positions[1].Loss);
  EXPECT_EQ(s.Positions[1].MarginGross, 0);
  EXPECT_EQ(s.Positions[1].MarginTax, 0);
  // The loss lowers no other margin; the discount lowers the sales only.
  EXPECT_DOUBLE_EQ(s.MarginGross, 69 + 20 + 10);
  EXPECT_DOUBLE_EQ(s.SalesGross, 119 + 40 + 20 + 10 - 10);
  // "A" yields 20 - 16.81 = 3.19 and "B" 10 - 8.40 = 1.60. The loss on "Radio" adds nothing.
  EXPECT_NEAR(s.MarginTax, 11.02 + 3.19 + 1.60, 1e-9);
  // Sales of 179.00 less 15.81 tax leave 163.19.
  EXPECT_NEAR(s.MarginRevenueNet(), 179 - 15.81, 1e-9);
  EXPECT_EQ(s.MissingPurchasePrice, (std::vector<std::string>{"A", "B"}));
  const auto h = s.MarginHints();
  // Two missing prices share one hint and the loss has its own.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], "Ohne Einkaufspreis wird die gesamte Position als Marge versteuert. Bitte den Einkaufspreis "
                  "eintragen bei: „A“, „B“");
  EXPECT_EQ(h[1], "Verkauf unter Einkaufspreis bei „Radio“ – die Marge ist null. Ein Verlust mindert die Steuer "
                  "anderer Positionen nicht (§ 25a Abs. 3 UStG).");
  EXPECT_TRUE(s.MarginRoundingOK());
  MarginSummary schief = s;
  // Two cents exceed the tolerance, where one would still pass.
  schief.MarginTax += 0.02;
  EXPECT_FALSE(schief.MarginRoundingOK());

  // A line still at a standard rate sets the margin rate.
  d.Items[2].TaxRate = 7;
  // The line at 7 % comes first but lies below 15 and is passed over.
  d.Items[3].TaxRate = 16;
  EXPECT_EQ(MarginRate(d), 16);
  // The same lines under another scheme give an empty summary, and with it no hints.
  d.TaxScheme = "standard";
  EXPECT_TRUE(MarginSummaryVon(d).Positions.empty());
  EXPECT_TRUE(MarginSummaryVon(d).MarginHints().empty());
}

TEST(Differenzbesteuerung, EinkaufspreisAusAbrechnungsgutschrift) {
  Frisch f;
  SchemaWelt w(f.db);
  // Writes the rows by SQL, so that number, date, lock and amounts can be combined freely, a
  // locked note included.
  auto gutschrift = [&](const std::string& nr, const std::string& datum, int gesperrt, double menge, double brutto) {
    const int64_t id = f.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                 "`document_date`, `is_locked`) VALUES (?, 'self_billing', ?, ?, ?)",
                                 {w.betrieb, nr, datum, gesperrt})
                           .lastInsertId;
    f.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `line_gross`, "
              "`variant_id`) VALUES (?, 1, 'Ankauf', ?, ?, ?)",
              {id, menge, brutto, w.ware});
  };
  EXPECT_FALSE(LastPurchaseFromSelfBilling(w.repo, w.ware).Gefunden);
  gutschrift("AG-1", "2026-02-01", 1, 2, 100);
  gutschrift("AG-2", "2026-03-01", 1, 3, -100);  // a returned line still gives a positive price
  gutschrift("AG-3", "2026-03-01", 1, 4, 90);    // same date, higher id
  gutschrift("E-AG", "2026-04-01", 0, 1, 999);   // draft
  // The draft is the newest but not final. Of the two notes dated 1 March the higher id wins, and
  // 90 for 4 pieces is 22.50.
  Einkaufspreis e = LastPurchaseFromSelfBilling(w.repo, w.ware);
  EXPECT_TRUE(e.Gefunden);
  EXPECT_EQ(e.Belegnummer, "AG-3");
  EXPECT_DOUBLE_EQ(e.Preis, 22.5);
  // AG-3 without a line of this article (its lines stay: it is final)
  f.db.exec("UPDATE `document_items` SET `variant_id` = NULL WHERE `document_id` IN (SELECT `id` FROM `documents` "
            "WHERE `document_number` = 'AG-3')");
  // The next in line is AG-2: 100 / 3 = 33.33, with the sign dropped. AG-1 would have given 50.
  EXPECT_DOUBLE_EQ(LastPurchaseFromSelfBilling(w.repo, w.ware).Preis, 33.33);
  EXPECT_FALSE(LastPurchaseFromSelfBilling(w.repo, 0).Gefunden);

  // A line added to a margin-scheme invoice without purchase price takes it.
  const int64_t id = w.beleg();
  SetBelegSteuerregime(w.repo, id, "margin_scheme");
  // The line is entered at 19 % without a purchase price. It must be stored at 0 % with "E", which
  // shows that adding a line applies the document's scheme.
  const int64_t z = w.zeile(id, 19, 50, "C62", w.ware);
  const auto r = f.db.queryRow("SELECT `purchase_price_net`, `tax_rate`, `tax_category` FROM `document_items` WHERE "
                               "`id` = ?",
                               {z});
  EXPECT_DOUBLE_EQ(r.get<double>(0), 33.33);
  EXPECT_EQ(r.get<double>(1), 0);
  EXPECT_EQ(r.get<std::string>(2), "E");
}

TEST(UmsatzsteuerEU, DeutscheUStIdUndSelbstveranlagungskonten) {
  // Blanks and lower case are accepted. "DE" must be followed by exactly nine digits, so eight,
  // ten, another country and an empty text all fail.
  const std::pair<const char*, bool> ids[] = {{"de 123 456 789", true}, {"DE123456789", true},
                                              {"DE12345678", false},    {"DE1234567890", false},
                                              {"ATU12345678", false},   {"", false}};
  for (const auto& [id, ok] : ids) EXPECT_EQ(GermanVATIDLooksPlausible(id), ok) << id;

  Frisch f;
  finance::ImportChartOfAccounts(f.db, f.db.dialect(), "skr03");
  const int64_t betrieb = neuerBetrieb(f.db, "RC GmbH");
  // Finds an account's id by its number. The expected values can then be written as account
  // numbers, although the function returns ids.
  auto konto = [&](const std::string& nr) {
    return f.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  struct Fall {
    const char* art;
    double satz;
    const char* vorsteuer;
    const char* ust;
    const char* label;
  } faelle[] = {
      {"reverse_charge_13b", 19, "1577", "1787", "Reverse Charge § 13b UStG"},
      {"rc13b_inland", 7, "1578", "1785", "Reverse Charge § 13b UStG"},  // the accounts without "19 "
      {"eu_acquisition", 19, "1574", "1774", "innergemeinschaftlicher Erwerb"},
      {"eu_acquisition", 7, "1572", "1772", "innergemeinschaftlicher Erwerb"},
  };
  // Each pair of kind and rate must lead to its own input and output account and to the label of
  // the kind.
  for (const auto& c : faelle) {
    auto p = ReverseChargeAccounts(f.db, betrieb, c.art, c.satz);
    ASSERT_TRUE(p) << c.art << " " << c.satz;
    EXPECT_EQ(p->InputAccountID, konto(c.vorsteuer)) << c.art << " " << c.satz;
    EXPECT_EQ(p->OutputAccountID, konto(c.ust)) << c.art << " " << c.satz;
    EXPECT_EQ(p->Label, c.label);
  }
  // No account pair belongs to this rate, so the result is empty and not the pair of a
  // neighbouring rate.
  EXPECT_FALSE(ReverseChargeAccounts(f.db, betrieb, "reverse_charge_13b", 16));
  // The business's own EU input account comes first.
  f.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `eu_input_account_id`) VALUES (?, 19, ?)",
            {betrieb, konto("1577")});
  const int64_t eigenes = konto("1577");
  // The lookup is also made inside a transaction here. Account 1577 replaces the 1574 found before
  // for the same kind and rate.
  db::Tx tx = f.db.begin();
  auto p = ReverseChargeAccounts(tx, betrieb, "eu_acquisition", 19);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->InputAccountID, eigenes);
  tx.commit();
}
