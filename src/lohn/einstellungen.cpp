// Payroll categories, export formats, settings, wage types and the
// statutory limits.
#include <algorithm>

#include "common/log.h"
#include "common/strings.h"
#include "common/error.h"
#include "lohn/lohn.h"
#include "schema/regel.h"

namespace kh::lohn {

namespace {

// Empty text is not a number here; callers that allow an empty field test for that first.
bool nurZiffern(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// For text made of zeros alone the search returns npos, which min cuts to the length, so
// everything goes: "0042" becomes "42" and "000" becomes "". Callers use the empty result to
// recognise a zero.
std::string ohneNullen(std::string s) {
  s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
  return s;
}

// An empty field is stored as NULL, so clearing a value in the form also clears its column.
db::Value textOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

}  // namespace

// The order of the rows is the order in which pruefeMonat reports categories. A label must differ
// from its key, because lohnartenFertig takes equality of the two as the sign of an unknown
// category. The table is built on first use and lives as long as the program, so references to it
// stay valid.
const std::vector<Kategorie>& Kategorien() {
  static const std::vector<Kategorie> t = {
      {"arbeit", "Arbeitsstunden",
       "alle geleisteten Stunden; bei Gehaltsempfängern nur mit der Einstellung „Arbeitsstunden auch bei Gehalt“", "", "",
       false},
      {"mehrarbeit", "Mehrarbeit", "Stunden über dem Monatssoll (Einstellung „Mehrarbeit ermitteln“)", "", "", true},
      {"nacht", "Nachtarbeit 20–6 Uhr", "§ 3b EStG: Zuschlag bis 25 % steuerfrei", "", "", true},
      {"sonntag", "Sonntagsarbeit", "§ 3b EStG: bis 50 %", "", "", true},
      {"feiertag", "Feiertagsarbeit", "gesetzliche Feiertage und 31.12. ab 14 Uhr – § 3b EStG: bis 125 %", "", "", true},
      {"feiertag_150", "Feiertagsarbeit (erhöht)", "24.12. ab 14 Uhr, 25./26.12., 1.5. – § 3b EStG: bis 150 %", "", "",
       true},
      {"feiertag_bezahlt", "Bezahlte Feiertage", "Feiertage an Arbeitstagen (§ 2 EFZG); Stunden = Tagessoll ohne die dort gearbeiteten Stunden",
       "", "", false},
      {"urlaub", "Urlaub", "", "urlaub", "U", false},
      {"krank", "Krankheit", "", "krank", "K", false},
      {"kind_krank", "Kind krank", "§ 45 SGB V, in der Regel unbezahlt (Kinderkrankengeld)", "kind_krank", "PE", false},
      {"schulung", "Schulung / Berufsschule", "", "schulung", "SZ", false},
      {"sonderurlaub", "Sonderurlaub", "", "sonderurlaub", "SU", false},
      {"unbezahlt", "Unbezahlter Urlaub", "", "unbezahlt", "UU", false},
      {"freizeitausgleich", "Freizeitausgleich", "Abbau von Mehrarbeit", "freizeitausgleich", "", false},
      {"sonstiges", "Sonstige Abwesenheit", "", "sonstiges", "", false},
  };
  return t;
}

// An unknown key does not fail: it comes back as a category whose label is the key itself, with
// the other fields at their defaults.
Kategorie KategorieZu(std::string_view key) {
  for (const auto& k : Kategorien())
    if (k.Key == key) return k;
  Kategorie k;
  k.Key = k.Label = std::string(key);
  return k;
}

// Rows without an absence kind are passed over; otherwise an empty kind would match "arbeit", the
// first row, and an absence would be counted as work. Empty and unknown kinds both end up in
// "sonstiges".
std::string kategorieDerAbwesenheit(std::string_view kind) {
  for (const auto& k : Kategorien())
    if (!k.Abwesenheit.empty() && k.Abwesenheit == kind) return k.Key;
  return "sonstiges";
}

const std::vector<Format>& Formate() {
  static const std::vector<Format> t = {
      {"datev_lodas", "DATEV LODAS",
       "ASCII-Import der Bewegungsdaten (Mandant → Datenübernahme → ASCII-Import); Berater- und Mandantennummer "
       "erforderlich"},
      {"datev_lug", "DATEV Lohn und Gehalt",
       "Erfassen → Bewegungsdaten → Importieren; einmalig im ASCII-Import-Assistenten die Formatbeschreibung anlegen "
       "(Spalten siehe Einstellungen)"},
      {"lexware", "Lexware lohn+gehalt", "Import-Assistent Lohndaten; erste Zeile enthält die Feldnamen"},
      {"agenda", "Agenda Lohn", "ASCII-Import der Bewegungsdaten; erste Zeile enthält die Feldnamen"},
      {"csv", "CSV (neutral)", "alle Werte mit Namen und Kategorie, z. B. für andere Lohnprogramme oder Excel"},
  };
  return t;
}

// An unknown key is shown as it stands, so a caller gets a text to display in either case.
std::string FormatLabel(std::string_view key) {
  for (const auto& f : Formate())
    if (f.Key == key) return f.Label;
  return std::string(key);
}

// Each row holds the hourly minimum wage, the monthly Minijob limit and the mark that the year is
// known. A year without a case returns the defaults, and pruefeMitarbeiter then skips its pay
// checks, so a new year needs its own row here.
Grenzwerte Grenzen(int jahr) {
  switch (jahr) {
    case 2025: return {12.82, 556, true};
    case 2026: return {13.90, 603, true};
    case 2027: return {14.60, 633, true};
    default: return {};
  }
}

// Does not throw when the query or a column fails: the error is logged and the defaults are
// returned. A business without a row gets the same defaults, so a caller cannot tell the two apart
// from the result.
Einstellungen Repository::Einstellungen(int64_t betriebID) const {
  lohn::Einstellungen e;
  e.BetriebID = betriebID;
  try {
    auto r = DB.queryOpt("SELECT `consultant_number`, `client_number`, `format`, `require_approval`, "
                         "`transfer_cost_center`, `salaried_hours`, `overtime_mode` FROM `payroll_settings` "
                         "WHERE `betrieb_id` = ?",
                         {betriebID});
    if (r) {
      // The columns are read by position, so this list has to change together with the SELECT.
      e.Beraternummer = r->get<std::string>(0);
      e.Mandantennummer = r->get<std::string>(1);
      e.Format = r->get<std::string>(2);
      // A NULL flag is read as off, which is not the default used when the whole row is absent:
      // there approval is required.
      e.FreigabePflicht = r->opt<int64_t>(3).value_or(0) != 0;
      e.KostenstelleUeberg = r->opt<int64_t>(4).value_or(0) != 0;
      e.GehaltStunden = r->opt<int64_t>(5).value_or(0) != 0;
      e.Mehrarbeit = r->get<std::string>(6) == "month";
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Lohneinstellungen von Betrieb " + std::to_string(betriebID) + " lesen: " + ex.what());
    // A new object, because e may already hold some of the columns read before the failure; half a
    // row must not pass for settings.
    lohn::Einstellungen vorgabe;
    vorgabe.BetriebID = betriebID;
    return vorgabe;
  }
  return e;
}

namespace {

// The settings as they are stored, held to their rules; throws the first
// refusal.
db::Params einstellungenWerte(const lohn::Einstellungen& e) {
  const std::string berater = trim(e.Beraternummer);
  // Leading zeros are kept here and count towards the four to seven digits, unlike in the client
  // number below.
  if (!berater.empty() && (!nurZiffern(berater) || berater.size() < 4 || berater.size() > 7))
    throw Invalid("die Beraternummer hat 4 bis 7 Ziffern");
  // The zeros go before the length is tested, so "0000042" is accepted as "42". "000" turns empty
  // and is stored as no number instead of being refused.
  const std::string mandant = ohneNullen(trim(e.Mandantennummer));
  if (!mandant.empty() && (!nurZiffern(mandant) || mandant.size() > 5))
    throw Invalid("die Mandantennummer ist eine Zahl von 1 bis 99999");
  // an empty format is the column's default; one the program does not
  // write is refused, not exported in another
  const std::string format = trim(e.Format).empty() ? "datev_lodas" : e.Format;
  if (std::none_of(Formate().begin(), Formate().end(), [&](const Format& f) { return f.Key == format; }))
    throw Invalid("„Format“: «" + format + "» ist keines der Exportformate");
  // The order is that of the placeholders in einstellungenSchreibenTx, where both the UPDATE and
  // the INSERT take the business id last. A new column has to go in at the same position in all
  // three places.
  return {textOderNull(berater),         textOderNull(mandant),      format,
          e.FreigabePflicht ? 1 : 0,     e.KostenstelleUeberg ? 1 : 0, e.GehaltStunden ? 1 : 0,
          e.Mehrarbeit ? "month" : "none", e.BetriebID};
}

// Runs inside the caller's transaction and leaves the commit to it. Whether a row exists is asked
// first, so that a business keeps a single row that later saves overwrite.
void einstellungenSchreibenTx(db::Session& tx, int64_t betriebID, const db::Params& werte) {
  const int64_t n =
      tx.queryRow("SELECT COUNT(*) FROM `payroll_settings` WHERE `betrieb_id` = ?", {betriebID}).get<int64_t>(0);
  if (n > 0)
    tx.exec("UPDATE `payroll_settings` SET `consultant_number` = ?, `client_number` = ?, `format` = ?, "
            "`require_approval` = ?, `transfer_cost_center` = ?, `salaried_hours` = ?, `overtime_mode` = ? "
            "WHERE `betrieb_id` = ?",
            werte);
  else
    tx.exec("INSERT INTO `payroll_settings` (`consultant_number`, `client_number`, `format`, `require_approval`, "
            "`transfer_cost_center`, `salaried_hours`, `overtime_mode`, `betrieb_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            werte);
}

// The mappings as they are stored, held to their rules; throws the first
// refusal, naming the category.
std::vector<Lohnart> lohnartenFertig(const std::vector<Lohnart>& arten) {
  std::vector<Lohnart> fertig;
  for (const auto& a : arten) {
    const Kategorie k = KategorieZu(a.Kategorie);
    // Equal label and key mean that KategorieZu found no such category; the entry is dropped
    // without an error.
    if (k.Label == k.Key) continue;
    std::string nr = trim(a.Nummer);
    const std::string ausfall = toUpper(trim(a.Ausfall));
    if (!nr.empty()) {
      // The digits are tested on the text as entered, the size on the text without zeros: "0042"
      // is stored as "42", while "0" leaves nothing and "10000" has five digits, so both are
      // refused.
      const std::string ohne = ohneNullen(nr);
      if (!nurZiffern(nr) || ohne.empty() || ohne.size() > 4)
        throw Invalid(k.Label + ": die Lohnart ist eine Zahl von 1 bis 9999");
      nr = ohne;
    }
    if (ausfall.size() > 3) throw Invalid(k.Label + ": der Ausfallschlüssel hat höchstens 3 Zeichen");
    // an empty unit is the column's hours; another is refused, not read as hours
    const std::string einheit = trim(a.Einheit).empty() ? "hours" : a.Einheit;
    if (std::find(Einheiten().begin(), Einheiten().end(), einheit) == Einheiten().end())
      throw Invalid("„Einheit: " + k.Label + "“: «" + einheit +
                    "» ist keine der Einheiten (Stunden, Tage, nicht übertragen)");
    // Entries are not merged: if a category comes twice, both are written in turn and the later
    // one stays.
    fertig.push_back({k.Key, nr, ausfall, einheit});
  }
  return fertig;
}

// Each category's row is updated in place (it keeps its id); only a
// category the business has no row for yet gets one.
void lohnartenSchreibenTx(db::Session& tx, int64_t betriebID, const std::vector<Lohnart>& fertig) {
  for (const auto& a : fertig) {
    const db::Value nummer = textOderNull(a.Nummer), ausfall = textOderNull(a.Ausfall);
    // Existence is asked separately because the UPDATE below may match no row simply for having
    // nothing to change, which would not show that an INSERT is needed.
    if (tx.queryOpt("SELECT 1 FROM `payroll_wage_types` WHERE `betrieb_id` = ? AND `category` = ?",
                    {betriebID, a.Kategorie})) {
      // The row is written only if one of the three values differs. The comparison has to be
      // null-safe, since a plain <> against NULL is never true and a change from NULL to "42"
      // would be missed. The three values are therefore bound twice, first for SET and then for
      // the comparison.
      tx.exec("UPDATE `payroll_wage_types` SET `wage_type` = ?, `absence_code` = ?, `unit` = ? WHERE `betrieb_id` = ? "
              "AND `category` = ? AND (" +
                  db::nullsicherAnders(tx.dialect(), "`wage_type`") + " OR " +
                  db::nullsicherAnders(tx.dialect(), "`absence_code`") + " OR " +
                  db::nullsicherAnders(tx.dialect(), "`unit`") + ")",
              {nummer, ausfall, a.Einheit, betriebID, a.Kategorie, nummer, ausfall, a.Einheit});
      continue;
    }
    tx.exec("INSERT INTO `payroll_wage_types` (`betrieb_id`, `category`, `wage_type`, `absence_code`, `unit`) "
            "VALUES (?, ?, ?, ?, ?)",
            {betriebID, a.Kategorie, nummer, ausfall, a.Einheit});
  }
}

// Derives the keys from Formate(), so a format added there is accepted on saving and listed here
// without a second list to maintain.
std::vector<std::string> formatSchluessel() {
  std::vector<std::string> out;
  for (const auto& f : Formate()) out.push_back(f.Key);
  return out;
}
std::vector<std::string> einheitSchluessel() { return Einheiten(); }
// These two tie a column to the function that lists its permitted values. The function is handed
// over, not its result, so the tables need not exist while the constants are being initialised.
const schema::AuswahlAusCode kLohnFormat{"payroll_settings", "format", &formatSchluessel};
const schema::AuswahlAusCode kLohnartEinheit{"payroll_wage_types", "unit", &einheitSchluessel};

}  // namespace

const std::vector<std::string>& Einheiten() {
  // lohnartenFertig accepts exactly these spellings, and pruefeMonat compares with "days"; "none"
  // means the category is not transferred.
  static const std::vector<std::string> e = {"hours", "days", "none"};
  return e;
}

// The values are checked before a transaction is opened, so a refusal leaves the database
// untouched. The transaction begins inside the lambda, so each run of it starts with a fresh one.
void Repository::EinstellungenSpeichern(const lohn::Einstellungen& e) const {
  const db::Params werte = einstellungenWerte(e);
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    einstellungenSchreibenTx(tx, e.BetriebID, werte);
    tx.commit();
  });
}

std::map<std::string, Lohnart> Repository::Lohnarten(int64_t betriebID) const {
  std::map<std::string, Lohnart> m;
  // Each category starts with a default, so callers find an entry even for a business that has
  // stored nothing: no number, hours as the unit and the absence code from the table.
  for (const auto& k : Kategorien()) m[k.Key] = Lohnart{k.Key, "", k.Ausfall, "hours"};
  // Overtime differs from the other defaults: it is left out of the transfer until the business
  // chooses a unit.
  m["mehrarbeit"] = Lohnart{"mehrarbeit", "", "", "none"};
  db::Rows rows;
  try {
    rows = DB.query("SELECT `category`, `wage_type`, `absence_code`, `unit` FROM `payroll_wage_types` WHERE `betrieb_id` = ?",
                    {betriebID});
  } catch (const std::exception& ex) {
    log::line(log::kFehler,
              "Lohnarten von Betrieb " + std::to_string(betriebID) + " unvollständig gelesen: " + ex.what());
    // The defaults filled in above are returned, so the map is complete even when the query fails.
    return m;
  }
  for (const auto& r : rows) {
    // The try sits inside the loop so that one unreadable row costs only its own category, which
    // keeps its default; the remaining rows are still read.
    try {
      Lohnart a{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3)};
      // The stored row replaces the whole default. An absence code the user has cleared therefore
      // stays cleared and does not fall back to the one in the table.
      m[a.Kategorie] = a;
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Lohnart von Betrieb " + std::to_string(betriebID) + " übergangen: " + ex.what());
    }
  }
  return m;
}

// All entries are checked before the first is written, so one bad entry refuses the whole list.
// Categories not in the list keep their rows.
void Repository::LohnartenSpeichern(int64_t betriebID, const std::vector<Lohnart>& arten) const {
  const std::vector<Lohnart> fertig = lohnartenFertig(arten);
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    lohnartenSchreibenTx(tx, betriebID, fertig);
    tx.commit();
  });
}

// Saves both parts in one transaction after checking both, so a refused wage type also keeps the
// settings from being stored, and a failed write leaves neither half behind.
void Repository::Speichern(const lohn::Einstellungen& e, const std::vector<Lohnart>& arten) const {
  const db::Params werte = einstellungenWerte(e);
  const std::vector<Lohnart> fertig = lohnartenFertig(arten);
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    einstellungenSchreibenTx(tx, e.BetriebID, werte);
    lohnartenSchreibenTx(tx, e.BetriebID, fertig);
    tx.commit();
  });
}

}  // namespace kh::lohn
