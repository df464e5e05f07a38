#pragma once
// The settings store: every run-time setting as a text value under a text
// key in table `settings`, plus number ranges (counters handed out under a
// lock) and the counter lock on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::settings {

// The stored value; def when the key is missing, NULL, or the read fails.
// Read from all settings, kept in this process while no setting changed
// (one statement for every setting a page asks for); the counters of the
// number ranges are read afresh.
std::string Get(const db::DB& db, const std::string& key, const std::string& def);
// Whether the key holds a value the work itself keeps moving: the counter or
// lock of a number range (drawn under ZaehlerSperren), or the status of the
// last run of a job ("…_last_…", written with every signed PDF, every mail,
// every scheduled run). Its writes raise no mark, so that drawing a number
// or signing a PDF keeps the other settings current, and it is never served
// from what is kept.
bool IstLaufwert(std::string_view key);
// Get parsed as a plain signed decimal integer; def otherwise.
int64_t GetInt(const db::DB& db, const std::string& key, int64_t def);

// Insert or replace the value of one key; an existing row keeps its category.
void Set(const db::DB& db, const std::string& key, const std::string& value);
// Whether the administrators allow outward connections to the machine itself
// and its link ("outbound_internal_hosts" = 1; see common/aussenziel.h).
bool AusgehendInnenErlaubt(const db::DB& db);
void SetInt(const db::DB& db, const std::string& key, int64_t value);
// Several keys set in one statement, as Set would set each.
void SetMehrere(const db::DB& db, const std::vector<std::pair<std::string, std::string>>& werte);
// Like Set; a newly inserted row gets the category ("general" when empty).
void SetWithCategory(const db::DB& db, const std::string& key, const std::string& value, const std::string& category);
// The same writes inside the caller's transaction.
void SetTx(db::Tx& tx, const std::string& key, const std::string& value);
void SetIntTx(db::Tx& tx, const std::string& key, int64_t value);
void SetWithCategoryTx(db::Tx& tx, const std::string& key, const std::string& value, const std::string& category);

// Makes sure the counter row exists and reads its value ("" for NULL); on
// MariaDB the row stays locked until the caller's transaction ends, on
// SQLite the transaction holds the database's single write lock.
std::optional<std::string> ZaehlerSperren(db::Tx& tx, const std::string& key);

// Hands out the next number of a range in a transaction of its own: the
// prefix and the counter value padded with zeros to at least `digits`.
std::string GenerateNumber(const db::DB& db, const std::string& prefix, const std::string& counterKey, int digits);

// Zeros in front until the text has at least n characters.
std::string padLeft(const std::string& s, int n);
// Signed decimal integer with optional sign, nothing else; nullopt otherwise.
std::optional<int64_t> parseInt(const std::string& s);

}  // namespace kh::settings
