// EÜR expenses from receipts paid in the period (incoming invoices and
// self-billing payouts), split by expense account; and the depreciation
// of the fixed assets that falls into the period.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "afa/afa.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

// Works out the EÜR expenses that follow from payments, and the depreciation of a period.
// euerBelegAusgaben takes the incoming invoices and the payouts on self-billing documents, has
// belegKontenAnteile split each over its expense accounts, and returns one list by payment date.
// The shares of a receipt add up to 1, so no amount is lost, even when its accounts are unknown.
// Depreciation runs apart from this: euerDepreciationForPeriod reads the assets and sums their
// amounts by report key.
std::map<int64_t, std::vector<kontoAnteil>> Repository::belegKontenAnteile(const std::string& groupedSQL,
                                                                           const std::vector<int64_t>& ids,
                                                                           const std::string& fallbackSQL) const {
  std::map<int64_t, std::vector<kontoAnteil>> out;
  // Ids go in blocks, far below every engine's limit of bound variables;
  // the map is the same as with one list.
  auto jeBlock = [&](const std::vector<int64_t>& liste, const std::string& sql, auto&& zeile) {
    for (size_t i = 0; i < liste.size(); i += kIdBlock) {
      const size_t n = std::min(kIdBlock, liste.size() - i);
      std::string q = sql;
      const auto pos = q.find("%s");
      q.replace(pos, 2, db::platzhalter(n));
      const db::Params params(liste.begin() + i, liste.begin() + i + n);
      for (const auto& row : DB.query(q, params)) zeile(row);
    }
  };
  // Without this, an id given twice could fall into two blocks, and its accounts would be listed
  // twice.
  std::vector<int64_t> eindeutig = ids;
  std::sort(eindeutig.begin(), eindeutig.end());
  eindeutig.erase(std::unique(eindeutig.begin(), eindeutig.end()), eindeutig.end());

  std::map<int64_t, std::vector<std::pair<int64_t, double>>> zeilen;
  jeBlock(eindeutig, groupedSQL,
          [&](const db::Row& row) { zeilen[row.get<int64_t>(0)].push_back({ganz(row, 1), num(row, 2)}); });
  for (auto& [id, liste] : zeilen) {
    double summe = 0;
    for (const auto& z : liste) summe += z.second;
    // A sum near zero cannot be divided by, so such a receipt goes on to the fallback. Otherwise
    // 300 and 100 give the shares 0.75 and 0.25; a credit of -300 and -100 gives the same, as the
    // signs cancel out.
    if (std::abs(summe) < 0.005) continue;
    // The entry must not be created before the check above, because the steps below take an id
    // present in out as settled.
    auto& anteile = out[id];
    for (const auto& z : liste) anteile.push_back({z.first, z.second / summe});
  }
  std::vector<int64_t> ohne;
  for (int64_t id : eindeutig)
    if (!out.count(id)) ohne.push_back(id);
  if (!ohne.empty() && !fallbackSQL.empty()) {
    jeBlock(ohne, fallbackSQL, [&](const db::Row& row) {
      const int64_t id = row.get<int64_t>(0);
      // The fallback names one account, which takes the whole receipt; if it returns several rows
      // for an id, the first one wins.
      if (!out.count(id)) out[id] = {{ganz(row, 1), 1.0}};
    });
  }
  // What is still open goes to account 0 with the full share, so callers find an entry for each id
  // they asked for.
  for (int64_t id : eindeutig)
    if (!out.count(id)) out[id] = {{0, 1.0}};
  return out;
}

std::vector<gutschriftAuszahlung> Repository::gutschriftAuszahlungen(int64_t betrieb, const std::string& von,
                                                                     const std::string& bis) const {
  db::Rows rows;
  try {
    // One row per document, with the sum and the last date of its payments within the period.
    // Payments by the method credit are left out.
    rows = DB.query(
        "SELECT d.`id`, d.`document_number`, c.`company_name`, c.`first_name`, c.`last_name`, d.`document_date`, "
        "MAX(p.`payment_date`) AS `letzte`, SUM(p.`amount`), d.`total_gross`, d.`total_gross` - d.`tax_total`, "
        "d.`tax_total` FROM `documents` d JOIN `payments` p ON p.`document_id` = d.`id` "
        "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE d.`betrieb_id` = ? AND d.`document_type` = "
        "'self_billing' AND d.`is_locked` = 1 AND COALESCE(p.`method`, '') <> 'credit' AND p.`payment_date` "
        "BETWEEN ? AND ? GROUP BY d.`id`, d.`document_number`, c.`company_name`, c.`first_name`, c.`last_name`, "
        "d.`document_date`, d.`total_gross`, d.`tax_total` ORDER BY `letzte`, d.`id`",
        {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Auszahlungen auf Abrechnungsgutschriften");
  }
  std::vector<gutschriftAuszahlung> out;
  for (const auto& row : rows) {
    auto opt = [&](size_t i) -> std::optional<std::string> {
      if (row.at(i).isNull()) return std::nullopt;
      return row.at(i).asString();
    };
    gutschriftAuszahlung g;
    g.doc = row.get<int64_t>(0);
    g.nummer = txt(row, 1);
    g.name = customerDisplayFallback(opt(2), opt(3), opt(4));
    g.belegDatum = normalizeDate(row.at(5));
    g.zahlDatum = normalizeDate(row.at(6));
    const double tg = std::abs(num(row, 8));
    // The paid part of the gross total sets the part of net and tax that counts. With 1190 gross,
    // 190 tax and 595 paid, the share is 0.5, giving 500 net and 95 tax. The document totals are
    // taken without their sign, so the sign of the payment decides. A document without a total
    // gets 0 and is skipped.
    g.anteil = tg < 0.005 ? 0 : num(row, 7) / tg;
    if (std::abs(g.anteil) < 0.00001) continue;
    g.net = std::abs(num(row, 9)) * g.anteil;
    g.tax = std::abs(num(row, 10)) * g.anteil;
    out.push_back(std::move(g));
  }
  return out;
}

// The same three report keys are used in EuerUnusedBookings to leave asset shares out of the used
// bookings; both places must change together.
std::set<int64_t> anlageKonten(const db::DB& db) {
  std::set<int64_t> out;
  for (const auto& row : db.query("SELECT `id` FROM `chart_of_accounts` WHERE `account_type` = 'asset' AND "
                                  "`report_key` IN ('fixed_property', 'fixed_equipment', 'financial_assets')"))
    out.insert(row.get<int64_t>(0));
  return out;
}

std::vector<euerBelegAusgabe> Repository::euerBelegAusgaben(int64_t betrieb, const std::string& von,
                                                            const std::string& bis) const {
  std::vector<euerBelegAusgabe> out;
  const auto posten = eingangsVorsteuerPosten(betrieb, von, bis, true);
  std::vector<int64_t> ids;
  // Corrections are left out here and again in the loop below, so they neither ask for accounts
  // nor create an entry.
  for (const auto& p : posten)
    if (!p.Berichtigung) ids.push_back(p.ID);
  std::map<int64_t, std::vector<kontoAnteil>> anteile;
  mitKontext("Aufwandskonten der Eingangsrechnungen", [&] {
    anteile = belegKontenAnteile(
        std::string("SELECT b.`source_id`, b.`debit_account_id`, SUM(COALESCE(b.`net_amount`, 0)) FROM `bookings` b "
                    "WHERE b.`source_type` = 'incoming_invoice_expense' AND ") +
            kGueltig + " AND b.`source_id` IN (%s) GROUP BY b.`source_id`, b.`debit_account_id` "
                       "ORDER BY b.`source_id`, b.`debit_account_id`",
        ids, "SELECT `id`, COALESCE(`main_db_expense_account_id`, 0) FROM `incoming_invoices` WHERE `id` IN (%s)");
  });
  const auto anlagen = mitKontext("Anlagenkonten", [&] { return anlageKonten(DB); });
  for (const auto& p : posten) {
    if (p.Berichtigung) continue;
    // Splits net and tax by the same shares: 1000 net and 190 tax at 0.75 and 0.25 give 750 and
    // 142.50 beside 250 and 47.50. The parts are not rounded here, so they still add up to the
    // receipt.
    for (const auto& a : anteile[p.ID]) {
      euerBelegAusgabe e;
      e.Art = "eingang";
      e.Acc = a.acc;
      // A share on a fixed-asset account stays in the list and is just marked; the caller has to
      // decide how to treat it.
      e.Anlage = anlagen.count(a.acc) > 0;
      e.Doc = p.ID;
      e.Nummer = p.InvoiceNumber;
      e.Name = p.Vendor;
      e.BelegDatum = p.InvoiceDate;
      e.ZahlDatum = p.RelevantDate;
      e.Net = p.Net * a.anteil;
      e.Tax = p.Tax * a.anteil;
      out.push_back(std::move(e));
    }
  }

  const auto auszahlungen = gutschriftAuszahlungen(betrieb, von, bis);
  std::vector<int64_t> docs;
  for (const auto& g : auszahlungen) docs.push_back(g.doc);
  std::map<int64_t, std::vector<kontoAnteil>> gAnteile;
  mitKontext("Aufwandskonten der Abrechnungsgutschriften", [&] {
    gAnteile = belegKontenAnteile(
        "SELECT b.`source_id`, b.`debit_account_id`, SUM(COALESCE(b.`net_amount`, b.`amount`)) FROM `bookings` b "
        "WHERE b.`source_type` = 'self_billing_expense' AND COALESCE(b.`is_storno`, 0) = 0 AND b.`source_id` IN (%s) "
        "GROUP BY b.`source_id`, b.`debit_account_id` ORDER BY b.`source_id`, b.`debit_account_id`",
        docs, "");
  });
  for (const auto& g : auszahlungen) {
    for (const auto& a : gAnteile[g.doc]) {
      euerBelegAusgabe e;
      // EuerUnusedBookings tells the two kinds of receipt apart by this text.
      e.Art = "gutschrift";
      e.Acc = a.acc;
      e.Anlage = anlagen.count(a.acc) > 0;
      e.Doc = g.doc;
      e.Nummer = g.nummer;
      e.Name = g.name;
      e.BelegDatum = g.belegDatum;
      e.ZahlDatum = g.zahlDatum;
      e.Net = g.net * a.anteil;
      e.Tax = g.tax * a.anteil;
      out.push_back(std::move(e));
    }
  }
  // Stable, so on the same day incoming invoices stay ahead of self-billing documents and the
  // accounts of a receipt keep their order.
  std::stable_sort(out.begin(), out.end(),
                   [](const euerBelegAusgabe& a, const euerBelegAusgabe& b) { return a.ZahlDatum < b.ZahlDatum; });
  return out;
}

// ---- depreciation ------------------------------------------------------------------

namespace {
// Turns a date into a point in time, at midnight or at 23:59:59. The end of a period uses the
// latter, so that its last day counts in full.
std::optional<std::chrono::sys_seconds> zeitpunkt(const std::string& datum, bool tagesende) {
  if (!istDatum(datum)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year(std::stoi(datum.substr(0, 4))), month(unsigned(std::stoi(datum.substr(5, 2)))),
                           day(unsigned(std::stoi(datum.substr(8, 2))))};
  sys_seconds t = sys_days(ymd);
  if (tagesende) t += hours(23) + minutes(59) + seconds(59);
  return t;
}
}  // namespace

double euerAfaForAssetPeriod(const std::string& acquisitionDate, double cost, int64_t years, const std::string& method,
                             double residual, const std::string& disposedDate, const std::string& from,
                             const std::string& to) {
  const auto von = zeitpunkt(from, false), bis = zeitpunkt(to, true);
  if (!von || !bis) return 0;
  // The helper expects the residual value before the years, unlike this function's own parameter
  // list.
  return r2(afa::Zeitraum(acquisitionDate, cost, residual, int(years), method, disposedDate, *von, *bis));
}

// A key on the expense account wins over the depreciation method; one made up of spaces counts as
// missing. An asset with the method pool and no key goes to sammelposten, and one with a linear
// plan to afa.
std::string euerAfaReportKey(const std::string& method, const std::string& reportKey) {
  const std::string k = trim(reportKey);
  if (!k.empty()) return k;
  if (method == "gwg") return "gwg";
  if (method == "pool") return "sammelposten";
  return "afa";
}

// The assets are read here, in this one place, from the asset table and its
// expense account; the depreciation plan itself comes from the plan helpers.
std::map<std::string, double> Repository::euerDepreciationForPeriod(int64_t betrieb, const std::string& von,
                                                                    const std::string& bis) const {
  std::map<std::string, double> out;
  // An invalid or reversed period gives an empty result without touching the database.
  if (!istDatum(von) || !istDatum(bis) || bis < von) return out;
  db::Rows rows;
  try {
    // Disposed assets are read as well, since the disposal date is passed on to the calculation.
    // The left join keeps assets without an expense account, whose key then follows from the
    // method.
    rows = DB.query(
        "SELECT a.`acquisition_date`, COALESCE(a.`acquisition_cost`, 0), COALESCE(a.`useful_life_years`, 0), "
        "COALESCE(a.`depreciation_method`, 'linear'), COALESCE(a.`residual_value`, 0), a.`disposed_date`, "
        "COALESCE(c.`report_key`, '') FROM `assets` a LEFT JOIN `chart_of_accounts` c ON c.`id` = "
        "a.`expense_account_id` WHERE a.`betrieb_id` = ? ORDER BY a.`acquisition_date`, a.`inventory_number`",
        {betrieb});
  } catch (const std::exception&) {
    rethrowWrapped("AfA-Anlagen konnten nicht geladen werden");
  }
  for (const auto& row : rows) {
    const std::string methode = txt(row, 3);
    const double betrag = euerAfaForAssetPeriod(normalizeDate(row.at(0)), num(row, 1), ganz(row, 2), methode,
                                                num(row, 4), normalizeDate(row.at(5)), von, bis);
    // Assets without an amount in the period create no entry, so a key appears in the result when
    // at least one asset contributed to it.
    if (betrag != 0) out[euerAfaReportKey(methode, txt(row, 6))] += betrag;
  }
  // Each amount is rounded already; this removes the small remainders that adding floating-point
  // numbers leaves behind.
  for (auto& [k, v] : out) v = r2(v);
  return out;
}

}  // namespace kh::vat
