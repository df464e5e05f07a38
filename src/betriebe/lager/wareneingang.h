#pragma once
// Goods receipts: received positions put away on one or more places, with
// the moving-average purchase price and the supplier's price kept up to date.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/lager/lager.h"
#include "db/db.h"

namespace kh::betriebe {

// One place of a withdrawal or put-away: warehouse, bin (0 = none), quantity.
struct EntnahmeEingabe {
  int64_t WarehouseID = 0;
  int64_t BinID = 0;
  double Menge = 0;
};

// One withdrawal or put-away place as stored: warehouse and bin (0 = none)
// with their names, and the quantity.
struct PositionsEntnahme {
  int64_t ItemID = 0;
  int64_t WarehouseID = 0;
  std::string WarehouseName;
  int64_t BinID = 0;
  std::string BinCode, BinName;
  double Menge = 0;
  // "Lager · A-01", or the warehouse name alone.
  std::string Text() const;
  // As Text, but a place without bin reads "Lager (ohne Platz)".
  std::string TextLang() const;
};
// One place: its Text alone; several: each TextLang with quantity and unit,
// joined by "; ".
std::string EntnahmeText(const std::vector<PositionsEntnahme>& stellen, const std::string& einheit);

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

// One position of a receipt as shown.
struct WareneingangZeile {
  int64_t ID = 0, ProductID = 0, VariantID = 0;
  std::string SKU, Name, Einheit;
  double Quantity = 0, UnitCostNet = 0;
  std::optional<std::string> Notes;
  std::vector<PositionsEntnahme> Einlagerung;
  std::string SpurText;
  double Summe() const;
  std::string EinlagerungText() const;
};

// One receipt as listed and shown; ID is the receipt's id (its first row).
struct Wareneingang {
  int64_t ID = 0;
  std::string Datum;
  std::optional<int64_t> SupplierContactID;
  std::string Lieferant, Referenz, ErfasstVon, ErfasstAm;
  std::vector<WareneingangZeile> Zeilen;
  double Summe() const;
  double Menge() const;
};

// Filter of the receipt list. LagerIDs: no value = every warehouse, an
// empty list = none.
struct WareneingangFilter {
  std::string Suche, Von, Bis;
  int64_t Seite = 1, ProSeite = 25;
  std::optional<std::vector<int64_t>> LagerIDs;
};

struct WareneingangSeite {
  std::vector<Wareneingang> Eingaenge;
  int64_t Total = 0;
};

// One receipt row of an article as its page lists it.
struct ArtikelWareneingang {
  int64_t ID = 0;
  std::string ReceivedDate;  // the day only
  int64_t VariantID = 0;
  std::optional<std::string> VariantSKU;
  std::optional<int64_t> SupplierID;
  std::optional<std::string> SupplierName;
  double Quantity = 0, UnitCostNet = 0;
};

class GoodsReceiptRepository {
 public:
  // The article's 50 newest receipt rows in central warehouses and those of
  // the allowed businesses (every warehouse without a restriction).
  std::vector<ArtikelWareneingang> LetzteDesArtikels(int64_t productID, const ErlaubteBetriebe& erlaubt) const;
  explicit GoodsReceiptRepository(db::DB db) : DB(std::move(db)) {}
  GoodsReceiptResult AddGoodsReceipt(const GoodsReceiptInput& in) const;
  // Books the positions as one receipt; returns the id of its first row.
  int64_t AddGoodsReceipts(const std::vector<GoodsReceiptInput>& positionen, const GoodsReceiptInput& kopf) const;
  // One page of receipts, newest first, and the number of matching receipts.
  WareneingangSeite Wareneingaenge(const WareneingangFilter& f) const;
  // The whole receipt that row id belongs to; db::NoRows when there is none.
  betriebe::Wareneingang Wareneingang(int64_t id) const;
  // The places a position was put away on, from its stock movements.
  std::vector<PositionsEntnahme> EinlagerungZu(int64_t id) const;
  // The put-away places of many receipt rows in one read, per row id.
  std::map<int64_t, std::vector<PositionsEntnahme>> EinlagerungenZu(const std::vector<int64_t>& ids) const;
  db::DB DB;
};

// Batch, best-before date and serial numbers of a receipt row's movements,
// e.g. "Charge L-17 MHD 01.05.2026 · SN: S1, S2"; empty when none or on error.
std::string SpurZuWareneingang(const db::DB& db, int64_t id);

GoodsReceiptResult addGoodsReceiptTx(db::Tx& tx, GoodsReceiptInput in);

}  // namespace kh::betriebe
