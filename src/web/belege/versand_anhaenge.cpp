/*
 * Picks the files that stored rules add to a document mail, and serves the pages on which those
 * rules are kept. A mail runs through three calls in order: find the matching rules, append their
 * files, and record them once it is sent; the package filled by the second call is what the third
 * one reads. Errors on that path end as log lines or hints and do not stop the mail. The page
 * handlers work on the same repository, which the server may lack. Handlers with an id in the path
 * share one helper that loads the rule, checks access and answers refusals itself.
 */
#include "web/belege/versand_anhaenge.h"

#include <optional>
#include <sstream>

#include "auth/service.h"
#include "betriebe/stamm/basiszins.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

// Joins the mail text and the accompanying texts with one blank line between them: "Gruß \n" with
// "A" and "B" becomes "Gruß\n\nA\n\nB". Without texts the loop does not run, and the text comes
// back unchanged, trailing blanks included.
std::string versandAnhangsPaket::mitTexten(std::string text) const {
  for (const auto& t : Texte) {
    // Runs again before each text, so the end of the previous text is trimmed as well. The empty
    // check has to come first, since back() on an empty string is undefined.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    text += "\n\n" + t;
  }
  return text;
}

std::vector<betriebe::VersandAnhangRegel> versandAnhaengePassend(Server& s, const betriebe::Document* d,
                                                                 const betriebe::Customer* kunde,
                                                                 const std::string& format) {
  // The test on d also covers the catch below, which reads the document number. Just these two
  // format strings stop here; a "zugferd" or "pdf" mail goes on to the rules.
  if (!s.VersandAnhaenge || !d || format == "xrechnung_ubl" || format == "xrechnung_cii") return {};
  try {
    return s.VersandAnhaenge->Passend(*d, kunde, betriebe::heuteText());
  } catch (const std::exception& e) {
    // The caller gets an empty list, the same as when no rule matches, and sends the mail without
    // extras.
    log::line(log::kFehler, "Versand-Anhänge zu " + d->DocumentNumber + ": " + e.what());
    return {};
  }
}

// Takes the rules in the order given and does not stop at a file that is too big: with 12 MiB
// present a 4 MiB file is skipped (16 > 15), and a following 1 MiB file is still attached (13).
// The package is added to and not cleared, so each mail needs a fresh one.
std::vector<mail::Attachment> versandAnhaengeAnfuegen(Server& s, const std::vector<betriebe::VersandAnhangRegel>& regeln,
                                                      const std::set<int64_t>* gewaehlt,
                                                      std::vector<mail::Attachment> anhaenge,
                                                      versandAnhangsPaket& paket) {
  // What the mail already carries counts towards the limit but is never removed. If that alone
  // exceeds 15 MiB, it stays and the files of the rules are left out.
  int64_t summe = 0;
  for (const auto& a : anhaenge) summe += int64_t(a.Data.size());
  for (const auto& regel : regeln) {
    // A null set and an empty set differ: null takes every rule, an empty set takes none.
    if (gewaehlt && !gewaehlt->count(regel.ID)) continue;
    std::string daten;
    try {
      // Thrown into its own try, so that a missing repository ends like an unreadable file: a hint
      // for the rule, and the loop goes on.
      if (!s.VersandAnhaenge) throw Error("kein Ablageort");
      daten = s.VersandAnhaenge->Daten(regel);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Versand-Anhang " + std::to_string(regel.ID) + " (" + regel.FileName + ") nicht lesbar: " + e.what());
      paket.Hinweise.push_back(regel.FileName + " fehlt");
      continue;
    }
    // A total of exactly 15 728 640 bytes still passes; one byte more does not.
    if (summe + int64_t(daten.size()) > kMailAnhaengeMaxBytes) {
      paket.Hinweise.push_back(regel.FileName + " weggelassen (15-MB-Grenze)");
      continue;
    }
    // Must stand before the move below, after which the size of daten can no longer be relied on.
    summe += int64_t(daten.size());
    anhaenge.push_back({regel.FileName, std::move(daten)});
    // Reached only when the file is in the list. A rule that was left out thus adds no text to the
    // mail and gets no log row, as versandAnhaengeVermerken works from this vector.
    paket.Regeln.push_back(regel);
    // A text of blanks alone is dropped here; mitTexten would otherwise add an empty paragraph for
    // it.
    if (std::string t = trim(regel.Mailtext); !t.empty()) paket.Texte.push_back(std::move(t));
  }
  return anhaenge;
}

// A failure here is only a warning. The mail is already out, and an exception would make a
// completed dispatch look failed to the caller.
void versandAnhaengeVermerken(Server& s, const versandAnhangsPaket& paket, const betriebe::Document& d,
                              int64_t kundeID, const std::string& empfaenger) {
  if (!s.VersandAnhaenge || paket.Regeln.empty()) return;
  try {
    s.VersandAnhaenge->Protokollieren(paket.Regeln, d, kundeID, empfaenger);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Versand-Anhänge zu " + d.DocumentNumber + " nicht protokolliert: " + e.what());
  }
}

// Asks for two things: the invoice right, and a reach that covers the rule. A user restricted to
// business 3 passes for 3 but fails for 0, because a rule for all businesses needs a user without
// restriction.
bool versandAnhangDarf(Server& s, const httpd::Request& r, int64_t betriebID) {
  const auth::User* u = userFromContext(r);
  if (!auth::Can(u, "betriebe.invoices")) return false;
  if (betriebID <= 0) return !allowedBetriebIDsForRequest(s, r).Restricted;
  return requireBetriebAccess(s, r, betriebID);
}

}  // namespace kh::web

namespace kh::web {

namespace {

// Redirect target of the handlers below, and the base to which saving adds "?neu=1" or "?edit="
// when it sends the user back.
const char* const kVersandAnhangSeite = "/betriebe/versand-anhaenge";

tmpl::Map versandAnhangZeile(const betriebe::VersandAnhangRegel& g, const std::string& heute) {
  // The order of the tests decides. A rule switched off is "aus" whatever its dates; one that is
  // not running and starts after today is "geplant"; what is left keeps "beendet". The start is
  // compared as text, which orders dates correctly only if both are written year first with
  // leading zeros.
  std::string status = "beendet";
  if (!g.Aktiv) status = "aus";
  else if (g.Laeuft(heute)) status = "läuft";
  else if (!g.GueltigAb.empty() && g.GueltigAb > heute) status = "geplant";
  tmpl::List arten;
  for (const auto& a : g.Belegarten) arten.push_back(a);
  return tmpl::Map{{"ID", g.ID},
                   {"BetriebID", g.BetriebID},
                   {"BetriebName", g.BetriebName},
                   {"Name", g.Name},
                   {"Belegarten", std::move(arten)},
                   {"BelegartenText", g.BelegartenText()},
                   {"GueltigAb", g.GueltigAb},
                   {"GueltigBis", g.GueltigBis},
                   {"ZeitraumText", g.ZeitraumText()},
                   {"KundengruppeID", g.KundengruppeID},
                   {"KundengruppeTxt", g.KundengruppeTxt},
                   {"Kundenart", g.Kundenart},
                   {"Sprache", g.Sprache},
                   {"EinmalJeKunde", g.EinmalJeKunde},
                   {"Mailtext", g.Mailtext},
                   {"Aktiv", g.Aktiv},
                   {"Sortierung", g.Sortierung},
                   {"FileName", g.FileName},
                   {"GroesseText", g.GroesseText()},
                   {"Versendet", g.Versendet},
                   {"Status", status}};
}

// The rule named by the path; answers itself and gives none when the
// request may not go on.
std::optional<betriebe::VersandAnhangRegel> versandAnhangAusAdresse(Server& s, httpd::Request& r,
                                                                    httpd::Response& w, bool formular) {
  // Without a usable id or without a repository g stays empty and ends in the same 404 as a
  // missing rule. Callers may therefore use s.VersandAnhaenge unchecked once they hold a rule.
  auto id = r.pathInt("id");
  std::optional<betriebe::VersandAnhangRegel> g;
  if (id && s.VersandAnhaenge) {
    try {
      g = s.VersandAnhaenge->Regel(*id);
    } catch (const NotFound&) {
      // a failing database is passed on; only a missing rule is 404
      g.reset();
    }
  }
  if (!g) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // Applies to reading too. A rule for all businesses passes here, and the stricter check for
  // changes follows at the end.
  if (g->BetriebID > 0 && !requireBetriebAccess(s, r, g->BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  // The download leaves here: it sends no form, so there is no token to compare, and it does not
  // need the right to change rules.
  if (!formular) return g;
  try {
    // Has to come before the token check, because the token is a field of this form.
    r.parseForm();
  } catch (const std::exception&) {
    httpd::httpError(w, "ungültige Anfrage", 400);
    return std::nullopt;
  }
  if (!auth::CSRFValid(r, ersterWert(r.postForm, "csrf_token"))) {
    csrfUngueltig(s, w, r);
    return std::nullopt;
  }
  // Access to the business is not enough for a change. This adds the invoice right and, for a rule
  // of all businesses, a user without restriction.
  if (!versandAnhangDarf(s, r, g->BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diese Regel.", 403);
    return std::nullopt;
  }
  return g;
}

}  // namespace

// Draws list, editor and sending log as one page. The query values "edit" and "protokoll" pick a
// row from the list loaded for the current business, so an id that is not in it opens nothing.
// Only a missing business or an unreadable list ends the request; a failing log or failing
// customer groups leave their part empty.
void handleVersandAnhaenge(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
    return;
  }
  std::vector<betriebe::VersandAnhangRegel> regeln;
  try {
    if (!s.VersandAnhaenge) throw Error("keine Ablage eingerichtet");
    regeln = s.VersandAnhaenge->Liste(b.ID);
  } catch (const std::exception&) {
    // Takes no exception as an argument; the call stays inside the catch, where the current
    // exception can still be reached.
    return fehlerAntwort(s, w, r, "Versand-Anhänge laden");
  }
  const std::string heute = betriebe::heuteText();
  const int64_t edit = formGanzzahl(ersterWert(r, "edit"));
  const int64_t protokoll = formGanzzahl(ersterWert(r, "protokoll"));
  tmpl::List zeilen;
  tmpl::Value bearbeiten, protokollRegel;
  for (const auto& g : regeln) {
    tmpl::Map z = versandAnhangZeile(g, heute);
    // Both selections copy z and have to stand before the push_back, which moves it away.
    if (edit > 0 && g.ID == edit) bearbeiten = z;
    if (protokoll > 0 && g.ID == protokoll) protokollRegel = z;
    zeilen.push_back(std::move(z));
  }
  tmpl::List protokollZeilen;
  // Nil when the id was missing or not in the list above; then no log is read at all.
  if (!protokollRegel.isNil()) {
    try {
      for (const auto& p : s.VersandAnhaenge->Protokoll(protokoll, 500))
        protokollZeilen.push_back(tmpl::Map{{"SentAt", p.SentAt},
                                            {"DocumentID", p.DocumentID},
                                            {"DocumentNumber", p.DocumentNumber},
                                            {"Pfad", p.Pfad},
                                            {"Kunde", p.Kunde},
                                            {"Empfaenger", p.Empfaenger},
                                            {"FileName", p.FileName}});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Versandprotokoll laden: ") + e.what());
    }
  }
  tmpl::List arten;
  for (const auto& a : betriebe::VersandAnhangBelegarten()) arten.push_back(tmpl::Map{{"Wert", a.Wert}, {"Name", a.Name}});
  tmpl::List gruppen;
  if (s.CustomerGroups) {
    try {
      for (const auto& g : s.CustomerGroups->List(false)) gruppen.push_back(tmpl::Map{{"ID", g.ID}, {"Name", g.Name}});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Kundengruppen laden: ") + e.what());
    }
  }
  const auth::User* u = userFromContext(r);
  PageData data;
  data["Regeln"] = std::move(zeilen);
  data["Bearbeiten"] = bearbeiten;
  // The form opens for a new rule and for a rule found for editing. An "edit" id that was not
  // found leaves it closed unless "neu" is set too.
  data["Neu"] = !ersterWert(r, "neu").empty() || !bearbeiten.isNil();
  data["Protokoll"] = std::move(protokollZeilen);
  data["ProtokollRegel"] = protokollRegel;
  data["Belegarten"] = std::move(arten);
  data["Kundengruppen"] = std::move(gruppen);
  data["BetriebID"] = b.ID;
  data["BetriebName"] = b.Name;
  // The same test versandAnhangDarf makes for business 0. It only informs the page; saving checks
  // again.
  data["AlleBetriebeErlaubt"] = !allowedBetriebIDsForRequest(s, r).Restricted;
  data["Darf"] = auth::Can(u, "betriebe.invoices");
  data["Accept"] = std::string(".pdf,.png,.jpg,.jpeg,.gif,.webp,.csv,.txt,.xml,.xlsx,.xls,.ods,.docx,.doc,.odt,.zip");
  data["MaxMB"] = int64_t(5);
  data["Heute"] = heute;
  render(s, w, r, "betriebe_versand_anhaenge", std::move(data));
}

// Creates a rule (id 0) or changes one. The right is checked twice on a change: for the rule as
// stored and for the scope it is to get. With the first check alone, a user of one business could
// turn a rule of that business into one for all.
void handleVersandAnhangSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    // The value passed is 6 MiB against the 5 MB named to the user, which leaves room for the text
    // fields and part headers that travel with the file. The token can be read only after this
    // step.
    r.parseMultipartForm(6 * 1024 * 1024);
  } catch (const std::exception&) {
    flash::Set(w, r, "error", "Die Datei ist zu groß (höchstens 5 MB).");
    httpd::redirect(w, r, kVersandAnhangSeite, 303);
    return;
  }
  if (!auth::CSRFValid(r, ersterWert(r.postForm, "csrf_token"))) {
    csrfUngueltig(s, w, r);
    return;
  }
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Kein Betrieb aktiv.", 400);
    return;
  }
  if (!s.VersandAnhaenge) {
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  const auto& f = r.postForm;
  // An empty result ends the request without a further answer from here.
  const auto gewaehlt = formularDatensatz(s, w, r, "versand_anhang");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  // Where refused input goes back to: the empty form for a new rule, the editor of the same rule
  // (set below) for a change.
  std::string zurueck = std::string(kVersandAnhangSeite) + "?neu=1";
  if (id > 0) {
    betriebe::VersandAnhangRegel alt;
    try {
      // Only a missing rule is answered here; other failures leave the handler as exceptions.
      alt = s.VersandAnhaenge->Regel(id);
    } catch (const NotFound&) {
      nichtGefunden(w);
      return;
    }
    if (!versandAnhangDarf(s, r, alt.BetriebID)) {
      httpd::httpError(w, "Keine Berechtigung für diese Regel.", 403);
      return;
    }
    zurueck = std::string(kVersandAnhangSeite) + "?edit=" + std::to_string(id);
  }
  // the order by its column's rule: "abc" or "2,5" is refused, not 0
  try {
    regelnPruefen(r, "mail_auto_attachments", "betriebe_versand_anhaenge", {{"sortierung", "sort_order"}});
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  betriebe::VersandAnhangEingabe in;
  in.Name = ersterWert(f, "name");
  // One entry per ticked kind. With none ticked the field is absent and the list stays empty.
  if (auto it = f.find("belegarten[]"); it != f.end()) in.Belegarten = it->second;
  in.GueltigAb = ersterWert(f, "gueltig_ab");
  in.GueltigBis = ersterWert(f, "gueltig_bis");
  in.KundengruppeID = formGanzzahl(ersterWert(f, "kundengruppe_id"));
  in.Kundenart = ersterWert(f, "kundenart");
  in.Sprache = ersterWert(f, "sprache");
  in.Sortierung = formGanzzahl(ersterWert(f, "sortierung"));
  in.Mailtext = ersterWert(f, "mailtext");
  // Browsers do not send an unticked box, so absence means no. Whatever text is present counts as
  // yes, even "0".
  in.EinmalJeKunde = !ersterWert(f, "einmal").empty();
  in.Aktiv = !ersterWert(f, "aktiv").empty();
  // Only the exact value "alle" makes a rule for all businesses; another value or none ties it to
  // the active one.
  in.BetriebID = ersterWert(f, "geltung") == "alle" ? 0 : b.ID;
  if (!versandAnhangDarf(s, r, in.BetriebID)) {
    httpd::httpError(w, "Regeln für alle Betriebe darf nur anlegen, wer auf alle Betriebe zugreifen darf.", 403);
    return;
  }
  const httpd::FileHeader* datei = nullptr;
  // Browsers send an empty part for a file field left blank, so size 0 counts as no file. The
  // pointer refers into the request's form and is valid as long as that is.
  if (r.multipartForm) {
    if (auto it = r.multipartForm->file.find("datei"); it != r.multipartForm->file.end())
      for (const auto& x : it->second)
        if (x.size > 0) {
          datei = &x;
          break;
        }
  }
  // Stays empty without an upload. Speichern then receives an empty name and a null stream, and
  // whether the rule may do without a file is decided there.
  std::optional<std::istringstream> quelle;
  if (datei) {
    try {
      quelle.emplace(datei->read());
    } catch (const std::exception&) {
      flash::Set(w, r, "error", "Datei konnte nicht gelesen werden.");
      httpd::redirect(w, r, zurueck, 303);
      return;
    }
  }
  const auth::User* u = userFromContext(r);
  int64_t neu = 0;
  try {
    neu = s.VersandAnhaenge->Speichern(id, datei ? httpd::uploadDateiname(datei->filename) : "",
                                       quelle ? &*quelle : nullptr, u ? u->ID : 0, in);
  } catch (const std::exception& e) {
    // Separates internal errors, which get the general error answer, from refusals, whose sentence
    // is shown on the form. It reads the current exception and so works only inside the catch.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Versand-Anhang speichern");
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  // Uses the id returned by Speichern, since id is still 0 for a new rule.
  protokollieren(s, r, id > 0 ? "auto_attachment_update" : "auto_attachment_create", "mail_auto_attachment",
                 std::to_string(neu));
  flash::Set(w, r, "success", "Versand-Anhang „" + in.Name + "“ gespeichert.");
  httpd::redirect(w, r, kVersandAnhangSeite, 303);
}

void handleVersandAnhangUmschalten(Server& s, httpd::Request& r, httpd::Response& w) {
  auto g = versandAnhangAusAdresse(s, r, w, true);
  if (!g) return;
  try {
    // The new state is the opposite of the one loaded by the helper. g itself is not changed, so
    // in the message below a true g->Aktiv means that the rule has just been switched off.
    s.VersandAnhaenge->AktivSetzen(g->ID, !g->Aktiv);
    protokollieren(s, r, "auto_attachment_update", "mail_auto_attachment", std::to_string(g->ID));
    flash::Set(w, r, "success", "„" + g->Name + (g->Aktiv ? "“ ausgeschaltet." : "“ eingeschaltet."));
  } catch (const std::exception& e) {
    // Internal errors go on to the caller unchanged; only refusals become a message on the list
    // page.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, kVersandAnhangSeite, 303);
}

void handleVersandAnhangLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto g = versandAnhangAusAdresse(s, r, w, true);
  if (!g) return;
  try {
    s.VersandAnhaenge->Loeschen(g->ID);
    protokollieren(s, r, "auto_attachment_delete", "mail_auto_attachment", std::to_string(g->ID));
    // The name comes from the copy loaded before the deletion, so it is still at hand.
    flash::Set(w, r, "success", "„" + g->Name + "“ gelöscht. Das Versandprotokoll bleibt erhalten.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, kVersandAnhangSeite, 303);
}

// Sends the stored file of a rule. Being a plain read, it asks for access to the rule's business
// but for no token.
void handleVersandAnhangDatei(Server& s, httpd::Request& r, httpd::Response& w) {
  auto g = versandAnhangAusAdresse(s, r, w, false);
  if (!g) return;
  std::filesystem::path pfad;
  try {
    pfad = s.VersandAnhaenge->Pfad(*g);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return;
  }
  // The content comes from the storage path, while the name offered to the user is the one kept in
  // the rule. With false the answer carries "Content-Disposition: attachment".
  httpd::gespeicherteDateiAusliefern(w, r, pfad, g->FileName, false);
}

}  // namespace kh::web
