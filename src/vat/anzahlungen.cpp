// Down payments on the output side of the return, as the ledger posts them.
//
// A down payment is taxed when it is received (§ 13 Abs. 1 Nr. 1a Satz 4
// UStG): the ledger credits the received amount to the down-payment account
// of its rate and moves the tax from there to the output-VAT account with the
// payment. The final invoice holds the whole work; on finalisation the ledger
// releases the deducted down payments from that account and takes their tax
// back from the output-VAT account. Reading the down-payment invoices and the
// final invoices' items as documents would tax the same money twice, so under
// target taxation the down-payment invoices (and the credit notes cancelling
// them) are left to this reader, which takes the base from the movement on the
// down-payment accounts and the tax from the movement on the output-VAT
// accounts of those postings.
#include <algorithm>
#include <cmath>

#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {

// The postings of receipts, releases and their reversals, every one with the
// document it belongs to in `source_id`: the down-payment invoice for a
// receipt, the final invoice for a release, the credit note for a reversal
// and for a refund paid out on it.
constexpr const char* kAnzahlungsQuellen =
    "('invoice_down_payment', 'invoice_down_payment_vat', 'invoice_down_payment_reverse', "
    "'invoice_down_payment_vat_reverse', 'invoice_down_payment_release', 'invoice_down_payment_release_vat', "
    "'invoice_down_payment_release_reverse', 'invoice_down_payment_release_vat_reverse', "
    "'invoice_down_payment_refund', 'invoice_down_payment_refund_vat')";

// A receipt, or a refund on a credit note of the down payment: money that
// moved, each with its tax posting hanging on it.
bool istZahlung(const std::string& quelle) {
  return quelle == "invoice_down_payment" || quelle == "invoice_down_payment_vat" ||
         quelle == "invoice_down_payment_refund" || quelle == "invoice_down_payment_refund_vat";
}
bool istSteuerzeile(const std::string& quelle) {
  return quelle == "invoice_down_payment_vat" || quelle == "invoice_down_payment_refund_vat";
}

}  // namespace

std::vector<ausgangsPosition> Repository::anzahlungsPositionen(int64_t betrieb, const std::string& von,
                                                               const std::string& bis) const {
  // Without an order the engines find the rows by source type and date;
  // ordered by date they walk every posting of the period by its date
  // index. The few rows are put in order here.
  // The net posting of a release carries no rate: its down-payment account
  // holds it, as the account was chosen for the rate (19 %, 7 %, else the
  // account without VAT), whatever the account is called.
  const std::string sql =
      std::string(
          "SELECT b.`id`, b.`source_type`, COALESCE(b.`parent_booking_id`, 0), b.`booking_date`, b.`amount`, "
          "CASE WHEN ca.`report_key` = 'down_payments' THEN 1 WHEN da.`report_key` = 'down_payments' THEN -1 ELSE 0 "
          "END, CASE WHEN ca.`report_key` = 'vat' THEN 1 WHEN da.`report_key` = 'vat' THEN -1 ELSE 0 END, "
          "COALESCE(NULLIF(b.`vat_rate`, 0), ka.`vat_rate`, 0), d.`id`, d.`document_number`, "
          "d.`document_type`, d.`document_date`, c.`company_name`, c.`first_name`, c.`last_name`, "
          "COALESCE(d.`tax_scheme`, ''), (SELECT COALESCE(MAX(i.`tax_category`), '') FROM `document_items` i WHERE "
          "i.`document_id` = d.`id` AND ABS(i.`tax_rate` - COALESCE(b.`vat_rate`, 0)) < 0.01), "
          "COALESCE((SELECT pd.`document_date` FROM `documents` pd WHERE pd.`id` = d.`parent_document_id` AND "
          "d.`document_type` = 'credit_note' AND pd.`document_type` = 'invoice'), d.`document_date`) "
          "FROM `bookings` b JOIN `documents` d ON d.`id` = b.`source_id` "
          "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
          "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
          "LEFT JOIN `chart_of_accounts` ka ON ka.`id` = CASE WHEN ca.`report_key` = 'down_payments' THEN "
          "b.`credit_account_id` ELSE b.`debit_account_id` END "
          "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
          "WHERE b.`betrieb_id` = ? AND b.`source_type` IN ") +
      kAnzahlungsQuellen + " AND " + kGueltig + " AND b.`booking_date` BETWEEN ? AND ?";
  db::Rows rows;
  try {
    rows = DB.query(sql, {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Anzahlungen konnten nicht ermittelt werden");
  }
  std::vector<ausgangsPosition> out;
  std::vector<std::pair<std::string, int64_t>> schluessel;  // booking date and id
  out.reserve(rows.size());
  mitKontext("Anzahlungen konnten nicht gelesen werden", [&] {
    for (const auto& row : rows) {
      const std::string quelle = txt(row, 1);
      const double betrag = num(row, 4);
      ausgangsPosition p;
      p.DocID = row.get<int64_t>(8);
      p.Nummer = txt(row, 9);
      p.DocType = txt(row, 10);
      p.BelegDatum = normalizeDate(row.at(11));
      p.Kunde = customerDisplayFallback(row.at(12).isNull() ? std::nullopt : std::optional(txt(row, 12)),
                                        row.at(13).isNull() ? std::nullopt : std::optional(txt(row, 13)),
                                        row.at(14).isNull() ? std::nullopt : std::optional(txt(row, 14)));
      p.Scheme = txt(row, 15);
      p.Kategorie = txt(row, 16);
      p.EntscheidDatum = normalizeDate(row.at(17));
      p.BucketRate = num(row, 7);
      p.Net = betrag * double(ganz(row, 5));
      p.Tax = betrag * double(ganz(row, 6));
      p.EuerNet = p.Net;
      if (istZahlung(quelle)) {
        // A receipt counts as a payment of its down-payment invoice, a refund
        // as one of its credit note; the tax posting hangs on the money's.
        const int64_t eltern = ganz(row, 2);
        p.PaymentID = istSteuerzeile(quelle) && eltern > 0 ? eltern : row.get<int64_t>(0);
        p.ZahlDatum = normalizeDate(row.at(3));
      }
      if (std::abs(p.Net) < 0.0005 && std::abs(p.Tax) < 0.0005) continue;
      out.push_back(std::move(p));
      schluessel.emplace_back(normalizeDate(row.at(3)), row.get<int64_t>(0));
    }
  });
  std::vector<size_t> folge(out.size());
  for (size_t i = 0; i < folge.size(); ++i) folge[i] = i;
  std::sort(folge.begin(), folge.end(), [&](size_t a, size_t b) { return schluessel[a] < schluessel[b]; });
  std::vector<ausgangsPosition> geordnet;
  geordnet.reserve(out.size());
  for (size_t i : folge) geordnet.push_back(std::move(out[i]));
  return geordnet;
}

}  // namespace kh::vat
