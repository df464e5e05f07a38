#include "web/belege/routen.h"

#include "web/belege/abrechnen.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_verlauf.h"
#include "web/belege/belegvorschau.h"
#include "web/belege/geschaeftsdokumente_xml.h"
#include "web/belege/listen.h"
#include "web/belege/self_billing.h"
#include "web/belege/stapel.h"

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
  // Offers and delivery notes as business-document XML.
  r.get("/betriebe/offers/{id}/xml", beleg, handleOfferXML);
  r.get("/betriebe/delivery-notes/{id}/xml", beleg, handleDeliveryNoteXML);
  // The preview page and the head fragment of the preview modal.
  r.get("/betriebe/documents/{id}/vorschau", beleg, handleBelegVorschau);
  r.get("/betriebe/documents/{id}/vorschau/kopf", beleg, handleBelegVorschauKopf);
  // The history of a document, for every kind.
  r.get("/betriebe/invoices/{id}/audit", beleg, handleBelegAudit);

  // Filling an invoice draft from other records, and copies as new drafts.
  const auto rechnung = Zugang::recht("betriebe.invoices").datensatzVon("document", "id");
  r.post("/betriebe/invoices/{id}/deduct-down-payments", rechnung, handleInvoiceDeductDownPayments);
  r.post("/betriebe/documents/{id}/copy", rechnung, handleDocumentCopyToInvoice);

  // Payee and payout of a self-billing credit note; the hint of its list.
  const auto gutschrift = Zugang::recht("betriebe.self_billing").datensatzVon("document", "id");
  r.post("/betriebe/self-billing/{id}/contact", gutschrift, handleSelfBillingContactSet);
  r.post("/betriebe/self-billing/{id}/payout", gutschrift, handleSelfBillingPayout);
  r.post("/hinweise", Zugang::angemeldet(), handleHinweisUmschalten);

  // Bulk actions of the lists and the collective output; the handlers keep
  // to the current business.
  r.post("/betriebe/invoices/bulk", Zugang::recht("betriebe.invoices"), handleInvoicesBulk);
  r.post("/betriebe/self-billing/bulk", Zugang::recht("betriebe.self_billing"), handleSelfBillingBulk);
  r.post("/betriebe/invoices/bulk-print", Zugang::recht("betriebe.view"), handleInvoicesBulkPrint);
  r.post("/betriebe/invoices/bulk-pdf-zip", Zugang::recht("betriebe.view"), handleInvoicesBulkPdfZip);
}

}  // namespace kh::web
