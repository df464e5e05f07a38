/*
 * Enters the GAEB pages into the route table, each with the right it requires. Routes that work on
 * one record also name the kind of record their id stands for, so that access can depend on it;
 * the list and the import address no single bill and ask for the right alone.
 */
#include "web/gaeb/routen.h"

#include "web/gaeb/gaeb_seiten.h"

namespace kh::web {

void gaebRouten(Routen& r) {
  const auto gaeb = Zugang::recht("betriebe.gaeb");
  auto lv = [] { return Zugang::recht("betriebe.gaeb").datensatzVon("gaeb_lv", "id"); };

  r.get("/betriebe/gaeb", gaeb, handleGaebListe);
  r.post("/betriebe/gaeb/import", gaeb, handleGaebImport);
  r.get("/betriebe/gaeb/{id}", lv(), handleGaebAnsicht);
  r.post("/betriebe/gaeb/{id}/preise", lv(), handleGaebPreise);
  r.post("/betriebe/gaeb/{id}/vorschlagen", lv(), handleGaebVorschlagen);
  r.post("/betriebe/gaeb/{id}/zuordnen", lv(), handleGaebZuordnen);
  r.post("/betriebe/gaeb/{id}/positionen", lv(), handleGaebPositionen);
  r.post("/betriebe/gaeb/{id}/angebot", lv(), handleGaebAngebot);
  r.get("/betriebe/gaeb/{id}/export", lv(), handleGaebExport);
  r.get("/betriebe/gaeb/{id}/original", lv(), handleGaebOriginal);
  r.post("/betriebe/gaeb/{id}/delete", lv(), handleGaebLoeschen);
  // The id is that of a document here, not of a bill, so lv() does not fit.
  r.get("/betriebe/documents/{id}/gaeb", Zugang::recht("betriebe.gaeb").datensatzVon("document", "id"),
        handleBelegGaeb);
  r.post("/betriebe/{id}/gaeb-einstellungen", Zugang::recht("betriebe.settings").datensatzVon("betrieb", "id"),
         handleBetriebGaebEinstellungen);
}

}  // namespace kh::web
