/*
 * Posts the booking forms through a test browser and then compares the answer with what the
 * database holds. Form fields travel as key/value lists: grund supplies a complete booking, a case
 * adds or replaces fields, formular encodes them and a Browser of the fixture sends them. On the
 * entry form, 303 means the booking was written and 200 means the form came back with a message or
 * a question. Checks that depend on the database engine are templates over the fixture, so the
 * same body runs on the default one and on MariaDB. Every test builds its own fixture, so row
 * counts do not carry over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "finance/bankimport/bankimport.h"
#include "korrektur/korrektur.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "web/buchhaltung/journal.h"

namespace kh::web::buchhaltungtest {
namespace {

using Felder = std::vector<std::pair<std::string, std::string>>;

// The smallest form that posts. The amount stays text as typed, so a case can send "119,00" as
// well as "abc". The default date lies in a year the fixture has a fiscal year for; 2030 is
// refused below for lack of one.
Felder grund(int64_t soll, int64_t haben, const std::string& betrag, const std::string& datum = "2026-03-10") {
  return {{"booking_date", datum},
          {"description", "Handbuchung"},
          {"debit_account_id", std::to_string(soll)},
          {"credit_account_id", std::to_string(haben)},
          {"amount", betrag}};
}

// The tax columns are optional so that SQL NULL stays distinct from a stored 0.
struct Zeile {
  std::string text, debit, credit;
  double amount = 0;
  std::optional<double> vat, rate;
};
// The rows of the last posting (main row first), with their account numbers.
template <class U>
std::vector<Zeile> letzteBuchung(U& u) {
  // The latest main row is the highest id without a parent; its children are found by that id.
  // Sorting by id puts the main row first because it is written before its VAT row: with main row
  // 7 and VAT row 8, rows[0] is 7 and rows[1] is 8.
  std::vector<Zeile> out;
  for (const auto& r : dbVon(u).query(
           "SELECT b.`description`, d.`account_number`, c.`account_number`, b.`amount`, b.`vat_amount`, b.`vat_rate` "
           "FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN `chart_of_accounts` c ON "
           "c.`id` = b.`credit_account_id` WHERE b.`id` = (SELECT MAX(`id`) FROM `bookings` WHERE `parent_booking_id` "
           "IS NULL) OR b.`parent_booking_id` = (SELECT MAX(`id`) FROM `bookings` WHERE `parent_booking_id` IS NULL) "
           "ORDER BY b.`id`"))
    out.push_back({r.template get<std::string>(0), r.template get<std::string>(1), r.template get<std::string>(2), r.template get<double>(3),
                   r.template opt<double>(4), r.template opt<double>(5)});
  return out;
}

// Checks how a gross amount is split over two rows. At 7 %, 100,00 / 1,07 is 93,457…, so the main
// row gets 93,46 and the VAT row the remaining 6,54. With amounts typed by hand, 100,00 + 19,00 is
// 2 cents short of 119,02; the tax stays at 19,00 and the main row takes 100,02, so that both rows
// still add up to the gross.
template <class U>
void umsatzsteuerFaelle(U& u) {
  // soll and haben are account numbers, turned into ids before posting. netto is expected on the
  // main row and ust on the VAT row. The VAT row replaces the expense or revenue account by a tax
  // account and keeps the bank side: 4930 in debit becomes 1576, 8400 in credit becomes 1776.
  struct Fall {
    const char* name;
    std::string soll, haben;
    Felder extra;
    const char* betrag;
    double netto, ust;
    std::string ustSoll, ustHaben;  // sides of the VAT row
  } faelle[] = {
      {"19 % automatisch", "4930", "1200", {{"enable_vat", "1"}, {"vat_rate", "19"}}, "119,00", 100, 19, "1576", "1200"},
      {"7 % automatisch", "4930", "1200", {{"enable_vat", "1"}, {"vat_rate", "7"}}, "100,00", 93.46, 6.54, "1571", "1200"},
      {"von Hand, 2 Cent Abweichung", "4930", "1200",
       {{"enable_vat", "1"}, {"vat_rate", "19"}, {"vat_manual_amounts", "1"}, {"net_amount", "100,00"}, {"vat_amount", "19,00"},
        {"vat_account_id", std::to_string(u.konto("1576"))}},
       "119,02", 100.02, 19, "1576", "1200"},
      {"Erlös im Haben", "1200", "8400", {{"enable_vat", "1"}, {"vat_rate", "19"}}, "119,00", 100, 19, "1200", "1776"},
  };
  for (const auto& f : faelle) {
    Felder felder = grund(u.konto(f.soll), u.konto(f.haben), f.betrag);
    felder.insert(felder.end(), f.extra.begin(), f.extra.end());
    auto a = u.chef.postForm("/finance/bookings/new", formular(felder));
    // This has to stop the case: after a refused posting, letzteBuchung would return the rows of
    // the case before it. The size check below likewise guards the access to rows[1].
    ASSERT_EQ(a.status, 303) << f.name << a.body;
    const auto rows = letzteBuchung(u);
    ASSERT_EQ(rows.size(), 2u) << f.name;
    EXPECT_DOUBLE_EQ(rows[0].amount, f.netto) << f.name;
    EXPECT_DOUBLE_EQ(rows[1].amount, f.ust) << f.name;
    // The VAT row names the tax it books.
    EXPECT_EQ(rows[1].text, f.ustHaben == "1776" ? "Handbuchung (Umsatzsteuer)" : "Handbuchung (Vorsteuer)") << f.name;
    EXPECT_EQ(rows[1].debit, f.ustSoll) << f.name;
    EXPECT_EQ(rows[1].credit, f.ustHaben) << f.name;
    // The redirect leads to the main row. The VAT row has the higher id, so a plain MAX(id) would
    // name the wrong booking.
    EXPECT_EQ(a.location(), "/finance/bookings/" + dbVon(u).queryRow("SELECT MAX(`id`) FROM `bookings` WHERE `parent_booking_id` IS NULL").template get<std::string>(0));
  }
}

TEST(Handbuchung, UmsatzsteuerFaelle) {
  Buchhaltung u;
  umsatzsteuerFaelle(u);
}

TEST(Handbuchung, UmsatzsteuerFaelleMariaDB) {
  // The macro supplies srv, the server the fixture connects to, and therefore has to come before
  // it.
  KH_REQUIRE_MARIADB(srv);
  BuchhaltungMaria u(srv);
  umsatzsteuerFaelle(u);
}

// Each case spoils one aspect of a booking that would otherwise post. The allowed difference
// between gross and net plus tax lies between the 2 cents accepted above and the 5 cents refused
// here (100,00 + 19,00 against 119,05). Decimal places are checked before the sign: -0,004 is
// refused for its places, while -0,01 has two and reaches the check for a positive amount.
// 92233720368547758.08 is 2^63 cents, one more than a signed 64-bit integer holds.
TEST(Handbuchung, AblehnungenZeigenDasFormularWiederUndBuchenNichts) {
  Buchhaltung u;
  // extra overrides fields of grund or adds new ones; fehler is a part of the message the page
  // must contain.
  struct Fall {
    const char* name;
    Felder extra;
    const char* betrag;
    const char* fehler;
  } faelle[] = {
      {"Abweichung 5 Cent",
       {{"enable_vat", "1"}, {"vat_rate", "19"}, {"vat_manual_amounts", "1"}, {"net_amount", "100,00"}, {"vat_amount", "19,00"}},
       "119,05", "Brutto muss der Summe aus Netto und Umsatzsteuer entsprechen"},
      {"Satz 0, Netto = Brutto", {{"enable_vat", "1"}, {"vat_rate", "0"}, {"net_amount", "100,00"}, {"vat_amount", "0"}},
       "100,00", "die Umsatzsteuer muss größer 0 sein"},
      {"Satz 0, leere Felder", {{"enable_vat", "1"}, {"vat_rate", "0"}}, "100,00",
       "Brutto muss der Summe aus Netto und Umsatzsteuer entsprechen"},
      {"Betrag 0", {}, "0", "der Betrag muss größer als 0 sein"},
      // a place the posting does not keep is refused, not rounded to 0,00
      {"Betrag 0,001", {}, "0,001", "„Betrag brutto“: «0,001» hat zu viele Nachkommastellen (höchstens 2)."},
      {"Betrag -0,004", {}, "-0,004", "„Betrag brutto“: «-0,004» hat zu viele Nachkommastellen (höchstens 2)."},
      {"Betrag -0,01", {}, "-0,01", "„Betrag brutto“: der Betrag muss größer als 0 sein"},
      {"Netto 1,505", {{"enable_vat", "1"}, {"vat_rate", "19"}, {"net_amount", "1,505"}}, "10",
       "„Netto (€)“: «1,505» hat zu viele Nachkommastellen (höchstens 2)."},
      {"Betrag 1e20", {}, "100000000000000000000,00", "„Betrag brutto“: Der Betrag ist zu groß"},
      {"Betrag 2^63 Cent", {}, "92233720368547758.08", "„Betrag brutto“: Der Betrag ist zu groß"},
      {"Betrag abc", {}, "abc", "„Betrag brutto“: «abc» ist keine gültige Zahl"},
      {"31. Februar", {{"booking_date", "2026-02-31"}}, "10", "„Buchungsdatum“: «2026-02-31» ist kein gültiges Datum"},
      {"Monat 13", {{"booking_date", "2026-13-01"}}, "10", "„Buchungsdatum“: «2026-13-01» ist kein gültiges Datum"},
      {"Datum abc", {{"booking_date", "abc"}}, "10", "„Buchungsdatum“: «abc» ist kein gültiges Datum"},
      {"Datum mit Zeit", {{"booking_date", "2026-12-11T00:00"}}, "10", "„Buchungsdatum“: «2026-12-11T00:00» ist kein gültiges Datum"},
      {"Valuta 31. April", {{"value_date", "2026-04-31"}}, "10", "„Valutadatum“: «2026-04-31» ist kein gültiges Datum"},
      {"kein Geschäftsjahr", {{"booking_date", "2030-01-01"}}, "10", "für dieses Datum existiert kein Geschäftsjahr"},
      {"SEPA ohne Empfänger", {{"create_sepa_transfer", "1"}}, "10",
       "Für eine SEPA-Überweisung werden Kontoempfänger, IBAN und ein Absender-Bankkonto benötigt."},
  };
  for (const auto& f : faelle) {
    Felder felder = grund(u.aufwand, u.bank, f.betrag);
    // A key that grund already set is replaced, not appended. Otherwise the form would carry two
    // values for booking_date, and the valid one could hide the bad one under test.
    for (const auto& [k, v] : f.extra) {
      bool ersetzt = false;
      for (auto& [k2, v2] : felder)
        if (k2 == k) v2 = v, ersetzt = true;
      if (!ersetzt) felder.emplace_back(k, v);
    }
    // Counted anew for each case, so that one case which wrongly posts does not make the following
    // ones fail too.
    const int64_t vorher = u.anzahl("bookings");
    auto a = u.chef.postForm("/finance/bookings/new", formular(felder));
    // A refusal is the form page itself, not a redirect; that is how the typed values can be shown
    // again.
    EXPECT_EQ(a.status, 200) << f.name;
    EXPECT_TRUE(enthaelt(a.body, f.fehler)) << f.name;
    // The typed values stay in the form.
    EXPECT_TRUE(enthaelt(a.body, "value=\"Handbuchung\"")) << f.name;
    EXPECT_EQ(u.anzahl("bookings"), vorher) << f.name;
  }
}

// Revenue in debit and expense in credit is unusual but allowed, as in a correction, so the page
// asks instead of refusing.
TEST(Handbuchung, RichtungsfrageUndBestaetigung) {
  Buchhaltung u;
  // The sides are swapped on purpose: 8400 stands in debit and 4930 in credit.
  auto felder = grund(u.erloes, u.aufwand, "50");
  auto a = u.chef.postForm("/finance/bookings/new", formular(felder));
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "Ist die Buchungsrichtung so gewollt?"));
  EXPECT_TRUE(enthaelt(a.body, "Im Soll steht ein Ertragskonto (8400 Erlöse 19 % USt) und im Haben ein Aufwandskonto (4930 Bürobedarf)."))
      << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Soll und Haben tauschen"));
  // While the question is open nothing is written; the answer comes with a second, complete post.
  EXPECT_EQ(u.anzahl("bookings"), 0);
  // The confirmation is one more form field. The same values are sent again with it, so the second
  // post differs from the first in nothing else.
  felder.emplace_back("confirm_direction", "1");
  a = u.chef.postForm("/finance/bookings/new", formular(felder));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(u.anzahl("bookings"), 1);
}

// A booking with VAT into a month whose VAT return is filed is asked for
// once, naming the month; one without VAT or into an open month is not.
TEST(Handbuchung, GemeldeterZeitraumWirdBestaetigt) {
  Buchhaltung u;
  // A submitted monthly return for March 2026, stored directly for business u.a. The default date
  // of grund, 10 March, falls into it.
  u.umg().db.exec("INSERT INTO `vat_returns` (`betrieb_id`, `return_type`, `period_year`, `period_month`, "
                  "`taxation_type`, `status`) VALUES (?, 'monthly', 2026, 3, 'soll', 'submitted')",
                  {u.a});
  auto felder = grund(u.aufwand, u.bank, "119,00");
  // The booking names the business the return belongs to, and it carries VAT; both are needed for
  // the question to apply to it.
  felder.insert(felder.end(), {{"enable_vat", "1"}, {"vat_rate", "19"}, {"booking_betrieb_id", std::to_string(u.a)}});
  auto a = u.chef.postForm("/finance/bookings/new", formular(felder));
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "id=\"buchung-gemeldet\"")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Für 03/2026 ist die Umsatzsteuer-Voranmeldung bereits abgeschlossen bzw. übermittelt"));
  EXPECT_EQ(u.anzahl("bookings"), 0);
  // confirm_filed_period answers this question only; the question about the direction has its own
  // field.
  felder.emplace_back("confirm_filed_period", "1");
  EXPECT_EQ(u.chef.postForm("/finance/bookings/new", formular(felder)).status, 303);
  EXPECT_EQ(u.anzahl("bookings"), 2);  // the booking and its VAT row

  // The counter-check: the same month without VAT posts at once, without a confirmation.
  auto ohne = grund(u.aufwand, u.bank, "10,00");
  ohne.emplace_back("booking_betrieb_id", std::to_string(u.a));
  EXPECT_EQ(u.chef.postForm("/finance/bookings/new", formular(ohne)).status, 303);
  // VAT again, but dated April, for which no return is stored.
  auto april = grund(u.aufwand, u.bank, "119,00", "2026-04-02");
  april.insert(april.end(), {{"enable_vat", "1"}, {"vat_rate", "19"}, {"booking_betrieb_id", std::to_string(u.a)}});
  EXPECT_EQ(u.chef.postForm("/finance/bookings/new", formular(april)).status, 303);
}

// Puts one bank account with one unbooked statement line on top of either fixture. The using lines
// are needed because the base depends on a template parameter: without them the plain names bank
// and aufwand would not be found in it.
template <class Basis>
struct MitKontoauszug : Basis {
  using Basis::bank;
  using Basis::aufwand;
  // Ids of the bank account and of its statement line, both filled by the constructor.
  int64_t bankkonto = 0, zeile = 0;
  template <class... Args>
  explicit MitKontoauszug(Args&&... args) : Basis(std::forward<Args>(args)...) {
    // The base is already built here, so bank holds the id of the ledger account. Linking the bank
    // account to it makes the line and the booking from felder() concern the same account.
    bankkonto = dbVon(*this).exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                        "('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                        {bank})
                    .lastInsertId;
    // An outgoing payment is negative in the statement. The booking for it uses the positive
    // amount with the bank in credit: -59,50 here, "59,50" in felder().
    finance::BankImportTx t;
    t.Date = "2026-03-10";
    t.Amount = -59.5;
    t.Reference = "Papier und Toner";
    // Saved through the import repository, so the line has the state a real import gives it.
    finance::BankImportRepository(dbVon(*this)).SaveDetailed(bankkonto, "camt053", "a.xml", {t}, 0);
    // Exactly one line has been imported into a fresh database, so the highest id is this one.
    zeile = dbVon(*this).queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").template get<int64_t>(0);
  }
  // A booking that fits the line. bank_tx_id is what ties the two together; without it the same
  // values would be an independent hand booking.
  Felder felder() const {
    auto f = grund(aufwand, bank, "59,50");
    f.emplace_back("bank_tx_id", std::to_string(zeile));
    return f;
  }
};

TEST(Handbuchung, KontoauszugszeileWirdEinmalGebucht) {
  MitKontoauszug<Buchhaltung> u;
  auto a = u.chef.postForm("/finance/bookings/new", formular(u.felder()));
  ASSERT_EQ(a.status, 303) << a.body;
  // The link is checked from the line's side: its status and the id of the booking it was booked
  // with, which must be the one the redirect names.
  const auto zeile = dbVon(u).queryRow("SELECT `status`, `booking_id` FROM `bank_import_transactions` WHERE `id` = ?", {u.zeile});
  EXPECT_EQ(zeile.get<std::string>(0), "booked");
  EXPECT_EQ(a.location(), "/finance/bookings/" + zeile.get<std::string>(1));
  // The second posting for the same line is refused before anything is written.
  a = u.chef.postForm("/finance/bookings/new", formular(u.felder()));
  // The identical form is refused now because the line already has a booking, not because of any
  // value in it.
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "bereits gebucht")) << a.body;
  EXPECT_EQ(u.anzahl("bookings"), 1);
}

// A hand booking with a planned transfer: posting, line and transfer
// together; an IBAN that fails its check refuses the whole booking.
TEST(Handbuchung, UeberweisungMitDerBuchungOderGarNicht) {
  MitKontoauszug<Buchhaltung> u;
  // The IBAN is added last, because the second attempt swaps it through f.back(). A field appended
  // after it would be changed instead.
  auto f = u.felder();
  f.emplace_back("create_sepa_transfer", "1");
  f.emplace_back("transfer_account_holder", "Papier AG");
  // Differs from a valid IBAN in the last digit alone (01 for 00), so country and length fit and
  // the check digits have to catch it.
  f.emplace_back("transfer_iban", "DE89 3704 0044 0532 0130 01");
  auto falsch = u.chef.postForm("/finance/bookings/new", formular(f));
  EXPECT_EQ(falsch.status, 200);
  EXPECT_TRUE(enthaelt(falsch.body, "ist ungültig (Prüfziffer)")) << falsch.body;
  // The three tables the posting touches are unchanged. The line must also stay without a booking,
  // or the corrected form could not book it.
  EXPECT_EQ(u.anzahl("bookings"), 0);
  EXPECT_EQ(u.anzahl("booking_transfers"), 0);
  EXPECT_TRUE(dbVon(u).queryRow("SELECT `booking_id` FROM `bank_import_transactions` WHERE `id` = ?", {u.zeile}).at(0).isNull());

  f.back().second = "DE89 3704 0044 0532 0130 00";
  auto gut = u.chef.postForm("/finance/bookings/new", formular(f));
  ASSERT_EQ(gut.status, 303) << gut.body;
  // The join has no condition between transfer and line; it merely puts both on one row. That they
  // belong to the same booking is what the comparison of the two ids proves.
  auto t = dbVon(u).queryRow("SELECT t.`booking_id`, t.`status`, t.`iban`, x.`booking_id` FROM `booking_transfers` t JOIN "
                             "`bank_import_transactions` x ON x.`id` = ?",
                             {u.zeile});
  EXPECT_EQ(t.get<int64_t>(0), t.get<int64_t>(3));
  // Typed with blanks, stored without them.
  EXPECT_EQ(t.get<std::string>(2), "DE89370400440532013000");
}

// Eight users post the same statement line at once. A check before writing is not enough here,
// since several requests can pass it together; the posting itself has to let one through and turn
// the others away.
template <class U>
void gleichzeitigeBuchungen(U& u) {
  std::vector<Browser> browser;
  // All browsers exist before the first thread starts, because the threads hold references into
  // the vector and a later push_back could move its elements. Each has its own copy of the login
  // cookies, so the threads share no browser state.
  for (int i = 0; i < 8; ++i) {
    browser.push_back(Browser(u));
    browser.back().cookies = u.chef.cookies;
  }
  // Raised from several threads. They only count; the assertions run after the join, in the main
  // thread.
  std::atomic<int> gebucht{0};
  std::vector<std::thread> t;
  for (auto& b : browser)
    t.emplace_back([&] {
      if (b.postForm("/finance/bookings/new", formular(u.felder())).status == 303) ++gebucht;
    });
  // The threads refer to u and to the browsers, so they must end before the counts are read and
  // before this function returns.
  for (auto& x : t) x.join();
  // The answers and the tables must agree: one accepted request, one booking and one line linked
  // to it. Two bookings with one link would mean a duplicate posting.
  EXPECT_EQ(gebucht.load(), 1);
  EXPECT_EQ(u.anzahl("bookings"), 1);
  EXPECT_EQ(dbVon(u).queryRow("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `booking_id` IS NOT NULL").template get<int64_t>(0), 1);
}

TEST(Handbuchung, GleichzeitigeBuchungenEinerZeileErgebenEineBuchung) {
  MitKontoauszug<Buchhaltung> u;
  gleichzeitigeBuchungen(u);
}

// The same race on a database server, where locking and transaction isolation differ from the
// default fixture.
TEST(Handbuchung, GleichzeitigeBuchungenEinerZeileMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MitKontoauszug<BuchhaltungMaria> u(srv);
  gleichzeitigeBuchungen(u);
}

// Follows one booking with VAT through its life: posted, viewed, reversed, offered for re-entry
// and refused a second reversal.
TEST(Buchungsansicht, StornoUndNeuerfassung) {
  Buchhaltung u;
  auto a = u.chef.postForm("/finance/bookings/new",
                           formular([&] {
                             auto f = grund(u.aufwand, u.bank, "119,00");
                             f.emplace_back("enable_vat", "1");
                             f.emplace_back("vat_rate", "19");
                             f.emplace_back("notes", "Lieferung 4711");
                             return f;
                           }()));
  ASSERT_EQ(a.status, 303);
  const std::string seite = a.location();
  // The id is what follows the last slash of the redirect, for example 12 in /finance/bookings/12.
  // This works because the redirect of a new booking has no query part.
  const int64_t id = std::stoll(seite.substr(seite.rfind('/') + 1));
  // back is the encoded form of /finance?page=2; the page must offer it as its return link, which
  // is checked further down.
  auto v = u.chef.get(seite + "?back=%2Ffinance%3Fpage%3D2");
  ASSERT_EQ(v.status, 200) << v.body;
  EXPECT_TRUE(enthaelt(v.body, "Netto 100,00 € · USt 19,00 € (19 %)")) << v.body;
  // The tax row of an expense is its input VAT, that of a sale its output VAT.
  EXPECT_TRUE(enthaelt(v.body, "Vorsteuer-Buchung")) << v.body;
  EXPECT_FALSE(enthaelt(v.body, "Umsatzsteuer-Buchung"));
  {
    // A sale for comparison: bank in debit, revenue in credit. Its page is kept in t, so that v
    // still holds the expense for the checks after this block.
    auto f = grund(u.bank, u.erloes, "119,00");
    f.emplace_back("enable_vat", "1");
    f.emplace_back("vat_rate", "19");
    f.emplace_back("vat_booking_mode", "output");
    const auto verkauf = u.chef.postForm("/finance/bookings/new", formular(f));
    ASSERT_EQ(verkauf.status, 303);
    const std::string t = u.chef.get(verkauf.location()).body;
    EXPECT_TRUE(enthaelt(t, "Umsatzsteuer-Buchung"));
    EXPECT_FALSE(enthaelt(t, "Vorsteuer-Buchung"));
  }
  EXPECT_TRUE(enthaelt(v.body, "href=\"/finance?page=2\""));
  EXPECT_TRUE(enthaelt(v.body, "Jetzt stornieren"));
  // The VAT child row may not be reversed on its own.
  const int64_t kind = dbVon(u).queryRow("SELECT `id` FROM `bookings` WHERE `parent_booking_id` = ?", {id}).template get<int64_t>(0);
  // The child has a page of its own, but it points to the main booking. Reversing one row alone
  // would leave net and tax out of step.
  v = u.chef.get("/finance/bookings/" + std::to_string(kind));
  EXPECT_TRUE(enthaelt(v.body, "Bitte die Hauptbuchung stornieren, nicht die zugehörige Unterbuchung."));
  EXPECT_FALSE(enthaelt(v.body, "Jetzt stornieren"));

  // To a browser, two leading slashes name another host. The answer has to lead to the re-entry
  // form of this booking whatever back says.
  a = u.chef.postForm("/finance/bookings/" + std::to_string(id) + "/cancel",
                      formular({{"back", "//boese.example"}, {"cancel_reason", "Falsches Konto"}, {"and_recreate", "1"}}));
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/finance/bookings/new?recreate=" + std::to_string(id));
  EXPECT_TRUE(enthaelt(flash(u.chef), "vorbelegt – bitte korrigieren und neu buchen."));
  // Both rows are reversed, main and VAT. The reversal carries the date of the original booking,
  // not today's.
  EXPECT_EQ(dbVon(u).queryRow("SELECT COUNT(*) FROM `bookings` WHERE `is_storno` = 1 AND `booking_date` = '2026-03-10'").template get<int64_t>(0), 2);
  auto f = u.chef.get(a.location());
  // The old note is kept, and the sentence about the reversed booking follows on a new line.
  EXPECT_TRUE(enthaelt(f.body, "Lieferung 4711\nKorrekturbuchung zur stornierten Buchung ")) << f.body;
  EXPECT_TRUE(enthaelt(f.body, " vom 10.03.2026."));
  // The form takes the gross amount. The main row holds the net 100,00, so filling the form from
  // it would lose the tax.
  EXPECT_TRUE(enthaelt(f.body, "value=\"119,00\""));
  // Unlike the reversal, the re-entry is proposed with today's date.
  EXPECT_TRUE(enthaelt(f.body, "value=\"" + todayISO() + "\""));

  // A second storno is refused and writes nothing.
  const int64_t vorher = u.anzahl("bookings");
  // The reversed booking says so once, not twice in other words.
  const auto ansicht = u.chef.get("/finance/bookings/" + std::to_string(id));
  EXPECT_TRUE(enthaelt(ansicht.body, "Zu dieser Buchung existiert eine Stornobuchung."));
  EXPECT_FALSE(enthaelt(ansicht.body, "existiert bereits eine Stornobuchung"));
  a = u.chef.postForm("/finance/bookings/" + std::to_string(id) + "/cancel", formular({{"back", "/finance"}}));
  EXPECT_EQ(a.status, 303);
  // The refusal returns to the booking and passes the given back target on, encoded.
  EXPECT_EQ(a.location(), "/finance/bookings/" + std::to_string(id) + "?back=%2Ffinance");
  EXPECT_TRUE(enthaelt(flash(u.chef), "Zu dieser Buchung existiert bereits eine Stornobuchung."));
  EXPECT_EQ(u.anzahl("bookings"), vorher);
  // The recreate form of a booking that is not reversed opens empty.
  f = u.chef.get("/finance/bookings/new?recreate=" + std::to_string(kind + 1000));
  EXPECT_FALSE(enthaelt(f.body, "Korrekturbuchung"));
}

// Corrects a booking in place, without a reversal. The bank side is fixed: the form offers the
// debit account but no field for the credit account.
TEST(Buchungsansicht, DirekteKorrektur) {
  Buchhaltung u;
  const int64_t id = u.buchung(u.a, u.aufwand, u.bank, 40);
  const std::string pfad = "/finance/bookings/" + std::to_string(id);
  auto v = u.chef.get(pfad);
  EXPECT_TRUE(enthaelt(v.body, "name=\"soll_konto_id\""));
  EXPECT_FALSE(enthaelt(v.body, "name=\"haben_konto_id\""));

  // "kurz" has four characters, one fewer than required. The second case sends the text the
  // booking already has. The third sends the credit account, a field the page does not offer, so
  // the refusal has to come from the handler.
  struct Fall {
    Felder felder;
    const char* flash;
  } faelle[] = {
      {{{"grund", "kurz"}, {"text", "Bürobedarf"}}, "Bitte die Korrektur begründen (mindestens 5 Zeichen)"},
      {{{"grund", "Nichts geändert"}, {"text", "Bürobedarf"}}, "Korrektur nicht gespeichert: Es wurde nichts geändert."},
      {{{"grund", "Falsches Konto"}, {"haben_konto_id", std::to_string(u.kasse)}}, "Korrektur nicht gespeichert: "},
  };
  for (const auto& f : faelle) {
    auto a = u.chef.postForm(pfad + "/korrigieren", formular(f.felder));
    EXPECT_EQ(a.status, 303);
    // Both outcomes answer 303; the anchor tells them apart. #korrektur returns to the form after
    // a refusal, #korrekturen leads to the log after a success.
    EXPECT_EQ(a.location(), pfad + "?back=%2Ffinance#korrektur");
    EXPECT_TRUE(enthaelt(flash(u.chef), f.flash)) << f.flash;
  }
  EXPECT_EQ(u.anzahl("booking_corrections"), 0);

  // The 0 for the credit account means "leave it": the same field with a real account id was
  // refused above.
  auto a = u.chef.postForm(pfad + "/korrigieren", formular({{"grund", "Richtig ist Porto"},
                                                           {"soll_konto_id", std::to_string(u.porto)},
                                                           {"haben_konto_id", "0"}}));
  EXPECT_EQ(a.location(), pfad + "?back=%2Ffinance#korrekturen");
  EXPECT_TRUE(enthaelt(flash(u.chef), "Buchung korrigiert."));
  // The booking row itself is changed; the old account survives in the correction log, which the
  // page shows struck through.
  EXPECT_EQ(dbVon(u).queryRow("SELECT `debit_account_id` FROM `bookings` WHERE `id` = ?", {id}).template get<int64_t>(0), u.porto);
  v = u.chef.get(pfad);
  EXPECT_TRUE(enthaelt(v.body, "Soll-Konto")) << v.body;
  EXPECT_TRUE(enthaelt(v.body, "<s>4930 Bürobedarf</s> → 4910 Porto"));
  EXPECT_TRUE(enthaelt(v.body, ">unverändert</span>"));
  EXPECT_TRUE(enthaelt(v.body, "Korrigiert"));
  // The log entries are chained, and the check has to accept the chain after this entry.
  EXPECT_TRUE(korrektur::KettePruefen(u.db).OK);
  EXPECT_TRUE(enthaelt(u.chef.get("/finance?date_from=2026-01-01&date_to=2026-12-31").body,
                       "Korrigiert – siehe Korrekturprotokoll der Buchung"));
}

// Every route of the area: the permission, the CSRF token of each POST and
// the business of the booking (by path or form field) refuse with nothing
// changed.
TEST(Buchhaltungsrouten, RechteTokenUndFremdeBetriebe) {
  Buchhaltung u;
  // One booking in each business. The restricted user u.eigen may open the first and is refused
  // the second.
  const int64_t eigen = u.buchung(u.a, u.aufwand, u.bank, 10);
  const int64_t fremd = u.buchung(u.b, u.aufwand, u.bank, 20);
  const auto fremdPfad = "/finance/bookings/" + std::to_string(fremd);
  // A browser without cookies is not logged in: it is redirected, whereas a user lacking a
  // permission gets 403.
  Browser gast(u);
  EXPECT_EQ(gast.get("/finance").status, 303);

  const int64_t vorher = u.anzahl("bookings");
  struct Post {
    std::string pfad;
    Felder felder;
  } posts[] = {
      {"/finance/bookings/new", grund(u.aufwand, u.bank, "5")},
      {"/finance/bookings/" + std::to_string(eigen) + "/cancel", {}},
      {"/finance/bookings/" + std::to_string(eigen) + "/korrigieren", {{"grund", "Texte ändern"}, {"text", "Neu"}}},
  };
  for (const auto& p : posts) {
    // The reader lacks "finance".
    EXPECT_EQ(u.leser.postForm(p.pfad, formular(p.felder)).status, 403) << p.pfad;
    // Without a token.
    EXPECT_EQ(u.chef.post(p.pfad, formular(p.felder)).status, 403) << p.pfad;
  }
  for (const char* g : {"/finance/bookings/new", "/finance/bookings/paper-receipt-preview", "/finance/cashbook-entry"})
    EXPECT_EQ(u.leser.get(g).status, 403) << g;
  // Viewing and exporting the journal need less than booking does; the reader may do both.
  for (const char* g : {"/finance", "/finance/journal/export"}) EXPECT_EQ(u.leser.get(g).status, 200) << g;

  // The restricted user: the other business's booking by path, and a
  // business of the form.
  EXPECT_EQ(u.eigen.get(fremdPfad).status, 403);
  EXPECT_EQ(u.eigen.postForm(fremdPfad + "/cancel", "").status, 403);
  EXPECT_EQ(u.eigen.postForm(fremdPfad + "/korrigieren", formular({{"grund", "Texte ändern"}, {"text", "X"}})).status, 403);
  auto f = grund(u.aufwand, u.bank, "5");
  // Here the foreign business is named by the form instead of by the path, so it takes a check of
  // the submitted field.
  f.emplace_back("booking_betrieb_id", std::to_string(u.b));
  EXPECT_EQ(u.eigen.postForm("/finance/bookings/new", formular(f)).status, 403);
  EXPECT_EQ(u.anzahl("bookings"), vorher);
  EXPECT_EQ(u.anzahl("booking_corrections"), 0);
  // The counter-check: the restricted user reaches the booking of the permitted business, so the
  // refusals above are not blanket ones.
  EXPECT_EQ(u.eigen.get("/finance/bookings/" + std::to_string(eigen)).status, 200);
  EXPECT_EQ(u.chef.get("/finance/bookings/999999").status, 404);
  EXPECT_EQ(u.chef.get("/finance/bookings/abc").status, 404);

  // The paper preview answers in JSON with 1 to 20 numbers.
  auto j = u.chef.get("/finance/bookings/paper-receipt-preview?count=50&debit_account_id=" + std::to_string(u.aufwand) +
                      "&credit_account_id=" + std::to_string(u.bank));
  EXPECT_EQ(j.status, 200);
  EXPECT_TRUE(enthaelt(j.body, "\"ok\":true")) << j.body;
  // Counts the places where a quoted text is followed by a comma. Fifty numbers were asked for and
  // 20 come back; the last has no comma after it, which leaves 19.
  size_t n = 0;
  for (auto p = j.body.find("\","); p != std::string::npos; p = j.body.find("\",", p + 1)) ++n;
  EXPECT_EQ(n, 19u) << j.body;
}

}  // namespace
}  // namespace kh::web::buchhaltungtest

namespace kh::web::buchhaltungtest {
namespace {

// Eight corrections of one booking at once: each accepted one is in the
// log once, in order, and the chain checks out.
template <class U>
void gleichzeitigeKorrekturen(U& u) {
  const int64_t id = u.buchung(u.a, u.aufwand, u.bank, 40);
  std::vector<Browser> browser;
  for (int i = 0; i < 8; ++i) {
    browser.push_back(Browser(u));
    browser.back().cookies = u.chef.cookies;
  }
  std::atomic<int> angenommen{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      // Reason and text differ per thread. With equal texts, a later request could be refused
      // because nothing changes.
      auto a = browser[size_t(i)].postForm("/finance/bookings/" + std::to_string(id) + "/korrigieren",
                                           formular({{"grund", "Text berichtigt " + std::to_string(i)},
                                                     {"text", "Bürobedarf Lieferung " + std::to_string(i)}}));
      // A refused correction also answers 303, so the anchor decides.
      if (a.status == 303 && a.location().ends_with("#korrekturen")) ++angenommen;
    });
  for (auto& x : t) x.join();
  // How many get through depends on timing; that at least one does is certain.
  EXPECT_GE(angenommen.load(), 1);
  // Counts operations, not rows, by their distinct vorgang.
  EXPECT_EQ(dbVon(u).queryRow("SELECT COUNT(DISTINCT `vorgang`) FROM `booking_corrections`").template get<int64_t>(0),
            angenommen.load());
  // Two entries linked to the same predecessor would break the chain; simultaneous requests are
  // what could cause that.
  const auto kette = korrektur::KettePruefen(dbVon(u));
  EXPECT_TRUE(kette.OK) << kette.Meldung;
}

TEST(Buchungsansicht, GleichzeitigeKorrekturenSQLite) {
  Buchhaltung u;
  gleichzeitigeKorrekturen(u);
}

TEST(Buchungsansicht, GleichzeitigeKorrekturenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  BuchhaltungMaria u(srv);
  gleichzeitigeKorrekturen(u);
}

}  // namespace
}  // namespace kh::web::buchhaltungtest
