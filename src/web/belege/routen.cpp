#include "web/belege/routen.h"

#include "web/belege/abrechnen.h"
#include "web/belege/amazon_upload.h"
#include "web/belege/angebot_nachverfolgung_seiten.h"
#include "web/belege/angebote.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_anhaenge.h"
#include "web/belege/beleg_kunde.h"
#include "web/belege/beleg_verlauf.h"
#include "web/belege/belegkopf.h"
#include "web/belege/belegmail.h"
#include "web/belege/belegpositionen.h"
#include "web/belege/belegseite.h"
#include "web/belege/belegvorschau.h"
#include "web/belege/finalisieren.h"
#include "web/belege/geschaeftsdokumente_xml.h"
#include "web/belege/kunde_kontakte.h"
#include "web/belege/lieferscheine.h"
#include "web/belege/liquiditaet.h"
#include "web/belege/listen.h"
#include "web/belege/pdf_vorschau.h"
#include "web/belege/positionen_kopieren.h"
#include "web/belege/self_billing.h"
#include "web/belege/stapel.h"
#include "web/belege/storno.h"
#include "web/belege/stundensaetze.h"
#include "web/belege/versand_anhaenge.h"
#include "web/belege/zahlungen.h"
#include "web/projekte/projekte.h"

namespace kh::web {

namespace {

// The kinds served under the invoice addresses: invoices, credit notes,
// self-billing credit notes and order confirmations.
const std::vector<std::string> kRechnungsarten = {"invoice", "credit_note", "self_billing", "order_confirmation"};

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
  // An address of one kind serves that kind alone: an offer's PDF is not
  // had, nor an invoice marked downloaded, under another kind's address.
  const auto beleg = Zugang::recht("betriebe.view").datensatzVon("document", "id");
  const auto rechnungsart = Zugang(beleg).nurBelegarten(kRechnungsarten);
  const auto angebotsart = Zugang(beleg).nurBelegarten({"offer"});
  const auto lieferscheinart = Zugang(beleg).nurBelegarten({"delivery_note"});
  r.get("/betriebe/invoices/{id}/pdf", rechnungsart, handleDocumentPdf);
  r.get("/betriebe/offers/{id}/pdf", angebotsart, handleDocumentPdf);
  r.get("/betriebe/delivery-notes/{id}/pdf", lieferscheinart, handleDocumentPdf);
  r.get("/betriebe/invoices/{id}/pdf-preview", rechnungsart, handleDocumentPdfPreview);
  r.get("/betriebe/offers/{id}/pdf-preview", angebotsart, handleDocumentPdfPreview);
  r.get("/betriebe/delivery-notes/{id}/pdf-preview", lieferscheinart, handleDocumentPdfPreview);
  r.get("/betriebe/invoices/{id}/xrechnung", rechnungsart, handleXRechnungDownload);

  // Check, finalisation and split; payments; cancellation, deletion,
  // write-off and credit notes of a document (the handlers load it in the
  // one order of checks). The finalisation's and the payment's handlers
  // read the document first (after the form's token) and answer 404 for
  // one that is not there themselves.
  const auto rechnung = Zugang::recht("betriebe.invoices").datensatzVon("document", "id");
  r.get("/betriebe/invoices/{id}/pruefung", beleg, handleBelegLivePruefung);
  // The open entries of the invoice's project go behind its lines and are
  // reserved for it until it is finalised.
  r.post("/betriebe/invoices/{id}/bill-project-entries", rechnung, handleInvoiceBillProjectEntries);
  r.post("/betriebe/invoices/{id}/finalize", Zugang(rechnung).datensatzImHandler(), handleInvoiceFinalize);
  r.post("/betriebe/invoices/{id}/amazon-upload", rechnung, handleAmazonRechnungUpload);
  r.post("/betriebe/invoices/{id}/aufteilen", rechnung, handleRechnungAufteilen);
  r.post("/betriebe/invoices/{id}/payment", Zugang(rechnung).datensatzImHandler(), handleInvoicePayment);
  r.post("/betriebe/payments/{id}/delete",
         Zugang::recht("betriebe.invoices").datensatzVon("payment", "id").mitCSRF().fehlendMitMeldung(),
         handlePaymentDelete);
  r.post("/betriebe/invoices/{id}/cancel", rechnung, handleInvoiceCancel);
  r.post("/betriebe/invoices/{id}/delete", rechnung, handleDocumentDeleteBeleg);
  r.post("/betriebe/invoices/{id}/write-off", rechnung, handleInvoiceWriteOff);
  r.get("/betriebe/invoices/{id}/credit", rechnung, handleCreditNoteNewForm);
  r.post("/betriebe/invoices/{id}/credit", rechnung, handleCreditNoteCreate);
  // Attachments of a document; the changing routes check the permission of
  // the document's kind themselves, the form posts their CSRF token.
  auto anhang = Zugang::recht("betriebe.view").datensatzVon("document", "id");
  anhang.kindVon("document_attachment", "aid", "id");
  r.post("/betriebe/documents/{id}/attachments", beleg, handleBelegAnhangUpload);
  r.post("/betriebe/documents/{id}/attachments/projekt", beleg, handleBelegAnhangAusProjekt);
  r.get("/betriebe/documents/{id}/attachments/{aid}", anhang, handleBelegAnhangDownload);
  r.post("/betriebe/documents/{id}/attachments/{aid}/delete", anhang, handleBelegAnhangDelete);
  auto projektAnhang = Zugang::recht("projects.view").datensatzVon("project", "id").kindVon("project_beleg_anhang", "aid", "id");
  projektAnhang.kindVon("project_beleg_anhang", "aid", "id");
  r.get("/projects/{id}/beleg-anhaenge/{aid}", projektAnhang, handleProjektBelegAnhangDownload);

  // Documents by e-mail: the form, its sending (the handler checks the
  // business of the posted document) and the one-click mail.
  const auto rechnungen = Zugang::recht("betriebe.invoices");
  r.get("/betriebe/documents/{id}/email", Zugang::recht("betriebe.invoices").datensatzVon("document", "id"),
        handleDocumentEmailForm);
  r.post("/betriebe/documents/email/send", rechnungen, handleDocumentEmailSend);
  r.post("/betriebe/invoices/{id}/send-email", Zugang::recht("betriebe.invoices").datensatzVon("document", "id"),
         handleInvoiceSendEmail);

  // Automatic mail attachments: rules of a business or of all businesses.
  r.get("/betriebe/versand-anhaenge", Zugang::recht("betriebe.view"), handleVersandAnhaenge);
  r.post("/betriebe/versand-anhaenge/save", rechnungen, handleVersandAnhangSpeichern);
  r.post("/betriebe/versand-anhaenge/{id}/toggle",
         Zugang::recht("betriebe.invoices").datensatzVon("versand_anhang", "id"), handleVersandAnhangUmschalten);
  r.post("/betriebe/versand-anhaenge/{id}/delete",
         Zugang::recht("betriebe.invoices").datensatzVon("versand_anhang", "id"), handleVersandAnhangLoeschen);
  r.get("/betriebe/versand-anhaenge/{id}/datei", Zugang::recht("betriebe.view").datensatzVon("versand_anhang", "id"),
        handleVersandAnhangDatei);
  // The editor of a draft: its lines and its customer. The handlers check
  // the token themselves, as the page script and the plain forms expect
  // different answers.
  const auto belegart = Zugang::belegart().datensatzVon("document", "id");
  // a line of the draft: one that is not there, or of another document, is
  // 404 (changing and deleting check it themselves: they answer the
  // editor's script in JSON)
  const auto zeile = Zugang(belegart).kindVon("document_item", "itemId", "id");
  r.post("/betriebe/invoices/{id}/items/new", belegart, handleInvoiceItemAdd);
  r.post("/betriebe/invoices/{id}/items/{itemId}/edit", belegart, handleInvoiceItemUpdate);
  r.post("/betriebe/invoices/{id}/items/{itemId}/delete", belegart, handleInvoiceItemDelete);
  r.post("/betriebe/invoices/{id}/items/reorder", belegart, handleInvoiceItemReorder);
  r.post("/betriebe/invoices/{id}/kunde", belegart, handleBelegKundeWaehlen);
  r.post("/betriebe/invoices/{id}/quick-customer", belegart, handleInvoiceQuickCreateCustomer);
  r.post("/betriebe/invoices/{id}/quick-product", belegart, handleInvoiceQuickCreateProduct);
  r.post("/betriebe/invoices/{id}/lieferanschrift", belegart, handleBelegLieferadresse);
  r.post("/betriebe/invoices/{id}/items/{itemId}/duplicate", zeile, handlePositionVerdoppeln);
  r.post("/betriebe/invoices/{id}/edit", belegart, handleInvoiceHeaderUpdate);
  r.post("/betriebe/invoices/{id}/global-discount", belegart, handleInvoiceUpdateGlobalDiscount);
  r.post("/betriebe/invoices/{id}/rechnungsart", Zugang(rechnung).fehlendMitMeldung(), handleRechnungsart);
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
  r.post("/betriebe/customers/{id}/kontakte", Zugang(kunden).datensatzVon("customer", "id"), handleKundeKontaktSpeichern);
  r.post("/betriebe/customers/{id}/kontakte/{kid}/delete", Zugang(kunden).datensatzVon("customer", "id"),
         handleKundeKontaktLoeschen);
  r.post("/betriebe/customers/{id}/lieferanschriften", Zugang(kunden).datensatzVon("customer", "id"),
         handleKundeLieferadresseSpeichern);
  r.post("/betriebe/customers/{id}/lieferanschriften/{aid}/delete", Zugang(kunden).datensatzVon("customer", "id"),
         handleKundeLieferadresseLoeschen);
  r.post("/betriebe/customers/{id}/lieferanschriften/{aid}/standard", Zugang(kunden).datensatzVon("customer", "id"),
         handleKundeLieferadresseStandard);
  belegAngeboteRouten(r);
  // Offers and delivery notes as business-document XML.
  r.get("/betriebe/offers/{id}/xml", angebotsart, handleOfferXML);
  r.get("/betriebe/delivery-notes/{id}/xml", lieferscheinart, handleDeliveryNoteXML);
  // The preview page and the head fragment of the preview modal.
  r.get("/betriebe/documents/{id}/vorschau", beleg, handleBelegVorschau);
  r.get("/betriebe/documents/{id}/vorschau/kopf", beleg, handleBelegVorschauKopf);
  // The history of a document, for every kind.
  r.get("/betriebe/invoices/{id}/audit", beleg, handleBelegAudit);

  // Filling an invoice draft from other records, and copies as new drafts.
  r.post("/betriebe/invoices/{id}/deduct-down-payments", rechnung, handleInvoiceDeductDownPayments);
  r.post("/betriebe/invoices/{id}/bill-subscriptions", rechnung, handleInvoiceBillSubscriptions);
  r.post("/betriebe/invoices/{id}/bill-rentals", Zugang::recht("betriebe.rentals").datensatzVon("document", "id"),
         handleInvoiceBillRentals);
  r.post("/betriebe/documents/{id}/copy", Zugang(rechnung), handleDocumentCopyToInvoice);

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
  // New drafts and the plain entry forms: the business is checked in the
  // handlers (it comes from the query or form, or the current business). A
  // draft is made by its post; its address shows the button.
  r.get("/betriebe/invoices/new", Zugang::recht("betriebe.invoices"), handleInvoiceNewForm);
  r.get("/betriebe/offers/new", Zugang::recht("betriebe.offers"), handleOfferNewForm);
  r.get("/betriebe/self-billing/new", Zugang::recht("betriebe.self_billing"), handleSelfBillingNewForm);
  r.get("/betriebe/delivery-notes/new", Zugang::recht("betriebe.delivery_notes"), handleDeliveryNoteNewForm);
  r.post("/betriebe/invoices/draft", Zugang::recht("betriebe.invoices"), handleInvoiceDraftCreate);
  r.post("/betriebe/offers/draft", Zugang::recht("betriebe.offers"), handleOfferDraftCreate);
  r.post("/betriebe/self-billing/draft", Zugang::recht("betriebe.self_billing"), handleSelfBillingDraftCreate);
  r.post("/betriebe/delivery-notes/draft", Zugang::recht("betriebe.delivery_notes"), handleDeliveryNoteDraftCreate);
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
