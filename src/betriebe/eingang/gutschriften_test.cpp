#include <gtest/gtest.h>

#include <algorithm>

#include "betriebe/eingang/eingang_testbasis.h"
#include "finance/eingang_offen.h"
#include "finance/offene_betraege.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_gutschriften {

int64_t rechnung(Eingang& e, const std::string& nr, double gross, const std::string& vendor = "Lieferant KG",
                 int64_t betrieb = 0) {
  auto in = e.eingabe(nr, gross / 1.19, gross - gross / 1.19);
  in.TotalNet = money::RoundN(gross / 1.19, 2);
  in.TotalTax = money::RoundN(gross - in.TotalNet, 2);
  in.TotalGross = gross;
  in.VendorName = vendor;
  return e.repo.insertRaw(betrieb ? betrieb : e.betrieb, in);
}

std::vector<std::string> vorschlaege(Eingang& e, int64_t gs, int limit = 8) {
  const IncomingInvoice g = e.repo.Get(gs);
  std::vector<std::string> out;
  for (const auto& s : e.repo.SuggestCancelTargets(&g, limit)) out.push_back(s.Label() + " | " + s.MatchReason);
  return out;
}

void verknuepfen(Eingang& e) {
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Andere GmbH");
  const int64_t ziel = rechnung(e, "V-1", 119), gs = rechnung(e, "V-GS", -119);
  const int64_t fremdeRechnung = rechnung(e, "V-F", 119, "Lieferant KG", fremd);
  auto bezug = [&] {
    return e.db.queryRow("SELECT COALESCE(`cancels_invoice_id`,0) FROM `incoming_invoices` WHERE `id` = ?", {gs})
        .get<int64_t>(0);
  };
  e.repo.SetCancelTarget(gs, ziel);
  EXPECT_EQ(bezug(), ziel);
  EXPECT_EQ(meldung([&] { e.repo.SetCancelTarget(gs, gs); }), "eine Gutschrift kann sich nicht auf sich selbst beziehen");
  EXPECT_EQ(meldung([&] { e.repo.SetCancelTarget(gs, fremdeRechnung); }),
            "die verknüpfte Rechnung gehört zu einem anderen Betrieb");
  EXPECT_EQ(bezug(), ziel);
  // The credit notes of the invoice, by date; a second one settled.
  auto zweite = e.eingabe("V-GS2", -10, -1.9);
  zweite.InvoiceDate = "2026-03-01";
  const int64_t gs2 = e.repo.insertRaw(e.betrieb, zweite);
  e.repo.SetCancelTarget(gs2, ziel);
  e.db.exec("UPDATE `incoming_invoices` SET `credit_note_settled` = 1 WHERE `id` = ?", {gs2});
  auto liste = e.repo.CreditNotesFor(ziel);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].ID, gs2);
  EXPECT_EQ(liste[0].InvoiceDate, "2026-03-01");
  EXPECT_TRUE(liste[0].Settled);
  EXPECT_EQ(liste[1].ID, gs);
  EXPECT_FALSE(liste[1].Settled);
  EXPECT_EQ(cent(liste[1].TotalGross), -11900);
  EXPECT_TRUE(e.repo.CreditNotesFor(0).empty());
  e.repo.SetCancelTarget(gs, 0);
  EXPECT_EQ(bezug(), 0);
  EXPECT_EQ(e.repo.CreditNotesFor(ziel).size(), 1u);
}

void vorschlagen(Eingang& e) {
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Andere GmbH");
  rechnung(e, "RE-2026-0042", 200, "Alpha");
  rechnung(e, "RE-2026-0043", 300, "Alpha");
  rechnung(e, "XA12Y", 300, "Beta");          // contains a four-character token only
  rechnung(e, "ABX12", 300, "Beta");          // "_" of a token is no wildcard
  rechnung(e, "Gutschrift", 300, "Beta");     // a token without digit is not searched
  rechnung(e, "RE-2026-0099", 300, "Gamma", fremd);
  const int64_t storniert = rechnung(e, "RE-2026-0050", 300, "Gamma");
  e.db.exec("UPDATE `incoming_invoices` SET `status` = 'cancelled' WHERE `id` = ?", {storniert});

  auto gs = e.eingabe("GS-1", -100, -19);
  gs.VendorName = "Niemand";
  gs.Notes = "Gutschrift zu RE-2026-0042, A12 und AB_12";
  const int64_t g1 = e.repo.insertRaw(e.betrieb, gs);
  EXPECT_EQ(vorschlaege(e, g1),
            (std::vector<std::string>{"RE-2026-0042 | Rechnungsnummer „RE-2026-0042“ im Beleg genannt"}));
  auto gs2 = e.eingabe("GS-2", -100, -19);
  gs2.VendorName = "Alpha";
  gs2.Reference = "zu RE-2026";
  const int64_t g2 = e.repo.insertRaw(e.betrieb, gs2);
  EXPECT_EQ(vorschlaege(e, g2), (std::vector<std::string>{"RE-2026-0043 | Rechnungsnummer ähnlich „RE-2026“",
                                                          "RE-2026-0042 | Rechnungsnummer ähnlich „RE-2026“"}));
  EXPECT_EQ(vorschlaege(e, g2, 1).size(), 1u);
  // A linked invoice is no longer proposed.
  e.repo.SetCancelTarget(g1, e.db.queryRow("SELECT `id` FROM `incoming_invoices` WHERE `invoice_number` = "
                                           "'RE-2026-0042'").get<int64_t>(0));
  EXPECT_EQ(vorschlaege(e, g2), (std::vector<std::string>{"RE-2026-0043 | Rechnungsnummer ähnlich „RE-2026“"}));

  // The same supplier name: at most the limit, the closest amounts first.
  for (double b : {150.0, 141.0, 162.0, 133.0, 174.0, 125.0, 186.0, 117.0, 198.0, 109.0})
    rechnung(e, "D-" + std::to_string(int(b)), b, "Delta");
  auto gs3 = e.eingabe("GS-D", -150, 0);
  gs3.VendorName = "Delta";
  const int64_t g3 = e.repo.insertRaw(e.betrieb, gs3);
  std::vector<std::string> erwartet;
  for (int b : {150, 141, 162, 133, 174, 125, 117, 186}) erwartet.push_back("D-" + std::to_string(b) + " | gleicher Lieferantenname");
  EXPECT_EQ(vorschlaege(e, g3), erwartet);
  EXPECT_TRUE(e.repo.SuggestCancelTargets(nullptr, 8).empty());
}

double gezahlt(Eingang& e, int64_t id, const std::string& art) {
  return e.db
      .queryRow("SELECT COALESCE(SUM(`amount`),0) FROM `bookings` WHERE `source_type` = ? AND `source_id` = ? AND "
                "`debit_account_id` = ?",
                {art, id, e.bank})
      .get<double>(0);
}

void erstatten(Eingang& e) {
  // A booked credit note of -100.00: 30.00, then 70.00; a third refund is too much.
  const int64_t gs = e.erfasst("E-GS", -84.03, -15.97);
  e.repo.Book(gs, 1);
  e.repo.ApplySupplierCreditRefund(gs, "2026-04-01", e.bank, 0, 1, 30.0);
  EXPECT_EQ(e.status(gs), "booked");
  EXPECT_EQ(cent(e.spalte(gs, "paid_amount")), 3000);
  e.repo.ApplySupplierCreditRefund(gs, "2026-04-02", e.bank, 0, 1, 70.0, {{"auszug.xml", "2026-04-02 10:00:00", "k1"}});
  EXPECT_EQ(e.status(gs), "paid");
  EXPECT_EQ(cent(gezahlt(e, gs, "incoming_invoice_payment")), 10000);
  EXPECT_EQ(cent(e.saldo(e.payable, gs)), 0);
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `bank_import_match_key` = 'k1' "
                          "AND `import_file_name` = 'auszug.xml' AND `booking_number` LIKE ?",
                          {gs, "EZ-" + std::to_string(e.betrieb) + "-2026-" + [&] {
                             char b[8];
                             std::snprintf(b, sizeof b, "%06lld", static_cast<long long>(gs));
                             return std::string(b);
                           }() + "-____"})
                .get<int64_t>(0),
            1);

  // An unbooked credit note: refused without expense account; with one, the
  // whole refund carries net and VAT and becomes its main booking.
  auto ohne = e.eingabe("E-GS2", -100, -19);
  ohne.ExpenseAccountID = 0;
  const int64_t gsOhne = e.repo.insertRaw(e.betrieb, ohne);
  const int64_t gsNeu = e.erfasst("E-GS3", -100, -19);
  const int64_t teil = e.erfasst("E-GS4", -100, -19);
  const int64_t positiv = e.erfasst("E-R", 100, 19);
  const int64_t storniert = e.erfasst("E-GS5", -100, -19);
  e.db.exec("UPDATE `incoming_invoices` SET `status` = 'cancelled' WHERE `id` = ?", {storniert});
  auto usd = e.eingabe("E-USD", -200, -38);
  usd.Currency = "USD";
  usd.ExchangeRate = 2.0;
  const int64_t gsUSD = e.repo.insertRaw(e.betrieb, usd);

  const std::string vorher = e.stand();
  struct Fall {
    int64_t id;
    std::string datum;
    double betrag;
    std::string meldung;
  };
  const std::vector<Fall> refusals = {
      {gs, "2026-04-03", 0.01, "Erstattungsbetrag übersteigt den offenen Betrag der Gutschrift"},
      {gsOhne, "2026-04-01", 119, "kein Aufwands- oder Verbindlichkeiten-Konto für diese Lieferantengutschrift hinterlegt"},
      {gsNeu, "2020-05-01", 119, "kein Geschäftsjahr für 2020-05-01"},
      {gsNeu, "2026-04-01", 0, "der Erstattungsbetrag muss größer als 0 sein"},
      {gsNeu, "2026-04-01", 119.01, "Erstattungsbetrag übersteigt den offenen Betrag der Gutschrift"},
      {positiv, "2026-04-01", 10, "dies ist keine Lieferantengutschrift (kein negativer Rechnungsbetrag)"},
      {storniert, "2026-04-01", 10, "Lieferantengutschrift ist storniert"},
      {gsUSD, "2026-04-01", 119.01, "Erstattungsbetrag übersteigt den offenen Betrag der Gutschrift"},
  };
  for (const auto& f : refusals)
    EXPECT_EQ(meldung([&] { e.repo.ApplySupplierCreditRefund(f.id, f.datum, e.bank, 0, 1, f.betrag); }), f.meldung)
        << f.id << " " << f.betrag;
  EXPECT_EQ(meldung([&] { e.repo.ApplySupplierCreditRefundTx(nullptr, gsNeu, "2026-04-01", e.bank, 0, 1, 1, "", "", ""); }),
            "Transaktion fehlt");
  {
    // The caller's rollback takes the refund back.
    auto tx = e.db.begin();
    e.repo.ApplySupplierCreditRefundTx(&tx, gsNeu, "2026-04-01", e.bank, 0, 1, 119, "", "", "");
    tx.rollback();
  }
  EXPECT_EQ(e.stand(), vorher);

  const int64_t b = e.repo.ApplySupplierCreditRefund(gsNeu, "2026-04-01", e.bank, 0, 1, 119);
  auto r = e.db.queryRow("SELECT `debit_account_id`, `credit_account_id`, `net_amount`, `vat_amount`, `source_type` "
                         "FROM `bookings` WHERE `id` = ?",
                         {b});
  EXPECT_EQ(r.get<int64_t>(0), e.bank);
  EXPECT_EQ(r.get<int64_t>(1), e.konto("4980"));
  EXPECT_EQ(cent(r.get<double>(2)), 10000);
  EXPECT_EQ(cent(r.get<double>(3)), 1900);
  EXPECT_EQ(r.get<std::string>(4), "incoming_invoice");
  EXPECT_EQ(e.status(gsNeu), "paid");
  EXPECT_EQ(e.db.queryRow("SELECT `main_db_booking_id` FROM `incoming_invoices` WHERE `id` = ?", {gsNeu}).get<int64_t>(0), b);

  // A part of an unbooked one: amount without VAT, "new" becomes "checked".
  const int64_t bt = e.repo.ApplySupplierCreditRefund(teil, "2026-04-01", e.bank, 0, 1, 50);
  EXPECT_EQ(e.status(teil), "checked");
  EXPECT_EQ(cent(e.db.queryRow("SELECT `vat_amount` FROM `bookings` WHERE `id` = ?", {bt}).get<double>(0)), 0);

  // A credit note in dollars is refunded in euros.
  e.repo.ApplySupplierCreditRefund(gsUSD, "2026-04-01", e.bank, 0, 1, 119);
  EXPECT_EQ(e.status(gsUSD), "paid");
  EXPECT_EQ(cent(gezahlt(e, gsUSD, "incoming_invoice")), 11900);
}

// A credit note names the invoice it corrects by number; it is linked,
// and settles it, only when the invoice comes from the same supplier (a
// differing contact or VAT id excludes, whatever the name) and can take it
// (a rejected copy of an invoice entered twice is not meant).
void bezugNurBeimLieferanten(Eingang& e) {
  struct Lieferant {
    std::string name, ustid;
    int64_t kontakt = 0;
  };
  auto kontakt = [&](const std::string& nr) {
    return e.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `contact_type`, "
                     "`country`, `is_active`) VALUES (?, '', '', 'Holz KG', 'Lieferant', 'DE', 1)",
                     {nr})
        .lastInsertId;
  };
  const int64_t k1 = kontakt("KT-H1"), k2 = kontakt("KT-H2");
  struct Fall {
    std::string was;
    Lieferant rechnung, gutschrift;
    bool kopieAbgelehnt;  // the invoice entered twice, the later copy rejected
    bool verknuepft;
  };
  const std::vector<Fall> faelle = {
      {"andere USt-IdNr., gleicher Name", {"Holz KG", "DE111111111"}, {"Holz KG", "DE222222222"}, false, false},
      {"anderer Kreditor, gleicher Name", {"Holz KG", "", k1}, {"Holz KG", "", k2}, false, false},
      {"gleicher Kreditor, andere USt-IdNr.", {"Holz KG", "DE111111111", k1}, {"Holz KG", "DE222222222", k1}, false,
       false},
      {"gleiche USt-IdNr., anderer Name", {"Holz KG", "DE111111111"}, {"HOLZ Kommanditgesellschaft", "DE 111111111"},
       false, true},
      {"gleicher Kreditor", {"Holz KG", "", k1}, {"Holz", "", k1}, false, true},
      {"gleicher Name ohne Kennung", {"Holz KG", ""}, {"holz kg", ""}, false, true},
      {"doppelt erfasst, die Kopie abgelehnt", {"Holz KG", "DE111111111"}, {"Holz KG", "DE111111111"}, true, true},
  };
  int n = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    const std::string nr = "R-" + std::to_string(100 + n++);
    auto eingabe = [&](const Lieferant& l, const std::string& nummer, double netto) {
      auto in = e.eingabe(nummer, netto, money::RoundN(netto * 0.19, 2));
      in.VendorName = l.name;
      in.VendorVatID = l.ustid;
      in.ContactID = l.kontakt;
      return in;
    };
    const int64_t r = e.repo.insertRaw(e.betrieb, eingabe(f.rechnung, nr, 200));
    ASSERT_EQ(meldung([&] { e.repo.Book(r, 1); }), "");
    int64_t kopie = 0;
    if (f.kopieAbgelehnt) {
      // Entered once more (past the duplicate check, as a second upload of
      // another file is) and rejected as the copy it is.
      kopie = e.repo.insertRaw(e.betrieb, eingabe(f.rechnung, nr + "-Kopie", 200));
      e.db.exec("UPDATE `incoming_invoices` SET `status` = 'rejected', `invoice_number` = ? WHERE `id` = ?",
                {nr, kopie});
    }
    const int64_t g = e.repo.insertRaw(e.betrieb, eingabe(f.gutschrift, "GS-" + nr, -200));
    // As the intake keeps the number the credit note states.
    e.db.exec("UPDATE `incoming_invoices` SET `cancels_invoice_number` = ? WHERE `id` = ?", {nr, g});
    // Another supplier's number: the credit note waits for its own invoice
    // of it; the reference taken away, it is booked as it reads.
    if (!f.verknuepft) {
      EXPECT_EQ(meldung([&] { e.repo.Book(g, 1); }), GutschriftWartetAuf(nr));
      EXPECT_EQ(e.status(g), "new");
      EXPECT_EQ(meldung([&] { e.repo.SetCancelTarget(g, 0); }), "");
      EXPECT_EQ(e.db.queryRow("SELECT COALESCE(`cancels_invoice_number`, '') FROM `incoming_invoices` WHERE `id` = ?",
                              {g})
                    .get<std::string>(0),
                "");
    }
    ASSERT_EQ(meldung([&] { e.repo.Book(g, 1); }), "");
    EXPECT_EQ(e.db.queryRow("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {g})
                  .get<int64_t>(0),
              f.verknuepft ? r : 0);
    EXPECT_EQ(e.status(r), f.verknuepft ? "paid" : "booked");
    EXPECT_EQ(cent(e.spalte(r, "paid_amount")), f.verknuepft ? 23800 : 0);
    if (kopie) EXPECT_EQ(e.status(kopie), "rejected");
  }
}

// What the check names of a supplier document's own contradictions: a
// credit note booked on its own against the supplier and linked to a down
// payment booked by its payments afterwards, as older data holds it
// (linking it is refused now): the group's reckoning lets the credit note
// take the down payment's unpaid rest, so the payable holds what no
// document of it says, named by its account; and an invoice marked paid
// that still stands open. Before either is made, nothing of them is named.
void pruefungNenntWidersprueche(Eingang& e) {
  auto befunde = [&] {
    std::vector<std::string> out;
    for (const auto& a : finance::OffeneBetraegePruefen(e.db).Abweichungen) out.push_back(a.Text());
    return out;
  };
  auto anzahlungIn = e.eingabe("AZ-P", 5000, 950);
  const int64_t az = e.repo.insertRaw(e.betrieb, anzahlungIn);
  e.db.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {az});
  e.repo.RecordPayment(az, "2026-03-12", e.bank, false, 2380);
  e.repo.RecordPayment(az, "2026-03-20", e.bank, false, 2380);
  const int64_t gs = e.repo.insertRaw(e.betrieb, e.eingabe("GS-P", -1000, -190));
  EXPECT_EQ(meldung([&] { e.repo.Book(gs, 1); }), "");
  const int64_t re = e.erfasst("RE-P", 100, 19);
  e.repo.Book(re, 1);
  EXPECT_EQ(befunde(), std::vector<std::string>{});
  EXPECT_NE(meldung([&] { e.repo.SetCancelTarget(gs, az); }).find("schon gegen das Lieferantenkonto gebucht"),
            std::string::npos);
  // Linked as older data has it, and the invoice marked paid by hand.
  e.db.exec("UPDATE `incoming_invoices` SET `cancels_invoice_id` = ? WHERE `id` = ?", {az, gs});
  e.db.transaction([&](db::Tx& tx) { finance::EingangOffenNachtragen(tx, {az, gs, re}); });
  e.db.exec("UPDATE `incoming_invoices` SET `status` = 'paid' WHERE `id` = ?", {re});
  const auto w = befunde();
  const auto nennt = [&](const std::string& text) {
    return std::any_of(w.begin(), w.end(), [&](const std::string& x) { return x.find(text) != std::string::npos; });
  };
  const std::string konto =
      e.db.queryRow("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {e.payable}).get<std::string>(0);
  EXPECT_TRUE(nennt("Konto " + konto)) << testing::PrintToString(w);
  EXPECT_TRUE(nennt("Saldo laut Buchungen -1.071,00 €")) << testing::PrintToString(w);
  EXPECT_TRUE(nennt("RE-P (ID " + std::to_string(re) + "): als bezahlt geführt, laut Buchungen noch offen 119,00 €"))
      << testing::PrintToString(w);
}

void faelle(Eingang& e) {
  verknuepfen(e);
  vorschlagen(e);
  erstatten(e);
  bezugNurBeimLieferanten(e);
  pruefungNenntWidersprueche(e);
}

}  // namespace ein_gutschriften

TEST(EingangGutschriften, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_gutschriften::faelle(e);
}
TEST(EingangGutschriften, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_gutschriften::faelle(e);
}
