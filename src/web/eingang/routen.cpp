#include "web/eingang/routen.h"

#include "web/eingang/incoming.h"
#include "web/routen.h"

namespace kh::web {

void eingangRouten(Routen& r) {
  const auto recht = [] { return Zugang::recht("betriebe.incoming"); };
  const auto rechnung = [] { return Zugang::recht("betriebe.incoming").datensatzVon("incoming", "id"); };

  // The list, its batch actions and the upload; the handlers keep to the
  // user's businesses themselves.
  r.get("/betriebe/incoming", recht(), handleIncomingList);
  r.post("/betriebe/incoming/batch-delete", recht(), handleIncomingBatchDelete);
  r.post("/betriebe/incoming/batch-book", recht(), handleIncomingBatchBook);
  r.post("/betriebe/incoming/upload", recht(), handleIncomingUpload);
  r.get("/betriebe/incoming/exchange-rate", recht(), handleIncomingExchangeRateFetch);

  // One invoice.
  r.get("/betriebe/incoming/{id}", rechnung(), handleIncomingView);
  r.post("/betriebe/incoming/{id}/save", rechnung().fehlendMitMeldung(), handleIncomingSave);
  r.post("/betriebe/incoming/{id}/book", rechnung().fehlendMitMeldung(), handleIncomingBook);
  r.post("/betriebe/incoming/{id}/delete", rechnung(), handleIncomingDelete);
  r.post("/betriebe/incoming/{id}/service-dates", rechnung(), handleIncomingUpdateServiceDates);
  r.post("/betriebe/incoming/{id}/cancel-target", rechnung(), handleIncomingSetCancelTarget);
  r.post("/betriebe/incoming/{id}/reverse-charge", rechnung(), handleIncomingUpdateReverseCharge);
  r.post("/betriebe/incoming/{id}/split", rechnung(), handleIncomingSplitSave);
  r.post("/betriebe/incoming/{id}/bankabgleich", rechnung(), handleIncomingBankabgleich);
  r.post("/betriebe/incoming/{id}/payment", rechnung().fehlendMitMeldung(), handleIncomingPayment);
  r.post("/betriebe/incoming/{id}/cancel", rechnung().fehlendMitMeldung(), handleIncomingCancel);
  r.post("/betriebe/incoming/{id}/sepa-transfer", rechnung().fehlendMitMeldung(), handleIncomingSepaTransfer);
  r.post("/betriebe/incoming/{id}/freigabe", rechnung(), handleIncomingFreigabe);
  r.get("/betriebe/incoming/{id}/file", rechnung(), handleIncomingFileDownload);
  r.get("/betriebe/incoming/{id}/xml", rechnung(), handleIncomingXMLDownload);
  r.post("/betriebe/incoming/{id}/text", rechnung(), handleIncomingPDFText);

  // The e-mail tab: fetching the mailboxes, a mailbox, creating from an
  // attachment and the downloads; the handlers check the business of the
  // record they read.
  r.post("/betriebe/incoming/fetch-emails", recht(), handleIncomingFetchEmails);
  r.post("/betriebe/incoming/pop3-accounts/save", recht(), handleIncomingPop3Save);
  r.post("/betriebe/incoming/create-from-attachment", recht(), handleIncomingCreateFromAttachment);
  r.get("/betriebe/incoming/emails/{id}/eml", recht(), handleIncomingEmailArchiveDownload);
  r.get("/betriebe/incoming/email-attachments/{id}/file", recht(), handleIncomingEmailAttachmentDownload);

  // The e-invoice viewer: the page, its modal fragment, the rendered
  // document for its frame, the attachments of the e-invoice, the PDF and
  // forwarding by mail.
  r.get("/betriebe/incoming/{id}/ansicht", rechnung(), handleEAnsicht);
  r.get("/betriebe/incoming/{id}/ansicht/kopf", rechnung(), handleEAnsichtKopf);
  r.get("/betriebe/incoming/{id}/ansicht/beleg", rechnung(), handleEAnsichtBeleg);
  r.get("/betriebe/incoming/{id}/ansicht/pdf", rechnung(), handleEAnsichtPDF);
  r.get("/betriebe/incoming/{id}/senden", rechnung(), handleEAnsichtSendenForm);
  r.post("/betriebe/incoming/{id}/senden", rechnung(), handleEAnsichtSenden);
  r.get("/betriebe/incoming/{id}/anhaenge/{nr}/anzeigen", rechnung(), handleEAnhangAnzeigen);
  r.get("/betriebe/incoming/{id}/anhaenge/{nr}/download", rechnung(), handleEAnhangDownload);

  // Receipts: the list, the upload of photos and PDF files, and a share
  // that reached the server without the app's service worker.
  r.get("/betriebe/quittungen", recht(), handleQuittungen);
  r.post("/betriebe/quittungen/upload", recht(), handleQuittungenUpload);
  r.post("/betriebe/quittungen/geteilt", recht(), handleQuittungGeteiltOhneSW);
  r.post("/betriebe/quittungen/{id}/delete", rechnung(), handleQuittungLoeschen);
  r.post("/betriebe/quittungen/{id}/erkennen", rechnung(), handleQuittungErkennen);
  r.post("/betriebe/quittungen/{id}", rechnung(), handleQuittungSpeichern);
  r.get("/betriebe/quittungen/{id}", rechnung(), handleQuittung);

  // Booking suggestions per supplier of the current business.
  r.get("/betriebe/incoming/buchungsvorschlaege", recht(), handleBuchungsVorschlaege);
  r.post("/betriebe/incoming/buchungsvorschlaege", recht(), handleBuchungsVorschlagSave);
  r.post("/betriebe/incoming/buchungsvorschlaege/{vid}/delete",
         Zugang::recht("betriebe.incoming").datensatzVon("vendor_mapping", "vid").fehlendMitMeldung(),
         handleBuchungsVorschlagDelete);
  r.post("/betriebe/incoming/{id}/kontierung-korrigieren", rechnung(), handleIncomingKontierungKorrigieren);
}

}  // namespace kh::web
