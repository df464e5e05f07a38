#pragma once
// The repository of the address book: contacts with their numbers, SEPA
// mandates and further VAT identifiers, and the read-only supplier view.
// It holds nothing but the shared database handle; any number of threads may
// use one repository.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contacts/contact.h"
#include "contacts/lieferant.h"
#include "contacts/sepa.h"
#include "contacts/ustid.h"
#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::contacts {

// The businesses whose records a caller may see, as the business access
// computes them; always given (BetriebFreigabe::Alle() for every business).
// Contacts themselves belong to no business; what a business owns
// (incoming invoices, goods receipts in its warehouses) is filtered by it.
using BetriebFilter = betriebe::BetriebFreigabe;

class Repository {
 public:
  explicit Repository(db::DB db) : DB(std::move(db)) {}

  db::DB DB;

  // --- contacts ---------------------------------------------------------------

  // Active contacts, 25 per page, with a search over names, company, e-mail
  // and number and an optional contact type.
  ListResult List(const std::string& search, const std::string& contactType, int64_t page) const;
  // The distinct non-empty contact types of all contacts, ascending.
  std::vector<std::string> DistinctTypes() const;
  std::optional<Contact> Get(int64_t id) const;
  // Creates a contact; an empty number draws the next free contact number.
  // The caller checks the input (Input::Pruefen) first. Returns the new id.
  int64_t CreateForImport(const std::string& number, const Input& in) const;
  // Changes every field of the input; number, active flag and creditor data stay.
  void Update(int64_t id, const Input& in) const;
  // For an import that records each written row in the row's own
  // transaction: the next free contact number (drawn in a transaction of its
  // own, used up even when the row fails), and the insert with a given
  // number and the update inside the caller's transaction.
  std::string FreieKontaktnummer() const;
  int64_t CreateForImportTx(db::Tx& tx, const std::string& number, const Input& in) const;
  void UpdateTx(db::Tx& tx, int64_t id, const Input& in) const;
  void SoftDelete(int64_t id) const;
  void Reactivate(int64_t id) const;
  // What still refers to the contact, over all businesses.
  Verwendung Verwendungen(int64_t id) const;
  // Deletes an unused contact with its mandates and further VAT identifiers.
  void Delete(int64_t id) const;

  // --- SEPA mandates ----------------------------------------------------------

  std::vector<SepaMandat> SepaMandate(int64_t contactID) const;
  // Checks and cleans the mandates of the contact form (contact id 0: a
  // contact not yet created). Throws kh::Error on the first problem.
  std::vector<SepaMandat> SepaMandatePruefen(int64_t contactID, std::vector<SepaMandat> mandate) const;
  // Replaces all mandates of the contact, in one transaction.
  void SepaMandateSpeichern(int64_t contactID, const std::vector<SepaMandat>& mandate) const;
  // Adds one mandate unless the contact has it already; true when added.
  bool SepaMandatErgaenzen(int64_t contactID, const std::string& glaeubigerID, const std::string& mandatsreferenz,
                           const std::string& bezeichnung) const;

  // --- further VAT identifiers ------------------------------------------------

  std::vector<WeitereUStID> WeitereUStIDs(int64_t contactID) const;
  // Checks and cleans the further identifiers of the contact form against
  // the main identifier (contact id 0: a contact not yet created).
  std::vector<WeitereUStID> WeitereUStIDsPruefen(int64_t contactID, const std::string& hauptUStID,
                                                 std::vector<WeitereUStID> liste) const;
  // Replaces the further identifiers of the contact, in one transaction.
  void WeitereUStIDsSpeichern(int64_t contactID, const std::string& hauptUStID,
                              const std::vector<WeitereUStID>& liste) const;
  // Records an identifier seen on an incoming invoice; true when it was
  // added as further identifier.
  bool UStIDErgaenzen(int64_t contactID, const std::string& ustID, const std::string& herkunft) const;

  // --- supplier view (never fails; database failures give empty figures) --------

  std::pair<std::vector<ContactIncomingInvoice>, Paginator> ContactIncomingInvoices(
      int64_t contactID, int64_t page, int64_t perPage, const BetriebFilter& betriebe) const;
  ContactPurchaseStats ContactPurchaseStatistics(int64_t contactID, const BetriebFilter& betriebe) const;
  std::pair<std::vector<ContactSuppliedArticle>, Paginator> ContactSuppliedArticles(
      int64_t contactID, int64_t page, int64_t perPage, const BetriebFilter& betriebe) const;
  std::pair<std::vector<ContactSupplierLink>, Paginator> ContactSupplierLinks(int64_t contactID, int64_t page,
                                                                              int64_t perPage) const;

  // --- inner operations (used by the ones above, open for the tests) ----------

  // The insert itself, without checks.
  int64_t createWithNumber(const std::string& number, const Input& in) const;
  // The first other contact (ascending id, inactive ones too) holding the
  // same mandate: (its id, its name), or (0, "").
  std::pair<int64_t, std::string> sepaMandatAndererKontakt(int64_t contactID, const SepaMandat& m) const;
  // The name of the first other contact holding the identifier as main or
  // further identifier.
  std::optional<std::string> ustIDBeiAnderemKontakt(int64_t contactID, const std::string& ustID) const;
};

}  // namespace kh::contacts
