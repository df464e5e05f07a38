#pragma once
// The account and cost-centre lists the pickers of the incoming invoices
// offer, and the check of an expense account chosen there.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// An account (or cost centre) as a picker lists it.
struct KontoKurz {
  int64_t ID = 0;
  std::string Nummer, Name;
  std::string Art;  // the account type; "" for a cost centre
  // Of a money account its kind: "cash", "bank", "clearing" or "paypal".
  std::string Geldart;
};

// The money accounts, the one list of every form that pays or receives
// money: the active asset accounts that hold money by their kind, in
// either chart and whatever their numbers. An account has a kind by its
// report key ("cash", "bank", "clearing", "paypal") or as the ledger
// account of a bank account, and so has every sub-account of one (a
// second till under the till, an account under a bank account). A till
// and everything below it is of kind "cash", as the cash check guards it
// (KassenkontoVon, finance/ledger.h); else the nearest marked account
// gives the kind. Ordered by kind (cash, bank, clearing, paypal), then by
// number.
std::vector<KontoKurz> Zahlungskonten(const db::DB& db);
// Whether the account is one of those.
bool IstZahlungskonto(db::Session& s, int64_t accountID);
// The ids of the accounts that hold money by the same rule and those of
// the PayPal accounts, active or not (a posting of the past stays money on
// an account closed since), as one statement: what a reading of postings
// tells money by.
extern const char* const kGeldkontenIDsSQL;
// The active expense accounts and fixed-asset accounts (equipment,
// property, financial assets) a split booking may go to; expenses first,
// then by number.
std::vector<KontoKurz> AufwandsUndAnlagekonten(const db::DB& db);
// Whether the account is an expense or such a fixed-asset account.
bool IstAufwandsOderAnlagekonto(const db::DB& db, int64_t accountID);
// The active cost centres and the one given (inactive or not), by number.
std::vector<KontoKurz> KostenstellenZurAuswahl(const db::DB& db, int64_t auchID);

}  // namespace kh::finance
