#pragma once
// Match suggestions: the one open document a statement line most likely
// settles, found in memory over lists the caller loaded once per page.
// When the evidence does not single out one document there is none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finance/bankimport/offene_posten.h"

namespace kh::finance {

// "receivable", "liability", "outgoing_credit", "supplier_credit",
// "incoming_invoice_unbooked" or "contract".
using MatchKind = std::string;

struct MatchSuggestion {
  double SkontoAbzug = 0;
  bool SkontoGenutzt = false;
  // 1 number in the purpose, 2 the only item of this amount, 3 the
  // counterparty and the amount, 0 a contract.
  int64_t Stage = 0;
  MatchKind Kind;
  int64_t TargetID = 0;
  std::string Number, Party;
  double OpenAmount = 0;
  std::string Reason;
  // A credit note's kind that is the refund of an invoice (one that
  // received more than its total, a final invoice below its down payments).
  bool IstErstattung = false;
};

// What the proposal is, as the pages name it: "Rechnung", "Vertrag",
// "Eingangsrechnung", "Gutschrift", "Lieferantengutschrift", "Erstattung"
// (an invoice's refund) or "Beleg".
std::string VorschlagBezeichnung(const MatchSuggestion& v);

// A proposal resting on the amount alone is never booked unattended.
bool TaugtFuerUnbeaufsichtigtesBuchen(const std::optional<MatchSuggestion>& s);

struct MatchGegenseite {
  std::string IBAN;
  std::string Kanal = "bank";  // "paypal" for a PayPal account
  int64_t LastschriftKontaktID = 0;
  std::string LastschriftMerkmal;  // "Mandatsreferenz" or "Gläubiger-ID"
};

struct MatchKontext {
  MatchGegenseite Gegenseite;
  std::vector<OpenLiability> Liabilities;
  std::vector<OpenOutgoingCredit> OutgoingCredits;
  std::vector<OpenSupplierCredit> SupplierCredits;
};

// What the matching needs of a running contract.
struct MatchVertrag {
  int64_t ID = 0;
  std::string ContractType, Title, PartnerName, PartnerIBAN, ContractNumber, VatRateKey;
  double AmountNet = 0, VatRate = 0;
  bool IsActive = true;
};

// The open receivables (money in) or booked incoming invoices (money out)
// whose numbers the purpose names, each once, in list order. A line naming
// two or more of them is their collective payment: no single document is
// proposed for it, so that no named document's money lands on another.
std::vector<const OpenReceivable*> GenannteForderungen(std::string_view purpose,
                                                       const std::vector<OpenReceivable>& receivables);
std::vector<const OpenLiability*> GenannteVerbindlichkeiten(std::string_view purpose,
                                                            const std::vector<OpenLiability>& liabilities);

std::optional<MatchSuggestion> SuggestMatchKontext(std::string_view purpose, std::string_view counterpartyName,
                                                   const std::vector<OpenReceivable>& receivables, double amount,
                                                   const MatchKontext& ctx);
std::optional<MatchSuggestion> SuggestContractMatch(std::string_view purpose, std::string_view debtorIBAN,
                                                    std::string_view creditorIBAN, std::string_view debtorName,
                                                    double amount, std::string_view creditorName,
                                                    const std::vector<MatchVertrag>& contracts);
std::optional<MatchSuggestion> SuggestUnbookedIncomingMatchKontext(std::string_view purpose,
                                                                   std::string_view counterpartyName,
                                                                   std::string_view counterpartyIBAN,
                                                                   const std::vector<OpenUnbookedIncoming>& invoices,
                                                                   double amount, std::string_view tag = {});
std::optional<MatchSuggestion> SuggestUnbookedIncomingMatchLastschrift(
    std::string_view purpose, std::string_view counterpartyName, std::string_view counterpartyIBAN,
    const std::vector<OpenUnbookedIncoming>& invoices, double amount, const MatchGegenseite& gegenseite,
    std::string_view tag = {});
// Whether a payment of the amount on the day (YYYY-MM-DD, empty: not
// known) settles the captured invoice: its amount due, or within the cash
// discount's term that less the discount.
bool UngebuchteZahlungPasst(const OpenUnbookedIncoming& i, double betrag, std::string_view tag);

// The number stands in the text, not followed by a digit.
bool belegnummerTrifft(std::string_view text, std::string_view number);
// A number of digits only stands alone (not inside a longer number or an
// amount); other numbers as belegnummerTrifft.
bool shopNummerTrifft(std::string_view text, std::string_view number);
// One name contains the other as a whole word.
bool nameTrifft(std::string_view a, std::string_view b);
// Equal without blanks and case, and at least 15 characters long.
bool ibanGleich(std::string_view a, std::string_view b);
// Trimmed, Unicode upper case.
std::string matchText(std::string_view s);
// The purpose names another document of the same numbering scheme.
bool fremdeBelegnummer(std::string_view purpose, const std::vector<std::string>& ownNumbers);
bool namensUeberschneidung(std::string_view counterpartyName, const std::vector<std::string>& candidateNames);
bool zahlwegPasst(std::string_view paymentMethod, std::string_view kanal);

}  // namespace kh::finance
