#pragma once
// Ledger records as template values of the ledger pages.
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "tmpl/value.h"

namespace kh::web {

tmpl::Map buchungWert(const finance::Booking& b);
// Accounts as {ID, Nummer, Name, Label, Art}.
tmpl::List kontenWerte(const std::vector<finance::Account>& konten);
// Number, a blank and the name, trimmed.
std::string kontoLabelVon(const finance::Account& a);

}  // namespace kh::web
