/*
 * Binds the addresses of the rental pages to their handlers and gives each one its access rule.
 * Reading needs betriebe.view; every POST, and the two GET forms that create something, need
 * betriebe.rentals. Addresses with an {id} also tie the rule to the article or contract named
 * there, while the fixed addresses ask for the right alone. The same article handlers serve both
 * "neu" and an existing id, so they have to tell the two cases apart themselves.
 */
#include "web/miete/routen.h"

#include "web/miete/seiten.h"

namespace kh::web {

void mieteRouten(Routen& r) {
  const auto ansehen = Zugang::recht("betriebe.view");
  const auto mieten = Zugang::recht("betriebe.rentals");
  // Builds the rule for one article from a right and the path parameter. The name "id" must match
  // the placeholder in the patterns below, or the rule has no record to look at.
  auto artikel = [](const char* recht) { return Zugang::recht(recht).datensatzVon("rental_article", "id"); };
  r.get("/betriebe/vermietung", ansehen, handleMieteUebersicht);
  r.get("/betriebe/vermietung/vorgaenge", ansehen, handleMieteVorgaenge);
  r.get("/betriebe/vermietung/mietpark", ansehen, handleMieteMietpark);
  // Seeing the billing page takes only the view right; starting the collective billing in the next
  // route takes the rentals right.
  r.get("/betriebe/vermietung/abrechnung", ansehen, handleMieteAbrechnungSeite);
  r.post("/betriebe/vermietung/abrechnen", mieten, handleMieteSammelAbrechnen);
  r.get("/betriebe/vermietung/einstellungen", ansehen, handleMieteEinstellungenSeite);
  r.post("/betriebe/vermietung/einstellungen", mieten, handleMieteEinstellungen);

  r.get("/betriebe/vermietung/neu", mieten, handleMieteNeuFormular);
  r.post("/betriebe/vermietung/neu", mieten, handleMieteAnlegen);

  // "neu" would also fit the {id} pattern further down. The fixed addresses are registered ahead
  // of the patterns they overlap with; keep that order when adding one.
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

  // The same rule for contracts, with its own record type. A contract route that used the article
  // rule would check the id against the wrong kind of record.
  auto vertrag = [](const char* recht) { return Zugang::recht(recht).datensatzVon("rental_contract", "id"); };
  r.get("/betriebe/vermietung/{id}", vertrag("betriebe.view"), handleMieteVorgang);
  r.post("/betriebe/vermietung/{id}/kopf", vertrag("betriebe.rentals"), handleMieteKopf);
  r.post("/betriebe/vermietung/{id}/position", vertrag("betriebe.rentals"), handleMietePosition);
  r.post("/betriebe/vermietung/{id}/position/delete", vertrag("betriebe.rentals"), handleMietePositionEntfernen);
  r.post("/betriebe/vermietung/{id}/ausgabe", vertrag("betriebe.rentals"), handleMieteAusgabe);
  r.post("/betriebe/vermietung/{id}/ausgabedatum", vertrag("betriebe.rentals"), handleMieteAusgabedatum);
  r.post("/betriebe/vermietung/{id}/rueckgabe", vertrag("betriebe.rentals"), handleMieteRueckgabe);
  r.post("/betriebe/vermietung/{id}/rueckgabe/zuruecknehmen", vertrag("betriebe.rentals"),
         handleMieteRueckgabeZurueck);
  r.post("/betriebe/vermietung/{id}/abrechnen", vertrag("betriebe.rentals"), handleMieteAbrechnen);
  r.post("/betriebe/vermietung/{id}/storno", vertrag("betriebe.rentals"), handleMieteStorno);
  r.post("/betriebe/vermietung/{id}/delete", vertrag("betriebe.rentals"), handleMieteLoeschen);
  // The protocol changes nothing, so it is a GET that the view right opens, unlike the delivery
  // note, which creates a draft.
  r.get("/betriebe/vermietung/{id}/protokoll", vertrag("betriebe.view"), handleMieteProtokoll);
  r.post("/betriebe/vermietung/{id}/lieferschein", vertrag("betriebe.rentals"), handleMieteLieferschein);
  r.post("/betriebe/vermietung/{id}/kaution", vertrag("betriebe.rentals"), handleMieteKaution);
  r.post("/betriebe/vermietung/{id}/kaution/storno", vertrag("betriebe.rentals"), handleMieteKautionStorno);
}

}  // namespace kh::web
