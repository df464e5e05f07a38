// The return, its detail rows, its saved copy and the sales statistics hand
// on what the ledger posted: sequences of down payments, final invoices,
// refunds, cancellations and cash discounts, and of suppliers' invoices and
// down payments, a switch to the small-business scheme and back, run
// through the real document flow, and after every step every month that
// holds postings is compared with the bookings of that month, on both
// charts and both engines.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/belege/umsatzstatistik.h"
#include "betriebe/belege/zahlungen.h"
#include "betriebe/eingang/eingang.h"
#include "common/uhr.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// The fields checked, with the accounts whose movement (credit minus
// debit) the ledger gives them: revenue, granted cash discount and received
// down payments of the rate for the base, the output VAT of the rate for
// the tax. The down payments without VAT of the fixture are § 13b jobs.
struct Feld {
  // Also the key under which pruefen adds up the field; the tax gets the same key with " USt"
  // appended, so names have to stay distinct.
  std::string name;
  // Account numbers for the charts skr03 and skr04. An empty tax list goes with a null `tax`
  // pointer below.
  std::vector<std::string> basis03, steuer03, basis04, steuer04;
  // A pointer to member lets one loop read the same field from the calculated return, the
  // actual-taxation return and the saved copy.
  double vat::Result::*net;
  double vat::Result::*tax;  // nullptr: a field without tax
  // Detail rows whose Bucket equals this text are added up for the field; a wrong text would give
  // a sum of 0 and fail as soon as the accounts move.
  std::string bucket;
};
const std::vector<Feld>& felder() {
  static const std::vector<Feld> f = {
      {"KZ 81", {"8400", "8736", "1718"}, {"1776"}, {"4400", "4736", "3272"}, {"3806"}, &vat::Result::NetStandard,
       &vat::Result::TaxStandard, "std"},
      {"KZ 86", {"8300", "8731", "1717"}, {"1771"}, {"4300", "4731", "3271"}, {"3801"}, &vat::Result::NetReduced,
       &vat::Result::TaxReduced, "red"},
      {"KZ 60", {"8337", "1710"}, {}, {"4337", "3260"}, {}, &vat::Result::ReverseChargeDomesticNet, nullptr, "rc60"},
      {"KZ 48", {"8100"}, {}, {"4100"}, {}, &vat::Result::ExemptNet, nullptr, "bfr"},
      {"KZ 41", {"8125"}, {}, {"4125"}, {}, &vat::Result::IntraEuNet, nullptr, "ieu"},
  };
  return f;
}
// The revenue accounts the sales statistics stand for.
const std::vector<std::string>& erloese(bool skr04) {
  // 8195 and 4200 take the sale under § 19. They stand in no entry of felder(), so that sale is
  // checked against the statistics but against no base field of the return.
  static const std::vector<std::string> a03 = {"8400", "8300", "8337", "8100", "8125", "8195"},
                                        a04 = {"4400", "4300", "4337", "4100", "4125", "4200"};
  return skr04 ? a04 : a03;
}

std::string monatsende(const std::string& ym) {
  using namespace std::chrono;
  // The calendar's `last` knows leap years: "2026-02" gives day 28, "2028-02" day 29.
  const year_month_day_last l{year(std::stoi(ym.substr(0, 4))) / month(unsigned(std::stoi(ym.substr(5, 2)))) / last};
  return ym + "-" + (unsigned(l.day()) < 10 ? "0" : "") + std::to_string(unsigned(l.day()));
}

// One run of a sequence on one fixture. The step methods write documents and payments through the
// repositories, and pruefen then compares what the return and the statistics make of them with the
// bookings. The methods are const although they change the database, since the state lies behind
// the reference `k`; the fixture has to outlive the run.
struct Lauf {
  Bestand& k;
  bool skr04;

  // A line at 0 % is zero-rated ("Z"), under § 13b "AE", or of the
  // category `kategorie0` when one is given.
  int64_t entwurf(const std::string& datum, const std::vector<std::pair<double, double>>& zeilen,
                  const std::string& scheme = "", double skonto = 0, const std::string& kategorie0 = "") const {
    DocumentInput in;
    in.CustomerID = k.kunde;
    in.DocumentDate = datum;
    in.DueDate = datum;
    in.TaxRate = 19;
    in.SkontoPct = skonto;
    // Without a discount rate there is no discount period either. With one, payment within 30 days
    // of the invoice date is in time.
    in.SkontoDays = skonto > 0 ? 30 : 0;
    for (auto [netto, satz] : zeilen) {
      DocumentItemInput p;
      p.Name = "Leistung";
      p.Quantity = 1;
      p.UnitPriceNet = netto;
      p.TaxRate = satz;
      if (satz == 0) p.TaxCategory = !kategorie0.empty() ? kategorie0 : scheme == "reverse_charge" ? "AE" : "Z";
      in.Items.push_back(p);
    }
    // The result is still a draft. Callers set the kind of invoice and the deductions on it first
    // and call Finalize last.
    const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
    // Written straight to the stored row, after creation and before the caller finalizes, so that
    // finalizing meets the scheme already in place.
    if (!scheme.empty()) k.db.exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ?", {scheme, id});
    // This changes the fixture's shared customer, so later invoices of the same sequence see the
    // VAT id as well.
    if (scheme == "reverse_charge")
      k.db.exec("UPDATE `customers` SET `vat_id` = 'DE811569869' WHERE `id` = ?", {k.kunde});
    return id;
  }
  int64_t anzahlung(const std::string& datum, double netto, double satz, const std::string& scheme = "") const {
    const int64_t id = entwurf(datum, {{netto, satz}}, scheme);
    // The kind has to be set while the invoice is a draft; finalized first, it would be booked as
    // an ordinary invoice. `netto` is the net amount, so 1000 at 19 % is settled by a payment of
    // 1190.
    RechnungsartSetzen(k.repo, id, "down_payment");
    k.repo.Finalize(id, 1);
    return id;
  }
  int64_t schluss(const std::string& datum, const std::vector<std::pair<double, double>>& zeilen,
                  const std::vector<int64_t>& abzuege, const std::string& scheme = "", double skonto = 0) const {
    const int64_t id = entwurf(datum, zeilen, scheme, skonto);
    // The deductions are attached before Finalize, so that the final invoice is booked with them.
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void; a wrong
    // count is reported and the run goes on.
    if (!abzuege.empty()) EXPECT_EQ(DeductDownPayments(k.repo, id, abzuege), int64_t(abzuege.size()));
    k.repo.Finalize(id, 1);
    return id;
  }
  void zahlen(int64_t id, const std::string& datum, double betrag) const {
    k.repo.RecordPayment(id, datum, betrag, k.bank, 1);
  }
  void erstatten(int64_t id, const std::string& datum) const {
    // The amount is whatever the repository says is still to be refunded, so the refund settles
    // the invoice in one go. The flag marks the payment as money going back to the customer.
    k.repo.RecordPayment(id, datum, k.repo.OpenRefundAmount(id), k.bank, 1, PaymentMeta{.Erstattung = true});
  }
  // What is left to pay at this moment. Deducted down payments count as settled: a final invoice
  // over 11900 with a paid down payment of 11900 is expected to give 0. Read it right before
  // paying, as each payment changes it.
  double offen(int64_t id) const { return k.spalte(id, "total_gross") - k.spalte(id, "paid_amount"); }

  // A supplier's invoice of `netto` at 19 % for external services, dated
  // `datum`: booked (against the supplier, or paid on `zahltag`), or, a
  // down payment without a payment day, recorded only, as it is booked
  // with its payment. `umkehr` names a self-assessment ("eu_acquisition",
  // "reverse_charge_13b"): then without VAT on the invoice.
  eingang::IncomingInvoiceRepository eingangsRepo() const { return eingang::NeuesIncomingInvoiceRepository(k.db, ""); }
  int64_t einkauf(const std::string& nr, const std::string& datum, double netto, const std::string& art = "",
                  const std::string& zahltag = "", const std::string& umkehr = "") const {
    // The account for debts to suppliers, needed for invoices booked without a payment. It is set
    // again on every call, which changes nothing after the first.
    k.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?",
              {k.konto(skr04 ? "3300" : "1600"), k.betrieb});
    eingang::IncomingInvoiceInput in;
    in.VendorName = "Lieferant KG";
    in.InvoiceNumber = nr;
    in.InvoiceDate = datum;
    in.TotalNet = netto;
    // 1000 net gives 190 tax and 1190 gross. Under a self-assessment the invoice shows no VAT, so
    // gross equals net.
    in.TotalTax = umkehr.empty() ? money::Round2(netto * 0.19) : 0;
    in.TotalGross = in.TotalNet + in.TotalTax;
    in.ExpenseAccountID = k.konto(skr04 ? "5900" : "3100");
    // The breakdown by rate exists only for VAT shown on the invoice; a self-assessed purchase
    // carries its rate in ReverseChargeRate instead. A negative `netto` would get no breakdown
    // here either.
    if (in.TotalTax > 0) in.Taxes = {{19, netto, in.TotalTax}};
    in.PaymentDate = zahltag;
    // Payment day and payment account go together: with both the invoice is booked as paid from
    // the bank, with neither against the supplier.
    if (!zahltag.empty()) in.PaymentAccountID = k.bank;
    in.ReverseChargeMode = umkehr;
    in.ReverseChargeRate = umkehr.empty() ? 0 : 19;
    // An intra-Community acquisition gets a VAT id on both sides, the supplier's on the invoice
    // and the business's own in its master data.
    if (umkehr == "eu_acquisition") {
      in.VendorVatID = "ATU13585627";
      k.db.exec("UPDATE `betriebe` SET `vat_id` = 'DE811569869' WHERE `id` = ?", {k.betrieb});
    }
    const auto repo = eingangsRepo();
    const int64_t id = repo.insertRaw(k.betrieb, in);
    // The kind is written between insert and Book, because Book has to find it on the row.
    if (!art.empty()) k.db.exec("UPDATE `incoming_invoices` SET `invoice_kind` = ? WHERE `id` = ?", {art, id});
    // The one case left unbooked is a down payment without a payment day; an ordinary invoice is
    // booked either way, and so is a down payment that names its day.
    if (art != "down_payment" || !zahltag.empty()) repo.Book(id, 1);
    return id;
  }
  void einkaufZahlen(int64_t id, const std::string& datum) const {
    // For the down payment that einkauf left unbooked: its input tax is expected in the month of
    // `datum`, not in that of the invoice.
    eingangsRepo().RecordPayment(id, datum, k.bank, false, std::nullopt);
  }
  // The business's scheme from a day on, as the business form writes it,
  // dated to the start of the period it holds from.
  void steuerart(const std::string& art, const std::string& ab) const {
    k.db.exec("UPDATE `betriebe` SET `tax_scheme` = ? WHERE `id` = ?", {art, k.betrieb});
    // The change holds from today; its row is the latest.
    const auto heute =
        k.db.queryRow("SELECT MAX(`valid_from`) FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ?", {k.betrieb}).at(0);
    // Only the start date of the latest history row is moved. Rows with an earlier start stay, so
    // the scheme that held before remains on record for the earlier periods.
    k.db.exec("UPDATE `betrieb_tax_schemes` SET `valid_from` = ? WHERE `betrieb_id` = ? AND `valid_from` = ?",
              {ab, k.betrieb, heute});
  }
  // Debit minus credit on the input-VAT accounts over the period.
  int64_t vorsteuer(const std::string& von, const std::string& bis) const {
    // A debit on an input-VAT account adds, a credit subtracts, and a posting between two such
    // accounts adds up to 0. Reversing bookings are not filtered out: one dated in a later month
    // lowers that month, as with the credit note of 95 that yields -9500 cents.
    return fzCent(k.db
                      .queryRow("SELECT COALESCE(SUM(CASE WHEN d.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 "
                                "END), 0) - COALESCE(SUM(CASE WHEN c.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 "
                                "END), 0) FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` = "
                                "b.`debit_account_id` JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` "
                                "WHERE b.`betrieb_id` = ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
                                "b.`booking_date` BETWEEN ? AND ?",
                                {k.betrieb, von, bis})
                      .get<double>(0));
  }

  // Credit minus debit per account number over the month's bookings.
  std::map<std::string, double> bewegung(const std::string& von, const std::string& bis,
                                         const std::string& quellen = "") const {
    // The join returns a booking once for its debit and once for its credit account, so one scan
    // serves both sides: 100 from bank (debit) to revenue (credit) gives bank -100 and revenue
    // +100. `quellen` is pasted in before GROUP BY and has to begin with " AND".
    std::map<std::string, double> m;
    for (const auto& r : k.db.query(
             "SELECT a.`account_number`, SUM(CASE WHEN b.`credit_account_id` = a.`id` THEN b.`amount` ELSE "
             "-b.`amount` END) FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` IN (b.`debit_account_id`, "
             "b.`credit_account_id`) WHERE b.`betrieb_id` = ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
             "b.`booking_date` BETWEEN ? AND ?" +
                 quellen + " GROUP BY a.`account_number`",
             {k.betrieb, von, bis}))
      m[r.get<std::string>(0)] = r.get<double>(1);
    return m;
  }
  static int64_t summe(const std::map<std::string, double>& m, const std::vector<std::string>& konten) {
    double s = 0;
    // An account without movement is missing from the map and counts as 0, as does an empty list.
    // Amounts are added first and turned into whole cents once, so the comparisons are exact.
    for (const auto& k : konten)
      if (auto it = m.find(k); it != m.end()) s += it->second;
    return fzCent(s);
  }

  // Cancelled bookings are not left out here, so a month whose postings were all cancelled is
  // still checked, with an expected movement of 0. A month that never had a posting is skipped.
  std::vector<std::string> monate() const {
    std::vector<std::string> out;
    for (const auto& r : k.db.query("SELECT DISTINCT SUBSTR(`booking_date`, 1, 7) FROM `bookings` WHERE `betrieb_id` "
                                    "= ? ORDER BY 1",
                                    {k.betrieb}))
      out.push_back(r.get<std::string>(0));
    return out;
  }

  // Every month with postings: under target taxation every field of the
  // return, its detail rows and its saved copy equal the ledger's movement
  // of the month, and the statistics' net turnover the revenue posted by the
  // month's sales documents; every quarter's return its quarter's movement. Returns the ledger's fields summed over the
  // months and the actual-taxation return's, for the settled sequences.
  std::pair<std::map<std::string, int64_t>, std::map<std::string, int64_t>> pruefen(const std::string& schritt) const {
    vat::Repository repo(k.db);
    // `buch` takes the ledger's figures and `ist` those of actual taxation, under the same keys,
    // so that the two maps can be compared as a whole.
    std::map<std::string, int64_t> buch, ist;
    for (const auto& ym : monate()) {
      SCOPED_TRACE(schritt + ", " + ym);
      const std::string von = ym + "-01", bis = monatsende(ym);
      const auto m = bewegung(von, bis);
      const auto r = repo.Calculate(k.betrieb, von, bis, "soll");
      // Not compared month by month: actual taxation follows the payments, which may lie in
      // another month than the invoice. Only the sum over the months has to agree, and only for
      // settled sequences.
      const auto ir = repo.Calculate(k.betrieb, von, bis, "ist");
      const auto zeilen = repo.OutgoingRows(k.betrieb, von, bis, "soll");
      // Saved again after each step for the same month, always as a draft. The history is still
      // expected to hold exactly one entry, the one with the figures of this step.
      repo.SaveReturn(k.betrieb, std::stoll(ym.substr(0, 4)), std::stoll(ym.substr(5, 2)), 0, "soll", "draft", r, 1);
      const auto gespeichert = repo.ReturnHistory(k.betrieb, std::stoll(ym.substr(0, 4)), std::stoll(ym.substr(5, 2)),
                                                  0, 1);
      EXPECT_EQ(gespeichert.size(), 1u);
      // Guards the access to element 0 below. The expectation above has already reported the
      // failure.
      if (gespeichert.empty()) continue;
      for (const auto& f : felder()) {
        SCOPED_TRACE(f.name);
        const int64_t basis = summe(m, skr04 ? f.basis04 : f.basis03);
        const int64_t steuer = summe(m, skr04 ? f.steuer04 : f.steuer03);
        int64_t zeilenNetto = 0, zeilenSteuer = 0;
        for (const auto& z : zeilen)
          if (z.Bucket == f.bucket) {
            // Each row is turned into cents before adding, so rows that are rounded differently
            // from the total show up as a difference.
            zeilenNetto += fzCent(z.Net);
            zeilenSteuer += fzCent(z.Tax);
          }
        // The same ledger figure is expected from three places: the calculated return, the sum of
        // its detail rows and the saved copy read back.
        EXPECT_EQ(fzCent(r.*f.net), basis);
        EXPECT_EQ(zeilenNetto, basis);
        EXPECT_EQ(fzCent(gespeichert[0].Figures.*f.net), basis);
        if (f.tax) {
          EXPECT_EQ(fzCent(r.*f.tax), steuer);
          EXPECT_EQ(zeilenSteuer, steuer);
          EXPECT_EQ(fzCent(gespeichert[0].Figures.*f.tax), steuer);
        }
        buch[f.name] += basis;
        // Added for a field without tax as well; the tax key follows below only where the field
        // has one, alike in both maps.
        ist[f.name] += fzCent(ir.*f.net);
        if (f.tax) {
          buch[f.name + " USt"] += steuer;
          ist[f.name + " USt"] += fzCent(ir.*f.tax);
        }
      }
      // The input side: field 66 with the deductions as recipient is what
      // the month moved on the input-VAT accounts, the taxes owed as
      // recipient what it moved on their accounts.
      const int64_t vst = vorsteuer(von, bis);
      // InputTax already includes the deduction of taxes the business owes as recipient, and the
      // ledger posts both to accounts with the key `input_vat`, so one figure covers them.
      EXPECT_EQ(fzCent(r.InputTax), vst) << "KZ 66";
      // The accounts on which the tax owed for purchases is posted, for acquisitions from the EU
      // and under § 13b. Purchases without self-assessment leave the sum at 0.
      const int64_t geschuldet =
          summe(m, skr04 ? std::vector<std::string>{"3804", "3837"} : std::vector<std::string>{"1774", "1787"});
      // Compared as one sum over the four fields, so a shift between two of them would not show
      // here. Some sequences check single fields themselves.
      EXPECT_EQ(fzCent(r.IntraEuAcquisitionTax + r.IntraEuAcquisition7Tax + r.ReverseCharge13bTax +
                       r.ReverseCharge13bInlandTax),
                geschuldet)
          << "KZ 89/46/85";
      int64_t zeilenVst = 0;
      for (const auto& z : repo.IncomingRowsForTaxation(k.betrieb, von, bis, "soll")) zeilenVst += fzCent(z.Tax);
      // The rows hold the VAT from suppliers' invoices, while deductions as recipient stand only
      // in their own two fields. With one ordinary and one EU purchase of 1000 each, 190 from the
      // rows and 190 from InputTaxIntraEu make the 380 of the ledger.
      EXPECT_EQ(zeilenVst + fzCent(r.InputTaxIntraEu + r.InputTax13b), vst) << "Einzelzeilen KZ 66";
      buch["KZ 66"] += vst;
      ist["KZ 66"] += fzCent(ir.InputTax);
      // Output tax in total is the tax on own sales plus the tax owed as recipient. The first part
      // was matched with the ledger above, so `geschuldet` can stand for the second.
      EXPECT_EQ(fzCent(r.OutputTaxTotal), fzCent(r.TaxStandard + r.TaxReduced) + geschuldet);
      // Limited to the postings of sales invoices and their reversals, as the statistics count
      // documents. Revenue moved by another kind of source stays out of this comparison.
      const auto umsatz = bewegung(von, bis, " AND b.`source_type` IN ('invoice_receivable', 'invoice_receivable_reverse')");
      EXPECT_EQ(fzCent(ComputeStatistics(k.db, k.betrieb, von, bis).KPI.Net), summe(umsatz, erloese(skr04)));
    }
    // The quarters as well: their return equals the ledger's quarter.
    std::set<std::string> quartale;
    // Integer division finds the first month of the quarter: for May (5 - 1) / 3 * 3 + 1 = 4, so
    // the entry is the year with "-4". The set keeps one entry for the up to three months of a
    // quarter.
    for (const auto& ym : monate())
      quartale.insert(ym.substr(0, 5) + std::to_string((std::stoi(ym.substr(5, 2)) - 1) / 3 * 3 + 1));
    for (const auto& q : quartale) {
      SCOPED_TRACE(schritt + ", Quartal ab " + q);
      // Reads to the end of the text, since the month has one digit up to the third quarter and
      // two ("10") in the fourth.
      const int erster = std::stoi(q.substr(5));
      // `ende` holds a text like "2026-06", seven characters and the closing zero, which fills its
      // eight bytes exactly. The formats put back the leading zero that the set's entries lack.
      char von[16], ende[8];
      std::snprintf(von, sizeof von, "%s%02d-01", q.substr(0, 5).c_str(), erster);
      std::snprintf(ende, sizeof ende, "%s%02d", q.substr(0, 5).c_str(), erster + 2);
      const std::string bis = monatsende(ende);
      // Nothing is added to `buch` or `ist` here, otherwise the months would count twice in the
      // sums returned.
      const auto m = bewegung(von, bis);
      const auto r = repo.Calculate(k.betrieb, von, bis, "soll");
      for (const auto& f : felder()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(fzCent(r.*f.net), summe(m, skr04 ? f.basis04 : f.basis03));
        if (f.tax) EXPECT_EQ(fzCent(r.*f.tax), summe(m, skr04 ? f.steuer04 : f.steuer03));
      }
      EXPECT_EQ(fzCent(r.InputTax), vorsteuer(von, bis)) << "KZ 66";
    }
    return {buch, ist};
  }
};

struct Folge {
  std::string name;
  // Everything invoiced is paid and set off in the end: actual taxation
  // then sums to the ledger's figures as well.
  bool beglichen;
  // Gets the run and a callback that performs the full check under the given step name. Work done
  // between two callbacks is checked together, so a failure names the step and not the single
  // document.
  std::function<void(Lauf&, const std::function<void(const std::string&)>&)> ablauf;
};

const std::vector<Folge>& folgen() {
  // The table is built once, but its functions run again for both charts and on each engine. They
  // capture nothing and keep their ids in local variables, so no run depends on another.
  static const std::vector<Folge> f = {
      {"Festpreis in einem Monat", true,
       [](Lauf& l, auto schritt) {
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         schritt("Anzahlung gestellt");
         l.zahlen(dp, "2026-01-10", 1190);
         schritt("Anzahlung bezahlt");
         // 3000 net is 3570 gross; less the down payment of 1190 there remain 2380, which the
         // payment below reads from offen instead of repeating the figure.
         const int64_t s = l.schluss("2026-01-20", {{3000, 19}}, {dp});
         schritt("Schlussrechnung");
         l.zahlen(s, "2026-01-28", l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
      {"Festpreis über drei Monate", true,
       [](Lauf& l, auto schritt) {
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         schritt("Anzahlung gestellt");
         // Invoice and payment lie in different months on purpose: target and actual taxation may
         // then differ in January and February, yet have to agree over the three months.
         l.zahlen(dp, "2026-02-10", 1190);
         schritt("Anzahlung bezahlt");
         const int64_t s = l.schluss("2026-03-20", {{3000, 19}}, {dp});
         schritt("Schlussrechnung");
         l.zahlen(s, "2026-03-28", l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
      {"Anzahlung zum Teil bezahlt", true,
       [](Lauf& l, auto schritt) {
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         // Half of 1190. The final invoice therefore deducts a down payment of which only a part
         // was received, and the last payment has to cover the rest of that too.
         l.zahlen(dp, "2026-01-10", 595);
         schritt("halb bezahlt");
         const int64_t s = l.schluss("2026-02-20", {{3000, 19}}, {dp});
         schritt("Schlussrechnung");
         l.zahlen(s, "2026-03-02", l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
      {"Regie kleiner als die Anzahlung, mit Erstattung", true,
       [](Lauf& l, auto schritt) {
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         l.zahlen(dp, "2026-01-10", 1190);
         // The counterpart to the first pair: its final invoice of 10000 equals the down payment,
         // so it ends at 0 with neither a payment nor a refund.
         const int64_t zweit = l.anzahlung("2026-01-06", 10000, 19);
         l.zahlen(zweit, "2026-01-12", 11900);
         schritt("Anzahlungen bezahlt");
         const int64_t s = l.schluss("2026-02-20", {{580, 19}}, {dp});
         const int64_t s2 = l.schluss("2026-02-21", {{10000, 19}}, {zweit});
         schritt("Schlussrechnungen");
         // 580 net is 690.20 gross, against 1190 received: 499.80 has to go back. The expectation
         // stands before erstatten, which would bring the open refund down.
         EXPECT_EQ(fzCent(l.k.repo.OpenRefundAmount(s)), 49980);
         l.erstatten(s, "2026-03-03");
         // Nothing was paid on the second final invoice, its down payment alone has to cover it.
         EXPECT_EQ(fzCent(l.offen(s2)), 0);
         schritt("Erstattung");
       }},
      {"Schlussrechnung storniert, neue Schlussrechnung", true,
       [](Lauf& l, auto schritt) {
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         l.zahlen(dp, "2026-01-10", 1190);
         const int64_t s = l.schluss("2026-02-20", {{3000, 19}}, {dp});
         schritt("Schlussrechnung");
         // No date is passed, so the reversal may fall into a month the sequence does not name.
         // pruefen takes its months from the bookings and checks that one as well.
         l.k.repo.Cancel(s, 1);
         schritt("Storno");
         // The same down payment is deducted a second time. schluss expects that to succeed, so
         // cancelling the first final invoice must have released it. Left to pay are 3332 - 1190 =
         // 2142.
         const int64_t neu = l.schluss("2026-03-05", {{2800, 19}}, {dp});
         l.zahlen(neu, "2026-03-10", l.offen(neu));
         schritt("neue Schlussrechnung bezahlt");
       }},
      {"Anzahlung storniert", false,
       [](Lauf& l, auto schritt) {
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         l.zahlen(dp, "2026-01-10", 1190);
         schritt("Anzahlung bezahlt");
         // The down payment was already paid and no invoice stands behind the 1190 afterwards. The
         // sequence is therefore not marked as settled, and actual taxation is not compared.
         l.k.repo.Cancel(dp, 1);
         schritt("Anzahlung storniert");
       }},
      {"7 % und § 13b", true,
       [](Lauf& l, auto schritt) {
         const int64_t red = l.anzahlung("2026-01-05", 1000, 7);
         l.zahlen(red, "2026-01-10", 1070);
         // Under § 13b there is no VAT on the invoice, so 2000 net is also the amount paid. It is
         // paid in February, while the one at 7 % is paid in its own month.
         const int64_t rc = l.anzahlung("2026-01-06", 2000, 0, "reverse_charge");
         l.zahlen(rc, "2026-02-10", 2000);
         schritt("Anzahlungen bezahlt");
         const int64_t s = l.schluss("2026-02-20", {{2500, 7}}, {red});
         // The scheme is given again, as each document carries its own. After the deduction 3000
         // remain here and 2675 - 1070 = 1605 on the invoice at 7 %.
         const int64_t s2 = l.schluss("2026-03-20", {{5000, 0}}, {rc}, "reverse_charge");
         schritt("Schlussrechnungen");
         l.zahlen(s, "2026-03-25", l.offen(s));
         l.zahlen(s2, "2026-03-25", l.offen(s2));
         schritt("bezahlt");
       }},
      {"Steuerfreier Umsatz im Inland, gutgeschrieben", true,
       [](Lauf& l, auto schritt) {
         // One invoice with two kinds of turnover, 1190 gross at 19 % and 400 of category "E". The
         // fields have to split it, while the payment covers the 1590 in one sum.
         const int64_t r = l.entwurf("2026-01-12", {{1000, 19}, {400, 0}}, "", 0, "E");
         l.k.repo.Finalize(r, 1);
         schritt("Rechnung");
         l.zahlen(r, "2026-02-03", l.offen(r));
         schritt("bezahlt");
         const int64_t b = l.entwurf("2026-02-05", {{250, 0}}, "", 0, "E");
         l.k.repo.Finalize(b, 1);
         // Finalized and cancelled without a check in between. The invoice is never paid, but it
         // also leaves no turnover behind, so the sequence still counts as settled.
         l.k.repo.Cancel(b, 1);
         schritt("zweite Rechnung storniert");
       }},
      {"Skonto auf die Schlussrechnung", true,
       [](Lauf& l, auto schritt) {
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         l.zahlen(dp, "2026-01-10", 1190);
         const int64_t s = l.schluss("2026-01-20", {{3000, 19}}, {dp}, "", 2);
         schritt("Schlussrechnung");
         // Open are 3570 - 1190 = 2380; 2 % of that is 47.60, so 2332.40 is paid, within the 30
         // days. The discount falls into February and lowers base and tax there, not in the month
         // of the invoice.
         l.zahlen(s, "2026-02-02", l.offen(s) - 47.60);
         schritt("mit Skonto bezahlt");
         // The payment was short by the discount, so the invoice counts as settled only if the
         // discount closed the remainder. Half a cent of tolerance, as offen subtracts two
         // doubles.
         ASSERT_NEAR(l.offen(s), 0, 0.005);
       }},
      {"Anzahlungskonto umbenannt", true,
       [](Lauf& l, auto schritt) {
         vat::Repository repo(l.k.db);
         const int64_t dp = l.anzahlung("2026-01-05", 1000, 19);
         l.zahlen(dp, "2026-01-10", 1190);
         schritt("Anzahlung bezahlt");
         // Taken before the renaming, as the figures January has to keep to the end of the
         // sequence.
         const vat::Result januar = repo.Calculate(l.k.betrieb, "2026-01-01", "2026-01-31", "soll");
         // The rate is the account's own: a new name moves nothing.
         l.k.db.exec("UPDATE `chart_of_accounts` SET `name` = 'Erhaltene, versteuerte Anzahlungen Regelsatz' WHERE "
                     "`account_number` = ?",
                     {l.skr04 ? "3272" : "1718"});
         // Nothing was posted since the last check, so a difference here can only come from the
         // new name.
         schritt("umbenannt");
         const int64_t s = l.schluss("2026-02-20", {{3000, 19}}, {dp});
         schritt("Schlussrechnung");
         l.zahlen(s, "2026-02-28", l.offen(s));
         schritt("Schlussrechnung bezahlt");
         const vat::Result jetzt = repo.Calculate(l.k.betrieb, "2026-01-01", "2026-01-31", "soll");
         EXPECT_EQ(fzCent(jetzt.NetStandard), fzCent(januar.NetStandard));
         EXPECT_EQ(fzCent(jetzt.TaxStandard), fzCent(januar.TaxStandard));
         const vat::Result februar = repo.Calculate(l.k.betrieb, "2026-02-01", "2026-02-28", "soll");
         // The final invoice of 3000 less the 1000 already taxed in January leaves 2000 for
         // February.
         EXPECT_EQ(fzCent(februar.NetStandard), 200000);
         // The down payment's account no longer names a rate; its deduction must not turn up as
         // turnover at 0 % because of that.
         EXPECT_EQ(fzCent(februar.NetZero), 0);
       }},
      {"Erlös-, Umsatzsteuer-, Vorsteuer- und EU-Konten umbenannt", false,
       [](Lauf& l, auto schritt) {
         vat::Repository repo(l.k.db);
         // Together with the two purchases below this touches revenue and output tax at both
         // rates, input tax and the accounts of an EU acquisition, the groups whose names are
         // changed next.
         const int64_t r1 = l.entwurf("2026-01-05", {{1000, 19}, {500, 7}});
         l.k.repo.Finalize(r1, 1);
         l.einkauf("ER-1", "2026-01-08", 1000);
         l.einkauf("ER-EU", "2026-01-09", 1000, "", "", "eu_acquisition");
         schritt("Januar");
         const vat::Result januar = repo.Calculate(l.k.betrieb, "2026-01-01", "2026-01-31", "soll");
         // Every account whose name states a rate loses it; the kinds
         // ("innergemeinschaftlichem Erwerb", "§ 13b") stay in the names.
         for (const auto& r : l.k.db.query("SELECT `id`, `name` FROM `chart_of_accounts` WHERE `name` LIKE '%!%%' "
                                           "ESCAPE '!'")) {
           std::string n = r.get<std::string>(1);
           // Replaces each occurrence, however many a name has. The loop ends because neither new
           // text contains the one it replaces.
           for (auto [alt, neu] : {std::pair{"19 %", "Regelsatz"}, std::pair{"7 %", "ermäßigt"}})
             for (size_t p = n.find(alt); p != std::string::npos; p = n.find(alt)) n.replace(p, std::string(alt).size(), neu);
           l.k.db.exec("UPDATE `chart_of_accounts` SET `name` = ? WHERE `id` = ?", {n, r.get<int64_t>(0)});
         }
         // Makes sure the renaming took effect; otherwise the comparisons below would pass without
         // testing anything. In the pattern "!%" is a literal percent sign.
         ASSERT_EQ(l.k.db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `name` LIKE '%19 !%%' "
                                   "ESCAPE '!' OR `name` LIKE '%7 !%%' ESCAPE '!'").get<int64_t>(0), 0);
         schritt("umbenannt");
         const vat::Result nachher = repo.Calculate(l.k.betrieb, "2026-01-01", "2026-01-31", "soll");
         // The same amounts as in January, so February has to show the same figures field by field
         // and can be compared with `januar` directly.
         const int64_t r2 = l.entwurf("2026-02-05", {{1000, 19}, {500, 7}});
         l.k.repo.Finalize(r2, 1);
         l.einkauf("ER-2", "2026-02-08", 1000);
         l.einkauf("ER-EU2", "2026-02-09", 1000, "", "", "eu_acquisition");
         schritt("Februar");
         const vat::Result februar = repo.Calculate(l.k.betrieb, "2026-02-01", "2026-02-28", "soll");
         // A renamed account changes no field, and the next month's
         // postings find the same accounts as January's.
         for (const vat::Result* r : {&nachher, &februar}) {
           EXPECT_EQ(fzCent(r->NetStandard), fzCent(januar.NetStandard));
           EXPECT_EQ(fzCent(r->TaxStandard), fzCent(januar.TaxStandard));
           EXPECT_EQ(fzCent(r->NetReduced), fzCent(januar.NetReduced));
           EXPECT_EQ(fzCent(r->TaxReduced), fzCent(januar.TaxReduced));
           EXPECT_EQ(fzCent(r->NetZero), fzCent(januar.NetZero));
           EXPECT_EQ(fzCent(r->IntraEuAcquisitionTax), fzCent(januar.IntraEuAcquisitionTax));
           EXPECT_EQ(fzCent(r->InputTax), fzCent(januar.InputTax));
           EXPECT_EQ(fzCent(r->InputTaxIntraEu), fzCent(januar.InputTaxIntraEu));
           EXPECT_EQ(fzCent(r->Payable), fzCent(januar.Payable));
         }
         // Fixed amounts beside the comparisons, which would also hold if all three results were
         // wrong alike: 7 % of 500 is 35.00.
         EXPECT_EQ(fzCent(januar.TaxReduced), 3500);
         EXPECT_EQ(fzCent(januar.IntraEuAcquisitionTax), 19000);
         // 190 from the supplier's invoice and 190 deducted for the tax on the EU acquisition.
         EXPECT_EQ(fzCent(januar.InputTax), 19000 + 19000);
         // Collects the account numbers of both sides of the postings as a set, so neither order
         // nor number of postings matters.
         auto konten = [&](const std::string& von, const std::string& bis) {
           std::set<std::string> out;
           for (const auto& r : l.k.db.query(
                    "SELECT a.`account_number` FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` IN "
                    "(b.`debit_account_id`, b.`credit_account_id`) WHERE b.`booking_date` BETWEEN ? AND ?",
                    {von, bis}))
             out.insert(r.get<std::string>(0));
           return out;
         };
         // Catches a posting that found a substitute account after the renaming, even where the
         // fields of the return would still add up.
         EXPECT_EQ(konten("2026-02-01", "2026-02-28"), konten("2026-01-01", "2026-01-31"));
       }},
      {"Anzahlung an einen Lieferanten, einen Monat später bezahlt", true,
       [](Lauf& l, auto schritt) {
         // Gives February a posting. The down payment is only recorded at first, and without this
         // sale pruefen would not look at February at all.
         const int64_t verkauf = l.entwurf("2026-02-05", {{500, 19}});
         l.k.repo.Finalize(verkauf, 1);
         l.zahlen(verkauf, "2026-02-06", 595);
         const int64_t az = l.einkauf("AZ-L1", "2026-02-10", 2000, "down_payment");
         schritt("Anzahlung erfasst");
         l.einkaufZahlen(az, "2026-03-12");
         schritt("Anzahlung bezahlt");
         vat::Repository repo(l.k.db);
         // Tax on a down payment is deducted with its payment: nothing in the month of the
         // invoice, 19 % of 2000 in the month it was paid.
         EXPECT_EQ(fzCent(repo.Calculate(l.k.betrieb, "2026-02-01", "2026-02-28", "soll").InputTax), 0);
         EXPECT_EQ(fzCent(repo.Calculate(l.k.betrieb, "2026-03-01", "2026-03-31", "soll").InputTax), 38000);
       }},
      {"Anzahlung an einen Lieferanten, mit späterem Zahlungsdatum gebucht", true,
       [](Lauf& l, auto schritt) {
         const int64_t verkauf = l.entwurf("2026-02-05", {{500, 19}});
         l.k.repo.Finalize(verkauf, 1);
         l.zahlen(verkauf, "2026-02-06", 595);
         // Booked at once, unlike in the sequence before, although the payment day lies a month
         // after the invoice date. The booking has to follow the payment day.
         const int64_t az = l.einkauf("AZ-L2", "2026-02-10", 1000, "down_payment", "2026-03-10");
         schritt("Anzahlung gebucht");
         // Every posting of the down payment lies on its payment day.
         for (const auto& r : l.k.db.query("SELECT DISTINCT `booking_date` FROM `bookings` WHERE `source_id` = ? AND "
                                           "`source_type` LIKE 'incoming_invoice%'",
                                           {az}))
           EXPECT_EQ(vat::normalizeDate(r.at(0)), "2026-03-10");
         vat::Repository repo(l.k.db);
         EXPECT_EQ(fzCent(repo.Calculate(l.k.betrieb, "2026-03-01", "2026-03-31", "soll").InputTax), 19000);
       }},
      {"Wechsel zu § 19 zum Jahresbeginn und zurück", false,
       [](Lauf& l, auto schritt) {
         vat::Repository repo(l.k.db);
         const int64_t verkauf = l.entwurf("2026-12-10", {{1000, 19}});
         l.k.repo.Finalize(verkauf, 1);
         l.einkauf("ER-1", "2026-12-05", 250);
         l.einkauf("ER-13B", "2026-12-08", 1000, "", "", "reverse_charge_13b");
         schritt("Dezember");
         // Booked before the switch, yet dated inside the period the switch will cover from the
         // start of January. Its deduction of 95 has to survive.
         l.einkauf("ER-2", "2027-01-02", 500);
         schritt("Januar vor dem Wechsel");
         // Both months are kept before steuerart is called; they are what unveraendert compares
         // with later.
         const vat::Result dezember = repo.Calculate(l.k.betrieb, "2026-12-01", "2026-12-31", "soll");
         const vat::Result januar = repo.Calculate(l.k.betrieb, "2027-01-01", "2027-01-31", "soll");
         // 19 % of 250 is 47.50, and the § 13b purchase adds the deduction of its 190.
         EXPECT_EQ(fzCent(dezember.InputTax), 4750 + 19000);
         EXPECT_EQ(fzCent(januar.InputTax), 9500);
         // Earlier months keep every figure they were posted (and filed) with.
         auto unveraendert = [&](const std::string& wann) {
           SCOPED_TRACE(wann);
           // The tuples point at the two results above and recalculate each month over the same
           // period. This runs after each of the two switches of the scheme.
           for (const auto& [vorher, von, bis] : {std::tuple{&dezember, "2026-12-01", "2026-12-31"},
                                                  std::tuple{&januar, "2027-01-01", "2027-01-31"}}) {
             const vat::Result jetzt = repo.Calculate(l.k.betrieb, von, bis, "soll");
             EXPECT_EQ(fzCent(jetzt.InputTax), fzCent(vorher->InputTax)) << von;
             EXPECT_EQ(fzCent(jetzt.TaxStandard), fzCent(vorher->TaxStandard)) << von;
             EXPECT_EQ(fzCent(jetzt.ReverseCharge13bTax), fzCent(vorher->ReverseCharge13bTax)) << von;
             EXPECT_EQ(fzCent(jetzt.Payable), fzCent(vorher->Payable)) << von;
           }
         };
         l.steuerart("small_business", "2027-01-01");
         schritt("Wechsel zu § 19");
         unveraendert("nach dem Wechsel");
         // Falls into the same January as the purchase of 500 made before the switch. The later
         // comparison still expects 95 of input tax, so this one may not add any.
         l.einkauf("ER-3", "2027-01-20", 1000);
         l.einkauf("ER-EU", "2027-02-02", 1000, "", "", "eu_acquisition");
         l.einkauf("ER-13B2", "2027-02-03", 1000, "", "", "reverse_charge_13b");
         // A sale under § 19 goes on the chart's small-business revenue, not
         // on the 0 % account kept from before (an intra-Community supply).
         const int64_t klein = l.entwurf("2027-01-25", {{300, 0}}, "small_business", 0, "E");
         l.k.repo.Finalize(klein, 1);
         for (const auto& r : l.k.db.query("SELECT a.`account_number` FROM `bookings` b JOIN `chart_of_accounts` a ON "
                                           "a.`id` = b.`credit_account_id` WHERE b.`source_id` = ? AND "
                                           "b.`source_type` = 'invoice_receivable'",
                                           {klein}))
           EXPECT_EQ(r.get<std::string>(0), l.skr04 ? "4200" : "8195");
         schritt("Einkäufe und Verkauf unter § 19");
         const vat::Result februar = repo.Calculate(l.k.betrieb, "2027-02-01", "2027-02-28", "soll");
         // As a small business it still owes the tax on both purchases as recipient, 190 each, but
         // the input tax below stays at 0 because nothing of it may be deducted.
         EXPECT_EQ(fzCent(februar.ReverseCharge13bTax), 19000);
         EXPECT_EQ(fzCent(februar.IntraEuAcquisitionTax), 19000);
         EXPECT_EQ(fzCent(februar.InputTax), 0);
         // After the return to the standard scheme the deduction starts again with purchases from
         // then on, while the months under § 19 stay without one.
         l.steuerart("standard", "2028-01-01");
         l.einkauf("ER-4", "2028-01-10", 1000);
         schritt("zurück zur Regelbesteuerung");
         unveraendert("nach der Rückkehr");
         // Recalculated once the scheme is standard again: the result has to follow the scheme of
         // the period and not the present one.
         EXPECT_EQ(fzCent(repo.Calculate(l.k.betrieb, "2027-02-01", "2027-02-28", "soll").InputTax), 0);
         EXPECT_EQ(fzCent(repo.Calculate(l.k.betrieb, "2028-01-01", "2028-01-31", "soll").InputTax), 19000);
       }},
      // April is declared; the supplier's invoices of April (one under
      // § 13b) are cancelled in May: April keeps what it deducted and owed,
      // May takes it back, on the day of the cancellation.
      {"Lieferantenrechnungen nach ihrem Monat storniert", false,
       [](Lauf& l, auto schritt) {
         vat::Repository repo(l.k.db);
         // 100 net carries 19.00 of input tax. The § 13b invoice beside it has a tax owed and an
         // equal deduction, so both have to be reversed.
         const int64_t er = l.einkauf("ER-S", "2026-04-10", 100);
         const int64_t rc = l.einkauf("ER-S13B", "2026-04-12", 1000, "", "", "reverse_charge_13b");
         schritt("im April gebucht");
         const vat::Result april = repo.Calculate(l.k.betrieb, "2026-04-01", "2026-04-30", "soll");
         // The input tax with the deduction of the § 13b tax.
         EXPECT_EQ(fzCent(april.InputTax), 1900 + 19000);
         EXPECT_EQ(fzCent(april.ReverseCharge13bTax), 19000);
         {
           // Cancel is given no date and takes the day from the clock, which is therefore set to
           // May for this block. The block also ends the name `mai`, used again below for the
           // month's result.
           uhr::FesteZeit mai("2026-05-12 10:00:00");
           for (int64_t id : {er, rc}) l.eingangsRepo().Cancel(id, 1, "vom Lieferanten zurückgezogen");
         }
         schritt("im Mai storniert");
         const vat::Result jetzt = repo.Calculate(l.k.betrieb, "2026-04-01", "2026-04-30", "soll");
         EXPECT_EQ(fzCent(jetzt.InputTax), fzCent(april.InputTax)) << "der erklärte April bleibt";
         EXPECT_EQ(fzCent(jetzt.ReverseCharge13bTax), fzCent(april.ReverseCharge13bTax));
         EXPECT_EQ(fzCent(jetzt.Payable), fzCent(april.Payable));
         const vat::Result mai = repo.Calculate(l.k.betrieb, "2026-05-01", "2026-05-31", "soll");
         // The mirror image of April. Both months together come to 0, but neither is netted within
         // April.
         EXPECT_EQ(fzCent(mai.InputTax), -1900 - 19000);
         EXPECT_EQ(fzCent(mai.ReverseCharge13bTax), -19000);
         // A reversal names the booking it reverses as its source, and that booking names the
         // invoice, hence the join of `bookings` with itself to get from the invoice to its
         // reversals.
         for (const auto& r : l.k.db.query("SELECT s.`booking_date` FROM `bookings` s JOIN `bookings` o ON o.`id` = "
                                           "s.`source_id` WHERE s.`source_type` = 'booking_storno' AND o.`source_id` "
                                           "IN (?, ?) AND o.`source_type` LIKE 'incoming_invoice%'",
                                           {er, rc}))
           EXPECT_EQ(vat::normalizeDate(r.at(0)), "2026-05-12");
       }},
      // An invoice of March (its input tax deducted), the business a small
      // one from 20 April, the supplier's credit note of April on that
      // invoice: it takes back the input tax the invoice deducted.
      {"Lieferantengutschrift nach dem Wechsel zu § 19", false,
       [](Lauf& l, auto schritt) {
         vat::Repository repo(l.k.db);
         const int64_t er = l.einkauf("ER-G", "2026-03-10", 1000);
         schritt("März");
         l.steuerart("small_business", "2026-04-20");
         schritt("Wechsel zu § 19");
         // Filled in by hand because einkauf books at once, before a target could be set, and
         // writes no tax breakdown for a negative amount.
         eingang::IncomingInvoiceInput in;
         in.VendorName = "Lieferant KG";
         in.InvoiceNumber = "GS-G";
         in.InvoiceDate = "2026-04-25";
         // A credit note has negative amounts throughout, in the totals as in the breakdown by
         // rate below.
         in.TotalNet = -500;
         in.TotalTax = -95;
         in.TotalGross = -595;
         in.ExpenseAccountID = l.k.konto(l.skr04 ? "5900" : "3100");
         in.Taxes = {{19, -500, -95}};
         const auto eingang = l.eingangsRepo();
         const int64_t g = eingang.insertRaw(l.k.betrieb, in);
         // Has to come before Book. The link shows that the credit note belongs to an invoice
         // whose tax was deducted; judged by its own date it would fall under § 19 and take
         // nothing back.
         eingang.SetCancelTarget(g, er);
         eingang.Book(g, 1);
         schritt("Gutschrift im April");
         // 19 % of 500 is taken back in April, from the return as from the ledger, and March keeps
         // its full deduction of 190.
         EXPECT_EQ(fzCent(repo.Calculate(l.k.betrieb, "2026-04-01", "2026-04-30", "soll").InputTax), -9500);
         EXPECT_EQ(l.vorsteuer("2026-04-01", "2026-04-30"), -9500);
         EXPECT_EQ(fzCent(repo.Calculate(l.k.betrieb, "2026-03-01", "2026-03-31", "soll").InputTax), 19000);
       }},
  };
  return f;
}

// `neu` supplies a fresh fixture for a chart. Each sequence gets its own, so that its months hold
// no postings but its own and the sums over all months mean something.
void alleFolgen(const std::function<std::unique_ptr<Bestand>(const std::string&)>& neu) {
  for (const std::string rahmen : {"skr03", "skr04"})
    for (const auto& f : folgen()) {
      SCOPED_TRACE(rahmen + ": " + f.name);
      auto k = neu(rahmen);
      Lauf l{*k, rahmen == "skr04"};
      std::pair<std::map<std::string, int64_t>, std::map<std::string, int64_t>> stand;
      // Overwritten at each step, so after the sequence `stand` holds the sums of its last check.
      f.ablauf(l, [&](const std::string& schritt) { stand = l.pruefen(schritt); });
      // Compared only at the end: in between, an invoice not yet paid counts under target taxation
      // but not under actual taxation.
      if (f.beglichen) EXPECT_EQ(stand.second, stand.first) << "Ist-Versteuerung über alle Monate";
    }
}

}  // namespace

TEST(LedgerGleich, SQLite) {
  // The database is kept out here because the factory hands back only the fixture, which works on
  // it by reference. A database local to the lambda would be gone when it returns.
  std::vector<std::unique_ptr<Frisch>> dbs;
  alleFolgen([&](const std::string& rahmen) {
    dbs.clear();  // the previous sequence's fixture is gone by now
    dbs.push_back(std::make_unique<Frisch>());
    return std::make_unique<Bestand>(dbs.back()->db, rahmen);
  });
}

TEST(LedgerGleich, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // Same arrangement as for SQLite: the scratch database has to live as long as the fixture built
  // on it, until the next sequence asks for a new one.
  std::vector<std::unique_ptr<MariaFrisch>> dbs;
  alleFolgen([&](const std::string& rahmen) {
    dbs.clear();  // one scratch database at a time
    dbs.push_back(std::make_unique<MariaFrisch>(srv));
    return std::make_unique<Bestand>(dbs.back()->db, rahmen);
  });
}

namespace {

// An intra-Community supply billed with a down payment counts once in the
// recapitulative statement, with the final invoice, and in KZ 41 over its
// months.
void innergemeinschaftlich(Bestand& k) {
  // The chart flag does not matter here, as neither entwurf nor zahlen reads it; pruefen and
  // einkauf, which do, are not used.
  Lauf l{k, false};
  // The supply needs a customer with a VAT id of another member state and, below, the business's
  // own id.
  k.db.exec("UPDATE `customers` SET `vat_id` = 'ATU13585627' WHERE `id` = ?", {k.kunde});
  k.db.exec("UPDATE `betriebe` SET `vat_id` = 'DE811569869' WHERE `id` = ?", {k.betrieb});
  const auto entwurf = [&](const std::string& datum, double netto) {
    // Category "K" is passed explicitly. This is why the helper anzahlung is not used for the down
    // payment: it passes no category, and the line would become "Z".
    const int64_t id = l.entwurf(datum, {{netto, 0}}, "intra_eu", 0, "K");
    return id;
  };
  const int64_t dp = entwurf("2026-01-05", 1000);
  RechnungsartSetzen(k.repo, dp, "down_payment");
  k.repo.Finalize(dp, 1);
  l.zahlen(dp, "2026-01-10", 1000);
  const int64_t s = entwurf("2026-02-20", 3000);
  ASSERT_EQ(DeductDownPayments(k.repo, s, {dp}), 1);
  k.repo.Finalize(s, 1);
  vat::Repository repo(k.db);
  double zm = 0;
  // Over the whole quarter the down payment of 1000 and the final invoice of 3000 have to give
  // 3000; 4000 would mean the down payment was reported twice.
  for (const auto& z : repo.ZusammenfassendeMeldung(k.betrieb, "2026-01-01", "2026-03-31")) zm += z.Betrag;
  EXPECT_EQ(fzCent(zm), 300000);
  int64_t kz41 = 0;
  // Added up month by month, since the down payment and the final invoice belong to different
  // returns. The deduction has to lower the later one for the sum to stay at 3000.
  for (const char* m : {"01", "02", "03"})
    kz41 += fzCent(repo.Calculate(k.betrieb, std::string("2026-") + m + "-01", monatsende(std::string("2026-") + m),
                                  "soll")
                       .IntraEuNet);
  EXPECT_EQ(kz41, 300000);
}

}  // namespace

TEST(LedgerGleich, InnergemeinschaftlichSQLite) {
  // Declared before the fixture, so it is destroyed after it.
  Frisch f;
  Bestand k(f.db);
  innergemeinschaftlich(k);
}

TEST(LedgerGleich, InnergemeinschaftlichMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  innergemeinschaftlich(k);
}
