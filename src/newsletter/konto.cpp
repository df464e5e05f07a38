/*
 * Loads and stores the account newsletters go out through, settles which account a run uses, and
 * builds and sends single messages. The plain fields live in the settings while the password sits
 * in a separate geheim record, so loading joins the two and saving writes them apart.
 * NewsletterVersandKonto puts either the own account or the outgoing mail account into the same
 * type, so SendeNewsletter works the same for both. NachrichtText does all checking and building
 * before a connection is opened.
 */
#include "common/error.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "newsletter/newsletter.h"
#include "settings/settings.h"
#include "common/uhr.h"

namespace kh::newsletter {
namespace {

const char* kNlSatz = "newsletter_smtp";

// Anything but "ssl" and "none", so "tls" and unknown values too, gets 587.
std::string nlStandardPort(const std::string& enc) {
  if (enc == "ssl") return "465";
  if (enc == "none") return "25";
  return "587";
}

}  // namespace

NewsletterKonto LadeNewsletterKonto(const db::DB& db) {
  NewsletterKonto k;
  auto g = [&](const char* key) { return trim(settings::Get(db, key, "")); };
  k.Eigenes = g("newsletter_smtp_own") == "1";
  k.Enabled = k.Eigenes;
  k.Host = g("newsletter_smtp_host");
  k.Port = g("newsletter_smtp_port");
  k.Encryption = g("newsletter_smtp_encryption");
  k.Username = g("newsletter_smtp_username");
  k.FromEmail = g("newsletter_smtp_from_email");
  k.FromName = g("newsletter_smtp_from_name");
  k.ReplyTo = g("newsletter_smtp_reply_to");
  // The encryption default must be set before the port is derived from it: with both empty this
  // gives "tls", then "587".
  if (k.Encryption.empty()) k.Encryption = "tls";
  if (k.Port.empty()) k.Port = nlStandardPort(k.Encryption);
  k.InnenErlaubt = settings::AusgehendInnenErlaubt(db);
  if (geheim::Vorhanden(db, kNlSatz)) {
    auto [set, meldung] = geheim::Lesen(db, mail::Schluessel(), kNlSatz);
    k.Password = geheim::Text(set, "password");
    k.PasswortFehler = meldung;
    // A record that gives an error message also counts as stored, so the host and user check on
    // saving still covers it.
    k.PasswortGespeichert = !k.Password.empty() || !meldung.empty();
  }
  return k;
}

void SpeichereNewsletterKonto(const db::DB& db, const std::string& passwort, bool loeschen, const NewsletterKonto& k) {
  std::string enc = k.Encryption;
  // The stored password belongs to the server and user it was entered for:
  // it never follows a change of them.
  if (!loeschen && passwort.empty()) {
    // Loaded values are already trimmed, so the new ones are trimmed for the comparison. The check
    // runs before the first write, so a refusal leaves the settings as they were.
    NewsletterKonto alt = LadeNewsletterKonto(db);
    if (alt.PasswortGespeichert && (alt.Host != trim(k.Host) || alt.Username != trim(k.Username)))
      throw Error(mail::kZugangGeaendert);
  }
  auto w = [&](const char* key, const std::string& v) { settings::SetWithCategory(db, key, v, "newsletter"); };
  w("newsletter_smtp_own", k.Eigenes ? "1" : "0");
  w("newsletter_smtp_host", trim(k.Host));
  w("newsletter_smtp_port", trim(k.Port));
  w("newsletter_smtp_encryption", enc);
  w("newsletter_smtp_username", trim(k.Username));
  w("newsletter_smtp_from_email", trim(k.FromEmail));
  w("newsletter_smtp_from_name", trim(k.FromName));
  w("newsletter_smtp_reply_to", trim(k.ReplyTo));
  // Deleting wins over a password given in the same call; with neither, the stored record stays
  // untouched.
  if (loeschen) {
    geheim::Loeschen(db, kNlSatz);
  } else if (!passwort.empty()) {
    geheim::Set set;
    set["password"] = passwort;
    geheim::Schreiben(db, mail::Schluessel(), kNlSatz, set);
  }
}

VersandKonto NewsletterVersandKonto(const db::DB& db) {
  VersandKonto v;
  NewsletterKonto k = LadeNewsletterKonto(db);
  if (k.Eigenes) {
    v.Name = "Newsletter-Konto";
  } else {
    v.Name = "Postausgang";
    mail::Config c = mail::LoadConfig(db);
    if (!c.Enabled) {
      v.Fehler = "Der Postausgang ist ausgeschaltet (Einstellungen → E-Mail) und kein eigenes Newsletter-Konto "
                 "eingerichtet.";
      return v;
    }
    // Replaces only the mail::Config part, Enabled included; Eigenes stays false.
    static_cast<mail::Config&>(k) = c;
    k.BccCopy.clear();  // newsletters carry no copy
  }
  auto probleme = k.Pruefen();
  if (!probleme.empty()) {
    v.Fehler = join(probleme, " ");
    return v;
  }
  // A password error blocks sending only when a user name is set, since without one there is no
  // sign-in.
  if (!trim(k.Username).empty() && !k.PasswortFehler.empty()) {
    v.Fehler = k.PasswortFehler;
    return v;
  }
  v.Konto = k;
  return v;
}

void Verbindungstest(const NewsletterKonto& k) { mail::Verbindungstest(k); }

std::string NachrichtText(const NewsletterKonto& k, const Nachricht& n) {
  std::string an = trim(n.An);
  if (!mail::adresseSicher(an)) throw Error(kUngueltigeAdresse);
  mail::Nachricht m;
  m.Von = {k.FromName, trim(k.FromEmail)};
  m.An = {{"", an}};
  std::string antwort = mail::adresseSicher(trim(k.ReplyTo)) ? trim(k.ReplyTo) : trim(k.FromEmail);
  m.AntwortAn = antwort;
  m.Betreff = n.Betreff;
  // The parts nest from the inside out: alternative, then related with the inline images, then
  // mixed with the attachments. A layer without content is left out.
  std::string entity = mail::Multipart(
      "alternative", {mail::TextTeilArt(n.Text, "plain", true), mail::TextTeilArt(n.HTML, "html", true)});
  if (!n.Bilder.empty()) {
    std::vector<std::string> teile{entity};
    for (const auto& b : n.Bilder) teile.push_back(mail::DateiTeil({b.Name, b.Data}, b.Typ, b.CID));
    entity = mail::Multipart("related", teile);
  }
  if (!n.Anhaenge.empty()) {
    std::vector<std::string> teile{entity};
    for (const auto& a : n.Anhaenge) teile.push_back(mail::DateiTeil(a));
    entity = mail::Multipart("mixed", teile);
  }
  // The reply address is checked above: the header carries no outside text.
  return mail::Kopfzeilen(m, uhr::jetzt()) + "List-Unsubscribe: <mailto:" + antwort +
         "?subject=Abmelden>\r\nPrecedence: bulk\r\n" + entity;
}

void SendeNewsletter(const NewsletterKonto& k, const Nachricht& n) {
  // Built first, so a bad recipient address throws before anything is sent.
  std::string daten = NachrichtText(k, n);
  mail::Senden(mail::verbindungAus(k), trim(k.FromEmail), {trim(n.An)}, daten);
}

}  // namespace kh::newsletter
