// Hourly rates and notes of a project.
#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "projects/intern.h"
#include "projects/projects.h"
#include "schema/regel.h"

namespace kh::projects {

namespace {

// An own rate follows into the customer's hourly rates: the row of that
// name gets the amount, and becomes the default when asked or when the
// customer has none. Runs inside the caller's transaction, so that a
// failure here undoes the rate too.
void upsertCustomerHourlyRateBestEffort(db::Session& tx, int64_t customerID, const std::string& name, bool makeDefault,
                           double hourlyRate) {
  // A project without a customer has no list to carry the rate into; returning quietly lets the
  // project's own rate be saved all the same.
  if (customerID <= 0 || name.empty()) return;
  // The customer's row gets two decimals, 85.456 becoming 85.46, while SaveRate writes the
  // project's rate as it was passed.
  const double betrag = RoundN(hourlyRate, 2);
  int64_t id = 0;
  // Several rows may share the name with different valid_from dates. Only the latest gets the new
  // amount, the higher id deciding a tie; the earlier ones keep theirs.
  if (auto r = tx.queryOpt("SELECT `id` FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `name` = ? "
                           "ORDER BY `valid_from` DESC, `id` DESC LIMIT 1" + sperre(tx.dialect()),
                           {customerID, name})) {
    id = r->get<int64_t>(0);
    tx.exec("UPDATE `customer_hourly_rates` SET `hourly_rate` = ? WHERE `id` = ?", {betrag, id});
  } else {
    id = tx.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `is_default`) VALUES "
                 "(?, ?, ?, 0)",
                 {customerID, name, betrag})
             .lastInsertId;
  }
  // Counted after the insert, which writes is_default 0, so a new row does not count itself. A
  // customer's first rate finds 0 here and becomes the default without being asked to.
  const int64_t standard = tx.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `customer_id` = ? AND "
                                       "`is_default` = 1",
                                       {customerID})
                               .get<int64_t>(0);
  if (!makeDefault && standard > 0) return;
  // Clearing comes before setting, which leaves the customer with one default row; the other way
  // round the row just set would be cleared too.
  tx.exec("UPDATE `customer_hourly_rates` SET `is_default` = 0 WHERE `customer_id` = ?", {customerID});
  tx.exec("UPDATE `customer_hourly_rates` SET `is_default` = 1 WHERE `id` = ? AND `customer_id` = ?", {id, customerID});
}

}  // namespace

// Gives the text of a refusal, or an empty text when nothing stands in the way; the caller has to
// test the result, as a missing rate does not throw.
std::string StandardsatzFehlt(db::Session& s, int64_t projectID) {
  // The tests on the rate belong to the LEFT JOIN: a project with no default, or a disabled one,
  // still gives a row with a NULL rate. In the WHERE they would drop that row, and the missing
  // rate would pass for an unknown project, which is not reported.
  auto r = s.queryOpt("SELECT p.`project_number`, COALESCE(p.`billing_mode`, 'time_material'), r.`hourly_rate` FROM "
                      "`erp_projects` p LEFT JOIN `erp_project_rates` r ON r.`id` = p.`default_rate_id` AND "
                      "r.`project_id` = p.`id` AND COALESCE(r.`is_disabled`, 0) = 0 WHERE p.`id` = ?",
                      {projectID});
  // An unknown project and one at a fixed price need no hourly rate. A NULL billing mode counts as
  // time_material and goes on to the check.
  if (!r || r->get<std::string>(1) == "fixed_price") return "";
  // A default rate of 0 is treated like none, since time would be booked at 0,00 € with it.
  if (!r->at(2).isNull() && r->get<double>(2) > 0) return "";
  return "Für das Projekt " + r->get<std::string>(0) +
         " ist kein Standard-Stundensatz hinterlegt – bitte im Projekt einen Stundensatz als Standard festlegen, "
         "damit die Zeit nicht mit 0,00 € gebucht wird";
}

std::vector<Rate> Repository::ListRates(int64_t projectID) const {
  db::Rows rows;
  try {
    // Whether a rate is the default is not kept on the rate but read from the project's
    // default_rate_id, so at most one rate of a project can carry the mark.
    rows = DB.query("SELECT r.`id`, r.`project_id`, r.`source_customer_rate_id`, r.`name`, r.`hourly_rate`, "
                    "r.`sort_order`, COALESCE(r.`is_disabled`, 0), COALESCE(r.`is_overridden`, 0), "
                    "CASE WHEN p.`default_rate_id` = r.`id` THEN 1 ELSE 0 END FROM `erp_project_rates` r "
                    "JOIN `erp_projects` p ON p.`id` = r.`project_id` WHERE r.`project_id` = ? "
                    "ORDER BY r.`sort_order`, r.`id`",
                    {projectID});
  } catch (const std::exception&) {
    rethrowWrapped("Stundensätze konnten nicht geladen werden");
  }
  std::vector<Rate> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Rate s;
    s.ID = r.get<int64_t>(0);
    s.ProjectID = r.get<int64_t>(1);
    s.SourceCustomerRateID = r.opt<int64_t>(2);
    s.Name = r.get<std::string>(3);
    s.HourlyRate = r.get<double>(4);
    s.SortOrder = r.get<int64_t>(5);
    s.IsDisabled = r.get<int64_t>(6) != 0;
    s.IsOverridden = r.get<int64_t>(7) != 0;
    s.IsDefault = r.get<int64_t>(8) != 0;
    out.push_back(std::move(s));
  }
  return out;
}

// Ids below 1 give false without a query, but a rate that is not in the project makes queryRow
// throw.
bool Repository::RateIsFromCustomer(int64_t projectID, int64_t rateID) const {
  if (projectID <= 0 || rateID <= 0) return false;
  auto r = DB.queryRow("SELECT `source_customer_rate_id` FROM `erp_project_rates` WHERE `id` = ? AND `project_id` = ?",
                       {rateID, projectID});
  return r.opt<int64_t>(0).value_or(0) > 0;
}

// A rateID below 1 adds a rate, any other changes that rate of the project; the id is returned
// either way. An own rate is carried on into the customer's rates, while one that came from the
// customer is only marked as overridden here and leaves the customer's row alone. All of it stands
// in one transaction.
int64_t Repository::SaveRate(int64_t projectID, int64_t rateID, const std::string& name, bool makeDefault,
                             double hourlyRate) const {
  const std::string n = trim(name);
  // Only a negative rate is refused. One of 0 can be saved and even made the default, and
  // StandardsatzFehlt then reports it.
  if (projectID < 1 || n.empty() || hourlyRate < 0) throw Invalid("Bitte Bezeichnung und Stundensatz angeben.");
  // The body may run more than once, so the transaction, id and vomKunden are set up inside it and
  // each attempt starts afresh.
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    int64_t id = rateID;
    bool vomKunden = false;
    if (rateID < 1) {
      try {
        id = tx.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`) VALUES (?, ?, ?)",
                     {projectID, n, hourlyRate})
                 .lastInsertId;
      } catch (const std::exception& e) {
        // A transient error goes on unwrapped, so that the retry around this body can still
        // recognise it; wrapped in the message below it would look final. The other handlers in
        // here do the same.
        if (db::isTransient(e)) throw;
        rethrowWrapped("Stundensatz konnte nicht angelegt werden");
      }
    } else {
      try {
        // Also proves that the rate exists in this project: queryRow throws without a row, whereas
        // the UPDATE below would just match nothing and look like a success.
        auto r = tx.queryRow("SELECT `source_customer_rate_id` FROM `erp_project_rates` WHERE `id` = ? AND "
                             "`project_id` = ?" + sperre(tx.dialect()),
                             {rateID, projectID});
        vomKunden = r.opt<int64_t>(0).value_or(0) > 0;
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        rethrowWrapped("Stundensatz nicht gefunden");
      }
      try {
        // A changed customer rate is marked in the same statement, so the new amount cannot be
        // stored without is_overridden. Own rates have no source and are left unmarked.
        tx.exec(std::string("UPDATE `erp_project_rates` SET `name` = ?, `hourly_rate` = ?") +
                    (vomKunden ? ", `is_overridden` = 1" : "") + " WHERE `id` = ? AND `project_id` = ?",
                {n, hourlyRate, rateID, projectID});
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        rethrowWrapped("Stundensatz konnte nicht aktualisiert werden");
      }
    }
    try {
      // Comes after the insert because the id of a new rate is known only then. Without
      // makeDefault the project's default stays as it is.
      if (makeDefault)
        tx.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {id, projectID});
      if (!vomKunden) {
        // A project without a customer gives 0 here, which the helper takes as nothing to do.
        auto k = tx.queryOpt("SELECT COALESCE(`customer_id`, 0) FROM `erp_projects` WHERE `id` = ?", {projectID});
        if (k) upsertCustomerHourlyRateBestEffort(tx, k->get<int64_t>(0), n, makeDefault, hourlyRate);
      }
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Stundensatz konnte nicht übernommen werden");
    }
    tx.commit();
    return id;
  });
}

// Returns the rate's project and the new state, true meaning that the rate is now disabled.
std::pair<int64_t, bool> Repository::ToggleRate(int64_t rateID) const {
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    std::optional<db::Row> r;
    try {
      r = tx.queryRow("SELECT `project_id`, COALESCE(`is_disabled`, 0) FROM `erp_project_rates` WHERE `id` = ?" +
                          sperre(tx.dialect()),
                      {rateID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Stundensatz nicht gefunden");
    }
    const int64_t projekt = r->get<int64_t>(0);
    // The state to be written, not the one read: a stored 0 or NULL gives true, a stored 1 gives
    // false.
    const bool aus = r->get<int64_t>(1) == 0;
    tx.exec("UPDATE `erp_project_rates` SET `is_disabled` = ? WHERE `id` = ?", {aus ? 1 : 0, rateID});
    // A disabled rate must not stay the project's default. The second condition spares a default
    // that is another rate, and enabling the rate again does not bring the mark back.
    if (aus)
      tx.exec("UPDATE `erp_projects` SET `default_rate_id` = NULL WHERE `id` = ? AND `default_rate_id` = ?",
              {projekt, rateID});
    tx.commit();
    return std::pair<int64_t, bool>{projekt, aus};
  });
}

// Returns the project the rate belonged to, read first because the row that tells it is gone
// afterwards.
int64_t Repository::DeleteRate(int64_t rateID) const {
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    int64_t projekt = 0;
    try {
      projekt = tx.queryRow("SELECT `project_id` FROM `erp_project_rates` WHERE `id` = ?", {rateID}).get<int64_t>(0);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Stundensatz nicht gefunden");
    }
    try {
      // References are cleared before the row is deleted, so that none is left pointing at a
      // missing rate. The entries stay with their amounts and lose only the link; the customer's
      // rates are not touched.
      tx.exec("UPDATE `erp_project_entries` SET `rate_id` = NULL WHERE `rate_id` = ?", {rateID});
      tx.exec("UPDATE `erp_projects` SET `default_rate_id` = NULL WHERE `default_rate_id` = ?", {rateID});
      tx.exec("DELETE FROM `erp_project_rates` WHERE `id` = ?", {rateID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Stundensatz konnte nicht gelöscht werden");
    }
    tx.commit();
    return projekt;
  });
}

std::vector<Note> Repository::ListNotes(int64_t projectID) const {
  db::Rows rows;
  try {
    // The LEFT JOIN keeps notes that have no author or whose user is gone; their display name is
    // then none. The newest note comes first.
    rows = DB.query("SELECT n.`id`, n.`project_id`, n.`note`, n.`created_by`, u.`display_name`, n.`created_at` FROM "
                    "`erp_project_notes` n LEFT JOIN `users` u ON u.`id` = n.`created_by` WHERE n.`project_id` = ? "
                    "ORDER BY n.`id` DESC",
                    {projectID});
  } catch (const std::exception&) {
    rethrowWrapped("Notizen konnten nicht geladen werden");
  }
  std::vector<Note> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back(Note{r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.opt<int64_t>(3),
                       r.opt<std::string>(4), normalizeDateTime(r.at(5))});
  return out;
}

int64_t Repository::AddNoteID(int64_t projectID, int64_t userID, const std::string& text) const {
  // Only a text of length 0 is refused; "   " passes. The trim below serves the check alone, and
  // the text is stored as typed.
  if (text.empty()) throw Invalid("bitte einen Text angeben");
  // past its column on either engine: refused naming the field, never cut
  // (blanks alone are a note the caller may keep)
  if (!trim(text).empty()) schema::WertPruefen("erp_project_notes", "note", text);
  try {
    return DB
        .exec("INSERT INTO `erp_project_notes` (`project_id`, `note`, `created_by`) VALUES (?, ?, ?)",
              {projectID, text, idOderNull(userID)})
        .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Notiz konnte nicht gespeichert werden");
  }
}

void Repository::DeleteNote(int64_t noteID, const std::string& uploadsDir) const {
  try {
    // Here the handler stands outside the retry, so an error is wrapped only once mitWiederholung
    // has let it out, and the body needs no test for transient errors.
    db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      // The note's project is needed to find its documents, so it is read before the note goes. An
      // unknown note is no error: the documents are skipped and the DELETE matches nothing.
      auto n = tx.queryOpt("SELECT `project_id` FROM `erp_project_notes` WHERE `id` = ?", {noteID});
      // An empty uploadsDir deletes the note alone and leaves its documents where they are.
      if (n && !uploadsDir.empty()) DokumenteLoeschenVon(tx, uploadsDir, n->get<int64_t>(0), "note", noteID);
      tx.exec("DELETE FROM `erp_project_notes` WHERE `id` = ?", {noteID});
      tx.commit();
    });
  } catch (const std::exception&) {
    rethrowWrapped("Notiz konnte nicht gelöscht werden");
  }
}

}  // namespace kh::projects
