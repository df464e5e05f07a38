#include "web/belege/routen.h"

#include "web/belege/ausgabe.h"
#include "web/belege/beleg_kunde.h"
#include "web/belege/belegkopf.h"
#include "web/belege/belegpositionen.h"
#include "web/belege/kunde_kontakte.h"
#include "web/belege/listen.h"
#include "web/belege/positionen_kopieren.h"
#include "web/belege/stundensaetze.h"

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

  // The editor of a draft: its lines and its customer. The handlers check
  // the token themselves, as the page script and the plain forms expect
  // different answers.
  const auto belegart = Zugang::belegart().datensatzVon("document", "id");
  r.post("/betriebe/invoices/{id}/items/new", belegart, handleInvoiceItemAdd);
  r.post("/betriebe/invoices/{id}/items/{itemId}/edit", belegart, handleInvoiceItemUpdate);
  r.post("/betriebe/invoices/{id}/items/{itemId}/delete", belegart, handleInvoiceItemDelete);
  r.post("/betriebe/invoices/{id}/items/reorder", belegart, handleInvoiceItemReorder);
  r.post("/betriebe/invoices/{id}/kunde", belegart, handleBelegKundeWaehlen);
  r.post("/betriebe/invoices/{id}/quick-customer", belegart, handleInvoiceQuickCreateCustomer);
  r.post("/betriebe/invoices/{id}/quick-product", belegart, handleInvoiceQuickCreateProduct);
  r.post("/betriebe/invoices/{id}/lieferanschrift", belegart, handleBelegLieferadresse);
  r.post("/betriebe/invoices/{id}/items/{itemId}/duplicate", belegart, handlePositionVerdoppeln);
  r.post("/betriebe/invoices/{id}/edit", belegart, handleInvoiceHeaderUpdate);
  r.post("/betriebe/invoices/{id}/global-discount", belegart, handleInvoiceUpdateGlobalDiscount);
  const auto rechnung = Zugang::recht("betriebe.invoices").datensatzVon("document", "id");
  r.post("/betriebe/invoices/{id}/rechnungsart", rechnung, handleRechnungsart);
  r.post("/betriebe/invoices/{id}/zusammenfassen", rechnung, handleBelegZusammenfassen);
  r.post("/betriebe/invoices/{id}/epc-qr", rechnung, handleInvoiceEpcQrToggle);

  // Lookups of the editor: documents to copy lines from, and the hourly
  // rates of the customer.
  const auto ansicht = Zugang::recht("betriebe.view").datensatzVon("document", "id");
  r.get("/betriebe/invoices/{id}/positionsquellen", ansicht, handlePositionsquellen);
  r.get("/betriebe/invoices/{id}/positionsquellen/{src}", ansicht, handlePositionsquelle);
  r.post("/betriebe/invoices/{id}/items/copy", belegart, handlePositionenUebernehmen);
  r.get("/betriebe/invoices/{id}/stundensaetze", ansicht, handleBelegStundensaetze);

  // A customer's contact persons and delivery addresses, kept from the
  // customer's page; customers belong to no business.
  const auto kunden = Zugang::recht("betriebe.customers");
  r.post("/betriebe/customers/{id}/kontakte", kunden, handleKundeKontaktSpeichern);
  r.post("/betriebe/customers/{id}/kontakte/{kid}/delete", kunden, handleKundeKontaktLoeschen);
  r.post("/betriebe/customers/{id}/lieferanschriften", kunden, handleKundeLieferadresseSpeichern);
  r.post("/betriebe/customers/{id}/lieferanschriften/{aid}/delete", kunden, handleKundeLieferadresseLoeschen);
  r.post("/betriebe/customers/{id}/lieferanschriften/{aid}/standard", kunden, handleKundeLieferadresseStandard);
}

}  // namespace kh::web
