// Employees, absences, vacation accounts, holiday regions and the
// payroll-month lock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "common/log.h"
#include "db/inliste.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "fmtde/fmtde.h"
#include "personal/intern.h"
#include "schema/regel.h"

namespace kh::personal {

namespace {

// The name list's columns come first in the lean list, and the lean list's
// in the full list, so that each reader builds on the one before.
const std::string kNamenListe = "e.`id`, e.`betrieb_id`, e.`name`, e.`is_active`";
const std::string kKurzListe =
    kNamenListe + ", e.`personnel_number`, e.`position_title`, e.`cost_rate`, e.`color`, e.`user_id`";
// These texts are put together at program start from the lists above. Within one file such
// constants are initialised in the order of their definition, so they must stay below what they
// use.
const std::string kNamenSpalten = kNamenListe + " FROM `employees` e";
const std::string kKurzSpalten = kKurzListe + " FROM `employees` e";
// The readers fetch columns by position, so a column added or moved here needs the same change in
// employeeIn. The LEFT JOIN keeps employees without a user account in the result.
const std::string kSpalten =
    kKurzListe +
    ", u.`display_name`, u.`username`, e.`weekly_hours`, e.`notes`, e.`employment_type`, "
    "e.`entry_date`, e.`exit_date`, e.`work_weekdays`, e.`vacation_days`, e.`payroll_number`, e.`pay_type`, "
    "e.`hourly_wage`, e.`monthly_salary`, e.`cost_center` FROM `employees` e LEFT JOIN `users` u ON u.`id` = e.`user_id`";
// Column counts of the two shorter lists; the longer readers start at these offsets. A column
// added to a list without raising its count would shift every field read after it.
constexpr int kNamenAnzahl = 4;
constexpr int kKurzAnzahl = 9;

// What a choice of names needs: the employee, his business and whether he
// is active. The readers fill an employee in place: a list builds each in
// its own slot instead of moving a finished one of some twenty texts there.
void namenIn(const db::Row& r, Employee& e) {
  e.ID = r.get<int64_t>(0);
  e.BetriebID = r.opt<int64_t>(1);
  e.Name = r.get<std::string>(2);
  // A NULL flag counts as inactive.
  e.IsActive = r.opt<int64_t>(3).value_or(0) != 0;
}

// The fields of the lean list: what pickers and the time pages show, and
// the user link by which a picker preselects the user's own employee.
void kurzIn(const db::Row& r, Employee& e) {
  namenIn(r, e);
  constexpr int k = kNamenAnzahl;
  e.PersonnelNumber = r.get<std::string>(k);
  e.PositionTitle = r.get<std::string>(k + 1);
  e.CostRate = r.opt<double>(k + 2).value_or(0);
  e.Color = r.get<std::string>(k + 3);
  e.UserID = r.opt<int64_t>(k + 4);
}

// Expects a row selected with kSpalten. The columns from index 9 on follow the lean list, from the
// display name at k to the cost centre at k + 13.
void employeeIn(const db::Row& r, Employee& e) {
  kurzIn(r, e);
  constexpr int k = kKurzAnzahl;
  if (e.UserID) {
    // The user's name is read just for a linked account, and a blank display name gives way to the
    // login name.
    const std::string anzeige = trim(r.get<std::string>(k));
    e.UserName = anzeige.empty() ? r.get<std::string>(k + 1) : anzeige;
  }
  e.WeeklyHours = r.opt<double>(k + 2);
  e.Notes = r.get<std::string>(k + 3);
  // NULL in the employment type, and in the pay type below, reads as the default kind, so that
  // rows without an entry still show a valid one.
  e.EmploymentType = r.at(k + 4).isNull() ? "vollzeit" : r.get<std::string>(k + 4);
  e.EntryDate = Datum(r.at(k + 5));
  e.ExitDate = Datum(r.at(k + 6));
  e.WorkWeekdays = r.get<std::string>(k + 7);
  e.VacationDays = r.opt<double>(k + 8);
  e.PayrollNumber = r.get<std::string>(k + 9);
  e.PayType = r.at(k + 10).isNull() ? "stundenlohn" : r.get<std::string>(k + 10);
  e.HourlyWage = r.opt<double>(k + 11);
  e.MonthlySalary = r.opt<double>(k + 12);
  e.CostCenter = r.get<std::string>(k + 13);
}

Employee employeeAus(const db::Row& r) {
  Employee e;
  employeeIn(r, e);
  return e;
}

// The absence's own columns, first in both reads.
constexpr const char* kAbwesenheitSpalten =
    "a.`id`, a.`employee_id`, a.`date_from`, a.`date_to`, a.`kind`, a.`note`, a.`half_day`";
// Index of the first column behind the absence's own ones; ListAbsences reads name and colour from
// there. It must match the number of columns above.
constexpr int kAbwesenheitAnzahl = 7;

void absenceIn(const db::Row& r, Absence& a) {
  a.ID = r.get<int64_t>(0);
  a.EmployeeID = r.get<int64_t>(1);
  a.DateFrom = Datum(r.at(2));
  a.DateTo = Datum(r.at(3));
  a.Kind = r.get<std::string>(4);
  a.Note = r.get<std::string>(5);
  a.HalfDay = r.opt<int64_t>(6).value_or(0) != 0;
}

bool istArt(const std::vector<Art>& tab, std::string_view key) {
  return std::any_of(tab.begin(), tab.end(), [&](const Art& a) { return a.Key == key; });
}

// The lock row of an employee group: the business row, or the one row that
// stands for every employee without a business. The user link is unique
// over all groups, so the master-data save always takes the group row.
void gruppeSperren(db::Session& tx, int64_t betriebID) {
  const std::string s = sperre(tx.dialect());
  // On MariaDB the row stays locked until the transaction ends. A business id without a row falls
  // through to the shared row below, so that some lock row is asked for in either case.
  if (betriebID > 0 && tx.queryOpt("SELECT `id` FROM `betriebe` WHERE `id` = ?" + s, {betriebID})) return;
  tx.queryOpt("SELECT `id` FROM `employee_group_lock` WHERE `id` = 1" + s);
}

// Refuses a cost centre whose characters would shift the columns of a
// payroll file: the separator, quotes and line breaks.
void kostenstellePruefen(const std::string& k) {
  // Testing byte by byte is enough for UTF-8 text: the characters looked for are ASCII and never
  // occur inside a multi-byte character.
  for (char c : k) {
    const char* name = nullptr;
    if (c == ';') name = "„;“";
    else if (c == '"') name = "Anführungszeichen";
    else if (c == '\r' || c == '\n') name = "Zeilenumbruch";
    else if (c == '\t') name = "Tabulator";
    if (name) throw Invalid(std::string("die Kostenstelle darf kein Zeichen ") + name + " enthalten");
  }
}

}  // namespace

const std::vector<Art>& Beschaeftigungsarten() {
  // The keys are what the database stores, the labels what people read. Renaming a key would leave
  // stored rows without a label, and "vollzeit" is also the fallback in employeeIn and Save.
  static const std::vector<Art> t = {{"vollzeit", "Vollzeit"},           {"teilzeit", "Teilzeit"},
                                     {"minijob", "Minijob (geringfügig)"}, {"azubi", "Auszubildende/r"},
                                     {"werkstudent", "Werkstudent/in"},   {"aushilfe", "Aushilfe (kurzfristig)"}};
  return t;
}

const std::vector<Art>& Verguetungsarten() {
  // "stundenlohn" is the fallback for a missing pay type in employeeIn and LohnSpeichern, so the
  // key must stay in step with both.
  static const std::vector<Art> t = {{"stundenlohn", "Stundenlohn"}, {"gehalt", "Gehalt"}};
  return t;
}

namespace {

// Reduces a table of kinds to its keys in table order.
std::vector<std::string> schluessel(const std::vector<Art>& arten) {
  std::vector<std::string> out;
  for (const auto& a : arten) out.push_back(a.Key);
  return out;
}
std::vector<std::string> beschaeftigungsSchluessel() { return schluessel(Beschaeftigungsarten()); }
std::vector<std::string> verguetungsSchluessel() { return schluessel(Verguetungsarten()); }
// Ties the column to a function instead of a copied list, so that a kind added to the table shows
// up in its keys without a second edit.
const schema::AuswahlAusCode kBeschaeftigung{"employees", "employment_type", &beschaeftigungsSchluessel};
const schema::AuswahlAusCode kVerguetung{"employees", "pay_type", &verguetungsSchluessel};

}  // namespace

const std::vector<Art>& Abwesenheitsarten() {
  // Some keys carry rules elsewhere: "krank" and "urlaub" are compared literally in AbwesenheitAm,
  // SaveAbsenceHalb and the vacation account, and "sonstiges" stands in for a missing kind.
  static const std::vector<Art> t = {{"urlaub", "Urlaub"},
                                     {"krank", "Krank"},
                                     {"kind_krank", "Kind krank"},
                                     {"schulung", "Schulung / Berufsschule"},
                                     {"sonderurlaub", "Sonderurlaub"},
                                     {"unbezahlt", "Unbezahlter Urlaub"},
                                     {"freizeitausgleich", "Freizeitausgleich"},
                                     {"sonstiges", "Sonstiges"}};
  return t;
}

std::string AbwesenheitsLabel(std::string_view kind) {
  for (const auto& a : Abwesenheitsarten())
    if (a.Key == kind) return a.Label;
  // A key outside the table is shown as it is stored instead of disappearing.
  return std::string(kind);
}

// ---- Employee ----

std::string Employee::Anzeige() const {
  // Trimming serves the test alone, so that a title of blanks adds no empty brackets; the title
  // itself is shown as stored.
  const std::string p = trim(PositionTitle);
  return p.empty() ? Name : Name + " (" + PositionTitle + ")";
}

// Checks length and leading "#", not the six digits; anything else gets the default grey.
std::string Employee::Farbe() const { return Color.size() == 7 && Color[0] == '#' ? Color : "#64748b"; }

std::string Employee::BeschaeftigungLabel() const {
  for (const auto& a : Beschaeftigungsarten())
    if (a.Key == EmploymentType) return a.Label;
  return EmploymentType;
}

// Turns the stored list, Monday 1 to Sunday 7, into the numbering of wochentag with Sunday 0:
// "1,2,7" gives {0, 1, 2}. The result is never empty, which Tagessoll relies on when it divides by
// its size.
std::set<int> Employee::Arbeitstage() const {
  std::set<int> tage;
  for (const auto& teil : split(WorkWeekdays, ',')) {
    const std::string t = trim(teil);
    // The limit of two characters also keeps std::stoi from overflowing on a long run of digits.
    if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), ::isdigit)) continue;
    const int n = std::stoi(t);
    if (n >= 1 && n <= 7) tage.insert(n % 7);
  }
  // A list without one usable day means Monday to Friday.
  if (tage.empty()) tage = {1, 2, 3, 4, 5};
  return tage;
}

// The double remainder brings any number into 0 to 6, negative ones too: 7 becomes 0 (Sunday), -1
// becomes 6 (Saturday).
bool Employee::HatArbeitstag(int n) const { return Arbeitstage().count(((n % 7) + 7) % 7) > 0; }

std::string Employee::ArbeitstageKurz() const {
  static const char* const kurz[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  const auto tage = Arbeitstage();
  std::vector<std::string> teile;
  // Running from 1 to 7 instead of 0 to 6 puts Sunday at the end of the week.
  for (int n = 1; n <= 7; ++n)
    if (tage.count(n % 7)) teile.push_back(kurz[n % 7]);
  const std::string text = join(teile, ", ");
  return text == "Mo, Di, Mi, Do, Fr" ? "Mo–Fr" : text;
}

// Weekly hours spread evenly over the working days: 40 hours on five days give 8, on six days
// 6.6667. Missing or non-positive hours give a target of 0.
double Employee::Tagessoll() const {
  if (!WeeklyHours || *WeeklyHours <= 0) return 0;
  return runden(*WeeklyHours / double(Arbeitstage().size()), 4);
}

bool Employee::Beschaeftigt(std::string_view datum) const {
  // ISO dates compare correctly as text. Entry and exit day both count as employed, and an empty
  // bound is open.
  return (EntryDate.empty() || datum >= EntryDate) && (ExitDate.empty() || datum <= ExitDate);
}

std::string Absence::Label() const { return AbwesenheitsLabel(Kind) + (HalfDay ? " (½ Tag)" : ""); }

// Decides what a day counts as when absences overlap: a full sick day wins over any other full
// day, a full day over halves, and the first in list order wins among equals. The result points
// into abw, so that vector must outlive it and must not be changed meanwhile.
std::vector<Tagesanteil> AbwesenheitAm(const std::vector<Absence>& abw, std::string_view tag) {
  const Absence* krank = nullptr;
  const Absence* ganz = nullptr;
  std::vector<Tagesanteil> halbe;
  for (const auto& a : abw) {
    if (!a.Umfasst(tag)) continue;
    if (!a.HalfDay && a.Kind == "krank") {
      if (!krank) krank = &a;
    } else if (!a.HalfDay) {
      if (!ganz) ganz = &a;
    } else if (halbe.size() < 2) {
      halbe.push_back({&a, 0.5});
    }
  }
  if (krank) return {{krank, 1}};
  if (ganz) return {{ganz, 1}};
  return halbe;
}

std::string ArbeitstageText(const std::vector<int>& tage) {
  // The set drops duplicates and sorts: {7, 1, 1, 9} becomes "1,7". Nothing usable gives Monday to
  // Friday, the same default that Arbeitstage applies when reading.
  std::set<int> s;
  for (int t : tage)
    if (t >= 1 && t <= 7) s.insert(t);
  if (s.empty()) return "1,2,3,4,5";
  std::vector<std::string> teile;
  for (int t : s) teile.push_back(std::to_string(t));
  return join(teile, ",");
}

// ---- Repository: employees ----

namespace {

// Both lists: the same filter and order, only the columns differ.
template <class In>
std::vector<Employee> liste(const db::DB& db, const std::string& spalten, bool nurAktive, In in) {
  try {
    // Row by row into the employees: no copy of the whole result first.
    // Room for as many as the last list held: a list of a few hundred employees
    // otherwise moves every record again each time the vector grows.
    static std::atomic<size_t> zuletzt{0};
    std::vector<Employee> out;
    // The three readers share one function type, so the full, lean and name lists all use the same
    // counter. It is just a hint for the reserved space, which is why relaxed access is enough;
    // the cap limits what one huge list makes later calls reserve.
    out.reserve(std::min<size_t>(zuletzt.load(std::memory_order_relaxed), 4096));
    // Active employees come first, each part sorted by name. The column text already contains its
    // FROM clause, so the condition can follow directly.
    db.each("SELECT " + spalten + (nurAktive ? " WHERE e.`is_active` = 1" : "") +
                " ORDER BY e.`is_active` DESC, e.`name`",
            {}, [&](const db::Row& r) { in(r, out.emplace_back()); });
    zuletzt.store(out.size(), std::memory_order_relaxed);
    return out;
  } catch (...) {
    rethrowWrapped("Mitarbeiter konnten nicht geladen werden");
  }
}

}  // namespace

// The column text and the reader must belong together: a reader that expects more columns than the
// text selects would read past the row.
std::vector<Employee> Repository::List(bool nurAktive) const { return liste(DB, kSpalten, nurAktive, employeeIn); }

std::vector<Employee> Repository::ListKurz(bool nurAktive) const {
  return liste(DB, kKurzSpalten, nurAktive, kurzIn);
}

std::vector<Employee> Repository::ListNamen(bool nurAktive) const {
  return liste(DB, kNamenSpalten, nurAktive, namenIn);
}

Employee Repository::Get(int64_t id) const {
  // A database error reaches the caller here, whereas ForUser logs it and answers "none".
  return employeeAus(DB.queryRow(std::string("SELECT ") + kSpalten + " WHERE e.`id` = ?", {id}));
}

std::optional<Employee> Repository::ForUser(int64_t userID) const {
  // An id of 0 or less stands for no user and needs no query.
  if (userID <= 0) return std::nullopt;
  try {
    // Just an active employee counts. Should several rows carry the same user, the lowest id makes
    // the answer stable.
    auto r = DB.queryOpt(std::string("SELECT ") + kSpalten +
                             " WHERE e.`user_id` = ? AND e.`is_active` = 1 ORDER BY e.`id` LIMIT 1",
                         {userID});
    if (r) return employeeAus(*r);
  } catch (const std::exception& e) {
    // A failed read looks to the caller like a user without an employee; the log is the one place
    // where the difference shows.
    protokoll(std::string("Mitarbeiter laden: ") + e.what());
  }
  return std::nullopt;
}

// Creates the employee for id 0 and otherwise updates him, and returns his id. All input checks
// run before the transaction begins, so that refused input takes no lock. The payroll fields are
// not touched here; LohnSpeichern writes them.
int64_t Repository::Save(int64_t id, const EmployeeInput& in) const {
  const std::string name = trim(in.Name);
  if (name.empty()) throw Invalid("bitte den Namen angeben");
  if (in.CostRate < 0) throw Invalid("der Kostensatz darf nicht negativ sein");
  std::string farbe = trim(in.Color);
  // A malformed colour is dropped rather than refused; it is stored as NULL and Farbe then
  // supplies the default.
  if (!farbe.empty() && !(farbe.size() == 7 && farbe[0] == '#')) farbe.clear();
  // Likewise an unknown employment type is replaced by the default instead of stopping the save.
  const std::string art = istArt(Beschaeftigungsarten(), in.EmploymentType) ? in.EmploymentType : "vollzeit";
  const std::string eintritt = trim(in.EntryDate), austritt = trim(in.ExitDate);
  if ((!eintritt.empty() && !fmtde::isoDatumGueltig(eintritt)) ||
      (!austritt.empty() && !fmtde::isoDatumGueltig(austritt)))
    throw Invalid("bitte ein gültiges Ein- bzw. Austrittsdatum angeben");
  // Both texts are valid ISO dates by now, so comparing them as text is comparing dates. Leaving
  // on the day of entry is allowed.
  if (!eintritt.empty() && !austritt.empty() && austritt < eintritt) throw Invalid("der Austritt liegt vor dem Eintritt");
  const std::string tage = ArbeitstageText(in.WorkWeekdays);
  // NaN needs its own test because both comparisons are false for it.
  if (in.VacationDays < 0 || in.VacationDays > 60 || std::isnan(in.VacationDays))
    throw Invalid("der Urlaubsanspruch muss zwischen 0 und 60 Tagen liegen");

  // One parameter list for both statements: its order must match the column order of the UPDATE
  // and of the INSERT below. A weekly time or vacation claim of 0 becomes NULL through nzf, so 0
  // days of vacation are read back as no claim given.
  const db::Params werte = {nzi(in.BetriebID), nzi(in.UserID), nzs(in.PersonnelNumber), name,
                            nzs(in.PositionTitle),  in.CostRate,     nzf(in.WeeklyHours),      nzs(farbe),
                            in.IsActive ? 1 : 0,    nzs(in.Notes),   art,                      nzs(eintritt),
                            nzs(austritt),          tage,            nzf(in.VacationDays)};
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    // The check of the user link stands in the save's transaction behind
    // the group lock, so that two saves cannot both pass it.
    gruppeSperren(tx, 0);
    // An inactive employee may keep his link without blocking the account for another. For a new
    // employee id is 0, and the last condition then excludes nobody.
    if (in.UserID > 0 && tx.queryOpt("SELECT `id` FROM `employees` WHERE `user_id` = ? AND `is_active` = 1 AND `id` <> ?",
                                     {in.UserID, id}))
      throw Conflict("dieses Benutzerkonto ist bereits einem anderen Mitarbeiter zugeordnet");
    int64_t neu = id;
    if (id != 0) {
      // The id for the WHERE clause goes onto a copy made inside the closure, so werte stays
      // unchanged should the closure run again.
      db::Params p = werte;
      p.push_back(id);
      try {
        tx.exec("UPDATE `employees` SET `betrieb_id` = ?, `user_id` = ?, `personnel_number` = ?, `name` = ?, "
                "`position_title` = ?, `cost_rate` = ?, `weekly_hours` = ?, `color` = ?, `is_active` = ?, `notes` = ?, "
                "`employment_type` = ?, `entry_date` = ?, `exit_date` = ?, `work_weekdays` = ?, `vacation_days` = ? "
                "WHERE `id` = ?",
                p);
      } catch (...) {
        rethrowWrapped("Mitarbeiter konnte nicht gespeichert werden");
      }
    } else {
      try {
        neu = tx.exec("INSERT INTO `employees` (`betrieb_id`, `user_id`, `personnel_number`, `name`, `position_title`, "
                      "`cost_rate`, `weekly_hours`, `color`, `is_active`, `notes`, `employment_type`, `entry_date`, "
                      "`exit_date`, `work_weekdays`, `vacation_days`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      werte)
                  .lastInsertId;
      } catch (...) {
        rethrowWrapped("Mitarbeiter konnte nicht angelegt werden");
      }
    }
    tx.commit();
    return neu;
  });
}

// Checks payroll data without touching the database and throws Invalid on the first problem.
// LohnSpeichern calls it before it opens its transaction.
void LohnPruefen(const std::string& personalnummer, const std::string& lohnart, double stundenlohn, double gehalt,
                 const std::string& kostenstelle) {
  std::string nr = trim(personalnummer);
  // Leading zeros do not count: "00042" is checked as "42". For "000" nothing but zeros is found,
  // the minimum picks the whole length and the number becomes empty, meaning none given.
  nr.erase(0, std::min(nr.find_first_not_of('0'), nr.size()));
  if (!nr.empty() && (nr.size() > 5 || !std::all_of(nr.begin(), nr.end(), ::isdigit)))
    throw Invalid("die Personalnummer im Lohnprogramm muss eine Zahl von 1 bis 99999 sein");
  const auto& arten = Verguetungsarten();
  // An empty pay type is allowed, as LohnSpeichern fills in the default.
  if (!lohnart.empty() && std::none_of(arten.begin(), arten.end(), [&](const Art& a) { return a.Key == lohnart; }))
    throw Invalid("„Vergütung“: «" + lohnart + "» ist keine der Vergütungsarten");
  if (stundenlohn < 0 || gehalt < 0) throw Invalid("Lohn und Gehalt dürfen nicht negativ sein");
  const std::string kst = trim(kostenstelle);
  // Counts characters, not bytes, so that umlauts do not use up the limit twice.
  if (runeCount(kst) > 20) throw Invalid("die Kostenstelle darf höchstens 20 Zeichen haben");
  kostenstellePruefen(kst);
}

void Repository::LohnSpeichern(int64_t id, const std::string& personalnummer, const std::string& lohnart,
                               double stundenlohn, double gehalt, const std::string& kostenstelle) const {
  LohnPruefen(personalnummer, lohnart, stundenlohn, gehalt, kostenstelle);
  std::string nr = trim(personalnummer);
  // The same trimming of zeros as in LohnPruefen, applied to the stored value: "007" and "7" are
  // then one number to the uniqueness test.
  nr.erase(0, std::min(nr.find_first_not_of('0'), nr.size()));
  const std::string art = lohnart.empty() ? "stundenlohn" : lohnart;
  const std::string kst = trim(kostenstelle);
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    // A locking read: on MariaDB a plain read here would fix the snapshot
    // before the group lock, and the test below would miss a number another
    // save committed meanwhile.
    auto e = tx.queryOpt("SELECT `betrieb_id` FROM `employees` WHERE `id` = ?" + sperre(tx.dialect()), {id});
    // An employee without a business, and also an id that matches nobody, falls into group 0; in
    // the latter case the UPDATE below changes no row.
    const int64_t betrieb = e ? e->opt<int64_t>(0).value_or(0) : 0;
    // The uniqueness of the number is tested inside the transaction behind
    // the lock of the employee's group.
    gruppeSperren(tx, betrieb);
    if (!nr.empty()) {
      // In SQL a comparison "= NULL" is never true, so the group without a business needs IS NULL,
      // and the third parameter is added just when its placeholder exists.
      const std::string gruppe = betrieb > 0 ? "`betrieb_id` = ?" : "`betrieb_id` IS NULL";
      db::Params p = {nr, id};
      // Numbers are unique within one business, so two businesses may use the same one.
      if (betrieb > 0) p.push_back(betrieb);
      if (tx.queryOpt("SELECT `id` FROM `employees` WHERE `payroll_number` = ? AND `id` <> ? AND " + gruppe, p))
        throw Conflict("die Personalnummer " + nr + " ist im Betrieb bereits vergeben");
    }
    try {
      tx.exec("UPDATE `employees` SET `payroll_number` = ?, `pay_type` = ?, `hourly_wage` = ?, `monthly_salary` = ?, "
              "`cost_center` = ? WHERE `id` = ?",
              {nzs(nr), art, nzf(stundenlohn), nzf(gehalt), nzs(kst), id});
    } catch (...) {
      rethrowWrapped("Lohndaten konnten nicht gespeichert werden");
    }
    tx.commit();
  });
}

bool Repository::Delete(int64_t id) const {
  // One transaction: an employee is either gone with his absences and
  // assignments or still there with all of them.
  return db::mitWiederholung([&] {
    // Returns true when the employee was removed and false when he was merely made inactive
    // because working time is booked on him.
    auto tx = DB.begin();
    // The row is locked before the entries are counted, so that operations locking the same
    // employee, such as entering an absence, wait until this one has finished.
    tx.queryOpt("SELECT `id` FROM `employees` WHERE `id` = ?" + sperre(tx.dialect()), {id});
    const int64_t zeiten =
        tx.queryRow("SELECT (SELECT COUNT(*) FROM `erp_project_entries` WHERE `employee_id` = ?) + "
                    "(SELECT COUNT(*) FROM `time_clock_entries` WHERE `employee_id` = ?)",
                    {id, id})
            .get<int64_t>(0);
    // Booked time keeps its employee, so he is only switched off, and his absences and assignments
    // stay as they are.
    if (zeiten > 0) {
      tx.exec("UPDATE `employees` SET `is_active` = 0 WHERE `id` = ?", {id});
      tx.commit();
      return false;
    }
    // Absences of a closed payroll month belong to what was handed over.
    auto a = tx.queryOpt("SELECT MIN(`date_from`), MAX(`date_to`) FROM `employee_absences` WHERE `employee_id` = ?", {id});
    // An aggregate query returns a row even without absences, then holding NULL; that case needs
    // no lock test.
    if (a && !a->at(0).isNull()) {
      // The test covers the whole span from the first to the last absence: with absences in
      // January and May, a closed March also prevents the deletion.
      const std::string t = lohnsperreIn(&tx, DB, id, Datum(a->at(0)), Datum(a->at(1)));
      if (!t.empty()) throw Conflict(t + " – der Mitarbeiter kann nicht gelöscht werden");
    }
    // Dependent rows go first and the employee last, so that no statement leaves rows pointing to
    // a missing employee.
    tx.exec("DELETE FROM `appointment_employees` WHERE `employee_id` = ?", {id});
    tx.exec("DELETE FROM `employee_absences` WHERE `employee_id` = ?", {id});
    tx.exec("DELETE FROM `employees` WHERE `id` = ?", {id});
    tx.commit();
    return true;
  });
}

// ---- absences ----

std::vector<Absence> Repository::ListAbsences(const std::string& von, const std::string& bis, int64_t employeeID) const {
  // Two periods overlap when each begins no later than the other ends. The first placeholder is
  // compared with the end of the absence, hence von before bis.
  db::Params p = {von, bis};
  std::string sql = std::string("SELECT ") + kAbwesenheitSpalten +
                    ", e.`name`, e.`color` FROM `employee_absences` a JOIN `employees` e ON e.`id` = a.`employee_id` "
                    "WHERE a.`date_to` >= ? AND a.`date_from` <= ?";
  if (employeeID > 0) {
    sql += " AND a.`employee_id` = ?";
    p.push_back(employeeID);
  }
  // The id settles the order of absences that share date and name, so repeated calls list them
  // alike.
  sql += " ORDER BY a.`date_from`, e.`name`, a.`id`";
  std::vector<Absence> out;
  for (const auto& r : DB.query(sql, p)) {
    Absence& a = out.emplace_back();
    absenceIn(r, a);
    // Name and colour follow directly behind the absence's own columns.
    a.EmployeeName = r.get<std::string>(kAbwesenheitAnzahl);
    a.Color = r.get<std::string>(kAbwesenheitAnzahl + 1);
  }
  return out;
}

std::vector<Absence> Repository::ListAbsences(const std::string& von, const std::string& bis, const Employee& e) const {
  std::vector<Absence> out;
  // One employee: the name the list above orders by is the same for all.
  for (const auto& r : DB.query(std::string("SELECT ") + kAbwesenheitSpalten +
                                    " FROM `employee_absences` a WHERE a.`date_to` >= ? AND a.`date_from` <= ? AND "
                                    "a.`employee_id` = ? ORDER BY a.`date_from`, a.`id`",
                                {von, bis, e.ID})) {
    Absence& a = out.emplace_back();
    absenceIn(r, a);
    // Taken from the employee passed in, which saves the join; the caller must therefore supply
    // one with name and colour filled.
    a.EmployeeName = e.Name;
    a.Color = e.Color;
  }
  return out;
}

void Repository::SaveAbsenceHalb(int64_t employeeID, const std::string& vonIn, const std::string& bisIn,
                                 const std::string& kind, bool halb, const std::string& note, int64_t userID) const {
  if (employeeID <= 0) throw Invalid("bitte einen Mitarbeiter wählen");
  const std::string von = trim(vonIn);
  if (!fmtde::isoDatumGueltig(von)) throw Invalid("bitte ein gültiges Anfangsdatum angeben");
  std::string bis = trim(bisIn);
  // No end date means a single day.
  if (bis.empty()) bis = von;
  // An unreadable end date and one before the beginning are refused with the same message.
  if (!fmtde::isoDatumGueltig(bis) || bis < von) throw Invalid("das Enddatum liegt vor dem Anfangsdatum");
  // a kind the form does not offer is refused, not filed as another; a post
  // without one is the form's last choice
  const std::string art = trim(kind).empty() ? "sonstiges" : trim(kind);
  if (!istArt(Abwesenheitsarten(), art)) throw Invalid("„Art“: «" + kind + "» ist keine der möglichen Abwesenheitsarten");
  // Two halves can share a day just because a half day never spans more than one.
  if (halb && von != bis) throw Invalid("ein halber Tag geht nur bei einer eintägigen Abwesenheit");
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    // The employee's row lock and the lock test in the same transaction as
    // the insert: a month closed meanwhile is seen.
    tx.queryOpt("SELECT `id` FROM `employees` WHERE `id` = ?" + sperre(tx.dialect()), {employeeID});
    const std::string t = lohnsperreIn(&tx, DB, employeeID, von, bis);
    if (!t.empty()) throw Conflict(t + " – die Abwesenheit kann nicht mehr eingetragen werden");
    // Under the employee's lock: what the absence overlaps is seen.
    const bool krankGanz = art == "krank" && !halb;
    std::vector<Absence> andere;
    for (const auto& r : tx.query(std::string("SELECT ") + kAbwesenheitSpalten +
                                      " FROM `employee_absences` a WHERE a.`employee_id` = ? AND a.`date_to` >= ? AND "
                                      "a.`date_from` <= ? ORDER BY a.`date_from`, a.`id`",
                                  {employeeID, von, bis}))
      absenceIn(r, andere.emplace_back());
    // A half day may join exactly one other half day. If both halves are taken, andere holds two
    // entries and the third is refused.
    const bool nurEineHaelfte = halb && andere.size() == 1 && andere[0].HalfDay;
    for (const auto& x : andere) {
      // Full sick days may lie over a vacation and a vacation over full sick days, whichever is
      // entered first. With vacation from the 1st to the 10th and sickness on the 4th and 5th both
      // rows are kept, and AbwesenheitAm later counts those two days as sick, which gives them
      // back to the vacation account.
      const bool krankImUrlaub = (krankGanz && x.Kind == "urlaub") || (art == "urlaub" && x.Kind == "krank" && !x.HalfDay);
      // Each overlapping absence is tested on its own, so one forbidden overlap is enough to
      // refuse the entry.
      if (krankImUrlaub || nurEineHaelfte) continue;
      const std::string zeit = x.DateFrom == x.DateTo
                                   ? "am " + fmtde::formatDateDE(x.DateFrom)
                                   : "vom " + fmtde::formatDateDE(x.DateFrom) + " bis " + fmtde::formatDateDE(x.DateTo);
      throw Conflict("die Abwesenheit überschneidet sich mit „" + x.Label() + "“ " + zeit +
                     " – ein Tag zählt nur einmal; bitte jene zuerst ändern oder löschen");
    }
    // An empty note and a missing user id are stored as NULL.
    tx.exec("INSERT INTO `employee_absences` (`employee_id`, `date_from`, `date_to`, `kind`, `note`, `half_day`, "
            "`created_by`) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {employeeID, von, bis, art, nzs(note), halb ? 1 : 0, nzi(userID)});
    tx.commit();
  });
}

void Repository::DeleteAbsence(int64_t id) const {
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    // Reads the dates under a row lock on MariaDB, so that the period tested against the payroll
    // lock is the one being deleted.
    auto r = tx.queryOpt("SELECT `employee_id`, `date_from`, `date_to` FROM `employee_absences` WHERE `id` = ?" +
                             sperre(tx.dialect()),
                         {id});
    // An absence already gone is no error; nothing has been written, so there is nothing to
    // commit.
    if (!r) return;
    const std::string t = lohnsperreIn(&tx, DB, r->get<int64_t>(0), Datum(r->at(1)), Datum(r->at(2)));
    if (!t.empty()) throw Conflict(t + " – die Abwesenheit kann nicht mehr gelöscht werden");
    tx.exec("DELETE FROM `employee_absences` WHERE `id` = ?", {id});
    tx.commit();
  });
}

// Returns the message text for the earliest closed month between von and bis, or an empty text
// when none is closed. With a transaction it reads inside it, with nullptr on the handle. Errors
// are passed on, so a writing operation stops instead of taking a failed read for an open month.
std::string lohnsperreIn(db::Session* tx, const db::DB& db, int64_t employeeID, const std::string& von,
                         const std::string& bis) {
  if (von.size() < 7 || bis.size() < 7) return "";
  // Just the months matter: 2024-03-28 to 2024-04-02 tests the periods 2024-03 to 2024-04, both
  // included.
  const std::string m1 = von.substr(0, 7), m2 = bis.substr(0, 7);
  // An employee without a business is locked by the closed month of any business, since no single
  // one can be matched to him.
  const std::string sql =
      "SELECT MIN(p.`period`) FROM `payroll_exports` p JOIN `employees` e ON e.`id` = ? "
      "WHERE p.`kind` = 'final' AND p.`status` = 'active' AND p.`period` >= ? AND p.`period` <= ? "
      "AND (e.`betrieb_id` IS NULL OR p.`betrieb_id` = e.`betrieb_id`)";
  const db::Params p = {employeeID, m1, m2};
  std::optional<db::Row> r = tx ? tx->queryOpt(sql, p) : db.queryOpt(sql, p);
  // MIN yields a row holding NULL when no month matches, so both tests are needed.
  if (!r || r->at(0).isNull()) return "";
  const std::string monat = r->get<std::string>(0);
  if (monat.size() < 7) return "";
  // Turns "2024-03" into "03/2024".
  return "der Lohnmonat " + monat.substr(5, 2) + "/" + monat.substr(0, 4) +
         " ist abgeschlossen und an die Lohnabrechnung übergeben";
}

std::string Repository::Lohnsperre(int64_t employeeID, const std::string& von, const std::string& bis) const {
  // A failed read is logged and reported as "not locked". The methods here that write therefore
  // call lohnsperreIn in their own transaction and do not rely on this answer.
  try {
    return lohnsperreIn(nullptr, DB, employeeID, von, bis);
  } catch (const std::exception& e) {
    protokoll(std::string("Lohnsperre lesen: ") + e.what());
    return "";
  }
}

// ---- holiday regions ----

// A region that cannot be read is the caller's failure, not a year without
// holidays (vacation days, payroll hours and the planning board count them).
feiertage::Region Repository::FeiertagsRegion(int64_t betriebID) const {
  auto r = DB.queryOpt("SELECT `holiday_state`, `holiday_extras` FROM `betriebe` WHERE `id` = ?", {betriebID});
  if (r) return feiertage::RegionAus(r->opt<std::string>(0).value_or(""), r->opt<std::string>(1).value_or(""));
  // A business id without a row gives a region without a state, which RegionFuer treats as unknown
  // and replaces.
  return {};
}

Feiertagsregionen Repository::FeiertagsRegionen() const {
  // Reads all businesses once, so that a list of employees needs no query per head. The
  // replacement region found on the way must be the one RegionFuer would select.
  Feiertagsregionen out;
  bool ersatz = false, ersatzAktiv = false;
  for (const auto& r : DB.query("SELECT `id`, `holiday_state`, `holiday_extras`, `is_active` FROM `betriebe` ORDER BY `id`")) {
    const std::string land = r.opt<std::string>(1).value_or("");
    const auto region = feiertage::RegionAus(land, r.opt<std::string>(2).value_or(""));
    const bool aktiv = r.opt<int64_t>(3).value_or(0) != 0;
    // as RegionFuer: the first business with a state, active ones first
    if (!land.empty() && (!ersatz || (aktiv && !ersatzAktiv))) {
      out.Ersatz = region;
      ersatz = true;
      ersatzAktiv = aktiv;
    }
    // Businesses without a known region are entered too, so users of the map must ask Bekannt()
    // before they prefer an entry to the replacement.
    out.JeBetrieb[r.get<int64_t>(0)] = region;
  }
  return out;
}

feiertage::Region Repository::RegionFuer(const Employee* e) const {
  // The employee's own business decides if its region is known. Without an employee, a business or
  // a known region, the first business with a state stands in, active ones before inactive ones.
  if (e && e->BetriebID) {
    auto r = FeiertagsRegion(*e->BetriebID);
    if (r.Bekannt()) return r;
  }
  auto r = DB.queryOpt(
      "SELECT `holiday_state`, `holiday_extras` FROM `betriebe` WHERE `holiday_state` IS NOT NULL AND "
      "`holiday_state` <> '' ORDER BY `is_active` DESC, `id` LIMIT 1");
  if (r) return feiertage::RegionAus(r->get<std::string>(0), r->opt<std::string>(1).value_or(""));
  return {};
}

void Repository::FeiertagsRegionSpeichern(int64_t betriebID, const std::string& land,
                                          const std::vector<std::string>& zusaetze) const {
  FeiertagsRegionenSpeichern({{betriebID, land, zusaetze}});
}

void Repository::FeiertagsRegionenSpeichern(const std::vector<RegionEingabe>& regionen) const {
  std::vector<std::pair<int64_t, feiertage::Region>> geprueft;
  for (const auto& e : regionen) {
    // The parsed region is kept and later written, so what reaches the table is its normalised
    // form and not the raw input.
    const auto r = feiertage::RegionAus(e.Land, join(e.Zusaetze, ","));
    // An empty state is accepted and clears the setting; a text that is given but not recognised
    // is refused.
    if (!trim(e.Land).empty() && !r.Bekannt()) throw Invalid("unbekanntes Bundesland " + quote(e.Land));
    geprueft.push_back({e.BetriebID, r});
  }
  // All regions were checked before this point, and they are written in one transaction, so either
  // every business gets its new region or none does.
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    for (const auto& [betrieb, r] : geprueft)
      tx.exec("UPDATE `betriebe` SET `holiday_state` = ?, `holiday_extras` = ? WHERE `id` = ?",
              {nzs(r.Bundesland), nzs(r.ZusaetzeText()), betrieb});
    tx.commit();
  });
}

// ---- vacation ----

namespace {

// The vacation account of one employee from his absences of the year and
// the holiday region he keeps.
Urlaubskonto urlaubskontoAus(int jahr, uhr::Zeitpunkt stichtag, const Employee& e, const std::vector<Absence>& abw,
                             const feiertage::Region& region) {
  Urlaubskonto k;
  // Without an agreed number of days there is no claim, yet the days taken and planned are still
  // counted below.
  k.HatAnspruch = e.VacationDays.has_value();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-01-01", jahr);
  const std::string erster = buf;
  std::snprintf(buf, sizeof buf, "%04d-12-31", jahr);
  const std::string letzter = buf;
  if (k.HatAnspruch) {
    int monate = 0;
    if ((e.EntryDate.empty() || e.EntryDate <= erster) && (e.ExitDate.empty() || e.ExitDate >= letzter)) {
      monate = 12;
    } else {
      // Just months employed from the first to the last day count: an entry on 15 March leaves
      // April to December, so 9 months.
      for (int m = 1; m <= 12; ++m) {
        using namespace std::chrono;
        const year_month ym{year{jahr}, month{unsigned(m)}};
        const std::string a = tagText(sys_days{ym / 1}), b = tagText(sys_days{ym / last});
        if (e.Beschaeftigt(a) && e.Beschaeftigt(b)) ++monate;
      }
    }
    // Rounds to half days: 25 days for 7 months are 14.58, doubled 29.17, rounded 29, halved 14.5.
    k.Anspruch = std::round(2 * (monate * *e.VacationDays / 12.0)) / 2;
  }
  if (abw.empty()) return k;
  const auto kal = feiertage::Kalender(erster, letzter, region);
  const auto tage = e.Arbeitstage();
  const std::string stich = uhr::zeitText(stichtag, "%Y-%m-%d");
  // Each vacation day by what counts of the day: a sick day in it is
  // given back, a day with two vacations counts once.
  for (const auto& a : abw) {
    if (a.Kind != "urlaub") continue;
    auto d = tagAus(a.DateFrom), ende = tagAus(a.DateTo);
    if (!d || !ende) continue;
    // Walks the whole absence and lets the filter pick the days of this year, so a vacation over
    // New Year puts into each year's account just its own days.
    for (auto t = *d; t <= *ende; t += std::chrono::days{1}) {
      const std::string s = tagText(t);
      // Days outside the employee's working days and public holidays use up no vacation.
      if (s < erster || s > letzter || !tage.count(wochentag(t)) || kal.count(s)) continue;
      // Comparing addresses credits each absence with its own share alone, so a day covered by two
      // vacations is not added twice. It works because AbwesenheitAm returns pointers into this
      // same vector. The reference day itself counts as taken; planned begins the day after.
      for (const auto& z : AbwesenheitAm(abw, s))
        if (z.Abwesenheit == &a) (s > stich ? k.Geplant : k.Genommen) += z.Anteil;
    }
  }
  return k;
}

}  // namespace

Urlaubskonto Repository::Urlaub(int jahr, uhr::Zeitpunkt stichtag, const Employee& e) const {
  // Uses the list version for one employee, so both follow the same rules; the entry exists
  // because Urlaube fills one for each employee passed in.
  return Urlaube(jahr, stichtag, {e}).at(e.ID);
}

std::map<int64_t, Urlaubskonto> Repository::Urlaube(int jahr, uhr::Zeitpunkt stichtag,
                                                   const std::vector<Employee>& es) const {
  std::map<int64_t, Urlaubskonto> out;
  if (es.empty()) return out;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-01-01", jahr);
  const std::string erster = buf;
  std::snprintf(buf, sizeof buf, "%04d-12-31", jahr);
  const std::string letzter = buf;
  std::set<int64_t> ids;
  // The set removes repeated employees, which keeps the placeholder list short.
  for (const auto& e : es) ids.insert(e.ID);
  // The vacations of the year of all of them, with the sick days that give
  // vacation days back, in one statement (the year bounds it), and the
  // holiday regions of every business in another.
  // A short list names its employees; a long one takes the year's all.
  std::map<int64_t, std::vector<Absence>> abw;
  db::Params p{erster, letzter};
  std::string nur;
  // The ids are appended behind the two dates, matching the place of the IN list after the date
  // conditions in the statement.
  if (ids.size() <= 100) {
    const std::vector<int64_t> liste(ids.begin(), ids.end());
    nur = " AND a.`employee_id` IN (" + db::inListe(liste, p) + ")";
  }
  for (const auto& r : DB.query(std::string("SELECT ") + kAbwesenheitSpalten +
                                    " FROM `employee_absences` a WHERE a.`date_to` >= ? AND a.`date_from` <= ? AND "
                                    "a.`kind` IN ('urlaub', 'krank')" + nur + " ORDER BY a.`date_from`, a.`id`",
                                p)) {
    Absence a;
    absenceIn(r, a);
    // Needed for the long list, where the statement also returns employees nobody asked for.
    if (ids.count(a.EmployeeID)) abw[a.EmployeeID].push_back(std::move(a));
  }
  const Feiertagsregionen regionen = FeiertagsRegionen();
  // An empty list that lives on, so that employees without absences can be passed by reference
  // without a copy.
  static const std::vector<Absence> keine;
  for (const auto& e : es) {
    // The same order of choice as RegionFuer: the replacement unless the employee's own business
    // has a known region.
    feiertage::Region region = regionen.Ersatz;
    if (e.BetriebID)
      if (auto it = regionen.JeBetrieb.find(*e.BetriebID); it != regionen.JeBetrieb.end() && it->second.Bekannt())
        region = it->second;
    const auto it = abw.find(e.ID);
    out[e.ID] = urlaubskontoAus(jahr, stichtag, e, it == abw.end() ? keine : it->second, region);
  }
  return out;
}

}  // namespace kh::personal
