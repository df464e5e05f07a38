/*
 * Binds each URL of the business area to its handler and to a guard that states who may call it.
 * Small lambdas build the guards from a right and narrow them where needed, either to the record
 * named in the path or to users without business restriction. They are called while the table is
 * being filled, so their captures by reference need to last no longer than this function. A new
 * route has to pick its guard by what its {id} stands for, since the same placeholder names a
 * business, a vehicle, a premise, a contract or a document here.
 */
#include "web/betriebe/routen.h"

#include "schema/datenarten.h"

#include "web/betriebe/betriebe.h"
#include "web/betriebe/einrichtung.h"
#include "web/betriebe/einstellungen.h"
#include "web/betriebe/euer_zuordnung.h"
#include "web/betriebe/fahrzeug_seiten.h"
#include "web/betriebe/fahrzeuge.h"
#include "web/betriebe/katalog.h"
#include "web/betriebe/raum_seiten.h"
#include "web/betriebe/vertraege.h"

namespace kh::web {

void betriebeRouten(Routen& r) {
  const auto ansehen = [] { return Zugang::recht("betriebe.view"); };
  const auto einstellen = [] { return Zugang::recht("betriebe.settings"); };
  // datensatzVon takes a kind of record and the name of a path placeholder, so "id" has to be
  // spelled as in the route's "{id}". A restricted user who asks for a business outside his own
  // gets 403 before anything is changed.
  const auto eigener = [&] { return einstellen().datensatzVon("betrieb", "id"); };

  // The wizard writes the company data of the installation, its chart of
  // accounts and the business it works on (the first one): only for users
  // without business restriction, as the settings page's saving is.
  const auto system = [] { return Zugang::recht("settings").nurUnbeschraenkt(schema::kEinrichtungNurUnbeschraenkt); };
  r.get("/einrichtung", system(), handleEinrichtung);
  r.post("/einrichtung", system(), handleEinrichtungSpeichern);
  r.get("/einrichtung/probeseite.pdf", system(), handleEinrichtungProbeseite);

  r.get("/betriebe", ansehen(), handleBetriebeOverview);
  r.get("/betriebe/list", ansehen(), handleBetriebeList);
  // The settings of every business, and creating or deleting a business,
  // are for users without business restriction.
  const auto alle = [&] { return einstellen().nurUnbeschraenkt(schema::kEinrichtungNurUnbeschraenkt); };
  r.get("/betriebe/global-settings", alle(), handleGlobalSettingsPage);
  r.post("/betriebe/global-settings/save", alle(), handleGlobalSettingsSave);
  // These paths carry no {id}, so there is no record for datensatzVon to look up and the guard is
  // the right alone. A rule about the single row has to sit in the handler.
  r.post("/betriebe/vat-accounts/save", einstellen(), handleVatAccountSave);
  r.post("/betriebe/payment-methods/save", einstellen(), handlePaymentMethodSave);
  // This path also fits "/betriebe/{id}/delete" with "payment-methods" as the id. It reaches its
  // own handler because a literal segment takes precedence over a placeholder.
  r.post("/betriebe/payment-methods/delete", einstellen(), handlePaymentMethodDelete);
  r.get("/betriebe/new", alle(), handleBetriebNewForm);
  r.post("/betriebe/new", alle(), handleBetriebCreate);
  r.get("/betriebe/{id}/edit", eigener(), handleBetriebEditForm);
  r.post("/betriebe/{id}/edit", eigener(), handleBetriebUpdate);
  r.post("/betriebe/{id}/menue", eigener(), handleBetriebMenueSave);
  r.post("/betriebe/{id}/logo/upload", eigener(), handleBetriebLogoUpload);
  r.post("/betriebe/{id}/logo/delete", eigener(), handleBetriebLogoDelete);
  // Showing the logo needs the view right only, while uploading and deleting it need the settings
  // right. The record check is the same for all three.
  r.get("/betriebe/{id}/logo/preview", ansehen().datensatzVon("betrieb", "id"), handleBetriebLogoPreview);
  r.post("/betriebe/{id}/pdf-output", eigener(), handleBetriebPdfOutputSave);
  r.post("/betriebe/{id}/pdf-layout", eigener(), handleBetriebPdfLayoutTextsSave);
  r.post("/betriebe/{id}/letterhead-pdf/upload", eigener(), handleBetriebLetterheadPdfUpload);
  r.post("/betriebe/{id}/letterhead-pdf/delete", eigener(), handleBetriebLetterheadPdfDelete);
  r.post("/betriebe/{id}/datev", eigener(), handleBetriebDatevSave);
  r.post("/betriebe/{id}/deactivate", eigener(), handleBetriebDeactivate);
  // Deleting adds two conditions to the record check. A user restricted to certain businesses is
  // refused even for his own one, and the answer then carries the text passed to nurUnbeschraenkt.
  r.post("/betriebe/{id}/delete", eigener().nurUnbeschraenkt(schema::kEinrichtungNurUnbeschraenkt).mitCSRF(),
         handleBetriebDelete);

  r.post("/betriebe/vehicles/save", einstellen(), handleVehicleSaveUnified);
  r.post("/betriebe/premises/save", einstellen(), handlePremiseSaveUnified);
  // The literal paths below win over "/betriebe/{id}/…" whatever the order.
  const auto fahrzeug = [&] { return einstellen().datensatzVon("vehicle", "id"); };
  r.get("/betriebe/vehicles/new", einstellen(), handleVehicleNewForm);
  r.post("/betriebe/vehicles/new", einstellen(), handleVehicleCreate);
  // The {id} is a vehicle's here, not a business's. The kind given to datensatzVon must match, or
  // the number would be looked up among the wrong records.
  r.get("/betriebe/vehicles/{id}/edit", fahrzeug(), handleVehicleEditForm);
  r.post("/betriebe/vehicles/{id}/edit", fahrzeug(), handleVehicleUpdate);
  r.post("/betriebe/vehicles/{id}/delete", fahrzeug(), handleVehicleDelete);
  r.post("/betriebe/vehicles/book-private-use", einstellen(), handleVehicleBookPrivateUse);
  r.post("/betriebe/vehicles/book-private-use-due", einstellen(), handleVehicleBookPrivateUseDue);
  r.get("/betriebe/vehicles/{id}/jahresabgleich", fahrzeug(), handleVehicleJahresabgleich);
  r.post("/betriebe/vehicles/{id}/jahresabgleich", fahrzeug(), handleVehicleJahresabgleichBuchen);
  const auto raum = [&] { return einstellen().datensatzVon("premise", "id"); };
  r.get("/betriebe/premises/new", einstellen(), handlePremiseNewForm);
  r.post("/betriebe/premises/new", einstellen(), handlePremiseCreate);
  r.get("/betriebe/premises/{id}/edit", raum(), handlePremiseEditForm);
  r.post("/betriebe/premises/{id}/edit", raum(), handlePremiseUpdate);
  r.post("/betriebe/premises/{id}/delete", raum(), handlePremiseDelete);
  r.post("/betriebe/premise-costs/save", einstellen(), handlePremiseCostSave);
  r.post("/betriebe/premise-costs/delete", einstellen(), handlePremiseCostDelete);
  r.post("/betriebe/premise-costs/book", einstellen(), handlePremiseCostBook);
  r.post("/betriebe/premises/book-due", einstellen(), handlePremiseBookDue);
  r.post("/betriebe/premises/book-afa", einstellen(), handlePremiseBookAfa);
  r.post("/betriebe/premises/book-flat-rate", einstellen(), handlePremiseBookFlatRate);
  r.post("/betriebe/premise-documents/upload", einstellen(), handlePremiseDocumentUpload);
  r.post("/betriebe/premise-documents/delete", einstellen(), handlePremiseDocumentDelete);
  // The {id} is that of the document, not of the premise it belongs to, hence a record kind of its
  // own.
  r.get("/betriebe/premise-documents/{id}/download", einstellen().datensatzVon("premise_document", "id"),
        handlePremiseDocumentDownload);
  r.post("/betriebe/contracts/save", einstellen(), handleContractSaveUnified);
  r.get("/betriebe/contracts/new", einstellen(), handleContractNewForm);
  r.post("/betriebe/contracts/new", einstellen(), handleContractCreate);
  r.get("/betriebe/contracts/{id}/edit", einstellen().datensatzVon("contract", "id"), handleContractEditForm);
  r.post("/betriebe/contracts/{id}/edit", einstellen().datensatzVon("contract", "id"), handleContractUpdate);
  r.post("/betriebe/contracts/{id}/delete", einstellen().datensatzVon("contract", "id"), handleContractDelete);
  r.post("/betriebe/contracts/book", einstellen(), handleContractBook);
  r.post("/betriebe/contracts/book-due", einstellen(), handleContractBookDue);

  // The mapping routes hang on a right of their own, written with an underscore and not as a
  // dotted "betriebe." name. The settings right is not what these routes ask for.
  const auto statistik = [] { return Zugang::recht("betriebe_statistics"); };
  r.get("/betriebe/{id}/euer-mapping", statistik().datensatzVon("betrieb", "id"), handleEuerMappingList);
  r.post("/betriebe/{id}/euer-mapping", statistik().datensatzVon("betrieb", "id"), handleEuerMappingSave);
  r.post("/betriebe/{id}/euer-mapping/apply-default", statistik().datensatzVon("betrieb", "id"),
         handleEuerMappingApplyDefault);
  r.post("/betriebe/{id}/euer-mapping/apply-new", statistik().datensatzVon("betrieb", "id"),
         handleEuerMappingApplyNew);
  // Unlike the four routes above, this one names no business in its path, so it is guarded by the
  // right without a record check.
  r.post("/betriebe/euer-mapping/save-all", statistik(), handleEuerMappingSaveAll);

  const auto artikel = [] { return Zugang::recht("betriebe.products"); };
  // Tax rates, units and text blocks share a pattern: the view right is enough to list them, and
  // changing them needs a stronger one.
  r.get("/betriebe/tax-rates", ansehen(), handleTaxRatesList);
  r.post("/betriebe/tax-rates/save", artikel(), handleTaxRateSave);
  r.post("/betriebe/tax-rates/{id}/delete", artikel().datensatzVon("tax_rate", "id"), handleTaxRateDelete);
  r.get("/betriebe/units", ansehen(), handleUnitsList);
  // The unit routes with an {id} have no datensatzVon, because the guard already turns away users
  // with a business restriction.
  const auto einheiten = [&] { return artikel().nurUnbeschraenkt(kEinheitenNurUnbeschraenkt); };
  r.post("/betriebe/units/save", einheiten(), handleUnitSave);
  r.post("/betriebe/units/{id}/delete", einheiten(), handleUnitDelete);
  r.post("/betriebe/units/{id}/active", einheiten(), handleUnitActive);
  r.get("/betriebe/textbausteine", ansehen(), handleTextbausteineListe);
  r.post("/betriebe/textbausteine/save", Zugang::recht("betriebe.invoices"), handleTextbausteinSpeichern);
  r.post("/betriebe/textbausteine/{id}/delete", Zugang::recht("betriebe.invoices").datensatzVon("text_block", "id"),
         handleTextbausteinLoeschen);
  // The {id} is a document's, although the path says invoices. Reading its text blocks needs the
  // view right, not the invoice right that saving a text block asks for.
  r.get("/betriebe/invoices/{id}/textbausteine", ansehen().datensatzVon("document", "id"), handleBelegTextbausteine);
}

}  // namespace kh::web
