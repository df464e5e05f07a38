#include "web/belege/routen.h"

#include "web/belege/ausgabe.h"
#include "web/belege/finalisieren.h"
#include "web/belege/beleg_anhaenge.h"
#include "web/belege/belegmail.h"
#include "web/belege/versand_anhaenge.h"
#include "web/belege/listen.h"
#include "web/belege/storno.h"
#include "web/belege/zahlungen.h"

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

  // Check, finalisation and split; payments; cancellation, deletion,
  // write-off and credit notes of a document (the handlers load it in the
  // one order of checks).
  const auto rechnung = Zugang::recht("betriebe.invoices").datensatzVon("document", "id");
  r.get("/betriebe/invoices/{id}/pruefung", beleg, handleBelegLivePruefung);
  r.post("/betriebe/invoices/{id}/finalize", rechnung, handleInvoiceFinalize);
  r.post("/betriebe/invoices/{id}/aufteilen", rechnung, handleRechnungAufteilen);
  r.post("/betriebe/invoices/{id}/payment", rechnung, handleInvoicePayment);
  r.post("/betriebe/payments/{id}/delete",
         Zugang::recht("betriebe.invoices").datensatzVon("payment", "id").mitCSRF(), handlePaymentDelete);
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
  r.get("/betriebe/documents/{id}/attachments/{aid}", anhang, handleBelegAnhangDownload);
  r.post("/betriebe/documents/{id}/attachments/{aid}/delete", anhang, handleBelegAnhangDelete);
  auto projektAnhang = Zugang::recht("projects.view").datensatzVon("project", "id");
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
}

}  // namespace kh::web
