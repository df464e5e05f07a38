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
};

// The active asset accounts that take a payment: cash, bank, clearing and
// PayPal by their key, and those numbered 10xx, 11xx, 12xx or 136x; in that
// order of keys, then by number.
std::vector<KontoKurz> Zahlungskonten(const db::DB& db);
// Whether the account is one of those.
bool IstZahlungskonto(db::Session& s, int64_t accountID);
// The active expense accounts and fixed-asset accounts (equipment,
// property, financial assets) a split booking may go to; expenses first,
// then by number.
std::vector<KontoKurz> AufwandsUndAnlagekonten(const db::DB& db);
// Whether the account is an expense or such a fixed-asset account.
bool IstAufwandsOderAnlagekonto(const db::DB& db, int64_t accountID);
// The active cost centres and the one given (inactive or not), by number.
std::vector<KontoKurz> KostenstellenZurAuswahl(const db::DB& db, int64_t auchID);

}  // namespace kh::finance
