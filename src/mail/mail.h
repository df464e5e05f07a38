#pragma once
// The outgoing mail account: its settings, the password in the credential
// store, the check of the account, the test message and the connection
// test, and the S/MIME signing material of outgoing mails.
#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "mail/mime.h"
#include "mail/smtp.h"
#include "zertifikat/zertifikat.h"

namespace kh::mail {

// Keeps the application key with which the mail password is encrypted.
void Einrichten(const std::string& appKey);

struct Config {
  bool Enabled = false;
  std::string Host;
  std::string Port;
  std::string Encryption;  // "tls", "ssl" or "none"
  std::string Username;
  std::string Password;
  std::string FromEmail;
  std::string FromName;
  std::string ReplyTo;
  std::string BccCopy;
  bool PasswortGespeichert = false;
  std::string PasswortFehler;  // the credential store's message
  // The administrators' setting "outbound_internal_hosts": a relay on this
  // machine or its link may be used (LoadConfig reads it).
  bool InnenErlaubt = false;

  // The problems of the account, in a fixed order; empty when usable.
  std::vector<std::string> Pruefen() const;
};
BOOST_DESCRIBE_STRUCT(Config, (),
                      (Enabled, Host, Port, Encryption, Username, Password, FromEmail, FromName, ReplyTo, BccCopy,
                       PasswortGespeichert, PasswortFehler, Pruefen))

// The account from the settings and the credential set "mail_smtp". A
// password still in the old plain setting is moved into the credential
// set. Never throws.
Config LoadConfig(const db::DB& db);

inline constexpr const char* kZugangGeaendert =
    "Server, Port, Verschlüsselung oder Benutzer wurden geändert – bitte das Passwort erneut eingeben.";

// Takes the outgoing-mail section of the configuration file over into the
// settings once (the password into the credential store) and gives the text
// to log: a hint to remove the section, or the reason it could not be taken
// over; empty when there is nothing to say. Never throws.
std::string UebernehmeAusDatei(const db::DB& db, Config c);

// Writes the nine settings, then deletes the stored password (loeschen),
// or stores a new non-empty one, or leaves it. Throws kh::Error at the
// first failing write; what was written before stays. A change of server,
// port, encryption or user name that would keep a stored password is
// refused with kZugangGeaendert before anything is written.
void Speichern(const db::DB& db, const std::optional<std::string>& neuesPasswort, bool loeschen, const Config& c);

// A text counts as an address: no blank, tab or line break, the at sign
// neither first nor last, and a full stop after the first at sign.
bool istAdresse(std::string_view s);

// Sends the test message over the stored account, also while outgoing mail
// is switched off. Throws kh::Error with the reason.
void Testmail(const db::DB& db, const std::string& an);

// Connects, signs in when a user name is set, and quits. Throws kh::Error.
void Verbindungstest(const Config& c);

// The S/MIME signing state of outgoing mails.
struct Signatur {
  std::string Modus;  // "aus", "pdf" or "eigenes"
  std::optional<zertifikat::Geparst> Material;  // set when signing is possible
  std::optional<zertifikat::Info> Info;
  std::string Problem;
  std::string Hinweis;

  bool Einsatzbereit() const { return Material.has_value(); }
  std::string Beschreibung() const;
};
BOOST_DESCRIBE_STRUCT(Signatur, (), (Modus, Info, Problem, Hinweis, Einsatzbereit, Beschreibung))

Signatur LadeSignatur(const db::DB& db);

// "SSL/TLS", "keine Verschlüsselung" or "STARTTLS".
std::string VerschluesselungText(std::string_view key);

// The connection data of an account; the CA file comes from the
// environment variable KH_MAIL_CA_FILE (roots of a private mail server).
Verbindung verbindungAus(const Config& c);

// The application key the stored mail passwords are encrypted with (for
// the other mail accounts of the program, such as the newsletter account).
std::string Schluessel();

// What the callers of Send may vary.
struct SendOptionen {
  std::string EmpfaengerName;  // display name of the recipient
  bool OhneSignatur = false;   // never S/MIME-signed, whatever the signing state
  // Without the account's copy address in the envelope: for mail to an
  // upload address that files every message it receives.
  bool OhneKopieAdresse = false;
  std::vector<std::string> Kopien;  // copy receivers, shown in "Cc"
  // The plain-text form of an HTML body; derived from the HTML when empty.
  std::string Klartext;
};

struct SendErgebnis {
  bool Versucht = false;  // false: outgoing mail is switched off
  // Set when the message went out unsigned because signing was switched on
  // but failed; the reason, for the caller's note.
  std::string Unsigniert;
};

// Sends one message over the outgoing mail account: a plain-text body, or
// an HTML body together with its plain-text form (multipart/alternative),
// the attachments (multipart/mixed), the copy receivers of the options, the account's copy address as an
// envelope-only receiver, signed with S/MIME over the whole entity when
// signing is switched on. A failed signature sends the message unsigned,
// says so in the result, logs it and records it as "smime_last_status".
// With outgoing mail switched off nothing is sent and nothing thrown.
// Throws kh::Error: the password problem, "SMTP ist aktiviert, aber Host
// oder Absenderadresse fehlen", "ungültige Empfängeradresse", "ungültige
// Kopieadresse", or the transfer's error.
SendErgebnis Send(const db::DB& db, const std::string& an, const std::string& betreff, const std::string& text,
                  bool html, const std::vector<Attachment>& anhaenge, const SendOptionen& optionen = {});

// Send without S/MIME signature, plain text. Returns false (and sends
// nothing) while outgoing mail is switched off; throws like Send. With
// ohneKopie the account's copy address is left out too.
bool SendOhneSignatur(const db::DB& db, const std::string& an, const std::string& betreff, const std::string& text,
                      const std::vector<Attachment>& anhaenge, bool ohneKopie = false);

// Sends a message over the account: the receivers of the message plus the
// copy address of the account in the envelope, signed when the signing
// state is usable. Throws kh::Error.
void Versenden(const Config& c, const Nachricht& n, const Signatur* signatur);

}  // namespace kh::mail
