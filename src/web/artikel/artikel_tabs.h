#pragma once
// The tabs of the article edit page beside the form: pictures, platform
// prices and purchase (suppliers, goods receipts).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/artikel/artikelbilder.h"
#include "betriebe/lager/lager.h"
#include "betriebe/artikel/varianten.h"
#include "web/render.h"

namespace kh::betriebe {
struct Product;
}

namespace kh::web {

class Server;

// One of the four picture places of an article.
struct productImageSlot {
  int64_t Position = 0;
  std::optional<betriebe::ProductImage> Image;
  bool IsMain() const { return Position == 1; }
};

// The four places, positions 1 to 4: the first picture of the article
// itself (not of a variant) at each position claims it.
std::vector<productImageSlot> productImageSlots(const std::vector<betriebe::ProductImage>& bilder);

struct productShopConnection {
  int64_t ID = 0;
  std::string Name, BetriebName;
  std::string Label() const { return BetriebName + " · " + Name; }
};

struct productGoodsReceipt {
  int64_t ID = 0;
  std::string ReceivedDate;
  int64_t VariantID = 0;
  std::optional<std::string> VariantSKU;
  std::optional<int64_t> SupplierID;
  std::optional<std::string> SupplierName;
  double Quantity = 0, UnitCostNet = 0;
  std::string Einlagerung;
  double Total() const { return Quantity * UnitCostNet; }
};

// The stock of one warehouse not covered by a batch.
struct variantenOhneCharge {
  int64_t WarehouseID = 0;
  std::string Lager;
  double Menge = 0;
};

// One value of an attribute select; Gewaehlt when the variant has it.
struct attributOption {
  int64_t ID = 0;
  std::string Wert;
  bool Gewaehlt = false;
};
// The select of one attribute on a variant form.
struct attributAuswahl {
  int64_t ID = 0;
  std::string Name;
  std::vector<attributOption> Optionen;
};

// What the tab "Varianten" shows of one variant: its stock per warehouse,
// its newest movements, and, where the article tracks them, its batches,
// best-before dates and serial numbers; all limited to the warehouses the
// user may use.
struct variantenBlock {
  betriebe::Variant Variante;
  std::vector<betriebe::StockLevelRow> Bestand;
  std::vector<betriebe::StockMovementEntry> Bewegungen;
  betriebe::SpurMerkmale Merkmale;
  std::vector<betriebe::ChargenZeile> Chargen;
  std::vector<variantenOhneCharge> OhneCharge;
  std::vector<betriebe::SerienZeile> Serien;
  std::vector<attributAuswahl> Attribute;  // the selects of the variant's form
  bool ChargenSichtbar() const { return Merkmale.Charge || Merkmale.MHD; }
};

// Fills the keys of the tabs for the article into the page data.
void artikelTabsFuellen(Server& s, const httpd::Request& r, PageData& data, const betriebe::Product& artikel);

}  // namespace kh::web
