// The cash account never stands below zero on any day, whichever way a
// change reaches it: posting, reversal, payment alignment, or several
// withdrawals at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "finance/accounts.h"
#include "finance/kontenlisten.h"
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
  // Has to stay declared ahead of repo, whose initializer reads l.db; members are initialized in
  // the order of declaration. The Ledger is only referenced and must outlive the Kasse.
  Ledger& l;
  std::string nummer;
  int64_t konto = 0;
  BookingRepository repo{l.db};
  int64_t einlage = 0, einkauf = 0;

  // The order matters: in() resolves "K" through konto, so the account is inserted first, and the
  // deposit precedes the purchase because the till would otherwise go below zero. The result is
  // 200,00 - 23,80 = 176,20, the balance the cases start from.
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
  // "K" stands for this till on either side; other texts are looked up as account numbers in the
  // ledger.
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
  // Takes debits as money in and credits as money out. Cancelled rows are not filtered, so a
  // reversal counts through its own opposite row: 200,00 - 23,80 + 23,80 = 200,00 after the
  // purchase is reversed.
  double bestand() const {
    return l.db
        .queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END),0) FROM "
                  "`bookings` WHERE ? IN (`debit_account_id`, `credit_account_id`)",
                  {konto, konto})
        .get<double>(0);
  }
  // The first day of a live row of the account.
  std::string ersterTag() const {
    // Rows with a cancel_booking_id are skipped here, although bestand() counts them. The date is
    // normalized because the cases compare it as YYYY-MM-DD text.
    return normalizeDate(l.db.queryRow("SELECT MIN(`booking_date`) FROM `bookings` WHERE ? IN (`debit_account_id`, "
                                       "`credit_account_id`) AND `cancel_booking_id` IS NULL",
                                       {konto})
                             .at(0));
  }
  template <class F>
  auto imTx(F&& f) {
    // Runs f in one transaction and passes its result out. A refusal has to leave the transaction
    // with its type intact, since the caller catches KassenbestandsFehler by type.
    return l.db.transaction([&](db::Tx& tx) { return f(tx); });
  }
};

// Every path against the same cash book: a change that leaves some day below
// zero is refused with the cash message and writes nothing; one that keeps
// every day at zero or above goes through.
void allePfade(bool mariadb) {
  struct Fall {
    const char* name;
    // Receives a fresh till in the starting state, so a case does not depend on what an earlier
    // one did to its own.
    std::function<void(Kasse&)> tun;
    // "" = accepted; else the refusal's text
    std::string meldung;
    // accepted: the balance and the first live day afterwards
    double bestand = 0;
    // Refused cases leave this and bestand unset, because they are compared with the starting
    // values instead.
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
         // The gross amount must be checked: 176,20 - 180,00 = -3,80. The net part alone, about
         // 151,26, would still fit into the till.
         CreateInput c = k.in("4930", "K", 180, "2026-12-31");
         c.EnableVat = true;
         c.VatRate = 19;
         k.imTx([&](db::Tx& tx) { return k.repo.CreateTx(tx, c); });
       },
       "auf -3,80 € bringen"},
      {"Zahlungsbuchung (Bank, Zahlungen, Importe)",
       [](Kasse& k) {
         // On 15 December itself the till would still hold 200,00 - 180,00 = 20,00; only the
         // purchase on the 30th takes it to -3,80. A check of the posting's own day would
         // therefore let this through.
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
         // The final balance would stay at 176,20, but with the deposit on the 31st the purchase
         // on the 30th finds an empty till and leaves -23,80. This shows that each day counts, not
         // just the end.
         ZahlungsUmbuchung u;
         u.Datum = "2026-12-31";
         u.GeldkontoID = k.konto;
         // The money account is on the debit side, as in the original deposit.
         u.GeldImSoll = true;
         k.imTx([&](db::Tx& tx) { return k.repo.ZahlungsbuchungUmbuchenTx(tx, k.einlage, u); });
       },
       "auf -23,80 € bringen"},
      {"Einlage umgebucht auf einen früheren Tag",
       [](Kasse& k) {
         // Moving the deposit forward in time only adds cover to earlier days, so the balance
         // stays at 176,20 and just the first day changes.
         ZahlungsUmbuchung u;
         u.Datum = "2026-11-20";
         u.GeldkontoID = k.konto;
         u.GeldImSoll = true;
         k.imTx([&](db::Tx& tx) { return k.repo.ZahlungsbuchungUmbuchenTx(tx, k.einlage, u); });
       },
       "", 176.20, "2026-11-20"},
      {"Einlage auf die Bank statt in die Kasse geändert",
       [](Kasse& k) {
         // The new money account is a bank, yet the till loses its 200,00 and would fall to
         // -23,80. The guard has to look at the account the money leaves as well as the one it
         // goes to.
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
         // One day ahead of the purchase is still early enough: 200,00 on the 29th, 176,20 on the
         // 30th.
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
  // One ledger serves all cases; they stay apart because each opens its own till account and
  // measures only that.
  Ledger l(mariadb);
  int nr = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    char name[8];
    // Numbers follow the order of the table. The second case expects K02 in its message, so
    // inserting or moving a case ahead of it breaks that text.
    std::snprintf(name, sizeof name, "K%02d", ++nr);
    Kasse k(l, name);
    // Stops here if the starting state is off, since the amounts in the table are all worked out
    // from 176,20.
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
      // A refusal has to match in type as well as in text; the text is searched as a fragment, so
      // a case may give only the part that matters to it.
      EXPECT_TRUE(kassenFehler) << fehler;
      EXPECT_NE(fehler.find(f.meldung), std::string::npos) << fehler;
      // Also catches a half-written posting, such as a net row left behind without its tax row.
      EXPECT_EQ(k.zeilen(), zeilen) << "nothing is written";
      EXPECT_NEAR(k.bestand(), 176.20, 0.001);
      EXPECT_EQ(k.ersterTag(), "2026-12-01");
    }
    // Whatever happened, no day of the cash book stands below zero.
    double laufend = 0;
    // Sums by day before running the total, so the order of postings within one day has no
    // influence. In the first case the days leave 200,00, then 23,80, then 0.
    for (const auto& r : l.db.query("SELECT `booking_date`, SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE "
                                    "-`amount` END) FROM `bookings` WHERE ? IN (`debit_account_id`, "
                                    "`credit_account_id`) GROUP BY `booking_date` ORDER BY `booking_date`",
                                    {k.konto, k.konto})) {
      laufend += r.get<double>(1);
      // Half a cent of tolerance absorbs the rounding of doubles, while a real shortfall of one
      // cent still fails.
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
  // Only reads the constant map, so both threads can build their input at the same time without
  // touching the database.
  auto buchung = [&](const std::string& soll, const std::string& haben, double betrag) {
    CreateInput c;
    c.BookingDate = "2026-12-10";
    c.Description = "gleichzeitig";
    c.DebitAccountID = konten.at(soll);
    c.CreditAccountID = konten.at(haben);
    c.Amount = betrag;
    return c;
  };
  // Covers one withdrawal of 150,00 but not two: the first leaves 50,00, the second would lead to
  // -100,00.
  repo.Create(buchung("1000", "1890", 200));
  // Put in after the first race: its reversal races the second withdrawal.
  int64_t zweite = 0;
  // The closures hold zweite by reference and read it when they run, so it can be filled in after
  // this table is built. The first race pairs Create with CreateTx in an outer transaction, which
  // covers both ways in.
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
    // Must wait until the first race is over: with 350,00 in the till both withdrawals would go
    // through. It must also come before the threads start, because they read zweite without a
    // lock. The till now holds 50,00 + 150,00 = 200,00, enough for the reversal or the withdrawal
    // but not for both.
    if (&lauf == &laeufe[1]) zweite = repo.Create(buchung("1000", "1890", 150));
    std::atomic<int> ok{0}, leer{0}, anders{0};
    std::atomic<int> bereit{0};
    auto los = [&](const std::function<void()>& f) {
      // Each thread reports in and spins until the other has done so too, so that neither finishes
      // before the other has begun. The counter is new for each race.
      ++bereit;
      while (bereit.load() < 2) std::this_thread::yield();
      try {
        f();
        ++ok;
      } catch (const KassenbestandsFehler&) {
        ++leer;
      } catch (const std::exception& e) {
        // Any other error, such as a lock conflict reported by the database, fails the test
        // instead of passing as a refusal. Nothing may escape from here, as an uncaught exception
        // in a thread ends the process.
        ++anders;
        ADD_FAILURE() << e.what();
      }
    };
    std::thread ta(los, lauf.a), tb(los, lauf.b);
    // Both joins come before the counters are read and before the locals that los refers to go out
    // of scope.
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


// Every account the cash book lists and the payment forms offer as a till
// is guarded as one, in either chart and whatever its number; an account
// the guard does not know as a till is offered as none. An account that
// becomes a till afterwards (marked, or put under a till) must not stand
// below zero on any day.
void kassenarten(bool mariadb) {
  // One account per case, with the answer expected from the guard, the cash book and the payment
  // forms alike.
  struct Fall {
    const char* name;
    const char* rahmen;
    // the account; marking it afterwards may be refused (the text in fehler)
    std::function<int64_t(Ledger&, std::string& fehler)> konto;
    bool kasse;  // guarded, listed and offered as till
    // Differs from kasse in the bank's ledger account, which is offered for payments but not
    // guarded as a till.
    bool geldkonto;  // offered by the payment forms at all
  };
  // Creates an asset account, with 0 as parent meaning none. The table passes false for kasse
  // throughout, so an account becomes a till there through its parent or through aendern.
  auto neu = [](Ledger& l, const std::string& nr, const std::string& name, int64_t eltern, bool kasse) {
    AccountInput in;
    in.AccountNumber = nr;
    in.Name = name;
    in.AccountType = "asset";
    in.ParentID = eltern;
    in.IsCash = kasse;
    return AccountRepository(l.db).Create(in);
  };
  auto buchen = [](Ledger& l, int64_t soll, int64_t haben, double betrag, const std::string& tag) {
    CreateInput c;
    c.BookingDate = tag;
    c.Description = "Kassenart";
    c.DebitAccountID = soll;
    c.CreditAccountID = haben;
    c.Amount = betrag;
    BookingRepository(l.db).Create(c);
  };
  // The edit form: the account as it is, marked as till and under a parent.
  auto aendern = [](Ledger& l, int64_t id, bool kasse, int64_t eltern, std::string& fehler) {
    // Name and active flag are carried over, and a parent of 0 keeps the present one, so the edit
    // changes nothing but the mark or the parent. The refusal is stored as text rather than
    // thrown, which lets the case still return its account; it stays empty on success.
    const Account a = AccountRepository(l.db).Get(id);
    AccountEdit e;
    e.ID = id;
    e.Name = a.Name;
    e.Active = a.IsActive;
    e.ParentID = eltern ? eltern : a.ParentID.value_or(0);
    e.IsCash = kasse;
    fehler = errorOf([&] { AccountRepository(l.db).SaveEdit(e); });
  };
  const Fall faelle[] = {
      {"SKR03: die Kasse 1000", "skr03", [](Ledger& l, std::string&) { return l.konto("1000"); }, true, true},
      {"SKR03: Unterkasse 1010 unter 1000", "skr03",
       [&](Ledger& l, std::string&) { return neu(l, "1010", "Nebenkasse", l.konto("1000"), false); }, true, true},
      {"SKR03: 1020 ohne Elternkonto und ohne Markierung", "skr03",
       [&](Ledger& l, std::string&) { return neu(l, "1020", "Nebenkasse 2", 0, false); }, false, false},
      {"SKR03: 1030 ohne Elternkonto, leer nachträglich markiert", "skr03",
       [&](Ledger& l, std::string& f) {
         // With no postings there is no day below zero, so the later marking is accepted.
         const int64_t k = neu(l, "1030", "Nebenkasse 3", 0, false);
         aendern(l, k, true, 0, f);
         return k;
       },
       true, true},
      {"SKR03: 1040 unter null, nachträglich markiert", "skr03",
       [&](Ledger& l, std::string& f) {
         // Runs through 80,00, then -50,00 on 5 March, then 10,00. The account ends in credit and
         // is refused all the same, because of that one day.
         const int64_t k = neu(l, "1040", "Nebenkasse 4", 0, false);
         buchen(l, k, l.konto("1890"), 80, "2026-03-01");
         buchen(l, l.konto("4910"), k, 130, "2026-03-05");
         buchen(l, k, l.konto("1890"), 60, "2026-03-09");
         aendern(l, k, true, 0, f);
         return k;
       },
       false, false},
      {"SKR03: 1050 unter null, unter die Kasse gehängt", "skr03",
       [&](Ledger& l, std::string& f) {
         // Reaches the check by the other way: no mark is set, only a parent that is a till.
         const int64_t k = neu(l, "1050", "Nebenkasse 5", 0, false);
         buchen(l, l.konto("4910"), k, 50, "2026-04-07");
         aendern(l, k, false, l.konto("1000"), f);
         return k;
       },
       false, false},
      {"SKR03: 1060 markiert, sein Unterkonto 1061 steht unter null", "skr03",
       [&](Ledger& l, std::string& f) {
         // The marked account has no postings of its own; its sub-account would become a till with
         // it and stands at -20,00. That posting has to precede the marking, and the sub-account
         // is returned so that the checks look at it.
         const int64_t k = neu(l, "1060", "Nebenkasse 6", 0, false);
         const int64_t u = neu(l, "1061", "Wechselgeld", k, false);
         buchen(l, l.konto("4910"), u, 20, "2026-02-10");
         aendern(l, k, true, 0, f);
         return u;
       },
       false, false},
      {"SKR03: Sachkonto eines Bankkontos markiert", "skr03",
       [&](Ledger& l, std::string& f) {
         const int64_t k = neu(l, "1210", "Bankkonto Sparkasse", 0, false);
         // This link is what makes the account a payment account: 1020 is created in the same way
         // without one and is offered nowhere.
         l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                   "('Sparkasse', 'DE02120300000000202051', 'Inhaber', ?)",
                   {k});
         aendern(l, k, true, 0, f);
         return k;
       },
       false, true},
      {"SKR04: die Kasse 1600", "skr04", [](Ledger& l, std::string&) { return l.konto("1600"); }, true, true},
      {"SKR04: zweite Kasse 1610 unter 1600", "skr04",
       [&](Ledger& l, std::string&) { return neu(l, "1610", "Kasse 2", l.konto("1600"), false); }, true, true},
      {"SKR04: 1200 Forderungen", "skr04", [](Ledger& l, std::string&) { return l.konto("1200"); }, false, false},
  };
  // Keyed by the exact case name. A case renamed in just one of the two places would be expected
  // to succeed.
  const std::map<std::string, std::string> abgelehnt = {
      {"SKR03: 1040 unter null, nachträglich markiert",
       "Das Konto 1040 (Nebenkasse 4) kann kein Kassenkonto sein: sein Bestand lag am 05.03.2026 bei -50,00 €."},
      {"SKR03: 1050 unter null, unter die Kasse gehängt",
       "Das Konto 1050 (Nebenkasse 5) kann kein Kassenkonto sein: sein Bestand lag am 07.04.2026 bei -50,00 €."},
      {"SKR03: 1060 markiert, sein Unterkonto 1061 steht unter null",
       "Das Konto 1061 (Wechselgeld) kann kein Kassenkonto sein: sein Bestand lag am 10.02.2026 bei -20,00 €."},
      {"SKR03: Sachkonto eines Bankkontos markiert",
       "Das Konto 1210 (Bankkonto Sparkasse) ist das Sachkonto des Bankkontos „Sparkasse“ und kann kein Kassenkonto "
       "sein"},
  };
  for (const char* rahmen : {"skr03", "skr04"}) {
    // The cases of one chart share this ledger and run in table order, so their account numbers
    // must not repeat within a chart.
    Ledger l(mariadb, true, rahmen);
    // The postage account has a different number in each chart.
    const int64_t porto = l.konto(std::string(rahmen) == "skr04" ? "6800" : "4910");
    for (const auto& f : faelle) {
      // Converted to std::string so that the texts are compared and not the pointers.
      if (std::string(f.rahmen) != rahmen) continue;
      SCOPED_TRACE(f.name);
      std::string fehler;
      const int64_t k = f.konto(l, fehler);
      if (auto it = abgelehnt.find(f.name); it != abgelehnt.end())
        EXPECT_NE(fehler.find(it->second), std::string::npos) << fehler;
      else
        EXPECT_EQ(fehler, "");
      // a refused marking changed nothing
      if (!f.kasse) EXPECT_FALSE(KassenkontoVon(l.db, k).has_value());
      EXPECT_EQ(KassenkontoVon(l.db, k).has_value(), f.kasse);
      // Three outcomes are kept apart: empty means not listed, false listed but not as a till,
      // true listed as a till.
      std::optional<bool> imKassenbuch, angeboten;
      for (const auto& c : CashbookRepository(l.db).Accounts())
        if (c.ID == k) imKassenbuch = c.Kasse;
      for (const auto& z : Zahlungskonten(l.db))
        if (z.ID == k) angeboten = z.Geldart == "cash";
      EXPECT_EQ(imKassenbuch.has_value(), f.geldkonto);
      EXPECT_EQ(angeboten.has_value(), f.geldkonto);
      EXPECT_EQ(imKassenbuch.value_or(false), f.kasse);
      EXPECT_EQ(angeboten.value_or(false), f.kasse);
      // The check made inside a transaction has to agree with the lists, or a form could offer an
      // account that it then rejects.
      EXPECT_EQ(l.db.transaction([&](db::Tx& tx) { return IstZahlungskonto(tx, k); }), f.geldkonto);
      // Postage paid from it beyond what it holds: refused for a till only.
      const double bestand =
          l.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END), 0) "
                        "FROM `bookings` WHERE ? IN (`debit_account_id`, `credit_account_id`)",
                        {k, k})
              .get<double>(0);
      // Counted just before the attempt, since preparing the case may already have added postings.
      const int64_t zeilen = l.count();
      bool leer = false;
      try {
        // Overdraws whatever the account holds: 10,00 becomes a payment of 20,00, and -50,00 one
        // of 10,00. The date lies after the postings made by the cases, so the full balance
        // applies on that day.
        buchen(l, porto, k, std::max(0.0, bestand) + 10, "2026-06-30");
      } catch (const KassenbestandsFehler&) {
        leer = true;
      }
      EXPECT_EQ(leer, f.kasse);
      // Without VAT the posting is a single row, so an accepted one adds exactly one and a refused
      // one none.
      EXPECT_EQ(l.count(), zeilen + (f.kasse ? 0 : 1));
    }
  }
}

}  // namespace

// The SQLite variants need no database server; the MariaDB ones repeat the same cases, as the
// rules must hold on both engines.
TEST(LedgerKasse, KassenartenSQLite) { kassenarten(false); }

TEST(LedgerKasse, KassenartenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  kassenarten(true);
}

TEST(LedgerKasse, AllePfadeSQLite) { allePfade(false); }

TEST(LedgerKasse, AllePfadeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  allePfade(true);
}

TEST(LedgerKasse, GleichzeitigSQLite) { gleichzeitig(false); }

// Here two transactions can both read 200,00 before either has written, so the balance check alone
// is not enough: the postings have to wait for each other for one of them to be refused.
TEST(LedgerKasse, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  gleichzeitig(true);
}
