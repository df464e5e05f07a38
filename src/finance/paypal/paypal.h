#pragma once
// PayPal: the accounts, the REST client (token with the transaction-search
// permission, transactions in 30-day windows and pages of 100, balances),
// the activity-export reader, the conversion of transactions into statement
// lines of the account's own bank account with separate fee lines, the
// balance comparison, the manual booking of a line of the earlier import
// and the import run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/bankimport.h"

namespace kh::finance {

class BookingRepository;

// One PayPal transaction from the REST interface or an activity export.
struct PaypalTransaction {
  std::string PaypalTransactionID, EventCode, Status, TransactionDate;
  double Amount = 0, FeeAmount = 0, GrossAmount = 0;
  std::string Currency = "EUR";
  std::string CounterpartyName, CounterpartyEmail, Reference, InvoiceNumber, PaypalReferenceID, BalanceImpact;
  std::optional<double> Guthaben;
};

// --- REST client -----------------------------------------------------------

// The endpoints of the REST client: live and sandbox base addresses and an
// extra CA file; set once at start (tests: local servers).
struct PaypalEndpunkte {
  std::string Live = "https://api-m.paypal.com";
  std::string Sandbox = "https://api-m.sandbox.paypal.com";
  std::string CAFile;
};
void PaypalEndpunkteSetzen(const PaypalEndpunkte& e);
std::string paypalAPIBase(const std::string& mode);

// The marker of the missing transaction-search permission.
class PaypalOhneTransaktionssuche : public Error {
 public:
  using Error::Error;
};
inline constexpr const char* kOhneTransaktionssuche = "ohne Transaktionssuche";

std::string PaypalTokenFuerTransaktionen(const std::string& clientID, const std::string& secret, const std::string& mode);
std::vector<PaypalTransaction> PaypalFetchTransactions(const std::string& token, const std::string& mode,
                                                       std::chrono::system_clock::time_point start,
                                                       std::chrono::system_clock::time_point end);
struct PaypalTestErgebnis {
  bool Ok = false, Teilweise = false;
  std::string Meldung;
};
PaypalTestErgebnis PaypalTestConnection(const std::string& clientID, const std::string& secret, const std::string& mode);
std::string PaypalFehlertext(const std::exception_ptr& e);
std::pair<std::string, std::string> paypalTokenHolen(const std::string& clientID, const std::string& secret,
                                                     const std::string& mode);
void paypalTokenBeenden(const std::string& clientID, const std::string& secret, const std::string& mode,
                        const std::string& token);
bool paypalHatScope(const std::string& scopes, const std::string& wanted);
void paypalFetchTransactionsEach(const std::string& token, const std::string& mode,
                                 std::chrono::system_clock::time_point start,
                                 std::chrono::system_clock::time_point end,
                                 const std::function<void(const PaypalTransaction&)>& op);
std::string paypalTransaktionssucheHinweis(const std::string& mode);
double paypalParseAmount(const std::string& s);
std::string uniqueJoin(const std::vector<std::string>& teile, const std::string& sep);
std::vector<PaypalTransaction> PaypalAPIAbrufen(const std::string& clientID, const std::string& secret,
                                                const std::string& mode, std::chrono::system_clock::time_point start,
                                                std::chrono::system_clock::time_point end);
// Balance in EUR and its time (YYYY-MM-DD HH:MM:SS, local).
std::pair<double, std::string> PaypalGuthabenAbrufen(const std::string& clientID, const std::string& secret,
                                                     const std::string& mode);

// --- activity export -------------------------------------------------------

struct PaypalCSVErgebnis {
  std::vector<PaypalTransaction> Transaktionen;
  int DatumUnlesbar = 0;  // rows skipped because their date could not be read
};
// Rows without code or date and rows with an unreadable date are skipped
// (the latter counted).
PaypalCSVErgebnis ParsePaypalCSV(std::string_view bytes);
double paypalCSVBetrag(const std::string& s);
// "" when neither the cells together nor the date cell alone fit a form.
std::string paypalParseGermanOrISODate(const std::string& datum, const std::string& zeit);
std::string paypalInOrtszeit(const std::string& datumZeit, const std::string& zone);

// --- statement lines -------------------------------------------------------

struct PaypalPositionen {
  std::vector<BankImportTx> Zeilen;
  int Ausstehend = 0, Abgelehnt = 0, Einbehalte = 0, Memo = 0, Fremdwaehrung = 0;
};
PaypalPositionen PaypalAlsBankpositionen(const std::vector<PaypalTransaction>& txs, const std::string& kontoName);
std::string paypalArt(const PaypalTransaction& t);
std::string paypalStatusUeberspringen(const std::string& status);
std::string paypalKuerzen(const std::string& s, size_t max);
std::string fmtBetrag(double v);
bool PaypalInternePosition(const std::string& name);
std::string PaypalGebuehrName(const std::string& kontoName);
std::string PaypalTransferName(const std::string& kontoName);

// --- accounts --------------------------------------------------------------

struct PaypalAccount {
  int64_t ID = 0;
  std::string Name;
  std::optional<int64_t> BetriebID;
  std::optional<std::string> BetriebName;
  std::optional<int64_t> StandardShopChartAccountID;
  std::optional<std::string> PaypalEmail, AccountHolder, ClientID;
  std::string APIMode = "live";
  std::optional<int64_t> ChartAccountID, ExpenseChartAccountID;
  std::optional<std::string> LastTransactionAt, LastTransactionID;
  bool IsActive = true;
  std::optional<std::string> ChartAccountLabel, ExpenseChartAccountLabel, StandardShopChartAccountLabel;
  std::optional<int64_t> BankAccountID;
  bool ZahlungslinkAktiv = false;
};

struct PaypalAccountSaveInput {
  std::string Name;
  int64_t BetriebID = 0;
  std::string PaypalEmail, AccountHolder, ClientID, ClientSecret, APIMode;
  int64_t ChartAccountID = 0, ExpenseChartAccountID = 0, StandardShopChartAccountID = 0;
  bool IsActive = true, ZahlungslinkAktiv = false;
};

class PaypalAccountRepository {
 public:
  PaypalAccountRepository(db::DB db, std::string appKey) : DB(std::move(db)), AppKey(std::move(appKey)) {}
  std::vector<PaypalAccount> List() const;
  PaypalAccount Get(int64_t id) const;  // db::NoRows when missing
  // Saves the account and, when a secret is given, its client secret in the
  // credential store, all or nothing.
  int64_t Save(int64_t id, const PaypalAccountSaveInput& in) const;
  // Deletes the account with its bank account of type "paypal" and its secret.
  void Delete(int64_t id) const;
  std::string ClientSecret(int64_t id) const;

  // Manual booking of a line of the earlier import: payment, fee, marking
  // and note in one transaction.
  int64_t CreatePaypalManualBooking(BookingRepository& buchungen, int64_t lineID, int64_t debitID, int64_t creditID,
                                    const std::string& text, const std::string& reference, int64_t userID) const;
  void MarkPaypalTransactionIgnored(int64_t lineID) const;

  db::DB DB;
  std::string AppKey;
};

std::string paypalSecretService(int64_t accountID);
struct PaypalBereinigung {
  int Geloescht = 0;
  int64_t KontoID = 0;
};
PaypalBereinigung DeletePaypalImportPending(const db::DB& db, int64_t importID);
std::string PaypalBuchungsnotiz(db::Session& s, int64_t lineID);
std::string paypalImportMatchKey(int64_t accountID, const std::string& date, double amount, const std::string& refID,
                                 const std::string& txID, const std::string& note);

// --- bank account and rules ------------------------------------------------

int64_t EnsurePaypalBankkonto(const db::DB& db, PaypalAccount& a);
int64_t GeldtransitKontoID(const db::DB& db);
void EnsurePaypalRegeln(const db::DB& db, const PaypalAccount& a);

// --- balance ---------------------------------------------------------------

struct PaypalAbstimmung {
  bool GuthabenBekannt = false;
  double Guthaben = 0;
  std::string Stand, Stichtag;
  double AnfangsbestandEingetragen = 0, AnfangsbestandLautPaypal = 0;
  bool AnfangsbestandBerechenbar = false;
  double AnfangsbestandDifferenz = 0, SaldoBuchhaltung = 0, Offen = 0, Ignoriert = 0;
  int OffenAnzahl = 0, IgnoriertAnzahl = 0;
  double SonstigeDifferenz = 0;
  bool Veraltet = false;

  double Differenz() const;
  bool Stimmt() const;
  std::string Hinweis() const;
  std::string Text() const;
};
std::pair<double, std::string> paypalGuthabenAusAntwort(const std::string& body,
                                                        std::chrono::system_clock::time_point now);
struct PaypalGuthabenFund {
  double Guthaben = 0;
  std::string Zeit;
};
std::optional<PaypalGuthabenFund> PaypalGuthabenAusTransaktionen(const std::vector<PaypalTransaction>& txs);
void PaypalGuthabenSpeichern(const db::DB& db, int64_t accountID, const std::string& zeit, double guthaben);
PaypalAbstimmung PaypalKontoAbstimmen(const db::DB& db, int64_t accountID);
PaypalAbstimmung PaypalAnfangsbestandUebernehmen(const db::DB& db, int64_t accountID);
std::string betragDE(double v);

// --- import run ------------------------------------------------------------

struct PaypalImportErgebnis {
  int64_t BankkontoID = 0, ImportID = 0;
  int Uebernommen = 0, BereitsVorhanden = 0, AltGebucht = 0;
  std::vector<BankImportTx> Positionen;
  int Ausstehend = 0, Abgelehnt = 0, Einbehalte = 0, MemoZeilen = 0, Fremdwaehrung = 0;
  PaypalAbstimmung Abstimmung;
  std::string Text() const;
};
PaypalImportErgebnis ImportierePaypalPositionen(const db::DB& db, PaypalAccount& a,
                                                const std::vector<PaypalTransaction>& txs,
                                                const std::string& importType, const std::string& fileName,
                                                int64_t userID);
PaypalImportErgebnis UebernehmePaypalAltbestand(const db::DB& db, PaypalAccount& a, int64_t userID);
int paypalAltBuchungenUebernehmen(const db::DB& db, int64_t accountID, int64_t importID);

// The PayPal accounts of the imported lines (0 for a line without one), in
// no particular order; one statement.
std::vector<int64_t> PaypalKontenDerZeilen(const db::DB& db, const std::vector<int64_t>& lineIDs);
// The PayPal account of an import run (0 without one); none when missing.
std::optional<int64_t> PaypalKontoDesImports(const db::DB& db, int64_t importID);
// An imported line as a booking of it needs it.
struct PaypalZeile {
  int64_t ID = 0, KontoID = 0, BookingID = 0;
  double Betrag = 0, Gebuehr = 0;
  std::string Datum;       // year-month-day
  std::string TxID, Partei, Referenz;
  std::string Quelle;      // of the import run, "api" when none
  std::string Importiert;  // year-month-day hour:minute:second, "" when none
  std::string Status;
};
std::optional<PaypalZeile> PaypalZeileLesen(const db::DB& db, int64_t lineID);
// The line's status and booking when it belongs to the PayPal account.
struct PaypalZeilenStand {
  std::string Status;
  int64_t BookingID = 0;
};
std::optional<PaypalZeilenStand> PaypalZeilenStandImKonto(const db::DB& db, int64_t lineID, int64_t accountID);
// Inside the booking's transaction: marks the line booked with the match
// type; false when it was booked already or another request took it.
bool PaypalZeileBeanspruchen(db::Session& tx, int64_t lineID, const std::string& matchType);
// Inside the booking's transaction: links the line to its booking (none for
// 0) and adds the line's note to the booking's notes once.
void PaypalZeileMitBuchung(db::Session& tx, int64_t lineID, int64_t bookingID);

}  // namespace kh::finance
