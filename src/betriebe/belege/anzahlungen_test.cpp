#include "betriebe/belege/anzahlungen.h"

#include <gtest/gtest.h>

#include <thread>

#include "betriebe/belege/forderungen_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace fz_az {

std::vector<int64_t> ids(const std::vector<Document>& v) {
  std::vector<int64_t> out;
  for (const auto& d : v) out.push_back(d.ID);
  return out;
}

double summe(Bestand& k, const std::string& quelle, int64_t id) {
  return k.db
      .queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `source_type` = ? AND `source_id` = ?",
                {quelle, id})
      .get<double>(0);
}

// A down payment's whole life: payments, deduction, release on
// finalisation, cancellation of the final invoice and of a down payment.
void ablauf(Bestand& k) {
  const int64_t voll = k.anzahlungsrechnung(1000), halb = k.anzahlungsrechnung(1000),
                offen = k.anzahlungsrechnung(1000);
  EXPECT_EQ(k.status(voll), "open");
  EXPECT_EQ(summe(k, "invoice_receivable", voll), 0);  // nothing posted before the money arrives
  k.repo.RecordPayment(voll, "2026-03-15", 595, k.bank, 1);
  k.repo.RecordPayment(voll, "2026-03-20", 595, k.bank, 1);
  k.repo.RecordPayment(halb, "2026-03-20", 595, k.bank, 1);
  EXPECT_EQ(k.status(voll), "paid");
  EXPECT_EQ(k.status(halb), "partially_paid");
  EXPECT_EQ(fzCent(summe(k, "invoice_down_payment", voll)), 119000);
  EXPECT_EQ(fzCent(summe(k, "invoice_down_payment_vat", voll)), 19000);
  EXPECT_EQ(fzCent(k.saldo("1718")), -150000);
  EXPECT_EQ(fzCent(k.saldo("1776")), -28500);

  struct Abzug {
    int64_t id;
    double netto, ust;
  };
  for (const auto& a : std::vector<Abzug>{{voll, 1000, 190}, {halb, 500, 95}, {offen, 0, 0}}) {
    const auto r = anzahlungsAbzug(k.repo, k.repo.Get(a.id));
    EXPECT_EQ(fzCent(r.Netto), fzCent(a.netto));
    EXPECT_EQ(fzCent(r.USt), fzCent(a.ust));
    EXPECT_EQ(fzCent(r.Satz), 1900);
  }
  EXPECT_EQ(ids(AvailableDownPayments(k.repo, k.betrieb, k.kunde, 0)), (std::vector<int64_t>{voll, halb, offen}));

  const int64_t schluss = k.entwurf({{3000, 19}});
  EXPECT_EQ(DeductDownPayments(k.repo, schluss, {voll, halb, offen, 999999}), 3);
  EXPECT_EQ(k.repo.Get(schluss).InvoiceKind, "final");
  EXPECT_EQ(fzCent(k.spalte(schluss, "prepaid_amount")), 178500);
  EXPECT_EQ(fzCent(k.spalte(schluss, "paid_amount")), 178500);
  const auto liste = AnzahlungenZurSchlussrechnung(k.repo, schluss);
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(fzCent(liste[1].Brutto()), 59500);
  EXPECT_EQ(liste[0].Nummer, k.repo.Get(voll).DocumentNumber);
  EXPECT_TRUE(AvailableDownPayments(k.repo, k.betrieb, k.kunde, 0).empty());

  // Nothing left to deduct for a second final invoice.
  const int64_t zweite = k.entwurf({{10, 19}});
  std::string vorher = k.stand();
  EXPECT_EQ(fzMeldung([&] { DeductDownPayments(k.repo, zweite, {voll}); }),
            "keine der gewählten Anzahlungsrechnungen war (noch) abziehbar");
  EXPECT_EQ(k.stand(), vorher);

  k.repo.Finalize(schluss, 1);
  EXPECT_EQ(k.status(voll), "paid");  // a fully paid one keeps its status
  EXPECT_EQ(k.status(halb), "billed");
  EXPECT_EQ(k.status(offen), "billed");
  EXPECT_EQ(fzCent(summe(k, "invoice_down_payment_release", schluss)), 150000);
  EXPECT_EQ(fzCent(summe(k, "invoice_down_payment_release_vat", schluss)), 28500);
  EXPECT_EQ(fzCent(k.saldo("1718")), 0);
  EXPECT_EQ(fzCent(k.saldo("1400")), 178500);  // the final invoice's open amount
  EXPECT_EQ(fzCent(k.saldo("1776")), -57000);  // the VAT of the whole work
  // A payment that still arrives for a set-off down payment settles the
  // final invoice, which carries the down payment's unpaid rest.
  PaymentResult umgeleitet;
  k.repo.RecordPayment(halb, "2026-04-01", 10, k.bank, 1, PaymentMeta{.Result = &umgeleitet});
  EXPECT_EQ(umgeleitet.UmgeleitetAuf, schluss);
  EXPECT_EQ(umgeleitet.UmgeleitetNummer, k.repo.Get(schluss).DocumentNumber);
  EXPECT_EQ(k.status(halb), "billed");
  EXPECT_EQ(fzCent(k.spalte(halb, "paid_amount")), 59500);
  EXPECT_EQ(fzCent(k.spalte(schluss, "paid_amount")), 179500);
  EXPECT_EQ(fzCent(k.saldo("1400")), 177500);
  EXPECT_EQ(fzCent(k.saldo("1718")), 0);
  k.repo.DeletePayment(umgeleitet.PaymentID, 1);
  EXPECT_EQ(fzCent(k.saldo("1400")), 178500);
  // The receipt of a down payment the final invoice has released is taken
  // back only with the final invoice.
  const int64_t vollZahlung =
      k.db.queryRow("SELECT MIN(`id`) FROM `payments` WHERE `document_id` = ?", {voll}).get<int64_t>(0);
  vorher = k.stand();
  EXPECT_EQ(fzMeldung([&] { k.repo.DeletePayment(vollZahlung, 1); }),
            "die Zahlung ist in der Schlussrechnung " + k.repo.Get(schluss).DocumentNumber +
                " verrechnet und kann nur mit deren Storno zurückgenommen werden");
  EXPECT_EQ(k.stand(), vorher);

  // Cancelling the final invoice takes the release back and frees the down
  // payments; its cancellation mirrors the deduction and is set off
  // against what the final invoice still asked, nothing stays open.
  const int64_t storno = k.repo.Cancel(schluss, 1);
  EXPECT_EQ(k.status(schluss), "cancelled");
  EXPECT_EQ(k.status(voll), "paid");
  EXPECT_EQ(k.status(halb), "partially_paid");
  EXPECT_EQ(k.status(offen), "open");
  EXPECT_EQ(fzCent(k.spalte(schluss, "prepaid_amount")), 178500);
  EXPECT_EQ(fzCent(k.spalte(schluss, "paid_amount")), 357000);
  EXPECT_EQ(fzCent(k.spalte(storno, "prepaid_amount")), -178500);
  EXPECT_EQ(fzCent(k.spalte(storno, "paid_amount")), 357000);
  EXPECT_EQ(k.status(storno), "refunded");
  EXPECT_EQ(fzCent(k.saldo("1718")), -150000);
  EXPECT_EQ(fzCent(k.saldo("1400")), 0);
  EXPECT_EQ(ids(AvailableDownPayments(k.repo, k.betrieb, k.kunde, 0)), (std::vector<int64_t>{voll, halb, offen}));

  // A deducted down payment cannot be cancelled; a free one is, posting
  // nothing: its money leaves the down-payment account, with its VAT, when
  // it is paid back.
  EXPECT_EQ(DeductDownPayments(k.repo, zweite, {voll}), 1);
  vorher = k.stand();
  EXPECT_EQ(fzMeldung([&] { k.repo.Cancel(voll, 1); }),
            "die Anzahlungsrechnung wurde bereits in einer Schlussrechnung verrechnet und kann nicht storniert werden");
  EXPECT_EQ(k.stand(), vorher);
  const int64_t buchungenVorher = k.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
  const double ustVorStorno = k.saldo("1776");
  const int64_t gutschrift = k.repo.Cancel(halb, 1);
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0), buchungenVorher);
  EXPECT_EQ(fzCent(k.saldo("1718")), -150000);
  EXPECT_EQ(fzCent(k.saldo("1400")), 0);
  EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(gutschrift)), 59500);
  PaymentResult zurueck;
  k.repo.RecordPayment(gutschrift, "2026-04-02", 595, k.bank, 1, PaymentMeta{.Result = &zurueck});
  EXPECT_EQ(fzCent(summe(k, "invoice_down_payment_refund", gutschrift)), 59500);
  EXPECT_EQ(fzCent(summe(k, "invoice_down_payment_refund_vat", gutschrift)), 9500);
  EXPECT_EQ(fzCent(k.saldo("1718")), -100000);  // only the fully paid one is left
  EXPECT_EQ(fzCent(k.saldo("1776") - ustVorStorno), 9500);
  EXPECT_EQ(fzCent(k.saldo("1400")), 0);
  EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(gutschrift)), 0);
  // Deleting the refund takes both its postings back: it is owed again.
  k.repo.DeletePayment(zurueck.PaymentID, 1);
  EXPECT_EQ(fzCent(k.saldo("1718")), -150000);
  EXPECT_EQ(fzCent(k.saldo("1776")), fzCent(ustVorStorno));
  EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(gutschrift)), 59500);
  k.repo.RecordPayment(gutschrift, "2026-04-02", 595, k.bank, 1);
  EXPECT_EQ(fzCent(k.saldo("1718")), -100000);
  // Never more than the down payment holds.
  EXPECT_NE(fzMeldung([&] { k.repo.RecordPayment(gutschrift, "2026-04-03", 1, k.bank, 1); }), "");

  // Deleting a down payment's payment reverses both its postings.
  PaymentResult pr;
  k.repo.RecordPayment(offen, "2026-04-01", 119, k.bank, 1, PaymentMeta{.Result = &pr});
  EXPECT_EQ(k.status(offen), "partially_paid");
  EXPECT_EQ(fzCent(anzahlungsAbzug(k.repo, k.repo.Get(offen)).Netto), 10000);
  const double ustVorher = k.saldo("1776");
  k.repo.DeletePayment(pr.PaymentID, 1);
  EXPECT_EQ(k.status(offen), "overdue");  // due on 2026-03-24
  EXPECT_EQ(fzCent(k.saldo("1718")), -100000);
  EXPECT_EQ(fzCent(k.saldo("1776") - ustVorher), 1900);
  EXPECT_EQ(fzCent(anzahlungsAbzug(k.repo, k.repo.Get(offen)).Netto), 0);
}

void ablehnungen(Bestand& k) {
  const int64_t fertig = k.rechnung({{10, 19}});
  const int64_t dp = k.anzahlungsrechnung(100);
  const int64_t schluss = k.entwurf({{10, 19}});
  DeductDownPayments(k.repo, schluss, {dp});
  const int64_t mitProjekt = k.entwurf({{10, 19}});
  k.db.exec("INSERT INTO `project_invoice_items` (`document_id`, `project_entry_id`) VALUES (?, 1)", {mitProjekt});
  struct Fall {
    std::function<void()> op;
    std::string meldung;
  };
  const std::vector<Fall> faelle = {
      {[&] { DeductDownPayments(k.repo, fertig, {dp}); },
       "Anzahlungen können nur in einen noch nicht finalisierten Beleg übernommen werden"},
      {[&] { RechnungsartSetzen(k.repo, schluss, "down_payment"); },
       "in dieser Schlussrechnung sind bereits Anzahlungen verrechnet"},
      {[&] { RechnungsartSetzen(k.repo, fertig, "standard"); }, "die Rechnungsart lässt sich nur im Entwurf ändern"},
      {[&] { RechnungsartSetzen(k.repo, mitProjekt, "down_payment"); },
       "der Entwurf enthält Projekt-Positionen, Abo-Zeiträume, abgerechnete Mieten oder verrechnete Anzahlungen – "
       "eine Anzahlungsrechnung bitte als eigenen Beleg anlegen"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.meldung);
    EXPECT_EQ(fzMeldung(f.op), f.meldung);
  }
  const int64_t entwurf = k.entwurf({{10, 19}});
  RechnungsartSetzen(k.repo, entwurf, "down_payment");
  const std::string vorher = k.stand();
  EXPECT_EQ(fzMeldung([&] { DeductDownPayments(k.repo, entwurf, {dp}); }),
            "Abzüge sind nur in einer regulären Rechnung möglich, nicht in einer Anzahlungsrechnung");
  EXPECT_EQ(k.stand(), vorher);
  RechnungsartSetzen(k.repo, entwurf, "final");
  EXPECT_EQ(k.repo.Get(entwurf).InvoiceKind, "standard");

  // Without a down-payment account for the rate nothing is stored.
  const int64_t dp2 = k.anzahlungsrechnung(100);
  k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `report_key` = 'down_payments'");
  const std::string vorZahlung = k.stand();
  EXPECT_EQ(fzMeldung([&] { k.repo.RecordPayment(dp2, "2026-04-01", 59.50, k.bank, 1); }),
            "kein Konto für erhaltene Anzahlungen im Kontenrahmen gefunden (passend zum Steuersatz 19 %)");
  EXPECT_EQ(k.stand(), vorZahlung);
  k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 1 WHERE `report_key` = 'down_payments'");
}

// Two final invoices deducting one down payment at the same moment: one wins.
void gleichzeitig(Bestand& k) {
  const int64_t dp = k.anzahlungsrechnung(100);
  const int64_t a = k.entwurf({{500, 19}}), b = k.entwurf({{500, 19}});
  std::string ma, mb;
  std::thread ta([&] { ma = fzMeldung([&] { DeductDownPayments(k.repo, a, {dp}); }); });
  std::thread tb([&] { mb = fzMeldung([&] { DeductDownPayments(k.repo, b, {dp}); }); });
  ta.join();
  tb.join();
  EXPECT_TRUE(ma.empty() != mb.empty()) << ma << " / " << mb;
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `document_down_payments` WHERE `down_payment_document_id` = ?", {dp})
                .get<int64_t>(0),
            1);
  EXPECT_EQ(fzCent(k.spalte(a, "prepaid_amount") + k.spalte(b, "prepaid_amount")), 0);  // nothing was received
  EXPECT_EQ(k.repo.Get(ma.empty() ? a : b).InvoiceKind, "final");
  EXPECT_EQ(k.repo.Get(ma.empty() ? b : a).InvoiceKind, "standard");
}

// The draft page's one read gives the finalised down payments still to
// deduct and the down-payment drafts, as the two single reads do.
void entwurfsListen(Bestand& k) {
  const int64_t a = k.anzahlungsrechnung(1000), b = k.anzahlungsrechnung(500);
  const int64_t entwurf = k.entwurf({{200, 19}});
  RechnungsartSetzen(k.repo, entwurf, "down_payment");
  const auto beide = AnzahlungenFuerEntwurf(k.repo, k.betrieb, k.kunde, b);
  EXPECT_EQ(ids(beide.Verfuegbar), ids(AvailableDownPayments(k.repo, k.betrieb, k.kunde, b)));
  EXPECT_EQ(ids(beide.Verfuegbar), (std::vector<int64_t>{a}));
  EXPECT_EQ(ids(beide.Entwuerfe), ids(OffeneAnzahlungsEntwuerfe(k.repo, k.betrieb, k.kunde, 0)));
  EXPECT_EQ(ids(beide.Entwuerfe), (std::vector<int64_t>{entwurf}));
}

// A down payment at two rates is received, deducted and released per rate:
// each rate's share on its own down-payment and VAT account.
void gemischt(Bestand& k) {
  const int64_t dp = k.entwurf({{1000, 19}, {500, 7}});
  RechnungsartSetzen(k.repo, dp, "down_payment");
  k.repo.Finalize(dp, 1);
  ASSERT_EQ(fzCent(k.spalte(dp, "total_gross")), 172500);
  // Paid in two parts, the first taken back: the deletion reverses every
  // rate's postings of that payment.
  PaymentResult weg;
  k.repo.RecordPayment(dp, "2026-03-12", 345, k.bank, 1, PaymentMeta{.Result = &weg});
  EXPECT_EQ(fzCent(k.saldo("1717")), -10000);
  k.repo.DeletePayment(weg.PaymentID, 1);
  for (const char* nr : {"1717", "1718", "1771", "1776"}) EXPECT_EQ(fzCent(k.saldo(nr)), 0) << nr;
  k.repo.RecordPayment(dp, "2026-03-15", 1000, k.bank, 1);
  k.repo.RecordPayment(dp, "2026-03-20", 725, k.bank, 1);
  EXPECT_EQ(fzCent(k.saldo("1718")), -100000);
  EXPECT_EQ(fzCent(k.saldo("1717")), -50000);
  EXPECT_EQ(fzCent(k.saldo("1776")), -19000);
  EXPECT_EQ(fzCent(k.saldo("1771")), -3500);
  EXPECT_EQ(fzCent(k.saldo("1710")), 0);

  const auto a = anzahlungsAbzug(k.repo, k.repo.Get(dp));
  EXPECT_EQ(fzCent(a.Netto), 150000);
  EXPECT_EQ(fzCent(a.USt), 22500);
  EXPECT_EQ(a.Satz, 0);  // no invented rate of the whole
  ASSERT_EQ(a.Teile.size(), 2u);
  EXPECT_EQ(std::vector<int64_t>({fzCent(a.Teile[0].Satz), fzCent(a.Teile[0].Netto), fzCent(a.Teile[0].USt),
                                  fzCent(a.Teile[1].Satz), fzCent(a.Teile[1].Netto), fzCent(a.Teile[1].USt)}),
            std::vector<int64_t>({1900, 100000, 19000, 700, 50000, 3500}));

  const int64_t schluss = k.entwurf({{3000, 19}, {1000, 7}});
  EXPECT_EQ(DeductDownPayments(k.repo, schluss, {dp}), 1);
  const auto liste = AnzahlungenZurSchlussrechnung(k.repo, schluss);
  ASSERT_EQ(liste.size(), 1u);
  ASSERT_EQ(liste[0].Teile.size(), 2u);
  EXPECT_EQ(fzCent(liste[0].Teile[1].Netto), 50000);
  EXPECT_EQ(fzCent(liste[0].Teile[1].USt), 3500);
  k.repo.Finalize(schluss, 1);
  for (const char* nr : {"1710", "1717", "1718"}) EXPECT_EQ(fzCent(k.saldo(nr)), 0) << nr;
  EXPECT_EQ(fzCent(k.saldo("1776")), -57000);  // the VAT of the whole work per rate
  EXPECT_EQ(fzCent(k.saldo("1771")), -7000);
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'invoice_down_payment_release_vat' "
                          "AND `source_id` = ? AND `vat_rate` = 7 AND `amount` = 35",
                          {schluss})
                .get<int64_t>(0),
            1);
  // Cancelling the final invoice takes each rate's release back.
  k.repo.Cancel(schluss, 1);
  EXPECT_EQ(fzCent(k.saldo("1717")), -50000);
  EXPECT_EQ(fzCent(k.saldo("1771")), -3500);
}

void alles(Bestand& k) {
  ablauf(k);
  ablehnungen(k);
  gleichzeitig(k);
}

// The deduction form's state of a down payment credited before its money:
// the credit note's set-off is no payment, what counts is the money against
// what the down payment still asks after its credit note.
void staende(Bestand& k) {
  const int64_t dp = k.anzahlungsrechnung(1000);
  k.repo.CreateCreditNote(dp, k.betrieb, {}, "Nachlass", 119, 19, "2026-03-11", 1);
  struct Schritt {
    double zahlung;
    std::string stand;
    int64_t erhalten;
  };
  for (const auto& c : std::vector<Schritt>{{0, "offen", 0}, {500, "teilbezahlt", 50000}, {571, "bezahlt", 107100}}) {
    SCOPED_TRACE(c.zahlung);
    if (c.zahlung > 0) k.repo.RecordPayment(dp, "2026-03-12", c.zahlung, k.bank, 1);
    const auto z = AnzahlungsStaende(k.repo, AvailableDownPayments(k.repo, k.betrieb, k.kunde, 0));
    ASSERT_EQ(z.count(dp), 1u);
    EXPECT_EQ(z.at(dp).Stand, c.stand);
    EXPECT_EQ(fzCent(z.at(dp).Erhalten), c.erhalten);
    EXPECT_EQ(fzCent(z.at(dp).Faellig), 107100);
  }
}

}  // namespace fz_az

TEST(Anzahlungen, StandOhneVerrechnungSQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_az::staende(k);
}
TEST(Anzahlungen, StandOhneVerrechnungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_az::staende(k);
}

TEST(Anzahlungen, SQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_az::alles(k);
}
TEST(Anzahlungen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_az::alles(k);
}

TEST(Anzahlungen, GemischteSaetzeSQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_az::gemischt(k);
}
TEST(Anzahlungen, GemischteSaetzeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_az::gemischt(k);
}

TEST(Anzahlungen, EntwurfsListenSQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_az::entwurfsListen(k);
}
TEST(Anzahlungen, EntwurfsListenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_az::entwurfsListen(k);
}

TEST(Anzahlungen, AbzugAusBelegzahlen) {
  struct Fall {
    double bezahlt, netto, ust;
  };
  Frisch f;
  Bestand k(f.db);
  for (const auto& c : std::vector<Fall>{{0, 0, 0}, {400, 336.13, 63.87}, {1190, 1000, 190}, {2000, 1000, 190}}) {
    Document d;  // no postings: the document's own figures count
    d.ID = 999999;
    d.TotalGross = 1190;
    d.TaxTotal = 190;
    d.SubtotalNet = 1000;
    d.PaidAmount = c.bezahlt;
    const auto a = anzahlungsAbzug(k.repo, d);
    EXPECT_EQ(fzCent(a.Netto), fzCent(c.netto)) << c.bezahlt;
    EXPECT_EQ(fzCent(a.USt), fzCent(c.ust)) << c.bezahlt;
    EXPECT_EQ(fzCent(a.Satz), 1900);
  }
  struct Konto {
    double satz;
    std::string nummer;
  };
  for (const auto& c : std::vector<Konto>{{19, "1718"}, {7, "1717"}, {16, "1710"}, {0, "1710"}})
    EXPECT_EQ(downPaymentAccountID(k.repo, c.satz).value_or(0), k.konto(c.nummer)) << c.satz;
}

TEST(Anzahlungen, Stand) {
  struct Fall {
    double bezahlt;
    std::string stand;
  };
  for (const auto& c : std::vector<Fall>{{99.996, "bezahlt"}, {100, "bezahlt"}, {0.004, "offen"}, {0.005, "teilbezahlt"}}) {
    Document d;
    d.TotalGross = 100;
    d.PaidAmount = c.bezahlt;
    EXPECT_EQ(AnzahlungsStand(d), c.stand) << c.bezahlt;
  }
}
