#include "web/mail_seiten.h"
#include "web/routen.h"

namespace kh::web {

// Form parsing and the CSRF check happen in the handlers (formularOK).
void mailRouten(Routen& r) {
  r.post("/settings/email/smtp", Zugang::recht("settings"), handleSettingsSmtpSave);
  r.post("/settings/email/testmail", Zugang::recht("settings"), handleSettingsTestmail);
}

}  // namespace kh::web
