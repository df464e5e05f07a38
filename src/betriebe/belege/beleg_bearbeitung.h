#pragma once
// Editing a draft: its lines and header, the QR-code choice, the due date
// and flat discount after a change of customer, the stock withdrawals of
// delivery-note lines, and deleting drafts. Each change runs in one
// transaction and tests the lock inside it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"

namespace kh::betriebe {

class BelegBearbeitung : public virtual BelegSpeicher {
 public:
  int64_t AddItem(int64_t id, double defaultRate, const DocumentItemInput& in) const;
  void UpdateItem(int64_t id, int64_t itemID, const DocumentItemInput& in) const;
  void DeleteItem(int64_t id, int64_t itemID) const;
  void UpdateHeader(int64_t id, const UpdateHeaderInput& in) const;
  // After the customer of a draft invoice changed (from alterKunde): a due
  // date that was the date plus the old customer's term becomes the date
  // plus the new one's. The due date then, empty when it was set by hand.
  std::string FaelligkeitNachKunde(int64_t id, int64_t alterKunde) const;
  void ReorderItems(int64_t id, const std::vector<int64_t>& itemIDs) const;
  // The QR-code choice: none follows the default, 0 is off, 1 on; also on
  // finalised documents.
  void SetEpcQrEnabled(int64_t id, std::optional<int64_t> wert) const;
  // Keeps the document out of shipping (label batches, label list filters);
  // db::NoRows for an unknown id.
  void SetShippingExcluded(int64_t id, bool flag) const;
  // The flat discount of a document after a change of customer.
  void PauschalNachKunde(int64_t id, int64_t alterKunde, int64_t neuerKunde) const;

  // Stock withdrawals of delivery-note lines.
  std::map<int64_t, std::vector<PositionsEntnahme>> EntnahmenZumBeleg(int64_t id) const;
  void EntnahmeSpeichern(int64_t id, int64_t itemID, const std::vector<EntnahmeEingabe>& stellen) const;
  // Pre-fill from the default place and follow a changed quantity; they
  // never fail and leave the rows unchanged when they cannot act.
  void EntnahmeVorbelegen(int64_t id, int64_t itemID) const;
  void EntnahmenVorbelegen(int64_t id) const;
  void EntnahmeMengeNachziehen(int64_t id, int64_t itemID) const;

  // Deletion of a draft under the document's lock; the refusals are tested
  // again inside the transaction.
  DeleteResult DeleteDocument(int64_t id) const;
  BulkResult BulkDeleteDrafts(const std::vector<int64_t>& ids, int64_t betriebID) const;

 private:
  bool isEditable(int64_t id) const;
  void validateUnitCode(const std::string& code) const;
  // The variant and quantity of a line whose withdrawal may be set; throws
  // the German refusal (ErrBelegGesperrt for a locked delivery note).
  std::pair<int64_t, double> entnahmePosition(int64_t id, int64_t itemID) const;
};

}  // namespace kh::betriebe
