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
  r.post("/betriebe/incoming/{id}/save", rechnung(), handleIncomingSave);
  r.post("/betriebe/incoming/{id}/book", rechnung(), handleIncomingBook);
  r.post("/betriebe/incoming/{id}/delete", rechnung(), handleIncomingDelete);
  r.post("/betriebe/incoming/{id}/service-dates", rechnung(), handleIncomingUpdateServiceDates);
  r.post("/betriebe/incoming/{id}/payment", rechnung(), handleIncomingPayment);
  r.post("/betriebe/incoming/{id}/cancel", rechnung(), handleIncomingCancel);
  r.post("/betriebe/incoming/{id}/sepa-transfer", rechnung(), handleIncomingSepaTransfer);
  r.post("/betriebe/incoming/{id}/freigabe", rechnung(), handleIncomingFreigabe);
  r.get("/betriebe/incoming/{id}/file", rechnung(), handleIncomingFileDownload);
  r.get("/betriebe/incoming/{id}/xml", rechnung(), handleIncomingXMLDownload);
  r.post("/betriebe/incoming/{id}/text", rechnung(), handleIncomingPDFText);

  // Receipts: the list, the upload of photos and PDF files, and a share
  // that reached the server without the app's service worker.
  r.get("/betriebe/quittungen", recht(), handleQuittungen);
  r.post("/betriebe/quittungen/upload", recht(), handleQuittungenUpload);
  r.post("/betriebe/quittungen/geteilt", recht(), handleQuittungGeteiltOhneSW);

  // Booking suggestions per supplier of the current business.
  r.get("/betriebe/incoming/buchungsvorschlaege", recht(), handleBuchungsVorschlaege);
  r.post("/betriebe/incoming/buchungsvorschlaege", recht(), handleBuchungsVorschlagSave);
  r.post("/betriebe/incoming/buchungsvorschlaege/{vid}/delete",
         Zugang::recht("betriebe.incoming").datensatzVon("vendor_mapping", "vid"), handleBuchungsVorschlagDelete);
  r.post("/betriebe/incoming/{id}/kontierung-korrigieren", rechnung(), handleIncomingKontierungKorrigieren);

  // Not yet available in this build: mail intake (no mailbox client), the
  // e-invoice viewer pages and forwarding, the receipt pages and the
  // remaining single actions.
  for (const char* p : {"/betriebe/quittungen/{id}", "/betriebe/incoming/emails/{id}/eml",
                        "/betriebe/incoming/email-attachments/{id}/file"})
    r.get(p, recht(), handleEingangNichtVerfuegbar);
  for (const char* p : {"/betriebe/incoming/create-from-attachment", "/betriebe/incoming/fetch-emails",
                        "/betriebe/incoming/pop3-accounts/save"})
    r.post(p, recht(), handleEingangNichtVerfuegbar);
  for (const char* p : {"/betriebe/quittungen/{id}", "/betriebe/quittungen/{id}/erkennen",
                        "/betriebe/quittungen/{id}/delete"})
    r.post(p, rechnung(), handleEingangNichtVerfuegbar);
  for (const char* p : {"/betriebe/incoming/{id}/reverse-charge", "/betriebe/incoming/{id}/split",
                        "/betriebe/incoming/{id}/cancel-target", "/betriebe/incoming/{id}/bankabgleich",
                        "/betriebe/incoming/{id}/senden"})
    r.post(p, rechnung(), handleEingangNichtVerfuegbar);
  for (const char* p : {"/betriebe/incoming/{id}/ansicht", "/betriebe/incoming/{id}/anhaenge/{nr}/anzeigen",
                        "/betriebe/incoming/{id}/anhaenge/{nr}/download", "/betriebe/incoming/{id}/ansicht/kopf",
                        "/betriebe/incoming/{id}/ansicht/beleg", "/betriebe/incoming/{id}/ansicht/pdf",
                        "/betriebe/incoming/{id}/senden"})
    r.get(p, rechnung(), handleEingangNichtVerfuegbar);
}

}  // namespace kh::web
