// Project templates: a project's billing mode, rates, task titles and
// milestones saved for reuse, and applied to a new project.
#include <boost/json.hpp>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

namespace json = boost::json;

namespace {

// A column that cannot be decoded reads as no entries: one broken template
// never hides the others.
json::array feld(const std::optional<std::string>& text, int64_t id, const char* spalte) {
  // No text is a normal state and gives no warning, unlike text that does not parse.
  if (!text || text->empty()) return {};
  json::error_code ec;
  json::value v = json::parse(*text, ec);
  // Valid JSON of another kind, such as an object, is treated like broken text.
  if (ec || !v.is_array()) {
    log::line(log::kWarnung, "Projektvorlage " + std::to_string(id) + ": " + spalte + " nicht lesbar");
    return {};
  }
  return v.as_array();
}

// The parser picks the type by how the number is written: 52 arrives as an integer and 5.2E1, as
// json::serialize writes it, as a double. Both must read as 52. A missing key arrives as a null
// pointer and reads as 0, as does a value that is no number.
double zahl(const json::value* v) {
  if (!v) return 0;
  if (v->is_double()) return v->as_double();
  if (v->is_int64()) return double(v->as_int64());
  if (v->is_uint64()) return double(v->as_uint64());
  return 0;
}

std::string text(const json::value* v) { return v && v->is_string() ? std::string(v->as_string()) : ""; }

}  // namespace

namespace {

// Serves both the list and the loading of one template. The condition wo is SQL text that starts
// with " AND", which is why the query has WHERE 1=1, and p holds its values in the order of the
// placeholders.
std::vector<Vorlage> vorlagenLesen(const db::DB& db, const std::string& wo, const db::Params& p) {
  std::vector<Vorlage> out;
  for (const auto& r : db.query("SELECT `id`, `name`, COALESCE(`description`, ''), `billing_mode`, `default_tax_rate`, "
                                "`planned_hours`, `budget`, `rates_json`, `tasks_json`, `milestones_json`, "
                                "`betrieb_id` FROM `project_templates` WHERE 1=1" +
                                    wo + " ORDER BY `name`, `id`",
                                p)) {
    // Filled by position: the three empty braces are the lists of rates, tasks and milestones read
    // below, and the business comes last.
    Vorlage v{r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
              r.get<double>(4), r.opt<double>(5), r.opt<double>(6), {}, {}, {}, r.opt<int64_t>(10)};
    for (const auto& e : feld(r.opt<std::string>(7), v.ID, "Stundensätze"))
      if (e.is_object()) {
        // Only a literal true marks the default rate. A template without the key has no marked
        // rate, which VorlageAnwenden allows for.
        const json::value* standard = e.as_object().if_contains("default");
        v.Saetze.push_back({text(e.as_object().if_contains("name")), zahl(e.as_object().if_contains("rate")),
                            standard && standard->is_bool() && standard->as_bool()});
      }
    for (const auto& e : feld(r.opt<std::string>(8), v.ID, "Aufgaben"))
      if (e.is_string()) v.Aufgaben.emplace_back(e.as_string());
    for (const auto& e : feld(r.opt<std::string>(9), v.ID, "Meilensteine"))
      if (e.is_object())
        v.Meilensteine.push_back({text(e.as_object().if_contains("title")), zahl(e.as_object().if_contains("percent"))});
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::vector<Vorlage> Repository::Vorlagen(const Betriebsauswahl& erlaubt) const {
  db::Params p;
  // The call also fills p, so it has to come before the query that uses p.
  const std::string wo = betriebBedingung(erlaubt, "`betrieb_id`", p);
  return vorlagenLesen(DB, wo, p);
}

Vorlage Repository::VorlageLaden(int64_t templateID, const Betriebsauswahl& erlaubt) const {
  // The id goes in first because its placeholder stands before those of the business condition.
  db::Params p{templateID};
  const std::string wo = " AND `id` = ?" + betriebBedingung(erlaubt, "`betrieb_id`", p);
  auto l = vorlagenLesen(DB, wo, p);
  // A template of a business that is not allowed looks the same to the caller as one that does not
  // exist.
  if (l.empty()) throw db::NoRows();
  return std::move(l.front());
}

// Saves a copy of what the project holds now; later changes to the project do not reach the
// template. Returns the new template's id.
int64_t Repository::VorlageAusProjekt(int64_t projectID, const std::string& name, const std::string& description,
                                      int64_t userID) const {
  const std::string n = trim(name);
  if (n.empty()) throw Invalid("bitte einen Namen für die Vorlage angeben");
  const Project p = Get(projectID);
  json::array saetze, aufgaben, meilensteine;
  for (const auto& r : ListRates(projectID)) {
    // A switched-off rate stays behind, even if it is the project's default; the template then has
    // no marked rate.
    if (r.IsDisabled) continue;
    json::object o{{"name", r.Name}, {"rate", r.HourlyRate}};
    // the rate time is booked at goes with the template
    if (r.IsDefault) o["default"] = true;
    saetze.push_back(std::move(o));
  }
  // A template carries the work still to plan: not the tasks done, nor the
  // warranty reminders an acceptance made, whose titles carry the old
  // project's dates, number and name.
  std::set<int64_t> ausAbnahme;
  for (const auto& r : DB.query("SELECT `task_id` FROM `project_acceptances` WHERE `project_id` = ? AND `task_id` IS "
                                "NOT NULL",
                                {projectID}))
    ausAbnahme.insert(r.get<int64_t>(0));
  for (const auto& a : Aufgaben(projectID))
    if (!a.Erledigt() && !ausAbnahme.count(a.ID)) aufgaben.push_back(json::string(a.Titel));
  for (const auto& m : Meilensteine(projectID)) {
    // Milestones are saved as percentages so that they fit a project with another budget. A
    // percentage of its own wins over the amount: 15000 of a budget of 60000 gives 25, and 10000
    // gives 16.67 after rounding. An amount without a budget stays at 0 and is left out below.
    double prozent = 0;
    if (m.Prozent)
      prozent = *m.Prozent;
    else if (m.Betrag && p.Budget && *p.Budget > 0)
      prozent = RoundN(*m.Betrag / *p.Budget * 100, 2);
    if (prozent > 0) meilensteine.push_back(json::object{{"title", m.Titel}, {"percent", prozent}});
  }
  // Any billing mode other than fixed_price is saved as time_material.
  return DB
      .exec("INSERT INTO `project_templates` (`name`, `description`, `billing_mode`, `default_tax_rate`, "
            "`planned_hours`, `budget`, `rates_json`, `tasks_json`, `milestones_json`, `created_by`, `betrieb_id`) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {n, textOderNull(description), p.BillingMode == "fixed_price" ? "fixed_price" : "time_material",
             p.DefaultTaxRate, p.PlannedHours, p.Budget, json::serialize(saetze), json::serialize(aufgaben),
             json::serialize(meilensteine), idOderNull(userID), idOderNull(p.BetriebID.value_or(0))})
      .lastInsertId;
}

// An unknown id deletes nothing and raises no error. Projects made from the template keep their
// rates, tasks and milestones, since those were copied.
void Repository::VorlageLoeschen(int64_t templateID) const {
  DB.exec("DELETE FROM `project_templates` WHERE `id` = ?", {templateID});
}

// Adds the template's content to the project in one transaction, so a milestone that is refused
// takes the rates and tasks added before it back out.
void Repository::VorlageAnwenden(int64_t projectID, int64_t templateID, int64_t userID) const {
  const Vorlage v = VorlageLaden(templateID);
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // Read for its lock alone, so that two runs for one project do not both find the same rate
    // missing.
    tx.queryOpt("SELECT `id` FROM `erp_projects` WHERE `id` = ?" + sperre(tx.dialect()), {projectID});
    // Compared in lower case: a project with "geselle" at 50 keeps it and does not get "Geselle"
    // at 52. Switched-off rates count as present too.
    std::set<std::string> vorhanden;
    for (const auto& r : tx.query("SELECT `name` FROM `erp_project_rates` WHERE `project_id` = ?", {projectID}))
      vorhanden.insert(toLower(r.get<std::string>(0)));
    for (size_t i = 0; i < v.Saetze.size(); ++i) {
      if (vorhanden.count(toLower(v.Saetze[i].Name))) continue;
      // The override mark keeps applyCustomerRates from replacing the template's name and price.
      // Starting at 100 sorts these rates behind the project's own low numbers; the third one gets
      // 102.
      tx.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`, `sort_order`, `is_overridden`) "
              "VALUES (?, ?, ?, ?, 1)",
              {projectID, v.Saetze[i].Name, v.Saetze[i].Satz, int64_t(i + 100)});
    }
    // The project books time at the template's default rate, unless it has
    // one of its own already. A template saved before it carried the mark
    // names it only when it has a single rate.
    const VorlageSatz* standard = nullptr;
    // Points into v, which outlives the lambda and is not changed. With several marked rates the
    // last one would be taken.
    for (const auto& s : v.Saetze)
      if (s.Standard) standard = &s;
    if (!standard && v.Saetze.size() == 1) standard = &v.Saetze.front();
    if (standard) {
      // The project's own default counts only if its row exists, belongs to this project and is
      // switched on; otherwise the template's rate takes its place.
      auto eigener = tx.queryOpt("SELECT r.`id` FROM `erp_projects` p JOIN `erp_project_rates` r ON r.`id` = "
                                 "p.`default_rate_id` AND r.`project_id` = p.`id` WHERE p.`id` = ? AND "
                                 "COALESCE(r.`is_disabled`, 0) = 0",
                                 {projectID});
      if (!eigener) {
        int64_t satz = 0;
        // Looked up by name instead of by the id just inserted, because the loop above may have
        // skipped the rate for one the project already had. That row then becomes the default. The
        // first match in sort order is taken.
        for (const auto& r : tx.query("SELECT `id`, `name` FROM `erp_project_rates` WHERE `project_id` = ? AND "
                                      "COALESCE(`is_disabled`, 0) = 0 ORDER BY `sort_order`, `id`",
                                      {projectID}))
          if (satz == 0 && toLower(r.get<std::string>(1)) == toLower(standard->Name)) satz = r.get<int64_t>(0);
        // Stays 0 when the only row of that name is switched off; the project's default is then
        // left unchanged.
        if (satz > 0) tx.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {satz, projectID});
      }
    }
    for (const auto& a : v.Aufgaben) AufgabeAnlegenTx(tx, projectID, a, "", "", 0, userID);
    for (const auto& m : v.Meilensteine) {
      // Puts the milestone's title in front of the message, so the user can see which one was
      // refused. The exception still leaves before the commit.
      try {
        MeilensteinSpeichernTx(tx, projectID, m.Titel, "", 0, m.Prozent);
      } catch (const Invalid&) {
        rethrowWrapped("Meilenstein " + quote(m.Titel));
      }
    }
    tx.commit();
  });
}

}  // namespace kh::projects
