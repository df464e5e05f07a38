/*
 * Fills the page data for the tabs of the article edit page: pictures, variants, suppliers,
 * prices, shop connections and goods receipts. artikelTabsFuellen is the way in. It reads through
 * repositories on s.DB, has the helpers above it shape the rows into view structs, and stores the
 * results under fixed keys as template values or as script JSON. The attributes and their values
 * are read once and serve both the variant blocks and the blank selects. Stock, prices, receipts
 * and shop connections depend on the request's user, so the same article can give different data
 * per user.
 */
#include "web/artikel/artikel_tabs.h"

#include <algorithm>
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/artikel_lieferanten.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/lager/lager.h"
#include "betriebe/artikel/varianten.h"
#include "betriebe/artikel/plattformpreise.h"
#include "betriebe/lager/wareneingang.h"
#include "betriebe/stamm/zugriff.h"
#include "common/log.h"
#include "shop/verbindungsnamen.h"
#include "settings/vat.h"
#include "tmpl/describe.h"
#include "web/artikel/beschreibung.h"
#include "web/artikel/lagerzugriff.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::betriebe {
// The macro has to stand in the namespace of the struct it describes, hence this separate block
// for the types of kh::betriebe.
BOOST_DESCRIBE_STRUCT(ProductImage, (),
                      (ID, ProductID, VariantID, Position, FilePath, ThumbPath, AltText, IsPrimary, Width, Height,
                       FileSize, CreatedAt))
BOOST_DESCRIBE_STRUCT(PlatformPrice, (),
                      (ID, VariantID, BetriebID, ShopConnectionID, PriceNet, PriceGross, Currency, ValidFrom,
                       ValidUntil, IsActive, BetriebName, ShopConnectionName, VariantSKU))
BOOST_DESCRIBE_STRUCT(ProductSupplier, (),
                      (ID, ProductID, VariantID, VariantSKU, SupplierContactID, SupplierName, SupplierSKU,
                       PurchasePriceNet, LeadTimeDays, IsPreferred, Notes, CreatedAt))
}  // namespace kh::betriebe

namespace kh::web {

// Computed members such as IsMain, Label and Total are listed beside the fields, so the
// description carries them too. A member left out of its list is missing from the description, and
// a listed name the struct lacks does not compile.
BOOST_DESCRIBE_STRUCT(productImageSlot, (), (Position, Image, IsMain))
BOOST_DESCRIBE_STRUCT(productShopConnection, (), (ID, Name, BetriebName, Label))
BOOST_DESCRIBE_STRUCT(attributOption, (), (ID, Wert, Gewaehlt))
BOOST_DESCRIBE_STRUCT(attributAuswahl, (), (ID, Name, Optionen))
BOOST_DESCRIBE_STRUCT(variantenOhneCharge, (), (WarehouseID, Lager, Menge))
BOOST_DESCRIBE_STRUCT(variantenBlock, (),
                      (Variante, Bestand, Bewegungen, Merkmale, Chargen, OhneCharge, Serien, Attribute, ChargenSichtbar))
BOOST_DESCRIBE_STRUCT(productGoodsReceipt, (),
                      (ID, ReceivedDate, VariantID, VariantSKU, SupplierID, SupplierName, Quantity, UnitCostNet,
                       Einlagerung, Total))

namespace {

// The newest receipt as the page scripts read it.
boost::json::object tabsLetzterEingang(const productGoodsReceipt& g, bool mitLieferant) {
  boost::json::object o;
  // 0 stands both for a supplier left out on purpose and for a receipt that has none.
  o["supplier_id"] = mitLieferant ? g.SupplierID.value_or(0) : 0;
  o["supplier_name"] = g.SupplierName.value_or("");
  o["unit_cost"] = g.UnitCostNet;
  o["date"] = "";
  return o;
}

// The active shop connections of the businesses the user may see.
std::vector<productShopConnection> productShopConnections(Server& s, const httpd::Request& r) {
  auto freigabe = allowedBetriebIDsForRequest(s, r);
  std::vector<productShopConnection> out;
  for (const auto& v : shop::AktiveVerbindungenMitBetrieb(s.DB)) {
    // The permission is fetched once before the loop; connections of other businesses are dropped
    // here, since the query itself takes no user.
    if (!freigabe.erlaubt(v.BetriebID)) continue;
    out.push_back({v.ID, v.Name, v.BetriebName});
  }
  return out;
}

// The article's last 50 receipts in the warehouses the user may use.
std::vector<productGoodsReceipt> productGoodsReceipts(Server& s, const httpd::Request& r, int64_t productID) {
  std::vector<productGoodsReceipt> out;
  try {
    for (const auto& e : betriebe::GoodsReceiptRepository(s.DB).LetzteDesArtikels(productID, erlaubteBetriebe(s, r))) {
      productGoodsReceipt g;
      g.ID = e.ID;
      g.ReceivedDate = e.ReceivedDate;
      g.VariantID = e.VariantID;
      g.VariantSKU = e.VariantSKU;
      g.SupplierID = e.SupplierID;
      g.SupplierName = e.SupplierName;
      g.Quantity = e.Quantity;
      g.UnitCostNet = e.UnitCostNet;
      out.push_back(std::move(g));
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Wareneingänge des Artikels: ") + e.what());
  }
  // The put-away places, read in one go after the receipt rows.
  std::vector<int64_t> ids;
  for (const auto& g : out) ids.push_back(g.ID);
  // One lookup for all receipts instead of one per row. A receipt the result does not mention
  // keeps its empty Einlagerung.
  const auto plaetze = betriebe::GoodsReceiptRepository(s.DB).EinlagerungenZu(ids);
  for (auto& g : out)
    if (auto it = plaetze.find(g.ID); it != plaetze.end()) g.Einlagerung = betriebe::EntnahmeText(it->second, "");
  return out;
}

// The attribute selects with the given values chosen.
std::vector<attributAuswahl> attributSelects(const std::vector<betriebe::Attribute>& attribute,
                                             const std::map<int64_t, std::vector<betriebe::AttributeValue>>& werte,
                                             const std::vector<int64_t>& gewaehlt) {
  std::vector<attributAuswahl> out;
  for (const auto& a : attribute) {
    // An attribute without values still gets its select, with no options in it.
    attributAuswahl sel{a.ID, a.Name, {}};
    // With the values 3 and 5 and gewaehlt holding 5, both become options and only 5 is marked. An
    // empty gewaehlt marks none.
    if (auto it = werte.find(a.ID); it != werte.end())
      for (const auto& w : it->second)
        sel.Optionen.push_back({w.ID, w.Value, std::find(gewaehlt.begin(), gewaehlt.end(), w.ID) != gewaehlt.end()});
    out.push_back(std::move(sel));
  }
  return out;
}

// One block per variant; every read degrades to an empty list.
std::vector<variantenBlock> variantenBloecke(Server& s, const httpd::Request& r, int64_t productID,
                                             const std::vector<betriebe::Attribute>& attribute,
                                             const std::map<int64_t, std::vector<betriebe::AttributeValue>>& werte) {
  std::vector<variantenBlock> out;
  std::vector<betriebe::Variant> varianten;
  std::map<int64_t, std::vector<int64_t>> gewaehlt;
  varianten = betriebe::VariantRepository(s.DB).ListForProduct(productID);
  std::vector<int64_t> ids;
  for (const auto& v : varianten) ids.push_back(v.ID);
  // The chosen values of all variants come in one read, keyed by variant ID, which is why the IDs
  // are collected before the loop moves the variants away.
  gewaehlt = betriebe::VariantRepository(s.DB).AttributeValuesForVariants(ids);
  auto erlaubt = erlaubteBetriebe(s, r);
  betriebe::StockRepository lager(s.DB);
  for (auto& v : varianten) {
    variantenBlock b;
    b.Variante = std::move(v);
    // Taken from the block, because v has just been moved from.
    const int64_t id = b.Variante.ID;
    // For a variant without attribute values the index operator adds an empty list, so nothing is
    // preselected.
    b.Attribute = attributSelects(attribute, werte, gewaehlt[id]);
    // Has to be filled before the part without batch further down: that read takes no permissions,
    // so its rows are matched against these, which also supply the warehouse name.
    b.Bestand = lager.TotalByVariant(id, erlaubt);
    // A failure here is logged and costs this variant its movements only; the block is still
    // built.
    try {
      b.Bewegungen = lager.MovementsByVariant(id, erlaubt);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Bewegungen der Variante " + std::to_string(id) + ": " + e.what());
    }
    b.Merkmale = lager.Merkmale(id);
    // The same condition as ChargenSichtbar, so the batch lists are read exactly when that method
    // answers true.
    if (b.Merkmale.Charge || b.Merkmale.MHD) {
      b.Chargen = lager.Chargen(id, erlaubt);
      // The remainder per warehouse, of the warehouses listed above only.
      for (const auto& [lagerID, menge] : lager.OhneCharge(id))
        for (const auto& z : b.Bestand)
          if (z.WarehouseID == lagerID) b.OhneCharge.push_back({lagerID, z.WarehouseName, menge});
    }
    if (b.Merkmale.Serie) {
      b.Serien = lager.Seriennummern(id, erlaubt);
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

// Pictures at the positions 1, 1 and 3 give slot 1 the first of the list, slot 3 the third, and
// leave 2 and 4 empty. The map only points into bilder; the slots receive copies and may outlive
// it.
std::vector<productImageSlot> productImageSlots(const std::vector<betriebe::ProductImage>& bilder) {
  std::map<int64_t, const betriebe::ProductImage*> belegt;
  for (const auto& b : bilder) {
    if (b.VariantID) continue;
    // emplace keeps an entry that is already there, so the earlier picture in the list wins a
    // contested position.
    belegt.emplace(b.Position, &b);
  }
  std::vector<productImageSlot> out;
  // Walking the positions rather than the pictures yields a slot for each place, and ignores a
  // picture whose position lies outside the range.
  for (int64_t pos = 1; pos <= betriebe::ImageRepository::MaxBilder; ++pos) {
    productImageSlot slot;
    slot.Position = pos;
    if (auto it = belegt.find(pos); it != belegt.end()) slot.Image = *it->second;
    out.push_back(std::move(slot));
  }
  return out;
}

// Runs once per page view and overwrites its keys in data. Templates can count on the keys set
// here even for an article without receipts, except LastReceipt, which exists only when there is
// one.
void artikelTabsFuellen(Server& s, const httpd::Request& r, PageData& data, const betriebe::Product& artikel) {
  std::vector<betriebe::ProductImage> bilder;
  bilder = betriebe::ImageRepository(s.DB, s.UploadsDir).ListForProduct(artikel.ID);
  data["ImageSlots"] = tmpl::toValue(productImageSlots(bilder));
  std::vector<betriebe::Attribute> attribute;
  std::map<int64_t, std::vector<betriebe::AttributeValue>> werte;
  betriebe::AttributeRepository repo(s.DB);
  attribute = repo.List();
  werte = repo.ValuesByAttribute();
  data["VariantBlocks"] = tmpl::toValue(variantenBloecke(s, r, artikel.ID, attribute, werte));
  // The selects of the form for a new variant: same options, nothing chosen.
  data["AttributSelects"] = tmpl::toValue(attributSelects(attribute, werte, {}));
  data["MaxImages"] = tmpl::toValue(int64_t{betriebe::ImageRepository::MaxBilder});

  std::vector<betriebe::ProductSupplier> lieferanten;
  lieferanten = betriebe::ProductSupplierRepository(s.DB).List(artikel.ID);
  data["Suppliers"] = tmpl::toValue(std::move(lieferanten));

  // Prices for all businesses and for the user's own ones.
  std::vector<betriebe::PlatformPrice> preise;
  preise = betriebe::PlatformPriceRepository(s.DB).ListForProduct(artikel.ID, erlaubteBetriebe(s, r));
  data["PlatformPrices"] = tmpl::toValue(std::move(preise));
  std::vector<betriebe::Betrieb> betriebe;
  betriebe = betriebeListe(s, r, true);
  data["Betriebe"] = tmpl::toValue(std::move(betriebe));
  int64_t aktiv = 0;
  // Only the missing current business is swallowed, leaving 0; other exceptions pass on to the
  // caller.
  try {
    aktiv = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // without a current business no business is preselected
  }
  data["ActiveBetriebID"] = tmpl::toValue(aktiv);
  data["ShopConnections"] = tmpl::toValue(productShopConnections(s, r));

  auto eingaenge = productGoodsReceipts(s, r, artikel.ID);
  boost::json::object jeVariante;
  for (const auto& g : eingaenge) {
    // A receipt that names no variant counts for the article below but not per variant.
    if (g.VariantID <= 0) continue;
    auto key = std::to_string(g.VariantID);
    // The receipts run from newest to oldest, so the first one seen per variant is kept: for the
    // variants 7, 9, 7 the third row is ignored.
    if (!jeVariante.contains(key)) jeVariante[key] = tabsLetzterEingang(g, true);
  }
  if (!eingaenge.empty()) {
    const auto& erster = eingaenge.front();
    tmpl::Map letzter;
    letzter["SupplierID"] = tmpl::toValue(int64_t{0});
    letzter["SupplierName"] = tmpl::toValue(erster.SupplierName.value_or(""));
    letzter["UnitCost"] = tmpl::toValue(erster.UnitCostNet);
    letzter["Date"] = tmpl::toValue(std::string());
    data["LastReceipt"] = tmpl::toValue(std::move(letzter));
    data["LastReceiptCost"] = tmpl::toValue(std::optional<double>(erster.UnitCostNet));
    data["LastReceiptDate"] = tmpl::toValue(erster.ReceivedDate);
    data["LastProductReceiptJSON"] = skriptJSON(tabsLetzterEingang(erster, false));
  } else {
    data["LastReceiptCost"] = tmpl::toValue(std::optional<double>());
    data["LastReceiptDate"] = tmpl::toValue(std::string());
    // Becomes a JSON null, which lets the scripts tell no receipt from one with a cost of 0.
    data["LastProductReceiptJSON"] = skriptJSON(nullptr);
  }
  data["LastReceiptJSON"] = skriptJSON(jeVariante);
  // Moved only now, as erster and the loop above read from this list.
  data["GoodsReceipts"] = tmpl::toValue(std::move(eingaenge));
  data["Today"] = tmpl::toValue(settings::heute());

  // The default place per variant for the goods-receipt form of the tab.
  boost::json::object standard;
  betriebe::StockRepository lager(s.DB);
  // A variant without a default place, or with one in a warehouse the user may not use, gets no
  // entry at all.
  for (const auto& v : betriebe::VariantRepository(s.DB).ListForProduct(artikel.ID))
    if (auto st = lager.Standardstelle(v.ID); st && lagerErlaubt(s, r, st->WarehouseID))
      standard[std::to_string(v.ID)] = boost::json::object{{"lager", st->WarehouseID}, {"platz", st->BinID}, {"menge", 0}};
  data["LagerStandardJSON"] = skriptJSON(standard);
}

}  // namespace kh::web
