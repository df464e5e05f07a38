#pragma once
// The POP3 mailboxes from which supplier invoices are taken in: the account
// rows of `pop3_accounts` and their passwords in the credential store
// (one set "pop3_account_<id>" with the entry "password" per account).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::finance {

struct Pop3Account {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Name;
  std::string Host;
  int64_t Port = 0;
  std::string Encryption;
  std::string Username;
  bool IsActive = false;
  int64_t FetchIntervalMinutes = 0;
  std::optional<std::string> LastRunAt;
  std::optional<std::string> LastStatus;
  std::optional<std::string> LastMessage;
  bool HasPassword = false;
};

struct Pop3AccountInput {
  int64_t BetriebID = 0;
  std::string Name;
  std::string Host;
  int64_t Port = 0;
  std::string Encryption;
  std::string Username;
  bool IsActive = false;
  std::string Password;  // empty: keep the stored password
  int64_t FetchIntervalMinutes = 0;
};

// All accounts (betriebID <= 0) or those of one business, ordered by name.
// Throws kh::Error "POP3-Konten laden fehlgeschlagen: ...".
std::vector<Pop3Account> ListPop3Accounts(const db::DB& db, int64_t betriebID);

// Creates (id <= 0) or updates the account and returns its id. Throws
// kh::Error with the German message. When only the password could not be
// stored, the row stays saved: the error is Pop3PasswortFehler, which
// carries the id.
int64_t SavePop3Account(const db::DB& db, const std::string& appKey, int64_t id, const Pop3AccountInput& in);
struct Pop3PasswortFehler : Error {
  Pop3PasswortFehler(std::string msg, int64_t id) : Error(std::move(msg)), ID(id) {}
  int64_t ID;
};

// Removes the account with its fetch log, attachment rows and password.
void DeletePop3Account(const db::DB& db, int64_t id);

// <= 0 gives 0, 1..4 give 5, above 10080 gives 10080.
int64_t NormalizePop3Abruftakt(int64_t minutes);
std::string Pop3CredentialServiceName(int64_t id);
// The interval as German text ("aus", "alle 15 Minuten", "jede Stunde", ...).
std::string Pop3AbruftaktText(int64_t minutes);

// A stored `last_run_at` ("2026-11-20 10:00:00", also with "T" and an
// offset, which is ignored) as local time; none when unreadable.
std::optional<std::chrono::system_clock::time_point> Pop3LetzterLauf(const std::string& text);

// The active accounts with an interval whose automatic fetch is due at
// `jetzt`: never run, last run unreadable, or last run + interval − 30 s
// reached. In id order. Throws kh::Error.
std::vector<int64_t> FaelligePop3Konten(const db::DB& db, std::chrono::system_clock::time_point jetzt);

// The business of a mailbox; none when it is missing.
std::optional<int64_t> BetriebDesPostfachs(const db::DB& db, int64_t id);

}  // namespace kh::finance
