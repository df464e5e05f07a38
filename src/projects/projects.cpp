/*
 * Stores projects and reads them back, and gives out their numbers. Reads share one SELECT whose
 * rows scan turns into projects by column position. Create and Update check the input, settle the
 * business and then take or check the number and write the row in one transaction, repeated on a
 * lock conflict. Writers share the counter row in the settings: it is created before the
 * transaction and locked before the highest used number is looked up. Deleting collects file paths
 * first and removes the files after the commit.
 */
#include "projects/projects.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "feiertage/feiertage.h"
#include "db/nach_commit.h"
#include "projects/intern.h"
#include "schema/regel.h"
#include "settings/settings.h"

namespace kh::projects {

namespace {

// The two ways a project is billed, and the federal states whose holidays
// a project's site may follow: the choices of the form and of the rules
// of their columns.
std::vector<std::string> abrechnungsarten() { return {"time_material", "fixed_price"}; }
// Taken from the holiday list on each call, so the choices here follow that list.
std::vector<std::string> einsatzlaender() {
  std::vector<std::string> out;
  for (const auto& l : feiertage::Bundeslaender()) out.push_back(l.Code);
  return out;
}
// Projects and templates share one list of billing modes, so the two columns cannot drift apart.
const schema::AuswahlAusCode kAbrechnungsart{"erp_projects", "billing_mode", &abrechnungsarten};
const schema::AuswahlAusCode kVorlagenAbrechnungsart{"project_templates", "billing_mode", &abrechnungsarten};
const schema::AuswahlAusCode kEinsatzland{"erp_projects", "holiday_state", &einsatzlaender};

// The column order is a contract with scan, which reads indexes 0 to 26: a column put in the
// middle shifts every index after it. The LEFT JOINs keep projects without a customer or business
// in the result, and the two COALESCE calls let scan read these columns as plain text.
const char* const kSpalten =
    "SELECT p.`id`, p.`project_number`, p.`name`, p.`betrieb_id`, p.`customer_id`, c.`company_name`, c.`first_name`, "
    "c.`last_name`, b.`name`, p.`status`, p.`start_date`, p.`end_date`, p.`budget`, p.`default_rate_id`, "
    "p.`default_tax_rate`, p.`travel_rate_km`, p.`travel_cost`, p.`project_street`, p.`project_house_number`, "
    "p.`project_zip`, p.`project_city`, p.`contract_number`, p.`order_number`, p.`description`, "
    "COALESCE(p.`billing_mode`, 'time_material'), p.`planned_hours`, COALESCE(p.`holiday_state`, '') "
    "FROM `erp_projects` p LEFT JOIN `customers` c ON c.`id` = p.`customer_id` "
    "LEFT JOIN `betriebe` b ON b.`id` = p.`betrieb_id`";

const char* const kPrefixKey = "project_number_prefix";
const char* const kDigitsKey = "project_number_digits";
const char* const kNextKey = "project_number_next";

// Reads one row of kSpalten. Columns read with opt stay unset on NULL, the others are expected to
// hold a value.
Project scan(const db::Row& r) {
  Project p;
  p.ID = r.get<int64_t>(0);
  p.ProjectNumber = r.get<std::string>(1);
  p.Name = r.get<std::string>(2);
  p.BetriebID = r.opt<int64_t>(3);
  p.CustomerID = r.opt<int64_t>(4);
  // The name stays unset, not empty, when there is no customer or all its name fields are blank.
  std::string anzeige = projectCustomerDisplay(r.opt<std::string>(5), r.opt<std::string>(6), r.opt<std::string>(7));
  if (!anzeige.empty()) p.CustomerDisplay = anzeige;
  p.BetriebName = r.opt<std::string>(8);
  p.Status = r.get<std::string>(9);
  p.StartDate = datumOpt(r.at(10));
  p.EndDate = datumOpt(r.at(11));
  p.Budget = r.opt<double>(12);
  p.DefaultRateID = r.opt<int64_t>(13);
  p.DefaultTaxRate = r.get<double>(14);
  p.TravelRateKm = r.get<double>(15);
  p.TravelCost = r.opt<double>(16);
  p.ProjectStreet = r.opt<std::string>(17);
  p.ProjectHouseNumber = r.opt<std::string>(18);
  p.ProjectZip = r.opt<std::string>(19);
  p.ProjectCity = r.opt<std::string>(20);
  p.ContractNumber = r.opt<std::string>(21);
  p.OrderNumber = r.opt<std::string>(22);
  p.Description = r.opt<std::string>(23);
  p.BillingMode = r.get<std::string>(24);
  p.PlannedHours = r.opt<double>(25);
  p.HolidayState = r.get<std::string>(26);
  return p;
}

// Runs the shared SELECT with the caller's condition, highest id first; a limit of 0 or less means
// all rows. The LIMIT placeholder comes last in the SQL, so its value must go behind those of the
// condition; p is a copy, which leaves the caller's list as it was.
std::vector<Project> liste(const db::DB& db, const std::string& where, db::Params p, int64_t limit = 0) {
  db::Rows rows;
  std::string grenze;
  if (limit > 0) {
    grenze = " LIMIT ?";
    p.push_back(limit);
  }
  try {
    rows = db.query(std::string(kSpalten) + where + " ORDER BY p.`id` DESC" + grenze, p);
  } catch (const std::exception&) {
    rethrowWrapped("Projekte konnten nicht geladen werden");
  }
  std::vector<Project> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scan(r));
  return out;
}

// A setting read through the transaction, so that the numbering sees what
// the counter lock protects; nullopt when missing or NULL.
std::optional<std::string> einstellung(db::Session& q, const std::string& key) {
  auto r = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {key});
  if (!r || r->at(0).isNull()) return std::nullopt;
  return r->get<std::string>(0);
}

// Reads a setting as a whole number above 0. A missing value, text that is no number, 0 and
// negatives all give def, so a stored width of "0" counts as 4 digits and does not stop the
// numbering.
int64_t positivOder(const std::optional<std::string>& v, int64_t def) {
  if (!v) return def;
  auto n = settings::parseInt(trim(*v));
  return n && *n > 0 ? *n : def;
}

struct Nummernkreis {
  std::string prefix;
  int64_t digits = 4, next = 1;
};

// The counter comes in as an argument because the callers obtain it differently: the draw gets it
// with the lock, the preview by a plain read.
Nummernkreis nummernkreis(db::Session& q, const std::optional<std::string>& next) {
  Nummernkreis k;
  // Only a missing or NULL prefix becomes P; an empty one that was stored stays empty.
  k.prefix = einstellung(q, kPrefixKey).value_or("P");
  k.digits = positivOder(einstellung(q, kDigitsKey), 4);
  k.next = positivOder(next, 1);
  return k;
}

// Prefix P with 4 digits turns 7 into P0007.
std::string formatieren(const Nummernkreis& k, int64_t n) {
  return k.prefix + settings::padLeft(std::to_string(n), int(k.digits));
}

// The next number inside tx, with the counter row locked; advances the
// counter past it.
std::string generateNextProjectNumber(db::Session& tx) {
  try {
    // The lock has to come before the look at existing numbers, or two transactions could both
    // find the same highest one.
    auto next = settings::ZaehlerSperren(tx, kNextKey);
    Nummernkreis k = nummernkreis(tx, next);
    // The higher of counter and existing numbers wins, so a number typed in by hand is not drawn
    // again: a counter of 5 with P0012 in use gives 13, and the counter moves on to 14. It is
    // written in the same transaction and falls back with it when that is rolled back.
    int64_t n = std::max(k.next, maxExistingProjectNumber(tx, k.prefix) + 1);
    settings::SetWithCategoryTx(tx, kNextKey, std::to_string(n + 1), "projects");
    return formatieren(k, n);
  } catch (const std::exception&) {
    rethrowWrapped("Projektnummer konnte nicht vergeben werden");
  }
}

// eigeneID leaves out the project being changed, which may keep its number; Create has no row yet
// and passes 0.
void nummerFrei(db::Session& q, const std::string& nummer, int64_t eigeneID) {
  auto r = q.queryOpt("SELECT `id` FROM `erp_projects` WHERE `project_number` = ? AND `id` <> ?", {nummer, eigeneID});
  if (r) throw Conflict("die Projektnummer " + nummer + " ist bereits vergeben");
}

// The first 19 values of both the INSERT and the UPDATE, in their column order; each caller
// appends its own rest. Update also reads index 2, the business, again for the tasks, so that
// position must not move.
db::Params werte(const ProjectInput& in, const std::string& nummer) {
  return {nummer,
          in.Name,
          idOderNull(in.BetriebID),
          idOderNull(in.CustomerID),
          in.Status,
          textOderNull(in.StartDate),
          textOderNull(in.EndDate),
          betragOderNull(in.Budget),
          idOderNull(in.DefaultRateID),
          in.DefaultTaxRate,
          in.TravelRateKm,
          betragOderNull(in.TravelCost),
          textOderNull(in.ProjectStreet),
          textOderNull(in.ProjectHouseNumber),
          textOderNull(in.ProjectZip),
          textOderNull(in.ProjectCity),
          textOderNull(in.ContractNumber),
          textOderNull(in.OrderNumber),
          textOderNull(in.Description)};
}

// Anything unknown, an empty mode included, becomes time_material. A mode added to
// abrechnungsarten must be added here too, or it would pass validate and still be stored as
// time_material.
std::string abrechnungsart(const std::string& m) { return m == "fixed_price" ? "fixed_price" : "time_material"; }

// The MariaDB counter row exists before the drawing transactions start:
// drawers that create the same new row inside their transactions deadlock.
void zaehlerAnlegen(const db::DB& db) {
  if (!db.isMariaDB()) return;
  try {
    // IGNORE leaves an existing counter as it is. A new row holds NULL, meaning no counter yet,
    // and the numbering then starts from 1 or behind the highest number in use.
    db.exec("INSERT IGNORE INTO `settings` (`key`, `value`, `category`) VALUES (?, NULL, 'projects')", {kNextKey});
  } catch (const std::exception& e) {
    // The draw inside the transaction reports a real failure.
    log::line(log::kWarnung, std::string("Projektnummernkreis anlegen: ") + e.what());
  }
}

}  // namespace

std::optional<std::string> datumOpt(const db::Value& v) {
  std::string d = normalizeProjectDate(v);
  if (d.empty()) return std::nullopt;
  return d;
}

// An id of 0 or less means nothing was chosen and is stored as NULL.
db::Value idOderNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
// Only a truly empty text becomes NULL. Nothing is trimmed here, so blanks are stored as given.
db::Value textOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
// Exactly 0 counts as not given: after saving, a budget of 0 cannot be told from none. Negative
// amounts pass through.
db::Value betragOderNull(double v) { return v == 0 ? db::Value() : db::Value(v); }

// Returns SQL and also appends its values to p, so it must be called when p already holds the
// values of all placeholders that stand before it.
std::string betriebBedingung(const Betriebsauswahl& erlaubt, const std::string& spalte, db::Params& p) {
  return db::betriebOderOhne(erlaubt, spalte, p);
}

// Cuts a timestamp to its day: "2026-03-02 08:15:00" becomes "2026-03-02". Shorter text passes
// unchanged, and whether it is a date is not checked here.
std::string normalizeProjectDate(const db::Value& v) {
  if (v.isNull()) return "";
  std::string s = trim(v.asString());
  return s.size() > 10 ? s.substr(0, 10) : s;
}

std::string normalizeDateTime(const db::Value& v) {
  if (v.isNull()) return "";
  return v.asString();
}

// Tests the form first and the calendar second: 2026-02-30 has the right form, but ok() refuses
// it. The length check must stay in front, as the fixed positions are read right after it.
bool validISODate(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int y = 0, m = 0, d = 0;
  // Digits are checked one by one because from_chars alone would accept a minus sign or stop
  // quietly at the first other character.
  auto teil = [&](size_t von, size_t len, int& out) {
    for (size_t i = von; i < von + len; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    std::from_chars(s.data() + von, s.data() + von + len, out);
    return true;
  };
  if (!teil(0, 4, y) || !teil(5, 2, m) || !teil(8, 2, d)) return false;
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(unsigned(m)),
                                     std::chrono::day(unsigned(d)))
      .ok();
}

// Accepts a state's code in any case and with blanks around it. An unknown code gives an empty
// text, which the writers store as NULL, so it is dropped without an error.
std::string einsatzland(const std::string& s) {
  std::string c = toUpper(trim(s));
  for (const auto& l : feiertage::Bundeslaender())
    if (l.Code == c) return c;
  return "";
}

// The company name wins over the person's name. The outer trim removes the joining blank when one
// part is missing, so a last name alone comes out without a leading blank, and no names at all
// give an empty text.
std::string projectCustomerDisplay(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                   const std::optional<std::string>& last) {
  std::string f = trim(company.value_or(""));
  if (!f.empty()) return f;
  return trim(trim(first.value_or("")) + " " + trim(last.value_or("")));
}

// A start of 08:00 without an end gives "08:00–". Without a start the result is empty, even when
// an end is set.
std::string Entry::Zeitspanne() const {
  if (!StartTime || StartTime->empty()) return "";
  return *StartTime + "\u2013" + EndTime.value_or("");
}

// Returns the highest number in use under the prefix, or 0 when there is none, so that callers can
// simply add 1.
int64_t maxExistingProjectNumber(db::Session& q, const std::string& prefix) {
  // Zero-padded numbers of one prefix order as texts by length first: the
  // first row that is exactly prefix + digits is the largest, so the rows
  // are read in small batches instead of all numbers at once.
  const int64_t kStapel = 64;
  for (int64_t offset = 0;; offset += kStapel) {
    auto rows = q.query(
        "SELECT `project_number` FROM `erp_projects` WHERE `project_number` LIKE ? ORDER BY LENGTH(`project_number`) "
        "DESC, `project_number` DESC LIMIT ? OFFSET ?",
        {prefix + "%", kStapel, offset});
    int64_t best = 0;
    bool gefunden = false;
    for (const auto& r : rows) {
      std::string n = r.get<std::string>(0);
      // LIKE may ignore case and reads % and _ in the prefix as wildcards, so the prefix is
      // compared again exactly.
      if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
      std::string_view ziffern(n.data() + prefix.size(), n.size() - prefix.size());
      bool nurZiffern = true;
      for (char c : ziffern)
        if (c < '0' || c > '9') nurZiffern = false;
      // With prefix P, a number such as PX12 also matches the query but belongs to another series.
      if (!nurZiffern) continue;
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), v);
      // Digits too long for 64 bits are passed over and do not end the search.
      if (ec != std::errc() || ptr != ziffern.data() + ziffern.size()) continue;
      // the database's collation may order equal lengths differently from
      // the digits (case, accents of the prefix); the batch decides.
      if (!gefunden || v > best) best = v;
      gefunden = true;
    }
    // The first batch with a matching number ends the search. A full batch of 64 without one leads
    // to the next, and a shorter one was the last.
    if (gefunden) return best;
    if (int64_t(rows.size()) < kStapel) return 0;
  }
}

// Shows the number a draw would give now, by the same formula but without locking or moving the
// counter. It reserves nothing: another project may take that number before this one is saved.
std::string PeekNextProjectNumber(const db::DB& db) {
  try {
    db::Session q = db.beginRead();
    Nummernkreis k = nummernkreis(q, einstellung(q, kNextKey));
    return formatieren(k, std::max(k.next, maxExistingProjectNumber(q, k.prefix) + 1));
  } catch (const std::exception&) {
    rethrowWrapped("Projektnummer konnte nicht vergeben werden");
  }
}

void validate(const ProjectInput& in) {
  if (in.Name.empty()) throw Invalid("bitte einen Projektnamen angeben");
  if (in.Status != "active" && in.Status != "paused" && in.Status != "completed" && in.Status != "archived")
    throw Invalid("ungültiger Status");
  // An empty mode is allowed, since abrechnungsart turns it into time_material on writing.
  if (const auto arten = abrechnungsarten();
      !in.BillingMode.empty() && std::find(arten.begin(), arten.end(), in.BillingMode) == arten.end())
    throw Invalid("ungültige Abrechnungsart");
}

std::vector<Project> Repository::ListFiltered(const std::string& status, const std::string& search,
                                              const Betriebsauswahl& erlaubt, int64_t limit) const {
  db::Params p;
  // The condition that is true for all rows lets each filter below start with AND, whichever of
  // them are used.
  std::string w = " WHERE 1=1";
  if (!status.empty()) {
    w += " AND p.`status` = ?";
    p.push_back(status);
  }
  std::string s = trim(search);
  if (!s.empty()) {
    w += " AND (p.`name` LIKE ? OR p.`project_number` LIKE ? OR c.`company_name` LIKE ? OR c.`first_name` LIKE ? OR "
         "c.`last_name` LIKE ? OR p.`project_city` LIKE ? OR p.`project_zip` LIKE ?)";
    // One value for each of the seven placeholders above; a further searched column needs a
    // further pass.
    for (int i = 0; i < 7; ++i) p.push_back("%" + s + "%");
  }
  w += betriebBedingung(erlaubt, "p.`betrieb_id`", p);
  return liste(DB, w, p, limit);
}

std::vector<Project> Repository::ListByCustomer(int64_t customerID, const Betriebsauswahl& erlaubt) const {
  // The customer must be the first value, as betriebBedingung appends its own behind it.
  db::Params p{customerID};
  std::string w = " WHERE p.`customer_id` = ?" + betriebBedingung(erlaubt, "p.`betrieb_id`", p);
  return liste(DB, w, p);
}

Project Repository::Get(int64_t id) const {
  return scan(DB.queryRow(std::string(kSpalten) + " WHERE p.`id` = ?", {id}));
}

namespace {

// A project is billed by a business: with one business it is that one,
// with several the caller names it. Only an installation without any
// business keeps projects without one.
ProjectInput mitBetrieb(const db::DB& db, const ProjectInput& in) {
  // A business the caller named is taken as it is, without asking whether it is active.
  if (in.BetriebID > 0) return in;
  ProjectInput out = in;
  // Two rows are enough to tell none, one and several apart. Only active businesses count; with
  // none, the id stays unset and is stored as NULL.
  const auto r = db.query("SELECT `id` FROM `betriebe` WHERE `is_active` = 1 ORDER BY `id` LIMIT 2");
  if (r.size() > 1) throw Invalid("bitte einen Betrieb auswählen");
  if (r.size() == 1) out.BetriebID = r.front().get<int64_t>(0);
  return out;
}

}  // namespace

int64_t Repository::Create(const ProjectInput& eingabe) const {
  validate(eingabe);
  const ProjectInput in = mitBetrieb(DB, eingabe);
  const std::string gegeben = trim(in.ProjectNumber);
  // Only a drawn number needs the counter row. It is created outside the transaction below, so it
  // stays even when that one fails.
  if (gegeben.empty()) zaehlerAnlegen(DB);
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // Set anew on each attempt: a number drawn in an attempt that was rolled back must not be
    // carried into the next.
    std::string nummer = gegeben;
    if (nummer.empty())
      nummer = generateNextProjectNumber(tx);
    else
      nummerFrei(tx, nummer, 0);
    db::Params p = werte(in, nummer);
    // These four continue the column list after the description, in the order of the INSERT.
    p.push_back(idOderNull(in.CreatedBy));
    p.push_back(abrechnungsart(in.BillingMode));
    p.push_back(betragOderNull(in.PlannedHours));
    p.push_back(textOderNull(einsatzland(in.HolidayState)));
    int64_t id = 0;
    try {
      id = tx.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`, `status`, "
                   "`start_date`, `end_date`, `budget`, `default_rate_id`, `default_tax_rate`, `travel_rate_km`, "
                   "`travel_cost`, `project_street`, `project_house_number`, `project_zip`, `project_city`, "
                   "`contract_number`, `order_number`, `description`, `created_by`, `billing_mode`, `planned_hours`, "
                   "`holiday_state`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   p)
               .lastInsertId;
    } catch (const std::exception& e) {
      // Lock conflicts go on unwrapped to the retry, which starts the whole block again, number
      // included.
      if (db::isTransient(e)) throw;
      rethrowWrapped("Projekt konnte nicht angelegt werden");
    }
    tx.commit();
    return id;
  });
}

// Works like Create on an existing row and leaves its creator untouched. A blank number does not
// mean keep the old one: a new one is drawn.
void Repository::Update(int64_t id, const ProjectInput& eingabe) const {
  validate(eingabe);
  const ProjectInput in = mitBetrieb(DB, eingabe);
  const std::string gegeben = trim(in.ProjectNumber);
  if (gegeben.empty()) zaehlerAnlegen(DB);
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    std::string nummer = gegeben;
    if (nummer.empty())
      nummer = generateNextProjectNumber(tx);
    else
      nummerFrei(tx, nummer, id);
    db::Params p = werte(in, nummer);
    p.push_back(abrechnungsart(in.BillingMode));
    p.push_back(betragOderNull(in.PlannedHours));
    p.push_back(textOderNull(einsatzland(in.HolidayState)));
    // The id comes last because its placeholder stands in the WHERE.
    p.push_back(id);
    // Both updates are in one transaction, so project and tasks change business together or not at
    // all. The comparison treats NULL as 0, which limits the second update to tasks whose business
    // really differs.
    try {
      tx.exec("UPDATE `erp_projects` SET `project_number` = ?, `name` = ?, `betrieb_id` = ?, `customer_id` = ?, "
              "`status` = ?, `start_date` = ?, `end_date` = ?, `budget` = ?, `default_rate_id` = ?, "
              "`default_tax_rate` = ?, `travel_rate_km` = ?, `travel_cost` = ?, `project_street` = ?, "
              "`project_house_number` = ?, `project_zip` = ?, `project_city` = ?, `contract_number` = ?, "
              "`order_number` = ?, `description` = ?, `billing_mode` = ?, `planned_hours` = ?, `holiday_state` = ? "
              "WHERE `id` = ?",
              p);
      // The project's tasks move with it to its business.
      tx.exec("UPDATE `tasks` SET `betrieb_id` = ? WHERE `related_entity_type` = 'project' AND "
              "`related_entity_id` = ? AND COALESCE(`betrieb_id`, 0) <> COALESCE(?, 0)",
              {p[2], id, p[2]});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Projekt konnte nicht aktualisiert werden");
    }
    tx.commit();
  });
}

// Works inside the caller's transaction and leaves the commit to the caller. With an empty
// uploadsDir only rows are deleted and no file is touched.
void Repository::DeleteTx(db::Session& tx, int64_t id, const std::string& uploadsDir) const {
  // The files of the project's documents and receipts go with it, but only
  // once the deletion is committed.
  std::vector<std::string> pfade;
  // The paths must be read before the DELETE, as the rows holding them may be gone afterwards.
  if (!uploadsDir.empty()) {
    for (const auto& r : tx.query("SELECT `file_path` FROM `erp_project_documents` WHERE `project_id` = ? UNION ALL "
                                  "SELECT `receipt_path` FROM `erp_project_entries` WHERE `project_id` = ? AND "
                                  "`receipt_path` IS NOT NULL",
                                  {id, id}))
      pfade.push_back(r.get<std::string>(0));
  }
  tx.exec("DELETE FROM `erp_projects` WHERE `id` = ?", {id});
  // The function captures copies of the directory and the paths, because it runs after this method
  // has returned.
  if (!pfade.empty()) db::nachCommit(tx, [uploadsDir, pfade] { dateienEntfernen(uploadsDir, pfade); });
}

void Repository::Delete(int64_t id, const std::string& uploadsDir) const {
  // The message is added outside the retry, so that a lock conflict reaches mitWiederholung in its
  // original form and only the final failure is wrapped.
  try {
    db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      DeleteTx(tx, id, uploadsDir);
      tx.commit();
    });
  } catch (const std::exception&) {
    rethrowWrapped("Projekt konnte nicht gelöscht werden");
  }
}

}  // namespace kh::projects
