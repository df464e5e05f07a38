// The rows behind the figures of the advance VAT return, the stored returns
// and the recapitulative statement with its upload file.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <map>
#include <set>

#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "finance/kontenfindung.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

// For a period with a single taxation type: einheitlich turns it into the form the other overload
// works with.
std::vector<OutgoingRow> Repository::OutgoingRows(int64_t betrieb, const std::string& von, const std::string& bis,
                                                  const std::string& taxation) const {
  return OutgoingRows(betrieb, von, bis, einheitlich(taxation));
}

// Lists the outgoing side of the return as one row per document, payment and bucket. Discounts and
// lost receivables follow as rows of their own with reversed sign. Amounts are rounded only after
// everything is collected, and the list is then ordered by relevant date.
std::vector<OutgoingRow> Repository::OutgoingRows(int64_t betrieb, const std::string& von, const std::string& bis,
                                                  const Versteuerungen& v) const {
  const auto pos = ausgangsPositionenUStVA(betrieb, von, bis, v);
  std::vector<OutgoingRow> rows;
  std::map<std::tuple<int64_t, int64_t, std::string>, size_t> index;
  for (const auto& p : pos) {
    const std::string b = p.bucket();
    // An invoice paid in two instalments gives two rows, and one whose items fall into two buckets
    // gives one row for each. PaymentID 0 stands for a position without a payment, which is dated
    // by the invoice instead.
    auto key = std::make_tuple(p.DocID, p.PaymentID, b);
    auto it = index.find(key);
    if (it == index.end()) {
      OutgoingRow r;
      r.DocumentID = p.DocID;
      r.DocumentNumber = p.Nummer;
      r.DocumentDate = p.BelegDatum;
      r.Party = p.Kunde;
      r.Scheme = p.Scheme;
      r.Bucket = b;
      if (p.PaymentID != 0) {
        r.Basis = "Zahlung (" + p.ZahlDatum + ")";
        r.RelevantDate = p.ZahlDatum;
      } else {
        r.Basis = "Rechnungsdatum";
        r.RelevantDate = p.BelegDatum;
      }
      // The index keeps positions and not pointers, because a later push_back may move the rows in
      // memory.
      index.emplace(key, rows.size());
      rows.push_back(std::move(r));
      it = index.find(key);
    }
    OutgoingRow& r = rows[it->second];
    r.Net += p.Net;
    r.Tax += p.Tax;
    r.Gross += p.Net + p.Tax;
  }
  for (const auto& m : skontoMinderungen(betrieb, von, bis)) {
    // A reduction without a bucket has no place in the return and gets no row.
    const std::string topf = m.ustvaTopf();
    if (topf.empty()) continue;
    OutgoingRow r;
    r.DocumentID = m.DocID;
    r.Basis = "Skonto (Zahlung " + m.Datum + ")";
    r.DocumentNumber = (m.BelegNr.empty() ? m.Nummer : m.BelegNr) + " – Skonto";
    r.DocumentDate = r.RelevantDate = m.Datum;
    r.Party = m.Kunde;
    r.Scheme = m.Scheme;
    r.Bucket = topf;
    r.Net = -m.Net;
    // Tax is reduced only in a taxed bucket; elsewhere the row carries 0 and its gross equals its
    // net. A discount of 10.00 net and 1.90 tax appears as -10.00, -1.90 and -11.90.
    r.Tax = besteuerterTopf(topf) ? -m.Tax : 0;
    r.Gross = r.Net + r.Tax;
    rows.push_back(std::move(r));
  }
  for (const auto& f : forderungsausfaelle(betrieb, von, bis)) {
    // Only entries for which unterSoll holds on EntscheidDatum are listed. The row itself is dated
    // with Datum, so the two dates must not be mixed up.
    if (!unterSoll(v, f.EntscheidDatum)) continue;
    const std::string topf = f.bucket();
    OutgoingRow r;
    r.DocumentID = f.DocID;
    r.Basis = f.Zurueck ? "Storno des Forderungsausfalls (§ 17 Abs. 2 Nr. 1 Satz 2 UStG)" : "Forderungsausfall (§ 17 UStG)";
    r.DocumentNumber = f.Nummer + (f.Zurueck ? " – Forderungsausfall storniert" : " – Forderungsausfall");
    r.DocumentDate = r.RelevantDate = f.Datum;
    r.Party = f.Kunde;
    r.Scheme = f.Scheme;
    r.Bucket = topf;
    r.Net = -f.Net;
    r.Tax = besteuerterTopf(topf) ? -f.Tax : 0;
    r.Gross = r.Net + r.Tax;
    rows.push_back(std::move(r));
  }
  // Rounding waits until the sums are complete. Three positions of 0.334 give 1.00 this way, while
  // rounding each one first would give 0.99.
  for (auto& r : rows) {
    r.Net = r2(r.Net);
    r.Tax = r2(r.Tax);
    r.Gross = r2(r.Gross);
  }
  // Dates are compared as text, which is chronological only when they are written year first. Rows
  // of the same day follow the document ID, and the stable sort keeps a document's own rows in the
  // order they were added.
  std::stable_sort(rows.begin(), rows.end(), [](const OutgoingRow& a, const OutgoingRow& b) {
    if (a.RelevantDate != b.RelevantDate) return a.RelevantDate < b.RelevantDate;
    return a.DocumentID < b.DocumentID;
  });
  return rows;
}

// For a period with a single taxation type; the work is done in the overload that takes
// Versteuerungen.
std::vector<IncomingRow> Repository::IncomingRowsForTaxation(int64_t betrieb, const std::string& von,
                                                             const std::string& bis,
                                                             const std::string& taxation) const {
  return IncomingRowsForTaxation(betrieb, von, bis, einheitlich(taxation));
}

// Lists the input tax items and labels each with its tax rates. Items that bring their rates are
// labelled at once; for the others an empty Rates field serves as the marker, their rates are
// fetched together by id, and what is still empty at the end is derived from net and tax.
std::vector<IncomingRow> Repository::IncomingRowsForTaxation(int64_t betrieb, const std::string& von,
                                                             const std::string& bis, const Versteuerungen& v) const {
  std::vector<IncomingRow> rows;
  // The detail rows of field 66: none of the days the business deducted
  // nothing.
  const Steuerarten verlauf = finance::Steuerartverlauf(DB, betrieb);
  const auto posten = vorsteuerPosten(betrieb, von, bis, v);
  std::vector<int64_t> ids;
  for (const auto& p : posten) {
    if (!p.abziehbar(verlauf)) continue;
    IncomingRow r;
    r.ID = p.ID;
    r.InvoiceNumber = p.InvoiceNumber;
    r.InvoiceDate = p.InvoiceDate;
    r.PaymentDate = p.PaymentDate;
    r.RelevantDate = p.RelevantDate;
    r.Basis = p.Basis;
    r.Vendor = p.Vendor;
    r.Status = p.Status;
    r.Net = p.Net;
    r.Tax = p.Tax;
    r.Gross = p.Gross;
    // The discount correction is recognised by the exact text of Basis, so that text has to stay
    // identical to the one set where the items are made.
    if (p.Basis == "Vorsteuerberichtigung Skonto (§ 17 UStG)")
      r.Rates = "Skonto";
    else if (!p.Saetze.empty())
      r.Rates = vatRatesLabel(p.Saetze, r.Net, r.Tax);
    else
      ids.push_back(p.ID);
    rows.push_back(std::move(r));
  }
  if (!ids.empty()) {
    // The rates of exactly the listed invoices, in blocks of ids.
    std::map<int64_t, std::vector<double>> saetze;
    // An invoice can occur in several rows, so its id may be collected more than once. unique
    // removes only neighbouring duplicates and therefore needs the sort before it.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    mitKontext("Steuersätze der Eingangsrechnungen konnten nicht ermittelt werden", [&] {
      // The number of placeholders in the query must equal the number of parameters, so both are
      // taken from n. The last block is usually shorter: 1200 ids with a block of 500 would be
      // read as 500, 500 and 200.
      for (size_t i = 0; i < ids.size(); i += kIdBlock) {
        const size_t n = std::min(kIdBlock, ids.size() - i);
        db::Params params(ids.begin() + i, ids.begin() + i + n);
        for (const auto& row :
             DB.query("SELECT `incoming_invoice_id`, `tax_rate` FROM `incoming_invoice_taxes` WHERE `tax_rate` > 0 "
                      "AND `incoming_invoice_id` IN (" +
                          db::platzhalter(n) + ") ORDER BY `incoming_invoice_id`, `tax_rate` DESC",
                      params))
          saetze[row.get<int64_t>(0)].push_back(num(row, 1));
      }
    });
    // Rows labelled earlier are passed over. An invoice without a stored rate above 0 has no entry
    // in saetze and stays empty for the fallback below.
    for (auto& r : rows) {
      if (!r.Rates.empty()) continue;
      auto it = saetze.find(r.ID);
      if (it != saetze.end()) r.Rates = vatRatesLabel(it->second, r.Net, r.Tax);
    }
  }
  // The empty list makes vatRatesLabel work from the amounts. It returns at least a dash, so no
  // row leaves here without a label.
  for (auto& r : rows)
    if (r.Rates.empty()) r.Rates = vatRatesLabel({}, r.Net, r.Tax);
  return rows;
}

// Lists the bookings that doppikEinordnung assigns to a kind of VAT; those with an empty Kind are
// dropped. Net, tax and rate come from that classification and not from the raw booking.
std::vector<BookingRow> Repository::DoppikDetailRows(int64_t betrieb, const std::string& von,
                                                     const std::string& bis) const {
  std::vector<BookingRow> out;
  for (const auto& d : doppikVatRows(betrieb, von, bis)) {
    const auto k = doppikEinordnung(d);
    if (k.Kind.empty()) continue;
    out.push_back({d.ID, d.BookingNumber, d.BookingDate, d.Text, k.Kind, d.DebitAccount, d.CreditAccount, r2(k.Net),
                   r2(k.Tax), k.Rate});
  }
  return out;
}

namespace {
// Prints a rate without needless zeros: with two decimals 19 becomes "19" and 5.5 becomes "5.5".
// Zeros are cut only after a decimal point, otherwise 20 printed without decimals would shrink to
// "2".
std::string satzText(double satz, int stellen) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", stellen, satz);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}
}  // namespace

// Known rates win and are listed from high to low without repeats, so 7, 19, 19 gives "19 % + 7
// %". Without them the label comes from net and tax: first a rate found by SteuersatzAusBetraegen,
// then an estimate marked with ≈, and a dash if either amount is practically zero. The list is
// taken by value because it is sorted here.
std::string vatRatesLabel(std::vector<double> rates, double net, double tax) {
  if (!rates.empty()) {
    std::sort(rates.begin(), rates.end(), std::greater<>());
    std::vector<std::string> teile;
    double letzte = 0;
    bool erste = true;
    for (double r : rates) {
      // Rates closer than 0.0001 count as equal, since they are floating-point values. The sort
      // has put equal ones side by side, so comparing with the last one kept is enough.
      if (!erste && std::abs(r - letzte) < 0.0001) continue;
      teile.push_back(satzText(r, 2) + " %");
      letzte = r;
      erste = false;
    }
    return join(teile, " + ");
  }
  if (auto s = SteuersatzAusBetraegen({}, net, tax)) return satzText(*s, 2) + " %";
  if (std::abs(net) > 0.004 && std::abs(tax) > 0.004) {
    // Absolute values give a credit note the same rate as an invoice. The estimate is rounded to
    // half a percent: net 100 and tax 13.30 give 13.3, doubled 26.6, plus 0.5 and cut down 27,
    // halved 13.5, shown as "≈13.5 %".
    const double satz = std::abs(tax) / std::abs(net) * 100;
    const double halb = std::floor(satz * 2 + 0.5) / 2;
    return "≈" + satzText(halb, 1) + " %";
  }
  return "–";
}

// ---- stored returns ------------------------------------------------------------

namespace {
// A month takes precedence over a quarter, and with neither the return is annual. Saving and
// reading both use this, so the same arguments lead to the same row.
std::string periodenArt(int64_t month, int64_t quarter) {
  if (month >= 1) return "monthly";
  if (quarter < 1) return "annual";
  return "quarterly";
}
// Stores a missing month or quarter as NULL. The lookup turns that NULL back into 0 with COALESCE,
// so it has to be given 0 for a missing value.
db::Value oderNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }

// The row of the period: NULL-safe comparison of month and quarter, which
// the unique index cannot give (NULLs never collide there).
constexpr const char* kZeileDerPeriode =
    "FROM `vat_returns` WHERE `betrieb_id` = ? AND `return_type` = ? AND `period_year` = ? AND "
    "COALESCE(`period_month`, 0) = ? AND COALESCE(`period_quarter`, 0) = ? ORDER BY `id` LIMIT 1";

}  // namespace

// Ties each amount column to its field in Result. The order of this list fixes both the column
// list and the order of the values in INSERT, UPDATE and SELECT, so they cannot drift apart. A new
// entry needs its column in vat_returns and in vat_return_history, because both are written from
// it.
const std::vector<BetragsSpalte>& BetragsSpalten() {
  static const std::vector<BetragsSpalte> spalten = {
      {"total_net_19", &Result::NetStandard},
      {"total_tax_19", &Result::TaxStandard},
      {"total_net_7", &Result::NetReduced},
      {"total_tax_7", &Result::TaxReduced},
      {"total_net_0", &Result::NetZero},
      {"reverse_charge_net", &Result::ReverseChargeNet},
      {"intra_eu_net", &Result::IntraEuNet},
      {"intra_eu_acquisition_net", &Result::IntraEuAcquisitionNet},
      {"intra_eu_acquisition_tax", &Result::IntraEuAcquisitionTax},
      {"intra_eu_acquisition_7_net", &Result::IntraEuAcquisition7Net},
      {"intra_eu_acquisition_7_tax", &Result::IntraEuAcquisition7Tax},
      {"reverse_charge_13b_net", &Result::ReverseCharge13bNet},
      {"reverse_charge_13b_tax", &Result::ReverseCharge13bTax},
      {"reverse_charge_domestic_net", &Result::ReverseChargeDomesticNet},
      {"export_net", &Result::ExportNet},
      {"non_taxable_net", &Result::NonTaxableNet},
      {"reverse_charge_13b_domestic_net", &Result::ReverseCharge13bInlandNet},
      {"reverse_charge_13b_domestic_tax", &Result::ReverseCharge13bInlandTax},
      {"input_tax", &Result::InputTax},
      {"payable", &Result::Payable},
      {"exempt_net", &Result::ExemptNet},
      {"total_net_other", &Result::NetOther},
      {"total_tax_other", &Result::TaxOther},
  };
  return spalten;
}

// The column names in list order, quoted and separated by commas, with no comma at either end;
// callers add their own around it.
std::string betragsSpaltenSQL() {
  std::string out;
  for (const auto& s : BetragsSpalten()) out += std::string(out.empty() ? "" : ", ") + "`" + s.Spalte + "`";
  return out;
}

namespace {

// Every save leaves its figures in the history, in the save's transaction:
// the row of the period is overwritten by the next save, the history never.
void historieSchreiben(db::Tx& tx, int64_t id, int64_t betrieb, const std::string& art, int64_t year, int64_t month,
                       int64_t quarter, const std::string& taxation, const db::Params& betraege,
                       const std::string& status, const db::Value& benutzer) {
  // The order must follow the column list of the statement below: period and taxation type, the
  // amounts, then status, time and user. The placeholders are counted from the finished list, so a
  // value added here also needs its column there.
  db::Params p = {id, betrieb, art, year, oderNull(month), oderNull(quarter), taxation};
  p.insert(p.end(), betraege.begin(), betraege.end());
  p.push_back(status);
  p.push_back(uhr::zeitText(uhr::jetzt(), "%Y-%m-%d %H:%M:%S"));
  p.push_back(benutzer);
  tx.exec(std::string("INSERT INTO `vat_return_history` (`vat_return_id`, `betrieb_id`, `return_type`, "
                      "`period_year`, `period_month`, `period_quarter`, `taxation_type`, ") +
              betragsSpaltenSQL() + ", `status`, `created_at`, `created_by`) VALUES (" + db::platzhalter(p.size()) +
              ")",
          p);
}
}  // namespace

// Writes the return of a period, updating the existing row or inserting a new one, and returns its
// id with true for an update and false for an insert. Both paths add a history entry in the same
// transaction, so a return and its history are stored together or not at all.
SaveResult Repository::SaveReturn(int64_t betrieb, int64_t year, int64_t month, int64_t quarter,
                                  const std::string& taxation, const std::string& status, const Result& r,
                                  int64_t userID) const {
  // An unknown status is stored as a draft, so a misspelt word can never mark a return as final or
  // submitted.
  const std::string st = (status == "draft" || status == "final" || status == "submitted") ? status : "draft";
  const std::string art = periodenArt(month, quarter);
  const int64_t m = month > 0 ? month : 0, q = quarter > 0 ? quarter : 0;
  // Rounded once, before the transaction, so the return and its history hold identical figures.
  db::Params betraege;
  for (const auto& s : BetragsSpalten()) betraege.push_back(r2(r.*s.Feld));
  const db::Value benutzer = userID > 0 ? db::Value(userID) : db::Value();
  // Lookup and write in one transaction under a lock on the business row,
  // so that saves of one period at the same moment give one row.
  return db::mitWiederholung([&] {
    // The body may run again after a transient error, so it only reads what was prepared outside
    // and builds its parameter lists anew each time.
    return DB.transaction([&](db::Tx& tx) -> SaveResult {
      // The row is locked with FOR UPDATE on MariaDB; the other branch reads it without that
      // clause. In both cases the query also proves that the business exists before anything is
      // written.
      const auto gesperrt = tx.queryOpt(
          DB.isMariaDB() ? "SELECT `id` FROM `betriebe` WHERE `id` = ? FOR UPDATE" : "SELECT `id` FROM `betriebe` WHERE `id` = ?",
          {betrieb});
      if (!gesperrt) throw Error("UStVA konnte nicht gespeichert werden: Betrieb nicht gefunden");
      const auto vorhanden = tx.queryOpt(std::string("SELECT `id` ") + kZeileDerPeriode, {betrieb, art, year, m, q});
      if (vorhanden) {
        const int64_t id = vorhanden->get<int64_t>(0);
        // Must match the SET list built below: taxation type, amounts, status, user, and the id
        // for the WHERE clause last.
        db::Params p = {taxation};
        p.insert(p.end(), betraege.begin(), betraege.end());
        p.push_back(st);
        p.push_back(benutzer);
        p.push_back(id);
        std::string satz = "UPDATE `vat_returns` SET `taxation_type` = ?";
        for (const auto& s : BetragsSpalten()) satz += std::string(", `") + s.Spalte + "` = ?";
        tx.exec(satz + ", `status` = ?, `created_by` = ? WHERE `id` = ?", p);
        historieSchreiben(tx, id, betrieb, art, year, month, quarter, taxation, betraege, st, benutzer);
        return {id, true};
      }
      db::Params p = {betrieb, art, year, oderNull(month), oderNull(quarter), taxation};
      p.insert(p.end(), betraege.begin(), betraege.end());
      p.push_back(st);
      p.push_back(benutzer);
      try {
        const auto res = tx.exec(std::string("INSERT INTO `vat_returns` (`betrieb_id`, `return_type`, `period_year`, "
                                             "`period_month`, `period_quarter`, `taxation_type`, ") +
                                     betragsSpaltenSQL() + ", `status`, `created_by`) VALUES (" +
                                     db::platzhalter(p.size()) + ")",
                                 p);
        historieSchreiben(tx, res.lastInsertId, betrieb, art, year, month, quarter, taxation, betraege, st, benutzer);
        return {res.lastInsertId, false};
      } catch (const std::exception& e) {
        // Transient errors pass through unchanged so that the surrounding repetition can still
        // recognise them; other errors get the message for the user.
        if (db::isTransient(e)) throw;
        rethrowWrapped("UStVA konnte nicht gespeichert werden");
      }
    });
  });
}

// Reads the head data of a stored return without its amounts, or nothing if the period has not
// been saved. Month and quarter below 1 are treated as not given, as in SaveReturn. The fields are
// read by position, so the SELECT list and the indexes below belong together.
std::optional<SavedReturn> Repository::GetSavedReturn(int64_t betrieb, int64_t year, int64_t month,
                                                      int64_t quarter) const {
  std::optional<db::Row> row;
  try {
    row = DB.queryOpt(std::string("SELECT `id`, `betrieb_id`, `return_type`, `period_year`, `period_month`, "
                                  "`period_quarter`, `taxation_type`, `status`, `created_at` ") +
                          kZeileDerPeriode,
                      {betrieb, periodenArt(month, quarter), year, month > 0 ? month : 0, quarter > 0 ? quarter : 0});
  } catch (const std::exception&) {
    rethrowWrapped("Gespeicherte UStVA konnte nicht gelesen werden");
  }
  if (!row) return std::nullopt;
  SavedReturn s;
  s.ID = row->get<int64_t>(0);
  s.BetriebID = row->get<int64_t>(1);
  s.ReturnType = txt(*row, 2);
  s.PeriodYear = row->get<int64_t>(3);
  s.PeriodMonth = row->opt<int64_t>(4);
  s.PeriodQuarter = row->opt<int64_t>(5);
  s.TaxationType = txt(*row, 6);
  s.Status = txt(*row, 7);
  s.CreatedAt = txt(*row, 8);
  return s;
}

// Reads the stored return of a period including its amounts. Unlike GetSavedReturn it takes the
// return type and the period numbers as they are, so the caller must pass 0, not a negative
// number, for a missing month or quarter.
std::optional<GespeicherteZeile> Repository::GespeicherteZeileDerPeriode(int64_t betrieb, const std::string& art,
                                                                         int64_t year, int64_t month,
                                                                         int64_t quarter) const {
  auto row = DB.queryOpt(
      "SELECT `return_type`, `period_year`, `period_month`, `period_quarter`, `taxation_type`, `status`, "
      "`created_by`, " +
          betragsSpaltenSQL() +
          " FROM `vat_returns` WHERE `betrieb_id` = ? AND `return_type` = ? AND `period_year` = ? AND "
          "COALESCE(`period_month`, 0) = ? AND COALESCE(`period_quarter`, 0) = ? ORDER BY `id` LIMIT 1",
      {betrieb, art, year, month, quarter});
  if (!row) return std::nullopt;
  GespeicherteZeile z;
  z.ReturnType = row->get<std::string>(0);
  z.PeriodYear = row->get<int64_t>(1);
  z.PeriodMonth = row->opt<int64_t>(2);
  z.PeriodQuarter = row->opt<int64_t>(3);
  z.TaxationType = row->get<std::string>(4);
  z.Status = row->get<std::string>(5);
  z.CreatedBy = row->opt<int64_t>(6);
  // The seven head columns occupy positions 0 to 6, so the amounts start at 7 and follow the list
  // order. Another head column in the SELECT would shift this offset.
  for (size_t i = 0; i < BetragsSpalten().size(); ++i)
    z.Betraege.emplace_back(BetragsSpalten()[i].Spalte, row->get<double>(7 + i));
  return z;
}

// ---- recapitulative statement --------------------------------------------------

int64_t ZMZeile::BetragEuro() const { return int64_t(std::round(Betrag)); }
std::string ZMZeile::ArtName() const { return Art == "S" ? "sonstige Leistung" : "innergemeinschaftliche Lieferung"; }

// Gets the VAT number from the customer data stored with the document. Empty, damaged or
// differently shaped JSON gives an empty string instead of an exception, and the caller then keeps
// the number from the customer record.
std::string snapshotVatID(const std::string& snapshot) {
  if (trim(snapshot).empty()) return "";
  boost::system::error_code ec;
  const auto v = boost::json::parse(snapshot, ec);
  if (ec || !v.is_object()) return "";
  const auto* id = v.as_object().if_contains("vat_id");
  if (!id || !id->is_string()) return "";
  return trim(std::string(id->as_string()));
}

// Adds up the positions in the buckets rc and ieu per VAT number and kind of supply. The customer
// data is loaded first, then the positions are grouped by the cleaned number. A number that is
// missing or malformed still gives a row, with a hint and without country and number, so it stays
// visible to the user but ZMCSV leaves it out.
std::vector<ZMZeile> Repository::ZusammenfassendeMeldung(int64_t betrieb, const std::string& von,
                                                         const std::string& bis) const {
  std::vector<ausgangsPosition> pos;
  try {
    pos = ausgangsPositionenSoll(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Zusammenfassende Meldung");
  }
  struct kunde {
    std::string nummer, name;
  };
  // The customer data of every document of the statement, read in blocks
  // of ids rather than once per document.
  std::vector<int64_t> ids;
  // This filter must match the one in the grouping loop: a document let through there but not here
  // would have no customer data and end in the error below.
  for (const auto& p : pos) {
    const std::string b = p.bucket();
    if (b == "rc" || b == "ieu") ids.push_back(p.DocID);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::map<int64_t, kunde> kunden;
  mitKontext("Zusammenfassende Meldung, Kundendaten der Belege", [&] {
    for (size_t i = 0; i < ids.size(); i += kIdBlock) {
      const size_t n = std::min(kIdBlock, ids.size() - i);
      db::Params params(ids.begin() + i, ids.begin() + i + n);
      // The LEFT JOIN keeps documents whose customer record is gone; the snapshot can still supply
      // their number, and the name falls back to the one in the position.
      for (const auto& row : DB.query(
               "SELECT d.`id`, c.`vat_id`, c.`company_name`, c.`first_name`, c.`last_name`, d.`customer_snapshot` "
               "FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE d.`id` IN (" +
                   db::platzhalter(n) + ")",
               params)) {
        kunde neu;
        neu.nummer = txt(row, 1);
        const std::string firma = txt(row, 2);
        neu.name = !firma.empty() ? firma : trim(txt(row, 3) + " " + txt(row, 4));
        // The number recorded with the document wins over the customer's present one, so a later
        // change of the customer does not alter the statement for that document.
        const std::string snap = snapshotVatID(txt(row, 5));
        if (!snap.empty()) neu.nummer = snap;
        // Spaces, dots and hyphens are dropped and letters raised, so different spellings of one
        // number meet in one row: "at u12.34-5" becomes "ATU12345".
        std::string nr;
        for (char c : neu.nummer)
          if (c != ' ' && c != '.' && c != '-') nr += c;
        neu.nummer = toUpper(nr);
        kunden[row.get<int64_t>(0)] = std::move(neu);
      }
    }
  });
  std::vector<ZMZeile> zeilen;
  std::map<std::pair<std::string, std::string>, size_t> index;
  std::vector<std::set<int64_t>> belege;
  for (const auto& p : pos) {
    const std::string b = p.bucket();
    if (b != "rc" && b != "ieu") continue;
    const std::string art = b == "rc" ? "S" : "L";
    auto k = kunden.find(p.DocID);
    if (k == kunden.end()) throw Error("Zusammenfassende Meldung, Beleg " + std::to_string(p.DocID) + ": Beleg nicht gefunden");
    if (k->second.name.empty()) k->second.name = p.Kunde;
    // Customers without a number share the empty key, so they fall into one row per kind, which
    // carries the name of the first of them.
    const auto key = std::make_pair(k->second.nummer, art);
    auto it = index.find(key);
    if (it == index.end()) {
      ZMZeile z;
      z.Kunde = k->second.name;
      z.Art = art;
      const std::string& nr = k->second.nummer;
      const bool nurZeichen = std::all_of(nr.begin(), nr.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
      // Two characters are the country and at least two must remain for the number. "DE1" has
      // three and is reported as missing, as is an empty one.
      if (nr.size() < 4) {
        z.Hinweis = kZMHinweisFehlt;
      } else if (!nurZeichen) {
        // Only letters and digits may reach the upload file, where a comma
        // or quote would shift or break the columns.
        z.Hinweis = kZMHinweisUngueltig;
      } else {
        z.Land = nr.substr(0, 2);
        z.UstID = nr.substr(2);
      }
      index.emplace(key, zeilen.size());
      zeilen.push_back(std::move(z));
      // belege runs parallel to zeilen: the same position belongs to the same row, so both must
      // grow together.
      belege.emplace_back();
      it = index.find(key);
    }
    zeilen[it->second].Betrag += p.Net;
    // A set, because a document can contribute several positions and should count once.
    belege[it->second].insert(p.DocID);
  }
  for (size_t i = 0; i < zeilen.size(); ++i) {
    zeilen[i].Betrag = r2(zeilen[i].Betrag);
    zeilen[i].Belege = int64_t(belege[i].size());
  }
  // Rows without a country and number compare as empty text and so come first. Under the same
  // number, deliveries (L) stand before services (S).
  std::stable_sort(zeilen.begin(), zeilen.end(), [](const ZMZeile& a, const ZMZeile& b) {
    const std::string ka = a.Land + a.UstID, kb = b.Land + b.UstID;
    if (ka != kb) return ka < kb;
    return a.Art < b.Art;
  });
  return zeilen;
}

// Builds the upload text with CRLF line ends and amounts in whole euros. Rows without country or
// number are left out, as are those whose amount rounds to 0: 0.49 is dropped, while 0.50 is
// written as 1.
std::string ZMCSV(const std::vector<ZMZeile>& zeilen) {
  std::string out = "#v1.1\r\nLaenderkennzeichen,USt-IdNr.,Betrag(EUR),Art der Leistung\r\n";
  for (const auto& z : zeilen) {
    if (z.Land.empty() || z.UstID.empty() || z.BetragEuro() == 0) continue;
    const std::string nummer = z.Land + z.UstID;
    // Checked again here because the rows come from the caller and the fields are written without
    // quoting. Unlike the check while grouping, small letters are accepted too.
    const bool sauber = std::all_of(nummer.begin(), nummer.end(), [](unsigned char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!sauber || (z.Art != "L" && z.Art != "S")) continue;
    out += z.Land + "," + z.UstID + "," + std::to_string(z.BetragEuro()) + "," + z.Art + "\r\n";
  }
  return out;
}

}  // namespace kh::vat
