#pragma once
// The two SEPA files the bank accepts: customer direct debit initiation
// pain.008.001.08 (SEPA Core) and customer credit transfer initiation
// pain.001.001.09. Both writers validate every payment first and return the
// whole file as UTF-8 text; they read no database.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finance/sepa/sepa_text.h"
#include "common/uhr.h"

namespace kh::finance {

// One direct debit.
struct DDTransaction {
  std::string EndToEndID;
  double Amount = 0;
  std::string DebtorName, DebtorIBAN, DebtorBIC;
  std::string MandateID, MandateSignDate, SequenceType;
  std::string RemittanceInfo;
  std::string AmendOrigMandateID, AmendOrigIBAN;
  std::optional<SepaAnschrift> DebtorAddr;
  int64_t DocumentID = 0;
};

// One credit transfer.
struct CTTransaction {
  std::string EndToEndID;
  double Amount = 0;
  std::string CreditorName, CreditorIBAN;
  std::string RemittanceInfo;
  std::optional<SepaAnschrift> CreditorAddr;
  int64_t InvoiceID = 0;
};

// Throws kh::Error with the first validation message ("Position %q: ...").
std::string GeneratePain008(int64_t exportID, const std::string& creditorName, const std::string& creditorIBAN,
                            const std::string& creditorBIC, const std::string& creditorID,
                            const std::string& collectionDate, const std::vector<DDTransaction>& txs,
                            std::chrono::system_clock::time_point now = uhr::jetzt());
std::string GeneratePain001(int64_t exportID, const std::string& debtorName, const std::string& debtorIBAN,
                            const std::string& debtorBIC, const std::string& executionDate,
                            const std::vector<CTTransaction>& txs,
                            std::chrono::system_clock::time_point now = uhr::jetzt());

// The end-to-end id as the files carry it: reduced to 35 characters,
// "NOTPROVIDED" when nothing is left.
std::string endToEnd(const std::string& id);

}  // namespace kh::finance
