/*
 * Checks the tax rules twice: first as plain functions on hand-made values, then through
 * Repository against one fixture year on SQLite and MariaDB. For the second part a test opens a
 * scratch database, installiert sets it up and fills it, and a shared check function compares the
 * calculated figures with fixed amounts. The VAT and profit checks also compare totals with the
 * detail rows behind them and merge two businesses. They switch settings in the database along the
 * way and delete them again, so the order of the steps inside them matters.
 */
#include "vat/vat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "vat/vat_testbasis.h"

namespace kh::vat {
namespace {

using namespace testbasis;

// Meant for figures that are already rounded to cents. Where rounded detail rows are added up and
// compared with a total, the tests use EXPECT_NEAR with a tolerance that grows with the number of
// rows.
#define EXPECT_CENT(a, b) EXPECT_NEAR((a), (b), 0.0001)

// ---- pure rules ------------------------------------------------------------------

TEST(Ausgang, BucketRegelMargeUndName) {
  // The scheme is looked at first: reverse_charge gives rc60 even at 19 %, and small_business
  // gives zero even with category E. The category is trimmed and read without regard to case.
  // Under the standard scheme it counts only at rate 0: K gives ieu at 0 but red at 7. Rates match
  // within less than 0.01, so 19.004 is still 19 while 6.99 is not 7.
  struct Fall {
    const char* scheme;
    const char* kat;
    double rate;
    const char* bucket;
  } faelle[] = {
      {"export", "O", 0, "nst"},         {"export", "", 0, "ausf"},       {"intra_eu", " ae ", 0, "rc"},
      {"intra_eu", "", 0, "ieu"},        {"reverse_charge", "", 19, "rc60"}, {"small_business", "", 19, "zero"},
      {"standard", "K", 0, "ieu"},       {"standard", "G", 0, "ausf"},    {"standard", "O", 0.004, "nst"},
      {"standard", "AE", 0, "rc60"},     {"standard", "E", 0, "bfr"},     {"standard", "", 19, "std"},
      {"standard", "Z", 0, "zero"},      {"small_business", "E", 0, "zero"},
      {"standard", "K", 7, "red"},       {"margin_scheme", "", 4.99, "oth"}, {"standard", "", 15, "oth"},
      // fields 81 and 86 take 19 % and 7 % alone; every other rate goes to 35/36
      {"standard", "", 5.5, "oth"},      {"standard", "", 16, "oth"},     {"standard", "", 10.7, "oth"},
      {"standard", "", 19.004, "std"},   {"standard", "", 6.99, "oth"},   {"standard", "", 0.004, "zero"},
  };
  for (const auto& f : faelle) EXPECT_EQ(classifyBucket(f.scheme, f.kat, f.rate), f.bucket) << f.scheme << f.kat;

  // The margin of 190 contains its tax: 190 / 1.19 = 159.66 net, and the remaining 30.34 is tax.
  auto [n, t] = margeAusDifferenz(1190, 1000, 19);
  EXPECT_CENT(n, 159.66);
  EXPECT_CENT(t, 30.34);
  std::tie(n, t) = margeAusDifferenz(1190, 1000, 7);  // computed at 19 %
  EXPECT_CENT(n, 159.66);
  // A sale below the purchase price leaves no margin to tax. Both parts are 0 and not negative, so
  // a loss cannot lower the tax on other sales.
  std::tie(n, t) = margeAusDifferenz(900, 1000, 19);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(t, 0);

  // A company name of blanks counts as missing, and a single personal name comes out without a
  // stray space. A real company name wins over the person and is trimmed.
  EXPECT_EQ(customerDisplayFallback(std::string("   "), std::string("Roda"), std::nullopt), "Roda");
  EXPECT_EQ(customerDisplayFallback(std::string(" Firma "), std::string("A"), std::string("B")), "Firma");
  // The time of day is cut off, and a NULL from the database becomes an empty string.
  EXPECT_EQ(normalizeDate(db::Value("2026-03-05 14:30:00")), "2026-03-05");
  EXPECT_EQ(normalizeDate(db::Value()), "");
}

// Finds the rate that net and tax fit. 16.01 on 100 is close enough to 16, but 12 fits no rate and
// gives no value instead of the nearest one. A net of 0.004 is too small to divide by. With
// several rates listed the amounts decide, and a credit note with both signs negative yields a
// positive 7.
TEST(Vorsteuer, SteuersatzAusBetraegen) {
  EXPECT_EQ(SteuersatzAusBetraegen({}, 100, 19), 19);
  EXPECT_EQ(SteuersatzAusBetraegen({}, 100, 16.01), 16);
  EXPECT_EQ(SteuersatzAusBetraegen({}, 100, 12), std::nullopt);
  EXPECT_EQ(SteuersatzAusBetraegen({}, 0.004, 19), std::nullopt);
  EXPECT_EQ(SteuersatzAusBetraegen({7, 19}, 100, 7), 7);
  EXPECT_EQ(SteuersatzAusBetraegen({}, -100, -7), 7);
}

TEST(Doppik, Einordnung) {
  // Builds a posting from the account keys of its two sides, net, amount, VAT amount and rate. The
  // last flag marks it as the VAT row of another booking.
  auto row = [](const char* dk, const char* ck, double n, double a, double v, double r, bool kind = false) {
    doppikRow d;
    d.DebitKey = dk;
    d.CreditKey = ck;
    d.NetAmount = n;
    d.Amount = a;
    d.VatAmount = v;
    d.VatRate = r;
    d.IsVatBooking = kind;
    return d;
  };
  // The side decides the kind: vat on the credit side is output tax, input_vat on the debit side
  // is input tax. On the opposite side a posting counts only when it is flagged as a VAT row, and
  // then negated: -100 and -19. Without a VAT amount, 19 on a net of 100 is itself taken as the
  // tax and gives rate 19. The rate comes from rounded cents: 19 % of 10.01 is 1.90, though 1.90 /
  // 10.01 is only 18.98 %.
  struct Fall {
    doppikRow r;
    const char* kind;
    double net, tax, rate;
  } faelle[] = {
      {row("bank", "vat", 100, 19, 19, 19), "Umsatzsteuer", 100, 19, 19},
      {row("bank", "vat", 100, 19, 19, 0), "Umsatzsteuer", 100, 19, 19},
      {row("input_vat", "bank", 100, 19, 0, 0), "Vorsteuer", 100, 19, 19},
      {row("input_vat", "bank", 0, 19, 0, 0), "Vorsteuer", 0, 19, 0},
      {row("vat", "bank", 100, 19, 19, 0, true), "Umsatzsteuer", -100, -19, 19},
      {row("bank", "input_vat", 100, 19, 19, 0, true), "Vorsteuer", -100, -19, 19},
      {row("bank", "vat", 0, 119, 0, 0), "Umsatzsteuer", 119, 0, 0},
      {row("vat", "bank", 100, 19, 19, 0, false), "", 0, 0, 0},
      // without a rate: the rate the amounts fit, rounded to cents
      {row("bank", "vat", 10.01, 1.9, 1.9, 0), "Umsatzsteuer", 10.01, 1.9, 19},
      {row("bank", "vat", 100, 5.5, 5.5, 0), "Umsatzsteuer", 100, 5.5, 5.5},
  };
  for (const auto& f : faelle) {
    const auto k = doppikEinordnung(f.r);
    EXPECT_EQ(k.Kind, f.kind);
    EXPECT_CENT(k.Net, f.net);
    EXPECT_CENT(k.Tax, f.tax);
    EXPECT_CENT(k.Rate, f.rate);
  }
  // A rate other than 19 and 7 is reported in 35/36 with its tax, never
  // as untaxed or under the rate it is nearest to; without a rate the
  // rate its amounts fit decides.
  const auto u = doppikOutputTax({row("bank", "vat", 100, 3, 3, 3), row("bank", "vat", 300, 16.5, 16.5, 5.5),
                                  row("bank", "vat", 10.01, 1.9, 1.9, 0), row("bank", "vat", 100, 7, 7, 7)});
  // The 3 % and the 5.5 % posting land together in the other rates: 100 + 300 = 400 net and 3 +
  // 16.50 = 19.50 tax.
  EXPECT_CENT(u.NetOth, 400);
  EXPECT_CENT(u.TaxOth, 19.5);
  EXPECT_CENT(u.NetStd, 10.01);
  EXPECT_CENT(u.TaxStd, 1.9);
  EXPECT_CENT(u.NetRed, 100);
  EXPECT_CENT(u.NetZero, 0);
}

TEST(Ergebnis, ErwerbZuordnenUndZusammenfuehren) {
  // These rates mark the edges of the 7 % field: 0.02 and 9.99 still belong to it, while 10, 0.01
  // and 0 go to the general field, as the next loop shows.
  for (double rate : {7.0, 0.02, 9.99}) {
    Result r;
    r.erwerbZuordnen(rate, 100, 7);
    EXPECT_CENT(r.IntraEuAcquisition7Net, 100) << rate;
  }
  for (double rate : {19.0, 10.0, 0.01, 0.0}) {
    Result r;
    r.erwerbZuordnen(rate, 1000, 190);
    EXPECT_CENT(r.IntraEuAcquisitionNet, 1000) << rate;
    EXPECT_CENT(r.IntraEuAcquisitionTax, 190);
  }
  // The two halves of a cent test when rounding happens. Added first they make 0.01; rounded one
  // by one beforehand they would make 0.02.
  Result a, b;
  a.Payable = 100;
  a.PeriodFrom = "2026-01-01";
  a.NetStandard = 0.005;
  b.Payable = -30;
  b.NetStandard = 0.005;
  const auto m = MergeVatResults({a, b});
  EXPECT_CENT(m.Payable, 70);
  EXPECT_CENT(m.NetStandard, 0.01);
  // Only the first result carries a period, and the merged one takes it over.
  EXPECT_EQ(m.PeriodFrom, "2026-01-01");
  EXPECT_FALSE(m.MarginTotalDifference);
  // Merging nothing gives an empty result with zeros and does not fail.
  const auto leer = MergeVatResults({});
  EXPECT_EQ(leer.Payable, 0);
  EXPECT_EQ(leer.TaxationType, "");
}

TEST(ZM, UploadDatei) {
  // Three of the six rows may reach the file. 0.40 rounds to 0 euros, the row without a number
  // carries a note, and the number with a comma would break the columns.
  std::vector<ZMZeile> z = {{"DE", "123456789", "A", "L", 800.60, 2, ""},
                            {"DE", "123456789", "A", "S", 300, 1, ""},
                            {"AT", "U1", "B", "L", -250.50, 1, ""},
                            {"FR", "X", "C", "L", 0.40, 1, ""},
                            {"", "", "D", "L", 500, 1, kZMHinweisFehlt},
                            {"DE", "12,3", "E", "L", 100, 1, ""}};
  // The amount is rounded to whole euros with halves away from zero, so -250.50 becomes -251.
  EXPECT_EQ(z[0].BetragEuro(), 801);
  EXPECT_EQ(z[2].BetragEuro(), -251);
  EXPECT_EQ(z[1].ArtName(), "sonstige Leistung");
  EXPECT_EQ(ZMCSV(z),
            "#v1.1\r\nLaenderkennzeichen,USt-IdNr.,Betrag(EUR),Art der Leistung\r\nDE,123456789,801,L\r\n"
            "DE,123456789,300,S\r\nAT,U1,-251,L\r\n");
  // Even without rows the file keeps its version line and its header.
  EXPECT_EQ(ZMCSV({}), "#v1.1\r\nLaenderkennzeichen,USt-IdNr.,Betrag(EUR),Art der Leistung\r\n");
  // The number is trimmed. A value that is not text, or a snapshot that is not valid JSON, counts
  // as no number and does not throw.
  EXPECT_EQ(snapshotVatID(R"({"vat_id": " DE1 "})"), "DE1");
  EXPECT_EQ(snapshotVatID(R"({"vat_id": 5})"), "");
  EXPECT_EQ(snapshotVatID("kaputt"), "");
}

TEST(Platzhalter, Liste) {
  // Rates that differ only by floating-point noise are shown once, the highest first.
  EXPECT_EQ(vatRatesLabel({7, 19, 19.00001}, 0, 0), "19 % + 7 %");
  EXPECT_EQ(vatRatesLabel({10.7}, 0, 0), "10.7 %");
  EXPECT_EQ(vatRatesLabel({}, 100, 19), "19 %");
  // Without listed rates the label is worked out from net and tax. 19.30 on 100 fits no rate, so
  // it is shown to the nearest half per cent, 19.5, and marked as approximate. A net of 0.004
  // leaves only the dash.
  EXPECT_EQ(vatRatesLabel({}, 100, 19.30), "≈19.5 %");
  EXPECT_EQ(vatRatesLabel({}, 0.004, 19), "–");
}

// ---- the fixture year on both engines ----------------------------------------

db::DB installiert(const db::DB& db) {
  // The fixture writes rows, so the tables have to be installed first. The copy that is returned
  // is handed straight to a check function while the test keeps the scratch database alive.
  pruefung::Install(db);
  fixtureJahr(db);
  return db;
}

void pruefeUStVA(const db::DB& db) {
  Repository repo(db);
  const auto s = repo.Calculate(1, "2026-01-01", "2026-12-31", "soll");
  EXPECT_CENT(s.NetStandard, 4253.53);
  EXPECT_CENT(s.TaxStandard, 884.17);
  EXPECT_CENT(s.NetReduced, 100);
  EXPECT_CENT(s.TaxReduced, 7);
  EXPECT_CENT(s.NetZero, 0);
  EXPECT_CENT(s.ReverseChargeNet, 300);
  EXPECT_CENT(s.IntraEuNet, 2000);
  EXPECT_CENT(s.ReverseChargeDomesticNet, 1000);
  EXPECT_CENT(s.ExportNet, 800);
  EXPECT_CENT(s.NonTaxableNet, 150);
  EXPECT_CENT(s.ReverseCharge13bInlandNet, 400);
  EXPECT_CENT(s.ReverseCharge13bInlandTax, 76);
  EXPECT_CENT(s.IntraEuAcquisitionNet, 1000);
  EXPECT_CENT(s.IntraEuAcquisitionTax, 190);
  EXPECT_CENT(s.IntraEuAcquisition7Net, 200);
  EXPECT_CENT(s.IntraEuAcquisition7Tax, 14);
  EXPECT_CENT(s.ReverseCharge13bNet, 700);
  EXPECT_CENT(s.ReverseCharge13bTax, 133);
  // 413 of this is tax on acquisitions and reverse charge (76 + 190 + 14 + 133). It is owed and
  // deductible at once, so it stands on both sides and cancels out.
  EXPECT_CENT(s.InputTax, 750.12);
  // 884.17 + 7 + 413 = 1,304.17. Less the input tax of 750.12 that leaves 554.05 to pay.
  EXPECT_CENT(s.OutputTaxTotal, 1304.17);
  EXPECT_CENT(s.Payable, 554.05);
  EXPECT_FALSE(s.MarginTotalDifference);

  // Under actual taxation input tax follows the invoice date, paid or not,
  // unless "zahlung" is chosen; the rest of the fixture takes it by payment.
  EXPECT_CENT(repo.Calculate(1, "2026-01-01", "2026-12-31", "ist").InputTax, 750.12);
  // The blanks around the word are part of the case: the setting is trimmed before it is compared.
  // It stays in force for the loop below, so the detail rows under actual taxation follow the
  // payments too.
  setting(db, "vat_input_tax_basis", " zahlung ");
  const auto i = repo.Calculate(1, "2026-01-01", "2026-12-31", "ist");
  EXPECT_CENT(i.NetStandard, 4112.56);
  EXPECT_CENT(i.TaxStandard, 857.39);
  EXPECT_CENT(i.NetReduced, 100);
  EXPECT_CENT(i.ReverseChargeNet, 300);
  EXPECT_CENT(i.IntraEuNet, 2000);
  EXPECT_CENT(i.ReverseChargeDomesticNet, 1000);
  EXPECT_CENT(i.ExportNet, 800);
  EXPECT_CENT(i.NonTaxableNet, 150);
  EXPECT_CENT(i.ReverseCharge13bTax, 133);
  EXPECT_CENT(i.InputTax, 655.50);
  EXPECT_CENT(i.OutputTaxTotal, 1277.39);
  EXPECT_CENT(i.Payable, 621.89);

  // The detail rows explain each field within a cent per row.
  for (const char* art : {"soll", "ist"}) {
    const auto r = repo.Calculate(1, "2026-01-01", "2026-12-31", art);
    const auto rows = repo.OutgoingRows(1, "2026-01-01", "2026-12-31", art);
    const auto buchungen = repo.DoppikDetailRows(1, "2026-01-01", "2026-12-31");
    // Returns the number of rows along with the sum, because the tolerance of the comparison
    // depends on it.
    auto summe = [&](const char* bucket, bool steuer) {
      double s = 0;
      size_t n = 0;
      for (const auto& o : rows)
        if (o.Bucket == bucket) {
          s += steuer ? o.Tax : o.Net;
          ++n;
        }
      return std::make_pair(s, n);
    };
    // Output tax posted directly in the ledger is in the return's figures but not among the
    // outgoing documents, so its share is added from the booking rows.
    double bNet = 0, bTax = 0;
    for (const auto& b : buchungen)
      if (b.Kind == "Umsatzsteuer" && b.Rate >= 15) {
        bNet += b.Net;
        bTax += b.Tax;
      }
    auto [stdNet, n1] = summe("std", false);
    // Rows are rounded one by one, the field once at the end. The two may drift apart by up to a
    // cent per row, and the allowance grows accordingly.
    EXPECT_NEAR(stdNet + bNet, r.NetStandard, 0.01 * double(n1 + buchungen.size())) << art;
    auto [stdTax, n2] = summe("std", true);
    EXPECT_NEAR(stdTax + bTax, r.TaxStandard, 0.01 * double(n2 + buchungen.size())) << art;
    for (auto [bucket, feld] : {std::pair{"ieu", r.IntraEuNet}, {"rc", r.ReverseChargeNet},
                                {"rc60", r.ReverseChargeDomesticNet}, {"ausf", r.ExportNet},
                                {"nst", r.NonTaxableNet}, {"red", r.NetReduced}}) {
      auto [s, n] = summe(bucket, false);
      EXPECT_NEAR(s, feld, 0.01 * double(n) + 0.0001) << art << " " << bucket;
    }
    const auto eingang = repo.IncomingRowsForTaxation(1, "2026-01-01", "2026-12-31", art);
    double vst = 0;
    for (const auto& e : eingang) vst += e.Tax;
    double doppikVst = 0;
    for (const auto& b : buchungen)
      if (b.Kind == "Vorsteuer") doppikVst += b.Tax;
    // These taxes count as input tax without appearing in the incoming rows, so they are added by
    // hand before the comparison.
    const double R =
        r.IntraEuAcquisition7Tax + r.IntraEuAcquisitionTax + r.ReverseCharge13bTax + r.ReverseCharge13bInlandTax;
    EXPECT_NEAR(vst + doppikVst + R, r.InputTax, 0.01 * double(eingang.size() + buchungen.size())) << art;
  }
  const auto ist = repo.OutgoingRows(1, "2026-01-01", "2026-12-31", "ist");
  auto ieu = std::find_if(ist.begin(), ist.end(), [](const OutgoingRow& o) { return o.Bucket == "ieu"; });
  // The search may come back empty, and the iterator must not be dereferenced then. The same guard
  // stands before the other lookups.
  ASSERT_NE(ieu, ist.end());
  // An intra-Community delivery goes by its invoice date even under actual taxation, where other
  // sales wait for the payment.
  EXPECT_EQ(ieu->Basis, "Rechnungsdatum");
  // The document number alone is not enough to pick the discount row, so the text of its basis is
  // tested as well.
  auto skonto = std::find_if(ist.begin(), ist.end(), [](const OutgoingRow& o) { return o.DocumentID == 16 && o.Basis.starts_with("Skonto"); });
  ASSERT_NE(skonto, ist.end());
  EXPECT_EQ(skonto->DocumentNumber, "R16 – Skonto");
  EXPECT_CENT(skonto->Gross, -23.80);
  const auto eingang = repo.IncomingRowsForTaxation(1, "2026-01-01", "2026-12-31", "ist");
  auto halb = std::find_if(eingang.begin(), eingang.end(), [](const IncomingRow& e) { return e.ID == 3; });
  ASSERT_NE(halb, eingang.end());
  // The invoice is half paid, so under payment-based input tax only half its tax appears: 95, with
  // the payment date and the share given as the reason.
  EXPECT_EQ(halb->Basis, "Zahlung (2026-04-20, 50 %)");
  EXPECT_CENT(halb->Tax, 95);
  EXPECT_EQ(halb->Rates, "19 %");
  const auto soll = repo.IncomingRowsForTaxation(1, "2026-01-01", "2026-12-31", "soll");
  auto usd = std::find_if(soll.begin(), soll.end(), [](const IncomingRow& e) { return e.ID == 2; });
  ASSERT_NE(usd, soll.end());
  EXPECT_CENT(usd->Tax, 100);
  EXPECT_TRUE(std::any_of(soll.begin(), soll.end(), [](const IncomingRow& e) { return e.Rates == "Skonto" && std::abs(e.Tax + 0.38) < 0.001; }));

  // Input tax by invoice date under actual taxation when the setting says so.
  setting(db, "vat_input_tax_basis", " rechnung ");
  EXPECT_CENT(repo.Calculate(1, "2026-01-01", "2026-12-31", "ist").InputTax, 750.12);
  // Removed so that the calculations below run on the default again.
  db.exec("DELETE FROM `settings` WHERE `key` = 'vat_input_tax_basis'");

  // The margin total difference: the delivery note beside the invoice does
  // not count as a sale.
  setting(db, "vat_margin_total_difference", "1");
  const auto g = repo.Calculate(1, "2026-01-01", "2026-12-31", "soll");
  ASSERT_TRUE(g.MarginTotalDifference);
  // 595 - 500 leaves a margin of 95, and 95 / 1.19 = 79.83.
  EXPECT_CENT(g.MarginTotalDifference->SalesGross, 595);
  EXPECT_CENT(g.MarginTotalDifference->PurchaseGross, 500);
  EXPECT_CENT(g.MarginTotalDifference->Net, 79.83);
  // The single margins go out and the total difference comes in: 4,253.53 - 163.87 + 79.83 =
  // 4,169.49. The tax falls by 15.96 in the same way, and with it the amount to pay.
  EXPECT_CENT(g.NetStandard, 4169.49);
  EXPECT_CENT(g.TaxStandard, 868.21);
  EXPECT_CENT(g.Payable, 538.09);
  db.exec("DELETE FROM `settings` WHERE `key` = 'vat_margin_total_difference'");

  // Business 2 and the merge of both.
  const auto zwei = repo.Calculate(2, "2026-01-01", "2026-12-31", "soll");
  EXPECT_CENT(zwei.NetStandard, 2000);
  EXPECT_CENT(zwei.IntraEuNet, 400);
  EXPECT_CENT(zwei.InputTax, 95);
  EXPECT_CENT(zwei.Payable, 285);
  // s was calculated before the margin setting was switched on, so the merge joins two results
  // made under the same rules: 554.05 + 285 = 839.05.
  const auto beide = MergeVatResults({s, zwei});
  EXPECT_CENT(beide.Payable, 839.05);
  EXPECT_CENT(beide.NetStandard, 6253.53);

  // The recapitulative statement: snapshot number, service in lower case,
  // a number with a comma kept out of the file.
  const auto zm = repo.ZusammenfassendeMeldung(1, "2026-01-01", "2026-12-31");
  // The amounts agree with the return: 300 is its reverse-charge field and 2,000 its
  // intra-Community field.
  ASSERT_EQ(zm.size(), 2u);
  EXPECT_EQ(zm[0].Land, "AT");
  EXPECT_EQ(zm[0].UstID, "U12345678");
  EXPECT_EQ(zm[0].Art, "S");
  EXPECT_CENT(zm[0].Betrag, 300);
  EXPECT_EQ(zm[1].UstID, "U999");
  EXPECT_EQ(zm[1].Art, "L");
  EXPECT_CENT(zm[1].Betrag, 2000);
  const auto zm2 = repo.ZusammenfassendeMeldung(2, "2026-01-01", "2026-12-31");
  ASSERT_EQ(zm2.size(), 1u);
  // The row with an unusable number stays in the list with a note, so that the user sees it, but
  // the file made from it holds nothing beyond the header.
  EXPECT_EQ(zm2[0].Hinweis, kZMHinweisUngueltig);
  EXPECT_EQ(zm2[0].Land, "");
  EXPECT_EQ(ZMCSV(zm2), "#v1.1\r\nLaenderkennzeichen,USt-IdNr.,Betrag(EUR),Art der Leistung\r\n");
}

// Declared ahead because the tests below call it before its definition further down.
void pruefeEuer(const db::DB& db);

TEST(Fixture, UStVASQLite) {
  testutil::SQLiteScratch s;
  pruefeUStVA(installiert(s.db));
}

TEST(Fixture, UStVAMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vat", testutil::kUtf8mb4Unicode);
  pruefeUStVA(installiert(scratch.db));
}

TEST(Fixture, EuerSQLite) {
  testutil::SQLiteScratch s;
  pruefeEuer(installiert(s.db));
}

TEST(Fixture, EuerMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vat", testutil::kUtf8mb4Unicode);
  pruefeEuer(installiert(scratch.db));
}

// Hand-booked expenses count per expense-side account: debit as booked,
// credit negated (a refund), so a transfer between two expense accounts or
// onto the same one nets out; other businesses, other sources and dates
// outside the period count nothing.
void handgebuchteAusgaben(const db::DB& db) {
  Repository repo(db);
  const std::string von = "2026-01-01", bis = "2026-12-31";
  // Taken before the new bookings so that only the difference is checked. The expenses already in
  // the fixture then play no part.
  const auto vorher = repo.CalculateEuer(1, von, bis);
  // Returns the id the database gave to the new account, since the bookings refer to accounts by
  // id and not by number.
  auto konto = [&](const char* nr, const char* typ) {
    return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
                   {std::string(nr), std::string("Konto ") + nr, std::string(typ)})
        .lastInsertId;
  };
  const int64_t e1 = konto("96001", "expense"), e2 = konto("96002", "expense"), geld = konto("96003", "asset");
  struct Buchung {
    const char* datum;
    int64_t soll, haben, betrieb;
    double betrag;
    db::Value netto, ust;
    const char* quelle;
  } buchungen[] = {
      {"2026-02-01", e1, geld, 1, 119, 100.0, 19.0, "manual"},          // +100 net, +119 gross
      {"2026-03-01", geld, e1, 1, 50, db::Value(), db::Value(), "bank_import"},  // refund: -50
      {"2026-04-01", e2, e1, 1, 30, db::Value(), db::Value(), "manual"},  // between two: 0
      {"2026-05-01", e1, e1, 1, 40, db::Value(), db::Value(), "manual"},  // onto itself: 0
      {"2026-06-01", e1, geld, 2, 500, db::Value(), db::Value(), "manual"},   // other business
      {"2026-07-01", e1, geld, 1, 700, db::Value(), db::Value(), "invoice"},  // other source
      {"2025-12-31", e1, geld, 1, 900, db::Value(), db::Value(), "manual"},   // before the period
  };
  // Gives the bookings distinct numbers, HA-1 to HA-7.
  int n = 0;
  // A missing VAT amount is stored as 0, while a missing net stays NULL, so the booking then
  // counts with its full amount. All rows use the first fiscal year, even the one dated 2025: it
  // has to drop out by its date.
  for (const auto& b : buchungen)
    db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `fiscal_year_id`, `betrieb_id`, "
            "`source_type`) VALUES (?, ?, 'T', ?, ?, ?, ?, COALESCE(?, 0), (SELECT MIN(`id`) FROM `fiscal_years`), ?, ?)",
            {"HA-" + std::to_string(++n), std::string(b.datum), b.soll, b.haben, b.betrag, b.netto, b.ust, b.betrieb,
             std::string(b.quelle)});
  const auto nachher = repo.CalculateEuer(1, von, bis);
  // Net 100 - 50 = 50 and gross 119 - 50 = 69. The booking between two expense accounts and the
  // one onto the same account add and subtract equal amounts.
  EXPECT_CENT(nachher.ExpenseNet - vorher.ExpenseNet, 50);
  EXPECT_CENT(nachher.ExpenseGross - vorher.ExpenseGross, 69);
}

TEST(Fixture, HandgebuchteAusgabenSQLite) {
  testutil::SQLiteScratch s;
  handgebuchteAusgaben(installiert(s.db));
}

TEST(Fixture, HandgebuchteAusgabenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vath", testutil::kUtf8mb4Unicode);
  handgebuchteAusgaben(installiert(scratch.db));
}

void pruefeEuer(const db::DB& db) {
  Repository repo(db);
  const std::string von = "2026-01-01", bis = "2026-12-31";
  const auto e = repo.CalculateEuer(1, von, bis);
  EXPECT_EQ(e.TaxationType, "soll");
  EXPECT_EQ(e.ZuflussHinweis, kZuflussHinweis);
  EXPECT_CENT(e.NetStandard, 4412.56);
  EXPECT_CENT(e.NetReduced, 100);
  EXPECT_CENT(e.NetZero, 1800);
  EXPECT_CENT(e.ReverseChargeNet, 0);
  EXPECT_CENT(e.IntraEuNet, 2000);
  EXPECT_CENT(e.AssetDisposalNet, 1000);
  EXPECT_CENT(e.AssetDisposalTax, 190);
  // The income lines add up with the private vehicle use: 4,412.56 + 100 + 1,800 + 2,000 + 1,000 +
  // 300 = 9,612.56.
  EXPECT_CENT(e.IncomeNet, 9612.56);
  EXPECT_CENT(e.Income, 9612.56);
  EXPECT_CENT(e.OutputTax, 845.39);
  EXPECT_CENT(e.IncomeGross, 10457.95);
  EXPECT_CENT(e.SmallBusinessLine12, 8891.95);
  EXPECT_CENT(e.ExpenseNet, 3339.09);
  EXPECT_CENT(e.ExpenseGross, 3467.59);
  EXPECT_CENT(e.InputTax, 242.5);
  EXPECT_CENT(e.VatPayable, 602.89);
  // The net view: 9,612.56 income less 3,339.09 expenses. The gross profit below is formed alike
  // from the two gross sums.
  EXPECT_CENT(e.Profit, 6273.47);
  EXPECT_CENT(e.ProfitGross, 6990.36);
  EXPECT_EQ(e.ExpenseCount, 4);
  EXPECT_EQ(e.InvoiceCount, 9);
  EXPECT_CENT(e.UWA.VehicleNet, 300);
  EXPECT_CENT(e.UWA.VehicleVAT, 76);
  ASSERT_EQ(e.UWA.Items.size(), 1u);
  EXPECT_CENT(e.UWA.Items[0].VAT, 57);
  EXPECT_CENT(e.PrivateWithdrawal, 1376);
  EXPECT_CENT(e.PrivateDeposit, 5000);
  EXPECT_CENT(e.NonDeductible, 30);
  ASSERT_EQ(e.NonDeductibleItems.size(), 1u);
  EXPECT_EQ(e.NonDeductibleItems[0].Account, "4654 Bewirtung nicht abziehbar");
  EXPECT_CENT(e.VatRemitted, 900);
  EXPECT_CENT(e.VatRemittedVorjahr, 400);
  EXPECT_CENT(e.VatRefunded, 120);
  EXPECT_EQ(e.UnassignedCount, 1);
  EXPECT_CENT(e.UnassignedNet, 25);
  // The official view counts tax as it flows. Income is gross plus the refund, 10,457.95 + 120;
  // expenses are net plus input tax and tax paid over, 3,339.09 + 242.50 + 900 = 4,481.59.
  EXPECT_CENT(e.IncomeOfficial, 10577.95);
  EXPECT_CENT(e.ExpenseOfficial, 4481.59);
  EXPECT_CENT(e.ProfitOfficial, 6096.36);
  EXPECT_CENT(e.TaxableProfit, 6096.36);

  // One expected expense line. The amounts add up to ExpenseNet and the gross amounts to
  // ExpenseGross; the non-deductible 530 stands in its own column and enters neither. Depreciation
  // has a count of 0 because it comes from the plans and not from receipts.
  struct Zeile {
    int64_t line;
    const char* kz;
    const char* key;
    double amount, gross, na;
    int64_t count;
    const char* section;
  } erwartet[] = {
      {29, "100", "wareneingang", 400, 419, 0, 2, ""},
      {34, "130", "afa", 1350, 1350, 0, 0, "Absetzung für Abnutzung (AfA)"},
      {37, "132", "gwg", 600, 600, 0, 0, ""},
      {40, "150", "raumkosten", 363.64, 403.64, 0, 1, "Raumkosten und sonstige Grundstücksaufwendungen"},
      {44, "280", "porto_telefon", 585.45, 654.95, 0, 3, "Sonstige unbeschränkt abziehbare Betriebsausgaben"},
      {64, "175", "bewirtung_nichtabziehbar", 0, 0, 530, 2, "Beschränkt abziehbare Betriebsausgaben"},
      {0, "", "unmapped", 40, 40, 0, 1, ""},
  };
  // Stops before the loop indexes past the end. The order is checked along with the values, and
  // the fixed positions 5 and 6 further down rely on it.
  ASSERT_EQ(e.Expenses.size(), std::size(erwartet));
  for (size_t i = 0; i < std::size(erwartet); ++i) {
    const auto& l = e.Expenses[i];
    const auto& z = erwartet[i];
    EXPECT_EQ(l.Line, z.line);
    EXPECT_EQ(l.Kennzahl, z.kz) << z.line;
    EXPECT_EQ(l.Key, z.key);
    EXPECT_CENT(l.Amount, z.amount);
    EXPECT_CENT(l.Gross, z.gross);
    EXPECT_CENT(l.NichtAbziehbar, z.na);
    EXPECT_EQ(l.Count, z.count) << z.line;
    EXPECT_EQ(l.Section, z.section) << z.line;
  }
  EXPECT_EQ(e.Expenses[5].NichtAbziehbarKZ, "165");
  EXPECT_EQ(e.Expenses[6].Label, "Nicht zugeordnet");

  // Drill-down: the rows of each line add up to it.
  for (const auto& l : e.Expenses) {
    if (l.Key.empty()) continue;
    const auto [belege, buchungen] = repo.EuerExpenseCategoryRows(1, von, bis, "soll", l.Key);
    double s = 0;
    for (const auto& r : belege) s += r.Net;
    for (const auto& b : buchungen) s += b.Net;
    const double afa = (l.Key == "afa" || l.Key == "gwg") ? l.Amount : 0;  // from the plans, not from rows
    EXPECT_NEAR(s + afa, l.Amount + l.NichtAbziehbar, 0.01 * double(belege.size() + 1)) << l.Key;
  }
  auto [porto, portoBuchungen] = repo.EuerExpenseCategoryRows(1, von, bis, "soll", "porto_telefon");
  ASSERT_EQ(porto.size(), 1u);
  EXPECT_EQ(porto[0].Link, "/betriebe/incoming/2");
  ASSERT_EQ(portoBuchungen.size(), 3u);
  // The filters group the income fields: z15 is standard plus reduced, 4,412.56 + 100, z16 is
  // zero-rated plus intra-Community, 1,800 + 2,000, and z19 is the asset disposal.
  for (auto [filter, summe] : {std::pair{"z15", 4512.56}, {"z16", 3800.0}, {"z19", 1000.0}, {"std", 4412.56}}) {
    const auto [docs, buchungen] = repo.EuerIncomeBucketRows(1, von, bis, "ist", filter);
    double s = 0;
    for (const auto& d : docs) s += d.Net;
    for (const auto& b : buchungen) s += b.Net;
    EXPECT_CENT(s, summe) << filter;
  }
  const auto audit = repo.EuerAuditIncomeRows(1, von, bis);
  EXPECT_TRUE(std::any_of(audit.begin(), audit.end(), [](const IncomeDocumentRow& r) {
    return r.TaxScheme == "Zeile 15 · Differenzbesteuerung (§ 25a UStG)" && std::abs(r.Net - 1159.66) < 0.001;
  }));

  // The bookings outside the EÜR: every booking of the period is either
  // used or listed with its reason.
  const auto u = repo.EuerUnusedBookings(1, von, bis, "soll");
  // Used and unused have to make up the total, 28 + 13 = 41, and the ids below are the 13 unused
  // ones in the order they are listed.
  EXPECT_EQ(u.Total, 41);
  EXPECT_EQ(u.Unused, 13);
  EXPECT_EQ(u.Used, 28);
  std::vector<int64_t> ids;
  for (const auto& b : u.Bookings) ids.push_back(b.ID);
  EXPECT_EQ(ids, (std::vector<int64_t>{31, 33, 16, 17, 18, 19, 20, 40, 41, 3, 4, 43, 56}));
  // Gives an empty text for a booking that is not listed, which no expected reason matches.
  auto grund = [&](int64_t id) {
    for (const auto& b : u.Bookings)
      if (b.ID == id) return b.Reason;
    return std::string();
  };
  EXPECT_EQ(grund(40), "Storniert (Gegenbuchung vorhanden) – wirtschaftlich neutralisiert.");
  EXPECT_EQ(grund(41), "Ist selbst eine Storno-/Gegenbuchung.");
  EXPECT_EQ(grund(17), "Als storniert markiert.");
  EXPECT_TRUE(grund(56).starts_with("Rechnungsbuchung"));
  EXPECT_TRUE(grund(3).starts_with("Abrechnungsgutschrift"));

  // The BWA comes to the EÜR profit.
  const auto bwa = BuildBWA(e, false);
  // The BWA is built from the same result and has to end at its net profit, not at the official
  // one that includes the tax flows.
  EXPECT_CENT(bwa.VorlaeufigesErg, e.Profit);
  EXPECT_CENT(bwa.Wareneinsatz, 400);
  EXPECT_CENT(bwa.NichtAbziehbar, 30);
  EXPECT_EQ(bwa.Rows.back().Label, "Vorläufiges Ergebnis");

  // Business 2 and the merge of both.
  const auto zwei = repo.CalculateEuer(2, von, bis);
  EXPECT_CENT(zwei.IncomeNet, 2000);
  EXPECT_CENT(zwei.ExpenseNet, 500);
  EXPECT_CENT(zwei.InputTax, 95);
  // 2,000 net and 380 tax come in, 500 net and 95 tax go out: 1,785.
  EXPECT_CENT(zwei.ProfitOfficial, 1785);
  const auto beide = MergeEuerResults({e, zwei});
  EXPECT_CENT(beide.IncomeNet, 11612.56);
  EXPECT_CENT(beide.Profit, 7773.47);
  EXPECT_CENT(beide.ProfitOfficial, 7881.36);
  EXPECT_EQ(beide.InvoiceCount, 10);
  EXPECT_FALSE(beide.SmallBusiness);
  ASSERT_FALSE(beide.Expenses.empty());
  EXPECT_EQ(beide.Expenses[0].Line, 0);  // line 0 first after the merge
  // Looked up by its line number, because the merge sorts the lines anew. Both businesses have
  // this line and it must appear combined: 400 + 500 = 900 from 2 + 1 receipts.
  auto waren = std::find_if(beide.Expenses.begin(), beide.Expenses.end(), [](const EuerLine& l) { return l.Line == 29; });
  ASSERT_NE(waren, beide.Expenses.end());
  EXPECT_CENT(waren->Amount, 900);
  EXPECT_EQ(waren->Key, "wareneingang");
  EXPECT_EQ(waren->Count, 3);
  EXPECT_CENT(BuildBWA(beide, false).VorlaeufigesErg, beide.Profit);

  // With a permanent extension the January prepayment belongs to 2027.
  setting(db, "vat_dauerfristverlaengerung", "1");
  const auto mitFrist = repo.CalculateEuer(1, von, bis);
  // The 400 paid in early January no longer count back into 2026, while 300 come in at the start
  // of the year: 900 - 400 + 300 = 800. For 2027 the same 400 raise the sum from 250 to 650.
  EXPECT_CENT(mitFrist.VatRemitted, 800);
  EXPECT_CENT(mitFrist.VatRemittedVorjahr, 0);
  EXPECT_CENT(repo.CalculateEuer(1, "2027-01-01", "2027-12-31").VatRemitted, 650);
  db.exec("DELETE FROM `settings` WHERE `key` = 'vat_dauerfristverlaengerung'");
  // With the setting gone the ten-day rule applies again, and the 400 are missing from 2027 once
  // more.
  EXPECT_CENT(repo.CalculateEuer(1, "2027-01-01", "2027-12-31").VatRemitted, 250);
}

}  // namespace
}  // namespace kh::vat
