// Text blocks of document lines: the list with its form, saving, deleting,
// and the blocks a document's line editor offers.
#include <boost/json.hpp>
#include <map>

#include "auth/service.h"
#include "betriebe/artikel/artikel_lieferanten.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/katalog.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

struct textbausteinZeile {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Titel, Text;
  int64_t Sortierung = 0;
  bool Aktiv = false;
};
BOOST_DESCRIBE_STRUCT(textbausteinZeile, (), (ID, BetriebID, Titel, Text, Sortierung, Aktiv))

textbausteinZeile textbausteinAnsicht(const betriebe::Textbaustein& t) {
  return {t.ID, t.BetriebID.value_or(0), t.Titel, t.Text, t.Sortierung, t.Aktiv};
}

// A block for all businesses, or one of a business the user may access.
bool textbausteinErlaubt(Server& s, const httpd::Request& r, const betriebe::Textbaustein& t) {
  return !t.BetriebID || *t.BetriebID <= 0 || requireBetriebAccess(s, r, *t.BetriebID);
}

// The block of the id when it exists and the user may access it.
std::optional<betriebe::Textbaustein> textbausteinLaden(Server& s, const httpd::Request& r, int64_t id) {
  if (id <= 0) return std::nullopt;
  try {
    auto t = betriebe::TextbausteinRepository(s.DB).Get(id);
    if (textbausteinErlaubt(s, r, t)) return t;
  } catch (const NotFound&) {
    return std::nullopt;  // an unknown block is not found; a failure is passed on
  }
  return std::nullopt;
}

// The failure as a one-shot flash; the block being edited stays open.
void textbausteinFehler(httpd::Response& w, httpd::Request& r, const std::string& text, int64_t id) {
  weiterMitMeldung(w, r, "/betriebe/textbausteine" + (id > 0 ? "?edit=" + std::to_string(id) : std::string()), "error",
                   text);
}

}  // namespace

void handleTextbausteineListe(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::Textbaustein> alle;
  try {
    alle = betriebe::TextbausteinRepository(s.DB).Liste(0, false);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Textbausteine laden");
  }
  std::vector<textbausteinZeile> liste;
  for (const auto& t : alle)
    if (textbausteinErlaubt(s, r, t)) liste.push_back(textbausteinAnsicht(t));
  std::vector<betriebe::Betrieb> betriebe;
  try {
    betriebe = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Betriebe der Textbausteine laden: ") + e.what());
  }
  std::map<std::string, std::string> namen;
  for (const auto& b : betriebe) namen[std::to_string(b.ID)] = b.Name;
  PageData data;
  data["Liste"] = tmpl::toValue(liste);
  data["Betriebe"] = tmpl::toValue(betriebe);
  data["BetriebNamen"] = tmpl::toValue(namen);
  data["Bearbeiten"] = tmpl::Value();
  if (auto t = textbausteinLaden(s, r, formGanzzahl(ersterWert(r, "edit"))))
    data["Bearbeiten"] = tmpl::toValue(textbausteinAnsicht(*t));
  seitenMeldungen(w, r, data, {{"error", "Error"}});
  const auth::User* u = userFromContext(r);
  data["DarfAendern"] = u && u->Can("betriebe.invoices");
  // "für alle Betriebe" only for a user without restriction: what a
  // restricted user creates belongs to one of his businesses
  data["FuerAlleBetriebe"] = !allowedBetriebIDsForRequest(s, r).Restricted;
  render(s, w, r, "betriebe_textbausteine", std::move(data));
}

void handleTextbausteinSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.postForm;
  // "abc" names no block (it is no new one); a block of another business
  // is none the user may know of
  int64_t id = 0;
  try {
    id = formSchluessel(ersterWert(f, "id"));
  } catch (const NotFound&) {
    return httpd::httpError(w, "nicht gefunden", 404);
  }
  if (id > 0 && !textbausteinLaden(s, r, id)) return httpd::httpError(w, "nicht gefunden", 404);
  if (auto m = laengenFehler(f, "betriebe_textbausteine"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(
        w, r, id > 0 ? "/betriebe/textbausteine?edit=" + std::to_string(id) : "/betriebe/textbausteine", 303);
  }
  // the order and the business by their columns' rules
  std::map<std::string, std::string> werte;
  try {
    werte = regelnPruefen(r, "position_text_blocks", "betriebe_textbausteine", {}, &s);
  } catch (const Invalid& e) {
    return textbausteinFehler(w, r, e.what(), id);
  }
  betriebe::Textbaustein t;
  t.ID = id > 0 ? id : 0;
  t.Titel = ersterWert(f, "title");
  t.Text = ersterWert(f, "body");
  t.Aktiv = !ersterWert(f, "is_active").empty();
  t.Sortierung = werte.count("sort_order") ? formGanzzahl(werte["sort_order"]) : 0;
  int64_t betrieb = formGanzzahl(ersterWert(f, "betrieb_id"));
  // a new text for all businesses only without restriction
  if (id <= 0) try {
      betrieb = betriebFuerNeuenDatensatz(s, r, betrieb);
    } catch (const Refused& e) {
      return textbausteinFehler(w, r, e.what(), id);
    }
  if (betrieb > 0) {
    if (!requireBetriebAccess(s, r, betrieb)) return httpd::httpError(w, "kein Zugriff auf diesen Betrieb", 403);
    t.BetriebID = betrieb;
  }
  try {
    int64_t gespeichert = betriebe::TextbausteinRepository(s.DB).Speichern(t);
    protokollieren(s, r, id > 0 ? "update" : "create", "text_block", std::to_string(id > 0 ? id : gespeichert));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return textbausteinFehler(w, r, anzeigeText(e), id);
  }
  httpd::redirect(w, r, "/betriebe/textbausteine", 303);
}

void handleTextbausteinLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t id = r.pathInt("id").value_or(0);
  if (!textbausteinLaden(s, r, id)) return httpd::httpError(w, "nicht gefunden", 404);
  try {
    betriebe::TextbausteinRepository(s.DB).Loeschen(id);
    protokollieren(s, r, "delete", "text_block", std::to_string(id));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return textbausteinFehler(w, r, anzeigeText(e), 0);
  }
  httpd::redirect(w, r, "/betriebe/textbausteine", 303);
}

void handleBelegTextbausteine(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = r.pathInt("id").value_or(0);
  int64_t betrieb = 0;
  try {
    auto d = betriebe::NeuesDocumentRepository(s.DB).Get(id);
    betrieb = d.BetriebID;
  } catch (const NotFound&) {
    betrieb = 0;  // an unknown document is not found; a failure is passed on
  }
  if (betrieb <= 0 || !requireBetriebAccess(s, r, betrieb))
    return httpd::writeJSON(w, 404, boost::json::object{{"ok", false}});
  std::vector<betriebe::Textbaustein> liste;
  try {
    liste = betriebe::TextbausteinRepository(s.DB).Liste(betrieb, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Textbausteine des Belegs laden: ") + e.what());
    return httpd::writeJSON(w, 500, boost::json::object{{"ok", false}});
  }
  boost::json::array bausteine;
  for (const auto& t : liste) bausteine.push_back(boost::json::object{{"id", t.ID}, {"titel", t.Titel}, {"text", t.Text}});
  httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"bausteine", std::move(bausteine)}});
}

}  // namespace kh::web
