#pragma once
// An incoming invoice for a money-out statement line: uploaded in the
// line's dialog (taken in as an invoice of status "new", or found again),
// completed in the form, booked and paid with the line in one transaction;
// discarded again when the dialog closes without booking; and the expense
// account proposed for it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "finance/bankimport/bankimport.h"
#include "httpd/http.h"

namespace kh::betriebe::eingang {
struct IncomingInvoice;
}

namespace kh::web {

class Server;
struct biKontakt;

void handleBankImportEingangsrechnung(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportEingangUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportEingangVerwerfen(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportEingangKonto(Server& s, httpd::Request& r, httpd::Response& w);

// The kind of an uploaded invoice file by its content: "pdf", "xml" or
// "bild" (JPEG, PNG, TIFF, WebP); "" for anything else, whatever its name.
std::string biUploadDateiArt(std::string_view kopf);

struct AufwandskontoVorschlag {
  int64_t ID = 0;
  std::string Label, Quelle;
};
// The active expense account proposed for the invoice (may be null) of the
// line (may be null), from the first source that has one: the invoice, the
// supplier, a learned rule, earlier bank bookings to the counterparty, the
// business's default.
AufwandskontoVorschlag biAufwandskontoVorschlag(Server& s, const betriebe::eingang::IncomingInvoice* inv,
                                                const finance::BankImportTransaction* t, int64_t contactID,
                                                int64_t betriebID);
// The label of an active expense account; nullopt for any other.
std::optional<std::string> aktivesAufwandskonto(Server& s, int64_t accountID);
// The supplier contact of the line: by its direct-debit mandate, else by
// the counterparty IBAN when exactly one active contact holds it; 0 else.
int64_t biKontaktDerBewegung(Server& s, const finance::BankImportTransaction& t);

}  // namespace kh::web
