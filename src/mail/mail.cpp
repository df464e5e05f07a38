/*
 * Manages the outgoing mail account and sends messages over it. Einrichten has to store the
 * application key first, because every read and write of an encrypted credential set here passes
 * it on. LoadConfig joins settings and password, and Send, Testmail and Speichern call it afresh,
 * so a saved change counts from the next message. Sending collects the receivers, builds the MIME
 * entity, signs it when LadeSignatur supplies material, and hands it to the SMTP transfer. When
 * signing fails, Send goes on unsigned, while Versenden, which the test message uses, stops.
 */
#include "mail/mail.h"

#include <boost/json.hpp>
#include <cstdlib>
#include <ctime>
#include <shared_mutex>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "smime/smime.h"
#include "common/uhr.h"

namespace kh::mail {
namespace {

std::shared_mutex schluesselMu;
std::string schluessel;

// Returns a copy made under the shared lock, so a caller can go on using the key while Einrichten
// replaces it.
std::string appKey() {
  std::shared_lock lock(schluesselMu);
  return schluessel;
}

const char* kSatz = "mail_smtp";

// Any value other than "ssl" and "none" counts as STARTTLS, as in VerschluesselungText.
std::string standardPort(const std::string& enc) {
  if (enc == "ssl") return "465";
  if (enc == "none") return "25";
  return "587";
}

std::string datumDE(zertifikat::Zeit t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  // The date is that of the local time zone, so an expiry shortly before midnight UTC can show as
  // the following day.
  std::tm tm = uhr::lokal(tt);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  return buf;
}

// Moves a password left in the old plain setting into the credential set.
// Gives the password when the move failed, so that sending still works.
std::string altesKennwortUebernehmen(const db::DB& db) {
  std::string alt = settings::Get(db, "mail_password", "");
  if (alt.empty()) return "";
  try {
    auto [set, meldung] = geheim::Lesen(db, appKey(), kSatz);
    // A set that cannot be opened is replaced by an empty one, so it does not block the move. A
    // readable set keeps its other entries.
    if (!meldung.empty()) set = geheim::Set{};
    set["password"] = alt;
    geheim::Schreiben(db, appKey(), kSatz, set);
    // The plain setting goes only after the encrypted write has succeeded. In the other order a
    // failed write would lose the password.
    db.exec("DELETE FROM `settings` WHERE `key` = ?", {std::string("mail_password")});
    log::line(log::kInfo, "SMTP-Kennwort aus der Einstellung mail_password in den verschlüsselten Zugangsspeicher übernommen");
    return "";
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("SMTP-Kennwort konnte nicht in den Zugangsspeicher übernommen werden: ") +
              e.what());
    return alt;
  }
}

}  // namespace

void Einrichten(const std::string& key) {
  std::unique_lock lock(schluesselMu);
  schluessel = key;
}

Config LoadConfig(const db::DB& db) {
  Config c;
  auto g = [&](const char* key) { return trim(settings::Get(db, key, "")); };
  c.Enabled = trim(settings::Get(db, "mail_enabled", "0")) == "1";
  c.Host = g("mail_host");
  c.Port = g("mail_port");
  c.Encryption = g("mail_encryption");
  c.Username = g("mail_username");
  c.FromEmail = g("mail_from_email");
  c.FromName = g("mail_from_name");
  c.ReplyTo = g("mail_reply_to");
  c.BccCopy = g("email_bcc_copy");
  // The encryption must be settled before the port, whose default depends on it: with both empty
  // the account gets "tls" and 587, with "ssl" and no port 465.
  if (c.Encryption.empty()) c.Encryption = "tls";
  if (c.Port.empty()) c.Port = standardPort(c.Encryption);
  try {
    c.InnenErlaubt = settings::AusgehendInnenErlaubt(db);
  } catch (const std::exception& e) {
    // unreadable: the safe side, inside addresses stay refused
    log::line(log::kWarnung, std::string("Freigabe lokaler Ziele nicht lesbar: ") + e.what());
  }

  // The move comes before the read, so a password moved just now is already found in the set. If
  // the move failed, alt still holds it and fills the gap below.
  std::string alt = altesKennwortUebernehmen(db);
  auto [set, meldung] = geheim::Lesen(db, appKey(), kSatz);
  c.Password = geheim::Text(set, "password");
  if (c.Password.empty()) c.Password = alt;
  c.PasswortFehler = meldung;
  // A set that cannot be opened still counts as stored: it can be deleted
  // or replaced from the page.
  c.PasswortGespeichert = !c.Password.empty() || (!meldung.empty() && geheim::Vorhanden(db, kSatz));
  return c;
}

void Speichern(const db::DB& db, const std::optional<std::string>& neuesPasswort, bool loeschen, const Config& c) {
  // The stored password belongs to the server and account it was entered
  // for: it never follows a change of them to another server.
  if (!loeschen && !(neuesPasswort && !neuesPasswort->empty())) {
    Config alt = LoadConfig(db);
    // LoadConfig has filled in the defaults on the stored side, so the new values get the same
    // ones before the comparison. Otherwise saving an empty port again would look like a change
    // from "587".
    std::string enc = trim(c.Encryption).empty() ? "tls" : trim(c.Encryption);
    std::string port = trim(c.Port).empty() ? standardPort(enc) : trim(c.Port);
    // A stored set that cannot be opened counts as well: changing the server then needs a new
    // password or the deletion of the old one.
    if (alt.PasswortGespeichert && (alt.Host != trim(c.Host) || alt.Port != port || alt.Encryption != enc ||
                                    alt.Username != trim(c.Username)))
      throw Error(kZugangGeaendert);
  }
  auto w = [&](const char* key, const std::string& value) {
    settings::SetWithCategory(db, key, trim(value), "email");
  };
  w("mail_enabled", c.Enabled ? "1" : "0");
  w("mail_host", c.Host);
  // An empty port or encryption is stored empty, and LoadConfig derives the default at each read.
  // The port therefore follows a later change of the encryption.
  w("mail_port", c.Port);
  w("mail_encryption", c.Encryption);
  w("mail_username", c.Username);
  w("mail_from_email", c.FromEmail);
  w("mail_from_name", c.FromName);
  w("mail_reply_to", c.ReplyTo);
  w("email_bcc_copy", c.BccCopy);
  if (loeschen) {
    geheim::Loeschen(db, kSatz);
  } else if (neuesPasswort && !neuesPasswort->empty()) {
    // The set is built anew without reading the old one, so this also replaces a set that can no
    // longer be opened. The password is stored untrimmed, as blanks may belong to it.
    geheim::Set set;
    set["password"] = *neuesPasswort;
    geheim::Schreiben(db, appKey(), kSatz, set);
  }
}

std::string UebernehmeAusDatei(const db::DB& db, Config c) {
  c.Host = trim(c.Host);
  c.FromEmail = trim(c.FromEmail);
  if (c.Host.empty() && c.FromEmail.empty()) return "";
  try {
    // A host or sender already in the settings wins, and nothing is taken from the file. The hint
    // appears while the file still names a host or a password; a sender address alone passes
    // silently.
    if (!trim(settings::Get(db, "mail_host", "")).empty() || !trim(settings::Get(db, "mail_from_email", "")).empty()) {
      if (c.Host.empty() && c.Password.empty()) return "";
      return "[mail] in der config.toml wird nicht mehr ausgewertet - der Postausgang wird unter Einstellungen → "
             "E-Mail gepflegt. Bitte den Abschnitt (samt Kennwort) aus der config.toml entfernen.";
    }
    c.Encryption = trim(c.Encryption);
    if (c.Encryption.empty()) c.Encryption = "tls";
    c.Port = trim(c.Port);
    // "0" counts as no port, so the default of the encryption applies.
    if (c.Port.empty() || c.Port == "0") c.Port = standardPort(c.Encryption);
    std::optional<std::string> passwort;
    if (!c.Password.empty()) passwort = c.Password;
    // Without a password in the file the check in Speichern still applies. Its refusal, like any
    // failed write, ends up in the text returned below.
    Speichern(db, passwort, false, c);
  } catch (const std::exception& e) {
    return std::string("[mail] aus der config.toml konnte nicht übernommen werden: ") + e.what();
  }
  return "Postausgang aus [mail] der config.toml in die Systemeinstellungen übernommen (Kennwort verschlüsselt). "
         "Bitte den Abschnitt jetzt aus der config.toml entfernen - er wird nicht mehr ausgewertet.";
}

bool istAdresse(std::string_view s) {
  if (s.empty() || s.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  if (s.front() == '@' || s.back() == '@') return false;
  auto at = s.find('@');
  if (at == std::string_view::npos) return false;
  return s.find('.', at + 1) != std::string_view::npos;
}

std::vector<std::string> Config::Pruefen() const {
  std::vector<std::string> p;
  if (trim(Host).empty()) p.push_back("Kein SMTP-Server eingetragen.");
  if (trim(FromEmail).empty() || !istAdresse(trim(FromEmail)))
    p.push_back("Keine gültige Absenderadresse eingetragen.");
  if (!trim(ReplyTo).empty() && !istAdresse(trim(ReplyTo))) p.push_back("Die Antwortadresse ist ungültig.");
  if (!trim(BccCopy).empty() && !istAdresse(trim(BccCopy))) p.push_back("Die Adresse für E-Mail-Kopien ist ungültig.");
  std::string h = trim(Host);
  // A server on the same machine is exempt, because the password does not cross a network there.
  // Without a user name there is no password to protect, so that passes too.
  if (Encryption == "none" && !trim(Username).empty() && h != "localhost" && h != "127.0.0.1" && h != "::1")
    p.push_back("Ohne Verschlüsselung wird das Kennwort nicht übertragen - bitte STARTTLS oder SSL/TLS wählen.");
  return p;
}

std::string VerschluesselungText(std::string_view key) {
  if (key == "ssl") return "SSL/TLS";
  if (key == "none") return "keine Verschlüsselung";
  return "STARTTLS";
}

Verbindung verbindungAus(const Config& c) {
  Verbindung v;
  v.Host = c.Host;
  v.Port = c.Port;
  v.Encryption = c.Encryption;
  v.Username = c.Username;
  v.Password = c.Password;
  v.InnenErlaubt = c.InnenErlaubt;
  if (const char* ca = std::getenv("KH_MAIL_CA_FILE")) v.CADatei = ca;
  return v;
}

void Versenden(const Config& c, const Nachricht& n, const Signatur* signatur) {
  // Works on a copy, so the added copy address does not show up in the caller's message.
  Nachricht m = n;
  if (!trim(c.BccCopy).empty()) m.Bcc.push_back(trim(c.BccCopy));
  // Headers and receivers first: a refused address stops before signing.
  std::vector<std::string> an = Empfaenger(m);
  std::string entity = TextTeil(m.Text);
  // Without material the message goes out unsigned and without an error. Once there is material, a
  // failed signature ends the sending.
  if (signatur && signatur->Material) {
    try {
      entity = smime::Signieren(*signatur->Material, entity).Entitaet();
    } catch (const std::exception&) {
      rethrowWrapped("S/MIME-Signatur fehlgeschlagen");
    }
  }
  std::string daten = Zusammensetzen(m, entity);
  Senden(verbindungAus(c), trim(c.FromEmail), an, daten);
}

std::string Schluessel() { return appKey(); }

SendErgebnis Send(const db::DB& db, const std::string& an, const std::string& betreff, const std::string& text,
                  bool html, const std::vector<Attachment>& anhaenge, const SendOptionen& optionen) {
  SendErgebnis erg;
  Config c = LoadConfig(db);
  if (!c.Enabled) return erg;
  // An unreadable password matters only when a user name is set; a server without sign-in is still
  // used.
  if (!c.PasswortFehler.empty() && !trim(c.Username).empty()) throw Error(c.PasswortFehler);
  if (trim(c.Host).empty() || trim(c.FromEmail).empty())
    throw Error("SMTP ist aktiviert, aber Host oder Absenderadresse fehlen");
  std::string empfaenger = trim(an);
  if (!adresseSicher(empfaenger)) throw Error("ungültige Empfängeradresse");

  Nachricht n;
  n.Von = {c.FromName, trim(c.FromEmail)};
  n.An = {{optionen.EmpfaengerName, empfaenger}};
  // An unusable reply address is left out and the mail still goes, as with the copy address below.
  // The recipient and the copy receivers named by the caller raise an error instead.
  if (adresseSicher(trim(c.ReplyTo))) n.AntwortAn = trim(c.ReplyTo);
  n.Betreff = betreff;
  for (const auto& k : optionen.Kopien) {
    std::string kopie = trim(k);
    if (kopie.empty()) continue;
    if (!adresseSicher(kopie)) throw Error("ungültige Kopieadresse");
    n.Cc.push_back({"", kopie});
  }
  if (!optionen.OhneKopieAdresse && adresseSicher(trim(c.BccCopy))) n.Bcc.push_back(trim(c.BccCopy));
  std::vector<std::string> umschlag = Empfaenger(n);

  // An HTML mail carries its text as plain text too, for the readers that
  // show no HTML and for filters that weigh a mail without one as spam.
  std::string entity =
      html ? Multipart("alternative",
                       {TextTeilArt(optionen.Klartext.empty() ? textAusHTML(text) : optionen.Klartext, "plain"),
                        TextTeilArt(text, "html")})
           : TextTeil(text);
  // The text becomes the first part of the mixed multipart, with the files after it. This must
  // happen before signing, so that the signature covers the attachments too.
  if (!anhaenge.empty()) {
    std::vector<std::string> teile{entity};
    for (const auto& a : anhaenge) teile.push_back(DateiTeil(a));
    entity = Multipart("mixed", teile);
  }
  Signatur sig = optionen.OhneSignatur ? Signatur{"aus"} : LadeSignatur(db);
  if (sig.Modus != "aus") {
    std::string grund;
    // A mode that is switched on but has no material means LadeSignatur stopped early, usually
    // with its reason in Problem.
    if (!sig.Material) {
      grund = sig.Problem.empty() ? "kein Zertifikat" : sig.Problem;
    } else {
      try {
        // entity is assigned only when signing succeeds. After an exception it still holds the
        // unsigned form, which is then sent.
        entity = smime::Signieren(*sig.Material, entity).Entitaet();
      } catch (const std::exception& e) {
        grund = e.what();
      }
    }
    if (!grund.empty()) {
      erg.Unsigniert = "S/MIME-Signatur fehlgeschlagen, unsigniert versendet: " + grund;
      log::line(log::kWarnung, erg.Unsigniert);
      // A failure to record the status is only logged, because it must not keep the mail from
      // going out.
      try {
        settings::Set(db, "smime_last_status", erg.Unsigniert);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("S/MIME-Status nicht gespeichert: ") + e.what());
      }
    }
  }
  // Callers see this value only if Senden returns; when it throws, the result is lost with the
  // exception.
  erg.Versucht = true;
  Senden(verbindungAus(c), trim(c.FromEmail), umschlag, Zusammensetzen(n, entity));
  return erg;
}

bool SendOhneSignatur(const db::DB& db, const std::string& an, const std::string& betreff, const std::string& text,
                      const std::vector<Attachment>& anhaenge, bool ohneKopie) {
  SendOptionen o;
  o.OhneSignatur = true;
  o.OhneKopieAdresse = ohneKopie;
  return Send(db, an, betreff, text, false, anhaenge, o).Versucht;
}

void Testmail(const db::DB& db, const std::string& an) {
  Config c = LoadConfig(db);
  auto probleme = c.Pruefen();
  if (!probleme.empty()) throw Error(join(probleme, " "));
  if (!istAdresse(an)) throw Error("Bitte eine gültige Empfängeradresse angeben.");
  // Loaded before the text is written, so the message describes the same signing state it is sent
  // with.
  Signatur sig = LadeSignatur(db);
  std::string absender = c.FromName.empty() ? c.FromEmail : c.FromName + " <" + c.FromEmail + ">";
  Nachricht n;
  n.Von = {c.FromName, c.FromEmail};
  n.An = {{"", an}};
  n.AntwortAn = c.ReplyTo;
  n.Betreff = "Testnachricht von KontorBuchhaus";
  n.Text = "Dies ist eine Testnachricht von KontorBuchhaus.\n\n"
           "Versendet über die gespeicherten Einstellungen des Postausgangs:\n\n"
           "Server: " + c.Host + ":" + c.Port + " (" + VerschluesselungText(c.Encryption) + ")\n"
           "Absender: " + absender + "\n"
           "S/MIME-Signatur: " + sig.Beschreibung() + "\n\n"
           "Ist diese Nachricht angekommen, ist der Postausgang richtig eingerichtet.\n";
  Versenden(c, n, &sig);
}

void Verbindungstest(const Config& c) {
  auto probleme = c.Pruefen();
  if (!probleme.empty()) throw Error(join(probleme, " "));
  Verbinden(verbindungAus(c));
}

Signatur LadeSignatur(const db::DB& db) {
  Signatur s;
  std::string modus = trim(settings::Get(db, "smime_sign_mode", "aus"));
  // An unknown mode counts as switched off, so a mistyped setting leads to unsigned mail and not
  // to an error.
  if (modus != "pdf" && modus != "eigenes") {
    s.Modus = "aus";
    return s;
  }
  s.Modus = modus;
  // In mode "pdf" mails are signed with the certificate stored for PDF signatures; "eigenes" has a
  // set of its own.
  auto [set, meldung] = geheim::Lesen(db, appKey(), modus == "pdf" ? "pdf_signature" : "smime_signature");
  if (!meldung.empty()) {
    s.Problem = meldung;
    return s;
  }
  zertifikat::Material m{geheim::Text(set, "cert_pem"), geheim::Text(set, "key_pem"), geheim::Text(set, "chain_pem"),
                         geheim::Text(set, "passphrase")};
  if (!m.Vorhanden()) {
    s.Problem = modus == "pdf" ? "Für die PDF-Signatur ist kein Zertifikat hinterlegt."
                               : "Es ist kein Zertifikat hinterlegt.";
    return s;
  }
  zertifikat::Geparst g;
  try {
    g = m.Parsen();
    // Info is filled before the checks below, so the details of an expired or unsuitable
    // certificate can still be shown beside the problem.
    s.Info = zertifikat::Beschreiben(g.Zertifikat, uhr::jetzt());
  } catch (const std::exception& e) {
    s.Problem = e.what();
    return s;
  }
  if (s.Info->Abgelaufen) s.Problem = "Das Zertifikat ist abgelaufen.";
  else if (s.Info->NochNicht) s.Problem = "Das Zertifikat ist noch nicht gültig.";
  else if (!s.Info->Signatur) s.Problem = "Das Zertifikat erlaubt keine digitale Signatur.";
  if (!s.Problem.empty()) return s;
  // Material is set only here, after every check has passed. Send, Versenden and Einsatzbereit
  // take its presence as the sign that signing is possible, so an earlier assignment would let an
  // expired certificate sign.
  s.Material = std::move(g);
  // From here on findings are mere hints: they are joined into one text and do not prevent
  // signing.
  std::vector<std::string> hinweise;
  if (!s.Info->EMailSchutz)
    hinweise.push_back("das Zertifikat ist nicht für E-Mail-Schutz ausgestellt, Mailprogramme zeigen eine Warnung");
  std::string von = trim(settings::Get(db, "mail_from_email", ""));
  if (!von.empty() && !s.Info->PasstZuAdresse(von))
    hinweise.push_back("die Absenderadresse " + von + " steht nicht im Zertifikat, Mailprogramme zeigen eine Warnung");
  s.Hinweis = join(hinweise, "; ");
  return s;
}

std::string Signatur::Beschreibung() const {
  // A default-made Signatur has an empty mode and reads as "aus" too.
  if (Modus.empty() || Modus == "aus") return "aus";
  if (!Material || !Info) return "eingeschaltet, aber nicht einsatzbereit: " + Problem;
  std::string t = "aktiv mit „" + Info->Inhaber + "“ (gültig bis " + datumDE(Info->GueltigBis) + ")";
  if (!Hinweis.empty()) t += " – " + Hinweis;
  return t;
}

}  // namespace kh::mail
