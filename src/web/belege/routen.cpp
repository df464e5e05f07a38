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
  belegseiteRouten(r);
}

}  // namespace kh::web
