/*
 * Stands between the provider code and the credential store: both ways of storing check the
 * application key first, so a malformed key throws before anything is written. Reading turns the
 * store's warning into an exception, and deleting needs no key.
 */
#include "finance/provider/provider_secrets.h"

#include <cctype>

#include "common/strings.h"

namespace kh::finance {

namespace {
void schluesselPruefen(const std::string& appKey) {
  // The trim serves only this check; the callers hand appKey on as they received it.
  std::string k = trim(appKey);
  bool hex = k.size() == 64 && std::all_of(k.begin(), k.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!hex) throw Error("app.encryption_key muss ein 64-stelliger Hex-String sein");
}
}  // namespace

void StoreCredential(const db::DB& db, const std::string& appKey, const std::string& service,
                     const geheim::Set& werte) {
  schluesselPruefen(appKey);
  geheim::Schreiben(db, appKey, service, werte);
}

void StoreCredential(db::Tx& tx, const std::string& appKey, const std::string& service, const geheim::Set& werte) {
  schluesselPruefen(appKey);
  geheim::Schreiben(tx, appKey, service, werte);
}

geheim::Set GetCredential(const db::DB& db, const std::string& appKey, const std::string& service) {
  auto [set, warnung] = geheim::Lesen(db, appKey, service);
  // Throwing here keeps an unreadable secret from looking like an empty set; the service name
  // tells the user which one is affected.
  if (!warnung.empty()) throw Error(service + ": " + warnung);
  return set;
}

void DeleteCredential(const db::DB& db, const std::string& service) { geheim::Loeschen(db, service); }

}  // namespace kh::finance
