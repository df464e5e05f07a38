/*
 * Checks VAT category handling in three layers: pure functions on documents built in memory,
 * account lookup and scheme rules against a fresh database, and the whole way from creating an
 * invoice through finalising to its postings and cancellation. The helpers at the top build lines
 * and documents with chosen categories and turn a thrown rule message into comparable text. The
 * database tests depend on order: chart and fiscal years come before posting, and master data is
 * set before the check that reads it. Expected messages, accounts and amounts are written out as
 * literals, so a change in wording or account assignment shows up here.
 */
#include "betriebe/belege/steuerkategorien.h"

#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/uhr.h"
#include "finance/kontenrahmen.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Tax and gross are derived from the net without rounding, so a test can pass fractions of a cent:
// 100 at 19 % gives 19 and 119, while 100.004 stays as it is.
DocumentItem katZeile(const std::string& kat, double rate = 0, double net = 100) {
  DocumentItem it;
  it.Name = "Zeile " + kat;
  it.TaxCategory = kat;
  it.TaxRate = rate;
  it.LineNet = net;
  it.LineTax = net * rate / 100.0;
  it.LineGross = net + it.LineTax;
  return it;
}

// The document exists in memory alone, with one line of net 100 at 0 % per category; an empty list
// gives a document without lines. Ids are left for the caller to set where a rule reads master
// data.
Document katBeleg(const std::string& scheme, const std::vector<std::string>& kats, const std::string& typ = "invoice") {
  Document d;
  d.DocumentType = typ;
  d.TaxScheme = scheme;
  for (const auto& k : kats) d.Items.push_back(katZeile(k));
  return d;
}

// Empty text means the document passed. Any other exception is returned as text as well, so a
// database error appears as a mismatch and is not mistaken for a pass.
std::string regelFehler(const DocumentRepository& r, const Document& d) {
  try {
    steuerregimePruefen(r, d);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The messages are repeated here in full and not shared with the code under test, so rewording one
// there makes the comparison fail until both are changed. The string pieces are split at other
// places, which does not matter once they are joined.
const std::string kBrO11 =
    "Drittland: Ausfuhrlieferungen und nicht steuerbare Leistungen bitte in getrennten Rechnungen abrechnen - die "
    "E-Rechnung (EN 16931, Regel BR-O-11) lässt die Kategorie „nicht steuerbar“ nur allein zu";
const std::string kOhneSteuernummer =
    "Drittland, nicht steuerbare Leistung: Für die E-Rechnung wird die Steuernummer des Betriebs gebraucht (die "
    "USt-IdNr. darf dort nicht stehen) - bitte unter Betrieb → Steuer & Bank eintragen";
const std::string kKundeOhneUStId =
    "EU-Unternehmer: Der Kunde braucht eine gültige USt-IdNr. eines anderen EU-Staats (§ 6a Abs. 1 Nr. 2 bzw. § 3a "
    "Abs. 2 UStG) - bitte im Kundenstamm eintragen (und über das Bestätigungsverfahren des BZSt prüfen) oder das "
    "Steuerregime ändern";
const std::string kBetriebOhneUStId =
    "EU-Unternehmer: Auf der Rechnung muss die eigene USt-IdNr. stehen (§ 14a Abs. 1 und 3 UStG) - bitte unter "
    "Betrieb → Steuer & Bank eintragen";

}  // namespace

TEST(SteuerKategorien, Normalisieren) {
  // Covers the old codes in mixed case and with blanks, "ae" as the code that must not become "S",
  // and "x1" as an unknown code that is merely upper-cased.
  const std::pair<const char*, const char*> faelle[] = {
      {" aa ", "S"}, {"h", "S"}, {"A", "S"}, {"ab", "S"}, {"ae", "AE"}, {"", ""}, {" k", "K"}, {"x1", "X1"}};
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(steuerKategorieNormalisieren(ein), aus) << "'" << ein << "'";
}

TEST(SteuerKategorien, HinweisJeSteuerregime) {
  // The two sentences are expected with one blank between them and goods first; the cases below
  // use these texts for lines given in the opposite order.
  const std::string ig = std::string(kHinweisIgLieferung) + " " + kHinweisIgLeistung;
  const std::string ausfuhr = std::string(kHinweisAusfuhr) + " " + kHinweisNichtSteuerbar;
  struct Fall {
    std::string scheme;
    std::vector<std::string> kats;
    std::string hinweis;
  } faelle[] = {
      {"intra_eu", {"ae", "K"}, ig},                   // goods sentence first, whatever the line order
      {"intra_eu", {"K", "K"}, kHinweisIgLieferung},   // goods only
      {"intra_eu", {"S"}, kHinweisIgLieferung},        // a line not yet forced still names the goods
      {"intra_eu", {}, ""},                            // no lines, no notice
      {"export", {"O", "G"}, ausfuhr},                 // "G" then "O"
      {"export", {"G"}, kHinweisAusfuhr},              //
      {"export", {}, ""},                              //
      {"reverse_charge", {"S", "K"}, kHinweis13b},     // only the § 13b sentence
      {"margin_scheme", {"E"}, kHinweisDifferenz},     //
      {"small_business", {"E"}, kHinweisKleinunternehmer},
      {"standard", {"S", "Z"}, ""},
      {"", {"S"}, ""},
      {"oss", {"S"}, ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(TaxNoticeText(katBeleg(f.scheme, f.kats)), f.hinweis) << f.scheme;
  // Without a pair every category present is listed once.
  auto k = positionsKategorien(katBeleg("standard", {"s", "Z", "S", "a"}));
  // Sorting first keeps this check independent of the order in which categories are found. The
  // four inputs normalise to "S", "Z", "S", "S", so two remain.
  std::sort(k.begin(), k.end());
  EXPECT_EQ(k, (std::vector<std::string>{"S", "Z"}));
}

TEST(SteuerKategorien, AufteilungNachKategorieUndSatz) {
  // § 13b: the former 19 % and 7 % lines both at 0 % "AE" form one group.
  Document rc = katBeleg("reverse_charge", {});
  // The nets are chosen to tell the two ways of rounding apart: 150.007 becomes 150.01, whereas
  // rounding the lines first would give 150.00.
  rc.Items = {katZeile("AE", 0, 100.004), katZeile("AE", 0, 50.003)};
  auto g = SteuerAufteilung(rc);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].Kategorie, "AE");
  EXPECT_EQ(g[0].Rate, 0);
  EXPECT_DOUBLE_EQ(g[0].Net, 150.01);
  EXPECT_DOUBLE_EQ(g[0].Gros, 150.01);

  // Empty categories derive from rate and scheme; groups keep the order of
  // their first line.
  Document st = katBeleg("standard", {});
  // The first line has no category and a rate of 0, so it becomes "Z" and takes in the explicit
  // "Z" line: 10 + 5 = 15. The lines at 19 % and 7 % both become "S" but stay apart because the
  // rate is part of the key.
  st.Items = {katZeile("", 0, 10), katZeile("", 19, 100), katZeile("Z", 0, 5), katZeile("", 7, 20)};
  g = SteuerAufteilung(st);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].Kategorie, "Z");
  EXPECT_DOUBLE_EQ(g[0].Net, 15);
  EXPECT_EQ(g[1].Kategorie, "S");
  EXPECT_EQ(g[1].Rate, 19);
  EXPECT_DOUBLE_EQ(g[1].Tax, 19);
  EXPECT_DOUBLE_EQ(g[1].Gros, 119);
  EXPECT_EQ(g[2].Kategorie, "S");
  EXPECT_EQ(g[2].Rate, 7);

  const std::pair<const char*, const char*> abgeleitet[] = {
      {"export", "G"}, {"intra_eu", "K"}, {"reverse_charge", "AE"}, {"small_business", "E"}};
  // Each scheme gets a single line without a category. Using at(0) makes an empty result throw,
  // where a plain index would read out of bounds.
  for (const auto& [scheme, kat] : abgeleitet) {
    Document d = katBeleg(scheme, {""});
    EXPECT_EQ(SteuerAufteilung(d).at(0).Kategorie, kat) << scheme;
  }
}

TEST(SteuerKategorien, EUStaaten) {
  // Greece is accepted under both of its codes, and "XI", the VAT prefix of Northern Ireland,
  // counts as EU while "GB" does not. Case and surrounding blanks are ignored.
  for (const char* c : {"gr", "EL", "XI", " de ", "AT", "fr", "SK"}) EXPECT_TRUE(IsEUCountry(c)) << c;
  // An empty code and the incomplete "D" must be refused, not matched by their beginning.
  for (const char* c : {"CH", "GB", "NO", "", "US", "D"}) EXPECT_FALSE(IsEUCountry(c)) << c;
}

namespace {

// The numbers of the two charts overlap: each chart on a database of its own.
void erloeskontenPruefen(const db::DB& db, const std::string& rahmen) {
  struct Fall {
    const char* rahmen;
    const char* scheme;
    const char* kat;
    const char* konto;
  } faelle[] = {
      {"skr03", "intra_eu", "K", "8125"},     {"skr03", "intra_eu", "ae", "8336"},
      {"skr03", "reverse_charge", "AE", "8337"}, {"skr03", "export", "G", "8120"},
      {"skr03", "export", "O", "8338"},       {"skr04", "intra_eu", "K", "4125"},
      {"skr04", "intra_eu", "AE", "4336"},    {"skr04", "reverse_charge", "AE", "4337"},
      {"skr04", "export", "G", "4120"},       {"skr04", "export", "O", "4338"},
  };
  // The lookup under test returns row ids, so expected account numbers are turned into ids first.
  // This relies on a number occurring once in the database.
  auto konto = [&](const std::string& nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
  // The table holds both charts and the loop takes the rows of the imported one. The fallback -7
  // cannot be a row id, so a lookup that silently fell back cannot look like a hit.
  for (const auto& f : faelle)
    if (f.rahmen == rahmen)
      EXPECT_EQ(erloeskontoFuerKategorie(db, f.scheme, f.kat, -7), konto(f.konto)) << rahmen << " " << f.kat;
  // With the sales accounts switched off, the next two checks reach the fallback in different
  // ways: "S" has no account kind and is not looked up, while "K" is looked up and finds no active
  // account.
  db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `report_key` = 'sales'");
  EXPECT_EQ(erloeskontoFuerKategorie(db, "standard", "S", 42), 42);
  EXPECT_EQ(erloeskontoFuerKategorie(db, "intra_eu", "K", 42), 42);  // no active account left

  // An account of the kind serves whatever its name says; inside a
  // transaction too.
  const int64_t id = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                             "`report_key`, `is_active`, `account_kind`) VALUES ('8339', 'Dienstleistungen EU', "
                             "'revenue', 'sales', 1, 'eu_service')")
                         .lastInsertId;
  // The new account is the one active account of its kind, so the lookup through the transaction
  // must return its id. Under "reverse_charge" the same category asks for a different kind, which
  // has no active account left, and gives the fallback 1.
  db::Tx tx = db.begin();
  EXPECT_EQ(erloeskontoFuerKategorie(tx, "intra_eu", "AE", 1), id);
  EXPECT_EQ(erloeskontoFuerKategorie(tx, "reverse_charge", "AE", 1), 1);
  tx.commit();
}

}  // namespace

TEST(SteuerKategorien, ErloeskontenSQLite) {
  for (const char* rahmen : {"skr03", "skr04"}) {
    Frisch f;
    erloeskontenPruefen(f.db, rahmen);
  }
}

TEST(SteuerKategorien, ErloeskontenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  // One database is built here, so one chart is checked; importing the second into it would make
  // the lookup by account number ambiguous.
  erloeskontenPruefen(f.db, "skr03");
}

TEST(SteuerKategorien, RegelnVorDemFinalisieren) {
  Frisch f;
  const int64_t betrieb = neuerBetrieb(f.db, "Export GmbH");
  const int64_t kunde = neuerKunde(f.db, "K1", "Kunde");
  DocumentRepository repo = NeuesDocumentRepository(f.db);
  struct Fall {
    std::string typ, scheme;
    std::vector<std::string> kats;
    // These values are written to the master data before each case: the business's tax number and
    // VAT id, then the customer's VAT id. An empty expected error means the document must pass.
    std::string steuernummer, eigeneUStId, kundenUStId;
    std::string fehler;
    // The default lets most rows leave this out; the last one sets it to show that a tax number
    // alone satisfies § 13b.
    std::string kundenSteuernummer = "";
  } faelle[] = {
      {"invoice", "export", {"G", "O"}, "12/345/67890", "", "", kBrO11},
      {"credit_note", "export", {"o", "G"}, "12/345/67890", "", "", kBrO11},
      {"offer", "export", {"G", "O"}, "", "", "", ""},
      {"delivery_note", "intra_eu", {"K"}, "", "", "", ""},
      {"invoice", "export", {"O"}, "  ", "DE123456788", "", kOhneSteuernummer},
      {"invoice", "export", {"O"}, "12/345/67890", "", "", ""},
      {"invoice", "export", {"G", "G"}, "", "", "", ""},
      {"invoice", "export", {}, "", "", "", ""},
      {"invoice", "intra_eu", {"K"}, "", "DE123456788", "DE123456789", kKundeOhneUStId},
      {"invoice", "intra_eu", {"K"}, "", "DE123456788", "", kKundeOhneUStId},
      {"invoice", "intra_eu", {"K"}, "", "DE123456788", "CHE-123.456.789", kKundeOhneUStId},
      {"invoice", "intra_eu", {"K"}, "", " ", "ATU12345678", kBetriebOhneUStId},
      {"credit_note", "intra_eu", {"AE"}, "", "DE123456788", "ATU12345678", ""},
      {"invoice", "reverse_charge", {"AE"}, "", "", "", kReverseChargeOhneKennung},
      {"credit_note", "reverse_charge", {"AE"}, "", "", " ", kReverseChargeOhneKennung},
      {"invoice", "reverse_charge", {"AE"}, "", "", "DE123456789", ""},
      {"invoice", "reverse_charge", {"AE"}, "", "", "", "", "143/215/30158"},
  };
  // The cases include an offer and a delivery note that would break a rule as invoices and must
  // pass, numbers made of blanks that count as missing, and a German customer id that is refused
  // under "intra_eu" but accepted under "reverse_charge".
  for (const auto& c : faelle) {
    // All four numbers are overwritten on each pass, so nothing is carried over from the case
    // before.
    f.db.exec("UPDATE `betriebe` SET `tax_number` = ?, `vat_id` = ? WHERE `id` = ?",
              {c.steuernummer, c.eigeneUStId, betrieb});
    f.db.exec("UPDATE `customers` SET `vat_id` = ?, `tax_number` = ? WHERE `id` = ?",
              {c.kundenUStId, c.kundenSteuernummer, kunde});
    // The document is never stored. The check takes type, scheme, lines and the two ids from the
    // object and reads just the master data from the database.
    Document d = katBeleg(c.scheme, c.kats, c.typ);
    d.BetriebID = betrieb;
    d.CustomerID = kunde;
    EXPECT_EQ(regelFehler(repo, d), c.fehler) << c.typ << " " << c.scheme << " " << c.kundenUStId;
  }
}

// Follows one broken rule through both places where it must surface, the pre-check and Finalize,
// then repairs the master data and finalises the same document. The second half does the same for
// § 13b and compares the numbers of the two invoices.
TEST(SteuerKategorien, FinalisierenVerweigertVerletzteRegel) {
  Frisch f;
  const int64_t betrieb = neuerBetrieb(f.db, "EU GmbH");
  f.db.exec("UPDATE `betriebe` SET `vat_id` = 'DE123456788' WHERE `id` = ?", {betrieb});
  const int64_t kunde = neuerKunde(f.db, "K1", "Kunde");
  f.db.exec("UPDATE `customers` SET `vat_id` = 'DE123456789' WHERE `id` = ?", {kunde});
  DocumentRepository repo = NeuesDocumentRepository(f.db);
  repo.Bookings = nullptr;  // postings are not the point here
  DocumentInput in;
  in.CustomerID = kunde;
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  DocumentItemInput z;
  z.Name = "Ware";
  z.Quantity = 1;
  z.UnitPriceNet = 100;
  z.TaxRate = 0;
  z.TaxCategory = "K";
  in.Items = {z};
  const int64_t id = repo.createTyped(betrieb, "invoice", in);
  // The scheme is written straight into the row, after creation, so the document carries
  // "intra_eu" while its customer still has a German VAT id.
  f.db.exec("UPDATE `documents` SET `tax_scheme` = 'intra_eu' WHERE `id` = ?", {id});

  const Document d = repo.Get(id);
  const Belegpruefung p = repo.BelegPruefen(&d, "2026-03-10");
  // The expectations inside the loop run just on a match; without this flag a missing entry would
  // let the test pass unnoticed.
  bool gefunden = false;
  for (const auto& pp : p.Punkte)
    if (pp.Text == "Voraussetzung des Steuerregimes fehlt") {
      gefunden = true;
      EXPECT_EQ(pp.Stufe, "fehler");
      EXPECT_EQ(pp.Hilfe, kKundeOhneUStId);
    }
  EXPECT_TRUE(gefunden);
  // Finalize has to throw; if it returns, ADD_FAILURE records the error. The message is then
  // searched for the rule text, so any words around it do not matter.
  try {
    repo.Finalize(id, 0);
    ADD_FAILURE() << "finalisiert trotz deutscher USt-IdNr. des Kunden";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(kKundeOhneUStId), std::string::npos) << e.what();
  }
  // The refused attempt must leave the document unlocked, as it is finalised again below.
  EXPECT_EQ(f.db.queryRow("SELECT `is_locked` FROM `documents` WHERE `id` = ?", {id}).get<int64_t>(0), 0);

  // Changing the customer's VAT id to an Austrian one is the sole repair, so success now shows
  // that this rule was what blocked the document.
  f.db.exec("UPDATE `customers` SET `vat_id` = 'ATU12345678' WHERE `id` = ?", {kunde});
  repo.Finalize(id, 0);
  EXPECT_EQ(f.db.queryRow("SELECT `is_locked` FROM `documents` WHERE `id` = ?", {id}).get<int64_t>(0), 1);

  // § 13b for a customer known by neither VAT id nor tax number: refused
  // before a number is drawn, the next invoice gets the next number.
  const int64_t inland = neuerKunde(f.db, "K2", "Bau Kunde");
  // The input of the first invoice is reused with a new customer and category; business, date and
  // amounts stay the same.
  in.CustomerID = inland;
  in.Items[0].TaxCategory = "AE";
  const int64_t rc = repo.createTyped(betrieb, "invoice", in);
  f.db.exec("UPDATE `documents` SET `tax_scheme` = 'reverse_charge' WHERE `id` = ?", {rc});
  const std::string vorher = repo.Get(rc).DocumentNumber;
  // The lambda is called on the spot and returns the message, or empty text when nothing is
  // thrown, so an unexpected success fails the comparison too. Here the text must match in full.
  EXPECT_EQ(std::string(kReverseChargeOhneKennung), [&] {
    try {
      repo.Finalize(rc, 0);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }());
  EXPECT_EQ(repo.Get(rc).DocumentNumber, vorher);
  EXPECT_FALSE(repo.Get(rc).IsLocked);
  // A German VAT id is enough here, because § 13b asks that the customer be known to the tax
  // office and not that he be in another EU state.
  f.db.exec("UPDATE `customers` SET `vat_id` = 'DE123456789' WHERE `id` = ?", {inland});
  repo.Finalize(rc, 0);
  // The last three characters are compared as numbers, so both document numbers must end in at
  // least three digits. A difference of exactly one proves that the refused attempt used up no
  // number.
  const std::string erste = repo.Get(id).DocumentNumber, zweite = repo.Get(rc).DocumentNumber;
  EXPECT_EQ(std::stoi(zweite.substr(zweite.size() - 3)), std::stoi(erste.substr(erste.size() - 3)) + 1)
      << erste << " " << zweite;
}

TEST(SteuerKategorien, ErloeseJeKategorieGebucht) {
  Frisch f;
  // The invoice of 2026-03-10 is posted, and a cancellation on today.
  geschaeftsjahrAnlegen(f.db, 2026);
  geschaeftsjahrAnlegen(f.db, static_cast<int>(uhr::heute().year()));
  finance::ImportChartOfAccounts(f.db, f.db.dialect(), "skr03");
  auto konto = [&](const std::string& nr) {
    return f.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  const int64_t betrieb = neuerBetrieb(f.db, "EU GmbH");
  // 8400 is set as the business's general revenue account. The check at the end that nothing was
  // credited there shows that the accounts of the categories were used instead.
  f.db.exec("UPDATE `betriebe` SET `vat_id` = 'DE123456788', `invoice_prefix` = 'RE', "
            "`main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? "
            "WHERE `id` = ?",
            {konto("1400"), konto("8400"), konto("1776"), betrieb});
  const int64_t kunde = neuerKunde(f.db, "K1", "Kunde");
  f.db.exec("UPDATE `customers` SET `vat_id` = 'ATU12345678' WHERE `id` = ?", {kunde});
  DocumentRepository repo = NeuesDocumentRepository(f.db);
  DocumentInput in;
  in.CustomerID = kunde;
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  DocumentItemInput ware, stunde;
  ware.Name = "Ware";
  ware.Quantity = 2;
  ware.UnitPriceNet = 50;
  ware.TaxRate = 19;
  // Copied after the goods line is filled, so the rate of 19 % is taken over; name, unit, quantity
  // and price are then replaced. Moving the copy up would lose the rate.
  stunde = ware;
  stunde.Name = "Montage";
  stunde.UnitCode = "HUR";
  stunde.Quantity = 3;
  stunde.UnitPriceNet = 60;
  // The service line comes first on purpose, as the notice must still name the goods first.
  in.Items = {stunde, ware};
  const int64_t id = repo.createTyped(betrieb, "invoice", in);
  // The lines were entered without a category and at 19 %. After the switch the line in hours is
  // expected as a service and the other as goods.
  SetTaxScheme(repo, id, "intra_eu");

  const Document d = repo.Get(id);
  // 3 × 60 + 2 × 50 = 280, so the gross equals the net and no VAT of the entered 19 % is left.
  EXPECT_EQ(d.TotalGross, 280);
  EXPECT_EQ(TaxNoticeText(d), std::string(kHinweisIgLieferung) + " " + kHinweisIgLeistung);
  const FinalizeResult r = repo.Finalize(id, 0);
  EXPECT_TRUE(r.Posted) << r.Note;
  // Adds up what this invoice credited to an account; COALESCE turns the NULL of a sum over no
  // rows into 0, which the last check relies on.
  const auto summe = [&](const std::string& nr) {
    return f.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `source_id` = ? AND "
                         "`credit_account_id` = ?",
                         {id, konto(nr)})
        .get<double>(0);
  };
  EXPECT_DOUBLE_EQ(summe("8125"), 100);  // goods: tax-free intra-Community supply
  EXPECT_DOUBLE_EQ(summe("8336"), 180);  // services taxed in the customer's state
  EXPECT_DOUBLE_EQ(summe("8400"), 0);
}

// The margin scheme posts the VAT on the margin out of revenue, and a
// cancellation reverses that row too, on the accounts the invoice used
// though the business was given an output tax account of its own since.
TEST(SteuerKategorien, MargenSteuerGebuchtUndStorniert) {
  Frisch f;
  // The invoice of 2026-03-10 is posted, and a cancellation on today.
  geschaeftsjahrAnlegen(f.db, 2026);
  geschaeftsjahrAnlegen(f.db, static_cast<int>(uhr::heute().year()));
  finance::ImportChartOfAccounts(f.db, f.db.dialect(), "skr03");
  auto konto = [&](const std::string& nr) {
    return f.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  const int64_t betrieb = neuerBetrieb(f.db, "Gebraucht GmbH");
  f.db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, "
            "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {konto("1400"), konto("8400"), konto("1776"), betrieb});
  const int64_t kunde = neuerKunde(f.db, "K1", "Kunde");
  DocumentRepository repo = NeuesDocumentRepository(f.db);
  DocumentInput in;
  in.CustomerID = kunde;
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  DocumentItemInput uhr;
  uhr.Name = "Uhr";
  uhr.Quantity = 1;
  uhr.UnitPriceNet = 119;  // under the margin scheme the line carries no VAT of its own
  uhr.TaxRate = 19;
  uhr.PurchasePriceNet = 50;
  in.Items = {uhr};
  const int64_t id = repo.createTyped(betrieb, "invoice", in);
  SetMarginScheme(repo, id, true, 19);
  // Makes sure the stored line has the purchase price before finalising, since the margin is sale
  // price less purchase price: 119 - 50 = 69.
  f.db.exec("UPDATE `document_items` SET `purchase_price_net` = 50 WHERE `document_id` = ?", {id});
  const Document d = repo.Get(id);
  ASSERT_NEAR(d.TotalGross, 119, 0.005);
  const FinalizeResult r = repo.Finalize(id, 0);
  ASSERT_TRUE(r.Posted) << r.Note;
  // The tax on the margin is a posting with a source type of its own, which keeps it apart from
  // the posting of the sale.
  auto marge = f.db.query("SELECT `debit_account_id`, `credit_account_id`, `amount`, `vat_rate`, `description` FROM "
                          "`bookings` WHERE `source_type` = 'invoice_margin_vat' AND `source_id` = ?",
                          {id});
  // Must be an ASSERT, as the checks below index the first row.
  ASSERT_EQ(marge.size(), 1u);
  // Sale and margin tax on the chart's margin-scheme account, not on the
  // taxed revenue of 19 % nor the exempt one of § 4 Nr. 8 ff.
  EXPECT_EQ(marge[0].get<int64_t>(0), konto("8193"));
  // The sale is posted in full, 119 from the receivable account to the margin-scheme account, with
  // no VAT split off in this row.
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'invoice_receivable' AND "
                          "`source_id` = ? AND `debit_account_id` = ? AND `credit_account_id` = ? AND `amount` = 119",
                          {id, konto("1400"), konto("8193")})
                .get<int64_t>(0),
            1);
  EXPECT_EQ(marge[0].get<int64_t>(1), konto("1776"));
  // The margin of 69 includes the tax, so it is taken out of the amount: 69 × 19 / 119 = 11.0168,
  // rounded to 11.02.
  EXPECT_DOUBLE_EQ(marge[0].get<double>(2), 11.02);
  EXPECT_DOUBLE_EQ(marge[0].get<double>(3), 19);
  EXPECT_NE(marge[0].get<std::string>(4).find("(USt auf Marge 69.00 €, § 25a UStG)"), std::string::npos);

  // This account and its assignment must come after Finalize and before Cancel; created earlier,
  // it could already have been used for the invoice and the test would prove nothing.
  const int64_t eigenesKonto =
      f.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, `vat_rate`) "
                "VALUES ('9901', 'Umsatzsteuer 19 % eigen', 'liability', 'vat', 19)")
          .lastInsertId;
  f.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 19, ?)",
            {betrieb, eigenesKonto});
  repo.Cancel(id, 0, "Irrtum");
  // Debits less credits over all rows not marked as cancelled, so zero means that whatever still
  // counts on the account balances out.
  auto saldo = [&](const std::string& nr) {
    const int64_t k = konto(nr);
    return f.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                         "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings` "
                         "WHERE `is_cancelled` = 0",
                         {k, k})
        .get<double>(0);
  };
  // Both tax accounts are needed for the proof: had the reversal gone to the new account, 1776
  // would stand at -11.02 and 9901 at 11.02.
  EXPECT_NEAR(saldo("1776"), 0, 0.005);  // the VAT on the margin is reversed
  EXPECT_NEAR(saldo("9901"), 0, 0.005);  // from where the invoice put it
  EXPECT_NEAR(saldo("8193"), 0, 0.005);
  // The receivable of 119 must be gone as well, so the customer owes nothing after the
  // cancellation.
  EXPECT_NEAR(saldo("1400"), 0, 0.005);
}

