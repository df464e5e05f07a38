/*
 * Lists the members of the catalogue and stock structs for Boost.Describe, so that tmpl::toValue
 * can turn such records into template values without code for each struct. The lists stand in
 * kh::betriebe because Boost.Describe finds them by argument-dependent lookup, which needs the
 * namespace of the struct itself. A source that hands one of these structs to a page includes this
 * header, as the booking pages do. Member functions can be listed beside fields: Status of
 * ChargenZeile is one.
 */
#pragma once
// Template access to the catalogue and stock records that the article
// pages show: each struct described once, here, for the whole area.
#include <boost/describe/class.hpp>

#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/lager/lager.h"
#include "betriebe/lager/lagerorte.h"
#include "betriebe/stamm/steuersaetze.h"
#include "betriebe/artikel/varianten.h"

namespace kh::betriebe {

// The empty parentheses say that no base class is described. A name that the struct lacks does not
// compile, but a member left out of the list goes unnoticed and is simply unknown to code that
// works from the description. Describing a struct a second time in a source that includes this
// header is a redefinition.
BOOST_DESCRIBE_STRUCT(Product, (),
                      (ID, SKU, Name, Description, ShortDescription, Type, CategoryID, CategoryName, TaxRate,
                       TaxRateID, PriceNet, PriceGross, CostPrice, TrackStock, TrackBatches, TrackSerial,
                       TrackExpiry, IsActive, ShippingCarrierID, ShippingOption, UnitID, UnitName, UnitCode,
                       WeightKg, Manufacturer, ManufacturerSKU, EAN, AmazonASIN, AmazonSKU, EbayItemNumber, EbaySKU,
                       HasVariants, MinStock, TotalStock))
BOOST_DESCRIBE_STRUCT(ProductCategory, (), (ID, ParentID, ParentName, Name, Slug, Sort, ProductCount))
BOOST_DESCRIBE_STRUCT(Unit, (), (ID, Code, Name, IsDecimal, NameEN, IsActive, ListCode))
BOOST_DESCRIBE_STRUCT(TaxRateRow, (),
                      (ID, BetriebID, BetriebName, Code, Name, Rate, TaxCategory, Country, IsDefault, IsActive, Sort))
BOOST_DESCRIBE_STRUCT(Warehouse, (),
                      (ID, BetriebID, BetriebName, Code, Name, Address, IsActive, VariantCount, TotalQty, BinCount))
BOOST_DESCRIBE_STRUCT(Lagerplatz, (),
                      (ID, WarehouseID, WarehouseCode, WarehouseName, Code, Name, SortOrder, IsActive, Bestand,
                       Varianten, Artikel, Bezeichnung))
BOOST_DESCRIBE_STRUCT(Lagerzuordnung, (),
                      (ID, ProductID, VariantID, VariantSKU, WarehouseID, WarehouseCode, WarehouseName, BinID, BinCode,
                       BinName, IsDefault, SortOrder, Ort))
BOOST_DESCRIBE_STRUCT(Variant, (),
                      (ID, ProductID, SKU, NameSuffix, PriceNet, PriceGross, CostPrice, EAN, WeightKg, IsDefault,
                       IsActive))

BOOST_DESCRIBE_STRUCT(SpurMerkmale, (), (Charge, Serie, MHD))
BOOST_DESCRIBE_STRUCT(ChargenZeile, (),
                      (ID, VariantID, ProductID, SKU, Artikel, WarehouseID, Lager, Schluessel, MHD, Menge, Eingang, Charge,
                       TageBisAblauf, Status))
BOOST_DESCRIBE_STRUCT(SerienZeile, (), (Nummer, Lager, Charge, Eingang))
BOOST_DESCRIBE_STRUCT(StockLevelRow, (), (WarehouseID, WarehouseCode, WarehouseName, Quantity, Reserved))
BOOST_DESCRIBE_STRUCT(StockMovementEntry, (),
                      (ID, CreatedAt, MovementType, Quantity, BalanceAfter, WarehouseName, ReferenceType, ReferenceID,
                       Notes, UserName, BinCode, ChargeSchluessel, MHD, Serie, Charge))

}  // namespace kh::betriebe
