/*
 * Registers the addresses of a user's own account: passkeys, profile, sessions and second factor,
 * plus the shortcut to the business settings. The account pages ask for a sign-in and no further
 * permission, while the shortcut needs "betriebe.settings".
 */
#include "web/passkey.h"
#include "web/profil.h"
#include "web/routen.h"

namespace kh::web {

void profilRouten(Routen& r) {
  r.post("/webauthn/register-options", Zugang::angemeldet(), handleWebAuthnRegisterOptions);
  r.post("/webauthn/register-verify", Zugang::angemeldet(), handleWebAuthnRegisterVerify);
  // Signing in with a passkey takes two requests, options and then verify. Both have to be open,
  // because at that point nobody is signed in yet.
  r.post("/webauthn/login-options", Zugang::offen(), handleWebAuthnLoginOptions);
  r.post("/webauthn/login-verify", Zugang::offen(), handleWebAuthnLoginVerify);
  r.post("/webauthn/delete", Zugang::angemeldet(), handleWebAuthnDelete);
  r.post("/webauthn/rename", Zugang::angemeldet(), handleWebAuthnRename);
  r.get("/profile", Zugang::angemeldet(), handleProfileForm);
  r.post("/profile", Zugang::angemeldet(), handleProfileSave);
  r.get("/profile/passkeys", Zugang::angemeldet(), handleProfilePasskeys);
  r.post("/profile/sitzungen/beenden", Zugang::angemeldet(), handleSitzungenBeenden);
  r.get("/settings/2fa", Zugang::angemeldet(), handleTotpSetupForm);
  r.post("/settings/2fa/enable", Zugang::angemeldet(), handleTotpEnable);
  r.post("/settings/2fa/disable", Zugang::angemeldet(), handleTotpDisable);
  r.get("/betriebe/settings", Zugang::recht("betriebe.settings"), handleBetriebSettingsRedirect);
}

}  // namespace kh::web
