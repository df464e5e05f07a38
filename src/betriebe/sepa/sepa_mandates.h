#pragma once
// SEPA direct-debit mandates of customers, valid for one business or for
// all (business 0), which mandate a document or subscription uses, and the
// mandate reference rules of the SEPA character set.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

struct SepaMandate {
  int64_t ID = 0;
  int64_t CustomerID = 0;
  int64_t BetriebID = 0;
  std::optional<std::string> BetriebName;  // none for a mandate of all businesses
  std::string MandateReference;
  std::string IBAN;
  std::optional<std::string> BIC;
  std::string AccountHolder;
  std::string SignDate;
  std::string Status;
  std::string SequenceType;
  std::optional<std::string> LastUsed;
};
BOOST_DESCRIBE_STRUCT(SepaMandate, (),
                      (ID, CustomerID, BetriebID, BetriebName, MandateReference, IBAN, BIC, AccountHolder, SignDate,
                       Status, SequenceType, LastUsed))

struct SepaMandateInput {
  int64_t CustomerID = 0;
  int64_t BetriebID = 0;
  std::string MandateReference, IBAN, BIC, AccountHolder, SignDate, Status;
};
BOOST_DESCRIBE_STRUCT(SepaMandateInput, (),
                      (CustomerID, BetriebID, MandateReference, IBAN, BIC, AccountHolder, SignDate, Status))

class SepaMandateRepository {
 public:
  explicit SepaMandateRepository(db::DB db) : DB(std::move(db)) {}

  // The active mandate a document or subscription of the business uses:
  // the preferred one when it qualifies, else the only one; none when there
  // are several and none is preferred.
  std::optional<int64_t> ResolveMandateID(int64_t customerID, int64_t betriebID, int64_t preferredID) const;
  // Newest first; mandates of other businesses than the allowed ones are
  // left out, mandates for all businesses stay.
  std::vector<SepaMandate> ListByCustomer(int64_t customerID, const BetriebFreigabe& allowed) const;
  SepaMandate Get(int64_t id) const;  // db::NoRows when missing
  // The customer's newest active mandate of any business, none without one
  // (the bank details a transfer form takes over).
  std::optional<SepaMandate> NewestActive(int64_t customerID) const;
  // Whether the customer has an active mandate for the business or for all.
  bool HasActiveFor(int64_t customerID, int64_t betriebID) const;
  void Save(int64_t id, SepaMandateInput in) const;
  void SaveFromCustomerForm(int64_t customerID, int64_t betriebID, const std::string& iban,
                            const std::string& holder, const std::string& signDate, const std::string& reference,
                            const std::string& bic) const;
  // The customer page's mandate of one business, in one transaction: the
  // oldest active mandate of the customer for the business takes the
  // values, else a new active one is made; an empty reference keeps the
  // found one's or draws a new one. The values are checked by the caller.
  void SaveCustomerPageMandate(int64_t customerID, int64_t betriebID, const std::string& reference,
                               const std::string& iban, const std::string& bic, const std::string& holder,
                               const std::string& signDate) const;
  void Revoke(int64_t id) const;
  void Delete(int64_t id) const;

  db::DB DB;
};

// ResolveMandateID on the caller's transaction, which sees the mandates
// written in it; a failed read is thrown there.
std::optional<int64_t> ResolveMandateIDTx(db::Session& tx, int64_t customerID, int64_t betriebID,
                                          int64_t preferredID);

SepaMandate scanMandate(const db::Row& r);
bool SepaMandatsreferenzGueltig(const std::string& ref);
// "M-" + YYYYMMDD + "-" + six random upper-case hex digits.
std::string generateMandateReference();
// "KD-" + customer id + "-" + YYYYMMDD + "-" + four random lower-case hex digits.
std::string customerMandateReference(int64_t customerID);

// The newest active mandate of the customer for the business (or for all
// businesses): its reference and IBAN; none when there is none.
struct MandatAngaben {
  std::string Referenz, IBAN;
};
std::optional<MandatAngaben> NeuestesAktivesMandat(const db::DB& db, int64_t customerID, int64_t betriebID);
// The SEPA creditor id a direct debit of the business names: that of its
// main bank account first, then that of the account with its IBAN (blanks
// removed, "" for none), then any; default accounts before others. None
// when no bank account has one.
std::optional<std::string> GlaeubigerIDFuerBetrieb(const db::DB& db, std::optional<int64_t> hauptkonto,
                                                   const std::string& iban);

}  // namespace kh::betriebe
