#pragma once
// The authentication service: the signed-in user record, its lookups, the
// sign-in (password, second factor, passkey), the per-request session check
// and the server-side session rows (`user_sessions`) that make sessions
// visible and endable from outside the browser.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/errors.h"
#include "auth/session.h"
#include "db/db.h"
#include "db/kept.h"
#include "httpd/http.h"
#include "perm/perm.h"

namespace kh::auth {

// One user as loaded for a request: a fresh record per lookup, never cached.
struct User {
  int64_t ID = 0;
  std::string Username;
  std::string Email;
  std::string DisplayName;
  std::string PasswordHash;
  int64_t RoleID = 0;
  std::string RoleName;
  std::string RoleSlug;
  perm::Permissions Permissions;
  std::optional<std::string> TOTPSecret;  // stored form (sealed)
  bool TOTPEnabled = false;
  int64_t FailedLogins = 0;
  std::optional<int64_t> LockedUntil;  // Unix seconds; locked while in the future
  bool IsActive = false;
  int64_t SearchDelayMs = 0;

  bool Can(std::string_view key) const { return Permissions.Can(key); }
};
// For the pages: the fields a template may show, and Can. The password
// hash and the second-factor secret stay out of reach of templates.
BOOST_DESCRIBE_STRUCT(User, (),
                      (ID, Username, Email, DisplayName, RoleID, RoleName, RoleSlug, TOTPEnabled, FailedLogins,
                       LockedUntil, IsActive, SearchDelayMs, Can))

// The permission check of the pages: nobody signed in (nullptr) may nothing.
inline bool Can(const User* u, std::string_view key) { return u != nullptr && u->Can(key); }

// One entry of a user's session list.
struct Sitzung {
  int64_t ID = 0;
  std::string SID;
  int64_t UserID = 0;
  std::string Angelegt;      // "16.11.2026 09:30"
  std::string LetzteAktion;  // same form
  std::string IP;
  std::string Geraet;  // User-Agent at sign-in
  bool Aktuell = false;
};
BOOST_DESCRIBE_STRUCT(Sitzung, (), (ID, SID, UserID, Angelegt, LetzteAktion, IP, Geraet, Aktuell))

class Service {
 public:
  // db may be empty (no database: session rows are neither written nor
  // checked). encryptionKey is app.encryption_key, which opens the stored
  // second-factor secrets.
  Service(db::DB db, std::shared_ptr<SessionManager> sessions, int64_t maxLoginAttempts, int64_t lockoutSeconds,
          std::string encryptionKey);

  db::DB DB;
  std::shared_ptr<SessionManager> Sessions;
  int64_t MaxLoginAttempts = 5;  // 0 or less: never lock
  int64_t LockoutDuration = 900;  // seconds
  // Failed sign-ins one client address may make within LockoutDuration
  // across all names, and for one name, before its further attempts are
  // slowed down (0 or less: no limit). It slows guessing across many
  // accounts without locking any of them, and never refuses the right
  // password for good: a slowed attempt waits for its turn, one every
  // AddressDelay seconds, and is then checked as usual. Only an attempt
  // whose turn lies more than MaxAddressWait seconds ahead is refused
  // (ErrTooManyAttempts).
  int64_t MaxAddressFailures = 30;
  int64_t MaxAddressNameFailures = 10;
  int64_t AddressDelay = 1;
  int64_t MaxAddressWait = 10;
  // How a slowed attempt waits (seconds); a seam for the tests.
  std::function<void(int64_t)> warten;
  // Whether the user may sign in and go on without his session row while
  // the disk is full: an administrator who reaches every business, so that
  // someone can still make room. The web core sets it from the businesses'
  // access rule; unset, nobody may. It may throw the database's error, which
  // counts as no.
  std::function<bool(const User&)> ohneZeileErlaubt;
  // How many such sessions this process holds at most: the administrators
  // that make room need few.
  size_t OhneZeileHoechstens = 1000;
  std::string EncryptionKey;

  // The file beside the database that keeps the failed sign-ins which the
  // database could not take (a full disk, a lost connection) across a
  // restart: opened at start, its size taken at once; the failures it holds
  // from before lock their users here until they stand in the accounts,
  // written at once when the database takes them, else by the minute timer
  // and the next requests. Without it they are held in memory only.
  void SperrenDateiOeffnen(const std::string& pfad);

  // --- lookups (throw db::NoRows when there is no such user, or a user whose
  // role row is missing; other database errors as thrown) ---
  User FindUserByUsername(std::string_view username) const;
  User FindUserByID(int64_t id) const;

  // --- sign-in ---
  // Password step. Returns true when the second factor is still needed (the
  // pending cookie is written), false when signed in. Throws
  // ErrInvalidCredentials or ErrAccountDisabled (the latter only after the
  // password was verified). A temporarily locked account answers
  // ErrInvalidCredentials whatever the password, so that the answer neither
  // reveals the lock nor confirms a guessed password. While another
  // connection holds the account's row (on SQLite the file), the database's
  // busy error is thrown before the password is checked: a failure that
  // could not be counted is never a guess that went through. The same holds
  // for CompleteTwoFactor and PasswortBestaetigen.
  bool Login(httpd::Response& w, const httpd::Request& r, std::string_view username,
             std::string_view password) const;
  // Second step after Login answered true. Throws ErrTwoFactorExpired,
  // ErrAccountLocked or ErrInvalidTOTPCode. Each code is accepted once.
  void CompleteTwoFactor(httpd::Response& w, const httpd::Request& r, std::string_view code) const;
  // Signs in a user whose passkey assertion has been verified. Throws
  // ErrInvalidCredentials, ErrAccountLocked or ErrAccountDisabled.
  void LoginWithPasskey(httpd::Response& w, const httpd::Request& r, int64_t userID) const;
  // The signed-in user's current password, asked again before a change
  // (profile, second factor): a wrong one counts like a failed sign-in.
  // False when wrong, when the account is locked or the address has made
  // too many failed attempts.
  bool PasswortBestaetigen(const httpd::Request& r, const User& u, std::string_view password) const;

  // --- per request ---
  // The signed-in user of the request. Throws ErrNoSession (cookies stay),
  // or ErrSessionInvalid, ErrSessionExpired, ErrSessionEnded (cookies are
  // deleted on the response).
  std::pair<User, SessionData> CurrentSession(httpd::Response& w, const httpd::Request& r) const;
  User CurrentUser(httpd::Response& w, const httpd::Request& r) const;

  // --- sessions ---
  // Ends the session of this response or request and deletes the cookies.
  void Logout(httpd::Response& w, const httpd::Request* r) const;
  // After the signed-in user's own password changed: this browser stays
  // signed in with the same session id, every other session ends.
  void SitzungErneuern(httpd::Response& w, const httpd::Request& r, int64_t userID,
                       std::string_view newPwVersion) const;
  void SitzungBeenden(std::string_view sid, std::string_view reason) const;
  // Ends all open sessions of the user except spare; returns their ids.
  // Throws the database's error (also SitzungBeendenNachID).
  std::vector<std::string> SitzungenBeenden(int64_t userID, std::string_view spare, std::string_view reason) const;
  // Open sessions, most recent activity first; sessions idle beyond the
  // limit are left out except the current one. Throws on database errors.
  std::vector<Sitzung> Sitzungen(int64_t userID, std::string_view currentSID) const;
  // Ends one open session of that user by row id; its sid, or nullopt.
  std::optional<std::string> SitzungBeendenNachID(int64_t userID, int64_t rowID, std::string_view reason) const;

  // --- internals (used by the sign-in, reachable for tests) ---
  void sitzungAnlegen(std::string_view sid, int64_t userID, const httpd::Request& r) const;
  void sitzungPruefen(std::string_view sid, int64_t userID) const;  // throws AuthError
  // A session marked as without its row (OhneZeile): its row is written
  // now when there is room; it holds meanwhile for an administrator only.
  // Throws ErrSessionEnded.
  void ohneZeilePruefen(std::string_view sid, const User& u, const httpd::Request& r) const;
  void sitzungenAufraeumen() const;
  // Counts a failed sign-in of the user (bisher: the count read with the
  // user) and sets the lock at the limit; one that cannot be written is
  // counted here until it can, and the lock it reaches holds from here.
  void registerFailedLogin(int64_t userID, int64_t bisher = 0) const;
  // Whether a lock reached by failures that could not be written holds for
  // the user now; writes it once the database takes it.
  bool gesperrtOhneZeile(int64_t userID) const;
  // The count of failed sign-ins per address and per address and name
  // (address from ClientIP, so behind the trusted proxies the forwarded
  // one). addressTurn waits for the attempt's turn when one of them is over
  // its limit, or throws ErrTooManyAttempts.
  void addressTurn(const httpd::Request& r, std::string_view username) const;
  void registerAddressFailure(const httpd::Request& r, std::string_view username) const;
  void addressSuccess(const httpd::Request& r, std::string_view username) const;
  // Resets counter and lock and records the sign-in time; false when the
  // account was locked in the meantime (nothing is changed then).
  bool resetFailedLogins(int64_t userID) const;

  int64_t now() const { return Sessions->now(); }
  // The end of a lock set now: now plus LockoutDuration, at the latest the
  // last second the database writes as a date of four-digit year in every
  // zone (9999-12-31), so that a lock meant "for ever" holds for ever.
  int64_t sperrEnde() const;
  // Whether a failed sign-in of the user could be counted now: waits as a
  // write waits for the user's row (MariaDB) or the database file (SQLite)
  // and throws the database's busy error when another connection holds it.
  void zeileBereit(int64_t userID) const;

 private:
  struct AddressFailures;
  std::shared_ptr<AddressFailures> addressFailures_;
  // Failed sign-ins per user that could not be written yet (a full disk, a
  // lost connection), with the end of the lock they reached.
  struct Ungezaehlt;
  std::shared_ptr<Ungezaehlt> ungezaehlt_;
  void nachtragenVormerken() const;
  void nachholenAbUndZu() const;

 public:
  using UngezaehltStand = Ungezaehlt;
  static constexpr size_t kSperrenDateiGroesse = 16384;

 private:
  // Sessions without their row: those this process issued (no other
  // process, and none after a restart, takes one: its sign-out could not
  // be written, only held here), those ended in this process, and those
  // whose failed row was logged once.
  struct OhneZeile {
    std::mutex mu;
    std::set<std::string> ausgegeben, beendet, gemeldet;
  };
  std::shared_ptr<OhneZeile> ohneZeile_ = std::make_shared<OhneZeile>();
  bool darfOhneZeile(const User& u) const;
  User findUser(std::string_view where, const db::Value& arg) const;
  // The user and the row of the session sid, as one statement.
  struct UserUndSitzung {
    User user;
    bool sitzungDa = false;
    int64_t besitzer = 0;
    bool widerrufen = false;
    std::optional<int64_t> letzteAktion;
    std::string pwVersion;  // PasswordVersion of the stored hash
  };
  UserUndSitzung userUndSitzung(std::string_view sid, int64_t userID) const;
  void sitzungsZeilePruefen(std::string_view sid, int64_t userID, const UserUndSitzung& z) const;
  // Kept between requests while the database is unchanged (key: sid, user).
  std::shared_ptr<db::Kept<std::pair<std::string, int64_t>, UserUndSitzung>> gemerkt_ =
      std::make_shared<db::Kept<std::pair<std::string, int64_t>, UserUndSitzung>>();
  void signIn(httpd::Response& w, const httpd::Request& r, const User& u, const std::string& hash) const;
  void auditLogin(int64_t userID, const char* action, const httpd::Request& r) const;
};

// Local date-time text of the database ("2026-11-16 09:30:05").
std::string lokalText(int64_t unixSeconds);
// A date-time column as Unix seconds (local time); nullopt when unreadable.
std::optional<int64_t> zeitAus(const db::Value& v);

// The file that keeps the held failed sign-ins of one database: beside an
// SQLite file (by its real path), for a MariaDB database in the folder of
// the configuration, named by its server, port and name. Configurations
// side by side keep their own; two processes on one database share one.
std::string SperrenDateiPfad(const std::string& sqlitePfad, const std::string& configOrdner, const std::string& host,
                             int64_t port, const std::string& name);

// The same file as one count per database, whatever a configuration's
// folder or its spelling of the server: for MariaDB in the uploads folder
// (which every configuration of the database shares), named by the
// server's own name, port and the database as the server answers them
// (the configuration's spelling only when it does not answer).
std::string SperrenDateiDerDatenbank(const db::DB& db, const std::string& sqlitePfad, const std::string& uploadsOrdner,
                                     const std::string& host, int64_t port, const std::string& name);

}  // namespace kh::auth
