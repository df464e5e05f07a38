/*
 * Sets or lifts the dunning block of one invoice from a posted form, then redirects with 303 to
 * the page the form belongs to. The form check comes first; after it "aufheben" in aktion lifts
 * the block, and any other value or none sets it. Audit entry and success message follow the
 * repository call, so a refused change leaves just an error message.
 */
#include "web/vertrieb/mahnung_panel.h"

#include "auth/service.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/vertrieb/mahnung.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

void handleMahnsperre(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = r.pathInt("id").value_or(0);
  // The field is compared and not used as an address, so the form cannot name another target.
  const std::string ziel = r.formValue("zurueck") == "mahnwesen"
                               ? "/betriebe/dunnings?tab=ueberfaellig"
                               : "/betriebe/invoices/" + std::to_string(id) + "#mahnverfahren";
  betriebe::DunningRepository repo(s.DB);
  if (r.formValue("aktion") == "aufheben") {
    try {
      repo.SperreAufheben(id);
      protokollieren(s, r, "dunning_block_removed", "document", std::to_string(id));
      flash::Set(w, r, "success",
                 "Mahnsperre aufgehoben – die Rechnung erscheint wieder im Mahnvorschlag, sobald die Stufe fällig "
                 "ist.");
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", std::string("Mahnsperre konnte nicht aufgehoben werden: ") + anzeigeText(e));
    }
  } else {
    const auth::User* u = userFromContext(r);
    try {
      // Without a logged-in user the block is stored with user id 0.
      repo.SperreSetzen(id, r.formValue("grund"), r.formValue("bis"), u ? u->ID : 0);
      protokollieren(s, r, "dunning_block_set", "document", std::to_string(id));
      flash::Set(w, r, "success", "Mahnsperre gesetzt – die Rechnung wird nicht gemahnt.");
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", std::string("Mahnsperre nicht gesetzt: ") + anzeigeText(e));
    }
  }
  // Runs after a caught failure too; a rethrown error skips it.
  menuZahlenVergessen();
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
