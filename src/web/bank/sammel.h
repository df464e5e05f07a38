#pragma once
// One statement line for several documents: the line's amount divided among
// the chosen documents in the order given, one payment each, all in one
// transaction with the line's "booked" mark.
#include <cstdint>
#include <string>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

struct SammelErgebnis {
  int64_t ErsteBuchung = 0, Bezahlt = 0;
  std::vector<std::string> Uebersprungen;
  std::string Hinweis;
};
// Books the line as the collective payment of the documents (art
// "outgoing_invoice", "incoming_invoice" or "self_billing") in one
// transaction: a line of exactly what they ask within their cash-discount
// terms pays each its amount less its own discount. Throws the refusal
// (nothing booked then).
SammelErgebnis sammelzahlungBuchen(Server& s, httpd::Request& r, finance::BankImportTransaction t,
                                   const finance::BankImport& lauf, const std::string& art,
                                   const std::vector<int64_t>& ziele);

void handleBankImportLinkMultiple(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
