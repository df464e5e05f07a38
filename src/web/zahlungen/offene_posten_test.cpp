// The open-items pages through the real server: the lists of the allowed
// businesses with their filters and totals in SQL, the PDF read back by
// qpdf and pdftotext, and the settlement of a liability, once however many
// requests arrive together.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "finance/ausgang_offen.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

// Adds the fiscal year 2026, which the bookings refer to, and a helper for liabilities to the
// shared payments fixture.
struct Posten : Zahlungen {
  int64_t jahr = 0;
  Posten() { jahr = zahl("SELECT `id` FROM `fiscal_years` WHERE `name` = '2026'"); }
  // A booked supplier invoice with its liability booking (expense to 1600).
  int64_t verbindlichkeit(const std::string& nummer, const std::string& lieferant, double betrag, int64_t betriebID,
                          const std::string& datum = "2026-03-02") {
    // The invoice starts as booked with nothing paid, so its whole amount is open.
    const int64_t inv = db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                                "`invoice_date`, `total_gross`, `paid_amount`, `status`, `source_format`) VALUES (?, ?, ?, "
                                "?, ?, 0, 'booked', 'manual')",
                                {betriebID, lieferant, nummer, datum, betrag})
                            .lastInsertId;
    // Runs with each call and leaves the same state however often it is repeated.
    db.exec("UPDATE `chart_of_accounts` SET `account_type` = 'liability' WHERE `account_number` = '1600'");
    // The booking number is "ER-" plus the invoice number, which is why the tests look for
    // "ER-E-1" after creating "E-1". Source type and source id tie the booking to the invoice
    // inserted above.
    const int64_t id =
        db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`, `source_type`, `source_id`) VALUES (?, "
                "?, ?, ?, ?, ?, ?, ?, 'incoming_invoice', ?)",
                {"ER-" + nummer, datum, "Rechnung " + lieferant, konto("3400"), konto("1600"), betrag, betriebID, jahr,
                 inv})
            .lastInsertId;
    // Written beside the posting interface: the invoice's kept open amount
    // follows as the interface has it follow.
    db.transaction([&](db::Tx& tx) { finance::BuchungOffenVormerken(tx, id); });
    // This is the id of the booking, not of the invoice: the settlement form expects it as
    // booking_id.
    return id;
  }
};

// The fixture holds two liabilities in business a and one in the other business, plus a receivable
// in each. The user chef sees both businesses, eng only the first.
TEST(OffenePosten, ListenDerErlaubtenBetriebeMitFilternUndSumme) {
  Posten z;
  z.verbindlichkeit("E-1", "Holzhandel Nord", 1234.5, z.a);
  z.verbindlichkeit("E-2", "Lack <b>&</b> Co", 99.99, z.a, "2026-02-10");
  z.verbindlichkeit("E-3", "Fremdlieferant", 700, z.fremd);
  z.beleg("invoice", "RE-OP1", true);
  z.beleg("invoice", "RE-OP2", true, z.fremd);

  // Each case names texts that must and must not appear, and the total. The totals follow from the
  // rows: 1234.50 + 99.99 + 700 = 2034.49 for chef, and without the 700 of the other business
  // 1334.49 for eng. With an unreadable minimum and a maximum of 100, only the maximum filters and
  // 99.99 remains. An empty total is not checked.
  struct Fall {
    Browser* wer;
    std::string query;
    std::vector<std::string> da, nicht;
    std::string summe;
  } faelle[] = {
      {&z.chef, "", {"ER-E-1", "ER-E-2", "ER-E-3"}, {}, "2.034,49 €"},
      {&z.eng, "", {"ER-E-1", "ER-E-2"}, {"ER-E-3"}, "1.334,49 €"},
      {&z.chef, "?tab=unbekannt&amount_min=1.234,50", {"ER-E-1"}, {"ER-E-2", "ER-E-3"}, "1.234,50 €"},
      {&z.chef, "?amount_min=keine+Zahl&amount_max=100", {"ER-E-2"}, {"ER-E-1"}, "99,99 €"},
      {&z.chef, "?date_from=2026-03-01&q=holz", {"ER-E-1"}, {"ER-E-2"}, "1.234,50 €"},
      {&z.eng, "?tab=receivables", {"RE-OP1"}, {"RE-OP2"}, ""},
      {&z.chef, "?tab=receivables&q=Andere", {"RE-OP2"}, {"RE-OP1"}, ""},
      // A page beyond the last shows the last.
      {&z.chef, "?page=5", {"ER-E-1", "ER-E-2", "ER-E-3"}, {}, "2.034,49 €"},
      {&z.chef, "?tab=receivables&page=5", {"RE-OP1", "RE-OP2"}, {}, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.query);
    Antwort a = f.wer->get("/finance/open-items" + f.query);
    ASSERT_EQ(a.status, 200) << a.body;
    for (const auto& t : f.da) EXPECT_TRUE(enthaelt(a.body, t)) << t;
    for (const auto& t : f.nicht) EXPECT_FALSE(enthaelt(a.body, t)) << t;
    // The element id is part of the searched text, so an equal amount in one of the rows can't
    // satisfy the check.
    if (!f.summe.empty()) EXPECT_TRUE(enthaelt(a.body, "id=\"op-summe\">" + f.summe)) << f.summe;
  }
  Antwort b = z.chef.get("/finance/open-items?amount_min=keine+Zahl");
  EXPECT_TRUE(enthaelt(b.body, "value=\"keine Zahl\"")) << "der Filter zeigt das Getippte wieder";
  // The vendor name contains markup; it has to arrive escaped in the page.
  EXPECT_TRUE(enthaelt(b.body, "Lack &lt;b&gt;&amp;&lt;/b&gt; Co")) << "als Text";
}

// The receivables' pages go on from the place of the row before (the
// paging links carry the first and last row of their page): every link
// forward, backward and two pages ahead shows what the page of that number
// shows by offset, across rows without due date (first in the order) and
// many of one due date.
struct PostenAufBeiden : Zahlungen {
  // Takes the database server from the parameterised base, so the same tests can run on both
  // databases.
  explicit PostenAufBeiden(const testutil::MariaDBServer* m) : Zahlungen(m) {}
};
class OffenePostenSeiten : public testbasis::AufBeidenDatenbanken<PostenAufBeiden> {};

// Compares three readings of the 430 receivables with one another: the order the database gives
// directly, the pages reached through the links, and the same pages requested by number alone.
TEST_P(OffenePostenSeiten, ForderungenGehenVonDerStelleWeiter) {
  PostenAufBeiden& z = stand();
  std::vector<std::string> erwartet;
  // 430 rows make four full pages and a fifth of 30 rows.
  for (int i = 0; i < 430; ++i) {
    char nr[32];
    std::snprintf(nr, sizeof nr, "RE-KS-%03d", i);
    // ids ascending with i; the first five without due date, then seven of each day
    const db::Value faellig = i < 5 ? db::Value(db::Null{}) : db::Value("2026-04-" + std::to_string(10 + (i - 5) / 7 % 20));
    // The day formula moves on after seven rows and starts again after 20 days, so 2026-04-10 gets
    // 26 rows and the other days 21, with ids that are not consecutive. Page 1 holds the 5 undated
    // rows and 95 dated ones, and the days up to 04-13 have 89; the page therefore ends within
    // 04-14, where a date alone would not name the place.
    z.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`is_locked`, `customer_id`, `total_gross`, `paid_amount`, `due_date`) VALUES (?, 'invoice', ?, "
              "'2026-03-01', 'open', 1, ?, 10, 0, ?)",
              {z.a, nr, z.kunde, faellig});
  }
  // Ascending order puts NULL first on both SQLite and MariaDB, so the five rows without due date
  // open the expected list.
  for (const auto& r : z.db.query("SELECT `document_number` FROM `documents` WHERE `document_number` LIKE 'RE-KS-%' "
                                  "ORDER BY `due_date`, `id`"))
    erwartet.push_back(r.get<std::string>(0));
  const auto zeilen = [](const std::string& body) {
    std::vector<std::string> out;
    const std::regex nr("RE-KS-[0-9]{3}");
    // A number may occur several times in a row of the table; repeats that directly follow one
    // another are counted once. The order of the page is kept, as it is what the test compares.
    for (auto it = std::sregex_iterator(body.begin(), body.end(), nr); it != std::sregex_iterator(); ++it)
      if (out.empty() || out.back() != it->str()) out.push_back(it->str());
    return out;
  };
  // The link of the page control to page n on the page shown.
  const auto link = [](const std::string& body, int n) {
    // The closing quote right after the number keeps page 1 from matching a link to page 10. The
    // search runs over escaped HTML, hence "&amp;", which is turned back into "&" before the
    // address is requested.
    const std::regex l("href=\"(/finance/open-items\\?tab=receivables[^\"]*&amp;page=" + std::to_string(n) + ")\"");
    std::smatch m;
    if (!std::regex_search(body, m, l)) return std::string();
    return std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
  };
  const auto seiteErwartet = [&](int n) {
    // The last page is shorter: page 5 runs from index 400 to min(430, 500) = 430.
    return std::vector<std::string>(erwartet.begin() + (n - 1) * 100,
                                    erwartet.begin() + std::min<size_t>(erwartet.size(), n * 100));
  };
  Antwort a = z.chef.get("/finance/open-items?tab=receivables");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(zeilen(a.body), seiteErwartet(1));
  // forward page by page, then back, then two pages ahead and back
  std::vector<std::pair<int, int>> schritte;
  // Each step has to start on the page where the one before ended, because the link is taken from
  // the page last shown. The sequence is 1 to 5, back to 1, then 1, 3, 5, 3, 1.
  for (int n = 2; n <= 5; ++n) schritte.push_back({n - 1, n});
  for (int n = 4; n >= 1; --n) schritte.push_back({n + 1, n});
  schritte.push_back({1, 3});
  schritte.push_back({3, 5});
  schritte.push_back({5, 3});
  schritte.push_back({3, 1});
  for (const auto& [von, nach] : schritte) {
    SCOPED_TRACE(std::to_string(von) + " -> " + std::to_string(nach));
    const std::string ziel = link(a.body, nach);
    ASSERT_FALSE(ziel.empty()) << a.body;
    // The link must name the page it stands on; otherwise the handler would read by offset and the
    // comparison below would pass without testing the places.
    EXPECT_NE(ziel.find("von=" + std::to_string(von) + "&erst="), std::string::npos) << ziel;
    a = z.chef.get(ziel);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(zeilen(a.body), seiteErwartet(nach));
    // The same page by number alone, without a place, has to show the same rows.
    EXPECT_EQ(zeilen(z.chef.get("/finance/open-items?tab=receivables&page=" + std::to_string(nach)).body),
              seiteErwartet(nach));
  }
  // A place that names no row of the list, or none at all, reads by offset.
  for (const std::string q : {"&von=1&letzt=kaputt&page=2", "&von=1&letzt=2026-99-99.5&page=2", "&von=x&page=2"})
    EXPECT_EQ(zeilen(z.chef.get("/finance/open-items?tab=receivables" + q).body), seiteErwartet(2)) << q;
  // A page beyond the last shows the last, and its links go on from there
  // (it showed an empty table under the last page's number).
  a = z.chef.get("/finance/open-items?tab=receivables&page=9");
  EXPECT_EQ(zeilen(a.body), seiteErwartet(5));
  // The links of the corrected page must start from 5, the page shown, and not from the 9 that was
  // asked for.
  const std::string zurueck = link(a.body, 4);
  EXPECT_NE(zurueck.find("von=5&erst="), std::string::npos) << zurueck;
  EXPECT_EQ(zeilen(z.chef.get(zurueck).body), seiteErwartet(4));
}

// Runs the suite once per value of the flag; datenbankName supplies the names of the two runs.
INSTANTIATE_TEST_SUITE_P(Beide, OffenePostenSeiten, ::testing::Bool(), testbasis::datenbankName);

// The mark the engine keeps beside each document (`offener_posten`) is the
// tab's rule for every kind of document and state, and a filter by text
// finds through the indexes of the open invoices what the LIKE over every
// document found: by part of a number (a trigram on SQLite, a short one, a
// LIKE wildcard), by a customer's company, first or last name, a billing
// address, a business, with a day and an amount bound beside it.
class OffenePostenFilter : public testbasis::AufBeidenDatenbanken<PostenAufBeiden> {};

// First compares the stored mark with the rule written out in SQL, also after updates, and then
// runs the text filters over the documents that are open at that point.
TEST_P(OffenePostenFilter, MarkeUndTextfilterWieDieRegel) {
  PostenAufBeiden& z = stand();
  // Creates a customer and returns its id. The three names can be NULL, so a case can match by
  // company, first name or last name separately.
  const auto kunde = [&](const std::string& nr, const db::Value& firma, const db::Value& vor, const db::Value& nach) {
    return z.db.exec("INSERT INTO `customers` (`customer_number`, `type`, `company_name`, `first_name`, `last_name`) "
                     "VALUES (?, 'company', ?, ?, ?)",
                     {nr, firma, vor, nach})
        .lastInsertId;
  };
  const db::Value leer = db::Null{};
  const int64_t eiche = kunde("KQ-1", "Zimmerei Eiche", leer, leer);
  const int64_t vogt = kunde("KQ-2", leer, "Ännchen", "Vogt");
  const int64_t dritter = kunde("KQ-3", "Dritte OHG", leer, leer);
  const int64_t lager = z.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `company`) VALUES "
                                  "(?, 'billing', 'Lagerhaus Süd')",
                                  {dritter})
                            .lastInsertId;
  // offen is the kept open amount and may be NULL, in which case the open amount follows from
  // total and payment. fremd puts the document into the other business, anschrift gives it the
  // billing address "Lagerhaus Süd".
  struct Beleg {
    const char *nr, *art, *status;
    int locked;
    int64_t kunde;
    double brutto, bezahlt;
    db::Value offen, faellig;
    bool fremd = false, anschrift = false;
  };
  // One document per state. Open are 101 (nothing paid), 103 (150 left), 104 (overpaid by 20) and
  // 107 (no due date, other business). Not open are 102 (paid), 105 (draft), 106 (credit note),
  // 108 (the kept 0 outweighs total less payment) and 109 (cancelled).
  const Beleg belege[] = {
      {"RE-Q-101", "invoice", "open", 1, eiche, 100, 0, leer, "2026-04-01"},
      {"RE-Q-102", "invoice", "paid", 1, eiche, 100, 100, 0.0, "2026-04-02"},
      {"RE-Q-103", "invoice", "partially_paid", 1, vogt, 200, 50, 150.0, "2026-05-01"},
      {"RE-Q-104", "invoice", "paid", 1, vogt, 100, 120, -20.0, "2026-03-01"},
      {"RE-Q-105", "invoice", "draft", 0, eiche, 100, 0, leer, "2026-04-01"},
      {"GS-Q-106", "credit_note", "open", 1, eiche, -50, 0, leer, "2026-04-01"},
      {"RE-Q-107", "invoice", "open", 1, dritter, 300, 0, leer, leer, true, true},
      {"RE-Q-108", "invoice", "open", 1, dritter, 100, 0, 0.0, "2026-04-03"},
      {"RE-Q-109", "invoice", "cancelled", 1, dritter, 100, 0, leer, "2026-04-04"},
  };
  for (const auto& b : belege)
    z.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`is_locked`, `customer_id`, `total_gross`, `paid_amount`, `open_amount`, `due_date`, "
              "`billing_address_id`) VALUES (?, ?, ?, '2026-03-01', ?, ?, ?, ?, ?, ?, ?, ?)",
              {b.fremd ? z.fremd : z.a, std::string(b.art), std::string(b.nr), std::string(b.status), b.locked, b.kunde,
               b.brutto, b.bezahlt, b.offen, b.faellig, b.anschrift ? db::Value(lager) : leer});
  // The mark and the rule name the same documents, before and after a
  // payment settles one and a kept figure turns a settled one open again.
  const auto markiert = [&](const std::string& wo) {
    // The condition is inserted into the query as SQL text, so the mark and the rule can be run
    // through the same statement and compared as sorted lists.
    std::vector<std::string> out;
    for (const auto& r : z.db.query("SELECT d.`document_number` FROM `documents` d WHERE " + wo +
                                    " ORDER BY d.`document_number`"))
      out.push_back(r.get<std::string>(0));
    return out;
  };
  const std::string regel = "d.`document_type` = 'invoice' AND d.`is_locked` = 1 AND d.`status` <> 'draft' AND " +
                            finance::AusgangOffenBedingungSQL("d");
  const std::vector<std::string> offene = {"RE-Q-101", "RE-Q-103", "RE-Q-104", "RE-Q-107"};
  EXPECT_EQ(markiert(regel), offene);
  EXPECT_EQ(markiert("d.`offener_posten` = 1"), offene);
  // The test writes the amounts and the status but never the mark itself. 101 drops out with an
  // open amount of 0, and 108 comes in with 12.50.
  z.db.exec("UPDATE `documents` SET `open_amount` = 0, `status` = 'paid' WHERE `document_number` = 'RE-Q-101'");
  z.db.exec("UPDATE `documents` SET `open_amount` = 12.5 WHERE `document_number` = 'RE-Q-108'");
  EXPECT_EQ(markiert("d.`offener_posten` = 1"), markiert(regel));
  // The fixed list is needed besides the comparison with the rule: two results that were wrong in
  // the same way would still be equal.
  EXPECT_EQ(markiert("d.`offener_posten` = 1"),
            (std::vector<std::string>{"RE-Q-103", "RE-Q-104", "RE-Q-107", "RE-Q-108"}));

  // The four open documents add up to 300 - 20 + 12.50 + 150 = 442.50. A start date of 2026-04-01
  // removes 104, due in March, but keeps 107, which has no due date: 462.50. "Eiche" finds nothing
  // because that customer's documents are settled or a draft, and the "_" in "Q-1_7" stands for
  // one arbitrary character.
  struct Fall {
    std::string q, von;
    std::optional<double> hoechstens;
    std::vector<std::string> nummern;  // in the tab's order: due date (none first), then id
    double summe;
  } faelle[] = {
      {"", "", {}, {"RE-Q-107", "RE-Q-104", "RE-Q-108", "RE-Q-103"}, 442.5},
      {"Q-10", "", {}, {"RE-Q-107", "RE-Q-104", "RE-Q-108", "RE-Q-103"}, 442.5},
      {"q-103", "", {}, {"RE-Q-103"}, 150},
      {"Q", "", {}, {"RE-Q-107", "RE-Q-104", "RE-Q-108", "RE-Q-103"}, 442.5},
      {"Q-1_7", "", {}, {"RE-Q-107"}, 300},
      {"Eiche", "", {}, {}, 0},
      {"Ännchen", "", {}, {"RE-Q-104", "RE-Q-103"}, 130},
      {"Vog", "", {}, {"RE-Q-104", "RE-Q-103"}, 130},
      {"Dritte", "", {}, {"RE-Q-107", "RE-Q-108"}, 312.5},
      {"Lagerhaus", "", {}, {"RE-Q-107"}, 300},
      {"Andere", "", {}, {"RE-Q-107"}, 300},
      {"Q-10", "2026-04-01", {}, {"RE-Q-107", "RE-Q-108", "RE-Q-103"}, 462.5},
      {"Vogt", "", 0.0, {"RE-Q-104"}, -20},
      {"", "2026-04-01", {}, {"RE-Q-107", "RE-Q-108", "RE-Q-103"}, 462.5},
      {"Niemand", "", {}, {}, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.q + " " + f.von);
    finance::OffenePostenAbfrage a;
    a.Q = f.q;
    a.DateFrom = f.von;
    a.AmountMax = f.hoechstens;
    // No case has more than four rows, so two pages of two show them all, and longer results have
    // to be put together across the page boundary.
    a.Limit = 2;
    // Two pages of two rows: the count and the total cover both.
    std::vector<std::string> nummern;
    const auto s1 = finance::OffeneForderungenSeite(z.db, a);
    a.Offset = 2;
    const auto s2 = finance::OffeneForderungenSeite(z.db, a);
    for (const auto* s : {&s1, &s2})
      for (const auto& r : s->Rows) nummern.push_back(r.DocumentNumber);
    EXPECT_EQ(nummern, f.nummern);
    // Taken from the first page alone: count and total must cover the rows of the second as well.
    EXPECT_EQ(s1.Count, int64_t(f.nummern.size()));
    EXPECT_DOUBLE_EQ(s1.Total, f.summe);
  }
}

INSTANTIATE_TEST_SUITE_P(Beide, OffenePostenFilter, ::testing::Bool(), testbasis::datenbankName);

// One bank transaction of -150 and one SumUp sale of 20 that belongs to the other business, so
// both the source filter and the user's restriction can tell them apart.
TEST(OffenePosten, BankPostenNachQuelle) {
  Posten z;
  const int64_t lauf = z.db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`) VALUES "
                                 "(?, 'camt053', 'auszug.xml')",
                                 {z.hausbank})
                           .lastInsertId;
  z.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
            "`reference`, `status`) VALUES (?, '2026-03-02', -150, 'Stadtwerke', 'Abschlag', 'new')",
            {lauf});
  const int64_t su = z.db.exec("INSERT INTO `sumup_imports` (`betrieb_id`, `source`) VALUES (?, 'csv')", {z.fremd})
                         .lastInsertId;
  z.db.exec("INSERT INTO `sumup_transactions` (`betrieb_id`, `import_id`, `transaction_code`, `tx_date`, "
            "`amount_gross`, `amount_net`, `product_summary`) VALUES (?, ?, 'SU-1', '2026-03-03 10:00:00', 20, 16.81, 'Kaffee')",
            {z.fremd, su});
  // An unknown source is ignored, and the minimum of 100 then keeps the -150 but not the 20, so
  // the amount filter goes by size without the sign. The user eng doesn't see the sale of the
  // other business, and page 4 falls back to the last page.
  struct Fall {
    Browser* wer;
    std::string query, da, nicht;
  } faelle[] = {
      {&z.chef, "?tab=bank_items", "Stadtwerke", ""},
      {&z.chef, "?tab=bank_items&source=sumup", "Kaffee", "Stadtwerke"},
      {&z.chef, "?tab=bank_items&source=unbekannt&amount_min=100", "Stadtwerke", "Kaffee"},
      {&z.eng, "?tab=bank_items", "Stadtwerke", "Kaffee"},
      {&z.chef, "?tab=bank_items&page=4", "Stadtwerke", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.query);
    Antwort a = f.wer->get("/finance/open-items" + f.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(enthaelt(a.body, f.da));
    if (!f.nicht.empty()) EXPECT_FALSE(enthaelt(a.body, f.nicht));
  }
}

// Both businesses have a liability and a receivable; the report may show those of the current one
// alone.
TEST(OffenePosten, PdfDesAktuellenBetriebs) {
  Posten z;
  z.verbindlichkeit("E-P1", "Holzhandel Nord", 500, z.a);
  z.verbindlichkeit("E-P2", "Fremdlieferant", 700, z.fremd);
  z.beleg("invoice", "RE-P1", true);
  z.beleg("invoice", "RE-P2", true, z.fremd);
  Antwort a = z.chef.get("/finance/open-items/pdf");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header.get("Content-Type"), "application/pdf");
  EXPECT_TRUE(enthaelt(a.header.get("Content-Disposition"), "Offene-Posten.pdf"));
  testutil::TempDir dir;
  const std::string pfad = dir.file("op.pdf");
  // The temporary stream is closed at the end of this statement, so the file is completely written
  // before qpdf opens it.
  std::ofstream(pfad, std::ios::binary) << a.body;
  EXPECT_FALSE(enthaelt(testbasis::ausfuehren("qpdf --check " + pfad + " 2>&1"), "[exit-fehler]"));
  // With -layout the text of one table row stays on one line, which the checks for number and name
  // together rely on.
  const std::string text = testbasis::ausfuehren("pdftotext -layout " + pfad + " -");
  EXPECT_TRUE(enthaelt(text, "Offene Posten - Tischlerei Holzwurm")) << text;
  EXPECT_TRUE(enthaelt(text, "ER-E-P1 – Holzhandel Nord")) << text;
  EXPECT_TRUE(enthaelt(text, "RE-P1 – Müller & Söhne KG")) << text;
  EXPECT_TRUE(enthaelt(text, "Summe offene Verbindlichkeiten")) << text;
  EXPECT_TRUE(enthaelt(text, "Summe offene Forderungen")) << text;
  EXPECT_TRUE(enthaelt(text, "500,00")) << text;
  EXPECT_FALSE(enthaelt(text, "Fremdlieferant")) << "nur der genannte Betrieb";
  EXPECT_FALSE(enthaelt(text, "RE-P2"));

  // Without an active business there is none the report could name, and the handler answers 400
  // with its hint.
  z.db.exec("UPDATE `betriebe` SET `is_active` = 0");
  Antwort ohne = z.chef.get("/finance/open-items/pdf");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_EQ(ohne.body, "Bitte zuerst einen Betrieb anlegen und aktivieren.\n");
}

// The refusals come first and must leave the liability untouched, so the successful settlement
// afterwards works on the same booking.
TEST(OffenePosten, BegleichenUndAbweisungen) {
  Posten z;
  const int64_t buchung = z.verbindlichkeit("E-S1", "Holzhandel Nord", 500, z.a);
  const int64_t fremd = z.verbindlichkeit("E-S2", "Fremdlieferant", 80, z.fremd);
  const int64_t bank = z.konto("1200");
  const std::string ziel = "/finance/open-items?tab=liabilities";
  // No account is given: the answer is still a redirect to the liabilities, and the reason is in
  // the message.
  EXPECT_EQ(z.chef.postForm("/finance/open-items/settle", formular({{"booking_id", std::to_string(buchung)}})).location(),
            ziel);
  EXPECT_EQ(z.meldung(z.chef), "error: Bitte ein Zahlkonto (Bank/Kasse) wählen.");
  EXPECT_EQ(z.eng.postForm("/finance/open-items/settle",
                           formular({{"booking_id", std::to_string(fremd)}, {"offset_account_id", std::to_string(bank)}}))
                .status,
            403);
  // The body is written by hand here and not built by formular, and the form check turns it away.
  EXPECT_EQ(z.chef.post("/finance/open-items/settle", "booking_id=" + std::to_string(buchung)).status, 403);
  // None of the three refused requests may have produced a payment booking.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment'"), 0);

  z.chef.postForm("/finance/open-items/settle", formular({{"booking_id", std::to_string(buchung)},
                                                          {"offset_account_id", std::to_string(bank)},
                                                          {"booking_date", "2026-03-10"}}));
  EXPECT_EQ(z.meldung(z.chef), "success: Verbindlichkeit ausgeglichen (500,00 €).");
  // The second attempt on the settled booking shows the error's own wording, so it is not treated
  // as a raw error.
  z.chef.postForm("/finance/open-items/settle", formular({{"booking_id", std::to_string(buchung)},
                                                          {"offset_account_id", std::to_string(bank)}}));
  EXPECT_EQ(z.meldung(z.chef), "error: dieser Posten ist bereits ausgeglichen");
  EXPECT_FALSE(enthaelt(z.chef.get("/finance/open-items").body, "ER-E-S1"));
}

// Eight requests for one liability arrive together; the number of payment bookings at the end
// decides the test.
TEST(OffenePosten, AchtGleichzeitigeAusgleicheBuchenEinmal) {
  Posten z;
  const int64_t buchung = z.verbindlichkeit("E-G1", "Holzhandel Nord", 300, z.a);
  const std::string body = formular({{"booking_id", std::to_string(buchung)},
                                     {"offset_account_id", std::to_string(z.konto("1200"))}});
  // Fetched before the threads start, so that the cookies they copy are already there and are not
  // changed meanwhile.
  z.chef.get("/login");
  std::vector<std::thread> t;
  std::atomic<int> fertig{0};
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      // Each thread has its own Browser with copied cookies, so the session is shared but no
      // client object is.
      Browser b(z);
      b.cookies = z.chef.cookies;
      // A refused settlement redirects with 303 too, so all eight count. This shows that every
      // request was answered in an orderly way, not that it booked.
      if (b.postForm("/finance/open-items/settle", body).status == 303) ++fertig;
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fertig.load(), 8);
  // One request settled the 300 and the other seven were refused.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment'"), 1);
}

}  // namespace
}  // namespace kh::web
