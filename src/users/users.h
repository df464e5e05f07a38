#pragma once
// User accounts, roles with their permission objects, role templates, the
// permission catalogue of the role editor, the guard that keeps an active
// user administrator, and the per-user record of dismissed hints.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::users {

// The administration view of an account.
struct User {
  int64_t ID = 0;
  std::string Username;
  std::string Email;
  std::string DisplayName;
  int64_t RoleID = 0;
  std::string RoleName;
  bool IsActive = false;
  bool TOTPEnabled = false;
  std::optional<std::string> LastLogin;
  int64_t PasskeyCount = 0;
  int64_t SearchDelayMs = 0;
};
BOOST_DESCRIBE_STRUCT(User, (),
                      (ID, Username, Email, DisplayName, RoleID, RoleName, IsActive, TOTPEnabled, LastLogin,
                       PasskeyCount, SearchDelayMs))

struct CreateInput {
  std::string Username;
  std::string Email;
  std::string DisplayName;
  std::string PasswordHash;
  int64_t RoleID = 0;
  bool IsActive = true;
  int64_t SearchDelayMs = 0;
};
// The password hash stays out of reach of templates.
BOOST_DESCRIBE_STRUCT(CreateInput, (), (Username, Email, DisplayName, RoleID, IsActive, SearchDelayMs))

struct Role {
  int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Permissions;  // JSON text as stored
  bool IsSystem = false;
  int64_t UserCount = 0;
};
BOOST_DESCRIBE_STRUCT(Role, (), (ID, Name, Slug, Permissions, IsSystem, UserCount))

struct RollenVorlage {
  std::string Key;
  std::string Name;
  std::string Beschreibung;
  std::vector<std::string> Rechte;
};
BOOST_DESCRIBE_STRUCT(RollenVorlage, (), (Key, Name, Beschreibung, Rechte))

struct PermissionItem {
  std::string Key;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(PermissionItem, (), (Key, Label))
struct PermissionGroup {
  std::string Name;
  std::vector<PermissionItem> Items;
};
BOOST_DESCRIBE_STRUCT(PermissionGroup, (), (Name, Items))

using PermMap = std::map<std::string, bool>;

// A planned change for the lock-out guard; absent members are not changed.
struct PlannedChange {
  std::optional<int64_t> RoleID;       // with RolePermissions: that role's new permissions
  std::optional<PermMap> RolePermissions;
  std::optional<int64_t> UserID;       // the user whose role or active flag changes
  std::optional<int64_t> UserRoleID;
  std::optional<bool> UserActive;
};

// Thrown by the guarded writes when the change would leave no active user
// administrator; the message is the page's refusal text.
class AdminLockout : public Refused {
 public:
  using Refused::Refused;
};

class Repository {
 public:
  explicit Repository(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  std::vector<User> List() const;
  User Get(int64_t id) const;  // db::NoRows for an unknown id
  // Throw kh::Error when the database does not answer.
  bool EmailTaken(const std::string& email, int64_t excludeID) const;
  bool UsernameTaken(const std::string& username, int64_t excludeID) const;
  int64_t Create(const CreateInput& in) const;
  // An empty password hash keeps the stored one.
  void Update(int64_t id, const std::string& username, const std::string& email, const std::string& displayName,
              int64_t roleID, bool active, const std::string& passwordHash, int64_t searchDelayMs) const;
  void UpdateProfile(int64_t id, const std::string& displayName, const std::string& email,
                     const std::string& passwordHash, int64_t searchDelayMs) const;
  void Deactivate(int64_t id) const;

  // Number of active users holding "*" or "users" after the planned change.
  int64_t AdminsAfterChange(const PlannedChange& change) const;

  // The same changes with the guard and the write in one transaction, so
  // that two administrators demoting each other at the same moment cannot
  // both succeed. Throw AdminLockout when the count after the change would
  // be 0 (nothing is written then).
  void UpdateGuarded(int64_t id, const std::string& username, const std::string& email,
                     const std::string& displayName, int64_t roleID, bool active, const std::string& passwordHash,
                     int64_t searchDelayMs) const;
  void DeactivateGuarded(int64_t id) const;
  void UpdateRoleGuarded(int64_t id, const std::string& name, const PermMap& permissions) const;

  std::vector<Role> Roles() const;
  Role GetRole(int64_t id) const;  // db::NoRows for an unknown id
  int64_t CreateRole() const;
  int64_t CreateRoleFromTemplate(const std::string& key) const;
  void UpdateRole(int64_t id, const std::string& name, const PermMap& permissions) const;
  void DeleteRole(int64_t id) const;
};

// Refusal texts of the guarded writes.
extern const char* const kLetzterAdminAenderung;     // user update
extern const char* const kLetzterAdminDeaktivieren;  // deactivation
extern const char* const kLetzterAdminRechte;        // role permissions

// Search delay rule: <= 0 gives 300, below 100 gives 100, above 2000 gives 2000.
int64_t clampSearchDelay(int64_t ms);

std::vector<RollenVorlage> RollenVorlagen();
std::optional<RollenVorlage> RollenVorlageFinden(const std::string& key);
std::vector<PermissionGroup> PermissionGroups();

bool HinweisBekannt(const std::string& key);
bool HinweisAusgeblendet(const db::DB* db, int64_t userID, const std::string& key);
void HinweisAusblenden(const db::DB& db, int64_t userID, const std::string& key);
void HinweisEinblenden(const db::DB& db, int64_t userID, const std::string& key);

}  // namespace kh::users
