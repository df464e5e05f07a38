/*
 * Checks how the supplier of a parsed invoice is recognised, created and linked, first through the
 * splitting helpers on plain strings, then in one scenario run on SQLite and again on MariaDB. The
 * scenario is a single ordered run over one database: contacts inserted for the matching cases
 * stay in place while later steps create, count and book. The contact made by the parallel step is
 * the one the last sections expect to find, so moving a step changes what the following ones see.
 */
#include <gtest/gtest.h>

#include <thread>

#include "betriebe/eingang/eingang_testbasis.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

TEST(EingangLieferant, Trennregeln) {
  struct Fall {
    std::string ein, a, b;
  };
  // A number is split off only at the end: the 17 in "Straße des 17. Juni 4" stays in the street,
  // the leading 12 of "12 Main Street" leaves the text whole, and "3 / 4 b" comes off as one piece
  // with the outer blanks dropped.
  for (const auto& f : std::vector<Fall>{{"Musterstraße 12a", "Musterstraße", "12a"},
                                         {"Hauptstr. 5-7", "Hauptstr.", "5-7"},
                                         {"Straße des 17. Juni 4", "Straße des 17. Juni", "4"},
                                         {"Am Markt", "Am Markt", ""},
                                         {"12 Main Street", "12 Main Street", ""},
                                         {"  Ring 3 / 4 b ", "Ring", "3 / 4 b"},
                                         {"", "", ""}}) {
    // Both halves are joined with a bar, so one comparison covers them and a failure shows where
    // the cut fell.
    auto [s, h] = xrTrenneHausnummer(f.ein);
    EXPECT_EQ(s + "|" + h, f.a + "|" + f.b) << f.ein;
  }
  // The last word becomes the surname and what stands before it, title included, the first name; a
  // single word is a surname.
  for (const auto& f : std::vector<Fall>{
           {"Dr. Hans Müller", "Dr. Hans", "Müller"}, {"Müller", "", "Müller"}, {"  ", "", ""}}) {
    auto [v, n] = xrTrenneName(f.ein);
    EXPECT_EQ(v + "|" + n, f.a + "|" + f.b) << f.ein;
  }
  // Here a is the VAT number and b the expected country. The prefix of the number outweighs the
  // written country, so "Deutschland" with ATU12345678 gives AT. EL and XI map to GR and GB, and a
  // number without letters falls back to DE.
  for (const auto& f : std::vector<Fall>{{"de", "", "DE"},
                                         {"Deutschland", "ATU12345678", "AT"},
                                         {"", "EL123456789", "GR"},
                                         {"", "XI123456789", "GB"},
                                         {"", "", "DE"},
                                         {"", "12345", "DE"}}) {
    EXPECT_EQ(lieferantLand(f.ein, f.a), f.b) << f.ein << "/" << f.a;
  }
  // The key lowers umlauts too, drops the full stop of "Co." and turns a hyphen into a blank, so
  // different spellings of one company compare equal.
  EXPECT_EQ(lieferantNameSchluessel("MÜLLER GmbH & Co. KG"), "müller gmbh & co kg");
  EXPECT_EQ(lieferantNameSchluessel("  ACME-Tools "), "acme tools");
  // A legal text of blanks gives an empty note, not the bare introduction.
  EXPECT_EQ(xrKontaktNotiz("DE1", "2", "  HRB 1 "), "Aus der eingelesenen Rechnung: HRB 1");
  EXPECT_EQ(xrKontaktNotiz("DE1", "2", " "), "");
}

namespace ein_lieferant {

// Inserts a supplier contact and returns its id. The name in extra goes into the SQL text, as a
// column name cannot be bound, while wert is bound; its placeholder and parameter are both
// appended last to keep them in step. Without extra, wert is ignored.
int64_t kontakt(const db::DB& db, const std::string& nr, const std::string& company, const std::string& extra = "",
                const std::string& wert = "", bool aktiv = true) {
  std::string cols = "`contact_number`, `first_name`, `last_name`, `company`, `contact_type`, `country`, `is_active`";
  std::string q = "?, '', '', ?, 'Lieferant', 'DE', ?";
  db::Params p{nr, company, aktiv ? 1 : 0};
  if (!extra.empty()) {
    cols += ", `" + extra + "`";
    q += ", ?";
    p.push_back(wert);
  }
  return db.exec("INSERT INTO `contacts` (" + cols + ") VALUES (" + q + ")", p).lastInsertId;
}

// Counts inactive contacts too; comparing the count before and after a call shows whether it added
// a row.
int64_t anzahl(const db::DB& db) { return db.queryRow("SELECT COUNT(*) FROM `contacts`").get<int64_t>(0); }

void lieferanten(Eingang& e) {
  const db::DB& db = e.db;
  // Matching: the steps and their order.
  kontakt(db, "X-1", "Steuer GmbH", "tax_id", "DE 111 222 333");
  // X-1 holds the same characters as a tax number and has the smaller id, so a lookup going by tax
  // number or by lowest id would return the wrong contact.
  const int64_t ust = kontakt(db, "X-2", "Ust GmbH", "vat_id", "DE111222333");
  const int64_t weitere = kontakt(db, "X-3", "Weitere GmbH");
  db.exec("INSERT INTO `contact_vat_ids` (`contact_id`, `country_code`, `vat_id`) VALUES (?, 'AT', 'ATU99999999')",
          {weitere});
  // The same IBAN twice, once with blanks. X-4 can win by its smaller id only if blanks are
  // ignored in the comparison; otherwise X-5 would be the sole hit.
  const int64_t iban1 = kontakt(db, "X-4", "Bank Eins", "iban", "DE02 1203 0000 0000 2020 51");
  kontakt(db, "X-5", "Bank Zwei", "iban", "DE02120300000000202051");
  // The case below asks for exactly this value, so its expected 0 cannot come from a mere
  // mismatch.
  kontakt(db, "X-6", "Kurz", "tax_id", "12345");
  const int64_t mueller = kontakt(db, "X-7", "Müller GmbH & Co. KG");
  // A payment provider: its account collects for many suppliers.
  const int64_t dienst = kontakt(db, "X-9", "Zahlungsdienst SE", "iban", "DE44 5001 0517 5407 3249 31");
  // This VAT number creates the conflict: an invoice with the same IBAN but another VAT number
  // must not land at the provider, while one without any still does.
  db.exec("UPDATE `contacts` SET `vat_id` = 'LU26375245' WHERE `id` = ?", {dienst});
  kontakt(db, "X-8", "Inaktiv AG", "", "", false);
  struct Fall {
    const char* was;
    ParsedIncomingInvoice p;
    int64_t erwartet;
  };
  // Starts from an empty invoice and lets the case set its fields, so what a case does not name
  // cannot cause the hit.
  auto mit = [](auto f) {
    ParsedIncomingInvoice p;
    f(p);
    return p;
  };
  std::vector<Fall> faelle{
      {"USt-Id vor Steuernummer", mit([](auto& p) { p.VendorVatID = "de111222333"; }), ust},
      {"weitere USt-Id", mit([](auto& p) { p.VendorWeitereUStIDs = {"ATU 99999999"}; }), weitere},
      {"IBAN: kleinste id", mit([](auto& p) { p.VendorIBAN = "de02120300000000202051"; }), iban1},
      {"geteilte IBAN, andere USt-Id: kein Treffer", mit([](auto& p) {
         p.VendorIBAN = "DE44500105175407324931";
         p.VendorVatID = "DE999888777";
       }), 0},
      {"geteilte IBAN, Rechnung ohne USt-Id", mit([](auto& p) { p.VendorIBAN = "DE44500105175407324931"; }), dienst},
      {"kurze Steuernummer zählt nicht", mit([](auto& p) { p.VendorTaxNumber = "12345"; }), 0},
      {"Name", mit([](auto& p) { p.VendorName = "MÜLLER GMBH & CO KG"; }), mueller},
      {"inaktiv nie", mit([](auto& p) { p.VendorName = "Inaktiv AG"; }), 0},
  };
  // An id of 0 means no contact. The name case matches because "Müller GmbH & Co. KG" and "MÜLLER
  // GMBH & CO KG" both reduce to "müller gmbh & co kg".
  for (const auto& f : faelle) EXPECT_EQ(findeLieferantKontakt(db, f.p).first, f.erwartet) << f.was;

  // Creation: number after the largest taken, counter moved past it,
  // creditor number and creditor account given.
  settings::Set(db, "contact_number_next", "3");
  // The counter says 3 but 7 is taken, so the new contact must get 7 + 1 = 8 and the counter must
  // then stand at 9.
  kontakt(db, "KT-00007", "Sieben");
  ParsedIncomingInvoice neu;
  neu.VendorName = "Neuer Lieferant GmbH";
  neu.VendorVatID = "ATU12345678";
  neu.VendorCountry = "Österreich";
  neu.VendorStreet = "Ring 4a";
  neu.VendorContactPerson = "Dr. Hans Müller";
  neu.VendorLegalInfo = "FN 1234";
  neu.VendorWeitereUStIDs = {"DE123456789"};
  neu.InvoiceNumber = "RE-4711";
  neu.InvoiceDate = "2026-03-15";
  auto r = e.repo.resolveSupplierContact(neu);
  // Stops here on failure, since the following queries read the row of this id.
  ASSERT_GT(r.ContactID, 0);
  EXPECT_TRUE(r.Created);
  EXPECT_FALSE(r.CreditorNumber.empty());
  auto row = db.queryRow(
      "SELECT `contact_number`, `country`, `street`, `house_number`, `first_name`, `last_name`, `notes`, "
      "COALESCE(`creditor_account_id`,0), `account_holder` FROM `contacts` WHERE `id` = ?",
      {r.ContactID});
  EXPECT_EQ(row.get<std::string>(0), "KT-00008");
  EXPECT_EQ(settings::Get(db, "contact_number_next", ""), "9");
  EXPECT_EQ(row.get<std::string>(1), "AT");
  EXPECT_EQ(row.get<std::string>(2) + "|" + row.get<std::string>(3), "Ring|4a");
  EXPECT_EQ(row.get<std::string>(4) + "|" + row.get<std::string>(5), "Dr. Hans|Müller");
  EXPECT_EQ(row.get<std::string>(6), "Aus der eingelesenen Rechnung: FN 1234");
  EXPECT_GT(row.get<int64_t>(7), 0);
  // The invoice names no account holder, so the vendor name is expected in its place.
  EXPECT_EQ(row.get<std::string>(8), "Neuer Lieferant GmbH");
  // The origin of the additional VAT number is recorded with the invoice number and the date
  // turned from 2026-03-15 into 15.03.2026.
  EXPECT_EQ(db.queryRow("SELECT `source` FROM `contact_vat_ids` WHERE `contact_id` = ?", {r.ContactID})
                .get<std::string>(0),
            "XRechnung RE-4711 vom 15.03.2026");

  // Found again: nothing created, empty fields filled, set ones kept.
  db.exec("UPDATE `contacts` SET `email` = 'alt@x.de' WHERE `id` = ?", {r.ContactID});
  const int64_t vorher = anzahl(db);
  // The email differs from the one already stored and the phone is still missing on the contact,
  // so the query below shows both outcomes in one row.
  neu.VendorEmail = "neu@x.de";
  neu.VendorPhone = "+43 1 234";
  auto wieder = e.repo.resolveSupplierContact(neu);
  EXPECT_EQ(wieder.ContactID, r.ContactID);
  EXPECT_FALSE(wieder.Created);
  EXPECT_EQ(wieder.CreditorNumber, r.CreditorNumber);
  EXPECT_EQ(anzahl(db), vorher);
  auto k = db.queryRow("SELECT `email`, `phone` FROM `contacts` WHERE `id` = ?", {r.ContactID});
  EXPECT_EQ(k.get<std::string>(0) + "|" + k.get<std::string>(1), "alt@x.de|+43 1 234");

  // Only an IBAN: the contact has no company. No data at all: nothing.
  ParsedIncomingInvoice nurIban;
  nurIban.VendorIBAN = "DE89370400440532013000";
  auto ib = e.repo.resolveSupplierContact(nurIban);
  ASSERT_TRUE(ib.Created);
  // The company is stored as NULL, not as an empty string; opt returns no value for it.
  EXPECT_FALSE(db.queryRow("SELECT `company` FROM `contacts` WHERE `id` = ?", {ib.ContactID}).opt<std::string>(0));
  EXPECT_EQ(e.repo.resolveSupplierContact(ParsedIncomingInvoice{}).ContactID, 0);

  // Eight intakes of one new supplier at once make one contact.
  ParsedIncomingInvoice parallel;
  parallel.VendorName = "Parallel OHG";
  parallel.VendorVatID = "DE987654328";
  // Sized before the threads start, so each writes its own element and nothing is reallocated
  // under them.
  std::vector<int64_t> ids(8);
  std::vector<std::thread> th;
  // The index is captured by value because the loop changes it while the threads run; ids and
  // parallel are shared by reference and must outlive the joins.
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] { ids[i] = e.repo.resolveSupplierContact(parallel).ContactID; });
  for (auto& t : th) t.join();
  for (int64_t id : ids) EXPECT_EQ(id, ids[0]);
  // Eight failures would give eight equal zeros and pass the comparison above.
  EXPECT_GT(ids[0], 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `contacts` WHERE `vat_id` = 'DE987654328'").get<int64_t>(0), 1);

  // Before booking: a deactivated contact is replaced, a paid invoice is
  // left alone, a hand capture never creates a contact.
  auto in = e.eingabe("L-1", 100, 19);
  in.VendorName = "Parallel OHG";
  in.VendorVatID = "DE987654328";
  in.SourceFormat = "xrechnung_ubl";
  in.ContactID = mueller;
  int64_t inv = e.repo.insertRaw(e.betrieb, in);
  // Deactivated only after the insert, so the invoice already points to a contact that has since
  // become unusable.
  db.exec("UPDATE `contacts` SET `is_active` = 0 WHERE `id` = ?", {mueller});
  EXPECT_EQ(e.repo.LieferantSicherstellen(inv), std::make_pair(ids[0], false));
  // The replacement must also be written to the invoice, not just returned.
  EXPECT_EQ(db.queryRow("SELECT `contact_id` FROM `incoming_invoices` WHERE `id` = ?", {inv}).get<int64_t>(0), ids[0]);
  // The vendor data still fits an active contact and the link is empty, so a result of 0 can come
  // only from the paid status.
  db.exec("UPDATE `incoming_invoices` SET `status` = 'paid', `contact_id` = NULL WHERE `id` = ?", {inv});
  EXPECT_EQ(e.repo.LieferantSicherstellen(inv).first, 0);
  auto hand = e.eingabe("L-2", 10, 1.9);
  // No contact bears this name, so a link could arise only by creating one.
  hand.VendorName = "Unbekannt & Söhne";
  int64_t h = e.repo.insertRaw(e.betrieb, hand);
  const int64_t n = anzahl(db);
  EXPECT_EQ(e.repo.LieferantSicherstellen(h).first, 0);
  EXPECT_EQ(anzahl(db), n);

  // Booking an e-invoice without contact posts to its supplier's creditor account.
  auto xr = e.eingabe("L-3", 100, 19);
  // No VAT number is set here, so the contact of the parallel step has to be found by its name.
  xr.VendorName = "Parallel OHG";
  xr.SourceFormat = "xrechnung_cii";
  int64_t b = e.repo.insertRaw(e.betrieb, xr);
  e.repo.Book(b, 1);
  const int64_t kreditor =
      db.queryRow("SELECT `creditor_account_id` FROM `contacts` WHERE `id` = ?", {ids[0]}).get<int64_t>(0);
  // 100 net plus 19 tax is 119.00, a credit on the supplier's account and therefore negative,
  // compared in whole cents.
  EXPECT_EQ(cent(e.saldo(kreditor, b)), -11900);
}

}  // namespace ein_lieferant

TEST(EingangLieferant, SQLite) {
  Frisch f;
  // Declared after f, so it is destroyed first and its database outlives it.
  Eingang e(f.db);
  ein_lieferant::lieferanten(e);
}
TEST(EingangLieferant, MariaDB) {
  // Has to come first, as it introduces the srv used on the next line.
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_lieferant::lieferanten(e);
}
