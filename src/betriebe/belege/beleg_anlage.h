#pragma once
// Creating sales documents: invoices, offers and delivery notes from an
// input, provisional drafts of the "new" pages, prepared drafts filled with
// ready-computed lines inside a caller's transaction, and the defaults a new
// document takes (tax scheme, days until due).
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"
#include "betriebe/belege/belegsummen.h"

namespace kh::betriebe {

// A new document computed from its input and ready to be written: the
// input after the customer's defaults (discounts, cash discount), the lines
// with their amounts, the totals and the tax scheme.
struct TypedDocumentDraft {
  std::string Type;
  DocumentInput In;
  std::vector<DocumentItem> Items;
  Belegsummen Summen;
  std::string Scheme;
  // Days until an invoice to this customer falls due (ZahlungszielTage),
  // read with the customer, for a caller that sets the due date.
  int64_t Zahlungsziel = 14;
};

// The tax scheme AutoTaxScheme gives, from the business's scheme and, with
// a customer, the customer's tax treatment and reverse-charge mark as read
// already.
std::string SteuerschemaFuerNeuen(const std::string& betriebSchema, bool mitKunde, const std::string& behandlung,
                                  bool rc13b);

class BelegAnlage : public virtual BelegSpeicher {
 public:
  int64_t Create(int64_t betriebID, const std::string& prefix, int64_t digits, const DocumentInput& in) const;
  int64_t CreateOffer(int64_t betriebID, const std::string& prefix, int64_t digits, const DocumentInput& in) const;
  int64_t CreateDeliveryNote(int64_t betriebID, const std::string& prefix, int64_t digits,
                             const DocumentInput& in) const;
  int64_t createTyped(int64_t betriebID, const std::string& type, const DocumentInput& in) const;
  // createTyped in two steps, for a caller that writes more in the same
  // transaction: the checks and reads first (throwing the input's errors),
  // then header, lines and totals on the caller's transaction.
  TypedDocumentDraft prepareTyped(int64_t betriebID, const std::string& type, const DocumentInput& in) const;
  // zeilenIDs, when given, receives the ids of the lines in their order.
  int64_t createTypedTx(db::Tx& tx, int64_t betriebID, const TypedDocumentDraft& d,
                        std::vector<int64_t>* zeilenIDs = nullptr) const;
  // The scheme of a new document of the business and customer dated on
  // `datum` (empty: today): the business's scheme on that day, as its
  // history keeps it.
  std::string AutoTaxScheme(int64_t betriebID, int64_t customerID, const std::string& datum = "") const;
  // Days until an invoice falls due: the customer's payment term, else the
  // business's default, else 14.
  int64_t ZahlungszielTage(int64_t betriebID, int64_t customerID) const;

  // Provisional and prepared drafts.
  ProvisionalDraft CreateProvisionalDraft(int64_t betriebID, int64_t userID, const std::string& type,
                                          int64_t projectID, int64_t customerID) const;
  void PurgeProvisionalDocuments(int64_t betriebID) const;
  // An empty provisional offer as CreateProvisionalDraft makes it, on the
  // caller's transaction.
  ProvisionalDraft CreateProvisionalOfferTx(db::Tx& tx, int64_t betriebID, int64_t userID, int64_t projectID,
                                            int64_t customerID) const;
  // Inside the caller's transaction; the lines get their distributed VAT.
  int64_t CreatePreparedDraftTx(db::Tx* tx, int64_t betriebID, const std::string& taxScheme,
                                std::vector<PreparedDocumentItem>& items, const DocumentInput& in) const;
  void AppendPreparedItemsTx(db::Tx* tx, int64_t id, const std::vector<PreparedDocumentItem>& items) const;
  // On the repository's transaction when it carries one.
  void SetSubscriptionFields(int64_t id, int64_t subscriptionID, const std::string& from, const std::string& to,
                             const std::string& paymentMethod, int64_t mandateID, const std::string& notes) const;

 private:
  std::string autoTaxScheme(int64_t betriebID, int64_t customerID) const;
};

void insertPreparedItemsTx(db::Tx& tx, int64_t id, int64_t firstPosition,
                           const std::vector<PreparedDocumentItem>& items);

}  // namespace kh::betriebe
