#include "web/mailtexte_seiten.h"
#include "web/routen.h"

namespace kh::web {

void mailtexteRouten(Routen& r) {
  // Form parsing and the CSRF check happen in the handler (formularOK).
  r.post("/settings/email/vorlage", Zugang::recht("settings"), handleSettingsMailVorlage);
}

}  // namespace kh::web
