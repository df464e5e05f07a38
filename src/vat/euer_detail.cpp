// The rows behind the EÜR lines: receipts and bookings of an expense line,
// documents and bookings of an income pot, the audit rows, and the bookings
// of the period that no EÜR figure took up.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "i18n/i18n.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {

// Source types admitted as direct expense bookings. The list is pasted into an IN test, so a
// booking with another source_type, or with NULL there, appears neither among the booking rows of
// a line nor in EuerManualBookings.
constexpr const char* kDirektQuellen = "('manual', 'bank_import', 'paypal_import', 'paypal_fee', 'asset_disposal')";
// Needs the bookings table under the alias b. COALESCE makes a NULL flag count as not set, so such
// a booking stays in; a bare comparison with 0 would yield NULL and drop it.
constexpr const char* kDirektFlags =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0 "
    "AND COALESCE(b.`is_vat_booking`, 0) = 0";

}  // namespace

// Loads the account keys of the period once, then walks the whole chart of accounts. For
// "unmapped" it collects expense accounts without an entry in the key map; for another key it
// takes accounts of whatever type whose entry is equal. Each chart row adds its id at most once,
// which the block-wise query in EuerExpenseCategoryRows relies on.
std::vector<int64_t> Repository::euerCategoryAccountIDs(int64_t betrieb, const std::string& von,
                                                       const std::string& bis, const std::string& key) const {
  const auto keys = betriebe::euerAccountKeys(DB, betrieb, von, bis);
  std::vector<int64_t> out;
  for (const auto& row : DB.query("SELECT `id`, COALESCE(`account_type`, '') FROM `chart_of_accounts`")) {
    const int64_t id = row.get<int64_t>(0);
    auto it = keys.find(id);
    if (key == "unmapped") {
      if (txt(row, 1) == "expense" && it == keys.end()) out.push_back(id);
    } else if (it != keys.end() && it->second == key) {
      out.push_back(id);
    }
  }
  return out;
}

// Resolves the line to its accounts, then builds two independent lists: receipts merged into one
// row per Schluessel(), and direct bookings read from both the debit and the credit side. A line
// without accounts gives two empty lists.
std::pair<std::vector<EuerExpenseInvoiceRow>, std::vector<ExpenseBookingRow>> Repository::EuerExpenseCategoryRows(
    int64_t betrieb, const std::string& von, const std::string& bis, const std::string& /*taxation*/,
    const std::string& key) const {
  std::vector<int64_t> konten;
  try {
    konten = euerCategoryAccountIDs(betrieb, von, bis, key);
  } catch (const std::exception&) {
    rethrowWrapped("EÜR-Kontenzuordnung konnte nicht ermittelt werden");
  }
  if (konten.empty()) return {};
  const std::set<int64_t> kontoSet(konten.begin(), konten.end());
  const auto belege = euerBelegAusgaben(betrieb, von, bis);
  std::vector<EuerExpenseInvoiceRow> rows;
  std::map<int64_t, size_t> index;
  for (const auto& e : belege) {
    if (e.Anlage || !kontoSet.count(e.Acc)) continue;
    // An item is dropped only if net and tax both vanish; one with net 0 and tax 19 still makes a
    // row.
    if (std::abs(e.Net) < 0.004 && std::abs(e.Tax) < 0.004) continue;
    // Items with the same key are added into one row: 60.00 and 40.00 net show as 100.00. Number,
    // name, dates and link come from the first item seen, later ones add only their amounts.
    const int64_t k = e.Schluessel();
    auto it = index.find(k);
    if (it == index.end()) {
      EuerExpenseInvoiceRow r;
      r.ID = e.Doc;
      r.InvoiceNumber = e.Nummer;
      r.VendorName = e.Name;
      r.InvoiceDate = e.BelegDatum;
      r.PaymentDate = e.ZahlDatum;
      // The path does double duty: further down it is searched for "self-billing" to tell credit
      // notes from incoming invoices. Changing it here changes which rows get their rates looked
      // up.
      r.Link = (e.Art == "gutschrift" ? "/betriebe/self-billing/" : "/betriebe/incoming/") + std::to_string(e.Doc);
      // The index keeps a position, not a pointer, because rows may reallocate as it grows. The
      // position has to be taken before the push_back, while rows.size() is still the slot of the
      // new row.
      it = index.emplace(k, rows.size()).first;
      rows.push_back(std::move(r));
    }
    rows[it->second].Net += e.Net;
    rows[it->second].Tax += e.Tax;
    rows[it->second].Gross += e.Net + e.Tax;
  }
  // Only positive keys are looked up as incoming invoice ids; the rest never reach the tax query.
  std::vector<int64_t> rechnungen;
  for (const auto& [k, i] : index)
    if (k > 0) rechnungen.push_back(k);
  std::map<int64_t, std::vector<double>> saetze;
  mitKontext("Steuersätze der Eingangsrechnungen konnten nicht ermittelt werden", [&] {
    jeIdBlock(DB,
              "SELECT `incoming_invoice_id`, `tax_rate` FROM `incoming_invoice_taxes` WHERE `tax_rate` > 0 AND "
              "`incoming_invoice_id` IN (%s) ORDER BY `incoming_invoice_id`, `tax_rate` DESC",
              {}, rechnungen, [&](const db::Row& row) {
                auto& l = saetze[row.get<int64_t>(0)];
                const double s = num(row, 1);
                // Keeps each rate once per invoice. With the descending order of the query, tax
                // rows of 7, 19 and 7 give the list 19, 7.
                if (std::none_of(l.begin(), l.end(), [&](double x) { return std::abs(x - s) < 0.0001; }))
                  l.push_back(s);
              });
  });
  for (auto& r : rows) {
    r.Net = r2(r.Net);
    r.Tax = r2(r.Tax);
    r.Gross = r2(r.Gross);
    const bool gutschrift = r.Link.find("self-billing") != std::string::npos;
    // The rates are keyed by incoming invoice id, and a credit note may carry the same number as
    // an unrelated invoice, so it gets an empty list instead. An invoice without rate rows also
    // ends up with an empty list, as operator[] inserts one; the label then rests on net and tax
    // alone.
    r.Rates = vatRatesLabel(gutschrift ? std::vector<double>{} : saetze[r.ID], r.Net, r.Tax);
  }
  // Latest payment first; receipts paid on the same day keep the order in which they were first
  // seen.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.PaymentDate > b.PaymentDate; });

  const auto& z = betriebe::EuerZeilen();
  auto it = z.find(key);
  // Decides whether the booking query filters by report_key. For a line marked NichtAbziehbar the
  // filter is left off, since it would remove the very accounts the line consists of. For other
  // lines, and for keys missing from the table such as "unmapped", it stays on.
  const bool naKey = it != z.end() && it->second.NichtAbziehbar;
  std::vector<ExpenseBookingRow> buchungen;
  // The accounts in blocks; the period values come after the account ids.
  // A booking that credits an account of the line (a refund) is listed
  // negated, as the computation counts it: the rows then add up to the line.
  mitKontext("Buchungen der EÜR-Position konnten nicht geladen werden", [&] {
    const std::string zuordnung = betriebe::euerZuordnungTabelle(DB, von, bis);
    for (const std::string seite : {"debit", "credit"}) {
      // A refund of 50.00 with 9.50 VAT credited to the account is listed as -50.00 and -9.50. A
      // booking whose two accounts both belong to the line is found once per side, and its two
      // rows cancel out.
      const double vz = seite == "debit" ? 1 : -1;
      for (size_t i = 0; i < konten.size(); i += kIdBlock) {
        // The last block may be shorter: with a block size of 500, 1200 accounts are read as 500,
        // 500 and 200. A booking has one account per side, so it turns up in at most one block of
        // each pass.
        const size_t n = std::min(kIdBlock, konten.size() - i);
        // The business id is bound twice, first for the booking and then for the mapping subquery.
        // The order of the values has to follow the placeholders in the text below.
        db::Params p = {betrieb, betrieb};
        p.insert(p.end(), konten.begin() + i, konten.begin() + i + n);
        p.push_back(von);
        p.push_back(bis);
        for (const auto& row : DB.query(
                 "SELECT b.`id`, COALESCE(b.`booking_number`, ''), b.`booking_date`, COALESCE(b.`description`, ''), "
                 "COALESCE(b.`net_amount`, b.`amount`), b.`vat_rate`, COALESCE(b.`vat_amount`, 0) FROM `bookings` b "
                 "JOIN `chart_of_accounts` k ON k.`id` = b.`" + seite + "_account_id` WHERE b.`betrieb_id` = ? AND "
                 "(k.`account_type` = 'expense' OR EXISTS (SELECT 1 FROM " + zuordnung +
                 " ea WHERE ea.`betrieb_id` = ? AND ea.`chart_account_id` = k.`id`)) AND b.`" + seite + "_account_id` IN (" +
                     db::platzhalter(n) + ") AND b.`source_type` IN " + kDirektQuellen + " AND " + kDirektFlags +
                     (naKey ? "" : std::string(" AND COALESCE(k.`report_key`, '') NOT IN ") +
                                       betriebe::euerNichtAbziehbarListe()) +
                     " AND b.`booking_date` BETWEEN ? AND ?",
                 p)) {
          ExpenseBookingRow b;
          b.ID = row.get<int64_t>(0);
          b.BookingNumber = txt(row, 1);
          b.BookingDate = normalizeDate(row.at(2));
          b.Description = txt(row, 3);
          b.Net = vz * num(row, 4);
          // A NULL rate leaves the field untouched, so a booking without a rate can be told from
          // one with 0 percent.
          if (!row.at(5).isNull()) b.VatRate = num(row, 5);
          b.VatAmount = vz * num(row, 6);
          buchungen.push_back(std::move(b));
        }
      }
    }
  });
  // The list was filled side by side and block by block, so it has no usable order until here:
  // latest booking first, and the higher id first within a day.
  std::sort(buchungen.begin(), buchungen.end(), [](const ExpenseBookingRow& a, const ExpenseBookingRow& b) {
    if (a.BookingDate != b.BookingDate) return a.BookingDate > b.BookingDate;
    return a.ID > b.ID;
  });
  return {rows, buchungen};
}

// Filters the full list of EuerEinnahmen by pot or line, so the rows shown come from the same
// items as the totals. Items from document payments go to the first list; revenue bookings and
// cash discounts both go to the second.
std::pair<std::vector<EuerIncomeDocumentRow>, std::vector<EuerIncomeBookingRow>> Repository::EuerIncomeBucketRows(
    int64_t betrieb, const std::string& von, const std::string& bis, const std::string& /*taxation*/,
    const std::string& topf) const {
  std::vector<EuerEinnahme> liste;
  try {
    liste = EuerEinnahmen(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("EÜR-Einnahmen konnten nicht ermittelt werden");
  }
  std::vector<EuerIncomeDocumentRow> docs;
  std::vector<EuerIncomeBookingRow> buchungen;
  std::map<std::pair<int64_t, int64_t>, size_t> index;
  for (const auto& e : liste) {
    if (!euerEinnahmeImTopf(topf, e)) continue;
    if (e.Quelle == "beleg") {
      // EuerEinnahmen yields one item per payment and pot. An invoice with 19 and 7 percent items
      // therefore arrives twice, and a filter such as "z15" that accepts both pots would show it
      // twice without this merge. Two payments on one invoice remain two rows.
      const auto key = std::make_pair(e.ID, e.PaymentID);
      auto it = index.find(key);
      if (it == index.end()) {
        index.emplace(key, docs.size());
        docs.push_back({e.ID, e.Nummer, e.DocType, e.Text, e.Datum, e.ZahlDatum, e.Net, e.Tax, r2(e.Net + e.Tax)});
      } else {
        auto& d = docs[it->second];
        d.Net = r2(d.Net + e.Net);
        d.Tax = r2(d.Tax + e.Tax);
        // Gross is taken again from the merged net and tax, so the three figures of a row agree.
        d.Gross = r2(d.Net + d.Tax);
      }
    } else {
      buchungen.push_back({e.ID, e.Nummer, e.Datum, e.Text, e.Net, e.Tax});
    }
  }
  return {docs, buchungen};
}

// Gives one row per income item without merging, in the date order EuerEinnahmen returns. A
// payment that touches two pots therefore fills two rows, each naming its own EÜR line.
std::vector<IncomeDocumentRow> Repository::EuerAuditIncomeRows(int64_t betrieb, const std::string& von,
                                                               const std::string& bis) const {
  std::vector<EuerEinnahme> liste;
  try {
    liste = EuerEinnahmen(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("EÜR-Prüfexport-Einnahmen konnten nicht ermittelt werden");
  }
  std::vector<IncomeDocumentRow> out;
  for (const auto& e : liste) {
    IncomeDocumentRow r;
    r.ID = e.ID;
    r.DocumentNumber = e.Nummer;
    r.DocumentDate = e.Datum;
    // Empty for bookings and cash discounts, which carry only their own date.
    r.PaymentDate = e.ZahlDatum;
    r.DocumentType = e.Quelle == "skonto" ? "Skonto" : e.Quelle == "buchung" ? "Buchung" : e.DocType;
    r.CustomerName = e.Text;
    r.Net = e.Net;
    r.Tax = e.Tax;
    r.Gross = r2(e.Net + e.Tax);
    r.TaxScheme = "Zeile " + std::to_string(e.Zeile);
    // The scheme is appended only if it differs from the standard case. Revenue bookings have no
    // scheme, so they show the line alone.
    if (!e.Scheme.empty() && e.Scheme != "standard") r.TaxScheme += " · " + i18n::Label("document.tax_scheme", e.Scheme);
    out.push_back(std::move(r));
  }
  return out;
}

// The two maps differ in coverage: the first holds only accounts mapped for this business and
// period, the second every account of the chart. A lookup in the first can therefore miss for an
// account that has a label.
std::pair<std::map<int64_t, std::string>, std::map<int64_t, std::string>> Repository::euerAccountMaps(
    int64_t betrieb, const std::string& von, const std::string& bis) const {
  std::map<int64_t, std::string> keys, labels;
  mitKontext("EÜR-Kontozuordnung konnte nicht geladen werden", [&] {
    for (const auto& row : DB.query("SELECT `chart_account_id`, COALESCE(`euer_key`, '') FROM " +
                                        betriebe::euerZuordnungTabelle(DB, von, bis) + " ea WHERE `betrieb_id` = ?",
                                    {betrieb}))
      keys[row.get<int64_t>(0)] = txt(row, 1);
  });
  mitKontext("Kontenbezeichnungen konnten nicht geladen werden", [&] {
    for (const auto& row : DB.query("SELECT `id`, COALESCE(`account_number`, ''), COALESCE(`name`, '') FROM "
                                    "`chart_of_accounts`"))
      labels[row.get<int64_t>(0)] = trim(trim(txt(row, 1)) + " " + txt(row, 2));
  });
  return {keys, labels};
}

std::string EuerManualBookingRow::Account() const {
  return trim(trim(ExpenseNumber.value_or("")) + " " + ExpenseName.value_or(""));
}
std::string EuerManualBookingRow::CreditAccount() const {
  return trim(trim(CreditNumber.value_or("")) + " " + CreditName.value_or(""));
}
// The query turns a NULL net into 0, so 0 here means that no net was stored, and the amount stands
// in for it.
double EuerManualBookingRow::Net() const { return NetAmount != 0 ? NetAmount : Amount; }
// With net 100, VAT 19 and no amount this gives 119; a stored amount wins over the sum.
double EuerManualBookingRow::Gross() const { return Amount != 0 ? Amount : Net() + VatAmount; }
// Source types without a label of their own, such as asset_disposal, are shown as stored.
std::string EuerManualBookingRow::SourceLabel() const {
  if (SourceType == "manual") return "manuell erfasst";
  if (SourceType == "paypal_fee") return "PayPal-Gebühr";
  if (SourceType == "bank_import") return "Bankimport";
  if (SourceType == "paypal_import") return "PayPal-Import";
  return SourceType;
}

// Returns direct bookings on expense or mapped accounts, leaving out accounts on the
// non-deductible list. A booking between two such accounts yields two rows with opposite signs, so
// moving 100.00 from one to the other adds it to the debited account and takes it off the credited
// one.
std::vector<EuerManualBookingRow> Repository::EuerManualBookings(int64_t betrieb, const std::string& von,
                                                                 const std::string& bis) const {
  const std::string zuordnung = betriebe::euerZuordnungTabelle(DB, von, bis);
  // Builds one half of the union: `eigen` is the side whose account is examined, `gegen` the
  // counter side, `vz` a sign put before the amounts. The counter account is joined with LEFT JOIN
  // so that a booking lacking one is still listed.
  auto haelfte = [&zuordnung](const char* eigen, const char* gegen, const char* vz) {
    return std::string("SELECT b.`") + eigen + "_account_id` AS `acc`, b.`booking_number` AS `nr`, b.`booking_date` AS "
           "`datum`, b.`description`, e.`account_number`, e.`name`, g.`account_number`, g.`name`, "
           "COALESCE(b.`source_type`, ''), " + vz + "COALESCE(b.`net_amount`, 0), " + vz +
           "COALESCE(b.`vat_amount`, 0), " + vz + "COALESCE(b.`amount`, 0) FROM `bookings` b JOIN `chart_of_accounts` "
           "e ON e.`id` = b.`" + eigen + "_account_id` LEFT JOIN `chart_of_accounts` g ON g.`id` = b.`" + gegen +
           "_account_id` WHERE b.`betrieb_id` = ? AND (e.`account_type` = 'expense' OR EXISTS (SELECT 1 FROM " +
           zuordnung + " ea WHERE ea.`betrieb_id` = ? AND ea.`chart_account_id` = e.`id`)) AND "
           "b.`source_type` IN " + kDirektQuellen + " AND " + kDirektFlags +
           " AND COALESCE(e.`report_key`, '') NOT IN " + betriebe::euerNichtAbziehbarListe() +
           " AND b.`booking_date` BETWEEN ? AND ?";
  };
  db::Rows rows;
  try {
    // Each half has four placeholders, so the values are passed twice in the same order. The sort
    // covers the whole union and uses the column aliases.
    rows = DB.query(haelfte("debit", "credit", "") + " UNION ALL " + haelfte("credit", "debit", "-") +
                        " ORDER BY `datum`, `nr`",
                    {betrieb, betrieb, von, bis, betrieb, betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("manuelle Buchungen konnten nicht geladen werden");
  }
  std::vector<EuerManualBookingRow> out;
  auto opt = [](const db::Row& row, size_t i) -> std::optional<std::string> {
    if (row.at(i).isNull()) return std::nullopt;
    return row.at(i).asString();
  };
  for (const auto& row : rows) {
    EuerManualBookingRow m;
    // Holds the account examined by the half the row came from. For a row of the credit half that
    // is the credited account, and the Credit fields below then describe the debited one.
    m.DebitAccountID = row.get<int64_t>(0);
    m.BookingNumber = txt(row, 1);
    m.BookingDate = normalizeDate(row.at(2));
    m.Description = opt(row, 3);
    m.ExpenseNumber = opt(row, 4);
    m.ExpenseName = opt(row, 5);
    m.CreditNumber = opt(row, 6);
    m.CreditName = opt(row, 7);
    m.SourceType = txt(row, 8);
    m.NetAmount = num(row, 9);
    m.VatAmount = num(row, 10);
    m.Amount = num(row, 11);
    out.push_back(std::move(m));
  }
  return out;
}

// Groups the single expense items by EÜR key: receipts first, then direct bookings, both filed
// through `ablegen`. The rows of a key stay in the order of arrival; the sort fields are only
// filled in here.
std::map<std::string, std::vector<EuerDetailRow>> Repository::EuerDetailRows(int64_t betrieb, const std::string& von,
                                                                             const std::string& bis,
                                                                             const std::string& /*taxation*/) const {
  const auto [keys, labels] = euerAccountMaps(betrieb, von, bis);
  std::vector<euerBelegAusgabe> belege;
  try {
    belege = euerBelegAusgaben(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Aufwandspositionen konnten nicht geladen werden");
  }
  std::map<std::string, std::vector<EuerDetailRow>> out;
  int64_t zaehler = 0;
  // Files a row under the key of its account, or under "unmapped" if the account has no key or an
  // empty one. The counter runs across all keys, so it can settle the order of rows with equal
  // dates, receipts ahead of bookings.
  auto ablegen = [&](int64_t acc, EuerDetailRow r) {
    auto l = labels.find(acc);
    r.Account = l != labels.end() && !l->second.empty() ? l->second : "—";
    r.accountID = acc;
    r.sortDate = r.Date;
    r.sortCounter = zaehler++;
    auto k = keys.find(acc);
    out[k == keys.end() || k->second.empty() ? "unmapped" : k->second].push_back(std::move(r));
  };
  for (const auto& e : belege) {
    if (e.Anlage || (std::abs(e.Net) < 0.004 && std::abs(e.Tax) < 0.004)) continue;
    EuerDetailRow r;
    r.Number = e.Nummer;
    r.Date = e.ZahlDatum;
    r.Name = e.Name;
    r.Source = e.Quelle();
    r.Net = r2(e.Net);
    r.Tax = r2(e.Tax);
    r.Gross = r2(e.Net + e.Tax);
    ablegen(e.Acc, std::move(r));
  }
  for (const auto& m : EuerManualBookings(betrieb, von, bis)) {
    if (std::abs(m.Net()) <= 0.004 && std::abs(m.VatAmount) <= 0.004) continue;
    EuerDetailRow r;
    r.Number = m.BookingNumber;
    r.Date = m.BookingDate;
    r.Name = m.Description.value_or("");
    // These labels are separate from SourceLabel() and partly shorter. A new source type needs an
    // entry in both places, or its raw value is shown.
    r.Source = m.SourceType == "manual"          ? "manuell"
               : m.SourceType == "bank_import"   ? "Bankimport"
               : m.SourceType == "paypal_import" ? "PayPal"
               : m.SourceType == "paypal_fee"    ? "PayPal-Gebühr"
                                                 : m.SourceType;
    r.Net = r2(m.Net());
    r.Tax = r2(m.VatAmount);
    r.Gross = r2(m.Net() + m.VatAmount);
    ablegen(m.DebitAccountID, std::move(r));
  }
  return out;
}

}  // namespace kh::vat
