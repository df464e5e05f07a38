// The cash account never stands below zero on any day, whichever way a
// change reaches it: posting, reversal, payment alignment, or several
// withdrawals at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"

using namespace kh;
using namespace kh::finance;
using kh::finance::testbasis::errorOf;
using kh::finance::testbasis::Ledger;

namespace {

// A cash account of its own (so that the cases share one database): 200,00
// in on 01.12., 23,80 out (20,00 and its input VAT) on 30.12.
struct Kasse {
  Ledger& l;
  std::string nummer;
  int64_t konto = 0;
  BookingRepository repo{l.db};
  int64_t einlage = 0, einkauf = 0;

  Kasse(Ledger& led, std::string nr) : l(led), nummer(std::move(nr)) {
    konto = l.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) "
                      "VALUES (?, 'Kasse', 'asset', 'cash')",
                      {nummer})
                .lastInsertId;
    einlage = repo.Create(in("K", "1890", 200, "2026-12-01"));
    CreateInput e = in("4930", "K", 23.80, "2026-12-30");
    e.EnableVat = true;
    e.VatRate = 19;
    einkauf = repo.Create(e);
  }
  CreateInput in(const std::string& soll, const std::string& haben, double betrag, const std::string& datum) const {
    CreateInput c;
    c.BookingDate = datum;
    c.Description = "Kasse";
    c.DebitAccountID = soll == "K" ? konto : l.konto(soll);
    c.CreditAccountID = haben == "K" ? konto : l.konto(haben);
    c.Amount = betrag;
    return c;
  }
  int64_t zeilen() const { return l.count(std::to_string(konto) + " IN (`debit_account_id`, `credit_account_id`)"); }
  double bestand() const {
    return l.db
        .queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END),0) FROM "
                  "`bookings` WHERE ? IN (`debit_account_id`, `credit_account_id`)",
                  {konto, konto})
        .get<double>(0);
  }
  // The first day of a live row of the account.
  std::string ersterTag() const {
    return normalizeDate(l.db.queryRow("SELECT MIN(`booking_date`) FROM `bookings` WHERE ? IN (`debit_account_id`, "
                                       "`credit_account_id`) AND `cancel_booking_id` IS NULL",
                                       {konto})
                             .at(0));
  }
  template <class F>
  auto imTx(F&& f) {
    return l.db.transaction([&](db::Tx& tx) { return f(tx); });
  }
};

// Every path against the same cash book: a change that leaves some day below
// zero is refused with the cash message and writes nothing; one that keeps
// every day at zero or above goes through.
void allePfade(bool mariadb) {
  struct Fall {
    const char* name;
    std::function<void(Kasse&)> tun;
    // "" = accepted; else the refusal's text
    std::string meldung;
    // accepted: the balance and the first live day afterwards
    double bestand = 0;
    std::string ersterTag;
  } faelle[] = {
      {"Handbuchung, rückdatiert bis auf den letzten Cent",
       [](Kasse& k) { k.repo.Create(k.in("4930", "K", 176.20, "2026-12-02")); }, "", 0, "2026-12-01"},
      {"Handbuchung, rückdatiert einen Cent zu viel",
       [](Kasse& k) { k.repo.Create(k.in("4930", "K", 176.21, "2026-12-02")); },
       "Die Buchung würde den Bestand des Kassenkontos K02 (Kasse) auf -0,01 € bringen. Ein negativer Kassenbestand "
       "ist nicht möglich – bitte zuerst die fehlende Bareinlage oder Einnahme erfassen. Bestand zum 30.12.2026: "
       "176,20 €."},
      {"Buchung mit Umsatzsteuer in der Transaktion",
       [](Kasse& k) {
         CreateInput c = k.in("4930", "K", 180, "2026-12-31");
         c.EnableVat = true;
         c.VatRate = 19;
         k.imTx([&](db::Tx& tx) { return k.repo.CreateTx(tx, c); });
       },
       "auf -3,80 € bringen"},
      {"Zahlungsbuchung (Bank, Zahlungen, Importe)",
       [](Kasse& k) {
         ExactBookingInput e;
         e.BookingDate = "2026-12-15";
         e.Description = "Bareinzahlung auf die Bank";
         e.DebitAccountID = k.l.konto("1200");
         e.CreditAccountID = k.konto;
         e.Amount = 180;
         k.imTx([&](db::Tx& tx) { return k.repo.CreateExactBookingTx(tx, e); });
       },
       "Bestand zum 30.12.2026: 176,20 €."},
      {"Storno der Einlage", [](Kasse& k) { k.repo.Cancel(k.einlage, "Irrtum", 0); },
       "auf -23,80 € bringen. Ein negativer Kassenbestand ist nicht möglich"},
      {"Storno des Einkaufs (Geld kommt zurück)", [](Kasse& k) { k.repo.Cancel(k.einkauf, "Irrtum", 0); }, "", 200,
       "2026-12-01"},
      {"Einlage umgebucht hinter den Einkauf",
       [](Kasse& k) {
         ZahlungsUmbuchung u;
         u.Datum = "2026-12-31";
         u.GeldkontoID = k.konto;
         u.GeldImSoll = true;
         k.imTx([&](db::Tx& tx) { return k.repo.ZahlungsbuchungUmbuchenTx(tx, k.einlage, u); });
       },
       "auf -23,80 € bringen"},
      {"Einlage umgebucht auf einen früheren Tag",
       [](Kasse& k) {
         ZahlungsUmbuchung u;
         u.Datum = "2026-11-20";
         u.GeldkontoID = k.konto;
         u.GeldImSoll = true;
         k.imTx([&](db::Tx& tx) { return k.repo.ZahlungsbuchungUmbuchenTx(tx, k.einlage, u); });
       },
       "", 176.20, "2026-11-20"},
      {"Einlage auf die Bank statt in die Kasse geändert",
       [](Kasse& k) {
         ZahlungsUmbuchung u;
         u.Datum = "2026-12-01";
         u.GeldkontoID = k.l.konto("1200");
         u.GeldImSoll = true;
         k.imTx([&](db::Tx& tx) {
           k.repo.ZahlungsbuchungAendernTx(tx, k.einlage, u);
           return 0;
         });
       },
       "Bestand zum 30.12.2026: 176,20 €."},
      {"Einlage im Monat verschoben, vor dem Einkauf",
       [](Kasse& k) {
         ZahlungsUmbuchung u;
         u.Datum = "2026-12-29";
         u.GeldkontoID = k.konto;
         u.GeldImSoll = true;
         k.imTx([&](db::Tx& tx) {
           k.repo.ZahlungsbuchungAendernTx(tx, k.einlage, u);
           return 0;
         });
       },
       "", 176.20, "2026-12-29"},
  };
  Ledger l(mariadb);
  int nr = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    char name[8];
    std::snprintf(name, sizeof name, "K%02d", ++nr);
    Kasse k(l, name);
    ASSERT_NEAR(k.bestand(), 176.20, 0.001);
    const int64_t zeilen = k.zeilen();
    std::string fehler;
    bool kassenFehler = false;
    try {
      f.tun(k);
    } catch (const KassenbestandsFehler& e) {
      kassenFehler = true;
      fehler = e.what();
    } catch (const std::exception& e) {
      // wrapped by the path, but still the cash refusal
      fehler = e.what();
    }
    if (f.meldung.empty()) {
      EXPECT_EQ(fehler, "");
      EXPECT_NEAR(k.bestand(), f.bestand, 0.001);
      EXPECT_EQ(k.ersterTag(), f.ersterTag);
    } else {
      EXPECT_TRUE(kassenFehler) << fehler;
      EXPECT_NE(fehler.find(f.meldung), std::string::npos) << fehler;
      EXPECT_EQ(k.zeilen(), zeilen) << "nothing is written";
      EXPECT_NEAR(k.bestand(), 176.20, 0.001);
      EXPECT_EQ(k.ersterTag(), "2026-12-01");
    }
    // Whatever happened, no day of the cash book stands below zero.
    double laufend = 0;
    for (const auto& r : l.db.query("SELECT `booking_date`, SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE "
                                    "-`amount` END) FROM `bookings` WHERE ? IN (`debit_account_id`, "
                                    "`credit_account_id`) GROUP BY `booking_date` ORDER BY `booking_date`",
                                    {k.konto, k.konto})) {
      laufend += r.get<double>(1);
      EXPECT_GE(laufend, -0.005) << normalizeDate(r.at(0));
    }
  }
}

// Two withdrawals of 150,00 from 200,00 at once, through the posting and
// through a reversal racing a withdrawal: exactly one goes through.
void gleichzeitig(bool mariadb) {
  Ledger l(mariadb);
  BookingRepository repo(l.db);
  // The ids are read before the threads: inside a transaction the test's
  // scratch database has no second connection to read them on.
  const std::map<std::string, int64_t> konten{
      {"1000", l.konto("1000")}, {"1890", l.konto("1890")}, {"4930", l.konto("4930")}};
  auto buchung = [&](const std::string& soll, const std::string& haben, double betrag) {
    CreateInput c;
    c.BookingDate = "2026-12-10";
    c.Description = "gleichzeitig";
    c.DebitAccountID = konten.at(soll);
    c.CreditAccountID = konten.at(haben);
    c.Amount = betrag;
    return c;
  };
  repo.Create(buchung("1000", "1890", 200));
  // Put in after the first race: its reversal races the second withdrawal.
  int64_t zweite = 0;
  struct Lauf {
    const char* name;
    std::function<void()> a, b;
  } laeufe[] = {
      {"zwei Entnahmen", [&] { repo.Create(buchung("4930", "1000", 150)); },
       [&] { l.db.transaction([&](db::Tx& tx) { return repo.CreateTx(tx, buchung("4930", "1000", 150)); }); }},
      {"Storno und Entnahme", [&] { repo.Cancel(zweite, "gleichzeitig", 0); },
       [&] { repo.Create(buchung("4930", "1000", 150)); }},
  };
  for (const auto& lauf : laeufe) {
    SCOPED_TRACE(lauf.name);
    if (&lauf == &laeufe[1]) zweite = repo.Create(buchung("1000", "1890", 150));
    std::atomic<int> ok{0}, leer{0}, anders{0};
    std::atomic<int> bereit{0};
    auto los = [&](const std::function<void()>& f) {
      ++bereit;
      while (bereit.load() < 2) std::this_thread::yield();
      try {
        f();
        ++ok;
      } catch (const KassenbestandsFehler&) {
        ++leer;
      } catch (const std::exception& e) {
        ++anders;
        ADD_FAILURE() << e.what();
      }
    };
    std::thread ta(los, lauf.a), tb(los, lauf.b);
    ta.join();
    tb.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(leer.load(), 1);
    EXPECT_EQ(anders.load(), 0);
  }
  // 200 in, one 150 out; 150 in, then reversed or another 150 out: either
  // way 50,00 remain.
  EXPECT_NEAR(l.db.queryRow("SELECT SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END) FROM "
                            "`bookings` WHERE ? IN (`debit_account_id`, `credit_account_id`)",
                            {l.konto("1000"), l.konto("1000")})
                  .get<double>(0),
              50, 0.001);
}

}  // namespace

TEST(LedgerKasse, AllePfadeSQLite) { allePfade(false); }

TEST(LedgerKasse, AllePfadeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  allePfade(true);
}

TEST(LedgerKasse, GleichzeitigSQLite) { gleichzeitig(false); }

TEST(LedgerKasse, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  gleichzeitig(true);
}
