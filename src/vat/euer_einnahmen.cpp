// EÜR income by receipt of payment: payments on finalised invoices and
// credit notes, revenue bookings, and the cash discounts granted.
#include <algorithm>
#include <cmath>
#include <map>

#include "betriebe/stamm/euer_zeilen.h"
#include "common/strings.h"
#include "vat/euer_intern.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {
int64_t zeileVon(const char* key) {
  const auto& z = betriebe::EuerZeilen();
  auto it = z.find(key);
  return it == z.end() ? 0 : it->second.Line;
}
}  // namespace

int64_t euerZeileFuerTopf(const std::string& topf) {
  static const int64_t z15 = zeileVon("income_std"), z16 = zeileVon("income_free"), z19 = zeileVon("asset_disposal");
  if (topf == "std" || topf == "red") return z15;
  if (topf == "anlage") return z19;
  return z16;
}

std::string euerTopfNachSatz(double rate, double net, double tax) {
  if (rate <= 0 && std::abs(tax) > 0.004 && std::abs(net) > 0.004) rate = std::abs(tax / net) * 100;
  if (rate >= 15) return "std";
  if (rate >= 5) return "red";
  return "zero";
}

bool euerEinnahmeImTopf(const std::string& filter, const EuerEinnahme& e) {
  if (filter == "z15") return e.Zeile == euerZeileFuerTopf("std");
  if (filter == "z16") return e.Zeile == euerZeileFuerTopf("zero");
  if (filter == "z19") return e.Zeile == euerZeileFuerTopf("anlage");
  if (filter == "free" || filter == "zero") return e.Topf == "zero";
  if (filter == "gross") return e.Zeile != euerZeileFuerTopf("anlage");
  return e.Topf == filter;
}

namespace {

// Revenue bookings of the business (alias b with accounts da and ca).
constexpr const char* kEinnahmenBuchungen =
    "FROM `bookings` b LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
    "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` WHERE b.`betrieb_id` = ? AND "
    "b.`source_type` IN ('manual', 'bank_import', 'paypal_import', 'paypal_fee', 'asset_disposal_proceeds', "
    "'rental_deposit') AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND "
    "COALESCE(b.`cancel_booking_id`, 0) = 0 AND COALESCE(b.`is_vat_booking`, 0) = 0 AND "
    "(da.`account_type` = 'revenue' OR ca.`account_type` = 'revenue') AND b.`booking_date` BETWEEN ? AND ?";

// The pot of one side, as euerTopfNachSatz computes it, in SQL; `konto`
// is the alias of that side's revenue account. 1e0 keeps the division in
// floating point on both engines, as in the program.
std::string topfSQL(const std::string& konto) {
  const std::string net = "COALESCE(b.`net_amount`, b.`amount`)", tax = "COALESCE(b.`vat_amount`, 0)",
                    rate = "COALESCE(b.`vat_rate`, 0)";
  const std::string satz = "(CASE WHEN " + rate + " <= 0 AND ABS(" + tax + ") > 0.004 AND ABS(" + net +
                           ") > 0.004 THEN ABS(" + tax + " * 1e0 / " + net + ") * 100 ELSE " + rate + " END)";
  return "(CASE WHEN COALESCE(" + konto + ".`report_key`, '') LIKE 'anlagenverkauf%' THEN 'anlage' WHEN " + satz +
         " >= 15 THEN 'std' WHEN " + satz + " >= 5 THEN 'red' ELSE 'zero' END)";
}

constexpr const char* kHabenSeite =
    "ca.`account_type` = 'revenue' AND COALESCE(ca.`report_key`, '') <> 'own_use' AND COALESCE(da.`report_key`, '') "
    "NOT IN ('private_withdrawal', 'private_deposit')";
constexpr const char* kSollSeite =
    "da.`account_type` = 'revenue' AND COALESCE(da.`report_key`, '') <> 'own_use' AND COALESCE(ca.`report_key`, '') "
    "NOT IN ('private_withdrawal', 'private_deposit')";
constexpr const char* kNichtNull =
    "NOT (ABS(COALESCE(b.`net_amount`, b.`amount`)) < 0.005 AND ABS(COALESCE(b.`vat_amount`, 0)) < 0.005)";

void skontoPosten(const std::vector<skontoMinderung>& skonti, std::vector<EuerEinnahme>& out) {
  for (const auto& m : skonti) {
    EuerEinnahme e;
    e.Quelle = "skonto";
    e.ID = m.ID;
    e.Nummer = m.Nummer;
    e.Datum = m.Datum;
    e.Text = m.Text.empty() ? "Skonto-Minderung" : m.Text;
    e.Scheme = m.Scheme;
    e.Topf = m.euerTopf();
    e.Zeile = euerZeileFuerTopf(e.Topf);
    e.Net = -m.Net;
    e.Tax = (e.Topf == "std" || e.Topf == "red") ? -m.Tax : 0;
    out.push_back(std::move(e));
  }
}

}  // namespace

// Document items by payment: each (document, payment, pot) becomes one
// item. Plain documents are summed per payment and rate by the database;
// margin-scheme and discounted documents go through the position reader.
std::vector<EuerEinnahme> belegEinnahmen(const Repository& repo, int64_t betrieb, const std::string& von,
                                         const std::string& bis, bool mitTexten) {
  struct quelle {
    int64_t doc, pay;
    std::string nummer, typ, datum, zahl, kunde, scheme, kat;
    double rate, euerNet, tax;
  };
  std::vector<quelle> pos;
  for (const auto& p : istPositionenGefiltert(repo.DB, betrieb, von, bis, true))
    pos.push_back({p.DocID, p.PaymentID, p.Nummer, p.DocType, p.BelegDatum, p.ZahlDatum, p.Kunde, p.Scheme,
                   p.Kategorie, p.BucketRate, p.EuerNet, p.Tax});
  const std::string texte = mitTexten
                                ? "d.`document_number`, d.`document_type`, d.`document_date`, c.`company_name`, "
                                  "c.`first_name`, c.`last_name`"
                                : "'', '', d.`document_date`, NULL, NULL, NULL";
  const std::string gruppe = mitTexten ? ", d.`document_number`, d.`document_type`, c.`company_name`, "
                                         "c.`first_name`, c.`last_name`"
                                       : "";
  db::Rows rows;
  try {
    rows = repo.DB.query(
        "SELECT p.`id`, d.`id`, " + texte +
            ", p.`payment_date`, COALESCE(d.`tax_scheme`, ''), COALESCE(i.`tax_category`, ''), i.`tax_rate`, "
            "SUM(i.`line_net` * 1e0 * p.`amount` / ABS(d.`total_gross`)), "
            "SUM(i.`line_tax` * 1e0 * p.`amount` / ABS(d.`total_gross`)) FROM `payments` p "
            "JOIN `documents` d ON d.`id` = p.`document_id` JOIN `document_items` i ON i.`document_id` = d.`id` "
            "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE d.`betrieb_id` = ? AND d.`document_type` IN "
            "('invoice', 'credit_note') AND d.`is_locked` = 1 AND p.`payment_date` BETWEEN ? AND ? AND "
            "ABS(d.`total_gross`) >= 0.005 AND NOT " +
            std::string(kBesondereBelegeSQL) +
            " GROUP BY p.`id`, d.`id`, d.`document_date`, p.`payment_date`, COALESCE(d.`tax_scheme`, ''), "
            "COALESCE(i.`tax_category`, ''), i.`tax_rate`" +
            gruppe + " ORDER BY d.`id`, p.`id`",
        {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Umsätze (Ist-Versteuerung) konnten nicht ermittelt werden");
  }
  for (const auto& row : rows) {
    quelle q;
    q.pay = row.get<int64_t>(0);
    q.doc = row.get<int64_t>(1);
    q.nummer = txt(row, 2);
    q.typ = txt(row, 3);
    q.datum = normalizeDate(row.at(4));
    auto opt = [&](size_t i) -> std::optional<std::string> {
      if (row.at(i).isNull()) return std::nullopt;
      return row.at(i).asString();
    };
    q.kunde = mitTexten ? customerDisplayFallback(opt(5), opt(6), opt(7)) : "";
    q.zahl = normalizeDate(row.at(8));
    q.scheme = txt(row, 9);
    q.kat = txt(row, 10);
    q.rate = num(row, 11);
    q.euerNet = num(row, 12);
    q.tax = num(row, 13);
    pos.push_back(std::move(q));
  }
  std::stable_sort(pos.begin(), pos.end(),
                   [](const quelle& a, const quelle& b) { return std::tie(a.doc, a.pay) < std::tie(b.doc, b.pay); });
  std::vector<EuerEinnahme> out;
  std::map<std::tuple<int64_t, int64_t, std::string>, size_t> index;
  for (const auto& q : pos) {
    const std::string topf = classifyBucket(q.scheme, q.kat, q.rate);
    const auto key = std::make_tuple(q.doc, q.pay, topf);
    auto it = index.find(key);
    if (it == index.end()) {
      EuerEinnahme e;
      e.Quelle = "beleg";
      e.ID = q.doc;
      e.PaymentID = q.pay;
      e.Nummer = q.nummer;
      e.DocType = q.typ;
      e.Datum = q.datum;
      e.ZahlDatum = q.zahl;
      e.Text = q.kunde;
      e.Scheme = q.scheme;
      e.Topf = topf;
      e.Zeile = euerZeileFuerTopf(topf);
      it = index.emplace(key, out.size()).first;
      out.push_back(std::move(e));
    }
    out[it->second].Net += q.euerNet;
    out[it->second].Tax += q.tax;
  }
  return out;
}

std::vector<EuerEinnahme> Repository::EuerEinnahmen(int64_t betrieb, const std::string& von,
                                                    const std::string& bis) const {
  std::vector<EuerEinnahme> out = belegEinnahmen(*this, betrieb, von, bis, true);

  db::Rows rows;
  try {
    rows = DB.query(std::string("SELECT b.`id`, COALESCE(b.`booking_number`, ''), b.`booking_date`, "
                                "COALESCE(b.`description`, ''), COALESCE(b.`net_amount`, b.`amount`), "
                                "COALESCE(b.`vat_amount`, 0), COALESCE(b.`vat_rate`, 0), COALESCE(da.`report_key`, ''), "
                                "COALESCE(da.`account_type`, ''), COALESCE(ca.`report_key`, ''), "
                                "COALESCE(ca.`account_type`, '') ") +
                        kEinnahmenBuchungen + " ORDER BY b.`booking_date`, b.`id`",
                    {betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Einnahmenbuchungen konnten nicht ermittelt werden");
  }
  for (const auto& row : rows) {
    const double net = num(row, 4), tax = num(row, 5), rate = num(row, 6);
    if (std::abs(net) < 0.005 && std::abs(tax) < 0.005) continue;
    const std::string dKey = txt(row, 7), dTyp = txt(row, 8), cKey = txt(row, 9), cTyp = txt(row, 10);
    auto posten = [&](const std::string& key, double vorzeichen) {
      EuerEinnahme e;
      e.Quelle = "buchung";
      e.ID = row.get<int64_t>(0);
      e.Nummer = txt(row, 1);
      e.Datum = normalizeDate(row.at(2));
      e.Text = txt(row, 3);
      e.Topf = startsWith(key, "anlagenverkauf") ? "anlage" : euerTopfNachSatz(rate, net, tax);
      e.Zeile = euerZeileFuerTopf(e.Topf);
      e.Net = vorzeichen * net;
      e.Tax = vorzeichen * tax;
      out.push_back(std::move(e));
    };
    const bool privat = [](const std::string& k) { return k == "private_withdrawal" || k == "private_deposit"; }(dKey);
    if (cTyp == "revenue" && cKey != "own_use" && !privat) posten(cKey, 1);
    if (dTyp == "revenue" && dKey != "own_use" && cKey != "private_withdrawal" && cKey != "private_deposit")
      posten(dKey, -1);
  }

  std::vector<skontoMinderung> skonti;
  try {
    skonti = skontoMinderungen(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Skonto-Minderungen konnten nicht ermittelt werden");
  }
  skontoPosten(skonti, out);
  for (auto& e : out) {
    e.Net = r2(e.Net);
    e.Tax = r2(e.Tax);
  }
  std::stable_sort(out.begin(), out.end(), [](const EuerEinnahme& a, const EuerEinnahme& b) {
    const std::string& da = a.ZahlDatum.empty() ? a.Datum : a.ZahlDatum;
    const std::string& db_ = b.ZahlDatum.empty() ? b.Datum : b.ZahlDatum;
    return da < db_;
  });
  return out;
}

// The income of the EÜR per pot: the same figures as adding the items of
// EuerEinnahmen, with the revenue bookings (whole cents already) summed by
// the database.
std::map<std::string, std::pair<double, double>> euerEinnahmenJeTopf(const Repository& repo, int64_t betrieb,
                                                                     const std::string& von, const std::string& bis) {
  std::map<std::string, std::pair<double, double>> topf;
  for (const auto& e : belegEinnahmen(repo, betrieb, von, bis, false)) {
    topf[e.Topf].first += r2(e.Net);
    topf[e.Topf].second += r2(e.Tax);
  }
  db::Rows rows;
  try {
    const std::string basis = std::string(kEinnahmenBuchungen) + " AND " + kNichtNull;
    rows = repo.DB.query(
        "SELECT `topf`, SUM(`net`), SUM(`tax`) FROM (SELECT " + topfSQL("ca") +
            " AS `topf`, COALESCE(b.`net_amount`, b.`amount`) AS `net`, COALESCE(b.`vat_amount`, 0) AS `tax` " +
            basis + " AND " + kHabenSeite + " UNION ALL SELECT " + topfSQL("da") +
            ", -COALESCE(b.`net_amount`, b.`amount`), -COALESCE(b.`vat_amount`, 0) " + basis + " AND " + kSollSeite +
            ") x GROUP BY `topf`",
        {betrieb, von, bis, betrieb, von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("Einnahmenbuchungen konnten nicht ermittelt werden");
  }
  for (const auto& row : rows) {
    topf[txt(row, 0)].first += num(row, 1);
    topf[txt(row, 0)].second += num(row, 2);
  }
  std::vector<skontoMinderung> skonti;
  try {
    skonti = repo.skontoMinderungen(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Skonto-Minderungen konnten nicht ermittelt werden");
  }
  std::vector<EuerEinnahme> s;
  skontoPosten(skonti, s);
  for (const auto& e : s) {
    topf[e.Topf].first += r2(e.Net);
    topf[e.Topf].second += r2(e.Tax);
  }
  return topf;
}

}  // namespace kh::vat
