#pragma once
// Confirming what a statement line pays: an open sales invoice or credit
// note, a booked incoming invoice, or a transfer between two own bank
// accounts. Everything a confirmation books and the line's "booked" mark are
// written in one transaction; a target of a business the user may not act
// on is refused before anything is written.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "betriebe/belege/zahlungen.h"
#include "betriebe/eingang/eingang.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger.h"
#include "httpd/http.h"

namespace kh::betriebe {
struct Document;
}

namespace kh::web {

class Server;

void handleBankImportConfirmMatch(Server& s, httpd::Request& r, httpd::Response& w);
// "Zuordenbare Rechnungen buchen": every open line whose proposal rests on
// more than the amount, each in a transaction of its own.
void handleBankImportBookProposals(Server& s, httpd::Request& r, httpd::Response& w);

struct BestaetigungsErgebnis {
  int64_t BookingID = 0;
  std::string Hinweis;
};
// One confirmation of the line for the target of the kind; throws the
// refusal or the error of the booking (nothing is booked then).
// unbeaufsichtigt: a run that books without anybody looking at the line
// (it refuses a surplus beyond the invoice, which only a user books).
BestaetigungsErgebnis applyBankImportMatchHinweis(Server& s, httpd::Request& r, finance::BankImportTransaction t,
                                                  const finance::BankImport& lauf, const std::string& kind,
                                                  int64_t targetID, bool unbeaufsichtigt = false);
// The numbers of the open documents of the line's direction that its
// purpose names, in the user's businesses, but for those in `ausser`.
std::vector<std::string> bankImportGenannteBelege(Server& s, httpd::Request& r, const finance::BankImportTransaction& t,
                                                  const std::set<int64_t>& ausser);

// Marks a line of a PayPal account in memory (Quelle "paypal").
void bankImportQuelleSetzen(Server& s, finance::BankImportTransaction& t, const finance::BankImport& lauf);
// " (Bank-Import · <counterparty>)", " (PayPal · …)" for booking texts.
std::string bankImportBuchungszusatz(const finance::BankImportTransaction* t);
// The trimmed end-to-end id, else the trimmed servicer reference, else "".
std::string bankImportPaymentReference(const finance::BankImportTransaction* t);
// The ledger account of the run's bank account; 0 when it has none.
int64_t bankImportGeldkonto(Server& s, const finance::BankImport& lauf);
// The value date when set, else the statement date.
std::string bankImportZahltag(const finance::BankImportTransaction& t);
// The details of a sales-document payment from the line: reference,
// notes with the assignment text, method, booking suffix, origin of the run.
betriebe::PaymentMeta bankImportZahlungsMeta(const finance::BankImportTransaction& t, const finance::BankImport& lauf,
                                             betriebe::PaymentResult* res);
// A booking of the line's own (no document's payment): the run's bank
// account, file, import time and the line's match key, its notes, source
// "bank_import" with the line, by the user; the caller sets date, text,
// accounts and amount.
finance::CreateInput bankImportBuchungsEingabe(const finance::BankImportTransaction& t, const finance::BankImport& lauf,
                                               int64_t userID);
// The bank details of an incoming invoice's payment from the line: user,
// bank account, file, import time, match key, booking suffix and notes.
betriebe::eingang::IncomingPaymentMeta bankImportEingangsMeta(const finance::BankImportTransaction& t,
                                                              const finance::BankImport& lauf, int64_t userID);
// Posts the line's own booking and marks the line booked with the match
// type, in one transaction; returns the booking.
int64_t bankImportEigeneBuchung(Server& s, const finance::CreateInput& in, const finance::BankImportTransaction& t,
                                const std::string& matchType);
// The bookings this operation wrote for the line, in the caller's
// transaction: those of the line's match key from the first one on.
std::vector<int64_t> bankImportGeschriebeneBuchungen(db::Tx& tx, const std::string& matchKey, int64_t ersteBuchung);
// Empty when the sales invoice may still receive a payment, else why not:
// cancelled, written off, or nothing open by the figure the ledger keeps
// for it (`offen`, negative when something is due back).
std::string bankImportRechnungNichtOffen(const betriebe::Document& d, double offen);

}  // namespace kh::web
