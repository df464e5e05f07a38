#include "web/miete/routen.h"

#include "web/miete/seiten.h"

namespace kh::web {

void mieteRouten(Routen& r) {
  const auto ansehen = Zugang::recht("betriebe.view");
  const auto mieten = Zugang::recht("betriebe.rentals");
  auto artikel = [](const char* recht) { return Zugang::recht(recht).datensatzVon("rental_article", "id"); };
  r.get("/betriebe/vermietung", ansehen, handleMieteUebersicht);
  r.get("/betriebe/vermietung/vorgaenge", ansehen, handleMieteVorgaenge);
  r.get("/betriebe/vermietung/mietpark", ansehen, handleMieteMietpark);
  r.get("/betriebe/vermietung/abrechnung", ansehen, handleMieteAbrechnungSeite);
  r.post("/betriebe/vermietung/abrechnen", mieten, handleMieteSammelAbrechnen);

  r.get("/betriebe/vermietung/artikel/neu", mieten, handleMieteArtikelFormular);
  r.post("/betriebe/vermietung/artikel/neu", mieten, handleMieteArtikelSpeichern);
  r.get("/betriebe/vermietung/artikel/{id}", artikel("betriebe.view"), handleMieteArtikelFormular);
  r.post("/betriebe/vermietung/artikel/{id}", artikel("betriebe.rentals"), handleMieteArtikelSpeichern);
  r.post("/betriebe/vermietung/artikel/{id}/delete", artikel("betriebe.rentals"), handleMieteArtikelLoeschen);
  r.post("/betriebe/vermietung/artikel/{id}/exemplar", artikel("betriebe.rentals"), handleMieteExemplarSpeichern);
  r.post("/betriebe/vermietung/artikel/{id}/exemplar/delete", artikel("betriebe.rentals"),
         handleMieteExemplarLoeschen);
  r.post("/betriebe/vermietung/artikel/{id}/tarif", artikel("betriebe.rentals"), handleMieteTarifSpeichern);
  r.post("/betriebe/vermietung/artikel/{id}/tarif/delete", artikel("betriebe.rentals"), handleMieteTarifLoeschen);
}

}  // namespace kh::web
