/*
 * Declares the records and the two repositories through which warehouses, their bins and the
 * places assigned to articles are read and saved. Each repository keeps nothing but a database
 * handle, and its methods are const because they change rows, not the object. Records that are
 * read use optionals for missing references, while the values passed in for saving are plain ids
 * that default to 0.
 */
#pragma once
// Warehouses, their storage bins and the storage places of articles.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct Warehouse {
  int64_t ID = 0;
  // No value marks a central warehouse; Betriebszuordnungen reports the same case as 0.
  std::optional<int64_t> BetriebID;
  std::optional<std::string> BetriebName;
  std::string Code;
  std::string Name;
  std::optional<std::string> Address;
  bool IsActive = false;
  int64_t VariantCount = 0;
  double TotalQty = 0;
  int64_t BinCount = 0;
};

struct Lagerplatz {
  int64_t ID = 0;
  int64_t WarehouseID = 0;
  std::string WarehouseCode;
  std::string WarehouseName;
  std::string Code;
  std::optional<std::string> Name;
  int64_t SortOrder = 0;
  bool IsActive = false;
  double Bestand = 0;
  int64_t Varianten = 0;
  int64_t Artikel = 0;
  std::string Bezeichnung() const;
};

// An assignment as read back, with the warehouse and bin texts beside their ids so that Ort can
// build its text without another query.
struct Lagerzuordnung {
  int64_t ID = 0;
  int64_t ProductID = 0;
  std::optional<int64_t> VariantID;
  std::optional<std::string> VariantSKU;
  int64_t WarehouseID = 0;
  std::string WarehouseCode;
  std::string WarehouseName;
  std::optional<int64_t> BinID;
  std::optional<std::string> BinCode;
  std::optional<std::string> BinName;
  bool IsDefault = false;
  int64_t SortOrder = 0;
  std::string Ort() const;
};

// The input counterpart of Lagerzuordnung: ids only, and no row id or sort order.
struct LagerzuordnungEingabe {
  int64_t VariantID = 0;
  int64_t WarehouseID = 0;
  int64_t BinID = 0;
  bool IsDefault = false;
};

// "Lager · A-01" or the warehouse name alone when there is no bin code.
std::string lagerstelleText(const std::string& warehouseName, const std::string& binCode);

class WarehouseRepository {
 public:
  // The handle is taken by value and moved into DB.
  explicit WarehouseRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<Warehouse> ListActive() const;
  std::vector<Warehouse> ListAll() const;
  Warehouse Get(int64_t id) const;
  bool Exists(int64_t id) const;
  // Every warehouse's business (0 for a central one), by id.
  struct Zuordnung {
    int64_t ID = 0, BetriebID = 0;
  };
  std::vector<Zuordnung> Betriebszuordnungen() const;
  // Returns the id (the new one after an insert).
  int64_t Save(int64_t id, int64_t betriebID, const std::string& code, const std::string& name,
               const std::string& address, bool active) const;
  void Delete(int64_t id) const;
  db::DB DB;
};

class LagerplatzRepository {
 public:
  explicit LagerplatzRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<Lagerplatz> Aktive() const;
  std::vector<Lagerplatz> ZuLager(int64_t warehouseID) const;
  Lagerplatz Get(int64_t id) const;
  int64_t Speichern(int64_t id, int64_t warehouseID, const std::string& code, const std::string& beschreibung,
                    int64_t sortOrder, bool active) const;
  // True when the bin was only deactivated.
  bool Loeschen(int64_t id) const;
  std::vector<Lagerzuordnung> Zuordnungen(int64_t productID) const;
  void ZuordnungenSpeichern(int64_t productID, const std::vector<LagerzuordnungEingabe>& in) const;
  db::DB DB;
};

// Works in the caller's transaction, so an assignment can be saved together with other changes;
// ending that transaction is up to the caller.
void zuordnungenSpeichernTx(db::Tx& tx, int64_t productID, const std::vector<LagerzuordnungEingabe>& in);

}  // namespace kh::betriebe
