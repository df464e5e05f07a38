#pragma once
// The failures of sign-in and session checks that callers tell apart: one
// fixed value each, compared by identity (the pages choose their wording
// and their warning by it).
//
//   try { ... } catch (const auth::AuthError& e) {
//     if (e == auth::ErrSessionExpired) ...
//   }
#include <string>

#include "common/error.h"

namespace kh::auth {

enum class Fehlerart {
  NoSession,
  SessionInvalid,
  SessionExpired,
  SessionEnded,
  InvalidCredentials,
  AccountLocked,
  AccountDisabled,
  InvalidTOTPCode,
  TwoFactorExpired,
  TooManyAttempts,
  SpeicherVoll,
  SpeicherVollGrenze,
};

class AuthError : public Refused {
 public:
  AuthError(Fehlerart art, std::string msg) : Refused(std::move(msg)), art_(art) {}
  Fehlerart art() const { return art_; }
  bool operator==(const AuthError& o) const { return art_ == o.art_; }

 private:
  Fehlerart art_;
};

inline const AuthError ErrNoSession{Fehlerart::NoSession, "keine Session"};
inline const AuthError ErrSessionInvalid{Fehlerart::SessionInvalid, "Session ungültig"};
inline const AuthError ErrSessionExpired{Fehlerart::SessionExpired, "Session abgelaufen"};
inline const AuthError ErrSessionEnded{Fehlerart::SessionEnded, "Sitzung beendet"};
inline const AuthError ErrInvalidCredentials{Fehlerart::InvalidCredentials, "Benutzername oder Passwort falsch"};
inline const AuthError ErrAccountLocked{Fehlerart::AccountLocked, "Konto vorübergehend gesperrt"};
inline const AuthError ErrAccountDisabled{Fehlerart::AccountDisabled, "Konto ist deaktiviert"};
inline const AuthError ErrInvalidTOTPCode{Fehlerart::InvalidTOTPCode, "ungültiger 2FA-Code"};
inline const AuthError ErrTwoFactorExpired{Fehlerart::TwoFactorExpired,
                                           "die 2FA-Anmeldung ist abgelaufen. Bitte erneut anmelden"};
// The session of a sign-in could not be stored for want of space, and the
// user is no administrator without business restriction (who signs in all
// the same, to make room).
inline const AuthError ErrSpeicherVoll{Fehlerart::SpeicherVoll,
                                       "Der Speicherplatz des Servers ist voll – die Anmeldung konnte nicht "
                                       "gespeichert werden. Bis wieder Platz ist, kann sich nur ein Administrator "
                                       "ohne Betriebsbeschränkung anmelden; bitte ihn verständigen."};
// The same for an administrator, when the sessions without their row that
// this process holds have reached their cap.
inline const AuthError ErrSpeicherVollGrenze{
    Fehlerart::SpeicherVollGrenze,
    "Der Speicherplatz des Servers ist voll – die Anmeldung konnte nicht gespeichert werden, und die Zahl der "
    "Anmeldungen ohne gespeicherte Sitzung ist erreicht. Bitte in einem schon angemeldeten Fenster weiterarbeiten "
    "oder zuerst auf dem Server Speicherplatz freigeben."};
inline const AuthError ErrTooManyAttempts{Fehlerart::TooManyAttempts,
                                          "Zu viele fehlgeschlagene Anmeldungen von dieser Adresse. Bitte später "
                                          "erneut versuchen."};

}  // namespace kh::auth
