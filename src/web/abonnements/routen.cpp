/*
 * Connects the addresses of the subscription pages with their handlers and states for each what
 * the user needs to get in. Looking at the lists takes the view right, while forms, changes,
 * billing and exports take the subscription right. Routes with a record in the path also name its
 * kind and the path parameter holding its id, so that access is tied to that record.
 */
#include "web/abonnements/routen.h"

#include "web/abonnements/abonnements.h"
#include "web/abonnements/export_seiten.h"
#include "web/abonnements/produkte.h"

namespace kh::web {

void abonnementsRouten(Routen& r) {
  const auto ansehen = Zugang::recht("betriebe.view");
  const auto abos = Zugang::recht("betriebe.subscriptions");
  // The second argument must match the placeholder in the path, so this rule fits only routes
  // containing {id}.
  const auto abo = Zugang::recht("betriebe.subscriptions").datensatzVon("subscription", "id");
  r.get("/subscriptions", ansehen, handleSubscriptionsList);
  r.get("/subscriptions/new", abos, handleSubscriptionNewForm);
  r.get("/subscriptions/vorschau", abos, handleSubscriptionVorschau);
  r.post("/subscriptions/new", abos, handleSubscriptionCreate);
  r.get("/subscriptions/{id}/edit", abo, handleSubscriptionEditForm);
  r.post("/subscriptions/{id}/edit", abo, handleSubscriptionUpdate);
  r.post("/subscriptions/{id}/delete", abo, handleSubscriptionDelete);
  // abo is const and shared by the other routes, so a copy is changed here and only the two
  // billing posts get the different treatment of a missing record.
  r.post("/subscriptions/{id}/bill", Zugang(abo).fehlendMitMeldung(), handleSubscriptionBill);
  r.post("/subscriptions/{id}/bill-all-open", Zugang(abo).fehlendMitMeldung(), handleSubscriptionBillAllOpen);
  r.post("/subscriptions/{id}/cancel", abo, handleSubscriptionCancel);
  r.post("/subscriptions/{id}/renew", abo, handleSubscriptionRenew);
  // The batch routes have no id in the path, so only the right is checked here; which
  // subscriptions may be billed is left to the handler.
  r.post("/subscriptions/batch-bill", abos, handleSubscriptionBatchBill);
  r.post("/subscriptions/batch-bill-unbilled", abos, handleSubscriptionBatchBillUnbilled);
  r.get("/subscriptions/export", abos, handleSubscriptionExportForm);
  r.get("/subscriptions/export/download", abos, handleSubscriptionExportDownload);
  r.get("/subscriptions/export/preview", abos, handleSubscriptionExportPreview);
  // Same right as abo, but the id is looked up as a product: with abo, a product's id would be
  // taken for a subscription's.
  const auto produkt = Zugang::recht("betriebe.subscriptions").datensatzVon("subscription_product", "id");
  r.get("/subscriptions/products", ansehen, handleSubscriptionProductsList);
  r.get("/subscriptions/categories", ansehen, handleSubscriptionCategoriesList);
  r.post("/subscriptions/categories/save", abos, handleSubscriptionCategorySave);
  r.post("/subscriptions/categories/{id}/delete",
         Zugang::recht("betriebe.subscriptions").datensatzVon("subscription_category", "id"),
         handleSubscriptionCategoryDelete);
  r.get("/subscriptions/products/new", abos, handleSubscriptionProductNewForm);
  r.post("/subscriptions/products/new", abos, handleSubscriptionProductCreate);
  r.get("/subscriptions/products/{id}/edit", produkt, handleSubscriptionProductEditForm);
  r.post("/subscriptions/products/{id}/edit", produkt, handleSubscriptionProductUpdate);
  r.post("/subscriptions/products/{id}/duplicate", produkt, handleSubscriptionProductDuplicate);
  r.post("/subscriptions/products/{id}/delete", produkt, handleSubscriptionProductDelete);
  // Two ids in one path: the document is checked as the record, and the item is named together
  // with the document's parameter id as its parent. This route asks for the invoice right.
  r.post("/betriebe/invoices/{id}/items/{itemId}/subscription-plan",
         Zugang::recht("betriebe.invoices").datensatzVon("document", "id").kindVon("document_item", "itemId", "id"),
         handleInvoiceItemSubscriptionPlan);
}

}  // namespace kh::web
