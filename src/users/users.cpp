/*
 * Stores users and roles in the database and holds the fixed lists that go with them: role
 * templates, the permissions on offer and the hints a user can dismiss. A role's permissions are
 * kept as JSON text and handled as a PermMap. The guarded changes count, in one transaction with
 * the write, how many active users would still hold user administration afterwards, and throw
 * AdminLockout before writing when none would. Their unguarded counterparts write the same columns
 * without that count, so the choice between them rests with the caller.
 */
#include "users/users.h"

#include <boost/json.hpp>
#include <cstdio>

#include "common/log.h"
#include "common/error.h"
#include "common/strings.h"
#include "users/benutzerlisten.h"

namespace kh::users {
namespace json = boost::json;

// The three texts belong to UpdateGuarded, DeactivateGuarded and UpdateRoleGuarded, in this order,
// and travel in the AdminLockout each of them throws.
const char* const kLetzterAdminAenderung =
    "Diese Änderung würde den letzten Zugang zur Benutzerverwaltung entfernen. Bitte zuerst einem anderen aktiven "
    "Benutzer eine Rolle mit dem Recht „Benutzerverwaltung“ zuweisen.";
const char* const kLetzterAdminDeaktivieren =
    "Dieser Benutzer ist der letzte Zugang zur Benutzerverwaltung und kann nicht deaktiviert werden.";
const char* const kLetzterAdminRechte =
    "Diese Rechteänderung würde den letzten Zugang zur Benutzerverwaltung entfernen. Bitte zuerst einer anderen "
    "Rolle mit aktiven Benutzern das Recht „Benutzerverwaltung“ geben.";

namespace {

// scanUser reads these columns by position, 0 to 8, so a change of order here needs the same
// change there. The text stops before FROM so that a caller can append columns of its own; its
// FROM must use the aliases u and r.
const char* const kUserColumns =
    "SELECT u.`id`, u.`username`, u.`email`, u.`display_name`, u.`role_id`, r.`name`, u.`is_active`, "
    "u.`totp_enabled`, u.`last_login`";

// Fills only what kUserColumns selects. SearchDelayMs and PasskeyCount keep their defaults until
// Get sets them. The last login may be NULL and is therefore read as an optional.
User scanUser(const db::Row& r) {
  User u;
  u.ID = r.get<int64_t>(0);
  u.Username = r.get<std::string>(1);
  u.Email = r.get<std::string>(2);
  u.DisplayName = r.get<std::string>(3);
  u.RoleID = r.get<int64_t>(4);
  u.RoleName = r.get<std::string>(5);
  u.IsActive = r.get<int64_t>(6) != 0;
  u.TOTPEnabled = r.get<int64_t>(7) != 0;
  u.LastLogin = r.opt<std::string>(8);
  return u;
}

// Permission text as a map; unreadable text or entries that are not the
// boolean true grant nothing.
PermMap decodePerms(const std::string& text) {
  PermMap m;
  json::error_code ec;
  json::value v = json::parse(text, ec);
  // An empty map grants nothing, so a damaged text takes rights away and never adds any.
  if (ec || !v.is_object()) return m;
  // An entry of false is kept as false, while other types are dropped:
  // {"finance":true,"tasks":false,"users":1} gives finance true, tasks false and no entry for
  // users. Readers must therefore look at the value and not only at whether the key is present.
  for (const auto& kv : v.as_object())
    if (kv.value().is_bool()) m[std::string(kv.key())] = kv.value().as_bool();
  return m;
}

// Entries of false are written too, so a map that was read and saved again keeps them. An empty
// map becomes "{}".
std::string encodePerms(const PermMap& perms) {
  json::object o;
  for (const auto& [k, v] : perms) o[k] = v;
  return json::serialize(o);
}

// This decides who counts for the lockout guard: "*" or "users" has to be present and true. Any
// other permission, however wide, does not count.
bool isAdmin(const PermMap& p) {
  auto star = p.find("*");
  auto users = p.find("users");
  return (star != p.end() && star->second) || (users != p.end() && users->second);
}

// The guard on the handle or inside a transaction. lockRows takes row locks
// on MariaDB so that concurrent guarded changes wait for each other.
template <class Q>
int64_t adminsAfterChangeOn(Q& q, const PlannedChange& c, bool lockRows) {
  // Suppose two administrators deactivate each other at the same moment. Without locks both
  // transactions would count one remaining and both would go ahead, leaving none. Roles are read
  // before users in every call, so the guarded changes also take their locks in the same order.
  std::string lock = lockRows ? " FOR UPDATE" : "";
  std::map<int64_t, PermMap> roles;
  db::Rows rr;
  try {
    rr = q.query("SELECT `id`, `permissions` FROM `roles`" + lock);
  } catch (const std::exception&) {
    // The guard must not decide on an incomplete list, so a failed read ends the whole check with
    // an error instead of a count.
    rethrowWrapped("Rollenrechte konnten nicht vollständig gelesen werden");
  }
  for (const auto& r : rr) roles[r.get<int64_t>(0)] = decodePerms(r.get<std::string>(1));
  // The planned permissions replace the stored ones in memory only, so the count below sees the
  // role as it would be after the change.
  if (c.RoleID && c.RolePermissions) roles[*c.RoleID] = *c.RolePermissions;

  db::Rows ur;
  try {
    ur = q.query("SELECT `id`, `role_id`, `is_active` FROM `users`" + lock);
  } catch (const std::exception&) {
    rethrowWrapped("Administratoren konnten nicht vollständig gezählt werden");
  }
  int64_t n = 0;
  for (const auto& r : ur) {
    int64_t id = r.get<int64_t>(0);
    int64_t role = r.get<int64_t>(1);
    bool active = r.get<int64_t>(2) != 0;
    // Only the fields set in the plan replace stored values. With user 1 as the sole administrator
    // and UserActive = false planned for him, he is skipped below and the count is 0.
    if (c.UserID && *c.UserID == id) {
      if (c.UserRoleID) role = *c.UserRoleID;
      if (c.UserActive) active = *c.UserActive;
    }
    if (!active) continue;
    // A role id with no row among the roles grants nothing, so such a user is not counted.
    auto it = roles.find(role);
    if (it != roles.end() && isAdmin(it->second)) ++n;
  }
  return n;
}

// column becomes part of the SQL text and must be a fixed name from the code, while value is
// bound. excludeID leaves out the user being edited, whose own name or address would otherwise
// count as taken.
bool taken(const db::DB& db, const char* column, const std::string& value, int64_t excludeID) {
  try {
    return db
        .queryOpt(std::string("SELECT `id` FROM `users` WHERE `") + column + "` = ? AND `id` <> ? LIMIT 1",
                  {value, excludeID})
        .has_value();
  } catch (const std::exception& e) {
    // an unanswered check is no "free": the caller refuses
    throw Error(std::string("Eindeutigkeit konnte nicht geprüft werden: ") + e.what(), std::current_exception());
  }
}

// Q is either the plain handle or a transaction, so Update and UpdateGuarded share the same
// statements.
template <class Q>
void updateOn(Q& q, int64_t id, const std::string& username, const std::string& email,
              const std::string& displayName, int64_t roleID, bool active, const std::string& passwordHash,
              int64_t searchDelayMs) {
  int64_t delay = clampSearchDelay(searchDelayMs);
  // An empty hash means "keep the password". The column is then left out of the statement, since
  // writing the empty text would overwrite the stored hash.
  if (passwordHash.empty()) {
    q.exec(
        "UPDATE `users` SET `username` = ?, `email` = ?, `display_name` = ?, `role_id` = ?, `is_active` = ?, "
        "`search_delay_ms` = ? WHERE `id` = ?",
        {username, email, displayName, roleID, active ? 1 : 0, delay, id});
  } else {
    q.exec(
        "UPDATE `users` SET `username` = ?, `email` = ?, `display_name` = ?, `role_id` = ?, `is_active` = ?, "
        "`search_delay_ms` = ?, `password_hash` = ? WHERE `id` = ?",
        {username, email, displayName, roleID, active ? 1 : 0, delay, passwordHash, id});
  }
}

// The permissions are replaced as a whole, not merged: a key missing from the map is gone
// afterwards. The slug stays as it is, even when the name changes.
template <class Q>
void updateRoleOn(Q& q, int64_t id, const std::string& name, const PermMap& permissions) {
  q.exec("UPDATE `roles` SET `name` = ?, `permissions` = ? WHERE `id` = ?", {name, encodePerms(permissions), id});
}

}  // namespace

// Zero and negative values mean "not set" and give the default of 300; others are moved to the
// nearest bound, so 50 becomes 100, 5000 becomes 2000 and 250 stays. Every write of the column in
// this code goes through here.
int64_t clampSearchDelay(int64_t ms) {
  if (ms <= 0) return 300;
  if (ms < 100) return 100;
  if (ms > 2000) return 2000;
  return ms;
}

// The inner join leaves out a user whose role does not exist. The search delay and the number of
// passkeys are not read here; Get supplies them.
std::vector<User> Repository::List() const {
  std::vector<User> out;
  for (const auto& r : DB.query(std::string(kUserColumns) +
                                " FROM `users` u JOIN `roles` r ON r.`id` = u.`role_id` ORDER BY u.`display_name`"))
    out.push_back(scanUser(r));
  return out;
}

User Repository::Get(int64_t id) const {
  db::Row r = DB.queryRow(std::string(kUserColumns) +
                              ", COALESCE(u.`search_delay_ms`, 300) FROM `users` u JOIN `roles` r ON r.`id` = "
                              "u.`role_id` WHERE u.`id` = ?",
                          {id});
  User u = scanUser(r);
  // Column 9 is the one appended after the nine of kUserColumns, so adding a column there moves
  // this index. NULL has already become 300 in the statement.
  u.SearchDelayMs = r.get<int64_t>(9);
  // The passkey count is only an addition to the record. If it cannot be read, the user is still
  // returned and the failure is logged, so a 0 can also mean "not known".
  try {
    u.PasskeyCount =
        DB.queryRow("SELECT COUNT(*) FROM `webauthn_credentials` WHERE `user_id` = ?", {id}).get<int64_t>(0);
  } catch (...) {
    log::line(log::kWarnung, "Passkeys des Benutzers " + std::to_string(id) + " nicht gezählt");
    u.PasskeyCount = 0;
  }
  return u;
}

bool Repository::EmailTaken(const std::string& email, int64_t excludeID) const {
  return taken(DB, "email", email, excludeID);
}

bool Repository::UsernameTaken(const std::string& username, int64_t excludeID) const {
  return taken(DB, "username", username, excludeID);
}

// The password hash is stored as handed over; nothing is hashed here. Whether name and address are
// free is a separate question, answered by UsernameTaken and EmailTaken.
int64_t Repository::Create(const CreateInput& in) const {
  try {
    return DB
        .exec(
            "INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`, `is_active`, "
            "`search_delay_ms`) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {in.Username, in.Email, in.PasswordHash, in.DisplayName, in.RoleID, in.IsActive ? 1 : 0,
             clampSearchDelay(in.SearchDelayMs)})
        .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Benutzer konnte nicht angelegt werden");
  }
}

// Writes without counting administrators, so it can take away the last one; UpdateGuarded is the
// form that refuses this.
void Repository::Update(int64_t id, const std::string& username, const std::string& email,
                        const std::string& displayName, int64_t roleID, bool active, const std::string& passwordHash,
                        int64_t searchDelayMs) const {
  updateOn(DB, id, username, email, displayName, roleID, active, passwordHash, searchDelayMs);
}

// User name, role and active state are not touched, so this change cannot alter the number of
// administrators and needs no guard. An empty hash keeps the password here too.
void Repository::UpdateProfile(int64_t id, const std::string& displayName, const std::string& email,
                               const std::string& passwordHash, int64_t searchDelayMs) const {
  int64_t delay = clampSearchDelay(searchDelayMs);
  if (passwordHash.empty())
    DB.exec("UPDATE `users` SET `display_name` = ?, `email` = ?, `search_delay_ms` = ? WHERE `id` = ?",
            {displayName, email, delay, id});
  else
    DB.exec(
        "UPDATE `users` SET `display_name` = ?, `email` = ?, `search_delay_ms` = ?, `password_hash` = ? WHERE `id` = ?",
        {displayName, email, delay, passwordHash, id});
}

// The row stays and only the flag changes, so records that refer to the user keep their target. No
// administrators are counted here.
void Repository::Deactivate(int64_t id) const { DB.exec("UPDATE `users` SET `is_active` = 0 WHERE `id` = ?", {id}); }

// A preview without row locks: the number may be out of date by the time a write follows. The
// guarded methods therefore count again inside their own transaction.
int64_t Repository::AdminsAfterChange(const PlannedChange& change) const {
  return adminsAfterChangeOn(DB, change, false);
}

void Repository::UpdateGuarded(int64_t id, const std::string& username, const std::string& email,
                               const std::string& displayName, int64_t roleID, bool active,
                               const std::string& passwordHash, int64_t searchDelayMs) const {
  // Count and write share one transaction, so the row locks taken by the count still hold when the
  // update runs.
  DB.transaction([&](db::Tx& tx) {
    PlannedChange c;
    c.UserID = id;
    c.UserRoleID = roleID;
    c.UserActive = active;
    // The count already includes the planned role and state, so the check can come before the
    // write. An edit of a user who is no administrator passes as long as someone else still is
    // one.
    if (adminsAfterChangeOn(tx, c, DB.isMariaDB()) <= 0) throw AdminLockout(kLetzterAdminAenderung);
    updateOn(tx, id, username, email, displayName, roleID, active, passwordHash, searchDelayMs);
  });
}

void Repository::DeactivateGuarded(int64_t id) const {
  DB.transaction([&](db::Tx& tx) {
    PlannedChange c;
    c.UserID = id;
    // The role is left unset in the plan, so the count uses the stored one and changes only the
    // active state.
    c.UserActive = false;
    if (adminsAfterChangeOn(tx, c, DB.isMariaDB()) <= 0) throw AdminLockout(kLetzterAdminDeaktivieren);
    tx.exec("UPDATE `users` SET `is_active` = 0 WHERE `id` = ?", {id});
  });
}

// A role change affects all its holders at once. If a role with two active users loses "users",
// both drop out of the count, and the change passes only if an active user of another role still
// has the right.
void Repository::UpdateRoleGuarded(int64_t id, const std::string& name, const PermMap& permissions) const {
  DB.transaction([&](db::Tx& tx) {
    PlannedChange c;
    c.RoleID = id;
    c.RolePermissions = permissions;
    if (adminsAfterChangeOn(tx, c, DB.isMariaDB()) <= 0) throw AdminLockout(kLetzterAdminRechte);
    updateRoleOn(tx, id, name, permissions);
  });
}

// The fields of Role are filled by position, so the column order must follow the struct. The
// permissions stay JSON text, and the number of users includes deactivated ones.
std::vector<Role> Repository::Roles() const {
  std::vector<Role> out;
  for (const auto& r : DB.query(
           "SELECT r.`id`, r.`name`, r.`slug`, r.`permissions`, r.`is_system`, "
           "(SELECT COUNT(*) FROM `users` u WHERE u.`role_id` = r.`id`) FROM `roles` r ORDER BY r.`name`"))
    out.push_back(Role{r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
                       r.get<int64_t>(4) != 0, r.get<int64_t>(5)});
  return out;
}

Role Repository::GetRole(int64_t id) const {
  db::Row r =
      DB.queryRow("SELECT `id`, `name`, `slug`, `permissions`, `is_system` FROM `roles` WHERE `id` = ?", {id});
  // The final 0 stands in the place of the user count, which is not determined here; Roles does
  // that, and DeleteRole counts for itself.
  return Role{r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
              r.get<int64_t>(4) != 0, 0};
}

int64_t Repository::CreateRole() const {
  std::string slug = "neue_rolle";
  // The first slug tried has no number. If "neue_rolle" and "neue_rolle_2" exist, the loop goes on
  // to "neue_rolle_3" and stops there. Only the slug is made unique; the name is "Neue Rolle" each
  // time.
  for (int n = 2;; ++n) {
    std::optional<db::Row> hit;
    try {
      hit = DB.queryOpt("SELECT `id` FROM `roles` WHERE `slug` = ?", {slug});
    } catch (const std::exception&) {
      // A failed look-up must not pass for a free slug, so it ends the creation.
      rethrowWrapped("freien Rollen-Kurznamen ermitteln");
    }
    if (!hit) break;
    slug = "neue_rolle_" + std::to_string(n);
  }
  // A new role starts with access to the dashboard alone and without the system mark, so
  // DeleteRole will accept it later.
  try {
    return DB
        .exec("INSERT INTO `roles` (`name`, `slug`, `permissions`, `is_system`) VALUES (?, ?, ?, 0)",
              {"Neue Rolle", slug, "{\"dashboard\":true}"})
        .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Rolle konnte nicht angelegt werden");
  }
}

int64_t Repository::CreateRoleFromTemplate(const std::string& key) const {
  auto v = RollenVorlageFinden(key);
  if (!v) throw Error("Unbekannte Rollen-Vorlage");
  PermMap perms;
  // The rights are copied into the role, so a later change to the template does not reach roles
  // already made from it.
  for (const auto& k : v->Rechte) perms[k] = true;
  std::string baseSlug = v->Key;
  for (char& c : baseSlug)
    if (c == '-') c = '_';
  // The first attempt uses name and slug without a number. If "Vertrieb" is taken, the next one is
  // "Vertrieb 2" with "vertrieb_2", and both always carry the same number.
  for (int n = 1; n <= 99; ++n) {
    std::string name = n == 1 ? v->Name : v->Name + " " + std::to_string(n);
    std::string slug = n == 1 ? baseSlug : baseSlug + "_" + std::to_string(n);
    // Either match rules the pair out. A renamed role keeps its slug, so a free name does not
    // prove that the slug is free as well.
    auto hit = DB.queryOpt("SELECT `id` FROM `roles` WHERE `slug` = ? OR `name` = ? LIMIT 1", {slug, name});
    if (hit) continue;
    try {
      return DB
          .exec("INSERT INTO `roles` (`name`, `slug`, `permissions`, `is_system`) VALUES (?, ?, ?, 0)",
                {name, slug, encodePerms(perms)})
          .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Rolle konnte nicht angelegt werden");
    }
  }
  // Reached only when all 99 pairs are taken.
  throw Error("kein freier Rollenname");
}

// Changes the role without the administrator count; UpdateRoleGuarded is the checked form.
void Repository::UpdateRole(int64_t id, const std::string& name, const PermMap& permissions) const {
  updateRoleOn(DB, id, name, permissions);
}

void Repository::DeleteRole(int64_t id) const {
  static const Error systemRolle("Systemrollen können nicht gelöscht werden");
  Role r;
  try {
    r = GetRole(id);
  } catch (const std::exception&) {
    rethrowWrapped("Rolle nicht gefunden");
  }
  if (r.IsSystem) throw systemRolle;
  // Deactivated users count too, because their rows still point to the role. Without it the inner
  // joins in List and Get would no longer find them.
  int64_t n = DB.queryRow("SELECT COUNT(*) FROM `users` WHERE `role_id` = ?", {id}).get<int64_t>(0);
  if (n > 0)
    throw Error("Rolle ist noch " + std::to_string(n) + " Benutzer(n) zugewiesen und kann nicht gelöscht werden");
  DB.exec("DELETE FROM `roles` WHERE `id` = ?", {id});
}

// Key is what RollenVorlageFinden matches and what the new role's slug is made from. The rights
// must be spelled as in PermissionGroups, since they are stored without a check. No template
// contains "users" or "*", so a role made from one does not count as administration until it is
// edited.
std::vector<RollenVorlage> RollenVorlagen() {
  return {
      {"nur_ansehen", "Nur ansehen", "Liest Belege, Kunden, Buchhaltung, Projekte und Dokumente – ändert nichts.",
       {"dashboard", "contacts.view", "finance.view", "costcenters.view", "projects.view", "documents.view",
        "betriebe.view", "settings.view"}},
      {"buchhaltung", "Buchhaltung",
       "Buchungen, Bankimport, Zahlungen, Eingangsrechnungen, Mahnwesen, UStVA/EÜR und Berichte.",
       {"dashboard", "contacts.view", "finance", "costcenters", "bank_accounts", "reports", "reports.finance",
        "betriebe.view", "betriebe.invoices", "betriebe.incoming", "betriebe.dunning", "betriebe_statistics",
        "documents"}},
      {"vertrieb", "Vertrieb", "Kunden, Angebote mit Nachverfolgung, Rechnungen, Lieferscheine, Abos und Projekte.",
       {"dashboard", "contacts", "betriebe.view", "betriebe.customers", "betriebe.offers", "betriebe.invoices",
        "betriebe.delivery_notes", "betriebe.subscriptions", "betriebe.rentals", "betriebe.dunning", "projects",
        "tasks", "documents"}},
      {"lager_versand", "Lager & Versand", "Artikel und Bestände, Lieferscheine und Paketscheine.",
       {"dashboard", "betriebe.view", "betriebe.products", "betriebe.delivery_notes", "betriebe.shipping", "tasks",
        "documents.view"}},
      {"projektmitarbeit", "Projektmitarbeit", "Projekte, Termine, Aufgaben und Dokumente; Kontakte lesen.",
       {"dashboard", "projects", "tasks", "contacts.view", "documents"}},
      {"monteur", "Monteur / Baustelle",
       "Stempeluhr (Kommen, Pause, Projekt wechseln, Gehen) und eigener Stundenzettel – ohne Einblick in Preise und "
       "Projekte.",
       {"dashboard", "projects.zeit"}},
      {"steuerberatung", "Steuerberatung (lesend)",
       "Buchhaltung, Berichte, UStVA, EÜR, DATEV-Export und Lohnexport lesen bzw. herunterladen.",
       {"dashboard", "finance.view", "costcenters.view", "reports", "reports.finance", "betriebe.view",
        "betriebe_statistics", "documents.view", "payroll.view"}},
  };
}

std::optional<RollenVorlage> RollenVorlageFinden(const std::string& key) {
  // The list is built anew for the call and gone after it, so the match is returned as a copy.
  // Keys are compared exactly, including case.
  for (auto& v : RollenVorlagen())
    if (v.Key == key) return v;
  return std::nullopt;
}

// The keys are what the roles store, so renaming one here would leave existing roles with the old
// text; the labels can change freely. "users" is also the key isAdmin looks for. The "*" it
// accepts as well is not offered here.
std::vector<PermissionGroup> PermissionGroups() {
  return {
      {"Allgemein", {{"dashboard", "Dashboard-Zugriff"}}},
      {"Stammdaten", {{"contacts", "Kontakte"}, {"contacts.view", "Kontakte (nur lesen)"}}},
      {"Finanzen",
       {{"finance", "Buchhaltung"},
        {"finance.view", "Buchhaltung (nur lesen)"},
        {"costcenters", "Kostenstellen"},
        {"costcenters.view", "Kostenstellen (nur lesen)"},
        {"bank_accounts", "Bankkonten"}}},
      {"Arbeit & Organisation",
       {{"projects", "Projekte"},
        {"projects.view", "Projekte (nur lesen)"},
        {"projects.zeit", "Zeiterfassung (Stempeluhr, eigener Stundenzettel)"},
        {"payroll", "Lohnexport (Lohnstammdaten, Monatsabschluss, Lohnarten)"},
        {"payroll.view", "Lohnexport (nur ansehen und Dateien herunterladen)"},
        {"tasks", "Aufgaben"},
        {"documents", "Dokumente"},
        {"documents.view", "Dokumente (nur lesen)"}}},
      {"Berichte", {{"reports", "Berichte"}, {"reports.finance", "Finanzberichte"}}},
      {"System",
       {{"users", "Benutzerverwaltung"},
        {"settings", "Einstellungen"},
        {"settings.view", "Einstellungen (nur lesen)"},
        {"backup", "Backup"},
        {"gdpr", "DSGVO & Audit"}}},
      {"Betriebe",
       {{"betriebe", "Betriebe (gesamtes Modul, alle Funktionen und Betriebe)"},
        {"betriebe.view", "– Betriebsbereiche ansehen (Belege, Kunden, Artikel lesen)"},
        {"betriebe.invoices", "– Rechnungen erstellen/bearbeiten/finalisieren"},
        {"betriebe.self_billing", "– Abrechnungsgutschriften (§ 14 Abs. 2 UStG) erstellen/bearbeiten/finalisieren"},
        {"betriebe.offers", "– Angebote erstellen/bearbeiten/umwandeln"},
        {"betriebe.delivery_notes", "– Lieferscheine erstellen/bearbeiten/umwandeln"},
        {"betriebe.shipping", "– Versand (Paketscheine erstellen/stornieren, Paketdienste verwalten)"},
        {"betriebe.dunning", "– Mahnwesen (Zahlungserinnerungen/Mahnungen)"},
        {"betriebe.customers", "– Kundenverwaltung (inkl. Kundengruppen/-preise)"},
        {"betriebe.products", "– Artikelverwaltung (inkl. Varianten/Lager/Einheiten/Steuersätze)"},
        {"betriebe.incoming", "– Rechnungseingang (Eingangsrechnungen)"},
        {"betriebe.subscriptions", "– Abo-Verwaltung"},
        {"betriebe.rentals", "– Vermietung (Mietartikel, Tarife, Mietvorgänge, Abrechnung)"},
        {"betriebe.gaeb", "– GAEB-Schnittstelle (Leistungsverzeichnisse einlesen, bepreisen, ausgeben)"},
        {"betriebe.settings", "– Betriebs-Stammdaten & PDF-Layout bearbeiten"},
        {"betriebe_statistics",
         "– Statistik, EÜR, UStVA & DATEV-Export (separat von obigem Vollzugriff zu vergeben)"}}},
  };
}

// The one list of valid hint keys. A new hint has to be added here first, or dismissing it throws
// and asking for it always answers false.
bool HinweisBekannt(const std::string& key) { return key == "self_billing_info"; }

bool HinweisAusgeblendet(const db::DB* db, int64_t userID, const std::string& key) {
  // No database, no user or an unknown key all answer false, which means the hint is shown.
  if (!db || !*db || userID <= 0 || !HinweisBekannt(key)) return false;
  try {
    return db->queryOpt("SELECT 1 FROM `user_dismissed_hints` WHERE `user_id` = ? AND `hint_key` = ?", {userID, key})
        .has_value();
  } catch (...) {
    // a hint whose state cannot be read is shown; showing it again does no harm
    return false;
  }
}

void HinweisAusblenden(const db::DB& db, int64_t userID, const std::string& key) {
  if (!HinweisBekannt(key)) throw Error("unbekannter Hinweis " + quote(key));
  // Dismissing twice adds no second row. If the look-up itself fails it also answers false, and
  // the INSERT then runs and reports its own error.
  if (HinweisAusgeblendet(&db, userID, key)) return;
  db.exec("INSERT INTO `user_dismissed_hints` (`user_id`, `hint_key`) VALUES (?, ?)", {userID, key});
}

void HinweisEinblenden(const db::DB& db, int64_t userID, const std::string& key) {
  if (!HinweisBekannt(key)) throw Error("unbekannter Hinweis " + quote(key));
  // Deleting nothing is no error, so bringing back a hint that was never dismissed simply has no
  // effect.
  db.exec("DELETE FROM `user_dismissed_hints` WHERE `user_id` = ? AND `hint_key` = ?", {userID, key});
}

std::vector<BenutzerMitRolle> BenutzerMitRollen(const db::DB& db) {
  std::vector<BenutzerMitRolle> out;
  for (const auto& row : db.query("SELECT u.`display_name`, r.`name`, u.`totp_enabled`, u.`is_active` FROM `users` u "
                                  "JOIN `roles` r ON r.`id` = u.`role_id` ORDER BY u.`is_active` DESC, u.`display_name`")) {
    // NULL is read differently in the two flags: a missing second factor counts as not set up, a
    // missing active state as active.
    out.push_back({row.get<std::string>(0), row.get<std::string>(1), row.opt<int64_t>(2).value_or(0) == 1,
                   row.opt<int64_t>(3).value_or(1) != 0});
  }
  return out;
}

std::vector<BenutzerName> BenutzerNachName(const db::DB& db) {
  std::vector<BenutzerName> out;
  for (const auto& row : db.query("SELECT `id`, `display_name` FROM `users` ORDER BY `display_name`"))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1)});
  return out;
}

std::vector<BenutzerName> AktiveBenutzerNachName(const db::DB& db, int limit) {
  std::vector<BenutzerName> out;
  // A display name of blanks is trimmed to "", turned into NULL and so replaced by the user name.
  // ORDER BY 2 sorts by this computed name, so the order matches what is shown.
  for (const auto& row : db.query("SELECT `id`, COALESCE(NULLIF(TRIM(`display_name`), ''), `username`) FROM `users` "
                                  "WHERE `is_active` = 1 ORDER BY 2 LIMIT " +
                                  std::to_string(limit)))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1)});
  return out;
}

std::map<int64_t, BenutzerKennung> BenutzerKennungen(const db::DB& db, const std::vector<int64_t>& ids) {
  std::map<int64_t, BenutzerKennung> out;
  // An empty list would give "IN ()", which is not valid in standard SQL.
  if (ids.empty()) return out;
  std::string sql = "SELECT `id`, `display_name`, `username` FROM `users` WHERE `id` IN (?";
  // The opening text already holds the first placeholder, so the loop starts at 1: three ids give
  // "(?, ?, ?)", as many as there are parameters. An id given twice still yields one entry.
  for (size_t i = 1; i < ids.size(); ++i) sql += ", ?";
  sql += ")";
  const db::Params p(ids.begin(), ids.end());
  for (const auto& row : db.query(sql, p))
    out[row.get<int64_t>(0)] = {row.opt<std::string>(1).value_or(""), row.opt<std::string>(2).value_or("")};
  return out;
}

}  // namespace kh::users
