#pragma once
// The SMTP client: delivers a finished message to the configured server,
// or only signs in and quits (connection test). The server's certificate is
// verified against the system's trusted roots (or a given CA file) and its
// name; there is no switch to turn that off.
#include <string>
#include <vector>

namespace kh::mail {

struct Verbindung {
  std::string Host;
  std::string Port;        // decimal, 1 to 65535
  std::string Encryption;  // "tls" (STARTTLS, required), "ssl" (TLS from the first byte), "none"
  std::string Username;    // empty = no sign-in
  std::string Password;
  // PEM file of trusted roots used in place of the system's; empty = the
  // system's. The functions of mail.h fill it from KH_MAIL_CA_FILE.
  std::string CADatei;
  long Zeitlimit = 60;  // seconds for the whole exchange
  // Whether the server may be this machine or its link (a local relay):
  // the administrators' setting "outbound_internal_hosts". Otherwise such
  // an address is refused before connecting and again for every address
  // the name resolves to at connect time (common/aussenziel.h).
  bool InnenErlaubt = false;
};

// Sends the message (CRLF lines, headers and body) from the envelope sender
// to the envelope receivers. Throws kh::Error with a German description of
// the first failure (connection, TLS, sign-in, refusal of the server); a
// refused inside address throws kh::Refused. The texts name the kind of
// failure, never what the server answered: its reply goes to the log.
void Senden(const Verbindung& v, const std::string& absender, const std::vector<std::string>& empfaenger,
            const std::string& daten);

// Connects with the configured encryption, signs in when a user name is
// set, and quits. Throws like Senden.
void Verbinden(const Verbindung& v);

}  // namespace kh::mail
