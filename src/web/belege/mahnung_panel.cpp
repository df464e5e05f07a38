#include "web/belege/mahnung_panel.h"

#include "auth/service.h"
#include "betriebe/belege/beleg.h"
#include "common/error.h"
#include "common/log.h"
#include "finance/ausgang_offen.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

std::optional<mahnverfahrenAnsicht> mahnverfahrenFuerRechnung(Server& s, httpd::Request& r,
                                                              const betriebe::Document* d, bool sperreMoeglich,
                                                              std::optional<double> offen) {
  if (!d || !auth::Can(userFromContext(r), "betriebe.dunning")) return std::nullopt;
  if (d->DocumentType != "invoice" || !d->IsLocked) return std::nullopt;
  if (d->Status != "open" && d->Status != "sent" && d->Status != "overdue" && d->Status != "partially_paid")
    return std::nullopt;
  mahnverfahrenAnsicht a;
  a.Heute = betriebe::heuteText();
  betriebe::DunningRepository repo(s.DB);
  // The panel reports nothing: what cannot be computed stays out, and a
  // failing database is logged.
  auto ausfall = [&](const char* was) {
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Mahnverfahren von Beleg " + std::to_string(d->ID) + ": " + was + ": " +
                                  errorText(std::current_exception()));
  };
  // Only an invoice past its due date with money open has a dunning state
  // (its query asks the same): one still within its term is not asked for.
  const bool faelligVorbei = d->DueDate && d->DueDate->size() >= 10 && d->DueDate->substr(0, 10) < a.Heute;
  try {
    if (faelligVorbei && (offen ? *offen : finance::AusgangOffen(s.DB, d->ID)) > 0.004)
      a.Stand = repo.Mahnstand(d->ID, d->BetriebID);
  } catch (const std::exception&) {
    ausfall("Mahnstand");
    a.Stand.reset();
  }
  try {
    if (sperreMoeglich) a.Sperre = repo.Sperre(d->ID);
    if (!betriebe::Aktiv(a.Sperre)) a.Sperre.reset();
  } catch (const std::exception&) {
    ausfall("Sperre");
    a.Sperre.reset();
  }
  if (!a.Stand) {
    if (!a.Sperre) return std::nullopt;
    return a;
  }
  if (a.Stand->Status == "ausgeschoepft") return a;
  try {
    a.Vorschlag = repo.Preview(d->ID, sperreMoeglich);
  } catch (const std::exception&) {
    ausfall("Vorschlag");
    a.Vorschlag.reset();
  }
  return a;
}

}  // namespace kh::web
