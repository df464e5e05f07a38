#pragma once
// The writes of the setup wizard on its business: master data, tax and
// number settings, payment terms and the main bank account, and the counts
// the wizard shows. Empty texts are stored as NULL.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

// The business with the lowest id, none when there is none.
std::optional<int64_t> ErsterBetriebNachID(const db::DB& db);

// Master data as the wizard's first step takes them over; an empty contact
// keeps the stored one.
struct EinrichtungStammdaten {
  std::string Name, LegalName, AddressLine1, PostalCode, City, Country, Phone, Email, Website, ContactName;
};
void EinrichtungStammdatenSpeichern(const db::DB& db, int64_t betriebID, const EinrichtungStammdaten& d);

// Tax, bank and number settings as the wizard's second step takes them over.
struct EinrichtungSteuerdaten {
  std::string TaxNumber, VatID, BankName, BankAccountHolder, BankIBAN, BankBIC;
  std::string TaxScheme, InvoicePrefix, OfferPrefix, CustomerPrefix;
  int64_t InvoiceDigits = 5;
  // "soll" or "ist"; empty keeps the business's
  std::string TaxationType;
};
void EinrichtungSteuerdatenSpeichern(const db::DB& db, int64_t betriebID, const EinrichtungSteuerdaten& d);

void ZahlungsbedingungenSpeichern(const db::DB& db, int64_t betriebID, const std::string& bedingungen,
                                  int64_t tage);

// The business's main bank account (0 when none), read in the transaction.
int64_t HauptbankkontoDesBetriebs(db::Tx& tx, int64_t betriebID);
// Makes the bank account the business's main one, and its ledger account
// (when given) the business's bank ledger account.
void HauptbankkontoSetzen(db::Tx& tx, int64_t betriebID, int64_t bankAccountID,
                          std::optional<int64_t> chartAccountID);

// The counts the wizard shows.
int64_t AnzahlKontenImKontenplan(const db::DB& db);
int64_t AnzahlPop3Konten(const db::DB& db);
int64_t AnzahlAktiverBankkonten(const db::DB& db);

}  // namespace kh::betriebe
