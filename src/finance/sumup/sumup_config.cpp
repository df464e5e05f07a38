// SumUp settings per business; the API key and the client secret live in
// the credential store under "sumup_api_" + business id, never in clear.
#include "common/log.h"
#include "common/strings.h"
#include "finance/provider/provider_secrets.h"
#include "finance/sumup/sumup.h"

namespace kh::finance {

namespace {

std::string dienst(int64_t betriebID) { return "sumup_api_" + std::to_string(betriebID); }

std::optional<std::string> optText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

const char* const kOeffentlich = "sup_pk_";
const char* const kGeheim = "sup_sk_";

}  // namespace

// The application key counts as usable when it has 64 hexadecimal digits, that is 32 bytes. Get,
// Save and the move of plain-text values all depend on this check.
bool SumupConfigRepository::tresorNutzbar() const {
  std::string k = trim(EncryptionKey);
  return k.size() == 64 && std::all_of(k.begin(), k.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Loads the settings, with the defaults of SumupConfig for a business without a row. Despite being
// const it may write to the database, since values found in plain text are moved to the credential
// store on the way.
SumupConfig SumupConfigRepository::Get(int64_t betriebID) const {
  SumupConfig c;
  c.BetriebID = betriebID;
  std::optional<db::Row> r;
  try {
    r = DB.queryOpt("SELECT `api_key`, `api_client_id`, `api_client_secret`, `fixed_customer_id`, `tax_rate`, "
                    "`revenue_label`, `payment_method_key` FROM `sumup_config` WHERE `betrieb_id` = ?",
                    {betriebID});
  } catch (...) {
    rethrowWrapped("SumUp-Konfiguration konnte nicht geladen werden");
  }
  if (!r) return c;
  c.APIClientID = optText(r->at(1));
  c.FixedCustomerID = r->opt<int64_t>(3);
  c.TaxRate = r->get<double>(4);
  c.RevenueLabel = r->get<std::string>(5);
  c.PaymentMethodKey = r->get<std::string>(6);
  std::string klarKey = r->at(0).isNull() ? "" : r->get<std::string>(0);
  std::string klarSecret = r->at(2).isNull() ? "" : r->get<std::string>(2);
  if (!klarKey.empty() || !klarSecret.empty()) {
    // Values of older installations in plain text: usable now, moved into
    // the credential store when it can take them.
    if (!klarKey.empty()) c.APIKey = klarKey;
    if (!klarSecret.empty()) c.APIClientSecret = klarSecret;
    // This moves the values of all businesses, not only of this one. A failure is only logged: the
    // values are already in `c`, and as long as they stay in the table the next call tries again.
    if (tresorNutzbar()) {
      try {
        KlartextVerschluesseln();
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "SumUp-Schlüssel von Betrieb " + std::to_string(betriebID) + " nicht verschlüsselt: " +
                  e.what());
      }
    }
    return c;
  }
  if (!tresorNutzbar()) {
    // A stored secret that can't be read must not look like a missing one, so this is an error;
    // with nothing stored, the settings are returned without credentials.
    if (geheim::Vorhanden(DB, dienst(betriebID)))
      throw Error("SumUp-Schlüssel von Betrieb " + std::to_string(betriebID) +
                  " ist gespeichert, aber app.encryption_key fehlt oder ist ungültig");
    return c;
  }
  geheim::Set s = GetCredential(DB, EncryptionKey, dienst(betriebID));
  if (auto k = geheim::Text(s, "api_key"); !k.empty()) c.APIKey = k;
  if (auto k = geheim::Text(s, "client_secret"); !k.empty()) c.APIClientSecret = k;
  return c;
}

// Checks everything first, then writes the credential store and last the row. A refused key or a
// failing store therefore leaves the row as it was.
void SumupConfigRepository::Save(int64_t betriebID, const std::string& apiKeyIn, const std::string& clientID,
                                 const std::string& clientSecretIn, int64_t fixedCustomerID,
                                 const std::string& paymentMethodKey) const {
  if (betriebID <= 0) throw Error("kein Betrieb gewählt");
  std::string key = trim(apiKeyIn), secret = trim(clientSecretIn);
  // rfind with position 0 tests the prefix only. Just the API key is checked this way, not the
  // client secret.
  if (key.rfind(kOeffentlich, 0) == 0)
    throw Error(std::string("das ist der öffentliche Schlüssel (") + kOeffentlich +
                "…). Bitte den geheimen API-Schlüssel (" + kGeheim + "…) eingeben");
  if ((!key.empty() || !secret.empty()) && !tresorNutzbar())
    throw Error("SumUp-Schlüssel konnte nicht verschlüsselt gespeichert werden: kein gültiger app.encryption_key");
  if (!key.empty() || !secret.empty()) {
    // The stored set is read first and only the given values are replaced, because both secrets
    // share one entry: saving a new key alone must keep the client secret.
    geheim::Set s = GetCredential(DB, EncryptionKey, dienst(betriebID));
    if (!key.empty()) s["api_key"] = key;
    if (!secret.empty()) s["client_secret"] = secret;
    try {
      StoreCredential(DB, EncryptionKey, dienst(betriebID), s);
    } catch (...) {
      rethrowWrapped("SumUp-Schlüssel konnte nicht verschlüsselt gespeichert werden");
    }
  }
  std::string methode = trim(paymentMethodKey).empty() ? "card" : trim(paymentMethodKey);
  // Zero or less means no fixed customer and is stored as NULL. Unlike an empty client id, which
  // the COALESCE below leaves as it was, this clears an earlier choice.
  db::Value kunde = fixedCustomerID > 0 ? db::Value(fixedCustomerID) : db::Value();
  db::Value id = trim(clientID).empty() ? db::Value() : db::Value(trim(clientID));
  // Both branches keep the secret columns at NULL. Neither writes `tax_rate` or `revenue_label`,
  // so a new row gets the column defaults for them and an update leaves them alone.
  if (DB.queryRow("SELECT COUNT(*) FROM `sumup_config` WHERE `betrieb_id` = ?", {betriebID}).get<int64_t>(0) == 0)
    DB.exec("INSERT INTO `sumup_config` (`betrieb_id`, `api_key`, `api_client_id`, `api_client_secret`, "
            "`fixed_customer_id`, `payment_method_key`) VALUES (?, NULL, ?, NULL, ?, ?)",
            {betriebID, id, kunde, methode});
  else
    DB.exec("UPDATE `sumup_config` SET `api_key` = NULL, `api_client_secret` = NULL, `api_client_id` = COALESCE(?, "
            "`api_client_id`), `fixed_customer_id` = ?, `payment_method_key` = ? WHERE `betrieb_id` = ?",
            {id, kunde, methode, betriebID});
}

// Works row by row and can be repeated: a row moved once no longer matches the query. If one row
// fails, the exception ends the run, and the rows before it stay moved.
int SumupConfigRepository::KlartextVerschluesseln() const {
  if (!tresorNutzbar()) return 0;
  int n = 0;
  for (const auto& r : DB.query("SELECT `betrieb_id`, COALESCE(`api_key`, ''), COALESCE(`api_client_secret`, '') FROM "
                                "`sumup_config` WHERE COALESCE(`api_key`, '') <> '' OR COALESCE(`api_client_secret`, "
                                "'') <> ''")) {
    int64_t b = r.get<int64_t>(0);
    // Values already in the store are kept unless the row holds one of the same name in plain
    // text, which then replaces it.
    geheim::Set s = GetCredential(DB, EncryptionKey, dienst(b));
    if (!r.get<std::string>(1).empty()) s["api_key"] = r.get<std::string>(1);
    if (!r.get<std::string>(2).empty()) s["client_secret"] = r.get<std::string>(2);
    StoreCredential(DB, EncryptionKey, dienst(b), s);
    // Cleared only after the store has taken the values. In the other order a failing write would
    // lose the key.
    DB.exec("UPDATE `sumup_config` SET `api_key` = NULL, `api_client_secret` = NULL WHERE `betrieb_id` = ?", {b});
    ++n;
  }
  return n;
}

}  // namespace kh::finance
