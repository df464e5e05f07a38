// Booking texts and bulk booking of selected lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/buchung.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// The sign decides which side the name goes to: creditor for money out, debtor for money in. An
// empty purpose leaves Reference unset rather than set to an empty string.
BankImportTransaction linie(double betrag, const std::string& name, const std::string& zweck) {
  BankImportTransaction t;
  t.Amount = betrag;
  t.TransactionDate = "2026-03-05";
  (betrag < 0 ? t.CreditorName : t.DebtorName) = name;
  if (!zweck.empty()) t.Reference = zweck;
  return t;
}

TEST(Buchungstexte, Tabelle) {
  EXPECT_EQ(BankImportKurztext("  a   b  ", 10), "a b");
  std::string lang(250, 'x');
  EXPECT_EQ(BankImportKurztext(lang, 200), std::string(199, 'x') + "…");
  EXPECT_EQ(BankImportBeschreibung("Zahlung MUSTER GmbH", "Muster GmbH"), "Zahlung MUSTER GmbH");
  EXPECT_EQ(BankImportBeschreibung("", "Muster"), " · Muster");
  std::string gegen(100, 'g');
  std::string b = BankImportBeschreibung(std::string(300, 't'), gegen);
  // The name is cut to 69 letters and "…", which with " · " makes 73 characters. That leaves 127
  // for the text, 126 letters and "…", so the whole is exactly 200.
  EXPECT_EQ(b, std::string(126, 't') + "…" + " · " + std::string(69, 'g') + "…");
  EXPECT_EQ(BankImportBuchungstext("", "", linie(5, "Muster", "")), "Bankimport · Muster");
  EXPECT_EQ(BankImportBuchungstext("", "", linie(5, "", "")), "Bankimport");
  EXPECT_EQ(buildBulkDescription("Miete {date} {counterparty}", "x", linie(-5, "Vermieter", "")),
            "Miete 2026-03-05 Vermieter");
  // The way BulkBook goes: the filled template becomes the preferred text. It already names the
  // counterparty, so nothing is appended.
  EXPECT_EQ(BankImportBuchungstext(buildBulkDescription("Miete {date} {counterparty}", "", linie(-5, "Vermieter", "")), "",
                                   linie(-5, "Vermieter", "")),
            "Miete 2026-03-05 Vermieter");
  EXPECT_EQ(buildBulkDescription("{reference}", "", linie(5, "A", "")), "");

  // The name is itself the address, so the notes carry the address row and no name row. The
  // end-to-end id in small letters checks that the filler is recognised in any case.
  BankImportTransaction p = linie(5, "kunde@example.org", "PayPal 1AB23456CD789012E Zahlung");
  p.EndToEndID = "notprovided";
  p.MandateID = "M-1";
  EXPECT_EQ(BankImportNotizen(&p, " Vorab "),
            "Vorab\nPayPal-Adresse: kunde@example.org\nVerwendungszweck: PayPal 1AB23456CD789012E Zahlung\n"
            "Mandatsreferenz: M-1");
  EXPECT_EQ(BankImportNotizen(nullptr, " x "), " x ");
  EXPECT_EQ(BankImportNotizen(&p, "").find("Name Gegenseite"), std::string::npos);
}

// A ledger with one bank account tied to the chart account 1200; without that tie BulkBook would
// refuse every line for want of a ledger account.
struct Stapel {
  Stapel() {
    bank = l.konto("1200");
    erloes = l.konto("8400");
    konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                      "('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                      {bank})
                .lastInsertId;
  }
  // Saves lines through the repository as an import does and returns their ids. Without a purpose
  // each line gets its own, "Posten 0", "Posten 1" and so on, which keeps them distinct.
  std::vector<int64_t> zeilen(const std::vector<std::pair<std::string, double>>& z, const std::string& e2e = "",
                              const std::string& zweck = "") {
    std::vector<BankImportTx> tx;
    for (const auto& [datum, betrag] : z) {
      BankImportTx t;
      t.Date = datum;
      t.Amount = betrag;
      t.EndToEndID = e2e;
      t.Reference = zweck.empty() ? "Posten " + std::to_string(tx.size()) : zweck;
      t.DebtorName = "Kunde";
      tx.push_back(t);
    }
    auto r = BankImportRepository(l.db).SaveDetailed(konto, "camt053", "a.xml", tx, 0);
    std::vector<int64_t> ids;
    for (const auto& t : BankImportRepository(l.db).Transactions(r.ImportID)) ids.push_back(t.ID);
    // The tests address lines by position, such as ids[2] for the refused one, so they must not
    // depend on the order in which the repository lists them.
    std::sort(ids.begin(), ids.end());  // the order of the file
    return ids;
  }
  Ledger l;
  int64_t bank = 0, erloes = 0, konto = 0;
};

TEST(Stapelbuchung, AllesOderNichts) {
  Stapel s;
  // The third line lies in a year without fiscal year: the ledger refuses it.
  auto ids = s.zeilen({{"2026-01-01", 1}, {"2026-01-02", 2}, {"2030-01-03", 3}, {"2026-01-04", 4}, {"2026-01-05", 5}});
  ASSERT_EQ(ids.size(), 5u);
  BulkBookInput in;
  in.CreditAccountID = s.erloes;
  BankImportRepository repo(s.l.db);
  BookingRepository buch(s.l.db);
  int64_t vorher = s.l.count();
  auto r = BulkBook(repo, ids, buch, in);
  EXPECT_EQ(r.Booked, 0);
  EXPECT_EQ(r.Linked, 0);
  ASSERT_FALSE(r.Errors.empty());
  // Only the beginning of the message is checked, which must name the third line; what follows is
  // the ledger's own wording.
  EXPECT_EQ(r.Errors.back().rfind("Position #" + std::to_string(ids[2]) + ": ", 0), 0u) << r.Errors.back();
  // Lines one and two were written before the third failed, so an unchanged count shows that they
  // were rolled back.
  EXPECT_EQ(s.l.count(), vorher);
  EXPECT_EQ(s.l.db.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `status` = 'booked'").get<int64_t>(0), 0);

  // Without the refused line all are booked; a second run links nothing
  // and books nothing twice.
  std::vector<int64_t> ohne = {ids[0], ids[1], ids[3], ids[4]};
  r = BulkBook(repo, ohne, buch, in);
  EXPECT_EQ(r.Booked, 4);
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_EQ(s.l.count(), vorher + 4);
  r = BulkBook(repo, ohne, buch, in);
  EXPECT_EQ(r.Booked, 0);
  // The lines now carry their booking ids and are passed over at the first check, before any
  // look-up, hence skipped and not linked.
  EXPECT_EQ(r.Skipped, 4);
  EXPECT_TRUE(r.Errors.empty());
  // A money-out line without an account is skipped with the message.
  auto aus = s.zeilen({{"2026-02-01", -7}});
  r = BulkBook(repo, aus, buch, in);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0], "Position #" + std::to_string(aus[0]) + ": bitte gültige Soll- und Haben-Konten auswählen");
}

// The booking of a line booked before is found by day, amount and the
// line's id; the bank's "NOTPROVIDED" is no id and ties no two payments
// of the same day and amount, which then go by their purposes.
TEST(Stapelbuchung, GebuchteZeileDesselbenTagesUndBetrags) {
  Stapel s;
  BulkBookInput in;
  in.CreditAccountID = s.erloes;
  BankImportRepository repo(s.l.db);
  BookingRepository buch(s.l.db);
  const auto ohne = s.zeilen({{"2026-01-05", 5}}, "NOTPROVIDED", "Rechnung 1");
  const auto mit = s.zeilen({{"2026-01-06", 6}}, "E2E-77", "Rechnung 2");
  ASSERT_EQ(ohne.size() + mit.size(), 2u);
  ASSERT_EQ(BulkBook(repo, {ohne[0], mit[0]}, buch, in).Booked, 2);
  // The expected answers follow the last look-up, over lines already booked: the two bookings are
  // linked to their saved lines, which rules them out for the look-ups by key and by reference. An
  // amount of 6.5 misses the saved 6, as its range runs from 6.495 to 6.505.
  struct Fall {
    const char *name, *datum;
    double betrag;
    const char *e2e, *zweck;
    bool gefunden;
  } faelle[] = {
      {"NOTPROVIDED, anderer Zweck", "2026-01-05", 5, "NOTPROVIDED", "Rechnung 9", false},
      {"NOTPROVIDED, gleicher Zweck", "2026-01-05", 5, "notprovided", "Rechnung 1", true},
      {"gleiche Kennung", "2026-01-06", 6, "E2E-77", "anders", true},
      {"gleiche Kennung, anderer Tag", "2026-01-07", 6, "E2E-77", "Rechnung 2", false},
      {"gleiche Kennung, anderer Betrag", "2026-01-06", 6.5, "E2E-77", "Rechnung 2", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // A line of another statement, as the page reads it.
    BankImportTransaction t = linie(f.betrag, "Kunde", f.zweck);
    // Replaces the fixed day set by linie. The line is never saved and gets no run, so nothing is
    // left out as belonging to the same import.
    t.TransactionDate = f.datum;
    t.EndToEndID = f.e2e;
    auto q = s.l.db.conn();
    EXPECT_EQ(FindExistingBookedImportBooking(q, s.konto, t).has_value(), f.gefunden);
  }
}

}  // namespace
}  // namespace kh::finance
