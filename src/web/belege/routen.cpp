#include "web/belege/routen.h"

#include "web/belege/ausgabe.h"
#include "web/belege/listen.h"
#include "web/belege/angebote.h"
#include "web/belege/angebot_nachverfolgung_seiten.h"
#include "web/belege/lieferscheine.h"
#include "web/belege/liquiditaet.h"
#include "web/belege/pdf_vorschau.h"

namespace kh::web {

namespace {

// Offers and their follow-up, delivery notes, the liquidity preview and
// the layout preview of a business. The posts check their own form and
// token after the id, in the order the document pages share.
void belegAngeboteRouten(Routen& r) {
  const auto angebot = [](const char* recht) { return Zugang::recht(recht).datensatzVon("document", "id"); };
  r.post("/betriebe/offers/{id}/finalize", angebot("betriebe.offers"), handleOfferFinalize);
  r.post("/betriebe/offers/{id}/accept", angebot("betriebe.offers"), handleOfferAccept);
  r.post("/betriebe/offers/{id}/convert", angebot("betriebe.invoices"), handleOfferConvert);
  r.post("/betriebe/offers/{id}/to-delivery-note", angebot("betriebe.delivery_notes"), handleOfferToDeliveryNote);
  r.post("/betriebe/offers/{id}/follow-up", angebot("betriebe.offers"), handleOfferFollowUp);
  r.get("/betriebe/offers/follow-up", Zugang::recht("betriebe.offers"), handleOffersFollowUpList);

  r.post("/betriebe/delivery-notes/{id}/finalize", angebot("betriebe.delivery_notes"), handleDeliveryNoteFinalize);
  r.post("/betriebe/delivery-notes/{id}/return", angebot("betriebe.delivery_notes"), handleDeliveryNoteReturn);
  r.post("/betriebe/delivery-notes/{id}/convert", angebot("betriebe.invoices"), handleDeliveryNoteConvert);
  r.post("/betriebe/delivery-notes/convert", Zugang::recht("betriebe.invoices"), handleDeliveryNotesConvert);

  r.get("/finance/liquiditaet", Zugang::recht("finance.view"), handleLiquiditaet);
  r.post("/betriebe/{id}/pdf-vorschau", Zugang::recht("betriebe.settings").datensatzVon("betrieb", "id"),
         handleBetriebPdfVorschau);
}

}  // namespace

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

  belegAngeboteRouten(r);
}

}  // namespace kh::web
