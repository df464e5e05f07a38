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
#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

struct Posten : Zahlungen {
  int64_t jahr = 0;
  Posten() { jahr = zahl("SELECT `id` FROM `fiscal_years` WHERE `name` = '2026'"); }
  // A booked supplier invoice with its liability booking (expense to 1600).
  int64_t verbindlichkeit(const std::string& nummer, const std::string& lieferant, double betrag, int64_t betriebID,
                          const std::string& datum = "2026-03-02") {
    const int64_t inv = db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                                "`invoice_date`, `total_gross`, `paid_amount`, `status`, `source_format`) VALUES (?, ?, ?, "
                                "?, ?, 0, 'booked', 'manual')",
                                {betriebID, lieferant, nummer, datum, betrag})
                            .lastInsertId;
    db.exec("UPDATE `chart_of_accounts` SET `account_type` = 'liability' WHERE `account_number` = '1600'");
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
    return id;
  }
};

TEST(OffenePosten, ListenDerErlaubtenBetriebeMitFilternUndSumme) {
  Posten z;
  z.verbindlichkeit("E-1", "Holzhandel Nord", 1234.5, z.a);
  z.verbindlichkeit("E-2", "Lack <b>&</b> Co", 99.99, z.a, "2026-02-10");
  z.verbindlichkeit("E-3", "Fremdlieferant", 700, z.fremd);
  z.beleg("invoice", "RE-OP1", true);
  z.beleg("invoice", "RE-OP2", true, z.fremd);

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
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.query);
    Antwort a = f.wer->get("/finance/open-items" + f.query);
    ASSERT_EQ(a.status, 200) << a.body;
    for (const auto& t : f.da) EXPECT_TRUE(enthaelt(a.body, t)) << t;
    for (const auto& t : f.nicht) EXPECT_FALSE(enthaelt(a.body, t)) << t;
    if (!f.summe.empty()) EXPECT_TRUE(enthaelt(a.body, "id=\"op-summe\">" + f.summe)) << f.summe;
  }
  Antwort b = z.chef.get("/finance/open-items?amount_min=keine+Zahl");
  EXPECT_TRUE(enthaelt(b.body, "value=\"keine Zahl\"")) << "der Filter zeigt das Getippte wieder";
  EXPECT_TRUE(enthaelt(b.body, "Lack &lt;b&gt;&amp;&lt;/b&gt; Co")) << "als Text";
}

// The receivables' pages go on from the place of the row before (the
// paging links carry the first and last row of their page): every link
// forward, backward and two pages ahead shows what the page of that number
// shows by offset, across rows without due date (first in the order) and
// many of one due date.
struct PostenAufBeiden : Zahlungen {
  explicit PostenAufBeiden(const testutil::MariaDBServer* m) : Zahlungen(m) {}
};
class OffenePostenSeiten : public testbasis::AufBeidenDatenbanken<PostenAufBeiden> {};

TEST_P(OffenePostenSeiten, ForderungenGehenVonDerStelleWeiter) {
  PostenAufBeiden& z = stand();
  std::vector<std::string> erwartet;
  for (int i = 0; i < 430; ++i) {
    char nr[32];
    std::snprintf(nr, sizeof nr, "RE-KS-%03d", i);
    // ids ascending with i; the first five without due date, then seven of each day
    const db::Value faellig = i < 5 ? db::Value(db::Null{}) : db::Value("2026-04-" + std::to_string(10 + (i - 5) / 7 % 20));
    z.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`is_locked`, `customer_id`, `total_gross`, `paid_amount`, `due_date`) VALUES (?, 'invoice', ?, "
              "'2026-03-01', 'open', 1, ?, 10, 0, ?)",
              {z.a, nr, z.kunde, faellig});
  }
  for (const auto& r : z.db.query("SELECT `document_number` FROM `documents` WHERE `document_number` LIKE 'RE-KS-%' "
                                  "ORDER BY `due_date`, `id`"))
    erwartet.push_back(r.get<std::string>(0));
  const auto zeilen = [](const std::string& body) {
    std::vector<std::string> out;
    const std::regex nr("RE-KS-[0-9]{3}");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), nr); it != std::sregex_iterator(); ++it)
      if (out.empty() || out.back() != it->str()) out.push_back(it->str());
    return out;
  };
  // The link of the page control to page n on the page shown.
  const auto link = [](const std::string& body, int n) {
    const std::regex l("href=\"(/finance/open-items\\?tab=receivables[^\"]*&amp;page=" + std::to_string(n) + ")\"");
    std::smatch m;
    if (!std::regex_search(body, m, l)) return std::string();
    return std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
  };
  const auto seiteErwartet = [&](int n) {
    return std::vector<std::string>(erwartet.begin() + (n - 1) * 100,
                                    erwartet.begin() + std::min<size_t>(erwartet.size(), n * 100));
  };
  Antwort a = z.chef.get("/finance/open-items?tab=receivables");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(zeilen(a.body), seiteErwartet(1));
  // forward page by page, then back, then two pages ahead and back
  std::vector<std::pair<int, int>> schritte;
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
    EXPECT_NE(ziel.find("von=" + std::to_string(von) + "&erst="), std::string::npos) << ziel;
    a = z.chef.get(ziel);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(zeilen(a.body), seiteErwartet(nach));
    EXPECT_EQ(zeilen(z.chef.get("/finance/open-items?tab=receivables&page=" + std::to_string(nach)).body),
              seiteErwartet(nach));
  }
  // A place that names no row of the list, or none at all, reads by offset.
  for (const std::string q : {"&von=1&letzt=kaputt&page=2", "&von=1&letzt=2026-99-99.5&page=2", "&von=x&page=2"})
    EXPECT_EQ(zeilen(z.chef.get("/finance/open-items?tab=receivables" + q).body), seiteErwartet(2)) << q;
}

INSTANTIATE_TEST_SUITE_P(Beide, OffenePostenSeiten, ::testing::Bool(), testbasis::datenbankName);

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
  struct Fall {
    Browser* wer;
    std::string query, da, nicht;
  } faelle[] = {
      {&z.chef, "?tab=bank_items", "Stadtwerke", ""},
      {&z.chef, "?tab=bank_items&source=sumup", "Kaffee", "Stadtwerke"},
      {&z.chef, "?tab=bank_items&source=unbekannt&amount_min=100", "Stadtwerke", "Kaffee"},
      {&z.eng, "?tab=bank_items", "Stadtwerke", "Kaffee"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.query);
    Antwort a = f.wer->get("/finance/open-items" + f.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(enthaelt(a.body, f.da));
    if (!f.nicht.empty()) EXPECT_FALSE(enthaelt(a.body, f.nicht));
  }
}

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
  std::ofstream(pfad, std::ios::binary) << a.body;
  EXPECT_FALSE(enthaelt(testbasis::ausfuehren("qpdf --check " + pfad + " 2>&1"), "[exit-fehler]"));
  const std::string text = testbasis::ausfuehren("pdftotext -layout " + pfad + " -");
  EXPECT_TRUE(enthaelt(text, "Offene Posten - Tischlerei Holzwurm")) << text;
  EXPECT_TRUE(enthaelt(text, "ER-E-P1 – Holzhandel Nord")) << text;
  EXPECT_TRUE(enthaelt(text, "RE-P1 – Müller & Söhne KG")) << text;
  EXPECT_TRUE(enthaelt(text, "Summe offene Verbindlichkeiten")) << text;
  EXPECT_TRUE(enthaelt(text, "Summe offene Forderungen")) << text;
  EXPECT_TRUE(enthaelt(text, "500,00")) << text;
  EXPECT_FALSE(enthaelt(text, "Fremdlieferant")) << "nur der genannte Betrieb";
  EXPECT_FALSE(enthaelt(text, "RE-P2"));

  z.db.exec("UPDATE `betriebe` SET `is_active` = 0");
  Antwort ohne = z.chef.get("/finance/open-items/pdf");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_EQ(ohne.body, "Bitte zuerst einen Betrieb anlegen und aktivieren.\n");
}

TEST(OffenePosten, BegleichenUndAbweisungen) {
  Posten z;
  const int64_t buchung = z.verbindlichkeit("E-S1", "Holzhandel Nord", 500, z.a);
  const int64_t fremd = z.verbindlichkeit("E-S2", "Fremdlieferant", 80, z.fremd);
  const int64_t bank = z.konto("1200");
  const std::string ziel = "/finance/open-items?tab=liabilities";
  EXPECT_EQ(z.chef.postForm("/finance/open-items/settle", formular({{"booking_id", std::to_string(buchung)}})).location(),
            ziel);
  EXPECT_EQ(z.meldung(z.chef), "error: Bitte ein Zahlkonto (Bank/Kasse) wählen.");
  EXPECT_EQ(z.eng.postForm("/finance/open-items/settle",
                           formular({{"booking_id", std::to_string(fremd)}, {"offset_account_id", std::to_string(bank)}}))
                .status,
            403);
  EXPECT_EQ(z.chef.post("/finance/open-items/settle", "booking_id=" + std::to_string(buchung)).status, 403);
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment'"), 0);

  z.chef.postForm("/finance/open-items/settle", formular({{"booking_id", std::to_string(buchung)},
                                                          {"offset_account_id", std::to_string(bank)},
                                                          {"booking_date", "2026-03-10"}}));
  EXPECT_EQ(z.meldung(z.chef), "success: Verbindlichkeit ausgeglichen (500,00 €).");
  z.chef.postForm("/finance/open-items/settle", formular({{"booking_id", std::to_string(buchung)},
                                                          {"offset_account_id", std::to_string(bank)}}));
  EXPECT_EQ(z.meldung(z.chef), "error: dieser Posten ist bereits ausgeglichen");
  EXPECT_FALSE(enthaelt(z.chef.get("/finance/open-items").body, "ER-E-S1"));
}

TEST(OffenePosten, AchtGleichzeitigeAusgleicheBuchenEinmal) {
  Posten z;
  const int64_t buchung = z.verbindlichkeit("E-G1", "Holzhandel Nord", 300, z.a);
  const std::string body = formular({{"booking_id", std::to_string(buchung)},
                                     {"offset_account_id", std::to_string(z.konto("1200"))}});
  z.chef.get("/login");
  std::vector<std::thread> t;
  std::atomic<int> fertig{0};
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      Browser b(z);
      b.cookies = z.chef.cookies;
      if (b.postForm("/finance/open-items/settle", body).status == 303) ++fertig;
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fertig.load(), 8);
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment'"), 1);
}

}  // namespace
}  // namespace kh::web
