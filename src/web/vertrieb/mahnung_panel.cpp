#include "web/vertrieb/mahnung_panel.h"

#include "auth/service.h"
#include "betriebe/belege.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/vertrieb/mahnung.h"
#include "web/zugriff.h"

namespace kh::web {

std::optional<mahnverfahrenAnsicht> mahnverfahrenFuerRechnung(Server& s, httpd::Request& r,
                                                              const betriebe::Document* d) {
  if (!d || !auth::Can(userFromContext(r), "betriebe.dunning")) return std::nullopt;
  if (d->DocumentType != "invoice" || !d->IsLocked) return std::nullopt;
  if (d->Status != "open" && d->Status != "sent" && d->Status != "overdue" && d->Status != "partially_paid")
    return std::nullopt;
  mahnverfahrenAnsicht a;
  a.Heute = betriebe::heuteText();
  betriebe::DunningRepository repo(s.DB);
  // The panel reports nothing: what cannot be computed stays out.
  try {
    a.Stand = repo.Mahnstand(d->ID);
  } catch (const std::exception&) {
    a.Stand.reset();
  }
  try {
    a.Sperre = repo.Sperre(d->ID);
    if (!betriebe::Aktiv(a.Sperre)) a.Sperre.reset();
  } catch (const std::exception&) {
    a.Sperre.reset();
  }
  if (!a.Stand) {
    if (!a.Sperre) return std::nullopt;
    return a;
  }
  if (a.Stand->Status == "ausgeschoepft") return a;
  try {
    a.Vorschlag = repo.Preview(d->ID);
  } catch (const std::exception&) {
    a.Vorschlag.reset();
  }
  return a;
}

tmpl::Value mahnverfahrenPanelWert(Server& s, httpd::Request& r, const betriebe::Document& d) {
  auto a = mahnverfahrenFuerRechnung(s, r, &d);
  if (!a) return {};
  return tmpl::toValue(*a);
}

void handleMahnsperre(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!mahnformular(s, w, r)) return;
  const int64_t id = r.pathInt("id").value_or(0);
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
      flash::Set(w, r, "error", std::string("Mahnsperre konnte nicht aufgehoben werden: ") + e.what());
    }
  } else {
    const auth::User* u = userFromContext(r);
    try {
      repo.SperreSetzen(id, r.formValue("grund"), r.formValue("bis"), u ? u->ID : 0);
      protokollieren(s, r, "dunning_block_set", "document", std::to_string(id));
      flash::Set(w, r, "success", "Mahnsperre gesetzt – die Rechnung wird nicht gemahnt.");
    } catch (const std::exception& e) {
      flash::Set(w, r, "error", std::string("Mahnsperre nicht gesetzt: ") + e.what());
    }
  }
  menuZahlenVergessen();
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
