#pragma once
// The quick actions of one statement line on the import list: book its
// proposal or a chosen open item, book it by hand (with VAT split, receipts
// and a learned rule), ignore it or take the ignoring back; and the steps
// they share: a transfer between own accounts, money in transit to PayPal,
// taking over a payment already recorded by hand.
#include <cstdint>
#include <string>

#include "finance/bankimport/bankimport.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBankImportQuick(Server& s, httpd::Request& r, httpd::Response& w);
// GET: the paper receipt numbers the receipts of a manual booking would get.
void handlePaperReceiptPreview(Server& s, httpd::Request& r, httpd::Response& w);

struct ManuelleBuchung {
  int64_t BookingID = 0, DebitAccountID = 0, CreditAccountID = 0, BetriebID = 0;
  bool EnableVat = false;
  double VatRate = 0;
  int64_t VatAccountID = 0;
  std::string VatBookingMode;
};
// Books the line from the manual form of the request and marks it booked,
// in one transaction; throws the refusal.
ManuelleBuchung bankImportCreateManualBooking(Server& s, httpd::Request& r, int64_t userID,
                                              const finance::BankImportTransaction& t, const finance::BankImport& lauf);
// Bank against bank for a line whose counterparty is another own account.
int64_t bankImportBookInternalTransfer(Server& s, int64_t userID, const finance::BankImportTransaction& t,
                                       const finance::BankImport& lauf);
// Bank against the money-in-transit account for a transfer to or from PayPal.
int64_t bankImportBookGeldtransit(Server& s, int64_t userID, const finance::BankImportTransaction& t,
                                  const finance::BankImport& lauf);

struct UebernahmeErgebnis {
  int64_t BookingID = 0;
  std::string Meldung;
};
// Links the line with the payment recorded by hand whose booking is the
// given one, moving that payment to the statement's day and account first
// when korrigieren is set and the kind allows it.
UebernahmeErgebnis bankImportManuelleZahlungUebernehmen(Server& s, httpd::Request& r, int64_t userID,
                                                        finance::BankImportTransaction t,
                                                        const finance::BankImport& lauf, int64_t bookingID,
                                                        bool korrigieren);

// The account of a typed text (label, number or name, else the leading
// number), else the fallback.
int64_t bankImportResolveAccountIDFromInput(Server& s, std::string_view text, int64_t fallback);
// The VAT account of a business for "input" or "output" and a rate; 0 when
// none is known.
int64_t bankImportResolveVatAccount(Server& s, int64_t betriebID, const std::string& mode, double rate);
// "19", "5,5", "10".
std::string bankImportVatRateLabel(double rate);
// A German amount typed in a form; "" and what is no number give 0.
double parseGermanAmount(std::string_view text);

}  // namespace kh::web
