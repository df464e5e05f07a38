// The small helpers of the rentals: money, quantity and date texts, unit
// names, the period arithmetic and the texts of contracts and lines.
#include "miete/miete.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "schema/regel.h"

namespace kh::miete {

using namespace std::chrono;

// Shifts the wanted decimals before the point, rounds and shifts back: 12.346 with two places
// becomes 1234.6, 1235 and finally 12.35.
double runden(double x, int stellen) {
  const double f = std::pow(10.0, stellen);
  return std::round(x * f) / f;  // std::round rounds halves away from zero
}

// Works on whole cents, so the digits before and after the comma come from one rounded number:
// -1234567.8 gives "-1.234.567,80 €".
std::string geld(double betrag) {
  const long long cent = std::llround(betrag * 100);
  // The sign is taken after rounding, so -0.004 prints as "0,00 €" without a minus.
  const bool negativ = cent < 0;
  const unsigned long long c = negativ ? -cent : cent;
  std::string ganz = std::to_string(c / 100);
  std::string gruppiert;
  for (size_t i = 0; i < ganz.size(); ++i) {
    // A point goes before a digit when the number of digits left is a multiple of three: in
    // 1234567 that is before the 2 and before the 5.
    if (i > 0 && (ganz.size() - i) % 3 == 0) gruppiert += '.';
    gruppiert += ganz[i];
  }
  char rest[4];
  std::snprintf(rest, sizeof rest, "%02llu", c % 100);
  return (negativ ? "-" : "") + gruppiert + "," + rest + " €";
}

namespace {

// Strict reader for YYYY-MM-DD or, with deutsch, DD.MM.YYYY. Exactly ten characters are required,
// which also makes the fixed index accesses below valid; callers trim or cut beforehand.
std::optional<year_month_day> lesen(const std::string& s, bool deutsch) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 10) return std::nullopt;
  auto ziffern = [&](size_t von, size_t n, int& out) {
    out = 0;
    for (size_t i = von; i < von + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  if (deutsch) {
    if (s[2] != '.' || s[5] != '.' || !ziffern(0, 2, d) || !ziffern(3, 2, m) || !ziffern(6, 4, y)) return std::nullopt;
  } else {
    if (s[4] != '-' || s[7] != '-' || !ziffern(0, 4, y) || !ziffern(5, 2, m) || !ziffern(8, 2, d)) return std::nullopt;
  }
  year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
  // Digits in the right places are not enough: 2026-02-30 is turned down here.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string iso(year_month_day d) { return uhr::isoDatum(d); }

}  // namespace

// Normalises form input to ISO: "20.03.2026" becomes "2026-03-20". Empty input stays empty for the
// caller to judge, anything else unreadable throws. Stored dates can be compared as plain text
// because of this form.
std::string datum(const std::string& eingabe) {
  const std::string s = trim(eingabe);
  if (s.empty()) return "";
  if (auto d = lesen(s, false)) return iso(*d);
  if (auto d = lesen(s, true)) return iso(*d);
  throw Invalid("ungültiges Datum " + quote(s) + " (TT.MM.JJJJ)");
}

// Cuts to ten characters first, so a timestamp works too. Text that is no date comes back
// unchanged instead of failing, since this only serves display.
std::string DatumDE(const std::string& gespeichert) {
  const std::string s = ersteZeichen(trim(gespeichert), 10);
  auto d = lesen(s, false);
  if (!d) return gespeichert;
  char out[16];
  std::snprintf(out, sizeof out, "%02u.%02u.%04d", unsigned(d->day()), unsigned(d->month()), int(d->year()));
  return out;
}

std::string heute() { return uhr::heuteISO(); }
std::string jetzt() { return uhr::jetztText(); }

std::string mengeText(double menge) {
  const double ganz = std::round(menge);
  char out[64];
  // Within 0.005 of a whole number the decimals are dropped: 3.998 prints as "4", while 2.5 prints
  // as "2,50".
  if (std::fabs(menge - ganz) < 0.005) {
    // A tiny negative value rounds to negative zero, which would print as "-0".
    std::snprintf(out, sizeof out, "%.0f", ganz == 0 ? 0.0 : ganz);
    return out;
  }
  std::snprintf(out, sizeof out, "%.2f", menge);
  return replaceAll(out, ".", ",");
}

namespace {
struct EinheitTexte {
  const char *eins, *mehr, *je;
};
// An unknown unit falls back to the texts of the day, in line with the arithmetic below, which
// also counts unknown units in days.
const EinheitTexte& texte(const std::string& e) {
  static const std::map<std::string, EinheitTexte> t = {
      {"day", {"Tag", "Tage", "je Tag"}},
      {"week", {"Woche", "Wochen", "je Woche"}},
      {"month", {"Monat", "Monate", "je Monat"}},
      {"quarter", {"Quartal", "Quartale", "je Quartal"}},
      {"flat", {"pauschal", "pauschal", "pauschal je Vermietung"}},
  };
  auto it = t.find(e);
  return it == t.end() ? t.at("day") : it->second;
}
}  // namespace

// The one list of unit keys: it decides what gueltigeEinheit accepts and feeds the column choices
// registered below. A new unit also needs its texts above and its branch in addEinheiten and
// Begonnen.
const std::vector<std::string>& Einheiten() {
  static const std::vector<std::string> e = {"day", "week", "month", "quarter", "flat"};
  return e;
}

bool gueltigeEinheit(const std::string& e) { return std::find(Einheiten().begin(), Einheiten().end(), e) != Einheiten().end(); }

namespace {

// The keys of this package's lists are the choices of the columns that keep
// them: a form, an importer and the settings transfer take the same ones.
std::vector<std::string> werte(const std::vector<Auswahl>& l) {
  std::vector<std::string> out;
  for (const auto& a : l) out.push_back(a.Wert);
  return out;
}
// Returns a copy so that its signature matches the other list functions whose addresses are
// registered below.
std::vector<std::string> einheiten() { return Einheiten(); }
std::vector<std::string> abrechnungsarten() { return werte(Abrechnungsarten()); }
std::vector<std::string> kautionStati() { return werte(KautionStati()); }
std::vector<std::string> takte() { return werte(Takte()); }
std::vector<std::string> kautionArten() { return werte(KautionArten()); }
// Hands over the address of a function, not a finished list; the lists are local statics built on
// first call, so they do not depend on the order in which globals are initialised.
const schema::AuswahlAusCode kTarifEinheit{"rental_tariffs", "period_unit", &einheiten};
const schema::AuswahlAusCode kPositionEinheit{"rental_lines", "period_unit", &einheiten};
const schema::AuswahlAusCode kAbrechnung{"rental_contracts", "billing_mode", &abrechnungsarten};
const schema::AuswahlAusCode kKautionStatus{"rental_contracts", "deposit_status", &kautionStati};
const schema::AuswahlAusCode kTakt{"rental_settings", "auto_interval", &takte};
const schema::AuswahlAusCode kKautionArt{"rental_deposit_bookings", "kind", &kautionArten};

}  // namespace

// Singular only for 1 within a small tolerance; 0 and 1.5 take the plural.
std::string EinheitName(const std::string& einheit, double anzahl) {
  return std::fabs(anzahl - 1) < 0.0001 ? texte(einheit).eins : texte(einheit).mehr;
}

std::string EinheitJe(const std::string& einheit) { return texte(einheit).je; }

std::string kundeName(const std::string& firma, const std::string& vorname, const std::string& nachname) {
  std::string f = trim(firma);
  if (!f.empty()) return f;
  return trim(vorname + " " + nachname);
}

// --- period units ------------------------------------------------------------

std::optional<int64_t> tag(const std::string& text) {
  // Only the first ten characters count, so a timestamp is accepted; German notation is not.
  auto d = lesen(ersteZeichen(trim(text), 10), false);
  if (!d) return std::nullopt;
  // Days since 1970-01-01, the plain number all period arithmetic below runs on; tagText turns it
  // back into a date.
  return sys_days(*d).time_since_epoch().count();
}

std::string tagText(int64_t tage) { return iso(year_month_day(sys_days(days(tage)))); }

// Moves a day number by n units. Weeks are 7 days, months and quarters follow the calendar, and
// everything else, "flat" included, counts as days.
int64_t addEinheiten(int64_t start, const std::string& einheit, int64_t n) {
  if (einheit == "week") return start + 7 * n;
  if (einheit == "month" || einheit == "quarter") {
    if (einheit == "quarter") n *= 3;
    year_month_day s{sys_days(days(start))};
    // Months counted from year 0 with January as 0. November 2026 plus one quarter: 2026 * 12 + 10
    // + 3 = 24325, which is year 2027 and month index 1, so February.
    int64_t idx = int64_t(int(s.year())) * 12 + (unsigned(s.month()) - 1) + n;
    // Integer division truncates towards zero, so negative indexes need rounding down by hand to
    // keep the month within 0 to 11.
    int64_t y = idx >= 0 ? idx / 12 : -((-idx + 11) / 12);
    int64_t m = idx - y * 12;
    year_month_day_last letzter{year(int(y)), month_day_last(month(unsigned(m + 1)))};
    // Capped to the length of the target month: 31 January plus one month is 28 or 29 February.
    // Callers should count from the original start each time, because the cap loses the 31 for
    // further steps.
    unsigned d = std::min(unsigned(s.day()), unsigned(letzter.day()));
    return sys_days(year_month_day{year(int(y)), month(unsigned(m + 1)), day(d)}).time_since_epoch().count();
  }
  return start + n;
}

// Last day of unit n, counted from 0: a monthly rental from 15 March ends its unit 0 on 14 April.
int64_t einheitEnde(int64_t start, const std::string& einheit, int64_t n) {
  return addEinheiten(start, einheit, n + 1) - 1;
}

// Number of units begun between two days, both included: 15 to 18 March is 4 days, and 8 days are
// 2 weeks. Returns 0 if a date is unreadable or the end lies before the start.
int64_t Begonnen(const std::string& von, const std::string& bis, const std::string& einheit) {
  auto a = tag(von), b = tag(bis);
  if (!a || !b || *b < *a) return 0;
  const int64_t d = *b - *a;
  if (einheit == "flat") return 1;
  if (einheit == "week") return d / 7 + 1;
  if (einheit == "month" || einheit == "quarter") {
    // Month lengths differ, so units are tried one by one from the fixed start: 15 March to 14
    // April is one month, to 15 April two.
    int64_t k = 1;
    while (einheitEnde(*a, einheit, k - 1) < *b) ++k;
    return k;
  }
  return d + 1;
}

// Units owed up to a key date. A return on or before that date ends the count and makes the result
// final; a later return is ignored. Out on 15 March and back on the 18th: 3 days and not final as
// of the 17th, 4 and final as of the 20th.
Soll sollEinheiten(const std::string& stichtag, const Position& p) {
  Soll s;
  std::string ende = stichtag;
  if (!p.Rueckgabe.empty() && p.Rueckgabe <= stichtag) {
    ende = p.Rueckgabe;
    s.Schluss = true;
  }
  s.Einheiten = double(Begonnen(p.Beginn, ende, p.Einheit));
  // The minimum applies only in the final count: 4 days against a minimum of 7 become 7. Before
  // that the rental may still reach it by itself.
  if (s.Schluss && p.Einheit != "flat" && s.Einheiten < double(p.Mindest)) s.Einheiten = double(p.Mindest);
  return s;
}

// --- texts -------------------------------------------------------------------

std::string Tarif::Text() const {
  // For instance "Tagesmiete: 25,00 € je Tag"; a minimum is mentioned from 2 upwards and never for
  // a flat price.
  std::string t = Name + ": " + geld(PreisNetto) + " " + EinheitJe(Einheit);
  if (Mindest >= 2 && Einheit != "flat")
    t += " (mind. " + std::to_string(Mindest) + " " + miete::EinheitName(Einheit, double(Mindest)) + ")";
  return t;
}

// Any status other than the two named reads as available.
std::string Exemplar::StatusText() const {
  if (Status == "retired") return "ausgemustert";
  if (Status == "maintenance") return "in Wartung";
  return "verfügbar";
}

// The first tariff flagged as default, otherwise the first in the list, so the order of Tarife
// matters. Empty only for an article without tariffs.
std::optional<Tarif> Artikel::StandardTarif() const {
  for (const auto& t : Tarife)
    if (t.Standard) return t;
  if (!Tarife.empty()) return Tarife.front();
  return std::nullopt;
}

std::string Position::TarifText() const {
  std::string t = geld(PreisNetto) + " " + EinheitJe(Einheit);
  if (Mindest > 1 && Einheit != "flat")
    t += ", mind. " + std::to_string(Mindest) + " " + miete::EinheitName(Einheit, double(Mindest));
  return t;
}

// Used for contract and article texts, for example "Bauzaun × 6"; a quantity of exactly 1 is left
// out.
std::string Position::Bezeichnung() const {
  std::string t = ArtikelName;
  if (!Inventarnummer.empty()) t += " (Inv. " + Inventarnummer + ")";
  if (Menge != 1) t += " × " + mengeText(Menge);
  return t;
}

// The keys are what contracts store and, through abrechnungsarten, the registered choices of the
// column. Names and help texts may change freely; a key that is removed shows up as the raw key in
// AbrechnungText.
const std::vector<Auswahl>& Abrechnungsarten() {
  static const std::vector<Auswahl> a = {
      {"collective", "mit der Sammelabrechnung",
       "„Fällige abrechnen“ bzw. die zeitgesteuerte Sammelabrechnung des Betriebs"},
      {"weekly", "automatisch wöchentlich", "montags bis zum Sonntag der Vorwoche, nach der Rückgabe die Schlussrechnung"},
      {"monthly", "automatisch monatlich",
       "am Monatsersten bis zum Ende des Vormonats, nach der Rückgabe die Schlussrechnung (Langzeitmiete)"},
      {"quarterly", "automatisch vierteljährlich",
       "zum Quartalsbeginn bis zum Ende des Vorquartals, nach der Rückgabe die Schlussrechnung"},
      {"yearly", "automatisch jährlich", "zum Jahresbeginn bis zum 31.12. des Vorjahres, nach der Rückgabe die Schlussrechnung"},
      {"on_return", "automatisch nach Rückgabe", "Schlussrechnung beim nächsten Lauf nach der Rückgabe"},
      {"manual", "nur von Hand", "weder Sammel- noch automatische Abrechnung"},
  };
  return a;
}

const std::vector<Auswahl>& KautionStati() {
  static const std::vector<Auswahl> a = {{"none", "keine", ""},          {"received", "erhalten", ""},
                                         {"returned", "zurückgezahlt", ""}, {"retained", "einbehalten", ""},
                                         {"settled", "abgerechnet", ""}};
  return a;
}

// An unknown key is returned as it is, so it stays visible on the page.
std::string StatusText(const std::string& key) {
  static const std::map<std::string, std::string> t = {{"reserved", "reserviert"},
                                                       {"active", "ausgegeben"},
                                                       {"returned", "zurück, offen"},
                                                       {"closed", "abgeschlossen"},
                                                       {"cancelled", "storniert"}};
  auto it = t.find(key);
  return it == t.end() ? key : it->second;
}

std::string AbrechnungText(const std::string& key) {
  for (const auto& a : Abrechnungsarten())
    if (a.Wert == key) return a.Name;
  return key;
}

std::string KautionText(const std::string& key) {
  for (const auto& a : KautionStati())
    if (a.Wert == key) return a.Name;
  return key;
}

// The namespace is needed because the member of the same name hides the free function.
std::string Vertrag::StatusText() const { return miete::StatusText(Status); }
std::string Vertrag::AbrechnungText() const { return miete::AbrechnungText(Abrechnung); }
std::string Vertrag::KautionText() const { return miete::KautionText(KautionStatus); }
std::string Vertrag::AbrechnungHilfe() const {
  for (const auto& a : Abrechnungsarten())
    if (a.Wert == Abrechnung) return a.Hilfe;
  return "";
}

// Lines without a return date; each true comparison adds 1.
int Vertrag::Offen() const {
  int n = 0;
  for (const auto& p : Positionen) n += p.Rueckgabe.empty();
  return n;
}

std::string Vertrag::ArtikelText() const {
  std::vector<std::string> t;
  for (const auto& p : Positionen) t.push_back(p.Bezeichnung());
  return join(t, ", ");
}

// The latest day settled on any line, as ISO text, so other lines may be billed less far. Empty
// when nothing has been settled.
std::string Vertrag::AbgerechnetBis() const {
  std::string b;
  for (const auto& p : Positionen) b = std::max(b, p.AbgerechnetBis);
  return b;
}

std::vector<std::string> Vertrag::Rueckgabetage() const {
  std::vector<std::string> t;
  for (const auto& p : Positionen)
    if (!p.Rueckgabe.empty()) t.push_back(p.Rueckgabe);
  // std::unique removes only neighbouring duplicates, so the days have to be sorted first.
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

// Returns the contract's lock already held; it ends with the returned object, so the caller must
// keep it in a named variable. The mutex is not recursive: asking again for the same contract in
// the same thread would block for good. It covers this process only.
std::unique_lock<std::mutex> vertragSperren(int64_t vertragID) {
  // The entries stay for the life of the process, so a mutex handed out is
  // never destroyed while it is held.
  static std::mutex schutz;
  static std::map<int64_t, std::unique_ptr<std::mutex>> sperren;
  std::mutex* m = nullptr;
  {
    // Guards the map alone and is released before the wait below; otherwise one busy contract
    // would hold up all others.
    std::lock_guard<std::mutex> l(schutz);
    auto& e = sperren[vertragID];
    if (!e) e = std::make_unique<std::mutex>();
    m = e.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

}  // namespace kh::miete

// --- package helpers -----------------------------------------------------------

#include "miete/intern.h"

namespace kh::miete {

// Blank text becomes NULL; any other text is stored as given, surrounding spaces included.
db::Value leerNull(const std::string& s) { return trim(s).empty() ? db::Value() : db::Value(s); }

std::string tag10(const std::string& s) { return ersteZeichen(trim(s), 10); }

// Keeps the contract row locked until the transaction ends, also against other processes. Other
// dialects skip it, and a contract that does not exist is not reported.
void vertragZeileSperren(db::Tx& tx, int64_t vertragID) {
  if (tx.dialect() == db::kMariaDB)
    tx.queryOpt("SELECT `id` FROM `rental_contracts` WHERE `id` = ? FOR UPDATE", {vertragID});
}

// With a session the query runs inside it and so sees what that transaction has written but not
// yet committed.
db::Rows abfrage(const db::DB& db, db::Session* tx, std::string_view sql, const db::Params& p) {
  return tx ? tx->query(sql, p) : db.query(sql, p);
}

// Leading digits of an article number, with or without the prefix: "MIET-0012" gives 12, "12a"
// gives 12, and text without a leading digit gives 0.
int64_t artikelnummerWert(const std::string& nummer) {
  std::string rest = nummer;
  if (startsWith(rest, "MIET-")) rest = rest.substr(5);
  // The loop stops adding digits once the value reaches 10^12, so a long digit string cannot
  // overflow it.
  int64_t v = 0;
  size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && v < 1000000000000LL) v = v * 10 + (rest[i++] - '0');
  return i == 0 ? 0 : v;
}

// Pads to four digits without cutting longer values: 7 becomes "0007", 12345 stays whole.
std::string formatNummer(const std::string& praefix, int64_t wert) {
  char out[32];
  std::snprintf(out, sizeof out, "%04lld", static_cast<long long>(wert));
  return praefix + out;
}

}  // namespace kh::miete
