// A supplier invoice whose transfer is in an exported SEPA file: the money
// is on its way, so every other write of what the invoice owes (a payment
// by hand or by a bank line that is not the transfer's, a credit note, a
// cancellation) is refused by name and writes nothing, while the line of
// the transfer itself is its payment. A transfer only queued stands
// beside a payment as before.
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_ueberweisung {

const char* kDaneben =
    " ist eine SEPA-Überweisung über 119,00 € exportiert – eine Zahlung daneben (sie würde doppelt überwiesen) ist "
    "erst möglich, wenn die Überweisung zurückgekommen oder ihr Export zurückgenommen ist";

void nebenDerUeberweisung(Eingang& e) {
  struct Fall {
    std::string name;
    bool exportiert;
    std::function<void(int64_t rechnung, int64_t gutschrift)> schreiben;
    std::string meldung;  // empty: the write is taken
    std::string statusDanach;
    double gutschriftNetto = 0;  // a credit note captured on the invoice before the write
  };
  int n = 0;
  auto bankzeile = [&](int64_t id, std::optional<double> betrag, bool eigene) {
    IncomingPaymentMeta m;
    m.SepaUeberweisungAusgefuehrt = eigene;
    e.db.transaction([&](db::Tx& tx) { e.repo.RecordPaymentBankImportTx(tx, id, "2026-03-25", e.bank, betrag, m); });
  };
  auto buchen = [&](int64_t, int64_t gs) { e.repo.Book(gs, 1); };
  const std::vector<Fall> faelle = {
      {"von Hand, ganz", true, [&](int64_t id, int64_t) { e.repo.RecordPayment(id, "2026-03-25", e.bank, false, std::nullopt); },
       kDaneben, "booked"},
      {"von Hand, Teil", true, [&](int64_t id, int64_t) { e.repo.RecordPayment(id, "2026-03-25", e.bank, false, 50.0); },
       kDaneben, "booked"},
      {"fremde Bankzeile", true, [&](int64_t id, int64_t) { bankzeile(id, 119.0, false); }, kDaneben, "booked"},
      {"Bankzeile der Überweisung", true, [&](int64_t id, int64_t) { bankzeile(id, 119.0, true); }, "", "paid"},
      {"Gutschrift, ganz", true, buchen,
       " ist eine SEPA-Überweisung über 119,00 € exportiert – die Gutschrift ist erst möglich, wenn die Überweisung "
       "zurückgekommen oder ihr Export zurückgenommen ist",
       "booked", 100},
      {"Gutschrift, Teil", true, buchen,
       " ist eine SEPA-Überweisung über 119,00 € exportiert – die Gutschrift ist erst möglich, wenn die Überweisung "
       "zurückgekommen oder ihr Export zurückgenommen ist",
       "booked", 10},
      {"Stornierung", true, [&](int64_t id, int64_t) { e.repo.Cancel(id, 1, "falsch erfasst"); },
       "die Zahlung über 119,00 € ist bereits in einer SEPA-Datei exportiert – die Eingangsrechnung lässt sich erst "
       "stornieren, wenn der Export zurückgenommen oder die Überweisung zurückgekommen ist",
       "booked"},
      // Queued only, the transfer is no money yet: the payment is taken.
      {"vorgemerkt, von Hand", false,
       [&](int64_t id, int64_t) { e.repo.RecordPayment(id, "2026-03-25", e.bank, false, std::nullopt); }, "", "paid"},
      {"vorgemerkt, Gutschrift", false, buchen, "", "booked", 10},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto in = e.eingabe("UE-" + std::to_string(++n), 100, 19);
    in.VendorIBAN = "DE89370400440532013000";
    const int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    e.repo.CreateSepaTransfer(id);
    if (f.exportiert)
      e.db.exec("UPDATE `sepa_requests` SET `status` = 'exported' WHERE `source_type` = 'incoming_invoice' AND "
                "`source_id` = ?",
                {id});
    int64_t gs = 0;
    if (f.gutschriftNetto > 0) {
      gs = e.repo.insertRaw(e.betrieb, e.eingabe("UE-GS-" + std::to_string(n), -f.gutschriftNetto,
                                                 -f.gutschriftNetto * 0.19));
      e.repo.SetCancelTarget(gs, id);
    }
    const std::string vorher = e.stand();
    const std::string m = meldung([&] { f.schreiben(id, gs); });
    if (f.meldung.empty()) {
      EXPECT_EQ(m, "");
    } else {
      EXPECT_EQ(m, f.meldung.starts_with(" ") ? "auf die Eingangsrechnung " + in.InvoiceNumber + f.meldung : f.meldung);
      EXPECT_EQ(e.stand(), vorher) << "eine Ablehnung schreibt nichts";
    }
    EXPECT_EQ(e.status(id), f.statusDanach);
  }
}

}  // namespace ein_ueberweisung

TEST(EingangUeberweisungUnterwegs, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_ueberweisung::nebenDerUeberweisung(e);
}
TEST(EingangUeberweisungUnterwegs, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_ueberweisung::nebenDerUeberweisung(e);
}
