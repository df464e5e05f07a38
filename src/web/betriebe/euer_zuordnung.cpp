/*
 * Reads and changes which EÜR line each account of a business falls under, for the tab of the
 * business form and for the separate mapping page. One function builds the rows of the tab, and
 * the handlers take posted choices, pass them to EuerMappingRepository, leave a flash message and
 * redirect with 303. Where a change can touch a closed fiscal year, the handler reads the stored
 * mapping first, saves, and then passes the earlier state on, so that the notice about closed
 * years rests on what really changed. That order has to stay: read after saving, the earlier state
 * would equal the new one.
 */
#include "web/betriebe/euer_zuordnung.h"

#include <algorithm>
#include <set>

#include "betriebe/stamm/euer.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/extras.h"
#include "web/render.h"
#include "web/server.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::web {
namespace {

// An account type without a German name here is returned as it is, so a new type still shows a
// badge.
std::string typBadge(const std::string& t) {
  if (t == "asset") return "Aktiva";
  if (t == "liability") return "Passiva";
  if (t == "equity") return "Eigenkapital";
  if (t == "revenue") return "Erlöse";
  return t;
}

// The form field "return" picks the page to go back to: with "betrieb_edit" and id 7 the browser
// lands on /betriebe/7/edit?tab=tab-euer-map, with anything else or no field on
// /betriebe/7/euer-mapping.
void euerZurueck(httpd::Response& w, httpd::Request& r, int64_t id) {
  if (ersterWert(r.form, "return") == "betrieb_edit")
    return httpd::redirect(w, r, "/betriebe/" + std::to_string(id) + "/edit?tab=tab-euer-map", 303);
  httpd::redirect(w, r, "/betriebe/" + std::to_string(id) + "/euer-mapping", 303);
}

}  // namespace

// Both the pages and the message after saving take their text from GeltungsHinweis, so the user
// reads the same wording twice.
std::string euerGeltungsHinweis(Server& s) {
  const betriebe::EuerMappingRepository repo(s.DB);
  return betriebe::EuerMappingRepository::GeltungsHinweis(repo.GeltungDerAenderung());
}

// For a betriebID of 0 or less only the expense accounts come back, with no line selected.
// Otherwise accounts of other types join them and the stored lines are filled in.
std::vector<euerAccountRow> euerMappableAccounts(Server& s, int64_t betriebID) {
  std::vector<euerAccountRow> out;
  // Ids already in the list; an account found by both queries gets one row, and so one form field.
  std::set<int64_t> drin;
  for (const auto& k : kontenFuerBetrieb(s, "expense", betriebID)) {
    // Expense rows keep an empty badge; only accounts of other types carry one.
    out.push_back({k.ID, k.AccountNumber, k.Name, "expense", "", "", ""});
    drin.insert(k.ID);
  }
  if (betriebID > 0) {
    // Accounts of other types the business maps or books expenses on; read
    // or fail, since a form without them would save their mapping away.
    const betriebe::EuerMappingRepository zuordnungen(s.DB);
    for (const auto& k : zuordnungen.WeitereAbbildbareKonten(betriebID)) {
      if (drin.count(k.ID)) continue;
      out.push_back({k.ID, k.AccountNumber, k.Name, k.AccountType, typBadge(k.AccountType), "", ""});
      drin.insert(k.ID);
    }
    // Read after both groups are in the list, so that the further accounts get their stored line
    // too.
    const std::map<int64_t, std::string> zuordnung = zuordnungen.Zuordnungen(betriebID);
    for (auto& r : out) {
      auto it = zuordnung.find(r.ID);
      if (it == zuordnung.end()) continue;
      r.SelectedKey = it->second;
      // An unknown key comes back from euerZeilenText as its own text, so the row shows the key
      // and not a blank.
      if (!r.SelectedKey.empty()) r.SelectedLabel = std::get<1>(euerZeilenText(r.SelectedKey));
    }
  }
  // Account numbers are text and compare character by character: "10000" comes before "4210".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.AccountNumber < b.AccountNumber; });
  return out;
}

namespace {

// A changed line of an account the business posted on in a closed fiscal
// year leaves that year's EÜR as it was closed and filed: the user is told
// so again after saving, since the page said it before.
void geschlosseneJahreMelden(Server& s, httpd::Request& r, httpd::Response& w, int64_t betriebID,
                             const std::map<int64_t, std::string>& vorher) {
  // Declared outside the try block, since both are needed after it.
  std::vector<std::string> jahre;
  betriebe::EuerMappingRepository::Jahresstand stand;
  try {
    const betriebe::EuerMappingRepository repo(s.DB);
    jahre = repo.GeschlosseneJahreBetroffen(betriebID, vorher);
    // The years a change reaches are looked up only when a closed year is affected.
    if (!jahre.empty()) stand = repo.GeltungDerAenderung();
  } catch (const std::exception& e) {
    // The mapping is already stored at this point, so a failed check is logged and shown as a
    // warning and does not turn the save into an error.
    log::line(log::kFehler, std::string("EÜR-Zuordnung: abgeschlossene Geschäftsjahre prüfen: ") + e.what());
    flash::Set(w, r, "warning",
               "Ob die Änderung abgeschlossene Geschäftsjahre betrifft, konnte nicht geprüft werden.");
    return;
  }
  if (jahre.empty()) return;
  flash::Set(w, r, "info", betriebe::EuerMappingRepository::GeltungsHinweis(stand));
}

// The stored mapping before a change; a failed read fails the action
// before anything is saved.
std::map<int64_t, std::string> zuordnungVorher(Server& s, int64_t betriebID) {
  try {
    return betriebe::EuerMappingRepository(s.DB).Zuordnungen(betriebID);
  } catch (...) {
    // This has to throw, because the path has no value to return.
    rethrowWrapped("EÜR-Zuordnung konnte nicht gelesen werden");
  }
}

}  // namespace

// Touches only the accounts in the map; one that was not posted keeps its line. An empty key
// removes the assignment.
void saveEuerMappingAll(Server& s, int64_t betriebID, const std::map<int64_t, std::string>& zuordnung) {
  betriebe::EuerMappingRepository repo(s.DB);
  for (const auto& [konto, key] : zuordnung) repo.SetOverride(betriebID, konto, key);
}

void handleEuerMappingSaveAll(Server& s, httpd::Request& r, httpd::Response& w) {
  // When a check fails it has already written the response, so the handler just returns.
  if (!formularPruefen(s, w, r) || !betriebDesFormularsVorhanden(s, w, r)) return;
  int64_t id = formGanzzahl(ersterWert(r.form, "betrieb_id"));
  // The route names no business in its path, so the posted one is checked here.
  if (id <= 0) return nichtGefunden(w);
  if (!requireBetriebAccess(s, r, id)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  std::map<int64_t, std::string> zuordnung;
  for (const auto& [name, werte] : r.postForm) {
    if (name.rfind("acc_cat[", 0) != 0 || name.back() != ']') continue;
    // Cuts the account id out of the field name: "acc_cat[42]" has 11 characters, 8 before the id
    // and one after, which leaves 2 for "42".
    int64_t konto = formGanzzahl(name.substr(8, name.size() - 9));
    // An id of 0, as in "acc_cat[0]", is dropped without a message.
    if (konto > 0) zuordnung[konto] = werte.empty() ? "" : werte.front();
  }
  try {
    const auto vorher = zuordnungVorher(s, id);
    saveEuerMappingAll(s, id, zuordnung);
    protokollieren(s, r, "update_euer_mapping", "betrieb", std::to_string(id));
    flash::Set(w, r, "success", "EÜR-Zuordnung gespeichert.");
    geschlosseneJahreMelden(s, r, w, id, vorher);
  } catch (const std::exception& e) {
    // Errors marked raw pass on to the caller; the others become a flash message, and the redirect
    // below still follows.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, "/betriebe/" + std::to_string(id) + "/edit?tab=tab-euer-map", 303);
}

void handleEuerMappingList(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Betrieb b;
  try {
    // Only a missing business becomes a 404 here; another exception leaves the handler.
    b = s.Betriebe->Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  std::vector<betriebe::EuerAccountMapping> liste;
  std::string geltung;
  try {
    liste = betriebe::EuerMappingRepository(s.DB).List(*id);
    geltung = euerGeltungsHinweis(s);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "EÜR-Zuordnung laden");
  }
  // The page shows the chart's line in the badge column and the business's
  // own line as the selection.
  std::vector<euerAccountRow> zeilen;
  // The row is filled by position: AccountType holds the chart's default key and TypeBadge its
  // label, unlike in the rows of the tab. A key that is not set becomes empty text.
  for (const auto& m : liste)
    zeilen.push_back({m.ChartAccountID, m.AccountNumber, m.AccountName, m.DefaultKey.value_or(""), m.DefaultLabel,
                      m.OverrideKey.value_or(""), m.OverrideLabel});
  PageData data;
  data["Betrieb"] = tmpl::toValue(b);
  data["Mappings"] = tmpl::toValue(zeilen);
  data["Keys"] = tmpl::toValue(euerCategories());
  data["EuerGeltung"] = geltung;
  render(s, w, r, "betriebe_euer_mapping", std::move(data));
}

void handleEuerMappingSave(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // an account the business's chart offers, not one of nothing
    verweiseDerFelderPruefen(s, r, "betrieb_euer_accounts", "betriebe_euer_mapping",
                             {{"chart_account_id", "chart_account_id"}}, *id);
    const auto vorher = zuordnungVorher(s, *id);
    // An empty euer_key takes the account's own line away.
    betriebe::EuerMappingRepository(s.DB).SetOverride(*id, formGanzzahl(ersterWert(r.form, "chart_account_id")),
                                                      ersterWert(r.form, "euer_key"));
    protokollieren(s, r, "update_euer_mapping", "betrieb", std::to_string(*id));
    flash::Set(w, r, "success", "Zuordnung gespeichert.");
    geschlosseneJahreMelden(s, r, w, *id, vorher);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  euerZurueck(w, r, *id);
}

void handleEuerMappingApplyDefault(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // ApplyDefault can replace lines that differ from the chart, so the earlier state is needed
    // here as well.
    const auto vorher = zuordnungVorher(s, *id);
    int64_t n = betriebe::EuerMappingRepository(s.DB).ApplyDefault(*id);
    // With nothing assigned there is no change to log, and the user gets a warning instead of a
    // success.
    if (n > 0) protokollieren(s, r, "update_euer_mapping", "betrieb", std::to_string(*id));
    if (n > 0) {
      flash::Set(w, r, "success",
                 "Standardzuordnung übernommen: " + std::to_string(n) +
                     " Aufwandskonten wurden EÜR-Kategorien zugeordnet.");
      geschlosseneJahreMelden(s, r, w, *id, vorher);
    } else
      flash::Set(w, r, "warning",
                 "Der Kontenrahmen enthält keine EÜR-Schlüssel. Bitte zuerst unter System → Einstellungen → Finanzen "
                 "einen SKR einspielen.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  euerZurueck(w, r, *id);
}

void handleEuerMappingApplyNew(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // Existing lines stay as they are, so a count of zero is reported as information that the
    // mapping is complete, not as a warning.
    int64_t n = betriebe::EuerMappingRepository(s.DB).ApplyNewOnly(*id);
    if (n > 0) protokollieren(s, r, "update_euer_mapping", "betrieb", std::to_string(*id));
    if (n > 0)
      flash::Set(w, r, "success",
                 std::to_string(n) +
                     " neue Aufwandskonto/-konten wurden anhand ihres EÜR-Schlüssels zugeordnet. Bestehende "
                     "Zuordnungen wurden nicht verändert.");
    else
      flash::Set(w, r, "info",
                 "Keine neuen, noch nicht zugeordneten Aufwandskonten mit bekanntem EÜR-Schlüssel gefunden – die "
                 "Zuordnung ist bereits vollständig.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  euerZurueck(w, r, *id);
}

}  // namespace kh::web
