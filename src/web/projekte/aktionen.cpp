// The small actions of the project page: hourly rates, notes, documents,
// the travel cost, project prices and loading offers and delivery notes.
// A failure of the repository comes back to the user as an error flash.
#include <filesystem>

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "projects/projekt_abfragen.h"
#include "uploadpath/uploadpath.h"
#include "web/render.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Handles the forms of the project page on one common path: take the ids from the route, let
// formularPruefen check the form, validate the fields, call a repository on the server's database,
// then set a flash and redirect to the tab the form came from. The checks that answer the request
// themselves return false, and the handler then just leaves. Saving a price takes its project from
// the form instead of the route, and the document download sends a file instead of redirecting.
// The handlers share no state beyond the server, so each one can be read by itself.
constexpr int64_t kUploadGrenze = 20971520;

// Status 303 makes the browser fetch the page with GET, so a reload doesn't send the form again.
void zumTab(httpd::Response& w, httpd::Request& r, int64_t projekt, const char* tab) {
  httpd::redirect(w, r, projektZiel(projekt, std::string("tab=") + tab), 303);
}

// The right "*" is tested first and needs no query. For other users a note without a known author
// counts as not theirs, so the answer is false.
bool notizLoeschbar(Server& s, const httpd::Request& r, int64_t notiz) {
  const auth::User* u = userFromContext(r);
  if (!u) return false;
  if (auth::Can(u, "*")) return true;
  const auto verfasser = projects::NotizVerfasser(s.DB, notiz);
  return verfasser && *verfasser == u->ID;
}

// Answers with a stored file under its display name. The two names are separate: gespeichert only
// finds the file, name is passed on for the delivery.
void dateiAnbieten(Server& s, httpd::Request& r, httpd::Response& w, const std::string& gespeichert,
                   const std::string& name) {
  std::filesystem::path pfad;
  try {
    // Resolve throws for a path it doesn't accept; that ends in a 400 before the disk is looked
    // at.
    pfad = uploadpath::Resolve(s.UploadsDir, gespeichert);
  } catch (const std::exception&) {
    return httpd::httpError(w, "ungültiger Pfad", 400);
  }
  // The record can outlive its file, so a missing file gets its own 404.
  if (!std::filesystem::exists(pfad)) return httpd::httpError(w, "Datei nicht gefunden.", 404);
  httpd::gespeicherteDateiAusliefern(w, r, pfad, name, false);
}

}  // namespace

// --- rates ------------------------------------------------------------------

void handleProjectRateSave(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // On false the response is already written; writing another one here would spoil it.
  if (!formularPruefen(s, w, r)) return;
  projects::Repository repo(s.DB);
  // the rate changed is one of the project's; an id that is none makes no new one
  const std::string satzText = trim(ersterWert(r.form, "rate_id"));
  const int64_t satz = std::max<int64_t>(0, formGanzzahl(satzText));
  // Empty text and "0" both mean a new rate. Anything else has to survive the way to a number and
  // back: "7" does, "07" becomes "7" and is refused, and "-5" is raised to 0 and refused. Without
  // this, a garbled id would end as 0 and create a rate.
  if (!satzText.empty() && satzText != "0" && std::to_string(satz) != satzText) {
    flash::Set(w, r, "error", "Den Stundensatz «" + satzText + "» gibt es nicht.");
    return zumTab(w, r, *id, "rates");
  }
  // Only chooses the wording of the success message. It is asked before saving, so it describes
  // the rate as the user found it, and a failure is logged and leaves the general wording.
  bool vomKunden = false;
  if (satz > 0) {
    try {
      vomKunden = repo.RateIsFromCustomer(*id, satz);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Herkunft des Stundensatzes: ") + e.what());
    }
  }
  if (auto m = laengenFehler(r.form, "project_view"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return zumTab(w, r, *id, "rates");
  }
  double stundensatz = 0;
  try {
    // Throws Invalid with a text meant for the user, which is why it is shown as it is; other
    // exceptions are not caught here.
    stundensatz = feldZahl(r, "hourly_rate", "erp_project_rates", "hourly_rate", "project_view");
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    return zumTab(w, r, *id, "rates");
  }
  try {
    // satz 0 adds a rate, any other value changes that one. A browser leaves out an unticked box,
    // so an empty is_default means no.
    repo.SaveRate(*id, satz, ersterWert(r.form, "name"), !ersterWert(r.form, "is_default").empty(), stundensatz);
  } catch (const std::exception& e) {
    // The cause goes only to the log; the user gets a fixed request to fill in both fields.
    log::line(log::kHinweis, "Stundensatz für Projekt " + std::to_string(*id) + ": " + e.what());
    flash::Set(w, r, "error", "Bitte Bezeichnung und Stundensatz angeben.");
    return zumTab(w, r, *id, "rates");
  }
  flash::Set(w, r, "success",
             vomKunden ? "Stundensatz für dieses Projekt angepasst (Kundendatensatz bleibt unverändert)."
                       : "Stundensatz gespeichert.");
  zumTab(w, r, *id, "rates");
}

void handleProjectRateToggle(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto satz = r.pathInt("rateId");
  if (!id || !satz) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // The repository returns the rate's project and its new state, with aus true when the rate is
    // now off. The redirect follows that project; the id of the route serves only after a failure,
    // when nothing was returned.
    const auto [projekt, aus] = projects::Repository(s.DB).ToggleRate(*satz);
    flash::Set(w, r, "success",
               aus ? "Stundensatz für dieses Projekt deaktiviert." : "Stundensatz für dieses Projekt wieder aktiviert.");
    return zumTab(w, r, projekt, "rates");
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Stundensatz " + std::to_string(*satz) + " umschalten: " + e.what());
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  zumTab(w, r, *id, "rates");
}

void handleProjectRateDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto satz = r.pathInt("rateId");
  if (!id || !satz) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // The project comes back from the deletion itself, because the rate can't be asked for it
    // afterwards.
    const int64_t projekt = projects::Repository(s.DB).DeleteRate(*satz);
    flash::Set(w, r, "success", "Stundensatz gelöscht.");
    return zumTab(w, r, projekt, "rates");
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Stundensatz " + std::to_string(*satz) + " löschen: " + e.what());
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  zumTab(w, r, *id, "rates");
}

// --- notes ------------------------------------------------------------------

void handleProjectNoteAdd(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // This form can carry files, so it is checked with the upload limit of 20971520 bytes (20 × 1024
  // × 1024).
  if (!formularPruefen(s, w, r, kUploadGrenze)) return;
  const std::string text = trim(ersterWert(r.form, "note"));
  // A blank note stores nothing, not even attached files, and leads back to the tab without a
  // message.
  if (*id > 0 && !text.empty()) {
    projects::Repository repo(s.DB);
    try {
      // The note has to be stored first, as the files are saved under its id.
      const int64_t notiz = repo.AddNoteID(*id, nutzerID(r), text);
      dateienMelden(w, r, projektDateienSpeichern(s, r, *id, "note", notiz, ""), "Notiz gespeichert.");
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Notiz für Projekt " + std::to_string(*id) + " speichern: " + e.what());
      flash::Set(w, r, "error", projektLadeFehler(e));
    }
  }
  zumTab(w, r, *id, "notes");
}

void handleProjectNoteDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto notiz = r.pathInt("noteId");
  if (!id || !notiz) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // Decided before the repository is called, since the deletion itself is not told who asks.
  if (!notizLoeschbar(s, r, *notiz)) {
    flash::Set(w, r, "warning", "Notizen kann nur der Verfasser oder ein Administrator löschen.");
    return zumTab(w, r, *id, "notes");
  }
  try {
    projects::Repository(s.DB).DeleteNote(*notiz, s.UploadsDir);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Notiz " + std::to_string(*notiz) + " löschen: " + e.what());
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  zumTab(w, r, *id, "notes");
}

// --- documents --------------------------------------------------------------

void handleProjectDocUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r, kUploadGrenze)) return;
  const httpd::FileHeader* f = r.formFile("document");
  // A browser sends the file field with an empty name when nothing was chosen, so the field being
  // there is not enough.
  if (!f || f->filename.empty()) {
    flash::Set(w, r, "error", "Bitte eine Datei auswählen.");
    return zumTab(w, r, *id, "docs");
  }
  if (auto m = laengenFehler(r.form, "project_view"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return zumTab(w, r, *id, "docs");
  }
  try {
    // The file is read inside the try block, so a failure to read it is reported like a failure to
    // store it.
    projects::Repository(s.DB).UploadDocument(s.UploadsDir, *id, ersterWert(r.form, "title"), f->filename,
                                              nutzerID(r), f->read());
    flash::Set(w, r, "success", "Dokument hochgeladen.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Upload fehlgeschlagen: ") + e.what());
  }
  zumTab(w, r, *id, "docs");
}

void handleProjectDocDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto dok = r.pathInt("docId");
  if (!id || !dok) return nichtGefunden(w);
  projects::ProjectDocument d;
  try {
    // fehlerAntwort gets no exception as an argument, so it has to be called from within the catch
    // block, where the current one can still be examined.
    d = projects::Repository(s.DB).GetDocument(*dok);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Projektdokument laden");
  }
  // The document has to belong to the project in the route: a document of project 6 asked for
  // under project 5 is answered like one that doesn't exist.
  if (d.ProjectID != *id) return nichtGefunden(w);
  dateiAnbieten(s, r, w, d.FilePath, d.FileName);
}

void handleProjectDocDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto dok = r.pathInt("docId");
  if (!id || !dok) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    projects::Repository(s.DB).DeleteDocument(s.UploadsDir, *dok);
    flash::Set(w, r, "success", "Dokument gelöscht.");
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Projekt-Dokument " + std::to_string(*dok) + " löschen: " + e.what());
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  zumTab(w, r, *id, "docs");
}

// --- travel cost and prices -------------------------------------------------

void handleProjectTravelSave(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // Empty means that the project has no amount of its own and the default applies. With "vorgabe"
  // set, the typed amount is not even parsed, so a wrong number there can't block the reset.
  std::optional<double> betrag;
  try {
    if (ersterWert(r.form, "vorgabe").empty())
      betrag = spaltenZahl(ersterWert(r.form, "travel_cost"), "erp_projects", "travel_cost",
                           Feldlabels("project_view", r.path)("travel_cost", "Anfahrtspauschale"));
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    return zumTab(w, r, *id, "rates");
  }
  try {
    projects::Repository(s.DB).SetTravelCost(*id, betrag);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Anfahrtskosten nicht gespeichert: ") + e.what() + ".");
    return zumTab(w, r, *id, "rates");
  }
  protokollieren(s, r, "update", "project_travel_cost", std::to_string(*id));
  // Tests whether there is an amount, not its value: 0 is a travel cost of its own and gets the
  // first message.
  flash::Set(w, r, "success",
             betrag ? "Anfahrtspauschale für dieses Projekt gespeichert."
                    : "Projektpauschale entfernt – es gilt wieder die Vorgabe.");
  zumTab(w, r, *id, "rates");
}

void handleProjectPriceSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t projekt = formGanzzahl(ersterWert(r.form, "project_id"));
  // The number has to match the text sent, apart from blanks around it: " 12 " passes, "12abc"
  // doesn't.
  if (projekt <= 0 || std::to_string(projekt) != trim(ersterWert(r.form, "project_id"))) return nichtGefunden(w);
  if (!datensatzErlaubt(s, w, r, "project", "project_id")) return;
  try {
    // Returns those of the given ids that have no row, so an empty result means that the project
    // exists. A failing query is answered as an error, not as a missing project.
    if (!schema::FehlendeZeilen(s.DB, "erp_projects", {std::to_string(projekt)}).empty()) return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Projekt des Preises lesen");
  }
  const std::string ziel = projektZiel(projekt, "tab=prices");
  // the article as the picker offers it: one that exists
  try {
    // Both ways to fail throw Invalid and share one message path: a reference that doesn't hold,
    // and no article chosen, which the number test below catches as 0.
    verweiseDerFelderPruefen(s, r, "erp_project_product_prices", "project_view", {{"product_id", "product_id"}});
    if (formGanzzahl(ersterWert(r.form, "product_id")) <= 0)
      throw Invalid("„" + Feldlabels("project_view", r.path)("product_id", "Artikel") + "“: bitte einen Artikel wählen.");
  } catch (const Invalid& e) {
    return weiterMitMeldung(w, r, ziel, "price_error", e.what());
  }
  std::optional<double> preis;
  try {
    preis = spaltenZahl(ersterWert(r.form, "price_net"), "erp_project_product_prices", "price_net",
                        Feldlabels("project_view", r.path)("price_net", "Preis netto"));
  } catch (const Invalid& e) {
    return weiterMitMeldung(w, r, ziel, "price_error", e.what());
  }
  // Tests for a missing number only; a price of 0 is present and goes on to be saved.
  if (!preis)
    return weiterMitMeldung(w, r, ziel, "price_error", "Bitte einen gültigen Preis (0 oder größer) eingeben, z. B. 12,50.");
  const int64_t produkt = formGanzzahl(ersterWert(r.form, "product_id"));
  if (auto m = laengenFehler(r.form, "project_view"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, ziel, 303);
  }
  try {
    projects::ProjectPriceRepository(s.DB).SavePrice(projekt, produkt, ersterWert(r.form, "note"), *preis);
  } catch (const std::exception& e) {
    return weiterMitMeldung(w, r, ziel, "price_error", e.what());
  }
  // Logged under the article's id, while the deletion below logs the id of the price.
  protokollieren(s, r, "save", "project_price", std::to_string(produkt));
  flash::Set(w, r, "success", "Projektpreis gespeichert.");
  httpd::redirect(w, r, ziel, 303);
}

void handleProjectPriceDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  int64_t projekt = 0;
  try {
    // Here the route's id is that of the price, not of a project. The project is known only from
    // the result, so after a failure the redirect can go no further than the project list.
    projekt = projects::ProjectPriceRepository(s.DB).DeletePrice(*id);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Projektpreis " + std::to_string(*id) + " löschen: " + e.what());
    return httpd::redirect(w, r, "/projects", 303);
  }
  protokollieren(s, r, "delete", "project_price", std::to_string(*id));
  zumTab(w, r, projekt, "prices");
}

// --- offers and delivery notes ----------------------------------------------

namespace {

// Loads an offer or a delivery note into the project as an entry; angebot picks the form field,
// the messages, the repository method and the log entry. All of them have to agree, so a change to
// one side usually needs its counterpart on the other.
void belegLaden(Server& s, httpd::Request& r, httpd::Response& w, bool angebot) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const int64_t beleg = formGanzzahl(ersterWert(r.form, angebot ? "offer_id" : "delivery_note_id"));
  if (beleg <= 0)
    return weiterMitMeldung(w, r, projektZiel(*id), "error",
                            angebot ? "Bitte ein Angebot auswählen." : "Bitte einen Lieferschein auswählen.");
  // Checks the same form field that beleg was read from, so the document checked is the one
  // loaded. It runs after the test for 0, which gives an empty choice its own message.
  if (!datensatzErlaubt(s, w, r, "document", angebot ? "offer_id" : "delivery_note_id")) return;
  try {
    projects::Repository repo(s.DB);
    if (angebot)
      repo.LoadOfferAsEntry(*id, beleg, nutzerID(r));
    else
      repo.LoadDeliveryNoteAsEntry(*id, beleg, nutzerID(r));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Projekt " + std::to_string(*id) + ": Beleg laden: " + e.what());
    flash::Set(w, r, "error", projektLadeFehler(e));
    return httpd::redirect(w, r, projektZiel(*id), 303);
  }
  // Reached only after a successful load, as the catch block returns; the entry names the project,
  // not the document.
  protokollieren(s, r, angebot ? "load_offer" : "load_delivery_note", "project", std::to_string(*id));
  httpd::redirect(w, r, projektZiel(*id), 303);
}

}  // namespace

// The two routes differ only in the flag, which also decides the field name their form has to use:
// offer_id here, delivery_note_id below.
void handleProjectLoadOffer(Server& s, httpd::Request& r, httpd::Response& w) { belegLaden(s, r, w, true); }
void handleProjectLoadDeliveryNote(Server& s, httpd::Request& r, httpd::Response& w) { belegLaden(s, r, w, false); }

}  // namespace kh::web
