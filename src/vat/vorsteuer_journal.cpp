// The input side of the return as the journal holds it: every tax posting
// of a receipt (input tax, its corrections and refunds, self-assessments)
// and every reversal of one, each on its own day with the facts it carries
// (rate, base, the case of a self-assessment) and signed by the side of
// its tax account. What an invoice, a down payment or a credit note states
// beside the postings never enters the figures: the return of a month is
// the month's postings, whatever order the documents came in.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/strings.h"
#include "db/inliste.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {

constexpr const char* kEingangVorsteuer = "incoming_invoice_input_vat";
constexpr const char* kEingangSkonto = "incoming_invoice_skonto_vat";
constexpr const char* kEingangUmkehr = "incoming_invoice_reverse_charge";
constexpr const char* kAbrechnungUmkehr = "self_billing_reverse_charge";
constexpr const char* kAbrechnungErwerb = "self_billing_eu_acquisition";

bool istUmkehr(const std::string& q) { return q == kEingangUmkehr || q == kAbrechnungUmkehr || q == kAbrechnungErwerb; }
bool istAbrechnung(const std::string& q) { return q == kAbrechnungUmkehr || q == kAbrechnungErwerb; }
bool bekannterFall(const std::string& f) {
  return f == "eu_acquisition" || f == "reverse_charge_13b" || f == "rc13b_inland";
}

std::string quellenListe() {
  std::string s;
  for (const auto& q : VorsteuerQuellen()) s += (s.empty() ? "'" : ", '") + q + "'";
  return "(" + s + ")";
}

// The columns of both selections: the posting (a reversal's own row), the
// posting it takes back where it is one, the sides of its accounts.
// 0 id, 1 number, 2 day, 3 source type, 4 source id, 5 reversal, 6 day of
// the original, 7 amount, 8 base, 9 rate, 10 case, 11/12 report key of the
// debit/credit account, 13/14 their kind.
constexpr const char* kSpaltenKonten =
    "COALESCE(da.`report_key`, ''), COALESCE(ca.`report_key`, ''), COALESCE(da.`account_kind`, ''), "
    "COALESCE(ca.`account_kind`, '') FROM `bookings` b LEFT JOIN `chart_of_accounts` da ON da.`id` = "
    "b.`debit_account_id` LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` ";

struct belegInfo {
  std::string nr, datum, zahlDatum, partner, status, fall;
  bool anzahlung = false, gutschrift = false;
};

// The incoming invoices of the postings, by id in blocks: what names them,
// and the case of a self-assessment posting that carries none (written
// before postings carried it): the invoice's mode, a credit note's that of
// the invoice it corrects.
std::map<int64_t, belegInfo> eingangsbelege(const db::DB& db, const std::vector<int64_t>& ids) {
  std::map<int64_t, belegInfo> out;
  jeIdBlock(db,
            "SELECT ii.`id`, COALESCE(ii.`invoice_number`, ''), ii.`invoice_date`, ii.`payment_date`, "
            "COALESCE(ii.`vendor_name`, ''), COALESCE(ii.`status`, ''), COALESCE(NULLIF(TRIM(ii.`reverse_charge_mode`), "
            "''), NULLIF(TRIM(o.`reverse_charge_mode`), ''), ''), CASE WHEN COALESCE(ii.`invoice_kind`, '') = "
            "'down_payment' AND ii.`total_gross` > 0 THEN 1 WHEN ii.`total_gross` < 0 AND COALESCE(o.`invoice_kind`, "
            "'') = 'down_payment' AND o.`total_gross` > 0 THEN 1 ELSE 0 END, CASE WHEN ii.`total_gross` < 0 OR "
            "COALESCE(ii.`cancels_invoice_id`, 0) > 0 THEN 1 ELSE 0 END FROM `incoming_invoices` ii LEFT JOIN "
            "`incoming_invoices` o ON o.`id` = ii.`cancels_invoice_id` WHERE ii.`id` IN (%s)",
            {}, einmalig(ids), [&](const db::Row& r) {
              belegInfo b;
              b.nr = txt(r, 1);
              b.datum = normalizeDate(r.at(2));
              b.zahlDatum = normalizeDate(r.at(3));
              b.partner = txt(r, 4);
              b.status = txt(r, 5);
              b.fall = txt(r, 6);
              b.anzahlung = ganz(r, 7) != 0;
              b.gutschrift = ganz(r, 8) != 0;
              out[r.get<int64_t>(0)] = std::move(b);
            });
  return out;
}

// The self-billing credit notes of the postings: number, day, partner, and
// the origin of a § 13b service for a posting that carries none: abroad
// when the partner's country is one other than Germany (none counts as
// Germany).
std::map<int64_t, belegInfo> abrechnungsbelege(const db::DB& db, const std::vector<int64_t>& ids) {
  std::map<int64_t, belegInfo> out;
  jeIdBlock(db,
            "SELECT d.`id`, COALESCE(d.`document_number`, ''), d.`document_date`, COALESCE(ct.`company`, ''), "
            "COALESCE(d.`status`, ''), CASE WHEN UPPER(TRIM(COALESCE(ct.`country`, ''))) IN ('', 'DE') THEN "
            "'rc13b_inland' ELSE 'reverse_charge_13b' END, CASE WHEN d.`total_gross` < 0 THEN 1 ELSE 0 END, "
            "COALESCE(ct.`first_name`, ''), COALESCE(ct.`last_name`, '') FROM `documents` d LEFT JOIN `contacts` ct "
            "ON ct.`id` = d.`contact_id` WHERE d.`id` IN (%s)",
            {}, einmalig(ids), [&](const db::Row& r) {
              belegInfo b;
              b.nr = txt(r, 1);
              b.datum = normalizeDate(r.at(2));
              b.partner = trim(txt(r, 3));
              if (b.partner.empty()) b.partner = trim(txt(r, 7) + " " + txt(r, 8));
              b.status = txt(r, 4);
              b.fall = txt(r, 5);
              b.gutschrift = ganz(r, 6) != 0;
              out[r.get<int64_t>(0)] = std::move(b);
            });
  return out;
}

}  // namespace

const std::vector<std::string>& VorsteuerQuellen() {
  static const std::vector<std::string> q = {kEingangVorsteuer, kEingangSkonto, kEingangUmkehr, kAbrechnungUmkehr,
                                             kAbrechnungErwerb};
  return q;
}

std::string VorsteuerBuchung::AbzugKennzahl() const {
  if (Fall == "eu_acquisition") return "61";
  if (Fall.empty()) return "66";
  return "67";
}

std::string VorsteuerBuchung::SteuerKennzahl() const {
  if (Fall == "eu_acquisition") return Satz > 0.01 && Satz < 10 ? "93" : "89";
  if (Fall == "reverse_charge_13b") return "46";
  if (Fall == "rc13b_inland") return "84";
  return "";
}

std::vector<VorsteuerBuchung> Repository::VorsteuerBuchungen(int64_t betrieb, const std::string& von,
                                                             const std::string& bis, bool mitBelegen) const {
  const std::string quellen = quellenListe();
  db::Rows rows, stornos;
  try {
    // The postings by the index of source and day; their reversals of the
    // period by the same index, each with the posting it takes back.
    rows = DB.query(std::string("SELECT b.`id`, b.`booking_number`, b.`booking_date`, b.`source_type`, "
                                "COALESCE(b.`source_id`, 0), 0, b.`booking_date`, b.`amount`, "
                                "COALESCE(b.`net_amount`, 0), COALESCE(b.`vat_rate`, 0), "
                                "COALESCE(b.`reverse_charge_mode`, ''), ") +
                        kSpaltenKonten + "WHERE b.`source_type` IN " + quellen +
                        " AND b.`booking_date` BETWEEN ? AND ? AND b.`betrieb_id` = ? AND COALESCE(b.`is_cancelled`, "
                        "0) = 0",
                    {von, bis, betrieb});
    stornos = DB.query(std::string("SELECT b.`id`, b.`booking_number`, b.`booking_date`, o.`source_type`, "
                                   "COALESCE(o.`source_id`, 0), 1, o.`booking_date`, b.`amount`, "
                                   "COALESCE(b.`net_amount`, o.`net_amount`, 0), COALESCE(b.`vat_rate`, o.`vat_rate`, "
                                   "0), COALESCE(b.`reverse_charge_mode`, o.`reverse_charge_mode`, ''), ") +
                           kSpaltenKonten + "JOIN `bookings` o ON o.`id` = b.`source_id` WHERE b.`source_type` = "
                           "'booking_storno' AND b.`booking_date` BETWEEN ? AND ? AND b.`betrieb_id` = ? AND "
                           "COALESCE(b.`is_cancelled`, 0) = 0 AND o.`source_type` IN " +
                           quellen,
                       {von, bis, betrieb});
  } catch (const std::exception&) {
    rethrowWrapped("Steuerbuchungen der Eingangsbelege konnten nicht ermittelt werden");
  }
  std::vector<VorsteuerBuchung> out;
  std::vector<int64_t> eingang, abrechnung;
  mitKontext("Steuerbuchungen der Eingangsbelege konnten nicht gelesen werden", [&] {
    for (const db::Rows* liste : {&rows, &stornos})
      for (const auto& r : *liste) {
        VorsteuerBuchung v;
        v.BookingID = r.get<int64_t>(0);
        v.BookingNumber = txt(r, 1);
        v.BookingDate = normalizeDate(r.at(2));
        v.SourceType = txt(r, 3);
        v.BelegID = ganz(r, 4);
        v.Storno = ganz(r, 5) != 0;
        v.OriginalDate = normalizeDate(r.at(6));
        const double betrag = num(r, 7), basis = std::abs(num(r, 8));
        v.Satz = num(r, 9);
        v.Fall = txt(r, 10);
        const std::string sollKey = txt(r, 11), habenKey = txt(r, 12);
        // Deducted as the input-VAT account moved: debited, the tax is
        // claimed; credited, it is taken back.
        const int vorsteuer = sollKey == "input_vat" ? 1 : habenKey == "input_vat" ? -1 : 0;
        v.Beleg = istAbrechnung(v.SourceType) ? "abrechnung" : "eingang";
        if (!istUmkehr(v.SourceType)) {
          v.Fall.clear();
          v.Steuer = v.Abzug = vorsteuer * betrag;
        } else {
          // Owed as the output-VAT account moved: credited, the tax is owed;
          // debited (a credit note, a reversal), it is taken back.
          int seite = habenKey == "vat" ? 1 : sollKey == "vat" ? -1 : 0;
          if (seite == 0) seite = vorsteuer != 0 ? vorsteuer : 1;
          v.Netto = seite * basis;
          v.Steuer = seite * betrag;
          v.Abzug = vorsteuer * betrag;
          if (v.Fall.empty() && v.SourceType == kAbrechnungErwerb) v.Fall = "eu_acquisition";
          // Without a case of its own (a posting the fill of the update
          // could not place): an account of the acquisition says so.
          if (v.Fall.empty() && (txt(r, 13) == "eu_acquisition" || txt(r, 14) == "eu_acquisition"))
            v.Fall = "eu_acquisition";
        }
        if (mitBelegen || (istUmkehr(v.SourceType) && v.Fall.empty()))
          (v.Beleg == "abrechnung" ? abrechnung : eingang).push_back(v.BelegID);
        out.push_back(std::move(v));
      }
  });
  const auto ein = mitKontext("Eingangsrechnungen der Steuerbuchungen konnten nicht gelesen werden",
                              [&] { return eingangsbelege(DB, eingang); });
  const auto abr = mitKontext("Abrechnungsgutschriften der Steuerbuchungen konnten nicht gelesen werden",
                              [&] { return abrechnungsbelege(DB, abrechnung); });
  for (auto& v : out) {
    const auto& karte = v.Beleg == "abrechnung" ? abr : ein;
    const auto it = karte.find(v.BelegID);
    if (it != karte.end()) {
      const belegInfo& b = it->second;
      v.BelegNr = b.nr;
      v.BelegDatum = b.datum;
      v.ZahlDatum = b.zahlDatum;
      v.Partner = b.partner;
      v.Status = b.status;
      v.Anzahlung = b.anzahlung;
      v.Gutschrift = b.gutschrift;
      if (istUmkehr(v.SourceType) && v.Fall.empty()) v.Fall = b.fall;
    }
    // A self-assessment of no known case is one of § 13b at home, the
    // common one: the tax the ledger owes is filed all the same.
    if (istUmkehr(v.SourceType) && !bekannterFall(v.Fall)) v.Fall = "rc13b_inland";
  }
  std::sort(out.begin(), out.end(), [](const VorsteuerBuchung& a, const VorsteuerBuchung& b) {
    if (a.BookingDate != b.BookingDate) return a.BookingDate < b.BookingDate;
    return a.BookingID < b.BookingID;
  });
  return out;
}

umkehrAbzug Repository::fillReverseChargeAcquisitions(Result& r, const std::vector<VorsteuerBuchung>& buchungen) const {
  umkehrAbzug abzug;
  for (const auto& v : buchungen) {
    if (v.Fall == "eu_acquisition") {
      r.erwerbZuordnen(v.Satz, v.Netto, v.Steuer);
      abzug.Erwerb += v.Abzug;
    } else if (v.Fall == "reverse_charge_13b") {
      r.ReverseCharge13bNet += v.Netto;
      r.ReverseCharge13bTax += v.Steuer;
      abzug.P13b += v.Abzug;
    } else if (v.Fall == "rc13b_inland") {
      r.ReverseCharge13bInlandNet += v.Netto;
      r.ReverseCharge13bInlandTax += v.Steuer;
      abzug.P13b += v.Abzug;
    }
  }
  return abzug;
}

}  // namespace kh::vat
