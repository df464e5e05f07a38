// The frame of the rental pages: the current business, the form check, the
// contract of the address, the way back to the contract page and the tab
// bar with the counters of the business.
#include <set>

#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/miete/seiten.h"
#include "web/server.h"
#include "web/tabs.h"

namespace kh::web {

// ok turns true only in the branch with a positive ID. An ID of 0 and both kinds of exception fall
// through to the one 400 at the end, so a caller must stop without writing anything more when ok
// is false.
MieteBetrieb mieteBetrieb(Server& s, httpd::Response& w, httpd::Request& r) {
  MieteBetrieb b;
  try {
    const auto aktuell = currentBetrieb(s, r);
    if (aktuell.ID > 0) {
      b.ID = aktuell.ID;
      b.Name = aktuell.Name;
      b.ok = true;
      return b;
    }
  } catch (const KeinAktuellerBetrieb&) {
    // no business released or active: answered with the 400 below
  } catch (const std::exception& e) {
    // The failure text goes to the log only; the user gets the same 400 as without a business.
    log::line(log::kFehler, std::string("Vermietung: aktueller Betrieb: ") + e.what());
  }
  httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  return b;
}

bool mieteFormular(Server& s, httpd::Response& w, httpd::Request& r) { return formularPruefen(s, w, r); }

// The order of the checks is fixed by the data: the business to check is known only from the
// loaded contract. Every empty result has already been answered, so the caller just returns.
std::optional<miete::Vertrag> mieteVorgangAusAdresse(Server& s, httpd::Response& w, httpd::Request& r) {
  const auto id = r.pathInt("id");
  // A missing rental repository is answered like an unreadable id, which also keeps the load below
  // from using a null pointer.
  if (!id || !s.Miete) {
    nichtGefunden(w);
    return std::nullopt;
  }
  miete::Vertrag v;
  try {
    v = s.Miete->VertragLaden(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    fehlerAntwort(s, w, r, "Mietvorgang laden");
    return std::nullopt;
  }
  if (!requireBetriebAccess(s, r, v.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  return v;
}

void mieteZurueck(httpd::Response& w, httpd::Request& r, int64_t vertragID, const std::string& art,
                  const std::string& text) {
  // The flash travels as a cookie in the response header, so it has to be set before the redirect
  // is written.
  if (!text.empty()) flash::Set(w, r, art, text);
  std::string ziel = "/betriebe/vermietung/" + std::to_string(vertragID);
  static const std::set<std::string> reiter = {"artikel", "abrechnung", "kaution", "dokumente", "daten"};
  // The tab comes from the request, so it reaches the Location header only when it is in the fixed
  // set: "kaution" gives /betriebe/vermietung/7#kaution, "xyz" leaves /betriebe/vermietung/7.
  if (const std::string tab = r.formValue("_tab"); reiter.count(tab)) ziel += "#" + tab;
  // A 303 makes the browser fetch the target with GET, so reloading the page does not send the
  // form again.
  httpd::redirect(w, r, ziel, 303);
}

// The counters are decoration: when reading them fails, the page is still shown, with zeros.
tmpl::Map mieteReiter(Server& s, int64_t betriebID, const std::string& aktiv) {
  miete::Reiterzahlen z;
  try {
    if (s.Miete) z = s.Miete->Reiter(betriebID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Vermietung Reiter: ") + e.what());
    z = {};
  }
  return mieteReiter(z, aktiv);
}

tmpl::Map mieteReiter(const miete::Reiterzahlen& z, const std::string& aktiv) {
  return tmpl::Map{{"Aktiv", aktiv},
                   {"Z", tmpl::Map{{"Laufend", z.Laufend},
                                   {"Reserviert", z.Reserviert},
                                   {"Ausgegeben", z.Ausgegeben},
                                   {"Ueberfaellig", z.Ueberfaellig},
                                   {"Zurueck", z.Zurueck},
                                   {"Archiv", z.Archiv},
                                   {"OffenNetto", z.OffenNetto},
                                   {"Abrechenbar", z.Abrechenbar}}}};
}

// The path must not carry a query yet, since "?" is put in front of the first pair. With q=bohr
// and an empty status the result is the path plus "?q=bohr".
std::string mieteLink(const std::string& pfad, const std::map<std::string, std::string>& werte) {
  std::string q;
  for (const auto& [k, v] : werte) {
    if (v.empty()) continue;
    q += (q.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  }
  return q.empty() ? pfad : pfad + "?" + q;
}

std::vector<statusReiter> mieteVorgangReiter(const miete::Reiterzahlen& z, const std::string& status,
                                             const std::map<std::string, std::string>& filter) {
  struct Def {
    const char *key, *text;
    int64_t n;
    bool warn;
  };
  const Def defs[] = {{"", "Laufend", z.Laufend, false},
                      {"reserved", "Reserviert", z.Reserviert, false},
                      {"active", "Ausgegeben", z.Ausgegeben, false},
                      {"overdue", "Überfällig", z.Ueberfaellig, z.Ueberfaellig > 0},
                      {"returned", "Zurück, offen", z.Zurueck, false},
                      {"archiv", "Archiv", z.Archiv, false}};
  std::vector<statusReiter> out;
  for (const auto& d : defs) {
    auto werte = filter;
    // Each tab works on its own copy of the filters and overwrites any status in it. The running
    // tab has the empty key, which mieteLink drops, so its link has no status at all.
    werte["status"] = d.key;
    out.push_back({d.text, d.n, mieteLink("/betriebe/vermietung/vorgaenge", werte), status == d.key, d.warn});
  }
  return out;
}

}  // namespace kh::web
