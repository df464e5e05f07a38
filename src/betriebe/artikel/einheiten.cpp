/*
 * Reads and maintains the rows of `units` and derives the texts a unit is shown and searched by.
 * The list queries share one column list, one row reader and one helper that keeps rows between
 * calls, so a change to the columns touches the SELECT text and the reader together. Creating and
 * updating first pass the code through the check against the permitted code list, then store it
 * trimmed and in upper case. Deleting depends on `products`, because a unit that an article refers
 * to must stay. The built-in table of standard units feeds the routine that fills gaps in the
 * database.
 */
#include "betriebe/artikel/einheiten.h"

#include "common/error.h"
#include "db/kept.h"
#include "common/strings.h"
#include "fmtde/text.h"

namespace kh::betriebe {
namespace {

// scanUnit reads these columns by position, so their order is fixed. The COALESCE calls give old
// or sparse rows a value: a NULL `is_active` counts as active, a NULL English name or list code as
// empty text. The text ends after the table name so that callers can append their own WHERE, and
// List uses it twice in one UNION.
const char* const kEinheitSpalten =
    "SELECT `id`, `code`, `name`, `is_decimal`, COALESCE(`name_en`, ''), COALESCE(`is_active`, 1), "
    "COALESCE(`list_code`, '') FROM `units`";

Unit scanUnit(const db::Row& r) {
  Unit u;
  u.ID = r.get<int64_t>(0);
  u.Code = r.get<std::string>(1);
  u.Name = r.get<std::string>(2);
  // Only a stored 1 counts as true, here and for IsActive.
  u.IsDecimal = r.get<int64_t>(3) == 1;
  u.NameEN = r.get<std::string>(4);
  u.IsActive = r.get<int64_t>(5) == 1;
  u.ListCode = r.get<std::string>(6);
  return u;
}

// Kept while nothing of the kinds the statement reads changed: the units
// alone, or (the articles' units) the articles too.
std::vector<Unit> einheitenListe(const db::DB& db, const std::string& sql, const db::Params& args,
                                 daten::Arten arten = daten::kStammdaten) {
  // Declared outside the try block so that only the query is wrapped with the German message;
  // converting the rows happens after it. A statement that reads tables beyond the units must name
  // their kinds in `arten`, or its kept rows would outlive a change there.
  db::Rows rows;
  try {
    rows = db::behalteneZeilen(db, arten, sql, args);
  } catch (const std::exception&) {
    rethrowWrapped("Einheiten konnten nicht geladen werden");
  }
  std::vector<Unit> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanUnit(r));
  return out;
}

}  // namespace

const std::vector<StandardUnit>& StandardUnits() {
  // Built once, on the first call, and shared by reference afterwards. The flag tells whether
  // fractions make sense: hours and metres are decimal, pieces, pairs and sets are not.
  // EnsureStandardUnits writes these values as they stand into new rows.
  static const std::vector<StandardUnit> units = {
      {"C62", "Stück", false},          {"H87", "Stück (Piece)", false},
      {"PR", "Paar", false},            {"SET", "Satz", false},
      {"XPK", "Paket", false},          {"LS", "Pauschale (Lump sum)", false},
      {"E48", "Serviceeinheit", true},  {"MIN", "Minute(n)", true},
      {"HUR", "Stunde(n)", true},       {"DAY", "Tag(e)", true},
      {"WEE", "Woche(n)", true},        {"MON", "Monat(e)", true},
      {"QAN", "Quartal(e)", true},      {"SAN", "Halbjahr(e)", true},
      {"ANN", "Jahr(e)", true},         {"GRM", "Gramm", true},
      {"KGM", "Kilogramm", true},       {"TNE", "Tonne", true},
      {"MLT", "Milliliter", true},      {"LTR", "Liter", true},
      {"MMT", "Millimeter", true},      {"CMT", "Zentimeter", true},
      {"MTR", "Meter", true},           {"KMT", "Kilometer", true},
      {"MTK", "Quadratmeter", true},    {"MTQ", "Kubikmeter", true},
      {"KWH", "Kilowattstunde", true},
  };
  return units;
}

namespace {

// The words a tradesman types for the standard units, beside their names
// and short forms.
constexpr std::pair<std::string_view, std::string_view> kSuchworte[] = {
    {"C62", "Stk St Stück"},     {"H87", "Stk Piece"},        {"SET", "Set"},          {"XPK", "Paket Packung"},
    {"LS", "psch Pauschale"},    {"E48", "Leistung"},         {"MIN", "Minute Minuten"}, {"HUR", "Std h Stunde Stunden"},
    {"DAY", "Tag Tage"},         {"WEE", "Woche Wochen"},     {"MON", "Monat Monate"}, {"ANN", "Jahr Jahre"},
    {"GRM", "Gramm"},            {"KGM", "Kilo"},             {"TNE", "Tonne Tonnen"}, {"LTR", "Ltr Liter"},
    {"MTR", "Meter lfm lfdm laufender"}, {"MTK", "m2 qm"},            {"MTQ", "m3 cbm"},
};

}  // namespace

// A missing name, or one that merely repeats the code, would give "XBX (XBX)" or an empty front
// part, so the code then stands alone.
std::string EinheitAnzeige(std::string_view code, std::string_view name) {
  if (name.empty() || name == code) return std::string(code);
  return std::string(name) + " (" + std::string(code) + ")";
}

std::string EinheitKurzform(std::string_view code, std::string_view name) {
  // Getting the code back unchanged means that there is no usual short form. The name then takes
  // its place, and the code only where the name is empty too: "XBX" with "Kiste" gives "Kiste".
  std::string kurz = fmtde::EinheitKurz(code);
  if (kurz == code) return std::string(name.empty() ? code : name);
  return kurz;
}

std::string EinheitSuchworte(std::string_view code) {
  std::string kurz = fmtde::EinheitKurz(code);
  // The short form comes first so that a unit is found by what its column shows; an unchanged code
  // is dropped because it is no further word. The table's words follow, with a blank between only
  // when something precedes them.
  std::string out = kurz == code ? "" : kurz;
  for (const auto& [c, w] : kSuchworte)
    if (c == code) out += (out.empty() ? "" : " ") + std::string(w);
  return out;
}

// The order of the checks decides which message appears when several apply. The unnamed last
// parameter takes no part in them.
void validateUnit(const std::string& code, const std::string& name, bool) {
  std::string c = trim(code);
  if (c.empty() || trim(name).empty()) throw Error("bitte Code und Name angeben");
  // Measured in bytes on the text as passed, blanks included: " ABCDEFGHI " has 11 and fails here,
  // although its trimmed form has 9.
  if (code.size() > 10) throw Error("der Code darf höchstens 10 Zeichen lang sein");
  if (!ErlaubteEinheitenCodes().count(toUpper(c)))
    throw Error(quote(code) +
                " ist keine zulässige Mengeneinheit für die E-Rechnung. Nach EN 16931 (Regel BR-CL-23) sind nur "
                "Codes aus UN/ECE Recommendation 20 und 21 erlaubt - z. B. C62 für Stück, HUR für Stunde, KGM für "
                "Kilogramm, MTR für Meter, LS für eine Pauschale. Eine Rechnung mit einem anderen Code wird von "
                "öffentlichen Auftraggebern zurückgewiesen");
}

std::vector<Unit> UnitRepository::List() const {
  // The active units and those of articles, each looked up through its
  // index (`is_active` is never NULL), instead of reading every unit; the
  // union drops an active unit that an article uses as well.
  return einheitenListe(DB,
                        std::string(kEinheitSpalten) + " WHERE `is_active` = 1 UNION " + kEinheitSpalten +
                            " WHERE `id` IN (SELECT `unit_id` FROM `products` WHERE `unit_id` IS NOT NULL) ORDER BY "
                            "`name`",
                        {}, daten::kStammdaten | daten::kSonstige);
}

std::vector<Unit> UnitRepository::ListForDocuments() const {
  // The CASE puts the three common codes ahead as 0, 1 and 2; the others share 3 and are sorted by
  // name among themselves.
  return einheitenListe(DB,
                        std::string(kEinheitSpalten) +
                            " WHERE COALESCE(`is_active`, 1) = 1 ORDER BY CASE `code` WHEN 'C62' THEN 0 WHEN 'HUR' "
                            "THEN 1 WHEN 'H87' THEN 2 ELSE 3 END, `name`",
                        {});
}

UnitListe UnitRepository::ListVerwaltung(const UnitFilter& f, int limit) const {
  // A condition that is true for every row lets each filter below append its own " AND ..."
  // without knowing whether it is the first.
  std::string where = "1=1";
  db::Params args;
  if (f.Status == "alle") {
  } else if (f.Status == "inaktiv") {
    where += " AND COALESCE(`is_active`, 1) = 0";
  } else {
    where += " AND COALESCE(`is_active`, 1) = 1";
  }
  if (f.Liste == "rec20" || f.Liste == "rec21") {
    where += " AND `list_code` = ?";
    // The arguments must be appended in the order of their question marks: the list code first,
    // then the search pattern three times.
    args.push_back(f.Liste);
  }
  std::string suche = trim(f.Suche);
  if (!suche.empty()) {
    std::string muster = "%" + toLower(suche) + "%";
    where += " AND (LOWER(`code`) LIKE ? OR LOWER(`name`) LIKE ? OR LOWER(COALESCE(`name_en`, '')) LIKE ?)";
    args.insert(args.end(), {muster, muster, muster});
  }
  UnitListe out;
  // Counts with the same conditions but without the limit, so the caller can tell that more units
  // match than are returned: with 2162 matches and the default limit, Total is 2162 and Units
  // holds 300.
  out.Total = DB.queryRow("SELECT COUNT(*) FROM `units` WHERE " + where, args).get<int64_t>(0);
  if (limit <= 0) limit = 300;
  out.Units = einheitenListe(DB,
                             std::string(kEinheitSpalten) + " WHERE " + where +
                                 " ORDER BY COALESCE(`is_active`, 1) DESC, `name` LIMIT " + std::to_string(limit),
                             args);
  return out;
}

Unit UnitRepository::Get(int64_t id) const {
  return scanUnit(DB.queryRow(std::string(kEinheitSpalten) + " WHERE `id` = ?", {id}));
}

std::optional<std::string> UnitRepository::CodeOf(int64_t id) const {
  auto u = DB.queryOpt("SELECT `code` FROM `units` WHERE `id` = ?", {id});
  if (!u) return std::nullopt;
  return u->get<std::string>(0);
}

std::optional<int64_t> UnitRepository::IDOfCode(const std::string& code) const {
  auto u = DB.queryOpt("SELECT `id` FROM `units` WHERE `code` = ? ORDER BY `id` LIMIT 1", {code});
  if (!u) return std::nullopt;
  return u->get<int64_t>(0);
}

int64_t UnitRepository::Create(const std::string& code, const std::string& name, bool isDecimal) const {
  validateUnit(code, name, isDecimal);
  // The same normalisation the check applied, so the stored code is the permitted one: "kgm" is
  // looked up and stored as "KGM".
  std::string c = toUpper(trim(code));
  std::string n = trim(name);
  // A code that already exists is taken over instead of refused: name and decimal flag are
  // replaced and the unit becomes active again, while its English name and list code stay. The
  // caller receives the existing id.
  auto vorhanden = DB.queryOpt("SELECT `id` FROM `units` WHERE `code` = ?", {c});
  if (vorhanden && vorhanden->get<int64_t>(0) > 0) {
    int64_t id = vorhanden->get<int64_t>(0);
    try {
      DB.exec("UPDATE `units` SET `name` = ?, `is_decimal` = ?, `is_active` = 1 WHERE `id` = ?", {n, isDecimal, id});
    } catch (const std::exception&) {
      rethrowWrapped("Einheit konnte nicht übernommen werden");
    }
    return id;
  }
  try {
    return DB.exec("INSERT INTO `units` (`code`, `name`, `is_decimal`) VALUES (?, ?, ?)", {c, n, isDecimal})
        .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Einheit konnte nicht angelegt werden (Code bereits vergeben?)");
  }
}

void UnitRepository::Update(int64_t id, const std::string& code, const std::string& name, bool isDecimal) const {
  validateUnit(code, name, isDecimal);
  try {
    DB.exec("UPDATE `units` SET `code` = ?, `name` = ?, `is_decimal` = ? WHERE `id` = ?",
            {toUpper(trim(code)), trim(name), isDecimal, id});
  } catch (const std::exception&) {
    rethrowWrapped("Einheit konnte nicht aktualisiert werden (Code bereits vergeben?)");
  }
}

void UnitRepository::SetActive(int64_t id, bool active) const {
  // Looks the unit up first, so that a missing one is told apart from one that already has the
  // requested state.
  if (!DB.queryOpt("SELECT 1 FROM `units` WHERE `id` = ?", {id})) throw NotFound("Einheit nicht gefunden");
  DB.exec("UPDATE `units` SET `is_active` = ? WHERE `id` = ?", {active ? 1 : 0, id});
}

void UnitRepository::Delete(int64_t id) const {
  // The usage count comes before the DELETE so that the user learns how many articles are in the
  // way. An unknown id counts 0 here and is reported only by the affected rows at the end.
  int64_t n = 0;
  try {
    n = DB.queryRow("SELECT COUNT(*) FROM `products` WHERE `unit_id` = ?", {id}).get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Verwendung der Einheit konnte nicht geprüft werden");
  }
  if (n > 0)
    throw Error("Einheit wird von " + std::to_string(n) + " Artikeln verwendet und kann nicht gelöscht werden");
  db::ExecResult r;
  try {
    r = DB.exec("DELETE FROM `units` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Einheit konnte nicht gelöscht werden");
  }
  if (r.rowsAffected == 0) throw NotFound("Einheit nicht gefunden");
}

int UnitRepository::EnsureStandardUnits() const {
  int added = 0;
  for (const auto& s : StandardUnits()) {
    std::optional<db::Row> row;
    try {
      row = DB.queryOpt("SELECT `id` FROM `units` WHERE `code` = ?", {s.Code});
    } catch (const std::exception&) {
      rethrowWrapped(std::string("Einheit ") + s.Code + " konnte nicht geprüft werden");
    }
    // A row with the code is enough, active or not and whatever its name: changes made by the user
    // are not overwritten. A second run therefore adds nothing.
    if (row) continue;
    try {
      DB.exec("INSERT INTO `units` (`code`, `name`, `is_decimal`) VALUES (?, ?, ?)", {s.Code, s.Name, s.IsDecimal});
    } catch (const std::exception&) {
      rethrowWrapped(std::string("Einheit ") + s.Code + " konnte nicht ergänzt werden");
    }
    ++added;
  }
  return added;
}

}  // namespace kh::betriebe
