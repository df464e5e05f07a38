/*
 * Registers the addresses under /settings with their access rules. Viewing the page takes
 * "settings.view", while the saving and deleting routes and the credentials page take "settings".
 * Some addresses have no page of their own: weiter sends them on to a tab of /settings.
 */
#include "httpd/helpers.h"
#include "web/einstellungen.h"
#include "web/routen.h"

namespace kh::web {
namespace {

// The target is a template argument, so weiter<kVat> is a plain function with a handler's
// signature. Such an argument must point to an object with static storage and may not be a string
// literal, hence the named arrays below.
template <const char* Ziel>
void weiter(Server&, httpd::Request& r, httpd::Response& w) {
  httpd::redirect(w, r, Ziel, 303);
}

constexpr char kVat[] = "/settings?tab=vat";
constexpr char kFinance[] = "/settings?tab=finance";
constexpr char kNumbers[] = "/settings?tab=numbers";
constexpr char kPdfSignatur[] = "/settings?tab=pdf&pdftab=signature";

}  // namespace

void einstellungenRouten(Routen& r) {
  r.get("/settings", Zugang::recht("settings.view"), handleSettingsPage);
  r.post("/settings/save", Zugang::recht("settings"), handleSettingsSave);
  r.post("/settings/cron-token/regenerate", Zugang::recht("settings"), handleCronTokenRegenerate);
  // A sign-in is enough for the redirect, because /settings applies "settings.view" itself when
  // the browser arrives there.
  r.get("/settings/vat-rates", Zugang::angemeldet(), weiter<kVat>);
  r.get("/settings/finance", Zugang::angemeldet(), weiter<kFinance>);
  r.get("/settings/numbers", Zugang::angemeldet(), weiter<kNumbers>);
  r.post("/settings/vat-rates/save", Zugang::recht("settings"), handleVatRateSave);
  r.post("/settings/vat-rates/{id}/delete", Zugang::recht("settings"), handleVatRateDelete);
  // One handler serves both methods of this address, so it has to tell showing from saving itself.
  r.get("/settings/credentials", Zugang::recht("settings"), handleSettingsCredentials);
  r.post("/settings/credentials", Zugang::recht("settings"), handleSettingsCredentials);
  r.post("/settings/import-chart", Zugang::recht("settings"), handleSettingsImportChart);
  r.post("/settings/pop3-accounts/save", Zugang::recht("settings"), handlePop3AccountSave);
  r.post("/settings/pop3-accounts/delete", Zugang::recht("settings"), handlePop3AccountDelete);
  r.post("/settings/pop3-accounts/fetch", Zugang::recht("settings"), handlePop3AccountFetch);
  r.post("/settings/pdf-templates/save", Zugang::recht("settings"), handlePdfTemplateSave);
  r.get("/settings/pdf-signature", Zugang::angemeldet(), weiter<kPdfSignatur>);
}

}  // namespace kh::web
