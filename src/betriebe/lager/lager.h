#pragma once
// Stock per variant, warehouse, bin, batch and serial number. Every change
// goes through one booking routine that writes typed movements with their
// running balance; reads for the article and stock pages.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// Called after every booking that changes stock (not for "shop_sync",
// "reservation" and "release"), inside the booking's transaction. Set once
// at start before requests are served; unset until then.
extern std::function<void()> BestandGeaendert;

// One part of a booking: bin (0 = none), signed quantity, batch (0 = none)
// and serial number (empty = none).
struct bewegungsTeil {
  int64_t platz = 0;
  double menge = 0;
  int64_t charge = 0;
  std::string serie;
};

// Tracking features of a variant's article.
struct SpurMerkmale {
  bool Charge = false;
  bool Serie = false;
  bool MHD = false;
  bool irgendein() const { return Charge || Serie || MHD; }
};

// Tracking input of one booking.
struct Spur {
  std::string Charge;
  std::string MHD;  // year-month-day or empty
  std::vector<std::string> Seriennummern;
  std::vector<bewegungsTeil> vorgabe;  // preset parts of a transfer's receipt
  bool angegeben() const;
};

struct StockLevelRow {
  int64_t WarehouseID = 0;
  std::string WarehouseCode;
  std::string WarehouseName;
  double Quantity = 0;
  double Reserved = 0;
};

struct StockMovementEntry {
  int64_t ID = 0;
  std::string CreatedAt;
  std::string MovementType;
  double Quantity = 0;
  std::optional<double> BalanceAfter;
  std::string WarehouseName;
  std::optional<std::string> ReferenceType;
  std::optional<int64_t> ReferenceID;
  std::optional<std::string> Notes;
  std::optional<std::string> UserName;
  std::optional<std::string> BinCode;
  std::optional<std::string> ChargeSchluessel;
  std::string MHD;
  std::optional<std::string> Serie;
  std::string Charge() const;
};

struct ChargenZeile {
  int64_t ID = 0;
  int64_t VariantID = 0;
  int64_t ProductID = 0;
  std::string SKU;
  std::string Artikel;
  int64_t WarehouseID = 0;
  std::string Lager;
  std::string Schluessel;
  std::string MHD;
  double Menge = 0;
  std::string Eingang;
  // A row of the batch readers' columns: id, variant, product, SKU, article
  // name, warehouse, its name, key, best-before date, quantity, receipt date.
  static ChargenZeile ausZeile(const db::Row& r);
  std::string Charge() const;
  // Days from today to the best-before date (local midnights); 0 without
  // a date.
  int64_t TageBisAblauf() const;
  // "abgelaufen" below 0 days, "bald" at 30 days or less, else empty.
  std::string Status() const;
};

struct SerienZeile {
  std::string Nummer;
  std::string Lager;
  std::string Charge;
  std::string Eingang;
};

// Restricts stock reads to the warehouses a user may see: central
// warehouses (no business) and those of the listed businesses. Without a
// value every warehouse is read.
using ErlaubteBetriebe = std::optional<std::vector<int64_t>>;

// One line of the stock of a warehouse: a variant on one bin (0 = the part
// without bin).
struct LagerortZeile {
  int64_t VariantID = 0;
  int64_t ProductID = 0;
  std::string SKU;
  std::string Name;
  int64_t BinID = 0;
  std::string BinCode;
  double Menge = 0;
};
// One stock place of a variant: a warehouse with a bin, or without (0).
struct Lagerstelle {
  int64_t WarehouseID = 0;
  std::string WarehouseCode, WarehouseName;
  int64_t BinID = 0;
  std::string BinCode, BinName;
  double Menge = 0, Reserviert = 0;
  bool Zugeordnet = false, Standard = false, Aktiv = false;
};
// The stock of one variant over all its places.
struct Lagerbestand {
  int64_t VariantID = 0;
  double Gesamt = 0;
  std::vector<Lagerstelle> Stellen;
  bool MitPlaetzen = false, Zugeordnet = false;
};
// The booking result of the internal routine.
struct Buchung {
  int64_t ersteID = 0;
  std::vector<bewegungsTeil> spurTeile;
};

class StockRepository {
 public:
  explicit StockRepository(db::DB db) : DB(db), Dialect(db.dialect()) {}

  int64_t Move(int64_t variantID, int64_t warehouseID, const std::string& typ, double menge,
               const std::string& refType, int64_t refID, const std::string& notes, int64_t userID) const;
  int64_t MoveTx(db::Tx& tx, int64_t variantID, int64_t warehouseID, const std::string& typ, double menge,
                 const std::string& refType, int64_t refID, const std::string& notes, int64_t userID) const;
  int64_t MoveBin(int64_t variantID, int64_t warehouseID, int64_t binID, const std::string& typ, double menge,
                  const std::string& refType, int64_t refID, const std::string& notes, int64_t userID) const;
  int64_t MoveBinTx(db::Tx& tx, int64_t variantID, int64_t warehouseID, int64_t binID, const std::string& typ,
                    double menge, const std::string& refType, int64_t refID, const std::string& notes,
                    int64_t userID) const;
  int64_t MoveBinSpur(int64_t variantID, int64_t warehouseID, int64_t binID, bool verteilen, const std::string& typ,
                      double menge, const std::string& refType, int64_t refID, const std::string& notes,
                      int64_t userID, const Spur& spur) const;
  int64_t MoveBinSpurTx(db::Tx& tx, int64_t variantID, int64_t warehouseID, int64_t binID, bool verteilen,
                        const std::string& typ, double menge, const std::string& refType, int64_t refID,
                        const std::string& notes, int64_t userID, const Spur& spur) const;

  // Moves a quantity between two places (bin 0 = without bin) as a pair of
  // "transfer" movements in one transaction.
  void Umlagern(int64_t variantID, int64_t vonLager, int64_t vonPlatz, int64_t nachLager, int64_t nachPlatz,
                const std::string& notiz, int64_t userID, double menge) const;
  std::string stelleText(int64_t warehouseID, int64_t binID) const;
  // The active articles with tracked stock whose stock over all variants
  // and places is below their minimum.
  int64_t ArtikelUnterMindestbestandAnzahl() const;
  // The same as a question of one row (see db::EineZeileAus).
  static db::Einzeilig ArtikelUnterMindestbestandFrage();
  // The stock of one warehouse per variant and bin, by article name and SKU.
  std::vector<LagerortZeile> LagerortBestand(int64_t warehouseID) const;
  // Every place of the variant: bins with stock, the part without bin, and
  // the places its article's assignments name; default places first.
  Lagerbestand Lagerstellen(int64_t variantID) const;
  // The default place of the variant among its article's assignments to
  // active warehouses: own assignments before those for all variants, then
  // the default one, then by order. Never throws; nullopt when there is none.
  struct Stelle {
    int64_t WarehouseID = 0, BinID = 0;
  };
  std::optional<Stelle> Standardstelle(int64_t variantID) const;
  // Batches in stock with a best-before date, due within the days from
  // today (all of them for a negative number), by date, article and id.
  std::vector<ChargenZeile> MHDUebersicht(int64_t tage) const;

  std::vector<StockLevelRow> TotalByVariant(int64_t variantID, const ErlaubteBetriebe& erlaubt = {}) const;
  std::vector<StockMovementEntry> MovementsByVariant(int64_t variantID, const ErlaubteBetriebe& erlaubt = {}) const;
  std::vector<ChargenZeile> Chargen(int64_t variantID, const ErlaubteBetriebe& erlaubt = {}) const;
  std::map<int64_t, double> OhneCharge(int64_t variantID) const;
  std::vector<SerienZeile> Seriennummern(int64_t variantID, const ErlaubteBetriebe& erlaubt = {}) const;

  SpurMerkmale Merkmale(int64_t variantID) const;
  void SpurPruefen(int64_t variantID, bool eingang, double menge, const Spur& spur) const;

  // The routine behind every booking; tx may not be null.
  Buchung bewegen(db::Tx* tx, int64_t variantID, int64_t warehouseID, int64_t binID, bool verteilen,
                  const std::string& typ, double menge, const std::string& refType, int64_t refID,
                  const std::string& notes, int64_t userID, const Spur& spur) const;

  db::DB DB;
  db::Dialect Dialect;
};

// Splits serial number input at line breaks, commas and semicolons.
std::vector<std::string> NormalisiereSeriennummern(const std::string& text);
void spurPruefen(db::Session& q, int64_t variantID, bool eingang, double menge, const Spur& spur);
SpurMerkmale spurMerkmale(db::Session& q, int64_t variantID);
std::string chargeSchluessel(const std::string& charge, const std::string& mhd);
// Pairs the bin parts with the tracking parts of a booking.
std::vector<bewegungsTeil> teileZusammenfuehren(const std::vector<bewegungsTeil>& plaetze,
                                                const std::vector<bewegungsTeil>& spur);
std::string insertIgnoreStockLevelSQL(const db::Dialect& d);

}  // namespace kh::betriebe
