#pragma once
// Vehicles and premises of a business: the records behind the vehicle and
// premise tabs of the business form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct Vehicle {
  int64_t ID = 0, BetriebID = 0;
  std::string Name;
  std::optional<std::string> LicensePlate;
  std::string AcquisitionType = "purchase";
  std::optional<std::string> FirstUseDate;
  std::string PrivateUseMethod = "none";
  std::optional<double> GrossListPrice;
  double CommuteKm = 0;
  std::optional<double> LogbookPrivateSharePct;
  bool PrivateUseVat = true;
  double PrivateUseVatRate = 19;
  std::string PrivateUseVatRateKey = "standard";
  std::optional<int64_t> RevenueAccountID, ExpenseAccountID;
  std::optional<std::string> Notes;
  bool IsActive = true;
  std::optional<int64_t> AssetID;
  std::optional<std::string> AssetInventoryNumber, AssetName;
  std::string DriveType = "combustion";
  int64_t CommuteDays = 0;
  std::optional<std::string> UseEndDate;
  // At most one German hint on the private share.
  std::vector<std::string> NutzungsHinweise() const;
};

struct VehicleInput {
  std::string Name, LicensePlate, AcquisitionType = "purchase", FirstUseDate, PrivateUseMethod = "none";
  double GrossListPrice = 0, CommuteKm = 0, LogbookPrivateSharePct = 0;
  bool PrivateUseVat = false;
  double PrivateUseVatRate = 19;
  std::string PrivateUseVatRateKey = "standard";
  int64_t RevenueAccountID = 0, ExpenseAccountID = 0, AssetID = 0;
  std::string Notes;
  bool IsActive = true;
  std::string DriveType = "combustion", UseEndDate;
  int64_t CommuteDays = 0;
};

struct Premise {
  int64_t ID = 0, BetriebID = 0;
  std::string Name, PremiseType = "office", Ownership = "rented";
  std::optional<std::string> AcquisitionDate;
  std::optional<double> BuildingCost, LandCost, AfaRatePct, PropertyMarketValue;
  bool IsBusinessAsset = false;
  double PrivateUsePct = 0;
  std::optional<std::string> Address;
  std::optional<double> TotalSqm, BusinessSqm;
  std::string DeductionMethod = "full";
  std::optional<double> FlatRateAnnual;
  int64_t FlatRateMonths = 12, DayFlatRateDays = 0;
  double DayFlatRateAmount = 6;
  std::optional<int64_t> ExpenseAccountID;
  std::optional<std::string> Notes;
  bool IsActive = true, ActivityCenter = false;
  bool IstHomeOffice() const { return PremiseType == "home_office" || PremiseType == "home_office_owned"; }
  // The deductible share of the running costs, 0 … 1.
  double DeductibleShare() const;
  // The yearly depreciation of an owned building and its business part.
  struct Afa {
    double Base = 0, Annual = 0, Share = 0, Business = 0;
  };
  std::optional<Afa> BuildingAfa() const;
  // Whether the business part of an owned building must be a business
  // asset (worth more than 20,500 € or more than a fifth of the area).
  struct Betriebsvermoegen {
    double Value = 0, SharePct = 0, MarketValue = 0;
    bool ExceedsValue = false, ExceedsShare = false, Required = false;
  };
  std::optional<Betriebsvermoegen> BusinessAssetCheck() const;
  // The flat rate of a home office by year or by days, with its basis.
  struct Pauschale {
    double Amount = 0;
    std::string Basis;
  };
  std::optional<Pauschale> FlatRateAmount() const;
};

// A cost position of a premise; booked once BookingID is set.
struct PremiseCost {
  int64_t ID = 0, BetriebID = 0, PremiseID = 0;
  std::string CostType, Direction;
  std::optional<std::string> Label, ValidFrom, ValidTo, DueDate;
  double AmountNet = 0, VatRate = 0;
  std::string VatRateKey;
  std::optional<std::string> PeriodFrom, PeriodTo;
  std::optional<int64_t> DocumentID, BookingID;
  std::optional<std::string> Notes;
  std::string PremiseName;
};

// A file filed for a premise.
struct PremiseDocument {
  int64_t ID = 0, BetriebID = 0, PremiseID = 0;
  std::string PremiseName, DocType, Title;
  std::optional<std::string> DocDate;
  std::string FilePath, FileName;
  int64_t FileSize = 0;
  std::optional<std::string> Notes;
  std::optional<int64_t> UploadedBy;
  std::string CreatedAt;
};

// What the premises page hands in for a cost position.
struct PremiseCostInput {
  int64_t PremiseID = 0;
  std::string CostType, Direction, Label, ValidFrom, ValidTo, DueDate;
  double AmountNet = 0;
  std::string VatRateKey;
  double VatRate = 0;
  std::string PeriodFrom, PeriodTo;
  int64_t DocumentID = 0;
  std::string Notes;
};

// SQL condition (on the cost position alias `c`) of a position whose
// booking still stands: a reversed or cancelled booking leaves the
// position open again.
extern const char* const kPositionGebucht;
// Whether the position's booking stands, read under the position's row
// lock; none when there is no such position (of the business, when given).
std::optional<bool> positionGebuchtTx(db::Tx& tx, int64_t costID, int64_t betriebID = 0);

struct PremiseInput {
  std::string Name, PremiseType = "office", Ownership = "rented", AcquisitionDate;
  double BuildingCost = 0, LandCost = 0, AfaRatePct = 0, PropertyMarketValue = 0;
  bool IsBusinessAsset = false;
  double PrivateUsePct = 0;
  std::string Address;
  double TotalSqm = 0, BusinessSqm = 0;
  std::string DeductionMethod = "full";
  double FlatRateAnnual = 0;
  int64_t FlatRateMonths = 12, DayFlatRateDays = 0;
  double DayFlatRateAmount = 6;
  int64_t ExpenseAccountID = 0;
  std::string Notes;
  bool IsActive = true, ActivityCenter = false;
};

class VehicleRepository {
 public:
  explicit VehicleRepository(db::DB db) : DB(std::move(db)) {}
  // Active first, then by name.
  std::vector<Vehicle> List(int64_t betriebID) const;
  // db::NoRows for an unknown id.
  Vehicle Get(int64_t id) const;
  int64_t Create(int64_t betriebID, const VehicleInput& in) const;
  void Update(int64_t id, const VehicleInput& in) const;
  // Removes the vehicle's contracts and the vehicle in one transaction;
  // its bookings stay.
  void Delete(int64_t id) const;
  db::DB DB;
};

class PremiseRepository {
 public:
  explicit PremiseRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<Premise> List(int64_t betriebID) const;
  Premise Get(int64_t id) const;
  int64_t Create(int64_t betriebID, const PremiseInput& in) const;
  void Update(int64_t id, const PremiseInput& in) const;
  // Removes the premise's contracts and the premise in one transaction;
  // cost positions and documents stay.
  void Delete(int64_t id) const;
  // The premise's cost positions, newest valid-from first, then newest due
  // date, then newest id.
  std::vector<PremiseCost> ListPremiseCosts(int64_t premiseID) const;
  // The documents of all premises of the business, by premise, newest
  // document date first.
  std::vector<PremiseDocument> ListPremiseDocuments(int64_t betriebID) const;
  // Positions not booked (or whose booking was reversed) with an amount
  // above 0, by due date (else valid-from date), then id.
  std::vector<PremiseCost> ListOpenPremiseCosts(int64_t premiseID) const;
  // db::NoRows for an unknown id; any business.
  PremiseCost GetPremiseCost(int64_t id) const;
  // Creates (id <= 0) or updates an open position of the business.
  void SavePremiseCost(int64_t betriebID, int64_t id, const PremiseCostInput& in) const;
  void DeletePremiseCost(int64_t betriebID, int64_t id) const;
  // Whether the premise has a building depreciation position dated in the year.
  bool PremiseBuildingAfaAlreadyBooked(int64_t premiseID, int year) const;
  PremiseDocument GetPremiseDocument(int64_t id) const;
  int64_t CreatePremiseDocument(int64_t betriebID, int64_t premiseID, const std::string& docType,
                                const std::string& title, const std::string& docDate, const std::string& filePath,
                                const std::string& fileName, int64_t fileSize, int64_t uploadedBy,
                                const std::string& notes) const;
  // Unlinks the document from its positions and deletes it, in one
  // transaction; returns the stored file path for the caller to remove.
  std::string DeletePremiseDocument(int64_t betriebID, int64_t id) const;
  db::DB DB;
};

}  // namespace kh::betriebe
