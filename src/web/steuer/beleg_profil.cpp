// Receipt transfer profiles: the form, and the actions of the profile list
// (save, delete, connection test, log reset, manual run), and the runs of
// a profile with the program's file producers and mail account.
#include <boost/json.hpp>

#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "audit/audit.h"
#include "auth/service.h"
#include "backup/ablage.h"
#include "belegexport/muster.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/uebergabe.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Shared by loading and saving, so both refuse with the same text.
constexpr const char* kFremderBetrieb = "Keine Berechtigung für diesen Betrieb.";

// The profile named by the path field "id"; answers 404 or 403 itself.
std::optional<belegexport::Profil> belegProfilLaden(Server& s, httpd::Response& w, httpd::Request& r) {
  // A missing, non-numeric, zero or negative id is answered as not found without asking the
  // database.
  const auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return std::nullopt;
  }
  belegexport::Profil p;
  try {
    // Only NotFound is turned into an answer here; other exceptions pass on to the caller.
    p = belegexport::ProfilLaden(s.DB, *id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // This check can only follow the load, because the BetriebID to test stands in the stored
  // profile. On nullopt the response is already written and the caller must simply return.
  if (!requireBetriebAccess(s, r, p.BetriebID)) {
    httpd::httpError(w, kFremderBetrieb, 403);
    return std::nullopt;
  }
  return p;
}

// The profile list of one Betrieb, where the actions below return after their work.
std::string belegSeite(int64_t betriebID) { return "/finance/belegexport?betrieb=" + std::to_string(betriebID); }

// Writes one audit entry; alt and neu may be null when there is no earlier or later state to
// record.
void belegProtokoll(Server& s, httpd::Request& r, const std::string& aktion, int64_t id, const boost::json::value* alt,
                    const boost::json::value* neu) {
  // Without a user in the request the entry is written with id 0 and an empty name.
  const auth::User* u = userFromContext(r);
  // LogValues hands back an error text instead of throwing. It is only logged as a warning, since
  // the action itself is already done and must not be reported as failed.
  if (auto f = audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, "tax_advisor_transfer",
                                std::to_string(id), &r, alt, neu))
    log::line(log::kWarnung, "Übergabeprofil " + std::to_string(id) + ": Protokolleintrag: " + *f);
}

// A profile with every field empty, every switch off and every number 0:
// what a save of a new profile starts from, so that only the form counts.
belegexport::Profil belegLeeresProfil() {
  // AlsZIP, Automatik and Sofort are not reset here; handleBelegProfilSave assigns them from the
  // form in any case.
  belegexport::Profil p;
  p.Aktiv = false;
  p.OrdnerMuster.clear();
  p.DateiMuster.clear();
  p.Ausgang = p.Eingang = p.PDF = p.XML = p.Liste = p.NurNeue = false;
  p.Grundlage.clear();
  p.EingangNach.clear();
  p.Intervall.clear();
  p.Tag = p.Wochentag = p.Rueckblick = 0;
  p.Uhrzeit.clear();
  return p;
}

}  // namespace

// Tells whether a stored password would go to another place or account. Text is compared trimmed,
// so "nas " and "nas" count as the same host. Pfad is not compared: choosing another folder on the
// same target keeps the password.
bool belegZielGeaendert(const belegexport::Profil& alt, const belegexport::Profil& neu) {
  return alt.Zielart != neu.Zielart || trim(alt.URL) != trim(neu.URL) || trim(alt.Host) != trim(neu.Host) ||
         alt.Port != neu.Port || trim(alt.Freigabe) != trim(neu.Freigabe) || trim(alt.Domaene) != trim(neu.Domaene) ||
         trim(alt.Benutzer) != trim(neu.Benutzer);
}

// Bundles what a run needs from the server: database, key, upload folder, the producers of PDF and
// XML files, and mail sending. The two lambdas hold s by reference, so the result must not outlive
// the Server.
belegexport::Umgebung belegUmgebung(Server& s) {
  return belegexport::Umgebung{s.DB, s.EncryptionKey, s.UploadsDir,
                               [&s](int64_t id) { return ensureDocumentPDF(s, id); },
                               [&s](int64_t id) { return ensureDocumentXRechnung(s, id); },
                               belegexport::MailPerKonto(s.DB)};
}

// Hands over an already determined set of receipts; choosing them is up to the caller.
belegexport::Bericht belegProfilAusfuehren(Server& s, const belegexport::Profil& p, const belegexport::Bestand& b) {
  return belegexport::ProfilLauf(belegUmgebung(s), p, b);
}

// Serves both the new and the edit form: without an id in the path the page shows the defaults set
// here, with one the stored profile replaces them as a whole.
void handleBelegProfilForm(Server& s, httpd::Request& r, httpd::Response& w) {
  datevAuswahl a;
  if (!datevBetriebeLaden(s, r, w, a)) return;
  belegexport::Profil p;
  p.Zielart = "smb";
  // 0 stands for no selected Betrieb.
  p.BetriebID = a.Betrieb ? a.Betrieb->ID : 0;
  if (!r.pathValue("id").empty()) {
    auto geladen = belegProfilLaden(s, w, r);
    if (!geladen) return;
    p = std::move(*geladen);
  }
  tmpl::List zielarten;
  for (const auto& [wert, text] : belegexport::Zielarten()) zielarten.push_back(tmpl::Map{{"Wert", wert}, {"Text", text}});
  mail::Config mc;
  try {
    // Unreadable mail settings must not keep the form from opening; mc then keeps its initial
    // values and the cause goes to the log.
    mc = mail::LoadConfig(s.DB);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Übergabeprofil: E-Mail-Einstellungen: ") + e.what());
  }
  PageData d{{"Profil", tmpl::toValue(p)},
             {"Betriebe", tmpl::toValue(a.Betriebe)},
             {"Zielarten", std::move(zielarten)},
             {"OrdnerPlatzhalter", tmpl::toValue(belegexport::OrdnerPlatzhalter())},
             {"DateiPlatzhalter", tmpl::toValue(belegexport::DateiPlatzhalter())},
             {"ZeitplanerAktiv", settings::Get(s.DB, "scheduler_enabled", "0") == "1"},
             {"MailAktiv", mc.Enabled},
             {"Absender", mc.FromEmail},
             {"Besteuerung", finance::VersteuerungAm(s.DB, p.BetriebID, uhr::heuteISO())},
             {"Wochentage", tmpl::toValue(belegexport::Wochentage())}};
  render(s, w, r, "finance_belegexport_profil", std::move(d));
}

// Works in a fixed order: load and authorise the old state, take over the form, check it, then
// store. Nothing is written before the checks have passed, and each failure after the access
// checks leads back to the form with a message.
void handleBelegProfilSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // the profile the edit form names: a key that is no number names no
  // profile (it is no new one either)
  int64_t id = 0;
  try {
    // A positive id edits that profile; otherwise the form creates a new one.
    id = formSchluessel(r.postFormValue("id"));
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  std::optional<belegexport::Profil> alt;
  belegexport::Profil p = belegLeeresProfil();
  if (id > 0) {
    try {
      alt = belegexport::ProfilLaden(s.DB, id);
    } catch (const NotFound&) {
      return nichtGefunden(w);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Übergabeprofil laden");
    }
    // Access is checked twice, here for the Betrieb the profile belongs to now and below for the
    // one the form names. Either check alone would let a user move a profile out of or into a
    // Betrieb they may not touch.
    if (!requireBetriebAccess(s, r, alt->BetriebID)) return httpd::httpError(w, kFremderBetrieb, 403);
    // Starting from the stored state keeps whatever the form does not carry, such as the profile's
    // ID.
    p = *alt;
  }
  p.BetriebID = formGanzzahl(r.postFormValue("betrieb_id"));
  if (!requireBetriebAccess(s, r, p.BetriebID)) return httpd::httpError(w, kFremderBetrieb, 403);

  auto feld = [&](const char* n) { return r.postFormValue(n); };
  auto getrimmt = [&](const char* n) { return trim(r.postFormValue(n)); };
  // Browsers leave an unticked checkbox out of the form, so an empty value means off.
  auto an = [&](const char* n) { return !r.postFormValue(n).empty(); };
  p.Name = feld("name");
  p.Zielart = feld("zielart");
  p.Grundlage = feld("grundlage");
  p.EingangNach = feld("eingang_nach");
  p.Intervall = feld("intervall");
  p.URL = getrimmt("url");
  p.Host = getrimmt("host");
  p.Freigabe = getrimmt("freigabe");
  p.Pfad = getrimmt("pfad");
  p.Domaene = getrimmt("domaene");
  p.Benutzer = getrimmt("benutzer");
  p.MailAusgang = getrimmt("mail_ausgang");
  p.MailEingang = getrimmt("mail_eingang");
  p.OrdnerMuster = getrimmt("ordner_muster");
  p.DateiMuster = getrimmt("datei_muster");
  p.Uhrzeit = getrimmt("uhrzeit");
  // These conversions are not the validation. regelnPruefen below reads the raw form texts, and
  // the numbers are stored only if it accepts them.
  p.Port = formGanzzahl(getrimmt("port"));
  p.Tag = formGanzzahl(getrimmt("tag"));
  p.Rueckblick = formGanzzahl(getrimmt("rueckblick"));
  p.Wochentag = formGanzzahl(getrimmt("wochentag"));
  p.Aktiv = an("aktiv");
  p.TLSOhnePruefung = an("tls_ohne_pruefung");
  p.Ausgang = an("ausgang");
  p.Eingang = an("eingang");
  p.PDF = an("pdf");
  p.XML = an("xml");
  p.Liste = an("liste");
  p.AlsZIP = an("als_zip");
  p.NurNeue = an("nur_neue");
  p.Automatik = an("automatik");
  // Zielart has to be assigned before this line. The switch counts for mail targets only: ticked
  // together with "smb" it is stored as off.
  p.Sofort = an("sofort") && p.Zielart == "email";

  const std::string kennwort = feld("kennwort");
  bool loeschen = an("kennwort_loeschen");
  // A stored password belongs to the place and account it was entered for:
  // when these change and no new one is given, it is removed rather than
  // sent to the new target.
  const bool zielNeu = alt && alt->HatKennwort && kennwort.empty() && belegZielGeaendert(*alt, p);
  if (zielNeu) loeschen = true;
  const bool neuesProfil = id <= 0;
  // Reports an error and reloads the form with a GET. Only the message travels along: the form
  // then shows the stored profile, or the defaults for a new one. p.BetriebID must be set before
  // the first call.
  const auto zumFormular = [&](const std::string& meldung) {
    flash::Set(w, r, "error", meldung);
    const std::string ziel = neuesProfil
                                 ? "/finance/belegexport/profile/new?betrieb=" + std::to_string(p.BetriebID)
                                 : "/finance/belegexport/profile/" + std::to_string(id) + "/edit";
    httpd::redirect(w, r, ziel, 303);
  };
  // An empty result means that no field is too long.
  if (auto m = laengenFehler(r.postForm, "finance_belegexport_profil"); !m.empty()) return zumFormular(m);
  // every figure, choice and reference by the rule of the profile's column
  // it is stored in, under the page's label, before the profile reads them:
  // a day, port or rhythm that is none is named, not replaced by the default
  try {
    // Pairs each form field with the column whose rule it must meet and throws Invalid at a
    // violation. "intervall" has no column named here, so its values are checked by hand below.
    regelnPruefen(r, "tax_advisor_transfers", "finance_belegexport_profil",
                  {{"zielart", "target_type"},
                   {"port", "target_port"},
                   {"grundlage", "outgoing_basis"},
                   {"eingang_nach", "incoming_basis"},
                   {"tag", "auto_day"},
                   {"wochentag", "auto_weekday"},
                   {"rueckblick", "lookback_months"},
                   {"uhrzeit", "auto_time"},
                   {"intervall", ""}},
                  &s);
    // the rhythm as the column keeps it
    if (const std::string i = getrimmt("intervall"); !i.empty() && i != "monat" && i != "woche") {
      // The message uses the label the page shows for the field, with "Rhythmus" as the fallback.
      // A value such as "tag" ends here, while an empty one passes.
      const auto labels = seitenLabels("finance_belegexport_profil", r.path);
      const auto l = labels.find("intervall");
      throw Invalid("„" + (l == labels.end() ? std::string("Rhythmus") : l->second) + "“: «" + i +
                    "» ist keiner der möglichen Werte (monat, woche).");
    }
  } catch (const Invalid& e) {
    return zumFormular(e.what());
  }
  try {
    // An empty password field is passed as nullopt, meaning that no new password was entered;
    // removing the stored one is asked for separately through loeschen.
    belegexport::ProfilSpeichern(s.DB, s.EncryptionKey, p,
                                 kennwort.empty() ? std::nullopt : std::optional<std::string>(kennwort), loeschen);
  } catch (const std::exception& e) {
    return zumFormular(anzeigeText(e));
  }
  // The entry lists chosen fields only and leaves the password out.
  const boost::json::value neu = boost::json::object{
      {"name", p.Name}, {"ziel", p.ZielText()}, {"automatik", p.Automatik}, {"intervall", p.Intervall},
      {"sofort", p.Sofort}};
  belegProtokoll(s, r, neuesProfil ? "create" : "update", p.ID, nullptr, &neu);
  std::string text = "Übergabeprofil „" + p.Name + "“ gespeichert.";
  // The user has to learn of the removal, since the next transfer needs the password entered
  // again.
  if (zielNeu) text += " Das gespeicherte Kennwort galt dem bisherigen Ziel und wurde entfernt.";
  flash::Set(w, r, "success", text);
  httpd::redirect(w, r, belegSeite(p.BetriebID), 303);
}

void handleBelegProfilDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // Loaded before the delete, because the audit entry and the message still need the name and
  // BetriebID afterwards.
  auto p = belegProfilLaden(s, w, r);
  if (!p) return;
  try {
    belegexport::ProfilLoeschen(s.DB, p->ID);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", "Löschen fehlgeschlagen: " + anzeigeText(e));
    // Returning here keeps a failed delete out of the audit log.
    return httpd::redirect(w, r, belegSeite(p->BetriebID), 303);
  }
  const boost::json::value alt = boost::json::object{{"name", p->Name}};
  belegProtokoll(s, r, "delete", p->ID, &alt, nullptr);
  flash::Set(w, r, "success", "Übergabeprofil „" + p->Name + "“ gelöscht.");
  httpd::redirect(w, r, belegSeite(p->BetriebID), 303);
}

void handleBelegProfilTest(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto p = belegProfilLaden(s, w, r);
  if (!p) return;
  const std::string zurueck = belegSeite(p->BetriebID);
  // Mail has no connection to open, so only the settings are checked: sending must be enabled and
  // a host entered. No message is sent.
  if (p->Zielart == "email") {
    mail::Config mc;
    try {
      mc = mail::LoadConfig(s.DB);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Übergabeprofil-Test: E-Mail-Einstellungen: ") + e.what());
    }
    if (mc.Enabled && !trim(mc.Host).empty())
      flash::Set(w, r, "success",
                 "E-Mail-Versand eingerichtet (Absender " + mc.FromEmail +
                     "). Bitte bei DATEV die Absenderadresse bestätigen – erst dann nimmt die Upload-Adresse Belege "
                     "an.");
    else
      flash::Set(w, r, "error", "Der E-Mail-Versand ist nicht eingerichtet (Einstellungen → E-Mail).");
    return httpd::redirect(w, r, zurueck, 303);
  }
  try {
    auto [ziel, fehler] = p->AblageZielLesen(s.DB, s.EncryptionKey);
    // Turns the returned error text into an exception, so that it takes the same path as a failed
    // connection.
    if (!fehler.empty()) throw Error(fehler);
    // Opening the target is the test itself; no receipt is handed over.
    auto ablage = backup::AblageOeffnen(s.DB, ziel);
    // The description is read while the target is still open.
    const std::string text = ablage->Ziel();
    ablage->Schliessen();
    flash::Set(w, r, "success", "Verbindung zu " + text + " in Ordnung.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", "Verbindungstest fehlgeschlagen: " + anzeigeText(e));
  }
  httpd::redirect(w, r, zurueck, 303);
}

void handleBelegProfilReset(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto p = belegProfilLaden(s, w, r);
  if (!p) return;
  try {
    belegexport::ProtokollLeeren(s.DB, p->ID);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, belegSeite(p->BetriebID), 303);
  }
  // Logged without old or new values, as the profile's own settings stay the same.
  belegProtokoll(s, r, "log_reset", p->ID, nullptr, nullptr);
  flash::Set(w, r, "success", "Übergabeprotokoll zurückgesetzt – beim nächsten Lauf gelten alle Belege wieder als neu.");
  httpd::redirect(w, r, belegSeite(p->BetriebID), 303);
}

void handleBelegProfilRun(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto p = belegProfilLaden(s, w, r);
  if (!p) return;
  // The receipts are chosen by the profile's own settings, but the period comes from the submitted
  // form, which is read last.
  belegexport::Auswahl a = p->AuswahlOhneZeitraum();
  a.BetriebID = p->BetriebID;
  a.Ausgang = p->Ausgang;
  a.Eingang = p->Eingang;
  a.Grundlage = p->Grundlage;
  a.EingangNach = p->EingangNach;
  belegZeitraumAusFormular(r, a);
  belegexport::Bericht ber;
  try {
    // Choosing the receipts stands inside the try as well, so a failure there is recorded and
    // shown like one of the transfer.
    belegexport::Bestand b = belegexport::Ermitteln(s.DB, a);
    ber = belegProfilAusfuehren(s, *p, b);
  } catch (const LaeuftBereits& e) {
    // The other run hands the receipts over; this one did nothing, and the
    // profile's last result stays the one of the run that did the work.
    flash::Set(w, r, "info",
               "Übergabe „" + p->Name + "“ nicht gestartet: " + e.what() +
                   " (auf diesem oder einem anderen Server). Ihr Ergebnis erscheint hier, sobald sie endet.");
    return httpd::redirect(w, r, belegSeite(p->BetriebID), 303);
  } catch (const std::exception& e) {
    const std::string text = anzeigeText(e);
    // The failure is also stored as the profile's last result, so it remains visible after the
    // one-time message is gone.
    belegexport::ErgebnisVermerken(s.DB, p->ID, "Fehler: " + text, "");
    flash::Set(w, r, "error", "Übergabe fehlgeschlagen: " + text);
    return httpd::redirect(w, r, belegSeite(p->BetriebID), 303);
  }
  // Reaching this point does not mean that each receipt went through: single failures are counted
  // in ber.Fehler and do not throw.
  const std::string text = ber.Text();
  // A manual run never counts as the automatic run of its period.
  belegexport::ErgebnisVermerken(s.DB, p->ID, text, "");
  const std::string zeitraum = a.ZeitraumText();
  const boost::json::value neu = boost::json::object{
      {"zeitraum", zeitraum}, {"belege", ber.Belege}, {"dateien", ber.Dateien}, {"fehler", ber.Fehler}};
  belegProtokoll(s, r, "run", p->ID, nullptr, &neu);
  // Errors outrank successes: 5 receipts with 1 error show as "error", 5 without errors as
  // "success", and a run that found none as "info".
  const char* art = ber.Fehler > 0 ? "error" : ber.Belege > 0 ? "success" : "info";
  flash::Set(w, r, art, "Übergabe „" + p->Name + "“ (" + zeitraum + "): " + text);
  httpd::redirect(w, r, belegSeite(p->BetriebID), 303);
}

}  // namespace kh::web
