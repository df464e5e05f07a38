/*
 * Keeps the POP3 accounts, their passwords and the schedule of their automatic fetches. An account
 * is spread over two places, its row and a credential set found through a name built from the row
 * id, so saving writes the row first and deleting removes the password last. These steps are
 * separate statements, and a failure between them leaves the earlier ones in effect. Intervals
 * pass through one normalisation on saving, on display and in the due check, so an out-of-range
 * value already in the table is treated alike.
 */
#include "finance/pop3_accounts.h"

#include <boost/json.hpp>

#include <cstdio>
#include <ctime>

#include "common/aussenziel.h"
#include "common/error.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "common/log.h"
#include "common/uhr.h"

namespace kh::finance {

// The upper limit of 10080 minutes is seven days; 0 stands for no automatic fetch.
int64_t NormalizePop3Abruftakt(int64_t minutes) {
  if (minutes <= 0) return 0;
  if (minutes < 5) return 5;
  if (minutes > 10080) return 10080;
  return minutes;
}

// This name is the only link between an account and its password. Another format would leave the
// passwords already stored unfound.
std::string Pop3CredentialServiceName(int64_t id) { return "pop3_account_" + std::to_string(id); }

// The order of the cases matters: whole days are tested before hours, and whatever is not a full
// hour stays in minutes. So 2880 gives 2 days, 1500 gives 25 hours and 90 stays 90 minutes.
std::string Pop3AbruftaktText(int64_t minutes) {
  int64_t n = NormalizePop3Abruftakt(minutes);
  if (n == 0) return "aus";
  if (n == 60) return "jede Stunde";
  if (n == 1440) return "einmal täglich";
  if (n % 1440 == 0 && n > 1440) return "alle " + std::to_string(n / 1440) + " Tage";
  if (n % 60 != 0) return "alle " + std::to_string(n) + " Minuten";
  return "alle " + std::to_string(n / 60) + " Stunden";
}

std::vector<Pop3Account> ListPop3Accounts(const db::DB& db, int64_t betriebID) {
  std::string sql =
      "SELECT `id`, `betrieb_id`, `name`, `host`, `port`, `encryption`, `username`, `is_active`, "
      "`fetch_interval_minutes`, `last_run_at`, `last_status`, `last_message` FROM `pop3_accounts`";
  db::Params args;
  if (betriebID > 0) {
    sql += " WHERE `betrieb_id` = ?";
    args.push_back(betriebID);
  }
  sql += " ORDER BY `name`";
  db::Rows rows;
  try {
    rows = db.query(sql, args);
  } catch (const std::exception&) {
    rethrowWrapped("POP3-Konten laden fehlgeschlagen");
  }
  std::vector<Pop3Account> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Pop3Account a;
    a.ID = r.get<int64_t>(0);
    a.BetriebID = r.get<int64_t>(1);
    a.Name = r.get<std::string>(2);
    a.Host = r.get<std::string>(3);
    a.Port = r.get<int64_t>(4);
    a.Encryption = r.get<std::string>(5);
    a.Username = r.get<std::string>(6);
    a.IsActive = r.get<bool>(7);
    a.FetchIntervalMinutes = r.get<int64_t>(8);
    a.LastRunAt = r.opt<std::string>(9);
    a.LastStatus = r.opt<std::string>(10);
    a.LastMessage = r.opt<std::string>(11);
    out.push_back(std::move(a));
  }
  // One more query per account. A failure here does not spoil the list: it is logged and the
  // account shows as having no password, so false can also mean that the check failed.
  for (auto& a : out) {
    try {
      a.HasPassword = db.queryRow("SELECT COUNT(*) FROM `encrypted_credentials` WHERE `service_name` = ?",
                                  {Pop3CredentialServiceName(a.ID)})
                          .get<int64_t>(0) > 0;
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Gespeichertes Kennwort des Postfachs " + std::to_string(a.ID) + " nicht prüfbar: " + ex.what());
      a.HasPassword = false;
    }
  }
  return out;
}

int64_t SavePop3Account(const db::DB& db, const std::string& appKey, int64_t id, const Pop3AccountInput& input) {
  Pop3AccountInput in = input;
  if (in.BetriebID <= 0 || in.Name.empty() || in.Host.empty() || in.Username.empty())
    throw Error("Bitte Betrieb, Bezeichnung, Server und Benutzername angeben.");
  // The comparison is case-sensitive, and any other spelling falls back to "ssl": "TLS" is stored
  // as "ssl", not as "tls".
  if (in.Encryption != "ssl" && in.Encryption != "tls" && in.Encryption != "none") in.Encryption = "ssl";
  in.FetchIntervalMinutes = NormalizePop3Abruftakt(in.FetchIntervalMinutes);
  if (in.Port <= 0) in.Port = 995;
  if (in.Port > 65535) throw Error("Bitte einen Port zwischen 1 und 65535 angeben.");
  // Runs before the first write, so an exception from here leaves row and password as they were.
  netz::ausgehendesZielPruefen(in.Host, settings::AusgehendInnenErlaubt(db));

  if (id <= 0) {
    try {
      id = db.exec("INSERT INTO `pop3_accounts` (`betrieb_id`, `name`, `host`, `port`, `encryption`, `username`, "
                   "`is_active`, `fetch_interval_minutes`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {in.BetriebID, in.Name, in.Host, in.Port, in.Encryption, in.Username, in.IsActive ? 1 : 0,
                    in.FetchIntervalMinutes})
               .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("POP3-Konto konnte nicht angelegt werden");
    }
  } else {
    std::optional<db::Row> alt;
    try {
      alt = db.queryOpt("SELECT `host`, `port`, `encryption`, `username` FROM `pop3_accounts` WHERE `id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("POP3-Konto konnte nicht gespeichert werden");
    }
    if (!alt) throw NotFound("POP3-Konto nicht gefunden.");
    // Compared with the values already normalised above: a port entered as 0 equals a stored 995.
    // Only the host ignores letter case, as DNS names do; the user name must match exactly.
    bool gleich = toLower(alt->get<std::string>(0)) == toLower(in.Host) && alt->get<int64_t>(1) == in.Port &&
                  alt->get<std::string>(2) == in.Encryption && alt->get<std::string>(3) == in.Username;
    // The stored password belongs to the old server and user: sending it
    // to a new destination would hand it to whoever runs that one.
    if (!gleich && in.Password.empty())
      throw Error("Server, Port, Verschlüsselung oder Benutzer wurden geändert – bitte das Passwort erneut eingeben.");
    try {
      db.exec("UPDATE `pop3_accounts` SET `betrieb_id` = ?, `name` = ?, `host` = ?, `port` = ?, `encryption` = ?, "
              "`username` = ?, `is_active` = ?, `fetch_interval_minutes` = ? WHERE `id` = ?",
              {in.BetriebID, in.Name, in.Host, in.Port, in.Encryption, in.Username, in.IsActive ? 1 : 0,
               in.FetchIntervalMinutes, id});
    } catch (const std::exception&) {
      rethrowWrapped("POP3-Konto konnte nicht aktualisiert werden");
    }
  }

  // The password comes after the row because a new account gets its id, and with it the credential
  // name, only from the INSERT. The exception carries that id so that the caller can try again as
  // an update instead of creating a second account.
  if (!in.Password.empty()) {
    try {
      geheim::Set set;
      set["password"] = in.Password;
      geheim::Schreiben(db, appKey, Pop3CredentialServiceName(id), set);
    } catch (const std::exception& e) {
      throw Pop3PasswortFehler(
          std::string("Konto gespeichert, Passwort konnte aber nicht verschlüsselt abgelegt werden: ") + e.what(), id);
    }
  }
  return id;
}

// Attachment rows are found through the log rows, so they have to go while the log still exists.
// After a failure partway the call can be repeated, since a DELETE that matches nothing does no
// harm.
void DeletePop3Account(const db::DB& db, int64_t id) {
  if (id <= 0) throw Error("ungültige ID");
  try {
    db.exec("DELETE FROM `pop3_fetch_attachments` WHERE `pop3_fetch_log_id` IN (SELECT `id` FROM `pop3_fetch_log` "
            "WHERE `pop3_account_id` = ?)",
            {id});
  } catch (const std::exception&) {
    rethrowWrapped("Anhangsprotokoll konnte nicht gelöscht werden");
  }
  try {
    db.exec("DELETE FROM `pop3_fetch_log` WHERE `pop3_account_id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Abrufprotokoll konnte nicht gelöscht werden");
  }
  try {
    db.exec("DELETE FROM `pop3_accounts` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("POP3-Konto konnte nicht gelöscht werden");
  }
  // The account row is gone by now, so a failure is only logged and the deletion still counts as
  // done.
  try {
    geheim::Loeschen(db, Pop3CredentialServiceName(id));
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("POP3-Konto gelöscht, sein gespeichertes Kennwort nicht: ") + ex.what());
  }
}

std::optional<std::chrono::system_clock::time_point> Pop3LetzterLauf(const std::string& text) {
  std::string t = text;
  if (size_t p = t.find('T'); p != std::string::npos) t[p] = ' ';
  t = trim(t);
  // The first 19 characters hold date and time; cutting there drops fractions and offset, as in
  // "2026-11-20T10:00:00+01:00".
  if (t.size() > 19) t.resize(19);
  std::tm tm{};
  int n = 0;
  // `%n` stores how many characters were read and does not count towards the 6. Comparing it with
  // the length rejects a leftover: "2026-11-20 10:00:5x" yields six numbers but ends after 18 of
  // 19 characters.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &n) != 6 ||
      size_t(n) != t.size())
    return std::nullopt;
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  // `std::tm` counts years from 1900 and months from 0; -1 leaves open whether daylight saving
  // time applies.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return uhr::ausLokal(tm);
}

std::vector<int64_t> FaelligePop3Konten(const db::DB& db, std::chrono::system_clock::time_point jetzt) {
  db::Rows rows;
  try {
    rows = db.query("SELECT `id`, `fetch_interval_minutes`, `last_run_at` FROM `pop3_accounts` WHERE `is_active` = 1 "
                    "AND `fetch_interval_minutes` > 0 ORDER BY `id`");
  } catch (const std::exception&) {
    rethrowWrapped("Fällige POP3-Konten konnten nicht geladen werden");
  }
  std::vector<int64_t> out;
  for (const auto& r : rows) {
    auto letzter = r.opt<std::string>(2);
    auto lauf = letzter ? Pop3LetzterLauf(*letzter) : std::nullopt;
    if (!lauf) {
      out.push_back(r.get<int64_t>(0));
      continue;
    }
    // The 30 seconds let a check that comes slightly early still count. A last run at 10:00:00
    // with 15 minutes is due from 10:14:30.
    auto faellig = *lauf + std::chrono::minutes(NormalizePop3Abruftakt(r.get<int64_t>(1))) - std::chrono::seconds(30);
    if (jetzt >= faellig) out.push_back(r.get<int64_t>(0));
  }
  return out;
}

std::optional<int64_t> BetriebDesPostfachs(const db::DB& db, int64_t id) {
  auto row = db.queryOpt("SELECT `betrieb_id` FROM `pop3_accounts` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  return row->get<int64_t>(0);
}

}  // namespace kh::finance
