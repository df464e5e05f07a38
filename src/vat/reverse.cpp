// Taxes the business owes as recipient (intra-Community acquisitions, § 13b
// services) and the VAT of bookings entered in the ledger directly; and the
// margin-scheme total difference.
#include <cmath>

#include "settings/settings.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

umkehrAbzug Repository::fillReverseChargeAcquisitions(Result& r, int64_t betrieb, const std::string& von,
                                                      const std::string& bis, const Steuerarten& verlauf) const {
  db::Rows rows;
  try {
    rows = DB.query(std::string("SELECT COALESCE(ii.`reverse_charge_mode`, ''), COALESCE(b.`vat_rate`, 0), "
                                "SUM(COALESCE(b.`net_amount`, 0)), SUM(b.`amount`), SUM(CASE WHEN 'input_vat' IN "
                                "(da.`report_key`, ca.`report_key`) THEN b.`amount` ELSE 0 END) FROM `bookings` b "
                                "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
                                "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
                                "LEFT JOIN `incoming_invoices` ii ON ii.`id` = b.`source_id` "
                                "WHERE b.`betrieb_id` = ? AND b.`source_type` = 'incoming_invoice_reverse_charge' AND ") +
                        kGueltig +
                        " AND b.`booking_date` BETWEEN ? AND ? GROUP BY COALESCE(ii.`reverse_charge_mode`, ''), "
                        "COALESCE(b.`vat_rate`, 0)",
                    {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Reverse-Charge-Buchungen der Eingangsrechnungen konnten nicht ermittelt werden");
  }
  // A cancelled invoice keeps its self-assessment in its month; the
  // reversal takes it back on its own day (both in one month where it was
  // cancelled within it).
  db::Rows storniert;
  try {
    // From the business's cancelled invoices (few, by index) to their
    // self-assessments and the reversals of those, by source.
    const std::string konten = "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN "
                               "`chart_of_accounts` ca ON ca.`id` = b.`credit_account_id`";
    const std::string abzug = "CASE WHEN 'input_vat' IN (da.`report_key`, ca.`report_key`) THEN b.`amount` ELSE 0 END";
    storniert = DB.query(
        "SELECT x.`mode`, x.`rate`, SUM(x.`net`), SUM(x.`tax`), SUM(x.`abzug`) FROM (SELECT "
        "COALESCE(c.`reverse_charge_mode`, '') AS `mode`, COALESCE(b.`vat_rate`, 0) AS `rate`, COALESCE(b.`net_amount`, "
        "0) AS `net`, b.`amount` AS `tax`, " + abzug + " AS `abzug` FROM `incoming_invoices` c JOIN `bookings` b ON "
        "b.`source_type` = 'incoming_invoice_reverse_charge' AND b.`source_id` = c.`id` " + konten +
            " WHERE c.`betrieb_id` = ? AND c.`status` = 'cancelled' AND COALESCE(b.`cancel_booking_id`, 0) > 0 AND "
            "b.`booking_date` BETWEEN ? AND ? UNION ALL SELECT COALESCE(c.`reverse_charge_mode`, ''), "
            "COALESCE(o.`vat_rate`, 0), -COALESCE(o.`net_amount`, 0), -b.`amount`, -" + abzug +
            " FROM `incoming_invoices` c JOIN `bookings` o ON o.`source_type` = 'incoming_invoice_reverse_charge' AND "
            "o.`source_id` = c.`id` JOIN `bookings` b ON b.`source_type` = 'booking_storno' AND b.`source_id` = o.`id` " +
            konten +
            " WHERE c.`betrieb_id` = ? AND c.`status` = 'cancelled' AND b.`booking_date` BETWEEN ? AND ?) x GROUP BY "
            "x.`mode`, x.`rate`",
        {betrieb, von, bis, betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Reverse-Charge-Buchungen stornierter Eingangsrechnungen konnten nicht ermittelt werden");
  }
  // Read every group before filing any, so that a failure leaves the result as it was.
  struct gruppe {
    std::string mode;
    double rate, net, tax;
    double abzug;  // the part posted to an input-VAT account
  };
  std::vector<gruppe> gruppen;
  mitKontext("Reverse-Charge-Buchungen der Eingangsrechnungen konnten nicht gelesen werden", [&] {
    for (const db::Rows* liste : {&rows, &storniert})
      for (const auto& row : *liste)
        gruppen.push_back({txt(row, 0), num(row, 1), num(row, 2), num(row, 3), num(row, 4)});
  });
  // What the self-assessment deducted is what it posted on an input-VAT
  // account: a small business's posting takes the expense instead.
  umkehrAbzug abzug;
  for (const auto& g : gruppen) {
    if (g.mode == "eu_acquisition") {
      r.erwerbZuordnen(g.rate, g.net, g.tax);
      abzug.Erwerb += g.abzug;
    } else if (g.mode == "reverse_charge_13b") {
      r.ReverseCharge13bNet += g.net;
      r.ReverseCharge13bTax += g.tax;
      abzug.P13b += g.abzug;
    } else if (g.mode == "rc13b_inland") {
      r.ReverseCharge13bInlandNet += g.net;
      r.ReverseCharge13bInlandTax += g.tax;
      abzug.P13b += g.abzug;
    }
  }
  const umkehrAbzug gutschriften = fillSelfBillingReverseCharge(r, betrieb, von, bis, verlauf);
  abzug.Erwerb += gutschriften.Erwerb;
  abzug.P13b += gutschriften.P13b;
  return abzug;
}

umkehrAbzug Repository::fillSelfBillingReverseCharge(Result& r, int64_t betrieb, const std::string& von,
                                                     const std::string& bis, const Steuerarten& verlauf) const {
  struct summe {
    std::string schluessel;
    double rate, net, tax;
    bool abzug;
  };
  std::vector<summe> herkunft, erwerbe;
  mitKontext("Abrechnungsgutschriften mit Reverse Charge konnten nicht ermittelt werden", [&] {
    const auto rows = DB.query(
        std::string("SELECT CASE WHEN UPPER(TRIM(COALESCE(ct.`country`, ''))) IN ('', 'DE') THEN 'inland' ELSE 'eu' "
                    "END AS `herkunft`, SUM(COALESCE(b.`net_amount`, 0)), SUM(b.`amount`), b.`booking_date` FROM `bookings` b "
                    "LEFT JOIN `documents` d ON d.`id` = b.`source_id` LEFT JOIN `contacts` ct ON ct.`id` = "
                    "d.`contact_id` WHERE b.`betrieb_id` = ? AND b.`source_type` = 'self_billing_reverse_charge' AND ") +
            kGueltig + " AND b.`booking_date` BETWEEN ? AND ? GROUP BY `herkunft`, b.`booking_date`",
        {betrieb, von, bis});
    for (const auto& row : rows)
      herkunft.push_back({txt(row, 0), 0, num(row, 1), num(row, 2), abzugAm(verlauf, normalizeDate(row.at(3)))});
  });
  mitKontext("Innergemeinschaftliche Erwerbe aus Abrechnungsgutschriften konnten nicht ermittelt werden", [&] {
    const auto rows = DB.query(std::string("SELECT COALESCE(b.`vat_rate`, 0), SUM(COALESCE(b.`net_amount`, 0)), "
                                           "SUM(b.`amount`), b.`booking_date` FROM `bookings` b WHERE b.`betrieb_id` = ? AND "
                                           "b.`source_type` = 'self_billing_eu_acquisition' AND ") +
                                   kGueltig +
                                   " AND b.`booking_date` BETWEEN ? AND ? GROUP BY COALESCE(b.`vat_rate`, 0), "
                                   "b.`booking_date`",
                               {betrieb, von, bis});
    for (const auto& row : rows)
      erwerbe.push_back({"", num(row, 0), num(row, 1), num(row, 2), abzugAm(verlauf, normalizeDate(row.at(3)))});
  });
  umkehrAbzug abzug;
  for (const auto& h : herkunft) {
    if (h.schluessel == "eu") {
      r.ReverseCharge13bNet += h.net;
      r.ReverseCharge13bTax += h.tax;
    } else {
      r.ReverseCharge13bInlandNet += h.net;
      r.ReverseCharge13bInlandTax += h.tax;
    }
    if (h.abzug) abzug.P13b += h.tax;
  }
  for (const auto& e : erwerbe) {
    r.erwerbZuordnen(e.rate, e.net, e.tax);
    if (e.abzug) abzug.Erwerb += e.tax;
  }
  return abzug;
}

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
  if (r > 0) return r;
  if (std::abs(tax) > 0.004 && std::abs(net) > 0.004) {
    if (auto satz = SteuersatzAusBetraegen({}, net, tax)) return *satz;
    return std::round(std::abs(tax / net) * 10000) / 100;
  }
  return 0;
}
}  // namespace

doppikKlasse doppikEinordnung(const doppikRow& b) {
  const double n = b.NetAmount, a = b.Amount, v = b.VatAmount, r = b.VatRate;
  if (b.CreditKey == "vat") {
    const double net = (n <= 0 && v <= 0 && a > 0) ? a : n;
    return {"Umsatzsteuer", net, v, abgeleiteterSatz(r, v, net)};
  }
  if (b.DebitKey == "input_vat") {
    const double tax = v <= 0 ? a : v;
    return {"Vorsteuer", n, tax, abgeleiteterSatz(r, tax, n)};
  }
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
  return r2(s);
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
  t.Rate = rate >= 15 ? rate : 19;
  if (!t.Active) return t;
  mitKontext("Verkäufe der Gesamtdifferenz konnten nicht ermittelt werden", [&] {
    t.SalesGross = num(DB.queryRow(std::string("SELECT SUM(i.`line_gross`) ") + kKleineMargenPosten, {betrieb, von, bis}),
                       0);
  });
  mitKontext("Einkäufe der Gesamtdifferenz konnten nicht ermittelt werden", [&] {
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
  if (d <= 0) {
    t.Negative = d < 0;
    return t;
  }
  t.Difference = d;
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
  r.NetStandard = r2(r.NetStandard - N + t.Net);
  r.TaxStandard = r2(r.TaxStandard - T + t.Tax);
  r.MarginTotalDifference = t;
}

}  // namespace kh::vat
