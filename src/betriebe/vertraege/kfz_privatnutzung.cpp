/*
 * Values the private use of business vehicles month by month and lists the months still to be
 * booked. A month's vehicle costs come from live bookings; where a business has several active
 * vehicles, a filter of own account, contracts and plate decides how much of each booking is one
 * vehicle's, and the linked asset adds its depreciation. List price or costs then become net, VAT
 * and gross in a step that does no database access. The open-month lists walk from first use to
 * the last month due, skip booked months and value the rest; for many vehicles the shared data is
 * read first and handed to the same walk. Failing cost reads are thrown when one month's costs are
 * asked for, but logged when open months are listed.
 */
#include "betriebe/vertraege/kfz_privatnutzung.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <set>

#include "afa/afa.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/eingangspositionen.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

namespace chr = std::chrono;

// The share in its shortest decimal form with a decimal comma (12,5; 95).
std::string kfzAnteilText(double x) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  // If the buffer form fails, std::to_string gives a longer text with six decimals rather than no
  // text at all.
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(x);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Live bookings: no VAT row, not cancelled, not reversed, not reversing.
constexpr const char* kKfzLebend =
    "COALESCE(b.`is_vat_booking`, 0) = 0 AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 "
    "AND COALESCE(b.`cancel_booking_id`, 0) = 0";

// Which vehicle-cost bookings belong to one vehicle of a business with
// several active vehicles.
struct kfzKostenFilter {
  // 0 means that no account identifies the vehicle, either because it has none or because another
  // active vehicle shares it.
  int64_t konto = 0;
  // The plate as entered and the form used for comparing; both are empty when the vehicle has no
  // plate, and an empty plate matches nothing.
  std::string kennzeichen, kennzeichenForm;
  // Booking references of the vehicle's contracts in the form VTR-<id>; kfzPasst compares them
  // whole, so VTR-1 does not match VTR-12.
  std::vector<std::string> vertraege;
};

// One vehicle-cost booking: `key` is the report key of its debit account, `betrag` the net amount
// or, where that is null, the plain amount. `rechnungID` stays 0 unless the booking stems from an
// incoming invoice.
struct kfzBuchung {
  std::string key;
  double betrag = 0;
  int64_t konto = 0;
  std::string ref, text, datum;
  // The text as plates are compared, formed once per row.
  std::string textForm;
  int64_t rechnungID = 0;
};

// One invoice position. `netto` is the weight taken from the invoice's breakdown, not a column of
// the position's row; `konto` is 0 when the position names no expense account.
struct kfzPosition {
  std::string text;
  double netto = 0;
  int64_t konto = 0;
};

// `kopf` joins reference, notes and vendor name so that a plate in any of them is found with one
// search.
struct kfzRechnungsTexte {
  std::string kopf;
  std::vector<kfzPosition> positionen;
};

// The texts of incoming invoices, each read at most once per computation.
class kfzRechnungen {
 public:
  // Keeps a reference to the connection, which must outlive this object.
  explicit kfzRechnungen(const db::DB& db) : db_(db) {}
  // Returns null for an id below 1. Otherwise the pointer stays valid as long as this object
  // lives, since entries of a std::map do not move when others are added and none is ever removed.
  const kfzRechnungsTexte* laden(int64_t id) {
    if (id < 1) return nullptr;
    auto it = cache_.find(id);
    if (it != cache_.end()) return &it->second;
    kfzRechnungsTexte t;
    auto r = db_.queryOpt(
        "SELECT COALESCE(`reference`, ''), COALESCE(`notes`, ''), COALESCE(`vendor_name`, '') FROM "
        "`incoming_invoices` WHERE `id` = ?",
        {id});
    // An invoice that is not found leaves `kopf` empty and is cached like any other, so it is not
    // looked up again.
    if (r) t.kopf = r->get<std::string>(0) + " " + r->get<std::string>(1) + " " + r->get<std::string>(2);
    // A failing read is the caller's error: costs read short would be
    // booked as if they were complete. Each position weighs what the
    // invoice books for it: a final invoice's as its VAT breakdown carries
    // it after the down payments set off.
    const auto betraege = finance::PositionenWieAufgeschluesselt(db_, {id});
    for (const auto& row : db_.query("SELECT `id`, COALESCE(`description`, ''), COALESCE(`expense_account_id`, 0) "
                                     "FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ? ORDER BY "
                                     "`position`, `id`",
                                     {id})) {
      // A position without an entry in the breakdown weighs 0: its text is kept, but it shifts no
      // share in kfzAnteil.
      auto b = betraege.find(row.get<int64_t>(0));
      t.positionen.push_back({row.get<std::string>(1), b == betraege.end() ? 0 : b->second.Netto, row.get<int64_t>(2)});
    }
    return &cache_.emplace(id, std::move(t)).first->second;
  }

 private:
  const db::DB& db_;
  std::map<int64_t, kfzRechnungsTexte> cache_;
};

// Upper case without blanks, hyphens and no-break spaces.
std::string kfzKennzeichenForm(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '-' || c == '\t') continue;
    // A no-break space is the two bytes C2 A0 in UTF-8. Both must go together, since C2 also
    // begins other characters that have to be kept.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return out;
}

bool enthaeltKennzeichen(const std::string& text, const std::string& kennzeichen) {
  const std::string k = kfzKennzeichenForm(kennzeichen);
  // An empty search text is found in every string, so without this test a vehicle with no plate
  // would claim every invoice.
  if (k.empty()) return false;
  return kfzKennzeichenForm(text).find(k) != std::string::npos;
}

// True when the whole booking belongs to the vehicle: by its own account, by a contract's
// reference or by the plate in the booking text. Without a filter every booking does, because no
// other active vehicle competes for it.
bool kfzPasst(const std::optional<kfzKostenFilter>& f, const kfzBuchung& b) {
  if (!f) return true;
  if (f->konto > 0 && f->konto == b.konto) return true;
  if (std::find(f->vertraege.begin(), f->vertraege.end(), b.ref) != f->vertraege.end()) return true;
  return !f->kennzeichenForm.empty() && b.textForm.find(f->kennzeichenForm) != std::string::npos;
}

// The part of a booking that belongs to the vehicle. A direct match takes all of it; otherwise the
// invoice behind the booking is split by the positions that name the plate, and failing that its
// header decides between all and nothing. Past the first test `f` is certainly set, as kfzPasst is
// true without a filter.
double kfzAnteil(const std::optional<kfzKostenFilter>& f, const kfzBuchung& b, kfzRechnungen& rechnungen) {
  if (kfzPasst(f, b)) return b.betrag;
  if (const kfzRechnungsTexte* t = rechnungen.laden(b.rechnungID)) {
    // An invoice can be posted to several accounts. If any position carries this booking's
    // account, just those positions are weighed; if none does, all of them are.
    bool eigene = std::any_of(t->positionen.begin(), t->positionen.end(),
                              [&](const kfzPosition& p) { return p.konto == b.konto; });
    double treffer = 0, alle = 0;
    for (const auto& p : t->positionen) {
      if (eigene && p.konto != b.konto) continue;
      alle += p.netto;
      if (enthaeltKennzeichen(p.text, f->kennzeichen)) treffer += p.netto;
    }
    // A booking of 300 whose positions weigh 100 with the plate and 200 without gives 300 * 100 /
    // 300 = 100. The cap matters with negative positions: 120 with the plate and -20 without would
    // be 120 / 100 and so more than the booking itself.
    if (treffer > 0 && alle > 0) return money::Round2(b.betrag * std::min(1.0, treffer / alle));
    // Reached when no share came out of the positions. A plate in the header then stands for the
    // whole invoice.
    if (enthaeltKennzeichen(t->kopf, f->kennzeichen)) return b.betrag;
  }
  return 0;
}

// An active vehicle of the business: its id and own expense account (0: none).
struct kfzAktiv {
  int64_t id = 0, konto = 0;
};

// The filter of the vehicle among the business's active vehicles, with the
// references of its contracts; none with fewer than two active vehicles.
std::optional<kfzKostenFilter> kfzFilterAus(const Vehicle& v, const std::vector<kfzAktiv>& aktive,
                                            std::vector<std::string> vertraege) {
  if (aktive.size() < 2) return std::nullopt;
  kfzKostenFilter f;
  f.kennzeichen = trim(v.LicensePlate.value_or(""));
  f.kennzeichenForm = kfzKennzeichenForm(f.kennzeichen);
  if (v.ExpenseAccountID.value_or(0) > 0) {
    // An account identifies a vehicle only while no other active vehicle uses it. If two share it,
    // `konto` stays 0 for both and contracts, plate or invoice texts have to decide.
    const bool andere = std::any_of(aktive.begin(), aktive.end(), [&](const kfzAktiv& a) {
      return a.id != v.ID && a.konto == *v.ExpenseAccountID;
    });
    if (!andere) f.konto = *v.ExpenseAccountID;
  }
  f.vertraege = std::move(vertraege);
  return f;
}

std::vector<kfzAktiv> kfzAktiveLaden(const db::DB& db, int64_t betriebID) {
  std::vector<kfzAktiv> out;
  for (const auto& row : db.query("SELECT `id`, COALESCE(`expense_account_id`, 0) FROM `betrieb_vehicles` WHERE "
                                  "`betrieb_id` = ? AND `is_active` = 1",
                                  {betriebID}))
    out.push_back({row.get<int64_t>(0), row.get<int64_t>(1)});
  return out;
}

// Reads what kfzFilterAus needs for one vehicle. The early return saves the contract query when
// the business has a single active vehicle and no filter is needed.
std::optional<kfzKostenFilter> kfzFilterFuer(const db::DB& db, const Vehicle& v) {
  const auto aktive = kfzAktiveLaden(db, v.BetriebID);
  if (aktive.size() < 2) return std::nullopt;
  std::vector<std::string> vertraege;
  for (const auto& row : db.query("SELECT `id` FROM `betrieb_contracts` WHERE `vehicle_id` = ?", {v.ID}))
    vertraege.push_back("VTR-" + std::to_string(row.get<int64_t>(0)));
  return kfzFilterAus(v, aktive, std::move(vertraege));
}

// The vehicle-cost bookings of the business from..to (both included).
// With a vehicle's filter only the rows that can belong to it are read:
// its own account, its contracts, an incoming invoice's rows and texts
// that may carry its plate. The test in SQL lets through at least every
// row `kfzAnteil` takes (its comparison is never stricter), so the sums
// stay those of the whole set, and a business with many vehicles no
// longer reads every vehicle's costs once per vehicle.
std::vector<kfzBuchung> kfzBuchungenLaden(const db::DB& db, int64_t betriebID, const std::string& von,
                                          const std::string& bis, const std::optional<kfzKostenFilter>& f = {}) {
  std::vector<kfzBuchung> out;
  // The vehicle-cost accounts as values: with a subquery MariaDB cannot tell
  // how few postings they have and walked all the business's postings.
  db::Params p;
  for (const auto& row :
       db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` IN ('kfz', 'kfz_steuer', 'kfz_leasing')"))
    p.push_back(row.get<int64_t>(0));
  // Without such an account there can be no cost row, and an empty IN list would not be valid SQL.
  if (p.empty()) return out;
  const std::string konten = db::platzhalter(p.size());
  // The values must be added in the order of the question marks in the finished statement:
  // accounts, business, first day, last day, then those of the filter.
  p.push_back(betriebID);
  p.push_back(von);
  p.push_back(bis);
  std::string auswahl;
  if (f) {
    // Rows from incoming invoices pass whatever their text says, because the plate may stand in
    // the invoice alone; kfzAnteil decides on them later.
    auswahl = " AND (b.`debit_account_id` = ? OR (b.`source_type` LIKE 'incoming_invoice%' AND b.`source_id` > 0)";
    p.push_back(f->konto);
    // Left out when there are no contracts, since the IN list would be empty.
    if (!f->vertraege.empty()) {
      auswahl += " OR b.`reference` IN (" + db::platzhalter(f->vertraege.size()) + ")";
      p.insert(p.end(), f->vertraege.begin(), f->vertraege.end());
    }
    const std::string& kennzeichen = f->kennzeichenForm;
    if (!kennzeichen.empty()) {
      auswahl += " OR INSTR(UPPER(REPLACE(REPLACE(REPLACE(REPLACE(COALESCE(b.`description`, ''), ?, ''), ?, ''), ?, "
                 "''), ?, '')), ?) > 0";
      // Blank, hyphen, tab and no-break space, one for each nested REPLACE; the plate follows as
      // the value searched for.
      for (const char* weg : {" ", "-", "\t", "\xC2\xA0"}) p.push_back(std::string(weg));
      p.push_back(kennzeichen);
    }
    auswahl += ")";
  }
  // The columns are read by position below, so the SELECT list and the indices have to change
  // together. The outcome is a preselection when a filter is given; the caller still has to run
  // kfzAnteil on each row.
  for (const auto& row :
       db.query(std::string("SELECT a.`report_key`, COALESCE(b.`net_amount`, b.`amount`), b.`debit_account_id`, "
                            "COALESCE(b.`reference`, ''), COALESCE(b.`description`, ''), b.`booking_date`, "
                            "COALESCE(b.`source_type`, ''), COALESCE(b.`source_id`, 0) FROM `bookings` b JOIN "
                            "`chart_of_accounts` a ON a.`id` = b.`debit_account_id` WHERE b.`debit_account_id` IN (") +
                    konten +
                    ") AND b.`betrieb_id` = ? AND a.`report_key` IN ('kfz', 'kfz_steuer', 'kfz_leasing') AND " +
                    kKfzLebend +
                    // The few vehicle-cost accounts lead through their
                    // (account, date) index; the date alone would walk the
                    // whole business's years.
                    " AND b.`booking_date` BETWEEN ? AND ?" + auswahl,
                p)) {
    kfzBuchung b;
    b.key = row.get<std::string>(0);
    b.betrag = row.get<double>(1);
    b.konto = row.get<int64_t>(2);
    b.ref = row.get<std::string>(3);
    b.text = row.get<std::string>(4);
    b.textForm = kfzKennzeichenForm(b.text);
    b.datum = finance::normalizeDate(row.at(5));
    // Tests for the prefix, as the LIKE above does, so longer source types that begin with
    // incoming_invoice keep their invoice id as well. For other sources the id belongs to
    // something else and is dropped.
    if (row.get<std::string>(6).rfind("incoming_invoice", 0) == 0) b.rechnungID = row.get<int64_t>(7);
    out.push_back(std::move(b));
  }
  return out;
}

// The linked asset as far as its depreciation is needed.
struct kfzAnlage {
  std::string anschaffung, methode, abgang;
  double kosten = 0, restwert = 0;
  int jahre = 0;
};

// The columns of an asset `kfzAnlageAus` reads, the id last.
constexpr const char* kKfzAnlageSpalten =
    "`acquisition_date`, `acquisition_cost`, `residual_value`, `useful_life_years`, `depreciation_method`, "
    "`disposed_date`, `id`";

// Reads by position and so depends on the order of kKfzAnlageSpalten. The id at index 6 is not
// read here; the bulk reading uses it as its key.
kfzAnlage kfzAnlageAus(const db::Row& r) {
  kfzAnlage a;
  a.anschaffung = finance::normalizeDate(r.at(0));
  a.kosten = r.get<double>(1);
  a.restwert = r.get<double>(2);
  a.jahre = static_cast<int>(r.get<int64_t>(3));
  a.methode = r.get<std::string>(4);
  a.abgang = r.at(5).isNull() ? "" : finance::normalizeDate(r.at(5));
  return a;
}

// Empty when the asset no longer exists; the callers then add no depreciation.
std::optional<kfzAnlage> kfzAnlageLaden(const db::DB& db, int64_t id) {
  auto r = db.queryOpt(std::string("SELECT ") + kKfzAnlageSpalten + " FROM `assets` WHERE `id` = ?", {id});
  if (!r) return std::nullopt;
  return kfzAnlageAus(*r);
}

// Reads up to `n` digits from position `von`: from "2024-03", (0, 4) gives 2024 and (5, 2) gives
// 3. A character that is no digit makes the result 0, which as a month or day is rejected by
// kfzDatum.
int kfzZiffern(const std::string& s, size_t von, size_t n) {
  int out = 0;
  for (size_t i = von; i < von + n && i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    out = out * 10 + (s[i] - '0');
  }
  return out;
}

// The asset's depreciation for one month given as YYYY-MM, rounded to cents; 0 when the month or
// the acquisition date is too short to hold year and month.
double AfaAnteilMonat(const std::string& monat, const kfzAnlage& a) {
  if (monat.size() < 7 || a.anschaffung.size() < 7) return 0;
  std::string methode = a.methode;
  int jahre = a.jahre;
  // This method is computed as linear here, over six years when the asset has no useful life of
  // its own. A life that is set is kept.
  if (methode == "e_sonder") {
    methode = "linear";
    if (jahre < 1) jahre = 6;
  }
  return money::Round2(afa::MonatsBetrag(a.anschaffung, a.kosten, a.restwert, jahre, methode, a.abgang,
                                         kfzZiffern(monat, 0, 4), kfzZiffern(monat, 5, 2)));
}

// For VAT the acquisition cost is spread over 60 months.
double akAnteilUSt(const std::string& monat, const kfzAnlage& a) {
  if (monat.size() < 7) return 0;
  if (a.anschaffung.size() < 7 || !(a.kosten > 0)) return 0;
  // Months are counted as year * 12 + month - 1, so that they can be subtracted across years.
  // Acquired in January 2024, the count starts at 24288 and its 60th month is 24347, December
  // 2028. A cost of 30000 gives 500 in each of these months.
  const int start = kfzZiffern(a.anschaffung, 0, 4) * 12 + kfzZiffern(a.anschaffung, 5, 2) - 1;
  const int jetzt = kfzZiffern(monat, 0, 4) * 12 + kfzZiffern(monat, 5, 2) - 1;
  if (jetzt >= start && jetzt <= start + 59) return money::Round2(a.kosten / 60);
  return 0;
}

// Reads the first ten characters as YYYY-MM-DD and ignores what follows, such as a time. Dates
// that do not exist, like 2023-02-29, give no value.
std::optional<chr::year_month_day> kfzDatum(const std::string& s) {
  if (s.size() < 10) return std::nullopt;
  const int y = kfzZiffern(s, 0, 4), m = kfzZiffern(s, 5, 2), d = kfzZiffern(s, 8, 2);
  if (s[4] != '-' || s[7] != '-') return std::nullopt;
  chr::year_month_day t{chr::year{y}, chr::month{unsigned(m)}, chr::day{unsigned(d)}};
  if (!t.ok()) return std::nullopt;
  return t;
}

// YYYY-MM with leading zeros, so that it equals the first seven characters of a booking date and
// can serve as the key for booked months and costs.
std::string kfzMonatText(chr::year_month ym) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u", int(ym.year()), unsigned(ym.month()));
  return b;
}

std::string kfzHeute() {
  chr::year_month_day d = uhr::heute();
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}

// Sums the month's bookings for the vehicle: (costs, VAT-burdened costs).
std::pair<double, double> kfzMonatsSumme(const std::vector<const kfzBuchung*>& buchungen,
                                         const std::optional<kfzKostenFilter>& f, kfzRechnungen& rechnungen) {
  double kosten = 0, ust = 0;
  // Without a filter the amount counts as it is and no invoice is read.
  for (const kfzBuchung* b : buchungen) {
    const double betrag = f ? kfzAnteil(f, *b, rechnungen) : b->betrag;
    if (betrag == 0) continue;
    kosten += betrag;
    // Bookings under this key count as costs but not toward the VAT base: 400 under kfz and 100
    // under kfz_steuer give (500, 400).
    if (b->key != "kfz_steuer") ust += betrag;
  }
  return {money::Round2(kosten), money::Round2(ust)};
}

}  // namespace

// Returns at most one hint, and the order of the tests decides which: a private share of 95 gets
// the first even under the one-percent method. Exactly 90 still falls to the later tests, and a
// share above 0 but below 50 gives none. With no share on record, the one-percent method gets a
// reminder of its precondition.
std::vector<std::string> Vehicle::NutzungsHinweise() const {
  const Vehicle& v = *this;
  const double anteil = v.LogbookPrivateSharePct.value_or(0);
  if (anteil != 0) {
    const std::string a = kfzAnteilText(anteil);
    if (anteil > 90)
      return {"Privatanteil " + a +
              " %: Bei weniger als 10 % betrieblicher Nutzung ist das Fahrzeug notwendiges Privatvermögen und gehört "
              "nicht in die Buchführung (R 4.2 Abs. 1 EStR)."};
    if (anteil >= 50 && v.PrivateUseMethod == "one_percent")
      return {"Privatanteil " + a +
              " %: Die 1-%-Regelung ist nur bei mehr als 50 % betrieblicher Nutzung zulässig (§ 6 Abs. 1 Nr. 4 Satz 2 "
              "EStG) – bitte Fahrtenbuch bzw. anteilige tatsächliche Kosten ansetzen."};
    if (anteil >= 50)
      return {"Privatanteil " + a +
              " %: Das Fahrzeug kann nur gewillkürtes Betriebsvermögen sein (betriebliche Nutzung 10–50 %); die "
              "Zuordnung muss zeitnah dokumentiert sein."};
    return {};
  }
  if (v.PrivateUseMethod == "one_percent")
    return {"Voraussetzung der 1-%-Regelung: mehr als 50 % betriebliche Nutzung – Nachweis z. B. durch "
            "Aufzeichnungen über drei repräsentative Monate."};
  return {};
}

// The reduction of the list price for electric and hybrid vehicles, by date of first use. Dates
// are compared as text, which works because YYYY-MM-DD sorts like the calendar. Outside the
// period, or for other drives, the default result is returned.
ListenpreisReduktion ListenpreisFaktor(const std::string& driveType, const std::string& firstUse, double listPrice) {
  if (firstUse.size() < 10 || firstUse < "2019-01-01" || firstUse > "2030-12-31") return {};
  if (driveType == "hybrid") return {0.5, "Hybridelektrofahrzeug: halber Listenpreis"};
  if (driveType != "electric") return {};
  if (firstUse < "2020-01-01") return {0.5, "Elektrofahrzeug: halber Listenpreis"};
  // The price limit follows the first use, not the month being valued. At a list price of 65000,
  // first use in March 2024 is within 70000 and gives a quarter; first use in 2023 exceeds 60000
  // and gives half.
  const double grenze = firstUse >= "2025-07-01" ? 100000 : firstUse >= "2024-01-01" ? 70000 : 60000;
  if (listPrice <= grenze) return {0.25, "Elektrofahrzeug: ein Viertel des Listenpreises"};
  return {0.5, "Elektrofahrzeug über " + fmtde::Money(grenze) + ": halber Listenpreis"};
}

// The commuting allowance for one day. The constant 6 is the first 20 km at 0.30. For 30 km this
// gives 9.50 in 2021, 9.80 in 2024 and 11.40 from 2026 on, when the higher rate applies from the
// first kilometre.
double EntfernungspauschaleJeKm(int year, double km) {
  if (year >= 2026) return money::Round2(km * 0.38);
  if (km <= 20) return money::Round2(km * 0.30);
  if (year < 2022) return money::Round2((km - 20) * 0.35 + 6);
  return money::Round2((km - 20) * 0.38 + 6);
}

// Values one month from figures already read. `kosten` and `kostenUSt` matter for the logbook
// method alone, `year` for the commuting allowance alone. No value means that there is nothing to
// book: private use is off, the list price, share or costs are missing, or the net amount is below
// a cent.
std::optional<PrivateUseCalc> VehiclePrivateUseMonthKosten(const Vehicle& v, int year, double kosten,
                                                           double kostenUSt, double rate) {
  if (v.PrivateUseMethod == "none") return std::nullopt;
  PrivateUseCalc c;
  double ustBasis = 0;
  if (v.PrivateUseMethod == "one_percent") {
    const double liste = v.GrossListPrice.value_or(0);
    if (!(liste > 0)) return std::nullopt;
    // The list price is cut down to full hundreds, 45678 to 45600, while the price limit in
    // ListenpreisFaktor is checked against the uncut price.
    const double gerundet = std::floor(liste / 100) * 100;
    const ListenpreisReduktion f = ListenpreisFaktor(v.DriveType, v.FirstUseDate.value_or(""), liste);
    const double basis = f.Faktor * gerundet;
    // An electric car at 45678 with a quarter of the price has a basis of 11400 and so a net
    // amount of 114.00.
    c.Net = money::Round2(basis * 0.01);
    c.Basis = "1 % von " + fmtde::Num(basis, 2) + " €";
    if (!f.Label.empty()) c.Basis += " (" + f.Label + ")";
    // For VAT the reduction for electric drives does not apply; instead a fifth is taken off. The
    // same car has 0.01 * 45600 * 0.8 = 364.80 as its VAT base.
    ustBasis = money::Round2(0.01 * gerundet * 0.8);
    // The commute figures are reported beside the private use and do not enter Net, VAT or Gross.
    if (v.CommuteKm > 0) {
      c.WegePauschal = money::Round2(0.0003 * basis * v.CommuteKm);
      double abzug = 0;
      if (year > 0 && v.CommuteDays > 0)
        abzug = money::Round2(EntfernungspauschaleJeKm(year, v.CommuteKm) * double(v.CommuteDays) / 12);
      // The deductible part cannot exceed the flat charge. With basis 11400, 20 km and 180 days in
      // 2024 the charge is 68.40 and the allowance 6.00 * 180 / 12 = 90.00, so 68.40 is deductible
      // and 0 is left over.
      c.WegeAbziehbar = std::min(abzug, c.WegePauschal);
      c.WegeNichtAbzug = money::Round2(c.WegePauschal - c.WegeAbziehbar);
      c.WegeBasis = "0,03 % × " + fmtde::Num(v.CommuteKm, 1) + " km = " + fmtde::Num(c.WegePauschal, 2) +
                    " €, Entfernungspauschale " + fmtde::Num(c.WegeAbziehbar, 2) + " € (" +
                    std::to_string(v.CommuteDays) + " Tage/Jahr)";
    }
  } else {
    // Every method other than none and one_percent is valued by the recorded private share. At 30
    // %, costs of 500 with 400 of them burdened with VAT give a net amount of 150 and a VAT base
    // of 120.
    const double anteil = v.LogbookPrivateSharePct.value_or(0);
    if (!(anteil > 0) || !(kosten > 0)) return std::nullopt;
    c.Net = money::Round2(anteil * kosten / 100);
    ustBasis = money::Round2(kostenUSt * anteil / 100);
    c.Basis = fmtde::Num(anteil, 2) + " % von " + fmtde::Num(kosten, 2) + " € Kfz-Kosten (Fahrtenbuch)";
  }
  // Amounts are rounded to cents, so this keeps 0.01 and drops zero and negative results without
  // comparing doubles for equality.
  if (c.Net <= 0.004) return std::nullopt;
  // Without the VAT flag, a rate or a base, the VAT fields keep their defaults and Gross adds
  // nothing to Net.
  if (v.PrivateUseVat && rate > 0 && ustBasis > 0.004) {
    c.Rate = rate;
    c.VatBase = ustBasis;
    c.Vat = money::Round2(rate * c.VatBase / 100);
    // The VAT base is mentioned when it differs from the net amount, so that the text explains a
    // VAT sum that does not follow from the net.
    if (std::abs(c.VatBase - c.Net) > 0.004) c.Basis += "; USt-Bemessungsgrundlage " + fmtde::Num(c.VatBase, 2) + " €";
  }
  c.Gross = money::Round2(c.Net + c.Vat);
  c.Method = v.PrivateUseMethod;
  return c;
}

// The month's costs and VAT-burdened costs of one vehicle, as VehiclePrivateUseMonthKosten takes
// them. The month must be a real one in the form YYYY-MM.
std::pair<double, double> VehicleKostenMonat(const db::DB& db, const Vehicle& v, const std::string& month) {
  if (month.size() != 7 || month[4] != '-' || !kfzDatum(month + "-01")) throw Invalid("Ungültiger Monat.");
  std::optional<kfzKostenFilter> f;
  std::vector<kfzBuchung> buchungen;
  try {
    f = kfzFilterFuer(db, v);
    buchungen = kfzBuchungenLaden(db, v.BetriebID, month + "-01", monthEndDate(month + "-01"), f);
  } catch (const std::exception& e) {
    // The original exception is passed along as the cause. Failures must reach the caller here,
    // because a sum of 0 would look like a month without costs.
    throw Error(std::string("Kfz-Kosten konnten nicht gelesen werden: ") + e.what(), std::current_exception());
  }
  // The pointers refer to elements of `buchungen`, which must not grow or be moved from while they
  // are in use.
  std::vector<const kfzBuchung*> zeiger;
  for (const auto& b : buchungen) zeiger.push_back(&b);
  kfzRechnungen rechnungen(db);
  auto [kosten, ust] = kfzMonatsSumme(zeiger, f, rechnungen);
  if (v.AssetID.value_or(0) > 0)
    if (auto a = kfzAnlageLaden(db, *v.AssetID)) {
      // The two sums take different shares of the asset: depreciation by its own method for the
      // costs, a sixtieth of the acquisition cost for VAT.
      kosten = money::Round2(kosten + AfaAnteilMonat(month, *a));
      ust = money::Round2(ust + akAnteilUSt(month, *a));
    }
  return {kosten, ust};
}

namespace {

// What the open months of several vehicles share, each read in one pass:
// the booked months per vehicle, the first day of the books, the cost
// filters and linked assets of the logbook vehicles and each business's
// vehicle-cost bookings from its earliest first use on.
struct kfzVorrat {
  // Vehicle id to the booked months as YYYY-MM.
  std::map<int64_t, std::set<std::string>> gebucht;
  // Empty when there is no fiscal year; the open months then begin with first use.
  std::optional<std::string> buecherAb;
  // Keyed by vehicle id. An entry without a filter means that the business has fewer than two
  // active vehicles and all costs count.
  std::map<int64_t, std::optional<kfzKostenFilter>> filter;
  // Keyed by the asset's id, not the vehicle's.
  std::map<int64_t, kfzAnlage> anlagen;
  // Keyed by business and read without a filter, because several vehicles share the rows;
  // kfzMonatsSumme applies each vehicle's filter afterwards.
  std::map<int64_t, std::vector<kfzBuchung>> buchungen;
  // The costs could not be read: no logbook month can be valued.
  bool kostenFehlen = false;
};

// The months of the vehicle's live withdrawal bookings, by reference.
constexpr const char* kKfzGebuchtSql = "SELECT b.`reference`, b.`booking_date` FROM `bookings` b WHERE ";

// `bedingung` becomes part of the SQL text and refers to the bookings as `b`; its values belong in
// `p`. Booked months are added to `out` per vehicle.
void kfzGebuchtLesen(const db::DB& db, const std::string& bedingung, const db::Params& p,
                     std::map<int64_t, std::set<std::string>>& out) {
  try {
    for (const auto& row : db.query(kKfzGebuchtSql + bedingung + " AND " + kKfzLebend, p)) {
      const std::string ref = row.get<std::string>(0), d = finance::normalizeDate(row.at(1));
      // Cuts the four characters of "KFZ-" off, so the callers' condition may let through just
      // references of that form. "KFZ-17" dated 2024-03-31 marks 2024-03 as booked for vehicle 17;
      // a second booking in that month changes nothing in the set.
      if (ref.size() > 4 && d.size() >= 7) out[std::stoll(ref.substr(4))].insert(d.substr(0, 7));
    }
  } catch (const std::exception& e) {
    // Shown as open; booking such a month checks again and refuses.
    log::line(log::kWarnung, std::string("Gebuchte Monate der Privatnutzung: ") + e.what());
    // Drops what was read before the failure too, so that a half-read set is not used.
    out.clear();
  }
}

std::optional<std::string> kfzBuecherAb(const db::DB& db) {
  auto r = db.queryOpt("SELECT MIN(`start_date`) FROM `fiscal_years`");
  // MIN over an empty table still returns a row, with null in it.
  if (!r || r->at(0).isNull()) return std::nullopt;
  return finance::normalizeDate(r->at(0));
}

// The open months of one vehicle. `vorrat`, when given, holds what the
// vehicle needs (see kfzVorrat); else it is read here for this vehicle
// alone.
std::vector<OpenPrivateUseMonth> kfzOffeneMonate(const db::DB& db, const Vehicle& v, const std::string& today,
                                                 const MonatsSatz& rate, const kfzVorrat* vorrat) {
  std::vector<OpenPrivateUseMonth> out;
  if (v.PrivateUseMethod == "none" || !v.FirstUseDate) return out;
  const std::string faellig = today.empty() ? kfzHeute() : today;
  std::map<int64_t, std::set<std::string>> eigene;
  if (!vorrat) kfzGebuchtLesen(db, "b.`reference` = ?", {"KFZ-" + std::to_string(v.ID)}, eigene);
  const auto& alleGebucht = vorrat ? vorrat->gebucht : eigene;
  // Gives the reference below something to bind to when the vehicle has no booked month; it is
  // static so that it is built once.
  static const std::set<std::string> keine;
  const auto gb = alleGebucht.find(v.ID);
  const std::set<std::string>& gebucht = gb == alleGebucht.end() ? keine : gb->second;
  const auto erst = kfzDatum(v.FirstUseDate->substr(0, std::min<size_t>(10, v.FirstUseDate->size())));
  const auto bis = kfzDatum(faellig.substr(0, std::min<size_t>(10, faellig.size())));
  if (!erst || !bis) return out;
  // The month of first use counts as a whole, whichever day the use began. The start of the first
  // fiscal year can move it later, but not earlier.
  chr::year_month start{erst->year(), erst->month()};
  const auto buecherAb = vorrat ? vorrat->buecherAb : kfzBuecherAb(db);
  if (buecherAb)
    if (auto b = kfzDatum(*buecherAb)) start = std::max(start, chr::year_month{b->year(), b->month()});
  // A month falls due on its last day.
  chr::year_month ende{bis->year(), bis->month()};
  // With 2024-03-30 as today the last month is February; with 2024-03-31 it is March.
  if (chr::year_month_day{chr::year_month_day_last{bis->year(), chr::month_day_last{bis->month()}}} != *bis)
    ende -= chr::months{1};
  // The month in which use ends is still listed; an end later than the last due month changes
  // nothing.
  if (v.UseEndDate && v.UseEndDate->size() >= 10)
    if (auto e = kfzDatum(v.UseEndDate->substr(0, 10))) ende = std::min(ende, chr::year_month{e->year(), e->month()});
  if (start > ende) return out;

  // The logbook method needs each month's costs: the bookings of the whole
  // range are read once and summed per month.
  std::map<std::string, std::vector<const kfzBuchung*>> jeMonat;
  std::vector<kfzBuchung> buchungen;
  std::optional<kfzKostenFilter> filter;
  std::optional<kfzAnlage> anlage;
  const bool fahrtenbuch = v.PrivateUseMethod == "logbook";
  kfzRechnungen rechnungen(db);
  const std::vector<kfzBuchung>* quelle = &buchungen;
  if (fahrtenbuch && vorrat) {
    // Read (and its failure logged) by the caller.
    if (vorrat->kostenFehlen) return out;
    // The stock is const, so it is searched with find; the index operator would have to insert
    // missing keys.
    if (auto f = vorrat->filter.find(v.ID); f != vorrat->filter.end()) filter = f->second;
    if (auto a = vorrat->anlagen.find(v.AssetID.value_or(0)); a != vorrat->anlagen.end()) anlage = a->second;
    if (auto b = vorrat->buchungen.find(v.BetriebID); b != vorrat->buchungen.end()) quelle = &b->second;
  } else if (fahrtenbuch) {
    try {
      filter = kfzFilterFuer(db, v);
      buchungen = kfzBuchungenLaden(db, v.BetriebID, kfzMonatText(start) + "-01",
                                    monthEndDate(kfzMonatText(ende) + "-01"), filter);
      if (v.AssetID.value_or(0) > 0) anlage = kfzAnlageLaden(db, *v.AssetID);
    } catch (const std::exception& e) {
      // The list only shows; without the costs no month can be valued.
      log::line(log::kWarnung, std::string("Offene Monate der Privatnutzung: ") + e.what());
      return out;
    }
  }
  // The one-percent method needs no costs, so this grouping and the reads above are limited to
  // logbook vehicles.
  if (fahrtenbuch)
    for (const auto& b : *quelle)
      if (b.datum.size() >= 7) jeMonat[b.datum.substr(0, 7)].push_back(&b);
  // Stops the walk after 600 months, 50 years, however early the first use is dated.
  int schritte = 0;
  for (chr::year_month m = start; m <= ende && schritte < 600; m += chr::months{1}, ++schritte) {
    const std::string monat = kfzMonatText(m);
    if (gebucht.count(monat)) continue;
    double kosten = 0, ust = 0;
    if (fahrtenbuch) {
      try {
        // A month without bookings gets an empty list and the sum 0; it can still have a value
        // through the asset's depreciation below.
        std::tie(kosten, ust) = kfzMonatsSumme(jeMonat[monat], filter, rechnungen);
      } catch (const std::exception& e) {
        log::line(log::kWarnung, std::string("Offene Monate der Privatnutzung: ") + e.what());
        // Invoices are read lazily while summing, so a failure can show up here even after the
        // bookings were read. The list then ends with the months valued so far.
        return out;
      }
      if (anlage) {
        kosten = money::Round2(kosten + AfaAnteilMonat(monat, *anlage));
        ust = money::Round2(ust + akAnteilUSt(monat, *anlage));
      }
    }
    // An empty `rate` function means a rate of 0 and so no VAT.
    auto wert = VehiclePrivateUseMonthKosten(v, int(m.year()), kosten, ust, rate ? rate(monat) : 0);
    // A month without a value, such as a logbook month without costs, is not reported as open.
    if (!wert) continue;
    // The month is given twice, as the key "2024-03" and for display as "03/2024".
    out.push_back({monat, monat.substr(5, 2) + "/" + monat.substr(0, 4), wert->Net, wert->Vat, wert->Gross});
  }
  return out;
}

}  // namespace

std::vector<OpenPrivateUseMonth> VehicleOpenPrivateUseMonths(const db::DB& db, const Vehicle& v,
                                                             const std::string& today, const MonatsSatz& rate) {
  // The null pointer makes the walk read bookings, fiscal years and costs for this vehicle itself.
  return kfzOffeneMonate(db, v, today, rate, nullptr);
}

// The same lists for many vehicles, with the shared data read once instead of once per vehicle.
// The result has one entry per vehicle in the order given, empty where nothing is open.
std::vector<std::vector<OpenPrivateUseMonth>> VehiclesOpenPrivateUseMonths(const db::DB& db,
                                                                           const std::vector<Vehicle>& vehicles,
                                                                           const std::string& today,
                                                                           const std::vector<MonatsSatz>& rates) {
  // Vehicles and rates are paired by index, so their counts must agree.
  if (rates.size() != vehicles.size()) throw Error("Offene Monate: je Fahrzeug ein Steuersatz erwartet.");
  // Fixed once here, so that all vehicles are measured against the same day even if midnight
  // passes during the run.
  const std::string faellig = today.empty() ? kfzHeute() : today;
  kfzVorrat vorrat;
  // Joins ids into the text of an IN list, which is possible without placeholders because they are
  // integers. The list must not be empty.
  auto liste = [](const std::vector<int64_t>& ids) {
    std::string t;
    for (int64_t id : ids) t += (t.empty() ? "" : ",") + std::to_string(id);
    return t;
  };
  std::vector<int64_t> alle, fahrtenbuch, anlagen;
  std::map<int64_t, std::string> ab;  // business → earliest first use of its logbook vehicles
  for (const auto& v : vehicles) {
    alle.push_back(v.ID);
    // Just logbook vehicles with a usable first-use date go into the cost reads; the others need
    // no costs or end up with an empty list.
    if (v.PrivateUseMethod != "logbook" || !v.FirstUseDate) continue;
    const std::string erst = v.FirstUseDate->substr(0, std::min<size_t>(10, v.FirstUseDate->size()));
    if (!kfzDatum(erst)) continue;
    fahrtenbuch.push_back(v.ID);
    if (v.AssetID.value_or(0) > 0) anlagen.push_back(*v.AssetID);
    // Keeps the earliest date per business; the normal text comparison is enough for dates in this
    // form.
    auto [it, neu] = ab.emplace(v.BetriebID, erst);
    if (!neu) it->second = std::min(it->second, erst);
  }
  if (alle.empty()) return {};
  db::Params refs;
  for (int64_t id : alle) refs.push_back("KFZ-" + std::to_string(id));
  kfzGebuchtLesen(db, "b.`reference` IN (" + db::platzhalter(refs.size()) + ")", refs, vorrat.gebucht);
  vorrat.buecherAb = kfzBuecherAb(db);
  // An entry in `ab` implies one in `fahrtenbuch`, so neither IN list below can be empty.
  if (!ab.empty()) {
    try {
      std::map<int64_t, std::vector<kfzAktiv>> aktive;
      std::vector<int64_t> betriebe;
      for (const auto& [b, _] : ab) betriebe.push_back(b);
      for (const auto& row : db.query("SELECT `betrieb_id`, `id`, COALESCE(`expense_account_id`, 0) FROM "
                                      "`betrieb_vehicles` WHERE `is_active` = 1 AND `betrieb_id` IN (" +
                                      liste(betriebe) + ")"))
        aktive[row.get<int64_t>(0)].push_back({row.get<int64_t>(1), row.get<int64_t>(2)});
      std::map<int64_t, std::vector<std::string>> vertraege;
      for (const auto& row : db.query("SELECT `vehicle_id`, `id` FROM `betrieb_contracts` WHERE `vehicle_id` IN (" +
                                      liste(fahrtenbuch) + ") ORDER BY `id`"))
        vertraege[row.get<int64_t>(0)].push_back("VTR-" + std::to_string(row.get<int64_t>(1)));
      // The index operator yields empty lists for a business without active vehicles or a vehicle
      // without contracts, which kfzFilterAus accepts.
      for (const auto& v : vehicles)
        if (std::find(fahrtenbuch.begin(), fahrtenbuch.end(), v.ID) != fahrtenbuch.end())
          vorrat.filter[v.ID] = kfzFilterAus(v, aktive[v.BetriebID], vertraege[v.ID]);
      if (!anlagen.empty())
        for (const auto& row : db.query(std::string("SELECT ") + kKfzAnlageSpalten + " FROM `assets` WHERE `id` IN (" +
                                        liste(anlagen) + ")"))
          vorrat.anlagen.emplace(row.get<int64_t>(6), kfzAnlageAus(row));
      const std::string bis = monthEndDate(faellig.substr(0, std::min<size_t>(10, faellig.size())));
      // One pass per business over its own range, with no vehicle's filter in the query.
      for (const auto& [betrieb, von] : ab) vorrat.buchungen[betrieb] = kfzBuchungenLaden(db, betrieb, von, bis);
    } catch (const std::exception& e) {
      // As for one vehicle: the list only shows, and without the costs no
      // logbook month can be valued.
      log::line(log::kWarnung, std::string("Offene Monate der Privatnutzung: ") + e.what());
      // Vehicles on the one-percent method are still valued, as the walk looks at this flag for
      // the logbook method alone.
      vorrat.kostenFehlen = true;
    }
  }
  std::vector<std::vector<OpenPrivateUseMonth>> out;
  out.reserve(vehicles.size());
  for (size_t i = 0; i < vehicles.size(); ++i) out.push_back(kfzOffeneMonate(db, vehicles[i], faellig, rates[i], &vorrat));
  return out;
}

// The year's vehicle costs that no active vehicle claims, in full or in part. With fewer than two
// active vehicles this is 0, since all costs then fall to the only one.
double KfzKostenUnzugeordnet(const db::DB& db, int64_t betriebID, int year) {
  std::vector<Vehicle> aktive;
  for (auto& v : VehicleRepository(db).List(betriebID))
    if (v.IsActive) aktive.push_back(std::move(v));
  if (aktive.size() < 2) return 0;
  std::vector<std::optional<kfzKostenFilter>> filter;
  for (const auto& v : aktive) filter.push_back(kfzFilterFuer(db, v));
  char von[16], bis[16];
  std::snprintf(von, sizeof von, "%04d-01-01", year);
  std::snprintf(bis, sizeof bis, "%04d-12-31", year);
  // Shared by all vehicles and bookings, so that an invoice is read once even though every filter
  // asks for it.
  kfzRechnungen rechnungen(db);
  double offen = 0;
  // Loaded without a filter on purpose: rows that match no vehicle are the ones being looked for.
  for (const auto& b : kfzBuchungenLaden(db, betriebID, von, bis)) {
    double zugeordnet = 0;
    for (const auto& f : filter) zugeordnet += kfzAnteil(f, b, rechnungen);
    // Of a booking of 300 with shares of 100 and 50, 150 stay open. If two vehicles both claim all
    // of it, the difference is negative and is skipped, so that it does not offset what is open
    // elsewhere. The margin ignores differences below a cent.
    if (b.betrag - zugeordnet > 0.004) offen += b.betrag - zugeordnet;
  }
  return money::Round2(offen);
}

// The last day of the date's month, with leap years respected: "2024-02-10" gives "2024-02-29". A
// text that is no valid date of exactly ten characters comes back unchanged, so callers that need
// a real date have to check it first.
std::string monthEndDate(const std::string& date) {
  auto d = kfzDatum(date);
  if (!d || date.size() != 10) return date;
  chr::year_month_day letzter{chr::year_month_day_last{d->year(), chr::month_day_last{d->month()}}};
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(letzter.year()), unsigned(letzter.month()), unsigned(letzter.day()));
  return b;
}

}  // namespace kh::betriebe
