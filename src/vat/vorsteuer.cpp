// The input side: input tax of incoming invoices by invoice date or by
// payment, the corrections of supplier discounts, the cash discounts granted
// on sales, and the recognition of a VAT rate from two amounts.
#include <cmath>
#include <cstdio>

#include "common/log.h"
#include "finance/kontenfindung.h"
#include "common/strings.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {

// Divisor that turns an amount in the invoice currency into euros.
double kursTeiler(const db::Row& row, size_t waehrung, size_t kurs) {
  const std::string c = trim(txt(row, waehrung));
  if (c.empty() || c == "EUR") return 1;
  const double k = num(row, kurs);
  return k == 0 ? 1 : k;
}

// A supplier's down payment (with its alias ii): its input tax arises with
// its payment (§ 15 Abs. 1 Satz 1 Nr. 1 Satz 3 UStG), and the ledger posts
// it then; the return takes it from those postings, not by invoice date.
// So with the supplier's credit notes on it: one that only lowers what was
// still to be paid corrects no input tax and posts none.
constexpr const char* kAnzahlung =
    "((COALESCE(ii.`invoice_kind`, '') = 'down_payment' AND ii.`total_gross` > 0) OR (ii.`total_gross` < 0 AND "
    "EXISTS (SELECT 1 FROM `incoming_invoices` az WHERE az.`id` = ii.`cancels_invoice_id` AND "
    "COALESCE(az.`invoice_kind`, '') = 'down_payment' AND az.`total_gross` > 0)))";

// Columns 0..11 of both input-tax selections.
constexpr const char* kEingangSpalten =
    "ii.`id`, ii.`invoice_number`, COALESCE(ii.`vendor_name`, ''), ii.`invoice_date`, ii.`payment_date`, "
    "ii.`status`, ii.`total_net`, ii.`total_tax`, ii.`total_gross`, ii.`currency`, ii.`exchange_rate`, "
    "(SELECT SUM(t.`tax_amount`) FROM `incoming_invoice_taxes` t WHERE t.`incoming_invoice_id` = ii.`id`)";

// One column after them: whether the invoice is posted in the ledger with
// input VAT. What was posted decides the deduction over the scheme of the
// day: the posting of the door that knew the scheme then. Both columns of
// the key name the posting, so each invoice finds its rows by the index of
// sources.
std::string gebuchtSpalten() {
  return std::string(", EXISTS (SELECT 1 FROM `bookings` b WHERE b.`source_type` = 'incoming_invoice_input_vat' AND "
                     "b.`source_id` = ii.`id` AND ") +
         kGueltig + ")";
}

void gebuchtFuellen(eingangsPosten& p, const db::Row& row, size_t ab) {
  if (ganz(row, ab) > 0) p.Gebucht = 1;
}

struct eingangsBetraege {
  double net, tax, gross;
};
eingangsBetraege euroBetraege(const db::Row& row) {
  const double k = kursTeiler(row, 9, 10);
  const double steuerzeilen = num(row, 11) / k;
  return {num(row, 6) / k, steuerzeilen > 0.004 ? steuerzeilen : num(row, 7) / k, num(row, 8) / k};
}

void kopfFuellen(eingangsPosten& p, const db::Row& row) {
  p.ID = row.get<int64_t>(0);
  p.InvoiceNumber = txt(row, 1);
  p.Vendor = txt(row, 2);
  p.InvoiceDate = normalizeDate(row.at(3));
  p.PaymentDate = normalizeDate(row.at(4));
  p.Status = txt(row, 5);
}

// An invoice's input tax as its postings moved it (`steuer`, signed), its
// share of the invoice's amounts with it.
eingangsPosten gebuchterPosten(const db::Row& row, double steuer) {
  eingangsPosten p;
  kopfFuellen(p, row);
  const auto b = euroBetraege(row);
  const double anteil = std::abs(b.tax) > 0.004 ? steuer / b.tax : 1;
  p.Anteil = anteil;
  p.Gebucht = 1;
  p.Net = r2(anteil * b.net);
  p.Tax = r2(steuer);
  p.Gross = r2(p.Net + p.Tax);
  return p;
}

}  // namespace

bool Repository::VorsteuerNachZahlung(const std::string& taxation) const {
  if (taxation != "ist") return false;
  // Input tax belongs to the period of supply and invoice, paid or not
  // (§ 15 Abs. 1, § 16 Abs. 2 UStG); actual taxation (§ 20 UStG) concerns
  // output tax only. So only the explicit choice "zahlung" takes it by
  // payment.
  std::string basis;
  try {
    if (auto row = DB.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'vat_input_tax_basis'"))
      basis = row->get<std::string>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung,
              std::string("Einstellung vat_input_tax_basis nicht lesbar, Vorsteuer nach Rechnungsdatum: ") + e.what());
    basis.clear();
  }
  return trim(basis) == "zahlung";
}

bool abzugAm(const Steuerarten& verlauf, const std::string& datum) {
  return finance::SteuerartAus(verlauf, datum) != "small_business";
}

bool eingangsPosten::abziehbar(const Steuerarten& verlauf) const {
  // An invoice is deductible by the scheme of the day it was issued (the
  // supply); a correction by the scheme of the day it was booked.
  // Posted with input VAT: as posted, whatever the scheme became later.
  // Else by the scheme of its day; a down payment by the day it was paid,
  // when its tax arose.
  if (Gebucht == 1) return true;
  return abzugAm(verlauf, Berichtigung || Anzahlung || InvoiceDate.empty() ? RelevantDate : InvoiceDate);
}

double Repository::inputTaxForPeriod(int64_t betrieb, const std::string& von, const std::string& bis,
                                     const std::string& taxation, const Steuerarten& verlauf) const {
  return inputTaxForPeriod(betrieb, von, bis, einheitlich(taxation), verlauf);
}

double Repository::inputTaxForPeriod(int64_t betrieb, const std::string& von, const std::string& bis,
                                     const Versteuerungen& v, const Steuerarten& verlauf) const {
  double s = 0;
  for (const auto& p : vorsteuerPosten(betrieb, von, bis, v))
    if (p.abziehbar(verlauf)) s += p.Tax;
  return r2(s);
}

std::vector<eingangsPosten> Repository::vorsteuerPosten(int64_t betrieb, const std::string& von,
                                                        const std::string& bis, const Versteuerungen& v) const {
  bool soll = false, ist = false;
  for (const auto& [ab, art] : v) (art == "ist" ? ist : soll) = true;
  // Only actual taxation with input tax by payment takes an invoice by its
  // payment; every other invoice counts by its date.
  const bool nachZahlung = ist && VorsteuerNachZahlung("ist");
  if (!nachZahlung) return eingangsVorsteuerPosten(betrieb, von, bis, false);
  if (!soll) return eingangsVorsteuerPosten(betrieb, von, bis, true);
  // Both: an invoice issued under "soll" by its date (with its discount
  // corrections), one issued under "ist" by its payments; each once.
  std::vector<eingangsPosten> out;
  for (auto& p : eingangsVorsteuerPosten(betrieb, von, bis, false))
    if (unterSoll(v, p.InvoiceDate)) out.push_back(std::move(p));
  for (auto& p : eingangsVorsteuerPosten(betrieb, von, bis, true))
    if (!unterSoll(v, p.InvoiceDate)) out.push_back(std::move(p));
  return out;
}

std::vector<eingangsPosten> Repository::eingangsVorsteuerPosten(int64_t betrieb, const std::string& von,
                                                                const std::string& bis, bool nachZahlung) const {
  std::vector<eingangsPosten> out;
  if (!nachZahlung) {
    db::Rows rows;
    try {
      rows = DB.query(std::string("SELECT ") + kEingangSpalten + gebuchtSpalten() +
                          " FROM `incoming_invoices` ii WHERE ii.`betrieb_id` = ? AND ii.`status` IN ('booked', "
                          "'paid') AND ii.`invoice_date` BETWEEN ? AND ? AND NOT (" +
                          kAnzahlung + ") ORDER BY ii.`invoice_date`, ii.`id`",
                      {betrieb, von, bis});
    } catch (const std::exception&) {
      rethrowWrapped("Eingangsrechnungen konnten nicht ermittelt werden");
    }
    out.reserve(rows.size());
    for (const auto& row : rows) {
      eingangsPosten p;
      kopfFuellen(p, row);
      gebuchtFuellen(p, row, 12);
      const auto b = euroBetraege(row);
      p.Anteil = 1;
      p.Basis = "Rechnungsdatum";
      p.RelevantDate = p.InvoiceDate;
      p.Net = r2(b.net);
      p.Tax = r2(b.tax);
      p.Gross = r2(b.gross);
      out.push_back(std::move(p));
    }
    for (auto& a : anzahlungsVorsteuer(betrieb, von, bis)) out.push_back(std::move(a));
    for (auto& k : eingangsSkontoBerichtigung(betrieb, von, bis)) out.push_back(std::move(k));
    for (auto& k : stornierteEingangsVorsteuer(betrieb, von, bis)) out.push_back(std::move(k));
    return out;
  }

  // By payment: the payment bookings of the period per invoice, their
  // latest date, and whether the invoice has payment bookings at all.
  db::Rows rows;
  try {
    rows = DB.query(
        std::string("SELECT ") + kEingangSpalten +
            ", ii.`paid_amount`, pb.`summe`, pb.`letzte`, (SELECT COUNT(*) FROM `bookings` b WHERE "
            "b.`source_type` = 'incoming_invoice_payment' AND b.`source_id` = ii.`id` AND " +
            kGueltig + ")" + gebuchtSpalten() +
            " FROM `incoming_invoices` ii LEFT JOIN (SELECT b.`source_id` AS `sid`, SUM(CASE WHEN "
            "COALESCE(b.`parent_booking_id`, 0) > 0 THEN -ABS(b.`amount`) ELSE ABS(b.`amount`) END) AS `summe`, "
            "MAX(b.`booking_date`) AS `letzte` FROM `bookings` b WHERE b.`source_type` = 'incoming_invoice_payment' "
            "AND " +
            kGueltig +
            " AND b.`booking_date` BETWEEN ? AND ? GROUP BY b.`source_id`) pb ON pb.`sid` = ii.`id` "
            "WHERE ii.`betrieb_id` = ? AND ii.`status` IN ('booked', 'paid') AND (pb.`sid` IS NOT NULL OR "
            "(ii.`payment_date` IS NOT NULL AND ii.`payment_date` BETWEEN ? AND ?)) ORDER BY ii.`payment_date`, "
            "ii.`id`",
        {von, bis, betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Eingangsrechnungen konnten nicht ermittelt werden");
  }
  out.reserve(rows.size());
  for (const auto& row : rows) {
    eingangsPosten p;
    kopfFuellen(p, row);
    gebuchtFuellen(p, row, 16);
    const auto b = euroBetraege(row);
    const double G = std::abs(b.gross);
    double bezahlt = 0;
    std::string zahlDatum;
    if (ganz(row, 15) > 0) {
      bezahlt = num(row, 13);
      zahlDatum = normalizeDate(row.at(14));
    } else {
      bezahlt = std::abs(num(row, 12));
      if (bezahlt < 0.005 && p.Status == "paid") bezahlt = G;
      zahlDatum = p.PaymentDate;
    }
    double anteil = G > 0.004 ? bezahlt / G : 1;
    anteil = std::clamp(anteil, -1.0, 1.0);
    if (std::abs(anteil) < 0.00001) continue;
    p.Anteil = anteil;
    if (anteil < 0.99999) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "Zahlung (%s, %.0f %%)", zahlDatum.c_str(), 100 * anteil);
      p.Basis = buf;
    } else {
      p.Basis = "Zahlung (" + zahlDatum + ")";
    }
    p.RelevantDate = zahlDatum;
    p.Net = r2(anteil * b.net);
    p.Tax = r2(anteil * b.tax);
    p.Gross = r2(anteil * b.gross);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<eingangsPosten> Repository::anzahlungsVorsteuer(int64_t betrieb, const std::string& von,
                                                            const std::string& bis) const {
  // The input-VAT postings of the down payments, signed as the ledger
  // moved the input-VAT account, per invoice and period.
  db::Rows rows;
  try {
    rows = DB.query(std::string("SELECT ") + kEingangSpalten +
                        ", SUM(CASE WHEN da.`report_key` = 'input_vat' THEN b.`amount` ELSE -b.`amount` END), "
                        "MAX(b.`booking_date`) FROM `bookings` b JOIN `incoming_invoices` ii ON ii.`id` = "
                        "b.`source_id` LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` WHERE "
                        "b.`source_type` = 'incoming_invoice_input_vat' AND ii.`betrieb_id` = ? AND " +
                        kAnzahlung + " AND " + kGueltig +
                        " AND b.`booking_date` BETWEEN ? AND ? GROUP BY ii.`id`, ii.`invoice_number`, "
                        "ii.`vendor_name`, ii.`invoice_date`, ii.`payment_date`, ii.`status`, ii.`total_net`, "
                        "ii.`total_tax`, ii.`total_gross`, ii.`currency`, ii.`exchange_rate` ORDER BY "
                        "MAX(b.`booking_date`), ii.`id`",
                    {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Vorsteuer der Anzahlungsrechnungen konnte nicht ermittelt werden");
  }
  std::vector<eingangsPosten> out;
  for (const auto& row : rows) {
    const double steuer = num(row, 12);
    if (std::abs(steuer) < 0.005) continue;
    eingangsPosten p = gebuchterPosten(row, steuer);
    p.RelevantDate = p.PaymentDate = normalizeDate(row.at(13));
    p.Basis = "Zahlung (" + p.RelevantDate + ")";
    p.Anzahlung = true;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<eingangsPosten> Repository::stornierteEingangsVorsteuer(int64_t betrieb, const std::string& von,
                                                                    const std::string& bis) const {
  // A cancelled supplier invoice keeps the input tax it deducted in its
  // month; its cancellation takes it back on the day of the cancellation's
  // reversal: each of its input-VAT postings and their reversals, signed as
  // they moved the input-VAT account, on their own days (both in one month
  // where it was cancelled within it). The down payments count by their
  // postings anyway.
  db::Rows rows;
  try {
    // From the business's cancelled invoices (few, by index) to their
    // postings and reversals by source.
    rows = DB.query(
        std::string("SELECT ") + kEingangSpalten +
            ", SUM(x.`betrag`), MAX(x.`tag`), MIN(x.`storno`) FROM (SELECT c.`id` AS `sid`, b.`booking_date` AS `tag`, "
            "0 AS `storno`, CASE WHEN da.`report_key` = 'input_vat' THEN b.`amount` ELSE -b.`amount` END AS `betrag` "
            "FROM `incoming_invoices` c JOIN `bookings` b ON b.`source_type` = 'incoming_invoice_input_vat' AND "
            "b.`source_id` = c.`id` LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` WHERE "
            "c.`betrieb_id` = ? AND c.`status` = 'cancelled' AND b.`booking_date` BETWEEN ? AND ? AND "
            "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) > 0 UNION ALL SELECT c.`id`, "
            "s.`booking_date`, 1, CASE WHEN da.`report_key` = 'input_vat' THEN s.`amount` ELSE -s.`amount` END FROM "
            "`incoming_invoices` c JOIN `bookings` o ON o.`source_type` = 'incoming_invoice_input_vat' AND "
            "o.`source_id` = c.`id` JOIN `bookings` s ON s.`source_type` = 'booking_storno' AND s.`source_id` = "
            "o.`id` LEFT JOIN `chart_of_accounts` da ON da.`id` = s.`debit_account_id` WHERE c.`betrieb_id` = ? AND "
            "c.`status` = 'cancelled' AND s.`booking_date` BETWEEN ? AND ?) x JOIN `incoming_invoices` ii ON ii.`id` = "
            "x.`sid` WHERE NOT (" +
            kAnzahlung +
            ") GROUP BY ii.`id`, ii.`invoice_number`, ii.`vendor_name`, ii.`invoice_date`, ii.`payment_date`, "
            "ii.`status`, ii.`total_net`, ii.`total_tax`, ii.`total_gross`, ii.`currency`, ii.`exchange_rate` ORDER BY "
            "MAX(x.`tag`), ii.`id`",
        {betrieb, von, bis, betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Vorsteuer stornierter Eingangsrechnungen konnte nicht ermittelt werden");
  }
  std::vector<eingangsPosten> out;
  for (const auto& row : rows) {
    const double steuer = num(row, 12);
    if (std::abs(steuer) < 0.005) continue;
    eingangsPosten p = gebuchterPosten(row, steuer);
    p.RelevantDate = normalizeDate(row.at(13));
    p.Basis = ganz(row, 14) == 0 ? "Rechnungsdatum (storniert)" : "Stornierung (" + p.RelevantDate + ")";
    p.Berichtigung = true;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<eingangsPosten> Repository::eingangsSkontoBerichtigung(int64_t betrieb, const std::string& von,
                                                                   const std::string& bis) const {
  db::Rows rows;
  try {
    rows = DB.query(std::string("SELECT ii.`id`, ii.`invoice_number`, COALESCE(ii.`vendor_name`, ''), "
                                "ii.`invoice_date`, b.`booking_date`, ii.`status`, b.`vat_amount`, b.`amount` "
                                "FROM `bookings` b JOIN `incoming_invoices` ii ON ii.`id` = b.`source_id` "
                                "WHERE b.`source_type` = 'incoming_invoice_skonto_vat' AND ii.`betrieb_id` = ? AND ") +
                        kGueltig + " AND b.`booking_date` BETWEEN ? AND ? ORDER BY b.`booking_date`, b.`id`",
                    {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Skonto-Vorsteuerberichtigungen");
  }
  std::vector<eingangsPosten> out;
  for (const auto& row : rows) {
    eingangsPosten p;
    p.ID = row.get<int64_t>(0);
    p.InvoiceNumber = txt(row, 1);
    p.Vendor = txt(row, 2);
    p.InvoiceDate = normalizeDate(row.at(3));
    p.PaymentDate = p.RelevantDate = normalizeDate(row.at(4));
    p.Status = txt(row, 5);
    p.Basis = "Vorsteuerberichtigung Skonto (§ 17 UStG)";
    const double betrag = row.at(6).isNull() ? num(row, 7) : num(row, 6);
    p.Tax = p.Gross = r2(-std::abs(betrag));
    p.Berichtigung = true;
    p.Gebucht = 1;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<skontoMinderung> Repository::skontoMinderungen(int64_t betrieb, const std::string& von,
                                                           const std::string& bis) const {
  const db::Rows rows = DB.query(
      std::string(
          "SELECT b.`id`, b.`booking_number`, b.`booking_date`, b.`description`, b.`vat_rate`, b.`net_amount`, "
          "b.`vat_amount`, d.`id`, d.`document_number`, d.`tax_scheme`, c.`company_name`, c.`first_name`, "
          "c.`last_name`, (SELECT i.`tax_category` FROM `document_items` i WHERE i.`document_id` = d.`id` AND "
          "COALESCE(i.`tax_category`, '') <> '' ORDER BY ABS(i.`line_gross`) DESC, i.`id` LIMIT 1) "
          "FROM `bookings` b LEFT JOIN `payments` p ON p.`id` = b.`source_id` "
          "LEFT JOIN `documents` d ON d.`id` = COALESCE(p.`document_id`, (SELECT MIN(d2.`id`) FROM `documents` d2 "
          "WHERE d2.`betrieb_id` = b.`betrieb_id` AND d2.`document_type` = 'invoice' AND d2.`document_number` = "
          "b.`reference`)) LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
          "WHERE b.`betrieb_id` = ? AND b.`source_type` = 'invoice_skonto' AND ") +
          kGueltig + " AND b.`booking_date` BETWEEN ? AND ? ORDER BY b.`booking_date`, b.`id`",
      {betrieb, von, bis});
  std::vector<skontoMinderung> out;
  for (const auto& row : rows) {
    skontoMinderung m;
    m.ID = row.get<int64_t>(0);
    m.Nummer = txt(row, 1);
    m.Datum = normalizeDate(row.at(2));
    m.Text = txt(row, 3);
    m.Rate = num(row, 4);
    m.Net = num(row, 5);
    m.Tax = num(row, 6);
    m.DocID = ganz(row, 7);
    m.BelegNr = txt(row, 8);
    m.Scheme = txt(row, 9);
    const std::string firma = txt(row, 10), vor = txt(row, 11), nach = txt(row, 12);
    if (!firma.empty()) {
      m.Kunde = firma;
    } else {
      m.Kunde = vor;
      if (!nach.empty()) m.Kunde += (vor.empty() ? "" : " ") + nach;
    }
    m.Kategorie = txt(row, 13);
    out.push_back(std::move(m));
  }
  return out;
}

std::string skontoMinderung::ustvaTopf() const {
  if (Scheme == "margin_scheme") return Rate >= 15 ? satzTopf(Rate) : "";
  return classifyBucket(Scheme, Kategorie, Rate);
}
std::string skontoMinderung::euerTopf() const {
  if (Scheme == "margin_scheme") return "std";
  return euerTopfAusFeld(classifyBucket(Scheme, Kategorie, Rate), Rate);
}

std::optional<double> SteuersatzAusBetraegen(const std::vector<double>& kandidaten, double net, double tax) {
  net = std::abs(net);
  tax = std::abs(tax);
  if (net < 0.005 || tax < 0.005) return std::nullopt;
  const std::vector<double> liste = kandidaten.empty() ? std::vector<double>{19, 7, 16, 5} : kandidaten;
  const double toleranz = std::max(0.011, 0.0005 * net);
  std::optional<double> best;
  double bestAbw = 0;
  for (double satz : liste) {
    if (satz <= 0) continue;
    const double abw = std::abs(r2(net * satz / 100) - tax);
    if (abw <= toleranz && (!best || abw < bestAbw)) {
      best = satz;
      bestAbw = abw;
    }
  }
  return best;
}

}  // namespace kh::vat
