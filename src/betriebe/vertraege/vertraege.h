#pragma once
// Standing contracts of a business (leasing, insurance, rent, ...) and the
// booking of their instalments into the ledger. Every instalment booking
// carries the reference "VTR-<contract id>", which is how a month counts
// as booked.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct Contract {
  int64_t ID = 0, BetriebID = 0;
  std::string ContractType, Title;
  std::optional<std::string> PartnerName, PartnerIBAN, ContractNumber;
  std::optional<int64_t> VehicleID;
  std::optional<std::string> VehicleName;
  std::optional<int64_t> PremiseID;
  std::optional<std::string> PremiseName;
  std::optional<std::string> StartDate, EndDate;
  int64_t IntervalMonths = 1;
  double AmountNet = 0, VatRate = 0;
  std::string VatRateKey;
  std::optional<int64_t> ExpenseAccountID;
  std::optional<std::string> DocumentPath, DocumentName, Notes;
  bool IsActive = true;
};

struct ContractInput {
  std::string ContractType, Title, PartnerName, PartnerIBAN, ContractNumber;
  int64_t VehicleID = 0, PremiseID = 0;
  std::string StartDate, EndDate;
  int64_t IntervalMonths = 1;
  double AmountNet = 0, VatRate = 0;
  std::string VatRateKey = "standard";
  int64_t ExpenseAccountID = 0;
  std::string Notes;
  bool IsActive = true;
};

// The label of a contract type ("Kfz-Leasing", ...); "" for an unknown one.
std::string contractTypeLabel(const std::string& type);
bool istVersicherung(const std::string& type);
// Blanks removed, upper case.
std::string normalizeContractIban(const std::string& iban);

class ContractRepository {
 public:
  explicit ContractRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<Contract> List(int64_t betriebID) const;
  // The active contracts of several businesses in one statement, at most
  // `hoechstens`; by business id, then as List orders them.
  std::vector<Contract> ListActive(const std::vector<int64_t>& betriebIDs, size_t hoechstens) const;
  // db::NoRows for an unknown id; any business.
  Contract Get(int64_t id) const;
  int64_t Create(int64_t betriebID, const ContractInput& in) const;
  void Update(int64_t id, const ContractInput& in) const;
  void Delete(int64_t id) const;
  void SetDocument(int64_t id, const std::string& path, const std::string& name) const;
  db::DB DB;
};

// The share of a premise's running costs that is deductible (0 … 1); 1
// without premise. `istHomeOffice` tells whether it is the owner's study,
// `mittelpunkt` whether that study is the centre of the activity.
struct PremiseShare {
  double Share = 1;
  bool IstHomeOffice = false, Mittelpunkt = false;
  int64_t ExpenseAccountID = 0;
};
std::optional<PremiseShare> premiseShareOf(db::Session& q, int64_t premiseID);
std::optional<PremiseShare> premiseShareOf(const db::DB& q, int64_t premiseID);
// The deductible share of a premise's running costs (0 … 1) by its
// deduction method, type, private use and areas.
double DeductibleShare(const std::string& method, bool homeOffice, bool activityCenter, double privateUsePct,
                       double totalSqm, double businessSqm);
// The EÜR key a contract's expense account is expected to carry.
std::string contractExpectedEuerKey(const Contract& c, bool homeOffice);

struct OpenContractDueDate {
  std::string Date, Label;
  double Net = 0, Rate = 0, Vat = 0;
};
struct BookContractInstalmentResult {
  int64_t BookingID = 0;
  double Net = 0, Vat = 0, Share = 1, Private = 0;
};
struct BookContractInstalmentDueResult {
  int64_t Done = 0, Failed = 0;
  double SumNet = 0;
  std::string FirstError;
};
using RateFn = std::function<double(const std::string& date)>;

// The expense account of the contract's bookings; throws "Kein
// Aufwandskonto für diesen Vertrag hinterlegt." when there is none.
int64_t ContractExpenseAccount(db::Session& q, const Contract& c, const std::optional<PremiseShare>& p,
                               bool homeOffice);
int64_t ContractExpenseAccount(const db::DB& q, const Contract& c, const std::optional<PremiseShare>& p,
                               bool homeOffice);
// Instalments without booking up to the cut-off (empty = today), at most 600.
std::vector<OpenContractDueDate> ContractOpenDueDates(const db::DB& db, const Contract& c, const std::string& cutoff,
                                                      const RateFn& rate);
// Books one instalment in a transaction of its own. The month's check and
// the booking run in that one transaction under a lock on the contract, so
// a second request for a month already booked is refused.
BookContractInstalmentResult BookContractInstalment(const db::DB& db, int64_t contractID, const std::string& date,
                                                    int64_t paymentAccountID, int64_t userID, double rate);
// Books one instalment on the caller's transaction, without looking at
// the month's existing bookings. A VAT without the business's input-VAT
// account for the rate is refused.
BookContractInstalmentResult BookContractInstalmentTx(db::Tx& tx, const Contract& c, const std::string& date,
                                                      int64_t paymentAccountID, int64_t userID, double rate);
// The instalment of the contract already booked in the month of the date
// (reference "VTR-<id>", live, no VAT row, not on a private account) that
// no statement line claims yet: its booking and credit account.
struct VorhandeneRate {
  int64_t BookingID = 0, CreditAccountID = 0;
};
std::optional<VorhandeneRate> VorhandeneVertragsrate(db::Session& q, int64_t contractID, const std::string& date);
// The private rest of a payment: private withdrawal (refund: from the
// private deposit account) against the payment account, without VAT.
// Nothing for an amount up to half a cent or a payment account that is
// itself private. Returns the amount booked.
double bookPrivatAnteilTx(db::Tx& tx, int64_t betriebID, const std::string& date, const std::string& text,
                          const std::string& ref, int64_t paymentAccountID, double amount, bool refund, int64_t userID);
BookContractInstalmentDueResult BookContractInstalmentDue(const db::DB& db, int64_t contractID,
                                                          int64_t paymentAccountID, const std::string& cutoff,
                                                          const RateFn& rate, int64_t userID);

}  // namespace kh::betriebe
