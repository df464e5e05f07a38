/*
 * Answers the actions of the settings pages: renewing the cron token, storing service credentials,
 * importing a chart of accounts, handling POP3 mailboxes and saving mail texts. A posted form
 * passes the token check (and, for mailboxes, a check of the record) before anything is changed;
 * the outcome then travels as a flash message through a 303 redirect, so reloading the page does
 * not send the form again. Errors meant for the user are shown in that message. An exception that
 * errorIsRaw recognises is rethrown or handed to fehlerAntwort instead, which keeps its text out
 * of the message.
 */
#include <openssl/rand.h>

#include <boost/json.hpp>

#include "fmtde/fmtde.h"
#include "audit/audit.h"
#include "betriebe/eingang/postfach.h"
#include "auth/service.h"
#include "auth/session.h"
#include "common/log.h"
#include "common/strings.h"
#include "cronjobs/cronjobs.h"
#include "finance/kontenrahmen.h"
#include "finance/pop3_accounts.h"
#include "flash/flash.h"
#include "fmtde/text.h"
#include "geheim/dienste.h"
#include "geheim/geheim.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "mailtexte/mailtexte.h"
#include "settings/kategorien.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/verwaltung/postfach_formular.h"
#include "web/verwaltung/settings.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {
namespace {

// Return target of the three mailbox handlers; for saving it is the fallback when the form names
// no usable target.
constexpr const char* kPop3Reiter = "/settings?tab=email&emailtab=pop3";


// Parses the form and checks the token; a form that cannot be read counts
// as a bad token (the side actions answer both alike).
bool formUndToken(Server& s, httpd::Response& w, httpd::Request& r) { return formularOderToken(s, w, r); }


std::string einrichtungRuecksprung(const std::string& roh, const std::string& standard) {
  std::string t = trim(roh);
  if (httpd::istLokalesZiel(t) && t.rfind("/einrichtung", 0) == 0) return t;
  return standard;
}

}  // namespace

// Fills n bytes from OpenSSL's generator and writes each as two lower-case hex digits, so the
// result has 2n characters. Returns nullopt if the generator fails; the caller must test for that
// before using the value.
std::optional<std::string> randomHexToken(size_t n) {
  std::string roh(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(roh.data()), int(n)) != 1) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  // The bytes are read as unsigned: a negative char would give a negative index into hex. 0xE7
  // gives the indexes 14 and 7, hence "e7".
  for (unsigned char c : roh) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

void handleCronTokenRegenerate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // 24 bytes make a token of 48 hex digits.
  auto token = randomHexToken(24);
  if (!token) {
    flash::Set(w, r, "error", "Token konnte nicht erzeugt werden.");
  } else {
    try {
      cronjobs::TokenSpeichern(s.DB, s.EncryptionKey, *token);
      flash::Set(w, r, "success",
                 "Neues Cron-Token erzeugt. Bisherige Cronjob-URLs mit dem alten Token funktionieren nicht mehr.");
    } catch (const std::exception& e) {
      // Must stay ahead of the flash message, which would otherwise carry the text of a raw error
      // to the user.
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", std::string("Token konnte nicht gespeichert werden: ") + anzeigeText(e));
    }
  }
  httpd::redirect(w, r, "/settings", 303);
}

// GET lists the stored services, POST stores the fields of one service. A refused POST returns
// before geheim::Schreiben, so what was stored before stays as it was.
void handleSettingsCredentials(Server& s, httpd::Request& r, httpd::Response& w) {
  if (r.method != "POST") {
    std::vector<credentialServiceRow> dienste;
    std::vector<geheim::GespeicherterDienst> gespeichert;
    try {
      gespeichert = geheim::GespeicherteDienste(s.DB);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Zugangsdaten-Übersicht laden");
    }
    // Name and change date are all that is passed to the page; no credential value is part of a
    // row.
    for (auto& g : gespeichert) {
      credentialServiceRow z;
      z.ServiceName = std::move(g.Name);
      z.UpdatedAt = std::move(g.GeaendertAm);
      dienste.push_back(std::move(z));
    }
    PageData data;
    data["Services"] = tmpl::toValue(std::move(dienste));
    return render(s, w, r, "settings_credentials", std::move(data));
  }

  if (!formularPruefen(s, w, r)) return;
  const std::string dienst = r.formValue("service");
  const auto labels = seitenLabels("settings_credentials", r.path);
  // Gives the field the name it has on the page, so that a message and the form agree; sonst is
  // used if the page has no label for it.
  auto label = [&](const char* feld, const char* sonst) {
    const auto l = labels.find(feld);
    return l == labels.end() ? std::string(sonst) : l->second;
  };
  // The service name becomes the key of the stored entry, so it is compared with the two offered
  // names before anything else is read.
  if (dienst != "backup_ftps" && dienst != "backup_webdav") {
    flash::Set(w, r, "error", "„" + label("service", "Dienst") + "“: «" + dienst +
                                  "» ist keiner der angebotenen Dienste – nichts gespeichert.");
    return httpd::redirect(w, r, "/settings/credentials", 303);
  }
  // the port is a port, whatever the service makes of it, and is kept as
  // the number read ("2.125" is 2125), never as the text that a service
  // would read otherwise
  int64_t port = 0;
  try {
    port = fmtde::formGanzzahlImBereich(r.formValue("port"), label("port", "Port"), 1, 65535);
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", std::string(e.what()) + " Nichts gespeichert.");
    return httpd::redirect(w, r, "/settings/credentials", 303);
  }
  geheim::Set set;
  // Takes over the remaining form fields under their own names, so a field such as "note" is
  // stored without being listed here. If a name occurs more than once, its first value counts.
  for (const auto& [name, werte] : r.form) {
    if (name == "csrf_token" || name == "service" || werte.empty()) continue;
    set[name] = werte.front();
  }
  // Has to follow the loop, which has already copied the port as typed; here "2.125" is replaced
  // by "2125".
  if (port > 0) set["port"] = std::to_string(port);
  // Stored with the authenticated cipher of the credential store, bound to
  // the service name.
  try {
    geheim::Schreiben(s.DB, s.EncryptionKey, dienst, set);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Zugangsdaten konnten nicht gespeichert werden");
    flash::Set(w, r, "error", std::string("Zugangsdaten konnten nicht gespeichert werden: ") + anzeigeText(e));
    return httpd::redirect(w, r, "/settings/credentials", 303);
  }
  // The audit entry names the service and leaves out the values.
  protokollieren(s, r, "update", "credentials", dienst);
  flash::Set(w, r, "success", "Zugangsdaten gespeichert (verschlüsselt).");
  httpd::redirect(w, r, "/settings/credentials", 303);
}

// Imports one of two charts, then records the choice and reports the result. The names are
// compared exactly, so "SKR04" in capitals is refused.
void handleSettingsImportChart(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formUndToken(s, w, r)) return;
  const std::string frame = r.formValue("chart_frame");
  const std::string ziel = "/settings?tab=finance";
  if (frame != "skr03" && frame != "skr04") {
    flash::Set(w, r, "error", "Unbekannter Kontenrahmen.");
    return httpd::redirect(w, r, ziel, 303);
  }
  finance::ImportErgebnis e;
  try {
    e = finance::ImportChartOfAccounts(s.DB, s.DB.dialect(), frame);
  } catch (const std::exception& ex) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(ex));
    return httpd::redirect(w, r, ziel, 303);
  }
  // The accounts are already in place here. If the setting cannot be updated, that is logged and
  // the import is still reported as done.
  try {
    settings::AendernWennVorhanden(s.DB, "chart_frame", frame);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Kontenrahmen-Einstellung: ") + ex.what());
  }
  protokollieren(s, r, "import_chart", "settings", frame);
  const std::string label = toUpper(frame);
  // Collected first because a success and a warning may both be due; SetAlle then hands them over
  // together.
  std::vector<flash::Message> meldungen;
  if (e.schonVollstaendig) {
    meldungen.push_back({"success", label + " bereits vollständig eingespielt. Keine neuen Konten nötig."});
  } else {
    std::string text = label + " eingespielt: " + std::to_string(e.neu) +
                       " neue Konten angelegt. Bestehende Konten blieben unverändert.";
    if (e.deaktiviert > 0)
      text += " " + std::to_string(e.deaktiviert) + " ungenutzte Konten des anderen Kontenrahmens wurden deaktiviert.";
    meldungen.push_back({"success", text});
  }
  // A standard account the import left out is named: the business's own
  // account in its place may be one this user does not see.
  if (!e.ausgelassen.empty())
    meldungen.push_back({"warning", "Nicht angelegt, weil ein Betrieb unter der Nummer ein eigenes Konto führt: " +
                                        join(e.ausgelassen, ", ") +
                                        ". Bitte im Kontenplan prüfen, ob das eigene Konto das Standardkonto ersetzt."});
  flash::SetAlle(w, r, meldungen);
  httpd::redirect(w, r, ziel, 303);
}

// Creates or changes a mailbox. The record and the business are checked first and answered with
// 403 or by the check itself; faults in the form come after that and go back to the page as a
// message.
void handlePop3AccountSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formUndToken(s, w, r)) return;
  const auto gewaehlt = formularDatensatz(s, w, r, "pop3_account");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  finance::Pop3AccountInput in = pop3KontoAusFormular(r);
  // Checks the business named in the form, which need not be the one the mailbox belongs to now.
  // Without this line a mailbox could be filed under a business the user has no access to.
  if (in.BetriebID > 0 && !requireBetriebAccess(s, r, in.BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  const std::string ziel = einrichtungRuecksprung(r.formValue("return_to"), kPop3Reiter);
  if (auto m = pop3FormularFehler(s, r); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, ziel, 303);
  }
  try {
    // The returned id goes into the audit entry, since a new mailbox has no id before it is saved.
    int64_t neu = finance::SavePop3Account(s.DB, s.EncryptionKey, id, in);
    protokollieren(s, r, "update", "pop3_account", std::to_string(neu));
    flash::Set(w, r, "success", "POP3-Konto gespeichert.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

// The record check comes first, so a mailbox of another business is refused before the delete is
// reached. An id that does not read as a positive number, such as "abc", leads back to the list
// without a message.
void handlePop3AccountDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!datensatzErlaubt(s, w, r, "pop3_account", "id")) return;
  if (!formUndToken(s, w, r)) return;
  const int64_t id = formGanzzahl(r.formValue("id"));
  if (id > 0) {
    try {
      finance::DeletePop3Account(s.DB, id);
      protokollieren(s, r, "delete", "pop3_account", std::to_string(id));
      flash::Set(w, r, "success", "POP3-Konto gelöscht.");
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", anzeigeText(e));
    }
  }
  httpd::redirect(w, r, kPop3Reiter, 303);
}

// Fetches one mailbox at once. The run reports failure through erg.OK and erg.Message, so the
// message type follows the result, and the audit entry is written for a failed run too.
void handlePop3AccountFetch(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!datensatzErlaubt(s, w, r, "pop3_account", "id")) return;
  if (!formUndToken(s, w, r)) return;
  const int64_t id = formGanzzahl(r.formValue("id"));
  if (id > 0) {
    const auth::User* u = userFromContext(r);
    const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
    // Without a user in the request the run is given user id 0.
    const auto erg =
        betriebe::eingang::FetchPop3Account(s.DB, s.EncryptionKey, s.UploadsDir, repo, id, u ? u->ID : 0);
    flash::Set(w, r, erg.OK ? "success" : "error", erg.Message);
    protokollieren(s, r, "fetch", "pop3_account", std::to_string(id));
  }
  httpd::redirect(w, r, kPop3Reiter, 303);
}

// Stores subject and body of a mail text, whatever the handler is called. The key must belong to a
// known template, so a form cannot add new ones.
void handlePdfTemplateSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formUndToken(s, w, r)) return;
  const std::string key = r.formValue("template_key");
  const std::string ziel = "/settings?tab=email&emailtab=texte";
  if (!mailtexte::VorlageFuer(key)) {
    flash::Set(w, r, "error", "Unbekannte Vorlage – nichts gespeichert.");
    return httpd::redirect(w, r, ziel, 303);
  }
  try {
    mailtexte::Speichern(s.DB, key, r.formValue("subject"), r.formValue("body"));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, ziel, 303);
  }
  protokollieren(s, r, "update", "mail_template", key);
  flash::Set(w, r, "success", "Vorlage gespeichert.");
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
