/*
 * Registers the addresses of the article and stock pages, each with its HTTP method, its access
 * condition and its handler. The condition starts from a right and is narrowed by chained calls
 * that name a record type and the path placeholder holding its id. Those placeholder names are
 * plain strings, so they must match the braces in the path, and also the names a handler uses when
 * it reads the path itself.
 */
#include "web/artikel/routen.h"

#include "web/artikel/artikel_bilder.h"
#include "web/artikel/buchung.h"
#include "web/artikel/lagerzugriff.h"
#include "web/artikel/products.h"
#include "web/artikel/unterdaten.h"
#include "web/artikel/wareneingang.h"
#include "web/artikel/warehouses.h"

namespace kh::web {

void artikelRouten(Routen& r) {
  // A lambda rather than a shared object, so each route gets its own Zugang and a condition
  // chained onto one route can't affect another.
  const auto ansehen = [] { return Zugang::recht("betriebe.view"); };
  const auto pflegen = [] { return Zugang::recht("betriebe.products"); };

  // Article list, form, quick creation.
  r.get("/betriebe/products", ansehen(), handleProductsList);
  r.get("/betriebe/products/export", ansehen(), handleProductExportForm);
  r.get("/betriebe/products/export/run", ansehen(), handleProductExportRun);
  // The handler checks the CSRF token itself and answers errors in JSON.
  r.post("/betriebe/products/quick-create", pflegen(), handleProductQuickCreateJSON);
  // Asks for the right to edit although it is a GET, as the suggested number is of use only to
  // someone who may create articles.
  r.get("/betriebe/products/next-sku", pflegen(), handleProductSKUSuggestion);
  r.get("/betriebe/products/new", pflegen(), handleProductNewForm);
  r.post("/betriebe/products/new", pflegen(), handleProductCreate);
  // Opening and saving the form carry the same condition, so nobody gets a form they may not
  // submit.
  r.get("/betriebe/products/{id}/edit", pflegen().datensatzVon("product", "id"), handleProductEditForm);
  r.post("/betriebe/products/{id}/edit", pflegen().datensatzVon("product", "id"), handleProductUpdate);
  // Deleting uses entferntStamm in place of datensatzVon, as the variant deletion further down
  // does; this is the one route in the table that adds mitCSRF.
  r.post("/betriebe/products/{id}/delete", pflegen().entferntStamm("product", "id").mitCSRF(), handleProductDelete);

  // Pictures of an article and its variants.
  r.post("/betriebe/products/{id}/images", pflegen().datensatzVon("product", "id"), handleProductImageUpload);
  // The id in this path belongs to the picture, not to the article, hence the other record type.
  r.post("/betriebe/product-images/{id}/delete", pflegen().datensatzVon("product_image", "id").fehlendMitMeldung(),
         handleProductImageDelete);
  // Reading the file takes the editing right, not just the viewing right.
  r.get("/betriebe/product-images/{id}/file", pflegen().datensatzVon("product_image", "id"), handleProductImageFile);

  // The small actions of the article page.
  const auto betriebe = [] { return Zugang::recht("betriebe"); };
  r.post("/betriebe/product-suppliers/add", betriebe(), handleProductSupplierAdd);
  r.post("/betriebe/product-suppliers/{id}/delete", betriebe().datensatzVon("product_supplier", "id"),
         handleProductSupplierDelete);
  r.post("/betriebe/variants/save", betriebe(), handleVariantSave);
  r.post("/betriebe/variants/{id}/delete", betriebe().entferntStamm("product_variant", "id").fehlendMitMeldung(),
         handleVariantDelete);
  r.post("/betriebe/attribute-values/add", betriebe(), handleAttributeValueAdd);
  r.post("/betriebe/products/cost-price", betriebe(), handleProductCostPriceSave);
  r.post("/betriebe/platform-prices/save", betriebe(), handlePlatformPriceSave);
  r.post("/betriebe/platform-prices/{id}/delete", betriebe().datensatzVon("platform_price", "id").fehlendMitMeldung(),
         handlePlatformPriceDelete);

  // Manual stock bookings and their receipts.
  r.get("/stock/booking", pflegen(), handleStockBookingForm);
  r.post("/stock/booking", pflegen(), handleStockBookingSave);
  r.get("/stock/receipt", pflegen(), handleStockReceiptDownload);
  r.get("/betriebe/products/mhd", ansehen(), handleMHDUebersicht);
  // Takes a list of rights instead of a single one; the handler additionally leaves out storage
  // places in warehouses the user may not access.
  r.get("/betriebe/lager/stellen",
        Zugang::einesDer({"betriebe.products", "betriebe.delivery_notes", "betriebe.view"}), handleLagerStellen);
  // Two ids are bound: "id" names the document and "itemId" the item, with kindVon tying the item
  // to that document. The handler reads both under exactly these names.
  r.post("/betriebe/invoices/{id}/items/{itemId}/lager",
         Zugang::belegart().datensatzVon("document", "id").kindVon("document_item", "itemId", "id"),
         handleLieferscheinEntnahme);

  // Goods receipts.
  r.post("/betriebe/goods-receipts/add", Zugang::recht("betriebe"), handleGoodsReceiptAdd);
  r.get("/betriebe/goods-receipts", ansehen(), handleGoodsReceiptsList);
  // This path also fits the shape of the "{id}" route below, with "new" in place of the number.
  r.get("/betriebe/goods-receipts/new", pflegen(), handleGoodsReceiptNewForm);
  r.post("/betriebe/goods-receipts/new", pflegen(), handleGoodsReceiptCreate);
  r.get("/betriebe/goods-receipts/{id}", ansehen().datensatzVon("goods_receipt", "id"), handleGoodsReceiptView);

  // Categories.
  r.get("/betriebe/products/categories", ansehen(), handleCategoriesList);
  r.post("/betriebe/products/categories/save", pflegen(), handleCategorySave);
  r.post("/betriebe/products/categories/{id}/delete", pflegen().datensatzVon("product_category", "id"), handleCategoryDelete);

  // Warehouses and bins.
  r.get("/betriebe/warehouses", ansehen(), handleWarehousesList);
  r.post("/betriebe/warehouses/save", pflegen(), handleWarehouseSave);
  r.post("/betriebe/warehouses/{id}/delete", pflegen().datensatzVon("warehouse", "id"), handleWarehouseDelete);
  r.get("/betriebe/warehouses/{id}", ansehen().datensatzVon("warehouse", "id"), handleWarehouseView);
  // A bin is saved below its warehouse, so the id is the warehouse's; deletion below addresses the
  // bin by its own id.
  r.post("/betriebe/warehouses/{id}/bins/save", pflegen().datensatzVon("warehouse", "id"), handleWarehouseBinSave);
  r.post("/betriebe/warehouse-bins/{id}/delete", pflegen().datensatzVon("warehouse_bin", "id"),
         handleWarehouseBinDelete);
}

}  // namespace kh::web
