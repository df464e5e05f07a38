// The history of saved returns and the comparison of a filed return with
// the figures the books give today.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "finance/kontenfindung.h"
#include "fmtde/fmtde.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {

// The month is tested first, so a call with month 4 and quarter 2 counts as monthly. Zero or
// negative values mean "not given": (0, 2) is quarterly, (0, 0) annual.
std::string periodenArtVon(int64_t month, int64_t quarter) {
  if (month >= 1) return "monthly";
  if (quarter < 1) return "annual";
  return "quarterly";
}

// The five placeholders take betrieb, return type, year, month and quarter in this order, and
// callers append their own conditions and ORDER BY. COALESCE lets a row stored with a NULL month
// or quarter match the 0 that callers bind for a period without one.
constexpr const char* kHistorieDerPeriode =
    " FROM `vat_return_history` WHERE `betrieb_id` = ? AND `return_type` = ? AND `period_year` = ? AND "
    "COALESCE(`period_month`, 0) = ? AND COALESCE(`period_quarter`, 0) = ?";

// Turns one history row into a saved return. It reads by position, so it works only on rows
// selected with the list from spalten(): five fixed columns, then the amounts. The fields the
// table does not hold separately are derived from those amounts afterwards.
SavedFigures ausZeile(const db::Row& row) {
  SavedFigures s;
  s.ID = row.get<int64_t>(0);
  s.Status = txt(row, 1);
  s.TaxationType = txt(row, 2);
  s.CreatedAt = txt(row, 3);
  s.CreatedBy = row.opt<int64_t>(4);
  Result& r = s.Figures;
  r.TaxationType = s.TaxationType;
  // Column 5 + i belongs to entry i of BetragsSpalten(), written through its member pointer. A
  // fixed column added to spalten() would shift every amount unless this offset moves with it.
  for (size_t i = 0; i < BetragsSpalten().size(); ++i) r.*BetragsSpalten()[i].Feld = num(row, 5 + i);
  // The stored columns hold the whole deductible input tax; the form's
  // separate fields follow from the acquisition and § 13b taxes.
  // A small business stored no deduction at all (0) against the taxes it
  // owes as the recipient: its separate fields stay 0 as filed.
  const double geschuldet = r2(r.IntraEuAcquisitionTax + r.IntraEuAcquisition7Tax + r.ReverseCharge13bTax +
                               r.ReverseCharge13bInlandTax);
  // False only where no input tax is stored although recipient taxes are owed. With 0 stored and
  // 190 owed, splitting off 190 would leave -190 as input tax from invoices; this way all three
  // parts stay 0.
  const bool abzug = !(std::fabs(r.InputTax) < 0.005 && geschuldet >= 0.005);
  r.InputTaxIntraEu = abzug ? r2(r.IntraEuAcquisitionTax + r.IntraEuAcquisition7Tax) : 0;
  r.InputTax13b = abzug ? r2(r.ReverseCharge13bTax + r.ReverseCharge13bInlandTax) : 0;
  // What remains of the stored total once the two separate parts are taken off, so both must be
  // set before. Stored 500 with 190 for acquisitions and 38 for § 13b gives 272.
  r.InputTaxInvoices = r2(r.InputTax - r.InputTaxIntraEu - r.InputTax13b);
  // The taxes owed as recipient count as output tax here even when nothing was deducted for them.
  r.OutputTaxTotal = r2(r.TaxStandard + r.TaxReduced + r.TaxOther + geschuldet);
  return s;
}

// Ends after the amount columns without a FROM; kHistorieDerPeriode supplies it, with its leading
// space.
std::string spalten() {
  return "SELECT `id`, `status`, `taxation_type`, `created_at`, `created_by`, " + betragsSpaltenSQL();
}

}  // namespace

// Newest save first, whatever its status. A limit of 0 or less means 50.
std::vector<SavedFigures> Repository::ReturnHistory(int64_t betrieb, int64_t year, int64_t month, int64_t quarter,
                                                    int64_t limit) const {
  std::vector<SavedFigures> out;
  mitKontext("Verlauf der UStVA konnte nicht gelesen werden", [&] {
    for (const auto& row : DB.query(spalten() + kHistorieDerPeriode + " ORDER BY `id` DESC LIMIT ?",
                                    {betrieb, periodenArtVon(month, quarter), year, month > 0 ? month : 0,
                                     quarter > 0 ? quarter : 0, limit > 0 ? limit : 50}))
      out.push_back(ausZeile(row));
  });
  return out;
}

// Takes the submitted save with the highest id, so a later submission replaces an earlier one as
// the basis of comparison, while a later save with another status does not hide it. Empty when the
// period has no submitted return.
std::optional<SavedFigures> Repository::FiledReturn(int64_t betrieb, int64_t year, int64_t month,
                                                    int64_t quarter) const {
  std::optional<db::Row> row;
  mitKontext("Übermittelte UStVA konnte nicht gelesen werden", [&] {
    row = DB.queryOpt(spalten() + kHistorieDerPeriode + " AND `status` = 'submitted' ORDER BY `id` DESC LIMIT 1",
                      {betrieb, periodenArtVon(month, quarter), year, month > 0 ? month : 0,
                       quarter > 0 ? quarter : 0});
  });
  if (!row) return std::nullopt;
  return ausZeile(*row);
}

// Returns the full count together with the first few postings, oldest first, so a caller can tell
// how many are not listed: 12 matches with limit 0 give 12 and five rows. A posting created
// exactly at `seit` is not included.
std::pair<int64_t, std::vector<BookingRow>> Repository::BuchungenNachMeldung(int64_t betrieb, const std::string& von,
                                                                             const std::string& bis,
                                                                             const std::string& seit,
                                                                             int64_t limit) const {
  std::pair<int64_t, std::vector<BookingRow>> out{0, {}};
  mitKontext("Buchungen nach der Meldung konnten nicht gelesen werden", [&] {
    // the main rows only: a VAT row belongs to its posting
    const std::string bedingung =
        " FROM `bookings` b WHERE b.`betrieb_id` = ? AND b.`booking_date` BETWEEN ? AND ? AND b.`created_at` > ? AND "
        "COALESCE(b.`parent_booking_id`, 0) = 0";
    // Counted with the same condition and values as the list below, so that both describe the same
    // postings.
    out.first = ganz(DB.queryRow("SELECT COUNT(*)" + bedingung, {betrieb, von, bis, seit}), 0);
    if (out.first == 0) return;
    for (const auto& row : DB.query("SELECT b.`id`, COALESCE(b.`booking_number`, ''), b.`booking_date`, "
                                    "COALESCE(b.`description`, ''), b.`amount`" +
                                        bedingung + " ORDER BY b.`created_at`, b.`id` LIMIT ?",
                                    {betrieb, von, bis, seit, limit > 0 ? limit : 5})) {
      BookingRow r;
      r.ID = ganz(row, 0);
      r.BookingNumber = txt(row, 1);
      r.BookingDate = normalizeDate(row.at(2));
      r.Description = txt(row, 3);
      r.Net = num(row, 4);
      out.second.push_back(std::move(r));
    }
  });
  return out;
}

// Works in two steps: the postings created after `seit` give the ids of the documents touched,
// then today's outgoing rows of the period give each document's bucket, basis and date. A touched
// document without such a row is not named.
BelegeJeTopf Repository::BelegeDerAbweichung(int64_t betrieb, const std::string& von, const std::string& bis,
                                             const std::string& seit) const {
  BelegeJeTopf out;
  std::set<int64_t> belege;
  mitKontext("Belege nach der Meldung konnten nicht gelesen werden", [&] {
    // the sales documents of the postings made after the filing: an
    // invoice's or a credit note's own, a write-off's, and a payment's or
    // a cash discount's (by the payment)
    for (const auto& row : DB.query(
             "SELECT DISTINCT CASE WHEN b.`source_type` IN ('invoice_payment', 'invoice_payment_reverse', "
             "'invoice_skonto') THEN p.`document_id` ELSE b.`source_id` END FROM `bookings` b LEFT JOIN `payments` p ON "
             "p.`id` = b.`source_id` AND b.`source_type` IN ('invoice_payment', 'invoice_payment_reverse', "
             "'invoice_skonto') WHERE b.`betrieb_id` = ? AND b.`booking_date` BETWEEN ? AND ? AND b.`created_at` > ? "
             "AND b.`source_type` IN ('invoice_receivable', 'invoice_receivable_reverse', 'invoice_output_vat', "
             "'invoice_output_vat_reverse', 'invoice_margin_vat', 'invoice_margin_vat_reverse', 'invoice_write_off', "
             "'invoice_write_off_vat', 'invoice_payment', 'invoice_payment_reverse', 'invoice_skonto')",
             {betrieb, von, bis, seit}))
      if (!row.at(0).isNull()) belege.insert(ganz(row, 0));
  });
  // Without touched documents, neither the taxation history nor the outgoing rows need to be read.
  if (belege.empty()) return out;
  const Versteuerungen v = mitKontext("Besteuerungsart des Betriebs konnte nicht ermittelt werden",
                                      [&] { return finance::Versteuerungsverlauf(DB, betrieb); });
  // Bucket and name together form the key: several rows of one invoice at the same basis and date
  // are named once per bucket, yet an invoice with two rates appears under both.
  std::set<std::pair<std::string, std::string>> genannt;
  for (const auto& r : OutgoingRows(betrieb, von, bis, v)) {
    // A row is dropped only if net and tax are both below half a cent; one that carries tax alone
    // still counts.
    if (!belege.count(r.DocumentID) || (std::abs(r.Net) < 0.005 && std::abs(r.Tax) < 0.005)) continue;
    const std::string name = r.DocumentNumber + " (" + r.Basis + ", " + fmtde::Date(r.RelevantDate) + ")";
    if (genannt.insert({r.Bucket, name}).second) out[r.Bucket].push_back(name);
  }
  return out;
}

// Maps a field of the form to the buckets whose documents can explain it. Fields not in the table,
// such as those for input tax and acquisitions, give an empty list and so get no documents.
std::vector<std::string> TopfDerKennzahl(const std::string& kennzahl) {
  static const std::map<std::string, std::vector<std::string>> toepfe = {
      {"81", {"std"}}, {"86", {"red"}}, {"35", {"oth"}}, {"36", {"oth"}}, {"41", {"ieu"}}, {"21", {"rc"}},
      {"60", {"rc60"}}, {"43", {"ausf"}}, {"45", {"nst"}}, {"48", {"bfr"}},
      // the amount payable moves with every field of the output side
      {"83", {"std", "red", "oth"}}};
  auto it = toepfe.find(kennzahl);
  return it == toepfe.end() ? std::vector<std::string>{} : it->second;
}

// Expects the output of CompareWithFiled and fills in its entries in place, following Kennzahl to
// buckets to documents. Entries that do not differ are left as they are.
void BelegeZuordnen(std::vector<FiledDifference>& unterschiede, const BelegeJeTopf& belege) {
  for (auto& d : unterschiede) {
    if (!d.Differs) continue;
    for (const auto& topf : TopfDerKennzahl(d.Kennzahl)) {
      auto it = belege.find(topf);
      if (it == belege.end()) continue;
      // Field 83 gathers three buckets, so an invoice with 19 % and 7 % items can turn up twice;
      // the search keeps it to one mention.
      for (const auto& b : it->second)
        if (std::find(d.Belege.begin(), d.Belege.end(), b) == d.Belege.end()) d.Belege.push_back(b);
    }
  }
}

// Gives one entry per table row, in the table's order and including the unchanged ones; callers
// must look at Differs.
std::vector<FiledDifference> CompareWithFiled(const Result& filed, const Result& current) {
  struct feld {
    const char* kz;
    const char* label;
    double Result::*wert;
  };
  // A Kennzahl is not a unique key here: 81 and 86 each stand once for the base and once for the
  // tax, and both entries receive the same documents later. The texts must match the keys in
  // TopfDerKennzahl exactly for documents to be found.
  static const feld felder[] = {
      {"81", "Umsätze 19 % (Bemessungsgrundlage)", &Result::NetStandard},
      {"81", "Steuer 19 %", &Result::TaxStandard},
      {"86", "Umsätze 7 % (Bemessungsgrundlage)", &Result::NetReduced},
      {"86", "Steuer 7 %", &Result::TaxReduced},
      {"35", "Umsätze zu anderen Steuersätzen (Bemessungsgrundlage)", &Result::NetOther},
      {"36", "Steuer zu anderen Steuersätzen", &Result::TaxOther},
      {"41", "Innergemeinschaftliche Lieferungen", &Result::IntraEuNet},
      {"21", "Sonstige Leistungen an EU-Unternehmer (§ 18b)", &Result::ReverseChargeNet},
      {"60", "Umsätze § 13b Abs. 5", &Result::ReverseChargeDomesticNet},
      {"43", "Ausfuhrlieferungen", &Result::ExportNet},
      {"45", "Nicht steuerbare Umsätze", &Result::NonTaxableNet},
      {"48", "Steuerfreie Umsätze ohne Vorsteuerabzug", &Result::ExemptNet},
      {"89", "Innergemeinschaftliche Erwerbe 19 % (Steuer)", &Result::IntraEuAcquisitionTax},
      {"93", "Innergemeinschaftliche Erwerbe 7 % (Steuer)", &Result::IntraEuAcquisition7Tax},
      {"46/47", "Leistungen § 13b Abs. 1 (Steuer)", &Result::ReverseCharge13bTax},
      {"84/85", "Andere Leistungen § 13b (Steuer)", &Result::ReverseCharge13bInlandTax},
      {"66", "Vorsteuer aus Rechnungen anderer Unternehmer", &Result::InputTaxInvoices},
      {"61", "Vorsteuer aus innergemeinschaftlichen Erwerben", &Result::InputTaxIntraEu},
      {"67", "Vorsteuer aus Leistungen nach § 13b UStG", &Result::InputTax13b},
      {"83", "Verbleibende Umsatzsteuer-Vorauszahlung", &Result::Payable},
  };
  std::vector<FiledDifference> out;
  for (const auto& f : felder) {
    FiledDifference d;
    d.Kennzahl = f.kz;
    d.Label = f.label;
    d.Filed = r2(filed.*f.wert);
    d.Current = r2(current.*f.wert);
    // Positive when the books now show more than was filed: 100 filed and 81 today gives -19.
    d.Difference = r2(d.Current - d.Filed);
    // Half a cent as the limit lets a difference of one cent count, but not floating-point
    // residue.
    d.Differs = std::abs(d.Difference) >= 0.005;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace kh::vat
