#include "web/verwaltung/routen.h"

#include "httpd/helpers.h"
#include "web/uploads.h"
#include "web/verwaltung/gdpr.h"
#include "web/verwaltung/profile.h"
#include "web/verwaltung/settings.h"
#include "web/verwaltung/settings_email.h"
#include "web/verwaltung/settings_email_texte.h"
#include "web/verwaltung/settings_signatur.h"
#include "web/verwaltung/system_info.h"
#include "web/verwaltung/users.h"
#include "web/verwaltung/verfahrensdoku.h"
#include "web/verwaltung/webauthn.h"

namespace kh::web {
namespace {

template <const char* Ziel>
void weiter(Server&, httpd::Request& r, httpd::Response& w) {
  httpd::redirect(w, r, Ziel, 303);
}

constexpr char kVat[] = "/settings?tab=vat";
constexpr char kFinance[] = "/settings?tab=finance";
constexpr char kNumbers[] = "/settings?tab=numbers";
constexpr char kPdfSignatur[] = "/settings?tab=pdf&pdftab=signature";

}  // namespace

void verwaltungRouten(Routen& r) {
  // Settings page, save, side actions, VAT rates.
  // The settings of the installation and the roles (which users of every
  // business hold) are changed only by users without business restriction;
  // the user pages keep their own rule: a restricted administrator manages
  // the users of his businesses within his own rights.
  const auto einstellung = [](const char* tabelle) { return Zugang::recht("settings").einrichtung(tabelle); };
  const auto rolle = [] { return Zugang::recht("users").datensatzVon("role", "id"); };
  r.get("/settings", Zugang::recht("settings.view"), handleSettingsPage);
  r.post("/settings/save", einstellung("settings"), handleSettingsSave);
  r.post("/settings/cron-token/regenerate", einstellung("settings"), handleCronTokenRegenerate);
  r.get("/settings/vat-rates", Zugang::angemeldet(), weiter<kVat>);
  r.get("/settings/finance", Zugang::angemeldet(), weiter<kFinance>);
  r.get("/settings/numbers", Zugang::angemeldet(), weiter<kNumbers>);
  r.post("/settings/vat-rates/save", Zugang::recht("settings"), handleVatRateSave);
  r.post("/settings/vat-rates/{id}/delete", Zugang::recht("settings").datensatzVon("tax_rate", "id"), handleVatRateDelete);
  r.get("/settings/credentials", Zugang::recht("settings"), handleSettingsCredentials);
  r.post("/settings/credentials", einstellung("encrypted_credentials"), handleSettingsCredentials);
  r.post("/settings/import-chart", einstellung("chart_of_accounts"), handleSettingsImportChart);
  r.post("/settings/pop3-accounts/save", Zugang::recht("settings"), handlePop3AccountSave);
  r.post("/settings/pop3-accounts/delete", Zugang::recht("settings"), handlePop3AccountDelete);
  r.post("/settings/pop3-accounts/fetch", Zugang::recht("settings"), handlePop3AccountFetch);
  r.post("/settings/pdf-templates/save", einstellung("pdf_templates"), handlePdfTemplateSave);
  r.get("/settings/pdf-signature", Zugang::angemeldet(), weiter<kPdfSignatur>);
  r.post("/settings/upload-probe", Zugang::recht("settings"), handleUploadProbe);
  r.post("/settings/upload-grenze", einstellung("settings"), handleUploadGrenzeSpeichern);

  // Outgoing mail, test mail, S/MIME and PDF-signature material, mail text
  // templates. These handlers parse the form and check the CSRF token
  // themselves (formularPruefen; multipart forms for the material).
  r.post("/settings/email/smtp", einstellung("settings"), handleSettingsSmtpSave);
  r.post("/settings/email/testmail", Zugang::recht("settings"), handleSettingsTestmail);
  r.post("/settings/email/smime", einstellung("settings"), handleSettingsSmime);
  r.post("/settings/pdf-signatur/material", einstellung("settings"), handlePdfSignaturMaterial);
  r.post("/settings/email/vorlage", einstellung("settings"), handleSettingsMailVorlage);

  // Users and roles, audit list, system information.
  r.get("/system/info", Zugang::angemeldet(), handleSystemInfo);
  r.get("/users", Zugang::recht("users"), handleUsersList);
  r.get("/users/new", Zugang::recht("users"), handleUserNewForm);
  r.post("/users/new", Zugang::recht("users"), handleUserCreate);
  r.get("/users/{id}/edit", Zugang::recht("users"), handleUserEditForm);
  r.post("/users/{id}/edit", Zugang::recht("users"), handleUserUpdate);
  r.post("/users/{id}/deactivate", Zugang::recht("users"), handleUserDeactivate);
  r.get("/users/roles", Zugang::recht("users"), handleRolesList);
  r.post("/users/roles/new", Zugang::recht("users").einrichtung("roles"), handleRoleCreate);
  r.get("/users/roles/{id}/edit", rolle(), handleRoleEditForm);
  r.post("/users/roles/{id}/edit", rolle(), handleRoleUpdate);
  r.post("/users/roles/{id}/delete", rolle(), handleRoleDelete);
  r.get("/gdpr", Zugang::recht("gdpr"), handleGdprList);

  // Own profile, sessions, TOTP, passkeys (and the passkey sign-in).
  r.post("/webauthn/register-options", Zugang::angemeldet(), handleWebAuthnRegisterOptions);
  r.post("/webauthn/register-verify", Zugang::angemeldet(), handleWebAuthnRegisterVerify);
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

  // Procedure documentation; the handler checks the form and its CSRF
  // token itself.
  r.get("/settings/verfahrensdokumentation", Zugang::recht("settings.view"), handleVerfahrensdoku);
  r.post("/settings/verfahrensdokumentation", einstellung("settings"), handleVerfahrensdokuSave);
}

}  // namespace kh::web
