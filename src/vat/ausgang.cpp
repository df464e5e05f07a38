// The output side: positions of finalised sales documents by document date
// or by payment, the bucket rule and the margin of the margin scheme.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "common/strings.h"
#include "vat/euer_intern.h"
#include "finance/kontenfindung.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

std::string classifyBucket(const std::string& scheme, const std::string& kategorie, double rate) {
  const std::string kat = toUpper(trim(kategorie));
  if (scheme == "export") return kat == "O" ? "nst" : "ausf";
  if (scheme == "intra_eu") return kat == "AE" ? "rc" : "ieu";
  if (scheme == "reverse_charge") return "rc60";
  if (scheme == "small_business") return "zero";
  if (rate <= 0.005) {
    if (kat == "G") return "ausf";
    if (kat == "K") return "ieu";
    if (kat == "O") return "nst";
    if (kat == "AE") return "rc60";
    if (kat == "E") return "bfr";
  }
  return satzTopf(rate);
}

// Fields 81 and 86 hold the sales at 19 % and 7 % exactly; a sale at any
// other rate (5,5 %, 10,7 %, 16 %) is reported with its own tax in 35/36,
// never under the rate it is nearest to.
std::string satzTopf(double rate) {
  if (std::abs(rate - 19) < 0.005) return "std";
  if (std::abs(rate - 7) < 0.005) return "red";
  if (rate > 0.005) return "oth";
  return "zero";
}

bool besteuerterTopf(const std::string& b) { return b == "std" || b == "red" || b == "oth"; }

std::string ausgangsPosition::bucket() const { return classifyBucket(Scheme, Kategorie, BucketRate); }

std::pair<double, double> margeAusDifferenz(double gross, double purchase, double rate) {
  const double satz = rate >= 15 ? rate : 19;
  const double g = gross - purchase;
  if (g <= 0) return {0, 0};
  const double net = r2(g / (1 + satz / 100));
  return {net, r2(g - net)};
}

std::string normalizeDate(const db::Value& v) {
  if (v.isNull()) return "";
  const auto& s = v.storage();
  if (std::holds_alternative<std::string>(s)) {
    const auto& t = std::get<std::string>(s);
    return t.size() > 10 ? t.substr(0, 10) : t;
  }
  if (std::holds_alternative<db::Blob>(s)) {
    const auto& b = std::get<db::Blob>(s);
    return std::string(b.begin(), b.begin() + std::min<size_t>(b.size(), 10));
  }
  return "";
}

std::string customerDisplayFallback(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                    const std::optional<std::string>& last) {
  if (company && !trim(*company).empty()) return trim(*company);
  return trim(first.value_or("") + " " + last.value_or(""));
}

namespace {

constexpr const char* kAusgangsBelege =
    "d.`betrieb_id` = ? AND d.`document_type` IN ('invoice', 'credit_note') AND d.`is_locked` = 1";

std::optional<std::string> optText(const db::Row& row, size_t i) {
  if (row.at(i).isNull()) return std::nullopt;
  return row.at(i).asString();
}

// Positions by document date; `filter` narrows the documents further.
std::vector<ausgangsPosition> sollPositionen(const db::DB& db, int64_t betrieb, const std::string& von,
                                             const std::string& bis, const std::string& filter) {
  const std::string sql =
      std::string("SELECT d.`id`, d.`document_number`, d.`document_type`, d.`document_date`, c.`company_name`, "
                  "c.`first_name`, c.`last_name`, COALESCE(d.`tax_scheme`, ''), d.`subtotal_net`, "
                  "COALESCE(d.`global_discount_type`, ''), COALESCE(d.`global_discount_value`, 0), i.`tax_rate`, "
                  "COALESCE(i.`tax_category`, ''), SUM(i.`line_net`), SUM(i.`line_tax`), SUM(i.`line_gross`), "
                  "SUM(COALESCE(i.`purchase_price_net`, 0) * i.`quantity`) "
                  "FROM `documents` d JOIN `document_items` i ON i.`document_id` = d.`id` "
                  "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE ") +
      kAusgangsBelege + " AND d.`document_date` BETWEEN ? AND ?" + filter +
      " GROUP BY d.`id`, d.`document_number`, d.`document_type`, d.`document_date`, c.`company_name`, "
      "c.`first_name`, c.`last_name`, d.`tax_scheme`, d.`subtotal_net`, d.`global_discount_type`, "
      "d.`global_discount_value`, i.`tax_rate`, COALESCE(i.`tax_category`, '') "
      "ORDER BY d.`id`, i.`tax_rate`, COALESCE(i.`tax_category`, '')";
  db::Rows rows;
  try {
    rows = db.query(sql, {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Umsätze konnten nicht ermittelt werden");
  }
  std::vector<ausgangsPosition> out;
  out.reserve(rows.size());
  size_t i = 0;
  while (i < rows.size()) {
    const int64_t doc = rows[i].get<int64_t>(0);
    size_t j = i;
    double T = 0;
    while (j < rows.size() && rows[j].get<int64_t>(0) == doc) T += num(rows[j++], 14);
    const db::Row& kopf = rows[i];
    const double s = num(kopf, 8);
    const std::string typ = txt(kopf, 9);
    const double v = num(kopf, 10);
    double f = 1;
    if (v > 0 && s > 0) {
      double d = 0;
      if (typ == "percent") {
        d = r2(std::min(v, 100.0) * s / 100);
      } else if (typ == "absolute") {
        const double p = T / s * 100;
        d = r2(std::min(v, s + T) / (1 + p / 100));
      }
      if (d > 0) f = std::max(0.0, (s - d) / s);
    }
    for (; i < j; ++i) {
      const db::Row& row = rows[i];
      ausgangsPosition p;
      p.DocID = doc;
      p.Nummer = txt(row, 1);
      p.DocType = txt(row, 2);
      p.BelegDatum = normalizeDate(row.at(3));
      p.Kunde = customerDisplayFallback(optText(row, 4), optText(row, 5), optText(row, 6));
      p.Scheme = txt(row, 7);
      p.Kategorie = txt(row, 12);
      const double rate = num(row, 11);
      if (p.Scheme == "margin_scheme") {
        auto [n, t] = margeAusDifferenz(num(row, 15), num(row, 16), rate);
        p.BucketRate = rate >= 15 ? rate : 19;
        p.Net = n * f;
        p.Tax = t * f;
        p.EuerNet = (num(row, 15) - t) * f;
      } else {
        p.BucketRate = rate;
        p.Net = num(row, 13) * f;
        p.Tax = num(row, 14) * f;
        p.EuerNet = p.Net;
      }
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Positions by payment, one per payment and item; `filter` narrows the documents.
std::vector<ausgangsPosition> istPositionen(const db::DB& db, int64_t betrieb, const std::string& von,
                                            const std::string& bis, const std::string& filter) {
  const std::string sql =
      std::string("SELECT p.`id`, d.`id`, d.`document_number`, d.`document_type`, d.`document_date`, "
                  "p.`payment_date`, c.`company_name`, c.`first_name`, c.`last_name`, COALESCE(d.`tax_scheme`, ''), "
                  "d.`total_gross`, d.`subtotal_net`, COALESCE(d.`global_discount_type`, ''), "
                  "COALESCE(d.`global_discount_value`, 0), i.`tax_rate`, i.`line_net`, i.`line_tax`, p.`amount`, "
                  "i.`line_gross`, COALESCE(i.`purchase_price_net`, 0) * i.`quantity`, COALESCE(i.`tax_category`, '') "
                  "FROM `payments` p JOIN `documents` d ON d.`id` = p.`document_id` "
                  "JOIN `document_items` i ON i.`document_id` = d.`id` "
                  "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE ") +
      kAusgangsBelege + " AND p.`payment_date` BETWEEN ? AND ?" + filter +
      " ORDER BY d.`id`, p.`id`, i.`position`, i.`id`";
  db::Rows rows;
  try {
    rows = db.query(sql, {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Umsätze (Ist-Versteuerung) konnten nicht ermittelt werden");
  }
  std::vector<ausgangsPosition> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const double tg = num(row, 10);
    if (tg == 0) continue;
    const double a = std::abs(tg) < 0.005 ? 0 : num(row, 17) / std::abs(tg);
    const double s = num(row, 11);
    const std::string typ = txt(row, 12);
    const double v = num(row, 13);
    double f = 1;
    if (v > 0 && s > 0) {
      if (typ == "percent") {
        f = 1 - std::min(v, 100.0) / 100;
      } else if (typ == "absolute") {
        double p = (tg - s) / std::max(s, 0.01) * 100;
        if (p < 0) p = 0;
        const double d = r2(std::min(v, tg) / (p / 100 + 1));
        f = std::clamp((s - d) / s, 0.0, 1.0);
      }
    }
    ausgangsPosition p;
    p.PaymentID = row.get<int64_t>(0);
    p.DocID = row.get<int64_t>(1);
    p.Nummer = txt(row, 2);
    p.DocType = txt(row, 3);
    p.BelegDatum = normalizeDate(row.at(4));
    p.ZahlDatum = normalizeDate(row.at(5));
    p.Kunde = customerDisplayFallback(optText(row, 6), optText(row, 7), optText(row, 8));
    p.Scheme = txt(row, 9);
    p.Kategorie = txt(row, 20);
    const double rate = num(row, 14);
    if (p.Scheme == "margin_scheme") {
      auto [n, t] = margeAusDifferenz(num(row, 18), num(row, 19), rate);
      p.BucketRate = rate >= 15 ? rate : 19;
      p.Net = n * a * f;
      p.Tax = t * a * f;
      p.EuerNet = (num(row, 18) - t) * a * f;
    } else {
      p.BucketRate = rate;
      p.Net = num(row, 15) * a * f;
      p.Tax = num(row, 16) * a * f;
      p.EuerNet = p.Net;
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool istUmsatzNachZahlung(const std::string& b) { return besteuerterTopf(b) || b == "zero" || b == "bfr"; }

// Grouped sums of the plain documents (no margin scheme, no discount): per
// scheme, category and rate the net and tax, computed by the database.
struct summe {
  std::string scheme, kat;
  double rate = 0, net = 0, tax = 0;
};
// `nurOhneZahlung` keeps only the items that may fall into a pot not taxed by
// payment (a rate of zero or a scheme of its own); every other item lands in
// a pot the "ist" return takes from the payments, so reading it is wasted.
std::vector<summe> sollSummen(const db::DB& db, int64_t betrieb, const std::string& von, const std::string& bis,
                              bool nurOhneZahlung, const std::string& filter = "") {
  const std::string sql =
      std::string("SELECT COALESCE(d.`tax_scheme`, ''), COALESCE(i.`tax_category`, ''), i.`tax_rate`, "
                  "SUM(i.`line_net`), SUM(i.`line_tax`) FROM `documents` d "
                  "JOIN `document_items` i ON i.`document_id` = d.`id` WHERE ") +
      kAusgangsBelege + " AND d.`document_date` BETWEEN ? AND ? AND " + kOhneAnzahlungenSQL + " AND NOT " +
      kBesondereBelegeSQL +
      (nurOhneZahlung ? " AND (i.`tax_rate` <= 0.005 OR COALESCE(d.`tax_scheme`, '') IN ('export', 'intra_eu', "
                        "'reverse_charge'))"
                      : "") +
      filter + " GROUP BY COALESCE(d.`tax_scheme`, ''), COALESCE(i.`tax_category`, ''), i.`tax_rate`";
  db::Rows rows;
  try {
    rows = db.query(sql, {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Umsätze konnten nicht ermittelt werden");
  }
  std::vector<summe> out;
  for (const auto& row : rows) out.push_back({txt(row, 0), txt(row, 1), num(row, 2), num(row, 3), num(row, 4)});
  return out;
}
std::vector<summe> istSummen(const db::DB& db, int64_t betrieb, const std::string& von, const std::string& bis,
                             const std::string& filter = "") {
  // The payment's share of the document, times each item; 1e0 keeps the
  // arithmetic in floating point on both engines.
  const std::string sql =
      std::string("SELECT COALESCE(d.`tax_scheme`, ''), COALESCE(i.`tax_category`, ''), i.`tax_rate`, "
                  "SUM(i.`line_net` * 1e0 * p.`amount` / ABS(d.`total_gross`)), "
                  "SUM(i.`line_tax` * 1e0 * p.`amount` / ABS(d.`total_gross`)) "
                  "FROM `payments` p JOIN `documents` d ON d.`id` = p.`document_id` "
                  "JOIN `document_items` i ON i.`document_id` = d.`id` WHERE ") +
      kAusgangsBelege + " AND p.`payment_date` BETWEEN ? AND ? AND ABS(d.`total_gross`) >= 0.005 AND NOT " +
      kBesondereBelegeSQL + filter +
      " GROUP BY COALESCE(d.`tax_scheme`, ''), COALESCE(i.`tax_category`, ''), i.`tax_rate`";
  db::Rows rows;
  try {
    rows = db.query(sql, {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Umsätze (Ist-Versteuerung) konnten nicht ermittelt werden");
  }
  std::vector<summe> out;
  for (const auto& row : rows) out.push_back({txt(row, 0), txt(row, 1), num(row, 2), num(row, 3), num(row, 4)});
  return out;
}

void addiere(Result& r, const std::string& bucket, double net, double tax) {
  if (bucket == "std") {
    r.NetStandard += net;
    r.TaxStandard += tax;
  } else if (bucket == "red") {
    r.NetReduced += net;
    r.TaxReduced += tax;
  } else if (bucket == "oth") {
    r.NetOther += net;
    r.TaxOther += tax;
  } else if (bucket == "rc") {
    r.ReverseChargeNet += net;
  } else if (bucket == "ieu") {
    r.IntraEuNet += net;
  } else if (bucket == "rc60") {
    r.ReverseChargeDomesticNet += net;
  } else if (bucket == "ausf") {
    r.ExportNet += net;
  } else if (bucket == "nst") {
    r.NonTaxableNet += net;
  } else if (bucket == "bfr") {
    r.ExemptNet += net;
  } else {
    r.NetZero += net;
  }
}

}  // namespace

// By document date every sale counts once, with the final invoice that
// bills the whole work: its down-payment invoices stay out.
std::vector<ausgangsPosition> Repository::ausgangsPositionenSoll(int64_t betrieb, const std::string& von,
                                                                 const std::string& bis) const {
  return sollPositionen(DB, betrieb, von, bis, std::string(" AND ") + kOhneAnzahlungenSQL);
}
std::vector<ausgangsPosition> Repository::ausgangsPositionenIst(int64_t betrieb, const std::string& von,
                                                                const std::string& bis) const {
  return istPositionen(DB, betrieb, von, bis, "");
}
std::vector<ausgangsPosition> Repository::ausgangsPositionen(int64_t betrieb, const std::string& von,
                                                             const std::string& bis,
                                                             const std::string& taxation) const {
  return taxation == "ist" ? ausgangsPositionenIst(betrieb, von, bis) : ausgangsPositionenSoll(betrieb, von, bis);
}

// ---- the taxation type over time ------------------------------------------------

Versteuerungen einheitlich(const std::string& taxation) { return {{"", taxation == "ist" ? "ist" : "soll"}}; }

namespace {

// The day that decides under which type a document is taxed: its own date;
// for a credit note of an invoice the invoice's, as a correction is taxed
// by the rule that taxed what it corrects (alias d).
constexpr const char* kEntscheidDatumSQL =
    "COALESCE((SELECT pd.`document_date` FROM `documents` pd WHERE pd.`id` = d.`parent_document_id` AND "
    "d.`document_type` = 'credit_note' AND pd.`document_type` = 'invoice'), d.`document_date`)";

// The days of the history under one type, as an SQL condition on the
// deciding day: "" when all days are, "1 = 0" when none is. The days come
// from the history's DATE column, each checked to be a date before it is
// written into the statement.
std::string tageUnter(const Versteuerungen& v, const std::string& art, const std::string& spalte) {
  std::vector<std::pair<std::string, std::string>> spannen;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string ab = v[i].first.empty() || i == 0 ? std::string("0001-01-01") : v[i].first;
    const std::string bis = i + 1 < v.size() ? plusTage(v[i + 1].first, -1) : std::string("9999-12-31");
    if ((v[i].second == "ist" ? "ist" : "soll") != art || bis < ab) continue;
    if (!istDatum(ab) || !istDatum(bis))
      throw Error("Verlauf der Besteuerungsart enthält einen ungültigen Tag: " + ab + " / " + bis);
    if (!spannen.empty() && plusTage(spannen.back().second, 1) == ab)
      spannen.back().second = bis;
    else
      spannen.emplace_back(ab, bis);
  }
  if (spannen.empty()) return "1 = 0";
  if (spannen.size() == 1 && spannen[0].first == "0001-01-01" && spannen[0].second == "9999-12-31") return "";
  std::string sql;
  for (const auto& [ab, bis] : spannen)
    sql += (sql.empty() ? "" : " OR ") + spalte + " BETWEEN '" + ab + "' AND '" + bis + "'";
  return "(" + sql + ")";
}

// The conditions of the documents taxed under each type.
struct Regeln {
  std::string soll, ist;  // "" every document, "1 = 0" none
  bool alleSoll() const { return soll.empty(); }
  bool alleIst() const { return ist.empty(); }
  bool keinSoll() const { return soll == "1 = 0"; }
  bool keinIst() const { return ist == "1 = 0"; }
  // the condition as a further clause of a WHERE
  static std::string und(const std::string& c) { return c.empty() ? "" : " AND " + c; }
};
Regeln regelnAus(const Versteuerungen& v) {
  return {tageUnter(v, "soll", kEntscheidDatumSQL), tageUnter(v, "ist", kEntscheidDatumSQL)};
}

}  // namespace

bool unterSoll(const Versteuerungen& v, const std::string& entscheid) {
  return finance::VersteuerungAus(v, entscheid) != "ist";
}

// The positions taken by the date of their taxable event: the documents'
// items by document date, the down payments as the ledger posts them.
std::vector<ausgangsPosition> Repository::sollPositionenUStVA(int64_t betrieb, const std::string& von,
                                                              const std::string& bis) const {
  auto pos = ausgangsPositionenSoll(betrieb, von, bis);
  for (auto& p : anzahlungsPositionen(betrieb, von, bis)) pos.push_back(std::move(p));
  return pos;
}

std::vector<ausgangsPosition> Repository::ausgangsPositionenUStVA(int64_t betrieb, const std::string& von,
                                                                  const std::string& bis,
                                                                  const std::string& taxation) const {
  return ausgangsPositionenUStVA(betrieb, von, bis, einheitlich(taxation));
}

// Taxable domestic sales follow the rule of the type their document was
// issued under: under "soll" by document date, under "ist" by payment, an
// invoice that crosses a switch by the rule of its own date, so that it is
// taxed once. Tax-free, non-taxable and reverse-charge sales are reported
// by document date under both types.
std::vector<ausgangsPosition> Repository::ausgangsPositionenUStVA(int64_t betrieb, const std::string& von,
                                                                  const std::string& bis,
                                                                  const Versteuerungen& v) const {
  const Regeln g = regelnAus(v);
  std::vector<ausgangsPosition> out;
  if (!g.keinIst())
    for (auto& p : istPositionen(DB, betrieb, von, bis, Regeln::und(g.ist)))
      if (istUmsatzNachZahlung(p.bucket())) out.push_back(std::move(p));
  const std::string ohneAnzahlungen = std::string(" AND ") + kOhneAnzahlungenSQL;
  if (g.alleSoll()) {
    for (auto& p : sollPositionen(DB, betrieb, von, bis, ohneAnzahlungen)) out.push_back(std::move(p));
  } else {
    for (auto& p : sollPositionen(DB, betrieb, von, bis, ohneAnzahlungen))
      if (!istUmsatzNachZahlung(p.bucket())) out.push_back(std::move(p));
    if (!g.keinSoll())
      for (auto& p : sollPositionen(DB, betrieb, von, bis, ohneAnzahlungen + Regeln::und(g.soll)))
        if (istUmsatzNachZahlung(p.bucket())) out.push_back(std::move(p));
  }
  for (auto& p : anzahlungsPositionen(betrieb, von, bis))
    if (!istUmsatzNachZahlung(p.bucket()) || unterSoll(v, p.EntscheidDatum)) out.push_back(std::move(p));
  return out;
}

// Adds the output side: the same figures as summing the positions of
// ausgangsPositionenUStVA, with plain documents summed by the database.
// Under actual taxation the down-payment invoices are taxed by their
// payments like any invoice, and the final invoice by what was paid on it
// beyond the deducted down payments.
void Repository::ausgangsseite(Result& r, int64_t betrieb, const std::string& von, const std::string& bis,
                               const std::string& taxation) const {
  ausgangsseite(r, betrieb, von, bis, einheitlich(taxation));
}

void Repository::ausgangsseite(Result& r, int64_t betrieb, const std::string& von, const std::string& bis,
                               const Versteuerungen& v) const {
  const Regeln g = regelnAus(v);
  const std::string besondere = std::string(" AND ") + kBesondereBelegeSQL + " AND " + kOhneAnzahlungenSQL;
  // Documents by date: every sale of a pot not taxed by payment, and those
  // of the pots taxed by payment whose document falls under "soll".
  if (g.alleSoll()) {
    for (const auto& s : sollSummen(DB, betrieb, von, bis, false))
      addiere(r, classifyBucket(s.scheme, s.kat, s.rate), s.net, s.tax);
    for (const auto& p : sollPositionen(DB, betrieb, von, bis, besondere)) addiere(r, p.bucket(), p.Net, p.Tax);
  } else {
    for (const auto& s : sollSummen(DB, betrieb, von, bis, true)) {
      const std::string b = classifyBucket(s.scheme, s.kat, s.rate);
      if (!istUmsatzNachZahlung(b)) addiere(r, b, s.net, s.tax);
    }
    for (const auto& p : sollPositionen(DB, betrieb, von, bis, besondere))
      if (!istUmsatzNachZahlung(p.bucket())) addiere(r, p.bucket(), p.Net, p.Tax);
    if (!g.keinSoll()) {
      for (const auto& s : sollSummen(DB, betrieb, von, bis, false, Regeln::und(g.soll))) {
        const std::string b = classifyBucket(s.scheme, s.kat, s.rate);
        if (istUmsatzNachZahlung(b)) addiere(r, b, s.net, s.tax);
      }
      for (const auto& p : sollPositionen(DB, betrieb, von, bis, besondere + Regeln::und(g.soll)))
        if (istUmsatzNachZahlung(p.bucket())) addiere(r, p.bucket(), p.Net, p.Tax);
    }
  }
  for (const auto& p : anzahlungsPositionen(betrieb, von, bis)) {
    const std::string b = p.bucket();
    if (!istUmsatzNachZahlung(b) || unterSoll(v, p.EntscheidDatum)) addiere(r, b, p.Net, p.Tax);
  }
  if (g.keinIst()) return;
  // Payments: the pots taxed by payment of the documents under "ist".
  for (const auto& s : istSummen(DB, betrieb, von, bis, Regeln::und(g.ist))) {
    const std::string b = classifyBucket(s.scheme, s.kat, s.rate);
    if (istUmsatzNachZahlung(b)) addiere(r, b, s.net, s.tax);
  }
  for (const auto& p : istPositionen(DB, betrieb, von, bis, besondere + Regeln::und(g.ist))) {
    const std::string b = p.bucket();
    if (istUmsatzNachZahlung(b)) addiere(r, b, p.Net, p.Tax);
  }
}

std::vector<ausgangsPosition> istPositionenGefiltert(const db::DB& db, int64_t betrieb, const std::string& von,
                                                     const std::string& bis, bool nurBesondere) {
  return istPositionen(db, betrieb, von, bis, nurBesondere ? std::string(" AND ") + kBesondereBelegeSQL : "");
}

// ---- the return -------------------------------------------------------------

void Result::erwerbZuordnen(double rate, double net, double tax) {
  if (rate > 0.01 && rate < 10) {
    IntraEuAcquisition7Net += net;
    IntraEuAcquisition7Tax += tax;
  } else {
    IntraEuAcquisitionNet += net;
    IntraEuAcquisitionTax += tax;
  }
}

const std::map<std::string, std::string>& BucketLabels() {
  static const std::map<std::string, std::string> labels = {
      {"std", "Steuerpflichtige Umsätze zum Steuersatz von 19 % (KZ 81)"},
      {"red", "Steuerpflichtige Umsätze zum Steuersatz von 7 % (KZ 86)"},
      {"oth", "Steuerpflichtige Umsätze zu anderen Steuersätzen (KZ 35/36)"},
      {"zero", "Steuerfreie Umsätze (§19 / 0 %)"},
      {"rc", "Nicht steuerbare sonstige Leistungen an Unternehmer im übrigen Gemeinschaftsgebiet § 18b (KZ 21)"},
      {"rc60",
       "Steuerpflichtige Umsätze, für die der Leistungsempfänger die Steuer nach § 13b Abs. 5 UStG schuldet (KZ 60)"},
      {"ausf", "Steuerfreie Ausfuhrlieferungen § 4 Nr. 1a UStG (KZ 43)"},
      {"nst", "Nicht steuerbare Umsätze – Leistungsort im Ausland (KZ 45)"},
      {"ieu", "Innergemeinschaftliche Lieferungen § 4 Nr. 1b (KZ 41)"},
      {"bfr", "Steuerfreie Umsätze ohne Vorsteuerabzug § 4 Nr. 8 bis 28 UStG (KZ 48)"},
      {"input", "Abziehbare Vorsteuerbeträge (KZ 66)"},
  };
  return labels;
}

namespace {
// The amount fields from NetStandard to ReverseCharge13bTax, ExemptNet and
// the other rates', in order.
template <class R, class F>
void jedesBetragsfeld(R& r, F&& f) {
  for (auto* p : {&r.NetStandard, &r.TaxStandard, &r.NetReduced, &r.TaxReduced, &r.NetOther, &r.TaxOther,
                    &r.NetZero, &r.ReverseChargeNet,
                    &r.IntraEuNet, &r.ReverseChargeDomesticNet, &r.ExportNet, &r.NonTaxableNet,
                    &r.ReverseCharge13bInlandNet, &r.ReverseCharge13bInlandTax, &r.IntraEuAcquisitionNet,
                    &r.IntraEuAcquisitionTax, &r.IntraEuAcquisition7Net, &r.IntraEuAcquisition7Tax,
                    &r.ReverseCharge13bNet, &r.ReverseCharge13bTax, &r.ExemptNet})
    f(*p);
}
}  // namespace

Result Repository::Calculate(int64_t betrieb, const std::string& von, const std::string& bis) const {
  const Versteuerungen v = mitKontext("Besteuerungsart des Betriebs konnte nicht ermittelt werden",
                                      [&] { return finance::Versteuerungsverlauf(DB, betrieb); });
  return Calculate(betrieb, von, bis, v);
}

Result Repository::Calculate(int64_t betrieb, const std::string& von, const std::string& bis,
                             const std::string& taxation) const {
  Result r = Calculate(betrieb, von, bis, einheitlich(taxation));
  r.TaxationType = taxation;
  return r;
}

Result Repository::Calculate(int64_t betrieb, const std::string& von, const std::string& bis,
                             const Versteuerungen& v) const {
  Result r;
  r.PeriodFrom = von;
  r.PeriodTo = bis;
  r.TaxationType = finance::VersteuerungAus(v, bis);
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i].first > von && v[i].first <= bis && v[i].second != v[i - 1].second)
      r.TaxationChanges.push_back({v[i].first, v[i].second == "ist" ? "ist" : "soll"});
  ausgangsseite(r, betrieb, von, bis, v);
  applyTotalDifference(r, betrieb, von, bis);

  std::vector<skontoMinderung> skonti;
  try {
    skonti = skontoMinderungen(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Skonto-Buchungen");
  }
  for (const auto& m : skonti) {
    const std::string topf = m.ustvaTopf();
    if (topf.empty()) continue;
    addiere(r, topf, -m.Net, besteuerterTopf(topf) ? -m.Tax : 0);
  }

  // A bad debt written off lowers the tax of an invoice taxed on its issue
  // in the period of the write-off (§ 17 Abs. 2 Nr. 1 UStG), as the ledger
  // posts it; one taxed by payment was never taxed for what stays unpaid.
  for (const auto& f : forderungsausfaelle(betrieb, von, bis))
    if (unterSoll(v, f.EntscheidDatum)) addiere(r, f.bucket(), -f.Net, besteuerterTopf(f.bucket()) ? -f.Tax : 0);

  // A small business deducts no input tax: the ledger books what it buys
  // gross to the expense, and the return follows the ledger. Each item is
  // judged by the scheme of its own date, so that a later switch leaves the
  // months before as they were posted and filed.
  const Steuerarten verlauf = mitKontext("Steuerart des Betriebs konnte nicht ermittelt werden",
                                         [&] { return finance::Steuerartverlauf(DB, betrieb); });
  // The input side is the period's tax postings of the receipts, each on
  // its own day: KZ 66 their input tax with that of the direct bookings,
  // the taxes owed as recipient and their deduction their self-assessments.
  auto rows = doppikVatRows(betrieb, von, bis);
  std::vector<VorsteuerBuchung> steuerbuchungen;
  try {
    // The receipts' names only where input tax follows payments, whose
    // items go by the invoice's date.
    bool ist = false;
    for (const auto& [ab, art] : v) ist |= art == "ist";
    steuerbuchungen = VorsteuerBuchungen(betrieb, von, bis, ist && VorsteuerNachZahlung("ist"));
    r.InputTax = inputTaxForPeriod(betrieb, von, bis, v, verlauf, steuerbuchungen);
  } catch (const std::exception&) {
    rethrowWrapped("Vorsteuer konnte nicht ermittelt werden");
  }
  if (!rows.empty()) {
    r.InputTax += doppikInputTax(rows, verlauf);
    const auto u = doppikOutputTax(rows);
    r.NetStandard += u.NetStd;
    r.TaxStandard += u.TaxStd;
    r.NetReduced += u.NetRed;
    r.TaxReduced += u.TaxRed;
    r.NetOther += u.NetOth;
    r.TaxOther += u.TaxOth;
    r.NetZero += u.NetZero;
  }
  const umkehrAbzug umkehr = fillReverseChargeAcquisitions(r, steuerbuchungen);

  jedesBetragsfeld(r, [](double& x) { x = r2(x); });
  r.InputTaxInvoices = r2(r.InputTax);
  // Taxes owed as the recipient are owed by every business; a small
  // business owes them without the matching deduction.
  const double geschuldet = r2(r.IntraEuAcquisition7Tax + r.IntraEuAcquisitionTax + r.ReverseCharge13bTax +
                               r.ReverseCharge13bInlandTax);
  r.InputTaxIntraEu = r2(umkehr.Erwerb);
  r.InputTax13b = r2(umkehr.P13b);
  r.InputTax = r2(r.InputTaxIntraEu + r.InputTax13b + r.InputTax);
  r.OutputTaxTotal = r2(r.TaxReduced + r.TaxStandard + r.TaxOther + geschuldet);
  r.Payable = r2(r.OutputTaxTotal - r.InputTax);
  return r;
}

Result MergeVatResults(const std::vector<Result>& results) {
  Result m;
  if (!results.empty()) {
    m.PeriodFrom = results.front().PeriodFrom;
    m.PeriodTo = results.front().PeriodTo;
    m.TaxationType = results.front().TaxationType;
  }
  for (const auto& r : results) {
    std::vector<double> werte;
    jedesBetragsfeld(r, [&](const double& x) { werte.push_back(x); });
    size_t i = 0;
    jedesBetragsfeld(m, [&](double& x) { x += werte[i++]; });
    m.InputTax += r.InputTax;
    m.InputTaxInvoices += r.InputTaxInvoices;
    m.InputTaxIntraEu += r.InputTaxIntraEu;
    m.InputTax13b += r.InputTax13b;
    m.OutputTaxTotal += r.OutputTaxTotal;
    m.Payable += r.Payable;
  }
  jedesBetragsfeld(m, [](double& x) { x = r2(x); });
  m.InputTax = r2(m.InputTax);
  m.InputTaxInvoices = r2(m.InputTaxInvoices);
  m.InputTaxIntraEu = r2(m.InputTaxIntraEu);
  m.InputTax13b = r2(m.InputTax13b);
  m.OutputTaxTotal = r2(m.OutputTaxTotal);
  m.Payable = r2(m.Payable);
  return m;
}

// ---- dates ------------------------------------------------------------------

bool istDatum(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(s.substr(0, 4))),
                                        std::chrono::month(unsigned(std::stoi(s.substr(5, 2)))),
                                        std::chrono::day(unsigned(std::stoi(s.substr(8, 2))))};
  return ymd.ok();
}

std::string plusTage(const std::string& datum, int tage) {
  if (!istDatum(datum)) return datum;
  using namespace std::chrono;
  const year_month_day ymd{year(std::stoi(datum.substr(0, 4))), month(unsigned(std::stoi(datum.substr(5, 2)))),
                           day(unsigned(std::stoi(datum.substr(8, 2))))};
  const year_month_day neu{sys_days(ymd) + days(tage)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(neu.year()), unsigned(neu.month()), unsigned(neu.day()));
  return buf;
}

}  // namespace kh::vat
