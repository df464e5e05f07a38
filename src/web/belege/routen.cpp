#include "web/belege/routen.h"

#include "web/belege/ausgabe.h"
#include "web/belege/belegseite.h"
#include "web/belege/listen.h"

namespace kh::web {

void belegeRouten(Routen& r) {
  // The document lists: plain GET pages confined to the user's businesses;
  // the handlers add the permission of the document kind.
  r.get("/betriebe/invoices", Zugang::recht("betriebe.view"), handleInvoicesList);
  r.get("/betriebe/delivery-notes", Zugang::recht("betriebe.view"), handleDeliveryNotesList);
  r.get("/betriebe/offers", Zugang::recht("betriebe.view"), handleOffersList);
  r.get("/betriebe/self-billing", Zugang::recht("betriebe.view"), handleSelfBillingList);

  // Downloads of a document; the handlers add the permission of its kind.
  // Credit notes and self-billing credit notes come under the invoice paths.
  const auto beleg = Zugang::recht("betriebe.view").datensatzVon("document", "id");
  r.get("/betriebe/invoices/{id}/pdf", beleg, handleDocumentPdf);
  r.get("/betriebe/offers/{id}/pdf", beleg, handleDocumentPdf);
  r.get("/betriebe/delivery-notes/{id}/pdf", beleg, handleDocumentPdf);
  r.get("/betriebe/invoices/{id}/pdf-preview", beleg, handleDocumentPdfPreview);
  r.get("/betriebe/offers/{id}/pdf-preview", beleg, handleDocumentPdfPreview);
  r.get("/betriebe/delivery-notes/{id}/pdf-preview", beleg, handleDocumentPdfPreview);
  r.get("/betriebe/invoices/{id}/xrechnung", beleg, handleXRechnungDownload);

  // New drafts and the plain entry forms: the business is checked in the
  // handlers (it comes from the query or the current business).
  r.get("/betriebe/invoices/new", Zugang::recht("betriebe.invoices"), handleInvoiceNewForm);
  r.get("/betriebe/offers/new", Zugang::recht("betriebe.offers"), handleOfferNewForm);
  r.get("/betriebe/self-billing/new", Zugang::recht("betriebe.self_billing"), handleSelfBillingNewForm);
  r.get("/betriebe/delivery-notes/new", Zugang::recht("betriebe.delivery_notes"), handleDeliveryNoteNewForm);
  r.post("/betriebe/invoices/new", Zugang::recht("betriebe.invoices"), handleInvoiceCreate);
  r.post("/betriebe/offers/new", Zugang::recht("betriebe.offers"), handleOfferCreate);
  r.post("/betriebe/delivery-notes/new", Zugang::recht("betriebe.delivery_notes"), handleDeliveryNoteCreate);
  // The page of a document under the address of its kind; the handlers add
  // the permission of the document's own kind.
  const auto seite = [](const char* recht) { return Zugang::recht(recht).datensatzVon("document", "id"); };
  r.get("/betriebe/invoices/{id}", seite("betriebe.invoices"), handleInvoiceView);
  r.get("/betriebe/self-billing/{id}", seite("betriebe.view"), handleSelfBillingView);
  r.get("/betriebe/offers/{id}", seite("betriebe.offers"), handleOfferView);
  r.get("/betriebe/delivery-notes/{id}", seite("betriebe.delivery_notes"), handleDeliveryNoteView);
}

}  // namespace kh::web
