// The input side: the input tax of incoming invoices as their postings
// claimed it (or by payment, where the business chose so), the cash
// discounts granted on sales, and the recognition of a VAT rate from two
// amounts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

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
                                     const Versteuerungen& v, const Steuerarten& verlauf,
                                     const std::vector<VorsteuerBuchung>& buchungen) const {
  bool ist = false;
  for (const auto& [ab, art] : v) ist |= art == "ist";
  double s = 0;
  if (ist && VorsteuerNachZahlung("ist")) {
    for (const auto& p : vorsteuerPosten(betrieb, von, bis, v, buchungen))
      if (p.abziehbar(verlauf)) s += p.Tax;
  } else {
    // Posted with input tax, deducted as posted: the postings' sum.
    for (const auto& b : buchungen)
      if (b.Fall.empty() && b.Beleg == "eingang") s += b.Steuer;
  }
  return r2(s);
}

double Repository::inputTaxForPeriod(int64_t betrieb, const std::string& von, const std::string& bis,
                                     const std::string& taxation) const {
  const Versteuerungen v = einheitlich(taxation);
  const bool nachZahlung = VorsteuerNachZahlung(taxation);
  return inputTaxForPeriod(betrieb, von, bis, v, finance::Steuerartverlauf(DB, betrieb),
                           VorsteuerBuchungen(betrieb, von, bis, nachZahlung));
}

namespace {

// The kind of event an input-tax posting is, as its detail row names it.
// A reversal on the day of the posting it takes back (a booking posted
// anew) counts with the postings of that day.
std::string postenArt(const VorsteuerBuchung& v) {
  if (v.Storno && v.OriginalDate != v.BookingDate) return "storno";
  if (v.SourceType == "incoming_invoice_skonto_vat") return "skonto";
  if (v.Anzahlung) return v.Gutschrift ? "erstattung" : "zahlung";
  return v.BookingDate == v.BelegDatum ? "rechnung" : "buchung";
}

std::string postenBasis(const std::string& art, const std::string& tag) {
  if (art == "storno") return "Stornierung (" + tag + ")";
  if (art == "skonto") return "Vorsteuerberichtigung Skonto (§ 17 UStG)";
  if (art == "zahlung") return "Zahlung (" + tag + ")";
  if (art == "erstattung") return "Erstattung (" + tag + ")";
  if (art == "rechnung") return "Rechnungsdatum";
  return "Buchung (" + tag + ")";
}

// The net of the expense postings of the invoices on each day of the period
// (originals and reversals, signed as they moved the expense: debited
// plus, a credit note's or a reversal's minus), by (invoice, day).
std::map<std::pair<int64_t, std::string>, double> aufwandJeTag(const db::DB& db, const std::vector<int64_t>& ids,
                                                                const std::string& von, const std::string& bis) {
  std::map<std::pair<int64_t, std::string>, double> out;
  // The side that is no expense: the supplier's or a money account.
  const std::string gegen =
      "(dk.`account_type` = 'liability' OR dk.`report_key` IN ('bank', 'cash', 'clearing', 'paypal'))";
  // By the index of source alone: a date range beside the ids let the
  // engines walk every expense posting of the period once per block. The
  // days of the period are kept here.
  auto lesen = [&](const db::Row& r) {
    const std::string tag = normalizeDate(r.at(1));
    if (tag >= von && tag <= bis) out[{r.get<int64_t>(0), tag}] += num(r, 2);
  };
  const std::vector<int64_t> belege = einmalig(ids);
  jeIdBlock(db,
            "SELECT b.`source_id`, b.`booking_date`, CASE WHEN " + gegen +
                " THEN -b.`amount` ELSE b.`amount` END FROM `bookings` b JOIN `chart_of_accounts` dk ON dk.`id` = "
                "b.`debit_account_id` WHERE b.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense') AND "
                "COALESCE(b.`is_cancelled`, 0) = 0 AND b.`source_id` IN (%s)",
            {}, belege, lesen);
  jeIdBlock(db,
            "SELECT o.`source_id`, b.`booking_date`, CASE WHEN " + gegen +
                " THEN -b.`amount` ELSE b.`amount` END FROM `bookings` o JOIN `bookings` b ON b.`source_type` = "
                "'booking_storno' AND b.`source_id` = o.`id` JOIN `chart_of_accounts` dk ON dk.`id` = "
                "b.`debit_account_id` WHERE o.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense') AND "
                "COALESCE(b.`is_cancelled`, 0) = 0 AND o.`source_id` IN (%s)",
            {}, belege, lesen);
  return out;
}

}  // namespace

std::vector<eingangsPosten> Repository::vorsteuerPosten(int64_t betrieb, const std::string& von,
                                                        const std::string& bis, const Versteuerungen& v) const {
  return vorsteuerPosten(betrieb, von, bis, v, VorsteuerBuchungen(betrieb, von, bis));
}

std::vector<eingangsPosten> Repository::vorsteuerPosten(int64_t betrieb, const std::string& von,
                                                        const std::string& bis, const Versteuerungen& v,
                                                        const std::vector<VorsteuerBuchung>& buchungen) const {
  bool soll = false, ist = false;
  for (const auto& [ab, art] : v) (art == "ist" ? ist : soll) = true;
  // Only actual taxation with input tax by payment takes an invoice by its
  // payments; every other input tax is the month's postings.
  const bool nachZahlung = ist && VorsteuerNachZahlung("ist");
  // The input-tax postings of the period, one item per invoice, day and
  // kind of event, in the order of their first posting.
  std::vector<eingangsPosten> out;
  std::map<std::tuple<int64_t, std::string, std::string>, size_t> stelle;
  std::vector<int64_t> ids;
  for (const auto& b : buchungen) {
    if (!b.Fall.empty() || b.Beleg != "eingang") continue;
    // Under the payment basis an invoice issued under actual taxation
    // counts by its payments below, not by its postings.
    if (nachZahlung && (!soll || !unterSoll(v, b.BelegDatum))) continue;
    const std::string art = postenArt(b);
    const auto key = std::make_tuple(b.BelegID, b.BookingDate, art);
    auto it = stelle.find(key);
    if (it == stelle.end()) {
      eingangsPosten p;
      p.ID = b.BelegID;
      p.InvoiceNumber = b.BelegNr;
      p.Vendor = b.Partner;
      p.InvoiceDate = b.BelegDatum;
      p.PaymentDate = art == "zahlung" || art == "erstattung" || art == "skonto" || art == "storno" ? b.BookingDate
                                                                                                : b.ZahlDatum;
      p.RelevantDate = b.BookingDate;
      p.Basis = postenBasis(art, b.BookingDate);
      p.Status = b.Status;
      p.Berichtigung = art == "skonto" || art == "storno";
      p.Anzahlung = b.Anzahlung;
      // Posted with input VAT: deducted as posted, whatever the scheme of
      // another day says.
      p.Gebucht = 1;
      it = stelle.emplace(key, out.size()).first;
      out.push_back(std::move(p));
      ids.push_back(b.BelegID);
    }
    eingangsPosten& p = out[it->second];
    p.Tax += b.Steuer;
    if (b.Satz > 0 && std::find(p.Saetze.begin(), p.Saetze.end(), b.Satz) == p.Saetze.end()) p.Saetze.push_back(b.Satz);
  }
  // The net each item deducted for: the invoice's expense postings of its
  // day (none for a cash discount's correction, which books the expense's
  // share as a discount received).
  const auto netto = mitKontext("Aufwandsbuchungen der Eingangsrechnungen konnten nicht ermittelt werden",
                                [&] { return aufwandJeTag(DB, ids, von, bis); });
  std::map<std::pair<int64_t, std::string>, size_t> ersteDesTages;
  for (size_t i = 0; i < out.size(); ++i) {
    auto& p = out[i];
    p.Tax = r2(p.Tax);
    p.Anteil = 1;
    if (p.Basis != "Vorsteuerberichtigung Skonto (§ 17 UStG)" &&
        ersteDesTages.emplace(std::make_pair(p.ID, p.RelevantDate), i).second)
      if (auto n = netto.find({p.ID, p.RelevantDate}); n != netto.end()) p.Net = r2(n->second);
    p.Gross = r2(p.Net + p.Tax);
  }
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const eingangsPosten& p) { return std::abs(p.Tax) < 0.005 && std::abs(p.Net) < 0.005; }),
            out.end());
  if (nachZahlung)
    for (auto& p : eingangsVorsteuerPosten(betrieb, von, bis, true))
      if (!soll || !unterSoll(v, p.InvoiceDate)) out.push_back(std::move(p));
  return out;
}

std::vector<eingangsPosten> Repository::eingangsVorsteuerPosten(int64_t betrieb, const std::string& von,
                                                                const std::string& bis, bool nachZahlung) const {
  if (!nachZahlung) return vorsteuerPosten(betrieb, von, bis, einheitlich("soll"));
  std::vector<eingangsPosten> out;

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
