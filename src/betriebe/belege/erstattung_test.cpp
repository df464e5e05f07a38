// The refund of what an invoice received beyond its total: a final invoice
// smaller than its down payments, an invoice paid more than it asked.
#include <gtest/gtest.h>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_verlauf.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "finance/ausgang_offen.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace fz_erst {

// One case's documents and what its steps left.
struct Lauf {
  Bestand& k;
  int64_t rechnung = 0;
  std::vector<int64_t> zahlungen;  // the refunds recorded, in order
  double forderung0 = 0, bank0 = 0;
  std::string meldung;

  int64_t erstatten(double betrag, const std::string& datum = "2026-04-02") {
    PaymentResult r;
    meldung = fzMeldung([&] {
      k.repo.RecordPayment(rechnung, datum, betrag, k.bank, 1, PaymentMeta{.Result = &r, .Erstattung = true});
    });
    if (meldung.empty()) zahlungen.push_back(r.PaymentID);
    return r.PaymentID;
  }
};

struct Schritt {
  std::string was;
  std::function<void(Lauf&)> tun;
  // Hand figures in cents since the case began: receivable 1400, bank
  // 1200, open amount (total less received; negative: owed back), the
  // refund due, the status, and a part of the refusal expected ("" for
  // none).
  int64_t forderung, bank, offen, erstattbar;
  std::string status, meldung;
};

struct Fall {
  std::string name;
  std::function<void(Lauf&)> aufbau;  // down payments and the invoice, finalised or not
  std::vector<Schritt> schritte;
};

const std::string kZuViel =
    "die Erstattung von 500,00 € übersteigt den zu erstattenden Betrag von 499,80 € um 0,20 €; die Erstattung wurde "
    "nicht erfasst";

// Down payment 1,000.00 net (1,190.00) paid; final invoice 580.00 net
// (690.20): the release takes 1,190.00 off a receivable of 690.20.
void eineAnzahlung(Lauf& l) {
  const int64_t dp = l.k.anzahlungsrechnung(1000);
  l.k.repo.RecordPayment(dp, "2026-03-12", 1190, l.k.bank, 1);
  l.rechnung = l.k.entwurf({{580, 19}});
  DeductDownPayments(l.k.repo, l.rechnung, {dp});
}

std::vector<Fall> faelle() {
  auto finalisieren = [](Lauf& l) { l.k.repo.Finalize(l.rechnung, 1); };
  auto loeschen = [](size_t i) {
    return [i](Lauf& l) { l.k.repo.DeletePayment(l.zahlungen.at(i), 1); };
  };
  auto erstatten = [](double betrag) { return [betrag](Lauf& l) { l.erstatten(betrag); }; };
  return {
      {"eine Anzahlung, auf einmal erstattet, zurückgenommen, in zwei Teilen erstattet",
       eineAnzahlung,
       {{"finalisiert", finalisieren, -49980, 119000, -49980, 49980, "paid", ""},
        {"zu viel", erstatten(500), -49980, 119000, -49980, 49980, "paid", kZuViel},
        {"erstattet", erstatten(499.80), 0, 69020, 0, 0, "paid", ""},
        {"noch ein Cent", erstatten(0.01), 0, 69020, 0, 0, "paid", "ist nichts zu erstatten"},
        {"Erstattung gelöscht", loeschen(0), -49980, 119000, -49980, 49980, "paid", ""},
        {"erster Teil", erstatten(200), -29980, 99000, -29980, 29980, "paid", ""},
        {"zweiter Teil", erstatten(299.80), 0, 69020, 0, 0, "paid", ""},
        {"erster Teil gelöscht", loeschen(1), -20000, 89020, -20000, 20000, "paid", ""}}},
      {"zwei Anzahlungen, die zweite in zwei Raten",
       [](Lauf& l) {
         const int64_t a = l.k.anzahlungsrechnung(500), b = l.k.anzahlungsrechnung(1000);
         l.k.repo.RecordPayment(a, "2026-03-11", 595, l.k.bank, 1);
         l.k.repo.RecordPayment(b, "2026-03-12", 595, l.k.bank, 1);
         l.k.repo.RecordPayment(b, "2026-03-13", 595, l.k.bank, 1);
         l.rechnung = l.k.entwurf({{580, 19}});
         DeductDownPayments(l.k.repo, l.rechnung, {a, b});
       },
       {{"finalisiert", finalisieren, -109480, 178500, -109480, 109480, "paid", ""},
        {"erstattet", erstatten(1094.80), 0, 69020, 0, 0, "paid", ""},
        {"gelöscht", loeschen(0), -109480, 178500, -109480, 109480, "paid", ""}}},
      {"Anzahlung erst nach dem Abzug im Entwurf bezahlt, Erstattung vor dem Finalisieren verweigert",
       [](Lauf& l) {
         const int64_t dp = l.k.anzahlungsrechnung(1000);
         l.rechnung = l.k.entwurf({{580, 19}});
         DeductDownPayments(l.k.repo, l.rechnung, {dp});
         l.k.repo.RecordPayment(dp, "2026-03-12", 1190, l.k.bank, 1);
       },
       {{"Entwurf", erstatten(10), 0, 119000, -49980, 0, "draft", "muss zuerst finalisiert werden"},
        {"finalisiert", finalisieren, -49980, 119000, -49980, 49980, "paid", ""},
        {"erstattet", erstatten(499.80), 0, 69020, 0, 0, "paid", ""}}},
      // A credit note made of a final invoice that owes back already: the
      // refund due names both, and a refund of it pays out the invoice's
      // excess and the credit note's amount, whole or in parts.
      {"Schlussrechnung mit Gutschrift, auf einmal und in zwei Teilen erstattet",
       eineAnzahlung,
       {{"finalisiert", finalisieren, -49980, 119000, -49980, 49980, "paid", ""},
        {"Gutschrift",
         [](Lauf& l) { l.k.repo.CreateCreditNote(l.rechnung, l.k.betrieb, {}, "Kulanz", 119, 19, "2026-04-01", 1); },
         -61880, 119000, -49980, 61880, "paid", ""},
        {"zu viel", erstatten(618.81), -61880, 119000, -49980, 61880, "paid",
         "übersteigt den zu erstattenden Betrag von 618,80 € um 0,01 €"},
        {"erstattet", erstatten(618.80), 0, 57120, 0, 0, "paid", ""},
        {"Erstattung der Rechnung gelöscht", loeschen(0), -49980, 107100, -49980, 49980, "paid", ""},
        {"Rest erstattet", erstatten(499.80), 0, 57120, 0, 0, "paid", ""}}},
      {"Schlussrechnung mit Gutschrift, erst die Gutschrift erstattet",
       eineAnzahlung,
       {{"finalisiert", finalisieren, -49980, 119000, -49980, 49980, "paid", ""},
        {"Gutschrift",
         [](Lauf& l) { l.k.repo.CreateCreditNote(l.rechnung, l.k.betrieb, {}, "Kulanz", 119, 19, "2026-04-01", 1); },
         -61880, 119000, -49980, 61880, "paid", ""},
        {"Gutschrift erstattet",
         [](Lauf& l) {
           const int64_t g = l.k.db.queryRow("SELECT MAX(`id`) FROM `documents` WHERE `parent_document_id` = ?",
                                             {l.rechnung}).get<int64_t>(0);
           l.k.repo.RecordPayment(g, "2026-04-02", 119, l.k.bank, 1);
         },
         -49980, 107100, -49980, 49980, "paid", ""},
        {"Rechnung erstattet", erstatten(499.80), 0, 57120, 0, 0, "paid", ""}}},
      {"Rechnung mit bestätigter Überzahlung",
       [](Lauf& l) { l.rechnung = l.k.rechnung({{100, 19}}); },
       {{"unbezahlt", erstatten(1), 11900, 0, 11900, 0, "open", "ist nichts zu erstatten"},
        {"überzahlt",
         [](Lauf& l) {
           l.k.repo.RecordPayment(l.rechnung, "2026-03-20", 150, l.k.bank, 1,
                                  PaymentMeta{.UeberzahlungBestaetigt = true});
         },
         -3100, 15000, -3100, 3100, "paid", ""},
        {"zu viel", erstatten(31.01), -3100, 15000, -3100, 3100, "paid",
         "übersteigt den zu erstattenden Betrag von 31,00 € um 0,01 €"},
        {"erstattet", erstatten(31), 0, 11900, 0, 0, "paid", ""}}},
  };
}

void tabelle(Bestand& k) {
  for (const auto& f : faelle()) {
    SCOPED_TRACE(f.name);
    Lauf l{k};
    l.forderung0 = k.saldo("1400");
    l.bank0 = k.saldo(k.bank);
    f.aufbau(l);
    for (const auto& s : f.schritte) {
      SCOPED_TRACE(s.was);
      const std::string vorher = k.stand();
      l.meldung.clear();
      s.tun(l);
      if (s.meldung.empty()) {
        EXPECT_EQ(l.meldung, "");
      } else {
        // A refused refund writes nothing: no payment, no posting, no status.
        EXPECT_NE(l.meldung.find(s.meldung), std::string::npos) << l.meldung;
        EXPECT_EQ(k.stand(), vorher);
      }
      EXPECT_EQ(fzCent(k.saldo("1400") - l.forderung0), s.forderung);
      EXPECT_EQ(fzCent(k.saldo(k.bank) - l.bank0), s.bank);
      const Document d = k.repo.Get(l.rechnung);
      EXPECT_EQ(fzCent(d.TotalGross - d.PaidAmount), s.offen);
      EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(l.rechnung)), s.erstattbar);
      EXPECT_EQ(d.Status, s.status);
      if (!d.IsLocked) continue;
      // The document's history reads the receivable as the invoice page
      // and the open items do (its credit notes with it), and the refund
      // due is that figure.
      const int64_t laut = s.erstattbar > 0 ? -s.erstattbar : s.offen;
      EXPECT_EQ(fzCent(finance::AusgangOffen(k.db, l.rechnung)), laut);
      const auto a = k.repo.BelegAudit(l.rechnung);
      EXPECT_EQ(fzCent(a.OffenLautBeleg), laut);
      EXPECT_EQ(fzCent(a.SaldoForderung), laut);
      EXPECT_EQ(fzCent(a.Abweichung), 0);
    }
  }
}

// A refund's row: negative, posted receivable to bank with the refund
// text, deletable, and named a refund in the document's history.
void zeile(Bestand& k) {
  Lauf l{k};
  eineAnzahlung(l);
  k.repo.Finalize(l.rechnung, 1);
  const int64_t p = l.erstatten(499.80);
  ASSERT_EQ(l.meldung, "");
  const Document d = k.repo.Get(l.rechnung);
  const auto liste = k.repo.ListPayments(l.rechnung);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].ID, p);
  EXPECT_EQ(fzCent(liste[0].Amount), -49980);
  EXPECT_TRUE(liste[0].Deletable);
  EXPECT_EQ(liste[0].BookingDebitNumber.value_or(""), "1400");
  EXPECT_EQ(liste[0].BookingCreditNumber.value_or(""), "1200");
  const auto b = k.db.queryRow(
      "SELECT b.`description`, b.`source_type` FROM `bookings` b JOIN `payments` p ON p.`main_db_source_id` = b.`id` "
      "WHERE p.`id` = ?",
      {p});
  EXPECT_EQ(b.get<std::string>(0), "Erstattung Rechnung " + d.DocumentNumber + " – " + d.CustomerName);
  EXPECT_EQ(b.get<std::string>(1), "invoice_payment");
  bool erstattung = false;
  for (const auto& e : k.repo.BelegAudit(l.rechnung).Ereignisse)
    if (e.Art == "zahlung" && e.Titel == "Erstattung an den Kunden" && fzCent(e.Betrag) == -49980) erstattung = true;
  EXPECT_TRUE(erstattung);
}

}  // namespace fz_erst

TEST(Erstattung, JedeReihenfolgeSQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_erst::tabelle(k);
  fz_erst::zeile(k);
}
TEST(Erstattung, JedeReihenfolgeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_erst::tabelle(k);
  fz_erst::zeile(k);
}
