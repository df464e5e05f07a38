#include "web/belege/finalisieren.h"

#include <exception>

#include "betriebe/belege.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/server.h"

namespace kh::web {

bool belegPruefbar(const betriebe::Document* d) {
  if (!d || d->IsLocked) return false;
  if (d->DocumentType == "invoice" || d->DocumentType == "self_billing") return true;
  return d->DocumentType == "offer" && betriebe::IsDraftDocumentNumber(d->DocumentNumber);
}

bool finalisierenGesperrt(Server& s, httpd::Response& w, httpd::Request& r, int64_t id, const std::string& prefix) {
  betriebe::Document d;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  try {
    d = repo.Get(id);
  } catch (const std::exception&) {
    return false;
  }
  if (!belegPruefbar(&d)) return false;
  const betriebe::Belegpruefung p = repo.BelegPruefen(&d);
  if (p.Fehler == 0) return false;
  flash::Set(w, r, "error",
             prefix + "Finalisieren nicht möglich – " + std::to_string(p.Fehler) +
                 " Angabe(n) fehlen oder sind fehlerhaft, siehe Prüfung.");
  httpd::redirect(w, r, documentViewPath(d) + "?pruefung=1#belegpruefung", 303);
  return true;
}

TeilrechnungenVorab teilrechnungenVorab(Server&, httpd::Response&, httpd::Request&, int64_t id, const std::string&) {
  return {{id}, false};
}

void teilrechnungenFinalisieren(Server&, httpd::Response& w, httpd::Request&, int64_t, const std::vector<int64_t>&) {
  httpd::httpError(w, "interner Fehler", 500);
}

TeilrechnungenStapel teilrechnungenImStapel(Server&, const std::vector<int64_t>& ids) { return {ids, {}}; }

void auditDocumentFinalize(Server& s, httpd::Request& r, int64_t id, int64_t userID) {
  if (userID <= 0) return;
  protokollieren(s, r, "finalize", "document", std::to_string(id));
}

std::pair<std::string, std::string> nachFinalisierung(Server&, int64_t, int64_t) { return {}; }

}  // namespace kh::web
