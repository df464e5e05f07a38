/*
 * Binds each method and path of this area to its access rule and handler. Sign-in and the two app
 * files are open, the dashboard needs its own right, and the remaining routes need just a
 * signed-in user.
 */
#include "web/start/routen.h"

#include "web/betrieb_zugriff.h"
#include "web/start/dashboard.h"
#include "web/start/login.h"
#include "web/statisch.h"
#include "web/uploads.h"

namespace kh::web {

void startRouten(Routen& r) {
  r.get("/sw.js", Zugang::offen(), handleServiceWorker);
  r.get("/manifest.webmanifest", Zugang::offen(), handleManifest);
  r.get("/login", Zugang::offen(), handleLoginForm);
  r.post("/login", Zugang::offen(), handleLoginSubmit);
  // Open because a pending second factor is not yet a session.
  r.get("/login/2fa", Zugang::offen(), handleLoginTwoFactorForm);
  r.post("/login/2fa", Zugang::offen(), handleLoginTwoFactorSubmit);
  r.post("/logout", Zugang::angemeldet(), handleLogout);
  r.get("/logout", Zugang::angemeldet(), handleLogoutBestaetigen);
  r.get("/", Zugang::angemeldet(), handleStartseite);
  r.get("/dashboard", Zugang::recht("dashboard"), handleDashboard);
  r.post("/betriebe/switch", Zugang::angemeldet(), handleBetriebSwitch);
  r.get("/files/get", Zugang::angemeldet(), handleUploadFileGet);
}

}  // namespace kh::web
