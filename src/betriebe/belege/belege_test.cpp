/*
 * Tests the document repository from the rounding of one line's VAT up to a process killed in the
 * middle of finalising. The first tests work on plain structs in memory: lines get their VAT share
 * and printed amount, then the sums, and the result goes through one set of invoice equations. The
 * later tests build a small business on a database of their own, create drafts through the
 * repository and compare what is stored before and after an operation. Several bodies are plain
 * functions taking a database, so SQLite and MariaDB run the same steps. Event listeners and
 * document locks are shared by the whole process, which is why some tests filter by document or
 * check that no lock remains.
 */
#include "betriebe/belege/belege.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/lager/lager.h"
#include "common/strings.h"
#include "money/money.h"
#include "common/uhr.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Amounts are compared as whole cents, so binary noise such as 9998.999… for 99.99 cannot fail a
// test. llround rounds halves away from zero for both signs, which keeps an invoice and its credit
// note mirror images.
int64_t cent(double x) { return std::llround(x * 100.0); }

// Sets nothing but net and rate and so bypasses computeItem: no quantity, discount or category
// rule touches the value. The net may carry four decimals, as a stored line's may.
DocumentItem zeile(double net, double rate) {
  DocumentItem it;
  it.LineNet = net;
  it.TaxRate = rate;
  return it;
}

// The equations an e-invoice of the document must satisfy (EN 16931), to the
// cent, with the printed line amounts as BT-131 and the given document-level
// allowances per rate key: BR-CO-10 (sum of lines), BR-CO-13 (tax exclusive),
// BR-CO-14 (VAT total = sum of the rate breakdown), BR-CO-15 (gross),
// BR-CO-17 / BR-S-08/09 (VAT per rate = taxable amount × rate, rounded; a
// gross-priced document may be a cent off, as the rules allow).
void en16931(const Document& d, const std::map<std::string, double>& nachlass = {}, int64_t toleranzCt = 0) {
  // Expects lines whose printed amount is already set, either by zeilenbetraegeSetzen or by
  // loading the document. A line without it counts as 0 and breaks the first equation, not the VAT
  // code under test.
  int64_t summeZeilen = 0, summeNachlass = 0, summeUSt = 0;
  std::map<std::string, int64_t> basis;
  for (const auto& it : d.Items) {
    summeZeilen += cent(it.Betrag);
    // Grouping by the key text rather than the double makes the lines of one rate meet in one
    // entry. The allowances passed in must use the same spelling, for instance "19.00".
    basis[satzSchluessel(it.TaxRate)] += cent(it.Betrag);
  }
  for (const auto& [k, v] : nachlass) summeNachlass += cent(v);
  // The second argument says whether the discount is already contained in the lines. Without
  // allowances that holds and the breakdown is taken as it is; with them the function has to lower
  // the taxable amount of each named rate itself.
  const auto ust = xrSteuerJeSatz(d, nachlass.empty(), nachlass, false, double(summeNachlass) / 100.0);
  for (const auto& [k, b] : basis) {
    // With lines of 100.00 at 19 % and 50.00 at 7 % and allowances of 10.00 and 5.00, the taxable
    // amounts are 9000 and 4500 cents, which gives 1710 and 315 cents of VAT, together 2025.
    const int64_t steuerbar = b - (nachlass.count(k) ? cent(nachlass.at(k)) : 0);
    const double satz = std::stod(k);
    const int64_t erwartet = std::llround(double(steuerbar) * satz / 100.0);  // half away from zero
    // A failed ASSERT leaves just this helper, not the calling test. It guards the at() below,
    // which would throw on a missing rate; a caller that must stop has to look at HasFailure
    // itself.
    ASSERT_TRUE(ust.count(k)) << k;
    EXPECT_LE(std::llabs(cent(ust.at(k)) - erwartet), toleranzCt) << "BR-CO-17 bei " << k;
    summeUSt += cent(ust.at(k));
  }
  // BR-CO-10: the stored net before document-level allowances is the sum of the printed lines
  EXPECT_EQ(cent(d.SubtotalNet), summeZeilen) << "BR-CO-10";
  EXPECT_EQ(cent(d.TaxTotal), summeUSt) << "BR-CO-14";
  // Allowances are subtracted here and not in the stored net, since a draft keeps its net before
  // the document-level discount: 15000 − 1500 + 2025 = 15525 cents. After finalisation the
  // discount sits in lines of its own, and the same check runs with an empty map.
  EXPECT_EQ(cent(d.TotalGross), summeZeilen - summeNachlass + summeUSt) << "BR-CO-13/15";
}

// A business with SKR03 accounts, fiscal years 2025 to 2027 and a customer.
struct Welt {
  // The repository is default-constructed and assigned at the end of the constructor, once
  // business, accounts and customer exist. The ids are kept because the tests change these rows
  // directly by SQL to set up their cases.
  db::DB db;
  int64_t betrieb = 0, kunde = 0, forderung = 0, erloes = 0, ust = 0;
  DocumentRepository repo;

  explicit Welt(db::DB d, bool mitKonten = true) : db(std::move(d)) {
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    // Clearing the table first leaves exactly the three years below, each named by its number.
    // Tests that close or delete the year '2026' rely on that single row.
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : {2025, 2026, 2027})
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
    betrieb = neuerBetrieb(db, "Laden GmbH");
    forderung = konto("1400");
    erloes = konto("8400");
    ust = konto("1776");
    // Prefix and digit count together give numbers such as RE2026-00001, which many expectations
    // below spell out in full.
    db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `invoice_digits` = 5 WHERE `id` = ?", {betrieb});
    // Without accounts the business can still hold drafts, but an invoice with a ledger attached
    // is refused at finalisation. Only the test that detaches the ledger asks for this state.
    if (mitKonten)
      db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, "
              "`main_db_output_vat_account_id` = ? WHERE `id` = ?",
              {forderung, erloes, ust, betrieb});
    kunde = neuerKunde(db, "K1", "Kunde & Co <KG>");
    repo = NeuesDocumentRepository(db);
  }
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  // Returns the id of an unfinalised draft. The 19 is the document's default rate and also steps
  // in for a line that has rate 0 and no tax category, so a line meant to be tax-free has to name
  // a category.
  int64_t beleg(std::vector<DocumentItemInput> items, const std::string& typ = "invoice",
                const std::string& datum = "2026-03-10") const {
    DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = datum;
    in.TaxRate = 19;
    in.Items = std::move(items);
    return repo.createTyped(betrieb, typ, in);
  }
  std::string zustand(int64_t id) const {
    // everything a finalised document must keep byte for byte
    auto r = db.queryRow("SELECT `document_number`, `document_date`, `status`, `subtotal_net`, `tax_total`, "
                         "`total_gross`, `customer_snapshot`, `billing_snapshot`, `is_locked` FROM `documents` WHERE "
                         "`id` = ?",
                         {id});
    // The fields are joined into one string, so a single comparison covers the head and the lines,
    // and a failure prints both states. Ordering by id keeps the string stable between two reads
    // of unchanged rows.
    std::string s;
    for (size_t i = 0; i < r.size(); ++i) s += r.at(i).asString() + "|";
    for (const auto& z : db.query("SELECT `name`, `quantity`, `unit_price_net`, `line_net`, `line_tax`, `line_gross` "
                                  "FROM `document_items` WHERE `document_id` = ? ORDER BY `id`",
                                  {id}))
      for (size_t i = 0; i < z.size(); ++i) s += z.at(i).asString() + "|";
    return s;
  }
};

// A rate of 0 passed here does not by itself make a line tax-free: without a category computeItem
// falls back to the default rate. Callers that want 0 % set TaxCategory on the returned value.
DocumentItemInput pos(const std::string& name, double menge, double netto, double satz = 19, double rabatt = 0) {
  DocumentItemInput p;
  p.Name = name;
  p.Quantity = menge;
  p.UnitPriceNet = netto;
  p.TaxRate = satz;
  p.DiscountPct = rabatt;
  return p;
}

}  // namespace

// --- the totals rule ---------------------------------------------------------------

TEST(Belegsummen, Faelle) {
  // The expectations are the document's sums plus, where given, the VAT share and the printed
  // amount of each line. The two vectors may stay empty, which skips that check for the case.
  struct Fall {
    const char* name;
    std::vector<DocumentItem> items;
    double netto, steuer, brutto;
    std::vector<double> zeilenSteuer;  // empty: not checked
    std::vector<double> betraege;      // printed amounts, empty: not checked
  };
  // VAT is rounded once per rate and the difference goes into a line. For 3 × 0.10 the VAT is
  // 0.057, rounded to 0.06; three shares of 0.019 leave 0.003, so the first line carries 0.022.
  // For 3 × 19.99 the VAT of 11.3943 becomes 11.39 and the first line gives up 0.0043, from 3.7981
  // to 3.7938.
  const std::vector<Fall> faelle = {
      {"3 × 0,10 zu 19 %", {zeile(0.10, 19), zeile(0.10, 19), zeile(0.10, 19)}, 0.30, 0.06, 0.36, {0.022, 0.019, 0.019}, {}},
      {"3 × 19,99 zu 19 %",
       {zeile(19.99, 19), zeile(19.99, 19), zeile(19.99, 19)},
       59.97,
       11.39,
       71.36,
       {3.7938, 3.7981, 3.7981},
       {}},
      {"10,00 und −2,50", {zeile(10, 19), zeile(-2.5, 19)}, 7.50, 1.43, 8.93, {1.905, -0.475}, {}},
      {"drei Sätze", {zeile(1.05, 7), zeile(2.10, 19), zeile(0.50, 0)}, 3.65, 0.47, 4.12, {}, {}},
      // the group net 3.03 must carry 0.58 VAT (3.03 × 19 % = 0.5757), not
      // the 0.57 of the unrounded 3.0252
      {"3 × 1,0084 zu 19 %", {zeile(1.0084, 19), zeile(1.0084, 19), zeile(1.0084, 19)}, 3.03, 0.58, 3.61, {}, {1.01, 1.01, 1.01}},
      {"gedruckte Beträge", {zeile(0.333, 19), zeile(0.333, 19), zeile(0.334, 19)}, 1.00, 0.19, 1.19, {}, {0.33, 0.33, 0.34}},
      {"gleiche Reste", {zeile(0.335, 19), zeile(0.335, 19), zeile(0.330, 19)}, 1.00, 0.19, 1.19, {}, {0.34, 0.33, 0.33}},
      // a credit note of the case above prints each line as the invoice did
      {"gleiche Reste, Gutschrift", {zeile(-0.335, 19), zeile(-0.335, 19), zeile(-0.330, 19)}, -1.00, -0.19, -1.19, {},
       {-0.34, -0.33, -0.33}},
      {"Gutschrift (negiert)", {zeile(-19.99, 19), zeile(-19.99, 19), zeile(-19.99, 19)}, -59.97, -11.39, -71.36, {}, {}},
      {"Gutschrift halbe Cent", {zeile(-0.125, 19), zeile(-0.125, 19)}, -0.25, -0.05, -0.30, {}, {}},
      {"Reverse Charge / § 19 / ig. Lieferung / Ausfuhr zu 0 %", {zeile(100, 0), zeile(50.5, 0)}, 150.50, 0, 150.50, {}, {}},
      {"5,5 % halber Satz", {zeile(10.01, 5.5)}, 10.01, 0.55, 10.56, {}, {}},
      {"keine Zeilen", {}, 0, 0, 0, {}, {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto items = f.items;
    // This writes each line's VAT share and the next call the printed amount, both into the copied
    // lines. The copy keeps the table constant. Printed amounts must add up to the net: 0.335,
    // 0.335 and 0.330 make 1.00, while rounding each alone would give 1.01, so just one of the two
    // equal halves goes up to 0.34.
    steuerVerteilen(items);
    zeilenbetraegeSetzen(items);
    const auto s = belegsummenBerechnen(items);
    EXPECT_EQ(cent(s.Netto), cent(f.netto));
    EXPECT_EQ(cent(s.Steuer), cent(f.steuer));
    EXPECT_EQ(cent(s.Brutto), cent(f.brutto));
    // Iterating over the expectations rather than the lines makes an empty vector mean no check.
    // The shares are compared in ten-thousandths because a line's VAT is finer than a cent.
    for (size_t i = 0; i < f.zeilenSteuer.size(); ++i)
      EXPECT_EQ(zehntausendstel(items[i].LineTax), zehntausendstel(f.zeilenSteuer[i])) << i;
    for (size_t i = 0; i < f.betraege.size(); ++i) EXPECT_EQ(cent(items[i].Betrag), cent(f.betraege[i])) << i;
    Document d;
    d.Items = items;
    d.SubtotalNet = s.Netto;
    d.TaxTotal = s.Steuer;
    d.TotalGross = s.Brutto;
    en16931(d);
  }
}

// A document priced in gross amounts: each rate's gross is the sum of its
// lines' gross prices, for sums such as 3 × 9,99 at 19 % that no net in
// cents reaches (25,18 gives 29,96, 25,19 gives 29,98); its VAT is the rest
// above the net and stays within a cent of net × rate.
TEST(Belegsummen, AusBruttopreisen) {
  // The net is fitted to the gross here. Three times 9.99 gives 29.97; each line's net is 9.99 /
  // 1.19 = 8.3950, together 25.185, so 25.19 net and the remaining 4.78 as VAT. The plain product
  // 25.19 × 19 % would round to 4.79, the one cent the rules tolerate.
  struct Fall {
    const char* name;
    std::vector<std::pair<double, double>> brutto;  // gross price, rate
    double netto, steuer, gesamt;
  };
  const std::vector<Fall> faelle = {
      {"3 × 9,99 zu 19 %", {{9.99, 19}, {9.99, 19}, {9.99, 19}}, 25.19, 4.78, 29.97},
      {"24,99 zu 7 %", {{24.99, 7}}, 23.36, 1.63, 24.99},
      {"zwei Sätze und Versand", {{19.99, 19}, {24.99, 7}, {4.90, 19}}, 44.28, 5.60, 49.88},
      {"Gutschrift", {{-9.99, 19}, {-9.99, 19}, {-9.99, 19}}, -25.19, -4.78, -29.97},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::vector<DocumentItem> items;
    // The gross price is turned into a net of four decimals, the precision at which lines are
    // compared in these tests. Rounding to cents here would already lose the price: 8.39 or 8.40
    // times 1.19 is not 9.99 in sum over three lines.
    for (const auto& [b, satz] : f.brutto) items.push_back(zeile(money::RoundN(b / (1 + satz / 100), 4), satz));
    // The same flag goes to belegsummenBerechnen below. Both have to take the document as
    // gross-priced, otherwise the line shares would add up to net × rate while the totals hold the
    // rest above the net.
    steuerVerteilen(items, true);
    zeilenbetraegeSetzen(items);
    const auto s = belegsummenBerechnen(items, true);
    EXPECT_EQ(cent(s.Netto), cent(f.netto));
    EXPECT_EQ(cent(s.Steuer), cent(f.steuer));
    EXPECT_EQ(cent(s.Brutto), cent(f.gesamt));
    for (const auto& g : s.Gruppen) {
      int64_t t = 0;
      for (size_t k : g.index) t += zehntausendstel(items[k].LineTax);
      // A group's VAT is kept in cents and the shares in ten-thousandths, hence the factor 100.
      // The sum has to match exactly; only the comparison with net × rate in the next check may be
      // a cent off.
      EXPECT_EQ(t, g.SteuerCt * 100);
      EXPECT_LE(std::llabs(g.SteuerCt - steuerCent(g.NettoCt, g.satzH)), 1);
    }
    Document d;
    d.Items = items;
    d.SubtotalNet = s.Netto;
    d.TaxTotal = s.Steuer;
    d.TotalGross = s.Brutto;
    en16931(d, {}, 1);
  }
}

// Covers what computeItem does with input at the edges: discounts outside 0 to 100, a gross price
// instead of a net one, and a rate of 0 with and without a category.
TEST(Belegsummen, ZeilenformelUndRabattgrenzen) {
  struct Fall {
    DocumentItemInput in;
    double netto, satz;
    std::string kat;
  };
  // The net price is 0 and the gross price is set, so the net is derived: 119 at 19 % gives 100.
  DocumentItemInput brutto = pos("brutto", 1, 0);
  brutto.UnitPriceGross = 119;
  DocumentItemInput ohneSatz = pos("ohne Satz", 1, 10, 0);
  DocumentItemInput z = pos("Z", 1, 10, 0);
  // The lower-case letter comes back as "Z". An explicit category keeps the rate at 0, whereas the
  // otherwise equal line without one takes the default of 19 and category "S".
  z.TaxCategory = "z";
  const std::vector<Fall> faelle = {
      {pos("150 %", 2, 10, 19, 150), 0, 19, "S"},
      {pos("negativ", 2, 10, 19, -5), 20, 19, "S"},
      {brutto, 100, 19, "S"},
      {ohneSatz, 10, 19, "S"},
      {z, 10, 0, "Z"},
  };
  for (const auto& f : faelle) {
    const auto it = computeItem(f.in, 19);
    EXPECT_EQ(zehntausendstel(it.LineNet), zehntausendstel(f.netto)) << f.in.Name;
    EXPECT_EQ(it.TaxRate, f.satz) << f.in.Name;
    EXPECT_EQ(it.TaxCategory, f.kat) << f.in.Name;
  }
  // The discount itself is clamped, not just the resulting net, so the stored line never shows 150
  // % or −5 %.
  EXPECT_EQ(computeItem(pos("150 %", 2, 10, 19, 150), 19).DiscountPct, 100);
  EXPECT_EQ(computeItem(pos("neg", 2, 10, 19, -5), 19).DiscountPct, 0);
}

// The fixed seed lets the same build repeat a failing document by its number n. Quantities run
// from 0.0001 to 20, prices from 0 to 499.9999 with four decimals, so most lines end between two
// cents and the distribution of rests is exercised.
TEST(Belegsummen, ZufaelligeBelege) {
  std::mt19937_64 rng(20261217);
  const double saetze[] = {0, 5.5, 7, 19};
  for (int n = 0; n < 10000; ++n) {
    std::vector<DocumentItem> items;
    const int zeilen = 1 + int(rng() % 12);
    for (int i = 0; i < zeilen; ++i) {
      DocumentItemInput in = pos("x", double(1 + rng() % 200000) / 10000.0, double(rng() % 5000000) / 10000.0,
                                 saetze[rng() % 4], (rng() % 4 == 0) ? double(rng() % 10000) / 100.0 : 0);
      if (rng() % 10 == 0) in.Quantity = -in.Quantity;  // credit lines
      // Without the category a rate of 0 would be replaced by the default 19, and no tax-free
      // group would ever be drawn.
      if (in.TaxRate == 0) in.TaxCategory = "Z";
      items.push_back(computeItem(in, 19));
    }
    steuerVerteilen(items);
    zeilenbetraegeSetzen(items);
    const auto s = belegsummenBerechnen(items);
    Document d;
    d.Items = items;
    d.SubtotalNet = s.Netto;
    d.TaxTotal = s.Steuer;
    d.TotalGross = s.Brutto;
    // the line VATs of a rate add up to its VAT exactly
    for (const auto& g : s.Gruppen) {
      int64_t t = 0;
      for (size_t k : g.index) t += zehntausendstel(items[k].LineTax);
      ASSERT_EQ(t, g.SteuerCt * 100) << "Beleg " << n;
    }
    en16931(d);
    // The equations are mostly soft expectations inside a helper, so a failure there does not end
    // the loop. Stopping at the first bad document keeps the report to one case instead of up to
    // ten thousand.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "Beleg " << n;
      return;
    }
  }
}

// Two percent of 119.00 is 2.38, leaving 116.62 to pay. The deadline is the document date plus ten
// days and still counts as in time: the 11th is active, the 12th is not.
TEST(Belegsummen, Skonto) {
  Document d;
  d.DocumentType = "invoice";
  d.DocumentDate = "2024-03-01";
  d.TotalGross = 119;
  d.SkontoPct = 2;
  d.SkontoDays = 10;
  auto s = d.SkontoInfo("2024-03-11");
  EXPECT_TRUE(s.Applicable);
  EXPECT_EQ(s.Deadline, "2024-03-11");
  EXPECT_EQ(cent(s.SkontoAmount), 238);
  EXPECT_EQ(cent(s.PayAmount), 11662);
  EXPECT_TRUE(s.Active);
  EXPECT_FALSE(d.SkontoInfo("2024-03-12").Active);
  // The same document with the same terms grants nothing as an offer, even on its first day, so
  // the kind of document is tested before the dates.
  d.DocumentType = "offer";
  EXPECT_FALSE(d.SkontoInfo("2024-03-01").Applicable);
}

// An allowance or charge changes the taxable amount of its own rate and leaves the other
// untouched. Ten off 100.00 at 19 % leaves 90.00 and so 17.10 VAT, while the 7 % group stays at
// 3.50. The fourth argument turns the amount from an allowance into a charge.
TEST(Belegsummen, ZuschlagUndNachlassJeSatz) {
  Document d;
  d.Items = {zeile(100, 19), zeile(50, 7)};
  steuerVerteilen(d.Items);
  // an allowance of 10.00 at 19 % and a charge of 3.33 at 7 %
  auto nachlass = xrSteuerJeSatz(d, false, {{"19.00", 10}}, false, 10);
  EXPECT_EQ(cent(nachlass["19.00"]), 1710);
  EXPECT_EQ(cent(nachlass["7.00"]), 350);
  auto zuschlag = xrSteuerJeSatz(d, false, {{"7.00", 3.33}}, true, 3.33);
  EXPECT_EQ(cent(zuschlag["7.00"]), 373);  // 53.33 × 7 % = 3.7331
  EXPECT_EQ(cent(zuschlag["19.00"]), 1900);
  // discount already in the lines: the breakdown itself
  auto inZeilen = xrSteuerJeSatz(d, true, {{"19.00", 10}}, false, 10);
  EXPECT_EQ(cent(inZeilen["19.00"]), 1900);
}

// --- stored documents ------------------------------------------------------------------

TEST(Belege, GesamtrabattVorUndNachFinalisierung) {
  Frisch f;
  Welt w(f.db);
  const int64_t id = w.beleg({pos("A", 1, 100, 19), pos("B", 1, 50, 7)});
  UpdateHeaderInput h;
  h.CustomerID = w.kunde;
  h.DocumentDate = "2026-03-10";
  h.GlobalDiscountType = "percent";
  h.GlobalDiscountValue = 10;
  w.repo.UpdateHeader(id, h);
  auto d = w.repo.Get(id);
  EXPECT_EQ(cent(d.SubtotalNet), 15000);
  EXPECT_EQ(cent(d.TaxTotal), 2025);
  EXPECT_EQ(cent(d.TotalGross), 15525);
  EXPECT_EQ(cent(d.DiscountTotal), 1500);
  EXPECT_EQ(cent(d.GlobalDiscountNetPreview()), 1500);
  en16931(d, {{"19.00", 10}, {"7.00", 5}});

  auto r = w.repo.Finalize(id, 0);
  EXPECT_TRUE(r.Posted) << r.Note;
  d = w.repo.Get(id);
  // A hard assertion, because the lines at index 2 and 3 are read next. There is one discount line
  // per rate, since a single line could not carry the VAT of both: −10.00 with −1.90 at 19 %, and
  // −5.00 with −0.35 at 7 %.
  ASSERT_EQ(d.Items.size(), 4u);
  EXPECT_EQ(d.Items[2].Name, "Gesamtrabatt 10 % (19 %)");
  EXPECT_EQ(cent(d.Items[2].LineNet), -1000);
  EXPECT_EQ(cent(d.Items[2].LineTax), -190);
  EXPECT_EQ(d.Items[3].Name, "Gesamtrabatt 10 % (7 %)");
  EXPECT_EQ(cent(d.Items[3].LineGross), -535);
  EXPECT_EQ(cent(d.SubtotalNet), 13500);
  EXPECT_EQ(cent(d.TaxTotal), 2025);
  EXPECT_EQ(cent(d.TotalGross), 15525);
  // The header field has to be cleared once the discount stands in the lines, otherwise the next
  // calculation would subtract it a second time.
  EXPECT_FALSE(d.GlobalDiscountType);
  en16931(d);
  // the ledger got receivable = gross
  auto s = w.db.queryRow("SELECT SUM(`amount`) FROM `bookings` WHERE `source_id` = ? AND `debit_account_id` = ?",
                         {id, w.forderung});
  EXPECT_EQ(cent(s.get<double>(0)), 15525);
  EXPECT_EQ(d.MainDBBookingIDs.value_or("").empty(), false);
}

TEST(Belege, AbsoluterRabatt) {
  Frisch f;
  Welt w(f.db);
  const int64_t id = w.beleg({pos("A", 1, 100, 19)});
  UpdateHeaderInput h;
  h.CustomerID = w.kunde;
  h.DocumentDate = "2026-03-10";
  h.GlobalDiscountType = "absolute";
  // An absolute discount is a gross amount: 11.90 at 19 % takes 10.00 off the net. That leaves
  // 90.00 taxable with 17.10 VAT, so the gross falls from 119.00 by exactly 11.90 to 107.10, while
  // the stored net still shows the undiscounted 100.00.
  h.GlobalDiscountValue = 11.90;
  w.repo.UpdateHeader(id, h);
  auto d = w.repo.Get(id);
  EXPECT_EQ(cent(d.SubtotalNet), 10000);
  EXPECT_EQ(cent(d.TaxTotal), 1710);
  EXPECT_EQ(cent(d.TotalGross), 10710);
}

TEST(Belege, AnlegenFehler) {
  Frisch f;
  Welt w(f.db);
  DocumentInput in;
  in.DocumentDate = "2026-03-10";
  in.Items = {pos("A", 1, 10)};
  // Counted before the refused attempts and compared after them, so a creation that fails halfway
  // and leaves a row behind is noticed as well as one that wrongly succeeds.
  const auto vorher = w.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0);
  EXPECT_EQ(fehlerVon([&] { w.repo.createTyped(w.betrieb, "invoice", in); }), "bitte einen Kunden auswählen");
  in.CustomerID = w.kunde;
  in.Items.clear();
  EXPECT_EQ(fehlerVon([&] { w.repo.createTyped(w.betrieb, "delivery_note", in); }),
            "die/der Rechnung braucht mindestens eine Position");
  EXPECT_EQ(fehlerVon([&] { w.repo.createTyped(w.betrieb, "offer", in); }),
            "die/der Angebot braucht mindestens eine Position");
  in.Items = {pos("A", 1, 10)};
  w.db.exec("UPDATE `customers` SET `is_blocked` = 1 WHERE `id` = ?", {w.kunde});
  EXPECT_EQ(fehlerVon([&] { w.repo.createTyped(w.betrieb, "invoice", in); }), "der zugeordnete Kunde ist gesperrt");
  in.CustomerID = 999999;
  // Finding the text at position 0 means the message starts with it. What follows the colon is
  // left open here, as it comes from the failed lookup.
  EXPECT_EQ(fehlerVon([&] { w.repo.createTyped(w.betrieb, "invoice", in); }).rfind("Kunde nicht gefunden: ", 0), 0u);
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), vorher);
  in.CustomerID = w.kunde;
  // The customer is still blocked; this flag alone lets the creation through. It is the
  // counterpart to the refusal tested above with the same input.
  in.SkipCustomerBlockedCheck = true;
  const int64_t id = w.repo.createTyped(w.betrieb, "invoice", in);
  auto d = w.repo.Get(id);
  EXPECT_TRUE(IsDraftDocumentNumber(d.DocumentNumber));
  EXPECT_EQ(d.DocumentNumber.size(), 18u);
  EXPECT_EQ(d.InvoiceKind, "standard");
  EXPECT_FALSE(d.DueDate);
  // an unknown unit stores nothing
  auto p = pos("B", 1, 5);
  // The line is refused as a whole: the draft still has its one line afterwards, rather than a
  // second one with an empty unit.
  p.UnitCode = "QQ9";
  EXPECT_EQ(fehlerVon([&] { w.repo.AddItem(id, 19, p); }).rfind("„Einheit“: «QQ9» ist keine gültige Mengeneinheit", 0), 0u);
  EXPECT_EQ(w.repo.Get(id).Items.size(), 1u);
}

// The scheme follows from the customer's tax treatment when the draft names none, and it overrides
// what the lines say, even an explicit "S".
TEST(Belege, AutomatischesSteuerschema) {
  Frisch f;
  Welt w(f.db);
  w.db.exec("UPDATE `customers` SET `tax_treatment` = 'intra_eu' WHERE `id` = ?", {w.kunde});
  auto s = pos("S", 1, 10, 0);
  s.TaxCategory = "S";
  const int64_t id = w.beleg({pos("frei", 1, 10, 0), s});
  auto d = w.repo.Get(id);
  EXPECT_EQ(d.TaxScheme, "intra_eu");
  EXPECT_EQ(d.Items[0].TaxCategory, "K");
  // The totals recalculation after creation forces the scheme's categories:
  // "S" is none of intra-EU's, so the line counts as goods, at 0 %.
  EXPECT_EQ(d.Items[1].TaxCategory, "K");
  EXPECT_EQ(d.Items[1].TaxRate, 0);
  // The customer now calls for reverse charge while the business is a small one. The scheme of the
  // business wins; only after it returns to "standard" does the customer's setting decide.
  w.db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {w.betrieb});
  w.db.exec("UPDATE `customers` SET `tax_treatment` = NULL, `reverse_charge_13b` = 1 WHERE `id` = ?", {w.kunde});
  EXPECT_EQ(w.repo.AutoTaxScheme(w.betrieb, w.kunde), "small_business");
  w.db.exec("UPDATE `betriebe` SET `tax_scheme` = 'standard' WHERE `id` = ?", {w.betrieb});
  EXPECT_EQ(w.repo.AutoTaxScheme(w.betrieb, w.kunde), "reverse_charge");
}

// A new draft stores the totals the recalculation gives from its stored
// lines, whichever way they were computed: with line and global discounts,
// several rates, credit lines, a customer's own discount, a scheme that
// forces its lines, a rate finer than its column.
static void summenWieNachgerechnet(const db::DB& db) {
  Welt w(db);
  const int64_t rabattKunde = neuerKunde(w.db, "K2", "Rabatt GmbH");
  w.db.exec("UPDATE `customers` SET `discount_pct` = 3.5 WHERE `id` = ?", {rabattKunde});
  const int64_t kleinBetrieb = neuerBetrieb(w.db, "Klein");
  w.db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {kleinBetrieb});
  // Adds the discount total, which the plain state string leaves out, so a creation that stores
  // right sums but a different discount is noticed too.
  auto stand = [&](int64_t id) {
    std::string s = w.zustand(id);
    s += w.db.queryRow("SELECT `discount_total` FROM `documents` WHERE `id` = ?", {id}).at(0).asString();
    return s;
  };
  auto nullSatz = pos("frei", 1, 0.5, 0);
  nullSatz.TaxCategory = "Z";
  // The expected 81.37 adds up per rate. At 19 % the net is 59.97 − 2.50 = 57.47 with 10.92 VAT,
  // at 7 % it is 3.03 with 0.21, at 5.5 % it is 10.01 less 12.5 % = 8.76 with 0.48, and 0.50 is
  // free of tax: 69.76 net plus 11.61 VAT.
  const std::vector<DocumentItemInput> gemischt = {pos("A", 3, 19.99), pos("B", 3, 1.0084, 7), pos("C", 1, -2.5),
                                                   nullSatz, pos("D", 1, 10.01, 5.5, 12.5)};
  struct Fall {
    const char* name;
    std::vector<DocumentItemInput> items;
    std::string rabattTyp;
    double rabatt;
    int64_t kunde, betrieb;
    double brutto;  // to the cent; below 0: not checked
  };
  // The two lines at 7.125 % add up to exactly 100.00, so their VAT lands on half a cent. There a
  // rate shortened by its column can change the cent, and creation must reckon with the rate that
  // the recalculation will read back.
  const std::vector<Fall> faelle = {
      {"gemischt", gemischt, "", 0, w.kunde, w.betrieb, 81.37},
      {"prozentual", gemischt, "percent", 7.5, w.kunde, w.betrieb, -1},
      {"absolut", {pos("A", 1, 100)}, "absolute", 11.90, w.kunde, w.betrieb, 107.10},
      {"Kundenrabatt", gemischt, "", 0, rabattKunde, w.betrieb, -1},
      {"Kleinunternehmer", gemischt, "", 0, w.kunde, kleinBetrieb, -1},
      {"Satz feiner als die Spalte", {pos("A", 1, 99.99, 7.125), pos("B", 1, 0.01, 7.125)}, "", 0, w.kunde,
       w.betrieb, -1},
  };
  std::vector<Fall> alle = faelle;
  std::mt19937_64 rng(20261229);
  const double saetze[] = {0, 5.5, 7, 19};
  for (int n = 0; n < 40; ++n) {
    // One document in three belongs to the customer with a discount of their own, so that discount
    // meets the global ones set below in changing combinations.
    Fall f{"zufällig", {}, "", 0, n % 3 ? w.kunde : rabattKunde, w.betrieb, -1};
    for (int i = 0, zeilen = 1 + int(rng() % 6); i < zeilen; ++i) {
      auto p = pos("x", double(1 + rng() % 50000) / 1000.0, double(rng() % 5000000) / 10000.0, saetze[rng() % 4],
                   rng() % 3 == 0 ? double(rng() % 5000) / 100.0 : 0);
      if (rng() % 8 == 0) p.Quantity = -p.Quantity;
      if (p.TaxRate == 0) p.TaxCategory = "Z";
      f.items.push_back(p);
    }
    // By the remainder of n, a quarter of the documents get a percentage of up to 29.99, a quarter
    // an absolute amount of up to 199.99 and half get none. The amount is not limited to the
    // document's value, so it may exceed a small or negative total; creation and recalculation
    // have to agree there too.
    if (n % 4 == 1) f.rabattTyp = "percent", f.rabatt = double(rng() % 3000) / 100.0;
    if (n % 4 == 2) f.rabattTyp = "absolute", f.rabatt = double(rng() % 20000) / 100.0;
    alle.push_back(f);
  }
  for (size_t i = 0; i < alle.size(); ++i) {
    const Fall& f = alle[i];
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(i));
    DocumentInput in;
    in.CustomerID = f.kunde;
    in.DocumentDate = "2026-03-10";
    in.TaxRate = 19;
    in.Items = f.items;
    in.GlobalDiscountType = f.rabattTyp;
    in.GlobalDiscountValue = f.rabatt;
    const int64_t id = w.repo.createTyped(f.betrieb, "invoice", in);
    const std::string vorher = stand(id);
    // The recalculation writes the totals anew from the stored lines. Equal strings before and
    // after show that creation had computed from the same values, and that repeating it changes
    // nothing.
    w.repo.recalcTotals(id);
    EXPECT_EQ(stand(id), vorher);
    if (f.brutto >= 0) EXPECT_EQ(cent(w.repo.Get(id).TotalGross), cent(f.brutto));
  }
}

TEST(Belege, GespeicherteSummenWieNachgerechnet) {
  Frisch f;
  summenWieNachgerechnet(f.db);
}

TEST(Belege, GespeicherteSummenWieNachgerechnetMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // Both servers run the same cases because they keep numbers differently: SQLite does not enforce
  // the declared precision of a column, while MariaDB rounds a value to the scale of a DECIMAL
  // column.
  MariaFrisch f(srv);
  summenWieNachgerechnet(f.db);
}

// One read of the document's row brings what the page and the writers take
// of its customer and payment method; the delivery notes are asked for only
// where a line names a source.
void dokumentInEinemSchritt(const db::DB& db) {
  Welt w(db);
  db.exec("UPDATE `customers` SET `language` = 'en', `leitweg_id` = '991-12345-67' WHERE `id` = ?", {w.kunde});
  db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `epc_qr_enabled`, "
          "`payment_note`) VALUES (?, 'bank_transfer', 'Überweisung', 1, 'Bitte mit Rechnungsnummer')",
          {w.betrieb});
  const int64_t adresse = db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, "
                                  "`zip_code`, `city`, `country`) VALUES (?, 'shipping', 'Lagerweg 2', '12345', "
                                  "'Lagerstadt', 'DE')",
                                  {w.kunde})
                              .lastInsertId;
  const int64_t id = w.beleg({pos("A", 1, 10)});
  db.exec("UPDATE `documents` SET `payment_method` = 'bank_transfer', `shipping_address_id` = ?, `pdf_path` = "
          "'betriebe/invoices/a.pdf' WHERE `id` = ?",
          {adresse, id});
  // Counts the statements as the difference of a per-thread counter, so background work elsewhere
  // does not disturb the figure. The load has to stay on the calling thread for the count to mean
  // anything.
  auto laden = [&](uint64_t& anweisungen) {
    const uint64_t vorher = db::anweisungenDesThreads();
    Document d = w.repo.Get(id);
    anweisungen = db::anweisungenDesThreads() - vorher;
    return d;
  };
  uint64_t n = 0;
  Document d = laden(n);
  // The second statement reads the lines. Customer, payment method and the hint that there are no
  // payments arrive with the document's own row, and as no line names a source, no delivery note
  // is asked for.
  EXPECT_EQ(n, 2u) << "row and lines: no payment to read";
  EXPECT_FALSE(d.HatZahlungen);
  EXPECT_EQ(d.Belegsprache, "en");
  EXPECT_EQ(d.PaymentMethodEpcQREnabled, std::optional<int64_t>(1));
  EXPECT_EQ(d.PaymentMethodNote, std::optional<std::string>("Bitte mit Rechnungsnummer"));
  EXPECT_EQ(d.ShippingAddressID, adresse);
  EXPECT_EQ(d.PdfPath, "betriebe/invoices/a.pdf");
  EXPECT_EQ(d.KundeLeitwegID, std::optional<std::string>("991-12345-67"));
  EXPECT_TRUE(d.Lieferscheine.empty());

  // A customer who declined the QR code overrides the method.
  db.exec("UPDATE `customers` SET `epc_qr_disabled` = 1 WHERE `id` = ?", {w.kunde});
  EXPECT_EQ(laden(n).PaymentMethodEpcQREnabled, std::optional<int64_t>(0));

  // A line from a delivery note, by its own column or by the sources table.
  const int64_t ls = w.beleg({pos("A", 1, 10)}, "delivery_note");
  const int64_t ls2 = w.beleg({pos("B", 1, 10)}, "delivery_note");
  // This covers the source column of the line; the sources table follows further down with the
  // other delivery note. Using two notes shows by the id which of the two ways found the result.
  db.exec("UPDATE `document_items` SET `source_document_id` = ? WHERE `document_id` = ?", {ls, id});
  d = laden(n);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(d.Lieferscheine.size(), 1u);
  EXPECT_EQ(d.Lieferscheine[0].ID, ls);
  // With a payment its rows are read as well.
  db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, '2026-03-02', 4.5, "
          "'cash')",
          {id});
  d = laden(n);
  EXPECT_EQ(n, 4u) << "row, lines, delivery notes, payments";
  EXPECT_TRUE(d.HatZahlungen);
  ASSERT_EQ(d.Payments.size(), 1u);
  EXPECT_DOUBLE_EQ(d.Payments[0].Amount, 4.5);
  EXPECT_EQ(d.Payments[0].Method, "cash");
  // The column is emptied first, so that the note found afterwards can come from the sources table
  // alone.
  db.exec("UPDATE `document_items` SET `source_document_id` = NULL WHERE `document_id` = ?", {id});
  db.exec("INSERT INTO `document_items_sources` (`document_item_id`, `source_document_id`, `quantity`) SELECT `id`, "
          "?, 1 FROM `document_items` WHERE `document_id` = ?",
          {ls2, id});
  d = laden(n);
  ASSERT_EQ(d.Lieferscheine.size(), 1u);
  EXPECT_EQ(d.Lieferscheine[0].ID, ls2);

  // Without a customer: German, no Leitweg-ID read.
  db.exec("UPDATE `documents` SET `customer_id` = NULL WHERE `id` = ?", {id});
  d = laden(n);
  // The customer row still says English, but the document no longer points to it, so the language
  // falls back to German instead of keeping the last value.
  EXPECT_EQ(d.Belegsprache, "de");
  EXPECT_FALSE(d.KundeLeitwegID);
}

TEST(Belege, DokumentInEinemSchritt) {
  Frisch f;
  dokumentInEinemSchritt(f.db);
}

TEST(Belege, DokumentInEinemSchrittMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  dokumentInEinemSchritt(f.db);
}

// Freezes a document, then tries to alter it in two ways: through the repository's own operations,
// and by editing the customer and address it was made from.
TEST(Belege, FinalisiertIstUnveraenderlich) {
  Frisch f;
  Welt w(f.db);
  const int64_t addr = w.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `zip_code`, "
                                 "`city`, `country`) VALUES (?, 'billing', 'Altweg 1', '12345', 'Altstadt', 'DE')",
                                 {w.kunde})
                           .lastInsertId;
  const int64_t id = w.beleg({pos("A", 2, 19.99), pos("B", 1, 5, 7)});
  w.db.exec("UPDATE `documents` SET `billing_address_id` = ? WHERE `id` = ?", {addr, id});
  auto r = w.repo.Finalize(id, 0);
  EXPECT_TRUE(r.Posted);
  auto d = w.repo.Get(id);
  EXPECT_EQ(d.DocumentNumber, "RE2026-00001");
  EXPECT_EQ(d.Status, "open");
  EXPECT_TRUE(d.IsLocked);
  // The draft had no delivery date; finalisation filled it with the document date.
  EXPECT_EQ(d.DeliveryDate.value_or(""), "2026-03-10");
  ASSERT_TRUE(d.CustomerSnapshot);
  EXPECT_NE(d.CustomerSnapshot->find("\"company_name\":\"Kunde \\u0026 Co \\u003cKG\\u003e\""), std::string::npos);
  const std::string vorher = w.zustand(id);

  const int64_t zeile1 = d.Items[0].ID;
  UpdateHeaderInput h;
  h.CustomerID = w.kunde;
  h.DocumentDate = "2026-01-01";
  // These are operations that alter a draft. The lambdas hold references to the loaded document
  // and the line id, which stay unchanged throughout the loop.
  const std::vector<std::function<void()>> aenderungen = {
      [&] { w.repo.AddItem(id, 19, pos("C", 1, 1)); },
      [&] { w.repo.UpdateItem(id, zeile1, pos("A", 9, 9)); },
      [&] { w.repo.DeleteItem(id, zeile1); },
      [&] { w.repo.UpdateHeader(id, h); },
      [&] { w.repo.ReorderItems(id, {d.Items[1].ID, zeile1}); },
      [&] { w.repo.recalcTotals(id); },
      [&] { w.repo.materializeGlobalDiscount(id); },
  };
  for (size_t i = 0; i < aenderungen.size(); ++i) {
    const std::string e = fehlerVon(aenderungen[i]);
    // An operation may either refuse with the fixed message or quietly do nothing. What counts is
    // the next check: the stored state is the same string in both cases.
    EXPECT_TRUE(e.empty() || e == kNichtBearbeitbar) << i << ": " << e;
    EXPECT_EQ(w.zustand(id), vorher) << i;
  }
  EXPECT_EQ(fehlerVon([&] { w.repo.Finalize(id, 0); }), kBereitsFinalisiert);
  EXPECT_EQ(w.zustand(id), vorher);

  // the customer is edited afterwards: the recipient stays as frozen
  w.db.exec("UPDATE `customers` SET `company_name` = 'Neu AG', `vat_id` = 'DE999999999' WHERE `id` = ?", {w.kunde});
  w.db.exec("UPDATE `customer_addresses` SET `street` = 'Neuweg 9', `city` = 'Neustadt' WHERE `id` = ?", {addr});
  // The live customer differs from the frozen one in name, VAT id and street. Any of these values
  // showing up in the result would mean that live data had leaked into a final document.
  Customer live;
  live.CompanyName = "Neu AG";
  live.VatID = "DE999999999";
  live.Street = "Neuweg";
  auto doc = w.repo.Get(id);
  auto rec = ResolveDocumentRecipient(&doc, &live);
  EXPECT_EQ(rec.Recipient.CompanyName.value_or(""), "Kunde & Co <KG>");
  EXPECT_EQ(doc.CustomerName, "Kunde & Co <KG>");
  EXPECT_EQ(rec.Recipient.Street.value_or(""), "Altweg 1");
  EXPECT_EQ(rec.Recipient.City.value_or(""), "Altstadt");
  // The customer had no VAT id when the document was frozen. The gap stays empty and is not filled
  // from the live record, which has one by now.
  EXPECT_EQ(doc.RecipientVatID, "");
  EXPECT_EQ(rec.AddressBlock, "Altweg 1\n12345 Altstadt");
}

TEST(Belege, FehlschlagLaesstEntwurfUndZaehler) {
  Frisch f;
  Welt w(f.db);
  const int64_t id = w.beleg({pos("A", 1, 10)}, "invoice", "2026-03-10");
  const std::string vorher = w.zustand(id);
  // Each case breaks one thing, names how the message must begin, and can undo its damage, so the
  // same draft serves all cases in turn.
  struct Fall {
    std::string name;
    std::function<void()> vorbereiten, zurueck;
    std::string fehlerAnfang;
  };
  const std::vector<Fall> faelle = {
      {"abgeschlossenes Geschäftsjahr",
       [&] { w.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2026'"); },
       [&] { w.db.exec("UPDATE `fiscal_years` SET `is_closed` = 0"); },
       "Belegdatum 10.03.2026: das Geschäftsjahr 2026 ist abgeschlossen"},
      {"fehlende Konten",
       [&] {
         w.db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = NULL, `main_db_revenue_account_id` = NULL");
       },
       [&] {
         w.db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?",
                   {w.forderung, w.erloes});
       },
       "Die Rechnung kann nicht finalisiert werden, weil sie sonst nicht in der Buchhaltung landen würde: es ist kein "
       "Debitorenkonto hinterlegt und es ist kein Erlöskonto hinterlegt."},
      {"kein Umsatzsteuerkonto",
       [&] { w.db.exec("UPDATE `betriebe` SET `main_db_output_vat_account_id` = NULL"); },
       [&] { w.db.exec("UPDATE `betriebe` SET `main_db_output_vat_account_id` = ?", {w.ust}); },
       "Rechnung enthält Umsatzsteuer, aber im Betrieb ist kein Umsatzsteuer-Konto hinterlegt"},
      {"Buchungsjahr fehlt im Hauptbuch",
       [&] { w.db.exec("DELETE FROM `fiscal_years` WHERE `name` = '2026'"); },
       [&] {
         w.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', "
                   "'2026-12-31')");
       },
       "Rechnung kann nicht finalisiert werden, weil die Buchung fehlgeschlagen ist: "},
  };
  // listeners stay registered for the whole process: they own their state
  auto zaehler = std::make_shared<std::atomic<int>>(0);
  auto& ereignisse = *zaehler;
  // A listener sees the events of whatever runs later in this process. The document id, the event
  // name and the dialect narrow it to this test, and the database is captured by value because the
  // listener outlives the test.
  RegistriereBelegEreignis([zaehler, id, db = w.db](const db::DB& von, int64_t beleg, const std::string& e) {
    if (beleg == id && e == "finalisiert" && von.dialect() == db.dialect()) ++*zaehler;
  });
  for (const auto& fall : faelle) {
    fall.vorbereiten();
    EXPECT_EQ(fehlerVon([&] { w.repo.Finalize(id, 0); }).rfind(fall.fehlerAnfang, 0), 0u) << fall.name;
    EXPECT_EQ(w.zustand(id), vorher) << fall.name;
    // A sequence row may exist already, but its counter must still be 0. A failed attempt that
    // kept its number would leave a gap in the range.
    EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `number_sequences` WHERE `last_number` > 0").get<int64_t>(0), 0)
        << fall.name;
    EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0), 0) << fall.name;
    EXPECT_EQ(ereignisse.load(), 0) << fall.name;
    // Undoing the damage before the next case makes each failure come from its own cause and not
    // from one left behind.
    fall.zurueck();
  }
  // The same draft goes through once nothing is broken. It gets number 1 after all the failed
  // attempts, and its event is reported once, so neither numbers nor events were spent on the
  // failures.
  EXPECT_TRUE(w.repo.Finalize(id, 0).Posted);
  EXPECT_EQ(ereignisse.load(), 1);
  EXPECT_EQ(w.repo.Get(id).DocumentNumber, "RE2026-00001");
  EXPECT_EQ(belegSperrenAnzahl(), 0u);
}

TEST(Belege, OhneBuchungsanbindung) {
  Frisch f;
  Welt w(f.db, false);
  // Detaching the ledger differs from lacking accounts: with a ledger present the missing accounts
  // stop the finalisation, without one the invoice is frozen and numbered, and the note says that
  // nothing was posted.
  w.repo.Bookings = nullptr;
  const int64_t id = w.beleg({pos("A", 1, 10)});
  auto r = w.repo.Finalize(id, 0);
  EXPECT_FALSE(r.Posted);
  EXPECT_EQ(r.Note, "Buchungsintegration nicht verfügbar.");
  auto d = w.repo.Get(id);
  EXPECT_TRUE(d.IsLocked);
  EXPECT_FALSE(d.MainDBBookingIDs);
}

// Whether a payment code is printed is decided in steps. Without a row for the method the value
// stays unset, so the reader can apply a default; a row gives 0 or 1; and a customer who declined
// turns even a 1 into 0.
TEST(Belege, ZahlungsartUndQrWunschFuerDenDruck) {
  Frisch f;
  Welt w(f.db);
  const int64_t id = w.beleg({pos("A", 1, 10)});
  w.db.exec("UPDATE `documents` SET `payment_method` = 'bank_transfer' WHERE `id` = ?", {id});
  auto d = w.repo.Get(id);
  EXPECT_FALSE(d.PaymentMethodEpcQREnabled) << "ohne eigene Zeile entscheidet die Vorgabe";
  EXPECT_FALSE(d.PaymentMethodNote);
  w.db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `epc_qr_enabled`, "
            "`payment_note`) VALUES (?, 'bank_transfer', 'Überweisung', 0, 'Bitte Rechnungsnummer angeben')",
            {w.betrieb});
  d = w.repo.Get(id);
  EXPECT_EQ(d.PaymentMethodEpcQREnabled, 0);
  EXPECT_EQ(d.PaymentMethodNote.value_or(""), "Bitte Rechnungsnummer angeben");
  w.db.exec("UPDATE `betrieb_payment_methods` SET `epc_qr_enabled` = 1");
  EXPECT_EQ(w.repo.Get(id).PaymentMethodEpcQREnabled, 1);
  w.db.exec("UPDATE `customers` SET `epc_qr_disabled` = 1 WHERE `id` = ?", {w.kunde});
  EXPECT_EQ(w.repo.Get(id).PaymentMethodEpcQREnabled, 0) << "der Kunde hat den Code abgelehnt";
}

TEST(Belege, AngebotBleibtBearbeitbar) {
  Frisch f;
  Welt w(f.db);
  w.db.exec("UPDATE `betriebe` SET `offer_prefix` = 'AN' WHERE `id` = ?", {w.betrieb});
  const int64_t id = w.beleg({pos("A", 1, 10)}, "offer");
  auto r = w.repo.Finalize(id, 0);
  EXPECT_EQ(r.Note, "Angebot – nicht buchungsrelevant, bleibt bearbeitbar.");
  auto d = w.repo.Get(id);
  EXPECT_EQ(d.DocumentNumber, "AN2026-00001");
  EXPECT_EQ(d.Status, "sent");
  EXPECT_FALSE(d.IsLocked);
  // An offer stays unlocked, so the lock alone cannot prevent a second finalisation. It is refused
  // all the same, which keeps the offer from drawing another number, while lines may still be
  // added.
  EXPECT_EQ(fehlerVon([&] { w.repo.Finalize(id, 0); }), kBereitsFinalisiert);
  w.repo.AddItem(id, 19, pos("B", 1, 5));
  EXPECT_EQ(w.repo.Get(id).Items.size(), 2u);
}

TEST(Belege, LagerabgangBeimFinalisieren) {
  Frisch f;
  Welt w(f.db);
  const int64_t p = w.db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`) VALUES ('Ware', 'W1', 1)").lastInsertId;
  const int64_t v = w.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'W1')", {p}).lastInsertId;
  const int64_t l = w.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('HL', 'Hauptlager')").lastInsertId;
  // The opening stock of 20 leaves room to tell the outcomes apart: 8 if only the difference is
  // moved, −2 if the invoice took its full 12 again after the delivery note's 10.
  StockRepository(w.db).Move(v, l, "in", 20, "", 0, "Anfang", 0);
  // a finalised delivery note moves 10; the invoice over 12 from it moves 2
  auto lp = pos("Ware", 10, 0);
  lp.VariantID = v;
  const int64_t ls = w.beleg({lp}, "delivery_note");
  EXPECT_EQ(w.repo.Finalize(ls, 0).Note, "Lieferschein – kein Buchungsvorgang.");
  auto rp = pos("Ware", 12, 5);
  rp.VariantID = v;
  // This link tells the invoice that 10 of its 12 have left the warehouse already, so it takes
  // just 2: 20 − 10 − 2 = 8.
  rp.SourceDocumentID = ls;
  const int64_t re = w.beleg({rp});
  EXPECT_TRUE(w.repo.Finalize(re, 0).Posted);
  auto bestand = [&] {
    return w.db.queryRow("SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ?", {v}).get<double>(0);
  };
  EXPECT_EQ(bestand(), 8);
  // The run is repeatable: it compares with what was moved before instead of booking again, so a
  // retry cannot take the goods twice.
  w.repo.applyDocumentStockOut(re, 0, false);  // a second run moves nothing
  EXPECT_EQ(bestand(), 8);
  // The reversal returns the 2 that the invoice itself moved, not its 12. The 10 of the delivery
  // note stay out, so the stock ends at 10, and another reversal finds nothing left to return.
  w.repo.applyDocumentStockOut(re, 0, true);  // cancellation gives back what the invoice took
  EXPECT_EQ(bestand(), 10);
  w.repo.applyDocumentStockOut(re, 0, true);
  EXPECT_EQ(bestand(), 10);
}

TEST(Belege, SperreUndEreignisse) {
  // The lock is held per document id and released by calling the returned function. Negative ids
  // keep clear of those of stored documents, since the locks are shared across the process.
  auto a = belegSperren(-77);
  std::atomic<bool> zweiter{false};
  std::thread t([&] {
    auto b = belegSperren(-77);
    zweiter = true;
    b();
  });
  // The pause gives the second thread time to reach the lock. On a slow machine it may not get
  // there, but then the flag is still false, so timing cannot make this check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(zweiter.load());
  auto andere = belegSperren(-78);  // another document does not wait
  andere();
  a();
  t.join();
  EXPECT_TRUE(zweiter.load());
  // Entries must disappear once the last holder lets go; otherwise the table of locks would grow
  // with each document touched.
  EXPECT_EQ(belegSperrenAnzahl(), 0u);

  Frisch f;
  DocumentRepository r;
  r.DB = f.db;
  auto gesehen = std::make_shared<std::vector<std::string>>();
  const int64_t beleg = 987654321;
  // An empty listener must be accepted here and must not be called later. The one after it throws
  // on purpose, and the last has to hear the event nonetheless: one failing listener may not
  // silence the others.
  RegistriereBelegEreignis(nullptr);
  RegistriereBelegEreignis([](const db::DB&, int64_t id, const std::string&) {
    if (id == beleg) throw std::runtime_error("kaputt");
  });
  RegistriereBelegEreignis([gesehen](const db::DB&, int64_t id, const std::string& e) {
    if (id == beleg) gesehen->push_back(e);
  });
  r.meldeBelegEreignis(beleg, "zahlung");
  r.meldeBelegEreignis(0, "zahlung");
  {
    db::Tx tx = f.db.begin();
    // The transaction ends without a commit, so nobody may hear of the cancellation. The expected
    // list holds just the payment reported outside a transaction.
    r.mitTx(tx).meldeBelegEreignis(beleg, "storniert");
  }
  EXPECT_EQ(*gesehen, std::vector<std::string>{"zahlung"});
}

// A number counts as a draft's if it is blank or starts with "e-" or "entwurf", ignoring case and
// leading spaces. Real numbers start with their prefix, which is how the rest of the code tells
// the two apart.
TEST(Belege, KleineHelfer) {
  for (const char* s : {"", "   ", "  e-0317", "ENTWURF-1", "entwurf-x"}) EXPECT_TRUE(IsDraftDocumentNumber(s)) << s;
  for (const char* s : {"RE2026-00001", "AN2026-001"}) EXPECT_FALSE(IsDraftDocumentNumber(s)) << s;
  DocumentItem it;
  // The unit shown is the label unless it is blank, then the known name of the code, then the
  // trimmed code itself, and an empty text if both are missing.
  it.UnitLabel = "  ";
  it.UnitCode = "HUR";
  EXPECT_EQ(it.UnitDisplay(), "Std.");
  it.UnitCode = " XY ";
  EXPECT_EQ(it.UnitDisplay(), "XY");
  it.UnitCode.reset();
  EXPECT_EQ(it.UnitDisplay(), "");
  // The suggestion is the earlier of the two dates, whichever argument holds it.
  EXPECT_EQ(LieferdatumVorschlag("2026-03-10", "2026-03-05"), "2026-03-05");
  EXPECT_EQ(LieferdatumVorschlag("2026-03-01", "2026-03-05"), "2026-03-01");
  EXPECT_EQ(timeYear("2025-12-31"), 2025);
}

// --- numbers under load ------------------------------------------------------------------

namespace {

// 8 threads finalise 400 drafts of one range, 50 of them twice at the same
// moment: every number once, 1..400 without gap, the counter at 400.
void nummernLast(const db::DB& db) {
  Welt w(db);
  std::vector<int64_t> ids;
  // Amounts from 1 to 7 and two rates make the postings differ, so the comparison of sums at the
  // end would notice one posted twice or missed.
  for (int i = 0; i < 400; ++i) ids.push_back(w.beleg({pos("A", 1, 1 + i % 7, i % 2 ? 19 : 7)}));
  std::vector<int64_t> arbeit;
  for (int i = 0; i < 400; ++i) {
    arbeit.push_back(ids[size_t(i)]);
    // The repeated entry sits right behind the first, so two threads are likely to take both at
    // almost the same time. Every eighth draft is repeated: 50 extra entries, 450 in all.
    if (i % 8 == 0) arbeit.push_back(ids[size_t(i)]);  // the same draft twice in a row
  }
  std::atomic<size_t> naechster{0};
  std::atomic<int> ok{0}, doppelt{0};
  std::mutex mu;
  std::vector<std::string> andere;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // The shared counter hands out each index once. Threads draw until it passes the end of the
      // list, so a slow finalisation holds up only its own thread.
      for (size_t i; (i = naechster++) < arbeit.size();) {
        try {
          if (w.repo.Finalize(arbeit[i], 1).Posted) ++ok;
        } catch (const std::exception& e) {
          // Being told that the document is already final is the expected fate of the second
          // attempt and is counted. Any other message is collected under the mutex and fails the
          // test later, as an exception leaving a thread would end the process.
          if (std::string(e.what()) == kBereitsFinalisiert) ++doppelt;
          else {
            std::lock_guard<std::mutex> g(mu);
            andere.push_back(e.what());
          }
        }
      }
    });
  for (auto& t : threads) t.join();
  // The message is built only when the expectation fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(andere.empty()) << andere.front();
  EXPECT_EQ(ok.load(), 400);
  EXPECT_EQ(doppelt.load(), 50);
  std::set<std::string> nummern;
  for (const auto& r : db.query("SELECT `document_number` FROM `documents` WHERE `betrieb_id` = ?", {w.betrieb}))
    nummern.insert(r.get<std::string>(0));
  // A set of 400 means no number was given twice. Together with the loop below, which finds each
  // number from 1 to 400, it also rules out gaps.
  ASSERT_EQ(nummern.size(), 400u);
  for (int i = 1; i <= 400; ++i) EXPECT_TRUE(nummern.count(formatDocumentNumber("RE", 2026, 5, i))) << i;
  EXPECT_EQ(db.queryRow("SELECT `last_number` FROM `number_sequences` WHERE `betrieb_id` = ? AND `sequence_type` = "
                        "'invoice' AND `year` = 2026",
                        {w.betrieb})
                .get<int64_t>(0),
            400);
  // every invoice is posted exactly once: receivable = gross over all
  auto s = db.queryRow("SELECT (SELECT SUM(`total_gross`) FROM `documents` WHERE `betrieb_id` = ?), (SELECT "
                       "SUM(`amount`) FROM `bookings` WHERE `debit_account_id` = ?)",
                       {w.betrieb, w.forderung});
  EXPECT_EQ(cent(s.get<double>(0)), cent(s.get<double>(1)));
}

}  // namespace

TEST(BelegNummern, SQLite) {
  Frisch f;
  nummernLast(f.db);
}

TEST(BelegNummern, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  nummernLast(f.db);
}

// --- drafts, article texts, language ----------------------------------------------------

// A document drawn at 00:30 in Berlin (23:30 UTC) is dated on Berlin's day,
// and falls due fourteen calendar days later.
TEST(BelegEntwurf, DatumIstDerGeschaeftstag) {
  Frisch f;
  Welt w(f.db);
  // Holds the clock while it is in scope, so it has to be set before the draft is created. In
  // March Berlin is one hour ahead of UTC, which moves 23:30 on the 4th to 00:30 on the 5th;
  // fourteen days later is the 19th.
  uhr::FesteZeit zeit("2026-03-04 23:30:00");
  auto e = w.repo.CreateProvisionalDraft(w.betrieb, 0, "invoice", 0, w.kunde);
  auto r = w.db.queryRow("SELECT `document_date`, `due_date` FROM `documents` WHERE `id` = ?", {e.ID});
  EXPECT_EQ(r.get<std::string>(0).substr(0, 10), "2026-03-05");
  EXPECT_EQ(r.get<std::string>(1).substr(0, 10), "2026-03-19");
}

// An invoice falls due by the customer's payment term, else the business's;
// the due date follows a new document date or customer until the user sets
// one of their own.
TEST(BelegEntwurf, FaelligNachZahlungszielDesKunden) {
  Frisch f;
  Welt w(f.db);
  uhr::FesteZeit zeit("2026-03-04 10:00:00");
  const int64_t dreissig = neuerKunde(w.db, "K30", "Dreißig GmbH");
  w.db.exec("UPDATE `customers` SET `default_payment_terms_days` = 30 WHERE `id` = ?", {dreissig});
  w.db.exec("UPDATE `betriebe` SET `default_due_days` = 21 WHERE `id` = ?", {w.betrieb});
  const int64_t ohneZiel = neuerKunde(w.db, "K0", "Ohne Ziel");
  // A term of 0 days counts as no term of the customer's own, so the business's 21 days apply: 4
  // March plus 21 is 25 March.
  w.db.exec("UPDATE `customers` SET `default_payment_terms_days` = 0 WHERE `id` = ?", {ohneZiel});
  auto faellig = [&](int64_t id) {
    return w.db.queryRow("SELECT `due_date` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0).substr(0, 10);
  };
  struct Fall {
    int64_t kunde;
    const char* typ;
    // With 30 days, 4 March leads to 3 April. The offer gets 30 days as well, although its
    // customer has no term and the business says 21, so the business's days do not govern offers.
    const char* erwartet;
  } faelle[] = {{dreissig, "invoice", "2026-04-03"},
                {ohneZiel, "invoice", "2026-03-25"},
                {0, "invoice", "2026-03-25"},
                {ohneZiel, "offer", "2026-04-03"}};
  for (const auto& fall : faelle)
    EXPECT_EQ(faellig(w.repo.CreateProvisionalDraft(w.betrieb, 0, fall.typ, 0, fall.kunde).ID), fall.erwartet)
        << fall.kunde << " " << fall.typ;

  // The editor: a draft opened without customer gets one with 30 days.
  const int64_t id = w.repo.CreateProvisionalDraft(w.betrieb, 0, "invoice", 0, 0).ID;
  UpdateHeaderInput h;
  h.CustomerID = dreissig;
  h.DocumentDate = "2026-03-05";
  // The form sends back the automatic date it was given, 25 March. Since that is what the old term
  // yields, it counts as not set by the user and is replaced: 5 March plus the new customer's 30
  // days is 4 April.
  h.DueDate = faellig(id);
  w.repo.UpdateHeader(id, h);
  EXPECT_EQ(faellig(id), "2026-04-04");
  // A new date moves it along (across the month end).
  h.DocumentDate = "2026-01-31";
  h.DueDate = "2026-04-04";
  w.repo.UpdateHeader(id, h);
  EXPECT_EQ(faellig(id), "2026-03-02");
  // As does the page, which moved it with the date by the draft's term
  // before the customer with 30 days was saved.
  const int64_t seite = w.repo.CreateProvisionalDraft(w.betrieb, 0, "invoice", 0, 0).ID;
  h.DocumentDate = "2026-03-01";
  // 22 March is 1 March plus the 21 days that applied before the customer was chosen. The date
  // thus still counts as automatic and moves on to 31 March under the 30 days.
  h.DueDate = "2026-03-22";
  w.repo.UpdateHeader(seite, h);
  EXPECT_EQ(faellig(seite), "2026-03-31");
  // A date the user set stays, whatever date or customer follows.
  h.DueDate = "2026-05-15";
  w.repo.UpdateHeader(id, h);
  h.DocumentDate = "2026-02-10";
  h.CustomerID = ohneZiel;
  w.repo.UpdateHeader(id, h);
  EXPECT_EQ(faellig(id), "2026-05-15");

  // Choosing the customer in the editor moves an automatic due date at once,
  // never one set by hand.
  const int64_t wahl = w.repo.CreateProvisionalDraft(w.betrieb, 0, "invoice", 0, 0).ID;
  w.db.exec("UPDATE `documents` SET `customer_id` = ? WHERE `id` = ?", {dreissig, wahl});
  // In both calls the second argument is the customer the draft had before the change, whose term
  // shows whether the stored date was automatic. The new date is returned, or an empty text if a
  // date set by hand was left alone.
  EXPECT_EQ(w.repo.FaelligkeitNachKunde(wahl, 0), "2026-04-03");
  EXPECT_EQ(faellig(wahl), "2026-04-03");
  w.db.exec("UPDATE `documents` SET `due_date` = '2026-06-01', `customer_id` = ? WHERE `id` = ?", {ohneZiel, wahl});
  EXPECT_EQ(w.repo.FaelligkeitNachKunde(wahl, dreissig), "");
  EXPECT_EQ(faellig(wahl), "2026-06-01");

  // The conversion of an offer takes the term as well.
  w.db.exec("UPDATE `customers` SET `default_payment_terms_days` = 30 WHERE `id` = ?", {w.kunde});
  const int64_t angebot = w.beleg({pos("A", 1, 10)}, "offer", "2026-03-04");
  const int64_t rechnung = w.repo.ConvertOfferToInvoice(angebot, w.betrieb, "RE", 5, 0);
  EXPECT_EQ(faellig(rechnung), "2026-04-03");

  // The table crosses a leap day and a year end, takes 0 days as the same day, and shows that a
  // date that does not exist or is not written year first gives an empty text instead of a shifted
  // date.
  struct Tage {
    const char* datum;
    int64_t tage;
    const char* erwartet;
  } tage[] = {{"2028-02-15", 14, "2028-02-29"}, {"2026-12-20", 30, "2027-01-19"}, {"2026-03-04", 0, "2026-03-04"},
              {"2026-02-30", 14, ""},           {"04.03.2026", 14, ""},           {"", 14, ""}};
  for (const auto& t : tage) EXPECT_EQ(FaelligAm(t.datum, t.tage), t.erwartet) << t.datum;
}

TEST(BelegEntwuerfe, VorlaeufigUndVorbereitet) {
  Frisch f;
  Welt w(f.db);
  w.db.exec("UPDATE `customers` SET `discount_pct` = 5 WHERE `id` = ?", {w.kunde});
  struct Fall {
    std::string typ, label, art;
    bool pauschal;
  };
  // An order confirmation is stored as an invoice with the neutral label. The last field says
  // whether the customer's own 5 % is entered as a global discount, which delivery notes do not
  // get.
  for (const auto& fall : std::vector<Fall>{{"order_confirmation", "Entwurf", "invoice", true},
                                            {"offer", "Angebot", "offer", true},
                                            {"delivery_note", "Lieferschein", "delivery_note", false}}) {
    auto e = w.repo.CreateProvisionalDraft(w.betrieb, 0, fall.typ, 0, w.kunde);
    EXPECT_EQ(e.Label, fall.label);
    auto r = w.db.queryRow("SELECT `document_type`, `is_provisional`, `global_discount_type`, `payment_method`, "
                           "`delivery_date` FROM `documents` WHERE `id` = ?",
                           {e.ID});
    EXPECT_EQ(r.get<std::string>(0), fall.art);
    EXPECT_EQ(r.get<int64_t>(1), 1);
    EXPECT_EQ(!r.at(2).isNull(), fall.pauschal) << fall.typ;
    // Both sides are booleans: the column has to be null exactly when the kind is not the one that
    // uses it. Payment methods belong to invoices, and a delivery date is preset just for delivery
    // notes.
    EXPECT_EQ(r.at(3).isNull(), fall.art != "invoice") << fall.typ;
    EXPECT_EQ(r.at(4).isNull(), fall.art != "delivery_note") << fall.typ;
  }
  // stale provisional drafts go, one with a line or a fresh one stays
  auto alt = w.repo.CreateProvisionalDraft(w.betrieb, 0, "invoice", 0, w.kunde).ID;
  auto mitZeile = w.repo.CreateProvisionalDraft(w.betrieb, 0, "invoice", 0, w.kunde).ID;
  auto frisch = w.repo.CreateProvisionalDraft(w.betrieb, 0, "invoice", 0, w.kunde).ID;
  // Backdating two of the three separates the conditions. The old empty draft goes, the equally
  // old one with a line stays, and so does the empty one created just now.
  w.db.exec("UPDATE `documents` SET `created_at` = '2020-01-01 00:00:00' WHERE `id` IN (?, ?)", {alt, mitZeile});
  w.db.exec("INSERT INTO `document_items` (`document_id`, `name`) VALUES (?, 'X')", {mitZeile});
  w.repo.PurgeProvisionalDocuments(w.betrieb);
  auto da = [&](int64_t id) { return w.db.queryOpt("SELECT 1 FROM `documents` WHERE `id` = ?", {id}).has_value(); };
  EXPECT_FALSE(da(alt));
  EXPECT_TRUE(da(mitZeile));
  EXPECT_TRUE(da(frisch));

  // a prepared draft stores the distributed VAT and the caller sees it
  std::vector<PreparedDocumentItem> z(3);
  for (auto& p : z) {
    p.Name = "Stunde";
    p.Quantity = 1;
    p.UnitPriceNet = p.LineNet = 0.10;
    p.TaxRate = 19;
    p.TaxCategory = "S";
    // Each line arrives with its own rounded share, 0.019. The draft replaces it: the VAT on 0.30
    // is 0.06, so the first line must carry 0.022, both in the database and in the caller's
    // vector.
    p.LineTax = 0.019;
  }
  z[0].ProjectEntryIDs = {11, 12};
  DocumentInput in;
  in.CustomerID = w.kunde;
  in.DocumentDate = "2026-03-10";
  int64_t id = 0;
  {
    db::Tx tx = w.db.begin();
    // The caller owns the transaction, because the billing of entries and the new draft have to
    // succeed or fail together. A missing one is refused before anything is stored.
    EXPECT_EQ(fehlerVon([&] { w.repo.CreatePreparedDraftTx(nullptr, w.betrieb, "standard", z, in); }),
              "Transaktion fehlt");
    id = w.repo.CreatePreparedDraftTx(&tx, w.betrieb, "standard", z, in);
    tx.commit();
  }
  EXPECT_EQ(zehntausendstel(z[0].LineTax), 220);
  auto d = w.repo.Get(id);
  EXPECT_EQ(cent(d.TaxTotal), 6);
  EXPECT_EQ(zehntausendstel(d.Items[0].LineTax), 220);
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `project_invoice_items` WHERE `document_item_id` = ?", {d.Items[0].ID})
                .get<int64_t>(0),
            2);
  {
    db::Tx tx = w.db.begin();
    // The appended line gets position 4, after the three stored ones, whatever position it had in
    // the caller's list.
    w.repo.AppendPreparedItemsTx(&tx, id, {z[1]});
    tx.commit();
  }
  EXPECT_EQ(w.repo.Get(id).Items.back().Position, 4);
}

// A prepared draft of the lines, with further lines appended in the same
// transaction.
int64_t vorbereiteterEntwurf(Welt& w, std::vector<PreparedDocumentItem>& zeilen,
                             const std::vector<PreparedDocumentItem>& weitere = {}) {
  // The first list is taken by reference because the creation writes the distributed VAT back into
  // it. Nothing is visible to others until the commit, which comes after the further lines are
  // appended.
  DocumentInput in;
  in.CustomerID = w.kunde;
  in.DocumentDate = "2026-03-10";
  db::Tx tx = w.db.begin();
  const int64_t id = w.repo.CreatePreparedDraftTx(&tx, w.betrieb, "standard", zeilen, in);
  if (!weitere.empty()) w.repo.AppendPreparedItemsTx(&tx, id, weitere);
  tx.commit();
  return id;
}

// Hundreds of prepared lines, new and appended, each keep their own
// position, values and project links, whatever statements carry them.
void vieleVorbereiteteZeilen(db::DB db) {
  Welt w(db);
  auto zeilen = [](int von, int n) {
    std::vector<PreparedDocumentItem> z(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      auto& p = z[size_t(i)];
      p.Name = "Zeile " + std::to_string(von + i);
      p.Quantity = 1 + i % 3;
      p.UnitPriceNet = 10 + i;
      p.LineNet = p.Quantity * p.UnitPriceNet;
      p.TaxRate = 19;
      p.TaxCategory = "S";
      p.LineTax = money::RoundN(p.LineNet * 0.19, 2);
      p.LineGross = p.LineNet + p.LineTax;
      // Every seventh line stands for several entries, every fifth for none.
      if (i % 5 != 0) p.ProjectEntryIDs = {int64_t(1000 * (von + i))};
      // Runs after the line above and overrides it, so index 35 has two links although it is a
      // multiple of five, index 5 has none and index 6 has one. The ids derive from the line's
      // number, so a link attached to the wrong line is recognised.
      if (i % 7 == 0) p.ProjectEntryIDs = {int64_t(1000 * (von + i)), int64_t(1000 * (von + i) + 1)};
    }
    return z;
  };
  auto erste = zeilen(1, 250), weitere = zeilen(251, 101);
  const int64_t id = vorbereiteterEntwurf(w, erste, weitere);
  size_t links = 0;
  for (const auto* z : {&erste, &weitere})
    for (const auto& p : *z) links += p.ProjectEntryIDs.size();
  // The left join keeps lines without links, for which the smallest id is given as 0. Sorting by
  // line id rather than position makes the position itself something to check.
  const auto r = w.db.query("SELECT di.`position`, di.`name`, di.`quantity`, di.`unit_price_net`, "
                            "COALESCE(MIN(l.`project_entry_id`), 0), COUNT(l.`project_entry_id`) FROM "
                            "`document_items` di LEFT JOIN `project_invoice_items` l ON l.`document_item_id` = di.`id` "
                            "AND l.`document_id` = di.`document_id` WHERE di.`document_id` = ? GROUP BY di.`id`, "
                            "di.`position`, di.`name`, di.`quantity`, di.`unit_price_net` ORDER BY di.`id`",
                            {id});
  ASSERT_EQ(r.size(), 351u);
  size_t gezaehlt = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    // The first 250 rows come from the creation, the other 101 from the append, whose positions
    // have to continue at 251.
    const auto& p = k < 250 ? erste[k] : weitere[k - 250];
    EXPECT_EQ(r[k].get<int64_t>(0), int64_t(k + 1));
    EXPECT_EQ(r[k].get<std::string>(1), p.Name);
    EXPECT_EQ(r[k].get<double>(2), p.Quantity) << p.Name;
    EXPECT_EQ(r[k].get<double>(3), p.UnitPriceNet) << p.Name;
    EXPECT_EQ(r[k].get<int64_t>(4), p.ProjectEntryIDs.empty() ? 0 : p.ProjectEntryIDs[0]) << p.Name;
    EXPECT_EQ(r[k].get<int64_t>(5), int64_t(p.ProjectEntryIDs.size())) << p.Name;
    gezaehlt += size_t(r[k].get<int64_t>(5));
  }
  EXPECT_EQ(gezaehlt, links);
  // Counts the links by document alone. A link hanging on a line that does not belong to this
  // document would be missing from the joined count above but show up here.
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `project_invoice_items` WHERE `document_id` = ?", {id}).get<int64_t>(0),
            int64_t(links));
}

TEST(BelegEntwuerfe, VieleVorbereiteteZeilen) {
  Frisch f;
  vieleVorbereiteteZeilen(f.db);
}

TEST(BelegEntwuerfe, VieleVorbereiteteZeilenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  vieleVorbereiteteZeilen(f.db);
}

// Two appends to one draft at the same time: the second starts while the
// first holds its lines uncommitted, after a read of its own (as a billing
// reads the project first), and still continues after the first's lines.
void zweiAnhaengeGleichzeitig(db::DB db) {
  Welt w(db);
  auto zeilen = [](const std::string& name, int n) {
    std::vector<PreparedDocumentItem> z(static_cast<size_t>(n));
    for (auto& p : z) {
      p.Name = name;
      p.Quantity = 1;
      p.UnitPriceNet = p.LineNet = 10;
      p.TaxRate = 19;
      p.TaxCategory = "S";
      p.LineTax = 1.9;
      p.LineGross = 11.9;
    }
    return z;
  };
  auto erste = zeilen("Entwurf", 2);
  const int64_t id = vorbereiteterEntwurf(w, erste);
  std::atomic<bool> angehaengt{false};
  std::string fehler;
  std::mutex mu;
  auto merken = [&](const std::exception& e) {
    std::lock_guard<std::mutex> l(mu);
    fehler += std::string(e.what()) + "; ";
  };
  std::thread a([&] {
    try {
      db::Tx tx = w.db.begin();
      w.repo.AppendPreparedItemsTx(&tx, id, zeilen("A", 3));
      angehaengt = true;
      // The first transaction stays open for 300 ms after the signal, so the second appends while
      // these lines exist but are uncommitted.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      tx.commit();
    } catch (const std::exception& e) {
      // The signal is given on failure too; otherwise the other thread would wait for it forever
      // and the test would hang instead of reporting the error.
      angehaengt = true;
      merken(e);
    }
  });
  std::thread b([&] {
    while (!angehaengt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    try {
      db::Tx tx = w.db.begin();
      // Under InnoDB's default isolation this read fixes the snapshot of the transaction, before
      // the first one commits. A later plain read of the highest position would not see the first
      // one's lines, so the append has to lock and read the current state.
      tx.queryRow("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {id});
      w.repo.AppendPreparedItemsTx(&tx, id, zeilen("B", 3));
      tx.commit();
    } catch (const std::exception& e) {
      merken(e);
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(fehler, "");
  const auto r = w.db.query("SELECT `position`, `name` FROM `document_items` WHERE `document_id` = ? ORDER BY "
                            "`position`, `id`",
                            {id});
  // Two lines from the draft and three from each append. Positions 1 to 8 without repetition, in
  // the order draft, A, B, show that the second append waited and then counted on.
  ASSERT_EQ(r.size(), 8u);
  for (size_t k = 0; k < r.size(); ++k) {
    EXPECT_EQ(r[k].get<int64_t>(0), int64_t(k + 1));
    EXPECT_EQ(r[k].get<std::string>(1), k < 2 ? "Entwurf" : k < 5 ? "A" : "B") << k;
  }
}

TEST(BelegEntwuerfe, ZweiAnhaengeGleichzeitig) {
  Frisch f;
  zweiAnhaengeGleichzeitig(f.db);
}

TEST(BelegEntwuerfe, ZweiAnhaengeGleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  zweiAnhaengeGleichzeitig(f.db);
}

TEST(BelegTexte, ArtikeltextUndNummer) {
  // The cases pin down the cleaning: paragraphs and list items become lines, runs of blank lines
  // and spaces shrink, script and style go with their content, entities encoded twice are decoded
  // fully, and a lone "<" that opens no tag stays as text.
  const std::vector<std::pair<std::string, std::string>> texte = {
      {"<p>Erster Absatz</p><p>Zweiter</p><ul><li>Eins</li><li>Zwei &amp;amp; drei</li></ul>",
       "Erster Absatz\nZweiter\n- Eins\n- Zwei & drei"},
      {"Zeile 1\r\nZeile 2\r\n\r\n\r\n\r\n\r\nZeile 3  mit   Leer", "Zeile 1\nZeile 2\n\nZeile 3 mit Leer"},
      {"<div>a<script>\nalert(1)\n</script><style>x{}</style>b</div>", "ab"},
      {"Preis < 5 & mehr", "Preis < 5 & mehr"},
      {"M&amp;uuml;ller &#228; &#x20AC;", "Müller ä €"},
  };
  for (const auto& [ein, aus] : texte) EXPECT_EQ(ArtikelTextFuerBeleg(ein), aus) << ein;
  EXPECT_EQ(ArtikelKurztextFuerBeleg("<p>kurz</p>\n<p>text</p>"), "kurz text");
  // The suffix is dropped only in its exact upper-case form and only if the rest is the product's
  // own number. A lower-case suffix or a different stem is kept, with just the surrounding spaces
  // removed.
  EXPECT_EQ(Artikelnummer(" W1-DEF ", "W1"), "W1");
  EXPECT_EQ(Artikelnummer("W1-def", "W1"), "W1-def");
  EXPECT_EQ(Artikelnummer(" X-DEF ", "W1"), "X-DEF");
  EXPECT_EQ(NormBelegsprache(" EN "), "en");
  EXPECT_EQ(NormBelegsprache("fr"), "");

  Frisch f;
  Welt w(f.db);
  const int64_t p = w.db.exec("INSERT INTO `products` (`name`, `sku`) VALUES ('Ware', 'W1')").lastInsertId;
  const int64_t v = w.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'W1-DEF')", {p}).lastInsertId;
  auto mit = pos("Ware", 1, 10);
  mit.SKU = "W1-DEF";
  mit.VariantID = v;
  auto ohne = pos("frei", 1, 10);
  // Same number but no variant, so there is no product to compare with and the text stays as
  // entered. The line with the variant is printed as "W1".
  ohne.SKU = "W1-DEF";
  const int64_t id = w.beleg({mit, ohne});
  auto d = w.repo.Get(id);
  EXPECT_EQ(d.Items[0].SKU.value_or(""), "W1");
  EXPECT_EQ(d.Items[1].SKU.value_or(""), "W1-DEF");
  // language: the live customer while a draft, the frozen one when final
  w.db.exec("UPDATE `customers` SET `language` = 'en' WHERE `id` = ?", {w.kunde});
  EXPECT_EQ(w.repo.Get(id).Belegsprache, "en");
  w.repo.Finalize(id, 0);
  w.db.exec("UPDATE `customers` SET `language` = 'de' WHERE `id` = ?", {w.kunde});
  EXPECT_EQ(w.repo.Get(id).Belegsprache, "en");
}

// The address check follows a change of the address at once; on MariaDB a
// check while nothing changed reads no address.
void anschriftGehalten(const db::DB& db) {
  Welt w(db);
  const int64_t adresse = w.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, "
                                    "`zip_code`, `city`) VALUES (?, 'billing', 'Weg 1', '', 'Ort')",
                                    {w.kunde})
                              .lastInsertId;
  const int64_t id = w.beleg({pos("A", 1, 10)});
  const Document d = w.repo.Get(id);
  // Returns the texts of one check and, on request, how many statements read the customer's
  // addresses. The inner block ends the observation before the counting starts. The count depends
  // on the wording of that query, so the search text has to follow if the query is rephrased.
  auto punkte = [&](uint64_t* anschriften) {
    std::set<std::string> texte;
    std::vector<std::string> gesehen;
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
      for (const auto& x : w.repo.BelegPruefen(&d, "2026-03-10").Punkte) texte.insert(x.Text);
    }
    if (anschriften)
      *anschriften = uint64_t(std::count_if(gesehen.begin(), gesehen.end(), [](const std::string& sql) {
        return sql.find("FROM `customer_addresses` WHERE `customer_id`") != std::string::npos;
      }));
    return texte;
  };
  EXPECT_TRUE(punkte(nullptr).count("Anschrift unvollständig: PLZ fehlt"));
  uint64_t gelesen = 0;
  EXPECT_TRUE(punkte(&gelesen).count("Anschrift unvollständig: PLZ fehlt"));
  // Only MariaDB is held to zero reads. SQLite has to give the right answer but may read the
  // address again.
  if (db.isMariaDB()) EXPECT_EQ(gelesen, 0u) << "kept while the address did not change";
  // The address is changed by plain SQL, past the repository, so whatever was kept has to notice
  // the change in the table itself. The document loaded at the start is reused, so the new answer
  // cannot come from it.
  w.db.exec("UPDATE `customer_addresses` SET `zip_code` = '12345' WHERE `id` = ?", {adresse});
  EXPECT_TRUE(punkte(nullptr).count("Anschrift vollständig"));
  w.db.exec("DELETE FROM `customer_addresses` WHERE `id` = ?", {adresse});
  EXPECT_TRUE(punkte(nullptr).count("Keine Anschrift beim Kunden"));
}

TEST(BelegPruefung, AnschriftGehalten) {
  Frisch f;
  anschriftGehalten(f.db);
}

TEST(BelegPruefung, AnschriftGehaltenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  anschriftGehalten(f.db);
}

TEST(BelegPruefung, PunkteUndZaehler) {
  Frisch f;
  Welt w(f.db);
  w.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `zip_code`, `city`) VALUES (?, "
            "'billing', 'Weg 1', '', 'Ort')",
            {w.kunde});
  auto nullE = pos("frei", 1, 250, 0);
  nullE.TaxCategory = "E";
  // The first line reaches 250.00 at 0 %, exactly the limit for small invoices, which is thus
  // inclusive. The second is empty in name, quantity and price and triggers the points about
  // missing details without adding to the total.
  const int64_t id = w.beleg({nullE, pos("", 0, 0)});
  auto d = w.repo.Get(id);
  auto p = w.repo.BelegPruefen(&d, "2026-03-10");
  // Looking up a text that was not reported yields an empty level, so a missing point fails its
  // comparison and not the lookup.
  std::map<std::string, std::string> stufe;
  for (const auto& x : p.Punkte) stufe[x.Text] = x.Stufe;
  EXPECT_EQ(stufe["Anschrift unvollständig: PLZ fehlt"], "fehler");
  EXPECT_EQ(stufe["1 Position(en) ohne Bezeichnung"], "fehler");
  EXPECT_EQ(stufe["1 Position(en) ohne Preis"], "warnung");
  EXPECT_EQ(stufe["1 Position(en) mit 0 % Umsatzsteuer ohne Befreiungsgrund"], "warnung");
  EXPECT_EQ(stufe["Kleinbetragsrechnung (bis 250 €, § 33 UStDV) – verringerte Pflichtangaben genügen"], "ok");
  EXPECT_EQ(stufe["Betrieb ohne Steuernummer und USt-IdNr."], "fehler");
  EXPECT_EQ(stufe["Liefer-/Leistungsdatum wird beim Finalisieren auf 10.03.2026 (Rechnungsdatum) gesetzt"], "ok");
  int64_t fehler = 0, warnungen = 0;
  // The counters have to agree with the list itself, as the release depends on them: with errors
  // present, as here, it is denied.
  for (const auto& x : p.Punkte) {
    fehler += x.Stufe == "fehler";
    warnungen += x.Stufe == "warnung";
  }
  EXPECT_EQ(p.Fehler, fehler);
  EXPECT_EQ(p.Warnungen, warnungen);
  EXPECT_FALSE(p.Freigabe());

  // a finalised invoice over the same amount within 30 days
  const int64_t erste = w.beleg({pos("A", 1, 10)}, "invoice", "2026-02-08");
  w.repo.Finalize(erste, 0);
  // From 8 February to 10 March are 30 days, to 11 March 31, so the pair marks the last day that
  // still counts as a possible duplicate. The distance runs between the document dates; the day of
  // the check, 20 March, is the same for both.
  for (const auto& [datum, erwartet] : std::vector<std::pair<std::string, bool>>{{"2026-03-10", true}, {"2026-03-11", false}}) {
    const int64_t zweite = w.beleg({pos("A", 1, 10)}, "invoice", datum);
    auto z = w.repo.Get(zweite);
    bool gefunden = false;
    for (const auto& x : w.repo.BelegPruefen(&z, "2026-03-20").Punkte)
      gefunden = gefunden || startsWith(x.Text, "Möglicher Doppelbeleg: Rechnung RE2026-00001");
    EXPECT_EQ(gefunden, erwartet) << datum;
  }
}

// --- a finalising process killed at random moments ------------------------------------------

// The child of the crash test: finalises every draft of the given database
// file until it is killed; skipped in an ordinary run.
TEST(BelegAbsturz, KindProzess) {
  // The variable is set only by the crash test, so its presence separates the child from an
  // ordinary run of the whole suite.
  const char* datei = std::getenv("KH_BELEG_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  DocumentRepository repo = NeuesDocumentRepository(db);
  for (const auto& r : db.query("SELECT `id` FROM `documents` WHERE `is_locked` = 0 ORDER BY `id`")) {
    try {
      repo.Finalize(r.get<int64_t>(0), 1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Kind: %s\n", e.what());
      // Leaves at once without cleanup and with a code of its own, which the parent uses to tell a
      // failed finalisation from a killed process.
      std::_Exit(3);
    }
  }
  std::_Exit(0);
}

TEST(BelegAbsturz, SigkillWaehrendDesFinalisierens) {
  Frisch f;
  Welt w(f.db);
  const int64_t p = w.db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`) VALUES ('Ware', 'W1', 1)").lastInsertId;
  const int64_t v = w.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'W1')", {p}).lastInsertId;
  const int64_t l = w.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('HL', 'Hauptlager')").lastInsertId;
  StockRepository(w.db).Move(v, l, "in", 100000, "", 0, "Anfang", 0);
  for (int i = 0; i < 400; ++i) {
    std::vector<DocumentItemInput> z;
    // Nine services and one stocked item make a finalisation write many rows, which widens the
    // time in which the kill can hit it. The ten lines are counted again at the end.
    for (int k = 0; k < 9; ++k) z.push_back(pos("Leistung " + std::to_string(k), 1 + k, 3.33 * (k + 1)));
    auto ware = pos("Ware", 2, 7.5);
    ware.VariantID = v;
    z.push_back(ware);
    w.beleg(z);
  }
  const std::string datei = f.dir.file("b.db");
  std::mt19937 rng(4242);
  for (int runde = 0; runde < 100; ++runde) {
    // a fresh process (not a fork of this threaded one) finalises the drafts
    const std::string env = "KH_BELEG_KIND_DB=" + datei;
    // The child is this same test binary, told by the filter to run the child test alone. Both
    // arrays have to end with a null pointer, and the string behind the environment entry lives
    // until the round is over.
    std::vector<char*> argv = {const_cast<char*>("kind"), const_cast<char*>("--gtest_filter=BelegAbsturz.KindProzess"),
                               nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    pid_t kind = 0;
    ASSERT_EQ(posix_spawn(&kind, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    // the child needs about 0.3 s to start; then it finalises every few ms
    std::this_thread::sleep_for(std::chrono::microseconds(300000 + rng() % 400000));
    // SIGKILL cannot be caught, so the child has no chance to roll back; recovery is up to the
    // next process that opens the file. If the child had finished already, the signal has no
    // effect, since its id stays reserved until waitpid collects it.
    kill(kind, SIGKILL);
    int status = 0;
    waitpid(kind, &status, 0);
    // Code 3 means that a child met an error while finalising, for example because a killed
    // predecessor left something in the way. Being killed or running out of drafts are both fine.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(w.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  int64_t final = 0;
  for (const auto& r : w.db.query(
           "SELECT d.`id`, d.`is_locked`, d.`status`, d.`document_number`, d.`customer_snapshot` IS NOT NULL, "
           "d.`main_db_booking_ids`, (SELECT COUNT(*) FROM `bookings` b WHERE b.`source_id` = d.`id`), (SELECT "
           "COUNT(*) FROM `stock_movements` m WHERE m.`reference_id` = d.`id` AND m.`reference_type` = 'invoice'), "
           "(SELECT COUNT(*) FROM `document_items` di WHERE di.`document_id` = d.`id` AND di.`item_type` = 'normal') "
           "FROM `documents` d WHERE d.`betrieb_id` = ?",
           {w.betrieb})) {
    SCOPED_TRACE(r.get<int64_t>(0));
    EXPECT_EQ(r.get<int64_t>(8), 10);
    // Each document has to be entirely final or entirely a draft. A final one has its number,
    // snapshot, stock movement and two postings, as many as the ids listed in its own row; a draft
    // has none of these.
    if (r.get<int64_t>(1) == 1) {
      ++final;
      EXPECT_EQ(r.get<std::string>(2), "open");
      EXPECT_FALSE(IsDraftDocumentNumber(r.get<std::string>(3)));
      EXPECT_TRUE(r.get<bool>(4));
      EXPECT_EQ(int64_t(split(r.get<std::string>(5), ',').size()), r.get<int64_t>(6));
      EXPECT_EQ(r.get<int64_t>(6), 2);
      EXPECT_GE(r.get<int64_t>(7), 1);
    } else {
      EXPECT_EQ(r.get<std::string>(2), "draft");
      EXPECT_TRUE(IsDraftDocumentNumber(r.get<std::string>(3)));
      EXPECT_FALSE(r.get<bool>(4));
      EXPECT_EQ(r.get<int64_t>(6), 0);
      EXPECT_EQ(r.get<int64_t>(7), 0);
    }
  }
  // Without a single finalised invoice the checks above would have shown nothing, so the test
  // insists that the children got some work done.
  ASSERT_GT(final, 0);
  std::set<std::string> nummern;
  for (const auto& r : w.db.query("SELECT `document_number` FROM `documents` WHERE `is_locked` = 1"))
    nummern.insert(r.get<std::string>(0));
  // Numbers run from 1 to the count of final invoices, and the counter stands at the same value. A
  // kill between drawing a number and freezing the document would otherwise show as a gap.
  for (int64_t i = 1; i <= final; ++i) EXPECT_TRUE(nummern.count(formatDocumentNumber("RE", 2026, 5, i))) << i;
  EXPECT_EQ(w.db.queryRow("SELECT `last_number` FROM `number_sequences` WHERE `sequence_type` = 'invoice'").get<int64_t>(0),
            final);
  // stock moved exactly for the final invoices
  EXPECT_EQ(w.db.queryRow("SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ?", {v}).get<double>(0),
            100000 - 2.0 * double(final));
}

TEST(BelegLoeschen, FreigabenUndVerweigerungen) {
  Frisch f;
  Welt w(f.db);
  const int64_t angebot = w.beleg({pos("A", 1, 10)}, "offer");
  const int64_t ls = w.beleg({pos("L", 1, 0)}, "delivery_note");
  // Sets by hand what a conversion would leave behind: both sources are billed, and the invoice
  // refers to the note through its line and to the offer as its parent.
  w.db.exec("UPDATE `documents` SET `status` = 'billed' WHERE `id` IN (?, ?)", {angebot, ls});
  auto q = pos("aus LS", 1, 10);
  q.SourceDocumentID = ls;
  const int64_t re = w.beleg({q});
  w.db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {angebot, re});
  const int64_t projekt = w.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P1', "
                                    "'Bau', ?)",
                                    {w.betrieb})
                              .lastInsertId;
  for (int i = 0; i < 2; ++i)
    w.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_date`, `title`, `entry_type`, `billed`, "
              "`billed_document_id`) VALUES (?, '2026-03-01', 'Arbeit', 'time', 1, ?)",
              {projekt, re});
  EXPECT_EQ(fehlerVon([&] { w.repo.DeleteDocument(angebot); }),
            "Angebot wurde bereits in eine Rechnung übernommen und kann nicht gelöscht werden.");
  // Deleting the draft undoes what it had claimed: the two project entries become billable again,
  // and offer and delivery note return to open. That is why the offer, refused just before, can be
  // deleted afterwards.
  auto r = w.repo.DeleteDocument(re);
  EXPECT_EQ(r.Message(),
            "Entwurf gelöscht. 2 Projekt-Position(en) sind wieder offen und können erneut abgerechnet werden. 2 "
            "Quellbeleg(e) wurden wieder auf „offen“ gesetzt.");
  EXPECT_EQ(r.RedirectPath(), "/betriebe/invoices");
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed` = 0").get<int64_t>(0), 2);
  EXPECT_EQ(w.repo.DeleteDocument(angebot).Message(), "Angebot gelöscht.");

  const int64_t fertig = w.beleg({pos("F", 1, 10)});
  w.repo.Finalize(fertig, 0);
  const std::string vorher = w.zustand(fertig);
  EXPECT_EQ(fehlerVon([&] { w.repo.DeleteDocument(fertig); }),
            "Finalisierte Rechnungen können nicht gelöscht werden – nur storniert.");
  EXPECT_EQ(w.zustand(fertig), vorher);
  const int64_t entwurf = w.beleg({pos("E", 1, 10)});
  const int64_t fremd = w.beleg({pos("X", 1, 10)});
  w.db.exec("UPDATE `documents` SET `betrieb_id` = ? WHERE `id` = ?", {neuerBetrieb(w.db, "Andere"), fremd});
  // The bulk deletion skips instead of failing: the document of another business and the final one
  // are counted as skipped, and just the remaining draft is removed and listed.
  auto b = w.repo.BulkDeleteDrafts({fremd, fertig, entwurf}, w.betrieb);
  EXPECT_EQ(b.Processed, 1);
  EXPECT_EQ(b.Skipped, 2);
  EXPECT_EQ(b.ProcessedIDs, std::vector<int64_t>{entwurf});
}

// A deletion racing a finalisation: the document ends final with its
// lines, or deleted without a number drawn; never a final number on nothing.
TEST(BelegLoeschen, GegenFinalisierung) {
  Frisch f;
  Welt w(f.db);
  for (int i = 0; i < 20; ++i) {
    const int64_t id = w.beleg({pos("A", 1, 10)});
    // Both sides start at nearly the same moment, and either may win. The thread is joined within
    // the round, as it uses the round's id by reference.
    std::thread t([&] {
      try {
        w.repo.DeleteDocument(id);
      } catch (const std::exception&) {
        // the deletion may lose the race; what stands is checked below
      }
    });
    try {
      w.repo.Finalize(id, 0);
    } catch (const std::exception&) {
      // the finalisation may lose the race; what stands is checked below
    }
    t.join();
    auto k = w.db.queryOpt("SELECT `is_locked`, (SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?) FROM "
                           "`documents` WHERE `id` = ?",
                           {id, id});
    // If the row still exists, the finalisation must have won, and with its line intact. A
    // surviving draft would mean that both sides had failed.
    if (k) {
      EXPECT_EQ(k->get<int64_t>(0), 1);
      EXPECT_EQ(k->get<int64_t>(1), 1);
    }
  }
  const auto n = w.db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `is_locked` = 1").get<int64_t>(0);
  // The highest number drawn equals the count of final documents, so a finalisation that lost to
  // the deletion gave its number back. The fallback to 0 covers the case that the deletion won
  // each round and no counter exists.
  EXPECT_EQ(w.db.queryRow("SELECT COALESCE(MAX(`last_number`), 0) FROM `number_sequences`").get<int64_t>(0), n);
}

TEST(BelegUmwandeln, AngebotNurEinmal) {
  Frisch f;
  Welt w(f.db);
  const int64_t angebot = w.beleg({pos("A", 2, 10), pos("B", 1, 5, 7)}, "offer");
  UpdateHeaderInput h;
  h.CustomerID = w.kunde;
  h.DocumentDate = "2026-03-10";
  h.GlobalDiscountType = "percent";
  h.GlobalDiscountValue = 10;
  h.NotesInternal = "Bitte liefern";
  w.repo.UpdateHeader(angebot, h);
  // four conversions at once: exactly one invoice
  std::atomic<int> ok{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i)
    t.emplace_back([&] {
      try {
        // All four threads convert the same offer through one repository. The winner marks it as
        // billed, and the others have to see that inside their own transaction, not from a check
        // made before it.
        w.repo.ConvertOfferToInvoice(angebot, w.betrieb, "RE", 5, 0);
        ++ok;
      } catch (const std::exception&) {
        // the losers of the race are refused; only the count of winners matters
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(ok.load(), 1);
  auto rechnungen = w.db.query("SELECT `id` FROM `documents` WHERE `parent_document_id` = ?", {angebot});
  ASSERT_EQ(rechnungen.size(), 1u);
  auto d = w.repo.Get(rechnungen[0].get<int64_t>(0));
  // The invoice's note names the offer it came from and keeps the offer's own text behind it.
  EXPECT_EQ(d.NotesInternal.value_or(""), "Aus Angebot " + w.repo.Get(angebot).DocumentNumber + " — Bitte liefern");
  EXPECT_EQ(d.Items.size(), 2u);
  // The discount travels as a header setting, not as lines: two lines, net 20.00 + 5.00 = 25.00
  // undiscounted, and 2.50 recorded as the discount.
  EXPECT_EQ(cent(d.SubtotalNet), 2500);
  EXPECT_EQ(cent(d.DiscountTotal), 250);
  EXPECT_EQ(w.repo.Get(angebot).Status, "billed");
  EXPECT_EQ(fehlerVon([&] { w.repo.DeleteDocument(angebot); }),
            "Angebot wurde bereits in eine Rechnung übernommen und kann nicht gelöscht werden.");
  // A copy is allowed although the offer is billed already, because it claims nothing: it has no
  // parent and so neither blocks nor reopens the offer. Its payment method is preset, as the offer
  // brought none.
  const int64_t kopie = w.repo.CopyToInvoice(angebot, 0);
  auto c = w.repo.Get(kopie);
  EXPECT_FALSE(c.ParentDocumentID);
  EXPECT_EQ(c.Items.size(), 2u);
  EXPECT_EQ(c.PaymentMethod.value_or(""), "bank_transfer");
}
