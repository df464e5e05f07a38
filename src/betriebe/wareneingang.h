#pragma once
// Goods receipts: received positions put away on one or more places, with
// the moving-average purchase price and the supplier's price kept up to date.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/lager.h"
#include "db/db.h"

namespace kh::betriebe {

// One place of a withdrawal or put-away: warehouse, bin (0 = none), quantity.
struct EntnahmeEingabe {
  int64_t WarehouseID = 0;
  int64_t BinID = 0;
  double Menge = 0;
};

struct GoodsReceiptInput {
  int64_t ProductID = 0, VariantID = 0, WarehouseID = 0, BinID = 0;
  double Quantity = 0, UnitCostNet = 0;
  std::string ReceivedDate;
  int64_t SupplierContactID = 0;
  std::string Reference, Notes;
  int64_t UserID = 0;
  std::vector<EntnahmeEingabe> Aufteilung;
  int64_t GroupID = 0;
  betriebe::Spur Spur;
  // The places to put the quantity away on.
  std::vector<EntnahmeEingabe> einlagerung() const;
};

struct GoodsReceiptResult {
  int64_t ID = 0;
  double NewAverageCost = 0;
  std::string SupplierName;
};

class GoodsReceiptRepository {
 public:
  explicit GoodsReceiptRepository(db::DB db) : DB(std::move(db)) {}
  GoodsReceiptResult AddGoodsReceipt(const GoodsReceiptInput& in) const;
  // Books the positions as one receipt; returns the id of its first row.
  int64_t AddGoodsReceipts(const std::vector<GoodsReceiptInput>& positionen, const GoodsReceiptInput& kopf) const;
  db::DB DB;
};

GoodsReceiptResult addGoodsReceiptTx(db::Tx& tx, GoodsReceiptInput in);

}  // namespace kh::betriebe
