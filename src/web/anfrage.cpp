#include "web/anfrage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <re2/re2.h>

#include "audit/audit.h"
#include "backup/einstellungsregeln.h"
#include "auth/service.h"
#include "auth/session.h"
#include "common/abbruch.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/text.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "kompakt/kompakt.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "settings/settings.h"
#include "web/server.h"
#include "web/statisch.h"
#include "web/zugriff.h"

namespace kh::web {

bool formularPruefen(Server& s, httpd::Response& w, httpd::Request& r) {
  return formularPruefen(s, w, r, httpd::kStandardFormSpeicher);
}

int64_t nutzerID(const httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

bool formularPruefen(Server& s, httpd::Response& w, httpd::Request& r, int64_t limit) {
  try {
    httpd::parseAnyFormMax(&r, limit);
  } catch (const Invalid& e) {
    // a text that is no UTF-8: the message names the field
    httpd::httpError(w, e.what(), 400);
    return false;
  } catch (const std::exception&) {
    // The files of the form found no room on the way in: the full disk's
    // answer, which keeps the values that came.
    if (speicherVoll(std::current_exception())) {
      fehlerAntwort(s, w, r, "Formular annehmen", "", std::current_exception());
      return false;
    }
    httpd::httpError(w, "ungültige Anfrage", 400);
    return false;
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    csrfUngueltig(s, w, r);
    return false;
  }
  return true;
}

bool formularOderToken(Server& s, httpd::Response& w, httpd::Request& r) {
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    csrfUngueltig(s, w, r);
    return false;
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    csrfUngueltig(s, w, r);
    return false;
  }
  return true;
}

bool postFormTruthy(const httpd::Request& r, const std::string& name) {
  auto it = r.postForm.find(name);
  if (it == r.postForm.end()) return false;
  for (const auto& v : it->second) {
    std::string t = toLower(trim(v));
    if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
  }
  return false;
}

std::string ersterWert(const httpd::Values& v, std::string_view name) {
  auto it = v.find(std::string(name));
  return it == v.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string ersterWert(httpd::Request& r, std::string_view name) { return ersterWert(r.query(), name); }

int64_t formGanzzahl(std::string_view s) { return settings::parseInt(fmtde::trimSpace(s)).value_or(0); }

int64_t formSchluessel(std::string_view s) {
  const std::string t = fmtde::trimSpace(s);
  if (t.empty()) return 0;
  const auto id = settings::parseInt(t);
  if (!id || *id < 0) throw NotFound("Den Datensatz «" + t + "» gibt es nicht.");
  return *id;
}

std::optional<double> filterBetrag(std::string_view text, std::string_view feld, std::string& fehler) {
  if (fmtde::trimSpace(text).empty()) return std::nullopt;
  try {
    return fmtde::formBetrag(text, feld);
  } catch (const Invalid& e) {
    fehler += (fehler.empty() ? "" : " ") + std::string(e.what());
    return std::nullopt;
  }
}

void protokollieren(Server& s, httpd::Request& r, const std::string& aktion, const std::string& art,
                    const std::string& id) {
  const auth::User* u = userFromContext(r);
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, art, id, &r);
}

void nichtGefunden(httpd::Response& w) { httpd::httpError(w, "404 page not found", 404); }
void keineBerechtigung(httpd::Response& w) { httpd::httpError(w, "Keine Berechtigung für diese Aktion.", 403); }

bool skriptAnfrage(httpd::Request& r) {
  return !r.header.get("X-Requested-With").empty() ||
         r.header.get("Accept").find("application/json") != std::string::npos || !r.header.get("X-PJAX").empty() ||
         !r.formValue("_ajax").empty();
}

namespace {

// A self-contained German page of its own (no template, no database), for
// answers that must not depend on what may just have failed. The texts are
// HTML already. "Zurück" leads to zurueck (a local path); the page script
// goes back in the history instead where that is the same page. Nothing
// runs inline: the content security policy allows scripts of the site only.
void eigeneSeite(httpd::Response& w, int status, std::string_view titel, std::string_view inhalt,
                 std::string_view zurueck = "/") {
  w.header().del("Content-Length");
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  std::string out = R"HTML(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)HTML";
  out += titel;
  out += R"HTML( – KontorBuchhaus</title>
<link rel="icon" type="image/svg+xml" href=")HTML";
  out += staticURL("icons/icon.svg");
  out += R"HTML(">
<link rel="stylesheet" href=")HTML";
  out += staticURL("css/bootstrap.min.css");
  out += R"HTML(">
</head>
<body class="bg-light">
<main class="container py-5">
<div class="card mx-auto shadow-sm" style="max-width: 40rem">
<div class="card-body p-4">
<h1 class="h4 mb-3">)HTML";
  out += titel;
  out += "</h1>\n";
  out += inhalt;
  out += R"HTML(
<a class="btn btn-primary" id="kh-zurueck" data-back href=")HTML";
  out += httpd::htmlEscape(zurueck);
  out += R"HTML(">Zurück</a>
<a class="btn btn-secondary ms-2" href="/">Zur Startseite</a>
</div>
</div>
</main>
<script src=")HTML";
  out += staticURL("js/back-link.js");
  out += R"HTML("></script>
</body>
</html>
)HTML";
  w.write(out);
}

}  // namespace

void csrfUngueltig(Server&, httpd::Response& w, httpd::Request& r) {
  if (skriptAnfrage(r)) {
    httpd::httpError(w, "ungültiges CSRF-Token – die Seite ist nicht mehr aktuell, bitte neu laden.", 403);
    return;
  }
  eigeneSeite(w, 403, "Seite nicht mehr aktuell",
              "<p>Die Aktion wurde aus Sicherheitsgründen <strong>nicht</strong> ausgeführt, weil das Formular von "
              "einer Seite stammt, die vor einer neuen Anmeldung oder in einem anderen Fenster geöffnet wurde "
              "(ungültiges CSRF-Token).</p>\n<p class=\"text-muted\">Bitte zurückgehen, die Seite neu laden und die "
              "Eingabe wiederholen.</p>",
              refererZiel(r, "/"));
}

namespace {

// Whether a posted field carries a password or an access secret (the names
// the forms give them); the form's CSRF token is none.
bool geheimesFeld(std::string_view feld) {
  if (feld == "csrf_token") return false;
  const std::string n = toLower(std::string(feld));
  for (std::string_view t : {"password", "passwort", "kennwort", "passphrase", "secret", "api_key", "cred_", "token"})
    if (n.find(t) != std::string::npos) return true;
  return false;
}

// Nothing was stored (a full disk: 507; a database that cannot be
// reached: 503), and the user's input must not be lost with the answer. A
// page script gets the message; a page gets it with the posted fields in
// a form of its own that sends the same post again once the administrator
// has made room or the database is back, and the way back (the browser
// keeps what was typed there, too). A form that sent files comes back as a
// form that sends files, with a field to choose each again (a browser
// never lets a page fill one in).
void nichtsGespeichertAntwort(httpd::Response& w, httpd::Request& r, std::string_view zurueck, int status,
                              std::string_view titel, std::string_view text, std::string_view kennung,
                              std::string_view wann) {
  if (skriptAnfrage(r) || httpd::wantsJSON(r)) return httpd::httpError(w, std::string(text), status);
  std::string inhalt = "<p class=\"alert alert-danger\" id=\"" + std::string(kennung) + "\">" +
                       httpd::htmlEscape(std::string(text)) + "</p>\n";
  const std::string ziel = r.rawQuery.empty() ? r.rawPath : r.rawPath + "?" + r.rawQuery;
  if (r.method == "POST" && httpd::istLokalesZiel(ziel)) {
    const bool mitDatei = r.multipartForm != nullptr;
    inhalt += "<p>Ihre Eingaben sind unten aufbewahrt" +
              std::string(mitDatei ? " (eine hochgeladene Datei ist bitte erneut auszuwählen)" : "") +
              std::string(std::any_of(r.postForm.begin(), r.postForm.end(), [](const auto& f) { return geheimesFeld(f.first); })
                              ? " (Kennwörter und Zugangsschlüssel werden nicht aufbewahrt und sind bitte erneut einzugeben)"
                              : "") +
              ". " + std::string(wann) + " werden sie mit „Erneut senden“ noch einmal übertragen.</p>\n";
    inhalt += "<form method=\"post\" action=\"" + httpd::htmlEscape(ziel) + "\" id=\"kh-erneut-senden\" class=\"mb-3\"" +
              (mitDatei ? " enctype=\"multipart/form-data\"" : "") + ">\n";
    // A password or an access secret is never written into a page: its
    // field comes back empty, to be typed again.
    std::string geheime;
    int geheimNr = 0;
    for (const auto& [feld, werte] : r.postForm) {
      if (geheimesFeld(feld)) {
        const std::string id = "kh-erneut-geheim-" + std::to_string(++geheimNr);
        geheime += "<div class=\"mb-2\"><label class=\"form-label\" for=\"" + id + "\">" +
                   httpd::htmlEscape("Kennwort „" + feld + "“ erneut eingeben") +
                   "</label><input class=\"form-control\" type=\"password\" autocomplete=\"off\" name=\"" +
                   httpd::htmlEscape(feld) + "\" id=\"" + id + "\"></div>\n";
        continue;
      }
      for (const auto& wert : werte)
        inhalt += "<input type=\"hidden\" name=\"" + httpd::htmlEscape(feld) + "\" value=\"" + httpd::htmlEscape(wert) +
                  "\">\n";
    }
    inhalt += geheime;
    if (mitDatei) {
      int n = 0;
      for (const auto& [feld, dateien] : r.multipartForm->file) {
        if (dateien.empty()) continue;
        std::string namen;
        for (const auto& d : dateien)
          namen += (namen.empty() ? "" : ", ") + std::string("„") + httpd::uploadDateiname(d.filename) + "“";
        const std::string id = "kh-erneut-datei-" + std::to_string(++n);
        inhalt += "<div class=\"mb-2\"><label class=\"form-label\" for=\"" + id + "\">" +
                  httpd::htmlEscape((dateien.size() > 1 ? "Dateien " : "Datei ") + namen + " erneut auswählen") +
                  "</label><input class=\"form-control\" type=\"file\" required name=\"" + httpd::htmlEscape(feld) +
                  "\" id=\"" + id + "\"" + (dateien.size() > 1 ? " multiple" : "") + "></div>\n";
      }
    }
    inhalt += "<button class=\"btn btn-warning\" type=\"submit\">Erneut senden</button>\n</form>\n";
  } else if (r.method == "GET" && httpd::istLokalesZiel(ziel)) {
    inhalt += "<p class=\"mb-3\"><a class=\"btn btn-warning\" id=\"kh-erneut-versuchen\" href=\"" +
              httpd::htmlEscape(ziel) + "\">Erneut versuchen</a></p>\n";
  }
  eigeneSeite(w, status, titel, inhalt, httpd::istLokalesZiel(zurueck) ? std::string(zurueck) : refererZiel(r, "/"));
}

void speicherVollAntwort(httpd::Response& w, httpd::Request& r, std::string_view vorgang, std::string_view zurueck,
                         const std::exception_ptr& err) {
  log::line(log::kFehler, std::string(vorgang) + ": " + speicherVollProtokoll(err));
  nichtsGespeichertAntwort(w, r, zurueck, 507, "Speicherplatz voll", speicherVollMeldung(err), "kh-speicher-voll",
                           "Sobald wieder Platz ist,");
}

void datenbankWegAntwort(httpd::Response& w, httpd::Request& r, std::string_view vorgang, std::string_view zurueck,
                         const std::exception_ptr& err) {
  log::line(log::kFehler, std::string(vorgang) + ": " + errorText(err));
  nichtsGespeichertAntwort(w, r, zurueck, 503, "Datenbank nicht erreichbar", kDatenbankWegText, "kh-datenbank-weg",
                           "Sobald die Datenbank wieder erreichbar ist,");
}

// A busy database is no fault of the request nor of the system: a warning,
// and the answer that says to try again.
void datenbankBelegtAntwort(httpd::Response& w, httpd::Request& r, std::string_view vorgang,
                            std::string_view zurueck, const std::exception_ptr& err) {
  log::line(log::kWarnung, std::string(vorgang) + ": " + errorText(err));
  nichtsGespeichertAntwort(w, r, zurueck, 503, "Datenbank belegt", kDatenbankBelegtText, "kh-datenbank-belegt",
                           "In einigen Sekunden");
}

// The request's stop (Anlass) when it was set: the server stops, or its
// client has gone; then whatever failed failed for that.
const abbruch::Anlass* gestoppt(const std::exception_ptr& err) {
  const abbruch::Anlass* a = abbruch::aktuell();
  if (a && (a->ausgeloest() || errorIs<abbruch::Abgebrochen>(err))) return a;
  return nullptr;
}

// A request cut by the stop: a warning, as the stop is no fault, and the
// answer for a client that still waits (the server stops: it may send the
// request again to the next one).
void abgebrochenAntwort(httpd::Response& w, httpd::Request& r, std::string_view vorgang, std::string_view zurueck,
                        const abbruch::Anlass& a, const std::exception_ptr& err) {
  log::abbruchZeile(std::string(vorgang) + ": abgebrochen, " + a.grund() + " (" + errorText(err) + ")");
  if (w.headerWritten()) return;
  nichtsGespeichertAntwort(w, r, zurueck, 503, "Anfrage abgebrochen",
                           "Die Anfrage wurde abgebrochen (" + a.grund() +
                               ") – nichts wurde gespeichert. Bitte in einigen Sekunden erneut versuchen.",
                           "kh-abgebrochen", "In einigen Sekunden");
}

// The damaged kept file in the chain of err, or none.
std::optional<DateiBeschaedigt> beschaedigteDatei(const std::exception_ptr& err) {
  for (std::exception_ptr cur = err; cur;) {
    try {
      std::rethrow_exception(cur);
    } catch (const DateiBeschaedigt& d) {
      return d;
    } catch (const Error& e) {
      cur = e.cause();
    } catch (const std::exception&) {
      // a cause of no Error type names no kept file
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// An issued file that is no longer the one issued: said as such, with the
// way back to it (the copy in a backup), never as a bare failure.
void beschaedigtAntwort(httpd::Response& w, httpd::Request& r, std::string_view vorgang, std::string_view zurueck,
                        const DateiBeschaedigt& d) {
  log::line(log::kFehler, std::string(vorgang) + ": " + d.what() + " (" + d.Pfad + ", SHA-256 " + d.Sha256 + ")");
  if (skriptAnfrage(r) || httpd::wantsJSON(r)) return httpd::httpError(w, d.what(), 500);
  std::string inhalt = "<p class=\"alert alert-danger\" id=\"kh-datei-beschaedigt\">" + httpd::htmlEscape(d.Was) +
                       " ist beschädigt: die gespeicherte Datei stimmt nicht mehr mit der Prüfsumme überein, die bei "
                       "der Ausstellung vermerkt wurde. Sie wird nicht ausgegeben und nicht neu erzeugt – ein neu "
                       "erzeugtes PDF wäre nicht mehr das ausgestellte.</p>\n";
  inhalt += "<p><strong>So wird es wiederhergestellt:</strong> die Datei <code>" + httpd::htmlEscape(d.Pfad) +
            "</code> aus einer Sicherung holen (das Archiv hält sie unter eben diesem Pfad) und an ihre Stelle im "
            "Upload-Ordner des Servers legen (der Ordner, den <code>[paths] uploads</code> der Konfiguration nennt, "
            "ohne das führende „uploads/“). Die richtige Kopie hat die Prüfsumme (SHA-256) "
            "<code id=\"kh-pruefsumme\">" + httpd::htmlEscape(d.Sha256) +
            "</code>, zu prüfen mit <code>sha256sum</code>. Danach lässt sich die Datei wieder herunterladen; "
            "bis dahin bitte den Administrator verständigen.</p>\n";
  eigeneSeite(w, 500, "Ausgestellte Datei beschädigt", inhalt,
              httpd::istLokalesZiel(zurueck) ? std::string(zurueck) : refererZiel(r, "/"));
}

}  // namespace

void fehlerAntwort(Server&, httpd::Response& w, httpd::Request& r, std::string_view vorgang,
                   std::string_view zurueck, std::exception_ptr err) {
  if (const abbruch::Anlass* a = gestoppt(err)) return abgebrochenAntwort(w, r, vorgang, zurueck, *a, err);
  if (speicherVoll(err) && !w.headerWritten()) return speicherVollAntwort(w, r, vorgang, zurueck, err);
  if (datenbankWeg(err) && !w.headerWritten()) return datenbankWegAntwort(w, r, vorgang, zurueck, err);
  if (datenbankBelegt(err) && !w.headerWritten()) return datenbankBelegtAntwort(w, r, vorgang, zurueck, err);
  if (const auto d = beschaedigteDatei(err); d && !w.headerWritten()) return beschaedigtAntwort(w, r, vorgang, zurueck, *d);
  const ErrorKind art = errorKind(err);
  const bool roh = errorIsRaw(err);
  const bool skript = skriptAnfrage(r) || httpd::wantsJSON(r);
  const std::string text = roh ? std::string() : errorText(err);
  // An answer already begun cannot change its status any more.
  if (w.headerWritten()) {
    log::line(log::kFehler, std::string(vorgang) + ": " + errorText(err));
    return;
  }
  switch (art) {
    case ErrorKind::NotFound:
      return nichtGefunden(w);
    case ErrorKind::Refused:
      return httpd::httpError(w, roh ? "Keine Berechtigung für diese Aktion." : httpd::fehlerSatz(text), 403);
    case ErrorKind::Invalid:
    case ErrorKind::Conflict:
      if (!roh) {
        if (!zurueck.empty() && !skript) {
          flash::Set(w, r, "error", httpd::fehlerSatz(text));
          return httpd::redirect(w, r, zurueck, 303);
        }
        return httpd::httpError(w, httpd::fehlerSatz(text), art == ErrorKind::Invalid ? 400 : 409);
      }
      break;
    case ErrorKind::Internal:
      if (!roh && !zurueck.empty() && !skript) {
        flash::Set(w, r, "error", httpd::fehlerSatz(text));
        return httpd::redirect(w, r, zurueck, 303);
      }
      break;
  }
  log::line(log::kFehler, std::string(vorgang) + ": " + errorText(err));
  std::string satz = roh || text.empty() ? "Interner Fehler bei „" + std::string(vorgang) +
                                               "“. Die Einzelheiten stehen im Protokoll."
                                         : "Fehler bei „" + std::string(vorgang) + "“: " + httpd::fehlerSatz(text);
  if (skript) return httpd::httpError(w, satz, 500);
  eigeneSeite(w, 500, "Fehler", "<p>" + httpd::htmlEscape(satz) + "</p>\n",
              httpd::istLokalesZiel(zurueck) ? std::string(zurueck) : refererZiel(r, "/"));
}

void nebenbeiSchreiben(std::string_view was, const std::function<void()>& schreiben) {
  try {
    schreiben();
  } catch (const std::exception&) {
    const std::exception_ptr err = std::current_exception();
    log::line(log::kFehler, std::string(was) + " nicht gespeichert: " +
                                (speicherVoll(err) ? speicherVollProtokoll(err) : errorText(err)));
  }
}

std::vector<int64_t> formIDs(httpd::Request& r, std::string_view feld, size_t hoechstens) {
  std::vector<int64_t> out;
  try {
    r.parseForm();
  } catch (const std::exception&) {
    // the query values still count
  }
  std::set<int64_t> gesehen;
  auto nimm = [&](const std::vector<std::string>& werte) {
    for (const auto& v : werte)
      for (const auto& teil : split(v, ',')) {
        const std::string t = trim(teil);
        if (t.empty() || t.find_first_not_of("0123456789+") != std::string::npos) continue;
        int64_t id = formGanzzahl(t);
        if (id < 1 || gesehen.count(id) || out.size() >= hoechstens) continue;
        gesehen.insert(id);
        out.push_back(id);
      }
  };
  if (auto it = r.form.find(std::string(feld)); it != r.form.end()) {
    nimm(it->second);
  } else if (auto q = r.query().find(std::string(feld)); q != r.query().end()) {
    nimm(q->second);
  }
  return out;
}

std::string refererZiel(httpd::Request& r, const std::string& fallback) {
  std::string rest = trim(r.header.get("Referer"));
  const auto p = rest.find("://");
  if (p == std::string::npos) return fallback;
  rest = rest.substr(p + 3);
  const auto schnitt = rest.find('/');
  const std::string host = schnitt == std::string::npos ? rest : rest.substr(0, schnitt);
  if (host.empty() || host != r.host) return fallback;
  rest = schnitt == std::string::npos ? "/" : rest.substr(schnitt);
  if (auto h = rest.find('#'); h != std::string::npos) rest = rest.substr(0, h);
  return httpd::istLokalesZiel(rest) ? rest : fallback;
}

std::map<std::string, std::string> zuLangeFelder(const httpd::Values& form, std::string_view table) {
  std::map<std::string, std::string> out;
  // Blanks around a text are not kept: what is stored is counted.
  for (const auto& [feld, werte] : form)
    for (const auto& w : werte)
      if (std::string f = schema::ZuLang(table, feld, trim(w)); !f.empty()) {
        out[feld] = std::move(f);
        break;
      }
  return out;
}

std::string laengenMeldung(const std::map<std::string, std::string>& fehler,
                           const std::map<std::string, std::string>& labels) {
  std::vector<std::string> teile;
  for (const auto& [feld, text] : fehler) {
    const auto it = labels.find(feld);
    teile.push_back((it == labels.end() ? feld : it->second) + ": " + text);
  }
  return join(teile, "; ");
}

namespace {

struct Laengenfeld {
  std::string tabelle, spalte, label;
};
using Laengenfelder = std::map<std::string, Laengenfeld, std::less<>>;

// The label's text as the page shows it: without markup, template actions
// and the required mark.
std::string labelText(std::string t) {
  static const RE2 markup(R"re(<[^>]*>|\{\{.*?\}\}|\*)re");
  static const RE2 leer(R"re(\s+)re");
  RE2::GlobalReplace(&t, markup, "");
  RE2::GlobalReplace(&t, leer, " ");
  return trim(replaceAll(std::move(t), "&amp;", "&"));
}

// Every field's label in a template, by the field's name.
std::map<std::string, std::string, std::less<>> feldLabelsAus(std::string_view quelle) {
  static const RE2 labelRe(R"re((?s)<label\b[^>]*\bfor="([^"]+)"[^>]*>(.*?)</label>)re");
  static const RE2 feldRe(R"re((<(?:input|textarea|select)\b[^>]*>))re");
  static const RE2 nameRe(R"re(\sname="([^"{]+)")re");
  static const RE2 idRe(R"re(\sid="([^"]+)")re");
  static const RE2 ariaRe(R"re(\saria-label="([^"{]+)")re");
  static const RE2 platzhalterRe(R"re(\splaceholder="([^"{]+)")re");
  static const RE2 umschliessendRe(
      R"re(<label\b[^>]*>([^<]*)<(?:input|textarea|select)\b[^>]*\sname="([^"{]+)")re");
  std::map<std::string, std::string, std::less<>> labels, umschlossen, out;
  {
    re2::StringPiece rest(quelle.data(), quelle.size());
    std::string id, text;
    while (RE2::FindAndConsume(&rest, labelRe, &id, &text)) labels.emplace(id, labelText(text));
  }
  {
    re2::StringPiece rest(quelle.data(), quelle.size());
    std::string text, name;
    while (RE2::FindAndConsume(&rest, umschliessendRe, &text, &name))
      if (std::string t = labelText(text); !t.empty()) umschlossen.emplace(name, std::move(t));
  }
  re2::StringPiece rest(quelle.data(), quelle.size());
  std::string tag;
  while (RE2::FindAndConsume(&rest, feldRe, &tag)) {
    std::string name, id, label;
    if (!RE2::PartialMatch(tag, nameRe, &name) || out.count(name)) continue;
    if (RE2::PartialMatch(tag, idRe, &id))
      if (auto it = labels.find(id); it != labels.end()) label = it->second;
    if (label.empty())
      if (auto it = umschlossen.find(name); it != umschlossen.end()) label = it->second;
    if (label.empty()) RE2::PartialMatch(tag, ariaRe, &label);
    if (label.empty()) RE2::PartialMatch(tag, platzhalterRe, &label);
    if (!label.empty()) out.emplace(name, std::move(label));
  }
  // A field drawn by a template of its own ({{template "_konto_feld" (dict
  // "Feld" "name" "ID" "id" …)}}) names its field and id in the call: the
  // label for that id, else the call's "Aria", is the field's.
  static const RE2 aufrufRe(R"re(\{\{-?\s*template\s+"[^"]+"\s+\(dict\b([^}]*)\)\s*-?\}\})re");
  static const RE2 paarRe(R"re("([A-Z]\w*)"\s+"([^"{]*)")re");
  re2::StringPiece aufrufe(quelle.data(), quelle.size());
  std::string argumente;
  while (RE2::FindAndConsume(&aufrufe, aufrufRe, &argumente)) {
    std::map<std::string, std::string> werte;
    re2::StringPiece paare(argumente);
    std::string schluessel, wert;
    while (RE2::FindAndConsume(&paare, paarRe, &schluessel, &wert)) werte.emplace(schluessel, wert);
    const auto feld = werte.find("Feld");
    if (feld == werte.end() || out.count(feld->second)) continue;
    std::string label;
    if (auto id = werte.find("ID"); id != werte.end())
      if (auto it = labels.find(id->second); it != labels.end()) label = it->second;
    if (auto aria = werte.find("Aria"); label.empty() && aria != werte.end()) label = aria->second;
    if (!label.empty()) out.emplace(feld->second, std::move(label));
  }
  return out;
}

Laengenfelder laengenfelderAus(std::string_view quelle) {
  // A label and its field may name each other through a template action
  // ("{{$p}}-name"): the same text in both is the same field.
  static const RE2 feldRe(R"re((<(?:input|textarea)\b[^>]*>))re");
  static const RE2 nameRe(R"re(\sname="([^"{]+)")re");
  static const RE2 maxRe(R"re(\smaxlength="\{\{\s*spaltenlaenge\s+"([^"]+)"\s+"([^"]+)"\s*\}\}")re");
  const auto labels = feldLabelsAus(quelle);
  Laengenfelder out;
  re2::StringPiece rest(quelle.data(), quelle.size());
  std::string tag;
  while (RE2::FindAndConsume(&rest, feldRe, &tag)) {
    std::string name, tabelle, spalte;
    if (!RE2::PartialMatch(tag, nameRe, &name) || !RE2::PartialMatch(tag, maxRe, &tabelle, &spalte)) continue;
    const auto it = labels.find(name);
    out.emplace(name, Laengenfeld{tabelle, spalte, it != labels.end() ? it->second : name});
  }
  return out;
}

// Read once per page: the templates are part of the program.
const Laengenfelder& laengenfelder(std::string_view seite) {
  static std::mutex sperre;
  static std::map<std::string, Laengenfelder, std::less<>> gelesen;
  std::lock_guard<std::mutex> l(sperre);
  auto it = gelesen.find(seite);
  if (it == gelesen.end())
    it = gelesen.emplace(std::string(seite), laengenfelderAus(webArchiv().read(vorlagenPfad(seite)))).first;
  return it->second;
}

}  // namespace

std::string Feldlabels::operator()(std::string_view feld, std::string_view sonst) const {
  const auto l = labels_.find(feld);
  if (l != labels_.end()) return l->second;
  return std::string(sonst.empty() ? feld : sonst);
}

std::string Ablehnungen::text() const { return join(texte_, "; "); }

std::map<std::string, std::string, std::less<>> seitenLabels(std::string_view seite, std::string_view pfad) {
  // the page's forms: the pattern of each one's action ({{…}} any part of a
  // path) and its labels; "" the whole page's
  struct Gelesen {
    std::vector<std::pair<std::unique_ptr<RE2>, std::map<std::string, std::string, std::less<>>>> formulare;
    std::map<std::string, std::string, std::less<>> ganz;
  };
  static std::mutex sperre;
  static std::map<std::string, Gelesen, std::less<>> gelesen;
  std::lock_guard<std::mutex> l(sperre);
  auto it = gelesen.find(seite);
  if (it == gelesen.end()) {
    const std::string quelle(webArchiv().read(vorlagenPfad(seite)));
    Gelesen g;
    g.ganz = feldLabelsAus(quelle);
    static const RE2 formRe(R"re((?s)<form\b[^>]*\baction="([^"]*)"[^>]*>(.*?)</form>)re");
    re2::StringPiece rest(quelle);
    std::string aktion, inhalt;
    while (RE2::FindAndConsume(&rest, formRe, &aktion, &inhalt)) {
      if (aktion.empty()) continue;
      std::string muster;
      // an action that depends on the record ({{if $b}}…/edit{{else}}/new{{end}})
      // is either of its paths; any other action is any part of a path
      std::vector<bool> zweige;
      for (size_t i = 0; i < aktion.size();) {
        if (aktion.compare(i, 2, "{{") == 0) {
          const size_t e = aktion.find("}}", i);
          std::string befehl = aktion.substr(i + 2, e == std::string::npos ? std::string::npos : e - i - 2);
          befehl = trim(std::string_view(befehl).substr(befehl.starts_with("-") ? 1 : 0));
          if (befehl.ends_with("-")) befehl = trim(befehl.substr(0, befehl.size() - 1));
          if (befehl.starts_with("if ") || befehl.starts_with("with ")) {
            zweige.push_back(true);
            muster += "(?:";
          } else if (befehl.starts_with("range ")) {
            zweige.push_back(false);
          } else if ((befehl == "else" || befehl.starts_with("else ")) && !zweige.empty() && zweige.back()) {
            muster += "|";
          } else if (befehl == "end" && !zweige.empty()) {
            if (zweige.back()) muster += ")?";
            zweige.pop_back();
          } else {
            muster += "[^/?]*";
          }
          i = e == std::string::npos ? aktion.size() : e + 2;
          continue;
        }
        muster += RE2::QuoteMeta(std::string(1, aktion[i]));
        ++i;
      }
      for (const bool zweig : zweige)
        if (zweig) muster += ")?";
      g.formulare.emplace_back(std::make_unique<RE2>(muster), feldLabelsAus(inhalt));
    }
    it = gelesen.emplace(std::string(seite), std::move(g)).first;
  }
  if (!pfad.empty())
    for (const auto& [muster, labels] : it->second.formulare)
      if (RE2::FullMatch(pfad, *muster)) {
        // the form's own labels first, the page's for what it leaves out
        auto out = labels;
        for (const auto& [feld, label] : it->second.ganz) out.emplace(feld, label);
        return out;
      }
  return it->second.ganz;
}

std::string einstellungsWert(std::string_view key, std::string_view wert) {
  const backup::Einstellungsregel* regel = backup::SeitenRegel(key);
  const std::string t = trim(std::string(wert));
  if (!regel) return std::string(wert);
  // a time of day as the one reader gives it ("0:30" is kept as 00:30)
  if (regel->art == backup::Regelart::Uhrzeit)
    if (const auto u = schema::UhrzeitLesen(t)) return *u;
  // An amount or number typed in German notation ("0,35", "1.000") is kept
  // in the plain notation its readers and the page's number field read back
  // ("0.35", "1000"); one that is no number is left for the check to refuse.
  if (regel->art == backup::Regelart::Betrag || regel->art == backup::Regelart::Zahl) {
    if (t.empty() || t.find_first_of(",.") == std::string::npos) return std::string(wert);
    try {
      const auto z = fmtde::ZahlLesen(t, fmtde::Zahlquelle::Formular);
      if (!z || z->einheit != fmtde::Zahleinheit::Keine || !std::isfinite(z->wert)) return std::string(wert);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", std::clamp(z->nachkomma, 0, 10), z->wert);
      return buf;
    } catch (const Invalid&) {
      // refused with its label by the rule's check
      return std::string(wert);
    }
  }
  if (regel->art != backup::Regelart::Ganzzahl) return std::string(wert);
  // "1.000", "12.345.678": groups of three after the first one to three digits
  static const RE2 gruppiert(R"(-?[0-9]{1,3}(\.[0-9]{3})+)");
  if (!RE2::FullMatch(t, gruppiert)) return std::string(wert);
  std::string ziffern;
  for (char c : t)
    if (c != '.') ziffern += c;
  return ziffern;
}

std::vector<std::pair<std::string, std::string>> einstellungenPruefen(const httpd::Request& r, std::string_view seite,
                                                                      const std::map<std::string, std::string>& keys,
                                                                      const std::vector<std::string>* nur) {
  const auto labels = seite.empty() ? std::map<std::string, std::string, std::less<>>{} : seitenLabels(seite, r.path);
  std::vector<std::string> fehler;
  std::vector<std::pair<std::string, std::string>> konten;
  for (const auto& [feld, werte] : r.form) {
    if (nur && std::find(nur->begin(), nur->end(), feld) == nur->end()) continue;
    std::string key = feld;
    if (auto k = keys.find(feld); k != keys.end()) key = k->second;
    if (key.empty() || werte.empty()) continue;
    const backup::Einstellungsregel* regel = backup::SeitenRegel(key);
    if (!regel) continue;
    const std::string wert = einstellungsWert(key, werte.front());
    if (trim(wert).empty() && regel->art != backup::Regelart::Pflicht) continue;
    if (regel->art == backup::Regelart::Schalter && wert == "on") continue;
    const auto l = labels.find(feld);
    const std::string label = l == labels.end() ? regel->name : l->second;
    if (const std::string grund = backup::EinstellungsWertPruefen(*regel, wert); !grund.empty())
      fehler.push_back("„" + label + "“: «" + wert + "» – " + grund + ".");
    else if (regel->art == backup::Regelart::Konto && trim(wert) != "0")
      konten.emplace_back(label, trim(wert));
  }
  if (!fehler.empty()) throw Invalid(join(fehler, "; "));
  return konten;
}

std::map<std::string, std::string> regelnPruefen(const httpd::Request& r, std::string_view tabelle,
                                                 std::string_view seite,
                                                 const std::map<std::string, std::string>& spalten, Server* s,
                                                 std::optional<int64_t> betrieb) {
  const httpd::Values& form = r.form;
  const auto labels = seite.empty() ? std::map<std::string, std::string, std::less<>>{} : seitenLabels(seite, r.path);
  std::map<std::string, std::string> out;
  std::vector<std::string> fehler;
  // the references by the table whose rule they follow
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> verweise;
  // (table, column, id) -> the field's label: two fields may stand for one
  // column (a debit and a credit account)
  std::map<std::tuple<std::string, std::string, std::string>, std::string> verweisFeld;
  std::optional<schema::Steuersaetze> saetze;
  for (const auto& [feld, werte] : form) {
    std::string spalte = feld;
    if (auto m = spalten.find(feld); m != spalten.end()) spalte = m->second;
    // the key names the record a form edits, it is no value of it (empty
    // for a new one); the handler looks the record up
    if (spalte.empty() || spalte == "id") continue;
    // a field kept in no column of the table follows the rule of the column
    // of another that keeps such a value ("table.column": the money account
    // an asset is paid from)
    std::string regelTabelle(tabelle);
    if (const size_t punkt = spalte.find('.'); punkt != std::string::npos) {
      regelTabelle = spalte.substr(0, punkt);
      spalte = spalte.substr(punkt + 1);
    }
    const schema::Regel* regel = schema::SpaltenRegel(regelTabelle, spalte);
    if (!regel) continue;
    // Texts, addresses and identifiers are the handlers' with their own
    // messages, widths the page's (laengenFehler); a switch is its checkbox.
    using W = schema::Wertart;
    const W art = regel->art;
    // A choice from a list the database keeps is checked against it.
    const bool liste = !regel->listeTabelle.empty();
    if (art != W::Betrag && art != W::Menge && art != W::Prozent && art != W::Steuersatz && art != W::Ganzzahl &&
        art != W::Datum && art != W::Zeitpunkt && art != W::Uhrzeit && art != W::Auswahl && art != W::Verweis &&
        !liste)
      continue;
    const auto l = labels.find(feld);
    const std::string label = l == labels.end() ? regel->label : l->second;
    for (const auto& wert : werte) {
      try {
        out[feld] = schema::WertPruefen(regelTabelle, spalte, wert, fmtde::Zahlquelle::Formular, label);
        // a rate of the business's list (before one is chosen, of any
        // business's; where none is set up the form offers the usual ones):
        // the rates are read once per post
        if (art == W::Steuersatz && regel->nurEingerichtet && s && !out[feld].empty()) {
          if (!saetze) saetze = schema::Steuersaetze::Laden(s->DB);
          if (!saetze->leer())
            schema::SteuersatzPruefen(regelTabelle, spalte, std::stod(out[feld]), *saetze, betrieb.value_or(-1), wert,
                                      label);
        }
        if ((regel->art == schema::Wertart::Verweis || liste) && !out[feld].empty()) {
          verweise[regelTabelle].emplace_back(spalte, out[feld]);
          verweisFeld.emplace(std::tuple{regelTabelle, spalte, out[feld]}, label);
        }
      } catch (const schema::WertFehler& e) {
        fehler.push_back(e.what());
        break;
      }
    }
  }
  if (fehler.empty() && s)
    for (const auto& [t, werte] : verweise) {
      try {
        schema::VerweisePruefen(s->DB, t, werte, betrieb);
      } catch (const schema::WertFehler& e) {
        // named as the page names the field; a row named by its number
        // rather than its id is the field's of that column
        std::string label;
        if (auto it = verweisFeld.find({e.tabelle(), e.spalte(), e.wert()}); it != verweisFeld.end())
          label = it->second;
        else
          for (const auto& [schluessel, l] : verweisFeld)
            if (std::get<0>(schluessel) == e.tabelle() && std::get<1>(schluessel) == e.spalte()) {
              label = l;
              break;
            }
        throw Invalid("„" + (label.empty() ? e.label() : label) + "“: «" + e.wert() + "» " + e.grund() + ".");
      }
    }
  if (!fehler.empty()) throw Invalid(join(fehler, "; "));
  return out;
}

std::optional<double> spaltenZahl(std::string_view text, std::string_view tabelle, std::string_view spalte,
                                  std::string_view label) {
  const schema::Regel* regel = schema::SpaltenRegel(tabelle, spalte);
  if (!regel) throw Error("keine Regel für die Spalte " + std::string(tabelle) + "." + std::string(spalte));
  // a refusal is the rule's (schema::WertFehler, a kh::Invalid naming the
  // column, so that the form marks the field)
  const std::string wert = schema::WertPruefen(tabelle, spalte, text, fmtde::Zahlquelle::Formular, label);
  if (wert.empty()) return std::nullopt;
  // the stored form is plain notation, as the rule wrote it
  const auto v = fmtde::ZahlLesen(wert, fmtde::Zahlquelle::Austausch);
  if (!v) throw Error("Spalte " + std::string(tabelle) + "." + std::string(spalte) + " gab «" + wert + "»");
  return v->wert;
}

double gepruefteZahl(const std::map<std::string, std::string>& werte, std::string_view feld, double leer) {
  const auto it = werte.find(std::string(feld));
  if (it == werte.end() || it->second.empty()) return leer;
  const auto v = fmtde::ZahlLesen(it->second, fmtde::Zahlquelle::Austausch);
  if (!v) return leer;
  return v->wert;
}

double feldZahl(const httpd::Request& r, std::string_view feld, std::string_view tabelle, std::string_view spalte,
                std::string_view seite, double leer) {
  const std::string label = seite.empty() ? std::string() : Feldlabels(seite, r.path)(feld);
  return spaltenZahl(ersterWert(r.form, feld), tabelle, spalte, label == feld ? std::string_view() : label)
      .value_or(leer);
}

void verweiseDerFelderPruefen(Server& s, const httpd::Request& r, std::string_view tabelle, std::string_view seite,
                              const std::map<std::string, std::string>& felder, std::optional<int64_t> betrieb) {
  std::vector<std::pair<std::string, std::string>> werte;
  std::map<std::string, std::string> feldVon;
  for (const auto& [feld, spalte] : felder) {
    const std::string wert = trim(ersterWert(r.form, feld));
    if (wert.empty()) continue;
    werte.emplace_back(spalte, wert);
    feldVon[spalte] = feld;
  }
  if (werte.empty()) return;
  try {
    schema::VerweisePruefen(s.DB, tabelle, werte, betrieb);
  } catch (const schema::WertFehler& e) {
    const auto labels = seite.empty() ? std::map<std::string, std::string, std::less<>>{} : seitenLabels(seite, r.path);
    const auto l = labels.find(feldVon[e.spalte()]);
    throw Invalid("„" + (l == labels.end() ? e.label() : l->second) + "“: «" + e.wert() + "» " + e.grund() + ".");
  }
}

namespace {

// The column a refusal names, and the label its message gives it: of the
// first error in the chain that carries its column.
struct Spaltennennung {
  std::string tabelle, spalte, label;
};

// The label a message opens with („Label“), "" without one.
std::string kopfLabel(std::string_view meldung) {
  static constexpr std::string_view auf = "„", zu = "“";
  if (!meldung.starts_with(auf)) return "";
  const size_t e = meldung.find(zu, auf.size());
  return e == std::string_view::npos ? "" : std::string(meldung.substr(auf.size(), e - auf.size()));
}

std::optional<Spaltennennung> spaltennennung(std::exception_ptr p) {
  for (int tiefe = 0; p && tiefe < 16; ++tiefe) {
    try {
      std::rethrow_exception(p);
    } catch (const schema::WertFehler& e) {
      return Spaltennennung{e.tabelle(), e.spalte(), e.label()};
    } catch (const schema::SpaltenFehler& e) {
      return Spaltennennung{e.tabelle(), e.spalte(), kopfLabel(e.what())};
    } catch (const db::Abgewiesen& e) {
      return Spaltennennung{e.tabelle(), e.spalte(), kopfLabel(e.what())};
    } catch (const db::Doppelt& e) {
      // a key of one column besides the business names its field
      std::vector<std::string> spalten;
      for (const auto& c : split(e.schluessel(), ','))
        if (const std::string t = trim(c); !t.empty() && t != "betrieb_id") spalten.push_back(t);
      if (spalten.size() != 1 || !schema::SpaltenRegel(e.tabelle(), spalten[0])) return std::nullopt;
      return Spaltennennung{e.tabelle(), spalten[0], kopfLabel(e.what())};
    } catch (const Error& e) {
      p = e.cause();
    } catch (const std::exception&) {  // a cause of no kind of ours names no column
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string feldMeldung(std::string_view seite, const httpd::Request& r, std::exception_ptr err) {
  const std::string text = anzeigeText(err);
  const std::optional<Spaltennennung> n = spaltennennung(err);
  if (!n || n->label.empty()) return text;
  // the field that stands for the column: by the page's maxlength, else by
  // its name
  std::string feld;
  for (const auto& [name, f] : laengenfelder(seite))
    if (f.tabelle == n->tabelle && f.spalte == n->spalte) feld = name;
  if (feld.empty()) feld = n->spalte;
  const auto labels = seitenLabels(seite, r.path);
  const auto l = labels.find(feld);
  if (l == labels.end() || l->second.empty() || l->second == n->label) return text;
  return replaceAll(text, "„" + n->label + "“", "„" + l->second + "“");
}

std::map<std::string, std::pair<std::string, std::string>> laengenFehlerJeFeld(const httpd::Values& form,
                                                                               std::string_view seite) {
  const Laengenfelder& felder = laengenfelder(seite);
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& [feld, werte] : form) {
    const auto it = felder.find(feld);
    if (it == felder.end()) continue;
    for (const auto& w : werte)
      if (std::string f = schema::ZuLang(it->second.tabelle, it->second.spalte, trim(w)); !f.empty()) {
        out.emplace(feld, std::pair{it->second.label, std::move(f)});
        break;
      }
  }
  return out;
}

std::string laengenFehler(const httpd::Values& form, std::string_view seite) {
  std::vector<std::string> teile;
  for (const auto& [feld, fehler] : laengenFehlerJeFeld(form, seite)) teile.push_back(fehler.first + ": " + fehler.second);
  return join(teile, "; ");
}

}  // namespace kh::web
