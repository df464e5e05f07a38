// Finalisation hands the document on as it wrote it: one load inside its
// transaction, and the result equals what a later load reads.
#include <gtest/gtest.h>

#include <sstream>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belege_testbasis.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/lager/lager.h"
#include "common/stand_je_anfrage.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

template <class T>
std::string finText(const std::optional<T>& v) {
  if (!v) return "-";
  std::ostringstream o;
  o << *v;
  return o.str();
}

// Every stored field of a document and its lines, one per line, so that a
// difference names the field.
std::string finBild(const Document& d) {
  std::ostringstream o;
  o << "ID " << d.ID << "\nBetrieb " << d.BetriebID << "\nTyp " << d.DocumentType << "\nNummer " << d.DocumentNumber
    << "\nKunde " << d.CustomerID << " " << d.CustomerName << " " << d.CustomerNumber << "\nRechnungsadresse "
    << finText(d.BillingAddressID) << "\nKundensnapshot " << finText(d.CustomerSnapshot) << "\nAdresssnapshot "
    << finText(d.BillingSnapshot) << "\nVersandsnapshot " << finText(d.ShippingSnapshot) << "\nVerkaeufer "
    << finText(d.SellerSnapshot) << "\nStatus " << d.Status << "\nDatum " << d.DocumentDate << "\nFaellig "
    << finText(d.DueDate) << "\nLieferdatum " << finText(d.DeliveryDate) << "\nSchema " << d.TaxScheme << "\nSummen "
    << d.SubtotalNet << " " << d.TaxTotal << " " << d.TotalGross << " " << d.DiscountTotal << " " << d.TaxRate
    << "\nBezahlt " << d.PaidAmount << " " << d.Payments.size() << "\nArt " << d.InvoiceKind << " " << d.PrepaidAmount
    << "\nRabatt " << finText(d.GlobalDiscountType) << " " << d.GlobalDiscountValue << "\nGesperrt " << d.IsLocked
    << "\nBuchungen " << finText(d.MainDBBookingIDs) << "\nKonten " << finText(d.MainDBExpenseAccountID) << " "
    << finText(d.MainDBPayableAccountID) << "\nEltern " << finText(d.ParentDocumentID) << " "
    << finText(d.CancelledByDocumentID) << "\nTeilung " << finText(d.SplitGroupID) << " " << finText(d.SplitShare)
    << "\nZusatztext " << finText(d.AdditionalText) << "\nSprache " << d.Belegsprache << "\nZahlungsart "
    << finText(d.PaymentMethod) << " " << finText(d.PaymentMethodEpcQREnabled) << " " << finText(d.EpcQrEnabled)
    << "\n";
  for (const auto& t : d.Teilrechnungen)
    o << "Teil " << t.ID << " " << t.Nummer << " " << t.Status << " " << t.Gesperrt << " " << t.Anteil << " "
      << t.TotalGross << " " << t.Selbst << "\n";
  for (const auto& l : d.Lieferscheine) o << "Lieferschein " << l.ID << " " << l.Nummer << "\n";
  for (const auto& it : d.Items) {
    o << "Position " << it.ID << " " << it.Position << " " << it.Name << " " << it.Quantity << " " << it.UnitPriceNet
      << " " << it.TaxRate << " " << it.TaxCategory << " " << it.LineNet << " " << it.LineTax << " " << it.LineGross
      << " " << it.Betrag << " " << finText(it.VariantID) << " " << it.Lagerentnahme.size() << " " << it.LagerGefuehrt
      << "\n";
  }
  return o.str();
}

}  // namespace

TEST(BelegFinalisieren, GibtDenBelegWeiterWieGeschrieben) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t kunde2 = neuerKunde(w.db, "K2", "Zweit AG");
  const int64_t lager = w.lager("H");
  const int64_t ware = w.artikel("W-1");
  StockRepository(w.db).Move(ware, lager, "in", 10, "manual", 0, "Anfang", 0);

  struct Fall {
    std::string name;
    std::function<int64_t()> anlegen;
  };
  int64_t anzahlung = 0;
  const std::vector<Fall> faelle{
      {"Rechnung", [&] { return w.beleg({belegPos("A", 2, 50), belegPos("B", 1, 10, 7)}); }},
      {"Rechnung mit Gesamtrabatt",
       [&] {
         const int64_t id = w.beleg({belegPos("A", 1, 100), belegPos("B", 1, 50, 7)});
         w.db.exec("UPDATE `documents` SET `global_discount_type` = 'percent', `global_discount_value` = 10 WHERE "
                   "`id` = ?",
                   {id});
         return id;
       }},
      {"Angebot", [&] { return w.beleg({belegPos("A", 1, 80)}, "offer"); }},
      {"Lieferschein", [&] { return w.beleg({belegPos("Ware", 2, 30, 19, ware)}, "delivery_note"); }},
      {"Rechnung mit Lagerartikel", [&] { return w.beleg({belegPos("Ware", 1, 30, 19, ware)}); }},
      {"Anzahlungsrechnung",
       [&] {
         anzahlung = w.beleg({belegPos("Anzahlung", 1, 500)});
         RechnungsartSetzen(w.repo, anzahlung, "down_payment");
         return anzahlung;
       }},
      {"Schlussrechnung",
       [&] {
         w.repo.RecordPayment(anzahlung, "2026-03-12", 595, w.bank, 1);
         const int64_t id = w.beleg({belegPos("Gesamt", 1, 2000)});
         DeductDownPayments(w.repo, id, {anzahlung});
         return id;
       }},
      {"Teilrechnung",
       [&] {
         const int64_t id = w.beleg({belegPos("Montage", 2, 100)});
         return RechnungAufteilen(w.repo, id, {{w.kunde, 60}, {kunde2, 40}}, "", 0).IDs.front();
       }},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const int64_t id = fall.anlegen();
    const uint64_t vorher = belegLadungen();
    const FinalizeResult res = w.repo.Finalize(id, 1);
    // one load inside the transaction; everything after works on its result
    EXPECT_EQ(belegLadungen() - vorher, 1u);
    EXPECT_EQ(res.Beleg.ID, id);
    const Document neu = w.repo.Get(id);
    EXPECT_FALSE(IsDraftDocumentNumber(neu.DocumentNumber));
    EXPECT_EQ(finBild(res.Beleg), finBild(neu));
  }
}

TEST(BelegFinalisieren, VerweigerungLaesstNichtsZurueck) {
  Frisch f;
  Belegwelt w(f.db);
  // a refusal after the discount lines were written takes them back
  const int64_t id = w.beleg({belegPos("A", 1, 100)});
  w.db.exec("UPDATE `documents` SET `global_discount_type` = 'percent', `global_discount_value` = 10 WHERE `id` = ?",
            {id});
  w.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2026'");
  EXPECT_NE(fehlerText([&] { w.repo.Finalize(id, 1); }).find("abgeschlossen"), std::string::npos);
  const Document d = w.repo.Get(id);
  EXPECT_TRUE(IsDraftDocumentNumber(d.DocumentNumber));
  EXPECT_EQ(d.Items.size(), 1u);
  EXPECT_EQ(d.GlobalDiscountType.value_or(""), "percent");
  // a final document is refused before anything is written
  w.db.exec("UPDATE `fiscal_years` SET `is_closed` = 0");
  w.repo.Finalize(id, 1);
  const uint64_t vorher = belegLadungen();
  EXPECT_EQ(fehlerText([&] { w.repo.Finalize(id, 1); }), kBereitsFinalisiert);
  EXPECT_EQ(belegLadungen(), vorher);
}

// The ledger's receivable of a finalised document is its gross with its
// sign: an invoice whose total is negative is posted with the sides of a
// credit note, and a negative rate group beside a positive one is not
// turned into a claim on the customer.
TEST(BelegFinalisieren, ForderungImBuchHatDasVorzeichenDesBelegs) {
  Frisch f;
  Belegwelt w(f.db);
  struct Fall {
    std::string name;
    std::vector<DocumentItemInput> zeilen;
    double brutto;
  };
  const std::vector<Fall> faelle{
      {"positive Rechnung", {belegPos("A", 2, 50)}, 119.00},
      {"negative Rechnung", {belegPos("Erstattung", 1, -50)}, -59.50},
      {"negative Gruppe neben positiver", {belegPos("A", 1, 100), belegPos("Nachlass", 1, -20, 7)}, 97.60},
      {"negative Summe aus zwei Sätzen", {belegPos("A", 1, 10), belegPos("Rückgabe", 1, -100, 7)}, -95.10},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const int64_t id = w.beleg(fall.zeilen);
    const FinalizeResult res = w.repo.Finalize(id, 1);
    EXPECT_TRUE(res.Posted) << res.Note;
    const Document d = w.repo.Get(id);
    EXPECT_NEAR(d.TotalGross, fall.brutto, 0.001);
    EXPECT_NEAR(forderungImBuch(w.db, id, w.forderung), fall.brutto, 0.001);
    // revenue and VAT accounts carry the mirror of the receivable
    const double gegen =
        w.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `credit_account_id` <> ? THEN `amount` ELSE 0 END), 0) - "
                      "COALESCE(SUM(CASE WHEN `debit_account_id` <> ? THEN `amount` ELSE 0 END), 0) FROM `bookings` "
                      "WHERE `source_id` = ? AND `source_type` LIKE 'invoice%'",
                      {w.forderung, w.forderung, id})
            .get<double>(0);
    EXPECT_NEAR(gegen, fall.brutto, 0.001);
    // cancelling it posts the credit note's receivable with the opposite sign
    const int64_t gutschrift = w.repo.Cancel(id, 1, "Test");
    EXPECT_NEAR(forderungImBuch(w.db, gutschrift, w.forderung), -fall.brutto, 0.001);
  }
}

namespace {

// The statements of a finalisation and of a payment of an invoice with two
// rates, each as one request sends them once the chart, the business and
// the settings are kept (a first invoice warms them).
std::pair<uint64_t, uint64_t> finAnweisungen(const db::DB& db) {
  Belegwelt w(db);
  std::pair<uint64_t, uint64_t> n;
  for (int i = 0; i < 2; ++i) {
    const int64_t id = w.beleg({belegPos("A", 2, 50), belegPos("B", 1, 10, 7)});
    {
      db::VersionScope anfrage;
      const uint64_t vorher = db::anweisungenDesThreads();
      EXPECT_TRUE(w.repo.Finalize(id, 1).Posted);
      n.first = db::anweisungenDesThreads() - vorher;
    }
    {
      db::VersionScope anfrage;
      const uint64_t vorher = db::anweisungenDesThreads();
      w.repo.RecordPayment(id, "2026-03-20", 129.70, w.bank, 1);
      n.second = db::anweisungenDesThreads() - vorher;
    }
    EXPECT_EQ(w.repo.Get(id).Status, "paid");
    // the payment's posting carries the invoice's VAT share, without a rate of two
    const db::Row b = db.queryRow("SELECT b.`vat_amount`, b.`vat_rate` FROM `bookings` b JOIN `payments` p ON "
                                  "p.`main_db_source_id` = b.`id` WHERE p.`document_id` = ?",
                                  {id});
    EXPECT_NEAR(b.get<double>(0), 19.70, 0.001);
    EXPECT_TRUE(b.at(1).isNull());
    EXPECT_NEAR(forderungImBuch(db, id, w.forderung), 0, 0.001);
  }
  return n;
}

}  // namespace

// The customer's snapshot and receivable account are read from what is
// kept: a change of the customer between two finalisations shows in the
// second, the first keeps what it issued.
void kundeZwischenZweiFinalisierungen(const db::DB& db) {
  Belegwelt w(db);
  const int64_t eins = w.beleg({belegPos("A", 1, 10)});
  const int64_t zwei = w.beleg({belegPos("B", 1, 20)});
  ASSERT_TRUE(w.repo.Finalize(eins, 1).Posted);
  const int64_t eigenes = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                  "('10001', 'Kunde KG', 'asset')")
                              .lastInsertId;
  db.exec("UPDATE `customers` SET `company_name` = 'Neuer Name KG', `debitor_account_id` = ? WHERE `id` = ?",
          {eigenes, w.kunde});
  ASSERT_TRUE(w.repo.Finalize(zwei, 1).Posted);
  EXPECT_NE(w.repo.Get(zwei).CustomerSnapshot.value_or("").find("Neuer Name KG"), std::string::npos);
  EXPECT_EQ(w.repo.Get(eins).CustomerSnapshot.value_or("").find("Neuer Name KG"), std::string::npos);
  EXPECT_NEAR(forderungImBuch(db, zwei, eigenes), 23.80, 0.001);
  EXPECT_NEAR(forderungImBuch(db, eins, w.forderung), 11.90, 0.001);
}

TEST(BelegFinalisieren, KundeZwischenZweiFinalisierungen) {
  Frisch f;
  kundeZwischenZweiFinalisierungen(f.db);
}

TEST(BelegFinalisieren, KundeZwischenZweiFinalisierungenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  kundeZwischenZweiFinalisierungen(m.db);
}

// Postings find their accounts, years and the business without asking
// again; the bounds are those reached, so that a statement added to every
// finalisation or payment shows here. The document's kept open amount is
// read from its own postings in two statements (the document with its
// credit notes and payments, then their postings) and written once before
// the commit (a payment's posting first finds its document). A payment
// reads its document's row once under the lock of its group, its state
// and the head it takes in one statement (MariaDB: the group's rows locked
// by their indexes first). The totals ask for the business's scheme on
// the document's date once. Before the commit of a finalisation one
// statement asks whether the group has SEPA orders to bring in step or
// could be collected; a payment's lock read asks it with the state, and
// its commit asks nothing more where the group has none.
TEST(BelegFinalisieren, AnweisungenJeFinalisierungUndZahlung) {
  Frisch f;
  const auto [fin, zahl] = finAnweisungen(f.db);
  EXPECT_LE(fin, 46u) << "Finalisierung";
  EXPECT_LE(zahl, 21u) << "Zahlung";
}

TEST(BelegFinalisieren, AnweisungenJeFinalisierungUndZahlungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  const auto [fin, zahl] = finAnweisungen(m.db);
  // Each with the raise of its connection's mark of the documents and
  // postings just before its commit.
  EXPECT_LE(fin, 48u) << "Finalisierung";
  EXPECT_LE(zahl, 23u) << "Zahlung";
}
