/*
 * Serves the JSON requests behind copying lines into a draft, in the order the editor needs them.
 * One lookup lists the documents that can be a source, a second lists the lines of one of them,
 * and a post then names that document and the chosen line ids. Duplicating is the same copy with
 * the draft as its own source. Both posts check form and token first and end in one shared answer,
 * so they report success and refusal alike; the lookups change nothing.
 */
#include "web/belege/positionen_kopieren.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <exception>
#include <string>
#include <vector>

#include "auth/session.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

namespace {

void kopierenFehler(httpd::Response& w, int status, std::string_view text) {
  httpd::writeJSON(w, status, boost::json::object{{"ok", false}, {"error", text}});
}

// Form and token of a copying post; answers 403 JSON itself.
bool kopierenFormular(httpd::Request& r, httpd::Response& w) {
  // The form must be parsed before the token can be read from it. A body that cannot be parsed
  // gets the same 403 as a wrong token. On false the response is already written, so the caller
  // has to return at once.
  try {
    httpd::parseAnyFormMax(&r, httpd::kStandardFormSpeicher);
  } catch (const std::exception&) {
    kopierenFehler(w, 403, "Sitzung abgelaufen – bitte Seite neu laden.");
    return false;
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    kopierenFehler(w, 403, "Sitzung abgelaufen – bitte Seite neu laden.");
    return false;
  }
  return true;
}

// Copies the lines and answers with the new ids under "neu". The anchor is the line the copy is
// placed below; 0 names no line.
void positionenKopierenAntwort(Server& s, httpd::Response& w, int64_t ziel, int64_t quelle,
                               const std::vector<int64_t>& ids, int64_t anker) {
  try {
    const auto neu =
        betriebe::PositionenKopieren(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), ziel, quelle, ids, anker);
    boost::json::array liste;
    for (int64_t n : neu) liste.push_back(n);
    httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"neu", liste}});
  } catch (const std::exception& e) {
    // Errors that errorIsRaw picks out leave the handler unchanged; only the others become a text
    // for the user.
    if (errorIsRaw(std::current_exception())) throw;
    // A refusal because of the document's state is told by its type or by its exact text, and
    // gives 409 instead of 400. Adding words to that message where it is thrown would turn the
    // answer into a 400.
    const bool gesperrt = errorIs<betriebe::ErrBelegGesperrt>(std::current_exception()) ||
                          std::string_view(e.what()) == betriebe::kNichtBearbeitbar;
    kopierenFehler(w, gesperrt ? 409 : 400, anzeigeText(e));
  }
}

// An unknown type gives an empty text, so the list still shows the document, without a kind.
const char* kopierenArt(const std::string& typ) {
  if (typ == "offer") return "Angebot";
  if (typ == "delivery_note") return "Lieferschein";
  if (typ == "invoice") return "Rechnung";
  if (typ == "credit_note") return "Gutschrift";
  if (typ == "self_billing") return "Abrechnungsgutschrift";
  return "";
}

}  // namespace

void handlePositionVerdoppeln(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!kopierenFormular(r, w)) return;
  const int64_t id = r.pathInt("id").value_or(0), item = r.pathInt("itemId").value_or(0);
  positionenKopierenAntwort(s, w, id, id, {item}, item);
}

void handlePositionsquellen(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t id = r.pathInt("id").value_or(0);
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const auto betrieb = betriebe::BetriebDesBelegs(repo, id);
  if (!betrieb) return httpd::writeJSON(w, 404, boost::json::object{{"ok", false}});
  const std::string q = toLower(trim(ersterWert(r, "q")));
  boost::json::array belege;
  try {
    for (const auto& row : betriebe::Positionsquellen(repo, *betrieb, id, q)) {
      const int64_t anzahl = row.Positionen;
      // A document that counts no lines would offer nothing to choose, so it is left out.
      if (anzahl == 0) continue;
      const std::string nummer = betriebe::BelegName(row.ID, row.Nummer);
      // The company's name goes first, then the person's. The outer trim removes the blank that
      // remains when first or last name is empty.
      std::string kunde = trim(row.Firma);
      if (kunde.empty()) kunde = trim(row.Vorname + " " + row.Nachname);
      belege.push_back(boost::json::object{{"id", row.ID},
                                           {"art", kopierenArt(row.Art)},
                                           {"nummer", nummer},
                                           {"datum", fmtde::formatDateDE(row.Datum)},
                                           {"kunde", kunde},
                                           {"anzahl", anzahl}});
    }
  } catch (const std::exception& e) {
    // The error's text goes to the log only; the client gets a bare 500.
    log::line(log::kFehler, "Positionsquellen von Beleg " + std::to_string(id) + ": " + e.what());
    return httpd::writeJSON(w, 500, boost::json::object{{"ok", false}});
  }
  httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"belege", belege}});
}

void handlePositionsquelle(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t id = r.pathInt("id").value_or(0), src = r.pathInt("src").value_or(0);
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document ziel, quelle;
  // One try covers both loads, so a missing target and a missing source give the same 404.
  try {
    ziel = repo.Get(id);
    quelle = repo.Get(src);
  } catch (const NotFound&) {
    return httpd::writeJSON(w, 404, boost::json::object{{"ok", false}});
  }
  // A source of another business is answered like one that does not exist.
  if (ziel.BetriebID != quelle.BetriebID) return httpd::writeJSON(w, 404, boost::json::object{{"ok", false}});
  boost::json::array positionen;
  for (const auto& it : quelle.Items) {
    // Discount lines are not offered for copying. A line without a type counts as an ordinary one.
    if (it.ItemType.value_or("") == "discount") continue;
    positionen.push_back(boost::json::object{{"id", it.ID},
                                             {"name", it.Name},
                                             {"kurz", it.ShortDescription.value_or("")},
                                             {"menge", fmtde::germanThousands(it.Quantity, 2)},
                                             {"einheit", it.UnitCode.value_or("")},
                                             {"preis", fmtde::germanThousands(it.UnitPriceNet, 2)}});
  }
  httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"positionen", positionen}});
}

void handlePositionenUebernehmen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!kopierenFormular(r, w)) return;
  const int64_t id = r.pathInt("id").value_or(0);
  const int64_t quelle = formGanzzahl(ersterWert(r.form, "source_id"));
  // The source id comes from the form, not from the path, so its business is looked up and checked
  // here. The lookup's result must be tested first, as the access check dereferences it.
  const auto q =
      betriebe::BetriebDesBelegs(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), quelle);
  if (!q || !requireBetriebAccess(s, r, *q))
    return kopierenFehler(w, 404, "Quellbeleg nicht gefunden.");
  std::vector<int64_t> ids;
  // A missing field and values that give no positive number both lead to the 400 below: "0", "-3"
  // and "x" leave the list empty, while "7" and "abc" leave just 7.
  if (auto it = r.form.find("item_ids[]"); it != r.form.end()) {
    for (const auto& v : it->second) {
      const int64_t n = formGanzzahl(v);
      if (n > 0) ids.push_back(n);
    }
  }
  if (ids.empty()) return kopierenFehler(w, 400, "Bitte mindestens eine Position auswählen.");
  positionenKopierenAntwort(s, w, id, quelle, ids, 0);
}

}  // namespace kh::web
