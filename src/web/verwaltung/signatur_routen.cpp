#include "web/routen.h"
#include "web/signatur_seiten.h"

namespace kh::web {

// The handlers check the CSRF token themselves (multipart forms).
void signaturRouten(Routen& r) {
  r.post("/settings/email/smime", Zugang::recht("settings"), handleSettingsSmime);
  r.post("/settings/pdf-signatur/material", Zugang::recht("settings"), handlePdfSignaturMaterial);
}

}  // namespace kh::web
