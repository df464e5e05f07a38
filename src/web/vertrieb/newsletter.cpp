/*
 * Serves the newsletter pages that list, create, edit, send, copy and delete campaigns. Handlers
 * for an existing campaign begin with nlKampagne, which loads it and checks access, and those that
 * take a posted form then call nlPost; when either fails it has already answered, so the handler
 * just returns. Saving checks the typed filter, stores the draft and may then go on to a test mail
 * or the real sending. Campaign records live in the database and their files in a folder named by
 * nlVerzeichnis, so copying and deleting handle the records first and the folder afterwards.
 */
#include "web/vertrieb/newsletter.h"

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "schema/regel.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/vertrieb/newsletter_intern.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// Body text that handleNewsletterNeu gives a new campaign. Neighbouring literals join without a
// separator, so the line breaks in the mail come from the \n marks alone and a word split across
// two literals needs its own space.
const char* kNlStandardText =
    "{Anrede},\n\nhier steht Ihr Text.\n\nMit freundlichen Grüßen\n{Betrieb}\n\n---\nSie erhalten diese E-Mail als "
    "Kunde von {Betrieb}. Wenn Sie keine weiteren Informationen per E-Mail wünschen, antworten Sie bitte mit "
    "„Abmelden“ – wir tragen Sie dann aus.";

std::string nlSeite(int64_t id) { return "/betriebe/newsletter/" + std::to_string(id); }

// A campaign file on the editor page, with the text that inserts it.
struct nlDateiAnsicht : newsletter::Datei {
  // Filled from newsletter::BildVerweis for pictures and attachments alike, since
  // handleNewsletterSeite builds both lists in one loop.
  std::string Verweis;
};
// Names the base as well as the new member, so that reflection over this type also reaches the
// fields of newsletter::Datei.
BOOST_DESCRIBE_STRUCT(nlDateiAnsicht, (newsletter::Datei), (Verweis))

}  // namespace

// With the uploads directory "up" and id 7 this gives up/newsletter/7. Upload, delivery, copying
// and deletion build their paths here; after a change to the scheme, files stored before it are no
// longer found.
std::filesystem::path nlVerzeichnis(const std::string& uploadsDir, int64_t id) {
  return std::filesystem::path(uploadsDir) / "newsletter" / std::to_string(id);
}

// Takes the response before the request, the reverse of the handlers' order. An empty result means
// the answer is already written, so a caller must return without writing another.
std::optional<newsletter::Kampagne> nlKampagne(Server& s, httpd::Response& w, httpd::Request& r) {
  auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return std::nullopt;
  }
  newsletter::Kampagne k;
  try {
    k = newsletter::Repository(s.DB).Get(*id);
  } catch (const db::NoRows&) {
    nichtGefunden(w);
    return std::nullopt;
  } catch (const std::exception& e) {
    fehlerAntwort(s, w, r, "Newsletter laden");
    return std::nullopt;
  }
  // The check uses the business of the loaded campaign, not the one currently chosen in the
  // session, which is why the record has to be read first.
  if (!requireBetriebAccess(s, r, k.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Newsletter.", 403);
    return std::nullopt;
  }
  return k;
}

bool nlPost(Server& s, httpd::Response& w, httpd::Request& r, int64_t limit) {
  return limit > 0 ? formularPruefen(s, w, r, limit) : formularPruefen(s, w, r);
}

// Builds the filter from the form without refusing anything; handleNewsletterSpeichern runs
// nlFilterFehler beforehand. The text fields are trimmed, so a field holding only blanks counts as
// empty.
newsletter::Filter nlFilterAusFormular(httpd::Request& r) {
  newsletter::Filter f;
  f.Art = trim(r.formValue("f_art"));
  f.Sprache = trim(r.formValue("f_sprache"));
  f.PLZ = trim(r.formValue("f_plz"));
  f.Suche = trim(r.formValue("f_suche"));
  f.BelegeSeitDatum = trim(r.formValue("f_belege_seit"));
  // Upper case after trimming, so " de " is kept as "DE".
  f.Land = toUpper(trim(r.formValue("f_land")));
  f.GruppeID = formGanzzahl(r.formValue("f_gruppe"));
  // For the three switches, any non-empty value means on, even "0"; an unticked checkbox is not
  // sent by the browser and reads as off.
  f.NurBetrieb = !r.formValue("f_nur_betrieb").empty();
  f.MitInaktiven = !r.formValue("f_inaktive").empty();
  f.MitGesperrten = !r.formValue("f_gesperrte").empty();
  return f;
}

namespace {

// The recipient filter as typed, each field by the rule of the customer
// column it selects on, under the page's label: a kind, group, language,
// country or day that is none is named, not saved as "all". The refusals
// joined, "" when all are taken.
std::string nlFilterFehler(Server& s, const httpd::Request& r) {
  const Feldlabels label("newsletter_bearbeiten", r.path);
  // Each rule runs in its own pruefen call, so a refused group does not keep a wrong country or
  // day from being reported in the same answer.
  Ablehnungen fehler;
  // The pairs map form fields to columns of customers: f_art is checked as type, f_gruppe as
  // customer_group_id.
  fehler.pruefen([&] { regelnPruefen(r, "customers", "newsletter_bearbeiten", {{"f_art", "type"}, {"f_gruppe", "customer_group_id"}}, &s); });
  fehler.pruefen([&] {
    schema::WertPruefen("customers", "language", ersterWert(r.form, "f_sprache"), fmtde::Zahlquelle::Formular,
                        label("f_sprache", "Sprache"));
  });
  fehler.pruefen([&] {
    schema::WertPruefen("customer_addresses", "country", ersterWert(r.form, "f_land"), fmtde::Zahlquelle::Formular,
                        label("f_land", "Land"));
  });
  // The parsed day is dropped, as the call is made for its refusal alone; the filter keeps the
  // text as typed.
  fehler.pruefen([&] { fmtde::formDatum(ersterWert(r.form, "f_belege_seit"), label("f_belege_seit", "Rechnung seit")); });
  return fehler.text();
}

}  // namespace

void nlKundeOptout(Server& s, int64_t kundeID, bool widerspruch) {
  s.Customers->SetzeNewsletterWiderspruch(kundeID, widerspruch);
}

void handleNewsletterListe(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    flash::Set(w, r, "error", "Bitte zuerst einen Betrieb wählen.");
    httpd::redirect(w, r, "/betriebe", 303);
    return;
  }
  std::vector<newsletter::Kampagne> liste;
  try {
    liste = newsletter::Repository(s.DB).Liste(b.ID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Newsletter-Liste laden");
  }
  // A problem with the sending account comes back as text in Fehler and is shown on the page, so
  // the list stays usable without a working account.
  auto konto = newsletter::NewsletterVersandKonto(s.DB);
  PageData data;
  data["Liste"] = tmpl::toValue(std::move(liste));
  data["Betrieb"] = tmpl::toValue(b);
  data["Konto"] = konto.Name;
  data["KontoFehler"] = konto.Fehler;
  render(s, w, r, "newsletter_liste", std::move(data));
}

void handleNewsletterNeu(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!nlPost(s, w, r, 0)) return;
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    httpd::redirect(w, r, "/betriebe", 303);
    return;
  }
  int64_t id = 0;
  try {
    // The draft is stored at once with an empty subject, because the editor, its file uploads and
    // its folder all need an id.
    id = newsletter::Repository(s.DB).Anlegen(b.ID, nutzerID(r), "", kNlStandardText);
  } catch (const std::exception& e) {
    fehlerAntwort(s, w, r, "Newsletter anlegen");
    return;
  }
  protokollieren(s, r, "newsletter_created", "newsletter", std::to_string(id));
  httpd::redirect(w, r, nlSeite(id), 303);
}

// Gathers what the editor or the record page shows. A draft gets the customer groups, the
// recipient count and the sending account; any other status gets the recipients recorded for the
// campaign. A failed load of one of these lists is logged and the page is still rendered.
void handleNewsletterSeite(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k) return;
  newsletter::Repository repo(s.DB);
  std::vector<nlDateiAnsicht> bilder, anhaenge;
  try {
    for (auto& d : repo.Dateien(k->ID)) {
      // The conditional picks one of the two vectors by reference: kind "image" goes to the
      // pictures, any other kind to the attachments.
      nlDateiAnsicht a{d, newsletter::BildVerweis(d)};
      (d.Art == "image" ? bilder : anhaenge).push_back(std::move(a));
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Newsletter: Dateien laden: ") + ex.what());
  }
  PageData data;
  data["Bilder"] = tmpl::toValue(std::move(bilder));
  data["Anhaenge"] = tmpl::toValue(std::move(anhaenge));
  data["Variablen"] = tmpl::toValue(newsletter::Variablen());
  data["Laeuft"] = nlLaeuft(k->ID);
  data["StatusText"] = newsletter::StatusText(k->Status);
  if (k->Status == "draft") {
    try {
      data["Gruppen"] = tmpl::toValue(s.CustomerGroups->List(false));
    } catch (const std::exception& ex) {
      log::line(log::kWarnung,
                std::string("Newsletter ") + std::to_string(k->ID) + ": Kundengruppen laden: " + ex.what());
      // An empty list of the same type keeps the key present for the template.
      data["Gruppen"] = tmpl::toValue(std::vector<betriebe::CustomerGroup>{});
    }
    try {
      // Counts with the stored filter; handleNewsletterEmpfaenger does the same for the values
      // still being typed.
      data["Anzahl"] = int64_t(repo.Empfaengerliste(k->BetriebID, k->Filter).size());
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Newsletter: Empfänger zählen: ") + ex.what());
    }
    auto konto = newsletter::NewsletterVersandKonto(s.DB);
    data["Konto"] = konto.Name;
    data["KontoFehler"] = konto.Fehler;
  } else {
    try {
      data["Empfaenger"] = tmpl::toValue(repo.Empfaenger(k->ID));
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Newsletter ") + std::to_string(k->ID) + ": Empfänger laden: " + ex.what());
      data["Empfaenger"] = tmpl::toValue(std::vector<newsletter::Empfaenger>{});
    }
  }
  // Moves the campaign out of k, so this has to stay behind the last use of its id, status and
  // filter.
  data["K"] = tmpl::toValue(std::move(*k));
  data["TextHoechstens"] = newsletter::Repository::kTextHoechstens;
  render(s, w, r, "newsletter_bearbeiten", std::move(data));
}

// Stores the draft first, whatever button was pressed, and then looks at "aktion": "test" sends
// one mail, "senden" starts the sending, anything else just reports the saving. A failed test or
// start therefore leaves the edited text stored.
void handleNewsletterSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k || !nlPost(s, w, r, 0)) return;
  std::string ziel = nlSeite(k->ID);
  if (const std::string m = nlFilterFehler(s, r); !m.empty()) {
    flash::Set(w, r, "error", "Newsletter nicht gespeichert: " + m);
    return httpd::redirect(w, r, ziel, 303);
  }
  newsletter::Filter f = nlFilterAusFormular(r);
  std::string betreff = trim(r.formValue("subject"));
  std::string text = r.formValue("body");
  newsletter::Repository repo(s.DB);
  try {
    repo.Speichern(k->ID, betreff, text, f);
  } catch (const std::exception& e) {
    // Raw errors go to the error page; the others carry a sentence for the user, shown as a
    // message on the editor.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  // k was loaded before the saving, so the new values are copied in; without this the test mail
  // would go out with the previous subject and text.
  k->Betreff = betreff;
  k->Text = text;
  k->Filter = f;
  std::string aktion = r.formValue("aktion");
  if (aktion == "test") {
    std::string an = trim(r.formValue("test_email"));
    try {
      nlTestversand(s.DB, s.UploadsDir, *k, an);
      protokollieren(s, r, "newsletter_test", "newsletter", std::to_string(k->ID));
      flash::Set(w, r, "success", "Test-Newsletter an " + an + " gesendet.");
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", std::string("Testversand fehlgeschlagen: ") + anzeigeText(e));
    }
  } else if (aktion == "senden") {
    // A body of blanks counts as empty here, although the text itself is stored untrimmed.
    if (betreff.empty() || trim(text).empty()) {
      flash::Set(w, r, "error", "Bitte Betreff und Text angeben.");
    } else if (auto konto = newsletter::NewsletterVersandKonto(s.DB); !konto.Fehler.empty()) {
      flash::Set(w, r, "error", "Versand nicht möglich: " + konto.Fehler);
    } else {
      try {
        // The recipients are determined once and this same list goes to the repository and into
        // the message, so the number shown matches what was handed over.
        auto liste = repo.Empfaengerliste(k->BetriebID, f);
        // Must succeed before nlVersandStarten: the background run works through the pending
        // recipients, and an exception here skips its start.
        repo.VersandStarten(k->ID, nutzerID(r), konto.Name, liste);
        protokollieren(s, r, "newsletter_sent", "newsletter", std::to_string(k->ID));
        nlVersandStarten(s, k->ID);
        flash::Set(w, r, "success", "Versand an " + std::to_string(liste.size()) + " Empfänger gestartet.");
      } catch (const std::exception& e) {
        flash::Set(w, r, "error", httpd::fehlerSatz(e));
      }
    }
  } else {
    flash::Set(w, r, "success", "Newsletter gespeichert.");
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleNewsletterEmpfaenger(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k || !nlPost(s, w, r, 0)) return;
  std::vector<newsletter::Kunde> liste;
  try {
    // Uses the filter from the form without saving it, so the user can try out a selection while
    // the stored draft stays as it is.
    liste = newsletter::Repository(s.DB).Empfaengerliste(k->BetriebID, nlFilterAusFormular(r));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Newsletter-Empfänger: ") + e.what());
    httpd::writeJSON(w, 500, {{"ok", false}, {"error", "Empfänger konnten nicht ermittelt werden."}});
    return;
  }
  boost::json::array a;
  // The list is cut at 500 entries while "anzahl" gives the full number: 1200 matches answer with
  // anzahl 1200 and 500 rows.
  for (size_t i = 0; i < liste.size() && i < 500; ++i)
    a.push_back({{"id", liste[i].ID},
                 {"nummer", liste[i].Nummer},
                 {"name", liste[i].Anzeigename()},
                 {"email", liste[i].Email}});
  httpd::writeJSON(w, 200, {{"ok", true}, {"anzahl", int64_t(liste.size())}, {"liste", std::move(a)}});
}

void handleNewsletterKopieren(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k || !nlPost(s, w, r, 0)) return;
  // The new campaign's id, and the copied file records keyed by the id of the file they came from.
  std::pair<int64_t, std::map<int64_t, newsletter::Datei>> kopie;
  try {
    kopie = newsletter::Repository(s.DB).Kopieren(k->ID, nutzerID(r));
  } catch (const std::exception& e) {
    fehlerAntwort(s, w, r, "Newsletter kopieren");
    return;
  }
  namespace fs = std::filesystem;
  // Old and new folder hold a file under the same stored name, so the copying needs just the two
  // directories and that name.
  fs::path alt = nlVerzeichnis(s.UploadsDir, k->ID), neu = nlVerzeichnis(s.UploadsDir, kopie.first);
  std::error_code ec;
  fs::create_directories(neu, ec);
  // Owner may do everything, the group may read and enter, others get nothing.
  fs::permissions(neu, fs::perms(0750), ec);
  for (const auto& [altID, d] : kopie.second) {
    // Keeps the last path component alone, so a stored name with folders in it cannot lead out of
    // the campaign's directory.
    fs::path name = fs::path(d.Gespeichert).filename();
    // With an error_code the call returns false instead of throwing, so one file that cannot be
    // copied does not stop the rest.
    if (fs::copy_file(alt / name, neu / name, fs::copy_options::overwrite_existing, ec))
      fs::permissions(neu / name, fs::perms(0640), ec);
  }
  protokollieren(s, r, "newsletter_created", "newsletter", std::to_string(kopie.first));
  flash::Set(w, r, "success", "Kopie als neuer Entwurf angelegt.");
  httpd::redirect(w, r, nlSeite(kopie.first), 303);
}

void handleNewsletterLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k || !nlPost(s, w, r, 0)) return;
  try {
    // The record goes first: when the repository refuses the deletion, the handler returns here
    // and the files are still in place.
    newsletter::Repository(s.DB).Loeschen(k->ID);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
    httpd::redirect(w, r, nlSeite(k->ID), 303);
    return;
  }
  std::error_code ec;
  // A folder that does not exist is no error for remove_all, so a campaign that never had files
  // passes through as well.
  std::filesystem::remove_all(nlVerzeichnis(s.UploadsDir, k->ID), ec);
  protokollieren(s, r, "newsletter_deleted", "newsletter", std::to_string(k->ID));
  flash::Set(w, r, "success", "Entwurf gelöscht.");
  httpd::redirect(w, r, "/betriebe/newsletter", 303);
}

}  // namespace kh::web
