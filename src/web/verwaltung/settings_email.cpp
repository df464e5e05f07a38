/*
 * Fills the e-mail tab of the settings page and handles its two posts, which store the outgoing
 * account and send a test message. Both handlers run the form check first, do their work, write an
 * audit entry on success and answer with a flash message and a 303 redirect, so a reload does not
 * post again. Errors picked out by errorIsRaw go the way of system failures, the others are shown
 * to the user through anzeigeText. The account is stored before the optional connection test, so a
 * failed test does not undo the save.
 */
#include "web/verwaltung/settings_email.h"

#include "audit/audit.h"
#include "auth/service.h"
#include "auth/session.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "geheim/geheim.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/verwaltung/settings_email_texte.h"
#include "web/server.h"
#include "web/verwaltung/settings_signatur.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {
namespace {

const char* kPostausgang = "/settings?tab=email&emailtab=postausgang";

// What the page shows of the additional key of the credential store.
struct zusatzschluesselAnsicht {
  bool Aktiv = false;
  std::string Quelle;
  std::string ID;
  std::string Fehler;
};
BOOST_DESCRIBE_STRUCT(zusatzschluesselAnsicht, (), (Aktiv, Quelle, ID, Fehler))

// The form field return_to when it leads back into the setup wizard.
std::string einrichtungRuecksprung(httpd::Request& r, const std::string& standard) {
  // Trimmed before the checks: " /einrichtung " comes back as "/einrichtung", while "/settings" is
  // local but lacks the prefix and gives standard.
  std::string t = trim(r.formValue("return_to"));
  if (httpd::istLokalesZiel(t) && startsWith(t, "/einrichtung")) return t;
  return standard;
}

bool hatZeilenumbruch(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

void emailEinstellungenDaten(Server& s, httpd::Request&, PageData& data, const std::string& emailTab) {
  if (emailTab == "postausgang") {
    mail::Config c = mail::LoadConfig(s.DB);
    // The page never needs the password itself.
    c.Password.clear();
    // Has to run before the next line, which moves c away.
    data["SmtpProbleme"] = tmpl::toValue(c.Pruefen());
    data["Smtp"] = tmpl::toValue(std::move(c));
    auto st = geheim::SchluesselStatusAbfragen();
    data["Zusatzschluessel"] = tmpl::toValue(zusatzschluesselAnsicht{st.Aktiv, st.Quelle, st.ID, st.Fehler});
    data["SmimeKurz"] = mail::LadeSignatur(s.DB).Beschreibung();
  }
  if (emailTab == "texte") mailtexteEinstellungenDaten(s, data);
  if (emailTab == "smime") smimeEinstellungenDaten(s, data);
}

void handleSettingsSmtpSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 1 << 20)) return;
  const auth::User* u = userFromContext(r);
  const std::string ziel = einrichtungRuecksprung(r, kPostausgang);

  mail::Config c;
  c.Encryption = trim(r.formValue("mail_encryption"));
  // Filled in before the port, because the default port below depends on the encryption.
  if (c.Encryption.empty()) c.Encryption = "tls";
  // a port typed as "1.005" is stored as its digits, as it is read
  c.Port = einstellungsWert("mail_port", trim(r.formValue("mail_port")));
  // An empty port follows the encryption: "ssl" gives 465, "none" 25, anything else 587. An
  // unknown encryption gets 587 here too, but is refused by einstellungenPruefen below.
  if (c.Port.empty()) c.Port = c.Encryption == "ssl" ? "465" : c.Encryption == "none" ? "25" : "587";
  c.Enabled = postFormTruthy(r, "mail_enabled");
  c.Host = r.formValue("mail_host");
  c.Username = r.formValue("mail_username");
  c.FromEmail = r.formValue("mail_from_email");
  c.FromName = r.formValue("mail_from_name");
  c.ReplyTo = r.formValue("mail_reply_to");
  c.BccCopy = r.formValue("email_bcc_copy");

  // Runs before anything is stored, so one line break in a listed field drops the whole post.
  for (const auto* feld : {&c.Host, &c.Username, &c.FromEmail, &c.ReplyTo, &c.BccCopy, &c.Port}) {
    if (hatZeilenumbruch(*feld)) {
      flash::Set(w, r, "error", "Zeilenumbrüche sind in diesen Feldern nicht erlaubt.");
      httpd::redirect(w, r, ziel, 303);
      return;
    }
  }

  // port and encryption by the rules of their settings, named as the form
  // labels them: "1e6" is no port, an encryption of no list not TLS
  try {
    // Checks the fields of the request, not c, so defaults filled in above are not part of it.
    einstellungenPruefen(r, "_settings_email_postausgang");
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", std::string("Postausgang nicht gespeichert: ") + e.what());
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  std::string pw = r.formValue("mail_password");
  std::optional<std::string> neu;
  // An empty password field leaves neu without a value, which keeps the stored password; the page
  // does not send the old one back to the form.
  if (!pw.empty()) neu = pw;
  try {
    mail::Speichern(s.DB, neu, postFormTruthy(r, "mail_password_delete"), c);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Postausgang konnte nicht gespeichert werden");
    flash::Set(w, r, "error", std::string("Postausgang konnte nicht gespeichert werden: ") + anzeigeText(e));
    httpd::redirect(w, r, ziel, 303);
    return;
  }

  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "update", "settings", "email_smtp", &r);
  // Read back so that Pruefen judges the account as stored. Its findings are added to the message
  // just when the account is switched on; an incomplete account that is off saves without a
  // remark.
  mail::Config gespeichert = mail::LoadConfig(s.DB);
  auto probleme = gespeichert.Pruefen();
  std::string meldung = "Postausgang gespeichert.";
  if (!probleme.empty() && c.Enabled) meldung += " Bitte prüfen: " + join(probleme, " ");

  if (r.formValue("aktion") == "testen") {
    try {
      mail::Verbindungstest(mail::LoadConfig(s.DB));
      flash::Set(w, r, "success",
                 meldung + " Verbindungstest erfolgreich: Server erreicht, Verschlüsselung und Anmeldung in Ordnung.");
    } catch (const std::exception& e) {
      // The account is already stored here; a raw error leaves the handler instead of putting its
      // text into the flash.
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", meldung + " Verbindungstest fehlgeschlagen: " + anzeigeText(e));
    }
  } else {
    flash::Set(w, r, "success", meldung);
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleSettingsTestmail(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 1 << 20)) return;
  const auth::User* u = userFromContext(r);
  const std::string ziel = einrichtungRuecksprung(r, kPostausgang);
  std::string an = trim(r.formValue("an"));
  try {
    mail::Testmail(s.DB, an);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Testnachricht nicht versendet");
    flash::Set(w, r, "error", std::string("Testnachricht nicht versendet: ") + anzeigeText(e));
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  // Reached after a successful send, so a refused test message leaves no audit entry.
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "email", "settings", "testmail", &r);
  flash::Set(w, r, "success", "Testnachricht an " + an + " versendet.");
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
