#pragma once
// Secrets of payment providers and backup targets in the credential store
// (AES-256-GCM under a key derived from app.encryption_key). Rows of the
// older CBC format are read once and stored again in the current format.
#include <string>

#include "db/db.h"
#include "geheim/geheim.h"

namespace kh::finance {

// Throws kh::Error (also for a key that is no 64 hex digits).
void StoreCredential(const db::DB& db, const std::string& appKey, const std::string& service, const geheim::Set& werte);
// The same inside the caller's transaction.
void StoreCredential(db::Tx& tx, const std::string& appKey, const std::string& service, const geheim::Set& werte);
// The stored values; empty when none are stored. A stored secret that
// cannot be opened (other key, changed data) is an error, not "nothing".
geheim::Set GetCredential(const db::DB& db, const std::string& appKey, const std::string& service);
void DeleteCredential(const db::DB& db, const std::string& service);

}  // namespace kh::finance
