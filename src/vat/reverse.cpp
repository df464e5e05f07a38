// The VAT of bookings entered in the ledger directly, and the margin-scheme
// total difference. (The taxes owed as recipient are read with the input
// side, vorsteuer_journal.cpp.)
#include <cmath>

#include "settings/settings.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

// Reads the ledger postings that touch a VAT account, sorts each into output or input tax, and
// sums them per rate or as deductible tax. The rows go from the query into the sums, and both sums
// rely on the same classification, so a row counts on one side at most. A second part works out
// the margin-scheme total difference for a period and puts it into a finished result in place of
// the individual margins. That step needs a result that was calculated for the same business and
// period and still contains those margins.
std::vector<doppikRow> Repository::doppikVatRows(int64_t betrieb, const std::string& von,
                                                 const std::string& bis) const {
  db::Rows rows;
  try {
    // Only postings on a VAT account qualify: those accounts' indexes find
    // them among all postings of the period.
    rows = aufKontenLesen(
        DB,
        std::string(
            "SELECT b.`id`, COALESCE(b.`source_type`, ''), COALESCE(b.`booking_number`, ''), b.`booking_date`, "
            "COALESCE(b.`description`, ''), COALESCE(da.`account_number`, '?'), COALESCE(ca.`account_number`, '?'), "
            "COALESCE(b.`net_amount`, 0), b.`amount`, COALESCE(b.`vat_amount`, 0), COALESCE(b.`vat_rate`, 0), "
            "COALESCE(da.`report_key`, ''), COALESCE(ca.`report_key`, ''), COALESCE(b.`is_vat_booking`, 0) "
            "FROM `bookings` b LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
            "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
            "LEFT JOIN `bookings` pb ON pb.`id` = b.`parent_booking_id` WHERE ") +
            kGueltig +
            " AND COALESCE(NULLIF(b.`betrieb_id`, 0), pb.`betrieb_id`) = ? AND (b.`source_type` IN ('manual', "
            "'bank_import', 'paypal_import', 'paypal_fee', 'asset_disposal_proceeds', 'self_billing_input_vat', "
            "'manual_vat') OR (b.`is_vat_booking` = 1 AND pb.`source_type` IN ('manual', 'bank_import', "
            "'paypal_import', 'paypal_fee', 'asset_disposal_proceeds', 'self_billing_input_vat'))) AND "
            "(b.`vat_amount` > 0 OR b.`amount` > 0) AND (da.`report_key` IN ('vat', 'input_vat') OR "
            "ca.`report_key` IN ('vat', 'input_vat')) AND b.`booking_date` BETWEEN ? AND ?",
        {betrieb, von, bis}, kontenMitSchluessel(DB, "('vat', 'input_vat')"), std::pair<size_t, size_t>{3, 0});
  } catch (const std::exception&) {
    rethrowWrapped("Umsatzsteuer der direkt erfassten Buchungen konnte nicht ermittelt werden");
  }
  std::vector<doppikRow> out;
  out.reserve(rows.size());
  mitKontext("Umsatzsteuer der direkt erfassten Buchungen konnte nicht gelesen werden", [&] {
    for (const auto& row : rows) {
      doppikRow d;
      // The indexes follow the order of the SELECT list, 0 for the id up to 13 for the VAT flag. A
      // column inserted in the middle shifts all later ones without a compile error where the
      // types are compatible.
      d.ID = row.get<int64_t>(0);
      d.SourceType = txt(row, 1);
      d.BookingNumber = txt(row, 2);
      d.BookingDate = normalizeDate(row.at(3));
      d.Text = txt(row, 4);
      d.DebitAccount = txt(row, 5);
      d.CreditAccount = txt(row, 6);
      d.NetAmount = num(row, 7);
      d.Amount = num(row, 8);
      d.VatAmount = num(row, 9);
      d.VatRate = num(row, 10);
      d.DebitKey = txt(row, 11);
      d.CreditKey = txt(row, 12);
      d.IsVatBooking = ganz(row, 13) != 0;
      out.push_back(std::move(d));
    }
  });
  return out;
}

namespace {
// A booking without its rate: the rate its amounts fit (net and tax
// rounded to cents miss 19 % by a few hundredths), else the effective rate.
double abgeleiteterSatz(double r, double tax, double net) {
  // A stored rate wins even if the amounts would suggest another one.
  if (r > 0) return r;
  // Amounts below half a cent count as zero, which also keeps the division below away from a zero
  // net. Without both amounts there is no rate to derive and the result is 0.
  if (std::abs(tax) > 0.004 && std::abs(net) > 0.004) {
    if (auto satz = SteuersatzAusBetraegen({}, net, tax)) return *satz;
    // Gives a percentage with two decimals: tax 7.77 on net 70 is 0.111, rounded as 1110 and
    // returned as 11.1. The absolute value keeps the rate positive for corrections.
    return std::round(std::abs(tax / net) * 10000) / 100;
  }
  return 0;
}
}  // namespace

// Decides by the report keys of the two accounts, and the first match wins: a row that credits
// `vat` and debits `input_vat` is output tax. Increases of a tax come out as stored, the opposite
// side of the account as negative figures.
doppikKlasse doppikEinordnung(const doppikRow& b) {
  const double n = b.NetAmount, a = b.Amount, v = b.VatAmount, r = b.VatRate;
  if (b.CreditKey == "vat") {
    // A row with neither net nor VAT is taken as pure turnover: amount 50 gives net 50 and tax 0.
    // As soon as one of the two is positive, the stored net stays, even if it is 0.
    const double net = (n <= 0 && v <= 0 && a > 0) ? a : n;
    return {"Umsatzsteuer", net, v, abgeleiteterSatz(r, v, net)};
  }
  if (b.DebitKey == "input_vat") {
    // A posting made straight on the input tax account may carry its tax only as the amount:
    // amount 19, net 100 and VAT 0 give tax 19, and without a stored rate the rate comes from 19
    // on 100.
    const double tax = v <= 0 ? a : v;
    return {"Vorsteuer", n, tax, abgeleiteterSatz(r, tax, n)};
  }
  // Taking tax back requires the VAT flag and a VAT amount, so an ordinary debit on the VAT
  // account is not read as negative turnover. The rate is derived from the unsigned amounts; net
  // 100 and VAT 19 become -100 and -19.
  if (b.DebitKey == "vat" && b.IsVatBooking && v > 0.004) return {"Umsatzsteuer", -n, -v, abgeleiteterSatz(r, v, n)};
  if (b.CreditKey == "input_vat" && b.IsVatBooking && v > 0.004)
    return {"Vorsteuer", -n, -v, abgeleiteterSatz(r, v, n)};
  return {};
}

double doppikInputTax(const std::vector<doppikRow>& rows) {
  double s = 0;
  for (const auto& b : rows) {
    const auto k = doppikEinordnung(b);
    if (k.Kind == "Vorsteuer") s += k.Tax;
  }
  // Rounded once after adding up, so that single roundings do not accumulate.
  return r2(s);
}

// Keeps the rows whose booking date allows the deduction. The decision is made per row, so a
// period in which the tax status changes is split at the right day.
double doppikInputTax(const std::vector<doppikRow>& rows, const Steuerarten& verlauf) {
  std::vector<doppikRow> abziehbar;
  for (const auto& d : rows)
    if (abzugAm(verlauf, d.BookingDate)) abziehbar.push_back(d);
  return doppikInputTax(abziehbar);
}

doppikUmsatz doppikOutputTax(const std::vector<doppikRow>& rows) {
  doppikUmsatz u;
  for (const auto& b : rows) {
    const auto k = doppikEinordnung(b);
    if (k.Kind != "Umsatzsteuer") continue;
    const std::string topf = satzTopf(k.Rate);
    if (topf == "std") {
      u.NetStd += k.Net;
      u.TaxStd += k.Tax;
    } else if (topf == "red") {
      u.NetRed += k.Net;
      u.TaxRed += k.Tax;
    } else if (topf == "oth") {
      u.NetOth += k.Net;
      u.TaxOth += k.Tax;
    } else {
      // Outside the three taxed groups only the net is carried.
      u.NetZero += k.Net;
    }
  }
  return u;
}

// ---- margin-scheme total difference --------------------------------------------

namespace {
// Items of margin-scheme sales bought for at most 500 euros each. Only
// invoices and credit notes: the output side reads no other document type,
// so a delivery note beside its invoice must not count twice.
constexpr const char* kKleineMargenPosten =
    "FROM `documents` d JOIN `document_items` i ON i.`document_id` = d.`id` WHERE d.`betrieb_id` = ? AND "
    "d.`is_locked` = 1 AND d.`document_type` IN ('invoice', 'credit_note') AND d.`tax_scheme` = 'margin_scheme' AND "
    "d.`document_date` BETWEEN ? AND ? AND COALESCE(i.`purchase_price_net`, 0) > 0 AND "
    "COALESCE(i.`purchase_price_net`, 0) <= 500";
}  // namespace

TotalDifference Repository::TotalDifferenceFor(int64_t betrieb, const std::string& von, const std::string& bis,
                                               double rate) const {
  TotalDifference t;
  t.Active = settings::Get(DB, "vat_margin_total_difference", "0") == "1";
  // Rates below 15 are replaced by 19, so 7 becomes 19 while 16 stays 16.
  t.Rate = rate >= 15 ? rate : 19;
  if (!t.Active) return t;
  mitKontext("Verkäufe der Gesamtdifferenz konnten nicht ermittelt werden", [&] {
    t.SalesGross = num(DB.queryRow(std::string("SELECT SUM(i.`line_gross`) ") + kKleineMargenPosten, {betrieb, von, bis}),
                       0);
  });
  mitKontext("Einkäufe der Gesamtdifferenz konnten nicht ermittelt werden", [&] {
    // Here the limit applies to the price per piece: three pieces for 1,200.00 cost 400.00 each
    // and count, one piece for 600.00 does not. Lines without a positive quantity are left out, as
    // they have no price per piece.
    t.PurchaseGross = num(DB.queryRow("SELECT SUM(i.`line_gross`) FROM `documents` d JOIN `document_items` i ON "
                                      "i.`document_id` = d.`id` WHERE d.`betrieb_id` = ? AND d.`is_locked` = 1 AND "
                                      "d.`document_type` = 'self_billing' AND d.`document_date` BETWEEN ? AND ? AND "
                                      "i.`quantity` > 0 AND i.`line_gross` / i.`quantity` <= 500",
                                      {betrieb, von, bis}),
                          0);
  });
  t.SalesGross = r2(t.SalesGross);
  t.PurchaseGross = r2(t.PurchaseGross);
  const double d = r2(t.SalesGross - t.PurchaseGross);
  // Without a positive difference no net or tax is set. A loss is only flagged; an exact zero is
  // not flagged.
  if (d <= 0) {
    t.Negative = d < 0;
    return t;
  }
  t.Difference = d;
  // The difference is gross: 295.00 at 19 % gives net 247.90. The tax is the remainder, 47.10, so
  // that both always add up to the difference.
  t.Net = r2(d / (1 + t.Rate / 100));
  t.Tax = r2(d - t.Net);
  return t;
}

void Repository::applyTotalDifference(Result& r, int64_t betrieb, const std::string& von,
                                      const std::string& bis) const {
  const TotalDifference t = TotalDifferenceFor(betrieb, von, bis, 19);
  if (!t.Active) return;
  double N = 0, T = 0;
  mitKontext("Einzelmargen konnten nicht ermittelt werden", [&] {
    // Uses the same item filter as the sales sum, so exactly the items that enter the total
    // difference lose their individual margin. Changing one query without the other would tax
    // items twice or not at all.
    const auto rows = DB.query(std::string("SELECT i.`line_gross`, COALESCE(i.`purchase_price_net`, 0) * "
                                           "i.`quantity` ") +
                                   kKleineMargenPosten,
                               {betrieb, von, bis});
    for (const auto& row : rows) {
      auto [n, s] = margeAusDifferenz(num(row, 0), num(row, 1), t.Rate);
      N += n;
      T += s;
    }
  });
  // Swaps the individual margins for the total. With a zero or negative difference the margins are
  // still taken out. A second call on the same result would subtract them again.
  r.NetStandard = r2(r.NetStandard - N + t.Net);
  r.TaxStandard = r2(r.TaxStandard - T + t.Tax);
  r.MarginTotalDifference = t;
}

}  // namespace kh::vat
