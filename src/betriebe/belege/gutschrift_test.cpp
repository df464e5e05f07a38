/*
 * Exercises self-billing credit notes from draft to cancellation against a database: tax
 * treatment, postings, stock receipt, bank payout and reversal. GsWelt seeds a business, its
 * accounts and two payees, and its helpers create drafts and read the resulting bookings back. A
 * credit note has to be finalised before it can be paid out or cancelled, so the later tests run
 * through those steps in that order. Scenario functions that take a database handle run once on
 * SQLite and once on MariaDB; the other tests use the SQLite fixture alone, some because their
 * triggers use SQLite syntax. Many settings are changed by direct SQL, and the document is then
 * read again before it is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/lager/lager.h"
#include "betriebe/belege/steuerschema.h"
#include "common/strings.h"
#include "finance/kontenrahmen.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Quantity times unit price gives the net line, and the rate is in percent. A variant of 0 stands
// for a line without a product variant. Fields not listed keep their defaults, so a test that
// needs a discount sets it afterwards.
DocumentItemInput gsPos(const std::string& name, double menge, double netto, double satz, int64_t variante = 0) {
  DocumentItemInput p;
  p.Name = name;
  p.Quantity = menge;
  p.UnitPriceNet = netto;
  p.TaxRate = satz;
  p.VariantID = variante;
  return p;
}

// A business on SKR03 with expense, payable and input-VAT accounts, fiscal
// years 2025 to 2027, the real ledger, and a payee with a valid IBAN.
struct GsWelt {
  db::DB db;
  // Database ids, filled in by the constructor. The two payees matter as a pair: payee13b carries
  // the reverse-charge flag and payee does not.
  int64_t betrieb = 0, payee = 0, payee13b = 0, aufwand = 0, kreditor = 0, vorsteuer = 0;
  // Mutable because kontakt() is const yet has to count up, so that contacts get distinct numbers
  // K1, K2 and so on.
  mutable int kontakte = 0;
  DocumentRepository repo;

  // The order matters: konto() finds nothing until the chart of accounts is imported, and the
  // UPDATE needs both the business and the three account ids.
  explicit GsWelt(db::DB d) : db(std::move(d)) {
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    // Removes whatever years are already there, so that exactly the three calendar years inserted
    // next exist. The drafts are dated 2026-03-10 and fall into the middle one.
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : {2025, 2026, 2027})
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
    betrieb = neuerBetrieb(db, "Ankauf GmbH");
    aufwand = konto("3200");
    kreditor = konto("1600");
    vorsteuer = konto("1576");
    // These are the business's default accounts, used when neither the draft nor the payee names
    // one. Tests set one of them to NULL to provoke a refusal.
    db.exec("UPDATE `betriebe` SET `main_db_expense_account_id` = ?, `main_db_payable_account_id` = ?, "
            "`main_db_input_vat_account_id` = ?, `vat_id` = 'DE123456789' WHERE `id` = ?",
            {aufwand, kreditor, vorsteuer, betrieb});
    // Both payees share one IBAN, written with blanks on purpose: the payout test expects it back
    // in compact form. They differ in name and in the last argument, the § 13b flag.
    payee = kontakt("Ver Käufer", "DE89 3704 0044 0532 0130 00", "", 0);
    payee13b = kontakt("Bau GmbH", "DE89 3704 0044 0532 0130 00", "", 1);
    repo = NeuesDocumentRepository(db);
  }
  // Looks up the id for an account number such as "1600". The bookings store ids, so expected
  // accounts have to be translated this way before comparing.
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  // An empty IBAN or VAT id is stored as NULL, not as an empty string, so the tests meet a value
  // that is really absent. Returns the new contact's id.
  int64_t kontakt(const std::string& firma, const std::string& iban, const std::string& ustId, int rc13b) const {
    return db
        .exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `iban`, `vat_id`, "
              "`reverse_charge_13b`) VALUES (?, '', '', ?, ?, ?, ?)",
              {"K" + std::to_string(++kontakte), firma, iban.empty() ? db::Value(db::Null{}) : db::Value(iban),
               ustId.empty() ? db::Value(db::Null{}) : db::Value(ustId), rc13b})
        .lastInsertId;
  }
  // Creates a draft and then attaches the payee who fits the reason, returning the document id. No
  // delivery date is set, which the test of the mandatory hints relies on. The default rate of 19
  // is the document's; each line brings its own.
  int64_t gutschrift(std::vector<DocumentItemInput> items, const std::string& grund = "", double satz = 19) const {
    SelfBillingInput in;
    in.Input.DocumentDate = "2026-03-10";
    in.Input.TaxRate = satz;
    in.Input.Items = std::move(items);
    in.VatExemptReason = grund;
    const int64_t id = CreateSelfBilling(repo, betrieb, "AG", 5, in);
    // a payee not liable under § 13b would clear a § 13b reason
    SetSelfBillingContact(repo, id, IstReverseChargeGrund(grund) ? payee13b : payee);
    return id;
  }
  // One booking row as the checks need it: soll and haben are account ids from the debit and
  // credit columns, not account numbers.
  struct Zeile {
    std::string nummer;
    int64_t soll, haben;
    double betrag, netto, ust;
    std::string quelle;
  };
  // Reads the bookings of one credit note in the order they were posted, so z[0] is the first row
  // written. The filter on the source type keeps out rows of other kinds that happen to carry the
  // same source id.
  std::vector<Zeile> buchungen(int64_t id) const {
    std::vector<Zeile> out;
    for (const auto& r : db.query("SELECT `booking_number`, `debit_account_id`, `credit_account_id`, `amount`, "
                                  "`net_amount`, `vat_amount`, `source_type` FROM `bookings` WHERE `source_id` = ? "
                                  "AND `source_type` LIKE 'self_billing%' ORDER BY `id`",
                                  {id}))
      out.push_back({r.get<std::string>(0), r.get<int64_t>(1), r.get<int64_t>(2), r.get<double>(3), r.get<double>(4),
                     r.get<double>(5), r.get<std::string>(6)});
    return out;
  }
  // Builds the common start of a credit note's booking numbers. Business 1 and document 12 give
  // "AG-1-2026-000012", to which the posting adds -01, -RC or -EU1. The year is fixed, so this
  // fits only documents dated 2026.
  std::string basis(int64_t id) const {
    char b[48];
    std::snprintf(b, sizeof b, "AG-%lld-2026-%06lld", (long long)betrieb, (long long)id);
    return b;
  }
  // Returns a single integer from a query. It serves mostly for counts, but also fetches an
  // account id.
  int64_t zaehle(const std::string& sql, const db::Params& p = {}) const { return testutil::zahl(db, sql, p); }
};

}  // namespace

// --- the reason decides scheme, categories and rates ----------------------------------------

TEST(Abrechnungsgutschrift, GrundBestimmtSchemaKategorieUndSatz) {
  Frisch f;
  GsWelt w(f.db);
  struct Fall {
    std::string grund, scheme, kategorie;
    double docSatz, zeilenSatz;  // the document's rate is that of its totals
    // The rate kept beside the zero rate when the tax is owed by the business itself. It is empty
    // for a plainly taxed line and also for a plain exemption, where no tax arises at all.
    std::optional<double> regulaer;
  };
  // The reason is free text, so the cases probe how it is recognised. "ART. 138" in capitals must
  // still count as intra-EU, and a text naming both § 13b and the intra-EU acquisition must come
  // out as reverse charge.
  const std::vector<Fall> faelle = {
      {"", "standard", "S", 19, 19, std::nullopt},
      {"Ankauf von privat – keine Umsatzsteuer (Verkäufer ist kein Unternehmer)", "standard", "E", 0, 0, std::nullopt},
      {kReverseChargeGrund13b, "reverse_charge", "AE", 0, 0, 19},
      {"Steuerfreie Lieferung nach ART. 138 MwStSystRL", "intra_eu", "K", 0, 0, 19},
      {"§ 13b UStG, innergemeinschaftlicher Erwerb", "reverse_charge", "AE", 0, 0, 19},
  };
  for (const auto& fall : faelle) {
    // 2 × 50 gives 100 net, so the tax is 19 when the line stays taxed and 0 under any of the
    // reasons.
    const int64_t id = w.gutschrift({gsPos("Ware", 2, 50, 19)}, fall.grund);
    auto d = w.repo.Get(id);
    EXPECT_EQ(d.TaxScheme, fall.scheme) << fall.grund;
    EXPECT_DOUBLE_EQ(d.TaxRate, fall.docSatz) << fall.grund;
    // The fallback of -1 tells a stored 0 from a value that was never set.
    EXPECT_EQ(d.EpcQrEnabled.value_or(-1), 0);
    EXPECT_EQ(d.VatExemptReason.value_or(""), fall.grund);
    // Read from the table because the test checks the stored columns. There is one line per
    // document, so the query needs no order.
    auto z = w.db.queryRow("SELECT `tax_rate`, `tax_category`, `regular_tax_rate`, `line_tax` FROM `document_items` "
                           "WHERE `document_id` = ?",
                           {id});
    EXPECT_DOUBLE_EQ(z.get<double>(0), fall.zeilenSatz) << fall.grund;
    EXPECT_EQ(z.get<std::string>(1), fall.kategorie) << fall.grund;
    EXPECT_EQ(z.opt<double>(2), fall.regulaer) << fall.grund;
    EXPECT_DOUBLE_EQ(d.TaxTotal, fall.zeilenSatz > 0 ? 19 : 0) << fall.grund;
    // With a single line, its tax and the document's tax total have to agree.
    EXPECT_DOUBLE_EQ(z.get<double>(3), d.TaxTotal);
  }
}

TEST(Abrechnungsgutschrift, GrundZurueckUndGleicherGrundAendertNichts) {
  Frisch f;
  GsWelt w(f.db);
  // one line came without rate of its own: it gets the document rate back
  const int64_t id = w.gutschrift({gsPos("A", 1, 100, 7), gsPos("B", 1, 10.05, 19)}, kReverseChargeGrund13b, 19);
  // Line A still has its regular rate of 7 to return to. B loses its own here, so clearing the
  // reason must fall back to the document's 19 for it.
  w.db.exec("UPDATE `document_items` SET `regular_tax_rate` = NULL WHERE `name` = 'B' AND `document_id` = ?", {id});
  SetVatExemptReason(w.repo, id, "");
  auto d = w.repo.Get(id);
  EXPECT_EQ(d.TaxScheme, "standard");
  EXPECT_FALSE(d.VatExemptReason.has_value());
  ASSERT_EQ(d.Items.size(), 2u);
  EXPECT_DOUBLE_EQ(d.Items[0].TaxRate, 7);
  EXPECT_DOUBLE_EQ(d.Items[1].TaxRate, 19);
  EXPECT_EQ(d.Items[0].TaxCategory, "S");
  // 19 % of 10.05 is 1.9095, rounded to 1.91 on the line. With the 7.00 from line A the total
  // becomes 8.91, the sum of the rounded line taxes.
  EXPECT_DOUBLE_EQ(d.Items[1].LineTax, 1.91);
  EXPECT_DOUBLE_EQ(d.TaxTotal, 8.91);

  // the same reason with other blanks around it changes nothing, not even a line rate
  SetVatExemptReason(w.repo, id, kReverseChargeGrund13b);
  // The 5 is a marker. Applying the reason afresh would set the line to 0, so a surviving 5 shows
  // that the next call recognised the reason as unchanged.
  w.db.exec("UPDATE `document_items` SET `tax_rate` = 5 WHERE `name` = 'A' AND `document_id` = ?", {id});
  SetVatExemptReason(w.repo, id, std::string("  ") + kReverseChargeGrund13b + " ");
  EXPECT_DOUBLE_EQ(w.db.queryRow("SELECT `tax_rate` FROM `document_items` WHERE `name` = 'A' AND `document_id` = ?", {id})
                       .get<double>(0),
                   5);

  // a margin-scheme draft keeps its scheme; only the lines follow the reason
  const int64_t m = w.gutschrift({gsPos("C", 1, 100, 19)});
  // Written straight to the table. An exemption like the one below otherwise goes with the scheme
  // "standard", so a call that overwrote the scheme would show up in the check.
  w.db.exec("UPDATE `documents` SET `tax_scheme` = 'margin_scheme' WHERE `id` = ?", {m});
  SetVatExemptReason(w.repo, m, "Kleinunternehmer § 19 UStG");
  EXPECT_EQ(w.repo.Get(m).TaxScheme, "margin_scheme");
  EXPECT_EQ(w.repo.Get(m).Items[0].TaxCategory, "E");
}

TEST(Abrechnungsgutschrift, FehlschlagLaesstGrundSchemaUndSaetzeBeisammen) {
  Frisch f;
  GsWelt w(f.db);
  const int64_t id = w.gutschrift({gsPos("A", 1, 100, 19)});
  // Blocks any change of a line's rate, so both calls below fail at the step that adjusts the
  // lines. Whatever they wrote to the document before that has to be undone with it.
  w.db.exec("CREATE TRIGGER `gs_test_sperre` BEFORE UPDATE OF `tax_rate` ON `document_items` BEGIN SELECT "
            "RAISE(ABORT, 'gesperrt'); END");
  // The message joins a fixed explanation with the database's own text, here the "gesperrt" raised
  // by the trigger.
  EXPECT_EQ(fehlerVon([&] { SetVatExemptReason(w.repo, id, "Kleinunternehmer"); }),
            "Positionen konnten nicht angepasst werden: gesperrt");
  EXPECT_EQ(fehlerVon([&] { SetSelfBillingContactMitSteuer(w.repo, id, w.payee13b); }),
            "Positionen konnten nicht angepasst werden: gesperrt");
  // Reason, scheme and payee are stored on the document, the rates on its lines. After a failure
  // none of them may have moved, or the document would claim an exemption while its lines still
  // carry tax.
  auto d = w.repo.Get(id);
  EXPECT_FALSE(d.VatExemptReason.has_value());
  EXPECT_EQ(d.TaxScheme, "standard");
  EXPECT_EQ(d.ContactID.value_or(0), w.payee);
  // the same reason again now does its work
  w.db.exec("DROP TRIGGER `gs_test_sperre`");
  // A reason equal to the stored one is skipped. Had the failed attempt left "Kleinunternehmer"
  // behind, this call would do nothing and the line would stay at 19.
  SetVatExemptReason(w.repo, id, "Kleinunternehmer");
  d = w.repo.Get(id);
  EXPECT_EQ(d.VatExemptReason.value_or(""), "Kleinunternehmer");
  EXPECT_DOUBLE_EQ(d.Items.at(0).TaxRate, 0);
  // With the rate at 0 the gross equals the net of 100, so the totals were recalculated too.
  EXPECT_DOUBLE_EQ(d.TotalGross, 100);
}

TEST(Abrechnungsgutschrift, ZahlungsempfaengerSetztUndLoeschtDen13bGrund) {
  Frisch f;
  GsWelt w(f.db);
  const int64_t markiert = w.payee13b;
  const int64_t id = w.gutschrift({gsPos("Leistung", 1, 100, 19)});
  // The result tells whether the tax treatment changed: true when the flagged payee brings in the
  // § 13b reason, false when the same payee is set again, and true when an unflagged payee takes
  // it away.
  EXPECT_TRUE(SetSelfBillingContactMitSteuer(w.repo, id, markiert));
  EXPECT_EQ(w.repo.Get(id).VatExemptReason.value_or(""), kReverseChargeGrund13b);
  EXPECT_EQ(w.repo.Get(id).TaxScheme, "reverse_charge");
  EXPECT_FALSE(SetSelfBillingContactMitSteuer(w.repo, id, markiert));
  EXPECT_TRUE(SetSelfBillingContactMitSteuer(w.repo, id, w.payee));
  auto d = w.repo.Get(id);
  EXPECT_FALSE(d.VatExemptReason.has_value());
  EXPECT_EQ(d.TaxScheme, "standard");
  // The line had gone to 0 under § 13b and gets its 19 back, so switching the payee to and fro
  // loses no rate.
  EXPECT_DOUBLE_EQ(d.Items[0].TaxRate, 19);
}

TEST(Abrechnungsgutschrift, GesperrterBelegBleibtUnveraendert) {
  Frisch f;
  GsWelt w(f.db);
  // A second flagged contact, different from the one on the draft, so that an accepted change
  // would show both in the payee and in the tax.
  const int64_t markiert = w.kontakt("Bau GmbH", "", "", 1);
  const int64_t id = w.gutschrift({gsPos("Ware", 1, 100, 19)});
  // Sets the lock alone, without finalising, so there are no postings or numbers that could
  // influence the result.
  w.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {id});
  auto vorher = w.repo.Get(id);
  // On a locked document the setters return quietly instead of throwing. Callers get no error, and
  // only the payee call reports through its false that nothing changed.
  SetVatExemptReason(w.repo, id, "Kleinunternehmer");
  SetSelfBillingAccounts(w.repo, id, w.aufwand, w.kreditor);
  EXPECT_FALSE(SetSelfBillingContactMitSteuer(w.repo, id, markiert));
  auto nachher = w.repo.Get(id);
  EXPECT_EQ(nachher.VatExemptReason, vorher.VatExemptReason);
  EXPECT_EQ(nachher.ContactID, vorher.ContactID);
  EXPECT_FALSE(nachher.MainDBExpenseAccountID.has_value());
  EXPECT_DOUBLE_EQ(nachher.Items[0].TaxRate, 19);
}

TEST(Abrechnungsgutschrift, KontenVorrang) {
  Frisch f;
  GsWelt w(f.db);
  // The payee gets an expense account but no payable account, so one call shows both outcomes:
  // 4980 from the contact, and the payable account from the business.
  w.db.exec("UPDATE `contacts` SET `default_expense_account_id` = ?, `creditor_account_id` = NULL WHERE `id` = ?",
            {w.konto("4980"), w.payee});
  // Business and document are built in memory. The payee's accounts are still read from the
  // database, through the document's contact id.
  Betrieb b;
  b.MainDBExpenseAccountID = w.aufwand;
  b.MainDBPayableAccountID = w.kreditor;
  Document d;
  d.ContactID = w.payee;
  EXPECT_EQ(SelfBillingAccounts(w.repo, &d, &b), std::make_pair(w.konto("4980"), w.kreditor));
  // An account on the document outranks the payee's 4980. The full order is document, payee,
  // business, and 0 when none of them names an account, as the last check shows without a
  // business.
  d.MainDBExpenseAccountID = w.konto("3400");
  EXPECT_EQ(SelfBillingAccounts(w.repo, &d, &b).first, w.konto("3400"));
  // Without a contact there is no payee to ask, so both accounts come from the business.
  Document ohne;
  EXPECT_EQ(SelfBillingAccounts(w.repo, &ohne, &b), std::make_pair(w.aufwand, w.kreditor));
  EXPECT_EQ(SelfBillingAccounts(w.repo, &ohne, nullptr), std::make_pair(int64_t(0), int64_t(0)));
}

TEST(Abrechnungsgutschrift, ParteienDerERechnung) {
  // Needs no database: the parties are derived from the two structures alone. The values are
  // deliberately untidy, with blanks round the first name and a VAT id in lower case with gaps.
  SelfBillingContact c;
  c.FirstName = " Eva ";
  c.LastName = "Muster";
  c.Street = "Weg";
  c.HouseNumber = "3";
  c.TaxID = "at u1234 5678";
  // Both addresses are set to test their rank: an electronic address that is an e-mail address
  // wins over the plain e-mail field.
  c.EAddress = "eva@example.org";
  c.Email = "alt@example.org";
  c.Mobile = "0170";
  Betrieb b;
  b.Name = "Ankauf GmbH";
  b.Country = "DE";
  b.VatID = "DE123456789";
  auto p = SelfBillingParties(&b, &c);
  EXPECT_EQ(p.Seller.Name, "Eva Muster");
  EXPECT_EQ(p.Seller.AddressLine1.value_or(""), "Weg 3");
  EXPECT_EQ(p.Seller.Country, "DE");
  // The single tax id field holds either kind of number. "at u1234 5678" is recognised as a VAT id
  // once blanks are dropped and letters raised, so the tax number has to stay empty.
  EXPECT_EQ(p.Seller.VatID.value_or(""), "ATU12345678");
  EXPECT_FALSE(p.Seller.TaxNumber.has_value());
  EXPECT_EQ(p.Seller.Email.value_or(""), "eva@example.org");
  EXPECT_EQ(p.Seller.Phone.value_or(""), "0170");
  ASSERT_TRUE(p.Buyer.has_value());
  EXPECT_EQ(p.Buyer->CompanyName.value_or(""), "Ankauf GmbH");
  EXPECT_EQ(p.Buyer->VatID.value_or(""), "DE123456789");
  // This electronic address is no e-mail address, so the seller's e-mail falls back to the other
  // field. The tax id with slashes now counts as a tax number, and the VAT id disappears.
  c.EAddress = "0204:991-1234";
  c.TaxID = "12/345/67890";
  p = SelfBillingParties(&b, &c);
  EXPECT_EQ(p.Seller.Email.value_or(""), "alt@example.org");
  EXPECT_EQ(p.Seller.TaxNumber.value_or(""), "12/345/67890");
  EXPECT_FALSE(p.Seller.VatID.has_value());
  // Without a contact no buyer is produced, even though the business is given.
  EXPECT_FALSE(SelfBillingParties(&b, nullptr).Buyer.has_value());
  EXPECT_EQ(c.AddressLines(), "Eva Muster\nWeg 3");
}

TEST(Abrechnungsgutschrift, PflichtangabenHinweise) {
  Frisch f;
  GsWelt w(f.db);
  const int64_t ohneSteuer = w.kontakt("Privat", "", "", 0);
  // The two flags name the hints expected: the payee's missing tax data, and a missing reason for
  // charging no tax.
  struct Fall {
    double brutto, steuer;
    bool steuerdaten, grundFehlt;
  };
  // Tests the edge of the limit: 250.00 gross needs no tax data, 250.01 does. A gross of 10
  // without tax calls for a reason, while a total of 0 calls for nothing.
  for (const auto& fall : std::vector<Fall>{{250.00, 39.92, false, false}, {250.01, 39.92, true, false},
                                            {10, 0, false, true}, {0, 0, false, false}}) {
    const int64_t id = w.gutschrift({gsPos("Ware", 1, 1, 19)});
    SetSelfBillingContact(w.repo, id, ohneSteuer);
    // The totals are written directly and no longer match the line, which lets the test hit exact
    // amounts. The delivery date is filled in so that its own hint does not disturb the count.
    w.db.exec("UPDATE `documents` SET `total_gross` = ?, `tax_total` = ?, `delivery_date` = '2026-03-01' WHERE `id` = ?",
              {fall.brutto, fall.steuer, id});
    const auto h = SelfBillingMandatoryHints(w.repo, id);
    // The expected number is the sum of the two flags, so an unexpected extra hint fails as well.
    EXPECT_EQ(h.size(), size_t(fall.steuerdaten) + size_t(fall.grundFehlt)) << fall.brutto;
    if (fall.steuerdaten) EXPECT_NE(h.at(0).find("weder Steuernummer noch USt-IdNr."), std::string::npos);
    if (fall.grundFehlt) EXPECT_NE(h.back().find("kein Grund hinterlegt"), std::string::npos);
  }
  const int64_t ohneDatum = w.gutschrift({gsPos("Ware", 1, 1, 19)});
  EXPECT_EQ(SelfBillingMandatoryHints(w.repo, ohneDatum).back(),
            "Liefer- bzw. Leistungsdatum fehlt – es ist auf einer Gutschrift Pflicht.");
}

TEST(Abrechnungsgutschrift, KopieIstHeuteDatiertMitEmpfaengerUndAufwandskonto) {
  Frisch f;
  GsWelt w(f.db);
  auto p = gsPos("Ware", 2, 10, 19);
  p.DiscountPct = 10;
  const int64_t id = w.gutschrift({p}, "Kleinunternehmer");
  // Moves the original to another year, so that a date merely copied over would be noticed.
  w.db.exec("UPDATE `documents` SET `document_date` = '2025-05-05' WHERE `id` = ?", {id});
  SetSelfBillingAccounts(w.repo, id, w.konto("4980"), w.kreditor);
  const int64_t kopie = w.repo.CopyToInvoice(id, 0);
  auto d = w.repo.Get(kopie);
  // Despite the name of the method, the copy of a credit note is a credit note again and not an
  // invoice.
  EXPECT_EQ(d.DocumentType, "self_billing");
  EXPECT_NE(d.DocumentDate, "2025-05-05");
  EXPECT_EQ(d.ContactID.value_or(0), w.payee);
  EXPECT_EQ(d.MainDBExpenseAccountID.value_or(0), w.konto("4980"));
  // Both accounts were set on the original, but only the expense account travels to the copy. The
  // payable account is worked out anew.
  EXPECT_FALSE(d.MainDBPayableAccountID.has_value());
  EXPECT_EQ(d.VatExemptReason.value_or(""), "Kleinunternehmer");
  // The line was entered with a 10 % discount; the copy's line carries none.
  EXPECT_DOUBLE_EQ(d.Items.at(0).DiscountPct, 0);
}

// --- postings inside the finalisation ----------------------------------------------------------

namespace {

// The posting cases for both engines. Each credit note is finalised through the repository, and
// its rows are then compared by number, amount and account.
void buchungsfaelle(const db::DB& db) {
  GsWelt w(db);
  // taxed: 7 % and 19 % give -01 to -04 and a payable of 345.00
  const int64_t id = w.gutschrift({gsPos("A", 1, 100, 7), gsPos("B", 2, 100, 19)});
  auto res = w.repo.Finalize(id, 0);
  EXPECT_TRUE(res.Posted) << res.Note;
  auto z = w.buchungen(id);
  ASSERT_EQ(z.size(), 4u);
  const std::string b = w.basis(id);
  // Each line yields an expense row with the net and a row with its tax: 100 and 7 % of it, then 2
  // × 100 and 19 % of that.
  const std::vector<std::pair<std::string, double>> erwartet = {
      {b + "-01", 100}, {b + "-02", 7}, {b + "-03", 200}, {b + "-04", 38}};
  double kreditor = 0;
  for (size_t i = 0; i < z.size(); ++i) {
    EXPECT_EQ(z[i].nummer, erwartet[i].first);
    EXPECT_DOUBLE_EQ(z[i].betrag, erwartet[i].second);
    EXPECT_EQ(z[i].haben, w.kreditor);
    // Rows with an even index are the expense, those with an odd index the input tax. All four
    // credit the payable account, which is why their sum is what the payee is owed.
    EXPECT_EQ(z[i].soll, i % 2 == 0 ? w.aufwand : w.vorsteuer);
    kreditor += z[i].betrag;
  }
  EXPECT_DOUBLE_EQ(kreditor, 345.00);
  std::vector<std::string> ids;
  for (const auto& r : w.db.query("SELECT `id` FROM `bookings` WHERE `source_id` = ? ORDER BY `id`", {id}))
    ids.push_back(r.get<std::string>(0));
  // The document keeps its booking ids as a comma-separated list in posting order. The
  // cancellation tests split this same list to find the rows to be reversed.
  EXPECT_EQ(w.repo.Get(id).MainDBBookingIDs.value_or(""), join(ids, ","));

  // exempt: expense rows only, net
  const int64_t frei = w.gutschrift({gsPos("A", 1, 80, 19)}, "Ankauf von privat");
  EXPECT_TRUE(w.repo.Finalize(frei, 0).Posted);
  z = w.buchungen(frei);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].quelle, "self_billing_expense");
  // The line was entered with 19 %, but the reason sets it to 0, so 80 is posted with no tax row
  // beside it.
  EXPECT_DOUBLE_EQ(z[0].betrag, 80);

  // § 13b on 1000.00: the expense row and -RC with 190.00
  const int64_t rc = w.gutschrift({gsPos("Bauleistung", 1, 1000, 19)}, kReverseChargeGrund13b);
  EXPECT_TRUE(w.repo.Finalize(rc, 0).Posted);
  z = w.buchungen(rc);
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[1].nummer, w.basis(rc) + "-RC");
  // The line's own rate is 0 under § 13b, so the 190 comes from the regular 19 % on 1000. The tax
  // runs between two tax accounts and leaves the amount owed to the payee untouched.
  EXPECT_DOUBLE_EQ(z[1].betrag, 190);
  EXPECT_DOUBLE_EQ(z[1].netto, 1000);
  EXPECT_EQ(z[1].soll, w.konto("1577"));
  EXPECT_EQ(z[1].haben, w.konto("1787"));

  // EU acquisition: one expense row, -EU1 and -EU2
  const int64_t eu = w.gutschrift({gsPos("A", 1, 100, 19), gsPos("B", 1, 50, 7)});
  // The acquisition needs a payee with a VAT id from another member state; the refusal test shows
  // what happens with a German one.
  SetSelfBillingContact(w.repo, eu, w.kontakt("Fournisseur SARL", "", "FR12345678901", 0));
  SetVatExemptReason(w.repo, eu, "Innergemeinschaftlicher Erwerb § 1a UStG");
  EXPECT_TRUE(w.repo.Finalize(eu, 0).Posted);
  z = w.buchungen(eu);
  ASSERT_EQ(z.size(), 3u);
  // 100 and 50 share one expense row although their regular rates differ, because neither line
  // carries tax of its own.
  EXPECT_DOUBLE_EQ(z[0].betrag, 150);
  // Keyed by booking number, because which rate gets -EU1 and which -EU2 is left open. Together
  // they must give 19.00 on 100 plus 3.50 on 50, which is 22.50.
  std::map<std::string, double> steuer;
  for (size_t i = 1; i < z.size(); ++i) steuer[z[i].nummer] = z[i].betrag;
  EXPECT_EQ(steuer.size(), 2u);
  // Checked before the map is read with [], which would silently insert a 0 for a missing key.
  EXPECT_TRUE(steuer.count(w.basis(eu) + "-EU1") && steuer.count(w.basis(eu) + "-EU2"));
  EXPECT_DOUBLE_EQ(steuer[w.basis(eu) + "-EU1"] + steuer[w.basis(eu) + "-EU2"], 22.5);
}

// A small business (§ 19 UStG) deducts no input tax: the credit note's tax
// is part of the expense, and a tax it owes itself (§ 13b, intra-EU
// acquisition) is posted against the expense instead of an input-tax account.
void kleinunternehmerFaelle(const db::DB& db) {
  GsWelt w(db);
  // Turns each booking into a short text for comparing: 1 if the expense account is debited, the
  // amount in cents, and the source. Rounding to whole cents avoids comparing floating-point
  // values.
  auto zeilen = [&](int64_t id) {
    std::vector<std::string> out;
    for (const auto& z : w.buchungen(id))
      out.push_back(std::to_string(z.soll == w.aufwand) + " " + std::to_string(std::llround(z.betrag * 100)) + " " +
                    z.quelle);
    return out;
  };
  // The supplies as the credit notes state them; the business books them
  // as a small business.
  const int64_t id = w.gutschrift({gsPos("A", 1, 100, 7), gsPos("B", 2, 100, 19)});
  const int64_t rc = w.gutschrift({gsPos("Bauleistung", 1, 1000, 19)}, kReverseChargeGrund13b);
  const int64_t eu = w.gutschrift({gsPos("A", 1, 100, 19)});
  SetSelfBillingContact(w.repo, eu, w.kontakt("Fournisseur SARL", "", "FR12345678901", 0));
  SetVatExemptReason(w.repo, eu, "Innergemeinschaftlicher Erwerb § 1a UStG");
  // Switched after the three drafts exist, so their lines keep the tax they state while the
  // finalisation already treats the business as small.
  db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {w.betrieb});
  for (int64_t g : {id, rc, eu}) EXPECT_TRUE(w.repo.Finalize(g, 0).Posted);
  // The tax is folded into the expense: 100 + 7 gives 10700 cents and 200 + 38 gives 23800, one
  // row for each line instead of two.
  EXPECT_EQ(zeilen(id), (std::vector<std::string>{"1 10700 self_billing_expense", "1 23800 self_billing_expense"}));
  // Tax the business owes itself keeps a row of its own, but that row debits the expense account
  // too: 190.00 here and 19.00 for the acquisition.
  EXPECT_EQ(zeilen(rc),
            (std::vector<std::string>{"1 100000 self_billing_expense", "1 19000 self_billing_reverse_charge"}));
  EXPECT_EQ(zeilen(eu), (std::vector<std::string>{"1 10000 self_billing_expense", "1 1900 self_billing_eu_acquisition"}));
  // Asks by the account's role in the chart and not by number, so a posting to any account marked
  // as input tax would be found.
  EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` = b.`debit_account_id` "
                     "WHERE a.`report_key` = 'input_vat'"),
            0);
}

TEST(AbrechnungsgutschriftBuchung, KleinunternehmerSQLite) {
  Frisch f;
  kleinunternehmerFaelle(f.db);
}

TEST(AbrechnungsgutschriftBuchung, KleinunternehmerMariaDB) {
  // Supplies the server handle that the fixture on the next line is built from, so it has to come
  // first.
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  kleinunternehmerFaelle(f.db);
}

// A refused posting refuses the finalisation and stores nothing: no
// booking, no number, no stock, the draft editable.
void verweigerteFinalisierung(const db::DB& db) {
  GsWelt w(db);
  // Stock tracking is on and a warehouse exists, so a finalisation that went through would move
  // stock. Without that, finding no movements would prove nothing.
  const int64_t p = w.db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`) VALUES ('Ware', 'W1', 1)").lastInsertId;
  const int64_t v = w.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'W1')", {p}).lastInsertId;
  w.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('HL', 'Hauptlager')");
  struct Fall {
    std::string name, grund, ustId, meldung;
    bool ohneVorsteuer;
  };
  for (const auto& fall : std::vector<Fall>{
           {"ohne Vorsteuerkonto", "", "", "kein Vorsteuer-Konto hinterlegt", true},
           {"EU ohne ausländische USt-IdNr.", "innergemeinschaftlicher Erwerb", "DE999999999",
            "USt-IdNr. aus einem anderen EU-Mitgliedstaat", false},
       }) {
    // Set afresh for each case: the first loses the account, the second gets it back, so that the
    // VAT id is the reason for its refusal.
    w.db.exec("UPDATE `betriebe` SET `main_db_input_vat_account_id` = ? WHERE `id` = ?",
              {fall.ohneVorsteuer ? db::Value(db::Null{}) : db::Value(w.vorsteuer), w.betrieb});
    // The line carries 19 % on 30.00, so a tax row is due and the missing account cannot go
    // unnoticed.
    const int64_t id = w.gutschrift({gsPos("Ware", 3, 10, 19, v)});
    // In the EU case the id begins with DE. It is a VAT id, but not one from another member state,
    // so the acquisition is refused.
    SetSelfBillingContact(w.repo, id, w.kontakt("X", "", fall.ustId, 0));
    SetVatExemptReason(w.repo, id, fall.grund);
    const std::string e = fehlerVon([&] { w.repo.Finalize(id, 0); });
    EXPECT_NE(e.find(fall.meldung), std::string::npos) << fall.name << ": " << e;
    EXPECT_NE(e.find("als Entwurf bearbeitbar"), std::string::npos) << e;
    auto d = w.repo.Get(id);
    EXPECT_FALSE(d.IsLocked) << fall.name;
    EXPECT_TRUE(IsDraftDocumentNumber(d.DocumentNumber));
    // Counts whole tables, which works because nothing has been posted successfully in this
    // database yet. The successful finalisation therefore has to stay below the loop.
    EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `bookings`"), 0) << fall.name;
    EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `stock_movements`"), 0) << fall.name;
    // A number drawn and then thrown away would leave a gap in the sequence, so its counter must
    // not have moved either.
    EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `number_sequences` WHERE `last_number` > 0"), 0) << fall.name;
  }
  // the account chosen on the draft mends it
  w.db.exec("UPDATE `betriebe` SET `main_db_input_vat_account_id` = ? WHERE `id` = ?", {w.vorsteuer, w.betrieb});
  const int64_t id = w.gutschrift({gsPos("Ware", 3, 10, 19, v)});
  // Overrides the expense account only. The 0 for the payable account leaves that to the business
  // default, and the posting succeeds.
  SetSelfBillingAccounts(w.repo, id, w.konto("3400"), 0);
  EXPECT_TRUE(w.repo.Finalize(id, 0).Posted);
  EXPECT_EQ(w.buchungen(id).at(0).soll, w.konto("3400"));
  // The two refused documents held 3 pieces each. A stock of exactly 3 shows that only the
  // successful one was received.
  EXPECT_DOUBLE_EQ(w.db.queryRow("SELECT SUM(`quantity`) FROM `stock_levels` WHERE `variant_id` = ?", {v}).get<double>(0), 3);
}

}  // namespace

TEST(AbrechnungsgutschriftBuchung, SQLite) {
  Frisch f;
  buchungsfaelle(f.db);
}

TEST(AbrechnungsgutschriftBuchung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  buchungsfaelle(f.db);
}

TEST(AbrechnungsgutschriftBuchung, VerweigertOhneSpurSQLite) {
  Frisch f;
  verweigerteFinalisierung(f.db);
}

TEST(AbrechnungsgutschriftBuchung, VerweigertOhneSpurMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  verweigerteFinalisierung(f.db);
}

TEST(AbrechnungsgutschriftBuchung, OhneLedgerUndOhneKreditor) {
  Frisch f;
  GsWelt w(f.db);
  // without a ledger the interim contract: finalised with the note
  DocumentRepository ohne = w.repo;
  // Changes a copy of the repository, so w.repo keeps its ledger and can be used again for the
  // second half.
  ohne.Bookings = nullptr;
  const int64_t a = w.gutschrift({gsPos("A", 1, 10, 19)});
  auto r = ohne.Finalize(a, 0);
  // Without a ledger the finalisation does not fail: the document is locked, Posted is false and
  // the note says why. Callers therefore have to look at Posted and not just wait for an error.
  EXPECT_FALSE(r.Posted);
  EXPECT_EQ(r.Note, "Buchungsintegration nicht verfügbar.");
  EXPECT_TRUE(w.repo.Get(a).IsLocked);
  // no payable account anywhere: the note names it, the draft stays
  w.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = NULL WHERE `id` = ?", {w.betrieb});
  const int64_t b = w.gutschrift({gsPos("A", 1, 10, 19)});
  // With a ledger in place, a missing account does throw, unlike the case above.
  EXPECT_NE(fehlerVon([&] { w.repo.Finalize(b, 0); }).find("Das Kreditorenkonto fehlt. Die Konten lassen sich direkt"),
            std::string::npos);
  // Called directly, the posting step reports the same cause as a note instead of throwing, with a
  // different ending. The rfind at position 0 tests that the note begins with this text.
  EXPECT_EQ(bookSelfBilling(w.repo, b, 0).Note.rfind("Das Kreditorenkonto fehlt. Die Gutschrift ist erstellt", 0), 0u);
}

// --- stock receipt ------------------------------------------------------------------------------

TEST(AbrechnungsgutschriftLager, WareneingangInsLagerMitBestand) {
  Frisch f;
  GsWelt w(f.db);
  // Creates a product with a single variant and returns the variant's id, since stock is kept per
  // variant. The flag decides whether stock is tracked.
  auto produkt = [&](const std::string& sku, int track) {
    const int64_t p =
        w.db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`) VALUES (?, ?, ?)", {sku, sku, track}).lastInsertId;
    return w.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, ?)", {p, sku}).lastInsertId;
  };
  const int64_t lager1 = w.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('L1', 'Eins')").lastInsertId;
  const int64_t lager2 = w.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('L2', 'Zwei')").lastInsertId;
  const int64_t gefuehrt = produkt("G", 1), ungefuehrt = produkt("U", 0), neu = produkt("N", 1);
  // Puts 4 pieces into the second warehouse beforehand, so that this variant has a place while the
  // new one has none.
  StockRepository(w.db).Move(gefuehrt, lager2, "in", 4, "", 0, "Anfang", 0);
  // Four lines with different fates: tracked with stock, untracked, tracked with quantity 0, and
  // tracked without stock. The first and the last should lead to a movement.
  const int64_t id = w.gutschrift({gsPos("G", 2.5, 10, 19, gefuehrt), gsPos("U", 5, 1, 19, ungefuehrt),
                                   gsPos("N", 0, 1, 19, neu), gsPos("N", 1, 1, 19, neu)});
  ASSERT_TRUE(w.repo.Finalize(id, 0).Posted);
  // A missing row counts as 0, because a variant that never reached a warehouse may have no stock
  // row there.
  auto stand = [&](int64_t v, int64_t l) {
    auto r = w.db.queryOpt("SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ? AND `warehouse_id` = ?", {v, l});
    return r ? r->get<double>(0) : 0.0;
  };
  EXPECT_DOUBLE_EQ(stand(gefuehrt, lager2), 6.5);  // where it already lies, not the default warehouse
  EXPECT_DOUBLE_EQ(stand(gefuehrt, lager1), 0);
  EXPECT_DOUBLE_EQ(stand(neu, lager1), 1);
  EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `stock_movements` WHERE `variant_id` = ?", {ungefuehrt}), 0);
  // Read after finalising, when the final number has replaced the draft number; the movement's
  // note quotes it.
  const std::string nr = w.repo.Get(id).DocumentNumber;
  EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `stock_movements` WHERE `reference_type` = 'self_billing' AND "
                     "`reference_id` = ? AND `movement_type` = 'in' AND `notes` = ?",
                     {id, "Ankauf Abrechnungsgutschrift " + nr}),
            2);
}

// --- payout and cancellation ---------------------------------------------------------------------

namespace {

// Follows one credit note through its payout: refused as a draft, queued, cancelled, queued again
// and finally exported.
void auszahlung(const db::DB& db) {
  GsWelt w(db);
  const int64_t konto = w.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `is_default`) VALUES "
                                  "('Haus', 'DE02120300000000202051', 'Ankauf GmbH', 1)")
                            .lastInsertId;
  const int64_t id = w.gutschrift({gsPos("A", 1, 100, 19)});
  auto d = w.repo.Get(id);
  EXPECT_EQ(SelfBillingPayout(w.repo, &d).Reason,
            "Der Beleg ist noch ein Entwurf – Überweisungen lassen sich erst nach dem Finalisieren vormerken.");
  ASSERT_TRUE(w.repo.Finalize(id, 0).Posted);
  // Read again, because the copy from before the finalisation still describes a draft.
  d = w.repo.Get(id);
  auto s = SelfBillingPayout(w.repo, &d);
  EXPECT_TRUE(s.Possible) << s.Reason;
  EXPECT_EQ(s.IBAN, "DE89370400440532013000");
  EXPECT_DOUBLE_EQ(s.Amount, 119);
  EXPECT_DOUBLE_EQ(QueueSelfBillingPayout(w.repo, d, 0), 119);
  // Spoils the existing request in status and amount. Queuing again must reopen that same row and
  // correct the 1 to 119, not add a second request.
  w.db.exec("UPDATE `sepa_requests` SET `status` = 'cancelled', `amount` = 1");
  EXPECT_DOUBLE_EQ(QueueSelfBillingPayout(w.repo, d, 0), 119);
  // The count has to be 1, so each MAX simply gives that one row's value.
  auto r = w.db.queryRow("SELECT COUNT(*), MAX(`status`), MAX(`amount`), MAX(`bank_account_id`), MAX(`remittance_info`) "
                         "FROM `sepa_requests` WHERE `source_type` = 'self_billing' AND `source_id` = ?",
                         {id});
  EXPECT_EQ(r.get<int64_t>(0), 1);
  EXPECT_EQ(r.get<std::string>(1), "open");
  EXPECT_DOUBLE_EQ(r.get<double>(2), 119);
  EXPECT_EQ(r.get<int64_t>(3), konto);
  EXPECT_EQ(r.get<std::string>(4), "Abrechnungsgutschrift " + d.DocumentNumber);
  // Needs no condition, as this database holds a single request. Once exported, a request can no
  // longer be queued again.
  w.db.exec("UPDATE `sepa_requests` SET `status` = 'exported'");
  d = w.repo.Get(id);
  EXPECT_EQ(fehlerVon([&] { QueueSelfBillingPayout(w.repo, d, 0); }), "Die Überweisung ist bereits exportiert.");
}

}  // namespace

TEST(AbrechnungsgutschriftAuszahlung, ZweimalVormerkenEinAuftragSQLite) {
  Frisch f;
  auszahlung(f.db);
}

TEST(AbrechnungsgutschriftAuszahlung, ZweimalVormerkenEinAuftragMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  auszahlung(f.db);
}

// The payout and the cancellation of one self-billing credit note, one
// after the other in both orders and (MariaDB) at the same moment: the
// cancellation never leaves a payout queued or on its way, the payout never
// queues for a cancelled one, and a payout by hand beside an exported one
// is refused by name.
void auszahlungUndStorno(const db::DB& db) {
  GsWelt w(db);
  w.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `is_default`) VALUES ('Haus', "
            "'DE02120300000000202051', 'Ankauf GmbH', 1)");
  // Delivers a finalised credit note over 119 that has no payout request yet, so each scenario
  // starts from the same state.
  auto neu = [&] {
    const int64_t id = w.gutschrift({gsPos("A", 1, 100, 19)});
    EXPECT_TRUE(w.repo.Finalize(id, 0).Posted);
    return id;
  };
  // Both actions return the error text, or an empty one on success. The document is read at the
  // moment of the call, so the payout starts from its current state.
  auto auszahlen = [&](int64_t id) { return fehlerVon([&] { QueueSelfBillingPayout(w.repo, w.repo.Get(id), 0); }); };
  auto stornieren = [&](int64_t id) { return fehlerVon([&] { CancelSelfBilling(w.repo, id, 0, "Ware zurück"); }); };
  // The rule that must hold after any order of the two actions: a cancelled document has no
  // request or a cancelled one, and any other document has an open one.
  auto pruefen = [&](int64_t id) {
    const std::string status = w.repo.Get(id).Status;
    auto a = w.db.queryOpt("SELECT `status` FROM `sepa_requests` WHERE `source_type` = 'self_billing' AND "
                           "`source_id` = ?",
                           {id});
    const std::string auftrag = a ? a->get<std::string>(0) : "";
    if (status == "cancelled") EXPECT_TRUE(auftrag == "" || auftrag == "cancelled") << auftrag;
    else EXPECT_EQ(auftrag, "open");
    // The reversals came with the cancellation, all of them, or none.
    const auto ids = split(w.repo.Get(id).MainDBBookingIDs.value_or(""), ',');
    int64_t storniert = 0;
    for (const auto& b : ids)
      storniert += w.zaehle("SELECT COUNT(*) FROM `bookings` WHERE `id` = ? AND `cancel_booking_id` > 0",
                            {std::stoll(trim(b))});
    // Compares with the full number of ids or with 0, so a cancellation that reversed just some of
    // the bookings fails in either state.
    EXPECT_EQ(storniert, status == "cancelled" ? int64_t(ids.size()) : 0);
  };
  {
    const int64_t id = neu();
    EXPECT_EQ(auszahlen(id), "");
    // Cancelling after queuing succeeds and takes the open request with it; in the reverse order
    // the payout is the one refused.
    EXPECT_EQ(stornieren(id), "");
    pruefen(id);
  }
  {
    const int64_t id = neu();
    EXPECT_EQ(stornieren(id), "");
    EXPECT_EQ(auszahlen(id), "Der Beleg ist storniert.");
    pruefen(id);
  }
  {
    // Exported: money on its way; a payout by hand beside it is refused.
    const int64_t id = neu();
    EXPECT_EQ(auszahlen(id), "");
    w.db.exec("UPDATE `sepa_requests` SET `status` = 'exported' WHERE `source_id` = ?", {id});
    const int64_t kasse = w.zaehle("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1000'");
    EXPECT_NE(fehlerVon([&] { w.repo.RecordPayment(id, "2026-03-20", 119, kasse, 0); }).find("exportiert"),
              std::string::npos);
    // The refusal must come before anything is stored, or the payee would appear to be paid twice.
    EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {id}), 0);
  }
  if (!db.isMariaDB()) return;
  // Which thread gets there first is left to chance, so several rounds give both orders an
  // opportunity to occur.
  for (int runde = 0; runde < 4; ++runde) {
    const int64_t id = neu();
    // A starting gate: each thread counts itself in and spins until both have arrived, so that the
    // two actions overlap as far as possible.
    std::atomic<int> bereit{0};
    auto lauf = [&](const std::function<std::string(int64_t)>& f) {
      ++bereit;
      while (bereit < 2) std::this_thread::yield();
      const std::string e = f(id);
      // The payout may lose and find the document cancelled. The cancellation has no such excuse:
      // its own message for a second attempt is worded differently and would fail here.
      EXPECT_TRUE(e.empty() || e == "Der Beleg ist storniert.") << e;
    };
    std::thread eins(lauf, auszahlen), zwei(lauf, stornieren);
    // Both joins have to come before the end of the round, since the threads use the local counter
    // by reference.
    eins.join();
    zwei.join();
    pruefen(id);
  }
}

TEST(AbrechnungsgutschriftAuszahlung, AuszahlungUndStornoSQLite) {
  Frisch f;
  auszahlungUndStorno(f.db);
}

TEST(AbrechnungsgutschriftAuszahlung, AuszahlungUndStornoMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  auszahlungUndStorno(f.db);
}

TEST(AbrechnungsgutschriftAuszahlung, GruendeDesAuszahlungsstands) {
  Frisch f;
  GsWelt w(f.db);
  const int64_t id = w.gutschrift({gsPos("A", 1, 100, 19)});
  ASSERT_TRUE(w.repo.Finalize(id, 0).Posted);
  // Serves twice: as the source of the values to restore between cases, and as the outdated copy a
  // page might still hold when it asks for the payout.
  const Document basis = w.repo.Get(id);
  // Each state as the document is stored: the payout decides on it under
  // the lock of its group, whatever the page read before.
  struct Fall {
    std::string name;
    // A piece of SQL for the SET clause, as is the contact's below; empty means that this table is
    // left alone.
    std::string beleg;  // the document's columns set
    std::string kontakt;  // the payee's
    std::string grund;
  };
  const std::vector<Fall> faelle = {
      {"Barzahlung", "`payment_method` = 'Barzahlung'", "", "Die Zahlungsweise dieses Belegs ist nicht Überweisung."},
      {"leere Zahlungsweise", "`payment_method` = ' '", "", ""},
      {"kein Empfänger", "`contact_id` = NULL", "", "Zum Beleg ist kein Zahlungsempfänger hinterlegt."},
      {"storniert", "`status` = 'cancelled'", "", "Der Beleg ist storniert."},
      {"ohne IBAN", "", "`iban` = NULL", "Beim Zahlungsempfänger ist keine IBAN hinterlegt – bitte im Kontakt ergänzen."},
      {"falsche IBAN", "", "`iban` = 'de89 3704 0044 0532 0130 01'",
       "Die IBAN des Zahlungsempfängers (DE89370400440532013001) ist ungültig (Prüfziffer) – bitte im Kontakt korrigieren."},
      {"ausgezahlt", "`paid_amount` = 119", "", "Der Betrag ist bereits vollständig ausgezahlt."},
  };
  // A finalised document is protected against changes, so the protection is lifted for this one
  // statement.
  auto belegSetzen = [&](const std::string& satz) {
    testutil::ohneKorrekturschutz(w.db, [&] { w.db.exec("UPDATE `documents` SET " + satz + " WHERE `id` = ?", {id}); });
  };
  // Builds the original state from the snapshot. The payment method may be absent and then has to
  // be written as NULL, not as quoted text.
  const std::string zurueck = "`contact_id` = " + std::to_string(w.payee) + ", `payment_method` = " +
                              (basis.PaymentMethod ? "'" + *basis.PaymentMethod + "'" : std::string("NULL")) +
                              ", `status` = '" + basis.Status + "', `paid_amount` = 0";
  for (const auto& fall : faelle) {
    // Undoes the previous case first. Otherwise a cancelled status or a missing payee would carry
    // over and hide the reason under test.
    belegSetzen(zurueck);
    w.db.exec("UPDATE `contacts` SET `iban` = 'DE89 3704 0044 0532 0130 00' WHERE `id` = ?", {w.payee});
    if (!fall.beleg.empty()) belegSetzen(fall.beleg);
    if (!fall.kontakt.empty()) w.db.exec("UPDATE `contacts` SET " + fall.kontakt + " WHERE `id` = ?", {w.payee});
    const Document d = w.repo.Get(id);
    auto s = SelfBillingPayout(w.repo, &d);
    // An empty reason and Possible belong together. The blank payment method is the one case that
    // expects both, as it does not rule out a bank transfer.
    EXPECT_EQ(s.Reason, fall.grund) << fall.name;
    EXPECT_EQ(s.Possible, fall.grund.empty()) << fall.name;
    // Read as it was before the change, the page's copy does not decide.
    if (!fall.grund.empty()) EXPECT_EQ(fehlerVon([&] { QueueSelfBillingPayout(w.repo, basis, 0); }), fall.grund);
  }
  // The last case left the document fully paid. It is restored once more so that the payout below
  // gets as far as the INSERT that the trigger blocks.
  belegSetzen(zurueck);
  w.db.exec("UPDATE `contacts` SET `iban` = 'DE89 3704 0044 0532 0130 00' WHERE `id` = ?", {w.payee});
  // A total of zero (no finalised document keeps one changed): the reason.
  Document null = basis;
  // Changed in memory only, and enough here because the state is worked out from the document
  // passed in.
  null.TotalGross = 0;
  EXPECT_EQ(SelfBillingPayout(w.repo, &null).Reason, "Der Betrag des Belegs ist null.");
  // a real failure of the request comes back as itself, not as the other engine's syntax error
  w.db.exec("CREATE TRIGGER `gs_test_voll` BEFORE INSERT ON `sepa_requests` BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
  EXPECT_EQ(fehlerVon([&] { QueueSelfBillingPayout(w.repo, basis, 0); }),
            "Überweisung konnte nicht vorgemerkt werden: Platte voll");
  Document rechnung = basis;
  rechnung.DocumentType = "invoice";
  // For another document type the reason stays empty, so an empty reason alone does not tell that
  // a payout is possible.
  EXPECT_EQ(SelfBillingPayout(w.repo, &rechnung).Reason, "");
  EXPECT_FALSE(SelfBillingPayout(w.repo, nullptr).Possible);
}

TEST(AbrechnungsgutschriftStorno, KehrtBuchungenLagerUndOffenenAuftragUm) {
  Frisch f;
  GsWelt w(f.db);
  const int64_t p = w.db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`) VALUES ('Ware', 'W1', 1)").lastInsertId;
  const int64_t v = w.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'W1')", {p}).lastInsertId;
  const int64_t l1 = w.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('L1', 'Eins')").lastInsertId;
  const int64_t l2 = w.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('L2', 'Zwei')").lastInsertId;
  // Two lines of the same variant, 2 and 1 pieces, bring 3 into the first warehouse; the two rates
  // give four bookings.
  const int64_t id = w.gutschrift({gsPos("Ware", 2, 50, 7, v), gsPos("Ware", 1, 100, 19, v)});
  ASSERT_TRUE(w.repo.Finalize(id, 0).Posted);
  // part of the receipt went on to a second warehouse by hand
  StockRepository(w.db).Move(v, l2, "in", 1, "self_billing", id, "nachgeliefert", 0);
  const Document vorher = w.repo.Get(id);
  QueueSelfBillingPayout(w.repo, vorher, 0);
  const auto ids = split(*vorher.MainDBBookingIDs, ',');
  ASSERT_EQ(ids.size(), 4u);
  // Reverses the first booking ahead of time. The cancellation must skip it and still deal with
  // the other three.
  w.repo.Bookings->CancelInvoiceBooking(std::stoll(ids[0]), "von Hand", 0);

  // A reason made of blanks is accepted and replaced by a default text with the document number,
  // which the check on the notes looks for.
  EXPECT_EQ(fehlerVon([&] { CancelSelfBilling(w.repo, id, 0, "  "); }), "");
  const Document d = w.repo.Get(id);
  EXPECT_EQ(d.Status, "cancelled");
  // A cancelled credit note keeps its booking ids, totals and lines, so it can still be read as it
  // was issued.
  EXPECT_EQ(d.MainDBBookingIDs, vorher.MainDBBookingIDs);
  EXPECT_DOUBLE_EQ(d.TotalGross, vorher.TotalGross);
  ASSERT_EQ(d.Items.size(), vorher.Items.size());
  for (size_t i = 0; i < d.Items.size(); ++i) EXPECT_DOUBLE_EQ(d.Items[i].LineGross, vorher.Items[i].LineGross);
  // one storno row for each booking, the one reversed by hand only once
  EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `bookings` WHERE `is_storno` = 1"), 4);
  // Three and not four: the row reversed by hand bears its own reason.
  EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `bookings` WHERE `is_storno` = 1 AND `notes` LIKE ?",
                     {"%Grund: Storno Abrechnungsgutschrift " + d.DocumentNumber + "%"}),
            3);
  // A SUM over no rows still returns one row, holding NULL, so both the row and its value are
  // checked before reading.
  auto out = [&](int64_t l) {
    auto r = w.db.queryOpt("SELECT SUM(`quantity`) FROM `stock_movements` WHERE `reference_id` = ? AND "
                           "`movement_type` = 'out' AND `warehouse_id` = ?",
                           {id, l});
    return r && !r->at(0).isNull() ? r->get<double>(0) : 0.0;
  };
  // Outgoing quantities are negative. Each warehouse gives back what it received under this
  // document: 3 from the first and 1 from the second.
  EXPECT_DOUBLE_EQ(out(l1), -3);
  EXPECT_DOUBLE_EQ(out(l2), -1);
  EXPECT_EQ(w.db.queryRow("SELECT `status` FROM `sepa_requests` WHERE `source_id` = ?", {id}).get<std::string>(0),
            "cancelled");
  EXPECT_EQ(fehlerVon([&] { CancelSelfBilling(w.repo, id, 0, ""); }), "diese Rechnung ist bereits storniert");

  // A payout exported is money on its way: the cancellation is refused and
  // changes nothing; a draft and an invoice are refused too.
  const int64_t zweite = w.gutschrift({gsPos("A", 1, 10, 19)});
  EXPECT_EQ(fehlerVon([&] { CancelSelfBilling(w.repo, zweite, 0, ""); }), "ein Entwurf wird gelöscht, nicht storniert");
  ASSERT_TRUE(w.repo.Finalize(zweite, 0).Posted);
  QueueSelfBillingPayout(w.repo, w.repo.Get(zweite), 0);
  w.db.exec("UPDATE `sepa_requests` SET `status` = 'exported' WHERE `source_id` = ?", {zweite});
  // Taken before the refused attempt, because the first credit note has already left reversals in
  // the table. Afterwards the number must be the same.
  const int64_t storni = w.zaehle("SELECT COUNT(*) FROM `bookings` WHERE `is_storno` = 1");
  // 10 net plus 19 % gives the 11,90 in the message, which is written the German way with a comma.
  EXPECT_EQ(fehlerVon([&] { CancelSelfBilling(w.repo, zweite, 0, "Ware zurück"); }),
            "die Auszahlung über 11,90 € ist bereits in einer SEPA-Datei exportiert – die Abrechnungsgutschrift lässt "
            "sich erst stornieren, wenn der Export zurückgenommen oder die Überweisung zurückgekommen ist");
  EXPECT_EQ(w.repo.Get(zweite).Status, "open");
  EXPECT_EQ(w.zaehle("SELECT COUNT(*) FROM `bookings` WHERE `is_storno` = 1"), storni);
  EXPECT_EQ(w.db.queryRow("SELECT `status` FROM `sepa_requests` WHERE `source_id` = ?", {zweite}).get<std::string>(0),
            "exported");
  // An ordinary invoice, to show that the cancellation checks the document type and does not
  // reverse other documents.
  const int64_t rechnung = neuerBeleg(w.db, w.betrieb, "invoice", "R1");
  EXPECT_EQ(fehlerVon([&] { CancelSelfBilling(w.repo, rechnung, 0, ""); }), "kein Abrechnungsgutschrift-Beleg");
}
