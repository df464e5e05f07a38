#include "web/belege/mahnung_panel.h"

#include "auth/service.h"
#include "betriebe/belege/beleg.h"
#include "web/render.h"
#include "web/server.h"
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

}  // namespace kh::web
