// EÜR income by receipt of payment: payments on finalised invoices and
// credit notes, revenue bookings, and the cash discounts granted.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "betriebe/stamm/euer_zeilen.h"
#include "common/strings.h"
#include "vat/euer_intern.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {
// Returns 0 for a key missing from the line table instead of failing.
int64_t zeileVon(const char* key) {
  const auto& z = betriebe::EuerZeilen();
  auto it = z.find(key);
  return it == z.end() ? 0 : it->second.Line;
}
}  // namespace

// Both taxed pots share one line and asset sales have their own. Every other name, including an
// unknown one, falls to the income_free line.
int64_t euerZeileFuerTopf(const std::string& topf) {
  // Looked up once, on the first call, and then kept for the life of the process. A later change
  // to the line table would not be noticed here.
  static const int64_t z15 = zeileVon("income_std"), z16 = zeileVon("income_free"), z19 = zeileVon("asset_disposal");
  if (topf == "std" || topf == "red") return z15;
  if (topf == "anlage") return z19;
  return z16;
}

// Sorts by the stored rate, or by the rate implied by the amounts if none is stored: net 200 and
// tax 14 give 7 and so "red". The absolute value lets refunds land in the same pot as the sale,
// and the check on net keeps the division away from zero. topfSQL repeats these limits, so both
// must change together.
std::string euerTopfNachSatz(double rate, double net, double tax) {
  if (rate <= 0 && std::abs(tax) > 0.004 && std::abs(net) > 0.004) rate = std::abs(tax / net) * 100;
  if (rate >= 15) return "std";
  if (rate >= 5) return "red";
  return "zero";
}

// Translates the result of classifyBucket into a pot. For "oth" the zeros passed as net and tax
// switch off the derived rate, so only the given rate counts: 16 becomes "std", 0 becomes "zero".
// Other names pass through unchanged.
std::string euerTopfAusFeld(const std::string& feld, double rate) {
  if (feld == "bfr") return "zero";
  if (feld == "oth") return euerTopfNachSatz(rate, 0, 0);
  return feld;
}

// Accepts three kinds of filter. The z names compare EÜR lines, so "z15" takes in both "std" and
// "red"; "gross" takes everything outside the asset sale line; the rest compare the pot itself. An
// unknown filter matches nothing unless a pot has that name.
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
  // The same fallbacks EuerEinnahmen uses when reading a booking: the amount stands in for a NULL
  // net, and NULL tax or rate count as 0.
  const std::string net = "COALESCE(b.`net_amount`, b.`amount`)", tax = "COALESCE(b.`vat_amount`, 0)",
                    rate = "COALESCE(b.`vat_rate`, 0)";
  const std::string satz = "(CASE WHEN " + rate + " <= 0 AND ABS(" + tax + ") > 0.004 AND ABS(" + net +
                           ") > 0.004 THEN ABS(" + tax + " * 1e0 / " + net + ") * 100 ELSE " + rate + " END)";
  // The account decides before the rate: an asset sale taxed at 19 percent belongs to "anlage",
  // not "std". EuerEinnahmen checks the key prefix in the same order.
  return "(CASE WHEN COALESCE(" + konto + ".`report_key`, '') LIKE 'anlagenverkauf%' THEN 'anlage' WHEN " + satz +
         " >= 15 THEN 'std' WHEN " + satz + " >= 5 THEN 'red' ELSE 'zero' END)";
}

// The conditions under which EuerEinnahmen adds a credit-side item, written in SQL: a revenue
// account that is not own use, with no private account opposite. If one of the two changes alone,
// totals and listed items drift apart.
constexpr const char* kHabenSeite =
    "ca.`account_type` = 'revenue' AND COALESCE(ca.`report_key`, '') <> 'own_use' AND COALESCE(da.`report_key`, '') "
    "NOT IN ('private_withdrawal', 'private_deposit')";
// The mirror image for a debited revenue account, whose amounts are subtracted.
constexpr const char* kSollSeite =
    "da.`account_type` = 'revenue' AND COALESCE(da.`report_key`, '') <> 'own_use' AND COALESCE(ca.`report_key`, '') "
    "NOT IN ('private_withdrawal', 'private_deposit')";
// Matches the check in EuerEinnahmen that skips a booking only if net and tax are both below half
// a cent.
constexpr const char* kNichtNull =
    "NOT (ABS(COALESCE(b.`net_amount`, b.`amount`)) < 0.005 AND ABS(COALESCE(b.`vat_amount`, 0)) < 0.005)";

// Appends discounts as negative income and leaves the entries already in `out` alone. Both
// EuerEinnahmen and euerEinnahmenJeTopf go through it, so sign and pot follow one rule.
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
    // Tax is reduced only in the taxed pots. A discount of 2.00 net and 0.38 tax gives -2.00 and
    // -0.38 in "std", but -2.00 and 0 in "zero".
    e.Tax = (e.Topf == "std" || e.Topf == "red") ? -m.Tax : 0;
    out.push_back(std::move(e));
  }
}

}  // namespace

namespace {

// What an income item of a document payment shows beside its amounts.
struct belegKopf {
  // `zahl` is the payment date. When texts are not requested, number, type and customer stay empty
  // for plain documents, while dates and scheme are still filled because the scheme decides the
  // pot.
  std::string nummer, typ, datum, zahl, kunde, scheme;
};

// Document items by payment: `fn` gets each (document, payment, pot) once,
// with the summed net for the EÜR and tax, in the order of document and
// payment. Plain documents come from their payments and their items read
// apart, each payment taking its share of every item here (one grouped join
// of payments and items made the engines sort every pair); margin-scheme and
// discounted documents go through the position reader.
template <class F>
void jeBelegPosten(const Repository& repo, int64_t betrieb, const std::string& von, const std::string& bis,
                   bool mitTexten, F&& fn) {
  // One amount of a payment before it is assigned to a pot. `kopf` is an index into koepfe, which
  // still grows while these are collected, so a pointer could dangle.
  struct quelle {
    int64_t doc, pay;
    size_t kopf;
    std::string kat;
    double rate, euerNet, tax;
  };
  std::vector<belegKopf> koepfe;
  std::vector<quelle> pos;
  for (auto& p : istPositionenGefiltert(repo.DB, betrieb, von, bis, true)) {
    koepfe.push_back({std::move(p.Nummer), std::move(p.DocType), std::move(p.BelegDatum), std::move(p.ZahlDatum),
                      std::move(p.Kunde), std::move(p.Scheme)});
    pos.push_back({p.DocID, p.PaymentID, koepfe.size() - 1, std::move(p.Kategorie), p.BucketRate, p.EuerNet, p.Tax});
  }
  // Shared by the payment query and the item query, so items are fetched for exactly the documents
  // whose payments count. The period applies to the payment date, not the document date. The limit
  // on total_gross also protects the division by it, and the NOT keeps out documents that belong
  // to the position reader, which would otherwise be counted twice.
  const std::string bedingung = std::string(
                                    "WHERE d.`betrieb_id` = ? AND d.`document_type` IN ('invoice', 'credit_note') AND "
                                    "d.`is_locked` = 1 AND p.`payment_date` BETWEEN ? AND ? AND "
                                    "ABS(d.`total_gross`) >= 0.005 AND NOT ") +
                                kBesondereBelegeSQL;
  // Both variants supply five columns, so the indexes 6 to 10 hold either way. Without texts the
  // customer join can be dropped as well.
  const std::string texte = mitTexten ? "d.`document_number`, d.`document_type`, c.`company_name`, c.`first_name`, "
                                        "c.`last_name`"
                                      : "'', '', NULL, NULL, NULL";
  // `anteil` is the paid amount divided by the absolute gross total: 59.50 paid on 119.00 gives
  // 0.5, so an item sum of 100.00 net counts as 50.00. As the divisor is never negative, the share
  // keeps the sign of the payment.
  struct zahlung {
    int64_t pay, doc;
    size_t kopf;
    double anteil;
  };
  std::vector<zahlung> zahlungen;
  try {
    const db::Rows rows = repo.DB.query(
        "SELECT p.`id`, d.`id`, d.`document_date`, p.`payment_date`, COALESCE(d.`tax_scheme`, ''), p.`amount` * 1e0 / "
        "ABS(d.`total_gross`), " + texte + " FROM `payments` p JOIN `documents` d ON d.`id` = p.`document_id` " +
            (mitTexten ? "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` " : "") + bedingung,
        {betrieb, von, bis});
    zahlungen.reserve(rows.size());
    koepfe.reserve(koepfe.size() + rows.size());
    for (const auto& row : rows) {
      auto opt = [&](size_t i) -> std::optional<std::string> {
        if (row.at(i).isNull()) return std::nullopt;
        return row.at(i).asString();
      };
      koepfe.push_back({txt(row, 6), txt(row, 7), normalizeDate(row.at(2)), normalizeDate(row.at(3)),
                        mitTexten ? customerDisplayFallback(opt(8), opt(9), opt(10)) : "", txt(row, 4)});
      zahlungen.push_back({row.get<int64_t>(0), row.get<int64_t>(1), koepfe.size() - 1, num(row, 5)});
    }
  } catch (const std::exception&) {
    rethrowWrapped("Umsätze (Ist-Versteuerung) konnten nicht ermittelt werden");
  }
  // Document → its items summed per category and rate.
  struct satzSumme {
    std::string kat;
    double rate, net, tax;
  };
  std::unordered_map<int64_t, std::vector<satzSumme>> posten;
  if (!zahlungen.empty()) {
    try {
      const db::Rows rows = repo.DB.query(
          "SELECT i.`document_id`, COALESCE(i.`tax_category`, ''), i.`tax_rate`, i.`line_net`, i.`line_tax` FROM "
          "`document_items` i WHERE i.`document_id` IN (SELECT p.`document_id` FROM `payments` p JOIN `documents` d "
          "ON d.`id` = p.`document_id` " + bedingung + ")",
          {betrieb, von, bis});
      posten.reserve(rows.size());
      for (const auto& row : rows) {
        auto& liste = posten[row.get<int64_t>(0)];
        std::string kat = txt(row, 1);
        const double rate = num(row, 2);
        // Lines of one document with equal category and rate are summed at once, 40.00 and 60.00
        // at 19 percent becoming 100.00. `kat` may be moved only after this search, as the
        // comparison still reads it.
        auto it = std::find_if(liste.begin(), liste.end(),
                               [&](const satzSumme& x) { return x.rate == rate && x.kat == kat; });
        if (it == liste.end()) it = liste.insert(liste.end(), {std::move(kat), rate, 0, 0});
        it->net += num(row, 3);
        it->tax += num(row, 4);
      }
    } catch (const std::exception&) {
      rethrowWrapped("Umsätze (Ist-Versteuerung) konnten nicht ermittelt werden");
    }
  }
  pos.reserve(pos.size() + zahlungen.size() * 3);
  // Every payment takes its share of every sum of its document, so two payments on an invoice with
  // two rates make four entries. A document without items contributes nothing, even if it was
  // paid.
  for (const auto& z : zahlungen) {
    auto it = posten.find(z.doc);
    if (it == posten.end()) continue;
    for (const auto& s : it->second)
      pos.push_back({z.doc, z.pay, z.kopf, s.kat, s.rate, s.net * z.anteil, s.tax * z.anteil});
  }
  // The loop below finds a group only by its neighbours, so entries of one document and payment
  // must be adjacent. The stable sort keeps their order within the group, and with it the order of
  // the pots.
  std::stable_sort(pos.begin(), pos.end(),
                   [](const quelle& a, const quelle& b) { return std::tie(a.doc, a.pay) < std::tie(b.doc, b.pay); });
  // Each run of one (document, payment) is summed per pot, the pots in the
  // order they first appear.
  struct topfSumme {
    std::string topf;
    double net, tax;
  };
  std::vector<topfSumme> toepfe;
  for (size_t i = 0; i < pos.size();) {
    size_t j = i;
    toepfe.clear();
    // Taking a reference is possible here because koepfe no longer grows.
    const belegKopf& kopf = koepfe[pos[i].kopf];
    for (; j < pos.size() && pos[j].doc == pos[i].doc && pos[j].pay == pos[i].pay; ++j) {
      // Different categories and rates can meet in one pot: 19 and 16 percent classified as "oth"
      // are both "std", and "bfr" joins "zero". That is why sums are formed after this
      // translation.
      std::string topf = euerTopfAusFeld(classifyBucket(koepfe[pos[j].kopf].scheme, pos[j].kat, pos[j].rate), pos[j].rate);
      auto t = std::find_if(toepfe.begin(), toepfe.end(), [&](const topfSumme& x) { return x.topf == topf; });
      if (t == toepfe.end()) t = toepfe.insert(toepfe.end(), {std::move(topf), 0, 0});
      t->net += pos[j].euerNet;
      t->tax += pos[j].tax;
    }
    // The pot name belongs to a buffer reused for the next group, so a callback that needs it
    // later has to copy it.
    for (const auto& t : toepfe) fn(kopf, pos[i].doc, pos[i].pay, t.topf, t.net, t.tax);
    i = j;
  }
}

}  // namespace

// Turns each callback of jeBelegPosten into an income item. A payment on an invoice with 19 and 7
// percent items gives two, with the same ID and PaymentID but different pots. The amounts are
// passed on as summed; EuerEinnahmen applies r2 to them.
std::vector<EuerEinnahme> belegEinnahmen(const Repository& repo, int64_t betrieb, const std::string& von,
                                         const std::string& bis, bool mitTexten) {
  std::vector<EuerEinnahme> out;
  jeBelegPosten(repo, betrieb, von, bis, mitTexten,
                [&](const belegKopf& k, int64_t doc, int64_t pay, const std::string& topf, double net, double tax) {
                  EuerEinnahme e;
                  e.Quelle = "beleg";
                  e.ID = doc;
                  e.PaymentID = pay;
                  e.Nummer = k.nummer;
                  e.DocType = k.typ;
                  e.Datum = k.datum;
                  e.ZahlDatum = k.zahl;
                  e.Text = k.kunde;
                  e.Scheme = k.scheme;
                  e.Topf = topf;
                  e.Zeile = euerZeileFuerTopf(topf);
                  e.Net = net;
                  e.Tax = tax;
                  out.push_back(std::move(e));
                });
  return out;
}

// Collects income from document payments, revenue bookings and cash discounts into one list, then
// sorts it by date. euerEinnahmenJeTopf computes the totals on a separate path, so a change to
// what counts as income has to be made in both.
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
    // Adds the booking as seen from one account, whose key decides whether it is an asset sale.
    // The pot is found from the unsigned amounts; the sign is applied only to the result.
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
    // A credit to a revenue account adds income, a debit takes it back. The two tests are
    // independent: a transfer of 100.00 between two revenue accounts gives +100.00 and -100.00,
    // possibly in different pots. A private account on the opposite side rules the item out.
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
  // Has to come before the loop and the sort below, so that discounts get the same treatment as
  // the other items.
  skontoPosten(skonti, out);
  for (auto& e : out) {
    e.Net = r2(e.Net);
    e.Tax = r2(e.Tax);
  }
  std::stable_sort(out.begin(), out.end(), [](const EuerEinnahme& a, const EuerEinnahme& b) {
    // Document items are placed by their payment date; bookings and discounts have none and use
    // their own date. On equal dates the stable sort leaves documents first, then bookings, then
    // discounts.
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
  // Number and customer are not needed for totals, so the texts are switched off.
  jeBelegPosten(repo, betrieb, von, bis, false,
                [&](const belegKopf&, int64_t, int64_t, const std::string& t, double net, double tax) {
                  auto& s = topf[t];
                  // r2 is applied to each item before adding, as in EuerEinnahmen. Applying it
                  // only to the final sum could give a total that differs from the listed items.
                  s.first += r2(net);
                  s.second += r2(tax);
                });
  db::Rows rows;
  try {
    const std::string basis = std::string(kEinnahmenBuchungen) + " AND " + kNichtNull;
    // UNION ALL is essential: a plain UNION would merge two bookings with the same pot, net and
    // tax into one. Each half repeats the three placeholders of the shared condition, hence the
    // doubled values.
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
    // Adds to what the documents already put into the pot. The map gets an entry only for pots
    // that occur, so a reader must expect missing ones.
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
