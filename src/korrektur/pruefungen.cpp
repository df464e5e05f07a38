/*
 * Decides whether the account on a booking may be exchanged for another and supplies the checks
 * around such a correction: tax rate, fiscal year and cost centre. tauschPassend holds the rules
 * and returns a refusal text, empty when the swap is allowed. KontoTauschPruefen turns that text
 * into an exception and KompatibleKonten uses it as a filter, so the offered list and the final
 * check follow the same rules. The rate both take as satz follows SteuersatzDerBuchung, where -1
 * means several rates and 0 means none found. The code here reads the database but does not write
 * to it.
 */
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/strings.h"
#include "common/log.h"
#include "korrektur/korrektur.h"

namespace kh::korrektur {

namespace {

// The column order is the contract with kontoAusZeile, which reads by index; change both together.
// The trailing blank lets callers append their WHERE directly. A NULL `is_active` counts as
// active.
const char* kKontoSpalten =
    "SELECT `id`, `account_number`, `name`, `account_type`, COALESCE(`report_key`,''), COALESCE(`tax_relevant`,0), "
    "COALESCE(`is_active`,1), COALESCE(`datev_tax_key`,''), COALESCE(`datev_automatic`,0) FROM `chart_of_accounts` ";

Konto kontoAusZeile(const db::Row& r) {
  Konto k;
  k.ID = r.get<int64_t>(0);
  k.Nummer = r.get<std::string>(1);
  k.Name = r.get<std::string>(2);
  k.Art = r.get<std::string>(3);
  k.ReportKey = r.get<std::string>(4);
  k.Steuerrelevant = r.get<int64_t>(5) != 0;
  k.Aktiv = r.get<int64_t>(6) != 0;
  k.DatevSchluessel = r.get<std::string>(7);
  k.DatevAuto = r.get<int64_t>(8) != 0;
  return k;
}

// Shortest decimal form with a point: 19, 7, 5.5.
std::string satzText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// Percentage with two decimals, sign dropped. The rounding absorbs cent rounding in small amounts:
// 0.53 on 2.79 gives 1899.64, rounded to 1900, so 19. Callers must rule out a net of zero first.
double prozentAusVerhaeltnis(double vat, double net) {
  return std::round(10000.0 * std::fabs(vat / net)) / 100.0;
}

}  // namespace

std::string Konto::Label() const { return trim(Nummer + " " + Name); }

// Reads the fixed rate of an automatic-tax account out of its name, as the first number of one or
// two digits, with at most one decimal, that is followed by a percent sign. In "Erlöse 5,5 %" two
// digits fail at the comma, one digit gives "5", the decimal makes it 5.5. The result 0 means no
// automatic or no rate in the name.
double Konto::AutomatikSatz() const {
  if (!DatevAuto) return 0;
  const std::string& n = Name;
  // The cast matters because names hold UTF-8 umlauts, whose bytes may be negative as char, and
  // isdigit is undefined for those. The bounds check lets callers probe past the end.
  auto digit = [&](size_t i) { return i < n.size() && std::isdigit(static_cast<unsigned char>(n[i])); };
  for (size_t i = 0; i < n.size(); ++i) {
    if (!digit(i)) continue;
    // Try two digits first, then one, as the pattern's greedy count does.
    for (size_t len : {size_t(2), size_t(1)}) {
      bool ok = true;
      for (size_t k = 0; k < len; ++k) ok = ok && digit(i + k);
      if (!ok) continue;
      std::string num = n.substr(i, len);
      size_t j = i + len;
      if (j + 1 < n.size() && n[j] == ',' && digit(j + 1)) {
        std::string withDec = num + "." + n[j + 1];
        size_t m = j + 2;
        while (m < n.size() && std::isspace(static_cast<unsigned char>(n[m]))) ++m;
        if (m < n.size() && n[m] == '%') return std::stod(withDec);
      }
      size_t m = j;
      while (m < n.size() && std::isspace(static_cast<unsigned char>(n[m]))) ++m;
      if (m < n.size() && n[m] == '%') return std::stod(num);
    }
  }
  return 0;
}

Konto KontoLesen(db::Session& h, int64_t id) {
  return kontoAusZeile(h.queryRow(std::string(kKontoSpalten) + "WHERE `id` = ?", {id}));
}
Konto KontoLesen(const db::DB& h, int64_t id) {
  return kontoAusZeile(h.queryRow(std::string(kKontoSpalten) + "WHERE `id` = ?", {id}));
}

bool KorrigierbareKontoart(const std::string& art) { return art == "expense" || art == "revenue"; }

std::string tauschPassend(double satz, const Konto& a, const Konto& g) {
  if (!KorrigierbareKontoart(a.Art))
    return "Konto " + a.Label() +
           " ist kein Aufwands- oder Erlöskonto und lässt sich nicht direkt korrigieren – bitte stornieren und neu buchen";
  // Keeping the same account passes before the remaining checks, so a current account that has
  // since become inactive does not block the correction. The account type is still checked first.
  if (a.ID == g.ID) return "";
  if (g.Art != a.Art)
    return a.Label() + " kann nur gegen " + (a.Art == "revenue" ? "ein Erlöskonto" : "ein Aufwandskonto") +
           " getauscht werden (" + g.Label() + " gewählt) – sonst bitte stornieren und neu buchen";
  if (!g.Aktiv) return "Konto " + g.Label() + " ist nicht aktiv";
  // Revenue accounts must also agree in report line and tax relevance; expense accounts are not
  // held to this.
  if (a.Art == "revenue" && (a.ReportKey != g.ReportKey || a.Steuerrelevant != g.Steuerrelevant))
    return a.Label() + " und " + g.Label() +
           " sind unterschiedlich eingeordnet (EÜR-Zeile bzw. Steuerbezug) – ein solcher Wechsel bitte über Storno und "
           "Neubuchung";
  // A target with tax automatic must carry the rate the booking already has. A booking with
  // several rates (-1) can therefore not move to such an account, and the tolerance only absorbs
  // floating-point noise.
  if (g.DatevAuto) {
    double r = g.AutomatikSatz();
    if (r <= 0)
      return g.Label() +
             " ist ein Konto mit Steuerautomatik ohne festen Steuersatz (z. B. steuerfreie Umsätze) – ein Wechsel dorthin "
             "bitte über Storno und Neubuchung";
    if (satz == -1 || std::fabs(satz - r) > 0.001)
      return g.Label() + " ist ein Konto mit Steuerautomatik für " + satzText(r) +
             " % – die Buchung trägt einen anderen Steuersatz";
  }
  // A target without a fixed key is accepted whatever the old account has; a target with one must
  // match the old account's key.
  if (!g.DatevSchluessel.empty() && g.DatevSchluessel != a.DatevSchluessel)
    return g.Label() + " hat einen festen DATEV-Steuerschlüssel (" + g.DatevSchluessel +
           ") – ein Wechsel dorthin bitte über Storno und Neubuchung";
  return "";
}

// Returns the old account first and the chosen one second. The two lookups are separate so that a
// missing old account raises NotFound, while a wrong choice raises a plain Error with a text for
// the user. Other database errors pass through unchanged.
std::pair<Konto, Konto> KontoTauschPruefen(db::Session& h, int64_t aktuell, int64_t gewuenscht, double satz) {
  Konto a, g;
  try {
    a = KontoLesen(h, aktuell);
  } catch (const db::NoRows&) {
    throw NotFound("bisheriges Konto nicht gefunden");
  }
  try {
    g = KontoLesen(h, gewuenscht);
  } catch (const db::NoRows&) {
    throw Error("das gewählte Konto gibt es nicht");
  }
  std::string msg = tauschPassend(satz, a, g);
  if (!msg.empty()) throw Error(msg);
  return {a, g};
}

std::vector<Konto> KompatibleKonten(const db::DB& h, int64_t kontoID, double satz) {
  Konto k = KontoLesen(h, kontoID);
  std::vector<Konto> out;
  // An account of another type has no permitted swap at all, so the list stays empty, without even
  // the account itself.
  if (!KorrigierbareKontoart(k.Art)) return out;
  for (const auto& r : h.query(std::string(kKontoSpalten) + "WHERE `account_type` = ? ORDER BY `account_number`", {k.Art})) {
    Konto c = kontoAusZeile(r);
    if (c.ID == k.ID || tauschPassend(satz, k, c).empty()) out.push_back(std::move(c));
  }
  return out;
}

// Rates of the active VAT child bookings take precedence over the booking's own columns. One
// distinct rate is returned as it is, different ones give -1. Without a child rate the stored rate
// counts, then the ratio of VAT to net, and finally 0.
double SteuersatzDerBuchung(db::Session& h, int64_t bookingID) {
  double rate = 0, vat = 0, net = 0;
  try {
    if (auto r = h.queryOpt("SELECT COALESCE(`vat_rate`,0), COALESCE(`vat_amount`,0), COALESCE(`net_amount`,0) FROM "
                            "`bookings` WHERE `id` = ?",
                            {bookingID})) {
      rate = r->get<double>(0);
      vat = r->get<double>(1);
      net = r->get<double>(2);
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Steuersatz der Buchung ") + std::to_string(bookingID) + ": " + e.what());
  }
  std::set<double> raten;
  db::Rows kinder;
  bool lesbar = true;
  try {
    kinder = h.query(
        "SELECT COALESCE(`vat_rate`,0), COALESCE(`vat_amount`,0), COALESCE(`net_amount`,0) FROM `bookings` WHERE "
        "`parent_booking_id` = ? AND `is_vat_booking` = 1 AND `is_cancelled` = 0 AND COALESCE(`is_storno`,0) = 0 AND "
        "COALESCE(`cancel_booking_id`,0) = 0",
        {bookingID});
  } catch (const std::exception&) {
    // reported through lesbar below
    lesbar = false;
  }
  if (lesbar) {
    for (const auto& r : kinder) {
      double s = r.get<double>(0);
      double v = r.get<double>(1), n = r.get<double>(2);
      // A child without a stored rate gets it from its amounts; the 0.004 limit keeps a net of
      // practically zero out of the division.
      if (s <= 0 && std::fabs(n) > 0.004) s = prozentAusVerhaeltnis(v, n);
      if (s > 0) raten.insert(s);
    }
  }
  if (raten.size() > 1) return -1;
  if (raten.size() == 1) return *raten.begin();
  if (rate > 0) return rate;
  if (std::fabs(vat) > 0.004 && std::fabs(net) > 0.004) return prozentAusVerhaeltnis(vat, net);
  return 0;
}

// Returns normally only if a fiscal year contains the date and is open. Both boundary days belong
// to the year, and if years overlap the one starting last decides.
void GeschaeftsjahrOffen(db::Session& h, const std::string& datum) {
  auto r = h.queryOpt(
      "SELECT COALESCE(`is_closed`,0) FROM `fiscal_years` WHERE ? BETWEEN `start_date` AND `end_date` ORDER BY "
      "`start_date` DESC LIMIT 1",
      {datum.substr(0, 10)});
  if (!r) throw Error("für das Buchungsdatum gibt es kein Geschäftsjahr");
  if (r->get<int64_t>(0) != 0)
    throw Error("das Geschäftsjahr ist abgeschlossen – Korrekturen sind nur noch über eine Buchung im laufenden Jahr möglich");
}

// An id of zero or less means no cost centre and gives an empty label without a query. A failure
// while reading is reported as an unknown cost centre.
std::string KostenstelleLabel(db::Session& h, int64_t id) {
  if (id <= 0) return "";
  try {
    auto r = h.queryRow("SELECT COALESCE(`number`,''), `name` FROM `cost_centers` WHERE `id` = ?", {id});
    return trim(r.get<std::string>(0) + " " + r.get<std::string>(1));
  } catch (const std::exception&) {
    throw Error("die gewählte Kostenstelle gibt es nicht");
  }
}

std::string Wert(int64_t id) { return id > 0 ? std::to_string(id) : ""; }

}  // namespace kh::korrektur
