/*
 * Ties the addresses of the dunning and newsletter pages to an access rule and a handler each.
 * vertriebRouten is the entry point: it has mahnungRouten add the dunning routes, then adds the
 * newsletter routes itself. In both functions a small lambda builds the rule for addresses with an
 * id, so the permission and the record check stay the same across them. Order matters in both
 * lists, since a fixed address can also fit a pattern with an id.
 */
#include "web/vertrieb/routen.h"

#include "web/vertrieb/mahnung.h"
#include "web/vertrieb/mahnung_panel.h"
#include "web/vertrieb/newsletter.h"

namespace kh::web {

namespace {

// The dunning pages: the fixed addresses before the ones with an id.
void mahnungRouten(Routen& r) {
  const std::string recht = "betriebe.dunning";
  // Adds to the permission a check on the dunning that the path names; "id" has to match the
  // placeholder {id} in the address.
  auto mahnung = [&] { return Zugang::recht(recht).datensatzVon("dunning", "id"); };
  r.get("/betriebe/dunnings", Zugang::recht(recht), handleDunningsList);
  // "new" would also fit {id} in the GET route further down, which would then look for a dunning
  // with the id "new".
  r.get("/betriebe/dunnings/new", Zugang::recht(recht), handleDunningPreview);
  r.post("/betriebe/dunnings/new", Zugang::recht(recht), handleDunningCreate);
  r.post("/betriebe/dunnings/email-send", Zugang::recht(recht), handleDunningEmailSend);
  r.post("/betriebe/dunnings/batch", Zugang::recht(recht), handleDunningBatchCreate);
  r.post("/betriebe/dunnings/batch-print", Zugang::recht(recht), handleDunningBatchPrint);
  r.post("/betriebe/dunnings/batch-email", Zugang::recht(recht), handleDunningBatchEmail);
  r.post("/betriebe/dunnings/batch-sent", Zugang::recht(recht), handleDunningBatchSent);
  r.get("/betriebe/dunnings/{id}", mahnung(), handleDunningView);
  r.get("/betriebe/dunnings/{id}/pdf", mahnung(), handleDunningPdf);
  r.post("/betriebe/dunnings/{id}/delete", mahnung(), handleDunningDelete);
  r.get("/betriebe/dunnings/{id}/email", mahnung(), handleDunningEmailForm);
  r.post("/betriebe/dunnings/{id}/versendet", mahnung(), handleDunningMarkSent);
  // The id in this address is an invoice's, so the record kind is "document"; mahnung() would look
  // the number up among the dunnings.
  r.post("/betriebe/invoices/{id}/mahnsperre", Zugang::recht(recht).datensatzVon("document", "id"), handleMahnsperre);
}

}  // namespace

void vertriebRouten(Routen& r) {
  mahnungRouten(r);
  // Newsletter campaigns: the fixed addresses before the ones with an id.
  const std::string recht = "betriebe.customers";
  // The lambda holds recht by reference, so it may be called only while this function runs.
  auto kampagne = [&] { return Zugang::recht(recht).datensatzVon("newsletter", "id"); };
  r.get("/betriebe/newsletter", Zugang::recht(recht), handleNewsletterListe);
  r.post("/betriebe/newsletter/neu", Zugang::recht(recht), handleNewsletterNeu);
  // Reading the settings takes the customer permission, saving them below takes "settings".
  r.get("/betriebe/newsletter/einstellungen", Zugang::recht(recht), handleNewsletterEinstellungen);
  // the sending account serves every business
  r.post("/betriebe/newsletter/einstellungen", Zugang::recht("settings").einrichtung("settings"),
         handleNewsletterEinstellungenSpeichern);
  r.get("/betriebe/newsletter/{id}", kampagne(), handleNewsletterSeite);
  r.post("/betriebe/newsletter/{id}", kampagne(), handleNewsletterSpeichern);
  r.post("/betriebe/newsletter/{id}/vorschau", kampagne(), handleNewsletterVorschau);
  r.post("/betriebe/newsletter/{id}/empfaenger", kampagne(), handleNewsletterEmpfaenger);
  r.post("/betriebe/newsletter/{id}/dateien", kampagne(), handleNewsletterDateiHochladen);
  // The access rule is bound to the campaign's {id}; {fid} plays no part in it.
  r.get("/betriebe/newsletter/{id}/dateien/{fid}", kampagne(), handleNewsletterDatei);
  r.post("/betriebe/newsletter/{id}/dateien/{fid}/delete", kampagne(), handleNewsletterDateiLoeschen);
  r.post("/betriebe/newsletter/{id}/fortsetzen", kampagne(), handleNewsletterFortsetzen);
  r.post("/betriebe/newsletter/{id}/kopieren", kampagne(), handleNewsletterKopieren);
  r.post("/betriebe/newsletter/{id}/delete", kampagne(), handleNewsletterLoeschen);
}

}  // namespace kh::web
