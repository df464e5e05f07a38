#pragma once
// SumUp: the settings of a business (the API key and client secret in the
// credential store), the API client and the dashboard-export reader, and
// the import that stores the payments once and turns them into finalised,
// paid invoices with their fee bookings, each invoice in one transaction.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {
class DocumentRepository;
struct PaymentResult;
}  // namespace kh::betriebe

namespace kh::finance {

class BookingRepository;

struct SumupConfig {
  int64_t BetriebID = 0;
  std::optional<std::string> APIKey, APIClientID, APIClientSecret;
  std::optional<int64_t> FixedCustomerID;
  double TaxRate = 19.0;
  std::string RevenueLabel = "SumUp-Kartenzahlung";
  std::string PaymentMethodKey = "card";
};

class SumupConfigRepository {
 public:
  SumupConfigRepository(db::DB db, std::string key) : DB(std::move(db)), EncryptionKey(std::move(key)) {}
  SumupConfig Get(int64_t betriebID) const;
  // Empty key or secret: the stored one stays. Refuses a public key and,
  // without a usable application key, every new secret.
  void Save(int64_t betriebID, const std::string& apiKey, const std::string& clientID, const std::string& clientSecret,
            int64_t fixedCustomerID, const std::string& paymentMethodKey) const;
  // Moves keys and client secrets still stored in plain text into the
  // credential store; the number of rows moved.
  int KlartextVerschluesseln() const;

  db::DB DB;
  std::string EncryptionKey;

 private:
  bool tresorNutzbar() const;
};

struct Item {
  std::string Description;
  double Qty = 1, Gross = 0, Net = 0, Tax = 0;
  std::optional<double> Rate;
};
struct TaxBreakdownEntry {
  std::optional<double> Rate;
  double Gross = 0, Net = 0, Tax = 0;
};
struct Transaction {
  int64_t ID = 0;
  std::string TransactionCode, TxDate;
  double AmountGross = 0, Fee = 0, AmountNet = 0;
  std::string Currency = "EUR", PaymentType, ProductSummary;
  std::optional<double> TaxRate;
  std::vector<TaxBreakdownEntry> TaxBreakdown;
  std::vector<Item> Items;
};
struct CreateInvoiceResult {
  int64_t DocumentID = 0;
  std::vector<int64_t> UsedTransactionIDs;
};

// --- API ---------------------------------------------------------------------
struct SumupEndpunkt {
  std::string Basis = "https://api.sumup.com";
  std::string CAFile;
};
void SumupEndpunktSetzen(const SumupEndpunkt& e);

struct SumupAbruf {
  std::vector<Transaction> Transaktionen;
  std::vector<std::string> Hinweise;
};
// Sales of the period; a full answer (1,000 payments) is fetched again in
// shorter periods, so that none is lost.
SumupAbruf FetchTransactions(const std::string& apiKey, const std::string& clientID, const std::string& clientSecret,
                             std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end,
                             const std::set<std::string>& knownCodes = {});

// --- CSV ---------------------------------------------------------------------
struct SumupCSVErgebnis {
  std::vector<Transaction> Transaktionen;
  int Uebersprungen = 0;
  std::vector<std::string> Hinweise;
};
SumupCSVErgebnis ParseCSV(std::string_view bytes, const std::set<std::string>& knownCodes = {});
// The last "." or "," followed by one or two digits at the end is the
// decimal separator; other points and commas separate thousands.
double parseAmount(const std::string& s);
std::optional<double> parseRate(const std::string& s);
std::string parseSumupDate(const std::string& datum, const std::string& zeit);
std::string formatQtyDe(double v);

// --- import and invoices -------------------------------------------------------
struct StoreErgebnis {
  int Gespeichert = 0, Uebersprungen = 0;
  std::vector<std::string> Hinweise;
  int64_t ImportID = 0;
};
StoreErgebnis StoreTransactions(const db::DB& db, int64_t betriebID, const std::vector<Transaction>& txs,
                                const std::string& source, const std::string& fileName, const std::string& periodFrom,
                                const std::string& periodTo, int64_t userID);

using ZahlungsCallback = std::function<void(int64_t, const std::string&, double, const betriebe::PaymentResult&)>;

struct SumupRechnungslauf {
  const db::DB* DB = nullptr;
  const betriebe::DocumentRepository* Belege = nullptr;
  BookingRepository* Buchungen = nullptr;  // may be absent: no fee booking
  int64_t BetriebID = 0;
  ZahlungsCallback Zahlung;
  int64_t KundeID = 0;
  std::string UserID;
  std::string EncryptionKey;
};

struct SumupLaufErgebnis {
  int Rechnungen = 0;
  std::vector<std::string> Fehler;  // one per failed invoice, named
};
SumupLaufErgebnis CreateDetailInvoices(const SumupRechnungslauf& l);
SumupLaufErgebnis CreateDailyInvoices(const SumupRechnungslauf& l);
struct SumupMonat {
  int Erstellt = 0, ImMonat = 0, SchonAbgerechnet = 0, Neu = 0;
  int64_t DocumentID = 0;
};
SumupMonat CreateMonthlyInvoice(const SumupRechnungslauf& l, const std::string& monat);
// One invoice over the given transactions in one transaction: they are
// claimed, the draft created and finalised, paid, linked and the fee booked;
// nothing stays when a step fails.
std::optional<CreateInvoiceResult> CreateInvoiceForTransactions(const SumupRechnungslauf& l,
                                                                const std::string& datum,
                                                                const std::vector<Transaction>& txs, bool proSatz,
                                                                const std::string& titel);
std::vector<Transaction> loadUnbilledRows(const db::DB& db, int64_t betriebID, const std::string& extra,
                                          const db::Params& args);

// The business's SumUp sales: how many there are, and how many incoming
// ones no invoice bills yet.
int64_t SumupUmsaetzeGesamt(const db::DB& db, int64_t betriebID);
int64_t SumupUmsaetzeOhneRechnung(const db::DB& db, int64_t betriebID);
// One SumUp sale in the list of the latest, with the invoice that bills it.
struct SumupUmsatz {
  std::string Code;
  std::optional<std::string> Datum;
  std::string Zahlart;
  double Brutto = 0;
  std::optional<double> Steuersatz;
  std::string Steueraufteilung;
  double Gebuehr = 0;
  int64_t DocumentID = 0;
  std::string DocumentNumber;
};
// Newest first, at most `limit`.
std::vector<SumupUmsatz> LetzteSumupUmsaetze(const db::DB& db, int64_t betriebID, int64_t limit);
// One import run of SumUp sales.
struct SumupImportLauf {
  std::string Quelle, Datei;
  db::Value Von, Bis;  // dates as stored ("" when none)
  int64_t Zeilen = 0;
  std::string Importiert;
};
// Newest first, at most `limit`.
std::vector<SumupImportLauf> LetzteSumupImporte(const db::DB& db, int64_t betriebID, int64_t limit);

}  // namespace kh::finance
