// Open items: the lists the matching reads and settling one supplier
// invoice exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "finance/bankimport/offene_posten.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
using testbasis::Ledger;

struct OffenFix {
  explicit OffenFix(bool maria = false) : l(maria) {
    verb = l.konto("1600");
    aufwand = l.konto("4930");
    bank = l.konto("1200");
    kasse = l.konto("1000");
  }
  int64_t buchen(int64_t soll, int64_t haben, double betrag, const std::string& typ = "", int64_t quelle = 0) const {
    CreateInput in;
    in.BookingDate = "2026-02-01";
    in.Description = "Rechnung";
    in.Reference = "ER-77";
    in.DebitAccountID = soll;
    in.CreditAccountID = haben;
    in.Amount = betrag;
    in.SourceType = typ;
    in.SourceID = quelle;
    return l.db.transaction([&](db::Tx& tx) { return BookingRepository(l.db).CreateTx(tx, in); });
  }
  // A booked supplier invoice and its liability booking.
  std::pair<int64_t, int64_t> rechnung(double betrag) const {
    int64_t ii = l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, "
                           "`total_gross`, `source_format`, `status`, `vendor_name`) VALUES (?, 'ER-77', "
                           "'2026-02-01', ?, 'manual', 'booked', 'Lieferwerk')",
                           {l.betrieb("a"), betrag})
                     .lastInsertId;
    return {ii, buchen(aufwand, verb, betrag, "incoming_invoice", ii)};
  }
  Ledger l;
  int64_t verb = 0, aufwand = 0, bank = 0, kasse = 0;
};

TEST(OffenePosten, AusgleichEinmalUndVollstaendig) {
  OffenFix p;
  auto [ii, lb] = p.rechnung(500);
  OpenItemsRepository repo(p.l.db);
  ASSERT_EQ(repo.OffeneEingangsrechnungen(0).size(), 1u);
  auto [verbindlichkeiten, summe] = repo.Liabilities(0, {});
  ASSERT_EQ(verbindlichkeiten.size(), 1u);
  EXPECT_DOUBLE_EQ(summe, 500);
  EXPECT_EQ(verbindlichkeiten[0].BookingID, lb);
  EXPECT_EQ(verbindlichkeiten[0].VendorName, "Lieferwerk");
  EXPECT_EQ(verbindlichkeiten[0].RechnungsNummer, "ER-77");
  EXPECT_DOUBLE_EQ(repo.OffeneEingangsrechnungen(0)[0].OpenAmount, 500);
  struct Fehler {
    int64_t buchung, konto;
    const char* meldung;
  } faelle[] = {{0, p.bank, "Buchung nicht gefunden"},
                {lb, 0, "bitte ein Zahlkonto (Bank/Kasse) wählen"},
                // paid from money only: not from a receivable or input VAT
                {lb, p.l.konto("1400"), "bitte ein Zahlkonto (Bank/Kasse) wählen"},
                {lb, p.l.konto("1571"), "bitte ein Zahlkonto (Bank/Kasse) wählen"},
                {999999, p.bank, "Buchung nicht gefunden"},
                {p.buchen(p.kasse, p.l.konto("8400"), 300), p.bank, "Buchung hat keinen Eingangsrechnungsbezug"}};
  for (const auto& f : faelle)
    EXPECT_EQ(errorOf([&] { repo.SettleLiability(f.buchung, f.konto, "2026-02-10", "", 0); }), f.meldung);
  // The cash account holds 300.00: refused, nothing posted.
  int64_t vorher = p.l.count();
  EXPECT_NE(errorOf([&] { repo.SettleLiability(lb, p.kasse, "2026-02-10", "", 0); }), "");
  EXPECT_EQ(p.l.count(), vorher);

  EXPECT_DOUBLE_EQ(repo.SettleLiability(lb, p.bank, "2026-02-10", "", 0), 500);
  auto b = p.l.db.queryRow("SELECT `booking_number`, `debit_account_id`, `credit_account_id`, `amount`, `value_date`, "
                           "`description` FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment'");
  EXPECT_EQ(b.get<std::string>(0), "EZ-2026-" + std::string(6 - std::to_string(lb).size(), '0') + std::to_string(lb) +
                                       "-0001");
  EXPECT_EQ(b.get<int64_t>(1), p.verb);
  EXPECT_EQ(b.get<int64_t>(2), p.bank);
  EXPECT_DOUBLE_EQ(b.get<double>(3), 500);
  EXPECT_EQ(normalizeDate(b.at(4)), "2026-02-10");
  EXPECT_EQ(b.get<std::string>(5), "Zahlung ER-77");
  auto r = p.l.db.queryRow("SELECT `status`, `paid_amount`, `payment_date` FROM `incoming_invoices` WHERE `id` = ?", {ii});
  EXPECT_EQ(r.get<std::string>(0), "paid");
  EXPECT_DOUBLE_EQ(r.get<double>(1), 500);
  EXPECT_EQ(normalizeDate(r.at(2)), "2026-02-10");
  EXPECT_EQ(errorOf([&] { repo.SettleLiability(lb, p.bank, "2026-02-11", "", 0); }), "dieser Posten ist bereits ausgeglichen");
  EXPECT_TRUE(repo.Liabilities(0, {}).first.empty());
}

// A credit note linked to the invoice took part of it back: the
// settlement pays what the supplier is still owed, and the invoice counts
// that as paid (the credit note settled its part without money).
TEST(OffenePosten, AusgleichNachGutschriftZahltDenRest) {
  OffenFix p;
  auto [ii, lb] = p.rechnung(500);
  const int64_t gs = p.l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, "
                                 "`total_gross`, `source_format`, `status`, `vendor_name`, `cancels_invoice_id`) "
                                 "VALUES (?, 'GS-77', '2026-02-05', -100, 'manual', 'booked', 'Lieferwerk', ?)",
                                 {p.l.betrieb("a"), ii})
                         .lastInsertId;
  p.buchen(p.verb, p.aufwand, 100, "incoming_invoice", gs);
  OpenItemsRepository repo(p.l.db);
  EXPECT_DOUBLE_EQ(repo.SettleLiability(lb, p.bank, "2026-02-10", "", 0), 400);
  auto r = p.l.db.queryRow("SELECT `status`, `paid_amount` FROM `incoming_invoices` WHERE `id` = ?", {ii});
  EXPECT_EQ(r.get<std::string>(0), "paid");
  EXPECT_DOUBLE_EQ(r.get<double>(1), 400);
  EXPECT_EQ(errorOf([&] { repo.SettleLiability(lb, p.bank, "2026-02-11", "", 0); }), "dieser Posten ist bereits ausgeglichen");
}

void achtMalAusgleichen(OffenFix& p) {
  auto [ii, lb] = p.rechnung(250);
  std::atomic<int> ok{0}, ausgeglichen{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&] {
      std::string e = errorOf([&] { OpenItemsRepository(p.l.db).SettleLiability(lb, p.bank, "2026-02-10", "", 0); });
      if (e.empty()) ++ok;
      if (e == "dieser Posten ist bereits ausgeglichen") ++ausgeglichen;
      else if (!e.empty()) ADD_FAILURE() << e;
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(ausgeglichen.load(), 7);
  EXPECT_EQ(p.l.count("`source_type` = 'incoming_invoice_payment'"), 1);
}

TEST(OffenePosten, AchtMalAusgleichenSQLite) {
  OffenFix p;
  achtMalAusgleichen(p);
}

TEST(OffenePosten, AchtMalAusgleichenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  OffenFix p(true);
  achtMalAusgleichen(p);
}

// An invoice booked against its supplier's payable carries its expense as
// "incoming_invoice_expense", split over two accounts here: it is listed
// once, with its gross amount, and a payment after cash discount (with the
// discount's tax correction) closes it.
void verbindlichkeitAusKreditorenbuchung(OffenFix& p) {
  const int64_t vst = p.l.konto("1576"), skonto = p.l.konto("3736");
  int64_t ii = p.l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, "
                           "`total_gross`, `source_format`, `status`, `vendor_name`) VALUES (?, 'ER-88', "
                           "'2026-02-01', 595, 'manual', 'booked', 'Holzhandel')",
                           {p.l.betrieb("a")})
                   .lastInsertId;
  const int64_t zweitesKonto = p.l.konto("4980");
  p.buchen(p.aufwand, p.verb, 300, "incoming_invoice_expense", ii);
  p.buchen(zweitesKonto, p.verb, 200, "incoming_invoice_expense", ii);
  p.buchen(vst, p.verb, 95, "incoming_invoice_input_vat", ii);
  OpenItemsRepository repo(p.l.db);
  auto offen = [&] {
    auto [liste, summe] = repo.Liabilities(0, {});
    auto seite = OffeneVerbindlichkeitenSeite(p.l.db, {});
    EXPECT_EQ(int64_t(liste.size()), seite.Count);
    EXPECT_DOUBLE_EQ(summe, seite.Total);
    return seite;
  };
  auto s = offen();
  ASSERT_EQ(s.Count, 1);
  EXPECT_DOUBLE_EQ(s.Total, 595);
  EXPECT_EQ(s.Rows[0].InvoiceID, ii);
  EXPECT_EQ(s.Rows[0].VendorName, "Holzhandel");
  // 2 % cash discount: 10.00 net, 1.90 input tax corrected, 583.10 paid.
  p.buchen(p.verb, skonto, 10, "incoming_invoice_skonto", ii);
  p.buchen(p.verb, vst, 1.9, "incoming_invoice_skonto_vat", ii);
  p.buchen(p.verb, p.bank, 500, "incoming_invoice_payment", ii);
  s = offen();
  ASSERT_EQ(s.Count, 1);
  EXPECT_DOUBLE_EQ(s.Total, 83.1);
  p.buchen(p.verb, p.bank, 83.1, "incoming_invoice_payment", ii);
  EXPECT_EQ(offen().Count, 0);
}

TEST(OffenePosten, VerbindlichkeitAusKreditorenbuchungSQLite) {
  OffenFix p;
  verbindlichkeitAusKreditorenbuchung(p);
}

TEST(OffenePosten, VerbindlichkeitAusKreditorenbuchungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  OffenFix p(true);
  verbindlichkeitAusKreditorenbuchung(p);
}

TEST(OffenePosten, FilterUndNamen) {
  OpenReceivable r;
  r.GrossAmount = 119;
  r.OpenAmount = 119;
  r.SkontoPct = 2;
  EXPECT_DOUBLE_EQ(SkontoBetrag(r).Abzug, 2.38);
  EXPECT_DOUBLE_EQ(SkontoBetrag(r).Faellig, 116.62);
  r.SkontoPct = 0;
  EXPECT_DOUBLE_EQ(SkontoBetrag(r).Faellig, 119);
  EXPECT_EQ(Rechnungsempfaenger(" Bau AG ", "Eva", " Roth ", "X"), "Bau AG (Eva Roth)");
  EXPECT_EQ(Rechnungsempfaenger("", "", "", "Kunde #4"), "Kunde #4");
  OpenItemFilters f{.DateFrom = "2026-03-01", .AmountMin = 100};
  EXPECT_TRUE(f.matches(150, "", "2026-03-01"));
  EXPECT_FALSE(f.matches(150, "", "2026-02-28"));
  EXPECT_TRUE(f.matches(150, "", ""));
  EXPECT_FALSE(f.matches(99.99, "", "2026-03-02"));
  EXPECT_FALSE(OpenItemFilters{.Q = "müller"}.matches(1, "Schmidt", ""));
}

// The parts of a purpose the candidates are looked up by: every number the
// matching would find in it (ending before a character that is no digit)
// is among them, in the case it is written, in capitals and in small
// letters; runs of words for a reference.
TEST(OffenePosten, GenannteNummernEinesZwecks) {
  struct Fall {
    const char* zweck;
    std::vector<std::string> darin;
    std::vector<std::string> nicht;
  } faelle[] = {
      {"Rechnung RE-2026-71 vom 3.1.", {"RE-2026-71", "re-2026-71"}, {"RE-2026-7"}},
      {"RE-000123RE-000124, danke", {"RE-000123", "RE-000124"}, {"RE-00012"}},
      {"Zahlung RÜ-5", {"RÜ-5", "rü-5"}, {}},
      {"Bestellung Auftrag 4711", {"Auftrag 4711", "AUFTRAG 4711", "4711"}, {}},
      {"Nr.:SO-9911/Kd 77", {"SO-9911", "so-9911", "9911", "Kd 77"}, {}},
      {"", {}, {}},
  };
  for (const auto& f : faelle) {
    const auto n = GenannteNummern({f.zweck});
    for (const auto& d : f.darin)
      EXPECT_NE(std::find(n.begin(), n.end(), d), n.end()) << f.zweck << ": " << d;
    for (const auto& d : f.nicht) EXPECT_EQ(std::find(n.begin(), n.end(), d), n.end()) << f.zweck << ": " << d;
    if (std::string(f.zweck).empty()) EXPECT_TRUE(n.empty());
  }
}

// The open invoices a line pays after their cash discount are found by the
// amount they ask then, kept beside each (whole amounts and rates too,
// which SQLite keeps as integers), and only open final ones: a paid one, a
// draft and one without a discount are not; a payment that changes the
// open amount moves it. One without a kept figure is found by what it
// states, unless it is paid.
void skontoKandidaten(bool maria) {
  OffenFix p(maria);
  auto& db = p.l.db;
  const int64_t b = p.l.betrieb("a");
  const int64_t kunde =
      db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Holz KG')").lastInsertId;
  const auto beleg = [&](const char* nr, double brutto, double anzahlung, double offen, double satz, const char* status,
                         int fest) {
    return db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                   "`due_date`, `status`, `is_locked`, `customer_id`, `total_gross`, `paid_amount`, `prepaid_amount`, "
                   "`skonto_pct`, `skonto_days`, `open_amount`) VALUES (?, 'invoice', ?, '2026-03-01', '2026-03-15', "
                   "?, ?, ?, ?, 0, ?, ?, 10, ?)",
                   {b, std::string(nr), std::string(status), fest, kunde, brutto, anzahlung, satz, offen})
        .lastInsertId;
  };
  const int64_t ganz = beleg("RE-1", 119, 0, 119, 2, "open", 1);             // 116.62 after the discount
  const int64_t schluss = beleg("RE-2", 11900, 2380, 9520, 2, "sent", 1);    // 9329.60
  const int64_t cent = beleg("RE-3", 119.5, 0, 119.5, 3, "partially_paid", 1);  // 115.92
  beleg("RE-4", 119, 0, 0, 2, "paid", 1);
  beleg("RE-5", 119, 0, 119, 2, "draft", 0);
  beleg("RE-6", 116.62, 0, 116.62, 0, "open", 1);  // its open amount, not a discount
  // Without a kept figure (no receivable in the ledger): what it states.
  const int64_t ohne = beleg("RE-7", 130.9, 0, 0, 0, "sent", 1);
  const int64_t ohneBezahlt = beleg("RE-8", 130.9, 0, 0, 0, "paid", 1);
  db.exec("UPDATE `documents` SET `open_amount` = NULL, `paid_amount` = CASE WHEN `id` = ? THEN 130.9 ELSE 0 END WHERE "
          "`id` IN (?, ?)",
          {ohneBezahlt, ohne, ohneBezahlt});
  OpenItemsRepository repo(db);
  const auto ids = [&](const std::vector<double>& betraege) {
    std::vector<int64_t> out;
    for (const auto& r : repo.ReceivableCandidates(b, betraege, {})) out.push_back(r.DocumentID);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids({116.62}), (std::vector<int64_t>{ganz, ganz + 5}));
  EXPECT_EQ(ids({9329.60, 115.92}), (std::vector<int64_t>{schluss, cent}));
  EXPECT_EQ(ids({116.63}), (std::vector<int64_t>{ganz, ganz + 5}));  // a few cents either side
  EXPECT_TRUE(ids({100}).empty());
  EXPECT_EQ(ids({130.9}), (std::vector<int64_t>{ohne}));
  db.exec("UPDATE `documents` SET `open_amount` = 59.5, `status` = 'partially_paid' WHERE `id` = ?", {ganz});
  EXPECT_EQ(ids({57.12}), (std::vector<int64_t>{ganz}));  // 59.50 less 2 % of 119.00
  EXPECT_EQ(ids({116.62}), (std::vector<int64_t>{ganz + 5}));
}

TEST(OffenePosten, SkontoKandidatenSQLite) { skontoKandidaten(false); }

TEST(OffenePosten, SkontoKandidatenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  skontoKandidaten(true);
}

}  // namespace

// The bank pages propose a business's open credit notes (its own and its
// suppliers') and its captured supplier invoices from their whole lists:
// one beyond a count the readers once stopped at, silently, was never
// proposed. Each reads to its end, the last by its order too.
TEST(OffenePosten, GutschriftenUndUngebuchteBisZumEnde) {
  OffenFix p;
  auto& db = p.l.db;
  const int64_t b = p.l.betrieb("a");
  const int64_t kunde =
      db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Holz KG')").lastInsertId;
  constexpr int64_t n = 20001;
  const std::string reihe = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(n) + ") ";
  db.exec(reihe + "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                  "`status`, `is_locked`, `customer_id`, `total_gross`, `paid_amount`) SELECT ?, 'credit_note', "
                  "'GS-' || i, date('2026-01-01', '+' || (i / 200) || ' days'), 'open', 1, ?, -10 - i, 0 FROM n",
          {b, kunde});
  db.exec(reihe + "INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `total_gross`, "
                  "`source_format`, `status`, `vendor_name`, `main_db_expense_account_id`) SELECT ?, "
                  "CASE WHEN i % 2 = 0 THEN 'LG-' ELSE 'ER-' END || printf('%06d', i), date('2026-01-01', '+' || "
                  "(i / 200) || ' days'), CASE WHEN i % 2 = 0 THEN -5 - i ELSE 5 + i END, 'manual', 'new', "
                  "'Lieferwerk', ? FROM n UNION ALL SELECT ?, 'LG-X' || printf('%06d', i), '2026-12-31', -5 - i, "
                  "'manual', 'checked', 'Lieferwerk', ? FROM n WHERE i <= 10001",
          {b, p.aufwand, b, p.aufwand});
  OpenItemsRepository repo(db);
  const auto gutschriften = repo.OutgoingCredits(b);
  ASSERT_EQ(int64_t(gutschriften.size()), n);
  EXPECT_EQ(gutschriften.back().DocumentNumber, "GS-" + std::to_string(n));
  EXPECT_DOUBLE_EQ(gutschriften.back().OpenAmount, 10 + n);
  // 10,000 credit notes among the new ones and 10,001 checked ones.
  const auto lieferanten = repo.SupplierCredits(b);
  ASSERT_EQ(lieferanten.size(), 20001u);
  EXPECT_EQ(lieferanten.back().InvoiceNumber, "LG-X010001");
  const auto ungebucht = repo.UnbookedIncoming(b);
  ASSERT_EQ(ungebucht.size(), 10001u);
  EXPECT_EQ(ungebucht.back().InvoiceNumber, "ER-020001");
  EXPECT_DOUBLE_EQ(ungebucht.back().Faellig, 5 + n);
}

}  // namespace kh::finance
