#include "web/vertrieb/routen.h"

#include "web/vertrieb/newsletter.h"

namespace kh::web {

void vertriebRouten(Routen& r) {
  // Newsletter campaigns: the fixed addresses before the ones with an id.
  const std::string recht = "betriebe.customers";
  auto kampagne = [&] { return Zugang::recht(recht).datensatzVon("newsletter", "id"); };
  r.get("/betriebe/newsletter", Zugang::recht(recht), handleNewsletterListe);
  r.post("/betriebe/newsletter/neu", Zugang::recht(recht), handleNewsletterNeu);
  r.get("/betriebe/newsletter/einstellungen", Zugang::recht(recht), handleNewsletterEinstellungen);
  r.post("/betriebe/newsletter/einstellungen", Zugang::recht("settings"), handleNewsletterEinstellungenSpeichern);
  r.get("/betriebe/newsletter/{id}", kampagne(), handleNewsletterSeite);
  r.post("/betriebe/newsletter/{id}", kampagne(), handleNewsletterSpeichern);
  r.post("/betriebe/newsletter/{id}/vorschau", kampagne(), handleNewsletterVorschau);
  r.post("/betriebe/newsletter/{id}/empfaenger", kampagne(), handleNewsletterEmpfaenger);
  r.post("/betriebe/newsletter/{id}/dateien", kampagne(), handleNewsletterDateiHochladen);
  r.get("/betriebe/newsletter/{id}/dateien/{fid}", kampagne(), handleNewsletterDatei);
  r.post("/betriebe/newsletter/{id}/dateien/{fid}/delete", kampagne(), handleNewsletterDateiLoeschen);
  r.post("/betriebe/newsletter/{id}/fortsetzen", kampagne(), handleNewsletterFortsetzen);
  r.post("/betriebe/newsletter/{id}/kopieren", kampagne(), handleNewsletterKopieren);
  r.post("/betriebe/newsletter/{id}/delete", kampagne(), handleNewsletterLoeschen);
}

}  // namespace kh::web
