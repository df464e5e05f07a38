/*
 * Stores what the setup wizard collects for a business and reads back the few values and counts it
 * needs. Each save is a single UPDATE on the business's row, and COALESCE keeps the stored value
 * for the few fields where an empty input means no change. Saving the tax settings first compares
 * them with the stored ones and has a change checked before anything is written. The main bank
 * account is read and set inside the caller's transaction.
 */
#include "betriebe/stamm/einrichtung.h"

#include "betriebe/stamm/betrieb.h"
#include "common/strings.h"
#include "common/uhr.h"

namespace kh::betriebe {
namespace {

// Spaces alone count as empty: "  " becomes NULL and " Kiel " becomes "Kiel".
db::Value textOderNull(const std::string& s) {
  std::string t = trim(s);
  return t.empty() ? db::Value() : db::Value(t);
}

}  // namespace

// MIN over an empty table still returns one row, holding NULL, and opt turns that into nullopt.
std::optional<int64_t> ErsterBetriebNachID(const db::DB& db) {
  auto r = db.queryOpt("SELECT MIN(`id`) FROM `betriebe`");
  if (!r) return std::nullopt;
  return r->opt<int64_t>(0);
}

// Apart from the contact, a blank optional field overwrites the stored value with NULL, so the
// caller passes the complete set and not just the changes. Name and country are bound as given,
// without trimming.
void EinrichtungStammdatenSpeichern(const db::DB& db, int64_t betriebID, const EinrichtungStammdaten& d) {
  db.exec(
      "UPDATE `betriebe` SET `name` = ?, `legal_name` = ?, `address_line1` = ?, `postal_code` = ?, `city` = ?, "
      "`country` = ?, `phone` = ?, `email` = ?, `website` = ?, `contact_name` = COALESCE(?, `contact_name`) WHERE "
      "`id` = ?",
      {d.Name, textOderNull(d.LegalName), textOderNull(d.AddressLine1), textOderNull(d.PostalCode),
       textOderNull(d.City), d.Country, textOderNull(d.Phone), textOderNull(d.Email), textOderNull(d.Website),
       textOderNull(d.ContactName), betriebID});
}

void EinrichtungSteuerdatenSpeichern(const db::DB& db, int64_t betriebID, const EinrichtungSteuerdaten& d) {
  // The wizard changes the scheme or the type from today on, by the rule
  // of the business form: never for a period already filed.
  const bool mitArt = d.TaxationType == "soll" || d.TaxationType == "ist";
  // The check runs only when the scheme, or a type given as "soll" or "ist", differs from the
  // stored one; bank data and prefixes can be saved without it. It must stay ahead of the update,
  // since only an exception from it stops the write.
  if (auto vorher = db.queryOpt("SELECT `tax_scheme`, `taxation_type` FROM `betriebe` WHERE `id` = ?", {betriebID}))
    if (vorher->opt<std::string>(0).value_or("") != d.TaxScheme ||
        (mitArt && vorher->opt<std::string>(1).value_or("") != d.TaxationType))
      Repository(db).BesteuerungswechselPruefen(betriebID, uhr::heuteISO(), "Besteuerung: ");
  // Any type other than "soll" or "ist" is bound as NULL, and COALESCE then keeps the stored type:
  // stored "ist" with an empty input stays "ist".
  db.exec(
      "UPDATE `betriebe` SET `tax_number` = ?, `vat_id` = ?, `bank_name` = ?, `bank_account_holder` = ?, "
      "`bank_iban` = ?, `bank_bic` = ?, `tax_scheme` = ?, `invoice_prefix` = ?, `offer_prefix` = ?, "
      "`customer_prefix` = ?, `invoice_digits` = ?, `taxation_type` = COALESCE(?, `taxation_type`) WHERE `id` = ?",
      {textOderNull(d.TaxNumber), textOderNull(d.VatID), textOderNull(d.BankName), textOderNull(d.BankAccountHolder),
       textOderNull(d.BankIBAN), textOderNull(d.BankBIC), d.TaxScheme, d.InvoicePrefix, d.OfferPrefix,
       d.CustomerPrefix, d.InvoiceDigits,
       d.TaxationType == "soll" || d.TaxationType == "ist" ? db::Value(d.TaxationType) : db::Value(), betriebID});
}

// Text and due days are written together, so a caller changing one passes the current value of the
// other.
void ZahlungsbedingungenSpeichern(const db::DB& db, int64_t betriebID, const std::string& bedingungen,
                                  int64_t tage) {
  db.exec("UPDATE `betriebe` SET `terms_of_payment` = ?, `default_due_days` = ? WHERE `id` = ?",
          {bedingungen, tage, betriebID});
}

int64_t HauptbankkontoDesBetriebs(db::Tx& tx, int64_t betriebID) {
  return tx.queryRow("SELECT `main_db_bank_account_id` FROM `betriebe` WHERE `id` = ?", {betriebID})
      .opt<int64_t>(0)
      .value_or(0);
}

// Without a ledger account the previous one stays, even though the bank account changes.
void HauptbankkontoSetzen(db::Tx& tx, int64_t betriebID, int64_t bankAccountID,
                          std::optional<int64_t> chartAccountID) {
  tx.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ?, `main_db_bank_chart_account_id` = "
          "COALESCE(?, `main_db_bank_chart_account_id`) WHERE `id` = ?",
          {bankAccountID, chartAccountID ? db::Value(*chartAccountID) : db::Value(), betriebID});
}

// Like the two counts below, this spans the whole installation and is not limited to one business.
int64_t AnzahlKontenImKontenplan(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0);
}

int64_t AnzahlPop3Konten(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `pop3_accounts`").get<int64_t>(0);
}

int64_t AnzahlAktiverBankkonten(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `bank_accounts` WHERE `is_active` = 1").get<int64_t>(0);
}

}  // namespace kh::betriebe
